/*
 * Tests two guards that let threads enter and leave callbacks and let a stopper wait until the
 * callbacks of other threads are done. Worker threads hold entries at chosen moments, so the tests
 * can fix the order of enter, stop and leave; the stress tests then run many callers against a
 * stop. A stopper never waits for entries of its own thread. The callback guard can be reopened by
 * a reset, while a second stop of the caller guard returns false.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Kel/Os/KelCallbackGuard.h"
#include "Kel/Os/KelCallerGuard.h"
#include "Kel/Testing/KelTestTimerSupport.h"

namespace {

using keltest::WaitFor;

// A thread that runs steps handed to it one at a time, so a test can place
// guard entries and leaves on a thread of its choice.
class Worker {
  public:
    Worker() : thread([this] { Run(); }) {}
    ~Worker() {
        // quit is set by a step on the worker itself, so Run reads and writes it on one thread and
        // needs no lock for it.
        Do([this] { quit = true; });
        thread.join();
    }
    // Runs step on the worker and waits for it.
    void Do(std::function<void()> step) {
        Post(std::move(step));
        Wait();
    }
    // Hands step over without waiting; Wait() waits for it.
    void Post(std::function<void()> step) {
        std::unique_lock<std::mutex> lock(mutex);
        pending = std::move(step);
        busy = true;
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return !busy; });
    }
    bool Busy() {
        std::unique_lock<std::mutex> lock(mutex);
        return busy;
    }

  private:
    void Run() {
        while (!quit) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [this] { return pending != nullptr; });
                // A moved-from function has an unspecified value, so pending is cleared
                // explicitly; otherwise the wait could see the old step again.
                step = std::move(pending);
                pending = nullptr;
            }
            // Runs without the lock, so a step may block inside a guard while the test still posts
            // to other workers or waits. busy is cleared after the step has returned, which is
            // what Wait relies on.
            step();
            std::unique_lock<std::mutex> lock(mutex);
            busy = false;
            cv.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::function<void()> pending;
    bool busy = false;
    bool quit = false;
    // Declared last because members are constructed in this order: the thread starts running at
    // once and uses the mutex, condition and flags above.
    std::thread thread;
};

// ---- callback guard ----

class KelCallbackGuardTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(&g, KelCallbackGuardConstruct(&g, alloc.Get())); }
    void TearDown() override { KelCallbackGuardDestruct(&g); }
    KelTestAllocator alloc;
    KelCallbackGuard g;
};

TEST_F(KelCallbackGuardTest, StopWaitsForRunningCallbacksAndRefusesNewOnes) {
    Worker a, b, c;
    a.Do([&] { EXPECT_TRUE(KelCallbackGuardEnterCallback(&g)); });
    b.Do([&] { EXPECT_TRUE(KelCallbackGuardEnterCallback(&g)); });  // a second thread, kept in the map
    a.Do([&] { EXPECT_TRUE(KelCallbackGuardEnterCallback(&g)); });  // nested on the main callback thread
    // The test's own thread has no entry, although three entries are held by others.
    EXPECT_FALSE(KelCallbackGuardInCallbackThread(&g));

    std::atomic<bool> stopped{false};
    // Posted, not done, because the stop blocks until the three entries are left.
    c.Post([&] {
        KelCallbackGuardStopCallbacks(&g);
        stopped = true;
    });
    ASSERT_TRUE(WaitFor([&] { return KelCallbackGuardIsStopping(&g); }));
    EXPECT_FALSE(KelCallbackGuardEnterCallback(&g));
    // Already being inside does not help: a nested entry is refused too once a stop has begun.
    b.Do([&] { EXPECT_FALSE(KelCallbackGuardEnterCallback(&g)); });
    a.Do([&] { KelCallbackGuardLeaveCallback(&g); });
    b.Do([&] { KelCallbackGuardLeaveCallback(&g); });
    // a entered twice and has left once, so one entry still holds the stopper back.
    EXPECT_FALSE(stopped.load());
    a.Do([&] { KelCallbackGuardLeaveCallback(&g); });
    c.Wait();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(0u, g.runningCount);
    EXPECT_EQ(0u, KelUnorderedSize(&g.threadCounts));

    KelCallbackGuardReset(&g);
    EXPECT_FALSE(KelCallbackGuardIsStopping(&g));
    EXPECT_TRUE(KelCallbackGuardEnterCallback(&g));
    KelCallbackGuardLeaveCallback(&g);
}

TEST_F(KelCallbackGuardTest, StopInsideACallbackReturnsAtOnce) {
    Worker other;
    // Entering first makes the other worker the main callback thread, which pushes this thread's
    // entry into the map.
    other.Do([&] { EXPECT_TRUE(KelCallbackGuardEnterCallback(&g)); });
    ASSERT_TRUE(KelCallbackGuardEnterCallback(&g));  // this thread is in the map
    EXPECT_TRUE(KelCallbackGuardInCallbackThread(&g));
    // Waiting here could deadlock if the other callback in turn waited for this one, so a stop
    // from within a callback just closes the guard.
    KelCallbackGuardStopCallbacks(&g);  // does not wait for the other thread
    EXPECT_TRUE(KelCallbackGuardIsStopping(&g));
    EXPECT_FALSE(KelCallbackGuardEnterCallback(&g));
    KelCallbackGuardLeaveCallback(&g);
    EXPECT_FALSE(KelCallbackGuardInCallbackThread(&g));
    other.Do([&] {
        EXPECT_TRUE(KelCallbackGuardInCallbackThread(&g));
        KelCallbackGuardLeaveCallback(&g);
    });
    // No entry is left, yet the guard stays closed; leaving does not reopen it.
    EXPECT_FALSE(KelCallbackGuardEnterCallback(&g));  // until reset
    KelCallbackGuardReset(&g);
    EXPECT_TRUE(KelCallbackGuardEnterCallback(&g));
    KelCallbackGuardLeaveCallback(&g);
}

TEST_F(KelCallbackGuardTest, ResetReleasesAWaitingStopper) {
    Worker a, stopper;
    a.Do([&] { EXPECT_TRUE(KelCallbackGuardEnterCallback(&g)); });
    stopper.Post([&] { KelCallbackGuardStopCallbacks(&g); });
    // Waits until the stopper is really blocked on the condition, so that the reset has to wake
    // it.
    ASSERT_TRUE(WaitFor([&] { return KelConditionGetNumWaiting(&g.condition) == 1; }));
    a.Do([&] { KelCallbackGuardReset(&g); });  // allowed from inside a callback
    stopper.Wait();
    // The reset did not drop the entry, so it still needs its leave.
    a.Do([&] { KelCallbackGuardLeaveCallback(&g); });
}

TEST_F(KelCallbackGuardTest, AfterStopReturnsNoCallbackRunsUntilReset) {
    std::atomic<int> inside{0};
    std::atomic<int> violations{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> quit{false};
    keltest::Threads callers([&] { quit = true; });
    for (int t = 0; t < 6; ++t) {
        callers.Start([&] {
            while (!quit) {
                if (KelCallbackGuardEnterCallback(&g)) {
                    ++inside;
                    // closed is true just between a returned stop and the next reset, a span in
                    // which no callback may be running.
                    if (closed) {
                        ++violations;
                    }
                    // A stop may begin between the two entries, in which case the nested one is
                    // refused and must not be left.
                    if (KelCallbackGuardEnterCallback(&g)) {  // nested
                        KelCallbackGuardLeaveCallback(&g);
                    }
                    // Counted down before the leave: the other way round, a stop could return
                    // while inside is still above 0.
                    --inside;
                    KelCallbackGuardLeaveCallback(&g);
                }
                std::this_thread::yield();
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        KelCallbackGuardStopCallbacks(&g);
        closed = true;
        EXPECT_EQ(0, inside.load());
        std::this_thread::yield();
        // Must come before the reset, or a callback rightly let in afterwards could still see
        // closed and be counted as a violation.
        closed = false;
        KelCallbackGuardReset(&g);
    }
    quit = true;
    callers.Join();
    EXPECT_EQ(0, violations.load());
}

TEST(KelCallbackGuardConstructTest, FailuresUndoPartialWork) {
    KelTestAllocator alloc;
    alloc.FailNth(1);
    KelCallbackGuard g;
    EXPECT_EQ(nullptr, KelCallbackGuardConstruct(&g, alloc.Get()));
    EXPECT_EQ(0u, alloc.BlocksLive());
    // A thread entry that cannot be created refuses the entry.
    alloc.FailNone();
    ASSERT_EQ(&g, KelCallbackGuardConstruct(&g, alloc.Get()));
    ASSERT_TRUE(KelCallbackGuardEnterCallback(&g));  // the main callback thread
    // The main callback thread needs no map entry, but a second thread does, so this is where the
    // allocation fails.
    std::thread([&] {
        alloc.FailNth(1, true);
        EXPECT_FALSE(KelCallbackGuardEnterCallback(&g));
        alloc.FailNone();
    }).join();
    // The refused entry must not be counted, as no leave would follow and a later stop would wait
    // for it forever.
    EXPECT_EQ(1u, g.runningCount);
    KelCallbackGuardLeaveCallback(&g);
    KelCallbackGuardDestruct(&g);
}

// ---- caller guard ----

class KelCallerGuardTest : public ::testing::Test {
  protected:
    // Mode 0 keeps a thread's entry once its count is back at zero; mode 1 removes it.
    void Make(KelInt mode) { ASSERT_EQ(&g, KelCallerGuardConstruct(&g, mode, alloc.Get())); }
    void TearDown() override { KelCallerGuardDestruct(&g); }
    KelTestAllocator alloc;
    KelCallerGuard g{};
};

// Takes the guard's own mutex because a stopper on another thread changes the state while the test
// polls it.
KelUint32 StateOf(KelCallerGuard *g) {
    KelMutexLock(&g->mutex);
    const KelUint32 state = g->state;
    KelMutexUnlock(&g->mutex);
    return state;
}

TEST_F(KelCallerGuardTest, StopWaitsForOtherThreadsOnly) {
    Make(0);
    Worker other;
    ASSERT_TRUE(KelCallerGuardEnterCallback(&g));  // the stopper holds one entry
    // With this thread's entry that makes three to wait for; the thread that calls stop holds
    // none.
    other.Do([&] {
        EXPECT_TRUE(KelCallerGuardEnterCallback(&g));
        EXPECT_TRUE(KelCallerGuardEnterCallback(&g));
    });
    std::atomic<int> stopResult{-1};
    // Should the stop never begin, the entries are left so that it can end.
    keltest::Threads stopper([&] {
        other.Do([&] {
            KelCallerGuardLeaveCallback(&g);
            KelCallerGuardLeaveCallback(&g);
        });
        KelCallerGuardLeaveCallback(&g);
    });
    stopper.Start([&] {
        // Stop from this thread's own context: it has no entries.
        stopResult = KelCallerGuardStop(&g);
    });
    ASSERT_TRUE(WaitFor([&] { return StateOf(&g) == KEL_CALLER_GUARD_STOPPING; }));
    EXPECT_FALSE(KelCallerGuardEnterCallback(&g));
    other.Do([&] { KelCallerGuardLeaveCallback(&g); });
    KelCallerGuardLeaveCallback(&g);
    // -1 means that stop has not returned. Two of the three entries are gone by now, and the last
    // is held by the worker.
    EXPECT_EQ(-1, stopResult.load());
    other.Do([&] { KelCallerGuardLeaveCallback(&g); });
    stopper.Join();
    EXPECT_EQ(1, stopResult.load());
    EXPECT_EQ(KEL_CALLER_GUARD_STOPPED, g.state);
    EXPECT_FALSE(KelCallerGuardStop(&g));
    EXPECT_FALSE(KelCallerGuardEnterCallback(&g));
}

TEST_F(KelCallerGuardTest, AStopperInsideAGuardedCallExcludesItsOwnEntries) {
    Make(0);
    Worker other;
    ASSERT_TRUE(KelCallerGuardEnterCallback(&g));
    other.Do([&] {
        EXPECT_TRUE(KelCallerGuardEnterCallback(&g));
        EXPECT_TRUE(KelCallerGuardEnterCallback(&g));
    });
    std::atomic<bool> returned{false};
    // This thread, holding one entry, stops while the other holds two.
    keltest::Threads leaver;
    leaver.Start([&] {
        // Leaves even when the stop never shows, so that the stop can return.
        EXPECT_TRUE(WaitFor([&] { return StateOf(&g) == KEL_CALLER_GUARD_STOPPING; }));
        other.Do([&] { KelCallerGuardLeaveCallback(&g); });
        // Checked while the worker still holds its second entry, so the stop cannot have returned
        // yet.
        EXPECT_FALSE(returned.load());
        other.Do([&] { KelCallerGuardLeaveCallback(&g); });
    });
    // Three entries are held, one of them by this thread, so the stop returns once the worker's
    // two are gone. Counting its own entry would make it wait for itself.
    EXPECT_TRUE(KelCallerGuardStop(&g));
    returned = true;
    leaver.Join();
    EXPECT_EQ(1u, g.total);  // its own entry is still held
    KelCallerGuardLeaveCallback(&g);
    EXPECT_FALSE(KelCallerGuardStop(&g));
}

TEST_F(KelCallerGuardTest, StopWithoutEntriesReturnsAtOnce) {
    Make(0);
    ASSERT_TRUE(KelCallerGuardEnterCallback(&g));
    KelCallerGuardLeaveCallback(&g);
    EXPECT_EQ(1u, KelUnorderedSize(&g.entries));  // mode 0 keeps the thread's entry
    // The kept entry has a count of zero and so does not hold up the stop.
    EXPECT_TRUE(KelCallerGuardStop(&g));
}

TEST_F(KelCallerGuardTest, ModeOneRemovesEntriesThatReturnToZero) {
    Make(1);
    ASSERT_TRUE(KelCallerGuardEnterCallback(&g));
    ASSERT_TRUE(KelCallerGuardEnterCallback(&g));
    KelCallerGuardLeaveCallback(&g);
    // Nested entries of one thread share a single map entry, which stays until the count reaches
    // zero.
    EXPECT_EQ(1u, KelUnorderedSize(&g.entries));
    KelCallerGuardLeaveCallback(&g);
    EXPECT_EQ(0u, KelUnorderedSize(&g.entries));
    // With the entry gone the thread's count cannot be found, so an unmatched leave ends in an
    // assertion.
    EXPECT_DEATH(KelCallerGuardLeaveCallback(&g), "count != nullptr");
}

// A mode-1 guard that one thread enters and leaves again and again keeps
// the node of the entry it removes for the next entry: after the first call
// nothing more is allocated, and nothing is left once the guard is gone.
TEST_F(KelCallerGuardTest, ModeOneReusesTheNodeOfARemovedEntry) {
    Make(1);
    ASSERT_TRUE(KelCallerGuardEnterCallback(&g));
    KelCallerGuardLeaveCallback(&g);
    // Taken after the first enter and leave, so the node made for them is already included.
    const size_t allocations = alloc.Allocations();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(KelCallerGuardEnterCallback(&g));
        EXPECT_EQ(1u, KelUnorderedSize(&g.entries));
        KelCallerGuardLeaveCallback(&g);
        EXPECT_EQ(0u, KelUnorderedSize(&g.entries));
    }
    EXPECT_EQ(allocations, alloc.Allocations());
    // Two threads inside at once need two nodes; one goes back at the end.
    ASSERT_TRUE(KelCallerGuardEnterCallback(&g));
    std::thread other([&] {
        EXPECT_TRUE(KelCallerGuardEnterCallback(&g));
        EXPECT_EQ(2u, KelUnorderedSize(&g.entries));
        KelCallerGuardLeaveCallback(&g);
    });
    other.join();
    KelCallerGuardLeaveCallback(&g);
    EXPECT_EQ(0u, KelUnorderedSize(&g.entries));
    EXPECT_TRUE(KelCallerGuardStop(&g));
    KelCallerGuardDestruct(&g);
    EXPECT_EQ(0u, alloc.BlocksLive());
    ASSERT_EQ(&g, KelCallerGuardConstruct(&g, 1, alloc.Get()));  // for TearDown
}

TEST_F(KelCallerGuardTest, ManyCallersAndOneStopper) {
    Make(1);
    std::atomic<int> inside{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> violations{0};
    std::atomic<int> calls{0};
    keltest::Threads callers([&] { KelCallerGuardStop(&g); });  // refuses their next entry
    for (int t = 0; t < 6; ++t) {
        callers.Start([&] {
            // The refusal itself ends the loop, so the stop below also lets the callers finish.
            while (KelCallerGuardEnterCallback(&g)) {
                ++calls;
                ++inside;
                if (stopped) {
                    ++violations;
                }
                --inside;
                KelCallerGuardLeaveCallback(&g);
                std::this_thread::yield();
            }
        });
    }
    // Lets the callers get well under way, so that the stop meets threads entering and leaving.
    ASSERT_TRUE(WaitFor([&] { return calls.load() > 1000; }));
    EXPECT_TRUE(KelCallerGuardStop(&g));
    // Set after the stop has returned; a caller that sees it while inside was let through too
    // late.
    stopped = true;
    EXPECT_EQ(0, inside.load());
    callers.Join();
    EXPECT_EQ(0, violations.load());
}

TEST(KelCallerGuardConstructTest, RefusalsAndFailures) {
    KelTestAllocator alloc;
    KelCallerGuard g;
    // A null guard or allocator is refused with null, and destructing a null guard below does
    // nothing harmful.
    EXPECT_EQ(nullptr, KelCallerGuardConstruct(nullptr, 0, alloc.Get()));
    EXPECT_EQ(nullptr, KelCallerGuardConstruct(&g, 0, nullptr));
    alloc.FailNth(1);
    EXPECT_EQ(nullptr, KelCallerGuardConstruct(&g, 0, alloc.Get()));
    EXPECT_EQ(0u, alloc.BlocksLive());
    KelCallerGuardDestruct(nullptr);
}

}  // namespace
