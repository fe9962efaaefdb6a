// AVX2 forms of the whole-frame 3x3 low-pass filter and of its fusion with
// the 2:1 reduction: sixteen samples a step in the 16-bit lanes of one
// register; the filter two rows at once (the horizontal sums of the two
// middle rows serve both); the reduction two output rows at once where both
// are inner rows (the sums of the source rows they share computed once).
// It reads only samples its portable
// twin reads (each step's columns x-1..x+16 lie inside the row); the
// outermost columns and the remainder use the portable scalar kernel. The
// target attribute enables AVX2 for these functions alone; callers choose
// them from the processor's features.
#include <immintrin.h>

#include <cstring>

#include "Kel/Video/Common/KelLpf.h"
#include "Kel/Video/Common/KelLpfInternal.h"

#define KEL_LPF_AVX2 __attribute__((target("avx2")))

using namespace kellpf;

namespace {

// Sixteen samples from p + x, widened to 16-bit lanes.
KEL_LPF_AVX2 inline __m256i Widened16(const KelUint8 *p, KelUint x) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x)));
}

// Full-kernel samples of columns 1..width-2 of one row.
KEL_LPF_AVX2 void FullRowAvx2(const KelUint8 *a, const KelUint8 *r, const KelUint8 *b, KelUint8 *d, KelUint width) {
    KelUint x = 1;
    const __m256i eight = _mm256_set1_epi16(8);
    // (8c + S8 + 8) >> 4, S8 the sum of the eight neighbours (at most 4,088).
    for (; x + 16 <= width - 1; x += 16) {
        const __m256i above = _mm256_add_epi16(_mm256_add_epi16(Widened16(a, x - 1), Widened16(a, x)), Widened16(a, x + 1));
        const __m256i below = _mm256_add_epi16(_mm256_add_epi16(Widened16(b, x - 1), Widened16(b, x)), Widened16(b, x + 1));
        const __m256i sides = _mm256_add_epi16(Widened16(r, x - 1), Widened16(r, x + 1));
        const __m256i c8 = _mm256_slli_epi16(Widened16(r, x), 3);
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(above, below), _mm256_add_epi16(sides, c8));
        const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, eight), 4);
        const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), packed);
    }
    for (; x + 1 < width; ++x) d[x] = Full(a, r, b, x);
}

// The sum of three horizontal neighbours x-1, x, x+1 for sixteen columns;
// the middle samples widened go to *mid.
KEL_LPF_AVX2 inline __m256i Across3(const KelUint8 *p, KelUint x, __m256i *mid) {
    *mid = Widened16(p, x);
    return _mm256_add_epi16(_mm256_add_epi16(Widened16(p, x - 1), *mid), Widened16(p, x + 1));
}

// (7c + Ha + Hr + Hb + 8) >> 4 (the same sum as 8c + S8), stored as bytes.
KEL_LPF_AVX2 inline void StoreFull(KelUint8 *d, __m256i c, __m256i ha, __m256i hr, __m256i hb) {
    const __m256i c7 = _mm256_sub_epi16(_mm256_slli_epi16(c, 3), c);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(ha, hr), _mm256_add_epi16(hb, c7));
    const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Two rows at once (r0 and r1 = the row below it, a above r0, b below r1):
// the horizontal sums of r0 and r1 serve both rows.
KEL_LPF_AVX2 void FullRowPairAvx2(const KelUint8 *a, const KelUint8 *r0, const KelUint8 *r1, const KelUint8 *b,
                                  KelUint8 *d0, KelUint8 *d1, KelUint width) {
    KelUint x = 1;
    for (; x + 16 <= width - 1; x += 16) {
        __m256i c0, c1, unused;
        const __m256i ha = Across3(a, x, &unused), h0 = Across3(r0, x, &c0), h1 = Across3(r1, x, &c1);
        const __m256i hb = Across3(b, x, &unused);
        StoreFull(d0 + x, c0, ha, h0, h1);
        StoreFull(d1 + x, c1, h0, h1, hb);
    }
    for (; x + 1 < width; ++x) {
        d0[x] = Full(a, r0, r1, x);
        d1[x] = Full(r0, r1, b, x);
    }
}

KEL_LPF_AVX2 __attribute__((always_inline)) inline __m256i Load32(const KelUint8 *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// Column sums of rows 0..2 (v0) and 1..3 (v1), plus add.
KEL_LPF_AVX2 __attribute__((always_inline)) inline void HalveColumns(const __m256i x[4], __m256i add, __m256i *v0, __m256i *v1) {
    const __m256i mid = _mm256_add_epi16(_mm256_add_epi16(x[1], x[2]), add);
    *v0 = _mm256_add_epi16(x[0], mid);
    *v1 = _mm256_add_epi16(mid, x[3]);
}

// Sixteen outputs k..k+15 of the halving filter on one output row, in
// 16-bit lanes (lanes stay inside their 128-bit halves: the low half holds
// k..k+7); the same sums as the SSE2 form, but each column phase is the
// even bytes of its own load (one AND with a memory operand each). Reads
// columns 2k-1..2k+33. kTopKept (kBottomKept): the output row's upper
// (lower) source row is an edge row the filter keeps, so its samples enter
// the means as they are.
template <bool kTopKept, bool kBottomKept>
KEL_LPF_AVX2 __attribute__((always_inline)) inline __m256i HalveStep(const KelUint8 *const rows[4], size_t k) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    __m256i m[4], e[4], o[4], p[4];
    for (int i = 0; i < 4; ++i) {
        const KelUint8 *s = rows[i] + 2 * k;
        m[i] = _mm256_and_si256(Load32(s - 1), low);
        e[i] = _mm256_and_si256(Load32(s), low);
        o[i] = _mm256_and_si256(Load32(s + 1), low);
        p[i] = _mm256_and_si256(Load32(s + 2), low);
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i m0, m1, e0, e1, o0, o1, p0, p1;
    HalveColumns(m, zero, &m0, &m1);
    HalveColumns(e, _mm256_set1_epi16(8), &e0, &e1);
    HalveColumns(o, zero, &o0, &o1);
    HalveColumns(p, zero, &p0, &p1);
    const __m256i seven = _mm256_set1_epi16(7);
    const __m256i t0 = _mm256_add_epi16(e0, o0), t1 = _mm256_add_epi16(e1, o1);
    const __m256i l00 = kTopKept ? e[1]
                                 : _mm256_srli_epi16(
                                       _mm256_add_epi16(_mm256_add_epi16(t0, m0), _mm256_mullo_epi16(e[1], seven)), 4);
    const __m256i l01 = kTopKept ? o[1]
                                 : _mm256_srli_epi16(
                                       _mm256_add_epi16(_mm256_add_epi16(t0, p0), _mm256_mullo_epi16(o[1], seven)), 4);
    const __m256i l10 = kBottomKept
                            ? e[2]
                            : _mm256_srli_epi16(
                                  _mm256_add_epi16(_mm256_add_epi16(t1, m1), _mm256_mullo_epi16(e[2], seven)), 4);
    const __m256i l11 = kBottomKept
                            ? o[2]
                            : _mm256_srli_epi16(
                                  _mm256_add_epi16(_mm256_add_epi16(t1, p1), _mm256_mullo_epi16(o[2], seven)), 4);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(l00, l01), _mm256_add_epi16(l10, l11));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

KEL_LPF_AVX2 __attribute__((always_inline)) inline void StoreHalve(KelUint8 *d, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

}  // namespace

KEL_LPF_AVX2 void KelLpf3x3WholeFrame_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height,
                                            KelUint8 *dst, KelInt dstPitch, KelBool top, KelBool bottom) {
    if (width < 16 || height < 3) {
        KelLpf3x3WholeFrame_C_(src, srcPitch, width, height, dst, dstPitch, top, bottom);
        return;
    }
    KelUint begin = 0, end = height;
    if (!bottom) {
        std::memcpy(Row(dst, dstPitch, height - 1), Row(src, srcPitch, height - 1), width);
        end = height - 1;
    }
    if (!top) {
        std::memcpy(dst, src, width);
        begin = 1;
    }
    KelUint y = begin;
    for (; y + 1 < end; y += 2) {
        const KelUint8 *r0 = Row(src, srcPitch, y), *r1 = Row(src, srcPitch, y + 1);
        KelUint8 *d0 = Row(dst, dstPitch, y), *d1 = Row(dst, dstPitch, y + 1);
        d0[0] = r0[0];
        d1[0] = r1[0];
        FullRowPairAvx2(Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1), r0, r1, Row(src, srcPitch, y + 2), d0, d1,
                        width);
        d0[width - 1] = r0[width - 1];
        d1[width - 1] = r1[width - 1];
    }
    for (; y < end; ++y) {
        const KelUint8 *r = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        d[0] = r[0];
        FullRowAvx2(Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1), r,
                    Row(src, srcPitch, static_cast<ptrdiff_t>(y) + 1), d, width);
        d[width - 1] = r[width - 1];
    }
}

namespace {

// The vector steps of one output row over outputs 1..end-1 (end > 16).
template <bool kTopKept, bool kBottomKept>
KEL_LPF_AVX2 void HalveRowAvx2(const KelUint8 *const rows[4], KelUint8 *d, KelUint end) {
    constexpr size_t kStep = 16;
    // A local copy of the row pointers stays in registers (the byte stores
    // could alias the caller's array).
    const KelUint8 *const r[4] = {rows[0], rows[1], rows[2], rows[3]};
    size_t k = 1;
    for (; k + kStep <= end; k += kStep) StoreHalve(d + k, HalveStep<kTopKept, kBottomKept>(r, k));
    // The remainder as one step ending at the range's end (it rewrites some
    // outputs with the same values).
    if (k < end) StoreHalve(d + end - kStep, HalveStep<kTopKept, kBottomKept>(r, end - kStep));
}

// One source row's three-sample sums around columns 2j (he) and 2j+1 (ho)
// for sixteen column pairs j = k..k+15 (lane i holds pair k + i), s the
// row at column 2k: the pair sum s[2j] + s[2j+1] comes from one byte
// multiply-add, the outer neighbours s[2j-1] and s[2j+2] from the even bytes
// of loads at 2k-1 and 2k+2 (an AND with a memory operand each). Reads
// columns 2k-1..2k+33.
struct HalveSums {
    __m256i he, ho;
};
KEL_LPF_AVX2 __attribute__((always_inline)) inline HalveSums HalveRowSums(const KelUint8 *s, __m256i pairs,
                                                                         __m256i ones, __m256i low) {
    const __m256i q = _mm256_maddubs_epi16(pairs, ones);
    return {_mm256_add_epi16(q, _mm256_and_si256(Load32(s - 1), low)),
            _mm256_add_epi16(q, _mm256_and_si256(Load32(s + 2), low))};
}

// Sixteen outputs of one output row from the sums of its two source rows
// (a, b) and of the rows above and below them (up, down), and the two
// source rows' pairs (pairsA, pairsB): filtered sample 2j (2j+1) of a row
// is (7c + the three rows' he (ho) + 8) >> 4, c its centre sample; the
// sum of a's and b's own serves both their samples. The rounding shifts
// are multiplies with rounding (the same values for sums below 2^15).
struct HalveWeights {
    __m256i ones, low, sevenEven, sevenOdd, by16, by4;
};
KEL_LPF_AVX2 __attribute__((always_inline)) inline __m256i HalveMeans(const HalveSums &up, const HalveSums &a,
                                                                      const HalveSums &b, const HalveSums &down,
                                                                      __m256i pairsA, __m256i pairsB,
                                                                      const HalveWeights &w) {
    const __m256i se = _mm256_add_epi16(a.he, b.he), so = _mm256_add_epi16(a.ho, b.ho);
    const auto filtered = [&](__m256i shared, __m256i outer, __m256i pairs, __m256i seven)
                              __attribute__((always_inline, target("avx2"))) {
        const __m256i c = _mm256_maddubs_epi16(pairs, seven);
        return _mm256_mulhrs_epi16(_mm256_add_epi16(_mm256_add_epi16(shared, outer), c), w.by16);
    };
    const __m256i top =
        _mm256_add_epi16(filtered(se, up.he, pairsA, w.sevenEven), filtered(so, up.ho, pairsA, w.sevenOdd));
    const __m256i bottom =
        _mm256_add_epi16(filtered(se, down.he, pairsB, w.sevenEven), filtered(so, down.ho, pairsB, w.sevenOdd));
    return _mm256_mulhrs_epi16(_mm256_add_epi16(top, bottom), w.by4);
}

// Two neighbouring inner output rows at once, sixteen outputs k..k+15 of
// each, from the six source rows r0 + i * pitch (i = 0..5): the two output
// rows' four source rows and the rows above and below them. Each source
// row's sums serve every output row that reads it.
KEL_LPF_AVX2 __attribute__((always_inline)) inline void HalvePairStep(const KelUint8 *r0, const KelUint8 *r3,
                                                                      ptrdiff_t pitch, KelUint8 *d0, KelUint8 *d1,
                                                                      const HalveWeights &w) {
    const __m256i p1 = Load32(r0 + pitch), p2 = Load32(r0 + 2 * pitch);
    const HalveSums s1 = HalveRowSums(r0 + pitch, p1, w.ones, w.low);
    const HalveSums s2 = HalveRowSums(r0 + 2 * pitch, p2, w.ones, w.low);
    const HalveSums s0 = HalveRowSums(r0, Load32(r0), w.ones, w.low);
    const __m256i p3 = Load32(r3);
    const HalveSums s3 = HalveRowSums(r3, p3, w.ones, w.low);
    const __m256i out0 = HalveMeans(s0, s1, s2, s3, p1, p2, w);
    const __m256i p4 = Load32(r3 + pitch);
    const HalveSums s4 = HalveRowSums(r3 + pitch, p4, w.ones, w.low);
    const HalveSums s5 = HalveRowSums(r3 + 2 * pitch, Load32(r3 + 2 * pitch), w.ones, w.low);
    const __m256i out1 = HalveMeans(s2, s3, s4, s5, p3, p4, w);
    // Packed as d0 low, d1 low, d0 high, d1 high: the permute puts each row's
    // sixteen bytes in one half.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(out0, out1), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d0), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d1), _mm256_extracti128_si256(packed, 1));
}

// The vector steps of two inner output rows over outputs 1..end-1 (end >
// 16), r0 the source row above the first output row's source rows.
KEL_LPF_AVX2 void HalveRowPairAvx2(const KelUint8 *r0, ptrdiff_t pitch, KelUint8 *d0, KelUint8 *d1, KelUint end) {
    constexpr size_t kStep = 16;
    const HalveWeights w{_mm256_set1_epi8(1), _mm256_set1_epi16(0xFF), _mm256_set1_epi16(7), _mm256_set1_epi16(7 << 8),
                         _mm256_set1_epi16(1 << 11), _mm256_set1_epi16(1 << 13)};
    const KelUint8 *r3 = r0 + 3 * pitch;
    size_t k = 1;
    for (; k + kStep <= end; k += kStep) HalvePairStep(r0 + 2 * k, r3 + 2 * k, pitch, d0 + k, d1 + k, w);
    if (k < end) {
        k = end - kStep;
        HalvePairStep(r0 + 2 * k, r3 + 2 * k, pitch, d0 + k, d1 + k, w);
    }
}

}  // namespace

KEL_LPF_AVX2 void KelLpf3x3WholeFrameHalve_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height,
                                                 KelUint8 *dst, KelInt dstPitch, KelBool top, KelBool bottom) {
    const KelUint outWidth = width / 2;
    // Steps over outputs 1..end-1 read columns 1..width-1 only: the vector
    // steps' range.
    const KelUint end = width >= 2 ? (width - 2) / 2 : 0;
    const KelUint outHeight = height / 2;
    for (KelUint y = 0; y < outHeight; ++y) {
        KelUint8 *d = Row(dst, dstPitch, y);
        if (end < 17) {
            HalveRowScalar(src, srcPitch, width, height, top, bottom, y, 0, outWidth, d);
            continue;
        }
        if (y + 1 < outHeight && HalveRowIsInner(y, height, top, bottom) &&
            HalveRowIsInner(y + 1, height, top, bottom)) {
            const KelUint8 *rows[6];
            for (int i = 0; i < 6; ++i) rows[i] = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y) - 1 + i);
            KelUint8 *d1 = Row(dst, dstPitch, y + 1);
            d[0] = HalveInnerAt(rows, width, 0);
            d1[0] = HalveInnerAt(rows + 2, width, 0);
            HalveRowPairAvx2(rows[0], srcPitch, d, d1, end);
            for (KelUint x = end; x < outWidth; ++x) {
                d[x] = HalveInnerAt(rows, width, x);
                d1[x] = HalveInnerAt(rows + 2, width, x);
            }
            ++y;
            continue;
        }
        // A kept edge row stands in for the row beyond it (not read).
        const bool topKept = y == 0 && !top, bottomKept = 2 * y + 2 == height && !bottom;
        const KelUint8 *rows[4];
        for (int i = 0; i < 4; ++i) rows[i] = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y) - 1 + i);
        if (topKept) rows[0] = rows[1];
        if (bottomKept) rows[3] = rows[2];
        if (!topKept && !bottomKept) {
            d[0] = HalveInnerAt(rows, width, 0);
            HalveRowAvx2<false, false>(rows, d, end);
            for (KelUint x = end; x < outWidth; ++x) d[x] = HalveInnerAt(rows, width, x);
            continue;
        }
        d[0] = HalveAt(src, srcPitch, width, height, top, bottom, 0, y);
        if (topKept && bottomKept)
            HalveRowAvx2<true, true>(rows, d, end);
        else if (topKept)
            HalveRowAvx2<true, false>(rows, d, end);
        else
            HalveRowAvx2<false, true>(rows, d, end);
        HalveRowScalar(src, srcPitch, width, height, top, bottom, y, end, outWidth, d);
    }
}
