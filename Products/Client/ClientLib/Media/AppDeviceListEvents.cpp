/*
 * Carries out device events for the logic: a fresh device list goes to the selection manager,
 * hooks apply the choice that results, and out events and kiosk reports follow. The audio and
 * camera handlers return false for a code that is not theirs, so a caller can offer an event to
 * one after the other. A changed system default brings no new list and only has the current
 * selection applied again. The hooks are optional, and they run after the manager's update because
 * they act on its new choice.
 */
#include "Products/Client/ClientLib/Media/AppDeviceListEvents.h"

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceDetail.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"

namespace {

// The virtual entry keeps its name while the real device behind it changes, so comparing names
// cannot show such a change. Callers therefore treat this name separately.
bool IsVirtualDefault(const char *name) {
    return KelStrCaseCmp(name, TalvoClientDeviceSelectionManagerGetVirtualOSDefaultDeviceName()) == 0;
}

// The selected device's name of a kind ("" when none or it cannot be had).
struct SelectedName {
    SelectedName(KelUint32 kind, KelAllocator *allocator) {
        ok = KelStringConstructDefault(&name, allocator) != nullptr;
        if (ok) DeviceSelectionManagerGetSelectedDeviceName(kind, &name);
    }
    ~SelectedName() {
        if (ok) KelStringDestruct(&name);
    }
    const char *c() const { return KelStringGetCStr(&name); }
    KelString name;
    bool ok;
};

}  // namespace

KelBool AppOnAudioDeviceListEvent(AppDeviceListEvents_ *e, KelUint32 code, const AppDeviceEventRecord_ *record) {
    if (code != kAppCallbackEventAudioCapturerManager && code != kAppCallbackEventAudioPlaybackManager) {
        return false;
    }
    const bool microphones = code == kAppCallbackEventAudioCapturerManager;
    const KelUint32 kind = microphones ? TALVO_CLIENT_DEVICE_TYPE_MICROPHONE : TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    // Microphone and speaker are treated as a pair, so an event for one kind also looks at the
    // selection of the other.
    const KelUint32 partner = microphones ? TALVO_CLIENT_DEVICE_TYPE_SPEAKER : TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    const KelInt app = AppLogicCategory();
    KelAllocator *allocator = e->logic->allocator;
    const bool added = record->event == 0;
    // This is the logic's state now, used for the echo setting. It differs from record->inCall,
    // which tells whether the removed device itself was in use when it went.
    const bool inCall = e->logic->state.load() != APP_STATE_IDLE;
    KEL_LOG_INFO(app, "%s",
                 microphones ? "Received APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER"
                             : "Received APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER");

    TalvoClientRequestDevices_ list{};
    list.deviceType = kind;
    GetDevicesFromManager(&e->managers, &list);
    // 30 means no selection; it is replaced below only when the present choice can be kept.
    list.selectedIndex = 30;
    {
        // Both names must be read before the new list is given over, since that can change the
        // selection and the old names are needed for the comparison afterwards.
        const SelectedName oldMic(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, allocator);
        const SelectedName oldSpk(TALVO_CLIENT_DEVICE_TYPE_SPEAKER, allocator);
        if (!oldMic.ok || !oldSpk.ok) {
            KEL_LOG_ERROR(app, "%s",
                          !oldMic.ok ? "KelStringConstructDefault() returned error for oldMic!"
                                     : "KelStringConstructDefault() returned error for oldSpk!");
        } else {
            const SelectedName &own = microphones ? oldMic : oldSpk;
            const SelectedName &other = microphones ? oldSpk : oldMic;
            bool useSelection = false;
            if (record->event == 1) {
                // A device other than the chosen pair went: keep the pair as it is.
                TalvoClientRequestDevices_ partners{};
                partners.deviceType = partner;
                GetDevicesFromManager(&e->managers, &partners);
                // Suppose another microphone went and the chosen one is at 2 in the new list, with
                // its speaker still listed: selectedIndex becomes 2 and useSelection true. If the
                // chosen microphone itself went, the lookup gives 30 and the flag stays false. A
                // virtual default on either side also leaves it false, as its name does not tell
                // which real device is meant.
                const KelUint32 i = GetDeviceIndexDevicesList(kind, own.c(), &list);
                if (GetDeviceIndexDevicesList(partner, other.c(), &partners) < 30 && i < 30 &&
                    !IsVirtualDefault(own.c()) && !IsVirtualDefault(other.c())) {
                    list.selectedIndex = static_cast<KelInt32>(i);
                    useSelection = true;
                }
            }
            const DeviceSelectionListFlags_ flags{useSelection, false, added, true, false};
            // The event is tested first, so the manager sees additions and removals only. The next
            // branch is then reached by a refused list, and the last one by an unknown event.
            if (record->event <= 1 &&
                DeviceSelectionManagerSetNewDeviceList(allocator, &list, flags, AppDeviceManagersOf(&e->managers, kind))) {
                const SelectedName newMic(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, allocator);
                const SelectedName newSpk(TALVO_CLIENT_DEVICE_TYPE_SPEAKER, allocator);
                // Both kinds are compared though only one list was renewed, so a partner that
                // moved along with the change also brings the echo setting up to date.
                if (!DeviceSelectionManagerIsSameDeviceName(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, oldMic.c(), newMic.c()) ||
                    !DeviceSelectionManagerIsSameDeviceName(TALVO_CLIENT_DEVICE_TYPE_SPEAKER, oldSpk.c(), newSpk.c())) {
                    LogicUpdateEchoCancellationSetting(false, inCall);
                }
            } else if (record->event <= 1) {
                KEL_LOG_DEBUG(app,
                              microphones ? (added ? "Failed to report microphone %s addition to device selection manager."
                                                   : "Failed to report microphone %s removal to device selection manager.")
                                          : (added ? "Failed to report speaker %s addition to device selection manager."
                                                   : "Failed to report speaker %s removal to device selection manager."),
                              record->name);
            } else {
                KEL_LOG_DEBUG(app,
                              microphones ? "Audio Capturer Manager event %u is not handled."
                                          : "Audio Playback Manager event %u is not handled.",
                              record->event);
            }
        }
    }
    // Runs even when the names could not be constructed or the manager refused the list, so the
    // audio devices are updated after each event handled here.
    if (e->updateAudioDevices != nullptr) {
        e->updateAudioDevices(kind, e->hookData);
    }
    bool reported = false;
    if (record->event == 1) {
        ReportDeviceChangeAndSelectionChange(e->reports, kind, record->name, record->inCall);
    } else if (added && !UpdateDeviceRemovedDataWithDeviceAddedBack(e->reports, kind, record->name)) {
        AppLogicSendOutEvent(e->logic, TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, &kind, sizeof kind);
        reported = true;
        const bool applied = e->applied != nullptr && e->applied(kind, e->hookData);
        // The user is asked to select only when the new device was not applied, and not under the
        // kiosk method. A missing applied hook counts as not applied.
        if (!applied && AppConfigurationGetDeviceSelectionMethod(&appConfig) != kAppSelectionMethodKiosk) {
            AppLogicSendOutEvent(e->logic, TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
        }
    }
    if (record->inCall) {
        KEL_LOG_INFO(app, "%s used for call is lost", record->name);
    }
    // reported is set for an addition only; a removal has gone through
    // ReportDeviceChangeAndSelectionChange instead.
    if (reported) {
        LogicReportKioskDeviceStateChange(e->reports, kind, 0, record->name);
    }
    if (e->refreshLocalList != nullptr) {
        e->refreshLocalList(kind, e->hookData);
    }
    return true;
}

KelBool AppOnCameraListEvent(AppDeviceListEvents_ *e, KelUint32 code, const void *data) {
    if (code != kAppCallbackEventVideoCapturerManager && code != kAppCallbackEventVideoDeviceStateChange) {
        return false;
    }
    const KelInt app = AppLogicCategory();
    const KelUint32 kind = TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    const bool plug = code == kAppCallbackEventVideoCapturerManager;
    // data is one of two record types and code tells which. Both casts are made, but only the
    // pointer matching plug may be read, because the fields lie at different places.
    const auto *device = static_cast<const AppDeviceEventRecord_ *>(data);
    const auto *state = static_cast<const AppCameraStateRecord_ *>(data);
    const KelUint32 event = plug ? device->event : state->state;
    const char *name = plug ? device->name : state->name;
    const bool inCall = plug ? device->inCall : state->inCall;
    // The same number means opposite things in the two records: an event of 1 is an unplugged
    // camera and gives false, a state of 1 is a resumed camera and gives true.
    const bool arrived = plug ? event == 0 : event == 1;  // plugged in or resumed
    KEL_LOG_INFO(app, "%s",
                 plug ? "Received APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER"
                      : "Received APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE");

    TalvoClientRequestDevices_ list{};
    list.deviceType = kind;
    GetDevicesFromManager(&e->managers, &list);  // suspended cameras left out
    list.selectedIndex = 30;
    bool useSelection = false;
    // When a camera went, the choice is kept if it is still listed: chosen at 1 gives
    // selectedIndex 1 and useSelection true. If the chosen camera is the one suspended, it is
    // missing from the list, the lookup gives 30 and nothing is kept.
    if (!arrived) {
        const SelectedName chosen(kind, e->logic->allocator);
        const KelUint32 i = chosen.ok ? GetDeviceIndexDevicesList(kind, chosen.c(), &list) : 30;
        if (i < 30) {
            list.selectedIndex = static_cast<KelInt32>(i);
            useSelection = true;
        }
    }
    const DeviceSelectionListFlags_ flags{useSelection, false, arrived, true, false};
    if (event > 1) {
        KEL_LOG_DEBUG(app, "Video Capturer Manager event %u is not handled.", event);
    } else if (!DeviceSelectionManagerSetNewDeviceList(e->logic->allocator, &list, flags,
                                                       AppDeviceManagersOf(&e->managers, kind))) {
        KEL_LOG_DEBUG(app,
                      plug ? (arrived ? "Failed to report camera %s addition to device selection manager."
                                      : "Failed to report camera %s removal to device selection manager.")
                           : (arrived ? "Failed to report camera %s unsuspended to device selection manager."
                                      : "Failed to report camera %s suspended to device selection manager."),
                      name);
    }
    // Comes after the manager has the new list, so the hook applies the updated choice. Without
    // the hook the result is 30, which reads below as no camera.
    const KelUint32 chosen = e->selectCamera != nullptr ? e->selectCamera(e->hookData) : 30;
    const bool kiosk = AppConfigurationGetDeviceSelectionMethod(&appConfig) == kAppSelectionMethodKiosk;
    bool reported = false;
    if (plug && !arrived) {
        ReportDeviceChangeAndSelectionChange(e->reports, kind, name, inCall);
    } else if (!plug || !UpdateDeviceRemovedDataWithDeviceAddedBack(e->reports, kind, name)) {
        AppLogicSendOutEvent(e->logic, TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, &kind, sizeof kind);
        reported = true;
        // The user is asked to select only when a camera came and still none is in use; losing one
        // does not ask.
        if (arrived && chosen >= 30 && !kiosk) {
            AppLogicSendOutEvent(e->logic, TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
        }
    }
    if (inCall && !arrived) {
        KEL_LOG_INFO(app, plug ? "%s used for call is lost" : "%s used for call is suspended", name);
        // The lost camera was the capturer's, so the self view is started again, now that
        // selectCamera has had its turn to put another in place.
        if (e->restartPreview != nullptr) {
            e->restartPreview(e->hookData);
        }
    }
    // Covers suspensions and resumes as well as additions; an unplugged camera was reported above.
    if (reported) {
        LogicReportKioskDeviceStateChange(e->reports, kind, 0, name);
    }
    if (e->refreshLocalList != nullptr) {
        e->refreshLocalList(kind, e->hookData);
    }
    return true;
}

KelBool AppOnOsDefaultDeviceChanged(AppDeviceListEvents_ *e, const AppOsDefaultDeviceChange_ *change) {
    const KelInt app = AppLogicCategory();
    const KelUint32 kind = change->type;
    KEL_LOG_INFO(app, "%s", "Received APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED");
    bool followsSystem = false;
    {
        // The name is held only for this scope. It is read afresh further down, after the steps
        // that may alter the selection.
        const SelectedName selected(kind, e->logic->allocator);
        followsSystem = selected.ok && IsVirtualDefault(selected.c());
    }
    // Read before the update below, which may switch echo cancellation; the reset further down
    // needs the earlier value.
    const bool echoBefore = DeviceSelectionManagerEchoCancellationEnabled();
    // Loaded once, so the echo update and the joined test below work from the same state even if
    // it changes meanwhile.
    const KelUint32 state = e->logic->state.load();
    LogicUpdateEchoCancellationSetting(followsSystem, state != APP_STATE_IDLE);
    const bool audio = kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER || kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    if (audio && e->selectAudio != nullptr) {
        // The device is selected first and the echo coupling is updated after it; without a
        // selectAudio hook the coupling is not updated either.
        e->selectAudio(kind, e->hookData);
        if (e->echoCouplingUpdate != nullptr) {
            e->echoCouplingUpdate(e->hookData);
        }
    }
    // The suppressor is reset only when echo cancellation was on before and is still on. If the
    // update has just switched it, on or off, no reset follows. The hook gets 1 for the microphone
    // and 2 for the speaker.
    if (audio && state == APP_STATE_JOINED && echoBefore && DeviceSelectionManagerEchoCancellationEnabled() &&
        e->resetEchoSuppressor != nullptr) {
        e->resetEchoSuppressor(kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE ? 1 : 2, e->hookData);
    }
    if (kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE && e->applyMicrophoneVolume != nullptr) {
        const SelectedName selected(kind, e->logic->allocator);
        // The volume is applied again only when the selection follows the system, since only then
        // has the microphone in use changed with the default.
        if (selected.ok && IsVirtualDefault(selected.c())) {
            e->applyMicrophoneVolume(e->hookData);
        }
    }
    // Sent for each change, also when the selection is a fixed device that the new default does
    // not affect.
    AppLogicSendOutEvent(e->logic, TALVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, &kind, sizeof kind);
    KEL_LOG_INFO(app, "Sending OS devices changed report for %s", DeviceSelectionTalvoClientDeviceTypeToCStr(kind));
    return true;
}
