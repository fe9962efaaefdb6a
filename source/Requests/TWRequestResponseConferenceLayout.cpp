#include "source/Requests/TWRequestResponseConferenceLayout.h"

TWRequestResponseConferenceLayout::TWRequestResponseConferenceLayout()
    : TWRequestResponse(TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT) {}

TWRequestResponseConferenceLayout::~TWRequestResponseConferenceLayout() = default;
