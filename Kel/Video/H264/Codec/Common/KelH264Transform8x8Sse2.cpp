// SSE2 forms of the forward and inverse 8x8 transforms: each pass runs on
// eight lanes of 16 bits (a transpose brings the rows into lanes). Within a
// pass the portable variants compute in 32 bits; the results are equal
// whenever no intermediate sum leaves 16 bits, which holds for residuals of
// 8-bit samples (forward) and for the dequantised levels of conforming
// streams (inverse).
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transpose8x8Sse2.h"

namespace {

inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i Sr(__m128i a, int n) { return _mm_srai_epi16(a, n); }

void Fwd8(__m128i x[8]) {
    const __m128i p0 = Add(x[0], x[7]), p1 = Add(x[1], x[6]), p2 = Add(x[2], x[5]), p3 = Add(x[3], x[4]);
    const __m128i p4 = Sub(x[3], x[4]), p5 = Sub(x[2], x[5]), p6 = Sub(x[1], x[6]), p7 = Sub(x[0], x[7]);
    const __m128i a0 = Add(p0, p3), a1 = Add(p1, p2), a2 = Sub(p0, p3), a3 = Sub(p1, p2);
    const __m128i b0 = Add(Add(p5, p6), Add(p7, Sr(p7, 1)));
    const __m128i b1 = Sub(Add(p6, Add(p4, Sr(p4, 1))), p5);
    const __m128i b2 = Sub(Sub(p7, p4), Add(p5, Sr(p5, 1)));
    const __m128i b3 = Sub(Add(p7, p4), Add(p6, Sr(p6, 1)));
    x[0] = Add(a0, a1);
    x[1] = Add(b0, Sr(b1, 2));
    x[2] = Add(a2, Sr(a3, 1));
    x[3] = Add(b2, Sr(b3, 2));
    x[4] = Sub(a0, a1);
    x[5] = Sub(b3, Sr(b2, 2));
    x[6] = Sub(Sr(a2, 1), a3);
    x[7] = Sub(Sr(b0, 2), b1);
}

void Inv8(__m128i d[8]) {
    const __m128i e0 = Add(d[0], d[4]);
    const __m128i e1 = Sub(Sub(d[5], d[3]), Add(d[7], Sr(d[7], 1)));
    const __m128i e2 = Sub(d[0], d[4]);
    const __m128i e3 = Sub(Add(d[1], d[7]), Add(d[3], Sr(d[3], 1)));
    const __m128i e4 = Sub(Sr(d[2], 1), d[6]);
    const __m128i e5 = Add(Sub(d[7], d[1]), Add(d[5], Sr(d[5], 1)));
    const __m128i e6 = Add(d[2], Sr(d[6], 1));
    const __m128i e7 = Add(Add(d[3], d[5]), Add(d[1], Sr(d[1], 1)));
    const __m128i f0 = Add(e0, e6), f1 = Add(e1, Sr(e7, 2)), f2 = Add(e2, e4), f3 = Add(e3, Sr(e5, 2));
    const __m128i f4 = Sub(e2, e4), f5 = Sub(Sr(e3, 2), e5), f6 = Sub(e0, e6), f7 = Sub(e7, Sr(e1, 2));
    d[0] = Add(f0, f7);
    d[1] = Add(f2, f5);
    d[2] = Add(f4, f3);
    d[3] = Add(f6, f1);
    d[4] = Sub(f6, f1);
    d[5] = Sub(f4, f3);
    d[6] = Sub(f2, f5);
    d[7] = Sub(f0, f7);
}

void Load(const KelInt16 *src, KelInt32 stride, __m128i r[8]) {
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * stride));
}
void Store(KelInt16 *dst, KelInt32 stride, const __m128i r[8]) {
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * stride), r[i]);
}

}  // namespace

void KelTrans8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    __m128i r[8];
    Load(src, srcStride, r);
    KelH264Transpose8x8Sse2(r);  // lanes: rows
    Fwd8(r);        // along each row
    KelH264Transpose8x8Sse2(r);  // lanes: columns
    Fwd8(r);        // down each column
    Store(dst, dstStride, r);
}

void KelInvTrans8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    __m128i r[8];
    Load(src, srcStride, r);
    KelH264Transpose8x8Sse2(r);
    Inv8(r);
    KelH264Transpose8x8Sse2(r);
    Inv8(r);
    const __m128i round = _mm_set1_epi16(32);
    for (int i = 0; i < 8; ++i) r[i] = _mm_srai_epi16(_mm_add_epi16(r[i], round), 6);
    Store(dst, dstStride, r);
}
