// AVX2 variants of the block distortions (their bodies in
// KelBlockKernelsAvx2Inline.h). The target attribute enables AVX2 for these
// functions alone; callers choose them from the processor's features.
#include <immintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelBlockKernelsAvx2Inline.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

#define KEL_BLOCK_AVX2 __attribute__((target("avx2")))

using kelblockavx2::RowSteps;
using kelblockavx2::StepsOf;
using kelvideokernels::Row;

KEL_BLOCK_AVX2 KelUint KelSAD16x16Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return kelblockavx2::Sad16<16>(a, ap, b, bp);
}
KEL_BLOCK_AVX2 KelUint KelSAD16x8Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return kelblockavx2::Sad16<8>(a, ap, b, bp);
}

namespace {

// The cache lines at p and q of the 16 rows from row 16 (the blocks below).
// In line: the prefetches are the function's only work, which a call would
// lose.
KEL_BLOCK_AVX2_INLINE void PrefetchBelow(const KelUint8 *p, const RowSteps &sp, const KelUint8 *q,
                                         const RowSteps &sq) {
    p += 4 * sp.p4;
    q += 4 * sq.p4;
    for (KelUint y = 0; y < 16; y += 4, p += sp.p4, q += sq.p4) {
        _mm_prefetch(reinterpret_cast<const char *>(p), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(p + sp.p1), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(p + sp.p2), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(p + sp.p3), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(q), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(q + sq.p1), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(q + sq.p2), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(q + sq.p3), _MM_HINT_T0);
    }
}

KEL_BLOCK_AVX2_INLINE __m256i Load32(const KelUint8 *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The 16 rows of two blocks side by side, one register a row: the 64-bit
// partial sums of the first block in the low half, of the second in the
// high one. Four rows a turn (and four prefetches in PrefetchBelow): the
// rows of a turn one address mode from its first, fewer address steps.
KEL_BLOCK_AVX2_INLINE __m256i SadPair(const KelUint8 *p, const RowSteps &sp, const KelUint8 *q, const RowSteps &sq) {
    __m256i acc = _mm256_setzero_si256();
    for (KelUint y = 0; y < 16; y += 4, p += sp.p4, q += sq.p4) {
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(p), Load32(q)));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(p + sp.p1), Load32(q + sq.p1)));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(p + sp.p2), Load32(q + sq.p2)));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(p + sp.p3), Load32(q + sq.p3)));
    }
    return acc;
}

}  // namespace

// Four blocks a step (64 bytes of each row: the rows below asked for once
// per cache line), two to a register; then a pair, then a single block.
KEL_BLOCK_AVX2 void KelSAD16x16Row_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint n,
                                        KelUint32 *sad) {
    const RowSteps sa = StepsOf(ap), sb = StepsOf(bp);
    KelUint k = 0;
    for (; k + 4 <= n; k += 4) {
        const KelUint8 *p = a + 16 * static_cast<ptrdiff_t>(k), *q = b + 16 * static_cast<ptrdiff_t>(k);
        PrefetchBelow(p, sa, q, sb);
        const __m256i s01 = SadPair(p, sa, q, sb), s23 = SadPair(p + 32, sa, q + 32, sb);
        // Each block's two partial sums added: blocks (0, 2) in the low
        // half's qwords, (1, 3) in the high half's; their low dwords in order.
        const __m256i h = _mm256_add_epi64(_mm256_unpacklo_epi64(s01, s23), _mm256_unpackhi_epi64(s01, s23));
        const __m256i order = _mm256_permutevar8x32_epi32(h, _mm256_setr_epi32(0, 4, 2, 6, 1, 3, 5, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sad + k), _mm256_castsi256_si128(order));
    }
    if (k < n) PrefetchBelow(a + 16 * static_cast<ptrdiff_t>(k), sa, b + 16 * static_cast<ptrdiff_t>(k), sb);
    if (k + 2 <= n) {
        const __m256i s = SadPair(a + 16 * static_cast<ptrdiff_t>(k), sa, b + 16 * static_cast<ptrdiff_t>(k), sb);
        const __m256i h = _mm256_add_epi64(s, _mm256_unpackhi_epi64(s, s));
        sad[k] = static_cast<KelUint32>(_mm256_cvtsi256_si32(h));
        sad[k + 1] = static_cast<KelUint32>(_mm_cvtsi128_si32(_mm256_extracti128_si256(h, 1)));
        k += 2;
    }
    if (k < n) {
        const ptrdiff_t x = 16 * static_cast<ptrdiff_t>(k);
        sad[k] = kelblockavx2::Sad16<16>(a + x, ap, b + x, bp);
    }
}

KEL_BLOCK_AVX2 void KelSAD16x16x4Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                          KelUint sad[4]) {
    kelblockavx2::Sad16X4<16>(a, ap, ref, rp, sad);
}
KEL_BLOCK_AVX2 void KelSAD16x8x4Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                         KelUint sad[4]) {
    kelblockavx2::Sad16X4<8>(a, ap, ref, rp, sad);
}
KEL_BLOCK_AVX2 void KelSAD8x16x4Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                         KelUint sad[4]) {
    kelblockavx2::Sad8X4<16>(a, ap, ref, rp, sad);
}
KEL_BLOCK_AVX2 void KelSAD8x8x4Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                        KelUint sad[4]) {
    kelblockavx2::Sad8X4<8>(a, ap, ref, rp, sad);
}

namespace {

// One row's eight costs against the columns' best so far (row: the row's
// index in every lane, advanced).
KEL_BLOCK_AVX2 inline void TakeRow(__m256i j, __m256i &best, __m256i &at, __m256i &row) {
    const __m256i lt = _mm256_cmpgt_epi32(best, j);
    best = _mm256_blendv_epi8(best, j, lt);
    at = _mm256_blendv_epi8(at, row, lt);
    row = _mm256_add_epi32(row, _mm256_set1_epi32(1));
}

// A row's eight SADs (16 bits) as 32-bit costs.
KEL_BLOCK_AVX2 inline __m256i RowCost(__m128i sad, __m128i shift, KelUint32 rowCost) {
    return _mm256_add_epi32(_mm256_sll_epi32(_mm256_cvtepu16_epi32(sad), shift),
                            _mm256_set1_epi32(static_cast<int>(rowCost)));
}

}  // namespace

// Two rows of positions per step: the low lane of each register holds
// reference row k, the high lane row k + 1, and mpsadbw gives the eight
// column SADs of one source row for both; the pair of rows k, k + 1 is
// loaded once and serves as block row 0..3 of successive steps. Each row's
// eight costs in one register compared with the columns' best so far.
KEL_BLOCK_AVX2 void KelSAD4x4Grid8MinBlk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp,
                                              KelUint rows, KelUint shift, const KelUint32 *rowCost, KelUint32 *best,
                                              KelUint32 *at) {
    __m256i s[4];
    for (KelUint i = 0; i < 4; ++i) {
        KelInt32 v;
        __builtin_memcpy(&v, Row(a, ap, i), 4);
        s[i] = _mm256_set1_epi32(v);
    }
    const __m128i sh = _mm_cvtsi32_si128(static_cast<int>(shift));
    // Every cost is below 2^31 - 1: the first row always takes over, and
    // the signed compare orders them.
    __m256i bestV = _mm256_set1_epi32(0x7FFFFFFF), atV = _mm256_setzero_si256(), row = atV;
    KelUint r = 0;
    if (rows >= 2) {
        __m256i p0 = kelblockavx2::TwoRows(b, bp, 0), p1 = kelblockavx2::TwoRows(b, bp, 1);
        for (; r + 2 <= rows; r += 2) {
            const __m256i p2 = kelblockavx2::TwoRows(b, bp, r + 2), p3 = kelblockavx2::TwoRows(b, bp, r + 3);
            const __m256i d = _mm256_add_epi16(
                _mm256_add_epi16(_mm256_mpsadbw_epu8(p0, s[0], 0), _mm256_mpsadbw_epu8(p1, s[1], 0)),
                _mm256_add_epi16(_mm256_mpsadbw_epu8(p2, s[2], 0), _mm256_mpsadbw_epu8(p3, s[3], 0)));
            TakeRow(RowCost(_mm256_castsi256_si128(d), sh, rowCost[r]), bestV, atV, row);
            TakeRow(RowCost(_mm256_extracti128_si256(d, 1), sh, rowCost[r + 1]), bestV, atV, row);
            p0 = p2;
            p1 = p3;
        }
    }
    if (r < rows) {
        __m128i d = _mm_setzero_si128();
        for (KelUint i = 0; i < 4; ++i)
            d = _mm_add_epi16(d, _mm_mpsadbw_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Row(b, bp, r + i))),
                                                  _mm256_castsi256_si128(s[i]), 0));
        TakeRow(RowCost(d, sh, rowCost[r]), bestV, atV, row);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(best), bestV);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), atV);
}

// One row of positions per step: the low lane of each register holds
// reference bytes 0..15 of a row, the high lane bytes 8..23, and mpsadbw
// gives columns 0..7 and 8..15 of one source row at once; each reference
// row is loaded once and serves as block row 3, 2, 1, 0 of successive
// steps. A position's cost and row travel as one key, cost << 6 | row
// (costs below 2^25, rows below 64), so each column's least key is its
// cheapest row, the first of equal ones, in one unsigned minimum. Then the
// column terms (masked loads: only colCost[0..cols - 1]), the least of the
// sixteen (columns past cols hold the largest value) and the first column
// holding it.
KEL_BLOCK_AVX2 KelUint32 KelSAD4x4Window16MinBlk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp,
                                                      KelUint rows, KelUint cols, KelUint shift,
                                                      const KelUint32 *rowCost, const KelUint32 *colCost,
                                                      KelUint32 *col, KelUint32 *row) {
    return kelblockavx2::Sad4x4WindowMin<false>(a, ap, b, bp, rows, cols, shift, rowCost, colCost, col, row);
}
