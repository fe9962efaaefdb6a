// Condition variables whose deadlines are measured on the monotonic clock, so
// that a change of the time of day never stretches or cuts a timed wait.
#ifndef KEL_PLATFORM_KELPLATFORMCONDITION_H
#define KEL_PLATFORM_KELPLATFORMCONDITION_H

#include <pthread.h>
#include <time.h>

#include <cstdint>

// Initialises cond to measure timed waits on CLOCK_MONOTONIC. 0 or an errno value.
int KelPlatformConditionConstruct(pthread_cond_t *cond);

// Waits on cond with mutex held until woken or until the absolute
// CLOCK_MONOTONIC deadline; 0 when woken (possibly spuriously), ETIMEDOUT when
// the deadline passed, another errno value on misuse. A null deadline waits
// without limit.
int KelPlatformConditionWaitUntil(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *deadline);

// The platform's monotonic clock in nanoseconds.
int64_t KelPlatformMonotonicNow();

// The absolute CLOCK_MONOTONIC time that lies nanoseconds from now; a
// duration too large to represent is clamped to the largest time, and a
// negative one gives now.
struct timespec KelPlatformMonotonicDeadlineAfter(int64_t nanoseconds);

#endif
