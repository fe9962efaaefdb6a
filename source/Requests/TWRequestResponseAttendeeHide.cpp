/*
 * Built through the attendee base, so participant and value are set after construction.
 */
#include "source/Requests/TWRequestResponseAttendeeHide.h"

TWRequestResponseAttendeeHide::TWRequestResponseAttendeeHide()
    : TWRequestResponseAttendeeData(TW_REQUEST_TYPE_ATTENDEE_CONNECTION) {}

TWRequestResponseAttendeeHide::~TWRequestResponseAttendeeHide() = default;
