/*
 * Runs queued jobs on worker threads and changes their number while the pool lives. Callers wrap
 * each function and data pair in a heap Job and push it; worker loops pop jobs, run them and free
 * them. A shrink pushes one marker job per surplus thread, waits on a semaphore until the markers
 * are counted off, then joins the threads flagged as exited. The thread table is indexed by thread
 * number, and the pool's mutex covers the table and the counters. Teardown has to stop the queue
 * before joining, since that is what ends the worker loops.
 */
#include "Kel/Os/KelThreadPool.h"

#include <cstring>
#include <new>

#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelString.h"

namespace {

// A job; a null function makes it a stop marker whose data is the StopInfo
// of the shrink that queued it.
struct Job {
    void *data;
    KelThreadPoolFunc function;
};

// Held by a shrinking KelThreadPoolSetNumThreads while it waits.
struct StopInfo {
    // Markers not yet counted off. Read and changed under the pool's mutex while threads are
    // retiring.
    KelInt32 threadsToStop;
    KelSemaphore semaphore;  // released by the last retiring thread
};

// Lives on the heap because the new thread reads it after KelThreadPoolStartThread may have
// returned. A thread that starts frees it; otherwise the starter does.
struct StartArgument {
    KelThreadPool *pool;
    KelSizeT number;
};

// Returns raw memory with no constructor run, or null on failure, so callers fill in every field
// themselves or use placement new.
template <typename T>
T *Allocate(KelAllocator *allocator) {
    return static_cast<T *>(KelAllocatorAllocateArray_(allocator, 1, sizeof(T)));
}

// Runs no destructor and passes sizeof(T) as the block size, so the pointer must have the type it
// was allocated with. That is why void pointers from the queue are cast to Job first.
template <typename T>
void Free(KelAllocator *allocator, T *block) {
    KelAllocatorDeallocate(allocator, block, sizeof(T));
}

void Lock(KelThreadPool *tp) {
    int ret = pthread_mutex_lock(&tp->mutex);
    KEL_ASSERT(ret == 0);
}

void Unlock(KelThreadPool *tp) {
    int ret = pthread_mutex_unlock(&tp->mutex);
    KEL_ASSERT(ret == 0);
}

// Gives the address of the table slot, not the record, so callers can both read and replace the
// pointer. Look the slot up again after taking the mutex rather than keeping it, because growing
// the table may move its storage.
KelThreadPoolThreadData **Entry(KelThreadPool *tp, KelSizeT number) {
    return reinterpret_cast<KelThreadPoolThreadData **>(KelVectorAt(&tp->threads, number));
}

// Joins the thread and frees its record.
void DestroyThreadData(KelThreadPool *tp, KelThreadPoolThreadData *data) {
    KelThreadDestruct(&data->thread);
    Free(tp->allocator, data);
}

// Body of each worker. It leaves the loop in two ways: the queue is stopped and empty, or it took
// a stop marker. In the second case it only flags its record, as a thread cannot join itself;
// Shrink does the join.
KelInt32 threadPoolWrapperFunc(KelThread *, void *argument) {
    StartArgument *start = static_cast<StartArgument *>(argument);
    KelThreadPool *tp = start->pool;
    const KelSizeT number = start->number;
    Free(tp->allocator, start);

    for (;;) {
        void *item = nullptr;
        const KelQueuePopStatus status = KelQueuePop(&tp->queue, &item);
        // Tested before item is used, because this status comes without a job.
        if (status == KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
            return 0;
        }
        Job *job = static_cast<Job *>(item);
        if (job->function != nullptr) {
            if (status == KEL_QUEUE_POP_OK) {  // a stopped queue means the pool is going away
                job->function(job->data);
            }
            Free(tp->allocator, job);
            continue;
        }
        StopInfo *si = static_cast<StopInfo *>(job->data);
        Lock(tp);
        KelThreadPoolThreadData *self = *Entry(tp, number);
        KEL_ASSERT(si->threadsToStop != 0);
        // The count is copied to a local under the mutex. Once the mutex is released, another
        // thread may bring the count to zero and let the shrinking caller destroy si, so only the
        // thread that saw 0 may touch si again.
        const KelInt32 remaining = --si->threadsToStop;
        // Set before the semaphore is released, so the scan in Shrink finds every retired thread.
        // The thread does not take the mutex again after this, which lets Shrink join it while
        // holding the mutex.
        self->exited = true;
        Unlock(tp);
        if (remaining == 0) {
            KelSemaphoreRelease_(&si->semaphore);  // si may be gone after this
        }
        Free(tp->allocator, job);
        return 0;
    }
}

// Starts thread number i into its empty table entry. Mutex held.
KelBool KelThreadPoolStartThread(KelThreadPool *tp, KelSizeT i) {
    // Both blocks are requested before either is checked, so the failure path frees whichever one
    // was obtained.
    KelThreadPoolThreadData *data = Allocate<KelThreadPoolThreadData>(tp->allocator);
    StartArgument *start = Allocate<StartArgument>(tp->allocator);
    if (data == nullptr || start == nullptr) {
        if (data != nullptr) {
            Free(tp->allocator, data);
        }
        if (start != nullptr) {
            Free(tp->allocator, start);
        }
        return false;
    }
    new (data) KelThreadPoolThreadData{};
    data->exited = false;
    start->pool = tp;
    start->number = i;

    KelString name;
    // Pool "net" and number 2 give "net-2". A name that cannot be built does not stop the thread
    // from starting; it gets an empty one.
    const bool named = KelStringConstructFormatted(&name, tp->allocator, "%s-%lu", tp->name,
                                                   static_cast<unsigned long>(i)) != nullptr;
    KelThread *thread = KelThreadConstruct(&data->thread, named ? KelStringGetCStr(&name) : "", tp->priority,
                                           tp->stackSize, threadPoolWrapperFunc, start);
    if (named) {
        KelStringDestruct(&name);
    }
    if (thread == nullptr) {
        Free(tp->allocator, start);
        Free(tp->allocator, data);
        return false;
    }
    KelThreadPoolThreadData **entry = Entry(tp, i);
    // The record is put in the table before the thread starts, so the thread can find itself there
    // by number. If the start fails the slot goes back to null and counts as free again.
    if (*entry == nullptr) {
        *entry = data;
        if (KelThreadStart(&data->thread)) {
            ++tp->runningThreads;
            return true;
        }
        *entry = nullptr;
    }
    KelThreadDestruct(&data->thread);
    Free(tp->allocator, start);
    Free(tp->allocator, data);
    return false;
}

// Shared by the waiting and the non-waiting execute. The mutex is held just to read the target,
// not during the push, which may block on a full queue. With a target of 0 the job is refused, as
// no thread would be there to run it. After a successful push the job belongs to the queue and is
// freed by whoever pops it.
KelBool Queue(KelThreadPool *tp, KelThreadPoolFunc function, void *data, bool wait) {
    Lock(tp);
    const KelUint32 target = tp->targetRunningThreads;
    Unlock(tp);
    if (target == 0) {
        return false;
    }
    Job *job = Allocate<Job>(tp->allocator);
    if (job == nullptr) {
        return false;
    }
    job->data = data;
    job->function = function;
    if (!(wait ? KelQueuePush(&tp->queue, job) : KelQueueTryPush(&tp->queue, job))) {
        Free(tp->allocator, job);
        return false;
    }
    return true;
}

// Frees every job still queued, unrun.
void DrainQueue(KelThreadPool *tp) {
    // Relies on KelQueueStop having been called: the loop continues only on the status of a
    // stopped queue that still holds items.
    void *item = nullptr;
    while (KelQueueTryPop(&tp->queue, &item) == KEL_QUEUE_POP_STOPPED) {
        Free(tp->allocator, static_cast<Job *>(item));
    }
}

// Retires threads until numThreads run. Mutex held on entry, released on return.
KelBool Shrink(KelThreadPool *tp, KelUint32 numThreads) {
    // The markers point at this stack variable, so the function may not return until each queued
    // marker has been counted off.
    StopInfo si;
    if (KelSemaphoreConstruct_(&si.semaphore, 0) == nullptr) {
        Unlock(tp);
        return false;
    }
    // With 6 threads running and 4 wanted, 2 markers are queued. The comparison keeps the unsigned
    // subtraction from wrapping when fewer threads run than are wanted, as after a failed grow: 3
    // running and 4 wanted gives 0.
    const KelInt32 toStop = tp->runningThreads > numThreads ? static_cast<KelInt32>(tp->runningThreads - numThreads) : 0;
    tp->targetRunningThreads = numThreads;
    KelBool result = true;
    KelInt32 queued = 0;
    for (KelInt32 k = 0; k < toStop; ++k) {
        Job *marker = Allocate<Job>(tp->allocator);
        if (marker != nullptr) {
            marker->data = &si;
            marker->function = nullptr;
            // A marker that cannot be allocated or pushed makes the result false, but the loop
            // goes on and the threads that did get markers are still retired.
            if (KelQueuePush(&tp->queue, marker)) {
                ++queued;
                continue;
            }
            Free(tp->allocator, marker);
        }
        result = false;
    }
    // Threads that take a marker need the mutex held here to count down, so
    // none has done so yet: wait only for the markers actually queued.
    si.threadsToStop = queued;
    Unlock(tp);

    // With no marker queued nobody would release the semaphore, and the wait would not end.
    if (queued != 0) {
        KelSemaphoreAcquire_(&si.semaphore);
    }
    KEL_ASSERT(si.threadsToStop == 0);
    KelSemaphoreDestruct_(&si.semaphore);

    Lock(tp);
    // Whichever threads popped the markers retire, so gaps can appear anywhere: a table of 4 may
    // keep threads 0 and 2. The table itself stays the same size, and a later grow fills the null
    // slots.
    for (KelSizeT i = 0; i < KelVectorSize(&tp->threads); ++i) {
        KelThreadPoolThreadData **entry = Entry(tp, i);
        if (*entry != nullptr && (*entry)->exited) {
            DestroyThreadData(tp, *entry);
            *entry = nullptr;
            KEL_ASSERT(tp->runningThreads != 0);
            --tp->runningThreads;
        }
    }
    Unlock(tp);
    return result;
}

}  // namespace

// Builds name, mutex, queue and table in that order; each failure undoes the earlier parts in
// reverse.
KelThreadPool *KelThreadPoolConstruct(KelThreadPool *tp, const char *name, KelInt32 priority, KelSizeT stackSize,
                                      KelUint32 numThreads, KelSizeT queueCapacity, KelAllocator *allocator) {
    tp->allocator = allocator;
    const KelSizeT length = strlen(name);
    tp->name = static_cast<char *>(KelAllocatorAllocateArray_(allocator, length + 1, 1));
    if (tp->name == nullptr) {
        return nullptr;
    }
    memcpy(tp->name, name, length + 1);
    if (KelMutexInitRecursivePlatform_(&tp->mutex) != 0) {
        KelAllocatorDeallocate(allocator, tp->name, length + 1);
        return nullptr;
    }
    if (KelQueueConstruct(&tp->queue, queueCapacity, allocator) == nullptr) {
        pthread_mutex_destroy(&tp->mutex);
        KelAllocatorDeallocate(allocator, tp->name, length + 1);
        return nullptr;
    }
    const KelVoidPtr none = nullptr;
    // Every slot starts as null, which KelThreadPoolStartThread needs in order to accept it.
    if (KelVectorConstructN(&tp->threads, numThreads, &none, allocator) == nullptr) {
        KelQueueDestruct(&tp->queue);
        pthread_mutex_destroy(&tp->mutex);
        KelAllocatorDeallocate(allocator, tp->name, length + 1);
        return nullptr;
    }
    tp->runningThreads = 0;
    tp->targetRunningThreads = numThreads;
    tp->priority = priority;
    tp->stackSize = stackSize;

    Lock(tp);
    for (KelUint32 i = 0; i < numThreads; ++i) {
        if (!KelThreadPoolStartThread(tp, i)) {
            Unlock(tp);
            // Threads already started may be blocked in KelQueuePop, so the queue is stopped
            // before they are joined. If thread 2 of 4 fails to start, threads 0 and 1 are joined
            // here.
            KelQueueStop(&tp->queue);
            for (KelSizeT k = 0; k < i; ++k) {
                DestroyThreadData(tp, *Entry(tp, k));
            }
            KelVectorDestruct(&tp->threads);
            KelQueueDestruct(&tp->queue);
            pthread_mutex_destroy(&tp->mutex);
            KelAllocatorDeallocate(allocator, tp->name, length + 1);
            return nullptr;
        }
    }
    KEL_ASSERT(tp->runningThreads == tp->targetRunningThreads);
    Unlock(tp);
    return tp;
}

void KelThreadPoolDestruct(KelThreadPool *tp) {
    KelQueueStop(&tp->queue);
    // Joined without the mutex: a job that is finishing may still take it
    // (KelThreadPoolExecute from inside a job), and no thread can be started
    // any more.
    for (KelSizeT i = 0; i < KelVectorSize(&tp->threads); ++i) {
        KelThreadPoolThreadData **entry = Entry(tp, i);
        if (*entry != nullptr) {
            DestroyThreadData(tp, *entry);
            *entry = nullptr;
        }
    }
    tp->runningThreads = 0;
    // Workers empty a stopped queue themselves before they end, so this matters when no thread was
    // left to do it.
    DrainQueue(tp);
    KelVectorDestruct(&tp->threads);
    // The size is recomputed from the text, so the name must not be modified during the pool's
    // life.
    KelAllocatorDeallocate(tp->allocator, tp->name, strlen(tp->name) + 1);
    tp->name = nullptr;
    KelQueueDestruct(&tp->queue);
    pthread_mutex_destroy(&tp->mutex);
}

KelBool KelThreadPoolExecute(KelThreadPool *tp, KelThreadPoolFunc func, void *data) {
    KEL_ASSERT(func != NULL);
    return Queue(tp, func, data, true);
}

KelUint32 KelThreadPoolExecuteMany(KelThreadPool *tp, KelThreadPoolFunc func, void *const *data, KelUint32 n) {
    KEL_ASSERT(func != NULL);
    Lock(tp);
    const KelUint32 target = tp->targetRunningThreads;
    Unlock(tp);
    if (target == 0) {
        return 0;
    }
    // Jobs go to the queue in groups of up to 16, which bounds the array on the stack: 40 jobs are
    // pushed as 16, 16 and 8.
    constexpr KelUint32 kBatch = 16;
    KelUint32 queued = 0;
    while (queued < n) {
        void *jobs[kBatch];
        KelUint32 made = 0;
        for (; made < kBatch && queued + made < n; ++made) {
            Job *job = Allocate<Job>(tp->allocator);
            if (job == nullptr) {
                break;
            }
            job->data = data[queued + made];
            job->function = func;
            jobs[made] = job;
        }
        const KelSizeT pushed = made != 0 ? KelQueuePushMany(&tp->queue, jobs, made) : 0;
        // Jobs the queue did not accept still belong to this function.
        for (KelSizeT i = pushed; i < made; ++i) {
            Free(tp->allocator, static_cast<Job *>(jobs[i]));
        }
        queued += static_cast<KelUint32>(pushed);
        // A short batch means the last one, a failed allocation or a queue that took fewer jobs;
        // the loop ends in each case.
        if (pushed < kBatch) {
            break;
        }
    }
    return queued;
}

KelBool KelThreadPoolTryExecute(KelThreadPool *tp, KelThreadPoolFunc func, void *data) {
    KEL_ASSERT(func != NULL);
    return Queue(tp, func, data, false);
}

KelUint32 KelThreadPoolGetNumThreads(KelThreadPool *tp) {
    Lock(tp);
    const KelUint32 target = tp->targetRunningThreads;
    Unlock(tp);
    return target;
}

void KelThreadPoolSetIdleSpin(KelThreadPool *tp, KelInt64 nanoseconds) { KelQueueSetPopSpin(&tp->queue, nanoseconds); }

KelBool KelThreadPoolSetNumThreads(KelThreadPool *tp, KelUint32 numThreads) {
    Lock(tp);
    if (numThreads == tp->targetRunningThreads) {
        Unlock(tp);
        return true;
    }
    if (numThreads < tp->targetRunningThreads) {
        // Shrink takes over the held mutex and releases it on every path, so there is no unlock
        // here.
        return Shrink(tp, numThreads);
    }

    tp->targetRunningThreads = numThreads;
    // Counted from the threads that run, so that threads missing after a
    // failed grow are started now.
    KelSizeT threadsToStart = numThreads - tp->runningThreads;
    if (KelVectorSize(&tp->threads) < numThreads) {
        const KelVoidPtr none = nullptr;
        if (!KelVectorResize(&tp->threads, numThreads, &none)) {
            Unlock(tp);
            return false;
        }
    }
    // Free slots are filled from the lowest number up, so a new thread may reuse the number, and
    // therefore the name, of a retired one.
    for (KelSizeT i = 0; i < KelVectorSize(&tp->threads) && threadsToStart != 0; ++i) {
        KelThreadPoolThreadData **entry = Entry(tp, i);
        if (*entry != nullptr) {
            KEL_ASSERT(!(*entry)->exited);
            continue;
        }
        if (!KelThreadPoolStartThread(tp, i)) {
            Unlock(tp);
            return false;
        }
        --threadsToStart;
    }
    KEL_ASSERT(threadsToStart == 0);
    Unlock(tp);
    return true;
}

// Both values change under the mutex, so a thread being started never gets the new priority with
// the old stack size.
KelBool KelThreadPoolSetThreadParameters(KelThreadPool *tp, KelInt32 priority, KelSizeT stackSize) {
    Lock(tp);
    tp->priority = priority;
    tp->stackSize = stackSize;
    Unlock(tp);
    return true;
}
