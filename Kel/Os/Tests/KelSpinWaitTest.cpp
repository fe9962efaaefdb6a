#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Kel/Os/KelSpinWait.h"

namespace {

TEST(KelSpinWaitTest, SpinReportsWhetherTheCountWasReached) {
    std::atomic<KelUint32> count{2};
    EXPECT_TRUE(KelSpinWaitSpin(&count, 2, 0));
    EXPECT_TRUE(KelSpinWaitSpin(&count, 1, 0));
    EXPECT_FALSE(KelSpinWaitSpin(&count, 3, 0));  // gives up once the (zero) spin is over
    EXPECT_EQ(3u, KelSpinWaitAdd(&count));
    KelSpinWaitUntilAtLeast(&count, 3, 0);  // reached: returns without sleeping
}

// Threads meeting in rounds as a barrier: each writes its slot, arrives, and
// after the round's last arrival every thread reads every slot. With no spin
// the waiters sleep and are woken; with one they mostly catch it spinning.
TEST(KelSpinWaitTest, ABarrierOfArrivalsSeesEveryThreadsWrites) {
    constexpr KelUint32 threads = 4, rounds = 200;
    for (const KelInt64 spinNs : {KelInt64{0}, kelSpinWaitNs}) {
        std::vector<std::atomic<KelUint32>> arrived(rounds);
        std::vector<KelUint32> slots(threads * rounds, 0);
        std::vector<KelUint32> sums(threads, 0);
        std::vector<std::thread> pool;
        for (KelUint32 t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (KelUint32 r = 0; r < rounds; ++r) {
                    slots[r * threads + t] = r + t;
                    if (KelSpinWaitAdd(&arrived[r]) == threads) KelSpinWaitWake(&arrived[r]);
                    KelSpinWaitUntilAtLeast(&arrived[r], threads, spinNs);
                    for (KelUint32 j = 0; j < threads; ++j) sums[t] += slots[r * threads + j];
                }
            });
        for (std::thread &th : pool) th.join();
        const KelUint32 expected = rounds * (threads * (threads - 1) / 2) + threads * (rounds * (rounds - 1) / 2);
        for (KelUint32 t = 0; t < threads; ++t) EXPECT_EQ(expected, sums[t]) << spinNs << " " << t;
    }
}

}  // namespace
