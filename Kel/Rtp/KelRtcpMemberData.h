// The RTCP session's per-source records. KelRtcpLocalMember holds what a
// source this endpoint sends needs for its sender reports, SDES and BYE;
// KelRtcpRemoteMember holds the RFC 3550 reception statistics of a source
// heard from the peer, its last-SR timing, smoothed round-trip time and the
// FIR and NACK state of feedback about it.
//
// Neither locks: the RTCP session holds its mutex around every call. Times are
// monotonic KelTime values (KEL_TIME_INFINITE: not set); NTP timestamps carry
// seconds since 1900 in the high word and 2^-32 s in the low word.
#ifndef KEL_RTP_KELRTCPMEMBERDATA_H
#define KEL_RTP_KELRTCPMEMBERDATA_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelNackTracker.h"
#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Rtp/KelRtpSourceId.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelRtcpNoBadSequence = 65537;  // outside every 16-bit number

struct KelRtcpLocalMember {
    KelRtpSourceId ssrc;
    KelUint32 sampleRate;
    KelUint32 packetCount;
    KelUint32 octetCount;
    KelUint64 recentNtpTimestamp;
    KelUint32 recentRtpTimestamp;
    KelTime associationTime;  // KEL_TIME_INFINITE until the first association
    KelVector_KelRtcpSdesItem sdesItems;  // at most one per item type
    KelString byeReason;
    KelString profileSpecificExt;  // a multiple of 4 bytes; sent once, then emptied
    KelBool sender;                // RTP sent since the last SR
    KelBool bye;
};

struct KelRtcpRemoteMember {
    KelRtpSourceId ssrc;
    KelUint32 sampleRate;
    KelUint64 lastSrNtpTimestamp;
    KelTime lastSrReceiveTime;
    KelTime arrivalBaseTime;
    KelTime roundTripTimeTimes8;
    KelUint32 cycles;  // in steps of 65,536
    KelUint32 baseSeq;
    KelUint32 badSeq;
    KelUint32 received;
    KelUint32 expectedPrior;
    KelUint32 receivedPrior;
    KelInt32 transit;
    KelUint32 jitterTimes16;
    KelUint16 maxSeq;
    KelString cname;
    KelNackTracker nackTracker;  // valid only while hasTracker
    KelBool hasTracker;
    KelBool receivedSinceReport;
    KelBool sendingFir;
    KelUint8 firSequence;
    KelUint32 lossFraction;  // of the last report interval, 2^32 = 1
    KelTime lastHeardTime;   // the latest RTP or RTCP packet from the source (or when it was added)
    KelTime lastRtpTime;     // the latest RTP packet; KEL_TIME_INFINITE: none yet
    KelBool activeSender;    // RTP within the last two reporting intervals
};

// ---- local member ----

KelRtcpLocalMember *KelRtcpLocalMemberConstruct(KelRtcpLocalMember *m, KelUint32 ssrc, KelUint32 sampleRate,
                                                KelAllocator *allocator);
KelRtcpLocalMember *KelRtcpLocalMemberConstructCopy(KelRtcpLocalMember *m, const KelRtcpLocalMember *other);
KelRtcpLocalMember *KelRtcpLocalMemberAssign(KelRtcpLocalMember *m, const KelRtcpLocalMember *other);
void KelRtcpLocalMemberDestruct(KelRtcpLocalMember *m);
void KelRtcpLocalMemberSwap(KelRtcpLocalMember *a, KelRtcpLocalMember *b);
// Exist for the containers only: calling one is a programming error.
KelBool KelRtcpLocalMemberEqual(const KelRtcpLocalMember *a, const KelRtcpLocalMember *b);
KelBool KelRtcpLocalMemberLess(const KelRtcpLocalMember *a, const KelRtcpLocalMember *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpLocalMember);

inline KelUint32 KelRtcpLocalMemberGetSampleRate(const KelRtcpLocalMember *m) { return m->sampleRate; }
// Refuses 0.
KelBool KelRtcpLocalMemberSetSampleRate(KelRtcpLocalMember *m, KelUint32 rate);
// Text of the item of that type, or null.
const char *KelRtcpLocalMemberGetSdesItem(const KelRtcpLocalMember *m, KelUint type);
// An empty or null text removes the item; changed (may be null) tells whether
// anything changed. False for 256 bytes or more, or when memory runs out.
KelBool KelRtcpLocalMemberSetSdesItem(KelRtcpLocalMember *m, KelUint type, const char *text, KelBool *changed);
inline KelBool KelRtcpLocalMemberHasSdes(const KelRtcpLocalMember *m) { return !KelVectorEmpty(&m->sdesItems); }
inline KelBool KelRtcpLocalMemberHasCname(const KelRtcpLocalMember *m) {
    return KelRtcpLocalMemberGetSdesItem(m, KEL_RTCP_SDES_CNAME) != nullptr;
}
// False for a length that is not a multiple of 4.
KelBool KelRtcpLocalMemberSetProfileSpecificExt(KelRtcpLocalMember *m, const KelString *bytes, KelBool append);
KelBool KelRtcpLocalMemberSetProfileSpecificExtCStrLen(KelRtcpLocalMember *m, const char *bytes, KelSizeT length,
                                                       KelBool append);
inline KelBool KelRtcpLocalMemberHasProfileSpecificExt(const KelRtcpLocalMember *m) {
    return m->profileSpecificExt.length != 0;
}
// False unless a BYE was requested; then reason (may be null) receives it.
KelBool KelRtcpLocalMemberGetByeState(const KelRtcpLocalMember *m, KelString *reason);
KelBool KelRtcpLocalMemberSetByeState(KelRtcpLocalMember *m, const char *reason);
void KelRtcpLocalMemberAssociateTimestamp(KelRtcpLocalMember *m, KelUint32 rtpTimestamp, KelUint64 ntpTimestamp);
// wallClockTime: the sampling instant of the header's timestamp in wall-clock
// nanoseconds since 1970, or KEL_TIME_INFINITE.
void KelRtcpLocalMemberUpdateFromRtp(KelRtcpLocalMember *m, const KelRtpHeader *header, const KelUint8 *payload,
                                     KelSizeT payloadLength, KelTime wallClockTime);
inline KelBool KelRtcpLocalMemberIsSender(const KelRtcpLocalMember *m) { return m->sender; }
// False (nothing filled) when no RTP was sent since the last SR.
KelBool KelRtcpLocalMemberPopulateSr(KelRtcpLocalMember *m, KelRtcpSr *sr);
KelBool KelRtcpLocalMemberPopulateRr(KelRtcpLocalMember *m, KelRtcpRr *rr);
KelBool KelRtcpLocalMemberPopulateSdesChunk(const KelRtcpLocalMember *m, KelRtcpSdesChunk *chunk);
KelBool KelRtcpLocalMemberPopulateMinimalSdesChunk(const KelRtcpLocalMember *m, KelRtcpSdesChunk *chunk);
// The round trip from a report block's LSR and DLSR about this source;
// KEL_TIME_INFINITE when either is 0 or the source never associated times.
KelTime KelRtcpLocalMemberCalculateRoundTripTime(const KelRtcpLocalMember *m, KelUint32 lsr, KelUint32 dlsr);

// ---- remote member ----

KelRtcpRemoteMember *KelRtcpRemoteMemberConstruct(KelRtcpRemoteMember *m, KelUint32 ssrc, KelUint32 sampleRate,
                                                  KelAllocator *allocator);
KelRtcpRemoteMember *KelRtcpRemoteMemberConstructCopy(KelRtcpRemoteMember *m, const KelRtcpRemoteMember *other);
KelRtcpRemoteMember *KelRtcpRemoteMemberAssign(KelRtcpRemoteMember *m, const KelRtcpRemoteMember *other);
void KelRtcpRemoteMemberDestruct(KelRtcpRemoteMember *m);
void KelRtcpRemoteMemberSwap(KelRtcpRemoteMember *a, KelRtcpRemoteMember *b);
KelBool KelRtcpRemoteMemberEqual(const KelRtcpRemoteMember *a, const KelRtcpRemoteMember *b);
KelBool KelRtcpRemoteMemberLess(const KelRtcpRemoteMember *a, const KelRtcpRemoteMember *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpRemoteMember);

inline KelUint32 KelRtcpRemoteMemberGetSampleRate(const KelRtcpRemoteMember *m) { return m->sampleRate; }
KelBool KelRtcpRemoteMemberSetSampleRate(KelRtcpRemoteMember *m, KelUint32 rate);
inline const KelString *KelRtcpRemoteMemberGetCname(const KelRtcpRemoteMember *m) { return &m->cname; }
// changed is set when a different non-empty CNAME was replaced; old (when it
// and changed are given) then receives the previous one.
KelBool KelRtcpRemoteMemberSetCname(KelRtcpRemoteMember *m, const KelString *text, KelBool *changed, KelString *old);
inline KelBool KelRtcpRemoteMemberIsSender(const KelRtcpRemoteMember *m) { return m->receivedSinceReport; }
// Whether the source sent RTP within the last two reporting intervals (the
// session clears it when they pass, as RFC 3550 6.3.5 times senders out).
inline KelBool KelRtcpRemoteMemberIsActiveSender(const KelRtcpRemoteMember *m) { return m->activeSender; }
// An RTCP packet from the source arrived now.
inline void KelRtcpRemoteMemberHeard(KelRtcpRemoteMember *m) { m->lastHeardTime = KelTimeGetCurrentMonotonicTime(); }
KelBool KelRtcpRemoteMemberUpdateFromRtp(KelRtcpRemoteMember *m, const KelRtpHeader *header);
void KelRtcpRemoteMemberInitSeq_(KelRtcpRemoteMember *m, KelUint16 seq);
void KelRtcpRemoteMemberUpdateFromSr(KelRtcpRemoteMember *m, const KelRtcpSr *sr);
void KelRtcpRemoteMemberUpdateRoundTripTime(KelRtcpRemoteMember *m, KelTime rtt);
KelTime KelRtcpRemoteMemberGetRoundTripTime(const KelRtcpRemoteMember *m);
// False (nothing filled) when no RTP arrived since the last block.
KelBool KelRtcpRemoteMemberPopulateReportBlock(KelRtcpRemoteMember *m, KelRtcpReportBlock *block);
inline KelBool KelRtcpRemoteMemberSendingFir(const KelRtcpRemoteMember *m) { return m->sendingFir; }
inline KelUint8 KelRtcpRemoteMemberGetFirSequence(const KelRtcpRemoteMember *m) { return m->firSequence; }
KelUint8 KelRtcpRemoteMemberStartFir(KelRtcpRemoteMember *m);
inline void KelRtcpRemoteMemberStopFir(KelRtcpRemoteMember *m) { m->sendingFir = false; }
// Window 0 removes the tracker; otherwise resizes or creates it.
KelBool KelRtcpRemoteMemberNackPackets(KelRtcpRemoteMember *m, KelUint32 windowSize);
void KelRtcpRemoteMemberResetNacks(KelRtcpRemoteMember *m);
KelBool KelRtcpRemoteMemberSendNack(KelRtcpRemoteMember *m, KelUint16 seq);
KelBool KelRtcpRemoteMemberIsSendingNack(const KelRtcpRemoteMember *m, KelUint16 seq);
KelBool KelRtcpRemoteMemberClearNack(KelRtcpRemoteMember *m, KelUint16 seq);
KelBool KelRtcpRemoteMemberClearNacks(KelRtcpRemoteMember *m, KelUint16 first, KelUint16 end);
KelBool KelRtcpRemoteMemberClearNacksBefore(KelRtcpRemoteMember *m, KelUint16 seq);
inline KelBool KelRtcpRemoteMemberHasActiveNacks(const KelRtcpRemoteMember *m) {
    return m->hasTracker && KelNackTrackerHasActiveNacks(&m->nackTracker);
}
KelBool KelRtcpRemoteMemberAppendNackPackets(KelRtcpRemoteMember *m, KelUint32 senderSsrc,
                                             KelVector_KelRtcpSubpacket *out);
inline KelUint32 KelRtcpRemoteMemberGetNacksTransmitted(const KelRtcpRemoteMember *m) {
    return m->hasTracker ? KelNackTrackerGetNacksTransmitted(&m->nackTracker) : 0;
}
KelUint32 KelRtcpRemoteMemberGetLossFraction(const KelRtcpRemoteMember *m);

// NTP arithmetic shared with the session: nanoseconds to 2^-32 s and back.
// Whole seconds are shifted apart from the rest so that spans longer than
// 2^41 ns (about 36 minutes) do not overflow; 10^9 × 2^23 / 1,953,125 is
// exactly 2^32, so the result equals the one-step formula.
inline KelUint64 KelRtcpNanosToNtp(KelInt64 nanos) {
    const KelUint64 n = static_cast<KelUint64>(nanos);
    return ((n / 1000000000u) << 32) + ((n % 1000000000u) << 23) / 1953125u;
}
inline KelInt64 KelRtcpNtpToNanos(KelInt64 ntp) { return (ntp * 1953125) >> 23; }

#endif
