// One picture waiting in a video window's queue: the image (copies share its
// planes), the elapsed time of its frame, its pixel aspect and two flags.
#ifndef KEL_UI_KELWINDOWIMAGE_H
#define KEL_UI_KELWINDOWIMAGE_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelRectangle.h"
#include "Kel/Video/Common/KelYuv420.h"

struct KelWindowImage {
    KelYuv420Image image;
    KelTime time;  // elapsed time of the frame; pacing compares these
    KelUint32 aspectNumerator;
    KelUint32 aspectDenominator;
    KelBool synchronous;  // a caller waits for its completion
    KelBool dropped;      // skipped when it reaches the head of the queue
    KelBool hasRect;      // drawn in rect (the caller's) instead of the window's display rectangle
    KelRectangle rect;
};

// Copies the image (shared planes); dropped false, no rectangle. Null on failure.
KelWindowImage *KelWindowImageConstruct(KelWindowImage *w, const KelYuv420Image *image, KelTime time,
                                        KelUint32 aspectNumerator, KelUint32 aspectDenominator, KelBool synchronous);
// Empty image, time 0, aspect 0/0, both flags false, no rectangle.
KelWindowImage *KelWindowImageConstructDefault(KelWindowImage *w, KelAllocator *allocator);
KelWindowImage *KelWindowImageConstructCopy(KelWindowImage *w, const KelWindowImage *other);
KelWindowImage *KelWindowImageAssign(KelWindowImage *w, const KelWindowImage *other);
void KelWindowImageDestruct(KelWindowImage *w);
KelBool KelWindowImageEqual(const KelWindowImage *a, const KelWindowImage *b);
void KelWindowImageSwap(KelWindowImage *a, KelWindowImage *b);
KEL_ELEMENT_TRAITS(KelWindowImage);

#endif
