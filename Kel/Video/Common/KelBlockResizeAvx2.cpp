// AVX2 forms of the 2x2 mean resizer, once and twice: 32 outputs a step,
// from a 64-byte span of each of two source rows (once) or a 128-byte span
// of each of four (twice). The pair sums come from pmaddubsw as in the
// SSSE3 form; (s * 8192 + 16384) >> 15 of the rounding multiply is
// (s + 2) >> 2 exactly, so the bytes are the portable kernel's. The target
// attribute enables AVX2 for this file's functions alone; the dispatch
// chooses them on processors that have it.
#include <immintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelBlockResizeInternal.h"

#define KEL_RESIZE_AVX2 __attribute__((target("avx2")))

using namespace kelresize;

namespace {

KEL_RESIZE_AVX2 inline __m256i Load32(const KelUint8 *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The first-pass means (2x2, rounded) of rows a and b over 32 source columns,
// as words in order: lane j the mean of columns 2j and 2j + 1.
KEL_RESIZE_AVX2 inline __m256i Means32Words(const KelUint8 *a, const KelUint8 *b, __m256i ones, __m256i round) {
    return _mm256_mulhrs_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(Load32(a), ones), _mm256_maddubs_epi16(Load32(b), ones)), round);
}

// The second pass over 16 first-pass means of each of two pairs of rows
// (words in order, upper and lower pair) and the next 16 (upper1, lower1):
// the vertical sums, then the horizontal pairs of them summed by hadd, which
// works within 128-bit lanes: outputs 0-3, 8-11 | 4-7, 12-15 as words.
KEL_RESIZE_AVX2 inline __m256i Second16(__m256i upper0, __m256i lower0, __m256i upper1, __m256i lower1,
                                        __m256i round) {
    return _mm256_mulhrs_epi16(
        _mm256_hadd_epi16(_mm256_add_epi16(upper0, lower0), _mm256_add_epi16(upper1, lower1)), round);
}

}  // namespace

KEL_RESIZE_AVX2 void KelResizeBlk4To1_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                            KelUint width, KelUint height) {
    const __m256i ones = _mm256_set1_epi8(1), round = _mm256_set1_epi16(8192);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *a = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y));
        const KelUint8 *b = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y) + 1);
        KelUint8 *d = Row(dst, dstPitch, y);
        // One index steps the sources (scaled by two) and the output: the
        // loop's own work is an add, a compare and a branch.
        const size_t whole = width & ~31u;
        for (size_t i = 0; i < whole; i += 32) {
            // Outputs i..i+7 and i+8..i+15 in the two halves of lo, i+16.. and
            // i+24.. in those of hi.
            const __m256i lo =
                _mm256_add_epi16(_mm256_maddubs_epi16(Load32(a + 2 * i), ones), _mm256_maddubs_epi16(Load32(b + 2 * i), ones));
            const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(Load32(a + 2 * i + 32), ones),
                                                _mm256_maddubs_epi16(Load32(b + 2 * i + 32), ones));
            const __m256i packed =
                _mm256_packus_epi16(_mm256_mulhrs_epi16(lo, round), _mm256_mulhrs_epi16(hi, round));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), _mm256_permute4x64_epi64(packed, 0xD8));
        }
        KelUint x = static_cast<KelUint>(whole);
        if (x + 16 <= width) {
            const KelUint8 *pa = a + 2 * static_cast<size_t>(x), *pb = b + 2 * static_cast<size_t>(x);
            const __m256i s = _mm256_add_epi16(
                _mm256_maddubs_epi16(Load32(pa), ones), _mm256_maddubs_epi16(Load32(pb), ones));
            const __m256i r = _mm256_mulhrs_epi16(s, round);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x),
                             _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
            x += 16;
        }
        for (; x < width; ++x) {
            d[x] = Mean2x2(a, b, x);
        }
    }
}

KEL_RESIZE_AVX2 void KelResizeBlk4To1Twice_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst,
                                                 KelInt dstPitch, KelUint width, KelUint height) {
    // 32 outputs a step from 128 columns of the four rows; the first pass's
    // means stay in registers as words, summed down and then across (hadd)
    // without being packed to bytes in between. hadd and the pack work
    // within 128-bit lanes, so the step's outputs come out in groups of four
    // as 0, 2, 4, 6 | 1, 3, 5, 7, put in order by one dword permutation.
    const __m256i ones = _mm256_set1_epi8(1), round = _mm256_set1_epi16(8192);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const KelUint whole = width & ~31u;
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r[4];
        TwiceRows(src, srcPitch, y, r);
        KelUint8 *d = Row(dst, dstPitch, y);
        for (size_t x = 0; x < whole; x += 32) {
            const size_t c = 4 * x;
            // First-pass means 0-15, 16-31, 32-47, 48-63 of the upper pair
            // of rows (t) and the lower pair (b), as words.
            const __m256i t0 = Means32Words(r[0] + c, r[1] + c, ones, round);
            const __m256i b0 = Means32Words(r[2] + c, r[3] + c, ones, round);
            const __m256i t1 = Means32Words(r[0] + c + 32, r[1] + c + 32, ones, round);
            const __m256i b1 = Means32Words(r[2] + c + 32, r[3] + c + 32, ones, round);
            const __m256i lo = Second16(t0, b0, t1, b1, round);
            const __m256i t2 = Means32Words(r[0] + c + 64, r[1] + c + 64, ones, round);
            const __m256i b2 = Means32Words(r[2] + c + 64, r[3] + c + 64, ones, round);
            const __m256i t3 = Means32Words(r[0] + c + 96, r[1] + c + 96, ones, round);
            const __m256i b3 = Means32Words(r[2] + c + 96, r[3] + c + 96, ones, round);
            const __m256i hi = Second16(t2, b2, t3, b3, round);
            // Dwords 0-3 hold outputs 0-3, 8-11, 16-19, 24-27 and 4-7 those
            // four groups on.
            const __m256i packed = _mm256_packus_epi16(lo, hi);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x), _mm256_permutevar8x32_epi32(packed, order));
        }
    }
    // The columns past the last whole step: the 128-bit form, same bytes.
    if (whole < width) {
        KelResizeBlk4To1Twice_SSSE3_(src + 4 * static_cast<size_t>(whole), srcPitch, dst + whole, dstPitch,
                                     width - whole, height);
    }
}
