/*
 * Checks the blocking half of the timer code: a sleeper that another thread can wake, a loop whose
 * threads sleep until a timer is due, and a reference count that runs a destroy callback. A test
 * clock set to 1000 s stands still until a test or its clock pump moves it. The loop tests start
 * timers while loop threads sleep, and a first-expiry notice then has to shorten that sleep. Since
 * the threads run at their own pace, progress is awaited by polling with WaitFor. Each timer is
 * destructed before the loop it belongs to.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Os/KelTimerLoop.h"
#include "Kel/Testing/KelTestTimerSupport.h"

namespace {

using keltest::WaitFor;

const KelTime kStart = KelTimeSecs(1000);

// ---- interruptable sleeper ----

class KelInterruptableSleeperTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(&s, KelInterruptableSleeperConstruct(&s)); }
    void TearDown() override {
        KelInterruptableSleeperDestruct(&s);
        KelTimeSetTestClock_(false, 0);
    }
    KelInterruptableSleeper s;
};

TEST_F(KelInterruptableSleeperTest, AWakeIsKeptForTheNextSleepAndCountsOnce) {
    KelTimeSetTestClock_(true, kStart);  // nothing moves the clock: only a wake ends these sleeps
    EXPECT_TRUE(KelInterruptableSleeperWake(&s));
    EXPECT_TRUE(KelInterruptableSleeperWake(&s));
    // A sleep returns true when a wake ended it and false when its time had come. The clock stands
    // still, so the true here can come only from the wakes above.
    EXPECT_TRUE(KelInterruptableSleeperSleep(&s, KelTimeSecs(10)));
    EXPECT_FALSE(KelInterruptableSleeperSleep(&s, 0));  // the two wakes were one
    EXPECT_TRUE(KelInterruptableSleeperWake(&s));
    EXPECT_TRUE(KelInterruptableSleeperSleep(&s, KEL_TIME_INFINITE));
    EXPECT_TRUE(KelInterruptableSleeperWake(&s));
    EXPECT_TRUE(KelInterruptableSleeperSleepUntil(&s, KEL_TIME_INFINITE));
}

TEST_F(KelInterruptableSleeperTest, SleepsThatNeedNoWaitReturnFalseAtOnce) {
    KelTimeSetTestClock_(true, kStart);
    EXPECT_FALSE(KelInterruptableSleeperSleep(&s, 0));
    EXPECT_FALSE(KelInterruptableSleeperSleep(&s, -5));
    // SleepUntil takes a point on the clock, not a duration: 0 and 999 s lie before the current
    // 1000 s, and a deadline equal to the current time also counts as reached.
    EXPECT_FALSE(KelInterruptableSleeperSleepUntil(&s, 0));
    EXPECT_FALSE(KelInterruptableSleeperSleepUntil(&s, kStart - KelTimeSecs(1)));
    EXPECT_FALSE(KelInterruptableSleeperSleepUntil(&s, kStart));
}

TEST_F(KelInterruptableSleeperTest, TimedSleepsFollowTheMonotonicClock) {
    KelTimeSetTestClock_(true, kStart);
    // -1 means the sleep has not returned yet; afterwards it holds 0 for a timeout or 1 for a
    // wake.
    std::atomic<int> result{-1};
    keltest::Threads sleeper([&] { KelInterruptableSleeperWake(&s); });
    // The deadline is the fixed point 1005 s, so it makes no difference whether the thread falls
    // asleep before or after the clock is moved to 1004 s.
    sleeper.Start([&] { result = KelInterruptableSleeperSleepUntil(&s, kStart + KelTimeSecs(5)); });
    KelTimeAdvanceTestClock_(KelTimeSecs(4));
    // Not yet due on the monotonic clock: still asleep (checked over many
    // slices of the clock seam).
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(-1, result.load());
    }
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    sleeper.Join();
    EXPECT_EQ(0, result.load());

    // A duration counts from when the sleep begins; keep the clock moving
    // until it has passed.
    result = -1;
    sleeper.Start([&] { result = KelInterruptableSleeperSleep(&s, KelTimeSecs(3)); });
    // One step of 3 s would not do: if it came before the thread began its sleep, the sleep would
    // count from the later time and stay unfinished. Moving on by 100 ms at each poll ends it
    // whenever it began.
    EXPECT_TRUE(WaitFor([&] {
        KelTimeAdvanceTestClock_(KelTimeMsecs(100));
        return result.load() != -1;
    }));
    sleeper.Join();
    EXPECT_EQ(0, result.load());
}

TEST_F(KelInterruptableSleeperTest, AWakeFromAnotherThreadEndsAnUnlimitedSleep) {
    std::atomic<int> result{-1};
    keltest::Threads sleeper([&] { KelInterruptableSleeperWake(&s); });
    sleeper.Start([&] { result = KelInterruptableSleeperSleep(&s, KEL_TIME_INFINITE); });
    ASSERT_TRUE(WaitFor([&] {
        // Repeating the wake at each poll is harmless, because wakes that nobody has consumed yet
        // merge into one.
        KelInterruptableSleeperWake(&s);
        return result.load() != -1;
    }));
    sleeper.Join();
    EXPECT_EQ(1, result.load());
}

// ---- timer loop ----

class KelTimerLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelTimerManagerInitialize());
        KelTimeSetTestClock_(true, kStart);
    }
    void TearDown() override {
        // Tests that construct the loop themselves leave built false, so nothing is destructed
        // here a second time.
        if (built) {
            KelTimerLoopDestruct(&loop);
        }
        KelTimeSetTestClock_(false, 0);
        KelTimerManagerUninitialize();
    }
    void Make(const char *name, KelUint32 threads) {
        ASSERT_EQ(&loop, KelTimerLoopConstruct(&loop, name, KelThreadGetPriorityMin(), threads, alloc.Get()));
        built = true;
    }
    // Waits until thread i sleeps until the given expiry.
    bool AwaitSleepingUntil(KelUint32 i, KelTime expiry, KelUint64 minSleeps = 1) {
        KelTimerLoopThread *tlt = &loop.threads[i];
        return WaitFor([&] {
            // Count and expiry are read together under the thread's mutex, so both describe the
            // same sleep. minSleeps tells a new sleep from an earlier one that had the same
            // expiry.
            pthread_mutex_lock(&tlt->mutex);
            bool asleep = tlt->sleepCount >= minSleeps && tlt->nextExpiry == expiry;
            pthread_mutex_unlock(&tlt->mutex);
            return asleep;
        });
    }

    keltest::OsModules modules;
    KelTestAllocator alloc;
    KelTimerLoop loop{};
    bool built = false;
};

TEST_F(KelTimerLoopTest, ThreadsAreNamedAfterTheLoop) {
    Make("EpClient Timer Manager", 1);
    EXPECT_STREQ("EpClient Timer Manager-0", loop.threads[0].thread.name);
    EXPECT_EQ(&loop.manager, KelTimerLoopGetTimerManager(&loop));
    // The manager lies at the very start of the loop, so both have the same address.
    EXPECT_EQ(static_cast<void *>(&loop), static_cast<void *>(KelTimerLoopGetTimerManager(&loop)));
    KelTimerLoopDestruct(&loop);

    // The loop is destructed by hand and built again in the same storage; TearDown then destructs
    // the second one. Of the 40 characters the thread name keeps 31, which leaves no room for the
    // "-1" suffix.
    const std::string forty(40, 'x');
    Make(forty.c_str(), 2);
    EXPECT_EQ(std::string(31, 'x'), loop.threads[1].thread.name);
}

TEST_F(KelTimerLoopTest, ANewEarliestTimerWakesTheSleepingThread) {
    Make("Loop", 1);
    // The thread has to be in its unlimited sleep before the timer starts. Then the later sleep
    // until 1000.005 s can only result from the notice of a new first expiry.
    ASSERT_TRUE(AwaitSleepingUntil(0, KEL_TIME_INFINITE));

    std::atomic<int> fired{0};
    KelTimer t;
    KelTimerConstruct(&t, [](KelTimer *, void *d) { ++*static_cast<std::atomic<int> *>(d); }, &fired,
                      KelTimerLoopGetTimerManager(&loop));
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(5)));
    ASSERT_TRUE(AwaitSleepingUntil(0, kStart + KelTimeMsecs(5)));
    EXPECT_EQ(0, fired.load());
    // Taken while the thread sleeps towards the timer. Asking for one sleep more below makes sure
    // that the unlimited sleep seen there began after this one.
    const KelUint64 sleeps = KelTimerLoopGetSleepCount(&loop);

    KelTimeAdvanceTestClock_(KelTimeMsecs(5));
    ASSERT_TRUE(WaitFor([&] { return fired.load() == 1; }));
    // Then it sleeps without limit again.
    ASSERT_TRUE(AwaitSleepingUntil(0, KEL_TIME_INFINITE, sleeps + 1));
    KelTimerDestruct(&t);
}

TEST_F(KelTimerLoopTest, TimersStartedFromAnyThreadAllRun) {
    Make("Loop", 2);
    constexpr int kTimers = 200;
    std::atomic<int> fired{0};
    // Sized once, because the manager and the callbacks work with the timers' addresses, which
    // must not change while timers are in use.
    std::vector<KelTimer> timers(kTimers);
    for (KelTimer &t : timers) {
        KelTimerConstruct(&t, [](KelTimer *, void *d) { ++*static_cast<std::atomic<int> *>(d); }, &fired,
                          KelTimerLoopGetTimerManager(&loop));
    }
    // Starters race the loop threads, which keep executing and going back to
    // sleep while the clock moves: every first-expiry notice must be kept.
    keltest::ClockPump pump(kStart);
    pump.Start(KelTimeUsecs(50));
    keltest::Threads starters;
    for (int s = 0; s < 4; ++s) {
        starters.Start([&, s] {
            // Starter s takes timers s, s + 4, s + 8 and so on, so no timer is started by two
            // threads. The delays run from 100 to 700 microseconds: timer 9 gets 100 + 2 * 100 =
            // 300.
            for (int i = s; i < kTimers; i += 4) {
                EXPECT_TRUE(KelTimerStart(&timers[i], KelTimeUsecs(100 + (i % 7) * 100)));
                std::this_thread::yield();
            }
        });
    }
    starters.Join();
    EXPECT_TRUE(WaitFor([&] { return fired.load() == kTimers; }));
    pump.Stop();
    for (KelTimer &t : timers) {
        KelTimerDestruct(&t);
    }
}

// A restart from another thread that waited for the running callback lands
// just as the loop thread leaves the execution: its first-expiry notice
// must survive the loop thread storing the execution's result.
constexpr int kRounds = 300;

TEST_F(KelTimerLoopTest, ANoticeDuringTheExecutionIsNotLost) {
    Make("Loop", 1);
    // The handshake between callback and test thread: fired tells the test which round runs,
    // restarting tells the callback that a restart is on its way, and slot gives access to the
    // condition on which that restart waits.
    struct Shared {
        std::atomic<int> fired{0};
        std::atomic<bool> restarting{false};
        KelTimerManagerThread *slot;
    } shared;
    shared.slot = &loop.manager.threads[0];
    KelTimer t;
    KelTimerConstruct(&t, [](KelTimer *, void *d) {
        Shared *sh = static_cast<Shared *>(d);
        // Call 301 is the last one and no restart follows it, so it must return without waiting
        // for one.
        if (++sh->fired > kRounds) {
            return;
        }
        // Return only once the restart waits for this callback.
        WaitFor([&] { return sh->restarting.load() && KelConditionGetNumWaiting(&sh->slot->done) == 1; });
        // Cleared before returning, so that the next call waits for its own restart and does not
        // act on this round's flag.
        sh->restarting = false;
    }, &shared, KelTimerLoopGetTimerManager(&loop));
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    KelTimeAdvanceTestClock_(KelTimeMsecs(1));
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(WaitFor([&] { return shared.fired.load() == round; })) << round;
        shared.restarting = true;
        // Blocks until the running callback returns, then schedules the timer 1 ms ahead. The
        // clock may move only afterwards: that step makes the new expiry due, and a loop thread
        // that missed the notice would sleep on and fail the next wait.
        ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
        KelTimeAdvanceTestClock_(KelTimeMsecs(1));
    }
    ASSERT_TRUE(WaitFor([&] { return shared.fired.load() == kRounds + 1; }));
    KelTimerDestruct(&t);
}

TEST_F(KelTimerLoopTest, StopEndsEveryThreadAndPendingTimersNeverRun) {
    Make("Loop", 3);
    std::atomic<int> fired{0};
    KelTimer timers[3];
    for (KelTimer &t : timers) {
        KelTimerConstruct(&t, [](KelTimer *, void *d) { ++*static_cast<std::atomic<int> *>(d); }, &fired,
                          KelTimerLoopGetTimerManager(&loop));
        // Due at 1001 s, while the clock stays at 1000 s until the loop has stopped, so the timers
        // are still pending at the stop.
        ASSERT_TRUE(KelTimerStart(&t, KelTimeSecs(1)));
    }
    KelTimerLoopStop(&loop);
    for (KelUint32 i = 0; i < 3; ++i) {
        EXPECT_EQ(KEL_TIMER_LOOP_THREAD_STOPPED_, loop.threads[i].state);
    }
    KelTimeAdvanceTestClock_(KelTimeSecs(2));
    KelTimerLoopStop(&loop);  // a second stop finds nothing to do
    EXPECT_EQ(0, fired.load());
    for (KelTimer &t : timers) {
        KelTimerDestruct(&t);
    }
}

TEST_F(KelTimerLoopTest, ConstructionUndoesPartialWork) {
    // Fail each allocation in turn: every failure leaves nothing behind (the
    // heaps' reservations may fail without harm).
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        // A failed construction must have released its own memory and is not destructed; one that
        // succeeds in spite of the failed allocation has to be.
        if (KelTimerLoopConstruct(&loop, "Loop", KelThreadGetPriorityMin(), 2, alloc.Get()) == nullptr) {
            return false;
        }
        KelTimerLoopDestruct(&loop);
        return true;
    }, {.throughSuccesses = true});
    EXPECT_EQ(2u, failures);  // the slot array and the thread array
    // A priority the platform refuses fails the thread's construction.
    EXPECT_EQ(nullptr, KelTimerLoopConstruct(&loop, "Bad", KelThreadGetPriorityMax() + 1, 2, alloc.Get()));
    EXPECT_EQ(0u, alloc.BlocksLive());
}

// ---- reference-counted objects ----

struct Counted {
    // The destroy callback receives a pointer to this header and casts it back to Counted, which
    // works only while the header is the first member.
    KelReferenceCountedObject header;  // first
    std::atomic<int> *destroyed;
};

TEST(KelReferenceCountedObjectTest, TheLastReleaseDestroysOnce) {
    std::atomic<int> destroyed{0};
    Counted c{{}, &destroyed};
    auto destroy = [](KelReferenceCountedObject *o) { ++*reinterpret_cast<Counted *>(o)->destroyed; };
    ASSERT_EQ(&c.header, KelReferenceCountedObjectConstruct(&c.header, destroy));
    // Construction already counts as one reference, so a single removal brings the count to 0 and
    // runs the callback.
    EXPECT_EQ(0, KelReferenceCountedObjectRemoveReference(&c.header));
    EXPECT_EQ(1, destroyed.load());

    KelReferenceCountedObjectConstruct(&c.header, destroy);
    keltest::Threads threads;
    for (int t = 0; t < 8; ++t) {
        threads.Start([&] {
            for (int i = 0; i < 10000; ++i) {
                KelReferenceCountedObjectAddReference(&c.header);
                KelReferenceCountedObjectAddReference(&c.header);
                // The reference from the construction is held throughout, so whatever the 8
                // threads do, a removal here leaves at least 1 and must not destroy the object.
                EXPECT_GT(KelReferenceCountedObjectRemoveReference(&c.header), 0);
                EXPECT_GT(KelReferenceCountedObjectRemoveReference(&c.header), 0);
            }
        });
    }
    threads.Join();
    EXPECT_EQ(1, destroyed.load());
    EXPECT_EQ(0, KelReferenceCountedObjectRemoveReference(&c.header));
    EXPECT_EQ(2, destroyed.load());
    // The count is already 0, so this would take it to -1. The death test runs the statement in a
    // child process, and the object in this process stays as it was.
    EXPECT_DEATH(KelReferenceCountedObjectRemoveReference(&c.header), "count >= 0");
    KelReferenceCountedObjectDestruct(&c.header);
}

}  // namespace
