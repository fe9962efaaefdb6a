// KelUtf8Stream: the byte source the XML tokenizer reads.
//
// The read function delivers one byte at a time. A source that holds its
// bytes in memory may also offer a span reader, which hands over every byte
// it has at once; the tokenizer then scans whole runs instead of calling the
// read function per byte. Both ways report the same statuses.
#ifndef KEL_XML_KELUTF8STREAM_H
#define KEL_XML_KELUTF8STREAM_H

#include <cstring>

#include "Kel/Utils/KelTypes.h"

struct KelUtf8Stream;

// Read statuses: one byte delivered, end of input; any other value means that
// no byte is available now (the caller may continue later with more input).
inline constexpr KelInt kelUtf8StreamByte = 0;
inline constexpr KelInt kelUtf8StreamNoByte = 1;
inline constexpr KelInt kelUtf8StreamEnd = 2;

using KelUtf8StreamReadFunc = KelInt (*)(KelUtf8Stream *stream, KelUint8 *byte);
// Hands over (and consumes) every byte available now: status 0 with at
// least one byte, or the status the read function would give instead.
using KelUtf8StreamReadSpanFunc = KelInt (*)(KelUtf8Stream *stream, const KelUint8 **bytes, KelSizeT *count);

// The length (1 to 4) of the well-formed UTF-8 sequence at bytes that
// encodes a character XML allows (tab, line feed, carriage return, U+0020 to
// U+D7FF, U+E000 to U+FFFD, U+10000 to U+10FFFF); 0 for anything else: a
// control character, a stray or missing continuation byte, an overlong form,
// a surrogate, U+FFFE or U+FFFF, a sequence cut by the end.
inline KelSizeT KelUtf8XmlCharLength(const KelUint8 *bytes, KelSizeT n) {
    if (n == 0) {
        return 0;
    }
    const KelUint8 c = bytes[0];
    if (c < 0x80) {
        return c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D ? 1 : 0;
    }
    KelSizeT length;
    KelUint32 code;
    KelUint32 least;
    if ((c & 0xE0) == 0xC0) {
        length = 2, code = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, code = c & 0x0Fu, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, code = c & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (n < length) {
        return 0;
    }
    for (KelSizeT i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (bytes[i] & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) {
        return 0;
    }
    return length;
}

// Whether every byte of text belongs to a character XML allows. Eight bytes
// at a time while they are all printable ASCII (0x20 to 0x7F): no byte has
// its top bit set, and none is below 0x20 (subtracting 0x20 from each byte
// borrows into the top bit of exactly those, as no byte is 0x80 or above).
inline KelBool KelUtf8IsXmlText(const char *text, KelSizeT n) {
    const auto *bytes = reinterpret_cast<const KelUint8 *>(text);
    constexpr KelUint64 spaces = 0x2020202020202020ull;
    constexpr KelUint64 tops = 0x8080808080808080ull;
    for (KelSizeT i = 0; i < n;) {
        if (n - i >= 8) {
            KelUint64 w;
            std::memcpy(&w, bytes + i, sizeof(w));
            if (((w | ((w - spaces) & ~w)) & tops) == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] >= 0x20 && bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const KelSizeT length = KelUtf8XmlCharLength(bytes + i, n - i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

struct KelUtf8Stream {
    KelUtf8StreamReadFunc read;
    void *userData;
    KelUtf8StreamReadSpanFunc readSpan;  // null when the source has no span reader
};

KelUtf8Stream *KelUtf8StreamConstruct(KelUtf8Stream *stream, KelUtf8StreamReadFunc read, void *userData);
// Adds the optional span reader; it must consume from the same position as the read function.
void KelUtf8StreamSetSpanReader(KelUtf8Stream *stream, KelUtf8StreamReadSpanFunc readSpan);
KelInt KelUtf8StreamRead(KelUtf8Stream *stream, KelUint8 *byte);

#endif
