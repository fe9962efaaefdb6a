/*
 * Only the type distinguishes this request from a plain base one.
 */
#include "source/Requests/TWRequestResponseDtmf.h"

TWRequestResponseDtmf::TWRequestResponseDtmf() : TWRequestResponse(TW_REQUEST_TYPE_DTMF) {}

TWRequestResponseDtmf::~TWRequestResponseDtmf() = default;
