// A counting semaphore that wakes its waiters strictly in the order they
// started waiting. POSIX semaphores make no promise about wake-up order, so
// this one is built on a mutex and one condition per waiter: a release hands
// its unit directly to the oldest waiter, and a newcomer can never overtake a
// thread that is already queued.
#ifndef KEL_PLATFORM_KELPLATFORMSEMAPHORE_H
#define KEL_PLATFORM_KELPLATFORMSEMAPHORE_H

#include <pthread.h>

#include <cstdint>

struct KelPlatformSemaphoreWaiter_;

struct KelPlatformSemaphore {
    pthread_mutex_t mutex;
    KelPlatformSemaphoreWaiter_ *head;  // oldest waiter, next to be served
    KelPlatformSemaphoreWaiter_ *tail;
    uint32_t count;                     // units available; 0 whenever someone waits
    uint32_t waiting;                   // number of queued waiters
};

// All operations return 0 or an errno value.
int KelPlatformSemaphoreConstruct(KelPlatformSemaphore *semaphore, uint32_t initialCount);
// EBUSY (and nothing destroyed) while a thread still waits.
int KelPlatformSemaphoreDestruct(KelPlatformSemaphore *semaphore);
// Waits until a unit is available and takes it.
int KelPlatformSemaphoreAcquire(KelPlatformSemaphore *semaphore);
// Gives one unit back: to the oldest waiter when there is one, else to the
// count (EOVERFLOW when the count cannot grow).
int KelPlatformSemaphoreRelease(KelPlatformSemaphore *semaphore);

// Snapshots for diagnostics and tests.
uint32_t KelPlatformSemaphoreGetCount(KelPlatformSemaphore *semaphore);
uint32_t KelPlatformSemaphoreGetWaiting(KelPlatformSemaphore *semaphore);

#endif
