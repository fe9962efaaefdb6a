/*
 * Carries no data of its own: the request type alone tells the receiver what is asked.
 */
#include "source/Requests/TWRequestResponseStartMyConference.h"

TWRequestResponseStartMyConference::TWRequestResponseStartMyConference()
    : TWRequestResponse(TW_REQUEST_TYPE_START_MY_CONFERENCE) {}

TWRequestResponseStartMyConference::~TWRequestResponseStartMyConference() = default;
