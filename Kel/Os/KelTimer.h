// One-shot timers and the timer manager that runs them.
//
// A manager has a fixed number of thread slots. Each slot has its own lock
// and its own heap of pending timer blocks ordered by expiry, and is driven
// by exactly one thread that calls KelTimerManagerExecute for it, sleeps
// until the returned expiry, and is woken early through the slot's
// first-expiry callback when a newly started timer becomes the earliest. A
// timer belongs to one slot for its whole life, so its callbacks run on that
// slot's driving thread, one at a time and without the slot lock held:
// callbacks may start, stop or destroy any timer, their own included.
//
// Times are KelTime nanoseconds on the monotonic clock (KelTime.h), so tests
// drive timers with the test clock and KelTimerManagerExecute.
#ifndef KEL_OS_KELTIMER_H
#define KEL_OS_KELTIMER_H

#include <pthread.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelHeap.h"
#include "Kel/Utils/KelTypes.h"

struct KelTimer;
struct KelTimerManager;
struct KelTimerManagerThread;

using KelTimerCallback = void (*)(KelTimer *timer, void *userData);
// Called under the slot lock with the slot's new earliest expiry; it may take
// the driver's own lock but must not call back into the timer manager.
using KelTimerManagerFirstExpiryCallback = void (*)(KelTimerManager *manager, void *userData, KelTime expiry);

// Timer status; 0 once destroyed.
enum : KelUint32 {
    KEL_TIMER_CONSTRUCTED = 1,
    KEL_TIMER_STARTED = 2,
    KEL_TIMER_STOPPED = 3,
};

// Timer block state.
enum : KelUint32 {
    KEL_TIMER_BLOCK_PENDING = 1,    // in its slot's heap
    KEL_TIMER_BLOCK_EXECUTING = 2,  // taken out of the heap; its callback is about to run or running
};

// One scheduling of a timer. A restart of a pending timer reuses its block.
struct KelTimerBlock {
    KelUint32 heapIndex;  // the block's position in its slot's heap while pending
    KelTime expiry;       // monotonic
    KelUint32 state;
    KelTimer *timer;      // null once the timer was destroyed from inside its callback
    void *debug;          // always null; printed in the trace lines
};

// The heap element: a block pointer ordered by expiry. Less holds for equal
// expiries, so a block pushed with the same expiry as one above it rises
// above it (of two timers due together the one started later runs first).
// Swap exchanges the pointers and the two blocks' heap indices, so every
// block's index follows it.
using KelTimerBlockPtr = KelTimerBlock *;

inline KelTimerBlockPtr *KelTimerBlockPtrConstructCopy(KelTimerBlockPtr *p, const KelTimerBlockPtr *other) {
    *p = *other;
    return p;
}
inline KelTimerBlockPtr *KelTimerBlockPtrAssign(KelTimerBlockPtr *p, const KelTimerBlockPtr *other) {
    *p = *other;
    return p;
}
inline void KelTimerBlockPtrDestruct(KelTimerBlockPtr *) {}
inline KelBool KelTimerBlockPtrEqual(const KelTimerBlockPtr *a, const KelTimerBlockPtr *b) { return *a == *b; }
inline KelBool KelTimerBlockPtrLess(const KelTimerBlockPtr *a, const KelTimerBlockPtr *b) {
    return (*a)->expiry <= (*b)->expiry;
}
inline void KelTimerBlockPtrSwap(KelTimerBlockPtr *a, KelTimerBlockPtr *b) {
    KelTimerBlock *t = *a;
    *a = *b;
    *b = t;
    KelUint32 i = (*a)->heapIndex;
    (*a)->heapIndex = (*b)->heapIndex;
    (*b)->heapIndex = i;
}
// Logs "%d[%lu]" (low 32 bits of the expiry, heap index) at INFO in "KelTimer".
void KelTimerBlockPtrDump(const KelTimerBlockPtr *p);

// The pointer type's own contract replaces the plain scalar one.
template <>
struct KelElementTraits<KelTimerBlockPtr> {
    KEL_ELEMENT_TRAITS_COMMON_(KelTimerBlockPtr)
    static KelBool Less(const KelTimerBlockPtr *a, const KelTimerBlockPtr *b) { return KelTimerBlockPtrLess(a, b); }
    static void Dump(const KelTimerBlockPtr *p) { KelTimerBlockPtrDump(p); }
};

KEL_VECTOR_INSTANCE(KelTimerBlockPtr);  // the heap's storage
KEL_HEAP_INSTANCE(KelTimerBlockPtr);

struct KelTimer {
    KelTimerCallback callback;
    void *userData;
    KelTimerManagerThread *tmt;     // the slot, fixed at construction
    KelUint32 stopCount;            // stops in progress; no start succeeds meanwhile
    KelUint32 status;
    KelTimerBlock *timerBlock;      // current block, or null
    KelTimerBlock *executingBlock;  // the block whose callback runs now, or null
};

// A thread slot. The mutex guards the heap, the slot's fields and the timer
// and block fields of every timer of the slot.
struct KelTimerManagerThread {
    KelTimerManager *manager;
    KelUint32 index;
    KelHeap_KelTimerBlockPtr heap;
    pthread_mutex_t mutex;  // plain
    void *firstExpiryUserData;
    KelTimerManagerFirstExpiryCallback firstExpiryCallback;
    KelCondition done;        // on mutex; broadcast after every timer callback
    KelThreadId executingThread;
    KelTime lastRequested;    // what the last KelTimerManagerExecute returned
    KelBool executing;        // KelTimerManagerExecute runs on this slot
};

struct KelTimerManager {
    KelAllocator *allocator;  // the slot array and every timer block
    KelTimerManagerThread *threads;
    KelUint32 threadCount;
    KelUint32 nextThread;     // slot of the next constructed timer
    KelMutex mutex;           // guards nextThread
};

// ---- manager ----

// Registers the log category "KelTimer"; false when it cannot be registered.
KelBool KelTimerManagerInitialize(void);
void KelTimerManagerUninitialize(void);

// threadCount slots (at least 1; 0 gives null), each heap with room reserved
// for ceil(capacity / threadCount) blocks (a failed reservation only means
// the heap grows later). Null after undoing everything when a lock or
// condition cannot be created or the slot array cannot be allocated.
KelTimerManager *KelTimerManagerConstruct(KelTimerManager *manager, KelSizeT capacity, KelUint32 threadCount,
                                          KelAllocator *allocator);
// Timers must be destroyed first.
void KelTimerManagerDestruct(KelTimerManager *manager);

// Runs every due timer of the slot (the clock is read once per call, so
// timers falling due meanwhile run in the next call) and returns the next
// expiry, or KEL_TIME_INFINITE when nothing is pending.
KelTime KelTimerManagerExecute(KelTimerManager *manager, KelUint32 threadId);
// Null removes it. The driver registers it before it starts its thread.
void KelTimerManagerRegisterFirstExpiryCallback(KelTimerManager *manager, KelUint32 timerThreadNum,
                                                KelTimerManagerFirstExpiryCallback callback, void *userData);
KelSizeT KelTimerManagerGetHeapSize(KelTimerManager *manager, KelUint32 threadId);
KelAllocator *KelTimerManagerGetAllocator(const KelTimerManager *manager);

// ---- timers ----

// Assigns the manager's next slot (round robin).
KelTimer *KelTimerConstruct(KelTimer *timer, KelTimerCallback callback, void *userData, KelTimerManager *manager);
// Stops a started timer, waits for a callback of it running on another
// thread, and clears the record. Allowed inside the timer's own callback.
void KelTimerDestruct(KelTimer *timer);

// Schedule the timer once, delay nanoseconds from now or at a monotonic
// time; a started timer is moved, and a call from inside its own callback
// schedules it again. False (timer unchanged) for a time of 0, while a stop
// of the timer is in progress, or when memory runs out. The Reset forms also
// replace the callback when the given one is not null.
KelBool KelTimerStart(KelTimer *timer, KelTime delay);
KelBool KelTimerStartAbsolute(KelTimer *timer, KelTime time);
KelBool KelTimerReset(KelTimer *timer, KelTime delay, KelTimerCallback callback);
KelBool KelTimerResetAbsolute(KelTimer *timer, KelTime time, KelTimerCallback callback);

// Cancels the timer. True when its callback is guaranteed not to be running
// and not to run again (a stop from another thread waits for a running
// callback); false when called on the driving thread while the timer's
// callback runs, which still leaves the timer stopped.
KelBool KelTimerStop(KelTimer *timer);

// The timer has a block: it is scheduled, or its callback runs and it was
// not stopped from another thread.
KelBool KelTimerPending(KelTimer *timer);
// The caller is the slot's driving thread, inside this timer's callback, and
// the timer was not restarted meanwhile.
KelBool KelTimerIsInTimerCallback(KelTimer *timer);

#endif
