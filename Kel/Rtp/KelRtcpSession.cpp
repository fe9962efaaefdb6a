#include "Kel/Rtp/KelRtcpSession.h"

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelTime kAvpRegularInterval = 5000000000LL;
constexpr KelTime kEarlyFeedbackDelay = 5000000;  // 5 ms
constexpr KelSizeT kMaxDatagram = 1300;           // counted overhead included
constexpr KelSizeT kSdesBudget = 1292;            // the same, less an RR of 8 bytes
constexpr KelSizeT kMaxBlocksPerReport = 15;
constexpr KelSizeT kMaxChunksPerSdes = 15;
constexpr KelSizeT kMaxSourcesPerBye = 15;
constexpr KelSizeT kSdesForEveryoneLimit = 64;
constexpr KelSizeT kStuckFeedback = 100;

using LocalPair = KelPair<KelRtpSourceId, KelRtcpLocalMember>;
using RemotePair = KelPair<KelRtpSourceId, KelRtcpRemoteMember>;

KelTime Now() { return KelTimeGetCurrentMonotonicTime(); }
long long Secs(KelTime t) { return static_cast<long long>(t / 1000000000); }
long Nanos(KelTime t) { return static_cast<long>(t % 1000000000); }
unsigned long Ul(KelUint64 v) { return static_cast<unsigned long>(v); }

void Lock(KelRtcpSession *s) { KelMutexLock(s->mutex); }
void Unlock(KelRtcpSession *s) { KelMutexUnlock(s->mutex); }

template <typename V>
V *FindMember(KelUnordered<KelRtpSourceId, V> *map, KelUint32 ssrc) {
    const KelRtpSourceId key = {ssrc};
    auto it = KelUnorderedFind(map, &key);
    if (it.node == KelUnorderedEnd(map).node) {
        return nullptr;
    }
    return &KelListIteratorContentOf(it)->second;
}

// Calls f(member) for every member in table order; f may not erase.
template <typename V, typename F>
void ForEachMember(KelUnordered<KelRtpSourceId, V> *map, F f) {
    const KelListLink *end = KelUnorderedEnd(map).node;
    for (KelListLink *n = KelUnorderedBegin(map).node; n != end; n = n->next) {
        f(&KelListElementOf_<KelPair<KelRtpSourceId, V>>(n)->second);
    }
}

KelRtcpLocalMember *GetOrAddLocalMember(KelRtcpSession *s, KelUint32 ssrc) {
    if (KelRtcpLocalMember *m = FindMember(&s->localMembers, ssrc)) {
        return m;
    }
    LocalPair pair;
    pair.first.value = ssrc;
    if (!KelRtcpLocalMemberConstruct(&pair.second, ssrc, s->defaultSampleRate, s->allocator)) {
        return nullptr;
    }
    auto inserted = KelUnorderedInsert(&s->localMembers, &pair);
    KelRtcpLocalMemberDestruct(&pair.second);
    return KelListIteratorIsExceptional(inserted.first) ? nullptr : &KelListIteratorContentOf(inserted.first)->second;
}

KelRtcpRemoteMember *GetOrAddRemoteMember(KelRtcpSession *s, KelUint32 ssrc) {
    if (KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc)) {
        return m;
    }
    RemotePair pair;
    pair.first.value = ssrc;
    if (!KelRtcpRemoteMemberConstruct(&pair.second, ssrc, s->defaultSampleRate, s->allocator)) {
        return nullptr;
    }
    auto inserted = KelUnorderedInsert(&s->remoteMembers, &pair);
    KelRtcpRemoteMemberDestruct(&pair.second);
    return KelListIteratorIsExceptional(inserted.first) ? nullptr : &KelListIteratorContentOf(inserted.first)->second;
}

KelRtcpLocalMember *GetLocalReceiver(KelRtcpSession *s) {
    if (s->localReceiverChosen) {
        return FindMember(&s->localMembers, s->localReceiver);
    }
    if (KelUnorderedEmpty(&s->localMembers)) {
        KEL_LOG_DEBUG(kelRtcpLogCategory, "No local member available to be RTCP reciever");
        return nullptr;
    }
    KelRtcpLocalMember *first = &KelListIteratorContentOf(KelUnorderedBegin(&s->localMembers))->second;
    s->localReceiver = first->ssrc.value;
    s->localReceiverChosen = true;
    return first;
}

// Lowers the outstanding counts for a member about to go.
void ForgetFeedbackOf(KelRtcpSession *s, KelRtcpRemoteMember *m) {
    if (m->sendingFir && s->outstandingFir > 0) {
        --s->outstandingFir;
    }
    if (KelRtcpRemoteMemberHasActiveNacks(m) && s->outstandingNacks > 0) {
        --s->outstandingNacks;
    }
}

void EraseRemoteMember(KelRtcpSession *s, KelRtcpRemoteMember *m) {
    const KelRtpSourceId key = m->ssrc;
    ForgetFeedbackOf(s, m);
    KelUnorderedEraseKey(&s->remoteMembers, &key);
    if (s->remoteSourceRemoved) {
        s->remoteSourceRemoved(s, key.value);
    }
}

// ---- schedule ----

KelTime RandomStep(KelRtcpSession *s, KelTime t) {
    const KelUint32 r = KelPseudoRandomGeneratorGetUint32(&s->random) >> 16;
    return t / 2 + (t * r) / 65536;
}

KelTime GetRtcpInterval(KelRtcpSession *s) {
    if (s->sessionBandwidth == 0) {
        return s->regularInterval;
    }
    const KelInt64 averageBits = static_cast<KelInt64>((s->averageRtcpSizeTimes16 + 8) / 16) * 8;
    const KelTime t = averageBits * 1000000000LL / static_cast<KelInt64>(s->sessionBandwidth);
    if (t > s->regularInterval) {
        KEL_LOG_WARNING(kelRtcpFeedbackLogCategory,
                        "Session %p: RTCP feedback interval %lld.%09ld is greater than regular interval %lld.%09ld, "
                        "avgRtcpBits=%lu, bw=%lu",
                        static_cast<void *>(s), Secs(t), Nanos(t), Secs(s->regularInterval),
                        Nanos(s->regularInterval), Ul(averageBits), Ul(s->sessionBandwidth));
    }
    return t;
}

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
    const KelTime cutoff = std::max(s->previousRegularRtcp + randomizedRegular, now);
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
        if (s->nextFeedbackRtcp >= s->nextRegularRtcp) {
            return false;
        }
        if (s->nextFeedbackRtcp >= now) {
            return true;
        }
    }
    s->nextFeedbackRtcp = now + kEarlyFeedbackDelay;
    return true;
}

// Arms the feedback timer unless it is pending or the feedback rides in the
// next regular packet; the timer reset's result, or true.
KelBool ArmFeedbackTimer(KelRtcpSession *s) {
    if (KelTimerPending(&s->feedbackTimer) || !CalcRtcpFeedbackTime(s)) {
        return true;
    }
    if (!KelTimerResetAbsolute(&s->feedbackTimer, s->nextFeedbackRtcp, nullptr)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Timer reset failed for feedback");
        return false;
    }
    return true;
}

void CalcNextRtcpFeedbackCandidate(KelRtcpSession *s) {
    const KelTime t = GetRtcpInterval(s);
    if (s->lastFeedbackSlot != KEL_TIME_INFINITE && s->nextFeedbackRtcp < s->lastFeedbackSlot && t > 0 &&
        s->previousRegularRtcp != KEL_TIME_INFINITE) {
        KelTime slot = std::max(s->previousRegularRtcp, s->nextFeedbackRtcp - 2 * t);
        do {
            slot += RandomStep(s, t);
        } while (slot < s->nextFeedbackRtcp);
        const KelTime candidate = slot + RandomStep(s, t);
        s->nextFeedbackRtcp = std::min(candidate, s->nextRegularRtcp);
        return;
    }
    s->lastFeedbackSlot = s->nextRegularRtcp;
    s->nextRegularRtcp = s->nextRegularRtcp + RandomStep(s, t);
    s->nextFeedbackRtcp = s->nextRegularRtcp;
    s->skipRegular = true;
}

// ---- building ----

KelVector_KelRtcpReportBlock *BlocksOf(KelRtcpSubpacket *p) {
    return p->unk.type == KEL_RTCP_SR ? &p->sr.reportBlocks : &p->rr.reportBlocks;
}

// Places a subpacket at the next position of the build packet and destroys it.
KelBool Place(KelRtcpSession *s, KelSizeT *placed, KelRtcpSubpacket *p) {
    const KelBool ok = KelRtcpPacketSetSubpacket(&s->buildPacket, *placed, p);
    KelRtcpSubpacketDestruct(p);
    if (ok) {
        ++*placed;
    }
    return ok;
}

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

KelBool BuildTrivialRr(KelRtcpSession *s, KelUint32 ssrc, KelRtcpSubpacket *out) {
    if (!KelRtcpRrConstructDefault(&out->rr, s->allocator)) {
        return false;
    }
    out->rr.source = ssrc;
    return true;
}

KelBool ConstructMinimalSdes(KelRtcpSession *s, const KelRtcpLocalMember *m, KelRtcpSubpacket *out) {
    KelRtcpSdesChunk chunk;
    if (!KelRtcpSdesConstructDefault(&out->sdes, s->allocator)) {
        return false;
    }
    KelRtcpSdesChunkConstructDefault(&chunk, s->allocator);
    const KelBool ok =
        KelRtcpLocalMemberPopulateMinimalSdesChunk(m, &chunk) && KelVectorPushBack(&out->sdes.chunks, &chunk);
    KelRtcpSdesChunkDestruct(&chunk);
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
    KelSizeT *placed;
    KelRtcpSubpacket sdes;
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
        const KelSizeT budget = kSdesBudget - s->packetOverhead;
        const KelSizeT chunks = KelVectorSize(&sdes.sdes.chunks);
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
    ~SdesBuilder() {
        if (open) {
            KelRtcpSubpacketDestruct(&sdes);
        }
    }
};

KelBool AddOutstandingFirPackets(KelRtcpSession *s, KelUint32 sender) {
    if (s->outstandingFir == 0) {
        return true;
    }
    KelRtcpSubpacket fir;
    if (!KelRtcpPsfbFirConstructDefault(&fir.psfb.fir, s->allocator)) {
        return false;
    }
    fir.psfb.fir.sender = sender;
    fir.psfb.fir.mediaSource = 0;
    KelBool ok = true;
    ForEachMember(&s->remoteMembers, [&](KelRtcpRemoteMember *m) {
        if (m->sendingFir) {
            KelRtcpPsfbFirEntry e;
            KelRtcpPsfbFirEntryConstructFull(&e, m->ssrc.value, m->firSequence);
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
    if (n != 0 && !KelRtcpPacketAppendSubpackets(&s->buildPacket, KelVectorAt(&s->pendingFeedback, 0),
                                                 KelVectorAt(&s->pendingFeedback, 0) + n)) {
        return false;
    }
    *placed += n;
    KelVectorClear(&s->pendingFeedback);
    return true;
}

void UpdateAverageSize(KelRtcpSession *s, KelSizeT total) {
    const KelUint32 t = static_cast<KelUint32>(total);
    if (s->averageRtcpSizeTimes16 == 0) {
        s->averageRtcpSizeTimes16 = 16 * t;
    } else {
        s->averageRtcpSizeTimes16 = s->averageRtcpSizeTimes16 + t - ((s->averageRtcpSizeTimes16 + 8) / 16);
    }
}

// The prefix for a follow-on datagram whose first subpacket has this type:
// null for a report, an RR for SDES, an RR and the CNAME otherwise.
KelBool BuildPrefix(KelRtcpSession *s, KelUint32 type, const KelRtcpPacket **prefix) {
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
    KelRtcpPacketSetSubpacketCount(&s->prefixPacket, placed);
    *prefix = &s->prefixPacket;
    return true;
}

// Sends the build packet in datagrams of at most 1,300 bytes with overhead.
KelBool SendRtcpPacket(KelRtcpSession *s) {
    const KelSizeT maxSize = kMaxDatagram - s->packetOverhead;
    const KelSizeT count = KelRtcpPacketGetSubpacketCount(&s->buildPacket);
    KelSizeT next = 0;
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
            return false;
        }
        KelSizeT after = next;
        if (!KelRtcpPacketGetPartialNetworkPacket(&s->buildPacket, &s->datagram, next, maxSize, prefix, &after)) {
            KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't build network packet for followon RTCP packet");
            return false;
        }
        s->send(s, &s->datagram);
        total += s->datagram.length + s->packetOverhead;
        next = after;
    }
    UpdateAverageSize(s, total);
    return true;
}

// Steps 3 to 7 of a regular packet; silent members' feedback is dropped and
// their SSRCs collected in abandoned.
KelBool BuildRegularPacket(KelRtcpSession *s, KelRtcpLocalMember *receiver, KelVector_KelUint32 *abandoned) {
    KelSizeT placed = 0;
    KelRtcpSubpacket report;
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
            if (dropped && s->feedbackAbandoned && !KelVectorPushBack(abandoned, &m->ssrc.value)) {
                KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Error pushing source onto abandoned feedback vector");
            }
            return;
        }
        ++remoteSenders;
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
    if (open) {
        ok = ok ? Place(s, &placed, &report) : (KelRtcpSubpacketDestruct(&report), false);
    }
    if (!ok) {
        return false;
    }

    KelSizeT extraSenders = 0;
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
    KelRtcpPacketSetSubpacketCount(&s->buildPacket, placed);

    const KelSizeT pending = KelVectorSize(&s->pendingFeedback);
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

void CallAbandoned(KelRtcpSession *s, KelVector_KelUint32 *abandoned) {
    for (KelSizeT i = 0; i < KelVectorSize(abandoned); ++i) {
        if (s->feedbackAbandoned) {
            s->feedbackAbandoned(s, *KelVectorAt(abandoned, i));
        }
    }
}

void SendRegularRtcp(KelTimer *, void *userData) {
    KelRtcpSession *s = static_cast<KelRtcpSession *>(userData);
    Lock(s);
    if (s->skipRegular) {
        if (!KelTimerResetAbsolute(&s->regularTimer, s->nextRegularRtcp, nullptr)) {
            KEL_LOG_ERROR(kelRtcpLogCategory, "Timer reset failed");
        }
        s->skipRegular = false;
        Unlock(s);
        return;
    }
    if (!s->started) {
        Unlock(s);
        return;
    }
    KelVector_KelUint32 abandoned;
    KelVectorConstructDefault(&abandoned, s->allocator);
    KelRtcpLocalMember *receiver = GetLocalReceiver(s);
    if (!receiver || !BuildRegularPacket(s, receiver, &abandoned)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't build RTCP packet");
    } else {
        SendRtcpPacket(s);
    }
    CalcNextRtcpFeedbackCandidate(s);
    if (s->outstandingFir != 0 || s->outstandingNacks != 0) {
        ArmFeedbackTimer(s);
    }
    s->previousRegularRtcp = s->nextRegularRtcp;
    // The regular timer is re-armed right below at the new time, so a skip
    // set by the candidate computation would drop that packet.
    s->skipRegular = false;
    CalcNextRegularRtcpTime(s);
    if (!KelTimerResetAbsolute(&s->regularTimer, s->nextRegularRtcp, nullptr)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Timer reset failed");
    }
    Unlock(s);
    CallAbandoned(s, &abandoned);
    KelVectorDestruct(&abandoned);
}

void SendRtcpFeedback(KelTimer *, void *userData) {
    KelRtcpSession *s = static_cast<KelRtcpSession *>(userData);
    Lock(s);
    KEL_ASSERT(s->profile == KEL_RTCP_SESSION_AVPF);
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
    KelBool ok = receiver && BuildTrivialRr(s, sender, &p) && Place(s, &placed, &p);
    if (ok && !KelRtcpLocalMemberHasCname(receiver)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Local receiver does not have a CNAME");
        ok = false;
    }
    ok = ok && ConstructMinimalSdes(s, receiver, &p) && Place(s, &placed, &p);
    if (ok) {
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
    if ((s->outstandingFir != 0 || s->outstandingNacks != 0) && CalcRtcpFeedbackTime(s) &&
        !KelTimerResetAbsolute(&s->feedbackTimer, s->nextFeedbackRtcp, nullptr)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Timer reset failed for feedback");
    }
    Unlock(s);
}

// With the mutex held once by the caller; releases it.
void StopRtcp(KelRtcpSession *s) {
    s->started = false;
    KelUnorderedClear(&s->remoteMembers);
    s->outstandingFir = 0;
    s->outstandingNacks = 0;
    s->previousRegularRtcp = KEL_TIME_INFINITE;
    s->nextRegularRtcp = KEL_TIME_INFINITE;
    s->lastFeedbackSlot = KEL_TIME_INFINITE;
    s->nextFeedbackRtcp = KEL_TIME_INFINITE;
    s->averageRtcpSizeTimes16 = 0;
    Unlock(s);
    KelTimerStop(&s->feedbackTimer);
    KelTimerStop(&s->regularTimer);
}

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
    if (byeOpen) {
        ok = ok ? Place(s, &placed, &bye) : (KelRtcpSubpacketDestruct(&bye), false);
    }
    if (!ok) {
        return false;
    }
    KelRtcpPacketSetSubpacketCount(&s->buildPacket, placed);
    return SendRtcpPacket(s);
}

void ReceiverReportReceived(KelRtcpSession *s, KelRtcpRemoteMember *reporter, const KelRtcpReportBlock *block) {
    KelRtcpLocalMember *local = FindMember(&s->localMembers, block->source);
    if (!local) {
        return;
    }
    const KelTime rtt = KelRtcpLocalMemberCalculateRoundTripTime(local, block->lastSrTime, block->delaySinceLastSr);
    if (rtt != KEL_TIME_INFINITE) {
        KelRtcpRemoteMemberUpdateRoundTripTime(reporter, rtt);
    }
}

void ReportBlocksReceived(KelRtcpSession *s, KelUint32 reporterSsrc, KelVector_KelRtcpReportBlock *blocks) {
    KelRtcpRemoteMember *reporter = GetOrAddRemoteMember(s, reporterSsrc);
    if (!reporter) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't get/add remote member");
        return;
    }
    for (KelSizeT i = 0; i < KelVectorSize(blocks); ++i) {
        ReceiverReportReceived(s, reporter, KelVectorAt(blocks, i));
    }
}

void SdesReceived(KelRtcpSession *s, KelRtcpSdes *sdes) {
    KelString old;
    if (!KelStringConstructDefault(&old, s->allocator)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't construct KelString for old Cname");
        return;
    }
    for (KelSizeT c = 0; c < KelVectorSize(&sdes->chunks); ++c) {
        KelRtcpSdesChunk *chunk = KelVectorAt(&sdes->chunks, c);
        KelRtcpRemoteMember *m = GetOrAddRemoteMember(s, chunk->source);
        if (!m) {
            KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't get/add remote member");
            continue;
        }
        for (KelSizeT i = 0; i < KelVectorSize(&chunk->items); ++i) {
            KelRtcpSdesItem *item = KelVectorAt(&chunk->items, i);
            if (item->type != KEL_RTCP_SDES_CNAME) {
                continue;
            }
            KelBool changed = false;
            if (!KelRtcpRemoteMemberSetCname(m, &item->text, &changed, &old)) {
                KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't set remote member SDES");
            } else if (changed) {
                KEL_LOG_WARNING(kelRtcpLogCategory, "Remote member %lu changed CNAMEs (was %s, now %s) -- SSRC collision?",
                                Ul(chunk->source), KelStringGetCStr(&old), KelStringGetCStr(&item->text));
            }
        }
    }
    KelStringDestruct(&old);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime
// ---------------------------------------------------------------------------

KelRtcpSession *KelRtcpSessionConstruct(KelRtcpSession *s, KelUint32 profile, KelUint32 variant,
                                        KelRtcpSessionSendFunc send, KelRtcpSessionSubpacketFunc subpacketReceived,
                                        KelRtcpSessionSourceFunc localSourceRemoved,
                                        KelRtcpSessionSourceFunc remoteSourceRemoved, KelTimerManager *timerManager,
                                        KelTime minimumReportInterval, KelUint32 defaultSampleRate,
                                        KelUint64 sessionBandwidth, void *userData, KelMutex *mutex,
                                        KelAllocator *allocator) {
    if (variant != 1 || (profile != KEL_RTCP_SESSION_AVP && profile != KEL_RTCP_SESSION_AVPF) ||
        defaultSampleRate == 0) {
        return nullptr;
    }
    s->mutex = mutex;
    s->send = send;
    s->subpacketReceived = subpacketReceived;
    s->feedbackAbandoned = nullptr;
    s->localSourceRemoved = localSourceRemoved;
    s->remoteSourceRemoved = remoteSourceRemoved;
    s->timerManager = timerManager;
    s->defaultSampleRate = defaultSampleRate;
    s->userData = userData;
    s->localReceiver = 0;
    s->sessionBandwidth = sessionBandwidth;
    s->averageRtcpSizeTimes16 = 0;
    s->regularInterval = profile == KEL_RTCP_SESSION_AVP ? kAvpRegularInterval : minimumReportInterval;
    const KelUint64 seed = static_cast<KelUint64>(Now());
    KelPseudoRandomGeneratorConstruct(&s->random, static_cast<KelUint32>(seed),
                                      static_cast<KelUint32>(seed >> 32) & 0xFFFF);
    s->previousRegularRtcp = KEL_TIME_INFINITE;
    s->nextRegularRtcp = KEL_TIME_INFINITE;
    s->lastFeedbackSlot = KEL_TIME_INFINITE;
    s->nextFeedbackRtcp = KEL_TIME_INFINITE;
    s->packetOverhead = 28;
    s->profile = profile;
    s->started = false;
    s->localReceiverChosen = false;
    s->skipRegular = false;
    s->outstandingFir = 0;
    s->outstandingNacks = 0;
    s->allocator = allocator;

    KelRtcpPacketConstructDefault(&s->buildPacket, allocator);
    KelRtcpPacketConstructDefault(&s->prefixPacket, allocator);
    KelRtcpPacketConstructDefault(&s->receivePacket, allocator);
    KelVectorConstructDefault(&s->pendingFeedback, allocator);
    const KelBool stringOk = KelStringConstructDefault(&s->datagram, allocator) != nullptr;
    const KelBool localOk =
        stringOk && KelUnorderedConstruct(&s->localMembers, KelRtpSourceIdHash, 1, allocator, allocator) != nullptr;
    const KelBool remoteOk =
        localOk && KelUnorderedConstruct(&s->remoteMembers, KelRtpSourceIdHash, 1, allocator, allocator) != nullptr;
    const KelBool regularOk = remoteOk && KelTimerConstruct(&s->regularTimer, SendRegularRtcp, s, timerManager);
    const KelBool feedbackOk =
        regularOk && KelTimerConstruct(&s->feedbackTimer, SendRtcpFeedback, s, timerManager);
    if (!feedbackOk) {
        if (regularOk) {
            KelTimerDestruct(&s->regularTimer);
        }
        if (remoteOk) {
            KelUnorderedDestruct(&s->remoteMembers);
        }
        if (localOk) {
            KelUnorderedDestruct(&s->localMembers);
        }
        if (stringOk) {
            KelStringDestruct(&s->datagram);
        }
        KelVectorDestruct(&s->pendingFeedback);
        KelRtcpPacketDestruct(&s->receivePacket);
        KelRtcpPacketDestruct(&s->prefixPacket);
        KelRtcpPacketDestruct(&s->buildPacket);
        return nullptr;
    }
    return s;
}

void KelRtcpSessionDestruct(KelRtcpSession *s) {
    KelTimerDestruct(&s->feedbackTimer);
    KelTimerDestruct(&s->regularTimer);
    KelUnorderedDestruct(&s->remoteMembers);
    KelUnorderedDestruct(&s->localMembers);
    KelStringDestruct(&s->datagram);
    KelVectorDestruct(&s->pendingFeedback);
    KelRtcpPacketDestruct(&s->receivePacket);
    KelRtcpPacketDestruct(&s->prefixPacket);
    KelRtcpPacketDestruct(&s->buildPacket);
}

KelBool KelRtcpSessionStartRtcp(KelRtcpSession *s) {
    Lock(s);
    if (s->sessionBandwidth == 0) {
        KEL_LOG_DEBUG(kelRtcpLogCategory, "Session %p: session bandwidth == 0, RTCP not started", static_cast<void *>(s));
        Unlock(s);
        return false;
    }
    if (s->started) {
        Unlock(s);
        return true;
    }
    s->started = true;
    CalcNextRegularRtcpTime(s);
    KEL_LOG_INFO(kelRtcpLogCategory, "Session %p: RTCP started, next regular RTCP=%lld.%09ld", static_cast<void *>(s),
                 Secs(s->nextRegularRtcp), Nanos(s->nextRegularRtcp));
    const KelBool feedback =
        s->profile == KEL_RTCP_SESSION_AVPF &&
        (!KelVectorEmpty(&s->pendingFeedback) || s->outstandingFir != 0 || s->outstandingNacks != 0) &&
        CalcRtcpFeedbackTime(s);
    const KelTime regularAt = s->nextRegularRtcp;
    const KelTime feedbackAt = s->nextFeedbackRtcp;
    Unlock(s);
    KelBool ok = KelTimerResetAbsolute(&s->regularTimer, regularAt, nullptr);
    if (feedback) {
        ok = KelTimerResetAbsolute(&s->feedbackTimer, feedbackAt, nullptr) && ok;
    }
    return ok;
}

KelBool KelRtcpSessionStopRtcp(KelRtcpSession *s) {
    Lock(s);
    if (s->started) {
        StopRtcp(s);
    } else {
        Unlock(s);
    }
    return true;
}

KelBool KelRtcpSessionSetSessionBandwidth(KelRtcpSession *s, KelUint64 bitsPerSecond) {
    Lock(s);
    const KelUint64 old = s->sessionBandwidth;
    if (old == bitsPerSecond) {
        Unlock(s);
        return true;
    }
    s->sessionBandwidth = bitsPerSecond;
    if (old == 0) {
        KEL_LOG_INFO(kelRtcpLogCategory, "Starting RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu",
                     static_cast<void *>(s), 0UL, Ul(bitsPerSecond));
        Unlock(s);
        return KelRtcpSessionStartRtcp(s);
    }
    if (bitsPerSecond == 0 && s->started) {
        KEL_LOG_INFO(kelRtcpLogCategory, "Stopping RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu",
                     static_cast<void *>(s), Ul(old), 0UL);
        StopRtcp(s);
        return true;
    }
    Unlock(s);
    return true;
}

KelUint64 KelRtcpSessionGetSessionBandwidth(KelRtcpSession *s) {
    KelMutexLocker lock(s->mutex);
    return s->sessionBandwidth;
}

KelSizeT KelRtcpSessionGetPacketOverhead(KelRtcpSession *s) {
    KelMutexLocker lock(s->mutex);
    return s->packetOverhead;
}

void KelRtcpSessionSetPacketOverhead(KelRtcpSession *s, KelSizeT bytes) {
    KelMutexLocker lock(s->mutex);
    s->packetOverhead = bytes;
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

void KelRtcpSessionRtpSent(KelRtcpSession *s, const KelRtpHeader *header, const KelUint8 *payload,
                           KelSizeT payloadLength, KelTime wallClockTime) {
    KelMutexLocker lock(s->mutex);
    KelRtcpLocalMember *m = GetOrAddLocalMember(s, header->sourceId);
    if (!m) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't get/add local member");
        return;
    }
    KelRtcpLocalMemberUpdateFromRtp(m, header, payload, payloadLength, wallClockTime);
}

KelBool KelRtcpSessionRtpReceived(KelRtcpSession *s, const KelRtpHeader *header, const KelDataBuffer *) {
    KelMutexLocker lock(s->mutex);
    KelRtcpRemoteMember *m = GetOrAddRemoteMember(s, header->sourceId);
    if (!m) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't get/add remote member");
        return false;
    }
    const KelBool wasActive = KelRtcpRemoteMemberHasActiveNacks(m);
    KelRtcpRemoteMemberUpdateFromRtp(m, header);
    const KelBool active = KelRtcpRemoteMemberHasActiveNacks(m);
    if (wasActive && !active && s->outstandingNacks > 0) {
        --s->outstandingNacks;
    } else if (!wasActive && active) {
        ++s->outstandingNacks;
    }
    if (s->outstandingNacks != 0 && s->started && s->profile == KEL_RTCP_SESSION_AVPF) {
        ArmFeedbackTimer(s);
    }
    return true;
}

void KelRtcpSessionRtcpReceived(KelRtcpSession *s, const KelUint8 *bytes, KelSizeT length) {
    Lock(s);
    if (!KelStringAssignCStrLen(&s->datagram, reinterpret_cast<const char *>(bytes), length)) {
        KEL_LOG_DEBUG(kelRtcpLogCategory, "Couldn't assign RTCP packet string.");
        Unlock(s);
        return;
    }
    if (!KelRtcpPacketParseNetworkPacket(&s->receivePacket, &s->datagram)) {
        KEL_LOG_DEBUG(kelRtcpLogCategory, "RTCP packet failed to parse.");
        KelRtcpPacketReset(&s->receivePacket);
        Unlock(s);
        return;
    }
    const KelSizeT count = KelRtcpPacketGetSubpacketCount(&s->receivePacket);
    for (KelSizeT i = 0; i < count; ++i) {
        KelRtcpSubpacket *p = KelRtcpPacketGetSubpacket(&s->receivePacket, i);
        switch (KelRtcpSubpacketGetType(p)) {
        case KEL_RTCP_SR: {
            KelRtcpRemoteMember *m = GetOrAddRemoteMember(s, p->sr.source);
            if (!m) {
                KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't get/add remote member");
                break;
            }
            KelRtcpRemoteMemberUpdateFromSr(m, &p->sr);
            for (KelSizeT b = 0; b < KelVectorSize(&p->sr.reportBlocks); ++b) {
                ReceiverReportReceived(s, m, KelVectorAt(&p->sr.reportBlocks, b));
            }
            break;
        }
        case KEL_RTCP_RR:
            if (!KelVectorEmpty(&p->rr.reportBlocks)) {
                ReportBlocksReceived(s, p->rr.source, &p->rr.reportBlocks);
            }
            break;
        case KEL_RTCP_SDES:
            SdesReceived(s, &p->sdes);
            break;
        case KEL_RTCP_BYE:
            for (KelSizeT b = 0; b < KelVectorSize(&p->bye.sources); ++b) {
                if (KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, *KelVectorAt(&p->bye.sources, b))) {
                    EraseRemoteMember(s, m);
                }
            }
            break;
        default:
            break;
        }
    }
    Unlock(s);
    if (s->subpacketReceived) {
        for (KelSizeT i = 0; i < count; ++i) {
            s->subpacketReceived(s, KelRtcpPacketGetSubpacket(&s->receivePacket, i));
        }
    }
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

KelUint32 KelRtcpSessionGetDefaultSampleRate(KelRtcpSession *s) {
    KelMutexLocker lock(s->mutex);
    return s->defaultSampleRate;
}

KelBool KelRtcpSessionSetDefaultSampleRate(KelRtcpSession *s, KelUint32 rate) {
    KelMutexLocker lock(s->mutex);
    if (rate == 0) {
        return false;
    }
    s->defaultSampleRate = rate;
    return true;
}

KelUint32 KelRtcpSessionGetLocalMemberSampleRate(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpLocalMember *m = FindMember(&s->localMembers, ssrc);
    return m ? m->sampleRate : 0;
}

KelUint32 KelRtcpSessionGetRemoteMemberSampleRate(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    return m ? m->sampleRate : 0;
}

KelBool KelRtcpSessionSetLocalMemberSampleRate(KelRtcpSession *s, KelUint32 ssrc, KelUint32 rate) {
    KelMutexLocker lock(s->mutex);
    KelRtcpLocalMember *m = FindMember(&s->localMembers, ssrc);
    return m && KelRtcpLocalMemberSetSampleRate(m, rate);
}

KelBool KelRtcpSessionSetRemoteMemberSampleRate(KelRtcpSession *s, KelUint32 ssrc, KelUint32 rate) {
    KelMutexLocker lock(s->mutex);
    KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    return m && KelRtcpRemoteMemberSetSampleRate(m, rate);
}

KelRtcpLocalMember *KelRtcpSessionGetLocalMember(KelRtcpSession *s, KelUint32 ssrc) {
    return FindMember(&s->localMembers, ssrc);
}

KelRtcpRemoteMember *KelRtcpSessionGetRemoteMember(KelRtcpSession *s, KelUint32 ssrc) {
    return FindMember(&s->remoteMembers, ssrc);
}

KelBool KelRtcpSessionSetLocalMemberSdesItem(KelRtcpSession *s, KelUint32 ssrc, KelUint type, const char *text) {
    KelString old;
    if (!KelStringConstructDefault(&old, s->allocator)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't construct KelString for old Cname");
        return false;
    }
    KelBool changed = false;
    KelBool ok = false;
    Lock(s);
    if (KelRtcpLocalMember *m = GetOrAddLocalMember(s, ssrc)) {
        if (type == KEL_RTCP_SDES_CNAME) {
            const char *cname = KelRtcpLocalMemberGetSdesItem(m, KEL_RTCP_SDES_CNAME);
            KelStringAssignCStr(&old, cname ? cname : "");
        }
        ok = KelRtcpLocalMemberSetSdesItem(m, type, text, &changed);
    }
    Unlock(s);
    if (ok && changed && old.length != 0 && text != nullptr) {
        KEL_LOG_WARNING(kelRtcpLogCategory, "RTCP session %p: local source %lu changed CNAME (was %s, now %s)",
                        static_cast<void *>(s), Ul(ssrc), KelStringGetCStr(&old), text);
    }
    KelStringDestruct(&old);
    return ok;
}

KelBool KelRtcpSessionGetLocalMemberSdesItem(KelRtcpSession *s, KelUint32 ssrc, KelUint type, KelString *out) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpLocalMember *m = FindMember(&s->localMembers, ssrc);
    const char *text = m ? KelRtcpLocalMemberGetSdesItem(m, type) : nullptr;
    return text && KelStringAssignCStr(out, text);
}

KelBool KelRtcpSessionGetRemoteMemberCname(KelRtcpSession *s, KelUint32 ssrc, KelString *out) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    return m && KelStringAssign(out, &m->cname);
}

KelBool KelRtcpSessionSetLocalMemberProfileSpecificExt(KelRtcpSession *s, KelUint32 ssrc, const KelString *bytes,
                                                       KelBool append) {
    KelMutexLocker lock(s->mutex);
    KelRtcpLocalMember *m = FindMember(&s->localMembers, ssrc);
    return m && KelRtcpLocalMemberSetProfileSpecificExt(m, bytes, append);
}

KelBool KelRtcpSessionSetLocalMemberProfileSpecificExtCStrLen(KelRtcpSession *s, KelUint32 ssrc, const char *bytes,
                                                              KelSizeT length, KelBool append) {
    KelMutexLocker lock(s->mutex);
    KelRtcpLocalMember *m = FindMember(&s->localMembers, ssrc);
    return m && KelRtcpLocalMemberSetProfileSpecificExtCStrLen(m, bytes, length, append);
}

KelBool KelRtcpSessionAssociateTimestamp(KelRtcpSession *s, KelUint32 ssrc, KelUint32 rtpTimestamp,
                                         KelUint64 ntpTimestamp) {
    KelMutexLocker lock(s->mutex);
    KelRtcpLocalMember *m = GetOrAddLocalMember(s, ssrc);
    if (!m) {
        return false;
    }
    KelRtcpLocalMemberAssociateTimestamp(m, rtpTimestamp, ntpTimestamp);
    return true;
}

KelBool KelRtcpSessionSetLocalReceiver(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    if (!GetOrAddLocalMember(s, ssrc)) {
        return false;
    }
    s->localReceiver = ssrc;
    s->localReceiverChosen = true;
    return true;
}

KelBool KelRtcpSessionGetLocalReceiver(KelRtcpSession *s, KelUint32 *ssrc) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpLocalMember *m = GetLocalReceiver(s);
    if (!m) {
        return false;
    }
    *ssrc = m->ssrc.value;
    return true;
}

KelSizeT KelRtcpSessionGetLocalMemberCount(KelRtcpSession *s) {
    KelMutexLocker lock(s->mutex);
    return KelUnorderedSize(&s->localMembers);
}

KelBool KelRtcpSessionClearRemoteSource(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    if (KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc)) {
        EraseRemoteMember(s, m);
    }
    return true;
}

KelBool KelRtcpSessionSendByeForMember(KelRtcpSession *s, KelUint32 ssrc, const char *reason) {
    Lock(s);
    KelRtcpLocalMember *m = FindMember(&s->localMembers, ssrc);
    if (!m) {
        Unlock(s);
        return false;
    }
    KelRtcpLocalMemberSetByeState(m, reason);
    if (s->started) {
        SendBye(s);
    }
    if (s->localReceiverChosen && s->localReceiver == ssrc) {
        s->localReceiverChosen = false;
        s->localReceiver = 0;
    }
    const KelRtpSourceId key = {ssrc};
    KelUnorderedEraseKey(&s->localMembers, &key);
    if (s->localSourceRemoved) {
        s->localSourceRemoved(s, ssrc);
    }
    if (KelUnorderedEmpty(&s->localMembers) && s->started) {
        StopRtcp(s);
    } else {
        Unlock(s);
    }
    return true;
}

KelBool KelRtcpSessionSendByeForAllMembers(KelRtcpSession *s, const char *reason) {
    Lock(s);
    if (KelUnorderedEmpty(&s->localMembers)) {
        Unlock(s);
        return false;
    }
    ForEachMember(&s->localMembers, [&](KelRtcpLocalMember *m) { KelRtcpLocalMemberSetByeState(m, reason); });
    if (s->started) {
        SendBye(s);
    }
    s->localReceiverChosen = false;
    s->localReceiver = 0;
    KelUnorderedClear(&s->localMembers);
    if (s->started) {
        StopRtcp(s);
    } else {
        Unlock(s);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Feedback
// ---------------------------------------------------------------------------

namespace {

KelBool IsAvpf(const KelRtcpSession *s) { return s->profile == KEL_RTCP_SESSION_AVPF; }

KelBool DoSendFeedbackPacket(KelRtcpSession *s, const KelRtcpSubpacket *p) {
    const KelSizeT pending = KelVectorSize(&s->pendingFeedback);
    if (pending > kStuckFeedback) {
        KEL_LOG_WARNING(kelRtcpFeedbackLogCategory, "Session %p: %lu pending RTCP feedback packets.  RTCP feedback stuck?",
                        static_cast<void *>(s), Ul(pending));
    }
    KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory,
                  "Session %p: feedback timer %s pending, %lu pending feedback packets, %lu outstanding FIR "
                  "requests, %lu members with outstanding NACK requests",
                  static_cast<void *>(s), KelTimerPending(&s->feedbackTimer) ? "is" : "is not", Ul(pending),
                  Ul(s->outstandingFir), Ul(s->outstandingNacks));
    if (!KelVectorPushBack(&s->pendingFeedback, p)) {
        return false;
    }
    return !s->started || ArmFeedbackTimer(s);
}

// The pending application-layer feedback of that type, or null.
KelRtcpPsfbAfb *FindPendingAfb(KelRtcpSession *s, KelUint32 afbType) {
    for (KelSizeT i = 0; i < KelVectorSize(&s->pendingFeedback); ++i) {
        KelRtcpSubpacket *p = KelVectorAt(&s->pendingFeedback, i);
        if (p->unk.type == KEL_RTCP_PSFB && p->psfb.common.fmt == KEL_RTCP_PSFB_AFB &&
            p->psfb.afb.common.afbType == afbType) {
            return &p->psfb.afb;
        }
    }
    return nullptr;
}

KelUint32 FeedbackSender(KelRtcpSession *s) {
    const KelRtcpLocalMember *receiver = GetLocalReceiver(s);
    return receiver ? receiver->ssrc.value : 0;
}

// Keeps outstandingNacks in step after a tracker operation on m.
void FollowNacks(KelRtcpSession *s, KelBool wasActive, const KelRtcpRemoteMember *m) {
    const KelBool active = KelRtcpRemoteMemberHasActiveNacks(m);
    if (wasActive && !active && s->outstandingNacks > 0) {
        --s->outstandingNacks;
    } else if (!wasActive && active) {
        ++s->outstandingNacks;
    }
}

}  // namespace

KelBool KelRtcpSessionSendFeedback(KelRtcpSession *s, const KelRtcpSubpacket *subpacket) {
    KelMutexLocker lock(s->mutex);
    return IsAvpf(s) && DoSendFeedbackPacket(s, subpacket);
}

KelBool KelRtcpSessionSendAbaFeedback(KelRtcpSession *s, KelUint32 timestamp, KelUint32 delay, KelUint32 dataRate,
                                      KelUint32 lossRate, KelUint32 abaDataRate, KelInt32 averageDelayDifference,
                                      KelUint32 averageArrivalDifference) {
    KelMutexLocker lock(s->mutex);
    if (!IsAvpf(s)) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory,
                  "Session %p: sending ABAFB ts:%lu delay:%lu rate:%lu loss:%lu aba rate:%lu avg dd:%ld "
                  "avg_arrival_diff:%lu",
                  static_cast<void *>(s), Ul(timestamp), Ul(delay), Ul(dataRate), Ul(lossRate), Ul(abaDataRate),
                  static_cast<long>(averageDelayDifference), Ul(averageArrivalDifference));
    KelRtcpSubpacket p;
    const KelUint32 sender = FeedbackSender(s);
    if (delay != 0) {
        KelRtcpPsfbAfbAbafbConstructFull(&p.psfb.afb.abafb, sender, timestamp, delay, dataRate, lossRate, abaDataRate,
                                         averageDelayDifference, averageArrivalDifference);
    } else {
        KelRtcpPsfbAfbAbafbConstructWithCalculatedDelay(&p.psfb.afb.abafb, sender, timestamp, Now(), dataRate,
                                                        lossRate, abaDataRate, averageDelayDifference,
                                                        averageArrivalDifference);
    }
    if (KelRtcpPsfbAfb *pending = FindPendingAfb(s, KEL_RTCP_PSFB_AFB_ABAFB)) {
        pending->abafb = p.psfb.afb.abafb;
        return true;
    }
    const KelBool ok = DoSendFeedbackPacket(s, &p);
    KelRtcpSubpacketDestruct(&p);
    return ok;
}

KelBool KelRtcpSessionSendOldAbaFeedback(KelRtcpSession *s, KelUint32 timestamp, KelUint32 delay, KelUint32 dataRate,
                                         KelUint32 lossRate, KelUint32 abaDataRate) {
    KelMutexLocker lock(s->mutex);
    if (!IsAvpf(s)) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory, "Session %p: sending Old ABAFB ts:%lu delay:%lu rate:%lu loss:%lu",
                  static_cast<void *>(s), Ul(timestamp), Ul(delay), Ul(dataRate), Ul(lossRate));
    KelRtcpSubpacket p;
    const KelUint32 sender = FeedbackSender(s);
    if (delay != 0) {
        KelRtcpRtpfbAbafbConstructFull(&p.rtpfb.abafb, sender, timestamp, delay, dataRate, lossRate, abaDataRate);
    } else {
        KelRtcpRtpfbAbafbConstructWithCalculatedDelay(&p.rtpfb.abafb, sender, timestamp, Now(), dataRate, lossRate,
                                                      abaDataRate);
    }
    const KelBool ok = DoSendFeedbackPacket(s, &p);
    KelRtcpSubpacketDestruct(&p);
    return ok;
}

KelBool KelRtcpSessionSendAvailableLinkBitrate(KelRtcpSession *s, KelUint32 bitRate) {
    KelMutexLocker lock(s->mutex);
    if (!IsAvpf(s)) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory, "Session %p: sending ALBR br:%lu", static_cast<void *>(s), Ul(bitRate));
    if (KelRtcpPsfbAfb *pending = FindPendingAfb(s, KEL_RTCP_PSFB_AFB_ALBR)) {
        pending->albr.availableLinkBitRate = bitRate;
        return true;
    }
    KelRtcpSubpacket p;
    KelRtcpPsfbAfbAlbrConstructFull(&p.psfb.afb.albr, FeedbackSender(s), bitRate);
    const KelBool ok = DoSendFeedbackPacket(s, &p);
    KelRtcpSubpacketDestruct(&p);
    return ok;
}

KelBool KelRtcpSessionSendFir(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    if (!IsAvpf(s)) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory, "Session %p: sending FIR for source %lu", static_cast<void *>(s),
                  Ul(ssrc));
    KelRtcpRemoteMember *m = GetOrAddRemoteMember(s, ssrc);
    if (!m) {
        return false;
    }
    if (!m->sendingFir) {
        ++s->outstandingFir;
    }
    KelRtcpRemoteMemberStartFir(m);
    if (s->started) {
        ArmFeedbackTimer(s);
    }
    return true;
}

KelBool KelRtcpSessionIsSendingFir(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    return m && m->sendingFir;
}

KelBool KelRtcpSessionClearFir(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    if (m && m->sendingFir) {
        KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory, "Session %p: Got Intra, stopping FIR for source %lu",
                      static_cast<void *>(s), Ul(ssrc));
        KelRtcpRemoteMemberStopFir(m);
        --s->outstandingFir;
    } else {
        KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory, "Session %p: Got Intra, no FIR pending for source %lu",
                      static_cast<void *>(s), Ul(ssrc));
    }
    return true;
}

KelBool KelRtcpSessionSendNacksForSource(KelRtcpSession *s, KelUint32 ssrc, KelUint32 windowSize) {
    KelMutexLocker lock(s->mutex);
    if (!IsAvpf(s)) {
        return false;
    }
    KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    if (!m) {
        return false;
    }
    const KelBool wasActive = KelRtcpRemoteMemberHasActiveNacks(m);
    const KelBool ok = KelRtcpRemoteMemberNackPackets(m, windowSize);
    FollowNacks(s, wasActive, m);
    return ok;
}

KelBool KelRtcpSessionSendNack(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq) {
    KelMutexLocker lock(s->mutex);
    KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    if (!m) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtpNackLogCategory, "Session %p: Sending NACKs for source %lu packet %d", static_cast<void *>(s),
                  Ul(ssrc), seq);
    const KelBool wasActive = KelRtcpRemoteMemberHasActiveNacks(m);
    const KelBool ok = KelRtcpRemoteMemberSendNack(m, seq);
    FollowNacks(s, wasActive, m);
    return ok;
}

KelBool KelRtcpSessionIsSendingNack(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    return m && KelRtcpRemoteMemberIsSendingNack(m, seq);
}

namespace {

template <typename F>
KelBool ClearNacksWith(KelRtcpSession *s, KelUint32 ssrc, F clear) {
    KelMutexLocker lock(s->mutex);
    KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    if (!m) {
        return false;
    }
    if (!KelRtcpRemoteMemberHasActiveNacks(m)) {
        KEL_LOG_DEBUG(kelRtpNackLogCategory, "Session %p: No active NACKs for source %lu", static_cast<void *>(s),
                      Ul(ssrc));
        return true;
    }
    const KelBool ok = clear(m);
    FollowNacks(s, true, m);
    return ok;
}

}  // namespace

KelBool KelRtcpSessionClearNack(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq) {
    return ClearNacksWith(s, ssrc, [&](KelRtcpRemoteMember *m) {
        KEL_LOG_DEBUG(kelRtpNackLogCategory, "Session %p: Clearing NACKs for source %lu packet %d",
                      static_cast<void *>(s), Ul(ssrc), seq);
        return KelRtcpRemoteMemberClearNack(m, seq);
    });
}

KelBool KelRtcpSessionClearNacks(KelRtcpSession *s, KelUint32 ssrc, KelUint16 first, KelUint16 end) {
    return ClearNacksWith(s, ssrc, [&](KelRtcpRemoteMember *m) {
        KEL_LOG_DEBUG(kelRtpNackLogCategory, "Session %p: Clearing NACKs for source %lu packets [%d-%d)",
                      static_cast<void *>(s), Ul(ssrc), first, end);
        return KelRtcpRemoteMemberClearNacks(m, first, end);
    });
}

KelBool KelRtcpSessionClearNacksBefore(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq) {
    return ClearNacksWith(s, ssrc, [&](KelRtcpRemoteMember *m) {
        KEL_LOG_DEBUG(kelRtpNackLogCategory, "Session %p: Clearing NACKs for source %lu packets before %d",
                      static_cast<void *>(s), Ul(ssrc), seq);
        return KelRtcpRemoteMemberClearNacksBefore(m, seq);
    });
}

KelUint32 KelRtcpSessionGetNacksTransmitted(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    return m ? KelRtcpRemoteMemberGetNacksTransmitted(m) : 0;
}

KelUint32 KelRtcpSessionGetLossFraction(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    return m ? KelRtcpRemoteMemberGetLossFraction(m) : 0;
}

KelBool KelRtcpSessionSetFeedbackAbandonedCallback(KelRtcpSession *s, KelRtcpSessionSourceFunc callback) {
    KelMutexLocker lock(s->mutex);
    s->feedbackAbandoned = callback;
    return true;
}
