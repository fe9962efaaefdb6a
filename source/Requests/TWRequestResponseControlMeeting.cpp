/*
 * Action starts at 0, which means mute audio, so set it explicitly.
 */
#include "source/Requests/TWRequestResponseControlMeeting.h"

TWRequestResponseControlMeeting::TWRequestResponseControlMeeting()
    : TWRequestResponse(TW_REQUEST_TYPE_CONTROL_MEETING) {}

TWRequestResponseControlMeeting::~TWRequestResponseControlMeeting() = default;
