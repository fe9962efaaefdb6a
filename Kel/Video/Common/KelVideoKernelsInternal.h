// Helpers shared by the pixel kernels of this folder (not part of the
// module's interface): rows of a pitched region, and the unaligned loads and
// stores of the SSE2 variants, named by how many bytes they move.
#ifndef KEL_VIDEO_COMMON_KELVIDEOKERNELSINTERNAL_H
#define KEL_VIDEO_COMMON_KELVIDEOKERNELSINTERNAL_H

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "Kel/Utils/KelTypes.h"

namespace kelvideokernels {

// Row `row` of a region whose rows are `pitch` elements apart; the pitch may
// be negative (a picture stored bottom up), so the product is signed and
// pointer-wide.
template <typename T>
inline T *Row(T *p, KelInt pitch, KelUint row) {
    return p + static_cast<ptrdiff_t>(pitch) * static_cast<ptrdiff_t>(row);
}

inline __m128i Load16(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline __m128i Load8(const void *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(p)); }
inline __m128i Load4(const void *p) {
    KelInt32 v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void Store16(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
inline void Store8(void *p, __m128i v) { _mm_storel_epi64(static_cast<__m128i *>(p), v); }
inline void Store4(void *p, __m128i v) {
    const KelInt32 x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}
// Eight bytes widened to eight 16-bit lanes, and back with unsigned saturation.
inline __m128i LoadWidened8(const void *p) { return _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128()); }
inline void StorePacked8(void *p, __m128i v) { Store8(p, _mm_packus_epi16(v, v)); }

}  // namespace kelvideokernels

#endif
