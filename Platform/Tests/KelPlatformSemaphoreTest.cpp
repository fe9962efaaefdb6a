/*
 * Checks the counting semaphore: waking in arrival order, the limit on holders under contention,
 * and the upper end of the count. The tests drive it through acquire and release and read its
 * count and number of waiters between steps. The order test uses the number of waiters as a
 * meeting point, so that it knows each thread is queued before the next one starts.
 */
#include "Platform/KelPlatformSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Waits (without a timed sleep) until the semaphore has queued n waiters.
void WaitForWaiters(KelPlatformSemaphore *s, uint32_t n) {
    // The match is exact and has no time limit, so n must be a number that is reached and then
    // stays; here nothing is released while the threads queue up.
    while (KelPlatformSemaphoreGetWaiting(s) != n) {
        std::this_thread::yield();
    }
}

TEST(KelPlatformSemaphore, WakesWaitersInArrivalOrder) {
    KelPlatformSemaphore s;
    ASSERT_EQ(0, KelPlatformSemaphoreConstruct(&s, 0));
    constexpr int n = 6;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ASSERT_EQ(0, KelPlatformSemaphoreAcquire(&s));
            std::lock_guard<std::mutex> lock(m);
            order.push_back(i);
            cv.notify_all();
        });
        WaitForWaiters(&s, static_cast<uint32_t>(i + 1));  // thread i is queued before thread i + 1 starts
    }
    // Destruction is refused while threads wait, and the semaphore stays usable: the releases
    // below still work on it.
    EXPECT_EQ(EBUSY, KelPlatformSemaphoreDestruct(&s));

    for (int k = 0; k < n; ++k) {
        ASSERT_EQ(0, KelPlatformSemaphoreRelease(&s));
        std::unique_lock<std::mutex> lock(m);
        // Waiting for the woken thread's entry before the next release keeps the scheduler from
        // swapping two entries. For k = 2 the wait ends when order holds 3.
        cv.wait(lock, [&] { return order.size() == static_cast<size_t>(k + 1); });
        // A release goes to a waiter, never to the count, while anyone waits.
        EXPECT_EQ(0u, KelPlatformSemaphoreGetCount(&s));
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), order);
    EXPECT_EQ(0, KelPlatformSemaphoreDestruct(&s));
}

TEST(KelPlatformSemaphore, CountsUnitsUnderContention) {
    KelPlatformSemaphore s;
    constexpr uint32_t units = 3;
    ASSERT_EQ(0, KelPlatformSemaphoreConstruct(&s, units));
    std::atomic<int> holders{0};
    std::atomic<int> maxHolders{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(0, KelPlatformSemaphoreAcquire(&s));
                int now = ++holders;
                int seen = maxHolders.load();
                // Raises maxHolders to now. A failed exchange reloads seen, and the loop ends once
                // the stored maximum is at least now.
                while (now > seen && !maxHolders.compare_exchange_weak(seen, now)) {
                }
                // Yielding while the unit is held gives other threads a chance to overlap with
                // this one.
                std::this_thread::yield();
                --holders;
                ASSERT_EQ(0, KelPlatformSemaphoreRelease(&s));
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_LE(maxHolders.load(), static_cast<int>(units));
    // Overlap depends on the scheduler, so only one holder is certain.
    EXPECT_GE(maxHolders.load(), 1);
    EXPECT_EQ(units, KelPlatformSemaphoreGetCount(&s));
    EXPECT_EQ(0u, KelPlatformSemaphoreGetWaiting(&s));
    // The initial units are there to take without waiting.
    for (uint32_t i = 0; i < units; ++i) {
        EXPECT_EQ(0, KelPlatformSemaphoreAcquire(&s));
    }
    EXPECT_EQ(0u, KelPlatformSemaphoreGetCount(&s));
    EXPECT_EQ(0, KelPlatformSemaphoreDestruct(&s));
}

TEST(KelPlatformSemaphore, ReleaseRefusesToOverflowTheCount) {
    KelPlatformSemaphore s;
    // Starts at the largest count, where one more unit would wrap to 0. The release must fail and
    // leave the count as it was.
    ASSERT_EQ(0, KelPlatformSemaphoreConstruct(&s, UINT32_MAX));
    EXPECT_EQ(EOVERFLOW, KelPlatformSemaphoreRelease(&s));
    EXPECT_EQ(UINT32_MAX, KelPlatformSemaphoreGetCount(&s));
    EXPECT_EQ(0, KelPlatformSemaphoreDestruct(&s));
}

}  // namespace
