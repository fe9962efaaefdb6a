// Intake: classification, validation and caching of received packets.
#include <cstdio>

#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/Payload/KelH264SvcHeader.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderInternal_.h"

namespace KelSvcDecoderInternal_ {

// Letter for log lines. From 3 upwards the letters continue after T: 82 + 3 is 'U', 82 + 4 is 'V'.
// 255 serves as a wildcard.
char LayerChar(KelUint8 dependencyId) {
    switch (dependencyId) {
        case 0:
            return 'L';
        case 1:
            return 'S';
        case 2:
            return 'T';
        case 255:
            return '*';
        default:
            return static_cast<char>(82 + dependencyId);
    }
}

// Replaces the data with an empty buffer from the same allocator. The allocator has to be read
// before the destruct, and the buffer stays constructed, so length 0 can stand for "no data"
// everywhere.
void ReleaseData(KelSvcDecoderCacheEntry *e) {
    KelAllocator *a = KelDataBufferGetAllocator(&e->data);
    KelDataBufferDestruct(&e->data);
    KelDataBufferConstruct(&e->data, 0, a);
}

// The caller holds the mutex and has already lowered its counter. Both counters must be zero, so a
// decode still running keeps the destructor waiting even when the intake queue is empty.
void TaskFinished(KelSvcDecoder *d) {
    if (d->destroying && d->packetsPending == 0 && d->packetsDecoding == 0) {
        KelSemaphoreRelease_(&d->idleSemaphore);
    }
}


namespace {

// Highest index into the eight per-temporal-layer lists.
constexpr KelUint8 kCacheMaxTemporalLevel = 7;
// In ticks of the 90000 Hz clock: 5400000 / 90000 is 60 seconds, in either direction.
constexpr KelInt64 kCacheTimestampJump = 5400000;
// Sequence numbers up to this far behind the newest are cached; beyond it,
// and at exactly half the sequence space, a packet is too old.
constexpr KelUint16 kCacheMaxBackward = kelSvcDecoderCacheSize - 1;

using ulong = unsigned long;

// A validation failure can lead to an intra request when the packet was intra or of temporal level
// 0; a plain drop never does.
enum class CacheOutcome { kCached, kDropped, kValidationFailure };

// Classifies the payload and reads its PACSI (steps 3 and 4 of intake).
CacheOutcome CacheClassify(KelSvcDecoder *d, const ReceivedPacket *r, KelSvcDecoderCacheEntry *pe) {
    const KelUint16 seq = r->rtpSeq;
    const ulong ts = r->rtpTimestamp;
    KelUint8 t = 0, dd = 0, q = 0;
    if (KelH264SvcRtpPacketGetLayerInfo(&r->payload, &t, &dd, &q)) {
        pe->haveLevelInfo = true;
    } else {
        KEL_LOG_INFO(kelSvcDecoderLogCategory, "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.",
                     seq, ts, d->sourceId);
        // Clears whatever the failed call may have written. With haveLevelInfo false,
        // FragmentMatch does not hold these assumed zeros against another fragment.
        t = dd = q = 0;
        pe->haveLevelInfo = false;
    }
    pe->tLevel = t;
    pe->dLevel = dd;
    pe->qLevel = q;
    // Intra data is expected at temporal level 0, so the combination is contradictory. It counts
    // as a validation failure, and as the packet is intra a new intra frame is requested.
    if (r->isIntra && t != 0) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "Discarding RTP packet seq=%d ts=%lu from source %u: Intra packet temporal level %d != 0", seq,
                     ts, d->sourceId, t);
        return CacheOutcome::kValidationFailure;
    }
    if (t > kCacheMaxTemporalLevel) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big (max %d)",
                     seq, ts, d->sourceId, t, kCacheMaxTemporalLevel);
        return CacheOutcome::kDropped;
    }
    const KelDataBuffer *p = &r->payload;
    // Must come before classification results are used: the default case below logs the first
    // payload byte.
    if (KelDataBufferGetLength(p) == 0) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "Discarding RTP packet seq=%d ts=%lu from source %u: packet has zero-length payload.", seq, ts,
                     d->sourceId);
        return CacheOutcome::kValidationFailure;
    }
    const KelH264RtpPacketType type = KelH264RtpPacketClassify(p);
    pe->packetType = type;
    // The values for a packet without PACSI. They stay in place unless a PACSI with Y set is found
    // below; haveIdrIdAndTl0PicIdx tells the two cases apart.
    pe->idrPicId = 0xFFFF;
    pe->tl0PicIdx = 255;
    switch (type) {
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL:
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            break;
        case KEL_H264_RTP_PACKET_TYPE_STAP_A: {
            // Set inside the callback, where returning false ends the walk. It lets the code after
            // the walk tell a unit that was rejected and logged from an aggregate that could not
            // be read at all.
            CacheOutcome outcome = CacheOutcome::kCached;
            const KelBool read = KelH264RtpPacketForEachStapAUnit_(p, [&](KelDataBuffer *nal, KelSizeT i) {
                const KelUint8 nalType = KelH264RtpPacketGetNalUnitType(nal);
                // A PACSI is interpreted only as the first unit. At a later index it has to pass
                // the same type test as the other units.
                if (i == 0 && nalType == kelH264NalTypePacsi) {
                    KelBool y = false, s = false, e = false;
                    KelUint16 idr = 0xFFFF;
                    KelUint8 tl0 = 255;
                    if (!d->parsePacsi(d, nal, &y, &s, &e, &idr, &tl0)) {
                        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                                     "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: PACSI in NAL 0 did "
                                     "not parse.",
                                     seq, ts, d->sourceId);
                        outcome = CacheOutcome::kValidationFailure;
                        return false;
                    }
                    // Without Y the unit carries no indexes. The packet is still accepted, but
                    // later steps treat it as one without PACSI information.
                    if (y) {
                        pe->haveIdrIdAndTl0PicIdx = true;
                        pe->pacsiStart = s;
                        pe->pacsiEnd = e;
                        pe->idrPicId = idr;
                        pe->tl0PicIdx = tl0;
                    }
                    return true;
                }
                // An empty unit maps to type NONE and so fails the test below. One unacceptable
                // unit rejects the whole packet, including units already walked.
                const KelH264RtpPacketType unitType =
                    KelDataBufferGetLength(nal) == 0 ? KEL_H264_RTP_PACKET_TYPE_NONE
                                                     : KelH264RtpPacketTypeFromNalType(nalType);
                if (unitType != KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL &&
                    unitType != KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL) {
                    KEL_LOG_INFO(kelSvcDecoderLogCategory,
                                 "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: NAL %ld is unsupported "
                                 "SVC packet type %d (nal[0]=0x%x).",
                                 seq, ts, d->sourceId, static_cast<long>(i), static_cast<int>(unitType),
                                 KelDataBufferGetLength(nal) ? KelDataBufferGetDataConst(nal)[0] : 0u);
                    outcome = CacheOutcome::kValidationFailure;
                    return false;
                }
                return true;
            });
            // The callback has logged the reason already, so the generic parse message is skipped.
            if (outcome != CacheOutcome::kCached) {
                return outcome;
            }
            if (!read) {
                KEL_LOG_INFO(kelSvcDecoderLogCategory,
                             "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: did not parse.", seq, ts,
                             d->sourceId);
                return CacheOutcome::kValidationFailure;
            }
            break;
        }
        case KEL_H264_RTP_PACKET_TYPE_FU_A: {
            // Scratch buffer: only the flags and the rebuilt NAL header are wanted here. It is
            // destructed before the result is tested, so the failure returns below need no
            // cleanup.
            KelDataBuffer fragment;
            KelDataBufferConstruct(&fragment, 0, d->allocator);
            KelBool s = false, e = false;
            KelUint8 header = 0;
            const KelBool parsed = KelH264RtpPacketParseFuA(p, &fragment, &s, &e, &header);
            KelDataBufferDestruct(&fragment);
            if (!parsed) {
                KEL_LOG_INFO(kelSvcDecoderLogCategory,
                             "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: did not parse.", seq, ts,
                             d->sourceId);
                return CacheOutcome::kValidationFailure;
            }
            // A unit that fits one packet must not be sent as a fragment, so RFC 6184 forbids both
            // bits together.
            if (s && e) {
                KEL_LOG_INFO(kelSvcDecoderLogCategory,
                             "Discarding FU-A packet seq=%d ts=%lu from source %u: had both start and end set.", seq,
                             ts, d->sourceId);
                return CacheOutcome::kValidationFailure;
            }
            // The low five bits of a NAL header are its type, and 1 to 23 are the single NAL unit
            // types. Header 0x65 gives 5, an IDR slice, and passes; 0x7C gives 28, a nested FU-A,
            // and is refused.
            const KelUint8 fragmentedType = header & 0x1F;
            if (fragmentedType < 1 || fragmentedType > 23) {
                KEL_LOG_INFO(kelSvcDecoderLogCategory,
                             "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: packet is fragmentation of "
                             "unsupported SVC packet type %d (nalHeader=0x%x).",
                             seq, ts, d->sourceId, fragmentedType, header);
                return CacheOutcome::kValidationFailure;
            }
            pe->fuStart = s;
            pe->fuEnd = e;
            pe->fuNalType = fragmentedType;
            break;
        }
        default:
            KEL_LOG_INFO(kelSvcDecoderLogCategory,
                         "Discarding RTP packet seq=%d ts=%lu from source %u: packet has unsupported SVC packet type "
                         "%s (%d) (payload[0]=0x%x).",
                         seq, ts, d->sourceId, KelH264RtpPacketTypeGetString(type), static_cast<int>(type),
                         KelDataBufferGetDataConst(p)[0]);
            return CacheOutcome::kValidationFailure;
    }
    return CacheOutcome::kCached;
}

// The newest sequence number and timestamp, the purge of skipped slots and
// the timestamp-jump reset (step 6).
CacheOutcome CacheUpdatePosition(KelSvcDecoder *d, const ReceivedPacket *r, const KelSvcDecoderCacheEntry *pe) {
    const KelUint16 seq = r->rtpSeq;
    const KelUint32 ts = r->rtpTimestamp;
    if (d->haveLatestReceived) {
        // The 32-bit difference is read as signed, so a wrap of the timestamp is no jump:
        // 0x00000010 after 0xFFFFFFF0 gives 32. Widening to 64 bits keeps the comparison with the
        // negated limit simple.
        const KelInt64 jump = static_cast<KelInt32>(ts - d->latestReceivedTimestamp);
        if (jump > kCacheTimestampJump || jump < -kCacheTimestampJump) {
            KEL_LOG_WARNING(kelSvcDecoderLogCategory,
                            "Huge timestamp jump for source %u: RTP seq %d has timestamp %lu, latest received "
                            "timestamp is %lu.  Resetting decoder%s.",
                            d->sourceId, seq, static_cast<ulong>(ts), static_cast<ulong>(d->latestReceivedTimestamp),
                            r->isIntra ? "" : " and requesting Intra");
            // Also clears haveLatestReceived, which is why the flag is tested again below: this
            // packet then skips the age check and the purge and becomes the first of a new
            // sequence.
            DecoderReset(d);
            // An intra packet can itself be the new starting point, so it needs no request.
            if (!r->isIntra) {
                KelSvcDecoderSendFir(d);
            }
        }
    }
    if (d->haveLatestReceived) {
        // Both distances are taken modulo 65536, and the smaller one tells the direction. With
        // latest 10, seq 65530 is 16 behind and is accepted. With latest 5000, seq 3000 is 2000
        // behind and too old, while seq 6000 is 1000 ahead and goes on. At 32768 the distances are
        // equal and the packet counts as old.
        const KelUint16 behind = static_cast<KelUint16>(d->latestReceivedSeq - seq);
        const KelUint16 ahead = static_cast<KelUint16>(seq - d->latestReceivedSeq);
        if (behind > kCacheMaxBackward && ahead >= behind) {
            KEL_LOG_INFO(kelSvcDecoderLogCategory,
                         "Discarding RTP packet seq=%d ts=%lu from source %u: sequence number is too old for receive "
                         "cache (latest seq=%d, cache size=%lu).",
                         seq, static_cast<ulong>(ts), d->sourceId, d->latestReceivedSeq,
                         static_cast<ulong>(kelSvcDecoderCacheSize));
            // Other temporal levels may depend on level 0, so losing such a packet is reported as
            // a failure and leads to an intra request; a higher level is dropped without one.
            return pe->tLevel == 0 ? CacheOutcome::kValidationFailure : CacheOutcome::kDropped;
        }
        // Clears the slots of the numbers that were jumped over, so that packets from the previous
        // trip round the cache do not linger there. Going from 100 to 104 visits 101, 102 and 103;
        // the slot of 104 itself is purged by ProcessReceivedPacket just before it is filled.
        if (ahead > 0 && ahead < 0x8000) {
            // Every slot is visited at most once, however far the jump.
            KelUint16 s = static_cast<KelUint16>(d->latestReceivedSeq + 1);
            for (KelUint32 n = 0; s != seq && n < kelSvcDecoderCacheSize; ++n, ++s) {
                KelSvcDecoderCacheEntry *e = Slot(d, s);
                CheckAndPurgeCacheEntry(e, d, seq);
                // Cleared after the purge, because the purge reads the flag to choose its log
                // message.
                e->isValid = false;
            }
        }
    }
    // At a distance of 1024 the start's slot is taken over by another packet: start 200 and seq
    // 1224 share slot 200. Forgetting the start here keeps CacheUpdateIntraStart from comparing
    // against a stranger.
    if (d->haveIntraStartSeq && SeqLess(d->intraStartSeq, seq) &&
        static_cast<KelUint16>(seq - d->intraStartSeq) >= kelSvcDecoderCacheSize) {
        d->haveIntraStartSeq = false;
    }
    if (!d->haveLatestReceived) {
        d->latestReceivedSeq = seq;
        d->latestReceivedTimestamp = ts;
    } else {
        // Number and timestamp advance independently and neither moves back, so a reordered packet
        // that is still cached leaves the newer position in place.
        if (SeqLess(d->latestReceivedSeq, seq)) {
            d->latestReceivedSeq = seq;
        }
        if (TimestampLess(d->latestReceivedTimestamp, ts)) {
            d->latestReceivedTimestamp = ts;
        }
    }
    d->haveLatestReceived = true;
    return CacheOutcome::kCached;
}

// Keeps intraStartSeq at the first known packet of the newest intra frame. With PACSI information
// the start flag decides; without it, the lowest sequence number seen with the frame's timestamp
// does. The entry must already be stored in its slot, since packets are compared through the
// cache.
void CacheUpdateIntraStart(KelSvcDecoder *d, const KelSvcDecoderCacheEntry *e) {
    if (!e->isIntra) {
        return;
    }
    const KelUint16 seq = e->rtpSeq;
    if (e->haveIdrIdAndTl0PicIdx) {
        // Only the start packet of the base spatial and quality layer qualifies. Other intra
        // packets with PACSI information leave the start untouched, even when none is known.
        if (e->pacsiStart && e->dLevel == 0 && e->qLevel == 0) {
            // A packet of the same intra frame that arrived before its first
            // one (reordered) must not keep the first from being decoded.
            const bool sameFrame = d->haveIntraStartSeq && SlotHolds(d, d->intraStartSeq) &&
                                   Slot(d, d->intraStartSeq)->rtpTimestamp == e->rtpTimestamp;
            // Within one frame the start moves back, between frames only forward. With start 500,
            // packet 498 of the same frame gives 498, packet 600 of another frame gives 600, and
            // packet 480 of another frame changes nothing.
            if (!d->haveIntraStartSeq || (sameFrame ? SeqLess(seq, d->intraStartSeq)
                                                    : SeqLess(d->intraStartSeq, seq))) {
                d->intraStartSeq = seq;
            }
            d->haveIntraStartSeq = true;
            // A late TL0 mark from before this intra start is obsolete; one that lies after it is
            // kept.
            if (d->haveLateTl0Seq && SeqLess(d->lateTl0Seq, seq)) {
                d->haveLateTl0Seq = false;
            }
        }
        return;
    }
    if (!d->haveIntraStartSeq) {
        d->intraStartSeq = seq;
        d->haveIntraStartSeq = true;
        return;
    }
    const KelSvcDecoderCacheEntry *start = Slot(d, d->intraStartSeq);
    // Without a start flag the start is a running minimum: packets 41, 40 and 42 of one frame give
    // 41, then 40, then stay at 40. A different timestamp replaces it only when the packet is
    // newer, so stragglers of an older intra frame are ignored.
    if (start->rtpTimestamp == e->rtpTimestamp) {
        if (SeqLess(seq, d->intraStartSeq)) {
            d->intraStartSeq = seq;
        }
    } else if (SeqLess(d->intraStartSeq, seq)) {
        d->intraStartSeq = seq;
    }
}

void CacheLogReceived(KelSvcDecoder *d, const KelSvcDecoderCacheEntry *e) {
    // Leaves before the text is formatted, as this runs for each cached packet.
    if (!KelLogHasListener(KEL_LOG_LEVEL_DEBUG, kelSvcDecoderLogCategory)) {
        return;
    }
    const char *flags = "";
    char idr[40] = "";
    if (e->haveIdrIdAndTl0PicIdx) {
        flags = e->pacsiStart ? (e->pacsiEnd ? "(S, E) " : "(S) ") : (e->pacsiEnd ? "(E) " : "");
        std::snprintf(idr, sizeof idr, "idr=%u tl0=%u ", e->idrPicId, e->tl0PicIdx);
    }
    const char *fu = "";
    if (e->packetType == KEL_H264_RTP_PACKET_TYPE_FU_A) {
        fu = e->fuStart ? " (start)" : (e->fuEnd ? " (end)" : "");
    }
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "Received %c%c RTP packet seq=%d %s%sts=%lu length=%lu from source %u: %s%s.",
                  LayerChar(e->dLevel), LevelChar(e), e->rtpSeq, flags, idr, static_cast<ulong>(e->rtpTimestamp),
                  static_cast<ulong>(KelDataBufferGetLength(&e->data)), d->sourceId,
                  KelH264RtpPacketTypeGetString(e->packetType), fu);
}

// Finds the first fragment of the unit a cached FU-A fragment belongs to and
// starts a pass from there (step 11).
void CacheHandOverFragment(KelSvcDecoder *d, KelSvcDecoderCacheEntry *e) {
    // The walk begins at the fragment itself, so a first fragment is found in the first round.
    // Going down wraps naturally from 0 to 65535.
    KelUint16 s = e->rtpSeq;
    const char *failure = nullptr;
    bool found = false;
    for (;;) {
        // Bounds the walk: with latest 2000 it may reach 977 but stops at 976, which is 1024
        // behind and no longer has a slot of its own.
        if (static_cast<KelUint16>(d->latestReceivedSeq - s) >= kelSvcDecoderCacheSize) {
            KEL_LOG_INFO(kelSvcDecoderLogCategory,
                         "Packet seq=%d from source %u is too old for receive cache (latest seq=%d, cache size=%lu) "
                         "when searching for fragementation unit start before seq=%d.",
                         s, d->sourceId, d->latestReceivedSeq, static_cast<ulong>(kelSvcDecoderCacheSize), e->rtpSeq);
            failure = "too old";
            break;
        }
        // A gap is not an error, because the missing fragment may only be late. Leaving failure
        // null keeps this fragment cached without an intra request.
        if (!SlotHolds(d, s)) {
            break;
        }
        KelSvcDecoderCacheEntry *other = Slot(d, s);
        if (!FragmentMatch(d, e, other, "start")) {
            failure = "no match";
            break;
        }
        if (other->fuStart) {
            found = true;
            break;
        }
        --s;
    }
    if (found) {
        ProcessCachedPackets(d, s, e, true);
        return;
    }
    if (failure == nullptr) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      "Did not find first fragment of %c%c slice ts=%lu from source %u before seq %d; preserving.",
                      LayerChar(e->dLevel), LevelChar(e), static_cast<ulong>(e->rtpTimestamp), d->sourceId,
                      e->rtpSeq);
    } else {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "Error searching for first fragment of %c%c slice ts=%lu from source %u before seq %d; %s.",
                     LayerChar(e->dLevel), LevelChar(e), static_cast<ulong>(e->rtpTimestamp), d->sourceId, e->rtpSeq,
                     e->tLevel == 0 ? "requesting Intra" : "ignoring");
        // Only a broken unit of temporal level 0 justifies an intra request; higher levels are
        // skipped over.
        if (e->tLevel == 0) {
            KelSvcDecoderSendFir(d);
        }
    }
    // A pass still runs, but without a packet to start from.
    ProcessCachedPackets(d, 0, e, false);
}

}  // namespace

// Pool task that owns the record and frees it at the end. Its steps depend on their order:
// classify into a local entry, reject duplicates, move the receive position, and only then
// overwrite the slot. A rejected packet therefore never disturbs what is cached in its slot,
// unless the timestamp jump resets the whole cache.
void ProcessReceivedPacket(void *record) {
    auto *r = static_cast<ReceivedPacket *>(record);
    KelSvcDecoder *d = r->decoder;
    KelMutexLock(&d->mutex);
    // Lowered before anything can fail, so that a request made further down is held back only by
    // other intra packets still queued.
    if (r->isIntra) {
        d->intraPacketsPending -= 1;
    }
    KelSvcDecoderCacheEntry pe{};
    pe.rtpSeq = r->rtpSeq;
    pe.rtpTimestamp = r->rtpTimestamp;
    pe.isIntra = r->isIntra;
    pe.receiveTime = r->receiveTime;
    CacheOutcome outcome = CacheClassify(d, r, &pe);
    KelSvcDecoderCacheEntry *cached = nullptr;
    if (outcome == CacheOutcome::kCached) {
        KelSvcDecoderCacheEntry *slot = Slot(d, r->rtpSeq);
        // The test ignores the data length, so a packet whose slot is still valid but already
        // emptied is not taken in a second time. It comes before the position update, which a
        // repeat must not influence.
        if (slot->isValid && slot->rtpSeq == r->rtpSeq) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "Received retransmission of RTP seq %d from source %u; ignoring.",
                          r->rtpSeq, d->sourceId);
            outcome = CacheOutcome::kDropped;
        } else {
            outcome = CacheUpdatePosition(d, r, &pe);
        }
    }
    if (outcome == CacheOutcome::kCached) {
        KelSvcDecoderCacheEntry *slot = Slot(d, r->rtpSeq);
        CheckAndPurgeCacheEntry(slot, d, r->rtpSeq);
        // The local entry's own buffer was never constructed. Carrying the slot's buffer through
        // the structure assignment keeps that one intact, so the assign below works on a
        // constructed buffer.
        KelDataBuffer data = slot->data;
        pe.data = data;
        *slot = pe;
        if (KelDataBufferAssign(&slot->data, &r->payload) == nullptr) {
            KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Data buffer assign failed");
            // The other fields are already overwritten, so the slot must not count as holding this
            // packet.
            slot->isValid = false;
            outcome = CacheOutcome::kValidationFailure;
        } else {
            slot->isValid = true;
            slot->decodeStarted = false;
            cached = slot;
            // Comes after isValid is set, because the update looks up entries in the cache, where
            // this one now has to be found.
            CacheUpdateIntraStart(d, slot);
            CacheLogReceived(d, slot);
        }
    }
    // Covers failures from classification, from the position check and from the buffer assign in
    // one place. Losing a higher temporal level that is not intra does not break the lower ones,
    // so no request is made for it.
    if (outcome == CacheOutcome::kValidationFailure && (pe.tLevel == 0 || pe.isIntra)) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "Discarded %c0 packet %d from source %u due to validation failure: requesting Intra.",
                     LayerChar(pe.dLevel), r->rtpSeq, d->sourceId);
        KelSvcDecoderSendFir(d);
    }
    // A pass runs even if nothing was cached, since the position or the decoder state may have
    // changed. A complete packet can start a pass by itself; a fragment first needs the start of
    // its unit.
    if (cached == nullptr) {
        ProcessCachedPackets(d, 0, nullptr, false);
    } else if (cached->packetType != KEL_H264_RTP_PACKET_TYPE_FU_A) {
        ProcessCachedPackets(d, cached->rtpSeq, cached, true);
    } else {
        CacheHandOverFragment(d, cached);
    }
    // The record and its payload go before the counter is lowered, as the destructor may proceed
    // once it reaches zero. TaskFinished signals with the mutex held and the destructor takes the
    // mutex once more after waking, so the unlock must stay the last use of the object.
    KelAllocator *allocator = d->allocator;
    KelDataBufferDestruct(&r->payload);
    KelAllocatorDeallocate(allocator, r, sizeof(ReceivedPacket));
    d->packetsPending -= 1;
    TaskFinished(d);
    KelMutexUnlock(&d->mutex);
}

// Empties a slot about to be reused or skipped and logs what was left in it. The sequence number
// serves the log only. isValid is left as it was, so the caller has to clear or set it.
void CheckAndPurgeCacheEntry(KelSvcDecoderCacheEntry *entry, KelSvcDecoder *d, KelUint16 seq) {
    if (KelDataBufferGetLength(&entry->data) == 0) {
        return;
    }
    if (entry->isValid) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      "Cache entry has not been purged after cache cycled: source %u, old %c%c packet with RTP seq "
                      "%d, current RTP seq %d",
                      d->sourceId, LayerChar(entry->dLevel), LevelChar(entry), entry->rtpSeq, seq);
    } else {
        KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Invalid cache entry has data!  (current RTP seq %d for source %u)", seq,
                      d->sourceId);
    }
    ReleaseData(entry);
}

// Decides whether two cached packets can be fragments of one NAL unit: both FU-A, same timestamp,
// and no contradiction in intra flag or layers. The other packet must also still have its data.
// The direction is used only in the log text.
KelBool FragmentMatch(KelSvcDecoder *d, const KelSvcDecoderCacheEntry *packet, const KelSvcDecoderCacheEntry *other,
                      const char *direction) {
    if (other->packetType != KEL_H264_RTP_PACKET_TYPE_FU_A) {
        KEL_LOG_WARNING(kelSvcDecoderLogCategory,
                        "Found packet seq=%d ts=%lu from source %u with non-fragment type %s when searching for "
                        "fragmentation unit %s for seq=%d.",
                        other->rtpSeq, static_cast<ulong>(other->rtpTimestamp), d->sourceId,
                        KelH264RtpPacketTypeGetString(other->packetType), direction, packet->rtpSeq);
        return false;
    }
    // Units of the SVC extension carry their idr flag in the header that only
    // the first fragment holds: a later fragment's intra flag says nothing.
    auto intraKnown = [](const KelSvcDecoderCacheEntry *e) {
        return e->fuStart || (e->fuNalType != kelH264NalTypePrefix && e->fuNalType != kelH264NalTypeSliceExt &&
                              e->fuNalType != 21);
    };
    // Compared only when both flags mean something. An unknown flag counts as compatible, so a
    // later fragment of an extension slice is not rejected for lacking the mark its first fragment
    // has.
    const bool intraDiffers = intraKnown(packet) && intraKnown(other) && packet->isIntra != other->isIntra;
    // Levels that were merely assumed to be zero prove nothing, so both packets must have real
    // layer information before a difference counts.
    const bool layersDiffer = packet->haveLevelInfo && other->haveLevelInfo &&
                              (packet->tLevel != other->tLevel || packet->dLevel != other->dLevel ||
                               packet->qLevel != other->qLevel);
    if (intraDiffers || packet->rtpTimestamp != other->rtpTimestamp || layersDiffer) {
        KEL_LOG_WARNING(kelSvcDecoderLogCategory,
                        "Found %c%c packet seq=%d ts=%lu not matching %c%c packet seq=%d ts=%lu from source %u when "
                        "searching for fragmentation unit %s.",
                        LayerChar(other->dLevel), LevelChar(other), other->rtpSeq,
                        static_cast<ulong>(other->rtpTimestamp), LayerChar(packet->dLevel), LevelChar(packet),
                        packet->rtpSeq, static_cast<ulong>(packet->rtpTimestamp), d->sourceId, direction);
        return false;
    }
    // Matching headers are not enough: without its bytes the unit cannot be put together again.
    if (KelDataBufferGetLength(&other->data) == 0) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "Found %c%c packet seq=%d ts=%lu from source %u with no cached data when searching for "
                     "fragmentation unit %s for seq=%d.",
                     LayerChar(other->dLevel), LevelChar(other), other->rtpSeq,
                     static_cast<ulong>(other->rtpTimestamp), d->sourceId, direction, packet->rtpSeq);
        return false;
    }
    return true;
}

// Returns a live decoder to waiting for an intra frame; the caller holds the mutex. The task
// counters and the destroying flag are deliberately untouched, because tasks are still outstanding
// and destruction waits for those counters.
void DecoderReset(KelSvcDecoder *d) {
    if (d->serializeBitstreamCallback != nullptr) {
        SerializeDecoderAction(d, kActionReset);
    }
    KelH264DecoderFrameReset(&d->h264Decoder);
    for (KelUint32 i = 0; i < kelSvcDecoderCacheSize; ++i) {
        // Releasing directly avoids the purge's log lines, which would otherwise appear for every
        // filled slot.
        ReleaseData(&d->cache[i]);
        d->cache[i].isValid = false;
    }
    for (KelBool &valid : d->tl0Valid) {
        valid = false;
    }
    d->numTemporalLayers = 0;
    d->numTl0SLayers = 0;
    // The old number and timestamp remain stored but no longer count; the next accepted packet
    // sets both afresh.
    d->haveLatestReceived = false;
    d->haveLastDecodedSeq = false;
    d->haveLateTl0Seq = false;
    d->haveIntraStartSeq = false;
    d->frameInProgress = false;
    d->activeSLayers = 0;
    d->targetSLayers = 0;
    d->frameLayersComplete = 0;
    d->frameLayersRecorded = 0;
    d->tl0FrameLayersComplete = 0;
    d->fastForwardCount = 0;
    d->tLayerNeeded = kelSvcDecoderNeedIntra;
    KelClockRateTrackerReset(&d->clockRateTracker);
    KEL_LOG_INFO(kelSvcDecoderLogCategory, "Reset decoder for source %u.", d->sourceId);
}

}  // namespace KelSvcDecoderInternal_

// Does little on the calling thread: it copies the packet into a record, counts it and queues it.
// Once a pool accepts the record, the task owns it; until then each failure path here has to free
// it.
KelBool KelSvcDecoderProcessPacket(KelSvcDecoder *d, const KelRtpHeader *rtpHeader, KelMediaPayload *mediaPayload) {
    KelThreadPool *codecPool = KelDecoderGetCodecThreadPool(&d->baseClass);
    // Reports success, so the caller does not take a deliberately skipped packet for an error.
    if (kelSvcDecoderConfig.skipDecode) {
        return true;
    }
    KelMediaDescription *pkt = KelMediaPayloadFindMediaDescriptionByFormat(mediaPayload, kelMediaFormatKeyPacket);
    if (pkt == nullptr) {
        KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Media payload missing packet payload");
        return false;
    }
    using Record = KelSvcDecoderInternal_::ReceivedPacket;
    auto *r = static_cast<Record *>(KelAllocatorAllocate(d->allocator, sizeof(Record)));
    if (r == nullptr) {
        KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Error allocating received packet info");
        return false;
    }
    r->decoder = d;
    r->rtpSeq = rtpHeader->sequenceNumber;
    r->rtpTimestamp = rtpHeader->timestamp;
    if (KelDataBufferConstructCopy(&r->payload, &pkt->data) == nullptr) {
        KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Error copying media payload");
        // The payload was not constructed, so only the record's memory is returned.
        KelAllocatorDeallocate(d->allocator, r, sizeof(Record));
        return false;
    }
    // Taken here rather than in the task, so that time spent in the queue counts towards the
    // packet's age.
    r->receiveTime = KelTimeGetCurrentMonotonicTime();
    r->isIntra = KelH264RtpPacketContainsIntraOrParameterSet(&r->payload);
    if (r->isIntra) {
        KelDecoderClearFir(&d->baseClass);
    }
    {
        // Counted before dispatch, because the task may run and finish before the execute call
        // returns; counting afterwards could take the counter below zero and let destruction miss
        // the packet.
        KelMutexLocker lock(&d->mutex);
        d->packetsPending += 1;
        if (r->isIntra) {
            d->intraPacketsPending += 1;
        }
    }
    // After a successful call the record may already be freed, so it is not touched again. The
    // local pool's thread is then not needed and is given up; failing at that is only logged, as
    // the packet is already on its way.
    if (codecPool != nullptr && KelThreadPoolExecute(codecPool, KelSvcDecoderInternal_::ProcessReceivedPacket, r)) {
        if (KelThreadPoolGetNumThreads(&d->dispatcherPool) != 0 &&
            !KelThreadPoolSetNumThreads(&d->dispatcherPool, 0)) {
            KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Error disabling plug-in-local dispatcher thread pool");
        }
        return true;
    }
    // Fallback when there is no codec pool or it refuses the task. The local pool gets its single
    // thread on demand, so its tasks run one at a time.
    if ((KelThreadPoolGetNumThreads(&d->dispatcherPool) == 1 || KelThreadPoolSetNumThreads(&d->dispatcherPool, 1)) &&
        KelThreadPoolExecute(&d->dispatcherPool, KelSvcDecoderInternal_::ProcessReceivedPacket, r)) {
        return true;
    }
    KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Error dispatching recieved packet info to thread pool");
    {
        // No task will lower the counters for this record, so it is done here. TaskFinished is
        // needed as well, since a destructor may be waiting for exactly this count.
        KelMutexLocker lock(&d->mutex);
        d->packetsPending -= 1;
        if (r->isIntra) {
            d->intraPacketsPending -= 1;
        }
        KelSvcDecoderInternal_::TaskFinished(d);
    }
    KelDataBufferDestruct(&r->payload);
    KelAllocatorDeallocate(d->allocator, r, sizeof(Record));
    return false;
}
