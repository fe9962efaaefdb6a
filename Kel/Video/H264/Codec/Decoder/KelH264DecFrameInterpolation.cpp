/*
 * Makes one in-between picture from each suitable pair of consecutive decoded pictures.
 * Interpolate sizes the ring, measures the time since the kept previous picture, averages the two
 * into a ring entry and then keeps the new picture for the next call. GetInterpolatedImage hands
 * out that entry, which it finds through `current` and `numImagesReady`. The caller fetches after
 * each Interpolate, since just one finished picture is remembered. Entries below `numImages` hold
 * constructed images, and both clean-up and the search for a free entry rely on that count.
 */
#include "Kel/Video/H264/Codec/Decoder/KelH264DecFrameInterpolation.h"

#include <cstring>

#include "Kel/Video/H264/Codec/Decoder/KelH264DecKernels.h"

namespace {

// Leaves `numImages` alone: callers raise it after success, so a failed entry is never searched or
// destructed.
bool BuildImage(KelH264DecFrameInterpolation *fi, KelH264DecFiEntry *e) {
    KelH264DecodedImageInfoConstructDefault(&e->info);
    return KelYuv420ImageConstruct(&e->image, fi->width, fi->height, fi->allocator, fi->allocator) != nullptr;
}

// Resetting the counters makes a second call harmless and drops a finished picture that was not
// fetched, as its entry is gone.
void DestroyImages(KelH264DecFrameInterpolation *fi) {
    for (KelUint32 i = 0; i < fi->numImages; ++i) KelYuv420ImageDestruct(&fi->ring[i].image);
    fi->numImages = 0;
    fi->current = 0;
    fi->numImagesReady = 0;
}

}  // namespace

KelH264DecFrameInterpolation *KelH264DecFrameInterpolationConstruct_(KelH264DecFrameInterpolation *fi,
                                                                     KelAllocator *allocator) {
    // Zeroing gives `numImages` 0 and `prevValid` false, so the first picture handed in builds the
    // ring and is not averaged with anything.
    std::memset(fi, 0, sizeof *fi);
    fi->allocator = allocator;
    void *ring = KelAllocatorAllocate(allocator, sizeof(KelH264DecFiEntry) * kelH264DecFiRingSize);
    if (!ring) return nullptr;
    std::memset(ring, 0, sizeof(KelH264DecFiEntry) * kelH264DecFiRingSize);
    fi->ring = static_cast<KelH264DecFiEntry *>(ring);
    if (!KelYuv420ImageConstructDefault(&fi->prevFrame, allocator)) {
        KelAllocatorDeallocate(allocator, ring, sizeof(KelH264DecFiEntry) * kelH264DecFiRingSize);
        return nullptr;
    }
    KelH264DecodedImageInfoConstructDefault(&fi->prevFrameInfo);
    return fi;
}

void KelH264DecFrameInterpolationDestruct_(KelH264DecFrameInterpolation *fi) {
    DestroyImages(fi);
    KelAllocatorDeallocate(fi->allocator, fi->ring, sizeof(KelH264DecFiEntry) * kelH264DecFiRingSize);
    fi->ring = nullptr;
    KelYuv420ImageDestruct(&fi->prevFrame);
}

KelH264DecFrameInterpolation *KelH264DecFrameInterpolationAllocateBuffer_(KelH264DecFrameInterpolation *fi,
                                                                          KelUint32 count, KelUint32 width,
                                                                          KelUint32 height) {
    if (fi->numImages > 0 && fi->width == width && fi->height == height) return fi;
    DestroyImages(fi);
    // The kept picture may have the old size. The averaging kernel takes its dimensions from the
    // output, so mixing sizes could read outside the smaller picture's planes.
    fi->prevValid = false;
    fi->width = width;
    fi->height = height;
    if (count > kelH264DecFiRingSize) count = kelH264DecFiRingSize;
    for (KelUint32 i = 0; i < count; ++i) {
        if (!BuildImage(fi, &fi->ring[i])) return nullptr;
        // Counted one by one, so that after a failure at image 2 the images 0 and 1 are still
        // known and get destructed.
        fi->numImages = i + 1;
    }
    return fi;
}

KelUint32 KelH264DecFrameInterpolationIncreaseBufSize(KelH264DecFrameInterpolation *fi) {
    if (fi->numImages >= kelH264DecFiRingSize) return 1;
    if (!BuildImage(fi, &fi->ring[fi->numImages])) return 3;
    ++fi->numImages;
    return 0;
}

// Tries in order: an image nobody else holds, one more image while the ring has room, and last the
// reuse of a held one. The ring thus grows past its first 4 images only while all of them are
// held.
KelH264DecFiEntry *KelH264DecFrameInterpolationGetNewBuf_(KelH264DecFrameInterpolation *fi) {
    for (KelUint32 i = 0; i < fi->numImages; ++i)
        if (KelYuv420ImageIsExclusive(&fi->ring[i].image)) {
            fi->current = i;
            return &fi->ring[i];
        }
    if (fi->numImages < kelH264DecFiRingSize) {
        if (KelH264DecFrameInterpolationIncreaseBufSize(fi) == 0) {
            fi->current = fi->numImages - 1;
            return &fi->ring[fi->current];
        }
        // Growing failed for lack of memory. With two or more images the search for the oldest
        // below still applies; a single image is reused directly.
        if (fi->numImages == 0) return nullptr;
        if (fi->numImages < 2) {
            KelYuv420ImageMakeExclusiveWithoutMemCpy(&fi->ring[fi->current].image);
            return &fi->ring[fi->current];
        }
    }
    // Every image is held: the oldest is taken back (the owner keeps its copy).
    KelUint32 oldest = 0;
    // The strict comparison lets the lower index win when timestamps are equal.
    for (KelUint32 i = 1; i < fi->numImages; ++i)
        if (fi->ring[i].info.timestamp < fi->ring[oldest].info.timestamp) oldest = i;
    fi->current = oldest;
    if (!KelYuv420ImageMakeExclusiveWithoutMemCpy(&fi->ring[oldest].image)) return nullptr;
    return &fi->ring[oldest];
}

KelUint32 KelH264DecFrameInterpolationInterpolate_(KelH264DecFrameInterpolation *fi, const KelYuv420Image *picture,
                                                   const KelH264DecodedImageInfo *info) {
    // Runs before the window test because a change of size clears `prevValid`, so the first
    // picture of a new size is only stored.
    if (!KelH264DecFrameInterpolationAllocateBuffer_(fi, 4, KelYuv420ImageGetWidth(picture),
                                                     KelYuv420ImageGetHeight(picture)))
        return 2;
    const KelUint32 prev = fi->prevFrameInfo.timestamp;
    const KelUint32 interval = info->timestamp - prev;  // modulo 2^32
    // A timestamp that steps back gives a huge unsigned interval and fails the upper bound. At 90
    // kHz, 30 pictures a second are 3000 ticks apart and pass, while 25 a second give 3600 and
    // just miss.
    if (fi->prevValid && interval >= kelH264DecFiMinInterval && interval <= kelH264DecFiMaxInterval) {
        KelH264DecFiEntry *e = KelH264DecFrameInterpolationGetNewBuf_(fi);
        if (!e) return 2;
        KelYuv420ImageTemporalAverageTwoImages_AUTO_(&fi->prevFrame, picture, &e->image);
        e->info.interpolated = true;
        e->info.concealed = false;
        // The midpoint, rounded up, is taken from the difference so that it survives timestamp
        // wrap: prev 1000 and current 4003 give 1000 + (3004 >> 1) = 2502.
        e->info.timestamp = prev + ((info->timestamp + 1 - prev) >> 1);
        // Set to 1 rather than counted up, as `current` can name one entry only; a picture not yet
        // fetched is superseded.
        fi->numImagesReady = 1;
    }
    // Must follow the averaging, which still reads the old `prevFrame`.
    KelYuv420ImageAssign(&fi->prevFrame, picture);
    fi->prevFrameInfo = *info;
    fi->prevValid = true;
    return 0;
}

KelUint32 KelH264DecFrameInterpolationGetNumImagesReady_(const KelH264DecFrameInterpolation *fi) {
    return fi->numImagesReady;
}

KelUint32 KelH264DecFrameInterpolationGetInterpolatedImage_(KelH264DecFrameInterpolation *fi, KelYuv420Image *image,
                                                            KelH264DecodedImageInfo *info) {
    // With nothing ready the result is also 0 and both outputs stay untouched, so callers check
    // GetNumImagesReady first.
    if (fi->numImagesReady == 0) return 0;
    KelH264DecFiEntry &e = fi->ring[fi->current];
    KelYuv420ImageAssign(image, &e.image);
    *info = e.info;
    --fi->numImagesReady;
    return 0;
}

// The next picture is then stored without being averaged, and interpolation resumes with the one
// after it.
void KelH264DecFrameInterpolationResetPreviousImage_(KelH264DecFrameInterpolation *fi) { fi->prevValid = false; }
