/*
 * Finds the core device that corresponds to the selection manager's choice, and lists cameras
 * together with their enabled state. LogicSelectDevice first brings the selection manager in line
 * with the core list, then reads the selected device and looks it up in the core by name and
 * identifier. The lookup is needed because core positions include suspended cameras, which the
 * records leave out. OnGuiGetDevicesWithState joins the two views, taking enabled cameras from the
 * selection manager and suspended ones from the core. Both read the core through
 * ForEachCoreDevice, whose callbacks run under the list lock.
 */
#include "Products/Client/ClientLib/Devices/AppDeviceSelect.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"

namespace {

KelInt SelectLog() { return DeviceSelectionLogCategory(); }

// A null string reads as empty, so the callbacks can look at the first character or compare
// without testing for null.
const char *Text(const KelString *s) { return s != nullptr ? KelStringGetCStr(s) : ""; }

// Calls each(name, identifier, suspended) for the kind's first 30 core
// devices, under the core list's mutex, until it answers false. False for an
// unknown kind.
template <typename F>
bool ForEachCoreDevice(const AppDeviceManagers_ *m, KelUint32 kind, F each) {
    if (kind == TALVO_CLIENT_DEVICE_TYPE_CAMERA) {
        TalvoClientCoreListLock lock(m->cameras);
        const KelUint n = m->cameras != nullptr ? KelVideoCapturerManagerGetNumOfCapturers(m->cameras) : 0;
        // The limit applies to core positions, not to devices reported: null entries and suspended
        // cameras use up places among the 30. i is passed on unchanged and is therefore a true
        // core index.
        for (KelUint i = 0; i < n && i < kDeviceListMax; ++i) {
            KelVideoCapturer *c = KelVideoCapturerManagerGetCapturerAt(m->cameras, i);
            if (c != nullptr && !each(i, Text(KelVideoCapturerGetName(c)), Text(KelVideoCapturerGetId(c)),
                                      static_cast<bool>(KelVideoCapturerIsSuspended(c)))) {
                break;
            }
        }
        // True means the kind is known, even if the callback stopped the walk early or there were
        // no devices. Results travel through what the callback captures.
        return true;
    }
    if (kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        TalvoClientCoreListLock lock(m->microphones);
        const KelUint n = m->microphones != nullptr ? KelAudioCapturerManagerGetNumOfCapturers(m->microphones) : 0;
        for (KelUint i = 0; i < n && i < kDeviceListMax; ++i) {
            KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(m->microphones, i);
            if (c != nullptr && !each(i, Text(KelAudioCapturerGetName(c)), Text(KelAudioCapturerGetId(c)), false)) {
                break;
            }
        }
        return true;
    }
    if (kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER) {
        TalvoClientCoreListLock lock(m->speakers);
        const KelUint n = m->speakers != nullptr ? KelAudioPlaybackManagerGetNumOfPlaybackDevices(m->speakers) : 0;
        for (KelUint i = 0; i < n && i < kDeviceListMax; ++i) {
            KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(m->speakers, i);
            if (d != nullptr &&
                !each(i, Text(KelAudioPlaybackDeviceGetName(d)), Text(KelAudioPlaybackDeviceGetId(d)), false)) {
                break;
            }
        }
        return true;
    }
    return false;
}

// The core device at index when it is there (and, for a camera, not
// suspended) and its name is the same device name as wanted.
bool CoreDeviceAtIsNamed(const AppDeviceManagers_ *m, KelUint32 kind, KelUint32 index, const char *wanted) {
    bool same = false;
    const bool known = ForEachCoreDevice(m, kind, [&](KelUint i, const char *name, const char *, bool suspended) {
        // Passes over the other positions and stops at the wanted one. If the walk never gets
        // there, same keeps its false.
        if (i != index) {
            return true;
        }
        same = !suspended && name[0] != '\0' && DeviceSelectionManagerIsSameDeviceName(kind, name, wanted);
        return false;
    });
    if (!known) {
        KEL_LOG_WARNING(SelectLog(), "Invalid device type %d", static_cast<int>(kind));
    }
    return same;
}

}  // namespace

// Returns a core position, or kDeviceIndexNone when there is no match. Null arguments are treated
// as empty strings.
KelUint32 GetSDKDeviceIndexByDeviceNameAndId(const AppDeviceManagers_ *managers, KelUint32 kind, const char *name,
                                             const char *identifier) {
    const char *wantedName = name != nullptr ? name : "";
    const char *wantedId = identifier != nullptr ? identifier : "";
    KelUint32 found = kDeviceIndexNone;
    const bool known = ForEachCoreDevice(managers, kind, [&](KelUint i, const char *n, const char *id, bool suspended) {
        if (!DeviceSelectionManagerIsSameDevice(kind, wantedName, wantedId, n, id)) {
            return true;
        }
        // A suspended match ends the search without a result: the device was found but cannot be
        // used, and no later entry is tried in its place.
        if (suspended) {
            KEL_LOG_WARNING(SelectLog(), "Found selected camera %s camera is in disabled state", n);
        } else {
            found = static_cast<KelUint32>(i);
        }
        return false;
    });
    if (!known) {
        KEL_LOG_WARNING(SelectLog(), "Invalid device type %d for device %s", static_cast<int>(kind), wantedName);
    }
    return found;
}

// The answer is an index into the core manager's list, or kDeviceIndexNone. It can differ from the
// index the selection manager holds for the same device.
KelUint32 LogicSelectDevice(const AppDeviceManagers_ *managers, KelAllocator *allocator, KelUint32 kind) {
    const KelInt log = SelectLog();
    const char *kindName = DeviceSelectionTalvoClientDeviceTypeToCStr(kind);
    TalvoClientRequestDevices_ record{};
    record.deviceType = kind;
    if (!LogicAuditDeviceList(managers, allocator, kind, &record)) {
        KEL_LOG_WARNING(log, "SDK device list is different w.r.t device selection manager for %s", kindName);
        // The audit left the selection manager's old index in the record, and that index belongs
        // to a list with different devices. It is cleared so that it does not point at the wrong
        // entry of the new list.
        record.selectedIndex = static_cast<KelInt32>(kDeviceIndexNone);
        // The rules choose again; the user's device stays chosen where it is
        // still there.
        const DeviceSelectionListFlags_ flags{false, false, true, true, false};
        // A failure here is only logged; the selection is then read from the list the selection
        // manager still has.
        if (!DeviceSelectionManagerSetNewDeviceList(allocator, &record, flags, AppDeviceManagersOf(managers, kind))) {
            KEL_LOG_WARNING(log, "Failed to update %s list to device selection manager", kindName);
        }
    }
    DeviceDetail_ selected;
    if (DeviceDetailConstructDefault(&selected, allocator) == nullptr) {
        KEL_LOG_WARNING(log, "Failed to construct device detail for %s.", kindName);
        return kDeviceIndexNone;
    }
    KelUint32 index = kDeviceIndexNone;
    KelUint32 answer = kDeviceIndexNone;
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(kind, &selected, &index)) {
        KEL_LOG_WARNING(log, "Failed to get selected device for %s.", kindName);
    } else {
        const char *name = KelStringGetCStr(&selected.name);
        const char *id = KelStringGetCStr(&selected.identifier);
        // The index lies in the selection manager's list, yet the core position may be another.
        // With A suspended and B selected, B has index 0 there but is core device 1; the lookup
        // gives 1, and since core device 0 is suspended, 1 stands.
        if (index < DeviceSelectionManagerGetNumDevices(kind)) {
            answer = GetSDKDeviceIndexByDeviceNameAndId(managers, kind, name, id);
            if (answer == index) {
                KEL_LOG_INFO(log, "Device %s at index %d (%s) is selected", kindName, static_cast<int>(index), name);
            } else if (CoreDeviceAtIsNamed(managers, kind, index, name)) {
                KEL_LOG_INFO(log, "Device %s at index %d and %d are same (%s). So seelcting device at index %d", kindName,
                             static_cast<int>(answer), static_cast<int>(index), name, static_cast<int>(index));
                answer = index;
            }
        } else if (name[0] != '\0') {
            answer = GetSDKDeviceIndexByDeviceNameAndId(managers, kind, name, id);
            KEL_LOG_INFO(log, "Device %s at index %d (%s) is selected", kindName, static_cast<int>(answer), name);
        } else {
            KEL_LOG_WARNING(log, "Selected device for %s at index %u is not currect device selection", kindName, index);
        }
    }
    DeviceDetailDestruct(&selected);
    return answer;
}

// Enabled cameras come first and suspended ones after them, so the selected index, which refers to
// the selection manager's list, remains valid in the combined list.
KelUint32 OnGuiGetDevicesWithState(const AppDeviceManagers_ *managers, TalvoClientPrivateRequestGetDevices_ *record) {
    if (record->deviceType != TALVO_CLIENT_DEVICE_TYPE_CAMERA) {
        return kAppGetDevicesWrongType;
    }
    // Set before the first way out with 0, so that a failed read of the selection manager's list
    // is answered as an empty list.
    record->count = 0;
    TalvoClientRequestDevices_ cameras{};
    cameras.deviceType = TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    if (!DeviceSelectionManagerGetAllDeviceDetails(TALVO_CLIENT_DEVICE_TYPE_CAMERA, &cameras)) {
        return 0;
    }
    if (cameras.count > kDeviceListMax) {
        KEL_LOG_WARNING(SelectLog(), "Found %d cameras. Will return only %d", static_cast<int>(cameras.count),
                        static_cast<int>(kDeviceListMax));
    }
    // n lives on after this loop: the callback below continues at the same position and appends
    // behind the enabled cameras.
    KelUint32 n = 0;
    for (; n < cameras.count && n < kDeviceListMax; ++n) {
        KelStrLCpy(record->devices[n].name, cameras.devices[n].name, sizeof record->devices[n].name);
        record->devices[n].enabled = true;
    }
    const KelInt32 chosen = DeviceSelectionManagerGetSelectedDeviceIndex(TALVO_CLIENT_DEVICE_TYPE_CAMERA);
    // No selection is reported as -1 here, unlike the 30 used in the device records.
    record->selectedIndex = chosen >= 0 && static_cast<KelUint32>(chosen) < kDeviceIndexNone ? chosen : -1;
    ForEachCoreDevice(managers, TALVO_CLIENT_DEVICE_TYPE_CAMERA, [&](KelUint, const char *name, const char *, bool suspended) {
        // Stops once the record is full. With 28 enabled and 4 suspended cameras, the first two
        // suspended ones are added and count becomes 30.
        if (n >= kDeviceListMax) {
            return false;
        }
        if (suspended) {
            KelStrLCpy(record->devices[n].name, name, sizeof record->devices[n].name);
            record->devices[n].enabled = false;
            ++n;
        }
        return true;
    });
    record->count = n;
    return 0;
}
