// AVX2 form of the integer diamond search: a step's eight points are one
// register of (x, y) pairs, clamped, offset, costed and compared at once,
// where the SSE2 form takes two registers of four for each; the AVX2
// four-position kernels of the large blocks are inlined. The points, their
// SADs and the winner are those of the SSE2 form. The target attribute
// enables AVX2 for these functions alone; KelMESetSadKernels_ installs the
// form on processors that have it.
#include <immintrin.h>

#include <bit>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelBlockKernelsAvx2Inline.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationDiamond.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"

#define KEL_ME_AVX2 __attribute__((target("avx2")))
#define KEL_ME_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

using namespace kelme;

namespace {

KEL_ME_AVX2_INLINE __m256i PairLanes(KelInt32 x, KelInt32 y) {
    return _mm256_set1_epi32(static_cast<int>(static_cast<KelUint16>(x) |
                                              (static_cast<KelUint32>(static_cast<KelUint16>(y)) << 16)));
}

// Points c + offsets clamped per component as the scalar clamp does: below
// lo gives lo, else above hi gives hi (also when lo > hi).
KEL_ME_AVX2_INLINE __m256i Clamped(__m256i cv, __m256i offsets, __m256i lo, __m256i hi) {
    const __m256i v = _mm256_adds_epi16(cv, offsets);
    const __m256i t = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi16(v, hi));
    return _mm256_blendv_epi8(t, lo, _mm256_cmpgt_epi16(lo, v));
}

// The se(v) length of each 32-bit lane v, from the exponent of codeNum + 1
// as a float (exact below 2^24).
KEL_ME_AVX2_INLINE __m256i SeBits(__m256i v) {
    const __m256i twice = _mm256_add_epi32(v, v);
    const __m256i positive = _mm256_cmpgt_epi32(v, _mm256_setzero_si256());
    const __m256i n = _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_set1_epi32(1), twice), twice, positive);
    const __m256i e = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(n)), 23);
    return _mm256_sub_epi32(_mm256_add_epi32(e, e), _mm256_set1_epi32(253));
}

// The block type's SAD kernels, called through the context's pointers.
struct Called {
    KelMESadX4Fn x4;
    KelMESadFn one;
    bool HasX4() const { return x4 != nullptr; }
    KEL_ME_AVX2_INLINE __m128i X4(const KelUint8 *org, KelInt os, const KelUint8 *const r[4], KelInt rs) const {
        alignas(16) KelUint sad[4];
        x4(org, os, r, rs, sad);
        return _mm_load_si128(reinterpret_cast<const __m128i *>(sad));
    }
    KelUint One(const KelUint8 *org, KelInt os, const KelUint8 *r, KelInt rs) const { return one(org, os, r, rs); }
};

// The AVX2 four-position kernel of block type BT (0..3) inlined, so that
// the search's registers stay live across it; single positions through the
// context's pointer (inlining those as well costs more than it saves).
template <KelUint32 BT>
struct Inlined {
    KelMESadFn one;
    static bool HasX4() { return true; }
    KEL_ME_AVX2_INLINE static __m128i X4(const KelUint8 *org, KelInt os, const KelUint8 *const r[4], KelInt rs) {
        if constexpr (BT == KEL_ME_BLK_16x16) return kelblockavx2::Sad16X4Lanes<16>(org, os, r, rs);
        else if constexpr (BT == KEL_ME_BLK_16x8) return kelblockavx2::Sad16X4Lanes<8>(org, os, r, rs);
        else if constexpr (BT == KEL_ME_BLK_8x16) return kelblockavx2::Sad8X4Lanes<16>(org, os, r, rs);
        else return kelblockavx2::Sad8X4Lanes<8>(org, os, r, rs);
    }
    KelUint One(const KelUint8 *org, KelInt os, const KelUint8 *r, KelInt rs) const { return one(org, os, r, rs); }
};

template <typename Kernels>
struct Coster {
    KelMEContext *me;
    Kernels sad;
    const KelUint8 *base, *org;
    KelInt32 stride, orgStride;
    KelUint32 lambda;
    __m256i mvpX, mvpY, strideMul, lambdaLanes, lo, hi;
    bool wideStride;  // a pitch beyond 16 bits: offsets one by one
    bool laneCosts;   // lambda below 2^15: every cost below 2^31, compared in lanes
};

// s with lane `lane` (0..3) replaced by v.
KEL_ME_AVX2_INLINE __m128i WithLane(__m128i s, int lane, KelUint v) {
    const int x = static_cast<int>(v);
    switch (lane) {
    case 0: return _mm_insert_epi32(s, x, 0);
    case 1: return _mm_insert_epi32(s, x, 1);
    case 2: return _mm_insert_epi32(s, x, 2);
    default: return _mm_insert_epi32(s, x, 3);
    }
}

// Costs the first n points of v (lanes past them repeat the last point)
// against *best; the first cheapest one wins when it is strictly cheaper.
// Returns its lane, or -1; pt receives the points. The SADs stay in
// registers: read back from memory as one 256-bit vector they would wait
// for the narrower stores that wrote them.
template <typename Kernels>
KEL_ME_AVX2_INLINE int Cheapest(const Coster<Kernels> &k, __m256i v, int n, KelUint32 *best, KelMv pt[8]) {
    alignas(32) const KelUint8 *r[8];
    alignas(32) KelUint32 sad[8];
    alignas(32) KelUint32 bits[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(pt), v);
    if (!k.wideStride) {
        const __m256i o = _mm256_madd_epi16(v, k.strideMul);  // x * 1 + y * stride
        const __m256i b = _mm256_set1_epi64x(reinterpret_cast<long long>(k.base));
        _mm256_store_si256(reinterpret_cast<__m256i *>(r),
                           _mm256_add_epi64(b, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(o))));
        _mm256_store_si256(reinterpret_cast<__m256i *>(r + 4),
                           _mm256_add_epi64(b, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(o, 1))));
    } else {
        for (int i = 0; i < 8; ++i) r[i] = k.base + (pt[i].y * k.stride + pt[i].x);
    }
    const __m256i x = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16), y = _mm256_srai_epi32(v, 16);
    const __m256i bitLanes = _mm256_add_epi32(SeBits(_mm256_sub_epi32(_mm256_slli_epi32(x, 2), k.mvpX)),
                                              SeBits(_mm256_sub_epi32(_mm256_slli_epi32(y, 2), k.mvpY)));
    k.me->sadCalls += static_cast<KelUint32>(n);
    // Lanes past the last point stay zero: their costs are masked.
    __m128i sadLo = _mm_setzero_si128(), sadHi = sadLo;
    int i = 0;
    if (k.sad.HasX4() && n >= 3) {
        // Lanes past the last point repeat it: a group of three is padded.
        sadLo = k.sad.X4(k.org, k.orgStride, r, k.stride);
        i = 4;
        if (n >= 7) {
            sadHi = k.sad.X4(k.org, k.orgStride, r + 4, k.stride);
            i = 8;
        }
    }
    for (; i < n; ++i) {
        const KelUint one = k.sad.One(k.org, k.orgStride, r[i], k.stride);
        if (i < 4)
            sadLo = WithLane(sadLo, i, one);
        else
            sadHi = WithLane(sadHi, i - 4, one);
    }
    const __m256i sadLanes = _mm256_inserti128_si256(_mm256_castsi128_si256(sadLo), sadHi, 1);
    if (k.laneCosts) {
        const __m256i c = _mm256_or_si256(
            _mm256_add_epi32(sadLanes, _mm256_madd_epi16(bitLanes, k.lambdaLanes)),
            _mm256_load_si256(reinterpret_cast<const __m256i *>(kPad.v[n])));
        __m128i m = _mm_min_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        const auto cheapest = static_cast<KelUint32>(_mm_cvtsi128_si32(m));
        if (cheapest >= *best) return -1;
        *best = cheapest;
        const auto at = static_cast<KelUint32>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(c, _mm256_broadcastd_epi32(m)))));
        return std::countr_zero(at);
    }
    _mm256_store_si256(reinterpret_cast<__m256i *>(bits), bitLanes);
    _mm256_store_si256(reinterpret_cast<__m256i *>(sad), sadLanes);
    int win = -1;
    KelUint32 b = *best;
    for (int j = 0; j < n; ++j) {
        const KelUint32 cost = sad[j] + k.lambda * bits[j];
        if (cost < b) {
            b = cost;
            win = j;
        }
    }
    *best = b;
    return win;
}

template <typename Kernels>
KEL_ME_AVX2 KelUint32 DiamondWith(Kernels kernels, KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 lambda,
                                  KelMv start, KelUint32 startCost, KelUint32 budget) {
    const KelInt32 loX = me->intMin.x, loY = me->intMin.y, hiX = me->intMax.x, hiY = me->intMax.y;
    KelMv c = {static_cast<KelInt16>(Clamp(start.x, loX, hiX)), static_cast<KelInt16>(Clamp(start.y, loY, hiY))};
    KelUint32 best = startCost;
    Coster<Kernels> k;
    k.me = me;
    k.sad = kernels;
    k.base = me->refPlane[0];
    k.org = me->orgBlock;
    k.stride = me->refStride;
    k.orgStride = me->orgStride;
    k.lambda = lambda;
    k.mvpX = _mm256_set1_epi32(mvp.x);
    k.mvpY = _mm256_set1_epi32(mvp.y);
    k.wideStride = me->refStride < 0 || me->refStride > 0x7FFF;
    k.strideMul = PairLanes(1, me->refStride);
    k.laneCosts = lambda <= 0x7FFF;
    k.lambdaLanes = _mm256_set1_epi32(static_cast<int>(lambda & 0x7FFF));
    k.lo = PairLanes(loX, loY);
    k.hi = PairLanes(hiX, hiY);
    alignas(32) KelMv pt[8];
    KelUint32 from = 8;  // the point that won the last step (8: none yet)
    for (KelUint32 step = 0; step < budget; ++step) {
        const StepPoints &sp = kStepPoints.e[from];
        const __m256i v = Clamped(PairLanes(c.x, c.y), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sp.off)),
                                  k.lo, k.hi);
        const int win = Cheapest(k, v, sp.n, &best, pt);
        if (win < 0) break;
        c = pt[win];
        from = sp.idx[win];
    }
    if (me->maxDiamondSteps != 0) {
        // The four points, then the last repeated.
        const __m256i off = _mm256_setr_epi16(kSmallDiamond[0][0], kSmallDiamond[0][1], kSmallDiamond[1][0],
                                              kSmallDiamond[1][1], kSmallDiamond[2][0], kSmallDiamond[2][1],
                                              kSmallDiamond[3][0], kSmallDiamond[3][1], kSmallDiamond[3][0],
                                              kSmallDiamond[3][1], kSmallDiamond[3][0], kSmallDiamond[3][1],
                                              kSmallDiamond[3][0], kSmallDiamond[3][1], kSmallDiamond[3][0],
                                              kSmallDiamond[3][1]);
        const int win = Cheapest(k, Clamped(PairLanes(c.x, c.y), off, k.lo, k.hi), 4, &best, pt);
        if (win >= 0) c = pt[win];
    }
    *mv = c;
    return best;
}

}  // namespace

KEL_ME_AVX2 KelUint32 KelMEDiamond_AVX2_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 bt, KelUint32 lambda,
                                         KelMv start, KelUint32 startCost, KelUint32 budget) {
    // The installed four-position kernels of the large blocks are inlined.
    const KelMESadX4Fn x4 = me->sadX4[bt];
    const KelMESadFn one = me->sad[bt];
    if (bt == KEL_ME_BLK_16x16 && x4 == KelSAD16x16x4Blk_AVX2_)
        return DiamondWith(Inlined<KEL_ME_BLK_16x16>{one}, me, mvp, mv, lambda, start, startCost, budget);
    if (bt == KEL_ME_BLK_16x8 && x4 == KelSAD16x8x4Blk_AVX2_)
        return DiamondWith(Inlined<KEL_ME_BLK_16x8>{one}, me, mvp, mv, lambda, start, startCost, budget);
    if (bt == KEL_ME_BLK_8x16 && x4 == KelSAD8x16x4Blk_AVX2_)
        return DiamondWith(Inlined<KEL_ME_BLK_8x16>{one}, me, mvp, mv, lambda, start, startCost, budget);
    if (bt == KEL_ME_BLK_8x8 && x4 == KelSAD8x8x4Blk_AVX2_)
        return DiamondWith(Inlined<KEL_ME_BLK_8x8>{one}, me, mvp, mv, lambda, start, startCost, budget);
    return DiamondWith(Called{x4, one}, me, mvp, mv, lambda, start, startCost, budget);
}
