/*
 * Exercises an allocator that wraps a parent allocator and hands out blocks aligned to a chosen
 * power of two. Each test sets up a KelTestAllocator as the parent and sends its requests through
 * the generic KelAllocator interface of the aligned one. The parent's counts of live bytes, live
 * blocks and allocation calls then show what reached it. A block has to be returned with the size
 * it was requested with, because the parent block's size is worked out from it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelAlignedAllocator.h"

namespace {

TEST(KelAlignedAllocatorTest, AlignmentZeroMeansSixteen) {
    KelTestAllocator parent;
    KelAlignedAllocator aligned;
    ASSERT_EQ(KelAlignedAllocatorConstruct(&aligned, 0, parent.Get()), &aligned);
    EXPECT_EQ(KelAlignedAllocatorGetAlignment(&aligned), 16);
    EXPECT_EQ(KelAlignedAllocatorGetAllocator(&aligned), parent.Get());
    EXPECT_EQ(static_cast<void *>(KelAlignedAllocatorGetBase(&aligned)), static_cast<void *>(&aligned));
    // ~16 is the largest KelSizeT less 16, so this maximum shrinks with the alignment, while the
    // same question asked through the base on the next line gets the unreduced kelSizeTMax.
    EXPECT_EQ(KelAlignedAllocatorGetMaxSize(&aligned), ~static_cast<KelSizeT>(16));
    EXPECT_EQ(KelAllocatorGetMaxSize(KelAlignedAllocatorGetBase(&aligned)), kelSizeTMax);
    EXPECT_EQ(KelAllocatorGetUserData(KelAlignedAllocatorGetBase(&aligned)), nullptr);

    void *block = KelAllocatorAllocate(KelAlignedAllocatorGetBase(&aligned), 10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    KelAllocatorDeallocate(KelAlignedAllocatorGetBase(&aligned), block, 10);
    KelAlignedAllocatorDestruct(&aligned);
    // Destruct clears the parent pointer, so the object must be constructed again before it can
    // serve another block.
    EXPECT_EQ(KelAlignedAllocatorGetAllocator(&aligned), nullptr);
}

// Every block is aligned, lies inside one parent block of exactly
// size + alignment + 4 bytes, and goes back to the parent with that size
// (the test allocator checks the size on free).
TEST(KelAlignedAllocatorTest, BlocksAreAlignedAndFreedWithTheirParentSize) {
    // 128 is the highest power of two a KelUint8 can hold, so the list covers all the alignments
    // of that kind.
    for (KelUint8 alignment : {1, 2, 4, 8, 16, 32, 64, 128}) {
        KelTestAllocator parent;
        KelAlignedAllocator aligned;
        KelAlignedAllocatorConstruct(&aligned, alignment, parent.Get());
        KelAllocator *a = KelAlignedAllocatorGetBase(&aligned);

        struct Block {
            void *p;
            KelSizeT size;
        };
        std::vector<Block> blocks;
        // The step widens with the size (0, 1, 2 up to 8, then 10, 12), which keeps small sizes
        // dense. Size 0 must also yield a real, aligned block.
        for (KelSizeT size = 0; size < 300; size += 1 + size / 8) {
            size_t before = parent.BytesLive();
            void *p = KelAllocatorAllocate(a, size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(parent.BytesLive() - before, size + alignment + 4);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << "alignment " << int(alignment);
            memset(p, 0x5A, size);  // the whole block is usable
            blocks.push_back({p, size});
        }
        EXPECT_EQ(parent.BlocksLive(), blocks.size());

        // Free in an order different from allocation.
        for (size_t i = 0; i < blocks.size(); i += 2) {
            KelAllocatorDeallocate(a, blocks[i].p, blocks[i].size);
        }
        for (size_t i = 1; i < blocks.size(); i += 2) {
            KelAllocatorDeallocate(a, blocks[i].p, blocks[i].size);
        }
        EXPECT_EQ(parent.BlocksLive(), 0u);
        EXPECT_TRUE(parent.Errors().empty());
    }
}

TEST(KelAlignedAllocatorTest, CopyServesBlocksOfTheOriginal) {
    KelTestAllocator parent;
    KelAlignedAllocator original;
    KelAlignedAllocator copy;
    KelAlignedAllocatorConstruct(&original, 64, parent.Get());
    ASSERT_EQ(KelAlignedAllocatorConstructCopy(&copy, &original), &copy);
    EXPECT_EQ(KelAlignedAllocatorGetAlignment(&copy), 64);
    EXPECT_EQ(KelAlignedAllocatorGetAllocator(&copy), parent.Get());

    void *p = KelAllocatorAllocate(KelAlignedAllocatorGetBase(&copy), 33);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    // The block came from the copy but is freed through the original. That works because both have
    // alignment 64 and the same parent, and because no record of the block is tied to the object
    // that served it.
    KelAllocatorDeallocate(KelAlignedAllocatorGetBase(&original), p, 33);
}

TEST(KelAlignedAllocatorTest, FailsWhenTheParentCannotServe) {
    KelTestAllocator parent;
    KelAlignedAllocator aligned;
    KelAlignedAllocatorConstruct(&aligned, 32, parent.Get());
    KelAllocator *a = KelAlignedAllocatorGetBase(&aligned);

    parent.FailNth(1);
    EXPECT_EQ(KelAllocatorAllocate(a, 100), nullptr);

    // Sizes whose parent block would overflow or exceed the parent's
    // maximum fail without asking the parent.
    parent.SetMaxSize(1000);
    size_t calls = parent.AllocationCalls();
    // Adding 32 + 4 to this size wraps around to 25, which would look like a small request the
    // parent could serve.
    EXPECT_EQ(KelAllocatorAllocate(a, kelSizeTMax - 10), nullptr);
    // This is 965 bytes, and 965 + 36 = 1001 is one over the limit; the 964 bytes requested below
    // come to exactly 1000 and fit.
    EXPECT_EQ(KelAllocatorAllocate(a, 1000 - 32 - 4 + 1), nullptr);
    EXPECT_EQ(parent.AllocationCalls(), calls);

    void *p = KelAllocatorAllocate(a, 1000 - 32 - 4);
    ASSERT_NE(p, nullptr);
    KelAllocatorDeallocate(a, p, 1000 - 32 - 4);
}

}  // namespace
