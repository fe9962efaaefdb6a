// Two protocol stacks back to back on one socket/timer loop, over loopback
// TCP and UDP and through a fake tunnel.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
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
        EXPECT_EQ(results.bodies, (std::vector<std::string>{"<re><one a=\"&amp;\"></one></re>",
                                                            "<re><two></two></re>", "<re><three></three></re>"}));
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
    EXPECT_EQ(s.connections, 1u);
    KelRemoteEntityRemoveReference(toB);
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

TEST_F(KelProtocolStackTest, SendingWithoutAConnectionOrAddressFails) {
    KelTransactionConfig reliable;
    KelTransactionConfigConstructReliable(&reliable);
    Build(&a, "kel:a", Tcp(), &reliable);
    EXPECT_FALSE(KelProtocolStackStart(&a.stack));
    EXPECT_EQ(KelProtocolStackFindRemote(&a.stack, "kel:nobody"), nullptr);
    EXPECT_EQ(KelProtocolStackGetRemoteTunnel(&a.stack, "kel:t", nullptr), nullptr);
    EXPECT_EQ(log->Count("Cannot create remote: Tunnel mode not configured"), 1u);
}

// A tunnel that hands each packet straight to the other stack and reports
// delivery at once.
struct FakeTunnel {
    KelPsTunnel base;
    KelRemoteEntity *remote;
    KelProtocolStack *peer;
    std::atomic<int> *packets;
};

KelBool FakeTunnelSend(KelPsTunnel *tunnel, const char *bytes, KelSizeT length, KelVector_KelTransactionPtr *ts) {
    auto *f = reinterpret_cast<FakeTunnel *>(tunnel);
    ++*f->packets;
    KelProtocolStackProcessPacketFromTunnel(f->peer, bytes, length, nullptr);
    KelRemoteEntityTunnelSendAck(f->remote, true, ts);
    return true;
}
void FakeTunnelDestroy(KelPsTunnel *tunnel) { delete reinterpret_cast<FakeTunnel *>(tunnel); }
const KelPsTunnelPlugIn fakeTunnelPlugIn = {FakeTunnelSend, FakeTunnelDestroy};

struct TunnelPeers {
    KelProtocolStack *a;
    KelProtocolStack *b;
    std::atomic<int> packets{0};
} *tunnelPeers = nullptr;

KelPsTunnel *CreateFakeTunnel(KelRemoteEntity *remote, void *, KelAllocator *) {
    auto *f = new FakeTunnel{};
    KelPsTunnelConstructBase(&f->base, &fakeTunnelPlugIn);
    f->remote = remote;
    f->peer = remote->stack == tunnelPeers->a ? tunnelPeers->b : tunnelPeers->a;
    f->packets = &tunnelPeers->packets;
    return &f->base;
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
    ASSERT_TRUE(keltest::WaitFor([&] { return results.count.load() == 1; }, [&] { return results.count.load(); }));
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        EXPECT_EQ(results.bodies[0], "<re><t></t></re>");
    }
    EXPECT_GE(peers.packets.load(), 2);
    KelRemoteEntityRemoveReference(toB);
    KelProtocolStackStop(&a.stack);
    KelProtocolStackStop(&b.stack);
    tunnelPeers = nullptr;
}

}  // namespace
