/*
 * Fixes the request type at construction; decline starts at 0, so an untouched request accepts.
 */
#include "source/Requests/TWRequestResponseAcceptOrDeclineCall.h"

TWRequestResponseAcceptOrDeclineCall::TWRequestResponseAcceptOrDeclineCall()
    : TWRequestResponse(TW_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL) {}

TWRequestResponseAcceptOrDeclineCall::~TWRequestResponseAcceptOrDeclineCall() = default;
