// KelRtxPacket: the payload of an RTP retransmission packet (RFC 4588): the
// original sequence number, big-endian, then the retransmitted packet's payload.
#ifndef KEL_MEDIAPAYLOAD_KELRTXPACKET_H
#define KEL_MEDIAPAYLOAD_KELRTXPACKET_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelRtxPacketHeaderLength = 2;

struct KelRtxPacket {
    KelUint16 originalSequenceNumber;
    KelDataBuffer originalPayload;  // storage shared by reference count
};

// Shares payload (read position 0).
KelRtxPacket *KelRtxPacketConstruct(KelRtxPacket *packet, KelUint16 originalSequenceNumber,
                                    const KelDataBuffer *payload);
// Reads a received RTX payload; the retransmitted payload is a view of its bytes
// after the first two. Null when fewer than 2 bytes are present.
KelRtxPacket *KelRtxPacketConstructFromPayload(KelRtxPacket *packet, const KelDataBuffer *received);
void KelRtxPacketDestruct(KelRtxPacket *packet);

// Writes the RTX payload into out, replacing its content (its storage is
// made its own, from allocator when new storage is needed); false only when
// that storage cannot be had.
KelBool KelRtxPacketEncodePayload(const KelRtxPacket *packet, KelDataBuffer *out, KelAllocator *allocator);

inline KelUint16 KelRtxPacketGetOriginalSequenceNumber(const KelRtxPacket *packet) {
    return packet->originalSequenceNumber;
}
inline KelDataBuffer *KelRtxPacketGetOriginalPayload(KelRtxPacket *packet) { return &packet->originalPayload; }

#endif
