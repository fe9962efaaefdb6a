/*
 * Turns a compressed frame into a 4:2:0 image by letting the application's callback fill temporary
 * planes, then building the image from them, scaled if the target size differs.
 */
#include "Kel/AppFramework/KelAppCapturerMjpeg.h"

#include "Kel/Video/Common/KelYuv420Capture.h"

KelBool KelAppCapturerDecodeMjpeg_(KelAppCapturerMjpegCallback callback, const KelUint8 *data, KelUint32 length,
                                   KelUint32 width, KelUint32 height, KelUint32 targetWidth, KelUint32 targetHeight,
                                   KelYuv420Image *image, KelAllocator *allocator) {
    // Even sizes let the chroma planes be exactly half as wide and high. The 16384 limit keeps the
    // buffer at 402653184 bytes or less, so the size also fits in 32 bits.
    if (callback == nullptr || data == nullptr || length == 0 || width == 0 || height == 0 || (width & 1) != 0 ||
        (height & 1) != 0 || width > 16384 || height > 16384 || targetWidth == 0 || targetHeight == 0) {
        return false;
    }
    const KelSizeT luma = KelSizeT{width} * height;
    const KelSizeT bytes = luma * 3 / 2;
    auto *planes = static_cast<KelUint8 *>(KelAllocatorAllocate(allocator, bytes));
    if (planes == nullptr) {
        return false;
    }
    KelUint8 *y = planes;
    // For 640 x 480 the buffer has 460800 bytes: u starts at 307200 and v at 384000.
    KelUint8 *u = planes + luma;
    KelUint8 *v = u + luma / 4;
    const auto pitch = static_cast<KelInt32>(width);
    KelBool ok = callback(y, pitch, u, pitch / 2, v, pitch / 2, data, length, width, height);
    if (ok) {
        ok = (targetWidth == width && targetHeight == height
                  ? KelYuv420ImageConstructFromBuffers(image, y, pitch, u, pitch / 2, v, pitch / 2, pitch,
                                                       static_cast<KelInt32>(height), allocator, allocator)
                  : KelYuv420ImageConstructFromBuffersAndResize(image, targetWidth, targetHeight, y, pitch, u,
                                                                pitch / 2, v, pitch / 2, width, height, allocator,
                                                                allocator)) != nullptr;
    }
    // Freed on success and failure alike, so the image must not refer to these planes after the
    // return.
    KelAllocatorDeallocate(allocator, planes, bytes);
    return ok;
}
