/*
 * Hands the subclass's type on to the base; participant starts empty, value 0.
 */
#include "source/Requests/TWRequestResponseAttendeeData.h"

TWRequestResponseAttendeeData::TWRequestResponseAttendeeData(TWRequestType_ type) : TWRequestResponse(type) {}

TWRequestResponseAttendeeData::~TWRequestResponseAttendeeData() = default;
