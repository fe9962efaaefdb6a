// KelTfrcExtensionHeader: the TFRC header-extension element: the sender's
// round-trip estimate (24 bits, microseconds) and its send time (the low 32
// bits of its monotonic clock in microseconds). Wire data: RTT as 24-bit
// big-endian, then the send timestamp as 32-bit big-endian (7 bytes).
// Decoded into a packet's payload under "#TFR" as two host-order uint32.
#ifndef KEL_MEDIAPAYLOAD_KELTFRCEXTENSIONHEADER_H
#define KEL_MEDIAPAYLOAD_KELTFRCEXTENSIONHEADER_H

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelTfrcExtensionHeaderMaxRtt = 0xFFFFFF;

struct KelTfrcExtensionHeader {
    KelUint32 rtt;            // microseconds, 0 to 0xFFFFFF
    KelUint32 sendTimestamp;  // microseconds
};

// Null when rtt is above 0xFFFFFF.
KelTfrcExtensionHeader *KelTfrcExtensionHeaderConstruct(KelTfrcExtensionHeader *header, KelUint32 rtt,
                                                        KelUint32 sendTimestamp);
KelTfrcExtensionHeader *KelTfrcExtensionHeaderConstructDefault(KelTfrcExtensionHeader *header);
KelTfrcExtensionHeader *KelTfrcExtensionHeaderConstructCopy(KelTfrcExtensionHeader *header,
                                                            const KelTfrcExtensionHeader *other);
void KelTfrcExtensionHeaderDestruct(KelTfrcExtensionHeader *header);

inline KelUint32 KelTfrcExtensionHeaderGetRtt(const KelTfrcExtensionHeader *header) { return header->rtt; }
// False (unchanged) when rtt is above 0xFFFFFF.
KelBool KelTfrcExtensionHeaderSetRtt(KelTfrcExtensionHeader *header, KelUint32 rtt);
inline KelUint32 KelTfrcExtensionHeaderGetSendTimestamp(const KelTfrcExtensionHeader *header) {
    return header->sendTimestamp;
}
inline KelBool KelTfrcExtensionHeaderSetSendTimestamp(KelTfrcExtensionHeader *header, KelUint32 sendTimestamp) {
    header->sendTimestamp = sendTimestamp;
    return true;
}

const char *KelTfrcExtensionHeaderGetUri(void);
inline constexpr KelSizeT KelTfrcExtensionHeaderGetBufLen(void) { return 7; }

// Writes the wire data and appends it as element id.
KelBool KelTfrcExtensionHeaderAppendToRtpExtensionHeader(const KelTfrcExtensionHeader *header,
                                                         KelRtpExtensionHeader *list, KelUint id);
// Parser callback: stores "#TFR" in the payload; false for any length but 7,
// for a second TFRC element in one packet, or when memory runs out.
KelBool KelTfrcExtensionHeaderParse(KelRtpExtensionHeaderParser *parser, KelDataBuffer *element,
                                    KelMediaPayload *payload, void *userData);

#endif
