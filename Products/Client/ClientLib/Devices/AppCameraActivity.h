// The camera's start and stop requests with a minimum interval between two
// changes: a change that comes too soon waits for the interval (the logic's
// delayed camera thread or timer) and is carried out when it ends. While one
// waits, the user's last request counts: a request for the other change
// replaces the waiting one, a request equal to the camera's current state
// cancels it, and a repeat of the waiting request is ignored.
//
// A plain record with no lock: the logic changes it on its event thread (and
// on request calls it serialises with that thread).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_APPCAMERAACTIVITY_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_APPCAMERAACTIVITY_H

#include "Kel/Utils/KelTypes.h"

enum : KelUint32 {
    kCameraActivityNone = 0,
    kCameraActivityStart = 1,
    kCameraActivityStop = 2,
};

struct AppCameraActivity_ {
    KelUint32 activity;     // the last change carried out (none, start, stop)
    KelInt64 activityTime;  // when, monotonic nanoseconds
    KelUint32 pending;      // the change waiting for the interval, or none
    KelBool waiting;        // the interval's timer runs (also after a cancel)
};

enum AppCameraDecision_ : KelUint32 {
    kCameraDecisionInvalid = 0,   // not a start or a stop
    kCameraDecisionActNow = 1,    // carry the change out now, then AppCameraActivityDone
    kCameraDecisionDelay = 2,     // start the interval's timer; the change waits
    kCameraDecisionReplaced = 3,  // the waiting change is now this one
    kCameraDecisionCancelled = 4, // the camera already is so; nothing waits any more
    kCameraDecisionIgnored = 5,   // the same change already waits
};

void AppCameraActivityInit(AppCameraActivity_ *a);
// minimum: the interval in nanoseconds; leaving: the conference is being
// left or cleaned up, when changes happen at once.
AppCameraDecision_ AppCameraActivityRequest(AppCameraActivity_ *a, KelUint32 activity, KelInt64 now,
                                            KelInt64 minimum, KelBool leaving);
// The interval's timer ended: the change to carry out now (none when it was
// cancelled).
KelUint32 AppCameraActivityDue(AppCameraActivity_ *a);
// A change was carried out at now.
void AppCameraActivityDone(AppCameraActivity_ *a, KelUint32 activity, KelInt64 now);
// The result code of a start or stop request: 4 done, delayed or settled,
// 1 (start) or 2 (stop) ignored, 3 invalid; a failed start is 0.
KelUint32 AppCameraActivityResult(AppCameraDecision_ decision, KelUint32 activity);

#endif
