// SSSE3 forward colour conversions (RGB with or without alpha to I420):
// sixteen pixels of two rows a step; three-byte pixels are first spread to
// four bytes. pmaddubsw weighs the bytes of each pixel in place, so no
// channel is unpacked; the weights are the portable kernels' integers and the
// sums never saturate (see ForwardByteWeights), so the bytes equal the portable
// variants'. The rest of every row pair and odd columns and rows go through
// the shared per-pixel code. Only function-level target attributes enable
// SSSE3, so nothing here can be inlined into baseline code.
#include <immintrin.h>

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelColorConvertInternal.h"
#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPackedYuvInternal.h"

#define KEL_COLOR_SSSE3 __attribute__((target("ssse3")))
#define KEL_COLOR_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

namespace {

// The byte weights (see ForwardByteWeights) in vectors.
struct Weights {
    __m128i luma, lumaRest, u, v;
};

KEL_COLOR_SSSE3_INLINE __m128i LoadWeights(const signed char *p) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
}

KEL_COLOR_SSSE3_INLINE Weights MakeWeights(const kelcolor::Layout &l, const KelColorMatrix &m) {
    const kelcolor::ForwardByteWeights b = kelcolor::MakeForwardByteWeights(l, m);
    return Weights{LoadWeights(b.luma), LoadWeights(b.lumaRest), LoadWeights(b.u), LoadWeights(b.v)};
}

KEL_COLOR_SSSE3_INLINE __m128i Load(const KelUint8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Luma of eight pixels (two vectors) as 16-bit lanes: the weighted sum fits
// 16 unsigned bits (at most 220 x 255), so wrapping adds give it exactly.
KEL_COLOR_SSSE3_INLINE __m128i Luma8(__m128i a, __m128i b, const Weights &w) {
    const __m128i sa = _mm_add_epi16(_mm_maddubs_epi16(a, w.luma), _mm_maddubs_epi16(a, w.lumaRest));
    const __m128i sb = _mm_add_epi16(_mm_maddubs_epi16(b, w.luma), _mm_maddubs_epi16(b, w.lumaRest));
    return _mm_add_epi16(_mm_srli_epi16(_mm_hadd_epi16(sa, sb), 8), _mm_set1_epi16(16));
}

// The 2x2 averages of eight pixels of two rows: four pixels.
KEL_COLOR_SSSE3_INLINE __m128i Average2x2(__m128i top0, __m128i top1, __m128i bottom0, __m128i bottom1) {
    const __m128 v0 = _mm_castsi128_ps(_mm_avg_epu8(top0, bottom0));
    const __m128 v1 = _mm_castsi128_ps(_mm_avg_epu8(top1, bottom1));
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_avg_epu8(even, odd);
}

// One chroma plane's eight outputs from two vectors of averaged pixels.
KEL_COLOR_SSSE3_INLINE __m128i Chroma8(__m128i c0, __m128i c1, __m128i weights) {
    const __m128i sum = _mm_hadd_epi16(_mm_maddubs_epi16(c0, weights), _mm_maddubs_epi16(c1, weights));
    return _mm_add_epi16(_mm_srai_epi16(sum, 8), _mm_set1_epi16(128));
}

KEL_COLOR_SSSE3 void Forward(const kelcolor::Layout &l, const KelColorMatrix &m, KelUint8 *dstY, KelInt32 yp,
                             KelUint8 *dstU, KelInt32 up, KelUint8 *dstV, KelInt32 vp, const KelUint8 *src,
                             KelInt32 sp, KelUint32 w, KelInt32 height) {
    KelUint32 h = static_cast<KelUint32>(height);
    if (height < 0) {
        h = 0u - static_cast<KelUint32>(height);
        src += static_cast<ptrdiff_t>(h - 1) * sp;
        sp = -sp;
    }
    const Weights weights = MakeWeights(l, m);
    const KelUint32 blocks = (w / 2) / 8;  // eight chroma columns a block
    for (KelUint32 cy = 0; cy < h / 2; ++cy) {
        const KelUint8 *row0 = src + static_cast<ptrdiff_t>(2 * cy) * sp;
        const KelUint8 *row1 = row0 + sp;
        KelUint8 *y0 = dstY + static_cast<ptrdiff_t>(2 * cy) * yp;
        KelUint8 *y1 = y0 + yp;
        KelUint8 *u = dstU + static_cast<ptrdiff_t>(cy) * up;
        KelUint8 *v = dstV + static_cast<ptrdiff_t>(cy) * vp;
        for (KelUint32 k = 0; k < blocks; ++k) {
            __m128i a[4], b[4];
            for (int i = 0; i < 4; ++i) {
                a[i] = Load(row0 + 64 * k + 16 * i);
                b[i] = Load(row1 + 64 * k + 16 * i);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(y0 + 16 * k),
                             _mm_packus_epi16(Luma8(a[0], a[1], weights), Luma8(a[2], a[3], weights)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(y1 + 16 * k),
                             _mm_packus_epi16(Luma8(b[0], b[1], weights), Luma8(b[2], b[3], weights)));
            const __m128i c0 = Average2x2(a[0], a[1], b[0], b[1]);
            const __m128i c1 = Average2x2(a[2], a[3], b[2], b[3]);
            const __m128i uv = _mm_packus_epi16(Chroma8(c0, c1, weights.u), Chroma8(c0, c1, weights.v));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(u + 8 * k), uv);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(v + 8 * k), _mm_unpackhi_epi64(uv, uv));
        }
    }
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 8 * blocks, (w + 1) / 2, 0, h / 2);
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 0, (w + 1) / 2, h / 2, (h + 1) / 2);
}

// Sixteen three-byte pixels (48 bytes) spread to four bytes each, the fourth zero.
KEL_COLOR_SSSE3_INLINE void Spread24(const KelUint8 *p, __m128i out[4]) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i a = Load(p), b = Load(p + 16), c = Load(p + 32);
    out[0] = _mm_shuffle_epi8(a, spread);
    out[1] = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread);
    out[2] = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread);
    out[3] = _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread);
}

// Per-pixel chroma terms ((weights . rgb) >> 8, floor) of eight pixels.
KEL_COLOR_SSSE3_INLINE __m128i Terms8(__m128i a, __m128i b, __m128i weights) {
    return _mm_srai_epi16(_mm_hadd_epi16(_mm_maddubs_epi16(a, weights), _mm_maddubs_epi16(b, weights)), 8);
}

// Eight chroma samples from the terms of sixteen pixels of two rows:
// (sum of a 2x2 block's four terms + 514) >> 2, clamped by the pack.
KEL_COLOR_SSSE3_INLINE __m128i Chroma24(const __m128i top[4], const __m128i bottom[4], __m128i weights) {
    const __m128i lo = _mm_add_epi16(Terms8(top[0], top[1], weights), Terms8(bottom[0], bottom[1], weights));
    const __m128i hi = _mm_add_epi16(Terms8(top[2], top[3], weights), Terms8(bottom[2], bottom[3], weights));
    return _mm_srai_epi16(_mm_add_epi16(_mm_hadd_epi16(lo, hi), _mm_set1_epi16(514)), 2);
}

KEL_COLOR_SSSE3 void Rgb24(const kelcolor::Layout &l, KEL_TO_I420_ARGS) {
    const KelUint32 h = kelpacked::Orient(src, srcPitch, height);
    const Weights weights = MakeWeights(l, kelcolor::kForward601);
    const KelUint32 steps = width / 16;
    for (KelUint32 i = 0; i < h / 2; ++i) {
        const KelUint8 *r0 = src + kelpacked::Off(2 * i, srcPitch), *r1 = r0 + srcPitch;
        KelUint8 *y0 = dstY + kelpacked::Off(2 * i, dstYPitch), *y1 = y0 + dstYPitch;
        KelUint8 *u = dstU + kelpacked::Off(i, dstUPitch), *v = dstV + kelpacked::Off(i, dstVPitch);
        for (KelUint32 k = 0; k < steps; ++k) {
            __m128i a[4], b[4];
            Spread24(r0 + 48 * k, a);
            Spread24(r1 + 48 * k, b);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(y0 + 16 * k),
                             _mm_packus_epi16(Luma8(a[0], a[1], weights), Luma8(a[2], a[3], weights)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(y1 + 16 * k),
                             _mm_packus_epi16(Luma8(b[0], b[1], weights), Luma8(b[2], b[3], weights)));
            const __m128i uv = _mm_packus_epi16(Chroma24(a, b, weights.u), Chroma24(a, b, weights.v));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(u + 8 * k), uv);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(v + 8 * k), _mm_unpackhi_epi64(uv, uv));
        }
    }
    // The rest of each row pair, odd columns and rows: the shared rule on the
    // oriented rows.
    kelpacked::Rgb24ToI420(l.r, l.g, l.b, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width,
                           static_cast<KelInt32>(h), h >= 2 ? 8 * steps : 0);
}

}  // namespace

#define KEL_DEFINE_FORWARD(stem, layout, matrix)                                                                   \
    void stem##_SSSE3_(KEL_RGB_TO_I420_ARGS) {                                                                     \
        Forward(layout, matrix, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height); \
    }
KEL_DEFINE_FORWARD(KelRGBAToI420, kelcolor::kRGBA, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelBGRAToI420, kelcolor::kBGRA, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelBGRAToI420UsingBT709, kelcolor::kBGRA, kelcolor::kForward709)
KEL_DEFINE_FORWARD(KelARGBToI420, kelcolor::kARGB, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelABGRToI420, kelcolor::kABGR, kelcolor::kForward601)
#undef KEL_DEFINE_FORWARD

void KelRawToI420_SSSE3_(KEL_TO_I420_ARGS) {
    Rgb24(kelcolor::kRGBA, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void Kel24BGToI420_SSSE3_(KEL_TO_I420_ARGS) {
    Rgb24(kelcolor::kBGRA, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
