// KelDataBuffer: a view (start, length, bit position) of a shared,
// reference-counted storage block. Copies and sub-ranges share the block; a
// writer makes its view exclusive first, which copies the block only while
// someone else still refers to it. The bit position makes the same value a
// most-significant-bit-first bit reader and writer.
//
// Every storage block has 8 slack bytes after its data: bit reads and writes
// near the end of the capacity touch up to 8 bytes past it without bounds
// branches, and those bytes absorb that.
#ifndef KEL_OS_KELDATABUFFER_H
#define KEL_OS_KELDATABUFFER_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelTypes.h"

// Header of a storage block; the data bytes follow it in the same allocation,
// then the slack bytes.
struct KelDataBufferImpl_ {
    std::atomic<KelInt32> refCount;
    KelUint32 capacity;
    KelAllocator *allocator;
};

inline constexpr KelSizeT kelDataBufferSlackBytes = 8;
// Capacities stay below this so that every bit position of a block fits 32 bits.
inline constexpr KelSizeT kelDataBufferCapacityLimit = 0xFFFFFFFFu / 8;

struct KelDataBuffer {
    KelDataBufferImpl_ *storage;  // null for a buffer of capacity 0
    KelUint8 *start;
    KelSizeT length;
    KelSizeT bitPos;
};

// Storage blocks.
KelDataBufferImpl_ *KelDataBufferImplAlloc_(KelSizeT capacity, KelAllocator *allocator);
void KelDataBufferImplDealloc_(KelDataBufferImpl_ *block);
void KelDataBufferImplIncrementRefCount_(KelDataBufferImpl_ *block);
void KelDataBufferImplDecrementRefCount_(KelDataBufferImpl_ *block);
inline KelUint8 *KelDataBufferImplGetData_(KelDataBufferImpl_ *block) {
    return block == nullptr ? nullptr : reinterpret_cast<KelUint8 *>(block) + sizeof(KelDataBufferImpl_);
}

// Construction, copying and destruction. Constructors return b, or null after
// undoing their work.
KelDataBuffer *KelDataBufferConstruct(KelDataBuffer *b, KelSizeT capacity, KelAllocator *allocator);
KelDataBuffer *KelDataBufferConstructCopy(KelDataBuffer *b, const KelDataBuffer *other);
// A view of other's block at other.start + offset; offset and length must lie
// within other's capacity (not its length).
KelDataBuffer *KelDataBufferConstructSubbuffer(KelDataBuffer *b, const KelDataBuffer *other, KelSizeT offset,
                                               KelSizeT length);
// A view of the next n bytes at other's (byte-aligned) bit position, which
// advances by 8n; null when unaligned or fewer than n bytes remain before other's length.
KelDataBuffer *KelDataBufferConstructSubbufferAtReadPosition(KelDataBuffer *b, KelDataBuffer *other, KelSizeT n);
KelDataBuffer *KelDataBufferAssign(KelDataBuffer *b, const KelDataBuffer *other);
KelDataBuffer *KelDataBufferAssignSubbuffer(KelDataBuffer *b, const KelDataBuffer *other, KelSizeT offset,
                                            KelSizeT length);
KelDataBuffer *KelDataBufferAssignSubbufferAtReadPosition(KelDataBuffer *b, KelDataBuffer *other, KelSizeT n);
KelBool KelDataBufferSwap(KelDataBuffer *a, KelDataBuffer *b);
void KelDataBufferDestruct(KelDataBuffer *b);

// Copy-on-write and capacity.
KelBool KelDataBufferIsExclusive(const KelDataBuffer *b);
// Copies the view's whole capacity into a block of its own when the block is
// shared; false (view unchanged) when allocation fails.
KelBool KelDataBufferMakeExclusive(KelDataBuffer *b);
// Makes the view exclusive with at least capacity bytes, keeping its length
// bytes (capacity must be at least the length); false (view unchanged) when
// allocation fails.
KelBool KelDataBufferEnsureExclusiveCapacity(KelDataBuffer *b, KelSizeT capacity, KelAllocator *allocator);
// The same for a writer that replaces the content: nothing is copied, and the
// length and bit position become 0.
KelBool KelDataBufferEnsureExclusiveCapacityNoCopy(KelDataBuffer *b, KelSizeT capacity, KelAllocator *allocator);

inline KelSizeT KelDataBufferGetCapacity(const KelDataBuffer *b) {
    if (b->storage == nullptr) {
        return 0;
    }
    return static_cast<KelSizeT>(KelDataBufferImplGetData_(b->storage) + b->storage->capacity - b->start);
}
inline KelAllocator *KelDataBufferGetAllocator(const KelDataBuffer *b) {
    return b->storage == nullptr ? nullptr : b->storage->allocator;
}

// Bytes.
inline KelUint8 *KelDataBufferGetData(KelDataBuffer *b) { return b->start; }
inline const KelUint8 *KelDataBufferGetDataConst(const KelDataBuffer *b) { return b->start; }
inline KelSizeT KelDataBufferGetLength(const KelDataBuffer *b) { return b->length; }
inline KelBool KelDataBufferSetLength(KelDataBuffer *b, KelSizeT n) {
    if (n > KelDataBufferGetCapacity(b)) {
        return false;
    }
    b->length = n;
    return true;
}
KelBool KelDataBufferEqual(const KelDataBuffer *a, const KelDataBuffer *b);
KelBool KelDataBufferLess(const KelDataBuffer *a, const KelDataBuffer *b);

KEL_ELEMENT_TRAITS_ORDERED(KelDataBuffer);

// Bit position and counts.
inline KelSizeT KelDataBufferGetBitPosition(const KelDataBuffer *b) { return b->bitPos; }
inline void KelDataBufferSetBitPosition(KelDataBuffer *b, KelSizeT position) { b->bitPos = position; }
inline void KelDataBufferSkipBits(KelDataBuffer *b, KelSizeT n) { b->bitPos += n; }
inline void KelDataBufferSkipBytes(KelDataBuffer *b, KelSizeT n) { b->bitPos += 8 * n; }
inline KelSizeT KelDataBufferSkipAlignBits(KelDataBuffer *b, KelSizeT n) {
    KEL_ASSERT(n > 0);
    KelSizeT rest = b->bitPos % n;
    if (rest == 0) {
        return 0;
    }
    b->bitPos += n - rest;
    return n - rest;
}
inline KelSizeT KelDataBufferGetRemainingReadableBitCount(const KelDataBuffer *b) {
    KelSizeT bits = 8 * b->length;
    return b->bitPos >= bits ? 0 : bits - b->bitPos;
}
inline KelSizeT KelDataBufferGetRemainingWritableBitCount(const KelDataBuffer *b) {
    KelSizeT bitCapacity = 8 * KelDataBufferGetCapacity(b);
    KEL_ASSERT(bitCapacity >= b->bitPos);
    return bitCapacity - b->bitPos;
}
inline KelSizeT KelDataBufferGetRemainingWritableByteCount(const KelDataBuffer *b) {
    KelSizeT capacity = KelDataBufferGetCapacity(b);
    KelSizeT bytePos = b->bitPos / 8;
    KEL_ASSERT(bytePos <= capacity);
    return capacity - bytePos;
}

// Bit access. Bits lie within the capacity, not the length; the view is not
// made exclusive by the writers (writers call KelDataBufferMakeExclusive or
// KelDataBufferEnsureExclusiveCapacity first).
inline KelUint64 KelDataBufferPeekBitsImpl_(const KelDataBuffer *b, KelUint nBits) {
    const KelUint8 *p = b->start + b->bitPos / 8;
    KelUint s = static_cast<KelUint>(b->bitPos % 8);
    // Up to 8 bytes past the capacity lie in the slack bytes.
    KelUint64 w = 0;
    for (int k = 0; k < 8; ++k) {
        w = (w << 8) | p[k];
    }
    w <<= s;
    if (s + nBits > 64) {
        w |= static_cast<KelUint64>(p[8]) >> (8 - s);
    }
    return w >> (64 - nBits);
}

inline void KelDataBufferWriteBitsImpl_(KelDataBuffer *b, KelUint64 value, KelUint nBits, KelUint widthBytes) {
    KelUint8 *p = b->start + b->bitPos / 8;
    KelUint s = static_cast<KelUint>(b->bitPos % 8);
    KelUint64 top = nBits == 64 ? value : value << (64 - nBits);  // the n bits at the top
    // 72-bit window over bytes p[0..8]: the kept top bits of p[0], then the new
    // bits, then zeros.
    unsigned __int128 window = static_cast<unsigned __int128>(p[0] & ((0xFF00u >> s) & 0xFFu)) << 64;
    window |= static_cast<unsigned __int128>(top) << (8 - s);
    for (KelUint k = 0; k <= widthBytes; ++k) {
        p[k] = static_cast<KelUint8>(window >> (64 - 8 * k));
    }
    b->bitPos += nBits;
    b->length = (b->bitPos + 7) / 8;
}

inline KelUint8 KelDataBufferPeekBits8(const KelDataBuffer *b, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 8);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    return static_cast<KelUint8>(KelDataBufferPeekBitsImpl_(b, nBits));
}
inline KelUint16 KelDataBufferPeekBits16(const KelDataBuffer *b, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 16);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    return static_cast<KelUint16>(KelDataBufferPeekBitsImpl_(b, nBits));
}
inline KelUint32 KelDataBufferPeekBits32(const KelDataBuffer *b, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 32);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    return static_cast<KelUint32>(KelDataBufferPeekBitsImpl_(b, nBits));
}
inline KelUint64 KelDataBufferPeekBits64(const KelDataBuffer *b, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 64);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    return KelDataBufferPeekBitsImpl_(b, nBits);
}

inline KelUint8 KelDataBufferReadBits8(KelDataBuffer *b, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 8);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    KelUint8 v = static_cast<KelUint8>(KelDataBufferPeekBitsImpl_(b, nBits));
    b->bitPos += nBits;
    return v;
}
inline KelUint16 KelDataBufferReadBits16(KelDataBuffer *b, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 16);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    KelUint16 v = static_cast<KelUint16>(KelDataBufferPeekBitsImpl_(b, nBits));
    b->bitPos += nBits;
    return v;
}
inline KelUint32 KelDataBufferReadBits32(KelDataBuffer *b, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 32);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    KelUint32 v = static_cast<KelUint32>(KelDataBufferPeekBitsImpl_(b, nBits));
    b->bitPos += nBits;
    return v;
}
inline KelUint64 KelDataBufferReadBits64(KelDataBuffer *b, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 64);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    KelUint64 v = KelDataBufferPeekBitsImpl_(b, nBits);
    b->bitPos += nBits;
    return v;
}

// The writers store the low nBits of value, advance the position and set the
// length to the bytes touched, ceil(position / 8), whatever it was before. The
// rest of the last byte written and the bytes after it up to the width are cleared.
inline void KelDataBufferWriteBits8(KelDataBuffer *b, KelUint8 value, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 8);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    KelDataBufferWriteBitsImpl_(b, value & ((1u << nBits) - 1), nBits, 1);
}
inline void KelDataBufferWriteBits16(KelDataBuffer *b, KelUint16 value, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 16);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    KelDataBufferWriteBitsImpl_(b, value & ((1u << nBits) - 1), nBits, 2);
}
inline void KelDataBufferWriteBits32(KelDataBuffer *b, KelUint32 value, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 32);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    KelDataBufferWriteBitsImpl_(b, value & ((KelUint64{1} << nBits) - 1), nBits, 4);
}
inline void KelDataBufferWriteBits64(KelDataBuffer *b, KelUint64 value, KelUint nBits) {
    KEL_ASSERT(nBits > 0);
    KEL_ASSERT(nBits <= 64);
    KEL_ASSERT(KelDataBufferGetRemainingWritableBitCount(b) >= nBits);
    KelDataBufferWriteBitsImpl_(b, nBits == 64 ? value : value & ((KelUint64{1} << nBits) - 1), nBits, 8);
}

// Pads with copies of bit (0 or 1) up to the next multiple of n bits and
// returns the number written (0 when already aligned).
KelSizeT KelDataBufferWriteAlignBits(KelDataBuffer *b, KelUint bit, KelSizeT n);

// Copy bytes to the byte-aligned position and advance it. The length becomes
// the larger of the old length and the end of the write, so a write in the
// middle never exposes bytes that were not written.
void KelDataBufferWriteBytes(KelDataBuffer *b, const void *bytes, KelSizeT count);
void KelDataBufferWriteBuffer(KelDataBuffer *b, const KelDataBuffer *other);

#endif
