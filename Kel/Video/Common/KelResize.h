// Resizing whole I420 pictures: exact 2:1, 4:1 and 4:3 reductions by the
// fixed block resizers, any other ratio by bilinear interpolation with
// 8-bit fractions. Chroma planes are half the luma size (rounded down);
// every plane is read and written with its own pitch.
#ifndef KEL_VIDEO_COMMON_KELRESIZE_H
#define KEL_VIDEO_COMMON_KELRESIZE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

enum KelI420ResizePath {
    KEL_I420_RESIZE_NONE = 0,      // nothing written (no scratch memory or an empty size)
    KEL_I420_RESIZE_LOWPASS_2TO1,  // 4x4 low-pass 2:1
    KEL_I420_RESIZE_BLOCK_4TO1,    // two-pass 4:1
    KEL_I420_RESIZE_BLOCK_4TO3,    // 4:3 groups
    KEL_I420_RESIZE_BILINEAR,
};

// A block path is taken only when every plane meets its resizer's limits
// (2:1 needs chroma at least 2 x 2; 4:3 needs every output size a multiple
// of 3); otherwise bilinear. Scratch memory comes from allocator.
void KelI420Resize(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                   const KelUint8 *srcV, KelInt32 srcVPitch, KelUint32 srcWidth, KelUint32 srcHeight, KelUint8 *dstY,
                   KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch,
                   KelUint32 dstWidth, KelUint32 dstHeight, KelAllocator *allocator);
// The path KelI420Resize takes for these sizes (memory permitting).
KelI420ResizePath KelI420ResizeChoosePath(KelUint32 srcWidth, KelUint32 srcHeight, KelUint32 dstWidth,
                                          KelUint32 dstHeight);

#endif
