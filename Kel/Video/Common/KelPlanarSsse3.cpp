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
