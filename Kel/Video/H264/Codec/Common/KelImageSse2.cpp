// SSE2 form of the half-sample planes: eight samples at a time, the vertical
// six-tap sums in 16-bit lanes (they stay within -2550..10710), then the
// portable variant's rounding and clipping. The centre plane's second
// six-tap stays in 16-bit lanes too: with the pair sums af = a + f,
// be = b + e, cd = c + d (each -5100..21420),
//   t = ((af - be) >> 2) + (cd - be),  (t >> 2) + cd = (af - 5 be + 20 cd) >> 4
// exactly (floors nest), and ((that) + 32) >> 6 is the portable
// (sum + 512) >> 10. t alone can leave 16 bits; it is added with
// saturation, and a saturated t only occurs when the result clips anyway
// (above 32767 needs cd >= 21038, below -32768 needs cd < -4718). Rows of eight columns or more end on a group of
// eight that overlaps the one before it (the overlapped columns get the same
// values again); narrower ones go one by one. Reads and writes stay where
// the portable variant's are (source rows up to 3 samples beyond the width,
// scratch up to width + 2).
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelImage.h"

namespace {

inline KelInt32 SixTap(KelInt32 e, KelInt32 f, KelInt32 g, KelInt32 h, KelInt32 i, KelInt32 j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}
inline KelUint8 Clip1(KelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<KelUint8>(v); }

inline __m128i Bytes8(const KelUint8 *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}
inline __m128i Words8(const KelInt16 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// a - 5b + 20c - 5d + e... in 16-bit lanes: (a + f) - 5 (b + e) + 20 (c + d).
inline __m128i SixTap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i af = _mm_add_epi16(a, f), be = _mm_add_epi16(b, e), cd = _mm_add_epi16(c, d);
    return _mm_add_epi16(_mm_sub_epi16(af, _mm_add_epi16(_mm_slli_epi16(be, 2), be)),
                         _mm_add_epi16(_mm_slli_epi16(cd, 4), _mm_slli_epi16(cd, 2)));
}

inline void Store8(KelUint8 *p, __m128i words) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(words, words));
}

// Eight vertical six-tap sums of row s from column x into h1[x].
inline void Vert8(const KelUint8 *s, KelInt32 pitch, KelInt32 x, KelInt16 *h1) {
    const __m128i v = SixTap16(Bytes8(s + x - 2 * pitch), Bytes8(s + x - pitch), Bytes8(s + x), Bytes8(s + x + pitch),
                               Bytes8(s + x + 2 * pitch), Bytes8(s + x + 3 * pitch));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h1 + x), v);
}

// Eight samples of the three planes from column x of row s.
inline void Planes8(const KelUint8 *s, const KelInt16 *h1, KelInt32 x, KelUint8 *dstH, KelUint8 *dstV,
                    KelUint8 *dstC) {
    const __m128i r16 = _mm_set1_epi16(16), r32 = _mm_set1_epi16(32);
    const __m128i h = SixTap16(Bytes8(s + x - 2), Bytes8(s + x - 1), Bytes8(s + x), Bytes8(s + x + 1),
                               Bytes8(s + x + 2), Bytes8(s + x + 3));
    Store8(dstH + x, _mm_srai_epi16(_mm_add_epi16(h, r16), 5));
    Store8(dstV + x, _mm_srai_epi16(_mm_add_epi16(Words8(h1 + x), r16), 5));
    const __m128i af = _mm_add_epi16(Words8(h1 + x - 2), Words8(h1 + x + 3));
    const __m128i be = _mm_add_epi16(Words8(h1 + x - 1), Words8(h1 + x + 2));
    const __m128i cd = _mm_add_epi16(Words8(h1 + x), Words8(h1 + x + 1));
    const __m128i t = _mm_adds_epi16(_mm_srai_epi16(_mm_sub_epi16(af, be), 2), _mm_sub_epi16(cd, be));
    const __m128i sum4 = _mm_add_epi16(_mm_srai_epi16(t, 2), cd);  // the six-tap >> 4
    Store8(dstC + x, _mm_srai_epi16(_mm_add_epi16(sum4, r32), 6));
}

}  // namespace

void KelImageCreateHalfPelImages_SSE2_(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC,
                                       KelInt32 pitch, KelUint32 width, KelUint32 rows, KelInt16 *scratch) {
    KelInt16 *h1 = scratch + 2;  // h1[-2 .. width + 2]
    const KelInt32 w = static_cast<KelInt32>(width);
    for (KelUint32 y = 0; y < rows; ++y) {
        const KelUint8 *s = src + static_cast<intptr_t>(y) * pitch;
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        KelInt32 x = -2;
        for (; x + 8 <= w + 3; x += 8) Vert8(s, pitch, x, h1);
        // A last group ending at the last column recomputes some columns
        // (the same values) instead of a tail of ones.
        if (x < w + 3 && w + 5 >= 8) {
            Vert8(s, pitch, w + 3 - 8, h1);
            x = w + 3;
        }
        for (; x < w + 3; ++x)
            h1[x] = static_cast<KelInt16>(SixTap(s[x - 2 * pitch], s[x - pitch], s[x], s[x + pitch], s[x + 2 * pitch],
                                                 s[x + 3 * pitch]));
        x = 0;
        for (; x + 8 <= w; x += 8) Planes8(s, h1, x, dstH + o, dstV + o, dstC + o);
        // Likewise a last group ending at the last column, inside the row.
        if (x < w && w >= 8) {
            Planes8(s, h1, w - 8, dstH + o, dstV + o, dstC + o);
            x = w;
        }
        for (; x < w; ++x) {
            dstH[o + x] = Clip1((SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
            dstV[o + x] = Clip1((h1[x] + 16) >> 5);
            dstC[o + x] = Clip1((SixTap(h1[x - 2], h1[x - 1], h1[x], h1[x + 1], h1[x + 2], h1[x + 3]) + 512) >> 10);
        }
    }
}
