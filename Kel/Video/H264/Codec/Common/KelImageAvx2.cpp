// AVX2 form of the half-sample planes: sixteen samples at a time, otherwise
// as the SSE2 form (vertical six-tap sums in 16-bit lanes, the centre plane's
// second six-tap as 32-bit multiply-adds of 16-bit pair sums, the portable
// variant's rounding and clipping). Rows of sixteen columns or more end on a
// group of sixteen that overlaps the one before it (the overlapped columns
// get the same values again); narrower ones go in groups of eight, the rest
// one by one. Reads and writes stay where the portable variant's are. The
// target attribute enables AVX2 for these functions alone; the dispatch
// installs them only on processors that report it.
#include <immintrin.h>

#include "Kel/Video/H264/Codec/Common/KelImage.h"

#define KEL_IMAGE_AVX2 __attribute__((target("avx2")))

namespace {

inline KelInt32 SixTap(KelInt32 e, KelInt32 f, KelInt32 g, KelInt32 h, KelInt32 i, KelInt32 j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}
inline KelUint8 Clip1(KelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<KelUint8>(v); }

KEL_IMAGE_AVX2 inline __m256i Bytes16(const KelUint8 *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
KEL_IMAGE_AVX2 inline __m128i Bytes8(const KelUint8 *p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}
KEL_IMAGE_AVX2 inline __m256i Words16(const KelInt16 *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
KEL_IMAGE_AVX2 inline __m128i Words8(const KelInt16 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// (a + f) - 5 (b + e) + 20 (c + d) in 16-bit lanes.
KEL_IMAGE_AVX2 inline __m256i SixTap16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
    const __m256i af = _mm256_add_epi16(a, f), be = _mm256_add_epi16(b, e), cd = _mm256_add_epi16(c, d);
    return _mm256_add_epi16(_mm256_sub_epi16(af, _mm256_add_epi16(_mm256_slli_epi16(be, 2), be)),
                            _mm256_add_epi16(_mm256_slli_epi16(cd, 4), _mm256_slli_epi16(cd, 2)));
}
KEL_IMAGE_AVX2 inline __m128i SixTap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i af = _mm_add_epi16(a, f), be = _mm_add_epi16(b, e), cd = _mm_add_epi16(c, d);
    return _mm_add_epi16(_mm_sub_epi16(af, _mm_add_epi16(_mm_slli_epi16(be, 2), be)),
                         _mm_add_epi16(_mm_slli_epi16(cd, 4), _mm_slli_epi16(cd, 2)));
}

// The centre sample (sum + 512) >> 10 from the pair sums af = a + f,
// be = b + e, cd = c + d of the vertical intermediates (each fits 16 bits):
// interleaved with its partner, one multiply-add per pair gives
// af - 5 be and 20 cd + 512 exactly in 32-bit lanes. Within each 128-bit
// half the low interleave holds columns 0-3 and the high one columns 4-7,
// so the saturating pack puts the columns back in order.
KEL_IMAGE_AVX2 inline __m256i Centre16(__m256i af, __m256i be, __m256i cd) {
    const __m256i k15 = _mm256_set1_epi32(static_cast<int>(0xFFFB0001u));  // (1, -5)
    const __m256i k20 = _mm256_set1_epi32((512 << 16) | 20);             // (20, 512)
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(af, be), k15),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(cd, one), k20));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(af, be), k15),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(cd, one), k20));
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10));
}
KEL_IMAGE_AVX2 inline __m128i Centre8(__m128i af, __m128i be, __m128i cd) {
    const __m128i k15 = _mm_set1_epi32(static_cast<int>(0xFFFB0001u));
    const __m128i k20 = _mm_set1_epi32((512 << 16) | 20);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(af, be), k15),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(cd, one), k20));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(af, be), k15),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(cd, one), k20));
    return _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
}

// Sixteen 16-bit lanes clipped to bytes, in order.
KEL_IMAGE_AVX2 inline void Store16(KelUint8 *p, __m256i words) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}
KEL_IMAGE_AVX2 inline void Store8(KelUint8 *p, __m128i words) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(words, words));
}

// Sixteen vertical six-tap sums of row s from column x into h1[x].
KEL_IMAGE_AVX2 inline void Vert16(const KelUint8 *s, KelInt32 pitch, KelInt32 x, KelInt16 *h1) {
    const __m256i v = SixTap16(Bytes16(s + x - 2 * pitch), Bytes16(s + x - pitch), Bytes16(s + x),
                               Bytes16(s + x + pitch), Bytes16(s + x + 2 * pitch), Bytes16(s + x + 3 * pitch));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(h1 + x), v);
}

// Sixteen samples of the three planes from column x of row s.
KEL_IMAGE_AVX2 inline void Planes16(const KelUint8 *s, const KelInt16 *h1, KelInt32 x, KelUint8 *dstH, KelUint8 *dstV,
                                    KelUint8 *dstC) {
    const __m256i r16 = _mm256_set1_epi16(16);
    const __m256i h = SixTap16(Bytes16(s + x - 2), Bytes16(s + x - 1), Bytes16(s + x), Bytes16(s + x + 1),
                               Bytes16(s + x + 2), Bytes16(s + x + 3));
    Store16(dstH + x, _mm256_srai_epi16(_mm256_add_epi16(h, r16), 5));
    Store16(dstV + x, _mm256_srai_epi16(_mm256_add_epi16(Words16(h1 + x), r16), 5));
    const __m256i af = _mm256_add_epi16(Words16(h1 + x - 2), Words16(h1 + x + 3));
    const __m256i be = _mm256_add_epi16(Words16(h1 + x - 1), Words16(h1 + x + 2));
    const __m256i cd = _mm256_add_epi16(Words16(h1 + x), Words16(h1 + x + 1));
    Store16(dstC + x, Centre16(af, be, cd));
}

}  // namespace

KEL_IMAGE_AVX2 void KelImageCreateHalfPelImages_AVX2_(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV,
                                                      KelUint8 *dstC, KelInt32 pitch, KelUint32 width, KelUint32 rows,
                                                      KelInt16 *scratch) {
    KelInt16 *h1 = scratch + 2;  // h1[-2 .. width + 2]
    const KelInt32 w = static_cast<KelInt32>(width);
    const __m128i r16x8 = _mm_set1_epi16(16);
    for (KelUint32 y = 0; y < rows; ++y) {
        const KelUint8 *s = src + static_cast<intptr_t>(y) * pitch;
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        KelInt32 x = -2;
        for (; x + 16 <= w + 3; x += 16) Vert16(s, pitch, x, h1);
        // A last group ending at the last column recomputes some columns
        // (the same values) instead of a tail in eights and ones.
        if (x < w + 3 && w + 5 >= 16) {
            Vert16(s, pitch, w + 3 - 16, h1);
            x = w + 3;
        }
        for (; x + 8 <= w + 3; x += 8) {
            const __m128i v = SixTap16(Bytes8(s + x - 2 * pitch), Bytes8(s + x - pitch), Bytes8(s + x),
                                       Bytes8(s + x + pitch), Bytes8(s + x + 2 * pitch), Bytes8(s + x + 3 * pitch));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(h1 + x), v);
        }
        for (; x < w + 3; ++x)
            h1[x] = static_cast<KelInt16>(SixTap(s[x - 2 * pitch], s[x - pitch], s[x], s[x + pitch], s[x + 2 * pitch],
                                                 s[x + 3 * pitch]));
        x = 0;
        for (; x + 16 <= w; x += 16) Planes16(s, h1, x, dstH + o, dstV + o, dstC + o);
        // Likewise a last group ending at the last column, inside the row.
        if (x < w && w >= 16) {
            Planes16(s, h1, w - 16, dstH + o, dstV + o, dstC + o);
            x = w;
        }
        for (; x + 8 <= w; x += 8) {
            const __m128i h = SixTap16(Bytes8(s + x - 2), Bytes8(s + x - 1), Bytes8(s + x), Bytes8(s + x + 1),
                                       Bytes8(s + x + 2), Bytes8(s + x + 3));
            Store8(dstH + o + x, _mm_srai_epi16(_mm_add_epi16(h, r16x8), 5));
            Store8(dstV + o + x, _mm_srai_epi16(_mm_add_epi16(Words8(h1 + x), r16x8), 5));
            Store8(dstC + o + x, Centre8(_mm_add_epi16(Words8(h1 + x - 2), Words8(h1 + x + 3)),
                                         _mm_add_epi16(Words8(h1 + x - 1), Words8(h1 + x + 2)),
                                         _mm_add_epi16(Words8(h1 + x), Words8(h1 + x + 1))));
        }
        for (; x < w; ++x) {
            dstH[o + x] = Clip1((SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
            dstV[o + x] = Clip1((h1[x] + 16) >> 5);
            dstC[o + x] = Clip1((SixTap(h1[x - 2], h1[x - 1], h1[x], h1[x + 1], h1[x + 2], h1[x + 3]) + 512) >> 10);
        }
    }
}
