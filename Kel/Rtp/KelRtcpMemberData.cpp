/*
 * Keeps the bookkeeping behind RTCP reports for two kinds of source: those sent from here and
 * those heard from the peer. On the sending side, each RTP packet updates counters and possibly an
 * NTP/RTP timestamp pair, from which sender reports and round-trip times are later extrapolated
 * using the monotonic clock. On the receiving side, RTP packets feed sequence, loss and jitter
 * statistics, which the next report block turns into interval figures. Filling a report changes
 * the record: the pending extension is emptied, and the sender flag or the interval counters are
 * reset, so a filled report should be sent. Records must be constructed before any other call and
 * destructed once; the optional NACK tracker exists only while its flag is set.
 */
#include "Kel/Rtp/KelRtcpMemberData.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Utils/KelMisc.h"

#include <cstring>

namespace {

// Limits for judging a sequence number against the highest seen: a forward step under 3000 is
// ordinary loss, a step back of fewer than 100 is reordering, and anything between is a suspected
// restart.
constexpr KelUint32 kMaxDropout = 3000;
constexpr KelUint32 kMaxMisorder = 100;
constexpr KelUint32 kSeqMod = 65536;
// The length field of an SDES item is one byte, so longer text could not be written to the wire.
constexpr KelSizeT kMaxSdesText = 255;

KelTime Now() { return KelTimeGetCurrentMonotonicTime(); }

// Compares only the low 8 bits of type, matching the type % 256 stored by
// KelRtcpLocalMemberSetSdesItem: 257 finds the item of type 1. The result points into the vector,
// which lets the setter edit or erase the item in place.
KelRtcpSdesItem *FindItem(KelVector_KelRtcpSdesItem *items, KelUint type) {
    for (KelSizeT i = 0; i < KelVectorSize(items); ++i) {
        KelRtcpSdesItem *item = KelVectorAt(items, i);
        if (item->type == static_cast<KelUint8>(type)) {
            return item;
        }
    }
    return nullptr;
}

// The NTP time now, advanced from the last association.
KelUint64 NtpNow(const KelRtcpLocalMember *m, KelTime now) {
    // Meaningful only after an association; the caller must first rule out an infinite
    // associationTime.
    return m->recentNtpTimestamp + KelRtcpNanosToNtp(now - m->associationTime);
}

}  // namespace

// ---------------------------------------------------------------------------
// Local member
// ---------------------------------------------------------------------------

KelRtcpLocalMember *KelRtcpLocalMemberConstruct(KelRtcpLocalMember *m, KelUint32 ssrc, KelUint32 sampleRate,
                                                KelAllocator *allocator) {
    m->ssrc.value = ssrc;
    m->sampleRate = sampleRate;
    m->packetCount = 0;
    m->octetCount = 0;
    m->recentNtpTimestamp = 0;
    m->recentRtpTimestamp = 0;
    // Infinite marks that no NTP/RTP pair exists yet; sender reports and round-trip calculation
    // both test for it before subtracting.
    m->associationTime = KEL_TIME_INFINITE;
    KelVectorConstructDefault(&m->sdesItems, allocator);
    if (!KelStringConstructDefault(&m->byeReason, allocator)) {
        KelVectorDestruct(&m->sdesItems);
        return nullptr;
    }
    // Each failure undoes what was constructed before it, in reverse, so after a null return the
    // caller has nothing to destruct.
    if (!KelStringConstructDefault(&m->profileSpecificExt, allocator)) {
        KelStringDestruct(&m->byeReason);
        KelVectorDestruct(&m->sdesItems);
        return nullptr;
    }
    m->sender = false;
    m->bye = false;
    return m;
}

KelRtcpLocalMember *KelRtcpLocalMemberConstructCopy(KelRtcpLocalMember *m, const KelRtcpLocalMember *other) {
    // Assign works on strings and a vector that already exist, so the record is constructed first,
    // with the allocator of the source's item vector, and destructed again if the assignment
    // fails.
    if (!KelRtcpLocalMemberConstruct(m, other->ssrc.value, other->sampleRate, other->sdesItems.allocator)) {
        return nullptr;
    }
    if (!KelRtcpLocalMemberAssign(m, other)) {
        KelRtcpLocalMemberDestruct(m);
        return nullptr;
    }
    return m;
}

KelRtcpLocalMember *KelRtcpLocalMemberAssign(KelRtcpLocalMember *m, const KelRtcpLocalMember *other) {
    if (m == other) {
        return m;
    }
    // The copies that can fail come before the plain fields. A null return therefore leaves
    // counters and timestamps as they were, though the items or the BYE reason may already have
    // been replaced; the record can still be destructed.
    if (!KelVectorAssign(&m->sdesItems, &other->sdesItems) || !KelStringAssign(&m->byeReason, &other->byeReason) ||
        !KelStringAssign(&m->profileSpecificExt, &other->profileSpecificExt)) {
        return nullptr;
    }
    m->ssrc = other->ssrc;
    m->sampleRate = other->sampleRate;
    m->packetCount = other->packetCount;
    m->octetCount = other->octetCount;
    m->recentNtpTimestamp = other->recentNtpTimestamp;
    m->recentRtpTimestamp = other->recentRtpTimestamp;
    m->associationTime = other->associationTime;
    m->sender = other->sender;
    m->bye = other->bye;
    return m;
}

void KelRtcpLocalMemberDestruct(KelRtcpLocalMember *m) {
    KelStringDestruct(&m->profileSpecificExt);
    KelStringDestruct(&m->byeReason);
    KelVectorDestruct(&m->sdesItems);
}

void KelRtcpLocalMemberSwap(KelRtcpLocalMember *a, KelRtcpLocalMember *b) {
    // Plain struct copies rather than Assign, so no step can report failure. The temporary gets no
    // Destruct call because its contents belong to b afterwards.
    KelRtcpLocalMember t = *a;
    *a = *b;
    *b = t;
}

KelBool KelRtcpLocalMemberEqual(const KelRtcpLocalMember *, const KelRtcpLocalMember *) {
    KEL_ASSERT(false);
    return false;
}

KelBool KelRtcpLocalMemberLess(const KelRtcpLocalMember *, const KelRtcpLocalMember *) {
    KEL_ASSERT(false);
    return false;
}

KelBool KelRtcpLocalMemberSetSampleRate(KelRtcpLocalMember *m, KelUint32 rate) {
    if (rate == 0) {
        return false;
    }
    m->sampleRate = rate;
    return true;
}

const char *KelRtcpLocalMemberGetSdesItem(const KelRtcpLocalMember *m, KelUint type) {
    // The cast only lets the getter share FindItem; nothing is modified. The returned text belongs
    // to the item, so it should not be kept across a later change to the items.
    KelRtcpSdesItem *item = FindItem(const_cast<KelVector_KelRtcpSdesItem *>(&m->sdesItems), type);
    return item ? KelRtcpSdesItemGetText(item) : nullptr;
}

KelBool KelRtcpLocalMemberSetSdesItem(KelRtcpLocalMember *m, KelUint type, const char *text, KelBool *changed) {
    const KelBool removal = text == nullptr || text[0] == '\0';
    KelBool dummy;
    // Pointing changed at a local spares the later paths a null test.
    if (!changed) {
        changed = &dummy;
    }
    *changed = false;
    KelRtcpSdesItem *item = FindItem(&m->sdesItems, type);
    if (item) {
        if (removal) {
            KelVectorErase(&m->sdesItems, item);
            *changed = true;
            return true;
        }
        // Setting the same text again succeeds with changed left false, so a caller can use the
        // flag to decide whether the peer needs to be told.
        if (KelStringEqualCStr(&item->text, text)) {
            return true;
        }
        if (strlen(text) > kMaxSdesText || !KelRtcpSdesItemSetText(item, text)) {
            return false;
        }
        *changed = true;
        return true;
    }
    // Removing an item that does not exist counts as success without a change.
    if (removal) {
        return true;
    }
    if (strlen(text) > kMaxSdesText) {
        return false;
    }
    // The new item is built completely before it is pushed, so a failed allocation cannot leave an
    // item without text in the vector.
    KelRtcpSdesItem fresh;
    if (!KelRtcpSdesItemConstructDefault(&fresh, m->sdesItems.allocator)) {
        return false;
    }
    KelRtcpSdesItemSetType(&fresh, type % 256);
    KelBool ok = KelRtcpSdesItemSetText(&fresh, text) && KelVectorPushBack(&m->sdesItems, &fresh);
    KelRtcpSdesItemDestruct(&fresh);
    *changed = ok;
    return ok;
}

KelBool KelRtcpLocalMemberSetProfileSpecificExt(KelRtcpLocalMember *m, const KelString *bytes, KelBool append) {
    return KelRtcpLocalMemberSetProfileSpecificExtCStrLen(m, bytes->text, bytes->length, append);
}

KelBool KelRtcpLocalMemberSetProfileSpecificExtCStrLen(KelRtcpLocalMember *m, const char *bytes, KelSizeT length,
                                                       KelBool append) {
    // RTCP packet lengths are counted in 32-bit words. Checking each piece is enough for appending
    // too, since the sum of two multiples of 4 is again one.
    if (length % 4 != 0) {
        return false;
    }
    if (append) {
        return KelStringAppendCStrLen(&m->profileSpecificExt, bytes, length) != nullptr;
    }
    return KelStringAssignCStrLen(&m->profileSpecificExt, bytes, length) != nullptr;
}

KelBool KelRtcpLocalMemberGetByeState(const KelRtcpLocalMember *m, KelString *reason) {
    if (!m->bye) {
        return false;
    }
    // False here means that copying the reason failed, although a BYE was requested. Passing null
    // for reason avoids that case and only asks for the state.
    return reason == nullptr || KelStringAssign(reason, &m->byeReason) != nullptr;
}

KelBool KelRtcpLocalMemberSetByeState(KelRtcpLocalMember *m, const char *reason) {
    // The reason is stored before the flag is set, so when memory runs out the member does not
    // start to announce a BYE. A null reason becomes an empty one.
    if (!KelStringAssignCStr(&m->byeReason, reason ? reason : "")) {
        return false;
    }
    m->bye = true;
    return true;
}

void KelRtcpLocalMemberAssociateTimestamp(KelRtcpLocalMember *m, KelUint32 rtpTimestamp, KelUint64 ntpTimestamp) {
    m->recentRtpTimestamp = rtpTimestamp;
    m->recentNtpTimestamp = ntpTimestamp;
    // Sender reports add the time elapsed since this moment to both timestamps, so the pair passed
    // in should describe the instant of the call.
    m->associationTime = Now();
}

void KelRtcpLocalMemberUpdateFromRtp(KelRtcpLocalMember *m, const KelRtpHeader *header, const KelUint8 *,
                                     KelSizeT payloadLength, KelTime wallClockTime) {
    // A zero rate is logged but does not stop the update: the packet is still counted, and the RTP
    // time in sender reports then stays at the last associated value.
    if (m->sampleRate == 0) {
        KEL_LOG_ERROR(kelRtpLogCategory, "Sending RTP for a packet with sample rate 0");
    }
    if (wallClockTime != KEL_TIME_INFINITE) {
        // Splits the wall-clock time into NTP seconds since 1900 and a 32-bit fraction. With
        // 500,000,000 ns left over, the fraction is 2^31, half a second. The remainder is below
        // 2^30, so shifting it by 32 fits in 64 bits.
        const KelUint64 seconds = static_cast<KelUint64>(wallClockTime / 1000000000) + kelTimeNtpOffsetSeconds;
        const KelUint64 nanos = static_cast<KelUint64>(wallClockTime % 1000000000);
        m->recentNtpTimestamp = (seconds << 32) + (nanos << 32) / 1000000000u;
        m->recentRtpTimestamp = header->timestamp;
        m->associationTime = Now();
    } else if (m->associationTime == KEL_TIME_INFINITE) {
        // Without any association the latest RTP timestamp is all a sender report can offer. Once
        // a pair exists it is left alone here, because replacing only its RTP half would break the
        // match with the NTP half.
        m->recentRtpTimestamp = header->timestamp;
    }
    m->packetCount += 1;
    // Counts payload bytes only, as the sender's octet count requires, without header or padding
    // knowledge of its own. Both counters wrap modulo 2^32 and are not reset by a report.
    m->octetCount += static_cast<KelUint32>(payloadLength);
    m->sender = true;
}

namespace {

// Moves the member's pending extension into a report's.
KelBool MoveExtension(KelRtcpLocalMember *m, KelString *reportExt) {
    // The copy comes first, so on failure the extension stays pending. Sender and receiver reports
    // share this one pending extension: whichever is filled first carries it.
    if (!KelStringAssign(reportExt, &m->profileSpecificExt)) {
        return false;
    }
    KelStringAssignCStr(&m->profileSpecificExt, "");
    return true;
}

}  // namespace

KelBool KelRtcpLocalMemberPopulateSr(KelRtcpLocalMember *m, KelRtcpSr *sr) {
    if (!m->sender) {
        return false;
    }
    sr->source = m->ssrc.value;
    sr->senderPacketCount = m->packetCount;
    sr->senderOctetCount = m->octetCount;
    if (m->associationTime != KEL_TIME_INFINITE) {
        const KelTime elapsed = Now() - m->associationTime;
        sr->ntpTimestamp = m->recentNtpTimestamp + KelRtcpNanosToNtp(elapsed);
        // Whole seconds and the remainder are scaled separately, because elapsed times rate in one
        // step would overflow 64 bits after about 28 hours at 90,000 Hz. For 2.5 s at 48,000 Hz
        // this gives 96,000 + 24,000 = 120,000 ticks.
        const KelInt64 rtpDelta = elapsed / 1000000000 * static_cast<KelInt64>(m->sampleRate) +
                                  elapsed % 1000000000 * static_cast<KelInt64>(m->sampleRate) / 1000000000;
        // Narrowing to 32 bits is intended: RTP timestamps wrap modulo 2^32, and so does the sum.
        sr->rtpTimestamp = m->recentRtpTimestamp + static_cast<KelUint32>(rtpDelta);
        KEL_LOG_DEBUG(kelRtcpLogCategory, "Sending SR for source %lu, NTP=%llu, RTP=%lu, recent NTP=%llu, recent RTP=%lu, "
                      "elapsed = %lld.%09ld, sampleRate=%lu",
                      static_cast<unsigned long>(m->ssrc.value), static_cast<unsigned long long>(sr->ntpTimestamp),
                      static_cast<unsigned long>(sr->rtpTimestamp),
                      static_cast<unsigned long long>(m->recentNtpTimestamp),
                      static_cast<unsigned long>(m->recentRtpTimestamp), static_cast<long long>(elapsed / 1000000000),
                      static_cast<long>(elapsed % 1000000000), static_cast<unsigned long>(m->sampleRate));
    } else {
        // An NTP time of 0 says that no wall-clock time is available. A peer echoing it as LSR
        // sends 0, for which KelRtcpLocalMemberCalculateRoundTripTime reports no result.
        sr->ntpTimestamp = 0;
        sr->rtpTimestamp = m->recentRtpTimestamp;
        KEL_LOG_DEBUG(kelRtcpLogCategory, "Sending SR for source %lu: never associated timestamps.  NTP=%llu, RTP=%lu.",
                      static_cast<unsigned long>(m->ssrc.value), 0ULL, static_cast<unsigned long>(sr->rtpTimestamp));
    }
    if (!MoveExtension(m, &sr->profileSpecificExt)) {
        return false;
    }
    // Cleared last, so a member whose extension could not be copied still qualifies for a sender
    // report on the next attempt.
    m->sender = false;
    return true;
}

KelBool KelRtcpLocalMemberPopulateRr(KelRtcpLocalMember *m, KelRtcpRr *rr) {
    rr->source = m->ssrc.value;
    // Unlike a sender report, this needs no recent RTP and leaves the sender flag alone; false
    // means only that the extension could not be copied.
    return MoveExtension(m, &rr->profileSpecificExt);
}

KelBool KelRtcpLocalMemberPopulateSdesChunk(const KelRtcpLocalMember *m, KelRtcpSdesChunk *chunk) {
    // False covers both a member without items and a failure to fill the chunk.
    if (KelVectorEmpty(&m->sdesItems)) {
        return false;
    }
    chunk->source = m->ssrc.value;
    return KelRtcpSdesChunkSetItems(chunk, &m->sdesItems);
}

KelBool KelRtcpLocalMemberPopulateMinimalSdesChunk(const KelRtcpLocalMember *m, KelRtcpSdesChunk *chunk) {
    KelRtcpSdesItem *cname = FindItem(const_cast<KelVector_KelRtcpSdesItem *>(&m->sdesItems), KEL_RTCP_SDES_CNAME);
    if (!cname) {
        return false;
    }
    chunk->source = m->ssrc.value;
    // Clears whatever the chunk held, so that it ends up with the CNAME alone.
    KelVectorClear(&chunk->items);
    return KelVectorPushBack(&chunk->items, cname);
}

KelTime KelRtcpLocalMemberCalculateRoundTripTime(const KelRtcpLocalMember *m, KelUint32 lsr, KelUint32 dlsr) {
    // A peer that has received no sender report sends 0 for both fields, so zero means there is
    // nothing to measure.
    if (lsr == 0 || dlsr == 0 || m->associationTime == KEL_TIME_INFINITE) {
        return KEL_TIME_INFINITE;
    }
    const KelUint64 nowNtp = NtpNow(m, Now());
    // LSR holds the middle 32 bits of the SR's NTP time; the high 16 bits of
    // its seconds come from our own recent NTP time, corrected by one wrap of
    // 65,536 s when that puts the SR more than half a wrap away.
    const KelUint32 recentHigh = static_cast<KelUint32>(m->recentNtpTimestamp >> 32);
    // Example: our seconds are 0x00020005 and the LSR's are 0xFFFE. Joining them gives 0x0002FFFE,
    // 0xFFF9 ahead of us, so one wrap is taken off and 0x0001FFFE remains, 7 seconds before our
    // own time.
    KelUint32 high = (recentHigh & 0xFFFF0000u) | (lsr >> 16);
    if (static_cast<KelInt32>(high - recentHigh) >= 0x8000) {
        high -= 0x10000;
    } else if (static_cast<KelInt32>(recentHigh - high) > 0x8000) {
        high += 0x10000;
    }
    // The low half of the LSR is the top 16 bits of the NTP fraction, hence the shift by 16. The
    // DLSR counts 1/65536 s, so the same shift below brings it to 2^-32 s units: 65,536 becomes
    // 2^32, one second.
    const KelUint64 lastSr = (static_cast<KelUint64>(high) << 32) | (static_cast<KelUint64>(lsr & 0xFFFFu) << 16);
    const KelInt64 rttNtp =
        static_cast<KelInt64>(nowNtp - lastSr - (static_cast<KelUint64>(dlsr) << 16));
    const KelTime rtt = KelRtcpNtpToNanos(rttNtp);
    KEL_LOG_DEBUG(kelRtcpLogCategory, "Calculated RTT for stream from member %p: lsr = %lx, dlsr = %lx, rtt=%lld.%09ld",
                  static_cast<const void *>(m), static_cast<unsigned long>(lsr), static_cast<unsigned long>(dlsr),
                  static_cast<long long>(rtt / 1000000000), static_cast<long>(rtt % 1000000000));
    return rtt;
}

// ---------------------------------------------------------------------------
// Remote member
// ---------------------------------------------------------------------------

KelRtcpRemoteMember *KelRtcpRemoteMemberConstruct(KelRtcpRemoteMember *m, KelUint32 ssrc, KelUint32 sampleRate,
                                                  KelAllocator *allocator) {
    if (!KelStringConstructDefault(&m->cname, allocator)) {
        return nullptr;
    }
    m->ssrc.value = ssrc;
    m->sampleRate = sampleRate;
    m->lastSrNtpTimestamp = 0;
    m->lastSrReceiveTime = KEL_TIME_INFINITE;
    // Arrival times for jitter are counted from here. The choice of origin does not matter, since
    // only differences between transit times are used.
    m->arrivalBaseTime = Now();
    m->roundTripTimeTimes8 = KEL_TIME_INFINITE;
    m->cycles = 0;
    m->baseSeq = 0;
    m->badSeq = kelRtcpNoBadSequence;
    m->received = 0;
    m->expectedPrior = 0;
    m->receivedPrior = 0;
    m->transit = 0;
    m->jitterTimes16 = 0;
    m->maxSeq = 0;
    // The tracker's storage stays unconstructed; this flag keeps the other functions from touching
    // it.
    m->hasTracker = false;
    m->receivedSinceReport = false;
    m->sendingFir = false;
    // One below the first number to be used: KelRtcpRemoteMemberStartFir adds 1 and wraps 255 to
    // 0.
    m->firSequence = 255;
    m->lossFraction = 0;
    m->lastHeardTime = Now();
    m->lastRtpTime = KEL_TIME_INFINITE;
    m->activeSender = false;
    return m;
}

KelRtcpRemoteMember *KelRtcpRemoteMemberConstructCopy(KelRtcpRemoteMember *m, const KelRtcpRemoteMember *other) {
    if (!KelRtcpRemoteMemberConstruct(m, other->ssrc.value, other->sampleRate, other->cname.allocator)) {
        return nullptr;
    }
    if (!KelRtcpRemoteMemberAssign(m, other)) {
        KelRtcpRemoteMemberDestruct(m);
        return nullptr;
    }
    return m;
}

KelRtcpRemoteMember *KelRtcpRemoteMemberAssign(KelRtcpRemoteMember *m, const KelRtcpRemoteMember *other) {
    if (m == other) {
        return m;
    }
    if (!KelStringAssign(&m->cname, &other->cname)) {
        return nullptr;
    }
    // Both records may or may not have a tracker, which gives four cases. An existing tracker is
    // assigned to, missing storage must be copy-constructed, and a surplus tracker is destructed.
    // The flag is updated only afterwards, so on a failed return it still describes m's own
    // tracker.
    if (other->hasTracker) {
        if (m->hasTracker) {
            if (!KelNackTrackerAssign(&m->nackTracker, &other->nackTracker)) {
                return nullptr;
            }
        } else if (!KelNackTrackerConstructCopy(&m->nackTracker, &other->nackTracker)) {
            return nullptr;
        }
    } else if (m->hasTracker) {
        KelNackTrackerDestruct(&m->nackTracker);
    }
    m->hasTracker = other->hasTracker;
    m->ssrc = other->ssrc;
    m->sampleRate = other->sampleRate;
    m->lastSrNtpTimestamp = other->lastSrNtpTimestamp;
    m->lastSrReceiveTime = other->lastSrReceiveTime;
    m->arrivalBaseTime = other->arrivalBaseTime;
    m->roundTripTimeTimes8 = other->roundTripTimeTimes8;
    m->cycles = other->cycles;
    m->baseSeq = other->baseSeq;
    m->badSeq = other->badSeq;
    m->received = other->received;
    m->expectedPrior = other->expectedPrior;
    m->receivedPrior = other->receivedPrior;
    m->transit = other->transit;
    m->jitterTimes16 = other->jitterTimes16;
    m->maxSeq = other->maxSeq;
    m->receivedSinceReport = other->receivedSinceReport;
    m->sendingFir = other->sendingFir;
    m->firSequence = other->firSequence;
    m->lossFraction = other->lossFraction;
    m->lastHeardTime = other->lastHeardTime;
    m->lastRtpTime = other->lastRtpTime;
    m->activeSender = other->activeSender;
    return m;
}

void KelRtcpRemoteMemberDestruct(KelRtcpRemoteMember *m) {
    if (m->hasTracker) {
        KelNackTrackerDestruct(&m->nackTracker);
        // Keeps the flag in step with the storage, so the destroyed tracker is not taken for a
        // live one.
        m->hasTracker = false;
    }
    KelStringDestruct(&m->cname);
}

void KelRtcpRemoteMemberSwap(KelRtcpRemoteMember *a, KelRtcpRemoteMember *b) {
    KelRtcpRemoteMember t = *a;
    *a = *b;
    *b = t;
}

KelBool KelRtcpRemoteMemberEqual(const KelRtcpRemoteMember *, const KelRtcpRemoteMember *) {
    KEL_ASSERT(false);
    return false;
}

KelBool KelRtcpRemoteMemberLess(const KelRtcpRemoteMember *, const KelRtcpRemoteMember *) {
    KEL_ASSERT(false);
    return false;
}

KelBool KelRtcpRemoteMemberSetSampleRate(KelRtcpRemoteMember *m, KelUint32 rate) {
    if (rate == 0) {
        return false;
    }
    m->sampleRate = rate;
    return true;
}

KelBool KelRtcpRemoteMemberSetCname(KelRtcpRemoteMember *m, const KelString *text, KelBool *changed, KelString *old) {
    if (changed) {
        *changed = false;
    }
    // Replacing a CNAME is reported as a change, but learning the first one is not: with an empty
    // cname the text is stored below and changed stays false.
    if (m->cname.length != 0) {
        if (KelStringEqual(&m->cname, text)) {
            return true;
        }
        // The previous name is saved before it is overwritten; if that copy fails, the current
        // CNAME is kept.
        if (old && changed && !KelStringAssign(old, &m->cname)) {
            return false;
        }
        if (!KelStringAssign(&m->cname, text)) {
            return false;
        }
        if (changed) {
            *changed = true;
        }
        return true;
    }
    return KelStringAssign(&m->cname, text) != nullptr;
}

// Restarts the sequence and loss counting at seq. Jitter, transit and receivedSinceReport are
// untouched, and the caller still has to count the packet itself.
void KelRtcpRemoteMemberInitSeq_(KelRtcpRemoteMember *m, KelUint16 seq) {
    m->baseSeq = seq;
    m->maxSeq = seq;
    m->badSeq = kelRtcpNoBadSequence;
    m->cycles = 0;
    m->received = 0;
    m->expectedPrior = 0;
    m->receivedPrior = 0;
}

KelBool KelRtcpRemoteMemberUpdateFromRtp(KelRtcpRemoteMember *m, const KelRtpHeader *header) {
    const KelUint16 seq = header->sequenceNumber;
    const KelBool first = m->received == 0 && !m->receivedSinceReport;
    if (first) {
        KelRtcpRemoteMemberInitSeq_(m, seq);
        m->maxSeq = static_cast<KelUint16>(seq - 1);
    }
    // The 16-bit difference gives the forward distance across a wrap: from 65534 to 2 it is 4. A
    // late packet shows as a large distance: 998 after 1000 gives 65534.
    const KelUint16 udelta = static_cast<KelUint16>(seq - m->maxSeq);
    if (udelta < kMaxDropout) {
        // A small forward step to a lower number means the 16-bit sequence wrapped, so the
        // extended number gains 65,536.
        if (seq < m->maxSeq) {
            m->cycles += kSeqMod;
        }
        m->maxSeq = seq;
    } else if (udelta <= kSeqMod - kMaxMisorder) {
        // One far-off packet is not believed; two in a row restart the count. With 1000 as
        // highest, 20000 only sets badSeq to 20001, and if 20001 then arrives, counting begins
        // anew there.
        if (seq == m->badSeq) {
            KelRtcpRemoteMemberInitSeq_(m, seq);
        } else {
            m->badSeq = (static_cast<KelUint32>(seq) + 1) % kSeqMod;
        }
    }
    // Runs after a possible restart, so the restarting packet counts as one received against one
    // expected. Late and duplicate packets count too, which can make the cumulative loss negative.
    m->received += 1;
    m->receivedSinceReport = true;
    m->lastHeardTime = Now();
    m->lastRtpTime = m->lastHeardTime;
    m->activeSender = true;

    // Interarrival jitter (RFC 3550 A.8) in RTP timestamp units.
    const KelTime sinceBase = Now() - m->arrivalBaseTime;
    const KelInt64 rate = static_cast<KelInt64>(m->sampleRate);
    // Expresses the arrival time in RTP ticks, with seconds and remainder scaled separately to
    // avoid overflow. The 32-bit narrowing matches the wrap of RTP timestamps.
    const KelUint32 arrival =
        static_cast<KelUint32>(sinceBase / 1000000000 * rate + sinceBase % 1000000000 * rate / 1000000000);
    const KelInt32 transit = static_cast<KelInt32>(arrival - header->timestamp);
    // Timestamps come from the peer: the difference wraps modulo 2^32 like
    // the timestamps themselves instead of overflowing.
    const KelInt32 d = static_cast<KelInt32>(static_cast<KelUint32>(transit) - static_cast<KelUint32>(m->transit));
    // Negating in unsigned arithmetic also handles the most negative value, whose magnitude has no
    // signed 32-bit form.
    const KelUint32 magnitude = d < 0 ? 0u - static_cast<KelUint32>(d) : static_cast<KelUint32>(d);
    m->transit = transit;
    // The first packet has no previous transit to differ from: taking 0 for
    // it would start the jitter at the packet's arbitrary transit (the peer's
    // random timestamp base against our arrival clock) for a hundred packets.
    if (!first) {
        // A running average with gain 1/16, kept times 16 so that fractions survive; adding 8
        // rounds. From 160 (jitter 10), a difference of 26 gives 160 + 26 - 10 = 176, a jitter of
        // 11.
        m->jitterTimes16 += magnitude - ((m->jitterTimes16 + 8) >> 4);
    }
    if (m->hasTracker) {
        KelNackTrackerPacketReceived(&m->nackTracker, seq);
    }
    return true;
}

void KelRtcpRemoteMemberUpdateFromSr(KelRtcpRemoteMember *m, const KelRtcpSr *sr) {
    m->lastSrNtpTimestamp = sr->ntpTimestamp;
    // The receive time and NTP timestamp go together: the next report block returns them as DLSR
    // and LSR, from which the peer computes its round trip.
    m->lastSrReceiveTime = Now();
    m->lastHeardTime = m->lastSrReceiveTime;
}

void KelRtcpRemoteMemberUpdateRoundTripTime(KelRtcpRemoteMember *m, KelTime rtt) {
    if (rtt == KEL_TIME_INFINITE) {
        return;
    }
    if (m->roundTripTimeTimes8 == KEL_TIME_INFINITE) {
        m->roundTripTimeTimes8 = 8 * rtt;
    } else {
        // Moves the estimate an eighth of the way to the new sample. With an estimate of 100 ms,
        // stored as 800, a sample of 180 gives 800 + 180 - 100 = 880, or 110 ms.
        m->roundTripTimeTimes8 = m->roundTripTimeTimes8 + rtt - m->roundTripTimeTimes8 / 8;
    }
    KEL_LOG_DEBUG(kelRtcpLogCategory, "Updating round-trip time for member %p: new = %lld.%09ld, est = %lld.%09ld",
                  static_cast<void *>(m), static_cast<long long>(rtt / 1000000000),
                  static_cast<long>(rtt % 1000000000), static_cast<long long>(m->roundTripTimeTimes8 / 8 / 1000000000),
                  static_cast<long>(m->roundTripTimeTimes8 / 8 % 1000000000));
}

KelTime KelRtcpRemoteMemberGetRoundTripTime(const KelRtcpRemoteMember *m) {
    if (m->roundTripTimeTimes8 == KEL_TIME_INFINITE) {
        return KEL_TIME_INFINITE;
    }
    // Negative samples are allowed into the average, so the clamp to 0 happens only on reading.
    return m->roundTripTimeTimes8 < 0 ? 0 : m->roundTripTimeTimes8 / 8;
}

KelBool KelRtcpRemoteMemberPopulateReportBlock(KelRtcpRemoteMember *m, KelRtcpReportBlock *block) {
    if (!m->receivedSinceReport) {
        return false;
    }
    const KelUint32 extendedMax = m->cycles + m->maxSeq;
    // Counts both ends of the range. With baseSeq 65530, one wrap and maxSeq 5, extendedMax is
    // 65541 and 12 packets are expected: six before the wrap and six after.
    const KelUint32 expected = extendedMax - m->baseSeq + 1;
    const KelInt32 expectedInterval = static_cast<KelInt32>(expected - m->expectedPrior);
    const KelInt32 receivedInterval = static_cast<KelInt32>(m->received - m->receivedPrior);
    const KelInt32 lostInterval = expectedInterval - receivedInterval;
    // Remembering the totals closes the interval, so a second call without new RTP returns false
    // and a block that is thrown away loses its interval figures.
    m->expectedPrior = expected;
    m->receivedPrior = m->received;
    // Duplicates can make more packets arrive than were expected; that is reported as no loss, not
    // as a negative fraction.
    if (expectedInterval == 0 || lostInterval <= 0) {
        block->lossFraction = 0;
        m->lossFraction = 0;
    } else {
        // Fixed point with 256 as 1: 10 lost of 100 expected gives 25. At least one packet arrived
        // in the interval, so the loss stays below the number expected and the result fits in 8
        // bits. The member keeps a finer 32-bit version of the same ratio.
        block->lossFraction = static_cast<KelUint8>((static_cast<KelInt64>(lostInterval) << 8) / expectedInterval);
        const KelInt64 fraction = (static_cast<KelInt64>(lostInterval) << 32) / expectedInterval;
        m->lossFraction = fraction > 0xFFFFFFFFLL || fraction < 0 ? 0xFFFFFFFFu : static_cast<KelUint32>(fraction);
    }
    KelRtcpReportBlockSetPacketsLost(block, static_cast<KelInt32>(expected - m->received));
    block->extendedSequenceNumber = extendedMax;
    block->jitter = m->jitterTimes16 >> 4;
    if (m->lastSrReceiveTime != KEL_TIME_INFINITE) {
        // The middle 32 bits of the NTP time: the low 16 bits of the seconds and the high 16 of
        // the fraction.
        block->lastSrTime = static_cast<KelUint32>(m->lastSrNtpTimestamp >> 16);
        const KelTime delay = Now() - m->lastSrReceiveTime;
        // In units of 1/65536 s: a delay of 1.25 s becomes 65,536 + 16,384 = 81,920.
        block->delaySinceLastSr = static_cast<KelUint32>(delay / 1000000000 * 65536 + delay % 1000000000 * 65536 / 1000000000);
    } else {
        block->lastSrTime = 0;
        block->delaySinceLastSr = 0;
    }
    block->source = m->ssrc.value;
    m->receivedSinceReport = false;
    return true;
}

KelUint8 KelRtcpRemoteMemberStartFir(KelRtcpRemoteMember *m) {
    m->sendingFir = true;
    // Each call takes a new number, which marks a new request to the peer. To repeat a pending
    // request, read the current number with KelRtcpRemoteMemberGetFirSequence instead.
    m->firSequence = static_cast<KelUint8>(m->firSequence + 1);
    return m->firSequence;
}

KelBool KelRtcpRemoteMemberNackPackets(KelRtcpRemoteMember *m, KelUint32 windowSize) {
    if (m->hasTracker) {
        if (windowSize == 0) {
            KelNackTrackerDestruct(&m->nackTracker);
            m->hasTracker = false;
            return true;
        }
        return KelNackTrackerResize(&m->nackTracker, windowSize);
    }
    if (windowSize == 0) {
        return true;
    }
    // The flag is set only once construction has succeeded, so a failure leaves the member without
    // a tracker and the call can be tried again.
    if (!KelNackTrackerConstruct(&m->nackTracker, windowSize, m->cname.allocator)) {
        return false;
    }
    m->hasTracker = true;
    return true;
}

void KelRtcpRemoteMemberResetNacks(KelRtcpRemoteMember *m) {
    if (m->hasTracker) {
        KelNackTrackerReset(&m->nackTracker);
    }
}

KelBool KelRtcpRemoteMemberSendNack(KelRtcpRemoteMember *m, KelUint16 seq) {
    // As in the NACK functions below, the flag is tested first so that an unconstructed tracker is
    // not reached; without one the answer is simply false.
    return m->hasTracker && KelNackTrackerSendNack(&m->nackTracker, seq);
}

KelBool KelRtcpRemoteMemberIsSendingNack(const KelRtcpRemoteMember *m, KelUint16 seq) {
    return m->hasTracker && KelNackTrackerIsSendingNack(&m->nackTracker, seq);
}

KelBool KelRtcpRemoteMemberClearNack(KelRtcpRemoteMember *m, KelUint16 seq) {
    return m->hasTracker && KelNackTrackerClearNack(&m->nackTracker, seq);
}

KelBool KelRtcpRemoteMemberClearNacks(KelRtcpRemoteMember *m, KelUint16 first, KelUint16 end) {
    return m->hasTracker && KelNackTrackerClearNacks(&m->nackTracker, first, end);
}

KelBool KelRtcpRemoteMemberClearNacksBefore(KelRtcpRemoteMember *m, KelUint16 seq) {
    return m->hasTracker && KelNackTrackerClearNacksBefore(&m->nackTracker, seq);
}

KelBool KelRtcpRemoteMemberAppendNackPackets(KelRtcpRemoteMember *m, KelUint32 senderSsrc,
                                             KelVector_KelRtcpSubpacket *out) {
    // The member's own SSRC names the media source whose packets are missing, while senderSsrc is
    // the local source asking for them.
    return m->hasTracker && KelNackTrackerAppendNackPackets(&m->nackTracker, senderSsrc, m->ssrc.value, out);
}

KelUint32 KelRtcpRemoteMemberGetLossFraction(const KelRtcpRemoteMember *m) {
    // Without a tracker the value dates from the last filled report block: it is 0 before the
    // first and does not change while no RTP arrives.
    return m->hasTracker ? KelNackTrackerGetLossFraction(&m->nackTracker) : m->lossFraction;
}
