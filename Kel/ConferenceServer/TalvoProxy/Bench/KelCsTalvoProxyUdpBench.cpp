// Datagrams through the proxy-server UDP transport (UdpData over TCP to the
// in-process fake proxy server, which sends them from its UDP socket) beside
// a direct loopback UDP pair (anchor): batches of 32 datagrams of 200 and
// 1,200 bytes, each batch received by a plain UDP socket before the next.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyUdpTransport.h"
#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestUdp.h"
#include "Kel/Testing/Peers/KelTestTalvoProxyServer.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

constexpr int kBatch = 32;

void Require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::abort();
    }
}

// The receiving end: a loopback UDP socket with room for a batch.
struct UdpEnd : keltest::LoopbackUdp {
    UdpEnd() {
        const int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    bool ReceiveBatch() {
        for (int i = 0; i < kBatch; ++i) {
            if (!Receive(&scratch, 5000)) {
                return false;
            }
        }
        return true;
    }
    std::vector<uint8_t> scratch;
};

// The transport over TCP on a socket/timer loop, with one socket and one
// connection to the receiving end, built once.
struct Ours {
    Ours() {
        Require(KelCsTalvoProxyInitialize() && KelCsTlsInitialize(), "modules");
        KelAllocator *a = KelMallocAllocatorGet();
        Require(KelSocketTimerLoopConstruct(&loop, "Proxy UDP bench loop", KelThreadGetPriorityMax(), a) != nullptr,
                "loop");
        Require(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), a) != nullptr, "TCP");
        server = new keltest::TestTalvoProxyServer;
        KelString proxy;
        KelStringConstructCStr(&proxy, server->Address().c_str(), a);
        Require(KelCsTalvoProxyUdpTransportConstruct(&udp, nullptr, KelTcpTransportGetTransport(&tcp), false, nullptr,
                                                     true, &proxy, KelSocketTimerLoopGetTimerManager(&loop),
                                                     a) != nullptr,
                "UDP transport");
        KelStringDestruct(&proxy);
        KelTransport *t = KelCsTalvoProxyUdpTransportGetTransport(&udp);
        KelTransportAddress local;
        Require(KelTransportAddressConstructFromString(&local, t, "0.0.0.0:0", 9) != nullptr, "local address");
        socket = KelTransportCreateSocket(t, &local);
        KelTransportAddressDestruct(&local);
        Require(socket != nullptr, "socket on the proxy server");
        KelTransportReceiverPlugInConstruct(&plugIn, nullptr, nullptr, nullptr, nullptr, Packet);
        KelTransportReceiverConstructBase(&receiver, &plugIn);
        Require(KelTransportSocketStart(socket, &receiver), "start");
        const std::string to = "127.0.0.1:" + std::to_string(end.port);
        KelTransportAddress remote;
        Require(KelTransportAddressConstructFromString(&remote, t, to.c_str(), to.size()) != nullptr, "remote");
        KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
        connection = KelTransportSocketCreateConnection(socket, &remote, nullptr, &status);
        KelTransportAddressDestruct(&remote);
        Require(connection != nullptr, "connection");
    }
    static void Packet(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                       const KelTransportAddress *, const KelTransportPacketInfo *) {}

    KelSocketTimerLoop loop;
    KelTcpTransport tcp;
    keltest::TestTalvoProxyServer *server = nullptr;
    KelCsTalvoProxyUdpTransport udp;
    KelTransportReceiver receiver;
    KelTransportReceiverPlugIn plugIn;
    KelTransportSocket *socket = nullptr;
    KelTransportConnection *connection = nullptr;
    UdpEnd end;
};

Ours &TheOurs() {
    static Ours *ours = new Ours;  // lives to the end of the program
    return *ours;
}

void BM_ProxyUdpDatagrams_ours(benchmark::State &state) {
    Ours &o = TheOurs();
    const std::vector<char> payload(static_cast<size_t>(state.range(0)), 'd');
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (!KelTransportConnectionSend(o.connection, payload.data(), payload.size())) {
                state.SkipWithError("send failed");
                return;
            }
        }
        if (!o.end.ReceiveBatch()) {
            state.SkipWithError("datagrams lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ProxyUdpDatagrams_anchor(benchmark::State &state) {
    static UdpEnd from, to;
    const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 'd');
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            from.SendTo(to.port, payload);
        }
        if (!to.ReceiveBatch()) {
            state.SkipWithError("datagrams lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_ProxyUdpDatagrams_ours)->Name("BM_ProxyUdpDatagrams/ours")->Arg(200)->Arg(1200)->UseRealTime();
BENCHMARK(BM_ProxyUdpDatagrams_anchor)->Name("BM_ProxyUdpDatagrams/anchor")->Arg(200)->Arg(1200)->UseRealTime();
