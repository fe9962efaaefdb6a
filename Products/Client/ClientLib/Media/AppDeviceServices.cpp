/*
 * Builds the device side of the client, connects its parts and takes it down again.
 * AppDeviceServicesConstruct starts the camera, microphone, speaker and screen managers, fills the
 * hook tables that let the list events and the framework call back into this object, and then
 * opens the gate for device events. Manager callbacks are queued, and the queued events come back
 * through AppDeviceServicesOnEvent, which updates selection and local lists. Start and Stop switch
 * only screen and network watching; the device managers run from construct to destruct.
 */
#include "Products/Client/ClientLib/Media/AppDeviceServices.h"

#include <string.h>

#include <memory>

#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Ui/KelUi.h"
#include "Products/Client/ClientLib/Devices/AppDeviceSelect.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Media/AppFrameworkDevices.h"

namespace {

// The kinds whose local lists are filled once at construction; later refreshes go kind by kind as
// events arrive.
constexpr KelUint32 kAllKinds[] = {TALVO_CLIENT_DEVICE_TYPE_CAMERA, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                                   TALVO_CLIENT_DEVICE_TYPE_SPEAKER};

// A pointer in s->managers is set only when its manager was constructed, so null stands for both
// "disabled by a feature" and "could not be built". The rest of the code tests that pointer and
// not the feature flags.
void StartManagers(AppDeviceServices_ *s) {
    const KelInt app = AppLogicCategory();
    const TalvoClientFeatureControl_ &f = s->logic->features;
    if (!f.disableVideoCapture) {
        if (KelVideoCapturerManagerConstruct(&s->cameras) == nullptr) {
            KEL_LOG_ERROR(app, "%s", "KelVideoCapturerManagerConstruct() returned error!");
        } else {
            s->managers.cameras = &s->cameras;
        }
    }
    if (!f.disableAudioCapture) {
        if (KelAudioCapturerManagerConstruct(&s->microphones) == nullptr) {
            KEL_LOG_ERROR(app, "%s", "KelAudioCapturerManagerConstruct() returned error!");
        } else {
            s->managers.microphones = &s->microphones;
        }
    }
    if (!f.disableAudioPlayback) {
        if (KelAudioPlaybackManagerConstruct(&s->speakers) == nullptr) {
            KEL_LOG_ERROR(app, "%s", "KelAudioPlaybackManagerConstruct() returned error!");
        } else {
            s->managers.speakers = &s->speakers;
        }
    }
    // A manager that fails to start keeps its pointer: it was constructed, so StopManagers still
    // has to stop and destruct it.
    if (s->managers.cameras != nullptr &&
        !KelVideoCapturerManagerStart(&s->cameras, OnVideoCapturerManagerEvent, &s->events)) {
        KEL_LOG_ERROR(app, "%s", "KelVideoCapturerManagerStart() returned error!");
    }
    if (s->managers.microphones != nullptr &&
        !KelAudioCapturerManagerStart(&s->microphones, OnAudioCapturerManagerEvent, &s->events)) {
        KEL_LOG_ERROR(app, "%s", "KelAudioCapturerManagerStart() returned error!");
    }
    if (s->managers.speakers != nullptr &&
        !KelAudioPlaybackManagerStart(&s->speakers, OnAudioPlaybackManagerEvent, &s->events)) {
        KEL_LOG_ERROR(app, "%s", "KelAudioPlaybackManagerStart() returned error!");
    }
}

void StopManagers(AppDeviceServices_ *s) {
    if (s->managers.speakers != nullptr) {
        KelAudioPlaybackManagerStop(&s->speakers);
        KelAudioPlaybackManagerDestruct(&s->speakers);
    }
    if (s->managers.microphones != nullptr) {
        KelAudioCapturerManagerStop(&s->microphones);
        KelAudioCapturerManagerDestruct(&s->microphones);
    }
    if (s->managers.cameras != nullptr) {
        KelVideoCapturerManagerStop(&s->cameras);
        KelVideoCapturerManagerDestruct(&s->cameras);
    }
    // With the pointers cleared, a second call finds nothing to stop.
    s->managers = {};
}

// The event's data as the record its code carries; null (with a WARNING)
// when it is shorter.
template <typename Record>
const Record *DataOf(const AppLogicEvent_ *event) {
    // A longer record is accepted and only its front part is read. For the 132-byte default-device
    // record, an event of 128 bytes is refused.
    if (event->data == nullptr || event->length < sizeof(Record)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Device event %u of %u bytes is refused", event->code, event->length);
        return nullptr;
    }
    return static_cast<const Record *>(event->data);
}

// True means the code belongs to this module, not that the event had an effect: a refused record
// also gives true, so that no other handler is offered it.
KelBool OnCallbackEvent(AppDeviceServices_ *s, const AppLogicEvent_ *event) {
    switch (event->code) {
    case kAppCallbackEventAudioCapturerManager:
    case kAppCallbackEventAudioPlaybackManager:
        if (const auto *record = DataOf<AppDeviceEventRecord_>(event)) {
            AppOnAudioDeviceListEvent(&s->listEvents, event->code, record);
            // Runs after the list event, so the local copy is taken when the selection manager
            // already has the new list. The refreshLocalList hook is not set by
            // AppDeviceServicesConstruct; this call does that work.
            LogicRefreshLocalDeviceList(&s->local, &s->managers,
                                        event->code == kAppCallbackEventAudioCapturerManager
                                            ? TALVO_CLIENT_DEVICE_TYPE_MICROPHONE
                                            : TALVO_CLIENT_DEVICE_TYPE_SPEAKER);
        }
        return true;
    case kAppCallbackEventVideoCapturerManager:
        if (const auto *record = DataOf<AppDeviceEventRecord_>(event)) {
            AppOnCameraListEvent(&s->listEvents, event->code, record);
            LogicRefreshLocalDeviceList(&s->local, &s->managers, TALVO_CLIENT_DEVICE_TYPE_CAMERA);
        }
        return true;
    case kAppCallbackEventVideoDeviceStateChange:
        // A suspended or resumed camera comes with a different record than a plugged or unplugged
        // one, so the length is checked against that type while the handler stays the same.
        if (const auto *record = DataOf<AppCameraStateRecord_>(event)) {
            AppOnCameraListEvent(&s->listEvents, event->code, record);
            LogicRefreshLocalDeviceList(&s->local, &s->managers, TALVO_CLIENT_DEVICE_TYPE_CAMERA);
        }
        return true;
    case kAppCallbackEventNetworkInterfaceManager:
        // The network part is optional. Without it the event is still taken as handled.
        if (s->networkBuilt) {
            AppOnNetworkInterfacesChanged(&s->network);
        }
        return true;
    case kAppCallbackEventOsDefaultDeviceSelectionChanged:
        if (const auto *change = DataOf<AppOsDefaultDeviceChange_>(event)) {
            AppOnOsDefaultDeviceChanged(&s->listEvents, change);
        }
        return true;
    default:
        return false;
    }
}

// Without a framework block applying a choice is finding it among the
// core's devices.
KelUint32 ServicesSelectCamera(void *data) { return SelectCamera(&static_cast<AppDeviceServices_ *>(data)->cameraSelect); }
// Like the hooks below, this turns the untyped data back into the services object and picks the
// member the real function needs. The data must be the AppDeviceServices_ that
// AppDeviceServicesConstruct stored in the tables.
KelUint32 ServicesSelectSpeaker(void *data) { return SelectSpeaker(&static_cast<AppDeviceServices_ *>(data)->audio); }
KelUint32 ServicesSelectMic(void *data) { return SelectMic(&static_cast<AppDeviceServices_ *>(data)->audio); }
void ServicesSelectAudio(KelUint32 kind, void *data) {
    // The chosen index is dropped because this hook has no result, and a kind other than speaker
    // or microphone is ignored.
    if (kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER) {
        ServicesSelectSpeaker(data);
    } else if (kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        ServicesSelectMic(data);
    }
}
void ServicesUpdateAudioDevices(KelUint32 kind, void *data) {
    auto *s = static_cast<AppDeviceServices_ *>(data);
    UpdateAudioDevicesAndDebugDialogSetting(&s->audio, kind, &s->echoCoupling);
}
// After a choice that may have changed the pair or echo cancellation.
void ServicesEchoCouplingUpdate(void *data) {
    auto *s = static_cast<AppDeviceServices_ *>(data);
    // The monitor is left alone while it is not running, so this may be called after any change of
    // choice.
    if (AppEchoCouplingIsMonitoring(&s->echoCoupling)) {
        AudioEchoCouplingDataUpdate(&s->echoCoupling);
    }
}
// A device of the kind is applied to the framework block: an arrival then
// does not ask the user to choose.
KelBool ServicesApplied(KelUint32 kind, void *data) {
    const AppLogic_ *logic = static_cast<AppDeviceServices_ *>(data)->logic;
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE:
        return logic->microphoneSelected;
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER:
        return logic->speakerSelected;
    // Cameras are answered here, and so would be any other kind passed in.
    default:
        return logic->cameraSelected;
    }
}
// The call's camera went or was suspended and another was applied: a self
// view that runs shows the new one.
void ServicesRestartPreview(void *data) {
    auto *s = static_cast<AppDeviceServices_ *>(data);
    // Both conditions are needed: without an applied camera there is nothing to show, and the
    // restart function may be unset.
    if (s->logic->cameraSelected && s->cameraSelect.restartPreview != nullptr) {
        s->cameraSelect.restartPreview(s->cameraSelect.frameworkData);
    }
}
// The number saying which device changed is ignored, so a microphone and a speaker change lead to
// the same reset. Whether a microphone test runs is read at the moment of the call.
void ServicesResetEchoSuppressor(KelUint32, void *data) {
    auto *s = static_cast<AppDeviceServices_ *>(data);
    AppFrameworkDevicesResetEchoSuppressor(s->logic, s->tests.microphoneTestRunning.load());
}
void ServicesApplyMicrophoneVolume(void *data) {
    ApplyMicrophoneVolumeToDevice(&static_cast<AppDeviceServices_ *>(data)->audio, false);
}
void ServicesStartAudioCapture(void *data) { StartAudioCapt(&static_cast<AppDeviceServices_ *>(data)->audio); }
void ServicesSetAudioSetting(KelBool echo, KelBool gain, void *data) {
    OnGuiSetAudioSetting(&static_cast<AppDeviceServices_ *>(data)->audio, echo, gain);
    // Comes after the setting is stored, so a running monitor is updated with the new echo and
    // gain choice and not the previous one.
    ServicesEchoCouplingUpdate(data);
}
KelUint32 ServicesSetVideoCaptureDevice(KelInt32 index, void *data) {
    return SetVideoCaptureDevice(&static_cast<AppDeviceServices_ *>(data)->cameraSelect, index);
}
KelBool ServicesCameraDisabled(const char *name, void *data) {
    return IsDeviceInDisabledState(&static_cast<AppDeviceServices_ *>(data)->local, name);
}
KelBool ServicesVoiceProcessing(const char *name, void *data) {
    return TalvoClientIsVoiceProcessingSupported(&static_cast<AppDeviceServices_ *>(data)->local, name);
}
KelBool ServicesPhysicalName(KelUint32 kind, const char *name, char physicalName[128], void *data) {
    return TalvoClientGetPhysicalDeviceName(&static_cast<AppDeviceServices_ *>(data)->local, kind, name,
                                            physicalName);
}
KelBool ServicesStartScreenShare(KelAppCapturer *capturer, const char *screenId, void *data) {
    return AppScreenEventsStartShare(&static_cast<AppDeviceServices_ *>(data)->screenEvents, capturer, screenId);
}
void ServicesScreenShareStopped(void *data) {
    // Passing null as the shared screen ends the tie to the screen that was being shared.
    AppScreenEventsSetSharedScreen(&static_cast<AppDeviceServices_ *>(data)->screenEvents, nullptr);
}

KelBool ServicesStartMicrophoneTest(void *data) {
    return LogicStartMicrophoneTest(&static_cast<AppDeviceServices_ *>(data)->tests);
}
KelBool ServicesStopMicrophoneTest(void *data) {
    return LogicStopMicrophoneTest(&static_cast<AppDeviceServices_ *>(data)->tests);
}
KelBool ServicesStartCameraTest(void *data) {
    return LogicStartCameraTest(&static_cast<AppDeviceServices_ *>(data)->tests);
}
KelBool ServicesStopCameraTest(void *data) {
    return LogicStopCameraTest(&static_cast<AppDeviceServices_ *>(data)->tests);
}

// Process-wide like the current managers: one library runs at a time.
AppFrameworkDeviceOps_ servicesDeviceOps{ServicesSelectSpeaker,    ServicesSelectMic,
                                         ServicesSelectCamera,     ServicesStartAudioCapture,
                                         ServicesSetAudioSetting,  ServicesSetVideoCaptureDevice,
                                         ServicesCameraDisabled,   ServicesVoiceProcessing,
                                         ServicesPhysicalName,     ServicesStartScreenShare,
                                         ServicesScreenShareStopped, ServicesStartMicrophoneTest,
                                         ServicesStopMicrophoneTest, ServicesStartCameraTest,
                                         ServicesStopCameraTest,   ServicesEchoCouplingUpdate,
                                         nullptr};

}  // namespace

// Only the device and screen modules are essential: if either cannot start, what was begun is
// undone and null returned. A failing device, screen or network manager is logged or noted in its
// flag, and the client goes on without it.
AppDeviceServices_ *AppDeviceServicesConstruct(AppDeviceServices_ *s, AppLogic_ *logic, AppDeviceReports_ *reports,
                                               KelAllocator *allocator) {
    s->logic = logic;
    s->allocator = allocator;
    s->deviceManagerReady = KelDeviceManagerInitialize();
    // The screen module is not tried without the device module, so uiReady alone tells whether
    // both are up.
    s->uiReady = s->deviceManagerReady && KelUiInitialize();
    if (!s->uiReady) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "The device and screen modules could not start");
        AppDeviceServicesDestruct(s);
        return nullptr;
    }
    AppDeviceEventsInit(&s->events, logic);
    AppCameraControlInit(&s->camera, logic);
    DeviceSelectionManagerInitialize(allocator, true);
    s->selectionReady = true;
    AppFrameworkDevicesBindEvents(logic, &s->events, nullptr);
    StartManagers(s);
    // The manager gets the address of screenEvents before that member is initialised. This works
    // because its callbacks are registered, and the manager started, only after
    // AppScreenEventsInit below.
    s->screensBuilt = KelScreenManagerConstruct(&s->screens, &s->screenEvents, allocator) != nullptr;
    if (!s->screensBuilt) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelScreenManagerConstruct() returned error!");
    }
    AppScreenEventsInit(&s->screenEvents, logic, s->screensBuilt ? &s->screens : nullptr);
    AppFrameworkDevicesBindEvents(logic, nullptr, &s->screenEvents);
    if (s->screensBuilt) {
        // Registered before the start, so a change right after it already has a receiver.
        KelScreenManagerRegisterScreenAddedCallback(&s->screens, LogicOnScreenAddedEvent);
        KelScreenManagerRegisterScreenRemovedCallback(&s->screens, LogicOnScreenRemovedEvent);
        KelScreenManagerRegisterScreenChangedCallback(&s->screens, LogicOnScreenChangedEvent);
        if (!KelScreenManagerStart(&s->screens)) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelScreenManagerStart() returned error!");
        }
    } else {
        // Takes away the screen source, since there is no built manager that could be asked.
        s->screenEvents.getScreens = nullptr;
    }
    s->listEvents.logic = logic;
    // This is a copy of the pointers, so it has to come after StartManagers; taken earlier it
    // would hold nulls. The audio and cameraSelect parts get the address of s->managers instead
    // and follow later changes.
    s->listEvents.managers = s->managers;
    s->listEvents.reports = reports;
    AppFrameworkDevicesBind(logic, &s->audio, &s->cameraSelect, &s->camera);
    AppFrameworkDevicesBindTests(logic, &s->tests, &s->audio, &s->cameraSelect);
    // Written after the bind calls, so these values stand whatever the binds put there.
    s->audio.managers = &s->managers;
    s->cameraSelect.managers = &s->managers;
    s->cameraSelect.control = &s->camera;
    s->listEvents.selectCamera = ServicesSelectCamera;
    s->listEvents.selectAudio = ServicesSelectAudio;
    s->listEvents.updateAudioDevices = ServicesUpdateAudioDevices;
    s->listEvents.echoCouplingUpdate = ServicesEchoCouplingUpdate;
    s->listEvents.applied = ServicesApplied;
    s->listEvents.restartPreview = ServicesRestartPreview;
    s->listEvents.resetEchoSuppressor = ServicesResetEchoSuppressor;
    s->listEvents.applyMicrophoneVolume = ServicesApplyMicrophoneVolume;
    AppEchoCouplingConstruct(&s->echoCoupling, nullptr, allocator);
    s->listEvents.hookData = s;
    // The hook table is process-wide and starts with null data. It gets its owner before the next
    // line hands it out, because its hooks use data without a null check.
    servicesDeviceOps.data = s;
    AppFrameworkSetDeviceOps(&servicesDeviceOps);
    // Without a network watch the stored addresses stay as first read.
    s->networkBuilt = AppNetworkEventsConstruct(&s->network, logic, allocator);
    AppDeviceManagersSetCurrent(&s->managers);
    // From here on every change is queued for the event thread.
    s->events.deviceEventsEnabled = true;
    // The first full listing comes after the gate is opened. A device that arrives during it is
    // queued and handled later; in the opposite order, a change between listing and opening would
    // be missed.
    UpdateDeviceSelectionManager(&s->managers, allocator, false);
    for (KelUint32 kind : kAllKinds) {
        // Follows the selection manager update for the same reason as in the event path: the local
        // lists are refreshed after it.
        LogicRefreshLocalDeviceList(&s->local, &s->managers, kind);
    }
    return s;
}

void AppDeviceServicesStart(AppDeviceServices_ *s) {
    // Enabled before the first listing, so a screen that changes while the list is read still
    // gives an event and a new listing.
    s->screenEvents.screenEventsEnabled = true;
    UpdateLocalScreenList(&s->screenEvents);
    if (s->networkBuilt) {
        AppNetworkEventsStart(&s->network);
    }
}

// Closes only what AppDeviceServicesStart opened. Device events stay enabled, and the managers run
// on until AppDeviceServicesDestruct.
void AppDeviceServicesStop(AppDeviceServices_ *s) {
    s->screenEvents.screenEventsEnabled = false;
    if (s->networkBuilt) {
        AppNetworkEventsStop(&s->network);
    }
}

// Also runs on a half-built object when construction fails, which is why the later steps look at
// their flags. The gates are closed first, so that callbacks arriving during the teardown are not
// meant to queue anything new.
void AppDeviceServicesDestruct(AppDeviceServices_ *s) {
    s->events.deviceEventsEnabled = false;
    s->screenEvents.screenEventsEnabled = false;
    AppDeviceManagersSetCurrent(nullptr);
    // The table is shared by the process, so its address alone does not show whose hooks are
    // installed. If another services object has since put itself in data, its hooks are left in
    // place.
    if (AppFrameworkGetDeviceOps() == &servicesDeviceOps && servicesDeviceOps.data == s) {
        AppFrameworkSetDeviceOps(nullptr);
    }
    AppCameraControlDestruct(&s->camera);
    if (s->networkBuilt) {
        AppNetworkEventsDestruct(&s->network);
        s->networkBuilt = false;
    }
    // The managers were given the address of s->events for their callbacks, so they are stopped
    // while that object still exists. The selection and the two modules beneath them go
    // afterwards, in the reverse order of their start.
    StopManagers(s);
    if (s->screensBuilt) {
        KelScreenManagerDestruct(&s->screens);
        s->screensBuilt = false;
    }
    if (s->selectionReady) {
        DeviceSelectionManagerUninitialize(s->allocator);
        s->selectionReady = false;
    }
    if (s->uiReady) {
        KelUiUninitialize();
        s->uiReady = false;
    }
    if (s->deviceManagerReady) {
        // Has its own flag because it can be up alone: when the screen module failed to start,
        // this is the module left to shut down.
        KelDeviceManagerUninitialize();
        s->deviceManagerReady = false;
    }
}

namespace {

// 302521: the camera the user picked in the list 302520 gave.
void SetDevicesWithState(AppDeviceServices_ *s, const TalvoClientPrivateRequestGetDevices_ &asked) {
    const KelInt app = AppLogicCategory();
    // Requests for microphones and speakers are dropped here without any change.
    if (asked.deviceType != TALVO_CLIENT_DEVICE_TYPE_CAMERA) {
        return;
    }
    auto now = std::make_unique<TalvoClientPrivateRequestGetDevices_>();
    // The kind has to be filled in before the call, as it says which list is wanted. A result
    // other than 0 means there is no current list to compare with, and the request ends.
    now->deviceType = TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    if (OnGuiGetDevicesWithState(&s->managers, now.get()) != 0) {
        return;
    }
    const KelInt32 r = asked.selectedIndex;
    // Compared before the range check, so a request for -1 while the current index is also -1 ends
    // here and does not remove the camera again.
    if (r == now->selectedIndex) {
        KEL_LOG_INFO(app, "%s", "Camera selection change request via GUI is invalid");
        return;
    }
    // An index past the caller's count, or past the record's 30 entries,
    // names no entry.
    const KelUint32 listed = asked.count < 30 ? asked.count : 30;
    // With a count of 2, indexes 0 and 1 name an entry; with a claimed count of 40, index 30 is
    // still refused. Of the values outside the range only -1 has a meaning, "no camera"; the
    // others change nothing.
    if (r < 0 || static_cast<KelUint32>(r) >= listed) {
        if (r == -1) {
            SetVideoCaptureDevice(&s->cameraSelect, -1);
            KEL_LOG_INFO(app, "%s", "Camera selection is removed via GUI");
        }
        return;
    }
    // One byte longer than the field and zero-filled, so a name that fills its field without a
    // terminator still ends properly.
    char name[sizeof asked.devices[0].name + 1] = {};
    memcpy(name, asked.devices[r].name, sizeof asked.devices[r].name);
    if (IsDeviceInDisabledState(&s->local, name)) {
        KEL_LOG_INFO(app, "%s", "Selected a disabled camera via GUI");
        return;
    }
    // The picked entry is looked up again by name, because r is a position in the caller's list
    // and the selection manager needs a position in its own.
    const KelUint32 index = DeviceSelectionManagerGetDeviceIndexByName(TALVO_CLIENT_DEVICE_TYPE_CAMERA, name);
    if (static_cast<KelInt32>(index) == DeviceSelectionManagerGetSelectedDeviceIndex(TALVO_CLIENT_DEVICE_TYPE_CAMERA)) {
        KEL_LOG_INFO(app, "Camera %s remain selected after change from GUI", name);
        return;
    }
    // A camera the selection does not know, or the core does not have, is
    // no change.
    if (index >= DeviceSelectionManagerGetNumDevices(TALVO_CLIENT_DEVICE_TYPE_CAMERA) ||
        SetVideoCaptureDevice(&s->cameraSelect, static_cast<KelInt32>(index)) >= 30) {
        // An index past the selection's list stops the test before SetVideoCaptureDevice is
        // called. When it is called, a result of 30 or more means that no camera was applied.
        KEL_LOG_INFO(app, "%s", "Camera selection change via GUI failed");
        return;
    }
    KEL_LOG_INFO(app, "Camera selection changed via GUI to %s", name);
}

}  // namespace

// The return value says whether the request was one of the two handled here; result is written
// only when it is true. A false return leaves the request to other handlers.
KelBool AppDeviceServicesOnPrivateRequest(AppDeviceServices_ *s, const TalvoClientRequestPrivate_ *request,
                                          KelUint32 *result) {
    if (request->requestType != TALVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES &&
        request->requestType != TALVO_CLIENT_PRIVATE_REQUEST_SET_DEVICES) {
        return false;
    }
    KEL_LOG_DEBUG(AppLogicCategory(), "Received %s",
                  request->requestType == TALVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES
                      ? "TALVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES"
                      : "TALVO_CLIENT_PRIVATE_REQUEST_SET_DEVICES");
    // Both requests use the same record, so one length check serves both and has to come before
    // the cast. For a get, the answer is written into the caller's own record.
    if (request->data == nullptr || request->dataSize < sizeof(TalvoClientPrivateRequestGetDevices_)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Private request %u of %u bytes is refused: its record needs %u",
                        static_cast<unsigned>(request->requestType), static_cast<unsigned>(request->dataSize),
                        static_cast<unsigned>(sizeof(TalvoClientPrivateRequestGetDevices_)));
        *result = TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
        return true;
    }
    auto *record = static_cast<TalvoClientPrivateRequestGetDevices_ *>(request->data);
    if (request->requestType == TALVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES) {
        *result = OnGuiGetDevicesWithState(&s->managers, record);
        return true;
    }
    // The OK that follows says the record was well formed, not that the camera changed: a pick
    // that was turned down shows only in the log, and a new get request gives the actual
    // selection.
    SetDevicesWithState(s, *record);
    *result = TALVO_CLIENT_REQUEST_RESULT_OK;
    return true;
}

void AppDeviceServicesRestartSpeakerManager(AppDeviceServices_ *s) {
    if (s->managers.speakers == nullptr) {
        return;
    }
    // A second handle holds the process's speaker list while ours restarts:
    // stopping the last handle would free the speakers, among them the one a
    // call's renderer plays to.
    KelAudioPlaybackManager bridge;
    KelAudioPlaybackManagerConstruct(&bridge);
    // Started without a callback, since this handle only keeps the list alive and has no interest
    // in events.
    const bool bridged = KelAudioPlaybackManagerStart(&bridge, nullptr, nullptr);
    KelAudioPlaybackManagerStop(&s->speakers);
    // Has to happen while the bridge is still running, or the list would have no holder in
    // between. On failure the pointer in s->managers stays set, so the teardown still covers this
    // manager.
    if (KelAudioPlaybackManagerStart(&s->speakers, OnAudioPlaybackManagerEvent, &s->events)) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "KelAudioPlaybackManagerStart() successful!");
    } else {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelAudioPlaybackManagerStart() returned error!");
    }
    // Stopped only if it was started, but destructed in either case, because it was constructed.
    if (bridged) {
        KelAudioPlaybackManagerStop(&bridge);
    }
    KelAudioPlaybackManagerDestruct(&bridge);
}

// Sorts by source before looking at the code, because code numbers are only unique within a
// source: callback event 4, for example, is not internal event 4. False means the event is not for
// this module.
KelBool AppDeviceServicesOnEvent(AppDeviceServices_ *s, const AppLogicEvent_ *event) {
    if (event->source == EVENT_SOURCE_GUI && event->code == TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER) {
        AppDeviceServicesRestartSpeakerManager(s);
        return true;
    }
    if (event->source == EVENT_SOURCE_CALLBACK) {
        return OnCallbackEvent(s, event);
    }
    if (event->source == EVENT_SOURCE_INTERNAL &&
        (event->code == kAppInternalEventScreenAdded || event->code == kAppInternalEventScreenRemoved ||
         event->code == kAppInternalEventScreenChanged)) {
        // The whole list is read again whichever of the three events came, so several changes in a
        // row end in the right list even if the first one already shows them all.
        UpdateLocalScreenList(&s->screenEvents);
        return true;
    }
    if (event->source == EVENT_SOURCE_INTERNAL &&
        (event->code == kAppInternalEventDelayedStartCamera || event->code == kAppInternalEventDelayedStopCamera)) {
        // The code is passed on because the one function handles both the delayed start and the
        // delayed stop.
        AppCameraControlOnDelayed(&s->camera, event->code);
        return true;
    }
    return false;
}

void AppDeviceServicesWatchEchoCoupling(AppDeviceServices_ *s, AppStatistics_ *statistics) {
    // Earlier measurements are cleared before the new statistics are attached, so the two do not
    // mix. With null the monitor is only emptied and detached, and no binding to the framework is
    // made.
    AppEchoCouplingClear(&s->echoCoupling);
    s->echoCoupling.statistics = statistics;
    if (statistics != nullptr) {
        AppFrameworkDevicesBindStatistics(s->logic, statistics);
    }
}
