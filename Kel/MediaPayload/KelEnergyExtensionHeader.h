// KelEnergyExtensionHeader: the audio energy header-extension element, in the
// client-to-mixer audio level layout (RFC 6464): one byte, bit 7 the speech
// flag, bits 6..0 the magnitude of the level (the energy is minus it, 0 to
// −127 dBFS). Decoded into a packet's payload under "#ENG" as two bytes:
// the magnitude, then the speech flag (0 or 1).
#ifndef KEL_MEDIAPAYLOAD_KELENERGYEXTENSIONHEADER_H
#define KEL_MEDIAPAYLOAD_KELENERGYEXTENSIONHEADER_H

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/Utils/KelTypes.h"

struct KelEnergyExtensionHeader {
    KelUint8 magnitude;       // low 7 bits: minus the energy in dBFS
    KelUint8 speechDetected;  // 0 or 1
};

// Null when energy is above 0. An energy below −127 dBFS, which the 7-bit
// field cannot carry, is stored as −127 (the quietest level the field has).
KelEnergyExtensionHeader *KelEnergyExtensionHeaderConstruct(KelEnergyExtensionHeader *header, KelInt8 energy,
                                                            KelBool speechDetected);
// Magnitude 127 (silence), no speech.
KelEnergyExtensionHeader *KelEnergyExtensionHeaderConstructDefault(KelEnergyExtensionHeader *header);
KelEnergyExtensionHeader *KelEnergyExtensionHeaderConstructCopy(KelEnergyExtensionHeader *header,
                                                                const KelEnergyExtensionHeader *other);
void KelEnergyExtensionHeaderDestruct(KelEnergyExtensionHeader *header);

inline KelInt8 KelEnergyExtensionHeaderGetEnergy(const KelEnergyExtensionHeader *header) {
    return static_cast<KelInt8>(-static_cast<KelInt>(header->magnitude & 0x7F));
}
// False (unchanged) when energy is above 0; below −127 as in the constructor.
KelBool KelEnergyExtensionHeaderSetEnergy(KelEnergyExtensionHeader *header, KelInt8 energy);
inline KelBool KelEnergyExtensionHeaderGetSpeechDetected(const KelEnergyExtensionHeader *header) {
    return header->speechDetected != 0;
}
inline KelBool KelEnergyExtensionHeaderSetSpeechDetected(KelEnergyExtensionHeader *header, KelBool speechDetected) {
    header->speechDetected = speechDetected ? 1 : 0;
    return true;
}

const char *KelEnergyExtensionHeaderGetUri(void);
inline constexpr KelSizeT KelEnergyExtensionHeaderGetBufLen(void) { return 1; }

KelBool KelEnergyExtensionHeaderAppendToRtpExtensionHeader(const KelEnergyExtensionHeader *header,
                                                           KelRtpExtensionHeader *list, KelUint id);
// Parser callback: stores "#ENG"; false for any length but 1, a second
// energy element in one packet, or when memory runs out.
KelBool KelEnergyExtensionHeaderParse(KelRtpExtensionHeaderParser *parser, KelDataBuffer *element,
                                      KelMediaPayload *payload, void *userData);

#endif
