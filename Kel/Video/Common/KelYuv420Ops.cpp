#include "Kel/Video/Common/KelYuv420Ops.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/Common/KelLpf.h"
#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPlanar.h"

void KelYuv420ImageFlipVertical(KelYuv420Image *image) {
    KEL_ASSERT(image != nullptr);
    KelI420FlipVertical_SSE2_(KelYuv420ImageGetStartPixelY(image), KelYuv420ImageGetPitchY(image),
                              KelYuv420ImageGetStartPixelU(image), KelYuv420ImageGetPitchU(image),
                              KelYuv420ImageGetStartPixelV(image), KelYuv420ImageGetPitchV(image),
                              KelYuv420ImageGetWidth(image), KelYuv420ImageGetHeight(image));
}

KelInt32 KelYuv420ImageSharpen(const KelYuv420Image *source, KelYuv420Image *work, KelYuv420Image *destination,
                               KelUint32 strength, KelAllocator *allocator) {
    KEL_ASSERT(source != nullptr && destination != nullptr);
    if (strength == 0) return 1;
    if (strength > 6) return 2;
    const KelUint32 w = KelYuv420ImageGetWidth(source), h = KelYuv420ImageGetHeight(source);
    if (KelYuv420ImageGetWidth(destination) < w || KelYuv420ImageGetHeight(destination) < h || h < 2 || w < 1) {
        return 3;
    }
    KelUint8 *lowPass;
    KelInt32 lowPassPitch;
    const KelSizeT scratchBytes = static_cast<KelSizeT>(w) * h;
    KelUint8 *scratch = nullptr;
    if (work != nullptr) {
        lowPass = KelYuv420ImageGetStartPixelY(work);
        lowPassPitch = KelYuv420ImageGetPitchY(work);
    } else {
        scratch = static_cast<KelUint8 *>(KelAllocatorAllocateArray_(allocator, scratchBytes, 1));
        if (scratch == nullptr) return 4;
        lowPass = scratch;
        lowPassPitch = static_cast<KelInt32>(w);
    }
    KelSharpen_SSE2_(KelYuv420ImageGetStartPixelY(source), KelYuv420ImageGetPitchY(source), w, h, lowPass,
                     lowPassPitch, KelYuv420ImageGetStartPixelY(destination), KelYuv420ImageGetPitchY(destination),
                     6 - strength);
    if (scratch != nullptr) KelAllocatorDeallocate(allocator, scratch, scratchBytes);
    KelPlaneAssign(&destination->u, &source->u);
    KelPlaneAssign(&destination->v, &source->v);
    KelPlaneMakeExclusive(&destination->u);
    KelPlaneMakeExclusive(&destination->v);
    return 0;
}

namespace {

template <typename Kernel>
KelUint8 *Output(const KelYuv420Image *image, KelUint8 *output, KelUint32 pitch, KelUint32 bytesPerPixel,
                 Kernel kernel) {
    KEL_ASSERT(image != nullptr);
    const KelUint32 w = KelYuv420ImageGetWidth(image);
    if (static_cast<KelUint64>(pitch) < static_cast<KelUint64>(w) * bytesPerPixel || pitch > INT32_MAX) {
        return nullptr;
    }
    kernel(KelYuv420ImageGetStartPixelY(image), KelYuv420ImageGetPitchY(image), KelYuv420ImageGetStartPixelU(image),
           KelYuv420ImageGetPitchU(image), KelYuv420ImageGetStartPixelV(image), KelYuv420ImageGetPitchV(image), output,
           static_cast<KelInt32>(pitch), w, KelYuv420ImageGetHeight(image));
    return output;
}

}  // namespace

#define KEL_DEFINE_IMAGE_OUTPUT(name, kernel, bytes)                                                           \
    KelUint8 *name(const KelYuv420Image *image, KelUint8 *output, KelUint32 pitch, KelInt32 dither) {         \
        return Output(image, output, pitch, bytes,                                                            \
                      [dither](const KelUint8 *y, KelInt32 yp, const KelUint8 *u, KelInt32 up, const KelUint8 *v, \
                               KelInt32 vp, KelUint8 *d, KelInt32 dp, KelUint32 w, KelUint32 h) {              \
                          kernel(y, yp, u, up, v, vp, d, dp, w, h, dither);                                    \
                      });                                                                                      \
    }
KEL_DEFINE_IMAGE_OUTPUT(KelYuv420ImageToABGR, KelI420ToABGR_SSE2_, 4)
KEL_DEFINE_IMAGE_OUTPUT(KelYuv420ImageToARGB, KelI420ToARGB_SSE2_, 4)
KEL_DEFINE_IMAGE_OUTPUT(KelYuv420ImageToBGRA, KelI420ToBGRA_SSE2_, 4)
KEL_DEFINE_IMAGE_OUTPUT(KelYuv420ImageToBGRAUsingBT601, KelI420ToBGRA_SSE2_, 4)
KEL_DEFINE_IMAGE_OUTPUT(KelYuv420ImageToBGRAUsingBT709, KelI420ToBGRAUsingBT709_SSE2_, 4)
KEL_DEFINE_IMAGE_OUTPUT(KelYuv420ImageToRGBA, KelI420ToRGBA_SSE2_, 4)
KEL_DEFINE_IMAGE_OUTPUT(KelYuv420ImageToYUVS, KelI420ToYUY2_SSE2_, 2)
KEL_DEFINE_IMAGE_OUTPUT(KelYuv420ImageTo2VUY, KelI420ToUYVY_SSE2_, 2)
#undef KEL_DEFINE_IMAGE_OUTPUT

KelUint8 *KelYuv420ImageToBGRAGeneral(const KelYuv420Image *image, KelUint8 *output, KelUint32 pitch,
                                      const KelColorMatrix *matrix, KelInt32 dither) {
    return Output(image, output, pitch, 4,
                  [matrix, dither](const KelUint8 *y, KelInt32 yp, const KelUint8 *u, KelInt32 up, const KelUint8 *v,
                                   KelInt32 vp, KelUint8 *d, KelInt32 dp, KelUint32 w, KelUint32 h) {
                      KelI420ToBGRAGeneral_C_(y, yp, u, up, v, vp, d, dp, w, h, matrix, dither);
                  });
}

void KelI420Copy(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                 const KelUint8 *srcV, KelInt32 srcVPitch, KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU,
                 KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch, KelUint32 width, KelInt32 height) {
    KelUint32 h = static_cast<KelUint32>(height);
    if (height <= 0) {
        h = 0u - static_cast<KelUint32>(height);
        if (h == 0) return;
        srcY += static_cast<ptrdiff_t>(h - 1) * srcYPitch;
        if (h / 2 > 0) {
            srcU += static_cast<ptrdiff_t>(h / 2 - 1) * srcUPitch;
            srcV += static_cast<ptrdiff_t>(h / 2 - 1) * srcVPitch;
        }
        srcYPitch = -srcYPitch, srcUPitch = -srcUPitch, srcVPitch = -srcVPitch;
    }
    KelPlanarCopy_SSE2_(srcY, srcYPitch, dstY, dstYPitch, width, h);
    KelPlanarCopy_SSE2_(srcU, srcUPitch, dstU, dstUPitch, width / 2, h / 2);
    KelPlanarCopy_SSE2_(srcV, srcVPitch, dstV, dstVPitch, width / 2, h / 2);
}
