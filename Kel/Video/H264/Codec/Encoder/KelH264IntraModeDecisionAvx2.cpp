// AVX2 form of the intra flatness test: the baseline form's 16-bit lanes
// with two rows of blocks a step, the upper row in the low 128-bit half and
// the lower one in the high half, every operation within its half. The
// target attribute enables AVX2 for this function alone; the choice installs
// it only on processors that report it.
#include <immintrin.h>

#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"

#define KEL_INTRA_AVX2 __attribute__((target("avx2")))

KEL_INTRA_AVX2 bool KelIntraIsFlat_AVX2_(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *mask16) {
    // A row of blocks in 16-bit lanes: its even columns (a block's columns
    // 0 and 2 in lanes 2j and 2j + 1), every vertical test at once, and its
    // odd ones; |3 a - b - c - d| is at most 765.
    const __m256i tv = _mm256_set1_epi16(static_cast<short>(tblThreshDir[qp])), one = _mm256_set1_epi32(1);
    const __m256i lowBytes = _mm256_set1_epi16(0xFF), zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_cmpeq_epi32(zero, zero);
    const auto flat16 = [&](__m256i v) KEL_INTRA_AVX2 {
        return _mm256_cmpgt_epi16(tv, _mm256_max_epi16(v, _mm256_sub_epi16(zero, v)));
    };
    // A row's horizontal test in the low 16-bit lane of each block's 32-bit
    // lane: (3 s0 - s1) there minus (s2 + s3) from the high one.
    const auto horizontal = [&](__m256i row, __m256i even, __m256i even3) KEL_INTRA_AVX2 {
        const __m256i odd = _mm256_srli_epi16(row, 8);
        return flat16(
            _mm256_sub_epi16(_mm256_sub_epi16(even3, odd), _mm256_srli_epi32(_mm256_add_epi16(even, odd), 16)));
    };
    // Per lane, then summed: the blocks flat vertically in bits 0..7,
    // horizontally in bits 8..15, both in bits 16..23.
    __m256i acc = _mm256_setzero_si256();
    int nVert = 0, nHor = 0, nBoth = 0;
    for (int pair = 0; pair < 2; ++pair) {
        const KelUint8 *q = src + 8 * pair * pitch;
        __m256i r[4], e[4];
        for (int k = 0; k < 4; ++k) {
            r[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(q + (k + 4) * pitch),
                                       reinterpret_cast<const __m128i *>(q + k * pitch));
            e[k] = _mm256_and_si256(r[k], lowBytes);
        }
        const __m256i e0x3 = _mm256_add_epi16(e[0], _mm256_add_epi16(e[0], e[0]));
        const __m256i e2x3 = _mm256_add_epi16(e[2], _mm256_add_epi16(e[2], e[2]));
        const __m256i vert16 =
            flat16(_mm256_sub_epi16(e0x3, _mm256_add_epi16(e[1], _mm256_add_epi16(e[2], e[3]))));
        const __m256i v = _mm256_and_si256(_mm256_cmpeq_epi32(vert16, ones), one);
        const __m256i h = _mm256_and_si256(
            _mm256_and_si256(horizontal(r[0], e[0], e0x3), horizontal(r[2], e[2], e2x3)), one);
        acc = _mm256_add_epi32(acc, _mm256_or_si256(_mm256_or_si256(v, _mm256_slli_epi32(h, 8)),
                                                    _mm256_slli_epi32(_mm256_and_si256(v, h), 16)));
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        const int n = _mm_cvtsi128_si32(sum);
        nVert = n & 0xFF;
        nHor = n >> 8 & 0xFF;
        nBoth = n >> 16;
        // Too few blocks left for either count to reach 12: not flat (the
        // count of both is neither count's above). After the first two rows
        // the baseline's test after its second row; after all four its last
        // (the one after the third row can only fail where the last does).
        const int need = pair == 0 ? 4 : 12;
        if (nVert < need && nHor < need) return false;
    }
    *mask16 = KelIntraFlatMask16_(nVert, nBoth);
    return true;
}

namespace {

// All ones in the 32-bit lanes where |3 a - b - c - d| < t.
KEL_INTRA_AVX2 inline __m256i Flat32(__m256i a, __m256i b, __m256i c, __m256i d, __m256i t) {
    const __m256i v =
        _mm256_sub_epi32(_mm256_add_epi32(a, _mm256_add_epi32(a, a)), _mm256_add_epi32(b, _mm256_add_epi32(c, d)));
    return _mm256_cmpgt_epi32(t, _mm256_abs_epi32(v));
}

// Sample k (0 to 3) of each block's row: byte k of each 32-bit lane.
template <int K>
KEL_INTRA_AVX2 inline __m256i Sample(__m256i row) {
    if constexpr (K == 3) return _mm256_srli_epi32(row, 24);
    else return _mm256_and_si256(_mm256_srli_epi32(row, 8 * K), _mm256_set1_epi32(0xFF));
}

// The codes of two rows of blocks, one block in each 32-bit lane, left to
// right, the upper row in the low half.
KEL_INTRA_AVX2 inline __m256i FlatRowPairCodes(const KelUint8 *src, KelInt32 pitch, __m256i tv) {
    __m256i r[4];
    for (int k = 0; k < 4; ++k)
        r[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(src + (k + 4) * pitch),
                                   reinterpret_cast<const __m128i *>(src + k * pitch));
    const __m256i vert =
        _mm256_and_si256(Flat32(Sample<0>(r[0]), Sample<0>(r[1]), Sample<0>(r[2]), Sample<0>(r[3]), tv),
                         Flat32(Sample<2>(r[0]), Sample<2>(r[1]), Sample<2>(r[2]), Sample<2>(r[3]), tv));
    const __m256i hor =
        _mm256_and_si256(Flat32(Sample<0>(r[0]), Sample<1>(r[0]), Sample<2>(r[0]), Sample<3>(r[0]), tv),
                         Flat32(Sample<0>(r[2]), Sample<1>(r[2]), Sample<2>(r[2]), Sample<3>(r[2]), tv));
    const __m256i downRight = Flat32(Sample<0>(r[0]), Sample<1>(r[1]), Sample<2>(r[2]), Sample<3>(r[3]), tv);
    const __m256i downLeft = Flat32(Sample<3>(r[0]), Sample<2>(r[1]), Sample<1>(r[2]), Sample<0>(r[3]), tv);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(vert, _mm256_set1_epi32(1)), _mm256_and_si256(hor, _mm256_set1_epi32(2))),
        _mm256_or_si256(_mm256_and_si256(downRight, _mm256_set1_epi32(4)),
                        _mm256_and_si256(downLeft, _mm256_set1_epi32(8))));
}

}  // namespace

// The baseline form's lanes, two rows of blocks a step: |v| of the sums
// (at most 765) through the absolute value, the same comparison.
KEL_INTRA_AVX2 void KelIntraFlatCodes_AVX2_(const KelUint8 *src, KelInt32 pitch, int t, KelUint8 *codes) {
    const __m256i tv = _mm256_set1_epi32(t);
    const __m256i upper = FlatRowPairCodes(src, pitch, tv), lower = FlatRowPairCodes(src + 8 * pitch, pitch, tv);
    const __m128i row[4] = {_mm256_castsi256_si128(upper), _mm256_extracti128_si256(upper, 1),
                            _mm256_castsi256_si128(lower), _mm256_extracti128_si256(lower, 1)};
    // Scan order: the left then the right halves of block rows 0 and 1,
    // then of rows 2 and 3.
    const __m128i q0 = _mm_unpacklo_epi64(row[0], row[1]), q1 = _mm_unpackhi_epi64(row[0], row[1]);
    const __m128i q2 = _mm_unpacklo_epi64(row[2], row[3]), q3 = _mm_unpackhi_epi64(row[2], row[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(codes),
                     _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3)));
}
