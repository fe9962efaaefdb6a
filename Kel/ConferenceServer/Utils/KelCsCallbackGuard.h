// The conference-server callback guard: the core's caller guard under the
// names this layer uses. An object that calls its users from other threads
// (socket-engine and timer threads) brackets each callback with Enter and
// Leave; Stop refuses new callbacks and waits until every callback in
// progress on another thread has left (a stop from inside a callback does
// not wait for the stopper's own). The stop is final.
#ifndef KEL_CONFERENCESERVER_UTILS_KELCSCALLBACKGUARD_H
#define KEL_CONFERENCESERVER_UTILS_KELCSCALLBACKGUARD_H

#include "Kel/Os/KelCallerGuard.h"

using KelCsCallbackGuard = KelCallerGuard;

// Mode 1: a thread's entry leaves the map when its count returns to zero;
// other modes keep the entries (the connection and contact managers use 0).
inline constexpr KelUint kelCsCallbackGuardModeEraseIdle = 1;

inline KelCsCallbackGuard *KelCsCallbackGuardConstruct(KelCsCallbackGuard *guard, KelUint mode,
                                                       KelAllocator *allocator) {
    return KelCallerGuardConstruct(guard, static_cast<KelInt>(mode), allocator);
}
inline void KelCsCallbackGuardDestruct(KelCsCallbackGuard *guard) { KelCallerGuardDestruct(guard); }
// True when the callback may run; it must then call Leave once it returned.
inline KelBool KelCsCallbackGuardEnterCallback(KelCsCallbackGuard *guard) { return KelCallerGuardEnterCallback(guard); }
inline void KelCsCallbackGuardLeaveCallback(KelCsCallbackGuard *guard) { KelCallerGuardLeaveCallback(guard); }
// True for the call that stopped the guard; false when already stopping or
// stopped.
inline KelBool KelCsCallbackGuardStop(KelCsCallbackGuard *guard) { return KelCallerGuardStop(guard); }

#endif
