// Feedback the session sends: application-layer bandwidth reports, FIR and
// NACK, and the outstanding requests it keeps for the next packet.
#include "Kel/Rtp/KelRtcpSessionInternal.h"

using namespace kelrtcpsession;

namespace {

// ---------------------------------------------------------------------------
// Feedback
// ---------------------------------------------------------------------------

KelBool IsAvpf(const KelRtcpSession *s) { return s->profile == KEL_RTCP_SESSION_AVPF; }

// Queues a copy of p behind what already waits, then lets ArmFeedbackTimer decide when it leaves.
// True means queued, not sent: SendRtcpFeedback or the next regular packet takes the queue later.
// The caller keeps p and destroys it.
KelBool DoSendFeedbackPacket(KelRtcpSession *s, const KelRtcpSubpacket *p) {
    const KelSizeT pending = KelVectorSize(&s->pendingFeedback);
    // A long queue is reported but not cut: with 101 entries waiting, the new one is still added.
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
    // Before RTCP is started the timer stays untouched, so the subpacket waits in the queue and
    // the call succeeds.
    return !s->started || ArmFeedbackTimer(s);
}

// The pending application-layer feedback of that type, or null.
KelRtcpPsfbAfb *FindPendingAfb(KelRtcpSession *s, KelUint32 afbType) {
    // The pointer handed back lies inside the queue, so it holds only until the queue next
    // changes. Callers use it at once, with the mutex held, to overwrite the waiting report in
    // place.
    for (KelSizeT i = 0; i < KelVectorSize(&s->pendingFeedback); ++i) {
        KelRtcpSubpacket *p = KelVectorAt(&s->pendingFeedback, i);
        if (p->unk.type == KEL_RTCP_PSFB && p->psfb.common.fmt == KEL_RTCP_PSFB_AFB &&
            p->psfb.afb.common.afbType == afbType) {
            return &p->psfb.afb;
        }
    }
    return nullptr;
}

// The SSRC put into feedback as its sender. Without a local receiver it is 0, and the subpacket is
// queued all the same.
KelUint32 FeedbackSender(KelRtcpSession *s) {
    const KelRtcpLocalMember *receiver = GetLocalReceiver(s);
    return receiver ? receiver->ssrc.value : 0;
}

// Keeps outstandingNacks in step after a tracker operation on m.
void FollowNacks(KelRtcpSession *s, KelBool wasActive, const KelRtcpRemoteMember *m) {
    // outstandingNacks counts members with active NACKs, not sequence numbers. If one member has
    // three packets outstanding the count is 1; clearing two of them leaves it at 1, and clearing
    // the third brings it to 0. Callers must read wasActive before they touch the tracker,
    // otherwise the change cannot be seen.
    const KelBool active = KelRtcpRemoteMemberHasActiveNacks(m);
    if (wasActive && !active && s->outstandingNacks > 0) {
        --s->outstandingNacks;
    } else if (!wasActive && active) {
        ++s->outstandingNacks;
    }
}

}  // namespace

// In the AVP profile nothing is queued and the result is false. The caller's subpacket is left as
// it was in both cases.
KelBool KelRtcpSessionSendFeedback(KelRtcpSession *s, const KelRtcpSubpacket *subpacket) {
    KelMutexLocker lock(s->mutex);
    return IsAvpf(s) && DoSendFeedbackPacket(s, subpacket);
}

// Keeps at most one such report waiting through this path: a newer one overwrites the one still in
// the queue, so the receiver gets current figures instead of a backlog.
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
    // A delay of 0 stands for "not measured by the caller": the constructor then gets the current
    // time beside the timestamp to work the delay out. A caller therefore cannot report a true
    // delay of 0 through this function.
    if (delay != 0) {
        KelRtcpPsfbAfbAbafbConstructFull(&p.psfb.afb.abafb, sender, timestamp, delay, dataRate, lossRate, abaDataRate,
                                         averageDelayDifference, averageArrivalDifference);
    } else {
        KelRtcpPsfbAfbAbafbConstructWithCalculatedDelay(&p.psfb.afb.abafb, sender, timestamp, Now(), dataRate,
                                                        lossRate, abaDataRate, averageDelayDifference,
                                                        averageArrivalDifference);
    }
    if (KelRtcpPsfbAfb *pending = FindPendingAfb(s, KEL_RTCP_PSFB_AFB_ABAFB)) {
        // The whole body is replaced, its sender included, while its place in the queue stays. The
        // timer needs no attention, as that was settled when the waiting report was queued.
        pending->abafb = p.psfb.afb.abafb;
        return true;
    }
    const KelBool ok = DoSendFeedbackPacket(s, &p);
    KelRtcpSubpacketDestruct(&p);
    return ok;
}

// This form travels as a transport-layer (RTPFB) subpacket, which FindPendingAfb does not match,
// so nothing is merged: two calls before the next packet put two reports into it.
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

// Like the ABA report, a waiting bitrate report is updated instead of joined by a second one.
// Calls with 500000 and then 300000 before the next packet send 300000 alone.
KelBool KelRtcpSessionSendAvailableLinkBitrate(KelRtcpSession *s, KelUint32 bitRate) {
    KelMutexLocker lock(s->mutex);
    if (!IsAvpf(s)) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory, "Session %p: sending ALBR br:%lu", static_cast<void *>(s), Ul(bitRate));
    if (KelRtcpPsfbAfb *pending = FindPendingAfb(s, KEL_RTCP_PSFB_AFB_ALBR)) {
        // Just the rate changes here; the sender stays the one chosen when the report was queued.
        pending->albr.availableLinkBitRate = bitRate;
        return true;
    }
    KelRtcpSubpacket p;
    KelRtcpPsfbAfbAlbrConstructFull(&p.psfb.afb.albr, FeedbackSender(s), bitRate);
    const KelBool ok = DoSendFeedbackPacket(s, &p);
    KelRtcpSubpacketDestruct(&p);
    return ok;
}

// The request is not queued as a subpacket. It is a flag on the remote member, which
// AddOutstandingFirPackets turns into an FIR entry for each packet built, so it repeats until it
// is cleared or the member falls silent.
KelBool KelRtcpSessionSendFir(KelRtcpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(s->mutex);
    if (!IsAvpf(s)) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtcpFeedbackLogCategory, "Session %p: sending FIR for source %lu", static_cast<void *>(s),
                  Ul(ssrc));
    // A source not heard from yet is added to the table, unlike in the NACK functions, which want
    // a known member. The call fails when no member can be had.
    KelRtcpRemoteMember *m = GetOrAddRemoteMember(s, ssrc);
    if (!m) {
        return false;
    }
    // outstandingFir counts members with the flag set, so a second request for the same source
    // must not count again. It has to be tested before StartFir is called.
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

// Called when the wanted picture has arrived. The count falls only if the flag was set, which
// keeps it from going below zero on repeated calls; an unknown source or one without a request is
// still a success.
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

// Hands the window to the member's own loss tracker and then adjusts the session's count. No timer
// is armed here: the NACKs are collected when the next feedback or regular packet is built.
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

// Asks for one packet by sequence number. The source must already be a member, since the tracker
// that holds the request belongs to it.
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

// False for an unknown source as well as for a packet that is not being requested.
KelBool KelRtcpSessionIsSendingNack(KelRtcpSession *s, KelUint32 ssrc, KelUint16 seq) {
    KelMutexLocker lock(s->mutex);
    const KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc);
    return m && KelRtcpRemoteMemberIsSendingNack(m, seq);
}

namespace {

// The common frame of the three clearing functions: lock, find the member, run clear on it,
// correct the count. It gives false for an unknown source, but true when there was nothing to
// clear. The functor runs with the mutex held and gets a member that has active NACKs.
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
    // Active NACKs were just confirmed above, hence the constant true; the count drops by one if
    // clear removed the last of them.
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

// The range is half open, as the log text shows: first 10 and end 13 name packets 10, 11 and 12.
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

// 0 can mean an unknown source or one for which no NACK was sent; the caller cannot tell them
// apart.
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

// A null callback switches the notice off: BuildRegularPacket then still drops the feedback of
// silent members but no longer collects their SSRCs.
KelBool KelRtcpSessionSetFeedbackAbandonedCallback(KelRtcpSession *s, KelRtcpSessionSourceFunc callback) {
    KelMutexLocker lock(s->mutex);
    s->feedbackAbandoned = callback;
    return true;
}
