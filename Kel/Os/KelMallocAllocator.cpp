#include "Kel/Os/KelMallocAllocator.h"

#include "Kel/Os/KelMemory.h"
#include "Kel/Utils/KelMisc.h"

namespace {
KelAllocator mallocAllocator;
KelInt initCount = 0;

void *MallocAllocatorAllocate(KelAllocator *, KelSizeT size) { return KelMemoryAllocate(size); }

void MallocAllocatorDeallocate(KelAllocator *, void *block, KelSizeT) { KelMemoryFree(block); }
}  // namespace

KelAllocator *KelMallocAllocatorConstruct(KelAllocator *allocator) {
    return KelAllocatorConstruct(allocator, MallocAllocatorAllocate, MallocAllocatorDeallocate, kelSizeTMax, nullptr);
}

KelBool KelMallocAllocatorInitialize(void) {
    if (initCount == 0) {
        if (!KelMemoryInitialize()) {
            return false;
        }
        if (!KelMallocAllocatorConstruct(&mallocAllocator)) {
            KelMemoryUninitialize();
            return false;
        }
    }
    ++initCount;
    return true;
}

void KelMallocAllocatorUninitialize(void) {
    --initCount;
    KEL_ASSERT(initCount >= 0);
    if (initCount == 0) {
        KelMallocAllocatorDestruct(&mallocAllocator);
        KelMemoryUninitialize();
    }
}

KelAllocator *KelMallocAllocatorGet(void) { return &mallocAllocator; }

KelAllocator *KelMallocAllocatorGetDefault(void) { return &mallocAllocator; }
