// SSE2 form of the half-sample planes: sixteen samples at a time, the
// six-taps on samples in 16-bit lanes ((a + f) + 20 (c + d) - 5 (b + e)
// with two low multiplies; the sums stay within -2550..10710), then the
// portable variant's rounding and clipping.
//
// The centre plane's second six-tap over the vertical sums h1 stays in
// 16-bit lanes too: with the pair sums af = a + f, be = b + e, cd = c + d
// (each -5100..21420),
//   t = ((af - be) >> 2) + (cd - be),  (t >> 2) + cd = (af - 5 be + 20 cd) >> 4
// exactly (floors nest), and ((that) + 32) >> 6 is the portable
// (sum + 512) >> 10. t alone can leave 16 bits; it is added with
// saturation, and a saturated t only occurs when the result clips anyway
// (above 32767 needs cd >= 21038, below -32768 needs cd < -4718).
//
// Rows of sixteen columns or more end on a group of sixteen, or of eight
// when that covers the rest, placed on the row's end so that it overlaps
// the one before it (the overlapped columns get the same values again);
// rows of eight to fifteen go in eights the same way, narrower ones one by
// one. Reads and writes stay where the portable variant's are (source rows
// up to 3 samples beyond the width, scratch up to width + 2).
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPelTiles.h"

namespace {

inline KelInt32 SixTap(KelInt32 e, KelInt32 f, KelInt32 g, KelInt32 h, KelInt32 i, KelInt32 j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}
inline KelUint8 Clip1(KelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<KelUint8>(v); }

inline __m128i Load16(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline __m128i Load8(const void *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(p)); }
inline __m128i Lo(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline __m128i Hi(__m128i bytes) { return _mm_unpackhi_epi8(bytes, _mm_setzero_si128()); }
inline void Store16(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
inline void Store8(void *p, __m128i v) { _mm_storel_epi64(static_cast<__m128i *>(p), v); }

// (a + f) - be + 4 (5 cd - be) in 16-bit lanes, with be = b + e and
// cd = c + d: the six-tap in few two-operand steps.
inline __m128i SixTap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i af = _mm_add_epi16(a, f), be = _mm_add_epi16(b, e), cd = _mm_add_epi16(c, d);
    const __m128i cd5 = _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(cd, 2), cd), be);
    return _mm_add_epi16(_mm_sub_epi16(af, be), _mm_slli_epi16(cd5, 2));
}

// (v + 16) >> 5 of two halves, clipped to bytes.
inline __m128i Round5(__m128i lo, __m128i hi) {
    const __m128i r = _mm_set1_epi16(16);
    return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, r), 5), _mm_srai_epi16(_mm_add_epi16(hi, r), 5));
}

// The centre samples before clipping for the eight columns at h, whose
// neighbours two to the left and three to the right are in h1 too.
inline __m128i Centre8(const KelInt16 *h) {
    const __m128i af = _mm_add_epi16(Load16(h - 2), Load16(h + 3));
    const __m128i be = _mm_add_epi16(Load16(h - 1), Load16(h + 2));
    const __m128i cd = _mm_add_epi16(Load16(h), Load16(h + 1));
    const __m128i t = _mm_adds_epi16(_mm_srai_epi16(_mm_sub_epi16(af, be), 2), _mm_sub_epi16(cd, be));
    const __m128i sum4 = _mm_add_epi16(_mm_srai_epi16(t, 2), cd);  // the six-tap >> 4
    return _mm_srai_epi16(_mm_add_epi16(sum4, _mm_set1_epi16(32)), 6);
}

// Vertical six-tap sums of row s into h1 for the columns of a group.
struct VertGroups {
    const KelUint8 *s;
    KelInt32 pitch;
    KelInt16 *h1;

    void G16(KelInt32 x) const {
        const KelUint8 *p = s + x;
        const __m128i a = Load16(p - 2 * pitch), b = Load16(p - pitch), c = Load16(p), d = Load16(p + pitch),
                      e = Load16(p + 2 * pitch), f = Load16(p + 3 * pitch);
        Store16(h1 + x, SixTap16(Lo(a), Lo(b), Lo(c), Lo(d), Lo(e), Lo(f)));
        Store16(h1 + x + 8, SixTap16(Hi(a), Hi(b), Hi(c), Hi(d), Hi(e), Hi(f)));
    }
    void G8(KelInt32 x) const {
        const KelUint8 *p = s + x;
        Store16(h1 + x, SixTap16(Lo(Load8(p - 2 * pitch)), Lo(Load8(p - pitch)), Lo(Load8(p)), Lo(Load8(p + pitch)),
                                 Lo(Load8(p + 2 * pitch)), Lo(Load8(p + 3 * pitch))));
    }
    void G1(KelInt32 x) const {
        h1[x] = static_cast<KelInt16>(
            SixTap(s[x - 2 * pitch], s[x - pitch], s[x], s[x + pitch], s[x + 2 * pitch], s[x + 3 * pitch]));
    }
};

// The planes' samples of row s for the columns of a group (the
// destinations at the row's start, h1 holding the row's vertical sums):
// the horizontal and vertical ones (kHV) and the centre ones (kC).
template <bool kHV, bool kC>
struct PlaneGroups {
    const KelUint8 *s;
    const KelInt16 *h1;
    KelUint8 *dstH, *dstV, *dstC;

    void G16(KelInt32 x) const {
        const KelInt16 *h = h1 + x;
        if constexpr (kHV) {
            const KelUint8 *p = s + x;
            const __m128i a = Load16(p - 2), b = Load16(p - 1), c = Load16(p), d = Load16(p + 1), e = Load16(p + 2),
                          f = Load16(p + 3);
            Store16(dstH + x, Round5(SixTap16(Lo(a), Lo(b), Lo(c), Lo(d), Lo(e), Lo(f)),
                                     SixTap16(Hi(a), Hi(b), Hi(c), Hi(d), Hi(e), Hi(f))));
            Store16(dstV + x, Round5(Load16(h), Load16(h + 8)));
        }
        if constexpr (kC) Store16(dstC + x, _mm_packus_epi16(Centre8(h), Centre8(h + 8)));
    }
    void G8(KelInt32 x) const {
        const KelInt16 *h = h1 + x;
        if constexpr (kHV) {
            const KelUint8 *p = s + x;
            const __m128i hs = SixTap16(Lo(Load8(p - 2)), Lo(Load8(p - 1)), Lo(Load8(p)), Lo(Load8(p + 1)),
                                        Lo(Load8(p + 2)), Lo(Load8(p + 3)));
            Store8(dstH + x, Round5(hs, hs));
            Store8(dstV + x, Round5(Load16(h), Load16(h)));
        }
        if constexpr (kC) {
            const __m128i cs = Centre8(h);
            Store8(dstC + x, _mm_packus_epi16(cs, cs));
        }
    }
    void G1(KelInt32 x) const {
        if constexpr (kHV) {
            dstH[x] = Clip1((SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
            dstV[x] = Clip1((h1[x] + 16) >> 5);
        }
        if constexpr (kC)
            dstC[x] = Clip1((SixTap(h1[x - 2], h1[x - 1], h1[x], h1[x + 1], h1[x + 2], h1[x + 3]) + 512) >> 10);
    }
};

// Runs the groups over the columns [x, end): sixteens, then the smallest
// group that covers the rest placed on the end (overlapping); spans under
// sixteen go the same way in eights and ones.
template <typename Groups>
inline void Cover(const Groups &g, KelInt32 x, KelInt32 end) {
    if (end - x >= 16) {
        for (; x + 16 <= end; x += 16) g.G16(x);
        if (x == end) return;
        if (end - x <= 8)
            g.G8(end - 8);
        else
            g.G16(end - 16);
    } else if (end - x >= 8) {
        g.G8(x);
        if (x + 8 < end) g.G8(end - 8);
    } else {
        for (; x < end; ++x) g.G1(x);
    }
}

// The rows of the planes; a width known here (kWidth, 0: w) lets the
// compiler lay every row out as straight code. Only the centre plane reads
// the vertical sums beside the columns.
template <KelInt32 kWidth, bool kHV, bool kC>
inline void Rows(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC, KelInt32 pitch, KelInt32 w,
                 KelUint32 rows, KelInt16 *h1) {
    const KelInt32 width = kWidth ? kWidth : w;
    for (KelUint32 y = 0; y < rows; ++y) {
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        if constexpr (kC)
            Cover(VertGroups{src + o, pitch, h1}, -2, width + 3);
        else
            Cover(VertGroups{src + o, pitch, h1}, 0, width);
        // Planes not made have null rows (no offset from null).
        Cover(PlaneGroups<kHV, kC>{src + o, h1, kHV ? dstH + o : nullptr, kHV ? dstV + o : nullptr,
                                   kC ? dstC + o : nullptr},
              0, width);
    }
}

template <bool kHV, bool kC>
void PlanesWith(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC, KelInt32 pitch,
                KelUint32 width, KelUint32 rows, KelInt16 *h1) {
    // The on-demand planes' tiles are mostly this wide.
    constexpr KelInt32 tileW = kelImageHalfPelTileCols;
    if (width == tileW)
        Rows<tileW, kHV, kC>(src, dstH, dstV, dstC, pitch, tileW, rows, h1);
    else
        Rows<0, kHV, kC>(src, dstH, dstV, dstC, pitch, static_cast<KelInt32>(width), rows, h1);
}

}  // namespace

void KelImageCreateHalfPelImages_SSE2_(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC,
                                       KelInt32 pitch, KelUint32 width, KelUint32 rows, KelInt16 *scratch) {
    KelInt16 *h1 = scratch + 2;  // h1[-2 .. width + 2]
    if (!dstC)
        PlanesWith<true, false>(src, dstH, dstV, dstC, pitch, width, rows, h1);
    else if (!dstH)
        PlanesWith<false, true>(src, dstH, dstV, dstC, pitch, width, rows, h1);
    else
        PlanesWith<true, true>(src, dstH, dstV, dstC, pitch, width, rows, h1);
}
