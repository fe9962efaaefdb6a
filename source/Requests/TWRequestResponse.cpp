/*
 * Gives each request its identifier and request time at construction; the response code, subcode
 * and response time stay at their defaults until a setter runs.
 */
#include "source/Requests/TWRequestResponse.h"

#include "source/Application/TWApplication.h"

TWRequestResponse::TWRequestResponse(TWRequestType_ type)
    : QObject(nullptr), requestId_(TWApplication::GetNextID()), type_(type),
      requestTime_(QDateTime::currentDateTime()) {}

TWRequestResponse::~TWRequestResponse() = default;

void TWRequestResponse::SetErrorAndSubcode(TWResponseErrorSubCode_ subcode) {
    errorSubcode_ = subcode;
    response_ = TW_RESPONSE_TYPE_FAILURE;
}
