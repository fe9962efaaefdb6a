/*
 * Carries out or postpones camera starts and stops so that two changes keep a minimum interval. A
 * request passes through the shared activity record, whose decision either acts at once, leaves a
 * waiting change to settle the matter, or starts a thread that sleeps and then raises an internal
 * event. The handler of that event joins the thread, asks the record what is still due and calls
 * the framework's hooks. One mutex guards the record and the thread's built flag, and it stays
 * held while the hooks run.
 */
#include "Products/Client/ClientLib/Media/AppCameraControl.h"

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"

namespace {

// Also bounds how long a join can wait on a sleeping thread once the library has stopped.
constexpr KelUint32 kDelayedWaitStepMs = 25;
constexpr KelUint32 kCameraEventLostMessage = 86;

KelUint32 ConfiguredInterval(void) { return AppConfigurationGetCameraStartStopTimer(&appConfig); }

// Anything but a start reads as "stop", so the requested activity is validated before it is
// logged.
const char *ActivityName(KelUint32 activity) { return activity == kCameraActivityStart ? "start" : "stop"; }

bool Leaving(const AppLogic_ *logic) {
    const KelUint32 state = logic->state.load();
    return state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY || state == APP_STATE_CLEANUP ||
           state == APP_STATE_CLEANUP_RETRY;
}

// Carries the change out now; timerFailed: the delayed thread could not be
// had. Under the control's mutex.
KelUint32 CarryOut(AppCameraControl_ *c, KelUint32 activity, bool timerFailed) {
    const KelInt app = AppLogicCategory();
    if (activity == kCameraActivityStop) {
        KEL_LOG_INFO(app, "%s", timerFailed ? "Stopping camera as timer construct failed" : "Stopping camera started");
        c->stopVideo(c->frameworkData);
        AppCameraActivityDone(&c->activity, kCameraActivityStop, KelTimeGetCurrentMonotonicTime());
        KEL_LOG_INFO(app, "%s",
                     timerFailed ? "Stopping camera completed after timer construct failed" : "Stopping camera completed");
        return kAppCameraDone;
    }
    KEL_LOG_INFO(app, "%s",
                 timerFailed ? "Starting of camera initiated as timer construct failed" : "Starting of camera initiated");
    const bool started = c->startVideo(c->frameworkData);
    // Recorded even when startVideo failed, and timed after the hook returns, so a slow or failed
    // start also counts towards the interval.
    AppCameraActivityDone(&c->activity, kCameraActivityStart, KelTimeGetCurrentMonotonicTime());
    KEL_LOG_INFO(app, "%s",
                 timerFailed ? "Starting of camera completed after timer construct failed" : "Starting of camera completed");
    return started ? kAppCameraDone : kAppCameraStartFailed;
}

// The null checks come first because hasCamera is itself one of the hooks being tested.
bool HasCamera(const AppCameraControl_ *c) {
    return c->logic != nullptr && c->hasCamera != nullptr && c->startVideo != nullptr && c->stopVideo != nullptr &&
           c->hasCamera(c->frameworkData);
}

// Starts the delayed thread for the activity; false (nothing left built)
// when it cannot be had. Under the control's mutex.
bool StartDelayedThread(AppCameraControl_ *c, KelUint32 activity, KelTime now, KelTime interval) {
    const KelInt app = AppLogicCategory();
    const bool start = activity == kCameraActivityStart;
    // Set before the thread starts, since the thread reads it without the mutex. The wait runs
    // from this request, not from the last change: with 500 ms, a request delayed at t=200 is due
    // at t=700.
    c->delayedUntil = now + interval;
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&c->delayedThread,
                           start ? "AppLogicDelayedCameraStartThread" : "AppLogicDelayedCameraStopThread", priority, 0,
                           start ? OnCameraStartThreadEntry : OnCameraStopThreadEntry, c) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        return false;
    }
    c->delayedThreadBuilt = true;
    if (!KelThreadStart(&c->delayedThread)) {
        // Undoes the construct so that the flag is true only for a thread that was started and
        // still has to be joined.
        KelThreadDestruct(&c->delayedThread);
        c->delayedThreadBuilt = false;
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        return false;
    }
    return true;
}

KelInt32 DelayedThreadEntry(void *data, KelUint32 code) {
    auto *c = static_cast<AppCameraControl_ *>(data);
    if (c == nullptr || c->logic == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Invalid parameter");
        return 0;
    }
    // Sleeps out the interval in steps, ending early when the library stops.
    for (KelTime next = KelTimeGetCurrentMonotonicTime();;) {
        // Checked before each sleep, so a stopping library ends the wait without raising the
        // event.
        if (!AppLogicLibraryStarted(c->logic)) {
            return 0;
        }
        if (next >= c->delayedUntil) {
            break;
        }
        // Steps along absolute times and clamps the last one: with 490 ms left it takes 19 steps
        // of 25 ms and one of 15 ms.
        next = std::min(next + KelTimeMsecs(kDelayedWaitStepMs), c->delayedUntil);
        KelThreadSleepUntil(next);
    }
    // A refused event matters only while the library runs; the user is then told, because this
    // event is what triggers the delayed change.
    if (!OnEvent(EVENT_SOURCE_INTERNAL, code, nullptr, 0, c->logic) && AppLogicLibraryStarted(c->logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(c->logic, kCameraEventLostMessage);
    }
    return 0;
}

}  // namespace

void AppCameraControlInit(AppCameraControl_ *c, AppLogic_ *logic) {
    c->logic = logic;
    AppCameraActivityInit(&c->activity);
    c->intervalMs = ConfiguredInterval;
}

void AppCameraControlDestruct(AppCameraControl_ *c) {
    // The thread's entry code never locks this mutex, so it can be joined while the mutex is held.
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->delayedThreadBuilt) {
        KelThreadDestruct(&c->delayedThread);
        c->delayedThreadBuilt = false;
    }
}

// The mutex is not recursive, so a hook must not call back into this function on the same thread.
KelUint32 LogicStartStopCamera(AppCameraControl_ *c, KelUint32 activity) {
    const KelInt app = AppLogicCategory();
    std::lock_guard<std::mutex> lock(c->mutex);
    if (!HasCamera(c)) {
        KEL_LOG_ERROR(app, "%s", "Invalid parameters");
        return kAppCameraInvalid;
    }
    if (activity != kCameraActivityStart && activity != kCameraActivityStop) {
        KEL_LOG_ERROR(app, "%s", "Invalid camera activity");
        return kAppCameraInvalid;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelTime interval = KelTimeMsecs(c->intervalMs != nullptr ? c->intervalMs() : ConfiguredInterval());
    // Read before the request is recorded, which may change it; the messages below name the
    // earlier activity.
    const KelUint32 pending = c->activity.pending;
    const AppCameraDecision_ decision = AppCameraActivityRequest(&c->activity, activity, now, interval, Leaving(c->logic));
    switch (decision) {
    case kCameraDecisionIgnored:
        KEL_LOG_INFO(app, "Ignoring request to %s camera as a %s activity is pending", ActivityName(activity),
                     ActivityName(pending));
        break;
    // No new thread is started here: the one already waiting raises the event, and the handler
    // then finds the newer activity.
    case kCameraDecisionReplaced:
        KEL_LOG_INFO(app, "Request to %s camera replaces the pending %s activity", ActivityName(activity),
                     ActivityName(pending));
        break;
    case kCameraDecisionCancelled:
        KEL_LOG_INFO(app, "Pending %s activity cancelled: the camera's last change was to %s it", ActivityName(pending),
                     ActivityName(activity));
        break;
    case kCameraDecisionActNow:
        return CarryOut(c, activity, false);
    case kCameraDecisionDelay:
        if (!StartDelayedThread(c, activity, now, interval)) {
            // Takes the change out of waiting, as the event handler would, because no thread will
            // raise an event for it.
            AppCameraActivityDue(&c->activity);
            return CarryOut(c, activity, true);
        }
        KEL_LOG_INFO(app, "%s",
                     activity == kCameraActivityStop
                         ? "Stopping camera is delayed as time between previous start/stop was less than minimum"
                         : "Starting camera is delayed as time between previous start/stop was less than minimum");
        break;
    default:
        break;
    }
    return AppCameraActivityResult(decision, activity);
}

// The code is ignored because the record decides: if a stop replaced a delayed start, event 18
// carries out the stop.
void AppCameraControlOnDelayed(AppCameraControl_ *c, KelUint32) {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->delayedThreadBuilt) {
        KelThreadDestruct(&c->delayedThread);
        c->delayedThreadBuilt = false;
    }
    const KelUint32 due = AppCameraActivityDue(&c->activity);
    // Nothing is due when the waiting change was cancelled while the thread slept.
    if (due == kCameraActivityNone) {
        return;
    }
    // Checked again because the camera may have gone during the wait. The change has already been
    // taken from the record, so it is dropped, not retried.
    if (!HasCamera(c)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Delayed %s of the camera dropped: no camera", ActivityName(due));
        return;
    }
    // The result is discarded: the requester was answered when the delay began, so a failed
    // delayed start is not reported to it.
    CarryOut(c, due, false);
}

KelInt32 OnCameraStartThreadEntry(KelThread *, void *control) {
    return DelayedThreadEntry(control, kAppInternalEventDelayedStartCamera);
}

KelInt32 OnCameraStopThreadEntry(KelThread *, void *control) {
    return DelayedThreadEntry(control, kAppInternalEventDelayedStopCamera);
}
