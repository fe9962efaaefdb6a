// Pieces shared by the portable, SSE2, SSSE3 and AVX2 block resizers.
#ifndef KEL_VIDEO_COMMON_KELBLOCKRESIZEINTERNAL_H
#define KEL_VIDEO_COMMON_KELBLOCKRESIZEINTERNAL_H

#include <emmintrin.h>

#include <cstddef>

#include "Kel/Utils/KelTypes.h"

namespace kelresize {

inline const KelUint8 *Row(const KelUint8 *p, KelInt pitch, ptrdiff_t row) {
    return p + static_cast<ptrdiff_t>(pitch) * row;
}
inline KelUint8 *Row(KelUint8 *p, KelInt pitch, ptrdiff_t row) { return p + static_cast<ptrdiff_t>(pitch) * row; }

// One output of the 2x2 mean resizer at column x of rows a and b, rounded.
inline KelUint8 Mean2x2(const KelUint8 *a, const KelUint8 *b, KelUint x) {
    return static_cast<KelUint8>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
}

// One output of the 2x2 mean applied twice at column x of source rows r[0..3]:
// the rounded mean of the four rounded 2x2 means of the 4x4 group.
inline KelUint8 Mean2x2Twice(const KelUint8 *const r[4], KelUint x) {
    const KelUint tl = Mean2x2(r[0], r[1], 2 * x), tr = Mean2x2(r[0], r[1], 2 * x + 1);
    const KelUint bl = Mean2x2(r[2], r[3], 2 * x), br = Mean2x2(r[2], r[3], 2 * x + 1);
    return static_cast<KelUint8>((tl + tr + bl + br + 2) >> 2);
}

// The four source rows of output row y of the 2x2 mean applied twice.
inline void TwiceRows(const KelUint8 *src, KelInt pitch, KelUint y, const KelUint8 *r[4]) {
    for (int i = 0; i < 4; ++i) r[i] = Row(src, pitch, 4 * static_cast<ptrdiff_t>(y) + i);
}

// The four source rows of output row y of the low-pass resizer, edges resolved.
inline void LpfRows(const KelUint8 *src, KelInt pitch, KelUint y, KelUint height, bool above, bool below,
                    const KelUint8 *rows[4]) {
    const ptrdiff_t last = 2 * static_cast<ptrdiff_t>(height) - 1;
    for (int i = 0; i < 4; ++i) {
        ptrdiff_t r = 2 * static_cast<ptrdiff_t>(y) - 1 + i;
        if (r < 0 && !above) {
            r = 0;
        } else if (r > last && !below) {
            r = last;
        }
        rows[i] = Row(src, pitch, r);
    }
}

// One output of the low-pass resizer at column x (columns clamp to the block).
inline KelUint8 LpfOne(const KelUint8 *const rows[4], KelUint x, KelUint width) {
    const ptrdiff_t last = 2 * static_cast<ptrdiff_t>(width) - 1;
    ptrdiff_t c[4];
    for (int i = 0; i < 4; ++i) {
        const ptrdiff_t v = 2 * static_cast<ptrdiff_t>(x) - 1 + i;
        c[i] = v < 0 ? 0 : (v > last ? last : v);
    }
    const KelUint outer = rows[0][c[0]] + 2 * rows[0][c[1]] + 2 * rows[0][c[2]] + rows[0][c[3]] + rows[3][c[0]] +
                          2 * rows[3][c[1]] + 2 * rows[3][c[2]] + rows[3][c[3]];
    const KelUint inner = 2 * (rows[1][c[0]] + rows[1][c[3]] + rows[2][c[0]] + rows[2][c[3]]) +
                          11 * (rows[1][c[1]] + rows[1][c[2]] + rows[2][c[1]] + rows[2][c[2]]);
    return static_cast<KelUint8>((outer + inner + 32) >> 6);
}

inline KelUint8 Tap1331(KelUint a, KelUint b, KelUint c, KelUint d) {
    return static_cast<KelUint8>((a + d + 3 * (b + c) + 4) >> 3);
}

// One 4x4 group at s (pitch) to 3x3 at d.
inline void Group16To9(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) {
    const KelUint8 *r0 = s, *r1 = Row(s, sp, 1), *r2 = Row(s, sp, 2), *r3 = Row(s, sp, 3);
    KelUint8 *d0 = d, *d1 = Row(d, dp, 1), *d2 = Row(d, dp, 2);
    auto w = [](KelUint v) { return static_cast<KelUint8>((v + 128) >> 8); };
    d0[0] = w(177 * r0[0] + 36 * r0[1] + 36 * r1[0] + 7 * r1[1]);
    d0[1] = w(107 * (r0[1] + r0[2]) + 21 * (r1[1] + r1[2]));
    d0[2] = w(177 * r0[3] + 36 * r0[2] + 36 * r1[3] + 7 * r1[2]);
    d1[0] = w(107 * (r1[0] + r2[0]) + 21 * (r1[1] + r2[1]));
    d1[1] = static_cast<KelUint8>((r1[1] + r1[2] + r2[1] + r2[2] + 2) >> 2);
    d1[2] = w(107 * (r1[3] + r2[3]) + 21 * (r1[2] + r2[2]));
    d2[0] = w(177 * r3[0] + 36 * r3[1] + 36 * r2[0] + 7 * r2[1]);
    d2[1] = w(107 * (r3[1] + r3[2]) + 21 * (r2[1] + r2[2]));
    d2[2] = w(177 * r3[3] + 36 * r3[2] + 36 * r2[3] + 7 * r2[2]);
}

// The nine outputs of Group16To9 for eight groups side by side: r[i][j] holds
// sample (i, j) of each group in a 16-bit lane. Every sum stays below 65536,
// so unsigned lanes hold it.
inline void Groups16To9(const __m128i r[4][4], __m128i o[3][3]) {
    const __m128i round = _mm_set1_epi16(static_cast<short>(128));
    const auto mul = [](__m128i v, int k) { return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(k))); };
    const auto scale = [&](__m128i v) { return _mm_srli_epi16(_mm_add_epi16(v, round), 8); };
    const auto corner = [&](__m128i near, __m128i side, __m128i below, __m128i diagonal) {
        return scale(_mm_add_epi16(_mm_add_epi16(mul(near, 177), mul(side, 36)),
                                   _mm_add_epi16(mul(below, 36), mul(diagonal, 7))));
    };
    const auto edge = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
        return scale(_mm_add_epi16(mul(_mm_add_epi16(a, b), 107), mul(_mm_add_epi16(c, d), 21)));
    };
    o[0][0] = corner(r[0][0], r[0][1], r[1][0], r[1][1]);
    o[0][1] = edge(r[0][1], r[0][2], r[1][1], r[1][2]);
    o[0][2] = corner(r[0][3], r[0][2], r[1][3], r[1][2]);
    o[1][0] = edge(r[1][0], r[2][0], r[1][1], r[2][1]);
    o[1][1] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(r[1][1], r[1][2]), _mm_add_epi16(r[2][1], r[2][2])),
                      _mm_set1_epi16(2)),
        2);
    o[1][2] = edge(r[1][3], r[2][3], r[1][2], r[2][2]);
    o[2][0] = corner(r[3][0], r[3][1], r[2][0], r[2][1]);
    o[2][1] = edge(r[3][1], r[3][2], r[2][1], r[2][2]);
    o[2][2] = corner(r[3][3], r[3][2], r[2][3], r[2][2]);
}

}  // namespace kelresize

#endif
