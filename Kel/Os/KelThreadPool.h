// A pool of named threads that run (function, data) jobs fed through one
// bounded queue. The number of threads can be raised and lowered while the
// pool runs: surplus threads are retired through stop markers that travel
// through the same queue as the jobs, so a shrink returns only after the jobs
// queued before it have been taken.
#ifndef KEL_OS_KELTHREADPOOL_H
#define KEL_OS_KELTHREADPOOL_H

#include <pthread.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelPointerVector.h"
#include "Kel/Utils/KelTypes.h"

using KelThreadPoolFunc = void (*)(void *data);

struct KelThreadPoolThreadData {
    KelThread thread;
    KelBool exited;  // the thread has taken a stop marker
};

struct KelThreadPool {
    char *name;                       // the pool's copy
    pthread_mutex_t mutex;            // recursive; guards every field but the queue
    KelUint32 runningThreads;         // thread records in the table
    KelUint32 targetRunningThreads;   // the number asked for
    KelQueue queue;                   // jobs
    KelVector_KelVoidPtr threads;     // KelThreadPoolThreadData pointers by thread number; null: none
    KelInt32 priority;                // for threads started from now on
    KelSizeT stackSize;
    KelAllocator *allocator;
};

// Starts numThreads threads named "<name>-<n>". Null after undoing
// everything when a part cannot be made or a thread cannot be started.
KelThreadPool *KelThreadPoolConstruct(KelThreadPool *pool, const char *name, KelInt32 priority, KelSizeT stackSize,
                                      KelUint32 numThreads, KelSizeT queueCapacity, KelAllocator *allocator);
// Stops the queue (running jobs finish, queued ones are freed unrun) and
// joins every thread.
void KelThreadPoolDestruct(KelThreadPool *pool);

// Queues a job, waiting while the queue is full. False when the pool has 0
// threads, the job cannot be allocated or the queue is stopped.
KelBool KelThreadPoolExecute(KelThreadPool *pool, KelThreadPoolFunc function, void *data);
// Queues n jobs of one function (data[i] each) at once, waking the threads
// for them after the queue's lock is released: cheaper than n executes for
// a burst. The number queued (n unless the pool has 0 threads, a job
// cannot be allocated or the queue is stopped; the first ones queue).
KelUint32 KelThreadPoolExecuteMany(KelThreadPool *pool, KelThreadPoolFunc function, void *const *data, KelUint32 n);
// The same without waiting: false when the queue is full.
KelBool KelThreadPoolTryExecute(KelThreadPool *pool, KelThreadPoolFunc function, void *data);

KelUint32 KelThreadPoolGetNumThreads(KelThreadPool *pool);
// How long an idle thread spins for the next job before it sleeps (0, the
// default: at once); for pools fed jobs in quick bursts (KelQueueSetPopSpin).
void KelThreadPoolSetIdleSpin(KelThreadPool *pool, KelInt64 nanoseconds);
// Starts or retires threads until numThreads run. A shrink returns once the
// retired threads have ended; false when a thread cannot be started or a
// stop marker cannot be queued.
KelBool KelThreadPoolSetNumThreads(KelThreadPool *pool, KelUint32 numThreads);
// For threads started later; running threads keep theirs. Always true.
KelBool KelThreadPoolSetThreadParameters(KelThreadPool *pool, KelInt32 priority, KelSizeT stackSize);

#endif
