#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncOwnChoice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecisionInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraPlaneSse2.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

constexpr KelUint8 kLeft = 8, kUp = 4, kUpRight = 2, kUpLeft = 1;
constexpr KelUint32 kNoCandidate = 0xFFFFFFFFu;

#if defined(__SSE2__)
// The two 64-bit sums of _mm_sad_epu8 added.
KelUint32 SumSad(__m128i acc) {
    return static_cast<KelUint32>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}
#endif

// Sum of absolute differences of a w x h area (w 4, 8 or 16).
[[maybe_unused]] KelUint32 Sad(const KelUint8 *a, KelInt32 ap, const KelUint8 *b, KelInt32 bp, int w, int h) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < h; ++r) {
        __m128i x, y;
        if (w == 16) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + r * ap));
            y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + r * bp));
        } else if (w == 8) {
            x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + r * ap));
            y = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + r * bp));
        } else {
            KelInt32 u, v;
            std::memcpy(&u, a + r * ap, 4);
            std::memcpy(&v, b + r * bp, 4);
            x = _mm_cvtsi32_si128(u);
            y = _mm_cvtsi32_si128(v);
        }
        acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
    }
    return SumSad(acc);
#else
    KelUint32 s = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int x = a[r * ap + c], y = b[r * bp + c];
            s += static_cast<KelUint32>(x > y ? x - y : y - x);
        }
    return s;
#endif
}

// SAD of a w x h area (w 8 or 16, h even) against rows that each repeat
// `row` (w bytes): the vertical predictions, without building them.
[[maybe_unused]] KelUint32 SadRepeatedRow(const KelUint8 *a, KelInt32 ap, const KelUint8 *row, int w, int h) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    if (w == 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
        for (int r = 0; r < h; ++r)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + r * ap)), p));
    } else {
        const __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row));
        const __m128i p = _mm_unpacklo_epi64(half, half);
        for (int r = 0; r < h; r += 2) {
            const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + r * ap)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + (r + 1) * ap)));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(x, p));
        }
    }
    return SumSad(acc);
#else
    return Sad(a, ap, row, 0, w, h);  // a pitch of 0 repeats the row
#endif
}

// SAD of a w x h area (w 8 or 16, h even) against rows of one value each:
// row r against left[r * leftPitch] (the horizontal predictions), or against
// `value` everywhere when left is null (DC).
[[maybe_unused]] KelUint32 SadRowValues(const KelUint8 *a, KelInt32 ap, const KelUint8 *left, KelInt32 leftPitch,
                                        int value, int w, int h) {
    auto at = [&](int r) { return left ? static_cast<int>(left[r * leftPitch]) : value; };
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    if (w == 16) {
        for (int r = 0; r < h; ++r)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + r * ap)),
                                                  _mm_set1_epi8(static_cast<char>(at(r)))));
    } else {
        for (int r = 0; r < h; r += 2) {
            const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + r * ap)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + (r + 1) * ap)));
            const __m128i p = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(at(r))),
                                                 _mm_set1_epi8(static_cast<char>(at(r + 1))));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(x, p));
        }
    }
    return SumSad(acc);
#else
    KelUint32 s = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int x = a[r * ap + c], y = at(r);
            s += static_cast<KelUint32>(x > y ? x - y : y - x);
        }
    return s;
#endif
}

// SAD of an 8 x 8 area against rows[0..7] for its upper four rows and
// rows[8..15] for its lower four.
[[maybe_unused]] KelUint32 SadTwoRows8(const KelUint8 *a, KelInt32 ap, const KelUint8 *rows) {
    KelUint32 s = 0;
    for (int half = 0; half < 2; ++half) s += SadRepeatedRow(a + 4 * half * ap, ap, rows + 8 * half, 8, 4);
    return s;
}


// The chroma DC prediction as two rows (upper and lower four-sample
// blocks).
[[maybe_unused]] void ChromaDcRows(const KelUint8 *rec, KelInt32 pitch, KelUint8 flags, KelUint8 *rows) {
    const bool hasT = flags & KEL_INTRA_AVAIL_TOP, hasL = flags & KEL_INTRA_AVAIL_LEFT;
    // The availability is tested once, not per sample.
    KelInt32 st[2] = {0, 0}, sl[2] = {0, 0};
    if (hasT) {
        const KelUint8 *above = rec - pitch;
        st[0] = above[0] + above[1] + above[2] + above[3];
        st[1] = above[4] + above[5] + above[6] + above[7];
    }
    if (hasL) {
        sl[0] = rec[-1] + rec[pitch - 1] + rec[2 * pitch - 1] + rec[3 * pitch - 1];
        sl[1] = rec[4 * pitch - 1] + rec[5 * pitch - 1] + rec[6 * pitch - 1] + rec[7 * pitch - 1];
    }
    KelUint32 v[4];
    KelIntraChromaDcValues_(st, sl, hasT, hasL, v);
    for (int i = 0; i < 4; ++i) {
        const KelUint32 word = v[i] * 0x01010101u;
        std::memcpy(rows + 4 * i, &word, 4);
    }
}

// The codec's intra predictors take the same availability bits.
static_assert(KEL_INTRA_AVAIL_LEFT == kLeft && KEL_INTRA_AVAIL_TOP == kUp && KEL_INTRA_AVAIL_TOP_RIGHT == kUpRight &&
              KEL_INTRA_AVAIL_TOP_LEFT == kUpLeft);
[[maybe_unused]] KelUint8 PredFlags(KelUint8 avail) { return static_cast<KelUint8>(avail & 15); }

bool IntraOfThisLayer(const KelMb &m) { return m.mode <= 9; }

}  // namespace

KelUint8 KelIntraConstrainAvail_(const KelMb *mbs, KelUint32 mbIdx, KelUint32 widthMbs, KelInt32 blk, KelUint8 avail) {
    const KelInt64 i = mbIdx, w = widthMbs;
    auto drop = [&](KelUint8 bit, KelInt64 at) {
        if ((avail & bit) && at != i && !IntraOfThisLayer(mbs[at])) avail = static_cast<KelUint8>(avail & ~bit);
    };
    if (blk < 0) {
        drop(kLeft, i - 1);
        drop(kUp, i - w);
        drop(kUpRight, i - w + 1);
        drop(kUpLeft, i - w - 1);
        return avail;
    }
    const bool left = KelTblOffsetMbBlkLeft[blk] != 0, up = KelTblOffsetMbBlkUp[blk] != 0;
    drop(kLeft, left ? i - 1 : i);
    drop(kUp, up ? i - w : i);
    drop(kUpRight, blk == 5 ? i - w + 1 : up ? i - w : i);
    drop(kUpLeft, blk == 0 ? i - w - 1 : up ? i - w : left ? i - 1 : i);
    return avail;
}

namespace {

// A 4x4 block or prediction as four words, row r in word r with sample x
// in its byte x (little-endian, as every target).
static_assert(std::endian::native == std::endian::little);
using Rows4 = std::array<KelUint32, 4>;

inline KelUint32 Load32(const KelUint8 *p) {
    KelUint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Byte-wise averages of two 64-bit words, rounded down and up.
[[maybe_unused]] inline KelUint64 AvgDown8(KelUint64 a, KelUint64 b) {
    return (a & b) + (((a ^ b) & 0xFEFEFEFEFEFEFEFEull) >> 1);
}
[[maybe_unused]] inline KelUint64 AvgUp8(KelUint64 a, KelUint64 b) {
    return (a | b) - (((a ^ b) & 0xFEFEFEFEFEFEFEFEull) >> 1);
}

// The neighbours of a 4x4 block and the averages the predictions are made
// of, computed once for all the modes of the block. The edge runs from the
// last left sample up to the last above one:
//   e = L3 L3 L2 L1 L0 LT T0 .. T7 T7 T7
// (the above-right samples substituted by T3 when unavailable, absent ones
// 128), a2[i] = (e[i] + e[i + 1] + 1) >> 1 and a3[i] = (e[i] + 2 e[i + 1] +
// e[i + 2] + 2) >> 2; the repeated end samples make a3[0] and a3[12] the
// averages that repeat L3 and T7. In this order every row of the vertical,
// the two diagonal and the vertical-left predictions is four consecutive
// bytes, and the other rows are two or four of them shifted.
struct Edge4x4 {
    KelUint8 e[16], a2[16], a3[16];
    int dc;
    Edge4x4(const KelUint8 *nb, KelInt32 pitch, KelUint8 avail) {
        const bool up = avail & kUp, left = avail & kLeft;
        const KelUint8 *above = nb - pitch;
        const KelUint64 top = KelIntraTop4x4_(above, up, avail & kUpRight);
        const auto t0 = static_cast<KelUint32>(top), t1 = static_cast<KelUint32>(top >> 32);
        KelUint8 l[4] = {128, 128, 128, 128};
        if (left)
            for (int i = 0; i < 4; ++i) l[i] = nb[i * pitch - 1];
        const KelUint8 lt = (avail & kUpLeft) ? above[-1] : 128;
        const KelUint64 lo = KelUint64{l[3]} | KelUint64{l[3]} << 8 | KelUint64{l[2]} << 16 | KelUint64{l[1]} << 24 |
                             KelUint64{l[0]} << 32 | KelUint64{lt} << 40 | KelUint64{t0 & 0xFFFF} << 48;
        const KelUint64 t7 = t1 >> 24;
        const KelUint64 hi = (t0 >> 16) | KelUint64{t1} << 16 | t7 << 48 | t7 << 56;
#if defined(__SSE2__)
        // The same averages sixteen at a time: pavgb rounds up, and the
        // average rounded down is it less the low bit of the difference.
        const __m128i e0 = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
        const __m128i e1 = _mm_or_si128(_mm_srli_si128(e0, 1), _mm_slli_si128(_mm_srli_si128(e0, 15), 15));
        const __m128i e2 = _mm_or_si128(_mm_srli_si128(e0, 2), _mm_slli_si128(_mm_srli_si128(e0, 14), 14));
        const __m128i down = _mm_sub_epi8(_mm_avg_epu8(e0, e2), _mm_and_si128(_mm_xor_si128(e0, e2), _mm_set1_epi8(1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(e), e0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a2), _mm_avg_epu8(e0, e1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a3), _mm_avg_epu8(e1, down));
#else
        // The edge from its second and third sample on (the bytes past the
        // end repeat T7; nothing reads what they give).
        const KelUint64 lo1 = lo >> 8 | hi << 56, hi1 = hi >> 8 | t7 << 56;
        const KelUint64 lo2 = lo >> 16 | hi << 48, hi2 = hi >> 16 | (t7 * 0x0101) << 48;
        const KelUint64 w[6] = {lo,
                                hi,
                                AvgUp8(lo, lo1),
                                AvgUp8(hi, hi1),
                                AvgUp8(lo1, AvgDown8(lo, lo2)),
                                AvgUp8(hi1, AvgDown8(hi, hi2))};
        std::memcpy(e, w, 16);
        std::memcpy(a2, w + 2, 16);
        std::memcpy(a3, w + 4, 16);
#endif
        const int st = e[6] + e[7] + e[8] + e[9], sl = l[0] + l[1] + l[2] + l[3];
        dc = up && left ? (st + sl + 4) >> 3 : up ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
    }
    // Two bytes as the low half of a word: a then b.
    static KelUint32 Pair(KelUint8 a, KelUint8 b) { return a | static_cast<KelUint32>(b) << 8; }
};

// The standard's 4x4 prediction of mode m; the caller tries only modes
// whose neighbours are available.
Rows4 Predict4x4(const Edge4x4 &g, int m) {
    switch (m) {
        case 0: {
            const KelUint32 r = Load32(g.e + 6);
            return {r, r, r, r};
        }
        case 1:
            return {0x01010101u * g.e[4], 0x01010101u * g.e[3], 0x01010101u * g.e[2], 0x01010101u * g.e[1]};
        case 2: {
            const KelUint32 r = 0x01010101u * static_cast<KelUint32>(g.dc);
            return {r, r, r, r};
        }
        case 3: return {Load32(g.a3 + 6), Load32(g.a3 + 7), Load32(g.a3 + 8), Load32(g.a3 + 9)};
        case 4: return {Load32(g.a3 + 4), Load32(g.a3 + 3), Load32(g.a3 + 2), Load32(g.a3 + 1)};
        case 5: {
            // Rows 2 and 3 are rows 0 and 1 one sample to the right.
            const KelUint32 r0 = Load32(g.a2 + 5), r1 = Load32(g.a3 + 4);
            return {r0, r1, r0 << 8 | g.a3[3], r1 << 8 | g.a3[2]};
        }
        case 6: {
            // Each row is the one above two samples to the right.
            const KelUint32 r0 = (Load32(g.a3 + 3) & 0xFFFFFF00u) | g.a2[4];
            const KelUint32 r1 = r0 << 16 | Edge4x4::Pair(g.a2[3], g.a3[3]);
            const KelUint32 r2 = r1 << 16 | Edge4x4::Pair(g.a2[2], g.a3[2]);
            return {r0, r1, r2, r2 << 16 | Edge4x4::Pair(g.a2[1], g.a3[1])};
        }
        case 7: return {Load32(g.a2 + 6), Load32(g.a3 + 6), Load32(g.a2 + 7), Load32(g.a3 + 7)};
        default: {
            // Pairs of a two- and a three-tap average of the left samples
            // going down, then L3 repeated.
            const KelUint32 p0 = Edge4x4::Pair(g.a2[3], g.a3[2]), p1 = Edge4x4::Pair(g.a2[2], g.a3[1]),
                            p2 = Edge4x4::Pair(g.a2[1], g.a3[0]), p3 = 0x0101u * g.e[1];
            return {p0 | p1 << 16, p1 | p2 << 16, p2 | p3 << 16, p3 | p3 << 16};
        }
    }
}

// SAD of a 4x4 block (16 bytes, rows of 4) against a prediction.
KelUint32 SadRows4(const KelUint8 *block, const Rows4 &p) {
#if defined(__SSE2__)
    const __m128i pv = _mm_setr_epi32(static_cast<int>(p[0]), static_cast<int>(p[1]), static_cast<int>(p[2]),
                                      static_cast<int>(p[3]));
    return SumSad(_mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)), pv));
#else
    KelUint8 q[16];
    std::memcpy(q, p.data(), 16);
    return Sad(block, 16, q, 16, 16, 1);
#endif
}

}  // namespace

void KelIntra4x4Predict_(const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail, KelUint8 mode, KelUint8 *pred) {
    const Rows4 p = Predict4x4(Edge4x4(nb, nbPitch, avail), mode);
    std::memcpy(pred, p.data(), 16);
}

namespace {

// KelIntra4x4Prediction, in line in the macroblock's search.
inline void Intra4x4Search(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                           KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                           KelUint8 predMode, KelUint16 mask) {
    mask = static_cast<KelUint16>(mask | 1u << predMode);
    const Edge4x4 edge(nb, nbPitch, avail);
    KelUint32 best = kNoCandidate;
    KelUint8 bestMode = 2;
    Rows4 bestPred{};
    // The source block gathered once into rows of 4, as the predictions
    // are: each mode's SAD is then one comparison of 16 bytes.
    KelUint8 block[16];
    for (int r = 0; r < 4; ++r) std::memcpy(block + 4 * r, src + r * srcPitch, 4);
    auto tryMode = [&](KelUint8 m) {
        const Rows4 p = Predict4x4(edge, m);
        const KelUint32 c = SadRows4(block, p) + (m == predMode ? 0 : 4 * lambda);
        if (c < best) {
            best = c;
            bestMode = m;
            bestPred = p;
        }
    };
    auto allowed = [&](KelUint8 m) { return (mask >> m) & 1u; };
    if (avail & kUp) {
        tryMode(0);
        if (allowed(3)) tryMode(3);
        if (allowed(7)) tryMode(7);
        if (avail & kLeft) {
            if (allowed(1)) tryMode(1);
            if (allowed(8)) tryMode(8);
            if (avail & kUpLeft)
                for (KelUint8 m : {4, 5, 6})
                    if (allowed(m)) tryMode(m);
        }
        if (allowed(2)) tryMode(2);
    } else if (avail & kLeft) {
        tryMode(1);
        if (allowed(8)) tryMode(8);
        if (allowed(2)) tryMode(2);
    } else {
        tryMode(2);
    }
    std::memcpy(pred, bestPred.data(), 16);
    *cost = best;
    *mode = bestMode;
}

}  // namespace

void KelIntra4x4Prediction(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                           KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                           KelUint8 predMode, KelUint16 mask) {
    Intra4x4Search(src, srcPitch, nb, nbPitch, avail, lambda, cost, mode, pred, predMode, mask);
}

KelIntra4x4PredictFn KelIntra4x4PredictFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelIntra4x4Predict_AVX2_ : KelIntra4x4Predict_;
}

KelIntra4x4PredictionFn KelIntra4x4PredictionFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelIntra4x4Prediction_AVX2_ : KelIntra4x4Prediction;
}

namespace {

#if defined(__SSE2__)
inline __m128i Load16(const KelUint8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// KelIntra16x16Prediction with the left samples read once for the
// horizontal, DC and plane modes, the plane prediction made row by row in
// registers as it is costed, and the winner's prediction stored at the end
// (when it is not the plane).
void Luma16x16Search(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail,
                     KelUint32 *cost, KelUint8 *mode, KelUint8 *pred, KelUint16 mask) {
    const KelUint8 *above = nb - nbPitch;
    const bool hasT = avail & kUp, hasL = avail & kLeft;
    KelUint32 best = kNoCandidate;
    KelUint8 bestMode = 2;
    auto take = [&](KelUint8 m, KelUint32 c) {
        if (c < best) {
            best = c;
            bestMode = m;
        }
    };
    auto allowed = [&](KelUint8 m) { return (mask >> m) & 1u; };
    KelUint8 left[16] = {};
    if (hasL)
        for (int r = 0; r < 16; ++r) left[r] = nb[r * nbPitch - 1];
    auto sadOf = [&](auto rowOf) {
        __m128i acc = _mm_setzero_si128();
        for (int r = 0; r < 16; ++r) acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(src + r * srcPitch), rowOf(r)));
        return SumSad(acc);
    };
    auto horRow = [&](int r) { return _mm_set1_epi8(static_cast<char>(left[r])); };
    auto vertical = [&] {
        const __m128i p = Load16(above);
        take(0, sadOf([&](int) { return p; }));
    };
    auto horizontal = [&] { take(1, sadOf(horRow)); };
    // The plane prediction in 16-bit lanes, the two halves of a row apart:
    // (a + b (x - 7) + c (y - 7) + 16) stays inside 16 bits (below 20,000 in
    // magnitude) with 8-bit neighbours, so the arithmetic shift by 5 and the
    // saturating pack give the codec's clipped samples.
    auto plane = [&] {
        KelInt32 h = 0, v = 0;
        for (int k = 0; k < 8; ++k) {
            h += (k + 1) * (above[8 + k] - above[6 - k]);
            v += (k + 1) * (left[8 + k] - (k == 7 ? above[-1] : left[6 - k]));
        }
        const KelInt32 a = 16 * (left[15] + above[15]);
        const KelInt32 b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
        __m128i lo = _mm_add_epi16(_mm_set1_epi16(static_cast<KelInt16>(a - 7 * b - 7 * c + 16)),
                                   _mm_mullo_epi16(_mm_set1_epi16(static_cast<KelInt16>(b)),
                                                   _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
        __m128i hi = _mm_add_epi16(lo, _mm_set1_epi16(static_cast<KelInt16>(8 * b)));
        const __m128i step = _mm_set1_epi16(static_cast<KelInt16>(c));
        __m128i acc = _mm_setzero_si128();
        for (int r = 0; r < 16; ++r) {
            const __m128i row = _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * r), row);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(src + r * srcPitch), row));
            lo = _mm_add_epi16(lo, step);
            hi = _mm_add_epi16(hi, step);
        }
        take(3, SumSad(acc));
    };
    __m128i dcRow = _mm_setzero_si128();
    auto dc = [&] {
        const __m128i zero = _mm_setzero_si128();
        const KelInt32 st = hasT ? static_cast<KelInt32>(SumSad(_mm_sad_epu8(Load16(above), zero))) : 0;
        const KelInt32 sl = static_cast<KelInt32>(SumSad(_mm_sad_epu8(Load16(left), zero)));
        const int v = hasT && hasL ? (st + sl + 16) >> 5 : hasT ? (st + 8) >> 4 : hasL ? (sl + 8) >> 4 : 128;
        dcRow = _mm_set1_epi8(static_cast<char>(v));
        take(2, sadOf([&](int) { return dcRow; }));
    };
    KelIntraLuma16x16ModesInOrder_(hasT, hasL, (avail & kUpLeft) != 0, allowed, vertical, horizontal, plane, dc);
    if (bestMode != 3) {
        const __m128i vert = hasT ? Load16(above) : dcRow;
        for (int r = 0; r < 16; ++r)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * r),
                             bestMode == 0 ? vert : bestMode == 1 ? horRow(r) : dcRow);
    }
    *cost = best;
    *mode = bestMode;
}
#endif

}  // namespace

KelIntra16x16PredictionFn KelIntra16x16PredictionFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelIntra16x16Prediction_AVX2_ : KelIntra16x16PredictionBaseline_;
}

namespace {

std::atomic<KelIntra16x16PredictionFn> installed16x16{nullptr};

}  // namespace

void KelIntra16x16Prediction(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                             KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                             KelUint16 mask) {
    const KelIntra16x16PredictionFn own = installed16x16.load(std::memory_order_acquire);
    if (own) [[likely]]
        own(src, srcPitch, nb, nbPitch, avail, lambda, cost, mode, pred, mask);
    else
        KelEncOwnChoice_(installed16x16, KelIntra16x16PredictionFromFeatures, src, srcPitch, nb, nbPitch, avail,
                         lambda, cost, mode, pred, mask);
}

void KelIntra16x16PredictionBaseline_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                                      KelUint8 avail, KelUint32 /*lambda*/, KelUint32 *cost, KelUint8 *mode,
                                      KelUint8 *pred, KelUint16 mask) {
#if defined(__SSE2__)
    Luma16x16Search(src, srcPitch, nb, nbPitch, avail, cost, mode, pred, mask);
#else
    // Vertical, horizontal and DC are costed from the neighbours without
    // building their predictions; the plane one is built into pred. Only the
    // winner's prediction is made at the end (when it is not the plane).
    const KelUint8 flags = PredFlags(avail);
    const KelUint8 *above = nb - nbPitch;
    KelUint32 best = kNoCandidate;
    KelUint8 bestMode = 2;
    auto take = [&](KelUint8 m, KelUint32 c) {
        if (c < best) {
            best = c;
            bestMode = m;
        }
    };
    auto allowed = [&](KelUint8 m) { return (mask >> m) & 1u; };
    auto vertical = [&] { take(0, SadRepeatedRow(src, srcPitch, above, 16, 16)); };
    auto horizontal = [&] { take(1, SadRowValues(src, srcPitch, nb - 1, nbPitch, 0, 16, 16)); };
    auto plane = [&] {
        KelIntraL16x16Compensate_(nb, nbPitch, pred, 16, flags, 3);
        take(3, Sad(src, srcPitch, pred, 16, 16, 16));
    };
    auto dc = [&] {
        KelInt32 st = 0, sl = 0;
        const bool hasT = avail & kUp, hasL = avail & kLeft;
        for (int k = 0; k < 16; ++k) {
            if (hasT) st += above[k];
            if (hasL) sl += nb[k * nbPitch - 1];
        }
        const int v = hasT && hasL ? (st + sl + 16) >> 5 : hasT ? (st + 8) >> 4 : hasL ? (sl + 8) >> 4 : 128;
        take(2, SadRowValues(src, srcPitch, nullptr, 0, v, 16, 16));
    };
    KelIntraLuma16x16ModesInOrder_((avail & kUp) != 0, (avail & kLeft) != 0, (avail & kUpLeft) != 0, allowed, vertical,
                                   horizontal, plane, dc);
    if (bestMode != 3) KelIntraL16x16Compensate_(nb, nbPitch, pred, 16, flags, bestMode);
    *cost = best;
    *mode = bestMode;
#endif
}

namespace {

#if defined(__SSE2__)
// Both chroma components' rows in one register: Cb's eight samples in the
// low half, Cr's in the high one. The SAD of such rows is that of Cb plus
// that of Cr, so each mode is costed once for both.
inline __m128i PairRows8(const KelUint8 *u, const KelUint8 *v) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v)));
}
inline __m128i PairWords(KelUint64 u, KelUint64 v) {
    return _mm_set_epi64x(static_cast<long long>(v), static_cast<long long>(u));
}
inline void StorePair(__m128i row, KelUint8 *u, KelUint8 *v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u), row);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v), _mm_unpackhi_epi64(row, row));
}

using kelintrasse2::PlaneSums;

// The chroma plane prediction of one component in 16-bit lanes: row 0 of
// (a + b (x - 3) + c (y - 3) + 16) for x = 0..7 and the step c to the next
// row, from the gradients' sums h and v and a. With 8-bit neighbours every
// value stays inside 16 bits (below 20,000 in magnitude), so the arithmetic
// shift by 5 and the saturating pack give the codec's clipped samples.
struct ChromaPlane {
    __m128i row, step;
};
inline ChromaPlane ChromaPlaneOf(KelInt32 h, KelInt32 v, KelInt32 a) {
    const KelInt32 b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
    const __m128i steps =
        _mm_mullo_epi16(_mm_set1_epi16(static_cast<KelInt16>(b)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    return {_mm_add_epi16(_mm_set1_epi16(static_cast<KelInt16>(a - 3 * b - 3 * c + 16)), steps),
            _mm_set1_epi16(static_cast<KelInt16>(c))};
}

// The horizontal prediction's paired rows from the left columns ([Cb |
// Cr]): row r repeats sample r of each column across its half.
template <int R>
inline __m128i HorizontalRow(__m128i u4, __m128i v4) {
    constexpr int k = (R % 4) * 0x55;
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(u4, k), _mm_shuffle_epi32(v4, k));
}
inline void HorizontalRows(__m128i left, __m128i rows[8]) {
    const __m128i u2 = _mm_unpacklo_epi8(left, left), v2 = _mm_unpackhi_epi8(left, left);
    // Each sample four times in a 32-bit lane: samples 0 to 3, then 4 to 7.
    const __m128i u0 = _mm_unpacklo_epi16(u2, u2), u1 = _mm_unpackhi_epi16(u2, u2);
    const __m128i v0 = _mm_unpacklo_epi16(v2, v2), v1 = _mm_unpackhi_epi16(v2, v2);
    rows[0] = HorizontalRow<0>(u0, v0);
    rows[1] = HorizontalRow<1>(u0, v0);
    rows[2] = HorizontalRow<2>(u0, v0);
    rows[3] = HorizontalRow<3>(u0, v0);
    rows[4] = HorizontalRow<4>(u1, v1);
    rows[5] = HorizontalRow<5>(u1, v1);
    rows[6] = HorizontalRow<6>(u1, v1);
    rows[7] = HorizontalRow<7>(u1, v1);
}

// KelIntraChromaPrediction on paired rows: the source rows loaded once, the
// left samples read once for the horizontal, DC and plane modes, each
// prediction row made in a register.
void ChromaSearchPaired(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch, const KelUint8 *recU,
                        const KelUint8 *recV, KelInt32 recPitch, KelUint8 avail, KelUint32 lambda, KelUint32 *cost,
                        KelUint8 *mode, KelUint8 *predU, KelUint8 *predV) {
    static constexpr KelUint32 kBits[4] = {1, 3, 3, 5};
    KelUint32 best = kNoCandidate;
    KelUint8 bestMode = 0;
    auto take = [&](KelUint8 m, KelUint32 sad) {
        const KelUint32 c = sad + kBits[m] * lambda;
        if (c < best) {
            best = c;
            bestMode = m;
        }
    };
    const bool hasT = avail & kUp, hasL = avail & kLeft;
    const KelUint8 *aboveU = recU - recPitch, *aboveV = recV - recPitch;
    __m128i src[8];
    for (int r = 0; r < 8; ++r) src[r] = PairRows8(srcU + r * srcPitch, srcV + r * srcPitch);
    KelUint8 leftU[8] = {}, leftV[8] = {};
    if (hasL)
        for (int r = 0; r < 8; ++r) {
            leftU[r] = recU[r * recPitch - 1];
            leftV[r] = recV[r * recPitch - 1];
        }
    const __m128i zero = _mm_setzero_si128();
    auto sadOf = [&](auto rowOf) {
        __m128i acc = zero;
        for (int r = 0; r < 8; ++r) acc = _mm_add_epi64(acc, _mm_sad_epu8(src[r], rowOf(r)));
        return SumSad(acc);
    };
    const __m128i vert = hasT ? PairRows8(aboveU, aboveV) : zero;
    __m128i hor[8];
    if (hasL) HorizontalRows(PairRows8(leftU, leftV), hor);
    auto vertical = [&] { take(2, sadOf([&](int) { return vert; })); };
    auto horizontal = [&] { take(1, sadOf([&](int r) { return hor[r]; })); };
    auto plane = [&] {
        KelInt32 h[2], g[2];
        PlaneSums(vert, h);
        PlaneSums(PairRows8(leftU, leftV), g);
        ChromaPlane u = ChromaPlaneOf(h[0] - 4 * aboveU[-1], g[0] - 4 * aboveU[-1], 16 * (leftU[7] + aboveU[7]));
        ChromaPlane v = ChromaPlaneOf(h[1] - 4 * aboveV[-1], g[1] - 4 * aboveV[-1], 16 * (leftV[7] + aboveV[7]));
        __m128i acc = zero;
        for (int r = 0; r < 8; ++r) {
            const __m128i row = _mm_packus_epi16(_mm_srai_epi16(u.row, 5), _mm_srai_epi16(v.row, 5));
            StorePair(row, predU + 8 * r, predV + 8 * r);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(src[r], row));
            u.row = _mm_add_epi16(u.row, u.step);
            v.row = _mm_add_epi16(v.row, v.step);
        }
        take(3, SumSad(acc));
    };
    // DC: the rows of the upper and of the lower four-sample blocks.
    __m128i dcRows[2] = {zero, zero};
    auto dc = [&] {
        // The sums of each component's four-sample groups from SADs against
        // zero: the first four samples of each half, then the last four (the
        // rows of unavailable neighbours are zeros).
        const __m128i firstFour = _mm_set_epi32(0, -1, 0, -1), left = PairRows8(leftU, leftV);
        const __m128i sums[4] = {_mm_sad_epu8(_mm_and_si128(vert, firstFour), zero),
                                 _mm_sad_epu8(_mm_andnot_si128(firstFour, vert), zero),
                                 _mm_sad_epu8(_mm_and_si128(left, firstFour), zero),
                                 _mm_sad_epu8(_mm_andnot_si128(firstFour, left), zero)};
        KelUint64 words[2][2];
        for (int c = 0; c < 2; ++c) {
            auto half = [&](const __m128i &v) { return c ? _mm_extract_epi16(v, 4) : _mm_cvtsi128_si32(v); };
            const KelInt32 st[2] = {half(sums[0]), half(sums[1])}, sl[2] = {half(sums[2]), half(sums[3])};
            KelUint32 v[4];
            KelIntraChromaDcValues_(st, sl, hasT, hasL, v);
            words[c][0] = (v[0] | KelUint64{v[1]} << 32) * 0x01010101u;
            words[c][1] = (v[2] | KelUint64{v[3]} << 32) * 0x01010101u;
        }
        dcRows[0] = PairWords(words[0][0], words[1][0]);
        dcRows[1] = PairWords(words[0][1], words[1][1]);
        take(0, sadOf([&](int r) { return dcRows[r / 4]; }));
    };
    KelIntraChromaModesInOrder_(hasT, hasL, (avail & kUpLeft) != 0, vertical, horizontal, plane, dc);
    if (bestMode != 3)
        for (int r = 0; r < 8; ++r)
            StorePair(bestMode == 0 ? dcRows[r / 4] : bestMode == 2 ? vert : hor[r], predU + 8 * r, predV + 8 * r);
    *cost = best;
    *mode = bestMode;
}
#endif

}  // namespace

KelIntraChromaPredictionFn KelIntraChromaPredictionFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelIntraChromaPrediction_AVX2_ : KelIntraChromaPredictionBaseline_;
}

namespace {

std::atomic<KelIntraChromaPredictionFn> installedChroma{nullptr};

}  // namespace

void KelIntraChromaPrediction(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch, const KelUint8 *recU,
                              const KelUint8 *recV, KelInt32 recPitch, KelUint8 avail, KelUint32 lambda,
                              KelUint32 *cost, KelUint8 *mode, KelUint8 *predU, KelUint8 *predV) {
    const KelIntraChromaPredictionFn own = installedChroma.load(std::memory_order_acquire);
    if (own) [[likely]]
        own(srcU, srcV, srcPitch, recU, recV, recPitch, avail, lambda, cost, mode, predU, predV);
    else
        KelEncOwnChoice_(installedChroma, KelIntraChromaPredictionFromFeatures, srcU, srcV, srcPitch, recU, recV,
                         recPitch, avail, lambda, cost, mode, predU, predV);
}

void KelIntraChromaPredictionBaseline_(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch,
                                       const KelUint8 *recU, const KelUint8 *recV, KelInt32 recPitch, KelUint8 avail,
                                       KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *predU,
                                       KelUint8 *predV) {
#if defined(__SSE2__)
    ChromaSearchPaired(srcU, srcV, srcPitch, recU, recV, recPitch, avail, lambda, cost, mode, predU, predV);
#else
    // Vertical, horizontal and DC are costed from the neighbours without
    // building their predictions; the plane one is built into predU/predV.
    // The winner's prediction is made at the end when it is not the plane.
    static constexpr KelUint32 kBits[4] = {1, 3, 3, 5};
    const KelUint8 flags = PredFlags(avail);
    KelUint32 best = kNoCandidate;
    KelUint8 bestMode = 0;
    auto take = [&](KelUint8 m, KelUint32 sad) {
        const KelUint32 c = sad + kBits[m] * lambda;
        if (c < best) {
            best = c;
            bestMode = m;
        }
    };
    auto vertical = [&] {
        take(2, SadRepeatedRow(srcU, srcPitch, recU - recPitch, 8, 8) +
                    SadRepeatedRow(srcV, srcPitch, recV - recPitch, 8, 8));
    };
    auto horizontal = [&] {
        take(1, SadRowValues(srcU, srcPitch, recU - 1, recPitch, 0, 8, 8) +
                    SadRowValues(srcV, srcPitch, recV - 1, recPitch, 0, 8, 8));
    };
    auto plane = [&] {
        KelIntraC8x8Compensate_(recU, recPitch, predU, 8, flags, 3);
        KelIntraC8x8Compensate_(recV, recPitch, predV, 8, flags, 3);
        take(3, Sad(srcU, srcPitch, predU, 8, 8, 8) + Sad(srcV, srcPitch, predV, 8, 8, 8));
    };
    // DC: the rows of the upper and of the lower four-sample blocks.
    KelUint8 dcU[16], dcV[16];
    auto dc = [&] {
        ChromaDcRows(recU, recPitch, flags, dcU);
        ChromaDcRows(recV, recPitch, flags, dcV);
        take(0, SadTwoRows8(srcU, srcPitch, dcU) + SadTwoRows8(srcV, srcPitch, dcV));
    };
    if (avail & kUp) {
        vertical();
        if (avail & kLeft) {
            horizontal();
            if (avail & kUpLeft) plane();
        }
        dc();
    } else if (avail & kLeft) {
        horizontal();
        dc();
    } else {
        dc();
    }
    if (bestMode == 0) {
        for (int y = 0; y < 8; ++y) {
            std::memcpy(predU + 8 * y, dcU + 8 * (y / 4), 8);
            std::memcpy(predV + 8 * y, dcV + 8 * (y / 4), 8);
        }
    } else if (bestMode == 2) {
        for (int y = 0; y < 8; ++y) {
            std::memcpy(predU + 8 * y, recU - recPitch, 8);
            std::memcpy(predV + 8 * y, recV - recPitch, 8);
        }
    } else if (bestMode == 1) {
        for (int y = 0; y < 8; ++y) {
            std::memset(predU + 8 * y, recU[y * recPitch - 1], 8);
            std::memset(predV + 8 * y, recV[y * recPitch - 1], 8);
        }
    }
    *cost = best;
    *mode = bestMode;
#endif
}

namespace {

[[maybe_unused]] int Flat(int a, int b, int c, int d, int t) {
    const int v = 3 * a - b - c - d;
    return (v < 0 ? -v : v) < t;
}

// Candidate mask of a block by its flat directions (bit 0 vertical, 1
// horizontal, 2 down-right, 3 down-left): vertical and horizontal give DC
// only; one of them its mode and DC; else the diagonal modes along a flat
// diagonal and DC, or all nine when neither diagonal is flat.
constexpr KelUint16 kFlatMasks[16] = {
    0x1FF, 0x005, 0x006, 0x004, 0x074, 0x005, 0x006, 0x004,
    0x18C, 0x005, 0x006, 0x004, 0x1FC, 0x005, 0x006, 0x004,
};

#if defined(__SSE2__)
// All ones in the 32-bit lanes where |3 a - b - c - d| < t.
inline __m128i Flat32(__m128i a, __m128i b, __m128i c, __m128i d, __m128i t) {
    const __m128i v = _mm_sub_epi32(_mm_add_epi32(a, _mm_add_epi32(a, a)), _mm_add_epi32(b, _mm_add_epi32(c, d)));
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_cmplt_epi32(_mm_sub_epi32(_mm_xor_si128(v, sign), sign), t);
}

// Sample k (0 to 3) of each block's row: byte k of each 32-bit lane.
template <int K>
inline __m128i Sample(__m128i row) {
    if constexpr (K == 3) return _mm_srli_epi32(row, 24);
    else return _mm_and_si128(_mm_srli_epi32(row, 8 * K), _mm_set1_epi32(0xFF));
}

#endif

#if defined(__SSE2__)
// The codes (see KelIntraFlatCodesBaseline_) of the four blocks of a row of blocks at src,
// one block in each 32-bit lane, left to right.
inline __m128i FlatRowCodes(const KelUint8 *src, KelInt32 pitch, __m128i tv) {
    __m128i r[4];
    for (int k = 0; k < 4; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k * pitch));
    const __m128i vert =
        _mm_and_si128(Flat32(Sample<0>(r[0]), Sample<0>(r[1]), Sample<0>(r[2]), Sample<0>(r[3]), tv),
                      Flat32(Sample<2>(r[0]), Sample<2>(r[1]), Sample<2>(r[2]), Sample<2>(r[3]), tv));
    const __m128i hor =
        _mm_and_si128(Flat32(Sample<0>(r[0]), Sample<1>(r[0]), Sample<2>(r[0]), Sample<3>(r[0]), tv),
                      Flat32(Sample<0>(r[2]), Sample<1>(r[2]), Sample<2>(r[2]), Sample<3>(r[2]), tv));
    const __m128i downRight = Flat32(Sample<0>(r[0]), Sample<1>(r[1]), Sample<2>(r[2]), Sample<3>(r[3]), tv);
    const __m128i downLeft = Flat32(Sample<3>(r[0]), Sample<2>(r[1]), Sample<1>(r[2]), Sample<0>(r[3]), tv);
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(vert, _mm_set1_epi32(1)), _mm_and_si128(hor, _mm_set1_epi32(2))),
        _mm_or_si128(_mm_and_si128(downRight, _mm_set1_epi32(4)), _mm_and_si128(downLeft, _mm_set1_epi32(8))));
}
#endif

}  // namespace

// In SSE2 each 32-bit lane holds one block's row of four samples.
void KelIntraFlatCodesBaseline_(const KelUint8 *src, KelInt32 pitch, int t, KelUint8 *codes) {
#if defined(__SSE2__)
    const __m128i tv = _mm_set1_epi32(t);
    __m128i rowCodes[4];
    for (int by = 0; by < 4; ++by) rowCodes[by] = FlatRowCodes(src + 4 * by * pitch, pitch, tv);
    // Scan order: the left then the right halves of block rows 0 and 1,
    // then of rows 2 and 3.
    const __m128i q0 = _mm_unpacklo_epi64(rowCodes[0], rowCodes[1]), q1 = _mm_unpackhi_epi64(rowCodes[0], rowCodes[1]);
    const __m128i q2 = _mm_unpacklo_epi64(rowCodes[2], rowCodes[3]), q3 = _mm_unpackhi_epi64(rowCodes[2], rowCodes[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(codes),
                     _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3)));
#else
    for (int b = 0; b < 16; ++b) {
        const KelUint8 *q = src + KelEncBlkY_(b) * pitch + KelEncBlkX_(b);
        auto at = [&](int r, int c) { return static_cast<int>(q[r * pitch + c]); };
        const int vert = Flat(at(0, 0), at(1, 0), at(2, 0), at(3, 0), t) & Flat(at(0, 2), at(1, 2), at(2, 2), at(3, 2), t);
        const int hor = Flat(at(0, 0), at(0, 1), at(0, 2), at(0, 3), t) & Flat(at(2, 0), at(2, 1), at(2, 2), at(2, 3), t);
        const int downRight = Flat(at(0, 0), at(1, 1), at(2, 2), at(3, 3), t);
        const int downLeft = Flat(at(0, 3), at(1, 2), at(2, 1), at(3, 0), t);
        codes[b] = static_cast<KelUint8>(vert | hor << 1 | downRight << 2 | downLeft << 3);
    }
#endif
}

KelIntraFlatCodesFn KelIntraFlatCodesFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelIntraFlatCodes_AVX2_ : KelIntraFlatCodesBaseline_;
}

namespace {

KelUint16 FlatMask16(int nVert, int nBoth) { return KelIntraFlatMask16_(nVert, nBoth); }

}  // namespace

// The fast search's analysis of the source: per-block candidate masks, and
// true (with the 16x16 mask) when most blocks are flat so that the 4x4
// search is skipped. Every test is computed, without branches: the
// outcomes of noisy sources defeat prediction.
bool KelIntraAnalyseFlatness_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *masks, KelUint16 *mask16) {
    const int t = tblThreshDir[qp];
    KelUint8 codes[16];
    static const KelIntraFlatCodesFn flatCodes = KelIntraFlatCodesFromFeatures(KelPlatformCpuFeatures());
    flatCodes(src, pitch, t, codes);
    for (int b = 0; b < 16; ++b) masks[b] = kFlatMasks[codes[b]];
    // The counts of the vertical and horizontal bits as the codes' bytes
    // under a mask of ones: each byte then holds 0 or 1, and a
    // multiplication by the ones adds the eight bytes of a word into its
    // top byte.
    KelUint64 w[2];
    std::memcpy(w, codes, 16);
    constexpr KelUint64 kOnes = 0x0101010101010101ull;
    auto count = [&](int shift, int shift2) {
        const KelUint64 a = (w[0] >> shift) & (w[0] >> shift2) & kOnes, b = (w[1] >> shift) & (w[1] >> shift2) & kOnes;
        return static_cast<int>(((a * kOnes) >> 56) + ((b * kOnes) >> 56));
    };
    const int nVert = count(0, 0), nHor = count(1, 1), nBoth = count(0, 1);
    if (nBoth < 12 && nVert < 12 && nHor < 12) return false;
    *mask16 = FlatMask16(nVert, nBoth);
    return true;
}

KelIntraIsFlatFn KelIntraIsFlatFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelIntraIsFlat_AVX2_ : KelIntraIsFlatBaseline_;
}

namespace {

std::atomic<KelIntraIsFlatFn> installedIsFlat{nullptr};

}  // namespace

bool KelIntraIsFlat_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *mask16) {
    const KelIntraIsFlatFn own = installedIsFlat.load(std::memory_order_acquire);
    return own ? own(src, pitch, qp, mask16)
               : KelEncOwnChoice_(installedIsFlat, KelIntraIsFlatFromFeatures, src, pitch, qp, mask16);
}

bool KelIntraIsFlatBaseline_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *mask16) {
#if defined(__SSE2__)
    // A row of blocks in 16-bit lanes: its even columns (a block's columns
    // 0 and 2 in lanes 2j and 2j + 1), every vertical test at once, and its
    // odd ones; |3 a - b - c - d| is at most 765.
    const __m128i tv = _mm_set1_epi16(static_cast<short>(tblThreshDir[qp])), one = _mm_set1_epi32(1);
    const __m128i lowBytes = _mm_set1_epi16(0xFF), zero = _mm_setzero_si128(), ones = _mm_cmpeq_epi32(zero, zero);
    const auto flat16 = [&](__m128i v) { return _mm_cmplt_epi16(_mm_max_epi16(v, _mm_sub_epi16(zero, v)), tv); };
    // A row's horizontal test in the low 16-bit lane of each block's 32-bit
    // lane: (3 s0 - s1) there minus (s2 + s3) from the high one.
    const auto horizontal = [&](__m128i row, __m128i even, __m128i even3) {
        const __m128i odd = _mm_srli_epi16(row, 8);
        return flat16(_mm_sub_epi16(_mm_sub_epi16(even3, odd), _mm_srli_epi32(_mm_add_epi16(even, odd), 16)));
    };
    // Per lane, then summed: the blocks flat vertically in bits 0..7,
    // horizontally in bits 8..15, both in bits 16..23.
    __m128i acc = _mm_setzero_si128();
    int nVert = 0, nHor = 0, nBoth = 0;
    for (int by = 0; by < 4; ++by) {
        const KelUint8 *q = src + 4 * by * pitch;
        __m128i r[4], e[4];
        for (int k = 0; k < 4; ++k) {
            r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + k * pitch));
            e[k] = _mm_and_si128(r[k], lowBytes);
        }
        const __m128i e0x3 = _mm_add_epi16(e[0], _mm_add_epi16(e[0], e[0]));
        const __m128i e2x3 = _mm_add_epi16(e[2], _mm_add_epi16(e[2], e[2]));
        const __m128i vert16 = flat16(_mm_sub_epi16(e0x3, _mm_add_epi16(e[1], _mm_add_epi16(e[2], e[3]))));
        const __m128i v = _mm_and_si128(_mm_cmpeq_epi32(vert16, ones), one);
        const __m128i h =
            _mm_and_si128(_mm_and_si128(horizontal(r[0], e[0], e0x3), horizontal(r[2], e[2], e2x3)), one);
        acc = _mm_add_epi32(acc, _mm_or_si128(_mm_or_si128(v, _mm_slli_epi32(h, 8)),
                                              _mm_slli_epi32(_mm_and_si128(v, h), 16)));
        if (by == 0) continue;
        __m128i sum = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        const int n = _mm_cvtsi128_si32(sum);
        nVert = n & 0xFF;
        nHor = n >> 8 & 0xFF;
        nBoth = n >> 16;
        // Too few blocks left (12 - 4 by) for either count to reach 12:
        // not flat (the count of both is neither count's above).
        if (nVert < 4 * by && nHor < 4 * by) return false;
    }
    *mask16 = FlatMask16(nVert, nBoth);
    return true;
#else
    KelUint16 masks[16];
    return KelIntraAnalyseFlatness_(src, pitch, qp, masks, mask16);
#endif
}

KelUint64 KelIntra4x4BlocksBaseline_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                     const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY, KelInt32 recPitch,
                                     const KelUint16 *masks, KelUint32 lambda, KelUint64 fixed, KelUint64 stop,
                                     bool *plain) {
    return KelIntra4x4BlocksWith_(slice, layer, mb, srcY, srcPitch, recY, recPitch, masks, lambda, fixed, stop, plain,
                                  Intra4x4Search);
}

KelIntra4x4BlocksFn KelIntra4x4BlocksFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelIntra4x4Blocks_AVX2_ : KelIntra4x4BlocksBaseline_;
}

void KelChooseBestIntraLumaMode(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb, KelUint8 avail,
                                const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY, KelInt32 recPitch,
                                KelUint32 *cost, KelUint8 *mode) {
    KelChooseBestIntraLumaModeWithin_(slice, layer, mb, avail, srcY, srcPitch, recY, recPitch, kNoCandidate, 0, cost,
                                      mode);
}

void KelChooseBestIntraLumaModeWithin_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                       KelUint8 avail, const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY,
                                       KelInt32 recPitch, KelUint32 limit, KelUint16 flatMask16, KelUint32 *cost,
                                       KelUint8 *mode) {
    KelSlice *s = &slice->slice;
    const KelUint32 qp = s->qp;
    const KelUint32 lambda = static_cast<KelUint32>(KelTblLambda[qp]);
    const KelMb *mbs = layer->mbList;
    const KelUint32 w = layer->widthMbs;
    const KelUint32 idx = static_cast<KelUint32>(mb - mbs);
    const bool constrained = layer->pps && layer->pps->constrained_intra_pred_flag;
    s->cbpIntraY = 0;
    KelUint32 cost4 = kNoCandidate;
    KelUint16 mask16 = 15;
    int bonus = 0;
    KelUint16 masks[16];
    for (KelUint16 &m : masks) m = 0x1FF;
    bool search4x4 = layer->iCodingMode < 2;
    if (layer->iCodingMode == 1 && flatMask16 != 0) {
        mask16 = flatMask16;
        bonus = 1;
        search4x4 = false;
    } else if (layer->iCodingMode == 1 && KelIntraAnalyseFlatness_(srcY, srcPitch, qp, masks, &mask16)) {
        bonus = 1;
        search4x4 = false;
    }
    // The 16x16 search first (four predictions of the whole block): its cost
    // bounds the sixteen 4x4 searches, which stop once their sum reaches it.
    KelUint8 mbAvail = avail;
    if (constrained) mbAvail = KelIntraConstrainAvail_(mbs, idx, w, -1, mbAvail);
    KelUint32 cost16 = 0;
    KelUint8 mode16 = 2;
    KelIntra16x16Prediction(srcY, srcPitch, recY, recPitch, mbAvail, lambda, &cost16, &mode16,
                            slice->ws.predIntra16x16, mask16);
    if (search4x4) {
        static const KelIntra4x4BlocksFn blocks = KelIntra4x4BlocksFromFeatures(KelPlatformCpuFeatures());
        mb->mode = KEL_CODEC_MB_INTRA4x4;
        const bool full = layer->iCodingMode == 0;
        // What the blocks' costs add up to besides their SADs and mode bits.
        const KelUint64 fixed = 24ull * lambda + (full ? 0u : tblSadDeltaForFast4x4[qp]);
        // 4x4 loses once its sum reaches the 16x16 cost or passes the limit.
        const KelUint64 stop = std::min<KelUint64>(cost16, KelUint64{limit} + 1);
        // (Sixteen blocks of one of the three plain modes are a 16x16 mode.)
        bool plain = false;
        const KelUint64 sum = fixed < stop ? blocks(slice, layer, mb, srcY, srcPitch, recY, recPitch, masks, lambda,
                                                    fixed, stop, &plain)
                                           : fixed;
        if (sum < stop && !plain) cost4 = static_cast<KelUint32>(sum);
    }
    if (cost4 < cost16) {
        *cost = cost4;
        *mode = KEL_CODEC_MB_INTRA4x4;
        return;
    }
    mb->intraPredModes[0] = mode16;
    *mode = KEL_CODEC_MB_INTRA16x16;
    const int cuts = bonus + ((avail & (kLeft | kUp)) == 0 ? 1 : 0);
    *cost = cost16 - static_cast<KelUint32>(cuts) * (cost16 >> 2);
}

void KelEncCodeIntra4x4Blocks_(KelH264EncSlice *slice, const KelMb *mb, const KelUint8 *srcY, KelInt32 srcPitch,
                               KelUint8 *recY, KelInt32 recPitch, KelInt16 *res, KelUint32 qp) {
    slice->slice.cbpIntraY = 0;
    static const KelIntra4x4PredictFn predict = KelIntra4x4PredictFromFeatures(KelPlatformCpuFeatures());
    for (KelUint32 b = 0; b < 16; ++b) {
        const KelInt32 x = KelEncBlkX_(static_cast<KelInt32>(b)), y = KelEncBlkY_(static_cast<KelInt32>(b));
        // Availability bits and the predictor's flags are the same bits; the
        // search chose each mode among those its neighbours allow, for which
        // the search's own predictor gives the codec's prediction.
        predict(recY + y * recPitch + x, recPitch, slice->slice.intra4x4Avail[b],
                static_cast<KelUint8>(mb->intraPredModes[b] & 15u), slice->ws.predIntra4x4[b]);
        KelTransQuantReconIntra4x4Y_(srcY + y * srcPitch + x, srcPitch, res + 16 * y + x, 16, recY + y * recPitch + x,
                                     recPitch, slice, qp, b);
    }
}
