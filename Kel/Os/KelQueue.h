// A bounded, blocking, stoppable first-in-first-out queue of opaque pointers
// that carries work between threads. Producers wait while it is full,
// consumers while it is empty; stopping it releases every waiting thread, and
// consumers can still drain what is left afterwards. The queue never owns
// its items.
#ifndef KEL_OS_KELQUEUE_H
#define KEL_OS_KELQUEUE_H

#include <pthread.h>

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelCondition.h"
#include "Kel/Utils/KelTypes.h"

struct KelQueue {
    pthread_mutex_t mutex;  // plain; guards every field below
    KelCondition notEmpty;  // consumers wait here
    KelCondition notFull;   // producers wait here
    void **ring;            // capacity + 1 slots: one always stays free
    void **ringEnd;         // one past the last slot
    void **head;            // oldest item, next to pop
    void **tail;            // where the next item goes
    KelBool stopped;        // set once by KelQueueStop, never cleared
    // The number of items, also read without the mutex by a consumer that
    // spins before it sleeps; and how long it spins (0: it sleeps at once).
    std::atomic<KelUint32> items;
    std::atomic<KelInt64> popSpinNs;
    // A consumer that has spun in vain sleeps on wakeSeq (raised by every
    // push and the stop), not on notEmpty: a burst of items wakes its
    // sleepers with one call, and none waits for the mutex on waking.
    std::atomic<KelUint32> wakeSeq;
    KelUint32 seqSleepers;  // consumers asleep on wakeSeq, or about to be
    KelAllocator *allocator;
};

// Of fixed type: a caller may hand any int to KelQueuePopStatusGetString.
enum KelQueuePopStatus : int {
    KEL_QUEUE_POP_OK = 0,                // an item was removed; the queue is running
    KEL_QUEUE_POP_STOPPED = 1,           // an item was removed from a stopped queue
    KEL_QUEUE_POP_EMPTY = 2,             // no item, queue running (KelQueueTryPop only)
    KEL_QUEUE_POP_STOPPED_AND_EMPTY = 3  // no item and the queue is stopped
};

// "OK", "Stopped", "Empty", "Stopped and empty"; "Invalid queue status" otherwise.
const char *KelQueuePopStatusGetString(KelQueuePopStatus status);

// Module start and stop from the Os init table.
KelBool KelQueueInitialize(void);
void KelQueueUninitialize(void);

// Null when the mutex, a condition or the ring cannot be made.
KelQueue *KelQueueConstruct(KelQueue *queue, KelSizeT capacity, KelAllocator *allocator);
// Items still queued are not touched.
void KelQueueDestruct(KelQueue *queue);

// Appends item, waiting while the queue is full; false once it is stopped.
KelBool KelQueuePush(KelQueue *queue, void *item);
// Appends n items in order as KelQueuePush would one by one, under one lock
// while there is room, and wakes consumers for them after releasing it (a
// woken consumer does not wait for the producer's mutex). The number
// appended: n, or fewer once the queue is stopped.
KelSizeT KelQueuePushMany(KelQueue *queue, void *const *items, KelSizeT n);
// Appends item only when the queue is running and not full.
KelBool KelQueueTryPush(KelQueue *queue, void *item);
// Removes the oldest item, waiting while the queue is empty and running.
KelQueuePopStatus KelQueuePop(KelQueue *queue, void **item);
// How long a consumer that finds the queue empty spins (a few microseconds
// at most; KelSpinWait.h) before it sleeps, for a consumer whose next item
// usually follows within that time; 0, the default, sleeps at once.
void KelQueueSetPopSpin(KelQueue *queue, KelInt64 nanoseconds);
KelQueuePopStatus KelQueueTryPop(KelQueue *queue, void **item);
// The oldest item without removing it; false (out untouched) when there is none.
KelBool KelQueuePeek(KelQueue *queue, void **item);
// Sets stopped and wakes every waiting producer and consumer.
void KelQueueStop(KelQueue *queue);

KelSizeT KelQueueSize(KelQueue *queue);
KelSizeT KelQueueCapacity(const KelQueue *queue);
KelBool KelQueueIsFull(KelQueue *queue);
KelBool KelQueueIsStopped(KelQueue *queue);

// Untraced forms: the same work without the queue's own trace line.
KelBool KelQueuePush_(KelQueue *queue, void *item);
KelBool KelQueueTryPush_(KelQueue *queue, void *item);
KelQueuePopStatus KelQueuePop_(KelQueue *queue, void **item);
KelQueuePopStatus KelQueueTryPop_(KelQueue *queue, void **item);
KelBool KelQueuePeek_(KelQueue *queue, void **item);
void KelQueueStop_(KelQueue *queue);

#endif
