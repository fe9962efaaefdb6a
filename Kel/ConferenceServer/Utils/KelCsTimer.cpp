/*
 * Puts a timer and its allocator into one heap record, so that destroying it needs only the
 * pointer.
 */
#include "Kel/ConferenceServer/Utils/KelCsTimer.h"

#include <new>

KelCsTimer *KelCsTimerCreate(KelTimerCallback callback, void *userData, KelTimerManager *manager,
                             KelAllocator *allocator) {
    if (callback == nullptr || manager == nullptr || allocator == nullptr) {
        return nullptr;
    }
    void *block = KelAllocatorAllocate(allocator, sizeof(KelCsTimer));
    if (block == nullptr) {
        return nullptr;
    }
    auto *timer = new (block) KelCsTimer;
    timer->allocator = allocator;
    // The callback gets userData, not this record, so the owner must keep the pointer to destroy
    // it.
    if (KelTimerConstruct(&timer->timer, callback, userData, manager) == nullptr) {
        KelAllocatorDeallocate(allocator, block, sizeof(KelCsTimer));
        return nullptr;
    }
    return timer;
}

void KelCsTimerDestroy(KelCsTimer *timer) {
    if (timer == nullptr) {
        return;
    }
    // Must come before the free, because a running callback may still use the timer inside the
    // record.
    KelTimerDestruct(&timer->timer);
    KelAllocatorDeallocate(timer->allocator, timer, sizeof(KelCsTimer));
}
