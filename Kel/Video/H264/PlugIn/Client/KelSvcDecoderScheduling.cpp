// Decode scheduling: which cached packets are decoded now, in which order and
// on which thread.
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderInternal_.h"

namespace KelSvcDecoderInternal_ {

namespace {

using ulong = unsigned long;

// The decoder refuses NAL units above this size; fragments of a larger unit
// are not reassembled.
constexpr KelUint32 kSchedMaxReassembly = 100000;
// Both cycle limits count RTP timestamp units. SchedCheckTl0Index compares them with the distance
// between two temporal level 0 frames, and exceeding one produces a warning without rejecting the
// packet.
constexpr KelUint32 kSchedTl0CycleVideo = 450000;
constexpr KelUint32 kSchedTl0CycleApplication = 10800000;
// A plain H.264 stream stopped this many packets behind the newest asks for intra.
constexpr KelUint16 kSchedAvcStallBound = 4;

// One queued decode. It carries a sequence number instead of a slot pointer, because the slot may
// hold another packet by the time a worker runs; DecoderProcessPacket looks the slot up again.
// SchedDispatch allocates it from the decoder's allocator, and the worker frees it once the pool
// has accepted it.
struct DecodeTask {
    KelSvcDecoder *decoder;
    KelUint16 rtpSeq;
    KelBool isLateTl0;
    // Marks the first packet of an intra frame's lowest layer. While such a task is outstanding,
    // no further packet is dispatched, not even one of the same layer.
    KelBool isIdrStart;
    KelUint16 lastSeq;
    // Zero for a packet that is not a fragment; otherwise the size of the rebuilt NAL unit in
    // bytes.
    KelUint32 reassemblySize;
};

// kPass moves on to the next check, kSkip leaves this packet and continues the walk with the next
// one, and kStop ends the walk so that nothing behind the packet is decoded in this pass.
enum class Verdict { kPass, kSkip, kStop };

// Decodes a copy of the slot's entry (sharing its payload) so that the slot
// may change while the mutex is released around the decoder.
KelBool SchedDecodeCopy(KelSvcDecoder *d, KelSvcDecoderCacheEntry *entry, KelBool isLateTl0, KelUint16 lastSeq,
                        KelUint32 reassemblySize) {
    KelSvcDecoderCacheEntry copy = *entry;
    if (KelDataBufferConstructCopy(&copy.data, &entry->data) == nullptr) {
        // The copy's buffer was not constructed, so there is nothing to destruct here. When
        // SchedDispatch decodes on the calling thread, this false also ends the walk.
        return false;
    }
    const KelBool ok = DefragmentAndDecode(&copy, d, isLateTl0, lastSeq, reassemblySize);
    KelDataBufferDestruct(&copy.data);
    return ok;
}

// Thread pool entry point for a DecodeTask. Whether or not the packet is still decodable, it
// undoes the bookkeeping SchedDispatch did: the task count, the IDR start flag and the task's
// memory.
void DecoderProcessPacket(void *record) {
    auto *task = static_cast<DecodeTask *>(record);
    KelSvcDecoder *d = task->decoder;
    KelMutexLock(&d->mutex);
    // Time has passed since the dispatch: the decoder may be going away, or the slot may have been
    // reused. In either case only the decode is dropped and the accounting below still runs.
    if (!d->destroying && SlotHolds(d, task->rtpSeq)) {
        SchedDecodeCopy(d, Slot(d, task->rtpSeq), task->isLateTl0, task->lastSeq, task->reassemblySize);
    }
    KEL_ASSERT(d->packetsDecoding != 0);
    d->packetsDecoding -= 1;
    // Cleared even if the decode failed or was dropped; otherwise ProcessCachedPackets would hold
    // back the rest of the layer.
    if (task->isIdrStart) {
        d->decodingIdrStart = false;
    }
    // Packets that arrived while this layer was decoding stopped their pass;
    // the last task of the layer takes them up rather than leaving them to
    // wait for the next packet to arrive.
    if (d->packetsDecoding == 0 && !d->destroying) {
        WakeupDispatcher(d);
    }
    // The task goes back before the last one signals: once the destroyer is
    // woken, neither the decoder nor its allocator may be touched again.
    KelAllocatorDeallocate(d->allocator, task, sizeof(DecodeTask));
    TaskFinished(d);
    KelMutexUnlock(&d->mutex);
}

// Writes a one-character text into the caller's buffer, which needs room for two chars, and
// returns that buffer. A needed level of 2 gives "2"; the digit form holds for levels 0 to 9. The
// caller has already dealt with kelSvcDecoderNeedNothing.
const char *SchedNeededText(KelInt32 needed, char *buffer) {
    buffer[0] = needed == kelSvcDecoderNeedIntra ? 'I' : static_cast<char>('0' + needed);
    buffer[1] = 0;
    return buffer;
}

// The extent of a fragmented NAL unit from its first fragment: its last
// sequence number and reassembly size.
Verdict SchedCheckFragmentation(KelSvcDecoder *d, KelSvcDecoderCacheEntry *e, KelUint16 n, KelUint16 *lastSeq,
                                KelUint32 *size) {
    *lastSeq = n;
    *size = 0;
    // An unfragmented packet is its own last packet, so the walk's later jump to lastSeq does not
    // move it.
    if (e->packetType != KEL_H264_RTP_PACKET_TYPE_FU_A) {
        return Verdict::kPass;
    }
    // The walk jumps over the later fragments of a unit it dispatches, so a middle or end fragment
    // seen here has no usable start in this pass.
    if (!e->fuStart) {
        return Verdict::kSkip;
    }
    // Each FU-A payload starts with two header bytes that are dropped, and one NAL header byte is
    // rebuilt for the whole unit. Fragments of 1002, 1002 and 502 bytes therefore give 1 + 1000 +
    // 1000 + 500 = 2501.
    KelUint32 total = 1;
    // The 16-bit counter wraps from 65535 to 0 just as RTP sequence numbers do, so a unit may span
    // the wrap.
    for (KelUint16 m = n;; ++m) {
        // A gap is not final. The unit stays unmarked, and a later pass scans it again from its
        // first fragment in case the missing one has arrived.
        if (!SlotHolds(d, m)) {
            break;
        }
        KelSvcDecoderCacheEntry *f = Slot(d, m);
        // The first fragment has fuStart set itself, so only a start flag on a later packet means
        // that another unit has begun before this one ended.
        const bool secondStart = m != n && f->fuStart;
        if (secondStart || !FragmentMatch(d, e, f, "end")) {
            KEL_LOG_INFO(kelSvcDecoderLogCategory,
                         "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.",
                         LayerChar(e->dLevel), LevelChar(e), static_cast<ulong>(e->rtpTimestamp), d->sourceId, n,
                         e->tLevel == 0 ? "requesting Intra" : "ignoring");
            if (e->tLevel == 0) {
                KelSvcDecoderSendFir(d);
            }
            if (secondStart) {
                // The unit can no longer be completed: give it up.
                e->decodeStarted = true;
            }
            return Verdict::kSkip;
        }
        total += static_cast<KelUint32>(KelDataBufferGetLength(&f->data)) - 2;
        // Tested after each addition, so an oversized unit is given up before its end arrives. A
        // total of 100000 still passes and 100001 does not.
        if (total > kSchedMaxReassembly) {
            KEL_LOG_INFO(kelSvcDecoderLogCategory,
                         "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is >= %lu bytes: too big for the "
                         "decoder (limit %lu); %s.",
                         n, m, static_cast<ulong>(e->rtpTimestamp), d->sourceId, static_cast<ulong>(total),
                         static_cast<ulong>(kSchedMaxReassembly), e->tLevel == 0 ? "requesting Intra" : "ignoring");
            if (e->tLevel == 0) {
                KelSvcDecoderSendFir(d);
            }
            // Marking the first fragment as started keeps later passes from measuring the unit and
            // asking for intra again.
            e->decodeStarted = true;
            return Verdict::kSkip;
        }
        if (f->fuEnd) {
            *lastSeq = m;
            *size = total;
            return Verdict::kPass;
        }
        // Slots beyond the newest packet have nothing to add to this unit, so the scan ends here
        // and the unit waits for more fragments.
        if (m == d->latestReceivedSeq) {
            break;
        }
    }
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                  LayerChar(e->dLevel), LevelChar(e), static_cast<ulong>(e->rtpTimestamp), d->sourceId, n);
    return Verdict::kSkip;
}

// Common prefix for the messages of the checks below. The format and the argument list must stay
// in step, and both expect locals named d and e at the point of use; callers append their own
// reason and arguments.
#define SCHED_PACKET_FMT "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: "
#define SCHED_PACKET_ARGS                                                                                   \
    LayerChar(e->dLevel), LevelChar(e), e->rtpSeq, static_cast<ulong>(e->rtpTimestamp),                     \
        static_cast<ulong>(KelDataBufferGetLength(&e->data)), d->sourceId

// Checks the order of base-layer packets by their 8-bit TL0 picture index against the latest one
// decoded. Where a packet is refused, one of temporal level 0 usually stops the walk, so later
// packets do not overtake it, while one of a higher level is just passed over.
Verdict SchedCheckTl0Index(KelSvcDecoder *d, KelSvcDecoderCacheEntry *e) {
    // The index says nothing useful for intra packets, before the layer structure is known, or for
    // packets above the lowest spatial and quality layer. GetDecSLyr returns -1 for an unknown
    // layer, which also counts as not the lowest.
    if (!e->haveIdrIdAndTl0PicIdx || e->isIntra || d->numTemporalLayers == 0 ||
        GetDecSLyr(d, 0, e->dLevel, e->qLevel) != 0) {
        return Verdict::kPass;
    }
    if (d->targetSLayers == 0) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      SCHED_PACKET_FMT "packet is SLyr %d (%c) when only %d target layers (%d active layers).",
                      SCHED_PACKET_ARGS, 0, LayerChar(e->dLevel), d->targetSLayers, d->activeSLayers);
        return Verdict::kPass;
    }
    if (!d->tl0Valid[0]) {
        return Verdict::kPass;
    }
    const KelUint8 tl0 = d->tl0PicIdx[0];
    // Indexes are comparable only within the same IDR picture id, so this test has to come before
    // the index comparisons.
    if (e->idrPicId != d->tl0IdrPicId[0]) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      SCHED_PACKET_FMT "packet has IDR Pic Id %d when latest %c IDR Pic Id index is %d.",
                      SCHED_PACKET_ARGS, e->idrPicId, LayerChar(0), d->tl0IdrPicId[0]);
        return e->tLevel == 0 ? Verdict::kStop : Verdict::kSkip;
    }
    if (e->tl0PicIdx == tl0) {
        if (e->tLevel == 0) {
            // Packets of one temporal level 0 frame share index and timestamp. The same index with
            // another timestamp means a different frame, so the sequence can no longer be followed
            // and intra is requested.
            if (e->rtpTimestamp != d->tl0FrameTimestamp) {
                KEL_LOG_INFO(kelSvcDecoderLogCategory,
                             SCHED_PACKET_FMT "Packet TL0 index %d == current TL0 index, but current TL0 frame "
                                              "timestamp is %lu.  Requesting Intra.",
                             SCHED_PACKET_ARGS, e->tl0PicIdx, static_cast<ulong>(d->tl0FrameTimestamp));
                KelSvcDecoderSendFir(d);
                return Verdict::kStop;
            }
            return Verdict::kPass;
        }
        // A higher temporal level packet carrying the current index needs at least the base layer
        // of that level 0 frame to be complete.
        if (d->tl0FrameLayersComplete == 0) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          SCHED_PACKET_FMT "previous TL0 frame (index %d) has not completed its base layer.",
                          SCHED_PACKET_ARGS, tl0);
            return Verdict::kSkip;
        }
        return Verdict::kPass;
    }
    // The cast keeps the sum in 8 bits, so index 0 follows 255. Without it the sum would be 256
    // and would not match.
    if (e->tl0PicIdx == static_cast<KelUint8>(tl0 + 1) && e->tLevel == 0) {
        // The next level 0 frame may start only when the previous one is finished far enough. With
        // multiple concealment, that is a complete base layer plus as many active layers as
        // targeted; without it, every targeted layer of the previous frame must be complete.
        if (kelSvcDecoderConfig.multipleConcealment) {
            if (d->tl0FrameLayersComplete == 0) {
                KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                              SCHED_PACKET_FMT "previous TL0 frame (index %d) has not completed its base layer "
                                               "(multiple concealment is enabled).",
                              SCHED_PACKET_ARGS, tl0);
                return Verdict::kStop;
            }
            if (d->activeSLayers < d->targetSLayers) {
                KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                              SCHED_PACKET_FMT "only %d layers active (of %d target) (multiple concealment is enabled).",
                              SCHED_PACKET_ARGS, d->activeSLayers, d->targetSLayers);
                return Verdict::kStop;
            }
        } else if (d->tl0FrameLayersComplete < d->targetSLayers) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          SCHED_PACKET_FMT "previous TL0 frame (index %d) has completed only %d layers (of target %d).",
                          SCHED_PACKET_ARGS, tl0, d->tl0FrameLayersComplete, d->targetSLayers);
            return Verdict::kStop;
        }
        // Unsigned subtraction stays correct across a timestamp wrap: 16 minus 4294967280 gives
        // 32. The packet passes whatever the age.
        const KelUint32 age = e->rtpTimestamp - d->tl0FrameTimestamp;
        const bool application = d->sourceType == KEL_SOURCETYPE_APPLICATION;
        const KelUint32 threshold = application ? kSchedTl0CycleApplication : kSchedTl0CycleVideo;
        if (age > threshold) {
            KEL_LOG_WARNING(kelSvcDecoderLogCategory,
                            "TL0 sequence cycle?  Previous TL0 frame (index %d) for source %u is %lu samples older "
                            "(%lu vs. %lu) than %c%c packet %d (index %d), threshold for %s is %lu samples",
                            tl0, d->sourceId, static_cast<ulong>(age), static_cast<ulong>(d->tl0FrameTimestamp),
                            static_cast<ulong>(e->rtpTimestamp), LayerChar(e->dLevel), LevelChar(e), e->rtpSeq,
                            e->tl0PicIdx, application ? "application" : "video", static_cast<ulong>(threshold));
        }
        return Verdict::kPass;
    }
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "packet has TL0 index %d when latest %c TL0 index is %d.",
                  SCHED_PACKET_ARGS, e->tl0PicIdx, LayerChar(0), tl0);
    // With latest index 7, a level 0 packet with index 9 stops the walk because frame 8 has not
    // been decoded, while a level 1 packet with index 9 is skipped and stays cached.
    return e->tLevel == 0 && e->tl0PicIdx != static_cast<KelUint8>(tl0 + 1) ? Verdict::kStop : Verdict::kSkip;
}

Verdict SchedCheckPacketAge(KelSvcDecoder *d, KelSvcDecoderCacheEntry *e) {
    // Age is not held against intra packets, packets without level information or temporal level
    // 0, nor against further layers of a frame that already has one layer complete.
    if (e->isIntra || !e->haveLevelInfo || e->tLevel == 0 ||
        (e->rtpTimestamp == d->frameTimestamp && d->frameLayersComplete >= 1)) {
        return Verdict::kPass;
    }
    const bool currentFrame = e->rtpTimestamp == d->frameTimestamp;
    const KelTime age = KelTimeGetCurrentMonotonicTime() - e->receiveTime;
    // A packet "after" the newest timestamp has wrapped around the timestamp
    // space without a reset: it is older than anything the limit allows.
    const bool wrapped = TimestampLess(d->latestReceivedTimestamp, e->rtpTimestamp);
    if (!wrapped && age <= KelH264SvcDecoderPlugInGetDecodeAgeLimit(e->tLevel)) {
        return Verdict::kPass;
    }
    KEL_LOG_INFO(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "too long since received (%ld ms).", SCHED_PACKET_ARGS,
                 static_cast<long>(age / 1000000));
    // Data of the frame being decoded is kept even when the packet is too old; for other frames it
    // is released.
    if (!currentFrame) {
        ReleaseData(e);
    }
    return Verdict::kSkip;
}

// Applies the decoder's recovery state. When intra is needed, only intra packets pass; when a
// temporal level is needed, that level and lower ones pass. With level 1 needed, levels 0 and 1
// pass and level 2 is discarded.
Verdict SchedCheckTLayer(KelSvcDecoder *d, KelSvcDecoderCacheEntry *e) {
    const KelInt32 needed = d->tLayerNeeded;
    if (needed == kelSvcDecoderNeedNothing || (needed == kelSvcDecoderNeedIntra && e->isIntra) ||
        (needed < kelSvcDecoderNeedIntra && e->tLevel <= needed)) {
        return Verdict::kPass;
    }
    // Before anything has been decoded, a non-intra packet without IDR id and TL0 index gives no
    // other way to get started, so intra is requested.
    const bool requestIntra = !d->haveLastDecodedSeq && !e->isIntra && !e->haveIdrIdAndTl0PicIdx;
    char text[2];
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "tLayer %s is needed.  %s%s.", SCHED_PACKET_ARGS,
                  SchedNeededText(needed, text), e->tLevel == 0 ? "Preserving in buffer" : "Discarding",
                  requestIntra ? " and requesting Intra" : "");
    if (e->tLevel != 0) {
        ReleaseData(e);
    }
    if (requestIntra) {
        KelSvcDecoderSendFir(d);
    }
    return Verdict::kSkip;
}

// Decides whether the packet's spatial and quality layer is the next one due, for the current
// frame, for the latest temporal level 0 frame, or as the start of a new frame. It sets isLateTl0
// in the second case.
Verdict SchedCheckDQLayer(KelSvcDecoder *d, KelSvcDecoderCacheEntry *e, KelBool *isLateTl0) {
    // Decoding can begin only with an intra packet of the lowest layer, or with an intra packet
    // that carries no level information.
    if (!d->haveLastDecodedSeq) {
        if (e->isIntra && (!e->haveLevelInfo || (e->dLevel == 0 && e->qLevel == 0))) {
            return Verdict::kPass;
        }
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "not LI when nothing decoded.", SCHED_PACKET_ARGS);
        return Verdict::kSkip;
    }
    // Without a known layer structure, timestamp order is the only rule: packets of the current or
    // a newer frame pass.
    if (d->numTemporalLayers == 0) {
        if (TimestampLess(e->rtpTimestamp, d->frameTimestamp)) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "currently decoding frame with ts %lu.",
                          SCHED_PACKET_ARGS, static_cast<ulong>(d->frameTimestamp));
            return Verdict::kSkip;
        }
        return Verdict::kPass;
    }
    const KelInt32 sl = GetDecSLyr(d, e->tLevel, e->dLevel, e->qLevel);
    if (sl >= static_cast<KelInt32>(d->maxSLayers)) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      SCHED_PACKET_FMT "S layer is %d when decoder configured to support only %u layers",
                      SCHED_PACKET_ARGS, sl, d->maxSLayers);
        return Verdict::kSkip;
    }
    // Intra packets bypass the active-layer test, so an intra packet can be decoded for a layer
    // that is not active yet. They still have to meet the order rules below.
    if (!e->isIntra) {
        const bool requestIntra = e->tLevel == 0 && !TimestampLess(d->tl0FrameTimestamp, e->rtpTimestamp);
        if (sl == -1) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "d=%d q=%d is not a known S Layer for TL %d.%s",
                          SCHED_PACKET_ARGS, e->dLevel, e->qLevel, e->tLevel, requestIntra ? "  Requesting Intra." : "");
            if (requestIntra) {
                KelSvcDecoderSendFir(d);
            }
            return Verdict::kSkip;
        }
        if (sl >= d->activeSLayers) {
            // With one layer active and two targeted, layer 1 is skipped without a request, while
            // layer 2 may cause one.
            const bool request = requestIntra && sl >= d->targetSLayers;
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          SCHED_PACKET_FMT "S layer %d is not active (%d layers active, %d layers target).%s",
                          SCHED_PACKET_ARGS, sl, d->activeSLayers, d->targetSLayers,
                          request ? "  Requesting Intra." : "");
            if (request) {
                KelSvcDecoderSendFir(d);
            }
            return Verdict::kSkip;
        }
    }
    if (e->rtpTimestamp == d->frameTimestamp) {
        // Layers are indexed from 0 in decode order, so the number of complete layers is also the
        // index of the next one due. With one layer complete, only layer 1 passes; layer 0 is done
        // and layer 2 has to wait.
        if (sl == d->frameLayersComplete) {
            return Verdict::kPass;
        }
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "currently decoding layer %d (%c).", SCHED_PACKET_ARGS,
                      d->frameLayersComplete, LayerChar(static_cast<KelUint8>(d->frameLayersComplete)));
        return Verdict::kSkip;
    }
    // The decoder has moved on to another frame, but the latest temporal level 0 frame may still
    // gain layers. If that frame has timestamp 3000 and the current one 6000, the next layer of
    // 3000 is still decoded, marked as late.
    if (e->tLevel == 0 && e->rtpTimestamp == d->tl0FrameTimestamp) {
        if (!e->isIntra && sl >= d->activeSLayers) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          SCHED_PACKET_FMT "layer %c (%d) is not active (%d layers active, %d layers target).",
                          SCHED_PACKET_ARGS, LayerChar(e->dLevel), sl, d->activeSLayers, d->targetSLayers);
            return Verdict::kSkip;
        }
        if (sl != d->tl0FrameLayersComplete) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "currently decoding %c0.", SCHED_PACKET_ARGS,
                          LayerChar(static_cast<KelUint8>(d->tl0FrameLayersComplete)));
            return Verdict::kSkip;
        }
        *isLateTl0 = true;
        return Verdict::kPass;
    }
    // A new frame must open with its lowest layer. It normally has to be newer than the current
    // frame; a temporal level 0 frame need only be newer than the latest level 0 frame.
    if (sl == 0 && (TimestampLess(d->frameTimestamp, e->rtpTimestamp) ||
                    (e->tLevel == 0 && TimestampLess(d->tl0FrameTimestamp, e->rtpTimestamp)))) {
        return Verdict::kPass;
    }
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "currently decoding frame with ts %lu.", SCHED_PACKET_ARGS,
                  static_cast<ulong>(d->frameTimestamp));
    return Verdict::kSkip;
}

Verdict SchedCheckIntra(KelSvcDecoder *d, KelSvcDecoderCacheEntry *e) {
    // When pacsiStart shows that this is not the first packet of an intra frame, it is accepted
    // only if that frame is already being decoded. Stopping lets the first packet arrive before
    // anything behind it is tried.
    if (e->isIntra && e->haveIdrIdAndTl0PicIdx && !e->pacsiStart &&
        (!d->haveLastDecodedSeq || e->rtpTimestamp != d->tl0FrameTimestamp)) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory, SCHED_PACKET_FMT "packet is not first packet of Intra frame.",
                      SCHED_PACKET_ARGS);
        return Verdict::kStop;
    }
    return Verdict::kPass;
}

// Hands the packet to a decode task, or decodes it here; false stops the walk.
bool SchedDispatch(KelSvcDecoder *d, KelSvcDecoderCacheEntry *e, KelUint16 n, KelBool isLateTl0, KelUint16 lastSeq,
                   KelUint32 size) {
    KelThreadPool *pool = KelDecoderGetCodecThreadPool(&d->baseClass);
    if (pool == nullptr || KelThreadPoolGetNumThreads(pool) == 0) {
        // Set before decoding because the mutex is released around the decoder; another walk could
        // otherwise take the same packet.
        e->decodeStarted = true;
        return SchedDecodeCopy(d, e, isLateTl0, lastSeq, size);
    }
    auto *task = static_cast<DecodeTask *>(KelAllocatorAllocate(d->allocator, sizeof(DecodeTask)));
    // Returns before decodeStarted is set, so the packet stays eligible for a later pass.
    if (task == nullptr) {
        return false;
    }
    const KelBool isIdrStart =
        e->isIntra && e->haveLevelInfo && e->pacsiStart && e->dLevel == 0 && e->qLevel == 0;
    *task = DecodeTask{d, n, isLateTl0, isIdrStart, lastSeq, size};
    e->decodeStarted = true;
    // Outstanding tasks all belong to one layer of one frame. ProcessCachedPackets ensures this by
    // comparing timestamp, dLevel and qLevel before it joins a packet to running tasks.
    KEL_ASSERT(d->packetsDecoding == 0 || (e->rtpTimestamp == d->decodingTimestamp &&
                                           e->dLevel == d->decodingDLevel && e->qLevel == d->decodingQLevel));
    KEL_ASSERT(!d->decodingIdrStart);
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                  "Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu already pending).",
                  LayerChar(e->dLevel), LevelChar(e), n, static_cast<ulong>(e->rtpTimestamp), d->sourceId,
                  static_cast<ulong>(d->packetsDecoding));
    // The first task fixes the layer that later packets must match until the count is back at
    // zero.
    if (d->packetsDecoding == 0) {
        d->decodingTimestamp = e->rtpTimestamp;
        d->decodingDLevel = e->dLevel;
        d->decodingQLevel = e->qLevel;
    }
    // The remembered late packet is now being handled, so later passes need not go back for it.
    if (d->haveLateTl0Seq && n == d->lateTl0Seq) {
        d->haveLateTl0Seq = false;
    }
    d->packetsDecoding += 1;
    if (isIdrStart) {
        d->decodingIdrStart = true;
    }
    // Once the pool accepts the task, it belongs to the worker, which may free it. The count and
    // the IDR flag are therefore set beforehand.
    if (KelThreadPoolTryExecute(pool, DecoderProcessPacket, task)) {
        return true;
    }
    KEL_LOG_WARNING(kelSvcDecoderLogCategory,
                    "Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread pool -- "
                    "executing synchronously.",
                    LayerChar(e->dLevel), LevelChar(e), n, static_cast<ulong>(e->rtpTimestamp), d->sourceId);
    // The count and flag stay raised during this decode, so a walk on another thread sees the
    // layer as busy while the mutex is released.
    const KelBool ok = SchedDecodeCopy(d, e, isLateTl0, lastSeq, size);
    d->packetsDecoding -= 1;
    if (isIdrStart) {
        d->decodingIdrStart = false;
    }
    KelAllocatorDeallocate(d->allocator, task, sizeof(DecodeTask));
    TaskFinished(d);
    return ok;
}

}  // namespace

// Maps a layer to its position in the decode order of its temporal level. If the list holds (0,0)
// and (1,0), then (1,0) gives 1 and (1,1) gives -1. An unknown temporal level gives -1 too, so
// with no temporal levels every lookup does.
KelInt32 GetDecSLyr(KelSvcDecoder *d, KelUint8 tLevel, KelUint8 dLevel, KelUint8 qLevel) {
    if (tLevel >= d->numTemporalLayers) {
        return -1;
    }
    const KelSvcDecoderSLayerList &list = d->sLayersByTId[tLevel];
    for (KelInt32 i = 0; i < list.count; ++i) {
        if (list.layers[i][0] == dLevel && list.layers[i][1] == qLevel) {
            return i;
        }
    }
    return -1;
}

// Walks the cache from the earliest packet that could be decodable up to the newest received,
// dispatching what passes the checks. The caller holds the decoder's mutex. With newPacket false
// it resumes after the last decoded packet and ignores startSeq.
void ProcessCachedPackets(KelSvcDecoder *d, KelUint16 startSeq, KelSvcDecoderCacheEntry *packet, KelBool newPacket) {
    if (!newPacket && !d->haveLastDecodedSeq) {
        return;
    }
    KelUint16 s;
    // The new packet belongs to the layer being decoded and can join the running tasks, so the
    // walk may start right at it.
    if (d->packetsDecoding > 0 && newPacket && packet != nullptr && packet->rtpTimestamp == d->decodingTimestamp &&
        packet->dLevel == d->decodingDLevel && packet->qLevel == d->decodingQLevel) {
        s = startSeq;
    } else {
        const KelUint16 next = static_cast<KelUint16>(d->lastDecodedSeq + 1);
        if (!newPacket) {
            s = next;
        } else if (!d->haveLastDecodedSeq) {
            s = startSeq;
        } else {
            // With 100 decoded last, a new start at 105 still begins at 101 to pick up cached
            // packets in between, while a reordered start at 98 begins at 98.
            s = SeqLess(startSeq, next) ? startSeq : next;
        }
        if (d->haveLateTl0Seq && SeqLess(d->lateTl0Seq, s)) {
            s = d->lateTl0Seq;
        }
    }
    // Packets before a known intra start are passed over. This comes after the other choices so
    // that it overrides an earlier start.
    if (d->haveIntraStartSeq && SeqLess(s, d->intraStartSeq)) {
        s = d->intraStartSeq;
    }
    if (SeqLess(d->latestReceivedSeq, s)) {
        return;
    }
    // The 16-bit difference gives the distance across a wrap: from 65530 to 5 is 11. At the cache
    // size or beyond, the oldest packets in the range can no longer be in the cache.
    if (static_cast<KelUint16>(d->latestReceivedSeq - s) >= kelSvcDecoderCacheSize) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, size=%lu) for source %u.  "
                     "Requesting Intra and marking decoder as needing an I.",
                     s, d->latestReceivedSeq, static_cast<ulong>(kelSvcDecoderCacheSize), d->sourceId);
        KelSvcDecoderSendFir(d);
        d->tLayerNeeded = kelSvcDecoderNeedIntra;
        // Only the cache window can hold packets.
        s = static_cast<KelUint16>(d->latestReceivedSeq - (kelSvcDecoderCacheSize - 1));
    }
    if (packet != nullptr) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      "Received RTP packet seq %d from source %u; processing packets from %d to %d.", packet->rtpSeq,
                      d->sourceId, s, d->latestReceivedSeq);
    } else {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      "Received decoder wakeup signal for source %u; processing packets from %d to %d.", d->sourceId,
                      s, d->latestReceivedSeq);
    }
    bool stopped = false;
    KelUint16 n = s;
    for (;; ++n) {
        // The end test uses sequence order, since a plain comparison would fail at the 16-bit
        // wrap.
        if (SeqLess(d->latestReceivedSeq, n)) {
            break;
        }
        KelSvcDecoderCacheEntry *e = Slot(d, n);
        if (!(e->isValid && e->rtpSeq == n)) {
            // A plain H.264 stream has no layers that can be left out, so a missing packet blocks
            // everything behind it. Otherwise the gap is passed over and the checks judge what
            // follows.
            if (d->isAvc) {
                stopped = true;
                break;
            }
            continue;
        }
        if (e->decodeStarted || KelDataBufferGetLength(&e->data) == 0) {
            continue;
        }
        KelUint16 lastSeq = n;
        KelUint32 size = 0;
        Verdict v = SchedCheckFragmentation(d, e, n, &lastSeq, &size);
        if (v == Verdict::kSkip) {
            continue;
        }
        KelBool isLateTl0 = false;
        // While tasks are running, a packet either joins their layer or ends the walk. A joining
        // packet skips the checks further down, because the packet that opened the layer has
        // already passed them.
        if (d->packetsDecoding > 0) {
            const KelInt32 tl0Index = GetDecSLyr(d, 0, e->dLevel, e->qLevel);
            isLateTl0 = e->tLevel == 0 && e->rtpTimestamp == d->tl0FrameTimestamp &&
                        !(e->rtpTimestamp == d->frameTimestamp && e->rtpTimestamp == d->decodingTimestamp) &&
                        d->numTemporalLayers > 0 && tl0Index >= d->tl0FrameLayersComplete;
            if (e->rtpTimestamp == d->decodingTimestamp && e->dLevel == d->decodingDLevel &&
                e->qLevel == d->decodingQLevel && !d->decodingIdrStart) {
                if (!SchedDispatch(d, e, n, isLateTl0, lastSeq, size)) {
                    stopped = true;
                    break;
                }
                n = lastSeq;
                continue;
            }
            // Keeps the earliest late packet, so that a later pass starts far enough back to reach
            // it even though lastDecodedSeq has moved beyond it.
            if (isLateTl0) {
                if (!d->haveLateTl0Seq || SeqLess(n, d->lateTl0Seq)) {
                    d->lateTl0Seq = n;
                }
                d->haveLateTl0Seq = true;
            }
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          "Not decoding %s%c%c packet seq %d ts %lu length %lu from source %u: %lu decode tasks "
                          "active of frame with ts %lu d=%u q=%u%s.",
                          isLateTl0 ? "late " : "", LayerChar(e->dLevel), LevelChar(e), n,
                          static_cast<ulong>(e->rtpTimestamp), static_cast<ulong>(KelDataBufferGetLength(&e->data)),
                          d->sourceId, static_cast<ulong>(d->packetsDecoding),
                          static_cast<ulong>(d->decodingTimestamp), d->decodingDLevel, d->decodingQLevel,
                          d->decodingIdrStart ? " (IDR start)" : "");
            // The walk is resumed by the wake-up that the layer's last task sends.
            stopped = true;
            break;
        }
        // The first verdict other than kPass decides. The index check comes first, so a packet out
        // of sequence is stopped or skipped before the age and temporal level checks can release
        // its data.
        v = SchedCheckTl0Index(d, e);
        if (v == Verdict::kPass) {
            v = SchedCheckPacketAge(d, e);
        }
        if (v == Verdict::kPass) {
            v = SchedCheckTLayer(d, e);
        }
        if (v == Verdict::kPass) {
            v = SchedCheckDQLayer(d, e, &isLateTl0);
        }
        if (v == Verdict::kPass) {
            v = SchedCheckIntra(d, e);
        }
        if (v == Verdict::kSkip) {
            continue;
        }
        if (v == Verdict::kStop) {
            stopped = true;
            break;
        }
        if (!SchedDispatch(d, e, n, isLateTl0, lastSeq, size)) {
            stopped = true;
            break;
        }
        // The fragments after a unit's first were taken with it.
        n = lastSeq;
    }
    // If the newest packet is 110, stopping at 105 is a distance of 5 and requests intra, while
    // 106 is 4 and does not. The order test rejects an n beyond the newest packet, whose 16-bit
    // difference would look huge.
    if (stopped && d->isAvc && static_cast<KelUint16>(d->latestReceivedSeq - n) > kSchedAvcStallBound &&
        !SeqLess(d->latestReceivedSeq, n)) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "Seq %d failed/missing, more than %d from latest seq %d for AVC source %u.  Requesting Intra.", n,
                     kSchedAvcStallBound, d->latestReceivedSeq, d->sourceId);
        KelSvcDecoderSendFir(d);
    }
}

// Runs a pass that was asked for by a wake-up instead of an arriving packet. The pending count is
// lowered even when there is nothing to resume, and TaskFinished comes after it so that it sees
// the new count.
void ProcessWakeup(void *decoder) {
    auto *d = static_cast<KelSvcDecoder *>(decoder);
    KelMutexLock(&d->mutex);
    if (d->haveLastDecodedSeq) {
        ProcessCachedPackets(d, 0, nullptr, false);
    }
    d->packetsPending -= 1;
    TaskFinished(d);
    KelMutexUnlock(&d->mutex);
}

}  // namespace KelSvcDecoderInternal_
