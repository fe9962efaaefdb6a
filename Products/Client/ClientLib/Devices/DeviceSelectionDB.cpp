/*
 * Remembers which camera, or which speaker and microphone, was chosen for each known set of
 * devices, and finds that choice again when the same or a smaller set is present. One list for
 * video and one for audio live in memory, newest set at the front, and are mirrored as text
 * entries in the application configuration. Initialization parses the stored entries into the
 * lists; an update scans the list, rewrites it by the rule for how the two sets relate and stores
 * it whole; the select functions read it. The public functions take a list's mutex, and the
 * helpers that are handed a list rely on that. Uninitialization frees both lists, after which
 * selection finds nothing until an update or a load creates them again.
 */
#include "Products/Client/ClientLib/Devices/DeviceSelectionDB.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"

// Gates DbDump, which walks a whole list and logs device names and identifiers after each load and
// update, so it is off unless switched on.
KelBool DeviceSelectionDebug = false;

namespace {

// Both pointers stay null until a load finds stored entries or an update brings a usable set. The
// select functions treat null as "nothing learned yet".
DeviceSelectionList_ *videoList = nullptr;
DeviceSelectionList_ *audioList = nullptr;

KelInt DbLog() { return DeviceSelectionLogCategory(); }

// Gives the address of the list pointer, so that callers can create or clear the list through it.
// An unknown kind gives null, which DbListGetOrCreate does not test for: its callers check the
// kind first.
DeviceSelectionList_ **DbListSlot(KelUint32 kind) {
    return kind == kDeviceDBVideo ? &videoList : kind == kDeviceDBAudio ? &audioList : nullptr;
}

const char *DbName(KelUint32 kind) { return DeviceSelectionDBTypeToCStr(kind); }

// Any kind other than video is read as audio here and in DbStoredAt. LoadList turns unknown kinds
// away before it calls either of them.
KelUint32 DbStoredCount(KelUint32 kind) {
    return kind == kDeviceDBVideo ? AppConfigurationGetNumOfVideoDeviceSelectionDb(&appConfig)
                                  : AppConfigurationGetNumOfAudioDeviceSelectionDb(&appConfig);
}

const char *DbStoredAt(KelUint32 kind, KelUint32 i) {
    return kind == kDeviceDBVideo ? AppConfigurationGetVideoDeviceSelectionDbAt(&appConfig, i)
                                  : AppConfigurationGetAudioDeviceSelectionDbAt(&appConfig, i);
}

DeviceSelectionList_ *DbListConstruct(KelAllocator *allocator, KelUint32 kind) {
    if (allocator == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "Invalid parameter - alloc");
        return nullptr;
    }
    auto *list = static_cast<DeviceSelectionList_ *>(KelAllocatorAllocate(allocator, sizeof(DeviceSelectionList_)));
    if (list == nullptr) {
        KEL_LOG_ERROR(DbLog(), "Failed to allocate memory");
        return nullptr;
    }
    // The mutex is built before the other fields, so on failure there is just the raw memory to
    // give back and no vector to destruct.
    if (KelMutexConstruct(&list->mutex) == nullptr) {
        KEL_LOG_ERROR(DbLog(), "Failed to contruct mutex");
        KelAllocatorDeallocate(allocator, list, sizeof(DeviceSelectionList_));
        return nullptr;
    }
    // The list keeps its allocator because DbListDestruct must free with the same one, and
    // DeviceSelectionDBUninitialize ignores the allocator it is passed.
    list->allocator = allocator;
    list->kind = kind;
    KelVectorConstructDefault(&list->sets, allocator);
    return list;
}

// Takes the list apart in the reverse order of its construction. The mutex goes too, so nobody may
// hold it or wait for it at this point.
void DbListDestruct(DeviceSelectionList_ *list) {
    KelVectorDestruct(&list->sets);
    KelMutexDestruct(&list->mutex);
    KelAllocatorDeallocate(list->allocator, list, sizeof(DeviceSelectionList_));
}

// Creates the list on first use and returns the existing one afterwards, in which case the
// allocator argument plays no part. A failed construction leaves the slot null, so the next call
// tries again.
DeviceSelectionList_ *DbListGetOrCreate(KelAllocator *allocator, KelUint32 kind) {
    DeviceSelectionList_ **slot = DbListSlot(kind);
    if (*slot == nullptr) {
        *slot = DbListConstruct(allocator, kind);
    }
    return *slot;
}

void DbDump(const DeviceSelectionList_ *list) {
    if (!DeviceSelectionDebug) {
        return;
    }
    KEL_LOG_DEBUG(DbLog(), "DeviceSelectionSetMap - Dump Start");
    KEL_LOG_DEBUG(DbLog(), "%s: Total device maps = %d", DbName(list->kind),
                  static_cast<int>(KelVectorSize(&list->sets)));
    for (const DeviceSetMapList_ *s = list->sets.begin; s != list->sets.end; ++s) {
        KEL_LOG_DEBUG(DbLog(), "Devices = %u, selection = %u,%u,%u", static_cast<unsigned>(KelVectorSize(&s->devices)),
                      s->cameraIndex, s->speakerIndex, s->microphoneIndex);
        for (const DeviceDetail_ *d = s->devices.begin; d != s->devices.end; ++d) {
            KEL_LOG_DEBUG(DbLog(), "  %s (%s) %u", KelStringGetCStr(&d->name), KelStringGetCStr(&d->identifier),
                          d->properties);
        }
    }
    KEL_LOG_DEBUG(DbLog(), "DeviceSelectionSetMap - Dump End");
}

// Replaces the stored entries of this kind with the texts of the whole list, in list order, so the
// newest set is stored first. The caller holds the mutex, since the list is walked without
// locking.
void DbStore(DeviceSelectionList_ *list) {
    if (list->kind != kDeviceDBVideo && list->kind != kDeviceDBAudio) {
        KEL_LOG_DEBUG(DbLog(), "Unknown device selection DB = %u", list->kind);
        return;
    }
    // An empty list is not written, so whatever the configuration holds stays there. This happens,
    // for instance, when none of the stored entries could be read at load.
    if (KelVectorEmpty(&list->sets)) {
        KEL_LOG_DEBUG(DbLog(), "Ignoring request to store in device DB with %u number of devices for %s", 0u,
                      DbName(list->kind));
        return;
    }
    // Every entry text first, then the whole list in one write.
    const KelSizeT n = KelVectorSize(&list->sets);
    // One block holds a fixed slot per set, each with room for the longest entry and its
    // terminator. The same byte count is needed again to free the block.
    const KelSizeT bytes = n * (kDeviceDBEntryMax + 1);
    char *texts = static_cast<char *>(KelAllocatorAllocate(list->allocator, bytes));
    auto *entries = static_cast<const char **>(KelAllocatorAllocate(list->allocator, n * sizeof(const char *)));
    // Either allocation may have failed alone, which is why the two blocks are tested and freed
    // separately at the end.
    if (texts == nullptr || entries == nullptr) {
        KEL_LOG_ERROR(DbLog(), "Failed to allocate memory");
    } else {
        KelUint32 count = 0;
        KelUint32 i = 0;
        for (const DeviceSetMapList_ *s = list->sets.begin; s != list->sets.end; ++s, ++i) {
            // The slot is chosen by the number of texts made so far, not by the set's index. With
            // three sets of which the second fails, the third is written to slot 1 over the failed
            // text, and count ends at 2 with no gap.
            char *text = texts + count * (kDeviceDBEntryMax + 1);
            if (!DeviceSelectionGetTextFromDeviceSetMap(list->kind, s, text)) {
                KEL_LOG_DEBUG(DbLog(), "Failed to get device set map details text for %s at index = %u.",
                              DbName(list->kind), i);
                continue;
            }
            // The entries point into texts, so that block has to live until the configuration call
            // below has returned.
            entries[count++] = text;
        }
        const KelUint32 key =
            list->kind == kDeviceDBVideo ? kAppConfigListVideoDeviceSelectionDBV01 : kAppConfigListAudioDeviceSelectionDBV01;
        if (!AppConfigurationListReplace_(&appConfig, key, entries, count)) {
            KEL_LOG_ERROR(DbLog(), "Failed to clear %s.", DbName(list->kind));
        }
    }
    if (texts != nullptr) {
        KelAllocatorDeallocate(list->allocator, texts, bytes);
    }
    if (entries != nullptr) {
        KelAllocatorDeallocate(list->allocator, entries, n * sizeof(const char *));
    }
}

// Whether the set's entry text can be made: a set that cannot is never put
// into a list, so the stored list and memory stay the same.
bool DbStorable(KelAllocator *allocator, KelUint32 kind, const DeviceSetMapList_ *set) {
    // The text is made just to learn whether it can be made, then dropped. Running out of memory
    // counts as not storable. Callers ask before they erase anything, so a refusal leaves the old
    // set in its place.
    char *text = static_cast<char *>(KelAllocatorAllocate(allocator, kDeviceDBEntryMax + 1));
    if (text == nullptr) {
        return false;
    }
    const bool ok = DeviceSelectionGetTextFromDeviceSetMap(kind, set, text);
    KelAllocatorDeallocate(allocator, text, kDeviceDBEntryMax + 1);
    if (!ok) {
        KEL_LOG_WARNING(DbLog(), "Device set map for %s cannot be stored; the database is not changed.", DbName(kind));
    }
    return ok;
}

// Reads a decimal number up to its first non-digit; false without a digit.
bool DbReadNumber(const char **p, KelUint32 *value) {
    const char *s = *p;
    // Signs and leading spaces are refused, and on refusal neither the cursor nor the value is
    // touched. DeviceSelectionDBReadEntry depends on that for a property word without digits,
    // which then stays 0.
    if (*s < '0' || *s > '9') {
        return false;
    }
    unsigned long long v = 0;
    while (*s >= '0' && *s <= '9') {
        // Growth stops once the value reaches the 32-bit maximum, so 64 bits cannot overflow, but
        // the remaining digits are still consumed. For "4294967296" v goes from 429496729 to
        // 4294967296 and is then clamped to 4294967295, with the cursor after the last digit.
        if (v < 0xFFFFFFFFull) {
            v = v * 10 + static_cast<unsigned>(*s - '0');
        }
        ++s;
    }
    *value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<KelUint32>(v);
    *p = s;
    return true;
}

// Finds the first device equal to d by DeviceDetailEqual. The position is written on success
// alone, so callers must test the result before they use it.
bool DbContains(const KelVector_DeviceDetail_ *list, const DeviceDetail_ *d, KelSizeT *position) {
    KelSizeT i = 0;
    for (const DeviceDetail_ *p = list->begin; p != list->end; ++p, ++i) {
        if (DeviceDetailEqual(p, d)) {
            *position = i;
            return true;
        }
    }
    return false;
}

// Tells whether the list already has a set with the same devices, whichever of them is selected
// there. It takes no lock. The reselection functions call it after erasing the old set, since that
// set would otherwise match itself.
bool HaveDuplicatedSet(KelUint32 kind, const KelVector_DeviceDetail_ *devices) {
    DeviceSelectionList_ **slot = DbListSlot(kind);
    if (slot == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "Device DB type %d is unknown", static_cast<int>(kind));
        return false;
    }
    if (*slot == nullptr) {
        return false;
    }
    for (const DeviceSetMapList_ *s = (*slot)->sets.begin; s != (*slot)->sets.end; ++s) {
        if (CompareVectorSet(&s->devices, devices) == 1) {
            return true;
        }
    }
    return false;
}

// Builds a set of source's devices without the first equal to leaveOut, its
// speaker and microphone re-located to the previous ones.
bool CreateSubSetDeviceMap(const DeviceSetMapList_ *source, const DeviceDetail_ *previousSpeaker,
                           const DeviceDetail_ *previousMicrophone, const DeviceDetail_ *leaveOut,
                           DeviceSetMapList_ *out) {
    KelSizeT at = 0;
    // Both lookups share one position because just the presence of the two devices matters here.
    // Their final places are looked up after the erase.
    if (!DbContains(&source->devices, previousSpeaker, &at) || !DbContains(&source->devices, previousMicrophone, &at)) {
        KEL_LOG_DEBUG(DbLog(), "Invalid current selection index");
        return false;
    }
    // From here on out may be left half built when the function fails, so its content counts only
    // after a true result. A later call overwrites the devices, which lets AudioReselection use
    // the same set twice.
    if (KelVectorAssign(&out->devices, &source->devices) == nullptr) {
        return false;
    }
    KelSizeT drop = 0;
    if (!DbContains(&out->devices, leaveOut, &drop)) {
        KEL_LOG_DEBUG(DbLog(), "The device to be excluded in not in the list.");
        return false;
    }
    KelVectorErase(&out->devices, out->devices.begin + drop);
    KelSizeT s = 0;
    KelSizeT m = 0;
    // Erasing shifts later devices down, so old indexes cannot be reused: with A, B, C, D and the
    // speaker D at 3, leaving out B moves D to 2. If the device left out was itself the previous
    // speaker or microphone, the lookup normally fails and there is no subset.
    if (!DbContains(&out->devices, previousSpeaker, &s) || !DbContains(&out->devices, previousMicrophone, &m)) {
        return false;
    }
    out->cameraIndex = kDeviceIndexNone;
    out->speakerIndex = static_cast<KelUint32>(s);
    out->microphoneIndex = static_cast<KelUint32>(m);
    return true;
}

// The front is the newest place. The select functions search from there, and trimming removes sets
// from the other end, so this position decides both priority and lifetime. The insert may move the
// sets, so earlier pointers into the list must not be used afterwards.
bool DbInsertFront(DeviceSelectionList_ *list, const DeviceSetMapList_ *set) {
    return KelVectorInsert(&list->sets, list->sets.begin, set) != nullptr;
}

// Hands the caller a second set worth learning; nothing here adds it to the list. A null target is
// accepted and gives false.
bool SetFollowUp(DeviceSelectionDBFollowUp_ *f, const DeviceSetMapList_ *set) {
    if (f == nullptr || KelVectorAssign(&f->devices, &set->devices) == nullptr) {
        return false;
    }
    f->cameraIndex = set->cameraIndex;
    f->speakerIndex = set->speakerIndex;
    f->microphoneIndex = set->microphoneIndex;
    // Set last, so a failed copy of the devices leaves the flag as
    // DeviceSelectionDBUpdateDeviceSetMap cleared it.
    f->asked = true;
    return true;
}

// A scoped set built from an allocator.
struct DbScopedSet {
    DeviceSetMapList_ set;
    bool built;
    // The set has no selection yet: its three indexes start at kDeviceIndexNone. When construction
    // fails, the set must not be used, so each user tests built first.
    explicit DbScopedSet(KelAllocator *allocator) : built(DeviceSetMapListConstructDefault(&set, allocator) != nullptr) {}
    ~DbScopedSet() {
        if (built) {
            DeviceSetMapListDestruct(&set);
        }
    }
    // A copy would share the devices with the original and destruct them a second time.
    DbScopedSet(const DbScopedSet &) = delete;
    DbScopedSet &operator=(const DbScopedSet &) = delete;
};

// Answer 1 with another camera: X selects the new camera within M's devices;
// the follow-up keeps the previous camera among the others.
bool VideoReselection(DeviceSelectionList_ *list, KelSizeT i, const KelVector_DeviceDetail_ *s, KelUint32 c,
                      DeviceSelectionDBFollowUp_ *followUp) {
    DbScopedSet x(list->allocator);
    DbScopedSet rest(list->allocator);
    if (!x.built || !rest.built) {
        return false;
    }
    const DeviceSetMapList_ *m = KelVectorAt(&list->sets, i);
    // Equal sets may list their devices in a different order, so c is valid in s alone. With M as
    // A, B, C and s as C, A, B, a choice of c = 0 means C, which is index 2 in M.
    const KelUint32 h = DeviceSelectionIsDeviceInList(&m->devices, KelVectorAtConst(s, c));
    if (h >= kDeviceIndexNone) {
        KEL_LOG_DEBUG(DbLog(), "Unexpected error - Video device is not found in list.");
        return false;
    }
    if (KelVectorAssign(&x.set.devices, &m->devices) == nullptr) {
        return false;
    }
    x.set.cameraIndex = h;
    // The follow-up: the other devices, with the camera selected before.
    bool follow = false;
    // Failing to build the follow-up does not stop the reselection: follow stays false and the new
    // selection is still recorded.
    if (KelVectorAssign(&rest.set.devices, &m->devices) != nullptr) {
        KelSizeT drop = 0;
        const DeviceDetail_ *previous = KelVectorAtConst(&m->devices, m->cameraIndex);
        if (DeviceDetailKind(previous) == kDeviceTypeInvalid) {
            KEL_LOG_DEBUG(DbLog(), "Invalid device type in properties field of deviceDetail.");
        } else if (!DbContains(&rest.set.devices, KelVectorAtConst(s, c), &drop)) {
            KEL_LOG_DEBUG(DbLog(), "The device to be excluded in not in the list.");
        } else {
            // The new camera is taken out so that the old choice can stand for the case where it
            // is absent. With A, B, C, old camera A and new camera B, x becomes A, B, C with B,
            // and the follow-up becomes A, C with A at index 0.
            KelVectorErase(&rest.set.devices, rest.set.devices.begin + drop);
            KelSizeT k = 0;
            if (DbContains(&rest.set.devices, previous, &k)) {
                rest.set.cameraIndex = static_cast<KelUint32>(k);
                follow = true;
            } else {
                KEL_LOG_DEBUG(DbLog(), "Failed to find a valid selected device index.");
            }
        }
    }
    // The last point at which the function can give up without having touched the list.
    if (!DbStorable(list->allocator, list->kind, &x.set)) {
        return false;
    }
    // m points at the erased element and may not be used below. x and rest hold their own devices,
    // so they are not affected.
    KelVectorErase(&list->sets, list->sets.begin + i);
    if (follow) {
        SetFollowUp(followUp, &rest.set);
    }
    // If another set with the same devices is still in the list, x is not added and that set
    // stands. The result is true either way, because the erase alone has changed the list.
    if (!HaveDuplicatedSet(list->kind, &x.set.devices)) {
        DbInsertFront(list, &x.set);
    }
    return true;
}

// Answer 1 with another speaker or microphone.
bool AudioReselection(DeviceSelectionList_ *list, KelSizeT i, const KelVector_DeviceDetail_ *s, KelUint32 spk,
                      KelUint32 mic, bool speakersDiffer, bool microphonesDiffer,
                      DeviceSelectionDBFollowUp_ *followUp) {
    const DeviceSetMapList_ *m = KelVectorAt(&list->sets, i);
    // Indexes above 29 are also refused when an entry is read and when a selection is made, so
    // such a set could not be used anyway.
    if (m->speakerIndex > 29 || m->microphoneIndex > 29) {
        KEL_LOG_DEBUG(DbLog(), "Invalid speaker or mic selection index.");
        return false;
    }
    // As for cameras, the chosen devices are located again in M, whose order may differ from that
    // of s.
    const KelUint32 g = DeviceSelectionIsDeviceInList(&m->devices, KelVectorAtConst(s, spk));
    const KelUint32 f = DeviceSelectionIsDeviceInList(&m->devices, KelVectorAtConst(s, mic));
    if (g >= kDeviceIndexNone || f >= kDeviceIndexNone) {
        KEL_LOG_DEBUG(DbLog(), "Unexpected error - Speaker device is not found in list.");
        return false;
    }
    // x will hold M's devices with the new selection, y the same devices with the old selection,
    // and sub is scratch space for taking devices out of y.
    DbScopedSet x(list->allocator);
    DbScopedSet y(list->allocator);
    DbScopedSet sub(list->allocator);
    if (!x.built || !y.built || !sub.built || KelVectorAssign(&x.set.devices, &m->devices) == nullptr ||
        KelVectorAssign(&y.set.devices, &m->devices) == nullptr) {
        return false;
    }
    x.set.speakerIndex = g;
    x.set.microphoneIndex = f;
    y.set.speakerIndex = m->speakerIndex;
    y.set.microphoneIndex = m->microphoneIndex;
    // Raw storage until the copies below succeed. Past that point there is no early return before
    // both are destructed, and a new one would have to destruct them as well.
    DeviceDetail_ previousSpeaker;
    DeviceDetail_ previousMicrophone;
    if (DeviceDetailConstructCopy(&previousSpeaker, KelVectorAtConst(&m->devices, m->speakerIndex)) == nullptr) {
        return false;
    }
    if (DeviceDetailConstructCopy(&previousMicrophone, KelVectorAtConst(&m->devices, m->microphoneIndex)) ==
        nullptr) {
        DeviceDetailDestruct(&previousSpeaker);
        return false;
    }
    bool follow = false;
    // Each newly chosen device is taken out of y while the old pair stays selected. With A, B, C,
    // D, old speaker A and microphone B, new speaker C and microphone D, y shrinks to A, B, D and
    // then to A, B.
    if (speakersDiffer) {
        if (CreateSubSetDeviceMap(&y.set, &previousSpeaker, &previousMicrophone, KelVectorAtConst(s, spk),
                                  &sub.set)) {
            DeviceSetMapListSwap(&y.set, &sub.set);
            follow = true;
        } else {
            KEL_LOG_DEBUG(DbLog(), "Failed to create a subset device map by excluding newly selected speaker.");
        }
    }
    // Works on y as the first step left it, so both removals add up. If this one fails, y keeps
    // the earlier result and follow keeps its value.
    if (microphonesDiffer) {
        if (CreateSubSetDeviceMap(&y.set, &previousSpeaker, &previousMicrophone, KelVectorAtConst(s, mic),
                                  &sub.set)) {
            DeviceSetMapListSwap(&y.set, &sub.set);
            follow = true;
        } else {
            KEL_LOG_DEBUG(DbLog(), "Failed to create a subset device map by excluding newly selected mic.");
        }
    }
    DeviceDetailDestruct(&previousSpeaker);
    DeviceDetailDestruct(&previousMicrophone);
    // Checked before the erase, so a refusal leaves M with its old selection.
    if (!DbStorable(list->allocator, list->kind, &x.set)) {
        return false;
    }
    KelVectorErase(&list->sets, list->sets.begin + i);
    // After the erase this looks for a second set with the same devices. If there is one, neither
    // x nor the follow-up is used, unlike in VideoReselection, where the follow-up is handed out
    // first.
    if (!HaveDuplicatedSet(list->kind, &x.set.devices)) {
        if (follow) {
            SetFollowUp(followUp, &y.set);
        }
        DbInsertFront(list, &x.set);
    }
    return true;
}

// Answer 4 with the same selection: the union of M and S replaces M.
bool Merge(DeviceSelectionList_ *list, KelSizeT i, const KelVector_DeviceDetail_ *s, KelUint32 c, KelUint32 spk,
           KelUint32 mic) {
    DbScopedSet u(list->allocator);
    if (!u.built) {
        return false;
    }
    const DeviceSetMapList_ *m = KelVectorAt(&list->sets, i);
    // Each device found in either set is kept. With M as A, B and s as A, C, both selecting A, the
    // result is A, B, C selecting A.
    if (!CreateVectorUnionSet(&m->devices, s, &u.set.devices)) {
        return false;
    }
    if (list->kind == kDeviceDBVideo) {
        // The indexes of M and of s do not apply to the union, so the selected device is looked up
        // in it again.
        u.set.cameraIndex = DeviceSelectionIsDeviceInList(&u.set.devices, KelVectorAtConst(s, c));
        if (u.set.cameraIndex >= kDeviceIndexNone) {
            KEL_LOG_DEBUG(DbLog(), "Unexpected error - device is not found in list.");
            return false;
        }
    } else {
        u.set.speakerIndex = DeviceSelectionIsDeviceInList(&u.set.devices, KelVectorAtConst(s, spk));
        u.set.microphoneIndex = DeviceSelectionIsDeviceInList(&u.set.devices, KelVectorAtConst(s, mic));
        if (u.set.speakerIndex >= kDeviceIndexNone || u.set.microphoneIndex >= kDeviceIndexNone) {
            KEL_LOG_DEBUG(DbLog(), "Unexpected error - device is not found in list.");
            return false;
        }
        // Equal devices can still differ in their property word, and the union may carry the older
        // one. The word from s is the current setting, so it wins.
        DeviceDetail_ *selected = KelVectorAt(&u.set.devices, u.set.microphoneIndex);
        const KelUint32 word = KelVectorAtConst(s, mic)->properties;
        if (selected->properties != word) {
            KEL_LOG_DEBUG(DbLog(), "Updating device set map at index = %u with modified audio device setting.",
                          static_cast<unsigned>(i));
            selected->properties = word;
        }
    }
    if (!DbStorable(list->allocator, list->kind, &u.set)) {
        return false;
    }
    // The merged set takes the front place instead of M's old one, because it has just been used.
    KelVectorErase(&list->sets, list->sets.begin + i);
    DbInsertFront(list, &u.set);
    return true;
}

// Updates the selected microphone's property word of M in place.
bool UpdateMicrophoneWord(DeviceSelectionList_ *list, KelSizeT i, const DeviceDetail_ *microphone) {
    // Changes the word without moving the set in the list. Scan has already checked that the
    // microphone index lies within M's devices. False means the word was the same, which spares
    // the caller a store.
    DeviceSetMapList_ *m = KelVectorAt(&list->sets, i);
    DeviceDetail_ *selected = KelVectorAt(&m->devices, m->microphoneIndex);
    if (selected->properties == microphone->properties) {
        return false;
    }
    KEL_LOG_DEBUG(DbLog(), "Updating device set map at index = %u with modified audio setting.",
                  static_cast<unsigned>(i));
    selected->properties = microphone->properties;
    return true;
}

// The scan of the update; true when the list changed. *stopped: a rule
// decided; otherwise S goes to the front.
bool Scan(DeviceSelectionList_ *list, const KelVector_DeviceDetail_ *s, KelUint32 c, KelUint32 spk, KelUint32 mic,
          DeviceSelectionDBFollowUp_ *followUp, bool *stopped) {
    const bool video = list->kind == kDeviceDBVideo;
    for (KelSizeT i = 0; i < KelVectorSize(&list->sets); ++i) {
        const DeviceSetMapList_ *m = KelVectorAt(&list->sets, i);
        const KelSizeT n = KelVectorSize(&m->devices);
        const unsigned at = static_cast<unsigned>(i);
        // A set whose selection points outside its devices can be neither compared nor repaired,
        // so it is passed over and stays where it is. These checks also cover the element accesses
        // below.
        if (video && m->cameraIndex >= n) {
            KEL_LOG_DEBUG(DbLog(), "Invalid selected device for video selection DB at index %u", at);
            continue;
        }
        if (!video && m->speakerIndex >= n) {
            KEL_LOG_DEBUG(DbLog(), "Invalid selected speaker device for audio selection DB at index %u", at);
            continue;
        }
        if (!video && m->microphoneIndex >= n) {
            KEL_LOG_DEBUG(DbLog(), "Invalid selected mic device for audio selection DB at index %u", at);
            continue;
        }
        bool sameSpeaker = false;
        bool sameMicrophone = false;
        bool same = false;
        if (video) {
            same = DeviceDetailEqual(KelVectorAtConst(&m->devices, m->cameraIndex), KelVectorAtConst(s, c));
        } else {
            sameSpeaker = DeviceDetailEqual(KelVectorAtConst(&m->devices, m->speakerIndex), KelVectorAtConst(s, spk));
            sameMicrophone =
                DeviceDetailEqual(KelVectorAtConst(&m->devices, m->microphoneIndex), KelVectorAtConst(s, mic));
            same = sameSpeaker && sameMicrophone;
        }
        // The answers, seen from the new set s: 1 means the same devices, 2 that s is contained in
        // M, 3 that s contains M, 4 that each has something the other lacks, and 0 an error.
        // Together with same, the answer picks the rule.
        const KelUint32 answer = CompareVectorSet(&m->devices, s);
        switch (answer) {
        case 1:
            *stopped = true;
            if (same) {
                if (!video && UpdateMicrophoneWord(list, i, KelVectorAtConst(s, mic))) {
                    return true;
                }
                KEL_LOG_DEBUG(DbLog(), "Update device DB request. Device set map is already present in DB at index = %u.",
                              at);
                return false;
            }
            KEL_LOG_DEBUG(DbLog(),
                          "Update device DB request. Same set as at index = %u with different device selection. So "
                          "update the selection.",
                          at);
            // Both functions may erase element i, so the scan ends here and does not touch m
            // again. When they fail, stopped is already true, so the caller does not add s as a
            // second set with equal devices.
            return video ? VideoReselection(list, i, s, c, followUp)
                         : AudioReselection(list, i, s, spk, mic, !sameSpeaker, !sameMicrophone, followUp);
        case 2:
            // The larger set already gives the right answer for s, because selection also accepts
            // learned sets that contain the current one. With A, B, C selecting A, a new A, B
            // selecting A adds nothing.
            if (same) {
                KEL_LOG_DEBUG(DbLog(),
                              "Update device DB request - new set is a subset of set at index = %u with same device "
                              "selection.",
                              at);
                *stopped = true;
                return !video && UpdateMicrophoneWord(list, i, KelVectorAtConst(s, mic));
            }
            KEL_LOG_DEBUG(DbLog(),
                          "Update device DB request - new set is a subset of set at index = %u but with different "
                          "device selection.",
                          at);
            break;
        case 3:
            if (same) {
                KEL_LOG_DEBUG(DbLog(),
                              "Update device DB request - new set is a Unionset of set at index %u with same device "
                              "selection.",
                              at);
                // An equal set exists elsewhere in the list, so replacing M would create a double.
                // The scan goes on without stopping, and that set is then handled by answer 1 when
                // it is reached.
                if (HaveDuplicatedSet(list->kind, s)) {
                    break;
                }
                DbScopedSet x(list->allocator);
                *stopped = true;
                if (!x.built || KelVectorAssign(&x.set.devices, s) == nullptr) {
                    return false;
                }
                if (video) {
                    x.set.cameraIndex = c;
                } else {
                    x.set.speakerIndex = spk;
                    x.set.microphoneIndex = mic;
                }
                // M is erased after its replacement is known to be storable, so a failure keeps
                // the smaller set.
                if (!DbStorable(list->allocator, list->kind, &x.set)) {
                    return false;
                }
                KelVectorErase(&list->sets, list->sets.begin + i);
                DbInsertFront(list, &x.set);
                return true;
            }
            KEL_LOG_DEBUG(DbLog(),
                          "Update device DB request - new set is a subset of set at index = %u but with different "
                          "device selection.",
                          at);
            break;
        case 4:
            if (same) {
                KEL_LOG_DEBUG(DbLog(),
                              "Update device DB request - new set is different set compared with set at index = %u "
                              "with same selection. Merging sets to create a Unionset",
                              at);
                *stopped = true;
                // When the choice is the same although the devices differ, one larger set covers
                // both situations. A different choice leaves M alone, and the scan moves on.
                return Merge(list, i, s, c, spk, mic);
            }
            KEL_LOG_DEBUG(DbLog(),
                          "Update device DB request - new set is different set with different selection compared "
                          "with set at index = %u.",
                          at);
            break;
        case 0: KEL_LOG_DEBUG(DbLog(), "Error occured while comparing device sets"); break;
        default: KEL_LOG_DEBUG(DbLog(), "Unexpected return value of compare Sets"); break;
        }
    }
    // No rule applied. stopped is still false, which tells the caller to add s as a new set.
    return false;
}

bool LoadList(KelAllocator *allocator, KelUint32 kind) {
    if (kind != kDeviceDBVideo && kind != kDeviceDBAudio) {
        KEL_LOG_DEBUG(DbLog(), "Unknown device DB type %u", kind);
        return false;
    }
    KelUint32 count = DbStoredCount(kind);
    // Nothing stored is a success, and the list is not even created.
    if (count == 0) {
        KEL_LOG_DEBUG(DbLog(), "%s is null", DbName(kind));
        return true;
    }
    if (count > kDeviceDBMaxSets) {
        KEL_LOG_INFO(DbLog(), "%s has more than max entries = %u", DbName(kind), kDeviceDBMaxSets);
        count = kDeviceDBMaxSets;
    }
    DeviceSelectionList_ *list = DbListGetOrCreate(allocator, kind);
    if (list == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "Construct failed for %s", DbName(kind));
        return false;
    }
    KelMutexLocker lock(&list->mutex);
    KelBool rewrite = false;
    // Runs from the last entry to the first because each one is put in front of those before it.
    // Entries E0, E1, E2 go in as E2, E1, E0, and the list ends up as E0, E1, E2 again, with the
    // newest first.
    for (KelUint32 p = count; p-- > 0;) {
        DbScopedSet set(allocator);
        if (!set.built) {
            return false;
        }
        if (DeviceSelectionDBReadEntry(kind, DbStoredAt(kind, p), p, &set.set, &rewrite)) {
            DbInsertFront(list, &set.set);
        } else {
            // An unreadable entry is skipped and marks the stored list for rewriting, so it
            // disappears from the configuration as long as at least one other set was loaded.
            rewrite = true;
        }
    }
    if (rewrite) {
        DbStore(list);
    }
    DbDump(list);
    return true;
}

}  // namespace

DeviceSetMapList_ *DeviceSetMapListConstructDefault(DeviceSetMapList_ *set, KelAllocator *allocator) {
    if (set == nullptr || allocator == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "Invalid function parameters");
        return nullptr;
    }
    set->cameraIndex = kDeviceIndexNone;
    set->speakerIndex = kDeviceIndexNone;
    set->microphoneIndex = kDeviceIndexNone;
    return KelVectorConstructDefault(&set->devices, allocator) != nullptr ? set : nullptr;
}

// Builds the devices before the indexes, so on null the target is not a constructed set and must
// not be destructed.
DeviceSetMapList_ *DeviceSetMapListConstructCopy(DeviceSetMapList_ *set, const DeviceSetMapList_ *other) {
    if (KelVectorConstructCopy(&set->devices, &other->devices) == nullptr) {
        return nullptr;
    }
    set->cameraIndex = other->cameraIndex;
    set->speakerIndex = other->speakerIndex;
    set->microphoneIndex = other->microphoneIndex;
    return set;
}

DeviceSetMapList_ *DeviceSetMapListAssign(DeviceSetMapList_ *set, const DeviceSetMapList_ *other) {
    // The indexes follow after the devices have been assigned, because they refer to positions in
    // that vector. Assigning a set to itself changes nothing.
    if (set != other) {
        if (KelVectorAssign(&set->devices, &other->devices) == nullptr) {
            return nullptr;
        }
        set->cameraIndex = other->cameraIndex;
        set->speakerIndex = other->speakerIndex;
        set->microphoneIndex = other->microphoneIndex;
    }
    return set;
}

void DeviceSetMapListDestruct(DeviceSetMapList_ *set) { KelVectorDestruct(&set->devices); }

void DeviceSetMapListSwap(DeviceSetMapList_ *a, DeviceSetMapList_ *b) {
    KelVectorSwap(&a->devices, &b->devices);
    std::swap(a->cameraIndex, b->cameraIndex);
    std::swap(a->speakerIndex, b->speakerIndex);
    std::swap(a->microphoneIndex, b->microphoneIndex);
}

// Compares the devices and ignores the selected indexes: two sets with the same cameras are equal
// even when each has a different one selected.
KelBool DeviceSetMapListEqual(const DeviceSetMapList_ *a, const DeviceSetMapList_ *b) {
    return CompareVectorSet(&a->devices, &b->devices) == 1;
}

// Returns the list without holding its mutex, so a caller that reads it while updates may run has
// to lock it. Null means an unknown kind or a list not created yet.
DeviceSelectionList_ *DeviceSelectionDBGetList(KelUint32 kind) {
    DeviceSelectionList_ **slot = DbListSlot(kind);
    return slot != nullptr ? *slot : nullptr;
}

KelBool DeviceSelectionDBInitialize(KelAllocator *allocator) {
    if (allocator == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "Invalid parameters");
        return false;
    }
    // Both loads run before the results are combined, so a failure with the video list does not
    // keep the audio list from loading.
    const bool video = LoadList(allocator, kDeviceDBVideo);
    const bool audio = LoadList(allocator, kDeviceDBAudio);
    return video && audio;
}

KelBool DeviceSelectionDBUninitialize(KelAllocator *) {
    // Each list is freed with the allocator it was created with. Clearing the pointer makes a
    // repeated call do nothing and lets a later load or update start afresh.
    for (DeviceSelectionList_ **slot : {&videoList, &audioList}) {
        if (*slot != nullptr) {
            DbListDestruct(*slot);
            *slot = nullptr;
        }
    }
    return true;
}

// Writes device texts joined by commas, then the three selected indexes and, for audio, the
// microphone's property word. Two cameras with the second selected give
// "first,second;Selection=1,x,x", where x is kDeviceIndexNone. The buffer needs kDeviceDBEntryMax
// + 1 bytes, and after a false result it may hold a partial text.
KelBool DeviceSelectionGetTextFromDeviceSetMap(KelUint32 kind, const DeviceSetMapList_ *set, char *out) {
    const bool video = kind == kDeviceDBVideo;
    KelSizeT length = 0;
    out[0] = '\0';
    char device[kDeviceTextSize];
    KelUint32 i = 0;
    for (const DeviceDetail_ *d = set->devices.begin; d != set->devices.end; ++d, ++i) {
        if (!DeviceSelectionGetTextFromDeviceDetail(d, device)) {
            KEL_LOG_DEBUG(DbLog(), "Failed to get device details text for %s %s.", DbName(kind),
                          KelStringGetCStr(&d->name));
            return false;
        }
        const KelSizeT n = strlen(device);
        // The comma is counted before it is written. Texts of 3 and 4 characters bring length to
        // 3, then to 4 with the comma, then to 8.
        if (length + n + (length > 0 ? 1 : 0) > kDeviceDBEntryMax) {
            KEL_LOG_WARNING(DbLog(), "Device set map list text is too long for %s at index = %u.", DbName(kind), i);
            return false;
        }
        if (length > 0) {
            out[length++] = ',';
        }
        memcpy(out + length, device, n + 1);
        length += n;
    }
    // Selection is required just for the kind at hand: a video set has no speaker or microphone,
    // and an audio set has no camera.
    if (video && set->cameraIndex >= kDeviceIndexNone) {
        KEL_LOG_WARNING(DbLog(), "Device set map - final check on device selection is failed camera index = %u",
                        set->cameraIndex);
        return false;
    }
    if (!video && (set->microphoneIndex >= kDeviceIndexNone || set->speakerIndex >= kDeviceIndexNone)) {
        KEL_LOG_WARNING(DbLog(),
                        "Device set map - final check on device selection is failed mic index = %u, spk index = %u",
                        set->microphoneIndex, set->speakerIndex);
        return false;
    }
    // Keeps space for the tail, which is longer for audio because of the property word. The
    // microphone index is also checked against the device count, since that device is read for its
    // word below. A set without devices is refused here too.
    if (length == 0 || length + (video ? 20 : 41) > kDeviceDBEntryMax ||
        (!video && set->microphoneIndex >= KelVectorSize(&set->devices))) {
        KEL_LOG_WARNING(DbLog(), "Device set map list is invalid or too long");
        return false;
    }
    const KelSizeT room = kDeviceDBEntryMax + 1 - length;
    if (video) {
        snprintf(out + length, room, ";Selection=%u,%u,%u", set->cameraIndex, set->speakerIndex,
                 set->microphoneIndex);
    } else {
        snprintf(out + length, room, ";Selection=%u,%u,%u;Dev Properties=%u", set->cameraIndex, set->speakerIndex,
                 set->microphoneIndex, KelVectorAtConst(&set->devices, set->microphoneIndex)->properties);
    }
    return true;
}

// Parses the text made by DeviceSelectionGetTextFromDeviceSetMap. The selection is read first
// because the device loop must know which device is the microphone. The set must be constructed
// and empty. False rejects the entry, though devices may already have been added; rewrite is set
// when the stored text should be brought up to date.
KelBool DeviceSelectionDBReadEntry(KelUint32 kind, const char *stored, KelUint32 position, DeviceSetMapList_ *set,
                                   KelBool *rewrite) {
    const char *name = DbName(kind);
    const bool video = kind == kDeviceDBVideo;
    if (stored == nullptr || stored[0] == '\0') {
        KEL_LOG_WARNING(DbLog(), "Invalid device details at index %u for %s.", position, name);
        return false;
    }
    // At most 8,095 characters are read.
    char text[kDeviceDBEntryMax];
    const KelSizeT length = strnlen(stored, sizeof text - 1);
    memcpy(text, stored, length);
    text[length] = '\0';

    bool oldFormat = false;
    KelUint32 storedWord = 0;
    if (!video) {
        // The word belongs to the selected microphone and is applied once that device is reached.
        // Entries without this part are still accepted and get default settings instead.
        const char *properties = strstr(text, "Dev Properties=");
        if (properties != nullptr) {
            const char *p = properties + strlen("Dev Properties=");
            DbReadNumber(&p, &storedWord);
        } else {
            KEL_LOG_WARNING(DbLog(),
                            "Audio Device Selection DB at index %u is old format with no dev properties - will "
                            "update to current default.",
                            position);
            oldFormat = true;
            *rewrite = true;
        }
    }
    const char *selection = strstr(text, "Selection=");
    if (selection == nullptr) {
        KEL_LOG_WARNING(DbLog(), "Invalid device selection at index %u for %s device set map list.", position, name);
        return false;
    }
    const char *p = selection + strlen("Selection=");
    if (*p == '\0') {
        KEL_LOG_WARNING(DbLog(), "Invalid device selection at index %u for %s.", position, name);
        return false;
    }
    KelUint32 camera = 0;
    KelUint32 speaker = 0;
    KelUint32 microphone = 0;
    if (!DbReadNumber(&p, &camera)) {
        KEL_LOG_WARNING(DbLog(), "Invalid video device selection value at index %u for %s.", position, name);
        return false;
    }
    // The separator is tested before the next number, so a text that ends early fails here and
    // nothing past its terminator is read.
    if (*p++ != ',' || !DbReadNumber(&p, &speaker)) {
        KEL_LOG_WARNING(DbLog(), "Invalid speaker device selection value at index %u for %s.", position, name);
        return false;
    }
    if (*p++ != ',' || !DbReadNumber(&p, &microphone)) {
        KEL_LOG_WARNING(DbLog(), "Invalid mic device selection value at index %u for %s.", position, name);
        return false;
    }
    if (video) {
        if (camera > 29) {
            KEL_LOG_WARNING(DbLog(), "Invalid video device selection index value %u at list map index %u for %s.",
                            camera, position, name);
            return false;
        }
        // The stored values for the other kind are read to get past them, then replaced, so a
        // video set cannot carry audio indexes and an audio set cannot carry a camera.
        speaker = kDeviceIndexNone;
        microphone = kDeviceIndexNone;
    } else {
        if (speaker > 29 || microphone > 29) {
            KEL_LOG_WARNING(DbLog(), "Invalid audio device selection for list map index %u for %s. Mic = %u, Spk = %u",
                            position, name, microphone, speaker);
            return false;
        }
        camera = kDeviceIndexNone;
    }

    // The devices: texts up to "," or ";" until the selection begins.
    DeviceDetail_ device;
    if (DeviceDetailConstructDefault(&device, set->devices.allocator) == nullptr) {
        return false;
    }
    const char *cursor = text;
    char piece[kDeviceTextSize];
    for (;;) {
        const KelSizeT n = strcspn(cursor, ",;");
        // A text too long for piece is cut, but the cursor later moves on by its full length n, so
        // the next device still starts at the right place.
        const KelSizeT take = n < sizeof piece - 1 ? n : sizeof piece - 1;
        memcpy(piece, cursor, take);
        piece[take] = '\0';
        if (!DeviceSelectionGetDeviceDetailFromText(piece, &device)) {
            // A text that is no device ends the list without an error of its own. The checks on
            // count and indexes below decide whether what was read so far is enough.
            break;
        }
        const KelSizeT at = KelVectorSize(&set->devices);
        // The vector's size is the index the device is about to get, so this matches the selected
        // microphone. An old entry keeps its own word with automatic gain added; a newer one takes
        // the stored word.
        if (!video && at == microphone) {
            device.properties = oldFormat ? device.properties | kDeviceAutoGain : storedWord;
        }
        if (!KelVectorPushBack(&set->devices, &device)) {
            break;
        }
        if (cursor[n] == '\0') {
            KEL_LOG_WARNING(DbLog(), "Unexpected end of string for device selection at index %u for %s.", position,
                            name);
            *rewrite = true;
            break;
        }
        cursor += n + 1;
        const char *equals = strchr(cursor, '=');
        // Measures the name before the next equals sign. At "B;Selection=1" it is the 11
        // characters "B;Selection", so B is read as a device; at "Selection=1" it is exactly the 9
        // of the keyword, and the loop ends.
        const KelSizeT head = equals != nullptr ? static_cast<KelSizeT>(equals - cursor) : strlen(cursor);
        if (head == strlen("Selection") && KelStrNCaseCmp(cursor, "Selection", head) == 0) {
            break;
        }
    }
    DeviceDetailDestruct(&device);

    const KelSizeT n = KelVectorSize(&set->devices);
    // Has to wait until the loop is done, because it compares the microphone with the speaker,
    // which may come later in the text.
    if (!video && oldFormat && speaker < n && microphone < n) {
        DeviceDetail_ *mic = KelVectorAt(&set->devices, microphone);
        const DeviceDetail_ *spk = KelVectorAtConst(&set->devices, speaker);
        // Echo cancellation is left as it is when microphone and speaker are one device with a
        // recommended name. Any other pair in an old entry gets it switched on.
        const bool headset = DeviceSelectionIsSameDevice(mic, spk) &&
                             DeviceSelectionIsDeviceNameRecommended(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                                                                    KelStringGetCStr(&mic->name), nullptr);
        if (!headset) {
            mic->properties |= kDeviceEchoCancellation;
        }
    }
    bool valid = true;
    if (video) {
        // The same minimum as for updates: with fewer than two cameras there is no choice to
        // remember. Audio needs three devices, since one speaker and one microphone leave no
        // choice either.
        if (n < 2) {
            KEL_LOG_WARNING(DbLog(), "Video Device Selection DB with %u devices in an invalid entry",
                            static_cast<unsigned>(n));
            valid = false;
        }
        valid = valid && camera < n;
    } else {
        if (n < 3) {
            KelUint32 speakers = 0;
            for (const DeviceDetail_ *d = set->devices.begin; d != set->devices.end; ++d) {
                speakers += DeviceDetailKind(d) == kDeviceTypeSpeaker ? 1 : 0;
            }
            KEL_LOG_WARNING(DbLog(), "Audio Device Selection DB with %u speakers and %u microphones is an invalid entry.",
                            speakers, static_cast<unsigned>(n) - speakers);
            valid = false;
        }
        valid = valid && speaker < n && microphone < n;
    }
    if (!valid) {
        KEL_LOG_WARNING(DbLog(), "Invalid device selection or invalid number of devices for %s.", name);
        return false;
    }
    // The indexes are written after all checks have passed, so a rejected set still has no
    // selection.
    set->cameraIndex = camera;
    set->speakerIndex = speaker;
    set->microphoneIndex = microphone;
    return true;
}

KelBool DeviceSelectionDBUpdateDeviceSetMap(KelAllocator *allocator, KelUint32 kind,
                                            const KelVector_DeviceDetail_ *devices, KelUint32 cameraIndex,
                                            KelUint32 speakerIndex, KelUint32 microphoneIndex,
                                            DeviceSelectionDBFollowUp_ *followUp) {
    // Cleared before the parameters are checked, so a caller sees no old answer on any return
    // path.
    if (followUp != nullptr) {
        followUp->changed = false;
        followUp->asked = false;
    }
    if (allocator == nullptr || devices == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "Invalid parameters");
        return false;
    }
    const KelSizeT n = KelVectorSize(devices);
    if (kind == kDeviceDBVideo) {
        // Too few devices is a normal situation and not an error, so the call succeeds without
        // touching the list.
        if (n < 2) {
            KEL_LOG_DEBUG(DbLog(), "Number of devices to be added to %s is less than 2. Ignoring", DbName(kind));
            return true;
        }
        if (cameraIndex >= n) {
            KEL_LOG_DEBUG(DbLog(), "Invalid selection index for video device");
            return false;
        }
    } else if (kind == kDeviceDBAudio) {
        if (n <= 2) {
            KEL_LOG_DEBUG(DbLog(), "Number of devices to be added to %s is less than 3. Ignoring", DbName(kind));
            return true;
        }
        if (speakerIndex >= n || microphoneIndex >= n) {
            KEL_LOG_DEBUG(DbLog(), "Invalid selection index for audio devices");
            return false;
        }
    } else {
        KEL_LOG_DEBUG(DbLog(), "Device DB type %d is unknown", static_cast<int>(kind));
        return false;
    }
    DeviceSelectionList_ *list = DbListGetOrCreate(allocator, kind);
    if (list == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "%s construct failed", DbName(kind));
        return false;
    }
    KelMutexLocker lock(&list->mutex);
    bool stopped = false;
    bool changed = Scan(list, devices, cameraIndex, speakerIndex, microphoneIndex, followUp, &stopped);
    // No learned set had a rule for this one. When a rule did apply but failed, stopped is true
    // and the list stays without the new set.
    if (!stopped) {
        DbScopedSet x(allocator);
        if (x.built && KelVectorAssign(&x.set.devices, devices) != nullptr) {
            if (kind == kDeviceDBVideo) {
                x.set.cameraIndex = cameraIndex;
            } else {
                x.set.speakerIndex = speakerIndex;
                x.set.microphoneIndex = microphoneIndex;
            }
            if (DbStorable(allocator, kind, &x.set)) {
                // Makes room by dropping the oldest sets in one go, from index kDeviceDBKeptSets
                // to the end. It happens after the storable check, so a set that cannot be stored
                // does not cost any learned ones.
                if (KelVectorSize(&list->sets) >= kDeviceDBMaxSets) {
                    KEL_LOG_DEBUG(DbLog(), "%u device set maps in %s will be erased.",
                                  static_cast<unsigned>(KelVectorSize(&list->sets) - kDeviceDBKeptSets), DbName(kind));
                    KelVectorEraseRange(&list->sets, list->sets.begin + kDeviceDBKeptSets, list->sets.end);
                    // The shortened list is stored at once, so the configuration matches memory
                    // even if the insert below fails.
                    DbStore(list);
                }
                changed = DbInsertFront(list, &x.set);
            }
        }
    }
    if (changed) {
        DbStore(list);
    } else {
        KEL_LOG_DEBUG(DbLog(), "%s is not updated as it is up-to-date.", DbName(kind));
    }
    if (followUp != nullptr) {
        followUp->changed = changed;
    }
    DbDump(list);
    // True means the request was handled, not that something changed. Whether the list changed is
    // reported in followUp.
    return true;
}

namespace {

// The first qualifying learned set for the relation (1 equal, 2 the current
// list a proper subset).
bool SelectVideo(KelUint32 relation, const DeviceSelectionList_ *list, const KelVector_DeviceDetail_ *current,
                 DeviceDetail_ *record, KelUint32 *position) {
    for (const DeviceSetMapList_ *s = list->sets.begin; s != list->sets.end; ++s) {
        // A learned set smaller than the current list can match neither relation, so the size test
        // saves the costly comparison. The index tests come before the selected camera is read.
        if (KelVectorSize(&s->devices) < KelVectorSize(current) || CompareVectorSet(&s->devices, current) != relation ||
            s->cameraIndex > 29 || s->cameraIndex >= KelVectorSize(&s->devices)) {
            continue;
        }
        const DeviceDetail_ *camera = KelVectorAtConst(&s->devices, s->cameraIndex);
        // With relation 2 the learned camera may be missing now. Learned A, B, C with C selected
        // gives nothing for a current A, B, and the search goes on; a learned A, B, D with B
        // selected gives position 1.
        const KelUint32 at = DeviceSelectionIsDeviceInList(current, camera);
        if (at < kDeviceIndexNone) {
            // The record gets the learned device with its stored properties, while the position
            // counts in the current list.
            if (record != nullptr) {
                DeviceDetailAssign(record, camera);
            }
            *position = at;
            return true;
        }
    }
    return false;
}

bool SelectAudio(KelUint32 relation, const DeviceSelectionList_ *list, const KelVector_DeviceDetail_ *current,
                 DeviceDetail_ *speaker, DeviceDetail_ *microphone, KelUint32 *speakerAt, KelUint32 *microphoneAt) {
    // Works like SelectVideo but needs both devices of one learned set to be present. A set that
    // has just one of them is passed over, so a speaker and a microphone from different sets are
    // not combined.
    for (const DeviceSetMapList_ *s = list->sets.begin; s != list->sets.end; ++s) {
        const KelSizeT n = KelVectorSize(&s->devices);
        if (n < KelVectorSize(current) || CompareVectorSet(&s->devices, current) != relation ||
            s->speakerIndex > 29 || s->microphoneIndex > 29 || s->speakerIndex >= n || s->microphoneIndex >= n) {
            continue;
        }
        const DeviceDetail_ *spk = KelVectorAtConst(&s->devices, s->speakerIndex);
        const DeviceDetail_ *mic = KelVectorAtConst(&s->devices, s->microphoneIndex);
        const KelUint32 a = DeviceSelectionIsDeviceInList(current, spk);
        const KelUint32 b = DeviceSelectionIsDeviceInList(current, mic);
        if (a < kDeviceIndexNone && b < kDeviceIndexNone) {
            if (speaker != nullptr) {
                DeviceDetailAssign(speaker, spk);
            }
            if (microphone != nullptr) {
                DeviceDetailAssign(microphone, mic);
            }
            *speakerAt = a;
            *microphoneAt = b;
            return true;
        }
    }
    return false;
}

}  // namespace

KelUint32 DeviceSelectionDBSelectVideoDevice(const KelVector_DeviceDetail_ *cameras, DeviceDetail_ *record) {
    DeviceSelectionList_ *list = videoList;
    if (list == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "No devices in video selection DB.");
        return kDeviceIndexNone;
    }
    KelMutexLocker lock(&list->mutex);
    KelUint32 position = kDeviceIndexNone;
    // The whole list is searched for an equal set before any larger set is considered, so an exact
    // match far back wins over a newer set that merely contains the current cameras. Without a
    // match, the result is kDeviceIndexNone and the record is untouched.
    if (SelectVideo(1, list, cameras, record, &position)) {
        KEL_LOG_DEBUG(DbLog(), "Selected the camera with Id = %s & name = %s from equal set",
                      KelStringGetCStr(&KelVectorAtConst(cameras, position)->identifier),
                      KelStringGetCStr(&KelVectorAtConst(cameras, position)->name));
    } else if (SelectVideo(2, list, cameras, record, &position)) {
        KEL_LOG_DEBUG(DbLog(), "Selected the camera with Id = %s & name = %s from sub set",
                      KelStringGetCStr(&KelVectorAtConst(cameras, position)->identifier),
                      KelStringGetCStr(&KelVectorAtConst(cameras, position)->name));
    } else {
        KEL_LOG_DEBUG(DbLog(), "Failed to find a matching set for video device selection");
        KEL_LOG_DEBUG(DbLog(), "No camera could be selected based on device selection DB.");
    }
    return position;
}

// The two indexes are written just on success, and their pointers must not be null, while the two
// device records are optional. The microphone comes before the speaker here, the reverse of
// SelectAudio's order, so the arguments are easy to swap by mistake.
KelBool DeviceSelectionDBSelectAudioDevices(const KelVector_DeviceDetail_ *set, KelUint32 *microphoneIndex,
                                            KelUint32 *speakerIndex, DeviceDetail_ *microphone,
                                            DeviceDetail_ *speaker) {
    DeviceSelectionList_ *list = audioList;
    if (list == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "No devices in audio selection DB.");
        return false;
    }
    KelMutexLocker lock(&list->mutex);
    KelUint32 s = kDeviceIndexNone;
    KelUint32 m = kDeviceIndexNone;
    const char *how = nullptr;
    if (SelectAudio(1, list, set, speaker, microphone, &s, &m)) {
        how = "equal set";
    } else if (SelectAudio(2, list, set, speaker, microphone, &s, &m)) {
        how = "sub set";
    }
    // Still null when neither the equal nor the larger sets gave a pair. Returning here also keeps
    // s and m, which are then kDeviceIndexNone, from being used as positions in the log call
    // below.
    if (how == nullptr) {
        KEL_LOG_DEBUG(DbLog(), "Failed to find a matching set for audio device selection");
        KEL_LOG_DEBUG(DbLog(), "Failed to select microphone using audio selection DB.");
        KEL_LOG_DEBUG(DbLog(), "Failed to select speaker using audio selection DB.");
        return false;
    }
    KEL_LOG_DEBUG(DbLog(), "Selected speaker with Id = %s & name = %s & mic with id = %s & name = %s from %s",
                  KelStringGetCStr(&KelVectorAtConst(set, s)->identifier),
                  KelStringGetCStr(&KelVectorAtConst(set, s)->name),
                  KelStringGetCStr(&KelVectorAtConst(set, m)->identifier),
                  KelStringGetCStr(&KelVectorAtConst(set, m)->name), how);
    *speakerIndex = s;
    *microphoneIndex = m;
    return true;
}
