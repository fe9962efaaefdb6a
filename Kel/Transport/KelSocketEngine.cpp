/*
 * Runs socket callbacks from a loop driven one cycle at a time by KelSocketEngineExecute. A cycle
 * holds the mutex to take in new listeners and submit queued registration changes, waits without
 * it, then takes it again to turn the returned records into callbacks. Each callback runs with the
 * mutex released, so callbacks and other threads can change listeners meanwhile. Such changes
 * collect in a list for the next cycle, and a byte written to a socket pair ends a wait that would
 * delay them. The same pair carries the handshake by which destruction waits for the executing
 * thread to leave.
 */
#include "Kel/Transport/KelSocketEngine.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Platform/KelPlatformEventQueue.h"

// A list of registration changes submitted with one wait.
struct KelSocketEngineChangeList_ {
    // The array holds capacity records, of which the first count are in use. The capacity is also
    // needed to give the array back, since the allocator is told the size.
    KelPlatformEvent *events;
    KelUint32 capacity;
    KelUint32 count;
};

// The system part: the event queue and the lists handed to it.
struct KelSocketEngineSystem_ {
    // Used without the mutex during the wait, and under it for submitting changes and forgetting
    // descriptors.
    KelPlatformEventQueue queue;
    // Addresses to compare with the returned records. They are not dereferenced, because a removed
    // listener may already be freed.
    KelVector_KelSocketListenerPtr removedWhileWaiting;
    // One list collects changes while the other is handed to the queue. PrepareWait empties the
    // submitted one before it releases the mutex, so outside that step only the filling list has
    // entries.
    KelSocketEngineChangeList_ changeLists[2];
    KelUint32 fillingIndex;    // the list collecting changes now
    // While the engine waits, this array belongs to the waiting thread. RemoveListener edits it in
    // the executing state only, and otherwise notes the address in removedWhileWaiting.
    KelPlatformEvent *events;  // returned records
    KelUint32 eventCapacity;
    // Zero from PrepareWait until the wait's result is taken over under the mutex. It bounds the
    // records that RemoveListener may clear.
    KelInt eventCount;         // returned by the last wait
    // Records after this index are still to come, so those are the ones a removal during a
    // callback has to clear.
    KelInt handlingIndex;      // record being handled, -1 outside the callbacks
};

// An assertion reported with the given expression text.
#define SE_ASSERT_TEXT(expr, text) ((expr) ? static_cast<void>(0) : KelDoAssert_(text, __func__, __FILE__, __LINE__))

namespace {

// Indexed by the condition number, so the order must follow the values of the
// KEL_SOCKET_CONDITION_ constants.
constexpr const char *kConditionNames[kelSocketConditionCount] = {"readable", "writable", "accepting", "connected"};
constexpr const char *kWakeupName = "KelSocketEngine wakeup socket";
constexpr const char *kReverseWakeupName = "KelSocketEngine reverse wakeup socket";
// Must be at least 1, because construction writes the first change straight into the list without
// a check for room.
constexpr KelUint32 kInitialChangeCapacity = 64;
// PrepareWait enlarges the record array once there are more listeners than this.
constexpr KelUint32 kInitialEventCapacity = 1024;
// Times are in nanoseconds, so this is 30 ms.
constexpr KelTime kDefaultMaxSleepTime = 30000000;
// 50 ms, in nanoseconds.
constexpr KelTime kDefaultDelayWarningThreshold = 50000000;
// The largest relative timeout a 32-bit seconds field holds:
// 2,147,483,647.999999999 s. Anything longer waits without a timeout.
constexpr KelTime kMaxTimeout = 2147483647LL * 1000000000LL + 999999999LL;

// Waits that lasted longer than planned, over all engines. Read from any thread.
std::atomic<KelUint32> waitingCount{0};

inline int Category() { return kelSocketEngineLogCategory; }

// Four conditions share two filters: readable and accepting use the read filter, writable and
// connected the write filter. That is why adding or deleting a registration must first look at the
// partner condition.
int16_t FilterOf(KelUint32 condition) {
    return (condition == KEL_SOCKET_CONDITION_READABLE || condition == KEL_SOCKET_CONDITION_ACCEPTING)
               ? KEL_PLATFORM_EVFILT_READ
               : KEL_PLATFORM_EVFILT_WRITE;
}

// The condition sharing the same filter.
KelUint32 PartnerOf(KelUint32 condition) {
    // The relation works both ways: the partner of a partner is the condition itself. The default
    // case serves connected.
    switch (condition) {
        case KEL_SOCKET_CONDITION_READABLE:
            return KEL_SOCKET_CONDITION_ACCEPTING;
        case KEL_SOCKET_CONDITION_ACCEPTING:
            return KEL_SOCKET_CONDITION_READABLE;
        case KEL_SOCKET_CONDITION_WRITABLE:
            return KEL_SOCKET_CONDITION_CONNECTED;
        default:
            return KEL_SOCKET_CONDITION_WRITABLE;
    }
}

// Milliseconds and six further digits of nanoseconds, for "%lld.%06ld ms".
long long WholeMs(KelTime t) { return static_cast<long long>(t / 1000000); }
// The sign is dropped here because WholeMs already prints it. A time of 1234567 gives 1 and
// 234567, printed as 1.234567 ms, and -1500000 gives -1.500000 ms.
long SubMs(KelTime t) {
    const KelTime r = t % 1000000;
    return static_cast<long>(r < 0 ? -r : r);
}

// Adapter through which the event queue allocates from the engine's allocator. A request above the
// allocator's maximum is answered with null here and does not reach the allocator.
void *EngineAllocate(void *context, size_t size) {
    auto *allocator = static_cast<KelAllocator *>(context);
    if (size > KelAllocatorGetMaxSize(allocator)) {
        return nullptr;
    }
    return KelAllocatorAllocate(allocator, size);
}

void EngineDeallocate(void *context, void *block, size_t size) {
    KelAllocatorDeallocate(static_cast<KelAllocator *>(context), block, size);
}

// Grows an array of platform records to at least needed entries, by doubling
// or to the needed size when doubling is not enough. The first count records
// are kept.
bool GrowRecords(KelAllocator *allocator, KelPlatformEvent **records, KelUint32 *capacity, KelUint32 count,
                 KelUint64 needed) {
    // Existing room is enough, so nothing moves and pointers into the array stay valid.
    if (needed <= *capacity) {
        return true;
    }
    // Computed in 64 bits, so doubling a 32-bit capacity cannot wrap around.
    KelUint64 newCapacity = static_cast<KelUint64>(*capacity) * 2;
    // This also covers the first allocation, where doubling 0 gives 0. From 1024, a need of 1025
    // gives 2048, while a need of 3000 gives 3000.
    if (newCapacity < needed) {
        newCapacity = needed;
    }
    // Capacities are passed to the event queue as int, so they must not exceed 2147483647.
    if (newCapacity > 0x7FFFFFFF) {
        return false;
    }
    // The old array is kept until the new one exists. On failure the records, the pointer and the
    // capacity are all unchanged, and the caller can go on with what it had.
    auto *grown = static_cast<KelPlatformEvent *>(
        KelAllocatorAllocateArray_(allocator, static_cast<KelSizeT>(newCapacity), sizeof(KelPlatformEvent)));
    if (!grown) {
        return false;
    }
    if (*records) {
        // PrepareWait passes a count of 0 because the records of the last cycle are no longer
        // needed.
        if (count) {
            std::memcpy(grown, *records, count * sizeof(KelPlatformEvent));
        }
        // Has to come before the capacity is overwritten, since the old block is returned with its
        // old size.
        KelAllocatorDeallocate(allocator, *records, *capacity * sizeof(KelPlatformEvent));
    }
    *records = grown;
    *capacity = static_cast<KelUint32>(newCapacity);
    return true;
}

// ---- wake-up characters ----

bool WriteCharToSocket(KelSocket *socket, char c, const char *name) {
    KelSizeT sent = 0;
    const KelSocketStatus status = KelSocketSend(socket, &c, 1, 0, &sent);
    if (status != KEL_SOCKET_STATUS_OK) {
        KEL_LOG_ERROR(Category(), "Error writing to %s: %d", name, static_cast<int>(status));
        return false;
    }
    // The callers count on one byte standing for one wake-up, so any other length is reported as a
    // failure.
    if (sent != 1) {
        KEL_LOG_ERROR(Category(), "Unexpected write length (length %lu) for 1-byte write to %s",
                      static_cast<unsigned long>(sent), name);
        return false;
    }
    KEL_LOG_DEBUG(Category(), "Wrote character '%c' to %s", c, name);
    return true;
}

bool ReadCharFromSocket(KelSocket *socket, char *c, const char *name) {
    KelSizeT received = 0;
    const KelSocketStatus status = KelSocketRecv(socket, c, 1, 0, &received);
    if (status != KEL_SOCKET_STATUS_OK) {
        KEL_LOG_ERROR(Category(), "Error reading from %s: %d", name, static_cast<int>(status));
        return false;
    }
    // A successful receive of zero bytes means that the other end of the pair has been closed.
    if (received == 0) {
        KEL_LOG_ERROR(Category(), "Error reading from %s: unexpectedly closed", name);
        return false;
    }
    if (received != 1) {
        KEL_LOG_ERROR(Category(), "Error reading from %s: unexpected length %lu", name,
                      static_cast<unsigned long>(received));
        return false;
    }
    return true;
}

// Under the mutex: one 'I' in flight at most.
void WakeInternal(KelSocketEngine *se) {
    // The flag stays set until HandleWakeup reads the byte. Ten changes during one wait therefore
    // cost one write.
    if (!se->internalWakeupPending) {
        se->internalWakeupPending = true;
        WriteCharToSocket(&se->wakeupSockets[0], 'I', kWakeupName);
    }
}

// Releases the mutex and, when wake and the engine waits for its sockets,
// then writes the 'I' that wakes it. The pending flag is set under the
// mutex, so that one 'I' at most is in flight; the engine clears it only
// when it reads the character. Writing outside the mutex lets the woken
// engine run its cycle at once instead of blocking on the mutex that the
// waking thread still holds (on one core: two more switches per wake-up).
void UnlockAndWake(KelSocketEngine *se, bool wake) {
    // In the idle and executing states no byte is needed, because the next PrepareWait submits the
    // queued changes anyway. The decision is made under the mutex and kept in a local, as the
    // state may change once the mutex is free.
    const bool claimed = wake && se->state == KEL_SOCKET_ENGINE_WAITING_ && !se->internalWakeupPending;
    if (claimed) {
        se->internalWakeupPending = true;
    }
    KelMutexUnlock(&se->mutex);
    if (claimed) {
        WriteCharToSocket(&se->wakeupSockets[0], 'I', kWakeupName);
    }
}

// ---- change lists ----

bool AddEvToChangeList(KelSocketEngine *se, int fd, int16_t filter, uint16_t flags, void *udata) {
    // The caller holds the mutex. The change does not take effect here: it stays in the filling
    // list until the next PrepareWait submits it.
    KelSocketEngineSystem_ *sys = se->system;
    KelSocketEngineChangeList_ *list = &sys->changeLists[sys->fillingIndex];
    KEL_LOG_DEBUG(Category(),
                  "Adding kqueue event to change list %d: ident=%lu, filter=%d, flags=%#x, fflags=%#x, data=%ld, "
                  "udata=%p",
                  static_cast<int>(sys->fillingIndex), static_cast<unsigned long>(fd), static_cast<int>(filter),
                  static_cast<unsigned>(flags), 0u, 0L, udata);
    // Asks for just one more entry, but GrowRecords doubles, so a full list of 64 becomes 128 and
    // the following additions need no allocation.
    if (list->count == list->capacity &&
        !GrowRecords(se->allocator, &list->events, &list->capacity, list->count,
                     static_cast<KelUint64>(list->count) + 1)) {
        KEL_LOG_ERROR(Category(), "Unable to reserve space for kqueue event in change list %d, position %d",
                      static_cast<int>(sys->fillingIndex), static_cast<int>(list->count));
        return false;
    }
    KelPlatformEvent *e = &list->events[list->count++];
    e->ident = static_cast<uintptr_t>(fd);
    e->filter = filter;
    e->flags = flags;
    e->fflags = 0;
    e->data = 0;
    // A returned record leads back to its listener through this pointer, so it must stay valid
    // until the listener's records have been cleared. Deletions and forget changes carry null.
    e->udata = udata;
    return true;
}

// Takes fd out of the kernel's set now, while the descriptor is still open
// (epoll keeps a registration while any duplicate lives, and the owner may
// close the descriptor as soon as the removal returns), withdraws the queued
// changes that name it, and queues only the bookkeeping that drops the event
// queue's record of it. No change that reaches the kernel names fd after this.
void ForgetDescriptor(KelSocketEngine *se, int fd) {
    // The caller holds the mutex. The other list needs no search, since PrepareWait leaves it
    // empty.
    KelSocketEngineSystem_ *sys = se->system;
    KelSocketEngineChangeList_ *list = &sys->changeLists[sys->fillingIndex];
    KelUint32 kept = 0;
    // Compacts in place and keeps the order of the rest. With descriptors 5, 7, 5, 9 and fd 5, the
    // entries 7 and 9 move to the front and the count becomes 2.
    for (KelUint32 i = 0; i < list->count; ++i) {
        if (list->events[i].ident != static_cast<uintptr_t>(fd)) {
            list->events[kept++] = list->events[i];
        }
    }
    list->count = kept;
    KelPlatformEventQueueForget(&sys->queue, fd);
    // Added after the compaction, which would otherwise remove this entry along with the older
    // ones for the same descriptor.
    AddEvToChangeList(se, fd, 0, KEL_PLATFORM_EV_FORGET, nullptr);
}

// Whether another condition on the same filter keeps the filter registered.
bool FilterSharedWith(const KelSocketListener *sl, KelUint32 condition) {
    // While the partner has a callback, the filter must neither be added again nor be deleted, or
    // the partner would lose its events.
    return sl->slots[PartnerOf(condition)].callback != nullptr;
}

// ---- listener slots ----

KelUint32 PacketInfoConditions(const KelSocketListener *sl) {
    // AdoptPendingListeners adds this number to the engine's total and RemoveListener subtracts
    // it. SetCallbackInternal adjusts the total for changes in between, so that the two match.
    KelUint32 n = 0;
    for (const KelSocketListenerSlot &slot : sl->slots) {
        n += (slot.callback && slot.withPacketInfo) ? 1 : 0;
    }
    return n;
}

// Tells AdoptPendingListeners whether the listener belongs in the list that
// InvokeNegativeCallbacks walks.
bool HasNegative(const KelSocketListener *sl) {
    for (const KelSocketListenerSlot &slot : sl->slots) {
        if (slot.negativeCallback) {
            return true;
        }
    }
    return false;
}

// Writes the record only. Registrations and the packet info total must be settled first, because
// they are worked out from the old contents of the slot.
void WriteSlot(KelSocketListenerSlot *slot, void (*callback)(void), KelBool withPacketInfo, void *userData) {
    slot->callback = callback;
    slot->userData = userData;
    // An empty slot never counts as one with packet info, which keeps PacketInfoConditions right.
    slot->withPacketInfo = callback ? withPacketInfo : false;
    // The new callback must not inherit how long the previous one had been ready.
    slot->readySince = KEL_TIME_INFINITE;
    // A negative callback may exist only beside a positive one, so clearing the positive one
    // clears both.
    if (!callback) {
        slot->negativeCallback = nullptr;
        slot->negativeUserData = nullptr;
    }
}

// A thread other than the executing one waits while the given condition and
// polarity of the listener runs.
void WaitForListener(KelSocketEngine *se, KelSocketListener *sl, KelUint32 condition, KelBool negative) {
    const KelThreadId self = KelThreadIdGetCurrent();
    // A callback that changes its own listener runs on this thread. Waiting here would mean
    // waiting for itself to return.
    if (KelThreadIdEqual(&self, &se->executingThread)) {
        return;
    }
    // Tested again after each wake-up, because the condition is notified for other listeners'
    // callbacks too. The last test ends the wait when a third thread has detached the listener in
    // the meantime.
    while (se->state == KEL_SOCKET_ENGINE_EXECUTING_ && se->currentListener == sl &&
           se->currentCondition == condition && se->currentIsNegative == negative && sl->engine == se) {
        KelConditionWait_(&se->condition);
    }
}

// wake: whether a waiting engine is woken here (else the caller wakes it
// with KelSocketEngineWakeForChanges).
bool SetCallbackInternal(KelSocketListener *sl, KelUint32 condition, void (*callback)(void), KelBool withPacketInfo,
                         void *userData, bool wake = true) {
    KEL_ASSERT(condition < kelSocketConditionCount);
    // Writable and connected exclude each other on one listener, since both would be served by the
    // same write record. Clearing a callback is not restricted.
    if (callback && (condition == KEL_SOCKET_CONDITION_WRITABLE || condition == KEL_SOCKET_CONDITION_CONNECTED) &&
        sl->slots[PartnerOf(condition)].callback) {
        KEL_LOG_WARNING(Category(), "Condition %p not valid for current state of listener %p",
                        static_cast<const void *>(kConditionNames[condition]), static_cast<void *>(sl));
        return false;
    }
    KelSocketListenerSlot *slot = &sl->slots[condition];
    KelSocketEngine *se = sl->engine;
    // Without an engine there is nothing to register. The slot is filled in and
    // AdoptPendingListeners derives the registrations from it later.
    if (!se) {
        WriteSlot(slot, callback, withPacketInfo, userData);
        return true;
    }
    KelMutexLock(&se->mutex);
    KEL_LOG_DEBUG(Category(), "Setting listener %p (socket %p/%d) %s callback to %p (was %p) on socket engine %p",
                  static_cast<void *>(sl), static_cast<void *>(sl->socket), KelSocketGetHandle(sl->socket),
                  kConditionNames[condition], reinterpret_cast<void *>(callback),
                  reinterpret_cast<void *>(slot->callback), static_cast<void *>(se));
    // Lets a running call of the old callback finish before the slot changes, as long as the
    // engine stays in its executing state. The mutex is free while this waits, so anything read
    // earlier may be out of date.
    WaitForListener(se, sl, condition, false);
    if (sl->engine != se) {
        // Detached by another thread while this one waited.
        KelMutexUnlock(&se->mutex);
        WriteSlot(slot, callback, withPacketInfo, userData);
        return true;
    }
    // Read after the wait, because another thread may have changed the slot during it.
    const bool had = slot->callback != nullptr;
    // A listener still in the pending list has no registration yet, so writing its slot is enough.
    if (sl->inMainListenerList) {
        const int fd = KelSocketGetHandle(sl->socket);
        // Going from no callback to a callback may need a new registration, and the reverse may
        // need a deletion. Replacing one callback by another needs neither, as the registration
        // names the listener and not the function.
        if (!had && callback) {
            if (!FilterSharedWith(sl, condition) &&
                !AddEvToChangeList(se, fd, FilterOf(condition), KEL_PLATFORM_EV_ADD, sl)) {
                KelMutexUnlock(&se->mutex);
                return false;
            }
            // Counts as fired in the present cycle. If the engine is in cycle 8, the negative
            // callback is held back for cycle 8 and can run from cycle 9 on.
            slot->lastFiredCycle = se->pollCount;
        } else if (had && !callback) {
            if (!FilterSharedWith(sl, condition) &&
                !AddEvToChangeList(se, fd, FilterOf(condition), KEL_PLATFORM_EV_DELETE, nullptr)) {
                KelMutexUnlock(&se->mutex);
                return false;
            }
            // Zero is no cycle number, because pollCount starts at 1.
            slot->lastFiredCycle = 0;
        }
        // Worked out before WriteSlot replaces withPacketInfo. Only a real change moves the total,
        // so setting the same kind of callback twice does not count it twice.
        const bool wasPacketInfo = had && slot->withPacketInfo;
        const bool isPacketInfo = callback && withPacketInfo;
        if (isPacketInfo && !wasPacketInfo) {
            ++se->packetInfoConditionCount;
        } else if (wasPacketInfo && !isPacketInfo) {
            SE_ASSERT_TEXT(se->packetInfoConditionCount != 0, "se->listener_conditions_with_packetinfo != 0");
            --se->packetInfoConditionCount;
        }
    }
    WriteSlot(slot, callback, withPacketInfo, userData);
    UnlockAndWake(se, wake);
    return true;
}

bool SetNegativeCallbackInternal(KelSocketListener *sl, KelUint32 condition,
                                 KelSocketListenerNegativeCallback callback, void *userData, bool wake) {
    KEL_ASSERT(condition < kelSocketConditionCount);
    KelSocketListenerSlot *slot = &sl->slots[condition];
    // A negative callback reports that the positive condition did not fire, so it needs a positive
    // callback that is watched for.
    if (callback && !slot->callback) {
        KEL_LOG_WARNING(Category(), "Cannot set negative condition %p in listener %p: positive condition not set",
                        static_cast<const void *>(kConditionNames[condition]), static_cast<void *>(sl));
        return false;
    }
    KelSocketEngine *se = sl->engine;
    if (!se) {
        slot->negativeCallback = callback;
        slot->negativeUserData = userData;
        return true;
    }
    KelMutexLock(&se->mutex);
    KEL_LOG_DEBUG(Category(),
                  "Setting listener %p (socket %p/%d) negative %s callback to %p (was %p) on socket engine %p",
                  static_cast<void *>(sl), static_cast<void *>(sl->socket), KelSocketGetHandle(sl->socket),
                  kConditionNames[condition], reinterpret_cast<void *>(callback),
                  reinterpret_cast<void *>(slot->negativeCallback), static_cast<void *>(se));
    // Waits for the negative call alone. The positive callback of the same condition may be
    // running while this one is replaced.
    WaitForListener(se, sl, condition, true);
    // A null node means that the listener is not in the list yet, so it is entered once however
    // many negative callbacks it has. Pending listeners are entered at adoption. Clearing a
    // callback leaves the entry in place, and InvokeNegativeCallbacks skips the empty slot.
    if (sl->engine == se && callback && sl->inMainListenerList && !sl->negativeEntry.node) {
        const KelSocketListenerPtr p = sl;
        if (!KelListPushBack(&se->negativeListeners, &p)) {
            KEL_LOG_ERROR(Category(), "Error inserting listener %p in negative listener list for socket engine %p",
                          static_cast<void *>(sl), static_cast<void *>(se));
            KelMutexUnlock(&se->mutex);
            return false;
        }
        // After appending, the list head's prev is the new node. It is kept so that RemoveListener
        // can erase the entry without a search.
        sl->negativeEntry.node = se->negativeListeners.prev;
    }
    slot->negativeCallback = callback;
    slot->negativeUserData = userData;
    UnlockAndWake(se, wake);
    return true;
}

// ---- the cycle ----

void NotifyIfCallbackRan(KelSocketEngine *se) {
    // Called right before a callback, after the current listener and condition have been replaced,
    // so threads in WaitForListener see that the callback they wait for is over. Before the first
    // callback of a cycle nothing has finished, and nobody is notified.
    if (se->callbackHasRun) {
        KelConditionNotifyAll_(&se->condition);
    }
    se->callbackHasRun = true;
}

KelSocketEngineResult ReturnDestructed(KelSocketEngine *se) {
    // Written while the mutex is still held. The destroying thread takes the mutex after reading
    // the character, so it cannot tear the engine down before the unlock below. After that unlock
    // the engine must not be touched.
    WriteCharToSocket(&se->wakeupSockets[1], 'S', kReverseWakeupName);
    KelMutexUnlock(&se->mutex);
    KEL_LOG_DEBUG(Category(), "KelSocketEngineExecute returning KEL_SOCKET_ENGINE_DESTRUCTED");
    return KEL_SOCKET_ENGINE_DESTRUCTED;
}

// Moves the pending listeners to the main list, queueing their registrations.
void AdoptPendingListeners(KelSocketEngine *se) {
    // Runs under the mutex at the start of a cycle, before the change list is submitted, so new
    // listeners are already covered by the coming wait.
    for (auto it = KelListBegin(&se->pendingListeners); it.node != &se->pendingListeners;
         KelListIteratorIncrement<KelSocketListenerPtr>(&it)) {
        KelSocketListener *sl = *KelListIteratorContentOf<KelSocketListenerPtr>(it);
        const int fd = KelSocketGetHandle(sl->socket);
        // One flag for each filter, so that two conditions sharing a filter queue a single
        // addition. They also record what has to be undone when a later addition fails.
        bool readAdded = false;
        bool writeAdded = false;
        bool failed = false;
        for (KelUint32 c = 0; c < kelSocketConditionCount && !failed; ++c) {
            KelSocketListenerSlot *slot = &sl->slots[c];
            if (!slot->callback) {
                continue;
            }
            const int16_t filter = FilterOf(c);
            bool *added = filter == KEL_PLATFORM_EVFILT_READ ? &readAdded : &writeAdded;
            if (!*added) {
                if (!AddEvToChangeList(se, fd, filter, KEL_PLATFORM_EV_ADD, sl)) {
                    failed = true;
                    break;
                }
                *added = true;
            }
            // PrepareWait raises pollCount after this. With pollCount at 7 the mark is 7 and the
            // coming cycle is 8, so a negative callback can run in the listener's very first
            // cycle.
            slot->lastFiredCycle = se->pollCount;
        }
        if (failed) {
            // Undo the registrations queued so far and leave the listener
            // without callbacks, matching what the system holds.
            if (readAdded) {
                AddEvToChangeList(se, fd, KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_DELETE, nullptr);
            }
            if (writeAdded) {
                AddEvToChangeList(se, fd, KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_DELETE, nullptr);
            }
            // With all slots empty, the counting and the negative list below pass this listener
            // over. It stays attached and can be given callbacks again.
            for (KelSocketListenerSlot &slot : sl->slots) {
                WriteSlot(&slot, nullptr, false, nullptr);
            }
            KEL_LOG_ERROR(Category(), "Error adding socket listener %p to socket engine %p", static_cast<void *>(sl),
                          static_cast<void *>(se));
        }
        // Counted after a possible failure has cleared the slots, so that the total covers
        // callbacks that are in place.
        se->packetInfoConditionCount += PacketInfoConditions(sl);
        if (HasNegative(sl)) {
            const KelSocketListenerPtr p = sl;
            if (KelListPushBack(&se->negativeListeners, &p)) {
                sl->negativeEntry.node = se->negativeListeners.prev;
            } else {
                KEL_LOG_ERROR(Category(), "Error inserting listener %p in negative listener list for socket engine %p",
                              static_cast<void *>(sl), static_cast<void *>(se));
            }
        }
        // From now on SetCallbackInternal queues registration changes for this listener itself.
        sl->inMainListenerList = true;
    }
    // The nodes have to move as they are: sl->entry was taken from the pending list, and
    // RemoveListener later uses it to erase the listener from the main list.
    KelListSplice(&se->mainListeners, KelListEnd(&se->mainListeners), &se->pendingListeners,
                  KelListBegin(&se->pendingListeners), KelListEnd(&se->pendingListeners));
}

// Runs the negative callbacks of the conditions that did not fire in this
// cycle. False when the engine is being destroyed (the mutex is then still held).
bool InvokeNegativeCallbacks(KelSocketEngine *se) {
    auto it = KelListBegin(&se->negativeListeners);
    while (it.node != &se->negativeListeners) {
        KelSocketListener *sl = *KelListIteratorContentOf<KelSocketListenerPtr>(it);
        // The successor is kept in the engine and not in a local, because a callback may remove
        // that very listener. RemoveListener then moves this entry on to the one after it.
        se->nextNegativeEntry.node = it.node->next;
        se->currentListener = sl;
        se->currentRemoved = false;
        for (KelUint32 c = 0; c < kelSocketConditionCount; ++c) {
            KelSocketListenerSlot *slot = &sl->slots[c];
            // RunReadyCallback marks a slot with the number of the cycle it fired in, so an equal
            // number means that the condition was met this time.
            if (!slot->negativeCallback || slot->lastFiredCycle == se->pollCount) {
                continue;
            }
            // Copied while the mutex is held, as another thread may change the slot once it is
            // released.
            KelSocketListenerNegativeCallback callback = slot->negativeCallback;
            void *userData = slot->negativeUserData;
            KEL_LOG_DEBUG(Category(),
                          "Socket listener %p is triggered for negative condition %s, cb=%p, userData=%p in socket "
                          "engine %p",
                          static_cast<void *>(sl), kConditionNames[c], reinterpret_cast<void *>(callback), userData,
                          static_cast<void *>(se));
            se->currentCondition = c;
            se->currentIsNegative = true;
            NotifyIfCallbackRan(se);
            const KelTime threshold = se->delayWarningThreshold;
            // Released so that the callback can itself add, change or remove listeners, each of
            // which takes the mutex.
            KelMutexUnlock(&se->mutex);
            const KelTime start = KelTimeGetCurrentMonotonicTime();
            callback(sl, userData);
            const KelTime took = KelTimeGetCurrentMonotonicTime() - start;
            if (took > threshold) {
                KEL_LOG_WARNING(Category(), "Execution of negative socket listener %p %s took %lld.%06ld ms",
                                static_cast<void *>(sl), kConditionNames[c], WholeMs(took), SubMs(took));
            } else {
                KEL_LOG_DEBUG(Category(), "Execution of negative socket listener %p %s took %lld.%06ld ms",
                              static_cast<void *>(sl), kConditionNames[c], WholeMs(took), SubMs(took));
            }
            KelMutexLock(&se->mutex);
            // The flag for destruction is looked at after each call, so the destroying thread
            // waits for one callback at most and not for the rest of the list.
            if (se->state == KEL_SOCKET_ENGINE_DESTRUCTING_) {
                return false;
            }
            if (se->currentRemoved) {
                break;  // the listener may be gone: do not touch it again
            }
        }
        // Read back from the engine, where a removal during the callbacks may have advanced it.
        it.node = se->nextNegativeEntry.node;
    }
    // Outside this loop no entry is next, so removals have nothing to advance.
    se->nextNegativeEntry.node = nullptr;
    return true;
}

// Computes the relative timeout of a wait for the deadline; false for no timeout.
bool TimeoutFor(KelTime deadline, struct timespec *ts) {
    if (deadline == KEL_TIME_INFINITE) {
        return false;
    }
    // A deadline of 0 asks for a poll and is not converted, so it gives a zero timeout whatever
    // the clock says.
    KelTime wait = deadline == 0 ? 0 : KelTimeGetWaitDurationForDeadline_(deadline);
    if (wait == KEL_TIME_INFINITE || wait > kMaxTimeout) {
        return false;
    }
    if (wait < 0) {
        wait = 0;
    }
    // A wait of 1500000000 ns becomes 1 s and 500000000 ns. The limit checked above keeps the
    // seconds within 32 bits.
    ts->tv_sec = static_cast<time_t>(wait / 1000000000);
    ts->tv_nsec = static_cast<long>(wait % 1000000000);
    return true;
}

}  // namespace

const char *KelSocketConditionGetName(KelUint32 condition) {
    // An unknown condition gives null and not a text, so callers have to check before printing it.
    return condition < kelSocketConditionCount ? kConditionNames[condition] : nullptr;
}

KelBool KelSocketListenerPtrLess(const KelSocketListenerPtr *a, const KelSocketListenerPtr *b) {
    // std::less orders any two pointers consistently, which the plain < operator does not promise
    // for unrelated objects.
    return std::less<KelSocketListener *>()(*a, *b);
}

// ---- construction ----

KelSocketEngine *KelSocketEngineConstruct(KelSocketEngine *se, KelAllocator *allocator) {
    // The memory is supplied by the caller and may hold anything. The state stays invalid until
    // the last step has succeeded.
    std::memset(static_cast<void *>(se), 0, sizeof *se);
    se->state = KEL_SOCKET_ENGINE_INVALID_;
    se->allocator = allocator;
    KelListConstructDefault(&se->mainListeners, allocator);
    KelListConstructDefault(&se->pendingListeners, allocator);
    KelListConstructDefault(&se->negativeListeners, allocator);
    se->nextNegativeEntry.node = nullptr;
    if (!KelMutexConstruct(&se->mutex)) {
        return nullptr;
    }
    // From here on a failure also has to take down what was built before it, the condition before
    // the mutex it is tied to.
    if (!KelConditionConstruct_(&se->condition, &se->mutex)) {
        KelMutexDestruct(&se->mutex);
        return nullptr;
    }
    if (KelSocketConstructPair(&se->wakeupSockets[0], &se->wakeupSockets[1]) != KEL_SOCKET_STATUS_OK) {
        KelConditionDestruct_(&se->condition);
        KelMutexDestruct(&se->mutex);
        return nullptr;
    }
    // The engine only reads its end when the system reports it readable.
    KelSocketSetNonblockingMode(&se->wakeupSockets[1]);

    auto *sys = static_cast<KelSocketEngineSystem_ *>(
        KelAllocatorAllocateArray_(allocator, 1, sizeof(KelSocketEngineSystem_)));
    bool ok = sys != nullptr;
    if (ok) {
        std::memset(static_cast<void *>(sys), 0, sizeof *sys);
        // Zero is a valid descriptor number, so the cleared memory alone could not stand for
        // having none.
        sys->queue.epollFd = -1;
        sys->handlingIndex = -1;
        KelVectorConstructDefault(&sys->removedWhileWaiting, allocator);
        // Stops at the first failure. Arrays that were not reached stay null from the memset,
        // which the cleanup below relies on.
        ok = GrowRecords(allocator, &sys->changeLists[0].events, &sys->changeLists[0].capacity, 0,
                         kInitialChangeCapacity) &&
             GrowRecords(allocator, &sys->changeLists[1].events, &sys->changeLists[1].capacity, 0,
                         kInitialChangeCapacity) &&
             GrowRecords(allocator, &sys->events, &sys->eventCapacity, 0, kInitialEventCapacity);
    }
    if (ok) {
        // Makes the event queue take its own memory from the engine's allocator, which is passed
        // as the context of both functions.
        const KelPlatformEventQueueMemory memory = {&EngineAllocate, &EngineDeallocate, allocator};
        const int err = KelPlatformEventQueueConstruct(&sys->queue, &memory);
        if (err != 0) {
            const KelSocketStatus status = KelSocketErrorCodeToStatus(err);
            KEL_LOG_ERROR(Category(), "Error creating kqueue socket: %s/%s (error #%d, errno %d)",
                          KelSocketStatusToStr(status), std::strerror(err), static_cast<int>(status), err);
            ok = false;
        }
    }
    // Common cleanup for every failure after the socket pair was made. The system part may be
    // missing altogether, or have just some of its arrays.
    if (!ok) {
        if (sys) {
            for (KelSocketEngineChangeList_ &list : sys->changeLists) {
                if (list.events) {
                    KelAllocatorDeallocate(allocator, list.events, list.capacity * sizeof(KelPlatformEvent));
                }
            }
            if (sys->events) {
                KelAllocatorDeallocate(allocator, sys->events, sys->eventCapacity * sizeof(KelPlatformEvent));
            }
            KelVectorDestruct(&sys->removedWhileWaiting);
            KelAllocatorDeallocate(allocator, sys, sizeof(KelSocketEngineSystem_));
        }
        KelSocketDestruct(&se->wakeupSockets[0]);
        KelSocketDestruct(&se->wakeupSockets[1]);
        KelConditionDestruct_(&se->condition);
        KelMutexDestruct(&se->mutex);
        return nullptr;
    }
    se->system = sys;
    // The first change registers the engine's end of the wake-up pair; the
    // initial list has room for it.
    KelPlatformEvent *e = &sys->changeLists[0].events[sys->changeLists[0].count++];
    // Changes 0 is the filling list at this point, so the first PrepareWait submits this
    // registration before the first wait. Without it no wake-up byte could end a wait.
    e->ident = static_cast<uintptr_t>(KelSocketGetHandle(&se->wakeupSockets[1]));
    e->filter = KEL_PLATFORM_EVFILT_READ;
    e->flags = KEL_PLATFORM_EV_ADD;
    e->fflags = 0;
    e->data = 0;
    // The engine's own address marks the wake-up socket. RunReadyCallbacks tells it from a
    // listener by this value.
    e->udata = se;

    se->maxSleepTime = kDefaultMaxSleepTime;
    se->delayWarningThreshold = kDefaultDelayWarningThreshold;
    // Infinite stands for no previous wait. The reports and interval computations test for it
    // before they subtract.
    se->previousWaitReturn = KEL_TIME_INFINITE;
    se->previousExecutionEnd = KEL_TIME_INFINITE;
    se->lastPreWaitInterval = 0;
    // Starting at 1 keeps 0 free for slots that have not fired.
    se->pollCount = 1;
    se->sleepCount = 0;
    // A placeholder until the first cycle records the thread that really executes.
    se->executingThread = KelThreadIdGetCurrent();
    // Set last, because KelSocketEngineExecute demands the idle state.
    se->state = KEL_SOCKET_ENGINE_IDLE_;
    return se;
}

// Must not be called from one of the engine's own callbacks: the executing thread would then wait
// for an 'S' that it has to write itself.
void KelSocketEngineDestruct(KelSocketEngine *se) {
    KelMutexLock(&se->mutex);
    SE_ASSERT_TEXT(se->state != KEL_SOCKET_ENGINE_INVALID_, "se->state != KEL_SOCKET_ENGINE_INVALID_");
    // In the idle state no thread is inside a cycle, and the handshake is skipped.
    if (se->state != KEL_SOCKET_ENGINE_IDLE_) {
        const bool waiting = se->state == KEL_SOCKET_ENGINE_WAITING_;
        se->state = KEL_SOCKET_ENGINE_DESTRUCTING_;
        // A waiting engine needs a byte to come back. An executing one notices the new state after
        // its current callback.
        if (waiting) {
            WakeInternal(se);
        }
        // The executing thread needs the mutex to see the new state and answer, so it must be free
        // while this thread waits.
        KelMutexUnlock(&se->mutex);
        // Blocks until the executing thread acknowledges.
        KelSizeT received = 0;
        char c = 0;
        for (;;) {
            const KelSocketStatus status = KelSocketRecv(&se->wakeupSockets[0], &c, 1, 0, &received);
            if (status != KEL_SOCKET_STATUS_WOULD_BLOCK) {
                break;
            }
        }
        if (received == 1 && c == 'S') {
            KEL_LOG_DEBUG(Category(), "Read 'S' from KelSocketEngine reverse wakeup socket.");
        } else {
            KEL_LOG_ERROR(Category(), "Unexpected character '%c' on KelSocketEngine reverse wakeup socket", c);
        }
        // Taking the mutex again also waits until ReturnDestructed has let go of it, so that it is
        // not destroyed while in use.
        KelMutexLock(&se->mutex);
    }
    se->state = KEL_SOCKET_ENGINE_INVALID_;
    KelMutexUnlock(&se->mutex);

    KelSocketEngineSystem_ *sys = se->system;
    // No thread is in a cycle any more, so the system part can be taken down without the mutex.
    KelPlatformEventQueueDestruct(&sys->queue);
    for (KelSocketEngineChangeList_ &list : sys->changeLists) {
        KelAllocatorDeallocate(se->allocator, list.events, list.capacity * sizeof(KelPlatformEvent));
    }
    KelAllocatorDeallocate(se->allocator, sys->events, sys->eventCapacity * sizeof(KelPlatformEvent));
    KelVectorDestruct(&sys->removedWhileWaiting);
    KelAllocatorDeallocate(se->allocator, sys, sizeof(KelSocketEngineSystem_));
    se->system = nullptr;
    KelSocketDestruct(&se->wakeupSockets[0]);
    KelSocketDestruct(&se->wakeupSockets[1]);
    KelConditionDestruct_(&se->condition);
    KelMutexDestruct(&se->mutex);
    // The listener records belong to their users; they are left attached to
    // nothing.
    for (KelList_KelSocketListenerPtr *list : {&se->pendingListeners, &se->mainListeners}) {
        for (auto it = KelListBegin(list); it.node != list; KelListIteratorIncrement<KelSocketListenerPtr>(&it)) {
            KelSocketListener *sl = *KelListIteratorContentOf<KelSocketListenerPtr>(it);
            // With a null engine, a later KelSocketListenerDestruct does nothing, and the record
            // can be added to another engine.
            sl->engine = nullptr;
            sl->entry.node = nullptr;
            sl->negativeEntry.node = nullptr;
            sl->inMainListenerList = false;
        }
        KelListDestruct(list);
    }
    KelListDestruct(&se->negativeListeners);
}

// ---- one cycle ----

namespace {

// What one cycle reads from the engine before its wait and uses after it.
struct CycleState {
    // Starts as the caller's deadline. PrepareWait may replace it with 0 and
    // ReportTimeAwayFromWait may bring it forward.
    KelTime deadline;
    KelTime previousWaitReturn;
    KelTime previousExecutionEnd;
    KelTime maxSleepTime;
    KelTime threshold;
    // True while at least one adopted condition wants packet info, which limits how long the wait
    // may last.
    bool packetInfoMode;
    KelUint32 listenerCount;
    // Together with waitReturn this gives the real length of the wait, compared with the plan in
    // WaitForSockets.
    KelTime timeBeforeWait;
    KelTime waitReturn;
    int submittedCount;  // changes submitted with this wait
    int count;      // records returned (error records of failed changes first)
    int waitError;  // 0, or the errno value of a failed wait
};

// Under the mutex, before the wait: takes in the pending listeners, makes room
// for the records, submits the changes queued since the last cycle (here,
// under the mutex, so that a listener removed meanwhile has withdrawn its own
// first) and takes the settings the wait needs.
void PrepareWait(KelSocketEngine *se, CycleState *cycle) {
    KelSocketEngineSystem_ *sys = se->system;
    // Comes first, so that the registrations it queues are part of the list submitted below.
    AdoptPendingListeners(se);

    sys->eventCount = 0;
    // Aims at one record for each listener: 1500 listeners take the array from 1024 to 2048. A
    // failure is logged and the cycle goes on with the old array and its smaller capacity.
    if (!GrowRecords(se->allocator, &sys->events, &sys->eventCapacity, 0, se->listenerCount)) {
        KEL_LOG_ERROR(Category(),
                      "Error allocating new kqueue event set with min size %lu for socket engine %p; listener_count == "
                      "%lu, current event set size == %d",
                      static_cast<unsigned long>(se->listenerCount), static_cast<void *>(se),
                      static_cast<unsigned long>(se->listenerCount), static_cast<int>(sys->eventCapacity));
    }
    KelSocketEngineChangeList_ *submitted = &sys->changeLists[sys->fillingIndex];
    cycle->submittedCount = static_cast<int>(submitted->count);
    cycle->count = 0;
    // Changes that fail leave error records at the start of the events array, and cycle->count
    // says how many. WaitForSockets writes its own records behind them.
    cycle->waitError = KelPlatformEventQueueApply(&sys->queue, submitted->events, static_cast<int>(submitted->count),
                                                  sys->events, static_cast<int>(sys->eventCapacity), &cycle->count);
    // Switches between 0 and 1. Changes made while the engine waits now go into the other list.
    sys->fillingIndex ^= 1;
    sys->changeLists[sys->fillingIndex].count = 0;
    submitted->count = 0;

    // From here on, threads that change listeners know that they have to send a byte. They see the
    // state once the mutex is released, and a byte written before the wait begins still ends it.
    se->state = KEL_SOCKET_ENGINE_WAITING_;
    // The new value is the number of this cycle, against which the lastFiredCycle marks are
    // compared.
    ++se->pollCount;
    // After a packet info callback the next cycle polls and does not sleep, so a socket that stays
    // ready is served in consecutive cycles.
    if (se->packetInfoRanLastCycle) {
        cycle->deadline = 0;
    }
    if (cycle->deadline != 0) {
        ++se->sleepCount;
    }
    // Copied because the following steps run without the mutex, while other threads may change the
    // settings.
    cycle->previousWaitReturn = se->previousWaitReturn;
    cycle->previousExecutionEnd = se->previousExecutionEnd;
    cycle->maxSleepTime = se->maxSleepTime;
    cycle->threshold = se->delayWarningThreshold;
    cycle->packetInfoMode = se->packetInfoConditionCount > 0;
    cycle->listenerCount = se->listenerCount;
}

// Without the mutex: caps the deadline in polling mode and reports how long
// the engine was away from its wait.
void ReportTimeAwayFromWait(CycleState *cycle) {
    cycle->timeBeforeWait = KelTimeGetCurrentMonotonicTime();
    if (cycle->packetInfoMode) {
        // If the last wait returned at 100 ms and the maximum sleep is 30 ms, the cap is 130 ms
        // and a deadline of 500 ms is cut to 130 ms. Without a previous wait the cap is 0, which
        // makes the first cycle a poll.
        const KelTime cap =
            cycle->previousWaitReturn == KEL_TIME_INFINITE ? 0 : cycle->previousWaitReturn + cycle->maxSleepTime;
        if (cap < cycle->deadline) {
            cycle->deadline = cap;
        }
    }
    if (cycle->previousWaitReturn != KEL_TIME_INFINITE) {
        // Includes the time spent in callbacks, while sinceEnd covers just the time the caller
        // spent outside KelSocketEngineExecute.
        const KelTime sinceReturn = cycle->timeBeforeWait - cycle->previousWaitReturn;
        const KelTime sinceEnd = cycle->timeBeforeWait - cycle->previousExecutionEnd;
        if (sinceReturn > cycle->threshold) {
            KEL_LOG_WARNING(Category(),
                            "About to wait for sockets; %lld.%06ld ms elapsed since previous return from socket wait "
                            "(%lld.%06ld ms since previous socket engine execution completed).",
                            WholeMs(sinceReturn), SubMs(sinceReturn), WholeMs(sinceEnd), SubMs(sinceEnd));
        } else {
            KEL_LOG_DEBUG(Category(),
                          "About to wait for sockets; %lld.%06ld ms elapsed since previous return from socket wait "
                          "(%lld.%06ld ms since previous socket engine execution completed).",
                          WholeMs(sinceReturn), SubMs(sinceReturn), WholeMs(sinceEnd), SubMs(sinceEnd));
        }
    }
}

// Without the mutex: waits for the sockets after the records of failed
// changes (a wait with such records to report does not sleep). Under the test
// clock a finite wait is cut into short slices of real time (see KelTime.h);
// the wait is repeated until something is ready or the test clock reaches the
// deadline, so no slice ends as a timeout.
void WaitForSockets(KelSocketEngine *se, CycleState *cycle) {
    KelSocketEngineSystem_ *sys = se->system;
    const KelTime deadline = cycle->deadline;
    // The error records from PrepareWait fill this many places and must not be overwritten.
    const int first = cycle->count;
    int changeCount = cycle->submittedCount;  // reported with the first wait only
    while (cycle->waitError == 0) {
        struct timespec ts;
        // The timeout is worked out afresh from the deadline on each pass, so repeated slices do
        // not lengthen the whole wait. With error records at hand TimeoutFor is not called, and
        // the zero timeout is filled in below.
        const bool finite = first > 0 || TimeoutFor(deadline, &ts);
        if (first > 0) {
            ts.tv_sec = 0;
            ts.tv_nsec = 0;
        }
        if (finite) {
            KEL_LOG_DEBUG(Category(), "Waiting for sockets using kevent: timeout == %lld.%09ld s; %d events in change list %d",
                          static_cast<long long>(ts.tv_sec), static_cast<long>(ts.tv_nsec), changeCount,
                          static_cast<int>(sys->fillingIndex ^ 1));
        } else {
            KEL_LOG_DEBUG(Category(), "Waiting for sockets using kevent: timeout == NULL (Infinite); %d events in change list %d",
                          changeCount, static_cast<int>(sys->fillingIndex ^ 1));
        }
        changeCount = 0;
        int n = 0;
        // The changes have already gone to the queue under the mutex, so none are passed here.
        cycle->waitError = KelPlatformEventQueueWait(&sys->queue, nullptr, 0, sys->events + first,
                                                     static_cast<int>(sys->eventCapacity) - first,
                                                     finite ? &ts : nullptr, &n);
        cycle->count = first + n;
        // Under the real clock one pass is enough. Under the test clock the loop repeats for a
        // finite deadline while no record has come and time is left.
        if (cycle->count != 0 || deadline == 0 || deadline == KEL_TIME_INFINITE || !KelTimeIsTestClockActive_() ||
            KelTimeGetWaitDurationForDeadline_(deadline) == 0) {
            break;
        }
    }
    cycle->waitReturn = KelTimeGetCurrentMonotonicTime();

    // Polls and endless waits have no planned length to compare with.
    if (deadline != 0 && cycle->listenerCount > 0 && deadline != KEL_TIME_INFINITE) {
        // Compared in whole milliseconds, the unit of the report: a wait
        // always overruns its plan by the nanoseconds the call itself takes.
        const KelTime planned = deadline > cycle->timeBeforeWait ? deadline - cycle->timeBeforeWait : 0;
        // A plan of 10.0 ms that took 10.4 ms compares as 10 and 10 and is not reported. A plan of
        // 10.9 ms that took 11.2 ms compares as 11 and 10 and is.
        const long actualMs = static_cast<long>((cycle->waitReturn - cycle->timeBeforeWait) / 1000000);
        const long plannedMs = static_cast<long>(planned / 1000000);
        if (actualMs > plannedMs) {
            // Relaxed order suffices, as the number is a statistic and no other data depends on
            // it.
            waitingCount.fetch_add(1, std::memory_order_relaxed);
            KEL_LOG_INFO(Category(), "WaitForSockets waited for %ld ms instead of %ld ms, while waiting on %lu sockets",
                         actualMs, plannedMs, static_cast<unsigned long>(cycle->listenerCount));
        }
    }
}

// Under the mutex, after a failed wait: reports it and ends the cycle.
KelSocketEngineResult FinishFailedWait(KelSocketEngine *se, const CycleState *cycle) {
    const KelSocketStatus status = KelSocketErrorCodeToStatus(cycle->waitError);
    // An interrupted wait is an ordinary event, so it is logged for debugging only. The caller
    // gets the normal result either way and can simply start the next cycle.
    if (status == KEL_SOCKET_STATUS_INTERRUPTED) {
        KEL_LOG_DEBUG(Category(), "WaitForSockets interrupted; KelSocketEngineExecute returning KEL_SOCKET_ENGINE_NORMAL");
    } else {
        KEL_LOG_ERROR(Category(), "WaitForSockets got unexpected error %d (%s)", static_cast<int>(status),
                      KelSocketStatusToStr(status));
    }
    // The times are recorded although no callback ran, so the next cycle measures its absence from
    // this return.
    se->previousWaitReturn = cycle->waitReturn;
    se->previousExecutionEnd = KelTimeGetCurrentMonotonicTime();
    se->state = KEL_SOCKET_ENGINE_IDLE_;
    KelMutexUnlock(&se->mutex);
    return KEL_SOCKET_ENGINE_NORMAL;
}

// Clears the records of listeners removed while the engine waited.
void DropRecordsOfRemovedListeners(KelSocketEngineSystem_ *sys, int n) {
    const KelSizeT removed = KelVectorSize(&sys->removedWhileWaiting);
    for (KelSizeT r = 0; r < removed; ++r) {
        KelSocketListener *gone = *KelVectorAt(&sys->removedWhileWaiting, r);
        for (int i = 0; i < n; ++i) {
            // A listener can have several records, one for each filter, so the search goes on
            // after a match.
            if (sys->events[i].udata == gone) {
                sys->events[i].udata = nullptr;
            }
        }
    }
    // The addresses must go now, because a later listener may be created at the same place and
    // would lose its records.
    KelVectorClear(&sys->removedWhileWaiting);
}

// Reads one character from the engine's end of the wake-up pair.
void HandleWakeup(KelSocketEngine *se, KelSocketEngineResult *result) {
    // Called with the mutex held, so the pending flag and the reading of the byte cannot drift
    // apart for threads about to send another.
    char c = 0;
    if (!ReadCharFromSocket(&se->wakeupSockets[1], &c, kWakeupName)) {
        return;
    }
    if (c == 'I') {
        se->internalWakeupPending = false;
        KEL_LOG_DEBUG(Category(), "Internal wakeup in KelSocketEngine.");
    } else if (c == 'U') {
        // With the flag down, the next KelSocketEngineUserWakeup writes again. The result is
        // returned after the cycle's other records and negative callbacks have been handled.
        se->userWakeupPending = false;
        KEL_LOG_DEBUG(Category(), "User wakeup in KelSocketEngine.");
        *result = KEL_SOCKET_ENGINE_USER_WAKEUP;
    } else {
        KEL_LOG_ERROR(Category(), "Unexpected character '%c' on KelSocketEngine wakeup socket.", c);
    }
}

// The condition a ready record fires on its listener; false when none does
// (the record is then skipped, and reported when it is malformed).
bool ConditionForRecord(const KelPlatformEvent *ev, const KelSocketListener *sl, KelUint32 *condition) {
    // Comes from a registration or wait that the system refused. The data field then holds an
    // errno value, and no callback runs for it.
    if (ev->flags & KEL_PLATFORM_EV_ERROR) {
        const int err = static_cast<int>(ev->data);
        const KelSocketStatus status = KelSocketErrorCodeToStatus(err);
        KEL_LOG_ERROR(Category(),
                      "kqueue reports EV_ERROR: ident=%lu, filter=%d, flags=%#x, udata=%p: %s/%s (error #%d, "
                      "errno %d)",
                      static_cast<unsigned long>(ev->ident), static_cast<int>(ev->filter),
                      static_cast<unsigned>(ev->flags), ev->udata, KelSocketStatusToStr(status), std::strerror(err),
                      static_cast<int>(status), err);
        return false;
    }
    KelUint32 first;
    KelUint32 second;
    if (ev->filter == KEL_PLATFORM_EVFILT_READ) {
        first = KEL_SOCKET_CONDITION_READABLE;
        second = KEL_SOCKET_CONDITION_ACCEPTING;
    } else if (ev->filter == KEL_PLATFORM_EVFILT_WRITE) {
        first = KEL_SOCKET_CONDITION_WRITABLE;
        second = KEL_SOCKET_CONDITION_CONNECTED;
    } else {
        KEL_LOG_ERROR(Category(), "Kqueue returns unexpected event filter: ident=%lu, filter=%d, flags=%#x, udata=%p",
                      static_cast<unsigned long>(ev->ident), static_cast<int>(ev->filter),
                      static_cast<unsigned>(ev->flags), ev->udata);
        return false;
    }
    // One record fires one callback, and the first condition of the pair has precedence if both
    // are set.
    if (sl->slots[first].callback) {
        *condition = first;
    } else if (sl->slots[second].callback) {
        *condition = second;
    } else {
        // Not an error: an earlier callback of the same cycle may have cleared this one after the
        // records were returned.
        return false;
    }
    return true;
}

// Runs one ready condition's callback without the mutex (held on entry and
// on return).
void RunReadyCallback(KelSocketEngine *se, KelSocketListener *sl, KelUint32 c, const CycleState *cycle) {
    KelSocketListenerSlot *slot = &sl->slots[c];
    KEL_LOG_DEBUG(Category(),
                  "Socket listener %p is triggered for condition %s, cb=%p [%s], userData=%p in socket engine %p",
                  static_cast<void *>(sl), kConditionNames[c], reinterpret_cast<void *>(slot->callback),
                  slot->withPacketInfo ? "with packet info" : "plain", slot->userData, static_cast<void *>(se));
    // Must be set before NotifyIfCallbackRan, since the threads it wakes compare these fields to
    // decide whether to keep waiting.
    se->currentCondition = c;
    se->currentIsNegative = false;
    NotifyIfCallbackRan(se);
    const bool withPacketInfo = slot->withPacketInfo;
    if (withPacketInfo) {
        // The start of a ready period is kept while the slot fires in consecutive cycles. If it
        // fired in cycle 8 and this is cycle 9, the older time stays. If it last fired in cycle 6,
        // a new period begins. This must precede the update of lastFiredCycle below.
        if (slot->readySince == KEL_TIME_INFINITE || slot->lastFiredCycle != se->pollCount - 1) {
            slot->readySince = cycle->previousWaitReturn;
        }
        // Makes the next PrepareWait turn its wait into a poll.
        se->packetInfoRanLastCycle = true;
    }
    slot->lastFiredCycle = se->pollCount;
    // Everything the call needs is copied before the mutex is released. The slot is not read
    // afterwards, as the callback may remove the listener and free it.
    void (*callback)(void) = slot->callback;
    void *userData = slot->userData;
    KelTransportPacketInfo info;
    info.previousWaitReturnTime = cycle->previousWaitReturn;
    info.readySinceTime = slot->readySince;
    const KelTime lastPreWaitInterval = se->lastPreWaitInterval;
    const KelTime callbackThreshold = se->delayWarningThreshold;
    KelMutexUnlock(&se->mutex);

    const KelTime start = KelTimeGetCurrentMonotonicTime();
    if (withPacketInfo) {
        info.receiveTime = start;
        // Adds the time since the wait returned to the interval before an earlier wait. If the
        // wait returned at 102 ms, the callback starts at 105 ms and that interval was 4 ms, the
        // delay is 7 ms.
        info.processingDelay = (start - cycle->waitReturn) + lastPreWaitInterval;
        // The pointer was stored under a general function type. It has to be cast back to the type
        // it was set with, and withPacketInfo tells which of the two that is.
        reinterpret_cast<KelSocketListenerCallbackWithPacketInfo>(callback)(sl, &info, userData);
    } else {
        reinterpret_cast<KelSocketListenerCallback>(callback)(sl, userData);
    }
    const KelTime took = KelTimeGetCurrentMonotonicTime() - start;
    if (took > callbackThreshold) {
        KEL_LOG_WARNING(Category(), "Execution of socket listener %p %s took %lld.%06ld ms", static_cast<void *>(sl),
                        kConditionNames[c], WholeMs(took), SubMs(took));
    } else {
        KEL_LOG_DEBUG(Category(), "Execution of socket listener %p %s took %lld.%06ld ms", static_cast<void *>(sl),
                      kConditionNames[c], WholeMs(took), SubMs(took));
    }
    KelMutexLock(&se->mutex);
}

// Handles the cycle's records in order. False when the engine is being
// destroyed (the mutex is then still held).
bool RunReadyCallbacks(KelSocketEngine *se, const CycleState *cycle, KelSocketEngineResult *result) {
    KelSocketEngineSystem_ *sys = se->system;
    const int n = cycle->count;
    KEL_LOG_DEBUG(Category(), "Socket engine woken up, executing sockets.");
    // Has to happen before a udata pointer is followed, since the listener of a record may have
    // been removed and freed during the wait.
    DropRecordsOfRemovedListeners(sys, n);
    for (int i = 0; i < n; ++i) {
        // Tells RemoveListener, called from a callback or another thread, which records are still
        // ahead.
        sys->handlingIndex = i;
        KelPlatformEvent *ev = &sys->events[i];
        // The listener was removed, either during the wait or by an earlier callback of this
        // cycle.
        if (!ev->udata) {
            continue;
        }
        // Tested before the cast below, because this record points to the engine and not to a
        // listener.
        if (ev->udata == se) {
            HandleWakeup(se, result);
            continue;
        }
        auto *sl = static_cast<KelSocketListener *>(ev->udata);
        se->currentListener = sl;
        se->currentRemoved = false;
        KelUint32 c;
        if (!ConditionForRecord(ev, sl, &c)) {
            continue;
        }
        RunReadyCallback(se, sl, c, cycle);
        if (se->state == KEL_SOCKET_ENGINE_DESTRUCTING_) {
            // Reset on this path too, so that the index is -1 whenever no ready callback is being
            // handled.
            sys->handlingIndex = -1;
            return false;
        }
    }
    sys->handlingIndex = -1;
    return se->state != KEL_SOCKET_ENGINE_DESTRUCTING_;
}

// Under the mutex, at the end of a cycle that ran: back to idle, waking the
// threads that wait for a callback to finish.
KelSocketEngineResult FinishCycle(KelSocketEngine *se, const CycleState *cycle, KelSocketEngineResult result) {
    se->state = KEL_SOCKET_ENGINE_IDLE_;
    se->currentListener = nullptr;
    // Threads in WaitForListener or RemoveListener may be waiting for the last callback, after
    // which no other call notifies them. The state is already idle, so their loops end.
    if (se->callbackHasRun) {
        KelConditionNotifyAll_(&se->condition);
    }
    // Cycles that returned no records leave the interval alone, so it describes the last one that
    // had work.
    if (cycle->count > 0 && cycle->previousWaitReturn != KEL_TIME_INFINITE) {
        se->lastPreWaitInterval = cycle->timeBeforeWait - cycle->previousWaitReturn;
    }
    se->previousWaitReturn = cycle->waitReturn;
    se->previousExecutionEnd = KelTimeGetCurrentMonotonicTime();
    KelMutexUnlock(&se->mutex);
    // A cycle without records counts as a timeout, even if it ran negative callbacks. The cycle
    // state is local, so it may be read after the unlock.
    if (cycle->count == 0) {
        KEL_LOG_DEBUG(Category(), "KelSocketEngineExecute returning KEL_SOCKET_ENGINE_TIMEOUT");
        return KEL_SOCKET_ENGINE_TIMEOUT;
    }
    KEL_LOG_DEBUG(Category(), "KelSocketEngineExecute returning normally.");
    return result;
}

}  // namespace

KelSocketEngineResult KelSocketEngineExecute(KelSocketEngine *se, KelTime deadline) {
    KelMutexLock(&se->mutex);
    if (se->state == KEL_SOCKET_ENGINE_DESTRUCTING_) {
        KelMutexUnlock(&se->mutex);
        KEL_LOG_DEBUG(Category(), "KelSocketEngineExecute returning KEL_SOCKET_ENGINE_DESTRUCTED");
        return KEL_SOCKET_ENGINE_DESTRUCTED;
    }
    // One thread at a time may execute an engine. A second call during a cycle, including one from
    // a callback, finds another state and fails here.
    SE_ASSERT_TEXT(se->state == KEL_SOCKET_ENGINE_IDLE_, "se->state == KEL_SOCKET_ENGINE_IDLE_");
    CycleState cycle = {};
    cycle.deadline = deadline;
    PrepareWait(se, &cycle);
    KelMutexUnlock(&se->mutex);

    ReportTimeAwayFromWait(&cycle);
    WaitForSockets(se, &cycle);

    KelMutexLock(&se->mutex);
    if (cycle.count <= 0 || cycle.waitError != 0) {
        // Listeners removed during a wait that returned nothing need no
        // clearing; do not let their addresses outlive the cycle.
        KelVectorClear(&se->system->removedWhileWaiting);
    }
    // Comes before the error check, so that the destroying thread gets its answer even when the
    // wait failed.
    if (se->state == KEL_SOCKET_ENGINE_DESTRUCTING_) {
        return ReturnDestructed(se);
    }
    if (cycle.waitError != 0) {
        return FinishFailedWait(se, &cycle);
    }
    // PrepareWait has used the flag by now, and the callbacks below may set it again. A failed
    // wait returns earlier and leaves it set, so the cycle after it polls as well.
    se->packetInfoRanLastCycle = false;
    se->state = KEL_SOCKET_ENGINE_EXECUTING_;
    // Recorded in each cycle, so that calls made from inside a callback are recognised and do not
    // wait for themselves.
    se->executingThread = KelThreadIdGetCurrent();
    se->callbackHasRun = false;
    se->system->eventCount = cycle.count;

    KelSocketEngineResult result = KEL_SOCKET_ENGINE_NORMAL;
    // When destruction is noticed the mutex is still held, as ReturnDestructed expects.
    if (cycle.count > 0 && !RunReadyCallbacks(se, &cycle, &result)) {
        return ReturnDestructed(se);
    }
    // Also runs when the wait returned nothing, which is when no condition fired and each negative
    // callback is due.
    if (!InvokeNegativeCallbacks(se) || se->state == KEL_SOCKET_ENGINE_DESTRUCTING_) {
        return ReturnDestructed(se);
    }
    return FinishCycle(se, &cycle, result);
}

void KelSocketEngineUserWakeup(KelSocketEngine *se) {
    KEL_LOG_DEBUG(Category(), "User wakeup called");
    KelMutexLock(&se->mutex);
    // Several calls before the engine reads the byte merge into one wake-up. Unlike an internal
    // one it is sent in any state, so a call made between two cycles ends the next wait.
    if (!se->userWakeupPending) {
        se->userWakeupPending = true;
        WriteCharToSocket(&se->wakeupSockets[0], 'U', kWakeupName);
    }
    KelMutexUnlock(&se->mutex);
}

// ---- listeners on the engine ----

KelBool KelSocketEngineAddListener(KelSocketEngine *se, KelSocketListener *sl) {
    // A listener belongs to one engine at a time and must be removed before it is added again.
    SE_ASSERT_TEXT(sl->engine == nullptr, "sl->engine == NULL");
    SE_ASSERT_TEXT(!sl->inMainListenerList, "!sl->inMainListenerList");
    KEL_LOG_DEBUG(Category(), "Adding listener %p for socket %p/%d to socket engine %p", static_cast<void *>(sl),
                  static_cast<void *>(sl->socket), KelSocketGetHandle(sl->socket), static_cast<void *>(se));
    KelMutexLock(&se->mutex);
    const KelSocketListenerPtr p = sl;
    // A failed insertion leaves the listener unattached, and the caller may try again.
    if (!KelListPushBack(&se->pendingListeners, &p)) {
        KelMutexUnlock(&se->mutex);
        return false;
    }
    // Counts pending and adopted listeners alike, so PrepareWait can size the record array from
    // it.
    ++se->listenerCount;
    sl->engine = se;
    // The head's prev is the node just appended, kept for erasing it later.
    sl->entry.node = se->pendingListeners.prev;
    // Pending listeners are adopted at the start of a cycle, so the present wait has to end before
    // this one is watched.
    if (se->state == KEL_SOCKET_ENGINE_WAITING_) {
        WakeInternal(se);
    }
    KelMutexUnlock(&se->mutex);
    return true;
}

KelBool KelSocketEngineRemoveListener(KelSocketEngine *se, KelSocketListener *sl) {
    KelMutexLock(&se->mutex);
    // Already detached, perhaps by another thread or by the destruction of the engine, so there is
    // nothing to do.
    if (!sl->engine) {
        KelMutexUnlock(&se->mutex);
        return false;
    }
    SE_ASSERT_TEXT(sl->engine == se, "sl->engine == se");
    KelSocketEngineSystem_ *sys = se->system;
    KEL_LOG_DEBUG(Category(),
                  "Removing listener %p for socket %p/%d from socket engine %p: se state #%d, se current listener %p, se "
                  "next listener %p, sl handle %p",
                  static_cast<void *>(sl), static_cast<void *>(sl->socket), KelSocketGetHandle(sl->socket),
                  static_cast<void *>(se), static_cast<int>(se->state), static_cast<void *>(se->currentListener),
                  static_cast<void *>(se->nextNegativeEntry.node), static_cast<void *>(sl->entry.node));
    if (se->state == KEL_SOCKET_ENGINE_EXECUTING_ && se->currentListener == sl) {
        // Tells InvokeNegativeCallbacks that it must not look at the listener again after the
        // callback returns.
        se->currentRemoved = true;
        const KelThreadId self = KelThreadIdGetCurrent();
        // Another thread waits for the running callback, so that its caller can free the listener
        // afterwards. A callback that removes its own listener goes straight on.
        if (!KelThreadIdEqual(&self, &se->executingThread)) {
            while (se->state == KEL_SOCKET_ENGINE_EXECUTING_ && se->currentListener == sl && sl->engine == se) {
                KelConditionWait_(&se->condition);
            }
            // The callback, or a third thread, removed the listener during the wait, and all the
            // work below has been done.
            if (sl->engine != se) {
                KelMutexUnlock(&se->mutex);
                return false;
            }
        }
    }
    // The negative loop would otherwise continue at a node that is about to be erased.
    if (sl->negativeEntry.node && se->nextNegativeEntry.node == sl->negativeEntry.node) {
        se->nextNegativeEntry.node = se->nextNegativeEntry.node->next;
    }
    // A pending listener has neither registrations nor a share in the packet info total, so it is
    // just taken from its list.
    if (sl->inMainListenerList) {
        const KelUint32 packetInfo = PacketInfoConditions(sl);
        for (KelUint32 k = 0; k < packetInfo; ++k) {
            SE_ASSERT_TEXT(se->packetInfoConditionCount != 0, "se->listener_conditions_with_packetinfo != 0");
            --se->packetInfoConditionCount;
        }
        const int fd = KelSocketGetHandle(sl->socket);
        ForgetDescriptor(se, fd);
        // The wait may already have picked up a record pointing to this listener. Its address is
        // noted so that the record is cleared before it is used.
        if (se->state == KEL_SOCKET_ENGINE_WAITING_) {
            const KelSocketListenerPtr p = sl;
            if (!KelVectorPushBack(&sys->removedWhileWaiting, &p)) {
                KEL_LOG_ERROR(Category(), "Error including socket %d (listener %p) on socket engine %p's deletedWhileWaiting list.",
                              fd, static_cast<void *>(sl), static_cast<void *>(se));
            }
        }
        // The record being handled needs no clearing, as it is not read again. With index 2 of 5
        // records, those at 3 and 4 are checked.
        if (se->state == KEL_SOCKET_ENGINE_EXECUTING_ && sys->handlingIndex >= 0) {
            for (int i = sys->handlingIndex + 1; i < sys->eventCount; ++i) {
                if (sys->events[i].udata == sl) {
                    sys->events[i].udata = nullptr;
                }
            }
        }
        KelListErase(&se->mainListeners, sl->entry);
    } else {
        KelListErase(&se->pendingListeners, sl->entry);
    }
    if (sl->negativeEntry.node) {
        KelListErase(&se->negativeListeners, sl->negativeEntry);
    }
    SE_ASSERT_TEXT(se->listenerCount > 0, "se->listener_count > 0");
    --se->listenerCount;
    // The cleared fields make the record ready to be added again. They also end the loops of
    // threads that wait for this listener.
    sl->engine = nullptr;
    sl->entry.node = nullptr;
    sl->negativeEntry.node = nullptr;
    sl->inMainListenerList = false;
    // Ends the wait, so that the next cycle submits the change queued by ForgetDescriptor.
    if (se->state == KEL_SOCKET_ENGINE_WAITING_) {
        WakeInternal(se);
    }
    KelMutexUnlock(&se->mutex);
    return true;
}

// ---- settings and counters ----

KelBool KelSocketEngineSetMaxSleepTime(KelSocketEngine *se, KelTime maxSleepTime) {
    // A zero or negative value is refused and the old setting stays. A new one applies from the
    // next cycle, because a running wait works with its own copy.
    if (maxSleepTime <= 0) {
        return false;
    }
    KelMutexLocker lock(&se->mutex);
    se->maxSleepTime = maxSleepTime;
    return true;
}

KelTime KelSocketEngineGetMaxSleepTime(KelSocketEngine *se) {
    KelMutexLocker lock(&se->mutex);
    return se->maxSleepTime;
}

KelBool KelSocketEngineSetDelayWarningThreshold(KelSocketEngine *se, KelTime threshold) {
    // Zero is allowed and makes any measurable delay a warning. Callbacks read the setting just
    // before they start, so a change can take effect within the running cycle.
    if (threshold < 0) {
        return false;
    }
    KelMutexLocker lock(&se->mutex);
    se->delayWarningThreshold = threshold;
    return true;
}

KelTime KelSocketEngineGetDelayWarningThreshold(KelSocketEngine *se) {
    KelMutexLocker lock(&se->mutex);
    return se->delayWarningThreshold;
}

KelUint64 KelSocketEngineGetPollCount(KelSocketEngine *se) {
    KelMutexLocker lock(&se->mutex);
    // Counts from 1, so after three cycles this returns 4.
    return se->pollCount;
}

KelUint64 KelSocketEngineGetSleepCount(KelSocketEngine *se) {
    KelMutexLocker lock(&se->mutex);
    // Counts cycles whose deadline was not 0 when PrepareWait ran. Polls requested by the caller
    // or forced by a packet info callback are left out.
    return se->sleepCount;
}

// One total for the whole process, readable without an engine or its mutex.
KelUint32 KelSocketEngineGetWaitingCount_(void) { return waitingCount.load(std::memory_order_relaxed); }

// ---- listener records ----

KelSocketListener *KelSocketListenerConstruct(KelSocketListener *sl, KelSocket *socket) {
    // The memory comes from the caller uninitialised, so every slot is set. The values match what
    // WriteSlot leaves in an empty slot.
    for (KelSocketListenerSlot &slot : sl->slots) {
        slot.callback = nullptr;
        slot.withPacketInfo = false;
        slot.userData = nullptr;
        slot.lastFiredCycle = 0;
        slot.readySince = KEL_TIME_INFINITE;
        slot.negativeCallback = nullptr;
        slot.negativeUserData = nullptr;
    }
    // The socket is borrowed: it must outlive the attachment to an engine, and destruction of the
    // listener leaves it alone.
    sl->socket = socket;
    sl->engine = nullptr;
    sl->entry.node = nullptr;
    sl->negativeEntry.node = nullptr;
    sl->inMainListenerList = false;
    return sl;
}

void KelSocketListenerDestruct(KelSocketListener *sl) {
    // Removal waits for a running callback of this listener when called from a thread other than
    // the executing one.
    if (sl->engine) {
        KelSocketEngineRemoveListener(sl->engine, sl);
    }
}

KelBool KelSocketListenerSetCallback(KelSocketListener *sl, KelUint32 condition, KelSocketListenerCallback callback,
                                     void *userData) {
    // The function type is erased for storage, and the false argument makes RunReadyCallback
    // restore the plain type.
    return SetCallbackInternal(sl, condition, reinterpret_cast<void (*)(void)>(callback), false, userData);
}

KelBool KelSocketListenerSetCallbackWithPacketInfo(KelSocketListener *sl, KelUint32 condition,
                                                   KelSocketListenerCallbackWithPacketInfo callback, void *userData) {
    // Passing true makes RunReadyCallback restore the packet info type. It also puts an attached
    // engine into its polling mode while the callback is set.
    return SetCallbackInternal(sl, condition, reinterpret_cast<void (*)(void)>(callback), true, userData);
}

KelBool KelSocketListenerSetNegativeCallback(KelSocketListener *sl, KelUint32 condition,
                                             KelSocketListenerNegativeCallback callback, void *userData) {
    return SetNegativeCallbackInternal(sl, condition, callback, userData, true);
}

KelBool KelSocketListenerSetCallbackUnwoken(KelSocketListener *sl, KelUint32 condition,
                                            KelSocketListenerCallback callback, void *userData) {
    // Saves the wake-up when several changes are made together. The caller must follow them with
    // KelSocketEngineWakeForChanges, or a waiting engine takes them in only when its wait ends for
    // some other reason.
    return SetCallbackInternal(sl, condition, reinterpret_cast<void (*)(void)>(callback), false, userData, false);
}

KelBool KelSocketListenerSetNegativeCallbackUnwoken(KelSocketListener *sl, KelUint32 condition,
                                                    KelSocketListenerNegativeCallback callback, void *userData) {
    // As with the positive form, a waiting engine is left asleep until
    // KelSocketEngineWakeForChanges is called.
    return SetNegativeCallbackInternal(sl, condition, callback, userData, false);
}

void KelSocketEngineWakeForChanges(KelSocketEngine *se) {
    // Three unwoken changes followed by this call cost one byte and one wake-up. If the engine is
    // not waiting nothing is written, since its next cycle submits the changes anyway.
    KelMutexLock(&se->mutex);
    UnlockAndWake(se, true);
}
