// The shaper under concurrent feeding from encoder-like threads while its
// timer runs on a driving thread of its own (the socket/timer loop's role);
// the test clock moves with the driver, so pacing needs no real waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Kel/Os/KelTimer.h"
#include "Kel/RateShaper/KelRateShaper.h"
#include "Kel/RateShaper/Tests/KelRateShaperTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestThreads.h"

namespace {

using keltest::kMs;

// The driving thread writes these through the callbacks while the test thread polls them, hence
// the atomics. The bytes field adds up packet pointer values, not packet lengths.
struct Counts {
    std::atomic<int> sent{0};
    std::atomic<int> dropped{0};
    std::atomic<long long> bytes{0};
};

TEST(KelRateShaperThreads, EveryPacketFedFromManyThreadsLeavesOnce) {
    keltest::TestClock clock;
    ASSERT_TRUE(KelRateShaperInitialize());
    KelTestAllocator alloc;
    KelTimerManager manager;
    ASSERT_TRUE(KelTimerManagerConstruct(&manager, 16, 1, alloc.Get()));
    Counts counts;
    KelRateShaper shaper;
    const KelRateShaperConfig config = KelRateShaperConfigVideo();
    ASSERT_TRUE(KelRateShaperConstruct(
        &shaper, &config, &manager, &counts,
        [](void *user, void *packet, KelUint32, KelUint32) -> KelBool {
            auto *c = static_cast<Counts *>(user);
            ++c->sent;
            c->bytes += reinterpret_cast<uintptr_t>(packet);
            return true;
        },
        [](void *user, void *) { ++static_cast<Counts *>(user)->dropped; }, alloc.Get()));
    // A packet of 1,000 bytes takes 0.4 ms at this rate, so all 1,200 need about 480 ms of test
    // time, or some 1,900 steps of the driver.
    KelRateShaperSetAvailBandwidth(&shaper, 20000000);

    constexpr int kFeeders = 3;
    constexpr int kPerFeeder = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    // Declared after the shaper, the counters and the flags its threads use, so it is destroyed
    // before them. The function passed in ends the driver's loop, which would otherwise run for
    // ever.
    keltest::Threads threads([&] { stop = true; });
    threads.Start([&] {
        while (!stop.load()) {
            KelTimerManagerExecute(&manager, 0);
            // Only this thread moves the clock; the feeders just read it.
            KelTimeAdvanceTestClock_(kMs / 4);
            std::this_thread::yield();
        }
    });
    for (int f = 0; f < kFeeders; ++f) {
        threads.Start([&, f] {
            for (int i = 1; i <= kPerFeeder; ++i) {
                // Categories 0 and 1 are never dropped for delay.
                if (KelRateShaperFeedPacket(&shaper, reinterpret_cast<void *>(static_cast<uintptr_t>(1000 + f)), 1000,
                                            static_cast<KelUint32>(i), static_cast<KelUint16>(i),
                                            KEL_RATE_SHAPER_NORM, static_cast<KelUint32>(i % 2),
                                            static_cast<KelUint32>(f))) {
                    ++queued;
                }
                // Reading the delay now and then sets queries against the feeds and the timer run.
                if (i % 50 == 0) {
                    KelRateShaperGetDelay(&shaper, KEL_RATE_SHAPER_NORM, KEL_RATE_SHAPER_ADELAY,
                                          KEL_RATE_SHAPER_STAT_AVERAGE, KelTimeGetCurrentMonotonicTime());
                }
            }
        });
    }
    EXPECT_TRUE(keltest::WaitFor([&] { return counts.sent.load() + counts.dropped.load() == kFeeders * kPerFeeder; },
                                 [&] { return static_cast<long long>(counts.sent.load()); }));
    // The driver must have stopped before the shaper is destructed below, as it may be inside a
    // timer run.
    stop = true;
    threads.Join();
    EXPECT_EQ(kFeeders * kPerFeeder, queued.load());
    EXPECT_EQ(kFeeders * kPerFeeder, counts.sent.load());
    EXPECT_EQ(0, counts.dropped.load());
    // The sum is 400 x 3,003 = 1,201,200. Each feeder marks its packets with its own value, so one
    // lost packet made up for by a duplicate from another feeder would show here though the count
    // agrees.
    EXPECT_EQ(kPerFeeder * (1000LL + 1001 + 1002), counts.bytes.load()) << "each packet exactly once";
    KelRateShaperDestruct(&shaper);
    KelTimerManagerDestruct(&manager);
    KelRateShaperUninitialize();
}

}  // namespace
