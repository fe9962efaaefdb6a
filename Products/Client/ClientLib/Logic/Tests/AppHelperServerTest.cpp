// The local helper server against real clients on both loopback families:
// curl as the browser (sign-in redirects, status values with and without the
// session key, Host and redirect-target checks, room links), raw sockets for
// what a browser does not send (split requests, oversized headers, POST,
// the policy request, UDP commands and quit), a load of concurrent GETs, and
// the session key file. A fresh XDG folder per test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppHelperServer.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicHelperSignIn.h"
#include "Products/Client/ClientLib/Logic/AppSessionKey.h"

namespace {

// The payload is an owned byte copy, so an event can be examined long after the callback that
// delivered it has returned.
struct HelperEvent {
    KelUint32 code;
    std::string data;
};

// What the server raised, waited for with a generous deadline.
class EventLog {
  public:
    // A static member, because the server takes a plain function pointer plus a context pointer;
    // self is the EventLog handed to AppHelperServerConstruct. The lock lets the server raise
    // events from another thread while the test reads. A null payload is stored as an empty
    // string, so length is used only when there is data behind it.
    static void Callback(KelUint32 event, const void *data, KelUint32 length, void *self) {
        auto *log = static_cast<EventLog *>(self);
        std::lock_guard lock(log->mutex_);
        log->events_.push_back({event, data != nullptr ? std::string(static_cast<const char *>(data), length) : ""});
        log->changed_.notify_all();
    }
    // The count is the total since the log was made, not the number of new events: entries are
    // never removed, so a test that wants one more passes its earlier size plus one. The predicate
    // is checked before sleeping, so an event that came early is not missed. False means 20
    // seconds went by.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
    }
    // Returns a copy taken under the lock, so the caller can index and iterate while the server
    // may still be adding events.
    std::vector<HelperEvent> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HelperEvent> events_;
};

// Gives null unless the payload has exactly the size of the record, so an event of another kind is
// not read as a sign-in. The result points into event.data and is valid only as long as that event
// lives; callers keep the event in a local or use the pointer within one expression.
const TalvoClientInEventSignIn_ *SignInOf(const HelperEvent &event) {
    return event.data.size() == sizeof(TalvoClientInEventSignIn_)
               ? reinterpret_cast<const TalvoClientInEventSignIn_ *>(event.data.data())
               : nullptr;
}

// Returns a connected socket that the caller must close, or -1 when the connect fails, in which
// case the socket is already closed here.
int Connect(bool ipv6, int port) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    // Without this, Nagle's algorithm could hold back a small send until the previous one is
    // acknowledged and merge the pieces that the split-request test sends apart.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads until the peer closes or until what was read holds until (or a
// generous deadline passes).
// *closed tells whether the peer closed.
std::string ReadFrom(int fd, const std::string &until = "", int timeoutMs = 20000, bool *closed = nullptr) {
    // Collects everything received so far, since a TCP read may end anywhere, even in the middle
    // of the marker the caller waits for.
    std::string text;
    char buffer[4096];
    if (closed != nullptr) {
        *closed = false;
    }
    for (;;) {
        // Searching the whole text before each wait finds a marker that was split over two reads,
        // and returns at once when it is already there instead of waiting for more. With an empty
        // marker the loop goes on until the peer closes or falls silent.
        if (!until.empty() && text.find(until) != std::string::npos) {
            return text;
        }
        pollfd p{fd, POLLIN, 0};
        // The time-out applies to each wait and starts again after each read, so it limits silence
        // rather than the total time. On this path *closed stays false, which is how a caller
        // tells a quiet peer from one that hung up.
        if (poll(&p, 1, timeoutMs) <= 0) {
            return text;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // closed, and what was read before is still returned.
        if (n <= 0) {
            if (closed != nullptr) {
                *closed = true;
            }
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// One datagram and its answer ("" when none came within waitMs).
std::string Datagram(bool ipv6, int port, const std::string &text, int waitMs = 20000) {
    // A new socket for each datagram means a new local port as a rule, so a late answer to an
    // earlier datagram is not taken for the answer to this one.
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage to{};
    socklen_t length;
    if (ipv6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    // An empty text still sends a real datagram of zero length, which the server has to answer
    // like any other.
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), length);
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) > 0) {
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // An answer of zero bytes and no answer at all both come back as an empty string; the
        // tests that expect silence rely on the short wait they pass in.
        if (n > 0) {
            answer.assign(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// Builds the surroundings of one server: a private home, a configuration, a timer loop and both
// transports. The server itself is started by the test, because some tests set timings or change
// the transports first.
class HelperServerTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-helper", {"DBUS_SESSION_BUS_ADDRESS", "http_proxy",
                                                                "HTTP_PROXY", "all_proxy", "no_proxy"}));
        // Proxy settings of the machine running the tests would change where requests go, so they
        // are cleared and no_proxy covers all hosts. The memory backend and the missing session
        // bus keep the desktop's own settings out of the result.
        for (const char *var : {"http_proxy", "HTTP_PROXY", "all_proxy"}) {
            unsetenv(var);
        }
        setenv("no_proxy", "*", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // A fixed machine identifier makes the test independent of the host. The path is set
        // before the identity is reset, and TearDown puts the system path back in the same order.
        std::ofstream(root_ + "/machine-id") << "00112233445566778899aabbccddeeff\n";
        AppCryptographySetMachineIdPath_((root_ + "/machine-id").c_str());
        AppCryptographyResetIdentity_();
        ASSERT_TRUE(KelTransportInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        category_ = KelLogRegisterCategory("App", "Main Application");
        AppConfigurationStoreSetFolder((root_ + "/config/TalvoDesktop").c_str());
        ASSERT_NE(AppConfigurationConstruct(&config_, "", KelMallocAllocatorGet()), nullptr);
        // Each flag is set only after its object was built. A failed assertion leaves SetUp early,
        // but the framework still runs TearDown, which then uses the flags to destruct only what
        // exists.
        configBuilt_ = true;
        AppConfigurationSetUserID(&config_, "bob");
        AppConfigurationSetPortalAddress(&config_, "https://portal.example");
        KelAllocator *allocator = KelMallocAllocatorGet();
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop_, "HelperLoop", KelThreadGetPriorityMax(), allocator), nullptr);
        loopBuilt_ = true;
        ASSERT_NE(KelTcpTransportConstruct(&tcp_, KelSocketTimerLoopGetSocketEngine(&loop_), allocator), nullptr);
        ASSERT_NE(KelUdpTransportConstruct(&udp_, KelSocketTimerLoopGetSocketEngine(&loop_), allocator), nullptr);
        // One flag covers both transports, so it is set only once the second one has been built as
        // well.
        transportsBuilt_ = true;
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp_));
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp_));
        // The session key belongs to the process and not to a server, so a key left by an earlier
        // test is cleared to start without one.
        AppSessionKeyReset_();
    }

    void TearDown() override {
        // The order runs against that of SetUp: the server goes first because it uses the
        // transports and the timers, then the loop is stopped so that nothing runs on it while the
        // transports go. The loop is destructed only after the transports, which were built on its
        // socket engine.
        StopServer();
        // An accepted quit is also state of the whole process: AppHelperServerWillExit takes no
        // server. Left pending, it would silence the server of the next test and could end the
        // process in the middle of it.
        AppHelperServerCancelQuit_();
        if (loopBuilt_) {
            KelSocketTimerLoopStop(&loop_);
        }
        if (transportsBuilt_) {
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp_));
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp_));
            KelUdpTransportDestruct(&udp_);
            KelTcpTransportDestruct(&tcp_);
        }
        if (loopBuilt_) {
            KelSocketTimerLoopDestruct(&loop_);
        }
        if (configBuilt_) {
            AppConfigurationDestruct(&config_);
        }
        AppConfigurationStoreSetFolder(nullptr);
        AppSessionKeyReset_();
        KelMallocAllocatorUninitialize();
        KelTransportUninitialize();
        // Null brings the default timings back after a test that shortened a wait.
        AppLogicSetTimings_(nullptr);
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }

    // Starts the server on a free port with all four sockets bound.
    void StartServer(AppLogic_ *logic = nullptr) {
        // A port found free can be taken before the server binds it, and it must be free for TCP
        // and UDP on both families. Up to 20 ports are tried, each with a newly constructed
        // server.
        for (int attempt = 0; attempt < 20; ++attempt) {
            AppHelperServerParameters_ parameters{};
            snprintf(parameters.endpointId, sizeof parameters.endpointId, "%s", "EID-1234");
            snprintf(parameters.buildTag, sizeof parameters.buildTag, "%s", "TAG_9");
            port_ = keltest::FreeLoopbackPort();
            parameters.port = static_cast<KelUint16>(port_);
            parameters.configuration = &config_;
            parameters.logic = logic;
            parameters.timers = KelSocketTimerLoopGetTimerManager(&loop_);
            // This assertion leaves only StartServer, not the test, which is why the callers wrap
            // the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_NE(AppHelperServerConstruct(&server_, &parameters, EventLog::Callback, &events_,
                                               KelMallocAllocatorGet()),
                      nullptr);
            // Starts at a value that is no expected result, so a start that reports success
            // without setting the result is noticed.
            KelUint32 result = 99;
            if (AppHelperServerStart(&server_, &result)) {
                EXPECT_EQ(result, 0u);
                // A start can succeed with only some of the sockets bound. The tests talk to all
                // four, so a partial start is stopped and another port is tried.
                if (server_.bound[0] && server_.bound[1] && server_.bound[2] && server_.bound[3]) {
                    serverStarted_ = true;
                    return;
                }
                AppHelperServerStop(&server_);
            }
            // Reached after a failed start and after a partial one that was stopped; either way
            // the object must be destructed before the next round constructs it again.
            AppHelperServerDestruct(&server_);
        }
        FAIL() << "no free port for all four sockets";
    }
    void StopServer() {
        // The flag makes a second call harmless, and makes the call from TearDown do nothing in
        // tests that never started the server.
        if (serverStarted_) {
            AppHelperServerStop(&server_);
            AppHelperServerDestruct(&server_);
            serverStarted_ = false;
        }
    }

    // curl as the browser: the answer with its headers.
    std::string Curl(bool ipv6, const std::string &query, const std::vector<std::string> &headers = {}) {
        const std::string curl = KelTestFindProgram("curl");
        if (curl.empty()) {
            ADD_FAILURE() << "curl is not installed";
            return "";
        }
        // The -i option puts the status line and headers into the output, where the tests look for
        // them. The -g option turns off curl's URL globbing, which would otherwise read the square
        // brackets of the IPv6 address as a range.
        std::vector<std::string> argv = {curl, "-s", "-i", "-g", "--max-time", "30", "--noproxy", "*"};
        for (const std::string &h : headers) {
            argv.push_back("-H");
            // A Host header given here replaces the one curl would send by itself, which is how
            // the tests present a foreign or a mistaken host.
            argv.push_back(h);
        }
        // The query is passed on as written, escapes included, so decoding is left to the server.
        // It starts with its own question mark, as only the slash is added here.
        argv.push_back(std::string("http://") + (ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port_) + "/" +
                       query);
        return keltest::RunToEnd(argv, "").output;
    }
    // Holds no line end, so the caller adds it. The IPv4 loopback form is used on IPv6 connections
    // too: the server accepts any loopback name with its own port, whichever family carries the
    // request.
    std::string HostHeader() const { return "Host: 127.0.0.1:" + std::to_string(port_); }

    AppConfiguration_ config_{};
    bool configBuilt_ = false;
    KelSocketTimerLoop loop_{};
    KelTcpTransport tcp_{};
    KelUdpTransport udp_{};
    bool loopBuilt_ = false;
    bool transportsBuilt_ = false;
    AppHelperServer_ server_{};
    bool serverStarted_ = false;
    int port_ = 0;
    EventLog events_;
    KelInt category_ = -1;
};

// The result is the decoded length without the terminator, and 0 for a malformed escape as well as
// for empty input. One bad escape spoils the whole text: "abc%" gives 0, not 3. A single hex digit
// is enough, and the character after it is swallowed: in "%4g!" the "%4g" becomes the byte 4 and
// the "!" follows, so the length is 2. A plus sign stays a plus sign.
TEST(HelperRequest, UriDecodingAndSplitting) {
    struct {
        const char *source;
        KelSizeT length;  // of source taken
        const char *decoded;
        KelSizeT result;
    } cases[] = {
        {"a%20b", 5, "a b", 3},        {"%5Bfd00::1%5D", 13, "[fd00::1]", 9}, {"a+b", 3, "a+b", 3},
        {"%zz", 3, "", 0},             {"abc%", 4, "", 0},                    {"%4", 2, "\x04", 1},
        {"%4g!", 4, "\x04!", 2},       {"", 0, "", 0},                        {"abcdef", 3, "abc", 3},
        {"%41%42", 6, "AB", 2},
    };
    for (const auto &c : cases) {
        char out[32];
        // With the buffer full of 'x', the string comparison can succeed only if the decoder wrote
        // its own terminator.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(CopyUriUtf(out, c.source, c.length), c.result) << c.source;
        // After a result of 0 the buffer is left unchecked, so callers should not count on what it
        // holds.
        if (c.result != 0) {
            EXPECT_STREQ(out, c.decoded) << c.source;
        }
    }
    std::string address;
    std::string port;
    AppParseAddressPort("host:1234", &address, &port);
    EXPECT_EQ(address + "|" + port, "host|1234");
    // The same two strings are used again on purpose: a text without a port must clear the port
    // left by the call before.
    AppParseAddressPort("host", &address, &port);
    EXPECT_EQ(address + "|" + port, "host|");
    struct {
        std::string text;
        KelSizeT end;
    } ends[] = {{"GET / HTTP/1.1\r\nHost: x\r\n\r\nrest", 27}, {"GET / HTTP/1.1\r\nHost: x\r\n", 0},
                {"GET / HTTP/1.1\n\n", 16}, {"<policy-file-request/>", 22}};
    for (const auto &e : ends) {
        EXPECT_EQ(AppHelperRequestEnd(e.text.data(), e.text.size()), e.end) << e.text;
    }
}

TEST_F(HelperServerTest, BrowserRequestsOverBothFamilies) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_TRUE(AppSessionKeyGenerateKey());
    char key[kAppSessionKeySize];
    AppSessionKeyGetCurrentKey(key);
    const std::string secure = std::string("SecureID: {") + key + "}";
    std::string wrong = key;
    // Changes one character to another that is surely different, so the wrong key keeps its length
    // and form and only the comparison of the contents can refuse it.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    const std::string portSuffix = ":" + std::to_string(port_);
    // Each case runs over both families against the same server. The two long addresses bracket
    // the size limit: 17 characters of scheme and host plus 1,450 still get a redirect, while 17
    // plus 1,600 are refused.
    struct Case {
        const char *name;
        std::string query;
        std::vector<std::string> headers;
        const char *status;  // the first line
        // Looked for anywhere in the answer, headers included; an empty text is found in any
        // answer, so such a case checks the status line alone.
        std::string contains;
        // True when the request must raise a sign-in event. A redirect alone does not: the case
        // without pak gets its 302 but raises nothing.
        bool signIn;
    } cases[] = {
        {"sign-in", "?url=http://portal.example/welcome&km=KM1@km.example&un=alice&pak=PAK=SECRET&portal=https://p.example",
         {}, "HTTP/1.1 302 Found", "Location: http://portal.example/welcome?id=EID-1234&version=TAG_9&clientType=M",
         true},
        {"without pak", "?url=http://portal.example/welcome&km=KM1@km.example&un=alice&portal=https://p.example", {},
         "HTTP/1.1 302 Found", "clientType=M", false},
        {"eid", "?retrieve=eid", {}, "HTTP/1.1 200 OK", "eid=EID-1234", false},
        {"epstatus", "?retrieve=epstatus", {}, "HTTP/1.1 200 OK",
         "userId=bob,portalAddr=https://portal.example,kqpState=KQ_STATUS_INACTIVE", false},
        {"userid without key", "?retrieve=userid", {}, "HTTP/1.1 403 Forbidden", "", false},
        {"userid with a wrong key", "?retrieve=userid", {std::string("SecureID: {") + wrong + "}"},
         "HTTP/1.1 403 Forbidden", "", false},
        {"userid unbraced", "?retrieve=userid", {std::string("SecureID: ") + key}, "HTTP/1.1 403 Forbidden", "",
         false},
        {"userid with the key", "?retrieve=userid", {secure}, "HTTP/1.1 200 OK", "userId=bob", false},
        {"portaladdr with the key", "?retrieve=portaladdr", {secure}, "HTTP/1.1 200 OK",
         "portalAddr=https://portal.example", false},
        {"pak with the key", "?retrieve=pak", {secure}, "HTTP/1.1 400 Bad Request", "", false},
        {"unknown value", "?retrieve=colour", {secure}, "HTTP/1.1 400 Bad Request", "", false},
        {"no parameters", "", {}, "HTTP/1.1 400 Bad Request", "", false},
        {"guest links off", "?canhandleguestlink", {}, "HTTP/1.1 200 OK", "canhandleguestlink=no", false},
        {"localhost", "?retrieve=eid", {"Host: localhost" + portSuffix}, "HTTP/1.1 200 OK", "eid=EID-1234", false},
        {"IPv6 host", "?retrieve=eid", {"Host: [::1]" + portSuffix}, "HTTP/1.1 200 OK", "eid=EID-1234", false},
        {"foreign host", "?retrieve=eid", {"Host: evil.example" + portSuffix}, "HTTP/1.1 403 Forbidden", "", false},
        {"rebound host", "?url=http://a/&km=K@h&un=u&pak=p", {"Host: evil.example"}, "HTTP/1.1 403 Forbidden", "",
         false},
        {"other port", "?retrieve=eid", {"Host: 127.0.0.1:1"}, "HTTP/1.1 403 Forbidden", "", false},
        {"javascript url", "?url=javascript:alert(1)&km=K@h&un=u&pak=p", {}, "HTTP/1.1 400 Bad Request", "", false},
        {"data url", "?url=data:text/html,x&km=K@h&un=u&pak=p", {}, "HTTP/1.1 400 Bad Request", "", false},
        {"header injection", "?url=http://a/%0D%0ASet-Cookie:%20x&km=K@h&un=u&pak=p", {}, "HTTP/1.1 400 Bad Request",
         "", false},
        {"control character", "?url=http://a/%01&km=K@h&un=u&pak=p", {}, "HTTP/1.1 400 Bad Request", "", false},
        {"capital scheme", "?url=HTTPS://a.example/&km=K@h&un=u&pak=p", {}, "HTTP/1.1 302 Found",
         "Location: HTTPS://a.example/?id=", true},
        // A browser drops the blanks around an address, so the test does too.
        {"blank before javascript", "?url=%20javascript:alert(1)&km=K@h&un=u&pak=p", {}, "HTTP/1.1 400 Bad Request",
         "", false},
        {"tab before javascript", "?url=%09javascript:alert(1)", {}, "HTTP/1.1 400 Bad Request", "", false},
        {"blanks around http", "?url=%20http://a.example/%20", {}, "HTTP/1.1 302 Found",
         "Location: http://a.example/?id=EID-1234&version=TAG_9&clientType=M\r\n\r\n", false},
        // An address whose Location would not fit is refused, never cut.
        {"long url", "?url=http://a.example/" + std::string(1600, 'x'), {}, "HTTP/1.1 400 Bad Request", "", false},
        {"url that just fits", "?url=http://a.example/" + std::string(1450, 'x'), {}, "HTTP/1.1 302 Found",
         "&clientType=M\r\n\r\n", false},
    };
    // Counts over both families, because the event log is never emptied between cases.
    size_t expectedEvents = 0;
    for (bool ipv6 : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ipv6 ? " over IPv6" : " over IPv4"));
            const std::string answer = Curl(ipv6, c.query, c.headers);
            // Cuts the answer at the first line end; if there is none, the whole answer is
            // compared and shown.
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << answer;
            EXPECT_NE(answer.find(c.contains), std::string::npos) << answer;
            if (c.signIn) {
                ++expectedEvents;
                ASSERT_TRUE(events_.WaitFor(expectedEvents));
            }
        }
    }
    // The answered requests raised exactly the sign-ins expected; the
    // request that got its 302 raised its event before curl had its answer.
    const std::vector<HelperEvent> events = events_.Events();
    // Two cases raise a sign-in and each runs on two families, hence four. An event from any other
    // case would make this count too high.
    ASSERT_EQ(events.size(), 4u);
    const TalvoClientInEventSignIn_ *signIn = SignInOf(events[0]);
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(events[0].code, APP_HELPEREVENT_SIGNIN);
    EXPECT_STREQ(signIn->userName, "alice");
    // The value itself contains an equals sign, so only the first one in a parameter separates
    // name from value.
    EXPECT_STREQ(signIn->password, "PAK=SECRET");
    EXPECT_STREQ(signIn->managerId, "KM1");
    EXPECT_STREQ(signIn->serverAddress, "km.example");
    // The manager in the query names no port, so this is the one the server fills in.
    EXPECT_STREQ(signIn->serverPort, "17992");
    EXPECT_STREQ(signIn->portalAddress, "https://p.example");
    // The second event is the capital-scheme case over IPv4. It has no portal parameter, so the
    // url parameter serves as the portal address, with its spelling kept.
    EXPECT_STREQ(SignInOf(events[1])->portalAddress, "HTTPS://a.example/");
}

TEST_F(HelperServerTest, SignInRecordFromTheRequest) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    struct Case {
        const char *name;
        std::string query;
        // The lambdas capture nothing, so they convert to plain function pointers. Their
        // expectations are reported under the trace of the running case.
        void (*check)(const TalvoClientInEventSignIn_ *);
    } cases[] = {
        {"bracketed IPv6 manager", "?url=http://p/&km=KM2@%5Bfd00::5%5D:443&un=u&pak=p&transport=TLS",
         [](const TalvoClientInEventSignIn_ *s) {
             // The escaped brackets are decoded before the port is split off, and the colons
             // within them belong to the address; only the one after the closing bracket starts
             // the port.
             EXPECT_STREQ(s->serverAddress, "[fd00::5]");
             EXPECT_STREQ(s->serverPort, "443");
             EXPECT_EQ(s->emcpSecured, 1u);
             EXPECT_STREQ(s->portalAddress, "http://p/");
         }},
        {"manager without identifier", "?url=http://p/&km=km.example:1234&un=u&pak=p&portal=x",
         [](const TalvoClientInEventSignIn_ *s) {
             // With no "@" in the value, the whole of it is address and port, and the identifier
             // stays empty rather than taking part of the address.
             EXPECT_STREQ(s->managerId, "");
             EXPECT_STREQ(s->serverAddress, "km.example");
             EXPECT_STREQ(s->serverPort, "1234");
         }},
        {"nine proxies keep seven",
         "?url=http://p/&km=K@h&un=u&pak=p&proxy=a1:1,a2,a3:3,a4:4,a5:5,a6:6,a7:7,a8:8,a9:9&portal=x",
         [](const TalvoClientInEventSignIn_ *s) {
             // Nine entries are offered and seven kept, without an error. The entry without a port
             // gets 443. The slot after the last one kept is checked too, to show that the eighth
             // entry was dropped and not merely left uncounted.
             EXPECT_EQ(s->numProxies, 7u);
             EXPECT_EQ(s->proxyType, 1u);
             EXPECT_STREQ(s->proxyAddresses[1], "a2");
             EXPECT_STREQ(s->proxyPorts[1], "443");
             EXPECT_STREQ(s->proxyAddresses[6], "a7");
             EXPECT_STREQ(s->proxyAddresses[7], "");
         }},
        {"reverse proxies keep their scheme",
         "?url=http://p/&km=K@h&un=u&pak=p&reverseproxy=https://r1.example:8443,http://r2.example,r3:99",
         [](const TalvoClientInEventSignIn_ *s) {
             // Reverse proxies get type 2 and fields of their own, while the plain proxy list
             // above gets type 1.
             EXPECT_EQ(s->proxyType, 2u);
             EXPECT_EQ(s->numProxies, 3u);
             // The colon of the scheme must not be taken for the one before the port: this entry
             // splits after the host, into the address with its scheme and port 8443. The second
             // entry names no port and gets 443 although its scheme is http.
             EXPECT_STREQ(s->reverseProxyAddresses[0], "https://r1.example");
             EXPECT_STREQ(s->reverseProxyPorts[0], "8443");
             EXPECT_STREQ(s->reverseProxyAddresses[1], "http://r2.example");
             EXPECT_STREQ(s->reverseProxyPorts[1], "443");
             EXPECT_STREQ(s->reverseProxyAddresses[2], "r3");
             EXPECT_STREQ(s->reverseProxyPorts[2], "99");
         }},
        {"flags and texts",
         "?url=http://p/&km=K@h&un=a=b&pak=p&guest=YES&showdialpad=yes&showstartmeeting=no&loctag=L1&"
         "clientipaddress=10.0.0.1&passphrase=PHRASE&token=TOK&portalVersion=21.1",
         [](const TalvoClientInEventSignIn_ *s) {
             EXPECT_STREQ(s->userName, "a=b");
             // The query has this flag in capitals and the next one in small letters, so the case
             // of "yes" does not matter.
             EXPECT_TRUE(s->guestLogin);
             EXPECT_TRUE(s->showDialpad);
             EXPECT_FALSE(s->showStartMeeting);
             EXPECT_STREQ(s->locationTag, "L1");
             EXPECT_STREQ(s->externalAddress, "10.0.0.1");
             EXPECT_STREQ(s->passphrase, "PHRASE");
             EXPECT_STREQ(s->externalAccessToken, "TOK");
             EXPECT_STREQ(s->portalVersion, "21.1");
         }},
    };
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter goes up first, so the cases alternate between the families beginning with
        // IPv4, and it then equals the number of events expected so far.
        const std::string answer = Curl(++n % 2 == 0, c.query);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(answer.rfind("HTTP/1.1 302 Found", 0), 0u) << answer;
        ASSERT_TRUE(events_.WaitFor(n));
        // The event is copied into a local because the checks read through a pointer into its
        // bytes.
        const HelperEvent event = events_.Events()[n - 1];
        ASSERT_EQ(event.code, APP_HELPEREVENT_SIGNIN);
        c.check(SignInOf(event));
    }
}

TEST_F(HelperServerTest, RoomLinksWhenTheSwitchIsOn) {
    AppLogic_ logic;
    // Only this switch makes the answer "yes"; a server started without a logic object answers
    // "no", as the browser test shows.
    logic.clientLinkEnabled = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(&logic));
    // The room key has an equals sign in it, which must survive the splitting of the query.
    const std::string answer = Curl(true, "?canhandleguestlink&key=ROOM=KEY&portal=https://p.example");
    EXPECT_NE(answer.find("canhandleguestlink=yes"), std::string::npos) << answer;
    ASSERT_TRUE(events_.WaitFor(1));
    const HelperEvent event = events_.Events()[0];
    ASSERT_EQ(event.code, APP_HELPEREVENT_CLIENT_LINK);
    // The size is checked before the bytes are read as the link record.
    ASSERT_EQ(event.data.size(), sizeof(AppHelperClientLink_));
    const auto *link = reinterpret_cast<const AppHelperClientLink_ *>(event.data.data());
    EXPECT_STREQ(link->roomKey, "ROOM=KEY");
    EXPECT_STREQ(link->portalAddress, "https://p.example");
    // The manager's state as the logic has it.
    logic.managerStatus = 2;
    // The logic is changed while the server runs, so the status must be worked out for each
    // request. With the same manager status, a joined state reports busy and an idle one reports
    // bound; without a logic object the answer is inactive.
    logic.state = APP_STATE_JOINED;
    EXPECT_NE(Curl(false, "?retrieve=epstatus").find("kqpState=KQ_STATUS_BUSY"), std::string::npos);
    logic.state = APP_STATE_IDLE;
    EXPECT_NE(Curl(false, "?retrieve=epstatus").find("kqpState=KQ_STATUS_BOUND"), std::string::npos);
}

TEST_F(HelperServerTest, RawRequests) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string get = "GET /?retrieve=eid HTTP/1.1\r\n" + HostHeader() + "\r\nAccept: */*\r\n\r\n";
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        // A GET in three reads is one request.
        int fd = Connect(ipv6, port_);
        ASSERT_GE(fd, 0);
        // The cuts fall where a parser could trip: after 9 bytes, inside the word "retrieve", and
        // after 30 bytes, one letter into the Host header, since the request line with its line
        // end takes 29. The pieces are 0 to 9, 9 to 30 and 30 to the end.
        for (size_t at : {size_t{0}, size_t{9}, size_t{30}}) {
            const size_t end = at == 30 ? get.size() : (at == 0 ? 9 : 30);
            ASSERT_EQ(send(fd, get.data() + at, end - at, 0), static_cast<ssize_t>(end - at));
            usleep(20000);  // encourages separate reads; the outcome does not depend on it
        }
        EXPECT_NE(ReadFrom(fd, "eid=EID-1234").find("eid=EID-1234"), std::string::npos);
        close(fd);

        // 9 KiB of headers: 400.
        fd = Connect(ipv6, port_);
        ASSERT_GE(fd, 0);
        std::string big = "GET /?retrieve=eid HTTP/1.1\r\n" + HostHeader() + "\r\n";
        // Each filler line is 112 bytes, so the loop stops within one line after passing 9,216.
        // The request is well formed and has a valid Host, which leaves its size as the only
        // ground for refusal.
        while (big.size() < 9 * 1024) {
            big += "X-Filler: " + std::string(100, 'f') + "\r\n";
        }
        big += "\r\n";
        // The server may answer and close before all of this is sent; the flag turns a SIGPIPE,
        // which would end the test program, into an ordinary error from send.
        ASSERT_EQ(send(fd, big.data(), big.size(), MSG_NOSIGNAL), static_cast<ssize_t>(big.size()));
        EXPECT_EQ(ReadFrom(fd, "\r\n\r\n").rfind("HTTP/1.1 400 Bad Request", 0), 0u);
        close(fd);

        // Every refused form is answered, and the server closes after it.
        const std::string host = HostHeader() + "\r\n\r\n";
        // Method and version are judged before anything else here: a POST with a valid Host gets
        // 405, an old version 505. The form with a NUL is built with an explicit length of 31,
        // since a string made from the pointer alone would stop at the NUL.
        struct Form {
            std::string request;
            const char *status;
        } forms[] = {
            {"POST /?retrieve=eid HTTP/1.1\r\n" + host, "HTTP/1.1 405 Method Not Allowed"},
            {"HEAD /?retrieve=eid HTTP/1.1\r\n" + host, "HTTP/1.1 405 Method Not Allowed"},
            {"GET /?retrieve=eid HTTP/1.0\r\n" + host, "HTTP/1.1 505 HTTP Version Not Supported"},
            {"GET /?retrieve=eid HTTP/2\r\n" + host, "HTTP/1.1 505 HTTP Version Not Supported"},
            {std::string("GET /?retrieve=eid\r\n\r\n"), "HTTP/1.1 400 Bad Request"},     // no version
            {"GET /?url=http://a/%zz HTTP/1.1\r\n" + host, "HTTP/1.1 400 Bad Request"},  // bad escape
            {"GET /% HTTP/1.1\r\n" + host, "HTTP/1.1 400 Bad Request"},                  // lone "%"
            {std::string(" HTTP/1.1\r\n\r\n"), "HTTP/1.1 400 Bad Request"},             // no method
            {std::string("\r\n\r\n"), "HTTP/1.1 400 Bad Request"},                        // blank lines
            {std::string("\n\n"), "HTTP/1.1 400 Bad Request"},
            {std::string("\x16\x03\x01garbage\r\n\r\n"), "HTTP/1.1 400 Bad Request"},
            {std::string("GET /?retrieve=eid\0x HTTP/1.1\r\n", 31) + host, "HTTP/1.1 400 Bad Request"},  // a NUL
            {std::string("GET /?retrieve=eid HTTP/1.1\r\n\r\n"), "HTTP/1.1 403 Forbidden"},  // no Host
        };
        for (const Form &form : forms) {
            SCOPED_TRACE(form.request);
            fd = Connect(ipv6, port_);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(send(fd, form.request.data(), form.request.size(), 0),
                      static_cast<ssize_t>(form.request.size()));
            bool closed = false;
            // With no marker this reads until the close, so closed shows that the server hung up
            // by itself and that the wait did not just run out.
            const std::string answer = ReadFrom(fd, "", 20000, &closed);
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), form.status) << answer;
            EXPECT_NE(answer.find("\r\n\r\n"), std::string::npos) << answer;
            EXPECT_TRUE(closed);
            close(fd);
        }

        // The policy request: 2,048 bytes.
        fd = Connect(ipv6, port_);
        ASSERT_GE(fd, 0);
        const char policy[] = "<policy-file-request/>";
        // The size of the array includes the terminating NUL, so 23 bytes are sent, one more than
        // the 22 at which the request is complete.
        ASSERT_EQ(send(fd, policy, sizeof policy, 0), static_cast<ssize_t>(sizeof policy));
        // Closes only the sending side: the server sees the end of the input, while the answer can
        // still be read.
        shutdown(fd, SHUT_WR);
        const std::string answer = ReadFrom(fd);
        // The policy text is far shorter than this, so the answer has a fixed size and the text is
        // compared only as a prefix.
        EXPECT_EQ(answer.size(), 2048u);
        EXPECT_EQ(answer.rfind("<cross-domain-policy>  <allow-access-from domain=\"*\" to-ports=\"" +
                                   std::to_string(port_) + "\" /></cross-domain-policy>",
                               0),
                  0u);
        close(fd);
    }
    // Covers all the requests above on both families: none of them may raise an event, not even
    // those that were answered with a value.
    EXPECT_TRUE(events_.Events().empty());
}

TEST_F(HelperServerTest, DatagramsAndQuit) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // A text that is not understood gets a NAK, and "ping" must be in small letters. A quit counts
    // only in its full form with scheme and host; the bare word or a single slash is just another
    // unknown text.
    struct Case {
        const char *text;
        const char *answer;
    } cases[] = {
        {"ping", "ACK"}, {"PING", "NAK"}, {"quit", "NAK"}, {"", "NAK"}, {"kel:/127.0.0.1/quit", "NAK"},
        {"kel://127.0.0.1:1", "NAK"}, {"kel://127.0.0.1:1/status=1", "NAK"},
    };
    for (bool ipv6 : {false, true}) {
        for (const Case &c : cases) {
            EXPECT_EQ(Datagram(ipv6, port_, c.text), c.answer) << c.text << (ipv6 ? " over IPv6" : "");
        }
    }
    // A quit without this session's key, or with another, is dropped
    // unanswered (and logged once).
    ASSERT_TRUE(AppSessionKeyGenerateKey());
    char key[kAppSessionKeySize];
    AppSessionKeyGetCurrentKey(key);
    std::string wrong = key;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    {
        keltest::LogCapture log("warning@App");
        // The last two have the right characters in the wrong form: 35 of the 36, and the key in
        // braces. The HTTP header requires braces, but the datagram takes the bare key.
        for (const std::string &quit :
             {std::string("kel://127.0.0.1:1/quit"), "kel://127.0.0.1:1/quit&key=" + wrong,
              std::string("kel://127.0.0.1:1/quit&key="), "kel://127.0.0.1:1/quit&key=" + std::string(key).substr(0, 35),
              "kel://127.0.0.1:1/quit&key={" + std::string(key) + "}"}) {
            for (bool ipv6 : {false, true}) {
                // Silence is expected here, so the wait is cut to 300 ms; with five texts on two
                // families the full 20 seconds would add minutes.
                EXPECT_EQ(Datagram(ipv6, port_, quit, 300), "") << quit;
            }
        }
        // Silence could also mean that a quit was accepted, so two things are checked: no exit is
        // pending, and a ping is still answered.
        EXPECT_FALSE(AppHelperServerWillExit());
        EXPECT_EQ(Datagram(false, port_, "ping"), "ACK");
        size_t drops = 0;
        for (const auto &line : log.Lines()) {
            drops += line.message.find("quit command without this session's key") != std::string::npos ? 1 : 0;
            // The rejected key must not be written to the log either, whichever line mentions the
            // command.
            EXPECT_EQ(line.message.find(wrong), std::string::npos) << line.message;
        }
        // Ten commands were dropped by now, yet they may leave one line at most, so a flood of
        // datagrams cannot fill the log.
        EXPECT_LE(drops, 1u);
    }
    EXPECT_TRUE(events_.Events().empty());
    // Each form of quit with the key is accepted once, then everything is
    // ignored.
    const std::string withKey = std::string("&key=") + key;
    // The host part does not matter, the word may be in capitals, and the key may come before the
    // word, after another parameter.
    for (const std::string &quit : {"kel://127.0.0.1:1/quit" + withKey, "kel://x/QUIT" + withKey,
                                    "kel://x/a=b" + withKey + "&quit"}) {
        for (bool ipv6 : {false, true}) {
            SCOPED_TRACE(std::string(quit) + (ipv6 ? " over IPv6" : ""));
            const size_t before = events_.Events().size();
            EXPECT_EQ(Datagram(ipv6, port_, quit), "ACK");
            ASSERT_TRUE(events_.WaitFor(before + 1));
            EXPECT_EQ(events_.Events().back().code, APP_HELPEREVENT_QUIT);
            EXPECT_TRUE(AppHelperServerWillExit());
            // The quit holds for the whole server, so the other family must be silent as well, and
            // so must the repeated command on the same one.
            EXPECT_EQ(Datagram(!ipv6, port_, "ping", 300), "");
            EXPECT_EQ(Datagram(ipv6, port_, quit, 300), "");
            const int fd = Connect(ipv6, port_);
            // The connect still succeeds because the system completes it for a listening socket;
            // what must be missing is any answer to the request sent over it.
            ASSERT_GE(fd, 0);
            const std::string get = "GET /?retrieve=eid HTTP/1.1\r\n" + HostHeader() + "\r\n\r\n";
            send(fd, get.data(), get.size(), 0);
            shutdown(fd, SHUT_WR);
            EXPECT_EQ(ReadFrom(fd), "");
            close(fd);
            // Neither the second quit nor the GET may raise another event.
            EXPECT_EQ(events_.Events().size(), before + 1);
            // Takes back the pending exit. Without it the process would end after the quit wait,
            // and the next form would meet a server that ignores everything.
            AppHelperServerCancelQuit_();
        }
    }
}

using HelperServerDeathTest = HelperServerTest;

// The alias shares the fixture but ends in "DeathTest", the name by which the framework runs such
// tests before the others.
TEST_F(HelperServerDeathTest, AnAcceptedQuitEndsTheProcessAfterTheWait) {
    // In this style the child runs the program anew up to the statement instead of continuing from
    // a fork. The fixture has built a timer loop by then, and a forked child keeps only the thread
    // that called fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AppLogicTimings_ timings = *AppLogicGetTimings();
            timings.helperQuitWait = KelTimeMsecs(100);
            AppLogicSetTimings_(&timings);
            StartServer();
            AppSessionKeyGenerateKey();
            char key[kAppSessionKeySize];
            AppSessionKeyGetCurrentKey(key);
            Datagram(false, port_, std::string("kel://127.0.0.1:1/quit&key=") + key);
            for (;;) {
                // The statement must not finish by itself, or the check fails. Only the server,
                // 100 ms after it accepted the quit, can end this process, with exit code 3.
                pause();
            }
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(HelperServerTest, NoSecretReachesTheLog) {
    // Capturing starts before the server does, so its first lines are searched too.
    keltest::LogCapture log("received@App");
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_TRUE(AppSessionKeyGenerateKey());
    char key[kAppSessionKeySize];
    AppSessionKeyGetCurrentKey(key);
    Curl(false, "?url=http://p/&km=K@h&un=u&pak=SECRETPAK,x&passphrase=SECRETPHRASE&token=SECRETTOKEN&portal=x");
    // Here the value follows an ampersand instead of an equals sign. It is still taken as the
    // password, as the end of the test checks, so hiding it in the log must handle this form too.
    Curl(true, "?url=http://p/&km=K@h&un=u&pak&SECRETPAK2&passphrase=SECRETPHRASE2", {});
    Curl(false, "?retrieve=userid", {std::string("SecureID: {") + key + "}"});
    ASSERT_TRUE(events_.WaitFor(2));
    bool sawRequest = false;
    for (const auto &line : log.Lines()) {
        // Keeps the test from passing on an empty log: the request line itself must be present,
        // only without its secrets.
        sawRequest = sawRequest || line.message.rfind("Received helper request", 0) == 0;
        for (const std::string &secret : {std::string("SECRET"), std::string(key)}) {
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
        }
    }
    EXPECT_TRUE(sawRequest);
    EXPECT_STREQ(SignInOf(events_.Events()[1])->password, "SECRETPAK2");
}

TEST_F(HelperServerTest, ManyConcurrentRequests) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string get = "GET /?retrieve=eid HTTP/1.1\r\n" + HostHeader() + "\r\n\r\n";
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 50; ++t) {
        // The thread number is captured by value because the loop changes it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        clients.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int fd = Connect(t % 2 == 1, port_);
                if (fd < 0) {
                    // A failed connect is not retried. It lowers the total, so the check at the
                    // end catches it.
                    continue;
                }
                if (send(fd, get.data(), get.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get.size()) &&
                    ReadFrom(fd, "eid=EID-1234").find("eid=EID-1234") != std::string::npos) {
                    ++good;
                }
                close(fd);
            }
        });
    }
    for (std::thread &c : clients) {
        c.join();
    }
    // 50 clients send 200 requests each, half of the clients over each family, and every one must
    // be answered.
    EXPECT_EQ(good.load(), 10000);
}

// A TCP connection to the helper from a chosen loopback source address, or
// -1 when the connect fails.
int ConnectFrom(const char *source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    // The port stays 0, so the system picks one and only the source address is fixed. On Linux the
    // whole 127 network is local, which gives a test several distinct clients without any setup.
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The checks stop at the first failure and share one way out, which closes the socket only if
    // it was opened.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

int OpenDescriptors() {
    // The count includes the two dot entries and the descriptor opened for the listing itself, so
    // it is 3 too high each time. Comparing two counts cancels that out. It is 0 if the folder
    // cannot be opened.
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// Whether fd's peer has closed (its data, if any, read), waiting up to waitMs.
bool PeerClosed(int fd, int waitMs) {
    char buffer[4096];
    // Data still unread is taken first, as the close shows only after it. The round limit ends the
    // loop for a peer that keeps sending, and each round may wait up to waitMs.
    for (int round = 0; round < 1000; ++round) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) {
            return false;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // A reset counts as closed. EAGAIN means that the data was not there after all, so the
        // loop waits again instead of blocking in recv.
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            return true;
        }
    }
    return false;
}

TEST_F(HelperServerTest, SlowConnectionsAreBoundedAndClosed) {
    AppLogicTimings_ timings = *AppLogicGetTimings();
    // Set before the server starts, and short enough for a thousand unfinished requests to time
    // out within the test.
    timings.helperRequestWait = KelTimeMsecs(1000);
    AppLogicSetTimings_(&timings);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string get = "GET /?retrieve=eid HTTP/1.1\r\n" + HostHeader() + "\r\n\r\n";
    // A browser's request from 127.0.0.1 is answered and closed.
    const auto legitimate = [&] {
        // Comes from the ordinary loopback address, which none of the slow connections use. It
        // must be answered while they are pending, and the server must close it afterwards.
        const int fd = Connect(false, port_);
        if (fd < 0) {
            return false;
        }
        bool closed = false;
        const bool answered = send(fd, get.data(), get.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get.size()) &&
                              ReadFrom(fd, "", 20000, &closed).find("eid=EID-1234") != std::string::npos;
        close(fd);
        return answered && closed;
    };
    // Let the first answer's own descriptors settle before the baseline.
    ASSERT_TRUE(legitimate());
    // The server's end of a connection is a descriptor of this same process, so the baseline waits
    // until the server has let go of it.
    ASSERT_TRUE(keltest::WaitFor([&] { return AppHelperServerGetConnectionCount(&server_) == 0; }));
    const int baseline = OpenDescriptors();

    // 1,000 partial requests from four other local addresses, 250 each.
    const char *sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<int> slow;
    std::vector<std::chrono::steady_clock::time_point> opened;
    KelUint32 mostHeld = 0;
    int answeredThroughout = 0;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ConnectFrom(sources[i % 4], port_);
        ASSERT_GE(fd, 0) << i;
        // 31 bytes: the request line with its line end takes 29, then come two letters of the Host
        // header. The request is open-ended, so the server has to wait for more. The server may
        // already have refused the connection, hence the flag against SIGPIPE.
        send(fd, "GET /?retrieve=eid HTTP/1.1\r\nHo", 31, MSG_NOSIGNAL);
        slow.push_back(fd);
        opened.push_back(std::chrono::steady_clock::now());
        // Sampled after each connect, because the count falls again as connections are refused or
        // time out.
        mostHeld = std::max(mostHeld, AppHelperServerGetConnectionCount(&server_));
        // True at 99, 199 and so on up to 999, so the ordinary request is tried ten times while
        // the crowd grows.
        if (i % 100 == 99) {
            answeredThroughout += legitimate() ? 1 : 0;
        }
    }
    EXPECT_EQ(answeredThroughout, 10);
    EXPECT_LE(mostHeld, kAppHelperMaxConnections);
    RecordProperty("most connections held", std::to_string(mostHeld));
    RecordProperty("descriptors at the start", std::to_string(baseline));
    RecordProperty("descriptors with the crowd in", std::to_string(OpenDescriptors()));
    // Every slow connection is closed by the server: at once when refused,
    // else after its time-out (a generous margin for a loaded machine).
    int closedAll = 0;
    long long slowest = 0;
    for (size_t i = 0; i < slow.size(); ++i) {
        // The time allowed runs from each connection's own connect, not from the start of this
        // loop. If a connection was opened 4 seconds ago, 2 of its 6 are left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            opened[i] + std::chrono::seconds(6) - std::chrono::steady_clock::now());
        // The minimum of 1 ms matters: poll takes a negative time-out as no limit, so a deadline
        // already passed would otherwise wait forever.
        if (PeerClosed(slow[i], static_cast<int>(std::max<long long>(left.count(), 1)))) {
            ++closedAll;
            // Measures when the close was noticed, which can be later than when it happened, as
            // the sockets are checked one after another. It is only recorded, not tested.
            slowest = std::max<long long>(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - opened[i])
                                                       .count());
        }
    }
    EXPECT_EQ(closedAll, 1000);
    RecordProperty("slowest close after its connect (ms, time-out 1000)", std::to_string(slowest));
    // Once the crowd is gone, the server must still take new requests.
    EXPECT_TRUE(legitimate());
    for (int fd : slow) {
        close(fd);
    }
    // Nothing held afterwards: the process's descriptors are back where
    // they were.
    EXPECT_TRUE(keltest::WaitFor([&] { return OpenDescriptors() <= baseline; })) << OpenDescriptors() << " > "
                                                                                   << baseline;
    RecordProperty("descriptors afterwards", std::to_string(OpenDescriptors()));
    EXPECT_EQ(AppHelperServerGetConnectionCount(&server_), 0u);
}

// Run by DescriptorsStayForTheClientUnderALowLimit in a child process of its
// own: the server under a limit of 512 descriptors, a crowd of connections
// from the parent, then as many sockets of its own as the client needs.
TEST_F(HelperServerTest, LowDescriptorLimitChild) {
    // In a normal run the variable is absent and the test is skipped; only the parent test sets
    // it.
    if (getenv("KEL_HELPER_LOW_LIMIT_CHILD") == nullptr) {
        GTEST_SKIP() << "run by DescriptorsStayForTheClientUnderALowLimit";
    }
    const rlimit limit{512, 512};
    // Lowered after SetUp, so what the fixture opened counts towards the 512. Soft and hard limit
    // are both set, which keeps the process from raising the soft one again. This would hamper any
    // later test, hence the separate process.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    printf("PORT %d\n", port_);
    // Output to a pipe is buffered in full, so without the flush the parent would wait for a port
    // number that has not left this process.
    fflush(stdout);
    char line[16] = {};
    ASSERT_NE(fgets(line, sizeof line, stdin), nullptr);  // the crowd is in
    std::vector<int> own;
    // Opened while the crowd is still connected. The loop stops at the first failure, and the
    // number reached is the result that the parent checks.
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        own.push_back(fd);
    }
    printf("OWN %zu HELD %u\n", own.size(), AppHelperServerGetConnectionCount(&server_));
    fflush(stdout);
    for (int fd : own) {
        close(fd);
    }
    // Keeps the server and its connections alive until the parent has read the report; otherwise
    // TearDown would begin at once.
    fgets(line, sizeof line, stdin);  // the parent is done
}

TEST_F(HelperServerTest, DescriptorsStayForTheClientUnderALowLimit) {
    // The child has the variable set, so this keeps it from starting a child of its own.
    if (getenv("KEL_HELPER_LOW_LIMIT_CHILD") != nullptr) {
        GTEST_SKIP();
    }
    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.emplace_back("KEL_HELPER_LOW_LIMIT_CHILD=1");
    keltest::PeerOptions options = keltest::PeerOptions::Piped();
    options.environment = environment;
    keltest::Peer child;
    char self[4096] = {};
    // The link target comes without a terminator, so the buffer is zeroed and one byte is held
    // back for it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_TRUE(child.Start(self, {"--gtest_filter=HelperServerTest.LowDescriptorLimitChild"}, options));
    std::string line;
    int port = 0;
    // The framework prints lines of its own before the port, so up to 200 lines are read. A line
    // that does not match leaves port at 0, and the loop goes on.
    for (int i = 0; i < 200 && port == 0 && child.ReadLine(&line, std::chrono::seconds(60)); ++i) {
        sscanf(line.c_str(), "PORT %d", &port);
    }
    ASSERT_GT(port, 0);
    // Two crowds of 400 partial requests, as two local programs would hold.
    std::vector<int> crowd;
    for (int i = 0; i < 800; ++i) {
        const int fd = ConnectFrom(i % 2 == 0 ? "127.0.0.6" : "127.0.0.7", port);
        if (fd >= 0) {
            // 16 bytes, a request line with no blank line after it, so the request stays
            // unfinished and its connection pending.
            send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
            crowd.push_back(fd);
        }
    }
    // Counts the connects that succeeded, not the connections held. The system completes a connect
    // before the server accepts it, so all 800 can succeed although the child may open only 512
    // descriptors.
    EXPECT_EQ(crowd.size(), 800u);
    ASSERT_TRUE(child.Write("go\n"));
    size_t own = 0;
    unsigned held = 0;
    for (int i = 0; i < 200 && child.ReadLine(&line, std::chrono::seconds(60)); ++i) {
        if (sscanf(line.c_str(), "OWN %zu HELD %u", &own, &held) == 2) {
            break;
        }
    }
    EXPECT_EQ(own, 200u) << "held " << held;
    // With 128 held and 200 sockets of its own the child uses 328 of its 512 descriptors, which
    // leaves 184 for the rest of the process.
    EXPECT_LE(held, 128u);
    RecordProperty("held under a limit of 512", std::to_string(held));
    RecordProperty("own sockets opened", std::to_string(own));
    // Releases the child from its last read, so that it can clean up and exit before the wait
    // below.
    child.Write("done\n");
    for (int fd : crowd) {
        close(fd);
    }
    EXPECT_TRUE(child.Wait(std::chrono::seconds(60)));
}

TEST_F(HelperServerTest, StartWithoutTransportsOrPorts) {
    AppHelperServerParameters_ parameters{};
    // Neither a logic object, timers nor an event callback is given, so construction and a failed
    // start have to manage without them.
    parameters.configuration = &config_;
    parameters.port = static_cast<KelUint16>(keltest::FreeLoopbackPort());
    // Without TCP: result 1.
    KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp_));
    AppHelperServer_ server;
    ASSERT_NE(AppHelperServerConstruct(&server, &parameters, nullptr, nullptr, KelMallocAllocatorGet()), nullptr);
    KelUint32 result = 99;
    EXPECT_FALSE(AppHelperServerStart(&server, &result));
    EXPECT_EQ(result, 1u);
    // Registered again for the second half, and because TearDown unregisters it.
    KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp_));
    // Both TCP ports held by someone else: result 2, the UDP sockets go again.
    const int v4 = socket(AF_INET, SOCK_STREAM, 0);
    const int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(parameters.port);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    b.sin6_port = htons(parameters.port);
    // Both families must be occupied: a start can succeed with only some of its sockets bound. If
    // the port cannot be taken here, the second half is left out and does not fail.
    const bool held = bind(v4, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(v4, 1) == 0 &&
                      bind(v6, reinterpret_cast<sockaddr *>(&b), sizeof b) == 0 && listen(v6, 1) == 0;
    if (held) {
        // The same object is started a second time, so a failed start must leave it fit for
        // another attempt.
        EXPECT_FALSE(AppHelperServerStart(&server, &result));
        EXPECT_EQ(result, 2u);
        // The UDP ports were free and could be bound, but a failed start must not keep them.
        EXPECT_FALSE(server.bound[0] || server.bound[1] || server.bound[2] || server.bound[3]);
    }
    close(v4);
    close(v6);
    AppHelperServerDestruct(&server);
}

TEST_F(HelperServerTest, SessionKeyFile) {
    EXPECT_FALSE(AppSessionKeyValidateKey(""));  // no key made: nothing validates
    EXPECT_FALSE(AppSessionKeyValidateKey(nullptr));
    ASSERT_TRUE(AppSessionKeyGenerateKey());
    char first[kAppSessionKeySize];
    AppSessionKeyGetCurrentKey(first);
    ASSERT_TRUE(AppSessionKeyGenerateKey());
    char key[kAppSessionKeySize];
    AppSessionKeyGetCurrentKey(key);
    // A second call replaces the key; the first one must no longer validate, as the table below
    // checks.
    EXPECT_STRNE(first, key);
    EXPECT_EQ(strlen(key), 36u);
    // In the text form of a GUID this place, after groups of 8 and 4 characters and two hyphens,
    // holds the version digit, and 4 stands for a randomly generated one.
    EXPECT_EQ(key[14], '4');
    char path[512];
    AppSessionKeyGetFilePath(path, sizeof path);
    EXPECT_EQ(std::string(path), root_ + "/state/Talvo Desktop/session.guid");
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0);
    // Only the owner may read or write the file, since whoever has the key can read the user's
    // values and make the client quit.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The file holds the bare key, with no line end or braces, so a reader can use its contents as
    // they are.
    EXPECT_EQ(text.str(), key);
    std::string lower = key;
    for (char &c : lower) {
        c = static_cast<char>(tolower(c));
    }
    struct {
        std::string candidate;
        // The match must be exact: the former key, other letter case, a trailing space and a key
        // one character short all fail.
        bool valid;
    } cases[] = {{key, true}, {first, false}, {lower, false}, {std::string(key) + " ", false},
                 {std::string(key).substr(0, 35), false}, {"", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(AppSessionKeyValidateKey(c.candidate.c_str()), c.valid) << c.candidate;
    }
    // A folder that cannot be written keeps the key.
    ASSERT_EQ(chmod((root_ + "/state/Talvo Desktop").c_str(), 0500), 0);
    // The superuser can write in spite of the mode bits, so the check runs only where the folder
    // really refuses.
    if (access((root_ + "/state/Talvo Desktop").c_str(), W_OK) != 0) {
        EXPECT_FALSE(AppSessionKeyGenerateKey());
        // A failed call must leave the old key in force, because the file still holds it.
        EXPECT_TRUE(AppSessionKeyValidateKey(key));
    }
    // Made writable again, since files in a folder without write permission cannot be removed.
    chmod((root_ + "/state/Talvo Desktop").c_str(), 0700);
}

}  // namespace

namespace {

// Needs no lock, unlike EventLog: the tests call the sign-in gate directly and look at the prompts
// straight after the call.
struct PromptLog {
    std::vector<TalvoClientPrivateOutEventBrowserSignInPrompt_> prompts;
    static void Callback(uint32_t event, const void *data, uint32_t length, void *self) {
        // Other events and records of an unexpected size are passed over, so the number of entries
        // is exactly the number of prompts.
        if (event == TALVO_CLIENT_PRIVATE_OUT_EVENT_BROWSER_SIGN_IN_PROMPT &&
            length == sizeof(TalvoClientPrivateOutEventBrowserSignInPrompt_)) {
            static_cast<PromptLog *>(self)->prompts.push_back(
                *static_cast<const TalvoClientPrivateOutEventBrowserSignInPrompt_ *>(data));
        }
    }
};

// The fields that are not given stay zero: no port, no TLS, no proxies. A test that wants a
// sign-in equal to the configuration must fill those in itself.
TalvoClientInEventSignIn_ BrowserSignIn(const char *portal, const char *manager, const char *user) {
    TalvoClientInEventSignIn_ s{};
    snprintf(s.portalAddress, sizeof s.portalAddress, "%s", portal);
    snprintf(s.serverAddress, sizeof s.serverAddress, "%s", manager);
    snprintf(s.userName, sizeof s.userName, "%s", user);
    return s;
}

TEST_F(HelperServerTest, BrowserSignInForAnotherPortalWaitsForTheUser) {
    // The clock now moves only when the test advances it, so 59 and 61 seconds can be tried
    // against the wait of 60 without waiting.
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    AppLogicTimings_ timings = *AppLogicGetTimings();
    timings.helperSignInConfirmWait = KelTimeSecs(60);
    AppLogicSetTimings_(&timings);
    PromptLog prompts;
    AppLogic_ logic;
    logic.outEventCb = PromptLog::Callback;
    logic.outEventCbData = &prompts;
    AppConfigurationSetServerAddress(&config_, "");
    const TalvoClientPrivateInEventBrowserSignInConfirm_ yes{1};
    const TalvoClientPrivateInEventBrowserSignInConfirm_ no{0};
    TalvoClientInEventSignIn_ out{};

    // Nothing configured (no manager yet): the user decides.
    TalvoClientInEventSignIn_ a = BrowserSignIn("https://portal.example", "km.example", "alice");
    EXPECT_EQ(AppHelperSignInGateOffer(&logic, &a, &config_), APP_HELPER_SIGNIN_HELD);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_STREQ(prompts.prompts[0].portalAddress, "https://portal.example");
    EXPECT_STREQ(prompts.prompts[0].managerAddress, "km.example");
    EXPECT_STREQ(prompts.prompts[0].userName, "alice");
    EXPECT_STREQ(prompts.prompts[0].configuredPortal, "https://portal.example");
    EXPECT_STREQ(prompts.prompts[0].configuredManager, "");
    // The portal is configured and only the manager is missing, and that alone is enough for this
    // flag.
    EXPECT_NE(prompts.prompts[0].changes & TALVO_CLIENT_BROWSER_SIGN_IN_NOTHING_CONFIGURED, 0u);
    EXPECT_NE(prompts.prompts[0].changes & TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_USER, 0u);  // alice, not bob
    // A short answer changes nothing; then the user confirms in time.
    EXPECT_FALSE(AppHelperSignInGateConfirm(&logic, &yes, 2, &out));
    EXPECT_FALSE(AppHelperSignInGateConfirm(&logic, nullptr, 4, &out));
    KelTimeAdvanceTestClock_(KelTimeSecs(59));
    ASSERT_TRUE(AppHelperSignInGateConfirm(&logic, &yes, sizeof yes, &out));
    // The sign-in handed out is the one that was held, since the confirmation carries only yes or
    // no.
    EXPECT_STREQ(out.userName, "alice");
    EXPECT_FALSE(AppHelperSignInGateConfirm(&logic, &yes, sizeof yes, &out));  // answered once

    // A sign-in goes on at once only when it changes nothing that matters:
    // the whole portal address in any spelling, the manager, its TLS, the
    // proxies and the user.
    AppConfigurationSetPortalAddress(&config_, "https://portal.example/services/");
    AppConfigurationSetServerAddress(&config_, "km.example");
    AppConfigurationSetServerPort(&config_, "17992");
    AppConfigurationSetEmcpSecured(&config_, 1);
    AppConfigurationClearTalvoProxies(&config_);
    AppConfigurationClearReverseProxies(&config_);
    constexpr KelUint32 kPortal = TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_PORTAL;
    constexpr KelUint32 kWeaker = TALVO_CLIENT_BROWSER_SIGN_IN_WEAKER_SCHEME;
    constexpr KelUint32 kManager = TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_MANAGER;
    // Each row differs from the configuration in one respect, or only in spelling.
    // "PORTAL.example/" has other letter case, no scheme and no path; completed with https and the
    // services path it equals the stored address, so nothing changes. The ".evil" row shows that a
    // matching beginning is not enough, and the row with http on port 443 that an equal port does
    // not make up for the scheme.
    struct {
        const char *portal, *manager, *port;
        bool tls;
        const char *proxy;  // one proxy server, "" for none
        const char *user;
        KelUint32 changes;
    } cases[] = {
        {"https://portal.example/services/", "km.example", "17992", true, "", "bob", 0},
        {"PORTAL.example/", "KM.EXAMPLE", "17992", true, "", "bob", 0},                 // no scheme: https
        {"https://portal.example", "km.example", "17992", true, "", "bob", 0},          // completed as stored
        {"https://Portal.Example:443/services", "km.example", "17992", true, "", "bob", 0},
        {" https://portal.example/services/ ", "km.example", "17992", true, "", "bob", 0},
        {"http://portal.example", "km.example", "17992", true, "", "bob", kPortal | kWeaker},
        {"http://portal.example:443/services/", "km.example", "17992", true, "", "bob", kPortal | kWeaker},
        {"https://evil.example", "km.example", "17992", true, "", "bob", kPortal},
        {"https://portal.example.evil", "km.example", "17992", true, "", "bob", kPortal},
        {"https://portal.example:8443/", "km.example", "17992", true, "", "bob", kPortal},
        {"https://portal.example/other/", "km.example", "17992", true, "", "bob", kPortal},
        {"https://portal.example", "km.evil.example", "17992", true, "", "bob", kManager},
        {"https://portal.example", "km.example", "443", true, "", "bob", kManager},
        {"https://portal.example", "km.example", "17992", false, "", "bob", TALVO_CLIENT_BROWSER_SIGN_IN_TLS_OFF},
        {"https://portal.example", "km.example", "17992", true, "proxy.evil.example", "bob",
         TALVO_CLIENT_BROWSER_SIGN_IN_PROXIES},
        {"https://portal.example", "km.example", "17992", true, "", "mallory", TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_USER},
        {"", "", "", true, "", "bob", kPortal | kManager},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.portal) + " " + c.manager + ":" + c.port + " " + c.user);
        TalvoClientInEventSignIn_ s = BrowserSignIn(c.portal, c.manager, c.user);
        snprintf(s.serverPort, sizeof s.serverPort, "%s", c.port);
        s.emcpSecured = c.tls ? 1 : 0;
        if (c.proxy[0] != '\0') {
            s.proxyType = TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER;
            s.numProxies = 1;
            snprintf(s.proxyAddresses[0], sizeof s.proxyAddresses[0], "%s", c.proxy);
            snprintf(s.proxyPorts[0], sizeof s.proxyPorts[0], "%s", "443");
        }
        // Remembered so that a sign-in which may go on is also shown to raise no prompt.
        const size_t before = prompts.prompts.size();
        EXPECT_EQ(AppHelperSignInGateOffer(&logic, &s, &config_), c.changes == 0 ? APP_HELPER_SIGNIN_PROCEED
                                                                                 : APP_HELPER_SIGNIN_HELD);
        if (c.changes != 0) {
            ASSERT_EQ(prompts.prompts.size(), before + 1);
            // Compared as a whole and not bit by bit, so an additional reason would fail the case
            // as well.
            EXPECT_EQ(prompts.prompts.back().changes, c.changes);
        } else {
            EXPECT_EQ(prompts.prompts.size(), before);
        }
    }
    // The configured proxies, offered again, change nothing.
    AppConfigurationAddTalvoProxy(&config_, "proxy.example:443");
    TalvoClientInEventSignIn_ same = BrowserSignIn("https://portal.example", "km.example", "bob");
    snprintf(same.serverPort, sizeof same.serverPort, "%s", "17992");
    same.emcpSecured = 1;
    same.proxyType = TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER;
    same.numProxies = 1;
    snprintf(same.proxyAddresses[0], sizeof same.proxyAddresses[0], "%s", "proxy.example");
    snprintf(same.proxyPorts[0], sizeof same.proxyPorts[0], "%s", "443");
    EXPECT_EQ(AppHelperSignInGateOffer(&logic, &same, &config_), APP_HELPER_SIGNIN_PROCEED);
    same.numProxies = 0;  // and dropping them is a change too
    same.proxyType = 0;
    EXPECT_EQ(AppHelperSignInGateOffer(&logic, &same, &config_), APP_HELPER_SIGNIN_HELD);
    EXPECT_EQ(prompts.prompts.back().changes, TALVO_CLIENT_BROWSER_SIGN_IN_PROXIES);
    AppConfigurationClearTalvoProxies(&config_);
    // One waits at most: the newest; the user drops it.
    EXPECT_TRUE(logic.helperSignInWaiting);
    // False means that there is nothing to carry out, not that the answer was rejected: the
    // waiting flag is cleared. Several sign-ins were held before this, and a single answer leaves
    // none behind.
    EXPECT_FALSE(AppHelperSignInGateConfirm(&logic, &no, sizeof no, &out));
    EXPECT_FALSE(logic.helperSignInWaiting);
    // One left too long is dropped even when confirmed.
    TalvoClientInEventSignIn_ late = BrowserSignIn("https://other.example", "km.example", "carol");
    EXPECT_EQ(AppHelperSignInGateOffer(&logic, &late, &config_), APP_HELPER_SIGNIN_HELD);
    // One second past the wait of 60, so even a "yes" gives false, and the late sign-in is
    // forgotten instead of staying for another answer.
    KelTimeAdvanceTestClock_(KelTimeSecs(61));
    EXPECT_FALSE(AppHelperSignInGateConfirm(&logic, &yes, sizeof yes, &out));
    EXPECT_FALSE(logic.helperSignInWaiting);
    // Returns to the real clock, which TearDown does not do, so later tests do not run on a clock
    // that stands still.
    KelTimeSetTestClock_(false, 0);
}

}  // namespace
