#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Kel/Os/KelRandom.h"

namespace {

class KelRandomTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelRandomInitialize()); }
    void TearDown() override { KelRandomUninitialize(); }
};

// Outside the module's lifetime there is no mutex to take: a plain false.
TEST(KelRandomLifetimeTest, RefusesBeforeStartAndAfterStop) {
    KelUint32 word = 0;
    EXPECT_FALSE(KelRandomGetBytes(&word, sizeof word));
    ASSERT_TRUE(KelRandomInitialize());
    EXPECT_TRUE(KelRandomGetBytes(&word, sizeof word));
    KelRandomUninitialize();
    EXPECT_FALSE(KelRandomGetBytes(&word, sizeof word));
}

TEST_F(KelRandomTest, ServesSmallRequestsFromTheCacheAndLargeOnesDirectly) {
    struct Step {
        KelSizeT size;
        KelSizeT cachedAfter;
    };
    // 501 = 500 generated straight into the buffer + 1 from a fresh cache;
    // two requests of 500 refill twice; 300 after 300 refills and drops 200.
    const Step steps[] = {{501, 499}, {500, 0}, {500, 0}, {300, 200}, {300, 200}, {200, 0}, {0, 0}, {1200, 300}};
    EXPECT_EQ(0u, KelRandomGetCachedByteCount_());
    std::vector<KelUint8> buffer(1300);
    for (const Step &s : steps) {
        ASSERT_TRUE(KelRandomGetBytes(buffer.data(), s.size));
        EXPECT_EQ(s.cachedAfter, KelRandomGetCachedByteCount_()) << s.size;
    }
}

TEST_F(KelRandomTest, SizeZeroTouchesNothing) {
    KelUint8 byte = 0xA5;
    EXPECT_TRUE(KelRandomGetBytes(&byte, 0));
    EXPECT_EQ(0xA5, byte);
}

TEST_F(KelRandomTest, BytesLookRandomAndAreNeverRepeated) {
    // 16-byte blocks drawn one after another, from the cache and around it,
    // on several threads: no two are equal, and every byte value shows up.
    std::vector<std::vector<KelUint8>> blocks(4);
    std::vector<std::thread> threads;
    for (auto &b : blocks) {
        threads.emplace_back([&b] {
            b.resize(16 * 400);
            for (size_t i = 0; i < 400; ++i) {
                ASSERT_TRUE(KelRandomGetBytes(b.data() + 16 * i, 16));
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::set<std::vector<KelUint8>> seen;
    std::set<KelUint8> values;
    for (const auto &b : blocks) {
        for (size_t i = 0; i < 400; ++i) {
            std::vector<KelUint8> block(b.begin() + 16 * i, b.begin() + 16 * (i + 1));
            EXPECT_TRUE(seen.insert(block).second);
            values.insert(block.begin(), block.end());
        }
    }
    EXPECT_EQ(256u, values.size());
}

TEST_F(KelRandomTest, SimulatorServesTheSameSource) {
    KelRandomSimulator simulator;
    KelRandomSource *source = KelRandomSimulatorGetBase(KelRandomSimulatorConstruct(&simulator));
    EXPECT_EQ(static_cast<void *>(&simulator), static_cast<void *>(source));
    KelUint8 a[32] = {}, zero[32] = {};
    ASSERT_TRUE(KelRandomSourceGenerateBytes(source, a, sizeof a));
    EXPECT_NE(0, memcmp(a, zero, sizeof a));
    EXPECT_EQ(500u - 32u, KelRandomGetCachedByteCount_());
    KelRandomSimulatorDestruct(&simulator);
}

}  // namespace
