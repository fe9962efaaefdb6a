// A callback guard for objects that call their users from other threads
// (socket-engine and timer threads). Each callback is bracketed by Enter and
// Leave; Stop refuses new callbacks and waits until every callback in
// progress on another thread has left. A stop from inside a callback of the
// guard counts the stopper's own nested callbacks and does not wait for them.
//
// Unlike KelCallbackGuard (Kel/Os) the stop is final: a stopped guard never
// admits another callback.
#ifndef KEL_CONFERENCESERVER_UTILS_KELCSCALLBACKGUARD_H
#define KEL_CONFERENCESERVER_UTILS_KELCSCALLBACKGUARD_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThreadIdMap.h"
#include "Kel/Utils/KelTypes.h"

enum KelCsCallbackGuardState : KelUint {
    KEL_CS_CALLBACK_GUARD_RUNNING = 0,
    KEL_CS_CALLBACK_GUARD_STOPPING = 1,  // a stopper waits
    KEL_CS_CALLBACK_GUARD_STOPPED = 2,
};

// Mode 1: a thread's entry leaves the map when its count returns to zero;
// other modes keep the entries.
inline constexpr KelUint kelCsCallbackGuardModeEraseIdle = 1;

struct KelCsCallbackGuard {
    KelMutex mutex;  // guards every field below
    KelSemaphore semaphore;
    KelUnordered_KelThreadId__KelSizeT perThread;  // guarded callbacks each thread is inside
    KelUint state;
    KelSizeT active;       // guarded callbacks in progress on all threads
    KelSizeT stopperOwn;   // the stopper's own count when the stop began
    KelUint mode;
};

// Null (with partial work undone) when the guard or allocator is missing or a
// part cannot be built.
KelCsCallbackGuard *KelCsCallbackGuardConstruct(KelCsCallbackGuard *guard, KelUint mode, KelAllocator *allocator);
void KelCsCallbackGuardDestruct(KelCsCallbackGuard *guard);
// True when the callback may run; it must then call Leave once it returned.
KelBool KelCsCallbackGuardEnterCallback(KelCsCallbackGuard *guard);
void KelCsCallbackGuardLeaveCallback(KelCsCallbackGuard *guard);
// True for the call that stopped the guard; false when already stopping or
// stopped.
KelBool KelCsCallbackGuardStop(KelCsCallbackGuard *guard);

#endif
