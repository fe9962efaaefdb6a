// The pinger on a loopback UDP socket handed in for its ICMP socket (the
// test plays the echoing host), the scheduler's figures on a test clock, and
// one real echo to 127.0.0.1 inside a network namespace of the test's own.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "source/linux/TWPing.h"
#include "source/linux/TalvoPing.h"
#include "source/linux/pinger_.h"

namespace {

int BoundUdpSocket(uint16_t *port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        return -1;
    }
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    if (port != nullptr) {
        *port = ntohs(local.sin_port);
    }
    return fd;
}

QByteArray Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return QByteArray(reinterpret_cast<const char *>(&address), sizeof address);
}

// An echo packet as a host would build it; checksum right unless told.
QByteArray Echo(uint8_t type, uint16_t identifier, uint16_t sequence, const QByteArray &payload,
                bool corrupt = false) {
    QByteArray packet(8, '\0');
    packet.append(payload);
    ICMPHeader header{type, 0, 0, htons(identifier), htons(sequence)};
    std::memcpy(packet.data(), &header, sizeof header);
    header.checksum = pinger_::in_cksum(packet.constData(), static_cast<size_t>(packet.size()));
    if (corrupt) {
        header.checksum ^= 0x0100;
    }
    std::memcpy(packet.data(), &header, sizeof header);
    return packet;
}

struct Recorder : pinger_Delegate {
    std::vector<QByteArray> sent, replies, unexpected;
    std::vector<pinger_Error> failures;
    bool started = false;
    void didStartWithAddress(pinger_ *, const QByteArray &) override { started = true; }
    void didFailWithError(pinger_ *, const pinger_Error &e) override { failures.push_back(e); }
    void didSendPacket(pinger_ *, const QByteArray &p) override { sent.push_back(p); }
    void didFailToSendPacket(pinger_ *, const QByteArray &, const pinger_Error &e) override {
        failures.push_back(e);
    }
    void didReceivePingResponsePacket(pinger_ *, const QByteArray &p) override { replies.push_back(p); }
    void didReceiveUnexpectedPacket(pinger_ *, const QByteArray &p) override { unexpected.push_back(p); }
};

TEST(PingDomainName, KeepsTheHostOfAServerText) {
    const struct {
        const char *text;
        const char *host;
    } cases[] = {
        {"tls:router.example.com:443", "router.example.com"},
        {"router.example.com;443", "router.example.com"},
        {"router.example.com:443", "router.example.com"},
        {"router.example.com", "router.example.com"},
        {"https:router.example.com:443", "https"},  // a five-letter first word is taken as the host
        {":443", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetDomainName(QString::fromLatin1(c.text)).toStdString(), c.host);
    }
}

TEST(PingChecksum, MatchesTheInternetChecksumOfPublishedAndOddInputs) {
    // RFC 1071, section 3: the sum of 0001 f203 f4f5 f6f7 is ddf2, sent complemented.
    const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    uint16_t sum = pinger_::in_cksum(rfc, sizeof rfc);
    uint8_t stored[2];
    std::memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0d);
    // An odd length pads its last byte with a zero below it.
    const uint8_t odd[] = {0x00, 0x01, 0xf2};
    sum = pinger_::in_cksum(odd, sizeof odd);
    std::memcpy(stored, &sum, 2);
    EXPECT_EQ((stored[0] << 8) | stored[1], 0xffff - 0xf201);
}

TEST(PingHeader, IsLocatedAfterAnIpHeaderOnlyWhenOneIsIncluded) {
    QByteArray raw(20, '\0');
    raw[0] = 0x45;
    raw.append(Echo(0, 1, 2, QByteArray(4, 'x')));
    EXPECT_EQ(pinger_::icmpInPacket(raw, true), 20);
    EXPECT_EQ(pinger_::icmpInPacket(raw.left(27), true), -1);
    raw[0] = 0x4f;  // a 60-byte header the datagram cannot hold with 8 more
    EXPECT_EQ(pinger_::icmpInPacket(raw, true), -1);
    EXPECT_EQ(pinger_::icmpInPacket(Echo(0, 1, 2, QByteArray()), false), 0);
    EXPECT_EQ(pinger_::icmpInPacket(QByteArray(7, '\0'), false), -1);
}

class PingOverUdpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = BoundUdpSocket(&hostPort_);
        ASSERT_GE(host_, 0);
        engine_ = new pinger_(QString(), Loopback(hostPort_));
        engine_->setSocketOpener([] { return BoundUdpSocket(nullptr); });
        engine_->setDelegate(&recorder_);
        engine_->start();
        ASSERT_TRUE(recorder_.started);
    }
    void TearDown() override {
        delete engine_;
        ::close(host_);
    }
    // The next request as the host receives it, and where it came from.
    QByteArray Receive(sockaddr_in *from) {
        QByteArray packet(2048, '\0');
        socklen_t length = sizeof *from;
        ssize_t n = -1;
        static_cast<void>(QTest::qWaitFor([&] {
            n = ::recvfrom(host_, packet.data(), 2048, 0, reinterpret_cast<sockaddr *>(from), &length);
            return n >= 0;
        }));
        packet.truncate(n < 0 ? 0 : static_cast<int>(n));
        return packet;
    }
    void Answer(const QByteArray &packet, const sockaddr_in &to) {
        ASSERT_EQ(::sendto(host_, packet.constData(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                           sizeof to),
                  packet.size());
    }
    size_t WaitForArrivals(size_t count) {
        static_cast<void>(
            QTest::qWaitFor([&] { return recorder_.replies.size() + recorder_.unexpected.size() >= count; }));
        return recorder_.replies.size() + recorder_.unexpected.size();
    }

    int host_ = -1;
    uint16_t hostPort_ = 0;
    pinger_ *engine_ = nullptr;
    Recorder recorder_;
};

TEST_F(PingOverUdpTest, SendsAChecksummedRequestWithTheSocketsIdentifierAndATerminatedPayload) {
    const QByteArray payload("2026-12-15 12:00:00 +0000");
    engine_->sendPingWithData(&payload);
    sockaddr_in from{};
    const QByteArray request = Receive(&from);
    ASSERT_EQ(request.size(), payload.size() + 10);
    ICMPHeader header;
    std::memcpy(&header, request.constData(), 8);
    EXPECT_EQ(header.type, 8);
    EXPECT_EQ(header.code, 0);
    EXPECT_EQ(ntohs(header.identifier), ntohs(from.sin_port));  // the kernel's identifier is the socket's port
    EXPECT_EQ(ntohs(header.identifier), engine_->identifier());
    EXPECT_EQ(ntohs(header.sequenceNumber), 0);
    EXPECT_EQ(request.mid(8, payload.size()), payload);
    EXPECT_EQ(request.right(2), QByteArray(2, '\0'));
    EXPECT_EQ(pinger_::in_cksum(request.constData(), static_cast<size_t>(request.size())), 0);
    EXPECT_EQ(engine_->nextSequenceNumber(), 1);
    ASSERT_EQ(recorder_.sent.size(), 1u);

    // Without a payload: the time text "YYYY-MM-DD HH:MM:SS +HHMM".
    engine_->sendPingWithData(nullptr);
    const QByteArray timed = Receive(&from);
    const QByteArray text = timed.mid(8, timed.size() - 10);
    EXPECT_EQ(text.size(), 25) << text.constData();
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
    EXPECT_TRUE(text[20] == '+' || text[20] == '-');
}

TEST_F(PingOverUdpTest, TakesOnlyWellFormedRepliesToItsOwnRequestsSentBefore) {
    const QByteArray payload("p");
    for (int i = 0; i < 3; ++i) {
        engine_->sendPingWithData(&payload);
    }
    sockaddr_in from{};
    for (int i = 0; i < 3; ++i) {
        Receive(&from);
    }
    const uint16_t id = engine_->identifier();
    const struct {
        QByteArray packet;
        bool valid;
        const char *why;
    } cases[] = {
        {Echo(0, id, 2, payload), true, "the latest request"},
        {Echo(0, id, 0, payload), true, "an earlier request"},
        {Echo(0, id, 3, payload), false, "the next sequence number, not sent yet"},
        {Echo(0, id, 900, payload), false, "a future sequence number"},
        {Echo(0, static_cast<uint16_t>(id + 1), 1, payload), false, "another pinger's identifier"},
        {Echo(0, id, 1, payload, true), false, "a bad checksum"},
        {Echo(8, id, 1, payload), false, "a request, not a reply"},
        {Echo(0, id, 1, payload).left(6), false, "shorter than a header"},
    };
    size_t arrived = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const size_t repliesBefore = recorder_.replies.size();
        Answer(c.packet, from);
        ASSERT_EQ(WaitForArrivals(++arrived), arrived);
        EXPECT_EQ(recorder_.replies.size() - repliesBefore, c.valid ? 1u : 0u);
    }
}

TEST_F(PingOverUdpTest, ARequestSentJustBeforeTheSequenceNumberWrapsIsStillAnswered) {
    engine_->setNextSequenceNumber(65535);
    const QByteArray payload("w");
    engine_->sendPingWithData(&payload);
    EXPECT_EQ(engine_->nextSequenceNumber(), 0);
    sockaddr_in from{};
    Receive(&from);
    Answer(Echo(0, engine_->identifier(), 65535, payload), from);
    Answer(Echo(0, engine_->identifier(), 0, payload), from);
    ASSERT_EQ(WaitForArrivals(2), 2u);
    EXPECT_EQ(recorder_.replies.size(), 1u);
    EXPECT_EQ(recorder_.unexpected.size(), 1u);
}

TEST_F(PingOverUdpTest, ASendAfterAFailureReportsABadDescriptorAndStillCounts) {
    engine_->stop();
    engine_->sendPingWithData(nullptr);
    ASSERT_EQ(recorder_.failures.size(), 1u);
    EXPECT_EQ(recorder_.failures[0].code, EBADF);
    EXPECT_EQ(engine_->nextSequenceNumber(), 1);
}

// The scheduler's figures, fed by hand on a test clock.
class PingSchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ping_.setClock([this] { return now_; });
        // Refused like an ICMP socket outside ping_group_range: nothing is sent.
        ping_.setSocketOpener([] {
            errno = EACCES;
            return -1;
        });
        ASSERT_TRUE(ping_.setHost(QStringLiteral("127.0.0.1")));
    }
    void Sent(uint16_t sequence, int64_t atMs) {
        now_ = atMs * 1000000;
        ping_.didSendPacket(nullptr, Echo(8, 7, sequence, "x"));
    }
    void Replied(uint16_t sequence, int64_t atMs) {
        now_ = atMs * 1000000;
        ping_.didReceivePingResponsePacket(nullptr, Echo(0, 7, sequence, "x"));
    }

    TalvoPing ping_;
    int64_t now_ = 0;
};

TEST_F(PingSchedulerTest, TimesEachReplyAgainstItsOwnRequest) {
    EXPECT_EQ(ping_.PingRoundTripTime(), -1.0);
    Sent(0, 800);  // at 12:00:00.800 of some clock: no rounding to whole seconds
    Replied(0, 1100);
    EXPECT_DOUBLE_EQ(ping_.PingRoundTripTime(), 0.3);
    Sent(1, 1800);
    Sent(2, 2800);
    Replied(1, 3300);  // a late reply still times its own request
    EXPECT_DOUBLE_EQ(ping_.PingRoundTripTime(), 1.5);
    Replied(1, 3400);  // a duplicate changes nothing
    EXPECT_DOUBLE_EQ(ping_.PingRoundTripTime(), 1.5);
}

TEST_F(PingSchedulerTest, FourUnansweredRequestsInARowWithdrawTheFigureUntilTheNextReply) {
    Sent(0, 0);
    Replied(0, 20);
    for (uint16_t s = 1; s <= 3; ++s) {
        Sent(s, s * 1000);
    }
    EXPECT_DOUBLE_EQ(ping_.PingRoundTripTime(), 0.02) << "three outstanding: the last figure";
    Sent(4, 4000);
    EXPECT_EQ(ping_.PingRoundTripTime(), -1.0) << "four outstanding";
    Replied(4, 4050);
    EXPECT_DOUBLE_EQ(ping_.PingRoundTripTime(), 0.05) << "answered again: not withdrawn for good";
}

TEST_F(PingSchedulerTest, ARefusedSocketLeavesNoFigureAndNoSchedule) {
    // The lookup of a literal address answers on the event loop; the refused
    // socket then stops the pinger.
    QTest::qWait(200);
    EXPECT_FALSE(ping_.pinger()->isOpen());
    EXPECT_EQ(ping_.PingRoundTripTime(), -1.0);
    ping_.Pause();
    EXPECT_EQ(ping_.pinger(), nullptr);
    EXPECT_EQ(ping_.PingRoundTripTime(), -1.0);
}

// Inside "unshare -rn": the namespace's loopback is brought up and its
// ping_group_range opened to the test's group, then a real echo goes to 127.0.0.1.
bool PrepareNamespace(std::string *why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        *why = "no lo";
        return false;
    }
    request.ifr_flags |= IFF_UP;
    const bool up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    // Only groups the user namespace maps may be named: the test's own.
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << getgid() << ' ' << getgid() << '\n';
    range.close();
    if (!up || !range) {
        *why = up ? "ping_group_range not writable" : "lo not brought up";
        return false;
    }
    return true;
}

TEST(PingRealEcho, MeasuresARoundTripToLoopbackInAPrivateNetworkNamespace) {
    if (std::getenv("TW_PING_IN_NAMESPACE") != nullptr) {
        std::string why;
        ASSERT_TRUE(PrepareNamespace(&why)) << why;
        TWPing ping;
        ASSERT_TRUE(ping.SetHost(QStringLiteral("icmp:127.0.0.1:443")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ping.PingRoundTripTime() >= 0.0; }, 5000));
        EXPECT_LT(ping.PingRoundTripTime(), 5.0);
        return;
    }
    const std::string unshare = KelTestFindProgram("unshare");
    if (unshare.empty()) {
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    }
    keltest::Peer probe;
    if (!probe.Start(unshare, {"-rn", "true"}, keltest::PeerOptions::Quiet()) || !probe.Wait()) {
        GTEST_SKIP() << "no user and network namespaces here (unshare -rn refused)";
    }
    const char *self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = ::readlink(self, path, sizeof path - 1);
    ASSERT_GT(n, 0);
    path[n] = '\0';
    std::vector<std::string> environment = {"TW_PING_IN_NAMESPACE=1"};
    keltest::Peer child;
    ASSERT_TRUE(child.Start(unshare,
                            {"-rn", path, "--gtest_filter=PingRealEcho.*"},
                            keltest::PeerOptions::WithEnvironment(environment)));
    EXPECT_TRUE(child.Wait());
}

}  // namespace
