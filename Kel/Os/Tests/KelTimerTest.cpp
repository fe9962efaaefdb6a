/*
 * Checks timers and their manager without a loop: a test starts timers, moves a frozen clock and
 * calls Execute on a slot itself. An execution runs what is due in that slot and returns the next
 * expiry, or KEL_TIME_INFINITE if nothing is left. Where a callback must overlap a stop, restart
 * or destruction, a driver thread executes the slot, and the callback holds on until the other
 * thread is seen waiting on the slot's done condition. A counting allocator shows that timers and
 * managers give back their memory, also after failed allocations. The last test lets threads race
 * without such steering.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelTimer.h"
#include "Kel/Testing/KelTestTimerSupport.h"

namespace {

using keltest::WaitFor;

const KelTime kStart = KelTimeSecs(1000);

class KelTimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelTimerManagerInitialize());
        KelTimeSetTestClock_(true, kStart);
    }
    void TearDown() override {
        // Destructs the manager only if one was built; the timers of a test must be destructed
        // before this point, since they refer to the manager.
        if (built) {
            KelTimerManagerDestruct(&tm);
        }
        KelTimeSetTestClock_(false, 0);
        KelTimerManagerUninitialize();
    }
    void Make(KelUint32 slots = 1, KelSizeT capacity = 16) {
        ASSERT_EQ(&tm, KelTimerManagerConstruct(&tm, capacity, slots, alloc.Get()));
        built = true;
    }
    KelTime Now() { return KelTimeGetCurrentMonotonicTime(); }
    void Advance(KelTime d) { KelTimeAdvanceTestClock_(d); }
    KelTime Execute(KelUint32 slot = 0) { return KelTimerManagerExecute(&tm, slot); }
    KelTimerManagerThread *Slot(KelUint32 i = 0) { return &tm.threads[i]; }
    // Spins until n threads wait on the slot's done condition.
    void AwaitWaiters(int n, KelUint32 slot = 0) {
        // A failed wait marks the test as failed but returns only from this helper, so a callback
        // that uses it still runs to its end and releases whoever waits for it.
        ASSERT_TRUE(WaitFor([&] { return KelConditionGetNumWaiting(&Slot(slot)->done) == n; }));
    }

    keltest::OsModules modules;
    KelTestAllocator alloc;
    KelTimerManager tm{};
    bool built = false;
};

// Counts calls and runs an optional action inside the callback.
struct Probe {
    // Atomic because a callback may run on a driver thread while the test reads the count.
    std::atomic<int> calls{0};
    std::function<void(KelTimer *)> action;
    static void Callback(KelTimer *timer, void *userData) {
        Probe *p = static_cast<Probe *>(userData);
        // Counted before the action runs, so an action that looks at calls sees its own call
        // included: during the first callback the value is 1.
        ++p->calls;
        if (p->action) {
            p->action(timer);
        }
    }
};

TEST_F(KelTimerTest, ExecuteRunsOnlyDueTimersAndReturnsTheNextExpiry) {
    Make();
    // An empty slot has no next expiry, which is reported as the largest signed 64-bit value.
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFLL, Execute());

    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    EXPECT_FALSE(KelTimerStart(&t, 0));  // no delay is no start
    EXPECT_FALSE(KelTimerPending(&t));
    EXPECT_EQ(KEL_TIMER_CONSTRUCTED, t.status);

    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(10)));
    EXPECT_TRUE(KelTimerPending(&t));
    EXPECT_EQ(kStart + KelTimeMsecs(10), Execute());
    EXPECT_EQ(0, p.calls);
    // Brings the clock exactly to the expiry of 1000.010 s. Equal is enough: the timer is due.
    Advance(KelTimeMsecs(10));
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_EQ(1, p.calls);
    EXPECT_FALSE(KelTimerPending(&t));
    EXPECT_EQ(KEL_TIMER_STOPPED, t.status);
    EXPECT_EQ(0u, KelTimerManagerGetHeapSize(&tm, 0));

    // A restart of a pending timer moves it and reuses its block.
    ASSERT_TRUE(KelTimerStartAbsolute(&t, kStart + KelTimeSecs(5)));
    const KelTimerBlock *block = t.timerBlock;
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    EXPECT_EQ(block, t.timerBlock);
    EXPECT_EQ(Now() + KelTimeMsecs(1), Execute());
    // Stopping a pending timer cancels it; stopping again is harmless.
    EXPECT_TRUE(KelTimerStop(&t));
    EXPECT_TRUE(KelTimerStop(&t));
    EXPECT_FALSE(KelTimerPending(&t));
    // Passes both expiries, 1000.011 s and 1005 s, so a block left behind by the stop would run
    // now and raise the count.
    Advance(KelTimeSecs(10));
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_EQ(1, p.calls);
    KelTimerDestruct(&t);
    EXPECT_EQ(0, static_cast<int>(t.status));
    KelTimerDestruct(&t);  // a destroyed timer is left alone
    EXPECT_EQ(2u, alloc.BlocksLive());  // only the slot array and its heap remain
}

TEST_F(KelTimerTest, TimersGoRoundRobinOverTheSlots) {
    Make(3);
    KelTimer t[5];
    for (int i = 0; i < 5; ++i) {
        // Slots are given out in the order of construction, so the five timers get slots 0, 1, 2,
        // 0 and 1.
        KelTimerConstruct(&t[i], nullptr, nullptr, &tm);
        EXPECT_EQ(static_cast<KelUint32>(i % 3), t[i].tmt->index) << i;
    }
    // Each slot runs its own timers only; a null callback is allowed.
    ASSERT_TRUE(KelTimerStart(&t[1], KelTimeMsecs(1)));
    Advance(KelTimeMsecs(1));
    EXPECT_EQ(1u, KelTimerManagerGetHeapSize(&tm, 1));
    // The timer in slot 1 is due already, yet executing slot 0 must leave it in its heap.
    Execute(0);
    EXPECT_EQ(1u, KelTimerManagerGetHeapSize(&tm, 1));
    Execute(1);
    EXPECT_EQ(0u, KelTimerManagerGetHeapSize(&tm, 1));
    for (KelTimer &x : t) {
        KelTimerDestruct(&x);
    }
}

TEST_F(KelTimerTest, DueTimersRunInExpiryOrder) {
    Make();
    std::vector<int> order;
    struct Entry {
        std::vector<int> *order;
        int id;
    };
    auto callback = [](KelTimer *, void *d) {
        Entry *e = static_cast<Entry *>(d);
        e->order->push_back(e->id);
    };
    // Delays by id, deliberately unsorted. At 35 ms the ids 1 (10 ms), 3 (20 ms) and 0 (30 ms) are
    // due and 40 ms is returned as next; at 50 ms ids 4 and 2 follow.
    const KelTime delays[5] = {KelTimeMsecs(30), KelTimeMsecs(10), KelTimeMsecs(50), KelTimeMsecs(20),
                               KelTimeMsecs(40)};
    Entry entries[5];
    KelTimer timers[5];
    for (int i = 0; i < 5; ++i) {
        entries[i] = {&order, i};
        KelTimerConstruct(&timers[i], callback, &entries[i], &tm);
        ASSERT_TRUE(KelTimerStart(&timers[i], delays[i]));
    }
    EXPECT_EQ(kStart + KelTimeMsecs(10), Execute());
    Advance(KelTimeMsecs(35));
    EXPECT_EQ(kStart + KelTimeMsecs(40), Execute());
    EXPECT_EQ((std::vector<int>{1, 3, 0}), order);
    Advance(KelTimeMsecs(15));
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_EQ((std::vector<int>{1, 3, 0, 4, 2}), order);
    for (KelTimer &t : timers) {
        KelTimerDestruct(&t);
    }
}

// The heap orders by "earlier or equal", so a block pushed with the same
// expiry as one above it rises above it: the timer started later runs first.
TEST_F(KelTimerTest, EqualExpiriesRunInReverseStartOrder) {
    Make();
    // One manager serves both rounds, since the first leaves its heap empty. The clock has moved
    // on by then, which is why the common expiry is computed anew from Now().
    for (int count : {2, 3}) {
        std::vector<int> order;
        struct Entry {
            std::vector<int> *order;
            int id;
        };
        auto callback = [](KelTimer *, void *d) {
            Entry *e = static_cast<Entry *>(d);
            e->order->push_back(e->id);
        };
        const KelTime at = Now() + KelTimeMsecs(20);
        Entry entries[3];
        KelTimer timers[3];
        for (int i = 0; i < count; ++i) {
            entries[i] = {&order, i};
            KelTimerConstruct(&timers[i], callback, &entries[i], &tm);
            // An absolute expiry gives the timers exactly the same time, so only the heap's
            // handling of equal entries decides their order.
            ASSERT_TRUE(KelTimerStartAbsolute(&timers[i], at));
        }
        Advance(KelTimeMsecs(20));
        EXPECT_EQ(KEL_TIME_INFINITE, Execute());
        const std::vector<int> expected = count == 2 ? std::vector<int>{1, 0} : std::vector<int>{2, 1, 0};
        EXPECT_EQ(expected, order);
        for (int i = 0; i < count; ++i) {
            KelTimerDestruct(&timers[i]);
        }
    }
}

TEST_F(KelTimerTest, TheClockIsReadOncePerExecution) {
    Make();
    Probe slow, later;
    // The first execution starts at 1000.001 s and its callback moves the clock to 1000.011 s,
    // past B's expiry of 1000.005 s. B still has to wait, because the execution goes on using the
    // time it read at its start.
    slow.action = [&](KelTimer *) { Advance(KelTimeMsecs(10)); };  // B falls due while A runs
    KelTimer a, b;
    KelTimerConstruct(&a, Probe::Callback, &slow, &tm);
    KelTimerConstruct(&b, Probe::Callback, &later, &tm);
    ASSERT_TRUE(KelTimerStart(&a, KelTimeMsecs(1)));
    ASSERT_TRUE(KelTimerStart(&b, KelTimeMsecs(5)));
    Advance(KelTimeMsecs(1));
    // The returned expiry already lies in the past, which tells the caller to execute again
    // without sleeping.
    EXPECT_EQ(kStart + KelTimeMsecs(5), Execute());
    EXPECT_EQ(1, slow.calls);
    EXPECT_EQ(0, later.calls);
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_EQ(1, later.calls);
    KelTimerDestruct(&a);
    KelTimerDestruct(&b);
}

TEST_F(KelTimerTest, ACallbackRestartsItsOwnTimer) {
    Make();
    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    std::vector<bool> inside;
    p.action = [&](KelTimer *timer) {
        inside.push_back(KelTimerIsInTimerCallback(timer));
        // Calls 1 and 2 restart the timer and call 3 does not, so the series ends by itself after
        // three runs.
        if (p.calls < 3) {
            EXPECT_TRUE(KelTimerStart(timer, KelTimeMsecs(7)));
            inside.push_back(KelTimerIsInTimerCallback(timer));  // restarted: no longer the running scheduling
        }
    };
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    EXPECT_FALSE(KelTimerIsInTimerCallback(&t));
    Advance(KelTimeMsecs(1));
    // Runs once, and the restart is left for a later execution.
    EXPECT_EQ(Now() + KelTimeMsecs(7), Execute());
    EXPECT_EQ(1, p.calls);
    EXPECT_TRUE(KelTimerPending(&t));
    EXPECT_EQ(KEL_TIMER_STARTED, t.status);
    Advance(KelTimeMsecs(7));
    Execute();
    Advance(KelTimeMsecs(7));
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_EQ(3, p.calls);
    EXPECT_FALSE(KelTimerPending(&t));
    // Two entries each from calls 1 and 2, before and after the restart, and one from call 3,
    // which does not restart.
    EXPECT_EQ((std::vector<bool>{true, false, true, false, true}), inside);
    KelTimerDestruct(&t);
}

TEST_F(KelTimerTest, StopInsideTheCallbackReportsFalseAndLeavesTheTimerStopped) {
    Make();
    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    bool pendingInside = false;
    // Starts as true, so that the false expected below must have been written by the callback.
    KelBool stopResult = true;
    p.action = [&](KelTimer *timer) {
        // Restarted and stopped again: the stop still happens inside the callback.
        EXPECT_TRUE(KelTimerStart(timer, KelTimeMsecs(1)));
        // The stop removes the new scheduling, so nothing is pending afterwards. It still returns
        // false, because it cannot wait for the callback it is called from.
        stopResult = KelTimerStop(timer);
        pendingInside = KelTimerPending(timer);
    };
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    Advance(KelTimeMsecs(1));
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_FALSE(stopResult);
    EXPECT_FALSE(pendingInside);
    EXPECT_FALSE(KelTimerPending(&t));
    EXPECT_EQ(KEL_TIMER_STOPPED, t.status);

    // A plain stop inside: false, the running block stays with the timer
    // until the callback returns.
    p.action = [&](KelTimer *timer) {
        stopResult = KelTimerStop(timer);
        pendingInside = KelTimerPending(timer);
    };
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    Advance(KelTimeMsecs(1));
    Execute();
    EXPECT_FALSE(stopResult);
    EXPECT_TRUE(pendingInside);
    EXPECT_FALSE(KelTimerPending(&t));
    EXPECT_EQ(KEL_TIMER_STOPPED, t.status);
    // Moves the clock far past the old expiry: the count staying at 2 shows that the stop inside
    // the callback was final, although it returned false.
    Advance(KelTimeSecs(1));
    Execute();
    EXPECT_EQ(2, p.calls);

    // Stopped and started again inside: it runs again later.
    p.action = [&](KelTimer *timer) {
        // Only the third call stops and restarts. The fourth does nothing, so the timer ends
        // there.
        if (p.calls == 3) {
            EXPECT_FALSE(KelTimerStop(timer));
            EXPECT_TRUE(KelTimerStart(timer, KelTimeMsecs(2)));
        }
    };
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    Advance(KelTimeMsecs(1));
    Execute();
    EXPECT_TRUE(KelTimerPending(&t));
    Advance(KelTimeMsecs(2));
    Execute();
    EXPECT_EQ(4, p.calls);
    KelTimerDestruct(&t);
}

TEST_F(KelTimerTest, StopFromAnotherThreadWaitsForTheRunningCallback) {
    Make();
    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    // 0 before the callback, 1 once it runs, 2 when it is about to return. A stop that comes back
    // with phase at 2 has therefore waited for the callback.
    std::atomic<int> phase{0};
    KelBool restart = true;
    p.action = [&](KelTimer *timer) {
        phase = 1;
        AwaitWaiters(1);  // the stopper waits for this callback
        // The stopper is known to be waiting by now, so this start falls into the middle of the
        // stop and has to fail; otherwise the timer would be pending after a successful stop.
        restart = KelTimerStart(timer, KelTimeMsecs(1));
        phase = 2;
    };
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    Advance(KelTimeMsecs(1));
    keltest::Threads driver;
    // The callback blocks the thread that executes the slot, so a separate one is needed: this
    // thread must be free to call the stop that the callback waits for.
    driver.Start([&] { Execute(); });
    ASSERT_TRUE(WaitFor([&] { return phase == 1; }));
    EXPECT_TRUE(KelTimerStop(&t));
    EXPECT_EQ(2, phase);      // returned only after the callback
    EXPECT_FALSE(restart);    // a restart during the stop is refused
    EXPECT_FALSE(KelTimerPending(&t));
    EXPECT_EQ(KEL_TIMER_STOPPED, t.status);
    driver.Join();
    EXPECT_EQ(0u, KelTimerManagerGetHeapSize(&tm, 0));
    KelTimerDestruct(&t);
}

TEST_F(KelTimerTest, StopFromAnotherThreadAlsoWaitsWhenTheCallbackRestartedFirst) {
    Make();
    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    std::atomic<int> phase{0};
    p.action = [&](KelTimer *timer) {
        // This start succeeds, so when the stop comes there are two things to deal with: the new
        // block waiting in the heap and the callback still running. The stop has to remove the one
        // and wait for the other.
        EXPECT_TRUE(KelTimerStart(timer, KelTimeMsecs(1)));  // before the stop begins
        phase = 1;
        AwaitWaiters(1);
        phase = 2;
    };
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    Advance(KelTimeMsecs(1));
    keltest::Threads driver;
    driver.Start([&] { Execute(); });
    ASSERT_TRUE(WaitFor([&] { return phase == 1; }));
    EXPECT_TRUE(KelTimerStop(&t));
    EXPECT_EQ(2, phase);
    EXPECT_FALSE(KelTimerPending(&t));
    driver.Join();
    // The restart would have been due 1 ms after the first run. One second later nothing has run
    // again, so its block is really gone.
    Advance(KelTimeSecs(1));
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_EQ(1, p.calls);
    KelTimerDestruct(&t);
}

TEST_F(KelTimerTest, ResetFromAnotherThreadWaitsForTheRunningCallback) {
    Make();
    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    std::atomic<int> phase{0};
    p.action = [&](KelTimer *) {
        // The second call is executed by the test thread, with nobody waiting on the condition.
        // Holding it like the first would wait for a waiter that does not come.
        if (p.calls == 1) {
            phase = 1;
            AwaitWaiters(1);
            phase = 2;
        }
    };
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    Advance(KelTimeMsecs(1));
    keltest::Threads driver;
    driver.Start([&] { Execute(); });
    ASSERT_TRUE(WaitFor([&] { return phase == 1; }));
    // Starting a timer whose callback runs in another thread waits for that callback before it
    // schedules anew, so phase must be 2 when it returns.
    EXPECT_TRUE(KelTimerStart(&t, KelTimeMsecs(3)));
    EXPECT_EQ(2, phase);
    driver.Join();
    // Checked after the driver has finished: the end of the old execution must not mark the
    // restarted timer as stopped.
    EXPECT_TRUE(KelTimerPending(&t));
    EXPECT_EQ(KEL_TIMER_STARTED, t.status);
    Advance(KelTimeMsecs(3));
    Execute();
    EXPECT_EQ(2, p.calls);
    KelTimerDestruct(&t);
}

TEST_F(KelTimerTest, DestroyInsideTheCallbackIsSafe) {
    Make();
    // The timer record is freed by its own callback: the execution must not
    // touch it afterwards (the sanitizer reports any use).
    struct Owned {
        KelTimer timer;
        bool restartFirst;
    };
    // Without a restart, just the running block belongs to the timer at its destruction. With one,
    // a second block waits in the heap, and it must be removed too, or a later execution would
    // reach the deleted record.
    for (bool restartFirst : {false, true}) {
        Owned *o = new Owned{{}, restartFirst};
        KelTimerConstruct(&o->timer, [](KelTimer *timer, void *d) {
            Owned *self = static_cast<Owned *>(d);
            if (self->restartFirst) {
                EXPECT_TRUE(KelTimerStart(timer, KelTimeMsecs(1)));
            }
            KelTimerDestruct(timer);
            // Read before the delete, while the record still exists; a destructed timer has status
            // 0.
            EXPECT_EQ(0u, timer->status);
            delete self;
        }, o, &tm);
        ASSERT_TRUE(KelTimerStart(&o->timer, KelTimeMsecs(1)));
        Advance(KelTimeMsecs(1));
        EXPECT_EQ(KEL_TIME_INFINITE, Execute()) << restartFirst;
        EXPECT_EQ(0u, KelTimerManagerGetHeapSize(&tm, 0));
    }
    EXPECT_EQ(2u, alloc.BlocksLive());  // every block freed: the slot array and the heap remain
}

TEST_F(KelTimerTest, DestroyFromAnotherThreadWinsOverARestartInsideTheCallback) {
    Make();
    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    std::atomic<int> phase{0};
    // Both start as true, so the false results checked later must come from the callback.
    KelBool stopInside = true, restartInside = true;
    p.action = [&](KelTimer *timer) {
        // Returns false, since the callback cannot wait for itself. The running block stays with
        // the timer, so the destruction that follows still has a callback to wait for.
        stopInside = KelTimerStop(timer);
        phase = 1;
        AwaitWaiters(1);  // the destroyer waits for this callback
        restartInside = KelTimerStart(timer, KelTimeMsecs(1));
        phase = 2;
    };
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    Advance(KelTimeMsecs(1));
    keltest::Threads driver;
    driver.Start([&] { Execute(); });
    ASSERT_TRUE(WaitFor([&] { return phase == 1; }));
    // Waits for the callback to return, although the timer was already stopped inside it. Without
    // the wait, the caller could release the timer while the callback still uses it.
    KelTimerDestruct(&t);
    EXPECT_EQ(2, phase);
    EXPECT_FALSE(stopInside);
    EXPECT_FALSE(restartInside);
    EXPECT_EQ(0u, t.status);
    driver.Join();
    EXPECT_EQ(0u, KelTimerManagerGetHeapSize(&tm, 0));
    Advance(KelTimeSecs(1));
    EXPECT_EQ(KEL_TIME_INFINITE, Execute());
    EXPECT_EQ(1, p.calls);
}

TEST_F(KelTimerTest, FirstExpiryCallbackFiresOnlyForANewEarliestExpiry) {
    Make();
    std::vector<KelTime> notices;
    KelTimerManagerRegisterFirstExpiryCallback(
        &tm, 0, [](KelTimerManager *, void *d, KelTime expiry) { static_cast<std::vector<KelTime> *>(d)->push_back(expiry); },
        &notices);
    Probe p;
    KelTimer a, b, c;
    KelTimerConstruct(&a, Probe::Callback, &p, &tm);
    KelTimerConstruct(&b, Probe::Callback, &p, &tm);
    KelTimerConstruct(&c, Probe::Callback, &p, &tm);
    // The heap is empty, so the first timer started gives a notice for 1000.010 s. The one for
    // 1000.020 s changes nothing at the top, and the one for 1000.005 s becomes the new first.
    ASSERT_TRUE(KelTimerStart(&a, KelTimeMsecs(10)));
    ASSERT_TRUE(KelTimerStart(&b, KelTimeMsecs(20)));  // later: no notice
    ASSERT_TRUE(KelTimerStart(&c, KelTimeMsecs(5)));
    EXPECT_TRUE(KelTimerStop(&c));                     // a stop gives none either
    EXPECT_EQ((std::vector<KelTime>{kStart + KelTimeMsecs(10), kStart + KelTimeMsecs(5)}), notices);

    // Inside the execution the new earliest expiry is returned instead.
    notices.clear();
    p.action = [&](KelTimer *timer) {
        // The three timers share one probe, so the action has to pick out a. It sets c to 1000.011
        // s, ahead of b at 1000.020 s; the driver learns of this from the execution's return value
        // and needs no notice.
        if (timer == &a) {
            EXPECT_TRUE(KelTimerStart(&c, KelTimeMsecs(1)));
        }
    };
    Advance(KelTimeMsecs(10));
    EXPECT_EQ(Now() + KelTimeMsecs(1), Execute());
    EXPECT_TRUE(notices.empty());

    KelTimerManagerRegisterFirstExpiryCallback(&tm, 0, nullptr, nullptr);
    // Due at 1000.010001 s and thus earlier than c, which would give a notice if the callback were
    // still registered.
    ASSERT_TRUE(KelTimerStart(&a, KelTimeUsecs(1)));
    EXPECT_TRUE(notices.empty());
    KelTimerDestruct(&a);
    KelTimerDestruct(&b);
    KelTimerDestruct(&c);
}

TEST_F(KelTimerTest, SlowCallbacksAreReportedAsWarnings) {
    Make();
    keltest::LogCapture log("debug@KelTimer");
    struct Case {
        KelTime takes;
        KelLogLevel level;
        const char *text;
    };
    // The limit itself still counts as normal: exactly 50 ms is logged at debug level, and one
    // unit more gives a warning. That unit is a nanosecond, as the text 50.000001 ms shows.
    const Case cases[] = {
        {KelTimeMsecs(60), KEL_LOG_LEVEL_WARNING, "Timer execution took 60.000000 ms"},
        {KelTimeMsecs(10), KEL_LOG_LEVEL_DEBUG, "Timer execution took 10.000000 ms"},
        {KelTimeMsecs(50), KEL_LOG_LEVEL_DEBUG, "Timer execution took 50.000000 ms"},
        {KelTimeMsecs(50) + 1, KEL_LOG_LEVEL_WARNING, "Timer execution took 50.000001 ms"},
    };
    for (const Case &c : cases) {
        log.Clear();
        Probe p;
        // The callback takes its time by moving the test clock, so the measured duration is exact
        // and the test does not really wait.
        p.action = [&](KelTimer *) { Advance(c.takes); };
        KelTimer t;
        KelTimerConstruct(&t, Probe::Callback, &p, &tm);
        ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
        Advance(KelTimeMsecs(1));
        Execute();
        std::vector<keltest::LogCapture::Line> lines = log.Find(c.text);
        ASSERT_EQ(1u, lines.size()) << c.text;
        EXPECT_EQ(c.level, lines[0].level) << c.text;
        EXPECT_EQ("KelTimerManagerExecute", lines[0].function);
        KelTimerDestruct(&t);
    }
}

TEST_F(KelTimerTest, ExecutionReportsHowLateOrEarlyItWasWoken) {
    Make();
    keltest::LogCapture log("info@KelTimer");
    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(10)));
    Execute();  // nothing requested before: no report
    EXPECT_TRUE(log.Find("Timer manager was woken").empty());
    Advance(KelTimeUsecs(12345));
    // The previous execution returned 1000.010 s as the time to be called again. The clock now
    // shows 1000.012345 s, which makes this one 2.345 ms late.
    Execute();
    EXPECT_EQ(1u, log.Count("Timer manager was woken 2.345 ms later than requested "
                            "(requested 1000.010000000, woken at 1000.012345000)"));
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(10)));
    // Runs nothing but records the new request: 1000.012345 s plus 10 ms is 1000.022345 s. The
    // next execution comes 4 ms later, at 1000.016345 s, and is thus 6 ms early.
    Execute();
    Advance(KelTimeMsecs(4));
    Execute();
    EXPECT_EQ(1u, log.Count("Timer manager was woken 6.000 ms earlier than requested "
                            "(requested 1000.022345000, woken at 1000.016345000)"));
    KelTimerDestruct(&t);
}

TEST_F(KelTimerTest, ResetReplacesTheCallbackOnlyWhenOneIsGiven) {
    Make();
    Probe first, second;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &first, &tm);
    ASSERT_TRUE(KelTimerReset(&t, KelTimeMsecs(1), nullptr));
    Advance(KelTimeMsecs(1));
    Execute();
    EXPECT_EQ(1, first.calls);
    // Adds 10 instead of 1, so the total tells which callback ran: 1 from the first and 10 from
    // this one make 11. The user data stays the same, so first is counted and second is not.
    auto other = [](KelTimer *, void *d) { static_cast<Probe *>(d)->calls += 10; };
    ASSERT_TRUE(KelTimerResetAbsolute(&t, Now() + KelTimeMsecs(1), other));
    Advance(KelTimeMsecs(1));
    Execute();
    EXPECT_EQ(11, first.calls);
    EXPECT_EQ(0, second.calls);
    // An absolute expiry of 0 is refused, just as a delay of 0 is.
    EXPECT_FALSE(KelTimerResetAbsolute(&t, 0, nullptr));
    KelTimerDestruct(&t);
}

TEST_F(KelTimerTest, FailedAllocationsLeaveTheTimerAsItWas) {
    Make(1, 0);  // no room reserved: the first push must grow the heap
    Probe p;
    KelTimer t;
    KelTimerConstruct(&t, Probe::Callback, &p, &tm);
    // The manager's own blocks. A failed start has to come back to this number, also when it had
    // already obtained a block for the timer.
    const size_t live = alloc.BlocksLive();

    alloc.FailNth(1);  // the block
    EXPECT_FALSE(KelTimerStart(&t, KelTimeMsecs(1)));
    EXPECT_EQ(KEL_TIMER_CONSTRUCTED, t.status);
    EXPECT_FALSE(KelTimerPending(&t));
    EXPECT_EQ(live, alloc.BlocksLive());

    alloc.FailNth(2);  // the heap's storage: the push fails and is reported
    EXPECT_FALSE(KelTimerStart(&t, KelTimeMsecs(1)));
    EXPECT_EQ(KEL_TIMER_CONSTRUCTED, t.status);
    EXPECT_FALSE(KelTimerPending(&t));
    EXPECT_EQ(0u, KelTimerManagerGetHeapSize(&tm, 0));
    EXPECT_EQ(live, alloc.BlocksLive());

    // A restart from inside the callback whose push fails keeps the timer
    // as it was: it ends stopped when the callback returns.
    alloc.FailNone();
    KelTimer fillers[2];
    for (KelTimer &f : fillers) {
        KelTimerConstruct(&f, nullptr, nullptr, &tm);
    }
    ASSERT_TRUE(KelTimerStart(&t, KelTimeMsecs(1)));
    // The push of t had to grow the heap from nothing, which gave it room for two entries. The
    // steps in the callback rely on this number.
    ASSERT_EQ(2u, KelVectorCapacity(&Slot()->heap));
    KelBool restart = true;
    p.action = [&](KelTimer *timer) {
        // Fill the heap's room, so that the restart's push needs new
        // storage, which fails.
        for (KelTimer &f : fillers) {
            // The running timer's block has already left the heap, so the two fillers take both
            // places.
            EXPECT_TRUE(KelTimerStart(&f, KelTimeSecs(1)));
        }
        // The restart first allocates its block, which succeeds, and then more room for a third
        // entry, which fails.
        alloc.FailNth(2);
        restart = KelTimerStart(timer, KelTimeMsecs(1));
        alloc.FailNone();
    };
    Advance(KelTimeMsecs(1));
    Execute();
    EXPECT_FALSE(restart);
    EXPECT_EQ(KEL_TIMER_STOPPED, t.status);
    EXPECT_FALSE(KelTimerPending(&t));
    // The two fillers are still in the heap: the failed push must not disturb the entries that
    // were there.
    EXPECT_EQ(2u, KelTimerManagerGetHeapSize(&tm, 0));
    for (KelTimer &f : fillers) {
        KelTimerDestruct(&f);
    }
    KelTimerDestruct(&t);
}

TEST_F(KelTimerTest, ManagerConstructionUndoesPartialWork) {
    // The first allocation is the slot array, without which there can be no manager.
    alloc.FailNth(1);
    EXPECT_EQ(nullptr, KelTimerManagerConstruct(&tm, 16, 2, alloc.Get()));
    EXPECT_EQ(0u, alloc.BlocksLive());
    // A manager without slots would have no place for a timer, so a count of 0 is refused.
    EXPECT_EQ(nullptr, KelTimerManagerConstruct(&tm, 16, 0, alloc.Get()));
    // A heap that cannot reserve room is not an error.
    alloc.FailNth(2);
    ASSERT_EQ(&tm, KelTimerManagerConstruct(&tm, 16, 2, alloc.Get()));
    built = true;
    EXPECT_EQ(alloc.Get(), KelTimerManagerGetAllocator(&tm));
    EXPECT_EQ(0u, KelVectorCapacity(&Slot(0)->heap));
    // The capacity of 16 is shared between the two slots, 8 for each. Slot 0 got none because its
    // reservation failed; its heap has to grow with the first push.
    EXPECT_EQ(8u, KelVectorCapacity(&Slot(1)->heap));
}

TEST_F(KelTimerTest, MisuseFailsAssertions) {
    Make(2);
    // With two slots the valid numbers are 0 and 1, so 2 is the first one outside.
    EXPECT_DEATH(KelTimerManagerExecute(&tm, 2), "threadId < tm->threadCount");
    EXPECT_DEATH(KelTimerManagerGetHeapSize(&tm, 5), "threadId < tm->threadCount");
    EXPECT_DEATH(KelTimerManagerRegisterFirstExpiryCallback(&tm, 2, nullptr, nullptr),
                 "timerThreadNum < tm->threadCount");
    KelTimer t;
    KelTimerConstruct(&t, nullptr, nullptr, &tm);
    KelTimerDestruct(&t);
    // Destruction set the status to 0, which breaks the last part of the condition. The pattern is
    // a regular expression, so the parentheses of the message are escaped.
    EXPECT_DEATH(KelTimerStart(&t, 1), "\\(timer\\) && \\(timer->tmt != NULL\\) && \\(timer->status\\)");
}

// Timers started, restarted and stopped from several threads while two
// threads drive the slots: a stop that returned true is never followed by a
// callback until its owner starts the timer again.
TEST_F(KelTimerTest, ConcurrentUseKeepsTheStopPromise) {
    Make(2);
    constexpr int kWorkers = 4, kPerWorker = 8;
    struct Owned {
        KelTimer timer;
        // True while the owner holds the promise of a successful stop. A callback that finds it
        // true has broken the promise and is counted as a violation.
        std::atomic<bool> stopped{true};
        std::atomic<int> violations{0};
        std::atomic<int> calls{0};
        std::atomic<int> mode{0};  // 1: restart itself, 2: stop itself
    };
    // Created at its final size: the records hold atomics and cannot be moved, and the timers are
    // given their addresses.
    std::vector<Owned> owned(kWorkers * kPerWorker);
    for (Owned &o : owned) {
        KelTimerConstruct(&o.timer, [](KelTimer *timer, void *d) {
            Owned *self = static_cast<Owned *>(d);
            ++self->calls;
            if (self->stopped) {
                ++self->violations;
            }
            if (self->mode == 1) {
                // The timer keeps itself going in this mode, so that only a stop or a change of
                // mode ends the series. This makes stops meet callbacks that are just restarting.
                KelTimerStart(timer, KelTimeUsecs(300));
            } else if (self->mode == 2) {
                // This stop comes from inside the callback and promises nothing, so stopped is
                // left as it is.
                KelTimerStop(timer);
            }
        }, &o, &tm);
    }
    std::atomic<bool> done{false};
    keltest::Threads threads([&] { done = true; });
    for (KelUint32 slot = 0; slot < 2; ++slot) {
        threads.Start([&, slot] {
            while (!done) {
                KelTimerManagerExecute(&tm, slot);
                std::this_thread::yield();
            }
        });
    }
    threads.Start([&] {
        while (!done) {
            Advance(KelTimeUsecs(200));
            std::this_thread::yield();
        }
    });
    std::atomic<int> workersDone{0};
    std::atomic<long long> rounds{0};
    for (int w = 0; w < kWorkers; ++w) {
        threads.Start([&, w] {
            std::mt19937 rng(w);
            for (int round = 0; round < 3000; ++round) {
                // Worker w uses records w * 8 to w * 8 + 7, for example 16 to 23 for worker 2. No
                // other worker touches them, so a timer stopped by its owner is not started by
                // someone else.
                Owned &o = owned[w * kPerWorker + rng() % kPerWorker];
                switch (rng() % 4) {
                case 0:
                case 1:
                    o.mode = static_cast<int>(rng() % 3);
                    // Must be cleared before the start: the callback may run before KelTimerStart
                    // returns and would otherwise count a violation that is none.
                    o.stopped = false;
                    KelTimerStart(&o.timer, KelTimeUsecs(50 + rng() % 500));
                    break;
                case 2:
                    // The flag is set only after the stop has returned true, since a callback may
                    // still be running up to that moment.
                    if (KelTimerStop(&o.timer)) {
                        o.stopped = true;
                    }
                    break;
                default:
                    KelTimerPending(&o.timer);
                    break;
                }
                ++rounds;
                std::this_thread::yield();
            }
            for (int i = 0; i < kPerWorker; ++i) {
                Owned &o = owned[w * kPerWorker + i];
                // Called from outside the callbacks, so it must succeed whatever the timer is
                // doing, also if it restarts itself. Afterwards the worker's timers are at rest.
                EXPECT_TRUE(KelTimerStop(&o.timer));
                o.stopped = true;
            }
            ++workersDone;
        });
    }
    // The workers' rounds are the progress: a loaded machine only slows them.
    ASSERT_TRUE(WaitFor([&] { return workersDone == kWorkers; }, [&] { return rounds.load(); }));
    // Everything is stopped: a while of further execution runs nothing.
    Advance(KelTimeSecs(5));
    done = true;
    threads.Join();
    int calls = 0;
    for (Owned &o : owned) {
        // The threads have been joined, so no callback can run any more and the counters are
        // final.
        EXPECT_EQ(0, o.violations);
        calls += o.calls;
        KelTimerDestruct(&o.timer);
    }
    // Guards against an empty success: without a single callback, the absence of violations would
    // prove nothing.
    EXPECT_GT(calls, 0);
    EXPECT_EQ(0u, KelTimerManagerGetHeapSize(&tm, 0) + KelTimerManagerGetHeapSize(&tm, 1));
}

}  // namespace
