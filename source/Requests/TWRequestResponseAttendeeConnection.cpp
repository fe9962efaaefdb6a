/*
 * The participant and value come from the attendee base, which forwards the type given here to
 * TWRequestResponse.
 */
#include "source/Requests/TWRequestResponseAttendeeConnection.h"

TWRequestResponseAttendeeConnection::TWRequestResponseAttendeeConnection()
    : TWRequestResponseAttendeeData(TW_REQUEST_TYPE_ATTENDEE_CONNECTION) {}

TWRequestResponseAttendeeConnection::~TWRequestResponseAttendeeConnection() = default;
