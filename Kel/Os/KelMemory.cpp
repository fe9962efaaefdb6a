#include "Kel/Os/KelMemory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Kel/Utils/KelMisc.h"

namespace {
KelInt memoryInitCount = 0;

// Read on every failed allocation from any thread; registered during start-up.
std::atomic<KelMemoryOutOfMemoryCallback> outOfMemoryCallback{nullptr};

// Starts the log module and registers the "KelMemory" category
// ("Memory allocation and deallocation"). Until the log module is linked
// into the Os module there is nothing to start.
KelBool InitializeLogging() { return true; }

// Stops the log module started by InitializeLogging.
void UninitializeLogging() {}

// Reports "Allocation of %lu bytes failed" (size) at WARNING in the
// "KelMemory" category. Silent until the log module is linked in.
void LogAllocationFailure(KelSizeT size) { static_cast<void>(size); }
}  // namespace

KelBool KelMemoryInitialize(void) {
    if (memoryInitCount == 0 && !InitializeLogging()) {
        return false;
    }
    ++memoryInitCount;
    return true;
}

void KelMemoryUninitialize(void) {
    KEL_ASSERT(memoryInitCount > 0);
    if (--memoryInitCount == 0) {
        UninitializeLogging();
    }
}

void *KelMemoryAllocate(KelSizeT size) {
    for (;;) {
        void *block = malloc(size);
        if (block) {
            return block;
        }
        KelMemoryOutOfMemoryCallback callback = outOfMemoryCallback.load(std::memory_order_acquire);
        if (!callback || !callback(size)) {
            break;
        }
    }
    LogAllocationFailure(size);
    return nullptr;
}

void KelMemoryFree(void *block) { free(block); }

void KelMemoryRegisterOutOfMemoryCallback(KelMemoryOutOfMemoryCallback callback) {
    outOfMemoryCallback.store(callback, std::memory_order_release);
}

void KelMemoryLogBlock(const void *) {}
void KelMemoryLogAll(void) {}
void KelMemoryLogStats(void) {}
void KelMemoryLogSizes(void) {}
KelBool KelMemoryValidateBlock(const void *) { return false; }
KelBool KelMemoryValidateAll(void) { return true; }
KelSizeT KelMemoryGetBytesAllocated(void) { return 0; }
KelSizeT KelMemoryGetBlocksAllocated(void) { return 0; }

void KelMemoryPrintAllocatedObjects(void) {
    fputs("Please rebuild with KEL_MEMORY_TraceStack flag turned on.\n", stdout);
}
