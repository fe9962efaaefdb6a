/*
 * Builds, copies, compares and swaps queued pictures, where the image is the one part whose setup
 * can fail. Constructors and assignment handle the image first and return null before touching the
 * other fields if that fails. A picture that was built needs one destruct call, which releases
 * only the image because the other fields own nothing.
 */
#include "Kel/Ui/KelWindowImage.h"

namespace {

// Carries everything except the image, so a new field must be added here or copies and assignments
// lose it.
void CopyFields(KelWindowImage *w, const KelWindowImage *other) {
    w->time = other->time;
    w->aspectNumerator = other->aspectNumerator;
    w->aspectDenominator = other->aspectDenominator;
    w->synchronous = other->synchronous;
    w->dropped = other->dropped;
    w->hasRect = other->hasRect;
    w->rect = other->rect;
}

}  // namespace

KelWindowImage *KelWindowImageConstruct(KelWindowImage *w, const KelYuv420Image *image, KelTime time,
                                        KelUint32 aspectNumerator, KelUint32 aspectDenominator, KelBool synchronous) {
    if (!KelYuv420ImageConstructCopy(&w->image, image)) {
        return nullptr;
    }
    w->time = time;
    w->aspectNumerator = aspectNumerator;
    w->aspectDenominator = aspectDenominator;
    w->synchronous = synchronous;
    w->dropped = false;
    w->hasRect = false;
    w->rect = KelRectangle{};
    return w;
}

KelWindowImage *KelWindowImageConstructDefault(KelWindowImage *w, KelAllocator *allocator) {
    if (!KelYuv420ImageConstructDefault(&w->image, allocator)) {
        return nullptr;
    }
    w->time = 0;
    w->aspectNumerator = 0;
    w->aspectDenominator = 0;
    w->synchronous = false;
    w->dropped = false;
    w->hasRect = false;
    w->rect = KelRectangle{};
    return w;
}

KelWindowImage *KelWindowImageConstructCopy(KelWindowImage *w, const KelWindowImage *other) {
    if (!KelYuv420ImageConstructCopy(&w->image, &other->image)) {
        return nullptr;
    }
    CopyFields(w, other);
    return w;
}

KelWindowImage *KelWindowImageAssign(KelWindowImage *w, const KelWindowImage *other) {
    // On failure the timing, aspect, flags and rectangle of the target keep their old values.
    if (!KelYuv420ImageAssign(&w->image, &other->image)) {
        return nullptr;
    }
    CopyFields(w, other);
    return w;
}

void KelWindowImageDestruct(KelWindowImage *w) { KelYuv420ImageDestruct(&w->image); }

// Pixels and the rectangle are not compared: two pictures with equal time, aspect, flags and size
// are equal.
KelBool KelWindowImageEqual(const KelWindowImage *a, const KelWindowImage *b) {
    return a->time == b->time && a->aspectNumerator == b->aspectNumerator &&
           a->aspectDenominator == b->aspectDenominator && a->synchronous == b->synchronous &&
           a->dropped == b->dropped && KelYuv420ImageGetWidth(&a->image) == KelYuv420ImageGetWidth(&b->image) &&
           KelYuv420ImageGetHeight(&a->image) == KelYuv420ImageGetHeight(&b->image);
}

// Plain struct copies exchange ownership of the planes without a construct or destruct call.
void KelWindowImageSwap(KelWindowImage *a, KelWindowImage *b) {
    KelWindowImage t = *a;
    *a = *b;
    *b = t;
}
