/*
 * Sets up condition variables, waits on them and computes the absolute times those waits take. A
 * caller can make one deadline and pass it again after each spurious wakeup, so repeats don't
 * lengthen the wait. The condition has to come from KelPlatformConditionConstruct, because
 * pthread_cond_timedwait reads the deadline on the clock chosen there.
 */
#include "Platform/KelPlatformCondition.h"

#include <cerrno>
#include <cstdint>
#include <limits>

namespace {
constexpr int64_t nanosecondsPerSecond = 1000000000;
}

int KelPlatformConditionConstruct(pthread_cond_t *cond) {
    pthread_condattr_t attr;
    int ret = pthread_condattr_init(&attr);
    if (ret != 0) {
        return ret;
    }
    ret = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (ret == 0) {
        ret = pthread_cond_init(cond, &attr);
    }
    // Reached when setting the clock failed too; ret still holds that first error.
    pthread_condattr_destroy(&attr);
    return ret;
}

int KelPlatformConditionWaitUntil(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *deadline) {
    if (!deadline) {
        return pthread_cond_wait(cond, mutex);
    }
    return pthread_cond_timedwait(cond, mutex, deadline);
}

int64_t KelPlatformMonotonicNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
}

struct timespec KelPlatformMonotonicDeadlineAfter(int64_t nanoseconds) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (nanoseconds <= 0) {
        return deadline;
    }
    int64_t seconds = nanoseconds / nanosecondsPerSecond;
    long rest = static_cast<long>(nanoseconds % nanosecondsPerSecond);
    // Both parts are below one second, so one carry is enough: 0.7 s plus 1.5 s gives 1200000000
    // ns, which becomes 200000000 ns and 2 seconds to add.
    deadline.tv_nsec += rest;
    if (deadline.tv_nsec >= nanosecondsPerSecond) {
        deadline.tv_nsec -= nanosecondsPerSecond;
        ++seconds;
    }
    time_t sum;
    if (__builtin_add_overflow(deadline.tv_sec, seconds, &sum)) {
        deadline.tv_sec = std::numeric_limits<time_t>::max();
        deadline.tv_nsec = nanosecondsPerSecond - 1;
    } else {
        deadline.tv_sec = sum;
    }
    return deadline;
}
