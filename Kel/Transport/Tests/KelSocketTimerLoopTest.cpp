/*
 * Runs a combined socket and timer loop on its own thread and checks from the test thread which
 * thread callbacks run on, when they run and how many engine cycles they cost. Callbacks record
 * what they saw in a shared record, and the test thread polls that record and the engine state
 * with WaitFor. Tests that depend on deadlines first freeze the clock at 1000 s and move it by
 * hand, so expiry times are exact. Timers and listeners attach to a constructed loop and are
 * destructed before it.
 */
#include "Kel/Transport/KelSocketTimerLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Kel/Testing/KelTestTimerSupport.h"
#include "Kel/Transport/KelTransportLog.h"

namespace {

using keltest::WaitFor;

// Written on the loop thread and read by the test thread. Both callbacks raise count last: at is a
// plain field, so a reader must first see the new count through the atomic before it may read at.
struct Fired {
    std::atomic<int> count{0};
    std::atomic<bool> onLoopThread{false};
    KelTime at = 0;
    static void Timer(KelTimer *, void *user) {
        auto *self = static_cast<Fired *>(user);
        self->at = KelTimeGetCurrentMonotonicTime();
        self->onLoopThread = std::string(KelThreadGetName(KelThreadSelf())) == "Socket/Timer loop";
        ++self->count;
    }
    static void Readable(KelSocketListener *sl, void *user) {
        auto *self = static_cast<Fired *>(user);
        char buffer[16];
        KelSizeT got = 0;
        // The result is not checked, so count records callbacks rather than successful reads. The
        // tests send one-byte datagrams, which fit the buffer easily.
        KelSocketRecv(KelSocketListenerGetSocket(sl), buffer, sizeof buffer, 0, &got);
        self->onLoopThread = std::string(KelThreadGetName(KelThreadSelf())) == "Socket/Timer loop";
        ++self->count;
    }
};

class KelSocketTimerLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelTransportLogInit());
        ASSERT_TRUE(KelTimerManagerInitialize());
    }
    void TearDown() override {
        // Turns the test clock off even after a failed assertion, so a frozen time does not leak
        // into the next test.
        KelTimeSetTestClock_(false, 0);
        KelTimerManagerUninitialize();
    }
    // Takes a snapshot under the engine's mutex. The state may change as soon as the lock is
    // released, so callers poll it through WaitFor.
    KelSocketEngineState EngineState(KelSocketTimerLoop *loop) {
        KelSocketEngine *se = KelSocketTimerLoopGetSocketEngine(loop);
        KelMutexLock(&se->mutex);
        const KelSocketEngineState s = se->state;
        KelMutexUnlock(&se->mutex);
        return s;
    }

    keltest::OsModules modules;
    KelTestAllocator alloc;
};

TEST_F(KelSocketTimerLoopTest, TimerStartedFromAnotherThreadWakesTheWait) {
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    KelSocketTimerLoop loop;
    ASSERT_EQ(&loop, KelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", KelThreadGetPriorityMax(), alloc.Get()));
    // No timers: the engine waits without a deadline.
    ASSERT_TRUE(WaitFor([&] { return EngineState(&loop) == KEL_SOCKET_ENGINE_WAITING_; }));
    // Taken only once the engine is waiting, so the cycles of start-up are already counted.
    const KelUint64 polls = KelSocketTimerLoopGetPollCount(&loop);

    Fired fired;
    KelTimer timer;
    ASSERT_TRUE(KelTimerConstruct(&timer, Fired::Timer, &fired, KelSocketTimerLoopGetTimerManager(&loop)));
    ASSERT_TRUE(KelTimerStart(&timer, KelTimeMsecs(10)));
    // The wake-up ends the endless wait; the loop waits again, now for 10 ms.
    ASSERT_TRUE(WaitFor([&] {
        // Both conditions are needed: the waiting state alone could still be the old wait, from
        // before the timer was started.
        return KelSocketTimerLoopGetPollCount(&loop) >= polls + 1 && EngineState(&loop) == KEL_SOCKET_ENGINE_WAITING_;
    }));
    // The timer is due at 1000.010 s. At 1000.009 s it must not have fired; one more millisecond
    // makes it due.
    KelTimeAdvanceTestClock_(KelTimeMsecs(9));
    EXPECT_EQ(0, fired.count);
    KelTimeAdvanceTestClock_(KelTimeMsecs(1));
    ASSERT_TRUE(WaitFor([&] { return fired.count == 1; }));
    EXPECT_EQ(KelTimeSecs(1000) + KelTimeMsecs(10), fired.at);
    EXPECT_TRUE(fired.onLoopThread);

    KelTimerDestruct(&timer);
    KelSocketTimerLoopStop(&loop);
    EXPECT_EQ(KEL_SOCKET_TIMER_LOOP_STOPPED_, loop.state);
    KelSocketTimerLoopDestruct(&loop);
    EXPECT_EQ(0u, alloc.BlocksLive());
}

// A socket callback that starts a timer (as the media path does for every
// packet it paces or acknowledges) lowers the loop's deadline in place: the
// datagram costs one engine cycle, not a second one for a wake-up, and the
// timer still runs once due.
TEST_F(KelSocketTimerLoopTest, TimerStartedOnTheLoopThreadNeedsNoWakeup) {
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    KelSocketTimerLoop loop;
    ASSERT_EQ(&loop, KelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, alloc.Get()));
    // Keeps separate records for socket reads and timer expiry, and starts the timer from inside
    // the read callback, thus on the loop thread.
    struct Arming {
        Fired read, timer;
        KelTimer t;
        static void Readable(KelSocketListener *sl, void *user) {
            auto *self = static_cast<Arming *>(user);
            Fired::Readable(sl, &self->read);
            // The first datagram only settles the loop, so the timer waits for the second.
            // Starting it earlier would give the loop a deadline before the poll count is taken.
            if (self->read.count == 2) {
                KelTimerStart(&self->t, KelTimeSecs(3600));
            }
        }
    } arming;
    ASSERT_TRUE(KelTimerConstruct(&arming.t, Fired::Timer, &arming.timer, KelSocketTimerLoopGetTimerManager(&loop)));
    KelSocketAddress any, bound;
    // Port 0 lets the system pick a free port; the address actually bound is read back below and
    // used as the send target.
    ASSERT_TRUE(KelSocketAddressConstructCStr(&any, "[::1]:0"));
    KelSocket rx, tx;
    ASSERT_TRUE(KelSocketConstructUdp(&rx, &any));
    ASSERT_TRUE(KelSocketConstructUdp(&tx, &any));
    KelSocketGetLocalAddr(&rx, &bound);
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx);
    // Set before the listener is added, because the loop thread may call it from then on.
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Arming::Readable, &arming);
    ASSERT_TRUE(KelSocketEngineAddListener(KelSocketTimerLoopGetSocketEngine(&loop), &sl));
    // A first datagram read means the listener is registered and the wake-up
    // of its addition consumed; then the engine waits without a deadline.
    KelSizeT sent = 0;
    ASSERT_EQ(KEL_SOCKET_STATUS_OK, KelSocketSendTo(&tx, "w", 1, 0, &sent, &bound));
    ASSERT_TRUE(WaitFor([&] { return arming.read.count == 1 && EngineState(&loop) == KEL_SOCKET_ENGINE_WAITING_; }));
    const KelUint64 polls = KelSocketTimerLoopGetPollCount(&loop);

    ASSERT_EQ(KEL_SOCKET_STATUS_OK, KelSocketSendTo(&tx, "x", 1, 0, &sent, &bound));
    ASSERT_TRUE(WaitFor([&] {
        return arming.read.count == 2 && KelSocketTimerLoopGetPollCount(&loop) > polls &&
               EngineState(&loop) == KEL_SOCKET_ENGINE_WAITING_;
    }));
    // The wait above accepts any higher count; this demands exactly one more. A separate wake-up
    // for the timer would make it polls + 2.
    EXPECT_EQ(polls + 1, KelSocketTimerLoopGetPollCount(&loop));
    // The loop thread is still running, so its deadline is read under the loop's mutex. The
    // expected value is 1000 s + 3600 s = 4600 s.
    KelMutexLock(&loop.mutex);
    EXPECT_EQ(KelTimeSecs(1000) + KelTimeSecs(3600), loop.nextExpiry);
    KelMutexUnlock(&loop.mutex);

    // Once due, the next cycle runs it.
    KelTimeAdvanceTestClock_(KelTimeSecs(3600));
    ASSERT_EQ(KEL_SOCKET_STATUS_OK, KelSocketSendTo(&tx, "y", 1, 0, &sent, &bound));
    ASSERT_TRUE(WaitFor([&] { return arming.timer.count == 1; }));
    EXPECT_TRUE(arming.timer.onLoopThread);
    EXPECT_EQ(3, arming.read.count);

    // The listener refers to rx, so it goes before the socket does.
    KelSocketListenerDestruct(&sl);
    KelTimerDestruct(&arming.t);
    KelSocketTimerLoopStop(&loop);
    KelSocketTimerLoopDestruct(&loop);
    KelSocketDestruct(&rx);
    KelSocketDestruct(&tx);
}

// Uses the real clock, as no timer is involved.
TEST_F(KelSocketTimerLoopTest, SocketCallbacksRunOnTheLoopThread) {
    KelSocketTimerLoop loop;
    ASSERT_EQ(&loop, KelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, alloc.Get()));
    KelSocketAddress any, bound;
    ASSERT_TRUE(KelSocketAddressConstructCStr(&any, "[::1]:0"));
    KelSocket rx, tx;
    ASSERT_TRUE(KelSocketConstructUdp(&rx, &any));
    ASSERT_TRUE(KelSocketConstructUdp(&tx, &any));
    KelSocketGetLocalAddr(&rx, &bound);
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx);
    Fired fired;
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Fired::Readable, &fired);
    ASSERT_TRUE(KelSocketEngineAddListener(KelSocketTimerLoopGetSocketEngine(&loop), &sl));
    KelSizeT sent = 0;
    ASSERT_EQ(KEL_SOCKET_STATUS_OK, KelSocketSendTo(&tx, "x", 1, 0, &sent, &bound));
    ASSERT_TRUE(WaitFor([&] { return fired.count == 1; }));
    EXPECT_TRUE(fired.onLoopThread);
    KelSocketListenerDestruct(&sl);
    KelSocketDestruct(&rx);
    KelSocketDestruct(&tx);
    // Destruction without a stop stops first.
    KelSocketTimerLoopDestruct(&loop);
}

TEST_F(KelSocketTimerLoopTest, StopRightAfterStartAndConstructionFailures) {
    // Repeated because the outcome of the race between thread start and stop varies from round to
    // round.
    for (int i = 0; i < 20; ++i) {
        KelSocketTimerLoop loop;
        ASSERT_EQ(&loop, KelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, alloc.Get()));
        KelSocketTimerLoopStop(&loop);  // whether or not the thread ran yet
        EXPECT_EQ(KEL_SOCKET_TIMER_LOOP_STOPPED_, loop.state);
        KelSocketTimerLoopDestruct(&loop);
    }
    // The callback returns false when construction yields null, which leaves no loop to destruct,
    // and true once a loop was built and torn down.
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelSocketTimerLoop loop;
        if (KelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, alloc.Get()) == nullptr) {
            return false;
        }
        KelSocketTimerLoopDestruct(&loop);
        return true;
    });
    // Also covers the failed constructions: each must have given back the blocks it obtained
    // before failing.
    EXPECT_EQ(0u, alloc.BlocksLive());
    // The death test runs the call in a child process, so the abort does not end this one. The
    // parentheses are escaped because the message is matched as a regular expression.
    EXPECT_DEATH(KelSocketTimerLoopGetTimerManager(nullptr), "Assertion failed: \\(stl\\)");
}

}  // namespace
