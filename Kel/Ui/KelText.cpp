/*
 * Keeps a run of text both as UTF-8 and as 16-bit code units and converts between them on demand.
 * A text setter writes one form and marks the other stale; a getter first rebuilds the form it
 * needs if that form's flag is off. Reading can therefore write into the item, and one form has to
 * stay current for the other to be rebuilt from. Copying and assigning take over the forms that
 * are current in the source, together with both flags.
 */
#include "Kel/Ui/KelText.h"

#include <cstring>

#include "Kel/Utils/KelUtf8.h"

namespace {

constexpr KelWideChar kZero = 0;
constexpr char kNul = 0;

// Continuation bytes look like 10xxxxxx, 0x80 to 0xBF; the terminating 0 does not pass.
KelBool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A four-byte sequence for U+10000..U+10FFFF (shorter forms and larger
// values refused); advances the cursor by four.
KelBool DecodeFourBytes(const char **cursor, KelUint32 *code) {
    const auto *b = reinterpret_cast<const unsigned char *>(*cursor);
    // The tests stop at the first failure, so a string that ends inside a sequence is not read
    // past its terminator.
    if (b[0] < 0xF0 || b[0] > 0xF4 || !IsContinuation(b[1]) || !IsContinuation(b[2]) || !IsContinuation(b[3])) {
        return false;
    }
    // Three bits come from the lead byte and six from each of the others: F0 9F 98 80 gives
    // 0x1F600.
    const KelUint32 c = (b[0] & 0x07u) << 18 | (b[1] & 0x3Fu) << 12 | (b[2] & 0x3Fu) << 6 | (b[3] & 0x3Fu);
    // F0 80 80 80 passes the byte tests but gives 0, and F4 90 80 80 gives 0x110000; both are
    // refused here.
    if (c < 0x10000 || c > 0x10FFFF) {
        return false;
    }
    *code = c;
    *cursor += 4;
    return true;
}

// Makes the UTF-8 form current from the code units.
KelBool RefreshText(KelText *item) {
    const KelSizeT n = KelVectorSize(&item->decodedText);
    // The vector's size includes the closing 0 unit, so size 4 means three units of text.
    const KelSizeT units = n == 0 ? 0 : n - 1;
    // One 16-bit unit needs at most three bytes in UTF-8. The string is sized for that worst case,
    // 15 bytes for five units, and cut below to what was written.
    if (!KelStringResize(&item->text, 3 * units, &kNul)) {
        return false;
    }
    KelSizeT written = 0;
    if (units != 0) {
        // The string keeps a byte past its length for the terminator the encoder writes.
        written = KelUtf8Encode(KelVectorBeginConst(&item->decodedText), item->text.text);
    }
    KelStringResize(&item->text, written, &kNul);
    item->textCurrent = true;
    return true;
}

// Makes the code units current from the UTF-8 form.
KelBool RefreshDecoded(KelText *item) {
    KelVectorClear(&item->decodedText);
    // UTF-8 gives no more units than it has bytes (four bytes make a pair of units), so length + 1
    // also leaves room for the closing 0.
    if (!KelVectorResize(&item->decodedText, item->text.length + 1, &kZero)) {
        return false;
    }
    KelSizeT count = 0;
    KelWideChar *units = KelVectorBegin(&item->decodedText);
    // Malformed bytes become the empty text. The form still counts as current afterwards, so the
    // same bytes are not decoded again at the next read.
    if (!KelTextDecodeUtf8_(KelStringGetCStr(&item->text), units, &count)) {
        units[0] = 0;
        count = 0;
    }
    KelVectorResize(&item->decodedText, count + 1, &kZero);
    item->decodedTextCurrent = true;
    return true;
}

// Constructs into dst, which must not hold a live font yet.
void TakeFont(KelFont *dst, const KelFont *font, KelAllocator *allocator) {
    if (font) {
        KelFontConstructCopy(dst, font);
    } else {
        KelFontConstruct(dst, nullptr, 0, allocator);
    }
}

}  // namespace

// Each character goes to KelUtf8DecodeChar first and to DecodeFourBytes if that refuses it, which
// relies on the refusal leaving the cursor in place. On failure the units decoded so far stay in
// the buffer without a closing 0, and countOut is not written.
KelBool KelTextDecodeUtf8_(const char *bytes, KelWideChar *units, KelSizeT *countOut) {
    const char *cursor = bytes;
    KelSizeT count = 0;
    while (*cursor) {
        KelUint16 c = 0;
        KelUint32 wide = 0;
        if (KelUtf8DecodeChar(&cursor, &c)) {
            units[count++] = c;
        } else if (DecodeFourBytes(&cursor, &wide)) {
            // U+1F600 becomes 0xF600 here: its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            wide -= 0x10000;
            units[count++] = static_cast<KelWideChar>(0xD800 | wide >> 10);
            units[count++] = static_cast<KelWideChar>(0xDC00 | (wide & 0x3FF));
        } else {
            return false;
        }
    }
    units[count] = 0;
    if (countOut) {
        *countOut = count;
    }
    return true;
}

KelText *KelTextConstruct(KelText *item, const char *utf8Text, const KelFont *font, const KelUint8 *color,
                          KelAllocator *allocator) {
    if (!KelStringConstructCStr(&item->text, utf8Text ? utf8Text : "", allocator)) {
        return nullptr;
    }
    KelVectorConstructDefault(&item->decodedText, allocator);
    item->textCurrent = true;
    item->decodedTextCurrent = false;
    TakeFont(&item->font, font, allocator);
    std::memcpy(item->color, color, sizeof item->color);
    item->opacity = 255;
    item->userData = nullptr;
    item->allocator = allocator;
    return item;
}

KelText *KelTextConstructCopy(KelText *dst, const KelText *src) {
    KelAllocator *allocator = src->allocator;
    // A form that is stale in src is built empty in dst and marked stale below, so its first read
    // rebuilds it from the other form.
    if (!(src->textCurrent ? KelStringConstructCopy(&dst->text, &src->text)
                           : KelStringConstructDefault(&dst->text, allocator))) {
        return nullptr;
    }
    if (!(src->decodedTextCurrent ? KelVectorConstructCopy(&dst->decodedText, &src->decodedText)
                                  : KelVectorConstructDefault(&dst->decodedText, allocator))) {
        KelStringDestruct(&dst->text);
        return nullptr;
    }
    dst->textCurrent = src->textCurrent;
    dst->decodedTextCurrent = src->decodedTextCurrent;
    KelFontConstructCopy(&dst->font, &src->font);
    std::memcpy(dst->color, src->color, sizeof dst->color);
    dst->opacity = src->opacity;
    dst->userData = nullptr;
    dst->allocator = allocator;
    return dst;
}

KelText *KelTextAssign(KelText *dst, const KelText *src) {
    if (dst == src) {
        return dst;
    }
    if (src->textCurrent && !KelStringAssign(&dst->text, &src->text)) {
        return nullptr;
    }
    if (src->decodedTextCurrent && !KelVectorAssign(&dst->decodedText, &src->decodedText)) {
        return nullptr;
    }
    // Taking both flags from src is what marks as stale a form that was not assigned above.
    dst->textCurrent = src->textCurrent;
    dst->decodedTextCurrent = src->decodedTextCurrent;
    KelFontAssign(&dst->font, &src->font);
    std::memcpy(dst->color, src->color, sizeof dst->color);
    dst->opacity = src->opacity;
    dst->allocator = src->allocator;
    return dst;
}

void KelTextDestruct(KelText *item) {
    KelFontDestruct(&item->font);
    KelVectorDestruct(&item->decodedText);
    KelStringDestruct(&item->text);
}

// Compares the UTF-8 forms, so either item may be rebuilt in spite of the const parameters. The
// owner's userData plays no part.
KelBool KelTextEqual(const KelText *a, const KelText *b) {
    KelText *ma = const_cast<KelText *>(a);
    KelText *mb = const_cast<KelText *>(b);
    return std::strcmp(KelTextGetText(ma), KelTextGetText(mb)) == 0 && KelFontEqual(&a->font, &b->font) &&
           std::memcmp(a->color, b->color, sizeof a->color) == 0 && a->opacity == b->opacity;
}

// Swaps by structure assignment instead of the Construct and Assign functions, so userData and the
// allocator change places too.
void KelTextSwap(KelText *a, KelText *b) {
    KelText t = *a;
    *a = *b;
    *b = t;
}

KelBool KelTextSetText(KelText *item, const char *utf8Text) {
    if (!KelStringAssignCStr(&item->text, utf8Text ? utf8Text : "")) {
        return false;
    }
    item->textCurrent = true;
    item->decodedTextCurrent = false;
    return true;
}

KelBool KelTextSetTextFormatted(KelText *item, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const KelBool ok = KelTextSetTextVFormatted(item, format, arguments);
    va_end(arguments);
    return ok;
}

KelBool KelTextSetTextVFormatted(KelText *item, const char *format, va_list arguments) {
    if (!KelStringAssignVFormatted(&item->text, format, arguments)) {
        return false;
    }
    item->textCurrent = true;
    item->decodedTextCurrent = false;
    return true;
}

KelBool KelTextSetDecodedText(KelText *item, const KelWideChar *wideText) {
    KelSizeT n = 0;
    while (wideText[n]) {
        ++n;
    }
    KelVector_KelWideChar units;
    // The range takes in the terminator: two units of text store three. The copy is built aside,
    // so a failure leaves the item as it was.
    if (!KelVectorConstructRange(&units, wideText, wideText + n + 1, item->allocator)) {
        return false;
    }
    KelVectorSwap(&item->decodedText, &units);
    KelVectorDestruct(&units);
    item->decodedTextCurrent = true;
    item->textCurrent = false;
    return true;
}

KelBool KelTextSetDecodedTextString(KelText *item, const KelVector_KelWideChar *wideText) {
    if (!KelVectorAssign(&item->decodedText, wideText)) {
        return false;
    }
    item->decodedTextCurrent = true;
    item->textCurrent = false;
    return true;
}

const char *KelTextGetText(KelText *item) {
    if (!item->textCurrent && !RefreshText(item)) {
        return "";
    }
    // The pointer leads into the item's own string, so it must not be kept across a change of the
    // text.
    return KelStringGetCStr(&item->text);
}

KelSizeT KelTextGetTextLength(KelText *item) {
    if (!item->textCurrent && !RefreshText(item)) {
        return 0;
    }
    return item->text.length;
}

const KelWideChar *KelTextGetDecodedText(KelText *item) {
    if (!item->decodedTextCurrent && !RefreshDecoded(item)) {
        return &kZero;
    }
    return KelVectorEmpty(&item->decodedText) ? &kZero : KelVectorBeginConst(&item->decodedText);
}

const KelVector_KelWideChar *KelTextGetDecodedTextString(KelText *item) {
    if (!item->decodedTextCurrent) {
        RefreshDecoded(item);
    }
    return &item->decodedText;
}

KelSizeT KelTextGetDecodedTextLength(KelText *item) {
    if (!item->decodedTextCurrent && !RefreshDecoded(item)) {
        return 0;
    }
    const KelSizeT n = KelVectorSize(&item->decodedText);
    return n == 0 ? 0 : n - 1;
}

void KelTextSetFont(KelText *item, const KelFont *font) {
    // The new font is built in a temporary because TakeFont constructs, while item->font is
    // already live and has to be assigned.
    KelFont taken;
    TakeFont(&taken, font, item->allocator);
    KelFontAssign(&item->font, &taken);
    KelFontDestruct(&taken);
}

KelFont *KelTextGetFont(KelText *item) { return &item->font; }

void KelTextSetColor(KelText *item, const KelUint8 *color) { std::memcpy(item->color, color, sizeof item->color); }

const KelUint8 *KelTextGetColor(const KelText *item) { return item->color; }
