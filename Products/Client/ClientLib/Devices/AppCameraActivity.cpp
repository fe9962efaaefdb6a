#include "Products/Client/ClientLib/Devices/AppCameraActivity.h"

void AppCameraActivityInit(AppCameraActivity_ *a) {
    *a = AppCameraActivity_{kCameraActivityNone, 0, kCameraActivityNone, false};
}

AppCameraDecision_ AppCameraActivityRequest(AppCameraActivity_ *a, KelUint32 activity, KelInt64 now,
                                            KelInt64 minimum, KelBool leaving) {
    if (activity != kCameraActivityStart && activity != kCameraActivityStop) {
        return kCameraDecisionInvalid;
    }
    if (leaving) {
        // At once, and nothing waits any more: the timer finds nothing due.
        a->pending = kCameraActivityNone;
        return kCameraDecisionActNow;
    }
    if (a->waiting) {
        if (activity == a->pending) {
            return kCameraDecisionIgnored;
        }
        if (activity == a->activity) {
            a->pending = kCameraActivityNone;
            return kCameraDecisionCancelled;
        }
        a->pending = activity;
        return kCameraDecisionReplaced;
    }
    // The first change has no earlier one to keep its distance from, however
    // young the monotonic clock (it counts from the machine's start).
    if (a->activity == kCameraActivityNone || now - a->activityTime > minimum) {
        return kCameraDecisionActNow;
    }
    a->pending = activity;
    a->waiting = true;
    return kCameraDecisionDelay;
}

KelUint32 AppCameraActivityDue(AppCameraActivity_ *a) {
    const KelUint32 due = a->pending;
    a->pending = kCameraActivityNone;
    a->waiting = false;
    return due;
}

void AppCameraActivityDone(AppCameraActivity_ *a, KelUint32 activity, KelInt64 now) {
    a->activity = activity;
    a->activityTime = now;
}

KelUint32 AppCameraActivityResult(AppCameraDecision_ decision, KelUint32 activity) {
    switch (decision) {
    case kCameraDecisionInvalid: return 3;
    case kCameraDecisionIgnored: return activity == kCameraActivityStart ? 1 : 2;
    default: return 4;
    }
}
