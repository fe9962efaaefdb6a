/*
 * Manages a picture made of one luma and two half-size chroma planes, mostly by applying the same
 * plane operation to y, u and v. Construction either builds new planes through Build or copies
 * existing ones, in which case images can share pixels. Code about to write pixels should
 * therefore make the image exclusive first, as KelYuv420ImageCopyFromI420 does. Chroma sizes are
 * rounded down wherever they are reported, copied or cropped, but rounded up when planes are
 * built.
 */
#include "Kel/Video/Common/KelYuv420.h"

#include <cstring>

#include "Kel/Utils/KelMisc.h"

// Usable as an expression, since both arms are void. It reports the failed check with the
// function's name; what happens next is up to KelDoAssert_.
#define YUV_ASSERT(p, text, fn) ((p) ? static_cast<void>(0) : KelDoAssert_(text, fn, __FILE__, __LINE__))

namespace {

// The record pointer marks a live plane. Clearing it makes a second destruct of the same image do
// nothing.
void DestroyPlane(KelPlane *plane) {
    if (plane->record) {
        KelPlaneDestruct(plane);
        plane->record = nullptr;
    }
}

// Sets the record's reported size to the rounded-down chroma size.
void SetChromaSize(KelPlane *plane, KelUint32 width, KelUint32 height) {
    // Writes to the record the plane points to, not to the plane itself, so this belongs right
    // after building, before the record is shared.
    plane->record->width = width / 2;
    plane->record->height = height / 2;
}

// Builds y, u and v in that order; when one fails, those already built are destroyed and null is
// returned, so the caller has nothing to clean up.
KelYuv420Image *Build(KelYuv420Image *image, KelUint32 width, KelUint32 height, KelInt32 lumaBorder,
                      KelInt32 chromaBorder, KelUint32 lumaAlignment, KelUint32 chromaAlignment,
                      KelAllocator *bufferAllocator, KelAllocator *allocator) {
    // Rounds up without the overflow that width + 1 could cause. A width of 5 gives chroma planes
    // built 3 wide, which SetChromaSize then reports as 2, so the odd column has room but is not
    // counted.
    const KelUint32 cw = width / 2 + (width & 1);
    const KelUint32 ch = height / 2 + (height & 1);
    if (!KelPlaneConstruct_(&image->y, width, height, 8, lumaBorder, lumaAlignment, bufferAllocator, allocator)) {
        return nullptr;
    }
    if (!KelPlaneConstruct_(&image->u, cw, ch, 8, chromaBorder, chromaAlignment, bufferAllocator, allocator)) {
        KelPlaneDestruct(&image->y);
        return nullptr;
    }
    if (!KelPlaneConstruct_(&image->v, cw, ch, 8, chromaBorder, chromaAlignment, bufferAllocator, allocator)) {
        KelPlaneDestruct(&image->u);
        KelPlaneDestruct(&image->y);
        return nullptr;
    }
    SetChromaSize(&image->u, width, height);
    SetChromaSize(&image->v, width, height);
    return image;
}

// True when origin + size <= limit, computed without wrapping.
bool Fits(KelUint32 origin, KelUint32 size, KelUint32 limit) { return size <= limit && origin <= limit - size; }

}  // namespace

// Follows the same undo order as Build: a failure leaves no plane constructed.
KelYuv420Image *KelYuv420ImageConstructDefault(KelYuv420Image *image, KelAllocator *allocator) {
    if (!KelPlaneConstructDefault(&image->y, allocator)) {
        return nullptr;
    }
    if (!KelPlaneConstructDefault(&image->u, allocator)) {
        KelPlaneDestruct(&image->y);
        return nullptr;
    }
    if (!KelPlaneConstructDefault(&image->v, allocator)) {
        KelPlaneDestruct(&image->u);
        KelPlaneDestruct(&image->y);
        return nullptr;
    }
    return image;
}

KelYuv420Image *KelYuv420ImageConstruct(KelYuv420Image *image, KelUint32 width, KelUint32 height,
                                        KelAllocator *bufferAllocator, KelAllocator *allocator) {
    // No borders, with an alignment of 64 for luma and 32 for chroma; the variant below takes
    // borders from the caller and passes 0 for both alignments.
    return Build(image, width, height, 0, 0, 64, 32, bufferAllocator, allocator);
}

KelYuv420Image *KelYuv420ImageConstruct_(KelYuv420Image *image, KelUint32 width, KelUint32 height,
                                         KelInt32 lumaBorder, KelInt32 chromaBorder, KelAllocator *bufferAllocator,
                                         KelAllocator *allocator) {
    return Build(image, width, height, lumaBorder, chromaBorder, 0, 0, bufferAllocator, allocator);
}

// Takes the planes as given: nothing here checks that u and v are half the size of y, so the
// caller must pass a matching set.
KelYuv420Image *KelYuv420ImageConstructFromPlanes(KelYuv420Image *image, const KelPlane *y, const KelPlane *u,
                                                  const KelPlane *v) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageConstructFromPlanes");
    KelPlaneConstructCopy(&image->y, y);
    KelPlaneConstructCopy(&image->u, u);
    KelPlaneConstructCopy(&image->v, v);
    return image;
}

KelYuv420Image *KelYuv420ImageConstructCopy(KelYuv420Image *image, const KelYuv420Image *source) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageConstructCopy");
    YUV_ASSERT(source, "y != NULL", "KelYuv420ImageConstructCopy");
    KelPlaneConstructCopy(&image->y, &source->y);
    KelPlaneConstructCopy(&image->u, &source->u);
    KelPlaneConstructCopy(&image->v, &source->v);
    return image;
}

// The destination must already be constructed, because its planes are assigned to rather than
// built.
KelYuv420Image *KelYuv420ImageAssign(KelYuv420Image *image, const KelYuv420Image *source) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageAssign");
    YUV_ASSERT(source, "y != NULL", "KelYuv420ImageAssign");
    KelPlaneAssign(&image->y, &source->y);
    KelPlaneAssign(&image->u, &source->u);
    KelPlaneAssign(&image->v, &source->v);
    return image;
}

void KelYuv420ImageDestruct(KelYuv420Image *image) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageDestruct");
    DestroyPlane(&image->y);
    DestroyPlane(&image->u);
    DestroyPlane(&image->v);
}

// Defines one read accessor. #Name puts the function's own name into the assert, and expr may
// refer to the parameter image. That parameter is const, so the three accessors returning a
// changeable plane are written out by hand.
#define YUV_ACCESSOR(Type, Name, expr)                           \
    Type Name(const KelYuv420Image *image) {                   \
        YUV_ASSERT(image, "x != NULL", #Name);                   \
        return expr;                                             \
    }

// Returns the image's own plane, not a copy, so changes made through it alter the image.
KelPlane *KelYuv420ImageGetY(KelYuv420Image *image) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageGetY");
    return &image->y;
}
KelPlane *KelYuv420ImageGetU(KelYuv420Image *image) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageGetU");
    return &image->u;
}
KelPlane *KelYuv420ImageGetV(KelYuv420Image *image) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageGetV");
    return &image->v;
}
YUV_ACCESSOR(const KelPlane *, KelYuv420ImageGetYConst, &image->y)
YUV_ACCESSOR(const KelPlane *, KelYuv420ImageGetUConst, &image->u)
YUV_ACCESSOR(const KelPlane *, KelYuv420ImageGetVConst, &image->v)
YUV_ACCESSOR(KelUint8 *, KelYuv420ImageGetStartPixelY, KelPlaneGetStartPixel(&image->y))
YUV_ACCESSOR(KelUint8 *, KelYuv420ImageGetStartPixelU, KelPlaneGetStartPixel(&image->u))
YUV_ACCESSOR(KelUint8 *, KelYuv420ImageGetStartPixelV, KelPlaneGetStartPixel(&image->v))
YUV_ACCESSOR(KelInt32, KelYuv420ImageGetPitchY, KelPlaneGetPitch(&image->y))
YUV_ACCESSOR(KelInt32, KelYuv420ImageGetPitchU, KelPlaneGetPitch(&image->u))
YUV_ACCESSOR(KelInt32, KelYuv420ImageGetPitchV, KelPlaneGetPitch(&image->v))
YUV_ACCESSOR(KelUint32, KelYuv420ImageGetWidth, KelPlaneGetWidth(&image->y))
YUV_ACCESSOR(KelUint32, KelYuv420ImageGetHeight, KelPlaneGetHeight(&image->y))

KelBool KelYuv420ImageIsExclusive(const KelYuv420Image *image) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageIsExclusive");
    // One shared plane is enough to make the whole image count as shared.
    return KelPlaneIsExclusive(&image->y) && KelPlaneIsExclusive(&image->u) && KelPlaneIsExclusive(&image->v);
}

KelBool KelYuv420ImageMakeExclusive(KelYuv420Image *image) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageMakeExclusive");
    // Stops at the first failure, so after false the earlier planes may already be exclusive while
    // the later ones are not.
    return KelPlaneMakeExclusive(&image->y) && KelPlaneMakeExclusive(&image->u) && KelPlaneMakeExclusive(&image->v);
}

// For callers about to overwrite the picture: do not count on the old pixels afterwards.
KelBool KelYuv420ImageMakeExclusiveWithoutMemCpy(KelYuv420Image *image) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageMakeExclusiveWithoutMemCpy");
    return KelPlaneMakeExclusiveWithoutMemCpy(&image->y) && KelPlaneMakeExclusiveWithoutMemCpy(&image->u) &&
           KelPlaneMakeExclusiveWithoutMemCpy(&image->v);
}

// Expects the Y, U and V rows back to back without padding, chroma rounded down. A 5 by 3 picture
// takes 15 + 2 + 2 = 19 bytes. Planes may be larger than the picture; only their top left part is
// written.
KelBool KelYuv420ImageCopyFromI420(KelYuv420Image *image, const KelUint8 *packed, KelUint32 width, KelUint32 height) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageCopyFromI420");
    KelPlane *planes[3] = {&image->y, &image->u, &image->v};
    for (KelUint32 c = 0; c < 3; ++c) {
        // All three planes are checked before anything is touched, so a picture that is too large
        // leaves the image as it was.
        if (KelPlaneGetWidth(planes[c]) < (c ? width / 2 : width) ||
            KelPlaneGetHeight(planes[c]) < (c ? height / 2 : height)) {
            return false;
        }
    }
    if (!KelYuv420ImageMakeExclusiveWithoutMemCpy(image)) {
        return false;
    }
    for (KelUint32 c = 0; c < 3; ++c) {
        const KelUint32 w = c ? width / 2 : width, h = c ? height / 2 : height;
        // Start pixel and pitch are read only now, because making the plane exclusive may have
        // given it another buffer.
        KelUint8 *row = KelPlaneGetStartPixel(planes[c]);
        const KelInt32 pitch = KelPlaneGetPitch(planes[c]);
        // packed runs on from one plane into the next, while row advances by the pitch and so
        // skips any padding.
        for (KelUint32 r = 0; r < h; ++r, packed += w, row += pitch) std::memcpy(row, packed, w);
    }
    return true;
}

// Coordinates are relative to the image's current area, and a negative x or y centres the crop on
// that axis. False means the area does not fit, and the image is then unchanged.
KelBool KelYuv420ImageCrop(KelYuv420Image *image, KelUint32 width, KelUint32 height, KelInt32 x, KelInt32 y) {
    YUV_ASSERT(image, "x != NULL", "KelYuv420ImageCrop");
    const KelUint32 w = KelPlaneGetWidth(&image->y);
    const KelUint32 h = KelPlaneGetHeight(&image->y);
    // Also keeps the subtractions w - width and h - height below from wrapping.
    if (w < width || h < height) {
        return false;
    }
    KelUint32 ux, uy;
    if (x < 0) {
        ux = (w - width) / 2;
    } else {
        ux = static_cast<KelUint32>(x);
        if (!Fits(ux, width, w)) {
            return false;
        }
    }
    if (y < 0) {
        uy = (h - height) / 2;
    } else {
        uy = static_cast<KelUint32>(y);
        if (!Fits(uy, height, h)) {
            return false;
        }
    }
    // Luma starts on an even pixel so that it lines up with chroma. Centring a width of 50 in 100
    // gives ux = 25, so luma starts at 24 and chroma at 12. Rounding down only moves the area
    // towards the origin, so it still fits.
    KelPlaneCrop(&image->y, width, height, ux & ~1u, uy & ~1u);
    // As ux + width is at most w, ux / 2 + width / 2 is at most w / 2, so the luma checks cover
    // chroma too. An odd width such as 51 leaves 25 chroma columns.
    KelPlaneCrop(&image->u, width / 2, height / 2, ux / 2, uy / 2);
    KelPlaneCrop(&image->v, width / 2, height / 2, ux / 2, uy / 2);
    return true;
}
