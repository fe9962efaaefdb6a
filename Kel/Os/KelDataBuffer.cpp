#include "Kel/Os/KelDataBuffer.h"

#include <memory>

#include "Kel/Utils/KelStdCLib.h"

namespace {

KelSizeT BlockSize(KelSizeT capacity) { return sizeof(KelDataBufferImpl_) + capacity + kelDataBufferSlackBytes; }

// Points b at the first byte of block (which b already holds a reference to).
void SetBlock(KelDataBuffer *b, KelDataBufferImpl_ *block) {
    b->storage = block;
    b->start = KelDataBufferImplGetData_(block);
}

// Moves b's reference to a new block (or to none), keeping length and position.
void ReplaceBlock(KelDataBuffer *b, KelDataBufferImpl_ *block) {
    KelDataBufferImpl_ *old = b->storage;
    SetBlock(b, block);
    KelDataBufferImplDecrementRefCount_(old);
}

// Points b at other's block at offset with length, sharing it. The new block
// gains its reference before the old one loses b's, so assigning a view of the
// same block is safe.
void ShareRange(KelDataBuffer *b, const KelDataBuffer *other, KelSizeT offset, KelSizeT length, bool holdsOld) {
    KelDataBufferImpl_ *old = holdsOld ? b->storage : nullptr;
    KelDataBufferImpl_ *block = other->storage;
    KelUint8 *start = other->start + offset;
    KelDataBufferImplIncrementRefCount_(block);
    b->storage = block;
    b->start = start;
    b->length = length;
    b->bitPos = 0;
    KelDataBufferImplDecrementRefCount_(old);
}

bool RangeFits(const KelDataBuffer *other, KelSizeT offset, KelSizeT length) {
    KelSizeT capacity = KelDataBufferGetCapacity(other);
    return offset <= capacity && length <= capacity - offset;
}

bool ReadRangeFits(const KelDataBuffer *other, KelSizeT n) {
    if (other->bitPos % 8 != 0) {
        return false;
    }
    KelSizeT bytePos = other->bitPos / 8;
    return bytePos <= other->length && n <= other->length - bytePos;
}

KelDataBuffer *ShareReadRange(KelDataBuffer *b, KelDataBuffer *other, KelSizeT n, bool holdsOld) {
    if (!ReadRangeFits(other, n)) {
        return nullptr;
    }
    KelSizeT offset = other->bitPos / 8;
    other->bitPos += 8 * n;
    ShareRange(b, other, offset, n, holdsOld);
    return b;
}

// Copies with capacity 0 need no block: the view simply lets go of its own.
bool ExclusiveCopy(KelDataBuffer *b, KelSizeT capacity, KelAllocator *allocator, KelSizeT copyBytes) {
    if (capacity == 0) {
        ReplaceBlock(b, nullptr);
        b->start = nullptr;
        return true;
    }
    KelDataBufferImpl_ *block = KelDataBufferImplAlloc_(capacity, allocator);
    if (block == nullptr) {
        return false;
    }
    if (copyBytes != 0) {
        KelMemCpy(KelDataBufferImplGetData_(block), b->start, copyBytes);
    }
    ReplaceBlock(b, block);
    return true;
}

}  // namespace

KelDataBufferImpl_ *KelDataBufferImplAlloc_(KelSizeT capacity, KelAllocator *allocator) {
    KEL_ASSERT(capacity != 0);
    if (!(capacity < kelDataBufferCapacityLimit)) {
        KelDoAssert_("capacity < (KEL_SIZE_T_MAX / 8)", __func__, __FILE__, __LINE__);
    }
    void *memory = KelAllocatorAllocateArray_(allocator, 1, BlockSize(capacity));
    if (memory == nullptr) {
        return nullptr;
    }
    KelDataBufferImpl_ *block = static_cast<KelDataBufferImpl_ *>(memory);
    std::construct_at(&block->refCount, 1);
    block->capacity = static_cast<KelUint32>(capacity);
    block->allocator = allocator;
    // The slack is only ever read to be shifted out; keep it defined.
    KelMemSet(KelDataBufferImplGetData_(block) + capacity, 0, kelDataBufferSlackBytes);
    return block;
}

void KelDataBufferImplDealloc_(KelDataBufferImpl_ *block) {
    KelAllocator *allocator = block->allocator;
    KelSizeT size = BlockSize(block->capacity);
    std::destroy_at(&block->refCount);
    KelAllocatorDeallocate(allocator, block, size);
}

void KelDataBufferImplIncrementRefCount_(KelDataBufferImpl_ *block) {
    if (block == nullptr) {
        return;
    }
    KelInt32 newVal = block->refCount.fetch_add(1, std::memory_order_relaxed) + 1;
    KEL_ASSERT(newVal > 1);
}

void KelDataBufferImplDecrementRefCount_(KelDataBufferImpl_ *block) {
    if (block == nullptr) {
        return;
    }
    KelInt32 newVal = block->refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    KEL_ASSERT(newVal >= 0);
    if (newVal == 0) {
        KelDataBufferImplDealloc_(block);
    }
}

KelDataBuffer *KelDataBufferConstruct(KelDataBuffer *b, KelSizeT capacity, KelAllocator *allocator) {
    KelDataBufferImpl_ *block = nullptr;
    if (capacity != 0) {
        block = KelDataBufferImplAlloc_(capacity, allocator);
        if (block == nullptr) {
            return nullptr;
        }
    }
    SetBlock(b, block);
    b->length = 0;
    b->bitPos = 0;
    return b;
}

KelDataBuffer *KelDataBufferConstructCopy(KelDataBuffer *b, const KelDataBuffer *other) {
    ShareRange(b, other, 0, other->length, false);
    return b;
}

KelDataBuffer *KelDataBufferConstructSubbuffer(KelDataBuffer *b, const KelDataBuffer *other, KelSizeT offset,
                                               KelSizeT length) {
    if (!RangeFits(other, offset, length)) {
        return nullptr;
    }
    ShareRange(b, other, offset, length, false);
    return b;
}

KelDataBuffer *KelDataBufferConstructSubbufferAtReadPosition(KelDataBuffer *b, KelDataBuffer *other, KelSizeT n) {
    return ShareReadRange(b, other, n, false);
}

KelDataBuffer *KelDataBufferAssign(KelDataBuffer *b, const KelDataBuffer *other) {
    ShareRange(b, other, 0, other->length, true);
    return b;
}

KelDataBuffer *KelDataBufferAssignSubbuffer(KelDataBuffer *b, const KelDataBuffer *other, KelSizeT offset,
                                            KelSizeT length) {
    if (!RangeFits(other, offset, length)) {
        return nullptr;
    }
    ShareRange(b, other, offset, length, true);
    return b;
}

KelDataBuffer *KelDataBufferAssignSubbufferAtReadPosition(KelDataBuffer *b, KelDataBuffer *other, KelSizeT n) {
    return ShareReadRange(b, other, n, true);
}

KelBool KelDataBufferSwap(KelDataBuffer *a, KelDataBuffer *b) {
    KelDataBuffer t = *a;
    *a = *b;
    *b = t;
    return true;
}

void KelDataBufferDestruct(KelDataBuffer *b) {
    KelDataBufferImplDecrementRefCount_(b->storage);
    b->storage = nullptr;
    b->start = nullptr;
}

KelBool KelDataBufferIsExclusive(const KelDataBuffer *b) {
    if (b->storage == nullptr) {
        return true;
    }
    KelInt32 refCount = b->storage->refCount.load(std::memory_order_acquire);
    KEL_ASSERT(refCount > 0);
    return refCount == 1;
}

KelBool KelDataBufferMakeExclusive(KelDataBuffer *b) {
    if (KelDataBufferIsExclusive(b)) {
        return true;
    }
    KelSizeT capacity = KelDataBufferGetCapacity(b);
    return ExclusiveCopy(b, capacity, b->storage->allocator, capacity);
}

KelBool KelDataBufferEnsureExclusiveCapacity(KelDataBuffer *b, KelSizeT capacity, KelAllocator *allocator) {
    if (KelDataBufferIsExclusive(b) && KelDataBufferGetCapacity(b) >= capacity) {
        return true;
    }
    KEL_ASSERT(capacity >= b->length);
    return ExclusiveCopy(b, capacity, allocator, b->length);
}

KelBool KelDataBufferEnsureExclusiveCapacityNoCopy(KelDataBuffer *b, KelSizeT capacity, KelAllocator *allocator) {
    if (!KelDataBufferIsExclusive(b) || KelDataBufferGetCapacity(b) < capacity) {
        if (!ExclusiveCopy(b, capacity, allocator, 0)) {
            return false;
        }
    }
    b->length = 0;
    b->bitPos = 0;
    return true;
}

KelBool KelDataBufferEqual(const KelDataBuffer *a, const KelDataBuffer *b) {
    if (a->length != b->length) {
        return false;
    }
    return a->start == b->start || a->length == 0 || KelMemCmp(a->start, b->start, a->length) == 0;
}

KelBool KelDataBufferLess(const KelDataBuffer *a, const KelDataBuffer *b) {
    KelSizeT common = a->length < b->length ? a->length : b->length;
    if (common != 0) {
        KelInt c = KelMemCmp(a->start, b->start, common);
        if (c != 0) {
            return c < 0;
        }
    }
    return a->length < b->length;
}

KelSizeT KelDataBufferWriteAlignBits(KelDataBuffer *b, KelUint bit, KelSizeT n) {
    KEL_ASSERT(n > 0);
    KelSizeT rest = b->bitPos % n;
    if (rest == 0) {
        return 0;
    }
    KelSizeT count = n - rest;
    KelUint64 fill = bit ? ~KelUint64{0} : 0;
    for (KelSizeT left = count; left > 0;) {
        KelUint chunk = left > 64 ? 64 : static_cast<KelUint>(left);
        KelDataBufferWriteBits64(b, fill, chunk);
        left -= chunk;
    }
    return count;
}

void KelDataBufferWriteBytes(KelDataBuffer *b, const void *bytes, KelSizeT count) {
    KEL_ASSERT(b->bitPos % 8 == 0);
    KelSizeT srcBits = count > kelSizeTMax / 8 ? kelSizeTMax : 8 * count;
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= srcBits);
    if (count == 0) {
        return;
    }
    KelSizeT bytePos = b->bitPos / 8;
    // The source may be a view of the same block.
    KelMemMove(b->start + bytePos, bytes, count);
    b->bitPos += srcBits;
    KelSizeT end = bytePos + count;
    if (end > b->length) {
        b->length = end;
    }
}

void KelDataBufferWriteBuffer(KelDataBuffer *b, const KelDataBuffer *other) {
    KelDataBufferWriteBytes(b, other->start, other->length);
}
