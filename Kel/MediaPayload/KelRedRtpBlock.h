// KelRedRtpBlock: one block of a RED payload (RFC 2198): its payload type (7
// bits on the wire), its timestamp offset from the packet's timestamp (14
// bits on the wire) and its bytes, shared by reference count.
#ifndef KEL_MEDIAPAYLOAD_KELREDRTPBLOCK_H
#define KEL_MEDIAPAYLOAD_KELREDRTPBLOCK_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

// The largest block the 10-bit length field of a redundant block can carry.
inline constexpr KelSizeT kelRedRtpMaxBlockLength = 1023;
// The largest timestamp offset the 14-bit field can carry.
inline constexpr KelUint16 kelRedRtpMaxTimestampOffset = 0x3FFF;

struct KelRedRtpBlock {
    KelUint8 payloadType;
    KelUint16 timestampOffset;
    KelDataBuffer data;
    KelAllocator *allocator;
};

// Shares data. Null, with a warning, when it holds more than 1,023 bytes:
// every block may be sent again as a redundant block, whose length field has 10 bits.
KelRedRtpBlock *KelRedRtpBlockConstruct(KelRedRtpBlock *block, KelUint8 payloadType, KelUint16 timestampOffset,
                                        const KelDataBuffer *data, KelAllocator *allocator);
KelRedRtpBlock *KelRedRtpBlockConstructDefault(KelRedRtpBlock *block, KelAllocator *allocator);
KelRedRtpBlock *KelRedRtpBlockConstructCopy(KelRedRtpBlock *block, const KelRedRtpBlock *other);
KelRedRtpBlock *KelRedRtpBlockAssign(KelRedRtpBlock *block, const KelRedRtpBlock *other);
void KelRedRtpBlockDestruct(KelRedRtpBlock *block);
void KelRedRtpBlockSwap(KelRedRtpBlock *a, KelRedRtpBlock *b);
// Same payload type, offset and bytes.
KelBool KelRedRtpBlockEqual(const KelRedRtpBlock *a, const KelRedRtpBlock *b);
// By payload type, offset, then bytes (for the containers).
KelBool KelRedRtpBlockLess(const KelRedRtpBlock *a, const KelRedRtpBlock *b);

inline KelUint8 KelRedRtpBlockGetPayloadType(const KelRedRtpBlock *block) { return block->payloadType; }
inline KelBool KelRedRtpBlockSetPayloadType(KelRedRtpBlock *block, KelUint8 payloadType) {
    block->payloadType = payloadType;
    return true;
}
inline KelUint16 KelRedRtpBlockGetTimestamp(const KelRedRtpBlock *block) { return block->timestampOffset; }
inline KelDataBuffer *KelRedRtpBlockGetData(KelRedRtpBlock *block) { return &block->data; }

KEL_ELEMENT_TRAITS_ORDERED(KelRedRtpBlock);

#endif
