#include "source/Requests/TWRequestResponsePin.h"

TWRequestResponsePin::TWRequestResponsePin() : TWRequestResponseAttendeeData(TW_REQUEST_TYPE_PIN) {}

TWRequestResponsePin::~TWRequestResponsePin() = default;
