// Helpers shared by the motion-estimation sources: costs, clamps, block
// positions and the start of a 16x16 search.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONINTERNAL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONINTERNAL_H

#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MEHalfPel.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelMEContext.h"

namespace kelme {

inline KelInt32 Clamp(KelInt32 v, KelInt32 lo, KelInt32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// v, which the optimiser can no longer relate to the values it came from:
// else its strength reduction turns base + k * pitch back into a pointer
// moved row by row (or a pointer per plane rather than one offset for both).
[[gnu::always_inline]] inline intptr_t Opaque(intptr_t v) {
    __asm__("" : "+r"(v));
    return v;
}

// The se(v) length of v: 2 floor(log2(codeNum + 1)) + 1, the highest bit
// of codeNum + 1 found at once.
constexpr KelUint32 SeLength(KelInt64 v) {
    const KelUint64 codeNum = v <= 0 ? static_cast<KelUint64>(-2 * v) : static_cast<KelUint64>(2 * v - 1);
    return 2 * static_cast<KelUint32>(std::bit_width(codeNum + 1) - 1) + 1;
}

// se(v) lengths for -1535..1535 (index v + 1535); the last byte is 0. In
// the header, so that its address is known where it is read.
struct BitTable {
    KelUint8 v[3072];
};
constexpr BitTable MakeBitTable() {
    BitTable t{};
    for (int i = 0; i < 3071; ++i) t.v[i] = static_cast<KelUint8>(SeLength(i - 1535));
    return t;
}
inline constexpr BitTable kBitTable = MakeBitTable();

// The table behind KelMEBits (kBitTable.v).
extern const KelUint8 *const kValueToBit;
inline KelUint32 Bits(KelInt32 v) {
    return __builtin_expect(static_cast<KelUint32>(v) + 1535u <= 3070u, 1) ? kBitTable.v[v + 1535] : KelMEBits(v);
}

inline KelUint32 MvCost(KelUint32 lambda, KelInt32 dx, KelInt32 dy) { return lambda * (Bits(dx) + Bits(dy)); }

// An integer position clamped to the macroblock's limits.
inline KelMv ClampInt(const KelMEContext *me, KelInt32 x, KelInt32 y) {
    return {static_cast<KelInt16>(Clamp(x, me->intMin.x, me->intMax.x)),
            static_cast<KelInt16>(Clamp(y, me->intMin.y, me->intMax.y))};
}

// A quarter-sample vector clamped to the macroblock's limits.
inline KelMv ClampQ(const KelMEContext *me, KelMv mv) {
    return {static_cast<KelInt16>(Clamp(mv.x, me->qpelMin.x, me->qpelMax.x)),
            static_cast<KelInt16>(Clamp(mv.y, me->qpelMin.y, me->qpelMax.y))};
}

inline KelUint32 SadInt(KelMEContext *me, KelUint32 bt, KelInt32 x, KelInt32 y) {
    ++me->sadCalls;
    return me->sad[bt](me->orgBlock, me->orgStride, me->refPlane[0] + static_cast<intptr_t>(y) * me->refStride + x,
                       me->refStride);
}

// SAD of the block at quarter-sample vector (mvx, mvy) on a full- or
// half-sample position: read from its plane.
inline KelUint32 SadOnPlane(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelUint32 bt) {
    ++me->sadCalls;
    KelMEHalfPelNeed_(me, mvx, mvy, bt);
    const KelUint8 *ref = me->refPlane[((mvx >> 1) & 1) | (mvy & 2)] + static_cast<intptr_t>(mvy >> 2) * me->refStride +
                          (mvx >> 2);
    return me->sad[bt](me->orgBlock, me->orgStride, ref, me->refStride);
}

// Cost of the integer position (x, y).
inline KelUint32 IntCost(KelMEContext *me, KelMv mvp, KelUint32 bt, KelUint32 lambda, KelInt32 x, KelInt32 y) {
    return SadInt(me, bt, x, y) + MvCost(lambda, 4 * x - mvp.x, 4 * y - mvp.y);
}

// After the zero vector (and any pre-analysed vector) set best and *start:
// the predictor clamped and rounded to whole samples (when rounded), then
// every candidate; strictly cheaper replaces. Returns the best cost.
KelUint32 TryRoundedAndCandidates(KelMEContext *me, KelMv mvp, KelMv *start, KelUint32 bt, KelUint32 lambda,
                                  KelUint32 best, bool rounded);

inline KelImage *const *RefsOf(const KelH264EncSLyrData *layer) {
    return layer->frameList ? layer->frameList->refList[0] : nullptr;
}

// The macroblock's vector limits: in quarter samples, and the integer
// positions whose quarter-sample vector lies inside them. SetLimitsQ and
// SetLimitsInt set the two apart, for a caller that searches only some of
// its macroblocks.
inline void SetLimitsQ(KelMEContext *me, const KelH264EncSLyrData *layer, KelUint32 mbX, KelUint32 mbY) {
    me->mbX = mbX;
    me->mbY = mbY;
    me->qpelMin = {layer->mvMinXQ[mbX], layer->mvMinYQ[mbY]};
    me->qpelMax = {layer->mvMaxXQ[mbX], layer->mvMaxYQ[mbY]};
}
inline void SetLimitsInt(KelMEContext *me) {
    me->intMin = {static_cast<KelInt16>((me->qpelMin.x + 3) >> 2), static_cast<KelInt16>((me->qpelMin.y + 3) >> 2)};
    me->intMax = {static_cast<KelInt16>(me->qpelMax.x >> 2), static_cast<KelInt16>(me->qpelMax.y >> 2)};
}
inline void SetLimits(KelMEContext *me, const KelH264EncSLyrData *layer, KelUint32 mbX, KelUint32 mbY) {
    SetLimitsQ(me, layer, mbX, mbY);
    SetLimitsInt(me);
}

// The source block at (dx, dy) of mb.
inline void PointOrg(KelMEContext *me, const KelH264EncSLyrData *layer, const KelMb *mb, KelInt32 dx, KelInt32 dy) {
    const KelImage *in = layer->inputImage;
    me->orgStride = static_cast<KelInt32>(in->pitchY);
    me->orgBlock = in->luma[0] + mb->inputOffsetY + static_cast<intptr_t>(dy) * me->orgStride + dx;
}

// The reference planes at the block (dx, dy) of mb.
inline void PointRef(KelMEContext *me, const KelImage *ref, const KelMb *mb, KelInt32 dx, KelInt32 dy) {
    me->refStride = static_cast<KelInt32>(ref->pitchY);
    const intptr_t off = mb->reconOffsetY + static_cast<intptr_t>(dy) * me->refStride + dx;
    // The four planes two at a time: each pointer offset, a null one kept.
    static_assert(sizeof(KelUint8 *) == 8, "two plane pointers to a register");
    const __m128i o = _mm_set1_epi64x(static_cast<long long>(off)), zero = _mm_setzero_si128();
    for (int k = 0; k < 4; k += 2) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ref->luma + k));
        const __m128i halves = _mm_cmpeq_epi32(p, zero);
        const __m128i isNull = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(me->refPlane + k), _mm_andnot_si128(isNull, _mm_add_epi64(p, o)));
    }
    KelMEHalfPelPoint_(&me->refHalf, ref, off);
}

// Source and reference at the block (ox, oy) of mb, reference index 0.
inline void PointAt(KelMEContext *me, const KelH264EncSLyrData *layer, const KelMb *mb, KelImage *const *refs,
                    KelUint32 ox, KelUint32 oy) {
    PointOrg(me, layer, mb, static_cast<KelInt32>(ox), static_cast<KelInt32>(oy));
    PointRef(me, refs[0], mb, static_cast<KelInt32>(ox), static_cast<KelInt32>(oy));
}

// KelMEPredictorAddCandidate_, in line where the inter decision adds the
// candidates of every macroblock it searches.
inline void AddCandidate(KelMEContext *me, KelMv mvp, KelMv mv) {
    if (KelMvZero(&mv) || KelMvIsEqual_(&mv, &mvp)) return;
    const KelMv c = ClampQ(me, mv);
    const KelMv i = {static_cast<KelInt16>(c.x >> 2), static_cast<KelInt16>(c.y >> 2)};
    for (KelInt32 k = 0; k < me->candidateCount; ++k)
        if (KelMvIsEqual_(&me->candidates[k], &i)) return;
    if (me->candidateCount < kelMeMaxCandidates) me->candidates[me->candidateCount++] = i;
}

// Neighbour motion cache slot of the 4x4 block blk (block-scan order).
inline KelUint32 MvPos(KelUint32 blk) { return KelTblMVAIdx[blk] + 1u; }
// Reference cache slot of the 8x8 partition part.
inline KelUint32 RefPos(KelUint32 part) { return 5 + (part & 1) + 4 * (part >> 1); }
// Sample offset of sub-block sub (raster in its 8x8 block) of 8x8 block blk.
inline KelUint32 SubX(KelUint32 blk, KelUint32 sub) { return 8 * (blk & 1) + 4 * (sub & 1); }
inline KelUint32 SubY(KelUint32 blk, KelUint32 sub) { return 8 * (blk >> 1) + 4 * (sub >> 1); }

// The start of a 16x16 search (KelMEPredictorFind16x16_), here so that the
// inter decision, which starts most of them, has it in line.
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

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONINTERNAL_H
