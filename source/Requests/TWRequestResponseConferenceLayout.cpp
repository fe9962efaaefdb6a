/*
 * A fresh request has sub-function 4, so it reads the layout unless changed.
 */
#include "source/Requests/TWRequestResponseConferenceLayout.h"

TWRequestResponseConferenceLayout::TWRequestResponseConferenceLayout()
    : TWRequestResponse(TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT) {}

// The base is constructed, not copied; a field added later must be listed here to survive.
TWRequestResponseConferenceLayout::TWRequestResponseConferenceLayout(const TWRequestResponseConferenceLayout &other)
    : TWRequestResponse(TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT),
      subFunction(other.subFunction),
      participantLimit(other.participantLimit),
      displayPreferred(other.displayPreferred) {}

TWRequestResponseConferenceLayout::~TWRequestResponseConferenceLayout() = default;
