/*
 * Converts media format codes to and from text and orders them. Text that reads as a number within
 * the limit becomes that number; other text is packed one byte per character.
 */
#include "Kel/Utils/KelMediaFormat.h"

#include "Kel/Utils/KelStdCLib.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

KelMediaFormat *KelMediaFormatConstructFromCStr(KelMediaFormat *format, const char *text) {
    // "7" and "07" both give 7. "0" and "40" pass this test but fail the range check below, so
    // they are packed as characters.
    if (IsDigit(text[0]) && (text[1] == '\0' || (IsDigit(text[1]) && text[2] == '\0'))) {
        KelUint32 number = static_cast<KelUint32>(text[0] - '0');
        if (text[1] != '\0') {
            number = number * 10 + static_cast<KelUint32>(text[1] - '0');
        }
        if (number >= 1 && number <= kelMediaFormatMaxNumber) {
            *format = number;
            return format;
        }
    }
    KelUint32 value = 0;
    for (int i = 0; i < 4 && text[i] != '\0'; ++i) {
        // The cast through an unsigned byte stops a negative char from sign-extending over the
        // higher bytes.
        value |= static_cast<KelUint32>(static_cast<KelUint8>(text[i])) << (8 * i);
    }
    *format = value;
    return format;
}

char *KelMediaFormatToCStr(const KelMediaFormat *format, char *buffer) {
    if (*format <= kelMediaFormatMaxNumber) {
        KelSNPrintf(buffer, 5, "%d", static_cast<int>(*format));
        return buffer;
    }
    for (int i = 0; i < 4; ++i) {
        buffer[i] = static_cast<char>((*format >> (8 * i)) & 0xFF);
    }
    buffer[4] = '\0';
    return buffer;
}

KelBool KelMediaFormatLess(const KelMediaFormat *a, const KelMediaFormat *b) {
    // The first character is the lowest byte; compare it first.
    return __builtin_bswap32(*a) < __builtin_bswap32(*b);
}
