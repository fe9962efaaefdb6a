/*
 * Serves a range of bytes to a stream, one byte at a time or as one span. Both read functions
 * advance the same position in the reader found through the stream's user data, so they may be
 * mixed without losing or repeating a byte. The bytes are not copied and must outlive the reading.
 */
#include "Kel/Xml/KelXmlMemoryReader.h"

KelXmlMemoryReader *KelXmlMemoryReaderConstruct(KelXmlMemoryReader *reader, const void *bytes, KelSizeT length,
                                                KelBool last) {
    reader->bytes = static_cast<const KelUint8 *>(bytes);
    reader->length = length;
    reader->position = 0;
    reader->last = last;
    return reader;
}

KelInt ReadCharFromBuffer_(KelUtf8Stream *stream, KelUint8 *byte) {
    KelXmlMemoryReader *reader = static_cast<KelXmlMemoryReader *>(stream->userData);
    if (reader->position >= reader->length) {
        return reader->last ? kelUtf8StreamEnd : kelUtf8StreamNoByte;
    }
    *byte = reader->bytes[reader->position++];
    return kelUtf8StreamByte;
}

KelInt KelXmlMemoryReaderReadSpan(KelUtf8Stream *stream, const KelUint8 **bytes, KelSizeT *count) {
    KelXmlMemoryReader *reader = static_cast<KelXmlMemoryReader *>(stream->userData);
    if (reader->position >= reader->length) {
        return reader->last ? kelUtf8StreamEnd : kelUtf8StreamNoByte;
    }
    *bytes = reader->bytes + reader->position;
    *count = reader->length - reader->position;
    // The whole rest counts as read, so the next call of either function reports the status for
    // the end of the range.
    reader->position = reader->length;
    return kelUtf8StreamByte;
}

KelUtf8Stream *KelXmlMemoryReaderConstructUtf8Stream(KelXmlMemoryReader *reader, KelUtf8Stream *stream) {
    KelUtf8StreamConstruct(stream, ReadCharFromBuffer_, reader);
    KelUtf8StreamSetSpanReader(stream, KelXmlMemoryReaderReadSpan);
    return stream;
}

KelUtf8Stream *KelXmlMemoryStreamConstruct_(KelUtf8Stream *stream, KelXmlMemoryReader *reader, const char *text,
                                            KelSizeT length) {
    KelXmlMemoryReaderConstruct(reader, text, length, true);
    return KelXmlMemoryReaderConstructUtf8Stream(reader, stream);
}
