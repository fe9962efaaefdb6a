// A timed sleep that another thread can cut short.
//
// A wake that comes while nobody sleeps is kept for the next sleep; several
// wakes before a sleep count as one. Deadlines are measured on the monotonic
// clock (KelTime.h), so a change of the time of day neither stretches nor
// cuts a sleep, and the test clock ends sleeps when a test advances it.
#ifndef KEL_OS_KELINTERRUPTABLESLEEPER_H
#define KEL_OS_KELINTERRUPTABLESLEEPER_H

#include <pthread.h>

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

struct KelInterruptableSleeper {
    pthread_mutex_t mutex;  // plain
    pthread_cond_t cond;    // measures timed waits on the monotonic clock
    KelBool woken;
};

// Null (nothing left to destruct) when the platform refuses a part.
KelInterruptableSleeper *KelInterruptableSleeperConstruct(KelInterruptableSleeper *sleeper);
void KelInterruptableSleeperDestruct(KelInterruptableSleeper *sleeper);

// Sleeps for at most duration nanoseconds (KEL_TIME_INFINITE: no limit; 0 or
// less: no wait). True when woken, false when the time ran out.
KelBool KelInterruptableSleeperSleep(KelInterruptableSleeper *sleeper, KelTime duration);
// The same with a monotonic deadline (KEL_TIME_INFINITE: no limit; 0 or a
// time already passed: no wait).
KelBool KelInterruptableSleeperSleepUntil(KelInterruptableSleeper *sleeper, KelTime time);
// Sets woken and wakes one sleeper; always true.
KelBool KelInterruptableSleeperWake(KelInterruptableSleeper *sleeper);

#endif
