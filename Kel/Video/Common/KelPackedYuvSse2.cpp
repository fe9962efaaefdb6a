// SSE2 packed-format conversions: 32 pixels of a row pair a step for packed
// 4:2:2 input, 16 chroma pairs a step for M420, 16 pixels of each row a
// step for packed output; everything else by the shared scalar rule, so the
// bytes equal the portable variants'.
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPackedYuvInternal.h"

using namespace kelpacked;

namespace {

inline __m128i Load(const KelUint8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store(KelUint8 *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Luma bytes (even or odd positions) and chroma bytes of 16 pixels.
template <bool lumaFirst>
inline void Split(__m128i a, __m128i b, __m128i &luma, __m128i &chroma) {
    const __m128i mask = _mm_set1_epi16(0x00FF);
    if (lumaFirst) {
        luma = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
        chroma = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    } else {
        luma = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        chroma = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
    }
}

template <bool lumaFirst>
void Packed422(const Order &o, KEL_TO_I420_ARGS) {
    const KelUint32 h = Orient(src, srcPitch, height);
    KelUint32 done = 0;
    if (h >= 2 && width >= 32) {
        const KelUint32 steps = (width / 2) / 16;
        const __m128i mask = _mm_set1_epi16(0x00FF);
        for (KelUint32 i = 0; i < h / 2; ++i) {
            const KelUint8 *r0 = src + Off(2 * i, srcPitch), *r1 = r0 + srcPitch;
            KelUint8 *y0 = dstY + Off(2 * i, dstYPitch), *y1 = y0 + dstYPitch;
            KelUint8 *u = dstU + Off(i, dstUPitch), *v = dstV + Off(i, dstVPitch);
            for (KelUint32 k = 0; k < steps; ++k) {
                __m128i c0[2], c1[2];
                for (int half = 0; half < 2; ++half) {
                    const KelUint8 *a = r0 + 64 * k + 32 * half, *b = r1 + 64 * k + 32 * half;
                    __m128i la, lb;
                    Split<lumaFirst>(Load(a), Load(a + 16), la, c0[half]);
                    Split<lumaFirst>(Load(b), Load(b + 16), lb, c1[half]);
                    Store(y0 + 32 * k + 16 * half, la);
                    Store(y1 + 32 * k + 16 * half, lb);
                }
                // c holds U V U V ... of 8 pairs; the row average rounds up.
                const __m128i m0 = _mm_avg_epu8(c0[0], c1[0]), m1 = _mm_avg_epu8(c0[1], c1[1]);
                Store(u + 16 * k, _mm_packus_epi16(_mm_and_si128(m0, mask), _mm_and_si128(m1, mask)));
                Store(v + 16 * k, _mm_packus_epi16(_mm_srli_epi16(m0, 8), _mm_srli_epi16(m1, 8)));
            }
        }
        done = 16 * steps;
    }
    Packed422Rows(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, h, done);
    Packed422OddRow(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, h);
}

template <bool lumaFirst>
void ToPacked(const Order &o, KEL_FROM_I420_DITHER_ARGS) {
    KelUint32 done = 0;
    if (dither == 0 && height >= 2) {
        const KelUint32 steps = (width / 2) / 8;
        for (KelUint32 i = 0; i < height / 2; ++i) {
            for (KelUint32 k = 0; k < steps; ++k) {
                const __m128i uk = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(srcU + Off(i, srcUPitch) + 8 * k));
                const __m128i vk = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(srcV + Off(i, srcVPitch) + 8 * k));
                const __m128i uv = _mm_unpacklo_epi8(uk, vk);
                for (KelUint32 r = 0; r < 2; ++r) {
                    const __m128i y = Load(srcY + Off(2 * i + r, srcYPitch) + 16 * k);
                    KelUint8 *p = dst + Off(2 * i + r, dstPitch) + 32 * k;
                    if (lumaFirst) {
                        Store(p, _mm_unpacklo_epi8(y, uv));
                        Store(p + 16, _mm_unpackhi_epi8(y, uv));
                    } else {
                        Store(p, _mm_unpacklo_epi8(uv, y));
                        Store(p + 16, _mm_unpackhi_epi8(uv, y));
                    }
                }
            }
        }
        done = 8 * steps;
    }
    I420ToPacked(o, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, dither, done);
}

}  // namespace

void KelYUY2ToI420_SSE2_(KEL_TO_I420_ARGS) {
    Packed422<true>(kYuy2, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void KelUYVYToI420_SSE2_(KEL_TO_I420_ARGS) {
    Packed422<false>(kUyvy, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

void KelM420ToI420_SSE2_(KEL_TO_I420_ARGS) {
    if (height < 0) return;
    const KelUint32 groups = static_cast<KelUint32>(height) / 2;
    const KelUint32 steps = (width / 2) / 16;
    const __m128i mask = _mm_set1_epi16(0x00FF);
    for (KelUint32 i = 0; i < groups; ++i) {
        const KelUint8 *g = src + Off(i, srcPitch);
        std::memcpy(dstY + Off(2 * i, dstYPitch), g, width);
        std::memcpy(dstY + Off(2 * i + 1, dstYPitch), g + width, width);
        const KelUint8 *c = g + 2 * static_cast<size_t>(width);
        for (KelUint32 k = 0; k < steps; ++k) {
            const __m128i a = Load(c + 32 * k), b = Load(c + 32 * k + 16);
            Store(dstU + Off(i, dstUPitch) + 16 * k, _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
            Store(dstV + Off(i, dstVPitch) + 16 * k, _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        }
    }
    M420Rows(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, groups, 16 * steps);
}

void KelI420ToYUY2_SSE2_(KEL_FROM_I420_DITHER_ARGS) {
    ToPacked<true>(kYuy2, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, dither);
}
void KelI420ToUYVY_SSE2_(KEL_FROM_I420_DITHER_ARGS) {
    ToPacked<false>(kUyvy, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, dither);
}
