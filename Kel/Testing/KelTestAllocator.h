// A KelAllocator for tests: counts live blocks and bytes, checks that every
// block comes back with the size it was allocated with, can fail the Nth
// allocation (or every one from the Nth on), and has a settable maxSize.
// Mark() begins a period: what was allocated since and is still live shows
// apart from what was held before (what a call left behind, in a program
// that keeps blocks from earlier ones). Several threads may allocate, free
// and read the counts at once.
#ifndef KEL_TESTING_KELTESTALLOCATOR_H
#define KEL_TESTING_KELTESTALLOCATOR_H

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelAllocator.h"

struct KelTestAllocator {
    KelAllocator base;  // first: &t.base is the allocator handed to constructors

    KelTestAllocator();
    ~KelTestAllocator();  // reports a test failure for every block still live
    KelTestAllocator(const KelTestAllocator &) = delete;
    KelTestAllocator &operator=(const KelTestAllocator &) = delete;

    KelAllocator *Get() { return &base; }

    // Make the allocation with this 1-based number (counted from now) fail;
    // with failAllAfter, that one and every later one fail. With callerOnly
    // only the calling thread's allocations count and fail (other threads of
    // the code under test allocate undisturbed).
    void FailNth(size_t n, bool failAllAfter = false, bool callerOnly = false);
    void FailNone();
    void SetMaxSize(size_t maxSize) { base.maxSize = maxSize; }

    size_t BlocksLive() const;
    size_t BytesLive() const;
    // The most bytes live at once since construction or the last ResetPeak.
    size_t PeakBytes() const;
    void ResetPeak();
    size_t Allocations() const;      // successful ones
    size_t Deallocations() const;
    size_t AllocationCalls() const;  // including refused ones
    size_t CallerAllocationCalls() const;  // the calling thread's, including refused ones
    size_t SizeOf(const void *block) const;  // 0 when not live
    std::vector<std::string> Errors() const;

    // A new period begins: blocks allocated from now on are its own.
    void Mark();
    struct Held {
        size_t blocks = 0;  // allocated since the last Mark() and still live
        size_t bytes = 0;
    };
    Held HeldSinceMark() const;

  private:
    static void *Allocate(KelAllocator *a, KelSizeT size);
    static void Deallocate(KelAllocator *a, void *block, KelSizeT size);

    mutable std::mutex mutex;  // guards everything below
    struct Block {
        size_t size;
        size_t period;
    };
    std::map<const void *, Block> blocks;
    size_t period = 0;
    std::vector<std::string> errors;
    size_t bytesLive = 0;
    size_t bytesPeak = 0;
    size_t allocations = 0;
    size_t deallocations = 0;
    size_t calls = 0;
    size_t failAt = 0;  // call number to fail (of all calls, or of failThread's), 0 = none
    bool failAfter = false;
    bool failCallerOnly = false;
    std::thread::id failThread;
    std::map<std::thread::id, size_t> threadCalls;
};

#endif
