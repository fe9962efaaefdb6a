#include "Kel/Client/KelClientMediaSession.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/KelBandwidthReallocation.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Video/Common/KelVideoFrame.h"

namespace {

constexpr KelTime kOneSecond = 1000000000LL;
constexpr KelTime kRtcpInterval = 5 * kOneSecond;
constexpr KelUint32 kOverheadBits = 8 * kelMediaConnectionPacketOverhead;  // 224
constexpr KelUint32 kCategoryNew = 1;
constexpr KelUint32 kCategoryRetransmission = 2;
// Bandwidth-manager trackers.
constexpr KelUint32 kTrackerReceived = 0;
constexpr KelUint32 kTrackerRetransmitted = 1;
constexpr KelUint32 kTrackerSent = 2;
constexpr KelUint32 kTrackerOffered = 8;

// Rates times rates or percentages, without overflow.
KelUint64 Mul(KelUint64 a, KelUint64 b) { return a * b; }

KelClientMediaSession *SessionOf(KelRtpSession *rtpSession, KelMediaConnection **mc) {
    *mc = static_cast<KelMediaConnection *>(KelRtpSessionGetUserData(rtpSession));
    return *mc ? static_cast<KelClientMediaSession *>(KelMediaConnectionGetUserData(*mc)) : nullptr;
}

// Runs call inside the caller guard; false when the guard refuses (the
// session is being destroyed).
template <typename Call>
KelBool Guarded(KelClientMediaSession *s, Call call) {
    if (!KelCallerGuardEnterCallback(&s->callerGuard)) {
        return false;
    }
    call();
    KelCallerGuardLeaveCallback(&s->callerGuard);
    return true;
}

template <typename V>
V LookUp(KelMutex *lock, KelMap<KelUint32, V> *map, KelUint32 id) {
    KelMutexLocker guard(lock);
    KelMapIterator<KelUint32, V> it = KelMapFind(map, &id);
    return it.node ? it.node->element.second : nullptr;
}

KelBool Insert(KelMap<KelUint32, KelClientSender *> *map, KelUint32 id, KelClientSender *s, KelBool *taken) {
    KelPair<KelUint32, KelClientSender *> pair{id, s};
    KelPair<KelMapIterator<KelUint32, KelClientSender *>, KelBool> r = KelMapInsert(map, &pair);
    *taken = !r.second && r.first.node != nullptr;
    return r.second;
}

KelBool Insert(KelMap<KelUint32, KelClientReceiver *> *map, KelUint32 id, KelClientReceiver *rc, KelBool *taken) {
    KelPair<KelUint32, KelClientReceiver *> pair{id, rc};
    KelPair<KelMapIterator<KelUint32, KelClientReceiver *>, KelBool> r = KelMapInsert(map, &pair);
    *taken = !r.second && r.first.node != nullptr;
    return r.second;
}

template <typename V>
KelBool Erase(KelMap<KelUint32, V> *map, KelUint32 id) {
    KelMapIterator<KelUint32, V> it = KelMapFind(map, &id);
    if (it.node == nullptr) {
        return false;
    }
    KelMapErase(map, it);
    return true;
}

KelBool SendAbaFeedback(void *user, KelUint32 timestamp, KelUint32 delay, KelUint32 receiveRate, KelUint32 lossRate,
                        KelUint32 abaRate, KelInt32 averageDelayDifference, KelUint32 averageArrivalDifference,
                        KelUint32 feedbackType) {
    auto *s = static_cast<KelClientMediaSession *>(user);
    for (KelMediaConnection *mc : s->connections) {
        if (mc == nullptr) {
            continue;
        }
        KelRtpSession *rtp = KelMediaConnectionGetRtpSession(mc);
        switch (feedbackType) {
            case 0:
                return KelRtpSessionSendOldAbaFeedback(rtp, timestamp, delay, receiveRate, lossRate, abaRate);
            case 1:
                return KelRtpSessionSendAbaFeedback(rtp, timestamp, delay, receiveRate, lossRate, abaRate,
                                                    averageDelayDifference, averageArrivalDifference);
            case 2:
                return KelRtpSessionSendAvailableLinkBitrate(rtp, abaRate);
            default:
                return false;
        }
    }
    return false;
}

void UpdateBitRate(KelClientMediaSession *s, KelUint32 bits, KelUint32 type, KelUint32 category, KelTime now) {
    if (category == kCategoryRetransmission) {
        KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, type, kTrackerRetransmitted, bits, now);
    }
    KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, type, kTrackerSent, bits, now);
    KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, kelClientMediaSessionAllTypes, 0, bits, now);
}

void LeakyBucketNotification(void *user, KelUint32, KelBool crossed) {
    KelClientSenderProcessLeakyBucketThresholdNotification(static_cast<KelClientSender *>(user),
                                                          static_cast<KelUint8>(crossed));
}

// Under the sender lock: after a source of type stopped encoding.
void DecrementEnabledSources(KelClientMediaSession *s, KelUint32 type) {
    KelBool stopped = false;
    {
        KelMutexLocker lock(&s->senderLock);
        if (s->enabledSources[type] != 0) {
            --s->enabledSources[type];
        }
        if (s->enabledSources[type] == 0) {
            KelBandwidthManagerStopSource(&s->bandwidthManager, type);
            stopped = true;
        }
        KelUint32 sum = 0;
        for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
            if (s->binding[t] == s->binding[type]) {
                sum += s->enabledSources[t];
            }
        }
        if (sum == 0 && s->connections[s->binding[type]] != nullptr) {
            KelMediaConnectionDisable(s->connections[s->binding[type]]);
        }
    }
    if (!stopped) {
        KelBandwidthReallocationCalculate(s);
    }
}

void FreeCacheNode(KelClientMediaSession *s, KelClientMediaSessionCacheNode *n) {
    if (n->previous) n->previous->next = n->next; else s->cacheFront = n->next;
    if (n->next) n->next->previous = n->previous; else s->cacheBack = n->previous;
    n->receiver->inDecoderCache = false;
    n->receiver->decoderCacheNode = nullptr;
    KelAllocatorDeallocate(s->allocator, n, sizeof *n);
}

void ClearCache(KelClientMediaSession *s) {
    while (s->cacheFront != nullptr) {
        FreeCacheNode(s, s->cacheFront);
    }
    s->cacheCount = 0;
}

// Under the receiver lock: unlinks the least recently used nodes while the
// cache holds more than limit; the victims (with a reference each) go to out.
KelSizeT TrimCache(KelClientMediaSession *s, KelUint32 limit, KelClientReceiver **out, KelSizeT room) {
    KelSizeT n = 0;
    while (s->cacheCount > limit && s->cacheBack != nullptr && n < room) {
        KelClientReceiver *victim = s->cacheBack->receiver;
        FreeCacheNode(s, s->cacheBack);
        --s->cacheCount;
        KelClientReceiverAddReference(victim);
        out[n++] = victim;
    }
    return n;
}

void EvictDecoders(KelUint32 size, KelClientReceiver **victims, KelSizeT n) {
    for (KelSizeT i = 0; i < n; ++i) {
        const char *label = KelSourceGetNameCStr(KelClientReceiverGetSource(victims[i]));
        KEL_LOG_INFO(kelClientLogCategory, "Decoder cache size of %u exceeded. Destroying decoder for %s.", size,
                     *label ? label : "source");
        KelClientReceiverClearDecoder(victims[i]);
        KelClientReceiverRemoveReference(victims[i]);
    }
}

// The decoder cache bookkeeping of a packet for r (video and application
// only): r moves to the front; when that needs room, the least recently used
// receivers lose their decoders. A cache above its size (the size was
// lowered) is evicted down to it here too.
void TouchDecoderCache(KelClientMediaSession *s, KelClientReceiver *r) {
    KelClientReceiver *victims[16];
    KelSizeT n = 0;
    KelUint32 size;
    {
        KelMutexLocker lock(&s->receiverLock);
        size = s->cacheSize;
        if (size == 0) {
            return;
        }
        if (r->inDecoderCache) {
            FreeCacheNode(s, static_cast<KelClientMediaSessionCacheNode *>(r->decoderCacheNode));
            --s->cacheCount;
        }
        n = TrimCache(s, size - 1, victims, sizeof victims / sizeof victims[0]);
        auto *node = static_cast<KelClientMediaSessionCacheNode *>(
            KelAllocatorAllocate(s->allocator, sizeof(KelClientMediaSessionCacheNode)));
        if (node != nullptr) {
            node->receiver = r;
            node->previous = nullptr;
            node->next = s->cacheFront;
            if (s->cacheFront) s->cacheFront->previous = node; else s->cacheBack = node;
            s->cacheFront = node;
            r->inDecoderCache = true;
            r->decoderCacheNode = node;
            ++s->cacheCount;
        }
    }
    EvictDecoders(size, victims, n);
}

void RemoveFromCache(KelClientMediaSession *s, KelClientReceiver *r) {
    if (r->inDecoderCache) {
        FreeCacheNode(s, static_cast<KelClientMediaSessionCacheNode *>(r->decoderCacheNode));
        --s->cacheCount;
    }
}

KelBool IsSecondaryOf(const KelSource *src, KelUint32 id) {
    return src->hasSecondaryId && src->secondaryId == id && src->id != id;
}

KelClientMediaSession *Construct(KelClientMediaSession *s, const char *cname, const char *name, KelBool useIce,
                                 const char *stunServer, KelTimerManager *loop, KelRtpCryptoFactory *crypto,
                                 KelAllocator *allocator, void *owner) {
    s->allocator = allocator;
    s->useIce = useIce;
    s->timerManager = loop;
    int built = 0;
    auto undo = [&]() -> KelClientMediaSession * {
        if (built > 10) KelRateTrackerDestruct(&s->receiveRateTracker);
        if (built > 9) KelAbaDestruct(&s->aba);
        if (built > 8) KelEnergyRankerDestruct(&s->receiveRanker);
        if (built > 7) KelEnergyRankerDestruct(&s->sendRanker);
        if (built > 6) KelTimerDestruct(&s->reallocTimer);
        if (built > 5) KelStringDestruct(&s->name);
        if (built > 4) KelStringDestruct(&s->cname);
        if (built > 3) {
            KelVectorDestruct(&s->codecs);
            KelMapDestruct(&s->receivers);
            KelMapDestruct(&s->senders);
            KelMutexDestruct(&s->receiverLock);
            KelMutexDestruct(&s->senderLock);
        }
        if (built > 2) KelBandwidthManagerDestruct(&s->bandwidthManager);
        if (built > 1) {
            KelRtpSessionTemplateDestruct(&s->audioRtpParameters);
            KelRtpSessionTemplateDestruct(&s->rtpParameters);
        }
        if (built > 0 && useIce) KelIceMultimediaSessionDestruct(&s->iceSession);
        return nullptr;
    };
    if (useIce) {
        if (KelIceMultimediaSessionConstruct(&s->iceSession, loop, allocator) == nullptr) return undo();
        built = 1;
        if (stunServer != nullptr && !KelIceMultimediaSessionSetStunServer(&s->iceSession, stunServer, 3478)) {
            KEL_LOG_ERROR(kelClientLogCategory, "Bad stun server name");
            return undo();
        }
        KelIceMultimediaSessionSetOfferer(&s->iceSession, true);
    }
    built = 1;
    if (KelRtpSessionTemplateConstruct(&s->rtpParameters, 1, KelClientMediaSessionOnRtpReceived,
                                       KelClientMediaSessionOnRtcpReceived, KelClientMediaSessionOnNetworkError,
                                       KelClientMediaSessionOnStartupProgress,
                                       KelClientMediaSessionOnSetDestinationComplete, loop, kRtcpInterval, 90000,
                                       crypto, allocator) == nullptr)
        return undo();
    if (KelRtpSessionTemplateConstruct(&s->audioRtpParameters, 1, KelClientMediaSessionOnRtpReceived,
                                       KelClientMediaSessionOnRtcpReceived, KelClientMediaSessionOnNetworkError,
                                       KelClientMediaSessionOnStartupProgress,
                                       KelClientMediaSessionOnSetDestinationComplete, loop, kRtcpInterval, 32000,
                                       crypto, allocator) == nullptr) {
        KelRtpSessionTemplateDestruct(&s->rtpParameters);
        return undo();
    }
    built = 2;
    for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
        s->connections[t] = nullptr;
        s->binding[t] = t;
        s->enabledSources[t] = 0;
        for (KelInt32 &p : s->precedence[t]) p = -1;
        s->fecMedia[t] = nullptr;
        s->targetEncodeBitRate[t] = 0;
    }
    KelRateShaperConfig configs[kelClientMediaSessionSourceTypes] = {};
    configs[KEL_SOURCETYPE_VIDEO] = KelRateShaperConfigVideo();
    configs[KEL_SOURCETYPE_APPLICATION] = KelRateShaperConfigData();
    if (KelBandwidthManagerConstruct(&s->bandwidthManager, allocator, loop, s, KelClientMediaSessionSendShaped,
                                     KelClientMediaSessionDropShaped, configs) == nullptr)
        return undo();
    built = 3;
    KelBandwidthManagerSetDescription(&s->bandwidthManager, "Video", KEL_SOURCETYPE_VIDEO);
    KelBandwidthManagerSetDescription(&s->bandwidthManager, "Data", KEL_SOURCETYPE_APPLICATION);
    KelMutexConstruct(&s->senderLock);
    KelMutexConstruct(&s->receiverLock);
    KelMapConstruct(&s->senders, allocator);
    KelMapConstruct(&s->receivers, allocator);
    KelVectorConstructDefault(&s->codecs, allocator);
    s->cacheFront = s->cacheBack = nullptr;
    s->cacheCount = 0;
    s->cacheSize = 0;
    built = 4;
    if (KelStringConstructCStr(&s->cname, cname ? cname : "", allocator) == nullptr) return undo();
    built = 5;
    if (KelStringConstructCStr(&s->name, name ? name : "", allocator) == nullptr) return undo();
    built = 6;
    if (KelTimerConstruct(&s->reallocTimer, KelClientMediaSessionUplinkBandwidthReallocTimerCallback, s, loop) ==
        nullptr)
        return undo();
    s->reallocTimerRunning = false;
    built = 7;
    if (KelEnergyRankerConstruct(&s->sendRanker, allocator) == nullptr) return undo();
    built = 8;
    if (KelEnergyRankerConstruct(&s->receiveRanker, allocator) == nullptr) return undo();
    built = 9;
    if (KelAbaConstruct(&s->aba, SendAbaFeedback, KelStringGetCStr(&s->name), s, allocator) == nullptr) return undo();
    built = 10;
    if (KelRateTrackerConstruct(&s->receiveRateTracker, kOneSecond, allocator) == nullptr) return undo();
    built = 11;
    if (KelCallerGuardConstruct(&s->callerGuard, 1, allocator) == nullptr) return undo();
    s->callbacks = KelClientMediaSessionCallbacks{};
    s->callbackUserData = nullptr;
    s->codecThreadPool = nullptr;
    s->owner = owner;
    s->cryptoFactory = crypto;
    s->destructing = false;
    s->maxSendBandwidth = kelClientMediaSessionDefaultMaxBandwidth;
    s->maxReceiveBandwidth = kelClientMediaSessionDefaultMaxBandwidth;
    s->maxRemoteReceiveBandwidth = kelClientMediaSessionDefaultMaxBandwidth;
    s->lastAppShaperDelay = 0;
    s->rtpReceiveBufferSize = kelClientMediaSessionDefaultReceiveBufferSize;
    return s;
}

}  // namespace

KelClientMediaSession *KelClientMediaSessionConstruct(KelClientMediaSession *s, const char *cname, const char *name,
                                                      KelBool useIce, const char *stunServer, KelTimerManager *loop,
                                                      KelAllocator *allocator, void *owner) {
    return Construct(s, cname, name, useIce, stunServer, loop, nullptr, allocator, owner);
}

KelClientMediaSession *KelClientMediaSessionConstructSecure(KelClientMediaSession *s, const char *cname,
                                                            const char *name, KelBool useIce, const char *stunServer,
                                                            KelTimerManager *loop, KelRtpCryptoFactory *crypto,
                                                            KelAllocator *allocator, void *owner) {
    return Construct(s, cname, name, useIce, stunServer, loop, crypto, allocator, owner);
}

void KelClientMediaSessionDestruct(KelClientMediaSession *s) {
    s->destructing = true;
    KelCallerGuardStop(&s->callerGuard);
    KelTimerStop(&s->reallocTimer);
    for (KelMediaConnection *mc : s->connections) {
        if (mc != nullptr) {
            KelMediaConnectionStop(mc);
        }
    }
    KelClientMediaSessionUnregisterAllLocalSources(s);
    KelClientMediaSessionUnregisterAllRemoteSources(s);
    KelBandwidthManagerShutDownSource(&s->bandwidthManager, kelClientMediaSessionAllTypes);
    KelRateTrackerDestruct(&s->receiveRateTracker);
    KelAbaDestruct(&s->aba);
    KelEnergyRankerDestruct(&s->receiveRanker);
    KelEnergyRankerDestruct(&s->sendRanker);
    KelTimerDestruct(&s->reallocTimer);
    KelStringDestruct(&s->name);
    KelStringDestruct(&s->cname);
    KelVectorDestruct(&s->codecs);
    ClearCache(s);
    KelMapDestruct(&s->receivers);
    KelMapDestruct(&s->senders);
    KelBandwidthManagerDestruct(&s->bandwidthManager);
    KelMutexDestruct(&s->receiverLock);
    KelMutexDestruct(&s->senderLock);
    for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
        if (s->connections[t] != nullptr) {
            KelMediaConnectionDestruct(s->connections[t]);
            KelAllocatorDeallocate(s->allocator, s->connections[t], sizeof(KelMediaConnection));
            s->connections[t] = nullptr;
        }
        if (s->fecMedia[t] != nullptr) {
            KelMediaDestruct(s->fecMedia[t]);
            KelAllocatorDeallocate(s->allocator, s->fecMedia[t], sizeof(KelMedia));
        }
    }
    KelRtpSessionTemplateDestruct(&s->audioRtpParameters);
    KelRtpSessionTemplateDestruct(&s->rtpParameters);
    if (s->useIce) {
        KelIceMultimediaSessionDestruct(&s->iceSession);
    }
    KelCallerGuardDestruct(&s->callerGuard);
}

// ---- connections ----

KelMediaConnection *KelClientMediaSessionCreateConnection(KelClientMediaSession *s, const KelConnection *c) {
    const KelUint32 type = KelConnectionGetSourceType(c);
    if (type >= kelClientMediaSessionSourceTypes || s->connections[s->binding[type]] != nullptr) {
        return nullptr;
    }
    auto *mc = static_cast<KelMediaConnection *>(KelAllocatorAllocate(s->allocator, sizeof(KelMediaConnection)));
    if (mc == nullptr) {
        return nullptr;
    }
    KelUint32 receiverSsrc = 0;
    KelRandomGetBytes(&receiverSsrc, sizeof receiverSsrc);
    if (KelMediaConnectionConstruct(mc, type == KEL_SOURCETYPE_AUDIO ? &s->audioRtpParameters : &s->rtpParameters, c,
                                    KelStringGetCStr(&s->cname), KelStringGetCStr(&s->name), receiverSsrc,
                                    s->useIce ? &s->iceSession : nullptr, &s->receiveRateTracker, s,
                                    s->allocator) == nullptr) {
        KelAllocatorDeallocate(s->allocator, mc, sizeof(KelMediaConnection));
        return nullptr;
    }
    s->connections[type] = mc;
    KelClientMediaSessionPrepareConnections(s);
    return mc;
}

KelMediaConnection *KelClientMediaSessionFindConnection(KelClientMediaSession *s, KelUint32 type) {
    return type < kelClientMediaSessionSourceTypes ? s->connections[s->binding[type]] : nullptr;
}

KelMediaConnection *KelClientMediaSessionFindMediaConnection(KelClientMediaSession *s, KelUint32 type) {
    return KelClientMediaSessionFindConnection(s, type);
}

KelBool KelClientMediaSessionDestroyConnection(KelClientMediaSession *s, KelUint32 type) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    if (mc == nullptr) {
        return false;
    }
    KelMediaConnectionDestruct(mc);
    KelAllocatorDeallocate(s->allocator, mc, sizeof(KelMediaConnection));
    s->connections[s->binding[type]] = nullptr;
    return true;
}

KelBool KelClientMediaSessionBindSourceConnectionType(KelClientMediaSession *s, KelUint32 type, KelUint32 c) {
    if (type >= kelClientMediaSessionSourceTypes || c >= kelClientMediaSessionSourceTypes) {
        return false;
    }
    s->binding[type] = c;
    return true;
}

KelUint32 KelClientMediaSessionGetBoundConnectionType(const KelClientMediaSession *s, KelUint32 type) {
    return s->binding[type];
}

KelBool KelClientMediaSessionGetConnections(KelClientMediaSession *s, KelVector_KelConnection *out) {
    for (KelMediaConnection *mc : s->connections) {
        if (mc == nullptr) {
            continue;
        }
        KelConnection local;
        if (!KelMediaConnectionGetLocalConnection(mc, &local)) {
            return false;
        }
        const KelBool pushed = KelVectorPushBack(out, &local);
        KelConnectionDestruct(&local);
        if (!pushed) {
            return false;
        }
    }
    return true;
}

void KelClientMediaSessionPrepareConnections(KelClientMediaSession *s) {
    for (KelMediaConnection *mc : s->connections) {
        if (mc == nullptr) {
            continue;
        }
        KelVector_KelMedia *list = KelConnectionGetMedia(&mc->localConnection);
        if (list == nullptr) {
            continue;
        }
        KelVector_KelMedia formats;
        if (KelVectorConstructCopy(&formats, list) == nullptr) {
            continue;
        }
        KelUint32 used = 0;
        for (const KelMedia *m = list->begin; m != list->end; ++m) {
            if (KelMediaGetPayloadType(m) >= 96 && KelMediaGetPayloadType(m) <= 127) {
                used |= 1u << (KelMediaGetPayloadType(m) - 96);
            }
        }
        for (const KelMedia *m = formats.begin; m != formats.end; ++m) {
            if (KelMediaIsRtx(m)) {
                continue;
            }
            KelBool covered = false;
            for (const KelMedia *r = list->begin; r != list->end; ++r) {
                covered |= KelMediaIsRtx(r) && KelMediaGetAssociatedPayloadType(r) == KelMediaGetPayloadType(m);
            }
            KelCodecPlugInInfo *entry = KelCodecPlugInInfoVectorFind(&s->codecs, KelMediaGetCodecMimeTypeCStr(m));
            if (covered || entry == nullptr || entry->encoderPlugIn == nullptr ||
                !entry->encoderPlugIn->doesRtx(m)) {
                continue;
            }
            KelUint32 free = 0;
            while (free < 32 && (used & (1u << free))) {
                ++free;
            }
            if (free == 32) {
                // No dynamic type left: a retransmission format without a
                // valid number would be refused by every peer.
                KEL_LOG_WARNING(kelClientLogCategory, "No payload type left for the rtx format of %s",
                                KelMediaGetCodecMimeTypeCStr(m));
                continue;
            }
            KelMedia rtx;
            if (KelMediaConstructRtx(&rtx, 96 + free, KelMediaGetClockRate(m), KelMediaGetPayloadType(m),
                                     s->allocator) != nullptr) {
                if (KelVectorPushBack(list, &rtx)) {
                    used |= 1u << free;
                }
                KelMediaDestruct(&rtx);
                list = KelConnectionGetMedia(&mc->localConnection);
            }
        }
        KelVectorDestruct(&formats);
    }
}

void KelClientMediaSessionConnect(KelClientMediaSession *s, const KelVector_KelConnection *remote, KelBool flag) {
    for (const KelConnection *c = remote->begin; c != remote->end; ++c) {
        const KelUint32 type = KelConnectionGetSourceType(c);
        KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
        if (mc != nullptr) {
            KelMediaConnectionConnect(mc, c, flag);
            if (!KelMediaConnectionIsEnabled(mc)) {
                KelUint32 sum = 0;
                {
                    KelMutexLocker lock(&s->senderLock);
                    for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
                        if (s->connections[s->binding[t]] == mc) {
                            sum += s->enabledSources[t];
                        }
                    }
                }
                if (sum != 0) {
                    KelMediaConnectionEnable(mc);
                }
            }
        }
        KelAbaSetFeedbackType(&s->aba, KelConnectionGetUseOldAbaFeedback(c) ? 0 : KelConnectionGetAbaFeedbackType(c));
    }
    s->reallocTimerRunning = KelTimerStart(&s->reallocTimer, kelClientMediaSessionReallocInterval);
}

KelBool KelClientMediaSessionReset(KelClientMediaSession *s) {
    for (KelMediaConnection *mc : s->connections) {
        if (mc == nullptr) {
            continue;
        }
        if (!KelMediaConnectionReset(mc)) {
            return false;
        }
        if (s->useIce) {
            KelMediaConnectionUpdateConnection_(mc);
        }
    }
    KelAbaReset(&s->aba);
    return true;
}

KelBool KelClientMediaSessionDisconnect(KelClientMediaSession *s) {
    KelTimerStop(&s->reallocTimer);
    s->reallocTimerRunning = false;
    for (KelMediaConnection *mc : s->connections) {
        if (mc != nullptr) {
            KelMediaConnectionStop(mc);
        }
    }
    KelVector<KelClientSender *> all;
    KelVectorConstructDefault(&all, s->allocator);
    {
        KelMutexLocker lock(&s->senderLock);
        for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&s->senders); it.node;
             KelMapIteratorIncrement(&it)) {
            if (KelVectorPushBack(&all, &it.node->element.second)) {
                KelClientSenderAddReference(it.node->element.second);
            }
        }
    }
    for (KelClientSender **p = all.begin; p != all.end; ++p) {
        KelClientSenderClearCodec(*p);
        KelClientSenderRemoveReference(*p);
    }
    KelVectorDestruct(&all);
    if (s->useIce) {
        KelIceMultimediaSessionReset(&s->iceSession);
    }
    return KelClientMediaSessionReset(s);
}

// ---- codec registry ----

KelCodecPlugInInfo *KelClientMediaSessionGetCodecPlugIn(KelClientMediaSession *s, const char *mimeType,
                                                        KelBool create) {
    KelCodecPlugInInfo *entry = KelCodecPlugInInfoVectorFind(&s->codecs, mimeType);
    if (entry != nullptr || !create) {
        return entry;
    }
    KelCodecPlugInInfo info;
    if (KelCodecPlugInInfoConstruct(&info, mimeType, s->allocator) == nullptr) {
        return nullptr;
    }
    const KelBool pushed = KelVectorPushBack(&s->codecs, &info);
    KelCodecPlugInInfoDestruct(&info);
    return pushed ? s->codecs.end - 1 : nullptr;
}

KelCodecPlugInInfo *KelClientMediaSessionRegisterEncoderPlugIn(KelClientMediaSession *s, const char *mimeType,
                                                               const KelEncoderPlugIn *plugIn, void *userData) {
    KelCodecPlugInInfo *entry = KelClientMediaSessionGetCodecPlugIn(s, mimeType, true);
    if (entry != nullptr) {
        KelCodecPlugInInfoSetEncoder(entry, plugIn, userData);
    }
    return entry;
}

KelCodecPlugInInfo *KelClientMediaSessionRegisterDecoderPlugIn(KelClientMediaSession *s, const char *mimeType,
                                                               const KelDecoderPlugIn *plugIn, void *userData) {
    KelCodecPlugInInfo *entry = KelClientMediaSessionGetCodecPlugIn(s, mimeType, true);
    if (entry != nullptr) {
        KelCodecPlugInInfoSetDecoder(entry, plugIn, userData);
    }
    return entry;
}

const KelEncoderPlugIn *KelClientMediaSessionGetEncoderPlugInByMimeType(KelClientMediaSession *s,
                                                                        const char *mimeType, void **userData) {
    KelCodecPlugInInfo *entry = KelCodecPlugInInfoVectorFind(&s->codecs, mimeType);
    if (entry == nullptr || entry->encoderPlugIn == nullptr) {
        KEL_LOG_ERROR(kelClientLogCategory, "No encoder plug-in registered for codec %s", mimeType);
        return nullptr;
    }
    *userData = entry->encoderUserData;
    return entry->encoderPlugIn;
}

const KelEncoderPlugIn *KelClientMediaSessionGetEncoderPlugIn(KelClientMediaSession *s, KelUint32 type,
                                                              KelUint32 payloadType, KelMedia *media,
                                                              void **userData) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    if (mc == nullptr || mc->remoteConnection == nullptr) {
        return nullptr;
    }
    const KelVector_KelMedia *list = KelConnectionGetMediaConst(mc->remoteConnection);
    return list ? KelCodecPlugInInfoVectorFindEncoder(&s->codecs, list, payloadType, media, userData) : nullptr;
}

const KelDecoderPlugIn *KelClientMediaSessionGetDecoderPlugIn(KelClientMediaSession *s, KelUint32 type,
                                                              KelUint32 payloadType, KelMedia *media,
                                                              void **userData) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    if (mc == nullptr) {
        return nullptr;
    }
    const KelVector_KelMedia *list = KelConnectionGetMediaConst(&mc->localConnection);
    return list ? KelCodecPlugInInfoVectorFindDecoder(&s->codecs, list, payloadType, media, userData) : nullptr;
}

KelBool KelClientMediaSessionCanDecode(KelClientMediaSession *s, const char *mimeType) {
    KelCodecPlugInInfo *entry = KelCodecPlugInInfoVectorFind(&s->codecs, mimeType);
    return entry != nullptr && entry->decoderPlugIn != nullptr;
}

KelBool KelClientMediaSessionSelectEncoder(KelClientMediaSession *s, KelUint32 sourceId, const KelMedia *media) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        return false;
    }
    const KelBool ok = KelClientSenderSelectCodec(sender, media);
    KelClientSenderRemoveReference(sender);
    return ok;
}

void KelClientMediaSessionClearEncoder(KelClientMediaSession *s, KelUint32 sourceId) {
    if (KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId)) {
        KelClientSenderClearCodec(sender);
        KelClientSenderRemoveReference(sender);
    }
}

void KelClientMediaSessionClearDecoder(KelClientMediaSession *s, KelUint32 sourceId) {
    if (KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, sourceId)) {
        KelClientReceiverClearDecoder(r);
        KelClientReceiverRemoveReference(r);
    }
}

// ---- sources ----

KelClientSender *KelClientMediaSessionRegisterLocalSource(KelClientMediaSession *s, const KelSource *source,
                                                          void *handle, KelInt *status) {
    const KelUint32 type = KelSourceGetType(source);
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    if (mc == nullptr) {
        *status = KEL_CLIENT_REGISTER_NO_CONNECTION;
        return nullptr;
    }
    auto *sender = static_cast<KelClientSender *>(KelAllocatorAllocate(s->allocator, sizeof(KelClientSender)));
    if (sender == nullptr || KelClientSenderConstruct(sender, source, s, handle, s->allocator) == nullptr) {
        if (sender != nullptr) KelAllocatorDeallocate(s->allocator, sender, sizeof(KelClientSender));
        *status = KEL_CLIENT_REGISTER_FAILED;
        return nullptr;
    }
    if (type == KEL_SOURCETYPE_APPLICATION) {
        KelBandwidthManagerRegisterLeakyBucketThreshold(&s->bandwidthManager, type, 1, 2, LeakyBucketNotification,
                                                        sender);
    }
    KelBool taken = false;
    KelBool inserted;
    {
        KelMutexLocker lock(&s->senderLock);
        inserted = Insert(&s->senders, KelSourceGetId(source), sender, &taken);
    }
    if (!inserted) {
        if (taken) {
            KEL_LOG_ERROR(kelClientLogCategory, "Local source %u already registered.", KelSourceGetId(source));
            *status = KEL_CLIENT_REGISTER_ALREADY;
        } else {
            *status = KEL_CLIENT_REGISTER_FAILED;
        }
        KelClientSenderRemoveReference(sender);
        return nullptr;
    }
    KelMediaConnectionSetLocalMemberSdesItem(mc, KelSourceGetId(source), 1, KelStringGetCStr(&s->cname));
    KelMediaConnectionSetLocalMemberSdesItem(mc, KelSourceGetId(source), 2, KelSourceGetNameCStr(source));
    if (KelSourceHasSecondaryId(source)) {
        KelMediaConnectionSetLocalMemberSdesItem(mc, KelSourceGetSecondaryId(source), 1, KelStringGetCStr(&s->cname));
    }
    *status = KEL_CLIENT_REGISTER_OK;
    KEL_LOG_INFO(kelClientLogCategory, "Local source %u registered.", KelSourceGetId(source));
    if (KelSourceHasSecondaryId(source)) {
        KelMutexLocker lock(&s->senderLock);
        if (!Insert(&s->senders, KelSourceGetSecondaryId(source), sender, &taken)) {
            return nullptr;
        }
        KelClientSenderAddReference(sender);
    }
    return sender;
}

void KelClientMediaSessionUnregisterLocalSource(KelClientMediaSession *s, KelUint32 sourceId) {
    KelClientSender *sender;
    {
        KelMutexLocker lock(&s->senderLock);
        sender = LookUp(&s->senderLock, &s->senders, sourceId);
        if (sender == nullptr || KelClientSenderGetSourceId(sender) != sourceId) {
            KEL_LOG_WARNING(kelClientLogCategory, "Cannot unregister local source %u. Not found.", sourceId);
            return;
        }
        Erase(&s->senders, sourceId);
        const KelSource *src = KelClientSenderGetSource(sender);
        if (KelSourceHasSecondaryId(src) && Erase(&s->senders, KelSourceGetSecondaryId(src))) {
            KelClientSenderRemoveReference(sender);
            KEL_LOG_INFO(kelClientLogCategory, "Local secondary source %u unregistered.", KelSourceGetSecondaryId(src));
        }
        KEL_LOG_INFO(kelClientLogCategory, "Local source %u unregistered.", sourceId);
    }
    const KelSource *src = KelClientSenderGetSource(sender);
    const KelUint32 type = KelSourceGetType(src);
    if (KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type)) {
        if (KelSourceHasSecondaryId(src)) {
            KelMediaConnectionSendByeForMember(mc, KelSourceGetSecondaryId(src), nullptr);
        }
        KelMediaConnectionSendByeForMember(mc, sourceId, nullptr);
    }
    KelBandwidthManagerRemoveSourceFromLeakyBucket(&s->bandwidthManager, type, sourceId, 0, 0);
    if (KelClientSenderIsEnabled(sender)) {
        KelClientSenderDisable(sender);
        DecrementEnabledSources(s, type);
    }
    KelClientSenderClearCodec(sender);
    KelBandwidthManagerUnregisterLeakyBucketThreshold(&s->bandwidthManager, type, 3);
    KelClientSenderRemoveReference(sender);
}

void KelClientMediaSessionUnregisterAllLocalSources(KelClientMediaSession *s) {
    KelMap<KelUint32, KelClientSender *> old;
    KelMapConstruct(&old, s->allocator);
    {
        KelMutexLocker lock(&s->senderLock);
        KelMapSwap(&old, &s->senders);
    }
    for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&old); it.node; KelMapIteratorIncrement(&it)) {
        KelClientSender *sender = it.node->element.second;
        const KelUint32 type = KelClientSenderGetSourceType(sender);
        KEL_LOG_INFO(kelClientLogCategory, "Local source %u unregistered.", it.node->element.first);
        {
            KelMutexLocker lock(&s->senderLock);
            s->enabledSources[type] = 0;
            if (KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type)) {
                KelMediaConnectionDisable(mc);
            }
            KelBandwidthManagerStopSource(&s->bandwidthManager, type);
        }
        KelClientSenderClearCodec(sender);
        KelBandwidthManagerUnregisterLeakyBucketThreshold(&s->bandwidthManager, type, 3);
        KelClientSenderRemoveReference(sender);
    }
    KelMapDestruct(&old);
}

KelClientReceiver *KelClientMediaSessionRegisterRemoteSource(KelClientMediaSession *s, const KelSource *source,
                                                             void *handle) {
    auto *r = static_cast<KelClientReceiver *>(KelAllocatorAllocate(s->allocator, sizeof(KelClientReceiver)));
    if (r == nullptr || KelClientReceiverConstruct(r, source, s, handle, s->allocator) == nullptr) {
        if (r != nullptr) KelAllocatorDeallocate(s->allocator, r, sizeof(KelClientReceiver));
        return nullptr;
    }
    KelBool taken = false;
    KelMutexLock(&s->receiverLock);
    if (!Insert(&s->receivers, KelSourceGetId(source), r, &taken)) {
        KelMutexUnlock(&s->receiverLock);
        if (taken) {
            KEL_LOG_ERROR(kelClientLogCategory, "Remote source %u already registered.", KelSourceGetId(source));
        }
        KelClientReceiverRemoveReference(r);
        return nullptr;
    }
    KelClientReceiver *result = r;
    if (KelSourceHasSecondaryId(source)) {
        if (Insert(&s->receivers, KelSourceGetSecondaryId(source), r, &taken)) {
            KelClientReceiverAddReference(r);
        } else {
            result = nullptr;
        }
    }
    KelMutexUnlock(&s->receiverLock);
    KEL_LOG_INFO(kelClientLogCategory, "Remote source %u registered.",
                 KelSourceHasSecondaryId(source) ? KelSourceGetSecondaryId(source) : KelSourceGetId(source));
    return result;
}

void KelClientMediaSessionUnregisterRemoteSource(KelClientMediaSession *s, KelUint32 sourceId) {
    KelClientReceiver *r;
    {
        KelMutexLocker lock(&s->receiverLock);
        r = LookUp(&s->receiverLock, &s->receivers, sourceId);
        if (r == nullptr || KelSourceGetId(KelClientReceiverGetSource(r)) != sourceId) {
            KEL_LOG_WARNING(kelClientLogCategory, "Cannot unregister remote source %u. Not found.", sourceId);
            return;
        }
        Erase(&s->receivers, sourceId);
        RemoveFromCache(s, r);
        const KelSource *src = KelClientReceiverGetSource(r);
        if (KelSourceHasSecondaryId(src) && Erase(&s->receivers, KelSourceGetSecondaryId(src))) {
            KelClientReceiverRemoveReference(r);
            KEL_LOG_INFO(kelClientLogCategory, "Remote secondary source %u unregistered.",
                         KelSourceGetSecondaryId(src));
        }
        KEL_LOG_INFO(kelClientLogCategory, "Remote source %u unregistered.", sourceId);
    }
    KelClientReceiverRemoveReference(r);
}

void KelClientMediaSessionUnregisterAllRemoteSources(KelClientMediaSession *s) {
    KelMap<KelUint32, KelClientReceiver *> old;
    KelMapConstruct(&old, s->allocator);
    {
        KelMutexLocker lock(&s->receiverLock);
        KelMapSwap(&old, &s->receivers);
        ClearCache(s);
    }
    for (KelMapIterator<KelUint32, KelClientReceiver *> it = KelMapBegin(&old); it.node;
         KelMapIteratorIncrement(&it)) {
        KEL_LOG_INFO(kelClientLogCategory, "Remote source %u unregistered.", it.node->element.first);
        KelClientReceiverRemoveReference(it.node->element.second);
    }
    KelMapDestruct(&old);
}

KelClientSender *KelClientMediaSessionGetSendStream(KelClientMediaSession *s, KelUint32 id) {
    KelMutexLocker lock(&s->senderLock);
    KelClientSender *sender = LookUp(&s->senderLock, &s->senders, id);
    if (sender != nullptr) {
        KelClientSenderAddReference(sender);
    }
    return sender;
}

KelClientReceiver *KelClientMediaSessionGetRecvStream(KelClientMediaSession *s, KelUint32 id) {
    KelMutexLocker lock(&s->receiverLock);
    KelClientReceiver *r = LookUp(&s->receiverLock, &s->receivers, id);
    if (r != nullptr) {
        KelClientReceiverAddReference(r);
    }
    return r;
}

KelClientSender *KelClientMediaSessionGetSendStreamByPrimaryId(KelClientMediaSession *s, KelUint32 id,
                                                               KelBool *isSecondary) {
    *isSecondary = false;
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, id);
    if (sender != nullptr && IsSecondaryOf(KelClientSenderGetSource(sender), id)) {
        *isSecondary = true;
        KelClientSenderRemoveReference(sender);
        return nullptr;
    }
    return sender;
}

KelClientReceiver *KelClientMediaSessionGetRecvStreamByPrimaryId(KelClientMediaSession *s, KelUint32 id,
                                                                 KelBool *isSecondary) {
    *isSecondary = false;
    KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, id);
    if (r != nullptr && IsSecondaryOf(KelClientReceiverGetSource(r), id)) {
        *isSecondary = true;
        KelClientReceiverRemoveReference(r);
        return nullptr;
    }
    return r;
}

void KelClientMediaSessionEnableEncoder(KelClientMediaSession *s, KelUint32 sourceId,
                                        const KelEncoderResolution *resolution, KelUint32 frameRate) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        return;
    }
    const KelUint32 type = KelClientSenderGetSourceType(sender);
    if (type == KEL_SOURCETYPE_VIDEO) {
        if (resolution != nullptr) {
            KelClientSenderSetTargetResolution(sender, resolution);
        }
        if (frameRate != 0) {
            KelClientSenderSetTargetFrameRate(sender, frameRate);
        }
    }
    if (!KelClientSenderIsEnabled(sender)) {
        KelClientSenderEnable(sender);
        KelClientSenderReset(sender);
        {
            KelMutexLocker lock(&s->senderLock);
            if (type != KEL_SOURCETYPE_AUDIO && s->enabledSources[KEL_SOURCETYPE_VIDEO] == 0 &&
                s->enabledSources[KEL_SOURCETYPE_APPLICATION] == 0) {
                KelMutexLocker abaLock(&s->aba.mutex);
                s->aba.starting = true;
                s->aba.firstPacketTime = 0;
            }
            KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
            if (mc != nullptr && !KelMediaConnectionIsEnabled(mc)) {
                KelMediaConnectionEnable(mc);
            }
            if (s->enabledSources[type]++ == 0) {
                KelBandwidthManagerStartSource(&s->bandwidthManager, type);
            }
        }
        KelBandwidthReallocationCalculate(s);
    }
    KelClientSenderRemoveReference(sender);
}

void KelClientMediaSessionDisableEncoder(KelClientMediaSession *s, KelUint32 sourceId) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        return;
    }
    if (KelClientSenderIsEnabled(sender)) {
        const KelUint32 type = KelClientSenderGetSourceType(sender);
        KelClientSenderDisable(sender);
        KelClientSenderReset(sender);
        KelBandwidthManagerRemoveSourceFromLeakyBucket(&s->bandwidthManager, type, sourceId, 0, 0);
        DecrementEnabledSources(s, type);
    }
    KelClientSenderRemoveReference(sender);
}

void KelClientMediaSessionDisableAllEncoders(KelClientMediaSession *s) {
    KelMutexLocker lock(&s->senderLock);
    for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&s->senders); it.node;
         KelMapIteratorIncrement(&it)) {
        KelClientSender *sender = it.node->element.second;
        const KelUint32 type = KelClientSenderGetSourceType(sender);
        KelClientSenderDisable(sender);
        s->enabledSources[type] = 0;
        if (KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type)) {
            KelMediaConnectionDisable(mc);
        }
        KelBandwidthManagerStopSource(&s->bandwidthManager, type);
    }
}

KelUint32 KelClientMediaSessionGetNumEnabledSources(KelClientMediaSession *s, KelUint32 type) {
    KelMutexLocker lock(&s->senderLock);
    return type < kelClientMediaSessionSourceTypes ? s->enabledSources[type] : 0;
}

// ---- callbacks ----

void KelClientMediaSessionSetCallbacks(KelClientMediaSession *s, const KelClientMediaSessionCallbacks *callbacks,
                                       void *userData) {
    s->callbacks = *callbacks;
    s->callbackUserData = userData;
}

void KelClientMediaSessionOnEncoderCreated_(KelClientMediaSession *s, KelUint32 id, KelEncoder *e, void *context) {
    if (s->callbacks.encoderCreated) {
        Guarded(s, [&] { s->callbacks.encoderCreated(s, id, e, s->callbackUserData, context, s->owner); });
    }
}

void KelClientMediaSessionOnEncoderDestroyed_(KelClientMediaSession *s, KelUint32 id, KelEncoder *e, void *context) {
    if (s->callbacks.encoderDestroyed) {
        Guarded(s, [&] { s->callbacks.encoderDestroyed(s, id, e, s->callbackUserData, context, s->owner); });
    }
}

void KelClientMediaSessionOnDecoderCreated_(KelClientMediaSession *s, KelUint32 id, KelDecoder *d, void *context) {
    if (s->callbacks.decoderCreated) {
        Guarded(s, [&] { s->callbacks.decoderCreated(s, id, d, s->callbackUserData, context, s->owner); });
    }
}

void KelClientMediaSessionOnDecoderDestroyed_(KelClientMediaSession *s, KelUint32 id, KelDecoder *d, void *context) {
    if (s->callbacks.decoderDestroyed) {
        Guarded(s, [&] { s->callbacks.decoderDestroyed(s, id, d, s->callbackUserData, context, s->owner); });
    }
}

void KelClientMediaSessionOnReceivedMedia_(KelClientMediaSession *s, KelUint32 id, void *context, KelUint32 pt,
                                           KelMediaFrame *frame) {
    if (s->callbacks.receivedMedia) {
        Guarded(s, [&] { s->callbacks.receivedMedia(s, id, s->callbackUserData, context, pt, frame, s->owner); });
    }
}

void KelClientMediaSessionOnLocalSourceRemoved_(KelClientMediaSession *s, void *context) {
    if (s->callbacks.localSourceRemoved) {
        Guarded(s, [&] { s->callbacks.localSourceRemoved(s, context, s->callbackUserData, s->owner); });
    }
}

void KelClientMediaSessionOnRemoteSourceRemoved_(KelClientMediaSession *s, void *context) {
    if (s->callbacks.remoteSourceRemoved) {
        Guarded(s, [&] { s->callbacks.remoteSourceRemoved(s, context, s->callbackUserData, s->owner); });
    }
}

void KelClientMediaSessionOnSendPacket_(KelClientMediaSession *s, KelUint32 type, const KelRtpHeader *header,
                                        const KelRtpExtensionHeader *extension, const KelDataBuffer *payload,
                                        KelTime captureTime, KelBool cache, KelBool intra, KelBool intraStart,
                                        KelUint8 priority) {
    if (s->callbacks.sendPacket) {
        Guarded(s, [&] {
            s->callbacks.sendPacket(s, type, header, extension, payload, captureTime, cache, intra, intraStart,
                                    priority, s->owner);
        });
    }
}

KelBool KelClientMediaSessionHasRequestIntraCallback_(KelClientMediaSession *s) {
    return s->callbacks.requestIntra != nullptr;
}

KelBool KelClientMediaSessionRequestIntra_(KelClientMediaSession *s, KelUint32 ssrc) {
    KelBool result = false;
    if (s->callbacks.requestIntra) {
        Guarded(s, [&] { result = s->callbacks.requestIntra(s, ssrc, s->owner); });
    }
    return result;
}

// ---- RTP session callbacks ----

void KelClientMediaSessionOnStartupProgress(KelRtpSession *rtpSession, KelBool) {
    KelMediaConnection *mc;
    if (SessionOf(rtpSession, &mc) != nullptr) {
        KelMediaConnectionUpdateConnection_(mc);
    }
}

void KelClientMediaSessionOnSetDestinationComplete(KelRtpSession *rtpSession, KelBool complete) {
    KelMediaConnection *mc;
    KelClientMediaSession *s = SessionOf(rtpSession, &mc);
    if (s == nullptr) {
        return;
    }
    if (complete || s->callbacks.connectivityCheckFailed == nullptr) {
        if (KelMediaConnectionGetRtpReceiveBufferSize(mc) < s->rtpReceiveBufferSize) {
            KelMediaConnectionSetRtpReceiveBufferSize(mc, s->rtpReceiveBufferSize);
        }
        const KelInt32 rtcp = s->precedence[KelMediaConnectionGetSourceType(mc)][3];
        if (rtcp != -1) {
            KelMediaConnectionSetRtcpPrecedence(mc, rtcp);
        }
        KelMediaConnectionDestinationsComplete(mc);
        return;
    }
    const KelUint32 type = mc->remoteConnection ? static_cast<KelUint32>(KelConnectionGetSourceType(mc->remoteConnection)) : 5u;
    Guarded(s, [&] { s->callbacks.connectivityCheckFailed(s, type, s->owner); });
}

void KelClientMediaSessionOnNetworkError(KelRtpSession *rtpSession, KelInt status, KelBool rtcp, KelBool flag) {
    KelMediaConnection *mc;
    KelClientMediaSession *s = SessionOf(rtpSession, &mc);
    if (s != nullptr && s->callbacks.networkError) {
        Guarded(s, [&] { s->callbacks.networkError(s, KelSocketStatusToStr(static_cast<KelSocketStatus>(status)), rtcp, flag, s->owner); });
    }
}

void KelClientMediaSessionOnRtpReceived(KelRtpSession *rtpSession, KelRtpHeader *header, KelDataBuffer *payload,
                                        KelBool flag, const KelTransportPacketInfo *info) {
    KelMediaConnection *mc;
    KelClientMediaSession *s = SessionOf(rtpSession, &mc);
    if (s == nullptr) {
        return;  // a packet for a connection being taken down
    }
    KelUint32 type = KelMediaConnectionGetSourceType(mc);
    const KelUint32 wireLength =
        static_cast<KelUint32>(KelDataBufferGetLength(payload) + KelRtpHeaderGetEncodedLength(header));
    const KelTime arrival = info != nullptr && info->receiveTime != KEL_TIME_INFINITE
                                ? info->receiveTime
                                : KelTimeGetCurrentMonotonicTime();
    KelMediaPayload mp;
    if (KelMediaPayloadConstructDefault(&mp, s->allocator) == nullptr) {
        KelMediaConnectionRtpPacketReceived(mc);
        return;
    }
    // Counts the packet, describes it ("#PKT" and the elements), feeds the
    // connection's receive tracker and the ABA.
    if (!KelMediaConnectionReceiveRtp(mc, header, payload, info, &s->aba, &mp)) {
        KelMediaPayloadDestruct(&mp);
        return;
    }
    KelBool taken = false;
    if (!KelCallerGuardEnterCallback(&s->callerGuard)) {
        KelMediaPayloadDestruct(&mp);
        return;
    }
    if (s->callbacks.receivedRtp) {
        taken = s->callbacks.receivedRtp(s, header, payload, flag, s->owner);
    }
    KelCallerGuardLeaveCallback(&s->callerGuard);
    if (!taken) {
        KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, header->sourceId);
        if (r == nullptr && s->callbacks.newSource) {
            KelBool registered = false;
            Guarded(s, [&] {
                registered = s->callbacks.newSource(s, header->sourceId, type, header->payloadType, s->owner);
            });
            if (registered) {
                r = KelClientMediaSessionGetRecvStream(s, header->sourceId);
            }
        }
        if (r == nullptr) {
            KEL_LOG_WARNING(kelClientLogCategory, "Packet received for unknown source ID %lu",
                            static_cast<unsigned long>(header->sourceId));
        } else {
            type = KelClientReceiverGetSourceType(r);
            if (type == KEL_SOURCETYPE_VIDEO || type == KEL_SOURCETYPE_APPLICATION) {
                TouchDecoderCache(s, r);
            }
            KelClientReceiverReceivePacket(r, header, &mp);
            KelClientReceiverRemoveReference(r);
        }
    }
    KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, type, kTrackerReceived, wireLength * 8 + kOverheadBits,
                                     arrival);
    KelMediaPayloadDestruct(&mp);
}

namespace {

void ProcessReportBlocks(KelClientMediaSession *s, KelUint32 reporter, const KelVector_KelRtcpReportBlock *blocks) {
    for (const KelRtcpReportBlock *b = blocks->begin; b != blocks->end; ++b) {
        KelBool secondary;
        if (KelClientSender *sender = KelClientMediaSessionGetSendStreamByPrimaryId(s, b->source, &secondary)) {
            KelClientSenderProcessReceiverReport(sender, reporter, b);
            KelClientSenderRemoveReference(sender);
        }
    }
}

// The sender a feedback message names, or null after the log line.
KelClientSender *FeedbackSender(KelClientMediaSession *s, KelUint32 ssrc, const char *unknown, const char *secondary) {
    KelBool isSecondary;
    KelClientSender *sender = KelClientMediaSessionGetSendStreamByPrimaryId(s, ssrc, &isSecondary);
    if (sender == nullptr) {
        KEL_LOG_WARNING(kelClientSenderLogCategory, isSecondary ? secondary : unknown,
                        static_cast<unsigned long>(ssrc));
    }
    return sender;
}

void AfterAbaFeedback(KelClientMediaSession *s, KelMediaConnection *mc) {
    KelMediaConnectionSetRtt(mc, KelAbaGetRtt(&s->aba));
    KelBandwidthReallocationCalculate(s);
}

}  // namespace

void KelClientMediaSessionOnRtcpReceived(KelRtpSession *rtpSession, KelRtcpSubpacket *p) {
    KelMediaConnection *mc;
    KelClientMediaSession *s = SessionOf(rtpSession, &mc);
    if (s == nullptr) {
        return;
    }
    switch (KelRtcpSubpacketGetType(p)) {
        case KEL_RTCP_SR: {
            KelBool secondary;
            if (KelClientReceiver *r = KelClientMediaSessionGetRecvStreamByPrimaryId(s, p->sr.source, &secondary)) {
                KelClientReceiverProcessSenderReport(r, &p->sr);
                KelClientReceiverRemoveReference(r);
            }
            ProcessReportBlocks(s, p->sr.source, &p->sr.reportBlocks);
            break;
        }
        case KEL_RTCP_RR:
            ProcessReportBlocks(s, p->rr.source, &p->rr.reportBlocks);
            break;
        case KEL_RTCP_BYE:
            // The application learns of departures through signalling; the
            // receiver stays registered until it is unregistered there.
            break;
        case KEL_RTCP_RTPFB:
            if (p->rtpfb.common.fmt == KEL_RTCP_RTPFB_NACK) {
                const KelRtcpRtpfbNack *n = &p->rtpfb.nack;
                KelClientSender *sender =
                    FeedbackSender(s, n->mediaSource, "Received RTP FB NACK for unknown source %lu",
                                   "Received RTP FB NACK for secondary source %lu");
                if (sender == nullptr) {
                    break;
                }
                KelUint16 lost[17];
                int count = 0;
                lost[count++] = n->sequenceNumber;
                for (int bit = 0; bit < 16; ++bit) {
                    if (n->lostPacketBitmap & (1u << bit)) {
                        lost[count++] = static_cast<KelUint16>(n->sequenceNumber + bit + 1);
                    }
                }
                for (int i = 0; i < count; ++i) {
                    KelBool handled = false;
                    if (!Guarded(s, [&] {
                            if (s->callbacks.receivedNack) {
                                handled = s->callbacks.receivedNack(s, n->mediaSource, lost[i], s->owner);
                            }
                        })) {
                        break;
                    }
                    if (!handled) {
                        KelClientSenderProcessNack(sender, lost[i]);
                    }
                }
                KelClientSenderRemoveReference(sender);
            } else if (p->rtpfb.common.fmt == KEL_RTCP_RTPFB_ABAFB) {
                KelAbaOldFeedbackReceived(&s->aba, &p->rtpfb.abafb);
                AfterAbaFeedback(s, mc);
            }
            break;
        case KEL_RTCP_PSFB:
            if (KelRtcpPsfbGetFeedbackMessageType(&p->psfb) == KEL_RTCP_PSFB_FIR) {
                const KelVector_KelRtcpPsfbFirEntry *entries = &p->psfb.fir.fci;
                for (const KelRtcpPsfbFirEntry *e = entries->begin; e != entries->end; ++e) {
                    KelClientSender *sender = FeedbackSender(s, e->ssrc, "Received PSFB FIR for unknown source %lu",
                                                             "Received PSFB FIR for secondary source %lu");
                    if (sender == nullptr) {
                        continue;
                    }
                    KelBool handled = false;
                    const KelBool entered = Guarded(s, [&] {
                        if (s->callbacks.receivedFir) {
                            handled = s->callbacks.receivedFir(s, e->ssrc, s->owner);
                        }
                    });
                    if (entered && !handled) {
                        KelClientSenderProcessFir(sender, e->sequenceNumber);
                    }
                    KelClientSenderRemoveReference(sender);
                    if (!entered) {
                        break;
                    }
                }
            } else if (KelRtcpPsfbGetFeedbackMessageType(&p->psfb) == KEL_RTCP_PSFB_AFB) {
                if (KelRtcpPsfbAfbGetType(&p->psfb.afb) == KEL_RTCP_PSFB_AFB_ABAFB) {
                    KelAbaFeedbackReceived(&s->aba, &p->psfb.afb.abafb);
                    AfterAbaFeedback(s, mc);
                } else if (KelRtcpPsfbAfbGetType(&p->psfb.afb) == KEL_RTCP_PSFB_AFB_ALBR) {
                    KelAbaSetSendBandwidth(&s->aba, p->psfb.afb.albr.availableLinkBitRate);
                }
            }
            break;
        default:
            break;
    }
}

// ---- sending ----

KelInt KelClientMediaSessionSendFrameEx(KelClientMediaSession *s, KelUint32 sourceId, KelMediaFrame *frame) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        return KEL_CLIENT_SEND_NO_SENDER;
    }
    KelInt status;
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, KelClientSenderGetSourceType(sender));
    if (mc == nullptr) {
        status = KEL_CLIENT_SEND_NO_CONNECTION;
    } else if (!KelMediaConnectionAreDestinationsSet(mc)) {
        status = KEL_CLIENT_SEND_NOT_CONNECTED;
    } else {
        status = KelClientSenderEncode(sender, frame);
    }
    KelClientSenderRemoveReference(sender);
    return status;
}

KelBool KelClientMediaSessionSendFrame(KelClientMediaSession *s, KelUint32 sourceId, KelMediaFrame *frame) {
    return KelClientMediaSessionSendFrameEx(s, sourceId, frame) == KEL_CLIENT_SEND_OK;
}

KelUint32 KelClientMediaSessionSend(KelClientMediaSession *s, KelUint32 type, const KelRtpHeader *header,
                                    KelRtpExtensionHeader *extension, const KelDataBuffer *payload,
                                    const KelVector_KelUlpFecPacketPtr *fecPackets, KelTime sendTime, KelBool isIntra,
                                    KelUint32 precedenceClass, KelUint8 priority, KelUint16 sequenceNumber) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelUint32 wireLength = static_cast<KelUint32>(KelRtpHeaderGetEncodedLength(header) +
                                                        KelDataBufferGetLength(payload) +
                                                        kelMediaConnectionPacketOverhead);
    const KelInt32 precedence = precedenceClass < 3 ? s->precedence[type][precedenceClass] : -1;
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    if (mc == nullptr && type == KEL_SOURCETYPE_APPLICATION) {
        mc = KelClientMediaSessionFindConnection(s, KEL_SOURCETYPE_VIDEO);
    }
    if (mc == nullptr) {
        KEL_LOG_DEBUG(kelClientSenderLogCategory, "Media connection not found for source type %u", type);
        return 0;
    }
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, header->sourceId);
    if (sender == nullptr) {
        return 0;
    }
    const KelUint32 category = sendTime == KEL_TIME_INFINITE ? kCategoryRetransmission : kCategoryNew;
    if (category == kCategoryNew) {
        KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, type, kTrackerOffered, wireLength * 8, now);
    }
    KelUint32 result = 0;
    if (type == KEL_SOURCETYPE_AUDIO) {
        KelClientSenderIncrementTotalBytesSent(
            sender, static_cast<KelUint32>(KelRtpHeaderGetEncodedLength(header) + KelDataBufferGetLength(payload)));
        result = KelMediaConnectionSendRtp(mc, header, extension, payload, sendTime, precedence, &s->aba, fecPackets);
        if (result > 0) {
            UpdateBitRate(s, result * 8, type, category, now);
        }
    } else {
        KelMediaConnectionRtpData *data =
            KelMediaConnectionRtpDataCreate(mc, static_cast<KelSourceType>(type), header, extension, payload, nullptr,
                                            nullptr, header->sourceId, sendTime, precedence, isIntra, false,
                                            fecPackets, sequenceNumber, s->allocator);
        if (data != nullptr) {
            const KelBool fecOnSecondary =
                fecPackets != nullptr && IsSecondaryOf(KelClientSenderGetSource(sender), header->sourceId);
            KelMutexLocker lock(&s->senderLock);
            // Marked before the shaper has it: a shaper with room sends at
            // once, and its release must find the marks to clear.
            if (isIntra) {
                KelClientSenderIncrementQueuedIntraCount(sender);
            }
            if (!fecOnSecondary) {
                KelClientSenderSetPacketQueued(sender, sequenceNumber, true);
            }
            if (!KelBandwidthManagerSend(&s->bandwidthManager, type, data, wireLength, header->timestamp,
                                         sequenceNumber, priority, category, header->sourceId)) {
                if (isIntra) {
                    KelClientSenderDecrementQueuedIntraCount(sender);
                }
                if (!fecOnSecondary) {
                    KelClientSenderSetPacketQueued(sender, sequenceNumber, false);
                }
                KelMediaConnectionRtpDataDestroy(data);
            }
            result = wireLength;
        }
    }
    KelClientSenderRemoveReference(sender);
    return result;
}

namespace {

// The bookkeeping a shaped packet leaves behind, sent or dropped; under the sender lock.
void ReleaseShaped(KelClientMediaSession *s, KelClientSender *sender, KelMediaConnectionRtpData *data,
                   KelBool isFec) {
    KelMutexLocker lock(&s->senderLock);
    if (data->intra && KelClientSenderGetQueuedIntraCount(sender) != 0) {
        KelClientSenderDecrementQueuedIntraCount(sender);
    }
    if (!isFec) {
        KelClientSenderSetPacketQueued(sender, data->packetCacheIndex, false);
    }
}

}  // namespace

KelBool KelClientMediaSessionSendShaped(void *user, void *packet, KelUint32, KelUint32) {
    auto *s = static_cast<KelClientMediaSession *>(user);
    auto *data = static_cast<KelMediaConnectionRtpData *>(packet);
    KelMediaConnection *mc = data->connection;
    const KelBool enabled = KelMediaConnectionIsEnabled(mc);
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, data->ssrc);
    if (sender == nullptr) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Failed to find client sender when sending queued RTP packet (ssrc: %d)",
                     static_cast<int>(data->ssrc));
        KelMediaConnectionRtpDataDestroy(data);
        return false;
    }
    const KelBool isFec =
        data->hasFecPackets && IsSecondaryOf(KelClientSenderGetSource(sender), data->header.sourceId);
    const char *intraText = data->intra ? "TRUE" : "FALSE";
    const char *fecText = isFec ? "TRUE" : "FALSE";
    if (enabled) {
        KEL_LOG_DEBUG(kelClientSenderLogCategory, "Shaper sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                      static_cast<unsigned>(data->header.sequenceNumber), static_cast<unsigned>(data->packetCacheIndex),
                      data->ssrc, intraText, fecText);
    } else {
        KEL_LOG_DEBUG(kelClientSenderLogCategory,
                      "Connection not enabled: not sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                      static_cast<unsigned>(data->header.sequenceNumber), static_cast<unsigned>(data->packetCacheIndex),
                      data->ssrc, intraText, fecText);
    }
    ReleaseShaped(s, sender, data, isFec);
    KelBool sent = false;
    if (enabled) {
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        const KelBool retransmission = data->mediaTime == KEL_TIME_INFINITE;
        if (data->intra) {
            KelClientSenderSetLastIntraTime(sender, now);
        }
        if (retransmission) {
            KelClientSenderSetPacketRetransmitTime(sender, data->packetCacheIndex, now);
        }
        const KelVector_KelUlpFecPacketPtr *fecList = data->hasFecPackets ? &data->fecPackets : nullptr;
        if (isFec) {
            // The FEC payload is written now that the media packets it covers
            // went out with their final headers.
            if (KelVectorSize(&data->fecPackets) == 1) {
                KelUlpFecPacketEncodePayload(KelSharedPtrGet(KelVectorAt(&data->fecPackets, 0)), &data->payload,
                                             data->allocator);
            }
            KelVectorClear(&data->fecPackets);
            fecList = nullptr;
        }
        const KelUint32 n = KelMediaConnectionSendRtp(mc, &data->header, data->hasList ? &data->list : nullptr,
                                                      &data->payload, data->mediaTime, data->precedence, &s->aba,
                                                      fecList);
        if (n > 0) {
            UpdateBitRate(s, n * 8, KelClientSenderGetSourceType(sender),
                          retransmission ? kCategoryRetransmission : kCategoryNew, now);
            KelClientSenderIncrementTotalBytesSent(sender, n - kelMediaConnectionPacketOverhead);
            sent = true;
        } else {
            KEL_LOG_ERROR(kelClientSenderLogCategory, "Failed to send shaped RTP packet");
        }
    }
    KelClientSenderRemoveReference(sender);
    KelMediaConnectionRtpDataDestroy(data);
    return sent;
}

void KelClientMediaSessionDropShaped(void *user, void *packet) {
    auto *s = static_cast<KelClientMediaSession *>(user);
    auto *data = static_cast<KelMediaConnectionRtpData *>(packet);
    if (s->destructing) {
        KelMediaConnectionRtpDataDestroy(data);
        return;
    }
    if (KelClientSender *sender = KelClientMediaSessionGetSendStream(s, data->ssrc)) {
        const KelBool isFec =
            data->hasFecPackets && IsSecondaryOf(KelClientSenderGetSource(sender), data->header.sourceId);
        KEL_LOG_DEBUG(kelClientSenderLogCategory, "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                      static_cast<unsigned>(data->header.sequenceNumber), static_cast<unsigned>(data->packetCacheIndex),
                      data->ssrc, data->intra ? "TRUE" : "FALSE", isFec ? "TRUE" : "FALSE");
        ReleaseShaped(s, sender, data, isFec);
        KelClientSenderRemoveReference(sender);
    } else {
        KEL_LOG_DEBUG(kelClientSenderLogCategory,
                      "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: send stream not found",
                      static_cast<unsigned>(data->header.sequenceNumber), static_cast<unsigned>(data->packetCacheIndex),
                      data->ssrc);
    }
    KelMediaConnectionRtpDataDestroy(data);
}

void KelClientMediaSessionRaiseSendBandwidthFloor_(KelClientMediaSession *s, KelUint64 sessionNominal,
                                                   KelUint32 encoderNominal) {
    KelMutexLocker lock(&s->aba.mutex);
    KelInt64 current = s->aba.sendBandwidth;
    if (current == KEL_ABA_RATE_UNSET) {
        if (sessionNominal != 0) {
            return;  // unknown stays unknown
        }
        current = 0;
    }
    const KelUint64 floor = sessionNominal + encoderNominal;
    if (static_cast<KelUint64>(current) < floor) {
        s->aba.sendBandwidth = static_cast<KelInt64>(floor);
    }
}

KelUint32 KelClientMediaSessionGetTargetEncodeBitRate(KelClientMediaSession *s, KelUint32 type) {
    return type < kelClientMediaSessionSourceTypes ? s->targetEncodeBitRate[type] : 0;
}

namespace {

// Runs op(sender) for every primary entry of the type (whatever its enabled state).
template <typename Op>
void ForEachPrimarySender(KelClientMediaSession *s, KelUint32 type, Op op) {
    KelMutexLocker lock(&s->senderLock);
    for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&s->senders); it.node;
         KelMapIteratorIncrement(&it)) {
        KelClientSender *sender = it.node->element.second;
        if (KelClientSenderGetSourceType(sender) == type && KelClientSenderGetSourceId(sender) == it.node->element.first) {
            op(sender);
        }
    }
}

}  // namespace

KelUint32 KelClientMediaSessionGetMaxEncodeBitRate(KelClientMediaSession *s, KelUint32 type) {
    if (KelClientMediaSessionGetNumEnabledSources(s, type) == 0) {
        return 0;
    }
    KelUint32 sum = 0;
    ForEachPrimarySender(s, type, [&](KelClientSender *sender) {
        if (KelClientSenderIsEnabled(sender)) {
            sum += static_cast<KelUint32>(KelClientSenderGetMaxBitRate(sender));
        }
    });
    return sum;
}

KelBool KelClientMediaSessionSetMaxEncodeBitRateSource(KelClientMediaSession *s, KelUint32 sourceId, KelInt32 rate) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        return false;
    }
    KelClientSenderSetMaxBitRate(sender, rate);
    KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Max encode bitrate set to %u kbps on source %u [%s]",
                  static_cast<KelUint32>(rate) / 1000, sourceId, KelClientSenderGetSourceNameCStr(sender));
    KelClientSenderRemoveReference(sender);
    return true;
}

KelUint32 KelClientMediaSessionGetNominalBitRate(KelClientMediaSession *s, KelUint32 type) {
    KelUint32 sum = 0;
    ForEachPrimarySender(s, type, [&](KelClientSender *sender) {
        if (KelClientSenderHasStartedEncoding(sender)) {
            sum += KelClientSenderGetNominalBitRate(sender);
        }
    });
    return sum;
}

KelUint32 KelClientMediaSessionGetAggregateEncodedQuality(KelClientMediaSession *s, KelUint32 type) {
    KelUint32 best = 0;
    ForEachPrimarySender(s, type,
                         [&](KelClientSender *sender) { best = std::max(best, KelClientSenderGetCurrentEncodedQuality(sender)); });
    return best;
}

void KelClientMediaSessionGetBitRateRange(KelClientMediaSession *s, KelUint32 type, KelUint32 *minimum,
                                          KelUint32 *maximum) {
    ForEachPrimarySender(s, type, [&](KelClientSender *sender) {
        KelUint32 lo = 0, hi = 0;
        KelEncoder *e = KelClientSenderCheckOutEncoder(sender);
        if (e != nullptr) {
            KelEncoderGetBitRateRange(e, &lo, &hi);
            KelClientSenderCheckInEncoder(sender, e);
            *minimum += lo;
            *maximum += hi;
        }
    });
}

KelUint32 KelClientMediaSessionGetVideoFrameRate(KelClientMediaSession *s) {
    if (KelClientMediaSessionGetNumEnabledSources(s, KEL_SOURCETYPE_VIDEO) == 0) {
        return 0;
    }
    KelUint32 rate = 0;
    KelBool found = false;
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    ForEachPrimarySender(s, KEL_SOURCETYPE_VIDEO, [&](KelClientSender *sender) {
        if (!found && KelClientSenderIsEnabled(sender)) {
            rate = KelClientSenderGetFrameRate(sender, now);
            found = true;
        }
    });
    return rate;
}

KelUint32 KelClientMediaSessionGetSendBitRate(KelClientMediaSession *s, KelUint32 type) {
    return KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerSent, KelTimeGetCurrentMonotonicTime());
}

KelUint32 KelClientMediaSessionGetRecvBitRate(KelClientMediaSession *s, KelUint32 type) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    if (type == kelClientMediaSessionAllTypes) {
        KelUint32 sum = 0;
        for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
            if (KelClientMediaSessionFindConnection(s, t) != nullptr) {
                sum += KelBandwidthManagerGetBitRate(&s->bandwidthManager, t, kTrackerReceived, now);
            }
        }
        return sum;
    }
    return KelClientMediaSessionFindConnection(s, type) != nullptr
               ? KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerReceived, now)
               : 0;
}

void KelClientMediaSessionSetMaxSendBandwidth(KelClientMediaSession *s, KelUint32 rate) {
    if (s->maxSendBandwidth == rate) {
        return;
    }
    s->maxSendBandwidth = rate;
    KelBandwidthReallocationCalculate(s);
    KEL_LOG_DEBUG(kelClientBwLogCategory, "max TX bandwidth %u set", rate);
}

KelBool KelClientMediaSessionSetStartingSendBandwidth(KelClientMediaSession *s, KelUint32 rate) {
    KelMutexLocker lock(&s->aba.mutex);
    if (s->aba.enabledOnSend && s->aba.sendBandwidth != KEL_ABA_RATE_UNSET) {
        return false;
    }
    s->aba.sendBandwidth = rate;
    return true;
}

KelUint32 KelClientMediaSessionGetAvailableSendBandwidth(KelClientMediaSession *s) {
    const KelInt64 rate = KelAbaGetSendBandwidth(&s->aba);
    return rate == KEL_ABA_RATE_UNSET ? 0xFFFFFFFFu : static_cast<KelUint32>(std::min<KelInt64>(rate, 0xFFFFFFFEll));
}

void KelClientMediaSessionUplinkBandwidthReallocTimerCallback(KelTimer *timer, void *user) {
    auto *s = static_cast<KelClientMediaSession *>(user);
    KelBandwidthReallocationCalculate(s);
    KelTimerStart(timer, kelClientMediaSessionReallocInterval);
}

// ---- receiving and feedback ----

KelBool KelClientMediaSessionSendFir(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    if (mc == nullptr) {
        return false;
    }
    if (KelMediaConnectionGetProfile_(mc) == KEL_PROFILE_AVPF && s->callbacks.requestIntra == nullptr) {
        return KelMediaConnectionSendFir(mc, ssrc);
    }
    return KelClientMediaSessionRequestIntra_(s, ssrc);
}

KelBool KelClientMediaSessionSendNack(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc, KelUint16 seq) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    return mc != nullptr && KelMediaConnectionSendNack(mc, ssrc, seq);
}

void KelClientMediaSessionSetDecoderCacheSize(KelClientMediaSession *s, KelUint32 size) {
    KelClientReceiver *victims[64];
    for (;;) {
        KelSizeT n;
        {
            KelMutexLocker lock(&s->receiverLock);
            s->cacheSize = size;
            // A lowered limit evicts down to it at once; a cache left above its
            // size would stop evicting and let decoders pile up.
            n = size == 0 ? 0 : TrimCache(s, size, victims, sizeof victims / sizeof victims[0]);
            if (size == 0) {
                ClearCache(s);
            }
        }
        EvictDecoders(size, victims, n);
        if (n < sizeof victims / sizeof victims[0]) {
            return;
        }
    }
}

KelUint32 KelClientMediaSessionGetDecoderCacheCount(KelClientMediaSession *s) {
    KelMutexLocker lock(&s->receiverLock);
    return s->cacheCount;
}

// ---- accessors ----

KelUint32 KelClientMediaSessionGetLastAppShaperDelay(const KelClientMediaSession *s) { return s->lastAppShaperDelay; }
void KelClientMediaSessionSetLastAppShaperDelay(KelClientMediaSession *s, KelUint32 d) { s->lastAppShaperDelay = d; }

void KelClientMediaSessionSetPrecedence(KelClientMediaSession *s, KelUint32 type, KelInt32 p0, KelInt32 p1,
                                        KelInt32 p2, KelInt32 rtcp) {
    if (type >= kelClientMediaSessionSourceTypes) {
        return;
    }
    s->precedence[type][0] = p0;
    s->precedence[type][1] = p1;
    s->precedence[type][2] = p2;
    s->precedence[type][3] = rtcp;
    if (rtcp != -1) {
        if (KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type)) {
            KelMediaConnectionSetRtcpPrecedence(mc, rtcp);
        }
    }
}

KelInt32 KelClientMediaSessionGetPrecedence(KelClientMediaSession *s, KelUint32 type, KelUint32 index) {
    return type < kelClientMediaSessionSourceTypes && index < 4 ? s->precedence[type][index] : -1;
}

KelBool KelClientMediaSessionSetFecMedia(KelClientMediaSession *s, KelUint32 type, const KelMedia *media) {
    if (type >= kelClientMediaSessionSourceTypes) {
        return false;
    }
    if (s->fecMedia[type] == nullptr) {
        auto *m = static_cast<KelMedia *>(KelAllocatorAllocate(s->allocator, sizeof(KelMedia)));
        if (m == nullptr || KelMediaConstructCopy(m, media) == nullptr) {
            if (m != nullptr) KelAllocatorDeallocate(s->allocator, m, sizeof(KelMedia));
            return false;
        }
        s->fecMedia[type] = m;
        return true;
    }
    return KelMediaAssign(s->fecMedia[type], media) != nullptr;
}

const KelMedia *KelClientMediaSessionGetFecMedia(KelClientMediaSession *s, KelUint32 type) {
    return type < kelClientMediaSessionSourceTypes ? s->fecMedia[type] : nullptr;
}

KelBool KelClientMediaSessionGetLocalRtxMedia(KelClientMediaSession *s, KelUint32 type, KelUint32 pt, KelMedia *out) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    const KelVector_KelMedia *list = mc ? KelConnectionGetMediaConst(&mc->localConnection) : nullptr;
    return list != nullptr && KelMediaVectorFindRtx(list, pt, out);
}

KelBool KelClientMediaSessionGetRemoteRtxMedia(KelClientMediaSession *s, KelUint32 type, KelUint32 pt, KelMedia *out) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    const KelVector_KelMedia *list =
        mc && mc->remoteConnection ? KelConnectionGetMediaConst(mc->remoteConnection) : nullptr;
    return list != nullptr && KelMediaVectorFindRtx(list, pt, out);
}

KelBool KelClientMediaSessionAddDummyExtensionHeaders(KelClientMediaSession *s, KelUint32 type, KelRtpHeader *header,
                                                      const KelRtpExtensionHeader *extra) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    return mc != nullptr && KelMediaConnectionAddDummyExtensionHeaders(mc, header, extra);
}

KelUint8 KelClientMediaSessionGetTxRtpExtension(KelClientMediaSession *s, KelUint32 type, KelUint32 index) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    return mc != nullptr && index < 3 ? KelMediaConnectionGetTxRtpExtension(mc, index) : kelMediaConnectionNoTxId;
}

KelBool KelClientMediaSessionGetClientReceiveStats(KelClientMediaSession *s, KelUint32 id,
                                                   KelClientReceiveStats *stats) {
    KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, id);
    if (r == nullptr) {
        return false;
    }
    KelClientReceiverGetStats(r, stats);
    KelClientReceiverRemoveReference(r);
    return true;
}

KelBool KelClientMediaSessionSourceIsEncoding(KelClientMediaSession *s, KelUint32 id) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, id);
    if (sender == nullptr) {
        return false;
    }
    const KelBool encoding = KelClientSenderIsEncoding(sender);
    KelClientSenderRemoveReference(sender);
    return encoding;
}

void KelClientMediaSessionSetRtpReceiveBufferSize(KelClientMediaSession *s, KelUint32 size) {
    s->rtpReceiveBufferSize = size;
}
KelUint32 KelClientMediaSessionGetRtpReceiveBufferSize(const KelClientMediaSession *s) {
    return s->rtpReceiveBufferSize;
}

// ---- thin forwarders ----

KelBool KelClientMediaSessionIsAutoSendBandwidthEnabled(KelClientMediaSession *s) {
    return KelAbaIsEnabledOnSend(&s->aba);
}
KelBool KelClientMediaSessionEnableAutoSendBandwidth(KelClientMediaSession *s) {
    KelAbaEnableOnSend(&s->aba);
    return true;
}
KelBool KelClientMediaSessionDisableAutoSendBandwidth(KelClientMediaSession *s) {
    KelAbaDisableOnSend(&s->aba);
    return true;
}
KelBool KelClientMediaSessionIsAutoRecvBandwidthEnabled(KelClientMediaSession *s) {
    return KelAbaIsEnabledOnReceive(&s->aba);
}
KelBool KelClientMediaSessionEnableAutoRecvBandwidth(KelClientMediaSession *s) {
    KelAbaEnableOnReceive(&s->aba);
    return true;
}
KelBool KelClientMediaSessionDisableAutoRecvBandwidth(KelClientMediaSession *s) {
    KelAbaDisableOnReceive(&s->aba);
    return true;
}
KelUint32 KelClientMediaSessionGetSendLossEventRate(KelClientMediaSession *s) {
    return KelAbaGetSendLossEventRate(&s->aba);
}
KelUint32 KelClientMediaSessionGetReceiveLossEventRate(KelClientMediaSession *s) {
    return KelAbaGetReceiveLossEventRate(&s->aba);
}
KelUint64 KelClientMediaSessionGetRtt(KelClientMediaSession *s) {
    return static_cast<KelUint64>(KelAbaGetRtt(&s->aba)) * 1000;
}

void KelClientMediaSessionSetAbaThreshold(KelClientMediaSession *s, KelUint32 level) {
    if (level >= 3) {
        KEL_LOG_WARNING(kelClientBitRateLogCategory, "Invalid ABA algorithm DDT leve %u", level);
    }
    KelAbaSetDelayDifferenceThresh(&s->aba, level);
}

KelBool KelClientMediaSessionRunChannelStateDiagnostics(KelClientMediaSession *s, KelString *out) {
    const KelUint32 available = KelClientMediaSessionGetAvailableSendBandwidth(s);
    if (available < s->maxSendBandwidth) {
        return KelStringAssignFormatted(out, " Your available bandwidth is %u.", available / 1000) != nullptr;
    }
    return KelStringAssignFormatted(out, " Good uplink channel: Increase your Tx Bandwidth to %u.",
                                    static_cast<KelUint32>(Mul(s->maxSendBandwidth, 110) / 100000)) != nullptr;
}

KelRtpSession *KelClientMediaSessionGetMainRtpSession(KelClientMediaSession *s) {
    KelMediaConnection *mc = s->connections[KEL_SOURCETYPE_VIDEO];
    return mc != nullptr ? KelMediaConnectionGetRtpSession(mc) : nullptr;
}

KelBool KelClientMediaSessionUpdateReceiveMedia(KelClientMediaSession *s, KelUint32 type,
                                                const KelVector_KelMedia *media) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    return mc != nullptr && KelMediaConnectionSetLocalReceiveMedia(mc, media);
}

KelBool KelClientMediaSessionSetOfferer(KelClientMediaSession *s, KelBool offerer) {
    return s->useIce && KelIceMultimediaSessionSetOfferer(&s->iceSession, offerer);
}

namespace {

template <typename Op>
auto OnConnection(KelClientMediaSession *s, KelUint32 type, Op op) -> decltype(op(nullptr)) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    return mc != nullptr ? op(mc) : decltype(op(nullptr)){};
}

}  // namespace

KelBool KelClientMediaSessionIsSendingFir(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc) {
    return OnConnection(s, type, [&](KelMediaConnection *mc) { return KelMediaConnectionIsSendingFir(mc, ssrc); });
}
KelBool KelClientMediaSessionClearFir(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc) {
    return OnConnection(s, type, [&](KelMediaConnection *mc) { return KelMediaConnectionClearFir(mc, ssrc); });
}
KelBool KelClientMediaSessionSendNacksForSource(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc,
                                                KelUint32 window) {
    return OnConnection(s, type,
                        [&](KelMediaConnection *mc) { return KelMediaConnectionSendNacksForSource(mc, ssrc, window); });
}
KelBool KelClientMediaSessionIsSendingNack(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc, KelUint16 seq) {
    return OnConnection(s, type, [&](KelMediaConnection *mc) { return KelMediaConnectionIsSendingNack(mc, ssrc, seq); });
}
KelBool KelClientMediaSessionClearNack(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc, KelUint16 seq) {
    return OnConnection(s, type, [&](KelMediaConnection *mc) { return KelMediaConnectionClearNack(mc, ssrc, seq); });
}
KelBool KelClientMediaSessionClearNacks(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc, KelUint16 first,
                                        KelUint16 last) {
    return OnConnection(s, type,
                        [&](KelMediaConnection *mc) { return KelMediaConnectionClearNacks(mc, ssrc, first, last); });
}
KelBool KelClientMediaSessionClearNacksBefore(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc,
                                              KelUint16 seq) {
    return OnConnection(s, type,
                        [&](KelMediaConnection *mc) { return KelMediaConnectionClearNacksBefore(mc, ssrc, seq); });
}
KelUint32 KelClientMediaSessionGetRemoteSourceLossFraction(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc) {
    return OnConnection(s, type, [&](KelMediaConnection *mc) { return KelMediaConnectionGetLossFraction(mc, ssrc); });
}
KelUint32 KelClientMediaSessionGetNacksTransmitted(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc) {
    return OnConnection(s, type,
                        [&](KelMediaConnection *mc) { return KelMediaConnectionGetNacksTransmitted(mc, ssrc); });
}

KelBool KelClientMediaSessionGetMedia(KelClientMediaSession *s, KelUint32 id, KelMedia *media) {
    KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, id);
    if (r == nullptr) {
        return false;
    }
    const KelBool ok = KelClientReceiverGetMedia(r, media);
    KelClientReceiverRemoveReference(r);
    return ok;
}

KelUint32 KelClientMediaSessionGetInputFrameRate(KelClientMediaSession *s, KelUint32 id) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, id);
    if (sender == nullptr) {
        return 0;
    }
    const KelUint32 rate = KelClientSenderGetInputFrameRate(sender);
    KelClientSenderRemoveReference(sender);
    return rate;
}

KelBool KelClientMediaSessionGetDebugInfo(KelClientMediaSession *s, KelUint32 id, KelDecoderDebugInfo *info) {
    KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, id);
    if (r == nullptr) {
        return false;
    }
    const KelBool ok = KelClientReceiverGetDebugInfo(r, info);
    KelClientReceiverRemoveReference(r);
    return ok;
}

KelBool KelClientMediaSessionSetCname(KelClientMediaSession *s, KelUint32 id, const char *cname) {
    KelBool secondary;
    KelClientSender *sender = KelClientMediaSessionGetSendStreamByPrimaryId(s, id, &secondary);
    if (sender == nullptr) {
        return false;
    }
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, KelClientSenderGetSourceType(sender));
    const KelBool ok = mc != nullptr && KelMediaConnectionSetLocalMemberSdesItem(mc, id, 1, cname);
    KelClientSenderRemoveReference(sender);
    return ok;
}

void KelClientMediaSessionSetEncoderPaceParams(KelClientMediaSession *s, KelUint32 id,
                                               const KelEncoderResolution *minimumResolution,
                                               const KelEncoderResolution *maximumResolution,
                                               KelUint32 minimumFrameRate, KelUint32 maximumFrameRate,
                                               KelUint32 minimumPixelRate, KelUint32 maximumPixelRate,
                                               KelUint32 minimumBandwidth, KelUint32 maximumBandwidth) {
    KelBool secondary;
    KelClientSender *sender = KelClientMediaSessionGetSendStreamByPrimaryId(s, id, &secondary);
    if (sender == nullptr) {
        return;
    }
    if (KelClientSenderGetSourceType(sender) == KEL_SOURCETYPE_VIDEO) {
        if (KelEncoder *e = KelClientSenderCheckOutEncoder(sender)) {
            KelEncoderSetPaceParams(e, minimumResolution, maximumResolution, minimumFrameRate, maximumFrameRate,
                                    minimumPixelRate, maximumPixelRate, minimumBandwidth, maximumBandwidth);
            KelClientSenderCheckInEncoder(sender, e);
        }
    }
    KelClientSenderRemoveReference(sender);
}

KelUint32 KelClientMediaSessionGetDefaultSampleRate(KelClientMediaSession *s, KelUint32 type) {
    return OnConnection(s, type, [](KelMediaConnection *mc) { return KelMediaConnectionGetDefaultSampleRate(mc); });
}

KelBool KelClientMediaSessionSetDefaultSampleRate(KelClientMediaSession *s, KelUint32 type, KelUint32 rate) {
    return OnConnection(s, type,
                        [rate](KelMediaConnection *mc) { return KelMediaConnectionSetDefaultSampleRate(mc, rate); });
}

KelUint32 KelClientMediaSessionGetBandwidthSummary(KelClientMediaSession *s, KelUint32 type, KelUint32 a, KelUint32 b,
                                                   KelUint32 *available, KelUint32 *target, KelUint32 *offered,
                                                   KelUint32 *retransmitted, KelUint32 *sent, KelUint32 *shaper) {
    *available = *target = *offered = *retransmitted = *sent = *shaper = 0;
    if (type >= kelClientMediaSessionSourceTypes) {
        return 0;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    *available = KelBandwidthManagerGetAvailBandwidth(&s->bandwidthManager, type);
    *target = s->targetEncodeBitRate[type];
    *offered = KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerOffered, now);
    *retransmitted = KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerRetransmitted, now);
    *sent = KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerSent, now);
    KelUint32 packets = 0, dropped = 0, level = 0;
    KelBandwidthManagerGetLeakyBucketSts(&s->bandwidthManager, type, 1, a, b, shaper, &packets, &dropped, &level);
    return *shaper;
}

KelBool KelMediaPayloadConstructFromPayload(KelMediaPayload *payload, const KelRtpHeader *header,
                                            const KelDataBuffer *data, KelMediaConnection *mc,
                                            KelAllocator *allocator) {
    if (KelMediaPayloadConstructDefault(payload, allocator) == nullptr) {
        KEL_LOG_ERROR(kelClientLogCategory, "Unable to construct media payload for received packet");
        return false;
    }
    KelMediaDescription d;
    if (KelMediaDescriptionConstructFromDataBuffer(&d, kelMediaFormatKeyPacket, data) == nullptr) {
        KEL_LOG_ERROR(kelClientLogCategory, "Unable to construct media description for received packet");
        KelMediaPayloadDestruct(payload);
        return false;
    }
    const KelBool inserted = KelMediaPayloadInsertMediaDescriptionByFormat(payload, kelMediaFormatKeyPacket, &d);
    KelMediaDescriptionDestruct(&d);
    if (!inserted) {
        KEL_LOG_ERROR(kelClientLogCategory, "Unable to insert media description for received packet");
        KelMediaPayloadDestruct(payload);
        return false;
    }
    const int seq = header->sequenceNumber;
    const unsigned long ts = header->timestamp;
    const unsigned long ssrc = header->sourceId;
    if (!header->extension) {
        KEL_LOG_INFO(kelClientLogCategory, "RTP packet seq=%d ts=%lu from source %lu: no extension header.", seq, ts,
                     ssrc);
    } else if (header->extensionProfile != kelRtpExtensionHeaderOneByteProfile) {
        KEL_LOG_INFO(kelClientLogCategory, "RTP packet seq=%d ts=%lu from source %lu: extension header has unknown type %x.",
                     seq, ts, ssrc, static_cast<unsigned>(header->extensionProfile));
    } else if (mc == nullptr || !KelRtpExtensionHeaderParserParseExtension(&mc->parser, &header->extensionData, payload)) {
        KEL_LOG_INFO(kelClientLogCategory, "RTP packet seq=%d ts=%lu from source %lu: unable to parse extension header.",
                     seq, ts, ssrc);
    }
    return true;
}

// ---- splitting a type's bit rate among its senders ----

namespace {

// One sender taking part in an allocation.
struct Scb {
    KelClientSender *sender;  // referenced
    KelUint32 source;         // the identifier the walk found it under
    KelUint32 maxBr, rangeMax, min, actBr, targBr, alloc, util;
};

KelUint32 Kbps(KelUint64 v) { return static_cast<KelUint32>(v / 1000); }

}  // namespace

void KelClientMediaSessionSetTargetEncodeBitRate(KelClientMediaSession *s, KelUint32 type, KelUint32 target) {
    if (type >= kelClientMediaSessionSourceTypes) {
        return;
    }
    struct {
        Scb *begin = nullptr, *end = nullptr;
        KelSizeT capacity = 0;
    } scbs;
    KelUint32 counted = 0;
    {
        KelMutexLocker lock(&s->senderLock);
        s->targetEncodeBitRate[type] = target;
        scbs.capacity = s->senders.size;
        scbs.begin = scbs.end = scbs.capacity == 0 ? nullptr
                                                   : static_cast<Scb *>(KelAllocatorAllocate(
                                                         s->allocator, scbs.capacity * sizeof(Scb)));
        for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&s->senders); it.node;
             KelMapIteratorIncrement(&it)) {
            KelClientSender *sender = it.node->element.second;
            if (KelClientSenderGetSourceType(sender) != type || !KelClientSenderIsEnabled(sender) ||
                KelClientSenderGetSourceId(sender) != it.node->element.first) {
                continue;
            }
            ++counted;
            if (target > 0) {
                if (scbs.begin != nullptr) {
                    *scbs.end++ = Scb{sender, it.node->element.first, 0, 0, 0, 0, 0, 0, 0};
                    KelClientSenderAddReference(sender);
                }
                continue;
            }
            KelClientSenderSetTargetBitRate(sender, 0);
            if (!KelClientSenderIsPaused(sender) && type != KEL_SOURCETYPE_AUDIO &&
                KelClientSenderHasStartedEncoding(sender)) {
                KelClientSenderPause(sender);
            }
            KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Bit rate set to 0 (out of %u kbps) on source %u [%s]",
                          target / 1000, KelClientSenderGetSourceId(sender), KelClientSenderGetSourceNameCStr(sender));
        }
    }
    auto finish = [&]() {
        for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
            KelClientSenderRemoveReference(scb->sender);
        }
        if (scbs.begin != nullptr) {
            KelAllocatorDeallocate(s->allocator, scbs.begin, scbs.capacity * sizeof(Scb));
        }
    };
    if (counted == 0 || target == 0) {
        return finish();
    }
    if (scbs.begin == scbs.end) {
        KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Sum max bit rate is 0 for source type %u", type);
        return finish();
    }
    const KelInt dbg = kelClientBitRateDebugLogCategory;
    KelUint64 sumMax = 0, sumMin = 0, sumWeighted = 0;
    for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
        KelClientSender *sender = scb->sender;
        const char *label = KelClientSenderGetSourceNameCStr(sender);
        KelEncoder *e = KelClientSenderCheckOutEncoder(sender);
        scb->min = scb->rangeMax = 0;
        if (e != nullptr) {
            KelEncoderGetBitRateRange(e, &scb->min, &scb->rangeMax);
        }
        const KelInt32 maxBr = KelClientSenderGetMaxBitRate(sender);
        KelClientSenderCheckInEncoder(sender, e);
        scb->maxBr = static_cast<KelUint32>(maxBr);
        if (scb->maxBr == 0) {
            KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Max bit rate is 0 for sender %u [%s]", scb->source, label);
        }
        scb->actBr = KelClientSenderGetBitRate(sender);
        scb->targBr = KelClientSenderGetTargetBitRate(sender);
        scb->util = KelClientSenderHasStartedEncoding(sender) && scb->targBr > 0
                        ? static_cast<KelUint32>(Mul(scb->actBr, 100) / scb->targBr)
                        : 100;
        sumMax += scb->maxBr;
        sumMin += scb->min;
        sumWeighted += Mul(scb->util, scb->maxBr) / 100;
        KEL_LOG_DEBUG(dbg, "ROUND-1 : sender %u [%s] maxBr %u, actBr %u, targBr %u, util %u%%", scb->source, label,
                      Kbps(scb->maxBr), Kbps(scb->actBr), Kbps(scb->targBr), scb->util);
    }
    if (sumMax == 0) {
        KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Sum max bit rate is 0 for source type %u", type);
        return finish();
    }
    KelUint64 reserve = 0, sumBorrowed = 0;
    for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
        const char *label = KelClientSenderGetSourceNameCStr(scb->sender);
        const KelUint64 ratio = sumWeighted > 0 ? Mul(scb->maxBr, scb->util) / sumWeighted : Mul(scb->maxBr, 100) / sumMax;
        scb->alloc = static_cast<KelUint32>(ratio * target / 100);
        KEL_LOG_DEBUG(dbg, "ROUND-2(1) : source %u [%s] ratio %u%%, alloc %u, min %u, reserve %u, sumBorrowed %u",
                      scb->source, label, static_cast<KelUint32>(ratio), static_cast<KelUint32>(ratio * target / 100000),
                      Kbps(scb->min), Kbps(reserve), Kbps(sumBorrowed));
        if (scb->alloc > scb->maxBr) {
            reserve += scb->alloc - scb->maxBr;
            scb->alloc = scb->maxBr;
            KEL_LOG_DEBUG(dbg, "ROUND-2(2) : source %u [%s] alloc %u, reserve %u", scb->source, label,
                          Kbps(scb->alloc), Kbps(reserve));
        } else if (scb->alloc < scb->min && sumMin <= target) {
            sumBorrowed += scb->min - scb->alloc;
            scb->alloc = scb->min;
            KEL_LOG_DEBUG(dbg, "ROUND-2(3) : source %u [%s] alloc %u, borrowed %u", scb->source, label,
                          Kbps(scb->alloc), Kbps(sumBorrowed));
        }
    }
    for (Scb *scb = scbs.begin; scb != scbs.end && sumBorrowed > 0; ++scb) {
        if (scb->alloc <= scb->min) {
            continue;
        }
        const KelUint64 excess = scb->alloc - scb->min;
        if (excess <= sumBorrowed) {
            scb->alloc = scb->min;
            sumBorrowed -= excess;
        } else {
            scb->alloc -= static_cast<KelUint32>(sumBorrowed);
            sumBorrowed = 0;
        }
        KEL_LOG_DEBUG(dbg, "ROUND-2(4) : source %u [%s] alloc %u, borrowed %u", scb->source,
                      KelClientSenderGetSourceNameCStr(scb->sender), Kbps(scb->alloc), Kbps(sumBorrowed));
    }
    for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
        KelClientSender *sender = scb->sender;
        const char *label = KelClientSenderGetSourceNameCStr(sender);
        KEL_LOG_DEBUG(dbg, "ROUND-3(1) : source %u [%s] alloc %u, reserve %u, borrowed %u", scb->source, label,
                      Kbps(scb->alloc), Kbps(reserve), Kbps(sumBorrowed));
        if (scb->alloc < scb->maxBr && reserve > 0) {
            const KelUint64 gap = scb->maxBr - scb->alloc;
            if (reserve <= gap) {
                scb->alloc += static_cast<KelUint32>(reserve);
                reserve = 0;
            } else {
                scb->alloc = scb->maxBr;
                reserve -= gap;
            }
            KEL_LOG_DEBUG(dbg, "ROUND-3(2) : source %u [%s] alloc %u, reserve %u, sumBorrowed %u", scb->source, label,
                          Kbps(scb->alloc), Kbps(reserve), Kbps(sumBorrowed));
        }
        if (scb->alloc < scb->min) {
            if (scb->min - scb->alloc <= 99) {
                scb->alloc = scb->min;
            } else {
                const KelUint64 pool = static_cast<KelUint64>(scb->alloc) + reserve;
                scb->alloc = pool >= scb->min ? scb->min : 0;
                reserve = pool - scb->alloc;
                KEL_LOG_DEBUG(dbg, "ROUND-3(3) : source %u [%s] alloc %u, reserve %u", scb->source, label,
                              Kbps(scb->alloc), Kbps(reserve));
            }
        }
        if (scb->alloc >= scb->min) {
            if (KelClientSenderIsPaused(sender)) {
                KelClientSenderResume(sender);
            }
        } else if (!KelClientSenderIsPaused(sender) && type != KEL_SOURCETYPE_AUDIO &&
                   KelClientSenderHasStartedEncoding(sender)) {
            KelClientSenderPause(sender);
        }
        KelClientSenderSetTargetBitRate(sender, scb->alloc);
        KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Bit rate set to %4u kbps (out of %4u) on source %u [%s]",
                      scb->alloc / 1000, target / 1000, scb->source, label);
    }
    finish();
}
