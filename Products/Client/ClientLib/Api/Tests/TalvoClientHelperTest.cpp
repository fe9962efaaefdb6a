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
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppHelperServer.h"

namespace {

class Messages {
  public:
    static void Callback(uint32_t code, const void *data, uint32_t length, void *self) {
        auto *m = static_cast<Messages *>(self);
        if (code != TALVO_CLIENT_OUT_EVENT_USER_MESSAGE || length != sizeof(TalvoClientOutEventUserMessage_)) {
            return;
        }
        TalvoClientOutEventUserMessage_ message;
        memcpy(&message, data, sizeof message);
        std::lock_guard<std::mutex> lock(m->mutex_);
        m->seen_.emplace_back(message.messageType, message.code);
    }
    std::vector<std::pair<uint32_t, uint32_t>> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, uint32_t>> seen_;
};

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
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        *length = sizeof *a;
    }
    return to;
}

std::string Datagram(bool ipv6, int port, const std::string &text, int waitMs = 20000) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    socklen_t length = 0;
    sockaddr_storage to = Loopback(ipv6, port, &length);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), length);
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) > 0) {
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
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ipv6) {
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
        setenv("SSL_CERT_FILE", (root_ + "/anchors.pem").c_str(), 1);
        ASSERT_EQ(mkdir((root_ + "/logs").c_str(), 0700), 0);
        logFolder_ = root_ + "/logs/";
        log_ = TalvoClientLogParameters{"error@App", 0, logFolder_.c_str(), "Test_"};
    }
    void TearDown() override {
        TalvoClientStop();
        TalvoClientUninitialize();
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }
    bool Start(int port) {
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::string key;
    std::getline(in, key);
    ASSERT_EQ(key.size(), 36u);
    // Without the key, or with another process's guess, nothing happens.
    for (const std::string &quit : {std::string("kel://127.0.0.1:1/quit"),
                                    std::string("kel://127.0.0.1:1/quit&key=00000000-0000-4000-8000-000000000000")}) {
        EXPECT_EQ(Datagram(false, port, quit, 300), "") << quit;
    }
    EXPECT_FALSE(AppHelperServerWillExit());
    EXPECT_EQ(Datagram(false, port, "ping"), "ACK");
    // The uninstaller's datagram quits.
    EXPECT_EQ(Datagram(false, port, "kel://127.0.0.1:1/quit&key=" + key), "ACK");
    EXPECT_TRUE(keltest::WaitFor([] { return AppHelperServerWillExit() != 0; }));
    AppHelperServerCancelQuit_();
}

TEST_F(HelperStartTest, APortHeldElsewhereOrInvalidEndsTheStart) {
    const int port = keltest::FreeLoopbackPort();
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
    EXPECT_EQ(messages_.Seen(), expected);
    // Without a port no server runs.
    ASSERT_TRUE(Start(0));
    EXPECT_FALSE(TalvoClientHelperRunning_());
}

}  // namespace
