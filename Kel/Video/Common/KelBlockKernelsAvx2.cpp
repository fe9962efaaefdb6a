// AVX2 variants of the block distortions: two 16-wide or four 8-wide rows per
// 256-bit register, one psadbw for them all. The target attribute enables AVX2 for these
// functions alone; callers choose them from the processor's features.
#include <immintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

#define KEL_BLOCK_AVX2 __attribute__((target("avx2")))

namespace {

using kelvideokernels::Row;

// Rows y and y + 1 of a 16-wide block in one register.
KEL_BLOCK_AVX2 inline __m256i TwoRows(const KelUint8 *p, KelInt pitch, KelUint y) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Row(p, pitch, y)));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Row(p, pitch, y + 1)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <KelUint H>
KEL_BLOCK_AVX2 KelUint Sad16(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    __m256i acc = _mm256_setzero_si256();
    for (KelUint y = 0; y < H; y += 2) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(TwoRows(a, ap, y), TwoRows(b, bp, y)));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<KelUint>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

}  // namespace

KEL_BLOCK_AVX2 KelUint KelSAD16x16Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return Sad16<16>(a, ap, b, bp);
}
KEL_BLOCK_AVX2 KelUint KelSAD16x8Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return Sad16<8>(a, ap, b, bp);
}

namespace {

// The SADs of four positions from their accumulators (four 64-bit partial
// sums each, below 2^16): position k's sums go to the odd 32-bit halves of
// positions 1 and 3, then are added across; sad = (0, 1, 2, 3).
KEL_BLOCK_AVX2 inline void StoreFourSums(__m256i acc0, __m256i acc1, __m256i acc2, __m256i acc3, KelUint sad[4]) {
    const __m256i p01 = _mm256_or_si256(acc0, _mm256_slli_epi64(acc1, 32));
    const __m256i p23 = _mm256_or_si256(acc2, _mm256_slli_epi64(acc3, 32));
    // Per 128-bit half: (p01 low qword, p23 low qword) + (p01 high, p23 high).
    const __m256i h = _mm256_add_epi32(_mm256_unpacklo_epi64(p01, p23), _mm256_unpackhi_epi64(p01, p23));
    const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sad), sum);
}

// Rows 0..3 of an 8-wide block at p in one register, two to a half (pitch3:
// three times the pitch, so that every row is one address mode away).
KEL_BLOCK_AVX2 inline __m256i FourRows8(const KelUint8 *p, KelInt pitch, KelInt pitch3) {
    auto pair = [](const KelUint8 *r0, const KelUint8 *r1) {
        const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r0));
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double *>(r1)));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(p, p + pitch)), pair(p + 2 * pitch, p + pitch3), 1);
}

// Four positions of an 8-wide block of H rows: four rows per register, the
// source rows gathered once for all four.
template <KelUint H>
KEL_BLOCK_AVX2 inline void Sad8X4(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                  KelUint sad[4]) {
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
    StoreFourSums(acc[0], acc[1], acc[2], acc[3], sad);
}

// Four positions of a 16-wide block of H rows: two rows per register for
// each, the source rows loaded once. Each position's 64-bit partial sums
// (below 2^16) fold into one 32-bit lane.
template <KelUint H>
KEL_BLOCK_AVX2 inline void Sad16X4(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                   KelUint sad[4]) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (KelUint y = 0; y < H; y += 2) {
        const __m256i s = TwoRows(a, ap, y);
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(s, TwoRows(ref[0], rp, y)));
        acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(s, TwoRows(ref[1], rp, y)));
        acc2 = _mm256_add_epi64(acc2, _mm256_sad_epu8(s, TwoRows(ref[2], rp, y)));
        acc3 = _mm256_add_epi64(acc3, _mm256_sad_epu8(s, TwoRows(ref[3], rp, y)));
    }
    StoreFourSums(acc0, acc1, acc2, acc3, sad);
}

}  // namespace

KEL_BLOCK_AVX2 void KelSAD16x16x4Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                          KelUint sad[4]) {
    Sad16X4<16>(a, ap, ref, rp, sad);
}
KEL_BLOCK_AVX2 void KelSAD16x8x4Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                         KelUint sad[4]) {
    Sad16X4<8>(a, ap, ref, rp, sad);
}
KEL_BLOCK_AVX2 void KelSAD8x16x4Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                         KelUint sad[4]) {
    Sad8X4<16>(a, ap, ref, rp, sad);
}
KEL_BLOCK_AVX2 void KelSAD8x8x4Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp,
                                        KelUint sad[4]) {
    Sad8X4<8>(a, ap, ref, rp, sad);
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
        __m256i p0 = TwoRows(b, bp, 0), p1 = TwoRows(b, bp, 1);
        for (; r + 2 <= rows; r += 2) {
            const __m256i p2 = TwoRows(b, bp, r + 2), p3 = TwoRows(b, bp, r + 3);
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
