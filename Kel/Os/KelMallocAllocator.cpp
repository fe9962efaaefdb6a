#include "Kel/Os/KelMallocAllocator.h"

#include "Kel/Os/KelMemory.h"
#include "Kel/Utils/KelMisc.h"

#include <mutex>

namespace {
// Modules initialise and release the allocator from whichever thread starts
// them (the library's framework starts on a thread of its own).
std::mutex initMutex;
KelInt initCount = 0;

void *MallocAllocatorAllocate(KelAllocator *, KelSizeT size) { return KelMemoryAllocate(size); }

void MallocAllocatorDeallocate(KelAllocator *, void *block, KelSizeT) { KelMemoryFree(block); }

// Filled in before any code runs, so that the process-wide heap allocator
// (and the defaults that are this record) works before the modules are
// initialised; the last uninitialisation clears it, the next initialisation
// fills it in again.
KelAllocator mallocAllocator = {MallocAllocatorAllocate, MallocAllocatorDeallocate, kelSizeTMax, nullptr};
}  // namespace

KelAllocator *KelMallocAllocatorConstruct(KelAllocator *allocator) {
    return KelAllocatorConstruct(allocator, MallocAllocatorAllocate, MallocAllocatorDeallocate, kelSizeTMax, nullptr);
}

KelBool KelMallocAllocatorInitialize(void) {
    std::lock_guard<std::mutex> lock(initMutex);
    if (initCount == 0) {
        if (!KelMemoryInitialize()) {
            return false;
        }
        KelMallocAllocatorConstruct(&mallocAllocator);
    }
    ++initCount;
    return true;
}

void KelMallocAllocatorUninitialize(void) {
    std::lock_guard<std::mutex> lock(initMutex);
    --initCount;
    KEL_ASSERT(initCount >= 0);
    if (initCount == 0) {
        KelMallocAllocatorDestruct(&mallocAllocator);
        KelMemoryUninitialize();
    }
}

KelAllocator *KelMallocAllocatorGet(void) { return &mallocAllocator; }

KelAllocator *KelMallocAllocatorGetDefault(void) { return &mallocAllocator; }
