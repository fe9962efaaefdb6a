/*
 * Counts the callbacks in progress per thread, so that a stop can wait for other threads yet
 * return at once when called from inside a callback. The first thread to enter an idle guard is
 * counted in plain fields, and other threads get an entry in threadCounts, which needs the map
 * only when callbacks overlap. Under the mutex, runningCount equals mainCallbackRunningCount plus
 * the counts in the map. The leave that brings runningCount to 0 during a stop wakes the waiter.
 */
#include "Kel/Os/KelCallbackGuard.h"

#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT initialBuckets = 2;

struct GuardLock {
    explicit GuardLock(KelCallbackGuard *g) : guard(g) {
        int ret = pthread_mutex_lock(&guard->mutex);
        KEL_ASSERT(ret == 0);
    }
    ~GuardLock() {
        int ret = pthread_mutex_unlock(&guard->mutex);
        KEL_ASSERT(ret == 0);
    }
    GuardLock(const GuardLock &) = delete;
    GuardLock &operator=(const GuardLock &) = delete;
    KelCallbackGuard *guard;
};

bool IsMainCallbackThread(const KelCallbackGuard *g) {
    const KelThreadId self = KelThreadIdGetCurrent();
    return KelThreadIdEqual(&self, &g->mainCallbackThread);
}

// The calling thread is inside a callback of the guard. Lock held.
bool CurrentThreadIsExecuting(KelCallbackGuard *g) {
    // The count must be tested too, since mainCallbackThread keeps its value after that thread has
    // left.
    if (IsMainCallbackThread(g) && g->mainCallbackRunningCount != 0) {
        return true;
    }
    return KelThreadIdMapFindCurrent_(&g->threadCounts) != nullptr;
}

// Counts an entry for a thread other than the main one; false when the map gives no slot for it.
KelBool KelCallbackGuardEnterCallback_(KelCallbackGuard *g) {
    KelSizeT *count = KelThreadIdMapGetCurrent_(&g->threadCounts);
    if (count == nullptr) {
        return false;
    }
    ++*count;
    return true;
}

void KelCallbackGuardLeaveCallback_(KelCallbackGuard *g) {
    KelSizeT *count = KelThreadIdMapFindCurrent_(&g->threadCounts);
    KEL_ASSERT(count != nullptr);
    KEL_ASSERT(*count != 0);
    if (*count == 1) {
        // The entry goes with its last count, because CurrentThreadIsExecuting takes mere presence
        // in the map as being inside a callback.
        KelThreadIdMapEraseCurrent_(&g->threadCounts);
    } else {
        --*count;
    }
}

}  // namespace

KelCallbackGuard *KelCallbackGuardConstruct(KelCallbackGuard *g, KelAllocator *allocator) {
    if (pthread_mutex_init(&g->mutex, nullptr) != 0) {
        return nullptr;
    }
    if (KelConditionConstruct_(&g->condition, &g->mutex) == nullptr) {
        pthread_mutex_destroy(&g->mutex);
        return nullptr;
    }
    if (KelUnorderedConstruct(&g->threadCounts, KelThreadIdHash32_, initialBuckets, allocator, allocator) ==
        nullptr) {
        KelUnorderedDestruct(&g->threadCounts);
        KelConditionDestruct_(&g->condition);
        pthread_mutex_destroy(&g->mutex);
        return nullptr;
    }
    g->runningCount = 0;
    g->stopping = false;
    // Only gives the field a defined value; the first Enter overwrites it.
    g->mainCallbackThread = KelThreadIdGetCurrent();
    g->mainCallbackRunningCount = 0;
    return g;
}

void KelCallbackGuardDestruct(KelCallbackGuard *g) {
    KEL_ASSERT(g->runningCount == 0);
    KelUnorderedDestruct(&g->threadCounts);
    KelConditionDestruct_(&g->condition);
    pthread_mutex_destroy(&g->mutex);
}

KelBool KelCallbackGuardEnterCallback(KelCallbackGuard *g) {
    GuardLock lock(g);
    if (g->stopping) {
        return false;
    }
    // The main thread is replaced only when nothing runs, when the map is empty too, so no thread
    // is counted in both places. If A enters twice and then B once, runningCount is 3,
    // mainCallbackRunningCount 2 and B's map entry 1.
    if (g->runningCount++ == 0) {
        g->mainCallbackThread = KelThreadIdGetCurrent();
        KEL_ASSERT(g->mainCallbackRunningCount == 0);
        g->mainCallbackRunningCount = 1;
    } else if (IsMainCallbackThread(g)) {
        ++g->mainCallbackRunningCount;
    } else if (!KelCallbackGuardEnterCallback_(g)) {
        // Takes back the increment made in the first test, as this callback will not call Leave.
        --g->runningCount;
        return false;
    }
    return true;
}

void KelCallbackGuardLeaveCallback(KelCallbackGuard *g) {
    GuardLock lock(g);
    KEL_ASSERT(g->runningCount != 0);
    --g->runningCount;
    if (IsMainCallbackThread(g)) {
        KEL_ASSERT(g->mainCallbackRunningCount != 0);
        --g->mainCallbackRunningCount;
    } else {
        KelCallbackGuardLeaveCallback_(g);
    }
    // Nested entries count as well, so a waiter is woken only after the outermost callback has
    // left.
    if (g->stopping && g->runningCount == 0) {
        KelConditionNotifyAll_(&g->condition);
    }
}

void KelCallbackGuardStopCallbacks(KelCallbackGuard *g) {
    GuardLock lock(g);
    g->stopping = true;
    if (g->runningCount != 0 && !CurrentThreadIsExecuting(g)) {
        // Testing stopping as well lets a Reset from inside a running callback release the waiter
        // before runningCount reaches 0.
        while (g->stopping && g->runningCount != 0) {
            KelConditionWait_(&g->condition);
        }
    }
}

void KelCallbackGuardReset(KelCallbackGuard *g) {
    GuardLock lock(g);
    // With callbacks still running, only a thread inside one of them may reset.
    KEL_ASSERT(g->runningCount == 0 || CurrentThreadIsExecuting(g));
    g->stopping = false;
    KelConditionNotifyAll_(&g->condition);
}

KelBool KelCallbackGuardInCallbackThread(KelCallbackGuard *g) {
    GuardLock lock(g);
    return CurrentThreadIsExecuting(g);
}

KelBool KelCallbackGuardIsStopping(KelCallbackGuard *g) {
    GuardLock lock(g);
    return g->stopping;
}
