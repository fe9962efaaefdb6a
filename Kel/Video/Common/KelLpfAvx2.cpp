// AVX2 form of the whole-frame 3x3 low-pass filter: sixteen samples a step
// in the 16-bit lanes of one register, two rows at once (the horizontal sums
// of the two middle rows serve both). It reads only samples its portable
// twin reads (each step's columns x-1..x+16 lie inside the row); the
// outermost columns and the remainder use the portable scalar kernel. The
// target attribute enables AVX2 for these functions alone; callers choose
// them from the processor's features. (Its fusion with the 2:1 reduction is
// KelLpfHalveAvx2.cpp.)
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

// The sum of three horizontal neighbours x-1, x, x+1 for sixteen columns;
// the middle samples widened go to *mid.
KEL_LPF_AVX2 inline __m256i Across3(const KelUint8 *p, KelUint x, __m256i *mid) {
    *mid = Widened16(p, x);
    return _mm256_add_epi16(_mm256_add_epi16(Widened16(p, x - 1), *mid), Widened16(p, x + 1));
}

// (7c + Ha + Hr + Hb + 8) >> 4 (the same sum as 8c + S8), stored as bytes.
KEL_LPF_AVX2 inline void StoreFull(KelUint8 *d, __m256i c, __m256i ha, __m256i hr, __m256i hb) {
    const __m256i c7 = _mm256_sub_epi16(_mm256_slli_epi16(c, 3), c);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(ha, hr), _mm256_add_epi16(hb, c7));
    const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Two rows at once (r0 and r1 = the row below it, a above r0, b below r1):
// the horizontal sums of r0 and r1 serve both rows.
KEL_LPF_AVX2 void FullRowPairAvx2(const KelUint8 *a, const KelUint8 *r0, const KelUint8 *r1, const KelUint8 *b,
                                  KelUint8 *d0, KelUint8 *d1, KelUint width) {
    KelUint x = 1;
    for (; x + 16 <= width - 1; x += 16) {
        __m256i c0, c1, unused;
        const __m256i ha = Across3(a, x, &unused), h0 = Across3(r0, x, &c0), h1 = Across3(r1, x, &c1);
        const __m256i hb = Across3(b, x, &unused);
        StoreFull(d0 + x, c0, ha, h0, h1);
        StoreFull(d1 + x, c1, h0, h1, hb);
    }
    for (; x + 1 < width; ++x) {
        d0[x] = Full(a, r0, r1, x);
        d1[x] = Full(r0, r1, b, x);
    }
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
    KelUint y = begin;
    for (; y + 1 < end; y += 2) {
        const KelUint8 *r0 = Row(src, srcPitch, y), *r1 = Row(src, srcPitch, y + 1);
        KelUint8 *d0 = Row(dst, dstPitch, y), *d1 = Row(dst, dstPitch, y + 1);
        d0[0] = r0[0];
        d1[0] = r1[0];
        FullRowPairAvx2(Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1), r0, r1, Row(src, srcPitch, y + 2), d0, d1,
                        width);
        d0[width - 1] = r0[width - 1];
        d1[width - 1] = r1[width - 1];
    }
    for (; y < end; ++y) {
        const KelUint8 *r = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        d[0] = r[0];
        FullRowAvx2(Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1), r,
                    Row(src, srcPitch, static_cast<ptrdiff_t>(y) + 1), d, width);
        d[width - 1] = r[width - 1];
    }
}
