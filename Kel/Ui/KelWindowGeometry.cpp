/*
 * Works out where a picture sits in a window's client area and how the window's own rectangle
 * follows a picture or a parent. Each new picture is corrected for aspect, scaled and offset into
 * the display rectangle; its corrected size is kept for later aspect and follow calculations.
 * Moving the window invalidates the display rectangle, so the next picture is scaled afresh.
 * Nothing here takes a lock, so callers must guard the shared geometry themselves.
 */
#include "Kel/Ui/KelWindowGeometry.h"

namespace {

// The offset of a w-wide picture in a client area dx wider (negative when it
// overflows), along one axis.
KelInt32 Offset(const KelWindowGeometry *g, KelInt32 d, KelBool changed, KelInt32 defaultScroll, KelInt32 scroll) {
    // Without drag mode an overflowing picture is centred too: d = -360 gives -180, cropping both
    // sides equally.
    if (!g->dragMode || d >= 0) {
        return d / 2;  // centred (truncating toward zero)
    }
    // A newly scaled picture starts at its left or top edge (0), its middle (1) or its far edge
    // (other values).
    if (changed) {
        return defaultScroll == 0 ? 0 : defaultScroll == 1 ? d / 2 : d;
    }
    // Keeps the picture covering the client area: with d = -360, a scroll of -400 becomes -360 and
    // 20 becomes 0.
    return scroll < d ? d : scroll > 0 ? 0 : scroll;
}

}  // namespace

void KelWindowGeometryConstruct(KelWindowGeometry *g, KelInt32 width, KelInt32 height) {
    KelRectangleConstruct(&g->clientArea, 0, 0, width, height);
    g->position = g->clientArea;
    g->imageScaling = KEL_WINDOW_SCALING_FILL;
    KelRectangleConstruct(&g->displayRect, 0, 0, 0, 0);
    // Forces the first picture through the scaling step.
    g->displayRectValid = false;
    // Zero means no picture yet; the aspect and follow functions test for it.
    g->imageWidth = 0;
    g->imageHeight = 0;
    g->resizing = KEL_WINDOW_RESIZING_FREE;
    g->dragMode = true;
    g->imageOverflow = false;
    g->scrollX = 0;
    g->scrollY = 0;
    g->defaultScrollX = 1;
    g->defaultScrollY = 1;
}

KelUint32 KelWindowGeometryAspectWidth(KelUint32 width, KelUint32 numerator, KelUint32 denominator) {
    if (numerator == 0 || denominator == 0) {
        return width;
    }
    // The product is formed in 64 bits and the quotient truncated: 720 at 16:11 gives 1047.
    return static_cast<KelUint32>(static_cast<KelUint64>(width) * numerator / denominator);
}

KelRectangle KelWindowGeometryScaledRect(KelInt scaling, const KelRectangle *clientArea, KelUint32 w, KelUint32 h) {
    KelRectangle r;
    // Also protects the divisions of the zoom case.
    if (w == 0 || h == 0) {
        KelRectangleConstruct(&r, 0, 0, 0, 0);
        return r;
    }
    switch (scaling) {
        case KEL_WINDOW_SCALING_NATIVE:
            KelRectangleConstruct(&r, 0, 0, static_cast<KelInt32>(w), static_cast<KelInt32>(h));
            return r;
        case KEL_WINDOW_SCALING_ZOOM: {
            // Largest whole multiple that fits both ways: 320x240 in 1000x700 gives 3 and 2, so
            // 640x480. A picture larger than the area gives 0, raised to 1, and overflows.
            const KelUint32 kw = static_cast<KelUint32>(KelRectangleGetWidth(clientArea)) / w;
            const KelUint32 kh = static_cast<KelUint32>(KelRectangleGetHeight(clientArea)) / h;
            const KelUint32 k = kw < kh ? kw : kh;
            const KelUint32 m = k == 0 ? 1 : k;
            KelRectangleConstruct(&r, 0, 0, static_cast<KelInt32>(m * w), static_cast<KelInt32>(m * h));
            return r;
        }
        case KEL_WINDOW_SCALING_FIT:
            r = *clientArea;
            KelRectangleResizeToAspectRatio(&r, w, h, true);
            return r;
        default:
            r = *clientArea;
            KelRectangleResizeToAspectRatio(&r, w, h, false);
            return r;
    }
}

// Returns true only when the picture was newly scaled and the resizing mode ties the window to it.
// An empty picture returns false and leaves the geometry untouched.
KelBool KelWindowGeometryPlacePicture(KelWindowGeometry *g, KelUint32 width, KelUint32 height, KelUint32 aspectNumerator,
                                      KelUint32 aspectDenominator) {
    const KelUint32 w = KelWindowGeometryAspectWidth(width, aspectNumerator, aspectDenominator);
    const KelUint32 h = height;
    if (w == 0 || h == 0) {
        return false;
    }
    KelBool changed = false;
    KelBool follow = false;
    KelInt32 rw = KelRectangleGetWidth(&g->displayRect);
    KelInt32 rh = KelRectangleGetHeight(&g->displayRect);
    // Compares corrected widths, so a new aspect ratio alone also triggers scaling. Otherwise the
    // drawn size is reused, and a changed scaling mode has no effect while the rectangle stays
    // valid.
    if (!g->displayRectValid || w != g->imageWidth || h != g->imageHeight) {
        g->imageWidth = w;
        g->imageHeight = h;
        follow = g->resizing == KEL_WINDOW_RESIZING_FOLLOW_PICTURE || g->resizing == KEL_WINDOW_RESIZING_KEEP_ASPECT;
        const KelRectangle scaled = KelWindowGeometryScaledRect(g->imageScaling, &g->clientArea, w, h);
        rw = KelRectangleGetWidth(&scaled);
        rh = KelRectangleGetHeight(&scaled);
        g->displayRectValid = true;
        changed = true;
    }
    const KelInt32 dx = KelRectangleGetWidth(&g->clientArea) - rw;
    const KelInt32 dy = KelRectangleGetHeight(&g->clientArea) - rh;
    g->imageOverflow = dx < 0 || dy < 0;
    // The stored offset is the input for the next picture of the same size, which preserves a
    // dragged position.
    g->scrollX = Offset(g, dx, changed, g->defaultScrollX, g->scrollX);
    g->scrollY = Offset(g, dy, changed, g->defaultScrollY, g->scrollY);
    KelRectangleConstruct(&g->displayRect, g->scrollX, g->scrollY, rw, rh);
    return follow;
}

void KelWindowGeometrySetPosition(KelWindowGeometry *g, const KelRectangle *rect) {
    g->position = *rect;
    // The client area keeps its top-left corner and takes the full size of the new position.
    KelRectangleSetRight(&g->clientArea, KelRectangleGetLeft(&g->clientArea) + KelRectangleGetWidth(rect));
    KelRectangleSetBottom(&g->clientArea, KelRectangleGetTop(&g->clientArea) + KelRectangleGetHeight(rect));
    g->displayRectValid = false;
}

void KelWindowGeometryFixAspectRatio(const KelWindowGeometry *g, KelRectangle *rect, KelInt kind) {
    const KelUint32 w = g->imageWidth;
    const KelUint32 h = g->imageHeight;
    if (w == 0 || h == 0) {
        return;
    }
    // Size of the window beyond its client area; removed before the ratio is applied and added
    // back afterwards.
    const KelInt32 ex = KelRectangleGetWidth(&g->position) - KelRectangleGetWidth(&g->clientArea);
    const KelInt32 ey = KelRectangleGetHeight(&g->position) - KelRectangleGetHeight(&g->clientArea);
    const KelUint32 iw = static_cast<KelUint32>(KelRectangleGetWidth(rect) - ex);
    const KelUint32 ih = static_cast<KelUint32>(KelRectangleGetHeight(rect) - ey);
    KelBool heightFromWidth = kind == KEL_WINDOW_ASPECT_HEIGHT_FROM_WIDTH;
    if (kind == KEL_WINDOW_ASPECT_SHRINK_TO_FIT) {
        // Cross-multiplying compares the ratios without division. For a 640x480 picture in
        // 800x500, 320000 < 384000, so the width shrinks to 666.
        heightFromWidth = static_cast<KelUint64>(w) * ih >= static_cast<KelUint64>(h) * iw;
    } else if (kind != KEL_WINDOW_ASPECT_WIDTH_FROM_HEIGHT && kind != KEL_WINDOW_ASPECT_HEIGHT_FROM_WIDTH) {
        // The opposite choice enlarges instead: the same 800x500 keeps its width and becomes 600
        // high.
        heightFromWidth = static_cast<KelUint64>(w) * ih <= static_cast<KelUint64>(h) * iw;
    }
    if (heightFromWidth) {
        KelRectangleSetBottom(rect, KelRectangleGetTop(rect) + ey + static_cast<KelInt32>(iw * h / w));
    } else {
        KelRectangleSetRight(rect, KelRectangleGetLeft(rect) + ex + static_cast<KelInt32>(ih * w / h));
    }
}

// Only computes the new position; the geometry itself is unchanged. Without a picture the output
// is not written.
KelBool KelWindowGeometryFollowPicture(const KelWindowGeometry *g, KelRectangle *position) {
    if (g->imageWidth == 0 || g->imageHeight == 0) {
        return false;
    }
    *position = g->position;
    if (g->resizing == KEL_WINDOW_RESIZING_KEEP_ASPECT) {
        KelWindowGeometryFixAspectRatio(g, position, KEL_WINDOW_ASPECT_HEIGHT_FROM_WIDTH);
        return true;
    }
    if (g->resizing == KEL_WINDOW_RESIZING_FOLLOW_PICTURE) {
        // Shifting the edges by the size difference preserves the border: position 660, client 640
        // and picture 800 give 820.
        KelRectangleSetRight(position, KelRectangleGetRight(position) + static_cast<KelInt32>(g->imageWidth) -
                                           KelRectangleGetWidth(&g->clientArea));
        KelRectangleSetBottom(position, KelRectangleGetBottom(position) + static_cast<KelInt32>(g->imageHeight) -
                                            KelRectangleGetHeight(&g->clientArea));
        return true;
    }
    return false;
}

// The stretch flags count only together with the follow flag of the same axis. For edges 100 and
// 300 with dx = 50, following gives 150 and 350, stretching 100 and 350.
KelRectangle KelWindowGeometryAnchoredPosition(KelUint32 anchorFlags, const KelRectangle *position, KelInt32 dx,
                                               KelInt32 dy) {
    KelRectangle r = *position;
    if (anchorFlags & KEL_WINDOW_ANCHOR_FOLLOW_HORIZONTAL) {
        if (!(anchorFlags & KEL_WINDOW_ANCHOR_STRETCH_HORIZONTAL)) {
            KelRectangleSetLeft(&r, KelRectangleGetLeft(&r) + dx);
        }
        KelRectangleSetRight(&r, KelRectangleGetRight(&r) + dx);
    }
    if (anchorFlags & KEL_WINDOW_ANCHOR_FOLLOW_VERTICAL) {
        if (!(anchorFlags & KEL_WINDOW_ANCHOR_STRETCH_VERTICAL)) {
            KelRectangleSetTop(&r, KelRectangleGetTop(&r) + dy);
        }
        KelRectangleSetBottom(&r, KelRectangleGetBottom(&r) + dy);
    }
    return r;
}
