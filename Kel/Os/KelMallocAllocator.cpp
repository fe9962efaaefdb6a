#include "Kel/Os/KelMallocAllocator.h"

#include "Kel/Os/KelMemory.h"
#include "Kel/Utils/KelMisc.h"

namespace {
KelInt initCount = 0;

void *MallocAllocatorAllocate(KelAllocator *, KelSizeT size) { return KelMemoryAllocate(size); }

void MallocAllocatorDeallocate(KelAllocator *, void *block, KelSizeT) { KelMemoryFree(block); }

// Filled in before any code runs and never cleared: the process-wide heap
// allocator works before the modules are initialised and after they are
// uninitialised (static objects, other modules' defaults).
KelAllocator mallocAllocator = {MallocAllocatorAllocate, MallocAllocatorDeallocate, kelSizeTMax, nullptr};
}  // namespace

KelAllocator *KelMallocAllocatorConstruct(KelAllocator *allocator) {
    return KelAllocatorConstruct(allocator, MallocAllocatorAllocate, MallocAllocatorDeallocate, kelSizeTMax, nullptr);
}

KelBool KelMallocAllocatorInitialize(void) {
    if (initCount == 0) {
        if (!KelMemoryInitialize()) {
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
        KelMemoryUninitialize();
    }
}

KelAllocator *KelMallocAllocatorGet(void) { return &mallocAllocator; }

KelAllocator *KelMallocAllocatorGetDefault(void) { return &mallocAllocator; }
