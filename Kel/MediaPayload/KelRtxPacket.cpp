/*
 * Converts between a retransmission payload and its two parts, the original sequence number and
 * the original payload behind it. The payload is shared in both constructors and copied only when
 * encoding.
 */
#include "Kel/MediaPayload/KelRtxPacket.h"

#include <cstring>

KelRtxPacket *KelRtxPacketConstruct(KelRtxPacket *packet, KelUint16 originalSequenceNumber,
                                    const KelDataBuffer *payload) {
    packet->originalSequenceNumber = originalSequenceNumber;
    KelDataBufferConstructCopy(&packet->originalPayload, payload);
    KelDataBufferSetBitPosition(&packet->originalPayload, 0);
    return packet;
}

KelRtxPacket *KelRtxPacketConstructFromPayload(KelRtxPacket *packet, const KelDataBuffer *received) {
    const KelSizeT length = KelDataBufferGetLength(received);
    // Guarantees that the two sequence number bytes exist and that the subtraction below cannot
    // wrap.
    if (length < kelRtxPacketHeaderLength) {
        return nullptr;
    }
    const KelUint8 *p = KelDataBufferGetDataConst(received);
    // The original payload becomes a view into the received storage. If that fails, the packet is
    // unconstructed and must not be destructed.
    if (!KelDataBufferConstructSubbuffer(&packet->originalPayload, received, kelRtxPacketHeaderLength,
                                         length - kelRtxPacketHeaderLength)) {
        return nullptr;
    }
    // High byte first: 0x12, 0x34 gives 0x1234.
    packet->originalSequenceNumber = static_cast<KelUint16>((p[0] << 8) | p[1]);
    return packet;
}

void KelRtxPacketDestruct(KelRtxPacket *packet) { KelDataBufferDestruct(&packet->originalPayload); }

KelBool KelRtxPacketEncodePayload(const KelRtxPacket *packet, KelDataBuffer *out, KelAllocator *allocator) {
    const KelSizeT length = KelDataBufferGetLength(&packet->originalPayload);
    // Whatever out held before is given up, and others sharing its old storage do not see the new
    // bytes.
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, length + kelRtxPacketHeaderLength, allocator)) {
        return false;
    }
    KelUint8 *p = KelDataBufferGetData(out);
    p[0] = static_cast<KelUint8>(packet->originalSequenceNumber >> 8);
    p[1] = static_cast<KelUint8>(packet->originalSequenceNumber);
    if (length != 0) {
        std::memmove(p + kelRtxPacketHeaderLength, KelDataBufferGetDataConst(&packet->originalPayload), length);
    }
    KelDataBufferSetLength(out, length + kelRtxPacketHeaderLength);
    return true;
}
