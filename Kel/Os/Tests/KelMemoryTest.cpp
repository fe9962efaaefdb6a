/*
 * Checks the heap entry points: what a failed allocation does with a registered callback, the
 * asserts for unbalanced stops, and allocators that are shared or built in the caller's storage.
 * The shared allocator's user count belongs to the whole process, so a test that starts it has to
 * stop it as often. Cases that exit or die run in a child process, so their changes to counters
 * and callbacks never reach the other tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kel/Os/KelLowLevelAllocator.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelMemory.h"
#include "Kel/Testing/KelTestSanitizer.h"

namespace {

// Far above anything the heap (or a sanitizer's allocator) hands out.
constexpr KelSizeT kHugeSize = kelSizeTMax - 4095;

int oomCalls = 0;
KelSizeT oomSize = 0;

// Asks for another attempt twice, then gives up: calls 1 and 2 return true, call 3 makes 3 <= 2
// false. The first attempt and two retries all fail, hence "with=null,3" in the expected output.
KelBool RetryTwice(KelSizeT size) {
    oomSize = size;
    return ++oomCalls <= 2;
}

// The failing allocations run in a child process: under a sanitizer a heap
// request this large only returns null when the allocator may return null,
// which is set for the child alone.
TEST(KelMemoryTest, OutOfMemoryCallbackDecidesRetries) {
    KelTestAllocatorMayReturnNull mayReturnNull;

    EXPECT_EXIT(
        {
            // Without a callback: one attempt, null.
            void *none = KelMemoryAllocate(kHugeSize);
            int callsWithout = oomCalls;
            KelMemoryRegisterOutOfMemoryCallback(RetryTwice);
            void *retried = KelMemoryAllocate(kHugeSize);
            KelMemoryRegisterOutOfMemoryCallback(nullptr);
            void *small = KelMemoryAllocate(16);  // the module still works
            fprintf(stderr, "without=%s,%d with=%s,%d size=%s small=%s\n", none ? "block" : "null", callsWithout,
                    retried ? "block" : "null", oomCalls, oomSize == kHugeSize ? "ok" : "wrong",
                    small ? "block" : "null");
            KelMemoryFree(small);
            fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "without=null,0 with=null,3 size=ok small=block");
}

TEST(KelMemoryTest, PrintAllocatedObjectsWritesOneLine) {
    ::testing::internal::CaptureStdout();
    KelMemoryPrintAllocatedObjects();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Please rebuild with KEL_MEMORY_TraceStack flag turned on.\n");
}

TEST(KelMemoryTest, UninitializeWithoutInitializeAsserts) {
    // Needs a count of 0 here, so a test that left the memory module started would break this one.
    EXPECT_DEATH(KelMemoryUninitialize(), "Assertion failed: \\(memoryInitCount > 0\\)");
}

TEST(KelMallocAllocatorTest, CountedInitializeKeepsRecordUntilLastUser) {
    EXPECT_EQ(KelMallocAllocatorGet(), KelMallocAllocatorGetDefault());

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(KelMallocAllocatorInitialize());
    }
    KelAllocator *a = KelMallocAllocatorGet();
    EXPECT_EQ(KelAllocatorGetMaxSize(a), kelSizeTMax);
    EXPECT_EQ(KelAllocatorGetUserData(a), nullptr);

    // Three starts minus these two stops leaves one user, so the allocator must still serve blocks
    // after each pass.
    for (int i = 0; i < 2; ++i) {
        KelMallocAllocatorUninitialize();
        void *block = KelAllocatorAllocate(a, 100);
        ASSERT_NE(block, nullptr);
        memset(block, 0, 100);
        KelAllocatorDeallocate(a, block, 100);
    }
    KelMallocAllocatorUninitialize();
    EXPECT_EQ(a->allocate, nullptr);  // destroyed with its last user

    // A later start builds it again.
    ASSERT_TRUE(KelMallocAllocatorInitialize());
    EXPECT_NE(a->allocate, nullptr);
    KelMallocAllocatorUninitialize();

    // The count is back at 0, so one more stop trips the assertion, in the child only.
    EXPECT_DEATH(KelMallocAllocatorUninitialize(),
                 "Assertion failed: \\(initCount >= 0\\), function KelMallocAllocatorUninitialize");
}

TEST(KelMallocAllocatorTest, CallerStorageAllocatorsUseTheHeap) {
    KelAllocator heap;
    KelAllocator lowLevel;
    ASSERT_EQ(KelMallocAllocatorConstruct(&heap), &heap);
    ASSERT_EQ(KelLowLevelAllocatorConstruct(&lowLevel), &lowLevel);
    for (KelAllocator *a : {&heap, &lowLevel}) {
        EXPECT_EQ(KelAllocatorGetMaxSize(a), kelSizeTMax);
        EXPECT_EQ(KelAllocatorGetUserData(a), nullptr);
        void *block = KelAllocatorAllocate(a, 64);
        ASSERT_NE(block, nullptr);
        memset(block, 1, 64);
        KelAllocatorDeallocate(a, block, 64);
    }
    KelMallocAllocatorDestruct(&heap);
    KelLowLevelAllocatorDestruct(&lowLevel);
    // The records are locals of this test, so their fields can still be read after destruction.
    EXPECT_EQ(heap.allocate, nullptr);
    EXPECT_EQ(lowLevel.maxSize, 0u);
}

}  // namespace
