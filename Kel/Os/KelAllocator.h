// The allocator record every allocating constructor of the core takes.
// Header-only: the containers in Kel/Utils take it, below the Os library.
#ifndef KEL_OS_KELALLOCATOR_H
#define KEL_OS_KELALLOCATOR_H

#include "Kel/Utils/KelTypes.h"

struct KelAllocator;

using KelAllocatorAllocateFunc = void *(*)(KelAllocator *allocator, KelSizeT size);
using KelAllocatorDeallocateFunc = void (*)(KelAllocator *allocator, void *block, KelSizeT size);

// A record that specialises an allocator places a KelAllocator first, so a
// pointer to it is also a usable KelAllocator pointer.
struct KelAllocator {
    KelAllocatorAllocateFunc allocate;
    KelAllocatorDeallocateFunc deallocate;
    KelSizeT maxSize;
    void *userData;
};

inline KelAllocator *KelAllocatorConstruct(KelAllocator *allocator, KelAllocatorAllocateFunc allocate,
                                           KelAllocatorDeallocateFunc deallocate, KelSizeT maxSize,
                                           void *userData) {
    allocator->allocate = allocate;
    allocator->deallocate = deallocate;
    allocator->maxSize = maxSize;
    allocator->userData = userData;
    return allocator;
}

inline void KelAllocatorDestruct(KelAllocator *allocator) {
    allocator->allocate = nullptr;
    allocator->deallocate = nullptr;
    allocator->maxSize = 0;
    allocator->userData = nullptr;
}

inline void *KelAllocatorAllocate(KelAllocator *allocator, KelSizeT size) {
    return allocator->allocate(allocator, size);
}
inline void KelAllocatorDeallocate(KelAllocator *allocator, void *block, KelSizeT size) {
    allocator->deallocate(allocator, block, size);
}
inline KelSizeT KelAllocatorGetMaxSize(const KelAllocator *allocator) { return allocator->maxSize; }
inline void *KelAllocatorGetUserData(const KelAllocator *allocator) { return allocator->userData; }

// Overflow-checked n * size; false when the product does not fit.
inline KelBool KelAllocatorMultiplySize_(KelSizeT n, KelSizeT size, KelSizeT *result) {
    return !__builtin_mul_overflow(n, size, result);
}

// Allocates count elements of elementSize bytes, or null when the product
// overflows or exceeds the allocator's maximum size (the allocator is then not called).
inline void *KelAllocatorAllocateArray_(KelAllocator *allocator, KelSizeT count, KelSizeT elementSize) {
    KelSizeT bytes;
    if (!KelAllocatorMultiplySize_(count, elementSize, &bytes) || bytes > allocator->maxSize) {
        return nullptr;
    }
    return allocator->allocate(allocator, bytes);
}

#endif
