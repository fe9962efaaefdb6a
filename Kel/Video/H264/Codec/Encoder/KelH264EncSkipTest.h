// The skip test of an inter macroblock: whether the residual its P_Skip
// prediction leaves quantises to no level at the macroblock's QP, luma and
// chroma, under the rules its coding applies (the transform size the layer
// would choose, inter rounding, the layer's coefficient elimination, the
// chroma DC and AC). When it does, coding the macroblock as a 16x16 with the
// skip vector would end as P_Skip with the same samples, so the inter
// decision takes P_Skip without a motion search.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSKIPTEST_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSKIPTEST_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"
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

// srcY/srcCb/srcCr: the macroblock's input samples; predY (pitch
// predPitchY), predCb and predCr (pitch 8): its P_Skip prediction. True when
// the residual leaves no level (cbpY and cbpC 0 after elimination). Uses the
// slice's residual workspace: its coefficients and coded block pattern are
// left as the test leaves them, its predictions unspecified. With the rate-distortion choice
// of the transform size (rule 3) both sizes must leave no level: which one
// the coding would take when only one does is not known without it.
KelBool KelEncSkipTestResidualVanishes_(KelH264EncSlice *es, const KelH264EncSLyrData *layer, const KelMb *mb,
                                        const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                        KelInt32 srcPitchY, KelInt32 srcPitchC, const KelUint8 *predY,
                                        KelInt32 predPitchY, const KelUint8 *predCb, const KelUint8 *predCr);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSKIPTEST_H
