// One named thread that serves a socket engine and a timer manager together,
// so that every socket callback and every timer callback of its users runs on
// that thread, one at a time, and needs no further locking among them.
//
// The engine's wait doubles as the timer wait: the loop passes the timer
// manager's next expiry as the engine's deadline, and a timer started from
// another thread that becomes the earliest wakes the engine. A timer started
// by a socket callback on the loop's own thread only lowers the deadline the
// loop takes for its next wait: no wake-up round trip through the engine. Users start
// timers on slot 0 of the manager and attach listeners to the engine.
#ifndef KEL_TRANSPORT_KELSOCKETTIMERLOOP_H
#define KEL_TRANSPORT_KELSOCKETTIMERLOOP_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Utils/KelTypes.h"

enum : KelUint32 {
    KEL_SOCKET_TIMER_LOOP_STARTING_ = 0,
    KEL_SOCKET_TIMER_LOOP_RUNNING_ = 1,
    KEL_SOCKET_TIMER_LOOP_STOPPING_ = 2,
    KEL_SOCKET_TIMER_LOOP_STOPPED_ = 3,
};

struct KelSocketTimerLoop {
    KelMutex mutex;  // recursive; guards state and nextExpiry
    KelSocketEngine engine;
    KelTimerManager timerManager;  // one slot, room for 16 timers to start with
    KelThread thread;
    KelTime nextExpiry;  // absolute monotonic; KEL_TIME_INFINITE: none
    KelUint32 state;
    KelThreadId loopThread;  // valid once running
    KelBool loopThreadKnown;
};

// Builds and starts the loop; null after undoing everything on failure.
KelSocketTimerLoop *KelSocketTimerLoopConstruct(KelSocketTimerLoop *loop, const char *threadName, KelInt32 priority,
                                                KelAllocator *allocator);
// Stops the thread and waits for it; not from the loop's own thread.
void KelSocketTimerLoopStop(KelSocketTimerLoop *loop);
// Stops the loop unless stopped, then destroys thread, timer manager, engine
// and mutex. Users destroy their timers and remove their listeners first.
void KelSocketTimerLoopDestruct(KelSocketTimerLoop *loop);

KelTimerManager *KelSocketTimerLoopGetTimerManager(KelSocketTimerLoop *loop);
KelSocketEngine *KelSocketTimerLoopGetSocketEngine(KelSocketTimerLoop *loop);
KelUint64 KelSocketTimerLoopGetPollCount(KelSocketTimerLoop *loop);
KelUint64 KelSocketTimerLoopGetSleepCount(KelSocketTimerLoop *loop);

// The thread's body (user data: the loop).
KelInt32 KelSocketTimerLoopExecute(KelThread *thread, void *userData);

#endif
