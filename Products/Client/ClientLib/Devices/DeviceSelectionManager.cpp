/*
 * Holds the attached cameras, microphones and speakers in three in-memory lists, each with its
 * selected position, and answers queries about them. Full initialization loads the learned
 * selections, then rebuilds the lists from the device texts in the app configuration; storing goes
 * the other way and writes a list and its selection back as text. In a conference, the current
 * sets and selections are handed to the selection database to be learned. The global list pointers
 * are the shared state: a caller fetches one, then locks that list's mutex before it touches the
 * devices. Where both audio lists are needed, the microphone mutex is taken before the speaker
 * mutex, and helpers that take no lock leave that to their caller.
 */
#include <stdio.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionDB.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManagerInternal.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"

// Null until the first list of the kind is created, and null again after uninitialization. The
// atomic covers the pointer alone: the devices and the manager behind it are guarded by the list's
// mutex, while selected is an atomic of its own and may be read without it.
std::atomic<CurrentDeviceList_ *> CurrentCameraList{nullptr};
std::atomic<CurrentDeviceList_ *> CurrentMicrophoneList{nullptr};
std::atomic<CurrentDeviceList_ *> CurrentSpeakerList{nullptr};
// Carries the outcome of full initialization: it goes back to false when one of the three stored
// lists could not be rebuilt.
std::atomic<KelBool> DeviceSelectionManagerInit{false};
// Starts unset, so full initialization fills in the defaults unless a preference was given before
// it ran.
DeviceSelectionPreference_ DeviceSelectionManagerSelectionPreference{false, 1, 1, false};

namespace {

// 1,024 characters and the terminator. A longer selection text is cut by snprintf in
// SelectionText, and each buffer passed there must have this size.
constexpr KelSizeT kSelectionTextSize = 1025;

// Maps a device type to its global pointer. A null result means the type is unknown, and the
// public methods use it as their test for a valid kind.
std::atomic<CurrentDeviceList_ *> *CurrentSlot(KelUint32 kind) {
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA: return &CurrentCameraList;
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE: return &CurrentMicrophoneList;
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER: return &CurrentSpeakerList;
    default: return nullptr;
    }
}

// Builds a list in raw allocator memory, so the members are set up one by one. The mutex comes
// first because it can fail: at that point there is nothing but the memory to give back. The
// manager pointer is stored without taking ownership; CurrentListDestruct does not free it.
CurrentDeviceList_ *CurrentListConstruct(KelAllocator *allocator, KelUint32 kind, void *manager) {
    auto *list = static_cast<CurrentDeviceList_ *>(KelAllocatorAllocate(allocator, sizeof(CurrentDeviceList_)));
    if (list == nullptr) {
        KEL_LOG_ERROR(DeviceSelectionManagerLog(), "Failed to allocate memory");
        return nullptr;
    }
    if (KelMutexConstruct(&list->mutex) == nullptr) {
        KEL_LOG_ERROR(DeviceSelectionManagerLog(), "Failed to contruct mutex");
        KelAllocatorDeallocate(allocator, list, sizeof(CurrentDeviceList_));
        return nullptr;
    }
    list->allocator = allocator;
    list->kind = kind;
    // The memory has no constructed objects in it yet, so the atomic needs placement new rather
    // than a plain store.
    new (&list->selected) std::atomic<KelUint32>(kDeviceIndexNone);
    KelVectorConstructDefault(&list->devices, allocator);
    list->manager = manager;
    return list;
}

// The caller must have taken the list out of its global slot first, and no thread may still hold
// or wait for its mutex. The allocator is read from the list itself, so the memory has to go last.
void CurrentListDestruct(CurrentDeviceList_ *list) {
    KelVectorDestruct(&list->devices);
    KelMutexDestruct(&list->mutex);
    KelAllocatorDeallocate(list->allocator, list, sizeof(CurrentDeviceList_));
}

KelUint32 ManagerStoredCount(KelUint32 kind) {
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA: return AppConfigurationGetNumOfCameras(&appConfig);
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE: return AppConfigurationGetNumOfMicrophones(&appConfig);
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER: return AppConfigurationGetNumOfSpeakers(&appConfig);
    default: return 0;
    }
}

// The result may be null or empty for a position below the count; the loops over stored entries
// test for both and skip such entries.
const char *ManagerStoredAt(KelUint32 kind, KelUint32 i) {
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA: return AppConfigurationGetCameraAt(&appConfig, i);
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE: return AppConfigurationGetMicrophoneAt(&appConfig, i);
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER: return AppConfigurationGetSpeakerAt(&appConfig, i);
    default: return nullptr;
    }
}

// A record that frees itself.
struct ManagerScoped {
    DeviceDetail_ d;
    // Tells whether d was constructed. Test it before using d; the destructor also relies on it,
    // so that a record whose construction failed is not destructed.
    bool built;
    explicit ManagerScoped(KelAllocator *allocator) : built(DeviceDetailConstructDefault(&d, allocator) != nullptr) {}
    ~ManagerScoped() {
        if (built) {
            DeviceDetailDestruct(&d);
        }
    }
    // A copy would hold the same string members and destruct them a second time.
    ManagerScoped(const ManagerScoped &) = delete;
    ManagerScoped &operator=(const ManagerScoped &) = delete;
};

// Whether stored entry text matches the recorded device by the manager's
// stored-list rule: identifier when either name is generic, else the name.
bool ManagerStoredMatches(KelUint32 kind, const DeviceDetail_ *stored, const char *name, const char *id) {
    if (DeviceSelectionIsDeviceNameGeneric(Str(&stored->name), nullptr) ||
        DeviceSelectionIsDeviceNameGeneric(name, nullptr)) {
        return KelStrCaseCmp(Str(&stored->identifier), id) == 0;
    }
    // The identifier plays no part here, so a device that comes back under another identifier
    // still matches its stored entry by name.
    return DeviceSelectionDBIsSameDeviceName(kind, Str(&stored->name), name);
}

// Rebuilds one current list from its stored texts by filling a request record and passing it
// through DeviceSelectionManagerSetNewDeviceList, the same entry a new device list takes. No
// stored entries is a success and leaves the list uncreated here. Stored entries of which none can
// be parsed are a failure, as is a refused record.
bool InitializeDeviceList(KelAllocator *allocator, KelUint32 kind) {
    const KelUint32 count = ManagerStoredCount(kind);
    auto *record = static_cast<TalvoClientRequestDevices_ *>(
        KelAllocatorAllocate(allocator, sizeof(TalvoClientRequestDevices_)));
    if (record == nullptr) {
        return false;
    }
    // Zeroing sets count to 0, which the loop below uses both as its limit and as the next free
    // position.
    memset(record, 0, sizeof *record);
    record->deviceType = kind;
    ManagerScoped parsed(allocator);
    // The loop ends at the record's capacity even if more entries are stored. When parsed could
    // not be constructed the body is not entered, count stays 0 and the result depends on the
    // stored count alone.
    for (KelUint32 i = 0; i < count && record->count < kDeviceListMax && parsed.built; ++i) {
        const char *text = ManagerStoredAt(kind, i);
        if (text == nullptr || text[0] == '\0' || !DeviceSelectionGetDeviceDetailFromText(text, &parsed.d)) {
            continue;
        }
        TalvoClientDeviceEntry_ *e = &record->devices[record->count++];
        // Names and identifiers longer than the record's fixed fields are cut, and stay
        // terminated.
        snprintf(e->name, sizeof e->name, "%s", Str(&parsed.d.name));
        snprintf(e->identifier, sizeof e->identifier, "%s", Str(&parsed.d.identifier));
        e->properties = parsed.d.properties;
    }
    const KelInt32 selected = TalvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(allocator, kind);
    // Anything outside 0 to 29 becomes 30, the value for no selection: -1 from the configuration
    // lookup turns into 30, while 4 stays 4.
    record->selectedIndex = selected < 0 || selected >= 30 ? 30 : selected;
    bool result = count == 0;
    if (record->count > 0) {
        DeviceSelectionListFlags_ flags{true, true, false, false, false};
        if (DeviceSelectionManagerSetNewDeviceList(allocator, record, flags, nullptr)) {
            result = true;
        }
    }
    KelAllocatorDeallocate(allocator, record, sizeof(TalvoClientRequestDevices_));
    return result;
}

}  // namespace

KelInt DeviceSelectionManagerLog(void) { return DeviceSelectionLogCategory(); }

const char *KindName(KelUint32 kind) { return DeviceSelectionTalvoClientDeviceTypeToCStr(kind); }

const char *Str(const KelString *s) { return KelStringGetCStr(s); }

// Returns null both for an unknown kind and for a list not created yet. Callers that must tell the
// two apart test CurrentSlot as well.
CurrentDeviceList_ *CurrentListOf(KelUint32 kind) {
    std::atomic<CurrentDeviceList_ *> *slot = CurrentSlot(kind);
    return slot != nullptr ? slot->load() : nullptr;
}

// The manager is used when the list is created; an existing list keeps the one it has, and
// DeviceSelectionManagerUpdateSDKDeviceManagerPtr replaces it afterwards. If construction fails
// the slot stays null, so a later call tries again.
CurrentDeviceList_ *CurrentListGetOrCreate(KelAllocator *allocator, KelUint32 kind, void *manager) {
    std::atomic<CurrentDeviceList_ *> *slot = CurrentSlot(kind);
    if (slot == nullptr) {
        return nullptr;
    }
    CurrentDeviceList_ *list = slot->load();
    if (list == nullptr) {
        list = CurrentListConstruct(allocator, kind, manager);
        slot->store(list);
    }
    return list;
}

// Reads the configuration on each call, so a changed method takes effect at the next decision. A
// value above the last known method is treated as automatic.
KelUint32 SelectionMethod(void) {
    const KelUint32 method = AppConfigurationGetDeviceSelectionMethod(&appConfig);
    return method <= kSelectionMethodOsDefaultWithChoice ? method : kSelectionMethodAutomatic;
}

KelUint32 ListSize(const CurrentDeviceList_ *list) { return static_cast<KelUint32>(KelVectorSize(&list->devices)); }

// The pointer leads into the list's own vector: hold the list's mutex for as long as it is used,
// and fetch it again after the devices change. An index past the end gives null.
DeviceDetail_ *ListAt(CurrentDeviceList_ *list, KelUint32 index) {
    return index < ListSize(list) ? KelVectorAt(&list->devices, index) : nullptr;
}

// Loads selected once, so the test and the lookup see the same value. Null covers both no
// selection and an index beyond the end of the list.
DeviceDetail_ *SelectedEntry(CurrentDeviceList_ *list) {
    const KelUint32 s = list->selected.load();
    return s < kDeviceIndexNone ? ListAt(list, s) : nullptr;
}

// An unknown kind gives empty text, which the readers treat like a device type with nothing
// selected.
const char *GetSelectedKey(KelUint32 kind) {
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA: return AppConfigurationGetSelectedCamera(&appConfig);
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE: return AppConfigurationGetSelectedMicrophone(&appConfig);
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER: return AppConfigurationGetSelectedSpeaker(&appConfig);
    default: return "";
    }
}

// The switch picks the setter together with the word that completes its name in the error message.
// An unknown kind calls no setter, leaves ok false and so is logged as an error too.
KelBool SetSelectedKey(KelUint32 kind, const char *text) {
    KelBool ok = false;
    const char *word = "";
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA:
        ok = AppConfigurationSetSelectedCamera(&appConfig, text);
        word = "Camera";
        break;
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE:
        ok = AppConfigurationSetSelectedMicrophone(&appConfig, text);
        word = "Microphone";
        break;
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER:
        ok = AppConfigurationSetSelectedSpeaker(&appConfig, text);
        word = "Speaker";
        break;
    default: break;
    }
    if (!ok) {
        KEL_LOG_ERROR(DeviceSelectionManagerLog(), "AppConfigurationSetSelected%s() returned error!", word);
    }
    return ok;
}

// Writes the form that GetUserSelectedDeviceDetailFromText reads back: name Desk Cam with
// identifier usb1 gives Desk Cam:DevId=usb1. A null device gives empty text, which the readers
// take as no selection. The buffer needs kSelectionTextSize bytes.
void SelectionText(const DeviceDetail_ *d, char *out) {
    if (d == nullptr) {
        out[0] = '\0';
        return;
    }
    snprintf(out, kSelectionTextSize, "%s:DevId=%s", Str(&d->name), Str(&d->identifier));
}

// With nothing selected this stores empty text, and so replaces an earlier choice instead of
// keeping it. The list is read without locking, so the caller holds its mutex.
void WriteSelectionKey(CurrentDeviceList_ *list) {
    char text[kSelectionTextSize];
    SelectionText(SelectedEntry(list), text);
    SetSelectedKey(list->kind, text);
}

// Writes the whole list and then the selection to the configuration. No lock is taken here; the
// caller holds the list's mutex so that both writes describe the same state.
void DeviceSelectionStoreDeviceList(CurrentDeviceList_ *list) {
    const KelUint32 kind = list->kind;
    const char *plural = kind == TALVO_CLIENT_DEVICE_TYPE_CAMERA       ? "Camera"
                         : kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE ? "Microphone"
                                                                       : "Speaker";
    // Every device text first, then the whole list in one write.
    char texts[kDeviceListMax][kDeviceTextSize];
    // These point into texts, so texts has to stay alive and unchanged until the replace call
    // below has returned.
    const char *entries[kDeviceListMax];
    KelUint32 count = 0;
    for (const DeviceDetail_ *d = list->devices.begin; d != list->devices.end && count < kDeviceListMax; ++d) {
        // A device whose text cannot be built is left out. As count does not advance, the next
        // device reuses the same buffer and the entries stay without gaps: if the second of three
        // devices fails, entries 0 and 1 hold the first and the third.
        if (!DeviceSelectionGetTextFromDeviceDetail(d, texts[count])) {
            KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Failed to get device details text for %s %s.", KindName(kind),
                          Str(&d->name));
            continue;
        }
        entries[count] = texts[count];
        ++count;
    }
    const KelUint32 key = kind == TALVO_CLIENT_DEVICE_TYPE_CAMERA       ? kAppConfigListCamerasV01
                          : kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE ? kAppConfigListMicrophonesV01
                                                                        : kAppConfigListSpeakersV01;
    if (!AppConfigurationListReplace_(&appConfig, key, entries, count)) {
        KEL_LOG_ERROR(DeviceSelectionManagerLog(), "AppConfigurationClear%ss() returned error.", plural);
    }
    // Runs whether or not the list write succeeded, so a failure there does not also lose the
    // user's current selection.
    WriteSelectionKey(list);
}

// Takes no lock, so the caller holds the list's mutex while the devices are walked.
void DeviceSelectionCurrentDeviceListDump(CurrentDeviceList_ *list) {
    if (!DeviceSelectionDebug) {
        return;
    }
    KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Current %s list: %u devices, selected %u", KindName(list->kind),
                  ListSize(list), list->selected.load());
    for (const DeviceDetail_ *d = list->devices.begin; d != list->devices.end; ++d) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "  %s (%s) %u", Str(&d->name), Str(&d->identifier), d->properties);
    }
}

// Without full, nothing but the flag is set: no preference, database or list is touched. With it,
// the order is preference defaults, database, then the three lists.
KelBool DeviceSelectionManagerInitialize(KelAllocator *allocator, KelBool full) {
    if (!full) {
        DeviceSelectionManagerInit.store(true);
        return true;
    }
    DeviceSelectionPreference_ &p = DeviceSelectionManagerSelectionPreference;
    if (!p.set) {
        p = DeviceSelectionPreference_{true, 1, 1, false};
    }
    // A database failure is logged and does not stop the start; the stored device lists are still
    // loaded.
    if (!DeviceSelectionDBInitialize(allocator)) {
        KEL_LOG_ERROR(DeviceSelectionManagerLog(), "Failed to initialize device selection DB.");
    }
    DeviceSelectionManagerInit.store(true);
    // All three loads run before any result is looked at, so a failure with the cameras does not
    // keep the microphones and speakers from being loaded.
    const bool camera = InitializeDeviceList(allocator, TALVO_CLIENT_DEVICE_TYPE_CAMERA);
    const bool microphone = InitializeDeviceList(allocator, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE);
    const bool speaker = InitializeDeviceList(allocator, TALVO_CLIENT_DEVICE_TYPE_SPEAKER);
    // A failed load shows in the flag and not in the return value, which stays true. Lists that
    // did load are kept.
    if (!camera || !microphone || !speaker) {
        DeviceSelectionManagerInit.store(false);
    }
    return true;
}

// Expects that no other thread is still working with a list pointer it fetched earlier, because
// the lists and their mutexes are destroyed here. A second call finds null slots and passes over
// them.
KelBool DeviceSelectionManagerUninitialize(KelAllocator *allocator) {
    for (KelUint32 kind : {TALVO_CLIENT_DEVICE_TYPE_CAMERA, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                           TALVO_CLIENT_DEVICE_TYPE_SPEAKER}) {
        // The slot is emptied before the list is destroyed, so a lookup made from now on gets
        // null. CurrentSlot cannot return null for these three types.
        CurrentDeviceList_ *list = CurrentSlot(kind)->exchange(nullptr);
        if (list != nullptr) {
            CurrentListDestruct(list);
        }
    }
    if (!DeviceSelectionDBUninitialize(allocator)) {
        KEL_LOG_ERROR(DeviceSelectionManagerLog(), "Failed to uninitialize device selection DB.");
    }
    DeviceSelectionManagerInit.store(false);
    return true;
}

// Marks the preference as set, so a later full initialization keeps it, and clears startupOver so
// that the startup choice applies anew. Both choices are limited to 0 and 1: a value of 5 is
// stored as 1. A null pointer changes nothing.
void DeviceSelectionManagerSetSelectionPreference(const TalvoClientPrivateDeviceSelectionPreference_ *preference) {
    if (preference == nullptr) {
        return;
    }
    DeviceSelectionPreference_ &p = DeviceSelectionManagerSelectionPreference;
    p.set = true;
    p.startupOver = false;
    p.startup = preference->startup > 1 ? 1 : preference->startup;
    p.later = preference->later > 1 ? 1 : preference->later;
}

// Creates the list if this kind has none yet, so the manager can be known before any devices are.
// An existing list gets the new pointer under its mutex, because other methods read manager while
// holding it.
KelBool DeviceSelectionManagerUpdateSDKDeviceManagerPtr(KelAllocator *allocator, KelUint32 kind, void *manager) {
    if (manager == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Invalid device manager pointer for device type %s",
                      KindName(kind));
        return false;
    }
    if (CurrentSlot(kind) == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Device type %u is unknown", kind);
        return false;
    }
    CurrentDeviceList_ *list = CurrentListGetOrCreate(allocator, kind, manager);
    if (list == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Current device list construct failed for %s", KindName(kind));
        return false;
    }
    KelMutexLocker lock(&list->mutex);
    if (list->manager != manager) {
        list->manager = manager;
    }
    return true;
}

const char *TalvoClientDeviceSelectionManagerGetVirtualOSDefaultDeviceName(void) { return kVirtualOsDefaultName; }

// Compares as sets: the counts must be equal and each entry of the record must be found somewhere
// in the list, in any order. The stricter DeviceSelectionManagerIsSameDevice decides on a match,
// so a changed identifier makes the lists differ. A null or empty record or a list not created yet
// gives false.
KelBool DeviceSelectionManagerIsSameDeviceList(const TalvoClientRequestDevices_ *record) {
    if (record == nullptr) {
        return false;
    }
    const KelUint32 kind = record->deviceType;
    if (CurrentSlot(kind) == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Device type %u is unknown", kind);
        return false;
    }
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr || record->count == 0) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "There are no %s", KindName(kind));
        return false;
    }
    KelMutexLocker lock(&list->mutex);
    if (record->count != ListSize(list)) {
        return false;
    }
    for (KelUint32 i = 0; i < record->count && i < kDeviceListMax; ++i) {
        const TalvoClientDeviceEntry_ *e = &record->devices[i];
        bool found = false;
        for (const DeviceDetail_ *d = list->devices.begin; d != list->devices.end && !found; ++d) {
            found = DeviceSelectionManagerIsSameDevice(kind, Str(&d->name), Str(&d->identifier), e->name,
                                                       e->identifier);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Compares position by position, so the same devices in another order give false; letter case is
// ignored. Unlike DeviceSelectionManagerIsSameDeviceList, it answers true when there is nothing to
// compare: a null or empty record, an unknown kind or no list.
KelBool DeviceSelectionManagerExactSameToSdkDeviceList(const TalvoClientRequestDevices_ *record) {
    if (record == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Invalid parameter");
        return true;
    }
    const KelUint32 kind = record->deviceType;
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (CurrentSlot(kind) == nullptr || list == nullptr || record->count == 0) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "There are no %s", KindName(kind));
        return true;
    }
    KelMutexLocker lock(&list->mutex);
    if (record->count != ListSize(list)) {
        return false;
    }
    for (KelUint32 i = 0; i < record->count && i < kDeviceListMax; ++i) {
        // Cannot be null: the counts were found equal above and the mutex has been held since.
        const DeviceDetail_ *d = ListAt(list, i);
        if (KelStrCaseCmp(Str(&d->name), record->devices[i].name) != 0 ||
            KelStrCaseCmp(Str(&d->identifier), record->devices[i].identifier) != 0) {
            return false;
        }
    }
    return true;
}

// Compares the record with the stored texts instead of the in-memory list, in any order. Matching
// follows ManagerStoredMatches, so for names that are not generic a changed identifier does not
// make a difference here. Nothing stored and nothing in the record counts as the same.
KelBool DeviceSelectionManagerIsSameDeviceListInConfiguration(KelAllocator *allocator,
                                                             const TalvoClientRequestDevices_ *record) {
    if (record == nullptr || CurrentSlot(record->deviceType) == nullptr) {
        return false;
    }
    const KelUint32 kind = record->deviceType;
    const KelUint32 stored = ManagerStoredCount(kind);
    if (stored == 0 && record->count == 0) {
        return true;
    }
    ManagerScoped parsed(allocator);
    if (!parsed.built) {
        return false;
    }
    // Empty stored entries are left out of the comparison of counts: three entries of which one is
    // empty match a record of two devices.
    KelUint32 valid = 0;
    for (KelUint32 i = 0; i < stored; ++i) {
        const char *text = ManagerStoredAt(kind, i);
        if (text != nullptr && text[0] != '\0') {
            ++valid;
        }
    }
    if (valid != record->count) {
        return false;
    }
    for (KelUint32 r = 0; r < record->count && r < kDeviceListMax; ++r) {
        bool found = false;
        for (KelUint32 i = 0; i < stored && !found; ++i) {
            const char *text = ManagerStoredAt(kind, i);
            if (text == nullptr || text[0] == '\0') {
                KEL_LOG_WARNING(DeviceSelectionManagerLog(), "Invalid %s at index %d", KindName(kind),
                                static_cast<int>(i));
                continue;
            }
            // Text that cannot be parsed was still counted as valid above, but it can match no
            // device.
            if (DeviceSelectionGetDeviceDetailFromText(text, &parsed.d)) {
                found = ManagerStoredMatches(kind, &parsed.d, record->devices[r].name, record->devices[r].identifier);
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Returns 31 for an unknown kind, which keeps it apart from the 0 of a known kind whose list does
// not exist yet.
KelUint32 DeviceSelectionManagerGetNumDevices(KelUint32 kind) {
    if (CurrentSlot(kind) == nullptr) {
        return 31;
    }
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        return 0;
    }
    KelMutexLocker lock(&list->mutex);
    return ListSize(list);
}

// Returns -1 for an unknown kind and -2 when the list does not exist. Otherwise it is the selected
// value as it stands, which is kDeviceIndexNone when nothing is selected, so a result of 0 or more
// alone does not prove a selection. No mutex is needed for the single atomic read.
KelInt32 DeviceSelectionManagerGetSelectedDeviceIndex(KelUint32 kind) {
    if (CurrentSlot(kind) == nullptr) {
        return -1;
    }
    CurrentDeviceList_ *list = CurrentListOf(kind);
    return list == nullptr ? -2 : static_cast<KelInt32>(list->selected.load());
}

// Both outputs are optional: pass null for the one not needed. Index is written last, so it is
// left alone on every failure.
KelBool DeviceSelectionManagerGetSelectedDeviceDetails(KelUint32 kind, DeviceDetail_ *device, KelUint32 *index) {
    if (CurrentSlot(kind) == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Device type %u is unknown", kind);
        return false;
    }
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "No devices of type %s in current device list", KindName(kind));
        return false;
    }
    KelMutexLocker lock(&list->mutex);
    // Read once, so the test, the lookup and the reported index all refer to the same value.
    const KelUint32 s = list->selected.load();
    if (s >= kDeviceIndexNone) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "%s - No device is selected.", KindName(kind));
        return false;
    }
    const DeviceDetail_ *d = ListAt(list, s);
    // An index can pass the test above and still lie beyond the end of a shorter list.
    if (d == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "%s - DeviceDetails for current device selected is invalid.",
                      KindName(kind));
        return false;
    }
    if (device != nullptr && DeviceDetailAssign(device, d) == nullptr) {
        return false;
    }
    if (index != nullptr) {
        *index = s;
    }
    return true;
}

KelBool DeviceSelectionManagerGetSelectedDeviceName(KelUint32 kind, KelString *name) {
    if (name == nullptr) {
        return false;
    }
    // The selected record goes into a temporary first, so name is not touched when nothing is
    // selected.
    ManagerScoped d(name->allocator);
    return d.built && DeviceSelectionManagerGetSelectedDeviceDetails(kind, &d.d, nullptr) &&
           KelStringAssign(name, &d.d.name) != nullptr;
}

KelBool DeviceSelectionManagerGetSelectedDeviceId(KelUint32 kind, KelString *identifier) {
    if (identifier == nullptr) {
        return false;
    }
    ManagerScoped d(identifier->allocator);
    return d.built && DeviceSelectionManagerGetSelectedDeviceDetails(kind, &d.d, nullptr) &&
           KelStringAssign(identifier, &d.d.identifier) != nullptr;
}

// The result points at the string inside the list, and the mutex is released on return. It holds
// until the list's devices change or the list is destroyed, so a caller that keeps the name needs
// its own copy.
const char *DeviceSelectionManagerGetDeviceNameAtIndex(KelUint32 kind, KelUint32 index) {
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        return nullptr;
    }
    KelMutexLocker lock(&list->mutex);
    const DeviceDetail_ *d = ListAt(list, index);
    return d != nullptr ? Str(&d->name) : nullptr;
}

// The first match wins: with the same name at positions 1 and 3 the result is 1. An empty name, a
// missing list and a name not found all give kDeviceIndexNone.
KelUint32 DeviceSelectionManagerGetDeviceIndexByName(KelUint32 kind, const char *name) {
    if (name == nullptr || name[0] == '\0') {
        KEL_LOG_WARNING(DeviceSelectionManagerLog(), "Invalid device name");
        return kDeviceIndexNone;
    }
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        return kDeviceIndexNone;
    }
    KelMutexLocker lock(&list->mutex);
    for (KelUint32 i = 0; i < ListSize(list) && i < kDeviceListMax; ++i) {
        if (DeviceSelectionDBIsSameDeviceName(kind, Str(&ListAt(list, i)->name), name)) {
            return i;
        }
    }
    return kDeviceIndexNone;
}

// Fills the record from the current list, up to its capacity. A known kind without a list is a
// success with a count of 0.
KelBool DeviceSelectionManagerGetAllDeviceDetails(KelUint32 kind, TalvoClientRequestDevices_ *record) {
    if (record == nullptr || CurrentSlot(kind) == nullptr) {
        return false;
    }
    record->deviceType = kind;
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        record->count = 0;
        return true;
    }
    KelMutexLocker lock(&list->mutex);
    KelUint32 n = 0;
    for (const DeviceDetail_ *d = list->devices.begin; d != list->devices.end && n < kDeviceListMax; ++d, ++n) {
        TalvoClientDeviceEntry_ *e = &record->devices[n];
        snprintf(e->name, sizeof e->name, "%s", Str(&d->name));
        snprintf(e->identifier, sizeof e->identifier, "%s", Str(&d->identifier));
        e->properties = d->properties;
    }
    record->count = n;
    // An empty list reports -1. A list with devices but no selection reports kDeviceIndexNone, so
    // callers have to treat both as no selection.
    record->selectedIndex = n == 0 ? -1 : static_cast<KelInt32>(list->selected.load());
    return true;
}

namespace {

// Tests one property bit of the selected microphone. False can also mean that there is no
// microphone list or no selection.
KelBool ManagerMicrophoneBit(KelUint32 bit) {
    CurrentDeviceList_ *list = CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE);
    if (list == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "No microphone devices in current device list");
        return false;
    }
    KelMutexLocker lock(&list->mutex);
    const DeviceDetail_ *d = SelectedEntry(list);
    return d != nullptr && (d->properties & bit) != 0;
}

}  // namespace

KelBool DeviceSelectionManagerEchoCancellationEnabled(void) { return ManagerMicrophoneBit(kDeviceEchoCancellation); }

KelBool DeviceSelectionManagerAgcEnabled(void) { return ManagerMicrophoneBit(kDeviceAutoGain); }

// The virtual default device has no standing of its own: it is resolved to the physical device
// behind it, and that device's name is judged. If it cannot be resolved, the given name is judged
// as it is. Resolving locks the list of this kind, so by the lock order a caller must not hold a
// database mutex.
KelBool DeviceSelectionManagerIsDeviceNameRecommended(KelUint32 kind, const char *name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    if (KelStrCaseCmp(name, kVirtualOsDefaultName) == 0) {
        CurrentDeviceList_ *list = CurrentListOf(kind);
        if (list != nullptr) {
            KelMutexLocker lock(&list->mutex);
            KelString physical;
            if (KelStringConstructDefault(&physical, list->allocator) != nullptr) {
                bool found = TalvoClientGetPhysicalDeviceOfVirtualDevice(kind, list->manager, &physical, nullptr);
                // Worked out before physical is destructed, because the check reads its text.
                const bool recommended =
                    found && DeviceSelectionIsDeviceNameRecommended(kind, Str(&physical), nullptr);
                KelStringDestruct(&physical);
                if (found) {
                    return recommended;
                }
            }
        }
    }
    return DeviceSelectionIsDeviceNameRecommended(kind, name, nullptr);
}

KelBool DeviceSelectionManagerIsSameDeviceName(KelUint32 kind, const char *a, const char *b) {
    return DeviceSelectionDBIsSameDeviceName(kind, a, b);
}

// Both identifiers must match, ignoring case, whatever the names are. If either name is generic
// that is enough; otherwise the names must match as well. Any null or empty argument gives false,
// so two devices without identifiers are not taken for the same one.
KelBool DeviceSelectionManagerIsSameDevice(KelUint32 kind, const char *nameA, const char *idA, const char *nameB,
                                           const char *idB) {
    const auto empty = [](const char *s) { return s == nullptr || s[0] == '\0'; };
    if (empty(nameA) || empty(idA) || empty(nameB) || empty(idB)) {
        return false;
    }
    if (KelStrCaseCmp(idA, idB) != 0) {
        return false;
    }
    if (DeviceSelectionIsDeviceNameGeneric(nameA, nullptr) || DeviceSelectionIsDeviceNameGeneric(nameB, nullptr)) {
        return true;
    }
    return DeviceSelectionDBIsSameDeviceName(kind, nameA, nameB);
}

// Counts the names that contain base, with letter case respected. For base Cam, a list with Cam
// and Cam 2 gives 2 and so true; Cam alone gives 1 and false. No lock is taken, so the caller
// holds the list's mutex.
KelBool DeviceSelectionHasMultipleDevicesOfThisName(KelUint32 kind, const char *base) {
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr || base == nullptr || base[0] == '\0') {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "There are no %s", KindName(kind));
        return false;
    }
    KelUint32 n = 0;
    for (const DeviceDetail_ *d = list->devices.begin; d != list->devices.end; ++d) {
        if (strstr(Str(&d->name), base) != nullptr) {
            ++n;
        }
    }
    return n > 1;
}

// Splits a stored selection at the first :DevId= tag. In Desk Cam:DevId=usb1 the tag is at offset
// 8, so the name is the first 8 characters and the identifier starts at 15, after the 7 characters
// of the tag. The stored text carries no properties, so they are derived from the kind and the
// name. Use device after a true result; on failure its strings may be partly changed.
KelBool GetUserSelectedDeviceDetailFromText(KelUint32 kind, const char *text, DeviceDetail_ *device) {
    device->properties = 0;
    const char *tag = text != nullptr ? strstr(text, ":DevId=") : nullptr;
    if (tag == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Device name is not in the device details text");
        return false;
    }
    const KelSizeT nameLength = static_cast<KelSizeT>(tag - text);
    if (nameLength > kDeviceNameMax) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Device name length is too large = %u",
                      static_cast<unsigned>(nameLength));
        return false;
    }
    const char *id = tag + strlen(":DevId=");
    // An identifier that is too long is cut to kDeviceIdMax, whereas a name that is too long has
    // already caused the text to be refused.
    if (KelStringAssignCStrLen(&device->name, text, nameLength) == nullptr ||
        KelStringAssignCStrLen(&device->identifier, id, strnlen(id, kDeviceIdMax)) == nullptr) {
        return false;
    }
    device->properties = kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE ? static_cast<KelUint32>(kDeviceMicrophone)
                         : kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER  ? static_cast<KelUint32>(kDeviceSpeaker)
                                                                     : 0u;
    // May lock the list of this kind to resolve the virtual default name, so the lock order stated
    // there applies to callers of this method too.
    if (DeviceSelectionManagerIsDeviceNameRecommended(kind, Str(&device->name))) {
        device->properties |= kDeviceRecommended;
    }
    return true;
}

// False covers an unknown kind, no kiosk choice and a text that cannot be split; the log message
// tells them apart.
KelBool DeviceSelectionManagerGetKioskDeviceDetail(KelUint32 kind, DeviceDetail_ *device) {
    const char *text = nullptr;
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA: text = AppConfigurationGetSelectedCameraKioskMode(&appConfig); break;
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE: text = AppConfigurationGetSelectedMicKioskMode(&appConfig); break;
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER: text = AppConfigurationGetSelectedSpkKioskMode(&appConfig); break;
    default: KEL_LOG_ERROR(DeviceSelectionManagerLog(), "Unknown device type %u", kind); return false;
    }
    if (text == nullptr || text[0] == '\0') {
        KEL_LOG_INFO(DeviceSelectionManagerLog(), "No kiosk %s is selected.", KindName(kind));
        return false;
    }
    return GetUserSelectedDeviceDetailFromText(kind, text, device);
}

KelBool DeviceSelectionManagerGetOsDefaultDeviceDetail(KelUint32 kind, DeviceDetail_ *device) {
    // Cameras have no such key, so they end up with null text and false, like an audio device type
    // without a choice.
    const char *text = kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE ? AppConfigurationGetSelectedMicOsDefaultMode(&appConfig)
                       : kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER  ? AppConfigurationGetSelectedSpkOsDefaultMode(&appConfig)
                                                                   : nullptr;
    if (text == nullptr || text[0] == '\0') {
        KEL_LOG_INFO(DeviceSelectionManagerLog(), "User did not selected a specific %s in OS Default mode",
                     KindName(kind));
        return false;
    }
    return GetUserSelectedDeviceDetailFromText(kind, text, device);
}

KelBool DeviceSelectionManagerGetDeviceDetailFromText(const char *text, DeviceDetail_ *device) {
    return DeviceSelectionGetDeviceDetailFromText(text, device);
}

// Finds the selected device among the stored entries and returns its position there, or -1. Empty
// entries keep their position: if entry 0 is empty and entry 2 matches, the result is 2. The
// current in-memory list is not consulted, which lets InitializeDeviceList call this before that
// list exists.
KelInt32 TalvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(KelAllocator *allocator,
                                                                                 KelUint32 kind) {
    if (CurrentSlot(kind) == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Unknown device type %u", kind);
        return -1;
    }
    const char *selectedText = GetSelectedKey(kind);
    if (selectedText == nullptr || selectedText[0] == '\0') {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "The current %s is not selected", KindName(kind));
        return -1;
    }
    const KelUint32 stored = ManagerStoredCount(kind);
    if (stored == 0) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "There are not %s on this machine", KindName(kind));
        return -1;
    }
    // Two records are needed because the selection is held fixed while parsed is overwritten for
    // each stored entry.
    ManagerScoped selected(allocator);
    ManagerScoped parsed(allocator);
    if (!selected.built || !parsed.built || !GetUserSelectedDeviceDetailFromText(kind, selectedText, &selected.d)) {
        return -1;
    }
    for (KelUint32 i = 0; i < stored; ++i) {
        const char *text = ManagerStoredAt(kind, i);
        if (text == nullptr || text[0] == '\0') {
            KEL_LOG_WARNING(DeviceSelectionManagerLog(), "Invalid %s at index %d", KindName(kind), static_cast<int>(i));
            continue;
        }
        if (DeviceSelectionGetDeviceDetailFromText(text, &parsed.d) &&
            ManagerStoredMatches(kind, &parsed.d, Str(&selected.d.name), Str(&selected.d.identifier))) {
            return static_cast<KelInt32>(i);
        }
    }
    return -1;
}

// Takes the name straight from the selection text and does not check that the device is still
// among the stored entries.
KelBool TalvoClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(KelAllocator *allocator,
                                                                               KelUint32 kind, KelString *name) {
    const char *text = GetSelectedKey(kind);
    if (text == nullptr || text[0] == '\0') {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "The current %s is not selected", KindName(kind));
        return false;
    }
    ManagerScoped d(allocator);
    return d.built && GetUserSelectedDeviceDetailFromText(kind, text, &d.d) && KelStringAssign(name, &d.d.name) != nullptr;
}

// Gives the list entry itself, except for the virtual default device, whose name and identifier
// are replaced by those of the physical device behind it. The properties stay those of the list
// entry. If the virtual device cannot be resolved, device keeps the virtual entry and the result
// is still true.
KelBool DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(KelUint32 kind, KelUint32 index, DeviceDetail_ *device) {
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        return false;
    }
    // Held through the resolving call as well, since that uses the list's manager and d points
    // into the list.
    KelMutexLocker lock(&list->mutex);
    const DeviceDetail_ *d = ListAt(list, index);
    if (d == nullptr || DeviceDetailAssign(device, d) == nullptr) {
        return false;
    }
    if (KelStrCaseCmp(Str(&d->name), kVirtualOsDefaultName) != 0) {
        return true;
    }
    KelString name;
    KelString id;
    KelStringConstructDefault(&name, list->allocator);
    KelStringConstructDefault(&id, list->allocator);
    if (TalvoClientGetPhysicalDeviceOfVirtualDevice(kind, list->manager, &name, &id)) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Selected %s with name %s is virtual and using %s", KindName(kind),
                      Str(&d->name), Str(&name));
        // This comparison serves the log alone; name and identifier are replaced below in either
        // case.
        if (!KelStringEqual(&device->identifier, &id)) {
            KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Correcting device id for %s old = %s new = %s", KindName(kind),
                          Str(&device->identifier), Str(&id));
        }
        KelStringAssign(&device->name, &name);
        KelStringAssign(&device->identifier, &id);
    }
    KelStringDestruct(&name);
    KelStringDestruct(&id);
    return true;
}

// Learns a set in the database and then, for as long as the database asks for a follow-up, learns
// that one too. The result is true once the first set was handled: a follow-up that fails ends the
// loop but does not turn it back to false.
KelBool DeviceSelectionManagerUpdateDeviceSetMap(KelUint32 dbKind, KelAllocator *allocator,
                                                 const KelVector_DeviceDetail_ *devices, KelUint32 cameraIndex,
                                                 KelUint32 speakerIndex, KelUint32 microphoneIndex) {
    KelVector_DeviceDetail_ set;
    DeviceSelectionDBFollowUp_ followUp{};
    // Works on its own copy, because the loop swaps follow-up devices into set while the caller's
    // vector is const and may be a current list. At this point a failure leaves nothing to
    // destruct.
    if (KelVectorConstructCopy(&set, devices) == nullptr) {
        return false;
    }
    KelVectorConstructDefault(&followUp.devices, allocator);
    bool result = false;
    for (;;) {
        if (!DeviceSelectionDBUpdateDeviceSetMap(allocator, dbKind, &set, cameraIndex, speakerIndex, microphoneIndex,
                                                 &followUp)) {
            KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Failed to write device selection map to DB.");
            break;
        }
        result = true;
        if (followUp.changed) {
            KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Device selection map is written to DB.");
        }
        // The swap brings the follow-up's devices into set and leaves the old ones in followUp,
        // where the next update finds a constructed vector. If the swap fails the loop ends, since
        // the new indexes would not fit the old devices.
        if (!followUp.asked || !KelVectorSwap(&set, &followUp.devices)) {
            break;
        }
        cameraIndex = followUp.cameraIndex;
        speakerIndex = followUp.speakerIndex;
        microphoneIndex = followUp.microphoneIndex;
    }
    KelVectorDestruct(&followUp.devices);
    KelVectorDestruct(&set);
    return result;
}

// Sets or clears the two property bits of the selected microphone and, when asked, has the audio
// selection learned again with them. The database is written in automatic mode and after a real
// change: switching echo cancellation on when its bit is already set leaves before equal to after,
// and the method returns true without writing.
KelBool DeviceSelectionManagerSetAudioSetting(KelBool echoCancellation, KelBool gainControl, KelBool write) {
    CurrentDeviceList_ *list = CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE);
    if (list == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "No microphone devices in current device list");
        return false;
    }
    KelUint32 before = 0;
    KelUint32 after = 0;
    {
        // The inner block releases the microphone mutex before
        // DeviceSelectionWriteAudioDeviceSelection, which takes both audio mutexes in its own
        // order.
        KelMutexLocker lock(&list->mutex);
        DeviceDetail_ *d = SelectedEntry(list);
        if (d == nullptr) {
            return false;
        }
        before = d->properties;
        d->properties = echoCancellation ? d->properties | kDeviceEchoCancellation
                                         : d->properties & ~kDeviceEchoCancellation;
        d->properties = gainControl ? d->properties | kDeviceAutoGain : d->properties & ~kDeviceAutoGain;
        after = d->properties;
    }
    if (SelectionMethod() == kSelectionMethodAutomatic && before != after && write) {
        return DeviceSelectionWriteAudioDeviceSelection();
    }
    return true;
}

// Merges speakers and microphones into one set and finds both selected devices in it. It locks
// nothing; the caller holds both audio mutexes, so that sizes, devices and selections belong
// together.
KelBool DeviceSelectionCreateCurrentAudioDeviceList(KelVector_DeviceDetail_ *set, KelUint32 *microphone,
                                                    KelUint32 *speaker) {
    CurrentDeviceList_ *mics = CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE);
    CurrentDeviceList_ *spks = CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_SPEAKER);
    if (mics == nullptr || spks == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "No microphone or speaker devices in current device list.");
        return false;
    }
    const KelUint32 m = ListSize(mics);
    const KelUint32 s = ListSize(spks);
    // Learning needs at least one device of each type, four in all and a selection in both lists.
    // Two microphones with two speakers, or one with three, qualify; one with two makes 3 and is
    // turned down.
    if (m == 0 || s == 0 || m + s < 4 || mics->selected.load() >= kDeviceIndexNone ||
        spks->selected.load() >= kDeviceIndexNone) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(),
                      "Conditions to create union set for audio devices for writing to device selection DB is not "
                      "satisfied.");
        return false;
    }
    if (!CreateVectorUnionSet(&spks->devices, &mics->devices, set)) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Failed to create union set for audio devices.");
        return false;
    }
    // The lists' own indexes do not apply to the merged set, so each selected device is looked up
    // there again. A device that is not found gives an index of kDeviceIndexNone or above, which
    // is refused below.
    const DeviceDetail_ *selectedMic = SelectedEntry(mics);
    const DeviceDetail_ *selectedSpk = SelectedEntry(spks);
    *microphone = selectedMic != nullptr ? DeviceSelectionIsDeviceInList(set, selectedMic) : kDeviceIndexNone;
    *speaker = selectedSpk != nullptr ? DeviceSelectionIsDeviceInList(set, selectedSpk) : kDeviceIndexNone;
    if (*microphone >= kDeviceIndexNone || *speaker >= kDeviceIndexNone) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Invalid device selection for audio devices");
        return false;
    }
    return true;
}

// Learns the current audio set with its selection. False also means that the conditions for
// learning were not met, for example with too few devices, and not just that the database failed.
KelBool DeviceSelectionWriteAudioDeviceSelection(void) {
    CurrentDeviceList_ *mics = CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE);
    CurrentDeviceList_ *spks = CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_SPEAKER);
    if (mics == nullptr || spks == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "No microphone or speaker devices in current device list.");
        return false;
    }
    // Microphones first, then speakers: other code that needs both must lock in this order, or two
    // threads can block each other. Both stay locked during the database update, which follows the
    // rule that a database mutex comes after the list mutexes.
    KelMutexLocker lockMics(&mics->mutex);
    KelMutexLocker lockSpks(&spks->mutex);
    KelVector_DeviceDetail_ set;
    KelVectorConstructDefault(&set, mics->allocator);
    KelUint32 m = kDeviceIndexNone;
    KelUint32 s = kDeviceIndexNone;
    bool result = false;
    if (DeviceSelectionCreateCurrentAudioDeviceList(&set, &m, &s)) {
        // The update takes the speaker index before the microphone index, the reverse of the call
        // above. Swapping them would compile without complaint and teach the wrong devices. An
        // audio set has no camera, hence kDeviceIndexNone.
        result = DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBAudio, mics->allocator, &set, kDeviceIndexNone, s,
                                                          m);
    }
    KelVectorDestruct(&set);
    return result;
}

// Has the current selections learned as the user's choice for the attached devices. Kiosk mode
// learns nothing, the OS default modes learn the camera alone, and automatic mode learns both
// camera and audio. The result is false if a part that applies was not learned, although the other
// part may have been.
KelBool DeviceSelectionManagerInConference(void) {
    if (SelectionMethod() == kSelectionMethodKiosk) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "In conference - No action is required in Kioks mode");
        return true;
    }
    CurrentDeviceList_ *cameras = CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_CAMERA);
    if (cameras == nullptr && CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE) == nullptr &&
        CurrentListOf(TALVO_CLIENT_DEVICE_TYPE_SPEAKER) == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "Current device list for all devices are NULL");
        return false;
    }
    bool camera = true;
    // A missing camera list makes the final result false but does not stop the audio part below.
    if (cameras == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(), "No camera devices in current device list.");
        camera = false;
    } else {
        KelMutexLocker lock(&cameras->mutex);
        const KelUint32 s = cameras->selected.load();
        // With fewer than two cameras there is no choice to learn, and without a valid selection
        // nothing to store; camera then stays true, because this is not a failure.
        if (ListSize(cameras) >= 2 && s < ListSize(cameras)) {
            camera = DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBVideo, cameras->allocator, &cameras->devices, s,
                                                              kDeviceIndexNone, kDeviceIndexNone);
        }
    }
    const KelUint32 method = SelectionMethod();
    if (method == kSelectionMethodOsDefault || method == kSelectionMethodOsDefaultWithChoice) {
        KEL_LOG_DEBUG(DeviceSelectionManagerLog(),
                      "In conference - No action is required in OS default audio device selection mode");
        return camera;
    }
    // Called on its own line so that the audio selection is learned even when the camera part
    // failed; placed after camera in the condition below, it would be skipped.
    const bool audio = DeviceSelectionWriteAudioDeviceSelection();
    return audio && camera;
}
