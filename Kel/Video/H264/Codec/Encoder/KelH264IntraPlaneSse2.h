// The chroma plane prediction's gradient sums in SSE2, for the intra chroma
// search's portable form (SSE2 is every x86-64 processor's).
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAPLANESSE2_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAPLANESSE2_H

#include <emmintrin.h>

#include "Kel/Utils/KelTypes.h"

namespace kelintrasse2 {

// The chroma plane gradients' weighted sums of both components at once,
// from an upper row or left column of each ([Cb | Cr]): weights -3, -2, -1,
// 0, 1, 2, 3, 4 on samples 0 to 7 (the weight -4 of the upper-left sample is
// the caller's).
inline void PlaneSums(__m128i pairRow, KelInt32 sums[2]) {
    const __m128i w = _mm_setr_epi16(-3, -2, -1, 0, 1, 2, 3, 4), zero = _mm_setzero_si128();
    const __m128i u = _mm_madd_epi16(_mm_unpacklo_epi8(pairRow, zero), w);
    const __m128i v = _mm_madd_epi16(_mm_unpackhi_epi8(pairRow, zero), w);
    const __m128i x = _mm_add_epi32(_mm_unpacklo_epi64(u, v), _mm_unpackhi_epi64(u, v));
    const __m128i y = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    sums[0] = _mm_cvtsi128_si32(y);
    sums[1] = _mm_cvtsi128_si32(_mm_srli_si128(y, 8));
}

}  // namespace kelintrasse2

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264INTRAPLANESSE2_H
