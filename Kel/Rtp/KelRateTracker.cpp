/*
 * Keeps a running sum and sample count beside a ring of time buckets, so a rate needs one division
 * and no walk over samples. The first update makes the mutex and the buckets and then publishes
 * the constructed flag; queries test that flag before they lock, because a tracker's own mutex
 * does not exist earlier. An update adds to the tail bucket or opens the next one. The rate,
 * average and maximum queries first drop expired buckets from the head, so they change the tracker
 * and need the lock as much as an update does. Times are in nanoseconds.
 */
#include "Kel/Rtp/KelRateTracker.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

KelInt kelRateTrackerLogCategory = -1;

namespace {

constexpr KelUint32 kBuckets = KEL_RATE_TRACKER_NumSampleBuckets;

// Construction, copy, destruction and the first update's set-up of every
// tracker; a plain static so it exists before any module initialisation.
std::recursive_mutex constructionMutex;

// The constructed flag is set once by the first update and read by queries
// on other threads before they lock.
KelBool IsConstructed(KelRateTracker *t) { return std::atomic_ref<KelBool>(t->constructed).load(std::memory_order_acquire); }
void SetConstructed(KelRateTracker *t, KelBool v) {
    // The release store pairs with the acquire load in IsConstructed: a thread that sees true also
    // sees the finished mutex and bucket pointer.
    std::atomic_ref<KelBool>(t->constructed).store(v, std::memory_order_release);
}

// Whether a query may have anything to look at; the caller locks and checks
// the buckets again.
KelBool Holds(KelRateTracker *t) { return IsConstructed(t); }

// With an own mutex the result is usable only once constructed is set, so callers test the flag
// first.
KelMutex *MutexOf(KelRateTracker *t) { return t->lent != nullptr ? t->lent : &t->mutex; }

KelSizeT BucketBytes() { return sizeof(KelRateTrackerBucket) * kBuckets; }

KelBool TakeBuckets(KelRateTracker *t) {
    void *block = KelAllocatorAllocate(t->allocator, BucketBytes());
    if (!block) {
        return false;
    }
    // Zeroed memory matters: Add takes numSamples 0 as the mark of a fresh bucket.
    memset(block, 0, BucketBytes());
    t->sampleBucket = static_cast<KelRateTrackerBucket *>(block);
    return true;
}

void ClearCounts(KelRateTracker *t) {
    t->tailIdx = 0;
    t->headIdx = 0;
    t->sum = 0;
    t->sampleCount = 0;
    t->bucketCount = 0;
}

// The mutex and the buckets, on the first update.
KelBool MakeInternal(KelRateTracker *t) {
    std::lock_guard<std::recursive_mutex> lock(constructionMutex);
    // An update that arrives after destruction began must not make a mutex and buckets that nobody
    // would release.
    if (t->destructing) {
        KEL_LOG_WARNING(kelRateTrackerLogCategory,
                        "Rate Tracker internal construction failed: the object is being destructed");
        return false;
    }
    // Two threads can both find the flag unset and come here; the second finds the work done and
    // goes on with its update.
    if (t->constructed) {
        KEL_LOG_WARNING(kelRateTrackerLogCategory, "Double construction for Rate Tracker");
        return true;
    }
    if (t->lent == nullptr && !KelMutexConstruct(&t->mutex)) {
        return false;
    }
    if (!TakeBuckets(t)) {
        // Undoing the mutex leaves the tracker as it was, so a later update can try the whole
        // set-up again.
        if (t->lent == nullptr) {
            KelMutexDestruct(&t->mutex);
        }
        return false;
    }
    ClearCounts(t);
    // Set last, because other threads use the mutex and buckets as soon as they see the flag.
    SetConstructed(t, true);
    return true;
}

// Takes the oldest bucket out of the running totals before zeroing it, so sum and sampleCount stay
// equal to what the remaining buckets hold. The zeroed bucket can then serve as a new tail.
void DropHead(KelRateTracker *t) {
    KelRateTrackerBucket *head = &t->sampleBucket[t->headIdx];
    t->sum -= head->total;
    t->sampleCount -= head->numSamples;
    *head = KelRateTrackerBucket{};
    t->headIdx = (t->headIdx + 1) % kBuckets;
    --t->bucketCount;
}

void Empty(KelRateTracker *t) {
    memset(t->sampleBucket, 0, BucketBytes());
    ClearCounts(t);
}

// Forgets the buckets older than the history window at time.
void CleanUp(KelRateTracker *t, KelTime time) {
    if (t->bucketCount == 0) {
        return;
    }
    const KelRateTrackerBucket *tail = &t->sampleBucket[t->tailIdx];
    // A query time older than the newest amount counts as the time of that amount, so ages are
    // measured from the later of the two.
    const KelTime effective = tail->lastTime >= time ? tail->lastTime : time;
    // When even the newest amount has expired, everything goes at once instead of bucket by
    // bucket.
    if (effective - tail->lastTime > t->historyTime) {
        Empty(t);
        return;
    }
    while (t->bucketCount > 0) {
        // Age counts from a bucket's first amount, and a bucket goes as a whole. With a 1 s
        // history and a query at 5.00 s, a bucket filled from 3.99 s to 4.01 s is dropped.
        const KelTime age = effective - t->sampleBucket[t->headIdx].firstTime;
        if ((age < 0 ? 0 : age) <= t->historyTime) {
            break;
        }
        DropHead(t);
    }
    // Dropping the tail too leaves headIdx one past tailIdx; an empty ring must have both equal
    // again before the next update fills the tail.
    if (t->bucketCount == 0) {
        ClearCounts(t);
    }
}

KelUint32 Rate(const KelRateTracker *t) {
    if (t->bucketCount == 0 || t->historyTime <= 0) {
        return 0;
    }
    // The widening to 64 bits keeps sum * 10^9 from wrapping; the largest 32-bit sum gives about
    // 4.3 * 10^18, which still fits a signed 64-bit number. A sum of 125,000 over a 0.5 s history
    // gives 250,000 per second. The divisor is the full history even while the window is still
    // filling.
    return static_cast<KelUint32>(static_cast<KelInt64>(static_cast<KelUint64>(t->sum) * 1000000000u) /
                                  t->historyTime);
}


}  // namespace

KelBool KelRateTrackerInit(void) {
    kelRateTrackerLogCategory = KelLogRegisterCategory("KelRateTracker", "Rate tracker and calculator");
    return kelRateTrackerLogCategory != -1;
}

void KelRateTrackerUninit(void) { kelRateTrackerLogCategory = -1; }

KelRateTracker *KelRateTrackerConstruct(KelRateTracker *t, KelTime historyTime, KelAllocator *allocator) {
    std::lock_guard<std::recursive_mutex> lock(constructionMutex);
    t->sampleBucket = nullptr;
    t->constructed = false;
    t->destructing = false;
    ClearCounts(t);
    t->lent = nullptr;
    t->historyTime = historyTime;
    t->allocator = allocator;
    return t;
}

KelRateTracker *KelRateTrackerConstructWithMutex(KelRateTracker *t, KelTime historyTime, KelAllocator *allocator,
                                                 KelMutex *mutex) {
    std::lock_guard<std::recursive_mutex> lock(constructionMutex);
    // This call takes the same lock again, which is why that mutex is recursive. It also sets lent
    // to null, so the lent mutex is stored afterwards.
    KelRateTrackerConstruct(t, historyTime, allocator);
    t->lent = mutex;
    return t;
}

// The module-wide lock is only ever taken while a tracker's mutex is held,
// never the other way round: a lent mutex is held by its owner when the
// first update sets the tracker up.
KelRateTracker *KelRateTrackerConstructCopy(KelRateTracker *t, const KelRateTracker *other) {
    KelRateTrackerConstruct(t, other->historyTime, other->allocator);
    auto *source = const_cast<KelRateTracker *>(other);
    if (!IsConstructed(source)) {
        return t;
    }
    KelMutexLocker otherLock(MutexOf(source));
    // The source may have given its buckets back; the copy then starts as a new tracker with the
    // same history.
    if (!other->sampleBucket) {
        return t;
    }
    if (!MakeInternal(t)) {
        return nullptr;
    }
    memcpy(t->sampleBucket, other->sampleBucket, BucketBytes());
    t->tailIdx = other->tailIdx;
    t->headIdx = other->headIdx;
    t->sum = other->sum;
    t->sampleCount = other->sampleCount;
    t->bucketCount = other->bucketCount;
    return t;
}

void KelRateTrackerDestruct(KelRateTracker *t) {
    std::lock_guard<std::recursive_mutex> lock(constructionMutex);
    // Set even when nothing was ever made, so that a late first update is refused in MakeInternal.
    t->destructing = true;
    if (!t->constructed) {
        return;
    }
    if (t->sampleBucket) {
        KelAllocatorDeallocate(t->allocator, t->sampleBucket, BucketBytes());
        t->sampleBucket = nullptr;
    }
    // A lent mutex belongs to the owner and stays usable after the tracker is gone.
    if (t->lent == nullptr) {
        KelMutexDestruct(&t->mutex);
    }
    SetConstructed(t, false);
}

KelBool KelRateTrackerAllocate(KelRateTracker *t) {
    // Before the first update there is nothing to take again: that update allocates the buckets
    // itself. This call is for a tracker whose buckets were given back.
    if (!IsConstructed(t)) {
        return false;
    }
    KelMutexLocker trackerLock(MutexOf(t));
    if (t->sampleBucket) {
        KEL_LOG_WARNING(kelRateTrackerLogCategory, "Double memory allocation attempt");
        return false;
    }
    ClearCounts(t);
    return TakeBuckets(t);
}

void KelRateTrackerDeallocate(KelRateTracker *t) {
    if (!IsConstructed(t)) {
        return;
    }
    KelMutexLocker trackerLock(MutexOf(t));
    // The constructed flag and the mutex stay, so later updates log a warning and drop their
    // amount, and queries answer 0, until the buckets are allocated again.
    if (t->sampleBucket) {
        KelAllocatorDeallocate(t->allocator, t->sampleBucket, BucketBytes());
        t->sampleBucket = nullptr;
    }
    ClearCounts(t);
}

void KelRateTrackerReset(KelRateTracker *t) {
    if (!Holds(t)) {
        return;
    }
    KelMutexLocker lock(MutexOf(t));
    if (t->sampleBucket) {
        Empty(t);
    }
}

KelUint32 KelRateTrackerGetSum(KelRateTracker *t) {
    if (!IsConstructed(t)) {
        return 0;
    }
    KelMutexLocker lock(MutexOf(t));
    // Expired buckets are not dropped here, so the sum can include amounts older than the history
    // until another query cleans up.
    return t->sum;
}

namespace {

// An update under the tracker's mutex, held by the caller.
void Add(KelRateTracker *t, KelUint32 amount, KelTime time) {
    if (!t->sampleBucket) {
        KEL_LOG_WARNING(kelRateTrackerLogCategory, "Failed to update Rate Tracker: buffer is not allocated");
        return;
    }
    // One fiftieth of the history: 20 ms for a 1 s history.
    const KelTime span = t->historyTime / kBuckets;
    KelRateTrackerBucket *tail = &t->sampleBucket[t->tailIdx];
    if (t->bucketCount > 0 && tail->lastTime - time > span) {
        const KelTime back = tail->lastTime - time;
        // Nanoseconds shown as milliseconds with three decimals: 12,345,678 prints as 12.345. The
        // amount is still counted, in the tail bucket.
        KEL_LOG_INFO(kelRateTrackerLogCategory, "Time has gone backwards by %d.%03d ms",
                     static_cast<int>(back / 1000000), static_cast<int>(back / 1000 % 1000));
    }
    if (t->bucketCount > 0) {
        const KelTime sinceFirst = time - tail->firstTime;
        // With a 20 ms span, an amount 20 ms after the bucket's first stays in it and one at 25 ms
        // opens the next. A long pause also moves on by just one bucket, so buckets are not fixed
        // time slots. While time rises, 50 steps of more than a span each exceed the history, so
        // the head dropped from a full ring has already expired.
        if ((sinceFirst < 0 ? 0 : sinceFirst) > span) {
            t->tailIdx = (t->tailIdx + 1) % kBuckets;
            if (t->tailIdx == t->headIdx) {
                // The window is full: the oldest bucket makes room.
                DropHead(t);
            }
            tail = &t->sampleBucket[t->tailIdx];
        }
    }
    tail->lastTime = time;
    if (tail->numSamples == 0) {
        tail->firstTime = time;
        ++t->bucketCount;
    }
    ++tail->numSamples;
    tail->total += amount;
    if (amount > tail->largest) {
        tail->largest = amount;
    }
    ++t->sampleCount;
    t->sum += amount;
}

}  // namespace

void KelRateTrackerUpdateWithTime(KelRateTracker *t, KelUint32 amount, KelTime time) {
    KEL_ASSERT(t != nullptr);
    // Set-up comes before the lock because it is what creates the tracker's own mutex.
    if (!IsConstructed(t) && !MakeInternal(t)) {
        return;
    }
    KelMutexLocker lock(MutexOf(t));
    Add(t, amount, time);
}

// The owner already holds the mutex it lent, so the update takes no lock of
// its own; the first update's set-up then takes the module-wide lock after
// that mutex, as the order above wants.
void KelRateTrackerUpdateWithTimeLocked(KelRateTracker *t, KelUint32 amount, KelTime time) {
    KEL_ASSERT(t != nullptr && t->lent != nullptr);
    if (!IsConstructed(t) && !MakeInternal(t)) {
        return;
    }
    Add(t, amount, time);
}

void KelRateTrackerUpdate(KelRateTracker *t, KelUint32 amount) {
    KelRateTrackerUpdateWithTime(t, amount, KelTimeGetCurrentMonotonicTime());
}

KelUint32 KelRateTrackerUpdateAndGetRateWithTime(KelRateTracker *t, KelUint32 amount, KelTime time) {
    // The update and the query lock separately, so another thread's amount can come in between and
    // be part of the rate.
    KelRateTrackerUpdateWithTime(t, amount, time);
    return KelRateTrackerGetRateWithTime(t, time);
}

namespace {

// Runs a query on the buckets still in the window at time; 0 when nothing is held.
template <typename F>
KelUint32 Query(KelRateTracker *t, KelTime time, F compute) {
    if (!Holds(t)) {
        return 0;
    }
    KelMutexLocker lock(MutexOf(t));
    // The flag was read without the lock and stays set after the buckets are given back, so the
    // pointer needs its own check here.
    if (!t->sampleBucket) {
        return 0;
    }
    CleanUp(t, time);
    return t->bucketCount == 0 ? 0 : compute();
}

}  // namespace

KelUint32 KelRateTrackerGetRateWithTime(KelRateTracker *t, KelTime time) {
    return Query(t, time, [t] { return Rate(t); });
}

KelUint32 KelRateTrackerGetRate(KelRateTracker *t) {
    return KelRateTrackerGetRateWithTime(t, KelTimeGetCurrentMonotonicTime());
}

KelUint32 KelRateTrackerGetInstRate(KelRateTracker *t) {
    return Query(t, KelTimeGetCurrentMonotonicTime(), [t]() -> KelUint32 {
        // Three amounts of 1,000 at 0, 10 and 20 ms give 3,000 over 20 ms, or 150,000 per second.
        // A single amount has no span and gives 0.
        const KelTime span = t->sampleBucket[t->tailIdx].lastTime - t->sampleBucket[t->headIdx].firstTime;
        if (span <= 0) {
            return 0;
        }
        return static_cast<KelUint32>(static_cast<KelInt64>(static_cast<KelUint64>(t->sum) * 1000000000u) / span);
    });
}

KelUint32 KelRateTrackerGetAverage(KelRateTracker *t, KelTime time) {
    return Query(t, time, [t] { return t->sampleCount == 0 ? 0 : t->sum / t->sampleCount; });
}

KelUint32 KelRateTrackerGetMax(KelRateTracker *t, KelTime time) {
    return Query(t, time, [t] {
        KelUint32 largest = 0;
        // A maximum cannot be corrected by subtraction when a bucket leaves, so it is found anew
        // from the buckets in use, which lie in a row from the head and may wrap past the end of
        // the ring.
        for (KelInt32 i = 0; i < t->bucketCount; ++i) {
            const KelRateTrackerBucket *b = &t->sampleBucket[(t->headIdx + static_cast<KelUint32>(i)) % kBuckets];
            if (b->largest > largest) {
                largest = b->largest;
            }
        }
        return largest;
    });
}
