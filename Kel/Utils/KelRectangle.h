// Integer rectangles: left (minimum x), top (minimum y), right (maximum x),
// bottom (maximum y). Width is right - left, height bottom - top.
#ifndef KEL_UTILS_KELRECTANGLE_H
#define KEL_UTILS_KELRECTANGLE_H

#include "Kel/Utils/KelTypes.h"

// Stores a rectangle as its four edges and derives width and height from them on demand. The
// constructors that take a size turn it into edges through the wrapping add and subtract helpers,
// then pass them to the edge constructor, and most compound setters, moves and resizes reuse those
// constructors on an existing record. Nothing here orders the edges, so a maximum below its
// minimum is stored as given and yields a negative size. Setting a single edge therefore changes
// the size, while the move operations read the size first and rebuild the opposite edge from it.
struct KelRectangle {
    KelInt32 minX;
    KelInt32 minY;
    KelInt32 maxX;
    KelInt32 maxY;
};

// Coordinates wrap like 32-bit machine arithmetic instead of overflowing.
inline KelInt32 KelRectangleAdd_(KelInt32 a, KelInt32 b) {
    // Unsigned addition wraps modulo 2^32, where signed overflow would be undefined: 2147483647 +
    // 1 gives -2147483648.
    return static_cast<KelInt32>(static_cast<KelUint32>(a) + static_cast<KelUint32>(b));
}
inline KelInt32 KelRectangleSub_(KelInt32 a, KelInt32 b) {
    return static_cast<KelInt32>(static_cast<KelUint32>(a) - static_cast<KelUint32>(b));
}

// Stores the edges unchecked. The parameters are values, so callers may pass edges read from the
// same rect.
inline KelRectangle *KelRectangleConstructMinAndMax(KelRectangle *rect, KelInt32 left, KelInt32 top, KelInt32 right,
                                                    KelInt32 bottom) {
    rect->minX = left;
    rect->minY = top;
    rect->maxX = right;
    rect->maxY = bottom;
    return rect;
}
// The right and bottom edges are derived: left 10 with width 20 gives right 30. A negative size
// puts the maximum below the minimum.
inline KelRectangle *KelRectangleConstructMinAndSize(KelRectangle *rect, KelInt32 left, KelInt32 top, KelInt32 width,
                                                     KelInt32 height) {
    return KelRectangleConstructMinAndMax(rect, left, top, KelRectangleAdd_(left, width), KelRectangleAdd_(top, height));
}
inline KelRectangle *KelRectangleConstruct(KelRectangle *rect, KelInt32 left, KelInt32 top, KelInt32 width,
                                           KelInt32 height) {
    return KelRectangleConstructMinAndSize(rect, left, top, width, height);
}
// The given corner is the fixed one and the minimum is derived: right 30 with width 20 gives left
// 10.
inline KelRectangle *KelRectangleConstructMaxAndSize(KelRectangle *rect, KelInt32 right, KelInt32 bottom,
                                                     KelInt32 width, KelInt32 height) {
    return KelRectangleConstructMinAndMax(rect, KelRectangleSub_(right, width), KelRectangleSub_(bottom, height), right,
                                          bottom);
}
// A rect that was uninitialized before stays so; set all four edges before reading any.
inline KelRectangle *KelRectangleConstructDefault(KelRectangle *rect) { return rect; }  // fields left as they are
inline KelRectangle *KelRectangleConstructCopy(KelRectangle *rect, const KelRectangle *other) {
    *rect = *other;
    return rect;
}
inline KelRectangle *KelRectangleAssign(KelRectangle *rect, const KelRectangle *other) {
    *rect = *other;
    return rect;
}
inline void KelRectangleDestruct(KelRectangle *) {}
// Compares edges, not sizes, so two empty rectangles at different places are unequal.
inline KelBool KelRectangleEqual(const KelRectangle *a, const KelRectangle *b) {
    return a->minX == b->minX && a->minY == b->minY && a->maxX == b->maxX && a->maxY == b->maxY;
}

inline KelInt32 KelRectangleGetLeft(const KelRectangle *rect) { return rect->minX; }
inline KelInt32 KelRectangleGetMinX(const KelRectangle *rect) { return rect->minX; }
inline KelInt32 KelRectangleGetTop(const KelRectangle *rect) { return rect->minY; }
inline KelInt32 KelRectangleGetMinY(const KelRectangle *rect) { return rect->minY; }
inline KelInt32 KelRectangleGetRight(const KelRectangle *rect) { return rect->maxX; }
inline KelInt32 KelRectangleGetMaxX(const KelRectangle *rect) { return rect->maxX; }
inline KelInt32 KelRectangleGetBottom(const KelRectangle *rect) { return rect->maxY; }
inline KelInt32 KelRectangleGetMaxY(const KelRectangle *rect) { return rect->maxY; }
// Negative when maxX is below minX: edges 10 and 4 give -6. A span above 2147483647 also wraps to
// a negative number.
inline KelInt32 KelRectangleGetWidth(const KelRectangle *rect) { return KelRectangleSub_(rect->maxX, rect->minX); }
inline KelInt32 KelRectangleGetHeight(const KelRectangle *rect) { return KelRectangleSub_(rect->maxY, rect->minY); }

// The four edge setters leave the opposite edge alone, so the size changes: with edges 10 and 30,
// setting left to 15 cuts the width from 20 to 15.
inline void KelRectangleSetLeft(KelRectangle *rect, KelInt32 left) { rect->minX = left; }
inline void KelRectangleSetTop(KelRectangle *rect, KelInt32 top) { rect->minY = top; }
inline void KelRectangleSetRight(KelRectangle *rect, KelInt32 right) { rect->maxX = right; }
inline void KelRectangleSetBottom(KelRectangle *rect, KelInt32 bottom) { rect->maxY = bottom; }
// Move the right or bottom edge.
inline void KelRectangleSetWidth(KelRectangle *rect, KelInt32 width) { rect->maxX = KelRectangleAdd_(rect->minX, width); }
// The top edge stays fixed, so call this after moving the top if the new height is to hold.
inline void KelRectangleSetHeight(KelRectangle *rect, KelInt32 height) {
    rect->maxY = KelRectangleAdd_(rect->minY, height);
}
// Moves only this corner, and the size changes with it; KelRectangleMoveToMin keeps the size
// instead.
inline void KelRectangleSetMin(KelRectangle *rect, KelInt32 x, KelInt32 y) {
    rect->minX = x;
    rect->minY = y;
}
// The minimum corner stays, so the size follows the new maximum.
inline void KelRectangleSetMax(KelRectangle *rect, KelInt32 x, KelInt32 y) {
    rect->maxX = x;
    rect->maxY = y;
}
inline void KelRectangleSetMinAndMax(KelRectangle *rect, KelInt32 left, KelInt32 top, KelInt32 right, KelInt32 bottom) {
    KelRectangleConstructMinAndMax(rect, left, top, right, bottom);
}
inline void KelRectangleSetMinAndSize(KelRectangle *rect, KelInt32 left, KelInt32 top, KelInt32 width,
                                      KelInt32 height) {
    KelRectangleConstructMinAndSize(rect, left, top, width, height);
}
// The arguments are the right and bottom edges, not the left and top as in
// KelRectangleSetMinAndSize.
inline void KelRectangleSetMaxAndSize(KelRectangle *rect, KelInt32 right, KelInt32 bottom, KelInt32 width,
                                      KelInt32 height) {
    KelRectangleConstructMaxAndSize(rect, right, bottom, width, height);
}

// Moves keep the size; resizes keep one corner.
inline void KelRectangleMoveToMin(KelRectangle *rect, KelInt32 x, KelInt32 y) {
    // Width and height are evaluated as arguments before the call overwrites any edge, so the old
    // size is the one carried over.
    KelRectangleConstructMinAndSize(rect, x, y, KelRectangleGetWidth(rect), KelRectangleGetHeight(rect));
}
inline void KelRectangleMoveTo(KelRectangle *rect, KelInt32 x, KelInt32 y) { KelRectangleMoveToMin(rect, x, y); }
// Here x and y become the right and bottom edges: a 20 wide rectangle moved to x 100 spans 80 to
// 100.
inline void KelRectangleMoveToMax(KelRectangle *rect, KelInt32 x, KelInt32 y) {
    KelRectangleConstructMaxAndSize(rect, x, y, KelRectangleGetWidth(rect), KelRectangleGetHeight(rect));
}
// The top left corner stays and the right and bottom edges move.
inline void KelRectangleResizeFromMin(KelRectangle *rect, KelInt32 width, KelInt32 height) {
    KelRectangleConstructMinAndSize(rect, rect->minX, rect->minY, width, height);
}
// The bottom right corner stays: with right 30, a new width of 5 puts left at 25.
inline void KelRectangleResizeFromMax(KelRectangle *rect, KelInt32 width, KelInt32 height) {
    KelRectangleConstructMaxAndSize(rect, rect->maxX, rect->maxY, width, height);
}

// Both edges included.
inline KelBool KelRectangleContains(const KelRectangle *rect, KelInt32 x, KelInt32 y) {
    // A rectangle of zero width and height still contains its one corner point, while one with a
    // maximum below its minimum contains none.
    return rect->minX <= x && x <= rect->maxX && rect->minY <= y && y <= rect->maxY;
}

// Disjoint rectangles give a rectangle of zero width or height.
void KelRectangleIntersect(const KelRectangle *a, const KelRectangle *b, KelRectangle *out);

// Fits the rectangle to the ratio ratioWidth:ratioHeight about its centre:
// with inside the largest such rectangle within it, otherwise the smallest
// that covers it. Nothing happens when a ratio term is 0.
void KelRectangleResizeToAspectRatio(KelRectangle *rect, KelUint32 ratioWidth, KelUint32 ratioHeight, KelBool inside);

#endif
