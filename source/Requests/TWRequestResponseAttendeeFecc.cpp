/*
 * Passes its type through the attendee base, whose participant and value are its payload.
 */
#include "source/Requests/TWRequestResponseAttendeeFecc.h"

TWRequestResponseAttendeeFecc::TWRequestResponseAttendeeFecc()
    : TWRequestResponseAttendeeData(TW_REQUEST_TYPE_ATTENDEE_FECC) {}

TWRequestResponseAttendeeFecc::~TWRequestResponseAttendeeFecc() = default;
