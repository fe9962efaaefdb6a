// An allocator whose blocks start at a multiple of a power-of-two alignment,
// carved out of somewhat larger blocks from a parent allocator.
#ifndef KEL_UTILS_KELALIGNEDALLOCATOR_H
#define KEL_UTILS_KELALIGNEDALLOCATOR_H

#include "Kel/Os/KelAllocator.h"

struct KelAlignedAllocator {
    KelAllocator base;     // first: a pointer to the record is a usable KelAllocator
    KelAllocator *parent;  // supplies the raw blocks
    KelUint8 alignment;    // power of two, 1 to 128
};

// Alignment 0 means 16. Each block costs size + alignment + 4 bytes of the parent.
KelAlignedAllocator *KelAlignedAllocatorConstruct(KelAlignedAllocator *alignedAllocator, KelUint8 alignment,
                                                  KelAllocator *parent);
KelAlignedAllocator *KelAlignedAllocatorConstructCopy(KelAlignedAllocator *dst, const KelAlignedAllocator *src);
void KelAlignedAllocatorDestruct(KelAlignedAllocator *alignedAllocator);

// The embedded allocator (same address): what users pass to constructors.
inline KelAllocator *KelAlignedAllocatorGetBase(KelAlignedAllocator *alignedAllocator) {
    return &alignedAllocator->base;
}
inline KelAllocator *KelAlignedAllocatorGetAllocator(const KelAlignedAllocator *alignedAllocator) {
    return alignedAllocator->parent;
}
inline KelUint8 KelAlignedAllocatorGetAlignment(const KelAlignedAllocator *alignedAllocator) {
    return alignedAllocator->alignment;
}
// All ones less the alignment bits.
inline KelSizeT KelAlignedAllocatorGetMaxSize(const KelAlignedAllocator *alignedAllocator) {
    return ~static_cast<KelSizeT>(alignedAllocator->alignment);
}

#endif
