// The caller guard: an object that calls out into its owner brackets each
// call with Enter and Leave, and at shutdown waits until the calls made on
// other threads have returned. A stopper that is itself inside guarded calls
// waits for the other threads only. A guard stops once and never runs again.
#ifndef KEL_OS_KELCALLERGUARD_H
#define KEL_OS_KELCALLERGUARD_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThreadIdMap.h"
#include "Kel/Utils/KelTypes.h"

enum : KelUint32 {
    KEL_CALLER_GUARD_RUNNING = 0,
    KEL_CALLER_GUARD_STOPPING = 1,
    KEL_CALLER_GUARD_STOPPED = 2,
};

struct KelCallerGuard {
    KelMutex mutex;          // recursive; guards every field
    KelSemaphore semaphore;  // count 0; released when the last other thread leaves during a stop
    KelUnordered_KelThreadId__KelSizeT entries;  // entries per thread
    // The entries' node allocator: it keeps the last node given back for the
    // next entry, so a mode-1 guard entered and left by one thread at a time
    // allocates nothing per call. The guard is not moved after construction.
    KelAllocator nodes;
    KelAllocator *allocator;  // what nodes takes from and gives back to
    void *spareNode;          // or null
    KelSizeT spareSize;
    KelUint32 state;
    KelSizeT total;            // entries on all threads
    KelSizeT stopperEntries;   // entries the stopping thread itself holds
    KelInt mode;               // 1: a thread's map entry goes when its count returns to 0; else it stays
};

// Null when guard or allocator is null or a part cannot be created.
KelCallerGuard *KelCallerGuardConstruct(KelCallerGuard *guard, KelInt mode, KelAllocator *allocator);
// A null guard is ignored.
void KelCallerGuardDestruct(KelCallerGuard *guard);

// False once the guard is stopping or stopped (or when the calling thread's
// entry cannot be created); otherwise counts one entry for the caller.
KelBool KelCallerGuardEnterCallback(KelCallerGuard *guard);
void KelCallerGuardLeaveCallback(KelCallerGuard *guard);
// False when already stopping or stopped; otherwise waits until every entry
// of the other threads has left, marks the guard stopped and returns true.
KelBool KelCallerGuardStop(KelCallerGuard *guard);

#endif
