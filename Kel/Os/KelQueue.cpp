#include "Kel/Os/KelQueue.h"

#include <algorithm>
#include <atomic>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelSpinWait.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// The "KelQueue" category of the traced forms' DEBUG lines, written after
// each operation; -1 while the module is stopped.
std::atomic<KelInt> queueCategory{-1};

KelInt QueueCategory() { return queueCategory.load(std::memory_order_relaxed); }

// Locks the queue's plain mutex for one scope.
class QueueLock {
  public:
    explicit QueueLock(KelQueue *q) : q_(q) {
        int ret = pthread_mutex_lock(&q_->mutex);
        KEL_ASSERT(ret == 0);
    }
    ~QueueLock() { pthread_mutex_unlock(&q_->mutex); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

  private:
    KelQueue *q_;
};

KelSizeT RingSlots(const KelQueue *q) { return static_cast<KelSizeT>(q->ringEnd - q->ring); }

void **Advance(const KelQueue *q, void **slot) {
    ++slot;
    return slot == q->ringEnd ? q->ring : slot;
}

bool IsEmpty(const KelQueue *q) { return q->head == q->tail; }
bool IsFull(const KelQueue *q) { return Advance(q, q->tail) == q->head; }

// Appends an item (mutex held); with wake, wakes a consumer for it.
void Store(KelQueue *q, void *item, bool wake = true) {
    *q->tail = item;
    q->tail = Advance(q, q->tail);
    q->items.fetch_add(1, std::memory_order_release);
    q->wakeSeq.fetch_add(1, std::memory_order_relaxed);
    if (!wake) return;
    KelConditionNotify(&q->notEmpty);
    if (q->seqSleepers != 0) KelSpinCountWake_(&q->wakeSeq, 1);
}

// Removes the oldest item of a non-empty queue (OK with a producer woken
// while running, Stopped without one once stopped).
KelQueuePopStatus Remove(KelQueue *q, void **item) {
    *item = *q->head;
    q->head = Advance(q, q->head);
    q->items.fetch_sub(1, std::memory_order_relaxed);
    if (q->stopped) {
        return KEL_QUEUE_POP_STOPPED;
    }
    KelConditionNotify(&q->notFull);
    return KEL_QUEUE_POP_OK;
}

// The item a pop trace line shows: the one removed, or null when none was.
void *TracedItem(KelQueuePopStatus status, void **item) {
    return status == KEL_QUEUE_POP_OK || status == KEL_QUEUE_POP_STOPPED ? *item : nullptr;
}

// Spins up to spinNs for an item and takes it when the mutex is free: true
// with *status set. Consumers that spin never wait for the mutex (one that
// finds it taken spins on), so a burst of items costs them no sleep.
bool SpinPop(KelQueue *q, KelInt64 spinNs, void **item, KelQueuePopStatus *status) {
    return KelSpinWaitUntil(
        [&] {
            if (q->items.load(std::memory_order_acquire) == 0 || pthread_mutex_trylock(&q->mutex) != 0) return false;
            const bool any = !IsEmpty(q);
            if (any) *status = Remove(q, item);
            pthread_mutex_unlock(&q->mutex);
            return any;
        },
        spinNs);
}

}  // namespace

const char *KelQueuePopStatusGetString(KelQueuePopStatus status) {
    switch (status) {
        case KEL_QUEUE_POP_OK:
            return "OK";
        case KEL_QUEUE_POP_STOPPED:
            return "Stopped";
        case KEL_QUEUE_POP_EMPTY:
            return "Empty";
        case KEL_QUEUE_POP_STOPPED_AND_EMPTY:
            return "Stopped and empty";
    }
    return "Invalid queue status";
}

KelBool KelQueueInitialize(void) {
    const KelInt category = KelLogRegisterCategory("KelQueue", "Queue management");
    queueCategory.store(category, std::memory_order_relaxed);
    return category != -1;
}

// Forgets the category: the log module may stop after this and later give
// its index to another name.
void KelQueueUninitialize(void) { queueCategory.store(-1, std::memory_order_relaxed); }

KelQueue *KelQueueConstruct(KelQueue *queue, KelSizeT capacity, KelAllocator *allocator) {
    // Held for a few instructions at a time: a thread that finds it taken
    // spins briefly where the platform can (rather than sleeping at once).
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return nullptr;
    }
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    const int made = pthread_mutex_init(&queue->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (made != 0) {
        return nullptr;
    }
    if (!KelConditionConstruct(&queue->notEmpty, &queue->mutex)) {
        pthread_mutex_destroy(&queue->mutex);
        return nullptr;
    }
    if (!KelConditionConstruct(&queue->notFull, &queue->mutex)) {
        KelConditionDestruct(&queue->notEmpty);
        pthread_mutex_destroy(&queue->mutex);
        return nullptr;
    }
    void **ring = nullptr;
    if (capacity < kelSizeTMax) {
        ring = static_cast<void **>(KelAllocatorAllocateArray_(allocator, capacity + 1, sizeof(void *)));
    }
    if (!ring) {
        KelConditionDestruct(&queue->notFull);
        KelConditionDestruct(&queue->notEmpty);
        pthread_mutex_destroy(&queue->mutex);
        return nullptr;
    }
    queue->ring = ring;
    queue->ringEnd = ring + capacity + 1;
    queue->head = ring;
    queue->tail = ring;
    queue->stopped = false;
    queue->items.store(0, std::memory_order_relaxed);
    queue->popSpinNs.store(0, std::memory_order_relaxed);
    queue->wakeSeq.store(0, std::memory_order_relaxed);
    queue->seqSleepers = 0;
    queue->allocator = allocator;
    return queue;
}

void KelQueueDestruct(KelQueue *queue) {
    KelAllocatorDeallocate(queue->allocator, queue->ring, RingSlots(queue) * sizeof(void *));
    KelConditionDestruct(&queue->notFull);
    KelConditionDestruct(&queue->notEmpty);
    pthread_mutex_destroy(&queue->mutex);
}

KelBool KelQueuePush_(KelQueue *queue, void *item) {
    QueueLock lock(queue);
    while (!queue->stopped) {
        if (!IsFull(queue)) {
            Store(queue, item);
            return true;
        }
        KelConditionWait(&queue->notFull);
    }
    return false;
}

KelSizeT KelQueuePushMany(KelQueue *queue, void *const *items, KelSizeT n) {
    KelSizeT pushed = 0, unwoken = 0;
    KelUint32 sleepers = 0;
    {
        QueueLock lock(queue);
        while (pushed < n && !queue->stopped) {
            if (IsFull(queue)) {
                // The consumers must be awake to make room.
                if (unwoken != 0 && queue->seqSleepers != 0)
                    KelSpinCountWake_(&queue->wakeSeq, static_cast<KelUint32>(unwoken));
                for (; unwoken != 0; --unwoken) KelConditionNotify(&queue->notEmpty);
                KelConditionWait(&queue->notFull);
                continue;
            }
            Store(queue, items[pushed++], false);
            ++unwoken;
        }
        sleepers = queue->seqSleepers;
    }
    // One call for the sleepers on wakeSeq (any that came after the mutex
    // was released saw the items).
    if (unwoken != 0 && sleepers != 0)
        KelSpinCountWake_(&queue->wakeSeq, static_cast<KelUint32>(std::min<KelSizeT>(unwoken, sleepers)));
    for (; unwoken != 0; --unwoken) KelConditionNotify(&queue->notEmpty);
    KEL_LOG_DEBUG(QueueCategory(), "Pushing %lu items onto queue %p: %lu pushed", static_cast<unsigned long>(n),
                  static_cast<void *>(queue), static_cast<unsigned long>(pushed));
    return pushed;
}

KelBool KelQueueTryPush_(KelQueue *queue, void *item) {
    QueueLock lock(queue);
    if (queue->stopped || IsFull(queue)) {
        return false;
    }
    Store(queue, item);
    return true;
}

namespace {

// A consumer's pop that spins first, then sleeps on wakeSeq; again after a
// wake-up that finds the item taken by another consumer.
KelQueuePopStatus SpinThenSleepPop(KelQueue *q, KelInt64 spinNs, void **item) {
    for (;;) {
        KelQueuePopStatus status = KEL_QUEUE_POP_OK;
        if (SpinPop(q, spinNs, item, &status)) return status;
        KelUint32 seen = 0;
        {
            QueueLock lock(q);
            if (!IsEmpty(q)) return Remove(q, item);
            if (q->stopped) return KEL_QUEUE_POP_STOPPED_AND_EMPTY;
            // Any push or stop after the mutex is released changes wakeSeq:
            // the sleep then returns at once.
            seen = q->wakeSeq.load(std::memory_order_relaxed);
            ++q->seqSleepers;
        }
        KelSpinCountSleep_(&q->wakeSeq, seen);
        QueueLock lock(q);
        --q->seqSleepers;
        if (!IsEmpty(q)) return Remove(q, item);
        if (q->stopped) return KEL_QUEUE_POP_STOPPED_AND_EMPTY;
    }
}

}  // namespace

void KelQueueSetPopSpin(KelQueue *queue, KelInt64 nanoseconds) {
    queue->popSpinNs.store(nanoseconds, std::memory_order_relaxed);
}

KelQueuePopStatus KelQueuePop_(KelQueue *queue, void **item) {
    // An item that comes while the consumer spins is taken without a sleep
    // and a wake-up (a stop is seen once the spin ends).
    if (const KelInt64 spin = queue->popSpinNs.load(std::memory_order_relaxed); spin > 0)
        return SpinThenSleepPop(queue, spin, item);
    QueueLock lock(queue);
    while (!queue->stopped && IsEmpty(queue)) {
        KelConditionWait(&queue->notEmpty);
    }
    if (!IsEmpty(queue)) {
        return Remove(queue, item);
    }
    KEL_ASSERT(queue->stopped);
    return KEL_QUEUE_POP_STOPPED_AND_EMPTY;
}

KelQueuePopStatus KelQueueTryPop_(KelQueue *queue, void **item) {
    QueueLock lock(queue);
    if (IsEmpty(queue)) {
        return queue->stopped ? KEL_QUEUE_POP_STOPPED_AND_EMPTY : KEL_QUEUE_POP_EMPTY;
    }
    return Remove(queue, item);
}

KelBool KelQueuePeek_(KelQueue *queue, void **item) {
    QueueLock lock(queue);
    if (IsEmpty(queue)) {
        return false;
    }
    *item = *queue->head;
    return true;
}

void KelQueueStop_(KelQueue *queue) {
    QueueLock lock(queue);
    queue->stopped = true;
    queue->wakeSeq.fetch_add(1, std::memory_order_relaxed);
    if (queue->seqSleepers != 0) KelSpinCountWake_(&queue->wakeSeq, queue->seqSleepers);
    KelConditionNotifyAll(&queue->notFull);
    KelConditionNotifyAll(&queue->notEmpty);
}

KelBool KelQueuePush(KelQueue *queue, void *item) {
    KelBool ok = KelQueuePush_(queue, item);
    KEL_LOG_DEBUG(QueueCategory(), "Pushing item %p onto queue %p: %s", item, static_cast<void *>(queue),
                  ok ? "success" : "error");
    return ok;
}

KelBool KelQueueTryPush(KelQueue *queue, void *item) {
    KelBool ok = KelQueueTryPush_(queue, item);
    KEL_LOG_DEBUG(QueueCategory(), "Trying to push item %p onto queue %p: %s", item, static_cast<void *>(queue),
                  ok ? "success" : "error");
    return ok;
}

KelQueuePopStatus KelQueuePop(KelQueue *queue, void **item) {
    KelQueuePopStatus status = KelQueuePop_(queue, item);
    KEL_LOG_DEBUG(QueueCategory(), "Popping item from queue %p: %s; *item=%p", static_cast<void *>(queue),
                  KelQueuePopStatusGetString(status), TracedItem(status, item));
    return status;
}

KelQueuePopStatus KelQueueTryPop(KelQueue *queue, void **item) {
    KelQueuePopStatus status = KelQueueTryPop_(queue, item);
    KEL_LOG_DEBUG(QueueCategory(), "Trying to pop item from queue %p: %s; *item=%p", static_cast<void *>(queue),
                  KelQueuePopStatusGetString(status), TracedItem(status, item));
    return status;
}

KelBool KelQueuePeek(KelQueue *queue, void **item) {
    KelBool ok = KelQueuePeek_(queue, item);
    KEL_LOG_DEBUG(QueueCategory(), "Peeking at item from queue %p: %s; *item=%p", static_cast<void *>(queue),
                  ok ? "ok" : "no item", ok ? *item : nullptr);
    return ok;
}

void KelQueueStop(KelQueue *queue) {
    KelQueueStop_(queue);
    KEL_LOG_DEBUG(QueueCategory(), "Stopping queue %p", static_cast<void *>(queue));
}

KelSizeT KelQueueSize(KelQueue *queue) {
    QueueLock lock(queue);
    // tail - head in slots, wrapped by the number of ring slots.
    return queue->tail >= queue->head ? static_cast<KelSizeT>(queue->tail - queue->head)
                                      : static_cast<KelSizeT>(queue->tail - queue->head) + RingSlots(queue);
}

KelSizeT KelQueueCapacity(const KelQueue *queue) { return RingSlots(queue) - 1; }

KelBool KelQueueIsFull(KelQueue *queue) {
    QueueLock lock(queue);
    return IsFull(queue);
}

KelBool KelQueueIsStopped(KelQueue *queue) {
    QueueLock lock(queue);
    return queue->stopped;
}
