#include "source/Requests/TWRequestResponseIncomingCall.h"

TWRequestResponseIncomingCall::TWRequestResponseIncomingCall() : TWRequestResponse(TW_REQUEST_TYPE_INCOMING_CALL) {}

TWRequestResponseIncomingCall::~TWRequestResponseIncomingCall() = default;
