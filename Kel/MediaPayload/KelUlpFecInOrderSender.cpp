/*
 * Groups a stream of media packets into FEC packets, holding a reference to the one being filled
 * between calls. A call first retires that packet if the sequence number cannot join it, then adds
 * the media packet, and finally reports and perhaps closes it.
 */
#include "Kel/MediaPayload/KelUlpFecInOrderSender.h"

KelUlpFecInOrderSender *KelUlpFecInOrderSenderConstruct(KelUlpFecInOrderSender *sender, KelAllocator *allocator) {
    KelSharedPtrConstructDefault(&sender->currentFecPacket);
    sender->allocator = allocator;
    return sender;
}

void KelUlpFecInOrderSenderDestruct(KelUlpFecInOrderSender *sender) { KelSharedPtrDestruct(&sender->currentFecPacket); }

KelBool KelUlpFecInOrderSenderProcessPacket(KelUlpFecInOrderSender *sender, const KelRtpHeader *header,
                                            const KelDataBuffer *payload, KelBool close,
                                            KelVector_KelUlpFecPacketPtr *protecting,
                                            KelVector_KelUlpFecPacketPtr *completed) {
    KelUlpFecPacket *current = KelSharedPtrGet(&sender->currentFecPacket);
    // A number already protected is refused as well as one out of span. With 100 to 147 protected,
    // 148 starts a new FEC packet.
    if (current == nullptr || !KelUlpFecPacketCanAddSeq(current, header->sequenceNumber)) {
        if (current != nullptr) {
            if (!KelVectorPushBack(completed, &sender->currentFecPacket)) {
                return false;
            }
            KelSharedPtrReset(&sender->currentFecPacket);
        }
        // Constructs over the pointer, so the old reference must already have been dropped by the
        // reset above.
        if (!KelUlpFecPacketPtrConstructNew(&sender->currentFecPacket, sender->allocator)) {
            return false;
        }
        current = KelSharedPtrGet(&sender->currentFecPacket);
    }
    if (!KelUlpFecPacketAddMediaPacket(current, header, payload)) {
        return false;
    }
    // The entry shares the packet still being filled, so its contents change as later media
    // packets join.
    if (protecting != nullptr && !KelVectorPushBack(protecting, &sender->currentFecPacket)) {
        return false;
    }
    if (close) {
        if (!KelVectorPushBack(completed, &sender->currentFecPacket)) {
            return false;
        }
        KelSharedPtrReset(&sender->currentFecPacket);
    }
    return true;
}
