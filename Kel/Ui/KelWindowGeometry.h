// Where a video window draws its picture and how it follows the picture:
// the geometry fields of a window (guarded by the window's queue lock) and
// the pure rules over them, so that placement, scaling, dragging, the aspect
// rule and anchored children are one tested piece, free of threads and of
// the platform.
//
// Rectangles have y growing downward; the client area is (0, 0, width, height).
#ifndef KEL_UI_KELWINDOWGEOMETRY_H
#define KEL_UI_KELWINDOWGEOMETRY_H

#include "Kel/Utils/KelRectangle.h"
#include "Kel/Utils/KelTypes.h"

// Image scaling: how a w x h picture fills a W x H client area (others act as fill).
enum : KelInt {
    KEL_WINDOW_SCALING_NATIVE = 0,  // w x h
    KEL_WINDOW_SCALING_FILL = 1,    // covers the area, overflowing in one direction
    KEL_WINDOW_SCALING_FIT = 2,     // the whole picture, with bars
    KEL_WINDOW_SCALING_ZOOM = 3,    // k = min(W / w, H / h), kw x kh (w x h when k is 0)
};

// Resizing modes (others, such as 5, act as free).
enum : KelInt {
    KEL_WINDOW_RESIZING_FREE = 0,
    KEL_WINDOW_RESIZING_FIXED = 1,
    KEL_WINDOW_RESIZING_FOLLOW_PICTURE = 2,
    KEL_WINDOW_RESIZING_KEEP_ASPECT = 3,
    KEL_WINDOW_RESIZING_FULL_SCREEN = 4,
};

// Anchor flags of a child: how it follows its parent's growth by dx, dy.
enum : KelUint32 {
    KEL_WINDOW_ANCHOR_STRETCH_VERTICAL = 1,    // with FOLLOW_VERTICAL: only the bottom moves
    KEL_WINDOW_ANCHOR_FOLLOW_VERTICAL = 2,     // moves down by dy
    KEL_WINDOW_ANCHOR_FOLLOW_HORIZONTAL = 4,   // moves right by dx
    KEL_WINDOW_ANCHOR_STRETCH_HORIZONTAL = 8,  // with FOLLOW_HORIZONTAL: only the right moves
};

// Aspect rule kinds.
enum : KelInt {
    KEL_WINDOW_ASPECT_WIDTH_FROM_HEIGHT = 0,
    KEL_WINDOW_ASPECT_HEIGHT_FROM_WIDTH = 1,
    KEL_WINDOW_ASPECT_GROW_TO_COVER = 2,
    KEL_WINDOW_ASPECT_SHRINK_TO_FIT = 3,
};

struct KelWindowGeometry {
    KelRectangle clientArea;  // (0, 0, width, height)
    KelRectangle position;    // a child's place in its parent, or a top-level window's outer frame
    KelInt imageScaling;
    KelRectangle displayRect;  // where the picture is drawn, client coordinates
    KelBool displayRectValid;  // false until computed; cleared by every position change
    KelUint32 imageWidth;      // newest picture, width corrected by its pixel aspect (0 before one)
    KelUint32 imageHeight;
    KelInt resizing;
    KelBool dragMode;       // an overflowing picture may be scrolled by dragging
    KelBool imageOverflow;  // the picture is wider or taller than the client area
    KelInt32 scrollX;       // offset of the picture's corner while it overflows
    KelInt32 scrollY;
    KelInt32 defaultScrollX;  // where an overflowing picture starts: 0 start, 1 centre, other end
    KelInt32 defaultScrollY;
};

// Client area and position (0, 0, width, height), fill, free resizing, drag
// mode on, centred default scroll, no picture.
void KelWindowGeometryConstruct(KelWindowGeometry *g, KelInt32 width, KelInt32 height);

// The picture's width corrected by its pixel aspect (unsigned arithmetic);
// an aspect with a 0 term (a window that never had a picture) counts as 1:1.
KelUint32 KelWindowGeometryAspectWidth(KelUint32 width, KelUint32 numerator, KelUint32 denominator);

// The size, at the origin, of a w x h picture in a client area by scaling
// mode (empty for an empty picture).
KelRectangle KelWindowGeometryScaledRect(KelInt scaling, const KelRectangle *clientArea, KelUint32 w, KelUint32 h);

// Places a new picture: stores its size, recomputes the display rectangle
// when the size or the rectangle's validity changed, and scrolls it (centred
// unless drag mode keeps a dragged offset, clamped to the overflow). A
// picture of width or height 0 changes nothing. True when the window is to
// be resized to the picture (resizing 2 or 3 and a changed picture).
KelBool KelWindowGeometryPlacePicture(KelWindowGeometry *g, KelUint32 width, KelUint32 height, KelUint32 aspectNumerator,
                                      KelUint32 aspectDenominator);

// A move: position = rect, the client area's right and bottom follow, the
// display rectangle becomes invalid.
void KelWindowGeometrySetPosition(KelWindowGeometry *g, const KelRectangle *rect);

// Corrects rect (an outer frame) to the picture's ratio by kind.
void KelWindowGeometryFixAspectRatio(const KelWindowGeometry *g, KelRectangle *rect, KelInt kind);

// The position the window takes to follow its picture (resizing 2: the
// client area becomes the picture size; 3: height from width). False for
// other modes or before a picture.
KelBool KelWindowGeometryFollowPicture(const KelWindowGeometry *g, KelRectangle *position);

// A child's new position after its parent grew by dx, dy.
KelRectangle KelWindowGeometryAnchoredPosition(KelUint32 anchorFlags, const KelRectangle *position, KelInt32 dx,
                                               KelInt32 dy);

#endif
