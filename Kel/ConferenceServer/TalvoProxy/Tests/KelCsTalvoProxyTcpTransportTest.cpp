// The proxy-server TCP transport against the in-process fake proxy server:
// tunnels to an echo, the queue before the tunnel opens, every way the
// server can answer or misbehave, destruction from inside callbacks, and
// connections accepted by the base socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyTcpTransport.h"
#include "Kel/Testing/Peers/KelTestTalvoProxyServer.h"
#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestTcpLoop.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestTransportRecorder.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

using FakeServer = keltest::TestTalvoProxyServer;
using Script = keltest::TalvoProxyScript;
using keltest::WaitFor;
using Receiver = keltest::TransportRecorder;


class TalvoProxyTcpTransportTest : public ::testing::Test,
                                   protected keltest::TcpLoop,
                                   protected keltest::TunnelSockets {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsTalvoProxyInitialize());
        ASSERT_TRUE(KelCsTlsInitialize());
        ASSERT_NO_FATAL_FAILURE(BuildTcpLoop("Proxy test loop"));
        ASSERT_GT(server.Port(), 0);
        ASSERT_TRUE(Build(server.Address()));
    }
    bool Build(const std::string &proxy, bool tls = false, const std::string &ca = "", bool verify = true) {
        KelString text, caList;
        KelStringConstructCStr(&text, proxy.c_str(), KelMallocAllocatorGet());
        KelStringConstructCStr(&caList, ca.c_str(), KelMallocAllocatorGet());
        proxyBuilt = KelCsTalvoProxyTcpTransportConstruct(&transport, nullptr, KelTcpTransportGetTransport(&tcp), tls,
                                                          ca.empty() ? nullptr : &caList, verify, &text,
                                                          KelMallocAllocatorGet()) != nullptr;
        KelStringDestruct(&text);
        KelStringDestruct(&caList);
        return proxyBuilt;
    }
    void TearDown() override {
        CloseAll(Transport());
        if (proxyBuilt) {
            KelCsTalvoProxyTcpTransportDestruct(&transport);
        }
        DestroyTcpLoop();
        KelCsTlsUninitialize();
        KelCsTalvoProxyUninitialize();
    }
    KelTransport *Transport() { return KelCsTalvoProxyTcpTransportGetTransport(&transport); }

    KelTransportSocket *Socket(Receiver *receiver, bool active = true) {
        return StartSocket<KelCsTalvoProxyTcpTransportAddressData>(Transport(), &receiver->base, active);
    }
    // A tunnelled connection to a destination text.
    KelTransportConnection *Connect(KelTransportSocket *s, const std::string &destination,
                                    KelConnectionStatus *status = nullptr) {
        return OpenTunnel(Transport(), s, destination, this, status);
    }
    void Forget(KelTransportConnection *c) {
        std::erase_if(open, [c](const auto &entry) { return entry.first == c; });
    }

    FakeServer server;
    KelCsTalvoProxyTcpTransport transport;
    bool proxyBuilt = false;
};

TEST_F(TalvoProxyTcpTransportTest, DataSentBeforeTheTunnelOpensLeavesInOrderBeforeTheCompletion) {
    Script script;
    script.holdOpenResult = true;
    server.SetScript(script);
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    ASSERT_NE(s, nullptr);
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    KelTransportConnection *c = Connect(s, server.EchoAddress(), &status);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(status, KEL_CONNECTIONSTATUS_INPROGRESS) << "never complete at once";
    EXPECT_EQ(KelTransportConnectionGetStatus(c), KEL_CONNECTIONSTATUS_INPROGRESS);
    EXPECT_TRUE(KelTransportConnectionSend(c, "one,", 4));
    EXPECT_TRUE(KelTransportConnectionSend(c, "two,", 4));
    EXPECT_FALSE(KelTransportConnectionSend(c, "x", 0)) << "zero bytes are refused while queuing";
    ASSERT_TRUE(WaitFor([&] { return server.Destinations().size() == 1; }));
    EXPECT_EQ(server.Destinations()[0], server.EchoAddress());
    server.Release();
    ASSERT_TRUE(WaitFor([&] { return receiver.Count("complete 1") == 1; }));
    EXPECT_EQ(KelTransportConnectionGetStatus(c), KEL_CONNECTIONSTATUS_CONNECTED);
    KelBufferDescriptor three[] = {{const_cast<char *>("a"), 1}, {const_cast<char *>("b"), 1},
                                   {const_cast<char *>("c"), 1}};
    EXPECT_TRUE(KelTransportConnectionSendMsg(c, three, 3));
    EXPECT_FALSE(KelTransportConnectionSendMsg(c, three, 0)) << "an empty list";
    EXPECT_FALSE(KelTransportConnectionSend(c, "x", 0)) << "zero bytes while open";
    ASSERT_TRUE(WaitFor([&] { return receiver.Data() == "one,two,abc"; }));
    std::vector<KelUint32> expected = {2001, 2002, 2002, 2002, 2002, 2002};
    EXPECT_EQ(server.Received(), expected) << "OpenTcp, two queued and three listed TcpData messages";
    EXPECT_EQ(receiver.Count("closed"), 0u);

    KelTransportAddress remote;
    ASSERT_TRUE(KelTransportConnectionGetRemoteAddress(c, &remote));
    char text[64];
    KelTransportAddressGetAddressAsStr(&remote, text, sizeof text);
    EXPECT_EQ(std::string(text), server.Address()) << "the proxy server's address, not the destination's";
    KelTransportAddressDestruct(&remote);
}

TEST_F(TalvoProxyTcpTransportTest, ServerAnswersEndTheConnectionAsTheProtocolSays) {
    struct Case {
        const char *name;
        Script script;
        std::vector<std::string> events;
    };
    Script refused;
    refused.refuseOpenTcp = true;
    Script other;
    other.answerInsteadOfResult = KEL_CS_TALVOPROXY_TCP_DATA_FROM_SERVER;
    Script dropped;
    dropped.closeInsteadOfResult = true;
    Script closedAfter;
    closedAfter.afterOpen = {KEL_CS_TALVOPROXY_TCP_CLOSED, KEL_CS_TALVOPROXY_TCP_CLOSED};
    Script emptyData;
    emptyData.afterOpen = {KEL_CS_TALVOPROXY_TCP_DATA_FROM_SERVER};
    Script unknown;
    unknown.afterOpen = {KEL_CS_TALVOPROXY_PING_RESPONSE};
    Script split;
    split.splitPackets = true;
    split.afterOpen = {KEL_CS_TALVOPROXY_TCP_CLOSED};
    Case cases[] = {
        {"TcpOpenResult failure", refused, {"complete 0"}},
        {"another message while opening", other, {"complete 0"}},
        {"connection dropped while opening", dropped, {"complete 0"}},
        {"TcpClosed while open, closed once", closedAfter, {"complete 1", "closed"}},
        {"TcpData without body", emptyData, {"complete 1", "closed"}},
        {"unexpected type while open", unknown, {"complete 1", "closed"}},
        {"messages split into pieces", split, {"complete 1", "closed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.SetScript(c.script);
        Receiver receiver;
        KelTransportSocket *s = Socket(&receiver);
        ASSERT_NE(s, nullptr);
        KelTransportConnection *connection = Connect(s, server.EchoAddress());
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(receiver.mutex);
            return receiver.events.size() >= c.events.size();
        }));
        // Anything more would have come with the same read.
        KelTransportSocketDestroyConnection(s, connection);
        Forget(connection);
        std::lock_guard<std::mutex> lock(receiver.mutex);
        EXPECT_EQ(receiver.events, c.events);
    }
}

TEST_F(TalvoProxyTcpTransportTest, SplitPiecesCarryTheStreamWhole) {
    Script script;
    script.splitPackets = true;
    server.SetScript(script);
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    KelTransportConnection *c = Connect(s, server.EchoAddress());
    ASSERT_NE(c, nullptr);
    std::string sent;
    for (int i = 0; i < 50; ++i) {
        std::string piece = "piece " + std::to_string(i) + ";";
        sent += piece;
        ASSERT_TRUE(KelTransportConnectionSend(c, piece.data(), piece.size()));
    }
    ASSERT_TRUE(WaitFor([&] { return receiver.Data().size() >= sent.size(); }));
    EXPECT_EQ(receiver.Data(), sent);
}

TEST_F(TalvoProxyTcpTransportTest, ConnectionAndSocketDestroyedInsideTheirCallbackGoWhenTheFramerReturns) {
    Script script;
    script.afterOpen = {KEL_CS_TALVOPROXY_TCP_CLOSED};
    server.SetScript(script);
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    std::atomic<bool> done{false};
    receiver.onClosed = [&](KelTransportConnection *closing) {
        KelTransportSocketDestroyConnection(s, closing);
        KelTransportSocketStop(s);
        KelTransportDestroySocket(Transport(), s);
        done = true;
    };
    std::erase(sockets, s);
    KelTransportConnection *c = Connect(s, server.EchoAddress());
    ASSERT_NE(c, nullptr);
    Forget(c);
    ASSERT_TRUE(WaitFor([&] { return done.load() && KelCsTalvoProxyTcpTransportGetSocketCount_(&transport) == 0; }));
    // ASan reports any use of either record after the framer returned.
    EXPECT_EQ(receiver.Count("closed"), 1u);
}

TEST_F(TalvoProxyTcpTransportTest, QueueBeforeTheTunnelIsBounded) {
    Script script;
    script.holdOpenResult = true;
    server.SetScript(script);
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    KelTransportConnection *c = Connect(s, server.EchoAddress());
    ASSERT_NE(c, nullptr);
    for (size_t i = 0; i < kelCsTalvoProxyQueueMaxEntries; ++i) {
        ASSERT_TRUE(KelTransportConnectionSend(c, "q", 1)) << i;
    }
    EXPECT_FALSE(KelTransportConnectionSend(c, "q", 1)) << "the 1,001st send";
    KelTransportConnection *d = Connect(s, server.EchoAddress());
    ASSERT_NE(d, nullptr);
    std::string big(kelCsTalvoProxyQueueMaxBytes / 2, 'b');
    EXPECT_TRUE(KelTransportConnectionSend(d, big.data(), big.size()));
    EXPECT_TRUE(KelTransportConnectionSend(d, big.data(), big.size()));
    EXPECT_FALSE(KelTransportConnectionSend(d, "b", 1)) << "beyond 1 MiB";
}

TEST_F(TalvoProxyTcpTransportTest, AcceptedConnectionsPassBytesThroughUnchanged) {
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver, false);
    ASSERT_NE(s, nullptr);
    KelTransportAddress local;
    ASSERT_TRUE(KelTransportSocketGetLocalAddress(s, &local));
    char text[64];
    KelTransportAddressGetAddressAsStr(&local, text, sizeof text);
    KelTransportAddressDestruct(&local);
    std::string address(text);
    int port = std::stoi(address.substr(address.rfind(':') + 1));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(write(fd, "KE\0\0raw", 7), 7);
    ASSERT_TRUE(WaitFor([&] { return receiver.Data().size() == 7; }));
    EXPECT_EQ(receiver.Data(), std::string("KE\0\0raw", 7));
    KelTransportConnection *accepted = nullptr;
    {
        std::lock_guard<std::mutex> lock(receiver.mutex);
        ASSERT_EQ(receiver.accepted.size(), 1u);
        accepted = receiver.accepted[0];
    }
    ASSERT_TRUE(KelTransportConnectionSend(accepted, "back", 4));
    char reply[4];
    ASSERT_EQ(read(fd, reply, 4), 4);
    EXPECT_EQ(std::string(reply, 4), "back");
    close(fd);
    ASSERT_TRUE(WaitFor([&] { return receiver.Count("closed") == 1; }));
    open.emplace_back(accepted, s);
}

TEST_F(TalvoProxyTcpTransportTest, HostNameDestinationsReachTheServerAsWritten) {
    KelTransportAddress a;
    const std::string text = "manager.example:4443";
    ASSERT_NE(KelTransportAddressConstructFromString(&a, Transport(), text.c_str(), text.size()), nullptr);
    char printed[64];
    EXPECT_EQ(KelTransportAddressGetAddressAsStr(&a, printed, sizeof printed), text.size());
    EXPECT_EQ(std::string(printed), text);
    EXPECT_EQ(KelTransportAddressGetAddress(&a), nullptr) << "no socket address for a host name";
    KelTransportAddress copy;
    ASSERT_NE(KelTransportAddressConstructCopy(&copy, &a), nullptr);
    KelTransportAddressGetAddressAsStr(&copy, printed, sizeof printed);
    EXPECT_EQ(std::string(printed), text);
    KelTransportAddressDestruct(&copy);
    KelTransportAddressDestruct(&a);

    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    KelTransportConnection *c = Connect(s, text);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(WaitFor([&] { return receiver.Count("complete 0") == 1; })) << "the fake resolves no names";
    EXPECT_EQ(server.Destinations(), std::vector<std::string>{text});
}

// TLS to the proxy server through stunnel in front of it: the server's chain
// and its address are checked unless verification is off.
TEST_F(TalvoProxyTcpTransportTest, TlsToTheProxyServerVerifiesItsCertificate) {
    std::string stunnel = KelTestFindProgram("stunnel4");
    if (stunnel.empty()) {
        stunnel = KelTestFindProgram("stunnel");
    }
    if (stunnel.empty()) {
        GTEST_SKIP() << "stunnel is missing (apt-get install stunnel4)";
    }
    keltest::TestCertificates certs;
    std::string why;
    if (!certs.Make(&why)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char *leaf;
        bool verify;
        bool opens;
    } cases[] = {
        {"localhost", true, true},
        {"wrong", true, false},
        {"wrong", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + (c.verify ? " verified" : " unverified"));
        int port = keltest::FreeLoopbackPort();
        std::string conf = certs.Path(std::string("stunnel-") + c.leaf + ".conf");
        std::ofstream(conf) << "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:" << port
                            << "\nconnect = 127.0.0.1:" << server.Port() << "\ncert = " << certs.Cert(c.leaf)
                            << "\nkey = " << certs.Key() << "\n";
        keltest::Peer tunnel;
        ASSERT_TRUE(tunnel.Start(stunnel, {conf}, keltest::PeerOptions::Quiet()));
        ASSERT_TRUE(WaitFor([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(fd);
            return up;
        }));
        for (auto &[conn, s] : open) {
            KelTransportSocketDestroyConnection(s, conn);
        }
        open.clear();
        keltest::StopAndDestroySockets(Transport(), sockets);
        sockets.clear();
        KelCsTalvoProxyTcpTransportDestruct(&transport);
        ASSERT_TRUE(Build("127.0.0.1:" + std::to_string(port), true, certs.Ca(), c.verify));
        Receiver receiver;
        KelTransportSocket *s = Socket(&receiver);
        ASSERT_NE(s, nullptr);
        KelTransportConnection *conn = Connect(s, server.EchoAddress());
        ASSERT_NE(conn, nullptr);
        ASSERT_TRUE(WaitFor([&] { return receiver.Count("complete 1") + receiver.Count("complete 0") == 1; }));
        EXPECT_EQ(receiver.Count("complete 1"), c.opens ? 1u : 0u);
        if (c.opens) {
            ASSERT_TRUE(KelTransportConnectionSend(conn, "over tls", 8));
            ASSERT_TRUE(WaitFor([&] { return receiver.Data() == "over tls"; }));
        }
        KelTransportSocketDestroyConnection(s, conn);
        Forget(conn);
        KelTransportSocketStop(s);
        KelTransportDestroySocket(Transport(), s);
        std::erase(sockets, s);
        tunnel.Kill();
    }
}

TEST_F(TalvoProxyTcpTransportTest, NoProxyServerListeningFailsThroughTheCompletion) {
    KelCsTalvoProxyTcpTransportDestruct(&transport);
    proxyBuilt = false;
    int port = keltest::FreeLoopbackPort();
    ASSERT_TRUE(Build("127.0.0.1:" + std::to_string(port)));
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    KelTransportConnection *c = Connect(s, server.EchoAddress());
    if (c != nullptr) {
        ASSERT_TRUE(WaitFor([&] { return receiver.Count("complete 0") == 1; }));
    }
    EXPECT_EQ(receiver.Count("complete 1"), 0u);
}

}  // namespace
