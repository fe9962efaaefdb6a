// Shared per-pixel code of the colour conversions (portable and SSE2 files).
#ifndef KEL_VIDEO_COMMON_KELCOLORCONVERTINTERNAL_H
#define KEL_VIDEO_COMMON_KELCOLORCONVERTINTERNAL_H

#include <cstring>

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelVideoTables.h"

namespace kelcolor {

// Byte positions of R, G, B, A in a pixel.
struct Layout {
    int r, g, b, a;
};
inline constexpr Layout kRGBA{0, 1, 2, 3};
inline constexpr Layout kBGRA{2, 1, 0, 3};
inline constexpr Layout kARGB{1, 2, 3, 0};
inline constexpr Layout kABGR{3, 2, 1, 0};

// Forward weights: Y, U, V rows of R, G, B weights.
inline constexpr KelColorMatrix kForward601{{66, 129, 25, -38, -74, 112, 112, -94, -18}};
inline constexpr KelColorMatrix kForward709{{47, 157, 16, -26, -87, 112, 112, -102, -10}};

// Inverse fixed-point constants.
struct Inverse {
    int vR, uG, vG, uB, offR, offG, offB;
};
inline constexpr Inverse kInverse601{204, 25, 52, 129, 223, 135, 277};
inline constexpr Inverse kInverse709{229, 14, 34, 135, 248, 78, 289};

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// Forward blocks cx0 <= cx < cx1 of chroma rows cy0 <= cy < cy1 (the source
// already oriented: row pitch may be negative). Whole-picture semantics:
// an odd last column or row is its own pair.
inline void ForwardBlocks(const Layout &l, const KelColorMatrix &m, KelUint8 *dstY, KelInt32 yp, KelUint8 *dstU,
                          KelInt32 up, KelUint8 *dstV, KelInt32 vp, const KelUint8 *src, KelInt32 sp, KelUint32 w,
                          KelUint32 h, KelUint32 cx0, KelUint32 cx1, KelUint32 cy0, KelUint32 cy1) {
    for (KelUint32 cy = cy0; cy < cy1; ++cy) {
        const KelUint32 y0 = 2 * cy, y1 = y0 + 1 < h ? y0 + 1 : y0;
        const KelUint8 *row0 = src + static_cast<ptrdiff_t>(y0) * sp;
        const KelUint8 *row1 = src + static_cast<ptrdiff_t>(y1) * sp;
        KelUint8 *out0 = dstY + static_cast<ptrdiff_t>(y0) * yp;
        KelUint8 *out1 = out0 + yp;
        for (KelUint32 cx = cx0; cx < cx1; ++cx) {
            const KelUint32 x0 = 2 * cx, x1 = x0 + 1 < w ? x0 + 1 : x0;
            const KelUint8 *p[4] = {row0 + 4 * x0, row0 + 4 * x1, row1 + 4 * x0, row1 + 4 * x1};
            KelUint8 *q[4] = {out0 + x0, out0 + x0 + 1, out1 + x0, out1 + x0 + 1};
            for (int i = 0; i < 4; ++i) {
                *q[i] = static_cast<KelUint8>(((m.m[0] * p[i][l.r] + m.m[1] * p[i][l.g] + m.m[2] * p[i][l.b]) >> 8) +
                                              16);
            }
            const int r = Avg(Avg(p[0][l.r], p[2][l.r]), Avg(p[1][l.r], p[3][l.r]));
            const int g = Avg(Avg(p[0][l.g], p[2][l.g]), Avg(p[1][l.g], p[3][l.g]));
            const int b = Avg(Avg(p[0][l.b], p[2][l.b]), Avg(p[1][l.b], p[3][l.b]));
            dstU[static_cast<ptrdiff_t>(cy) * up + cx] =
                static_cast<KelUint8>(((m.m[3] * r + m.m[4] * g + m.m[5] * b) >> 8) + 128);
            dstV[static_cast<ptrdiff_t>(cy) * vp + cx] =
                static_cast<KelUint8>(((m.m[6] * r + m.m[7] * g + m.m[8] * b) >> 8) + 128);
        }
    }
}

// Byte weights of the vector forward conversions (pmaddubsw): the four bytes
// of every pixel weighed in place, repeated for four pixels. pmaddubsw adds
// the two products of each byte pair with signed saturation, so a pair's
// weights must keep |sum of weights| x 255 <= 32767: at most 128 together.
// The forward matrices hold one luma weight above that (green's 129 or 157);
// it is split between two rows, the first taking what its pair allows.
struct ForwardByteWeights {
    alignas(16) signed char luma[16], lumaRest[16], u[16], v[16];
};

inline void FillPixelWeights(signed char *w, const Layout &l, int r, int g, int b) {
    for (int p = 0; p < 4; ++p) {
        w[4 * p + l.r] = static_cast<signed char>(r);
        w[4 * p + l.g] = static_cast<signed char>(g);
        w[4 * p + l.b] = static_cast<signed char>(b);
        w[4 * p + l.a] = 0;
    }
}

inline ForwardByteWeights MakeForwardByteWeights(const Layout &l, const KelColorMatrix &m) {
    // Green's partner in its byte pair: the byte at the other index of the pair.
    const int partner = l.g ^ 1;
    const int partnerWeight = partner == l.r ? m.m[0] : (partner == l.b ? m.m[2] : 0);
    int green = 128 - partnerWeight;
    if (green > 127) green = 127;
    if (green > m.m[1]) green = m.m[1];
    ForwardByteWeights w;
    FillPixelWeights(w.luma, l, m.m[0], green, m.m[2]);
    FillPixelWeights(w.lumaRest, l, 0, m.m[1] - green, 0);
    FillPixelWeights(w.u, l, m.m[3], m.m[4], m.m[5]);
    FillPixelWeights(w.v, l, m.m[6], m.m[7], m.m[8]);
    return w;
}

inline void StorePixel(const Layout &l, KelUint8 *p, int r, int g, int b) {
    p[l.r] = KelByteClip(r);
    p[l.g] = KelByteClip(g);
    p[l.b] = KelByteClip(b);
    p[l.a] = 255;
}

// The noise start indices of one dithered call.
struct DitherStart {
    KelUint32 iY, iU, iV;
};
DitherStart DrawDitherStart();

inline int DitherLuma(int y, KelUint32 index, int f) {
    const int s = f == 1 ? 2 : (f == 2 ? 1 : 0);
    return KelByteClip(y + ((KelTblDitherStd4[index % kKelDitherTableSize] + s) >> (3 - f)));
}
inline int DitherChroma(int c, KelUint32 index, int f) {
    return KelByteClip(c + ((KelTblDitherStd4[index % kKelDitherTableSize] + (1 << (3 - f))) >> (4 - f)));
}

// Inverse blocks cx0 <= cx < cx1 of every row pair, fixed matrix.
inline void InverseBlocks(const Layout &l, const Inverse &k, const KelUint8 *sy, KelInt32 yp, const KelUint8 *su,
                          KelInt32 up, const KelUint8 *sv, KelInt32 vp, KelUint8 *dst, KelInt32 dp, KelUint32 w,
                          KelUint32 h, KelUint32 cx0, KelUint32 cx1, int f, const DitherStart &d) {
    const KelUint32 a = (w + 7) & ~7u, n = w / 2;
    for (KelUint32 cy = 0; cy < h / 2; ++cy) {
        for (KelUint32 cx = cx0; cx < cx1; ++cx) {
            int u = su[static_cast<ptrdiff_t>(cy) * up + cx];
            int v = sv[static_cast<ptrdiff_t>(cy) * vp + cx];
            if (f != 0) {
                u = DitherChroma(u, d.iU + cy * n + cx, f);
                v = DitherChroma(v, d.iV + cy * n + cx, f);
            }
            const int rv = (k.vR * v) >> 7;
            const int g = k.offG - ((k.uG * u + k.vG * v) >> 6);
            const int bu = (k.uB * u) >> 6;
            for (KelUint32 dy = 0; dy < 2; ++dy) {
                const KelUint32 y = 2 * cy + dy;
                for (KelUint32 dx = 0; dx < 2; ++dx) {
                    const KelUint32 x = 2 * cx + dx;
                    int luma = sy[static_cast<ptrdiff_t>(y) * yp + x];
                    if (f != 0) luma = DitherLuma(luma, d.iY + y * a + x, f);
                    const int yy = (149 * luma) >> 7;
                    StorePixel(l, dst + static_cast<ptrdiff_t>(y) * dp + 4 * x, yy + rv - k.offR, yy + g,
                               yy + bu - k.offB);
                }
            }
        }
    }
}

// An odd last column or row of the destination repeats its converted
// neighbour (the blocks cover even sizes only).
inline void InverseFillOdd(KelUint8 *dst, KelInt32 dp, KelUint32 w, KelUint32 h) {
    if (w < 2 || h < 2) return;
    if (w & 1) {
        for (KelUint32 y = 0; y < (h & ~1u); ++y) {
            KelUint8 *row = dst + static_cast<ptrdiff_t>(y) * dp;
            std::memcpy(row + 4 * (w - 1), row + 4 * (w - 2), 4);
        }
    }
    if (h & 1) {
        std::memcpy(dst + static_cast<ptrdiff_t>(h - 1) * dp, dst + static_cast<ptrdiff_t>(h - 2) * dp, 4 * w);
    }
}

// The SSE2 inverse with given noise start words (the tests pin them).
void InverseSse2(const Layout &l, const Inverse &k, KEL_I420_TO_RGB_ARGS, const DitherStart &d);
// The AVX2 inverse, likewise (only on processors with AVX2).
void InverseAvx2(const Layout &l, const Inverse &k, KEL_I420_TO_RGB_ARGS, const DitherStart &d);

}  // namespace kelcolor

#endif
