// Two protocol stacks back to back on one socket/timer loop, over loopback
// TCP and UDP and through a fake tunnel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestXmllint.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

void MakeAddress(KelTransportAddress *a, KelTransport *t, const char *text) {
    KelSocketAddress sa;
    ASSERT_NE(KelSocketAddressConstructCStr(&sa, text), nullptr) << text;
    ASSERT_NE(KelTransportAddressConstructFromSocketAddress(a, t, &sa), nullptr);
}

// One endpoint: a stack with one listener, answering every request with
// "<re>" + body.
struct Endpoint {
    KelProtocolStack stack{};
    KelTransportSocket *listener = nullptr;
    std::string uri;
    std::atomic<int> requests{0};
    bool answer = true;

    static void OnRequest(KelProtocolStack *, KelRemoteEntity *remote, KelTransaction *t, const KelRequest *request,
                          void *self) {
        auto *e = static_cast<Endpoint *>(self);
        ++e->requests;
        if (!e->answer) {
            KelRemoteEntitySendResponse(remote, nullptr, t);
            return;
        }
        std::string body = std::string("<re>") + KelRequestGetUnparsed(request) + "</re>";
        KelResponse response;
        KelResponseConstruct(&response, body.c_str(), 0, KelMallocAllocatorGet());
        KelRemoteEntitySendResponse(remote, &response, t);
        KelResponseDestruct(&response);
    }

    bool Build(const char *name, KelTimerManager *timers, KelTransport *transport, const KelTransactionConfig *config) {
        uri = name;
        if (KelProtocolStackConstruct(&stack, timers, this, KelMallocAllocatorGet()) == nullptr) {
            return false;
        }
        KelProtocolStackRegisterRequestCallback(&stack, OnRequest);
        if (transport != nullptr) {
            KelProtocolStackRegisterTransport(&stack, transport, config);
            KelTransportAddress local;
            MakeAddress(&local, transport, "127.0.0.1:0");
            listener = KelProtocolStackAddListener(&stack, name, transport, &local);
            KelTransportAddressDestruct(&local);
            if (listener == nullptr) {
                return false;
            }
        }
        return KelProtocolStackStart(&stack);
    }
    void Address(KelTransportAddress *a) { KelProtocolStackGetListenerAddress(&stack, listener, a); }
};

struct Results {
    std::mutex mutex;
    std::vector<std::string> bodies;  // "" for a failure
    std::atomic<int> count{0};

    static KelBool OnResult(KelTransaction *, const KelResponse *response, void *self) {
        auto *r = static_cast<Results *>(self);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->bodies.push_back(response != nullptr ? KelResponseGetUnparsed(response) : "");
        ++r->count;
        return true;
    }
};


// A plain blocking TCP peer on loopback that speaks the packet framing.
struct RawPeer {
    int fd = -1;
    RawPeer() : fd(socket(AF_INET, SOCK_STREAM, 0)) {}  // not connected yet
    explicit RawPeer(int port) : RawPeer() {
        if (!Connect(port)) {
            close(fd);
            fd = -1;
        }
    }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;
    // Connections from this source address of the loopback range (before Connect).
    bool BindSource(const std::string &ip) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        return fd >= 0 && inet_pton(AF_INET, ip.c_str(), &a.sin_addr) == 1 &&
               bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    }
    // Whether the peer closed; never waits.
    bool ClosedNow() {
        char byte;
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    bool Connect(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    }
    ~RawPeer() {
        if (fd >= 0) {
            close(fd);
        }
    }
    static std::string Frame(const std::string &payload, KelUint32 announced) {
        std::string f = "KE";
        f += '\0';
        f += '\0';
        for (int shift = 24; shift >= 0; shift -= 8) {
            f += static_cast<char>((announced >> shift) & 0xff);
        }
        return f + payload;
    }
    static std::string Frame(const std::string &payload) {
        return Frame(payload, static_cast<KelUint32>(payload.size()));
    }
    bool Write(const std::string &bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until text appears (true) or the peer closes (false).
    bool ReadUntil(const std::string &text, std::string *seen) {
        char buffer[4096];
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen->find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return false;
            }
            seen->append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    bool WaitClosed() {
        std::string ignored;
        return !ReadUntil(std::string(1, '\x7f') + "never", &ignored);
    }
};

int PortOfListener(Endpoint *e) {
    KelTransportAddress a;
    e->Address(&a);
    int port = KelTransportAddressGetAddress(&a)->port;
    KelTransportAddressDestruct(&a);
    return port;
}

int NewConnectionCount(KelProtocolStack *s) {
    KelMutexLock(&s->mutex);
    int n = 0;
    for (KelStackConnectionNode *node = s->newConnections.next; node != &s->newConnections; node = node->next) {
        ++n;
    }
    KelMutexUnlock(&s->mutex);
    return n;
}

class KelProtocolStackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelProtocolStackInitialize());
        log = std::make_unique<keltest::LogCapture>("info@KelProtocolStack,info@KelProtocolStackStats");
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "Stack test loop", KelThreadGetPriorityMax(), KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt = true;
        timers = KelSocketTimerLoopGetTimerManager(&loop);
    }
    void TearDown() override {
        // Stop the engine thread first: a stack destructed while it runs can
        // close a connection whose peer stack, on that thread, is still
        // reacting to the close (it drops its remote) while the main thread
        // tears that peer stack down.
        if (loopBuilt && loop.state != KEL_SOCKET_TIMER_LOOP_STOPPED_) {
            KelSocketTimerLoopStop(&loop);
        }
        for (Endpoint *e : built) {
            KelProtocolStackDestruct(&e->stack);
        }
        if (tcpBuilt) {
            KelTcpTransportDestruct(&tcp);
        }
        if (udpBuilt) {
            KelUdpTransportDestruct(&udp);
        }
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        log.reset();
        KelProtocolStackUninitialize();
    }

    KelTransport *Tcp() {
        if (!tcpBuilt) {
            tcpBuilt = KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), KelMallocAllocatorGet()) != nullptr;
        }
        return KelTcpTransportGetTransport(&tcp);
    }
    KelTransport *Udp() {
        if (!udpBuilt) {
            udpBuilt = KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), KelMallocAllocatorGet()) != nullptr;
        }
        return KelUdpTransportGetTransport(&udp);
    }
    void Build(Endpoint *e, const char *name, KelTransport *t, const KelTransactionConfig *c) {
        ASSERT_TRUE(e->Build(name, timers, t, c));
        built.push_back(e);
    }
    KelRemoteEntity *RemoteOf(Endpoint *from, Endpoint *to, KelTransport *t) {
        KelTransportAddress a;
        to->Address(&a);
        KelRemoteEntity *r = KelProtocolStackGetRemote(&from->stack, to->uri.c_str(), t, &a);
        KelTransportAddressDestruct(&a);
        return r;
    }
    static KelTransaction *Request(KelRemoteEntity *r, const char *body, Results *results) {
        KelRequest request;
        KelRequestConstruct(&request, body, 0, KelMallocAllocatorGet());
        KelTransaction *t = KelRemoteEntitySendRequest(r, &request, Results::OnResult, results);
        KelRequestDestruct(&request);
        return t;
    }
    KelTransactionStatistics StatsOf(Endpoint *e, const char *uri) {
        KelTransactionStatistics s{};
        KelRemoteEntity *r = KelProtocolStackFindRemote(&e->stack, uri);
        if (r != nullptr) {
            KelRemoteEntityGetStatistics(r, &s);
            KelRemoteEntityRemoveReference(r);
        }
        return s;
    }

    std::unique_ptr<keltest::LogCapture> log;
    KelSocketTimerLoop loop{};
    bool loopBuilt = false;
    KelTimerManager *timers = nullptr;
    KelTcpTransport tcp{};
    bool tcpBuilt = false;
    KelUdpTransport udp{};
    bool udpBuilt = false;
    std::vector<Endpoint *> built;
    Endpoint a, b;
};

TEST_F(KelProtocolStackTest, RequestsAndResponsesOverTcp) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&a, "kel:a", Tcp(), &reliable);
    Build(&b, "kel:b", Tcp(), &reliable);
    KelRemoteEntity *toB = RemoteOf(&a, &b, Tcp());
    ASSERT_NE(toB, nullptr);
    Results results;
    // Three requests in a row travel in one packet and are answered.
    ASSERT_NE(Request(toB, "<one a=\"&amp;\"></one>", &results), nullptr);
    ASSERT_NE(Request(toB, "<two></two>", &results), nullptr);
    ASSERT_NE(Request(toB, "<three></three>", &results), nullptr);
    ASSERT_TRUE(keltest::WaitFor([&] { return results.count.load() == 3; }, [&] { return results.count.load(); }));
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        // The order across the wait for the connection is not promised.
        std::vector<std::string> bodies = results.bodies;
        std::sort(bodies.begin(), bodies.end());
        EXPECT_EQ(bodies, (std::vector<std::string>{"<re><one a=\"&amp;\"></one></re>", "<re><three></three></re>",
                                                    "<re><two></two></re>"}));
    }
    // B made a remote for A from the inbound connection and answered over
    // it; with no transaction left, B released that remote.
    EXPECT_EQ(b.requests.load(), 3);
    ASSERT_TRUE(keltest::WaitFor([&] {
        KelRemoteEntity *toA = KelProtocolStackFindRemote(&b.stack, "kel:a");
        if (toA != nullptr) {
            KelRemoteEntityRemoveReference(toA);
        }
        return toA == nullptr;
    }));
    KelTransactionStatistics s;
    KelRemoteEntityGetStatistics(toB, &s);
    EXPECT_EQ(s.requestsSent, 3u);
    EXPECT_EQ(s.responsesReceived, 3u);
    // B drops its remote, and with it the connection, once it has nothing
    // left: a request that reaches it after that rides a second connection.
    EXPECT_GE(s.connections, 1u);
    EXPECT_LE(s.connections, 2u);
    KelRemoteEntityRemoveReference(toB);
}

// A peer that closes the connection while a request still waits in the
// packet being filled (the send delay not over) does not fail the request:
// it goes out on the next connection and is answered there.
TEST_F(KelProtocolStackTest, ARequestWaitingInItsPacketOutlivesThePeerClosing) {
    KelTransactionConfig delayed;
    KelTransactionConfigConstructReliable(&delayed);
    delayed.SendDelay = 2000 * 1000000LL;
    Build(&a, "kel:a", Tcp(), &delayed);
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t atLength = sizeof(at);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&at), sizeof(at)), 0);
    ASSERT_EQ(listen(server, 4), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&at), &atLength), 0);
    auto acceptOne = [&] {
        pollfd p{server, POLLIN, 0};
        return poll(&p, 1, 60000) == 1 ? accept(server, nullptr, nullptr) : -1;
    };
    KelTransportAddress address;
    MakeAddress(&address, Tcp(), ("127.0.0.1:" + std::to_string(ntohs(at.sin_port))).c_str());
    KelRemoteEntity *toRaw = KelProtocolStackGetRemote(&a.stack, "kel:raw", Tcp(), &address);
    KelTransportAddressDestruct(&address);
    ASSERT_NE(toRaw, nullptr);
    Results results;
    KelTransaction *t = Request(toRaw, "<hello></hello>", &results);
    ASSERT_NE(t, nullptr);
    RawPeer first;
    close(first.fd);
    first.fd = acceptOne();
    ASSERT_GE(first.fd, 0);
    // Nothing answers yet, so the transaction lives on through this wait.
    ASSERT_TRUE(keltest::WaitFor([&] {
        const KelTransactionState state = KelTransactionGetState(t);
        return state == KEL_TRANSACTIONSTATE_REQUESTQUEUED || state == KEL_TRANSACTIONSTATE_REQUESTSENT;
    }));
    close(first.fd);
    first.fd = -1;
    RawPeer second;
    close(second.fd);
    second.fd = acceptOne();
    ASSERT_GE(second.fd, 0);
    std::string seen;
    ASSERT_TRUE(second.ReadUntil("</packet>", &seen)) << seen;
    const size_t id = seen.find("transactionId=\"");
    ASSERT_NE(id, std::string::npos) << seen;
    const std::string transactionId = seen.substr(id + 15, seen.find('"', id + 15) - (id + 15));
    ASSERT_TRUE(second.Write(RawPeer::Frame("<packet srcUri=\"kel:raw\" dstUri=\"kel:a\" version=\"2\"><response "
                                            "transactionId=\"" + transactionId + "\"><ok></ok></response></packet>")));
    ASSERT_TRUE(keltest::WaitFor([&] { return results.count.load() == 1; }));
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        EXPECT_EQ(results.bodies, std::vector<std::string>{"<ok></ok>"});
    }
    KelTransactionStatistics s;
    KelRemoteEntityGetStatistics(toRaw, &s);
    EXPECT_EQ(s.connections, 2u);
    EXPECT_EQ(s.requestSendFailures, 0u);
    KelRemoteEntityRemoveReference(toRaw);
    close(server);
}

TEST_F(KelProtocolStackTest, UdpResponsesAreAcknowledgedByTheNextPacket) {
    KelTransactionConfig unreliable;
    KelTransactionConfigConstructUnreliable(&unreliable);
    Build(&a, "kel:a", Udp(), &unreliable);
    Build(&b, "kel:b", Udp(), &unreliable);
    KelRemoteEntity *toB = RemoteOf(&a, &b, Udp());
    ASSERT_NE(toB, nullptr);
    Results results;
    ASSERT_NE(Request(toB, "<x/>", &results), nullptr);
    ASSERT_TRUE(keltest::WaitFor([&] { return results.count.load() == 1; }, [&] { return results.count.load(); }));
    // The ack waits in A's packet; the next request carries it.
    EXPECT_EQ(StatsOf(&b, "kel:a").responsesAcked, 0u);
    ASSERT_NE(Request(toB, "<y/>", &results), nullptr);
    ASSERT_TRUE(keltest::WaitFor([&] { return results.count.load() == 2 && StatsOf(&b, "kel:a").responsesAcked >= 1; },
                                 [&] { return results.count.load(); }));
    EXPECT_EQ(StatsOf(&b, "kel:a").responsesAcked, 1u);
    KelRemoteEntityRemoveReference(toB);
}

// A remote made again for a peer (the old one released) goes on with fresh
// transaction ids: the peer still keeps its answers to the old ones against
// duplicates and would hand an old answer to a new request.
TEST_F(KelProtocolStackTest, RemoteMadeAgainNeverReusesTransactionIds) {
    KelTransactionConfig unreliable;
    KelTransactionConfigConstructUnreliable(&unreliable);
    Build(&a, "kel:a", Udp(), &unreliable);
    Build(&b, "kel:b", Udp(), &unreliable);
    Results results;
    for (const char *body : {"<first/>", "<second/>"}) {
        KelRemoteEntity *toB = RemoteOf(&a, &b, Udp());
        ASSERT_NE(toB, nullptr);
        const int before = results.count.load();
        ASSERT_NE(Request(toB, body, &results), nullptr);
        ASSERT_TRUE(keltest::WaitFor([&] { return results.count.load() == before + 1; }));
        KelRemoteEntityRemoveReference(toB);
        // A's remote is gone before the next one is made; B still knows A.
        ASSERT_TRUE(keltest::WaitFor([&] {
            KelRemoteEntity *r = KelProtocolStackFindRemote(&a.stack, "kel:b");
            if (r != nullptr) {
                KelRemoteEntityRemoveReference(r);
            }
            return r == nullptr;
        }));
    }
    std::lock_guard<std::mutex> lock(results.mutex);
    EXPECT_EQ(results.bodies, (std::vector<std::string>{"<re><first></first></re>", "<re><second></second></re>"}));
    EXPECT_EQ(b.requests.load(), 2);
}

// A stack stopped while its requests still wait for answers fails them at
// once and lets its remotes go, whether or not the loop still runs; it can
// then be destroyed.
class KelProtocolStackStopTest : public KelProtocolStackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KelProtocolStackStopTest, StoppingWithUnansweredRequestsFailsThem) {
    const bool loopRuns = GetParam();
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    b.answer = false;
    Build(&a, "kel:a", Tcp(), &reliable);
    Build(&b, "kel:b", Tcp(), &reliable);
    KelRemoteEntity *r = RemoteOf(&a, &b, Tcp());
    ASSERT_NE(r, nullptr);
    Results results;
    ASSERT_NE(Request(r, "<one/>", &results), nullptr);
    ASSERT_NE(Request(r, "<two/>", &results), nullptr);
    ASSERT_TRUE(keltest::WaitFor([&] { return b.requests.load() == 2; }));
    KelRemoteEntityRemoveReference(r);
    if (!loopRuns) {
        KelSocketTimerLoopStop(&loop);
    }
    KelProtocolStackStop(&a.stack);
    EXPECT_EQ(results.count.load(), 2);
    std::lock_guard<std::mutex> lock(results.mutex);
    EXPECT_EQ(results.bodies, (std::vector<std::string>{"", ""}));
}

INSTANTIATE_TEST_SUITE_P(Loop, KelProtocolStackStopTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Running" : "Stopped";
                         });

// Releasing a remote's last reference never waits for the "DeleteRemotes"
// thread: here that thread is held inside the first remote's stop while
// many more remotes (more than any fixed queue would take) are released.
TEST_F(KelProtocolStackTest, ReleasesNeverWaitForTheDeleteThread) {
    KelTransactionConfig unreliable;
    KelTransactionConfigConstructUnreliable(&unreliable);
    Build(&b, "kel:b", Udp(), &unreliable);
    KelTransportAddress address;
    MakeAddress(&address, Udp(), "127.0.0.1:9");
    std::vector<KelRemoteEntity *> remotes;
    for (int i = 0; i < 40; ++i) {
        const std::string uri = "kel:r" + std::to_string(i);
        remotes.push_back(KelProtocolStackGetRemote(&b.stack, uri.c_str(), Udp(), &address));
        ASSERT_NE(remotes.back(), nullptr);
    }
    KelTransportAddressDestruct(&address);
    // The delete thread blocks on the first remote's mutex, held here.
    KelMutexLock(&remotes[0]->mutex);
    KelRemoteEntityRemoveReference(remotes[0]);
    std::atomic<bool> released{false};
    keltest::Threads releaser;
    releaser.Start([&] {
        for (size_t i = 1; i < remotes.size(); ++i) {
            KelRemoteEntityRemoveReference(remotes[i]);
        }
        released = true;
    });
    const bool done = keltest::WaitFor([&] { return released.load(); });
    KelMutexUnlock(&remotes[0]->mutex);
    releaser.Join();
    EXPECT_TRUE(done);
}

TEST_F(KelProtocolStackTest, SendingWithoutAConnectionOrAddressFails) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&a, "kel:a", Tcp(), &reliable);
    EXPECT_FALSE(KelProtocolStackStart(&a.stack));
    EXPECT_EQ(KelProtocolStackFindRemote(&a.stack, "kel:nobody"), nullptr);
    EXPECT_EQ(KelProtocolStackGetRemoteTunnel(&a.stack, "kel:t", nullptr), nullptr);
    EXPECT_EQ(log->Count("Cannot create remote: Tunnel mode not configured"), 1u);
}

// A tunnel that queues each packet; the test thread carries it to the other
// stack and then reports its delivery, with no lock of either stack held.
struct FakeTunnel;
struct TunnelPeers {
    KelProtocolStack *a;
    KelProtocolStack *b;
    std::mutex mutex;
    struct InFlight {
        FakeTunnel *from;
        std::string packet;
        KelVector_KelTransactionPtr *transactions;
    };
    std::vector<InFlight> inFlight;
    std::atomic<int> packets{0};
} *tunnelPeers = nullptr;

struct FakeTunnel {
    KelPsTunnel base;
    KelRemoteEntity *remote;
    KelProtocolStack *peer;
};

KelBool FakeTunnelSend(KelPsTunnel *tunnel, const char *bytes, KelSizeT length, KelVector_KelTransactionPtr *ts) {
    auto *f = reinterpret_cast<FakeTunnel *>(tunnel);
    std::lock_guard<std::mutex> lock(tunnelPeers->mutex);
    tunnelPeers->inFlight.push_back({f, std::string(bytes, length), ts});
    ++tunnelPeers->packets;
    return true;
}
void FakeTunnelDestroy(KelPsTunnel *tunnel) { delete reinterpret_cast<FakeTunnel *>(tunnel); }
const KelPsTunnelPlugIn fakeTunnelPlugIn = {FakeTunnelSend, FakeTunnelDestroy};

KelPsTunnel *CreateFakeTunnel(KelRemoteEntity *remote, void *, KelAllocator *) {
    auto *f = new FakeTunnel{};
    KelPsTunnelConstructBase(&f->base, &fakeTunnelPlugIn);
    f->remote = remote;
    f->peer = remote->stack == tunnelPeers->a ? tunnelPeers->b : tunnelPeers->a;
    return &f->base;
}

// Carries every queued packet; true when one was carried.
bool CarryTunnelPackets() {
    std::vector<TunnelPeers::InFlight> batch;
    {
        std::lock_guard<std::mutex> lock(tunnelPeers->mutex);
        batch.swap(tunnelPeers->inFlight);
    }
    for (auto &p : batch) {
        KelProtocolStackProcessPacketFromTunnel(p.from->peer, p.packet.data(), p.packet.size(), nullptr);
        KelRemoteEntityTunnelSendAck(p.from->remote, true, p.transactions);
    }
    return !batch.empty();
}

TEST_F(KelProtocolStackTest, TunnelModeCarriesPacketsThroughTheTunnel) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    ASSERT_NE(KelProtocolStackConstruct(&a.stack, timers, &a, KelMallocAllocatorGet()), nullptr);
    built.push_back(&a);
    ASSERT_NE(KelProtocolStackConstruct(&b.stack, timers, &b, KelMallocAllocatorGet()), nullptr);
    built.push_back(&b);
    TunnelPeers peers;
    peers.a = &a.stack;
    peers.b = &b.stack;
    tunnelPeers = &peers;
    KelProtocolStackSetTunnelInfo(&a.stack, "kel:a", &reliable, CreateFakeTunnel);
    KelProtocolStackSetTunnelInfo(&b.stack, "kel:b", &reliable, CreateFakeTunnel);
    KelProtocolStackRegisterRequestCallback(&b.stack, Endpoint::OnRequest);
    ASSERT_TRUE(KelProtocolStackStart(&a.stack));
    ASSERT_TRUE(KelProtocolStackStart(&b.stack));
    KelRemoteEntity *toB = KelProtocolStackGetRemoteTunnel(&a.stack, "kel:b", nullptr);
    ASSERT_NE(toB, nullptr);
    Results results;
    ASSERT_NE(Request(toB, "<t></t>", &results), nullptr);
    ASSERT_TRUE(keltest::WaitFor(
        [&] {
            CarryTunnelPackets();
            return results.count.load() == 1;
        },
        [&] { return peers.packets.load(); }));
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        EXPECT_EQ(results.bodies[0], "<re><t></t></re>");
    }
    EXPECT_GE(peers.packets.load(), 2);
    while (CarryTunnelPackets()) {
    }
    KelRemoteEntityRemoveReference(toB);
    KelProtocolStackStop(&a.stack);
    KelProtocolStackStop(&b.stack);
    {
        std::lock_guard<std::mutex> lock(peers.mutex);
        EXPECT_TRUE(peers.inFlight.empty());
    }
    tunnelPeers = nullptr;
}

TEST_F(KelProtocolStackTest, ParseErrorDropsOnlyItsOwnMessage) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&b, "kel:b", Tcp(), &reliable);
    RawPeer peer(PortOfListener(&b));
    ASSERT_GE(peer.fd, 0);
    std::string good = RawPeer::Frame("<packet srcUri=\"kel:raw\" dstUri=\"kel:b\" version=\"2\"><request "
                                      "transactionId=\"1\"><hello></hello></request></packet>");
    std::string bytes = RawPeer::Frame("<packet srcUri=\"kel:raw\" <<broken") + good;
    // Three writes that cut through the header and the document.
    ASSERT_TRUE(peer.Write(bytes.substr(0, 5)));
    ASSERT_TRUE(peer.Write(bytes.substr(5, 60)));
    ASSERT_TRUE(peer.Write(bytes.substr(65)));
    std::string seen;
    ASSERT_TRUE(peer.ReadUntil("</packet>", &seen)) << seen;
    EXPECT_NE(seen.find("<packet srcUri=\"kel:b\" dstUri=\"kel:raw\" version=\"2\"><response transactionId=\"1\">"
                        "<re><hello></hello></re></response></packet>"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.substr(0, 4), std::string("KE\0\0", 4));
    EXPECT_EQ(b.requests.load(), 1);
    EXPECT_EQ(log->Find("Syntax Error: Line 1, Column").size(), 1u);
}

// Packets whose URIs or bodies hold what XML cannot carry are refused, so
// nothing of them is echoed; the answer to the valid packet after them is a
// document xmllint accepts, its UTF-8 text intact.
TEST_F(KelProtocolStackTest, TextXmlCannotCarryIsRefusedAndAnswersStayWellFormed) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&b, "kel:b", Tcp(), &reliable);
    RawPeer peer(PortOfListener(&b));
    ASSERT_GE(peer.fd, 0);
    auto packet = [](const std::string &src, const std::string &id, const std::string &body) {
        return RawPeer::Frame("<packet srcUri=\"" + src + "\" dstUri=\"kel:b\" version=\"2\"><request transactionId=\"" +
                              id + "\"><hello>" + body + "</hello></request></packet>");
    };
    std::string bytes = packet("kel:\xC0\x80raw", "1", "x") + packet("kel:raw\xFF\xC3", "2", "x") +
                        packet("kel:raw", "3", "\xED\xA0\x80") + packet("kel:raw", "4", "a\x01") +
                        packet("kel:raw", "5", "caf\xC3\xA9 \xF0\x9F\x98\x80");
    ASSERT_TRUE(peer.Write(bytes));
    std::string seen;
    ASSERT_TRUE(peer.ReadUntil("</packet>", &seen)) << seen;
    ASSERT_GT(seen.size(), 8u);
    const std::string document = seen.substr(8);
    EXPECT_NE(document.find("<response transactionId=\"5\"><re><hello>caf\xC3\xA9 \xF0\x9F\x98\x80</hello></re>"),
              std::string::npos)
        << document;
    EXPECT_EQ(b.requests.load(), 1);
    EXPECT_EQ(log->Find("Syntax Error").size(), 4u);
    if (!KelTestXmllintAvailable()) {
        GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
    }
    std::string report;
    EXPECT_EQ(KelTestXmllintValidate(document, "", &report), 0) << report << "\n" << document;
}

TEST_F(KelProtocolStackTest, PacketLargerThanTheReceiveLimitClosesTheConnection) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&b, "kel:b", Tcp(), &reliable);
    b.stack.receiveLimit = 1024;
    RawPeer peer(PortOfListener(&b));
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(peer.Write(RawPeer::Frame("<packet", 1025)));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_EQ(NewConnectionCount(&b.stack), 0);
}

// Wakes the loop with a timer due now; it runs every timer due on the way.
bool RunDueTimers(KelTimerManager *timers) {
    std::atomic<bool> woken{false};
    KelTimer wake;
    KelTimerConstruct(
        &wake, [](KelTimer *, void *flag) { static_cast<std::atomic<bool> *>(flag)->store(true); }, &woken, timers);
    KelTimerStartAbsolute(&wake, KelTimeGetCurrentMonotonicTime());
    const bool ran = keltest::WaitFor([&] { return woken.load(); });
    KelTimerDestruct(&wake);
    return ran;
}

// Sends a request on client and waits for its answer; the stack's send timers
// need the test clock to move on a little.
bool Served(RawPeer *client, KelTimerManager *timers) {
    const std::string request = RawPeer::Frame("<packet srcUri=\"kel:raw\" dstUri=\"kel:b\" version=\"2\"><request "
                                               "transactionId=\"1\"><hello></hello></request></packet>");
    if (!client->Write(request)) {
        return false;
    }
    std::string seen;
    for (int step = 0; step < 200 && seen.find("</packet>") == std::string::npos; ++step) {
        KelTimeAdvanceTestClock_(50LL * 1000000);
        if (!RunDueTimers(timers)) {
            return false;
        }
        pollfd p{client->fd, POLLIN, 0};
        char buffer[4096];
        const ssize_t n = poll(&p, 1, 20) > 0 ? recv(client->fd, buffer, sizeof buffer, 0) : 0;
        if (n > 0) {
            seen.append(buffer, static_cast<size_t>(n));
        }
    }
    return seen.find("<response transactionId=\"1\">") != std::string::npos;
}

// Runs in a child process whose descriptor limit leaves the stack room for
// twenty connections; thirty peers each send part of a header and then
// nothing. From one address, sixteen of them are kept and the rest refused at
// once, and a client from another address is served at once. From thirty
// addresses, they fill the room and the rest are refused at once, as is a client then (it
// never waits in the backlog); ten seconds on the silent ones are closed
// without any new connection arriving, and the next client is served. 0 on
// success.
int OutOfDescriptorsChild(KelProtocolStack *stack, KelTimerManager *timers, int port, bool oneAddress) {
    constexpr int kAttackers = 30;
    constexpr int kHeadroom = 20;
    std::vector<std::unique_ptr<RawPeer>> attackers;
    for (int i = 0; i < kAttackers; ++i) {
        attackers.push_back(std::make_unique<RawPeer>());
        if (!oneAddress && !attackers.back()->BindSource("127.0.0." + std::to_string(10 + i))) {
            std::fprintf(stderr, "cannot bind an attacker's source address\n");
            return 1;
        }
    }
    RawPeer refused, client;
    if (!refused.BindSource("127.0.0.100") || !client.BindSource("127.0.0.101")) {
        std::fprintf(stderr, "cannot bind a client's source address\n");
        return 1;
    }
    int highest = std::max(refused.fd, client.fd);
    for (const auto &a : attackers) {
        highest = std::max(highest, a->fd);
    }
    // Every number below the limit but the last kHeadroom is taken: holes
    // are filled first.
    std::vector<int> fillers;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "cannot open /dev/null\n");
            return 1;
        }
        if (fd > highest) {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(highest + 1 + kHeadroom);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr, "setrlimit failed\n");
        return 1;
    }
    KelTimeSetTestClock_(true, 5000LL * 1000000000LL);
    for (const auto &a : attackers) {
        if (!a->Connect(port) || !a->Write(RawPeer::Frame("<packet", 100))) {
            std::fprintf(stderr, "attacker could not connect\n");
            return 2;
        }
    }
    auto closedAttackers = [&] {
        return static_cast<int>(
            std::count_if(attackers.begin(), attackers.end(), [](const auto &a) { return a->ClosedNow(); }));
    };
    // Each attacker is either kept or refused at once: none waits in the backlog.
    if (!keltest::WaitFor([&] { return NewConnectionCount(stack) + closedAttackers() == kAttackers; })) {
        std::fprintf(stderr, "%d connections kept, %d attackers refused\n", NewConnectionCount(stack), closedAttackers());
        return 3;
    }
    const int kept = NewConnectionCount(stack);
    if (oneAddress ? kept != static_cast<int>(kelProtocolStackMaxNewConnectionsPerAddress)
                   : kept == 0 || kept > kHeadroom) {
        std::fprintf(stderr, "%d connections kept\n", kept);
        return 3;
    }
    if (oneAddress) {
        if (!client.Connect(port) || !Served(&client, timers)) {
            std::fprintf(stderr, "client from another address not served at once\n");
            return 4;
        }
        KelTimeSetTestClock_(false, 0);
        return 0;
    }
    if (!refused.Connect(port) || !keltest::WaitFor([&] { return refused.ClosedNow(); })) {
        std::fprintf(stderr, "a client was left waiting while out of descriptors\n");
        return 5;
    }
    // Ten seconds on, the silent connections close by their timer alone.
    KelTimeAdvanceTestClock_(10LL * 1000000000LL);
    if (!RunDueTimers(timers) || !keltest::WaitFor([&] { return NewConnectionCount(stack) == 0; })) {
        std::fprintf(stderr, "the silent connections were not closed on time (%d left)\n", NewConnectionCount(stack));
        return 6;
    }
    if (!client.Connect(port) || !Served(&client, timers)) {
        std::fprintf(stderr, "client not served once the silent connections closed\n");
        return 7;
    }
    KelTimeSetTestClock_(false, 0);
    return 0;
}

TEST_F(KelProtocolStackTest, OutOfDescriptorsNewPeersAreRefusedAtOnceAndServedOnceSilentOnesClose) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&b, "kel:b", Tcp(), &reliable);
    const int port = PortOfListener(&b);
    EXPECT_EXIT(std::_Exit(OutOfDescriptorsChild(&b.stack, timers, port, false)), ::testing::ExitedWithCode(0), "");
}

TEST_F(KelProtocolStackTest, OneAddressCannotHoldTheListener) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&b, "kel:b", Tcp(), &reliable);
    const int port = PortOfListener(&b);
    EXPECT_EXIT(std::_Exit(OutOfDescriptorsChild(&b.stack, timers, port, true)), ::testing::ExitedWithCode(0), "");
}

TEST_F(KelProtocolStackTest, IdleInboundConnectionIsClosedWhenANewerOneArrivesTenSecondsLater) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&b, "kel:b", Tcp(), &reliable);
    const int port = PortOfListener(&b);
    KelTimeSetTestClock_(true, 5000LL * 1000000000LL);
    RawPeer first(port);
    ASSERT_TRUE(keltest::WaitFor([&] { return NewConnectionCount(&b.stack) == 1; }));
    KelTimeAdvanceTestClock_(10LL * 1000000000LL - 1);
    RawPeer second(port);
    ASSERT_TRUE(keltest::WaitFor([&] { return NewConnectionCount(&b.stack) == 2; }));
    EXPECT_TRUE(log->Find("No data received on connection from").empty());
    KelTimeAdvanceTestClock_(1);
    RawPeer third(port);
    ASSERT_TRUE(keltest::WaitFor([&] { return NewConnectionCount(&b.stack) == 2; }));
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_EQ(log->Find("No data received on connection from 127.0.0.1:").size(), 1u);
    KelTimeSetTestClock_(false, 0);
}

}  // namespace
