/*
 * Takes one remote source's packets and turns them into frames for the media session. Packets
 * enter through ReceivePacket, are counted, unwrapped if retransmitted or fed to FEC recovery, and
 * go to a decoder that GetDecoder creates on demand; packets rebuilt by FEC come in through
 * ProcessRecoveredPacket_. Decoders call back through an ops table, delivering frames to
 * ProcessMedia and asking for repairs through SendNack and SendFir. The mutex guards the decoder
 * pointer, learned payload types, time bases and statistics, while decoding and decoder notices
 * run outside it. Whoever gets a decoder from GetDecoder must drop its reference.
 */
#include "Kel/Client/KelClientReceiver.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <new>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/MediaPayload/KelRtxPacket.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Video/Common/KelVideoFrame.h"

namespace {

// KelTime counts nanoseconds; this is also the window length given to the rate trackers.
constexpr KelTime kOneSecond = 1000000000LL;
// Seconds from 1900 (NTP) to 1970.
constexpr KelTime kNtpToUnixSeconds = 2208988800LL;

// These thin wrappers give the receiver's methods the exact signatures the ops table needs, so
// that codec code can call the receiver through function pointers alone.
KelBool ProcessMediaOp(KelClientReceiver *r, KelMediaFrame *f) { return KelClientReceiverProcessMedia(r, f); }
void UpdateDecodedOp(KelClientReceiver *r, KelBool i) { KelClientReceiverUpdateDecodedFrameRate(r, i); }
void UpdateBytesOp(KelClientReceiver *r, KelUint32 i, KelUint32 b) {
    KelClientReceiverUpdateCodecSpecificByteStats(r, i, b);
}
KelThreadPool *ThreadPoolOp(KelClientReceiver *r) { return KelClientReceiverGetCodecThreadPool(r); }
void SendFirOp(KelClientReceiver *r) { KelClientReceiverSendFir(r); }
void ClearFirOp(KelClientReceiver *r) { KelClientReceiverClearFir(r); }
KelBool SendNackOp(KelClientReceiver *r, KelUint16 s) { return KelClientReceiverSendNack(r, s); }
KelBool ClearNackOp(KelClientReceiver *r, KelUint16 s) { return KelClientReceiverClearNack(r, s); }
KelBool IsSendingNackOp(KelClientReceiver *r, KelUint16 s) { return KelClientReceiverIsSendingNack(r, s); }
KelTime NtpOp(KelClientReceiver *r, KelUint32 t) { return KelClientReceiverGetNtpTimestamp(r, t); }
KelTime ElapsedOp(KelClientReceiver *r, KelUint32 t, KelUint32 c) { return KelClientReceiverGetElapsedTime(r, t, c); }
void LostOp(KelClientReceiver *r, KelUint32 n) { KelClientReceiverPacketsLost(r, n); }
void ConcealedOp(KelClientReceiver *r, KelUint32 n) { KelClientReceiverPacketsConcealed(r, n); }
// The lookup is done for the receiver's own source type, so a decoder that asks for another
// plug-in by payload type stays within the same kind of media.
const KelDecoderPlugIn *DecoderPlugInOp(KelClientReceiver *r, KelUint32 pt, KelMedia *m, void **u) {
    return KelClientMediaSessionGetDecoderPlugIn(r->session, r->source.type, pt, m, u);
}
const KelString *DescriptionOp(KelClientReceiver *r) { return &r->description; }

// The entries are matched by position, so their order must follow the fields of
// KelClientReceiverCodecOps. Two swapped entries with the same signature, such as the send and
// clear NACK ones, would still compile.
const KelClientReceiverCodecOps receiverOps = {
    ProcessMediaOp, UpdateDecodedOp, UpdateBytesOp, ThreadPoolOp, SendFirOp, ClearFirOp,
    SendNackOp,     ClearNackOp,     IsSendingNackOp, NtpOp,      ElapsedOp,        LostOp,
    ConcealedOp,    DecoderPlugInOp, DescriptionOp,
};

// The last comparison covers a source whose two IDs are equal: its packets count as primary, since
// otherwise none of them would reach the decoder directly.
KelBool IsSecondary(const KelClientReceiver *r, KelUint32 ssrc) {
    return r->source.hasSecondaryId && ssrc == r->source.secondaryId && ssrc != r->source.id;
}

// Looked up afresh at each use and not stored, so callers must be ready for null.
KelMediaConnection *Connection(KelClientReceiver *r) {
    return KelClientMediaSessionFindMediaConnection(r->session, r->source.type);
}

// Reports the decoder destroyed and drops the reference the receiver held.
void RetireDecoder(KelClientReceiver *r, KelDecoder *d) {
    if (d == nullptr) {
        return;
    }
    KelClientMediaSessionOnDecoderDestroyed_(r->session, r->source.id, d, r->ownerContext);
    KelDecoderRemoveReference(d);
}

// Learns the RTX and FEC payload types once per decoder; under the mutex.
void LearnSecondaryPayloadTypes(KelClientReceiver *r, KelUint32 payloadType) {
    // A type that is still unknown is looked up again on the next call, so a format negotiated
    // later is picked up. GetDecoder sets both back to unknown when it installs a decoder, because
    // the RTX type depends on the payload type it protects.
    if (r->rtxPayloadType == kelClientReceiverUnknownPayloadType) {
        KelMedia rtx;
        if (KelClientMediaSessionGetLocalRtxMedia(r->session, r->source.type, payloadType, &rtx)) {
            r->rtxPayloadType = KelMediaGetPayloadType(&rtx);
            KelMediaDestruct(&rtx);
        }
    }
    if (r->fecPayloadType == kelClientReceiverUnknownPayloadType) {
        if (const KelMedia *fec = KelClientMediaSessionGetFecMedia(r->session, r->source.type)) {
            r->fecPayloadType = KelMediaGetPayloadType(fec);
        }
    }
}

// A decoder with a NACK window that never asks for lost packets still has
// the gaps inside its window requested; one that asks (KelDecoderSendNack)
// decides alone from its first request. Runs after the decoder has seen the
// packet, so that an asking decoder's first request comes first.
void RequestGaps(KelClientReceiver *r, KelMediaConnection *mc, KelUint32 window, KelUint16 seq) {
    KelMutexLocker lock(&r->mutex);
    // The first packet only sets the starting point; nothing before it is requested.
    if (!r->haveHighestSequence) {
        r->haveHighestSequence = true;
        r->highestSequence = seq;
        return;
    }
    // The 16-bit difference handles wrap-around: from 65534 to 1 it is 3. Differences of 0x8000
    // and above mean the packet lies behind the highest one seen.
    const auto ahead = static_cast<KelUint16>(seq - r->highestSequence);
    if (ahead == 0 || ahead >= 0x8000) {
        return;  // a repeat, a retransmission or an older packet
    }
    KelUint16 missing = static_cast<KelUint16>(r->highestSequence + 1);
    // Moved forward before the early return below, so the highest number stays current even while
    // no requests are made here.
    r->highestSequence = seq;
    if (r->decoderAsksNack || window == 0 || mc == nullptr || ahead == 1) {
        return;
    }
    // With highest 100 and a packet 105, four packets are absent: 101 to 104. A window of 4 or
    // more requests all four; a window of 2 starts at 105 - 2 = 103 and requests 103 and 104.
    if (static_cast<KelUint32>(ahead - 1) > window) {
        missing = static_cast<KelUint16>(seq - window);  // only what the window still holds
    }
    // The loop compares for inequality rather than order, so it also works across the wrap: from
    // 65535 up to 1 it visits 65535 and 0. Only requests the connection accepts are counted.
    for (; missing != seq; ++missing) {
        if (KelMediaConnectionSendNack(mc, r->source.id, missing)) {
            ++r->stats.nacksSent;
        }
    }
}

// Common last step for received, retransmitted and FEC-rebuilt packets. The connection is told the
// decoder's NACK window before decoding, so requests the decoder makes during this packet already
// fall under it. A failure there is only logged, and the packet is decoded all the same.
void Decode(KelClientReceiver *r, KelDecoder *d, const KelRtpHeader *header, KelMediaPayload *payload) {
    KelMediaConnection *mc = Connection(r);
    const KelUint32 window = KelDecoderGetNackWindowSize(d);
    if (mc == nullptr || !KelMediaConnectionSendNacksForSource(mc, r->source.id, window)) {
        KEL_LOG_WARNING(kelClientReceiverLogCategory, "Failed to set NACK window count to %lu for source %u",
                        static_cast<unsigned long>(window), r->source.id);
    }
    KelDecoderDecode(d, header, payload);
    RequestGaps(r, mc, window, header->sequenceNumber);
}

// Callers must use the returned pointer and not the buffer: for an infinite or unrepresentable
// time the result is a fixed text and the buffer holds nothing usable.
const char *CalendarText(KelTime t, char *buffer, size_t size) {
    if (t == KEL_TIME_INFINITE) {
        return "Unknown";
    }
    const time_t seconds = static_cast<time_t>(t / kOneSecond);
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr || strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return "Invalid time";
    }
    return buffer;
}

}  // namespace

// Builds the receiver in memory the caller provides and returns it with one reference, which the
// caller owns. On failure the parts built so far are destructed and null is returned; the memory
// itself is not freed here. The session pointer is stored without taking a reference.
KelClientReceiver *KelClientReceiverConstruct(KelClientReceiver *r, const KelSource *source,
                                              KelClientMediaSession *session, void *ownerContext,
                                              KelAllocator *allocator) {
    r->head.ops = &receiverOps;
    if (KelMutexConstruct(&r->mutex) == nullptr) {
        return nullptr;
    }
    // Counts construction steps so that undo destructs exactly what exists, in reverse order.
    // Tracker i exists once built exceeds 4 + i. If the third tracker fails, built is 6, and undo
    // destructs trackers 1 and 0, the frame rate tracker, the description, the source and the
    // mutex. A new step needs its number both here and in undo.
    int built = 1;
    KelRateTracker *trackers[] = {&r->decodedRateTracker, &r->decodedNonInterpolatedRateTracker,
                                  &r->displayedRateTracker, &r->displayedNonInterpolatedRateTracker,
                                  &r->packetRateTracker, &r->bitRateTracker};
    auto undo = [&]() {
        if (built > 12) KelStringDestruct(&r->name);
        if (built > 11) KelEnergyRankerCandidateDestruct(&r->energyCandidate);
        for (int i = 5; i >= 0; --i) {
            if (built > 4 + i) KelRateTrackerDestruct(trackers[i]);
        }
        if (built > 3) KelFrameRateTrackerDestruct(&r->receiveFrameRateTracker);
        if (built > 2) KelStringDestruct(&r->description);
        if (built > 1) KelSourceDestruct(&r->source);
        KelMutexDestruct(&r->mutex);
        return nullptr;
    };
    if (KelSourceConstructCopy(&r->source, source) == nullptr) return undo();
    built = 2;
    char text[32];
    snprintf(text, sizeof text, "source %u", KelSourceGetId(source));
    if (KelStringConstructCStr(&r->description, text, allocator) == nullptr) return undo();
    built = 3;
    KelClientReceiveStatsConstruct(&r->stats);
    if (KelFrameRateTrackerConstruct(&r->receiveFrameRateTracker, allocator) == nullptr) return undo();
    built = 4;
    // Every update and query of these runs under the receiver's mutex: they run under it too.
    for (KelRateTracker *t : trackers) {
        if (KelRateTrackerConstructWithMutex(t, kOneSecond, allocator, &r->mutex) == nullptr) return undo();
        ++built;
    }
    if (KelEnergyRankerCandidateConstruct(&r->energyCandidate, KelClientMediaSessionGetRecvStreamEnergyRanker(session),
                                          allocator) == nullptr)
        return undo();
    // Jumps from 10 to 12; undo tests built > 11 for the energy candidate, so the value has to be
    // at least 12 here.
    built = 12;
    KelStringConstructDefault(&r->name, allocator);
    built = 13;
    // Built last, so undo has no entry for it. The receiver is passed as user data and comes back
    // in ProcessRecoveredPacket_.
    if (KelUlpFecReceiverConstruct(&r->fecReceiver, KelSourceGetId(source), kelClientReceiverFecWindow,
                                   KelClientReceiverProcessRecoveredPacket_, r, allocator) == nullptr)
        return undo();
    r->speechDetected = false;
    r->energyPresent = false;
    r->decoder = nullptr;
    r->selecting = false;
    r->decoderPayloadType = kelClientReceiverUnknownPayloadType;
    r->rtxPayloadType = kelClientReceiverUnknownPayloadType;
    r->fecPayloadType = kelClientReceiverUnknownPayloadType;
    r->ntpBase = KEL_TIME_INFINITE;
    r->rtpBase = 0;
    r->elapsedTime = KEL_TIME_INFINITE;
    r->lastRtpTimestamp = 0;
    // The receiver lives in raw memory, so the atomics have to be constructed in place before
    // their first use.
    new (&r->packetsLost) std::atomic<KelUint32>(0);
    new (&r->packetsConcealed) std::atomic<KelUint32>(0);
    r->referenceCount = 1;
    r->haveHighestSequence = false;
    r->highestSequence = 0;
    r->decoderAsksNack = false;
    r->session = session;
    r->ownerContext = ownerContext;
    r->inDecoderCache = false;
    r->decoderCacheNode = nullptr;
    r->allocator = allocator;
    return r;
}

// The count changes atomically, not under the mutex: every packet takes and
// drops references, and nothing else the mutex guards goes with the count.
void KelClientReceiverAddReference(KelClientReceiver *r) {
    // Relaxed order is enough for an increment, because the caller must already hold a reference
    // or otherwise know the receiver is alive.
    std::atomic_ref<KelInt32>(r->referenceCount).fetch_add(1, std::memory_order_relaxed);
}

KelBool KelClientReceiverRemoveReference(KelClientReceiver *r) {
    // The subtraction returns the old count, so 1 means this was the last reference.
    // Acquire-release order makes the writes of the threads that let go earlier visible before
    // anything is destructed.
    if (std::atomic_ref<KelInt32>(r->referenceCount).fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return false;
    }
    // The decoder's threads still call in (its NTP mapping, its counts)
    // until it is destroyed: they read the field under the mutex, so it is
    // cleared under the mutex too, and the decoder goes outside it.
    KelClientReceiverClearDecoder(r);
    // Comes after the decoder is gone, so the session hears of the decoder's end before the
    // source's end, and while the receiver's fields are still intact.
    KelClientMediaSessionOnRemoteSourceRemoved_(r->session, r->ownerContext);
    KelStringDestruct(&r->name);
    KelEnergyRankerCandidateDestruct(&r->energyCandidate);
    KelRateTrackerDestruct(&r->bitRateTracker);
    KelRateTrackerDestruct(&r->packetRateTracker);
    KelRateTrackerDestruct(&r->displayedNonInterpolatedRateTracker);
    KelRateTrackerDestruct(&r->displayedRateTracker);
    KelRateTrackerDestruct(&r->decodedNonInterpolatedRateTracker);
    KelRateTrackerDestruct(&r->decodedRateTracker);
    KelFrameRateTrackerDestruct(&r->receiveFrameRateTracker);
    KelStringDestruct(&r->description);
    KelSourceDestruct(&r->source);
    KelUlpFecReceiverDestruct(&r->fecReceiver);
    // The mutex goes after the rate trackers, which were constructed to run under it.
    KelMutexDestruct(&r->mutex);
    KelAllocator *allocator = r->allocator;
    KelAllocatorDeallocate(allocator, r, sizeof *r);
    return true;
}

// Counts the packet, records its energy, and takes a decoder reference that each later exit must
// drop. Primary packets go on to decoding as they are. On the secondary source, FEC packets feed
// recovery and end here, while RTX packets are turned back into the original packet first.
void KelClientReceiverReceivePacket(KelClientReceiver *r, const KelRtpHeader *header, KelMediaPayload *payload) {
    KelMediaDescription *pkt = KelMediaPayloadFindMediaDescriptionByFormat(payload, kelMediaFormatKeyPacket);
    if (pkt == nullptr) {
        {
            KelMutexLocker lock(&r->mutex);
            ++r->stats.packetsReceived;
        }
        KEL_LOG_ERROR(kelClientReceiverLogCategory, "No packet payload entry in media payload.");
        return;
    }
    const KelBool secondary = IsSecondary(r, header->sourceId);
    // Asked for before the payload types are read, because the call may install a decoder and
    // learn the RTX and FEC types that the classification below compares against.
    KelDecoder *d = KelClientReceiverGetDecoder(r, header->payloadType, secondary);
    enum { MEDIA, RTX, FEC } kind;
    KelUint32 decoderPt;
    {
        // The packet is counted in the hold that reads what its type needs.
        KelMutexLocker lock(&r->mutex);
        ++r->stats.packetsReceived;
        // The result matters only for packets on the secondary source; a primary packet goes to
        // the decoder chosen for its payload type whatever kind says.
        kind = header->payloadType == r->rtxPayloadType   ? RTX
               : header->payloadType == r->fecPayloadType ? FEC
                                                          : MEDIA;
        decoderPt = r->decoderPayloadType;
    }
    const KelSizeT length = KelMediaDescriptionGetDataLen(pkt);
    const int seq = header->sequenceNumber;
    const unsigned long ts = header->timestamp;
    if (secondary) {
        KEL_LOG_DEBUG(kelClientReceiverLogCategory,
                      "Received RTP packet seq %d ts %lu length %lu pt %u from source %u (secondary for source %u).",
                      seq, ts, static_cast<unsigned long>(length), static_cast<unsigned>(header->payloadType),
                      header->sourceId, r->source.id);
    } else {
        KEL_LOG_DEBUG(kelClientReceiverLogCategory, "Received RTP packet seq %d ts %lu length %lu pt %u from source %u.",
                      seq, ts, static_cast<unsigned long>(length), static_cast<unsigned>(header->payloadType),
                      header->sourceId);
    }
    KelBool energyPresent = false;
    // The first byte holds the level in its low seven bits as a positive number, so 0x1E becomes
    // -30 and the result stays between -127 and 0, which fits KelInt8. The second byte is the
    // speech flag, hence the minimum length of 2.
    if (KelMediaDescription *eng = KelMediaPayloadFindMediaDescriptionByFormat(payload, kelMediaFormatKeyEnergy);
        eng != nullptr && KelMediaDescriptionGetDataLen(eng) >= 2) {
        const KelUint8 *e = KelMediaDescriptionGetDataPtrConst(eng);
        KelClientReceiverSetEnergyAndSpeech(r, static_cast<KelInt8>(-(e[0] & 0x7F)), e[1] != 0);
        energyPresent = true;
    }
    // What the packet tells the receiver's record, in one hold of the mutex.
    KelUint32 fecPt;
    {
        KelMutexLocker lock(&r->mutex);
        // Written for every packet, so it also turns false again when a packet comes without a
        // level. ProcessMedia then measures the samples instead of using an old level.
        r->energyPresent = energyPresent;
        fecPt = r->fecPayloadType;
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        // Secondary packets are left out of the received frame rate. Packets rebuilt by FEC are
        // added in ProcessRecoveredPacket_.
        if (!secondary) {
            KelFrameRateTrackerUpdateWithTime(&r->receiveFrameRateTracker, header->timestamp, now);
        }
        const KelSizeT headerLength = KelRtpHeaderGetEncodedLength(header);
        KelRateTrackerUpdateWithTimeLocked(&r->packetRateTracker, 1, now);
        // The 224 bits are the per-packet overhead the session also adds. A 12-byte header and
        // 1000 payload bytes give 8 * 1012 + 224 = 8320 bits, while the byte totals below count
        // 1012 and 1000 without overhead.
        KelRateTrackerUpdateWithTimeLocked(&r->bitRateTracker,
                                           static_cast<KelUint32>(8 * (headerLength + length) + 224), now);
        r->stats.bytesReceived += static_cast<KelUint32>(headerLength + length);
        r->stats.payloadBytesReceived += static_cast<KelUint32>(length);
    }
    KelRtpHeader original;
    KelMediaPayload unwrapped;
    const KelRtpHeader *h = header;
    KelMediaPayload *p = payload;
    // Tells the end of the method whether original and unwrapped were constructed and need
    // destructing. For primary packets h and p point to the caller's objects, which must be left
    // alone.
    KelBool ownCopies = false;
    if (secondary) {
        if (kind == FEC) {
            // Called without the mutex, since a rebuilt packet is delivered through
            // ProcessRecoveredPacket_, which takes it. The FEC packet has nothing for the decoder,
            // so the reference is simply returned.
            KelUlpFecReceiverFecPacketReceived(&r->fecReceiver, KelMediaDescriptionGetDataConst(pkt));
            if (d != nullptr) KelDecoderRemoveReference(d);
            return;
        }
        if (kind != RTX) {
            KEL_LOG_WARNING(kelClientReceiverLogCategory,
                            "Packet seq %d ts %lu length %lu has unsupported payload type %d for secondary source %u "
                            "(primary source %u)",
                            seq, ts, static_cast<unsigned long>(length), static_cast<int>(header->payloadType),
                            header->sourceId, r->source.id);
            if (d != nullptr) KelDecoderRemoveReference(d);
            return;
        }
        KelRtxPacket rtx;
        if (KelRtxPacketConstructFromPayload(&rtx, KelMediaDescriptionGetDataConst(pkt)) == nullptr) {
            KEL_LOG_ERROR(kelClientReceiverLogCategory, "Unable to parse RTX packet seq %d ts %lu length %lu pt %u from source %u.",
                          seq, ts, static_cast<unsigned long>(length), static_cast<unsigned>(header->payloadType),
                          header->sourceId);
            if (d != nullptr) KelDecoderRemoveReference(d);
            return;
        }
        const KelUint16 originalSeq = KelRtxPacketGetOriginalSequenceNumber(&rtx);
        KelDataBuffer *body = KelRtxPacketGetOriginalPayload(&rtx);
        KEL_LOG_DEBUG(kelClientReceiverLogCategory,
                      "Recovered packet seq %d ts %lu length %lu pt %u from RTX packet seq %d for source %u pt %u (on "
                      "secondary source %u)",
                      static_cast<int>(originalSeq), ts, static_cast<unsigned long>(KelDataBufferGetLength(body)),
                      static_cast<unsigned>(header->payloadType), seq, r->source.id, decoderPt, header->sourceId);
        // The packet has arrived by retransmission, so its request is withdrawn under the original
        // number; the RTX packet's own sequence number belongs to the secondary source.
        KelClientReceiverClearNack(r, originalSeq);
        // Works on a copy because the caller keeps the original payload. The old packet entry is
        // removed before the unwrapped one goes in, and other entries, such as the energy, stay in
        // the copy.
        KelBool ok = KelMediaPayloadConstructCopy(&unwrapped, payload) != nullptr;
        if (ok) {
            KelMediaDescription d2;
            ok = KelMediaDescriptionConstructFromDataBuffer(&d2, kelMediaFormatKeyPacket, body) != nullptr;
            if (ok) {
                KelMediaPayloadRemoveMediaDescriptionByFormat(&unwrapped, kelMediaFormatKeyPacket);
                ok = KelMediaPayloadInsertMediaDescriptionByFormat(&unwrapped, kelMediaFormatKeyPacket, &d2);
                KelMediaDescriptionDestruct(&d2);
            }
            // The header is rewritten to look as if the packet had come on the primary source. The
            // timestamp is kept, as RTX packets carry the original one.
            if (ok && KelRtpHeaderConstructCopy(&original, header) != nullptr) {
                original.sequenceNumber = originalSeq;
                original.payloadType = static_cast<KelUint8>(decoderPt);
                original.sourceId = r->source.id;
            } else {
                // Covers a failed header copy: ok becomes false and the payload copy is destructed
                // here. So after this block, ok means that both original and unwrapped exist, and
                // not ok means that neither does.
                if (ok) ok = false;
                KelMediaPayloadDestruct(&unwrapped);
            }
        }
        KelRtxPacketDestruct(&rtx);
        // Without a decoder the restored packet has nowhere to go, and decoderPt would not be a
        // usable payload type.
        if (!ok || d == nullptr) {
            if (ok) {
                KelRtpHeaderDestruct(&original);
                KelMediaPayloadDestruct(&unwrapped);
            }
            if (d != nullptr) KelDecoderRemoveReference(d);
            return;
        }
        ownCopies = true;
        h = &original;
        p = &unwrapped;
    }
    // Primary and restored packets are both shown to the FEC receiver, under primary sequence
    // numbers, because recovery needs the surviving packets of a group. Skipped while no FEC type
    // is known.
    if (fecPt != kelClientReceiverUnknownPayloadType) {
        if (KelMediaDescription *body = KelMediaPayloadFindMediaDescriptionByFormat(p, kelMediaFormatKeyPacket)) {
            KelUlpFecReceiverMediaPacketReceived(&r->fecReceiver, h, KelMediaDescriptionGetDataConst(body));
        }
    }
    if (d != nullptr) {
        Decode(r, d, h, p);
        KelDecoderRemoveReference(d);
    }
    if (ownCopies) {
        KelRtpHeaderDestruct(&original);
        KelMediaPayloadDestruct(&unwrapped);
    }
}

// Callback of the FEC receiver for a packet it has rebuilt. It withdraws any pending NACK, builds
// a media payload from the bare data and decodes it as a primary packet. Packet, byte and bit rate
// counts are left alone, because this packet did not arrive over the network.
void KelClientReceiverProcessRecoveredPacket_(KelUlpFecReceiver *, void *user, const KelRtpHeader *header,
                                              const KelDataBuffer *payload) {
    auto *r = static_cast<KelClientReceiver *>(user);
    KelClientReceiverClearNack(r, header->sequenceNumber);
    {
        KelMutexLocker lock(&r->mutex);
        KelFrameRateTrackerUpdateWithTime(&r->receiveFrameRateTracker, header->timestamp,
                                          KelTimeGetCurrentMonotonicTime());
    }
    KelMediaPayload mp;
    if (!KelMediaPayloadConstructFromPayload(&mp, header, payload, Connection(r), r->allocator)) {
        return;
    }
    // Passed as primary, so a rebuilt packet with a new payload type can cause a decoder change
    // just like a received one.
    if (KelDecoder *d = KelClientReceiverGetDecoder(r, header->payloadType, false)) {
        Decode(r, d, header, &mp);
        KelDecoderRemoveReference(d);
    }
    KelMediaPayloadDestruct(&mp);
}

// Returns the decoder for a payload type with a reference for the caller, or null. A secondary
// packet takes whatever decoder exists, because its payload type names RTX or FEC and not a codec,
// and it cannot create one. A primary packet with a different type replaces the decoder. Each
// branch must come back to the end with the mutex held.
KelDecoder *KelClientReceiverGetDecoder(KelClientReceiver *r, KelUint32 payloadType, KelBool secondary) {
    KelDecoder *result = nullptr;
    KelMutexLock(&r->mutex);
    if (r->decoder != nullptr && (secondary || payloadType == r->decoderPayloadType)) {
        KelDecoderAddReference(r->decoder);
        result = r->decoder;
    } else if (secondary) {
        KEL_LOG_ERROR(kelClientReceiverLogCategory,
                      "Received secondary packets before primary packets (payload type %u from source %u)",
                      payloadType, r->source.id);
    } else {
        // The plug-in lookup and the creation run without the mutex, because the new decoder is
        // given the receiver and may call back into methods that lock it.
        KelMutexUnlock(&r->mutex);
        KelMedia media;
        void *userData = nullptr;
        const KelDecoderPlugIn *plugIn = KelClientReceiverGetDecoderPlugIn(r, payloadType, &media, &userData);
        if (plugIn == nullptr) {
            KEL_LOG_ERROR(kelClientReceiverLogCategory, "Received unexpected payload type %u from source %u",
                          payloadType, r->source.id);
            KelMutexLock(&r->mutex);
        } else {
            KelDecoder *fresh = KelDecoderCreate(plugIn, &r->source, &media, r, userData, r->allocator);
            if (fresh == nullptr) {
                KEL_LOG_ERROR(kelClientReceiverLogCategory, "Could not create %s decoder for source %u",
                              KelMediaGetCodecMimeTypeCStr(&media), r->source.id);
                KelMutexLock(&r->mutex);
            } else {
                KEL_LOG_INFO(kelClientReceiverLogCategory, "Created %s decoder for source %u",
                             KelMediaGetCodecMimeTypeCStr(&media), r->source.id);
                KelMutexLock(&r->mutex);
                // Another thread is in the middle of a swap. The decoder made here is discarded,
                // and this packet gets null and is not decoded; media still has to be destructed
                // below.
                if (r->selecting) {
                    KelMutexUnlock(&r->mutex);
                    KelDecoderRemoveReference(fresh);
                    KelMutexLock(&r->mutex);
                } else {
                    KelDecoder *old = r->decoder;
                    // The pointer is cleared and selecting is set before the mutex is released, so
                    // during the notices nobody can obtain the old decoder and no second swap can
                    // begin. The session sees the old decoder's end before the new one's start.
                    r->decoder = nullptr;
                    r->selecting = true;
                    KelMutexUnlock(&r->mutex);
                    RetireDecoder(r, old);
                    KelClientMediaSessionOnDecoderCreated_(r->session, r->source.id, fresh, r->ownerContext);
                    KelMutexLock(&r->mutex);
                    r->decoder = fresh;
                    r->decoderPayloadType = payloadType;
                    // The known types belonged to the previous codec; LearnSecondaryPayloadTypes
                    // below looks them up anew for this one.
                    r->rtxPayloadType = kelClientReceiverUnknownPayloadType;
                    r->fecPayloadType = kelClientReceiverUnknownPayloadType;
                    r->selecting = false;
                    // The reference from creation becomes the receiver's own; this second one is
                    // for the caller.
                    KelDecoderAddReference(fresh);
                    result = fresh;
                }
            }
            KelMediaDestruct(&media);
        }
    }
    LearnSecondaryPayloadTypes(r, r->decoderPayloadType);
    KelMutexUnlock(&r->mutex);
    return result;
}

// The pointer is taken out under the mutex and the decoder is let go outside it. A second call
// finds null and does nothing. A thread that got the decoder from GetDecoder earlier keeps it
// alive through its own reference.
void KelClientReceiverClearDecoder(KelClientReceiver *r) {
    KelDecoder *d;
    {
        KelMutexLocker lock(&r->mutex);
        d = r->decoder;
        r->decoder = nullptr;
    }
    RetireDecoder(r, d);
}

KelBool KelClientReceiverHasDecoder(KelClientReceiver *r) {
    // The answer may be out of date as soon as the mutex is released, so it is no substitute for
    // the reference GetDecoder gives.
    KelMutexLocker lock(&r->mutex);
    return r->decoder != nullptr;
}

// ---- NACK and FIR requests ----

void KelClientReceiverSendFir(KelClientReceiver *r) {
    KelMutexLocker lock(&r->mutex);
    KelMediaConnection *mc = Connection(r);
    // A request that is already being sent is not started again, so a decoder may ask for each
    // broken frame without raising firsSent each time.
    if (mc != nullptr && KelMediaConnectionIsSendingFir(mc, r->source.id)) {
        return;
    }
    KEL_LOG_INFO(kelClientReceiverLogCategory, "Sending Intra request for source %u", r->source.id);
    // The choice is the same as in KelClientMediaSessionSendFir, except that with no connection at
    // all the request still goes to RequestIntra_. Both ways count as one FIR.
    if (mc != nullptr && KelMediaConnectionGetProfile_(mc) == KEL_PROFILE_AVPF &&
        !KelClientMediaSessionHasRequestIntraCallback_(r->session)) {
        KelMediaConnectionSendFir(mc, r->source.id);
    } else {
        KelClientMediaSessionRequestIntra_(r->session, r->source.id);
    }
    ++r->stats.firsSent;
}

void KelClientReceiverClearFir(KelClientReceiver *r) {
    KelMutexLocker lock(&r->mutex);
    KelMediaConnection *mc = Connection(r);
    // Clearing is quiet when nothing is pending, so a decoder may call this on every intra frame.
    if (mc != nullptr && KelMediaConnectionIsSendingFir(mc, r->source.id)) {
        KEL_LOG_INFO(kelClientReceiverLogCategory, "Clearing Intra request for source %u", r->source.id);
        KelMediaConnectionClearFir(mc, r->source.id);
    }
}

KelBool KelClientReceiverSendNack(KelClientReceiver *r, KelUint16 seq) {
    KelMutexLocker lock(&r->mutex);
    // From the first call on, RequestGaps stops making requests for this receiver and leaves the
    // choice to the decoder. It is set before the outcome is known, so a failed request counts as
    // asking too.
    r->decoderAsksNack = true;
    KelMediaConnection *mc = Connection(r);
    const unsigned s = seq;
    // Has to be read before the request is made, since afterwards the packet would count as
    // pending either way. It separates a repeat from a first request: asking three times for one
    // packet adds 3 to nacksSent and 1 to distinctNacksRequested.
    const KelBool pending = mc != nullptr && KelMediaConnectionIsSendingNack(mc, r->source.id, seq);
    if (mc == nullptr || !KelMediaConnectionSendNack(mc, r->source.id, seq)) {
        KEL_LOG_INFO(kelClientReceiverLogCategory, "Failure sending NACK request for packet %u of source %u", s,
                     r->source.id);
        return false;
    }
    ++r->stats.nacksSent;
    if (pending) {
        KEL_LOG_INFO(kelClientReceiverLogCategory, "Sending repeated NACK request for packet %u of source %u", s,
                     r->source.id);
    } else {
        KEL_LOG_INFO(kelClientReceiverLogCategory, "Requested new NACK request for packet %u of source %u", s,
                     r->source.id);
        ++r->stats.distinctNacksRequested;
    }
    return true;
}

KelBool KelClientReceiverClearNack(KelClientReceiver *r, KelUint16 seq) {
    KelMutexLocker lock(&r->mutex);
    KelMediaConnection *mc = Connection(r);
    const unsigned s = seq;
    // Read before clearing, for the log only. Clearing a packet with no pending request is normal,
    // for instance when it arrived late and was also rebuilt by FEC, and still returns true.
    const KelBool pending = mc != nullptr && KelMediaConnectionIsSendingNack(mc, r->source.id, seq);
    if (mc == nullptr || !KelMediaConnectionClearNack(mc, r->source.id, seq)) {
        KEL_LOG_INFO(kelClientReceiverLogCategory, "Failure clearing NACK request for packet %u of source %u", s,
                     r->source.id);
        return false;
    }
    if (pending) {
        KEL_LOG_INFO(kelClientReceiverLogCategory, "Cleared NACK request for packet %u of source %u", s, r->source.id);
    } else {
        KEL_LOG_INFO(kelClientReceiverLogCategory,
                     "No request pending when clearing NACK request for packet %u of source %u (already received?)", s,
                     r->source.id);
    }
    return true;
}

KelBool KelClientReceiverClearNacks(KelClientReceiver *r, KelUint16 first, KelUint16 last) {
    KelMutexLocker lock(&r->mutex);
    KelMediaConnection *mc = Connection(r);
    // Both ends are 16-bit sequence numbers, so a range may run over the wrap; the connection
    // interprets it.
    const KelBool ok = mc != nullptr && KelMediaConnectionClearNacks(mc, r->source.id, first, last);
    KEL_LOG_INFO(kelClientReceiverLogCategory,
                 ok ? "Cleared NACK requests for packets %u - %u of source %u"
                    : "Failure clearing NACK requests for packets %u - %u of source %u",
                 static_cast<unsigned>(first), static_cast<unsigned>(last), r->source.id);
    return ok;
}

KelBool KelClientReceiverClearNacksBefore(KelClientReceiver *r, KelUint16 seq) {
    KelMutexLocker lock(&r->mutex);
    KelMediaConnection *mc = Connection(r);
    // Lets a decoder that has moved on give up the older packets in one call, so no more
    // retransmissions are requested for frames it will not use.
    const KelBool ok = mc != nullptr && KelMediaConnectionClearNacksBefore(mc, r->source.id, seq);
    KEL_LOG_INFO(kelClientReceiverLogCategory,
                 ok ? "Cleared NACK requests for packets before %u of source %u"
                    : "Failure clearing NACK requests for packets before %u of source %u",
                 static_cast<unsigned>(seq), r->source.id);
    return ok;
}

KelBool KelClientReceiverIsSendingNack(KelClientReceiver *r, KelUint16 seq) {
    KelMediaConnection *mc = Connection(r);
    return mc != nullptr && KelMediaConnectionIsSendingNack(mc, r->source.id, seq);
}

KelBool KelClientReceiverSetNackCount(KelClientReceiver *r, KelUint32 count) {
    KelMutexLocker lock(&r->mutex);
    KelMediaConnection *mc = Connection(r);
    // The value holds until the next decoded packet, because Decode sets the connection's count
    // again from the decoder's own window.
    return mc != nullptr && KelMediaConnectionSendNacksForSource(mc, r->source.id, count);
}

// ---- time ----

void KelClientReceiverProcessSenderReport(KelClientReceiver *r, const KelRtcpSr *report) {
    KelMutexLocker lock(&r->mutex);
    // A zero NTP time means the sender has no wall clock. The base becomes infinite, and
    // GetNtpTimestamp then answers infinite until a usable report arrives; the old rtpBase can
    // stay because it is not read in that state.
    if (report->ntpTimestamp == 0) {
        r->ntpBase = KEL_TIME_INFINITE;
        KEL_LOG_DEBUG(kelClientReceiverLogCategory,
                      "Received sender report, NTP=%llu (KelTime=KEL_TIME_INFINITE), RTP=%lu from source %u.", 0ULL,
                      static_cast<unsigned long>(report->rtpTimestamp), r->source.id);
        return;
    }
    // The NTP time holds whole seconds since 1900 in its upper half and a binary fraction in its
    // lower half.
    const KelUint64 seconds = report->ntpTimestamp >> 32;
    const KelUint64 fraction = report->ntpTimestamp & 0xFFFFFFFFu;
    // The fraction is scaled to nanoseconds and shifted down: 0x80000000 gives 500000000. The
    // product stays below 2^62, so 64 bits suffice. Seconds of 2208988801 with that fraction
    // become 1500000000, one and a half seconds after the start of 1970.
    r->ntpBase = static_cast<KelTime>(seconds) * kOneSecond +
                 static_cast<KelTime>((fraction * static_cast<KelUint64>(kOneSecond)) >> 32) -
                 kNtpToUnixSeconds * kOneSecond;
    r->rtpBase = report->rtpTimestamp;
    char text[64];
    KEL_LOG_DEBUG(kelClientReceiverLogCategory,
                  "Received sender report, NTP=%llu (KelTime=%lld \"%s\"), RTP=%lu from source %u.",
                  static_cast<unsigned long long>(report->ntpTimestamp), static_cast<long long>(r->ntpBase),
                  CalendarText(r->ntpBase, text, sizeof text), static_cast<unsigned long>(report->rtpTimestamp),
                  r->source.id);
}

KelTime KelClientReceiverGetNtpTimestamp(KelClientReceiver *r, KelUint32 rtpTimestamp) {
    KelMutexLocker lock(&r->mutex);
    // The clock rate comes from the current decoder's media, so without a decoder no mapping is
    // possible even if a sender report has arrived.
    const KelUint32 clockRate = r->decoder ? KelMediaGetClockRate(KelDecoderGetMedia(r->decoder)) : 0;
    if (r->ntpBase == KEL_TIME_INFINITE || clockRate == 0) {
        return KEL_TIME_INFINITE;
    }
    // The signed 32-bit difference allows timestamps before the base and across the wrap: base
    // 0xFFFFFF00 and timestamp 0x100 give 512 ticks. At 90000 Hz, 90000 ticks past the base add
    // exactly one second.
    const KelInt32 delta = static_cast<KelInt32>(rtpTimestamp - r->rtpBase);
    return r->ntpBase + static_cast<KelTime>(delta) * kOneSecond / clockRate;
}

KelTime KelClientReceiverGetElapsedTime(KelClientReceiver *r, KelUint32 rtpTimestamp, KelUint32 clockRate) {
    // The rate is a divisor below. With 0 the method warns and goes on with 90000, so the caller
    // still gets a time.
    if (clockRate == 0) {
        KEL_LOG_WARNING(kelClientReceiverLogCategory,
                        "Clock rate is 0 in calculation of elapsed time for RTP timestamp %lu for source %u",
                        static_cast<unsigned long>(rtpTimestamp), r->source.id);
        clockRate = 90000;
    }
    KelMutexLocker lock(&r->mutex);
    // The first call defines time zero, whatever its timestamp is. Later calls add the distance
    // from the previous timestamp.
    if (r->elapsedTime == KEL_TIME_INFINITE) {
        r->elapsedTime = 0;
    } else {
        // Taken as a signed value, so a slightly older timestamp moves the time back a little. At
        // 90000 Hz a step of 3000 ticks adds 33333333 ns, with the remainder cut off.
        const KelInt64 delta = static_cast<KelInt32>(rtpTimestamp - r->lastRtpTimestamp);
        r->elapsedTime += delta * kOneSecond / clockRate;
        if (delta < -2 * static_cast<KelInt64>(clockRate)) {
            // More than two seconds backwards: the timestamp went forward over the 32-bit wrap.
            r->elapsedTime += static_cast<KelTime>((KelUint64{1} << 32) * kOneSecond / clockRate);
        }
    }
    // The reference is the timestamp of the latest call, not the highest one seen, so the steps
    // add up correctly when timestamps go back and forth.
    r->lastRtpTimestamp = rtpTimestamp;
    return r->elapsedTime;
}

// ---- frames out ----

KelBool KelClientReceiverProcessMedia(KelClientReceiver *r, KelMediaFrame *frame) {
    // The last stop for a decoded frame: audio without a level gets one, the statistics are
    // updated, and the frame goes to the session. The result is always true.
    KelBool interpolated = false;
    KelUint32 payloadType;
    if (frame->sourceType == kelAudioFrameSourceType) {
        KelAudioFrame *a = KelAudioFrameCastFromMediaFrame(frame);
        // A level the decoder has set itself is left as it is.
        if (a != nullptr && !KelAudioFrameCheckEnergyPresent(a)) {
            KelBool fromPacket;
            KelInt8 level;
            KelBool speech;
            {
                KelMutexLocker lock(&r->mutex);
                // The three values are read in one hold, so the level and the speech flag are not
                // taken from two different updates.
                fromPacket = r->energyPresent;
                level = KelEnergyRankerCandidateGetEnergy(&r->energyCandidate);
                speech = r->speechDetected;
            }
            // The level sent with the latest packet is preferred. Otherwise it is measured from
            // the samples, which works only for PCM frames, and speech is then assumed. Audio in
            // another format goes on without a level.
            if (fromPacket) {
                KelAudioFrameSetEnergy(a, level);
                KelAudioFrameSetSpeechDetected(a, speech);
            } else if (a->base.format == kelMediaFormat_PcmFrame) {
                auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(a));
                KelAudioFrameSetEnergy(a, KelVolumeAdjustGetVolume(KelPcmFrameGetSamples(pcm),
                                                                   KelPcmFrameGetNumberOfSamples(pcm),
                                                                   KelPcmFrameGetNumberOfChannels(pcm), true));
                KelAudioFrameSetSpeechDetected(a, true);
            }
        }
    }
    KelVideoFrame *video = frame->sourceType == 0 ? KelVideoFrameCastFromMediaFrame(frame) : nullptr;
    // Only video can be marked as interpolated, so each audio frame also counts in the
    // non-interpolated rates.
    if (video != nullptr) {
        interpolated = video->interpolated;
    }
    {
        KelMutexLocker lock(&r->mutex);
        if (video != nullptr) {
            r->stats.frameWidth = static_cast<KelUint32>(KelVideoFrameGetWidth(video));
            r->stats.frameHeight = static_cast<KelUint32>(KelVideoFrameGetHeight(video));
        }
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        // A frame that gets here counts as decoded and as displayed at the same moment. An
        // interpolated one is left out of the second pair of trackers, so those show the rate of
        // frames that were really transmitted.
        KelRateTrackerUpdateWithTimeLocked(&r->decodedRateTracker, 1, now);
        KelRateTrackerUpdateWithTimeLocked(&r->displayedRateTracker, 1, now);
        if (!interpolated) {
            KelRateTrackerUpdateWithTimeLocked(&r->decodedNonInterpolatedRateTracker, 1, now);
            KelRateTrackerUpdateWithTimeLocked(&r->displayedNonInterpolatedRateTracker, 1, now);
        }
        payloadType = r->decoderPayloadType;
    }
    // Called outside the mutex, since the session passes the frame on to its owner, who may query
    // this receiver. The payload type was copied above for that reason.
    KelClientMediaSessionOnReceivedMedia_(r->session, r->source.id, r->ownerContext, payloadType, frame);
    return true;
}

// Counts a decoded frame without counting it as displayed. ProcessMedia already counts the frames
// it delivers, so calling both for one frame would count it twice as decoded.
void KelClientReceiverUpdateDecodedFrameRate(KelClientReceiver *r, KelBool interpolated) {
    KelMutexLocker lock(&r->mutex);
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelRateTrackerUpdateWithTimeLocked(&r->decodedRateTracker, 1, now);
    if (!interpolated) {
        KelRateTrackerUpdateWithTimeLocked(&r->decodedNonInterpolatedRateTracker, 1, now);
    }
}

void KelClientReceiverUpdateCodecSpecificByteStats(KelClientReceiver *r, KelUint32 index, KelUint32 bytes) {
    // Indexes 0 to 2 are accepted; others are ignored so that a codec cannot write past the
    // counters.
    if (index > 2) {
        return;
    }
    KelMutexLocker lock(&r->mutex);
    r->stats.codecSpecificBytesReceived[index] += bytes;
}

// The two loss counters are atomic and take no mutex, so decoder threads can report without
// waiting for it. GetStats reads them separately.
void KelClientReceiverPacketsLost(KelClientReceiver *r, KelUint32 count) { r->packetsLost += count; }
void KelClientReceiverPacketsConcealed(KelClientReceiver *r, KelUint32 count) { r->packetsConcealed += count; }

void KelClientReceiverGetStats(KelClientReceiver *r, KelClientReceiveStats *stats) {
    // Starts from the stored counters and then fills in what is kept elsewhere: rates from the
    // trackers, loss from the atomics, and NACK and FEC figures from the connection and the FEC
    // receiver.
    KelMutexLocker lock(&r->mutex);
    *stats = r->stats;
    // One time is used for all rates, so they describe the same moment and can be compared with
    // each other.
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    stats->receivedFrameRate = KelFrameRateTrackerGetRateWithTime(&r->receiveFrameRateTracker, now);
    stats->decodedFrameRate = KelRateTrackerGetRateWithTime(&r->decodedRateTracker, now);
    stats->decodedNonInterpolatedFrameRate = KelRateTrackerGetRateWithTime(&r->decodedNonInterpolatedRateTracker, now);
    stats->displayedFrameRate = KelRateTrackerGetRateWithTime(&r->displayedRateTracker, now);
    stats->displayedNonInterpolatedFrameRate =
        KelRateTrackerGetRateWithTime(&r->displayedNonInterpolatedRateTracker, now);
    stats->receivedPacketRate = KelRateTrackerGetRateWithTime(&r->packetRateTracker, now);
    stats->receivedBitRate = KelRateTrackerGetRateWithTime(&r->bitRateTracker, now);
    stats->packetsLost = r->packetsLost;
    stats->packetsConcealed = r->packetsConcealed;
    // Without a connection these two fields keep the values copied from the stored statistics.
    if (KelMediaConnection *mc = Connection(r)) {
        stats->lossFraction = KelMediaConnectionGetLossFraction(mc, r->source.id);
        stats->distinctNacksSent = KelMediaConnectionGetNacksTransmitted(mc, r->source.id);
    }
    stats->packetsRecoveredWithFec = KelUlpFecReceiverGetNumPacketsRecovered(&r->fecReceiver);
}

KelBool KelClientReceiverGetDebugInfo(KelClientReceiver *r, KelDecoderDebugInfo *info) {
    KelDecoder *d;
    {
        KelMutexLocker lock(&r->mutex);
        d = r->decoder;
        if (d == nullptr) {
            return false;
        }
        // The extra reference lets the decoder be queried outside the mutex, even if another
        // thread replaces or clears it meanwhile.
        KelDecoderAddReference(d);
    }
    const KelBool ok = KelDecoderGetDebug(d, info);
    KelDecoderRemoveReference(d);
    return ok;
}

const KelSource *KelClientReceiverGetSource(const KelClientReceiver *r) { return &r->source; }

KelThreadPool *KelClientReceiverGetCodecThreadPool(KelClientReceiver *r) {
    return static_cast<KelThreadPool *>(KelClientMediaSessionGetCodecThreadPool(r->session));
}
KelSourceType KelClientReceiverGetSourceType(const KelClientReceiver *r) { return r->source.type; }

KelBool KelClientReceiverGetName(KelClientReceiver *r, KelString *out) {
    KelMutexLocker lock(&r->mutex);
    // Hands out a copy made under the mutex, because SetName may change the stored string at any
    // time. On success the caller must destruct it.
    return KelStringConstructCopy(out, &r->name) != nullptr;
}

KelBool KelClientReceiverSetName(KelClientReceiver *r, const char *name) {
    KelMutexLocker lock(&r->mutex);
    // The name is kept twice, here and in the energy candidate, and both are set in one hold. True
    // means that both took it.
    if (!KelStringAssignCStr(&r->name, name)) {
        return false;
    }
    return KelEnergyRankerCandidateSetName(&r->energyCandidate, name);
}

KelInt32 KelClientReceiverGetRank(KelClientReceiver *r) {
    KelMutexLocker lock(&r->mutex);
    // The rank comes from the candidate, which was registered with the session's receive-stream
    // ranker. It is relative to other streams and can change without a packet arriving here.
    return KelEnergyRankerCandidateGetRank(&r->energyCandidate);
}

KelInt8 KelClientReceiverGetEnergy(KelClientReceiver *r) {
    KelMutexLocker lock(&r->mutex);
    return KelEnergyRankerCandidateGetEnergy(&r->energyCandidate);
}

KelBool KelClientReceiverGetSpeechDetected(KelClientReceiver *r) {
    KelMutexLocker lock(&r->mutex);
    return r->speechDetected;
}

void KelClientReceiverSetEnergyAndSpeech(KelClientReceiver *r, KelInt8 level, KelBool speech) {
    KelMutexLocker lock(&r->mutex);
    // The flag is stored beside the candidate because ProcessMedia copies it into audio frames.
    // Both change in one hold, so a reader sees a matching pair.
    r->speechDetected = speech;
    // Required by the ranker's call, but whether the ranking changed is not used here.
    KelBool changed = false;
    KelEnergyRankerCandidateUpdate(&r->energyCandidate, level, speech, &changed);
}

KelUint32 KelClientReceiverGetSampleRate(KelClientReceiver *r) {
    KelMutexLocker lock(&r->mutex);
    // Answers 0 until a decoder exists, so callers must not divide by it unchecked.
    return r->decoder ? KelMediaGetClockRate(KelDecoderGetMedia(r->decoder)) : 0;
}

KelBool KelClientReceiverGetMedia(KelClientReceiver *r, KelMedia *media) {
    KelMutexLocker lock(&r->mutex);
    // Media is constructed only when true is returned, and the caller must then destruct it. With
    // no decoder it is left untouched.
    return r->decoder != nullptr && KelMediaConstructCopy(media, KelDecoderGetMedia(r->decoder)) != nullptr;
}

KelUint32 KelClientReceiverGetSourceIdType(const KelClientReceiver *r, KelUint32 ssrc) {
    // 1 stands for the secondary ID. Any other value gives 0, even one that is not an ID of this
    // source, so 0 does not prove that the ID is the primary one.
    return IsSecondary(r, ssrc) ? 1 : 0;
}
