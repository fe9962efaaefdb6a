// KelMediaMinMaxTracker: the extremes of a series of 64-bit samples over a
// time window (this window and the one before), a smoothed level of the
// samples ("jitter", gain 1/16) and a smoothed level of the outliers, which
// are kept from inflating the maximum.
#ifndef KEL_MEDIAPAYLOAD_KELMEDIAMINMAXTRACKER_H
#define KEL_MEDIAPAYLOAD_KELMEDIAMINMAXTRACKER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

struct KelMediaMinMaxTracker {
    KelAllocator *allocator;  // stored only; nothing here allocates
    KelTime interval;         // length of one window
    KelTime windowStart;      // KEL_TIME_INFINITE until the first sample
    KelInt64 currentMax;
    KelInt64 previousMax;
    KelInt64 currentMin;
    KelInt64 previousMin;
    KelInt64 jitter;          // largest value: unset
    KelUint32 outlierCount;   // outliers seen in the current window
    KelInt64 outlierAverage;  // largest value: unset
};

KelMediaMinMaxTracker *KelMediaMinMaxTrackerConstruct(KelMediaMinMaxTracker *tracker, KelTime interval,
                                                      KelAllocator *allocator);
KelMediaMinMaxTracker *KelMediaMinMaxTrackerConstructCopy(KelMediaMinMaxTracker *tracker,
                                                          const KelMediaMinMaxTracker *other);
KelMediaMinMaxTracker *KelMediaMinMaxTrackerAssign(KelMediaMinMaxTracker *tracker, const KelMediaMinMaxTracker *other);
inline void KelMediaMinMaxTrackerDestruct(KelMediaMinMaxTracker *) {}

// Adds a sample taken at time; always true. Samples are expected to be
// non-negative: the maximum restarts at 0 when a window rolls over.
KelBool KelMediaMinMaxTrackerAddSample(KelMediaMinMaxTracker *tracker, KelTime time, KelInt64 value);

// The smaller of this window's and the previous window's minimum.
KelInt64 KelMediaMinMaxTrackerGetMin(const KelMediaMinMaxTracker *tracker);
// The larger of this window's and the previous window's maximum.
KelInt64 KelMediaMinMaxTrackerGetMax(const KelMediaMinMaxTracker *tracker);
inline KelInt64 KelMediaMinMaxTrackerGetJitter(const KelMediaMinMaxTracker *tracker) { return tracker->jitter; }

#endif
