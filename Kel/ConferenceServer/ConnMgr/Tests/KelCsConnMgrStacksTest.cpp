// The connection manager's transport stacks, built from proxy information,
// each carrying framed messages to an echo on loopback through real peers:
// tinyproxy as web and reverse proxy, the in-process proxy server; each
// also with TLS on top, to a socat TLS echo, the certificate checked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/Peers/KelTestTalvoProxyServer.h"
#include "Kel/Testing/Peers/KelTestTinyproxy.h"
#include "Kel/Transport/KelSocketTimerLoop.h"

namespace {

using keltest::WaitFor;

// Collects what the connection callbacks report so that the test thread can poll it. The callbacks
// may run on another thread, so both vectors are touched only while the mutex is held. One Owner
// is passed both as the manager's owner and as the user data of its connections.
struct Owner {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> messages;
    size_t Count(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), e));
    }
    // Returns a copy, so the test can compare the messages after the lock is released while
    // callbacks go on appending.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    static void Established(KelCsConnMgrConn *, void *u) {
        auto *o = static_cast<Owner *>(u);
        std::lock_guard<std::mutex> lock(o->mutex);
        o->events.push_back("established");
    }
    static void Closed(KelCsConnMgrConn *, void *u) {
        auto *o = static_cast<Owner *>(u);
        std::lock_guard<std::mutex> lock(o->mutex);
        o->events.push_back("closed");
    }
    // Copies exactly n bytes, so a message outlives the callback's buffer and zero bytes inside it
    // would survive.
    static void Received(KelCsConnMgrConn *, void *u, const KelUint8 *m, KelSizeT n) {
        auto *o = static_cast<Owner *>(u);
        std::lock_guard<std::mutex> lock(o->mutex);
        o->messages.emplace_back(reinterpret_cast<const char *>(m), n);
    }
    // Has nothing to record: these tests add no listen address, so no connection is accepted.
    static void NewConnection(KelCsConnMgr *, void *, KelCsConnMgrConn *) {}
};

// OpenTcp, then each framed message as its two entries (frame header and
// body), one TcpData each.
const std::vector<KelUint32> kThroughServer = {2001, 2002, 2002, 2002, 2002};

// The entries go by position. Established and Closed have the same signature, so swapping them
// would still compile and report each event as the other.
constexpr KelCsConnMgrConnOps kOps = {Owner::Established, Owner::Closed, Owner::Received};

// Gives each test an initialized module and one running timer loop, whose timer manager every
// connection manager here uses. TearDown undoes the two in reverse order.
class ConnMgrStacksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConnMgrInitialize());
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "ConnMgr test loop", KelThreadGetPriorityMax(),
                                              KelMallocAllocatorGet()),
                  nullptr);
        // Set only once the loop exists. A failed ASSERT above leaves SetUp early, but gtest still
        // calls TearDown, which must then leave the unbuilt loop alone.
        loopBuilt = true;
    }
    void TearDown() override {
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        KelCsConnMgrUninitialize();
    }
    KelSocketTimerLoop loop;
    bool loopBuilt = false;
};

// Runs seven stacks, each without and with TLS, so fourteen rounds. The peers are started once and
// shared; the manager, its connection and the owner are new in each round.
TEST_F(ConnMgrStacksTest, EveryStackCarriesFramedMessagesToAnEcho) {
    keltest::TestTinyproxy web, reverse;
    std::string why;
    // Two separate instances, so the row with web and reverse proxy goes through two different
    // ports. A peer that can't start skips the test instead of failing it.
    if (!web.Start("", "", &why) || !reverse.Start("", "", &why)) {
        GTEST_SKIP() << why;
    }
    keltest::TestTalvoProxyServer server;
    // A TLS echo for the rows with TLS on top.
    keltest::TestCertificates certs;
    const std::string socat = KelTestFindProgram("socat");
    if (socat.empty() || !certs.Make(&why)) {
        GTEST_SKIP() << "socat or openssl is missing (apt-get install socat openssl) " << why;
    }
    // The port is chosen before socat starts because it is needed both in socat's listen argument
    // and in the address the connections go to.
    const int tlsPort = keltest::FreeLoopbackPort();
    keltest::Peer tlsEcho;
    ASSERT_TRUE(tlsEcho.Start(socat,
                              {"OPENSSL-LISTEN:" + std::to_string(tlsPort) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                   certs.Cert("localhost") + ",key=" + certs.Key() + ",verify=0",
                               "PIPE"},
                              keltest::PeerOptions::Quiet()));
    // Goes on only once a connect to socat succeeds. Each try uses a fresh socket and closes it
    // again. The fork option matters here: without it socat would serve the first probe and then
    // stop listening.
    ASSERT_TRUE(WaitFor([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(tlsPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        return up;
    }));
    KelAllocator *m = KelMallocAllocatorGet();
    KelString ca;
    KelStringConstructCStr(&ca, certs.Ca().c_str(), m);
    // The proxy info of each round points at this string instead of holding a copy, so it is
    // destroyed only after the last round.
    KelString loopback;
    KelStringConstructCStr(&loopback, "127.0.0.1", m);
    struct Case {
        const char *name;
        bool web, reverse, proxyServer;
        std::vector<KelUint32> serverSaw;  // what the proxy server got, when it is in the stack
    } cases[] = {
        {"TCP", false, false, false, {}},
        {"web proxy", true, false, false, {}},
        {"reverse proxy", false, true, false, {}},
        {"proxy server", false, false, true, kThroughServer},
        {"web + reverse proxy", true, true, false, {}},
        {"web proxy + proxy server", true, false, true, kThroughServer},
        {"proxy and reverse given: the proxy server only", false, true, true, kThroughServer},
    };
    for (const Case &c : cases) {
      for (bool tls : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (tls ? " + TLS" : ""));
        // Value-initialized, so a proxy that the row does not use keeps a null address and port 0.
        KelCsProxyInfo info{};
        if (c.web) {
            info.webProxyAddress = &loopback;
            info.webProxyPort = static_cast<KelUint16>(web.Port());
        }
        if (c.reverse) {
            info.reverseProxyAddress = &loopback;
            info.reverseProxyPort = static_cast<KelUint16>(reverse.Port());
        }
        if (c.proxyServer) {
            info.proxyServerAddress = &loopback;
            info.proxyServerPort = static_cast<KelUint16>(server.Port());
        }
        // The server's record grows over all rounds, so its length is noted here and only what
        // comes after it is judged. For example, the plain "proxy server" row adds five entries,
        // and the TLS round after it must skip those five.
        std::vector<KelUint32> before = server.Received();
        Owner owner;
        KelCsConnMgr manager;
        ASSERT_NE(KelCsConnMgrConstruct(&manager, KelSocketTimerLoopGetTimerManager(&loop), 1,
                                        KelThreadGetPriorityMax(), &info, kelCsConnNoPrecedence, tls, true,
                                        KelTimeSecs(20), &kOps, Owner::NewConnection, &owner, m),
                  nullptr);
        // A proxy server in the info takes the place of the reverse proxy. The "reverse proxy" row
        // gives true && !false, so it is built; the last row gives true && !true, so it is not.
        EXPECT_EQ(manager.reverseProxyBuilt, c.reverse && !c.proxyServer);
        ASSERT_TRUE(KelCsConnMgrStart(&manager));
        KelCsConnMgrConn *conn = KelCsConnMgrNewConn(&manager, tls, &owner);
        ASSERT_NE(conn, nullptr);
        KelBool now = false;
        if (tls) {
            std::string to = "127.0.0.1:" + std::to_string(tlsPort);
            // Only the authority list is given, to check the echo's certificate. No client
            // certificate is needed because socat runs with verify=0.
            ASSERT_TRUE(KelCsConnMgrEstablishConnSecure(&manager, conn, to.c_str(), KelTimeSecs(20), 0, &ca, nullptr,
                                                        nullptr, nullptr, &now));
        } else {
            ASSERT_TRUE(
                KelCsConnMgrEstablishConn(&manager, conn, server.EchoAddress().c_str(), KelTimeSecs(20), 0, &now));
        }
        // Waits for either outcome, so a refused connection fails at the next line at once instead
        // of using up the whole wait.
        ASSERT_TRUE(WaitFor([&] { return owner.Count("established") + owner.Count("closed") > 0; }));
        ASSERT_EQ(owner.Count("established"), 1u);
        ASSERT_TRUE(KelCsConnMgrConnSendMsg(conn, reinterpret_cast<const KelUint8 *>("first"), 5));
        ASSERT_TRUE(KelCsConnMgrConnSendMsg(conn, reinterpret_cast<const KelUint8 *>("second"), 6));
        // Two separate messages must come back. An echo over a bare byte stream could return
        // "firstsecond" in one piece; the framing is what splits it into 5 and 6 bytes again.
        ASSERT_TRUE(WaitFor([&] { return owner.Messages().size() == 2; }));
        EXPECT_EQ(owner.Messages(), (std::vector<std::string>{"first", "second"}));
        std::vector<KelUint32> after = server.Received();
        std::vector<KelUint32> saw(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
        if (!tls) {
            // For rows without the proxy server the expected list is empty, so this also checks
            // that the server was left out of the stack. With it, two messages make one open and
            // four data entries.
            EXPECT_EQ(saw, c.serverSaw);
        } else if (!c.serverSaw.empty()) {
            // TLS sends handshake and record data of its own, so the number of data entries is not
            // fixed and only the opening request is checked.
            ASSERT_FALSE(saw.empty());
            EXPECT_EQ(saw[0], KEL_CS_TALVOPROXY_OPEN_TCP) << "TLS runs inside the tunnel";
        }
        // Deleting and releasing are separate steps. The reference from NewConn keeps conn valid
        // for the second delete call, so the release has to come after it.
        EXPECT_TRUE(KelCsConnMgrDeleteConn(&manager, conn));
        EXPECT_FALSE(KelCsConnMgrDeleteConn(&manager, conn)) << "already deleted";
        KelCsConnMgrConnReferenceRelease(conn);
        KelCsConnMgrStop(&manager);
        KelCsConnMgrDestruct(&manager);
      }
    }
    KelStringDestruct(&ca);
    KelStringDestruct(&loopback);
}

TEST_F(ConnMgrStacksTest, ConnectionsNeedAStartedManagerAndTakeConsecutiveIds) {
    keltest::LogCapture log("error@KelCsConnMgr info@KelCsConnMgr", KelCsConnMgrInitialize, KelCsConnMgrUninitialize);
    Owner owner;
    KelCsConnMgr manager;
    ASSERT_NE(KelCsConnMgrConstruct(&manager, KelSocketTimerLoopGetTimerManager(&loop), 1, KelThreadGetPriorityMax(),
                                    nullptr, 300, false, true, KelTimeSecs(20), &kOps, Owner::NewConnection, &owner,
                                    KelMallocAllocatorGet()),
              nullptr);
    // The 300 passed above is not kept: the constructor still succeeds and stores the "no
    // precedence" value in its place.
    EXPECT_EQ(manager.precedence, kelCsConnNoPrecedence);
    // Before Start no connection can be made. This call logs the one error that is counted at the
    // end.
    EXPECT_EQ(KelCsConnMgrNewConn(&manager, false, &owner), nullptr);
    // Stopping a manager that never started only logs, and Start still works afterwards.
    KelCsConnMgrStop(&manager);
    ASSERT_TRUE(KelCsConnMgrStart(&manager));
    EXPECT_FALSE(KelCsConnMgrStart(&manager)) << "already started";
    KelCsConnMgrConn *a = KelCsConnMgrNewConn(&manager, false, &owner);
    KelCsConnMgrConn *b = KelCsConnMgrNewConn(&manager, true, &owner);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, a->id + 1);
    KelBool now = false;
    // Making b as a secure connection succeeded although the manager was built without TLS; the
    // refusal comes only here, when it is to be established.
    EXPECT_FALSE(KelCsConnMgrEstablishConnSecure(&manager, b, "127.0.0.1:1", KelTimeSecs(1), 0, nullptr, nullptr,
                                                 nullptr, nullptr, &now))
        << "no TLS in this manager";
    KelCsConnMgrConnReferenceRelease(a);
    KelCsConnMgrConnReferenceRelease(b);
    KelCsConnMgrStop(&manager);
    // The first Stop does the work and this one finds nothing to do. With the Stop before Start,
    // that makes at least two "already stopped" messages.
    KelCsConnMgrStop(&manager);
    KelCsConnMgrDestruct(&manager);
    // Counted after Destruct, so messages logged while the manager goes away are included. Each
    // comparison adds 1 for a message with the text and 0 otherwise.
    size_t notStarted = 0, stopped = 0;
    for (const std::string &message : log.Messages("ERROR")) {
        notStarted += message.find("NewConn failed - ConnMgr not started") != std::string::npos;
    }
    for (const std::string &message : log.Messages("INFO")) {
        stopped += message.find("already stopped or never started") != std::string::npos;
    }
    EXPECT_EQ(notStarted, 1u);
    EXPECT_GE(stopped, 2u);
}

// The web-proxy transport has no timer of its own for the proxy's answer to
// CONNECT: the manager's abort timer, which every connect through the manager
// gets, ends a tunnel whose proxy never answers. Driven by the test clock.
class ConnMgrSilentProxyTest : public ConnMgrStacksTest {
  protected:
    void SetUp() override {
        // The test clock is switched on before the loop is built, so the loop and its timers never
        // see real time. TearDown keeps the mirror order and restores the real clock last.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        ConnMgrStacksTest::SetUp();
    }
    void TearDown() override {
        ConnMgrStacksTest::TearDown();
        KelTimeSetTestClock_(false, 0);
    }
};

// The test thread plays the proxy itself with blocking sockets. Time moves only where the clock is
// advanced, so the 20 s timeout passes without a real wait.
TEST_F(ConnMgrSilentProxyTest, AbortTimerEndsATunnelTheProxyNeverAnswers) {
    // A "proxy" that takes the connection and the request and says nothing.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // The port was left at 0, so bind picked a free one; this reads it back for the proxy info.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    KelAllocator *m = KelMallocAllocatorGet();
    KelString loopback;
    KelStringConstructCStr(&loopback, "127.0.0.1", m);
    KelCsProxyInfo info{};
    info.webProxyAddress = &loopback;
    info.webProxyPort = ntohs(a.sin_port);
    Owner owner;
    KelCsConnMgr manager;
    ASSERT_NE(KelCsConnMgrConstruct(&manager, KelSocketTimerLoopGetTimerManager(&loop), 1, KelThreadGetPriorityMax(),
                                    &info, kelCsConnNoPrecedence, false, true, KelTimeSecs(20), &kOps,
                                    Owner::NewConnection, &owner, m),
              nullptr);
    ASSERT_TRUE(KelCsConnMgrStart(&manager));
    KelCsConnMgrConn *conn = KelCsConnMgrNewConn(&manager, false, &owner);
    ASSERT_NE(conn, nullptr);
    KelBool now = false;
    // Nothing has to listen on port 9: the manager connects to the proxy, and this address appears
    // only in the CONNECT request.
    ASSERT_TRUE(KelCsConnMgrEstablishConn(&manager, conn, "127.0.0.1:9", KelTimeSecs(20), 0, &now));
    int proxy = accept(listener, nullptr, nullptr);
    ASSERT_GE(proxy, 0);
    std::string request;
    char buffer[512];
    // The request may arrive in pieces, so it is read up to the blank line that ends it. Reading
    // all of it also matters later, when the last recv must see the end of the stream and not
    // leftover bytes.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(proxy, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        request.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(request.rfind("CONNECT 127.0.0.1:9 HTTP/1.0\r\n", 0), 0u) << request;
    // 19 s is still under the 20 s limit, so no close is expected; the 2 s added below make 21 s
    // and pass it.
    KelTimeAdvanceTestClock_(KelTimeSecs(19));
    EXPECT_EQ(owner.Count("closed"), 0u);
    KelTimeAdvanceTestClock_(KelTimeSecs(2));
    ASSERT_TRUE(WaitFor([&] { return owner.Count("closed") == 1; }));
    // The owner hears of the close before the tunnel's connection is freed on
    // the loop: a timer run after that work tells the test it is over.
    std::atomic<bool> fenced{false};
    KelTimer fence;
    ASSERT_NE(KelTimerConstruct(
                  &fence, [](KelTimer *, void *done) { static_cast<std::atomic<bool> *>(done)->store(true); },
                  &fenced, KelSocketTimerLoopGetTimerManager(&loop)),
              nullptr);
    ASSERT_TRUE(KelTimerStart(&fence, KelTimeMsecs(1)));
    // The test clock stands still by itself, so even a 1 ms timer needs this push to run.
    KelTimeAdvanceTestClock_(KelTimeMsecs(1));
    ASSERT_TRUE(WaitFor([&] { return fenced.load(); }));
    KelTimerDestruct(&fence);
    EXPECT_EQ(owner.Count("established"), 0u);
    // The tunnel's connection to the proxy is gone too.
    EXPECT_EQ(recv(proxy, buffer, sizeof buffer, 0), 0);
    // A closed connection is not yet a deleted one: the first delete still returns true, and the
    // reference is still the test's to release.
    EXPECT_TRUE(KelCsConnMgrDeleteConn(&manager, conn));
    KelCsConnMgrConnReferenceRelease(conn);
    KelCsConnMgrStop(&manager);
    KelCsConnMgrDestruct(&manager);
    KelStringDestruct(&loopback);
    close(proxy);
    close(listener);
}

}  // namespace
