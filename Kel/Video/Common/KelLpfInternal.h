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
