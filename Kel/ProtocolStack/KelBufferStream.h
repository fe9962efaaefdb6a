// KelBufferStream: a cursor over one received piece of a packet, through
// which the stack feeds bytes to the incremental XML parser. It is the XML
// module's in-memory reader under the stack's name.
#ifndef KEL_PROTOCOLSTACK_KELBUFFERSTREAM_H
#define KEL_PROTOCOLSTACK_KELBUFFERSTREAM_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Xml/KelUtf8Stream.h"
#include "Kel/Xml/KelXmlMemoryReader.h"

using KelBufferStream = KelXmlMemoryReader;

// last: the range ends the current packet.
KelBufferStream *KelBufferStreamConstruct(KelBufferStream *stream, const void *data, KelSizeT length, KelBool last);

// The read function of a KelUtf8Stream whose user data is the buffer stream:
// the next byte (0) while bytes remain; at the end of the range 2 (end of
// input) when the range is the last, else 1 (no byte now; the parser keeps
// its state and continues with the next range).
KelInt KelBufferStreamRead(KelUtf8Stream *reader, KelUint8 *byte);
// The span reader of the same stream: every remaining byte at once.
KelInt KelBufferStreamReadSpan(KelUtf8Stream *reader, const KelUint8 **bytes, KelSizeT *count);

// A KelUtf8Stream reading the buffer stream with both readers.
KelUtf8Stream *KelBufferStreamConstructUtf8Stream(KelBufferStream *stream, KelUtf8Stream *reader);

#endif
