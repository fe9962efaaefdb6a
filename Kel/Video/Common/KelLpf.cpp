// Portable spatial filters: they define the bytes of every variant.
#include "Kel/Video/Common/KelLpf.h"

#include "Kel/Video/Common/KelLpfInternal.h"

using namespace kellpf;

// Picks a kernel for each row by which vertical neighbours may be read, then treats the first and
// last columns apart since each has a neighbour on one side only. Rows above are read from src
// after their dst rows are written, so the two areas must not overlap.
void KelLpf3x3_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                  KelInt dstPitch, KelBool top, KelBool bottom) {
    // A single row is copied whatever the flags say. Returning here also guarantees below that no
    // row is both first and last, and that height - 1 cannot wrap.
    if (height < 2) {
        if (height == 1) {
            memcpy(dst, src, width);
        }
        return;
    }
    const KelUint last = width - 1;
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *r = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        const bool firstRow = y == 0, lastRow = y == height - 1;
        // With height 4, top false and bottom true, row 0 is open and pairs with row 1 alone,
        // while row 3 takes the other branch and reads row 4, just outside the region.
        const bool open = (firstRow && !top) || (lastRow && !bottom);
        if (open) {
            const KelUint8 *v = firstRow ? Row(src, srcPitch, 1) : Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1);
            d[0] = OpenCorner(r, v, 0, 1);
            for (KelUint x = 1; x < last; ++x) {
                d[x] = OpenRow(r, v, x);
            }
            d[last] = OpenCorner(r, v, last, last - 1);
        } else {
            // The signed cast makes row 0 address row -1 when top is set; unsigned arithmetic
            // would wrap.
            const KelUint8 *a = Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1);
            const KelUint8 *b = Row(src, srcPitch, static_cast<ptrdiff_t>(y) + 1);
            d[0] = Side(a, r, b, 0, 1);
            for (KelUint x = 1; x < last; ++x) {
                d[x] = Full(a, r, b, x);
            }
            d[last] = Side(a, r, b, last, last - 1);
        }
    }
}

void KelLpf3x3WholeFrame_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                            KelInt dstPitch, KelBool top, KelBool bottom) {
    // Must come before the height - 1 and width - 1 below, which would wrap at zero.
    if (height == 0 || width == 0) {
        return;
    }
    KelUint begin = 0, end = height;
    // Kept rows are copied and cut from the loop's range. With height 1 and both flags false,
    // begin is 1 and end is 0, so the loop does not run.
    if (!bottom) {
        memcpy(Row(dst, dstPitch, height - 1), Row(src, srcPitch, height - 1), width);
        end = height - 1;
    }
    if (!top) {
        memcpy(dst, src, width);
        begin = 1;
    }
    for (KelUint y = begin; y < end; ++y) {
        const KelUint8 *a = Row(src, srcPitch, static_cast<ptrdiff_t>(y) - 1);
        const KelUint8 *r = Row(src, srcPitch, y);
        const KelUint8 *b = Row(src, srcPitch, static_cast<ptrdiff_t>(y) + 1);
        KelUint8 *d = Row(dst, dstPitch, y);
        if (width <= 2) {
            memcpy(d, r, width);
            continue;
        }
        d[0] = r[0];
        for (KelUint x = 1; x + 1 < width; ++x) {
            d[x] = Full(a, r, b, x);
        }
        d[width - 1] = r[width - 1];
    }
}

void KelLpf3x3WholeFrameHalve_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                                 KelInt dstPitch, KelBool top, KelBool bottom) {
    // Passes the full width and height because an odd last row or column yields no output yet is
    // still a neighbour: with height 5, source row 3 is filtered using row 4.
    for (KelUint y = 0; y < height / 2; ++y) {
        HalveRowScalar(src, srcPitch, width, height, top, bottom, y, 0, width / 2, Row(dst, dstPitch, y));
    }
}

void KelLpf5x5VariableStrength_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                                  KelInt dstPitch, KelUint8 * /*scratch*/, KelBool left, KelBool right, KelBool top,
                                  KelBool bottom, KelUint strength) {
    if (height < 2) {
        if (height == 1) {
            memcpy(dst, src, width);
        }
        return;
    }
    // The bounds are signed so that small regions work: height 3 with both flags false gives begin
    // 2 and end 1, and every row is copied.
    const ptrdiff_t rowBegin = top ? 0 : 2, rowEnd = bottom ? height : static_cast<ptrdiff_t>(height) - 2;
    const ptrdiff_t colBegin = left ? 0 : 2, colEnd = right ? width : static_cast<ptrdiff_t>(width) - 2;
    for (ptrdiff_t y = 0; y < static_cast<ptrdiff_t>(height); ++y) {
        const KelUint8 *r = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        if (y < rowBegin || y >= rowEnd) {
            memcpy(d, r, width);
            continue;
        }
        for (ptrdiff_t x = 0; x < static_cast<ptrdiff_t>(width); ++x) {
            d[x] = (x < colBegin || x >= colEnd) ? r[x] : Window5(src, srcPitch, y, x, strength);
        }
    }
}

void KelSharpen_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *lowPass,
                   KelInt lowPassPitch, KelUint8 *dst, KelInt dstPitch, KelUint shift) {
    // The low-pass copy is finished before dst is written, which is what lets dst be src. False
    // flags keep reads inside the picture.
    KelLpf3x3WholeFrame_C_(src, srcPitch, width, height, lowPass, lowPassPitch, false, false);
    shift = SharpenShift(shift);
    if (src != dst) {
        memcpy(dst, src, width);
    }
    for (KelUint y = 1; y + 1 < height; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        if (width <= 2) {
            // Source and destination may be the same row here, which memcpy does not allow.
            memmove(d, s, width);
            continue;
        }
        const KelUint8 *la = Row(lowPass, lowPassPitch, static_cast<ptrdiff_t>(y) - 1);
        const KelUint8 *l = Row(lowPass, lowPassPitch, y);
        const KelUint8 *lb = Row(lowPass, lowPassPitch, static_cast<ptrdiff_t>(y) + 1);
        d[0] = s[0];
        for (KelUint x = 1; x + 1 < width; ++x) {
            // Neighbours come from lowPass and only s[x] from the source, so samples already
            // sharpened in place are not read again.
            d[x] = SharpenSample(la, l, lb, x, s[x], shift);
        }
        d[width - 1] = s[width - 1];
    }
    const KelUint8 *sl = Row(src, srcPitch, height - 1);
    KelUint8 *dl = Row(dst, dstPitch, height - 1);
    if (height >= 2 && sl != dl) {
        memcpy(dl, sl, width);
    }
}
