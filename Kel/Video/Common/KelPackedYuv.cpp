/*
 * Converts packed 4:2:2, M420, 24-bit RGB and NV12/NV21 pictures to three-plane I420, and I420
 * back to packed 4:2:2, one picture per call. The exported functions at the end mostly choose a
 * byte order and pass it to a shared kernel in kelpacked. Kernels that take j0 start at that
 * chroma column, so a caller can do the columns before it by other means; the wrappers here start
 * at column 0. Chroma is halved vertically by a rounded mean of two rows on the way in and
 * repeated over two rows on the way out.
 */
#include "Kel/Video/Common/KelPackedYuv.h"

#include <algorithm>

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelColorConvertInternal.h"
#include "Kel/Video/Common/KelPackedYuvInternal.h"
#include "Kel/Video/Common/KelPlanar.h"

namespace kelpacked {

// Orient must run first: both later calls work with the row count it returns. The pairs of rows
// and a possible odd last row are then handled separately.
void Packed422ToI420(const Order &o, KEL_TO_I420_ARGS) {
    const KelUint32 h = Orient(src, srcPitch, height);
    Packed422Rows(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, h, 0);
    Packed422OddRow(o, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, h);
}

// Angle 0 goes to the upright converter. Other angles compute each I420 sample directly from the
// source and write it at its rotated place, so no intermediate picture is needed.
void Packed422ToI420Rotation(const Order &o, KelPackedToI420Fn upright, KEL_TO_I420_ROTATION_ARGS) {
    if (angle == 0) {
        upright(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
        return;
    }
    const KelUint32 h = Orient(src, srcPitch, height);
    if (h == 0) return;
    // The converted picture: wc x hc luma (an odd last row repeated, an odd
    // last column ignored), cw x ch chroma; then rotated exactly.
    const KelUint32 wc = width & ~1u, hc = h + (h & 1), cw = wc / 2, ch = hc / 2;
    // Four bytes hold two pixels, so x / 2 picks the group and the parity of x picks y0 or y1.
    // Clamping y repeats the last row: with h = 3, hc is 4 and luma row 3 reads source row 2.
    auto lumaAt = [&](KelUint32 x, KelUint32 y) {
        const KelUint8 *row = src + Off(std::min(y, h - 1), srcPitch);
        return row[4 * (x / 2) + ((x & 1) ? o.y1 : o.y0)];
    };
    // Chroma row i is the rounded mean of source rows 2i and 2i + 1. With h = 3 and i = 1 both
    // pointers name row 2, and the mean returns that row's value unchanged.
    auto chromaAt = [&](KelUint32 j, KelUint32 i, int offset) {
        const KelUint8 *a = src + Off(2 * i, srcPitch) + 4 * j;
        const KelUint8 *b = src + Off(std::min(2 * i + 1, h - 1), srcPitch) + 4 * j;
        return static_cast<KelUint8>((a[offset] + b[offset] + 1) >> 1);
    };
    // Maps a position in a w x hh plane to its rotated position. At 90 the top left sample goes to
    // the top right (clockwise); the last branch sends it to the bottom left and takes every angle
    // other than 90 and 180. Outside 180 the destination is hh wide and w high, so its pitches
    // must suit the swapped size.
    auto place = [&](KelUint32 x, KelUint32 y, KelUint32 w, KelUint32 hh, KelUint32 &dx, KelUint32 &dy) {
        if (angle == 90) {
            dx = hh - 1 - y, dy = x;
        } else if (angle == 180) {
            dx = w - 1 - x, dy = hh - 1 - y;
        } else {
            dx = y, dy = w - 1 - x;
        }
    };
    for (KelUint32 y = 0; y < hc; ++y) {
        for (KelUint32 x = 0; x < wc; ++x) {
            KelUint32 dx, dy;
            place(x, y, wc, hc, dx, dy);
            dstY[Off(dy, dstYPitch) + dx] = lumaAt(x, y);
        }
    }
    for (KelUint32 i = 0; i < ch; ++i) {
        for (KelUint32 j = 0; j < cw; ++j) {
            KelUint32 dx, dy;
            place(j, i, cw, ch, dx, dy);
            dstU[Off(dy, dstUPitch) + dx] = chromaAt(j, i, o.u);
            dstV[Off(dy, dstVPitch) + dx] = chromaAt(j, i, o.v);
        }
    }
}

// Writes chroma only; the luma parameters are unused and the caller copies luma itself. A group is
// two luma rows of w bytes followed by one row of U, V pairs, so chroma starts 2 * w bytes in, and
// sp is the distance between whole groups, not between rows.
void M420Rows(KelUint8 * /*dy*/, KelInt32 /*yp*/, KelUint8 *du, KelInt32 up, KelUint8 *dv, KelInt32 vp, const KelUint8 *src,
              KelInt32 sp, KelUint32 w, KelUint32 groups, KelUint32 j0) {
    for (KelUint32 i = 0; i < groups; ++i) {
        const KelUint8 *g = src + Off(i, sp);
        const KelUint8 *c = g + 2 * static_cast<size_t>(w);
        for (KelUint32 j = j0; j < w / 2; ++j) {
            du[Off(i, up) + j] = c[2 * j];
            dv[Off(i, vp) + j] = c[2 * j + 1];
        }
    }
}

// Without dithering nothing is drawn and the offsets stay zero. Otherwise the mask makes the
// chroma offsets multiples of 8 no larger than 16376 (0x1235 becomes 0x1230); the luma offset is
// kept as drawn.
kelcolor::DitherStart PackedDitherStart(KelInt32 dither) {
    kelcolor::DitherStart d{0, 0, 0};
    if (dither != 0) {
        d = kelcolor::DrawDitherStart();
        d.iU &= 0x3FF8u;
        d.iV &= 0x3FF8u;
    }
    return d;
}

// Works on 2x2 luma blocks, so an odd last row or column is not written. dither must not exceed 3,
// since the luma shift 3 - dither may not be negative.
void I420ToPacked(const Order &o, KEL_FROM_I420_DITHER_ARGS, KelUint32 j0, const kelcolor::DitherStart &d) {
    if (height < 2) return;
    // Noise rows advance by the width rounded up to 8: a width of 10 gives strides of 16 for luma
    // and 8 for chroma. The noise index depends only on the sample's position and the start
    // offsets, so starting at a later j0 gives the same bytes as a full pass.
    const KelUint32 wa = (width + 7) & ~7u, ca = ((width / 2) + 7) & ~7u;
    // Each rounding term is half of the divisor its shift stands for. At dither 1 a noise value of
    // 6 adds (6 + 2) >> 2 = 2 to luma and (6 + 4) >> 3 = 1 to chroma; higher levels shift less and
    // so add more noise. At level 3 luma is not shifted and needs no rounding.
    const int rY = dither == 1 ? 2 : (dither == 2 ? 1 : 0);
    const int rC = dither == 1 ? 4 : (dither == 2 ? 2 : 1);
    auto noise = [](KelUint32 index) { return static_cast<int>(KelTblDitherStd4[index % kKelDitherTableSize]); };
    auto clamp = [](int v) { return static_cast<KelUint8>(std::clamp(v, 0, 255)); };
    for (KelUint32 i = 0; i < height / 2; ++i) {
        for (KelUint32 j = j0; j < width / 2; ++j) {
            int u = srcU[Off(i, srcUPitch) + j], v = srcV[Off(i, srcVPitch) + j];
            if (dither != 0) {
                u = clamp(u + ((noise(d.iU + i * ca + j) + rC) >> (4 - dither)));
                v = clamp(v + ((noise(d.iV + i * ca + j) + rC) >> (4 - dither)));
            }
            for (KelUint32 r = 0; r < 2; ++r) {
                const KelUint32 y = 2 * i + r;
                int y0 = srcY[Off(y, srcYPitch) + 2 * j], y1 = srcY[Off(y, srcYPitch) + 2 * j + 1];
                if (dither != 0) {
                    y0 = clamp(y0 + ((noise(d.iY + y * wa + 2 * j) + rY) >> (3 - dither)));
                    y1 = clamp(y1 + ((noise(d.iY + y * wa + 2 * j + 1) + rY) >> (3 - dither)));
                }
                KelUint8 *p = dst + Off(y, dstPitch) + 4 * j;
                p[o.y0] = static_cast<KelUint8>(y0);
                p[o.u] = static_cast<KelUint8>(u);
                p[o.y1] = static_cast<KelUint8>(y1);
                p[o.v] = static_cast<KelUint8>(v);
            }
        }
    }
}

// ri, gi and bi are the byte offsets of red, green and blue within a pixel. Odd sizes are padded
// to even, so the luma planes need room for column w and row h, and the chroma planes for the
// rounded-up halves.
void Rgb24ToI420(int ri, int gi, int bi, KEL_TO_I420_ARGS, KelUint32 j0) {
    const KelUint32 h = Orient(src, srcPitch, height);
    const KelUint32 w = width;
    if (w == 0 || h == 0) return;
    auto px = [&](KelUint32 x, KelUint32 y) { return src + Off(y, srcPitch) + 3 * static_cast<size_t>(x); };
    // The weights add up to 220, so black gives 16 and white gives (220 * 255 >> 8) + 16 = 235; no
    // clamp is needed.
    auto luma = [&](const KelUint8 *p) {
        return static_cast<KelUint8>(((66 * p[ri] + 129 * p[gi] + 25 * p[bi]) >> 8) + 16);
    };
    // The weights of each chroma term cancel, so any grey gives 0. The 128 bias is left out here
    // and added when the terms are averaged.
    auto cu = [&](const KelUint8 *p) { return (112 * p[bi] - 74 * p[gi] - 38 * p[ri]) >> 8; };
    auto cv = [&](const KelUint8 *p) { return (112 * p[ri] - 94 * p[gi] - 18 * p[bi]) >> 8; };
    auto clamp = [](int v) { return static_cast<KelUint8>(std::clamp(v, 0, 255)); };
    auto Y = [&](KelUint32 x, KelUint32 y) -> KelUint8 & { return dstY[Off(y, dstYPitch) + x]; };
    auto U = [&](KelUint32 j, KelUint32 i) -> KelUint8 & { return dstU[Off(i, dstUPitch) + j]; };
    auto V = [&](KelUint32 j, KelUint32 i) -> KelUint8 & { return dstV[Off(i, dstVPitch) + j]; };
    for (KelUint32 i = 0; i < h / 2; ++i) {
        for (KelUint32 j = j0; j < w / 2; ++j) {
            const KelUint8 *p[4] = {px(2 * j, 2 * i), px(2 * j + 1, 2 * i), px(2 * j, 2 * i + 1),
                                    px(2 * j + 1, 2 * i + 1)};
            Y(2 * j, 2 * i) = luma(p[0]);
            Y(2 * j + 1, 2 * i) = luma(p[1]);
            Y(2 * j, 2 * i + 1) = luma(p[2]);
            Y(2 * j + 1, 2 * i + 1) = luma(p[3]);
            // 514 is 4 * 128 + 2: the bias for four terms plus the rounding half. Four grey pixels
            // give 514 >> 2 = 128.
            U(j, i) = clamp((cu(p[0]) + cu(p[1]) + cu(p[2]) + cu(p[3]) + 514) >> 2);
            V(j, i) = clamp((cv(p[0]) + cv(p[1]) + cv(p[2]) + cv(p[3]) + 514) >> 2);
        }
        // The last pixel of an odd row fills luma columns w - 1 and w. Its chroma averages only
        // two pixels, hence 257 = 2 * 128 + 1.
        if (w & 1) {
            const KelUint8 *a = px(w - 1, 2 * i), *b = px(w - 1, 2 * i + 1);
            Y(w - 1, 2 * i) = Y(w, 2 * i) = luma(a);
            Y(w - 1, 2 * i + 1) = Y(w, 2 * i + 1) = luma(b);
            U(w / 2, i) = clamp((cu(a) + cu(b) + 257) >> 1);
            V(w / 2, i) = clamp((cv(a) + cv(b) + 257) >> 1);
        }
    }
    // The odd last row is written to luma rows h - 1 and h. This loop starts at 0 whatever j0 is,
    // so the row is converted in full here.
    if (h & 1) {
        const KelUint32 y = h - 1;
        for (KelUint32 j = 0; j < w / 2; ++j) {
            const KelUint8 *a = px(2 * j, y), *b = px(2 * j + 1, y);
            Y(2 * j, y) = Y(2 * j, h) = luma(a);
            Y(2 * j + 1, y) = Y(2 * j + 1, h) = luma(b);
            U(j, h / 2) = clamp((cu(a) + cu(b) + 257) >> 1);
            V(j, h / 2) = clamp((cv(a) + cv(b) + 257) >> 1);
        }
        if (w & 1) {
            // The corner is built from finished output, so it must come after the odd column and
            // odd row steps. With w = 5 and h = 3, luma is copied from row 1, and U(2, 1) is the
            // mean of U(2, 0) above and U(1, 1) to the left.
            if (w >= 2 && h >= 2) {
                Y(w - 1, h - 1) = Y(w - 1, h) = Y(w - 1, h - 2);
                Y(w, h - 1) = Y(w, h) = Y(w, h - 2);
                U(w / 2, h / 2) = static_cast<KelUint8>((U(w / 2, h / 2 - 1) + U(w / 2 - 1, h / 2) + 1) >> 1);
                V(w / 2, h / 2) = static_cast<KelUint8>((V(w / 2, h / 2 - 1) + V(w / 2 - 1, h / 2) + 1) >> 1);
            } else {
                // One row or one column: no neighbour above or to the left;
                // the corner pixel stands for itself.
                const KelUint8 *c = px(w - 1, h - 1);
                Y(w - 1, h - 1) = Y(w, h - 1) = Y(w - 1, h) = Y(w, h) = luma(c);
                U(w / 2, h / 2) = clamp(cu(c) + 128);
                V(w / 2, h / 2) = clamp(cv(c) + 128);
            }
        }
    }
}

// Luma is scaled from 0..255 to 16..235. Chroma bytes are read as signed around 0, so 0 becomes
// 128 and 127 becomes 240.
void Yuv2ToI420(KEL_TO_I420_ARGS, KelUint32 j0) {
    const KelUint32 h = Orient(src, srcPitch, height);
    auto luma = [](KelUint8 y) { return static_cast<KelUint8>(((y * 220) >> 8) + 16); };
    auto chroma = [](KelUint8 c) { return ((static_cast<KelInt8>(c) * 113) >> 7) + 128; };
    for (KelUint32 i = 0; i < (h + 1) / 2; ++i) {
        const KelUint8 *r0 = src + Off(2 * i, srcPitch);
        // An odd last row is paired with itself instead of reading past the picture. Its luma is
        // still written twice, so dstY needs an even number of rows.
        const KelUint8 *r1 = 2 * i + 1 < h ? r0 + srcPitch : r0;
        KelUint8 *y0 = dstY + Off(2 * i, dstYPitch), *y1 = y0 + dstYPitch;
        for (KelUint32 j = j0; j < width / 2; ++j) {
            const KelUint8 *a = r0 + 4 * j, *b = r1 + 4 * j;
            y0[2 * j] = luma(a[0]);
            y0[2 * j + 1] = luma(a[2]);
            y1[2 * j] = luma(b[0]);
            y1[2 * j + 1] = luma(b[2]);
            dstU[Off(i, dstUPitch) + j] = static_cast<KelUint8>((chroma(a[1]) + chroma(b[1]) + 1) >> 1);
            dstV[Off(i, dstVPitch) + j] = static_cast<KelUint8>((chroma(a[3]) + chroma(b[3]) + 1) >> 1);
        }
    }
}

}  // namespace kelpacked

using namespace kelpacked;

void KelYUY2ToI420_C_(KEL_TO_I420_ARGS) {
    Packed422ToI420(kYuy2, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void KelUYVYToI420_C_(KEL_TO_I420_ARGS) {
    Packed422ToI420(kUyvy, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

void KelYuv2ToI420_C_(KEL_TO_I420_ARGS) {
    Yuv2ToI420(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height, 0);
}

// A negative height writes nothing, and an odd last row is dropped: height 5 converts two groups,
// or four luma rows.
void KelM420ToI420_C_(KEL_TO_I420_ARGS) {
    if (height < 0) return;
    const KelUint32 groups = static_cast<KelUint32>(height) / 2;
    for (KelUint32 i = 0; i < groups; ++i) {
        const KelUint8 *g = src + Off(i, srcPitch);
        std::copy_n(g, width, dstY + Off(2 * i, dstYPitch));
        std::copy_n(g + width, width, dstY + Off(2 * i + 1, dstYPitch));
    }
    M420Rows(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, groups, 0);
}

void KelRawToI420_C_(KEL_TO_I420_ARGS) {
    Rgb24ToI420(0, 1, 2, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void Kel24BGToI420_C_(KEL_TO_I420_ARGS) {
    Rgb24ToI420(2, 1, 0, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

void KelYUY2ToI420WithRotation_C_(KEL_TO_I420_ROTATION_ARGS) {
    Packed422ToI420Rotation(kYuy2, KelYUY2ToI420_C_, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src,
                            srcPitch, width, height, angle);
}
void KelUYVYToI420WithRotation_C_(KEL_TO_I420_ROTATION_ARGS) {
    Packed422ToI420Rotation(kUyvy, KelUYVYToI420_C_, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src,
                            srcPitch, width, height, angle);
}

namespace {

// A negative height flips the picture: both planes start at their last row and walk backwards.
// nv21 only swaps which destination, with its pitch, receives the first byte of each chroma pair.
void SemiPlanarRotation(bool nv21, KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch,
                        KelUint8 *dstV, KelInt32 dstVPitch, const KelUint8 *srcY, const KelUint8 *srcC,
                        KelInt32 pitch, KelUint32 width, KelInt32 height, KelInt32 angle) {
    KelUint32 h = static_cast<KelUint32>(height);
    KelInt32 lumaPitch = pitch, chromaPitch = pitch;
    if (height < 0) {
        h = 0u - static_cast<KelUint32>(height);
        // Uses the original pitch, before it is negated. The planes move separately because chroma
        // has half the rows: for height -6, luma starts at row 5 and chroma at row 2.
        srcY += Off(h - 1, pitch);
        // With h = 1 there is no chroma row, and h / 2 - 1 would wrap.
        if (h / 2 > 0) srcC += Off(h / 2 - 1, pitch);
        lumaPitch = chromaPitch = -pitch;
    }
    KelPlanarRotation_SSE2_(srcY, lumaPitch, dstY, dstYPitch, width, h, angle);
    KelUint8 *first = nv21 ? dstV : dstU;
    KelUint8 *second = nv21 ? dstU : dstV;
    const KelInt32 firstPitch = nv21 ? dstVPitch : dstUPitch, secondPitch = nv21 ? dstUPitch : dstVPitch;
    KelPlanarUVDeinterlaceRotation_SSE2_(srcC, chromaPitch, first, firstPitch, second, secondPitch, width / 2, h / 2,
                                         angle);
}

}  // namespace

void KelNV12ToI420WithRotation_(KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV,
                                KelInt32 dstVPitch, const KelUint8 *srcY, const KelUint8 *srcUV, KelInt32 srcPitch,
                                KelUint32 width, KelInt32 height, KelInt32 angle) {
    SemiPlanarRotation(false, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, srcY, srcUV, srcPitch, width, height,
                       angle);
}
void KelNV21ToI420WithRotation_(KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV,
                                KelInt32 dstVPitch, const KelUint8 *srcY, const KelUint8 *srcVU, KelInt32 srcPitch,
                                KelUint32 width, KelInt32 height, KelInt32 angle) {
    SemiPlanarRotation(true, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, srcY, srcVU, srcPitch, width, height,
                       angle);
}

// The dither start is drawn once per call, so the whole picture shares one set of offsets.
void KelI420ToYUY2_C_(KEL_FROM_I420_DITHER_ARGS) {
    I420ToPacked(kYuy2, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, dither, 0,
                 PackedDitherStart(dither));
}
void KelI420ToUYVY_C_(KEL_FROM_I420_DITHER_ARGS) {
    I420ToPacked(kUyvy, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height, dither, 0,
                 PackedDitherStart(dither));
}

void KelI420toYuv2_C_(KEL_FROM_I420_ARGS) {
    if (height < 2) return;
    for (KelUint32 i = 0; i < height / 2; ++i) {
        for (KelUint32 j = 0; j < width / 2; ++j) {
            // Centres chroma on 0 as a signed byte: 128 gives 32768 >> 7 = 256, which the cast
            // stores as 0, and 240 gives 382, stored as 126.
            const KelUint8 u = static_cast<KelUint8>((srcU[Off(i, srcUPitch) + j] * 145 + 14208) >> 7);
            const KelUint8 v = static_cast<KelUint8>((srcV[Off(i, srcVPitch) + j] * 145 + 14208) >> 7);
            for (KelUint32 r = 0; r < 2; ++r) {
                const KelUint32 y = 2 * i + r;
                KelUint8 *p = dst + Off(y, dstPitch) + 4 * j;
                p[0] = srcY[Off(y, srcYPitch) + 2 * j];
                p[1] = u;
                p[2] = srcY[Off(y, srcYPitch) + 2 * j + 1];
                p[3] = v;
            }
        }
    }
}
