/*
 * Supplies the type only; callers fill the inherited participant and value after construction, as
 * no constructor takes them.
 */
#include "source/Requests/TWRequestResponseAttendeeFeccControl.h"

TWRequestResponseAttendeeFeccControl::TWRequestResponseAttendeeFeccControl()
    : TWRequestResponseAttendeeData(TW_REQUEST_TYPE_ATTENDEE_FECC_CONTROL) {}

TWRequestResponseAttendeeFeccControl::~TWRequestResponseAttendeeFeccControl() = default;
