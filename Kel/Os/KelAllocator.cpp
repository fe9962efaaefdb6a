/*
 * Fills in and clears an allocator record without allocating anything itself; destructing nulls
 * both function pointers, so the record must not be used to allocate or deallocate afterwards.
 */
#include "Kel/Os/KelAllocator.h"

KelAllocator *KelAllocatorConstruct(KelAllocator *allocator, KelAllocatorAllocateFunc allocate,
                                    KelAllocatorDeallocateFunc deallocate, KelSizeT maxSize, void *userData) {
    allocator->allocate = allocate;
    allocator->deallocate = deallocate;
    allocator->maxSize = maxSize;
    allocator->userData = userData;
    return allocator;
}

void KelAllocatorDestruct(KelAllocator *allocator) {
    allocator->allocate = nullptr;
    allocator->deallocate = nullptr;
    allocator->maxSize = 0;
    allocator->userData = nullptr;
}
