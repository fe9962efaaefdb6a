#include "Platform/KelPlatformSemaphore.h"

#include <cerrno>
#include <cstdint>

// One per blocked thread, living on that thread's stack while it waits.
struct KelPlatformSemaphoreWaiter_ {
    pthread_cond_t wake;
    KelPlatformSemaphoreWaiter_ *next;
    bool granted;  // set by the release that handed this waiter its unit
};

int KelPlatformSemaphoreConstruct(KelPlatformSemaphore *semaphore, uint32_t initialCount) {
    int ret = pthread_mutex_init(&semaphore->mutex, nullptr);
    if (ret != 0) {
        return ret;
    }
    semaphore->head = nullptr;
    semaphore->tail = nullptr;
    semaphore->count = initialCount;
    semaphore->waiting = 0;
    return 0;
}

int KelPlatformSemaphoreDestruct(KelPlatformSemaphore *semaphore) {
    int ret = pthread_mutex_lock(&semaphore->mutex);
    if (ret != 0) {
        return ret;
    }
    bool busy = semaphore->head != nullptr;
    pthread_mutex_unlock(&semaphore->mutex);
    if (busy) {
        return EBUSY;
    }
    return pthread_mutex_destroy(&semaphore->mutex);
}

int KelPlatformSemaphoreAcquire(KelPlatformSemaphore *semaphore) {
    int ret = pthread_mutex_lock(&semaphore->mutex);
    if (ret != 0) {
        return ret;
    }
    // A unit is only ever counted while nobody waits, so taking it here
    // cannot overtake a queued thread.
    if (semaphore->count > 0) {
        --semaphore->count;
        pthread_mutex_unlock(&semaphore->mutex);
        return 0;
    }

    KelPlatformSemaphoreWaiter_ waiter;
    ret = pthread_cond_init(&waiter.wake, nullptr);
    if (ret != 0) {
        pthread_mutex_unlock(&semaphore->mutex);
        return ret;
    }
    waiter.next = nullptr;
    waiter.granted = false;
    if (semaphore->tail) {
        semaphore->tail->next = &waiter;
    } else {
        semaphore->head = &waiter;
    }
    semaphore->tail = &waiter;
    ++semaphore->waiting;

    // pthread_cond_wait does not fail with EINTR (an interrupted wait resumes
    // or shows as a spurious wake-up), so the only loop needed is the one on
    // our own flag, which also absorbs spurious wake-ups.
    while (!waiter.granted) {
        pthread_cond_wait(&waiter.wake, &semaphore->mutex);
    }
    // The releasing thread has already unlinked this waiter.
    pthread_mutex_unlock(&semaphore->mutex);
    pthread_cond_destroy(&waiter.wake);
    return 0;
}

int KelPlatformSemaphoreRelease(KelPlatformSemaphore *semaphore) {
    int ret = pthread_mutex_lock(&semaphore->mutex);
    if (ret != 0) {
        return ret;
    }
    KelPlatformSemaphoreWaiter_ *waiter = semaphore->head;
    if (waiter) {
        semaphore->head = waiter->next;
        if (!semaphore->head) {
            semaphore->tail = nullptr;
        }
        --semaphore->waiting;
        waiter->granted = true;
        // Signalled under the mutex: the waiter cannot return and destroy its
        // condition before this call is finished with it.
        ret = pthread_cond_signal(&waiter->wake);
    } else if (semaphore->count == UINT32_MAX) {
        ret = EOVERFLOW;
    } else {
        ++semaphore->count;
    }
    pthread_mutex_unlock(&semaphore->mutex);
    return ret;
}

uint32_t KelPlatformSemaphoreGetCount(KelPlatformSemaphore *semaphore) {
    pthread_mutex_lock(&semaphore->mutex);
    uint32_t count = semaphore->count;
    pthread_mutex_unlock(&semaphore->mutex);
    return count;
}

uint32_t KelPlatformSemaphoreGetWaiting(KelPlatformSemaphore *semaphore) {
    pthread_mutex_lock(&semaphore->mutex);
    uint32_t waiting = semaphore->waiting;
    pthread_mutex_unlock(&semaphore->mutex);
    return waiting;
}
