// The media session: construction, connections, the codec registry, local
// and remote sources, the application callbacks and the thin accessors.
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
#include "Kel/Client/KelClientMediaSessionInternal.h"

using KelClientMediaSessionInternal::Guarded;
using KelClientMediaSessionInternal::IsSecondaryOf;
using KelClientMediaSessionInternal::Mul;
using KelClientMediaSessionInternal::ClearCache;
using KelClientMediaSessionInternal::RemoveFromCache;
using KelClientMediaSessionInternal::kOneSecond;
using KelClientMediaSessionInternal::kRtcpInterval;
using KelClientMediaSessionInternal::kTrackerOffered;
using KelClientMediaSessionInternal::kTrackerRetransmitted;
using KelClientMediaSessionInternal::kTrackerSent;

namespace {

// Called with the map's lock held (every caller holds it for what it does
// with the stream next), so the look-up takes no second hold of its own.
template <typename V>
V LookUp(KelMap<KelUint32, V> *map, KelUint32 id) {
    // Gives null for an id that is not in the map. The pointer comes without a reference of its
    // own: it holds while the caller keeps the map's lock, or after the caller has added a
    // reference or taken over the entry's by erasing it under that lock.
    KelMapIterator<KelUint32, V> it = KelMapFind(map, &id);
    return it.node ? it.node->element.second : nullptr;
}

// Adds a sender under an id; senderLock must be held. The map stores a bare pointer, so the
// entry's reference is counted by hand: the caller gives one to each entry that goes in and keeps
// it when the insertion fails.
KelBool Insert(KelMap<KelUint32, KelClientSender *> *map, KelUint32 id, KelClientSender *s, KelBool *taken) {
    KelPair<KelUint32, KelClientSender *> pair{id, s};
    // A refused insertion comes in two forms: with the node that already has the id, or with no
    // node at all. taken is set for the first form, which lets the registration report a duplicate
    // apart from a plain failure.
    KelPair<KelMapIterator<KelUint32, KelClientSender *>, KelBool> r = KelMapInsert(map, &pair);
    *taken = !r.second && r.first.node != nullptr;
    return r.second;
}

// The same contract as for senders, under receiverLock. The caller logs a duplicate when taken is
// set; in both failures it still owns the receiver and has to release it.
KelBool Insert(KelMap<KelUint32, KelClientReceiver *> *map, KelUint32 id, KelClientReceiver *rc, KelBool *taken) {
    KelPair<KelUint32, KelClientReceiver *> pair{id, rc};
    KelPair<KelMapIterator<KelUint32, KelClientReceiver *>, KelBool> r = KelMapInsert(map, &pair);
    *taken = !r.second && r.first.node != nullptr;
    return r.second;
}

// Removes the entry but does not release the reference the entry stood for, because the map knows
// nothing of counts. A caller that gets true must drop that reference itself, and must do so once
// per erased id.
template <typename V>
KelBool Erase(KelMap<KelUint32, V> *map, KelUint32 id) {
    KelMapIterator<KelUint32, V> it = KelMapFind(map, &id);
    if (it.node == nullptr) {
        return false;
    }
    KelMapErase(map, it);
    return true;
}

// The estimator calls this with the session as its user pointer. The feedback leaves through one
// connection, the first filled slot in type order, because every case of the switch returns: a
// failed send is reported and not tried again on the next connection.
KelBool SendAbaFeedback(void *user, KelUint32 timestamp, KelUint32 delay, KelUint32 receiveRate, KelUint32 lossRate,
                        KelUint32 abaRate, KelInt32 averageDelayDifference, KelUint32 averageArrivalDifference,
                        KelUint32 feedbackType) {
    auto *s = static_cast<KelClientMediaSession *>(user);
    for (KelMediaConnection *mc : s->connections) {
        if (mc == nullptr) {
            continue;
        }
        KelRtpSession *rtp = KelMediaConnectionGetRtpSession(mc);
        // The type is the one KelClientMediaSessionConnect gave the estimator, with 0 standing for
        // a peer that uses the old form. A type outside 0 to 2 sends nothing and returns false.
        switch (feedbackType) {
            case 0:
                return KelRtpSessionSendOldAbaFeedback(rtp, timestamp, delay, receiveRate, lossRate, abaRate);
            case 1:
                return KelRtpSessionSendAbaFeedback(rtp, timestamp, delay, receiveRate, lossRate, abaRate,
                                                    averageDelayDifference, averageArrivalDifference);
            case 2:
                // This form carries the rate alone; the delay, loss and arrival figures are not
                // passed on.
                return KelRtpSessionSendAvailableLinkBitrate(rtp, abaRate);
            default:
                return false;
        }
    }
    // Reached when there is no connection at all, for example before the first one is created.
    return false;
}

// The user pointer is the sender that KelClientMediaSessionRegisterLocalSource passed with the
// threshold, so the cast holds only for thresholds registered there. The second argument is
// ignored because the sender is already known.
void LeakyBucketNotification(void *user, KelUint32, KelBool crossed) {
    KelClientSenderProcessLeakyBucketThresholdNotification(static_cast<KelClientSender *>(user),
                                                          static_cast<KelUint8>(crossed));
}

// Under the sender lock: after a source of type stopped encoding.
void DecrementEnabledSources(KelClientMediaSession *s, KelUint32 type) {
    // The callers arrive without senderLock: it is taken here for the counts and released before
    // the reallocation. They must have found the sender enabled and disabled it first, so that one
    // sender lowers the count once.
    KelBool stopped = false;
    {
        KelMutexLocker lock(&s->senderLock);
        // The count can already be 0, since KelClientMediaSessionDisableAllEncoders and
        // KelClientMediaSessionUnregisterAllLocalSources zero it in one step. Without the test the
        // unsigned count would wrap to its largest value and the type would never stop.
        if (s->enabledSources[type] != 0) {
            --s->enabledSources[type];
        }
        if (s->enabledSources[type] == 0) {
            KelBandwidthManagerStopSource(&s->bandwidthManager, type);
            stopped = true;
        }
        // A connection can carry several types, so the count of this type alone does not decide
        // whether it is idle. With video and application bound to one slot, video falling from 1
        // to 0 and application at 1, the sum is 1 and the connection stays enabled; when
        // application also falls to 0, the sum is 0 and it is disabled.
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
    // The reallocation runs with senderLock released, and when other sources of this type go on
    // encoding and must share the bandwidth anew.
    if (!stopped) {
        KelBandwidthReallocationCalculate(s);
    }
}

// Builds the session in numbered stages. Each step that can fail returns through undo, which takes
// down the stages finished so far and gives null, so a failed construction leaves nothing for the
// caller to destruct. The storage of s itself stays the caller's.
KelClientMediaSession *Construct(KelClientMediaSession *s, const char *cname, const char *name, KelBool useIce,
                                 const char *stunServer, KelTimerManager *loop, KelRtpCryptoFactory *crypto,
                                 KelAllocator *allocator, void *owner) {
    s->allocator = allocator;
    s->useIce = useIce;
    s->timerManager = loop;
    // Number of the last finished stage. A new step that can fail needs its own number here and a
    // matching test in undo; the tests compare with one less than the number, so stage 5 is undone
    // by built > 4.
    int built = 0;
    // Runs from the newest stage to the oldest, as later members use earlier ones. If the energy
    // ranker for receiving fails, built is 8: the send ranker, timer, strings, containers,
    // bandwidth manager, templates and ICE session go, and the estimator and rate tracker, not yet
    // built, are left alone.
    auto undo = [&]() -> KelClientMediaSession * {
        if (built > 10) KelRateTrackerDestruct(&s->receiveRateTracker);
        if (built > 9) KelAbaDestruct(&s->aba);
        if (built > 8) KelEnergyRankerDestruct(&s->receiveRanker);
        if (built > 7) KelEnergyRankerDestruct(&s->sendRanker);
        if (built > 6) KelTimerDestruct(&s->reallocTimer);
        if (built > 5) KelStringDestruct(&s->name);
        if (built > 4) KelStringDestruct(&s->cname);
        // The containers and locks form one stage because none of their construction steps is
        // checked for failure. The maps are still empty here, so no sender or receiver references
        // have to be released.
        if (built > 3) {
            KelVectorDestruct(&s->codecs);
            KelMapDestruct(&s->receivers);
            KelMapDestruct(&s->senders);
            KelMutexDestruct(&s->receiverLock);
            KelMutexDestruct(&s->senderLock);
            KelMutexDestruct(&s->splitLock);
        }
        if (built > 2) KelBandwidthManagerDestruct(&s->bandwidthManager);
        if (built > 1) {
            KelRtpSessionTemplateDestruct(&s->audioRtpParameters);
            KelRtpSessionTemplateDestruct(&s->rtpParameters);
        }
        // Stage 1 is reached without ICE as well, so the number alone does not show that there is
        // an ICE session; useIce has to be tested too.
        if (built > 0 && useIce) KelIceMultimediaSessionDestruct(&s->iceSession);
        return nullptr;
    };
    if (useIce) {
        if (KelIceMultimediaSessionConstruct(&s->iceSession, loop, allocator) == nullptr) return undo();
        // Set before the STUN server is handled, so that a bad server name takes the finished ICE
        // session down again.
        built = 1;
        if (stunServer != nullptr && !KelIceMultimediaSessionSetStunServer(&s->iceSession, stunServer, 3478)) {
            KEL_LOG_ERROR(kelClientLogCategory, "Bad stun server name");
            return undo();
        }
        // The session starts out as the offerer; KelClientMediaSessionSetOfferer changes the role
        // later.
        KelIceMultimediaSessionSetOfferer(&s->iceSession, true);
    }
    built = 1;
    if (KelRtpSessionTemplateConstruct(&s->rtpParameters, 1, KelClientMediaSessionOnRtpReceived,
                                       KelClientMediaSessionOnRtcpReceived, KelClientMediaSessionOnNetworkError,
                                       KelClientMediaSessionOnStartupProgress,
                                       KelClientMediaSessionOnSetDestinationComplete, loop, kRtcpInterval, 90000,
                                       crypto, allocator) == nullptr)
        return undo();
    // Audio has a template of its own because the clock rate is part of the template.
    // KelClientMediaSessionCreateConnection picks this one for audio and the other for every other
    // type.
    if (KelRtpSessionTemplateConstruct(&s->audioRtpParameters, 1, KelClientMediaSessionOnRtpReceived,
                                       KelClientMediaSessionOnRtcpReceived, KelClientMediaSessionOnNetworkError,
                                       KelClientMediaSessionOnStartupProgress,
                                       KelClientMediaSessionOnSetDestinationComplete, loop, kRtcpInterval, 32000,
                                       crypto, allocator) == nullptr) {
        // The first template is not covered by undo yet, since built is still 1 until both exist,
        // so it is destructed by hand before the common path.
        KelRtpSessionTemplateDestruct(&s->rtpParameters);
        return undo();
    }
    built = 2;
    // Each type starts bound to its own slot. Null marks a free slot, which the loops over
    // connections and the destructor rely on, and -1 marks a precedence that was never set.
    for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
        s->connections[t] = nullptr;
        s->binding[t] = t;
        s->enabledSources[t] = 0;
        for (KelInt32 &p : s->precedence[t]) p = -1;
        s->fecMedia[t] = nullptr;
        s->targetEncodeBitRate[t] = 0;
    }
    // Types without a line of their own keep a zeroed configuration; video and application are the
    // two that get a shaper setting.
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
    KelMutexConstruct(&s->splitLock);
    s->audioSendRateAverage = 0;
    s->audioSendRateTime = 0;
    KelMapConstruct(&s->senders, allocator);
    KelMapConstruct(&s->receivers, allocator);
    KelVectorConstructDefault(&s->codecs, allocator);
    s->cacheFront = s->cacheBack = nullptr;
    s->cacheCount = 0;
    s->cacheSize = 0;
    built = 4;
    // A null name becomes an empty string, so later uses of the C string need no null test.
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
    // The estimator is given the C string of name, so name has to be built before it and
    // destructed after it, in undo as well as in the destructor.
    if (KelAbaConstruct(&s->aba, SendAbaFeedback, KelStringGetCStr(&s->name), s, allocator) == nullptr) return undo();
    built = 10;
    if (KelRateTrackerConstruct(&s->receiveRateTracker, kOneSecond, allocator) == nullptr) return undo();
    built = 11;
    // The last step that can fail. undo has no test for the guard because nothing after it returns
    // through undo; the rest is plain assignment.
    if (KelCallerGuardConstruct(&s->callerGuard, 1, allocator) == nullptr) return undo();
    s->callbacks = KelClientMediaSessionCallbacks{};
    s->callbackUserData = nullptr;
    s->codecThreadPool = nullptr;
    s->unknownSourcesKept = 0;
    s->unknownSourceNext = 0;
    s->unknownWindowStart = 0;
    s->unknownLinesInWindow = 0;
    s->unknownNotReported = 0;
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

// Passes no crypto factory; apart from that it takes the same path as the secure constructor.
KelClientMediaSession *KelClientMediaSessionConstruct(KelClientMediaSession *s, const char *cname, const char *name,
                                                      KelBool useIce, const char *stunServer, KelTimerManager *loop,
                                                      KelAllocator *allocator, void *owner) {
    return Construct(s, cname, name, useIce, stunServer, loop, nullptr, allocator, owner);
}

// The factory goes to both RTP templates and is also kept in the session as a bare pointer.
KelClientMediaSession *KelClientMediaSessionConstructSecure(KelClientMediaSession *s, const char *cname,
                                                            const char *name, KelBool useIce, const char *stunServer,
                                                            KelTimerManager *loop, KelRtpCryptoFactory *crypto,
                                                            KelAllocator *allocator, void *owner) {
    return Construct(s, cname, name, useIce, stunServer, loop, crypto, allocator, owner);
}

// Works in three steps: stop what can still call in, release the sources, then destruct the
// members. The order matters because releasing sources still uses the connections, the bandwidth
// manager and the maps.
void KelClientMediaSessionDestruct(KelClientMediaSession *s) {
    s->destructing = true;
    KelCallerGuardStop(&s->callerGuard);
    // The timer's callback gets this session as its user pointer, so it is stopped before any
    // member it could use is taken down.
    KelTimerStop(&s->reallocTimer);
    for (KelMediaConnection *mc : s->connections) {
        if (mc != nullptr) {
            KelMediaConnectionStop(mc);
        }
    }
    // Has to come before the members are destructed: unregistering disables connections, stops
    // types in the bandwidth manager and takes senderLock. It also releases the references the
    // maps hold, which destructing the maps would not do.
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
    KelMutexDestruct(&s->splitLock);
    // The slots own their connections and each connection sits in one slot, whatever the bindings
    // say, so walking the slots frees each once. Destructing and giving back the storage are
    // separate steps, as the objects were placed in memory from the session's allocator.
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
    // The connections were constructed from these templates and with a pointer to the ICE session,
    // so both outlive them.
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
    // An unknown type is refused, and so is one whose bound slot is already filled; the caller has
    // to destroy the old connection first.
    if (type >= kelClientMediaSessionSourceTypes || s->connections[s->binding[type]] != nullptr) {
        return nullptr;
    }
    auto *mc = static_cast<KelMediaConnection *>(KelAllocatorAllocate(s->allocator, sizeof(KelMediaConnection)));
    if (mc == nullptr) {
        return nullptr;
    }
    KelUint32 receiverSsrc = 0;
    KelRandomGetBytes(&receiverSsrc, sizeof receiverSsrc);
    // The shared members go in by pointer: the template, the rate tracker and, with ICE, the ICE
    // session. They must outlive the connection, which the destructor's order ensures.
    if (KelMediaConnectionConstruct(mc, type == KEL_SOURCETYPE_AUDIO ? &s->audioRtpParameters : &s->rtpParameters, c,
                                    KelStringGetCStr(&s->cname), KelStringGetCStr(&s->name), receiverSsrc,
                                    s->useIce ? &s->iceSession : nullptr, &s->receiveRateTracker, s,
                                    s->allocator) == nullptr) {
        KelAllocatorDeallocate(s->allocator, mc, sizeof(KelMediaConnection));
        return nullptr;
    }
    s->connections[type] = mc;
    // Adds the retransmission formats at once. That step looks at the encoder plug-ins registered
    // so far, so a codec whose plug-in is registered later gets its format at a later call. It
    // walks the other connections too, where formats that already have one are skipped.
    KelClientMediaSessionPrepareConnections(s);
    return mc;
}

KelMediaConnection *KelClientMediaSessionFindConnection(KelClientMediaSession *s, KelUint32 type) {
    // The binding leads from the type to the slot, so two types bound to one slot give the same
    // connection. An unknown type and an empty slot both give null. No reference is taken: the
    // pointer ends with KelClientMediaSessionDestroyConnection.
    return type < kelClientMediaSessionSourceTypes ? s->connections[s->binding[type]] : nullptr;
}

const KelMediaConnection *KelClientMediaSessionGetConnectionByTypeConst(const KelClientMediaSession *s, KelUint32 type) {
    return type < kelClientMediaSessionSourceTypes ? s->connections[s->binding[type]] : nullptr;
}

KelMediaConnection *KelClientMediaSessionFindMediaConnection(KelClientMediaSession *s, KelUint32 type) {
    return KelClientMediaSessionFindConnection(s, type);
}

// Acts on the slot the type is bound to, so every other type bound to that slot loses its
// connection as well. False means there was none.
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

// Changes the table alone: no connection is moved, created or destroyed, and the enabled counts
// stay with their types. Look-ups by type follow the new slot from the next call on.
KelBool KelClientMediaSessionBindSourceConnectionType(KelClientMediaSession *s, KelUint32 type, KelUint32 c) {
    if (type >= kelClientMediaSessionSourceTypes || c >= kelClientMediaSessionSourceTypes) {
        return false;
    }
    s->binding[type] = c;
    return true;
}

// The type indexes the table directly, so the caller must pass one below
// kelClientMediaSessionSourceTypes.
KelUint32 KelClientMediaSessionGetBoundConnectionType(const KelClientMediaSession *s, KelUint32 type) {
    return s->binding[type];
}

// Appends to out and does not clear it. A connection shared by several types appears once, because
// the slots are walked and not the types. After a failure, out still holds the entries that were
// added before it.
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
        // The vector keeps a copy of its own, so the local one is destructed whether or not the
        // push worked.
        KelConnectionDestruct(&local);
        if (!pushed) {
            return false;
        }
    }
    return true;
}

// Gives each local format whose encoder plug-in supports retransmission an rtx format with a free
// dynamic payload type. Running it again adds nothing for a format that already has one, so it can
// be called after each new connection.
void KelClientMediaSessionPrepareConnections(KelClientMediaSession *s) {
    for (KelMediaConnection *mc : s->connections) {
        if (mc == nullptr) {
            continue;
        }
        KelVector_KelMedia *list = KelConnectionGetMedia(&mc->localConnection);
        if (list == nullptr) {
            continue;
        }
        // The loop below appends to list, which can move its storage, so it walks a copy and
        // leaves the pointers into list short-lived.
        KelVector_KelMedia formats;
        if (KelVectorConstructCopy(&formats, list) == nullptr) {
            continue;
        }
        // One bit for each dynamic payload type: bit 0 is 96 and bit 31 is 127. Types outside that
        // range cannot clash with a number chosen here and are left out.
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
            // A format is covered when an rtx entry in the live list names its payload type as the
            // associated one. The live list is read, not the copy, so entries added earlier in
            // this loop count as well.
            KelBool covered = false;
            for (const KelMedia *r = list->begin; r != list->end; ++r) {
                covered |= KelMediaIsRtx(r) && KelMediaGetAssociatedPayloadType(r) == KelMediaGetPayloadType(m);
            }
            KelCodecPlugInInfo *entry = KelCodecPlugInInfoVectorFind(&s->codecs, KelMediaGetCodecMimeTypeCStr(m));
            if (covered || entry == nullptr || entry->encoderPlugIn == nullptr ||
                !entry->encoderPlugIn->doesRtx(m)) {
                continue;
            }
            // Takes the lowest free number. With 96 and 98 in use, used is binary 101, the search
            // stops at bit 1 and the rtx format gets 97. The search ending at 32 means that all of
            // 96 to 127 are taken.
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
                // The number is marked as used only when the format really went in, so a failed
                // push leaves it for the next format.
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

// Joins each remote description to the local connection of its type, then starts the timer that
// repeats the bandwidth reallocation. A remote entry without a local connection is passed over,
// except for its feedback type.
void KelClientMediaSessionConnect(KelClientMediaSession *s, const KelVector_KelConnection *remote, KelBool flag) {
    for (const KelConnection *c = remote->begin; c != remote->end; ++c) {
        const KelUint32 type = KelConnectionGetSourceType(c);
        KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
        if (mc != nullptr) {
            KelMediaConnectionConnect(mc, c, flag);
            // Sources may have been enabled before the peer's description came. If any type that
            // shares this connection has one, the connection is enabled now, as no later call of
            // KelClientMediaSessionEnableEncoder may follow for a source that is already enabled.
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
        // The estimator has one feedback type for the whole session, so with several remote
        // connections the last in the list decides.
        KelAbaSetFeedbackType(&s->aba, KelConnectionGetUseOldAbaFeedback(c) ? 0 : KelConnectionGetAbaFeedbackType(c));
    }
    // Keeps the result of the start, so the flag stays false when the timer could not be started.
    s->reallocTimerRunning = KelTimerStart(&s->reallocTimer, kelClientMediaSessionReallocInterval);
}

// Stops at the first connection that fails to reset; those before it are already reset, and the
// estimator keeps its state in that case.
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

// Ends the call but keeps connections and sources registered: the senders lose their codecs, and
// the transport state is reset so that KelClientMediaSessionConnect can follow. The timer and the
// connections stop first, so neither works with a codec that is being cleared.
KelBool KelClientMediaSessionDisconnect(KelClientMediaSession *s) {
    KelTimerStop(&s->reallocTimer);
    s->reallocTimerRunning = false;
    for (KelMediaConnection *mc : s->connections) {
        if (mc != nullptr) {
            KelMediaConnectionStop(mc);
        }
    }
    // The senders are collected with a reference each, so the codecs are cleared without holding
    // senderLock, and a sender unregistered meanwhile lives until its release below. One with a
    // secondary id is in the list twice, with two references.
    KelVector<KelClientSender *> all;
    KelVectorConstructDefault(&all, s->allocator);
    {
        KelMutexLocker lock(&s->senderLock);
        for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&s->senders); it.node;
             KelMapIteratorIncrement(&it)) {
            // The reference is taken only for an entry that went into the list, as the loop below
            // releases one per entry.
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
        // The ICE session is reset before the connections, which KelClientMediaSessionReset then
        // updates one by one.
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
    // A new entry is the last element. The temporary was copied in, so destructing it above does
    // not touch the entry.
    return pushed ? s->codecs.end - 1 : nullptr;
}

KelCodecPlugInInfo *KelClientMediaSessionRegisterEncoderPlugIn(KelClientMediaSession *s, const char *mimeType,
                                                               const KelEncoderPlugIn *plugIn, void *userData) {
    // Creates the entry if needed. A second registration for the same MIME type replaces the
    // encoder side and leaves the decoder side as it is. Null means the entry could not be added.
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
    // An entry may exist with a decoder alone, so both the entry and its encoder side are tested.
    // On failure userData is not written.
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
    // The peer's list decides the payload type for sending, so nothing is found until
    // KelClientMediaSessionConnect has supplied a remote description.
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
    // Receiving goes by the local list, the one this side announced, so a decoder can be found
    // before the remote description is known.
    const KelVector_KelMedia *list = KelConnectionGetMediaConst(&mc->localConnection);
    return list ? KelCodecPlugInInfoVectorFindDecoder(&s->codecs, list, payloadType, media, userData) : nullptr;
}

KelBool KelClientMediaSessionCanDecode(KelClientMediaSession *s, const char *mimeType) {
    KelCodecPlugInInfo *entry = KelCodecPlugInInfoVectorFind(&s->codecs, mimeType);
    // An entry alone is not enough: registering just an encoder creates one with no decoder.
    return entry != nullptr && entry->decoderPlugIn != nullptr;
}

// The look-up returns the sender with a reference, which keeps it alive during the codec change
// even if it is unregistered meanwhile; it is released on the way out. The id may be the primary
// or the secondary one.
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
    // The receiver stays registered; just its decoder goes. An unknown id is ignored.
    if (KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, sourceId)) {
        KelClientReceiverClearDecoder(r);
        KelClientReceiverRemoveReference(r);
    }
}

// ---- sources ----

KelClientSender *KelClientMediaSessionRegisterLocalSource(KelClientMediaSession *s, const KelSource *source,
                                                          void *handle, KelInt *status) {
    // The type must have a connection first, because the sender's SDES items are set on it below.
    // The sender returned is the one held by the map, without an extra reference for the caller:
    // it is released through KelClientMediaSessionUnregisterLocalSource.
    const KelUint32 type = KelSourceGetType(source);
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    if (mc == nullptr) {
        *status = KEL_CLIENT_REGISTER_NO_CONNECTION;
        return nullptr;
    }
    auto *sender = static_cast<KelClientSender *>(KelAllocatorAllocate(s->allocator, sizeof(KelClientSender)));
    if (sender == nullptr || KelClientSenderConstruct(sender, source, s, handle, s->allocator) == nullptr) {
        // A sender whose construction failed has no reference to release, so its storage is given
        // back directly. After construction it is released through its count instead.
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
        // The map did not take over the sender's first reference, so releasing it here ends the
        // sender.
        KelClientSenderRemoveReference(sender);
        return nullptr;
    }
    // Item 1 carries the session's cname and item 2 the source's name. The secondary id gets the
    // same cname as the primary, which lets the peer see that both streams belong to one
    // participant.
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
        // The second entry needs its own reference, because unregistering releases one for each id
        // it erases.
        KelClientSenderAddReference(sender);
    }
    return sender;
}

// Takes the sender out of the map first, so that no new look-up finds it, and then tears it down
// without senderLock. Holders of a reference from an earlier look-up can finish with it.
void KelClientMediaSessionUnregisterLocalSource(KelClientMediaSession *s, KelUint32 sourceId) {
    KelClientSender *sender;
    {
        KelMutexLocker lock(&s->senderLock);
        sender = LookUp(&s->senders, sourceId);
        // The source is removed by its primary id. A secondary id finds the same sender but a
        // different source id, and is answered as not found.
        if (sender == nullptr || KelClientSenderGetSourceId(sender) != sourceId) {
            KEL_LOG_WARNING(kelClientLogCategory, "Cannot unregister local source %u. Not found.", sourceId);
            return;
        }
        Erase(&s->senders, sourceId);
        const KelSource *src = KelClientSenderGetSource(sender);
        if (KelSourceHasSecondaryId(src) && Erase(&s->senders, KelSourceGetSecondaryId(src))) {
            // Drops the reference of the secondary entry. The primary entry's reference is still
            // held, so sender and src stay valid down to the last line.
            KelClientSenderRemoveReference(sender);
            KEL_LOG_INFO(kelClientLogCategory, "Local secondary source %u unregistered.", KelSourceGetSecondaryId(src));
        }
        KEL_LOG_INFO(kelClientLogCategory, "Local source %u unregistered.", sourceId);
    }
    const KelSource *src = KelClientSenderGetSource(sender);
    const KelUint32 type = KelSourceGetType(src);
    if (KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type)) {
        if (KelSourceHasSecondaryId(src)) {
            // The BYE messages need the connection and the source's ids, so they go out before the
            // sender is released.
            KelMediaConnectionSendByeForMember(mc, KelSourceGetSecondaryId(src), nullptr);
        }
        KelMediaConnectionSendByeForMember(mc, sourceId, nullptr);
    }
    KelBandwidthManagerRemoveSourceFromLeakyBucket(&s->bandwidthManager, type, sourceId, 0, 0);
    // Lowers the enabled count only for a sender that was encoding. Disabling comes first, so the
    // connection and the type's bandwidth are not taken away under a sender that is still enabled.
    if (KelClientSenderIsEnabled(sender)) {
        KelClientSenderDisable(sender);
        DecrementEnabledSources(s, type);
    }
    KelClientSenderClearCodec(sender);
    // The threshold's notification has the sender as a bare user pointer, so it is removed before
    // the reference that may be the last one.
    KelBandwidthManagerUnregisterLeakyBucketThreshold(&s->bandwidthManager, type, 3);
    KelClientSenderRemoveReference(sender);
}

void KelClientMediaSessionUnregisterAllLocalSources(KelClientMediaSession *s) {
    // Swapping with an empty map empties the register in one short hold of senderLock; the slow
    // teardown then works on a private map that no look-up can reach.
    KelMap<KelUint32, KelClientSender *> old;
    KelMapConstruct(&old, s->allocator);
    {
        KelMutexLocker lock(&s->senderLock);
        KelMapSwap(&old, &s->senders);
    }
    for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&old); it.node; KelMapIteratorIncrement(&it)) {
        // A sender with a secondary id is met twice. Each entry has its own reference, so the
        // first visit does not end the sender, and the steps in between are repeated on one that
        // is already stopped.
        KelClientSender *sender = it.node->element.second;
        const KelUint32 type = KelClientSenderGetSourceType(sender);
        KEL_LOG_INFO(kelClientLogCategory, "Local source %u unregistered.", it.node->element.first);
        {
            KelMutexLocker lock(&s->senderLock);
            // Set to 0 and not lowered by one, since every sender goes. This also makes the second
            // visit to a sender or type harmless to the count.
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

// Follows the local registration, but needs no connection. The map keeps the receiver's first
// reference, so the pointer returned is valid as long as the source stays registered.
KelClientReceiver *KelClientMediaSessionRegisterRemoteSource(KelClientMediaSession *s, const KelSource *source,
                                                             void *handle) {
    auto *r = static_cast<KelClientReceiver *>(KelAllocatorAllocate(s->allocator, sizeof(KelClientReceiver)));
    if (r == nullptr || KelClientReceiverConstruct(r, source, s, handle, s->allocator) == nullptr) {
        if (r != nullptr) KelAllocatorDeallocate(s->allocator, r, sizeof(KelClientReceiver));
        return nullptr;
    }
    KelBool taken = false;
    // Both ids are entered under one hold of receiverLock, so another thread does not find the
    // primary id without its secondary. The failure path unlocks before it releases the receiver,
    // whose end then runs without the lock.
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
            // One reference for each id, as the unregister functions release one for each entry.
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
        r = LookUp(&s->receivers, sourceId);
        // As with local sources, the secondary id is not accepted here and is logged as not found.
        if (r == nullptr || KelSourceGetId(KelClientReceiverGetSource(r)) != sourceId) {
            KEL_LOG_WARNING(kelClientLogCategory, "Cannot unregister remote source %u. Not found.", sourceId);
            return;
        }
        Erase(&s->receivers, sourceId);
        // What the cache has for this receiver is removed while receiverLock is still held and
        // before the references are dropped.
        RemoveFromCache(s, r);
        const KelSource *src = KelClientReceiverGetSource(r);
        if (KelSourceHasSecondaryId(src) && Erase(&s->receivers, KelSourceGetSecondaryId(src))) {
            KelClientReceiverRemoveReference(r);
            KEL_LOG_INFO(kelClientLogCategory, "Remote secondary source %u unregistered.",
                         KelSourceGetSecondaryId(src));
        }
        KEL_LOG_INFO(kelClientLogCategory, "Remote source %u unregistered.", sourceId);
    }
    // The primary entry's reference, released outside receiverLock because it may end the
    // receiver.
    KelClientReceiverRemoveReference(r);
}

void KelClientMediaSessionUnregisterAllRemoteSources(KelClientMediaSession *s) {
    KelMap<KelUint32, KelClientReceiver *> old;
    KelMapConstruct(&old, s->allocator);
    {
        KelMutexLocker lock(&s->receiverLock);
        KelMapSwap(&old, &s->receivers);
        // Emptied in the same hold of the lock as the swap, so the cache does not outlast the
        // register it belongs to.
        ClearCache(s);
    }
    for (KelMapIterator<KelUint32, KelClientReceiver *> it = KelMapBegin(&old); it.node;
         KelMapIteratorIncrement(&it)) {
        KEL_LOG_INFO(kelClientLogCategory, "Remote source %u unregistered.", it.node->element.first);
        // One release per entry; a receiver with two ids ends at the second.
        KelClientReceiverRemoveReference(it.node->element.second);
    }
    KelMapDestruct(&old);
}

// Adds the reference while senderLock is held. After the unlock another thread could unregister
// and end the sender before the caller had its own reference. Each non-null result must be
// released with KelClientSenderRemoveReference.
KelClientSender *KelClientMediaSessionGetSendStream(KelClientMediaSession *s, KelUint32 id) {
    KelMutexLocker lock(&s->senderLock);
    KelClientSender *sender = LookUp(&s->senders, id);
    if (sender != nullptr) {
        KelClientSenderAddReference(sender);
    }
    return sender;
}

// Works like the look-up of senders: the reference is taken under receiverLock, and the caller
// releases it.
KelClientReceiver *KelClientMediaSessionGetRecvStream(KelClientMediaSession *s, KelUint32 id) {
    KelMutexLocker lock(&s->receiverLock);
    KelClientReceiver *r = LookUp(&s->receivers, id);
    if (r != nullptr) {
        KelClientReceiverAddReference(r);
    }
    return r;
}

KelClientSender *KelClientMediaSessionGetSendStreamByPrimaryId(KelClientMediaSession *s, KelUint32 id,
                                                               KelBool *isSecondary) {
    *isSecondary = false;
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, id);
    // A secondary id finds its sender in the map, but this look-up is meant for the primary one.
    // The reference is given back and null returned, with isSecondary true to set the case apart
    // from an unknown id.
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
    // As for senders: null with isSecondary true means the id is known but belongs to the
    // secondary stream, and no reference is left with the caller.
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
    // Resolution and frame rate are applied even when the sender is already enabled, so the call
    // also serves to change them. A null resolution or a frame rate of 0 keeps the present value;
    // for other types both are ignored.
    if (type == KEL_SOURCETYPE_VIDEO) {
        if (resolution != nullptr) {
            KelClientSenderSetTargetResolution(sender, resolution);
        }
        if (frameRate != 0) {
            KelClientSenderSetTargetFrameRate(sender, frameRate);
        }
    }
    // The counts change only when a sender goes from disabled to enabled, so a repeated call does
    // not count it twice.
    if (!KelClientSenderIsEnabled(sender)) {
        KelClientSenderEnable(sender);
        KelClientSenderReset(sender);
        {
            KelMutexLocker lock(&s->senderLock);
            // The estimator starts afresh when the first video or application source begins. It
            // must be tested before the count below is raised: with both at 0 the first video
            // source restarts it, while a second one finds the count at 1 and leaves it running.
            // Audio neither restarts it nor counts here.
            if (type != KEL_SOURCETYPE_AUDIO && s->enabledSources[KEL_SOURCETYPE_VIDEO] == 0 &&
                s->enabledSources[KEL_SOURCETYPE_APPLICATION] == 0) {
                // Taken inside senderLock. Code that needs both locks must keep this order, or two
                // threads can block each other.
                KelMutexLocker abaLock(&s->aba.mutex);
                s->aba.starting = true;
                s->aba.firstPacketTime = 0;
            }
            KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
            if (mc != nullptr && !KelMediaConnectionIsEnabled(mc)) {
                KelMediaConnectionEnable(mc);
            }
            // Raises the count and tests its old value in one step: 0 to 1 starts the type in the
            // bandwidth manager, 1 to 2 does not. DecrementEnabledSources is the counterpart that
            // stops it at 0.
            if (s->enabledSources[type]++ == 0) {
                KelBandwidthManagerStartSource(&s->bandwidthManager, type);
            }
        }
        // Runs with senderLock released, once the new source is counted, so that it gets its
        // share.
        KelBandwidthReallocationCalculate(s);
    }
    KelClientSenderRemoveReference(sender);
}

void KelClientMediaSessionDisableEncoder(KelClientMediaSession *s, KelUint32 sourceId) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        return;
    }
    // A sender that is already disabled is passed over, which keeps the type's count equal to the
    // number of enabled senders when the call is repeated.
    if (KelClientSenderIsEnabled(sender)) {
        const KelUint32 type = KelClientSenderGetSourceType(sender);
        KelClientSenderDisable(sender);
        KelClientSenderReset(sender);
        // Names this source, so the packets of other sources of the type stay queued.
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
        // Zeroed and not lowered step by step, because a sender with a secondary id is met twice
        // in this loop and would otherwise be subtracted twice.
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
    // The table is copied, so the caller's may go away. userData is kept as a pointer and has to
    // stay valid while callbacks can come.
    s->callbacks = *callbacks;
    s->callbackUserData = userData;
}

// Like the reports after it, it does nothing when its callback is not set. The callback gets the
// user data from KelClientMediaSessionSetCallbacks, the context given for the source and the
// session's owner as three separate arguments.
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
            // Unlike the reports above, this callback gets the owner but not callbackUserData.
            s->callbacks.sendPacket(s, type, header, extension, payload, captureTime, cache, intra, intraStart,
                                    priority, s->owner);
        });
    }
}

// Lets a caller tell a missing callback from one that refused, as
// KelClientMediaSessionRequestIntra_ returns false in both cases.
KelBool KelClientMediaSessionHasRequestIntraCallback_(KelClientMediaSession *s) {
    return s->callbacks.requestIntra != nullptr;
}

KelBool KelClientMediaSessionRequestIntra_(KelClientMediaSession *s, KelUint32 ssrc) {
    // False beforehand, so the answer is defined when no callback is set.
    KelBool result = false;
    if (s->callbacks.requestIntra) {
        Guarded(s, [&] { result = s->callbacks.requestIntra(s, ssrc, s->owner); });
    }
    return result;
}

// ---- accessors ----

// The reallocation runs on the media timer loop and on whichever thread
// changes the senders or hears the estimator's feedback.
KelUint32 KelClientMediaSessionGetLastAppShaperDelay(const KelClientMediaSession *s) {
    // Relaxed order is enough because the value stands alone and guards no other data. The cast is
    // needed as std::atomic_ref here works on a non-const object.
    return std::atomic_ref<KelUint32>(const_cast<KelUint32 &>(s->lastAppShaperDelay)).load(std::memory_order_relaxed);
}
void KelClientMediaSessionSetLastAppShaperDelay(KelClientMediaSession *s, KelUint32 d) {
    std::atomic_ref<KelUint32>(s->lastAppShaperDelay).store(d, std::memory_order_relaxed);
}

void KelClientMediaSessionSetPrecedence(KelClientMediaSession *s, KelUint32 type, KelInt32 p0, KelInt32 p1,
                                        KelInt32 p2, KelInt32 rtcp) {
    if (type >= kelClientMediaSessionSourceTypes) {
        return;
    }
    s->precedence[type][0] = p0;
    s->precedence[type][1] = p1;
    s->precedence[type][2] = p2;
    s->precedence[type][3] = rtcp;
    // -1 means not set, so it is stored but not passed on. Any other value goes to the connection
    // now, if the type has one.
    if (rtcp != -1) {
        if (KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type)) {
            KelMediaConnectionSetRtcpPrecedence(mc, rtcp);
        }
    }
}

KelInt32 KelClientMediaSessionGetPrecedence(KelClientMediaSession *s, KelUint32 type, KelUint32 index) {
    // An unknown type or index gives -1, the same answer as a precedence that was never set.
    return type < kelClientMediaSessionSourceTypes && index < 4 ? s->precedence[type][index] : -1;
}

KelBool KelClientMediaSessionSetFecMedia(KelClientMediaSession *s, KelUint32 type, const KelMedia *media) {
    if (type >= kelClientMediaSessionSourceTypes) {
        return false;
    }
    // The first call allocates the copy and later calls assign into it, so a pointer from
    // KelClientMediaSessionGetFecMedia stays the same while its contents change. The slot is
    // filled only after the copy succeeded; the destructor frees it.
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
    // The local list holds the rtx formats that KelClientMediaSessionPrepareConnections added. No
    // connection, no list and no match all give false.
    const KelVector_KelMedia *list = mc ? KelConnectionGetMediaConst(&mc->localConnection) : nullptr;
    return list != nullptr && KelMediaVectorFindRtx(list, pt, out);
}

KelBool KelClientMediaSessionGetRemoteRtxMedia(KelClientMediaSession *s, KelUint32 type, KelUint32 pt, KelMedia *out) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    const KelVector_KelMedia *list =
        mc && mc->remoteConnection ? KelConnectionGetMediaConst(mc->remoteConnection) : nullptr;
    // Before KelClientMediaSessionConnect there is no remote description, so the result is false
    // and not an error.
    return list != nullptr && KelMediaVectorFindRtx(list, pt, out);
}

KelBool KelClientMediaSessionAddDummyExtensionHeaders(KelClientMediaSession *s, KelUint32 type, KelRtpHeader *header,
                                                      const KelRtpExtensionHeader *extra) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    return mc != nullptr && KelMediaConnectionAddDummyExtensionHeaders(mc, header, extra);
}

KelBool KelClientMediaSessionIsTxRtpExtensionSet(KelClientMediaSession *s, KelUint32 type, KelUint32 index) {
    // kelMediaConnectionNoTxId lies above the usable ids, so one comparison covers an unset
    // extension, a missing connection and an index out of range.
    return KelClientMediaSessionGetTxRtpExtension(s, type, index) < kelMediaConnectionNoTxId;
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
    // Widened before the multiplication, because the product can pass 32 bits: 5000000 times 1000
    // is 5000000000, above the 4294967295 that KelUint32 holds.
    return static_cast<KelUint64>(KelAbaGetRtt(&s->aba)) * 1000;
}

void KelClientMediaSessionSetAbaThreshold(KelClientMediaSession *s, KelUint32 level) {
    if (level >= 3) {
        KEL_LOG_WARNING(kelClientBitRateLogCategory, "Invalid ABA algorithm DDT leve %u", level);
    }
    KelAbaSetDelayDifferenceThresh(&s->aba, level);
}

// Compares the estimate with the configured maximum. Below it, the text names the available rate;
// otherwise the maximum is the limit and the text suggests one a tenth higher. The result tells
// whether the text was written, not whether the channel is good.
KelBool KelClientMediaSessionRunChannelStateDiagnostics(KelClientMediaSession *s, KelString *out) {
    const KelUint32 available = KelClientMediaSessionGetAvailableSendBandwidth(s);
    const KelUint32 cap = KelClientMediaSessionGetMaxSendBandwidth(s);
    if (available < cap) {
        // Shown in thousands: 1500000 is printed as 1500.
        return KelStringAssignFormatted(out, " Your available bandwidth is %u.", available / 1000) != nullptr;
    }
    // Ten percent more and the division by 1000 in one step: a maximum of 2000000 gives 220000000
    // / 100000 = 2200.
    return KelStringAssignFormatted(out, " Good uplink channel: Increase your Tx Bandwidth to %u.",
                                    static_cast<KelUint32>(Mul(cap, 110) / 100000)) != nullptr;
}

KelRtpSession *KelClientMediaSessionGetMainRtpSession(KelClientMediaSession *s) {
    // Reads the video slot itself and not the binding, so a connection that video shares through
    // another slot is not found here.
    KelMediaConnection *mc = s->connections[KEL_SOURCETYPE_VIDEO];
    return mc != nullptr ? KelMediaConnectionGetRtpSession(mc) : nullptr;
}

KelBool KelClientMediaSessionUpdateReceiveMedia(KelClientMediaSession *s, KelUint32 type,
                                                const KelVector_KelMedia *media) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    return mc != nullptr && KelMediaConnectionSetLocalReceiveMedia(mc, media);
}

KelBool KelClientMediaSessionSetOfferer(KelClientMediaSession *s, KelBool offerer) {
    // Without ICE the ICE session was never constructed, so useIce is tested before it is touched.
    return s->useIce && KelIceMultimediaSessionSetOfferer(&s->iceSession, offerer);
}

namespace {

// Shared path of the forwarders below: finds the type's connection and runs op on it, or returns a
// value-initialised result, false or 0. op(nullptr) appears only inside decltype and is not
// executed, so op may use its argument without a null test.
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
// 0 can mean no loss or no connection for the type; the caller cannot tell the two apart.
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
    // Runs without receiverLock; the reference from the look-up keeps the receiver alive until the
    // release.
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
    // Accepts the primary id alone. A secondary id gives false here and its SDES item keeps the
    // cname it was registered with.
    if (sender == nullptr) {
        return false;
    }
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, KelClientSenderGetSourceType(sender));
    // Changes item 1 of this one member; the session's own cname, used for sources registered
    // later, stays as it is.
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
    // Pace limits apply to video; for another type the call is ignored without a report.
    if (KelClientSenderGetSourceType(sender) == KEL_SOURCETYPE_VIDEO) {
        KelClientSenderSetPaceParams(sender, minimumResolution, maximumResolution, minimumFrameRate, maximumFrameRate,
                                     minimumPixelRate, maximumPixelRate, minimumBandwidth, maximumBandwidth);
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
    // One time for all three rates, so that offered, retransmitted and sent refer to the same
    // moment and can be compared.
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    *available = KelBandwidthManagerGetAvailBandwidth(&s->bandwidthManager, type);
    *target = s->targetEncodeBitRate[type];
    *offered = KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerOffered, now);
    *retransmitted = KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerRetransmitted, now);
    *sent = KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerSent, now);
    KelUint32 packets = 0, dropped = 0, level = 0;
    // Of the bucket's figures only the shaper value is handed out; the other three are required by
    // the call and dropped. The shaper value is also the return value, and is 0 for an unknown
    // type, like the other outputs.
    KelBandwidthManagerGetLeakyBucketSts(&s->bandwidthManager, type, 1, a, b, shaper, &packets, &dropped, &level);
    return *shaper;
}
