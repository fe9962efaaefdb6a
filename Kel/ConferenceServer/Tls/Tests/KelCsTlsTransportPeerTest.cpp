/*
 * Runs the TLS transport against peers that share none of its code: the openssl command-line
 * server and client, a socat echo, and raw TCP sockets that never shake hands. The tests get
 * sockets and connections through the fixture, and a Receiver counts what is reported, such as
 * "complete 1", "new" and "closed". They poll those counts with WaitFor instead of assuming that
 * an event has already come. Other tests cover the limits of the queue before the handshake, the
 * address settings, the expiry of unfinished handshakes on a test clock, and failing allocations.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/Tls/Tests/KelCsTlsTestSupport.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"

namespace {

using keltlstest::Receiver;
using keltlstest::Tls;
using keltlstest::TlsTransportTest;
using keltlstest::WaitFor;

std::string Openssl() { return KelTestFindProgram("openssl"); }

// Whether this machine's libssl offers finite-field DHE suites at all: some
// systems build or configure them out, and then neither end can agree on one.
bool LibsslOffersDhe() {
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    // Setting the list returns 1 only when it selects at least one suite, so a list of one name
    // probes for exactly that suite. A context that could not be made counts as not offered.
    const bool offered = ctx != nullptr && SSL_CTX_set_cipher_list(ctx, "DHE-RSA-AES128-GCM-SHA256") == 1;
    SSL_CTX_free(ctx);
    // A refused list leaves an entry in this thread's OpenSSL error queue, which a later TLS call
    // on the thread could take for its own failure.
    ERR_clear_error();
    return offered;
}

// A case whose peer is told to speak only DHE, on a machine without it, is
// left out (and said so): it would test the machine, not the transport.
bool LeftOutForDhe(const char *name, const std::vector<std::string> &peerOptions) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "DHE-RSA-AES128-GCM-SHA256" matches and a name starting with "ECDHE-" does not.
    const bool wantsDhe = std::any_of(peerOptions.begin(), peerOptions.end(),
                                      [](const std::string &o) { return o.rfind("DHE-", 0) == 0; });
    if (!wantsDhe || LibsslOffersDhe()) return false;
    std::printf("left out: %s (this libssl offers no DHE suite)\n", name);
    return true;
}

// Reads the peer's output until a line equal to want; false at its end.
bool ReadUntil(keltest::Peer *peer, const std::string &want) {
    std::string line;
    // The thirty seconds apply to each line, not to the whole search, so a peer that keeps
    // printing other lines extends the wait. Lines that do not match are consumed and cannot be
    // found by a later call.
    while (peer->ReadLine(&line, std::chrono::seconds(30))) {
        if (line == want) {
            return true;
        }
    }
    return false;
}

// A raw TCP connection to a port on 127.0.0.1; -1 when refused.
int RawConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    // The descriptor now belongs to the caller, who must close it.
    return fd;
}

// Each case starts a fresh s_server on its own port, connects to it and compares the single
// completion event with the expected outcome. Cases that should succeed also send one line each
// way, which shows that the keys work in both directions.
TEST_F(TlsTransportTest, ClientAgainstOpensslServer) {
    std::string why;
    ASSERT_TRUE(certs.MakeDeepChain(&why)) << why;
    struct Case {
        const char *name;
        std::vector<std::string> server;  // s_server options besides the port
        Tls client;
        bool ok;
    };
    const Tls verifying = {"", "", certs.Ca(), false, true, ""};
    const Tls withClientCert = {certs.Cert("client"), certs.Key(), certs.Ca(), false, true, ""};
    const std::vector<std::string> good = {"-cert", certs.Cert("localhost"), "-key", certs.Key()};
    // The base list is taken by value, so adding options for one case leaves the shared list
    // unchanged for the others.
    auto with = [&](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const Case cases[] = {
        {"TLS 1.3", good, verifying, true},
        {"TLS 1.2 only", with(good, {"-tls1_2"}), verifying, true},
        {"DHE only", with(good, {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}), verifying, true},
        {"client certificate required and given",
         with(good, {"-tls1_2", "-Verify", "1", "-CAfile", certs.Ca()}), withClientCert, true},
        {"client certificate required, none", with(good, {"-tls1_2", "-Verify", "1", "-CAfile", certs.Ca()}),
         verifying, false},
        {"wrong host", {"-cert", certs.Cert("wrong"), "-key", certs.Key()}, verifying, false},
        {"address entry only", {"-cert", certs.Cert("iponly"), "-key", certs.Key()}, verifying, true},
        {"common name only: no address entry", {"-cert", certs.Cert("cnonly"), "-key", certs.Key()}, verifying,
         false},
        {"wildcard name: no address entry", {"-cert", certs.Cert("wildcard"), "-key", certs.Key()}, verifying, false},
        {"expired", {"-cert", certs.Cert("expired"), "-key", certs.Key()}, verifying, false},
        {"chain through ten intermediates", {"-cert", certs.Path("deep-chain.pem"), "-key", certs.Key()}, verifying,
         false},
        {"unknown CA", {"-cert", certs.Cert("selfsigned"), "-key", certs.Key()}, verifying, false},
        {"unknown CA, server not verified", {"-cert", certs.Cert("selfsigned"), "-key", certs.Key()}, Tls{}, true},
        {"TLS 1.1 server", with(good, {"-tls1_1"}), verifying, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (LeftOutForDhe(c.name, c.server)) continue;
        const int port = keltest::FreeLoopbackPort();
        keltest::Peer server;
        // With -naccept 1 the server ends after one connection, so nothing may probe the port
        // beforehand: a probe would use up the only accept.
        std::vector<std::string> args = {Openssl(), "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-naccept", "1"};
        args.insert(args.end(), c.server.begin(), c.server.end());
        ASSERT_TRUE(server.Launch(args, keltest::PeerOptions::Piped(true)));
        // s_server prints this line once it is listening; connecting earlier could be refused and
        // fail the case for the wrong reason.
        ASSERT_TRUE(ReadUntil(&server, "ACCEPT"));
        Receiver client;
        KelTransportSocket *s = Socket(c.client, &client, true);
        ASSERT_NE(s, nullptr);
        KelTransportConnection *conn = Connect(s, "127.0.0.1:" + std::to_string(port), &client);
        ASSERT_NE(conn, nullptr);
        // Waits for either outcome, so a wrong result fails at once in the next check instead of
        // running into the time limit.
        ASSERT_TRUE(WaitFor([&] { return client.Count("complete 1") + client.Count("complete 0") == 1; }));
        EXPECT_EQ(client.Count(c.ok ? "complete 1" : "complete 0"), 1u);
        if (c.ok) {
            // The length 15 is the 14 visible characters plus the newline, which ReadUntil needs
            // to see a whole line.
            EXPECT_TRUE(KelTransportConnectionSend(conn, "hello from kel\n", 15));
            EXPECT_TRUE(ReadUntil(&server, "hello from kel"));
            EXPECT_TRUE(server.Write("hello from openssl\n"));
            EXPECT_TRUE(WaitFor([&] { return client.Data(conn) == "hello from openssl\n"; }));
        }
        Forget(s, conn);
        KelTransportSocketDestroyConnection(s, conn);
    }
}

// The roles are turned round: the transport listens and s_client connects. A refused client must
// end with an error and leave no trace on the server, while an accepted one exchanges a line each
// way and closes in an orderly manner.
TEST_F(TlsTransportTest, ServerAgainstOpensslClient) {
    struct Case {
        const char *name;
        std::vector<std::string> client;  // s_client options
        bool requireClientCert;
        bool ok;
    };
    const Case cases[] = {
        {"TLS 1.3", {}, false, true},
        {"TLS 1.2 only", {"-tls1_2"}, false, true},
        {"DHE with ffdhe2048", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, false, true},
        {"client certificate required and given", {"-cert", certs.Cert("client"), "-key", certs.Key()}, true, true},
        {"client certificate required, none", {"-tls1_2"}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (LeftOutForDhe(c.name, c.client)) continue;
        Receiver server;
        // The CA list is given only when a client certificate is demanded, since it is what that
        // certificate is checked against.
        Tls settings = {certs.Cert("localhost"), certs.Key(), c.requireClientCert ? certs.Ca() : "",
                        c.requireClientCert, false, ""};
        KelTransportSocket *listening = Socket(settings, &server, false);
        ASSERT_NE(listening, nullptr);
        const int port = PortOf(listening);
        keltest::Peer client;
        // Without -verify_return_error s_client would carry on after a failed check and hide a bad
        // server certificate. The -quiet option also makes it ignore the end of its input, so
        // -no_ign_eof has to come after it to turn that off again; closing its input below relies
        // on this.
        std::vector<std::string> args = {Openssl(), "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                         "-CAfile", certs.Ca(), "-verify_return_error", "-verify_ip", "127.0.0.1",
                                         "-quiet", "-no_ign_eof"};
        args.insert(args.end(), c.client.begin(), c.client.end());
        ASSERT_TRUE(client.Launch(args, keltest::PeerOptions::Piped(true)));
        ASSERT_TRUE(client.Write("ping\n"));
        if (!c.ok) {
            // Taking the exit status first means the client has already given up when the server's
            // side is checked.
            EXPECT_NE(client.ExitStatus(), 0);
            // The receiver hears of a connection only once its handshake is done, so a refused
            // client must not show up as "new", and its entry must leave the accept list.
            EXPECT_EQ(server.Count("new"), 0u);
            EXPECT_TRUE(WaitFor([&] { return KelCsTlsTransportGetAcceptListSize_(&tls) == 0; }));
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return server.Accepted() != nullptr; }));
        KelTransportConnection *conn = server.Accepted();
        // This connection came in through the listener and not through Connect, so the test files
        // it under its socket in the fixture's map itself, ahead of DestroyConnections below.
        open[listening].push_back(conn);
        ASSERT_TRUE(WaitFor([&] { return server.Data(conn) == "ping\n"; }));
        EXPECT_TRUE(KelTransportConnectionSend(conn, "pong\n", 5));
        EXPECT_TRUE(ReadUntil(&client, "pong"));
        // The client's end of input makes it send its close alert.
        client.CloseStdin();
        EXPECT_TRUE(WaitFor([&] { return server.Count("closed") == 1; }));
        EXPECT_EQ(client.ExitStatus(), 0);
        DestroyConnections();
    }
}

// Sends 300 pieces straight after Connect, without waiting for the completion event, and compares
// the echo with everything sent. Pieces queued before the handshake and pieces sent after it must
// join without a gap, a repeat or a swap.
TEST_F(TlsTransportTest, DataSentBeforeTheHandshakeLeavesInOrder) {
    const std::string socat = KelTestFindProgram("socat");
    if (socat.empty()) {
        GTEST_SKIP() << "socat is missing (apt-get install socat)";
    }
    const int port = keltest::FreeLoopbackPort();
    keltest::Peer echo;
    // The fork option gives each connection a child of its own, so the probes below do not use up
    // the listener, and PIPE sends back whatever arrives.
    ASSERT_TRUE(echo.Launch({socat, "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                       certs.Cert("localhost") + ",key=" + certs.Key() + ",verify=0",
                             "PIPE"},
                            keltest::PeerOptions::Piped(true)));
    // socat is not asked to announce that it is listening, so the port is tried until a plain TCP
    // connection succeeds. The probe closes without a handshake, which ends only the child that
    // served it.
    ASSERT_TRUE(WaitFor([&] {
        const int fd = RawConnect(port);
        if (fd >= 0) {
            close(fd);
        }
        return fd >= 0;
    }));
    Receiver client;
    KelTransportSocket *s = Socket({"", "", certs.Ca(), false, true, ""}, &client, true);
    ASSERT_NE(s, nullptr);
    KelTransportConnection *conn = Connect(s, "127.0.0.1:" + std::to_string(port), &client);
    ASSERT_NE(conn, nullptr);
    std::string sent;
    for (int i = 0; i < 300; ++i) {
        // Each piece starts with its number and repeats a letter that changes from one to the
        // next, so a lost or misplaced piece breaks the comparison. Piece 0 is 1 + 700 + 1 = 702
        // bytes and piece 299 is 704; all 300 together make 211090 bytes.
        const std::string piece = std::to_string(i) + std::string(700, static_cast<char>('a' + i % 26)) + ";";
        // Every third piece goes out as two buffers cut after byte 10, in the middle of its run of
        // letters, so the order of buffers within one send is checked too.
        if (i % 3 == 0) {
            KelBufferDescriptor d[2] = {{const_cast<char *>(piece.data()), 10},
                                        {const_cast<char *>(piece.data() + 10), piece.size() - 10}};
            ASSERT_TRUE(KelTransportConnectionSendMsg(conn, d, 2));
        } else {
            ASSERT_TRUE(KelTransportConnectionSend(conn, piece.data(), piece.size()));
        }
        sent += piece;
    }
    // Using "at least" ends the wait even if too much comes back; the equality check then reports
    // the surplus.
    ASSERT_TRUE(WaitFor([&] { return client.Data(conn).size() >= sent.size(); }));
    EXPECT_EQ(client.Data(conn), sent);
    EXPECT_EQ(client.Count("complete 1"), 1u);
    DestroyConnections();
}

// Fills the queue of a connection whose handshake cannot finish, first to the limit on entries and
// then, on a new connection, to the limit on bytes. In both, the send that reaches the limit must
// pass and the next must be refused.
TEST_F(TlsTransportTest, QueueBeforeTheHandshakeIsBounded) {
    // A TCP peer that accepts and never answers: the handshake never ends.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    // The kernel completes connections into the backlog without any accept call, so both clients
    // get a TCP connection that never answers. A backlog of 4 leaves room for the two.
    ASSERT_EQ(listen(listener, 4), 0);
    // The port was left at zero for the kernel to choose; this writes the chosen one back into the
    // address.
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    Receiver client;
    KelTransportSocket *s = Socket(Tls{}, &client, true);
    ASSERT_NE(s, nullptr);
    KelTransportConnection *conn = Connect(s, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)), &client);
    ASSERT_NE(conn, nullptr);
    const std::string kilo(1000, 'k');
    // Every send here must pass, so the entry limit times 1000 bytes has to fit within the byte
    // limit. Raising the first limit alone can make this loop fail on the second.
    for (KelSizeT i = 0; i < kelCsTlsQueueMaxEntries; ++i) {
        ASSERT_TRUE(KelTransportConnectionSend(conn, kilo.data(), kilo.size())) << i;
    }
    EXPECT_FALSE(KelTransportConnectionSend(conn, "x", 1));  // one send too many
    Forget(s, conn);
    KelTransportSocketDestroyConnection(s, conn);

    // A second connection starts with an empty queue, so the bytes counted for the first one do
    // not matter here.
    conn = Connect(s, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)), &client);
    ASSERT_NE(conn, nullptr);
    // One entry of exactly the byte limit is far from the entry limit, so the refusal that follows
    // can come only from the bytes.
    const std::string big(kelCsTlsQueueMaxBytes, 'b');
    EXPECT_TRUE(KelTransportConnectionSend(conn, big.data(), big.size()));
    EXPECT_FALSE(KelTransportConnectionSend(conn, "x", 1));  // one byte too many
    DestroyConnections();
    close(listener);
}

TEST_F(TlsTransportTest, AddressesAndSettersKeepTheirRules) {
    KelTransportAddress a;
    // The length leaves out the terminating zero: 9 characters of address, the colon and 3 digits
    // make 13.
    ASSERT_NE(KelTransportAddressConstructFromString(&a, Transport(), "127.0.0.1:443", 13), nullptr);
    EXPECT_STREQ(KelStringGetCStr(&KelCsTlsTransportAddressGetData(&a)->hostName), "127.0.0.1");
    KelString name;
    KelStringConstructCStr(&name, "host.example", KelMallocAllocatorGet());
    KelCsTlsTransportAddressEnableVerifyHostName(&a);
    EXPECT_TRUE(KelCsTlsTransportAddressSetDestHostName(&a, &name));
    EXPECT_TRUE(KelCsTlsTransportAddressGetData(&a)->verifyHostName);  // naming the host keeps the check on
    EXPECT_STREQ(KelStringGetCStr(&KelCsTlsTransportAddressGetData(&a)->hostName), "host.example");
    KelStringDestruct(&name);
    KelString key, ca;
    KelStringConstructCStr(&key, certs.Key().c_str(), KelMallocAllocatorGet());
    KelStringConstructCStr(&ca, certs.Ca().c_str(), KelMallocAllocatorGet());
    // A key without the certificate that belongs to it is refused, even when a CA list is given.
    EXPECT_FALSE(KelCsTlsTransportAddressSetTlsInfo(&a, &key, nullptr, nullptr, &ca, false, false));
    EXPECT_FALSE(KelCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, true, false))
        << "client certificates need a list to check them against";
    EXPECT_TRUE(KelCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, false, true))
        << "a server's certificate is checked against the system's store";
    EXPECT_TRUE(KelCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, &ca, true, true));
    KelTransportAddress copy;
    // The settings must travel with a copy: both the flag and the CA list set on the original are
    // read back from it.
    ASSERT_NE(KelTransportAddressConstructCopy(&copy, &a), nullptr);
    EXPECT_TRUE(KelCsTlsTransportAddressGetData(&copy)->requireOutgoing);
    EXPECT_STREQ(KelStringGetCStr(&KelCsTlsTransportAddressGetData(&copy)->authorityList), certs.Ca().c_str());
    KelTransportAddressDestruct(&copy);
    // The same variable is constructed again below, so it must be destructed first.
    KelTransportAddressDestruct(&a);
    ASSERT_NE(KelTransportAddressConstructFromString(&a, Transport(), "[2001:db8::1]:443", 17), nullptr);
    // An IPv6 address keeps its brackets in the stored host name.
    EXPECT_STREQ(KelStringGetCStr(&KelCsTlsTransportAddressGetData(&a)->hostName), "[2001:db8::1]");
    KelTransportAddressDestruct(&a);
    KelStringDestruct(&key);
    KelStringDestruct(&ca);
}

TEST_F(TlsTransportTest, DestroyingASocketTakesItsPendingHandshakesAlong) {
    Receiver server;
    KelTransportSocket *listening = Socket({certs.Cert("localhost"), certs.Key(), "", false, false, ""}, &server, false);
    ASSERT_NE(listening, nullptr);
    // This peer opens a TCP connection and sends nothing, so the handshake stays pending on the
    // accept list.
    const int fd = RawConnect(PortOf(listening));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return KelCsTlsTransportGetAcceptListSize_(&tls) == 1; }));
    // The test destroys the socket itself, so the fixture must not keep the pointer for its own
    // clean-up.
    sockets.clear();
    KelTransportSocketStop(listening);
    KelTransportDestroySocket(Transport(), listening);
    // Checked without WaitFor on purpose: the pending entry must be gone by the time the destroy
    // call returns.
    EXPECT_EQ(KelCsTlsTransportGetAcceptListSize_(&tls), 0u);
    EXPECT_EQ(server.Count("new"), 0u);
    close(fd);
}

// Incoming handshakes that never finish are dropped 10 to 15 seconds after
// they arrived, on the test clock.
class TlsAcceptExpiryTest : public TlsTransportTest {
  protected:
    void SetUp() override {
        // The test clock is switched on before the fixture builds anything, so no timer starts on
        // real time; TearDown undoes the two steps in the opposite order.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        TlsTransportTest::SetUp();
    }
    void TearDown() override {
        TlsTransportTest::TearDown();
        KelTimeSetTestClock_(false, 0);
    }
};

TEST_F(TlsAcceptExpiryTest, UnfinishedIncomingHandshakesExpire) {
    Receiver server;
    KelTransportSocket *listening = Socket({certs.Cert("localhost"), certs.Key(), "", false, false, ""}, &server, false);
    ASSERT_NE(listening, nullptr);
    const int fd = RawConnect(PortOf(listening));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return KelCsTlsTransportGetAcceptListSize_(&tls) == 1; }));
    // The clock moves only when told to. These two steps bring the handshake to an age of 9.9 s,
    // just under the 10 s minimum; the 6 s added later make 15.9 s, past the 15 s maximum, so it
    // must be gone wherever the periodic check falls.
    KelTimeAdvanceTestClock_(KelTimeSecs(9));
    KelTimeAdvanceTestClock_(KelTimeMsecs(900));  // the check at 5 s found it young
    EXPECT_EQ(KelCsTlsTransportGetAcceptListSize_(&tls), 1u);
    KelTimeAdvanceTestClock_(KelTimeSecs(6));
    EXPECT_TRUE(WaitFor([&] { return KelCsTlsTransportGetAcceptListSize_(&tls) == 0; }));
    EXPECT_EQ(server.Count("new"), 0u);
    char byte;
    // A read of 0 means the other end closed in an orderly way; a reset would give -1.
    EXPECT_EQ(read(fd, &byte, 1), 0);  // the base connection was closed
    close(fd);
}

}  // namespace

namespace {

// Repeats construction, address parsing and address copying with allocations made to fail. The
// step returns true only when all three succeed, and on each failing path it destructs just what
// was built.
TEST(KelCsTlsTransportAllocation, ConstructionAndAddressesFailCleanlyAtEveryAllocation) {
    ASSERT_TRUE(KelCsTlsInitialize());
    KelTcpTransport tcp;
    KelSocketEngine engine;
    ASSERT_NE(KelSocketEngineConstruct(&engine, KelMallocAllocatorGet()), nullptr);
    // The engine and the TCP transport use the malloc allocator, so the injected failures hit only
    // the TLS transport and its addresses.
    ASSERT_NE(KelTcpTransportConstruct(&tcp, &engine, KelMallocAllocatorGet()), nullptr);
    KelTestAllocator alloc;
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelCsTlsTransport tls;
        if (KelCsTlsTransportConstruct(&tls, "TLS", KelTcpTransportGetTransport(&tcp), nullptr, alloc.Get()) ==
            nullptr) {
            return false;
        }
        KelTransportAddress a, copy;
        bool ok = KelTransportAddressConstructFromString(&a, KelCsTlsTransportGetTransport(&tls), "127.0.0.1:443",
                                                         13) != nullptr;
        if (ok) {
            ok = KelTransportAddressConstructCopy(&copy, &a) != nullptr;
            if (ok) {
                KelTransportAddressDestruct(&copy);
            }
            KelTransportAddressDestruct(&a);
        }
        // The transport goes last, after the addresses that were made for it.
        KelCsTlsTransportDestruct(&tls);
        return ok;
    });
    KelTcpTransportDestruct(&tcp);
    KelSocketEngineDestruct(&engine);
    KelCsTlsUninitialize();
}

}  // namespace
