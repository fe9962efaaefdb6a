// KelSessionSequenceExtensionHeader: the session-sequence header-extension
// element, a 24-bit counter over every packet sent under one bandwidth
// adjustment instance. Wire data: 24-bit big-endian (3 bytes). Decoded into
// a packet's payload under "#SSQ" as a host-order uint32.
#ifndef KEL_MEDIAPAYLOAD_KELSESSIONSEQUENCEEXTENSIONHEADER_H
#define KEL_MEDIAPAYLOAD_KELSESSIONSEQUENCEEXTENSIONHEADER_H

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelSessionSequenceExtensionHeaderMax = 0xFFFFFF;

struct KelSessionSequenceExtensionHeader {
    KelUint32 sequenceNumber;  // 0 to 0xFFFFFF
};

// Null when the number is above 0xFFFFFF.
KelSessionSequenceExtensionHeader *KelSessionSequenceExtensionHeaderConstruct(KelSessionSequenceExtensionHeader *header,
                                                                              KelUint32 sequenceNumber);
KelSessionSequenceExtensionHeader *KelSessionSequenceExtensionHeaderConstructDefault(
    KelSessionSequenceExtensionHeader *header);
KelSessionSequenceExtensionHeader *KelSessionSequenceExtensionHeaderConstructCopy(
    KelSessionSequenceExtensionHeader *header, const KelSessionSequenceExtensionHeader *other);
void KelSessionSequenceExtensionHeaderDestruct(KelSessionSequenceExtensionHeader *header);

inline KelUint32 KelSessionSequenceExtensionHeaderGetSequenceNumber(const KelSessionSequenceExtensionHeader *header) {
    return header->sequenceNumber;
}
// False (unchanged) when the number is above 0xFFFFFF.
KelBool KelSessionSequenceExtensionHeaderSetSequenceNumber(KelSessionSequenceExtensionHeader *header,
                                                           KelUint32 sequenceNumber);

const char *KelSessionSequenceExtensionHeaderGetUri(void);
inline constexpr KelSizeT KelSessionSequenceExtensionHeaderGetBufLen(void) { return 3; }

KelBool KelSessionSequenceExtensionHeaderAppendToRtpExtensionHeader(const KelSessionSequenceExtensionHeader *header,
                                                                    KelRtpExtensionHeader *list, KelUint id);
// Parser callback: stores "#SSQ"; false for any length but 3, a second
// element of the kind in one packet, or when memory runs out.
KelBool KelSessionSequenceExtensionHeaderParse(KelRtpExtensionHeaderParser *parser, KelDataBuffer *element,
                                               KelMediaPayload *payload, void *userData);

#endif
