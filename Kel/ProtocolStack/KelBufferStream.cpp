/*
 * Passes the stack's buffer stream calls on to the XML module's in-memory reader without adding
 * state or checks, so the cursor, the last flag and the end-of-range results are the reader's own.
 */
#include "Kel/ProtocolStack/KelBufferStream.h"

KelBufferStream *KelBufferStreamConstruct(KelBufferStream *stream, const void *data, KelSizeT length, KelBool last) {
    return KelXmlMemoryReaderConstruct(stream, data, length, last);
}

KelInt KelBufferStreamRead(KelUtf8Stream *reader, KelUint8 *byte) { return ReadCharFromBuffer_(reader, byte); }

KelInt KelBufferStreamReadSpan(KelUtf8Stream *reader, const KelUint8 **bytes, KelSizeT *count) {
    return KelXmlMemoryReaderReadSpan(reader, bytes, count);
}

KelUtf8Stream *KelBufferStreamConstructUtf8Stream(KelBufferStream *stream, KelUtf8Stream *reader) {
    return KelXmlMemoryReaderConstructUtf8Stream(stream, reader);
}
