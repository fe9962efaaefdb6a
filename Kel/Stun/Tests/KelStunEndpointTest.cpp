#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Stun/KelStunEndpoint.h"
#include "Kel/Stun/Tests/KelStunTestSupport.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/KelUdpTransport.h"

extern char **environ;

using namespace stuntest;

namespace {

bool WaitFor(const std::function<bool()> &cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string HostPort(const std::string &host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

socklen_t Sockaddr(const std::string &host, int port, sockaddr_storage *ss) {
    std::memset(ss, 0, sizeof *ss);
    if (host.find(':') != std::string::npos) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr);
        return sizeof *s6;
    }
    auto *s4 = reinterpret_cast<sockaddr_in *>(ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &s4->sin_addr);
    return sizeof *s4;
}

// A plain socket bound to host on a system-chosen port.
int PlainSocket(const std::string &host, int type, int *port) {
    sockaddr_storage ss;
    socklen_t len = Sockaddr(host, 0, &ss);
    int fd = socket(ss.ss_family, type, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    *port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    return fd;
}

// What the endpoint reported.
struct Events {
    std::mutex mutex;
    std::vector<Bytes> messages;  // encoded copies of received messages
    std::vector<void *> requestData;
    std::vector<KelStunEndpointRequestStatus> failures;
    std::vector<Bytes> nonStun;
    // Answers requests when set (runs on the engine thread).
    std::function<void(KelStunEndpoint *, KelStunMessage *, KelStunConnection *)> responder;

    size_t Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
    size_t Failures() {
        std::lock_guard<std::mutex> lock(mutex);
        return failures.size();
    }
};

void OnMessage(KelStunEndpoint *e, KelStunMessage *m, const KelDataBuffer *received, KelStunConnection *c, void *,
               void *requestData, const KelTransportPacketInfo *) {
    auto *ev = static_cast<Events *>(KelStunEndpointGetUserData(e));
    if (KelStunMessageGetClass(m) == KEL_STUN_MESSAGE_CLASS_Request && ev->responder) {
        ev->responder(e, m, c);
    }
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->messages.push_back(ToBytes(received));
    ev->requestData.push_back(requestData);
}

void OnNonStun(KelStunEndpoint *e, const KelUint8 *data, KelSizeT length, KelStunConnection *, void *,
               const KelTransportPacketInfo *) {
    auto *ev = static_cast<Events *>(KelStunEndpointGetUserData(e));
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->nonStun.emplace_back(data, data + length);
}

void OnFailed(KelStunEndpoint *e, KelStunEndpointRequestStatus status, void *requestData) {
    auto *ev = static_cast<Events *>(KelStunEndpointGetUserData(e));
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->failures.push_back(status);
    ev->requestData.push_back(requestData);
}

// The XOR-MAPPED-ADDRESS of an encoded response, as text.
std::string MappedAddress(const Bytes &bytes, KelAllocator *allocator) {
    Buffer buf(bytes, allocator);
    KelStunMessage m;
    KelBool sendError;
    if (KelStunMessageConstructFromBuffer(&m, buf.get(), true, &sendError, allocator) == nullptr) {
        return "(not STUN)";
    }
    std::string out = "(none)";
    const KelStunAttribute *a = KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_XorMappedAddress);
    if (a != nullptr) {
        char text[kelSocketAddressMaxStrLen];
        KelSocketAddressAsStr(KelStunAttributeGetTransportAddress(a), text, sizeof text);
        out = text;
    }
    KelStunMessageDestruct(&m);
    return out;
}

// Answers a Binding request with the source address, with MESSAGE-INTEGRITY under key when given.
void AnswerBinding(KelStunEndpoint *e, KelStunMessage *request, KelStunConnection *c, const std::string &key,
                   KelAllocator *allocator) {
    KelTransportAddress remote;
    ASSERT_TRUE(KelTransportConnectionGetRemoteAddress(KelStunConnectionGetTransportConnection(c), &remote));
    KelStunMessage response;
    ASSERT_NE(KelStunMessageConstructResponse(&response, KEL_STUN_MESSAGE_CLASS_SuccessResponse, request, allocator),
              nullptr);
    KelStunAttribute a;
    ASSERT_NE(KelStunAttributeConstructXorMappedAddress(&a, KelTransportAddressGetAddress(&remote),
                                                        KelStunMessageGetTransactionId(request), allocator),
              nullptr);
    EXPECT_TRUE(KelStunMessageAddAttribute(&response, &a));
    KelStunAttributeDestruct(&a);
    if (!key.empty()) {
        EXPECT_TRUE(KelStunMessageAddMessageIntegrity(&response, key.data(), key.size(), true, allocator));
    }
    EXPECT_TRUE(KelStunMessageAddFingerprint(&response, allocator));
    EXPECT_TRUE(KelStunEndpointSendResponse(e, &response, c, false));
    KelStunMessageDestruct(&response);
    KelTransportAddressDestruct(&remote);
}

class StunEndpointTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok);
        host = GetParam();
        A = KelMallocAllocatorGet();
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "STUN test loop", KelThreadGetPriorityMax(), A), nullptr);
        loopBuilt = true;
        ASSERT_NE(KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), A), nullptr);
        ASSERT_NE(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), A), nullptr);
        transportsBuilt = true;
    }
    void TearDown() override {
        for (auto &[endpoint, events] : endpoints) {
            KelStunEndpointDestruct(endpoint);
            delete endpoint;
            delete events;
        }
        for (auto &[transport, socket] : sockets) {
            KelTransportDestroySocket(transport, socket);
        }
        if (transportsBuilt) {
            KelUdpTransportDestruct(&udp);
            KelTcpTransportDestruct(&tcp);
        }
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        if (testClock) {
            KelTimeSetTestClock_(false, 0);
        }
    }

    KelTransport *Udp() { return KelUdpTransportGetTransport(&udp); }
    KelTransport *Tcp() { return KelTcpTransportGetTransport(&tcp); }

    void MakeAddress(KelTransportAddress *a, KelTransport *t, int port) {
        KelSocketAddress sa;
        ASSERT_NE(KelSocketAddressConstructCStr(&sa, HostPort(host, port).c_str()), nullptr);
        ASSERT_NE(KelTransportAddressConstructFromSocketAddress(a, t, &sa), nullptr);
    }

    // An endpoint on a new socket of transport t (active for TCP).
    KelStunEndpoint *Endpoint(KelTransport *t, Events **events, const char *credential = nullptr) {
        KelTransportAddress a;
        MakeAddress(&a, t, 0);
        if (t == Tcp()) {
            KelTransportAddressSetConnectionMode(&a, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
        }
        KelTransportSocket *s = KelTransportCreateSocket(t, &a);
        KelTransportAddressDestruct(&a);
        EXPECT_NE(s, nullptr);
        if (s == nullptr) {
            return nullptr;
        }
        sockets.emplace_back(t, s);
        *events = new Events;
        auto *e = new KelStunEndpoint;
        EXPECT_NE(KelStunEndpointConstruct(e, t, s, true, credential, credential ? strlen(credential) : 0, OnMessage,
                                           OnNonStun, OnFailed, nullptr, nullptr, nullptr,
                                           KelSocketTimerLoopGetTimerManager(&loop), *events, A),
                  nullptr);
        endpoints.emplace_back(e, *events);
        return e;
    }

    int PortOf(KelStunEndpoint *e) {
        KelTransportAddress a;
        EXPECT_TRUE(KelTransportSocketGetLocalAddress(e->socket, &a));
        int port = KelTransportAddressGetAddress(&a) ? KelTransportAddressGetAddress(&a)->port : 0;
        KelTransportAddressDestruct(&a);
        return port;
    }

    KelStunConnection *Open(KelStunEndpoint *e, int port) {
        KelTransportAddress remote;
        MakeAddress(&remote, e->transport, port);
        KelConnectionStatus status;
        KelStunConnection *c = KelStunEndpointOpenConnection(e, &remote, nullptr, nullptr, &status);
        KelTransportAddressDestruct(&remote);
        EXPECT_NE(c, nullptr);
        return c;
    }

    // A Binding request with a fresh id; the caller destroys it.
    void Request(KelStunMessage *m) {
        ASSERT_NE(KelStunMessageConstruct(m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Request, A), nullptr);
    }

    // Waits until the timer manager has run every timer due at or before now + delta.
    void AdvanceTo(KelTime target) {
        KelTime now = KelTimeGetCurrentMonotonicTime();
        ASSERT_GE(target, now);
        KelTimeAdvanceTestClock_(target - now);
        std::atomic<bool> fired{false};
        KelTimer sentinel;
        KelTimerConstruct(
            &sentinel, [](KelTimer *, void *flag) { static_cast<std::atomic<bool> *>(flag)->store(true); }, &fired,
            KelSocketTimerLoopGetTimerManager(&loop));
        KelTimerStartAbsolute(&sentinel, target);
        EXPECT_TRUE(WaitFor([&] { return fired.load(); }));
        KelTimerDestruct(&sentinel);
    }

    void StartTestClock() {
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        testClock = true;
    }

    StunModule module;
    std::string host;
    KelAllocator *A = nullptr;
    KelSocketTimerLoop loop;
    bool loopBuilt = false;
    KelUdpTransport udp;
    KelTcpTransport tcp;
    bool transportsBuilt = false;
    bool testClock = false;
    std::vector<std::pair<KelStunEndpoint *, Events *>> endpoints;
    std::vector<std::pair<KelTransport *, KelTransportSocket *>> sockets;
};

TEST_P(StunEndpointTest, UdpRetransmissionScheduleThenTimeout) {
    StartTestClock();
    int peerPort = 0;
    int peer = PlainSocket(host, SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    fcntl(peer, F_SETFL, O_NONBLOCK);
    std::atomic<int> received{0};
    auto drain = [&] {
        char buf[2048];
        while (recv(peer, buf, sizeof buf, 0) > 0) {
            ++received;
        }
        return received.load();
    };
    Events *ev;
    KelStunEndpoint *e = Endpoint(Udp(), &ev);
    KelStunConnection *c = Open(e, peerPort);
    KelStunMessage m;
    Request(&m);
    KelTime start = KelTimeGetCurrentMonotonicTime();
    KelStunEndpointRequestStatus status;
    int tag;
    ASSERT_TRUE(KelStunEndpointSendRequest(e, &m, c, nullptr, 0, &tag, &status));
    EXPECT_EQ(status, KEL_STUN_ENDPOINT_REQUEST_STATUS_NotSent);
    ASSERT_TRUE(WaitFor([&] { return drain() == 1; }));
    // The same id again while it is outstanding is refused.
    EXPECT_FALSE(KelStunEndpointSendRequest(e, &m, c, nullptr, 0, &tag, &status));
    const int schedule[] = {100, 300, 700, 1500, 3100, 6300};
    int expected = 1;
    for (int at : schedule) {
        SCOPED_TRACE(at);
        AdvanceTo(start + KelTimeMsecs(at) - 1);
        drain();
        EXPECT_EQ(received.load(), expected);
        AdvanceTo(start + KelTimeMsecs(at));
        ++expected;
        EXPECT_TRUE(WaitFor([&] { return drain() == expected; }));
    }
    AdvanceTo(start + KelTimeMsecs(7900) - 1);
    EXPECT_EQ(ev->Failures(), 0u);
    AdvanceTo(start + KelTimeMsecs(7900));
    ASSERT_TRUE(WaitFor([&] { return ev->Failures() == 1; }));
    EXPECT_EQ(ev->failures[0], KEL_STUN_ENDPOINT_REQUEST_STATUS_Timeout);
    EXPECT_EQ(ev->requestData[0], &tag);
    AdvanceTo(start + KelTimeMsecs(20000));
    EXPECT_EQ(drain(), 7);
    EXPECT_EQ(ev->Failures(), 1u);
    EXPECT_FALSE(KelStunEndpointStopRequest(e, KelStunMessageGetTransactionId(&m)));
    KelStunMessageDestruct(&m);
    KelStunEndpointCloseConnection(e, c);
    close(peer);
}

TEST_P(StunEndpointTest, TcpSendsOnceThenTimesOut) {
    StartTestClock();
    int peerPort = 0;
    int listener = PlainSocket(host, SOCK_STREAM, &peerPort);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 4), 0);
    Events *ev;
    KelStunEndpoint *e = Endpoint(Tcp(), &ev);
    KelStunConnection *c = Open(e, peerPort);
    KelStunMessage m;
    Request(&m);
    KelDataBuffer wire;
    KelDataBufferConstruct(&wire, 0, A);
    ASSERT_TRUE(KelStunMessageEncode(&m, &wire, A));
    KelTime start = KelTimeGetCurrentMonotonicTime();
    KelStunEndpointRequestStatus status;
    ASSERT_TRUE(KelStunEndpointSendRequest(e, &m, c, nullptr, 0, nullptr, &status));
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    fcntl(peer, F_SETFL, O_NONBLOCK);
    Bytes got;
    auto drain = [&] {
        KelUint8 buf[2048];
        ssize_t n;
        while ((n = recv(peer, buf, sizeof buf, 0)) > 0) {
            got.insert(got.end(), buf, buf + n);
        }
        return got.size();
    };
    ASSERT_TRUE(WaitFor([&] { return drain() == wire.length; }));
    EXPECT_EQ(got, ToBytes(&wire));
    AdvanceTo(start + KelTimeMsecs(7900) - 1);
    EXPECT_EQ(ev->Failures(), 0u);
    AdvanceTo(start + KelTimeMsecs(7900));
    ASSERT_TRUE(WaitFor([&] { return ev->Failures() == 1; }));
    EXPECT_EQ(ev->failures[0], KEL_STUN_ENDPOINT_REQUEST_STATUS_Timeout);
    EXPECT_EQ(drain(), wire.length);
    KelDataBufferDestruct(&wire);
    KelStunMessageDestruct(&m);
    KelStunEndpointCloseConnection(e, c);
    close(peer);
    close(listener);
}

TEST_P(StunEndpointTest, ResponseFailingIntegrityIsDroppedAndRetransmissionsGoOn) {
    StartTestClock();
    Events *serverEv;
    KelStunEndpoint *server = Endpoint(Udp(), &serverEv);
    std::atomic<int> requests{0};
    KelAllocator *alloc = A;
    serverEv->responder = [&requests, alloc](KelStunEndpoint *e, KelStunMessage *m, KelStunConnection *c) {
        // The first answer carries the wrong key; later ones the right one.
        AnswerBinding(e, m, c, requests++ == 0 ? "wrong" : "secret", alloc);
    };
    Events *ev;
    KelStunEndpoint *client = Endpoint(Udp(), &ev);
    KelStunConnection *c = Open(client, PortOf(server));
    KelStunMessage m;
    Request(&m);
    KelTime start = KelTimeGetCurrentMonotonicTime();
    KelStunEndpointRequestStatus status;
    int tag;
    ASSERT_TRUE(KelStunEndpointSendRequest(client, &m, c, "secret", 6, &tag, &status));
    ASSERT_TRUE(WaitFor([&] { return serverEv->Messages() == 1; }));
    AdvanceTo(start + KelTimeMsecs(100));
    ASSERT_TRUE(WaitFor([&] { return ev->Messages() == 1; }));
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(ev->requestData[0], &tag);
    EXPECT_EQ(MappedAddress(ev->messages[0], A), HostPort(host, PortOf(client)));
    // The transaction is over: no more sends, no failure.
    AdvanceTo(start + KelTimeMsecs(10000));
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(ev->Failures(), 0u);
    KelStunMessageDestruct(&m);
    KelStunEndpointCloseConnection(client, c);
}

TEST_P(StunEndpointTest, StopsAreReportedOnce) {
    StartTestClock();
    int peerPort = 0;
    int peer = PlainSocket(host, SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    Events *ev;
    KelStunEndpoint *e = Endpoint(Udp(), &ev);
    EXPECT_FALSE(KelStunEndpointStopAllRequests(e));
    KelStunConnection *c = Open(e, peerPort);
    KelStunMessage m[3];
    KelStunEndpointRequestStatus status;
    for (auto &x : m) {
        Request(&x);
        ASSERT_TRUE(KelStunEndpointSendRequest(e, &x, c, nullptr, 0, &x, &status));
    }
    EXPECT_TRUE(KelStunEndpointRetransmitRequest(e, KelStunMessageGetTransactionId(&m[0])));
    EXPECT_TRUE(KelStunEndpointStopRequest(e, KelStunMessageGetTransactionId(&m[0])));
    EXPECT_FALSE(KelStunEndpointStopRequest(e, KelStunMessageGetTransactionId(&m[0])));
    EXPECT_FALSE(KelStunEndpointRetransmitRequest(e, KelStunMessageGetTransactionId(&m[0])));
    ASSERT_EQ(ev->Failures(), 1u);
    EXPECT_EQ(ev->failures[0], KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped);
    EXPECT_EQ(ev->requestData[0], &m[0]);
    EXPECT_TRUE(KelStunEndpointStopAllRequests(e));
    EXPECT_EQ(ev->Failures(), 3u);
    EXPECT_FALSE(KelStunEndpointStopAllRequests(e));
    AdvanceTo(KelTimeGetCurrentMonotonicTime() + KelTimeSecs(10));
    EXPECT_EQ(ev->Failures(), 3u);
    for (auto &x : m) {
        KelStunMessageDestruct(&x);
    }
    KelStunEndpointCloseConnection(e, c);
    close(peer);
}

TEST_P(StunEndpointTest, NonStunAndMalformedDatagrams) {
    Events *ev;
    KelStunEndpoint *e = Endpoint(Udp(), &ev);
    int peerPort = 0;
    int peer = PlainSocket(host, SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    sockaddr_storage to;
    socklen_t toLen = Sockaddr(host, PortOf(e), &to);
    const Bytes rtp = {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(sendto(peer, rtp.data(), rtp.size(), 0, reinterpret_cast<sockaddr *>(&to), toLen),
              static_cast<ssize_t>(rtp.size()));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(ev->mutex);
        return ev->nonStun.size() == 1;
    }));
    EXPECT_EQ(ev->nonStun[0], rtp);
    // A request with a 6-byte MAPPED-ADDRESS gets a 400 back and is not passed up.
    Bytes bad = {0x00, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                 0x00, 0x01, 0x00, 0x06, 0, 1, 0, 1, 1, 2, 0, 0};
    ASSERT_EQ(sendto(peer, bad.data(), bad.size(), 0, reinterpret_cast<sockaddr *>(&to), toLen),
              static_cast<ssize_t>(bad.size()));
    KelUint8 reply[2048];
    ssize_t n = recv(peer, reply, sizeof reply, 0);
    ASSERT_GE(n, 20);
    Buffer buf(Bytes(reply, reply + n), A);
    KelStunMessage r;
    KelBool sendError;
    ASSERT_NE(KelStunMessageConstructFromBuffer(&r, buf.get(), true, &sendError, A), nullptr);
    EXPECT_EQ(r.type, 0x0111);
    EXPECT_EQ(Bytes(reply + 4, reply + 20), Bytes(bad.begin() + 4, bad.begin() + 20));
    const KelStunAttribute *error = KelStunMessageFindAttribute(&r, KEL_STUN_ATTRIBUTE_ErrorCode);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(KelStunErrorGetCode(KelStunAttributeGetErrorCode(error)), 400);
    KelStunMessageDestruct(&r);
    EXPECT_EQ(ev->Messages(), 0u);
    close(peer);
}

INSTANTIATE_TEST_SUITE_P(Loopback, StunEndpointTest, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
