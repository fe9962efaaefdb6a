// The event thread's part of a microphone or speaker that came or went
// (callback events 1 and 2): the device-selection manager gets the new list,
// keeping the selected device when it and its partner are still there and
// neither is "Same as system"; echo cancellation is looked at again when the
// pair changed; a loss goes to the lost-device reports, an arrival (that is
// not a device lost during the call coming back) raises out-event 601 and,
// when nothing of the kind is applied and devices are not chosen by kiosk
// rule, out-event 600.
//
// Cameras (callback events 3 and 5, a camera plugged or unplugged, suspended
// or resumed) go the same way; the chosen camera's position goes with the
// list when it is still there, so an unused camera that goes leaves the
// choice alone. A camera change always raises 601, and 600 when the choice
// gave no camera and devices are not chosen by kiosk rule.
//
// Applying the selection to the media framework and refreshing the logic's
// device copies are the logic's: it sets the hooks (none: skipped).
//
// Threads: the event thread only.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICELISTEVENTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICELISTEVENTS_H

#include "Products/Client/ClientLib/Devices/AppDeviceLists.h"
#include "Products/Client/ClientLib/Media/AppDeviceEvents.h"
#include "Products/Client/ClientLib/Media/AppDeviceReports.h"

struct AppDeviceListEvents_ {
    AppLogic_ *logic = nullptr;
    AppDeviceManagers_ managers{};
    AppDeviceReports_ *reports = nullptr;
    // A device of the kind is applied to the framework (microphoneSelected,
    // speakerSelected).
    KelBool (*applied)(KelUint32 kind, void *data) = nullptr;
    // Applies the kind's selection to the framework and the debug dialog.
    void (*updateAudioDevices)(KelUint32 kind, void *data) = nullptr;
    // Refreshes the logic's copy of the kind's list.
    void (*refreshLocalList)(KelUint32 kind, void *data) = nullptr;
    // Applies the camera choice; the chosen index, 30 for none.
    KelUint32 (*selectCamera)(void *data) = nullptr;
    // Restarts the capturer's preview when a camera is applied and the
    // preview runs (after the call's camera was lost or suspended).
    void (*restartPreview)(void *data) = nullptr;
    // A new system default (callback event 4): applies the speaker or
    // microphone choice and shows it in the debug dialog.
    void (*selectAudio)(KelUint32 kind, void *data) = nullptr;
    // Updates the echo-coupling monitor when it runs.
    void (*echoCouplingUpdate)(void *data) = nullptr;
    // In a call with a microphone: resets the participant's echo suppressor
    // when it is on (1 for a microphone change, 2 for a speaker change).
    void (*resetEchoSuppressor)(KelUint32 which, void *data) = nullptr;
    // Applies the microphone volume to the device (a new system default
    // behind "Same as system").
    void (*applyMicrophoneVolume)(void *data) = nullptr;
    void *hookData = nullptr;
};

// code: 1 (microphones) or 2 (speakers); other codes are refused.
KelBool AppOnAudioDeviceListEvent(AppDeviceListEvents_ *events, KelUint32 code, const AppDeviceEventRecord_ *record);

// code 3 with an AppDeviceEventRecord_, code 5 with an AppCameraStateRecord_;
// other codes are refused.
KelBool AppOnCameraListEvent(AppDeviceListEvents_ *events, KelUint32 code, const void *data);

// Callback event 4: the system's default speaker or microphone changed.
// Echo cancellation is looked at again (forced when "Same as system" is
// chosen), the choice applied, the echo suppressor of a joined call reset
// when echo cancellation stayed on, and out-event 603 raised with the kind.
KelBool AppOnOsDefaultDeviceChanged(AppDeviceListEvents_ *events, const AppOsDefaultDeviceChange_ *change);

#endif
