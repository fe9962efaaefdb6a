/*
 * Compares the devices the core managers report with the lists the selection manager holds, and
 * updates those lists where they differ. GetDevicesFromManager turns a core list into a record,
 * LogicAuditDeviceList checks that record against the selection manager, and
 * LogicIsCurrentSelectedDeviceInDeviceList looks for the configured device in it.
 * UpdateDeviceSelectionManager runs these steps for cameras, microphones and speakers, and
 * AppLogicValidateDeviceList does similar work for lists stored in the old format. Both end with
 * LogicUpdateEchoCancellationSetting when the audio side was affected, since that decision needs
 * the final microphone and speaker. The functions share their state through the selection manager
 * and appConfig.
 */
#include "Products/Client/ClientLib/Devices/AppDeviceLists.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"

namespace {

constexpr KelUint32 kListsMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr KelUint32 kListsSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr KelUint32 kListsCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA;

KelInt ListsLog() { return DeviceSelectionLogCategory(); }

// Name and identifier are cut to the size of their fields and stay terminated. The recommended
// check reads the copied e->name, so an overlong name is judged in its shortened form.
void ListsPut(TalvoClientDeviceEntry_ *e, const KelString *name, const KelString *id, KelUint32 kindBit, KelUint32 kind) {
    snprintf(e->name, sizeof e->name, "%s", KelStringGetCStr(name));
    snprintf(e->identifier, sizeof e->identifier, "%s", KelStringGetCStr(id));
    e->properties = kindBit | (DeviceSelectionIsDeviceNameRecommended(kind, e->name, nullptr) ? kDeviceRecommended : 0u);
}

// The index is not checked here: the caller must pass one that lies in the stored list. An unknown
// kind gives null, matching the count of 0 from ListsStoredCount.
const char *ListsStoredAt(KelUint32 kind, KelUint32 i) {
    switch (kind) {
    case kListsCam: return AppConfigurationGetCameraAt(&appConfig, i);
    case kListsMic: return AppConfigurationGetMicrophoneAt(&appConfig, i);
    case kListsSpk: return AppConfigurationGetSpeakerAt(&appConfig, i);
    default: return nullptr;
    }
}

KelUint32 ListsStoredCount(KelUint32 kind) {
    switch (kind) {
    case kListsCam: return AppConfigurationGetNumOfCameras(&appConfig);
    case kListsMic: return AppConfigurationGetNumOfMicrophones(&appConfig);
    case kListsSpk: return AppConfigurationGetNumOfSpeakers(&appConfig);
    default: return 0;
    }
}

// Whether the named selection changed, by the same-name rule.
bool ListsChanged(KelUint32 kind, const KelString *before, const KelString *after) {
    return !DeviceSelectionManagerIsSameDeviceName(kind, KelStringGetCStr(before), KelStringGetCStr(after));
}

// Only the pointer is atomic. The record behind it is neither copied nor owned, so it must outlive
// its time as the current one, and a reader must expect null.
std::atomic<const AppDeviceManagers_ *> currentManagers{nullptr};

}  // namespace

void AppDeviceManagersSetCurrent(const AppDeviceManagers_ *managers) { currentManagers = managers; }

const AppDeviceManagers_ *AppDeviceManagersGetCurrent(void) { return currentManagers.load(); }

// The result is untyped because the three kinds have unrelated manager types; the kind passed
// along with it tells which one it is.
void *AppDeviceManagersOf(const AppDeviceManagers_ *managers, KelUint32 kind) {
    switch (kind) {
    case kListsCam: return managers->cameras;
    case kListsMic: return managers->microphones;
    case kListsSpk: return managers->speakers;
    default: return nullptr;
    }
}

// Expects deviceType to be set on entry; the rest of the record is output. A null manager or an
// unknown kind leaves an empty list with count 0.
void GetDevicesFromManager(const AppDeviceManagers_ *managers, TalvoClientRequestDevices_ *record) {
    // The kind is saved first because the memset below wipes it together with the old contents.
    const KelUint32 kind = record->deviceType;
    memset(record, 0, sizeof *record);
    record->deviceType = kind;
    // This index refers to the selection manager's own list, not to the devices filled in below,
    // whose order may differ. Callers that need a position in this record set selectedIndex again
    // afterwards.
    const KelInt32 selected = DeviceSelectionManagerGetSelectedDeviceIndex(kind);
    record->selectedIndex = selected >= 0 ? selected : 30;
    KelUint32 n = 0;
    if (kind == kListsCam) {
        if (managers->cameras != nullptr) {
            // The lock is held from the count to the last copy, so index i stays within the
            // counted list and the strings are copied out before the list can change.
            TalvoClientCoreListLock lock(managers->cameras);
            const KelUint count = KelVideoCapturerManagerGetNumOfCapturers(managers->cameras);
            // i walks the core list while n counts the devices kept, so skipped cameras shift the
            // later ones. With A, B (suspended) and C in the core, the record holds A at 0 and C
            // at 1, although C is core device 2.
            for (KelUint i = 0; i < count && n < kDeviceListMax; ++i) {
                KelVideoCapturer *c = KelVideoCapturerManagerGetCapturerAt(managers->cameras, i);
                if (c == nullptr || KelVideoCapturerIsSuspended(c)) {
                    continue;
                }
                ListsPut(&record->devices[n++], KelVideoCapturerGetName(c), KelVideoCapturerGetId(c), 0, kind);
            }
        }
    } else if (kind == kListsMic) {
        if (managers->microphones != nullptr) {
            TalvoClientCoreListLock lock(managers->microphones);
            const KelUint count = KelAudioCapturerManagerGetNumOfCapturers(managers->microphones);
            for (KelUint i = 0; i < count && n < kDeviceListMax; ++i) {
                KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(managers->microphones, i);
                if (c != nullptr) {
                    ListsPut(&record->devices[n++], KelAudioCapturerGetName(c), KelAudioCapturerGetId(c), kDeviceMicrophone,
                        kind);
                }
            }
        }
    } else if (kind == kListsSpk) {
        if (managers->speakers != nullptr) {
            TalvoClientCoreListLock lock(managers->speakers);
            const KelUint count = KelAudioPlaybackManagerGetNumOfPlaybackDevices(managers->speakers);
            for (KelUint i = 0; i < count && n < kDeviceListMax; ++i) {
                KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(managers->speakers, i);
                if (d != nullptr) {
                    ListsPut(&record->devices[n++], KelAudioPlaybackDeviceGetName(d), KelAudioPlaybackDeviceGetId(d),
                        kDeviceSpeaker, kind);
                }
            }
        }
    } else {
        KEL_LOG_WARNING(ListsLog(), "unknown device type %u!", kind);
    }
    record->count = n;
}

// Matches by the same-name rule without looking at identifiers, so of two devices that share a
// name the lower index is returned. A null name or record gives kDeviceIndexNone.
KelUint32 GetDeviceIndexDevicesList(KelUint32 kind, const char *name, const TalvoClientRequestDevices_ *record) {
    if (name == nullptr || record == nullptr) {
        return kDeviceIndexNone;
    }
    for (KelUint32 i = 0; i < record->count && i < kDeviceListMax; ++i) {
        if (DeviceSelectionManagerIsSameDeviceName(kind, record->devices[i].name, name)) {
            return i;
        }
    }
    return kDeviceIndexNone;
}

// Stricter than GetDeviceIndexDevicesList: both name and identifier must match, ignoring case, so
// twins with the same name are told apart by their identifiers.
KelUint32 GetCurrentSelectedDeviceInSDKDeviceList(const TalvoClientRequestDevices_ *record) {
    DeviceDetail_ d;
    if (DeviceDetailConstructDefault(&d, KelMallocAllocatorGet()) == nullptr) {
        return kDeviceIndexNone;
    }
    KelUint32 index = kDeviceIndexNone;
    KelUint32 found = kDeviceIndexNone;
    // The selection manager's index must also fall inside the record before the search starts.
    // With index 4 and a record of 3 devices the answer is kDeviceIndexNone without a comparison.
    if (DeviceSelectionManagerGetSelectedDeviceDetails(record->deviceType, &d, &index) && index < record->count) {
        for (KelUint32 i = 0; i < record->count && i < kDeviceListMax; ++i) {
            if (KelStrCaseCmp(record->devices[i].name, KelStringGetCStr(&d.name)) == 0 &&
                KelStrCaseCmp(record->devices[i].identifier, KelStringGetCStr(&d.identifier)) == 0) {
                found = i;
                break;
            }
        }
    }
    DeviceDetailDestruct(&d);
    return found;
}

// The record is filled from the core manager whatever the answer, so after false the caller can
// hand it on as the new list. The answer is about the devices, not their order or the outcome of
// the re-indexing, whose failure is logged.
KelBool LogicAuditDeviceList(const AppDeviceManagers_ *managers, KelAllocator *allocator, KelUint32 kind,
                             TalvoClientRequestDevices_ *record) {
    record->deviceType = kind;
    GetDevicesFromManager(managers, record);
    if (!DeviceSelectionManagerIsSameDeviceList(record)) {
        return false;
    }
    // Same devices in the same order: nothing has to be written. Past this point the devices agree
    // but their positions do not.
    if (DeviceSelectionManagerExactSameToSdkDeviceList(record)) {
        return true;
    }
    KEL_LOG_INFO(ListsLog(), "SDK device list index is different w.r.t device selection manager for %s",
                 DeviceSelectionTalvoClientDeviceTypeToCStr(kind));
    // Must come before the new list is set, because it asks the selection manager for the device
    // selected in the old one. If the selected device was at 0 there and is at 2 in the record,
    // selectedIndex becomes 2 and the selection follows the device.
    record->selectedIndex = static_cast<KelInt32>(GetCurrentSelectedDeviceInSDKDeviceList(record));
    if (!DeviceSelectionManagerSetNewDeviceList(allocator, record, DeviceSelectionListFlags_{true, false, false, false, true},
                                                AppDeviceManagersOf(managers, kind))) {
        KEL_LOG_WARNING(ListsLog(), "Failed to update %s list to device selection manager",
                        DeviceSelectionTalvoClientDeviceTypeToCStr(kind));
    }
    return true;
}

// For a valid kind the record is filled before the stored selection is examined. A false result
// after that still leaves a usable device list with selectedIndex 30, and
// UpdateDeviceSelectionManager passes it on in that state.
KelBool LogicIsCurrentSelectedDeviceInDeviceList(const AppDeviceManagers_ *managers, KelUint32 kind,
                                                 TalvoClientRequestDevices_ *record) {
    if (record == nullptr) {
        KEL_LOG_DEBUG(ListsLog(), "Invalid parameter");
        return false;
    }
    if (kind != kListsCam && kind != kListsMic && kind != kListsSpk) {
        KEL_LOG_DEBUG(ListsLog(), "Unknown device type %u", kind);
        return false;
    }
    record->deviceType = kind;
    GetDevicesFromManager(managers, record);
    // Replaces the index GetDevicesFromManager took from the selection manager; from here on the
    // field answers for the configured device alone.
    record->selectedIndex = 30;
    KelAllocator *allocator = KelMallocAllocatorGet();
    const KelInt32 at = TalvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(allocator, kind);
    // Valid positions are 0 to 29; a negative value or 30 and above means there is no stored
    // selection to look for.
    if (at < 0 || at > 29) {
        return false;
    }
    const char *text = ListsStoredAt(kind, static_cast<KelUint32>(at));
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    DeviceDetail_ d;
    if (DeviceDetailConstructDefault(&d, allocator) == nullptr) {
        return false;
    }
    bool found = false;
    // The stored position is not reused, because the stored list and the core list can be ordered
    // differently. The text at that position yields a name, and the name is searched in the
    // record: stored entry 2 may turn out to be device 0 here.
    if (DeviceSelectionManagerGetDeviceDetailFromText(text, &d)) {
        const KelUint32 index = GetDeviceIndexDevicesList(kind, KelStringGetCStr(&d.name), record);
        if (index < kDeviceIndexNone) {
            record->selectedIndex = static_cast<KelInt32>(index);
            found = true;
        }
    }
    DeviceDetailDestruct(&d);
    return found;
}

// Chooses between three outcomes for the selected pair: switch echo cancellation off when it is
// not recommended for them, leave the present setting alone, or switch it back on. The result goes
// both to appConfig and to the selection manager.
void LogicUpdateEchoCancellationSetting(KelBool force, KelBool inCall) {
    // Microphone first, speaker second. The call that judges the pair below relies on this order.
    KelUint32 indexes[2] = {kDeviceIndexNone, kDeviceIndexNone};
    const KelUint32 kinds[2] = {kListsMic, kListsSpk};
    for (int i = 0; i < 2; ++i) {
        // The details are not needed, only the index, hence the null. If either device has no
        // selection the function returns before it has changed any setting.
        if (!DeviceSelectionManagerGetSelectedDeviceDetails(kinds[i], nullptr, &indexes[i])) {
            KEL_LOG_WARNING(ListsLog(), "Failed to get selected device for %s.",
                            DeviceSelectionTalvoClientDeviceTypeToCStr(kinds[i]));
            return;
        }
    }
    AppConfigurationSetAecAgcMethod(&appConfig, 3);
    // Both settings are read before anything is switched. SetAudioSetting takes the pair of
    // values, so gain is handed back as it was and only echo cancellation changes.
    const bool on = DeviceSelectionManagerEchoCancellationEnabled();
    const bool gain = DeviceSelectionManagerAgcEnabled();
    if (DeviceSelectionManagerIsEchoCancellationNotRecommended(indexes[0], indexes[1])) {
        if (on) {
            AppConfigurationDisableEchoCancellation(&appConfig);
            if (DeviceSelectionManagerSetAudioSetting(false, gain, inCall)) {
                KEL_LOG_INFO(ListsLog(), "Echo cancellation is disabled for the selected pair of recommended audio devices");
            } else {
                KEL_LOG_WARNING(ListsLog(), "Failed to disable echo cancellation on device manager DB");
            }
        } else {
            KEL_LOG_INFO(ListsLog(), "Echo cancellation kept disabled for the selected pair of recommended audio devices");
        }
        // Reached whether echo cancellation was on or off, so appConfig ends up disabled even
        // where the selection manager already reported it off.
        AppConfigurationDisableEchoCancellation(&appConfig);
        return;
    }
    // This choice matters only while echo cancellation is off. With method 1 and force false it
    // stays off; with method 2 or 3, or with force true, it is switched on.
    const KelUint32 method = AppConfigurationGetDeviceSelectionMethod(&appConfig);
    if (on) {
        KEL_LOG_INFO(ListsLog(), "Selected pair of audio devices are not recommended. Echo cancellation remain "
                            "enabled(default or current user setting)");
    } else if (method != 2 && method != 3 && !force) {
        KEL_LOG_INFO(ListsLog(), "Selected pair of audio devices are not recommended. Echo cancellation is kept "
                            "disabled(default or current user setting)");
    } else {
        AppConfigurationEnableEchoCancellation(&appConfig);
        if (DeviceSelectionManagerSetAudioSetting(true, gain, inCall)) {
            KEL_LOG_INFO(ListsLog(), "Echo cancellation is enabled for the selected pair of non-recommended audio devices");
        } else {
            KEL_LOG_WARNING(ListsLog(), "Failed to enable echo cancellation on device manager DB");
        }
    }
}

// Needs one record, reused for the three kinds; if it cannot be allocated, nothing is updated.
// Failure for one kind is logged and does not stop the others.
void UpdateDeviceSelectionManager(const AppDeviceManagers_ *managers, KelAllocator *allocator, KelBool inCall) {
    auto *record =
        static_cast<TalvoClientRequestDevices_ *>(KelAllocatorAllocate(allocator, sizeof(TalvoClientRequestDevices_)));
    if (record == nullptr) {
        return;
    }
    KelString before;
    KelString after;
    KelStringConstructDefault(&before, allocator);
    KelStringConstructDefault(&after, allocator);
    bool pairChanged = false;
    // The messages follow the order of kinds below, since both arrays are read with the same i.
    const char *failures[] = {"Failed to update camera device list to device selection manager",
                              "Failed to update microphone device list to device selection manager",
                              "Failed to update speaker device list to device selection manager"};
    const KelUint32 kinds[] = {kListsCam, kListsMic, kListsSpk};
    for (int i = 0; i < 3; ++i) {
        const KelUint32 kind = kinds[i];
        memset(record, 0, sizeof *record);
        record->selectedIndex = 30;
        DeviceSelectionManagerUpdateSDKDeviceManagerPtr(allocator, kind, AppDeviceManagersOf(managers, kind));
        // Cameras are left out of the before and after comparison because echo cancellation
        // depends on the microphone and speaker alone.
        const bool audio = kind != kListsCam;
        if (audio) {
            KelStringAssignCStr(&before, "");
            // The old name comes from the configuration and must be read before the list is
            // replaced, while the new one is read from the selection manager afterwards.
            TalvoClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(allocator, kind, &before);
        }
        bool updated = true;
        // A true audit means the selection manager already has these devices, so the list is not
        // replaced. Otherwise the next call refills the record and sets its selectedIndex to the
        // configured device or to 30.
        if (!LogicAuditDeviceList(managers, allocator, kind, record)) {
            const bool in = LogicIsCurrentSelectedDeviceInDeviceList(managers, kind, record);
            updated = DeviceSelectionManagerSetNewDeviceList(allocator, record,
                                                             DeviceSelectionListFlags_{false, false, in, false, false},
                                                             AppDeviceManagersOf(managers, kind));
            if (!updated) {
                KEL_LOG_WARNING(ListsLog(), "%s", failures[i]);
            }
        }
        // If the new list was not accepted, the names are not compared and this kind cannot mark
        // the pair as changed.
        if (audio && updated) {
            KelStringAssignCStr(&after, "");
            DeviceSelectionManagerGetSelectedDeviceName(kind, &after);
            pairChanged = pairChanged || ListsChanged(kind, &before, &after);
        }
    }
    // With method 2 the operating system's default devices take over from what the loop settled
    // on. mic and spk hold the names as the loop left them, so a change made by this step is
    // noticed separately.
    if (AppConfigurationGetDeviceSelectionMethod(&appConfig) == 2) {
        KelString mic;
        KelString spk;
        KelStringConstructDefault(&mic, allocator);
        KelStringConstructDefault(&spk, allocator);
        DeviceSelectionManagerGetSelectedDeviceName(kListsMic, &mic);
        DeviceSelectionManagerGetSelectedDeviceName(kListsSpk, &spk);
        if (!DeviceSelectionManagerSelectCurrentOSDefaultAudioDevices(true)) {
            KEL_LOG_WARNING(ListsLog(), "Failed find OS default audio devices during initialization");
        } else {
            KelStringAssignCStr(&after, "");
            DeviceSelectionManagerGetSelectedDeviceName(kListsMic, &after);
            // Changes are accumulated, never taken back. If the loop moved the microphone from A
            // to B and this step returns it to A, pairChanged stays true and the setting is
            // evaluated again.
            pairChanged = pairChanged || ListsChanged(kListsMic, &mic, &after);
            KelStringAssignCStr(&after, "");
            DeviceSelectionManagerGetSelectedDeviceName(kListsSpk, &after);
            pairChanged = pairChanged || ListsChanged(kListsSpk, &spk, &after);
        }
        KelStringDestruct(&mic);
        KelStringDestruct(&spk);
    }
    // Done once, after both audio kinds and the system defaults are settled, so that the decision
    // is not based on a new microphone paired with an old speaker.
    if (pairChanged) {
        LogicUpdateEchoCancellationSetting(false, inCall);
    }
    KelStringDestruct(&before);
    KelStringDestruct(&after);
    KelAllocatorDeallocate(allocator, record, sizeof(TalvoClientRequestDevices_));
}

// The return value says whether the format could be determined, and *old holds the answer. On
// false *old is untouched, so the caller has to initialise it.
KelBool IsCurrentDeviceListInOldFormat(KelAllocator *allocator, KelUint32 kind, KelBool *old) {
    if (kind != kListsCam && kind != kListsMic && kind != kListsSpk) {
        KEL_LOG_DEBUG(ListsLog(), "Unknown device type %u", kind);
        return false;
    }
    // An empty list has no format to judge. Otherwise the first entry stands for the whole list:
    // if its text cannot be parsed into device details, the list counts as old.
    if (ListsStoredCount(kind) == 0) {
        return false;
    }
    DeviceDetail_ d;
    if (DeviceDetailConstructDefault(&d, allocator) == nullptr) {
        KEL_LOG_DEBUG(ListsLog(), "DeviceDetailConstructDefault failed.");
        return false;
    }
    *old = !DeviceSelectionGetDeviceDetailFromText(ListsStoredAt(kind, 0), &d);
    KEL_LOG_DEBUG(ListsLog(), *old ? "Stored device details for %s is in old format."
                              : "Stored device details for %s is in new format.",
                  DeviceSelectionTalvoClientDeviceTypeToCStr(kind));
    DeviceDetailDestruct(&d);
    return true;
}

// Rewrites the list from the devices present now instead of converting the stored text entry by
// entry.
KelBool CorrectCurrentDeviceListFormat(const AppDeviceManagers_ *managers, KelAllocator *allocator, KelUint32 kind) {
    auto *record =
        static_cast<TalvoClientRequestDevices_ *>(KelAllocatorAllocate(allocator, sizeof(TalvoClientRequestDevices_)));
    if (record == nullptr) {
        return false;
    }
    memset(record, 0, sizeof *record);
    // The audit fills the record too, but the next call clears and refills it. What lasts from
    // this step is the result, which goes inverted into the first flag below, and any re-indexing
    // it did.
    const bool audited = LogicAuditDeviceList(managers, allocator, kind, record);
    const bool in = LogicIsCurrentSelectedDeviceInDeviceList(managers, kind, record);
    const bool ok = DeviceSelectionManagerSetNewDeviceList(
        allocator, record, DeviceSelectionListFlags_{!audited, false, in, false, false}, AppDeviceManagersOf(managers, kind));
    KelAllocatorDeallocate(allocator, record, sizeof(TalvoClientRequestDevices_));
    return ok;
}

// Each kind is checked by itself, so a list already in the new format is left as it is while an
// old one beside it is rewritten.
void AppLogicValidateDeviceList(const AppDeviceManagers_ *managers, KelAllocator *allocator) {
    bool initialised = false;
    bool audioCorrected = false;
    const KelUint32 kinds[] = {kListsCam, kListsMic, kListsSpk};
    const char *failures[] = {"Failed to correct camera device list from old format.",
                              "Failed to correct microphone device list from old format.",
                              "Failed to correct speaker device list from old format."};
    for (int i = 0; i < 3; ++i) {
        KelBool old = false;
        // Skips a kind when its format could not be determined as well as when it is not old.
        if (!IsCurrentDeviceListInOldFormat(allocator, kinds[i], &old) || !old) {
            continue;
        }
        // The selection manager is initialised at the first old list and at most once here; when
        // no list is old, this function does not initialise it.
        if (!initialised) {
            DeviceSelectionManagerInitialize(allocator, false);
            initialised = true;
        }
        if (!CorrectCurrentDeviceListFormat(managers, allocator, kinds[i])) {
            KEL_LOG_WARNING(ListsLog(), "%s", failures[i]);
        } else if (kinds[i] != kListsCam) {
            audioCorrected = true;
        }
    }
    // Waits for the loop to end, so that when both audio lists were corrected the pair is
    // evaluated once, with both in their final state.
    if (audioCorrected) {
        LogicUpdateEchoCancellationSetting(false, false);
    }
}
