// SSE2 form of the explicit luma weighting of one 8x8 partition. Products and
// sums are kept in 32-bit lanes and narrowed with saturation, so every 16-bit
// weight and offset gives the portable variant's samples.
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

void KelWpGetLumaPred_SSE2_(const KelPredWeightTable *table, KelInt32 r, KelUint8 *block, KelInt32 pitch) {
    const KelInt32 logWD = table->lumaLog2WeightDenom & 7;
    const __m128i w = _mm_set1_epi16(table->lumaWeight[r]);
    const __m128i round = _mm_set1_epi32(logWD >= 1 ? 1 << (logWD - 1) : 0);
    const __m128i offset = _mm_set1_epi32(table->lumaOffset[r]);
    const __m128i shift = _mm_cvtsi32_si128(logWD);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; y += 2) {
        KelUint8 *row0 = block + y * pitch, *row1 = row0 + pitch;
        const __m128i s0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row0)), zero);
        const __m128i s1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row1)), zero);
        __m128i out[2];
        const __m128i rows[2] = {s0, s1};
        for (int k = 0; k < 2; ++k) {
            const __m128i lo16 = _mm_mullo_epi16(rows[k], w), hi16 = _mm_mulhi_epi16(rows[k], w);
            __m128i lo = _mm_unpacklo_epi16(lo16, hi16), hi = _mm_unpackhi_epi16(lo16, hi16);
            lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, round), shift), offset);
            hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, round), shift), offset);
            out[k] = _mm_packs_epi32(lo, hi);
        }
        const __m128i packed = _mm_packus_epi16(out[0], out[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row0), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row1), _mm_srli_si128(packed, 8));
    }
}
