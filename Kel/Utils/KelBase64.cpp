/*
 * Converts bytes to padded Base64 text and back, one group of 3 bytes or 4 characters at a time.
 * Both directions rest on one alphabet string: encoding indexes it, and decoding uses a reverse
 * table built from it at compile time, so the two can't disagree. Neither allocates; the caller
 * supplies buffers that are large enough.
 */
#include "Kel/Utils/KelBase64.h"

#include <array>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Real values stop at 63, so this marker can't be mistaken for one.
constexpr KelUint8 notBase64 = 0xFF;

// Value of each character, notBase64 for everything outside the alphabet.
constexpr std::array<KelUint8, 256> decodeTable = [] {
    std::array<KelUint8, 256> t{};
    t.fill(notBase64);
    for (KelUint8 i = 0; i < 64; ++i) {
        t[static_cast<KelUint8>(alphabet[i])] = i;
    }
    return t;
}();

// The cast keeps characters from 0x80 up from becoming negative indexes.
KelUint8 Value(char c) { return decodeTable[static_cast<KelUint8>(c)]; }

}  // namespace

char *KelBase64Encode(const void *bytes, KelSizeT count, char *text) {
    const KelUint8 *in = static_cast<const KelUint8 *>(bytes);
    char *out = text;
    KelSizeT i = 0;
    // i never exceeds count, so the subtraction can't wrap. "Man" is 0x4D616E, whose 6-bit pieces
    // 19, 22, 5 and 46 give "TWFu".
    for (; count - i >= 3; i += 3) {
        KelUint32 v = static_cast<KelUint32>(in[i]) << 16 | static_cast<KelUint32>(in[i + 1]) << 8 | in[i + 2];
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 0x3F];
        *out++ = alphabet[(v >> 6) & 0x3F];
        *out++ = alphabet[v & 0x3F];
    }
    // Missing bytes count as zero bits: "Ma" gives "TWE=" and "M" gives "TQ==".
    if (count - i == 2) {
        KelUint32 v = static_cast<KelUint32>(in[i]) << 16 | static_cast<KelUint32>(in[i + 1]) << 8;
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 0x3F];
        *out++ = alphabet[(v >> 6) & 0x3F];
        *out++ = '=';
    } else if (count - i == 1) {
        KelUint32 v = static_cast<KelUint32>(in[i]) << 16;
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 0x3F];
        *out++ = '=';
        *out++ = '=';
    }
    *out = '\0';
    return out;
}

// Empty text succeeds with a count of 0.
KelBool KelBase64Decode(const char *text, void *bytes, KelSizeT *countOut) {
    KelUint8 *out = static_cast<KelUint8 *>(bytes);
    KelSizeT n = 0;
    const char *p = text;
    while (*p != '\0') {
        // The terminator is outside the alphabet, so a short group fails here
        // before anything past it is read.
        KelUint8 a = Value(p[0]);
        if (a == notBase64) {
            return false;
        }
        KelUint8 b = Value(p[1]);
        if (b == notBase64) {
            return false;
        }
        // Both places must hold a character before p[4] may be read below.
        if (p[2] == '\0' || p[3] == '\0') {
            return false;
        }
        // For "TW", 19 << 2 | 22 >> 4 is 77, the letter M.
        out[n++] = static_cast<KelUint8>(a << 2 | b >> 4);
        if (p[2] == '=') {
            if (p[3] != '=' || p[4] != '\0') {
                return false;
            }
            break;
        }
        KelUint8 c = Value(p[2]);
        if (c == notBase64) {
            return false;
        }
        out[n++] = static_cast<KelUint8>(b << 4 | c >> 2);
        if (p[3] == '=') {
            if (p[4] != '\0') {
                return false;
            }
            break;
        }
        KelUint8 d = Value(p[3]);
        if (d == notBase64) {
            return false;
        }
        out[n++] = static_cast<KelUint8>(c << 6 | d);
        p += 4;
    }
    // Reached only on success; after a failure bytes may already hold the groups decoded before
    // it.
    if (countOut != nullptr) {
        *countOut = n;
    }
    return true;
}
