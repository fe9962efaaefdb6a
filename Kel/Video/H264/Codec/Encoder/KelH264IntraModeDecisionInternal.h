// The sixteen 4x4 searches of an Intra 4x4 macroblock, written once for the
// forms of the block search: each form of the loop has its search in line.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAMODEDECISIONINTERNAL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAMODEDECISIONINTERNAL_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"

// Intra4x4PredMode of a neighbour block: its mode when its macroblock is
// Intra 4x4 or 8x8, else DC.
inline KelUint8 KelIntraNeighbourMode_(const KelMb &m, KelUint32 blk) {
    return m.mode < 2 ? static_cast<KelUint8>(m.intraPredModes[blk] & 15) : 2;
}

// The blocks of mb in scan order, searched by search (the signature of
// KelIntra4x4Prediction) on the reconstruction when the layer's search is
// the full one (each block coded as it goes) or else on the source, each
// with its mask of modes (masks). Adds the blocks' costs to fixed and
// stops once the sum reaches stop; returns the sum. *plain: the sixteen
// blocks all took one of the modes 0, 1 or 2 (a 16x16 mode then).
template <typename Search>
[[gnu::always_inline]] inline KelUint64 KelIntra4x4BlocksWith_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer,
                                                               KelMb *mb, const KelUint8 *srcY, KelInt32 srcPitch,
                                                               KelUint8 *recY, KelInt32 recPitch,
                                                               const KelUint16 *masks, KelUint32 lambda,
                                                               KelUint64 fixed, KelUint64 stop, bool *plain,
                                                               Search &&search) {
    constexpr KelUint8 kLeft = 8, kUp = 4;
    KelSlice *s = &slice->slice;
    const KelUint32 qp = s->qp;
    const KelMb *mbs = layer->mbList;
    const KelUint32 w = layer->widthMbs;
    const KelUint32 idx = static_cast<KelUint32>(mb - mbs);
    const bool constrained = layer->pps && layer->pps->constrained_intra_pred_flag;
    const bool full = layer->iCodingMode == 0;
    KelUint64 sum = fixed;
    int counts[9] = {};
    for (KelUint32 b = 0; b < 16 && sum < stop; ++b) {
        KelUint8 ba = s->blkNeighbors[b];
        if (constrained) ba = KelIntraConstrainAvail_(mbs, idx, w, static_cast<KelInt32>(b), ba);
        KelUint8 predMode = 2;
        if ((ba & kLeft) && (ba & kUp)) {
            const KelMb &a = KelTblOffsetMbBlkLeft[b] ? mbs[idx - 1] : *mb;
            const KelMb &u = KelTblOffsetMbBlkUp[b] ? mbs[idx - w] : *mb;
            const KelUint8 ma = KelIntraNeighbourMode_(a, KelTblBlkAIdx[b]), mu = KelIntraNeighbourMode_(u, KelTblBlkBIdx[b]);
            predMode = ma < mu ? ma : mu;
        }
        const KelInt32 x = KelEncBlkX_(static_cast<KelInt32>(b)), y = KelEncBlkY_(static_cast<KelInt32>(b));
        const KelUint8 *src = srcY + y * srcPitch + x;
        KelUint32 c = 0;
        KelUint8 m = 2;
        if (full) {
            search(src, srcPitch, recY + y * recPitch + x, recPitch, ba, lambda, &c, &m, slice->ws.predIntra4x4[b],
                   predMode, masks[b]);
            KelTransQuantReconIntra4x4Y_(src, srcPitch, s->intraCoefs + 16 * y + x, 16, recY + y * recPitch + x,
                                         recPitch, slice, qp, b);
        } else {
            search(src, srcPitch, src, srcPitch, ba, lambda, &c, &m, slice->ws.predIntra4x4[b], predMode, masks[b]);
            s->intra4x4Avail[b] = ba;
        }
        mb->intraPredModes[b] = static_cast<KelUint8>(m | (m == predMode ? 0x80 : 0) | (m > predMode ? 0x40 : 0));
        ++counts[m];
        sum += c;
    }
    *plain = counts[0] == 16 || counts[1] == 16 || counts[2] == 16;
    return sum;
}

// Its forms: with the baseline search and with the AVX2 one in line; the
// choice for a processor with these KEL_CPU_FEATURE_* bits.
using KelIntra4x4BlocksFn = KelUint64 (*)(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                          const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY, KelInt32 recPitch,
                                          const KelUint16 *masks, KelUint32 lambda, KelUint64 fixed, KelUint64 stop,
                                          bool *plain);
KelUint64 KelIntra4x4BlocksBaseline_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                     const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY, KelInt32 recPitch,
                                     const KelUint16 *masks, KelUint32 lambda, KelUint64 fixed, KelUint64 stop,
                                     bool *plain);
KelUint64 KelIntra4x4Blocks_AVX2_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                  const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY, KelInt32 recPitch,
                                  const KelUint16 *masks, KelUint32 lambda, KelUint64 fixed, KelUint64 stop,
                                  bool *plain);
KelIntra4x4BlocksFn KelIntra4x4BlocksFromFeatures(uint32_t features);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAMODEDECISIONINTERNAL_H
