// The "fail every allocation in turn" loop: run an operation with allocation
// 1 of a test allocator failing, then allocation 2, 3, ... until it succeeds,
// and check at each failing step that the operation failed cleanly (nothing
// it allocated is left live).
#ifndef KEL_TESTING_KELTESTALLOCATIONFAILURES_H
#define KEL_TESTING_KELTESTALLOCATIONFAILURES_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "Kel/Testing/KelTestAllocator.h"

namespace keltest {

struct FailEachOptions {
    bool failAllAfter = false;  // the failing allocation and every later one fail
    // Go on past attempts that succeed in spite of the refusal (an operation
    // that may lose a cache or a reservation without failing), until one no
    // longer reaches its refused allocation.
    bool throughSuccesses = false;
    bool checkLeaks = true;     // a failed attempt leaves the live block count as it was
    // Count and refuse only the calling thread's allocations: the code under
    // test has threads of its own that allocate from the same allocator.
    bool callerThreadOnly = false;
    size_t limit = 100000;      // attempts before giving up (only a runaway operation reaches it)
};

// attempt(n) runs the operation with allocation n (1-based, counted from the
// attempt's start) refused and returns true when it succeeded; on success it
// keeps or releases what it built itself. Returns how many attempts failed
// before the end: the first success, or with throughSuccesses the first
// attempt that makes fewer than n allocations. An attempt that fails without
// reaching its refused allocation, or one that fails and leaves blocks
// behind, is a test failure, and so is never ending within the limit.
inline size_t FailEachAllocation(KelTestAllocator *alloc, const std::function<bool(size_t n)> &attempt,
                                 FailEachOptions options = {}) {
    const size_t liveBefore = alloc->BlocksLive();
    size_t failures = 0;
    for (size_t n = 1; n <= options.limit; ++n) {
        const auto callsNow = [&] {
            return options.callerThreadOnly ? alloc->CallerAllocationCalls() : alloc->AllocationCalls();
        };
        const size_t callsBefore = callsNow();
        alloc->FailNth(n, options.failAllAfter, options.callerThreadOnly);
        const bool succeeded = attempt(n);
        alloc->FailNone();
        const bool reached = callsNow() - callsBefore >= n;
        if (succeeded && (!options.throughSuccesses || !reached)) {
            return failures;
        }
        if (succeeded) {
            continue;
        }
        ++failures;
        if (!reached) {
            ADD_FAILURE() << "the attempt with allocation " << n << " refused failed without reaching it";
            return failures;
        }
        if (options.checkLeaks) {
            EXPECT_EQ(alloc->BlocksLive(), liveBefore) << "allocation " << n << " refused left blocks behind";
        }
    }
    ADD_FAILURE() << "the operation did not end in " << options.limit << " attempts";
    return failures;
}

}  // namespace keltest

#endif
