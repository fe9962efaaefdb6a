// MJPEG frames through the application's decode callback: the capturer has no
// JPEG decoder of its own.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURERMJPEG_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURERMJPEG_H

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/Video/Common/KelYuv420.h"

// Decodes the compressed bytes of a frame of width × height (even, non-zero)
// with callback into image, resized to targetWidth × targetHeight when that
// differs. False (image not built) without a callback, for odd or empty
// sizes, when the callback refuses the frame or on allocation failure.
KelBool KelAppCapturerDecodeMjpeg_(KelAppCapturerMjpegCallback callback, const KelUint8 *data, KelUint32 length,
                                   KelUint32 width, KelUint32 height, KelUint32 targetWidth, KelUint32 targetHeight,
                                   KelYuv420Image *image, KelAllocator *allocator);

#endif
