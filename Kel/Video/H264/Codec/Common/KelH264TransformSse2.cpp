// SSE form of the forward 4x4 core transform: 16-bit wrap-around lanes. The
// transform has no shifts, so the results equal the portable variant's for
// every input.
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"

namespace {

inline __m128i Load4(const KelInt16 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void Store4(KelInt16 *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

inline void Pass(__m128i &x0, __m128i &x1, __m128i &x2, __m128i &x3) {
    const __m128i s03 = _mm_add_epi16(x0, x3), d03 = _mm_sub_epi16(x0, x3);
    const __m128i s12 = _mm_add_epi16(x1, x2), d12 = _mm_sub_epi16(x1, x2);
    x0 = _mm_add_epi16(s03, s12);
    x2 = _mm_sub_epi16(s03, s12);
    x1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);  // 2x0 + x1 - x2 - 2x3
    x3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));  // x0 - 2x1 + 2x2 - x3
}

inline void Transpose(__m128i &r0, __m128i &r1, __m128i &r2, __m128i &r3) {
    const __m128i a = _mm_unpacklo_epi16(r0, r1);
    const __m128i b = _mm_unpacklo_epi16(r2, r3);
    const __m128i lo = _mm_unpacklo_epi32(a, b);
    const __m128i hi = _mm_unpackhi_epi32(a, b);
    r0 = lo;
    r1 = _mm_srli_si128(lo, 8);
    r2 = hi;
    r3 = _mm_srli_si128(hi, 8);
}

}  // namespace

void KelTrans4x4_SSE_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    __m128i r0 = Load4(src), r1 = Load4(src + srcStride), r2 = Load4(src + 2 * srcStride), r3 = Load4(src + 3 * srcStride);
    Pass(r0, r1, r2, r3);       // down the columns
    Transpose(r0, r1, r2, r3);
    Pass(r0, r1, r2, r3);       // along the rows: r_k = output column k
    Transpose(r0, r1, r2, r3);
    Store4(dst, r0);
    Store4(dst + dstStride, r1);
    Store4(dst + 2 * dstStride, r2);
    Store4(dst + 3 * dstStride, r3);
}

// Quantises 16 coefficients with 32-bit products of |x| and the multiplier,
// the table's offset and shift, and a signed-saturating pack; the sign is
// restored with xor/subtract. An input of -32768 is not supported.
void KelQuant4x4_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                       KelBool isIntra, KelInt32 *result) {
    const __m128i offset =
        _mm_set1_epi32(isIntra ? kelTblQuant4x4.offsetIntra[qp] : kelTblQuant4x4.offsetInter[qp]);
    const __m128i shift = _mm_cvtsi32_si128(kelTblQuant4x4.qBits[qp]);
    const auto &mf = kelTblV[kelTblQuant4x4.qpMod6[qp]];
    // Zero levels counted per lane (0 to 2 in each 16-bit lane) and added
    // once at the end with a SAD against zero.
    __m128i zeros = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half) {
        const int r = 2 * half;
        const __m128i x = _mm_unpacklo_epi64(Load4(src + r * srcStride), Load4(src + (r + 1) * srcStride));
        const __m128i m = _mm_setr_epi16(
            static_cast<KelInt16>(mf[4 * r]), static_cast<KelInt16>(mf[4 * r + 1]), static_cast<KelInt16>(mf[4 * r + 2]),
            static_cast<KelInt16>(mf[4 * r + 3]), static_cast<KelInt16>(mf[4 * r + 4]),
            static_cast<KelInt16>(mf[4 * r + 5]), static_cast<KelInt16>(mf[4 * r + 6]),
            static_cast<KelInt16>(mf[4 * r + 7]));
        const __m128i sign = _mm_srai_epi16(x, 15);
        const __m128i ax = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
        const __m128i lo = _mm_mullo_epi16(ax, m), hi = _mm_mulhi_epu16(ax, m);
        __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offset);
        __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offset);
        p0 = _mm_srl_epi32(p0, shift);
        p1 = _mm_srl_epi32(p1, shift);
        __m128i level = _mm_packs_epi32(p0, p1);
        level = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
        Store4(dst + r * dstStride, level);
        Store4(dst + (r + 1) * dstStride, _mm_srli_si128(level, 8));
        zeros = _mm_sub_epi16(zeros, _mm_cmpeq_epi16(level, _mm_setzero_si128()));
    }
    const __m128i sums = _mm_sad_epu8(zeros, _mm_setzero_si128());
    const KelInt32 count = 16 - (_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    *result = count + (dst[0] != 0 ? 0x80 : 0);
}
