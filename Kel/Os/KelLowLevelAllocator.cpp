#include "Kel/Os/KelLowLevelAllocator.h"

#include <cstdlib>

namespace {
void *LowLevelAllocatorAllocate(KelAllocator *, KelSizeT size) { return malloc(size); }

void LowLevelAllocatorDeallocate(KelAllocator *, void *block, KelSizeT) { free(block); }
}  // namespace

KelAllocator *KelLowLevelAllocatorConstruct(KelAllocator *allocator) {
    return KelAllocatorConstruct(allocator, LowLevelAllocatorAllocate, LowLevelAllocatorDeallocate, kelSizeTMax,
                                 nullptr);
}
