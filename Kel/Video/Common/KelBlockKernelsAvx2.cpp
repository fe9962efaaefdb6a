// AVX2 variants of the block distortions (their bodies in
// KelBlockKernelsAvx2Inline.h). The target attribute enables AVX2 for these
// functions alone; callers choose them from the processor's features.
#include <immintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelBlockKernelsAvx2Inline.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

#define KEL_BLOCK_AVX2 __attribute__((target("avx2")))

using kelvideokernels::Row;

KEL_BLOCK_AVX2 KelUint KelSAD16x16Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return kelblockavx2::Sad16<16>(a, ap, b, bp);
}
KEL_BLOCK_AVX2 KelUint KelSAD16x8Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return kelblockavx2::Sad16<8>(a, ap, b, bp);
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
