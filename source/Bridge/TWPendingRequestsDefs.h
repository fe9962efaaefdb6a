// The deferred UI actions: follow-ups of out-events that run on the bridge
// thread after a short delay, in the order they were queued.
#ifndef SOURCE_TWPENDINGREQUESTSDEFS_H
#define SOURCE_TWPENDINGREQUESTSDEFS_H

#include <stdint.h>

namespace TWPendingRequestsDefs {
enum RequestType_ : uint32_t {
    DoFullLogin = 0,
    GetPortalFeatures = 1,
    GetLayout = 2,
    GetSelfView = 3,
    RemoveShare = 4,
    AddShare = 5,
    ConferenceBecameActive = 6,
    ConferenceCleared = 7,
    SetGridLayout = 9,
    SetPreferredLayout = 10,
    ExternalLoginStarted = 11,
    Subscribing = 12,
    StartCallAttemptTimer = 13,
    DeviceChanged = 14,
    JoinAsUser = 15,
    AlarmUpdate = 16,
    GetVisibleAttendees = 17,
    GetLayoutLater = 18,
    GetAttendeesFromPortal = 19,
    GetConferenceId = 20,
    RetryPortalFeatures = 21,
};
}

#endif
