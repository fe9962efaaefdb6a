#include "Kel/ProtocolStack/KelBufferStream.h"

KelBufferStream *KelBufferStreamConstruct(KelBufferStream *stream, const void *data, KelSizeT length, KelBool last) {
    stream->data = static_cast<const KelUint8 *>(data);
    stream->length = length;
    stream->position = 0;
    stream->last = last;
    return stream;
}

KelInt KelBufferStreamRead(KelUtf8Stream *reader, KelUint8 *byte) {
    KelBufferStream *stream = static_cast<KelBufferStream *>(reader->userData);
    if (stream->position >= stream->length) {
        return stream->last ? kelUtf8StreamEnd : kelUtf8StreamNoByte;
    }
    *byte = stream->data[stream->position++];
    return kelUtf8StreamByte;
}

KelInt KelBufferStreamReadSpan(KelUtf8Stream *reader, const KelUint8 **bytes, KelSizeT *count) {
    KelBufferStream *stream = static_cast<KelBufferStream *>(reader->userData);
    if (stream->position >= stream->length) {
        return stream->last ? kelUtf8StreamEnd : kelUtf8StreamNoByte;
    }
    *bytes = stream->data + stream->position;
    *count = stream->length - stream->position;
    stream->position = stream->length;
    return kelUtf8StreamByte;
}

KelUtf8Stream *KelBufferStreamConstructUtf8Stream(KelBufferStream *stream, KelUtf8Stream *reader) {
    KelUtf8StreamConstruct(reader, KelBufferStreamRead, stream);
    KelUtf8StreamSetSpanReader(reader, KelBufferStreamReadSpan);
    return reader;
}
