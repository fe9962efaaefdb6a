// AVX2 forward colour conversions (RGB with alpha to I420): the SSSE3 steps
// on 32 pixels of two rows at once. The 256-bit pack and horizontal-add
// instructions work within 128-bit halves, so each result is put back in
// pixel order by one cross-half permutation before it is stored. The rest of
// every row pair and odd columns and rows go through the shared per-pixel
// code, so the bytes equal the portable variants'. Only function-level
// target attributes enable AVX2, so nothing here can be inlined into
// baseline code.
#include <immintrin.h>

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelColorConvertInternal.h"

#define KEL_COLOR_AVX2 __attribute__((target("avx2")))
#define KEL_COLOR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

struct Weights {
    __m256i luma, lumaRest, u, v;
};

KEL_COLOR_AVX2_INLINE __m256i Broadcast(const signed char *p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(p)));
}

KEL_COLOR_AVX2_INLINE Weights MakeWeights(const kelcolor::Layout &l, const KelColorMatrix &m) {
    const kelcolor::ForwardByteWeights b = kelcolor::MakeForwardByteWeights(l, m);
    return Weights{Broadcast(b.luma), Broadcast(b.lumaRest), Broadcast(b.u), Broadcast(b.v)};
}

KEL_COLOR_AVX2_INLINE __m256i Load(const KelUint8 *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Luma of sixteen pixels (two vectors) as 16-bit lanes, in the order the
// in-half horizontal add leaves them: pixels 0-3, 8-11, 4-7, 12-15.
KEL_COLOR_AVX2_INLINE __m256i Luma16(__m256i a, __m256i b, const Weights &w) {
    const __m256i sa = _mm256_add_epi16(_mm256_maddubs_epi16(a, w.luma), _mm256_maddubs_epi16(a, w.lumaRest));
    const __m256i sb = _mm256_add_epi16(_mm256_maddubs_epi16(b, w.luma), _mm256_maddubs_epi16(b, w.lumaRest));
    return _mm256_add_epi16(_mm256_srli_epi16(_mm256_hadd_epi16(sa, sb), 8), _mm256_set1_epi16(16));
}

// The 2x2 averages of sixteen pixels of two rows: eight pixels, in the order
// 0, 1, 4, 5 | 2, 3, 6, 7 (the shuffle works within halves).
KEL_COLOR_AVX2_INLINE __m256i Average2x2(__m256i top0, __m256i top1, __m256i bottom0, __m256i bottom1) {
    const __m256 v0 = _mm256_castsi256_ps(_mm256_avg_epu8(top0, bottom0));
    const __m256 v1 = _mm256_castsi256_ps(_mm256_avg_epu8(top1, bottom1));
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_avg_epu8(even, odd);
}

// One chroma plane's sixteen outputs as 16-bit lanes, in the order
// 0, 1, 4, 5, 8, 9, 12, 13 | 2, 3, 6, 7, 10, 11, 14, 15.
KEL_COLOR_AVX2_INLINE __m256i Chroma16(__m256i c0, __m256i c1, __m256i weights) {
    const __m256i sum = _mm256_hadd_epi16(_mm256_maddubs_epi16(c0, weights), _mm256_maddubs_epi16(c1, weights));
    return _mm256_add_epi16(_mm256_srai_epi16(sum, 8), _mm256_set1_epi16(128));
}

KEL_COLOR_AVX2 void Forward(const kelcolor::Layout &l, const KelColorMatrix &m, KelUint8 *dstY, KelInt32 yp,
                            KelUint8 *dstU, KelInt32 up, KelUint8 *dstV, KelInt32 vp, const KelUint8 *src,
                            KelInt32 sp, KelUint32 w, KelInt32 height) {
    KelUint32 h = static_cast<KelUint32>(height);
    if (height < 0) {
        h = 0u - static_cast<KelUint32>(height);
        src += static_cast<ptrdiff_t>(h - 1) * sp;
        sp = -sp;
    }
    const Weights weights = MakeWeights(l, m);
    // Luma packs to four-pixel groups 0, 2, 4, 6 | 1, 3, 5, 7.
    const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Chroma packs to U pairs (0,1) (4,5) (8,9) (12,13), V pairs alike |
    // U pairs (2,3) (6,7) (10,11) (14,15), V pairs alike: the dword permute
    // puts each plane's pairs in one half as (0,1) (4,5) (2,3) (6,7) ...,
    // the byte shuffle swaps the middle pairs of each group of four.
    const __m256i chromaHalves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i chromaPairs = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2,
                                                 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    const KelUint32 blocks = (w / 2) / 16;  // sixteen chroma columns a block
    for (KelUint32 cy = 0; cy < h / 2; ++cy) {
        const KelUint8 *row0 = src + static_cast<ptrdiff_t>(2 * cy) * sp;
        const KelUint8 *row1 = row0 + sp;
        KelUint8 *y0 = dstY + static_cast<ptrdiff_t>(2 * cy) * yp;
        KelUint8 *y1 = y0 + yp;
        KelUint8 *u = dstU + static_cast<ptrdiff_t>(cy) * up;
        KelUint8 *v = dstV + static_cast<ptrdiff_t>(cy) * vp;
        for (KelUint32 k = 0; k < blocks; ++k) {
            __m256i a[4], b[4];
            for (int i = 0; i < 4; ++i) {
                a[i] = Load(row0 + 128 * k + 32 * i);
                b[i] = Load(row1 + 128 * k + 32 * i);
            }
            const __m256i ya = _mm256_packus_epi16(Luma16(a[0], a[1], weights), Luma16(a[2], a[3], weights));
            const __m256i yb = _mm256_packus_epi16(Luma16(b[0], b[1], weights), Luma16(b[2], b[3], weights));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y0 + 32 * k),
                                _mm256_permutevar8x32_epi32(ya, lumaOrder));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y1 + 32 * k),
                                _mm256_permutevar8x32_epi32(yb, lumaOrder));
            const __m256i c0 = Average2x2(a[0], a[1], b[0], b[1]);
            const __m256i c1 = Average2x2(a[2], a[3], b[2], b[3]);
            const __m256i uv = _mm256_packus_epi16(Chroma16(c0, c1, weights.u), Chroma16(c0, c1, weights.v));
            const __m256i planes =
                _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(uv, chromaHalves), chromaPairs);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(u + 16 * k), _mm256_castsi256_si128(planes));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(v + 16 * k), _mm256_extracti128_si256(planes, 1));
        }
    }
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 16 * blocks, (w + 1) / 2, 0, h / 2);
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 0, (w + 1) / 2, h / 2, (h + 1) / 2);
}

}  // namespace

#define KEL_DEFINE_FORWARD(stem, layout, matrix)                                                                   \
    void stem##_AVX2_(KEL_RGB_TO_I420_ARGS) {                                                                      \
        Forward(layout, matrix, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height); \
    }
KEL_DEFINE_FORWARD(KelRGBAToI420, kelcolor::kRGBA, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelBGRAToI420, kelcolor::kBGRA, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelBGRAToI420UsingBT709, kelcolor::kBGRA, kelcolor::kForward709)
KEL_DEFINE_FORWARD(KelARGBToI420, kelcolor::kARGB, kelcolor::kForward601)
KEL_DEFINE_FORWARD(KelABGRToI420, kelcolor::kABGR, kelcolor::kForward601)
#undef KEL_DEFINE_FORWARD
