// SSSE3 planar kernels. Only function-level target attributes enable SSSE3,
// so nothing from this file can be inlined into baseline code.
#include <immintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelPlanar.h"

#define KEL_PLANAR_SSSE3 __attribute__((target("ssse3")))

KEL_PLANAR_SSSE3 void KelPlanarUVDeinterlace_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first,
                                                    KelInt firstPitch, KelUint8 *second, KelInt secondPitch,
                                                    KelUint width, KelUint height) {
    // Bytes 0, 2, ..., 14 to the low half and 1, 3, ..., 15 to the high half.
    const __m128i gather = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = src + static_cast<ptrdiff_t>(srcPitch) * y;
        KelUint8 *f = first + static_cast<ptrdiff_t>(firstPitch) * y;
        KelUint8 *g = second + static_cast<ptrdiff_t>(secondPitch) * y;
        KelUint j = 0;
        for (; j + 16 <= width; j += 16) {
            const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * j)), gather);
            const __m128i b =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * j + 16)), gather);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(f + j), _mm_unpacklo_epi64(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(g + j), _mm_unpackhi_epi64(a, b));
        }
        for (; j < width; ++j) {
            f[j] = s[2 * j];
            g[j] = s[2 * j + 1];
        }
    }
}

// The mirrors walk the destination forwards and the source backwards, sixteen
// bytes (eight pairs for the split) at a time reversed by one shuffle; the
// columns the vectors leave are done as the portable kernel does them.
KEL_PLANAR_SSSE3 void KelPlanarMirror_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                             KelUint width, KelUint height) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = src + static_cast<ptrdiff_t>(srcPitch) * y;
        KelUint8 *d = dst + static_cast<ptrdiff_t>(dstPitch) * y;
        KelUint x = 0;
        // Destination bytes x .. x+31 come from source bytes width-32-x .. width-1-x.
        for (; x + 32 <= width; x += 32) {
            const KelUint8 *from = s + (width - 32 - x);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_shuffle_epi8(a, reverse));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x + 16), _mm_shuffle_epi8(b, reverse));
        }
        for (; x + 16 <= width; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + (width - 16 - x)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_shuffle_epi8(a, reverse));
        }
        for (; x < width; ++x) {
            d[x] = s[width - 1 - x];
        }
    }
}

KEL_PLANAR_SSSE3 void KelPlanarUVDeinterlaceMirror_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first,
                                                          KelInt firstPitch, KelUint8 *second, KelInt secondPitch,
                                                          KelUint width, KelUint height) {
    // Eight pairs reversed: the even bytes from last to first into the low
    // half, the odd bytes likewise into the high half.
    const __m128i gather = _mm_setr_epi8(14, 12, 10, 8, 6, 4, 2, 0, 15, 13, 11, 9, 7, 5, 3, 1);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = src + static_cast<ptrdiff_t>(srcPitch) * y;
        KelUint8 *f = first + static_cast<ptrdiff_t>(firstPitch) * y;
        KelUint8 *g = second + static_cast<ptrdiff_t>(secondPitch) * y;
        KelUint k = 0;
        // Destination columns k .. k+15 come from pairs width-16-k .. width-1-k.
        for (; k + 16 <= width; k += 16) {
            const KelUint8 *from = s + 2 * (width - 16 - k);
            const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16)), gather);
            const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)), gather);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(f + k), _mm_unpacklo_epi64(hi, lo));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(g + k), _mm_unpackhi_epi64(hi, lo));
        }
        for (; k < width; ++k) {
            f[k] = s[2 * (width - 1 - k)];
            g[k] = s[2 * (width - 1 - k) + 1];
        }
    }
}
