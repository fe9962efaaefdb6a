/*
 * Converts a 24-bit counter between a host-order integer and a three-byte RTP header-extension
 * element. On the sending side a header gets a range-checked number and is then appended to an
 * extension list under the caller's id. On the receiving side the parse callback rebuilds the
 * number from an element's bytes and files it in the packet's payload, without going through the
 * struct.
 */
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"

KelSessionSequenceExtensionHeader *KelSessionSequenceExtensionHeaderConstruct(KelSessionSequenceExtensionHeader *header,
                                                                              KelUint32 sequenceNumber) {
    // Tested before the write, so a refused number leaves header as it was. Unchecked, 0x1000000
    // would lose its top bit in the three wire bytes and arrive as 0.
    if (sequenceNumber > kelSessionSequenceExtensionHeaderMax) {
        return nullptr;
    }
    header->sequenceNumber = sequenceNumber;
    return header;
}

KelSessionSequenceExtensionHeader *KelSessionSequenceExtensionHeaderConstructDefault(
    KelSessionSequenceExtensionHeader *header) {
    header->sequenceNumber = 0;
    return header;
}

KelSessionSequenceExtensionHeader *KelSessionSequenceExtensionHeaderConstructCopy(
    KelSessionSequenceExtensionHeader *header, const KelSessionSequenceExtensionHeader *other) {
    *header = *other;
    return header;
}

void KelSessionSequenceExtensionHeaderDestruct(KelSessionSequenceExtensionHeader *) {}

KelBool KelSessionSequenceExtensionHeaderSetSequenceNumber(KelSessionSequenceExtensionHeader *header,
                                                           KelUint32 sequenceNumber) {
    if (sequenceNumber > kelSessionSequenceExtensionHeaderMax) {
        return false;
    }
    header->sequenceNumber = sequenceNumber;
    return true;
}

const char *KelSessionSequenceExtensionHeaderGetUri(void) {
    return "http://www.talvo.com/022009/extheaders.htm#session-seq";
}

KelBool KelSessionSequenceExtensionHeaderAppendToRtpExtensionHeader(const KelSessionSequenceExtensionHeader *header,
                                                                    KelRtpExtensionHeader *list, KelUint id) {
    // Most significant byte first: 0x012345 becomes 01 23 45.
    const KelUint8 wire[3] = {static_cast<KelUint8>(header->sequenceNumber >> 16),
                              static_cast<KelUint8>(header->sequenceNumber >> 8),
                              static_cast<KelUint8>(header->sequenceNumber)};
    return KelRtpExtensionHeaderAddHeader(list, id, wire, sizeof wire);
}

KelBool KelSessionSequenceExtensionHeaderParse(KelRtpExtensionHeaderParser *, KelDataBuffer *element,
                                               KelMediaPayload *payload, void *) {
    // The reads of p[0] to p[2] below rely on this exact length.
    if (KelDataBufferGetLength(element) != KelSessionSequenceExtensionHeaderGetBufLen()) {
        return false;
    }
    const KelUint8 *p = KelDataBufferGetDataConst(element);
    const KelUint32 value = (KelUint32{p[0]} << 16) | (KelUint32{p[1]} << 8) | p[2];
    KelMediaDescription d;
    if (!KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeySessionSeq, &value, sizeof value,
                                                KelMediaPayloadGetAllocator(payload))) {
        return false;
    }
    const KelBool inserted = KelMediaPayloadInsertMediaDescriptionByFormat(payload, kelMediaFormatKeySessionSeq, &d);
    // The local description is destroyed whether or not the insert succeeded, so the result is
    // saved first.
    KelMediaDescriptionDestruct(&d);
    return inserted;
}
