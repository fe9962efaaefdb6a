/*
 * Motion compensation in portable form: luma at quarter-sample positions with a six-tap filter and
 * averaging, chroma at eighth-sample positions with bilinear weights. The two At functions split a
 * vector into whole and fractional parts, clamp the whole part to the replicated border, and pass
 * the block on to KelInterpolateLuma or KelInterpolateChroma. The half-sample filters return
 * unrounded sums, which leaves rounding and clipping to the caller.
 */
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"

#include <cstring>


namespace {

inline KelUint8 Clip1(KelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<KelUint8>(v); }
inline KelInt32 Avg(KelInt32 u, KelInt32 v) { return (u + v + 1) >> 1; }
inline KelInt32 Clamp(KelInt32 v, KelInt32 lo, KelInt32 hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Gives the half position between p[0] and p[1], scaled by 32, and reads from p[-2] to p[3]. For
// 8-bit samples the result is within -2550..10710, so it fits in 16 bits.
KelInt32 KelHorzHalfPelFilter(const KelUint8 *p) {
    return p[-2] - 5 * p[-1] + 20 * p[0] + 20 * p[1] - 5 * p[2] + p[3];
}

KelInt32 KelVertHalfPelFilter(const KelUint8 *p, KelInt32 pitch) {
    return p[-2 * pitch] - 5 * p[-pitch] + 20 * p[0] + 20 * p[pitch] - 5 * p[2 * pitch] + p[3 * pitch];
}

KelInt32 KelHorzHalfPelFilter2(const KelInt16 *v) {
    return v[-2] - 5 * v[-1] + 20 * v[0] + 20 * v[1] - 5 * v[2] + v[3];
}

void KelInterpolateLuma_C_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt32 dx,
                           KelInt32 dy, KelInt32 width, KelInt32 height) {
    auto b = [&](KelInt32 x, KelInt32 y) { return Clip1((KelHorzHalfPelFilter(src + y * srcPitch + x) + 16) >> 5); };
    auto h = [&](KelInt32 x, KelInt32 y) {
        return Clip1((KelVertHalfPelFilter(src + y * srcPitch + x, srcPitch) + 16) >> 5);
    };
    auto g = [&](KelInt32 x, KelInt32 y) { return static_cast<KelInt32>(src[y * srcPitch + x]); };
    // Filters six columns vertically, then filters those sums horizontally. Rounding happens once,
    // at the end, for the combined scale of 32 * 32 = 1024; rounding the columns first would
    // change the result.
    auto j = [&](KelInt32 x, KelInt32 y) {
        KelInt16 h1[6];
        for (int k = 0; k < 6; ++k)
            h1[k] = static_cast<KelInt16>(KelVertHalfPelFilter(src + y * srcPitch + x - 2 + k, srcPitch));
        return Clip1((KelHorzHalfPelFilter2(h1 + 2) + 512) >> 10);
    };
    for (KelInt32 y = 0; y < height; ++y)
        for (KelInt32 x = 0; x < width; ++x) {
            KelInt32 v;
            if (dy == 0) {
                v = b(x, y);
                if (dx == 1) v = Avg(v, g(x, y));
                if (dx == 3) v = Avg(v, g(x + 1, y));
                if (dx == 0) v = g(x, y);
            } else if (dx == 0) {
                v = h(x, y);
                if (dy == 1) v = Avg(v, g(x, y));
                if (dy == 3) v = Avg(v, g(x, y + 1));
            } else if (dy == 2) {
                v = j(x, y);
                if (dx == 1) v = Avg(v, h(x, y));
                if (dx == 3) v = Avg(v, h(x + 1, y));
            } else if (dx == 2) {
                // Averages the centre with the half sample directly above it (dy 1) or below it
                // (dy 3).
                v = Avg(j(x, y), dy == 1 ? b(x, y) : b(x, y + 1));
            } else {
                // With both fractions odd, the two half samples nearest the position are averaged:
                // dx 3 and dy 1 take b of this row and h of the next column.
                v = Avg(b(x, y + (dy >> 1)), h(x + (dx >> 1), y));
            }
            dst[y * dstPitch + x] = static_cast<KelUint8>(v);
        }
}

void KelInterpolateChroma_C_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                             KelInt32 xFrac, KelInt32 yFrac, KelInt32 width, KelInt32 height) {
    for (KelInt32 y = 0; y < height; ++y)
        for (KelInt32 x = 0; x < width; ++x) {
            const KelUint8 *s = src + y * srcPitch + x;
            const KelInt32 A = s[0];
            KelInt32 v = A;
            if (xFrac && yFrac) {
                const KelInt32 B = s[1], C = s[srcPitch], D = s[srcPitch + 1];
                // The weights add up to 64: fractions 2 and 4 give 24, 8, 24 and 8.
                v = ((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B + (8 - xFrac) * yFrac * C +
                     xFrac * yFrac * D + 32) >> 6;
            } else if (xFrac) {
                // Equals the two-dimensional formula with the other fraction at 0, but touches
                // just the one neighbour it needs. The shift rounds down for negative differences
                // too: 100 and 90 at fraction 4 give 95.
                v = A + ((xFrac * (s[1] - A) + 4) >> 3);
            } else if (yFrac) {
                v = A + ((yFrac * (s[srcPitch] - A) + 4) >> 3);
            }
            dst[y * dstPitch + x] = static_cast<KelUint8>(v);
        }
}

// A block whose reference area (x - 2 .. x + width + 2) lies wholly in the
// replicated border left of column 0 reads the same samples wherever it is
// there; so the integer position is clamped to [-(width + 3), picWidth + 1],
// which keeps the taps inside the 32-sample border for blocks up to 16 wide.
void KelInterpolateLumaAt(const KelUint8 *plane, KelInt32 pitch, KelInt32 picWidth, KelInt32 picHeight, KelInt32 blkX,
                          KelInt32 blkY, KelInt16 mvx, KelInt16 mvy, KelUint8 *dst, KelInt32 dstPitch, KelInt32 width,
                          KelInt32 height) {
    // The shift rounds down and the mask keeps the fraction positive: -5 becomes -2 and 3/4. At
    // the upper limit, picWidth + 1, the leftmost tap lands on the last picture column, so all
    // taps see its replicated value and the fraction no longer matters horizontally.
    const KelInt32 x = Clamp(blkX + (mvx >> 2), -(width + 3), picWidth + 1);
    const KelInt32 y = Clamp(blkY + (mvy >> 2), -(height + 3), picHeight + 1);
    const KelInt16 fx = static_cast<KelInt16>(mvx & 3), fy = static_cast<KelInt16>(mvy & 3);
    // Widening y makes the row offset a pointer-sized product; it is negative for blocks above the
    // picture.
    KelInterpolateLuma(plane + static_cast<intptr_t>(y) * pitch + x, pitch, dst, dstPitch, fx, fy, width, height);
}

// Chroma reads x .. x + width; clamped to [-(width + 1), picWidth - 1].
void KelInterpolateChromaAt(const KelUint8 *plane, KelInt32 pitch, KelInt32 picWidth, KelInt32 picHeight,
                            KelInt32 blkX, KelInt32 blkY, KelInt16 mvx, KelInt16 mvy, KelUint8 *dst, KelInt32 dstPitch,
                            KelInt32 width, KelInt32 height) {
    // Chroma vectors carry three fractional bits: -3 becomes -1 and 5/8. At the lower limit the
    // last sample read, x + width, is column -1, still in the border.
    const KelInt32 x = Clamp(blkX + (mvx >> 3), -(width + 1), picWidth - 1);
    const KelInt32 y = Clamp(blkY + (mvy >> 3), -(height + 1), picHeight - 1);
    const KelInt16 fx = static_cast<KelInt16>(mvx & 7), fy = static_cast<KelInt16>(mvy & 7);
    KelInterpolateChroma(plane + static_cast<intptr_t>(y) * pitch + x, pitch, dst, dstPitch, fx, fy, width, height);
}
