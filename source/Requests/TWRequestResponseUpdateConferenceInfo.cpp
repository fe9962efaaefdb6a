/*
 * Sets the request type alone, so a sender that leaves kind untouched reports kind 0, recording.
 */
#include "source/Requests/TWRequestResponseUpdateConferenceInfo.h"

TWRequestResponseUpdateConferenceInfo::TWRequestResponseUpdateConferenceInfo()
    : TWRequestResponse(TW_REQUEST_TYPE_UPDATE_CONFERNCE_INFO) {}

TWRequestResponseUpdateConferenceInfo::~TWRequestResponseUpdateConferenceInfo() = default;
