// The start of a 16x16 search (KelMEPredictorFind16x16_), in a header so
// that the inter decision, which starts most of them, has it in line.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONSTART16X16_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONSTART16X16_H

#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelMEContext.h"

namespace kelme {

// The 16x16 SAD of mb at the whole-sample position (x, y) on ref, the
// context pointing at mb's block: the skip cost's where it measured the
// same position.
inline KelUint32 Sad16x16At(KelMEContext *me, const KelMb *mb, const KelImage *ref, KelInt32 x, KelInt32 y) {
    KelUint32 sad;
    const KelMv q = {static_cast<KelInt16>(4 * x), static_cast<KelInt16>(4 * y)};
    return KelMESkipSadAt_(me, mb, ref, q, &sad) ? sad : SadInt(me, KEL_ME_BLK_16x16, x, y);
}

// KelMEPredictorFind16x16_: as KelMEPredictorFind_ for a 16x16 block, the
// zero vector, the predictor rounded (when a sample or more from zero), the
// candidates. In still parts the skip vector is zero, and elsewhere mostly
// the predictor: the skip cost measured those positions already, and the
// zero-vector pass before the slices the zero vector (zeroSad, or null).
[[gnu::always_inline]] inline KelUint32 PredictorFind16x16(KelMEContext *me, const KelMb *mb, const KelImage *ref,
                                                           KelMv mvp, KelMv *start, KelUint32 lambda,
                                                           const KelUint32 *zeroSad) {
    const auto cost = [&](KelInt32 x, KelInt32 y) {
        return Sad16x16At(me, mb, ref, x, y) + MvCost(lambda, 4 * x - mvp.x, 4 * y - mvp.y);
    };
    *start = {0, 0};
    KelUint32 best;
    if (KelUint32 sad; zeroSad && !KelMESkipSadAt_(me, mb, ref, KelMv{0, 0}, &sad))
        best = *zeroSad + MvCost(lambda, -mvp.x, -mvp.y);
    else
        best = cost(0, 0);
    if (mvp.x > 3 || mvp.x < -3 || mvp.y > 3 || mvp.y < -3) {
        const KelMv c = ClampQ(me, mvp);
        const KelMv r = ClampInt(me, (c.x + 2) >> 2, (c.y + 2) >> 2);
        const KelUint32 rc = Sad16x16At(me, mb, ref, r.x, r.y) + lambda * (Bits(mvp.x & 3) + Bits(mvp.y & 3));
        if (rc < best) {
            best = rc;
            *start = r;
        }
    }
    for (KelInt32 k = 0; k < me->candidateCount; ++k) {
        const KelMv c = me->candidates[k];
        const KelUint32 cc = cost(c.x, c.y);
        if (cc < best) {
            best = cc;
            *start = c;
        }
    }
    return best;
}

}  // namespace kelme

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONSTART16X16_H
