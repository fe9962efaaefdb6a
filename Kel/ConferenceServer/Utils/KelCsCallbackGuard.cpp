/*
 * Counts the callbacks in progress, per thread and in total, so that a stop can refuse new ones
 * and wait for those on other threads. Enter raises both counts under the mutex, and Leave lowers
 * them; the Leave that ends the last foreign callback releases the semaphore on which Stop sleeps.
 * Each successful Enter needs one Leave on the same thread.
 */
#include "Kel/ConferenceServer/Utils/KelCsCallbackGuard.h"

#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT initialBuckets = 4;

}  // namespace

KelCsCallbackGuard *KelCsCallbackGuardConstruct(KelCsCallbackGuard *g, KelUint mode, KelAllocator *allocator) {
    if (g == nullptr || allocator == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&g->mutex) == nullptr) {
        return nullptr;
    }
    // Starts at zero, so the acquire in Stop sleeps until a Leave releases it.
    if (KelSemaphoreConstruct_(&g->semaphore, 0) == nullptr) {
        KelMutexDestruct(&g->mutex);
        return nullptr;
    }
    if (KelUnorderedConstruct(&g->perThread, KelThreadIdHash32_, initialBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&g->perThread);
        KelSemaphoreDestruct_(&g->semaphore);
        KelMutexDestruct(&g->mutex);
        return nullptr;
    }
    g->state = KEL_CS_CALLBACK_GUARD_RUNNING;
    g->active = 0;
    g->stopperOwn = 0;
    g->mode = mode;
    return g;
}

void KelCsCallbackGuardDestruct(KelCsCallbackGuard *g) {
    KelUnorderedDestruct(&g->perThread);
    KelSemaphoreDestruct_(&g->semaphore);
    KelMutexDestruct(&g->mutex);
}

KelBool KelCsCallbackGuardEnterCallback(KelCsCallbackGuard *g) {
    KelMutexLock(&g->mutex);
    if (g->state != KEL_CS_CALLBACK_GUARD_RUNNING) {
        KelMutexUnlock(&g->mutex);
        return false;
    }
    KelSizeT *count = KelThreadIdMapGetCurrent_(&g->perThread);
    if (count == nullptr) {
        // No room to count the caller: refusing is safer than a callback the
        // stopper cannot see.
        KelMutexUnlock(&g->mutex);
        return false;
    }
    ++*count;
    ++g->active;
    KelMutexUnlock(&g->mutex);
    return true;
}

void KelCsCallbackGuardLeaveCallback(KelCsCallbackGuard *g) {
    KelMutexLock(&g->mutex);
    KelSizeT *count = KelThreadIdMapFindCurrent_(&g->perThread);
    KEL_ASSERT(count != nullptr && *count != 0);
    // The old count is kept in a local because erasing the entry below invalidates the pointer.
    const KelSizeT c = *count;
    *count = c - 1;
    if (g->mode == kelCsCallbackGuardModeEraseIdle && c == 1) {
        KelThreadIdMapEraseCurrent_(&g->perThread);
    }
    const KelSizeT before = g->active--;
    // With 3 active and 1 of them the stopper's own, the leave from 3 to 2 stays silent and the
    // one from 2 to 1 finds before == 1 + 1 and wakes the stopper.
    const bool lastForeign = g->state == KEL_CS_CALLBACK_GUARD_STOPPING && before == g->stopperOwn + 1;
    KelMutexUnlock(&g->mutex);
    if (lastForeign) {
        KelSemaphoreRelease_(&g->semaphore);
    }
}

KelBool KelCsCallbackGuardStop(KelCsCallbackGuard *g) {
    KelMutexLock(&g->mutex);
    if (g->state != KEL_CS_CALLBACK_GUARD_RUNNING) {
        KelMutexUnlock(&g->mutex);
        return false;
    }
    const KelSizeT *own = KelThreadIdMapFindCurrent_(&g->perThread);
    g->stopperOwn = own != nullptr ? *own : 0;
    // Callbacks of the stopping thread cannot end while it waits here, so they are left out: with
    // 2 active, both its own, there is no wait.
    if (g->stopperOwn < g->active) {
        g->state = KEL_CS_CALLBACK_GUARD_STOPPING;
        // Leave needs the mutex to lower the counts, so sleeping with it held would never end.
        KelMutexUnlock(&g->mutex);
        KelSemaphoreAcquire_(&g->semaphore);
        KelMutexLock(&g->mutex);
    }
    g->state = KEL_CS_CALLBACK_GUARD_STOPPED;
    KelMutexUnlock(&g->mutex);
    return true;
}
