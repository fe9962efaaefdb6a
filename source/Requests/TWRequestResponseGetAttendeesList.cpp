#include "source/Requests/TWRequestResponseGetAttendeesList.h"

TWRequestResponseGetAttendeesList::TWRequestResponseGetAttendeesList()
    : TWRequestResponse(TW_REQUEST_TYPE_GET_ATTENDEE_LIST) {}

TWRequestResponseGetAttendeesList::~TWRequestResponseGetAttendeesList() = default;
