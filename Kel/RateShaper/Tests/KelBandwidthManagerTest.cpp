/*
 * Checks that the bandwidth manager passes each call to the shaper or rate tracker of the slot it
 * names and refuses slots that do not exist. The fixture builds a manager with a video slot, an
 * empty middle slot and a data slot on top of a timer manager, and records what the send and drop
 * callbacks receive. Accepted packets wait in their shaper until the timers run, so tests either
 * execute the timers or hold packets back with a bandwidth of 0. The last test builds managers
 * while allocations fail.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kel/RateShaper/KelBandwidthManager.h"
#include "Kel/RateShaper/Tests/KelRateShaperTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using keltest::kMs;
using keltest::kSec;
using keltest::kT0;

struct ManagerFixture : ::testing::Test {
    keltest::TestClock clock;
    KelTestAllocator alloc;
    KelTimerManager timers;
    KelBandwidthManager manager;
    // Indexed by source number. The empty entry in the middle gives source 1 a capacity of 0: the
    // slot is there but takes no packets, unlike source 3, which has no shaper at all.
    KelRateShaperConfig configs[KEL_BANDWIDTH_MANAGER_PRESENT_SOURCES] = {
        KelRateShaperConfigVideo(), {}, KelRateShaperConfigData()};
    std::vector<void *> sent, dropped;
    // Tells TearDown whether there is a manager to destruct, since gtest calls TearDown even after
    // an assertion in SetUp has failed.
    bool built = false;

    void SetUp() override {
        ASSERT_TRUE(KelRateShaperInitialize());
        ASSERT_TRUE(KelTimerManagerConstruct(&timers, 16, 1, alloc.Get()));
        ASSERT_TRUE(KelBandwidthManagerConstruct(&manager, alloc.Get(), &timers, this, Send, Drop, configs));
        built = true;
    }
    void TearDown() override {
        if (built) {
            KelBandwidthManagerDestruct(&manager);
        }
        // The manager was given a pointer to these timers, so they must outlive it.
        KelTimerManagerDestruct(&timers);
        KelRateShaperUninitialize();
    }
    static KelBool Send(void *user, void *packet, KelUint32, KelUint32) {
        static_cast<ManagerFixture *>(user)->sent.push_back(packet);
        return true;
    }
    static void Drop(void *user, void *packet) { static_cast<ManagerFixture *>(user)->dropped.push_back(packet); }
    // Turns a small number into a packet pointer. The tests only compare such pointers and never
    // read through them.
    void *P(uintptr_t id) { return reinterpret_cast<void *>(id); }
};

TEST_F(ManagerFixture, SlotsForwardToTheirShapers) {
    EXPECT_STREQ("[Video]", KelBandwidthManagerGetDescription(&manager, 0));
    EXPECT_STREQ("[Data ]", KelBandwidthManagerGetDescription(&manager, 2));
    EXPECT_TRUE(KelBandwidthManagerSetDescription(&manager, "Video", 0));
    // The slot's own tag stays in front, and the text given is added between it and a colon.
    EXPECT_STREQ("[Video] Video : ", KelBandwidthManagerGetDescription(&manager, 0));
    EXPECT_TRUE(KelBandwidthManagerSend(&manager, 0, P(1), 100, 1, 1, KEL_RATE_SHAPER_NORM, 0, 1));
    EXPECT_FALSE(KelBandwidthManagerSend(&manager, 1, P(2), 100, 1, 1, KEL_RATE_SHAPER_NORM, 0, 1))
        << "a slot configured with capacity 0 accepts nothing";
    EXPECT_TRUE(KelBandwidthManagerSetAvailBandwidth(&manager, 2, 64000));
    EXPECT_EQ(64000u, KelBandwidthManagerGetAvailBandwidth(&manager, 2));
    // Sending only queues the packet; running the timers hands it to the Send callback. The
    // refused P(2) must not appear.
    KelTimerManagerExecute(&timers, 0);
    EXPECT_EQ(std::vector<void *>{P(1)}, sent);
}

// Each call has a neutral answer for a missing slot, namely false, 0 or null, so callers need no
// range check of their own.
TEST_F(ManagerFixture, AbsentSlotsRefuse) {
    for (KelUint32 source : {3u, 4u, 7u}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(KelBandwidthManagerSend(&manager, source, P(1), 100, 1, 1, 1, 0, 1));
        EXPECT_FALSE(KelBandwidthManagerSetAvailBandwidth(&manager, source, 1000));
        EXPECT_EQ(0u, KelBandwidthManagerGetAvailBandwidth(&manager, source));
        EXPECT_EQ(nullptr, KelBandwidthManagerGetRateShaper(&manager, source));
        EXPECT_EQ(nullptr, KelBandwidthManagerGetDescription(&manager, source));
        EXPECT_FALSE(KelBandwidthManagerStartSource(&manager, source));
        EXPECT_FALSE(KelBandwidthManagerStopSource(&manager, source));
        EXPECT_FALSE(KelBandwidthManagerRegisterLeakyBucketThreshold(&manager, source, 1, 2, nullptr, nullptr));
        EXPECT_EQ(0u, KelBandwidthManagerRemoveSourceFromLeakyBucket(&manager, source, 1, 0, 0));
        KelUint32 d = 9, p = 9, dr = 9, l = 9;
        EXPECT_FALSE(KelBandwidthManagerGetLeakyBucketSts(&manager, source, 1, 0, 0, &d, &p, &dr, &l));
        EXPECT_EQ(nullptr, KelBandwidthManagerGetRateTracker(&manager, source, 0));
    }
}

TEST_F(ManagerFixture, BitRatesGoToTheSlotOrTheOverallTracker) {
    // The rows depend on their order, because they share one manager. The overall tracker reads
    // 8,000 in the third row, so the first two did not feed it. Category 9 lies past the slot's
    // own trackers and falls to the overall one, which makes 16,000. Source 3 has no tracker, and
    // its update is dropped.
    const struct {
        KelUint32 source, category;
        KelRateTracker *expected;
        KelUint32 rate;  // after this case's 8,000 went in
    } cases[] = {
        {0, 0, &manager.sources[0].trackers[0], 8000},
        {2, 8, &manager.sources[2].trackers[8], 8000},
        {5, 0, &manager.overall, 8000},
        {0, 9, &manager.overall, 16000},
        {3, 0, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source * 10 + c.category);
        EXPECT_EQ(c.expected, KelBandwidthManagerGetBitRateTracker(&manager, c.source, c.category));
        KelBandwidthManagerUpdateBitRate(&manager, c.source, c.category, 8000, kT0);
        // Read one second after the update, so 8,000 counted gives a rate of 8,000.
        EXPECT_EQ(c.rate, KelBandwidthManagerGetBitRate(&manager, c.source, c.category, kT0 + kSec));
    }
    KelBandwidthManagerStopSource(&manager, KEL_BANDWIDTH_MANAGER_ALL_SOURCES);
    EXPECT_EQ(0u, KelBandwidthManagerGetBitRate(&manager, 5, 9, kT0 + kSec));
    EXPECT_EQ(nullptr, KelBandwidthManagerGetBitRateTracker(&manager, 0, 0));
    EXPECT_FALSE(KelBandwidthManagerSend(&manager, 0, P(1), 100, 1, 1, 1, 0, 1)) << "shapers stopped too";
    // Starting a source revives its shaper but not its tracker, so after a stop of all sources
    // packets flow again while bit rates stay uncounted.
    EXPECT_TRUE(KelBandwidthManagerStartSource(&manager, 0));
    EXPECT_TRUE(KelBandwidthManagerSend(&manager, 0, P(1), 100, 1, 1, 1, 0, 1));
    EXPECT_EQ(nullptr, KelBandwidthManagerGetBitRateTracker(&manager, 0, 0)) << "the stop mark stays";
}

TEST_F(ManagerFixture, RemovingASourceKeepsItsCategoryZeroPackets) {
    // With no bandwidth nothing leaves the queue, so the counts below depend only on what is
    // removed.
    KelBandwidthManagerSetAvailBandwidth(&manager, 0, 0);
    for (uintptr_t i = 1; i <= 4; ++i) {
        KelBandwidthManagerSend(&manager, 0, P(i), 100, 1, static_cast<KelUint16>(i), KEL_RATE_SHAPER_NORM,
                                static_cast<KelUint32>(i % 2), 9);
    }
    // Packets 1 and 3 carry category 1 and are removed; 2 and 4 carry category 0 and stay, which
    // leaves 2 * 100 = 200 bytes.
    EXPECT_EQ(2u, KelBandwidthManagerRemoveSourceFromLeakyBucket(&manager, 0, 9, 0, 0));
    KelUint32 packets = 0, bytes = 0;
    KelBandwidthManagerGetLeakyBucketFullness(&manager, 0, KEL_RATE_SHAPER_NORM, nullptr, &packets, &bytes);
    EXPECT_EQ(200u, bytes);
    KelBandwidthManagerShutDownSource(&manager, KEL_BANDWIDTH_MANAGER_ALL_SOURCES);
    // The two removed packets and the two left at shutdown all came through the Drop callback, so
    // the owner gets each packet back.
    EXPECT_EQ(4u, dropped.size());
}

TEST_F(ManagerFixture, LastReallocationTimeIsKept) {
    EXPECT_EQ(0, KelBandwidthManagerGetLastReallocTime(&manager));
    KelBandwidthManagerSetLastReallocTime(&manager, kT0 + 5 * kMs);
    EXPECT_EQ(kT0 + 5 * kMs, KelBandwidthManagerGetLastReallocTime(&manager));
}

TEST(KelBandwidthManager, ConstructionFailuresUnwind) {
    ASSERT_TRUE(KelRateShaperInitialize());
    KelTestAllocator alloc;
    KelTimerManager timers;
    ASSERT_TRUE(KelTimerManagerConstruct(&timers, 16, 1, alloc.Get()));
    const KelRateShaperConfig configs[3] = {KelRateShaperConfigVideo(), {}, KelRateShaperConfigData()};
    // Fails the first allocation, then the second, and so on, until a construct gets through with
    // none failing. That visits every point where construction can break off.
    for (size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        alloc.FailNth(n);
        KelBandwidthManager m;
        if (KelBandwidthManagerConstruct(&m, alloc.Get(), &timers, nullptr, nullptr, nullptr, configs)) {
            // Cancels the failure still pending, so it cannot strike after the successful
            // construct.
            alloc.FailNone();
            KelBandwidthManagerDestruct(&m);
            break;
        }
        // Ends the loop should construction keep failing for a reason other than the allocator.
        ASSERT_LT(n, 100u);
    }
    KelTimerManagerDestruct(&timers);
    KelRateShaperUninitialize();
}

}  // namespace
