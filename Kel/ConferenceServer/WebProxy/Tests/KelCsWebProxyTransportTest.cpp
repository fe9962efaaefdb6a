// The web-proxy transport through real proxies (squid with NTLM or Basic,
// tinyproxy with Basic) and a scripted CONNECT proxy for the answers real
// proxies will not give, each tunnelling to an echo on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxy.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyTransport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelBase64.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestTransportRecorder.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Kel/Testing/Peers/KelTestTinyproxy.h"
#include "Kel/Testing/KelTestTcpLoop.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

// The scripted proxy's challenge: no extended session security.
const std::string kScriptedChallenge = "TlRMTVNTUAACAAAAAAAAADgAAAAFggAAASNFZ4mrze8AAAAAAAAAAAAAAAAAAAAA";

// True when a Python that can import ntlm_auth is found. The tests that need it ask only at their
// end, so everything else they check has run by then, and a failure recorded before the skip still
// fails the test.
bool HaveNtlmAuth() { return !keltest::FindPython3With("ntlm_auth").empty(); }

// python3-ntlm-auth's verdict on an authenticate message answering the
// challenge (both Base64): "ok\n" when it is the message byte for byte.
std::string NtlmAuthCheck(const std::string &type3, const std::string &password, const std::string &challenge,
                          const std::string &user, const std::string &domain) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/kel-ntlm3-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return "no scratch folder";
    }
    // MD4 lives in OpenSSL's legacy provider.
    const std::string conf = std::string(dir) + "/openssl.cnf";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the script starts.
    std::ofstream(conf) << "openssl_conf = init\n[init]\nproviders = providers\n[providers]\ndefault = on\n"
                           "legacy = on\n[on]\nactivate = 1\n";
    // The five values go to the script as one line on stdin, separated by spaces, so none of them
    // may hold a space. Only the child gets OPENSSL_CONF; the test's own OpenSSL settings stay as
    // they are.
    keltest::RunResult check = keltest::RunToEnd(
        {keltest::FindPython3With("ntlm_auth"), "ntlm_type3_check.py"},
        type3 + " " + password + " " + challenge + " " + user + " " + domain + "\n",
        keltest::PeerOptions::WithEnvironment({"OPENSSL_CONF=" + conf}));
    // rmdir removes only an empty folder, so the file has to go first.
    std::remove(conf.c_str());
    rmdir(dir);
    // A failed run returns its output behind a prefix. That can never equal "ok\n", so the
    // caller's EXPECT_EQ fails and prints the reason.
    return check.status == 0 ? check.output : "ntlm_type3_check.py failed: " + check.output;
}

using keltest::WaitFor;
using Receiver = keltest::TransportRecorder;

// A TCP echo on loopback, one thread per connection.
class Echo {
  public:
    Echo() {
        // Bound with port 0, the kernel picks a free port and getsockname reads it back for
        // Address(). Tests running side by side therefore do not collide.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 16);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                // accept fails once the destructor has shut the listener down, which is how this
                // thread ends.
                if (c < 0) {
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                clients_.push_back(c);
                // The worker gets the descriptor by value and does not close it when it ends.
                // Closing is left to the destructor, which still has the number in clients_.
                workers_.emplace_back([c] {
                    char buffer[4096];
                    for (;;) {
                        ssize_t n = read(c, buffer, sizeof buffer);
                        // End of stream, a read error and a short write all end the echo for this
                        // connection.
                        if (n <= 0 || write(c, buffer, static_cast<size_t>(n)) != n) {
                            return;
                        }
                    }
                });
            }
        });
    }
    // The order matters. Shutting the listener down wakes accept, and once that thread is joined
    // nobody adds to clients_ or workers_, so both can be walked without the mutex. Shutting each
    // client down then wakes its worker from read. The descriptors are closed only after the
    // workers are joined, so no worker can use a number that has been given to something else.
    ~Echo() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (int c : clients_) {
            shutdown(c, SHUT_RDWR);
        }
        for (std::thread &w : workers_) {
            w.join();
        }
        for (int c : clients_) {
            close(c);
        }
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1, port_ = 0;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};


// Each test starts a proxy, calls Build with its port and then drives tunnels through the
// transport. The sockets and connections made by Socket and Connect are tracked in the inherited
// lists `sockets` and `open`, which the teardown works from. A test that destroys one itself must
// also take it off its list. Outcomes are read from the Receiver as counted events such as
// "complete 1" for an opened tunnel and "complete 0" for a failed one.
class WebProxyTransportTest : public ::testing::Test, protected keltest::TcpLoop, protected keltest::TunnelSockets {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsWebProxyInitialize());
        ASSERT_TRUE(KelCsTlsInitialize());
        // A fatal assertion inside a helper only returns from that helper. This wrapper makes
        // SetUp stop as well, so no test body runs without a loop.
        ASSERT_NO_FATAL_FAILURE(BuildTcpLoop("Web proxy test loop"));
    }
    void TearDown() override {
        // Connections and sockets go first, then the web proxy transport, then the TCP loop it was
        // built on, and the two modules last, in the reverse order of SetUp.
        CloseAll(Transport());
        if (proxyBuilt) {
            KelCsWebProxyTransportDestruct(&proxy);
        }
        DestroyTcpLoop();
        KelCsTlsUninitialize();
        KelCsWebProxyUninitialize();
    }
    KelTransport *Transport() { return KelCsWebProxyTransportGetTransport(&proxy); }
    // Destroys the sockets and the transport, for a Build with other settings.
    void Rebuild() {
        // The sockets belong to the transport, so they are destroyed before it. The list is
        // cleared so that TearDown does not destroy them a second time, and proxyBuilt is reset
        // for the case that no Build follows or the next one fails.
        keltest::StopAndDestroySockets(Transport(), sockets);
        sockets.clear();
        KelCsWebProxyTransportDestruct(&proxy);
        proxyBuilt = false;
    }

    // A null authInfo is passed on as a null pointer, not as an empty string, and stands for a
    // proxy without credentials. Returns false when the transport refuses its settings; proxyBuilt
    // then stays false and TearDown skips the destruct. Call Rebuild before building a second
    // time, since `proxy` is constructed in place.
    bool Build(int port, const char *authInfo) {
        KelString address, auth;
        std::string text = "127.0.0.1:" + std::to_string(port);
        KelStringConstructCStr(&address, text.c_str(), KelMallocAllocatorGet());
        KelStringConstructCStr(&auth, authInfo == nullptr ? "" : authInfo, KelMallocAllocatorGet());
        proxyBuilt = KelCsWebProxyTransportConstruct(&proxy, nullptr, KelTcpTransportGetTransport(&tcp), false, nullptr,
                                                     true, &address, authInfo == nullptr ? nullptr : &auth,
                                                     KelMallocAllocatorGet()) != nullptr;
        KelStringDestruct(&address);
        KelStringDestruct(&auth);
        return proxyBuilt;
    }
    KelTransportSocket *Socket(Receiver *receiver) {
        return StartSocket<KelCsWebProxyTransportAddressData>(Transport(), &receiver->base, true);
    }
    KelTransportConnection *Connect(KelTransportSocket *s, const std::string &destination) {
        return OpenTunnel(Transport(), s, destination, this, nullptr);
    }
    // One tunnel to the echo: its outcome, and the echo of what was sent
    // before and after it opened.
    void ExpectTunnel(bool opens, const std::string &extra = "") {
        Receiver receiver;
        KelTransportSocket *s = Socket(&receiver);
        ASSERT_NE(s, nullptr);
        KelTransportConnection *c = Connect(s, echo.Address());
        ASSERT_NE(c, nullptr);
        // Taken while the tunnel opens; a refusal may already have closed it.
        const bool early = KelTransportConnectionSend(c, "early,", 6);
        EXPECT_TRUE(early || !opens);
        // Waits for either outcome, not just the wanted one, so a wrong result fails at the next
        // line at once and does not run into the timeout.
        ASSERT_TRUE(WaitFor([&] { return receiver.Count("complete 1") + receiver.Count("complete 0") == 1; }));
        ASSERT_EQ(receiver.Count("complete 1"), opens ? 1u : 0u);
        if (opens) {
            EXPECT_TRUE(KelTransportConnectionSend(c, "late", 4));
            // Bytes the proxy sent along with its 200 come before anything the echo returns. With
            // extra "WELCOME" the receiver must hold "WELCOMEearly,late", which also shows that
            // the early bytes were kept in order and sent once.
            std::string expected = extra + "early,late";
            // The echo may come back in pieces, so this waits for the length and compares
            // afterwards. A wrong byte then shows up as a difference and not as a timeout.
            ASSERT_TRUE(WaitFor([&] { return receiver.Data().size() >= expected.size(); }));
            EXPECT_EQ(receiver.Data(), expected);
        } else {
            // A tunnel that failed must refuse further data.
            EXPECT_FALSE(KelTransportConnectionSend(c, "late", 4));
        }
        KelTransportSocketDestroyConnection(s, c);
        // The connection was the last one opened and is destroyed now, so it leaves the list that
        // TearDown closes.
        open.pop_back();
    }

    keltest::LogCapture log{"info@KelCsWebProxy warning@KelCsWebProxy error@KelCsWebProxy", KelCsWebProxyInitialize,
                            KelCsWebProxyUninitialize};
    Echo echo;
    KelCsWebProxyTransport proxy;
    bool proxyBuilt = false;
};

TEST_F(WebProxyTransportTest, SquidNtlmOpensTheTunnelAndLaterConnectionsStartWithNtlm) {
    keltest::TestSquid squid;
    std::string why;
    // A squid that cannot be started is a matter of the machine, so the test is skipped with the
    // reason and does not fail.
    if (!squid.Start({.basic = false, .ntlm = true}, &why)) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(Build(squid.Port(), "KELDOM\\ann:s3cret"));
    ExpectTunnel(true);
    // After a tunnel has opened, the transport holds the scheme that worked, and the next
    // connection begins with it.
    EXPECT_EQ(proxy.preferredScheme.load(), KEL_CS_WEBPROXY_AUTH_NTLM);
    size_t switches = 0;
    for (const std::string &m : log.Messages("INFO")) {
        switches += m.find("trying authentication scheme") != std::string::npos;
    }
    EXPECT_EQ(switches, 1u) << "none, then NTLM";
    ExpectTunnel(true);
    // The log is counted from its beginning again, so the total still includes the first tunnel's
    // switch. A second connection that started without credentials would raise it to 2.
    size_t again = 0;
    for (const std::string &m : log.Messages("INFO")) {
        again += m.find("trying authentication scheme") != std::string::npos;
        EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
    }
    EXPECT_EQ(again, 1u) << "the second connection starts with NTLM";
}

// squid through a recording relay: the NTLM exchange byte for byte. squid
// closes the first connection after its 407; the second carries the
// negotiate message, the challenge (with extended session security), the
// authenticate message python3-ntlm-auth rebuilds, and the tunnel.
TEST_F(WebProxyTransportTest, SquidNtlmExchangeByteForByte) {
    keltest::TestSquid squid;
    std::string why;
    if (!squid.Start({.basic = false, .ntlm = true}, &why)) {
        GTEST_SKIP() << why;
    }
    const std::string python = keltest::FindPython3With("json");
    ASSERT_FALSE(python.empty());
    char record[] = "/tmp/kel-relay-XXXXXX";
    // mkstemp creates the file to reserve its name. The descriptor is not needed, as the relay
    // gets the path.
    close(mkstemp(record));
    keltest::Peer relay;
    ASSERT_TRUE(relay.Start(python, {"kel_recording_relay.py", std::to_string(squid.Port()), record},
                            keltest::PeerOptions::Piped()));
    std::string portText;
    // The relay's first line of output is the port it listens on, so it has to be read before
    // Build.
    ASSERT_TRUE(relay.ReadLine(&portText));
    ASSERT_TRUE(Build(std::stoi(portText), "KELDOM\\ann:s3cret"));
    ExpectTunnel(true);
    // Our ends of the connections are closed before the relay is stopped and its record is read.
    Rebuild();
    relay.CloseStdin();
    relay.Kill();
    // Each connection's bytes, both ways, from the record's JSON lines.
    std::map<int, std::string> up, down;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        // The key with its quotes, colon and space is 8 characters long, so adding 8 lands on the
        // number. The hex key below is 8 long too, counting the quote that opens its value.
        const int conn = std::stoi(line.substr(line.find("\"conn\": ") + 8));
        const size_t hex = line.find("\"hex\": \"") + 8;
        std::string bytes;
        // Two hex digits make one byte, up to the closing quote: "4f4b" becomes "OK".
        for (size_t i = hex; line[i] != '"'; i += 2) {
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        (line.find("\"dir\": \"up\"") != std::string::npos ? up : down)[conn] += bytes;
    }
    unlink(record);
    ASSERT_EQ(up.size(), 2u);
    const std::string request = "CONNECT " + echo.Address() + " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n";
    // The first request carries no authorization: the client waits to be asked.
    EXPECT_EQ(up[0], request + "\r\n");
    EXPECT_EQ(down[0].rfind("HTTP/1.1 407 ", 0), 0u) << down[0];
    EXPECT_NE(down[0].find("\r\nProxy-Authenticate: NTLM\r\n"), std::string::npos) << down[0];
    const std::string negotiate = request + "Proxy-Authorization: NTLM TlRMTVNTUAABAAAAB4IIAAAAAAAgAAAAAAAAACAAAAA=\r\n\r\n";
    ASSERT_EQ(up[1].compare(0, negotiate.size(), negotiate), 0) << up[1];
    const std::string authenticate = request + "Proxy-Authorization: NTLM ";
    // The authenticate request must start right where the negotiate request ended, on the same
    // connection. NTLM authenticates a connection, so a message sent on a new one would not match
    // the challenge.
    ASSERT_EQ(up[1].compare(negotiate.size(), authenticate.size(), authenticate), 0) << up[1];
    const size_t type3At = negotiate.size() + authenticate.size();
    const size_t type3End = up[1].find("\r\n\r\n", type3At);
    ASSERT_NE(type3End, std::string::npos);
    EXPECT_EQ(up[1].substr(type3End + 4), "early,late") << "the tunnel's bytes follow the 200";
    const std::string type3 = up[1].substr(type3At, type3End - type3At);
    // The space after NTLM matters: it finds the header that carries a challenge and not a bare
    // offer of the scheme. The text up to that point is 25 characters, which is the offset used
    // below.
    const size_t challengeAt = down[1].find("Proxy-Authenticate: NTLM ");
    ASSERT_NE(challengeAt, std::string::npos) << down[1];
    const std::string challenge =
        down[1].substr(challengeAt + 25, down[1].find("\r\n", challengeAt) - challengeAt - 25);
    KelUint8 challengeBytes[512];
    KelSizeT challengeSize = 0;
    // Four Base64 characters give three bytes, so fewer than 600 characters decode to less than
    // 450 bytes and fit the 512 byte buffer.
    ASSERT_LT(challenge.size(), 600u);
    ASSERT_TRUE(KelBase64Decode(challenge.c_str(), challengeBytes, &challengeSize));
    ASSERT_GE(challengeSize, 48u);
    // The challenge keeps its flags as a little-endian word at offset 20. The extended session
    // security flag, 0x00080000, is therefore bit 0x08 of byte 22; the size check above makes that
    // byte readable.
    EXPECT_NE(challengeBytes[22] & 0x08, 0) << "squid's challenge offers extended session security";
    const size_t okAt = down[1].find("HTTP/1.1 200 ");
    ASSERT_NE(okAt, std::string::npos) << down[1];
    // "early,late" is 10 characters, and the echo's answer has to be the last thing that came
    // down.
    EXPECT_EQ(down[1].substr(down[1].size() - 10), "early,late");
    if (!HaveNtlmAuth()) {
        GTEST_SKIP() << "python3-ntlm-auth is missing (apt-get install python3-ntlm-auth)";
    }
    EXPECT_EQ(NtlmAuthCheck(type3, "s3cret", challenge, "ann", "KELDOM"), "ok\n") << "challenge " << challenge;
}

TEST_F(WebProxyTransportTest, SquidBasicTakesTheRightPasswordOnly) {
    keltest::TestSquid squid;
    std::string why;
    if (!squid.Start({.basic = true, .ntlm = false}, &why)) {
        GTEST_SKIP() << why;
    }
    // The wrong password comes first and on its own transport, so the right one starts from a
    // fresh state and nothing remembered from the refusal can help or hurt it.
    ASSERT_TRUE(Build(squid.Port(), "ann:wrong"));
    ExpectTunnel(false);
    Rebuild();
    ASSERT_TRUE(Build(squid.Port(), "ann:s3cret"));
    ExpectTunnel(true);
    // The log covers both transports, the refused one and the accepted one.
    for (const std::string &m : log.Messages("INFO")) {
        EXPECT_EQ(m.find("YW5uOnMzY3JldA"), std::string::npos) << "no credential in the log: " << m;
    }
}

TEST_F(WebProxyTransportTest, TinyproxyBasic) {
    keltest::TestTinyproxy tinyproxy;
    std::string why;
    if (!tinyproxy.Start("ann", "s3cret", &why)) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(Build(tinyproxy.Port(), "ann:s3cret"));
    ExpectTunnel(true);
    // No scheme was configured: the transport settled on Basic from the proxy's answers.
    EXPECT_EQ(proxy.preferredScheme.load(), KEL_CS_WEBPROXY_AUTH_BASIC);
}

// A connection manager ends a connection the far end closed from inside the
// close report: it destroys the connection, then stops and destroys its
// socket, before the transport is done with that connection.
TEST_F(WebProxyTransportTest, ASocketDestroyedInsideItsConnectionsCloseReport) {
    std::string python = keltest::FindPython3With("json");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is missing";
    }
    char record[] = "/tmp/kel-connect-XXXXXX";
    close(mkstemp(record));
    keltest::Peer script;
    ASSERT_TRUE(script.Start(python, {"kel_scripted_connect_proxy.py", "split", record}, keltest::PeerOptions::Piped()));
    std::string portText;
    ASSERT_TRUE(script.ReadLine(&portText));
    ASSERT_TRUE(Build(std::stoi(portText), nullptr));
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    ASSERT_NE(s, nullptr);
    // The close report destroys this socket, so TearDown must not find it in the list.
    sockets.clear();  // this test destroys it
    std::atomic<bool> ended{false};
    receiver.onClosed = [&](KelTransportConnection *c) {
        // The connection goes before the socket that owns it, and the socket is stopped before it
        // is destroyed. All of this runs while the transport is still delivering the report, so it
        // must not touch either object in a way that needs them alive.
        KelTransportSocketDestroyConnection(s, c);
        KelTransportSocketStop(s);
        KelTransportDestroySocket(Transport(), s);
        // Set last, so the test's wait ends only after the destruction calls have returned.
        ended = true;
    };
    KelTransportConnection *c = Connect(s, echo.Address());
    ASSERT_NE(c, nullptr);
    // The connection is destroyed in the callback, so it is dropped from the list here, before the
    // far end can close it.
    open.clear();
    ASSERT_TRUE(WaitFor([&] { return receiver.Count("complete 1") == 1; }));
    // Stopping the script closes the far end of an open tunnel, which brings on the close report.
    script.CloseStdin();
    script.Kill();
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
    unlink(record);
}

// The scripted proxy, one scenario per row.
TEST_F(WebProxyTransportTest, ScriptedAnswers) {
    std::string python = keltest::FindPython3With("json");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is missing";
    }
    // The length of `requests` is part of the expectation: {"", "Basic "} means one request
    // without authorization and exactly one more with it. The basicrefused row thus shows that a
    // refused password is not tried again, and the last row that a 407 without credentials ends
    // the attempt after one request.
    struct Case {
        const char *scenario;
        const char *authInfo;
        bool opens;
        std::string extra;                  // tunnel bytes that came with the 200
        std::vector<std::string> requests;  // the start of each request's authorization ("" none)
    } cases[] = {
        {"split", nullptr, true, "", {""}},
        {"noise", nullptr, true, "", {""}},
        {"tunnelbytes", nullptr, true, "WELCOME", {""}},
        {"flood", nullptr, false, "", {""}},
        {"notfound", nullptr, false, "", {""}},
        {"body407", "ann:s3cret", true, "", {"", "Basic YW5uOnMzY3JldA=="}},
        {"basicrefused", "ann:s3cret", false, "", {"", "Basic "}},
        {"negotiate", "DOM\\ann:s3cret", true, "", {"", "NTLM TlRMTVNTUAAB", "NTLM TlRMTVNTUAAD"}},
        {"negotiate", nullptr, false, "", {""}},
    };
    std::string type3;  // the authenticate message of the NTLM row
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + (c.authInfo ? " with credentials" : ""));
        char record[] = "/tmp/kel-connect-XXXXXX";
        int fd = mkstemp(record);
        close(fd);
        keltest::Peer script;
        // Each row has its own script process and record file, so the requests of one row cannot
        // be counted in another.
        ASSERT_TRUE(script.Start(python, {"kel_scripted_connect_proxy.py", c.scenario, record},
                                 keltest::PeerOptions::Piped()));
        std::string portText;
        ASSERT_TRUE(script.ReadLine(&portText));
        ASSERT_TRUE(Build(std::stoi(portText), c.authInfo));
        ExpectTunnel(c.opens, c.extra);
        Rebuild();
        script.CloseStdin();
        script.Kill();
        std::ifstream in(record);
        std::vector<std::string> heads;
        // The script writes one line per request head it received.
        for (std::string line; std::getline(in, line);) {
            heads.push_back(line);
        }
        unlink(record);
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(heads.size(), c.requests.size());
        if (c.requests.size() == 3 && c.requests[2].rfind("NTLM ", 0) == 0) {
            // The record is JSON: the header line ends at the escaped "\r".
            const size_t at = heads[2].find("NTLM ") + 5;
            // Base64 has no backslash, so the first one after the message is its end.
            type3 = heads[2].substr(at, heads[2].find('\\', at) - at);
        }
        for (size_t i = 0; i < heads.size(); ++i) {
            // The leading quote belongs to the JSON string the head is recorded as.
            EXPECT_EQ(heads[i].rfind("\"CONNECT 127.0.0.1:", 0), 0u) << heads[i];
            size_t at = heads[i].find("Proxy-Authorization: ");
            if (c.requests[i].empty()) {
                EXPECT_EQ(at, std::string::npos) << heads[i];
            } else {
                ASSERT_NE(at, std::string::npos) << heads[i];
                // The header name with its colon and space is 21 characters. Only the start of the
                // value is compared, since the rest of an authenticate message is checked
                // separately below.
                EXPECT_EQ(heads[i].compare(at + 21, c.requests[i].size(), c.requests[i]), 0) << heads[i];
            }
        }
    }
    // The scripted challenge offers no extended session security: the
    // responses are plain NTLMv1, as python3-ntlm-auth computes them.
    ASSERT_FALSE(type3.empty());
    if (!HaveNtlmAuth()) {
        GTEST_SKIP() << "python3-ntlm-auth is missing (apt-get install python3-ntlm-auth)";
    }
    EXPECT_EQ(NtlmAuthCheck(type3, "s3cret", kScriptedChallenge, "ann", "DOM"), "ok\n");
}

TEST_F(WebProxyTransportTest, AProxyThatNeverAnswersFailsTheTunnelInTime) {
    // The proxy takes the connection and reads the CONNECT, and says nothing.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length), 0);
    ASSERT_TRUE(Build(ntohs(at.sin_port), nullptr));
    // Set before the connection is opened, so that the 300 ms apply to this attempt.
    KelCsWebProxyTransportSetAnswerTimeout(&proxy, KelSocketTimerLoopGetTimerManager(&loop), KelTimeMsecs(300));
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    ASSERT_NE(s, nullptr);
    KelTransportConnection *c = Connect(s, echo.Address());
    ASSERT_NE(c, nullptr);
    // Blocks until the transport has connected. From here on the test itself plays the proxy.
    const int taken = accept(listener, nullptr, nullptr);
    ASSERT_GE(taken, 0);
    std::string request;
    char buffer[1024];
    // TCP may deliver the head in pieces, so reading goes on until the blank line. The poll limit
    // of 20 seconds and the 100 rounds keep a broken client from hanging the test.
    for (int round = 0; round < 100 && request.find("\r\n\r\n") == std::string::npos; ++round) {
        pollfd p{taken, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        const ssize_t n = recv(taken, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        request.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(request.rfind("CONNECT ", 0), 0u) << request;
    // The attempt fails once its time is out, and only once.
    ASSERT_TRUE(WaitFor([&] { return receiver.Count("complete 0") == 1; }));
    EXPECT_EQ(receiver.Count("complete 1"), 0u);
    EXPECT_FALSE(KelTransportConnectionSend(c, "late", 4));
    size_t said = 0;
    for (const auto &line : log.Lines()) {
        said += line.message.find("no tunnel from the proxy within 300 ms") != std::string::npos ? 1 : 0;
    }
    // A timer that fired twice, or one left over from the attempt, would log the line again.
    EXPECT_EQ(said, 1u);
    KelTransportSocketDestroyConnection(s, c);
    open.pop_back();
    // The proxy's side of the connection is closed with the attempt.
    pollfd p{taken, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 20000), 1);
    // A result of 0 is an orderly end of stream. A reset would give -1, and leftover bytes a
    // positive count.
    EXPECT_EQ(recv(taken, buffer, sizeof buffer, 0), 0);
    close(taken);
    close(listener);
}

TEST_F(WebProxyTransportTest, DestinationsTheRequestLineCannotCarryAreRefused) {
    // The echo stands in for a proxy that accepts: nothing may reach it.
    ASSERT_TRUE(Build(std::stoi(echo.Address().substr(10)), nullptr));
    Receiver receiver;
    KelTransportSocket *s = Socket(&receiver);
    size_t made = 0;
    // A line break would end the request line and begin a header of its own, and a space or tab
    // would split the line into more parts than the method, destination and version.
    for (const char *destination : {"a.example:80\r\nX-Injected: 1", "a b:80", "a\tb:80"}) {
        SCOPED_TRACE(destination);
        // A refusal may show as a null connection or as one that fails later. Both are accepted,
        // and each connection that was made must then report "complete 0".
        made += Connect(s, destination) != nullptr;
    }
    ASSERT_TRUE(WaitFor([&] { return receiver.Count("complete 0") == made; }));
    EXPECT_EQ(receiver.Count("complete 1"), 0u);
    EXPECT_EQ(receiver.Data(), "");
    size_t refused = 0;
    for (const std::string &m : log.Messages("ERROR")) {
        refused += m.find("Can not construct basic connect command") != std::string::npos;
    }
    // One message for each of the three destinations, so each was turned down while its command
    // was being built and not for some other reason.
    EXPECT_EQ(refused, 3u);
}

TEST_F(WebProxyTransportTest, AuthInfoNeedsAColonAndSplitsDomainUserAndPassword) {
    // Nothing connects to this port; only the constructor is tested. The domain ends at the
    // backslash and the user at the first colon after it, so the second colon stays in the
    // password "pa:ss".
    ASSERT_TRUE(Build(3128, "DOMAIN\\user:pa:ss"));
    EXPECT_STREQ(KelStringGetCStr(&proxy.domain), "DOMAIN");
    EXPECT_STREQ(KelStringGetCStr(&proxy.user), "user");
    EXPECT_STREQ(KelStringGetCStr(&proxy.password), "pa:ss");
    Rebuild();
    // The failed construct leaves proxyBuilt false, so TearDown does not destruct this transport.
    EXPECT_FALSE(Build(3128, "no-colon"));
}

}  // namespace
