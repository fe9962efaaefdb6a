// A YUV 4:2:0 picture (I420 order): a full-resolution luma plane and two
// chroma planes at half resolution, each a shared copy-on-write KelPlane.
#ifndef KEL_VIDEO_COMMON_KELYUV420_H
#define KEL_VIDEO_COMMON_KELYUV420_H

#include "Kel/Video/Common/KelPlane.h"

struct KelYuv420Image {
    KelPlane y;
    KelPlane u;
    KelPlane v;
};

KelYuv420Image *KelYuv420ImageConstructDefault(KelYuv420Image *image, KelAllocator *allocator);
// Luma aligned to 64, chroma allocated for ceil(w/2) x ceil(h/2) aligned to 32
// and reported as floor(w/2) x floor(h/2); no borders.
KelYuv420Image *KelYuv420ImageConstruct(KelYuv420Image *image, KelUint32 width, KelUint32 height,
                                        KelAllocator *bufferAllocator, KelAllocator *allocator);
// The codec picture: given borders around every plane, no alignment rounding.
KelYuv420Image *KelYuv420ImageConstruct_(KelYuv420Image *image, KelUint32 width, KelUint32 height,
                                         KelInt32 lumaBorder, KelInt32 chromaBorder, KelAllocator *bufferAllocator,
                                         KelAllocator *allocator);
KelYuv420Image *KelYuv420ImageConstructFromPlanes(KelYuv420Image *image, const KelPlane *y, const KelPlane *u,
                                                  const KelPlane *v);
KelYuv420Image *KelYuv420ImageConstructCopy(KelYuv420Image *image, const KelYuv420Image *source);
KelYuv420Image *KelYuv420ImageAssign(KelYuv420Image *image, const KelYuv420Image *source);
// Destroys the planes and clears their record pointers: a second call does nothing.
void KelYuv420ImageDestruct(KelYuv420Image *image);

KelPlane *KelYuv420ImageGetY(KelYuv420Image *image);
KelPlane *KelYuv420ImageGetU(KelYuv420Image *image);
KelPlane *KelYuv420ImageGetV(KelYuv420Image *image);
const KelPlane *KelYuv420ImageGetYConst(const KelYuv420Image *image);
const KelPlane *KelYuv420ImageGetUConst(const KelYuv420Image *image);
const KelPlane *KelYuv420ImageGetVConst(const KelYuv420Image *image);
KelUint8 *KelYuv420ImageGetStartPixelY(const KelYuv420Image *image);
KelUint8 *KelYuv420ImageGetStartPixelU(const KelYuv420Image *image);
KelUint8 *KelYuv420ImageGetStartPixelV(const KelYuv420Image *image);
KelInt32 KelYuv420ImageGetPitchY(const KelYuv420Image *image);
KelInt32 KelYuv420ImageGetPitchU(const KelYuv420Image *image);
KelInt32 KelYuv420ImageGetPitchV(const KelYuv420Image *image);
KelUint32 KelYuv420ImageGetWidth(const KelYuv420Image *image);
KelUint32 KelYuv420ImageGetHeight(const KelYuv420Image *image);

// Y, then U, then V; stop at the first plane that answers false.
KelBool KelYuv420ImageIsExclusive(const KelYuv420Image *image);
KelBool KelYuv420ImageMakeExclusive(KelYuv420Image *image);
KelBool KelYuv420ImageMakeExclusiveWithoutMemCpy(KelYuv420Image *image);

// Copies packed I420 bytes of a width x height picture (the luma rows, then
// the U and the V rows of width/2 x height/2) into the top left of the
// image's planes, made exclusive first. False, with nothing written, when the
// image is smaller or cannot be made exclusive.
KelBool KelYuv420ImageCopyFromI420(KelYuv420Image *image, const KelUint8 *packed, KelUint32 width, KelUint32 height);

// Crops in place to width x height at (x, y); a negative x or y centres in
// that direction. Luma origins are rounded down to even. False, with nothing
// changed, when the rectangle does not fit.
KelBool KelYuv420ImageCrop(KelYuv420Image *image, KelUint32 width, KelUint32 height, KelInt32 x, KelInt32 y);

#endif
