// Per-sample code shared by the packed-format conversion variants.
#ifndef KEL_VIDEO_COMMON_KELPACKEDYUVINTERNAL_H
#define KEL_VIDEO_COMMON_KELPACKEDYUVINTERNAL_H

#include <cstddef>

#include "Kel/Video/Common/KelColorConvertInternal.h"
#include "Kel/Video/Common/KelPackedYuv.h"

namespace kelpacked {

// Byte offsets of Y0, U, Y1, V inside a pair.
struct Order {
    int y0, u, y1, v;
};
inline constexpr Order kYuy2{0, 1, 2, 3};
inline constexpr Order kUyvy{1, 0, 3, 2};

inline ptrdiff_t Off(KelUint32 row, KelInt32 pitch) { return static_cast<ptrdiff_t>(row) * pitch; }

// Orients a source by the sign of the height; returns |height|.
inline KelUint32 Orient(const KelUint8 *&src, KelInt32 &pitch, KelInt32 height) {
    if (height >= 0) return static_cast<KelUint32>(height);
    const KelUint32 h = 0u - static_cast<KelUint32>(height);
    src += Off(h - 1, pitch);
    pitch = -pitch;
    return h;
}

// Packed 4:2:2 pairs [j0, j1) of row pairs [0, H/2) and the odd last row (all pairs).
inline void Packed422Rows(const Order &o, KelUint8 *dy, KelInt32 yp, KelUint8 *du, KelInt32 up, KelUint8 *dv,
                          KelInt32 vp, const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 h, KelUint32 j0) {
    for (KelUint32 i = 0; i < h / 2; ++i) {
        const KelUint8 *r0 = src + Off(2 * i, sp), *r1 = r0 + sp;
        KelUint8 *y0 = dy + Off(2 * i, yp), *y1 = y0 + yp;
        for (KelUint32 j = j0; j < w / 2; ++j) {
            const KelUint8 *a = r0 + 4 * j, *b = r1 + 4 * j;
            y0[2 * j] = a[o.y0];
            y0[2 * j + 1] = a[o.y1];
            y1[2 * j] = b[o.y0];
            y1[2 * j + 1] = b[o.y1];
            du[Off(i, up) + j] = static_cast<KelUint8>((a[o.u] + b[o.u] + 1) >> 1);
            dv[Off(i, vp) + j] = static_cast<KelUint8>((a[o.v] + b[o.v] + 1) >> 1);
        }
    }
}

inline void Packed422OddRow(const Order &o, KelUint8 *dy, KelInt32 yp, KelUint8 *du, KelInt32 up, KelUint8 *dv,
                            KelInt32 vp, const KelUint8 *src, KelInt32 sp, KelUint32 w, KelUint32 h) {
    if ((h & 1) == 0) return;
    const KelUint8 *r = src + Off(h - 1, sp);
    KelUint8 *y0 = dy + Off(h - 1, yp), *y1 = y0 + yp;
    for (KelUint32 j = 0; j < w / 2; ++j) {
        const KelUint8 *a = r + 4 * j;
        y0[2 * j] = y1[2 * j] = a[o.y0];
        y0[2 * j + 1] = y1[2 * j + 1] = a[o.y1];
        du[Off(h / 2, up) + j] = a[o.u];
        dv[Off(h / 2, vp) + j] = a[o.v];
    }
}

void Packed422ToI420(const Order &o, KEL_TO_I420_ARGS);
void Packed422ToI420Rotation(const Order &o, KelPackedToI420Fn upright, KEL_TO_I420_ROTATION_ARGS);
void M420Rows(KelUint8 *dy, KelInt32 yp, KelUint8 *du, KelInt32 up, KelUint8 *dv, KelInt32 vp, const KelUint8 *src,
              KelInt32 sp, KelUint32 w, KelUint32 groups, KelUint32 j0);
// The noise start words of one dithered packed output (zero without dither).
kelcolor::DitherStart PackedDitherStart(KelInt32 dither);
// Pairs j0.. of every row pair, with noise from the given start words.
void I420ToPacked(const Order &o, KEL_FROM_I420_DITHER_ARGS, KelUint32 j0, const kelcolor::DitherStart &d);
// The SSE2 body with given start words (the tests pin them).
void I420ToPackedSse2(const Order &o, KEL_FROM_I420_DITHER_ARGS, const kelcolor::DitherStart &d);
// j0: the first pixel pair of each row pair still to convert (the rows are
// already oriented when j0 > 0).
// yuv2 (signed chroma, full-range luma) pairs j0.. of every row pair.
void Yuv2ToI420(KEL_TO_I420_ARGS, KelUint32 j0);
void Rgb24ToI420(int r, int g, int b, KEL_TO_I420_ARGS, KelUint32 j0 = 0);

}  // namespace kelpacked

#endif
