// AVX2 forward colour conversions (RGB with or without alpha to I420): the
// SSSE3 steps on 32 pixels of two rows at once. The 256-bit pack and horizontal-add
// instructions work within 128-bit halves, so each result is put back in
// pixel order by one cross-half permutation before it is stored. The rest of
// every row pair and odd columns and rows go through the shared per-pixel
// code, so the bytes equal the portable variants'. Only function-level
// target attributes enable AVX2, so nothing here can be inlined into
// baseline code.
#include <immintrin.h>

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelColorConvertInternal.h"
#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPackedYuvInternal.h"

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

// The eight pack results of four-pixel groups back in pixel order (see Luma16).
KEL_COLOR_AVX2_INLINE __m256i LumaInOrder(__m256i packed) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Packed chroma holds U pairs (0,1) (4,5) (8,9) (12,13), V pairs alike |
// U pairs (2,3) (6,7) (10,11) (14,15), V pairs alike: the dword permute puts
// each plane's pairs in one half as (0,1) (4,5) (2,3) (6,7) ..., the byte
// shuffle swaps the middle pairs of each group of four. U is then the low
// half, V the high one.
KEL_COLOR_AVX2_INLINE void StoreChroma(__m256i packed, KelUint8 *u, KelUint8 *v) {
    const __m256i pairs = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2, 3, 6,
                                           7, 8, 9, 12, 13, 10, 11, 14, 15);
    const __m256i planes = _mm256_shuffle_epi8(
        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)), pairs);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u), _mm256_castsi256_si128(planes));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(v), _mm256_extracti128_si256(planes, 1));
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
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y0 + 32 * k), LumaInOrder(ya));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y1 + 32 * k), LumaInOrder(yb));
            const __m256i c0 = Average2x2(a[0], a[1], b[0], b[1]);
            const __m256i c1 = Average2x2(a[2], a[3], b[2], b[3]);
            StoreChroma(_mm256_packus_epi16(Chroma16(c0, c1, weights.u), Chroma16(c0, c1, weights.v)), u + 16 * k,
                        v + 16 * k);
        }
    }
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 16 * blocks, (w + 1) / 2, 0, h / 2);
    kelcolor::ForwardBlocks(l, m, dstY, yp, dstU, up, dstV, vp, src, sp, w, h, 0, (w + 1) / 2, h / 2, (h + 1) / 2);
}

// Thirty-two three-byte pixels (96 bytes) spread to four bytes each (the
// fourth zero), laid out as four loads of BGRA would be: vector i holds
// pixels 8i..8i+3 in its low half and 8i+4..8i+7 in its high half.
KEL_COLOR_AVX2_INLINE void Spread24(const KelUint8 *p, __m256i out[4]) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    __m128i groups[8];
    for (int g = 0; g < 7; ++g) {
        groups[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12 * g)), spread);
    }
    // The last group's load ends with the 96 bytes.
    groups[7] = _mm_shuffle_epi8(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 80)), 4),
                                 spread);
    for (int i = 0; i < 4; ++i) {
        out[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(groups[2 * i]), groups[2 * i + 1], 1);
    }
}

// Per-pixel chroma terms ((weights . rgb) >> 8, floor) of sixteen pixels, in
// the order of Luma16.
KEL_COLOR_AVX2_INLINE __m256i Terms16(__m256i a, __m256i b, __m256i weights) {
    return _mm256_srai_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights)),
                             8);
}

// Sixteen chroma samples of 24-bit RGB, (sum of a 2x2 block's terms + 514) >> 2,
// in the order of Chroma16.
KEL_COLOR_AVX2_INLINE __m256i Chroma24(const __m256i top[4], const __m256i bottom[4], __m256i weights) {
    const __m256i lo = _mm256_add_epi16(Terms16(top[0], top[1], weights), Terms16(bottom[0], bottom[1], weights));
    const __m256i hi = _mm256_add_epi16(Terms16(top[2], top[3], weights), Terms16(bottom[2], bottom[3], weights));
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_hadd_epi16(lo, hi), _mm256_set1_epi16(514)), 2);
}

KEL_COLOR_AVX2 void Rgb24(const kelcolor::Layout &l, KEL_TO_I420_ARGS) {
    const KelUint32 h = kelpacked::Orient(src, srcPitch, height);
    const Weights weights = MakeWeights(l, kelcolor::kForward601);
    const KelUint32 steps = width / 32;
    for (KelUint32 i = 0; i < h / 2; ++i) {
        const KelUint8 *r0 = src + kelpacked::Off(2 * i, srcPitch), *r1 = r0 + srcPitch;
        KelUint8 *y0 = dstY + kelpacked::Off(2 * i, dstYPitch), *y1 = y0 + dstYPitch;
        KelUint8 *u = dstU + kelpacked::Off(i, dstUPitch), *v = dstV + kelpacked::Off(i, dstVPitch);
        for (KelUint32 k = 0; k < steps; ++k) {
            __m256i a[4], b[4];
            Spread24(r0 + 96 * k, a);
            Spread24(r1 + 96 * k, b);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y0 + 32 * k),
                                LumaInOrder(_mm256_packus_epi16(Luma16(a[0], a[1], weights),
                                                                Luma16(a[2], a[3], weights))));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y1 + 32 * k),
                                LumaInOrder(_mm256_packus_epi16(Luma16(b[0], b[1], weights),
                                                                Luma16(b[2], b[3], weights))));
            StoreChroma(_mm256_packus_epi16(Chroma24(a, b, weights.u), Chroma24(a, b, weights.v)), u + 16 * k,
                        v + 16 * k);
        }
    }
    // The rest of each row pair, odd columns and rows: the shared rule on the
    // oriented rows.
    kelpacked::Rgb24ToI420(l.r, l.g, l.b, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width,
                           static_cast<KelInt32>(h), h >= 2 ? 16 * steps : 0);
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

void KelRawToI420_AVX2_(KEL_TO_I420_ARGS) {
    Rgb24(kelcolor::kRGBA, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void Kel24BGToI420_AVX2_(KEL_TO_I420_ARGS) {
    Rgb24(kelcolor::kBGRA, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
