/*
 * Blocks a thread until another one wakes it or a monotonic deadline passes. Both sleep calls turn
 * their argument into an absolute deadline and share one wait loop. A wake sets a flag under the
 * mutex and then signals, and the sleep that sees the flag clears it.
 */
#include "Kel/Os/KelInterruptableSleeper.h"

#include <cerrno>

#include "Kel/Utils/KelMisc.h"
#include "Platform/KelPlatformCondition.h"

namespace {

// Waits until woken or until the monotonic deadline. Each timed wait blocks
// for the real time the clock seam allows and then looks at the clock again.
KelBool SleepUntilDeadline(KelInterruptableSleeper *sleeper, KelTime deadline) {
    int ret = pthread_mutex_lock(&sleeper->mutex);
    KEL_ASSERT(ret == 0);
    // The flag, not the return of the wait, ends the loop, so a spurious wakeup just computes the
    // remaining time again.
    while (!sleeper->woken) {
        const KelTime wait = KelTimeGetWaitDurationForDeadline_(deadline);
        if (wait == 0) {
            break;  // the deadline has passed
        }
        if (wait == KEL_TIME_INFINITE) {
            ret = pthread_cond_wait(&sleeper->cond, &sleeper->mutex);
        } else {
            struct timespec until = KelPlatformMonotonicDeadlineAfter(wait);
            ret = KelPlatformConditionWaitUntil(&sleeper->cond, &sleeper->mutex, &until);
        }
        KEL_ASSERT(ret == 0 || ret == ETIMEDOUT);
    }
    const KelBool result = sleeper->woken;
    // Cleared under the lock that read it, so one wake ends one sleep.
    sleeper->woken = false;
    ret = pthread_mutex_unlock(&sleeper->mutex);
    KEL_ASSERT(ret == 0);
    return result;
}

}  // namespace

KelInterruptableSleeper *KelInterruptableSleeperConstruct(KelInterruptableSleeper *sleeper) {
    if (KelPlatformConditionConstruct(&sleeper->cond) != 0) {
        return nullptr;
    }
    if (pthread_mutex_init(&sleeper->mutex, nullptr) != 0) {
        pthread_cond_destroy(&sleeper->cond);
        return nullptr;
    }
    sleeper->woken = false;
    return sleeper;
}

void KelInterruptableSleeperDestruct(KelInterruptableSleeper *sleeper) {
    pthread_cond_destroy(&sleeper->cond);
    pthread_mutex_destroy(&sleeper->mutex);
}

KelBool KelInterruptableSleeperSleep(KelInterruptableSleeper *sleeper, KelTime duration) {
    if (duration == KEL_TIME_INFINITE) {
        return SleepUntilDeadline(sleeper, KEL_TIME_INFINITE);
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    if (duration <= 0) {
        // Still goes through the loop, so a pending wake is consumed and reported as true.
        return SleepUntilDeadline(sleeper, now);  // already passed: no wait
    }
    // Compared by subtraction so that the sum cannot overflow: with now 100, a duration of
    // KEL_TIME_INFINITE - 50 exceeds KEL_TIME_INFINITE - 100 and becomes no limit.
    const KelTime deadline = now > 0 && duration > KEL_TIME_INFINITE - now ? KEL_TIME_INFINITE : now + duration;
    return SleepUntilDeadline(sleeper, deadline);
}

KelBool KelInterruptableSleeperSleepUntil(KelInterruptableSleeper *sleeper, KelTime time) {
    if (time == 0) {
        // Zero becomes the current time, a deadline that has just passed.
        return SleepUntilDeadline(sleeper, KelTimeGetCurrentMonotonicTime());
    }
    return SleepUntilDeadline(sleeper, time);
}

KelBool KelInterruptableSleeperWake(KelInterruptableSleeper *sleeper) {
    int ret = pthread_mutex_lock(&sleeper->mutex);
    KEL_ASSERT(ret == 0);
    sleeper->woken = true;
    ret = pthread_cond_signal(&sleeper->cond);
    KEL_ASSERT(ret == 0);
    ret = pthread_mutex_unlock(&sleeper->mutex);
    KEL_ASSERT(ret == 0);
    return true;
}
