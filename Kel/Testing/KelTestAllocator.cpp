/*
 * Serves allocations from malloc while recording every live block with its size, so that tests can
 * find leaks, wrong frees and mishandled allocation failures. The two static callbacks get back to
 * the object through the allocator's userData and update the counters that the query methods read,
 * all under one mutex. A refusal is armed before the operation under test and disarmed after it.
 * Misuse is collected as error texts, and the destructor turns leftover blocks or errors into test
 * failures.
 */
#include "Kel/Testing/KelTestAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

KelTestAllocator::KelTestAllocator() {
    KelAllocatorConstruct(&base, &KelTestAllocator::Allocate, &KelTestAllocator::Deallocate, kelSizeTMax, this);
}

KelTestAllocator::~KelTestAllocator() {
    EXPECT_EQ(blocks.size(), 0u) << "blocks leaked from the test allocator";
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front());
    for (auto &b : blocks) {
        // Leaked blocks are released once reported; the map's keys are const pointers, hence the
        // cast.
        free(const_cast<void *>(b.first));
    }
}

void KelTestAllocator::FailNth(size_t n, bool failAllAfter, bool callerOnly) {
    std::lock_guard<std::mutex> lock(mutex);
    failCallerOnly = callerOnly;
    failThread = std::this_thread::get_id();
    // Turns the relative n into an absolute call number: after 7 calls, n = 2 gives 9, so call 8
    // succeeds and call 9 is refused. With callerOnly the calling thread's own count is the base.
    failAt = (callerOnly ? threadCalls[failThread] : calls) + n;
    failAfter = failAllAfter;
}

void KelTestAllocator::FailNone() {
    std::lock_guard<std::mutex> lock(mutex);
    // Call numbers start at 1, so 0 means that no refusal is armed. The call counters keep
    // running.
    failAt = 0;
    failAfter = false;
    failCallerOnly = false;
}

size_t KelTestAllocator::BlocksLive() const {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size();
}

size_t KelTestAllocator::BytesLive() const {
    std::lock_guard<std::mutex> lock(mutex);
    return bytesLive;
}

size_t KelTestAllocator::PeakBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return bytesPeak;
}

void KelTestAllocator::ResetPeak() {
    std::lock_guard<std::mutex> lock(mutex);
    // Restarts from the bytes still live, not from 0, since the peak can't be below them.
    bytesPeak = bytesLive;
}

size_t KelTestAllocator::Allocations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return allocations;
}

size_t KelTestAllocator::Deallocations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return deallocations;
}

size_t KelTestAllocator::AllocationCalls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

size_t KelTestAllocator::CallerAllocationCalls() const {
    std::lock_guard<std::mutex> lock(mutex);
    // A lookup that adds no entry; a thread that has not allocated yet reads as 0.
    const auto it = threadCalls.find(std::this_thread::get_id());
    return it == threadCalls.end() ? 0 : it->second;
}

std::vector<std::string> KelTestAllocator::Errors() const {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
}

size_t KelTestAllocator::SizeOf(const void *block) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = blocks.find(block);
    // 0 stands for an unknown block as well as for a live block of size 0.
    return it == blocks.end() ? 0 : it->second.size;
}

void KelTestAllocator::Mark() {
    std::lock_guard<std::mutex> lock(mutex);
    // Blocks keep the period they were allocated in, so raising it leaves older ones out of
    // HeldSinceMark. Blocks of 100 and 50 bytes allocated after the mark, with the 50 freed again,
    // give 1 block and 100 bytes.
    ++period;
}

KelTestAllocator::Held KelTestAllocator::HeldSinceMark() const {
    std::lock_guard<std::mutex> lock(mutex);
    Held held;
    for (const auto &[block, b] : blocks) {
        if (b.period == period) {
            ++held.blocks;
            held.bytes += b.size;
        }
    }
    return held;
}

void *KelTestAllocator::Allocate(KelAllocator *a, KelSizeT size) {
    auto *t = static_cast<KelTestAllocator *>(a->userData);
    std::lock_guard<std::mutex> lock(t->mutex);
    // Counted before any refusal, so refused calls use up a number too, while allocations counts
    // successes only.
    ++t->calls;
    const size_t mine = ++t->threadCalls[std::this_thread::get_id()];
    if (size > a->maxSize) {
        t->errors.emplace_back("allocate called with a size above maxSize");
        return nullptr;
    }
    const bool counted = !t->failCallerOnly || std::this_thread::get_id() == t->failThread;
    // Must use the same count that FailNth based failAt on, the thread's own or the total.
    const size_t number = t->failCallerOnly ? mine : t->calls;
    if (t->failAt != 0 && counted && (number == t->failAt || (t->failAfter && number > t->failAt))) {
        return nullptr;
    }
    // Size 0 still takes one byte, so that the block has an address of its own to be tracked by;
    // its recorded size stays 0.
    void *p = malloc(size ? size : 1);
    if (!p) {
        return nullptr;
    }
    memset(p, 0xA5, size);  // no test may rely on fresh memory being zero
    t->blocks[p] = Block{size, t->period};
    t->bytesLive += size;
    if (t->bytesLive > t->bytesPeak) {
        t->bytesPeak = t->bytesLive;
    }
    ++t->allocations;
    return p;
}

void KelTestAllocator::Deallocate(KelAllocator *a, void *block, KelSizeT size) {
    auto *t = static_cast<KelTestAllocator *>(a->userData);
    std::lock_guard<std::mutex> lock(t->mutex);
    auto it = t->blocks.find(block);
    // Nothing is freed here, as the pointer may not come from malloc; a null block also ends up
    // here.
    if (it == t->blocks.end()) {
        t->errors.emplace_back("deallocate of a block this allocator does not own");
        ADD_FAILURE() << "deallocate of a block this allocator does not own";
        return;
    }
    if (it->second.size != size) {
        std::string error = "deallocate with size ";
        error += std::to_string(size);
        error += ", allocated ";
        error += std::to_string(it->second.size);
        t->errors.push_back(std::move(error));
        ADD_FAILURE() << t->errors.back();
    }
    // Uses the recorded size even after a mismatch: a 32-byte block returned as 16 is reported,
    // yet the live total drops by 32 and stays right.
    t->bytesLive -= it->second.size;
    t->blocks.erase(it);
    ++t->deallocations;
    free(block);
}
