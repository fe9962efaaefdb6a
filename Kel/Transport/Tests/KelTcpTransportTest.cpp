/*
 * Drives the TCP transport over real loopback connections, against itself, raw sockets and socat.
 * A test makes listening or active sockets, connects, and waits for the events that a
 * KelTestReceiver records, since callbacks arrive on the loop thread while the test body runs on
 * its own. Much of it is about closing: a destroyed connection may stay parked until its peer
 * closes, so tests destroy their connections and then wait for the parked count to reach zero. The
 * later tests replace the clock to check expiry and load decay exactly, and check how listening
 * ports are chosen from a range.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/Tests/KelTransportLoopSupport.h"
#include "Kel/Transport/Tests/KelTransportTestPeers.h"

namespace {

// The parameter is the loopback address, so every case runs over both IPv4 and IPv6. Connections
// belong to the test that made or accepted them; the fixture cleans up only sockets and the
// transport.
class KelTcpTransportTest : public KelTransportLoopTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        KelTransportLoopTest::SetUp();
        ASSERT_NE(KelTcpTransportConstruct(&tcp, Engine(), KelMallocAllocatorGet()), nullptr);
        transport = KelTcpTransportGetTransport(&tcp);
        host = GetParam();
    }
    // The order runs from user to used: sockets go before the transport that made them, and the
    // transport before the loop and engine of the base fixture.
    void TearDown() override {
        for (KelTransportSocket *s : sockets) {
            KelTransportSocketStop(s);
            KelTransportDestroySocket(transport, s);
        }
        KelTcpTransportDestruct(&tcp);
        KelTransportLoopTest::TearDown();
    }

    std::string HostPort(int port) {
        return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }

    // A started socket on host; listening unless active.
    KelTransportSocket *Listen(KelTestReceiver *receiver, bool active = false, int port = 0) {
        KelTransportAddress a;
        KelTestMakeAddress(&a, transport, HostPort(port).c_str());
        if (active) {
            KelTransportAddressSetConnectionMode(&a, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
        }
        KelTransportSocket *s = KelTransportCreateSocket(transport, &a);
        KelTransportAddressDestruct(&a);
        EXPECT_NE(s, nullptr);
        if (s != nullptr) {
            EXPECT_TRUE(KelTransportSocketStart(s, &receiver->base));
            sockets.push_back(s);
        }
        return s;
    }

    // Gives 0 when the socket has no address to report.
    int PortOf(KelTransportSocket *s) {
        KelTransportAddress a;
        EXPECT_TRUE(KelTransportSocketGetLocalAddress(s, &a));
        int port = KelTransportAddressGetAddress(&a) ? KelTransportAddressGetAddress(&a)->port : 0;
        KelTransportAddressDestruct(&a);
        return port;
    }

    // The user pointer goes along with the new connection, and status receives its state at
    // return. A non-null result must be given back with KelTransportSocketDestroyConnection on the
    // same socket.
    KelTransportConnection *Connect(KelTransportSocket *s, int port, void *user, KelConnectionStatus *status) {
        KelTransportAddress remote;
        KelTestMakeAddress(&remote, transport, HostPort(port).c_str());
        KelTransportConnection *c = KelTransportSocketCreateConnection(s, &remote, user, status);
        KelTransportAddressDestruct(&remote);
        return c;
    }

    // Parked connections end on the loop thread some time after the peer closes, hence a wait and
    // not a single look.
    bool WaitNoParked() {
        return KelTestWaitFor([&] { return KelTcpTransportGetParkedCount_(&tcp) == 0; });
    }

    KelTcpTransport tcp;
    KelTransport *transport = nullptr;
    std::string host;
    // Everything that Listen started, for TearDown; a test must not destroy these itself.
    std::vector<KelTransportSocket *> sockets;
};

TEST_P(KelTcpTransportTest, DataQueuedBeforeTheConnectGoesOutAndBothSidesCloseGracefully) {
    KelTestReceiver server, client;
    KelTransportSocket *listening = Listen(&server);
    KelTransportSocket *active = Listen(&client, true);
    ASSERT_NE(listening, nullptr);
    ASSERT_NE(active, nullptr);
    {
        KelTransportAddress same, other;
        // Nothing connects to port 1; only the address family counts here, and the second address
        // is of the other family.
        KelTestMakeAddress(&same, transport, HostPort(1).c_str());
        KelTestMakeAddress(&other, transport, host == "::1" ? "127.0.0.1:1" : "[::1]:1");
        EXPECT_TRUE(KelTransportSocketCheckAddressCompatibility(active, &same));
        EXPECT_FALSE(KelTransportSocketCheckAddressCompatibility(active, &other));
        KelTransportAddressDestruct(&same);
        KelTransportAddressDestruct(&other);
    }
    // Set to the one value that the check after the connect rules out, so a status left unwritten
    // would be noticed.
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    KelTransportConnection *c = Connect(active, PortOf(listening), &client, &status);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(status, KEL_CONNECTIONSTATUS_CLOSED);
    // Sent without waiting for "complete 1". These six bytes and the two parts after them must
    // arrive joined, in order, as "early data".
    ASSERT_TRUE(KelTransportConnectionSend(c, "early ", 6));
    KelBufferDescriptor d[2] = {{const_cast<char *>("da"), 2}, {const_cast<char *>("ta"), 2}};
    ASSERT_TRUE(KelTransportConnectionSendMsg(c, d, 2));

    // The two ends report in no fixed order, so both are awaited before either connection is used.
    ASSERT_TRUE(KelTestWaitFor([&] { return client.Count("complete 1") == 1 && server.LastNew() != nullptr; }));
    KelTransportConnection *s = server.LastNew();
    ASSERT_TRUE(KelTestWaitFor([&] { return server.Data(s) == "early data"; }));
    EXPECT_EQ(KelTransportConnectionGetStatus(c), KEL_CONNECTIONSTATUS_CONNECTED);
    EXPECT_EQ(KelTransportConnectionGetStatus(s), KEL_CONNECTIONSTATUS_CONNECTED);
    char text[64];
    KelTransportConnectionGetRemoteAddressStr(c, text, sizeof text);
    EXPECT_EQ(std::string(text), HostPort(PortOf(listening)));

    // A reply larger than one read arrives whole, in reads of at most 1,024 bytes.
    std::string reply(5000, 'r');
    ASSERT_TRUE(KelTransportConnectionSend(s, reply.data(), reply.size()));
    ASSERT_TRUE(KelTestWaitFor([&] { return client.Data(c) == reply; }));
    // 5,000 bytes in reads of at most 1,024 need at least five: four carry only 4,096.
    EXPECT_GE(client.Count("data"), 5u);

    // This ends only the client's sending. Its status reads closed at once, yet the server can
    // still send, and the client's own "closed" event comes only after the server's side is
    // destroyed.
    KelTransportConnectionShutDown(c);
    EXPECT_EQ(KelTransportConnectionGetStatus(c), KEL_CONNECTIONSTATUS_CLOSED);
    EXPECT_FALSE(KelTransportConnectionSend(c, "x", 1));
    ASSERT_TRUE(KelTestWaitFor([&] { return server.Count("closed") == 1; }));
    KelTransportSocketDestroyConnection(listening, s);
    ASSERT_TRUE(KelTestWaitFor([&] { return client.Count("closed") == 1; }));
    KelTransportSocketDestroyConnection(active, c);
    EXPECT_TRUE(WaitNoParked());
    EXPECT_EQ(client.Count("complete 1"), 1u);
}

// A burst far larger than one batch of reads: every byte in order, in
// deliveries of at most 1,024 bytes, and the peer's close after the last.
TEST_P(KelTcpTransportTest, ABurstArrivesInOrderInSmallDeliveriesBeforeTheClose) {
    KelTestReceiver server, client;
    KelTransportSocket *listening = Listen(&server);
    KelTransportSocket *active = Listen(&client, true);
    ASSERT_NE(listening, nullptr);
    ASSERT_NE(active, nullptr);
    // Written in callbacks on the loop thread and read by the test body, hence atomic.
    std::atomic<size_t> largest{0}, closedAt{0}, total{0};
    client.onData = [&](KelTransportConnection *, const std::string &d) {
        largest = std::max(largest.load(), d.size());
        total += d.size();
    };
    // Freezes the number of bytes seen so far; a close reported ahead of the last data would leave
    // this below the burst size.
    client.onClosed = [&](KelTransportConnection *) { closedAt = total.load(); };
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    KelTransportConnection *c = Connect(active, PortOf(listening), &client, &status);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(KelTestWaitFor([&] { return client.Count("complete 1") == 1 && server.LastNew() != nullptr; }));
    KelTransportConnection *s = server.LastNew();

    // 307,217 bytes; the odd 17 make the last delivery a short one.
    std::string burst(300 * 1024 + 17, '\0');
    KelUint32 x = 12345;
    for (char &b : burst) {
        // Unsigned arithmetic wraps modulo 2^32, which gives the same varied bytes on each run.
        // With a constant fill, swapped or repeated blocks could go unnoticed.
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    ASSERT_TRUE(KelTransportConnectionSend(s, burst.data(), burst.size()));
    // Called right after the send, while much may still be queued: the shutdown must let the queue
    // drain first.
    KelTransportConnectionShutDown(s);
    ASSERT_TRUE(KelTestWaitFor([&] { return client.Count("closed") == 1; }));
    // EXPECT_TRUE keeps a mismatch from printing 300 KB twice.
    EXPECT_TRUE(client.Data(c) == burst);
    EXPECT_EQ(closedAt.load(), burst.size());
    EXPECT_LE(largest.load(), 1024u);
    EXPECT_GE(client.Count("data"), burst.size() / 1024);

    KelTransportSocketDestroyConnection(active, c);
    KelTransportSocketDestroyConnection(listening, s);
    EXPECT_TRUE(WaitNoParked());
}

// Holds the loop thread in a timer callback until released, so that what the
// test does meanwhile comes before anything the loop reports. The destructor
// releases it on every path and waits for the callback to leave.
struct LoopGate {
    explicit LoopGate(KelSocketTimerLoop *loop) {
        built = KelTimerConstruct(&timer, Callback, this, KelSocketTimerLoopGetTimerManager(loop)) != nullptr;
        started = built && KelTimerStart(&timer, 1);  // at once: a delay of 0 is refused
    }
    ~LoopGate() {
        release = true;
        // A callback that has not begun needs no wait: release is already set, so it would leave
        // its loop at once.
        KelTestWaitFor([this] { return !entered || returned; });
        if (built) {
            KelTimerDestruct(&timer);
        }
    }
    LoopGate(const LoopGate &) = delete;
    LoopGate &operator=(const LoopGate &) = delete;

    // Returns once the loop thread is inside the callback. Without this check, events could still
    // be reported before the hold takes effect.
    bool Closed() { return started && KelTestWaitFor([this] { return entered.load(); }); }

    static void Callback(KelTimer *, void *user) {
        auto *self = static_cast<LoopGate *>(user);
        self->entered = true;
        while (!self->release) {
            std::this_thread::yield();
        }
        self->returned = true;
    }

    KelTimer timer;
    bool built = false, started = false;
    // Shared between the loop thread and the test. The initializers run before the constructor
    // body starts the timer, so the callback cannot have its flags reset under it.
    std::atomic<bool> entered{false}, release{false}, returned{false};
};

TEST_P(KelTcpTransportTest, FailedConnectDropsQueuedDataAndReportsFalse) {
    KelTestReceiver client;
    KelTransportSocket *active = Listen(&client, true);
    ASSERT_NE(active, nullptr);
    // The refusal can reach the loop only after the data is queued.
    LoopGate gate(&loop);
    // The loop must be held before the connect begins; otherwise the refusal could be handled
    // ahead of the send below.
    ASSERT_TRUE(gate.Closed());
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CONNECTED;
    // Nobody listens on this port, so the connect has to fail.
    KelTransportConnection *c = Connect(active, KelTestFreePort(host), nullptr, &status);
    // A connect may also fail within the call. The status began as CONNECTED, so CLOSED here
    // proves that it was written.
    if (c == nullptr) {
        EXPECT_EQ(status, KEL_CONNECTIONSTATUS_CLOSED);  // refused at once
        return;
    }
    EXPECT_TRUE(KelTransportConnectionSend(c, "lost", 4));
    gate.release = true;
    ASSERT_TRUE(KelTestWaitFor([&] { return client.Count("complete 0") == 1; }));
    EXPECT_EQ(KelTransportConnectionGetStatus(c), KEL_CONNECTIONSTATUS_CLOSED);
    EXPECT_FALSE(KelTransportConnectionSend(c, "more", 4));
    KelTransportSocketDestroyConnection(active, c);
    // A connection that never came up has no peer to wait for, so it is not parked, and the count
    // is checked without waiting.
    EXPECT_EQ(KelTcpTransportGetParkedCount_(&tcp), 0u);
    EXPECT_EQ(client.Count("complete 1") + client.Count("data") + client.Count("closed"), 0u);
}

TEST_P(KelTcpTransportTest, PeersThatNeverCloseHoldAtMostTheParkedBound) {
    // Each connection is destroyed on its first data while its peer keeps
    // its end open: the first kelTcpMaxParked wait for the peer, the rest
    // close at once and hold no descriptor.
    KelTestReceiver server;
    // Set by the test and read in the callback on the loop thread. It must hold the socket before
    // the first peer connects.
    std::atomic<KelTransportSocket *> socket{nullptr};
    server.onData = [&](KelTransportConnection *c, const std::string &) {
        KelTransportSocketDestroyConnection(socket.load(), c);
    };
    KelTransportSocket *listening = Listen(&server);
    ASSERT_NE(listening, nullptr);
    socket = listening;
    // 16 peers more than may be parked, so both outcomes occur.
    constexpr size_t kPeers = kelTcpMaxParked + 16;
    std::vector<int> peers;
    for (size_t i = 0; i < kPeers; ++i) {
        const int peer = KelTestConnect(host, PortOf(listening));
        ASSERT_GE(peer, 0);
        peers.push_back(peer);
        // One byte is enough to set off onData, which destroys the connection.
        ASSERT_EQ(write(peer, "x", 1), 1);
        // Our side closed its writing half, or all of it.
        pollfd p{peer, POLLIN, 0};
        // Waiting for each peer's end of file makes the destructions happen one by one, so the
        // first ones fill the parked places.
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        char c;
        // End of file looks the same to the peer whether our side is parked or fully closed; the
        // parked count below tells them apart.
        EXPECT_EQ(read(peer, &c, 1), 0);
    }
    ASSERT_TRUE(KelTestWaitFor([&] { return server.Count("data") == kPeers; }));
    EXPECT_EQ(KelTcpTransportGetParkedCount_(&tcp), kelTcpMaxParked);
    for (int peer : peers) {
        close(peer);
    }
    EXPECT_TRUE(WaitNoParked());
}

TEST_P(KelTcpTransportTest, ConnectionDestroyedInsideItsOwnReceiveCallback) {
    KelTestReceiver server;
    std::atomic<KelTransportSocket *> socket{nullptr};
    server.onData = [&](KelTransportConnection *c, const std::string &) {
        KelTransportSocketDestroyConnection(socket.load(), c);  // returns at once
    };
    KelTransportSocket *listening = Listen(&server);
    ASSERT_NE(listening, nullptr);
    socket = listening;
    int peer = KelTestConnect(host, PortOf(listening));
    ASSERT_GE(peer, 0);
    // Several reads' worth at once: the destruction inside the first
    // delivery stops the rest of them.
    const std::string first(3000, 'f');
    ASSERT_EQ(write(peer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(KelTestWaitFor([&] { return server.Count("data") == 1; }));
    // Our side closes its writing half; later data is read and dropped.
    char c;
    EXPECT_EQ(read(peer, &c, 1), 0);
    // The peer may still write after our half-close. These bytes have to be drained by the parked
    // connection without reaching the receiver, so the data count stays at 1.
    ASSERT_EQ(write(peer, "second", 6), 6);
    ASSERT_TRUE(KelTestWaitFor([&] { return KelTcpTransportGetParkedCount_(&tcp) == 1; }));
    close(peer);
    EXPECT_TRUE(WaitNoParked());
    EXPECT_EQ(server.Count("data"), 1u);
    // After its destruction the connection reports nothing more, not even the peer's close.
    EXPECT_EQ(server.Count("closed"), 0u);
}

TEST_P(KelTcpTransportTest, RefusedConnectionIsClosedWithoutFurtherCallbacks) {
    KelTestReceiver server;
    // A null result from onNew refuses the connection.
    server.onNew = [](KelTransportConnection *) -> void * { return nullptr; };
    KelTransportSocket *listening = Listen(&server);
    ASSERT_NE(listening, nullptr);
    int peer = KelTestConnect(host, PortOf(listening));
    ASSERT_GE(peer, 0);
    (void)!write(peer, "ignored", 7);
    char c;
    // 0 is an orderly end and -1 a reset; which one comes can depend on whether the peer's bytes
    // were still unread at the close, so both are accepted.
    EXPECT_LE(read(peer, &c, 1), 0);
    close(peer);
    EXPECT_EQ(server.Count("new"), 1u);
    EXPECT_EQ(server.Count("data") + server.Count("closed"), 0u);
}

TEST_P(KelTcpTransportTest, HalfCloseBySocatStillGetsTheReply) {
    KelTestReceiver server;
    // "closed" means only that the peer has finished sending. The reply is built from all the data
    // received and sent from inside the callback, and the shutdown after it lets socat see the
    // end.
    server.onClosed = [&](KelTransportConnection *c) {
        std::string reply = "reply to " + server.Data(c);
        KelTransportConnectionSend(c, reply.data(), reply.size());
        KelTransportConnectionShutDown(c);
    };
    KelTransportSocket *listening = Listen(&server);
    ASSERT_NE(listening, nullptr);
    KelTestProcess socat;
    // With -t 30 socat keeps the other direction open for up to 30 seconds after its input ends;
    // its short default could cut off a slow reply.
    ASSERT_TRUE(socat.Start({"socat", "-t", "30", "-", "TCP:" + HostPort(PortOf(listening))}));
    ASSERT_EQ(write(socat.in, "question", 8), 8);
    socat.CloseInput();  // socat half-closes the connection
    EXPECT_EQ(socat.ReadUntil("reply to question"), "reply to question");
    ASSERT_TRUE(KelTestWaitFor([&] { return server.Count("closed") == 1; }));
    KelTransportSocketDestroyConnection(listening, server.LastNew());
    EXPECT_TRUE(WaitNoParked());
    socat.Stop();
}

TEST_P(KelTcpTransportTest, PeerThatStopsReadingHitsTheSendLimit) {
    KelTestReceiver client;
    KelTransportSocket *active = Listen(&client, true);
    ASSERT_NE(active, nullptr);
    int port = KelTestFreePort(host);
    KelTestProcess socat;
    // socat hands the connection to a process that never reads its input.
    const bool v6 = host.find(':') != std::string::npos;
    // The two -d options make socat report its progress, including the "listening on" line that
    // the test waits for before it connects.
    ASSERT_TRUE(socat.Start({"socat", "-d", "-d",
                             (v6 ? "TCP6-LISTEN:" : "TCP4-LISTEN:") + std::to_string(port) + ",bind=" +
                                 (v6 ? "[" + host + "]" : host),
                             "SYSTEM:sleep 300"}));
    ASSERT_NE(socat.ReadUntil("listening on").find("listening on"), std::string::npos);
    KelConnectionStatus status;
    KelTransportConnection *c = Connect(active, port, nullptr, &status);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(KelTestWaitFor([&] { return client.Count("complete 1") == 1; }));
    std::vector<char> chunk(1024 * 1024, 'p');
    size_t accepted = 0;
    // The wait helper serves as the send loop: each round offers another 1 MiB, and the first
    // refusal ends it. Only accepted chunks are counted.
    ASSERT_TRUE(KelTestWaitFor([&] {
        if (!KelTransportConnectionSend(c, chunk.data(), chunk.size())) {
            return true;
        }
        accepted += chunk.size();
        return false;
    }));
    EXPECT_GE(Count(KEL_LOG_LEVEL_ERROR, "Send failed. Send buffer for async sender"), 1u);
    // What we hold stays within the limit plus what the kernels took.
    EXPECT_LT(accepted, 64u * 1024 * 1024);
    KelTransportSocketDestroyConnection(active, c);
    // Unsent data is still queued at the destruction, so the connection is parked already when the
    // call returns.
    EXPECT_EQ(KelTcpTransportGetParkedCount_(&tcp), 1u);
    // This takes the peer away, after which the parked connection can end.
    socat.Stop();
    EXPECT_TRUE(WaitNoParked());
}

TEST_P(KelTcpTransportTest, PrecedenceReachesNewConnections) {
    KelTestReceiver server, client;
    KelTransportSocket *listening = Listen(&server);
    KelTransportSocket *active = Listen(&client, true);
    ASSERT_NE(listening, nullptr);
    KelInt value = -1;
    EXPECT_FALSE(KelTransportSocketGetPrecedence(active, &value));  // none set, nothing listening
    // Both values are set before the connect, because the connections take their precedence from
    // their sockets: the accepted one from the listener, the other from the active socket.
    EXPECT_TRUE(KelTransportSocketSetPrecedence(listening, 10));
    EXPECT_TRUE(KelTransportSocketSetPrecedence(active, 12));
    EXPECT_TRUE(KelTransportSocketGetPrecedence(listening, &value));
    EXPECT_EQ(value, 10);
    KelConnectionStatus status;
    KelTransportConnection *c = Connect(active, PortOf(listening), nullptr, &status);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(KelTestWaitFor([&] { return server.LastNew() != nullptr && client.Count("complete 1") == 1; }));
    // The socket reports the traffic-class byte: the precedence shifted by two.
    EXPECT_TRUE(KelTransportConnectionGetPrecedence(c, &value));
    // 12 shifted by two is 48, and the listener's 10 gives 40; distinct values show that neither
    // side picked up the other's.
    EXPECT_EQ(value, 12 << 2);
    EXPECT_TRUE(KelTransportConnectionGetPrecedence(server.LastNew(), &value));
    EXPECT_EQ(value, 10 << 2);
    KelBool backgroundable = false;
    EXPECT_TRUE(KelTransportConnectionGetBackgroundable(c, &backgroundable));
    KelTransportSocketDestroyConnection(active, c);
    KelTransportSocketDestroyConnection(listening, server.LastNew());
    EXPECT_TRUE(WaitNoParked());
}

// Test names may hold only letters, digits and underscores, so the addresses cannot serve as
// names.
INSTANTIATE_TEST_SUITE_P(Loopback, KelTcpTransportTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto &info) { return info.param == "::1" ? "IPv6" : "IPv4"; });

// ---- parked expiry on the test clock ----

class KelTcpParkedTest : public KelTransportLoopTest {
  protected:
    void SetUp() override {
        // Switched on before the loop and transport exist and off after they are gone, so none of
        // their stored times mix the two clocks.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        KelTransportLoopTest::SetUp();
        ASSERT_NE(KelTcpTransportConstruct(&tcp, Engine(), KelMallocAllocatorGet()), nullptr);
    }
    void TearDown() override {
        KelTcpTransportDestruct(&tcp);
        KelTransportLoopTest::TearDown();
        KelTimeSetTestClock_(false, 0);
    }
    KelTcpTransport tcp;
};

TEST_F(KelTcpParkedTest, ParkedConnectionsExpireLazilyTenSecondsAfterDestruction) {
    KelTransport *transport = KelTcpTransportGetTransport(&tcp);
    KelTestReceiver server;
    std::vector<KelTransportConnection *> accepted;
    // Collects the server side of each connection for the cleanup at the end. The loop thread
    // appends while the test reads, hence the lock; the returned pointer must not be null, or the
    // connection would be refused.
    server.onNew = [&](KelTransportConnection *c) -> void * {
        std::lock_guard<std::mutex> lock(server.mutex);
        accepted.push_back(c);
        return &server;
    };
    KelTransportAddress a;
    KelTestMakeAddress(&a, transport, "127.0.0.1:0");
    KelTransportSocket *listening = KelTransportCreateSocket(transport, &a);
    KelTransportAddressDestruct(&a);
    ASSERT_NE(listening, nullptr);
    ASSERT_TRUE(KelTransportSocketStart(listening, &server.base));
    KelTransportAddress local;
    ASSERT_TRUE(KelTransportSocketGetLocalAddress(listening, &local));
    const int port = KelTransportAddressGetAddress(&local)->port;

    // One peer that never closes; one that neither closes nor reads while we
    // have much to send.
    int quiet = KelTestConnect("127.0.0.1", port);
    // The peers connect one at a time, so that LastNew is sure to be the one just made.
    ASSERT_TRUE(KelTestWaitFor([&] { return server.Count("new") == 1; }));
    KelTransportConnection *first = server.LastNew();
    int stuck = KelTestConnect("127.0.0.1", port);
    ASSERT_TRUE(KelTestWaitFor([&] { return server.Count("new") == 2; }));
    KelTransportConnection *second = server.LastNew();
    // 8 MiB to a peer that never reads leaves part of it unsent, which makes this connection end
    // with a different warning from the first.
    std::vector<char> big(8 * 1024 * 1024, 'b');
    ASSERT_TRUE(KelTransportConnectionSend(second, big.data(), big.size()));

    KelTransportSocketDestroyConnection(listening, first);
    KelTransportSocketDestroyConnection(listening, second);
    ASSERT_TRUE(KelTestWaitFor([&] { return KelTcpTransportGetParkedCount_(&tcp) == 2; }));

    // 9.999 s later a new connection expires nothing.
    KelTimeAdvanceTestClock_(KelTimeSecs(10) - 1);
    KelConnectionStatus status;
    // Expiry is checked when a connection is created, not by a timer, so the probe is what
    // triggers it. It connects to the listener's own address.
    KelTransportConnection *probe = KelTransportSocketCreateConnection(listening, &local, nullptr, &status);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(Count(KEL_LOG_LEVEL_WARNING, "Graceful shutdown with "), 0u);
    EXPECT_EQ(KelTcpTransportGetParkedCount_(&tcp), 2u);
    // This probe's ten seconds start now, at 9.999 s, so it cannot expire with the other two and
    // add a third warning.
    KelTransportSocketDestroyConnection(listening, probe);

    // At 10 s the next connect frees both, naming why each did not finish.
    KelTimeAdvanceTestClock_(1);
    probe = KelTransportSocketCreateConnection(listening, &local, nullptr, &status);
    ASSERT_NE(probe, nullptr);
    std::vector<std::string> warnings = Lines(KEL_LOG_LEVEL_WARNING, "Graceful shutdown with 127.0.0.1:");
    EXPECT_EQ(warnings.size(), 2u);
    // EXPECT does not stop the test, so this keeps the two lookups below within range when fewer
    // lines were logged.
    warnings.resize(2);
    // The warnings come in order of destruction: the quiet peer had taken all there was, the stuck
    // one had not.
    EXPECT_NE(warnings[0].find("failed. Remote end left open. Closing connection "), std::string::npos);
    EXPECT_NE(warnings[1].find("failed. Send blocked. Closing connection "), std::string::npos);
    KelTransportSocketDestroyConnection(listening, probe);

    // The server sides of the two probes belong to the test too.
    ASSERT_TRUE(KelTestWaitFor([&] {
        std::lock_guard<std::mutex> lock(server.mutex);
        // The quiet and the stuck peer plus two probes.
        return accepted.size() == 4;
    }));
    for (KelTransportConnection *c : accepted) {
        // These two were destroyed earlier and must not be destroyed again.
        if (c != first && c != second) {
            KelTransportSocketDestroyConnection(listening, c);
        }
    }
    close(quiet);
    close(stuck);
    KelTransportAddressDestruct(&local);
    KelTransportSocketStop(listening);
    KelTransportDestroySocket(transport, listening);
}

// ---- engines and ports ----

TEST(KelTcpTransportEngineTest, LeastLoadedEngineAndDecay) {
    ASSERT_TRUE(KelTransportInitialize());
    KelSocketEngine e0, e1;
    KelSocketEngine *engines[] = {&e0, &e1};
    KelTcpTransport t;
    ASSERT_NE(KelTcpTransportConstructEx(&t, engines, 2, KelMallocAllocatorGet()), nullptr);
    // A count of no engines is refused with null; the test goes on with t as the call before built
    // it.
    EXPECT_EQ(KelTcpTransportConstructEx(&t, engines, 0, KelMallocAllocatorGet()), nullptr);
    KelTimeSetTestClock_(true, KelTimeSecs(5000));
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    for (auto &e : {&t.engines[0], &t.engines[1]}) {
        // With lastDecay equal to the frozen clock, no period has passed, so a selection compares
        // the counters exactly as the cases set them.
        e->lastDecay = now;
    }
    // The fields run in order of weight: bytes, then connections, then listeners. In the third
    // case engine 1 wins by 2 connections to 3, although it has 9 listeners against none.
    struct Case {
        KelUint32 bytes0, bytes1;
        KelInt32 conns0, conns1, listeners0, listeners1;
        KelUint32 expected;
    } cases[] = {
        {100, 50, 0, 9, 0, 9, 1},  // fewer bytes wins
        {50, 100, 9, 0, 9, 0, 0},
        {10, 10, 3, 2, 0, 9, 1},   // equal bytes: fewer connections
        {10, 10, 2, 2, 5, 4, 1},   // then fewer listeners
        {10, 10, 2, 2, 4, 4, 0},   // all equal: engine 0
    };
    for (const Case &c : cases) {
        t.engines[0].bytes = c.bytes0;
        t.engines[1].bytes = c.bytes1;
        t.engines[0].connections = c.conns0;
        t.engines[1].connections = c.conns1;
        t.engines[0].listeners = c.listeners0;
        t.engines[1].listeners = c.listeners1;
        EXPECT_EQ(KelTcpTransportSelectEngine_(&t), c.expected);
    }
    // Starts with 64 packets and 4,096 bytes, so each halving gives a whole number.
    KelTcpTransportEngine e{nullptr, 0, 0, 64, 4096, now};
    // One tick short of the five-second period changes nothing.
    KelTcpTransportEngineDecay_(&e, now + KelTimeSecs(5) - 1);
    EXPECT_EQ(e.bytes, 4096u);
    KelTcpTransportEngineDecay_(&e, now + KelTimeSecs(5));
    EXPECT_EQ(e.bytes, 2048u);
    EXPECT_EQ(e.packets, 32u);
    // The last decay counted at 5 s, so six seconds have passed: one whole period, and one second
    // over. lastDecay moves to 10 s and not 11, so the remainder counts towards the next halving.
    KelTcpTransportEngineDecay_(&e, now + KelTimeSecs(11));  // one more whole period
    EXPECT_EQ(e.bytes, 1024u);
    EXPECT_EQ(e.lastDecay, now + KelTimeSecs(10));
    KelTcpTransportEngineDecay_(&e, now + KelTimeSecs(10 + 31 * 5));
    EXPECT_EQ(e.bytes, 0u);  // 31 periods shift all bits out of 1024
    e.bytes = 0xFFFFFFFFu;
    // Shifting a 32-bit value by 32 is undefined in C, so this many periods need a case of their
    // own; with all bits set, a shift that did nothing would show.
    KelTcpTransportEngineDecay_(&e, e.lastDecay + KelTimeSecs(32 * 5));
    EXPECT_EQ(e.bytes, 0u);
    KelTimeSetTestClock_(false, 0);
    KelTcpTransportDestruct(&t);
    KelTransportUninitialize();
}

class KelTcpPortTest : public KelTransportLoopTest {};

TEST_F(KelTcpPortTest, ListeningPortRanges) {
    KelTcpTransport tcp;
    ASSERT_NE(KelTcpTransportConstruct(&tcp, Engine(), KelMallocAllocatorGet()), nullptr);
    KelTransport *t = KelTcpTransportGetTransport(&tcp);
    // Creates a socket for the range, reads its port and destroys it without starting it, so the
    // port is already fixed at creation. Gives -1 when no port in the range could be had.
    auto listen = [&](int min, int max) -> int {
        KelTransportAddress a;
        KelTestMakeAddress(&a, t, "127.0.0.1:0");
        KelTransportAddressSetMinPort(&a, static_cast<KelUint16>(min));
        KelTransportAddressSetMaxPort(&a, static_cast<KelUint16>(max));
        KelTransportSocket *s = KelTransportCreateSocket(t, &a);
        // Done before the null check, so both ways out release the address.
        KelTransportAddressDestruct(&a);
        if (s == nullptr) {
            return -1;
        }
        KelTransportAddress local;
        KelTransportSocketGetLocalAddress(s, &local);
        int port = KelTransportAddressGetAddress(&local)->port;
        KelTransportAddressDestruct(&local);
        KelTransportDestroySocket(t, s);
        return port;
    };
    // Find two adjacent free ports, then take the first.
    int p = 0, blocker = -1;
    for (int tries = 0; tries < 50 && blocker < 0; ++tries) {
        p = KelTestFreePort("127.0.0.1");
        // p + 1 would not be a valid port.
        if (p >= 65535) {
            continue;
        }
        // Bound only to see that the upper port is free, then closed again so that the transport
        // can take it.
        int next = KelTestBoundSocket("127.0.0.1", SOCK_STREAM, p + 1);
        if (next < 0) {
            continue;
        }
        close(next);
        blocker = KelTestBoundSocket("127.0.0.1", SOCK_STREAM, p);
        // The lambda hides the system call, hence the leading colons. Listening makes the clash
        // certain: on Linux, sockets that allow address reuse may share a port while none of them
        // listens.
        if (blocker >= 0) {
            ::listen(blocker, 1);
        }
    }
    ASSERT_GE(blocker, 0);
    EXPECT_EQ(listen(p + 1, p + 1), p + 1);   // a single-port range binds that port
    EXPECT_EQ(listen(p, p), -1);              // or fails at once
    EXPECT_EQ(listen(p, p + 1), p + 1);       // a clash moves on to the next port
    int any = listen(0, 65535);               // the system chooses
    EXPECT_GT(any, 0);
    close(blocker);
    KelTcpTransportDestruct(&tcp);
}

}  // namespace
