// The callback guard: an object that receives callbacks on other threads
// brackets each callback with Enter and Leave, and at shutdown stops new
// callbacks and waits until running ones have left.
//
// After KelCallbackGuardStopCallbacks returns on a thread outside the
// callbacks, no callback of the guard runs and none enters until
// KelCallbackGuardReset. Called from inside a callback of the guard it
// returns at once (waiting there would wait for itself).
#ifndef KEL_OS_KELCALLBACKGUARD_H
#define KEL_OS_KELCALLBACKGUARD_H

#include <pthread.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelThreadIdMap.h"
#include "Kel/Utils/KelTypes.h"

struct KelCallbackGuard {
    pthread_mutex_t mutex;  // plain; guards every field
    KelCondition condition;
    KelSizeT runningCount;  // callbacks running on all threads, nested entries included
    KelBool stopping;
    KelThreadId mainCallbackThread;  // the thread that entered when runningCount was 0
    KelSizeT mainCallbackRunningCount;
    KelUnordered_KelThreadId__KelSizeT threadCounts;  // every other thread with entries
};

// Null after undoing the parts already made when one cannot be created.
KelCallbackGuard *KelCallbackGuardConstruct(KelCallbackGuard *guard, KelAllocator *allocator);
void KelCallbackGuardDestruct(KelCallbackGuard *guard);

// False while the guard is stopping: the callback must then return at once
// without touching its object (and without calling Leave).
KelBool KelCallbackGuardEnterCallback(KelCallbackGuard *guard);
void KelCallbackGuardLeaveCallback(KelCallbackGuard *guard);
void KelCallbackGuardStopCallbacks(KelCallbackGuard *guard);
void KelCallbackGuardReset(KelCallbackGuard *guard);
KelBool KelCallbackGuardInCallbackThread(KelCallbackGuard *guard);
KelBool KelCallbackGuardIsStopping(KelCallbackGuard *guard);

#endif
