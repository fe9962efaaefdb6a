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

}  // namespace kelblockavx2

#endif  // KEL_VIDEO_COMMON_KELBLOCKKERNELSAVX2INLINE_H
