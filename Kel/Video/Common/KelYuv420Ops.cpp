/*
 * Operates on finished 4:2:0 images: flips them in place, sharpens luma, writes packed RGB or YUV
 * into a caller's buffer, copies raw planes and resizes whole pictures or rectangles. The
 * functions here check sizes, work out plane pointers and obtain scratch memory, then leave the
 * pixel work to kernels that take a start pointer and a pitch for each plane. Chroma offsets and
 * sizes are the luma ones halved and rounded down. Nothing is kept between calls.
 */
#include "Kel/Video/Common/KelYuv420Ops.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/Common/KelLpf.h"
#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelResample.h"

void KelYuv420ImageFlipVertical(KelYuv420Image *image) {
    KEL_ASSERT(image != nullptr);
    KelI420FlipVertical_SSE2_(KelYuv420ImageGetStartPixelY(image), KelYuv420ImageGetPitchY(image),
                              KelYuv420ImageGetStartPixelU(image), KelYuv420ImageGetPitchU(image),
                              KelYuv420ImageGetStartPixelV(image), KelYuv420ImageGetPitchV(image),
                              KelYuv420ImageGetWidth(image), KelYuv420ImageGetHeight(image));
}

// Returns 0 on success, 1 when strength 0 asks for no sharpening, 2 for a strength above 6, 3 for
// unusable sizes and 4 when scratch cannot be allocated. Every nonzero return comes before the
// destination is touched, so after 1 the caller still has to use the source picture.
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
    // The low-pass picture needs w x h bytes. A work image lends its luma plane for it and should
    // be at least that large; without one, a tightly packed buffer with pitch w is allocated for
    // this call.
    if (work != nullptr) {
        lowPass = KelYuv420ImageGetStartPixelY(work);
        lowPassPitch = KelYuv420ImageGetPitchY(work);
    } else {
        scratch = static_cast<KelUint8 *>(KelAllocatorAllocateArray_(allocator, scratchBytes, 1));
        if (scratch == nullptr) return 4;
        lowPass = scratch;
        lowPassPitch = static_cast<KelInt32>(w);
    }
    // The last argument runs against strength: 1 passes 5 and 6 passes 0. The range check above
    // matters here, because 6 - 7 would wrap to 4294967295.
    KelSharpen_SSE2_(KelYuv420ImageGetStartPixelY(source), KelYuv420ImageGetPitchY(source), w, h, lowPass,
                     lowPassPitch, KelYuv420ImageGetStartPixelY(destination), KelYuv420ImageGetPitchY(destination),
                     6 - strength);
    // Scratch stays null when a work image was used, so the caller's plane is never freed here.
    if (scratch != nullptr) KelAllocatorDeallocate(allocator, scratch, scratchBytes);
    // The filter received luma pointers only, so chroma is taken over from the source unsharpened.
    // MakeExclusive must come after the assignment, as it has to act on the plane the destination
    // holds by then.
    KelPlaneAssign(&destination->u, &source->u);
    KelPlaneAssign(&destination->v, &source->v);
    KelPlaneMakeExclusive(&destination->u);
    KelPlaneMakeExclusive(&destination->v);
    return 0;
}

namespace {

// Common path of the packed conversions: checks the pitch, runs the kernel over the whole image
// and returns output, or null with nothing written. The buffer's length is not known here, so the
// caller must provide pitch bytes for each row.
template <typename Kernel>
KelUint8 *Output(const KelYuv420Image *image, KelUint8 *output, KelUint32 pitch, KelUint32 bytesPerPixel,
                 Kernel kernel) {
    KEL_ASSERT(image != nullptr);
    const KelUint32 w = KelYuv420ImageGetWidth(image);
    // The product is taken in 64 bits because a width of 0x40000000 at 4 bytes would wrap to 0 and
    // let any pitch pass. At width 640 and 4 bytes, 2560 is accepted and 2559 refused. The upper
    // limit keeps the cast to a signed pitch from turning negative.
    if (static_cast<KelUint64>(pitch) < static_cast<KelUint64>(w) * bytesPerPixel || pitch > INT32_MAX) {
        return nullptr;
    }
    kernel(KelYuv420ImageGetStartPixelY(image), KelYuv420ImageGetPitchY(image), KelYuv420ImageGetStartPixelU(image),
           KelYuv420ImageGetPitchU(image), KelYuv420ImageGetStartPixelV(image), KelYuv420ImageGetPitchV(image), output,
           static_cast<KelInt32>(pitch), w, KelYuv420ImageGetHeight(image));
    return output;
}

}  // namespace

// Output calls its kernel without a dither argument, so the lambda captures dither and appends it.
#define KEL_DEFINE_IMAGE_OUTPUT(name, kernel, bytes)                                                           \
    KelUint8 *name(const KelYuv420Image *image, KelUint8 *output, KelUint32 pitch, KelInt32 dither) {         \
        return Output(image, output, pitch, bytes,                                                            \
                      [dither](const KelUint8 *y, KelInt32 yp, const KelUint8 *u, KelInt32 up, const KelUint8 *v, \
                               KelInt32 vp, KelUint8 *d, KelInt32 dp, KelUint32 w, KelUint32 h) {              \
                          kernel(y, yp, u, up, v, vp, d, dp, w, h, dither);                                    \
                      });                                                                                      \
    }
// The plain BGRA and BT601 entries share one kernel and give identical results.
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

// A negative height reads the source bottom-up and so writes it flipped. With height -4 and luma
// pitch 100, reading starts at byte 300 and steps by -100, while chroma starts at its second row.
void KelI420Copy(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                 const KelUint8 *srcV, KelInt32 srcVPitch, KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU,
                 KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch, KelUint32 width, KelInt32 height) {
    KelUint32 h = static_cast<KelUint32>(height);
    if (height <= 0) {
        // Subtracting from unsigned zero also handles INT32_MIN, whose signed negation would
        // overflow.
        h = 0u - static_cast<KelUint32>(height);
        if (h == 0) return;
        srcY += static_cast<ptrdiff_t>(h - 1) * srcYPitch;
        // A height of -1 has no chroma rows, and h / 2 - 1 would wrap to a huge offset.
        if (h / 2 > 0) {
            srcU += static_cast<ptrdiff_t>(h / 2 - 1) * srcUPitch;
            srcV += static_cast<ptrdiff_t>(h / 2 - 1) * srcVPitch;
        }
        // Negated only now, since the offsets above need the original pitches.
        srcYPitch = -srcYPitch, srcUPitch = -srcUPitch, srcVPitch = -srcVPitch;
    }
    KelPlanarCopy_SSE2_(srcY, srcYPitch, dstY, dstYPitch, width, h);
    KelPlanarCopy_SSE2_(srcU, srcUPitch, dstU, dstUPitch, width / 2, h / 2);
    KelPlanarCopy_SSE2_(srcV, srcVPitch, dstV, dstVPitch, width / 2, h / 2);
}

// Both rectangles cover their whole image, so the bounds check passes and only the resize kernel
// can fail.
KelBool KelYuv420ImageResize(const KelYuv420Image *source, KelYuv420Image *destination, KelAllocator *allocator) {
    return KelYuv420ImageResizeWithOffsets(source, 0, 0, KelYuv420ImageGetWidth(source),
                                           KelYuv420ImageGetHeight(source), destination, 0, 0,
                                           KelYuv420ImageGetWidth(destination), KelYuv420ImageGetHeight(destination),
                                           allocator);
}

// Rectangles are given in luma pixels. Halving rounds down, so srcX 5 and srcX 4 both start at
// chroma column 2; even offsets keep chroma aligned with luma. Returns false, with nothing
// written, when a rectangle leaves its image.
KelBool KelYuv420ImageResizeWithOffsets(const KelYuv420Image *source, KelUint32 srcX, KelUint32 srcY,
                                        KelUint32 srcWidth, KelUint32 srcHeight, KelYuv420Image *destination,
                                        KelUint32 dstX, KelUint32 dstY, KelUint32 dstWidth, KelUint32 dstHeight,
                                        KelAllocator *allocator) {
    KEL_ASSERT(source != nullptr && destination != nullptr);
    // The 64-bit parameters stop x + w from wrapping: 4294967295 + 2 would become 1 and pass.
    auto inside = [](const KelYuv420Image *image, KelUint64 x, KelUint64 y, KelUint64 w, KelUint64 h) {
        return x + w <= KelYuv420ImageGetWidth(image) && y + h <= KelYuv420ImageGetHeight(image);
    };
    if (!inside(source, srcX, srcY, srcWidth, srcHeight) || !inside(destination, dstX, dstY, dstWidth, dstHeight)) {
        return false;
    }
    // The cast keeps the row offset signed, so a negative pitch steps backwards instead of being
    // converted to a large unsigned value.
    auto at = [](KelUint8 *start, KelInt32 pitch, KelUint32 x, KelUint32 y) {
        return start + static_cast<ptrdiff_t>(y) * pitch + x;
    };
    const KelInt32 syp = KelYuv420ImageGetPitchY(source), sup = KelYuv420ImageGetPitchU(source),
                   svp = KelYuv420ImageGetPitchV(source);
    const KelInt32 dyp = KelYuv420ImageGetPitchY(destination), dup = KelYuv420ImageGetPitchU(destination),
                   dvp = KelYuv420ImageGetPitchV(destination);
    return KelI420Resize_(at(KelYuv420ImageGetStartPixelY(source), syp, srcX, srcY), syp,
                          at(KelYuv420ImageGetStartPixelU(source), sup, srcX / 2, srcY / 2), sup,
                          at(KelYuv420ImageGetStartPixelV(source), svp, srcX / 2, srcY / 2), svp, srcWidth, srcHeight,
                          at(KelYuv420ImageGetStartPixelY(destination), dyp, dstX, dstY), dyp,
                          at(KelYuv420ImageGetStartPixelU(destination), dup, dstX / 2, dstY / 2), dup,
                          at(KelYuv420ImageGetStartPixelV(destination), dvp, dstX / 2, dstY / 2), dvp, dstWidth,
                          dstHeight, allocator);
}
