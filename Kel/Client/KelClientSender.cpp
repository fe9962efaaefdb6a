/*
 * Carries one local media source from raw frame to RTP packet and answers the feedback sent back
 * for it. Frames enter through KelClientSenderEncode; the encoder returns packets through the
 * senderOps table, they get RTP headers, extensions and optional FEC, and KelClientSenderSend
 * passes them to the media session and records primary ones in the packet cache. A NACK is served
 * from that cache, turned into an intra request or dropped; a FIR can only lead to an intra
 * request. One mutex guards the record, and an encoder is normally used through a counted
 * reference with the mutex released. KelClientSenderSelectCodec has to publish an encoder first.
 */
#include "Kel/Client/KelClientSender.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRtxPacket.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Video/Common/KelVideoFrame.h"

namespace {

// The words of the record that are written under the mutex and read alone without it.
template <typename T>
void StoreWord(T *word, T value) {
    // Relaxed order keeps this single word whole but orders nothing else, so a lock-free reader
    // must not conclude that other fields written in the same hold are visible. Write such a word
    // through StoreWord with the mutex held; code that holds the mutex may then read it plainly,
    // as KelClientSenderIsEncoding does.
    std::atomic_ref<T>(*word).store(value, std::memory_order_relaxed);
}
template <typename T>
T LoadWord(T *word) {
    return std::atomic_ref<T>(*word).load(std::memory_order_relaxed);
}

// KelTime counts nanoseconds, so this is also the window handed to the rate trackers and the
// divisor that turns elapsed time into RTP ticks.
constexpr KelTime kOneSecond = 1000000000LL;

// The encoder's way back into the sender for a finished packet. It runs on the encoder's own
// threads, so the sender's mutex must not be held by whoever waits for those threads.
KelUint32 SendEncodedFrameOp(KelClientSender *s, KelDataBuffer *payload, const KelEncoderPacketMetaData *m, void *data,
                             KelBool recomputeFloor) {
    return KelClientSenderSendEncodedFrame(s, payload, m, data, recomputeFloor);
}
KelUint32 GetBitRateOp(KelClientSender *s) { return KelClientSenderGetBitRate(s); }
KelBool SetCacheSizeOp(KelClientSender *s, KelUint32 packets) { return KelClientSenderSetCacheSize(s, packets); }
// Finds a plug-in by payload type within this sender's source type, whereas
// KelClientSenderSelectCodec finds one by MIME type.
const KelEncoderPlugIn *GetEncoderPlugInOp(KelClientSender *s, KelUint32 pt, KelMedia *media, void **userData) {
    return KelClientMediaSessionGetEncoderPlugIn(s->session, s->source.type, pt, media, userData);
}

// The initialiser is positional, so the entries must stay in the order in which
// KelClientSenderCodecOps declares its members.
const KelClientSenderCodecOps senderOps = {SendEncodedFrameOp, GetBitRateOp, SetCacheSizeOp, GetEncoderPlugInOp};

// 16-bit serial-number order: a comes before b.
KelBool SerialBefore(KelUint16 a, KelUint16 b) { return (static_cast<KelUint16>(a - b) & 0x8000u) != 0; }

const char *TF(KelBool b) { return b ? "T" : "F"; }
const char *TrueFalse(KelBool b) { return b ? "true" : "false"; }

KelBool IsSecondary(const KelClientSender *s, KelUint32 ssrc) {
    // A secondary SSRC equal to the primary one counts as primary; otherwise the sender's own
    // media packets would be left out of the cache and the frame rate.
    return s->source.hasSecondaryId && ssrc == s->source.secondaryId && ssrc != s->source.id;
}

// The estimator's round-trip time as a time, clamped to the range feedback
// handling trusts: a fresh call has no measurement yet (0) and a congested
// one may report seconds.
KelTime ClampedRtt(KelClientSender *s) {
    // The factor 1000 turns the estimator's microseconds into nanoseconds: 40000 becomes 40000000,
    // which is 40 ms. Without the lower clamp an unmeasured round trip of 0 would make
    // KelClientSenderProcessNack resend on each repeated NACK.
    const KelTime rtt = static_cast<KelTime>(KelAbaGetRtt(KelClientMediaSessionGetAba(s->session))) * 1000;
    return std::clamp(rtt, kelClientSenderMinRtt, kelClientSenderMaxRtt);
}

// Reports the encoder destroyed and drops the sender's reference to it.
void RetireEncoder(KelClientSender *s, KelEncoder *encoder) {
    // Call this with the mutex released. A coding thread may be on its way into
    // KelClientSenderSend, which takes the mutex, so a stop that waits for that thread could not
    // finish while the caller holds it.
    if (encoder == nullptr) {
        return;
    }
    // The encoder is stopped before the session hears that it is gone, and the reference is
    // dropped last because the report still passes the pointer.
    KelEncoderStop(encoder);
    KelClientMediaSessionOnEncoderDestroyed_(s->session, s->source.id, encoder, s->ownerContext);
    KelEncoderRemoveReference(encoder);
}

// Brings s->rtxMedia in line with the payload type now in use. The lookup goes to the session
// before the sender's mutex is taken, and the local copy is then moved over under the mutex, where
// KelClientSenderProcessNack reads it.
void RefreshMediaCopies(KelClientSender *s) {
    KelMedia rtx;
    const KelBool found = s->payloadType != kelClientSenderNoPayloadType &&
                          KelClientMediaSessionGetRemoteRtxMedia(s->session, s->source.type, s->payloadType, &rtx);
    KelMutexLocker lock(&s->mutex);
    // rtx is constructed only when the lookup succeeds, so this early return must not destruct it.
    // An RTX description stored earlier stays in place.
    if (!found) {
        return;
    }
    if (s->rtxMedia == nullptr) {
        auto *m = static_cast<KelMedia *>(KelAllocatorAllocate(s->allocator, sizeof(KelMedia)));
        // A failed copy gives the memory back and leaves rtxMedia null, which
        // KelClientSenderProcessNack takes to mean that packets are repeated without RTX.
        if (m != nullptr && KelMediaConstructCopy(m, &rtx) == nullptr) {
            KelAllocatorDeallocate(s->allocator, m, sizeof(KelMedia));
            m = nullptr;
        }
        s->rtxMedia = m;
    } else {
        KelMediaAssign(s->rtxMedia, &rtx);
    }
    KelMediaDestruct(&rtx);
}

// Takes no lock: it is called from the final release, when nobody else holds a reference. The
// destructor must run before the memory goes back to the allocator.
void FreeRtxMedia(KelClientSender *s) {
    if (s->rtxMedia != nullptr) {
        KelMediaDestruct(s->rtxMedia);
        KelAllocatorDeallocate(s->allocator, s->rtxMedia, sizeof(KelMedia));
        s->rtxMedia = nullptr;
    }
}

// Records a primary packet in the cache: with its payload and extension when
// cache is set, else as a tracked entry (so a NACK for it can tell "sent but
// not kept" from "never seen").
void RecordInCache(KelClientSender *s, const KelRtpHeader *header, KelRtpExtensionHeader *extension,
                   const KelDataBuffer *payload, KelBool cache, KelBool intraStart) {
    const int seq = header->sequenceNumber;
    const unsigned long ts = header->timestamp;
    const unsigned id = s->source.id;
    if (!cache) {
        // A cache of size 0 has no room even for a tracking entry. That is the state from
        // construction until an encoder's cache size has been set.
        if (KelRtpPacketCacheGetSize(&s->packetCache) == 0) {
            KEL_LOG_DEBUG(kelClientSenderLogCategory,
                          "Not tracking packet %d (ts %lu) in sender cache for source %u: cache not enabled", seq, ts,
                          id);
        } else if (KelRtpPacketCacheGetEntry(&s->packetCache, header->sequenceNumber) != nullptr) {
            // An existing entry must not be overwritten here. A packet repeated without RTX goes
            // out again under its primary SSRC with cache unset and comes through this branch;
            // replacing its entry would throw away the payload that a further NACK needs.
            KEL_LOG_DEBUG(kelClientSenderLogCategory,
                          "Not tracking non-cached packet %d (ts %lu): already in in sender cache for source %u", seq,
                          ts, id);
        } else if (KelRtpPacketCacheAddEntry(&s->packetCache, header, nullptr, false, intraStart)) {
            KEL_LOG_DEBUG(kelClientSenderLogCategory,
                          "Tracked non-cached packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts, id,
                          TrueFalse(intraStart));
        } else {
            KEL_LOG_ERROR(kelClientSenderLogCategory,
                          "Error tracking non-cached packet %d (ts %lu) in sender cache for source %u, start=%s", seq,
                          ts, id, TrueFalse(intraStart));
        }
        return;
    }
    ++s->stats.packetsCached;
    KelMediaPayload kept;
    if (KelMediaPayloadConstructDefault(&kept, s->allocator) == nullptr) {
        KEL_LOG_ERROR(kelClientSenderLogCategory,
                      "Unable to construct media payload for caching packet %d (ts %lu) in sender cache for source %u",
                      seq, ts, id);
        return;
    }
    // d is a temporary used twice, first for the payload and then for the extension header. Each
    // use destructs it right after the insertion, whether or not that worked, before d is
    // constructed again.
    KelMediaDescription d;
    if (KelMediaDescriptionConstructFromDataBuffer(&d, kelMediaFormatKeyPacket, payload) == nullptr) {
        KEL_LOG_ERROR(kelClientSenderLogCategory,
                      "Unable to construct media description for packet payload for caching packet %d (ts %lu) in "
                      "sender cache for source %u",
                      seq, ts, id);
        KelMediaPayloadDestruct(&kept);
        return;
    }
    const KelBool inserted = KelMediaPayloadInsertMediaDescriptionByFormat(&kept, kelMediaFormatKeyPacket, &d);
    KelMediaDescriptionDestruct(&d);
    if (!inserted) {
        KEL_LOG_ERROR(kelClientSenderLogCategory,
                      "Unable to insert media description for packet payload for caching packet %d (ts %lu) in "
                      "sender cache for source %u",
                      seq, ts, id);
        KelMediaPayloadDestruct(&kept);
        return;
    }
    // The extension is stored under a key of its own, separate from the payload, so that
    // KelClientSenderProcessNack can rebuild it for the repeat. A packet without extension data
    // simply has no such element.
    if (extension != nullptr && !KelRtpExtensionHeaderIsEmpty(extension)) {
        if (KelMediaDescriptionConstructFromDataBuffer(&d, kelMediaFormatKeyRxHeader,
                                                       KelRtpExtensionHeaderGetUnpaddedBuffer(extension)) == nullptr) {
            KEL_LOG_ERROR(kelClientSenderLogCategory,
                          "Unable to construct media description for packet extension header for caching packet %d "
                          "(ts %lu) in sender cache for source %u",
                          seq, ts, id);
            KelMediaPayloadDestruct(&kept);
            return;
        }
        const KelBool ok = KelMediaPayloadInsertMediaDescriptionByFormat(&kept, kelMediaFormatKeyRxHeader, &d);
        KelMediaDescriptionDestruct(&d);
        if (!ok) {
            KEL_LOG_ERROR(kelClientSenderLogCategory,
                          "Unable to insert media description for packet extension header for caching packet %d (ts "
                          "%lu) in sender cache for source %u",
                          seq, ts, id);
            KelMediaPayloadDestruct(&kept);
            return;
        }
    }
    // kept's elements move into the entry; kept ends with what the entry held.
    if (KelRtpPacketCacheAddEntryTakingPayload(&s->packetCache, header, &kept, intraStart)) {
        KEL_LOG_DEBUG(kelClientSenderLogCategory, "Cached packet %d (ts %lu) in sender cache for source %u, start=%s",
                      seq, ts, id, TrueFalse(intraStart));
    } else {
        KEL_LOG_ERROR(kelClientSenderLogCategory,
                      "Error caching packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts, id,
                      TrueFalse(intraStart));
    }
    // Needed on success as well as on failure, because after the exchange kept still owns whatever
    // the entry held before.
    KelMediaPayloadDestruct(&kept);
}

}  // namespace

KelClientSendStats *KelClientSendStatsConstruct(KelClientSendStats *s) {
    *s = KelClientSendStats{};
    // Infinite stands for "not measured yet"; a zero would read as a real round trip. The first
    // receiver report replaces it.
    s->mediaRoundTripTime = KEL_TIME_INFINITE;
    return s;
}

// Builds the sender in memory the caller supplies and returns null on failure with the finished
// parts undone; that memory is not freed here. On success the caller owns the first reference.
KelClientSender *KelClientSenderConstruct(KelClientSender *s, const KelSource *source, KelClientMediaSession *session,
                                          void *ownerContext, KelAllocator *allocator) {
    // An encoder is created with this sender as its owner and reaches it through this table, so
    // the table has to be in place before a codec is selected.
    s->head.ops = &senderOps;
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        return nullptr;
    }
    int built = 0;  // steps done, undone in reverse below
    auto undo = [&]() {
        // Each test asks whether a step had finished when a later one failed. If the packet cache
        // cannot be built, built is 6, so the bit rate, frame rate and input trackers, the primary
        // RTP sender and the source are destructed in that order. The mutex always exists by now.
        // A new step needs its own number here and in the sequence below.
        if (built > 9) KelUlpFecInOrderSenderDestruct(&s->fecSender);
        if (built > 8) KelRtpSenderDestruct(&s->secondary);
        if (built > 7) KelEnergyRankerCandidateDestruct(&s->energyCandidate);
        if (built > 6) KelRtpPacketCacheDestruct(&s->packetCache);
        if (built > 5) KelRateTrackerDestruct(&s->sendBitRateTracker);
        if (built > 4) KelFrameRateTrackerDestruct(&s->sendFrameRateTracker);
        if (built > 3) KelRateTrackerDestruct(&s->inputRateTracker);
        if (built > 2) KelRtpSenderDestruct(&s->primary);
        if (built > 1) KelSourceDestruct(&s->source);
        KelMutexDestruct(&s->mutex);
        return nullptr;
    };
    if (KelSourceConstructCopy(&s->source, source) == nullptr) return undo();
    built = 2;
    if (KelRtpSenderConstruct(&s->primary, allocator) == nullptr) return undo();
    built = 3;
    // built is already 3 here, so a refused source id also destructs the primary RTP sender.
    if (!KelRtpSenderSetSourceId(&s->primary, KelSourceGetId(source), 0xFFFFFFFFu)) return undo();
    KelClientSendStatsConstruct(&s->stats);
    if (KelRateTrackerConstruct(&s->inputRateTracker, kOneSecond, allocator) == nullptr) return undo();
    built = 4;
    if (KelFrameRateTrackerConstruct(&s->sendFrameRateTracker, allocator) == nullptr) return undo();
    built = 5;
    if (KelRateTrackerConstruct(&s->sendBitRateTracker, kOneSecond, allocator) == nullptr) return undo();
    built = 6;
    // The cache starts with size 0 and keeps nothing until KelClientSenderSelectCodec applies the
    // encoder's size or KelClientSenderSetCacheSize is called.
    if (KelRtpPacketCacheConstruct(&s->packetCache, 0, allocator) == nullptr) return undo();
    built = 7;
    // The candidate is tied to the session's ranker for sent streams, which is what
    // KelClientSenderGetRank later reports on.
    if (KelEnergyRankerCandidateConstruct(&s->energyCandidate, KelClientMediaSessionGetSendStreamEnergyRanker(session),
                                          allocator) == nullptr)
        return undo();
    built = 8;
    if (KelRtpSenderConstruct(&s->secondary, allocator) == nullptr) return undo();
    built = 9;
    if (KelSourceHasSecondaryId(source) &&
        !KelRtpSenderSetSourceId(&s->secondary, KelSourceGetSecondaryId(source), 0xFFFFFFFFu))
        return undo();
    if (KelUlpFecInOrderSenderConstruct(&s->fecSender, allocator) == nullptr) return undo();
    // Zero marks that no FEC packet has been sent yet; SendProtected then leaves the FEC stream's
    // timestamp at its start value.
    s->lastFecTime = 0;
    s->rtxMedia = nullptr;
    s->speechDetected = false;
    s->encoder = nullptr;
    s->pendingEncoder = nullptr;
    s->selecting = false;
    s->enabled = false;
    s->paused = false;
    s->fecEnabled = false;
    s->targetResolution = KelEncoderResolution{0, 0};
    s->targetFrameRate = 0;
    s->targetBitRate = 0;
    // -1 means that no maximum was set, and the getters then fall back to the encoder's preferred
    // rate.
    s->maxBitRate = -1;
    s->hasSent = false;
    s->floorDone = false;
    s->payloadType = kelClientSenderNoPayloadType;
    s->firSeen = false;
    s->lastFirSequenceNumber = 0;
    s->lastIntraRequestTime = 0;
    s->queuedIntraCount = 0;
    s->referenceCount = 1;
    // Only the pointer is kept, with no reference taken. The final release still calls into the
    // session, so the session has to outlive its senders.
    s->session = session;
    s->ownerContext = ownerContext;
    s->allocator = allocator;
    return s;
}

// The count changes atomically, not under the mutex: every packet takes and
// drops references, and nothing else the mutex guards goes with the count.
void KelClientSenderAddReference(KelClientSender *s) {
    // Relaxed order is enough here, since whoever adds a reference already holds one or is
    // otherwise sure that the sender is alive.
    std::atomic_ref<KelInt32>(s->referenceCount).fetch_add(1, std::memory_order_relaxed);
}

void KelClientSenderRemoveReference(KelClientSender *s) {
    // fetch_sub returns the count before the drop, so 1 marks the last reference. The acquire and
    // release order makes the writes of the other threads that dropped a reference visible before
    // the teardown starts.
    if (std::atomic_ref<KelInt32>(s->referenceCount).fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    KelEncoder *encoder = s->encoder;
    s->encoder = nullptr;
    // The encoder goes first, while the mutex, RTP senders and cache it may still use through this
    // sender are intact.
    RetireEncoder(s, encoder);
    if (s->pendingEncoder != nullptr) {
        // A pending encoder was never announced to the session, so it only loses its reference and
        // is not reported as destroyed.
        KelEncoderRemoveReference(s->pendingEncoder);
    }
    KelClientMediaSessionOnLocalSourceRemoved_(s->session, s->ownerContext);
    FreeRtxMedia(s);
    KelUlpFecInOrderSenderDestruct(&s->fecSender);
    KelRtpSenderDestruct(&s->secondary);
    KelEnergyRankerCandidateDestruct(&s->energyCandidate);
    KelRtpPacketCacheDestruct(&s->packetCache);
    KelRateTrackerDestruct(&s->sendBitRateTracker);
    KelFrameRateTrackerDestruct(&s->sendFrameRateTracker);
    KelRateTrackerDestruct(&s->inputRateTracker);
    KelRtpSenderDestruct(&s->primary);
    KelSourceDestruct(&s->source);
    KelMutexDestruct(&s->mutex);
    // The allocator pointer lives inside the record, so it is copied out before the destructor
    // runs and the memory is released.
    KelAllocator *allocator = s->allocator;
    s->~KelClientSender();
    KelAllocatorDeallocate(allocator, s, sizeof *s);
}

// Takes the reference in the same hold that reads the pointer. Without it, a codec change on
// another thread could free the encoder between the read and the call. The result may be null, and
// a non-null one must go back through KelClientSenderCheckInEncoder.
KelEncoder *KelClientSenderCheckOutEncoder(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    if (s->encoder != nullptr) {
        KelEncoderAddReference(s->encoder);
    }
    return s->encoder;
}

void KelClientSenderCheckInEncoder(KelClientSender *, KelEncoder *encoder) {
    if (encoder != nullptr) {
        KelEncoderRemoveReference(encoder);
    }
}

namespace {

// Runs op with the checked-out encoder (skipped without one).
template <typename Op>
void WithEncoder(KelClientSender *s, Op op) {
    // op runs with the mutex released, so it may call encoder functions that take the encoder's
    // own lock. When there is no encoder op is skipped, and results captured by the caller keep
    // the values they were given beforehand.
    KelEncoder *e = KelClientSenderCheckOutEncoder(s);
    if (e != nullptr) {
        op(e);
        KelClientSenderCheckInEncoder(s, e);
    }
}

}  // namespace

// Makes the encoder match media and returns false when no plug-in exists or the encoder cannot be
// created, with the current encoder left in use. If another thread is already selecting, this call
// only leaves its encoder for that thread to install and returns true before it is published.
KelBool KelClientSenderSelectCodec(KelClientSender *s, const KelMedia *media) {
    {
        KelMutexLocker lock(&s->mutex);
        // Codec name, clock rate, payload type and channel count decide whether the running
        // encoder fits. When they match it is kept, and only the RTX description is looked up
        // again. The jump leaves the scope of the lock, so the refresh runs unlocked.
        if (s->encoder != nullptr) {
            const KelMedia *current = KelEncoderGetMedia(s->encoder);
            if (KelStringEqual(KelMediaGetCodecMimeType(current), KelMediaGetCodecMimeType(media)) &&
                KelMediaGetClockRate(current) == KelMediaGetClockRate(media) &&
                KelMediaGetPayloadType(current) == KelMediaGetPayloadType(media) &&
                KelMediaGetNumberOfChannels(current) == KelMediaGetNumberOfChannels(media)) {
                goto refresh;
            }
        }
    }
    {
        const char *name = KelMediaGetCodecMimeTypeCStr(media);
        void *userData = nullptr;
        const KelEncoderPlugIn *plugIn = KelClientMediaSessionGetEncoderPlugInByMimeType(s->session, name, &userData);
        if (plugIn == nullptr) {
            KEL_LOG_ERROR(kelClientSenderLogCategory, "No encoder plug-in registered for codec %s", name);
            return false;
        }
        // The new encoder is created before the old one is touched, so the failure return above
        // and the one below leave the sender as it was.
        KelEncoder *fresh = KelEncoderCreate(plugIn, &s->source, media, s, userData, s->allocator);
        if (fresh == nullptr) {
            KEL_LOG_ERROR(kelClientSenderLogCategory, "Encoder construct failure for codec %s", name);
            return false;
        }
        KEL_LOG_INFO(kelClientSenderLogCategory, "Created encoder for codec %s", name);
        KelEncoder *old;
        KelMutexLock(&s->mutex);
        // One thread at a time carries out a change. A later caller parks its encoder in
        // pendingEncoder, and an encoder parked there earlier is just released, as the session has
        // not heard of it. If A is being installed and B and then C arrive, B is dropped and C
        // follows A.
        if (s->selecting) {
            KelEncoder *replaced = s->pendingEncoder;
            s->pendingEncoder = fresh;
            KelMutexUnlock(&s->mutex);
            if (replaced != nullptr) {
                KelEncoderRemoveReference(replaced);
            }
            goto refresh;
        }
        old = s->encoder;
        // From here until publication there is no encoder: frames get KEL_CLIENT_SEND_NO_ENCODER
        // and new targets are only stored. That lets the slow stop and start below run without the
        // mutex.
        s->encoder = nullptr;
        s->selecting = true;
        KelMutexUnlock(&s->mutex);
        // Under the lock: an encoder asked for meanwhile replaces the fresh
        // one (which is retired in its turn); the lock is then released.
        auto takePending = [&] {
            // Returning false leaves the mutex held and returning true releases it. The loop
            // relies on this: after "continue" it calls RetireEncoder with the mutex free.
            if (s->pendingEncoder == nullptr) {
                return false;
            }
            old = fresh;
            fresh = s->pendingEncoder;
            s->pendingEncoder = nullptr;
            KelMutexUnlock(&s->mutex);
            return true;
        };
        for (;;) {
            // The old encoder is reported destroyed before the new one is reported created. On a
            // further round old is the encoder announced in the round before, so created and
            // destroyed reports stay paired.
            RetireEncoder(s, old);
            KelClientMediaSessionOnEncoderCreated_(s->session, s->source.id, fresh, s->ownerContext);
            KelMutexLock(&s->mutex);
            if (takePending()) {
                continue;
            }
            // The targets reach the encoder without this sender's lock: an
            // encoder's setters take its own lock, which its coding thread
            // holds while it hands packets to this sender. A target changed
            // meanwhile (stored here while no encoder is published) is
            // applied again.
            KelUint32 cacheSize = 0;
            // Repeats until the targets read before the setters still equal the stored ones
            // afterwards. If the bit rate changes from 500000 to 800000 during the calls, the
            // comparison fails and the next pass applies 800000. The loop ends with the mutex
            // held, so no target can change between the check and publication.
            for (;;) {
                const KelEncoderResolution resolution = s->targetResolution;
                const KelUint32 frameRate = s->targetFrameRate;
                const KelUint32 bitRate = s->targetBitRate;
                KelMutexUnlock(&s->mutex);
                KelEncoderSetTargetResolution(fresh, &resolution);
                KelEncoderSetTargetFrameRate(fresh, frameRate);
                KelEncoderSetTargetBitRate(fresh, bitRate);
                cacheSize = KelEncoderGetCacheSize(fresh);
                KelMutexLock(&s->mutex);
                if (resolution.width == s->targetResolution.width &&
                    resolution.height == s->targetResolution.height && frameRate == s->targetFrameRate &&
                    bitRate == s->targetBitRate) {
                    break;
                }
            }
            // Checked again because the mutex was released while the targets were applied, and
            // another thread may have parked an encoder meanwhile.
            if (takePending()) {
                continue;
            }
            // Encoder, payload type, FIR state and cache size change in one hold, so that a packet
            // header or a NACK meets either the old set or the new one.
            s->encoder = fresh;
            s->payloadType = KelEncoderGetPayloadType(fresh);
            // Forgets the last FIR, so a request that repeats the old number still reaches the new
            // encoder instead of being taken for a retransmission.
            s->firSeen = false;
            KelRtpPacketCacheSetSize(&s->packetCache, cacheSize);
            s->selecting = false;
            KelMutexUnlock(&s->mutex);
            break;
        }
    }
refresh:
    // Runs after publication because it looks up the RTX description by s->payloadType, and with
    // the mutex released because it calls the session.
    RefreshMediaCopies(s);
    return true;
}

// Unpublishes the encoder under the mutex and retires it afterwards. Threads that had checked it
// out keep it alive until they check it in.
void KelClientSenderClearCodec(KelClientSender *s) {
    KelEncoder *old;
    {
        KelMutexLocker lock(&s->mutex);
        // No encoder is published during a selection, and the selecting thread alone owns the one
        // it is installing, so there is nothing here to take over.
        if (s->selecting) {
            return;
        }
        old = s->encoder;
        s->encoder = nullptr;
    }
    RetireEncoder(s, old);
}

void KelClientSenderCountInputFrame(KelClientSender *s) { KelRateTrackerUpdate(&s->inputRateTracker, 1); }

void KelClientSenderSetFrameSize(KelClientSender *s, KelUint32 width, KelUint32 height) {
    KelMutexLocker lock(&s->mutex);
    s->stats.frameWidth = width;
    s->stats.frameHeight = height;
}

// Offers one raw frame to the encoder. The encoded packets do not come back as a result: they
// arrive through KelClientSenderSendEncodedFrame, possibly on other threads. The return code says
// only whether the encoder took the frame or why it did not get it.
KelInt KelClientSenderEncode(KelClientSender *s, KelMediaFrame *frame) {
    // Counted before the checks, so the input rate shows what the application delivers even while
    // the sender is disabled or paused.
    KelClientSenderCountInputFrame(s);
    if (!KelClientSenderIsEnabled(s)) {
        return KEL_CLIENT_SEND_NOT_ENABLED;
    }
    if (KelClientSenderIsPaused(s)) {
        return KEL_CLIENT_SEND_PAUSED;
    }
    const KelVideoFrame *v = frame->sourceType == 0 ? KelVideoFrameCastFromMediaFrame(frame) : nullptr;
    KelEncoder *e;
    {
        // A video frame's size is recorded in the hold that checks the encoder out.
        KelMutexLocker lock(&s->mutex);
        e = s->encoder;
        if (e == nullptr) {
            return KEL_CLIENT_SEND_NO_ENCODER;
        }
        KelEncoderAddReference(e);
        if (v != nullptr) {
            s->stats.frameWidth = static_cast<KelUint32>(KelVideoFrameGetWidth(v));
            s->stats.frameHeight = static_cast<KelUint32>(KelVideoFrameGetHeight(v));
        }
    }
    // The energy is set before the encoder runs, so that packets made from this frame can carry
    // its level in their extension header.
    if (frame->sourceType == kelAudioFrameSourceType) {
        KelClientSenderCalculateEnergy(s, frame);
    }
    // Called without the mutex, since the encoder may hand packets to this sender before it
    // returns.
    const KelBool accepted = KelEncoderEncode(e, frame);
    KelClientSenderCheckInEncoder(s, e);
    return accepted ? KEL_CLIENT_SEND_OK : KEL_CLIENT_SEND_REFUSED;
}

// Draws the next sequence number and timestamp of the primary stream. The mutex makes them unique
// among the encoder's threads, and the copy is made in the same hold, before another call can
// advance the stream. On true the caller must destruct out.
KelBool KelClientSenderGetNextRtpHeader(KelClientSender *s, KelUint32 increment, KelBool marker, KelRtpHeader *out) {
    KelMutexLocker lock(&s->mutex);
    KelRtpHeader *h = KelRtpSenderGetNextPacket(&s->primary, s->payloadType, increment, marker);
    return KelRtpHeaderConstructCopy(out, h) != nullptr;
}

namespace {

// The media packet with the FEC packets that protect it, then every FEC
// packet it completed, on the secondary SSRC. Video FEC payloads are written
// when the shaper releases them (after the media packets they cover went out
// with their final headers); audio FEC is encoded here.
KelUint32 SendProtected(KelClientSender *s, KelRtpHeader *header, KelRtpExtensionHeader *ext,
                        const KelDataBuffer *payload, const KelEncoderPacketMetaData *m, const KelMedia *fecMedia,
                        KelBool recomputeFloor) {
    // The dummy extensions go in before the FEC sender sees the header.
    KelClientMediaSessionAddDummyExtensionHeaders(s->session, s->source.type, header, ext);
    KelVector_KelUlpFecPacketPtr protecting, completed;
    KelVectorConstructDefault(&protecting, s->allocator);
    KelVectorConstructDefault(&completed, s->allocator);
    {
        KelMutexLocker lock(&s->mutex);
        // protecting receives the FEC packets that cover this media packet, and completed the ones
        // that now have their full group. fecClose comes from the encoder and is passed on with
        // the packet. The FEC sender is shared by the encoder's threads, hence the hold.
        KelUlpFecInOrderSenderProcessPacket(&s->fecSender, header, payload, m->fecClose, &protecting, &completed);
    }
    // The media packet goes out before the FEC packets it completed, and with the mutex released,
    // because KelClientSenderSend takes the mutex itself.
    KelUint32 sent = KelClientSenderSend(s, header, ext, payload, &protecting, m->captureTime, m->cache, m->intra,
                                         m->intraStart, m->precedenceClass, m->priority, header->sequenceNumber,
                                         recomputeFloor);
    for (KelUlpFecPacketPtr *p = completed.begin; p != completed.end; ++p) {
        KelRtpHeader fecHeader;
        {
            KelMutexLocker lock(&s->mutex);
            // The time since the last FEC packet is multiplied by the clock rate before the
            // division, which keeps fractions of a second: 20000000 ns at 48000 Hz give 960 ticks,
            // where dividing first would give 0.
            const KelTime now = KelTimeGetCurrentMonotonicTime();
            // The FEC stream's clock runs with real time; the first packet
            // keeps the random start.
            const KelUint32 ticks =
                s->lastFecTime == 0
                    ? 0
                    : static_cast<KelUint32>((now - s->lastFecTime) * KelMediaGetClockRate(fecMedia) / kOneSecond);
            s->lastFecTime = now;
            // FEC packets take their sequence numbers from the secondary stream, so they leave no
            // gaps in the primary numbering that a receiver would answer with NACKs.
            KelRtpHeader *next = KelRtpSenderGetNextPacket(
                &s->secondary, static_cast<KelUint8>(KelMediaGetPayloadType(fecMedia)), ticks, false);
            if (KelRtpHeaderConstructCopy(&fecHeader, next) == nullptr) {
                continue;
            }
        }
        KelUlpFecPacket *packet = KelSharedPtrGet(p);
        KelDataBuffer body;
        KelVector_KelUlpFecPacketPtr one;
        KelVectorConstructDefault(&one, s->allocator);
        KelBool ok;
        // For audio the body is complete and "one" stays empty, so no FEC packet is passed on. For
        // video the body only reserves the encoded length, and the packet travels along in "one"
        // to be written later.
        if (s->source.type == KEL_SOURCETYPE_AUDIO) {
            ok = KelDataBufferConstruct(&body, 0, s->allocator) != nullptr &&
                 KelUlpFecPacketEncodePayload(packet, &body, s->allocator);
        } else {
            const KelSizeT length = KelUlpFecPacketGetEncodedLength(packet);
            ok = KelDataBufferConstruct(&body, length, s->allocator) != nullptr &&
                 KelDataBufferSetLength(&body, length) && KelVectorPushBack(&one, p);
        }
        if (ok) {
            // Sent with cache unset and under the secondary SSRC, so it is not recorded for
            // retransmission. The cache sequence number is that of the media packet.
            // recomputeFloor is false because the media packet has already dealt with it.
            sent += KelClientSenderSend(s, &fecHeader, ext, &body, KelVectorSize(&one) ? &one : nullptr,
                                        m->captureTime, false, false, m->intraStart, m->precedenceClass, m->priority,
                                        header->sequenceNumber, false);
        }
        KelVectorDestruct(&one);
        KelDataBufferDestruct(&body);
        KelRtpHeaderDestruct(&fecHeader);
    }
    KelVectorDestruct(&completed);
    KelVectorDestruct(&protecting);
    return sent;
}

}  // namespace

// Turns one encoder packet into an RTP packet and returns how much the session accepted, FEC
// packets included. It runs on the encoder's threads and returns 0 when no header can be made.
// Header and extension live on this stack frame only for the length of the call.
KelUint32 KelClientSenderSendEncodedFrame(KelClientSender *s, KelDataBuffer *payload,
                                          const KelEncoderPacketMetaData *m, void *, KelBool recomputeFloor) {
    KelRtpHeader header;
    if (!KelClientSenderGetNextRtpHeader(s, m->timestampIncrement, m->marker, &header)) {
        KEL_LOG_ERROR(kelClientSenderLogCategory, "Unable to get next RTP header");
        return 0;
    }
    KelRtpExtensionHeader extension;
    KelRtpExtensionHeader *ext = nullptr;
    // If the extension cannot be built, the packet still goes out, but without an extension and,
    // by the test further down, without FEC.
    if (KelRtpExtensionHeaderConstruct(&extension, 32, s->allocator) != nullptr) {
        ext = &extension;
        if (s->source.type == KEL_SOURCETYPE_AUDIO) {
            const KelUint8 id = KelClientMediaSessionGetTxRtpExtension(s->session, KEL_SOURCETYPE_AUDIO,
                                                                       KEL_MEDIA_CONNECTION_TX_ENERGY);
            KelInt8 level;
            KelBool speech;
            {
                // Level and speech flag are read in one hold, so they belong to the same
                // measurement from KelClientSenderSetEnergyAndSpeech.
                KelMutexLocker lock(&s->mutex);
                level = KelEnergyRankerCandidateGetEnergy(&s->energyCandidate);
                speech = s->speechDetected;
            }
            KelEnergyExtensionHeader energy;
            // An id above kelRtpExtensionHeaderMaxId cannot be written as an RTP extension, so the
            // energy is then left out and the packet is sent without it.
            if (id <= kelRtpExtensionHeaderMaxId && KelEnergyExtensionHeaderConstruct(&energy, level, speech)) {
                KelEnergyExtensionHeaderAppendToRtpExtensionHeader(&energy, ext, id);
                KelEnergyExtensionHeaderDestruct(&energy);
            }
        }
    }
    const KelBool fec = LoadWord(&s->fecEnabled);
    const KelMedia *fecMedia = KelClientMediaSessionGetFecMedia(s->session, s->source.type);
    KelUint32 sent;
    // FEC needs a stream to travel on and a format: the encoder must ask for protection, and the
    // source needs a secondary SSRC and an FEC description. If one is missing, the packet takes
    // the plain path.
    if (fec && m->fecProtect && s->source.hasSecondaryId && fecMedia != nullptr && ext != nullptr) {
        sent = SendProtected(s, &header, ext, payload, m, fecMedia, recomputeFloor);
    } else {
        sent = KelClientSenderSend(s, &header, ext, payload, nullptr, m->captureTime, m->cache, m->intra,
                                   m->intraStart, m->precedenceClass, m->priority, header.sequenceNumber,
                                   recomputeFloor);
    }
    KEL_LOG_DEBUG(kelClientSenderLogCategory, "Sent %lu byte payload, seq=%d, ts=%lu, isIntra=%s, intraStart=%s, marker=%s",
                  static_cast<unsigned long>(KelDataBufferGetLength(payload)), header.sequenceNumber,
                  static_cast<unsigned long>(header.timestamp), TF(m->intra), TF(m->intraStart), TF(m->marker));
    if (ext != nullptr) {
        KelRtpExtensionHeaderDestruct(ext);
    }
    KelRtpHeaderDestruct(&header);
    return sent;
}

// The common exit for media, FEC and repeated packets; the header's SSRC decides which bookkeeping
// applies. The caller must not hold the mutex: the function releases it midway to query the
// encoder, and an outer hold would defeat that.
KelUint32 KelClientSenderSend(KelClientSender *s, const KelRtpHeader *header, KelRtpExtensionHeader *extension,
                              const KelDataBuffer *payload, const KelVector_KelUlpFecPacketPtr *fecPackets,
                              KelTime captureTime, KelBool cache, KelBool intra, KelBool intraStart,
                              KelUint32 precedenceClass, KelUint8 priority, KelUint16 cacheSequenceNumber,
                              KelBool recomputeFloor) {
    const KelBool primary = !IsSecondary(s, header->sourceId);
    // FEC timestamps follow their own clock and RTX packets repeat old ones, so packets on the
    // secondary SSRC would distort a frame rate worked out from timestamps.
    if (primary) {
        KelFrameRateTrackerUpdateWithTime(&s->sendFrameRateTracker, header->timestamp,
                                          KelTimeGetCurrentMonotonicTime());
    }
    KelClientMediaSessionOnSendPacket_(s->session, s->source.type, header, extension, payload, captureTime, cache,
                                       intra, intraStart, priority);
    {
        KelMutexLocker lock(&s->mutex);
        // Clearing the flag makes this packet compute the bandwidth floor again; later packets
        // skip the work once floorDone is set.
        if (recomputeFloor) {
            s->floorDone = false;
        }
        if (!s->floorDone) {
            // This runs on the encoder's slice threads. The encoder is read
            // with the mutex released: a plug-in may take its own lock for the
            // rate, and its encoding thread holds that lock while it waits for
            // these slice threads, whose next packet then waits here.
            KelEncoder *e = s->encoder;
            if (e != nullptr) {
                KelEncoderAddReference(e);
            }
            // This gives up the hold taken by the scoped locker above. The mutex has to be taken
            // again before the scope ends, because the locker will unlock it once more.
            KelMutexUnlock(&s->mutex);
            const KelUint32 own = e != nullptr ? KelEncoderGetNominalBitRate(e) : 0;
            KelClientSenderCheckInEncoder(s, e);
            // Summed in 64 bits, because the nominal rates of several source types could together
            // exceed a 32-bit value.
            KelUint64 nominal = 0;
            for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
                nominal += KelClientMediaSessionGetNominalBitRate(s->session, t);
            }
            KelMutexLock(&s->mutex);
            // Tested again because another slice thread may have raised the floor while the mutex
            // was free. The first one back does it and the others drop their figures.
            if (!s->floorDone) {
                KelClientMediaSessionRaiseSendBandwidthFloor_(s->session, nominal, own);
                s->floorDone = true;
            }
        }
        StoreWord<KelBool>(&s->hasSent, true);
        s->stats.payloadBytesSent += static_cast<KelUint32>(KelDataBufferGetLength(payload));
    }
    // Called without the mutex, since the session may call back into this sender, for example to
    // mark a packet as queued or sent.
    const KelUint32 accepted =
        KelClientMediaSessionSend(s->session, s->source.type, header, extension, payload, fecPackets, captureTime,
                                  intra, precedenceClass, priority, cacheSequenceNumber);
    KelMutexLocker lock(&s->mutex);
    // The session reports bytes and the tracker counts bits: 1200 accepted bytes are entered as
    // 9600.
    KelRateTrackerUpdate(&s->sendBitRateTracker, accepted * 8);
    ++s->stats.packetsSent;
    if (intraStart) {
        ++s->stats.iFramesSent;
    }
    // Only primary packets are recorded, as NACKs are looked up by primary sequence number. RTX
    // and FEC packets are numbered in the secondary stream, and their numbers could hit an
    // unrelated entry.
    if (primary) {
        RecordInCache(s, header, extension, payload, cache, intraStart);
    }
    return accepted;
}

// Gives the sender the frame's energy and speech flag, measuring them first if the frame has none.
// Returns false, with the previous values still in force, for a frame that is not audio or that
// has no energy and is not PCM.
KelBool KelClientSenderCalculateEnergy(KelClientSender *s, KelMediaFrame *frame) {
    KelAudioFrame *a = KelAudioFrameCastFromMediaFrame(frame);
    if (a == nullptr) {
        return false;
    }
    if (!KelAudioFrameCheckEnergyPresent(a)) {
        if (a->base.format != kelMediaFormat_PcmFrame) {
            return false;
        }
        // The cast relies on the format test just above; other formats do not hold a KelPcmFrame.
        auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(a));
        const KelInt volume = KelVolumeAdjustGetVolume(KelPcmFrameGetSamples(pcm), KelPcmFrameGetNumberOfSamples(pcm),
                                                       KelPcmFrameGetNumberOfChannels(pcm), true);
        KelAudioFrameSetEnergy(a, volume);
        // This path measures loudness only and has no speech detector, so such a frame counts as
        // speech. The values are stored in the frame, and a later look at the same frame finds
        // them present.
        KelAudioFrameSetSpeechDetected(a, true);
    }
    KelClientSenderSetEnergyAndSpeech(s, static_cast<KelInt8>(KelAudioFrameGetEnergy(a)),
                                      KelAudioFrameGetSpeechDetected(a));
    return true;
}

// ---- feedback ----

void KelClientSenderProcessNack(KelClientSender *s, KelUint16 seq) {
    const int i = seq;
    const unsigned id = s->source.id;
    // The reference is held to the end, because several outcomes call the encoder after the mutex
    // is released. Each way out below therefore has to unlock and check the encoder in exactly
    // once.
    KelEncoder *e = KelClientSenderCheckOutEncoder(s);
    if (e == nullptr) {
        KEL_LOG_INFO(kelClientSenderLogCategory, "Received NACK prior to encoder selection");
        return;
    }
    // The encoder hears of each NACK, including those dropped below, and is called before the
    // mutex is taken. Its answer matters only once a cached packet has been found.
    const KelBool useful = KelEncoderProcessNack(e, seq);
    KelMutexLock(&s->mutex);
    ++s->stats.nacksRcvd;
    KelRtpPacketCacheEntry *entry = KelRtpPacketCacheGetEntry(&s->packetCache, seq);
    // Unlocks before asking for the intra frame, because the encoder may need its own lock while
    // its coding thread waits for this mutex.
    auto intraInstead = [&]() {
        KelMutexUnlock(&s->mutex);
        KelEncoderSendIntra(e);
        KelClientSenderCheckInEncoder(s, e);
    };
    auto stop = [&]() {
        KelMutexUnlock(&s->mutex);
        KelClientSenderCheckInEncoder(s, e);
    };
    if (entry == nullptr) {
        const KelUint16 first = KelRtpPacketCacheGetFirstSeqNo(&s->packetCache);
        const KelUint16 last = KelRtpPacketCacheGetLastSeqNo(&s->packetCache);
        const KelUint16 size = static_cast<KelUint16>(KelRtpPacketCacheGetSize(&s->packetCache));
        const KelRtpPacketCacheEntry *firstEntry = KelRtpPacketCacheGetEntry(&s->packetCache, first);
        // A missing number older than the first entry is ignored if it lies within one cache
        // length of the newest, as it would still be here had it been recorded, or if the first
        // entry starts the stream. With first 100, last 120 and size 64 the lower edge is 56, so
        // 80 is ignored, while 40 leads to an intra request unless entry 100 is marked
        // firstInStream.
        if (SerialBefore(seq, first) && (SerialBefore(static_cast<KelUint16>(last - size), seq) ||
                                             (firstEntry != nullptr && firstEntry->firstInStream))) {
            KEL_LOG_INFO(kelClientSenderLogCategory,
                         "Received NACK for packet %i for source %u: before most recent stream start packet %i.  "
                         "Ignoring.",
                         i, id, static_cast<int>(first));
            return stop();
        }
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Received NACK for packet %i for source %u: not tracked in sender cache.  Telling encoder to "
                     "send Intra.",
                     i, id);
        return intraInstead();
    }
    KEL_LOG_INFO(kelClientSenderLogCategory, "Received NACK for packet %i for source %u", i, id);
    // The packet is still waiting to be sent, so a repeat would only put a second copy behind it.
    if (entry->queued) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Ignoring NACK for packet %i for source %u: packet is currently in leaky bucket queue.", i, id);
        return stop();
    }
    // nacksRcvd counts each request, distinctNacksRcvd counts a packet once: three NACKs for the
    // same cached packet add 3 and 1.
    if (!entry->nacked) {
        ++s->stats.distinctNacksRcvd;
        entry->nacked = true;
    }
    // A tracking entry has no payload to repeat. The packet was sent without being kept, so its
    // loss is accepted and no intra frame is asked for.
    if (entry->state != KEL_RTP_PACKET_CACHE_ENTRY_CACHED) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Ignoring NACK for packet %i for source %u: packet was not cached when transmitted.", i, id);
        return stop();
    }
    if (!useful) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Ignoring NACK for packet %i for source %u: encoder plug-in indicated NACK not necessary.", i,
                     id);
        return stop();
    }
    const KelTime rtt = ClampedRtt(s);
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelTime age = now - entry->cacheTime;
    if (entry->cacheTime == KEL_TIME_INFINITE) {
        // A cached entry always has its time; a broken cache is no reason to resend.
        KEL_LOG_ERROR(kelClientSenderLogCategory, "Cached packet %i (source %u) has no cache time", i, id);
        return stop();
    }
    // Beyond this age the packet is given up and an intra frame lets the decoder start afresh.
    if (age > kelClientSenderMaxPacketCacheTime) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "NACK-ed packet %i (source %u)was initially sent %lld.%06ld ms ago (MaxPacketCacheTime=%lld.%06ld "
                     "ms). Telling encoder to send Intra.",
                     i, id, static_cast<long long>(age / 1000000), static_cast<long>(age % 1000000), 5000LL, 0L);
        // The times in the message above are split from nanoseconds: 12345678 ns prints as
        // 12.345678 ms.
        return intraInstead();
    }
    const KelTime lastRetransmit = entry->retransmitTime;
    // A repeat needs about one round trip to show its effect, so NACKs within that time were
    // probably sent before it arrived. With a round trip of 60 ms, a NACK 40 ms after the last
    // repeat is dropped and one after 70 ms is answered. Infinite means the packet has not been
    // repeated yet and is tested first, before it is used in a sum.
    if (lastRetransmit != KEL_TIME_INFINITE && lastRetransmit + rtt > now) {
        const KelTime ago = now - lastRetransmit;
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Ignoring NACK for packet %i (source %u): Last retransmitted %lld.%06ld ms ago, rtt = %lld.%06ld ms",
                     i, id, static_cast<long long>(ago / 1000000), static_cast<long>(ago % 1000000),
                     static_cast<long long>(rtt / 1000000), static_cast<long>(rtt % 1000000));
        return stop();
    }
    KelMediaDescription *packet = KelMediaPayloadFindMediaDescriptionByFormat(&entry->payload, kelMediaFormatKeyPacket);
    if (packet == nullptr) {
        return stop();
    }
    KelRtpHeader header;
    KelDataBuffer body;
    KelBool built = false;
    if (s->rtxMedia != nullptr) {
        // An RTX packet gets a sequence number of the secondary stream and carries the original
        // number in its payload. The increment of 0 leaves that stream's own timestamp where it
        // is.
        KelRtpHeader *next = KelRtpSenderGetNextPacket(&s->secondary,
                                                       static_cast<KelUint8>(KelMediaGetPayloadType(s->rtxMedia)), 0,
                                                       entry->header.marker);
        if (KelRtpHeaderConstructCopy(&header, next) != nullptr) {
            // RTX keeps the timestamp of the packet it repeats, so the receiver can put the
            // payload back in its place in time.
            header.timestamp = entry->header.timestamp;
            KelRtxPacket rtx;
            if (KelRtxPacketConstruct(&rtx, seq, KelMediaDescriptionGetData(packet)) == nullptr ||
                KelDataBufferConstruct(&body, 0, s->allocator) == nullptr) {
                KEL_LOG_INFO(kelClientSenderLogCategory,
                             "Ignoring NACK for packet %i (source %u): Unable to encode RTX payload", i, id);
                KelRtpHeaderDestruct(&header);
                return stop();
            }
            const KelBool encoded = KelRtxPacketEncodePayload(&rtx, &body, s->allocator);
            KelRtxPacketDestruct(&rtx);
            if (!encoded) {
                KEL_LOG_INFO(kelClientSenderLogCategory,
                             "Ignoring NACK for packet %i (source %u): Unable to encode RTX payload", i, id);
                KelDataBufferDestruct(&body);
                KelRtpHeaderDestruct(&header);
                return stop();
            }
            built = true;
        }
    }
    // Reached without an RTX description or when the RTX header could not be copied. The packet is
    // then repeated under its original header, SSRC and sequence number.
    if (!built) {
        KEL_LOG_INFO(kelClientSenderLogCategory, "Not using RTX for sending retx packets");
        if (KelRtpHeaderConstructCopy(&header, &entry->header) == nullptr) {
            return stop();
        }
        KelDataBufferConstructCopy(&body, KelMediaDescriptionGetData(packet));
    }
    KelRtpExtensionHeader extension;
    KelRtpExtensionHeader *ext = nullptr;
    // The extension is rebuilt from the cached bytes. If that fails, the packet is repeated
    // without it, since the payload is what the receiver lacks.
    if (KelMediaDescription *rxh = KelMediaPayloadFindMediaDescriptionByFormat(&entry->payload,
                                                                               kelMediaFormatKeyRxHeader)) {
        if (KelRtpExtensionHeaderConstructFromUnpaddedBuffer(&extension, KelMediaDescriptionGetData(rxh)) != nullptr) {
            ext = &extension;
        } else {
            KEL_LOG_ERROR(kelClientSenderLogCategory, "Error constructing extension header for cached packet");
        }
    }
    if (lastRetransmit == KEL_TIME_INFINITE) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Received NACK for packet %i, source %u: not previously retransmitted.  Retransmitting.", i, id);
    } else {
        const KelTime ago = now - lastRetransmit;
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Received NACK for packet %i, source %u: Last retransmitted %lld.%06ld ms ago, rtt = %lld.%06ld "
                     "ms.  Retransmitting again.",
                     i, id, static_cast<long long>(ago / 1000000), static_cast<long>(ago % 1000000),
                     static_cast<long long>(rtt / 1000000), static_cast<long>(rtt % 1000000));
    }
    // Header, body and extension are now separate objects on the stack, so the cache entry may
    // change or vanish as soon as the mutex is free; entry must not be used from here on.
    KelMutexUnlock(&s->mutex);
    // The last number passed is the one that was NACKed, not the RTX sequence number, so it leads
    // back to the cached entry. cache is false, as the payload is already kept.
    KelClientSenderSend(s, &header, ext, &body, nullptr, KEL_TIME_INFINITE, false, false, false, 2, 0, seq, false);
    if (ext != nullptr) {
        KelRtpExtensionHeaderDestruct(ext);
    }
    KelDataBufferDestruct(&body);
    KelRtpHeaderDestruct(&header);
    KelClientSenderCheckInEncoder(s, e);
}

// Turns a full intra request into one call to the encoder, unless the source is disabled, an intra
// frame is already queued or the request repeats the last one. Each way out after the check-out
// must check the encoder in again.
void KelClientSenderProcessFir(KelClientSender *s, KelUint8 firSeq) {
    const unsigned ssrc = s->source.id;
    KelEncoder *e = KelClientSenderCheckOutEncoder(s);
    if (e == nullptr) {
        KEL_LOG_INFO(kelClientSenderLogCategory, "Received FIR Request prior to encoder selection");
        return;
    }
    KelMutexLock(&s->mutex);
    if (!s->enabled) {
        KEL_LOG_INFO(kelClientSenderLogCategory, "Ignoring FIR Request ssrc:%u seq:%u: source is not enabled", ssrc,
                     static_cast<unsigned>(firSeq));
        KelMutexUnlock(&s->mutex);
        KelClientSenderCheckInEncoder(s, e);
        return;
    }
    // Intra data that waits in the send queue will answer this request too; another intra frame
    // would only make the queue longer.
    if (s->queuedIntraCount != 0) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Ignoring FIR Request ssrc:%u seq:%u: %lu Intra slices already queued for source", ssrc,
                     static_cast<unsigned>(firSeq), static_cast<unsigned long>(s->queuedIntraCount));
        KelMutexUnlock(&s->mutex);
        KelClientSenderCheckInEncoder(s, e);
        return;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelTime rtt = ClampedRtt(s);
    auto sec = [](KelTime t) { return static_cast<unsigned>(t / kOneSecond); };
    auto nsec = [](KelTime t) { return static_cast<unsigned>(t % kOneSecond); };
    // A retransmitted FIR keeps its number, so the same number within two round trips is a repeat.
    // At a round trip of 50 ms it is ignored after 80 ms and obeyed after 120 ms. firSeen is
    // needed because lastFirSequenceNumber starts at 0, which a genuine first request may carry.
    if (s->firSeen && s->lastFirSequenceNumber == firSeq && now - s->lastIntraRequestTime <= 2 * rtt) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Ignoring retransmission of FIR Request ssrc:%u seq:%u time:%u.%09u lastFirTime=%u.%09u "
                     "rtt:%u.%09u",
                     ssrc, static_cast<unsigned>(firSeq), sec(now), nsec(now), sec(s->lastIntraRequestTime),
                     nsec(s->lastIntraRequestTime), sec(rtt), nsec(rtt));
        KelMutexUnlock(&s->mutex);
        KelClientSenderCheckInEncoder(s, e);
        return;
    }
    s->firSeen = true;
    s->lastFirSequenceNumber = firSeq;
    s->lastIntraRequestTime = now;
    // Counts only the requests passed on to the encoder, not those dropped above.
    ++s->stats.firsRcvd;
    KelMutexUnlock(&s->mutex);
    // Called after the unlock, like the encoder's other work, since its threads may be waiting for
    // this mutex.
    KelEncoderSendIntra(e);
    KEL_LOG_INFO(kelClientSenderLogCategory, "Received FIR Request ssrc:%u seq:%u time:%u.%09u rtt:%u.%09u", ssrc,
                 static_cast<unsigned>(firSeq), sec(now), nsec(now), sec(rtt), nsec(rtt));
    KelClientSenderCheckInEncoder(s, e);
}

void KelClientSenderProcessReceiverReport(KelClientSender *s, KelUint32 ssrc, const KelRtcpReportBlock *block) {
    {
        KelMutexLocker lock(&s->mutex);
        // Stored as measured, without the clamping that NACK and FIR handling apply, so the
        // statistics show the real figure.
        s->stats.mediaRoundTripTime =
            static_cast<KelTime>(KelAbaGetRtt(KelClientMediaSessionGetAba(s->session))) * 1000;
        s->stats.lossFraction = block->lossFraction;
        // 24-bit two's complement, sign-extended.
        KelUint32 lost = block->packetsLost & 0xFFFFFFu;
        // The loss count can be negative when duplicates arrive: 0xFFFFFF becomes -1 and 0x800000
        // becomes -8388608, while 0x7FFFFF stays 8388607.
        s->stats.packetsLost = static_cast<KelInt32>(lost & 0x800000u ? lost | 0xFF000000u : lost);
    }
    // The encoder gets the report after the sender's fields are updated and the mutex is free.
    WithEncoder(s, [&](KelEncoder *e) { KelEncoderProcessReceiverReport(e, ssrc, block); });
}

// Notes when a cached packet was repeated, which KelClientSenderProcessNack uses to hold off
// further repeats for one round trip. Returns false when the packet is no longer in the cache.
KelBool KelClientSenderSetPacketRetransmitTime(KelClientSender *s, KelUint16 seq, KelTime time) {
    KelMutexLocker lock(&s->mutex);
    KelRtpPacketCacheEntry *entry = KelRtpPacketCacheGetEntry(&s->packetCache, seq);
    if (entry == nullptr) {
        return false;
    }
    // An infinite time means that this is the packet's first repeat, so it is counted once however
    // often it is sent again. The test has to come before the new time is stored.
    if (entry->retransmitTime == KEL_TIME_INFINITE) {
        ++s->stats.distinctPacketsRetransmitted;
    }
    entry->retransmitTime = time;
    return true;
}

// While the flag is set, KelClientSenderProcessNack ignores requests for this packet, so it must
// be cleared once the packet has left the queue.
KelBool KelClientSenderSetPacketQueued(KelClientSender *s, KelUint16 seq, KelBool queued) {
    KelMutexLocker lock(&s->mutex);
    return KelRtpPacketCacheSetQueued(&s->packetCache, seq, queued);
}

// Shifts the time from which KelClientSenderProcessFir measures its window of two round trips, so
// a repeated FIR number is also ignored for that long after this moment.
void KelClientSenderSetLastIntraTime(KelClientSender *s, KelTime time) {
    KelMutexLocker lock(&s->mutex);
    s->lastIntraRequestTime = time;
}

KelUint32 KelClientSenderGetQueuedIntraCount(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    return s->queuedIntraCount;
}

// Must be paired with a later decrement: as long as the count is above zero, FIRs are ignored.
void KelClientSenderIncrementQueuedIntraCount(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    ++s->queuedIntraCount;
}

void KelClientSenderDecrementQueuedIntraCount(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    KEL_ASSERT(s->queuedIntraCount != 0);
    // Where the assertion lets execution go on, this keeps an unsigned 0 from wrapping to
    // 4294967295, after which FIRs would be ignored for good.
    if (s->queuedIntraCount != 0) {
        --s->queuedIntraCount;
    }
}

// ---- encoder control ----

void KelClientSenderSetTargetResolution(KelClientSender *s, const KelEncoderResolution *r) {
    {
        KelMutexLocker lock(&s->mutex);
        s->targetResolution = *r;
    }
    // The target is stored first and applied second. If no encoder is published, the stored value
    // is picked up by KelClientSenderSelectCodec.
    WithEncoder(s, [r](KelEncoder *e) { KelEncoderSetTargetResolution(e, r); });
}

void KelClientSenderSetTargetFrameRate(KelClientSender *s, KelUint32 rate) {
    {
        KelMutexLocker lock(&s->mutex);
        s->targetFrameRate = rate;
    }
    WithEncoder(s, [rate](KelEncoder *e) { KelEncoderSetTargetFrameRate(e, rate); });
}

// Every received feedback sets the rate: the encoder is checked out in the
// hold that stores it.
void KelClientSenderSetTargetBitRate(KelClientSender *s, KelUint32 rate) {
    KelEncoder *e = nullptr;
    {
        KelMutexLocker lock(&s->mutex);
        StoreWord(&s->targetBitRate, rate);
        // A rate of 0 is stored but not passed on, so the running encoder keeps its last rate.
        if (rate != 0 && s->encoder != nullptr) {
            KelEncoderAddReference(s->encoder);
            e = s->encoder;
        }
    }
    if (e == nullptr) {
        return;
    }
    KelUint32 minimum = 0, maximum = 0xFFFFFFFFu;
    KelEncoderGetBitRateRange(e, &minimum, &maximum);
    // The rate is fitted to the encoder's range while the stored target stays as requested. With a
    // range of 100000 to 2000000, a request for 50000 reaches the encoder as 100000 and
    // KelClientSenderGetTargetBitRate still returns 50000.
    KelEncoderSetTargetBitRate(e, std::min(std::max(rate, minimum), maximum));
    KelClientSenderCheckInEncoder(s, e);
}

KelUint32 KelClientSenderGetTargetBitRate(KelClientSender *s) { return LoadWord(&s->targetBitRate); }

void KelClientSenderSetMaxBitRate(KelClientSender *s, KelInt32 rate) {
    KelMutexLocker lock(&s->mutex);
    StoreWord(&s->maxBitRate, rate);
}

// Returns the set maximum without a lock, otherwise the preferred rate of the current encoder, and
// -1 if there is no encoder either.
KelInt32 KelClientSenderGetMaxBitRate(KelClientSender *s) {
    if (const KelInt32 set = LoadWord(&s->maxBitRate); set != -1) {
        return set;
    }
    return KelClientSenderGetPreferredBitRate(s);
}

// For a caller that already has an encoder at hand. It does not look at the sender's published
// encoder, so it works while a codec is being selected.
KelInt32 KelClientSenderGetMaxBitRateWithEncoder(KelClientSender *s, KelEncoder *encoder) {
    if (const KelInt32 set = LoadWord(&s->maxBitRate); set != -1) {
        return set;
    }
    return encoder != nullptr ? static_cast<KelInt32>(KelEncoderGetPreferredBitRate(encoder)) : -1;
}

KelInt32 KelClientSenderGetPreferredBitRate(KelClientSender *s) {
    KelInt32 r = -1;
    WithEncoder(s, [&r](KelEncoder *e) { r = static_cast<KelInt32>(KelEncoderGetPreferredBitRate(e)); });
    return r;
}

KelUint32 KelClientSenderGetNominalBitRate(KelClientSender *s) {
    KelUint32 r = 0;
    WithEncoder(s, [&r](KelEncoder *e) { r = KelEncoderGetNominalBitRate(e); });
    return r;
}

// Without an encoder neither output is written, so the caller has to initialise both.
void KelClientSenderGetBitRateRange(KelClientSender *s, KelUint32 *minimum, KelUint32 *maximum) {
    WithEncoder(s, [=](KelEncoder *e) { KelEncoderGetBitRateRange(e, minimum, maximum); });
}

KelUint32 KelClientSenderGetInputFrameRate(KelClientSender *s) {
    KelUint32 r = 0;
    WithEncoder(s, [&r](KelEncoder *e) { r = KelEncoderGetInputFrameRate(e); });
    return r;
}

KelUint32 KelClientSenderGetCurrentEncodedQuality(KelClientSender *s) {
    KelUint32 r = 0;
    WithEncoder(s, [&r](KelEncoder *e) { r = KelEncoderGetCurrentEncodedQuality(e); });
    return r;
}

void KelClientSenderSendIntra(KelClientSender *s) { WithEncoder(s, [](KelEncoder *e) { KelEncoderSendIntra(e); }); }

// Also clears hasSent, so KelClientSenderHasStartedEncoding is false until the next packet goes
// through KelClientSenderSend.
void KelClientSenderReset(KelClientSender *s) {
    WithEncoder(s, [](KelEncoder *e) { KelEncoderReset(e); });
    KelClientSenderClearHasSent(s);
}

void KelClientSenderProcessLeakyBucketThresholdNotification(KelClientSender *s, KelUint8 level) {
    WithEncoder(s, [level](KelEncoder *e) { KelEncoderProcessLeakyBucketThresholdNotification(e, level); });
}

void KelClientSenderPause(KelClientSender *s) {
    {
        KelMutexLocker lock(&s->mutex);
        // The flag is set before the encoder is told, so new frames are already turned away by
        // KelClientSenderEncode while the encoder pauses.
        StoreWord<KelBool>(&s->paused, true);
    }
    WithEncoder(s, [](KelEncoder *e) { KelEncoderPause(e); });
}

void KelClientSenderResume(KelClientSender *s) {
    {
        KelMutexLocker lock(&s->mutex);
        // Frames are let in again before the encoder resumes, so one that arrives in between is
        // judged by the encoder itself.
        StoreWord<KelBool>(&s->paused, false);
    }
    WithEncoder(s, [](KelEncoder *e) { KelEncoderResume(e); });
}

void KelClientSenderSetPaceParams(KelClientSender *s, const KelEncoderResolution *minimumResolution,
                                  const KelEncoderResolution *maximumResolution, KelUint32 minimumFrameRate,
                                  KelUint32 maximumFrameRate, KelUint32 minimumPixelRate, KelUint32 maximumPixelRate,
                                  KelUint32 minimumBandwidth, KelUint32 maximumBandwidth) {
    WithEncoder(s, [&](KelEncoder *e) {
        KelEncoderSetPaceParams(e, minimumResolution, maximumResolution, minimumFrameRate, maximumFrameRate,
                                minimumPixelRate, maximumPixelRate, minimumBandwidth, maximumBandwidth);
    });
}

// ---- accessors ----

const KelSource *KelClientSenderGetSource(const KelClientSender *s) { return &s->source; }
// The source is set in the constructor and not changed in this code afterwards, so these getters
// read it without the mutex. The pointers they return live only as long as the sender.
KelUint32 KelClientSenderGetSourceId(const KelClientSender *s) { return s->source.id; }
const KelString *KelClientSenderGetSourceName(const KelClientSender *s) { return KelSourceGetName(&s->source); }
const char *KelClientSenderGetSourceNameCStr(const KelClientSender *s) { return KelSourceGetNameCStr(&s->source); }
KelSourceType KelClientSenderGetSourceType(const KelClientSender *s) { return s->source.type; }

KelUint8 KelClientSenderGetPayloadType(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    return s->payloadType;
}

// Reads the level from the ranker candidate, the one place where it is stored; SendEncodedFrame
// takes it from there too.
KelInt8 KelClientSenderGetEnergy(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    return KelEnergyRankerCandidateGetEnergy(&s->energyCandidate);
}

KelBool KelClientSenderGetSpeechDetected(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    return s->speechDetected;
}

KelInt32 KelClientSenderGetRank(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    return KelEnergyRankerCandidateGetRank(&s->energyCandidate);
}

void KelClientSenderEnable(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    StoreWord<KelBool>(&s->enabled, true);
}

void KelClientSenderDisable(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    StoreWord<KelBool>(&s->enabled, false);
}

KelBool KelClientSenderIsEnabled(KelClientSender *s) { return LoadWord(&s->enabled); }

KelBool KelClientSenderIsPaused(KelClientSender *s) { return LoadWord(&s->paused); }

KelBool KelClientSenderHasStartedEncoding(KelClientSender *s) { return LoadWord(&s->hasSent); }

void KelClientSenderClearHasSent(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    StoreWord<KelBool>(&s->hasSent, false);
}

void KelClientSenderSetFec(KelClientSender *s, KelBool enabled) {
    KelMutexLocker lock(&s->mutex);
    StoreWord(&s->fecEnabled, enabled);
}

KelBool KelClientSenderGetFec(KelClientSender *s) { return LoadWord(&s->fecEnabled); }

KelUint32 KelClientSenderGetSampleRate(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    // The encoder needs no extra reference here, because it cannot be unpublished while the mutex
    // is held. The result is 0 without an encoder.
    return s->encoder ? KelMediaGetClockRate(KelEncoderGetMedia(s->encoder)) : 0;
}

// On true, media holds a copy constructed here that the caller must destruct. On false there is
// nothing to destruct.
KelBool KelClientSenderGetMedia(KelClientSender *s, KelMedia *media) {
    KelMutexLocker lock(&s->mutex);
    return s->encoder != nullptr && KelMediaConstructCopy(media, KelEncoderGetMedia(s->encoder)) != nullptr;
}

// Reads the three flags in one hold, so the answer describes a single moment, which three separate
// lock-free reads could not promise.
KelBool KelClientSenderIsEncoding(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    return !s->paused && s->enabled && s->hasSent;
}

KelUint32 KelClientSenderGetBitRate(KelClientSender *s) { return KelRateTrackerGetRate(&s->sendBitRateTracker); }

KelUint32 KelClientSenderGetFrameRate(KelClientSender *s, KelTime now) {
    return KelFrameRateTrackerGetRateWithTime(&s->sendFrameRateTracker, now);
}

// Feeds the same tracker as KelClientSenderSend, so both kinds of update end up in the one send
// frame rate.
void KelClientSenderUpdateEncodedFrameRate(KelClientSender *s, KelUint32 rtpTimestamp, KelTime now) {
    KelFrameRateTrackerUpdateWithTime(&s->sendFrameRateTracker, rtpTimestamp, now);
}

KelBool KelClientSenderSetCacheSize(KelClientSender *s, KelUint32 size) {
    KelMutexLocker lock(&s->mutex);
    return KelRtpPacketCacheSetSize(&s->packetCache, size);
}

void KelClientSenderResetCache(KelClientSender *s) {
    KelMutexLocker lock(&s->mutex);
    KelRtpPacketCacheReset(&s->packetCache);
}

// Names only the energy-ranking candidate; KelClientSenderGetSourceName goes on returning the
// source's own name.
KelBool KelClientSenderSetName(KelClientSender *s, const char *name) {
    KelMutexLocker lock(&s->mutex);
    return KelEnergyRankerCandidateSetName(&s->energyCandidate, name);
}

void KelClientSenderIncrementTotalBytesSent(KelClientSender *s, KelUint32 bytes) {
    KelMutexLocker lock(&s->mutex);
    s->stats.totalBytesSent += bytes;
}

// Flag and level are stored in one hold, so a packet's energy extension does not mix two
// measurements. The ranker's word on whether the ranking changed is not used here.
void KelClientSenderSetEnergyAndSpeech(KelClientSender *s, KelInt8 level, KelBool speech) {
    KelMutexLocker lock(&s->mutex);
    s->speechDetected = speech;
    KelBool changed = false;
    KelEnergyRankerCandidateUpdate(&s->energyCandidate, level, speech, &changed);
}

// Gives 1 for the secondary SSRC and 0 for anything else, so 0 does not prove that the SSRC
// belongs to this sender.
KelUint32 KelClientSenderGetSourceIdType(const KelClientSender *s, KelUint32 ssrc) { return IsSecondary(s, ssrc) ? 1 : 0; }

void KelClientSenderGetStats(KelClientSender *s, KelClientSendStats *stats) {
    KelMutexLocker lock(&s->mutex);
    *stats = s->stats;
    // The three rates are worked out now and written over the copied fields. One common time makes
    // them comparable and lets them fall when nothing has been sent for a while.
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    stats->inputFrameRate = KelRateTrackerGetRateWithTime(&s->inputRateTracker, now);
    stats->sendFrameRate = KelFrameRateTrackerGetRateWithTime(&s->sendFrameRateTracker, now);
    stats->sendBitRate = KelRateTrackerGetRateWithTime(&s->sendBitRateTracker, now);
}
