/*
 * Holds the portable pixel kernels and the choice between them and the SSE2 forms.
 * KelH264DecKernelsFromFeatures turns a feature word into a table of three functions, and the AUTO
 * functions call through such a table. The portable loops define the results the SSE2 forms have
 * to match bit for bit.
 */
#include "Kel/Video/H264/Codec/Decoder/KelH264DecKernels.h"

#include <cstring>

#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Start pointers and pitches in the order Y, U, V, so one loop can treat the three planes alike.
struct Planes {
    KelUint8 *p[3];
    KelInt32 pitch[3];
};
Planes PlanesOf(const KelYuv420Image *img) {
    return {{KelYuv420ImageGetStartPixelY(img), KelYuv420ImageGetStartPixelU(img), KelYuv420ImageGetStartPixelV(img)},
            {KelYuv420ImageGetPitchY(img), KelYuv420ImageGetPitchU(img), KelYuv420ImageGetPitchV(img)}};
}

}  // namespace

void KelYuv420ImageTemporalAverageTwoImages_C_(const KelYuv420Image *first, const KelYuv420Image *second,
                                               KelYuv420Image *output) {
    const Planes a = PlanesOf(first), b = PlanesOf(second), o = PlanesOf(output);
    const KelUint32 w = KelYuv420ImageGetWidth(output), h = KelYuv420ImageGetHeight(output);
    for (int c = 0; c < 3; ++c) {
        // Chroma is halved rounding up: a 5 x 3 picture has 3 x 2 chroma samples.
        const KelUint32 pw = c ? (w + 1) / 2 : w, ph = c ? (h + 1) / 2 : h;
        for (KelUint32 r = 0; r < ph; ++r) {
            // The cast keeps the product signed and 64 bits wide; an unsigned row times a signed
            // pitch would otherwise be computed as unsigned 32-bit.
            const KelUint8 *ra = a.p[c] + static_cast<KelInt64>(r) * a.pitch[c];
            const KelUint8 *rb = b.p[c] + static_cast<KelInt64>(r) * b.pitch[c];
            KelUint8 *ro = o.p[c] + static_cast<KelInt64>(r) * o.pitch[c];
            // The sum is formed in int, so 255 + 255 + 1 does not overflow. Halves round up: 10
            // and 11 give 11.
            for (KelUint32 x = 0; x < pw; ++x) ro[x] = static_cast<KelUint8>((ra[x] + rb[x] + 1) >> 1);
        }
    }
}

void KelMemSetResYCbCr_C_(KelInt16 *y, KelInt16 *cb, KelInt16 *cr, KelInt32 strideY, KelInt32 strideC) {
    // Strides count samples and pointer arithmetic scales them, whereas memset wants bytes, hence
    // the sizeof.
    for (int r = 0; r < 16; ++r) std::memset(y + r * strideY, 0, 16 * sizeof(KelInt16));
    for (int r = 0; r < 8; ++r) {
        std::memset(cb + r * strideC, 0, 8 * sizeof(KelInt16));
        std::memset(cr + r * strideC, 0, 8 * sizeof(KelInt16));
    }
}

void KelAddResidual_C_(KelUint8 *dst, KelInt32 pitch, const KelInt16 *res, KelInt32 n) {
    for (KelInt32 r = 0; r < n; ++r) {
        for (KelInt32 x = 0; x < n; ++x) {
            // Added in int before clipping, so nothing wraps: 250 + 10 is stored as 255, and 5 - 9
            // as 0.
            const KelInt32 v = dst[r * pitch + x] + res[r * n + x];
            dst[r * pitch + x] = static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

KelH264DecKernels KelH264DecKernelsFromFeatures(KelUint32 cpuFeatures) {
    if (cpuFeatures & KEL_CPU_FEATURE_SSE2)
        return {KelYuv420ImageTemporalAverageTwoImages_SSE2_, KelMemSetResYCbCr_SSE2_, KelAddResidual_SSE2_};
    return {KelYuv420ImageTemporalAverageTwoImages_C_, KelMemSetResYCbCr_C_, KelAddResidual_C_};
}

void KelYuv420ImageTemporalAverageTwoImages_AUTO_(const KelYuv420Image *first, const KelYuv420Image *second,
                                                  KelYuv420Image *output) {
    // A local static is initialised once, on the first call, and C++ makes that initialisation
    // thread-safe; later calls just go through the pointer.
    static const KelH264DecKernels k = KelH264DecKernelsFromFeatures(KelPlatformCpuFeatures());
    k.temporalAverage(first, second, output);
}

void KelMemSetResYCbCr_AUTO_(KelInt16 *y, KelInt16 *cb, KelInt16 *cr, KelInt32 strideY, KelInt32 strideC) {
    static const KelH264DecKernels k = KelH264DecKernelsFromFeatures(KelPlatformCpuFeatures());
    k.memSetRes(y, cb, cr, strideY, strideC);
}
