/*
 * Builds pin requests; a copy constructs a fresh base, then takes over just the participant, the
 * value and the response.
 */
#include "source/Requests/TWRequestResponsePin.h"

TWRequestResponsePin::TWRequestResponsePin() : TWRequestResponseAttendeeData(TW_REQUEST_TYPE_PIN) {}

TWRequestResponsePin::TWRequestResponsePin(const TWRequestResponsePin &other)
    : TWRequestResponseAttendeeData(TW_REQUEST_TYPE_PIN) {
    participant = other.participant;
    value = other.value;
    SetResponse(other.GetResponse());
}

TWRequestResponsePin::~TWRequestResponsePin() = default;
