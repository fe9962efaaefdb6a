// KelDelayDiffTracker: how much further apart packets arrive than they were
// sent, over about the last second. A delay difference that keeps growing
// means a queue is building on the path; the automatic bandwidth adjustment
// (KelAba.h) reads the smoothed averages kept here.
//
// Each packet brings its sender time in microseconds (from the TFRC header
// extension) and its arrival time. The oldest packet kept is the reference;
// every computed difference compares the newest packet with it. Two averages
// are kept: a plain one whose samples are clamped to +-1 s, and a filtered one
// clamped to tighter bounds so one outlier cannot swing it; the filtered one
// is reported until it has stayed above the high threshold for 200 ms.
//
// No lock of its own: the owning KelAba serialises every call.
#ifndef KEL_RATESHAPER_KELDELAYDIFFTRACKER_H
#define KEL_RATESHAPER_KELDELAYDIFFTRACKER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelDeque.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

struct KelDelayDiffTrackerPacket {
    KelTime arrivalTime;
    KelUint32 senderTime;  // microseconds
};

inline KelDelayDiffTrackerPacket *KelDelayDiffTrackerPacketConstructCopy(KelDelayDiffTrackerPacket *p,
                                                                         const KelDelayDiffTrackerPacket *other) {
    *p = *other;
    return p;
}
inline void KelDelayDiffTrackerPacketDestruct(KelDelayDiffTrackerPacket *) {}
inline KelDelayDiffTrackerPacket *KelDelayDiffTrackerPacketAssign(KelDelayDiffTrackerPacket *p,
                                                                  const KelDelayDiffTrackerPacket *other) {
    *p = *other;
    return p;
}
inline KelBool KelDelayDiffTrackerPacketEqual(const KelDelayDiffTrackerPacket *a,
                                              const KelDelayDiffTrackerPacket *b) {
    return a->arrivalTime == b->arrivalTime && a->senderTime == b->senderTime;
}
inline void KelDelayDiffTrackerPacketSwap(KelDelayDiffTrackerPacket *a, KelDelayDiffTrackerPacket *b) {
    const KelDelayDiffTrackerPacket t = *a;
    *a = *b;
    *b = t;
}
KEL_ELEMENT_TRAITS(KelDelayDiffTrackerPacket);

// What the receive path knows of when a packet left the network; networkTime
// is KEL_TIME_INFINITE when it does not know.
struct KelDelayDiffTrackerNetworkRecord {
    KelTime networkTime;
};

struct KelDelayDiffTracker {
    KelTime window;          // how far back the reference may lie
    KelTime minimumSpacing;  // packets closer than this after the last kept one are not used
    KelInt64 plainAverage;   // ns
    KelBool useFiltered;
    KelInt64 filteredAverage;  // ns
    KelInt64 filterHigh;
    KelInt64 filterLow;
    KelTime switchTimer;     // since when the filtered average is above the high threshold, 0 when not
    KelTime switchDuration;
    KelInt64 highThreshold;  // ns
    KelInt64 lowThreshold;
    KelInt64 thirdThreshold;  // kept for the level's record; the tracker does not use it
    KelUint32 differences;    // delay differences computed
    KelDeque<KelDelayDiffTrackerPacket> packets;
    KelDelayDiffTrackerPacket reference;
    KelTime lastArrival;
    KelInt64 averageArrivalDifference;  // ns
    KelAllocator *allocator;
};

// Null when the packet deque cannot reserve its room (nothing to destruct).
KelDelayDiffTracker *KelDelayDiffTrackerConstruct(KelDelayDiffTracker *t, KelAllocator *allocator);
void KelDelayDiffTrackerDestruct(KelDelayDiffTracker *t);
// Averages, counters and the switch back to their construction values; the
// thresholds, the packets held, the reference and the last arrival stay.
void KelDelayDiffTrackerReset(KelDelayDiffTracker *t);
// Level 0: 20/10/10 ms; level 2: 80/40/80 ms; any other level: 50/25/50 ms.
void KelDelayDiffTrackerSetDelayDifferenceThresh(KelDelayDiffTracker *t, KelUint32 level);
// True when a new delay difference was computed from this packet. name only
// labels log lines; network may be null.
KelBool KelDelayDiffTrackerCalculateDelayDiff(KelDelayDiffTracker *t, KelUint32 senderTime, const char *name,
                                              KelTime arrivalTime, const KelDelayDiffTrackerNetworkRecord *network);
// ns: the filtered average while it is the one in force, else the plain one.
KelInt64 KelDelayDiffTrackerGetAverageDelayDifference(const KelDelayDiffTracker *t);
KelInt64 KelDelayDiffTrackerGetAverageArrivalDifference(const KelDelayDiffTracker *t);

// Threshold triple of a level, in ns, shared with the bandwidth calculation.
struct KelDelayDiffThresholds {
    KelInt64 high;
    KelInt64 low;
    KelInt64 third;
};
KelDelayDiffThresholds KelDelayDiffThresholdsForLevel(KelUint32 level);

extern KelInt kelDelayDiffTrackerLogCategory;

#endif
