/*
 * Manages the codec's pictures: 8-bit pictures with optional half-sample planes, 16-bit residue
 * pictures, and views that only point at samples owned elsewhere. Construction sets sizes and
 * pitches first, then allocates, and destruction works the block sizes out again from those same
 * fields. Sample pointers stay at the origin of the full coded area, while the planes' own records
 * carry the crop that is shown. Making a picture exclusive can move its buffers, so the pointers
 * are then rebuilt. The remaining code pads borders and computes half-sample planes, which read
 * samples from those borders.
 */
#include "Kel/Video/H264/Codec/Common/KelImage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/Common/KelVideoTables.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPelTiles.h"

namespace {

// The cast is unchecked, so the allocator given to a picture with planes must really be a
// KelAlignedAllocator. Half-sample and residue blocks are allocated from the passed allocator
// directly.
KelAllocator *PlaneAllocator(KelAllocator *allocator) {
    return KelAlignedAllocatorGetAllocator(reinterpret_cast<KelAlignedAllocator *>(allocator));
}

// Frees pass the allocated size: the core's allocators (the aligned one
// included) rely on it.
void FreeBlock(KelAllocator *allocator, void *block, KelUint64 size) {
    // Null is skipped, which lets KelImageDestruct loop over all slots, including those that were
    // not allocated.
    if (block) KelAllocatorDeallocate(allocator, block, static_cast<KelSizeT>(size));
}

// A half-sample plane's block: the plane and room to move its start to the
// next multiple of kelImagePlaneAlignment (the allocator's own alignment is
// smaller).
KelUint64 HalfPelBlockSize(const KelImage *pic) {
    return static_cast<KelUint64>(pic->pitchY) * (pic->height + 2 * kelImageLumaBorder) + kelImagePlaneAlignment;
}
// The outer remainder keeps an aligned block where it is. If the alignment were 64, address 70
// would move by 58 to 128, and address 128 by 0 rather than 64.
KelUint8 *AlignUp(KelUint8 *block) {
    const auto a = static_cast<uintptr_t>(kelImagePlaneAlignment);
    return block + ((a - reinterpret_cast<uintptr_t>(block) % a) % a);
}
// Size in bytes, while the pitch counts 16-bit samples; hence the doubled height and four borders
// instead of two. For 64x48 with a border of 32 the pitch is 128, and 128 * (96 + 128) = 28672
// bytes hold 128 * 112 samples.
KelUint64 ResLumaSize(const KelImage *pic) {
    return static_cast<KelUint64>(pic->pitchY) * (2ull * pic->height + 4 * kelImageLumaBorder);
}
// The same doubling for one chroma plane. The 64x48 picture with a border of 16 has a pitch of 64,
// so 64 * (48 + 64) = 7168 bytes.
KelUint64 ResChromaSize(const KelImage *pic) {
    return static_cast<KelUint64>(pic->pitchC) * (2ull * (pic->height / 2) + 4 * kelImageChromaBorder);
}

void *AllocBytes(KelAllocator *allocator, KelUint64 size) {
    // The limit is tested on the 64-bit size, before the cast could shorten it. An empty request
    // counts as a failure.
    if (size == 0 || size > KelAllocatorGetMaxSize(allocator)) return nullptr;
    return KelAllocatorAllocate(allocator, static_cast<KelSizeT>(size));
}

// Takes the shown start as the origin, which is right only while no crop is set; afterwards
// LoadPlanePtrsAt has to be used.
void LoadPlanePtrs(KelImage *pic) {
    pic->luma[0] = KelYuv420ImageGetStartPixelY(&pic->yuv);
    pic->chroma[0] = KelYuv420ImageGetStartPixelU(&pic->yuv);
    pic->chroma[1] = KelYuv420ImageGetStartPixelV(&pic->yuv);
}

// How far each plane's shown start lies from the full picture's origin: a
// cropped picture keeps coding on the full area, so a new buffer must keep
// the sample pointers at the origin, not at the crop.
struct CropOffsets {
    intptr_t y, u, v;
};

// All zero without a crop. With a luma pitch of 128, a chroma pitch of 64 and a crop of left 1,
// top 2, y is 4 * 128 + 2 = 514 and u and v are 2 * 64 + 1 = 129.
CropOffsets OffsetsOf(const KelImage *pic) {
    return {KelYuv420ImageGetStartPixelY(&pic->yuv) - pic->luma[0],
            KelYuv420ImageGetStartPixelU(&pic->yuv) - pic->chroma[0],
            KelYuv420ImageGetStartPixelV(&pic->yuv) - pic->chroma[1]};
}

// The offsets contain whole rows, so they fit only if the new buffers have the pitch of the old
// ones.
void LoadPlanePtrsAt(KelImage *pic, const CropOffsets &o) {
    pic->luma[0] = KelYuv420ImageGetStartPixelY(&pic->yuv) - o.y;
    pic->chroma[0] = KelYuv420ImageGetStartPixelU(&pic->yuv) - o.u;
    pic->chroma[1] = KelYuv420ImageGetStartPixelV(&pic->yuv) - o.v;
}

// A plane's record and start as a crop would leave them.
bool PlaneShows(const KelPlane *plane, KelUint32 width, KelUint32 height, const KelUint8 *start) {
    return KelPlaneGetWidth(plane) == width && KelPlaneGetHeight(plane) == height &&
           KelPlaneGetStartPixel(plane) == start;
}

// The weights sum to 32, so a flat area of value v gives 32 * v and callers shift right by 5 per
// pass. From 8-bit samples the result lies between -2550 and 10710, which fits 16 bits.
inline KelInt32 SixTap(KelInt32 e, KelInt32 f, KelInt32 g, KelInt32 h, KelInt32 i, KelInt32 j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

inline KelUint8 Clip1(KelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<KelUint8>(v); }

}  // namespace

// Must run when the samples of a picture are about to change, so that half-sample results of the
// old contents are not taken for current ones. The tiles pointer is null for pictures built
// without them.
void KelImageHalfPelReset(KelImage *pic) {
    ++pic->halfPelEpoch;
    KelImageHalfPelTilesReset(pic->halfPelTiles);
}

// Returns the picture to an unused state and keeps its buffers. The link to the base picture is
// dropped, not freed.
void KelImageReset(KelImage *pic) {
    KelImageHalfPelReset(pic);
    pic->isUsed = false;
    pic->isLongTerm = false;
    pic->usedForRef = false;
    pic->usedForRefBase = false;
    pic->isGapPic = false;
    pic->refBasePic = nullptr;
    pic->display = true;
}

// Returns null with everything it allocated released again, so a failed picture needs no
// KelImageDestruct.
KelImage *KelImageConstruct(KelImage *pic, KelUint32 width, KelUint32 height, KelBool isRef, KelBool padded,
                            KelAllocator *allocator) {
    if (!pic) return nullptr;
    // Clears the pointers and the epoch before KelImageReset reads them; the epoch of a new
    // picture is therefore 1.
    std::memset(static_cast<void *>(pic), 0, sizeof *pic);
    pic->allocator = allocator;
    pic->width = width;
    pic->height = height;
    pic->isRef = isRef;
    KelImageReset(pic);
    const KelInt32 lb = padded ? static_cast<KelInt32>(kelImageLumaBorder) : 0;
    const KelInt32 cb = padded ? static_cast<KelInt32>(kelImageChromaBorder) : 0;
    KelAllocator *planes = PlaneAllocator(allocator);
    if (!KelYuv420ImageConstruct_(&pic->yuv, width, height, lb, cb, planes, planes)) return nullptr;
    KelPlane *y = KelYuv420ImageGetY(&pic->yuv);
    if (!KelPlaneGetBuffer(y) || !KelPlaneGetStartPixel(y)) {
        KelYuv420ImageDestruct(&pic->yuv);
        return nullptr;
    }
    // The pitches come from the finished image and must be set before the half-sample blocks are
    // sized.
    pic->pitchY = static_cast<KelUint32>(KelYuv420ImageGetPitchY(&pic->yuv));
    pic->pitchC = static_cast<KelUint32>(KelYuv420ImageGetPitchU(&pic->yuv));
    pic->lumaBuf[0] = KelPlaneGetBuffer(y);
    pic->chromaBuf[0] = KelPlaneGetBuffer(KelYuv420ImageGetU(&pic->yuv));
    pic->chromaBuf[1] = KelPlaneGetBuffer(KelYuv420ImageGetV(&pic->yuv));
    LoadPlanePtrs(pic);
    if (isRef) {
        const KelUint64 size = HalfPelBlockSize(pic);
        // Offset of sample (0, 0) in a half-sample plane: the rows of the top border, then the
        // left border. With a pitch of 128 and a border of 32 this is 32 * 128 + 32 = 4128.
        const KelUint64 start = static_cast<KelUint64>(kelImageLumaBorder) * pic->pitchY + kelImageLumaBorder;
        // Slot 0 is the full-sample plane owned by yuv, so the half-sample planes use 1 to 3.
        for (int k = 1; k < 4; ++k) {
            pic->lumaBlock[k] = static_cast<KelUint8 *>(AllocBytes(allocator, size));
            if (!pic->lumaBlock[k]) {
                // Only the blocks before k exist at this point. They are freed by lumaBlock, the
                // address the allocator returned, not by the aligned lumaBuf.
                for (int m = 1; m < k; ++m) FreeBlock(allocator, pic->lumaBlock[m], size);
                KelYuv420ImageDestruct(&pic->yuv);
                return nullptr;
            }
            pic->lumaBuf[k] = AlignUp(pic->lumaBlock[k]);
            pic->luma[k] = pic->lumaBuf[k] + start;
        }
        pic->halfPelTiles = KelImageHalfPelTilesCreate(allocator, width, height);
        if (!pic->halfPelTiles) {
            for (int m = 1; m < 4; ++m) FreeBlock(allocator, pic->lumaBlock[m], size);
            KelYuv420ImageDestruct(&pic->yuv);
            return nullptr;
        }
    }
    return pic;
}

// Allocates four luma planes or one, plus two chroma planes, all with borders. The yuv image is
// not used, which is why isResPic has to steer the destructor.
KelImage *KelImageConstructResidue(KelImage *pic, KelUint32 width, KelUint32 height, KelBool fourLuma,
                                   KelAllocator *allocator) {
    if (!pic) return nullptr;
    std::memset(static_cast<void *>(pic), 0, sizeof *pic);
    pic->allocator = allocator;
    pic->width = width;
    pic->height = height;
    pic->isRef = fourLuma;
    pic->isResPic = true;
    KelImageReset(pic);
    // Pitches are in samples and must be set before the two size functions below are called.
    pic->pitchY = width + 2 * kelImageLumaBorder;
    pic->pitchC = width / 2 + 2 * kelImageChromaBorder;
    const KelUint64 lumaSize = ResLumaSize(pic);
    const KelUint64 chromaSize = ResChromaSize(pic);
    const int nLuma = fourLuma ? 4 : 1;
    for (int k = 0; k < nLuma; ++k) {
        pic->resLumaBuf[k] = static_cast<KelInt16 *>(AllocBytes(allocator, lumaSize));
        if (!pic->resLumaBuf[k]) {
            for (int m = 0; m < k; ++m) FreeBlock(allocator, pic->resLumaBuf[m], lumaSize);
            return nullptr;
        }
        pic->resLuma[k] = pic->resLumaBuf[k] + kelImageLumaBorder * pic->pitchY + kelImageLumaBorder;
    }
    for (int c = 0; c < 2; ++c) {
        pic->resChromaBuf[c] = static_cast<KelInt16 *>(AllocBytes(allocator, chromaSize));
        if (!pic->resChromaBuf[c]) {
            // The first chroma plane exists only if the second one failed.
            if (c == 1) FreeBlock(allocator, pic->resChromaBuf[0], chromaSize);
            for (int m = 0; m < nLuma; ++m) FreeBlock(allocator, pic->resLumaBuf[m], lumaSize);
            return nullptr;
        }
        pic->resChroma[c] = pic->resChromaBuf[c] + kelImageChromaBorder * pic->pitchC + kelImageChromaBorder;
    }
    return pic;
}

// Prepares a view: the allocator stays null, which KelImageDestruct takes to mean that nothing is
// owned. The sample pointers are null until one of the KelImageSetPtrs functions sets them.
void KelImageInit(KelImage *pic, KelUint32 width, KelUint32 height) {
    std::memset(static_cast<void *>(pic), 0, sizeof *pic);
    pic->width = width;
    pic->height = height;
    pic->pitchY = width;
    pic->pitchC = width / 2;
    KelImageReset(pic);
}

void KelImageDestruct(KelImage *pic) {
    if (!pic) return;
    // Sizes are recomputed from pitch and height, so these must not have changed since
    // construction, or the allocator would be given a wrong size.
    if (pic->isResPic) {
        for (KelInt16 *&b : pic->resLumaBuf) {
            FreeBlock(pic->allocator, b, ResLumaSize(pic));
            b = nullptr;
        }
        for (KelInt16 *&b : pic->resChromaBuf) {
            FreeBlock(pic->allocator, b, ResChromaSize(pic));
            b = nullptr;
        }
        return;
    }
    if (!pic->allocator) return;  // a view owns nothing
    KelYuv420ImageDestruct(&pic->yuv);
    // For a picture without half-sample planes these slots are null and nothing is freed.
    for (int k = 1; k < 4; ++k) {
        FreeBlock(pic->allocator, pic->lumaBlock[k], HalfPelBlockSize(pic));
        pic->lumaBlock[k] = pic->lumaBuf[k] = nullptr;
    }
    KelImageHalfPelTilesDestroy(pic->allocator, pic->halfPelTiles);
    pic->halfPelTiles = nullptr;
}

// Shares the samples of src without taking ownership, so src must outlive the use. Meant for
// views: on an owning picture the new height and pitch would falsify the sizes used when freeing.
void KelImageSetPtrs(KelImage *dst, const KelImage *src) {
    dst->luma[0] = src->luma[0];
    dst->chroma[0] = src->chroma[0];
    dst->chroma[1] = src->chroma[1];
    dst->width = src->width;
    dst->height = src->height;
    dst->pitchY = src->pitchY;
    dst->pitchC = src->pitchC;
}

void KelImageSetPtrsFromYuv420Image(KelImage *pic, const KelYuv420Image *image) {
    pic->luma[0] = KelYuv420ImageGetStartPixelY(image);
    pic->chroma[0] = KelYuv420ImageGetStartPixelU(image);
    pic->chroma[1] = KelYuv420ImageGetStartPixelV(image);
    pic->width = KelYuv420ImageGetWidth(image);
    pic->height = KelYuv420ImageGetHeight(image);
    pic->pitchY = static_cast<KelUint32>(KelYuv420ImageGetPitchY(image));
    pic->pitchC = static_cast<KelUint32>(KelYuv420ImageGetPitchU(image));
}

// Expects Y, U and V packed one after the other, and width and height already set. For 16x16 the
// area is 256, so U starts at 256 and V at 256 + 64 = 320.
void KelImageSetPtrsFromBuffer1(KelImage *pic, KelUint8 *buffer) {
    const KelSizeT area = static_cast<KelSizeT>(pic->width) * pic->height;
    pic->luma[0] = buffer;
    pic->chroma[0] = buffer + area;
    pic->chroma[1] = buffer + area + area / 4;
}

// Changes only the pointers; the planes must match the pitches the picture already has.
void KelImageSetPtrsFromBuffer3(KelImage *pic, KelUint8 *const planes[3]) {
    pic->luma[0] = planes[0];
    pic->chroma[0] = planes[1];
    pic->chroma[1] = planes[2];
}

void KelImageCopyPixelsFromYuv420Image(KelImage *pic, const KelYuv420Image *image) {
    // A size mismatch copies nothing and is not reported.
    if (!pic || KelYuv420ImageGetWidth(image) != pic->width || KelYuv420ImageGetHeight(image) != pic->height) return;
    const KelUint8 *sy = KelYuv420ImageGetStartPixelY(image);
    const KelUint8 *su = KelYuv420ImageGetStartPixelU(image);
    const KelUint8 *sv = KelYuv420ImageGetStartPixelV(image);
    const KelInt32 py = KelYuv420ImageGetPitchY(image), pu = KelYuv420ImageGetPitchU(image),
                   pv = KelYuv420ImageGetPitchV(image);
    const KelUint32 w = pic->width, cw = pic->width / 2;
    // Each step copies two luma rows and the one chroma row that belongs to them, so the height is
    // taken to be even.
    for (KelUint32 r = 0; r < pic->height / 2; ++r) {
        std::memcpy(pic->luma[0] + static_cast<KelSizeT>(2 * r) * pic->pitchY, sy + static_cast<intptr_t>(2 * r) * py, w);
        std::memcpy(pic->luma[0] + static_cast<KelSizeT>(2 * r + 1) * pic->pitchY,
                    sy + static_cast<intptr_t>(2 * r + 1) * py, w);
        std::memcpy(pic->chroma[0] + static_cast<KelSizeT>(r) * pic->pitchC, su + static_cast<intptr_t>(r) * pu, cw);
        std::memcpy(pic->chroma[1] + static_cast<KelSizeT>(r) * pic->pitchC, sv + static_cast<intptr_t>(r) * pv, cw);
    }
}

// Crop amounts count chroma samples, that is, two luma samples each. For 1920x1088 with bottom = 4
// the luma height becomes 1088 - 8 = 1080 and the chroma height 544 - 4 = 540.
KelBool KelImageSetFrameCropping_(KelImage *pic, KelUint32 top, KelUint32 bottom, KelUint32 left, KelUint32 right) {
    // Computed in 64 bits so that large crop values cannot wrap round and pass the next test.
    const KelUint64 cropW = 2ull * (static_cast<KelUint64>(left) + right);
    const KelUint64 cropH = 2ull * (static_cast<KelUint64>(top) + bottom);
    // At least one luma column and row must remain; otherwise the crop is refused and the picture
    // is unchanged.
    if (cropW >= pic->width || cropH >= pic->height) return false;
    const KelUint32 w = pic->width - static_cast<KelUint32>(cropW);
    const KelUint32 h = pic->height - static_cast<KelUint32>(cropH);
    // Chroma: W / 2 - (left + right) may reach 0 for an odd crop of a tiny picture; clamp at 0.
    const KelUint32 cw = pic->width / 2 > left + right ? pic->width / 2 - (left + right) : 0;
    const KelUint32 ch = pic->height / 2 > top + bottom ? pic->height / 2 - (top + bottom) : 0;
    KelPlane *y = KelYuv420ImageGetY(&pic->yuv);
    KelPlane *u = KelYuv420ImageGetU(&pic->yuv);
    KelPlane *v = KelYuv420ImageGetV(&pic->yuv);
    // The sizes live in the planes' shared records: a picture lent to a
    // window (whose thread reads them while drawing) is left alone when the
    // crop is the one it shows, and otherwise gets records of its own first.
    auto at = [](const KelPlane *plane, KelUint8 *origin, KelUint32 x, KelUint32 row) {
        return origin + static_cast<intptr_t>(x) + static_cast<intptr_t>(row) * KelPlaneGetPitch(plane);
    };
    // All three planes must already match in size and start before the work is skipped.
    if (PlaneShows(y, w, h, at(y, pic->luma[0], 2 * left, 2 * top)) &&
        PlaneShows(u, cw, ch, at(u, pic->chroma[0], left, top)) &&
        PlaneShows(v, cw, ch, at(v, pic->chroma[1], left, top)))
        return true;
    if (!KelImageIsExclusive(pic) && !KelImageMakeExclusive(pic)) return false;
    // The start goes back to the full origin first, so that a second crop does not add to the
    // previous one. The pointers are read after the exclusive step because that step may have
    // moved them.
    y->startPixel = pic->luma[0];
    KelPlaneCrop(y, w, h, 2 * left, 2 * top);
    u->startPixel = pic->chroma[0];
    v->startPixel = pic->chroma[1];
    KelPlaneCrop(u, cw, ch, left, top);
    KelPlaneCrop(v, cw, ch, left, top);
    return true;
}

namespace {

// The left and right borders of `rows` rows, kN samples wide. The pictures'
// own widths (32 luma, 16 chroma) are fixed, so that each side is a few
// stores of the edge sample spread, not a library call per side and row
// (some 1,500 rows a picture, the same at any size).
template <KelUint32 kN>
void PadSides(KelUint8 *start, KelInt32 pitch, KelUint32 width, KelUint32 rows, KelUint32 n) {
    // An instance with kN = 0 takes the border width from n at run time.
    const KelUint32 w = kN ? kN : n;
    for (KelUint32 r = 0; r < rows; ++r) {
        KelUint8 *row = start + static_cast<intptr_t>(r) * pitch;
        if constexpr (kN == 16 || kN == 32) {
            // The edge sample spread over a register, stored kN / 16 times a
            // side (the library's memset spreads it with a multiply and a
            // chain of shuffles, a few instructions more each time).
            const __m128i left = _mm_set1_epi8(static_cast<char>(row[0]));
            const __m128i right = _mm_set1_epi8(static_cast<char>(row[width - 1]));
            // For a width of 32 the left side is stored at row - 32 and row - 16, the right side
            // at row + width and row + width + 16.
            for (KelUint32 k = 0; k < kN; k += 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(row - kN + k), left);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(row + width + k), right);
            }
        } else {
            std::memset(row - w, row[0], w);
            std::memset(row + width, row[width - 1], w);
        }
    }
}

}  // namespace

// Copies whole rows of pitch bytes that begin n samples left of the picture, so the corners are
// filled from the side borders. The sides must be padded first, or the corners would receive stale
// samples.
void KelImagePadTopBottom_(KelUint8 *start, KelInt32 pitch, KelUint32 rows, KelBool padTop, KelBool padBottom,
                           KelUint32 n) {
    if (padTop) {
        const KelUint8 *first = start - n;
        for (KelUint32 k = 1; k <= n; ++k)
            std::memcpy(start - n - static_cast<intptr_t>(k) * pitch, first, static_cast<KelSizeT>(pitch));
    }
    if (padBottom) {
        // The bottom border repeats row rows - 1, the last one of the range passed in.
        const KelUint8 *last = start + static_cast<intptr_t>(rows - 1) * pitch - n;
        for (KelUint32 k = 1; k <= n; ++k)
            std::memcpy(start + static_cast<intptr_t>(rows - 1 + k) * pitch - n, last, static_cast<KelSizeT>(pitch));
    }
}

// Sides first, then top and bottom, as the corners depend on it. The two flags let a band of rows
// inside a picture be padded at its sides only.
void KelImagePad_C_(KelUint8 *start, KelInt32 pitch, KelUint32 width, KelUint32 rows, KelBool padTop,
                    KelBool padBottom, KelUint32 n) {
    if (n == 0 || rows == 0 || width == 0) return;
    // The two usual widths select the instances with fixed stores; other widths go through memset.
    if (n == kelImageLumaBorder)
        PadSides<kelImageLumaBorder>(start, pitch, width, rows, n);
    else if (n == kelImageChromaBorder)
        PadSides<kelImageChromaBorder>(start, pitch, width, rows, n);
    else
        PadSides<0>(start, pitch, width, rows, n);
    KelImagePadTopBottom_(start, pitch, rows, padTop, padBottom, n);
}

// Luma only. The size of out sets the area, so a and b must be at least that large; samples of 10
// and 250 give 240.
void KelImageCreateDiffPic(const KelImage *a, const KelImage *b, KelImage *out) {
    for (KelUint32 y = 0; y < out->height; ++y)
        for (KelUint32 x = 0; x < out->width; ++x)
            out->luma[0][static_cast<KelSizeT>(y) * out->pitchY + x] = static_cast<KelUint8>(
                std::abs(a->luma[0][static_cast<KelSizeT>(y) * a->pitchY + x] -
                         b->luma[0][static_cast<KelSizeT>(y) * b->pitchY + x]));
}

KelBool KelImageIsExclusive(const KelImage *pic) { return KelYuv420ImageIsExclusive(&pic->yuv); }

// Offsets are taken before the planes can move and applied whatever the result, so the sample
// pointers match the buffers even after a partial failure.
KelBool KelImageMakeExclusive(KelImage *pic) {
    // The planes made exclusive before a failure have new buffers already.
    const CropOffsets offsets = OffsetsOf(pic);
    const KelBool made = KelYuv420ImageMakeExclusive(&pic->yuv);
    LoadPlanePtrsAt(pic, offsets);
    return made;
}

// Handles the pointers exactly as KelImageMakeExclusive does.
KelBool KelImageMakeExclusiveWithoutMemCpy(KelImage *pic) {
    const CropOffsets offsets = OffsetsOf(pic);
    const KelBool made = KelYuv420ImageMakeExclusiveWithoutMemCpy(&pic->yuv);
    LoadPlanePtrsAt(pic, offsets);
    return made;
}

// Computes each row's vertical intermediate h1 for the columns the centre
// filter needs (x - 2 .. x + 3), so every column of the rectangle, the edge
// columns included, gets the standard's values.
void KelImageCreateHalfPelImages_C_(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC,
                                    KelInt32 pitch, KelUint32 width, KelUint32 rows, KelInt16 *scratch) {
    KelInt16 *h1 = scratch + 2;  // h1[-2 .. width + 2]; pitch entries cover width + 5
    // Only dstH is tested for the first pair, so dstV must be given along with it. The centre
    // plane can be requested on its own.
    const bool hv = dstH != nullptr, centre = dstC != nullptr;
    for (KelUint32 y = 0; y < rows; ++y) {
        const KelUint8 *s = src + static_cast<intptr_t>(y) * pitch;
        const intptr_t o = static_cast<intptr_t>(y) * pitch;
        // The source needs valid samples 2 rows above and 3 below the rectangle, and 2 columns
        // left and 3 right of it; the padded border supplies them at picture edges.
        for (KelInt32 x = -2; x < static_cast<KelInt32>(width) + 3; ++x)
            h1[x] = static_cast<KelInt16>(SixTap(s[x - 2 * pitch], s[x - pitch], s[x], s[x + pitch], s[x + 2 * pitch],
                                                 s[x + 3 * pitch]));
        for (KelInt32 x = 0; x < static_cast<KelInt32>(width); ++x) {
            if (hv) {
                dstH[o + x] = Clip1((SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
                // The vertical result reuses h1, rounded and shifted by 5: a flat area of 100
                // gives h1 = 3200, and (3200 + 16) >> 5 = 100.
                dstV[o + x] = Clip1((h1[x] + 16) >> 5);
            }
            // Filters the unrounded h1 values, so the rounding happens once, after both passes,
            // with a shift of 10. A flat 100 gives 32 * 3200 = 102400, and (102400 + 512) >> 10 =
            // 100. The sum can exceed 16 bits, so it is formed in 32.
            if (centre)
                dstC[o + x] =
                    Clip1((SixTap(h1[x - 2], h1[x - 1], h1[x], h1[x + 1], h1[x + 2], h1[x + 3]) + 512) >> 10);
        }
    }
}
