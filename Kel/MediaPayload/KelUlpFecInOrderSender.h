// KelUlpFecInOrderSender: builds FEC packets over the media packets of one
// stream handed to it in sending order. Each media packet joins the FEC
// packet being filled while its sequence number fits that packet's span;
// otherwise that packet is complete and a new one starts. The caller closes
// the packet being filled (on the last protected packet of a frame).
#ifndef KEL_MEDIAPAYLOAD_KELULPFECINORDERSENDER_H
#define KEL_MEDIAPAYLOAD_KELULPFECINORDERSENDER_H

#include "Kel/MediaPayload/KelUlpFecPacket.h"

struct KelUlpFecInOrderSender {
    KelUlpFecPacketPtr currentFecPacket;  // empty when no packet is being filled
    KelAllocator *allocator;
};

KelUlpFecInOrderSender *KelUlpFecInOrderSenderConstruct(KelUlpFecInOrderSender *sender, KelAllocator *allocator);
void KelUlpFecInOrderSenderDestruct(KelUlpFecInOrderSender *sender);

// Adds the media packet (header as it will be sent, payload) to the FEC packet
// being filled. Appends to protecting (may be null) a reference to the FEC
// packet that now protects it, and to completed a reference to every FEC
// packet this call completed: the previous one when the packet did not fit it,
// and the current one when close is set. False when memory runs out or the
// packet cannot take part in FEC (its header is too long).
KelBool KelUlpFecInOrderSenderProcessPacket(KelUlpFecInOrderSender *sender, const KelRtpHeader *header,
                                            const KelDataBuffer *payload, KelBool close,
                                            KelVector_KelUlpFecPacketPtr *protecting,
                                            KelVector_KelUlpFecPacketPtr *completed);

#endif
