// The user's device tests outside a call: the microphone test (the chosen
// microphone captured for the level meter) and the camera test (the chosen
// camera's self view inside the renderer). Both run only while no call is
// being made, build the framework block when it is missing and run until
// stopped.
//
// The framework is reached through the hooks below, which the logic's
// framework sets (AppFrameworkDevicesBindTests); the choices through the
// audio and camera selection records.
//
// Threads: the event thread (the in-event handler), which serialises them;
// the running flags may be read from anywhere.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICETESTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICETESTS_H

#include <atomic>

#include "Products/Client/ClientLib/Media/AppAudioSelect.h"
#include "Products/Client/ClientLib/Media/AppCameraSelect.h"

// The self view's mode inside the renderer (no window of its own).
inline constexpr KelUint32 kAppPreviewModeInRenderer = 2;

struct AppDeviceTests_ {
    AppLogic_ *logic = nullptr;
    AppAudioSettings_ *audio = nullptr;
    AppCameraSelect_ *camera = nullptr;
    // The framework block: whether it is there, and building it.
    KelBool (*frameworkExists)(void *data) = nullptr;
    KelBool (*createFramework)(void *data) = nullptr;
    // The capturer's microphone started for the test; stopped.
    KelBool (*startMicrophone)(void *data) = nullptr;
    void (*stopMicrophone)(void *data) = nullptr;
    // The capturer's camera taken away (null: none).
    void (*detachCamera)(void *data) = nullptr;
    // The capturer's self view in the renderer (preview mode 2) started;
    // stopped.
    KelBool (*startSelfView)(void *data) = nullptr;
    void (*stopSelfView)(void *data) = nullptr;
    void *frameworkData = nullptr;
    // The camera preference the tests choose under (null: the logic's).
    KelUint32 (*configuredVideoPreference)(void *data) = nullptr;
    std::atomic<bool> microphoneTestRunning{false};
    std::atomic<bool> cameraTestRunning{false};
};

// True when the test started; refused outside the idle state.
KelBool LogicStartMicrophoneTest(AppDeviceTests_ *tests);
KelBool LogicStartCameraTest(AppDeviceTests_ *tests);
// True when the test ran and was stopped.
KelBool LogicStopMicrophoneTest(AppDeviceTests_ *tests);
KelBool LogicStopCameraTest(AppDeviceTests_ *tests);
// The camera for the test: the chosen one kept while the video preference
// is the configured one, chosen again under the configured preference
// otherwise; false when no camera can be had.
KelBool LogicSelectCameraForTest(AppDeviceTests_ *tests);

#endif
