// Portable block resizers: they define the bytes of every variant.
#include "Kel/Video/Common/KelBlockResize.h"

#include "Kel/Video/Common/KelBlockResizeInternal.h"

using namespace kelresize;

// Output row y weighs source rows 2y - 1 to 2y + 2, so only the first and last output rows reach
// outside the block. With height 4 and rowBelow false, y = 3 asks for rows 5 to 8 and gets 5, 6,
// 7, 7.
void KelLpfResizeBlk4To1_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                            KelUint height, KelBool rowAbove, KelBool rowBelow) {
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *rows[4];
        LpfRows(src, srcPitch, y, height, rowAbove, rowBelow, rows);
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < width; ++x) {
            // The sixteen weights add up to 64, so a flat area keeps its value through the
            // rounding shift by 6.
            d[x] = LpfOne(rows, x, width);
        }
    }
}

void KelResizeBlk4To1_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                         KelUint height) {
    for (KelUint y = 0; y < height; ++y) {
        // The cast comes before the doubling so that the row offset is computed in signed pointer
        // width, not in KelUint.
        const KelUint8 *a = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y));
        const KelUint8 *b = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y) + 1);
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < width; ++x) {
            d[x] = Mean2x2(a, b, x);
        }
    }
}

// Rounding after each pass is part of the result: 2x2 sums of 2, 2, 0, 0 give means 1, 1, 0, 0 and
// then 1, where a single rounded mean of the 16 samples would give 0.
void KelResizeBlk4To1Twice_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                              KelUint height) {
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r[4];
        TwiceRows(src, srcPitch, y, r);
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < width; ++x) {
            d[x] = Mean2x2Twice(r, x);
        }
    }
}

void KelResizeBlk4To1Nn(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                        KelUint height) {
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *a = Row(src, srcPitch, 2 * static_cast<ptrdiff_t>(y));
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < width; ++x) {
            d[x] = a[2 * x];
        }
    }
}

void KelResizeBlk16To1_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 *work,
                          KelUint width, KelUint height) {
    // One row of work: the first pass reduces only the height, so each row still has all 4 * width
    // source columns, packed without padding.
    const size_t columns = 4 * static_cast<size_t>(width);
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r0 = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y));
        const KelUint8 *r1 = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y) + 1);
        const KelUint8 *r2 = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y) + 2);
        const KelUint8 *r3 = Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(y) + 3);
        KelUint8 *w = work + y * columns;
        for (size_t c = 0; c < columns; ++c) {
            // Vertical pass, rounded to bytes: 10, 20, 20, 30 gives (40 + 120 + 4) >> 3 = 20. As
            // both passes round, swapping them could change the output.
            w[c] = Tap1331(r0[c], r1[c], r2[c], r3[c]);
        }
    }
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *w = work + y * columns;
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < width; ++x) {
            d[x] = Tap1331(w[4 * x], w[4 * x + 1], w[4 * x + 2], w[4 * x + 3]);
        }
    }
}

void KelResizeBlk16To9_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                          KelUint height) {
    // The divisions drop any remainder: a height of 7 would leave output row 6 unwritten.
    for (KelUint m = 0; m < height / 3; ++m) {
        for (KelUint k = 0; k < width / 3; ++k) {
            // Groups share no samples: k = 1 reads columns 4 to 7 and writes columns 3 to 5.
            Group16To9(Row(src, srcPitch, 4 * static_cast<ptrdiff_t>(m)) + 4 * k, srcPitch,
                       Row(dst, dstPitch, 3 * static_cast<ptrdiff_t>(m)) + 3 * k, dstPitch);
        }
    }
}
