// The RTCP session: its life cycle, the hooks of sent and received packets,
// received reports and descriptions, and the local and remote members.
#include "Kel/Rtp/KelRtcpSessionInternal.h"

using namespace kelrtcpsession;

namespace {

constexpr KelTime kAvpRegularInterval = 5000000000LL;

using LocalPair = KelPair<KelRtpSourceId, KelRtcpLocalMember>;

using RemotePair = KelPair<KelRtpSourceId, KelRtcpRemoteMember>;

}  // namespace

namespace kelrtcpsession {

KelTime Now() { return KelTimeGetCurrentMonotonicTime(); }

long long Secs(KelTime t) { return static_cast<long long>(t / 1000000000); }

long Nanos(KelTime t) { return static_cast<long>(t % 1000000000); }

unsigned long Ul(KelUint64 v) { return static_cast<unsigned long>(v); }

void Lock(KelRtcpSession *s) { KelMutexLock(s->mutex); }

void Unlock(KelRtcpSession *s) { KelMutexUnlock(s->mutex); }

}  // namespace kelrtcpsession

namespace {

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

}  // namespace

namespace kelrtcpsession {

KelRtcpRemoteMember *GetOrAddRemoteMember(KelRtcpSession *s, KelUint32 ssrc) {
    if (KelRtcpRemoteMember *m = FindMember(&s->remoteMembers, ssrc)) {
        return m;
    }
    if (KelUnorderedSize(&s->remoteMembers) >= kelRtcpMaxRemoteMembers) {
        if (!s->remoteTableFullLogged) {
            s->remoteTableFullLogged = true;
            KEL_LOG_WARNING(kelRtcpLogCategory,
                            "Session %p: remote member table is full (%lu members); source %lu and further new "
                            "sources are not tracked until members time out",
                            static_cast<void *>(s), Ul(kelRtcpMaxRemoteMembers), Ul(ssrc));
        }
        return nullptr;
    }
    RemotePair pair;
    pair.first.value = ssrc;
    if (!KelRtcpRemoteMemberConstruct(&pair.second, ssrc, s->defaultSampleRate, s->allocator)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't add remote member %lu", Ul(ssrc));
        return nullptr;
    }
    auto inserted = KelUnorderedInsert(&s->remoteMembers, &pair);
    KelRtcpRemoteMemberDestruct(&pair.second);
    if (KelListIteratorIsExceptional(inserted.first)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Couldn't add remote member %lu", Ul(ssrc));
        return nullptr;
    }
    return &KelListIteratorContentOf(inserted.first)->second;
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

}  // namespace kelrtcpsession

namespace {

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
        return;
    }
    KelRtcpRemoteMemberHeard(reporter);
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
            continue;
        }
        KelRtcpRemoteMemberHeard(m);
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
    s->remoteTableFullLogged = false;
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
