// One run of formatted text on a label: the string in two forms (UTF-8 for
// the callers that build it, 16-bit code units for drawing), each rebuilt
// from the other only when asked for, plus its font, colour and opacity.
//
// No lock: the lazy rebuild writes into the item being read, so one item is
// never read by two threads at once (windows keep their own copies).
#ifndef KEL_UI_KELTEXT_H
#define KEL_UI_KELTEXT_H

#include <cstdarg>

#include "Kel/Ui/KelFont.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

using KelWideChar = KelUint16;
KEL_VECTOR_INSTANCE(KelWideChar);

struct KelText {
    KelString text;                    // UTF-8
    KelVector_KelWideChar decodedText;  // code units ending with a 0 unit while current
    KelBool textCurrent;               // at least one of the two is current
    KelBool decodedTextCurrent;
    KelFont font;
    KelUint8 color[3];  // red, green, blue
    KelUint8 opacity;   // 255 opaque
    KelVoidPtr userData;  // for the owner; null in copies
    KelAllocator *allocator;
};

// A null font takes a copy of the current default font. Null on failure.
KelText *KelTextConstruct(KelText *item, const char *utf8Text, const KelFont *font, const KelUint8 *color,
                          KelAllocator *allocator);
// Copies each form only where it is current in src; userData is null.
KelText *KelTextConstructCopy(KelText *dst, const KelText *src);
// As the copy; a stale form keeps dst's old contents, marked stale; dst keeps its userData.
KelText *KelTextAssign(KelText *dst, const KelText *src);
void KelTextDestruct(KelText *item);
KelBool KelTextEqual(const KelText *a, const KelText *b);
void KelTextSwap(KelText *a, KelText *b);
KEL_ELEMENT_TRAITS(KelText);

KelBool KelTextSetText(KelText *item, const char *utf8Text);
KelBool KelTextSetTextFormatted(KelText *item, const char *format, ...) KEL_PRINTF_FORMAT(2, 3);
KelBool KelTextSetTextVFormatted(KelText *item, const char *format, va_list arguments) KEL_PRINTF_FORMAT(2, 0);
// Zero-terminated code units, the terminator kept.
KelBool KelTextSetDecodedText(KelText *item, const KelWideChar *wideText);
// The vector is to end with a 0 unit.
KelBool KelTextSetDecodedTextString(KelText *item, const KelVector_KelWideChar *wideText);

// Never null; an empty text (or a failed rebuild) gives "".
const char *KelTextGetText(KelText *item);
KelSizeT KelTextGetTextLength(KelText *item);
// Malformed UTF-8 gives the empty wide form (a single 0 unit). Characters
// above U+FFFF become surrogate pairs.
const KelWideChar *KelTextGetDecodedText(KelText *item);
const KelVector_KelWideChar *KelTextGetDecodedTextString(KelText *item);
KelSizeT KelTextGetDecodedTextLength(KelText *item);

// A null font takes a copy of the current default font.
void KelTextSetFont(KelText *item, const KelFont *font);
KelFont *KelTextGetFont(KelText *item);
void KelTextSetColor(KelText *item, const KelUint8 *color);
const KelUint8 *KelTextGetColor(const KelText *item);
inline void KelTextSetOpacity(KelText *item, KelUint8 opacity) { item->opacity = opacity; }
inline KelUint8 KelTextGetOpacity(const KelText *item) { return item->opacity; }
inline void KelTextSetUserData(KelText *item, KelVoidPtr value) { item->userData = value; }
inline KelVoidPtr KelTextGetUserData(const KelText *item) { return item->userData; }

// Decodes zero-terminated UTF-8 into units (room for strlen + 1 of them),
// four-byte sequences as surrogate pairs; false, nothing counted, at the
// first malformed sequence.
KelBool KelTextDecodeUtf8_(const char *bytes, KelWideChar *units, KelSizeT *countOut);

#endif
