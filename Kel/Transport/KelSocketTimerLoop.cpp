/*
 * Runs one thread that alternates between expiring timers and waiting in the socket engine, with
 * the earliest expiry as the deadline of that wait. Once the thread is started, the state and the
 * next expiry change under the loop's mutex. The mutex is let go while timers or the engine run,
 * so that other threads can start a timer or ask for a stop meanwhile. Construction starts the
 * thread last, when all it uses exists; destruction first makes sure that the thread has stopped.
 */
#include "Kel/Transport/KelSocketTimerLoop.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT kInitialTimerCapacity = 16;

#define STL_ASSERT_TEXT(expr, text) ((expr) ? static_cast<void>(0) : KelDoAssert_(text, __func__, __FILE__, __LINE__))

// Called by the timer manager, on the thread that started a timer that now
// expires first: end the engine's wait so that the loop takes the new deadline.
// On the loop's own thread (a socket callback) the engine is not waiting: the
// loop reads the lowered deadline when the cycle returns, so waking it would
// only cost a write, an extra cycle and a read.
void StlNotifyTimerExpiry(KelTimerManager *, void *userData, KelTime expiry) {
    auto *loop = static_cast<KelSocketTimerLoop *>(userData);
    KelMutexLock(&loop->mutex);
    loop->nextExpiry = expiry;
    const KelThreadId self = KelThreadIdGetCurrent();
    // Until the thread has recorded its own id there is nothing valid to compare with, so the
    // engine is woken in that case too.
    if (!loop->loopThreadKnown || !KelThreadIdEqual(&self, &loop->loopThread)) {
        KelSocketEngineUserWakeup(&loop->engine);
    }
    KelMutexUnlock(&loop->mutex);
}

}  // namespace

KelSocketTimerLoop *KelSocketTimerLoopConstruct(KelSocketTimerLoop *loop, const char *threadName, KelInt32 priority,
                                                KelAllocator *allocator) {
    if (!KelMutexConstruct(&loop->mutex)) {
        return nullptr;
    }
    if (!KelSocketEngineConstruct(&loop->engine, allocator)) {
        KelMutexDestruct(&loop->mutex);
        return nullptr;
    }
    if (!KelTimerManagerConstruct(&loop->timerManager, kInitialTimerCapacity, 1, allocator)) {
        KelSocketEngineDestruct(&loop->engine);
        KelMutexDestruct(&loop->mutex);
        return nullptr;
    }
    if (!KelThreadConstruct(&loop->thread, threadName, priority, 0, KelSocketTimerLoopExecute, loop)) {
        KelTimerManagerDestruct(&loop->timerManager);
        KelSocketEngineDestruct(&loop->engine);
        KelMutexDestruct(&loop->mutex);
        return nullptr;
    }
    // No lock is needed here: the thread is constructed but not started, and the expiry callback,
    // which uses these fields, is registered only after they are set.
    loop->nextExpiry = KEL_TIME_INFINITE;
    loop->state = KEL_SOCKET_TIMER_LOOP_STARTING_;
    loop->loopThreadKnown = false;
    KelTimerManagerRegisterFirstExpiryCallback(&loop->timerManager, 0, StlNotifyTimerExpiry, loop);
    if (!KelThreadStart(&loop->thread)) {
        KelTimerManagerRegisterFirstExpiryCallback(&loop->timerManager, 0, nullptr, nullptr);
        KelThreadDestruct(&loop->thread);
        KelTimerManagerDestruct(&loop->timerManager);
        KelSocketEngineDestruct(&loop->engine);
        KelMutexDestruct(&loop->mutex);
        return nullptr;
    }
    return loop;
}

KelInt32 KelSocketTimerLoopExecute(KelThread *, void *userData) {
    auto *loop = static_cast<KelSocketTimerLoop *>(userData);
    KelMutexLock(&loop->mutex);
    loop->loopThread = KelThreadIdGetCurrent();
    loop->loopThreadKnown = true;
    // A stop may get the mutex before the new thread does. Its state is then kept: overwriting it
    // with RUNNING would lose the stop and leave the join waiting for a loop that goes on.
    if (loop->state == KEL_SOCKET_TIMER_LOOP_STARTING_) {
        loop->state = KEL_SOCKET_TIMER_LOOP_RUNNING_;
    } else {
        STL_ASSERT_TEXT(loop->state == KEL_SOCKET_TIMER_LOOP_STOPPING_,
                        "stl->state == KEL_SOCKET_TIMER_LOOP_STARTING_");
    }
    bool runTimers = true;
    KelTime next = KEL_TIME_INFINITE;
    while (loop->state != KEL_SOCKET_TIMER_LOOP_STOPPING_) {
        KelMutexUnlock(&loop->mutex);
        // Skipped after a socket cycle that ended before the next expiry. With a timer due at 100
        // ms and the engine back with NORMAL at 40 ms, the old deadline is simply used again for
        // the next wait.
        if (runTimers) {
            next = KelTimerManagerExecute(&loop->timerManager, 0);
        }
        KelMutexLock(&loop->mutex);
        // The state is read again because a stop may have come while the timers ran unlocked;
        // without this the loop would go into the engine first.
        if (loop->state == KEL_SOCKET_TIMER_LOOP_STOPPING_) {
            break;
        }
        loop->nextExpiry = next;
        KelMutexUnlock(&loop->mutex);

        const KelSocketEngineResult result = KelSocketEngineExecute(&loop->engine, next);

        KelMutexLock(&loop->mutex);
        if (result == KEL_SOCKET_ENGINE_DESTRUCTED) {
            KEL_LOG_ERROR(kelTransportLogCategory, "KelSocketEngine destructed out from underneath KelSocketTimerLoop");
            break;
        }
        if (loop->state == KEL_SOCKET_TIMER_LOOP_STOPPING_) {
            break;
        }
        // The first-expiry callback may have lowered it meanwhile.
        next = loop->nextExpiry;
        // A busy engine does not touch the timers until the next one is due.
        runTimers = !(result == KEL_SOCKET_ENGINE_NORMAL && KelTimeGetCurrentMonotonicTime() < next);
    }
    loop->state = KEL_SOCKET_TIMER_LOOP_STOPPED_;
    KelMutexUnlock(&loop->mutex);
    return 0;
}

void KelSocketTimerLoopStop(KelSocketTimerLoop *loop) {
    KelMutexLock(&loop->mutex);
    loop->state = KEL_SOCKET_TIMER_LOOP_STOPPING_;
    KelSocketEngineUserWakeup(&loop->engine);
    KelMutexUnlock(&loop->mutex);
    // Joined with the mutex free, since the loop needs it to see the new state and to set STOPPED
    // on its way out.
    KelThreadJoin(&loop->thread);
    STL_ASSERT_TEXT(loop->state == KEL_SOCKET_TIMER_LOOP_STOPPED_, "stl->state == KEL_SOCKET_TIMER_LOOP_STOPPED_");
}

void KelSocketTimerLoopDestruct(KelSocketTimerLoop *loop) {
    // The loop thread writes the state under the mutex until it has stopped.
    KelMutexLock(&loop->mutex);
    const bool stopped = loop->state == KEL_SOCKET_TIMER_LOOP_STOPPED_;
    KelMutexUnlock(&loop->mutex);
    if (!stopped) {
        KelSocketTimerLoopStop(loop);
    }
    KelThreadDestruct(&loop->thread);
    // The callback locks the loop's mutex and wakes its engine, so it is taken out before either
    // of them is destroyed.
    KelTimerManagerRegisterFirstExpiryCallback(&loop->timerManager, 0, nullptr, nullptr);
    KelTimerManagerDestruct(&loop->timerManager);
    KelSocketEngineDestruct(&loop->engine);
    KelMutexDestruct(&loop->mutex);
}

KelTimerManager *KelSocketTimerLoopGetTimerManager(KelSocketTimerLoop *loop) {
    STL_ASSERT_TEXT(loop != nullptr, "stl");
    return &loop->timerManager;
}

KelSocketEngine *KelSocketTimerLoopGetSocketEngine(KelSocketTimerLoop *loop) { return &loop->engine; }

KelUint64 KelSocketTimerLoopGetPollCount(KelSocketTimerLoop *loop) { return KelSocketEngineGetPollCount(&loop->engine); }

KelUint64 KelSocketTimerLoopGetSleepCount(KelSocketTimerLoop *loop) {
    return KelSocketEngineGetSleepCount(&loop->engine);
}
