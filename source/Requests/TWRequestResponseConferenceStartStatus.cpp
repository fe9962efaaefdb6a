/*
 * Stores one mute flag per known kind, at the position that kind has in kKinds.
 */
#include "source/Requests/TWRequestResponseConferenceStartStatus.h"

TWRequestResponseConferenceStartStatus::TWRequestResponseConferenceStartStatus()
    : TWRequestResponse(TW_REQUEST_TYPE_CONFERENCE_START_STATUS) {}

TWRequestResponseConferenceStartStatus::~TWRequestResponseConferenceStartStatus() = default;

namespace {

// Kind 5 gives index 2, and an unknown kind such as 9 gives -1. The bound 5 must match the sizes
// of kKinds and muted_.
int StartStatusKindIndex(int32_t kind) {
    for (int i = 0; i < 5; ++i) {
        if (TWRequestResponseConferenceStartStatus::kKinds[i] == kind) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void TWRequestResponseConferenceStartStatus::SetMute(int32_t kind, bool muted) {
    const int index = StartStatusKindIndex(kind);
    if (index >= 0) {
        muted_[index] = muted;
    }
}

// An unknown kind reads as false, just like an unmuted one.
bool TWRequestResponseConferenceStartStatus::GetMute(int32_t kind) const {
    const int index = StartStatusKindIndex(kind);
    return index >= 0 && muted_[index];
}
