#pragma once
// Transposes 8 lines of 8 bytes (the low halves of r[0..7]): out[j] holds
// column 2j of the 8 lines in its low half and column 2j + 1 in its high half.
// The SSE2 deblocking filters gather and scatter a vertical edge's lines
// through it; internal to each file that includes it.
#include <emmintrin.h>

static inline void KelDeblockTranspose8x8Sse2(const __m128i r[8], __m128i out[4]) {
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    out[0] = _mm_unpacklo_epi32(b0, b2);
    out[1] = _mm_unpackhi_epi32(b0, b2);
    out[2] = _mm_unpacklo_epi32(b1, b3);
    out[3] = _mm_unpackhi_epi32(b1, b3);
}
