// AVX2 colour conversions: forward (RGB with or without alpha to I420), the
// SSSE3 steps on 32 pixels of two rows at once; inverse (I420 to 32-bit RGB),
// the SSE2 steps on 32 pixels of each row of a pair. The 256-bit pack and horizontal-add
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

// ---- inverse ----

// Sixteen 16-bit noise samples from the table (it repeats its head after the
// end, sixteen entries deep).
KEL_COLOR_AVX2_INLINE __m256i Noise16(KelUint32 index) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&KelTblDitherStd4[index % kKelDitherTableSize]));
}

// 16-bit lanes widened from bytes, with the noise of the scalar rule added
// when dithering, clipped to 0..255.
KEL_COLOR_AVX2_INLINE __m256i Noisy(__m256i v, KelUint32 index, __m256i round, __m128i shift) {
    const __m256i n = _mm256_sra_epi16(_mm256_add_epi16(Noise16(index), round), shift);
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(v, n), _mm256_setzero_si256()),
                            _mm256_set1_epi16(255));
}

// Bytes of two 16-lane vectors (lanes 0-15, 16-31) in lane order.
KEL_COLOR_AVX2_INLINE __m256i PackInOrder(__m256i lo, __m256i hi) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
}

// Thirty-two pixels of one row: luma in 16-bit lanes (pixels 0-15, 16-31),
// the chroma terms already doubled to one per pixel.
KEL_COLOR_AVX2_INLINE void InverseRow32(const kelcolor::Layout &l, const kelcolor::Inverse &k, __m256i yLo, __m256i yHi,
                                        KelUint8 *out, const __m256i rv[2], const __m256i g[2], const __m256i bu[2]) {
    const __m256i w149 = _mm256_set1_epi16(149);
    const __m256i offR = _mm256_set1_epi16(static_cast<short>(k.offR));
    const __m256i offB = _mm256_set1_epi16(static_cast<short>(k.offB));
    yLo = _mm256_srli_epi16(_mm256_mullo_epi16(yLo, w149), 7);
    yHi = _mm256_srli_epi16(_mm256_mullo_epi16(yHi, w149), 7);
    __m256i ch[4];
    ch[l.r] = PackInOrder(_mm256_sub_epi16(_mm256_add_epi16(yLo, rv[0]), offR),
                          _mm256_sub_epi16(_mm256_add_epi16(yHi, rv[1]), offR));
    ch[l.g] = PackInOrder(_mm256_add_epi16(yLo, g[0]), _mm256_add_epi16(yHi, g[1]));
    ch[l.b] = PackInOrder(_mm256_sub_epi16(_mm256_add_epi16(yLo, bu[0]), offB),
                          _mm256_sub_epi16(_mm256_add_epi16(yHi, bu[1]), offB));
    ch[l.a] = _mm256_set1_epi8(static_cast<char>(0xFF));
    // Interleaving works within halves: pixels 0-7 and 16-23, 8-15 and 24-31.
    const __m256i t0 = _mm256_unpacklo_epi8(ch[0], ch[1]), t1 = _mm256_unpackhi_epi8(ch[0], ch[1]);
    const __m256i t2 = _mm256_unpacklo_epi8(ch[2], ch[3]), t3 = _mm256_unpackhi_epi8(ch[2], ch[3]);
    const __m256i p0 = _mm256_unpacklo_epi16(t0, t2);  // pixels 0-3 | 16-19
    const __m256i p1 = _mm256_unpackhi_epi16(t0, t2);  // 4-7 | 20-23
    const __m256i p2 = _mm256_unpacklo_epi16(t1, t3);  // 8-11 | 24-27
    const __m256i p3 = _mm256_unpackhi_epi16(t1, t3);  // 12-15 | 28-31
    __m256i *o = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// A chroma term of sixteen samples doubled to one per pixel: pixels 0-15 and 16-31.
KEL_COLOR_AVX2_INLINE void Double(__m256i c, __m256i out[2]) {
    const __m256i lo = _mm256_unpacklo_epi16(c, c), hi = _mm256_unpackhi_epi16(c, c);
    out[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
    out[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
}

}  // namespace

namespace kelcolor {

// Sixteen chroma samples of each row pair a step; the rest of each row pair
// and odd columns and rows go through the shared per-pixel code.
KEL_COLOR_AVX2 void InverseAvx2(const Layout &l, const Inverse &k, KEL_I420_TO_RGB_ARGS, const DitherStart &d) {
    KelUint32 done = 0;
    if (dither >= 0 && dither <= 3) {
        const KelUint32 steps = (width / 2) / 16;
        const KelUint32 a = (width + 7) & ~7u, n = width / 2;
        const __m256i roundY = _mm256_set1_epi16(static_cast<short>(dither == 1 ? 2 : (dither == 2 ? 1 : 0)));
        const __m256i roundC = _mm256_set1_epi16(static_cast<short>(dither != 0 ? 1 << (3 - dither) : 0));
        const __m128i shiftY = _mm_cvtsi32_si128(3 - dither), shiftC = _mm_cvtsi32_si128(4 - dither);
        const __m256i vR = _mm256_set1_epi16(static_cast<short>(k.vR)), uG = _mm256_set1_epi16(static_cast<short>(k.uG));
        const __m256i vG = _mm256_set1_epi16(static_cast<short>(k.vG)), uB = _mm256_set1_epi16(static_cast<short>(k.uB));
        const __m256i offG = _mm256_set1_epi16(static_cast<short>(k.offG));
        for (KelUint32 cy = 0; cy < height / 2; ++cy) {
            const KelUint8 *u8 = srcU + static_cast<ptrdiff_t>(cy) * srcUPitch;
            const KelUint8 *v8 = srcV + static_cast<ptrdiff_t>(cy) * srcVPitch;
            const KelUint8 *y0 = srcY + static_cast<ptrdiff_t>(2 * cy) * srcYPitch;
            KelUint8 *o0 = dst + static_cast<ptrdiff_t>(2 * cy) * dstPitch;
            for (KelUint32 j = 0; j < steps; ++j) {
                __m256i u = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u8 + 16 * j)));
                __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v8 + 16 * j)));
                if (dither != 0) {
                    u = Noisy(u, d.iU + cy * n + 16 * j, roundC, shiftC);
                    v = Noisy(v, d.iV + cy * n + 16 * j, roundC, shiftC);
                }
                __m256i rv[2], g[2], bu[2];
                Double(_mm256_srli_epi16(_mm256_mullo_epi16(v, vR), 7), rv);
                Double(_mm256_sub_epi16(
                           offG, _mm256_srli_epi16(
                                     _mm256_add_epi16(_mm256_mullo_epi16(u, uG), _mm256_mullo_epi16(v, vG)), 6)),
                       g);
                Double(_mm256_srli_epi16(_mm256_mullo_epi16(u, uB), 6), bu);
                for (KelUint32 r = 0; r < 2; ++r) {
                    const KelUint8 *row = y0 + static_cast<ptrdiff_t>(r) * srcYPitch + 32 * j;
                    __m256i yLo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row)));
                    __m256i yHi = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16)));
                    if (dither != 0) {
                        const KelUint32 base = d.iY + (2 * cy + r) * a + 32 * j;
                        yLo = Noisy(yLo, base, roundY, shiftY);
                        yHi = Noisy(yHi, base + 16, roundY, shiftY);
                    }
                    InverseRow32(l, k, yLo, yHi, o0 + static_cast<ptrdiff_t>(r) * dstPitch + 128 * j, rv, g, bu);
                }
            }
        }
        done = 16 * steps;
    }
    InverseBlocks(l, k, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, done,
                  width / 2, dither, d);
    InverseFillOdd(dst, dstPitch, width, height);
}

}  // namespace kelcolor

namespace {

void InverseWithDither(const kelcolor::Layout &l, const kelcolor::Inverse &k, KEL_I420_TO_RGB_ARGS) {
    const kelcolor::DitherStart d = dither != 0 ? kelcolor::DrawDitherStart() : kelcolor::DitherStart{0, 0, 0};
    kelcolor::InverseAvx2(l, k, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height,
                          dither, d);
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

#define KEL_DEFINE_INVERSE(stem, layout, constants)                                                                  \
    void stem##_AVX2_(KEL_I420_TO_RGB_ARGS) {                                                                        \
        InverseWithDither(layout, constants, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, \
                          height, dither);                                                                           \
    }
KEL_DEFINE_INVERSE(KelI420ToRGBA, kelcolor::kRGBA, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToBGRA, kelcolor::kBGRA, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToBGRAUsingBT709, kelcolor::kBGRA, kelcolor::kInverse709)
KEL_DEFINE_INVERSE(KelI420ToARGB, kelcolor::kARGB, kelcolor::kInverse601)
KEL_DEFINE_INVERSE(KelI420ToABGR, kelcolor::kABGR, kelcolor::kInverse601)
#undef KEL_DEFINE_INVERSE
