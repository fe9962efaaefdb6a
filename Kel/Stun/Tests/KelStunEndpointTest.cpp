/*
 * Drives a STUN endpoint over real loopback sockets, UDP and TCP, and checks both the bytes on the
 * wire and what its callbacks report. A fixture owns the loop, the transports and the endpoints
 * made by its helper, each paired with an Events record that is the endpoint's user data.
 * Callbacks append to that record, and tests poll it until the expected count appears. Timing
 * tests switch to a test clock before sending and then step it to chosen moments. A derived
 * fixture runs coturn as an independent peer and skips its tests where that is not installed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/KelUdpTransport.h"

// Passed to posix_spawnp so that a child inherits this process's environment, including PATH.
// POSIX leaves the declaration to the program.
extern char **environ;

using namespace stuntest;

namespace {

// Polls cond about once a millisecond until it holds or limit has passed. The limit is measured on
// the real steady clock, so stepping the Kel test clock neither shortens nor stretches it. cond
// runs at least once and usually many times, so it may do work itself, as the drain lambdas do. A
// condition of the form count == n fails by timeout if the count jumps past n.
bool WaitFor(const std::function<bool()> &cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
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
    // Clears the fields that are not set below, such as the IPv6 flow label and scope id.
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
    // Port 0 asks the system for a free port, and getsockname reads the choice back into the same
    // ss. On failure the result is -1 and *port is left untouched. The caller closes the
    // descriptor, which is blocking unless the test changes that.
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
    // Guards the vectors below, which callbacks fill while the test thread looks at them. It is
    // not recursive, so the hooks and the endpoint's close function must be called without it.
    std::mutex mutex;
    std::vector<Bytes> messages;  // encoded copies of received messages
    // Gets one entry for each message and one for each failure. An index here matches messages or
    // failures only as long as a test's endpoint reports just one of the two kinds.
    std::vector<void *> requestData;
    std::vector<KelStunEndpointRequestStatus> failures;
    std::vector<Bytes> nonStun;
    // Atomic because OnClosed counts without taking the mutex.
    std::atomic<int> closed{0};
    std::vector<KelStunConnection *> accepted;  // inbound connections, closed by the test
    // Answers requests when set (runs on the engine thread).
    std::function<void(KelStunEndpoint *, KelStunMessage *, KelStunConnection *)> responder;
    // Runs in the closed callback when set (on the engine thread).
    std::function<void(KelStunEndpoint *, KelStunConnection *)> onClosed;

    // Takes the lock just for the count, so it can be polled from WaitFor while callbacks keep
    // appending.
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
    // The responder runs before the lock is taken, because it may call CloseAccepted, which locks
    // the same mutex. It also runs before the message is recorded, so once a server's Messages()
    // reaches n, its responder has finished with the n-th message.
    if (KelStunMessageGetClass(m) == KEL_STUN_MESSAGE_CLASS_Request && ev->responder) {
        ev->responder(e, m, c);
    }
    std::lock_guard<std::mutex> lock(ev->mutex);
    // Copies the bytes, since the received buffer is only lent for the duration of the callback.
    // The copy is made after the responder, so the buffer has to stay valid even when the
    // responder has closed the connection.
    ev->messages.push_back(ToBytes(received));
    ev->requestData.push_back(requestData);
}

void OnNonStun(KelStunEndpoint *e, const KelUint8 *data, KelSizeT length, KelStunConnection *, void *,
               const KelTransportPacketInfo *) {
    auto *ev = static_cast<Events *>(KelStunEndpointGetUserData(e));
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->nonStun.emplace_back(data, data + length);
}

// Runs for a timeout as well as for a stop. Stopping requests or closing their connection calls it
// before the stopping call returns, so a thread that holds the Events mutex must not do either.
void OnFailed(KelStunEndpoint *e, KelStunEndpointRequestStatus status, void *requestData) {
    auto *ev = static_cast<Events *>(KelStunEndpointGetUserData(e));
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->failures.push_back(status);
    ev->requestData.push_back(requestData);
}

void *OnNewConnection(KelStunEndpoint *e, KelStunConnection *c) {
    auto *ev = static_cast<Events *>(KelStunEndpointGetUserData(e));
    std::lock_guard<std::mutex> lock(ev->mutex);
    // Remembers the inbound connection because the user has to close it. TearDown closes whatever
    // is still listed here, and CloseAccepted takes an entry out earlier.
    ev->accepted.push_back(c);
    return e;
}

void OnClosed(KelStunEndpoint *e, KelStunConnection *c, void *) {
    auto *ev = static_cast<Events *>(KelStunEndpointGetUserData(e));
    // Counts before running the hook, and holds no lock, so that the hook may close the connection
    // through CloseAccepted.
    ev->closed++;
    if (ev->onClosed) {
        ev->onClosed(e, c);
    }
}

// Closes an inbound connection that the test no longer has to close.
void CloseAccepted(KelStunEndpoint *e, KelStunConnection *c) {
    auto *ev = static_cast<Events *>(KelStunEndpointGetUserData(e));
    {
        std::lock_guard<std::mutex> lock(ev->mutex);
        // Takes the connection off the list before closing it, otherwise TearDown would close it a
        // second time. The lock ends with this block, because closing can call back into OnFailed,
        // which needs it.
        ev->accepted.erase(std::remove(ev->accepted.begin(), ev->accepted.end(), c), ev->accepted.end());
    }
    KelStunEndpointCloseConnection(e, c);
}

// The XOR-MAPPED-ADDRESS of an encoded response, as text.
std::string MappedAddress(const Bytes &bytes, KelAllocator *allocator) {
    // Parses the recorded bytes afresh, so the check covers what was on the wire and not the
    // endpoint's own message object. The fallback texts "(not STUN)" and "(none)" can equal no
    // address, so a comparison fails with a readable reason.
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
    // The remote address of the connection is the source address the request came from, which is
    // what a Binding response has to report.
    KelTransportAddress remote;
    ASSERT_TRUE(KelTransportConnectionGetRemoteAddress(KelStunConnectionGetTransportConnection(c), &remote));
    KelStunMessage response;
    ASSERT_NE(KelStunMessageConstructResponse(&response, KEL_STUN_MESSAGE_CLASS_SuccessResponse, request, allocator),
              nullptr);
    KelStunAttribute a;
    // The transaction id is needed because an IPv6 address is XORed with the magic cookie followed
    // by that id. For IPv4 the cookie alone is enough.
    ASSERT_NE(KelStunAttributeConstructXorMappedAddress(&a, KelTransportAddressGetAddress(&remote),
                                                        KelStunMessageGetTransactionId(request), allocator),
              nullptr);
    EXPECT_TRUE(KelStunMessageAddAttribute(&response, &a));
    KelStunAttributeDestruct(&a);
    if (!key.empty()) {
        // The order of the attributes matters. MESSAGE-INTEGRITY covers what stands before it, so
        // the address must already be in the message, and FINGERPRINT has to be the last
        // attribute.
        EXPECT_TRUE(KelStunMessageAddMessageIntegrity(&response, key.data(), key.size(), true, allocator));
    }
    EXPECT_TRUE(KelStunMessageAddFingerprint(&response, allocator));
    EXPECT_TRUE(KelStunEndpointSendResponse(e, &response, c, false));
    KelStunMessageDestruct(&response);
    KelTransportAddressDestruct(&remote);
}

// Fixture for one loopback address, given as the test parameter. It owns the loop, both transports
// and whatever endpoints and sockets a test makes through Endpoint(), so tests only clean up their
// messages, the connections they opened and their plain sockets.
class StunEndpointTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok);
        host = GetParam();
        A = KelMallocAllocatorGet();
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "STUN test loop", KelThreadGetPriorityMax(), A), nullptr);
        // A failed ASSERT leaves SetUp early, yet gtest still runs TearDown. This flag and
        // transportsBuilt tell TearDown which objects were really constructed.
        loopBuilt = true;
        ASSERT_NE(KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), A), nullptr);
        ASSERT_NE(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), A), nullptr);
        transportsBuilt = true;
    }
    void TearDown() override {
        // Tears down in reverse order of dependence: connections, endpoint, the Events its
        // callbacks write to, sockets, transports, and last the loop whose engine and timers
        // served them.
        for (auto &[endpoint, events] : endpoints) {
            // Inbound connections belong to the user: closed before the endpoint goes.
            std::vector<KelStunConnection *> accepted;
            {
                std::lock_guard<std::mutex> lock(events->mutex);
                // Moves the list out under the lock and closes the connections after releasing it.
                // A close can report stopped requests through OnFailed, which locks the same mutex
                // and would otherwise deadlock.
                accepted.swap(events->accepted);
            }
            for (KelStunConnection *c : accepted) {
                KelStunEndpointCloseConnection(endpoint, c);
            }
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
        // Goes back to real time only after the loop is gone, so no timer sees the jump. Without
        // this the test clock would stay on for the tests that run later in the process.
        if (testClock) {
            KelTimeSetTestClock_(false, 0);
        }
    }

    KelTransport *Udp() { return KelUdpTransportGetTransport(&udp); }
    KelTransport *Tcp() { return KelTcpTransportGetTransport(&tcp); }

    // Builds the fixture's host with the given port as an address of transport t. Port 0 serves
    // for binding to a port the system picks. The caller destructs the address.
    void MakeAddress(KelTransportAddress *a, KelTransport *t, int port) {
        KelSocketAddress sa;
        ASSERT_NE(KelSocketAddressConstructCStr(&sa, HostPort(host, port).c_str()), nullptr);
        ASSERT_NE(KelTransportAddressConstructFromSocketAddress(a, t, &sa), nullptr);
    }

    // An endpoint on a new socket of transport t (active for TCP).
    // responder, when given, is in place before the endpoint can receive.
    KelStunEndpoint *Endpoint(KelTransport *t, Events **events, const char *credential = nullptr,
                              bool listening = false,
                              std::function<void(KelStunEndpoint *, KelStunMessage *, KelStunConnection *)> responder = {}) {
        KelTransportAddress a;
        MakeAddress(&a, t, 0);
        // A TCP endpoint that will open connections needs an active socket, while a listening one
        // keeps the default mode. UDP has no such distinction.
        if (t == Tcp() && !listening) {
            KelTransportAddressSetConnectionMode(&a, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
        }
        KelTransportSocket *s = KelTransportCreateSocket(t, &a);
        KelTransportAddressDestruct(&a);
        // ASSERT macros work only in functions returning void, so a failure is recorded here and
        // handled by an explicit return. In that case *events is not set, and the caller must not
        // use it.
        EXPECT_NE(s, nullptr);
        if (s == nullptr) {
            return nullptr;
        }
        // Registered at once, so TearDown destroys the socket even if the steps after it fail.
        sockets.emplace_back(t, s);
        *events = new Events;
        (*events)->responder = std::move(responder);
        auto *e = new KelStunEndpoint;
        EXPECT_NE(KelStunEndpointConstruct(e, t, s, true, credential, credential ? strlen(credential) : 0, OnMessage,
                                           OnNonStun, OnFailed, OnNewConnection, nullptr, OnClosed,
                                           KelSocketTimerLoopGetTimerManager(&loop), *events, A),
                  nullptr);
        endpoints.emplace_back(e, *events);
        return e;
    }

    // Finds the port the system chose, since Endpoint() always binds to port 0. Returns 0 if the
    // socket has no address to give.
    int PortOf(KelStunEndpoint *e) {
        KelTransportAddress a;
        EXPECT_TRUE(KelTransportSocketGetLocalAddress(e->socket, &a));
        int port = KelTransportAddressGetAddress(&a) ? KelTransportAddressGetAddress(&a)->port : 0;
        KelTransportAddressDestruct(&a);
        return port;
    }

    // Opens an outbound connection from e to port on the fixture's host, over the endpoint's own
    // transport. The test closes it with KelStunEndpointCloseConnection before TearDown destroys
    // the endpoint.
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
        // A timer of our own, due exactly at target, marks the point where the manager has caught
        // up. Advancing the clock alone would prove nothing, as the timers run on another thread.
        KelTimer sentinel;
        KelTimerConstruct(
            &sentinel, [](KelTimer *, void *flag) { static_cast<std::atomic<bool> *>(flag)->store(true); }, &fired,
            KelSocketTimerLoopGetTimerManager(&loop));
        KelTimerStartAbsolute(&sentinel, target);
        EXPECT_TRUE(WaitFor([&] { return fired.load(); }));
        // Sentinel and flag live on this stack frame, so the timer has to be destructed before the
        // function returns.
        KelTimerDestruct(&sentinel);
    }

    // Has to come before the first request of a test, so that the start time and the timers are on
    // the same clock. Time then stands still at 1000 seconds until AdvanceTo moves it.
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
    // Endpoints with their records, both owned here and deleted in TearDown.
    std::vector<std::pair<KelStunEndpoint *, Events *>> endpoints;
    std::vector<std::pair<KelTransport *, KelTransportSocket *>> sockets;
};

TEST_P(StunEndpointTest, UdpRetransmissionScheduleThenTimeout) {
    StartTestClock();
    int peerPort = 0;
    int peer = PlainSocket(host, SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    // Non-blocking, so that drain can empty the socket and return instead of waiting for the next
    // datagram.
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
    // Only its address is used, to recognise the request again in the failure callback.
    int tag;
    ASSERT_TRUE(KelStunEndpointSendRequest(e, &m, c, nullptr, 0, &tag, &status));
    EXPECT_EQ(status, KEL_STUN_ENDPOINT_REQUEST_STATUS_NotSent);
    ASSERT_TRUE(WaitFor([&] { return drain() == 1; }));
    // The same id again while it is outstanding is refused.
    EXPECT_FALSE(KelStunEndpointSendRequest(e, &m, c, nullptr, 0, &tag, &status));
    // Send times in milliseconds after the first send. The gaps double from 100: 100, 200, 400,
    // 800, 1600 and 3200, so the sums are 100, 300, 700, 1500, 3100 and 6300.
    const int schedule[] = {100, 300, 700, 1500, 3100, 6300};
    int expected = 1;
    for (int at : schedule) {
        SCOPED_TRACE(at);
        // One tick before the deadline the count must still be the old one. The next step lands on
        // the deadline and expects exactly one more datagram.
        AdvanceTo(start + KelTimeMsecs(at) - 1);
        drain();
        EXPECT_EQ(received.load(), expected);
        AdvanceTo(start + KelTimeMsecs(at));
        ++expected;
        EXPECT_TRUE(WaitFor([&] { return drain() == expected; }));
    }
    // The request is given up 1600 ms after the last send, 16 times the first gap: 6300 + 1600 =
    // 7900.
    AdvanceTo(start + KelTimeMsecs(7900) - 1);
    EXPECT_EQ(ev->Failures(), 0u);
    AdvanceTo(start + KelTimeMsecs(7900));
    ASSERT_TRUE(WaitFor([&] { return ev->Failures() == 1; }));
    EXPECT_EQ(ev->failures[0], KEL_STUN_ENDPOINT_REQUEST_STATUS_Timeout);
    EXPECT_EQ(ev->requestData[0], &tag);
    // Goes far beyond the timeout to show that nothing more happens: 7 datagrams remain the total,
    // the first send plus 6 repeats, and the failure is not reported twice.
    AdvanceTo(start + KelTimeMsecs(20000));
    EXPECT_EQ(drain(), 7);
    EXPECT_EQ(ev->Failures(), 1u);
    // A request that has timed out is no longer known to the endpoint, so there is nothing left to
    // stop.
    EXPECT_FALSE(KelStunEndpointStopRequest(e, KelStunMessageGetTransactionId(&m)));
    KelStunMessageDestruct(&m);
    KelStunEndpointCloseConnection(e, c);
    close(peer);
}

// TCP delivers reliably, so a request goes out once and is not repeated. The endpoint still has to
// give up after the same 7900 ms as over UDP.
TEST_P(StunEndpointTest, TcpSendsOnceThenTimesOut) {
    StartTestClock();
    int peerPort = 0;
    int listener = PlainSocket(host, SOCK_STREAM, &peerPort);
    ASSERT_GE(listener, 0);
    // The system completes connections into the backlog, so the endpoint can connect and send
    // before the test gets to accept.
    ASSERT_EQ(listen(listener, 4), 0);
    Events *ev;
    KelStunEndpoint *e = Endpoint(Tcp(), &ev);
    KelStunConnection *c = Open(e, peerPort);
    KelStunMessage m;
    Request(&m);
    KelDataBuffer wire;
    KelDataBufferConstruct(&wire, 0, A);
    // Encodes the message separately to have the exact bytes that should arrive.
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
    // Stream data may come in pieces, so got collects them until the length matches and the bytes
    // are then compared as a whole.
    ASSERT_TRUE(WaitFor([&] { return drain() == wire.length; }));
    EXPECT_EQ(got, ToBytes(&wire));
    AdvanceTo(start + KelTimeMsecs(7900) - 1);
    EXPECT_EQ(ev->Failures(), 0u);
    AdvanceTo(start + KelTimeMsecs(7900));
    ASSERT_TRUE(WaitFor([&] { return ev->Failures() == 1; }));
    EXPECT_EQ(ev->failures[0], KEL_STUN_ENDPOINT_REQUEST_STATUS_Timeout);
    // Still the length of a single copy after 7900 ms, so none of the UDP send times produced
    // another one.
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
    std::atomic<int> requests{0};
    KelAllocator *alloc = A;
    KelStunEndpoint *server =
        Endpoint(Udp(), &serverEv, nullptr, false, [&requests, alloc](KelStunEndpoint *e, KelStunMessage *m, KelStunConnection *c) {
            // The first answer carries the wrong key; later ones the right one.
            AnswerBinding(e, m, c, requests++ == 0 ? "wrong" : "secret", alloc);
        });
    Events *ev;
    KelStunEndpoint *client = Endpoint(Udp(), &ev);
    KelStunConnection *c = Open(client, PortOf(server));
    KelStunMessage m;
    Request(&m);
    KelTime start = KelTimeGetCurrentMonotonicTime();
    KelStunEndpointRequestStatus status;
    int tag;
    // The key is given as pointer and length, and 6 is the length of "secret". The endpoint checks
    // the response against it before passing the response up.
    ASSERT_TRUE(KelStunEndpointSendRequest(client, &m, c, "secret", 6, &tag, &status));
    // The server records a message after its responder has run, so at this point the answer with
    // the wrong key has been sent.
    ASSERT_TRUE(WaitFor([&] { return serverEv->Messages() == 1; }));
    // The first repeat is due at 100 ms. It reaches the server as request number 2 and gets the
    // answer with the right key. Had the bad answer ended the transaction, no repeat would come
    // and the wait below would time out.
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
    // With nothing outstanding, stopping reports false and calls no callback.
    EXPECT_FALSE(KelStunEndpointStopAllRequests(e));
    KelStunConnection *c = Open(e, peerPort);
    KelStunMessage m[3];
    KelStunEndpointRequestStatus status;
    for (auto &x : m) {
        Request(&x);
        // Each request carries the address of its own message as request data, so a report can be
        // traced to the request it belongs to.
        ASSERT_TRUE(KelStunEndpointSendRequest(e, &x, c, nullptr, 0, &x, &status));
    }
    EXPECT_TRUE(KelStunEndpointRetransmitRequest(e, KelStunMessageGetTransactionId(&m[0])));
    EXPECT_TRUE(KelStunEndpointStopRequest(e, KelStunMessageGetTransactionId(&m[0])));
    EXPECT_FALSE(KelStunEndpointStopRequest(e, KelStunMessageGetTransactionId(&m[0])));
    EXPECT_FALSE(KelStunEndpointRetransmitRequest(e, KelStunMessageGetTransactionId(&m[0])));
    // Read without waiting, because a stop reports through the callback before it returns. The
    // second stop and the retransmission, both for an id no longer known, must add nothing.
    ASSERT_EQ(ev->Failures(), 1u);
    EXPECT_EQ(ev->failures[0], KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped);
    EXPECT_EQ(ev->requestData[0], &m[0]);
    EXPECT_TRUE(KelStunEndpointStopAllRequests(e));
    // One request was stopped by itself and the remaining two by the call above, 3 in all.
    EXPECT_EQ(ev->Failures(), 3u);
    EXPECT_FALSE(KelStunEndpointStopAllRequests(e));
    // 10 seconds is past the 7900 ms timeout, so a timer left behind by a stopped request would
    // have shown up as a fourth failure.
    AdvanceTo(KelTimeGetCurrentMonotonicTime() + KelTimeSecs(10));
    EXPECT_EQ(ev->Failures(), 3u);
    for (auto &x : m) {
        KelStunMessageDestruct(&x);
    }
    KelStunEndpointCloseConnection(e, c);
    close(peer);
}

// A connection closed under outstanding requests takes them with it: each is
// reported Stopped once, and no retransmission runs on the freed connection.
// Requests on the endpoint's other connections go on.
TEST_P(StunEndpointTest, ClosingAConnectionStopsItsRequests) {
    StartTestClock();
    int peerPort = 0;
    int peer = PlainSocket(host, SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    fcntl(peer, F_SETFL, O_NONBLOCK);
    int received = 0;
    auto drain = [&] {
        char buf[2048];
        while (recv(peer, buf, sizeof buf, 0) > 0) {
            ++received;
        }
        return received;
    };
    Events *ev;
    KelStunEndpoint *e = Endpoint(Udp(), &ev);
    KelStunConnection *closing = Open(e, peerPort);
    KelStunConnection *staying = Open(e, peerPort);
    KelStunMessage m[3];
    KelStunEndpointRequestStatus status;
    const KelTime start = KelTimeGetCurrentMonotonicTime();
    for (int i = 0; i < 3; ++i) {
        Request(&m[i]);
        // Requests 0 and 1 go out on the connection that will be closed, request 2 on the one that
        // stays.
        ASSERT_TRUE(KelStunEndpointSendRequest(e, &m[i], i < 2 ? closing : staying, nullptr, 0, &m[i], &status));
    }
    ASSERT_TRUE(WaitFor([&] { return drain() == 3; }));
    KelStunEndpointCloseConnection(e, closing);
    // Both reports are already there when the close returns, so no wait is needed.
    EXPECT_EQ(ev->Failures(), 2u);
    EXPECT_FALSE(KelStunEndpointStopRequest(e, KelStunMessageGetTransactionId(&m[0])));
    // Only the staying connection's request is sent again.
    AdvanceTo(start + KelTimeMsecs(100));
    EXPECT_TRUE(WaitFor([&] { return drain() == 4; }));
    {
        std::lock_guard<std::mutex> lock(ev->mutex);
        ASSERT_EQ(ev->failures.size(), 2u);
        EXPECT_EQ(ev->failures[0], KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped);
        EXPECT_EQ(ev->failures[1], KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped);
        EXPECT_EQ((std::vector<void *>{ev->requestData[0], ev->requestData[1]}), (std::vector<void *>{&m[0], &m[1]}));
    }
    // A single jump from 100 to 7900 ms passes the send times 300, 700, 1500, 3100 and 6300. The
    // endpoint has to work through all of them before it reports the timeout.
    AdvanceTo(start + KelTimeMsecs(7900));
    ASSERT_TRUE(WaitFor([&] { return ev->Failures() == 3; }));
    EXPECT_EQ(ev->failures[2], KEL_STUN_ENDPOINT_REQUEST_STATUS_Timeout);
    EXPECT_EQ(ev->requestData[2], &m[2]);
    // Three first sends plus the six repeats of request 2 make 9. Any repeat of request 0 or 1
    // would raise the total.
    EXPECT_EQ(drain(), 3 + 6);
    for (auto &x : m) {
        KelStunMessageDestruct(&x);
    }
    KelStunEndpointCloseConnection(e, staying);
    close(peer);
}

TEST_P(StunEndpointTest, NonStunAndMalformedDatagrams) {
    Events *ev;
    KelStunEndpoint *e = Endpoint(Udp(), &ev, "cred");
    int peerPort = 0;
    int peer = PlainSocket(host, SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    sockaddr_storage to;
    socklen_t toLen = Sockaddr(host, PortOf(e), &to);
    // Starts with 0x80, whose top two bits are 10. A STUN message starts with two zero bits, so
    // this has to reach the non-STUN callback with its bytes unchanged.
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
    // The framing itself is right: the length field 0x000C is 12, made of a 4-byte attribute
    // header, 6 bytes of value and 2 of padding. Only the value is wrong, as an IPv4
    // MAPPED-ADDRESS takes 8 bytes, so the endpoint can read the transaction id and answer.
    ASSERT_EQ(sendto(peer, bad.data(), bad.size(), 0, reinterpret_cast<sockaddr *>(&to), toLen),
              static_cast<ssize_t>(bad.size()));
    KelUint8 reply[2048];
    // The socket is blocking, so this waits for the reply.
    ssize_t n = recv(peer, reply, sizeof reply, 0);
    ASSERT_GE(n, 20);
    Buffer buf(Bytes(reply, reply + n), A);
    KelStunMessage r;
    KelBool sendError;
    ASSERT_NE(KelStunMessageConstructFromBuffer(&r, buf.get(), true, &sendError, A), nullptr);
    // 0x0111 is a Binding error response. Bytes 4 to 19 hold the magic cookie and the transaction
    // id, which must be those of the request for the sender to match the two.
    EXPECT_EQ(r.type, 0x0111);
    EXPECT_EQ(Bytes(reply + 4, reply + 20), Bytes(bad.begin() + 4, bad.begin() + 20));
    const KelStunAttribute *error = KelStunMessageFindAttribute(&r, KEL_STUN_ATTRIBUTE_ErrorCode);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(KelStunErrorGetCode(KelStunAttributeGetErrorCode(error)), 400);
    // Signed with the endpoint's credential.
    EXPECT_TRUE(KelStunMessageCheckMessageIntegrity(&r, buf.get(), "cred", 4));
    KelStunMessageDestruct(&r);
    EXPECT_EQ(ev->Messages(), 0u);
    close(peer);
}

// A child process started with posix_spawn and stopped by its pid.
struct Child {
    pid_t pid = -1;
    // Returns true once the process is launched, which does not mean it is ready to serve. The
    // pointers in argv borrow from args, which outlives the spawn call.
    bool Start(const std::vector<std::string> &args, const std::string &output) {
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order they were added: descriptor 1 is opened on the output file
        // first, then 2 becomes a copy of it, so stdout and stderr end up in one file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid = -1;
        }
        return rc == 0;
    }
    // Reaps the child and returns its raw wait status, to be read with WIFEXITED and WEXITSTATUS.
    // Without a child it returns 0.
    int Wait() {
        int status = 0;
        if (pid > 0) {
            waitpid(pid, &status, 0);
            // Forgets the pid once it is reaped, since the system may give it to another process
            // and a later kill would hit that one.
            pid = -1;
        }
        return status;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            Wait();
        }
    }
};

// Asks the shell, whose command -v exits with 0 when it finds the program on PATH.
bool OnPath(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Returns the whole file, or an empty string if it cannot be opened, which is enough for its use
// in checks and failure messages.
std::string ReadFile(const std::string &path) {
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            out.append(buf, n);
        }
        std::fclose(f);
    }
    return out;
}

// A free port on both loopback addresses for UDP and TCP (checked, then released).
int FreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int port = 0;
        // Lets the system propose a port through a UDP socket on IPv4, then tries to bind that
        // number for both addresses and both socket types. One failed bind rejects the port and
        // another is proposed, up to 50 times, after which the result is 0.
        int fd = PlainSocket("127.0.0.1", SOCK_DGRAM, &port);
        if (fd < 0) {
            continue;
        }
        close(fd);
        bool ok = true;
        for (const char *h : {"127.0.0.1", "::1"}) {
            for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
                sockaddr_storage ss;
                socklen_t len = Sockaddr(h, port, &ss);
                int s = socket(ss.ss_family, type, 0);
                ok = ok && s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&ss), len) == 0;
                if (s >= 0) {
                    close(s);
                }
            }
        }
        if (ok) {
            return port;
        }
    }
    return 0;
}

// Tells whether something accepts TCP connections there. The probe connection is closed at once
// without sending anything.
bool TcpConnects(const std::string &host, int port) {
    sockaddr_storage ss;
    socklen_t len = Sockaddr(host, port, &ss);
    int s = socket(ss.ss_family, SOCK_STREAM, 0);
    bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&ss), len) == 0;
    if (s >= 0) {
        close(s);
    }
    return ok;
}

bool UdpAnswers(const std::string &host, int port) {
    sockaddr_storage ss;
    socklen_t len = Sockaddr(host, port, &ss);
    return keltest::StunBindingAnswers(ss, len);
}

// coturn as a STUN-only server on 127.0.0.1 and ::1.
class StunCoturnTest : public StunEndpointTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first because the probes below need its host. TearDown runs
        // after a skip as well, and both TearDown functions cope with a setup that ended early.
        StunEndpointTest::SetUp();
        if (!OnPath("turnserver")) {
            GTEST_SKIP() << "turnserver is not installed (Debian package coturn); skipping the real-server tests";
        }
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // string literal.
        char dirTemplate[] = "/tmp/kel_stun_coturn_XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        // Creates an empty configuration file, so the server's settings come from the command line
        // below.
        std::FILE *conf = std::fopen((dir + "/turnserver.conf").c_str(), "w");
        ASSERT_NE(conf, nullptr);
        std::fclose(conf);
        // The port is free when chosen, but another test running beside this
        // one may take it before coturn binds; then coturn never answers, and
        // a fresh port is tried.
        bool up = false;
        for (int attempt = 0; attempt < 3 && !up; ++attempt) {
            port = FreePort();
            ASSERT_NE(port, 0);
            ASSERT_TRUE(server.Start({"turnserver", "-c", dir + "/turnserver.conf", "--stun-only", "-L", "127.0.0.1",
                                      "-L", "::1", "-p", std::to_string(port), "--no-rfc5780", "--no-tls", "--no-dtls",
                                      "--no-cli", "--db", dir + "/turndb", "--pidfile", dir + "/turnserver.pid",
                                      "--log-file", dir + "/turnserver.log", "--simple-log", "--no-stdout-log"},
                                     dir + "/turnserver.out"));
            // Both TCP and UDP must work before the tests start, since there is one test for each.
            // With up to 20 seconds for each of 3 attempts, a failing setup can take a minute.
            up = WaitFor([&] { return TcpConnects(host, port) && UdpAnswers(host, port); }, std::chrono::seconds(20));
            if (!up) {
                kill(server.pid, SIGTERM);
                // Reaps the child and resets the pid, so that the next Start does not overwrite
                // the pid of a process still running.
                server.Wait();
            }
        }
        ASSERT_TRUE(up) << ReadFile(dir + "/turnserver.out");
    }
    void TearDown() override {
        // The server goes first, because its log, database and pid file are in the directory
        // removed next. dir stays empty when SetUp skipped, and then nothing is removed.
        if (server.pid > 0) {
            kill(server.pid, SIGTERM);
            server.Wait();
        }
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
        StunEndpointTest::TearDown();
    }

    // Sends a Binding request to coturn over transport t; returns the mapped address text.
    std::string Bind(KelTransport *t, std::string *local) {
        Events *ev;
        KelStunEndpoint *e = Endpoint(t, &ev);
        KelStunConnection *c = Open(e, port);
        KelStunMessage m;
        Request(&m);
        KelStunEndpointRequestStatus status;
        int tag;
        EXPECT_TRUE(KelStunEndpointSendRequest(e, &m, c, nullptr, 0, &tag, &status));
        // Kept if the wait runs out, so the caller's comparison fails with a text that says why.
        std::string mapped = "(no response)";
        if (WaitFor([&] { return ev->Messages() == 1; })) {
            EXPECT_EQ(ev->requestData[0], &tag);
            mapped = MappedAddress(ev->messages[0], A);
        }
        KelTransportAddress a;
        if (KelTransportConnectionGetLocalAddress(KelStunConnectionGetTransportConnection(c), &a) &&
            KelTransportAddressGetAddress(&a) != nullptr) {
            char text[kelSocketAddressMaxStrLen];
            KelSocketAddressAsStr(KelTransportAddressGetAddress(&a), text, sizeof text);
            *local = text;
            KelTransportAddressDestruct(&a);
        } else {
            *local = HostPort(host, PortOf(e));
        }
        EXPECT_EQ(ev->Failures(), 0u);
        KelStunMessageDestruct(&m);
        KelStunEndpointCloseConnection(e, c);
        return mapped;
    }

    std::string dir;
    int port = 0;
    Child server;
};

TEST_P(StunCoturnTest, UdpBindingGivesTheSourceAddress) {
    std::string local;
    std::string mapped = Bind(Udp(), &local);
    // Bind has just added its endpoint, so back() is the one that asked. On loopback no address
    // translation lies between, so the server must see the very port the socket is bound to.
    EXPECT_EQ(mapped, HostPort(host, PortOf(endpoints.back().first)));
}

TEST_P(StunCoturnTest, TcpBindingGivesTheConnectionAddress) {
    std::string local;
    std::string mapped = Bind(Tcp(), &local);
    // An active TCP connection gets its port when it connects, so the expected value comes from
    // the connection and not from the endpoint's socket.
    EXPECT_EQ(mapped, local);
    // rfind with position 0 matches only at the start, which makes this a prefix check. For "::1"
    // the text has to begin with "[::1]:".
    EXPECT_EQ(mapped.rfind(host.find(':') != std::string::npos ? "[" + host + "]:" : host + ":", 0), 0u) << mapped;
}

// turnutils_stunclient (from coturn) asks our endpoint, answered by a responder
// built on the message-received callback.
TEST_P(StunCoturnTest, StunClientGetsTheRightAnswerFromOurResponder) {
    if (!OnPath("turnutils_stunclient")) {
        GTEST_SKIP() << "turnutils_stunclient is not installed (Debian package coturn)";
    }
    Events *ev;
    KelAllocator *alloc = A;
    std::mutex sourceMutex;
    std::string sourcePort;
    KelStunEndpoint *e = Endpoint(Udp(), &ev, nullptr, false, [&, alloc](KelStunEndpoint *endpoint, KelStunMessage *m, KelStunConnection *c) {
        KelTransportAddress remote;
        if (KelTransportConnectionGetRemoteAddress(KelStunConnectionGetTransportConnection(c), &remote)) {
            // The responder runs on the engine thread, hence the lock. The port is stored before
            // the answer is sent, so it is there by the time the client has printed its result.
            std::lock_guard<std::mutex> lock(sourceMutex);
            sourcePort = std::to_string(KelTransportAddressGetAddress(&remote)->port);
            KelTransportAddressDestruct(&remote);
        }
        AnswerBinding(endpoint, m, c, "", alloc);
    });
    Child client;
    // The timeout command ends the client after 30 seconds, so the Wait below cannot hang if no
    // answer arrives.
    ASSERT_TRUE(client.Start({"timeout", "30", "turnutils_stunclient", "-p", std::to_string(PortOf(e)), host},
                             dir + "/stunclient.out"));
    int status = client.Wait();
    std::string out = ReadFile(dir + "/stunclient.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::lock_guard<std::mutex> lock(sourceMutex);
    ASSERT_FALSE(sourcePort.empty()) << out;
    // The client prints the address without brackets, so for "::1" and port 40000 the text looked
    // for is "UDP reflexive addr: ::1:40000".
    EXPECT_NE(out.find("UDP reflexive addr: " + host + ":" + sourcePort), std::string::npos) << out;
}

// Runs each test of the derived fixture once per address. Deriving takes over the helpers but not
// the tests of StunEndpointTest, which have their own instantiation.
INSTANTIATE_TEST_SUITE_P(Loopback, StunCoturnTest, ::testing::Values("127.0.0.1", "::1"));

TEST_P(StunEndpointTest, TcpServerEndpointAnswersOnInboundConnections) {
    Events *serverEv;
    KelAllocator *alloc = A;
    // Listening is true here, so the socket takes inbound connections. The responder answers on
    // the connection the request came in on.
    KelStunEndpoint *server =
        Endpoint(Tcp(), &serverEv, nullptr, true, [alloc](KelStunEndpoint *e, KelStunMessage *m, KelStunConnection *c) {
            AnswerBinding(e, m, c, "k", alloc);
        });
    Events *ev;
    KelStunEndpoint *client = Endpoint(Tcp(), &ev);
    KelStunConnection *c = Open(client, PortOf(server));
    KelStunEndpointRequestStatus status;
    KelStunMessage m[2];
    for (auto &x : m) {  // two requests back to back on one stream
        Request(&x);
        ASSERT_TRUE(KelStunEndpointSendRequest(client, &x, c, "k", 1, &x, &status));
    }
    // Both requests may arrive in one read, so the server has to split the stream into messages,
    // and the client must do the same with the answers.
    ASSERT_TRUE(WaitFor([&] { return ev->Messages() == 2; }));
    KelTransportAddress local;
    ASSERT_TRUE(KelTransportConnectionGetLocalAddress(KelStunConnectionGetTransportConnection(c), &local));
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(KelTransportAddressGetAddress(&local), text, sizeof text);
    KelTransportAddressDestruct(&local);
    // Both responses went over one connection, so both must name that connection's local address.
    for (const Bytes &response : ev->messages) {
        EXPECT_EQ(MappedAddress(response, A), text);
    }
    EXPECT_EQ(ev->Failures(), 0u);
    for (auto &x : m) {
        KelStunMessageDestruct(&x);
    }
    KelStunEndpointCloseConnection(client, c);
}

// A connection may be closed from inside its own message or closed
// callback; the endpoint frees it once the callback has returned and goes on
// serving other connections.
TEST_P(StunEndpointTest, ConnectionClosedFromItsOwnCallbacks) {
    for (const bool inClosed : {false, true}) {
        SCOPED_TRACE(inClosed ? "closed callback" : "message callback");
        Events *ev = nullptr;
        std::atomic<int> closedByUser{0};
        // Used in either hook. CloseAccepted takes the connection off the list, so TearDown does
        // not close it again, and the counter tells the test thread that the close has been done.
        auto closeIt = [&closedByUser](KelStunEndpoint *e, KelStunConnection *c) {
            CloseAccepted(e, c);
            ++closedByUser;
        };
        KelStunEndpoint *server = Endpoint(Tcp(), &ev, nullptr, true);
        ASSERT_NE(server, nullptr);
        // The hooks are set after the endpoint exists, which is fine because no client has
        // connected yet and so no callback can be running.
        if (inClosed) {
            ev->onClosed = closeIt;
        } else {
            ev->responder = [closeIt](KelStunEndpoint *e, KelStunMessage *, KelStunConnection *c) { closeIt(e, c); };
        }
        sockaddr_storage to;
        const socklen_t toLen = Sockaddr(host, PortOf(server), &to);
        const Bytes request = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // The second round uses a new connection to the same endpoint, which shows that closing
        // the first one from a callback did not stop the service.
        for (size_t n = 1; n <= 2; ++n) {
            int s = socket(to.ss_family, SOCK_STREAM, 0);
            ASSERT_GE(s, 0);
            ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&to), toLen), 0);
            ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
            EXPECT_TRUE(WaitFor([&] { return ev->Messages() == n; }));
            // Closed before the wait below, because in the closed-callback case it is this close
            // that makes the server run the callback.
            close(s);
            EXPECT_TRUE(WaitFor([&] { return closedByUser.load() == static_cast<int>(n); }));
        }
    }
}

// Everything the endpoint keeps comes from its allocator: each allocation
// refused in turn makes construction, opening or sending fail cleanly.
TEST_P(StunEndpointTest, AllocationFailuresFailCleanly) {
    StartTestClock();  // no retransmission runs meanwhile
    KelTransportAddress a;
    MakeAddress(&a, Udp(), 0);
    // The socket is built once with the ordinary allocator and shared by the runs, so its
    // allocations are not among those refused.
    KelTransportSocket *socket = KelTransportCreateSocket(Udp(), &a);
    KelTransportAddressDestruct(&a);
    ASSERT_NE(socket, nullptr);
    sockets.emplace_back(Udp(), socket);
    int peerPort = 0;
    const int peer = PlainSocket(host, SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    KelTransportAddress remote;
    MakeAddress(&remote, Udp(), peerPort);
    KelTestAllocator t;
    Events ev;
    // Each run builds, uses and destroys an endpoint on t. The result is true only if
    // construction, opening and sending all worked, and each earlier exit leaves behind nothing
    // that still needs destructing.
    const size_t failures = keltest::FailEachAllocation(&t, [&](size_t) {
        KelStunEndpoint e;
        if (KelStunEndpointConstruct(&e, Udp(), socket, true, "cred", 4, OnMessage, OnNonStun, OnFailed, nullptr, nullptr,
                                     OnClosed, KelSocketTimerLoopGetTimerManager(&loop), &ev, t.Get()) == nullptr) {
            return false;
        }
        bool ok = false;
        KelConnectionStatus connectionStatus;
        KelStunConnection *c = KelStunEndpointOpenConnection(&e, &remote, nullptr, nullptr, &connectionStatus);
        if (c != nullptr) {
            KelStunMessage m;
            // The message comes from the fixture's allocator, so a refusal hits the endpoint's
            // allocations and not the test's own.
            Request(&m);
            KelStunEndpointRequestStatus status;
            ok = KelStunEndpointSendRequest(&e, &m, c, "key", 3, nullptr, &status);
            KelStunMessageDestruct(&m);
            // Ends the request, which would otherwise stay outstanding as the peer does not
            // answer.
            KelStunEndpointStopAllRequests(&e);
            KelStunEndpointCloseConnection(&e, c);
        }
        KelStunEndpointDestruct(&e);
        return ok;
    });
    EXPECT_GE(failures, 6u);  // mutex, guard, credential, connection, request state, key, table
    KelTransportAddressDestruct(&remote);
    close(peer);
}

TEST_P(StunEndpointTest, StreamFramerCanBeReplacedOnAConnection) {
    Events *serverEv;
    KelAllocator *alloc = A;
    KelStunEndpoint *server =
        Endpoint(Tcp(), &serverEv, nullptr, true, [alloc](KelStunEndpoint *e, KelStunMessage *m, KelStunConnection *c) {
            AnswerBinding(e, m, c, "", alloc);
        });
    Events *ev;
    KelStunEndpoint *client = Endpoint(Tcp(), &ev);
    KelStunConnection *c = Open(client, PortOf(server));
    KelStunStreamFramer userFramer;  // a user-supplied framer (here another STUN framer)
    KelStunStreamFramerConstruct(&userFramer, A);
    // The first pass uses the user's framer. The null pointer in the second pass puts the
    // connection back on its own.
    KelStreamFramer *frames[] = {KelStunStreamFramerGetStreamFramer(&userFramer), nullptr};
    KelStunEndpointRequestStatus status;
    size_t expected = 0;
    for (KelStreamFramer *f : frames) {
        ASSERT_TRUE(KelStunEndpointSetConnectionStreamFramer(client, c, f));
        EXPECT_EQ(c->mode, f != nullptr ? KEL_STUN_CONNECTION_MODE_UserFramer : KEL_STUN_CONNECTION_MODE_OwnFramer);
        KelStunMessage m;
        Request(&m);
        ASSERT_TRUE(KelStunEndpointSendRequest(client, &m, c, nullptr, 0, nullptr, &status));
        ++expected;
        // Waits for the answer before the framer is changed again, so no half-read message is lost
        // in the swap.
        EXPECT_TRUE(WaitFor([&] { return ev->Messages() == expected; }));
        KelStunMessageDestruct(&m);
    }
    EXPECT_EQ(ev->Failures(), 0u);
    KelStunEndpointCloseConnection(client, c);
    // The framer belongs to the test and is destructed only after the connection that used it is
    // closed.
    KelStunStreamFramerDestruct(&userFramer);
}

TEST_P(StunEndpointTest, UnframableStreamEndsStunHandlingOfTheConnection) {
    Events *ev;
    KelStunEndpoint *server = Endpoint(Tcp(), &ev, nullptr, true);
    sockaddr_storage to;
    socklen_t toLen = Sockaddr(host, PortOf(server), &to);
    int s = socket(to.ss_family, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&to), toLen), 0);
    // The first byte has its top bit set, which no STUN message has. With 8 bytes, fewer than the
    // 20 of a STUN header, the framer has to refuse the stream on its start and not wait for a
    // full header.
    const KelUint8 junk[] = {0x80, 0x60, 0x00, 0x10, 1, 2, 3, 4};
    ASSERT_EQ(send(s, junk, sizeof junk, 0), static_cast<ssize_t>(sizeof junk));
    ASSERT_TRUE(WaitFor([&] { return ev->closed.load() == 1; }));
    // Later bytes on it are ignored, and the transport connection stays open.
    const Bytes request = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // MSG_NOSIGNAL turns a broken connection into an error return, so the test would fail here
    // instead of being killed by SIGPIPE.
    EXPECT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(ev->Messages(), 0u);
    EXPECT_EQ(ev->closed.load(), 1);
    close(s);
}

TEST_P(StunEndpointTest, SendsIndicationsAndNonStunPacketsButNotMisclassedMessages) {
    Events *ev;
    KelStunEndpoint *e = Endpoint(Udp(), &ev);
    int peerPort = 0;
    int peer = PlainSocket(host, SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    KelStunConnection *c = Open(e, peerPort);
    KelStunMessage indication, request;
    ASSERT_NE(KelStunMessageConstruct(&indication, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Indication, A),
              nullptr);
    Request(&request);
    // Each send function takes only its own message class: a request is neither an indication nor
    // a response, and the indication below is not a request.
    EXPECT_FALSE(KelStunEndpointSendIndication(e, &request, c));
    EXPECT_FALSE(KelStunEndpointSendResponse(e, &request, c, false));
    KelStunEndpointRequestStatus status;
    EXPECT_FALSE(KelStunEndpointSendRequest(e, &indication, c, nullptr, 0, nullptr, &status));
    ASSERT_TRUE(KelStunEndpointSendIndication(e, &indication, c));
    KelUint8 got[2048];
    // The peer reads datagrams in order of arrival, so one sent by a refused call would turn up
    // here first and fail the checks on id and type. 20 bytes are a bare header without
    // attributes.
    ssize_t n = recv(peer, got, sizeof got, 0);
    ASSERT_EQ(n, 20);
    EXPECT_EQ(Bytes(got + 4, got + 20), ToBytes(KelStunMessageGetTransactionId(&indication)));
    // The type is in network order: bytes 0x00 and 0x11 give 0x0011, a Binding indication.
    EXPECT_EQ((got[0] << 8 | got[1]), 0x0011);
    ASSERT_TRUE(KelStunEndpointSendNonStunPacket(e, "media", 5, c));
    n = recv(peer, got, sizeof got, 0);
    // A failed recv returns -1, which must not become a string length, so it counts as 0 here.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got), n > 0 ? n : 0), "media");
    // Framer changes do nothing on a datagram connection.
    EXPECT_TRUE(KelStunEndpointSetConnectionStreamFramer(e, c, nullptr));
    KelStunMessageDestruct(&indication);
    KelStunMessageDestruct(&request);
    KelStunEndpointCloseConnection(e, c);
    close(peer);
}

// Runs each test of this fixture once over IPv4 and once over IPv6, with the address handed to
// SetUp as the parameter.
INSTANTIATE_TEST_SUITE_P(Loopback, StunEndpointTest, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
