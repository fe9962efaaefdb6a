/*
 * Converts an audio level and a speech flag between a two-field struct, the one-byte RTP extension
 * element and a media description in a packet's payload. Energies come in as zero or negative and
 * are held as a positive magnitude; the sender's path packs both fields into a byte, and the
 * parser callback splits such a byte again.
 */
#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"

namespace {

// Expects energy at or below 0, which both callers check first. The clamp matters for −128 alone:
// its magnitude 128 would lose its top bit under the 0x7F mask and go out as 0, the loudest level.
KelUint8 MagnitudeOf(KelInt8 energy) { return static_cast<KelUint8>(energy < -127 ? 127 : -energy); }

}  // namespace

KelEnergyExtensionHeader *KelEnergyExtensionHeaderConstruct(KelEnergyExtensionHeader *header, KelInt8 energy,
                                                            KelBool speechDetected) {
    // Rejected before any write, so the struct's fields are not set on a null return.
    if (energy > 0) {
        return nullptr;
    }
    header->magnitude = MagnitudeOf(energy);
    header->speechDetected = speechDetected ? 1 : 0;
    return header;
}

KelEnergyExtensionHeader *KelEnergyExtensionHeaderConstructDefault(KelEnergyExtensionHeader *header) {
    header->magnitude = 127;
    header->speechDetected = 0;
    return header;
}

KelEnergyExtensionHeader *KelEnergyExtensionHeaderConstructCopy(KelEnergyExtensionHeader *header,
                                                                const KelEnergyExtensionHeader *other) {
    *header = *other;
    return header;
}

void KelEnergyExtensionHeaderDestruct(KelEnergyExtensionHeader *) {}

KelBool KelEnergyExtensionHeaderSetEnergy(KelEnergyExtensionHeader *header, KelInt8 energy) {
    if (energy > 0) {
        return false;
    }
    header->magnitude = MagnitudeOf(energy);
    return true;
}

const char *KelEnergyExtensionHeaderGetUri(void) { return "http://www.talvo.com/022009/extheaders.htm#energy"; }

KelBool KelEnergyExtensionHeaderAppendToRtpExtensionHeader(const KelEnergyExtensionHeader *header,
                                                           KelRtpExtensionHeader *list, KelUint id) {
    // Magnitude 30 with speech gives 0x1E | 0x80 = 0x9E. The masks keep either field from spilling
    // into the other's bits.
    const KelUint8 wire = static_cast<KelUint8>((header->magnitude & 0x7F) | ((header->speechDetected & 1) << 7));
    return KelRtpExtensionHeaderAddHeader(list, id, &wire, 1);
}

KelBool KelEnergyExtensionHeaderParse(KelRtpExtensionHeaderParser *, KelDataBuffer *element, KelMediaPayload *payload,
                                      void *) {
    // Checked before the read below, since an empty element has no first byte.
    if (KelDataBufferGetLength(element) != KelEnergyExtensionHeaderGetBufLen()) {
        return false;
    }
    const KelUint8 wire = KelDataBufferGetDataConst(element)[0];
    // 0x9E splits into 30 and 1.
    const KelUint8 values[2] = {static_cast<KelUint8>(wire & 0x7F), static_cast<KelUint8>(wire >> 7)};
    KelMediaDescription d;
    if (!KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeyEnergy, values, sizeof values,
                                                KelMediaPayloadGetAllocator(payload))) {
        return false;
    }
    const KelBool inserted = KelMediaPayloadInsertMediaDescriptionByFormat(payload, kelMediaFormatKeyEnergy, &d);
    // The local description is destructed whether or not the insert succeeded, so the result is
    // saved first.
    KelMediaDescriptionDestruct(&d);
    return inserted;
}
