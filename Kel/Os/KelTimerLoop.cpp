#include "Kel/Os/KelTimerLoop.h"

#include <cstdio>
#include <new>

#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT timerCapacity = 16;

void Lock(KelTimerLoopThread *tlt) {
    int ret = pthread_mutex_lock(&tlt->mutex);
    KEL_ASSERT(ret == 0);
}

void Unlock(KelTimerLoopThread *tlt) {
    int ret = pthread_mutex_unlock(&tlt->mutex);
    KEL_ASSERT(ret == 0);
}

// The slot's first-expiry callback, called under the slot lock with the new
// earliest expiry.
void tlt_notify_timer_expiry(KelTimerManager *, void *userData, KelTime expiry) {
    KelTimerLoopThread *tlt = static_cast<KelTimerLoopThread *>(userData);
    Lock(tlt);
    tlt->nextExpiry = expiry;
    KelInterruptableSleeperWake(&tlt->sleeper);
    Unlock(tlt);
}

KelInt32 KelTimerLoopThreadExecute(KelThread *, void *userData) {
    KelTimerLoopThread *tlt = static_cast<KelTimerLoopThread *>(userData);
    Lock(tlt);
    if (tlt->state == KEL_TIMER_LOOP_THREAD_STARTING_) {
        tlt->state = KEL_TIMER_LOOP_THREAD_RUNNING_;
    } else if (tlt->state != KEL_TIMER_LOOP_THREAD_STOPPING_) {
        KEL_ASSERT(tlt->state == KEL_TIMER_LOOP_THREAD_STARTING_);
    }
    while (tlt->state != KEL_TIMER_LOOP_THREAD_STOPPING_) {
        // A first-expiry notice that arrives from here on (while the timers
        // run, or before the result below is stored) lowers nextExpiry.
        tlt->nextExpiry = KEL_TIME_INFINITE;
        Unlock(tlt);
        KelTime next = KelTimerManagerExecute(tlt->manager, tlt->slot);
        Lock(tlt);

        while (tlt->state != KEL_TIMER_LOOP_THREAD_STOPPING_) {
            if (tlt->nextExpiry < next) {
                next = tlt->nextExpiry;  // keep the earlier of the two
            }
            tlt->nextExpiry = next;
            ++tlt->sleepCount;
            Unlock(tlt);
            KelInterruptableSleeperSleepUntil(&tlt->sleeper, next);
            Lock(tlt);
            if (tlt->state == KEL_TIMER_LOOP_THREAD_STOPPING_) {
                break;
            }
            next = tlt->nextExpiry;  // a notice may have lowered it
            if (next <= KelTimeGetCurrentMonotonicTime()) {
                break;  // due: run the timers
            }
        }
    }
    tlt->state = KEL_TIMER_LOOP_THREAD_STOPPED_;
    Unlock(tlt);
    return 0;
}

void KelTimerLoopThreadStop(KelTimerLoopThread *tlt) {
    Lock(tlt);
    if (tlt->state == KEL_TIMER_LOOP_THREAD_STOPPED_) {
        Unlock(tlt);
        return;
    }
    tlt->state = KEL_TIMER_LOOP_THREAD_STOPPING_;
    KelInterruptableSleeperWake(&tlt->sleeper);
    Unlock(tlt);
    KelThreadJoin(&tlt->thread);
    Lock(tlt);
    KEL_ASSERT(tlt->state == KEL_TIMER_LOOP_THREAD_STOPPED_);
    Unlock(tlt);
}

void KelTimerLoopThreadDestruct(KelTimerLoopThread *tlt) {
    KelTimerLoopThreadStop(tlt);
    KelThreadDestruct(&tlt->thread);
    KelInterruptableSleeperDestruct(&tlt->sleeper);
    pthread_mutex_destroy(&tlt->mutex);
}

// Builds and starts thread i; false after undoing this record's steps.
bool KelTimerLoopThreadConstruct(KelTimerLoop *loop, KelUint32 i, const char *name, KelInt32 priority) {
    KelTimerLoopThread *tlt = new (&loop->threads[i]) KelTimerLoopThread{};
    char threadName[kelThreadNameSize];
    snprintf(threadName, sizeof threadName, "%s-%u", name, static_cast<unsigned>(i));
    if (KelMutexInitRecursivePlatform_(&tlt->mutex) != 0) {
        return false;
    }
    if (KelInterruptableSleeperConstruct(&tlt->sleeper) == nullptr) {
        pthread_mutex_destroy(&tlt->mutex);
        return false;
    }
    if (KelThreadConstruct(&tlt->thread, threadName, priority, 0, KelTimerLoopThreadExecute, tlt) == nullptr) {
        KelInterruptableSleeperDestruct(&tlt->sleeper);
        pthread_mutex_destroy(&tlt->mutex);
        return false;
    }
    tlt->nextExpiry = KEL_TIME_INFINITE;
    tlt->state = KEL_TIMER_LOOP_THREAD_STARTING_;
    tlt->manager = &loop->manager;
    tlt->slot = i;
    tlt->sleepCount = 0;
    KelTimerManagerRegisterFirstExpiryCallback(&loop->manager, i, tlt_notify_timer_expiry, tlt);
    if (!KelThreadStart(&tlt->thread)) {
        KelTimerManagerRegisterFirstExpiryCallback(&loop->manager, i, nullptr, nullptr);
        KelThreadDestruct(&tlt->thread);
        KelInterruptableSleeperDestruct(&tlt->sleeper);
        pthread_mutex_destroy(&tlt->mutex);
        return false;
    }
    return true;
}

}  // namespace

KelTimerLoop *KelTimerLoopConstruct(KelTimerLoop *loop, const char *name, KelInt32 priority, KelUint32 threadCount,
                                    KelAllocator *allocator) {
    if (KelTimerManagerConstruct(&loop->manager, timerCapacity, threadCount, allocator) == nullptr) {
        return nullptr;
    }
    loop->threadCount = 0;
    loop->threads = static_cast<KelTimerLoopThread *>(
        KelAllocatorAllocateArray_(allocator, threadCount, sizeof(KelTimerLoopThread)));
    if (loop->threads == nullptr) {
        KelTimerManagerDestruct(&loop->manager);
        return nullptr;
    }
    for (KelUint32 i = 0; i < threadCount; ++i) {
        if (!KelTimerLoopThreadConstruct(loop, i, name, priority)) {
            KelTimerLoopDestruct(loop);  // the threads built so far
            return nullptr;
        }
        loop->threadCount = i + 1;
    }
    return loop;
}

void KelTimerLoopDestruct(KelTimerLoop *loop) {
    for (KelUint32 i = 0; i < loop->threadCount; ++i) {
        KelTimerLoopThreadDestruct(&loop->threads[i]);
    }
    // The array was allocated for every slot of the manager.
    KelAllocatorDeallocate(loop->manager.allocator, loop->threads,
                           loop->manager.threadCount * sizeof(KelTimerLoopThread));
    loop->threads = nullptr;
    loop->threadCount = 0;
    KelTimerManagerDestruct(&loop->manager);
}

KelTimerManager *KelTimerLoopGetTimerManager(KelTimerLoop *tl) {
    KEL_ASSERT(tl);
    return &tl->manager;
}

void KelTimerLoopStop(KelTimerLoop *loop) {
    for (KelUint32 i = 0; i < loop->threadCount; ++i) {
        KelTimerLoopThreadStop(&loop->threads[i]);
    }
}

KelUint64 KelTimerLoopGetSleepCount(KelTimerLoop *loop) {
    KelUint64 sum = 0;
    for (KelUint32 i = 0; i < loop->threadCount; ++i) {
        KelTimerLoopThread *tlt = &loop->threads[i];
        Lock(tlt);
        sum += tlt->sleepCount;
        Unlock(tlt);
    }
    return sum;
}
