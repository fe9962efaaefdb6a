// The agent on a live socket/timer loop thread while the caller's thread
// sends: the checks, the keepalive timers and the receive path run on the
// loop, the sends on the test thread (run under ThreadSanitizer too). The
// test clock is moved by a pump thread, so no timer waits for real time.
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

TEST(IceThreadTest, LoopThreadRunsChecksKeepalivesAndReceivesWhileTheCallerSends) {
    IceLog log{"error@KelIce"};
    Net net;
    ASSERT_TRUE(net.ok);
    keltest::ClockPump clock;
    KelSocketTimerLoop loop;
    ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "ICE test loop", KelThreadGetPriorityMax(), net.allocator), nullptr);
    KelUdpTransport udp;
    ASSERT_NE(KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), net.allocator), nullptr);
    KelTimerManager *timers = KelSocketTimerLoopGetTimerManager(&loop);
    {
        Agent a(&net, {Address(&udp.base, "127.0.0.1:0")}, true, 2, timers);
        Agent b(&net, {Address(&udp.base, "127.0.0.2:0")}, false, 2, timers);
        ASSERT_TRUE(a.built && b.built);
        ASSERT_TRUE(a.Gather() && b.Gather());
        ASSERT_TRUE(a.Learn(b) && b.Learn(a));
        ASSERT_TRUE(a.Check() && b.Check());
        clock.Start(20000);  // 20 us of test time per yield: the loop keeps up
        ASSERT_TRUE(WaitFor([&] { return a.Done() && b.Done(); }));
        EXPECT_TRUE(a.checkSuccess && b.checkSuccess);
        // Sends interleave with keepalive ticks and the clean-up of unselected pairs.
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
        KelTime until = KelTimeGetCurrentMonotonicTime() + KelTimeSecs(20);
        ASSERT_TRUE(WaitFor([&] { return KelTimeGetCurrentMonotonicTime() > until; }));
        clock.Stop();
        EXPECT_TRUE(a.Send(1, "after keepalives"));
        ASSERT_TRUE(WaitFor([&] { return b.ReceivedCount() == 2 * perComponent + 1; }));
        KelIceMediaStreamStop(&a.stream);
        KelIceMediaStreamStop(&b.stream);
    }
    KelSocketTimerLoopStop(&loop);
    KelUdpTransportDestruct(&udp);
    KelSocketTimerLoopDestruct(&loop);
}

TEST(IceThreadTest, BlockingDriversWaitForEveryStreamOfTheSession) {
    IceLog log{"error@KelIce"};
    Net net;
    ASSERT_TRUE(net.ok);
    keltest::ClockPump clock;
    KelSocketTimerLoop loop;
    ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "ICE test loop", KelThreadGetPriorityMax(), net.allocator), nullptr);
    KelUdpTransport udp;
    ASSERT_NE(KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), net.allocator), nullptr);
    KelTimerManager *timers = KelSocketTimerLoopGetTimerManager(&loop);
    {
        KelIceMultimediaSession empty;
        ASSERT_NE(KelIceMultimediaSessionConstruct(&empty, timers, net.allocator), nullptr);
        EXPECT_FALSE(KelIceMultimediaSessionDoAddressGathering(&empty, KEL_TIME_INFINITE));
        KelIceMultimediaSessionDestruct(&empty);

        Agent a(&net, {Address(&udp.base, "127.0.0.1:0")}, true, 2, timers);
        Agent b(&net, {Address(&udp.base, "127.0.0.2:0")}, false, 2, timers);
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
    KelSocketTimerLoopStop(&loop);
    KelUdpTransportDestruct(&udp);
    KelSocketTimerLoopDestruct(&loop);
}

}  // namespace
