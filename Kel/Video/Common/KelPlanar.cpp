// Portable planar kernels: they define the bytes every variant must give.
#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

#include <cstddef>
#include <cstring>

namespace {

using kelvideokernels::Row;


// Where source (x, y) of a width x height region lands for the angle.
inline void Rotate(KelUint x, KelUint y, KelUint width, KelUint height, KelInt angle, KelUint *dx, KelUint *dy) {
    // With width 4 and height 3, source (0, 0) goes to (2, 0) at 90, to (3, 2) at 180 and to (0,
    // 3) at 270. For the two quarter turns the result lies in a region 3 wide and 4 tall. Any
    // angle not listed maps a sample onto itself, so callers settle unsupported angles before they
    // get here.
    switch (angle) {
        case 90:
            *dx = height - 1 - y;
            *dy = x;
            break;
        case 180:
            *dx = width - 1 - x;
            *dy = height - 1 - y;
            break;
        case 270:
            *dx = y;
            *dy = width - 1 - x;
            break;
        default:
            *dx = x;
            *dy = y;
            break;
    }
}

// Exchanges two rows through a single byte of temporary storage, so a flip in place needs no row
// buffer.
void SwapRows(KelUint8 *a, KelUint8 *b, KelUint n) {
    for (KelUint i = 0; i < n; ++i) {
        const KelUint8 t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Works inwards from the outer pair of rows. With 5 rows it swaps 0 with 4 and 1 with 3, and row 2
// stays where it is. With 0 or 1 rows the loop does not run, so rows - 1 - i cannot wrap below
// zero.
void FlipPlane(KelUint8 *p, KelInt pitch, KelUint width, KelUint rows) {
    for (KelUint i = 0; i < rows / 2; ++i) {
        SwapRows(Row(p, pitch, i), Row(p, pitch, rows - 1 - i), width);
    }
}

}  // namespace

void KelPlanarCopy_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                      KelUint height) {
    if (width == 0) {
        return;
    }
    for (KelUint y = 0; y < height; ++y) {
        memcpy(Row(dst, dstPitch, y), Row(src, srcPitch, y), width);
    }
}

// Height counts destination rows, so 2 * height source rows are read. Width counts bytes, and each
// byte is averaged only with the one directly below it, so interleaved chroma keeps its two
// components apart.
void KelPlanarUV422To420_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                            KelUint height) {
    for (KelUint i = 0; i < height; ++i) {
        const KelUint8 *a = Row(src, srcPitch, 2 * i);
        const KelUint8 *b = Row(src, srcPitch, 2 * i + 1);
        KelUint8 *d = Row(dst, dstPitch, i);
        for (KelUint j = 0; j < width; ++j) {
            // The sum is formed as int, so 255 + 255 + 1 = 511 does not overflow and shifts down
            // to 255. Adding 1 rounds halves up: 10 and 11 give 22 >> 1 = 11.
            d[j] = static_cast<KelUint8>((a[j] + b[j] + 1) >> 1);
        }
    }
}

// Width counts pairs: each row reads 2 * width source bytes and writes width bytes to each
// destination.
void KelPlanarUVDeinterlace_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                               KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height) {
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        KelUint8 *f = Row(first, firstPitch, y);
        KelUint8 *g = Row(second, secondPitch, y);
        for (KelUint j = 0; j < width; ++j) {
            f[j] = s[2 * j];
            g[j] = s[2 * j + 1];
        }
    }
}

void KelPlanarMirror_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                        KelUint height) {
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < width; ++x) {
            // For width 5, source columns 0 to 4 land in columns 4 to 0, and an odd width keeps
            // its middle column. Source and destination rows must be separate, because the first
            // half of the writes would otherwise replace samples that are still to be read.
            d[width - 1 - x] = s[x];
        }
    }
}

// Gives the same planes as splitting the pairs and then mirroring each result. The order of the
// pairs is reversed, but the two bytes of a pair are never exchanged: the even byte still goes to
// first and the odd byte to second.
void KelPlanarUVDeinterlaceMirror_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                     KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height) {
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        KelUint8 *f = Row(first, firstPitch, y);
        KelUint8 *g = Row(second, secondPitch, y);
        for (KelUint k = 0; k < width; ++k) {
            f[width - 1 - k] = s[2 * k];
            g[width - 1 - k] = s[2 * k + 1];
        }
    }
}

void KelPlanarRotation_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                          KelUint height, KelInt angle) {
    if (angle == 0) {
        // When both pointers are equal the picture is taken to be in place already and nothing is
        // copied; the pitches are not compared.
        if (src != dst) {
            KelPlanarCopy_C_(src, srcPitch, dst, dstPitch, width, height);
        }
        return;
    }
    // This test has to come before the loop, since Rotate would treat an unsupported angle as no
    // rotation and the samples would be copied unturned.
    if (angle != 90 && angle != 180 && angle != 270) {
        return;
    }
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        for (KelUint x = 0; x < width; ++x) {
            KelUint dx, dy;
            Rotate(x, y, width, height, angle, &dx, &dy);
            Row(dst, dstPitch, dy)[dx] = s[x];
        }
    }
}

void KelPlanarUVDeinterlaceRotation_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                       KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height,
                                       KelInt angle) {
    if (width == 0 || height == 0) {
        return;
    }
    if (angle == 0) {
        KelPlanarUVDeinterlace_C_(src, srcPitch, first, firstPitch, second, secondPitch, width, height);
        return;
    }
    // Unlike the single-plane rotation, this one turns leftover angles into 270, so Rotate never
    // falls into its identity case here.
    if (angle != 90 && angle != 180) {
        angle = 270;
    }
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        for (KelUint j = 0; j < width; ++j) {
            KelUint dx, dy;
            Rotate(j, y, width, height, angle, &dx, &dy);
            Row(first, firstPitch, dy)[dx] = s[2 * j];
            Row(second, secondPitch, dy)[dx] = s[2 * j + 1];
        }
    }
}

void KelI420FlipVertical_C_(KelUint8 *y, KelInt yPitch, KelUint8 *u, KelInt uPitch, KelUint8 *v, KelInt vPitch,
                            KelUint width, KelUint height) {
    // Below 4 luma rows the chroma planes have at most one row, which is its own mirror image, so
    // there is nothing to swap.
    if (height >= 4) {
        FlipPlane(u, uPitch, width / 2, height / 2);
        FlipPlane(v, vPitch, width / 2, height / 2);
    }
    FlipPlane(y, yPitch, width, height);
}

void KelI420Mirror(const KelUint8 *srcY, KelInt srcYPitch, const KelUint8 *srcU, KelInt srcUPitch,
                   const KelUint8 *srcV, KelInt srcVPitch, KelUint8 *dstY, KelInt dstYPitch, KelUint8 *dstU,
                   KelInt dstUPitch, KelUint8 *dstV, KelInt dstVPitch, KelUint width, KelInt height) {
    KelI420MirrorWith_(srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dstY, dstYPitch, dstU, dstUPitch, dstV,
                       dstVPitch, width, height, KelPlanarMirror_C_);
}

void KelI420MirrorWith_(const KelUint8 *srcY, KelInt srcYPitch, const KelUint8 *srcU, KelInt srcUPitch,
                        const KelUint8 *srcV, KelInt srcVPitch, KelUint8 *dstY, KelInt dstYPitch, KelUint8 *dstU,
                        KelInt dstUPitch, KelUint8 *dstV, KelInt dstVPitch, KelUint width, KelInt height,
                        KelPlanarMirrorFn mirror) {
    // The value is widened to 64 bits before it is negated, because the most negative 32-bit
    // height has no positive 32-bit counterpart.
    KelUint lumaRows = height < 0 ? static_cast<KelUint>(-static_cast<int64_t>(height)) : static_cast<KelUint>(height);
    // An arithmetic shift: a negative odd height keeps its extra chroma row.
    const KelInt half = height >> 1;
    // A height of -5 gives half = -3 and so 3 chroma rows, while +5 gives 2.
    const KelUint chromaRows = half < 0 ? static_cast<KelUint>(-half) : static_cast<KelUint>(half);
    if (height < 0) {
        // A negative height is handled by describing the source bottom-up: the pointer moves to
        // the last row, then the pitch changes sign. The order matters, because Row needs the
        // original pitch to find that last row. The destination is still written top-down, so the
        // mirror function flips the picture without knowing about it.
        srcY = Row(srcY, srcYPitch, lumaRows - 1);
        srcYPitch = -srcYPitch;
        if (chromaRows > 0) {
            srcU = Row(srcU, srcUPitch, chromaRows - 1);
            srcV = Row(srcV, srcVPitch, chromaRows - 1);
        }
        srcUPitch = -srcUPitch;
        srcVPitch = -srcVPitch;
    }
    if (lumaRows > 0) {
        mirror(srcY, srcYPitch, dstY, dstYPitch, width, lumaRows);
    }
    mirror(srcU, srcUPitch, dstU, dstUPitch, width / 2, chromaRows);
    mirror(srcV, srcVPitch, dstV, dstVPitch, width / 2, chromaRows);
}

void KelI420Rotation(const KelUint8 *srcY, KelInt srcYPitch, const KelUint8 *srcU, KelInt srcUPitch,
                     const KelUint8 *srcV, KelInt srcVPitch, KelUint8 *dstY, KelInt dstYPitch, KelUint8 *dstU,
                     KelInt dstUPitch, KelUint8 *dstV, KelInt dstVPitch, KelUint width, KelUint height, KelInt angle) {
    // Each plane is turned independently, with the chroma size rounded down. An unsupported angle
    // leaves all three destinations untouched.
    KelPlanarRotation_SSE2_(srcY, srcYPitch, dstY, dstYPitch, width, height, angle);
    KelPlanarRotation_SSE2_(srcU, srcUPitch, dstU, dstUPitch, width / 2, height / 2, angle);
    KelPlanarRotation_SSE2_(srcV, srcVPitch, dstV, dstVPitch, width / 2, height / 2, angle);
}
