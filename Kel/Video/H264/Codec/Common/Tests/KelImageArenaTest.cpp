#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelImageArena.h"

namespace {

bool OnLine(const void *p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }
bool On16(const void *p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Large blocks of the build lie in the arena's chunks on cache lines; small
// ones, and all after the seal, come 16-byte aligned from the parent; the
// arena and its chunks go with the last block, whichever thread frees it.
TEST(KelImageArena, BuildSealAndLastFree) {
    KelTestAllocator t;
    KelImageArena *arena = KelImageArenaCreate(t.Get());
    ASSERT_NE(arena, nullptr);
    KelAllocator *a = KelImageArenaGetAllocator(arena);
    const size_t sizes[] = {1 << 20, 100000, 3, 70000, 5u << 20};
    void *blocks[std::size(sizes)];
    for (size_t k = 0; k < std::size(sizes); ++k) {
        blocks[k] = KelAllocatorAllocate(a, sizes[k]);
        ASSERT_NE(blocks[k], nullptr);
        EXPECT_TRUE(sizes[k] < 65536 ? On16(blocks[k]) : OnLine(blocks[k])) << k;
        std::memset(blocks[k], static_cast<int>(k), sizes[k]);
    }
    // The large blocks share two chunks (the second for the 5 MiB one); the
    // small one is the parent's.
    const size_t chunkBlocks = t.BlocksLive();
    EXPECT_GE(KelImageArenaGetChunkBytes(arena), (6u << 20));
    for (size_t k = 0; k + 1 < std::size(sizes); ++k)
        for (size_t j = 0; j < sizes[k]; j += 4093)
            ASSERT_EQ(static_cast<const unsigned char *>(blocks[k])[j], k) << k;  // no overlap
    KelImageArenaSeal(arena);
    void *late = KelAllocatorAllocate(a, 1 << 20);
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(On16(late));
    EXPECT_EQ(t.BlocksLive(), chunkBlocks + 1);  // from the parent
    for (size_t k = 0; k < std::size(sizes); ++k) KelAllocatorDeallocate(a, blocks[k], sizes[k]);
    EXPECT_GT(t.BlocksLive(), 0u);  // still held by the late block
    std::thread other([&] { KelAllocatorDeallocate(a, late, 1 << 20); });
    other.join();
    EXPECT_EQ(t.BlocksLive(), 0u);
}

// Sealed with nothing live: gone at once. A parent that refuses the chunks
// leaves the blocks to the parent's own.
TEST(KelImageArena, EmptySealAndRefusedChunks) {
    KelTestAllocator t;
    KelImageArenaSeal(KelImageArenaCreate(t.Get()));
    EXPECT_EQ(t.BlocksLive(), 0u);

    KelImageArena *arena = KelImageArenaCreate(t.Get());
    ASSERT_NE(arena, nullptr);
    KelAllocator *a = KelImageArenaGetAllocator(arena);
    t.FailNth(1);  // the chunk
    void *b = KelAllocatorAllocate(a, 1 << 20);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(KelImageArenaGetChunkBytes(arena), 0u);
    t.FailNth(1, true);
    EXPECT_EQ(KelAllocatorAllocate(a, 1 << 20), nullptr);
    t.FailNone();
    KelImageArenaSeal(arena);
    KelAllocatorDeallocate(a, b, 1 << 20);
    EXPECT_EQ(t.BlocksLive(), 0u);
}

// Pictures built on an arena: planes on cache lines (the half-sample ones
// too), those of the spare allocator from the parent; nothing left once
// they are all destroyed, in any order.
TEST(KelImageArena, Pictures) {
    KelTestAllocator t;
    KelImageArena *arena = KelImageArenaCreate(t.Get());
    ASSERT_NE(arena, nullptr);
    KelAllocator *a = KelImageArenaGetAllocator(arena);
    KelAllocator *spare = KelImageArenaGetSpare(a);
    ASSERT_NE(spare, a);
    EXPECT_EQ(KelImageArenaGetSpare(t.Get()), t.Get());  // not an arena's
    KelImage ref, res, rare;
    ASSERT_EQ(KelImageConstruct(&ref, 320, 176, true, true, a), &ref);
    ASSERT_EQ(KelImageConstructResidue(&res, 320, 176, false, a), &res);
    const size_t before = t.BlocksLive();
    ASSERT_EQ(KelImageConstruct(&rare, 320, 176, true, true, spare), &rare);
    EXPECT_GE(t.BlocksLive(), before + 6);  // every plane the parent's
    KelImageArenaSeal(arena);
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(OnLine(ref.lumaBuf[k])) << k;
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(OnLine(rare.lumaBuf[k])) << k;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ref.lumaBuf[0]) % 16, 0u);
    KelImageDestruct(&ref);
    KelImageDestruct(&res);
    EXPECT_GT(t.BlocksLive(), 0u);  // the spare picture holds the arena
    KelImageDestruct(&rare);
    EXPECT_EQ(t.BlocksLive(), 0u);
}

}  // namespace
