#include "Kel/Os/KelMemory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {
KelInt memoryInitCount = 0;

// Read on every failed allocation from any thread; registered during start-up.
std::atomic<KelMemoryOutOfMemoryCallback> outOfMemoryCallback{nullptr};

// The "KelMemory" log category; -1 while the module is stopped, so that a
// stale index never lands in a category registered after a log restart.
std::atomic<KelInt> memoryCategory{-1};

// The memory module reports through the log module, so it starts it (the
// log module keeps its own tables on the low-level allocator).
KelBool InitializeLogging() {
    if (!KelLogInitialize()) {
        return false;
    }
    const KelInt category = KelLogRegisterCategory("KelMemory", "Memory allocation and deallocation");
    if (category == -1) {
        KelLogUninitialize();
        return false;
    }
    memoryCategory.store(category, std::memory_order_relaxed);
    return true;
}

void UninitializeLogging() {
    memoryCategory.store(-1, std::memory_order_relaxed);
    KelLogUninitialize();
}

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
    KEL_LOG_WARNING(memoryCategory.load(std::memory_order_relaxed), "Allocation of %lu bytes failed",
                    static_cast<unsigned long>(size));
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
