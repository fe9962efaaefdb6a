// The intra mode decision of a macroblock: Intra 4x4 (nine modes per block)
// or Intra 16x16 (four modes) for the luma, and one of four chroma modes.
// Intra 8x8 and I_PCM are never chosen.
//
// Costs are sums of absolute differences against the prediction, plus
// lambda (KelTblLambda at the macroblock's QP) times an estimate of the mode
// bits where stated. Modes are tried in a fixed order and a later mode
// replaces the best only when strictly cheaper, so ties keep the earlier
// one: 0, 3, 7, 1, 8, 4, 5, 6, 2 for 4x4 blocks; 0, 1, 3, 2 for 16x16;
// vertical, horizontal, plane, DC for chroma.
//
// Availability bits: 8 left, 4 above, 2 above-right, 1 above-left.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAMODEDECISION_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAMODEDECISION_H

#include <cstdint>
#include <cstring>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

// Flatness threshold of the fast 4x4 analysis, by QP (the same for all).
inline constexpr KelUint8 tblThreshDir[52] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                              10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                              10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                              10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
// Added to the fast search's 4x4 cost (its costs come from source samples).
inline constexpr KelUint16 tblSadDeltaForFast4x4[52] = {
    0,   0,   0,   3,   6,   8,   10,  11,  18,  20,  25,  26,  27,  28,  30,  33,  46,   49,
    59,  74,  80,  86,  110, 121, 146, 153, 179, 210, 224, 256, 296, 315, 375, 415, 473,  512,
    578, 620, 740, 778, 892, 1032, 1076, 1126, 1252, 1356, 1487, 1719, 1832, 2350, 3000, 5000};

// Best 4x4 mode of the block at src, predicted from the samples around nb
// (the reconstruction, or the source itself in the fast search); every mode
// but predMode costs 4 x lambda of mode bits. The best prediction goes to
// pred (16 bytes, rows of 4).
void KelIntra4x4Prediction(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                           KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                           KelUint8 predMode, KelUint16 mask);
// Its forms: the baseline one and one for processors with AVX2 (every
// mode's prediction and cost at once); the choice for a processor with these
// KEL_CPU_FEATURE_* bits.
using KelIntra4x4PredictionFn = void (*)(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                                         KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode,
                                         KelUint8 *pred, KelUint8 predMode, KelUint16 mask);
void KelIntra4x4Prediction_AVX2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                                 KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                                 KelUint8 predMode, KelUint16 mask);
KelIntra4x4PredictionFn KelIntra4x4PredictionFromFeatures(uint32_t features);
// The 4x4 prediction of one mode from the samples around nb (the
// standard's equations, above-right samples substituted when unavailable);
// the mode's neighbours must be available.
void KelIntra4x4Predict_(const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail, KelUint8 mode, KelUint8 *pred);
// Its forms: that one (the baseline) and one for processors with AVX2; the
// choice for a processor with these KEL_CPU_FEATURE_* bits.
using KelIntra4x4PredictFn = void (*)(const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail, KelUint8 mode,
                                      KelUint8 *pred);
void KelIntra4x4Predict_AVX2_(const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail, KelUint8 mode, KelUint8 *pred);
KelIntra4x4PredictFn KelIntra4x4PredictFromFeatures(uint32_t features);
// Best 16x16 mode (SAD only; lambda unused); prediction into pred (pitch 16).
void KelIntra16x16Prediction(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                             KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                             KelUint16 mask);
// Its forms: the baseline one and one for processors with AVX2 (two rows a
// register); the choice for a processor with these KEL_CPU_FEATURE_* bits.
using KelIntra16x16PredictionFn = void (*)(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb,
                                           KelInt32 nbPitch, KelUint8 avail, KelUint32 lambda, KelUint32 *cost,
                                           KelUint8 *mode, KelUint8 *pred, KelUint16 mask);
void KelIntra16x16PredictionBaseline_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                                      KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode,
                                      KelUint8 *pred, KelUint16 mask);
void KelIntra16x16Prediction_AVX2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                                   KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                                   KelUint16 mask);
KelIntra16x16PredictionFn KelIntra16x16PredictionFromFeatures(uint32_t features);
// Best chroma mode (intra_chroma_pred_mode numbering); SAD of both
// components plus lambda times 1, 3, 3, 5 for DC, horizontal, vertical,
// plane. Predictions into predU and predV (pitch 8).
void KelIntraChromaPrediction(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch, const KelUint8 *recU,
                              const KelUint8 *recV, KelInt32 recPitch, KelUint8 avail, KelUint32 lambda,
                              KelUint32 *cost, KelUint8 *mode, KelUint8 *predU, KelUint8 *predV);
// Its forms: the baseline one and one for processors with AVX2 (two rows of
// both components a register); the choice for a processor with these
// KEL_CPU_FEATURE_* bits.
using KelIntraChromaPredictionFn = void (*)(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch,
                                            const KelUint8 *recU, const KelUint8 *recV, KelInt32 recPitch,
                                            KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode,
                                            KelUint8 *predU, KelUint8 *predV);
void KelIntraChromaPredictionBaseline_(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch,
                                       const KelUint8 *recU, const KelUint8 *recV, KelInt32 recPitch, KelUint8 avail,
                                       KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *predU,
                                       KelUint8 *predV);
void KelIntraChromaPrediction_AVX2_(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch,
                                    const KelUint8 *recU, const KelUint8 *recV, KelInt32 recPitch, KelUint8 avail,
                                    KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *predU,
                                    KelUint8 *predV);
KelIntraChromaPredictionFn KelIntraChromaPredictionFromFeatures(uint32_t features);
// The chroma DC prediction of an 8 x 8 block: each four-sample block's mean
// of its own upper and left samples on the diagonal; (4, 0) prefers the
// upper ones, (0, 4) the left ones. From the sums of the upper samples over
// each block column (st) and of the left ones over each block row (sl), the
// four block values in the order (0, 0), (4, 0), (0, 4), (4, 4).
inline void KelIntraChromaDcValues_(const KelInt32 st[2], const KelInt32 sl[2], bool hasT, bool hasL, KelUint32 v[4]) {
    v[0] = v[1] = v[2] = v[3] = 128;
    if (hasT && hasL) {
        v[0] = static_cast<KelUint32>((st[0] + sl[0] + 4) >> 3);
        v[1] = static_cast<KelUint32>((st[1] + 2) >> 2);
        v[2] = static_cast<KelUint32>((sl[1] + 2) >> 2);
        v[3] = static_cast<KelUint32>((st[1] + sl[1] + 4) >> 3);
    } else if (hasT) {
        v[0] = v[2] = static_cast<KelUint32>((st[0] + 2) >> 2);
        v[1] = v[3] = static_cast<KelUint32>((st[1] + 2) >> 2);
    } else if (hasL) {
        v[0] = v[1] = static_cast<KelUint32>((sl[0] + 2) >> 2);
        v[2] = v[3] = static_cast<KelUint32>((sl[1] + 2) >> 2);
    }
}

// The chroma modes costed in the search's order (which breaks ties): with
// the upper samples vertical, then with the left ones horizontal and, with
// the upper-left one too, plane; DC last, always.
template <typename V, typename H, typename P, typename D>
[[gnu::always_inline]] inline void KelIntraChromaModesInOrder_(bool hasT, bool hasL, bool hasUpLeft, V &&vertical,
                                                             H &&horizontal, P &&plane, D &&dc) {
    if (hasT) {
        vertical();
        if (hasL) {
            horizontal();
            if (hasUpLeft) plane();
        }
    } else if (hasL) {
        horizontal();
    }
    dc();
}

// The luma 16x16 modes costed in the search's order (which breaks ties), as
// far as allowed (bit m for mode m) lets them: vertical with the upper
// samples (always), then with the left ones horizontal and, with the
// upper-left one too, plane; DC last (always when no mode is there but DC);
// horizontal alone (always) without the upper samples.
template <typename A, typename V, typename H, typename P, typename D>
[[gnu::always_inline]] inline void KelIntraLuma16x16ModesInOrder_(bool hasT, bool hasL, bool hasUpLeft, A &&allowed,
                                                                V &&vertical, H &&horizontal, P &&plane, D &&dc) {
    if (hasT) {
        vertical();
        if (hasL) {
            if (allowed(1)) horizontal();
            if (hasUpLeft && allowed(3)) plane();
        }
        if (allowed(2)) dc();
    } else if (hasL) {
        horizontal();
        if (allowed(2)) dc();
    } else {
        dc();
    }
}

// Chooses Intra 4x4 (mode 0) or Intra 16x16 (mode 2) for the luma of mb
// (a record of layer->mbList) at the slice's QP, by the layer's
// iCodingMode: 0 full 4x4 search on the reconstruction (coding each block
// with KelTransQuantReconIntra4x4Y_ as it goes), 1 fast search on the
// source, 2 or more no 4x4 search. Fills mb->intraPredModes (mode, 0x80
// when equal to the predicted mode, 0x40 when above it; entry 0 the 16x16
// mode), the workspace's intra predictions and, in the fast search,
// slice->slice.intra4x4Avail.
void KelChooseBestIntraLumaMode(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb, KelUint8 avail,
                                const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY, KelInt32 recPitch,
                                KelUint32 *cost, KelUint8 *mode);
// The same with a limit: the caller rejects a luma cost above it, so the 4x4
// search may stop once its cost passes the limit (intra 16x16 is then the
// only candidate). The 4x4 search also stops once it reaches the 16x16
// cost, which never changes the choice. flatMask16: 0, or the 16x16 modes
// of a source the caller found flat already (KelIntraIsFlat_ at the
// slice's QP, fast search), which is then not analysed again.
void KelChooseBestIntraLumaModeWithin_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                       KelUint8 avail, const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY,
                                       KelInt32 recPitch, KelUint32 limit, KelUint16 flatMask16, KelUint32 *cost,
                                       KelUint8 *mode);

// The eight samples above a 4x4 block, T0 in the low byte: 128 each without
// the row above, T3 repeated for T4..T7 without the block above right.
inline KelUint64 KelIntraTop4x4_(const KelUint8 *above, bool up, bool upRight) {
    KelUint32 t0 = 0x80808080u, t1 = 0x80808080u;
    if (up) {
        std::memcpy(&t0, above, sizeof t0);
        if (upRight)
            std::memcpy(&t1, above + 4, sizeof t1);
        else
            t1 = 0x01010101u * above[3];
    }
    return t0 | KelUint64{t1} << 32;
}

// The fast 4x4 search's analysis of a macroblock's source (16 x 16 at
// src): per 4x4 block (block scan order) the mask of the modes its flat
// directions leave to try; true when 12 or more blocks are flat vertically,
// horizontally or both, with *mask16 the 16x16 modes to try instead of any
// 4x4 search.
bool KelIntraAnalyseFlatness_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *masks, KelUint16 *mask16);
// The four flatness tests of the sixteen 4x4 blocks of the macroblock at
// src with threshold t, as codes in block scan order: bit 0 vertical
// (columns 0 and 2 both flat), 1 horizontal (rows 0 and 2), 2 down-right,
// 3 down-left, a direction flat when |3 a - b - c - d| < t along it. Its
// forms: the baseline one and one for processors with AVX2 (two rows of
// blocks a step); the choice for a processor with these KEL_CPU_FEATURE_*
// bits.
using KelIntraFlatCodesFn = void (*)(const KelUint8 *src, KelInt32 pitch, int t, KelUint8 *codes);
void KelIntraFlatCodesBaseline_(const KelUint8 *src, KelInt32 pitch, int t, KelUint8 *codes);
void KelIntraFlatCodes_AVX2_(const KelUint8 *src, KelInt32 pitch, int t, KelUint8 *codes);
KelIntraFlatCodesFn KelIntraFlatCodesFromFeatures(uint32_t features);
// Its answer and *mask16 alone, for a caller that needs no block masks: it
// stops once too few blocks are left for the answer to be true.
bool KelIntraIsFlat_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *mask16);
// Its forms: the baseline one (SSE2 where the compiler targets it, else
// portable) and one for processors with AVX2 (two rows of blocks a step);
// the choice for a processor with these KEL_CPU_FEATURE_* bits.
using KelIntraIsFlatFn = bool (*)(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *mask16);
bool KelIntraIsFlatBaseline_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *mask16);
bool KelIntraIsFlat_AVX2_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *mask16);
KelIntraIsFlatFn KelIntraIsFlatFromFeatures(uint32_t features);
// The 16x16 modes of a flat macroblock by its counts of blocks flat
// vertically and both (12 or more of those, or else of the horizontal).
inline KelUint16 KelIntraFlatMask16_(int nVert, int nBoth) {
    return nBoth >= 12 ? 1u << 2 : nVert >= 12 ? (1u << 0 | 1u << 2) : (1u << 1 | 1u << 2);
}

// Availability bits with constrained intra prediction applied: a neighbour
// in a macroblock whose mode is above 9 (not intra of this layer) is
// unavailable. mbIdx indexes mbs (raster, widthMbs a row); blk is a 4x4
// block in block scan order, or -1 for the macroblock itself.
KelUint8 KelIntraConstrainAvail_(const KelMb *mbs, KelUint32 mbIdx, KelUint32 widthMbs, KelInt32 blk, KelUint8 avail);

// Codes the sixteen luma blocks of an Intra 4x4 macroblock whose modes a
// fast search chose (mb->intraPredModes, slice->slice.intra4x4Avail), with
// the search's own predictor: each block predicted from the reconstruction
// of the blocks before it. The residual planes go to res (pitch 16).
void KelEncCodeIntra4x4Blocks_(KelH264EncSlice *slice, const KelMb *mb, const KelUint8 *srcY, KelInt32 srcPitch,
                               KelUint8 *recY, KelInt32 recPitch, KelInt16 *res, KelUint32 qp);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAMODEDECISION_H
