/*
 * Passes its request type to the base; both of its numbers start at 0.
 */
#include "source/Requests/TWRequestResponseShareFloatingEvent.h"

TWRequestResponseShareFloatingEvent::TWRequestResponseShareFloatingEvent()
    : TWRequestResponse(TW_REQUEST_TYPE_SHARE_FLOATING_EVENT) {}

TWRequestResponseShareFloatingEvent::~TWRequestResponseShareFloatingEvent() = default;
