// The skip test of an inter macroblock: whether the residual its P_Skip
// prediction leaves quantises to no level at the macroblock's QP, luma and
// chroma, under the rules its coding applies (the transform size the layer
// would choose, inter rounding, the layer's coefficient elimination, the
// chroma DC and AC). When it does, coding the macroblock as a 16x16 with the
// skip vector would end as P_Skip with the same samples, so the inter
// decision takes P_Skip without a motion search.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSKIPTEST_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSKIPTEST_H

#include <cstdint>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"

// The luma SAD of a P_Skip prediction above which the test is not made at
// this QP: residuals that large leave levels in all but a few macroblocks.
// On the benchmark's two noisy 720p clips no prediction whose SAD exceeded
// 5.25 times the QP's skip threshold left a residual without levels (of some
// 230,000 that did), while a third of those that did not were above 6 times.
inline constexpr KelUint32 kelEncSkipTestSadBoundFactor = 6;
inline KelUint32 KelEncSkipTestSadBound_(KelUint32 qp) {
    return kelEncSkipTestSadBoundFactor * KelTblSkipThresh[qp < 52 ? qp : 51];
}

// Whether the test is made for a P_Skip prediction of luma SAD skipSad at
// this QP: only in the top layer (of one or several), under the bound above and under
// three quarters of the picture's background noise level (bgNoiseSad) when
// it has one. A prediction that leaves more than the noise misses some
// motion (a slow zoom, say) by less than the quantiser's dead zone: the
// search follows it with a small vector difference, while P_Skip there lets
// the error grow picture after picture up to the dead zone. Measured at
// equal rate on a zooming clip: 0.4 dB lost with the bound alone; 0.02 dB
// under the whole noise level on one thread and 0.06 on eight (slices cut
// the skip vectors' neighbourhoods), none under three quarters of it. With
// several layers, where the upper layers inherit the lowest one's vectors
// and have no noise level of their own, 0.1 dB in the middle layer of three
// with the bound alone and 0.08 dB in the lowest of two with the noise
// level required there. The top layer of several, which has no noise level,
// is tested only where the inter decision finds the layer below moved as
// the skip vector does and left no residual to predict (the caller's
// check): at most 0.04 dB lost at equal rate there, where a third to two
// thirds of its macroblocks then need no search. (Both in line: the inter
// decision asks for most macroblocks of a top layer.)
inline KelBool KelEncSkipTestWorthTrying_(const KelH264EncSLyrData *layer, KelUint32 qp, KelUint32 skipSad) {
    if (layer->upper || skipSad > KelEncSkipTestSadBound_(qp)) return false;
    return layer->bgNoiseSad == 0 || KelUint64{4} * skipSad < KelUint64{3} * layer->bgNoiseSad;
}

// The test's first step with the 4x4 luma transform, from the quantiser's
// levels (inter rounding, at qpY for the luma and qpC for the chroma) and
// the elimination the coding runs after it (with coefZeroing):
// kelEncSkipTestNone when the coding leaves no level, kelEncSkipTestLevelKept
// when it leaves one, kelEncSkipTestMaybe when only the coding's path can
// tell (chroma DC levels at luma QP 17 or less, which it may drop). The
// elimination is reckoned as the coding's: only unit levels are dropped; an
// 8x8 luma group whose blocks' run-length costs (KelEncSkipTestUnitCost_)
// add up to kelEncGroupDropCost or less, the whole luma when its
// groups' costs add up to kelEncLumaDropCost or less, a chroma
// component's AC part (position 0 of its blocks counted) below
// kelEncChromaDropCost. The forms answer at the first part that
// decides, in a fixed order: the luma groups (a level past 1 keeps), the
// luma's elimination, the chroma DC values, the Cb and Cr AC parts.
// Nothing is stored: most skip predictions tried leave no level, and
// proving it needs neither the levels nor the coefficients.
// srcY/srcCb/srcCr: the macroblock's input samples; predY (pitch
// predPitchY), predCb and predCr (pitch 8): its P_Skip prediction. The
// portable form (_C_) quantises every coefficient; the AVX2 one bounds
// blocks by their sums of absolute residuals first and compares the others'
// magnitudes with the largest that leave levels 0 and 1, with the same
// answer for every input.
enum : KelUint8 { kelEncSkipTestNone = 0, kelEncSkipTestMaybe = 1, kelEncSkipTestLevelKept = 2 };
// The run-length cost of a 4x4 block of unit levels from the mask of its
// non-zero levels in zig-zag order (bit k: position k): a step per level.
inline KelUint32 KelEncSkipTestUnitCost_(KelUint32 zigzagMask) {
    KelUint32 cost = 0, next = 0;
    for (KelUint32 m = zigzagMask & 0xFFFFu; m != 0; m &= m - 1) {
        const KelUint32 k = static_cast<KelUint32>(__builtin_ctz(m));
        cost += tblCoefVal[k - next];
        next = k + 1;
    }
    return cost;
}
typedef KelUint8 (*KelEncSkipTestVerdict4x4Fn)(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                               KelInt32 srcPitchY, KelInt32 srcPitchC, const KelUint8 *predY,
                                               KelInt32 predPitchY, const KelUint8 *predCb, const KelUint8 *predCr,
                                               KelUint32 qpY, KelUint32 qpC, KelBool coefZeroing);
KelUint8 KelEncSkipTestVerdict4x4_C_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                     KelInt32 srcPitchY, KelInt32 srcPitchC, const KelUint8 *predY,
                                     KelInt32 predPitchY, const KelUint8 *predCb, const KelUint8 *predCr,
                                     KelUint32 qpY, KelUint32 qpC, KelBool coefZeroing);
KelUint8 KelEncSkipTestVerdict4x4_AVX2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                        KelInt32 srcPitchY, KelInt32 srcPitchC, const KelUint8 *predY,
                                        KelInt32 predPitchY, const KelUint8 *predCb, const KelUint8 *predCr,
                                        KelUint32 qpY, KelUint32 qpC, KelBool coefZeroing);
// The form a processor with these KEL_CPU_FEATURE_* bits runs, and the one
// this processor runs (chosen before main).
KelEncSkipTestVerdict4x4Fn KelEncSkipTestVerdict4x4FromFeatures(uint32_t features);
extern const KelEncSkipTestVerdict4x4Fn kelEncSkipTestVerdict4x4_;

// The test the way the coding runs it: its residual, transform and
// quantiser and elimination, for each transform size the rule asks.
KelBool KelEncSkipTestResidualVanishesByCoding_(KelH264EncSlice *es, const KelH264EncSLyrData *layer,
                                                const KelMb *mb, const KelUint8 *srcY, const KelUint8 *srcCb,
                                                const KelUint8 *srcCr, KelInt32 srcPitchY, KelInt32 srcPitchC,
                                                const KelUint8 *predY, KelInt32 predPitchY, const KelUint8 *predCb,
                                                const KelUint8 *predCr);

// The skip test. srcY/srcCb/srcCr: the macroblock's input samples; predY
// (pitch predPitchY), predCb and predCr (pitch 8): its P_Skip prediction.
// True when the residual leaves no level (cbpY and cbpC 0 after
// elimination). Uses the slice's residual workspace: its coded block
// pattern is 0 when the test is true, and its coefficients and predictions
// unspecified. With the rate-distortion choice of the transform size (rule
// 3) both sizes must leave no level: which one the coding would take when
// only one does is not known without it. In line: with the 4x4 transform
// the first step answers all tries but a few at low QP.
inline KelBool KelEncSkipTestResidualVanishes_(KelH264EncSlice *es, const KelH264EncSLyrData *layer,
                                               const KelMb *mb, const KelUint8 *srcY, const KelUint8 *srcCb,
                                               const KelUint8 *srcCr, KelInt32 srcPitchY, KelInt32 srcPitchC,
                                               const KelUint8 *predY, KelInt32 predPitchY, const KelUint8 *predCb,
                                               const KelUint8 *predCr) {
    if (layer->transformSelection == 0) {
        const KelUint8 r = kelEncSkipTestVerdict4x4_(srcY, srcCb, srcCr, srcPitchY, srcPitchC, predY, predPitchY,
                                                     predCb, predCr, mb->qp, mb->qpC, layer->coefZeroing);
        if (r == kelEncSkipTestNone) {
            es->slice.cbpY = es->slice.cbpC = 0;
            return true;
        }
        if (r == kelEncSkipTestLevelKept) return false;
    }
    return KelEncSkipTestResidualVanishesByCoding_(es, layer, mb, srcY, srcCb, srcCr, srcPitchY, srcPitchC, predY,
                                                   predPitchY, predCb, predCr);
}

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSKIPTEST_H
