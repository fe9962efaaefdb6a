// The report schedule, and building and sending compound packets: regular
// reports, early feedback packets and BYE.
#include "Kel/Rtp/KelRtcpSessionInternal.h"

using namespace kelrtcpsession;

namespace {

// ---- schedule ----

KelTime RandomStep(KelRtcpSession *s, KelTime t) {
    // The upper 16 bits give r from 0 to 65535, so the result runs from half of t to just under
    // one and a half t, with t as its mean. For t = 100 ms, r = 0 gives 50 ms and r = 32768 gives
    // 100 ms.
    const KelUint32 r = KelPseudoRandomGeneratorGetUint32(&s->random) >> 16;
    return t / 2 + (t * r) / 65536;
}

KelTime GetRtcpInterval(KelRtcpSession *s) {
    // Without a bandwidth there is nothing to divide by, so the regular interval stands in.
    if (s->sessionBandwidth == 0) {
        return s->regularInterval;
    }
    // The average is kept in sixteenths of a byte; adding 8 before the division rounds it to whole
    // bytes. A stored 1600 is 100 bytes or 800 bits, which at 8000 bits per second gives t =
    // 100,000,000 ns, a tenth of a second.
    const KelInt64 averageBits = static_cast<KelInt64>((s->averageRtcpSizeTimes16 + 8) / 16) * 8;
    const KelTime t = averageBits * 1000000000LL / static_cast<KelInt64>(s->sessionBandwidth);
    // The longer interval is reported but still returned, so the grid steps grow past the regular
    // interval when the bandwidth is small. DeterministicInterval, in contrast, returns whichever
    // is larger.
    if (t > s->regularInterval) {
        KEL_LOG_WARNING(kelRtcpFeedbackLogCategory,
                        "Session %p: RTCP feedback interval %lld.%09ld is greater than regular interval %lld.%09ld, "
                        "avgRtcpBits=%lu, bw=%lu",
                        static_cast<void *>(s), Secs(t), Nanos(t), Secs(s->regularInterval),
                        Nanos(s->regularInterval), Ul(averageBits), Ul(s->sessionBandwidth));
    }
    return t;
}

}  // namespace

namespace kelrtcpsession {

// Picks the time of the next regular packet on a grid of random steps, and remembers the last grid
// point before it, up to which early feedback can still have a slot of its own. It sets times
// only; the caller arms the timer.
void CalcNextRegularRtcpTime(KelRtcpSession *s) {
    const KelTime now = Now();
    if (s->previousRegularRtcp == KEL_TIME_INFINITE) {
        s->nextRegularRtcp = now;
        KEL_LOG_DEBUG(kelRtcpLogCategory,
                      "Session %p: never sent RTCP, scheduling regular packet immediately, currentTime=%lld.%09ld",
                      static_cast<void *>(s), Secs(now), Nanos(now));
        return;
    }
    const KelTime t = GetRtcpInterval(s);
    const KelTime r = s->regularInterval;
    const KelTime randomizedRegular = RandomStep(s, r);
    // The report is due one randomised regular interval after the previous one, but not in the
    // past if the session fell behind.
    const KelTime cutoff = std::max(s->previousRegularRtcp + randomizedRegular, now);
    // The walk starts at most two intervals before the cutoff instead of at the previous report.
    // As a step is about t/2 or more, a handful of rounds reach the cutoff however long the
    // regular interval is.
    KelTime slot = std::max(s->previousRegularRtcp, cutoff - 2 * t);
    KelTime candidate = slot;
    KelTime step = 0;
    if (t <= 0) {
        // No packet has been sent yet to give an average size: a zero step
        // would never reach the cutoff, so the grid collapses onto it.
        slot = std::max(slot, cutoff);
        candidate = cutoff;
    } else {
        for (;;) {
            step = RandomStep(s, t);
            candidate = slot + step;
            // The first point at or past the cutoff wins. With t = 0.1 s and a cutoff of 5 s the
            // walk starts at 4.8 s; steps of 0.10, 0.06 and 0.12 lead to 4.90, 4.96 and 5.08, so
            // the slot is 4.96 s and the report goes at 5.08 s.
            if (candidate >= cutoff) {
                break;
            }
            slot = candidate;
        }
    }
    s->lastFeedbackSlot = slot;
    s->nextRegularRtcp = candidate;
    KEL_LOG_DEBUG(kelRtcpLogCategory,
                  "Session=%p: avgRtcpSize=%lu, bw=%lu, interval=%lld.%09ld, randomized=%lld.%09ld, "
                  "regularInterval=%lld.%09ld, randomizedRegular=%lld.%09ld, previousTime=%lld.%09ld, "
                  "currentTime=%lld.%09ld, cutoffTime=%lld.%09ld, nextTime=%lld.%09ld",
                  static_cast<void *>(s), Ul(s->averageRtcpSizeTimes16 / 16), Ul(s->sessionBandwidth), Secs(t),
                  Nanos(t), Secs(step), Nanos(step), Secs(r), Nanos(r), Secs(randomizedRegular),
                  Nanos(randomizedRegular), Secs(s->previousRegularRtcp), Nanos(s->previousRegularRtcp), Secs(now),
                  Nanos(now), Secs(cutoff), Nanos(cutoff), Secs(candidate), Nanos(candidate));
}

// Whether the feedback timer may be armed at nextFeedbackRtcp.
KelBool CalcRtcpFeedbackTime(KelRtcpSession *s) {
    const KelTime now = Now();
    if (s->nextFeedbackRtcp != KEL_TIME_INFINITE) {
        // Feedback due no earlier than the regular packet rides in it, so no timer is wanted.
        if (s->nextFeedbackRtcp >= s->nextRegularRtcp) {
            return false;
        }
        // A planned time still ahead is kept, because it spaces this packet from the one sent
        // before.
        if (s->nextFeedbackRtcp >= now) {
            return true;
        }
    }
    // No time planned yet, or the planned one has passed: the feedback may go almost at once. The
    // 5 ms wait lets further requests gather in the same packet.
    s->nextFeedbackRtcp = now + kEarlyFeedbackDelay;
    return true;
}

// Arms the feedback timer unless it is pending or the feedback rides in the
// next regular packet; the timer reset's result, or true.
KelBool ArmFeedbackTimer(KelRtcpSession *s) {
    // True here says that nothing failed, not that the timer was set: the feedback leaves with the
    // pending timer or with the regular packet.
    if (KelTimerPending(&s->feedbackTimer) || !CalcRtcpFeedbackTime(s)) {
        return true;
    }
    if (!KelTimerResetAbsolute(&s->feedbackTimer, s->nextFeedbackRtcp, nullptr)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Timer reset failed for feedback");
        return false;
    }
    return true;
}

}  // namespace kelrtcpsession

namespace {

// Runs after a packet has been sent and moves nextFeedbackRtcp on, so that early feedback keeps to
// the bandwidth grid. It may also push the regular report back by a step.
void CalcNextRtcpFeedbackCandidate(KelRtcpSession *s) {
    const KelTime t = GetRtcpInterval(s);
    // There is still a grid point left before the regular report, so the next feedback gets a slot
    // of its own. The infinite values of a session that has not reported yet must not enter the
    // sums below.
    if (s->lastFeedbackSlot != KEL_TIME_INFINITE && s->nextFeedbackRtcp < s->lastFeedbackSlot && t > 0 &&
        s->previousRegularRtcp != KEL_TIME_INFINITE) {
        KelTime slot = std::max(s->previousRegularRtcp, s->nextFeedbackRtcp - 2 * t);
        // Walks the grid up to the feedback time just used and then takes one more step beyond it,
        // so two feedback packets are at least about half an interval apart.
        do {
            slot += RandomStep(s, t);
        } while (slot < s->nextFeedbackRtcp);
        const KelTime candidate = slot + RandomStep(s, t);
        // Capped at the regular report. When both times are equal, CalcRtcpFeedbackTime refuses
        // the timer and the feedback rides along.
        s->nextFeedbackRtcp = std::min(candidate, s->nextRegularRtcp);
        return;
    }
    // No slot is left, so the regular report gives up its time and moves one step on. With a last
    // slot of 4.96 s, feedback at 4.97 s and the report due at 5.08 s, the last slot becomes 5.08
    // s and, after a 0.10 s step, report and next feedback fall at 5.18 s.
    s->lastFeedbackSlot = s->nextRegularRtcp;
    s->nextRegularRtcp = s->nextRegularRtcp + RandomStep(s, t);
    s->nextFeedbackRtcp = s->nextRegularRtcp;
    // The regular timer is still set for the old time. The flag makes SendRegularRtcp re-arm for
    // the new time at that firing instead of sending.
    s->skipRegular = true;
}

// ---- building ----

KelVector_KelRtcpReportBlock *BlocksOf(KelRtcpSubpacket *p) {
    // Whatever is not an SR is read as an RR, so p must come from BeginReport.
    return p->unk.type == KEL_RTCP_SR ? &p->sr.reportBlocks : &p->rr.reportBlocks;
}

// Places a subpacket at the next position of the build packet and destroys it.
// A position the packet already holds (from the packet built before) takes
// the subpacket as it is, and the old one is destroyed in its stead.
KelBool Place(KelRtcpSession *s, KelSizeT *placed, KelRtcpSubpacket *p) {
    // placed counts what belongs to the packet being built, while the packet may still hold more
    // from the last one. The leftovers stay until the builder sets the subpacket count.
    if (*placed < KelRtcpPacketGetSubpacketCount(&s->buildPacket)) {
        KelRtcpSubpacketSwap(KelVectorAt(&s->buildPacket.subpackets, *placed), p);
        KelRtcpSubpacketDestruct(p);
        ++*placed;
        return true;
    }
    const KelBool ok = KelRtcpPacketSetSubpacket(&s->buildPacket, *placed, p);
    // p is destroyed whether or not it could be placed, so a caller must not destroy it again
    // after Place.
    KelRtcpSubpacketDestruct(p);
    if (ok) {
        ++*placed;
    }
    return ok;
}

// Starts an SR if the member sends RTP and maySr allows it, otherwise an RR. On failure out has
// already been destroyed, and the caller must leave it alone.
KelBool BeginReport(KelRtcpSession *s, KelRtcpLocalMember *m, KelBool maySr, KelRtcpSubpacket *out) {
    if (maySr && KelRtcpLocalMemberIsSender(m)) {
        KelRtcpSrConstructDefault(&out->sr, s->allocator);
        if (KelRtcpLocalMemberPopulateSr(m, &out->sr)) {
            return true;
        }
        KelRtcpSrDestruct(&out->sr);
        return false;
    }
    KelRtcpRrConstructDefault(&out->rr, s->allocator);
    if (KelRtcpLocalMemberPopulateRr(m, &out->rr)) {
        return true;
    }
    KelRtcpRrDestruct(&out->rr);
    return false;
}

// An RR without report blocks, 8 bytes long. RFC 3550 wants every compound packet to begin with a
// report, and this is the shortest one that will do.
KelBool BuildTrivialRr(KelRtcpSession *s, KelUint32 ssrc, KelRtcpSubpacket *out) {
    if (!KelRtcpRrConstructDefault(&out->rr, s->allocator)) {
        return false;
    }
    out->rr.source = ssrc;
    return true;
}

// An SDES with one chunk that carries the member's CNAME alone, for packets that should stay
// small. After a failure out holds nothing to destroy.
KelBool ConstructMinimalSdes(KelRtcpSession *s, const KelRtcpLocalMember *m, KelRtcpSubpacket *out) {
    KelRtcpSdesChunk chunk;
    if (!KelRtcpSdesConstructDefault(&out->sdes, s->allocator)) {
        return false;
    }
    // The chunk is filled where it lies in the subpacket, not copied there.
    KelRtcpSdesChunkConstructDefault(&chunk, s->allocator);
    KelBool ok = KelVectorPushBack(&out->sdes.chunks, &chunk);
    KelRtcpSdesChunkDestruct(&chunk);
    ok = ok && KelRtcpLocalMemberPopulateMinimalSdesChunk(m, KelVectorAt(&out->sdes.chunks, 0));
    if (!ok) {
        KelRtcpSdesDestruct(&out->sdes);
    }
    return ok;
}

// Adds chunks to SDES subpackets of at most 15 chunks within the datagram
// budget, placing each full one. A chunk that alone exceeds the budget still
// goes out alone; no empty SDES is placed before it.
struct SdesBuilder {
    KelRtcpSession *s;
    // Points at the caller's own counter, so reports, SDES and whatever follows share one run of
    // positions.
    KelSizeT *placed;
    KelRtcpSubpacket sdes;
    // True while sdes holds a constructed subpacket. It is cleared before each Place, which
    // destroys the subpacket, so the destructor does not destroy it a second time.
    KelBool open = false;

    KelBool Add(KelRtcpSdesChunk *chunk) {
        if (!open) {
            if (!KelRtcpSdesConstructDefault(&sdes.sdes, s->allocator)) {
                return false;
            }
            open = true;
        }
        if (!KelVectorPushBack(&sdes.sdes.chunks, chunk)) {
            return false;
        }
        // The 8 bytes held back from 1300 leave room for the RR that BuildPrefix puts before an
        // SDES in a follow-on datagram. With an overhead of 28 the budget is 1264 bytes.
        const KelSizeT budget = kSdesBudget - s->packetOverhead;
        const KelSizeT chunks = KelVectorSize(&sdes.sdes.chunks);
        // The chunk is added first and measured in place. If it takes the SDES from 1200 to 1300
        // bytes against a budget of 1264, it is taken off again, the others are placed, and it
        // opens a new SDES. The recursion is one level deep, as a lone chunk does not meet this
        // test.
        if (chunks > 1 && KelRtcpSubpacketGetNetworkPacketLength(&sdes) > budget) {
            KelVectorPopBack(&sdes.sdes.chunks);
            open = false;
            if (!Place(s, placed, &sdes)) {
                return false;
            }
            return Add(chunk);
        }
        if (chunks == kMaxChunksPerSdes) {
            open = false;
            return Place(s, placed, &sdes);
        }
        return true;
    }
    // Places the last, partly filled SDES; without this call its chunks would be lost. When the
    // final chunk happened to fill its SDES, nothing is open and there is nothing to do.
    KelBool Finish() {
        if (!open) {
            return true;
        }
        open = false;
        if (KelVectorEmpty(&sdes.sdes.chunks)) {
            KelRtcpSubpacketDestruct(&sdes);
            return true;
        }
        return Place(s, placed, &sdes);
    }
    // Covers the builders' early returns, where an SDES was begun but Finish was not reached.
    ~SdesBuilder() {
        if (open) {
            KelRtcpSubpacketDestruct(&sdes);
        }
    }
};

// Gathers the requests of all flagged members into one FIR subpacket at the end of the feedback
// queue. The flags stay set, so the next packet asks again.
KelBool AddOutstandingFirPackets(KelRtcpSession *s, KelUint32 sender) {
    if (s->outstandingFir == 0) {
        return true;
    }
    KelRtcpSubpacket fir;
    if (!KelRtcpPsfbFirConstructDefault(&fir.psfb.fir, s->allocator)) {
        return false;
    }
    fir.psfb.fir.sender = sender;
    // In an FIR the common media source field is unused and 0 (RFC 5104); the sources meant are
    // named in the entries.
    fir.psfb.fir.mediaSource = 0;
    KelBool ok = true;
    ForEachMember(&s->remoteMembers, [&](KelRtcpRemoteMember *m) {
        if (m->sendingFir) {
            KelRtcpPsfbFirEntry e;
            KelRtcpPsfbFirEntryConstructFull(&e, m->ssrc.value, m->firSequence);
            // The member's current sequence number goes out unchanged, so a repeat is seen as the
            // same request and not as a new one.
            ok = ok && KelVectorPushBack(&fir.psfb.fir.fci, &e);
        }
    });
    if (ok && KelVectorSize(&fir.psfb.fir.fci) != s->outstandingFir) {
        // A count out of step is repaired rather than trusted: it follows
        // received packets, which must never stop the process.
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Session %p: %lu FIR requests found, %lu counted",
                      static_cast<void *>(s), Ul(KelVectorSize(&fir.psfb.fir.fci)), Ul(s->outstandingFir));
        s->outstandingFir = static_cast<KelUint32>(KelVectorSize(&fir.psfb.fir.fci));
    }
    ok = ok && KelVectorPushBack(&s->pendingFeedback, &fir);
    KelRtcpSubpacketDestruct(&fir);
    return ok;
}

// Lets each member with active NACKs append its own subpackets to the feedback queue. After a
// failure the remaining members are passed over.
KelBool AddOutstandingNackPackets(KelRtcpSession *s, KelUint32 sender) {
    if (s->outstandingNacks == 0) {
        return true;
    }
    KelBool ok = true;
    ForEachMember(&s->remoteMembers, [&](KelRtcpRemoteMember *m) {
        if (KelRtcpRemoteMemberHasActiveNacks(m)) {
            ok = ok && KelRtcpRemoteMemberAppendNackPackets(m, sender, &s->pendingFeedback);
        }
    });
    return ok;
}

KelBool AppendPendingFeedback(KelRtcpSession *s, KelSizeT *placed) {
    const KelSizeT n = KelVectorSize(&s->pendingFeedback);
    // An empty queue has no element 0 to point at, so it is handled before the range is formed.
    if (n != 0 && !KelRtcpPacketAppendSubpackets(&s->buildPacket, KelVectorAt(&s->pendingFeedback, 0),
                                                 KelVectorAt(&s->pendingFeedback, 0) + n)) {
        return false;
    }
    *placed += n;
    // Emptied only once the packet has taken the subpackets; if the append fails they stay queued
    // for a later packet.
    KelVectorClear(&s->pendingFeedback);
    return true;
}

void UpdateAverageSize(KelRtcpSession *s, KelSizeT total) {
    const KelUint32 t = static_cast<KelUint32>(total);
    if (s->averageRtcpSizeTimes16 == 0) {
        // The first packet sets the average outright; starting from 0 would make the interval far
        // too short for many packets.
        s->averageRtcpSizeTimes16 = 16 * t;
    } else {
        // A moving average in which the new packet weighs one sixteenth, as in RFC 3550. From a
        // stored 1600 (100 bytes), a packet of 260 bytes gives 1600 + 260 - 100 = 1760, which is
        // 110 bytes.
        s->averageRtcpSizeTimes16 = s->averageRtcpSizeTimes16 + t - ((s->averageRtcpSizeTimes16 + 8) / 16);
    }
}

// The prefix for a follow-on datagram whose first subpacket has this type:
// null for a report, an RR for SDES, an RR and the CNAME otherwise.
KelBool BuildPrefix(KelRtcpSession *s, KelUint32 type, const KelRtcpPacket **prefix) {
    // A report can open a compound packet itself, so it needs nothing before it.
    if (type == KEL_RTCP_SR || type == KEL_RTCP_RR) {
        *prefix = nullptr;
        return true;
    }
    KelRtcpLocalMember *receiver = GetLocalReceiver(s);
    if (!receiver) {
        return false;
    }
    KelSizeT placed = 0;
    KelRtcpSubpacket p;
    if (!BuildTrivialRr(s, receiver->ssrc.value, &p) ||
        !KelRtcpPacketSetSubpacket(&s->prefixPacket, placed++, &p)) {
        return false;
    }
    KelRtcpSubpacketDestruct(&p);
    if (type != KEL_RTCP_SDES) {
        if (!ConstructMinimalSdes(s, receiver, &p)) {
            return false;
        }
        const KelBool ok = KelRtcpPacketSetSubpacket(&s->prefixPacket, placed++, &p);
        KelRtcpSubpacketDestruct(&p);
        if (!ok) {
            return false;
        }
    }
    // The prefix packet is reused: without the trim, an RR-only prefix would still carry the CNAME
    // of an earlier, longer one.
    KelRtcpPacketSetSubpacketCount(&s->prefixPacket, placed);
    *prefix = &s->prefixPacket;
    return true;
}

// Sends the build packet in datagrams of at most 1,300 bytes with overhead.
KelBool SendRtcpPacket(KelRtcpSession *s) {
    // The overhead counts against the limit: with 28 bytes set, a datagram may hold 1272 bytes of
    // RTCP.
    const KelSizeT maxSize = kMaxDatagram - s->packetOverhead;
    const KelSizeT count = KelRtcpPacketGetSubpacketCount(&s->buildPacket);
    KelSizeT next = 0;
    // Fills the datagram from position 0 and reports in next the first subpacket that did not go
    // in. If next is below count, the loop carries on from there.
    if (!KelRtcpPacketGetPartialNetworkPacket(&s->buildPacket, &s->datagram, 0, maxSize, nullptr, &next)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't build network packet for RTCP packet");
        return false;
    }
    s->send(s, &s->datagram);
    KelSizeT total = s->datagram.length + s->packetOverhead;
    while (next < count) {
        const KelRtcpPacket *prefix = nullptr;
        if (!BuildPrefix(s, KelRtcpSubpacketGetType(KelRtcpPacketGetSubpacket(&s->buildPacket, next)), &prefix)) {
            KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't build prefix subpackets for followon RTCP packet");
            // Datagrams already handed to send cannot be recalled; the average is then left as it
            // was.
            return false;
        }
        KelSizeT after = next;
        if (!KelRtcpPacketGetPartialNetworkPacket(&s->buildPacket, &s->datagram, next, maxSize, prefix, &after)) {
            KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't build network packet for followon RTCP packet");
            return false;
        }
        // The same datagram string is refilled on the next round, so what the callback is given
        // holds only during the call.
        s->send(s, &s->datagram);
        total += s->datagram.length + s->packetOverhead;
        next = after;
    }
    // All datagrams of one report count as a single packet, overhead included, so a split report
    // lengthens the interval by its full cost.
    UpdateAverageSize(s, total);
    return true;
}

// Steps 3 to 7 of a regular packet; silent members' feedback is dropped and
// their SSRCs collected in abandoned.
KelBool BuildRegularPacket(KelRtcpSession *s, KelRtcpLocalMember *receiver, KelVector_KelUint32 *abandoned) {
    KelSizeT placed = 0;
    KelRtcpSubpacket report;
    // The receiver's report comes first and carries the blocks about remote senders; it is an SR
    // if the receiver itself sends RTP.
    if (!BeginReport(s, receiver, true, &report)) {
        return false;
    }
    KelBool open = true;
    KelBool ok = true;
    KelSizeT remoteSenders = 0;
    ForEachMember(&s->remoteMembers, [&](KelRtcpRemoteMember *m) {
        if (!ok) {
            return;
        }
        // A silent member gets no report block, and repair requests to it are given up. Both
        // counts are lowered with the member's state, because they decide whether the feedback
        // timer is armed again.
        if (!KelRtcpRemoteMemberIsSender(m)) {
            KelBool dropped = false;
            if (m->sendingFir) {
                KelRtcpRemoteMemberStopFir(m);
                --s->outstandingFir;
                dropped = true;
            }
            if (KelRtcpRemoteMemberHasActiveNacks(m)) {
                KelRtcpRemoteMemberResetNacks(m);
                --s->outstandingNacks;
                dropped = true;
            }
            // The SSRC is collected once even if both FIR and NACKs were dropped. A failed push
            // costs the owner that notice, not the report.
            if (dropped && s->feedbackAbandoned && !KelVectorPushBack(abandoned, &m->ssrc.value)) {
                KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Error pushing source onto abandoned feedback vector");
            }
            return;
        }
        ++remoteSenders;
        // A further report is begun only when another sender turns up, so exactly 15 senders make
        // one report and no empty second. With 32 senders there are three, holding 15, 15 and 2
        // blocks; those after the first are RRs, as the sender information has already been given.
        if (!open) {
            if (!BeginReport(s, receiver, false, &report)) {
                ok = false;
                return;
            }
            open = true;
        }
        KelRtcpReportBlock block;
        KelRtcpReportBlockConstructDefault(&block);
        KelRtcpRemoteMemberPopulateReportBlock(m, &block);
        KelVector_KelRtcpReportBlock *blocks = BlocksOf(&report);
        if (!KelVectorPushBack(blocks, &block)) {
            ok = false;
            return;
        }
        if (KelVectorSize(blocks) == kMaxBlocksPerReport) {
            open = false;
            ok = Place(s, &placed, &report);
        }
    });
    // Also places the report when there were no remote senders, since the packet must begin with
    // one. If a block failed, the open report is destroyed here; if BeginReport failed, open is
    // false and nothing is left to destroy.
    if (open) {
        ok = ok ? Place(s, &placed, &report) : (KelRtcpSubpacketDestruct(&report), false);
    }
    if (!ok) {
        return false;
    }

    KelSizeT extraSenders = 0;
    // The other local members add a report without blocks, and only if they have something to say:
    // an SR for a sender, or an RR to carry a profile-specific extension.
    ForEachMember(&s->localMembers, [&](KelRtcpLocalMember *m) {
        if (!ok || m == receiver) {
            return;
        }
        KelRtcpSubpacket p;
        if (KelRtcpLocalMemberIsSender(m)) {
            ++extraSenders;
            ok = BeginReport(s, m, true, &p) && Place(s, &placed, &p);
        } else if (KelRtcpLocalMemberHasProfileSpecificExt(m)) {
            ok = BeginReport(s, m, false, &p) && Place(s, &placed, &p);
        }
    });
    if (!ok) {
        return false;
    }

    const KelSizeT localCount = KelUnorderedSize(&s->localMembers);
    SdesBuilder sdes{s, &placed, {}};
    ForEachMember(&s->localMembers, [&](KelRtcpLocalMember *m) {
        if (!ok || !KelRtcpLocalMemberHasSdes(m)) {
            return;
        }
        // With up to 64 local members everyone is described. From 65 on, just the senders and the
        // local receiver are, which keeps the packet from growing with the member count.
        if (localCount > kSdesForEveryoneLimit && !KelRtcpLocalMemberIsSender(m) && m != receiver) {
            return;
        }
        KelRtcpSdesChunk chunk;
        KelRtcpSdesChunkConstructDefault(&chunk, s->allocator);
        ok = KelRtcpLocalMemberPopulateSdesChunk(m, &chunk) && sdes.Add(&chunk);
        KelRtcpSdesChunkDestruct(&chunk);
    });
    if (!ok || !sdes.Finish()) {
        return false;
    }
    // Cuts off what a longer packet left behind. It must happen before the feedback is appended,
    // which goes to the end of the packet and would otherwise follow stale subpackets.
    KelRtcpPacketSetSubpacketCount(&s->buildPacket, placed);

    const KelSizeT pending = KelVectorSize(&s->pendingFeedback);
    // FIR and NACKs go into the queue first, behind the feedback already waiting, so that one
    // append moves everything.
    if (!AddOutstandingFirPackets(s, receiver->ssrc.value) || !AddOutstandingNackPackets(s, receiver->ssrc.value) ||
        !AppendPendingFeedback(s, &placed)) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtcpLogCategory,
                  "Session=%p: Built regular RTCP packet, %lu subpackets: %lu local members (%lu extra local "
                  "senders), %lu remote members (%lu remote senders), %lu outstanding FIR, %lu outstanding NACK, "
                  "%lu pending feedback.",
                  static_cast<void *>(s), Ul(placed), Ul(localCount), Ul(extraSenders),
                  Ul(KelUnorderedSize(&s->remoteMembers)), Ul(remoteSenders), Ul(s->outstandingFir),
                  Ul(s->outstandingNacks), Ul(pending));
    return true;
}

// Called with the mutex released, so the owner may call back into the session. The list holds
// SSRCs, not member pointers, because a member may be gone by then, and the callback is tested
// each round because it may unset itself.
void CallAbandoned(KelRtcpSession *s, KelVector_KelUint32 *abandoned) {
    for (KelSizeT i = 0; i < KelVectorSize(abandoned); ++i) {
        if (s->feedbackAbandoned) {
            s->feedbackAbandoned(s, *KelVectorAt(abandoned, i));
        }
    }
}

}  // namespace

namespace kelrtcpsession {

// The reporting interval without its random factor: the bandwidth share of
// the average packet, never below the regular interval.
KelTime DeterministicInterval(const KelRtcpSession *s) {
    if (s->sessionBandwidth == 0) {
        return s->regularInterval;
    }
    const KelInt64 averageBits = static_cast<KelInt64>((s->averageRtcpSizeTimes16 + 8) / 16) * 8;
    const KelTime t = averageBits * 1000000000LL / static_cast<KelInt64>(s->sessionBandwidth);
    // With t = 0.1 s and a regular interval of 5 s the result is 5 s, so a member is dropped after
    // more than 25 s of silence and a sender loses that status after more than 10 s without RTP.
    return std::max(t, s->regularInterval);
}

// Times out remote members as RFC 3550 6.3.5 does: senders without RTP for
// two intervals stop being senders, members heard from in nothing for five
// go (the owner is told, as for a BYE). A member that cannot be listed for
// removal (memory) is looked at again at the next report.
void TimeOutRemoteMembers(KelRtcpSession *s) {
    const KelTime now = Now();
    const KelTime td = DeterministicInterval(s);
    KelVector_KelUint32 gone;
    KelVectorConstructDefault(&gone, s->allocator);
    // The table may not be changed during the walk, so members to remove are listed by SSRC and
    // erased afterwards.
    ForEachMember(&s->remoteMembers, [&](KelRtcpRemoteMember *m) {
        if (m->activeSender && now - m->lastRtpTime > kelRtcpSenderTimeoutIntervals * td) {
            m->activeSender = false;
        }
        if (now - m->lastHeardTime > kelRtcpMemberTimeoutIntervals * td) {
            KelVectorPushBack(&gone, &m->ssrc.value);
        }
    });
    for (KelSizeT i = 0; i < KelVectorSize(&gone); ++i) {
        // Looked up again because erasing tells the owner, whose callback may itself have removed
        // a source further down the list.
        if (KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, *KelVectorAt(&gone, i))) {
            KEL_LOG_DEBUG(kelRtcpLogCategory, "Session %p: remote member %lu timed out", static_cast<void *>(s),
                          Ul(m->ssrc.value));
            EraseRemoteMember(s, m);
        }
    }
    if (KelUnorderedSize(&s->remoteMembers) < kelRtcpMaxRemoteMembers) {
        s->remoteTableFullLogged = false;
    }
    KelVectorDestruct(&gone);
}

void SendRegularRtcp(KelTimer *, void *userData) {
    KelRtcpSession *s = static_cast<KelRtcpSession *>(userData);
    Lock(s);
    // Early feedback has moved the report since this timer was set, so this firing just re-arms it
    // for the new time.
    if (s->skipRegular) {
        if (!KelTimerResetAbsolute(&s->regularTimer, s->nextRegularRtcp, nullptr)) {
            KEL_LOG_ERROR(kelRtcpLogCategory, "Timer reset failed");
        }
        s->skipRegular = false;
        Unlock(s);
        return;
    }
    // The callback may have been waiting for the mutex while StopRtcp ran; it must then neither
    // send nor arm the timer again.
    if (!s->started) {
        Unlock(s);
        return;
    }
    // Done before building, so that a sender that has gone quiet no longer gets a report block.
    TimeOutRemoteMembers(s);
    KelVector_KelUint32 abandoned;
    KelVectorConstructDefault(&abandoned, s->allocator);
    KelRtcpLocalMember *receiver = GetLocalReceiver(s);
    // A packet that cannot be built is skipped, but the schedule below runs on, so one failure
    // does not end reporting.
    if (!receiver || !BuildRegularPacket(s, receiver, &abandoned)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't build RTCP packet");
    } else {
        SendRtcpPacket(s);
    }
    CalcNextRtcpFeedbackCandidate(s);
    // Requests outlive the packet that carried them. While some are open the feedback timer is
    // armed to repeat them, unless the next feedback time falls on the regular report.
    if (s->outstandingFir != 0 || s->outstandingNacks != 0) {
        ArmFeedbackTimer(s);
    }
    // CalcNextRegularRtcpTime measures from this value, so it must be set first. Were it still
    // infinite after the first packet, the next one would be scheduled for now again.
    s->previousRegularRtcp = s->nextRegularRtcp;
    // The regular timer is re-armed right below at the new time, so a skip
    // set by the candidate computation would drop that packet.
    s->skipRegular = false;
    CalcNextRegularRtcpTime(s);
    if (!KelTimerResetAbsolute(&s->regularTimer, s->nextRegularRtcp, nullptr)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Timer reset failed");
    }
    // Released before the owner is told which sources were given up.
    Unlock(s);
    CallAbandoned(s, &abandoned);
    KelVectorDestruct(&abandoned);
}

void SendRtcpFeedback(KelTimer *, void *userData) {
    KelRtcpSession *s = static_cast<KelRtcpSession *>(userData);
    Lock(s);
    KEL_ASSERT(s->profile == KEL_RTCP_SESSION_AVPF);
    // The requests may have been cleared while the timer ran, for instance by an arriving picture,
    // and then no packet is needed.
    if (!s->started ||
        (KelVectorEmpty(&s->pendingFeedback) && s->outstandingFir == 0 && s->outstandingNacks == 0)) {
        Unlock(s);
        return;
    }
    KelRtcpLocalMember *receiver = GetLocalReceiver(s);
    const KelUint32 sender = receiver ? receiver->ssrc.value : 0;
    if (!AddOutstandingFirPackets(s, sender)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Couldn't add outstanding FIR packets");
        Unlock(s);
        return;
    }
    if (!AddOutstandingNackPackets(s, sender)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Couldn't add outstanding NACK packets");
        Unlock(s);
        return;
    }
    KelSizeT placed = 0;
    KelRtcpSubpacket p;
    // An empty RR, an SDES with the CNAME, then the feedback: the shortest compound packet that
    // may carry it. Without a local receiver there is no SSRC to send from and nothing goes out.
    KelBool ok = receiver && BuildTrivialRr(s, sender, &p) && Place(s, &placed, &p);
    // RFC 3550 requires a CNAME in each compound packet, so without one the feedback is not sent;
    // it stays in the queue.
    if (ok && !KelRtcpLocalMemberHasCname(receiver)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Local receiver does not have a CNAME");
        ok = false;
    }
    ok = ok && ConstructMinimalSdes(s, receiver, &p) && Place(s, &placed, &p);
    if (ok) {
        // The build packet usually still holds a longer regular report; it is trimmed to these two
        // subpackets before feedback is added at its end.
        KelRtcpPacketSetSubpacketCount(&s->buildPacket, placed);
        const KelSizeT pending = KelVectorSize(&s->pendingFeedback);
        ok = AppendPendingFeedback(s, &placed);
        if (ok) {
            KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory,
                          "Session=%p: Built RTCP feedback packet, %lu subpackets: %lu outstanding FIR, %lu "
                          "outstanding NACK, %lu pending feedback.",
                          static_cast<void *>(s), Ul(placed), Ul(s->outstandingFir), Ul(s->outstandingNacks),
                          Ul(pending));
            SendRtcpPacket(s);
        }
    }
    if (!ok) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Couldn't build RTCP packet");
        Unlock(s);
        return;
    }
    CalcNextRtcpFeedbackCandidate(s);
    // Re-armed just for FIR and NACK requests, which repeat. Queued subpackets have gone out with
    // this packet, and new ones arm the timer when they are queued. If the regular report comes
    // first, CalcRtcpFeedbackTime says no and the requests ride in it.
    if ((s->outstandingFir != 0 || s->outstandingNacks != 0) && CalcRtcpFeedbackTime(s) &&
        !KelTimerResetAbsolute(&s->feedbackTimer, s->nextFeedbackRtcp, nullptr)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Timer reset failed for feedback");
    }
    Unlock(s);
}

// With the mutex held once by the caller; releases it.
void StopRtcp(KelRtcpSession *s) {
    // Set under the mutex, so a timer callback that gets it next returns without sending.
    s->started = false;
    // The table is emptied directly, not through EraseRemoteMember, and the two counts go to 0
    // with the members they counted.
    KelUnorderedClear(&s->remoteMembers);
    s->outstandingFir = 0;
    s->outstandingNacks = 0;
    // Infinite means "never sent": after a new start the first regular packet is scheduled at
    // once, and the average size is learned afresh.
    s->previousRegularRtcp = KEL_TIME_INFINITE;
    s->nextRegularRtcp = KEL_TIME_INFINITE;
    s->lastFeedbackSlot = KEL_TIME_INFINITE;
    s->nextFeedbackRtcp = KEL_TIME_INFINITE;
    s->averageRtcpSizeTimes16 = 0;
    // The mutex must be free before the timers are stopped: a callback may be waiting for it, and
    // stopping a timer can wait for that callback.
    Unlock(s);
    KelTimerStop(&s->feedbackTimer);
    KelTimerStop(&s->regularTimer);
}

// Sends an RR, the CNAMEs of the leaving members and then their BYEs. Members with bye set are
// only read here; removing them is left to the caller.
KelBool SendBye(KelRtcpSession *s) {
    KelSizeT placed = 0;
    KelRtcpSubpacket p;
    KelRtcpLocalMember *receiver = GetLocalReceiver(s);
    if (!BuildTrivialRr(s, receiver ? receiver->ssrc.value : 0, &p) || !Place(s, &placed, &p)) {
        return false;
    }
    KelBool ok = true;
    SdesBuilder sdes{s, &placed, {}};
    ForEachMember(&s->localMembers, [&](KelRtcpLocalMember *m) {
        // A leaving member without a CNAME has no chunk but is still named in the BYE below.
        if (!ok || !m->bye || !KelRtcpLocalMemberHasCname(m)) {
            return;
        }
        KelRtcpSdesChunk chunk;
        KelRtcpSdesChunkConstructDefault(&chunk, s->allocator);
        ok = KelRtcpLocalMemberPopulateMinimalSdesChunk(m, &chunk) && sdes.Add(&chunk);
        KelRtcpSdesChunkDestruct(&chunk);
    });
    if (!ok || !sdes.Finish()) {
        return false;
    }
    KelBool byeOpen = false;
    KelRtcpSubpacket bye;
    ForEachMember(&s->localMembers, [&](KelRtcpLocalMember *m) {
        if (!ok || !m->bye) {
            return;
        }
        // A BYE holds one reason for all its sources, taken from the member that opens it. With 20
        // members leaving, the first BYE names 15 with the first member's reason, the second names
        // 5 with that of the sixteenth.
        if (!byeOpen) {
            ok = KelRtcpByeConstructDefault(&bye.bye, s->allocator) && KelRtcpByeSetReason(&bye.bye, &m->byeReason);
            if (!ok) {
                return;
            }
            byeOpen = true;
        }
        ok = KelVectorPushBack(&bye.bye.sources, &m->ssrc.value);
        if (ok && KelVectorSize(&bye.bye.sources) == kMaxSourcesPerBye) {
            byeOpen = false;
            ok = Place(s, &placed, &bye);
        }
    });
    // Places the last BYE if it has fewer than 15 sources, or destroys it if a source could not be
    // added.
    if (byeOpen) {
        ok = ok ? Place(s, &placed, &bye) : (KelRtcpSubpacketDestruct(&bye), false);
    }
    if (!ok) {
        return false;
    }
    // Drops leftovers of an earlier, longer packet, which would otherwise be sent after the BYE.
    KelRtcpPacketSetSubpacketCount(&s->buildPacket, placed);
    return SendRtcpPacket(s);
}

}  // namespace kelrtcpsession
