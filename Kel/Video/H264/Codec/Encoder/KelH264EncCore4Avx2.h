// The 4x4 core transform's AVX2 steps, shared by the residual coding and the
// skip test: two 4x4 blocks side by side in each 128-bit lane (rows in four
// vectors). Included only by sources whose functions carry the AVX2 target
// attribute; the kernel choice installs those only on processors that
// report it.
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

}  // namespace kelencavx2

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCORE4AVX2_H
