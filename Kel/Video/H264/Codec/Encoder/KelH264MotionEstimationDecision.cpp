// The base-layer inter decision of a macroblock (P_Skip, background
// shortcut, 16x16, 16x8, 8x16, 8x8 with sub-partitions), the P_Skip cost,
// the macroblock update that writes vectors and differences, and the motion
// compensation that builds the prediction a decoder builds.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSkipTest.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeChroma.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationMvp.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncNeighborMv.h"

using namespace kelme;
using namespace kelmemvp;

namespace {

KelUint32 MbIndex(const KelH264EncSLyrData *layer, const KelMb *mb) {
    return static_cast<KelUint32>(mb - layer->mbList);
}

bool NewlyExposed(const KelH264EncSLyrData *layer, KelUint32 idx) {
    return layer->newlyExposedBgd && layer->newlyExposedBgd[idx];
}

// ClampQ with both components in one register (the limits of every
// macroblock hold the zero vector, so their minimum lies below their
// maximum and the order of the two clamps does not matter).
inline KelMv ClampLanes(const KelMEContext *me, KelMv mv) {
    const __m128i v = _mm_cvtsi32_si128(Word(mv));
    return FromWord(_mm_cvtsi128_si32(_mm_min_epi16(_mm_max_epi16(v, _mm_cvtsi32_si128(Word(me->qpelMin))),
                                                    _mm_cvtsi32_si128(Word(me->qpelMax)))));
}

// SetLimitsQ with each limit stored as one word: the skip cost's clamp
// reads them so a moment later, which two halves stored apart would keep
// waiting for the stores.
inline void SetLimitsQWords(KelMEContext *me, const KelH264EncSLyrData *layer, KelUint32 mbX, KelUint32 mbY) {
    me->mbX = mbX;
    me->mbY = mbY;
    const auto pair = [](KelInt16 x, KelInt16 y) {
        return FromWord(static_cast<KelInt32>(static_cast<KelUint16>(x) | static_cast<KelUint32>(static_cast<KelUint16>(y)) << 16));
    };
    me->qpelMin = pair(layer->mvMinXQ[mbX], layer->mvMinYQ[mbY]);
    me->qpelMax = pair(layer->mvMaxXQ[mbX], layer->mvMaxYQ[mbY]);
}

// AddCandidate with the kept vector stored as one word (the partition
// searches that follow read the candidates as words at once): clamped and
// rounded to whole samples in one register, compared as words.
inline void AddCandidateWord(KelMEContext *me, KelMv mvp, KelMv mv) {
    if (Word(mv) == 0 || Word(mv) == Word(mvp)) return;
    const KelInt32 i = _mm_cvtsi128_si32(_mm_srai_epi16(_mm_cvtsi32_si128(Word(ClampLanes(me, mv))), 2));
    const KelInt32 n = me->candidateCount;
    for (KelInt32 k = 0; k < n; ++k)
        if (Word(me->candidates[k]) == i) return;
    if (n < kelMeMaxCandidates) {
        std::memcpy(&me->candidates[n], &i, sizeof i);
        me->candidateCount = n + 1;
    }
}

// SetLimitsInt with the two limits' components in one register: the
// positions whose quarter-sample vector lies within them, the lower ones
// rounded up (the limits are far below 2^15, no sum overflows 16 bits).
inline void SetLimitsIntLanes(KelMEContext *me) {
    const __m128i q = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Word(me->qpelMin)), _mm_cvtsi32_si128(Word(me->qpelMax)));
    const __m128i r = _mm_srai_epi16(_mm_add_epi16(q, _mm_setr_epi16(3, 3, 0, 0, 0, 0, 0, 0)), 2);
    me->intMin = FromWord(_mm_cvtsi128_si32(r));
    me->intMax = FromWord(_mm_cvtsi128_si32(_mm_srli_si128(r, 4)));
}

// Two 8x8 blocks held row after row (pitch 8), cb and cr, to the rows of
// dstCb and dstCr (pitch): two rows a load, the two planes' rows at the
// same offsets (one offset step for both).
void CopyBlocks8x8(const KelUint8 *cb, const KelUint8 *cr, KelUint8 *dstCb, KelUint8 *dstCr, intptr_t pitch) {
    for (intptr_t r = 0, to = 0, next = pitch; r < 8;
         r += 2, to = Opaque(to + 2 * pitch), next = Opaque(next + 2 * pitch)) {
        const __m128d b = _mm_loadu_pd(reinterpret_cast<const double *>(cb + 8 * r));
        const __m128d c = _mm_loadu_pd(reinterpret_cast<const double *>(cr + 8 * r));
        _mm_storel_pd(reinterpret_cast<double *>(dstCb + to), b);
        _mm_storeh_pd(reinterpret_cast<double *>(dstCb + next), b);
        _mm_storel_pd(reinterpret_cast<double *>(dstCr + to), c);
        _mm_storeh_pd(reinterpret_cast<double *>(dstCr + next), c);
    }
}

// Two rows of eight samples (src and src + pitch) to 16 bytes at dst.
inline void CopyRows2(const KelUint8 *src, intptr_t pitch, KelUint8 *dst) {
    const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src)));
    const __m128d both = _mm_loadh_pd(lo, reinterpret_cast<const double *>(src + pitch));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_castpd_si128(both));
}

// A whole macroblock's chroma at a whole-sample position (most skip vectors
// of a still picture), cb and cr its blocks: both copied here, row by row,
// as the interpolation copies them, without its two calls each.
[[gnu::noinline]] void CopyChroma8x8(const KelUint8 *cb, const KelUint8 *cr, intptr_t pitch, KelUint8 *dstCb,
                                     KelUint8 *dstCr, intptr_t dstPitch) {
    if (dstPitch == 8) {
        // Rows one after another (the workspace's and the skip cost's
        // blocks): two rows to a register, one store for both.
        for (intptr_t r = 0; r < 8; r += 2) {
            CopyRows2(cb + r * pitch, pitch, dstCb + 8 * r);
            CopyRows2(cr + r * pitch, pitch, dstCr + 8 * r);
        }
        return;
    }
    // The two planes' rows at the same offsets: one offset for both
    // sources, one for both destinations.
    for (intptr_t r = 0, from = 0, to = 0; r < 8; ++r, from = Opaque(from + pitch), to += dstPitch) {
        std::memcpy(dstCb + to, cb + from, 8);
        std::memcpy(dstCr + to, cr + from, 8);
    }
}

// The chroma of a partition smaller than the macroblock: the chroma of a
// 16x8, 8x16 or 8x8 block (8x4, 4x8, 4x4) both planes in one call, of a
// smaller one each plane interpolated.
[[gnu::noinline]] void PredictChromaPart(const KelImage *ref, intptr_t off, KelInt32 pitch, KelMv mv, KelUint32 w,
                                         KelUint32 h, KelUint8 *dstCb, KelUint8 *dstCr, KelInt32 dstPitch) {
    if (w >= 4 && h >= 4) {
        const intptr_t at = off + static_cast<intptr_t>(mv.y >> 3) * pitch + (mv.x >> 3);
        return KelMEChromaPartPair_AUTO_(ref->chroma[0] + at, ref->chroma[1] + at, pitch, dstCb, dstCr, dstPitch,
                                         mv.x & 7, mv.y & 7, w, h);
    }
    KelInterpolateChroma(ref->chroma[0] + off, pitch, dstCb, dstPitch, mv.x, mv.y, static_cast<KelInt32>(w),
                         static_cast<KelInt32>(h));
    KelInterpolateChroma(ref->chroma[1] + off, pitch, dstCr, dstPitch, mv.x, mv.y, static_cast<KelInt32>(w),
                         static_cast<KelInt32>(h));
}

// The full- or half-sample block of ref at offset read at mv (mv even):
// its plane's.
inline const KelUint8 *EvenLumaBlock(const KelImage *ref, intptr_t offset, KelMv mv) {
    return ref->luma[((mv.x >> 1) & 1) | (mv.y & 2)] + offset + static_cast<intptr_t>(mv.y >> 2) * ref->pitchY +
           (mv.x >> 2);
}

// A 16x16 block copied, four rows a group addressed from its first (one
// pointer step a group rather than a row).
inline void CopyLuma16x16(const KelUint8 *src, intptr_t pitch, KelUint8 *dst, intptr_t dstPitch) {
    const intptr_t pitch2 = Opaque(2 * pitch), pitch3 = Opaque(3 * pitch);
    const intptr_t dstPitch2 = Opaque(2 * dstPitch), dstPitch3 = Opaque(3 * dstPitch);
    for (int r = 0; r < 16; r += 4, src += 4 * pitch, dst += 4 * dstPitch) {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + dstPitch, src + pitch, 16);
        std::memcpy(dst + dstPitch2, src + pitch2, 16);
        std::memcpy(dst + dstPitch3, src + pitch3, 16);
    }
}

// Chroma prediction of a w x h block (chroma samples) at (cx, cy) in the
// macroblock's chroma, vector mv in quarter luma samples. In line, so that
// a macroblock's block calls its kernel directly.
[[gnu::always_inline]] inline void PredictChroma(const KelImage *ref, const KelMb *mb, KelUint32 cx, KelUint32 cy,
                                                 KelMv mv, KelUint32 w, KelUint32 h, KelUint8 *dstCb, KelUint8 *dstCr,
                                                 KelInt32 dstPitch) {
    const KelInt32 pitch = static_cast<KelInt32>(ref->pitchC);
    const intptr_t off = mb->reconOffsetC + static_cast<intptr_t>(cy) * pitch + static_cast<intptr_t>(cx);
    if (w != 8 || h != 8) return PredictChromaPart(ref, off, pitch, mv, w, h, dstCb, dstCr, dstPitch);
    const intptr_t at = off + static_cast<intptr_t>(mv.y >> 3) * pitch + (mv.x >> 3);
    const KelUint8 *cb = ref->chroma[0] + at, *cr = ref->chroma[1] + at;
    // Between samples: both planes in one call.
    if ((mv.x | mv.y) & 7) return KelMEChromaPair_AUTO_(cb, cr, pitch, dstCb, dstCr, dstPitch, mv.x & 7, mv.y & 7);
    CopyChroma8x8(cb, cr, pitch, dstCb, dstCr, dstPitch);
}

}  // namespace

void KelMcLumaBlk_(const KelUint8 *const planes[4], KelInt32 refPitch, KelMv mv, KelUint8 *dst, KelInt32 dstPitch,
                   KelUint32 blockType) {
    KelMEQPelPredict_(planes, refPitch, mv.x, mv.y, dst, dstPitch, KelTblBlkDim[blockType][0],
                      KelTblBlkDim[blockType][1]);
}

namespace {

// The chroma of the P_Skip prediction kept for the macroblock the skip cost
// was made for.
[[gnu::always_inline]] inline void SkipChromaPredict(KelMEContext *me, const KelMb *mb, KelImage *const *refs) {
    PredictChroma(refs[0], mb, 0, 0, me->clampedSkipMv, 8, 8, me->skipPredCb, me->skipPredCr, 8);
    me->skipPredChromaOn = 1;
}

// SkipChromaPredict and the prediction's SAD (Cb and Cr).
KelUint32 SkipChroma(KelMEContext *me, const KelH264EncSLyrData *layer, const KelMb *mb, KelImage *const *refs) {
    SkipChromaPredict(me, mb, refs);
    const KelImage *in = layer->inputImage;
    const KelInt32 pc = static_cast<KelInt32>(in->pitchC);
    return KelSAD8x8PairPacked_SSE2_(in->chroma[0] + mb->inputOffsetC, in->chroma[1] + mb->inputOffsetC, pc,
                                     me->skipPredCb, me->skipPredCr);
}

// Whether the residual of the P_Skip prediction the skip cost made for mb
// quantises to nothing (its chroma made here when the cost left it out).
bool SkipResidualVanishes(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice, const KelMb *mb,
                          KelImage *const *refs) {
    // The test needs the prediction only, not its SAD.
    if (!me->skipPredChromaOn) SkipChromaPredict(me, mb, refs);
    const KelUint8 *predY = me->skipPredY;
    KelInt32 predPitch = 16;
    if (!me->skipPredLumaOn) {
        // A full- or half-sample prediction is read from its plane, where
        // the skip cost read it (and had its half samples made): the test
        // copies it once.
        const KelMv v = me->skipPredMv;
        predY = me->refPlane[((v.x >> 1) & 1) | (v.y & 2)] + static_cast<intptr_t>(v.y >> 2) * me->refStride +
                (v.x >> 2);
        predPitch = me->refStride;
    }
    const KelImage *in = layer->inputImage;
    return KelEncSkipTestResidualVanishes_(slice, layer, mb, in->luma[0] + mb->inputOffsetY,
                                           in->chroma[0] + mb->inputOffsetC, in->chroma[1] + mb->inputOffsetC,
                                           static_cast<KelInt32>(in->pitchY), static_cast<KelInt32>(in->pitchC),
                                           predY, predPitch, me->skipPredCb, me->skipPredCr);
}

}  // namespace

namespace {

// The P_Skip cost's luma (KelMESkipModeCost_ without the chroma SAD), in
// line in the decision. analysis: the macroblock's, whose zero-vector SAD
// stands for the zero skip vector's when the pre-processing measured it
// against refs[0] (or null: measured here). mvSkip holds the skip vector.
inline KelUint32 SkipLumaCost(KelMEContext *me, const KelH264EncSLyrData *layer, const KelMb *mb,
                              KelImage *const *refs, const KelMbAnalysis *analysis) {
    PointAt(me, layer, mb, refs, 0, 0);
    me->clampedSkipMv = ClampLanes(me, me->mvSkip);
    const KelMv v = me->clampedSkipMv;
    // A full- or half-sample prediction is a plane itself: no copy needed.
    const bool onPlane = !(v.x & 1) && !(v.y & 1);
    KelMEHalfPelNeed_(me, v.x, v.y, KEL_ME_BLK_16x16);
    if (!onPlane) KelMcLumaBlk_(me->refPlane, me->refStride, v, me->skipPredY, 16, KEL_ME_BLK_16x16);
    me->skipPredMb = mb;
    me->skipPredRef = refs[0];
    me->skipPredMv = v;
    me->skipPredLumaOn = !onPlane;
    me->skipPredChromaOn = 0;
    if (onPlane) {
        // Most skip vectors of a still picture are zero, a SAD the
        // pre-processing measured for the same input and reference.
        if ((v.x | v.y) == 0 && analysis && layer->zeroSadRef == refs[0]) {
            ++me->sadCalls;
            return me->skipPredSad = analysis->zeroSad;
        }
        // (SadOnPlane without its request for the half samples, made above.)
        ++me->sadCalls;
        const KelUint8 *ref = me->refPlane[((v.x >> 1) & 1) | (v.y & 2)] +
                              static_cast<intptr_t>(v.y >> 2) * me->refStride + (v.x >> 2);
        return me->skipPredSad = me->sad[KEL_ME_BLK_16x16](me->orgBlock, me->orgStride, ref, me->refStride);
    }
    ++me->sadCalls;
    return me->skipPredSad = me->sad[KEL_ME_BLK_16x16](me->orgBlock, me->orgStride, me->skipPredY, 16);
}

}  // namespace

KelUint32 KelMESkipModeCost_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *, const KelMb *mb,
                             KelImage *const *refs, KelBool withChroma, KelUint32 *chromaSad) {
    const KelUint32 sad = SkipLumaCost(me, layer, mb, refs, nullptr);
    *chromaSad = withChroma ? SkipChroma(me, layer, mb, refs) : 0;
    return sad;
}

namespace {

// KelMEIsBgd16x16Blk_, in line in the decision (most macroblocks are not
// background and leave at once).
inline bool IsBgd16x16(KelMEContext *me, const KelH264EncSLyrData *layer, KelMb *mb, KelUint32 idx,
                       const KelMbAnalysis *analysis, KelUint32 *cost, KelUint32 lambda) {
    *cost = analysis->zeroSad;
    if (!KelMbAnalysisIsBackground(analysis)) {
        mb->mbType = 0;
        return false;
    }
    // In a noisy picture no static macroblock comes under the QP's threshold:
    // a background one whose zero-vector SAD is under the background's mean
    // (its noise level) is as still as the rest of the background and is
    // skipped too.
    const KelUint32 noise = layer->bgNoiseSad;
    const KelUint32 thresh = KelTblSkipThresh[mb->qp] > noise ? KelTblSkipThresh[mb->qp] : noise;
    if (analysis->zeroSad >= thresh || NewlyExposed(layer, idx) || !KelMvZero(&me->mvSkip)) {
        *cost += MvCost(lambda, me->mvp16x16.x, me->mvp16x16.y);
        me->mv16x16 = {0, 0};
        mb->mbType = 0;
        return !layer->searchBackgroundOn;
    }
    mb->mbType = 9;
    me->clampedSkipMv = {0, 0};
    return true;
}

}  // namespace

namespace {

// AddCandidate of the pre-search's four vectors (mv[0], mv[4], mv[8] and
// mv[12]) into an empty list, in that order: the four clamped and rounded
// to whole samples at once, then each kept unless zero, the predictor or
// one already kept (compared as packed words).
[[gnu::always_inline]] inline void PreSearchCandidates(KelMEContext *me, KelMv mvp, const KelMv *mv) {
    const __m128i v = _mm_setr_epi32(Word(mv[0]), Word(mv[4]), Word(mv[8]), Word(mv[12]));
    const __m128i lo = _mm_set1_epi32(Word(me->qpelMin)), hi = _mm_set1_epi32(Word(me->qpelMax));
    alignas(16) KelInt32 w[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(w), _mm_srai_epi16(_mm_min_epi16(_mm_max_epi16(v, lo), hi), 2));
    const __m128i skip = _mm_or_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()), _mm_cmpeq_epi32(v, _mm_set1_epi32(Word(mvp))));
    const int keep = ~_mm_movemask_ps(_mm_castsi128_ps(skip));
    KelInt32 n = 0;
    KelInt32 got[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        if (!(keep >> k & 1)) continue;
        bool seen = false;
        for (KelInt32 j = 0; j < n; ++j) seen |= got[j] == w[k];
        if (seen) continue;
        got[n] = w[k];
        std::memcpy(&me->candidates[n], &w[k], sizeof w[k]);
        ++n;
    }
    me->candidateCount = n;
}

}  // namespace

namespace {

// KelMEIntSearch16x16_ after the start (whose SADs read the pointers the
// skip cost set, the macroblock's): where the AVX2 form's search is
// installed and the layer below offers no vector, its search of the type
// called here directly, the pointers kept.
[[gnu::always_inline]] inline KelUint32 Search16x16(KelMEContext *me, const KelH264EncSLyrData *layer,
                                                    KelH264EncSlice *slice, const KelMb *mb, KelImage *const *refs,
                                                    KelUint32 lambda, KelMv start, KelUint32 startCost) {
    if (me->elBaseOn || me->intSearch != KelMEIntSearch_ || me->diamond != KelMEDiamond_AVX2_) [[unlikely]]
        return KelMEIntSearch16x16_(me, layer, slice, mb, refs, lambda, start, startCost);
    me->refIdx16x16 = 0;
    me->elBaseKept = 0;
    KelMv r;
    const KelUint32 cost = kelMEDiamondOfType_AVX2_[KEL_ME_BLK_16x16](me, me->mvp16x16, &r, KEL_ME_BLK_16x16, lambda,
                                                                     start, startCost, me->maxDiamondSteps);
    me->mv16x16 = {static_cast<KelInt16>(4 * r.x), static_cast<KelInt16>(4 * r.y)};
    me->cost16x16 = cost;
    return cost;
}

// KelMEIntSearch16x8_ (BT 16x8) or KelMEIntSearch8x16_ (BT 8x16) of
// partition part: where the AVX2 form's start and search are installed,
// called here directly (no call of the partition's search and its test).
template <KelUint32 BT>
[[gnu::always_inline]] inline KelUint32 SearchHalf(KelMEContext *me, const KelH264EncSLyrData *layer,
                                                   KelH264EncSlice *slice, const KelMb *mb, KelImage *const *refs,
                                                   KelUint32 lambda, KelUint32 part) {
    static_assert(BT == KEL_ME_BLK_16x8 || BT == KEL_ME_BLK_8x16);
    constexpr bool kIs16x8 = BT == KEL_ME_BLK_16x8;
    if (me->intSearch != KelMEIntSearch_ || me->diamond != KelMEDiamond_AVX2_) [[unlikely]] {
        return kIs16x8 ? KelMEIntSearch16x8_(me, layer, slice, mb, refs, lambda, part)
                       : KelMEIntSearch8x16_(me, layer, slice, mb, refs, lambda, part);
    }
    PointAt(me, layer, mb, refs, kIs16x8 ? 0 : 8 * part, kIs16x8 ? 8 * part : 0);
    KelMv r;
    const KelUint32 cost =
        kelMEStartAndDiamondOfType_AVX2_[BT](me, kIs16x8 ? me->mvp16x8[part] : me->mvp8x16[part], &r, lambda,
                                             me->maxDiamondSteps);
    const KelMv v = {static_cast<KelInt16>(4 * r.x), static_cast<KelInt16>(4 * r.y)};
    if constexpr (kIs16x8) {
        me->refIdx16x8[part] = 0;
        me->mv16x8[2 * part] = me->mv16x8[2 * part + 1] = v;
        me->costPart16x8[part] = me->cost16x8 = cost;
    } else {
        me->refIdx8x16[part] = 0;
        me->mv8x16[part] = me->mv8x16[part + 2] = v;
        me->costPart8x16[part] = me->cost8x16 = cost;
    }
    return cost;
}

// The four 8x8 blocks' searches, as KelMEIntSearch8x8_ makes each: the
// block's predictor just before its search (which stores its vector in the
// cache, where the next blocks' predictors read it). Where the AVX2 form's
// start and search are installed (most processors) they are called here,
// the blocks' pointers moved from the macroblock's and the test made once,
// without a call each. blockCost[blk]: the block's cost plus lambda;
// returns their sum.
[[gnu::always_inline]] inline KelUint32 Search8x8Blocks(KelMEContext *me, const KelH264EncSLyrData *layer,
                                                        KelH264EncSlice *slice, const KelMb *mb, KelImage *const *refs,
                                                        KelUint32 lambda, KelUint32 blockCost[4]) {
    KelSlice *s = &slice->slice;
    KelUint32 sum = 0;
    if (me->intSearch != KelMEIntSearch_ || me->diamond != KelMEDiamond_AVX2_) [[unlikely]] {
        for (KelUint32 blk = 0; blk < 4; ++blk) {
            me->mvp8x8[blk] = Mvp8x8(s->mvCache, s->refIdxCache, blk);
            blockCost[blk] = KelMEIntSearch8x8_(me, layer, slice, mb, refs, lambda, blk) + lambda;
            sum += blockCost[blk];
        }
        return sum;
    }
    const KelMEStartAndDiamondFn search = kelMEStartAndDiamondOfType_AVX2_[KEL_ME_BLK_8x8];
    std::memset(me->refIdx8x8, 0, sizeof me->refIdx8x8);
    // PointAt's pointers of the macroblock, each block's moved from them.
    const KelImage *in = layer->inputImage, *ref = refs[0];
    const intptr_t orgStride = in->pitchY, refStride = ref->pitchY;
    me->orgStride = static_cast<KelInt32>(orgStride);
    me->refStride = static_cast<KelInt32>(refStride);
    const KelUint8 *const org = in->luma[0] + mb->inputOffsetY;
    const intptr_t off = mb->reconOffsetY;
    // The four planes two to a register, a null one kept.
    static_assert(sizeof(KelUint8 *) == 8, "two plane pointers to a register");
    __m128i planes[2], nulls[2];
    for (int k = 0; k < 2; ++k) {
        planes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ref->luma + 2 * k));
        const __m128i halves = _mm_cmpeq_epi32(planes[k], _mm_setzero_si128());
        nulls[k] = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    }
    KelUint32 cost = 0;
#pragma GCC unroll 4
    for (KelUint32 blk = 0; blk < 4; ++blk) {
        const KelMv mvp = Mvp8x8(s->mvCache, s->refIdxCache, blk);
        me->mvp8x8[blk] = mvp;
        const intptr_t dx = 8 * (blk & 1), dy = 8 * (blk >> 1);
        me->orgBlock = org + dy * orgStride + dx;
        const intptr_t at = off + dy * refStride + dx;
        const __m128i o = _mm_set1_epi64x(static_cast<long long>(at));
        for (int k = 0; k < 2; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(me->refPlane + 2 * k),
                             _mm_andnot_si128(nulls[k], _mm_add_epi64(planes[k], o)));
        KelMEHalfPelPoint_(&me->refHalf, ref, at);
        KelMv r;
        cost = search(me, mvp, &r, lambda, me->maxDiamondSteps);
        const KelMv v = {static_cast<KelInt16>(4 * r.x), static_cast<KelInt16>(4 * r.y)};
        const __m128i vv = _mm_set1_epi32(Word(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(me->mv8x8[blk]), vv);
        me->costBlk8x8[blk] = cost;
        // The block's four cache slots: two pairs, a cache row apart (as
        // KelMEIntSearch8x8_ checks).
        KelMv *slot = s->mvCache + MvPos(4 * blk);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(slot), vv);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(slot + 6), vv);
        blockCost[blk] = cost + lambda;
        sum += cost + lambda;
    }
    me->cost8x8 = cost;
    return sum;
}

}  // namespace

KelBool KelMEIsBgd16x16Blk_(KelMEContext *me, const KelH264EncSLyrData *layer, KelImage *const *, KelMb *mb,
                            const KelMbAnalysis *analysis, KelUint32 *cost, KelUint32 lambda) {
    return IsBgd16x16(me, layer, mb, MbIndex(layer, mb), analysis, cost, lambda);
}

KelInt32 KelMEInterModeDecisionWithOneSubPelMe_(KelMEContext *me, KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                                                KelMb *mb, KelMbAnalysis *analysis, KelUint32 lambda,
                                                KelUint8 nbrFlags, KelUint32 *best) {
    KelImage *const *refs = RefsOf(layer);
    KelSlice *s = &slice->slice;
    me->skipPredMb = nullptr;
    const KelUint32 idx = MbIndex(layer, mb);
    // The source and reference pointers are set by the P_Skip cost, which
    // every path that searches or costs a block goes through first.
    // Every partition of this encoder uses reference 0.
    for (KelUint32 p = 0; p < 4; ++p) s->refIdxCache[RefPos(p)] = 0;
    std::memset(mb->subMbType, 0, sizeof mb->subMbType);
    // The skip vector is mostly the 16x16 predictor: derived once.
    Mvp16x16AndSkip(s->mvCache, s->refIdxCache, nbrFlags, &me->mvp16x16, &me->mvSkip);

    // Most macroblocks are not background: the shortcut's cost and type,
    // which the skip cost overwrites, are left unwritten for them. A
    // background one taken here (type 9 or 0, reference 0) leaves before
    // the rest is set up.
    if (KelMbAnalysisIsBackground(analysis) && IsBgd16x16(me, layer, mb, idx, analysis, best, lambda)) {
        me->mv16x16 = {0, 0};
        std::memset(mb->refIdx, 0, sizeof mb->refIdx);
        mb->mode = mb->mbType == 9 ? KEL_CODEC_MB_PSKIP : KEL_CODEC_MB_P;
        return 0;
    }

    const KelUint32 thresh = KelTblSkipThresh[mb->qp];
    const KelUint32 method = layer->meMethod;
    KelUint32 skipCost = UINT32_MAX;
    KelUint32 j16 = 0, j8 = 0;
    KelUint32 blockCost[4] = {0, 0, 0, 0};
    bool rect = false;
    // Whether the pointers are still the macroblock's the skip cost set
    // (no partition searched since).
    bool atMb = false;
    // The limits only matter from the skip cost on: a background macroblock
    // taken above reads none (its vector is zero, which every macroblock's
    // limits hold, and the motion compensation of a zero skip vector sets
    // none). The integer limits only matter to the searches: set where they
    // begin.
    SetLimitsQWords(me, layer, idx % layer->widthMbs, idx / layer->widthMbs);
    {
        // The chroma SAD only matters once the luma allows the early skip.
        skipCost = *best = SkipLumaCost(me, layer, mb, refs, analysis);
        me->mv16x16 = me->mvSkip;
        mb->mbType = 9;
        if (layer->earlySkipOn && skipCost < thresh && !NewlyExposed(layer, idx) &&
            SkipChroma(me, layer, mb, refs) < (thresh >> 2) + 1)
            goto finish;
        // Otherwise P_Skip, without a search, when the skip prediction is
        // within the picture's noise and its residual leaves no level: what
        // the coding ends with when the search keeps the skip vector, as it
        // did for 98% of such macroblocks of a still, noisy clip.
        // In an enhancement layer, only where the layer below moved the
        // same way and left no residual to predict.
        if (layer->skipTestOn && !NewlyExposed(layer, idx) &&
            (!layer->lower || (me->elSkipTestOn && KelMvIsEqual_(&me->elBaseMv, &me->mvSkip))) &&
            KelEncSkipTestWorthTrying_(layer, mb->qp, skipCost) && SkipResidualVanishes(me, layer, slice, mb, refs))
            goto finish;
    }
    {
        SetLimitsIntLanes(me);
        me->candidateCount = 0;
        KelMv start;
        KelUint32 startCost;
        const bool hmeRc = layer->rcMethod == KEL_RC_HIERARCHICAL || layer->rcMethod == KEL_RC_HIERARCHICAL_SHARED;
        if (method == KEL_ME_HIERARCHICAL && hmeRc) {
            startCost = KelMEHmeRcPredictorFind16x16_(me, analysis, me->mvp16x16, &start, lambda);
        } else {
            if (method == KEL_ME_HIERARCHICAL) PreSearchCandidates(me, me->mvp16x16, mb->mv);
            // The positions the skip cost or the zero-vector pass measured
            // are not measured again.
            startCost = PredictorFind16x16(me, mb, refs[0], me->mvp16x16, &start, lambda,
                                           layer->zeroSadRef == refs[0] ? &analysis->zeroSad : nullptr);
        }
        j16 = Search16x16(me, layer, slice, mb, refs, lambda, start, startCost) + lambda;
        mb->mbType = 0;
        *best = j16;
        AddCandidateWord(me, me->mvp16x16, me->mv16x16);
    }
    // A 16x16 match this close to the skip threshold leaves too little
    // residual for smaller partitions to pay for their extra vectors: they
    // are not searched (nor merged).
    if (me->cost16x16 < kelMeSplitSearchThreshFactor * thresh) {
        atMb = true;
        goto refine;
    }
    // The smaller partitions' predictors read the rest of the neighbour
    // caches (the slice loop filled those of the 16x16 predictor).
    KelEncNeighborMvsRest_(mb, nbrFlags, layer->widthMbs, s->mvCache, s->refIdxCache);
    j8 = 5 * lambda + Search8x8Blocks(me, layer, slice, mb, refs, lambda, blockCost);
    if (j16 < j8) goto merge;
    if (j8 < *best) {
        mb->mbType = 3;
        *best = j8;
    }
    rect = layer->meNonSqrBlkMode != 0;
    if (layer->use4x4) {
        KelUint32 c4[4];
        KelUint32 s4 = 5 * lambda;
        auto hiLo = [](KelUint32 a, KelUint32 b, KelUint32 c, KelUint32 *hi, KelUint32 *lo) {
            *hi = a > b ? (a > c ? a : c) : (b > c ? b : c);
            *lo = a < b ? (a < c ? a : c) : (b < c ? b : c);
        };
        auto substitute = [&](KelUint32 blk, KelUint32 c, KelUint8 subType) {
            if (c < blockCost[blk]) {
                mb->subMbType[blk] = subType;
                j8 += c - blockCost[blk];
                blockCost[blk] = c;
            }
        };
        if (layer->meNonSqrBlkMode < 2) {
            for (KelUint32 blk = 0; blk < 4; ++blk) {
                c4[blk] = KelMEIntSearchSub8x8Blk_(me, layer, slice, mb, refs, lambda, blk) + 5 * lambda;
                mb->subMbType[blk] = 0;
                substitute(blk, c4[blk], 3);
                // Later predictors read the shape this block keeps.
                if (mb->subMbType[blk] != 3)
                    for (KelUint32 sub = 0; sub < 4; ++sub) s->mvCache[MvPos(4 * blk + sub)] = me->mv8x8[blk][0];
                s4 += c4[blk];
            }
            KelUint32 hi, lo;
            hiLo(j16, j8, s4, &hi, &lo);
            rect = hi == s4 || hi == j8 || lo == j8;
        } else {
            for (KelUint32 blk = 0; blk < 4; ++blk) {
                c4[blk] = 5 * lambda;
                for (KelUint32 sub = 0; sub < 4; ++sub)
                    c4[blk] += KelMEIntSearch4x4_(me, layer, slice, mb, refs, lambda, blk, sub);
                s4 += c4[blk];
            }
            KelUint32 hi, lo;
            hiLo(j16, j8, s4, &hi, &lo);
            rect = hi == s4 || hi == j8 || lo == j8;
            const bool trySub = j8 != hi && j8 != lo;
            for (KelUint32 blk = 0; blk < 4; ++blk) substitute(blk, c4[blk], 3);
            if (trySub) {
                for (KelUint32 bt : {KEL_ME_BLK_8x4, KEL_ME_BLK_4x8})
                    for (KelUint32 blk = 0; blk < 4; ++blk) {
                        const KelUint32 c = KelMESub8x8BlkIntSearch_(me, layer, slice, mb, refs, lambda, blk, 0, bt) +
                                            KelMESub8x8BlkIntSearch_(me, layer, slice, mb, refs, lambda, blk, 1, bt) +
                                            3 * lambda;
                        substitute(blk, c, bt == KEL_ME_BLK_8x4 ? 1 : 2);
                    }
            }
        }
        if (j8 < *best) {
            mb->mbType = 3;
            *best = j8;
        }
        if (!rect) goto merge;
    }
    if (layer->meNonSqrBlkMode == 0) goto merge;
    for (KelUint32 shape : {KEL_MVP_SHAPE_16x8, KEL_MVP_SHAPE_8x16}) {
        const bool is16x8 = shape == KEL_MVP_SHAPE_16x8;
        KelUint32 j = 3 * lambda;
        for (KelUint32 p = 0; p < 2; ++p) {
            if (is16x8) {
                me->mvp16x8[p] = Mvp16x8(s->mvCache, s->refIdxCache, p);
                j += SearchHalf<KEL_ME_BLK_16x8>(me, layer, slice, mb, refs, lambda, p);
            } else {
                me->mvp8x16[p] = Mvp8x16(s->mvCache, s->refIdxCache, p);
                j += SearchHalf<KEL_ME_BLK_8x16>(me, layer, slice, mb, refs, lambda, p);
            }
            if (p == 0) {
                const KelMv v = is16x8 ? me->mv16x8[0] : me->mv8x16[0];
                for (KelUint32 blk = 0; blk < 16; ++blk)
                    if ((is16x8 ? (blk >> 3) : ((blk >> 2) & 1)) == 0) s->mvCache[MvPos(blk)] = v;
                // A shape whose first partition already costs the best so
                // far cannot win (costs add): its second is not searched.
                // (Only a shape that wins is read later: the refinement and
                // the record take the vectors of the type chosen.)
                if (j >= *best) break;
            }
        }
        if (j < *best) {
            mb->mbType = is16x8 ? 1 : 2;
            *best = j;
        }
    }
    goto refine;
merge:
    KelMEIntMerge8x8Blks_(me, mb, j8, blockCost, &j16, best, lambda);
refine:
    if (mb->mbType == 0 && !me->elBaseKept) {
        // The refinement of one 16x16 partition (most searched macroblocks),
        // as KelMESubPelSearchAllPartition_ makes it, without its call.
        if (!atMb) PointAt(me, layer, mb, refs, 0, 0);
        KelMv v;
        const KelUint32 c =
            me->subPelSearch(me, me->mv16x16, &v, me->cost16x16, me->mvp16x16, KEL_ME_BLK_16x16, lambda);
        if (c < *best) {
            *best = c;
            me->mv16x16 = v;
        }
        if (skipCost < *best) {
            *best = skipCost;
            me->mv16x16 = me->mvSkip;
        }
    } else {
        KelMESubPelSearchAllPartition_(me, layer, slice, mb, refs, lambda, best, skipCost);
    }
finish:
    std::memset(mb->refIdx, 0, sizeof mb->refIdx);
    if (mb->mbType == 3) mb->mbType = 4;  // every reference index is 0
    mb->mode = mb->mbType == 9 ? KEL_CODEC_MB_PSKIP : KEL_CODEC_MB_P;
    return 0;
}

namespace {

// KelMEUpdateMBStruct_ of a macroblock with partitions (out of line: the
// skipped ones' path stays short).
[[gnu::noinline]] void UpdatePartitions(const KelMEContext *me, KelH264EncSlice *slice, KelMb *mb,
                                        KelBool isEnhancementLayer) {
    KelSlice *s = &slice->slice;
    // Limits of a partition at (ox, oy): the macroblock's, lowered by its offset.
    auto clampPart = [&](KelMv v, KelUint32 ox, KelUint32 oy) {
        if (isEnhancementLayer) return v;
        const KelInt32 dx = 4 * static_cast<KelInt32>(ox), dy = 4 * static_cast<KelInt32>(oy);
        return KelMv{static_cast<KelInt16>(Clamp(v.x, me->qpelMin.x - dx, me->qpelMax.x - dx)),
                     static_cast<KelInt16>(Clamp(v.y, me->qpelMin.y - dy, me->qpelMax.y - dy))};
    };
    // Stores mv and its difference in the 4x4 blocks (bx0..bx0+bw, by0..by0+bh) in 4x4 units.
    // Visits only the rectangle's blocks (their scan index from the raster one).
    auto store = [&](KelMv v, KelMv d, KelUint32 bx0, KelUint32 by0, KelUint32 bw, KelUint32 bh) {
        const KelMv absD = {static_cast<KelInt16>(d.x < 0 ? -d.x : d.x), static_cast<KelInt16>(d.y < 0 ? -d.y : d.y)};
        if (bw >= 2 && bh >= 2) {
            // Whole 8x8 blocks: four record entries in a row each, and rows
            // of two or four cache entries.
            const __m128i vv = _mm_set1_epi32(static_cast<int>(KelMvPack(v)));
            const __m128i dd = _mm_set1_epi32(static_cast<int>(KelMvPack(d)));
            const __m128i aa = _mm_set1_epi32(static_cast<int>(KelMvPack(absD)));
            for (KelUint32 y = by0; y < by0 + bh; y += 2)
                for (KelUint32 x = bx0; x < bx0 + bw; x += 2) {
                    const KelUint32 first = 4 * (y + x / 2);  // the 8x8 block's first 4x4 block
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->mv + first), vv);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->mvd + first), dd);
                }
            for (KelUint32 y = by0; y < by0 + bh; ++y) {
                const KelUint32 at = MvPos(tblHEdgeToBlkIdx[4 * y + bx0]);
                if (bw == 4) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(s->mvCache + at), vv);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(s->mvdCache + at), aa);
                } else {
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(s->mvCache + at), vv);
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(s->mvdCache + at), aa);
                }
            }
            return;
        }
        for (KelUint32 y = by0; y < by0 + bh; ++y)
            for (KelUint32 x = bx0; x < bx0 + bw; ++x) {
                const KelUint32 blk = tblHEdgeToBlkIdx[4 * y + x];
                mb->mv[blk] = v;
                mb->mvd[blk] = d;
                s->mvCache[MvPos(blk)] = v;
                s->mvdCache[MvPos(blk)] = absD;
            }
    };
    auto diff = [](KelMv a, KelMv b) { return KelMv{static_cast<KelInt16>(a.x - b.x), static_cast<KelInt16>(a.y - b.y)}; };
    // A partition whose motion is predicted from the base layer keeps the
    // inherited vector (still in the record) as its predictor.
    auto predictor = [&](KelUint32 shape, KelUint32 part, KelUint32 sub, KelUint32 cOffset, KelUint32 blk0) {
        KelMv p;
        if (mb->motionPredFlag[blk0 >> 2])
            p = mb->mv[blk0];
        else
            KelDeriveMVPInline(s->mvCache, s->refIdxCache, shape, 0, part, sub, cOffset, &p);
        return p;
    };
    switch (mb->mbType) {
    case 0: {
        const KelMv v = clampPart(me->mv16x16, 0, 0);
        KelMv p = me->mvp16x16;
        if (isEnhancementLayer) {
            if (mb->motionPredFlag[0])
                p = mb->mv[0];
            else
                KelDeriveMVP16x16(s->mvCache, s->refIdxCache, 0, &p);
        }
        store(v, diff(v, p), 0, 0, 4, 4);
        break;
    }
    case 1:
        for (KelUint32 part = 0; part < 2; ++part) {
            s->refIdxCache[RefPos(2 * part)] = s->refIdxCache[RefPos(2 * part + 1)] = 0;
            const KelMv p = isEnhancementLayer || mb->motionPredFlag[2 * part]
                                 ? predictor(KEL_MVP_SHAPE_16x8, 2 * part, 0, 0, 8 * part)
                                 : Mvp16x8(s->mvCache, s->refIdxCache, part);
            const KelMv v = clampPart(me->mv16x8[2 * part], 0, 8 * part);
            store(v, diff(v, p), 0, 2 * part, 4, 2);
        }
        break;
    case 2:
        for (KelUint32 part = 0; part < 2; ++part) {
            s->refIdxCache[RefPos(part)] = s->refIdxCache[RefPos(part + 2)] = 0;
            const KelMv p = isEnhancementLayer || mb->motionPredFlag[part]
                                 ? predictor(KEL_MVP_SHAPE_8x16, part, 0, 1, 4 * part)
                                 : Mvp8x16(s->mvCache, s->refIdxCache, part);
            const KelMv v = clampPart(me->mv8x16[part], 8 * part, 0);
            store(v, diff(v, p), 2 * part, 0, 2, 4);
        }
        break;
    case 3:
    case 4:
        for (KelUint32 blk = 0; blk < 4; ++blk) {
            s->refIdxCache[RefPos(blk)] = 0;
            const KelUint32 bx = 2 * (blk & 1), by = 2 * (blk >> 1);
            switch (mb->subMbType[blk]) {
            case 0: {
                const KelMv p = isEnhancementLayer || mb->motionPredFlag[blk]
                                     ? predictor(KEL_MVP_SHAPE_8x8, blk, 0, 1, 4 * blk)
                                     : Mvp8x8(s->mvCache, s->refIdxCache, blk);
                const KelMv v = clampPart(me->mv8x8[blk][0], 4 * bx, 4 * by);
                store(v, diff(v, p), bx, by, 2, 2);
                break;
            }
            case 1:
                for (KelUint32 sub = 0; sub < 2; ++sub) {
                    const KelMv p = predictor(KEL_ME_BLK_8x4, blk, 2 * sub, 1, 4 * blk + 2 * sub);
                    const KelMv v = clampPart(me->mv8x4[blk][sub], 4 * bx, 4 * by + 4 * sub);
                    store(v, diff(v, p), bx, by + sub, 2, 1);
                }
                break;
            case 2:
                for (KelUint32 sub = 0; sub < 2; ++sub) {
                    const KelMv p = predictor(KEL_ME_BLK_4x8, blk, sub, 0, 4 * blk + sub);
                    const KelMv v = clampPart(me->mv4x8[blk][sub], 4 * bx + 4 * sub, 4 * by);
                    store(v, diff(v, p), bx + sub, by, 1, 2);
                }
                break;
            case 3:
                for (KelUint32 sub = 0; sub < 4; ++sub) {
                    const KelMv p = predictor(KEL_ME_BLK_4x4, blk, sub, 0, 4 * blk + sub);
                    const KelMv v = clampPart(me->mv4x4[blk][sub], SubX(blk, sub), SubY(blk, sub));
                    store(v, diff(v, p), bx + (sub & 1), by + (sub >> 1), 1, 1);
                }
                break;
            default: KelDoAssert_("0", __func__, __FILE__, __LINE__);
            }
        }
        break;
    default: KelDoAssert_("0", __func__, __FILE__, __LINE__);
    }
}

}  // namespace

void KelMEUpdateMBStruct_(const KelMEContext *me, const KelH264EncSLyrData *, KelH264EncSlice *slice, KelMb *mb,
                          KelBool isEnhancementLayer) {
    if (mb->mbType == 0 && !isEnhancementLayer) {
        // One 16x16 partition of the base layer (most coded macroblocks):
        // its clamped vector and difference in every entry, the caches' four
        // rows (at 7, 13, 19 and 25) a store each.
        KelSlice *s = &slice->slice;
        const KelMv v = ClampLanes(me, me->mv16x16);
        const KelMv d = {static_cast<KelInt16>(v.x - me->mvp16x16.x), static_cast<KelInt16>(v.y - me->mvp16x16.y)};
        const KelMv a = {static_cast<KelInt16>(d.x < 0 ? -d.x : d.x), static_cast<KelInt16>(d.y < 0 ? -d.y : d.y)};
        const __m128i vv = _mm_set1_epi32(static_cast<int>(KelMvPack(v)));
        const __m128i dd = _mm_set1_epi32(static_cast<int>(KelMvPack(d)));
        const __m128i aa = _mm_set1_epi32(static_cast<int>(KelMvPack(a)));
        for (KelUint32 blk = 0; blk < 16; blk += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->mv + blk), vv);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->mvd + blk), dd);
        }
        for (KelUint32 at : {7u, 13u, 19u, 25u}) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(s->mvCache + at), vv);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(s->mvdCache + at), aa);
        }
        return;
    }
    if (mb->mbType != 9) return UpdatePartitions(me, slice, mb, isEnhancementLayer);
    // P_Skip: the skip vector and no differences, four to a store (most
    // macroblocks of a P picture are skipped).
    const __m128i vv = _mm_set1_epi32(static_cast<int>(KelMvPack(me->mvSkip))), zero = _mm_setzero_si128();
    for (KelUint32 blk = 0; blk < 16; blk += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->mv + blk), vv);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->mvd + blk), zero);
    }
}

namespace {

// The type whose partitions the prediction makes: an enhancement layer's
// skipped macroblock whose motion is inferred is predicted as P_Skip.
inline KelUint32 CompensatedType(const KelH264EncSlice *slice, const KelMb *mb, KelBool isEnhancementLayer) {
    if (isEnhancementLayer && mb->mode == KEL_CODEC_MB_PSKIP && (mb->baseModeFlag || slice->motionChanged)) return 9;
    return mb->mbType;
}

// The prediction of the record's partitions (type, from CompensatedType):
// the luma planes with kLuma, the chroma planes with kChroma; kMany for the
// types of several partitions (1 to 4), else one (0 and 9).
template <bool kLuma, bool kChroma, bool kMany>
[[gnu::always_inline]] inline void Compensate(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                              KelImage *const *refs, KelUint8 *dstY, KelInt32 dstPitchY,
                                              KelUint8 *dstCb, KelUint8 *dstCr, KelInt32 dstPitchC,
                                              KelBool isEnhancementLayer, KelUint32 type) {
    KelMEContext *me = &slice->me;
    const bool clampIt = type == 9 || isEnhancementLayer;
    // The skip cost's prediction of this macroblock, when it is the one wanted.
    const bool kept = me->skipPredMb == mb;
    me->skipPredMb = nullptr;
    // Only clamped vectors read the macroblock's limits (the quarter-sample
    // ones); the searches set their own. A macroblock the skip cost was made
    // for has them already: the decision that made it set them first. A
    // skipped one reads its first vector alone, and the zero vector (most
    // of a still background's) lies within every macroblock's limits.
    if (clampIt && !kept && !(type == 9 && KelMvZero(&mb->mv[0]))) {
        const KelUint32 idx = MbIndex(layer, mb);
        SetLimitsQWords(me, layer, idx % layer->widthMbs, idx / layer->widthMbs);
    }
    const KelImage *ref0 = refs[mb->refIdx[0] < 0 ? 0 : mb->refIdx[0]];
    if (!kMany && kept && !isEnhancementLayer && ref0 == me->skipPredRef) {
        const KelMv mv = clampIt ? ClampLanes(me, mb->mv[0]) : mb->mv[0];
        if (KelMvIsEqual_(&mv, &me->skipPredMv)) {
            if constexpr (!kLuma) {
            } else if (me->skipPredLumaOn) {
                CopyLuma16x16(me->skipPredY, 16, dstY, dstPitchY);
            } else {
                const KelImage *ref = me->skipPredRef;
                const intptr_t off = mb->reconOffsetY;
                // A full- or half-sample vector (the skip cost made no
                // copy): its plane's block, whose half samples the skip
                // cost had made for the same block and vector.
                CopyLuma16x16(EvenLumaBlock(ref, off, mv), ref->pitchY, dstY, dstPitchY);
            }
            if constexpr (!kChroma) return;
            if (!me->skipPredChromaOn) {
                PredictChroma(me->skipPredRef, mb, 0, 0, mv, 8, 8, dstCb, dstCr, dstPitchC);
                return;
            }
            CopyBlocks8x8(me->skipPredCb, me->skipPredCr, dstCb, dstCr, dstPitchC);
            return;
        }
    }
    // One partition: w x h luma samples at (ox, oy), its vector from the record.
    auto part = [&](KelUint32 bt, KelUint32 ox, KelUint32 oy) {
        const KelUint32 blk = 4 * ((oy >= 8) * 2 + (ox >= 8)) + ((oy & 4) >> 1) + ((ox & 4) >> 2);
        KelMv mv = mb->mv[blk];
        if (clampIt) mv = ClampLanes(me, mv);
        const KelImage *ref = refs[mb->refIdx[blk >> 2] < 0 ? 0 : mb->refIdx[blk >> 2]];
        if constexpr (kLuma) {
            const intptr_t off = mb->reconOffsetY + static_cast<intptr_t>(oy) * ref->pitchY + ox;
            KelMEHalfPelNeedAt_(me, ref, off, mv, bt);
            KelUint8 *const d = dstY + static_cast<intptr_t>(oy) * dstPitchY + ox;
            // Most predictions: a full- or half-sample 16x16 block, copied
            // here.
            if (bt == KEL_ME_BLK_16x16 && !((mv.x | mv.y) & 1))
                CopyLuma16x16(EvenLumaBlock(ref, off, mv), ref->pitchY, d, dstPitchY);
            else
                KelMEQPelPredictAt_(ref->luma, off, static_cast<KelInt32>(ref->pitchY), mv.x, mv.y, d, dstPitchY,
                                    KelTblBlkDim[bt][0], KelTblBlkDim[bt][1]);
        }
        if constexpr (!kChroma) return;
        const KelUint32 cx = ox / 2, cy = oy / 2;
        PredictChroma(ref, mb, cx, cy, mv, KelTblBlkDim[bt][0] / 2u, KelTblBlkDim[bt][1] / 2u,
                      dstCb + static_cast<intptr_t>(cy) * dstPitchC + cx, dstCr + static_cast<intptr_t>(cy) * dstPitchC + cx,
                      dstPitchC);
    };
    if constexpr (!kMany) return part(KEL_ME_BLK_16x16, 0, 0);
    switch (type) {
    case 1:
        part(KEL_ME_BLK_16x8, 0, 0);
        part(KEL_ME_BLK_16x8, 0, 8);
        break;
    case 2:
        part(KEL_ME_BLK_8x16, 0, 0);
        part(KEL_ME_BLK_8x16, 8, 0);
        break;
    case 3:
    case 4:
        for (KelUint32 blk = 0; blk < 4; ++blk) {
            const KelUint32 ox = 8 * (blk & 1), oy = 8 * (blk >> 1);
            switch (mb->subMbType[blk]) {
            case 0: part(KEL_ME_BLK_8x8, ox, oy); break;
            case 1:
                part(KEL_ME_BLK_8x4, ox, oy);
                part(KEL_ME_BLK_8x4, ox, oy + 4);
                break;
            case 2:
                part(KEL_ME_BLK_4x8, ox, oy);
                part(KEL_ME_BLK_4x8, ox + 4, oy);
                break;
            case 3:
                for (KelUint32 sub = 0; sub < 4; ++sub) part(KEL_ME_BLK_4x4, ox + 4 * (sub & 1), oy + 4 * (sub >> 1));
                break;
            default: KelDoAssert_("0", __func__, __FILE__, __LINE__);
            }
        }
        break;
    default: KelDoAssert_("0", __func__, __FILE__, __LINE__);
    }
}

// Compensate of the types of several partitions. Out of line, so that the
// one-partition path (most macroblocks) keeps few registers and a small
// frame.
template <bool kLuma, bool kChroma>
[[gnu::noinline]] void CompensateMany(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                      KelImage *const *refs, KelUint8 *dstY, KelInt32 dstPitchY, KelUint8 *dstCb,
                                      KelUint8 *dstCr, KelInt32 dstPitchC, KelBool isEnhancementLayer,
                                      KelUint32 type) {
    Compensate<kLuma, kChroma, true>(layer, slice, mb, refs, dstY, dstPitchY, dstCb, dstCr, dstPitchC,
                                     isEnhancementLayer, type);
}

template <bool kLuma, bool kChroma>
[[gnu::always_inline]] inline void CompensateAny(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                                 KelImage *const *refs, KelUint8 *dstY, KelInt32 dstPitchY,
                                                 KelUint8 *dstCb, KelUint8 *dstCr, KelInt32 dstPitchC,
                                                 KelBool isEnhancementLayer) {
    const KelUint32 type = CompensatedType(slice, mb, isEnhancementLayer);
    if (type != 0 && type != 9)
        return CompensateMany<kLuma, kChroma>(layer, slice, mb, refs, dstY, dstPitchY, dstCb, dstCr, dstPitchC,
                                              isEnhancementLayer, type);
    Compensate<kLuma, kChroma, false>(layer, slice, mb, refs, dstY, dstPitchY, dstCb, dstCr, dstPitchC,
                                      isEnhancementLayer, type);
}

// CompensateAny of luma and chroma, out of line: the skipped macroblocks'
// path in KelMEMotionCompensate_ keeps no frame.
[[gnu::noinline]] void CompensateBoth(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                      KelImage *const *refs, KelUint8 *dstY, KelInt32 dstPitchY, KelUint8 *dstCb,
                                      KelUint8 *dstCr, KelInt32 dstPitchC, KelBool isEnhancementLayer) {
    CompensateAny<true, true>(layer, slice, mb, refs, dstY, dstPitchY, dstCb, dstCr, dstPitchC, isEnhancementLayer);
}

}  // namespace

void KelMEMotionCompensate_(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                            KelImage *const *refs, KelUint8 *dstY, KelInt32 dstPitchY, KelUint8 *dstCb,
                            KelUint8 *dstCr, KelInt32 dstPitchC, KelBool isEnhancementLayer) {
    // A base layer's macroblock of one zero vector, skipped or not (most of
    // a still picture's, background ones among them): its blocks copied
    // from the reference as Compensate copies them (the zero vector lies
    // within every macroblock's limits and needs no half samples; a skip
    // cost kept for it predicted the same samples), without its frame.
    if (!isEnhancementLayer && (mb->mbType == 9 || mb->mbType == 0) && Word(mb->mv[0]) == 0) [[likely]] {
        KelMEContext *me = &slice->me;
        me->skipPredMb = nullptr;
        const KelImage *ref = refs[mb->refIdx[0] < 0 ? 0 : mb->refIdx[0]];
        // Two rows a step, each pointer moved by twice its pitch in one
        // addition: four registers, none of them to be saved.
        const KelUint8 *src = ref->luma[0] + mb->reconOffsetY;
        const intptr_t pitch = ref->pitchY, dstPitch = dstPitchY;
#pragma GCC unroll 8
        for (int r = 0; r < 16; r += 2, src += 2 * pitch, dstY += 2 * dstPitch) {
            std::memcpy(dstY, src, 16);
            std::memcpy(dstY + dstPitch, src + pitch, 16);
        }
        const intptr_t at = mb->reconOffsetC;
        return CopyChroma8x8(ref->chroma[0] + at, ref->chroma[1] + at, ref->pitchC, dstCb, dstCr, dstPitchC);
    }
    CompensateBoth(layer, slice, mb, refs, dstY, dstPitchY, dstCb, dstCr, dstPitchC, isEnhancementLayer);
}

void KelMEMotionCompensateLuma_(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                KelImage *const *refs, KelUint8 *dstY, KelInt32 dstPitchY, KelBool isEnhancementLayer) {
    CompensateAny<true, false>(layer, slice, mb, refs, dstY, dstPitchY, nullptr, nullptr, 0, isEnhancementLayer);
}

void KelMEMotionCompensateChroma_(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                  KelImage *const *refs, KelUint8 *dstCb, KelUint8 *dstCr, KelInt32 dstPitchC,
                                  KelBool isEnhancementLayer) {
    CompensateAny<false, true>(layer, slice, mb, refs, nullptr, 0, dstCb, dstCr, dstPitchC, isEnhancementLayer);
}
