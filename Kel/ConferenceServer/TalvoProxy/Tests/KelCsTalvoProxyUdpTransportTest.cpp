// The proxy-server UDP transport against the in-process fake proxy server,
// with the test clock driving the creation wait and the ping timer: sockets
// created, refused and left unanswered; datagrams both ways to a plain UDP
// peer; pairs of ports; late and missing ping answers; a lost connection
// replaced without the user noticing, and a replacement the server refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyUdpTransport.h"
#include "Kel/Testing/Peers/KelTestTalvoProxyServer.h"
#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestTransportRecorder.h"
#include "Kel/Testing/KelTestTcpLoop.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

using FakeServer = keltest::TestTalvoProxyServer;
using Script = keltest::TalvoProxyScript;
using keltest::WaitFor;
using Receiver = keltest::TransportRecorder;


// A plain loopback UDP socket.
struct Peer {
    Peer() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Peer() { close(fd); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string Receive() {
        char buffer[2048];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<size_t>(n));
    }
    void SendTo(int toPort, const std::string &bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(toPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    int fd = -1;
    int port = 0;
};

class TalvoProxyUdpTransportTest : public ::testing::Test, protected keltest::TcpLoop {
  protected:
    void SetUp() override {
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        ASSERT_TRUE(KelCsTalvoProxyInitialize());
        ASSERT_TRUE(KelCsTlsInitialize());
        ASSERT_NO_FATAL_FAILURE(BuildTcpLoop("Proxy UDP test loop"));
        KelString proxy;
        std::string text = server.Address();
        KelStringConstructCStr(&proxy, text.c_str(), KelMallocAllocatorGet());
        udpBuilt = KelCsTalvoProxyUdpTransportConstruct(&udp, nullptr, KelTcpTransportGetTransport(&tcp), false,
                                                        nullptr, true, &proxy,
                                                        KelSocketTimerLoopGetTimerManager(&loop),
                                                        KelMallocAllocatorGet()) != nullptr;
        KelStringDestruct(&proxy);
        ASSERT_TRUE(udpBuilt);
    }
    void TearDown() override {
        for (auto &[c, s] : connections) {
            KelTransportSocketDestroyConnection(s, c);
        }
        for (KelTransportSocket *s : sockets) {
            KelTransportDestroySocket(Transport(), s);
        }
        if (udpBuilt) {
            KelCsTalvoProxyUdpTransportDestruct(&udp);
        }
        DestroyTcpLoop();
        KelCsTlsUninitialize();
        KelCsTalvoProxyUninitialize();
        KelTimeSetTestClock_(false, 0);
    }
    KelTransport *Transport() { return KelCsTalvoProxyUdpTransportGetTransport(&udp); }

    KelTransportSocket *Create(const std::string &local) {
        KelTransportAddress a;
        EXPECT_NE(KelTransportAddressConstructFromString(&a, Transport(), local.c_str(), local.size()), nullptr);
        KelTransportSocket *s = KelTransportCreateSocket(Transport(), &a);
        KelTransportAddressDestruct(&a);
        if (s != nullptr) {
            sockets.push_back(s);
        }
        return s;
    }
    KelTransportConnection *To(KelTransportSocket *s, const std::string &remote) {
        KelTransportAddress a;
        EXPECT_NE(KelTransportAddressConstructFromString(&a, Transport(), remote.c_str(), remote.size()), nullptr);
        KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
        KelTransportConnection *c = KelTransportSocketCreateConnection(s, &a, nullptr, &status);
        KelTransportAddressDestruct(&a);
        if (c != nullptr) {
            EXPECT_EQ(status, KEL_CONNECTIONSTATUS_CONNECTED);
            connections.emplace_back(c, s);
        }
        return c;
    }
    static std::string Local(KelTransportSocket *s) {
        KelTransportAddress a;
        if (!KelTransportSocketGetLocalAddress(s, &a)) {
            return "<none>";
        }
        char text[64];
        KelTransportAddressGetAddressAsStr(&a, text, sizeof text);
        KelTransportAddressDestruct(&a);
        return text;
    }
    static int PortOf(const std::string &text) { return std::atoi(text.c_str() + text.rfind(':') + 1); }
    size_t Count(KelUint32 type) {
        std::vector<KelUint32> all = server.Received();
        return static_cast<size_t>(std::count(all.begin(), all.end(), type));
    }
    // One ping tick: advance the clock a second and wait for its ping.
    void TickAndPing(size_t pingsBefore) {
        KelTimeAdvanceTestClock_(KelTimeSecs(1));
        ASSERT_TRUE(WaitFor([&] { return Count(KEL_CS_TALVOPROXY_PING_REQUEST) == pingsBefore + 1; }));
    }
    // Holds the next ping's answer for the given time of the test clock.
    void AnswerNextPingAfter(KelTime delay) {
        Script script;
        script.holdPings = true;
        server.SetScript(script);
        TickAndPing(Count(KEL_CS_TALVOPROXY_PING_REQUEST));
        KelTimeAdvanceTestClock_(delay);
        size_t handled = Verdicts();
        server.ReleasePings();
        ASSERT_TRUE(WaitFor([&] { return Verdicts() == handled + 1; }));
    }
    // Drops the server's clients and returns once the transport saw its
    // connection close: a send can fail on the dead socket before the loop
    // thread reports the close, and a tick run before that report pings on
    // instead of replacing.
    void DropClientsAndWaitForTheLoss(KelTransportConnection *c) {
        server.DropClients();
        ASSERT_TRUE(WaitFor([&] { return !KelTransportConnectionSend(c, "x", 1); })) << "nothing is queued";
        ASSERT_TRUE(WaitFor([&] {
            for (const std::string &m : log.Messages("INFO")) {
                if (m.find("lost TCP connection.") != std::string::npos) {
                    return true;
                }
            }
            return false;
        }));
    }
    // Ping answers judged so far (the transport's own report).
    size_t Verdicts() {
        size_t n = 0;
        for (const keltest::LogCapture::Line &line : log.Lines()) {
            n += line.message.find("ping response OK") != std::string::npos ||
                 line.message.find("ping response took too long") != std::string::npos;
        }
        return n;
    }

    keltest::LogCapture log{"debug@KelCsTalvoProxy info@KelCsTalvoProxy warning@KelCsTalvoProxy", KelCsTalvoProxyInitialize,
                            KelCsTalvoProxyUninitialize};
    FakeServer server;
    KelCsTalvoProxyUdpTransport udp;
    bool udpBuilt = false;
    std::vector<KelTransportSocket *> sockets;
    std::vector<std::pair<KelTransportConnection *, KelTransportSocket *>> connections;
};

TEST_F(TalvoProxyUdpTransportTest, DatagramsTravelBothWaysThroughTheServerSocket) {
    KelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    std::string local = Local(s);
    EXPECT_EQ(local.rfind("127.0.0.1:", 0), 0u) << local;
    Receiver receiver;
    ASSERT_TRUE(KelTransportSocketStart(s, &receiver.base));
    ASSERT_TRUE(KelTransportSocketStart(s, &receiver.base)) << "a second start is ignored";
    ASSERT_TRUE(WaitFor([&] { return Count(KEL_CS_TALVOPROXY_START_UDP) == 1; }));

    Peer peer;
    KelTransportConnection *c = To(s, peer.Address());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(KelTransportConnectionSend(c, "hello", 5));
    EXPECT_EQ(peer.Receive(), "hello");
    KelBufferDescriptor parts[] = {{const_cast<char *>("ab"), 2}, {const_cast<char *>("cd"), 2}};
    ASSERT_TRUE(KelTransportConnectionSendMsg(c, parts, 2));
    EXPECT_EQ(peer.Receive(), "abcd") << "a list is one datagram";
    EXPECT_FALSE(KelTransportConnectionSend(c, "x", 0)) << "a datagram needs a byte";

    peer.SendTo(PortOf(local), "back");
    ASSERT_TRUE(WaitFor([&] { return receiver.PacketCount() == 1; }));
    std::lock_guard<std::mutex> lock(receiver.mutex);
    EXPECT_EQ(receiver.packets[0].first, peer.Address());
    EXPECT_EQ(receiver.packets[0].second, "back");
    EXPECT_EQ(server.Received()[0], KEL_CS_TALVOPROXY_CREATE_UDP);
}

TEST_F(TalvoProxyUdpTransportTest, CreationEndsWithTheServersAnswerOrAfterFifteenSeconds) {
    // A port the server cannot bind: the failure ends the wait at once.
    Peer taken;
    EXPECT_EQ(Create("0.0.0.0:" + std::to_string(taken.port)), nullptr);

    Script silent;
    silent.ignoreCreateUdp = true;
    server.SetScript(silent);
    std::atomic<bool> done{false};
    KelTransportSocket *result = reinterpret_cast<KelTransportSocket *>(1);
    std::thread creator([&] {
        result = Create("0.0.0.0:0");
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return Count(KEL_CS_TALVOPROXY_CREATE_UDP) == 2; }));
    KelTimeAdvanceTestClock_(KelTimeSecs(15) - 1);
    EXPECT_FALSE(done.load()) << "still waiting just before 15 s";
    KelTimeAdvanceTestClock_(1);
    creator.join();
    EXPECT_EQ(result, nullptr);
}

TEST_F(TalvoProxyUdpTransportTest, PairsAskForTheNextPortOnTheServer) {
    // Two free neighbouring ports.
    int first = 0;
    for (int attempt = 0; attempt < 20 && first == 0; ++attempt) {
        Peer a;
        Peer probe;
        int candidate = a.port;
        close(a.fd);
        a.fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in next{};
        next.sin_family = AF_INET;
        next.sin_port = htons(static_cast<uint16_t>(candidate + 1));
        next.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (candidate < 65534 && bind(fd, reinterpret_cast<sockaddr *>(&next), sizeof next) == 0) {
            first = candidate;
        }
        close(fd);
    }
    ASSERT_NE(first, 0);
    KelTransportAddress a;
    std::string text = "0.0.0.0:" + std::to_string(first);
    ASSERT_NE(KelTransportAddressConstructFromString(&a, Transport(), text.c_str(), text.size()), nullptr);
    KelTransportSocket *one = nullptr, *two = nullptr;
    ASSERT_TRUE(KelTransportCreateSocketPair(Transport(), &a, nullptr, &one, &two));
    sockets.push_back(one);
    sockets.push_back(two);
    EXPECT_EQ(PortOf(Local(one)), first);
    EXPECT_EQ(PortOf(Local(two)), first + 1);
    KelTransportAddressDestruct(&a);

    // A first socket at the top of the range leaves no room for the second.
    Peer probe;
    sockaddr_in top{};
    top.sin_family = AF_INET;
    top.sin_port = htons(65535);
    top.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    bool free = bind(fd, reinterpret_cast<sockaddr *>(&top), sizeof top) == 0;
    close(fd);
    if (free) {
        ASSERT_NE(KelTransportAddressConstructFromString(&a, Transport(), "0.0.0.0:65535", 13), nullptr);
        EXPECT_FALSE(KelTransportCreateSocketPair(Transport(), &a, nullptr, &one, &two));
        EXPECT_EQ(one, nullptr);
        EXPECT_EQ(two, nullptr);
        KelTransportAddressDestruct(&a);
    }
}

TEST_F(TalvoProxyUdpTransportTest, SlowPingAnswersStartAReplacement) {
    struct Case {
        const char *name;
        std::vector<KelTime> answers;  // round trips of successive pings
        bool replaced;
    } cases[] = {
        {"first ping below 500 ms passes", {KelTimeMsecs(450)}, false},
        {"450 ms after 120 ms is too slow", {KelTimeMsecs(120), KelTimeMsecs(450)}, true},
        {"210 ms after 120 ms passes", {KelTimeMsecs(120), KelTimeMsecs(210)}, false},
        {"510 ms never passes", {KelTimeMsecs(510)}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.SetScript(Script{});
        KelTransportSocket *s = Create("0.0.0.0:0");
        ASSERT_NE(s, nullptr);
        size_t replacedBefore = server.Replaced();
        for (KelTime answer : c.answers) {
            AnswerNextPingAfter(answer);
        }
        server.SetScript(Script{});
        size_t accepted = server.Accepted();
        KelTimeAdvanceTestClock_(KelTimeSecs(1));
        if (c.replaced) {
            ASSERT_TRUE(WaitFor([&] { return server.Replaced() == replacedBefore + 1; }));
            EXPECT_EQ(server.Accepted(), accepted + 1) << "one replacement connection";
        } else {
            size_t pings = Count(KEL_CS_TALVOPROXY_PING_REQUEST);
            ASSERT_TRUE(WaitFor([&] { return Count(KEL_CS_TALVOPROXY_PING_REQUEST) == pings + 1; }))
                << "the tick pings instead of replacing";
            EXPECT_EQ(server.Replaced(), replacedBefore);
        }
        KelTransportDestroySocket(Transport(), s);
        std::erase(sockets, s);
    }
}

TEST_F(TalvoProxyUdpTransportTest, ALostConnectionIsReplacedAndDatagramsFlowAgain) {
    KelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    Receiver receiver;
    ASSERT_TRUE(KelTransportSocketStart(s, &receiver.base));
    Peer peer;
    KelTransportConnection *c = To(s, peer.Address());
    ASSERT_TRUE(KelTransportConnectionSend(c, "before", 6));
    EXPECT_EQ(peer.Receive(), "before");

    ASSERT_NO_FATAL_FAILURE(DropClientsAndWaitForTheLoss(c));
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    ASSERT_TRUE(WaitFor([&] { return server.Replaced() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return KelTransportConnectionSend(c, "after", 5); }));
    EXPECT_EQ(peer.Receive(), "after");
    peer.SendTo(PortOf(Local(s)), "in");
    ASSERT_TRUE(WaitFor([&] { return receiver.PacketCount() == 1; }));
}

TEST_F(TalvoProxyUdpTransportTest, ARefusedReplacementClosesTheSocket) {
    KelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    Peer peer;
    KelTransportConnection *c = To(s, peer.Address());
    Script refuse;
    refuse.refuseReplaceUdp = true;
    server.SetScript(refuse);
    ASSERT_NO_FATAL_FAILURE(DropClientsAndWaitForTheLoss(c));
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    ASSERT_TRUE(WaitFor([&] { return Count(KEL_CS_TALVOPROXY_REPLACE_UDP) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return Local(s) == "<none>"; })) << "closed: its local address fails";
    EXPECT_FALSE(KelTransportConnectionSend(c, "x", 1));
}

TEST_F(TalvoProxyUdpTransportTest, AnUnansweredPingStartsAReplacementAtTheNextTick) {
    KelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    Script hold;
    hold.holdPings = true;
    server.SetScript(hold);
    TickAndPing(0);
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    ASSERT_TRUE(WaitFor([&] { return server.Replaced() == 1; }));
    EXPECT_EQ(Count(KEL_CS_TALVOPROXY_PING_REQUEST), 1u) << "no ping in a replacing tick";
}

// A replacement whose connect never completes (the server's listen queue is
// full) is abandoned at 15 s, and another one starts in the same tick.
TEST_F(TalvoProxyUdpTransportTest, AReplacementThatNeverConnectsIsAbandonedAt15Seconds) {
    KelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    Peer peer;
    KelTransportConnection *c = To(s, peer.Address());
    Script hold;
    hold.stopAccepting = true;
    server.SetScript(hold);
    ASSERT_NO_FATAL_FAILURE(DropClientsAndWaitForTheLoss(c));
    if (!server.FillListenQueue()) {
        GTEST_SKIP() << "the kernel took every connect: no way to hold one";
    }
    const auto count = [&](const char *level, const char *text) {
        size_t n = 0;
        for (const std::string &m : log.Messages(level)) {
            n += m.find(text) != std::string::npos;
        }
        return n;
    };
    const char *abandoned = "replacement TCP connect took too long, aborting.";
    const char *initiated = "initiating replacement TCP connection.";
    // Moves the clock a tick on and returns once that tick ran: a probe timer
    // due just after it on the same timer thread has fired.
    const auto tick = [&] {
        std::atomic<bool> fired{false};
        KelTimer probe;
        ASSERT_NE(KelTimerConstruct(
                      &probe, [](KelTimer *, void *u) { static_cast<std::atomic<bool> *>(u)->store(true); }, &fired,
                      KelSocketTimerLoopGetTimerManager(&loop)),
                  nullptr);
        ASSERT_TRUE(KelTimerStart(&probe, KelTimeSecs(1) + 1));
        KelTimeAdvanceTestClock_(KelTimeSecs(1) + 1);
        ASSERT_TRUE(WaitFor([&] { return fired.load(); }));
        KelTimerDestruct(&probe);
    };
    ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(count("INFO", initiated), 1u);
    for (int second = 1; second < 15; ++second) {
        ASSERT_NO_FATAL_FAILURE(tick());
    }
    EXPECT_EQ(count("WARNING", abandoned), 0u) << "14 s old: still waited for";
    ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(count("WARNING", abandoned), 1u);
    EXPECT_EQ(count("INFO", initiated), 2u) << "a new one in the same tick";
    EXPECT_EQ(server.Replaced(), 0u);
    EXPECT_FALSE(KelTransportConnectionSend(c, "x", 1)) << "still without a connection";
}

}  // namespace
