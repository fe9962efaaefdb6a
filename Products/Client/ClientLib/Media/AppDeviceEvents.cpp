/*
 * Packs what the device managers report into fixed-size records and hands them to OnEvent for the
 * logic. The two audio callbacks share OnAudioEvent, while the camera callback also registers the
 * suspension callbacks, which meet in OnCameraState. Each callback gets the AppDeviceEvents_ as
 * its user data, so that object must be initialised before registration and outlive it. On a
 * removal the framework gives up the device first and the record is queued after that.
 */
#include "Products/Client/ClientLib/Media/AppDeviceEvents.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Media/AppDeviceReports.h"

namespace {

const char *NameOf(const KelString *name) { return name != nullptr ? KelStringGetCStr(name) : ""; }

// Queues a callback event; a device event lost while the library runs is
// told to the user, since the lists would no longer follow the devices.
void QueueDeviceEvent(AppDeviceEvents_ *e, KelUint32 code, const void *data, KelUint32 length) {
    // While the library is not started, a failed OnEvent is dropped without a log line or a
    // message.
    if (!OnEvent(EVENT_SOURCE_CALLBACK, code, data, length, e->logic) && AppLogicLibraryStarted(e->logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(e->logic, kAppUserMessageDeviceEventLost);
    }
}

bool NotIdle(const AppDeviceEvents_ *e) { return e->logic->state.load() != APP_STATE_IDLE; }

// Takes a removed device from the framework; true when a call was using it.
bool DetachRemoved(AppDeviceEvents_ *e, KelUint32 kind, void *device) {
    // The hook is called before the state is looked at, because the device must be taken away even
    // when idle. A device used outside a call is thus detached, yet the answer is false.
    const bool wasCurrent = e->detachIfCurrent != nullptr && e->detachIfCurrent(kind, device, e->frameworkData);
    return wasCurrent && NotIdle(e);
}

void RegisterSuspension(AppDeviceEvents_ *e, KelVideoCapturer *camera) {
    // The two registrations are independent: when one fails it is logged and the other is still
    // tried.
    if (!KelVideoCapturerRegisterSuspendedCallback(camera, OnVideoCapturerManagerCameraSuspended, e)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelVideoCapturerRegisterSuspendedCallback() returned error!");
    }
    if (!KelVideoCapturerRegisterUnsuspendedCallback(camera, OnVideoCapturerManagerCameraUnsuspended, e)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelVideoCapturerRegisterUnsuspendedCallback() returned error!");
    }
}

// The microphone and speaker callbacks differ only in their words and codes.
struct AudioKind {
    bool microphone;
    KelUint32 kind, code;
};
constexpr AudioKind kMicrophoneKind{true, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, kAppCallbackEventAudioCapturerManager};
constexpr AudioKind kSpeakerKind{false, TALVO_CLIENT_DEVICE_TYPE_SPEAKER, kAppCallbackEventAudioPlaybackManager};

// name: the device's; physicalName: for a new default, the real device the
// virtual entry "Same as system" now stands for.
void OnAudioEvent(const AudioKind &k, void *manager, KelUint event, void *device, const char *name,
                  const char *physicalName, void *data) {
    auto *e = static_cast<AppDeviceEvents_ *>(data);
    const KelInt app = AppLogicCategory();
    // While events are disabled, whatever the event is, the device is only logged: nothing is
    // detached, queued or reported.
    if (!e->deviceEventsEnabled.load()) {
        KEL_LOG_INFO(app, k.microphone ? "Microphone found: %s" : "Speaker found: %s", name);
        return;
    }
    if (event == 0 || event == 1) {
        KEL_LOG_INFO(app, k.microphone ? "Microphone %s: %s" : "Speaker %s: %s", event == 0 ? "added" : "removed",
                     name);
        AppDeviceEventRecord_ record{};
        record.manager = manager;
        record.event = event;
        record.device = device;
        // The copy is bounded by the 128-byte array, so a longer name does not reach the event
        // thread whole.
        KelStrLCpy(record.name, name, sizeof record.name);
        // The event is tested first so that the detach hook runs for a removal only; for an added
        // device inCall stays false.
        record.inCall = event == 1 && DetachRemoved(e, k.kind, device);
        QueueDeviceEvent(e, k.code, &record, sizeof record);
    } else if (event == 2) {
        KEL_LOG_INFO(app, "%s", k.microphone ? "OS default microphone changed" : "OS default speaker changed");
        // A new default takes no record and goes straight to the report. If the virtual entry now
        // stands for "USB Mic", that name is reported; with an empty physical name the entry's own
        // name is used.
        TalvoClientReportOSDefaultDeviceChange(e->logic, k.kind, physicalName[0] != '\0' ? physicalName : name);
    } else {
        KEL_LOG_ERROR(app,
                      k.microphone ? "SDK microphone callback with invalid event %d"
                                   : "SDK speaker callback with invalid event %d",
                      static_cast<int>(event));
    }
}

// The numbers run against those of the device record: 0 here means the camera became unusable,
// while 0 there means a device was added. The camera is only asked about and not detached, as it
// may resume.
void OnCameraState(KelVideoCapturer *camera, KelUint32 state, void *data) {
    auto *e = static_cast<AppDeviceEvents_ *>(data);
    AppCameraStateRecord_ record{};
    record.state = state;
    record.camera = camera;
    KelStrLCpy(record.name, NameOf(KelVideoCapturerGetName(camera)), sizeof record.name);
    record.inCall = e->isCurrent != nullptr &&
                    e->isCurrent(TALVO_CLIENT_DEVICE_TYPE_CAMERA, camera, e->frameworkData) && NotIdle(e);
    QueueDeviceEvent(e, kAppCallbackEventVideoDeviceStateChange, &record, sizeof record);
}

}  // namespace

// Puts the object in the state where callbacks only log finds and no device counts as in use. The
// callbacks read logic unchecked, so it must be set here before the first one can arrive.
void AppDeviceEventsInit(AppDeviceEvents_ *events, AppLogic_ *logic) {
    events->logic = logic;
    events->deviceEventsEnabled = false;
    events->detachIfCurrent = nullptr;
    events->isCurrent = nullptr;
    events->frameworkData = nullptr;
}

void OnVideoCapturerManagerEvent(KelVideoCapturerManager *manager, KelVideoCapturerManagerEvent event,
                                 KelVideoCapturer *camera, void *data) {
    auto *e = static_cast<AppDeviceEvents_ *>(data);
    const char *name = NameOf(KelVideoCapturerGetName(camera));
    if (!e->deviceEventsEnabled.load()) {
        KEL_LOG_INFO(AppLogicCategory(), "Camera found: %s", name);
        // This branch returns before the registration further down, so a camera found early has to
        // get its suspension callbacks here or its suspensions would go unnoticed.
        if (event == KEL_VIDEO_CAPTURER_MANAGER_ADDED) {
            RegisterSuspension(e, camera);
        }
        return;
    }
    KEL_LOG_INFO(AppLogicCategory(), "Camera %s: %s", event == KEL_VIDEO_CAPTURER_MANAGER_ADDED ? "added" : "removed",
                 name);
    AppDeviceEventRecord_ record{};
    record.manager = manager;
    record.event = event;
    record.device = camera;
    KelStrLCpy(record.name, name, sizeof record.name);
    // Detaching comes before queuing for two reasons: its answer belongs in the record, and the
    // event thread should not handle a removal while the framework still holds the camera.
    if (event == KEL_VIDEO_CAPTURER_MANAGER_REMOVED) {
        record.inCall = DetachRemoved(e, TALVO_CLIENT_DEVICE_TYPE_CAMERA, camera);
    } else if (event == KEL_VIDEO_CAPTURER_MANAGER_ADDED) {
        RegisterSuspension(e, camera);
    }
    QueueDeviceEvent(e, kAppCallbackEventVideoCapturerManager, &record, sizeof record);
}

void OnAudioCapturerManagerEvent(KelAudioCapturerManager *manager, KelAudioCapturerManagerEvent event,
                                 KelAudioCapturer *microphone, void *events) {
    // A null microphone becomes two empty names, which OnAudioEvent can log and test like others.
    const char *name = microphone != nullptr ? NameOf(KelAudioCapturerGetName(microphone)) : "";
    const char *physical = microphone != nullptr ? NameOf(KelAudioCapturerGetPhysicalName(microphone)) : "";
    OnAudioEvent(kMicrophoneKind, manager, event, microphone, name, physical, events);
}

void OnAudioPlaybackManagerEvent(KelAudioPlaybackManager *manager, KelAudioPlaybackManagerEvent event,
                                 KelAudioPlaybackDevice *speaker, void *events) {
    const char *name = speaker != nullptr ? NameOf(KelAudioPlaybackDeviceGetName(speaker)) : "";
    const char *physical = speaker != nullptr ? NameOf(KelAudioPlaybackDeviceGetPhysicalName(speaker)) : "";
    OnAudioEvent(kSpeakerKind, manager, event, speaker, name, physical, events);
}

void OnVideoCapturerManagerCameraSuspended(KelVideoCapturer *camera, void *events) { OnCameraState(camera, 0, events); }

void OnVideoCapturerManagerCameraUnsuspended(KelVideoCapturer *camera, void *events) {
    OnCameraState(camera, 1, events);
}
