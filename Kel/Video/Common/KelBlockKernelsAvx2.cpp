// AVX2 variants of the 16-wide block distortions: two rows per 256-bit
// register, one psadbw for both. The target attribute enables AVX2 for these
// functions alone; callers choose them from the processor's features.
#include <immintrin.h>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

#define KEL_BLOCK_AVX2 __attribute__((target("avx2")))

namespace {

using kelvideokernels::Row;

// Rows y and y + 1 of a 16-wide block in one register.
KEL_BLOCK_AVX2 inline __m256i TwoRows(const KelUint8 *p, KelInt pitch, KelUint y) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Row(p, pitch, y)));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Row(p, pitch, y + 1)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <KelUint H>
KEL_BLOCK_AVX2 KelUint Sad16(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    __m256i acc = _mm256_setzero_si256();
    for (KelUint y = 0; y < H; y += 2) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(TwoRows(a, ap, y), TwoRows(b, bp, y)));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<KelUint>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

}  // namespace

KEL_BLOCK_AVX2 KelUint KelSAD16x16Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return Sad16<16>(a, ap, b, bp);
}
KEL_BLOCK_AVX2 KelUint KelSAD16x8Blk_AVX2_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return Sad16<8>(a, ap, b, bp);
}
