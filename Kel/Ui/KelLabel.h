// A caption drawn over a video window: a rectangle in percent of the
// window, an optional background (a colour at an opacity, an image, or both)
// and one line of text items. A plain value with no lock; windows keep their
// own copies and their renderers draw those.
#ifndef KEL_UI_KELLABEL_H
#define KEL_UI_KELLABEL_H

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Ui/KelText.h"
#include "Kel/Utils/KelVector.h"

KEL_VECTOR_INSTANCE(KelText);

// imageAlignment: along the axis the image does not fill.
enum : KelInt { KEL_LABEL_ALIGN_START = 0, KEL_LABEL_ALIGN_CENTER = 1, KEL_LABEL_ALIGN_END = 2 };
// justification of the text.
enum : KelInt { KEL_LABEL_JUSTIFY_CENTER = 0, KEL_LABEL_JUSTIFY_LEFT = 1, KEL_LABEL_JUSTIFY_RIGHT = 2 };

struct KelLabel {
    KelInt xPosition;  // left edge, percent of the drawing width
    KelInt yPosition;  // top edge, percent of the drawing height from the top
    KelUint width;     // percent
    KelUint height;    // percent
    KelUint8 backgroundColor[3];
    KelDataBuffer backgroundImage;  // imageWidth x imageHeight RGBA pixels, shared between copies
    KelInt imageWidth;
    KelInt imageHeight;
    KelInt imageExtra;  // kept with the image, read by nothing
    KelInt imageAlignment;
    KelUint8 backgroundOpacity;  // 0 draws no box
    KelInt justification;
    KelVector_KelText texts;  // one line, drawn one after the other
    KelVoidPtr userData;      // for the owner; copied with the label
    // The renderer's texture of the image: each copy starts without one (a
    // copy is a new label to the renderer, which may hold another window's).
    KelVoidPtr rendererTexture;
    KelAllocator *allocator;
};

KelLabel *KelLabelConstruct(KelLabel *label, KelInt x, KelInt y, KelUint width, KelUint height,
                            KelAllocator *allocator);
// The image is shared, the text items copied. Null on failure.
KelLabel *KelLabelConstructCopy(KelLabel *dst, const KelLabel *src);
KelLabel *KelLabelAssign(KelLabel *dst, const KelLabel *src);
void KelLabelDestruct(KelLabel *label);
KelBool KelLabelEqual(const KelLabel *a, const KelLabel *b);
void KelLabelSwap(KelLabel *a, KelLabel *b);
KEL_ELEMENT_TRAITS(KelLabel);

inline void KelLabelSetPosition(KelLabel *label, KelInt x, KelInt y) {
    label->xPosition = x;
    label->yPosition = y;
}
inline void KelLabelSetSize(KelLabel *label, KelUint width, KelUint height) {
    label->width = width;
    label->height = height;
}
inline KelInt KelLabelGetXPosition(const KelLabel *label) { return label->xPosition; }
inline KelInt KelLabelGetYPosition(const KelLabel *label) { return label->yPosition; }
inline KelUint KelLabelGetWidth(const KelLabel *label) { return label->width; }
inline KelUint KelLabelGetHeight(const KelLabel *label) { return label->height; }
void KelLabelSetBackgroundColor(KelLabel *label, const KelUint8 *color);
inline const KelUint8 *KelLabelGetBackgroundColor(const KelLabel *label) { return label->backgroundColor; }
inline void KelLabelSetBackgroundOpacity(KelLabel *label, KelUint8 opacity) { label->backgroundOpacity = opacity; }
inline KelUint8 KelLabelGetBackgroundOpacity(const KelLabel *label) { return label->backgroundOpacity; }
inline void KelLabelSetJustification(KelLabel *label, KelInt justification) { label->justification = justification; }
inline KelInt KelLabelGetJustification(const KelLabel *label) { return label->justification; }
// Copies width x height x 4 bytes into a new buffer (0 bytes empties the
// image). False, label unchanged, when the allocation fails.
KelBool KelLabelSetBackgroundImage(KelLabel *label, const KelUint8 *pixels, KelInt width, KelInt height,
                                   KelInt extra);
KelBool KelLabelAddText(KelLabel *label, const KelText *text);
// Replaces the items by copies of count items; false (items cleared) when one cannot be added.
KelBool KelLabelSetText(KelLabel *label, const KelText *texts, KelSizeT count);
inline void KelLabelClearText(KelLabel *label) { KelVectorClear(&label->texts); }
inline KelVector_KelText *KelLabelGetText(KelLabel *label) { return &label->texts; }
inline const KelVector_KelText *KelLabelGetTextConst(const KelLabel *label) { return &label->texts; }
inline void KelLabelSetUserData(KelLabel *label, KelVoidPtr value) { label->userData = value; }
inline KelVoidPtr KelLabelGetUserData(const KelLabel *label) { return label->userData; }

#endif
