/*
 * Manages a label's position, colours, background image and list of texts. The label owns its
 * image buffer and text vector, so construction, copying and destruction handle those two through
 * their own functions, while CopyScalars carries over the plain fields. Setters that can fail
 * return false, and they differ in what they leave behind: a failed image change keeps the old
 * image, a failed text change leaves no texts.
 */
#include "Kel/Ui/KelLabel.h"

#include <cstring>

namespace {

void CopyScalars(KelLabel *dst, const KelLabel *src) {
    dst->xPosition = src->xPosition;
    dst->yPosition = src->yPosition;
    dst->width = src->width;
    dst->height = src->height;
    std::memcpy(dst->backgroundColor, src->backgroundColor, sizeof dst->backgroundColor);
    dst->imageWidth = src->imageWidth;
    dst->imageHeight = src->imageHeight;
    dst->imageExtra = src->imageExtra;
    dst->imageAlignment = src->imageAlignment;
    dst->backgroundOpacity = src->backgroundOpacity;
    dst->justification = src->justification;
    dst->userData = src->userData;
    // The texture pointer is not carried over, so a copied or assigned label starts without one
    // and does not share its source's.
    dst->rendererTexture = nullptr;
    dst->allocator = src->allocator;
}

}  // namespace

KelLabel *KelLabelConstruct(KelLabel *label, KelInt x, KelInt y, KelUint width, KelUint height,
                            KelAllocator *allocator) {
    label->xPosition = x;
    label->yPosition = y;
    label->width = width;
    label->height = height;
    std::memset(label->backgroundColor, 0, sizeof label->backgroundColor);
    KelDataBufferConstruct(&label->backgroundImage, 0, allocator);
    label->imageWidth = 0;
    label->imageHeight = 0;
    label->imageExtra = 0;
    label->imageAlignment = KEL_LABEL_ALIGN_END;
    label->backgroundOpacity = 0;
    label->justification = KEL_LABEL_JUSTIFY_LEFT;
    KelVectorConstructDefault(&label->texts, allocator);
    label->userData = nullptr;
    label->rendererTexture = nullptr;
    label->allocator = allocator;
    return label;
}

KelLabel *KelLabelConstructCopy(KelLabel *dst, const KelLabel *src) {
    // The texts are copied first, so a failure here returns before any other part of dst has been
    // written.
    if (!KelVectorConstructCopy(&dst->texts, &src->texts)) {
        return nullptr;
    }
    KelDataBufferConstructCopy(&dst->backgroundImage, &src->backgroundImage);
    CopyScalars(dst, src);
    return dst;
}

KelLabel *KelLabelAssign(KelLabel *dst, const KelLabel *src) {
    if (dst == src) {
        return dst;
    }
    // If this fails, the image and the plain fields of dst are still the old ones.
    if (!KelVectorAssign(&dst->texts, &src->texts)) {
        return nullptr;
    }
    KelDataBufferAssign(&dst->backgroundImage, &src->backgroundImage);
    CopyScalars(dst, src);
    return dst;
}

void KelLabelDestruct(KelLabel *label) {
    KelVectorDestruct(&label->texts);
    KelDataBufferDestruct(&label->backgroundImage);
}

// The plain fields are compared first, so image bytes and texts are looked at only when those
// match. userData, rendererTexture and allocator take no part.
KelBool KelLabelEqual(const KelLabel *a, const KelLabel *b) {
    return a->xPosition == b->xPosition && a->yPosition == b->yPosition && a->width == b->width &&
           a->height == b->height && a->backgroundOpacity == b->backgroundOpacity &&
           std::memcmp(a->backgroundColor, b->backgroundColor, sizeof a->backgroundColor) == 0 &&
           a->justification == b->justification && a->imageAlignment == b->imageAlignment &&
           KelDataBufferEqual(&a->backgroundImage, &b->backgroundImage) && KelVectorEqual(&a->texts, &b->texts);
}

void KelLabelSwap(KelLabel *a, KelLabel *b) {
    KelLabel t = *a;
    *a = *b;
    *b = t;
}

void KelLabelSetBackgroundColor(KelLabel *label, const KelUint8 *color) {
    std::memcpy(label->backgroundColor, color, sizeof label->backgroundColor);
}

KelBool KelLabelSetBackgroundImage(KelLabel *label, const KelUint8 *pixels, KelInt width, KelInt height,
                                   KelInt extra) {
    // Computed in 64 bits, because 40,000 by 40,000 pixels already need 6,400,000,000 bytes. A
    // zero or negative side gives 0, which removes the image, and pixels is then not read.
    const KelUint64 bytes =
        width > 0 && height > 0 ? static_cast<KelUint64>(width) * static_cast<KelUint64>(height) * 4 : 0;
    if (bytes > kelDataBufferCapacityLimit) {
        return false;
    }
    // The new image is built aside, so a failed allocation leaves the label's current one
    // untouched.
    KelDataBuffer image;
    if (!KelDataBufferConstruct(&image, static_cast<KelSizeT>(bytes), label->allocator)) {
        return false;
    }
    if (bytes != 0) {
        std::memcpy(KelDataBufferGetData(&image), pixels, static_cast<KelSizeT>(bytes));
        KelDataBufferSetLength(&image, static_cast<KelSizeT>(bytes));
    }
    KelDataBufferSwap(&label->backgroundImage, &image);
    // After the swap this local holds the label's previous pixels, which are released here.
    KelDataBufferDestruct(&image);
    label->imageWidth = bytes != 0 ? width : 0;
    label->imageHeight = bytes != 0 ? height : 0;
    label->imageExtra = extra;
    return true;
}

KelBool KelLabelAddText(KelLabel *label, const KelText *text) { return KelVectorPushBack(&label->texts, text); }

KelBool KelLabelSetText(KelLabel *label, const KelText *texts, KelSizeT count) {
    // The old texts go before the new ones are copied, so texts must not point into this label's
    // own vector. A count of 0 just empties the label.
    KelVectorClear(&label->texts);
    for (KelSizeT i = 0; i < count; ++i) {
        if (!KelVectorPushBack(&label->texts, &texts[i])) {
            // Drops the texts already added, so the label never keeps only part of the list.
            KelVectorClear(&label->texts);
            return false;
        }
    }
    return true;
}
