// The device managers' callbacks on the logic's side: each turns a camera,
// microphone or speaker that came or went, a camera suspended or resumed,
// and a new system default audio device into an event on the logic's queue
// (source 1) for the event thread. Before the logic has finished its
// construction (deviceEventsEnabled clear) the callbacks only log what the
// managers found; cameras get their suspension callbacks either way.
//
// A removed device that the media framework is using is taken from it here,
// on the manager's thread, so that nothing touches it after the manager
// frees it; the record then says whether a call was using it. The framework
// is reached through the detach hook, which the logic sets once its
// framework block exists (none: no device is in use).
//
// Threads: the callbacks run on the managers' notification threads with the
// managers' list mutexes held; they only read, detach and queue.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICEEVENTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICEEVENTS_H

#include <atomic>
#include <cstddef>

#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/KelVideoCapturerManager.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Callback event codes (source 1) of the device managers.
inline constexpr KelUint32 kAppCallbackEventAudioCapturerManager = 1;
inline constexpr KelUint32 kAppCallbackEventAudioPlaybackManager = 2;
inline constexpr KelUint32 kAppCallbackEventVideoCapturerManager = 3;
inline constexpr KelUint32 kAppCallbackEventVideoDeviceStateChange = 5;
// User message raised when a device event cannot be queued.
inline constexpr KelUint32 kAppUserMessageDeviceEventLost = 86;

// The data of callback events 1, 2 and 3.
struct AppDeviceEventRecord_ {
    void *manager;
    KelUint32 event;  // 0 added, 1 removed
    void *device;
    char name[128];
    KelBool inCall;  // the removed device was the framework's while not idle
};
static_assert(offsetof(AppDeviceEventRecord_, name) == 3 * sizeof(void *));

// The data of callback event 5.
struct AppCameraStateRecord_ {
    KelUint32 state;  // 0 suspended, 1 resumed
    KelVideoCapturer *camera;
    char name[128];
    KelBool inCall;  // the camera was the capturer's while not idle
};

struct AppDeviceEvents_ {
    AppLogic_ *logic = nullptr;
    std::atomic<bool> deviceEventsEnabled{false};
    // The framework's hook: when device (of the device kind) is the one the
    // capturer or renderer uses, takes it away and answers true. isCurrent
    // only asks (a suspended camera stays with the capturer).
    KelBool (*detachIfCurrent)(KelUint32 kind, void *device, void *data) = nullptr;
    KelBool (*isCurrent)(KelUint32 kind, void *device, void *data) = nullptr;
    void *frameworkData = nullptr;
};

void AppDeviceEventsInit(AppDeviceEvents_ *events, AppLogic_ *logic);

void OnVideoCapturerManagerEvent(KelVideoCapturerManager *manager, KelVideoCapturerManagerEvent event,
                                 KelVideoCapturer *camera, void *events);
void OnAudioCapturerManagerEvent(KelAudioCapturerManager *manager, KelAudioCapturerManagerEvent event,
                                 KelAudioCapturer *microphone, void *events);
void OnAudioPlaybackManagerEvent(KelAudioPlaybackManager *manager, KelAudioPlaybackManagerEvent event,
                                 KelAudioPlaybackDevice *speaker, void *events);
// A camera's suspension callbacks (registered by the camera callback).
void OnVideoCapturerManagerCameraSuspended(KelVideoCapturer *camera, void *events);
void OnVideoCapturerManagerCameraUnsuspended(KelVideoCapturer *camera, void *events);

#endif
