// A counting semaphore whose waiters wake in first-in-first-out order.
#ifndef KEL_OS_KELSEMAPHORE_H
#define KEL_OS_KELSEMAPHORE_H

#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelTypes.h"
#include "Platform/KelPlatformSemaphore.h"

struct KelSemaphore {
    KelPlatformSemaphore semaphore;
};

// Null when the platform cannot create it.
inline KelSemaphore *KelSemaphoreConstruct_(KelSemaphore *s, KelUint initialCount) {
    return KelPlatformSemaphoreConstruct(&s->semaphore, initialCount) == 0 ? s : nullptr;
}

// Waits until the count is positive and takes one.
inline void KelSemaphoreAcquire_(KelSemaphore *s) {
    int ret = KelPlatformSemaphoreAcquire(&s->semaphore);
    KEL_ASSERT_NAMED(ret == 0, "KelSemaphoreAcquire_");
}

// Adds one and wakes the oldest waiter.
inline void KelSemaphoreRelease_(KelSemaphore *s) {
    int ret = KelPlatformSemaphoreRelease(&s->semaphore);
    KEL_ASSERT_NAMED(ret == 0, "KelSemaphoreRelease_");
}

// Destroying a semaphore that a thread still waits on is a programming error.
inline void KelSemaphoreDestruct_(KelSemaphore *s) {
    int ret = KelPlatformSemaphoreDestruct(&s->semaphore);
    KEL_ASSERT_NAMED(ret == 0, "KelSemaphoreDestruct_");
}

#endif
