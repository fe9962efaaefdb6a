/*
 * Packs a round-trip time and a send timestamp into a seven-byte RTP header-extension element and
 * unpacks them again. A sender fills the struct, where only the round-trip time is range-checked,
 * and appends it to an extension list. The parse callback works straight from the received bytes
 * to the packet's payload and does not use the struct.
 */
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"

KelTfrcExtensionHeader *KelTfrcExtensionHeaderConstruct(KelTfrcExtensionHeader *header, KelUint32 rtt,
                                                        KelUint32 sendTimestamp) {
    // The largest value that fits 24 bits is 16777215 microseconds, about 16.8 seconds. The
    // timestamp needs no such test: it fills its 32 bits and wraps after about 71.6 minutes.
    if (rtt > kelTfrcExtensionHeaderMaxRtt) {
        return nullptr;
    }
    header->rtt = rtt;
    header->sendTimestamp = sendTimestamp;
    return header;
}

KelTfrcExtensionHeader *KelTfrcExtensionHeaderConstructDefault(KelTfrcExtensionHeader *header) {
    header->rtt = 0;
    header->sendTimestamp = 0;
    return header;
}

KelTfrcExtensionHeader *KelTfrcExtensionHeaderConstructCopy(KelTfrcExtensionHeader *header,
                                                            const KelTfrcExtensionHeader *other) {
    *header = *other;
    return header;
}

void KelTfrcExtensionHeaderDestruct(KelTfrcExtensionHeader *) {}

KelBool KelTfrcExtensionHeaderSetRtt(KelTfrcExtensionHeader *header, KelUint32 rtt) {
    if (rtt > kelTfrcExtensionHeaderMaxRtt) {
        return false;
    }
    header->rtt = rtt;
    return true;
}

const char *KelTfrcExtensionHeaderGetUri(void) { return "http://www.talvo.com/022009/extheaders.htm#tfrc"; }

KelBool KelTfrcExtensionHeaderAppendToRtpExtensionHeader(const KelTfrcExtensionHeader *header,
                                                         KelRtpExtensionHeader *list, KelUint id) {
    // Three bytes of round-trip time, then four of timestamp. An rtt of 50000 (0xC350) is written
    // as 00 C3 50.
    const KelUint8 wire[7] = {
        static_cast<KelUint8>(header->rtt >> 16),           static_cast<KelUint8>(header->rtt >> 8),
        static_cast<KelUint8>(header->rtt),                 static_cast<KelUint8>(header->sendTimestamp >> 24),
        static_cast<KelUint8>(header->sendTimestamp >> 16), static_cast<KelUint8>(header->sendTimestamp >> 8),
        static_cast<KelUint8>(header->sendTimestamp),
    };
    return KelRtpExtensionHeaderAddHeader(list, id, wire, sizeof wire);
}

KelBool KelTfrcExtensionHeaderParse(KelRtpExtensionHeaderParser *, KelDataBuffer *element, KelMediaPayload *payload,
                                    void *) {
    if (KelDataBufferGetLength(element) != KelTfrcExtensionHeaderGetBufLen()) {
        return false;
    }
    const KelUint8 *p = KelDataBufferGetDataConst(element);
    // The order is part of the stored format: round-trip time first, timestamp second, eight bytes
    // in all.
    const KelUint32 values[2] = {
        (KelUint32{p[0]} << 16) | (KelUint32{p[1]} << 8) | p[2],
        (KelUint32{p[3]} << 24) | (KelUint32{p[4]} << 16) | (KelUint32{p[5]} << 8) | p[6],
    };
    KelMediaDescription d;
    if (!KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeyTfrc, values, sizeof values,
                                                KelMediaPayloadGetAllocator(payload))) {
        return false;
    }
    const KelBool inserted = KelMediaPayloadInsertMediaDescriptionByFormat(payload, kelMediaFormatKeyTfrc, &d);
    // Needed on both outcomes of the insert; the early return above has no constructed description
    // to destroy.
    KelMediaDescriptionDestruct(&d);
    return inserted;
}
