// AVX2 forms of the chroma pairs of a macroblock and of a smaller
// partition. The neighbours interleave as byte pairs (s[x], s[x + 1]) and
// pmaddubsw forms a A + b B of one row and c C + d D of the row below in one
// instruction each (weights at most 64, their sum 64: the sum stays below
// 2^14, the portable form's integer). Eight columns: a row of Cb in a
// register's low 128-bit half, of Cr in its high one; two output rows are
// packed together, so with rows one after another each plane's two rows are
// one store. Four columns: a row of both planes in 128 bits (Cb's pairs low,
// Cr's high), two output rows in one register. A row's pairs serve the
// output row above and the one on it. The target attribute enables AVX2 for
// these functions alone; the choice installs them only on processors that
// report it.
#include <immintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Encoder/KelH264MeChroma.h"

#define KEL_MECHROMA_AVX2 __attribute__((target("avx2")))
#define KEL_MECHROMA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// The pairs (p[x], p[x + right]) of eight columns at offset at of both
// planes: Cb's low, Cr's high.
KEL_MECHROMA_AVX2_INLINE __m256i Pairs8(const KelUint8 *cb, const KelUint8 *cr, intptr_t at, intptr_t right) {
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + at)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + at + right)));
    const __m128i r = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + at)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + at + right)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(b), r, 1);
}

KEL_MECHROMA_AVX2_INLINE __m256i Round6(__m256i sum) {
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(32)), 6);
}

// Output rows y and y + 1 of eight columns (their 16-bit sums s0, s1) of
// both planes.
KEL_MECHROMA_AVX2_INLINE void Put8(KelUint8 *dstCb, KelUint8 *dstCr, intptr_t dstPitch, intptr_t y, __m256i s0,
                                   __m256i s1) {
    // Low half: Cb's row y, then y + 1; high half: Cr's.
    const __m256i bytes = _mm256_packus_epi16(Round6(s0), Round6(s1));
    const __m128i b = _mm256_castsi256_si128(bytes), r = _mm256_extracti128_si256(bytes, 1);
    if (dstPitch == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dstCb + 8 * y), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dstCr + 8 * y), r);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dstCb + y * dstPitch), b);
    _mm_storeh_pd(reinterpret_cast<double *>(dstCb + (y + 1) * dstPitch), _mm_castsi128_pd(b));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dstCr + y * dstPitch), r);
    _mm_storeh_pd(reinterpret_cast<double *>(dstCr + (y + 1) * dstPitch), _mm_castsi128_pd(r));
}

KEL_MECHROMA_AVX2_INLINE KelInt16 WeightPair(KelInt32 left, KelInt32 right) {
    return static_cast<KelInt16>(left | (right << 8));
}

template <intptr_t H>
KEL_MECHROMA_AVX2_INLINE void Wide(const KelUint8 *cb, const KelUint8 *cr, intptr_t p, KelUint8 *dstCb,
                                   KelUint8 *dstCr, intptr_t dp, KelInt32 xFrac, KelInt32 yFrac) {
    const intptr_t right = xFrac ? 1 : 0;
    const __m256i wTop = _mm256_set1_epi16(WeightPair((8 - xFrac) * (8 - yFrac), xFrac * (8 - yFrac)));
    if (yFrac == 0) {
        // One row per output row; the row below the block is not read.
        for (intptr_t y = 0; y < H; y += 2)
            Put8(dstCb, dstCr, dp, y, _mm256_maddubs_epi16(Pairs8(cb, cr, y * p, right), wTop),
                 _mm256_maddubs_epi16(Pairs8(cb, cr, (y + 1) * p, right), wTop));
        return;
    }
    const __m256i wBottom = _mm256_set1_epi16(WeightPair((8 - xFrac) * yFrac, xFrac * yFrac));
    __m256i p0 = Pairs8(cb, cr, 0, right);
    for (intptr_t y = 0; y < H; y += 2) {
        const __m256i p1 = Pairs8(cb, cr, (y + 1) * p, right), p2 = Pairs8(cb, cr, (y + 2) * p, right);
        const __m256i s0 = _mm256_add_epi16(_mm256_maddubs_epi16(p0, wTop), _mm256_maddubs_epi16(p1, wBottom));
        const __m256i s1 = _mm256_add_epi16(_mm256_maddubs_epi16(p1, wTop), _mm256_maddubs_epi16(p2, wBottom));
        Put8(dstCb, dstCr, dp, y, s0, s1);
        p0 = p2;
    }
}

KEL_MECHROMA_AVX2_INLINE __m128i Load4(const KelUint8 *p) {
    KelInt32 v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

KEL_MECHROMA_AVX2_INLINE void Store4(KelUint8 *p, KelInt32 v) { std::memcpy(p, &v, 4); }

// The pairs of four columns at offset at of both planes: Cb's eight bytes
// low, Cr's high.
KEL_MECHROMA_AVX2_INLINE __m128i Pairs4(const KelUint8 *cb, const KelUint8 *cr, intptr_t at, intptr_t right) {
    const __m128i b = _mm_unpacklo_epi8(Load4(cb + at), Load4(cb + at + right));
    const __m128i r = _mm_unpacklo_epi8(Load4(cr + at), Load4(cr + at + right));
    return _mm_unpacklo_epi64(b, r);
}

KEL_MECHROMA_AVX2_INLINE __m256i Both(__m128i first, __m128i second) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

// Output rows y (low half) and y + 1 (high half) of four columns of both
// planes from their 16-bit sums: each half Cb's four, then Cr's.
KEL_MECHROMA_AVX2_INLINE void Put4(KelUint8 *dstCb, KelUint8 *dstCr, intptr_t dstPitch, intptr_t y, __m256i sum) {
    const __m256i w = Round6(sum);
    const __m256i bytes = _mm256_packus_epi16(w, w);
    const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
    Store4(dstCb + y * dstPitch, _mm_cvtsi128_si32(lo));
    Store4(dstCr + y * dstPitch, _mm_extract_epi32(lo, 1));
    Store4(dstCb + (y + 1) * dstPitch, _mm_cvtsi128_si32(hi));
    Store4(dstCr + (y + 1) * dstPitch, _mm_extract_epi32(hi, 1));
}

template <intptr_t H>
KEL_MECHROMA_AVX2_INLINE void Narrow(const KelUint8 *cb, const KelUint8 *cr, intptr_t p, KelUint8 *dstCb,
                                     KelUint8 *dstCr, intptr_t dp, KelInt32 xFrac, KelInt32 yFrac) {
    const intptr_t right = xFrac ? 1 : 0;
    const __m256i wTop = _mm256_set1_epi16(WeightPair((8 - xFrac) * (8 - yFrac), xFrac * (8 - yFrac)));
    __m128i p0 = Pairs4(cb, cr, 0, right);
    if (yFrac == 0) {
        for (intptr_t y = 0; y < H; y += 2) {
            const __m128i p1 = Pairs4(cb, cr, (y + 1) * p, right);
            Put4(dstCb, dstCr, dp, y, _mm256_maddubs_epi16(Both(p0, p1), wTop));
            if (y + 2 < H) p0 = Pairs4(cb, cr, (y + 2) * p, right);
        }
        return;
    }
    const __m256i wBottom = _mm256_set1_epi16(WeightPair((8 - xFrac) * yFrac, xFrac * yFrac));
    for (intptr_t y = 0; y < H; y += 2) {
        const __m128i p1 = Pairs4(cb, cr, (y + 1) * p, right), p2 = Pairs4(cb, cr, (y + 2) * p, right);
        Put4(dstCb, dstCr, dp, y,
             _mm256_add_epi16(_mm256_maddubs_epi16(Both(p0, p1), wTop), _mm256_maddubs_epi16(Both(p1, p2), wBottom)));
        p0 = p2;
    }
}

}  // namespace

KEL_MECHROMA_AVX2 void KelMEChromaPair_AVX2_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch,
                                             KelUint8 *dstCb, KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac,
                                             KelInt32 yFrac) {
    Wide<8>(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac);
}

KEL_MECHROMA_AVX2 void KelMEChromaPartPair_AVX2_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch,
                                                 KelUint8 *dstCb, KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac,
                                                 KelInt32 yFrac, KelUint32 width, KelUint32 height) {
    const intptr_t p = pitch, dp = dstPitch;
    switch (width << 8 | height) {
    case 8 << 8 | 4: return Wide<4>(cb, cr, p, dstCb, dstCr, dp, xFrac, yFrac);
    case 4 << 8 | 8: return Narrow<8>(cb, cr, p, dstCb, dstCr, dp, xFrac, yFrac);
    case 4 << 8 | 4: return Narrow<4>(cb, cr, p, dstCb, dstCr, dp, xFrac, yFrac);
    default: return KelMEChromaPartPair_C_(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac, width, height);
    }
}
