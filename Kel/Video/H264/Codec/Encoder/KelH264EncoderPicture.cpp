// The per-picture driver: compute level, synthetic-input rules, pre-processing,
// each layer picture in turn and the bit history.
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderInternal.h"

using KelH264EncoderInternal::AllocateRates;
using KelH264EncoderInternal::ApplyLayerSettings;
using KelH264EncoderInternal::EncodeLayerPicture;
using KelH264EncoderInternal::GdActive;
using KelH264EncoderInternal::PreProcess;
using KelH264EncoderInternal::SqCfg;
using KelH264EncoderInternal::TakeLayerPicture;

namespace {

// Intra and search effort of layer 0's temporal layers by compute level
// (age-based encoding): skipped intra tries, intra coding mode, 4x4 search
// and the CPU profile whose pre-search range the level takes.
constexpr KelInt32 KelH264ISkipModeForComputeGd[4][4] = {{0, 0, 0, 0}, {1, 1, 2, 2}, {2, 2, 2, 3}, {3, 3, 3, 3}};
constexpr KelInt32 KelH264ICodingModeForComputeGd[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 2, 2}};

// The compute level follows the pictures' age: old pictures (the encoder
// falls behind) raise it by one after 4 in a row above the counter's middle,
// young ones lower it likewise.
void UpdateComputeLevel(KelH264Encoder *enc, KelInt64 age) {
    KelH264EncCfg &c = enc->cfg;
    if (c.ageBasedEncodingMode != 1 || age == 0) return;
    const KelInt32 before = c.ageBasedLevel;
    if (age / 10000000 == 0) {
        if (--c.ageBasedCounter <= 0) {
            c.ageBasedCounter = 4;
            c.ageBasedLevel = std::max(c.ageBasedLevel - 1, 0);
        }
    } else if (++c.ageBasedCounter > 7) {
        c.ageBasedCounter = 4;
        c.ageBasedLevel = std::min(c.ageBasedLevel + 1, 3);
    }
    if (c.ageBasedLevel != before) KEL_LOG_DEBUG(KelLogH264EncoderSts, "Encoder Compute level: %d", c.ageBasedLevel);
    if (c.cpuProfile != 2 && c.cpuProfile != 3) return;
    const auto level = static_cast<KelUint32>(std::clamp(c.ageBasedLevel, 0, 3));
    KelH264EncCpuProfileCfg profile;
    if (KelH264EncoderGetCpuProfileCfg(0, level == 0 ? 2 : 1, &profile) != 0) return;
    for (KelUint32 t = 0; t < 4; ++t) {
        KelH264EncTLyrCfg &tl = enc->sLyrCfg[0].tLyrCfg[t];
        tl.iSkipMode = KelH264ISkipModeForComputeGd[level][t];
        tl.iCodingMode = KelH264ICodingModeForComputeGd[level][t];
        tl.meCfg.use4x4 = level == 0;
        tl.meCfg.hme.srX = profile.sLyrCfg[0].tLyrCfg[t].meCfg.hme.srX;
        tl.meCfg.hme.srY = profile.sLyrCfg[0].tLyrCfg[t].meCfg.hme.srY;
    }
}

// Screen sharing: no degradation, no QP steps between temporal layers and,
// after the first picture, no QP above 46. In temporal mode 4 a high QP
// makes the next (at most) 10 pictures new long-term references, each
// predicting from the last, so the picture sharpens picture by picture.
void SyntheticInputRules(KelH264Encoder *enc, bool idr, KelUint32 *frameType) {
    enc->cfg.gd.gdOn = false;
    for (KelUint32 s = 0; s < enc->numSLyrs; ++s) {
        for (KelH264EncTLyrCfg &t : enc->sLyrCfg[s].tLyrCfg) t.qpDelta = 0;
        if (idr) continue;
        for (KelH264EncQLyrCfg &q : enc->sLyrCfg[s].qLyrCfg) q.rateController.qpMax = 46;
    }
    const KelH264EncLayer_ *top = enc->layers[enc->numSQLyrs - 1];
    if (idr || top->layer.tMode != 4) return;
    if (top->rc.qp < 27) {
        enc->s3CodingCount = 0;
    } else if (enc->s3CodingCount < 10) {
        for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) {
            frameType[i] = 1;
            enc->layers[i]->frameList.frameIdx = 4;  // the cycle's end: the next picture starts one
        }
        ++enc->s3CodingCount;
    }
}

// The bit history after a picture (bitsHistory[0] holds its bits, 0 when it
// was left out): a coded picture's bits are shared with the pictures left
// out since the last one; a left-out picture repeats the last coded share.
void UpdateBitHistory(KelH264Encoder *enc, bool skipped) {
    KelUint32 *h = enc->bitsHistory;
    const KelUint32 n = std::clamp<KelUint32>(enc->bitsHistoryLen, 1, std::size(enc->bitsHistory));
    KelUint32 bits;
    if (!skipped) {
        enc->bitsSum = 0;
        for (KelUint32 k = 0; k < n; ++k) enc->bitsSum += h[k];
        bits = h[0] / KelGdGetBitDivider_(&enc->gd);
        enc->lastCodedBits = bits;
    } else {
        bits = h[0] + enc->lastCodedBits;
    }
    h[0] = bits;
    enc->bitsSumUpdated = bits;
    for (KelUint32 k = 1; k < n; ++k) enc->bitsSumUpdated += h[k];
    for (KelUint32 k = n - 1; k >= 2; --k) h[k] = h[k - 1];
    if (n > 1) h[1] = bits;
    const KelH264EncSLyrData &l0 = enc->layers[0]->layer;
    KelGdResolutionChangeUpdate_(&enc->gd, &l0, enc->fps, enc->cfg.width, enc->cfg.height, l0.temporalId);
}

}  // namespace

KelInt32 KelH264EncoderEncodeFromYuv420Image(KelH264Encoder *enc, const KelInt32 *frameTypeRequest,
                                             const KelYuv420Image *picture, KelH264EncGetOutputBufferFn getOutputBuffer,
                                             KelH264EncProcessEncodedBufferFn processEncodedBuffer, void *userData,
                                             KelInt32 rateHint, const KelInt32 *layerRcMode, KelInt64 age) {
    static_cast<void>(rateHint);
    static_cast<void>(layerRcMode);
    if (!enc || !picture || !getOutputBuffer || !processEncodedBuffer) return 5;
    KelMutexLocker lock(&enc->mutex);
    if (!enc->constructed || !enc->layers[0]) {
        KEL_LOG_FATAL(KelLogH264EncoderSts, "Error! Encoder not constructed/configured correctly.");
        return 2;
    }
    const KelPlane *planes[3] = {&picture->y, &picture->u, &picture->v};
    for (KelUint32 c = 0; c < 3; ++c) {
        const KelUint32 need = c ? enc->cfg.width / 2 : enc->cfg.width, needH = c ? enc->cfg.height / 2 : enc->cfg.height;
        if (!planes[c]->record || !planes[c]->startPixel || planes[c]->record->width < need ||
            planes[c]->record->height < needH) {
            const KelUint32 pw = picture->y.record ? picture->y.record->width : 0;
            const KelUint32 ph = picture->y.record ? picture->y.record->height : 0;
            KEL_LOG_ERROR(KelLogH264EncoderSts,
                          "Encoder not configured to encode the input resolution (%d x %d), configured to encode %d x %d",
                          static_cast<int>(pw), static_cast<int>(ph), static_cast<int>(enc->cfg.width),
                          static_cast<int>(enc->cfg.height));
            return 61;
        }
    }
    // Graceful degradation takes its settings from the configuration (its
    // QP thresholds with layer 0's QP range).
    KelGdSetLowestTemporalLevel_(&enc->gd, enc->cfg.gd.lowestTemporalLevel);
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i)
        KelRCSetSpecialS3Coding_(&enc->layers[i]->rc, GdActive(enc) && enc->cfg.efficientEnhLyrCoding == 1);
    // Frame types: IDR in every layer on the first picture, after a rebuild
    // or a failed picture, or on request; otherwise what the temporal mode's
    // cycle asks for (mode 4 starts a cycle with a long-term reference
    // picture every four pictures).
    bool idr = enc->idrPending || enc->layers[0]->layer.frameCount == 0;
    for (KelUint32 i = 0; frameTypeRequest && i < enc->numSLyrs; ++i) idr = idr || frameTypeRequest[i] == 3;
    // The request is by spatial layer; its quality layers follow it.
    KelUint32 frameType[kelH264EncMaxSQLyrs]{};
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) {
        KelH264EncLayer_ *l = enc->layers[i];
        const KelUint32 asked = frameTypeRequest ? static_cast<KelUint32>(frameTypeRequest[enc->sqSLyr[i]]) : 0;
        frameType[i] = idr ? 3
                           : KelGdGetFrameType_(&enc->gd, asked,
                                                l->layer.tMode, 4, l->layer.frameCount, enc->fps, &l->frameList);
    }
    enc->idrPending = false;
    if (enc->cfg.synthetic) SyntheticInputRules(enc, idr, frameType);
    // Each layer picture's temporal layer (by its position in the temporal
    // cycle) chooses the intra and search settings; known before layer 0's
    // picture is taken from its list.
    KelUint32 positions[kelH264EncMaxSQLyrs]{}, tids[kelH264EncMaxSQLyrs]{};
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) {
        const KelH264EncLayer_ *l = enc->layers[i];
        const KelUint32 p = idr ? 0 : KelFrameListGetTLyr_(&l->frameList, frameType[i]);
        positions[i] = p;
        tids[i] = p == 0 ? 0 : l->layer.tMode <= 2 ? 2 : p % 4 == 0 ? 1 : p % 4 == 2 ? 2 : 3;
    }
    AllocateRates(enc);
    // Graceful degradation may drop this input picture altogether: nothing
    // is coded, no callback is called, and the rate controllers are told of
    // the gap.
    const bool gdOn = GdActive(enc);
    const bool skipped = gdOn && !idr && KelGdSkipFrame_(&enc->gd);
    enc->bitsHistory[0] = 0;
    if (skipped) {
        KelGdInstFpsAddFrame_(&enc->gd.frames, false);
        enc->gd.frameSkipped = true;
        const bool shared = enc->layers[enc->numSQLyrs - 1]->layer.rcMethod == KEL_RC_HIERARCHICAL_SHARED;
        for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) {
            if (shared)
                ++enc->layers[i]->rc.skippedFrames;
            else
                KelRCUpdateVbForSkippedFrameGd_(&enc->gd, &enc->layers[i]->layer, 1, &enc->sqLyrRate[0][0], enc->fps);
        }
        UpdateBitHistory(enc, true);
        return 0;
    }
    KelGdInstFpsAddFrame_(&enc->gd.frames, true);
    enc->gd.frameSkipped = false;
    UpdateComputeLevel(enc, age);
    // Layer 0's picture and list 0 before the pre-processing (with its
    // temporal layer's settings): its motion pre-search and SADs are
    // measured against that list's reference.
    ApplyLayerSettings(enc, 0, tids[0]);
    if (const KelInt32 st = TakeLayerPicture(enc, enc->layers[0], frameType[0]); st != 0) {
        enc->idrPending = true;
        return st;
    }
    PreProcess(enc, picture, idr);
    // Layer by layer from the base: a layer starts once every slice of the
    // layer below was delivered.
    bool dropAbove = false;
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) {
        KelH264EncLayer_ *l = enc->layers[i];
        // No deblocking offsets in the picture after one left out.
        l->layer.dblkOffsetOn =
            SqCfg(enc, i).dblkOffsetEnabled && !(gdOn && !KelGdGetEncoded_(&enc->gd, 1));
        l->dropped = false;
        // The picture's temporal layer (by its position in the temporal
        // cycle) chooses the intra and search settings.
        const KelUint32 p = positions[i], tid = tids[i];
        ApplyLayerSettings(enc, i, tid);
        if (i > 0 && gdOn && !idr) {
            // Degradation thins an enhancement layer by temporal layer (the
            // lower layer's QP not too high for its copy to stand in). Only
            // non-reference pictures are left out, and with one layer left
            // out every layer above it is too: no reconstruction depends on
            // one the encoder does not make.
            const bool nonRef = l->layer.tMode >= 2 && p % 2 == 1;
            const bool gdDrops = !enc->gd.codedMask[i][tid] && enc->layers[i - 1]->rc.qp < 38;
            l->dropped = nonRef && (gdDrops || dropAbove);
            dropAbove = l->dropped;
        }
        const KelInt32 st =
            EncodeLayerPicture(enc, l, i, frameType[i], i == 0, getOutputBuffer, processEncodedBuffer, userData);
        // A picture that did not leave the encoder leaves no reference behind.
        if (st != 0) {
            enc->idrPending = true;
            return st;
        }
        // The layer picture's slices and the packet overhead of each.
        KelUint32 bits = l->dropped ? 0 : l->overheadBits;
        for (const KelH264EncSliceThread_ &th : l->threads) bits += 8 * th.bytesWritten;
        enc->bitsHistory[0] += bits;
    }
    enc->totalBits = enc->bitsHistory[0];
    if (enc->cfg.synthetic)
        KEL_LOG_INFO(KelLogH264EncoderAppSharing, "Assigned Rate = %d, TId = %u, QP = %u, Bits Produced = %u kbits",
                     static_cast<int>(enc->rate.load()), static_cast<unsigned>(enc->layers[0]->layer.temporalId),
                     static_cast<unsigned>(enc->layers[enc->numSQLyrs - 1]->rc.qp),
                     static_cast<unsigned>(enc->totalBits / 1000));
    UpdateBitHistory(enc, false);
    if (enc->cfgChanged && !enc->cfg.synthetic) {
        KelH264EncoderOutputSettings_(enc);
        enc->cfgChanged = false;
    }
    return 0;
}
