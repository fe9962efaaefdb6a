// The picture behind the tiles: an image the application gives, drawn into
// every window of the group the tiles are going to (and again whenever such
// a window asks, on its animation event), scaled as the application chose:
// 0 fill, 1 fit, 2 at its own size, 3 repeated across the window.
#include <string.h>

#include "Kel/AppFramework/KelAppRenderer.h"

namespace {

// The window's image scaling for a background scaling, or -1 to leave it.
KelInt BackgroundWindowScaling(KelUint32 scaling) {
    // Repeat uses the window's native scaling because the picture is already tiled to cover the
    // window, and any further scaling would change the size of the tiles.
    switch (scaling) {
        case kelAppBackgroundFill:
            return KEL_WINDOW_SCALING_FILL;
        case kelAppBackgroundFit:
            return KEL_WINDOW_SCALING_FIT;
        case kelAppBackgroundNative:
        case kelAppBackgroundRepeat:
            return KEL_WINDOW_SCALING_NATIVE;
        default:
            return -1;
    }
}

// Copies rows of one plane side by side and one under another.
void BackgroundRepeatPlane(const KelUint8 *from, KelInt32 fromPitch, KelUint32 width, KelUint32 height, KelUint8 *to,
                           KelInt32 toPitch, KelUint32 across, KelUint32 down) {
    for (KelUint32 row = 0; row < height * down; ++row) {
        const KelUint8 *line = from + static_cast<KelInt64>(row % height) * fromPitch;
        KelUint8 *out = to + static_cast<KelInt64>(row) * toPitch;
        for (KelUint32 i = 0; i < across; ++i) {
            memcpy(out + static_cast<KelSizeT>(i) * width, line, width);
        }
    }
}

// image repeated across × down times into tiled; false when it cannot be made.
bool BackgroundRepeat(const KelYuv420Image *image, KelUint32 across, KelUint32 down, KelYuv420Image *tiled,
                      KelAllocator *allocator) {
    const KelUint32 width = KelYuv420ImageGetWidth(image), height = KelYuv420ImageGetHeight(image);
    // On failure tiled holds no image, so the caller must destruct it only after a true result.
    if (KelYuv420ImageConstruct(tiled, width * across, height * down, allocator, allocator) == nullptr) {
        return false;
    }
    BackgroundRepeatPlane(KelYuv420ImageGetStartPixelY(image), KelYuv420ImageGetPitchY(image), width, height,
                          KelYuv420ImageGetStartPixelY(tiled), KelYuv420ImageGetPitchY(tiled), across, down);
    // The colour planes have half the size each way: a 640 by 480 image has U and V planes of 320
    // by 240, repeated the same number of times as Y.
    BackgroundRepeatPlane(KelYuv420ImageGetStartPixelU(image), KelYuv420ImageGetPitchU(image), width / 2, height / 2,
                          KelYuv420ImageGetStartPixelU(tiled), KelYuv420ImageGetPitchU(tiled), across, down);
    BackgroundRepeatPlane(KelYuv420ImageGetStartPixelV(image), KelYuv420ImageGetPitchV(image), width / 2, height / 2,
                          KelYuv420ImageGetStartPixelV(tiled), KelYuv420ImageGetPitchV(tiled), across, down);
    return true;
}

}  // namespace

void KelAppRendererDrawBackground(KelAppRenderer *r, KelWindow *window) {
    KelYuv420Image image;
    KelUint32 scaling;
    {
        // The image is copied under the lock and drawn after it is left, so no window call is made
        // with the group lock held.
        KelMutexLocker locker(&r->groupLock);
        if (!r->hasBackground) {
            return;
        }
        KelYuv420ImageConstructCopy(&image, &r->backgroundImage);
        scaling = r->backgroundScaling;
    }
    const KelUint32 width = KelYuv420ImageGetWidth(&image), height = KelYuv420ImageGetHeight(&image);
    // Also keeps the divisions below from dividing by zero.
    if (width == 0 || height == 0) {
        KelYuv420ImageDestruct(&image);
        return;
    }
    if (scaling == kelAppBackgroundRepeat) {
        const KelRectangle area = KelWindowGetClientArea(window);
        const auto areaWidth = static_cast<KelUint32>(KelRectangleGetWidth(&area));
        const auto areaHeight = static_cast<KelUint32>(KelRectangleGetHeight(&area));
        KelYuv420Image tiled;
        // One side falling short is enough to repeat. The counts round up so the window is
        // covered: a 300 by 200 image in a 1000 by 700 area goes 4 across and 4 down, making 1200
        // by 800. If the image cannot be made, the single picture is drawn.
        if ((width < areaWidth || height < areaHeight) &&
            BackgroundRepeat(&image, (areaWidth + width - 1) / width, (areaHeight + height - 1) / height, &tiled,
                             r->allocator)) {
            // The repeated picture is the background from now on: the next
            // drawing in a window no larger repeats nothing.
            {
                KelMutexLocker locker(&r->groupLock);
                // Checked again because the lock was left in between and the background may have
                // been removed, leaving no image to assign to.
                if (r->hasBackground) {
                    KelYuv420ImageAssign(&r->backgroundImage, &tiled);
                }
            }
            KelYuv420ImageAssign(&image, &tiled);
            KelYuv420ImageDestruct(&tiled);
        }
    }
    KelVideoFrame frame;
    // If the frame cannot be constructed, nothing is drawn and only the local image is released.
    if (KelVideoFrameConstruct(&frame, &image, 1, 1, 0, KelTimeGetCurrentWallTime(), r->allocator) != nullptr) {
        KelWindowRenderImage(window, &frame);
        KelVideoFrameDestruct(&frame);
    }
    KelYuv420ImageDestruct(&image);
}

// A null image removes the background. The windows still get the new scaling, but nothing is drawn
// over what they show.
void KelAppRendererSetBackgroundImage(KelAppRenderer *r, const KelYuv420Image *image, KelUint32 scaling) {
    KelAfWindowGroup *group;
    {
        KelMutexLocker locker(&r->groupLock);
        if (r->hasBackground) {
            // The old image must go first, since the new one is constructed in the same storage.
            // The flag stays false if that copy fails.
            KelYuv420ImageDestruct(&r->backgroundImage);
            r->hasBackground = false;
        }
        if (image != nullptr && KelYuv420ImageConstructCopy(&r->backgroundImage, image) != nullptr) {
            r->hasBackground = true;
        }
        r->backgroundScaling = scaling;
        group = r->requestedGroup;
        // The reference keeps the group and its windows in place after the lock is left, which has
        // to happen before the loop because KelAppRendererDrawBackground takes the same lock.
        ++group->refs;
    }
    const KelInt windowScaling = BackgroundWindowScaling(scaling);
    for (KelUint32 i = 0; i < group->windowCount; ++i) {
        if (windowScaling >= 0) {
            // Set before drawing, so that the picture is shown with the new scaling.
            KelWindowSetImageScaling(&group->windows[i], windowScaling);
        }
        KelAppRendererDrawBackground(r, &group->windows[i]);
    }
    KelAppRendererGroupRelease_(r, group);
}

// Clearing the flag makes a second call harmless and turns later drawing into a no-op.
void KelAppRendererBackgroundDestruct_(KelAppRenderer *r) {
    KelMutexLocker locker(&r->groupLock);
    if (r->hasBackground) {
        KelYuv420ImageDestruct(&r->backgroundImage);
        r->hasBackground = false;
    }
}

// Brings a single window in line with the current choice, scaling first and then the picture. The
// scaling is set even when there is no background to draw.
void KelAppRendererApplyBackground_(KelAppRenderer *r, KelWindow *window) {
    KelUint32 scaling;
    {
        KelMutexLocker locker(&r->groupLock);
        scaling = r->backgroundScaling;
    }
    const KelInt windowScaling = BackgroundWindowScaling(scaling);
    if (windowScaling >= 0) {
        KelWindowSetImageScaling(window, windowScaling);
    }
    KelAppRendererDrawBackground(r, window);
}
