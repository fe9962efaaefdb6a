#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Kel/Os/KelSpinWait.h"

namespace {

TEST(KelSpinWaitTest, SpinReportsWhetherTheCountWasReached) {
    KelSpinCount c;
    KelSpinCountAdd(&c, 10);
    KelSpinCountAdd(&c, 10);
    EXPECT_TRUE(KelSpinWaitSpin(&c.value, 2, 0));
    EXPECT_TRUE(KelSpinWaitSpin(&c.value, 1, 0));
    EXPECT_FALSE(KelSpinWaitSpin(&c.value, 3, 0));  // gives up once the (zero) spin is over
    EXPECT_EQ(3u, KelSpinCountAdd(&c, 3));
    KelSpinCountWaitFor(&c, 3, 0);  // reached: returns without sleeping
    EXPECT_EQ(0u, c.sleepers.load());
    KelSpinCountReset(&c);
    EXPECT_FALSE(KelSpinWaitSpin(&c.value, 1, 0));
}

// Threads meeting in rounds as a barrier: each writes its slot, arrives, and
// after the round's last arrival every thread reads every slot. With no spin
// the waiters sleep and are woken; with one they mostly catch it spinning.
TEST(KelSpinWaitTest, ABarrierOfArrivalsSeesEveryThreadsWrites) {
    constexpr KelUint32 threads = 4, rounds = 200;
    for (const KelInt64 spinNs : {KelInt64{0}, kelSpinWaitNs}) {
        std::vector<KelSpinCount> arrived(rounds);
        std::vector<KelUint32> slots(threads * rounds, 0);
        std::vector<KelUint32> sums(threads, 0);
        std::vector<std::thread> pool;
        for (KelUint32 t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (KelUint32 r = 0; r < rounds; ++r) {
                    slots[r * threads + t] = r + t;
                    KelSpinCountAdd(&arrived[r], threads);
                    KelSpinCountWaitFor(&arrived[r], threads, spinNs);
                    for (KelUint32 j = 0; j < threads; ++j) sums[t] += slots[r * threads + j];
                }
            });
        for (std::thread &th : pool) th.join();
        const KelUint32 expected = rounds * (threads * (threads - 1) / 2) + threads * (rounds * (rounds - 1) / 2);
        for (KelUint32 t = 0; t < threads; ++t) EXPECT_EQ(expected, sums[t]) << spinNs << " " << t;
        for (const KelSpinCount &c : arrived) EXPECT_EQ(0u, c.sleepers.load());
    }
}

// One waiter held asleep (no spin) until a late last add: it is woken.
TEST(KelSpinWaitTest, ASleepingWaiterIsWokenByTheAddThatReachesTheTarget) {
    KelSpinCount c;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        KelSpinCountWaitFor(&c, 2, 0);
        woke = true;
    });
    KelSpinCountAdd(&c, 2);
    // Until the waiter counts itself a sleeper; the first add did not wake it.
    while (c.sleepers.load() == 0) std::this_thread::yield();
    EXPECT_FALSE(woke.load());
    KelSpinCountAdd(&c, 2);
    waiter.join();
    EXPECT_TRUE(woke.load());
}

}  // namespace
