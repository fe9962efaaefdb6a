// KelRateTracker: sums amounts (bits, bytes, packets, delays) in 50 time
// buckets over a sliding history window and answers the rate per second, the
// instantaneous rate, the average amount, the largest amount and the sum.
// Buckets keep the cost of an update and a query independent of the rate.
//
// The bucket memory is taken on the first update, not at construction, so
// idle trackers cost nothing. Every update and query runs under the tracker's
// recursive mutex: its own, or one its owner lends it at construction (an
// owner that updates the tracker while holding that mutex then takes no
// second lock); the quick "nothing held" test of the queries reads without
// it. Construction, destruction and the first update's set-up are serialised
// by one module-wide lock, which is taken after the tracker's mutex when both
// are held, never before.
#ifndef KEL_RTP_KELRATETRACKER_H
#define KEL_RTP_KELRATETRACKER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 KEL_RATE_TRACKER_NumSampleBuckets = 50;

struct KelRateTrackerBucket {
    KelTime firstTime;
    KelTime lastTime;
    KelUint32 total;
    KelUint32 largest;
    KelUint32 numSamples;
};

struct KelRateTracker {
    KelRateTrackerBucket *sampleBucket;  // KEL_RATE_TRACKER_NumSampleBuckets, or null before the first update
    KelBool constructed;                 // mutex and buckets were made
    KelBool destructing;
    KelUint32 tailIdx;  // bucket being filled
    KelUint32 headIdx;  // oldest bucket in use
    KelUint32 sum;
    KelUint32 sampleCount;
    KelInt32 bucketCount;
    KelMutex mutex;     // made on the first update unless lent
    KelMutex *lent;     // the owner's mutex the tracker runs under, or null for its own
    KelTime historyTime;
    KelAllocator *allocator;
};

// Registers "KelRateTracker"; false when it cannot be registered.
KelBool KelRateTrackerInit(void);
void KelRateTrackerUninit(void);
extern KelInt kelRateTrackerLogCategory;

// Allocates nothing.
KelRateTracker *KelRateTrackerConstruct(KelRateTracker *t, KelTime historyTime, KelAllocator *allocator);
// The same, the tracker running under mutex (recursive, living longer than
// the tracker) instead of a mutex of its own.
KelRateTracker *KelRateTrackerConstructWithMutex(KelRateTracker *t, KelTime historyTime, KelAllocator *allocator,
                                                 KelMutex *mutex);
// Null when the other holds buckets and they cannot be copied. The copy has
// a mutex of its own.
KelRateTracker *KelRateTrackerConstructCopy(KelRateTracker *t, const KelRateTracker *other);
void KelRateTrackerDestruct(KelRateTracker *t);
// Give back and take again the bucket memory of a constructed tracker.
KelBool KelRateTrackerAllocate(KelRateTracker *t);
void KelRateTrackerDeallocate(KelRateTracker *t);
void KelRateTrackerReset(KelRateTracker *t);
inline KelTime KelRateTrackerGetHistoryTime(const KelRateTracker *t) { return t->historyTime; }
KelUint32 KelRateTrackerGetSum(KelRateTracker *t);

void KelRateTrackerUpdateWithTime(KelRateTracker *t, KelUint32 amount, KelTime time);
// The same for a tracker made with a lent mutex, called with that mutex held.
void KelRateTrackerUpdateWithTimeLocked(KelRateTracker *t, KelUint32 amount, KelTime time);
void KelRateTrackerUpdate(KelRateTracker *t, KelUint32 amount);
KelUint32 KelRateTrackerUpdateAndGetRateWithTime(KelRateTracker *t, KelUint32 amount, KelTime time);

// Amount per second over the history window.
KelUint32 KelRateTrackerGetRateWithTime(KelRateTracker *t, KelTime time);
KelUint32 KelRateTrackerGetRate(KelRateTracker *t);
// Amount per second between the oldest and newest amounts held.
KelUint32 KelRateTrackerGetInstRate(KelRateTracker *t);
KelUint32 KelRateTrackerGetAverage(KelRateTracker *t, KelTime time);
KelUint32 KelRateTrackerGetMax(KelRateTracker *t, KelTime time);

#endif
