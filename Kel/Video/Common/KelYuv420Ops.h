// Whole-picture operations on YUV 4:2:0 images: vertical flip, display
// sharpening, output to RGB and packed YUV, planar copy. Each checks its
// arguments and hands the planes to one SSE2 kernel.
#ifndef KEL_VIDEO_COMMON_KELYUV420OPS_H
#define KEL_VIDEO_COMMON_KELYUV420OPS_H

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelYuv420.h"

void KelYuv420ImageFlipVertical(KelYuv420Image *image);
// 0 done; 1 strength 0 (nothing done); 2 strength above 6; 3 destination
// smaller than the source (or a source under 2 rows); 4 no work memory.
KelInt32 KelYuv420ImageSharpen(const KelYuv420Image *source, KelYuv420Image *work, KelYuv420Image *destination,
                               KelUint32 strength, KelAllocator *allocator);

// Null, writing nothing, when the pitch is smaller than one row.
#define KEL_DECLARE_IMAGE_OUTPUT(name) \
    KelUint8 *name(const KelYuv420Image *image, KelUint8 *output, KelUint32 pitch, KelInt32 dither);
KEL_DECLARE_IMAGE_OUTPUT(KelYuv420ImageToABGR)
KEL_DECLARE_IMAGE_OUTPUT(KelYuv420ImageToARGB)
KEL_DECLARE_IMAGE_OUTPUT(KelYuv420ImageToBGRA)
KEL_DECLARE_IMAGE_OUTPUT(KelYuv420ImageToBGRAUsingBT601)
KEL_DECLARE_IMAGE_OUTPUT(KelYuv420ImageToBGRAUsingBT709)
KEL_DECLARE_IMAGE_OUTPUT(KelYuv420ImageToRGBA)
KEL_DECLARE_IMAGE_OUTPUT(KelYuv420ImageToYUVS)
KEL_DECLARE_IMAGE_OUTPUT(KelYuv420ImageTo2VUY)
#undef KEL_DECLARE_IMAGE_OUTPUT
KelUint8 *KelYuv420ImageToBGRAGeneral(const KelYuv420Image *image, KelUint8 *output, KelUint32 pitch,
                                      const KelColorMatrix *matrix, KelInt32 dither);

// Resizes the whole source into the whole destination (two-pass resizer).
KelBool KelYuv420ImageResize(const KelYuv420Image *source, KelYuv420Image *destination, KelAllocator *allocator);
// The same between rectangles; false when a rectangle leaves its image.
KelBool KelYuv420ImageResizeWithOffsets(const KelYuv420Image *source, KelUint32 srcX, KelUint32 srcY,
                                        KelUint32 srcWidth, KelUint32 srcHeight, KelYuv420Image *destination,
                                        KelUint32 dstX, KelUint32 dstY, KelUint32 dstWidth, KelUint32 dstHeight,
                                        KelAllocator *allocator);

// Copies three planes; a height <= 0 copies upside down.
void KelI420Copy(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                 const KelUint8 *srcV, KelInt32 srcVPitch, KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU,
                 KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch, KelUint32 width, KelInt32 height);

#endif
