// SSE2 forms of the 4x4 dequantisation and inverse transforms: 16-bit lanes
// with wrap-around arithmetic (the same results as the portable variants
// whenever the intermediate values fit 16 bits, as conforming data does).
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"

namespace {

inline __m128i Load4(const KelInt16 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void Store4(KelInt16 *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

// One inverse pass over four vectors d0..d3 (each holding one coefficient of
// four lines).
inline void Pass(__m128i &d0, __m128i &d1, __m128i &d2, __m128i &d3) {
    const __m128i e0 = _mm_add_epi16(d0, d2);
    const __m128i e1 = _mm_sub_epi16(d0, d2);
    const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d1, 1), d3);
    const __m128i e3 = _mm_add_epi16(d1, _mm_srai_epi16(d3, 1));
    d0 = _mm_add_epi16(e0, e3);
    d1 = _mm_add_epi16(e1, e2);
    d2 = _mm_sub_epi16(e1, e2);
    d3 = _mm_sub_epi16(e0, e3);
}

// Transposes four rows of four 16-bit values held in the low halves.
inline void Transpose(__m128i &r0, __m128i &r1, __m128i &r2, __m128i &r3) {
    const __m128i a = _mm_unpacklo_epi16(r0, r1);  // r00 r10 r01 r11 r02 r12 r03 r13
    const __m128i b = _mm_unpacklo_epi16(r2, r3);
    const __m128i lo = _mm_unpacklo_epi32(a, b);  // col0, col1
    const __m128i hi = _mm_unpackhi_epi32(a, b);  // col2, col3
    r0 = lo;
    r1 = _mm_srli_si128(lo, 8);
    r2 = hi;
    r3 = _mm_srli_si128(hi, 8);
}

inline void Finish(KelInt16 *dst, KelInt32 dstStride, __m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    const __m128i k32 = _mm_set1_epi16(32);
    Store4(dst, _mm_srai_epi16(_mm_add_epi16(r0, k32), 6));
    Store4(dst + dstStride, _mm_srai_epi16(_mm_add_epi16(r1, k32), 6));
    Store4(dst + 2 * dstStride, _mm_srai_epi16(_mm_add_epi16(r2, k32), 6));
    Store4(dst + 3 * dstStride, _mm_srai_epi16(_mm_add_epi16(r3, k32), 6));
}

}  // namespace

void KelInvTrans4x4_SSE_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    __m128i r0 = Load4(src), r1 = Load4(src + srcStride), r2 = Load4(src + 2 * srcStride), r3 = Load4(src + 3 * srcStride);
    Transpose(r0, r1, r2, r3);  // r_k = coefficient k of each row
    Pass(r0, r1, r2, r3);       // along the rows
    Transpose(r0, r1, r2, r3);  // back: r_i = row i
    Pass(r0, r1, r2, r3);       // down the columns: r_k = output row k
    Finish(dst, dstStride, r0, r1, r2, r3);
}

void KelInvTrans4x4_SSE_Err_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    __m128i r0 = Load4(src), r1 = Load4(src + srcStride), r2 = Load4(src + 2 * srcStride), r3 = Load4(src + 3 * srcStride);
    Pass(r0, r1, r2, r3);       // down the columns first
    Transpose(r0, r1, r2, r3);
    Pass(r0, r1, r2, r3);       // then along the rows: r_k = output column k
    Transpose(r0, r1, r2, r3);
    Finish(dst, dstStride, r0, r1, r2, r3);
}

void KelDequant4x4_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp) {
    const __m128i s01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kelTblInvV4x4AllQp[qp].data()));
    const __m128i s0 = s01, s1 = _mm_srli_si128(s01, 8);
    Store4(dst, _mm_mullo_epi16(Load4(src), s0));
    Store4(dst + dstStride, _mm_mullo_epi16(Load4(src + srcStride), s1));
    Store4(dst + 2 * dstStride, _mm_mullo_epi16(Load4(src + 2 * srcStride), s0));
    Store4(dst + 3 * dstStride, _mm_mullo_epi16(Load4(src + 3 * srcStride), s1));
}
