#include "source/Requests/TWRequestResponseLeaveConference.h"

TWRequestResponseLeaveConference::TWRequestResponseLeaveConference()
    : TWRequestResponse(TW_REQUEST_TYPE_LEAVE_CONFERENCE) {}

TWRequestResponseLeaveConference::~TWRequestResponseLeaveConference() = default;
