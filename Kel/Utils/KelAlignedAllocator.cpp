#include "Kel/Utils/KelAlignedAllocator.h"

#include <cstdint>
#include <cstring>

namespace {
// Each block is preceded by a 32-bit word holding the distance back to the
// start of the parent's block (at most alignment + 4).
constexpr KelSizeT kOffsetWordSize = sizeof(KelUint32);

// Parent bytes behind a block of size bytes; false when that overflows.
KelBool ParentSize(KelSizeT size, KelUint8 alignment, KelSizeT *parentSize) {
    return !__builtin_add_overflow(size, static_cast<KelSizeT>(alignment) + kOffsetWordSize, parentSize);
}

void *AlignedAllocatorAllocate(KelAllocator *allocator, KelSizeT size) {
    auto *aligned = reinterpret_cast<KelAlignedAllocator *>(allocator);
    KelSizeT parentSize;
    if (!ParentSize(size, aligned->alignment, &parentSize) || parentSize > KelAllocatorGetMaxSize(aligned->parent)) {
        return nullptr;
    }
    auto *p = static_cast<KelUint8 *>(KelAllocatorAllocate(aligned->parent, parentSize));
    if (!p) {
        return nullptr;
    }
    // Between 1 and alignment: a block whose p + 4 is already aligned moves a
    // whole alignment on, so there is always room for the offset word.
    KelSizeT alignment = aligned->alignment;
    KelSizeT off = alignment - (reinterpret_cast<uintptr_t>(p + kOffsetWordSize) % alignment);
    KelUint32 word = static_cast<KelUint32>(off + kOffsetWordSize);
    memcpy(p + off, &word, sizeof(word));  // may be unaligned for alignments below 4
    return p + off + kOffsetWordSize;
}

void AlignedAllocatorDeallocate(KelAllocator *allocator, void *block, KelSizeT size) {
    auto *aligned = reinterpret_cast<KelAlignedAllocator *>(allocator);
    auto *b = static_cast<KelUint8 *>(block);
    KelUint32 word;
    memcpy(&word, b - kOffsetWordSize, sizeof(word));
    KelSizeT parentSize = size + aligned->alignment + kOffsetWordSize;
    KelAllocatorDeallocate(aligned->parent, b - word, parentSize);
}
}  // namespace

KelAlignedAllocator *KelAlignedAllocatorConstruct(KelAlignedAllocator *alignedAllocator, KelUint8 alignment,
                                                  KelAllocator *parent) {
    KelAllocatorConstruct(&alignedAllocator->base, AlignedAllocatorAllocate, AlignedAllocatorDeallocate, kelSizeTMax,
                          nullptr);
    alignedAllocator->parent = parent;
    alignedAllocator->alignment = alignment ? alignment : 16;
    return alignedAllocator;
}

KelAlignedAllocator *KelAlignedAllocatorConstructCopy(KelAlignedAllocator *dst, const KelAlignedAllocator *src) {
    KelAllocatorConstruct(&dst->base, src->base.allocate, src->base.deallocate, kelSizeTMax, nullptr);
    dst->parent = src->parent;
    dst->alignment = src->alignment;
    return dst;
}

void KelAlignedAllocatorDestruct(KelAlignedAllocator *alignedAllocator) { alignedAllocator->parent = nullptr; }
