/*
 * Sets up a byte source and forwards single-byte reads to it; construction clears the span reader,
 * so one must be added afterwards.
 */
#include "Kel/Xml/KelUtf8Stream.h"

KelUtf8Stream *KelUtf8StreamConstruct(KelUtf8Stream *stream, KelUtf8StreamReadFunc read, void *userData) {
    stream->read = read;
    stream->userData = userData;
    stream->readSpan = nullptr;
    return stream;
}

void KelUtf8StreamSetSpanReader(KelUtf8Stream *stream, KelUtf8StreamReadSpanFunc readSpan) {
    stream->readSpan = readSpan;
}

KelInt KelUtf8StreamRead(KelUtf8Stream *stream, KelUint8 *byte) { return stream->read(stream, byte); }
