// The library's own helper server: a start naming a port answers "ping" on
// both loopback families and the stop frees the port; a port another client
// holds ends the start quietly, and a port that cannot be one is reported.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientHelper.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppHelperServer.h"

namespace {

// Collects the user messages the client reports through its event callback, as pairs of message
// type and code in the order they arrive. The mutex guards the list, because the callback may
// append on one thread while the test reads on another.
class Messages {
  public:
    static void Callback(uint32_t code, const void *data, uint32_t length, void *self) {
        auto *m = static_cast<Messages *>(self);
        // Other events arrive through the same callback and are dropped here. The exact size check
        // comes before the copy, so the memcpy below never reads past the event's data.
        if (code != TALVO_CLIENT_OUT_EVENT_USER_MESSAGE || length != sizeof(TalvoClientOutEventUserMessage_)) {
            return;
        }
        TalvoClientOutEventUserMessage_ message;
        memcpy(&message, data, sizeof message);
        std::lock_guard<std::mutex> lock(m->mutex_);
        m->seen_.emplace_back(message.messageType, message.code);
    }
    std::vector<std::pair<uint32_t, uint32_t>> Seen() {
        // Returns a copy made under the lock, so a caller can compare it as a whole while later
        // events are still being appended.
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, uint32_t>> seen_;
};

// Fills the loopback address of one family and sets length to the size of that family's structure,
// which the socket calls need instead of the size of the storage. The port must lie in 0 to 65535,
// as the cast keeps only its low 16 bits.
sockaddr_storage Loopback(bool ipv6, int port, socklen_t *length) {
    sockaddr_storage to{};
    if (ipv6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = in6addr_loopback;
        *length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        // INADDR_LOOPBACK is a number in host order and has to be swapped, whereas
        // in6addr_loopback above is already in network order.
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        *length = sizeof *a;
    }
    return to;
}

// Sends one datagram and returns the reply. An empty string stands for no reply within waitMs, a
// failed receive or an empty reply, so a test that expects silence always pays the full wait and
// passes a shorter one than the default 20 seconds.
std::string Datagram(bool ipv6, int port, const std::string &text, int waitMs = 20000) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    socklen_t length = 0;
    sockaddr_storage to = Loopback(ipv6, port, &length);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), length);
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) > 0) {
        // The buffer is ample for the short replies expected here; whatever a longer datagram
        // holds beyond 64 bytes would be cut off by recv.
        char buffer[64];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.assign(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// A TCP listener on the loopback address of one family (-1 when the port is taken).
int Listen(bool ipv6, int port) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Lets the bind succeed while old connections on this port linger in TIME_WAIT. On Linux a
    // socket that is still listening there makes the bind fail all the same, so -1 keeps its
    // meaning.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ipv6) {
        // Confines the socket to IPv6, so that one call claims the port for one family only and
        // the tests can hold or check the two separately.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    socklen_t length = 0;
    sockaddr_storage at = Loopback(ipv6, port, &length);
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), length) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives each test a private home with its own machine id, certificate file and log folder, and
// stops the client afterwards however the test ended. Tests start the client through Start, or
// call TalvoClientStart themselves when they need another callback.
class HelperStartTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-helper-start", {"SSL_CERT_FILE", "DBUS_SESSION_BUS_ADDRESS"}));
        setenv("GSETTINGS_BACKEND", "memory", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::ofstream(root_ + "/machine-id") << "00112233445566778899aabbccddeeff\n";
        AppCryptographySetMachineIdPath_((root_ + "/machine-id").c_str());
        AppCryptographyResetIdentity_();
        std::ofstream(root_ + "/anchors.pem") << "";
        // Points the certificate lookup at the empty file just written, so the tests do not depend
        // on the certificates installed on the machine.
        setenv("SSL_CERT_FILE", (root_ + "/anchors.pem").c_str(), 1);
        ASSERT_EQ(mkdir((root_ + "/logs").c_str(), 0700), 0);
        logFolder_ = root_ + "/logs/";
        // The parameters keep a bare pointer into logFolder_, so that string must stay unchanged
        // for as long as log_ is used. This is why the folder is a member and not a local of
        // SetUp.
        log_ = TalvoClientLogParameters{"error@App", 0, logFolder_.c_str(), "Test_"};
    }
    void TearDown() override {
        // Runs after each test, also when the client was already stopped or never started. The
        // client goes down first, while the private home and its log folder are still in place.
        TalvoClientStop();
        TalvoClientUninitialize();
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }
    bool Start(int port) {
        // Everything but the port is zero. A port of 0 starts the client without a helper server,
        // and a false result means that the client did not start.
        TalvoClientAppParameters parameters{};
        parameters.helperPort = port;
        return TalvoClientStart(Messages::Callback, &messages_, &log_, nullptr, nullptr, nullptr, &parameters, false);
    }

    std::string logFolder_;
    TalvoClientLogParameters log_{};
    Messages messages_;
};

TEST_F(HelperStartTest, AnswersOnBothFamiliesUntilTheStop) {
    // The number is free for UDP on IPv4 only; the server also listens on TCP
    // and IPv6, where under load another test's connection may hold it as its
    // local port: a start refused so (it leaves nothing started) tries the
    // next free number.
    int port = 0;
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        port = keltest::FreeLoopbackPort(SOCK_DGRAM);
        started = Start(port);
    }
    ASSERT_TRUE(started);
    EXPECT_TRUE(TalvoClientHelperRunning_());
    EXPECT_EQ(Datagram(false, port, "ping"), "ACK");
    EXPECT_EQ(Datagram(true, port, "ping"), "ACK");
    ASSERT_TRUE(TalvoClientStop());
    EXPECT_FALSE(TalvoClientHelperRunning_());
    // The stop gave the port back: a listener of our own takes it (tried
    // again for a while: under load another test's connection may hold the
    // number as its own local port for a moment).
    for (bool ipv6 : {false, true}) {
        int fd = -1;
        // Each failed try sleeps 10 ms before the next one, so the wait does not spin. The
        // descriptor of the successful try is left in fd and closed below, before the other family
        // is tried.
        EXPECT_TRUE(keltest::WaitFor([&] {
            fd = Listen(ipv6, port);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return fd >= 0;
        })) << (ipv6 ? "::1" : "127.0.0.1");
        if (fd >= 0) {
            close(fd);
        }
    }
    // A second start brings the server back (its transports were taken away).
    ASSERT_TRUE(Start(port));
    EXPECT_EQ(Datagram(false, port, "ping"), "ACK");
    // Covers the whole test: neither the two starts, nor the stop between them, nor any refused
    // attempt in the loop may have told the user anything.
    EXPECT_TRUE(messages_.Seen().empty());
}

TEST_F(HelperStartTest, QuitsOnlyWithTheSessionKeyFromItsFile) {
    int port = 0;
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        port = keltest::FreeLoopbackPort(SOCK_DGRAM);
        started = Start(port);
    }
    ASSERT_TRUE(started);
    // The key file as the uninstaller reads it: owner-only, one key.
    const std::string path = root_ + "/state/Talvo Desktop/session.guid";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for anybody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::string key;
    std::getline(in, key);
    // A key in GUID text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all;
    // getline has already dropped a line end. The made-up key below has the same length, so it is
    // refused for its value and not for its shape.
    ASSERT_EQ(key.size(), 36u);
    // Without the key, or with another process's guess, nothing happens.
    for (const std::string &quit : {std::string("kel://127.0.0.1:1/quit"),
                                    std::string("kel://127.0.0.1:1/quit&key=00000000-0000-4000-8000-000000000000")}) {
        // A refused quit gets no reply at all, so each of these calls waits out its 300 ms.
        EXPECT_EQ(Datagram(false, port, quit, 300), "") << quit;
    }
    EXPECT_FALSE(AppHelperServerWillExit());
    // The answer shows that the server is still running, so the silence above was a refusal and
    // not a server that had gone.
    EXPECT_EQ(Datagram(false, port, "ping"), "ACK");
    // The uninstaller's datagram quits.
    EXPECT_EQ(Datagram(false, port, "kel://127.0.0.1:1/quit&key=" + key), "ACK");
    // The reply can reach the test before the exit state is set, hence the wait instead of a
    // single check.
    EXPECT_TRUE(keltest::WaitFor([] { return AppHelperServerWillExit() != 0; }));
    // The exit state is read without naming a server or client, so it is not tied to this fixture.
    // It is taken back here because the test expects it to be false before its own quit.
    AppHelperServerCancelQuit_();
}

TEST_F(HelperStartTest, APortHeldElsewhereOrInvalidEndsTheStart) {
    const int port = keltest::FreeLoopbackPort();
    // Both families are held, so the server finds the number taken whichever one it tries first.
    // Nothing accepts on these sockets; listening is enough to hold the port.
    const int v4 = Listen(false, port);
    const int v6 = Listen(true, port);
    ASSERT_GE(v4, 0);
    ASSERT_GE(v6, 0);
    // Another client holds the TCP port: the start fails without a message.
    EXPECT_FALSE(Start(port));
    EXPECT_FALSE(TalvoClientIsStarted());
    EXPECT_FALSE(TalvoClientHelperRunning_());
    EXPECT_TRUE(messages_.Seen().empty());
    close(v4);
    close(v6);
    // A number that is no port cannot build the server.
    EXPECT_FALSE(Start(70000));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {TALVO_CLIENT_USER_MESSAGE_TYPE_HELPER_CONSTRUCT_FAILED, 16}};
    // Compares the whole list, so a second message or one left by the first start would fail too.
    // There is no wait, which means the message has to be delivered before Start returns.
    EXPECT_EQ(messages_.Seen(), expected);
    // Without a port no server runs.
    ASSERT_TRUE(Start(0));
    EXPECT_FALSE(TalvoClientHelperRunning_());
}

// What the library tells the UI about browser sign-ins: the prompts that
// wait for the user and the sign-ins it carried out.
class SignInEvents {
  public:
    static void Callback(uint32_t code, const void *data, uint32_t length, void *self) {
        auto *e = static_cast<SignInEvents *>(self);
        // One lock covers both the prompts and the counter. Prompts are kept only when their size
        // matches, while a sign-in is counted whatever data comes with it.
        std::lock_guard<std::mutex> lock(e->mutex_);
        if (code == TALVO_CLIENT_PRIVATE_OUT_EVENT_BROWSER_SIGN_IN_PROMPT &&
            length == sizeof(TalvoClientPrivateOutEventBrowserSignInPrompt_)) {
            TalvoClientPrivateOutEventBrowserSignInPrompt_ prompt;
            memcpy(&prompt, data, sizeof prompt);
            e->prompts_.push_back(prompt);
        } else if (code == TALVO_CLIENT_OUT_EVENT_SIGN_IN) {
            ++e->signIns_;
        }
    }
    size_t Prompts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return prompts_.size();
    }
    uint32_t LastChanges() {
        std::lock_guard<std::mutex> lock(mutex_);
        // 0 also stands for no prompt yet, so the test first waits for the number of prompts to
        // rise and only then reads this.
        return prompts_.empty() ? 0 : prompts_.back().changes;
    }
    int SignIns() {
        std::lock_guard<std::mutex> lock(mutex_);
        return signIns_;
    }

  private:
    std::mutex mutex_;
    std::vector<TalvoClientPrivateOutEventBrowserSignInPrompt_> prompts_;
    int signIns_ = 0;
};

// One GET to the helper port, as any page's image tag sends it: the status line.
std::string PageGet(int port, const std::string &query) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    sockaddr_storage to = Loopback(false, port, &length);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), length) != 0) {
        close(fd);
        return "";
    }
    const std::string request =
        "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: image/*\r\n\r\n";
    // With MSG_NOSIGNAL a connection the server has already closed gives an error here instead of
    // a SIGPIPE that would end the whole test process.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // Reads until the server closes the connection, since the reply may come in several pieces. A
    // silence of 20 seconds or 100 pieces also end the loop, and what has arrived by then is used.
    for (int round = 0; round < 100; ++round) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) {
            break;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // Without a line end, find returns npos and substr keeps the whole text, so an empty reply
    // stays an empty string.
    return answer.substr(0, answer.find("\r\n"));
}

TEST_F(HelperStartTest, APageSignInThatChangesTheSignInWaitsForTheUser) {
    SignInEvents events;
    int port = 0;
    bool started = false;
    TalvoClientAppParameters parameters{};
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        port = keltest::FreeLoopbackPort(SOCK_DGRAM);
        parameters.helperPort = port;
        // Started directly and not through the fixture's Start, because this test needs the
        // prompts and sign-ins that SignInEvents records.
        started = TalvoClientStart(SignInEvents::Callback, &events, &log_, nullptr, nullptr, nullptr, &parameters,
                                   false);
    }
    ASSERT_TRUE(started);
    AppLogic_ *logic = TalvoClientPrivateGetLogic_();
    // No manager client runs: the sign-in's effects are what is stored.
    logic->emcpStartHook = [](AppLogic_ *, const AppEmcpClientStartData_ *, void *) -> KelBool { return true; };
    // Puts the stored settings back to one known state. It runs before every case, since an
    // accepted sign-in overwrites them and each case counts its changes against this state.
    const auto configure = [] {
        AppConfigurationSetPortalAddress(&appConfig, "https://127.0.0.1:9/services/");
        AppConfigurationSetServerAddress(&appConfig, "127.0.0.1");
        AppConfigurationSetServerPort(&appConfig, "9");
        AppConfigurationSetEmcpSecured(&appConfig, 1);
        AppConfigurationClearTalvoProxies(&appConfig);
        AppConfigurationSetUserID(&appConfig, "alice");
    };
    // Writes the settings a sign-in can change as one line, so a single comparison covers them
    // all. Each proxy is followed by a comma: one proxy reads "proxies=p.example:8080," and none
    // reads "proxies=".
    const auto stored = [] {
        std::string proxies;
        for (KelUint32 i = 0; i < AppConfigurationGetNumOfTalvoProxies(&appConfig); ++i) {
            proxies += std::string(AppConfigurationGetTalvoProxyAt(&appConfig, i)) + ",";
        }
        return std::string(AppConfigurationGetPortalAddress(&appConfig)) + " tls=" +
               std::to_string(AppConfigurationGetEmcpSecured(&appConfig)) + " proxies=" + proxies +
               " user=" + AppConfigurationGetUserID(&appConfig);
    };
    // What stored() gives right after configure(); the two must be changed together.
    const std::string configured = "https://127.0.0.1:9/services/ tls=1 proxies= user=alice";
    const std::string page = "url=https://127.0.0.1:9/&km=km1@127.0.0.1:9&pak=pak1";
    struct Case {
        const char *name;
        std::string query;
        uint32_t changes;      // 0: signed in at once
        bool accept;           // the user's answer
        std::string afterYes;  // what is stored once the user said yes
    } cases[] = {
        {"the page's whole hand", page + "&portal=http://127.0.0.1:9/services/&un=mallory&proxy=proxy.evil.example:443",
         TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_PORTAL | TALVO_CLIENT_BROWSER_SIGN_IN_WEAKER_SCHEME |
             TALVO_CLIENT_BROWSER_SIGN_IN_TLS_OFF | TALVO_CLIENT_BROWSER_SIGN_IN_PROXIES |
             TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_USER,
         false, ""},
        {"same host, weaker scheme", page + "&portal=http://127.0.0.1:9&un=alice&transport=tls",
         TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_PORTAL | TALVO_CLIENT_BROWSER_SIGN_IN_WEAKER_SCHEME, true,
         "http://127.0.0.1:9/services/ tls=1 proxies= user=alice"},
        {"manager TLS off", page + "&portal=https://127.0.0.1:9/services/&un=alice", TALVO_CLIENT_BROWSER_SIGN_IN_TLS_OFF,
         false, ""},
        {"a proxy added", page + "&portal=https://127.0.0.1:9/services/&un=alice&transport=tls&proxy=p.example:8080",
         TALVO_CLIENT_BROWSER_SIGN_IN_PROXIES, true,
         "https://127.0.0.1:9/services/ tls=1 proxies=p.example:8080, user=alice"},
        {"another user", page + "&portal=https://127.0.0.1:9/services/&un=mallory&transport=tls",
         TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_USER, true, "https://127.0.0.1:9/services/ tls=1 proxies= user=mallory"},
        {"foreign portal", page + "&portal=https://evil.example/services/&un=alice&transport=tls",
         TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_PORTAL, false, ""},
        // The same address, stored as the page spells it.
        {"another spelling of the same", page + "&portal=HTTPS://127.0.0.1:9&un=alice&transport=TLS", 0, true,
         "HTTPS://127.0.0.1:9/services/ tls=1 proxies= user=alice"},
        {"the same, as stored", page + "&portal=https://127.0.0.1:9/services/&un=alice&transport=tls", 0, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure();
        // The recorder is never cleared between cases, so each case counts from the totals it
        // finds here.
        const size_t prompts = events.Prompts();
        const int signIns = events.SignIns();
        // The page gets the same redirect whether the sign-in goes ahead or waits for the user, so
        // this status says nothing about the outcome; the events and stored settings below do.
        EXPECT_EQ(PageGet(port, c.query), "HTTP/1.1 302 Found");
        if (c.changes == 0) {
            ASSERT_TRUE(keltest::WaitFor([&] { return events.SignIns() == signIns + 1; }));
            // Checked after the sign-in was reported, so a prompt raised on the way to it would be
            // counted.
            EXPECT_EQ(events.Prompts(), prompts);
            EXPECT_EQ(stored(), c.afterYes.empty() ? configured : c.afterYes);
            continue;
        }
        ASSERT_TRUE(keltest::WaitFor([&] { return events.Prompts() == prompts + 1; }));
        // Compares the full set of bits, so a change reported needlessly fails just like one left
        // out.
        EXPECT_EQ(events.LastChanges(), c.changes);
        // Nothing of it before the answer.
        EXPECT_EQ(stored(), configured);
        EXPECT_EQ(events.SignIns(), signIns);
        const TalvoClientPrivateInEventBrowserSignInConfirm_ answer{c.accept ? 1u : 0u};
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_BROWSER_SIGN_IN_CONFIRM, &answer, sizeof answer));
        if (c.accept) {
            ASSERT_TRUE(keltest::WaitFor([&] { return events.SignIns() == signIns + 1; }));
            EXPECT_EQ(stored(), c.afterYes);
        } else {
            // A refusal raises no event to wait for, so the test watches the logic's own waiting
            // flag. It must clear before the next case, which would otherwise begin with this
            // sign-in still pending.
            ASSERT_TRUE(keltest::WaitFor([&] { return !logic->helperSignInWaiting; }));
            EXPECT_EQ(stored(), configured);
            EXPECT_EQ(events.SignIns(), signIns);
        }
    }
}

}  // namespace
