// The agent on a live socket/timer loop thread while the caller's thread
// sends: the checks, the keepalive timers and the receive path run on the
// loop, the sends on the test thread (run under ThreadSanitizer too). The
// test clock moves in steps the loop is waited for, or by a pump thread while
// the caller sends, so no timer waits for real time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Kel/Ice/Tests/KelIceTestSupport.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestTimerSupport.h"
#include "Kel/Transport/KelSocketTimerLoop.h"

using namespace icetest;

namespace {

using keltest::WaitFor;

// A socket/timer loop thread with a UDP transport on it, stopped and
// destroyed on every path out of a test (an ASSERT that returns early
// included), after the agents the test built on it.
struct LoopThread {
    explicit LoopThread(KelAllocator *allocator) {
        loopBuilt = KelSocketTimerLoopConstruct(&loop, "ICE test loop", KelThreadGetPriorityMax(), allocator) != nullptr;
        udpBuilt = loopBuilt && KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), allocator) != nullptr;
    }
    ~LoopThread() {
        if (loopBuilt) {
            KelSocketTimerLoopStop(&loop);
        }
        if (udpBuilt) {
            KelUdpTransportDestruct(&udp);
        }
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
    }
    LoopThread(const LoopThread &) = delete;
    LoopThread &operator=(const LoopThread &) = delete;

    bool Ok() const { return udpBuilt; }
    KelTimerManager *Timers() { return KelSocketTimerLoopGetTimerManager(&loop); }

    // Whether the loop has run every timer due at the test time now.
    bool CaughtUp(KelTime now) {
        KelMutexLock(&loop.mutex);
        const bool caughtUp = loop.nextExpiry > now;
        KelMutexUnlock(&loop.mutex);
        return caughtUp;
    }

    // Moves the test clock on by duration in steps, each step waiting until
    // the loop has run the timers then due and read what its sockets hold:
    // the agents see the same test time however slowly a busy machine runs
    // the loop. False when the loop stopped moving.
    bool RunFor(KelTime duration, KelTime step) {
        for (KelTime passed = 0; passed < duration; passed += step) {
            const KelTime now = KelTimeAdvanceTestClock_(step);
            if (!WaitFor([&] { return CaughtUp(now); }) || !Settle()) {
                return false;
            }
        }
        return true;
    }

    // Wakes the loop for three more cycles: a datagram waiting in a socket
    // now is read in the first or second, and the answer it gave over
    // loopback in the next, so test time never runs ahead of packets in
    // flight on a busy machine (a check would otherwise time out unread).
    bool Settle() {
        KelSocketEngine *engine = KelSocketTimerLoopGetSocketEngine(&loop);
        const KelUint64 polled = KelSocketTimerLoopGetPollCount(&loop);
        for (KelUint64 want = polled + 1; want <= polled + 3; ++want) {
            KelSocketEngineUserWakeup(engine);
            if (!WaitFor([&] { return KelSocketTimerLoopGetPollCount(&loop) >= want; })) {
                return false;
            }
        }
        return true;
    }

    // The same, step by step until done() holds; false when it did not
    // within limit.
    template <typename Done>
    bool RunUntil(Done done, KelTime step, KelTime limit) {
        for (KelTime passed = 0; !done(); passed += step) {
            if (passed >= limit || !RunFor(step, step)) {
                return false;
            }
        }
        return true;
    }

    KelSocketTimerLoop loop;
    KelUdpTransport udp;
    bool loopBuilt = false;
    bool udpBuilt = false;
};

TEST(IceThreadTest, LoopThreadRunsChecksKeepalivesAndReceivesWhileTheCallerSends) {
    IceLog log{"error@KelIce"};
    Net net;
    ASSERT_TRUE(net.ok);
    keltest::ClockPump clock;
    LoopThread thread(net.allocator);
    ASSERT_TRUE(thread.Ok());
    {
        Agent a(&net, {Address(&thread.udp.base, "127.0.0.1:0")}, true, 2, thread.Timers());
        Agent b(&net, {Address(&thread.udp.base, "127.0.0.2:0")}, false, 2, thread.Timers());
        ASSERT_TRUE(a.built && b.built);
        ASSERT_TRUE(a.Gather() && b.Gather());
        ASSERT_TRUE(a.Learn(b) && b.Learn(a));
        ASSERT_TRUE(a.Check() && b.Check());
        ASSERT_TRUE(thread.RunUntil([&] { return a.Done() && b.Done(); }, KelTimeMsecs(2), KelTimeSecs(30)));
        EXPECT_TRUE(a.checkSuccess && b.checkSuccess);
        // Sends interleave with keepalive ticks and the clean-up of unselected
        // pairs: the pump moves the test clock meanwhile (20 us a yield).
        clock.Start(20000);
        constexpr size_t perComponent = 300;
        for (size_t i = 0; i < perComponent; ++i) {
            for (KelUint32 c = 1; c <= 2; ++c) {
                EXPECT_TRUE(a.Send(c, "a" + std::to_string(i)));
                EXPECT_TRUE(b.Send(c, "b" + std::to_string(i)));
            }
            // Loopback drops what the receive buffers cannot hold: let the
            // loop catch up now and then.
            if (i % 25 == 24) {
                size_t sent = 2 * (i + 1);
                ASSERT_TRUE(WaitFor([&] { return a.ReceivedCount() == sent && b.ReceivedCount() == sent; }));
            }
        }
        ASSERT_TRUE(WaitFor([&] { return a.ReceivedCount() == 2 * perComponent && b.ReceivedCount() == 2 * perComponent; }))
            << a.ReceivedCount() << " " << b.ReceivedCount();
        clock.Stop();
        // 20 s of keepalives, in steps of test time the loop keeps up with.
        ASSERT_TRUE(thread.RunFor(KelTimeSecs(20), KelTimeMsecs(100)));
        EXPECT_TRUE(a.Send(1, "after keepalives"));
        ASSERT_TRUE(WaitFor([&] { return b.ReceivedCount() == 2 * perComponent + 1; }));
        KelIceMediaStreamStop(&a.stream);
        KelIceMediaStreamStop(&b.stream);
    }
}

TEST(IceThreadTest, BlockingDriversWaitForEveryStreamOfTheSession) {
    IceLog log{"error@KelIce"};
    Net net;
    ASSERT_TRUE(net.ok);
    keltest::ClockPump clock;
    LoopThread thread(net.allocator);
    ASSERT_TRUE(thread.Ok());
    KelTimerManager *timers = thread.Timers();
    {
        KelIceMultimediaSession empty;
        ASSERT_NE(KelIceMultimediaSessionConstruct(&empty, timers, net.allocator), nullptr);
        EXPECT_FALSE(KelIceMultimediaSessionDoAddressGathering(&empty, KEL_TIME_INFINITE));
        KelIceMultimediaSessionDestruct(&empty);

        Agent a(&net, {Address(&thread.udp.base, "127.0.0.1:0")}, true, 2, timers);
        Agent b(&net, {Address(&thread.udp.base, "127.0.0.2:0")}, false, 2, timers);
        clock.Start(20000);
        EXPECT_TRUE(KelIceMultimediaSessionDoAddressGathering(&a.session, KEL_TIME_INFINITE));
        ASSERT_TRUE(b.Gather());
        ASSERT_TRUE(a.Learn(b) && b.Learn(a));
        ASSERT_TRUE(b.Check());
        EXPECT_TRUE(KelIceMultimediaSessionDoConnectivityChecking(&a.session, KelTimeSecs(10)));
        EXPECT_NE(a.SelectedRemote(1), "(none)");
        ASSERT_TRUE(WaitFor([&] { return b.Done(); }));
        EXPECT_TRUE(b.checkSuccess);
        clock.Stop();
        KelIceMediaStreamStop(&a.stream);
        KelIceMediaStreamStop(&b.stream);
    }
}

}  // namespace
