// AVX2 form of the half-sample planes, thirty-two samples at a time.
//
// The six-taps on bytes are three byte-pair multiply-adds: pairing the
// samples at offsets (-2, -1), (0, 1) and (2, 3) and weighting the pairs
// (1, -5), (20, 20) and (-5, 1) gives sums that fit 16 bits exactly (-2550
// .. 10710). The vertical pairs interleave rows; the horizontal ones are
// the byte pairs of six loads of the row as they come, every other column's
// (RowSamples32; sixteen and eight columns interleave loads like rows).
// Interleaves, shuffles and the final pack all work within 128-bit halves,
// so the columns come back in order without a permute. Rounding by
// (v + 16) >> 5 is a rounding high multiply by 1 << 10.
//
// The centre plane's second six-tap over the vertical sums h1 stays in
// 16-bit lanes: with the pair sums af = a + f, be = b + e, cd = c + d
// (each -5100 .. 21420),
//   t = ((af - be) >> 2) + (cd - be),  (t >> 2) + cd = (af - 5 be + 20 cd) >> 4
// exactly (floors nest), and ((that) + 32) >> 6 is the portable
// (sum + 512) >> 10. t alone can leave 16 bits; it is added with
// saturation, and a saturated t only occurs when the result clips anyway
// (above 32767 needs cd >= 21038, below -32768 needs cd < -4718).
// Without the centre plane nothing reads the vertical sums but the vertical
// plane: they go from the registers to it, never through memory. With it,
// calls of up to a tile's width make the sums of eight rows at a time down
// each group of columns, every interleaved pair of rows serving the three
// rows whose taps take it, before the planes of those rows read them.
//
// Rows of the tiles' width end on the smallest group (thirty-two, sixteen
// or eight) that covers the rest, placed on the row's end so that it
// overlaps the one before it (the overlapped columns get the same values
// again); other rows of thirty-two columns or more end on an overlapping
// thirty-two, narrower ones go in sixteens and eights the same way, the
// rest one by one. Reads and writes stay where the portable variant's are.
// The target attribute enables AVX2 for these functions alone (the helpers
// are always inlined into them); the dispatch installs them only on
// processors that report it.
#include <immintrin.h>

#include <utility>

#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPelTiles.h"

#define KEL_IMAGE_AVX2 __attribute__((target("avx2")))
#define KEL_IMAGE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

inline KelInt32 SixTap(KelInt32 e, KelInt32 f, KelInt32 g, KelInt32 h, KelInt32 i, KelInt32 j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}
inline KelUint8 Clip1(KelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<KelUint8>(v); }

// Byte-pair weights as multiply-add operands: the first byte of a pair
// (the lower offset) takes the low weight.
constexpr short kTapsAB = static_cast<short>(0xFB01);  // (1, -5)
constexpr short kTapsCD = 0x1414;                      // (20, 20)
constexpr short kTapsEF = 0x01FB;                      // (-5, 1)
constexpr short kRound5 = 1 << 10;                     // (v + 16) >> 5 as a rounding high multiply
constexpr short kRound6 = 1 << 9;                      // (v + 32) >> 6

KEL_IMAGE_AVX2_INLINE __m256i Load32(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
// A load that stays in its register: each interleave reads it twice (low
// and high), and the compiler would otherwise load it again for the second.
KEL_IMAGE_AVX2_INLINE __m256i Kept32(const void *p) {
    __m256i v = Load32(p);
    __asm__("" : "+x"(v));
    return v;
}
KEL_IMAGE_AVX2_INLINE __m128i Load16(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
KEL_IMAGE_AVX2_INLINE __m128i Load8(const void *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(p)); }

// The six-tap over three interleaved byte pairs (a with b, c with d, e with
// f), in 16-bit lanes.
KEL_IMAGE_AVX2_INLINE __m256i Taps(__m256i ab, __m256i cd, __m256i ef) {
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(ab, _mm256_set1_epi16(kTapsAB)),
                                             _mm256_maddubs_epi16(cd, _mm256_set1_epi16(kTapsCD))),
                            _mm256_maddubs_epi16(ef, _mm256_set1_epi16(kTapsEF)));
}
KEL_IMAGE_AVX2_INLINE __m128i Taps(__m128i ab, __m128i cd, __m128i ef) {
    return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(ab, _mm_set1_epi16(kTapsAB)),
                                       _mm_maddubs_epi16(cd, _mm_set1_epi16(kTapsCD))),
                         _mm_maddubs_epi16(ef, _mm_set1_epi16(kTapsEF)));
}

// The six-tap of six byte vectors (a at the lowest offset) over the low or
// high interleave of each 128-bit half, in 16-bit lanes.
KEL_IMAGE_AVX2_INLINE __m256i TapsLo(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
    return Taps(_mm256_unpacklo_epi8(a, b), _mm256_unpacklo_epi8(c, d), _mm256_unpacklo_epi8(e, f));
}
KEL_IMAGE_AVX2_INLINE __m256i TapsHi(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
    return Taps(_mm256_unpackhi_epi8(a, b), _mm256_unpackhi_epi8(c, d), _mm256_unpackhi_epi8(e, f));
}
KEL_IMAGE_AVX2_INLINE __m128i TapsLo(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    return Taps(_mm_unpacklo_epi8(a, b), _mm_unpacklo_epi8(c, d), _mm_unpacklo_epi8(e, f));
}
KEL_IMAGE_AVX2_INLINE __m128i TapsHi(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    return Taps(_mm_unpackhi_epi8(a, b), _mm_unpackhi_epi8(c, d), _mm_unpackhi_epi8(e, f));
}

// The horizontal plane's thirty-two samples from column p: the byte pairs
// of a load are the pairs the taps weight at every other column, so the
// loads at p - 2, p and p + 2 give the even columns' taps and those at
// p - 1, p + 1 and p + 3 the odd ones' (no shuffle); one shuffle after the
// pack puts each 128-bit half's eight even and eight odd columns in order.
KEL_IMAGE_AVX2_INLINE __m256i RowSamples32(const KelUint8 *p) {
    const __m256i ab = _mm256_set1_epi16(kTapsAB), cd = _mm256_set1_epi16(kTapsCD), ef = _mm256_set1_epi16(kTapsEF);
    const __m256i even = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(Load32(p - 2), ab), _mm256_maddubs_epi16(Load32(p), cd)),
        _mm256_maddubs_epi16(Load32(p + 2), ef));
    const __m256i odd = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(Load32(p - 1), ab), _mm256_maddubs_epi16(Load32(p + 1), cd)),
        _mm256_maddubs_epi16(Load32(p + 3), ef));
    const __m256i k = _mm256_set1_epi16(kRound5);
    const __m256i packed = _mm256_packus_epi16(_mm256_mulhrs_epi16(even, k), _mm256_mulhrs_epi16(odd, k));
    const __m256i order =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6,
                         14, 7, 15);
    return _mm256_shuffle_epi8(packed, order);
}

// Sixteen-bit sums rounded by >> 5 and clipped to bytes.
KEL_IMAGE_AVX2_INLINE __m256i Round5(__m256i lo, __m256i hi) {
    const __m256i k = _mm256_set1_epi16(kRound5);
    return _mm256_packus_epi16(_mm256_mulhrs_epi16(lo, k), _mm256_mulhrs_epi16(hi, k));
}
KEL_IMAGE_AVX2_INLINE __m128i Round5(__m128i lo, __m128i hi) {
    const __m128i k = _mm_set1_epi16(kRound5);
    return _mm_packus_epi16(_mm_mulhrs_epi16(lo, k), _mm_mulhrs_epi16(hi, k));
}

// The centre samples before clipping for the columns at h, whose
// neighbours two to the left and three to the right are in h1 too.
KEL_IMAGE_AVX2_INLINE __m256i Centre16(const KelInt16 *h) {
    const __m256i af = _mm256_add_epi16(Load32(h - 2), Load32(h + 3));
    const __m256i be = _mm256_add_epi16(Load32(h - 1), Load32(h + 2));
    const __m256i cd = _mm256_add_epi16(Load32(h), Load32(h + 1));
    const __m256i t = _mm256_adds_epi16(_mm256_srai_epi16(_mm256_sub_epi16(af, be), 2), _mm256_sub_epi16(cd, be));
    return _mm256_mulhrs_epi16(_mm256_add_epi16(_mm256_srai_epi16(t, 2), cd), _mm256_set1_epi16(kRound6));
}
KEL_IMAGE_AVX2_INLINE __m128i Centre8(const KelInt16 *h) {
    const __m128i af = _mm_add_epi16(Load16(h - 2), Load16(h + 3));
    const __m128i be = _mm_add_epi16(Load16(h - 1), Load16(h + 2));
    const __m128i cd = _mm_add_epi16(Load16(h), Load16(h + 1));
    const __m128i t = _mm_adds_epi16(_mm_srai_epi16(_mm_sub_epi16(af, be), 2), _mm_sub_epi16(cd, be));
    return _mm_mulhrs_epi16(_mm_add_epi16(_mm_srai_epi16(t, 2), cd), _mm_set1_epi16(kRound6));
}

// Vertical six-tap sums of row s into h1 for the columns of a group.
struct VertGroups {
    const KelUint8 *s;
    KelInt32 pitch;
    KelInt16 *h1;

    KEL_IMAGE_AVX2_INLINE void G32(KelInt32 x) const {
        const KelUint8 *p = s + x;
        const __m256i a = Kept32(p - 2 * pitch), b = Load32(p - pitch), c = Kept32(p), d = Load32(p + pitch),
                      e = Kept32(p + 2 * pitch), f = Load32(p + 3 * pitch);
        const __m256i lo = TapsLo(a, b, c, d, e, f), hi = TapsHi(a, b, c, d, e, f);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(h1 + x), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(h1 + x + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    KEL_IMAGE_AVX2_INLINE void G16(KelInt32 x) const {
        const KelUint8 *p = s + x;
        const __m128i a = Load16(p - 2 * pitch), b = Load16(p - pitch), c = Load16(p), d = Load16(p + pitch),
                      e = Load16(p + 2 * pitch), f = Load16(p + 3 * pitch);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(h1 + x), TapsLo(a, b, c, d, e, f));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(h1 + x + 8), TapsHi(a, b, c, d, e, f));
    }
    KEL_IMAGE_AVX2_INLINE void G8(KelInt32 x) const {
        const KelUint8 *p = s + x;
        const __m128i v = TapsLo(Load8(p - 2 * pitch), Load8(p - pitch), Load8(p), Load8(p + pitch),
                                 Load8(p + 2 * pitch), Load8(p + 3 * pitch));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(h1 + x), v);
    }
    KEL_IMAGE_AVX2_INLINE void G1(KelInt32 x) const {
        h1[x] = static_cast<KelInt16>(
            SixTap(s[x - 2 * pitch], s[x - pitch], s[x], s[x + pitch], s[x + 2 * pitch], s[x + 3 * pitch]));
    }
};

// Vertical six-tap sums of kRows rows from row s into h1 (rows
// `stride` entries apart) for the columns of a group, the group's rows in
// turn: each byte pair of two neighbouring rows serves three rows' sums
// (as the first, middle and last pair of their taps), so a row costs one
// load, one pair of interleaves and its three multiply-adds, not six loads
// and six interleaves. Each pair's products go to the sums of the rows
// that take it as soon as it is made, which keeps four rows of partial
// sums in registers; 16-bit additions wrap, so their order does not change
// the exact sums. A band's first four pairs only start sums: the taller
// the band, the fewer such rows a column of tiles costs.
inline constexpr int kBandRows = 8;

// The band sums' weights, read through a pointer the compiler cannot see
// into: as operands in memory they take no register, and the rolling sums
// need all sixteen (the compiler would keep the weights in registers and
// spill sums).
struct alignas(32) BandTaps {
    KelInt16 ab[16], cd[16], ef[16];
};
constexpr BandTaps MakeBandTaps() {
    BandTaps k{};
    for (int i = 0; i < 16; ++i) {
        k.ab[i] = kTapsAB;
        k.cd[i] = kTapsCD;
        k.ef[i] = kTapsEF;
    }
    return k;
}
alignas(32) constexpr BandTaps kBandTaps = MakeBandTaps();
KEL_IMAGE_AVX2_INLINE const BandTaps *HiddenTaps() {
    const BandTaps *k = &kBandTaps;
    __asm__("" : "+r"(k));
    return k;
}

// The vectors VertBand runs on: both interleaves of thirty-two columns
// (Both32), the low or high interleave of sixteen (Half16, kHigh: columns
// 0-7 or 8-15), the low one of eight (Low8). Both32 loads a row with its
// middle quarters swapped (one instruction, the load folded into the
// permute): each 128-bit half's interleave then holds sixteen columns in
// order, the low one columns 0-15 and the high one 16-31, stored as they
// are (no permute per row of sums).
struct Both32 {
    struct V {
        __m256i lo, hi;
    };
    static KEL_IMAGE_AVX2_INLINE V Load(const KelUint8 *p) {
        const __m256i v = _mm256_permute4x64_epi64(Load32(p), 0xD8);
        return {v, v};
    }
    static KEL_IMAGE_AVX2_INLINE V Pair(V a, V b) {
        return {_mm256_unpacklo_epi8(a.lo, b.lo), _mm256_unpackhi_epi8(a.lo, b.lo)};
    }
    static KEL_IMAGE_AVX2_INLINE V Madd(V a, const KelInt16 *w) {
        const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i *>(w));
        return {_mm256_maddubs_epi16(a.lo, k), _mm256_maddubs_epi16(a.hi, k)};
    }
    static KEL_IMAGE_AVX2_INLINE V Add(V a, V b) { return {_mm256_add_epi16(a.lo, b.lo), _mm256_add_epi16(a.hi, b.hi)}; }
    static KEL_IMAGE_AVX2_INLINE void Put(KelInt16 *h, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(h), v.lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(h + 16), v.hi);
    }
};
template <bool kHigh>
struct Half16 {
    using V = __m128i;
    static KEL_IMAGE_AVX2_INLINE V Load(const KelUint8 *p) { return Load16(p); }
    static KEL_IMAGE_AVX2_INLINE V Pair(V a, V b) { return kHigh ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b); }
    static KEL_IMAGE_AVX2_INLINE V Madd(V a, const KelInt16 *w) {
        return _mm_maddubs_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i *>(w)));
    }
    static KEL_IMAGE_AVX2_INLINE V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static KEL_IMAGE_AVX2_INLINE void Put(KelInt16 *h, V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(h + (kHigh ? 8 : 0)), v);
    }
};
struct Low8 : Half16<false> {
    static KEL_IMAGE_AVX2_INLINE V Load(const KelUint8 *p) { return Load8(p); }
};

template <int kRows>
struct VertBand {
    const KelUint8 *s;
    KelInt32 pitch;
    KelInt16 *h1;
    KelInt32 stride;

    // The columns from x of one kind of vector. Pair k (0 .. kRows + 3)
    // interleaves rows k - 2 and k - 1; row y's taps are the pairs y, y + 2
    // and y + 4.
    template <typename Ops>
    KEL_IMAGE_AVX2_INLINE void Run(KelInt32 x) const {
        using V = typename Ops::V;
        const KelUint8 *p = s + x;
        const intptr_t pt = pitch;
        const BandTaps *taps = HiddenTaps();
        V acc[kRows];
        V prev = Ops::Load(p - 2 * pt);
#pragma GCC unroll 20
        for (int k = 0; k < kRows + 4; ++k) {
            const V row = Ops::Load(p + (k - 1) * pt);
            const V pair = Ops::Pair(prev, row);
            prev = row;
            if (k - 4 >= 0) Ops::Put(h1 + (k - 4) * stride + x, Ops::Add(acc[k - 4], Ops::Madd(pair, taps->ef)));
            if (k - 2 >= 0 && k - 2 < kRows) acc[k - 2] = Ops::Add(acc[k - 2], Ops::Madd(pair, taps->cd));
            if (k < kRows) acc[k] = Ops::Madd(pair, taps->ab);
        }
    }

    KEL_IMAGE_AVX2_INLINE void G32(KelInt32 x) const { Run<Both32>(x); }
    // One half at a time (the 128-bit registers are as few).
    KEL_IMAGE_AVX2_INLINE void G16(KelInt32 x) const {
        Run<Half16<false>>(x);
        Run<Half16<true>>(x);
    }
    KEL_IMAGE_AVX2_INLINE void G8(KelInt32 x) const { Run<Low8>(x); }
    KEL_IMAGE_AVX2_INLINE void G1(KelInt32 x) const {
        for (int y = 0; y < kRows; ++y) {
            const KelUint8 *r = s + static_cast<intptr_t>(y) * pitch;
            h1[y * stride + x] = static_cast<KelInt16>(
                SixTap(r[x - 2 * pitch], r[x - pitch], r[x], r[x + pitch], r[x + 2 * pitch], r[x + 3 * pitch]));
        }
    }
};

// The horizontal and vertical planes' samples of row s for the columns of a
// group, without the centre plane: the vertical sums go from the registers
// to the plane (the packs put the interleaved halves back in order), never
// through h1.
struct HVGroups {
    const KelUint8 *s;
    KelInt32 pitch;
    KelUint8 *dstH, *dstV;

    KEL_IMAGE_AVX2_INLINE void G32(KelInt32 x) const {
        const KelUint8 *p = s + x;
        const __m256i a = Kept32(p - 2 * pitch), b = Load32(p - pitch), c = Kept32(p), d = Load32(p + pitch),
                      e = Kept32(p + 2 * pitch), f = Load32(p + 3 * pitch);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dstV + x),
                            Round5(TapsLo(a, b, c, d, e, f), TapsHi(a, b, c, d, e, f)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dstH + x), RowSamples32(p));
    }
    KEL_IMAGE_AVX2_INLINE void G16(KelInt32 x) const {
        const KelUint8 *p = s + x;
        const __m128i a = Load16(p - 2 * pitch), b = Load16(p - pitch), c = Load16(p), d = Load16(p + pitch),
                      e = Load16(p + 2 * pitch), f = Load16(p + 3 * pitch);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dstV + x),
                         Round5(TapsLo(a, b, c, d, e, f), TapsHi(a, b, c, d, e, f)));
        const __m128i ha = Load16(p - 2), hb = Load16(p - 1), hc = Load16(p), hd = Load16(p + 1),
                      he = Load16(p + 2), hf = Load16(p + 3);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dstH + x),
                         Round5(TapsLo(ha, hb, hc, hd, he, hf), TapsHi(ha, hb, hc, hd, he, hf)));
    }
    KEL_IMAGE_AVX2_INLINE void G8(KelInt32 x) const {
        const KelUint8 *p = s + x;
        const __m128i vs = TapsLo(Load8(p - 2 * pitch), Load8(p - pitch), Load8(p), Load8(p + pitch),
                                  Load8(p + 2 * pitch), Load8(p + 3 * pitch));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dstV + x), Round5(vs, vs));
        const __m128i hs = TapsLo(Load8(p - 2), Load8(p - 1), Load8(p), Load8(p + 1), Load8(p + 2), Load8(p + 3));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dstH + x), Round5(hs, hs));
    }
    KEL_IMAGE_AVX2_INLINE void G1(KelInt32 x) const {
        dstH[x] = Clip1((SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
        dstV[x] = Clip1(
            (SixTap(s[x - 2 * pitch], s[x - pitch], s[x], s[x + pitch], s[x + 2 * pitch], s[x + 3 * pitch]) + 16) >> 5);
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

    KEL_IMAGE_AVX2_INLINE void G32(KelInt32 x) const {
        // h1 is in column order: the packs interleave the halves, one
        // permute puts them back.
        const KelInt16 *h = h1 + x;
        if constexpr (kHV) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dstH + x), RowSamples32(s + x));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dstV + x),
                                _mm256_permute4x64_epi64(Round5(Load32(h), Load32(h + 16)), 0xD8));
        }
        if constexpr (kC)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dstC + x),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(Centre16(h), Centre16(h + 16)), 0xD8));
    }
    KEL_IMAGE_AVX2_INLINE void G16(KelInt32 x) const {
        const KelInt16 *h = h1 + x;
        if constexpr (kHV) {
            const KelUint8 *p = s + x;
            const __m128i a = Load16(p - 2), b = Load16(p - 1), c = Load16(p), d = Load16(p + 1), e = Load16(p + 2),
                          f = Load16(p + 3);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dstH + x),
                             Round5(TapsLo(a, b, c, d, e, f), TapsHi(a, b, c, d, e, f)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dstV + x), Round5(Load16(h), Load16(h + 8)));
        }
        if constexpr (kC)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dstC + x), _mm_packus_epi16(Centre8(h), Centre8(h + 8)));
    }
    KEL_IMAGE_AVX2_INLINE void G8(KelInt32 x) const {
        const KelInt16 *h = h1 + x;
        if constexpr (kHV) {
            const KelUint8 *p = s + x;
            const __m128i hs = TapsLo(Load8(p - 2), Load8(p - 1), Load8(p), Load8(p + 1), Load8(p + 2), Load8(p + 3));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dstH + x), Round5(hs, hs));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dstV + x), Round5(Load16(h), Load16(h)));
        }
        if constexpr (kC) {
            const __m128i cs = Centre8(h);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dstC + x), _mm_packus_epi16(cs, cs));
        }
    }
    KEL_IMAGE_AVX2_INLINE void G1(KelInt32 x) const {
        if constexpr (kHV) {
            dstH[x] = Clip1((SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
            dstV[x] = Clip1((h1[x] + 16) >> 5);
        }
        if constexpr (kC)
            dstC[x] = Clip1((SixTap(h1[x - 2], h1[x - 1], h1[x], h1[x + 1], h1[x + 2], h1[x + 3]) + 512) >> 10);
    }
};

// Runs the groups over the columns [x, end): thirty-twos, then the smallest
// group that covers the rest placed on the end (overlapping); spans under
// thirty-two go the same way in sixteens, eights and ones.
template <typename Groups>
KEL_IMAGE_AVX2_INLINE void Cover(const Groups &g, KelInt32 x, KelInt32 end) {
    if (end - x >= 32) {
#pragma GCC unroll 4
        for (; x + 32 <= end; x += 32) g.G32(x);
        if (x == end) return;
        if (end - x <= 8)
            g.G8(end - 8);
        else if (end - x <= 16)
            g.G16(end - 16);
        else
            g.G32(end - 32);
    } else if (end - x >= 16) {
        g.G16(x);
        if (x + 16 < end) g.G16(end - 16);
    } else if (end - x >= 8) {
        g.G8(x);
        if (x + 8 < end) g.G8(end - 8);
    } else {
        for (; x < end; ++x) g.G1(x);
    }
}

// Thirty-twos only over [x, end) (at least thirty-two columns), the last
// one placed on the end: fewer branches where the width is not known here.
template <typename Groups>
KEL_IMAGE_AVX2_INLINE void CoverBy32(const Groups &g, KelInt32 x, KelInt32 end) {
    const KelInt32 last = end - 32;
    for (; x < last; x += 32) g.G32(x);
    g.G32(last);
}

// Entries between the two rows of vertical sums: h1[-2 .. width + 2] each,
// kept a multiple of 32 bytes apart.
constexpr KelInt32 SumsStride(KelInt32 width) { return (width + 8 + 15) & ~15; }

// The rows of the horizontal and vertical planes alone: no row reads
// another's sums, each row's go straight to the vertical plane.
template <typename Width>
KEL_IMAGE_AVX2_INLINE void RowsHV(Width width, const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelInt32 pitch,
                                  KelUint32 rows) {
    for (KelUint32 y = 0; y < rows; ++y) {
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        width.Cover(HVGroups{src + o, pitch, dstH + o, dstV + o}, 0, width());
    }
}

// The rows of the planes with the centre one, the vertical sums of the next
// row made before the planes of this one read theirs (two rows of sums,
// each in turn). The centre tap reads its sums at every offset from -2 to
// +3: read straight after they were stored, a load across two stores
// cannot be handed on by the store buffer and waits until the stores reach
// the cache. One row of work in between lets them get there.
template <bool kHV, typename Width>
KEL_IMAGE_AVX2_INLINE void RowsWithCentreByTwo(Width width, const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV,
                                               KelUint8 *dstC, KelInt32 pitch, KelUint32 rows, KelInt16 *h1) {
    if (rows == 0) return;
    const KelInt32 w = width();
    KelInt16 *cur = h1, *next = h1 + SumsStride(w);
    width.Cover(VertGroups{src, pitch, cur}, -2, w + 3);
    for (KelUint32 y = 0; y < rows; ++y) {
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        if (y + 1 < rows) width.Cover(VertGroups{src + o + pitch, pitch, next}, -2, w + 3);
        // Planes not made have null rows (no offset from null).
        width.Cover(PlaneGroups<kHV, true>{src + o, cur, kHV ? dstH + o : nullptr, kHV ? dstV + o : nullptr, dstC + o},
                    0, w);
        std::swap(cur, next);
    }
}

// Columns up to which the planes with the centre one go by bands of
// 2 kBandRows rows (two tiles' rows: a call down a column of tiles mostly
// makes two or three), then one of kBandRows: the vertical sums of a whole
// band first (VertBand, into a buffer of this function's own), then each
// row's planes from them. The rows past the last whole band, and wider
// calls (whole pictures: tests and benchmarks), go two rows of sums at a
// time.
inline constexpr KelInt32 kBandCols = kelImageHalfPelTileCols;

// A band's vertical sums, out of line: apart from the planes' constants the
// rolling sums keep to registers.
template <int kRows, typename Width>
[[gnu::noinline]] KEL_IMAGE_AVX2 void SumsOfBand(Width width, const KelUint8 *src, KelInt32 pitch, KelInt16 *h1,
                                                  KelInt32 stride) {
    width.Cover(VertBand<kRows>{src, pitch, h1, stride}, -2, width() + 3);
}

// The planes of a band of kRows rows from row src, its sums in b.
template <bool kHV, int kRows, typename Width>
KEL_IMAGE_AVX2_INLINE void PlanesOfBand(Width width, const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV,
                                        KelUint8 *dstC, KelInt32 pitch, KelInt16 *b, KelInt32 stride) {
    SumsOfBand<kRows>(width, src, pitch, b, stride);
    for (int r = 0; r < kRows; ++r) {
        const intptr_t ro = static_cast<intptr_t>(r) * pitch;
        // Planes not made have null rows (no offset from null).
        width.Cover(PlaneGroups<kHV, true>{src + ro, b + r * stride, kHV ? dstH + ro : nullptr,
                                           kHV ? dstV + ro : nullptr, dstC + ro},
                    0, width());
    }
}

template <bool kHV, typename Width>
KEL_IMAGE_AVX2_INLINE void RowsWithCentre(Width width, const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV,
                                          KelUint8 *dstC, KelInt32 pitch, KelUint32 rows, KelInt16 *h1) {
    const KelInt32 w = width();
    if (w > kBandCols) {
        RowsWithCentreByTwo<kHV>(width, src, dstH, dstV, dstC, pitch, rows, h1);
        return;
    }
    constexpr KelInt32 stride = SumsStride(kBandCols);
    alignas(32) KelInt16 band[2 * kBandRows * stride + 32];
    KelInt16 *const b = band + 16;  // each row's sums from column -2, column 0 on 32 bytes
    KelUint32 y = 0;
    for (; y + 2 * kBandRows <= rows; y += 2 * kBandRows) {
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        PlanesOfBand<kHV, 2 * kBandRows>(width, src + o, kHV ? dstH + o : nullptr, kHV ? dstV + o : nullptr,
                                         dstC + o, pitch, b, stride);
    }
    if (y + kBandRows <= rows) {
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        PlanesOfBand<kHV, kBandRows>(width, src + o, kHV ? dstH + o : nullptr, kHV ? dstV + o : nullptr, dstC + o,
                                     pitch, b, stride);
        y += kBandRows;
    }
    if (y < rows) {
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        RowsWithCentreByTwo<kHV>(width, src + o, kHV ? dstH + o : nullptr, kHV ? dstV + o : nullptr, dstC + o, pitch,
                                 rows - y, h1);
    }
}

template <bool kHV, bool kC, typename Width>
KEL_IMAGE_AVX2_INLINE void RowsWith(Width width, const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV,
                                    KelUint8 *dstC, KelInt32 pitch, KelUint32 rows, KelInt16 *h1) {
    if constexpr (kC)
        RowsWithCentre<kHV>(width, src, dstH, dstV, dstC, pitch, rows, h1);
    else
        RowsHV(width, src, dstH, dstV, pitch, rows);
}

// A width known here: the compiler lays every row out as straight code.
template <KelInt32 kWidth>
struct FixedWidth {
    KEL_IMAGE_AVX2_INLINE KelInt32 operator()() const { return kWidth; }
    template <typename Groups>
    KEL_IMAGE_AVX2_INLINE void Cover(const Groups &g, KelInt32 x, KelInt32 end) const {
        ::Cover(g, x, end);
    }
};

// Any width of at least thirty-two: thirty-twos only.
struct WideWidth {
    KelInt32 w;
    KEL_IMAGE_AVX2_INLINE KelInt32 operator()() const { return w; }
    template <typename Groups>
    KEL_IMAGE_AVX2_INLINE void Cover(const Groups &g, KelInt32 x, KelInt32 end) const {
        CoverBy32(g, x, end);
    }
};

// Any width.
struct AnyWidth {
    KelInt32 w;
    KEL_IMAGE_AVX2_INLINE KelInt32 operator()() const { return w; }
    template <typename Groups>
    KEL_IMAGE_AVX2_INLINE void Cover(const Groups &g, KelInt32 x, KelInt32 end) const {
        ::Cover(g, x, end);
    }
};

template <bool kHV, bool kC>
KEL_IMAGE_AVX2 void PlanesWith(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC, KelInt32 pitch,
                               KelUint32 width, KelUint32 rows, KelInt16 *h1) {
    // The on-demand planes' tiles are mostly this wide.
    constexpr KelInt32 tileW = kelImageHalfPelTileCols;
    const auto w = static_cast<KelInt32>(width);
    if (w == tileW)
        RowsWith<kHV, kC>(FixedWidth<tileW>{}, src, dstH, dstV, dstC, pitch, rows, h1);
    else if (w >= 32)
        RowsWith<kHV, kC>(WideWidth{w}, src, dstH, dstV, dstC, pitch, rows, h1);
    else
        RowsWith<kHV, kC>(AnyWidth{w}, src, dstH, dstV, dstC, pitch, rows, h1);
}

}  // namespace

KEL_IMAGE_AVX2 void KelImageCreateHalfPelImages_AVX2_(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV,
                                                      KelUint8 *dstC, KelInt32 pitch, KelUint32 width, KelUint32 rows,
                                                      KelInt16 *scratch) {
    KelInt16 *h1 = scratch + 2;  // h1[-2 .. width + 2], the second row SumsStride(width) on
    if (dstC && dstH) [[likely]]
        PlanesWith<true, true>(src, dstH, dstV, dstC, pitch, width, rows, h1);
    else if (!dstC)
        PlanesWith<true, false>(src, dstH, dstV, dstC, pitch, width, rows, h1);
    else
        PlanesWith<false, true>(src, dstH, dstV, dstC, pitch, width, rows, h1);
}

namespace {

// 32 (16) copies of the sample at `from`, stored at `at`.
template <KelUint32 N>
KEL_IMAGE_AVX2_INLINE void PadSpread(KelUint8 *at, const KelUint8 *from) {
    static_assert(N == 32 || N == 16);
    if constexpr (N == 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), _mm256_set1_epi8(static_cast<char>(*from)));
    else
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_set1_epi8(static_cast<char>(*from)));
}

// Two rows a step (the second through the pitch as an index), the right
// edge through a pointer of its own: the broadcasts read their samples
// straight from memory.
template <KelUint32 N>
KEL_IMAGE_AVX2_INLINE void PadSides(KelUint8 *row, KelUint32 width, intptr_t p, KelUint32 rows) {
    KelUint8 *end = row + width - 1;
    KelUint32 r = 0;
    for (; r + 2 <= rows; r += 2, row += 2 * p, end += 2 * p) {
        PadSpread<N>(row - N, row);
        PadSpread<N>(end + 1, end);
        PadSpread<N>(row + p - N, row + p);
        PadSpread<N>(end + p + 1, end + p);
    }
    if (r < rows) {
        PadSpread<N>(row - N, row);
        PadSpread<N>(end + 1, end);
    }
}

// count rows at dst + i, dst + i + step, ...: each a copy of K 32-byte
// blocks of src, the first K - 1 from offset i on and the last at `end`
// (at most 32 (K - 1) bytes past i: it may overlap the one before it, with
// the same values). The blocks are loaded once and held in registers.
template <int K>
KEL_IMAGE_AVX2_INLINE void PadFillBlocks(KelUint8 *dst, intptr_t step, const KelUint8 *src, KelSizeT i, KelSizeT end,
                                         KelUint32 count) {
    __m256i v[K];
    for (int j = 0; j + 1 < K; ++j) v[j] = Load32(src + i + 32 * j);
    v[K - 1] = Load32(src + end);
    KelUint8 *o = dst + i, *e = dst + end;
    for (KelUint32 k = 0; k < count; ++k, o += step, e += step) {
        for (int j = 0; j + 1 < K; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32 * j), v[j]);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(e), v[K - 1]);
    }
}

// count rows at dst, dst + step, ...: each a copy of the `bytes` bytes at
// src (32 or more). The source goes through the registers 256 bytes at a
// time, each group stored into every row before the next is loaded; the
// rest is one group of up to eight blocks whose last ends on the row's end.
KEL_IMAGE_AVX2_INLINE void PadFillRows(KelUint8 *dst, intptr_t step, const KelUint8 *src, KelSizeT bytes,
                                       KelUint32 count) {
    KelSizeT i = 0;
    for (; i + 256 <= bytes; i += 256) PadFillBlocks<8>(dst, step, src, i, i + 224, count);
    if (i == bytes) return;
    const KelSizeT end = bytes - 32;
    switch ((bytes - i + 31) / 32) {
        case 1: PadFillBlocks<1>(dst, step, src, i, end, count); break;
        case 2: PadFillBlocks<2>(dst, step, src, i, end, count); break;
        case 3: PadFillBlocks<3>(dst, step, src, i, end, count); break;
        case 4: PadFillBlocks<4>(dst, step, src, i, end, count); break;
        case 5: PadFillBlocks<5>(dst, step, src, i, end, count); break;
        case 6: PadFillBlocks<6>(dst, step, src, i, end, count); break;
        case 7: PadFillBlocks<7>(dst, step, src, i, end, count); break;
        default: PadFillBlocks<8>(dst, step, src, i, end, count); break;
    }
}

}  // namespace

// The side borders: the edge sample spread over a register by one
// broadcast from memory, one store a side (32 luma, 16 chroma samples);
// other widths take the portable form.
KEL_IMAGE_AVX2 void KelImagePad_AVX2_(KelUint8 *start, KelInt32 pitch, KelUint32 width, KelUint32 rows,
                                      KelBool padTop, KelBool padBottom, KelUint32 n) {
    if (n != kelImageLumaBorder && n != kelImageChromaBorder) {
        KelImagePad_C_(start, pitch, width, rows, padTop, padBottom, n);
        return;
    }
    if (rows == 0 || width == 0) return;
    static_assert(kelImageLumaBorder == 32 && kelImageChromaBorder == 16);
    if (n == kelImageLumaBorder)
        PadSides<32>(start, width, pitch, rows);
    else
        PadSides<16>(start, width, pitch, rows);
    const auto bytes = static_cast<KelSizeT>(pitch);
    if (bytes < 32) {
        KelImagePadTopBottom_(start, pitch, rows, padTop, padBottom, n);
        return;
    }
    // The rows above from the first row's samples (its side borders
    // included), the rows below from the last's: neither source is among
    // the rows written.
    if (padTop) PadFillRows(start - n - pitch, -static_cast<intptr_t>(pitch), start - n, bytes, n);
    if (padBottom) {
        const KelUint8 *last = start + static_cast<intptr_t>(rows - 1) * pitch - n;
        PadFillRows(const_cast<KelUint8 *>(last) + pitch, pitch, last, bytes, n);
    }
}
