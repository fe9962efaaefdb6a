// SSE2 forms of the interpolation kernels, eight (or four) samples at a time
// in 16-bit lanes, reading the samples the portable variants read.
//
// Chroma: the bilinear weights of the eighth-sample position (products stay
// below 2^14). The one-dimensional cases of the portable variant are the same
// weights with one fraction 0; the neighbours a zero weight does not need are
// not read.
//
// Luma: the half samples b (horizontal), h (vertical) and j (centre, its
// second six-tap in 32-bit lanes) of the standard, rounded and clipped, and
// the quarter samples as rounding averages of two of them or of a half and an
// integer sample. Columns that do not fill a group of four go to the portable
// variant.
#include <emmintrin.h>

#include <cstring>
#include <initializer_list>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"

namespace {

inline __m128i Load(const KelUint8 *p, int n) {
    if (n == 8) return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
    KelInt32 v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

inline void Store(KelUint8 *p, __m128i words, int n) {
    const __m128i bytes = _mm_packus_epi16(words, words);
    if (n == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), bytes);
    } else {
        const KelInt32 v = _mm_cvtsi128_si32(bytes);
        std::memcpy(p, &v, 4);
    }
}

}  // namespace

namespace {

const __m128i kZero = _mm_setzero_si128();

inline __m128i Clip255(__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, kZero), _mm_set1_epi16(255)); }

// Six-tap a - 5b + 20c + 20d - 5e + f in 16-bit lanes.
inline __m128i Tap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i af = _mm_add_epi16(a, f), be = _mm_add_epi16(b, e), cd = _mm_add_epi16(c, d);
    return _mm_add_epi16(_mm_sub_epi16(af, _mm_add_epi16(_mm_slli_epi16(be, 2), be)),
                         _mm_add_epi16(_mm_slli_epi16(cd, 4), _mm_slli_epi16(cd, 2)));
}

struct LumaRow {
    const KelUint8 *s;  // the row's sample at the group's first column
    KelInt32 pitch;
    int n;
    __m128i G(int dx, int dy) const { return Load(s + dy * pitch + dx, n); }
    // Vertical six-tap sum at column offset dx (not rounded).
    __m128i V(int dx) const {
        return Tap16(G(dx, -2), G(dx, -1), G(dx, 0), G(dx, 1), G(dx, 2), G(dx, 3));
    }
    __m128i B(int dy) const {
        return Clip255(_mm_srai_epi16(
            _mm_add_epi16(Tap16(G(-2, dy), G(-1, dy), G(0, dy), G(1, dy), G(2, dy), G(3, dy)), _mm_set1_epi16(16)), 5));
    }
    __m128i H(int dx) const { return Clip255(_mm_srai_epi16(_mm_add_epi16(V(dx), _mm_set1_epi16(16)), 5)); }
    __m128i J() const {
        const __m128i v[6] = {V(-2), V(-1), V(0), V(1), V(2), V(3)};
        const __m128i af = _mm_add_epi16(v[0], v[5]), be = _mm_add_epi16(v[1], v[4]), cd = _mm_add_epi16(v[2], v[3]);
        const auto tap32 = [](__m128i a, __m128i b, __m128i c) {
            const __m128i five = _mm_add_epi32(_mm_slli_epi32(b, 2), b);
            const __m128i twenty = _mm_add_epi32(_mm_slli_epi32(c, 4), _mm_slli_epi32(c, 2));
            return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(a, five), twenty), _mm_set1_epi32(512)),
                                  10);
        };
        const auto lo = [](__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); };
        const auto hi = [](__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); };
        return Clip255(_mm_packs_epi32(tap32(lo(af), lo(be), lo(cd)), tap32(hi(af), hi(be), hi(cd))));
    }
};

inline __m128i Avg(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }

}  // namespace

void KelInterpolateLuma_SSE2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt32 dx,
                              KelInt32 dy, KelInt32 width, KelInt32 height) {
    const KelInt32 vectorWidth = width & ~3;
    for (KelInt32 y = 0; y < height; ++y) {
        KelInt32 x = 0;
        for (const int n : {8, 4}) {
            for (; x + n <= vectorWidth; x += n) {
                const LumaRow r{src + y * srcPitch + x, srcPitch, n};
                __m128i v;
                if (dy == 0) {
                    v = dx == 0 ? r.G(0, 0) : r.B(0);
                    if (dx == 1) v = Avg(v, r.G(0, 0));
                    if (dx == 3) v = Avg(v, r.G(1, 0));
                } else if (dx == 0) {
                    v = r.H(0);
                    if (dy == 1) v = Avg(v, r.G(0, 0));
                    if (dy == 3) v = Avg(v, r.G(0, 1));
                } else if (dy == 2) {
                    v = r.J();
                    if (dx == 1) v = Avg(v, r.H(0));
                    if (dx == 3) v = Avg(v, r.H(1));
                } else if (dx == 2) {
                    v = Avg(r.J(), r.B(dy == 1 ? 0 : 1));
                } else {
                    v = Avg(r.B(dy >> 1), r.H(dx >> 1));
                }
                Store(dst + y * dstPitch + x, v, n);
            }
        }
    }
    if (vectorWidth < width)
        KelInterpolateLuma_C_(src + vectorWidth, srcPitch, dst + vectorWidth, dstPitch, dx, dy, width - vectorWidth,
                              height);
}

void KelInterpolateChroma_SSE2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                KelInt32 xFrac, KelInt32 yFrac, KelInt32 width, KelInt32 height) {
    if (xFrac == 0 && yFrac == 0) {
        for (KelInt32 y = 0; y < height; ++y)
            if (width > 0) std::memcpy(dst + y * dstPitch, src + y * srcPitch, static_cast<size_t>(width));
        return;
    }
    // The weights factor by rows: the sum is (8 - yFrac) R(y) + yFrac R(y + 1)
    // with R(y) = (8 - xFrac) s[x] + xFrac s[x + 1] of row y (at most 2040),
    // so each row's R serves two output rows and the result is the same
    // integer. A zero fraction reads no neighbour in its direction.
    const KelInt32 dxB = xFrac ? 1 : 0;
    const __m128i wLeft = _mm_set1_epi16(static_cast<short>(8 - xFrac));
    const __m128i wRight = _mm_set1_epi16(static_cast<short>(xFrac));
    const __m128i wTop = _mm_set1_epi16(static_cast<short>(8 - yFrac));
    const __m128i wBottom = _mm_set1_epi16(static_cast<short>(yFrac));
    const __m128i round = _mm_set1_epi16(32);
    const auto rowSum = [&](const KelUint8 *p, int n) {
        return _mm_add_epi16(_mm_mullo_epi16(Load(p, n), wLeft), _mm_mullo_epi16(Load(p + dxB, n), wRight));
    };
    KelInt32 x = 0;
    for (const int n : {8, 4}) {
        for (; x + n <= width; x += n) {
            __m128i top = rowSum(src + x, n);
            for (KelInt32 y = 0; y < height; ++y) {
                __m128i sum = _mm_mullo_epi16(top, wTop);
                if (yFrac != 0) {
                    const __m128i bottom = rowSum(src + (y + 1) * srcPitch + x, n);
                    sum = _mm_add_epi16(sum, _mm_mullo_epi16(bottom, wBottom));
                    top = bottom;
                } else if (y + 1 < height) {
                    top = rowSum(src + (y + 1) * srcPitch + x, n);
                }
                Store(dst + y * dstPitch + x, _mm_srli_epi16(_mm_add_epi16(sum, round), 6), n);
            }
        }
    }
    const KelInt32 dyC = yFrac ? srcPitch : 0;
    for (KelInt32 y = 0; y < height; ++y) {
        const KelUint8 *s = src + y * srcPitch;
        KelUint8 *d = dst + y * dstPitch;
        for (KelInt32 c = x; c < width; ++c) {
            const KelInt32 A = s[c], B = s[c + dxB], C = s[c + dyC], D = s[c + dyC + dxB];
            d[c] = static_cast<KelUint8>(((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B +
                                          (8 - xFrac) * yFrac * C + xFrac * yFrac * D + 32) >> 6);
        }
    }
}
