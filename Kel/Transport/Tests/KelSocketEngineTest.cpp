/*
 * Runs the socket engine over real loopback sockets and checks it from two sides: by results and
 * callback counts, and by its own state, wake-up flag and counters. The fixture owns one engine. A
 * test attaches listeners to sockets, sets callbacks on them, makes a socket ready and runs a
 * cycle with KelSocketEngineExecute. Where two threads must meet, the cycle runs on the fixture's
 * worker, and the test thread acts once the engine is known to be waiting or held inside a
 * callback. The engine's state and wake-up flag are read under its mutex. Tests of exact times
 * replace the monotonic clock by a test clock that moves only when told.
 */
#include "Kel/Transport/KelSocketEngine.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestTimerSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelTransportLog.h"

namespace {

using keltest::WaitFor;

// A bound, non-blocking UDP socket on a loopback address.
struct Udp {
    KelSocket socket;
    KelSocketAddress address;
    // Set last, when the socket is bound and its address has been read back. It tells the
    // destructor that there is a socket to destruct.
    bool ok = false;

    explicit Udp(const char *loopback) {
        KelSocketAddress local;
        // Port 0 lets the system pick a free port, so sockets of different tests do not collide;
        // the port chosen is read back into address below. An IPv6 loopback is passed with its
        // brackets, which gives "[::1]:0".
        std::string text = std::string(loopback) + ":0";
        if (!KelSocketAddressConstructCStr(&local, text.c_str()) || !KelSocketConstructUdp(&socket, &local)) {
            return;
        }
        // Drain relies on this: with the queue empty, the receive must come back with a status
        // other than OK instead of blocking the test.
        KelSocketSetNonblockingMode(&socket);
        ok = KelSocketGetLocalAddr(&socket, &address) == KEL_SOCKET_STATUS_OK;
    }
    ~Udp() {
        if (ok) {
            KelSocketDestruct(&socket);
        }
    }
    void SendTo(const Udp &to) {
        KelSizeT sent = 0;
        // A failed ASSERT_EQ only returns from this function, so the failure is recorded but the
        // calling test goes on to its next line.
        ASSERT_EQ(KEL_SOCKET_STATUS_OK, KelSocketSendTo(&socket, "ping", 4, 0, &sent, &to.address));
    }
    // Reads every pending datagram; the number read.
    int Drain() {
        int n = 0;
        char buffer[64];
        KelSizeT got = 0;
        // One receive takes one datagram, so n counts datagrams and not bytes. After a single
        // SendTo the first receive gives OK, the second finds nothing, and the result is 1.
        while (KelSocketRecv(&socket, buffer, sizeof buffer, 0, &got) == KEL_SOCKET_STATUS_OK) {
            ++n;
        }
        return n;
    }
};

// A connected TCP pair over loopback: client and the server's accepted end.
struct TcpPair {
    KelSocket server, client, accepted;
    bool ok = false;
    bool clientOpen = true;

    // Closes the client with a reset: the accepted end sees error and hang-up.
    void ResetClient() {
        // Lingering switched on with a time of 0 makes the close drop the connection with a reset
        // instead of the orderly end of stream.
        struct linger l = {1, 0};
        setsockopt(KelSocketGetHandle(&client), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        KelSocketDestruct(&client);
        // Keeps the destructor from destructing the client a second time.
        clientOpen = false;
    }

    explicit TcpPair(const char *loopback) {
        KelSocketAddress local, bound;
        std::string text = std::string(loopback) + ":0";
        if (!KelSocketAddressConstructCStr(&local, text.c_str()) || !KelSocketConstructTcpServer(&server, &local, true)) {
            return;
        }
        KelSocketGetLocalAddr(&server, &bound);
        KelSocketConstructTcpClientAny(&client, KelIpAddressGetFamily(KelSocketAddressGetIpAddressConst(&bound)));
        // The kernel completes the handshake for a listening socket by itself, so the connect
        // returns before anyone accepts and one thread can play both ends. The two ends turn
        // non-blocking only afterwards; until then the connect and the accept can simply block.
        EXPECT_EQ(KEL_SOCKET_STATUS_OK, KelSocketConnect(&client, &bound));
        KelSocketAddress peer;
        ok = KelSocketConstructAccept(&accepted, &server, &peer, nullptr) != nullptr;
        KelSocketSetNonblockingMode(&client);
        KelSocketSetNonblockingMode(&accepted);
    }
    ~TcpPair() {
        if (ok) {
            KelSocketDestruct(&accepted);
            if (clientOpen) {
                KelSocketDestruct(&client);
            }
        }
        KelSocketDestruct(&server);
    }
};

// The count is atomic because the callback runs on the thread that executes the cycle, which may
// be the fixture's worker, while the test thread reads it.
struct Counter {
    std::atomic<int> calls{0};
    // The user pointer must be a Counter and is used without a null check. Tests that pass nullptr
    // depend on this callback not running at all, because their socket never gets an event for it.
    static void Callback(KelSocketListener *, void *user) { ++static_cast<Counter *>(user)->calls; }
};

class KelSocketEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelTransportLogInit());
        // Construction returns its first argument on success and null on failure.
        ASSERT_EQ(&se, KelSocketEngineConstruct(&se, alloc.Get()));
    }
    void TearDown() override {
        // A test that destructs the engine itself clears built, so that it is not destructed
        // twice. In the other tests this destruction also gets a worker out of an endless wait,
        // for example after an assertion left the test before its Join.
        if (built) {
            KelSocketEngineDestruct(&se);
        }
        // The test clock is not part of the fixture and would stay on for the next test if a
        // failed assertion skipped the test's own reset.
        KelTimeSetTestClock_(false, 0);
    }
    // Takes the mutex because the worker may change the state at the same moment. The value is a
    // snapshot and may be out of date once the lock is released.
    KelSocketEngineState State() {
        KelMutexLock(&se.mutex);
        const KelSocketEngineState s = se.state;
        KelMutexUnlock(&se.mutex);
        return s;
    }
    // Runs Execute on a thread; the result lands in result.
    void ExecuteAsync(KelTime deadline) {
        // Cleared before the thread starts, so that a later look at done speaks about this cycle
        // and not the last one. In every test a Join follows before the next cycle begins.
        done = false;
        worker.Start([this, deadline] {
            // The result is stored before done is set, so a thread that sees done as true also
            // finds the result of this cycle.
            result = KelSocketEngineExecute(&se, deadline);
            done = true;
        });
    }
    // Waiting for this state makes sure that what the test does next meets a sleeping engine and
    // not one that is still preparing its cycle.
    void WaitUntilWaiting() { ASSERT_TRUE(WaitFor([this] { return State() == KEL_SOCKET_ENGINE_WAITING_; })); }
    KelSocketEngineResult Join() {
        worker.Join();
        return result;
    }

    keltest::OsModules modules;
    // The allocator and the engine are declared ahead of worker. Members are destroyed in reverse
    // order, so both are still there while the worker goes away.
    KelTestAllocator alloc;
    KelSocketEngine se;
    bool built = true;
    keltest::Threads worker;  // joined after TearDown's destruction ends its execution
    std::atomic<bool> done{false};
    std::atomic<KelSocketEngineResult> result{KEL_SOCKET_ENGINE_NORMAL};
};

TEST_F(KelSocketEngineTest, DatagramsFireReadableOnBothFamilies) {
    for (const char *loopback : {"127.0.0.1", "[::1]"}) {
        Udp rx(loopback), tx(loopback);
        ASSERT_TRUE(rx.ok && tx.ok) << loopback;
        KelSocketListener sl;
        KelSocketListenerConstruct(&sl, &rx.socket);
        Counter counter;
        ASSERT_TRUE(KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Counter::Callback, &counter));
        ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
        EXPECT_EQ(&se, KelSocketListenerGetEngine(&sl));
        // A deadline of 0 polls without sleeping. The cycle takes up the new listener and finds
        // nothing to read, so it is the datagram that ends the infinite wait below.
        EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
        tx.SendTo(rx);
        EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, KEL_TIME_INFINITE));
        EXPECT_EQ(1, counter.calls);
        // Level-triggered: it fires until the datagram is read.
        EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, 0));
        EXPECT_EQ(2, counter.calls);
        EXPECT_EQ(1, rx.Drain());
        EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
        EXPECT_EQ(2, counter.calls);
        // Destruction also detaches the listener: its engine pointer becomes null, and a removal
        // afterwards finds nothing to remove and returns false.
        KelSocketListenerDestruct(&sl);
        EXPECT_EQ(nullptr, KelSocketListenerGetEngine(&sl));
        EXPECT_FALSE(KelSocketEngineRemoveListener(&se, &sl));
    }
}

TEST_F(KelSocketEngineTest, AcceptingAndConnectedOverTcp) {
    for (const char *loopback : {"127.0.0.1", "[::1]"}) {
        KelSocket server, client;
        KelSocketAddress local, bound;
        ASSERT_TRUE(KelSocketAddressConstructCStr(&local, (std::string(loopback) + ":0").c_str()));
        ASSERT_TRUE(KelSocketConstructTcpServer(&server, &local, true));
        KelSocketGetLocalAddr(&server, &bound);
        ASSERT_TRUE(KelSocketConstructTcpClientAny(&client, KelIpAddressGetFamily(&bound.ip)));
        // Non-blocking, so that the connect can return while still in progress and the engine
        // reports its completion through the connected condition.
        KelSocketSetNonblockingMode(&client);

        KelSocketListener accepting, connecting;
        KelSocketListenerConstruct(&accepting, &server);
        KelSocketListenerConstruct(&connecting, &client);
        Counter accepted, connected;
        ASSERT_TRUE(KelSocketListenerSetCallback(&accepting, KEL_SOCKET_CONDITION_ACCEPTING, Counter::Callback, &accepted));
        ASSERT_TRUE(KelSocketListenerSetCallback(&connecting, KEL_SOCKET_CONDITION_CONNECTED, Counter::Callback, &connected));
        // Writable and connected share the write filter: one at a time.
        EXPECT_FALSE(KelSocketListenerSetCallback(&connecting, KEL_SOCKET_CONDITION_WRITABLE, Counter::Callback, &connected));
        ASSERT_TRUE(KelSocketEngineAddListener(&se, &accepting));
        ASSERT_TRUE(KelSocketEngineAddListener(&se, &connecting));
        const KelSocketStatus status = KelSocketConnect(&client, &bound);
        EXPECT_TRUE(status == KEL_SOCKET_STATUS_IN_PROGRESS || status == KEL_SOCKET_STATUS_OK);
        // The two events may come in different cycles, and accepting fires again and again because
        // nobody accepts the connection. The loop therefore runs until both were seen, for at most
        // 100 cycles of 100 ms, about 10 s, and the counts are checked with "at least 1".
        for (int i = 0; i < 100 && (accepted.calls == 0 || connected.calls == 0); ++i) {
            KelSocketEngineExecute(&se, KelTimeGetCurrentMonotonicTime() + KelTimeMsecs(100));
        }
        EXPECT_GE(accepted.calls, 1) << loopback;
        EXPECT_GE(connected.calls, 1) << loopback;
        // The connected callback only says that the connect has ended. Whether it succeeded is in
        // the socket's pending error.
        EXPECT_EQ(KEL_SOCKET_STATUS_OK, KelSocketGetLastError(&client));
        // The listeners refer to the sockets, so they are destructed first.
        KelSocketListenerDestruct(&accepting);
        KelSocketListenerDestruct(&connecting);
        KelSocketDestruct(&client);
        KelSocketDestruct(&server);
    }
}

TEST_F(KelSocketEngineTest, ListenerAddedDuringWaitFiresFromTheNextCycle) {
    Udp rx("127.0.0.1"), tx("127.0.0.1");
    tx.SendTo(rx);  // readable before it is even added
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx.socket);
    Counter counter;
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Counter::Callback, &counter);

    ExecuteAsync(KEL_TIME_INFINITE);
    WaitUntilWaiting();
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));  // wakes the wait with 'I'
    // This wait began without the listener. The wake-up therefore only ends the cycle, with no
    // callback although a datagram is already queued; the next cycle is the first that watches the
    // socket.
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, Join());
    EXPECT_EQ(0, counter.calls);
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, KEL_TIME_INFINITE));
    EXPECT_EQ(1, counter.calls);
    KelSocketListenerDestruct(&sl);
}

// A callback set without a wake-up leaves a waiting engine asleep (no 'I'
// claimed) until KelSocketEngineWakeForChanges; the change then takes effect
// from the next cycle. Waking an engine that does not wait writes nothing.
TEST_F(KelSocketEngineTest, UnwokenCallbackWaitsForTheCallersWakeUp) {
    // A fresh TCP connection has room in its send buffer, so the client is writable all the time
    // and its callback would fire as soon as a cycle watched for it. An engine that stays asleep
    // is thus proof that it has not taken up the change.
    TcpPair pair("127.0.0.1");
    ASSERT_TRUE(pair.ok);
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &pair.client);
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));  // adopts it (and reads the 'I')
    Counter ready;
    Counter blocked;
    ExecuteAsync(KEL_TIME_INFINITE);
    WaitUntilWaiting();
    ASSERT_TRUE(KelSocketListenerSetCallbackUnwoken(&sl, KEL_SOCKET_CONDITION_WRITABLE, Counter::Callback, &ready));
    ASSERT_TRUE(
        KelSocketListenerSetNegativeCallbackUnwoken(&sl, KEL_SOCKET_CONDITION_WRITABLE, Counter::Callback, &blocked));
    // Both fields are read under one lock, so they describe the same moment: still waiting, and no
    // wake-up on its way.
    KelMutexLock(&se.mutex);
    EXPECT_FALSE(se.internalWakeupPending);
    EXPECT_EQ(KEL_SOCKET_ENGINE_WAITING_, se.state);
    KelMutexUnlock(&se.mutex);
    EXPECT_FALSE(done);
    KelSocketEngineWakeForChanges(&se);
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, Join());
    EXPECT_EQ(0, ready.calls);
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, KEL_TIME_INFINITE));
    EXPECT_EQ(1, ready.calls);
    // The socket was writable in this cycle, so the negative callback had no turn.
    EXPECT_EQ(0, blocked.calls);
    // Not waiting: nothing is written, so a polling cycle finds no wake-up.
    ASSERT_TRUE(KelSocketListenerSetCallbackUnwoken(&sl, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr));
    KelSocketEngineWakeForChanges(&se);
    KelMutexLock(&se.mutex);
    EXPECT_FALSE(se.internalWakeupPending);
    KelMutexUnlock(&se.mutex);
    // The socket is still writable. The poll times out only because clearing the callback also
    // ended the watch for writability.
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
    EXPECT_EQ(1, ready.calls);
    KelSocketListenerDestruct(&sl);
}

TEST_F(KelSocketEngineTest, ListenerRemovedDuringWaitGetsNoCallback) {
    Udp rx("127.0.0.1"), tx("127.0.0.1");
    // Which of the two events the kernel reports first can change from run to run; twenty rounds
    // give both orders a chance to occur.
    for (int round = 0; round < 20; ++round) {
        KelSocketListener sl;
        KelSocketListenerConstruct(&sl, &rx.socket);
        Counter counter;
        KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Counter::Callback, &counter);
        ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
        // Registers it (and reads a wake-up left over from the last round).
        while (KelSocketEngineExecute(&se, 0) != KEL_SOCKET_ENGINE_TIMEOUT) {
        }

        ExecuteAsync(KEL_TIME_INFINITE);
        WaitUntilWaiting();
        // Hold the engine so that the datagram's readiness and the removal
        // meet in the same wait, whichever the kernel reports first.
        KelMutexLock(&se.mutex);
        tx.SendTo(rx);
        EXPECT_TRUE(KelSocketEngineRemoveListener(&se, &sl));
        KelMutexUnlock(&se.mutex);
        // Either the wake-up or the datagram may end the wait, so the exact result is left open.
        EXPECT_NE(KEL_SOCKET_ENGINE_DESTRUCTED, Join());
        EXPECT_EQ(0, counter.calls);
        // The datagram must still be queued, since no callback read it. Reading it here matters
        // for the next round too: its polling loop would otherwise find the socket readable in
        // each cycle and never reach a timeout.
        EXPECT_EQ(1, rx.Drain());
        KelSocketListenerDestruct(&sl);
    }
}

// Each callback removes both listeners: whichever record comes first is the
// only callback of the cycle.
struct RemovingPair {
    KelSocketEngine *se;
    KelSocketListener listeners[2];
    int calls = 0;
    // Results of the two removals. Both being true shows that a listener can be removed from
    // inside its own callback.
    bool removals[2] = {false, false};
    static void Callback(KelSocketListener *, void *user) {
        auto *self = static_cast<RemovingPair *>(user);
        ++self->calls;
        for (int i = 0; i < 2; ++i) {
            // This runs on the thread that executes the cycle. Removal must not wait for the
            // running callback here, as it does when called from another thread, or the callback
            // would wait for itself.
            self->removals[i] = KelSocketEngineRemoveListener(self->se, &self->listeners[i]);
        }
    }
};

TEST_F(KelSocketEngineTest, CallbackRemovingItselfAndAnotherEndsTheirCycle) {
    Udp a("127.0.0.1"), b("127.0.0.1"), tx("127.0.0.1");
    RemovingPair pair;
    pair.se = &se;
    KelSocketListenerConstruct(&pair.listeners[0], &a.socket);
    KelSocketListenerConstruct(&pair.listeners[1], &b.socket);
    for (KelSocketListener &sl : pair.listeners) {
        KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, RemovingPair::Callback, &pair);
        KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_WRITABLE, RemovingPair::Callback, &pair);
        KelSocketListenerSetNegativeCallback(&sl, KEL_SOCKET_CONDITION_READABLE, RemovingPair::Callback, &pair);
        ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    }
    tx.SendTo(a);
    tx.SendTo(b);
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, 0));
    // Both sockets hold a datagram and have room to send, which makes four ready events: readable
    // and writable on each. The first callback removes both listeners, so the other three events
    // must be dropped and the count stays at 1.
    EXPECT_EQ(1, pair.calls);
    EXPECT_TRUE(pair.removals[0]);
    EXPECT_TRUE(pair.removals[1]);
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
    EXPECT_EQ(1, pair.calls);
}

// Plain integers are enough, because the test that uses them runs its cycles on its own thread.
struct Congestion {
    int writable = 0;
    int negative = 0;
    static void Writable(KelSocketListener *, void *user) { ++static_cast<Congestion *>(user)->writable; }
    static void Negative(KelSocketListener *, void *user) { ++static_cast<Congestion *>(user)->negative; }
};

TEST_F(KelSocketEngineTest, NegativeWritableCallbackRunsInCyclesWithoutWritable) {
    TcpPair tcp("127.0.0.1");
    ASSERT_TRUE(tcp.ok);
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &tcp.client);
    Congestion c;
    // A negative callback needs the ordinary callback of the same condition to be set first. The
    // same call is refused here and succeeds below, after the writable callback was set.
    EXPECT_FALSE(KelSocketListenerSetNegativeCallback(&sl, KEL_SOCKET_CONDITION_WRITABLE, Congestion::Negative, &c));
    ASSERT_TRUE(KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_WRITABLE, Congestion::Writable, &c));
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    ASSERT_TRUE(KelSocketListenerSetNegativeCallback(&sl, KEL_SOCKET_CONDITION_WRITABLE, Congestion::Negative, &c));

    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, 0));
    EXPECT_EQ(1, c.writable);
    EXPECT_EQ(0, c.negative);

    // Congest the connection: the peer reads nothing.
    static char block[65536];
    KelSizeT sent = 0;
    // Fills the send buffer on this side and the receive buffer on the other. The client is
    // non-blocking, so the send that finds no more room returns another status and ends the loop.
    while (KelSocketSend(&tcp.client, block, sizeof block, 0, &sent) == KEL_SOCKET_STATUS_OK) {
    }
    // A negative callback is not an event: the cycle still reports a timeout. The count goes 1, 2,
    // 3, one for each cycle, while writable stays at 1.
    for (int cycle = 1; cycle <= 3; ++cycle) {
        EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
        EXPECT_EQ(1, c.writable);
        EXPECT_EQ(cycle, c.negative);
    }
    // Drain the peer until the socket is writable again.
    for (int i = 0; i < 1000 && c.writable == 1; ++i) {
        KelSizeT got = 0;
        while (KelSocketRecv(&tcp.accepted, block, sizeof block, 0, &got) == KEL_SOCKET_STATUS_OK && got > 0) {
        }
        // The deadline of 10 ms gives the kernel time to move data from one buffer to the other
        // and bounds each pass, so 1,000 passes take about 10 s at most.
        KelSocketEngineExecute(&se, KelTimeGetCurrentMonotonicTime() + KelTimeMsecs(10));
    }
    // How many cycles went by without writable is not fixed, so the value is recorded here and
    // only checked for change: a cycle in which writable fires must leave it alone.
    const int negativeSoFar = c.negative;
    EXPECT_EQ(2, c.writable);
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, 0));
    EXPECT_EQ(negativeSoFar, c.negative);

    // Clearing the writable callback clears its negative one too.
    ASSERT_TRUE(KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr));
    EXPECT_EQ(nullptr, sl.slots[KEL_SOCKET_CONDITION_WRITABLE].negativeCallback);
    // The socket is writable at this point, so the timeout shows that the write condition is no
    // longer watched.
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
    EXPECT_EQ(negativeSoFar, c.negative);
    KelSocketListenerDestruct(&sl);
}

struct HangUp {
    int calls = 0;
    int eof = 0;
    static void Readable(KelSocketListener *sl, void *user) {
        auto *self = static_cast<HangUp *>(user);
        ++self->calls;
        char buffer[16];
        // Starts at 1 so that a receive which left it untouched would not be taken for the end of
        // the connection.
        KelSizeT got = 1;
        const KelSocketStatus status = KelSocketRecv(KelSocketListenerGetSocket(sl), buffer, sizeof buffer, 0, &got);
        // An orderly close gives OK with 0 bytes and a reset gives an error with 0 bytes; both
        // count as the end. "Would block" also comes with 0 bytes but only means that nothing has
        // arrived yet, so it is left out.
        if (status != KEL_SOCKET_STATUS_WOULD_BLOCK && got == 0) {
            ++self->eof;
            // Stop reading but stay attached.
            KelSocketListenerSetCallback(sl, KEL_SOCKET_CONDITION_READABLE, nullptr, nullptr);
        }
    }
};

// CPU time used by the calling thread alone. The sum relies on KelTime counting nanoseconds: 1 s
// and 500 ns give KelTimeSecs(1) + 500.
KelTime ThreadCpuTime() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return KelTimeSecs(ts.tv_sec) + ts.tv_nsec;
}

TEST_F(KelSocketEngineTest, HangUpOnReadOnlyRegistrationDoesNotSpin) {
    TcpPair tcp("[::1]");
    ASSERT_TRUE(tcp.ok);
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &tcp.accepted);
    HangUp h;
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, HangUp::Readable, &h);
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
    tcp.ResetClient();
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, KEL_TIME_INFINITE));
    EXPECT_EQ(1, h.eof);

    // The hang-up stays, with no filter registered: the next wait sleeps out
    // its time instead of returning at once again and again.
    const KelTime cpuBefore = ThreadCpuTime();
    const KelTime before = KelTimeGetCurrentMonotonicTime();
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, before + KelTimeMsecs(50)));
    // Two clocks answer two questions. The monotonic clock shows that the call lasted its full 50
    // ms; the CPU clock shows that it slept. A loop of waits that return at once would also last
    // 50 ms, but would burn far more than the 20 ms allowed.
    EXPECT_GE(KelTimeGetCurrentMonotonicTime() - before, KelTimeMsecs(50));
    EXPECT_LT(ThreadCpuTime() - cpuBefore, KelTimeMsecs(20));
    EXPECT_EQ(1, h.calls);
    KelSocketListenerDestruct(&sl);
}

TEST_F(KelSocketEngineTest, Deadlines) {
    // The timeout handed to the wait and the wake-up characters written are checked through these
    // captured log lines.
    keltest::LogCapture log("debug@KelSocketEngine");
    Udp rx("127.0.0.1");
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx.socket);
    Counter counter;
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Counter::Callback, &counter);
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));

    // 0: no sleep, and not counted as a sleep.
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
    EXPECT_EQ(0u, KelSocketEngineGetSleepCount(&se));
    // One call made two polls here, so the poll count is not a count of cycles.
    EXPECT_EQ(2u, KelSocketEngineGetPollCount(&se));
    EXPECT_EQ(1u, log.Find("Waiting for sockets using kevent: timeout == 0.000000000 s").size());

    // A finite deadline on the test clock ends when the clock gets there.
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    // Deadlines are absolute: 1,005 s on a clock that stands at 1,000 s leaves 5 s. After 4 s the
    // cycle must still wait, and one more second reaches the deadline exactly, which is enough for
    // a timeout.
    ExecuteAsync(KelTimeSecs(1005));
    WaitUntilWaiting();
    KelTimeAdvanceTestClock_(KelTimeSecs(4));
    EXPECT_FALSE(done);
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, Join());
    KelTimeSetTestClock_(false, 0);

    // Infinite, and more than 68 years ahead: no timeout at all.
    const KelTime farAway = KelTimeGetCurrentMonotonicTime() + KelTimeSecs(69LL * 365 * 24 * 3600);
    for (KelTime deadline : {KEL_TIME_INFINITE, farAway}) {
        log.Clear();
        ExecuteAsync(deadline);
        WaitUntilWaiting();
        KelSocketEngineUserWakeup(&se);
        EXPECT_EQ(KEL_SOCKET_ENGINE_USER_WAKEUP, Join());
        EXPECT_EQ(1u, log.Find("Waiting for sockets using kevent: timeout == NULL (Infinite)").size());
    }
    // One sleep on the test clock and two ended by a user wake-up. The poll at the start is not
    // among them.
    EXPECT_EQ(3u, KelSocketEngineGetSleepCount(&se));

    // Two user wake-ups before the cycle make one.
    log.Clear();
    KelSocketEngineUserWakeup(&se);
    KelSocketEngineUserWakeup(&se);
    EXPECT_EQ(1u, log.Find("Wrote character 'U'").size());
    EXPECT_EQ(KEL_SOCKET_ENGINE_USER_WAKEUP, KelSocketEngineExecute(&se, KEL_TIME_INFINITE));
    // The cycle before used up the one merged wake-up; a second one left behind would make this
    // poll return for it.
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, 0));
    EXPECT_EQ(0, counter.calls);
    KelSocketListenerDestruct(&sl);
}

TEST_F(KelSocketEngineTest, DestructionWhileWaitingReturnsDestructed) {
    Udp rx("127.0.0.1");
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx.socket);
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Counter::Callback, nullptr);
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    ExecuteAsync(KEL_TIME_INFINITE);
    WaitUntilWaiting();
    KelSocketEngineDestruct(&se);
    built = false;
    EXPECT_EQ(KEL_SOCKET_ENGINE_DESTRUCTED, Join());
    EXPECT_EQ(nullptr, KelSocketListenerGetEngine(&sl));  // left detached
    // Checked after Join, when the cycle has left the engine as well, so that nothing can still be
    // about to free a block.
    EXPECT_EQ(0u, alloc.BlocksLive());
}

// Holds the engine thread in a callback until released. A test that ends
// early releases it on the way out and lets the callback leave first.
struct Gate {
    Gate() = default;
    ~Gate() {
        release = true;
        // If the callback was never entered, returned will not become true, so the first condition
        // ends the wait at once. If it was entered, the wait keeps this object alive until the
        // callback has finished with it.
        WaitFor([this] { return !entered || returned; });
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    static void Callback(KelSocketListener *, void *user) {
        auto *self = static_cast<Gate *>(user);
        self->entered = true;
        while (!self->release) {
            std::this_thread::yield();
        }
        // Must stay the last use of self: as soon as another thread sees it, the Gate may be
        // destroyed.
        self->returned = true;
    }
};

TEST_F(KelSocketEngineTest, OtherThreadsWaitForTheRunningCallback) {
    Udp rx("127.0.0.1"), tx("127.0.0.1");
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx.socket);
    Gate gate;
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Gate::Callback, &gate);
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    tx.SendTo(rx);
    ExecuteAsync(KEL_TIME_INFINITE);
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));

    // Removal from another thread returns only after the callback did.
    std::atomic<bool> removed{false};
    keltest::Threads remover([&] { gate.release = true; });
    remover.Start([&] {
        EXPECT_TRUE(KelSocketEngineRemoveListener(&se, &sl));
        EXPECT_TRUE(gate.returned);
        removed = true;
    });
    // A waiter on the engine's condition shows that the remover is already blocked inside the
    // removal. Without this check, removed could be false simply because the thread had not
    // started yet.
    ASSERT_TRUE(WaitFor([&] { return KelConditionGetNumWaiting(&se.condition) == 1; }));
    EXPECT_FALSE(removed);
    gate.release = true;
    remover.Join();
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, Join());
    EXPECT_EQ(nullptr, KelSocketListenerGetEngine(&sl));
}

TEST_F(KelSocketEngineTest, DestructionDuringACallbackWaitsForIt) {
    Udp rx("127.0.0.1"), tx("127.0.0.1");
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx.socket);
    Gate gate;
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Gate::Callback, &gate);
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    tx.SendTo(rx);
    ExecuteAsync(KEL_TIME_INFINITE);
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
    keltest::Threads destroyer([&] { gate.release = true; });
    destroyer.Start([&] { KelSocketEngineDestruct(&se); });
    // The state proves that destruction has begun while the gate still holds the callback. Opening
    // the gate any earlier could let the callback finish first, and nothing would have to wait.
    ASSERT_TRUE(WaitFor([&] { return State() == KEL_SOCKET_ENGINE_DESTRUCTING_; }));
    gate.release = true;
    destroyer.Join();
    built = false;
    EXPECT_EQ(KEL_SOCKET_ENGINE_DESTRUCTED, Join());
}

struct PacketInfo {
    int calls = 0;
    KelTransportPacketInfo last{};
    static void Callback(KelSocketListener *sl, const KelTransportPacketInfo *info, void *user) {
        auto *self = static_cast<PacketInfo *>(user);
        ++self->calls;
        // Copied as a whole, because the test reads the values after the callback has returned.
        self->last = *info;
        char buffer[16];
        KelSizeT got = 0;
        // Takes the datagram off the socket. Left there, it would fire again in the next cycle,
        // which the test expects to time out.
        KelSocketRecv(KelSocketListenerGetSocket(sl), buffer, sizeof buffer, 0, &got);
    }
};

TEST_F(KelSocketEngineTest, PacketInformationPollsAndCapsTheWait) {
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    Udp rx("[::1]"), tx("[::1]");
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx.socket);
    PacketInfo info;
    ASSERT_TRUE(KelSocketListenerSetCallbackWithPacketInfo(&sl, KEL_SOCKET_CONDITION_READABLE, PacketInfo::Callback, &info));
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    // Lies far beyond the test clock, so the timeouts below come from the cap on the wait and not
    // from this deadline.
    const KelTime distant = KelTimeSecs(100000);

    // First cycle: no previous wait return, so no sleep at all.
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, distant));
    EXPECT_EQ(KelTimeSecs(1000), se.previousWaitReturn);
    // Then each wait ends 30 ms after the previous one returned.
    for (int i = 1; i <= 2; ++i) {
        // In the first pass the previous wait returned at 1,000 s, so this one ends at 1,000.030
        // s; in the second pass it ends at 1,000.060 s.
        ExecuteAsync(distant);
        WaitUntilWaiting();
        KelTimeAdvanceTestClock_(KelTimeMsecs(30));
        EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, Join());
        EXPECT_EQ(KelTimeSecs(1000) + KelTimeMsecs(30) * i, se.previousWaitReturn);
    }

    tx.SendTo(rx);
    KelTimeAdvanceTestClock_(KelTimeMsecs(5));
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, distant));
    ASSERT_EQ(1, info.calls);
    // The last wait returned at 1,000.060 s and the clock then moved on by 5 ms. The packet is
    // therefore reported as possibly ready since 1,000.060 s and received at 1,000.065 s.
    const KelTime waitStart = KelTimeSecs(1000) + KelTimeMsecs(60);
    EXPECT_EQ(waitStart, info.last.previousWaitReturnTime);
    EXPECT_EQ(waitStart, info.last.readySinceTime);
    EXPECT_EQ(waitStart + KelTimeMsecs(5), info.last.receiveTime);

    // After a packet-information callback the next cycle polls.
    const KelUint64 sleeps = KelSocketEngineGetSleepCount(&se);
    EXPECT_EQ(KEL_SOCKET_ENGINE_TIMEOUT, KelSocketEngineExecute(&se, distant));
    // Nobody advances the test clock during this cycle, so it could not have slept and come back;
    // the unchanged sleep count confirms the poll.
    EXPECT_EQ(sleeps, KelSocketEngineGetSleepCount(&se));
    KelSocketListenerDestruct(&sl);
}

TEST_F(KelSocketEngineTest, ReadableSurvivesClearingAccepting) {
    Udp rx("127.0.0.1"), tx("127.0.0.1");
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &rx.socket);
    Counter readable, accepting;
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Counter::Callback, &readable);
    // Both conditions are served by the read filter. With both set, a read event must go to
    // readable alone.
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_ACCEPTING, Counter::Callback, &accepting);
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    tx.SendTo(rx);
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, KEL_TIME_INFINITE));
    EXPECT_EQ(1, readable.calls);  // a read event goes to readable
    EXPECT_EQ(0, accepting.calls);
    // The read filter stays registered for readable.
    ASSERT_TRUE(KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_ACCEPTING, nullptr, nullptr));
    // The datagram was never read, so it is reported again as long as the filter is still in
    // place.
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, KEL_TIME_INFINITE));
    EXPECT_EQ(2, readable.calls);
    KelSocketListenerDestruct(&sl);
}

TEST_F(KelSocketEngineTest, SettingsErrorsAndAllocationFailures) {
    // A refused value leaves the old one in force, here the defaults of 30 ms and 50 ms. The
    // limits differ: a sleep time of 0 is refused, while a warning threshold of 0 is accepted and
    // only negative values are not.
    EXPECT_FALSE(KelSocketEngineSetMaxSleepTime(&se, 0));
    EXPECT_EQ(KelTimeMsecs(30), KelSocketEngineGetMaxSleepTime(&se));
    EXPECT_TRUE(KelSocketEngineSetMaxSleepTime(&se, KelTimeMsecs(5)));
    EXPECT_EQ(KelTimeMsecs(5), KelSocketEngineGetMaxSleepTime(&se));
    EXPECT_FALSE(KelSocketEngineSetDelayWarningThreshold(&se, -1));
    EXPECT_EQ(KelTimeMsecs(50), KelSocketEngineGetDelayWarningThreshold(&se));
    EXPECT_TRUE(KelSocketEngineSetDelayWarningThreshold(&se, 0));
    EXPECT_STREQ("connected", KelSocketConditionGetName(KEL_SOCKET_CONDITION_CONNECTED));

    // A registration the system refuses is logged and skipped.
    keltest::LogCapture log("error@KelSocketEngine");
    // Filled in by hand to get a handle that the kernel does not know. No socket is opened, so
    // there is none to destruct.
    KelSocket closed;
    closed.handle = 100000;  // no such descriptor
    closed.family = 2;
    KelSocketListener sl;
    KelSocketListenerConstruct(&sl, &closed);
    KelSocketListenerSetCallback(&sl, KEL_SOCKET_CONDITION_READABLE, Counter::Callback, nullptr);
    ASSERT_TRUE(KelSocketEngineAddListener(&se, &sl));
    // The refusal comes back as an event of its own, so the cycle ends as a normal one even though
    // no callback runs.
    EXPECT_EQ(KEL_SOCKET_ENGINE_NORMAL, KelSocketEngineExecute(&se, KEL_TIME_INFINITE));
    EXPECT_EQ(1u, log.Find("kqueue reports EV_ERROR: ident=100000").size());
    KelSocketListenerDestruct(&sl);

    // The pending list cannot grow.
    Udp rx("127.0.0.1");
    KelSocketListener other;
    KelSocketListenerConstruct(&other, &rx.socket);
    alloc.FailNth(1);
    // The listener must be left as it was before the call: not attached to any engine.
    EXPECT_FALSE(KelSocketEngineAddListener(&se, &other));
    EXPECT_EQ(nullptr, KelSocketListenerGetEngine(&other));
    alloc.FailNone();
}

TEST_F(KelSocketEngineTest, ConstructionUndoesEveryStepOnFailure) {
    KelSocketEngineDestruct(&se);
    built = false;
    // The function tells whether construction got through. On success it must destruct the engine;
    // on failure it leaves the engine alone, since construction has to give back by itself what it
    // had already allocated.
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelSocketEngine engine;
        if (KelSocketEngineConstruct(&engine, alloc.Get()) == nullptr) {
            return false;
        }
        KelSocketEngineDestruct(&engine);
        return true;
    });
    EXPECT_GE(failures, 3u);
}

}  // namespace
