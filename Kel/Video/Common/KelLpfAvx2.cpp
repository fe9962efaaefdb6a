// AVX2 form of the whole-frame 3x3 low-pass filter: sixteen samples a step
// in the 16-bit lanes of one register. It reads only samples its portable
// twin reads (each step's columns x-1..x+16 lie inside the row); the
// outermost columns and the remainder use the portable scalar kernel. The
// target attribute enables AVX2 for these functions alone; callers choose
// them from the processor's features.
#include <immintrin.h>

#include <cstring>

#include "Kel/Video/Common/KelLpf.h"
#include "Kel/Video/Common/KelLpfInternal.h"

#define KEL_LPF_AVX2 __attribute__((target("avx2")))

using namespace kellpf;

namespace {

// Sixteen samples from p + x, widened to 16-bit lanes.
KEL_LPF_AVX2 inline __m256i Widened16(const KelUint8 *p, KelUint x) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x)));
}

// Full-kernel samples of columns 1..width-2 of one row.
KEL_LPF_AVX2 void FullRowAvx2(const KelUint8 *a, const KelUint8 *r, const KelUint8 *b, KelUint8 *d, KelUint width) {
    KelUint x = 1;
    const __m256i eight = _mm256_set1_epi16(8);
    // (8c + S8 + 8) >> 4, S8 the sum of the eight neighbours (at most 4,088).
    for (; x + 16 <= width - 1; x += 16) {
        const __m256i above = _mm256_add_epi16(_mm256_add_epi16(Widened16(a, x - 1), Widened16(a, x)), Widened16(a, x + 1));
        const __m256i below = _mm256_add_epi16(_mm256_add_epi16(Widened16(b, x - 1), Widened16(b, x)), Widened16(b, x + 1));
        const __m256i sides = _mm256_add_epi16(Widened16(r, x - 1), Widened16(r, x + 1));
        const __m256i c8 = _mm256_slli_epi16(Widened16(r, x), 3);
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(above, below), _mm256_add_epi16(sides, c8));
        const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, eight), 4);
        const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), packed);
    }
    for (; x + 1 < width; ++x) d[x] = Full(a, r, b, x);
}

}  // namespace

KEL_LPF_AVX2 void KelLpf3x3WholeFrame_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height,
                                            KelUint8 *dst, KelInt dstPitch, KelBool top, KelBool bottom) {
    if (width < 16 || height < 3) {
        KelLpf3x3WholeFrame_C_(src, srcPitch, width, height, dst, dstPitch, top, bottom);
        return;
    }
    KelUint begin = 0, end = height;
    if (!bottom) {
        std::memcpy(Row(dst, dstPitch, height - 1), Row(src, srcPitch, height - 1), width);
        end = height - 1;
    }
    if (!top) {
        std::memcpy(dst, src, width);
        begin = 1;
    }
    for (KelUint y = begin; y < end; ++y) {
        const KelUint8 *r = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        d[0] = r[0];
        FullRowAvx2(Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1), r,
                    Row(src, srcPitch, static_cast<ptrdiff_t>(y) + 1), d, width);
        d[width - 1] = r[width - 1];
    }
}
