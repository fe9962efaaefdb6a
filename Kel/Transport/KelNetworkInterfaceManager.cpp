/*
 * Watches the host's interface list on one thread shared by all managers of the process and calls
 * back those whose filters match a change. Managers hold shares of one internal record, found
 * through a weak pointer. The first start launches the thread, which lists, classifies the
 * difference into flags, visits the managers and sleeps for the shortest poll period; the last
 * stop normally joins it. Where both locks are needed, the process mutex is taken before the
 * record's mutex. Callbacks run without the record's mutex, so they may stop or destroy managers,
 * including their own.
 */
#include "Kel/Transport/KelNetworkInterfaceManager.h"

#include <cstring>
#include <functional>

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"

using Internal = KelNetworkInterfaceManagerInternal;

namespace {

constexpr KelTime kDefaultPollPeriod = 1000000000;
constexpr const char *kThreadName = "Network Interface Manager";

// Process-wide state, under processMutex: the live record (weakly, so that
// every new manager finds it) and the record kept alive after its last
// manager was destroyed on the watcher thread itself.
KelMutex processMutex;
KelUint32 initCount = 0;
KelWeakPtr<Internal> liveRecord;
KelSharedPtr<Internal> lingeringRecord;

// ---- list comparisons ----

bool SameAddress(const KelNetworkInterface *a, const KelNetworkInterface *b) {
    // Name, type and physical address are left out, so an address that moves from one interface to
    // another still counts as the same. The families are compared before the bytes, which makes
    // the length taken from one address right for both.
    const KelSocketAddress *x = KelNetworkInterfaceGetAddress(a);
    const KelSocketAddress *y = KelNetworkInterfaceGetAddress(b);
    const KelIpAddress *ix = KelSocketAddressGetIpAddressConst(x);
    const KelIpAddress *iy = KelSocketAddressGetIpAddressConst(y);
    return KelSocketAddressGetPort(x) == KelSocketAddressGetPort(y) &&
           KelIpAddressGetFamily(ix) == KelIpAddressGetFamily(iy) &&
           std::memcmp(KelIpAddressGetOctets(ix), KelIpAddressGetOctets(iy), KelIpAddressGetAddrLen_(ix)) == 0;
}

// Entries that a manager suppressing trivial changes does not care about.
bool IsTrivial(const KelNetworkInterface *ni) { return !KelNetworkInterfaceIsUp(ni) || KelNetworkInterfaceIsLoopback(ni); }

// Only IPv6 fe80::/10 qualifies; an IPv4 address in 169.254/16 is treated like any ordinary
// address.
bool IsUpLinkLocal(const KelNetworkInterface *ni) {
    const KelIpAddress *ip = KelSocketAddressGetIpAddressConst(KelNetworkInterfaceGetAddress(ni));
    return KelNetworkInterfaceIsUp(ni) && KelIpAddressIsV6(ip) && KelIpAddressIsLinkLocal(ip);
}

// Walks both lists with two positions, skipping the ignored entries of each.
template <typename Ignore, typename Same>
bool EqualIgnoring(const KelVector_KelNetworkInterface *a, const KelVector_KelNetworkInterface *b, Ignore ignore,
                   Same same) {
    KelSizeT i = 0;
    KelSizeT j = 0;
    const KelSizeT n = KelVectorSize(a);
    const KelSizeT m = KelVectorSize(b);
    for (;;) {
        while (i < n && ignore(KelVectorAtConst(a, i))) {
            ++i;
        }
        while (j < m && ignore(KelVectorAtConst(b, j))) {
            ++j;
        }
        // One list is used up. They are equal only if the other has no entry left that counts,
        // which the skipping above has just established.
        if (i == n || j == m) {
            return i == n && j == m;
        }
        if (!same(KelVectorAtConst(a, i), KelVectorAtConst(b, j))) {
            return false;
        }
        ++i;
        ++j;
    }
}

// ---- the internal record ----

void DestroyInternal(void *object, KelAllocator *allocator) {
    // Deleter of the shared pointer, run when the last share goes. It may join the watcher, so it
    // must never run on that thread; the lingering record exists to ensure this.
    auto *in = static_cast<Internal *>(object);
    KelMutexLock(&in->mutex);
    const bool running = in->state == KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running;
    if (running) {
        // Left running by a callback that stopped its last manager.
        in->state = KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping;
        // The watcher may be sleeping without limit when no manager is left, so the changed state
        // alone would not end it.
        KelInterruptableSleeperWake(&in->sleeper);
    }
    KelMutexUnlock(&in->mutex);
    if (running) {
        KelThreadDestruct(&in->thread);  // joins
    }
    // Torn down only after the join, since the watcher uses the mutex, the lists and the sleeper
    // until its last step. The condition goes before the mutex it was built on.
    KelConditionDestruct(&in->condition);
    KelMutexDestruct(&in->mutex);
    KelVectorDestruct(&in->interfaces);
    KelListDestruct(&in->managers);
    KelInterruptableSleeperDestruct(&in->sleeper);
    KelAllocatorDeallocate(allocator, in, sizeof(Internal));
}

// Builds the record with one share in out. The thread is not created here but in
// KelNetworkInterfaceManagerStart. Each failure undoes the steps before it in reverse order.
bool CreateInternal(KelSharedPtr<Internal> *out, KelAllocator *allocator) {
    auto *in = static_cast<Internal *>(KelAllocatorAllocateArray_(allocator, 1, sizeof(Internal)));
    if (!in) {
        return false;
    }
    // Gives the flags and the notifying mark their starting value of false.
    std::memset(static_cast<void *>(in), 0, sizeof *in);
    in->allocator = allocator;
    if (!KelInterruptableSleeperConstruct(&in->sleeper)) {
        KelAllocatorDeallocate(allocator, in, sizeof(Internal));
        return false;
    }
    if (!KelMutexConstruct(&in->mutex)) {
        KelInterruptableSleeperDestruct(&in->sleeper);
        KelAllocatorDeallocate(allocator, in, sizeof(Internal));
        return false;
    }
    if (!KelConditionConstruct(&in->condition, &in->mutex)) {
        KelMutexDestruct(&in->mutex);
        KelInterruptableSleeperDestruct(&in->sleeper);
        KelAllocatorDeallocate(allocator, in, sizeof(Internal));
        return false;
    }
    in->state = KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
    KelListConstructDefault(&in->managers, allocator);
    KelVectorConstructDefault(&in->interfaces, allocator);
    in->current.node = nullptr;
    in->next.node = nullptr;
    // From here on the shared pointer owns the record and DestroyInternal takes it apart; if this
    // fails, the pieces are still released by hand.
    if (!KelSharedPtrConstructWithDeleter(out, in, DestroyInternal, allocator)) {
        KelConditionDestruct(&in->condition);
        KelMutexDestruct(&in->mutex);
        KelInterruptableSleeperDestruct(&in->sleeper);
        KelAllocatorDeallocate(allocator, in, sizeof(Internal));
        return false;
    }
    return true;
}

// Call with the record's mutex held. True only during a round of callbacks, as notifier means
// nothing while notifying is false; in effect it asks whether the caller is inside a callback.
bool IsWatcherThread(const Internal *in) {
    const KelThreadId self = KelThreadIdGetCurrent();
    return in->notifying && KelThreadIdEqual(&self, &in->notifier);
}

// Under the process mutex: releases a lingering record's reference when that
// cannot destroy the record on its own watcher thread. While managers share
// the record, releasing only drops the lingering share.
void ClearLingeringMgr() {
    KelMutexLock(&processMutex);
    Internal *in = KelSharedPtrGet(&lingeringRecord);
    if (in) {
        // More than one share means that a manager also holds the record, so dropping this one
        // destroys nothing.
        bool release = KelSharedPtrUseCount(&lingeringRecord) > 1;
        if (!release) {
            KelMutexLock(&in->mutex);
            release = !(in->state == KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running && IsWatcherThread(in));
            // Released before the reset below, which may destroy this very mutex.
            KelMutexUnlock(&in->mutex);
        }
        if (release) {
            KelSharedPtrReset(&lingeringRecord);  // destroys the record when it was the last share
        }
    }
    KelMutexUnlock(&processMutex);
}

// Under the internal mutex: takes the new list (or the failure) and computes
// the flags of this cycle.
void UpdateInterfaces(Internal *in, bool listed, KelVector_KelNetworkInterface *fresh) {
    KelBool *f = in->flags;
    // A failed listing counts as no change: the old list stays, and the flags are cleared, carried
    // ones included, so only managers still waiting for their first notification are called in
    // this cycle.
    if (!listed) {
        KEL_LOG_ERROR(kelTransportLogCategory, "Error checking for new network interface vector.");
        for (KelUint32 i = 0; i < KEL_NIM_FLAG_COUNT; ++i) {
            f[i] = false;
        }
        return;
    }
    f[KEL_NIM_FLAG_CHANGED] = !KelVectorEqual(&in->interfaces, fresh);
    if (f[KEL_NIM_FLAG_CHANGED]) {
        f[KEL_NIM_FLAG_NON_TRIVIAL] = !KelNetworkInterfaceVectorEqualNonTrivial(&in->interfaces, fresh);
        f[KEL_NIM_FLAG_NON_LINK_LOCAL] = !KelNetworkInterfaceVectorEqualNonLinkLocal(&in->interfaces, fresh);
        // A difference outside both ignored groups also shows in the two comparisons above, so the
        // third walk runs only when both found one. They can both be true without it: if a
        // loopback entry and an fe80::1 entry appear together, the first flag is set by fe80::1,
        // the second by the loopback, and this one stays false.
        f[KEL_NIM_FLAG_NON_LINK_LOCAL_NON_TRIVIAL] =
            f[KEL_NIM_FLAG_NON_TRIVIAL] && f[KEL_NIM_FLAG_NON_LINK_LOCAL] &&
            !KelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(&in->interfaces, fresh);
        KEL_LOG_INFO(kelTransportLogCategory,
                     "Network interface list changed: old len=%lu, new len=%lu, nonTrivial=%s, nonLinkLocal=%s, "
                     "nonLinkLocalNonTrivial=%s",
                     static_cast<unsigned long>(KelVectorSize(&in->interfaces)),
                     static_cast<unsigned long>(KelVectorSize(fresh)), f[KEL_NIM_FLAG_NON_TRIVIAL] ? "true" : "false",
                     f[KEL_NIM_FLAG_NON_LINK_LOCAL] ? "true" : "false",
                     f[KEL_NIM_FLAG_NON_LINK_LOCAL_NON_TRIVIAL] ? "true" : "false");
        // Comes after the comparisons and the log, which need the old list. The old entries move
        // into fresh, and ReadAndClassify destroys them.
        KelVectorSwap(&in->interfaces, fresh);
    } else {
        f[KEL_NIM_FLAG_NON_TRIVIAL] = false;
        f[KEL_NIM_FLAG_NON_LINK_LOCAL] = false;
        f[KEL_NIM_FLAG_NON_LINK_LOCAL_NON_TRIVIAL] = false;
    }
}

// Lists the interfaces (on the watcher thread without the lock, so that
// stops and queries need not wait for the system), then classifies under it.
void ReadAndClassify(Internal *in, bool unlocked) {
    // The mutex must be held on entry and is held again on return. With unlocked set it is given
    // up in between, so the caller has to check the state again afterwards.
    KelVector_KelNetworkInterface fresh;
    KelVectorConstructDefault(&fresh, in->allocator);
    if (unlocked) {
        KelMutexUnlock(&in->mutex);
    }
    const bool listed = KelNetworkInterfaceGetInterfaces(&fresh, in->allocator);
    if (unlocked) {
        KelMutexLock(&in->mutex);
    }
    UpdateInterfaces(in, listed, &fresh);
    KelVectorDestruct(&fresh);
}

bool WantsCallback(const KelNetworkInterfaceManager *m, const KelBool *f) {
    // A newly started manager gets the current list once, whether or not anything changed.
    if (m->firstNotificationPending) {
        return true;
    }
    if (!m->suppressTrivialChanges) {
        return m->delayLinkLocalAddresses ? (f[KEL_NIM_FLAG_CARRIED_LINK_LOCAL] || f[KEL_NIM_FLAG_NON_LINK_LOCAL])
                                          : f[KEL_NIM_FLAG_CHANGED];
    }
    return m->delayLinkLocalAddresses
               ? (f[KEL_NIM_FLAG_CARRIED_LINK_LOCAL_NON_TRIVIAL] || f[KEL_NIM_FLAG_NON_LINK_LOCAL_NON_TRIVIAL])
               : f[KEL_NIM_FLAG_NON_TRIVIAL];
}

KelInt32 KelNetworkInterfaceManagerDefaultImplementationThread(KelThread *, void *userData) {
    auto *in = static_cast<Internal *>(userData);
    // The mutex is held throughout the loop except while listing, during a callback and while
    // sleeping.
    KelMutexLock(&in->mutex);
    while (in->state == KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running) {
        ReadAndClassify(in, true);
        // A stop may have come in while the mutex was released for the listing; no callbacks are
        // made then.
        if (in->state != KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running) {
            break;
        }
        in->notifying = true;
        in->notifier = KelThreadIdGetCurrent();
        // Stays unlimited when no manager is left, so the thread then sleeps until it is woken.
        KelTime sleep = KEL_TIME_INFINITE;
        auto it = KelListBegin(&in->managers);
        // The list is circular with its header as the end mark.
        while (it.node != &in->managers) {
            KelNetworkInterfaceManager *m = *KelListIteratorContentOf<KelNetworkInterfaceManagerPtr>(it);
            in->current = it;
            // Kept in the record rather than in a local, so that KelNetworkInterfaceManagerStop
            // can move it on when a callback stops the manager that would be visited next.
            in->next.node = it.node->next;
            if (m->pollPeriod < sleep) {
                sleep = m->pollPeriod;
            }
            if (WantsCallback(m, in->flags)) {
                // Cleared before the callback, so that a restart from inside it, which sets the
                // mark again, is not undone.
                m->firstNotificationPending = false;
                // Copied under the mutex because a stop clears both fields. After the callback m
                // is not touched again, since the callback may have destroyed it.
                KelNetworkInterfaceManagerCallback callback = m->callback;
                void *user = m->userData;
                KelMutexUnlock(&in->mutex);
                // The list can be passed without the lock: while this thread runs, it is the only
                // one that changes it.
                callback(m, &in->interfaces, user);
                KelMutexLock(&in->mutex);
                // Wakes a stop waiting for this callback. The waiter gets the mutex only after
                // current has moved on, so its test then succeeds.
                KelConditionNotifyAll(&in->condition);
            }
            in->current.node = nullptr;
            it = in->next;
        }
        in->next.node = nullptr;
        KelBool *f = in->flags;
        // Remembers for the next cycle that this change was made of link-local entries alone. The
        // next round computes the flag anew, so a change is carried only once.
        f[KEL_NIM_FLAG_CARRIED_LINK_LOCAL] = f[KEL_NIM_FLAG_CHANGED] && !f[KEL_NIM_FLAG_NON_LINK_LOCAL];
        f[KEL_NIM_FLAG_CARRIED_LINK_LOCAL_NON_TRIVIAL] =
            f[KEL_NIM_FLAG_NON_TRIVIAL] && !f[KEL_NIM_FLAG_NON_LINK_LOCAL_NON_TRIVIAL];
        in->notifying = false;
        KelMutexUnlock(&in->mutex);
        KelInterruptableSleeperSleep(&in->sleeper, sleep);
        KelMutexLock(&in->mutex);
    }
    KelMutexUnlock(&in->mutex);
    return 0;
}

}  // namespace

// ---- comparisons ----

KelBool KelNetworkInterfaceVectorEqualNonTrivial(const KelVector_KelNetworkInterface *a,
                                                 const KelVector_KelNetworkInterface *b) {
    // Of the entries that count, only the addresses are compared; a new name or type is no change
    // here.
    return EqualIgnoring(a, b, IsTrivial, SameAddress);
}

KelBool KelNetworkInterfaceVectorEqualNonLinkLocal(const KelVector_KelNetworkInterface *a,
                                                   const KelVector_KelNetworkInterface *b) {
    // Compares whole entries, unlike the two non-trivial comparisons, so a changed name, type or
    // physical address counts as a difference.
    return EqualIgnoring(a, b, IsUpLinkLocal, KelNetworkInterfaceEqual);
}

KelBool KelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(const KelVector_KelNetworkInterface *a,
                                                             const KelVector_KelNetworkInterface *b) {
    return EqualIgnoring(
        a, b, [](const KelNetworkInterface *ni) { return IsTrivial(ni) || IsUpLinkLocal(ni); }, SameAddress);
}

KelBool KelNetworkInterfaceManagerPtrLess(const KelNetworkInterfaceManagerPtr *a,
                                          const KelNetworkInterfaceManagerPtr *b) {
    // The built-in comparison of unrelated pointers has no specified result; std::less guarantees
    // a total order.
    return std::less<KelNetworkInterfaceManager *>()(*a, *b);
}

// ---- module ----

KelBool KelNetworkInterfaceManagerInitialize(void) {
    // The count is used before processMutex exists, so calls to this pair of functions must not
    // overlap. A failed first call resets the count and needs no matching uninitialize.
    if (initCount++ == 0) {
        if (!KelMutexConstruct(&processMutex)) {
            initCount = 0;
            return false;
        }
        KelWeakPtrConstructDefault(&liveRecord);
        KelSharedPtrConstructDefault(&lingeringRecord);
    }
    return true;
}

void KelNetworkInterfaceManagerUninitialize(void) {
    if (initCount == 0 || --initCount != 0) {
        return;
    }
    // May destroy the record and join its thread, so the last call must not come from a callback.
    // The mutex goes last.
    KelSharedPtrDestruct(&lingeringRecord);
    KelWeakPtrDestruct(&liveRecord);
    KelMutexDestruct(&processMutex);
}

// ---- managers ----

KelNetworkInterfaceManager *KelNetworkInterfaceManagerConstruct(KelNetworkInterfaceManager *m, KelAllocator *allocator) {
    // Always under the process mutex: the weak pointer record itself is
    // rewritten by other constructions, so it cannot be read without it.
    KelMutexLock(&processMutex);
    // Succeeds while any share of the record exists, so a new manager joins it and its thread. The
    // allocator argument matters only when a record is created, and must then outlive that record.
    if (!KelSharedPtrConstructFromWeakPtr(&m->internal, &liveRecord)) {
        if (KelSharedPtrGet(&lingeringRecord)) {
            m->internal = lingeringRecord;  // takes over its reference
            // Constructed anew rather than reset: a reset would give up the reference that the
            // manager has just taken over.
            KelSharedPtrConstructDefault(&lingeringRecord);
        } else if (!CreateInternal(&m->internal, allocator)) {
            KelMutexUnlock(&processMutex);
            return nullptr;
        }
        KelWeakPtrAssignFromSharedPtr(&liveRecord, &m->internal);
    }
    KelMutexUnlock(&processMutex);
    m->callback = nullptr;
    m->userData = nullptr;
    // A null node means not started. Start, stop, query and rescan all test this.
    m->entry.node = nullptr;
    m->pollPeriod = kDefaultPollPeriod;
    m->firstNotificationPending = false;
    // With both filters on by default, a manager hears only of changes to up, non-loopback
    // addresses, with purely link-local ones a cycle late.
    m->suppressTrivialChanges = true;
    m->delayLinkLocalAddresses = true;
    return m;
}

void KelNetworkInterfaceManagerDestruct(KelNetworkInterfaceManager *m) {
    // Takes the manager out of the list first and, when called from another thread, waits for its
    // running callback to return.
    KelNetworkInterfaceManagerStop(m);
    Internal *in = KelSharedPtrGet(&m->internal);
    // Held over the count test and the parking of the record, so that no construction can pick up
    // a share through liveRecord in between.
    KelMutexLock(&processMutex);
    if (KelSharedPtrUseCount(&m->internal) == 1) {
        KelMutexLock(&in->mutex);
        const bool onWatcher = in->state == KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running && IsWatcherThread(in);
        KelMutexUnlock(&in->mutex);
        if (onWatcher) {
            // Destroyed from inside its own callback: the record must not be
            // destroyed on its own thread.
            KelSharedPtrAssign(&lingeringRecord, &m->internal);
        }
    }
    KelMutexUnlock(&processMutex);
    // Done outside processMutex, because dropping the last share can join the watcher, whose
    // callbacks may themselves need that mutex.
    KelSharedPtrDestruct(&m->internal);
}

KelBool KelNetworkInterfaceManagerStart(KelNetworkInterfaceManager *m, KelNetworkInterfaceManagerCallback callback,
                                        void *userData) {
    if (m->entry.node) {
        return false;  // started already
    }
    m->callback = callback;
    m->userData = userData;
    // Must come before the record's mutex is taken, to keep the lock order.
    ClearLingeringMgr();
    Internal *in = KelSharedPtrGet(&m->internal);
    KelMutexLock(&in->mutex);
    // Read before the insertion: the manager that finds the list empty is the one responsible for
    // having the thread running.
    const bool wasEmpty = KelListEmpty(&in->managers);
    m->firstNotificationPending = true;
    const KelNetworkInterfaceManagerPtr p = m;
    if (!KelListPushBack(&in->managers, &p)) {
        m->callback = nullptr;
        m->userData = nullptr;
        KelMutexUnlock(&in->mutex);
        return false;
    }
    // The header's prev is the node just appended; it is kept so that a stop can erase it
    // directly.
    m->entry.node = in->managers.prev;
    if (!wasEmpty) {
        KelMutexUnlock(&in->mutex);
        return true;
    }
    // Another thread is still joining the old watcher. The wait gives up the mutex, which that
    // watcher needs to finish.
    while (in->state == KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping) {
        KelConditionWait(&in->condition);
    }
    if (in->state == KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running) {
        // The thread outlived its last manager (stopped from inside a
        // callback) and sleeps without limit: wake it for the new one.
        KelInterruptableSleeperWake(&in->sleeper);
        KelMutexUnlock(&in->mutex);
        return true;
    }
    ReadAndClassify(in, false);  // the current list is available at once
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    // Set before the thread starts, because its loop ends at once in any other state. The new
    // thread then waits for the mutex held here.
    in->state = KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running;
    bool started = KelThreadConstruct(&in->thread, kThreadName, priority, 0,
                                      KelNetworkInterfaceManagerDefaultImplementationThread, in) != nullptr;
    if (started && !KelThreadStart(&in->thread)) {
        KelThreadDestruct(&in->thread);
        started = false;
    }
    // Undoes the registration, so that a later start finds an empty list and tries again.
    if (!started) {
        in->state = KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
        KelListErase(&in->managers, m->entry);
        m->entry.node = nullptr;
        m->callback = nullptr;
        m->userData = nullptr;
        KelConditionNotifyAll(&in->condition);
        KelMutexUnlock(&in->mutex);
        return false;
    }
    KelMutexUnlock(&in->mutex);
    return true;
}

void KelNetworkInterfaceManagerStop(KelNetworkInterfaceManager *m) {
    ClearLingeringMgr();
    if (!m->entry.node) {
        return;
    }
    Internal *in = KelSharedPtrGet(&m->internal);
    KelMutexLock(&in->mutex);
    // From another thread, waits until this manager's callback has returned, so the callback is
    // not running once the stop returns. Callbacks of other managers do not delay it. Inside a
    // callback the wait would never end, so it is skipped.
    if (in->notifying && !IsWatcherThread(in)) {
        while (in->notifying && in->current.node == m->entry.node) {
            KelConditionWait(&in->condition);
        }
    }
    // Must precede the erase, which invalidates the node. With managers A, B and C, if A's
    // callback stops B, next moves from B to C and the round goes on with C.
    if (in->next.node == m->entry.node) {
        in->next.node = in->next.node->next;
    }
    KelListErase(&in->managers, m->entry);
    m->entry.node = nullptr;
    m->callback = nullptr;
    m->userData = nullptr;
    if (!KelListEmpty(&in->managers) || IsWatcherThread(in)) {
        // Others remain, or the watcher stops its last manager from inside a
        // callback: it cannot join itself, so it sleeps until released.
        KelMutexUnlock(&in->mutex);
        return;
    }
    in->state = KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping;
    KelInterruptableSleeperWake(&in->sleeper);
    KelMutexUnlock(&in->mutex);
    // Joined without the mutex, since the watcher has to take it to see the new state.
    KelThreadDestruct(&in->thread);  // joins
    KelMutexLock(&in->mutex);
    in->state = KEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
    // Lets a start that met the stopping state go on and launch a new thread.
    KelConditionNotifyAll(&in->condition);
    KelMutexUnlock(&in->mutex);
}

KelBool KelNetworkInterfaceManagerGetNetworkInterfaces(KelNetworkInterfaceManager *m,
                                                       KelVector_KelNetworkInterface *interfaces) {
    if (!m->entry.node) {
        return false;
    }
    Internal *in = KelSharedPtrGet(&m->internal);
    // Copied under the mutex, as the watcher may swap in a new list at any time. A callback may
    // call this too, since it runs without that mutex.
    KelMutexLocker lock(&in->mutex);
    return KelVectorAssign(interfaces, &in->interfaces) != nullptr;
}

KelBool KelNetworkInterfaceManagerRescan(KelNetworkInterfaceManager *m) {
    if (!m->entry.node) {
        return false;
    }
    // Only ends the watcher's sleep; the listing happens on that thread, usually after this
    // returns, and managers are called only if their filters match.
    KelInterruptableSleeperWake(&KelSharedPtrGet(&m->internal)->sleeper);
    return true;
}

KelBool KelNetworkInterfaceManagerGetSuppressTrivialChanges(KelNetworkInterfaceManager *m) {
    Internal *in = KelSharedPtrGet(&m->internal);
    KelMutexLocker lock(&in->mutex);
    return m->suppressTrivialChanges;
}

void KelNetworkInterfaceManagerSetSuppressTrivialChanges(KelNetworkInterfaceManager *m, KelBool suppress) {
    Internal *in = KelSharedPtrGet(&m->internal);
    // The flag lives in the manager but is guarded by the record's mutex, under which the watcher
    // reads it. The new value applies from the next visit to this manager; the watcher is not
    // woken.
    KelMutexLocker lock(&in->mutex);
    m->suppressTrivialChanges = suppress;
}

KelBool KelNetworkInterfaceManagerGetDelayLinkLocalAddresses(KelNetworkInterfaceManager *m) {
    Internal *in = KelSharedPtrGet(&m->internal);
    KelMutexLocker lock(&in->mutex);
    return m->delayLinkLocalAddresses;
}

void KelNetworkInterfaceManagerSetDelayLinkLocalAddresses(KelNetworkInterfaceManager *m, KelBool delay) {
    Internal *in = KelSharedPtrGet(&m->internal);
    KelMutexLocker lock(&in->mutex);
    m->delayLinkLocalAddresses = delay;
}

KelBool KelNetworkInterfaceManagerHasLingeringRecord_(void) {
    // Requires the module to be initialized, because the mutex is created there.
    KelMutexLocker lock(&processMutex);
    return KelSharedPtrGet(&lingeringRecord) != nullptr;
}
