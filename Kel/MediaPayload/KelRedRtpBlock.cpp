/*
 * Builds, copies, compares and releases the single blocks that a RED payload keeps in its vector.
 * Copies share the data's storage, so each constructed block holds a reference that must be given
 * back by one destruct. The ordering and equality functions serve the containers and ignore the
 * allocator.
 */
#include "Kel/MediaPayload/KelRedRtpBlock.h"

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelLog.h"

KelRedRtpBlock *KelRedRtpBlockConstruct(KelRedRtpBlock *block, KelUint8 payloadType, KelUint16 timestampOffset,
                                        const KelDataBuffer *data, KelAllocator *allocator) {
    const KelSizeT length = KelDataBufferGetLength(data);
    // Checked before any member is written: after a null return the block is unconstructed and
    // must not be destructed.
    if (length > kelRedRtpMaxBlockLength) {
        KEL_LOG_WARNING(kelRedRtpLogCategory, "RED Data size %u exceeds maximum %u bytes",
                        static_cast<unsigned>(length), static_cast<unsigned>(kelRedRtpMaxBlockLength));
        return nullptr;
    }
    block->payloadType = payloadType;
    block->timestampOffset = timestampOffset;
    KelDataBufferConstructCopy(&block->data, data);
    // Rewinds the block's own buffer, so reading starts at the first byte wherever the caller's
    // position stood.
    KelDataBufferSetBitPosition(&block->data, 0);
    block->allocator = allocator;
    return block;
}

KelRedRtpBlock *KelRedRtpBlockConstructDefault(KelRedRtpBlock *block, KelAllocator *allocator) {
    block->payloadType = 0;
    block->timestampOffset = 0;
    KelDataBufferConstruct(&block->data, 0, allocator);
    block->allocator = allocator;
    return block;
}

KelRedRtpBlock *KelRedRtpBlockConstructCopy(KelRedRtpBlock *block, const KelRedRtpBlock *other) {
    block->payloadType = other->payloadType;
    block->timestampOffset = other->timestampOffset;
    KelDataBufferConstructCopy(&block->data, &other->data);
    block->allocator = other->allocator;
    return block;
}

// The block must already be constructed, because its present data is replaced, not merely
// overwritten.
KelRedRtpBlock *KelRedRtpBlockAssign(KelRedRtpBlock *block, const KelRedRtpBlock *other) {
    block->payloadType = other->payloadType;
    block->timestampOffset = other->timestampOffset;
    KelDataBufferAssign(&block->data, &other->data);
    block->allocator = other->allocator;
    return block;
}

void KelRedRtpBlockDestruct(KelRedRtpBlock *block) { KelDataBufferDestruct(&block->data); }

// Exchanges the raw members, so the references move along with the structs. Destructing t would
// release one that a block still holds.
void KelRedRtpBlockSwap(KelRedRtpBlock *a, KelRedRtpBlock *b) {
    KelRedRtpBlock t = *a;
    *a = *b;
    *b = t;
}

KelBool KelRedRtpBlockEqual(const KelRedRtpBlock *a, const KelRedRtpBlock *b) {
    return a->payloadType == b->payloadType && a->timestampOffset == b->timestampOffset &&
           KelDataBufferEqual(&a->data, &b->data);
}

// The first differing field decides: type 96 at offset 960 sorts before type 111 at offset 0.
// Bytes are compared only when both fields are equal.
KelBool KelRedRtpBlockLess(const KelRedRtpBlock *a, const KelRedRtpBlock *b) {
    if (a->payloadType != b->payloadType) {
        return a->payloadType < b->payloadType;
    }
    if (a->timestampOffset != b->timestampOffset) {
        return a->timestampOffset < b->timestampOffset;
    }
    return KelDataBufferLess(&a->data, &b->data);
}
