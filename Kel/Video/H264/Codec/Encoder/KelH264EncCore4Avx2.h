// The 4x4 core transform's AVX2 steps and the row-sum bound that proves a
// block has no level, shared by the residual coding and the skip test: two
// 4x4 blocks side by side in each 128-bit lane (rows in four vectors).
// Included only by sources whose functions carry the AVX2 target attribute;
// the kernel choice installs those only on processors that report it.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCORE4AVX2_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCORE4AVX2_H

#include <immintrin.h>

namespace kelencavx2 {

// The 4-point core transform across four vectors.
__attribute__((target("avx2"))) inline void Core4(__m256i *x) {
    const __m256i a = _mm256_add_epi16(x[0], x[3]), b = _mm256_add_epi16(x[1], x[2]);
    const __m256i c = _mm256_sub_epi16(x[0], x[3]), d = _mm256_sub_epi16(x[1], x[2]);
    x[0] = _mm256_add_epi16(a, b);
    x[1] = _mm256_add_epi16(_mm256_add_epi16(c, c), d);
    x[2] = _mm256_sub_epi16(a, b);
    x[3] = _mm256_sub_epi16(c, _mm256_add_epi16(d, d));
}

// Transposes the two 4x4 blocks side by side in each lane of four vectors.
__attribute__((target("avx2"))) inline void Transpose4x4Pairs(__m256i *r) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i b0 = _mm256_unpacklo_epi16(r[2], r[3]), b1 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i left01 = _mm256_unpacklo_epi32(a0, b0), left23 = _mm256_unpackhi_epi32(a0, b0);
    const __m256i right01 = _mm256_unpacklo_epi32(a1, b1), right23 = _mm256_unpackhi_epi32(a1, b1);
    r[0] = _mm256_unpacklo_epi64(left01, right01);
    r[1] = _mm256_unpackhi_epi64(left01, right01);
    r[2] = _mm256_unpacklo_epi64(left23, right23);
    r[3] = _mm256_unpackhi_epi64(left23, right23);
}

// The 4x4 blocks' row sums of absolute differences, s against p (rows k of
// four 8-byte groups side by side, four columns of two rows of one block in
// each group): the edge rows' (0 and 3) in edge, the middle rows' (1 and 2)
// in middle, of the left group in 64-bit lanes [q0, q1 | q2, q3] and of the
// right one the same, packed to 32-bit lanes (the sums are below 65536).
__attribute__((target("avx2"))) inline void RowSumsOfBlocks(const __m256i *s, const __m256i *p, __m256i *edge,
                                                            __m256i *middle) {
    *edge = _mm256_packus_epi32(_mm256_sad_epu8(_mm256_unpacklo_epi32(s[0], s[3]), _mm256_unpacklo_epi32(p[0], p[3])),
                                _mm256_sad_epu8(_mm256_unpackhi_epi32(s[0], s[3]), _mm256_unpackhi_epi32(p[0], p[3])));
    *middle =
        _mm256_packus_epi32(_mm256_sad_epu8(_mm256_unpacklo_epi32(s[1], s[2]), _mm256_unpacklo_epi32(p[1], p[2])),
                            _mm256_sad_epu8(_mm256_unpackhi_epi32(s[1], s[2]), _mm256_unpackhi_epi32(p[1], p[2])));
}

// Of the blocks' edge-row and middle-row sums in 32-bit lanes: a mask (a
// bit a lane) of those that may have a level, by the bound on the sums (the
// sum above sumLimit, or the sum plus the larger of the two above
// withRowLimit). The limits are eight lanes each, read where they are (no
// broadcast, no register held for them).
__attribute__((target("avx2"))) inline int RowBoundOverMask(__m256i edge, __m256i middle, const int *sumLimit,
                                                             const int *withRowLimit) {
    const __m256i sum = _mm256_add_epi32(edge, middle);
    const __m256i withRow = _mm256_add_epi32(sum, _mm256_max_epi32(edge, middle));
    const __m256i sumLimits = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sumLimit));
    const __m256i withRowLimits = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(withRowLimit));
    const __m256i over =
        _mm256_or_si256(_mm256_cmpgt_epi32(sum, sumLimits), _mm256_cmpgt_epi32(withRow, withRowLimits));
    return _mm256_movemask_ps(_mm256_castsi256_ps(over));
}

}  // namespace kelencavx2

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCORE4AVX2_H
