/*
 * Gives the base class its conference-start-status type; the object adds no data of its own.
 */
#include "source/TWRequestResponseConferenceStartStatus.h"

TWRequestResponseConferenceStartStatus::TWRequestResponseConferenceStartStatus()
    : TWRequestResponse(TW_REQUEST_TYPE_CONFERENCE_START_STATUS) {}

TWRequestResponseConferenceStartStatus::~TWRequestResponseConferenceStartStatus() = default;
