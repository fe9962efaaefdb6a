// Media measuring tools beside the rate tracker (Kel/Rtp/KelRateTracker.h):
// KelFrameRateTracker counts the distinct frames seen in the last second in a
// fixed ring of 120; KelClockRateTracker estimates a received stream's RTP
// clock rate from (timestamp, arrival time) pairs; KelRateEqual compares two
// rates within 10 %.
//
// The frame-rate tracker locks itself; the clock-rate tracker has one user on
// one thread and no lock.
#ifndef KEL_MEDIAPAYLOAD_KELFRAMERATETRACKER_H
#define KEL_MEDIAPAYLOAD_KELFRAMERATETRACKER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelDeque.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelFrameRateTrackerCapacity = 120;

// The ring is two arrays in one block, the times and then the frame
// identifiers, so the look-up every packet makes scans identifiers alone.
struct KelFrameRateTracker {
    KelTime *times;       // kelFrameRateTrackerCapacity entries, or null
    KelUint32 *frameIds;  // kelFrameRateTrackerCapacity entries after times, or null
    KelUint32 headIdx;    // oldest
    KelUint32 tailIdx;    // newest
    KelUint32 count;
    KelMutex mutex;
    KelAllocator *allocator;
};

// Register "KelFrameRateTracker" and "KelFrameTracker".
KelBool KelMediaToolsInit(void);
void KelMediaToolsUninit(void);
extern KelInt kelFrameRateTrackerLogCategory;
extern KelInt kelFrameTrackerLogCategory;

KelFrameRateTracker *KelFrameRateTrackerConstruct(KelFrameRateTracker *t, KelAllocator *allocator);
KelFrameRateTracker *KelFrameRateTrackerConstructCopy(KelFrameRateTracker *t, const KelFrameRateTracker *other);
void KelFrameRateTrackerDestruct(KelFrameRateTracker *t);
KelBool KelFrameRateTrackerAllocate(KelFrameRateTracker *t);
void KelFrameRateTrackerDeallocate(KelFrameRateTracker *t);
// True when recorded or already held; false without a ring.
KelBool KelFrameRateTrackerUpdateWithTime(KelFrameRateTracker *t, KelUint32 frameId, KelTime time);
KelBool KelFrameRateTrackerUpdate(KelFrameRateTracker *t, KelUint32 frameId);
// Frames recorded at most one second before time.
KelUint32 KelFrameRateTrackerGetRateWithTime(KelFrameRateTracker *t, KelTime time);
KelUint32 KelFrameRateTrackerGetRate(KelFrameRateTracker *t);

struct KelClockRateTrackerSample {
    KelTime time;
    KelUint32 rtpTimestamp;
};
inline KelClockRateTrackerSample *KelClockRateTrackerSampleConstructCopy(KelClockRateTrackerSample *s,
                                                                         const KelClockRateTrackerSample *other) {
    *s = *other;
    return s;
}
inline void KelClockRateTrackerSampleDestruct(KelClockRateTrackerSample *) {}
inline KelClockRateTrackerSample *KelClockRateTrackerSampleAssign(KelClockRateTrackerSample *s,
                                                                  const KelClockRateTrackerSample *other) {
    *s = *other;
    return s;
}
inline KelBool KelClockRateTrackerSampleEqual(const KelClockRateTrackerSample *a, const KelClockRateTrackerSample *b) {
    return a->time == b->time && a->rtpTimestamp == b->rtpTimestamp;
}
inline void KelClockRateTrackerSampleSwap(KelClockRateTrackerSample *a, KelClockRateTrackerSample *b) {
    const KelClockRateTrackerSample t = *a;
    *a = *b;
    *b = t;
}
KEL_ELEMENT_TRAITS(KelClockRateTrackerSample);

struct KelClockRateTracker {
    KelDeque<KelClockRateTrackerSample> samples;
    KelAllocator *allocator;
    KelUint32 historyWindowSize;  // most samples kept
};

KelClockRateTracker *KelClockRateTrackerConstruct(KelClockRateTracker *t, KelUint32 historyWindowSize,
                                                  KelAllocator *allocator);
void KelClockRateTrackerDestruct(KelClockRateTracker *t);
void KelClockRateTrackerReset(KelClockRateTracker *t);
// False when memory runs out.
KelBool KelClockRateTrackerUpdate(KelClockRateTracker *t, KelUint32 rtpTimestamp, KelTime time);
// Ticks per second from the samples to (rtpTimestamp, time); 0 without samples.
KelUint32 KelClockRateTrackerGetRate(KelClockRateTracker *t, KelUint32 rtpTimestamp, KelTime time);

// a equals b, or each is at least 90 % of the other (32-bit arithmetic).
inline KelBool KelRateEqual(KelUint32 a, KelUint32 b) {
    return a == b || (b * 90u / 100u <= a && a * 90u / 100u <= b);
}

#endif
