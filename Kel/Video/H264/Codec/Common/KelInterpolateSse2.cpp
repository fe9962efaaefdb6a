// SSE2 forms of the interpolation kernels, eight (or four, or two for chroma)
// samples at a time in 16-bit lanes, reading the samples the portable
// variants read.
//
// Chroma: the bilinear weights of the eighth-sample position (products stay
// below 2^14). The one-dimensional cases of the portable variant are the same
// weights with one fraction 0; the neighbours a zero weight does not need are
// not read.
//
// Luma: the half samples b (horizontal), h (vertical) and j (centre: the
// horizontal sums of six rows, then their six-tap in 32-bit lanes) of the
// standard, rounded and clipped, and the quarter samples as rounding averages
// of two of them or of a half and an integer sample. Each group of eight (or
// four) columns runs down the block with a window of six rows, so a row is
// loaded and filtered horizontally once, not once per output row. Columns
// that do not fill a group of four go to the portable variant.
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"

namespace {

const __m128i kZero = _mm_setzero_si128();

// Six-tap a - 5b + 20c + 20d - 5e + f in 16-bit lanes.
inline __m128i Tap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i af = _mm_add_epi16(a, f), be = _mm_add_epi16(b, e), cd = _mm_add_epi16(c, d);
    return _mm_add_epi16(_mm_sub_epi16(af, _mm_add_epi16(_mm_slli_epi16(be, 2), be)),
                         _mm_add_epi16(_mm_slli_epi16(cd, 4), _mm_slli_epi16(cd, 2)));
}

// Bytes of a group of N (8 or 4) samples, and the same widened to 16-bit
// lanes.
template <int N>
inline __m128i Bytes(const KelUint8 *p) {
    if constexpr (N == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    } else {
        KelInt32 v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
}
template <int N>
inline __m128i Words(const KelUint8 *p) {
    return _mm_unpacklo_epi8(Bytes<N>(p), kZero);
}
template <int N>
inline void StoreBytes(KelUint8 *p, __m128i bytes) {
    if constexpr (N == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), bytes);
    } else {
        const KelInt32 v = _mm_cvtsi128_si32(bytes);
        std::memcpy(p, &v, 4);
    }
}

// Rounded half sample from a six-tap sum, clipped to 0..255 by the packing
// (the low N bytes hold the samples).
inline __m128i Half(__m128i sum) {
    const __m128i w = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(w, w);
}

// Horizontal six-tap sum of the N samples from p (not rounded; within
// -2550..10710, so 16 bits hold it).
template <int N>
inline __m128i HorzSum(const KelUint8 *p) {
    return Tap16(Words<N>(p - 2), Words<N>(p - 1), Words<N>(p), Words<N>(p + 1), Words<N>(p + 2), Words<N>(p + 3));
}

// The centre sample j from the horizontal sums of six rows: the second
// six-tap in 32-bit lanes (pairs of rows multiplied and added), rounded,
// shifted by 10 and clipped to bytes.
inline __m128i Centre(const __m128i r[6]) {
    const __m128i k01 = _mm_set_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
    const __m128i k23 = _mm_set1_epi16(20);
    const __m128i k45 = _mm_set_epi16(1, -5, 1, -5, 1, -5, 1, -5);
    const __m128i round = _mm_set1_epi32(512);
    const auto half = [&](__m128i ab, __m128i cd, __m128i ef) {
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(ab, k01), _mm_madd_epi16(cd, k23)),
                                          _mm_madd_epi16(ef, k45));
        return _mm_srai_epi32(_mm_add_epi32(sum, round), 10);
    };
    const __m128i lo = half(_mm_unpacklo_epi16(r[0], r[1]), _mm_unpacklo_epi16(r[2], r[3]),
                            _mm_unpacklo_epi16(r[4], r[5]));
    const __m128i hi = half(_mm_unpackhi_epi16(r[0], r[1]), _mm_unpackhi_epi16(r[2], r[3]),
                            _mm_unpackhi_epi16(r[4], r[5]));
    const __m128i w = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(w, w);
}

// Six rows in flight: rows y - 2 .. y + 3 of one column group. Left
// uninitialised: every row is written before it is read, and clearing the
// record would be a string instruction on every block.
struct Window {
    __m128i r[6];
    void Slide() {
        for (int k = 0; k < 5; ++k) r[k] = r[k + 1];
    }
};

// One group of N columns over every row. The vertical filters keep a window
// of six rows (samples for h, horizontal sums for j), so each output row
// loads one new row; the quarter samples average two half samples or a half
// and an integer sample as bytes (pavgb rounds up as the standard does).
template <int N>
void LumaGroup(const KelUint8 *src, KelInt32 pitch, KelUint8 *dst, KelInt32 dstPitch, int dx, int dy, int height) {
    const auto row = [&](int y) { return src + static_cast<intptr_t>(y) * pitch; };
    if (dy == 0) {
        for (int y = 0; y < height; ++y) {
            const KelUint8 *s = row(y);
            __m128i v = dx == 0 ? Bytes<N>(s) : Half(HorzSum<N>(s));
            if (dx & 1) v = _mm_avg_epu8(v, Bytes<N>(s + (dx >> 1)));
            StoreBytes<N>(dst + static_cast<intptr_t>(y) * dstPitch, v);
        }
        return;
    }
    // Samples of column dx >> 1 (h at x or x + 1), when the position needs h.
    const bool needH = dx != 2;
    const int hColumn = dx >> 1;
    Window g;
    if (needH)
        for (int k = 0; k < 5; ++k) g.r[k] = Words<N>(row(k - 2) + hColumn);
    if (dx == 0) {
        for (int y = 0; y < height; ++y) {
            g.r[5] = Words<N>(row(y + 3));
            __m128i v = Half(Tap16(g.r[0], g.r[1], g.r[2], g.r[3], g.r[4], g.r[5]));
            if (dy & 1) v = _mm_avg_epu8(v, _mm_packus_epi16(g.r[2 + (dy >> 1)], g.r[2 + (dy >> 1)]));
            StoreBytes<N>(dst + static_cast<intptr_t>(y) * dstPitch, v);
            g.Slide();
        }
        return;
    }
    if (dx == 2 || dy == 2) {
        Window h;
        for (int k = 0; k < 5; ++k) h.r[k] = HorzSum<N>(row(k - 2));
        for (int y = 0; y < height; ++y) {
            h.r[5] = HorzSum<N>(row(y + 3));
            __m128i v = Centre(h.r);
            if (dy != 2) {
                // j and b of row y (dy 1) or y + 1 (dy 3).
                v = _mm_avg_epu8(v, Half(h.r[2 + (dy >> 1)]));
            } else if (needH) {
                // j and h of column x (dx 1) or x + 1 (dx 3).
                g.r[5] = Words<N>(row(y + 3) + hColumn);
                v = _mm_avg_epu8(v, Half(Tap16(g.r[0], g.r[1], g.r[2], g.r[3], g.r[4], g.r[5])));
                g.Slide();
            }
            StoreBytes<N>(dst + static_cast<intptr_t>(y) * dstPitch, v);
            h.Slide();
        }
        return;
    }
    // The diagonal quarter samples: b of row y + (dy >> 1) and h of column
    // x + (dx >> 1).
    for (int y = 0; y < height; ++y) {
        g.r[5] = Words<N>(row(y + 3) + hColumn);
        const __m128i v = _mm_avg_epu8(Half(HorzSum<N>(row(y + (dy >> 1)))),
                                       Half(Tap16(g.r[0], g.r[1], g.r[2], g.r[3], g.r[4], g.r[5])));
        StoreBytes<N>(dst + static_cast<intptr_t>(y) * dstPitch, v);
        g.Slide();
    }
}

}  // namespace

void KelInterpolateLuma_SSE2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt32 dx,
                              KelInt32 dy, KelInt32 width, KelInt32 height) {
    const KelInt32 vectorWidth = width & ~3;
    KelInt32 x = 0;
    for (; x + 8 <= vectorWidth; x += 8) LumaGroup<8>(src + x, srcPitch, dst + x, dstPitch, dx, dy, height);
    if (x < vectorWidth) LumaGroup<4>(src + x, srcPitch, dst + x, dstPitch, dx, dy, height);
    if (vectorWidth < width)
        KelInterpolateLuma_C_(src + vectorWidth, srcPitch, dst + vectorWidth, dstPitch, dx, dy, width - vectorWidth,
                              height);
}

namespace {

// Two samples (the chroma of a 4x4 luma block) as bytes.
inline __m128i Bytes2(const KelUint8 *p) {
    KelUint16 v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
}
inline void StoreBytes2(KelUint8 *p, __m128i bytes) {
    const KelUint16 v = static_cast<KelUint16>(_mm_cvtsi128_si32(bytes));
    std::memcpy(p, &v, 2);
}
template <int N>
inline __m128i ChromaBytes(const KelUint8 *p) {
    if constexpr (N == 2) {
        return Bytes2(p);
    } else {
        return Bytes<N>(p);
    }
}
template <int N>
inline void ChromaStore(KelUint8 *p, __m128i bytes) {
    if constexpr (N == 2) {
        StoreBytes2(p, bytes);
    } else {
        StoreBytes<N>(p, bytes);
    }
}

// The weights factor by rows: the sum is (8 - yFrac) R(y) + yFrac R(y + 1)
// with R(y) = (8 - xFrac) s[x] + xFrac s[x + 1] of row y (at most 2040), so
// each row's R serves two output rows and the result is the same integer. A
// zero fraction reads no neighbour in its direction.
template <int N>
void ChromaGroup(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt32 xFrac,
                 KelInt32 yFrac, KelInt32 height) {
    const KelInt32 dxB = xFrac ? 1 : 0;
    const __m128i wLeft = _mm_set1_epi16(static_cast<short>(8 - xFrac));
    const __m128i wRight = _mm_set1_epi16(static_cast<short>(xFrac));
    const __m128i wTop = _mm_set1_epi16(static_cast<short>(8 - yFrac));
    const __m128i wBottom = _mm_set1_epi16(static_cast<short>(yFrac));
    const __m128i round = _mm_set1_epi16(32);
    const auto words = [](const KelUint8 *p) { return _mm_unpacklo_epi8(ChromaBytes<N>(p), kZero); };
    const auto rowSum = [&](const KelUint8 *p) {
        return _mm_add_epi16(_mm_mullo_epi16(words(p), wLeft), _mm_mullo_epi16(words(p + dxB), wRight));
    };
    __m128i top = rowSum(src);
    for (KelInt32 y = 0; y < height; ++y) {
        __m128i sum = _mm_mullo_epi16(top, wTop);
        if (yFrac != 0) {
            const __m128i bottom = rowSum(src + static_cast<intptr_t>(y + 1) * srcPitch);
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(bottom, wBottom));
            top = bottom;
        } else if (y + 1 < height) {
            top = rowSum(src + static_cast<intptr_t>(y + 1) * srcPitch);
        }
        const __m128i w = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
        ChromaStore<N>(dst + static_cast<intptr_t>(y) * dstPitch, _mm_packus_epi16(w, w));
    }
}

template <int N>
void CopyGroup(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt32 height) {
    for (KelInt32 y = 0; y < height; ++y)
        ChromaStore<N>(dst + static_cast<intptr_t>(y) * dstPitch, ChromaBytes<N>(src + static_cast<intptr_t>(y) * srcPitch));
}

}  // namespace

// Groups of eight, four and two columns (the chroma of 16, 8 and 4 luma
// samples); an odd last column alone.
void KelInterpolateChroma_SSE2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                KelInt32 xFrac, KelInt32 yFrac, KelInt32 width, KelInt32 height) {
    const bool copy = xFrac == 0 && yFrac == 0;
    KelInt32 x = 0;
    for (; x + 8 <= width; x += 8) {
        if (copy) {
            CopyGroup<8>(src + x, srcPitch, dst + x, dstPitch, height);
        } else {
            ChromaGroup<8>(src + x, srcPitch, dst + x, dstPitch, xFrac, yFrac, height);
        }
    }
    if (x + 4 <= width) {
        if (copy) {
            CopyGroup<4>(src + x, srcPitch, dst + x, dstPitch, height);
        } else {
            ChromaGroup<4>(src + x, srcPitch, dst + x, dstPitch, xFrac, yFrac, height);
        }
        x += 4;
    }
    if (x + 2 <= width) {
        if (copy) {
            CopyGroup<2>(src + x, srcPitch, dst + x, dstPitch, height);
        } else {
            ChromaGroup<2>(src + x, srcPitch, dst + x, dstPitch, xFrac, yFrac, height);
        }
        x += 2;
    }
    if (x < width) KelInterpolateChroma_C_(src + x, srcPitch, dst + x, dstPitch, xFrac, yFrac, width - x, height);
}
