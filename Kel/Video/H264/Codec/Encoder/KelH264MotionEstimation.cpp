/*
 * Searches full-sample motion vectors for the partitions of a macroblock and sets up the context
 * these searches share. KelInitME installs the kernels and search functions and stores ranges and
 * pitches; a partition's search then points the context at its block, picks a start from the
 * predictor and the candidates, runs the installed search and stores vector and cost back in the
 * context. The kernels read block pointers and pitches from that context, so it must be pointed
 * before anything is measured. A cost is a SAD plus lambda times the bits of the vector's
 * difference from its predictor. Searches work in full samples, while predictors and stored
 * results are in quarter samples.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationDiamond.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"
#include "Platform/KelPlatformCpuFeatures.h"

using namespace kelme;

namespace {

// Registers are stored straight over KelMv arrays, four vectors to 16 bytes, so a larger KelMv
// would put the vectors in the wrong places.
static_assert(sizeof(KelMv) == 4, "vectors are (x, y) pairs of 16-bit values");

// Four points c + offsets ((x, y) pairs of 16-bit lanes) clamped to
// [lo, hi] per component, as the scalar clamp does: below lo gives lo, else
// above hi gives hi. Saturating adds keep every out-of-range point out of
// range.
inline __m128i ClampedPoints(__m128i cv, __m128i offsets, __m128i lo, __m128i hi) {
    // With c.x 32767 and an offset of 2, a wrapping add would give -32767 and clamp to lo; the
    // saturated 32767 still clamps to hi.
    const __m128i v = _mm_adds_epi16(cv, offsets);
    const __m128i above = _mm_cmpgt_epi16(v, hi), below = _mm_cmpgt_epi16(lo, v);
    const __m128i t = _mm_or_si128(_mm_and_si128(above, hi), _mm_andnot_si128(above, v));
    // The lower bound is applied last, so a point beyond both limits, possible only if they cross,
    // takes lo as in the scalar order.
    return _mm_or_si128(_mm_and_si128(below, lo), _mm_andnot_si128(below, t));
}

// Both halves are cut to 16 bits before they are joined: a negative x would otherwise spread its
// sign bits over y.
inline __m128i PairOf(KelInt32 x, KelInt32 y) {
    return _mm_set1_epi32(static_cast<int>(static_cast<KelUint16>(x) |
                                           (static_cast<KelUint32>(static_cast<KelUint16>(y)) << 16)));
}

// The se(v) length of each 32-bit lane v: 2 floor(log2(codeNum + 1)) + 1,
// read from the exponent of codeNum + 1 as a float (exact below 2^24).
inline __m128i SeBitsLanes(__m128i v) {
    const __m128i twice = _mm_add_epi32(v, v);
    const __m128i positive = _mm_cmpgt_epi32(v, _mm_setzero_si128());
    // codeNum + 1: 2v above zero, else 1 - 2v.
    const __m128i n = _mm_or_si128(_mm_and_si128(positive, twice),
                                   _mm_andnot_si128(positive, _mm_sub_epi32(_mm_set1_epi32(1), twice)));
    // n is at least 1, so the sign bit is clear and the shift leaves 127 + floor(log2(n)).
    // Doubling that and taking off 253 gives the length: v = 3 has n = 6, exponent 129 and 258 -
    // 253 = 5 bits; v = 0 has n = 1, exponent 127 and 1 bit.
    const __m128i e = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(n)), 23);
    return _mm_sub_epi32(_mm_add_epi32(e, e), _mm_set1_epi32(253));
}

// Lanes of a signed 32-bit minimum.
inline __m128i Min32(__m128i a, __m128i b) {
    // SSE2 has no signed 32-bit minimum, so a compare mask picks the smaller lane.
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
}

// What the costing of a pattern's points needs, for up to eight points held
// in registers of four (x, y) pairs: each point's reference offset and the
// bits of its vector against the predictor.
struct Pattern {
    // Index i means the same point in all three arrays. Describe fills four entries at a time, so
    // the upper four stay unset for a step of four points or fewer. The alignment is needed by the
    // aligned loads and stores.
    alignas(16) KelMv pt[8];
    alignas(16) KelInt32 off[8];
    alignas(16) KelUint32 bits[8];
};

// Describe turns a register of points into offsets and bits, and Cheapest measures them and picks
// the winner. The search fills in every field before the first Describe; base is the reference
// position of the zero vector, and x4 may be null for block types without a four-position kernel.
struct PatternCoster {
    KelMEContext *me;
    KelMESadX4Fn x4;
    KelMESadFn one;
    const KelUint8 *base, *org;
    KelInt32 stride, orgStride;
    KelUint32 lambda;
    __m128i mvpX, mvpY, strideMul, lambdaLanes;
    bool wideStride;  // a pitch beyond 16 bits: offsets one by one
    // A lambda below 2^15: every cost (SAD plus lambda times at most 63
    // bits) is below 2^31 and the costs are compared in registers.
    bool laneCosts;

    // Points of pattern p at 4 h .. 4 h + 3 from register v.
    void Describe(__m128i v, int h, Pattern *p) const {
        _mm_store_si128(reinterpret_cast<__m128i *>(p->pt + 4 * h), v);
        if (!wideStride) {
            // x * 1 + y * stride per point.
            _mm_store_si128(reinterpret_cast<__m128i *>(p->off + 4 * h), _mm_madd_epi16(v, strideMul));
        } else {
            for (int i = 4 * h; i < 4 * h + 4; ++i) p->off[i] = p->pt[i].y * stride + p->pt[i].x;
        }
        // The shift up and back sign-extends x from the low half; y is already in the high half
        // and needs only the arithmetic shift down.
        const __m128i x = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16), y = _mm_srai_epi32(v, 16);
        // Points are in full samples and the predictor in quarter samples, hence the factor of
        // four: x = 5 against a predictor of 18 gives 20 - 18 = 2, which takes 5 bits.
        const __m128i dx = _mm_sub_epi32(_mm_slli_epi32(x, 2), mvpX), dy = _mm_sub_epi32(_mm_slli_epi32(y, 2), mvpY);
        _mm_store_si128(reinterpret_cast<__m128i *>(p->bits + 4 * h), _mm_add_epi32(SeBitsLanes(dx), SeBitsLanes(dy)));
    }

    // Costs the first n points of p in order against *best, four at a time
    // where the block type has a four-position kernel (three padded with a
    // repeat of the last); the last strictly cheaper one wins. Returns its
    // index in p, or -1.
    int Cheapest(const Pattern &p, int n, KelUint32 *best) const {
        // Counts the real points only, not the repeat that pads a group of three.
        me->sadCalls += static_cast<KelUint32>(n);
        const KelUint8 *r[8];
        for (int i = 0; i < n; ++i) r[i] = base + p.off[i];
        // Lanes past the last point stay zero: their costs are masked.
        alignas(16) KelUint32 sad[8] = {};
        int i = 0;
        if (x4) {
            // Eight points take two kernel calls; seven take one full and one padded call; six
            // take one call and two single SADs. After a padded group i is n + 1, so the loop for
            // the remaining points does not run.
            for (; n - i >= 3; i += 4) {
                // The kernel reads all four positions, so the fourth must be a readable address;
                // repeating the third adds no new memory access.
                if (n - i == 3) r[i + 3] = r[i + 2];
                x4(org, orgStride, r + i, stride, sad + i);
            }
        }
        for (; i < n; ++i) sad[i] = one(org, orgStride, r[i], stride);
        // The multiply-add works on 16-bit halves. The upper halves of bits and lambda are zero
        // here, so each lane is simply their product: 5 bits at lambda 30 add 150. The kPad row
        // for n must leave the first n lanes alone and lift the rest above every real cost, or a
        // lane with no point behind it could win with its SAD of zero.
        if (laneCosts) {
            // The cheapest cost, and the first point holding it wins when it
            // is below *best: what the one-by-one walk keeps.
            const __m128i c0 = _mm_or_si128(
                _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i *>(sad)),
                              _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(p.bits)), lambdaLanes)),
                _mm_load_si128(reinterpret_cast<const __m128i *>(kPad.v[n])));
            // With four points or fewer c1 stays a copy of c0, so the upper half of the mask built
            // below merely repeats the lower one and the first set bit is still an index below
            // four.
            __m128i c1 = c0, m = c0;
            if (n > 4) {
                c1 = _mm_or_si128(
                    _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i *>(sad + 4)),
                                  _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(p.bits + 4)),
                                                 lambdaLanes)),
                    _mm_load_si128(reinterpret_cast<const __m128i *>(kPad.v[n] + 4)));
                m = Min32(m, c1);
            }
            // The first shuffle swaps the register's halves, the second its neighbouring lanes.
            // After both, every lane of m holds the overall minimum, which the equality tests
            // against c0 and c1 rely on.
            m = Min32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
            m = Min32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
            const auto cheapest = static_cast<KelUint32>(_mm_cvtsi128_si32(m));
            // This compare is unsigned because *best may be as large as UINT32_MAX; the signed
            // minimum before it is valid because costs stay below 2^31 on this path. An equal cost
            // is no win, and *best is left alone.
            if (cheapest >= *best) return -1;
            *best = cheapest;
            const auto at = static_cast<KelUint32>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c0, m))) |
                                                   (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c1, m))) << 4));
            // The lowest set bit is the first point with the minimum. Costs 90, 80, 80, 95 set
            // bits 1 and 2 and give index 1, the same point the scalar walk keeps, since its
            // strict compare rejects the second 80.
            return std::countr_zero(at);
        }
        // A lambda of 2^15 or more does not fit the signed halves of the multiply-add, so the
        // costs are formed and compared one by one in unsigned arithmetic.
        int win = -1;
        KelUint32 b = *best;
        for (int k = 0; k < n; ++k) {
            const KelUint32 cost = sad[k] + lambda * p.bits[k];
            if (cost < b) {
                b = cost;
                win = k;
            }
        }
        *best = b;
        return win;
    }
};

}  // namespace

// Walks from start towards cheaper points for at most budget steps, then tries the four
// small-diamond points once. startCost is taken as given, not measured, so the caller must supply
// the cost of start. *mv is in full samples although mvp is in quarter samples, and the returned
// cost is never above startCost.
KelUint32 KelMEDiamond_SSE2_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 bt, KelUint32 lambda, KelMv start,
                             KelUint32 startCost, KelUint32 budget) {
    const KelInt32 loX = me->intMin.x, loY = me->intMin.y, hiX = me->intMax.x, hiY = me->intMax.y;
    KelMv c = {static_cast<KelInt16>(Clamp(start.x, loX, hiX)), static_cast<KelInt16>(Clamp(start.y, loY, hiY))};
    KelUint32 best = startCost;
    const __m128i lo = PairOf(loX, loY), hi = PairOf(hiX, hiY);
    PatternCoster pc;
    pc.me = me;
    pc.x4 = me->sadX4[bt];
    pc.one = me->sad[bt];
    pc.base = me->refPlane[0];
    pc.org = me->orgBlock;
    pc.stride = me->refStride;
    pc.orgStride = me->orgStride;
    pc.lambda = lambda;
    pc.mvpX = _mm_set1_epi32(mvp.x);
    pc.mvpY = _mm_set1_epi32(mvp.y);
    // The multiply-add reads the pitch as a signed 16-bit value, so 40000 would act as -25536.
    // Such pitches, and negative ones, have their offsets worked out one by one.
    pc.wideStride = me->refStride < 0 || me->refStride > 0x7FFF;
    pc.strideMul = PairOf(1, me->refStride);
    pc.laneCosts = lambda <= 0x7FFF;
    // The mask only keeps the upper halves clear; when lambda does not fit, laneCosts is false and
    // these lanes are not read.
    pc.lambdaLanes = _mm_set1_epi32(static_cast<int>(lambda & 0x7FFF));
    Pattern p;
    // Each step looks up its points by the number of the last winner, so a later step can use
    // another list of points than the first one, which uses entry 8.
    KelUint32 from = 8;  // the point that won the last step (8: none yet)
    for (KelUint32 step = 0; step < budget; ++step) {
        // The step's points are costed together; the last strictly cheaper
        // one wins, as when they are tried one by one.
        const StepPoints &sp = kStepPoints.e[from];
        const __m128i cv = PairOf(c.x, c.y);
        pc.Describe(ClampedPoints(cv, _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp.off)), lo, hi), 0, &p);
        if (sp.n > 4)
            pc.Describe(ClampedPoints(cv, _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp.off + 8)), lo, hi), 1,
                        &p);
        const int win = pc.Cheapest(p, sp.n, &best);
        // Without a strictly cheaper point the walk has settled. Near a limit a clamped point can
        // fall on the centre itself, but then it has the centre's cost and does not win, so the
        // walk cannot circle there.
        if (win < 0) break;
        c = p.pt[win];
        // win counts within this step's list; idx turns it into the number by which the next step
        // finds its points.
        from = sp.idx[win];
    }
    // The test reads the context's own step limit, not budget. With a search range of zero that
    // limit is 0, and a call that passes it as the budget returns the clamped start at startCost.
    if (me->maxDiamondSteps != 0) {
        const __m128i off = _mm_setr_epi16(kSmallDiamond[0][0], kSmallDiamond[0][1], kSmallDiamond[1][0],
                                           kSmallDiamond[1][1], kSmallDiamond[2][0], kSmallDiamond[2][1],
                                           kSmallDiamond[3][0], kSmallDiamond[3][1]);
        pc.Describe(ClampedPoints(PairOf(c.x, c.y), off, lo, hi), 0, &p);
        const int win = pc.Cheapest(p, 4, &best);
        if (win >= 0) c = p.pt[win];
    }
    *mv = c;
    return best;
}

const KelUint8 *const kelme::kValueToBit = kBitTable.v;

KelUint32 KelMEBits(KelInt32 v) {
    // The table covers both ends: -1535 is entry 0 and 1535 is entry 3070. Differences outside it
    // have their length computed.
    if (v >= -1535 && v <= 1535) return kBitTable.v[v + 1535];
    return SeLength(v);
}

// ---- Context ----

void KelMESetSadKernels_(KelMEContext *me, uint32_t features) {
    // The arrays are indexed by block type: 16x16, 16x8, 8x16, 8x8, 8x4, 4x8 and 4x4, from 0 to 6.
    const bool avx2 = features & KEL_CPU_FEATURE_AVX2;
    me->sad[0] = avx2 ? KelSAD16x16Blk_AVX2_ : KelSAD16x16Blk_SSE2_;
    me->sad[1] = avx2 ? KelSAD16x8Blk_AVX2_ : KelSAD16x8Blk_SSE2_;
    me->sad[2] = KelSAD8x16Blk_SSE_;
    me->sad[3] = KelSAD8x8Blk_SSE_;
    me->sad[4] = KelSAD8x4Blk_SSE_;
    me->sad[5] = KelSAD4x8Blk_SSE_;
    me->sad[6] = KelSAD4x4Blk_SSE_;
    // Types 4 and 5 get no four-position kernel below. Their null tells Cheapest to measure point
    // by point, so stale pointers must not survive here.
    for (KelMESadX4Fn &f : me->sadX4) f = nullptr;
    me->sadX4[0] = avx2 ? KelSAD16x16x4Blk_AVX2_ : KelSAD16x16x4Blk_SSE2_;
    me->sadX4[1] = avx2 ? KelSAD16x8x4Blk_AVX2_ : KelSAD16x8x4Blk_SSE2_;
    me->sadX4[2] = avx2 ? KelSAD8x16x4Blk_AVX2_ : KelSAD8x16x4Blk_SSE2_;
    me->sadX4[3] = avx2 ? KelSAD8x8x4Blk_AVX2_ : KelSAD8x8x4Blk_SSE2_;
    me->sadX4[6] = KelSAD4x4x4Blk_SSE2_;
    me->diamond = avx2 ? KelMEDiamond_AVX2_ : KelMEDiamond_SSE2_;
    // The averaging kernels also have portable forms, so the SSE2 bit is tested for them, while
    // the SAD kernels and the diamond above take SSE2 as present.
    const bool sse2 = features & KEL_CPU_FEATURE_SSE2;
    for (KelMESadAvgX4Fn &f : me->sadAvgX4) f = nullptr;
    me->sadAvgX4[0] = avx2 ? KelSADAvg16x16x4Blk_AVX2_ : sse2 ? KelSADAvg16x16x4Blk_SSE2_ : KelSADAvg16x16x4Blk_C_;
    me->sadAvgX4[1] = avx2 ? KelSADAvg16x8x4Blk_AVX2_ : sse2 ? KelSADAvg16x8x4Blk_SSE2_ : KelSADAvg16x8x4Blk_C_;
    me->sadAvgX4[2] = sse2 ? KelSADAvg8x16x4Blk_SSE2_ : KelSADAvg8x16x4Blk_C_;
    me->sadAvgX4[3] = sse2 ? KelSADAvg8x8x4Blk_SSE2_ : KelSADAvg8x8x4Blk_C_;
    me->sadAvgX4[6] = sse2 ? KelSADAvg4x4x4Blk_SSE2_ : KelSADAvg4x4x4Blk_C_;
    // An entry of the AVX2 table may be null; that block type then falls back to the SSE2 or
    // portable form.
    for (int bt = 0; bt < kelMeBlockTypes; ++bt)
        me->sadAvg[bt] = avx2 && kelSADAvgBlk_AVX2_[bt] ? kelSADAvgBlk_AVX2_[bt]
                         : sse2                         ? kelSADAvgBlk_SSE2_[bt]
                                                        : kelSADAvgBlk_C_[bt];
}

void KelMESetFuncPointers(KelMEContext *me, KelUint32 method) {
    KelMESetSadKernels_(me, KelPlatformCpuFeatures());
    // Both methods share the diamond search; every other method gets the full window. The pointer
    // also steers the partition searches: RunSearch and SearchFromPredictor compare it with
    // KelMEIntSearch_ to call the diamond directly, so a new wrapper installed here would go the
    // windowed way.
    if (method == KEL_ME_DIAMOND || method == KEL_ME_HIERARCHICAL) {
        me->intSearch = KelMEIntSearch_;
        me->subPelSearch = KelMEDiaSubPelSearch_;
    } else {
        me->intSearch = KelMEFullIntSearch_;
        me->subPelSearch = KelMEFullSubPelSearch_;
    }
    me->elSubSearch = KelMESubSearchEl;
}

void KelMEResetSearchModes_(KelMEContext *me) { std::memset(me->partitionSearchOn, 1, sizeof me->partitionSearchOn); }

void KelInitME(KelH264EncSLyrData *layer, KelH264EncSlice *slice) {
    KelMEContext *me = &slice->me;
    KelMESetFuncPointers(me, layer->meMethod);
    KelMEResetSearchModes_(me);
    // A context that has never searched (its slice's first use) runs without
    // sub-sample refinement: the range it held before this call decides.
    const bool searched = me->searchRangeX != 0 || me->searchRangeY != 0;
    // The old range has been read by now. Stored any earlier, the new range would make a context's
    // first use look like a later one and switch on sub-sample refinement.
    me->searchRangeX = static_cast<KelInt32>(layer->meSearchRangeX);
    me->searchRangeY = static_cast<KelInt32>(layer->meSearchRangeY);
    me->subPelOn = searched && layer->meAccuracy != KEL_ME_INTEGER;
    me->quarterPelOn = searched && layer->meAccuracy >= KEL_ME_QUARTER;
    // Half the sum of the ranges, rounded up: 16 and 16 give 16 steps, 8 and 7 give 8.
    me->maxDiamondSteps = static_cast<KelUint32>(me->searchRangeX + me->searchRangeY + 1) >> 1;
    if (layer->inputImage) me->orgStride = static_cast<KelInt32>(layer->inputImage->pitchY);
    KelImage *const *refs = RefsOf(layer);
    // Without a first reference the context keeps the refStride it had.
    if (refs && refs[0]) me->refStride = static_cast<KelInt32>(refs[0]->pitchY);
}

void KelMESetMbLimits_(KelMEContext *me, const KelH264EncSLyrData *layer, KelUint32 mbX, KelUint32 mbY) {
    SetLimits(me, layer, mbX, mbY);
}

void KelMESetOrgFramePointers_(KelMEContext *me, const KelH264EncSLyrData *layer, const KelMb *mb, KelInt32 dx,
                               KelInt32 dy) {
    PointOrg(me, layer, mb, dx, dy);
}

void KelMESetRefFramePointers_(KelMEContext *me, KelImage *const *refs, const KelMb *mb, KelUint32 refIdx,
                               KelInt32 dx, KelInt32 dy) {
    PointRef(me, refs[refIdx], mb, dx, dy);
}

KelMv KelMEClampMv_(const KelMEContext *me, KelMv mv) { return ClampQ(me, mv); }

void KelMEPredictorResetCandidateList_(KelMEContext *me) { me->candidateCount = 0; }

void KelMEPredictorAddCandidate_(KelMEContext *me, KelMv mvp, KelMv mv) { AddCandidate(me, mvp, mv); }

namespace {

// The body of TryRoundedAndCandidates, inline where the base layer's search
// start calls it for every partition.
[[gnu::always_inline]] inline KelUint32 RoundedAndCandidates(KelMEContext *me, KelMv mvp, KelMv *start, KelUint32 bt,
                                                             KelUint32 lambda, KelUint32 best, bool rounded) {
    if (rounded) {
        // The predictor is clamped in quarter samples, rounded to the nearest full sample with
        // halves going up (7 becomes 2, -6 becomes -1), and clamped again because rounding can
        // step over a full-sample limit.
        const KelMv c = ClampQ(me, mvp);
        const KelMv r = ClampInt(me, (c.x + 2) >> 2, (c.y + 2) >> 2);
        // The bits charged are those of the predictor's fractional part, not of r's distance from
        // it: mvp.x = 7 charges the length of 3, five bits, although r.x = 2 lies one quarter
        // sample away. The sum becomes the start cost which the search has to beat, so another
        // formula would change the vectors chosen.
        const KelUint32 cost = SadInt(me, bt, r.x, r.y) + lambda * (KelMEBits(mvp.x & 3) + KelMEBits(mvp.y & 3));
        if (cost < best) {
            best = cost;
            *start = r;
        }
    }
    // Candidates are full-sample vectors. The strict compare lets the earlier start win a tie, and
    // the list is left as it is, so it serves further partitions until it is reset.
    for (KelInt32 k = 0; k < me->candidateCount; ++k) {
        const KelMv c = me->candidates[k];
        const KelUint32 cost = IntCost(me, mvp, bt, lambda, c.x, c.y);
        if (cost < best) {
            best = cost;
            *start = c;
        }
    }
    return best;
}

}  // namespace

KelUint32 kelme::TryRoundedAndCandidates(KelMEContext *me, KelMv mvp, KelMv *start, KelUint32 bt, KelUint32 lambda,
                                         KelUint32 best, bool rounded) {
    return RoundedAndCandidates(me, mvp, start, bt, lambda, best, rounded);
}

namespace {

// The base layer tries the rounded predictor only when it lies at least one
// sample from zero.
KelUint32 TryPredictorAndCandidates(KelMEContext *me, KelMv mvp, KelMv *start, KelUint32 bt, KelUint32 lambda,
                                    KelUint32 best) {
    const bool rounded = mvp.x > 3 || mvp.x < -3 || mvp.y > 3 || mvp.y < -3;
    return RoundedAndCandidates(me, mvp, start, bt, lambda, best, rounded);
}

}  // namespace

namespace {

// KelMEPredictorFind_, in line where every partition's search starts.
[[gnu::always_inline]] inline KelUint32 PredictorFind(KelMEContext *me, KelMv mvp, KelMv *start, KelUint32 blockType,
                                                      KelUint32 lambda) {
    *start = {0, 0};
    // Zero is measured first, so a valid start and its cost exist even when the predictor is close
    // to zero and the candidate list is empty.
    const KelUint32 best = IntCost(me, mvp, blockType, lambda, 0, 0);
    // A predictor of (3, -3) is left out although 3 would round to sample 1; (4, 0) is tried.
    const bool rounded = mvp.x > 3 || mvp.x < -3 || mvp.y > 3 || mvp.y < -3;
    return RoundedAndCandidates(me, mvp, start, blockType, lambda, best, rounded);
}

}  // namespace

KelUint32 KelMEPredictorFind_(KelMEContext *me, KelMv mvp, KelMv *start, KelUint32 blockType, KelUint32 lambda) {
    return PredictorFind(me, mvp, start, blockType, lambda);
}

// Finds the 16x16 start from SADs the analysis has already measured, and measures only the rounded
// predictor and the candidates. Those read the block through the context, which must point at this
// macroblock before the call.
KelUint32 KelMEHmeRcPredictorFind16x16_(KelMEContext *me, const KelMbAnalysis *analysis, KelMv mvp, KelMv *start,
                                        KelUint32 lambda) {
    *start = {0, 0};
    // The difference is passed as predictor minus vector, the reverse of the searches' order. The
    // length is the same for both signs: 3 gives 6 and -3 gives 7 before the logarithm, and both
    // take five bits.
    KelUint32 best = analysis->zeroSad + MvCost(lambda, mvp.x, mvp.y);
    // predMv may be null, and predSad is then not read.
    if (const KelMv *p = analysis->predMv) {
        const KelUint32 cost = analysis->predSad + MvCost(lambda, mvp.x - p->x, mvp.y - p->y);
        if (cost < best) {
            // The cost belongs to the quarter-sample vector p, while the start keeps only its
            // full-sample part, rounded down: 7 becomes 1 and -5 becomes -2.
            best = cost;
            *start = ClampInt(me, p->x >> 2, p->y >> 2);
        }
    }
    return TryPredictorAndCandidates(me, mvp, start, KEL_ME_BLK_16x16, lambda, best);
}

KelUint32 KelMEPredictorFind16x16_(KelMEContext *me, const KelMb *mb, const KelImage *ref, KelMv mvp, KelMv *start,
                                   KelUint32 lambda, const KelUint32 *zeroSad) {
    return PredictorFind16x16(me, mb, ref, mvp, start, lambda, zeroSad);
}

// For a tMode above 2 the positions 0 to 8 get classes 0, 3, 2, 3, 1, 3, 2, 3, 1; for a smaller
// tMode every position but 0 gets class 2.
KelUint32 KelMETemporalClass(KelUint32 p, KelUint32 tMode) {
    if (p == 0) return 0;
    if (tMode <= 2) return 2;
    if (p & 1) return 3;
    return (p & 3) == 0 ? 1 : 2;
}

void KelInitTLayerIdx(KelH264EncSLyrData *layer, KelUint32 p) {
    const KelUint32 c = KelMETemporalClass(p, layer->tMode);
    layer->temporalId = static_cast<KelUint8>(c);
    layer->tLayerIdx = c;
}

// Adds a fixed count for the macroblock type to the bits of each vector difference that type
// carries. Slots run in groups of four per 8x8 block, so slot 4 starts the upper right block and
// slot 8 the lower left: type 1 reads its two halves at 0 and 8, type 2 at 0 and 4.
KelUint32 KelMotionBits_(const KelMb *mb) {
    auto b = [mb](int slot) { return KelMEBits(mb->mvd[slot].x) + KelMEBits(mb->mvd[slot].y); };
    switch (mb->mbType) {
    case 0: return 1 + b(0);
    case 1: return 2 + b(0) + b(8);
    case 2: return 3 + b(0) + b(4);
    case 9: return 0;
    default: break;
    }
    // Every other type is counted as four 8x8 blocks. Within a block's slots s + 1 is the right
    // neighbour and s + 2 the one below, so sub-type 1 reads s and s + 2, and sub-type 2 reads s
    // and s + 1.
    KelUint32 bits = 4;
    for (int k = 0; k < 4; ++k) {
        const int s = 4 * k;
        switch (mb->subMbType[k]) {
        case 0: bits += 1 + b(s); break;
        case 1: bits += 2 + b(s) + b(s + 2); break;
        case 2: bits += 3 + b(s) + b(s + 1); break;
        default: bits += 3 + b(s) + b(s + 1) + b(s + 2) + b(s + 3); break;
        }
    }
    return bits;
}

KelUint32 KelMESadBaseMV(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelUint32 blockType) {
    return SadOnPlane(me, mvx, mvy, blockType);
}

// ---- Integer searches ----

KelBool KelMEIntSearchOneBlk_(KelMEContext *me, KelMv mvp, KelUint32 blockType, KelUint32 lambda, KelInt32 x,
                              KelInt32 y, KelUint32 *best, KelMv *bestMv) {
    // A point outside the limits is moved to the border and measured there, not skipped. Several
    // window positions may thus measure the same vector, and the strict compare keeps the first.
    const KelMv q = ClampInt(me, x, y);
    const KelUint32 cost = IntCost(me, mvp, blockType, lambda, q.x, q.y);
    if (cost >= *best) return false;
    *best = cost;
    *bestMv = q;
    // True means that *best and *bestMv were both replaced; the sparse search branches on it.
    return true;
}

KelBool KelMEIntSearchOneBlkInOrgFrame_(KelMEContext *me, KelMv mvp, KelUint32 blockType, KelUint32 lambda,
                                        KelInt32 x, KelInt32 y, KelUint32 *best, KelMv *bestMv) {
    const KelMv q = ClampInt(me, x, y);
    // The kernel is called directly here, so the call is counted by hand. The reference is stepped
    // with orgStride, so refPlane[0] must belong to a picture with the source's pitch.
    ++me->sadCalls;
    const KelUint32 cost =
        me->sad[blockType](me->orgBlock, me->orgStride, me->refPlane[0] + static_cast<intptr_t>(q.y) * me->orgStride + q.x,
                           me->orgStride) +
        MvCost(lambda, 4 * q.x - mvp.x, 4 * q.y - mvp.y);
    if (cost >= *best) return false;
    *best = cost;
    *bestMv = q;
    return true;
}

// The last four parameters are the search window, which the diamond does not use; they are there
// so that it fits the same function pointer as the full search.
KelUint32 KelMEIntSearch_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda, KelMv start,
                          KelUint32 startCost, KelInt32, KelInt32, KelInt32, KelInt32) {
    return (me->diamond ? me->diamond : KelMEDiamond_SSE2_)(me, mvp, mv, blockType, lambda, start, startCost,
                                                            me->maxDiamondSteps);
}

KelUint32 KelMeEtsIntSearch_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                             KelMv start, KelUint32 startCost, KelInt32, KelInt32, KelInt32, KelInt32) {
    // The budget is a fixed 8 steps, whatever the search range.
    return (me->diamond ? me->diamond : KelMEDiamond_SSE2_)(me, mvp, mv, blockType, lambda, start, startCost, 8);
}

KelUint32 KelMEFullIntSearch_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                              KelMv start, KelUint32 startCost, KelInt32 xMin, KelInt32 xMax, KelInt32 yMin,
                              KelInt32 yMax) {
    KelUint32 best = startCost;
    *mv = start;
    // The window stays centred on start while *mv moves with each improvement. On equal cost start
    // stays, then the leftmost column and in it the topmost row. An empty window returns start and
    // startCost.
    for (KelInt32 dx = xMin; dx <= xMax; ++dx)
        for (KelInt32 dy = yMin; dy <= yMax; ++dy)
            KelMEIntSearchOneBlk_(me, mvp, blockType, lambda, start.x + dx, start.y + dy, &best, mv);
    return best;
}

KelUint32 KelMEFullIntSearchSparse_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                                    KelMv start, KelUint32 startCost, KelInt32, KelInt32, KelInt32, KelInt32) {
    KelUint32 best = startCost;
    *mv = start;
    // The grid starts at minus the range, so an odd range does not measure the start again: range
    // 3 tries offsets -3, -1, 1 and 3.
    for (KelInt32 dx = -me->searchRangeX; dx <= me->searchRangeX; dx += 2)
        for (KelInt32 dy = -me->searchRangeY; dy <= me->searchRangeY; dy += 2)
            KelMEIntSearchOneBlk_(me, mvp, blockType, lambda, start.x + dx, start.y + dy, &best, mv);
    // The grid winner is copied because *mv may move while the points around it are tried.
    const KelMv g = *mv;
    // Measures two points on each side of g. From (4, 4) the left side tries (3, 3), then (2, 4)
    // if that was an improvement, otherwise (3, 5); the right side mirrors this and must beat
    // whatever the left side found.
    for (KelInt32 k = -1; k <= 1; k += 2) {
        if (KelMEIntSearchOneBlk_(me, mvp, blockType, lambda, g.x + k, g.y - 1, &best, mv))
            KelMEIntSearchOneBlk_(me, mvp, blockType, lambda, g.x + 2 * k, g.y, &best, mv);
        else
            KelMEIntSearchOneBlk_(me, mvp, blockType, lambda, g.x + k, g.y + 1, &best, mv);
    }
    return best;
}

KelUint32 KelMEIntSearchYRestricted_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                                     KelMv start, KelUint32 startCost, KelInt32, KelInt32, KelInt32, KelInt32) {
    KelUint32 best = startCost;
    if (start.y > me->maxMvY) {
        start.y = static_cast<KelInt16>(me->maxMvY);
        // startCost belonged to the vector before it was moved up, so it is dropped; the maximum
        // makes the next measurement win and set both cost and start.
        best = UINT32_MAX;
        KelMEIntSearchOneBlk_(me, mvp, blockType, lambda, start.x, start.y, &best, &start);
    }
    *mv = start;
    // Only half the horizontal range is searched. Downwards the window ends at maxMvY: with a
    // limit of 10, a start at 6 and a range of 16, dy runs from -16 to 4.
    const KelInt32 rx = me->searchRangeX >> 1;
    const KelInt32 yTop = me->maxMvY - start.y < me->searchRangeY ? me->maxMvY - start.y : me->searchRangeY;
    for (KelInt32 dx = -rx; dx <= rx; ++dx)
        for (KelInt32 dy = -me->searchRangeY; dy <= yTop; ++dy)
            KelMEIntSearchOneBlk_(me, mvp, blockType, lambda, start.x + dx, start.y + dy, &best, mv);
    return best;
}

KelUint32 KelMeEtsSearchL2_(KelMEContext *me, const KelImage *dsInput, const KelImage *dsRef, KelUint32 mbX,
                            KelUint32 mbY, KelUint32 lambda, KelMv *mv) {
    // The macroblock covers an 8x8 block at half resolution.
    me->orgStride = static_cast<KelInt32>(dsInput->pitchY);
    // The context is left pointing at the half-resolution pictures, pitches included, so whoever
    // searches at full resolution afterwards must set them again.
    me->refStride = static_cast<KelInt32>(dsRef->pitchY);
    me->orgBlock = dsInput->luma[0] + static_cast<intptr_t>(8 * mbY) * me->orgStride + 8 * mbX;
    me->refPlane[0] = dsRef->luma[0] + static_cast<intptr_t>(8 * mbY) * me->refStride + 8 * mbX;
    const KelUint32 startCost = SadInt(me, KEL_ME_BLK_8x8, 0, 0);
    KelMv r;
    // The start cost is the bare SAD of the zero vector, while the points tried against it also
    // pay for their vector bits. The result times four is in quarter samples of the
    // half-resolution picture, not of the full one.
    const KelUint32 cost = KelMeEtsIntSearch_(me, {0, 0}, &r, KEL_ME_BLK_8x8, lambda, {0, 0}, startCost, 0, 0, 0, 0);
    *mv = {static_cast<KelInt16>(4 * r.x), static_cast<KelInt16>(4 * r.y)};
    return cost;
}

void KelMESearchWindow_(const KelMEContext *me, const KelH264EncSLyrData *layer, KelMv s, KelUint32 w, KelUint32 h,
                        KelUint32 ox, KelUint32 oy, KelInt32 win[4]) {
    const KelInt32 rx = me->searchRangeX, ry = me->searchRangeY;
    if (layer->meMethod != KEL_ME_FULL) {
        // Methods other than the full search get the plain range, without regard to the picture's
        // limits.
        win[0] = -rx, win[1] = rx, win[2] = -ry, win[3] = ry;
        return;
    }
    const KelUint32 c = me->mbX, r = me->mbY;
    // The upper limits apply to the macroblock's corner, so the partition's size and offset come
    // off them: a limit of 40, a start at 10, and a width and an offset of 8 each leave 14, which
    // caps a range of 16. If a minimum ends up above its maximum, the window is empty and the full
    // search keeps its start.
    const KelInt32 xMin = layer->mvMinX[c] - s.x, xMax = layer->mvMaxX[c] - s.x - static_cast<KelInt32>(w + ox);
    const KelInt32 yMin = layer->mvMinY[r] - s.y, yMax = layer->mvMaxY[r] - s.y - static_cast<KelInt32>(h + oy);
    win[0] = xMin > -rx ? xMin : -rx;
    win[1] = xMax < rx ? xMax : rx;
    win[2] = yMin > -ry ? yMin : -ry;
    win[3] = yMax < ry ? yMax : ry;
}

namespace {

// Runs the installed search for a partition at (ox, oy) of size bt from
// start; the result in quarter samples.
[[gnu::always_inline]] inline KelUint32 RunSearch(KelMEContext *me, const KelH264EncSLyrData *layer, KelMv mvp,
                                                 KelUint32 bt, KelUint32 lambda, KelMv start, KelUint32 startCost,
                                                 KelUint32 ox, KelUint32 oy, KelMv *out) {
    KelMv r;
    KelUint32 cost;
    // The direct call must match what KelMEIntSearch_ would do, hence the same maxDiamondSteps.
    // The AVX2 table is used for block types 0 to 3 only; the smaller ones go through the general
    // entry.
    if (me->intSearch == KelMEIntSearch_ && me->diamond) {
        // The diamond needs no window: called without the wrapper, the
        // AVX2 form's search of this block type directly.
        const KelMEDiamondFn d =
            me->diamond == KelMEDiamond_AVX2_ && bt < 4 ? kelMEDiamondOfType_AVX2_[bt] : me->diamond;
        cost = d(me, mvp, &r, bt, lambda, start, startCost, me->maxDiamondSteps);
    } else {
        KelInt32 win[4];
        KelMESearchWindow_(me, layer, start, KelTblBlkDim[bt][0], KelTblBlkDim[bt][1], ox, oy, win);
        cost = me->intSearch(me, mvp, &r, bt, lambda, start, startCost, win[0], win[1], win[2], win[3]);
    }
    *out = {static_cast<KelInt16>(4 * r.x), static_cast<KelInt16>(4 * r.y)};
    return cost;
}

// The start and search of a partition the AVX2 form's start and search do
// not take, the context pointing at it.
[[gnu::noinline]] KelUint32 SearchOther(KelMEContext *me, const KelH264EncSLyrData *layer, KelMv mvp, KelUint32 bt,
                                        KelUint32 lambda, KelUint32 ox, KelUint32 oy, KelMv *out) {
    KelMv start;
    const KelUint32 startCost = PredictorFind(me, mvp, &start, bt, lambda);
    return RunSearch(me, layer, mvp, bt, lambda, start, startCost, ox, oy, out);
}

// In line where each partition's search is called: its block type known
// there, the start and search of that type are called directly (the other
// forms apart, so that their work is not begun before the test).
[[gnu::always_inline]] inline KelUint32 SearchFromPredictor(KelMEContext *me, const KelH264EncSLyrData *layer,
                                                           const KelMb *mb, KelImage *const *refs, KelMv mvp,
                                                           KelUint32 bt, KelUint32 lambda, KelUint32 ox, KelUint32 oy,
                                                           KelMv *out) {
    // This has to come first: both ways below measure through the pointers it sets.
    PointAt(me, layer, mb, refs, ox, oy);
    // The range test relies on 16x8, 8x16 and 8x8 being consecutive types. 16x16 is not among
    // them, since its start comes from the caller.
    if (bt >= KEL_ME_BLK_16x8 && bt <= KEL_ME_BLK_8x8 && me->intSearch == KelMEIntSearch_ &&
        me->diamond == KelMEDiamond_AVX2_) [[likely]] {
        // The start found with the search's kernels, in line there.
        KelMv r;
        const KelUint32 cost = kelMEStartAndDiamondOfType_AVX2_[bt](me, mvp, &r, lambda, me->maxDiamondSteps);
        *out = {static_cast<KelInt16>(4 * r.x), static_cast<KelInt16>(4 * r.y)};
        return cost;
    }
    return SearchOther(me, layer, mvp, bt, lambda, ox, oy, out);
}

}  // namespace

KelUint32 KelMEIntSearch16x16_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *, const KelMb *mb,
                               KelImage *const *refs, KelUint32 lambda, KelMv start, KelUint32 startCost) {
    PointAt(me, layer, mb, refs, 0, 0);
    me->refIdx16x16 = 0;
    KelMv v;
    KelUint32 cost;
    // start and startCost are passed by address, so the check may replace them before either
    // branch uses them. elBaseKept is rewritten on every call and so never carries over from an
    // earlier macroblock.
    me->elBaseKept = me->elBaseOn && KelMEElBaseMvSuffices_(me, layer, mb, lambda, &start, &startCost);
    if (me->elBaseKept) {
        // The search is skipped here, and only the conversion to quarter samples remains.
        v = {static_cast<KelInt16>(4 * start.x), static_cast<KelInt16>(4 * start.y)};
        cost = startCost;
    } else {
        cost = RunSearch(me, layer, me->mvp16x16, KEL_ME_BLK_16x16, lambda, start, startCost, 0, 0, &v);
    }
    me->mv16x16 = v;
    me->cost16x16 = cost;
    return cost;
}

KelUint32 KelMEIntSearch16x8_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *, const KelMb *mb,
                              KelImage *const *refs, KelUint32 lambda, KelUint32 part) {
    me->refIdx16x8[part] = 0;
    KelMv v;
    const KelUint32 cost =
        SearchFromPredictor(me, layer, mb, refs, me->mvp16x8[part], KEL_ME_BLK_16x8, lambda, 0, 8 * part, &v);
    // Vectors are kept per 8x8 block, so part 0 fills entries 0 and 1 (the upper row) and part 1
    // entries 2 and 3.
    me->mv16x8[2 * part] = me->mv16x8[2 * part + 1] = v;
    // cost16x8 holds the latest part's cost, not the sum of both.
    me->costPart16x8[part] = me->cost16x8 = cost;
    return cost;
}

KelUint32 KelMEIntSearch8x16_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *, const KelMb *mb,
                              KelImage *const *refs, KelUint32 lambda, KelUint32 part) {
    me->refIdx8x16[part] = 0;
    KelMv v;
    const KelUint32 cost =
        SearchFromPredictor(me, layer, mb, refs, me->mvp8x16[part], KEL_ME_BLK_8x16, lambda, 8 * part, 0, &v);
    // Part 0 fills the left column, entries 0 and 2, and part 1 the right one, entries 1 and 3.
    me->mv8x16[part] = me->mv8x16[part + 2] = v;
    me->costPart8x16[part] = me->cost8x16 = cost;
    return cost;
}

KelUint32 KelMEIntSearch8x8_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                             const KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 blk) {
    me->refIdx8x8[blk] = 0;
    KelMv v;
    const KelUint32 cost = SearchFromPredictor(me, layer, mb, refs, me->mvp8x8[blk], KEL_ME_BLK_8x8, lambda,
                                               8 * (blk & 1), 8 * (blk >> 1), &v);
    for (KelMv &m : me->mv8x8[blk]) m = v;
    me->costBlk8x8[blk] = me->cost8x8 = cost;
    // The block's four cache slots: two pairs, a cache row apart.
    static_assert(
        [] {
            for (int b = 0; b < 16; b += 4)
                if (KelTblMVAIdx[b + 1] != KelTblMVAIdx[b] + 1 || KelTblMVAIdx[b + 2] != KelTblMVAIdx[b] + 6 ||
                    KelTblMVAIdx[b + 3] != KelTblMVAIdx[b] + 7)
                    return false;
            return true;
        }(),
        "an 8x8 block's slots are two pairs a cache row apart");
    // KelDeriveMVP predicts from this cache, so the vector must be in all four slots before a
    // later block's prediction is derived. The slots are p, p + 1, p + 6 and p + 7, written as two
    // pairs.
    const KelMv pair[2] = {v, v};
    KelMv *slot = slice->slice.mvCache + MvPos(4 * blk);
    std::memcpy(slot, pair, sizeof pair);
    std::memcpy(slot + 6, pair, sizeof pair);
    return cost;
}

KelUint32 KelMEIntSearch4x4_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *, const KelMb *mb,
                             KelImage *const *refs, KelUint32 lambda, KelUint32 blk, KelUint32 sub) {
    me->refIdx4x4[blk][sub] = 0;
    KelMv v;
    // All four sub-blocks are costed against the 8x8 block's predictor, and the vector cache is
    // not touched; KelMEIntSearchSub8x8Blk_ derives a predictor for each sub-block instead.
    const KelUint32 cost = SearchFromPredictor(me, layer, mb, refs, me->mvp8x8[blk], KEL_ME_BLK_4x4, lambda,
                                               SubX(blk, sub), SubY(blk, sub), &v);
    me->mv4x4[blk][sub] = v;
    me->costSub4x4[blk][sub] = me->cost4x4 = cost;
    return cost;
}

KelUint32 KelMESub8x8BlkIntSearch_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *,
                                   const KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 blk,
                                   KelUint32 sub, KelUint32 blockType) {
    const bool is8x4 = blockType == KEL_ME_BLK_8x4;
    // 8x4 halves lie one above the other, 4x8 halves side by side: for blk 3 and sub 1 that is (8,
    // 12) or (12, 8). Any type but 8x4 is handled as 4x8.
    const KelUint32 ox = 8 * (blk & 1) + (is8x4 ? 0 : 4 * sub), oy = 8 * (blk >> 1) + (is8x4 ? 4 * sub : 0);
    KelMv v;
    const KelUint32 cost = SearchFromPredictor(me, layer, mb, refs, me->mvp8x8[blk], blockType, lambda, ox, oy, &v);
    if (is8x4) {
        me->mv8x4[blk][sub] = v;
        me->refIdx8x4[blk][sub] = 0;
        me->costSub8x4[blk][sub] = me->cost8x4 = cost;
    } else {
        me->mv4x8[blk][sub] = v;
        me->refIdx4x8[blk][sub] = 0;
        me->costSub4x8[blk][sub] = me->cost4x8 = cost;
    }
    return cost;
}

KelUint32 KelMEIntSearchSub8x8Blk_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                                   KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 blk) {
    KelSlice *s = &slice->slice;
    KelUint32 sum = 0;
    for (KelUint32 sub = 0; sub < 4; ++sub) {
        // The prediction reads what earlier passes of this loop stored in mvCache, so the
        // sub-blocks must go in order and each vector must be stored before the next one is
        // derived. refIdxCache is only read here and must be set up by the caller.
        KelDeriveMVP(s->mvCache, s->refIdxCache, KEL_ME_BLK_4x4, 0, blk, sub, 0, &me->mvpSub[blk][sub]);
        KelMv v;
        const KelUint32 cost = SearchFromPredictor(me, layer, mb, refs, me->mvpSub[blk][sub], KEL_ME_BLK_4x4, lambda,
                                                   SubX(blk, sub), SubY(blk, sub), &v);
        me->mv4x4[blk][sub] = v;
        me->refIdx4x4[blk][sub] = 0;
        me->costSub4x4[blk][sub] = cost;
        s->mvCache[MvPos(4 * blk + sub)] = v;
        sum += cost;
    }
    // Sub-type 3 is the one for which KelMotionBits_ counts four vectors. The returned sum holds
    // the four search costs without any bits for the sub-type.
    mb->subMbType[blk] = 3;
    return sum;
}

// Replaces four 8x8 blocks by a larger partition where their vectors and references agree, without
// measuring again: the SADs stay the same and only bits are saved. Costs are unsigned, so sum8x8
// and cost8x8 must already contain the vector bits and fixed amounts taken off below. Nothing
// changes unless the merged cost is strictly below *best.
void KelMEIntMerge8x8Blks_(KelMEContext *me, KelMb *mb, KelUint32 sum8x8, const KelUint32 cost8x8[4],
                           KelUint32 *cost16x16, KelUint32 *best, KelUint32 lambda) {
    KelMv mv[4];
    for (int k = 0; k < 4; ++k) mv[k] = me->mv8x8[k][0];
    // The bits of block k's vector difference, worked out only where a
    // merge reads them (most calls find no two blocks alike).
    auto d = [&](int k) { return MvCost(1, mv[k].x - me->mvp8x8[k].x, mv[k].y - me->mvp8x8[k].y); };
    auto eq = [&](int a, int b) { return me->refIdx8x8[a] == me->refIdx8x8[b] && KelMvIsEqual_(&mv[a], &mv[b]); };
    if (eq(0, 1) && eq(0, 2) && eq(0, 3)) {
        // When the 16x16 search already found this vector, merging brings nothing new.
        if (KelMvIsEqual_(&me->mv16x16, &mv[0])) return;
        // Only block 0's vector bits stay, and a fixed 8 lambda comes off as well: a sum of 1000
        // with lambda 10 and differences of 5, 3 and 3 bits gives 1000 - 110 - 80 = 810.
        const KelUint32 merged = sum8x8 - lambda * (d(1) + d(2) + d(3)) - 8 * lambda;
        if (merged < *best) {
            mb->mbType = 0;
            me->mv16x16 = mv[0];
            *best = *cost16x16 = me->cost16x16 = merged;
        }
        return;
    }
    // The column test here and the row test further down can both hold only if all four blocks
    // agree, a case already handled, so their order does not matter.
    if (eq(0, 2) && eq(1, 3)) {
        const KelUint32 d0 = d(0), d1 = d(1);
        // The bits of blocks 0 and 1 come off, which leaves those of blocks 2 and 3 as the cost of
        // the two columns' vectors.
        const KelUint32 merged = sum8x8 - 6 * lambda - lambda * (d0 + d1);
        if (merged < *best) {
            mb->mbType = 2;
            me->mv8x16[0] = me->mv8x16[2] = mv[0];
            me->mv8x16[1] = me->mv8x16[3] = mv[1];
            me->refIdx8x16[0] = me->refIdx8x8[0];
            me->refIdx8x16[1] = me->refIdx8x8[1];
            *best = merged;
            // Each part gives up 2 lambda where the total gave up 6, so if sum8x8 is the plain sum
            // of cost8x8, the two part costs add up to 2 lambda more than merged.
            me->costPart8x16[0] = cost8x8[0] + cost8x8[2] - lambda * d0 - 2 * lambda;
            me->costPart8x16[1] = cost8x8[1] + cost8x8[3] - lambda * d1 - 2 * lambda;
        }
        return;
    }
    if (eq(0, 1) && eq(2, 3)) {
        // For rows the bits dropped are those of each row's left block, 0 and 2.
        const KelUint32 d0 = d(0), d2 = d(2);
        const KelUint32 merged = sum8x8 - 6 * lambda - lambda * (d0 + d2);
        if (merged < *best) {
            mb->mbType = 1;
            me->mv16x8[0] = me->mv16x8[1] = mv[0];
            me->mv16x8[2] = me->mv16x8[3] = mv[2];
            me->refIdx16x8[0] = me->refIdx8x8[0];
            me->refIdx16x8[1] = me->refIdx8x8[2];
            *best = merged;
            me->costPart16x8[0] = cost8x8[0] + cost8x8[1] - lambda * d0 - 2 * lambda;
            me->costPart16x8[1] = cost8x8[2] + cost8x8[3] - lambda * d2 - 2 * lambda;
        }
    }
}
