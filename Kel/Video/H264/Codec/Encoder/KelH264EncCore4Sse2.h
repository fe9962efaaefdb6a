// The 4-point core transform's passes in SSE2 over four vectors (each
// holding one coefficient of eight lines), shared by the residual coding,
// the intra 4x4 block coding and the reconstruction.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCORE4SSE2_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCORE4SSE2_H

#include <emmintrin.h>

namespace kelencsse2 {

// The forward core transform across four vectors.
inline void Core4(__m128i *x) {
    const __m128i a = _mm_add_epi16(x[0], x[3]), b = _mm_add_epi16(x[1], x[2]);
    const __m128i c = _mm_sub_epi16(x[0], x[3]), d = _mm_sub_epi16(x[1], x[2]);
    x[0] = _mm_add_epi16(a, b);
    x[1] = _mm_add_epi16(_mm_add_epi16(c, c), d);
    x[2] = _mm_sub_epi16(a, b);
    x[3] = _mm_sub_epi16(c, _mm_add_epi16(d, d));
}

// The inverse transform's pass across four vectors.
inline void Inverse4(__m128i *d) {
    const __m128i e0 = _mm_add_epi16(d[0], d[2]), e1 = _mm_sub_epi16(d[0], d[2]);
    const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d[1], 1), d[3]), e3 = _mm_add_epi16(d[1], _mm_srai_epi16(d[3], 1));
    d[0] = _mm_add_epi16(e0, e3);
    d[1] = _mm_add_epi16(e1, e2);
    d[2] = _mm_sub_epi16(e1, e2);
    d[3] = _mm_sub_epi16(e0, e3);
}

}  // namespace kelencsse2

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCORE4SSE2_H
