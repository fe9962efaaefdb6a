// The camera's start and stop commands with a minimum interval between two
// changes ("CameraStartStopTimer", 500 ms by default): a change that comes
// too soon waits on a short-lived delayed thread
// ("AppLogicDelayedCameraStartThread" or "AppLogicDelayedCameraStopThread")
// that sleeps out the interval and queues internal event 18 or 19; the
// event thread then carries the change out. While one waits the user's last
// request counts (AppCameraActivity.h). While the conference is being left
// or cleaned up, changes happen at once.
//
// The capturer is reached through the framework hooks, which the logic's
// framework block sets; without them (no framework, or no camera in the
// capturer) a request is invalid.
//
// Threads: requests on the event thread or on request calls, serialised by
// the control's mutex; the delayed thread only sleeps and queues.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPCAMERACONTROL_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPCAMERACONTROL_H

#include <atomic>
#include <mutex>

#include "Kel/Os/KelThread.h"
#include "Products/Client/ClientLib/Devices/AppCameraActivity.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

inline constexpr KelUint32 kAppInternalEventDelayedStartCamera = 18;
inline constexpr KelUint32 kAppInternalEventDelayedStopCamera = 19;
// Results of LogicStartStopCamera.
inline constexpr KelUint32 kAppCameraStartFailed = 0;
inline constexpr KelUint32 kAppCameraInvalid = 3;
inline constexpr KelUint32 kAppCameraDone = 4;

struct AppCameraControl_ {
    AppLogic_ *logic = nullptr;
    std::mutex mutex;  // the activity and the delayed thread
    AppCameraActivity_ activity{};
    KelThread delayedThread{};
    bool delayedThreadBuilt = false;
    KelTime delayedUntil = 0;
    // The framework's capturer: whether it has a camera, and its video
    // started (true when it started) or stopped.
    KelBool (*hasCamera)(void *data) = nullptr;
    KelBool (*startVideo)(void *data) = nullptr;
    void (*stopVideo)(void *data) = nullptr;
    void *frameworkData = nullptr;
    // The interval in milliseconds (the configuration's by default).
    KelUint32 (*intervalMs)(void) = nullptr;
};

void AppCameraControlInit(AppCameraControl_ *control, AppLogic_ *logic);
// Joins a delayed thread still there (the library stops first, so it ends
// within a wait step).
void AppCameraControlDestruct(AppCameraControl_ *control);

// activity: 1 start, 2 stop. 4 done, delayed or settled by the last
// request; 1 or 2 the same change already waits (1 for a start, 2 for a
// stop); 3 invalid; 0 the start failed.
KelUint32 LogicStartStopCamera(AppCameraControl_ *control, KelUint32 activity);
// The event thread's part of internal events 18 and 19: the delayed thread
// is joined and the change due (if still wanted) carried out.
void AppCameraControlOnDelayed(AppCameraControl_ *control, KelUint32 code);

KelInt32 OnCameraStartThreadEntry(KelThread *thread, void *control);
KelInt32 OnCameraStopThreadEntry(KelThread *thread, void *control);

#endif
