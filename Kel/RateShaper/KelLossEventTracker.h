// KelLossEventTracker: the loss event rate of TCP-friendly rate control
// (RFC 5348 section 5) over the 24-bit session sequence numbers that every
// packet of a session carries, with RFC 3550 style packet counters.
//
// The three most recent packets stay undecided (a hole among them may still
// be filled by a reordered packet); a packet leaving that window is settled:
// a hole is then a lost packet. Losses within one round-trip time of the
// loss that opened the current event belong to that event; a later loss opens
// the next of nine loss intervals, whose lengths give the rate.
//
// No lock of its own: the owning KelAba serialises every call.
#ifndef KEL_RATESHAPER_KELLOSSEVENTTRACKER_H
#define KEL_RATESHAPER_KELLOSSEVENTTRACKER_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 KEL_LOSS_EVENT_TRACKER_NDUPACK = 3;
inline constexpr KelUint32 KEL_LOSS_EVENT_TRACKER_NINTERVALS = 9;
inline constexpr KelUint32 KEL_LOSS_EVENT_TRACKER_SEQ_MODULUS = 16777216;

struct KelLossEventTrackerPacket {
    KelUint32 seq;
    KelTime time;  // arrival, or the interpolated time of a lost packet
    KelUint32 rtt;  // microseconds
    KelBool recvd;  // false for a hole
};

struct KelLossEventTrackerInterval {
    KelUint32 seq;     // first sequence number
    KelUint32 seqEnd;  // last sequence number so far
    KelTime start;
};

struct KelLossEventTracker {
    KelLossEventTrackerPacket recent[KEL_LOSS_EVENT_TRACKER_NDUPACK];
    KelUint32 numRecent;
    KelUint32 latestRecent;
    KelLossEventTrackerPacket beforeRecent;  // the last packet whose fate is settled
    KelBool beforeRecentSet;
    KelLossEventTrackerPacket lastReceived;  // the last settled packet that arrived; the base of interpolation
    KelLossEventTrackerInterval intervals[KEL_LOSS_EVENT_TRACKER_NINTERVALS];
    KelUint32 numIntervals;    // 0 before the first packet, then 1 to 9
    KelUint32 latestInterval;  // the open one
    KelUint32 eventRtt;        // microseconds, of the packet after the loss that opened the open event
    KelUint64 received;
    KelUint64 base;
    KelUint64 cycles;
    KelUint32 maximum;
    KelUint32 badSeq;
};

KelLossEventTracker *KelLossEventTrackerConstruct(KelLossEventTracker *t);
void KelLossEventTrackerReset(KelLossEventTracker *t);
inline void KelLossEventTrackerDestruct(KelLossEventTracker *) {}
// Records one packet; *newLossEvent (may be null) tells whether a new loss
// event began with it. Sequence numbers of 2^24 or more are refused (false).
KelBool KelLossEventTrackerUpdate(KelLossEventTracker *t, KelUint32 seq, KelUint32 rtt, KelTime arrivalTime,
                                  KelBool *newLossEvent);
// p x 2^32; 2^32 - 1 stands for 1.
KelUint32 KelLossEventTrackerGetRate(const KelLossEventTracker *t);
KelUint64 KelLossEventTrackerGetPacketsReceived(const KelLossEventTracker *t);
// Cycles + highest - first + 1; 0 before the first packet.
KelUint64 KelLossEventTrackerGetPacketsExpected(const KelLossEventTracker *t);

extern KelInt kelTfrcLossLogCategory;

#endif
