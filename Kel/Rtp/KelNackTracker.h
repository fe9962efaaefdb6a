// KelNackTracker: for one remote RTP source, the state of every sequence
// number in a sliding window that ends at the newest number seen (received,
// not needed, needed, or requested at least once). Needed and requested
// numbers become RTCP generic NACK items (RFC 4585 PID and BLP), one record
// per PID and bitmap; arriving packets fill the window and cancel their
// NACKs; the receive loss fraction comes from the same window. Sequence
// numbers compare modulo 2^16.
//
// KelLatencyStats: a fixed ring of 64-bit samples with a running maximum.
//
// Neither locks: the owner serialises access.
#ifndef KEL_RTP_KELNACKTRACKER_H
#define KEL_RTP_KELNACKTRACKER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

enum KelNackTrackerState : KelUint32 {
    KEL_NACK_TRACKER_NOT_NEEDED = 0,  // nothing known or nothing to request
    KEL_NACK_TRACKER_RECEIVED = 1,
    KEL_NACK_TRACKER_NEEDED = 2,      // a NACK is wanted and has not been sent
    KEL_NACK_TRACKER_SENT = 3,        // sent at least once and still wanted
};
KEL_VECTOR_INSTANCE(KelNackTrackerState);

struct KelNackTracker {
    KelVector_KelNackTrackerState state;  // the entry of s is at its extended number modulo the window size
    KelUint32 packetsNeeded;              // entries needed or requested
    KelUint32 packetsReceived;            // entries received
    KelUint32 nacksTransmitted;           // entries that went from needed to requested
    KelUint16 earliestSeqReceived;        // oldest number received inside the window
    KelUint16 latestSeqSeen;              // newest number seen, received or NACKed
    KelUint64 latestSeqExtended;          // latestSeqSeen counted on across the wraps
    KelBool sawSomething;                 // latestSeqSeen is valid
    KelBool earliestValid;                // earliestSeqReceived is valid
};

// windowSize must be 1 to 32768 (so that every pair of numbers in the window
// compares correctly modulo 2^16).
KelNackTracker *KelNackTrackerConstruct(KelNackTracker *t, KelUint32 windowSize, KelAllocator *allocator);
KelNackTracker *KelNackTrackerConstructCopy(KelNackTracker *t, const KelNackTracker *other);
KelNackTracker *KelNackTrackerAssign(KelNackTracker *t, const KelNackTracker *other);
void KelNackTrackerDestruct(KelNackTracker *t);
void KelNackTrackerReset(KelNackTracker *t);
// True on success or an unchanged size; false (tracker unchanged) when the
// new entries cannot be allocated.
KelBool KelNackTrackerResize(KelNackTracker *t, KelUint32 windowSize);
inline KelUint32 KelNackTrackerGetWindowSize(const KelNackTracker *t) {
    return static_cast<KelUint32>(KelVectorSize(&t->state));
}

// False when the number is too old for the window.
KelBool KelNackTrackerPacketReceived(KelNackTracker *t, KelUint16 seq);
// Marks the number needed; false when it is too old for the window.
KelBool KelNackTrackerSendNack(KelNackTracker *t, KelUint16 seq);
KelBool KelNackTrackerIsSendingNack(const KelNackTracker *t, KelUint16 seq);
// Withdraw NACKs; always true.
KelBool KelNackTrackerClearNack(KelNackTracker *t, KelUint16 seq);
KelBool KelNackTrackerClearNacks(KelNackTracker *t, KelUint16 first, KelUint16 last);
KelBool KelNackTrackerClearNacksBefore(KelNackTracker *t, KelUint16 seq);
// Appends one RTPFB generic NACK subpacket per PID and bitmap for every
// needed or requested number; needed ones become requested. True on success
// or when there is nothing to append.
KelBool KelNackTrackerAppendNackPackets(KelNackTracker *t, KelUint32 senderSsrc, KelUint32 mediaSsrc,
                                        KelVector_KelRtcpSubpacket *out);
// The fraction (2^32 = 1) of the numbers from the earliest received to the
// latest seen that were not received; 0 when nothing was received.
KelUint32 KelNackTrackerGetLossFraction(const KelNackTracker *t);
inline KelBool KelNackTrackerHasActiveNacks(const KelNackTracker *t) {
    return t->sawSomething && t->packetsNeeded != 0;
}
inline KelUint32 KelNackTrackerGetNacksTransmitted(const KelNackTracker *t) { return t->nacksTransmitted; }

struct KelLatencyStats {
    KelAllocator *allocator;
    KelUint32 capacity;
    KelUint32 size;
    KelUint32 end;  // index of the next write
    KelTime *samples;
    KelInt64 maximum;
};

// Null when the capacity is 0 or the samples cannot be allocated.
KelLatencyStats *KelLatencyStatsConstruct(KelLatencyStats *s, KelUint32 capacity, KelAllocator *allocator);
KelLatencyStats *KelLatencyStatsConstructCopy(KelLatencyStats *s, const KelLatencyStats *other);
// The destination takes the source's allocator and a copy of its samples;
// null (destination unchanged) when they cannot be allocated.
KelLatencyStats *KelLatencyStatsAssign(KelLatencyStats *s, const KelLatencyStats *other);
void KelLatencyStatsDestruct(KelLatencyStats *s);
KelBool KelLatencyStatsPushBack(KelLatencyStats *s, KelTime sample);
inline KelUint32 KelLatencyStatsSize(const KelLatencyStats *s) { return s->size; }
inline KelUint32 KelLatencyStatsCapacity(const KelLatencyStats *s) { return s->capacity; }
// The sample at ring index position (below the size): storage order, not age.
KelTime KelLatencyStatsAt(const KelLatencyStats *s, KelUint32 position);
KelInt64 KelLatencyStatsGetAvg(const KelLatencyStats *s);
inline KelInt64 KelLatencyStatsGetMax(const KelLatencyStats *s) { return s->maximum; }
void KelLatencyStatsClear(KelLatencyStats *s);

#endif
