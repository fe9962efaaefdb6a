/*
 * Computes overlaps and ratio fits from rectangle edges, writing results through the header's
 * wrapping helpers or directly into the edges.
 */
#include "Kel/Utils/KelRectangle.h"

namespace {

KelInt32 Max(KelInt32 a, KelInt32 b) { return a > b ? a : b; }
KelInt32 Min(KelInt32 a, KelInt32 b) { return a < b ? a : b; }

// Centres a span of the given length on [low, high]: the new low edge is
// (low + high - length) / 2, halved towards zero.
void Centre(KelInt32 *low, KelInt32 *high, KelUint32 length) {
    // Summed in 64 bits, as two large edges could overflow 32. For 0 to 100 and length 50, the new
    // edges are 25 and 75.
    KelInt64 sum = static_cast<KelInt64>(*low) + *high - static_cast<KelInt32>(length);
    *low = static_cast<KelInt32>(sum / 2);
    *high = KelRectangleAdd_(*low, static_cast<KelInt32>(length));
}

}  // namespace

void KelRectangleIntersect(const KelRectangle *a, const KelRectangle *b, KelRectangle *out) {
    KelInt32 left = Max(a->minX, b->minX);
    KelInt32 top = Max(a->minY, b->minY);
    // Clamping to left keeps the width from going negative: x ranges 0..10 and 20..30 give 20..20.
    KelInt32 right = Max(left, Min(a->maxX, b->maxX));
    KelInt32 bottom = Max(top, Min(a->maxY, b->maxY));
    KelRectangleConstructMinAndMax(out, left, top, right, bottom);
}

void KelRectangleResizeToAspectRatio(KelRectangle *rect, KelUint32 ratioWidth, KelUint32 ratioHeight, KelBool inside) {
    if (ratioWidth == 0 || ratioHeight == 0) {
        return;
    }
    KelUint32 w = static_cast<KelUint32>(KelRectangleGetWidth(rect));
    KelUint32 h = static_cast<KelUint32>(KelRectangleGetHeight(rect));
    // Cross-multiplied to compare the ratios without division. A 100x50 rectangle fitted inside
    // 1:1 is not narrow, so its width shrinks to 50.
    bool narrow = w * ratioHeight < h * ratioWidth;
    if (narrow == inside) {
        Centre(&rect->minY, &rect->maxY, w * ratioHeight / ratioWidth);
    } else {
        Centre(&rect->minX, &rect->maxX, h * ratioWidth / ratioHeight);
    }
}
