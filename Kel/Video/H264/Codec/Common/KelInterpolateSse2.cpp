// SSE2 form of the chroma interpolation: the bilinear weights of the eighth-
// sample position applied to eight (or four) samples at a time in 16-bit lanes
// (products stay below 2^14). The one-dimensional cases of the portable
// variant are the same weights with one fraction 0, and the neighbours a zero
// weight does not need are not read, as in the portable variant.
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

void KelInterpolateChroma_SSE2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                KelInt32 xFrac, KelInt32 yFrac, KelInt32 width, KelInt32 height) {
    if (xFrac == 0 && yFrac == 0) {
        for (KelInt32 y = 0; y < height; ++y)
            if (width > 0) std::memcpy(dst + y * dstPitch, src + y * srcPitch, static_cast<size_t>(width));
        return;
    }
    const KelInt32 dxB = xFrac ? 1 : 0, dyC = yFrac ? srcPitch : 0;
    const __m128i wA = _mm_set1_epi16(static_cast<short>((8 - xFrac) * (8 - yFrac)));
    const __m128i wB = _mm_set1_epi16(static_cast<short>(xFrac * (8 - yFrac)));
    const __m128i wC = _mm_set1_epi16(static_cast<short>((8 - xFrac) * yFrac));
    const __m128i wD = _mm_set1_epi16(static_cast<short>(xFrac * yFrac));
    const __m128i round = _mm_set1_epi16(32);
    for (KelInt32 y = 0; y < height; ++y) {
        const KelUint8 *s = src + y * srcPitch;
        KelUint8 *d = dst + y * dstPitch;
        KelInt32 x = 0;
        for (const int n : {8, 4}) {
            for (; x + n <= width; x += n) {
                const __m128i sum = _mm_add_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(Load(s + x, n), wA), _mm_mullo_epi16(Load(s + x + dxB, n), wB)),
                    _mm_add_epi16(_mm_mullo_epi16(Load(s + x + dyC, n), wC),
                                  _mm_mullo_epi16(Load(s + x + dyC + dxB, n), wD)));
                Store(d + x, _mm_srli_epi16(_mm_add_epi16(sum, round), 6), n);
            }
        }
        for (; x < width; ++x) {
            const KelInt32 A = s[x], B = s[x + dxB], C = s[x + dyC], D = s[x + dyC + dxB];
            d[x] = static_cast<KelUint8>(((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B +
                                          (8 - xFrac) * yFrac * C + xFrac * yFrac * D + 32) >> 6);
        }
    }
}
