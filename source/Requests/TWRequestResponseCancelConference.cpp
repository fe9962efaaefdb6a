/*
 * Sets the cancel type and nothing more; the base supplies identifier, time and response state.
 */
#include "source/Requests/TWRequestResponseCancelConference.h"

TWRequestResponseCancelConference::TWRequestResponseCancelConference()
    : TWRequestResponse(TW_REQUEST_TYPE_CANCEL_CONFERENCE) {}

TWRequestResponseCancelConference::~TWRequestResponseCancelConference() = default;
