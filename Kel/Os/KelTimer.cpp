#include "Kel/Os/KelTimer.h"

#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

KelInt timerCategory = -1;

constexpr KelTime nsPerSecond = 1000000000;
constexpr KelTime nsPerMillisecond = 1000000;
constexpr KelTime slowCallback = 50 * nsPerMillisecond;  // longer callbacks are reported as warnings

long long Seconds(KelTime t) { return static_cast<long long>(t / nsPerSecond); }
long Nanoseconds(KelTime t) { return static_cast<long>(t % nsPerSecond); }

void LockSlot(KelTimerManagerThread *tmt) {
    int ret = pthread_mutex_lock(&tmt->mutex);
    KEL_ASSERT(ret == 0);
}

void UnlockSlot(KelTimerManagerThread *tmt) {
    int ret = pthread_mutex_unlock(&tmt->mutex);
    KEL_ASSERT(ret == 0);
}

// The caller is the thread running KelTimerManagerExecute on this slot.
// Called with the slot lock held.
bool OnDrivingThread(const KelTimerManagerThread *tmt) {
    if (!tmt->executing) {
        return false;
    }
    KelThreadId self = KelThreadIdGetCurrent();
    return KelThreadIdEqual(&self, &tmt->executingThread);
}

KelTimerBlock *AllocateTimerBlock(KelTimerManagerThread *tmt) {
    return static_cast<KelTimerBlock *>(
        KelAllocatorAllocateArray_(tmt->manager->allocator, 1, sizeof(KelTimerBlock)));
}

void FreeTimerBlock(KelTimerManagerThread *tmt, KelTimerBlock *block) {
    KelAllocatorDeallocate(tmt->manager->allocator, block, sizeof(KelTimerBlock));
}

// now + delay, held at KEL_TIME_INFINITE instead of wrapping into the past.
KelTime ExpiryAfter(KelTime delay) {
    KelTime now = KelTimeGetCurrentMonotonicTime();
    if (delay > 0 && now > 0 && delay > KEL_TIME_INFINITE - now) {
        return KEL_TIME_INFINITE;
    }
    return KelTimeAdd_(now, delay);
}

// Takes a pending block out of its slot's heap and frees it.
void DiscardPendingBlock(KelTimerManagerThread *tmt, KelTimerBlock *block) {
    KelHeapRemoveAt(&tmt->heap, block->heapIndex);
    FreeTimerBlock(tmt, block);
}

// The body of every start and reset, with the slot lock held and the stop
// count 0. False leaves the timer as it was.
KelBool TimerResetLocked(KelTimer *timer, KelTime time, KelTimerCallback callback, KelBool relative) {
    KelTimerManagerThread *tmt = timer->tmt;
    const bool onDriver = OnDrivingThread(tmt);
    KelTimerBlock *block = timer->timerBlock;
    if (block != nullptr) {
        KEL_LOG_DEBUG(timerCategory, "Reset Lock: %p", static_cast<void *>(block));
        if (block->state == KEL_TIMER_BLOCK_EXECUTING && !onDriver) {
            // The callback runs on the driving thread: let it finish, then
            // move whatever block it left (none when it did not restart).
            KEL_LOG_DEBUG(timerCategory, "Reset Wait: %p", static_cast<void *>(block));
            do {
                KelConditionWait_(&tmt->done);
                block = timer->timerBlock;
            } while (block != nullptr && block->state == KEL_TIMER_BLOCK_EXECUTING);
            if (timer->stopCount != 0) {
                return false;  // a stop began while this reset waited
            }
        }
    }

    const KelTime expiry = relative ? ExpiryAfter(time) : time;
    KelTimerBlock *scheduled;
    const bool reused = block != nullptr && block->state == KEL_TIMER_BLOCK_PENDING;
    if (reused) {
        KelHeapRemoveAt(&tmt->heap, block->heapIndex);
        scheduled = block;
        scheduled->expiry = expiry;
        scheduled->heapIndex = static_cast<KelUint32>(KelHeapSize(&tmt->heap));
    } else {
        // No block, or the running callback restarts its own timer.
        scheduled = AllocateTimerBlock(tmt);
        if (scheduled == nullptr) {
            return false;
        }
        scheduled->heapIndex = static_cast<KelUint32>(KelHeapSize(&tmt->heap));
        scheduled->expiry = expiry;
        scheduled->state = KEL_TIMER_BLOCK_PENDING;
        scheduled->timer = timer;
        KEL_LOG_DEBUG(timerCategory, "Added timer block, expiry time=%lld.%09ld", Seconds(expiry),
                      Nanoseconds(expiry));
    }
    scheduled->debug = nullptr;

    if (!KelHeapPush(&tmt->heap, &scheduled)) {
        // Only a new block can get here: a reused block goes back into the
        // room its removal just left.
        KEL_ASSERT(!reused);
        FreeTimerBlock(tmt, scheduled);
        return false;
    }
    timer->timerBlock = scheduled;
    if (callback != nullptr) {
        timer->callback = callback;
    }
    timer->status = KEL_TIMER_STARTED;
    KEL_LOG_DEBUG(timerCategory, "Reset Lock pushed: %p", static_cast<void *>(scheduled));

    // A running execution returns the new earliest expiry itself.
    if (tmt->firstExpiryCallback != nullptr && scheduled->heapIndex == 0 && !onDriver) {
        tmt->firstExpiryCallback(tmt->manager, tmt->firstExpiryUserData, scheduled->expiry);
    }
    return true;
}

KelBool TimerReset(KelTimer *timer, KelTime time, KelTimerCallback callback, KelBool relative) {
    // The status changes under the slot lock (an execution on the driving
    // thread stops the timer), so it is checked with the lock held.
    KelTimerManagerThread *tmt = timer != nullptr ? timer->tmt : nullptr;
    if (tmt != nullptr) {
        LockSlot(tmt);
    }
    KEL_ASSERT_NAMED((timer) && (timer->tmt != NULL) && (timer->status), "timerReset");
    if (timer->timerBlock == nullptr) {
        KEL_ASSERT_NAMED((timer->status == KEL_TIMER_CONSTRUCTED) || (timer->status == KEL_TIMER_STOPPED),
                         "timerReset");
    }
    KelBool returnCode = false;
    if (timer->stopCount == 0 && time != 0) {
        returnCode = TimerResetLocked(timer, time, callback, relative);
    }
    KEL_LOG_DEBUG(timerCategory, "Reset Unlock: %p", static_cast<void *>(timer->timerBlock));
    KEL_ASSERT_NAMED(!returnCode || timer->timerBlock != NULL, "timerReset");
    UnlockSlot(tmt);
    return returnCode;
}

// Stops a started timer with the slot lock held; see KelTimerStop.
KelBool TimerStopLocked(KelTimer *timer) {
    KelTimerManagerThread *tmt = timer->tmt;
    if (timer->status == KEL_TIMER_CONSTRUCTED || timer->status == KEL_TIMER_STOPPED) {
        return true;
    }
    KEL_ASSERT_NAMED((timer->timerBlock) && (timer->status == KEL_TIMER_STARTED), "KelTimerStop");
    KEL_ASSERT_NAMED(timer == timer->timerBlock->timer, "KelTimerStop");
    ++timer->stopCount;
    KEL_LOG_DEBUG(timerCategory, "Stop Lock: %p", static_cast<void *>(timer->timerBlock));

    KelBool result = true;
    if (timer->executingBlock != nullptr) {
        if (OnDrivingThread(tmt)) {
            // Inside the timer's own callback: the running execution
            // finishes the executing block. False even when the callback
            // restarted the timer first and the new block is discarded
            // below: true promises that no callback of the timer is running,
            // and this one still is.
            result = false;
        } else {
            // Wait for the callback. It cannot schedule the timer again
            // meanwhile (the stop count refuses), but a block it scheduled
            // before this stop began may run too; wait for that as well.
            KEL_LOG_DEBUG(timerCategory, "Stop Wait: %p", static_cast<void *>(timer->executingBlock));
            while (timer->executingBlock != nullptr) {
                KelConditionWait_(&tmt->done);
            }
        }
    }
    KelTimerBlock *block = timer->timerBlock;
    if (block != nullptr && block->state == KEL_TIMER_BLOCK_PENDING) {
        DiscardPendingBlock(tmt, block);
        timer->timerBlock = nullptr;
    }
    timer->status = KEL_TIMER_STOPPED;
    KEL_LOG_DEBUG(timerCategory, "Stop Unlock: %p", static_cast<void *>(timer->timerBlock));
    --timer->stopCount;
    return result;
}

}  // namespace

void KelTimerBlockPtrDump(const KelTimerBlockPtr *p) {
    KEL_LOG_INFO(timerCategory, "%d[%lu]", static_cast<int>(static_cast<KelUint32>((*p)->expiry)),
                 static_cast<unsigned long>((*p)->heapIndex));
}

// ---- manager ----

KelBool KelTimerManagerInitialize(void) {
    timerCategory = KelLogRegisterCategory("KelTimer", "Timer management");
    return timerCategory != -1;
}

void KelTimerManagerUninitialize(void) {}

KelTimerManager *KelTimerManagerConstruct(KelTimerManager *manager, KelSizeT capacity, KelUint32 threadCount,
                                          KelAllocator *allocator) {
    if (threadCount == 0) {
        return nullptr;
    }
    manager->allocator = allocator;
    manager->threadCount = threadCount;
    manager->nextThread = 0;
    if (KelMutexConstruct(&manager->mutex) == nullptr) {
        return nullptr;
    }
    manager->threads = static_cast<KelTimerManagerThread *>(
        KelAllocatorAllocateArray_(allocator, threadCount, sizeof(KelTimerManagerThread)));
    if (manager->threads == nullptr) {
        KelMutexDestruct(&manager->mutex);
        return nullptr;
    }
    const KelSizeT perSlot = capacity / threadCount + (capacity % threadCount != 0 ? 1 : 0);
    for (KelUint32 i = 0; i < threadCount; ++i) {
        KelTimerManagerThread *tmt = new (&manager->threads[i]) KelTimerManagerThread{};
        tmt->manager = manager;
        tmt->index = i;
        KelHeapConstructN(&tmt->heap, perSlot, allocator);  // without room the heap grows on demand
        bool ok = pthread_mutex_init(&tmt->mutex, nullptr) == 0;
        if (ok && KelConditionConstruct_(&tmt->done, &tmt->mutex) == nullptr) {
            pthread_mutex_destroy(&tmt->mutex);
            ok = false;
        }
        if (!ok) {
            KelHeapDestruct(&tmt->heap);
            while (i-- > 0) {
                KelTimerManagerThread *built = &manager->threads[i];
                KelConditionDestruct_(&built->done);
                pthread_mutex_destroy(&built->mutex);
                KelHeapDestruct(&built->heap);
            }
            KelAllocatorDeallocate(allocator, manager->threads, threadCount * sizeof(KelTimerManagerThread));
            KelMutexDestruct(&manager->mutex);
            return nullptr;
        }
        tmt->firstExpiryUserData = nullptr;
        tmt->firstExpiryCallback = nullptr;
        tmt->executingThread = KelThreadIdGetCurrent();
        tmt->lastRequested = KEL_TIME_INFINITE;
        tmt->executing = false;
    }
    return manager;
}

void KelTimerManagerDestruct(KelTimerManager *manager) {
    for (KelUint32 i = 0; i < manager->threadCount; ++i) {
        KelTimerManagerThread *tmt = &manager->threads[i];
        KelConditionDestruct_(&tmt->done);
        pthread_mutex_destroy(&tmt->mutex);
        KelHeapDestruct(&tmt->heap);
    }
    KelAllocatorDeallocate(manager->allocator, manager->threads,
                           manager->threadCount * sizeof(KelTimerManagerThread));
    manager->threads = nullptr;
    KelMutexDestruct(&manager->mutex);
}

KelTime KelTimerManagerExecute(KelTimerManager *tm, KelUint32 threadId) {
    KEL_ASSERT(threadId < tm->threadCount);
    KelTimerManagerThread *tmt = &tm->threads[threadId];
    LockSlot(tmt);
    tmt->executing = true;
    tmt->executingThread = KelThreadIdGetCurrent();
    const KelTime now = KelTimeGetCurrentMonotonicTime();

    if (tmt->lastRequested != KEL_TIME_INFINITE) {
        KelTime requested = tmt->lastRequested;
        if (KelHeapSize(&tmt->heap) != 0 && (*KelHeapAt(&tmt->heap, 0))->expiry < requested) {
            requested = (*KelHeapAt(&tmt->heap, 0))->expiry;
        }
        const bool late = now >= requested;
        const KelTime diff = late ? KelTimeSubtract_(now, requested) : KelTimeSubtract_(requested, now);
        const long long ms = static_cast<long long>(diff / nsPerMillisecond);
        const long us = static_cast<long>(diff % nsPerMillisecond / 1000);
        if (late) {
            KEL_LOG_INFO(timerCategory,
                         "Timer manager was woken %lld.%03ld ms later than requested (requested %lld.%09ld, woken "
                         "at %lld.%09ld)",
                         ms, us, Seconds(requested), Nanoseconds(requested), Seconds(now), Nanoseconds(now));
        } else {
            KEL_LOG_INFO(timerCategory,
                         "Timer manager was woken %lld.%03ld ms earlier than requested (requested %lld.%09ld, "
                         "woken at %lld.%09ld)",
                         ms, us, Seconds(requested), Nanoseconds(requested), Seconds(now), Nanoseconds(now));
        }
    }

    KelTime next = KEL_TIME_INFINITE;
    // Each callback is timed from the end of the one before (the first from
    // the pass's start): one clock read per callback, the few instructions
    // between them counted in.
    KelTime started = now;
    while (KelHeapSize(&tmt->heap) != 0) {
        KelTimerBlock *block = *KelHeapAt(&tmt->heap, 0);
        if (now < block->expiry) {
            next = block->expiry;
            break;
        }
        KEL_LOG_DEBUG(timerCategory, "Found timer block %p, expiry time=%lld.%09ld, start=%lld.%09ld",
                      static_cast<void *>(block), Seconds(block->expiry), Nanoseconds(block->expiry), Seconds(now),
                      Nanoseconds(now));
        block->state = KEL_TIMER_BLOCK_EXECUTING;
        KelHeapPop(&tmt->heap);
        KEL_LOG_DEBUG(timerCategory, "Timer block popped: ptb=%p, ptb->timer=%p", static_cast<void *>(block),
                      static_cast<void *>(block->timer));

        KelTimer *timer = block->timer;
        KelTimerCallback callback = timer->callback;
        void *userData = timer->userData;
        timer->executingBlock = block;
        UnlockSlot(tmt);

        KEL_LOG_DEBUG(timerCategory, "About to execute timer: ptb=%p, ptb->timer=%p, callback=%p, data=%p, debug=%p",
                      static_cast<void *>(block), static_cast<void *>(timer), reinterpret_cast<void *>(callback),
                      userData, block->debug);
        if (callback != nullptr) {
            callback(timer, userData);
        }
        const KelTime ended = KelTimeGetCurrentMonotonicTime();
        const KelTime took = KelTimeSubtract_(ended, started);
        started = ended;
        // Only this thread, or a destruction inside the callback, changes
        // the block's timer while the block executes.
        const KelLogLevel level = took > slowCallback ? KEL_LOG_LEVEL_WARNING : KEL_LOG_LEVEL_DEBUG;
        KEL_LOG_AT_(level, timerCategory,
                    "Timer execution took %lld.%06ld ms: ptb=%p, ptb->timer=%p, callback=%p, data=%p, debug=%p",
                    static_cast<long long>(took / nsPerMillisecond), static_cast<long>(took % nsPerMillisecond),
                    static_cast<void *>(block), static_cast<void *>(block->timer),
                    reinterpret_cast<void *>(callback), userData, block->debug);

        LockSlot(tmt);
        if (block->timer != nullptr) {
            KelTimer *t = block->timer;
            t->executingBlock = nullptr;
            if (t->timerBlock == block) {  // not restarted by its callback
                t->status = KEL_TIMER_STOPPED;
                t->timerBlock = nullptr;
                block->timer = nullptr;
            }
        }
        KelConditionNotifyAll_(&tmt->done);
        FreeTimerBlock(tmt, block);
        if (KelHeapSize(&tmt->heap) == 0) {
            next = KEL_TIME_INFINITE;
            break;
        }
    }

    tmt->lastRequested = next;
    tmt->executing = false;
    UnlockSlot(tmt);
    return next;
}

void KelTimerManagerRegisterFirstExpiryCallback(KelTimerManager *tm, KelUint32 timerThreadNum,
                                                KelTimerManagerFirstExpiryCallback callback, void *userData) {
    KEL_ASSERT(timerThreadNum < tm->threadCount);
    KelTimerManagerThread *tmt = &tm->threads[timerThreadNum];
    LockSlot(tmt);
    tmt->firstExpiryCallback = callback;
    tmt->firstExpiryUserData = userData;
    UnlockSlot(tmt);
}

KelSizeT KelTimerManagerGetHeapSize(KelTimerManager *tm, KelUint32 threadId) {
    KEL_ASSERT(threadId < tm->threadCount);
    KelTimerManagerThread *tmt = &tm->threads[threadId];
    LockSlot(tmt);
    KelSizeT size = KelHeapSize(&tmt->heap);
    UnlockSlot(tmt);
    return size;
}

KelAllocator *KelTimerManagerGetAllocator(const KelTimerManager *manager) { return manager->allocator; }

// ---- timers ----

KelTimer *KelTimerConstruct(KelTimer *timer, KelTimerCallback callback, void *userData, KelTimerManager *manager) {
    int ret = KelMutexLock(&manager->mutex);
    KEL_ASSERT(ret == 0);
    timer->tmt = &manager->threads[manager->nextThread];
    manager->nextThread = (manager->nextThread + 1) % manager->threadCount;
    ret = KelMutexUnlock(&manager->mutex);
    KEL_ASSERT(ret == 0);
    timer->callback = callback;
    timer->userData = userData;
    timer->stopCount = 0;
    timer->status = KEL_TIMER_CONSTRUCTED;
    timer->timerBlock = nullptr;
    timer->executingBlock = nullptr;
    return timer;
}

void KelTimerDestruct(KelTimer *x) {
    // A destroyed timer has neither status nor slot; a live one keeps its
    // slot until here, while its status may change under the slot lock.
    KelTimerManagerThread *tmt = x->tmt;
    if (tmt == nullptr) {
        KEL_ASSERT(x->status == 0);
        return;
    }
    LockSlot(tmt);
    if (x->status == 0) {
        UnlockSlot(tmt);
        return;
    }
    // No start succeeds while the timer goes away: a callback that restarts
    // it during the wait below is refused, so the destruction wins.
    ++x->stopCount;
    if (x->status == KEL_TIMER_STARTED) {
        TimerStopLocked(x);
    }
    KEL_ASSERT((x->status == KEL_TIMER_CONSTRUCTED) || (x->status == KEL_TIMER_STOPPED));
    if (!OnDrivingThread(tmt)) {
        // Stopped inside its callback, destroyed here while that callback runs.
        while (x->executingBlock != nullptr) {
            KelConditionWait_(&tmt->done);
        }
    }
    KEL_ASSERT(x->status != KEL_TIMER_STARTED);
    // Destroyed from inside its own callback: the running execution then
    // only frees its block and leaves the timer alone.
    if (x->executingBlock != nullptr) {
        x->executingBlock->timer = nullptr;
    }
    if (x->timerBlock != nullptr) {
        x->timerBlock->timer = nullptr;
    }
    x->status = 0;
    UnlockSlot(tmt);

    x->callback = nullptr;
    x->userData = nullptr;
    x->tmt = nullptr;
    x->stopCount = 0;
    x->timerBlock = nullptr;
    x->executingBlock = nullptr;
}

KelBool KelTimerStart(KelTimer *timer, KelTime delay) { return TimerReset(timer, delay, nullptr, true); }

KelBool KelTimerStartAbsolute(KelTimer *timer, KelTime time) { return TimerReset(timer, time, nullptr, false); }

KelBool KelTimerReset(KelTimer *timer, KelTime delay, KelTimerCallback callback) {
    return TimerReset(timer, delay, callback, true);
}

KelBool KelTimerResetAbsolute(KelTimer *timer, KelTime time, KelTimerCallback callback) {
    return TimerReset(timer, time, callback, false);
}

KelBool KelTimerStop(KelTimer *timer) {
    KEL_ASSERT((timer) && (timer->tmt != NULL));
    KelTimerManagerThread *tmt = timer->tmt;
    LockSlot(tmt);
    KelBool result = TimerStopLocked(timer);
    UnlockSlot(tmt);
    return result;
}

KelBool KelTimerPending(KelTimer *timer) {
    KEL_ASSERT(timer);
    if (timer->tmt == nullptr) {
        return false;  // destroyed
    }
    KelTimerManagerThread *tmt = timer->tmt;
    LockSlot(tmt);
    KelBool pending = timer->timerBlock != nullptr;
    UnlockSlot(tmt);
    return pending;
}

KelBool KelTimerIsInTimerCallback(KelTimer *timer) {
    KEL_ASSERT(timer);
    if (timer->tmt == nullptr) {
        return false;
    }
    KelTimerManagerThread *tmt = timer->tmt;
    LockSlot(tmt);
    KelBool inside = timer->executingBlock != nullptr && timer->timerBlock == timer->executingBlock &&
                     OnDrivingThread(tmt);
    UnlockSlot(tmt);
    return inside;
}
