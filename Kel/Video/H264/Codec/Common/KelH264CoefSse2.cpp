// SSE2 forms of two coefficient checks: which 4x4 blocks of a 16x16 block
// hold a non-zero value, and the dropping of lone unit levels of the chroma
// DC groups. Both give the portable variants' results for every input.
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"

void KelCheckZeroBlksInAnMbInt16_SSE2_(const KelInt16 *coefs, KelInt32 stride, KelUint8 *flags) {
    const __m128i zero = _mm_setzero_si128();
    for (int br = 0; br < 4; ++br) {
        __m128i lo = zero, hi = zero;
        for (int i = 0; i < 4; ++i) {
            const KelInt16 *row = coefs + (4 * br + i) * stride;
            lo = _mm_or_si128(lo, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row)));
            hi = _mm_or_si128(hi, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 8)));
        }
        // One byte per column, 0xFF where the column is all zero.
        const unsigned zeroColumns = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero))));
        for (int bc = 0; bc < 4; ++bc) flags[4 * br + bc] = ((zeroColumns >> (4 * bc)) & 0xFu) != 0xFu;
    }
}

void KelZeroCoefChroma_SSE2_(KelInt16 *levels, KelUint8 *flag) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels));
    const __m128i sign = _mm_srai_epi16(v, 15);
    // Absolute values in 32 bits (|-32768| does not fit 16).
    const __m128i lo = _mm_unpacklo_epi16(v, sign), hi = _mm_unpackhi_epi16(v, sign);
    const __m128i sLo = _mm_srai_epi32(lo, 31), sHi = _mm_srai_epi32(hi, 31);
    const __m128i aLo = _mm_sub_epi32(_mm_xor_si128(lo, sLo), sLo), aHi = _mm_sub_epi32(_mm_xor_si128(hi, sHi), sHi);
    // Horizontal sums of each group of four.
    const __m128i pairs = _mm_add_epi32(_mm_unpacklo_epi64(aLo, aHi), _mm_unpackhi_epi64(aLo, aHi));
    const __m128i sums = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    const KelInt32 s1 = _mm_cvtsi128_si32(sums), s2 = _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    const bool firstCleared = s1 <= 1;
    __m128i keep = _mm_set1_epi16(-1);
    if (firstCleared) keep = _mm_slli_si128(keep, 8);
    if (s2 <= 1) {
        keep = _mm_and_si128(keep, _mm_srli_si128(_mm_set1_epi16(-1), 8));
        if (firstCleared) *flag = 0;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(levels), _mm_and_si128(v, keep));
}
