// The encoder's usual forward path from residual samples to levels, with
// coefficient elimination, and the rate-distortion cost that chooses the
// luma transform size.
//
// KelTransQuant_ transforms and quantises the whole residual workspace like
// KelTrans_ followed by KelQuant_, and then, for inter macroblocks with the
// switch on, drops levels whose run-length cost says they cost more bits
// than they give: an 8x8 luma group at a cost of 16 or less, the whole luma
// at a macroblock total of 28 or less, a chroma component's AC part at a cost
// of 23 or less. Only unit levels can be dropped: a block holding a level of
// magnitude 2 or more costs 255. The low-QP chroma DC drop follows in every
// case. Portable (_C_) and SSE2 (_SSE2_) variants give the same results;
// which one runs is a pure function of the processor-feature word.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCTRANSQUANT_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCTRANSQUANT_H

#include <array>
#include <cstdint>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncLambda.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

// Cost of a unit level by the number of zero levels before it in its scan.
inline constexpr KelUint8 tblCoefVal[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Offsets of the four 4x4 quadrants inside an 8x8 group stored 8 to a row.
inline constexpr KelUint8 tblOffsetRes[4] = {0, 4, 32, 36};
// Zig-zag position of each raster position (4 x row + column) of a 4x4 block.
inline constexpr auto kelEncZigzagOfRaster4x4 = [] {
    std::array<KelUint8, 16> t{};
    for (KelUint8 k = 0; k < 16; ++k) t[4 * KelTblScanOrder4x4[k][1] + KelTblScanOrder4x4[k][0]] = k;
    return t;
}();

// Run-length cost of `quadrants` 4x4 blocks (1 for a chroma block, 4 for an
// 8x8 group read through tblOffsetRes) at `levels` with row pitch `pitch`,
// each walked in zig-zag order with its own run; 255 as soon as a level of
// magnitude 2 or more is met.
KelUint32 KelCoefCost8x8or4x4_(const KelInt16 *levels, KelInt32 pitch, KelInt32 quadrants);

// Whether each 4x4 quantiser scale depends only on whether its row and its
// column are odd (positions 0, 1 and 5 hold the three values): the AVX2
// level bounds compare coefficients by that parity alone.
constexpr bool KelEncQuantScaleByParity_() {
    for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const int at = i % 2 == 0 && j % 2 == 0 ? 0 : i % 2 == 1 && j % 2 == 1 ? 5 : 1;
                if (kelTblV[m][4 * i + j] != kelTblV[m][at]) return false;
            }
    return true;
}

// Blocks of unit levels are mostly coded noise: on noisy and moving clips
// dropping them up to these costs gained 0.1-0.3 dB at equal rate over the
// 4, 5 and 4 used before (the bits go to the blocks that need them). An 8x8
// luma group is dropped at kelEncGroupDropCost or less, the whole luma at a
// total of kelEncLumaDropCost or less, a chroma component's AC part when its
// four blocks (position 0 counted) cost less than kelEncChromaDropCost, with
// no level outside -1..1.
inline constexpr KelUint32 kelEncGroupDropCost = 16;
inline constexpr KelUint32 kelEncLumaDropCost = 28;
inline constexpr KelUint32 kelEncChromaDropCost = 24;

// The elimination's scores of the workspace's levels: cost[g] for each luma
// 8x8 group g with bit g of `groups` set (its four 4x4 blocks' run-length
// costs added, 255 when a level lies outside -1..1), the other entries left
// as they are; and for each chroma component c (0 Cb, 1 Cr) with bit c of
// `comps` set, the result's bit c set when its AC part is dropped (see
// kelEncChromaDropCost) and bit 2 + c when it has a level past position 0.
// Portable (_C_), SSE2 and AVX2 variants give the same scores.
typedef KelUint32 (*KelEncElimScoresFn)(const KelEncResidualWs *w, KelUint32 groups, KelUint32 comps,
                                        KelUint32 cost[4]);
KelUint32 KelEncElimScores_C_(const KelEncResidualWs *w, KelUint32 groups, KelUint32 comps, KelUint32 cost[4]);
KelUint32 KelEncElimScores_SSE2_(const KelEncResidualWs *w, KelUint32 groups, KelUint32 comps, KelUint32 cost[4]);
KelUint32 KelEncElimScores_AVX2_(const KelEncResidualWs *w, KelUint32 groups, KelUint32 comps, KelUint32 cost[4]);
// The variant a processor with these KEL_CPU_FEATURE_* bits runs.
KelEncElimScoresFn KelEncElimScoresFromFeatures(uint32_t features);

// The steps after transform and quantisation on the levels now in the
// workspace: elimination (inter rounding with the switch on), cbpC from the
// chroma levels, the low-QP chroma DC drop. cbpY must describe the luma.
void KelTransQuantEliminate_(KelH264EncSlice *slice, KelUint32 qpY, KelBool isIntra, KelBool coefZeroing);

// The same straight after the quantiser, whose cbpC it trusts: 0 or 1
// leave no chroma AC level to drop and the chroma DC steps done, so only the
// luma can change. Inline: most macroblocks have nothing to drop, and pass
// without a call.
void KelTransQuantEliminateQuantisedWork_(KelH264EncSlice *slice, KelUint32 qpY, KelBool isIntra,
                                          KelBool coefZeroing);
inline void KelTransQuantEliminateQuantised_(KelH264EncSlice *slice, KelUint32 qpY, KelBool isIntra,
                                             KelBool coefZeroing) {
    const KelSlice &s = slice->slice;
    if (s.cbpC == 2 || (!isIntra && coefZeroing && s.cbpY != 0))
        KelTransQuantEliminateQuantisedWork_(slice, qpY, isIntra, coefZeroing);
}

typedef void (*KelTransQuantFn)(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                                const KelUint8 *transform8x8, KelBool coefZeroing);
void KelTransQuant_C_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                      const KelUint8 *transform8x8, KelBool coefZeroing);
void KelTransQuant_SSE2_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                         const KelUint8 *transform8x8, KelBool coefZeroing);
// The variant a processor with these KEL_CPU_FEATURE_* bits runs.
KelTransQuantFn KelTransQuantFromFeatures(uint32_t features);
// Through the choice for this processor (or the one installed with the
// residual kernels' SSE2 choice: both follow the same features).
void KelTransQuant_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                    const KelUint8 *transform8x8, KelBool coefZeroing);

// Distortion (SAD of the 16x16 luma against its reconstruction) plus lambda
// times the estimated bits of the luma levels now in the workspace:
// 0.125 per zero before a group's last level, 1.228 per unit of magnitude,
// 3.802 per non-zero level.
double KelTransQuantGetRDCost(const KelH264EncSlice *slice, KelUint8 transform8x8, KelUint32 qpY,
                              const KelUint8 *srcY, KelInt32 srcPitch, const KelUint8 *recY, KelInt32 recPitch);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCTRANSQUANT_H
