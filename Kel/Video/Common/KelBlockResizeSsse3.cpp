// SSSE3 block resizers. pmaddubsw forms the weighted sums of neighbouring
// bytes in one step, so each kernel reads every source row once per step with
// no widening or lane inserts; the sums are the portable kernels' integers, so
// the bytes are the same. Vector steps read only samples the SSE2 variants
// read; remainders use the portable scalar pieces. Only function-level target
// attributes enable SSSE3, so nothing here can be inlined into baseline code.
#include <immintrin.h>

#include <cstring>

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelBlockResizeInternal.h"

#define KEL_RESIZE_SSSE3 __attribute__((target("ssse3")))
#define KEL_RESIZE_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

using namespace kelresize;

namespace {

KEL_RESIZE_SSSE3_INLINE __m128i Load(const KelUint8 *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The sixteen first-pass means (2x2, rounded: (s * 8192 + 16384) >> 15 of the
// rounding multiply is (s + 2) >> 2 exactly) of rows a and b over 32 source
// columns, as bytes.
KEL_RESIZE_SSSE3_INLINE __m128i Means32(const KelUint8 *a, const KelUint8 *b, __m128i ones, __m128i round) {
    const __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(Load(a), ones), _mm_maddubs_epi16(Load(b), ones));
    const __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(Load(a + 16), ones), _mm_maddubs_epi16(Load(b + 16), ones));
    return _mm_packus_epi16(_mm_mulhrs_epi16(lo, round), _mm_mulhrs_epi16(hi, round));
}

KEL_RESIZE_SSSE3_INLINE __m128i PairWeights(int first, int second) {
    return _mm_set1_epi16(static_cast<short>((second << 8) | first));
}

// Eight low-pass outputs at columns x .. x+7 of one output row: per source
// row, taps (t0, t1) on the pairs starting at column 2x'-1 and (t1, t0) on the
// pairs starting at 2x'+1 give t0*c(2x'-1) + t1*(c(2x') + c(2x'+1)) + t0*c(2x'+2).
KEL_RESIZE_SSSE3_INLINE __m128i LpfEight(const KelUint8 *const rows[4], ptrdiff_t first, __m128i outerLeft,
                                         __m128i outerRight, __m128i innerLeft, __m128i innerRight) {
    __m128i sum = _mm_set1_epi16(32);
    for (int i = 0; i < 4; ++i) {
        const bool outer = i == 0 || i == 3;
        const KelUint8 *r = rows[i] + first;
        sum = _mm_add_epi16(sum, _mm_maddubs_epi16(Load(r - 1), outer ? outerLeft : innerLeft));
        sum = _mm_add_epi16(sum, _mm_maddubs_epi16(Load(r + 1), outer ? outerRight : innerRight));
    }
    return _mm_srli_epi16(sum, 6);
}

// Sixteen columns from c of Tap1331 down the four rows, stored to w + c and
// returned.
KEL_RESIZE_SSSE3_INLINE __m128i Vertical1331(const KelUint8 *const r[4], size_t c, KelUint8 *w) {
    const __m128i oneThree = PairWeights(1, 3), threeOne = PairWeights(3, 1), four = _mm_set1_epi16(4);
    const __m128i a = Load(r[0] + c), b = Load(r[1] + c), e = Load(r[2] + c), f = Load(r[3] + c);
    const __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), oneThree),
                                     _mm_maddubs_epi16(_mm_unpacklo_epi8(e, f), threeOne));
    const __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), oneThree),
                                     _mm_maddubs_epi16(_mm_unpackhi_epi8(e, f), threeOne));
    const __m128i v = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, four), 3),
                                       _mm_srli_epi16(_mm_add_epi16(hi, four), 3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + c), v);
    return v;
}

}  // namespace

KEL_RESIZE_SSSE3 void KelLpfResizeBlk4To1_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst,
                                                 KelInt dstPitch, KelUint width, KelUint height, KelBool rowAbove,
                                                 KelBool rowBelow) {
    if (width < 24 || height <= 2) {
        KelLpfResizeBlk4To1_C_(src, srcPitch, dst, dstPitch, width, height, rowAbove, rowBelow);
        return;
    }
    // Row weights 1 2 2 1 on the outer rows and 2 11 11 2 on the inner ones.
    const __m128i outerLeft = PairWeights(1, 2), outerRight = PairWeights(2, 1);
    const __m128i innerLeft = PairWeights(2, 11), innerRight = PairWeights(11, 2);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *rows[4];
        LpfRows(src, srcPitch, y, height, rowAbove, rowBelow, rows);
        KelUint8 *d = Row(dst, dstPitch, y);
        d[0] = LpfOne(rows, 0, width);  // the left edge repeats column 0
        KelUint x = 1;
        // Outputs x..x+15 read source columns 2x-1..2x+32, inside the block
        // while x + 16 < width.
        for (; x + 16 < width; x += 16) {
            const ptrdiff_t c = 2 * static_cast<ptrdiff_t>(x);
            const __m128i lo = LpfEight(rows, c, outerLeft, outerRight, innerLeft, innerRight);
            const __m128i hi = LpfEight(rows, c + 16, outerLeft, outerRight, innerLeft, innerRight);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(lo, hi));
        }
        for (; x + 8 < width; x += 8) {
            const __m128i v = LpfEight(rows, 2 * static_cast<ptrdiff_t>(x), outerLeft, outerRight, innerLeft,
                                       innerRight);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(v, v));
        }
        for (; x < width; ++x) {
            d[x] = LpfOne(rows, x, width);
        }
    }
}

KEL_RESIZE_SSSE3 void KelResizeBlk4To1_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                              KelUint width, KelUint height) {
    const __m128i ones = _mm_set1_epi8(1), two = _mm_set1_epi16(2);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *a = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y));
        const KelUint8 *b = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y) + 1);
        KelUint8 *d = Row(dst, dstPitch, y);
        KelUint x = 0;
        for (; x + 16 <= width; x += 16) {
            const KelUint8 *pa = a + 2 * static_cast<size_t>(x), *pb = b + 2 * static_cast<size_t>(x);
            const __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(Load(pa), ones), _mm_maddubs_epi16(Load(pb), ones));
            const __m128i hi =
                _mm_add_epi16(_mm_maddubs_epi16(Load(pa + 16), ones), _mm_maddubs_epi16(Load(pb + 16), ones));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x),
                             _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, two), 2),
                                              _mm_srli_epi16(_mm_add_epi16(hi, two), 2)));
        }
        for (; x < width; ++x) {
            d[x] = Mean2x2(a, b, x);
        }
    }
}

KEL_RESIZE_SSSE3 void KelResizeBlk4To1Twice_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst,
                                                   KelInt dstPitch, KelUint width, KelUint height) {
    // The first pass's means stay in registers.
    const __m128i ones = _mm_set1_epi8(1), round = _mm_set1_epi16(8192);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r[4];
        TwiceRows(src, srcPitch, y, r);
        KelUint8 *d = Row(dst, dstPitch, y);
        KelUint x = 0;
        for (; x + 16 <= width; x += 16) {
            const size_t c = 4 * static_cast<size_t>(x);
            const __m128i top0 = Means32(r[0] + c, r[1] + c, ones, round);
            const __m128i bottom0 = Means32(r[2] + c, r[3] + c, ones, round);
            const __m128i top1 = Means32(r[0] + c + 32, r[1] + c + 32, ones, round);
            const __m128i bottom1 = Means32(r[2] + c + 32, r[3] + c + 32, ones, round);
            const __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(top0, ones), _mm_maddubs_epi16(bottom0, ones));
            const __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(top1, ones), _mm_maddubs_epi16(bottom1, ones));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x),
                             _mm_packus_epi16(_mm_mulhrs_epi16(lo, round), _mm_mulhrs_epi16(hi, round)));
        }
        for (; x < width; ++x) {
            d[x] = Mean2x2Twice(r, x);
        }
    }
}

KEL_RESIZE_SSSE3 void KelResizeBlk16To1_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                               KelUint8 *work, KelUint width, KelUint height) {
    // Both passes per row while its vertical sums are still in registers; the
    // work rows are written as the portable kernel writes them.
    const size_t columns = 4 * static_cast<size_t>(width);
    const __m128i taps = _mm_setr_epi8(1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1);
    const __m128i four = _mm_set1_epi16(4);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r[4];
        for (int i = 0; i < 4; ++i) {
            r[i] = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y) + i);
        }
        KelUint8 *w = work + y * columns;
        KelUint8 *d = Row(dst, dstPitch, y);
        size_t c = 0;
        for (; c + 32 <= columns; c += 32) {
            const __m128i v0 = Vertical1331(r, c, w), v1 = Vertical1331(r, c + 16, w);
            // (w0 + 3 w1) and (3 w2 + w3) per pair, then the two added.
            const __m128i sums = _mm_hadd_epi16(_mm_maddubs_epi16(v0, taps), _mm_maddubs_epi16(v1, taps));
            const __m128i out = _mm_srli_epi16(_mm_add_epi16(sums, four), 3);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d + c / 4), _mm_packus_epi16(out, out));
        }
        for (size_t k = c; k < columns; ++k) {
            w[k] = Tap1331(r[0][k], r[1][k], r[2][k], r[3][k]);
        }
        for (KelUint x = static_cast<KelUint>(c / 4); x < width; ++x) {
            d[x] = Tap1331(w[4 * x], w[4 * x + 1], w[4 * x + 2], w[4 * x + 3]);
        }
    }
}

namespace {

// One output row of four groups of the 4:3 reduction (16 source bytes a
// row): "near" and "far" pairs of weights on the near and far row give the
// two corner outputs of each group in 16-bit lanes 2g, 2g+1; the middle
// output comes from the rows shifted by one byte, in lane 2g. A corner
// weight of 177 does not fit a signed byte, so the near row is weighed
// twice (89 + 88 and 18 + 18).
struct Weights16To9 {
    __m128i cornerNearA, cornerNearB, cornerFar, edgeNearA, edgeNearB, edgeFar, middle, middleSum;
};

KEL_RESIZE_SSSE3_INLINE __m128i Round8(__m128i v) { return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(128)), 8); }

// The outer output rows (0 from rows 0 and 1, 2 from rows 3 and 2).
KEL_RESIZE_SSSE3_INLINE void OuterRow(__m128i nearRow, __m128i farRow, const Weights16To9 &w, __m128i *corners,
                                      __m128i *middle) {
    const __m128i nearShifted = _mm_srli_si128(nearRow, 1), farShifted = _mm_srli_si128(farRow, 1);
    *corners = Round8(_mm_add_epi16(
        _mm_add_epi16(_mm_maddubs_epi16(nearRow, w.cornerNearA), _mm_maddubs_epi16(nearRow, w.cornerNearB)),
        _mm_maddubs_epi16(farRow, w.cornerFar)));
    *middle = Round8(_mm_add_epi16(
        _mm_add_epi16(_mm_maddubs_epi16(nearShifted, w.edgeNearA), _mm_maddubs_epi16(nearShifted, w.edgeNearB)),
        _mm_maddubs_epi16(farShifted, w.edgeFar)));
}

// The middle output row (rows 1 and 2).
KEL_RESIZE_SSSE3_INLINE void MiddleRow(__m128i upper, __m128i lower, const Weights16To9 &w, __m128i *corners,
                                       __m128i *middle) {
    *corners = Round8(_mm_add_epi16(_mm_maddubs_epi16(upper, w.middle), _mm_maddubs_epi16(lower, w.middle)));
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(_mm_srli_si128(upper, 1), w.middleSum),
                                      _mm_maddubs_epi16(_mm_srli_si128(lower, 1), w.middleSum));
    *middle = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

KEL_RESIZE_SSSE3_INLINE __m128i Repeat4(int a, int b, int c, int d) {
    return _mm_set1_epi32(static_cast<int>((static_cast<unsigned>(d) << 24) | (static_cast<unsigned>(c) << 16) |
                                           (static_cast<unsigned>(b) << 8) | static_cast<unsigned>(a)));
}

}  // namespace

KEL_RESIZE_SSSE3 void KelResizeBlk16To9_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                               KelUint width, KelUint height) {
    // Eight groups side by side (32 source columns, 24 outputs) a step.
    const KelUint groups = width / 3;
    const Weights16To9 w{Repeat4(89, 18, 18, 89), Repeat4(88, 18, 18, 88), Repeat4(36, 7, 7, 36),
                         Repeat4(54, 54, 0, 0),   Repeat4(53, 53, 0, 0),   Repeat4(21, 21, 0, 0),
                         Repeat4(107, 21, 21, 107), Repeat4(1, 1, 0, 0)};
    // From the packed corners A (group g: bytes 2g, 2g+1) and middles B (byte
    // 2g): output bytes 0-15, then 16-23.
    const __m128i cornersLow = _mm_setr_epi8(0, -1, 1, 2, -1, 3, 4, -1, 5, 6, -1, 7, 8, -1, 9, 10);
    const __m128i middlesLow = _mm_setr_epi8(-1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1, -1);
    const __m128i cornersHigh = _mm_setr_epi8(-1, 11, 12, -1, 13, 14, -1, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i middlesHigh = _mm_setr_epi8(10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (KelUint m = 0; m < height / 3; ++m) {
        const KelUint8 *s = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(m));
        KelUint8 *d = Row(dst, dstPitch, 3 * static_cast<ptrdiff_t>(m));
        KelUint k = 0;
        for (; k + 8 <= groups; k += 8) {
            __m128i corners[3][2], middles[3][2];
            for (int half = 0; half < 2; ++half) {
                __m128i r[4];
                for (int i = 0; i < 4; ++i) {
                    r[i] = Load(Row(s, srcPitch, i) + 4 * k + 16 * half);
                }
                OuterRow(r[0], r[1], w, &corners[0][half], &middles[0][half]);
                MiddleRow(r[1], r[2], w, &corners[1][half], &middles[1][half]);
                OuterRow(r[3], r[2], w, &corners[2][half], &middles[2][half]);
            }
            for (int i = 0; i < 3; ++i) {
                const __m128i a = _mm_packus_epi16(corners[i][0], corners[i][1]);
                const __m128i b = _mm_packus_epi16(middles[i][0], middles[i][1]);
                KelUint8 *out = Row(d, dstPitch, i) + 3 * k;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                                 _mm_or_si128(_mm_shuffle_epi8(a, cornersLow), _mm_shuffle_epi8(b, middlesLow)));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16),
                                 _mm_or_si128(_mm_shuffle_epi8(a, cornersHigh), _mm_shuffle_epi8(b, middlesHigh)));
            }
        }
        for (; k < groups; ++k) {
            Group16To9(s + 4 * k, srcPitch, d + 3 * k, dstPitch);
        }
    }
}
