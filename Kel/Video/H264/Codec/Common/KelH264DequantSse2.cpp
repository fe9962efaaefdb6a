// SSE2 form of the 8x8 dequantiser: exact 32-bit products of level and scale,
// the rounding shift, and the low 16 bits kept as the portable variant stores
// them, so the results are equal for every input.
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"

void KelDequant8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp) {
    const __m128i two = _mm_set1_epi32(2);
    for (int i = 0; i < 8; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * srcStride));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kelTblInvV8x8AllQp[qp].data() + 8 * (i % 4)));
        const __m128i lo = _mm_mullo_epi16(x, s), hi = _mm_mulhi_epi16(x, s);
        __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), two), 2);
        __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), two), 2);
        // Keep the low 16 bits of each lane (sign-extended, so the pack is exact).
        p0 = _mm_srai_epi32(_mm_slli_epi32(p0, 16), 16);
        p1 = _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * dstStride), _mm_packs_epi32(p0, p1));
    }
}
