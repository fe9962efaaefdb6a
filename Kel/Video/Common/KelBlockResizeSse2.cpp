// SSE2 block resizers. Vector steps read only samples inside the source block
// (and the rows the flags open); remainders use the portable scalar pieces.
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelBlockResizeInternal.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

using namespace kelresize;

namespace {

using kelvideokernels::Load16;
using kelvideokernels::LoadWidened8;
using kelvideokernels::StorePacked8;

// Even and odd bytes of 16 source bytes as 16-bit lanes.
inline void EvenOdd(__m128i v, __m128i *even, __m128i *odd) {
    *even = _mm_and_si128(v, _mm_set1_epi16(0x00FF));
    *odd = _mm_srli_epi16(v, 8);
}

// The eight first-pass means (2x2, rounded) of rows a and b over 16 source
// columns, as 16-bit lanes.
inline __m128i Means16(const KelUint8 *a, const KelUint8 *b) {
    // The odd lanes come from a logical shift, so they stay in 0..255. A sum of four samples plus
    // the rounding 2 is at most 1022 and cannot overflow a 16-bit lane.
    __m128i ae, ao, be, bo;
    EvenOdd(Load16(a), &ae, &ao);
    EvenOdd(Load16(b), &be, &bo);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(ae, ao), _mm_add_epi16(_mm_add_epi16(be, bo), _mm_set1_epi16(2)));
    return _mm_srli_epi16(sum, 2);
}

}  // namespace

// Halves both dimensions with a 4x4 low-pass filter. The outer rows weigh 1 2 2 1 and the inner
// rows 2 11 11 2, which add up to 64, so each output is (sum + 32) >> 6. A flat area of 100 gives
// 6400 + 32 = 6432, and 6432 >> 6 is 100 again. The largest sum is 255 * 64 + 32 = 16352, which is
// why 16-bit lanes are enough.
void KelLpfResizeBlk4To1_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                               KelUint height, KelBool rowAbove, KelBool rowBelow) {
    // Small blocks go whole to the portable kernel. Past this test width is at least 24, so the
    // vector loop runs at least twice a row: for width 24 it covers outputs 1..8 and 9..16 and
    // leaves 17..23 to the scalar loop.
    if (width < 24 || height <= 2) {
        KelLpfResizeBlk4To1_C_(src, srcPitch, dst, dstPitch, width, height, rowAbove, rowBelow);
        return;
    }
    const __m128i two = _mm_set1_epi16(2), eleven = _mm_set1_epi16(11), round = _mm_set1_epi16(32);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *rows[4];
        LpfRows(src, srcPitch, y, height, rowAbove, rowBelow, rows);
        KelUint8 *d = Row(dst, dstPitch, y);
        d[0] = LpfOne(rows, 0, width);  // the left edge repeats column 0
        // Starting at 1 keeps r[-1] below inside the row; at x = 0 it would read the byte before
        // column 0.
        KelUint x = 1;
        // Outputs x..x+7 read source columns 2x-1..2x+16, inside the block
        // while x + 8 < width.
        for (; x + 8 < width; x += 8) {
            __m128i sum = round;
            for (int i = 0; i < 4; ++i) {
                const KelUint8 *r = rows[i] + 2 * x;
                __m128i e, o;
                EvenOdd(Load16(r), &e, &o);
                // Neighbour columns are made by moving lanes instead of loading again. For x = 1,
                // o holds columns 3, 5 .. 17; shifting it up one lane and inserting column 1 gives
                // 1, 3 .. 15. Likewise e holds 2, 4 .. 16 and becomes 4, 6 .. 18 with r[16] in the
                // top lane.
                const __m128i left = _mm_insert_epi16(_mm_slli_si128(o, 2), r[-1], 0);     // columns 2x'-1
                const __m128i right = _mm_insert_epi16(_mm_srli_si128(e, 2), r[16], 7);    // columns 2x'+2
                const __m128i mid = _mm_add_epi16(e, o);
                const __m128i ends = _mm_add_epi16(left, right);
                sum = _mm_add_epi16(sum, (i == 0 || i == 3) ? _mm_add_epi16(ends, _mm_mullo_epi16(mid, two))
                                                            : _mm_add_epi16(_mm_mullo_epi16(ends, two),
                                                                            _mm_mullo_epi16(mid, eleven)));
            }
            StorePacked8(d + x, _mm_srli_epi16(sum, 6));
        }
        // The last output has its right-hand tap at column 2 * width, one past the block, so the
        // right edge must stay with LpfOne, which is given the width.
        for (; x < width; ++x) {
            d[x] = LpfOne(rows, x, width);
        }
    }
}

// Halves both dimensions with rounded 2x2 means. The filter has no taps outside its own 2x2
// square, so there are no edge cases, and the vector loop may run up to x + 8 == width, unlike the
// low-pass kernel. Width and height count outputs: 2 * height source rows are read.
void KelResizeBlk4To1_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                            KelUint height) {
    const __m128i two = _mm_set1_epi16(2);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *a = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y));
        const KelUint8 *b = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y) + 1);
        KelUint8 *d = Row(dst, dstPitch, y);
        KelUint x = 0;
        for (; x + 8 <= width; x += 8) {
            __m128i ae, ao, be, bo;
            EvenOdd(Load16(a + 2 * x), &ae, &ao);
            EvenOdd(Load16(b + 2 * x), &be, &bo);
            // Samples 10, 11 over 12, 14 add up to 47; with the rounding 2 that is 49, and 49 >> 2
            // gives 12.
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(ae, ao), _mm_add_epi16(_mm_add_epi16(be, bo), two));
            StorePacked8(d + x, _mm_srli_epi16(sum, 2));
        }
        for (; x < width; ++x) {
            d[x] = Mean2x2(a, b, x);
        }
    }
}

// Quarters both dimensions with two rounded 2x2 passes, and both roundings must stay to match the
// scalar remainder. Squares summing to 2, 2, 2 and 0 have means 1, 1, 1 and 0, and the second pass
// gives (3 + 2) >> 2 = 1; a single rounding over all 16 samples would give (6 + 8) >> 4 = 0.
void KelResizeBlk4To1Twice_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                 KelUint width, KelUint height) {
    // Eight outputs a step from 32 columns of the four rows; the first pass's
    // means stay in registers, the second pass's pair sums come from pmaddwd.
    const __m128i ones = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r[4];
        TwiceRows(src, srcPitch, y, r);
        KelUint8 *d = Row(dst, dstPitch, y);
        KelUint x = 0;
        for (; x + 8 <= width; x += 8) {
            const size_t c = 4 * static_cast<size_t>(x);
            // Each lane adds an upper mean to the one directly below it, so two neighbouring lanes
            // hold the four means of one output. The multiply by ones then adds such a pair into
            // one 32-bit lane.
            const __m128i lo = _mm_add_epi16(Means16(r[0] + c, r[1] + c), Means16(r[2] + c, r[3] + c));
            const __m128i hi =
                _mm_add_epi16(Means16(r[0] + c + 16, r[1] + c + 16), Means16(r[2] + c + 16, r[3] + c + 16));
            const __m128i qlo = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(lo, ones), two), 2);
            const __m128i qhi = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(hi, ones), two), 2);
            StorePacked8(d + x, _mm_packs_epi32(qlo, qhi));
        }
        for (; x < width; ++x) {
            d[x] = Mean2x2Twice(r, x);
        }
    }
}

// Quarters both dimensions with the taps 1 3 3 1, first down the columns into work, then along
// each work row into dst. The caller's work buffer must hold 4 * width * height bytes, because its
// rows are packed without padding. Each pass rounds with (sum + 4) >> 3, the taps adding up to 8.
void KelResizeBlk16To1_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 *work,
                             KelUint width, KelUint height) {
    const size_t columns = 4 * static_cast<size_t>(width);
    const __m128i three = _mm_set1_epi16(3), four = _mm_set1_epi16(4);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r0 = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y));
        const KelUint8 *r1 = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y) + 1);
        const KelUint8 *r2 = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y) + 2);
        const KelUint8 *r3 = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y) + 3);
        KelUint8 *w = work + y * columns;
        size_t c = 0;
        // The column count is a multiple of 4 but not always of 8. Width 5 has 20 columns: 16 go
        // through this loop and 4 through the scalar one.
        for (; c + 8 <= columns; c += 8) {
            const __m128i outer = _mm_add_epi16(LoadWidened8(r0 + c), LoadWidened8(r3 + c));
            const __m128i inner = _mm_add_epi16(LoadWidened8(r1 + c), LoadWidened8(r2 + c));
            // Column samples 10, 20, 30, 40 give 10 + 40 + 3 * 50 = 200, then 204 >> 3 = 25. The
            // largest value, 2044, fits a lane.
            const __m128i v = _mm_add_epi16(_mm_add_epi16(outer, _mm_mullo_epi16(inner, three)), four);
            StorePacked8(w + c, _mm_srli_epi16(v, 3));
        }
        for (; c < columns; ++c) {
            w[c] = Tap1331(r0[c], r1[c], r2[c], r3[c]);
        }
    }
    const __m128i taps = _mm_setr_epi16(1, 3, 3, 1, 1, 3, 3, 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(4);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *w = work + y * columns;
        KelUint8 *d = Row(dst, dstPitch, y);
        KelUint x = 0;
        for (; x + 4 <= width; x += 4) {
            const __m128i v = Load16(w + 4 * x);
            // Per output: (w0 + 3 w1) and (3 w2 + w3) as 32-bit lanes.
            __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), taps);
            __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), taps);
            // The multiply leaves first half, second half, first half, second half for two
            // outputs. This order puts both first halves in the low 64 bits and both second halves
            // in the high ones, so the unpacks below line up all four outputs in sequence for one
            // addition.
            lo = _mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 1, 2, 0));
            hi = _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
            const __m128i out = _mm_srli_epi32(_mm_add_epi32(sum, round), 3);
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(out, out), zero);
            const KelInt32 bytes = _mm_cvtsi128_si32(packed);
            // Only four outputs are ready, so exactly four bytes are written; a wider store could
            // run past the end of the row. The memcpy also works at any alignment of d + x.
            memcpy(d + x, &bytes, 4);
        }
        for (; x < width; ++x) {
            d[x] = Tap1331(w[4 * x], w[4 * x + 1], w[4 * x + 2], w[4 * x + 3]);
        }
    }
}

// Turns each 4x4 source group into 3x3 outputs. Only whole groups are processed: width 26 gives 8
// groups, or 24 outputs a row, and a height that is not a multiple of 3 is rounded down in the
// same way.
void KelResizeBlk16To9_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                             KelUint height) {
    // Eight groups side by side (32 source columns, 24 outputs) a step, one
    // group per 16-bit lane.
    const KelUint groups = width / 3;
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    for (KelUint m = 0; m < height / 3; ++m) {
        const KelUint8 *s = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(m));
        KelUint8 *d = Row(dst, dstPitch, 3 * static_cast<ptrdiff_t>(m));
        KelUint k = 0;
        for (; k + 8 <= groups; k += 8) {
            __m128i r[4][4];  // r[i][j]: sample (i, j) of each of the eight groups
            for (int i = 0; i < 4; ++i) {
                const KelUint8 *row = Row(s, srcPitch, i) + 4 * k;
                const __m128i a = Load16(row), b = Load16(row + 16);
                for (int j = 0; j < 4; ++j) {
                    // Each 32-bit lane holds the four samples of one group in a row, so shifting
                    // by 8 * j and masking isolates sample j. Packing the two halves puts group k
                    // + g in 16-bit lane g, the layout Groups16To9 works on.
                    const __m128i sa = _mm_and_si128(_mm_srli_epi32(a, 8 * j), byteMask);
                    const __m128i sb = _mm_and_si128(_mm_srli_epi32(b, 8 * j), byteMask);
                    r[i][j] = _mm_packs_epi32(sa, sb);
                }
            }
            __m128i o[3][3];
            Groups16To9(r, o);
            for (int i = 0; i < 3; ++i) {
                // The results lie by position, one vector for each output column, while dst needs
                // the three outputs of a group side by side. They are spilled to memory and
                // interleaved by scalar code. The alignment is required by _mm_store_si128.
                alignas(16) KelUint16 lanes[3][8];
                for (int j = 0; j < 3; ++j) {
                    _mm_store_si128(reinterpret_cast<__m128i *>(lanes[j]), o[i][j]);
                }
                KelUint8 *out = Row(d, dstPitch, i) + 3 * k;
                for (int g = 0; g < 8; ++g) {
                    out[3 * g] = static_cast<KelUint8>(lanes[0][g]);
                    out[3 * g + 1] = static_cast<KelUint8>(lanes[1][g]);
                    out[3 * g + 2] = static_cast<KelUint8>(lanes[2][g]);
                }
            }
        }
        // Up to seven leftover groups are done one at a time.
        for (; k < groups; ++k) {
            Group16To9(s + 4 * k, srcPitch, d + 3 * k, dstPitch);
        }
    }
}
