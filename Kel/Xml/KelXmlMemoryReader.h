// KelXmlMemoryReader: the one in-memory byte stream for the XML readers. It
// hands a range of bytes to a KelUtf8Stream, one byte at a time or all at once
// through the span reader. At the end of a range that is the last of its
// input it reports the end of input; at the end of any other range it reports
// that no byte is there now, so an incremental parser keeps its state and
// continues with the next range (as the protocol stack feeds received pieces).
#ifndef KEL_XML_KELXMLMEMORYREADER_H
#define KEL_XML_KELXMLMEMORYREADER_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Xml/KelUtf8Stream.h"

struct KelXmlMemoryReader {
    const KelUint8 *bytes;
    KelSizeT length;
    KelSizeT position;
    KelBool last;  // the range ends the input
};

KelXmlMemoryReader *KelXmlMemoryReaderConstruct(KelXmlMemoryReader *reader, const void *bytes, KelSizeT length,
                                                KelBool last);

// The read function of a KelUtf8Stream whose user data is the reader: the next
// byte (0) while bytes remain; at the end of the range 2 (end of input) when
// the range is the last, else 1 (no byte now).
KelInt ReadCharFromBuffer_(KelUtf8Stream *stream, KelUint8 *byte);
// The span reader of the same stream: every remaining byte at once.
KelInt KelXmlMemoryReaderReadSpan(KelUtf8Stream *stream, const KelUint8 **bytes, KelSizeT *count);

// A KelUtf8Stream reading the reader with both functions.
KelUtf8Stream *KelXmlMemoryReaderConstructUtf8Stream(KelXmlMemoryReader *reader, KelUtf8Stream *stream);

// A whole text as the last range of its input, read through stream.
KelUtf8Stream *KelXmlMemoryStreamConstruct_(KelUtf8Stream *stream, KelXmlMemoryReader *reader, const char *text,
                                            KelSizeT length);

#endif
