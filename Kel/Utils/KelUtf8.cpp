/*
 * Converts between zero-terminated 16-bit text and UTF-8 bytes, keeping no state between calls.
 * Encoding picks one, two or three bytes from the value of each unit and has no failure path.
 * Whole-text decoding repeats the single-character decoder, which moves the caller's cursor only
 * on success, until the zero character has been stored.
 */
#include "Kel/Utils/KelUtf8.h"

namespace {

bool IsContinuation(KelUint8 b) { return (b & 0xC0) == 0x80; }

}  // namespace

KelSizeT KelUtf8Encode(const KelUint16 *text16, char *bytes) {
    KelSizeT n = 0;
    for (;; ++text16) {
        KelUint16 c = *text16;
        if (c < 0x80) {
            bytes[n] = static_cast<char>(c);
            if (c == 0) {
                return n;
            }
            n += 1;
        } else if (c < 0x800) {
            // For 0xE9 the bits above the low six are 3, giving 0xC3, and the low six are 0x29,
            // giving 0xA9.
            bytes[n++] = static_cast<char>(0xC0 | c >> 6);
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xE0 | c >> 12);
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

KelBool KelUtf8DecodeChar(const char **cursor, KelUint16 *character) {
    const KelUint8 *p = reinterpret_cast<const KelUint8 *>(*cursor);
    KelUint8 b0 = p[0];
    if (b0 < 0x80) {
        *character = b0;
        *cursor += 1;
        return true;
    }
    // Each continuation byte is checked before the next is read, so a
    // terminator inside a sequence stops the read there.
    if (b0 >= 0xC0 && b0 <= 0xDF) {
        if (!IsContinuation(p[1])) {
            return false;
        }
        KelUint16 c = static_cast<KelUint16>((b0 & 0x1F) << 6 | (p[1] & 0x3F));
        if (c < 0x80) {
            return false;
        }
        *character = c;
        *cursor += 2;
        return true;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!IsContinuation(p[1]) || !IsContinuation(p[2])) {
            return false;
        }
        KelUint16 c = static_cast<KelUint16>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
        // E0 80 AF would yield 0x2F, which fits in one byte, so it is refused.
        if (c < 0x800) {
            return false;
        }
        *character = c;
        *cursor += 3;
        return true;
    }
    return false;
}

KelBool KelUtf8Decode(const char *bytes, KelUint16 *text16, KelSizeT *countOut) {
    KelSizeT n = 0;
    for (;;) {
        KelUint16 c;
        if (!KelUtf8DecodeChar(&bytes, &c)) {
            return false;
        }
        // Storing before the zero test terminates the output while n leaves the terminator out.
        // After a failure text16 holds the characters decoded so far, unterminated.
        text16[n] = c;
        if (c == 0) {
            break;
        }
        ++n;
    }
    if (countOut != nullptr) {
        *countOut = n;
    }
    return true;
}
