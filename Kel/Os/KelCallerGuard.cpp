/*
 * Admits callbacks while running, and stops once by waiting for callbacks on other threads to
 * leave. Each thread has a count in entries, and total is the sum of those counts, both changed
 * under the mutex. Stop notes how many entries belong to its own thread, and the Leave that brings
 * total down to that number releases the semaphore it waits on. The map takes its nodes from an
 * allocator that keeps one freed node for reuse, so repeated enter and leave need not go to the
 * underlying allocator.
 */
#include "Kel/Os/KelCallerGuard.h"

#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT initialBuckets = 4;

void Lock(KelCallerGuard *g) {
    int ret = KelMutexLock(&g->mutex);
    KEL_ASSERT(ret == 0);
}

void Unlock(KelCallerGuard *g) {
    int ret = KelMutexUnlock(&g->mutex);
    KEL_ASSERT(ret == 0);
}

// Hands out the kept node only for an exact size match; other requests go to the underlying
// allocator. The user data is the guard itself, and the guard's mutex covers the spare fields
// during Enter and Leave.
void *NodeAllocate(KelAllocator *a, KelSizeT size) {
    auto *g = static_cast<KelCallerGuard *>(KelAllocatorGetUserData(a));
    if (g->spareNode != nullptr && g->spareSize == size) {
        void *node = g->spareNode;
        g->spareNode = nullptr;
        return node;
    }
    return KelAllocatorAllocate(g->allocator, size);
}

// Keeps the first freed node and passes further ones on while that slot is taken.
void NodeDeallocate(KelAllocator *a, void *block, KelSizeT size) {
    auto *g = static_cast<KelCallerGuard *>(KelAllocatorGetUserData(a));
    if (g->spareNode == nullptr) {
        g->spareNode = block;
        g->spareSize = size;
        return;
    }
    KelAllocatorDeallocate(g->allocator, block, size);
}

void DropSpareNode(KelCallerGuard *g) {
    if (g->spareNode != nullptr) {
        KelAllocatorDeallocate(g->allocator, g->spareNode, g->spareSize);
        g->spareNode = nullptr;
    }
}

}  // namespace

KelCallerGuard *KelCallerGuardConstruct(KelCallerGuard *g, KelInt mode, KelAllocator *allocator) {
    if (g == nullptr || allocator == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&g->mutex) == nullptr) {
        return nullptr;
    }
    if (KelSemaphoreConstruct_(&g->semaphore, 0) == nullptr) {
        KelMutexDestruct(&g->mutex);
        return nullptr;
    }
    // These fields must be set before the map is constructed, because the node functions read them
    // through the guard.
    g->allocator = allocator;
    g->spareNode = nullptr;
    g->spareSize = 0;
    KelAllocatorConstruct(&g->nodes, NodeAllocate, NodeDeallocate, KelAllocatorGetMaxSize(allocator), g);
    if (KelUnorderedConstruct(&g->entries, KelThreadIdHash32_, initialBuckets, allocator, &g->nodes) == nullptr) {
        KelUnorderedDestruct(&g->entries);
        // Must follow the map's destruct, which can itself put a node into the spare slot.
        DropSpareNode(g);
        KelSemaphoreDestruct_(&g->semaphore);
        KelMutexDestruct(&g->mutex);
        return nullptr;
    }
    g->state = KEL_CALLER_GUARD_RUNNING;
    g->total = 0;
    g->stopperEntries = 0;
    g->mode = mode;
    return g;
}

void KelCallerGuardDestruct(KelCallerGuard *g) {
    if (g == nullptr) {
        return;
    }
    KelUnorderedDestruct(&g->entries);
    DropSpareNode(g);
    KelSemaphoreDestruct_(&g->semaphore);
    KelMutexDestruct(&g->mutex);
}

KelBool KelCallerGuardEnterCallback(KelCallerGuard *g) {
    Lock(g);
    KelBool entered = false;
    if (g->state == KEL_CALLER_GUARD_RUNNING) {
        // A thread without an entry gets one here; if that fails, the callback is refused and
        // total stays unchanged.
        KelSizeT *count = KelThreadIdMapGetCurrent_(&g->entries);
        if (count != nullptr) {
            ++*count;
            ++g->total;
            entered = true;
        }
    }
    Unlock(g);
    return entered;
}

void KelCallerGuardLeaveCallback(KelCallerGuard *g) {
    Lock(g);
    KelSizeT *count = KelThreadIdMapFindCurrent_(&g->entries);
    // Leaving without having entered is a programming error.
    KEL_ASSERT(count != nullptr && *count != 0);
    KEL_ASSERT(g->total != 0);
    // In other modes the entry stays with a count of 0, ready for the thread's next entry.
    if (--*count == 0 && g->mode == 1) {
        KelThreadIdMapEraseCurrent_(&g->entries);
    }
    --g->total;
    // If the stopper holds 1 entry and another thread 2, total falls from 3 to 1 and the second
    // leave releases it. This happens once, as the stopper is blocked and Enter refuses newcomers.
    const bool releaseStopper = g->state == KEL_CALLER_GUARD_STOPPING && g->total == g->stopperEntries;
    Unlock(g);
    if (releaseStopper) {
        KelSemaphoreRelease_(&g->semaphore);
    }
}

KelBool KelCallerGuardStop(KelCallerGuard *g) {
    Lock(g);
    // A second call returns false at once, even while the first is still waiting.
    if (g->state != KEL_CALLER_GUARD_RUNNING) {
        Unlock(g);
        return false;
    }
    KelSizeT *own = KelThreadIdMapFindCurrent_(&g->entries);
    // Its own entries cannot leave while it waits here, so waiting for total to reach 0 would
    // never end.
    g->stopperEntries = own != nullptr ? *own : 0;
    if (g->stopperEntries < g->total) {
        g->state = KEL_CALLER_GUARD_STOPPING;
        // The mutex must be free during the wait, or no callback could leave.
        Unlock(g);
        KelSemaphoreAcquire_(&g->semaphore);
        Lock(g);
    }
    g->state = KEL_CALLER_GUARD_STOPPED;
    Unlock(g);
    return true;
}
