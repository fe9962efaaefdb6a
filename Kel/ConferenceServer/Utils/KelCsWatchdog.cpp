/*
 * Decides whether components are still alive by comparing the age of each one's last time stamp
 * with its expiry time. Registration claims a slot in one static registry and stamps it, alive
 * reports refresh the stamp, and the scan reads the stamps against the clock. Names and expiry
 * times are plain fields under the registry mutex, while flags and stamps are atomics.
 * Initialisation must come first, because it constructs the mutex and the names that the other
 * calls use.
 */
#include "Kel/ConferenceServer/Utils/KelCsWatchdog.h"

#include <atomic>

#include "Kel/ConferenceServer/Utils/KelCsUtilsLog.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelMutex.h"

namespace {

// Two time-stamp slots written without a lock by one writer at a time: the
// writer fills the slot not in use (bumping its sequence first) and then
// flips `current`, so a reader sees either the old or the new stamp and can
// tell from the sequence whether the slot changed under it.
struct Stamp {
    std::atomic<KelUint32> current;
    std::atomic<KelUint32> writing;
    std::atomic<KelTime> slot[2];
    std::atomic<KelUint32> sequence[2];
};

struct Component {
    std::atomic<KelUint32> inUse;
    std::atomic<KelUint32> enabled;
    KelString name;
    KelTime expireTime;
    Stamp stamp;
};

struct Registry {
    KelInt initCount = 0;
    std::atomic<KelUint32> service{0};
    std::atomic<KelUint32> forcedFailure{0};
    KelMutex mutex;
    Component components[kelCsWatchdogComponentCount];
};

Registry registry;

bool ValidId(KelUint id) { return id < static_cast<KelUint>(kelCsWatchdogComponentCount); }

// `from` is taken by value because compare_exchange_strong overwrites its expected value on
// failure. False means that the flag did not hold `from` and was left alone.
bool Swap(std::atomic<KelUint32> *flag, KelUint32 from, KelUint32 to) {
    return flag->compare_exchange_strong(from, to);
}

bool WriteStamp(Stamp *stamp) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelUint32 free = 0;
    if (!stamp->writing.compare_exchange_strong(free, 1)) {
        return true;  // another writer is stamping the same moment
    }
    // From here to the release of `writing` no other writer touches the slots. With `old` 0 the
    // stamp goes to slot 1, and the next one goes back to slot 0. A failed swap below means that a
    // flag changed while this writer had claimed it, which callers turn into a forced failure.
    const KelUint32 old = stamp->current.load();
    const KelUint32 next = 1 - old;
    stamp->sequence[next].fetch_add(1);
    stamp->slot[next].store(now);
    const bool flipped = Swap(&stamp->current, old, next);
    const bool released = Swap(&stamp->writing, 1, 0);
    return flipped && released;
}

KelTime ReadStamp(const Stamp *stamp, KelTime now) {
    const KelUint32 index = stamp->current.load();
    const KelUint32 before = stamp->sequence[index].load();
    const KelTime time = stamp->slot[index].load();
    if (stamp->sequence[index].load() != before) {
        return now;  // written just now: as fresh as a reading of the clock
    }
    return time;
}

// The flag stays set until the registry is built anew from a count of zero; disabling the watchdog
// or unregistering the component does not clear it.
void ForceFailure(const char *what, KelInt id) {
    KEL_LOG_FATAL(KelCsUtilsGetLog(), "%s failed for component id %d, forcing watchdog failure.", what, id);
    registry.forcedFailure.store(1);
}

}  // namespace

KelBool KelCsWatchdogInitialize(void) {
    // The count is a plain integer, so initialising and uninitialising must not run at the same
    // time on two threads.
    if (registry.initCount > 0) {
        ++registry.initCount;
        return true;
    }
    registry.service.store(0);
    registry.forcedFailure.store(0);
    if (KelMutexConstruct(&registry.mutex) == nullptr) {
        return false;
    }
    for (KelInt i = 0; i < kelCsWatchdogComponentCount; ++i) {
        Component *c = &registry.components[i];
        c->inUse.store(0);
        c->enabled.store(0);
        c->expireTime = 0;
        c->stamp.current.store(0);
        c->stamp.writing.store(0);
        for (int s = 0; s < 2; ++s) {
            c->stamp.slot[s].store(0);
            c->stamp.sequence[s].store(0);
        }
        if (KelStringConstructDefault(&c->name, KelMallocAllocatorGetDefault()) == nullptr) {
            // Only the names before the failing one exist: a failure at i = 3 destructs 0, 1 and
            // 2. The count is still 0, so a later call starts from the beginning.
            for (KelInt j = 0; j < i; ++j) {
                registry.components[j].inUse.store(0);
                KelStringDestruct(&registry.components[j].name);
            }
            KelMutexDestruct(&registry.mutex);
            return false;
        }
    }
    registry.initCount = 1;
    return true;
}

void KelCsWatchdogUninitialize(void) {
    // A surplus call at count 0 changes nothing; at count 2 the first call leaves 1 and keeps the
    // registry.
    if (registry.initCount == 0 || --registry.initCount > 0) {
        return;
    }
    registry.service.store(0);
    for (Component &c : registry.components) {
        c.inUse.store(0);
        KelStringDestruct(&c.name);
    }
    KelMutexDestruct(&registry.mutex);
}

void KelCsWatchdogEnable(void) { Swap(&registry.service, 0, 1); }

void KelCsWatchdogDisable(void) { Swap(&registry.service, 1, 0); }

KelInt KelCsWatchdogRegisterComponent(const char *name, KelTime expireTime) {
    KelMutexLock(&registry.mutex);
    KelInt id = -1;
    // The lowest free slot wins and its index becomes the identifier, so a freed identifier is
    // handed out again.
    for (KelInt i = 0; i < kelCsWatchdogComponentCount; ++i) {
        if (registry.components[i].inUse.load() == 0) {
            id = i;
            break;
        }
    }
    if (id < 0) {
        KelMutexUnlock(&registry.mutex);
        KEL_LOG_ERROR(KelCsUtilsGetLog(), "%s", "KelCsWatchdog has run out of components.");
        return -1;
    }
    Component *c = &registry.components[id];
    // Unregistering leaves this flag as it was, so a reused slot could otherwise start out
    // enabled.
    c->enabled.store(0);
    const bool named = KelStringAssignCStr(&c->name, name != nullptr ? name : "") != nullptr;
    c->expireTime = expireTime;
    // The fresh stamp makes the expiry time run from registration instead of from a former owner's
    // last report. The slot is claimed last, so a failed name or stamp leaves it free.
    const bool ok = named && WriteStamp(&c->stamp) && Swap(&c->inUse, 0, 1);
    KelMutexUnlock(&registry.mutex);
    if (!ok) {
        ForceFailure("KelCsWatchdogComponentPutInUse", id);
        return -1;
    }
    return id;
}

void KelCsWatchdogUnregisterComponent(KelUint id) {
    if (!ValidId(id)) {
        return;
    }
    KelMutexLock(&registry.mutex);
    Swap(&registry.components[id].inUse, 1, 0);
    KelMutexUnlock(&registry.mutex);
}

// Enabling does not refresh the stamp. A component registered at 1000 s with 5 s to expire, and
// enabled at 1010 s without a report, is expired at once.
void KelCsWatchdogEnableComponent(KelUint id) {
    if (ValidId(id)) {
        Swap(&registry.components[id].enabled, 0, 1);
    }
}

void KelCsWatchdogDisableComponent(KelUint id) {
    if (ValidId(id)) {
        Swap(&registry.components[id].enabled, 1, 0);
    }
}

void KelCsWatchdogChangeComponentExpireTime(KelUint id, KelTime expireTime) {
    if (!ValidId(id)) {
        return;
    }
    KelMutexLock(&registry.mutex);
    registry.components[id].expireTime = expireTime;
    KelMutexUnlock(&registry.mutex);
}

void KelCsWatchdogComponentOk(KelUint id) {
    if (ValidId(id) && !WriteStamp(&registry.components[id].stamp)) {
        ForceFailure("KelCsWatchdogComponentIsOk", static_cast<KelInt>(id));
    }
}

KelBool KelCsWatchdogGetExpired(KelVector_KelString *expired) {
    if (expired != nullptr) {
        KelVectorClear(expired);
    }
    // Checked ahead of the service flag, so a forced failure is reported even while the watchdog
    // is off, and with an empty list.
    if (registry.forcedFailure.load() == 1) {
        return true;
    }
    if (registry.service.load() == 0) {
        return false;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelBool result = false;
    KelMutexLock(&registry.mutex);
    for (Component &c : registry.components) {
        if (c.inUse.load() == 0 || c.enabled.load() == 0) {
            continue;
        }
        // An age equal to the expiry time still passes. A slot that changed during the read yields
        // `now`, hence age 0.
        if (now - ReadStamp(&c.stamp, now) <= c.expireTime) {
            continue;
        }
        result = true;
        if (expired == nullptr) {
            break;
        }
        // A name that cannot be listed still counts as expired.
        const KelSizeT size = KelVectorSize(expired);
        // Capacity grows 2, 4, 8 and so on. When growing fails the name is left out, but `result`
        // is already true and the scan goes on.
        if (size == KelVectorCapacity(expired) && !KelVectorReserve(expired, size == 0 ? 2 : 2 * size)) {
            continue;
        }
        KelVectorPushBack(expired, &c.name);
    }
    KelMutexUnlock(&registry.mutex);
    return result;
}
