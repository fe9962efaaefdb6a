// A timer manager with its own driving threads, for users that need timers
// but no sockets. Thread i executes slot i: it runs the due timers, sleeps
// until the next expiry, and is woken early when a newly started timer
// becomes the slot's earliest.
#ifndef KEL_OS_KELTIMERLOOP_H
#define KEL_OS_KELTIMERLOOP_H

#include <pthread.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Utils/KelTypes.h"

enum : KelUint32 {
    KEL_TIMER_LOOP_THREAD_STARTING_ = 0,
    KEL_TIMER_LOOP_THREAD_RUNNING_ = 1,
    KEL_TIMER_LOOP_THREAD_STOPPING_ = 2,
    KEL_TIMER_LOOP_THREAD_STOPPED_ = 3,
};

struct KelTimerLoopThread {
    pthread_mutex_t mutex;  // recursive; guards nextExpiry, state and sleepCount
    KelTimerManager *manager;
    KelInterruptableSleeper sleeper;
    KelThread thread;
    KelTime nextExpiry;     // what the thread sleeps until
    KelUint32 state;
    KelUint32 slot;         // the timer-manager slot this thread executes
    KelUint64 sleepCount;   // how many times the thread went to sleep
};

struct KelTimerLoop {
    KelTimerManager manager;  // first: the loop and its manager share an address
    KelTimerLoopThread *threads;
    KelUint32 threadCount;
};

// threadCount threads named "<name>-<i>" (cut to 31 characters) at the given
// priority. Null after undoing everything when a part cannot be made.
KelTimerLoop *KelTimerLoopConstruct(KelTimerLoop *loop, const char *name, KelInt32 priority, KelUint32 threadCount,
                                    KelAllocator *allocator);
// Users destroy their timers before.
void KelTimerLoopDestruct(KelTimerLoop *loop);
KelTimerManager *KelTimerLoopGetTimerManager(KelTimerLoop *loop);
// Stops every thread and waits for each to end; pending timers never run.
void KelTimerLoopStop(KelTimerLoop *loop);
KelUint64 KelTimerLoopGetSleepCount(KelTimerLoop *loop);

#endif
