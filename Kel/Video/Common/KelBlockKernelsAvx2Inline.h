// The AVX2 block distortions as inline functions: two 16-wide or four
// 8-wide rows per 256-bit register, one psadbw for them all. The AVX2
// kernels are made of them, and AVX2 searches that cost blocks in their own
// loops inline them (no call; the search's registers stay live). Include
// only from sources whose functions are compiled for AVX2 (...Avx2.cpp).
#ifndef KEL_VIDEO_COMMON_KELBLOCKKERNELSAVX2INLINE_H
#define KEL_VIDEO_COMMON_KELBLOCKKERNELSAVX2INLINE_H

#include <immintrin.h>

#include <cstddef>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

#define KEL_BLOCK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace kelblockavx2 {

using kelvideokernels::Row;

// Rows y and y + 1 of a 16-wide block in one register.
KEL_BLOCK_AVX2_INLINE __m256i TwoRows(const KelUint8 *p, KelInt pitch, KelUint y) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Row(p, pitch, y)));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Row(p, pitch, y + 1)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// A pitch's multiples up to four, which the optimiser is not to relate to
// the pitch: else it steps a pointer by the pitch before every row instead
// of addressing four rows from one (an add a row).
struct RowSteps {
    std::ptrdiff_t p1, p2, p3, p4;
};
KEL_BLOCK_AVX2_INLINE RowSteps StepsOf(KelInt pitch) {
    RowSteps r{pitch, 2 * static_cast<std::ptrdiff_t>(pitch), 3 * static_cast<std::ptrdiff_t>(pitch),
               4 * static_cast<std::ptrdiff_t>(pitch)};
    __asm__("" : "+r"(r.p2), "+r"(r.p3), "+r"(r.p4));
    return r;
}

template <KelUint H>
KEL_BLOCK_AVX2_INLINE KelUint Sad16(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    __m256i acc = _mm256_setzero_si256();
    for (KelUint y = 0; y < H; y += 2)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(TwoRows(a, ap, y), TwoRows(b, bp, y)));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<KelUint>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// The SADs of four positions from their accumulators (four 64-bit partial
// sums each, below 2^16): position k's sums go to the odd 32-bit halves of
// positions 1 and 3, then are added across; lanes (0, 1, 2, 3).
KEL_BLOCK_AVX2_INLINE __m128i FourSums(__m256i acc0, __m256i acc1, __m256i acc2, __m256i acc3) {
    const __m256i p01 = _mm256_or_si256(acc0, _mm256_slli_epi64(acc1, 32));
    const __m256i p23 = _mm256_or_si256(acc2, _mm256_slli_epi64(acc3, 32));
    // Per 128-bit half: (p01 low qword, p23 low qword) + (p01 high, p23 high).
    const __m256i h = _mm256_add_epi32(_mm256_unpacklo_epi64(p01, p23), _mm256_unpackhi_epi64(p01, p23));
    return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// Rows r0 and r1 of an 8-wide block in one 128-bit register.
KEL_BLOCK_AVX2_INLINE __m128i RowPair8(const KelUint8 *r0, const KelUint8 *r1) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r0));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double *>(r1)));
}

// Rows 0..3 of an 8-wide block at p in one register, two to a half (pitch3:
// three times the pitch, so that every row is one address mode away).
KEL_BLOCK_AVX2_INLINE __m256i FourRows8(const KelUint8 *p, KelInt pitch, KelInt pitch3) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(RowPair8(p, p + pitch)), RowPair8(p + 2 * pitch, p + pitch3),
                                   1);
}

// Four positions of an 8-wide block of H rows: four rows per register, the
// source rows gathered once for all four. The SADs in lanes 0..3.
template <KelUint H>
KEL_BLOCK_AVX2_INLINE __m128i Sad8X4Lanes(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp) {
    const std::ptrdiff_t ap4 = 4 * static_cast<std::ptrdiff_t>(ap), rp4 = 4 * static_cast<std::ptrdiff_t>(rp);
    const KelInt ap3 = 3 * ap, rp3 = 3 * rp;
    __m256i s[H / 4];
    for (KelUint i = 0; i < H / 4; ++i) s[i] = FourRows8(a + static_cast<std::ptrdiff_t>(i) * ap4, ap, ap3);
    __m256i acc[4];
    for (int k = 0; k < 4; ++k) {
        const KelUint8 *b = ref[k];
        __m256i sum = _mm256_sad_epu8(s[0], FourRows8(b, rp, rp3));
        for (KelUint i = 1; i < H / 4; ++i) {
            b += rp4;
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(s[i], FourRows8(b, rp, rp3)));
        }
        acc[k] = sum;
    }
    return FourSums(acc[0], acc[1], acc[2], acc[3]);
}

template <KelUint H>
KEL_BLOCK_AVX2_INLINE void Sad8X4(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                  KelUint sad[4]) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad), Sad8X4Lanes<H>(a, ap, ref, rp));
}

// Four positions of a 16-wide block of H rows: two rows per register for
// each, the source rows loaded once. Each position's 64-bit partial sums
// (below 2^16) fold into one 32-bit lane, lanes 0..3.
template <KelUint H>
KEL_BLOCK_AVX2_INLINE __m128i Sad16X4Lanes(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    // Four row pairs a turn: fewer instructions than the plain loop and
    // than a full unroll, whose every row address is computed apart.
#pragma GCC unroll 4
    for (KelUint y = 0; y < H; y += 2) {
        const __m256i s = TwoRows(a, ap, y);
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(s, TwoRows(ref[0], rp, y)));
        acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(s, TwoRows(ref[1], rp, y)));
        acc2 = _mm256_add_epi64(acc2, _mm256_sad_epu8(s, TwoRows(ref[2], rp, y)));
        acc3 = _mm256_add_epi64(acc3, _mm256_sad_epu8(s, TwoRows(ref[3], rp, y)));
    }
    return FourSums(acc0, acc1, acc2, acc3);
}

template <KelUint H>
KEL_BLOCK_AVX2_INLINE void Sad16X4(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                   KelUint sad[4]) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad), Sad16X4Lanes<H>(a, ap, ref, rp));
}

// Bytes 0..15 of row y in the low lane, bytes 8..23 in the high one.
KEL_BLOCK_AVX2_INLINE __m256i RowAndNext8(const KelUint8 *p, KelInt pitch, KelUint y) {
    const KelUint8 *q = Row(p, pitch, y);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 8)), 1);
}

// One row of window positions: the SADs of the block's rows against
// reference rows p0..p3 (each as from RowAndNext8), columns 0..7 and 8..15,
// as keys (SAD << shift plus rowKey) into the columns' least keys.
KEL_BLOCK_AVX2_INLINE void WindowRow(__m256i p0, __m256i p1, __m256i p2, __m256i p3, const __m256i s[4],
                                     __m128i shift, KelUint32 rowKey, __m256i &key0, __m256i &key1) {
    const __m256i d = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mpsadbw_epu8(p0, s[0], 0), _mm256_mpsadbw_epu8(p1, s[1], 0)),
        _mm256_add_epi16(_mm256_mpsadbw_epu8(p2, s[2], 0), _mm256_mpsadbw_epu8(p3, s[3], 0)));
    const __m256i rk = _mm256_set1_epi32(static_cast<int>(rowKey));
    key0 = _mm256_min_epu32(
        key0, _mm256_add_epi32(_mm256_sll_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(d)), shift), rk));
    key1 = _mm256_min_epu32(
        key1, _mm256_add_epi32(_mm256_sll_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(d, 1)), shift), rk));
}

// The cheapest position of a window of rows x cols (at most 64 rows and 16
// columns) of 4x4 SADs of block a against the window with its corner at b,
// weighted: (SAD << shift) + rowCost[r] + colCost[c]. One row of positions
// per step: the low lane of each register holds reference bytes 0..15 of a
// row, the high lane bytes 8..23, and mpsadbw gives columns 0..7 and 8..15
// of one source row at once; each reference row is loaded once and serves
// as block row 3, 2, 1, 0 of successive steps. A position's cost and row travel as one key, cost << 6 | row
// (costs below 2^25, rows below 64), so each column's least key is its
// cheapest row, the first of equal ones, in one unsigned minimum. Then the
// column terms (masked loads: only colCost[0..cols - 1]), the least of the
// sixteen (columns past cols hold the largest value) and the first column
// holding it.
// kNineOrMore: the caller's windows have at least nine columns, so the
// first eight need no mask. In line, so that a search calling it keeps its
// values in registers and its window size folds into the loops.
template <bool kNineOrMore>
KEL_BLOCK_AVX2_INLINE KelUint32 Sad4x4WindowMin(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint rows,
                                                KelUint cols, KelUint shift, const KelUint32 *rowCost,
                                                const KelUint32 *colCost, KelUint32 *col, KelUint32 *row) {
    __m256i s[4];
    for (KelUint i = 0; i < 4; ++i) {
        KelInt32 v;
        __builtin_memcpy(&v, Row(a, ap, i), 4);
        s[i] = _mm256_set1_epi32(v);
    }
    const __m128i sh = _mm_cvtsi32_si128(static_cast<int>(shift + 6));
    // The rows' keys rowCost[r] << 6 | r, eight a step (masked loads: only
    // rowCost[0..rows - 1]), so that each row broadcasts its own from memory.
    alignas(32) KelUint32 rowKeys[64];
    for (KelUint r = 0; r < rows; r += 8) {
        const __m256i idx =
            _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(r)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(rows)), idx);
        const __m256i c = _mm256_maskload_epi32(reinterpret_cast<const int *>(rowCost + r), in);
        _mm256_store_si256(reinterpret_cast<__m256i *>(rowKeys + r), _mm256_or_si256(_mm256_slli_epi32(c, 6), idx));
    }
    __m256i key0 = _mm256_set1_epi32(-1), key1 = key0;
    // Three rows a step, the reference rows' roles rotating through the
    // unrolled calls (no register moves), one pointer stepping the rows.
    const KelUint8 *q = b;
    __m256i p0 = RowAndNext8(q, bp, 0), p1 = RowAndNext8(q, bp, 1), p2 = RowAndNext8(q, bp, 2);
    KelUint r = 0;
    for (; r + 3 <= rows; r += 3, q += 3 * static_cast<ptrdiff_t>(bp)) {
        const __m256i p3 = RowAndNext8(q, bp, 3);
        WindowRow(p0, p1, p2, p3, s, sh, rowKeys[r], key0, key1);
        const __m256i p4 = RowAndNext8(q, bp, 4);
        WindowRow(p1, p2, p3, p4, s, sh, rowKeys[r + 1], key0, key1);
        const __m256i p5 = RowAndNext8(q, bp, 5);
        WindowRow(p2, p3, p4, p5, s, sh, rowKeys[r + 2], key0, key1);
        p0 = p3;
        p1 = p4;
        p2 = p5;
    }
    for (; r < rows; ++r, q += bp) {
        const __m256i p3 = RowAndNext8(q, bp, 3);
        WindowRow(p0, p1, p2, p3, s, sh, rowKeys[r], key0, key1);
        p0 = p1;
        p1 = p2;
        p2 = p3;
    }
    const __m256i largest = _mm256_set1_epi32(0x7FFFFFFF);
    const __m256i n = _mm256_set1_epi32(static_cast<int>(cols));
    const __m256i in1 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
    const auto *cc = reinterpret_cast<const int *>(colCost);
    __m256i j0;
    if constexpr (kNineOrMore) {
        j0 = _mm256_add_epi32(_mm256_srli_epi32(key0, 6), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cc)));
    } else {
        const __m256i in0 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        j0 = _mm256_blendv_epi8(largest, _mm256_add_epi32(_mm256_srli_epi32(key0, 6), _mm256_maskload_epi32(cc, in0)),
                                in0);
    }
    const __m256i j1 = _mm256_blendv_epi8(
        largest, _mm256_add_epi32(_mm256_srli_epi32(key1, 6), _mm256_maskload_epi32(cc + 8, in1)), in1);
    __m256i m = _mm256_min_epi32(j0, j1);
    m = _mm256_min_epi32(m, _mm256_permute2x128_si256(m, m, 1));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
    const unsigned first =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(j0, m)))) |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(j1, m)))) << 8;
    const unsigned i = static_cast<unsigned>(__builtin_ctz(first));
    alignas(32) KelUint32 keys[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(keys), key0);
    _mm256_store_si256(reinterpret_cast<__m256i *>(keys + 8), key1);
    *col = i;
    *row = keys[i] & 63;
    return static_cast<KelUint32>(_mm256_cvtsi256_si32(m));
}

}  // namespace kelblockavx2

#endif  // KEL_VIDEO_COMMON_KELBLOCKKERNELSAVX2INLINE_H
