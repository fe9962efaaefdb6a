// Scalar kernels shared by the portable and SSE2 filter variants, so both
// compute edges and remainders with the same code.
#ifndef KEL_VIDEO_COMMON_KELLPFINTERNAL_H
#define KEL_VIDEO_COMMON_KELLPFINTERNAL_H

#include <cstddef>
#include <cstring>

#include "Kel/Utils/KelTypes.h"

namespace kellpf {

inline const KelUint8 *Row(const KelUint8 *p, KelInt pitch, ptrdiff_t row) {
    return p + static_cast<ptrdiff_t>(pitch) * row;
}
inline KelUint8 *Row(KelUint8 *p, KelInt pitch, ptrdiff_t row) { return p + static_cast<ptrdiff_t>(pitch) * row; }

// Full kernel at column x of row r with rows a (above) and b (below).
inline KelUint8 Full(const KelUint8 *a, const KelUint8 *r, const KelUint8 *b, KelUint x) {
    const KelUint s8 = a[x - 1] + a[x] + a[x + 1] + r[x - 1] + r[x + 1] + b[x - 1] + b[x] + b[x + 1];
    return static_cast<KelUint8>((8 * r[x] + s8 + 8) >> 4);
}
// Side kernel: n is the one horizontal neighbour's column.
inline KelUint8 Side(const KelUint8 *a, const KelUint8 *r, const KelUint8 *b, KelUint x, KelUint n) {
    return static_cast<KelUint8>((3 * r[x] + r[n] + a[x] + a[n] + b[x] + b[n] + 4) >> 3);
}
inline KelUint8 OpenRow(const KelUint8 *r, const KelUint8 *v, KelUint x) {
    return static_cast<KelUint8>((r[x - 1] + 4 * r[x] + r[x + 1] + 2 * v[x] + 4) >> 3);
}
inline KelUint8 OpenCorner(const KelUint8 *r, const KelUint8 *v, KelUint x, KelUint n) {
    return static_cast<KelUint8>((2 * r[x] + r[n] + v[x] + 2) >> 2);
}

// The whole-frame filter's sample (x, y) of a width x height region: the
// outermost columns, and the first (last) row when top (bottom) is false,
// keep the source sample.
inline KelUint8 WholeFrameAt(const KelUint8 *src, KelInt pitch, KelUint width, KelUint height, bool top, bool bottom,
                             KelUint x, KelUint y) {
    const KelUint8 *r = Row(src, pitch, y);
    if (x == 0 || x + 1 >= width || (y == 0 && !top) || (y + 1 == height && !bottom)) {
        return r[x];
    }
    return Full(Row(src, pitch, static_cast<ptrdiff_t>(y) - 1), r, Row(src, pitch, static_cast<ptrdiff_t>(y) + 1), x);
}

// Output (x, y) of the halving filter: the rounded mean of the 2x2 group of
// whole-frame filtered samples at (2x, 2y).
inline KelUint8 HalveAt(const KelUint8 *src, KelInt pitch, KelUint width, KelUint height, bool top, bool bottom,
                        KelUint x, KelUint y) {
    const KelUint s = WholeFrameAt(src, pitch, width, height, top, bottom, 2 * x, 2 * y) +
                      WholeFrameAt(src, pitch, width, height, top, bottom, 2 * x + 1, 2 * y) +
                      WholeFrameAt(src, pitch, width, height, top, bottom, 2 * x, 2 * y + 1) +
                      WholeFrameAt(src, pitch, width, height, top, bottom, 2 * x + 1, 2 * y + 1);
    return static_cast<KelUint8>((s + 2) >> 2);
}

// Whether output row y of the halving filter has both of its source rows
// filtered (not kept), with the rows above and below them readable.
inline bool HalveRowIsInner(KelUint y, KelUint height, bool top, bool bottom) {
    return (y > 0 || top) && (2 * y + 2 < height || bottom);
}

// The halving filter's output row y by the scalar kernel, columns [x0, x1).
inline void HalveRowScalar(const KelUint8 *src, KelInt pitch, KelUint width, KelUint height, bool top, bool bottom,
                           KelUint y, KelUint x0, KelUint x1, KelUint8 *d) {
    for (KelUint x = x0; x < x1; ++x) {
        d[x] = HalveAt(src, pitch, width, height, top, bottom, x, y);
    }
}

// Output x of an inner row of the halving filter (HalveRowIsInner), rows
// holding the source rows above, at, below and two below the row's first
// source row: only the outermost columns keep their samples.
inline KelUint8 HalveInnerAt(const KelUint8 *const rows[4], KelUint width, KelUint x) {
    KelUint s = 2;
    for (int i = 1; i <= 2; ++i) {
        for (KelUint c = 2 * x; c <= 2 * x + 1; ++c) {
            s += (c == 0 || c + 1 >= width) ? rows[i][c] : Full(rows[i - 1], rows[i], rows[i + 1], c);
        }
    }
    return static_cast<KelUint8>(s >> 2);
}

// The 5x5 value of column x of row y: bits 8..15 of the 32-bit sum.
inline KelUint8 Window5(const KelUint8 *src, KelInt pitch, ptrdiff_t y, ptrdiff_t x, KelUint strength) {
    KelUint s25 = 0;
    for (ptrdiff_t dy = -2; dy <= 2; ++dy) {
        const KelUint8 *r = Row(src, pitch, y + dy);
        for (ptrdiff_t dx = -2; dx <= 2; ++dx) {
            s25 += r[x + dx];
        }
    }
    const KelUint c = Row(src, pitch, y)[x];
    const KelUint sum = c * (256u - 24u * strength) + strength * (s25 - c) + 128u;
    return static_cast<KelUint8>(sum >> 8);
}

// Sharpening shift: values are at most 12 bits wide, so any shift past 15
// gives what 15 gives (and stays defined).
inline KelUint SharpenShift(KelUint shift) { return shift > 15 ? 15 : shift; }

inline KelUint8 SharpenSample(const KelUint8 *la, const KelUint8 *l, const KelUint8 *lb, KelUint x, KelUint8 s,
                              KelUint shift) {
    const KelInt s8 = la[x - 1] + la[x] + la[x + 1] + l[x - 1] + l[x + 1] + lb[x - 1] + lb[x] + lb[x + 1];
    const KelInt d = (8 * l[x] - s8) >> shift;  // arithmetic: rounds towards minus infinity
    const KelInt v = s + d;
    return static_cast<KelUint8>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace kellpf

#endif
