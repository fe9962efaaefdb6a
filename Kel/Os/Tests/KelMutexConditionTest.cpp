/*
 * Runs mutexes, conditions and semaphores against real threads. Tests that need a blocked thread
 * first poll a waiting count, and only then notify, release or move the clock, so the outcome
 * doesn't depend on thread start-up time. The condition tests share a fixture whose flag is read
 * and written under its mutex while waiters run. Deadlines are mostly driven by a test clock,
 * which the fixture switches off again at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelTime.h"

namespace {

TEST(KelMutexTest, IsRecursiveForItsOwnerOnly) {
    KelMutex m;
    ASSERT_EQ(&m, KelMutexConstruct(&m));
    ASSERT_EQ(0, KelMutexLock(&m));
    ASSERT_EQ(0, KelMutexLock(&m));  // the owner may lock again
    // Tries the lock from a fresh thread, because the owner's own attempt on a recursive mutex
    // would succeed. That thread also unlocks, as only the owner may, and is joined before the
    // result is read.
    auto otherThreadGetsIt = [&m] {
        bool got = false;
        std::thread([&] {
            got = pthread_mutex_trylock(&m.mutex) == 0;
            if (got) {
                pthread_mutex_unlock(&m.mutex);
            }
        }).join();
        return got;
    };
    EXPECT_FALSE(otherThreadGetsIt());
    ASSERT_EQ(0, KelMutexUnlock(&m));
    EXPECT_FALSE(otherThreadGetsIt());  // each lock needs its unlock
    ASSERT_EQ(0, KelMutexUnlock(&m));
    EXPECT_TRUE(otherThreadGetsIt());
    EXPECT_EQ(0, KelMutexDestruct(&m));
}

// A condition on a KelMutex with a flag as the waiters' predicate.
class KelConditionTest : public ::testing::Test {
  protected:
    // The mutex comes first because the condition is built on it; teardown destroys them in
    // reverse.
    void SetUp() override {
        ASSERT_TRUE(KelMutexConstruct(&mutex));
        ASSERT_TRUE(KelConditionConstruct(&cond, &mutex));
    }
    void TearDown() override {
        KelTimeSetTestClock_(false, 0);
        KelConditionDestruct(&cond);
        KelMutexDestruct(&mutex);
    }
    // Spins (without a timed sleep) until n threads wait on the condition.
    void AwaitWaiters(int n) {
        for (;;) {
            KelMutexLock(&mutex);
            // Waiters take the mutex before they wait, so a count read under it includes only
            // threads that have given it up inside the wait. The test is for equality: with more
            // or fewer than n waiters this would spin forever.
            int waiting = KelConditionGetNumWaiting(&cond);
            KelMutexUnlock(&mutex);
            if (waiting == n) {
                return;
            }
            std::this_thread::yield();
        }
    }

    KelMutex mutex;
    KelCondition cond;
    bool ready = false;
};

TEST_F(KelConditionTest, NotifyAllWakesEveryWaiterAndCountsThem) {
    EXPECT_EQ(&mutex.mutex, KelConditionGetMonitor(&cond));
    std::atomic<int> woken{0};
    std::thread waiters[3];
    for (auto &t : waiters) {
        t = std::thread([&] {
            KelMutexLock(&mutex);
            // The loop covers spurious wake-ups and a flag that was set before this thread got the
            // mutex.
            while (!ready) {
                KelConditionWait(&cond);
            }
            KelMutexUnlock(&mutex);
            ++woken;
        });
    }
    AwaitWaiters(3);
    KelMutexLock(&mutex);
    // Changing the flag under the mutex keeps the notification from falling between a waiter's
    // check and its wait.
    ready = true;
    KelConditionNotifyAll(&cond);
    KelMutexUnlock(&mutex);
    for (auto &t : waiters) {
        t.join();
    }
    EXPECT_EQ(3, woken.load());
    EXPECT_EQ(0, KelConditionGetNumWaiting(&cond));
}

TEST_F(KelConditionTest, TimedWaitEndsWhenTheTestClockPassesTheDeadline) {
    // Set before the waiter starts, so it never measures the deadline against the real clock. The
    // clock goes 100, 129, 130 against a deadline of 130.
    KelTimeSetTestClock_(true, KelTimeSecs(100));
    const KelTime deadline = KelTimeSecs(130);
    std::atomic<bool> timedOut{false};
    std::atomic<bool> done{false};
    std::atomic<int> waits{0};
    std::thread waiter([&] {
        KelMutexLock(&mutex);
        while (!ready) {
            ++waits;
            // A true result only means the deadline hasn't passed, so the loop checks the flag and
            // waits again.
            if (!KelConditionWaitUntil(&cond, deadline)) {
                timedOut = true;
                break;
            }
        }
        KelMutexUnlock(&mutex);
        done = true;
    });
    AwaitWaiters(1);
    KelTimeAdvanceTestClock_(KelTimeSecs(29));
    // One test second short of the deadline the waiter keeps waiting.
    int seen = waits;
    // Reaching seen + 3 means waits seen + 1 and seen + 2 both began at 129 and returned true.
    // Checking done ends the spin if the waiter gives up early, so the test fails instead of
    // hanging.
    while (waits < seen + 3 && !done) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(done);
    // The clock now equals the deadline, which already counts as passed.
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    waiter.join();
    EXPECT_TRUE(timedOut);
    EXPECT_FALSE(ready);
}

TEST_F(KelConditionTest, TimedWaitReturnsTrueWhenNotifiedBeforeTheDeadline) {
    // The clock stays at 0, so the deadline of 5 can't pass and only the notification can end the
    // wait successfully.
    KelTimeSetTestClock_(true, 0);
    bool timedOut = false;
    std::thread waiter([&] {
        KelMutexLock(&mutex);
        while (!ready) {
            if (!KelConditionWaitUntil_(&cond, KelTimeSecs(5))) {
                timedOut = true;
                break;
            }
        }
        KelMutexUnlock(&mutex);
    });
    AwaitWaiters(1);
    KelMutexLock(&mutex);
    ready = true;
    KelConditionNotify(&cond);
    KelMutexUnlock(&mutex);
    waiter.join();
    EXPECT_FALSE(timedOut);
}

TEST_F(KelConditionTest, PassedDeadlineDoesNotWait) {
    KelTimeSetTestClock_(true, KelTimeSecs(10));
    KelMutexLock(&mutex);
    // No other thread could notify and the test clock stands still, so the call has to return by
    // itself.
    EXPECT_FALSE(KelConditionWaitUntil(&cond, KelTimeSecs(10)));
    EXPECT_FALSE(KelConditionWaitUntil(&cond, 0));
    KelMutexUnlock(&mutex);
    // With the real clock too.
    KelTimeSetTestClock_(false, 0);
    KelMutexLock(&mutex);
    EXPECT_FALSE(KelConditionWaitUntil(&cond, KelTimeGetCurrentMonotonicTime() - 1));
    KelMutexUnlock(&mutex);
    EXPECT_EQ(0, KelConditionGetNumWaiting(&cond));
}

TEST(KelSemaphoreTest, CountsAndHandsUnitsToWaiters) {
    KelSemaphore s;
    ASSERT_EQ(&s, KelSemaphoreConstruct_(&s, 1));
    // Leaves no units, so the waiter below must block until the release.
    KelSemaphoreAcquire_(&s);  // the initial unit
    std::thread waiter([&] { KelSemaphoreAcquire_(&s); });
    while (KelPlatformSemaphoreGetWaiting(&s.semaphore) != 1) {
        std::this_thread::yield();
    }
    KelSemaphoreRelease_(&s);
    waiter.join();
    KelSemaphoreDestruct_(&s);
}

TEST(KelSemaphoreDeathTest, DestroyingWhileAThreadWaitsIsAnAssertion) {
    EXPECT_DEATH(
        {
            static KelSemaphore s;
            KelSemaphoreConstruct_(&s, 0);
            std::thread([] { KelSemaphoreAcquire_(&s); }).detach();
            while (KelPlatformSemaphoreGetWaiting(&s.semaphore) != 1) {
                std::this_thread::yield();
            }
            KelSemaphoreDestruct_(&s);
        },
        "Assertion failed: \\(ret == 0\\), function KelSemaphoreDestruct_");
}

}  // namespace
