/*
 * Drives single connections against real loopback peers, without a connection manager. The fixture
 * runs a socket and timer loop with a TCP transport and a TLS transport on top, and
 * ManagerReceiver passes the transport's events into the connection. The connection then calls
 * back into an Owner, which records each event as text under its own mutex, because callbacks may
 * arrive on the loop's thread while the test thread polls with WaitFor. Each test creates a
 * connection, establishes it, exchanges bytes or moves the test clock, and finally deletes the
 * connection and drops the last reference.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"
#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgrConn.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

using keltest::WaitFor;

// A listening POSIX socket on 127.0.0.1, the peer of plain connections.
struct RawListener {
    RawListener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        // The zeroed address asks for port 0, so the kernel picks a free port; getsockname reads
        // it back for Address().
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        // Once the socket listens, the kernel completes incoming connects by itself, so a test can
        // call Establish first and Accept afterwards on the same thread.
        listen(fd, 4);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawListener() {
        // Closes the accepted socket only if there is one; a test that closes it early must set
        // peer back to -1.
        if (peer >= 0) {
            close(peer);
        }
        close(fd);
    }
    int Accept() { return peer = accept(fd, nullptr, nullptr); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    int fd = -1;
    int peer = -1;
    int port = 0;
};

std::string Framed(const std::string &message) {
    // The explicit length 4 keeps the two zero bytes, which a plain C string constructor would cut
    // off. The loop then appends the size as four bytes, highest first: "reply" becomes K, E, 0,
    // 0, then 0, 0, 0, 5, then the five letters, 13 bytes in all.
    std::string h = std::string("KE\0\0", 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        h += static_cast<char>((message.size() >> shift) & 0xff);
    }
    return h + message;
}

// The owner: records the connection's callbacks.
struct Owner {
    std::mutex mutex;
    std::vector<std::string> events;
    // Set it before establishing: the receive callback reads it without taking the mutex.
    std::function<void(KelCsConnMgrConn *)> onReceived;

    size_t Count(const std::string &prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const std::string &e : events) {
            // Searching backwards from position 0 can match only at the start, so "message" counts
            // "message first" and "message second" but not "closed".
            n += e.rfind(prefix, 0) == 0;
        }
        return n;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void Add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    static void Established(KelCsConnMgrConn *, void *u) { static_cast<Owner *>(u)->Add("established"); }
    static void Closed(KelCsConnMgrConn *, void *u) { static_cast<Owner *>(u)->Add("closed"); }
    static void Received(KelCsConnMgrConn *c, void *u, const KelUint8 *m, KelSizeT n) {
        auto *self = static_cast<Owner *>(u);
        // Recorded before the hook runs, so a message whose hook deletes the connection still
        // counts. Add has released the mutex by then, so the hook may use the Owner.
        self->Add("message " + std::string(reinterpret_cast<const char *>(m), n));
        if (self->onReceived) {
            self->onReceived(c);
        }
    }
};

constexpr KelCsConnMgrConnOps ownerOps = {Owner::Established, Owner::Closed, Owner::Received};

// The manager's receiver: hands the transport's events to the connection
// (the transport connection's user data).
struct ManagerReceiver {
    ManagerReceiver() {
        KelTransportReceiverPlugInConstruct(&plugIn, nullptr, Complete, ConnectionClosed, Data, nullptr);
        KelTransportReceiverConstructBase(&base, &plugIn);
    }
    // Must stay the first member: Data casts the receiver pointer it is given back to the whole
    // ManagerReceiver.
    KelTransportReceiver base;
    KelTransportReceiverPlugIn plugIn;
    // Atomic because Data raises it from the transport's callback while the test thread polls it.
    std::atomic<int> recvFailures{0};
    static void Complete(KelTransportReceiver *, KelTransportConnection *, void *u, KelBool ok) {
        auto *c = static_cast<KelCsConnMgrConn *>(u);
        // A failed connect takes the same path as a lost connection, so the owner sees "closed"
        // without a preceding "established". The TLS test's retry loop relies on this.
        ok ? KelCsConnMgrConnEstablished(c) : KelCsConnMgrConnClosed(c);
    }
    static void ConnectionClosed(KelTransportReceiver *, KelTransportConnection *, void *u) {
        KelCsConnMgrConnClosed(static_cast<KelCsConnMgrConn *>(u));
    }
    static void Data(KelTransportReceiver *r, KelTransportConnection *, void *u, const KelUint8 *d, KelSizeT n, KelBool,
                     const KelTransportPacketInfo *) {
        if (!KelCsConnMgrConnRecvMsg(static_cast<KelCsConnMgrConn *>(u), d, n)) {
            ++reinterpret_cast<ManagerReceiver *>(r)->recvFailures;
        }
    }
};

class ConnMgrConnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConnMgrInitialize());
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "Conn test loop", KelThreadGetPriorityMax(),
                                              KelMallocAllocatorGet()),
                  nullptr);
        ASSERT_NE(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), KelMallocAllocatorGet()),
                  nullptr);
        ASSERT_NE(KelCsTlsTransportConstruct(&tls, nullptr, KelTcpTransportGetTransport(&tcp),
                                             KelSocketTimerLoopGetTimerManager(&loop), KelMallocAllocatorGet()),
                  nullptr);
        // Reached only when all three constructions succeeded. A failed ASSERT leaves SetUp early
        // but TearDown still runs, and must not destruct objects that were never constructed.
        built = true;
    }
    void TearDown() override {
        if (built) {
            // Reverse order of construction: TLS sits on TCP, and both use the loop.
            KelCsTlsTransportDestruct(&tls);
            KelTcpTransportDestruct(&tcp);
            KelSocketTimerLoopDestruct(&loop);
        }
        KelCsConnMgrUninitialize();
    }

    KelCsConnMgrConn *Create(Owner *owner, bool secure, bool framed = true) {
        // The manager pointer is null and the Owner travels as user data, which is what the static
        // callbacks cast back.
        return KelCsConnMgrConnCreate(7, KelSocketTimerLoopGetTimerManager(&loop), secure, framed, nullptr, owner,
                                      &ownerOps, KelMallocAllocatorGet());
    }
    bool Establish(KelCsConnMgrConn *c, const std::string &to, KelTime abortTime, const KelString *ca = nullptr,
                   bool verifyHost = false) {
        KelBool now = false;
        // The transport has to match the connection's secure flag. The auto-close time passed
        // below is 0, so a test that needs one calls KelCsConnMgrConnEstablish itself.
        KelTransport *t = c->isSecure ? KelCsTlsTransportGetTransport(&tls) : KelTcpTransportGetTransport(&tcp);
        return KelCsConnMgrConnEstablish(c, t, &receiver.base, to.c_str(), abortTime, 0, ca, nullptr, nullptr,
                                         nullptr, verifyHost, kelCsConnNoPrecedence, &now);
    }
    // Deletes c and drops the test's reference, which must be the last one.
    // The loop thread may still hold its own for a moment after reporting a
    // close, so wait until it has let go.
    void Finish(KelCsConnMgrConn *c) {
        KelCsConnMgrConnDelete(c);
        EXPECT_TRUE(WaitFor([&] { return c->refCount.load() == 1; }));
        EXPECT_TRUE(KelCsConnMgrConnReferenceRelease(c));
    }

    KelSocketTimerLoop loop;
    KelTcpTransport tcp;
    KelCsTlsTransport tls;
    bool built = false;
    ManagerReceiver receiver;
};

TEST_F(ConnMgrConnTest, FramedMessagesOverTcp) {
    // Captures errors of the connection's log category for the framer check further down.
    keltest::LogCapture log("error@KelCsConnMgr");
    RawListener peer;
    Owner owner;
    KelCsConnMgrConn *c = Create(&owner, false);
    ASSERT_NE(c, nullptr);
    KelString text;
    EXPECT_FALSE(KelCsConnMgrConnSendMsg(c, reinterpret_cast<const KelUint8 *>("x"), 1));  // idle
    ASSERT_TRUE(Establish(c, peer.Address(), KelTimeSecs(30)));
    EXPECT_FALSE(Establish(c, peer.Address(), 0));  // not idle any more
    ASSERT_GE(peer.Accept(), 0);
    ASSERT_TRUE(WaitFor([&] { return owner.Count("established") == 1; }));
    ASSERT_NE(KelCsConnMgrConnGetRemoteAddressStr(c, &text), nullptr);
    EXPECT_EQ(std::string(KelStringGetCStr(&text)), peer.Address());
    KelStringDestruct(&text);

    // Two messages in one read arrive as two callbacks, in order.
    const std::string two = Framed("first") + Framed("second");
    ASSERT_EQ(write(peer.peer, two.data(), two.size()), static_cast<ssize_t>(two.size()));
    ASSERT_TRUE(WaitFor([&] { return owner.Count("message") == 2; }));
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"established", "message first", "message second"}));

    ASSERT_TRUE(KelCsConnMgrConnSendMsg(c, reinterpret_cast<const KelUint8 *>("reply"), 5));
    char got[64];
    size_t have = 0;
    // 13 bytes are the 8-byte header plus "reply". TCP may deliver them in pieces, so read until
    // all have come.
    while (have < 13) {
        const ssize_t n = read(peer.peer, got + have, sizeof(got) - have);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(got, have), Framed("reply"));

    // A stream that is not framed ends the receive with the framer's error.
    ASSERT_EQ(write(peer.peer, "XYZ\0\0\0\0\1!", 9), 9);
    ASSERT_TRUE(WaitFor([&] { return receiver.recvFailures.load() == 1; }));
    // The log line contains the connection's address, so the expected text is built with the same
    // pointer formatting.
    EXPECT_EQ(log.Count("ConnRecvMsg " + std::string([&] {
                            char p[32];
                            std::snprintf(p, sizeof p, "%p", static_cast<void *>(c));
                            return std::string(p);
                        }()) + " StreamFramer error, data probably invalid or corrupted."),
              1u);

    close(peer.peer);
    // Keeps the listener's destructor from closing this descriptor a second time.
    peer.peer = -1;
    ASSERT_TRUE(WaitFor([&] { return owner.Count("closed") == 1; }));
    EXPECT_FALSE(KelCsConnMgrConnSendMsg(c, reinterpret_cast<const KelUint8 *>("x"), 1));
    EXPECT_EQ(KelCsConnMgrConnGetRemoteAddressStr(c, &text), nullptr);
    Finish(c);
}

TEST_F(ConnMgrConnTest, DeleteInsideItsOwnCallbackReturns) {
    RawListener peer;
    Owner owner;
    KelCsConnMgrConn *c = Create(&owner, false);
    ASSERT_NE(c, nullptr);
    std::atomic<bool> deleted{false};
    owner.onReceived = [&](KelCsConnMgrConn *self) { deleted = KelCsConnMgrConnDelete(self); };
    ASSERT_TRUE(Establish(c, peer.Address(), 0));
    ASSERT_GE(peer.Accept(), 0);
    ASSERT_TRUE(WaitFor([&] { return owner.Count("established") == 1; }));
    // Both messages go out in one write, so the second may already be in the framer when the first
    // one's callback deletes the connection; it must still not be delivered.
    const std::string m = Framed("bye") + Framed("never delivered");
    ASSERT_EQ(write(peer.peer, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    ASSERT_TRUE(WaitFor([&] { return deleted.load(); }));
    // The callback's delete succeeded, so this second one reports that the connection was already
    // deleted.
    EXPECT_FALSE(KelCsConnMgrConnDelete(c));
    EXPECT_EQ(owner.Count("message"), 1u);
    EXPECT_EQ(owner.Count("closed"), 0u);  // a delete makes no callback
    // The receive thread holds its reference until the callback has returned.
    ASSERT_TRUE(WaitFor([&] { return c->refCount.load() == 1; }));
    EXPECT_TRUE(KelCsConnMgrConnReferenceRelease(c));
}

TEST_F(ConnMgrConnTest, FramedMessagesOverTlsThroughSocatEcho) {
    keltest::TestCertificates certs;
    std::string why;
    const std::string socat = KelTestFindProgram("socat");
    if (socat.empty() || !certs.Make(&why)) {
        GTEST_SKIP() << "socat or openssl is missing (apt-get install socat openssl) " << why;
    }
    // Binding to port 0 finds an unused port; the listener is closed again so that socat can bind
    // the same number.
    RawListener reserve;  // a free port for socat
    const int port = reserve.port;
    close(reserve.fd);
    // Gives the destructor a descriptor of its own to close, since the old number is already
    // closed and may be reused.
    reserve.fd = socket(AF_INET, SOCK_STREAM, 0);
    keltest::Peer echo;
    // PIPE makes socat send back whatever it receives, so the framed messages return with their
    // framing intact and arrive as received messages.
    ASSERT_TRUE(echo.Launch({socat, "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,cert=" +
                                       certs.Cert("localhost") + ",key=" + certs.Key() + ",verify=0",
                             "PIPE"},
                            keltest::PeerOptions::Piped(true)));
    Owner owner;
    KelCsConnMgrConn *c = Create(&owner, true);
    ASSERT_NE(c, nullptr);
    KelString ca;
    KelStringConstructCStr(&ca, certs.Ca().c_str(), KelMallocAllocatorGet());
    bool established = false;
    for (int attempt = 0; attempt < 200 && !established; ++attempt) {
        ASSERT_TRUE(Establish(c, "127.0.0.1:" + std::to_string(port), KelTimeSecs(30), &ca, true));
        ASSERT_TRUE(WaitFor([&] { return owner.Count("established") + owner.Count("closed") > 0; }));
        established = owner.Count("established") == 1;
        if (!established) {  // socat is not listening yet: try again
            // A connection can be established only from idle, so each retry needs a new one.
            // Finish comes before the clear because deleting waits for running callbacks; a
            // leftover "closed" would end the next wait at once.
            Finish(c);
            owner.events.clear();
            c = Create(&owner, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    KelStringDestruct(&ca);
    ASSERT_TRUE(established);
    for (const char *m : {"one", "two", "three"}) {
        ASSERT_TRUE(KelCsConnMgrConnSendMsg(c, reinterpret_cast<const KelUint8 *>(m), std::strlen(m)));
    }
    ASSERT_TRUE(WaitFor([&] { return owner.Count("message") == 3; }));
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"established", "message one", "message two", "message three"}));
    // Starts at a value other than X509_V_OK, so the check below passes only if the call stored a
    // result.
    long verify = -1;
    X509 *cert = KelCsConnMgrConnGetRemoteSecurityCert(c, &verify);
    EXPECT_NE(cert, nullptr);
    EXPECT_EQ(verify, X509_V_OK);
    KelCsTlsTransportFreeCert(cert);
    Finish(c);
}

// The connection's timers on the test clock: the abort timer bounds a
// connect that never completes (a peer that never speaks TLS), the
// auto-close timer an established connection's life.
class ConnMgrClockTest : public ConnMgrConnTest {
  protected:
    void SetUp() override {
        // Switched on before the loop is built and off only after it is gone, so the timers see
        // one clock throughout.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        ConnMgrConnTest::SetUp();
    }
    void TearDown() override {
        ConnMgrConnTest::TearDown();
        KelTimeSetTestClock_(false, 0);
    }
};

TEST_F(ConnMgrClockTest, AbortTimerClosesAConnectThatHangs) {
    RawListener silent;
    Owner owner;
    KelCsConnMgrConn *c = Create(&owner, true);
    ASSERT_NE(c, nullptr);
    // The TCP connect succeeds, but the TLS handshake waits for an answer that never comes, so the
    // connection stays in connecting.
    ASSERT_TRUE(Establish(c, silent.Address(), KelTimeSecs(20)));
    ASSERT_GE(silent.Accept(), 0);
    KelString text;
    EXPECT_EQ(KelCsConnMgrConnGetLocalAddressStr(c, &text), nullptr);  // still connecting
    // The clock goes from 1000 to 1019 seconds, one short of the abort at 1020; the next step to
    // 1021 passes it.
    KelTimeAdvanceTestClock_(KelTimeSecs(19));
    EXPECT_EQ(owner.Count("closed"), 0u);
    KelTimeAdvanceTestClock_(KelTimeSecs(2));
    ASSERT_TRUE(WaitFor([&] { return owner.Count("closed") == 1; }));
    EXPECT_EQ(owner.Count("established"), 0u);
    Finish(c);
}

TEST_F(ConnMgrClockTest, AutoCloseEndsAnEstablishedConnection) {
    RawListener peer;
    Owner owner;
    KelCsConnMgrConn *c = Create(&owner, false);
    ASSERT_NE(c, nullptr);
    KelBool now = false;
    ASSERT_TRUE(KelCsConnMgrConnEstablish(c, KelTcpTransportGetTransport(&tcp), &receiver.base, peer.Address().c_str(),
                                          KelTimeSecs(20), KelTimeSecs(60), nullptr, nullptr, nullptr, nullptr, false,
                                          kelCsConnNoPrecedence, &now));
    ASSERT_GE(peer.Accept(), 0);
    // The connect may finish within the call, reported through now, or later through the callback,
    // so either one will do.
    ASSERT_TRUE(WaitFor([&] { return now || owner.Count("established") == 1; }));
    KelTimeAdvanceTestClock_(KelTimeSecs(30));  // past the abort time: the connect finished, nothing happens
    // Now at 1059 seconds, with auto-close due at 1060; the last step reaches 1061 and closes the
    // connection.
    KelTimeAdvanceTestClock_(KelTimeSecs(29));
    EXPECT_EQ(owner.Count("closed"), 0u);
    KelTimeAdvanceTestClock_(KelTimeSecs(2));
    ASSERT_TRUE(WaitFor([&] { return owner.Count("closed") == 1; }));
    Finish(c);
}

}  // namespace
