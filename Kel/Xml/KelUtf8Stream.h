// KelUtf8Stream: the byte source the XML tokenizer reads.
//
// The read function delivers one byte at a time. A source that holds its
// bytes in memory may also offer a span reader, which hands over every byte
// it has at once; the tokenizer then scans whole runs instead of calling the
// read function per byte. Both ways report the same statuses.
#ifndef KEL_XML_KELUTF8STREAM_H
#define KEL_XML_KELUTF8STREAM_H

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
