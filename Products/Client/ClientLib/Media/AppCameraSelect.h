// The device-selection manager's camera choice given to the call's
// capturer with the candidate capture modes its video preference allows
// (AppCameraModes.h), video capture started in a joined call, and the
// user's camera choice made the manager's and applied.
//
// The capturer is reached through the hooks below, which the logic's
// framework sets; without them only the choice is found.
//
// Threads: the event thread and request calls, which the logic serialises;
// the camera is given over under the core camera list's mutex.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPCAMERASELECT_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPCAMERASELECT_H

#include "Products/Client/ClientLib/Devices/AppCameraModes.h"
#include "Products/Client/ClientLib/Devices/AppDeviceLists.h"
#include "Products/Client/ClientLib/Media/AppCameraControl.h"

// User messages of a camera start that failed, or that waits behind
// another change.
inline constexpr KelUint32 kAppUserMessageCameraStartFailed = 34;
inline constexpr KelUint32 kAppUserMessageCameraChangePending = 99;

struct AppCameraSelect_ {
    AppLogic_ *logic = nullptr;
    const AppDeviceManagers_ *managers = nullptr;  // null: no cameras
    AppCameraControl_ *control = nullptr;          // the camera's start and stop
    // Gives the capturer its camera (null: none) with the candidates, the
    // selection criteria and the preference's limits; false when no
    // candidate can run. Null: no framework.
    KelBool (*setCamera)(KelVideoCapturer *camera, const KelVector_KelVideoCapturerCapability *candidates,
                         KelUint32 criteria, const AppCameraModeSettings_ *settings, void *data) = nullptr;
    // The encoder's maximum frame rate, the pacing level and the encoder's
    // frame-rate preference.
    void (*setEncoding)(KelUint32 maxEncodeRate, KelUint32 paceLevel, KelBool frameRatePreference,
                        void *data) = nullptr;
    // Starts the self view again when one runs.
    void (*restartPreview)(void *data) = nullptr;
    void *frameworkData = nullptr;
    // Whether the framework block is there now (null: whenever setCamera
    // is set).
    KelBool (*frameworkExists)(void *data) = nullptr;
};

// The selected camera given to the capturer; its core index, 30 for none
// (also when it is suspended). A room system, or criteria 1, also starts
// the self view the user set on it.
KelUint32 SelectAndConfigureCameraWithOptimumCapabilities(AppCameraSelect_ *select, KelUint32 criteria);
// Asks for a camera start; false when it failed (message 34) or waits
// behind another change (message 99).
KelBool StartVideoCapt(AppCameraSelect_ *select);
// The camera choice applied; the core index, 30 for none.
KelUint32 SelectCamera(AppCameraSelect_ *select);
// index (-1: none) made the manager's camera choice and applied.
KelUint32 SetVideoCaptureDevice(AppCameraSelect_ *select, KelInt32 index);

#endif
