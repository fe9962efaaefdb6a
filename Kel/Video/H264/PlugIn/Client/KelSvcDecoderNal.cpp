// NAL decoding: reassembly of aggregates and fragments, the H.264 decoder
// calls, and the frame and layer state kept around them.
#include <algorithm>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264Status.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderInternal_.h"

namespace KelSvcDecoderInternal_ {

namespace {

using ulong = unsigned long;

// SEI payload type looked for in the list that KelH264SeiGetNumType fills, and then passed on to
// KelH264SeiGetRbsp.
constexpr KelUint32 kNalSeiLayersNotPresent = 28;

// One NAL unit on its way through NalDecode. Both pointers are borrowed and must outlive the call.
// The entry supplies level, timestamp and sequence number: for a unit out of an aggregate it is
// the whole packet, for a reassembled one the first fragment, with nal then pointing to a
// temporary buffer. The reassembled flag only adds the "+" in messages.
struct NalUnitView {
    const KelDataBuffer *nal;
    const KelSvcDecoderCacheEntry *entry;
    KelBool reassembled;
};

// The argument list fits this format in order and type, and it expects a variable d in the calling
// function. NalHandleSuccess spells out its own format strings around the same arguments, so a
// change in order has to be made there too.
#define NAL_DECODE_FMT "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u "
#define NAL_DECODE_ARGS(v)                                                                               \
    LayerChar((v).entry->dLevel), LevelChar((v).entry), d->sourceId,                                     \
        static_cast<ulong>(KelDataBufferGetLength((v).nal)), (v).entry->rtpSeq, (v).reassembled ? "+" : "", \
        static_cast<ulong>((v).entry->rtpTimestamp), KelH264RtpPacketGetNalUnitType((v).nal)

// The layers-not-present SEI message of an SEI NAL unit, when it has one.
bool NalReadLayersNotPresent(KelSvcDecoder *d, const KelDataBuffer *nal,
                             KelH264SvcScalabilityInfoLyrsNotPresentSei *lnp) {
    // Parsing moves the read position, so it works on a copy of the buffer object and leaves the
    // caller's bitPos alone.
    KelDataBuffer src = *nal;
    src.bitPos = 0;
    KelDataBuffer rbsp;
    // Removing the emulation prevention bytes can only shorten the unit, so the NAL unit's own
    // length is enough room for the RBSP.
    if (KelDataBufferConstruct(&rbsp, KelDataBufferGetLength(nal), d->allocator) == nullptr) {
        return false;
    }
    KelUint8 refIdc = 0, type = 0;
    KelBool more = false;
    bool found = false;
    KelUint count = 0;
    KelUint32 types[kelH264MaxSeiMessages];
    if (KelGetNalUnitFromDataBuffer(&src, &rbsp, &refIdc, &type, &more, false) == KEL_H264_STATUS_Success &&
        KelH264SeiGetNumType(&rbsp, &count, types) == KEL_H264_STATUS_Success) {
        // The loop doesn't stop at a match: with several such messages the last one decides both
        // the content of lnp and the result. Without a match lnp is never constructed, so the
        // caller may read it only after a true result.
        for (KelUint i = 0; i < count; ++i) {
            if (types[i] == kNalSeiLayersNotPresent) {
                KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(lnp, 0, nullptr);
                found = KelH264SeiGetRbsp(&rbsp, i, kNalSeiLayersNotPresent, lnp) == KEL_H264_STATUS_Success;
            }
        }
    }
    KelDataBufferDestruct(&rbsp);
    return found;
}

// Rebuilds the layer tables from the scalability info held by the H.264 decoder, leaving out what
// the message in this NAL unit lists as not present. It therefore has to run after the unit was
// decoded. sLayersByTId gets the present layers only, while tl0Layers also describes absent ones.
void NalUpdateLayerInfo(KelSvcDecoder *d, const KelDataBuffer *nal) {
    const KelH264SvcScalabilityInfoSei *ssei =
        d->h264Decoder.scalabilityInfoBuilt ? &d->h264Decoder.scalabilityInfo : nullptr;
    const KelUint numLayers = ssei != nullptr ? KelH264SvcScalabilityInfoSeiGetNumLyrs(ssei) : 0;
    // Without usable scalability info the counts drop to zero. NalHandleSuccess then sees no
    // temporal layers, takes -1 as the layer count of the level, and measures a non-intra frame
    // against activeSLayers alone.
    if (numLayers == 0 || KelH264SvcScalabilityInfoSeiGetLyrCfgConst(ssei, 0) == nullptr) {
        d->numTemporalLayers = 0;
        d->numTl0SLayers = 0;
        return;
    }
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
    const bool haveLnp = NalReadLayersNotPresent(d, nal, &lnp);
    for (KelSvcDecoderSLayerList &l : d->sLayersByTId) {
        l.count = 0;
    }
    d->numTemporalLayers = 0;
    d->numTl0SLayers = 0;
    for (KelUint i = 0; i < numLayers; ++i) {
        const KelH264SvcScalabilityInfoSeiLyrCfg *layer = KelH264SvcScalabilityInfoSeiGetLyrCfgConst(ssei, i);
        if (layer == nullptr) {
            continue;
        }
        const KelUint8 t = KelH264SvcScalabilityInfoSeiLyrCfgGetTId(layer);
        const KelUint8 dd = KelH264SvcScalabilityInfoSeiLyrCfgGetDId(layer);
        const KelUint8 q = KelH264SvcScalabilityInfoSeiLyrCfgGetQId(layer);
        // t indexes sLayersByTId below, so a level beyond the table is skipped altogether.
        if (t >= kelSvcDecoderMaxTemporalLayers) {
            continue;
        }
        // A layer counts as present unless its id is in the not-present message. With no such
        // message, all layers are present.
        bool present = true;
        if (haveLnp) {
            const KelUint16 id = KelH264SvcScalabilityInfoSeiLyrCfgGetLyrId(layer);
            for (KelUint k = 0; k < KelH264SvcScalabilityInfoLyrsNotPresentSeiGetNumLyrs(&lnp); ++k) {
                if (KelH264SvcScalabilityInfoLyrsNotPresentSeiGetLyrId(&lnp, k) == id) {
                    present = false;
                }
            }
        }
        if (present) {
            // This is the highest present level plus one, not a count of levels: with only levels
            // 0 and 2 present it becomes 3, and sLayersByTId[1] stays empty.
            d->numTemporalLayers = std::max<KelUint32>(d->numTemporalLayers, t + 1u);
            KelSvcDecoderSLayerList &list = d->sLayersByTId[t];
            // When the list of this level is full, the continue also keeps the layer out of the
            // TL0 handling further down.
            if (list.count >= static_cast<KelInt32>(kelSvcDecoderMaxSLayersPerTLayer)) {
                KEL_LOG_ERROR(kelSvcDecoderLogCategory,
                              "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for "
                              "tId, only %d sLayers supported per tId.",
                              t, dd, q, d->sourceId, list.count, kelSvcDecoderMaxSLayersPerTLayer);
                continue;
            }
            list.layers[list.count][0] = dd;
            list.layers[list.count][1] = q;
            list.count += 1;
        }
        const bool sizeKnown = KelH264SvcScalabilityInfoSeiLyrCfgIsFrmSizeInfoPresent(layer);
        // Frame sizes come in macroblocks of 16 by 16 pixels, so 80 by 45 gives 1280 by 720. An
        // unknown size or rate is 0, which never wins in the std::max merge below.
        const KelInt32 width = sizeKnown ? 16 * static_cast<KelInt32>(KelH264SvcScalabilityInfoSeiLyrCfgGetFrmWidthInMbs(layer)) : 0;
        const KelInt32 height = sizeKnown ? 16 * static_cast<KelInt32>(KelH264SvcScalabilityInfoSeiLyrCfgGetFrmHeightInMbs(layer)) : 0;
        const KelInt32 rate = KelH264SvcScalabilityInfoSeiLyrCfgIsFrmRateInfoPresent(layer)
                                  ? static_cast<KelInt32>(KelH264SvcScalabilityInfoSeiLyrCfgGetAvgFrmRate(layer))
                                  : 0;
        // Each layer at level 0 opens an entry of its own in tl0Layers. Layers of higher levels
        // only merge into an entry already there, so they find one only if their level 0
        // counterpart came earlier in the scalability info.
        if (t == 0) {
            if (d->numTl0SLayers < kelSvcDecoderMaxTl0SLayers) {
                d->tl0Layers[d->numTl0SLayers] = KelSvcDecoderTl0Layer{dd, q, width, height, rate};
                d->numTl0SLayers += 1;
            } else {
                KEL_LOG_ERROR(kelSvcDecoderLogCategory,
                              "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for tl0 "
                              "full layer, only %d sLayers supported.",
                              t, dd, q, d->sourceId, kelSvcDecoderMaxTl0SLayers, kelSvcDecoderMaxTl0SLayers);
            }
            continue;
        }
        bool found = false;
        for (KelUint32 k = 0; k < d->numTl0SLayers; ++k) {
            KelSvcDecoderTl0Layer &tl0 = d->tl0Layers[k];
            if (tl0.dependencyId == dd && tl0.qualityId == q) {
                // The entry ends up with the largest values over the temporal levels of the same
                // dependency and quality id: a level 0 rate of 7 and a level 1 rate of 15 leave
                // 15.
                tl0.width = std::max(tl0.width, width);
                tl0.height = std::max(tl0.height, height);
                tl0.frameRate = std::max(tl0.frameRate, rate);
                found = true;
                break;
            }
        }
        if (!found) {
            KEL_LOG_INFO(kelSvcDecoderLogCategory, "No TL0 SLyr found for tId=%d, dId=%d, qId=%d for source %u", t, dd,
                         q, d->sourceId);
        }
    }
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                  "Layer info updated from SSEI for source %u: %lu temporal layers, %lu active S layers for TL0, %lu "
                  "total S layers for TL0.",
                  d->sourceId, static_cast<ulong>(d->numTemporalLayers), static_cast<ulong>(d->sLayersByTId[0].count),
                  static_cast<ulong>(d->numTl0SLayers));
}

// Records which kind of frame the source needs after a failed decode. The need stays until
// NalHandleSuccess clears it for a later unit.
void NalHandleFailure(KelSvcDecoder *d, const NalUnitView &v, KelH264Status status) {
    const KelSvcDecoderCacheEntry *e = v.entry;
    // Above level 0 a missing reference frame is logged as information only; other failures, and
    // those at level 0, are logged as errors.
    if (e->tLevel > 0 && status == KEL_H264_STATUS_MissingRefFrame) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory, NAL_DECODE_FMT "failed: %s (Err #%d).", NAL_DECODE_ARGS(v),
                     KelH264StatusGetString(status), static_cast<int>(status));
    } else {
        KEL_LOG_ERROR(kelSvcDecoderLogCategory, NAL_DECODE_FMT "failed: %s (Err #%d).", NAL_DECODE_ARGS(v),
                      KelH264StatusGetString(status), static_cast<int>(status));
    }
    if (e->isIntra || e->tLevel == 0) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory, "Requesting Intra and marking source %u as needing an I.",
                     d->sourceId);
        d->tLayerNeeded = kelSvcDecoderNeedIntra;
        KelSvcDecoderSendFir(d);
    } else {
        KEL_LOG_INFO(kelSvcDecoderLogCategory, "Marking source %u as needing a temporal level %d frame.", d->sourceId,
                     e->tLevel - 1);
        d->tLayerNeeded = e->tLevel - 1;
    }
}

// Brings the shared state up to date after a successful decode. The mutex was released during the
// decoder call, so other tasks may have moved the frame state on in the meantime; the checks
// against frameTimestamp and tl0FrameTimestamp deal with that. The steps depend on their order:
// layer tables first, then the race check, TL0 records, layer selection and finally display.
void NalHandleSuccess(KelSvcDecoder *d, const NalUnitView &v, KelBool isLateTl0, KelInt32 layers) {
    const KelSvcDecoderCacheEntry *e = v.entry;
    KEL_LOG_INFO(kelSvcDecoderLogCategory,
                 "Decode %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u succeeded: %d layers complete.",
                 NAL_DECODE_ARGS(v), layers);
    // The comparison is modulo 2^16: after 65535, packet 2 is newer by 3 and moves the mark
    // forward, while a late packet leaves it where it is.
    if (!d->haveLastDecodedSeq || SeqLess(d->lastDecodedSeq, e->rtpSeq)) {
        d->lastDecodedSeq = e->rtpSeq;
    }
    d->haveLastDecodedSeq = true;
    const KelUint8 nalType = KelH264RtpPacketGetNalUnitType(v.nal);
    // This has to come before sl and layersForTl are computed, since both should reflect the
    // tables this SEI unit has just changed.
    if (nalType == kelH264NalTypeSei && !d->isAvc) {
        NalUpdateLayerInfo(d, v.nal);
    }
    const KelInt32 sl = GetDecSLyr(d, e->tLevel, e->dLevel, e->qLevel);
    // The number of S layers to expect at this temporal level, capped by maxSLayers: with 3
    // present and a limit of 2 it is 2. The value -1 means the level is unknown, and the steps
    // below test for it.
    const KelInt32 layersForTl =
        e->tLevel < d->numTemporalLayers
            ? std::min(static_cast<KelInt32>(d->maxSLayers), d->sLayersByTId[e->tLevel].count)
            : -1;
    // Only slice units change the layer counts or complete a frame; parameter sets and SEI units
    // pass through without doing so.
    const bool isSlice = KelH264RtpPacketTypeFromNalType(nalType) == KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL;
    if (!isLateTl0) {
        // Two units of one frame can finish in the opposite order. If 2 layers are already
        // recorded and this decode reports 1, taking it over would set the frame back, so
        // everything below is skipped, including display.
        if (e->rtpTimestamp != d->frameTimestamp || layers >= d->frameLayersRecorded) {
            d->frameInProgress = true;
            if (isSlice) {
                d->frameLayersComplete = d->frameLayersRecorded = layers;
            }
        } else {
            KEL_LOG_INFO(kelSvcDecoderLogCategory,
                         "Skipping state update following decoding for %c%c source %u length %lu RTP seq %u%s "
                         "timestamp %lu type %u, due to race: frame completed %d layers, %d layers completed when "
                         "this decode finished.",
                         NAL_DECODE_ARGS(v), d->frameLayersRecorded, layers);
            // A late TL0 unit is compared with the TL0 frame instead, because the current frame
            // may already be a different one.
            return;
        }
    } else if (!(e->rtpTimestamp != d->tl0FrameTimestamp || layers >= d->tl0FrameLayersComplete)) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory,
                     "Skipping state update following decoding for late %c%c source %u length %lu RTP seq %u%s "
                     "timestamp %lu type %u, due to race: TL0 frame completed %d layers, %d layers completed when "
                     "this decode finished.",
                     NAL_DECODE_ARGS(v), d->tl0FrameLayersComplete, layers);
        return;
    }
    if (e->tLevel == 0) {
        // Packets carrying the ids refresh the record of their S layer. One without them makes the
        // record invalid only if it belongs to another TL0 frame or to the next layer due: with 1
        // layer complete, index 1 is invalidated and index 0 is kept.
        if (e->haveIdrIdAndTl0PicIdx && sl != -1) {
            d->tl0IdrPicId[sl] = e->idrPicId;
            d->tl0PicIdx[sl] = e->tl0PicIdx;
            d->tl0Valid[sl] = true;
        } else if (sl != -1 && (e->rtpTimestamp != d->tl0FrameTimestamp || sl == d->tl0FrameLayersComplete)) {
            d->tl0Valid[sl] = false;
        }
        // Updated only after the test above, which needs the count as it was before this unit.
        if (isSlice) {
            d->tl0FrameLayersComplete = layers;
        }
    }
    d->tLayerNeeded = kelSvcDecoderNeedNothing;
    bool changed = false;
    if (e->isIntra && isSlice && layers > 0 && layers != d->activeSLayers) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "I frame of source %u has decoded %d layers; setting %d layers active (was %d).",
                      d->sourceId, layers, layers, d->activeSLayers);
        d->activeSLayers = static_cast<KelUint8>(layers);
        changed = true;
    }
    if (!isLateTl0 && e->tLevel == 0 && layersForTl != -1) {
        // A non-intra TL0 frame with fewer layers can lower the active count but never raise it.
        if (!e->isIntra && d->activeSLayers > layersForTl) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "TL0 frame of source %u has %d layers; setting %d layers active (was %d).",
                          d->sourceId, layersForTl, layersForTl, d->activeSLayers);
            d->activeSLayers = static_cast<KelUint8>(layersForTl);
            changed = true;
        }
        if (d->targetSLayers > layersForTl || (e->isIntra && d->targetSLayers != layersForTl)) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "TL0 frame of source %u has %d layers; setting %d layers as target (was %d).",
                          d->sourceId, layersForTl, layersForTl, d->targetSLayers);
            d->targetSLayers = static_cast<KelUint8>(layersForTl);
            changed = true;
        }
        if (!e->isIntra && d->targetSLayers > d->activeSLayers) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "TL0 frame of source %u has %d layers target, %d active: requesting Intra.",
                          d->sourceId, d->targetSLayers, d->activeSLayers);
            KelSvcDecoderSendFir(d);
        }
    }
    // The decoder is told only about a change, and not while the target is still 0. The action
    // record is written before the call, with the same two values the decoder gets.
    if (changed && d->targetSLayers != 0) {
        const KelUint32 mode = d->activeSLayers == d->targetSLayers ? 1 : 2;
        if (d->serializeBitstreamCallback != nullptr) {
            SerializeDecoderAction(d, kActionSetLayers, nullptr, nullptr, d->targetSLayers, mode);
        }
        const KelH264Status status = KelH264DecoderSetNumSLyrsToDecode(&d->h264Decoder, d->targetSLayers, mode);
        if (status == KEL_H264_STATUS_Success) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu.",
                          d->targetSLayers, mode, d->activeSLayers, static_cast<ulong>(e->rtpTimestamp));
        } else {
            KEL_LOG_ERROR(kelSvcDecoderLogCategory,
                          "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu failed: %s "
                          "(Err #%d).",
                          d->targetSLayers, mode, d->activeSLayers, static_cast<ulong>(e->rtpTimestamp),
                          KelH264StatusGetString(status), static_cast<int>(status));
        }
    }
    // A late TL0 unit never triggers display. A slice whose S layer is not found counts only when
    // there is no layer info at all.
    if (!isLateTl0 && isSlice && (sl != -1 || d->numTemporalLayers == 0)) {
        bool complete;
        if (e->isIntra) {
            complete = layers == layersForTl;
        } else if (d->numTemporalLayers > 0) {
            complete = layers == std::min<KelInt32>(layersForTl, d->activeSLayers);
        } else {
            complete = layers == d->activeSLayers;
        }
        if (complete) {
            // A completed frame is handed to display at once, without waiting for the next
            // timestamp, and the dispatcher is then woken to look for further work.
            DisplayOrResetCurrentFrame(d);
            WakeupDispatcher(d);
        }
    }
}

// Decodes one unit: frame state is set up under the mutex, the mutex is released for the decoder
// call, and the result is handled after taking it again. The caller holds the mutex and must
// expect shared state to have changed on return. The entry and the unit's bytes are used across
// the unlocked stretch, so they have to stay in place until then.
void NalDecode(KelSvcDecoder *d, const NalUnitView &v, KelBool isLateTl0) {
    const KelSvcDecoderCacheEntry *e = v.entry;
    KEL_ASSERT(!(isLateTl0 && e->tLevel != 0));
    // A frame that never reached its full layer count is finished here, when the first unit with
    // another timestamp arrives. This must happen before the fields below are overwritten, as they
    // still describe the old frame.
    if (d->haveLastDecodedSeq && d->frameInProgress && !isLateTl0 && e->rtpTimestamp != d->frameTimestamp) {
        DisplayOrResetCurrentFrame(d);
    }
    // A late TL0 unit belongs to an earlier frame, so it leaves the current frame's fields alone
    // and touches only the TL0 ones below.
    if (!isLateTl0) {
        // The counts are reset before the new timestamp is stored; the other way round, the
        // comparison could never see a change.
        if (e->rtpTimestamp != d->frameTimestamp) {
            d->frameLayersComplete = 0;
            d->frameLayersRecorded = 0;
        }
        d->frameTimestamp = e->rtpTimestamp;
        d->frameIsIntra = e->isIntra;
        d->frameTLevel = e->tLevel;
    }
    if (e->tLevel == 0) {
        if (e->rtpTimestamp != d->tl0FrameTimestamp) {
            d->tl0FrameLayersComplete = 0;
        }
        d->tl0FrameTimestamp = e->rtpTimestamp;
    }
    // A PACSI unit carries information about other units and no picture data. It still starts a
    // new frame above, but it is not passed to the decoder and doesn't advance lastDecodedSeq.
    if (KelH264RtpPacketGetNalUnitType(v.nal) == kelH264NalTypePacsi) {
        return;
    }
    // SerializeDecoderAction computes the same expression for its first flag byte; the two have to
    // agree for the record to match the decoder call.
    const KelBool rFlag = !e->haveLevelInfo || e->tLevel == 0;
    // One record takes several writes. Holding the mutex here keeps records of parallel tasks from
    // mixing.
    if (d->serializeBitstreamCallback != nullptr) {
        SerializeDecoderAction(d, kActionNalUnit, v.nal, e);
    }
    KelUint32 layers = 0;
    // Decoding can take long, and without the mutex other decoder operations can go on meanwhile.
    // Whatever was read from d before this line may be out of date after the lock is taken again.
    KelMutexUnlock(&d->mutex);
    const KelH264Status status = KelH264DecoderDecode(&d->h264Decoder, v.nal, rFlag, e->rtpTimestamp, &layers);
    KelMutexLock(&d->mutex);
    if (status == KEL_H264_STATUS_Success) {
        // An unsupported SEI message counts neither as success nor as failure: tLayerNeeded and
        // the frame counts stay as they are.
        NalHandleSuccess(d, v, isLateTl0, static_cast<KelInt32>(layers));
    } else if (status == KEL_H264_STATUS_UnsupportedSei) {
        KEL_LOG_INFO(kelSvcDecoderLogCategory, NAL_DECODE_FMT "failed: %s (Err #%d).  (Ignored.)", NAL_DECODE_ARGS(v),
                     KelH264StatusGetString(status), static_cast<int>(status));
    } else {
        NalHandleFailure(d, v, status);
    }
}

// Reassembles the fragments entry .. lastSeq into one NAL unit and decodes
// it. A unit that cannot be put together (a fragment gone, out of place or
// too big) is given up; its first fragment keeps decodeStarted.
KelBool NalAssembleFragments(KelSvcDecoderCacheEntry *entry, KelSvcDecoder *d, KelBool isLateTl0, KelUint16 lastSeq,
                             KelUint32 size) {
    KelDataBuffer unit;
    if (KelDataBufferConstruct(&unit, size, d->allocator) == nullptr) {
        return false;
    }
    KelUint8 *out = KelDataBufferGetData(&unit);
    KelSizeT length = 0;
    bool complete = false;
    const KelUint16 first = entry->rtpSeq;
    // The loop ends on equality because sequence numbers wrap: a unit from 65534 to 1 visits
    // 65534, 65535, 0 and 1, where a "less than" test would stop at once.
    for (KelUint16 m = first;; ++m) {
        if (!SlotHolds(d, m)) {
            break;
        }
        KelDataBuffer fragment;
        KelDataBufferConstruct(&fragment, 0, d->allocator);
        KelBool s = false, en = false;
        KelUint8 header = 0;
        const KelBool parsed = KelH264RtpPacketParseFuA(&Slot(d, m)->data, &fragment, &s, &en, &header);
        // The start flag must be set on the first fragment and on no other, and the end flag
        // likewise on the last. This catches fragments of two different units that happen to have
        // adjacent numbers.
        const bool inPlace = parsed && s == (m == first) && en == (m == lastSeq);
        if (!inPlace) {
            KEL_LOG_INFO(kelSvcDecoderLogCategory,
                         "Fragment seq=%d of NAL unit in seq=%d-%d ts=%lu from source %u is out of place; giving the "
                         "unit up.",
                         m, first, lastSeq, static_cast<ulong>(entry->rtpTimestamp), d->sourceId);
            KelDataBufferDestruct(&fragment);
            break;
        }
        // The first fragment also contributes the NAL header byte that the FU-A parser returns
        // separately. With a size of 1000, payloads of 600 and 399 bytes just fit (601 + 399); one
        // byte more gives the unit up before anything is copied past the end.
        const KelSizeT add = KelDataBufferGetLength(&fragment) + (m == first ? 1 : 0);
        if (length + add > size) {
            KEL_LOG_INFO(kelSvcDecoderLogCategory,
                         "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is %s %lu bytes: too big for "
                         "reassembly buffer with size %lu.",
                         first, lastSeq, static_cast<ulong>(entry->rtpTimestamp), d->sourceId,
                         m == lastSeq ? "==" : ">=", static_cast<ulong>(length + add), static_cast<ulong>(size));
            KelDataBufferDestruct(&fragment);
            break;
        }
        if (m == first) {
            out[length++] = header;
        }
        std::memcpy(out + length, KelDataBufferGetDataConst(&fragment), KelDataBufferGetLength(&fragment));
        length += KelDataBufferGetLength(&fragment);
        KelDataBufferDestruct(&fragment);
        if (m == lastSeq) {
            complete = true;
            break;
        }
    }
    if (complete) {
        // size was only the upper bound; the decoder must see just the bytes written.
        KelDataBufferSetLength(&unit, length);
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      "Decoding fragmented %c%c NAL unit in RTP packets %d - %d ts %lu from source %u.",
                      LayerChar(entry->dLevel), LevelChar(entry), first, lastSeq,
                      static_cast<ulong>(entry->rtpTimestamp), d->sourceId);
        // The whole unit is decoded under the first fragment's entry, so lastDecodedSeq receives
        // the first sequence number and not lastSeq.
        NalDecode(d, NalUnitView{&unit, entry, true}, isLateTl0);
        // The fragments are marked only after the decode. The mutex was released in between, so
        // MarkPacketDecoded checks again that each slot still holds its packet.
        for (KelUint16 m = first;; ++m) {
            MarkPacketDecoded(d, m, m != first);
            if (m == lastSeq) {
                break;
            }
        }
    }
    KelDataBufferDestruct(&unit);
    // True also covers a unit that was given up; false is returned only when the reassembly buffer
    // could not be allocated.
    return true;
}

// Calls the callback without a null check, so every path to it has to test
// serializeBitstreamCallback first.
void SerializeWrite(KelSvcDecoder *d, const void *bytes, KelSizeT length) {
    d->serializeBitstreamCallback(d, bytes, length);
}

}  // namespace

// Decodes the packet in entry according to its type and marks it decoded. The mutex is held on
// entry and return but released during each decoder call. lastSeq and reassemblySize matter only
// for fragments. On a false result nothing was decoded and no packet was marked.
KelBool DefragmentAndDecode(KelSvcDecoderCacheEntry *entry, KelSvcDecoder *d, KelBool isLateTl0, KelUint16 lastSeq,
                            KelUint32 reassemblySize) {
    switch (entry->packetType) {
        case KEL_H264_RTP_PACKET_TYPE_STAP_A: {
            KelVector_KelDataBuffer nals;
            KelVectorConstructDefault(&nals, d->allocator);
            if (!KelH264RtpPacketParseStapA(&entry->data, &nals)) {
                KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Error re-parsing STAP-A RTP packet");
                KelVectorDestruct(&nals);
                return false;
            }
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          "Decoding %ld aggregated %c%c NAL units in RTP packet %d ts %lu from source %u.",
                          static_cast<long>(KelVectorSize(&nals)), LayerChar(entry->dLevel), LevelChar(entry),
                          entry->rtpSeq, static_cast<ulong>(entry->rtpTimestamp), d->sourceId);
            // The units are decoded in packet order and share one entry. The packet is marked
            // once, after the last of them, because marking releases its data.
            for (KelDataBuffer *nal = nals.begin; nal != nals.end; ++nal) {
                NalDecode(d, NalUnitView{nal, entry, false}, isLateTl0);
            }
            KelVectorDestruct(&nals);
            MarkPacketDecoded(d, entry->rtpSeq, false);
            return true;
        }
        case KEL_H264_RTP_PACKET_TYPE_FU_A:
            return NalAssembleFragments(entry, d, isLateTl0, lastSeq, reassemblySize);
        default:
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          "Decoding single %c%c NAL unit in RTP packet %d ts %lu from source %u.",
                          LayerChar(entry->dLevel), LevelChar(entry), entry->rtpSeq,
                          static_cast<ulong>(entry->rtpTimestamp), d->sourceId);
            NalDecode(d, NalUnitView{&entry->data, entry, false}, isLateTl0);
            MarkPacketDecoded(d, entry->rtpSeq, false);
            return true;
    }
}

// Releases the data of a decoded packet but leaves the entry valid, so its level and sequence
// number can still be read. A slot that meanwhile holds another packet is left untouched.
void MarkPacketDecoded(KelSvcDecoder *d, KelUint16 seq, KelBool subsequentFragment) {
    static_cast<void>(subsequentFragment);
    if (!SlotHolds(d, seq)) {
        return;
    }
    KelSvcDecoderCacheEntry *e = Slot(d, seq);
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "Marked %c%c (rtp seq %d) decoded for source %u", LayerChar(e->dLevel),
                  LevelChar(e), seq, d->sourceId);
    ReleaseData(e);
    if (e->isIntra && e->haveIdrIdAndTl0PicIdx && e->pacsiStart && e->dLevel == 0) {
        // The start is one cache length behind the newest packet, modulo 2^16. With 256 slots,
        // newest 1000 and seq 990, the entries 744 to 989 are purged; with newest 980 the distance
        // wraps to 65526 and nothing is.
        const KelUint16 start = static_cast<KelUint16>(d->latestReceivedSeq - kelSvcDecoderCacheSize);
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "source %u: purging cache entries in range [%d, %d).", d->sourceId,
                      start, seq);
        // Only the window behind the newest packet, and nothing when the
        // newest lies before this one (after a reset).
        const KelUint16 behind = static_cast<KelUint16>(d->latestReceivedSeq - seq);
        if (behind < kelSvcDecoderCacheSize) {
            for (KelUint16 s = start; s != seq; ++s) {
                KelSvcDecoderCacheEntry *old = Slot(d, s);
                // Different sequence numbers share a slot, so the number is compared before
                // releasing; otherwise a newer packet's data could be dropped.
                if (old->isValid && old->rtpSeq == s && KelDataBufferGetLength(&old->data) != 0) {
                    ReleaseData(old);
                }
            }
        }
    }
    e->decodeStarted = false;
}

// Queues ProcessWakeup on the codec thread pool or, when there is none, on the decoder's own
// single-thread pool. packetsPending is raised first so that the task is already counted when it
// starts, and lowered again if queueing fails; that wakeup is then dropped with just a message.
void WakeupDispatcher(KelSvcDecoder *d) {
    d->packetsPending += 1;
    KelThreadPool *pool = KelDecoderGetCodecThreadPool(&d->baseClass);
    bool queued;
    if (pool != nullptr) {
        queued = KelThreadPoolTryExecute(pool, ProcessWakeup, d);
    } else {
        // The own pool gets its thread on first use. The order of the conditions matters: nothing
        // is queued unless the thread exists or could be created.
        queued = (KelThreadPoolGetNumThreads(&d->dispatcherPool) == 1 ||
                  KelThreadPoolSetNumThreads(&d->dispatcherPool, 1)) &&
                 KelThreadPoolTryExecute(&d->dispatcherPool, ProcessWakeup, d);
    }
    if (!queued) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "Error executing wakeup action in thread pool: queue full?");
        d->packetsPending -= 1;
    }
}

// Writes raw values in the machine's byte order with no padding between them, so field order and
// widths are the format itself. A reader can tell the length of a record only from its action
// code.
void SerializeDecoderAction(KelSvcDecoder *d, DecoderAction action, const KelDataBuffer *nal,
                            const KelSvcDecoderCacheEntry *entry, KelUint32 value0, KelUint32 value1) {
    const KelUint32 code = action;
    SerializeWrite(d, &code, sizeof code);
    switch (action) {
        // Action code, length, NAL bytes, four flag bytes, the sequence number twice, and the
        // timestamp: a 10 byte unit makes a record of 4 + 4 + 10 + 4 + 4 + 4 = 30 bytes.
        case kActionNalUnit: {
            const KelUint32 length = static_cast<KelUint32>(KelDataBufferGetLength(nal));
            SerializeWrite(d, &length, sizeof length);
            SerializeWrite(d, KelDataBufferGetDataConst(nal), length);
            const KelUint8 flags[4] = {static_cast<KelUint8>(!entry->haveLevelInfo || entry->tLevel == 0),
                                       static_cast<KelUint8>(entry->isIntra), entry->dLevel, entry->tLevel};
            SerializeWrite(d, flags, sizeof flags);
            const KelUint16 seq[2] = {entry->rtpSeq, entry->rtpSeq};
            SerializeWrite(d, seq, sizeof seq);
            SerializeWrite(d, &entry->rtpTimestamp, sizeof entry->rtpTimestamp);
            break;
        }
        case kActionDisplayLayer:
            SerializeWrite(d, &value0, sizeof value0);
            break;
        case kActionSetLayers:
            SerializeWrite(d, &value0, sizeof value0);
            SerializeWrite(d, &value1, sizeof value1);
            break;
        // These two actions consist of the code alone.
        case kActionReset:
        case kActionFrameDisplayed:
            break;
    }
}

}  // namespace KelSvcDecoderInternal_
