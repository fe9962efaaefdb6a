// Packets through two RTP sessions on loopback (ours: A sends, B's socket
// thread receives, unprotects and parses), plain and with SRTP, over UDP and
// framed TCP, beside the same datagrams through a plain socket pair (anchor:
// UDP sendto/recv, TCP with a 2-byte length before each packet). Real time
// per batch of packets, since ours spends half its work on the loop thread;
// the counter cpu_ns_per_packet is the process's CPU time per packet on both
// sides, less what the sending thread spends spinning while it waits.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestSupport.h"

namespace {

constexpr int kBatch = 32;  // within the default socket buffers, so nothing is dropped
constexpr int kPayload = 1200 - 12;

std::atomic<long> received{0};

long long CpuNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Process CPU per packet between construction and Report, less the spans the
// caller marks as waiting (measured on the calling thread's own clock).
struct CpuPerPacket {
    long long process = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    long long waiting = 0;
    long long waitStart = 0;
    void BeginWait() { waitStart = CpuNs(CLOCK_THREAD_CPUTIME_ID); }
    void EndWait() { waiting += CpuNs(CLOCK_THREAD_CPUTIME_ID) - waitStart; }
    void Report(benchmark::State &state, long long packets) const {
        if (packets > 0) {
            const long long used = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - process - waiting;
            state.counters["cpu_ns_per_packet"] = static_cast<double>(used) / static_cast<double>(packets);
        }
    }
};

void OnRtp(KelRtpSession *, KelRtpHeader *, KelDataBuffer *, KelBool, const KelTransportPacketInfo *) { ++received; }

struct World {
    KelAllocator *a;
    KelSocketTimerLoop loop;
    KelUdpTransport udp;
    KelTcpTransport tcp;
    KelTimerManager timers;  // never run
    SrtpFactory factory;
    // The modules stay up for the program; libsrtp's kernel is started per
    // benchmark, since the crypto benchmarks switch it between their roles.
    World() {
        if (!KelRtpInitialize()) {
            abort();
        }
        a = KelMallocAllocatorGet();
        KelSocketTimerLoopConstruct(&loop, "bench", KelThreadGetPriorityMax(), a);
        KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), a);
        KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), a);
        KelTimerManagerConstruct(&timers, 16, 1, a);
        SrtpFactoryConstruct(&factory, a);
    }
};

World &TheWorld() {
    static World w;
    return w;
}

bool Make(World &w, KelTransport *t, const KelConnection *c, KelRtpSession *s) {
    KelVector_KelTransportAddress local;
    KelVectorConstructDefault(&local, w.a);
    KelTransportAddress any;
    KelTransportAddressConstructFromString(&any, t, "127.0.0.1:0", 11);
    KelVectorPushBack(&local, &any);
    KelTransportAddressDestruct(&any);
    const bool ok = KelRtpSessionConstructFull(s, KEL_RTCP_SESSION_AVP, 1, OnRtp, nullptr, nullptr, nullptr, nullptr,
                                               &w.timers, 5000000000LL, 90000, &w.factory.base, 64000, &local, &local,
                                               nullptr, c, nullptr, nullptr, w.a) != nullptr;
    KelVectorDestruct(&local);
    return ok;
}

void Point(World &w, KelRtpSession *from, KelRtpSession *to, const KelConnection *c) {
    KelVector_KelTransportAddress rtp, rtcp;
    KelVectorConstructDefault(&rtp, w.a);
    KelVectorConstructDefault(&rtcp, w.a);
    KelTransportAddress address;
    KelRtpSessionGetActiveRtpReceiveAddress(to, &address);
    KelVectorPushBack(&rtp, &address);
    KelTransportAddressDestruct(&address);
    KelRtpSessionGetActiveRtcpReceiveAddress(to, &address);
    KelVectorPushBack(&rtcp, &address);
    KelTransportAddressDestruct(&address);
    KelRtpSessionSetDestinations(from, &rtp, &rtcp, c, nullptr);
    KelVectorDestruct(&rtp);
    KelVectorDestruct(&rtcp);
}

void Sessions(benchmark::State &state, bool tcp, bool srtp) {
    World &w = TheWorld();
    if (!SrtpPlugInInitialize()) {
        state.SkipWithError("the SRTP plug-in did not start");
        return;
    }
    KelConnection c;
    KelConnectionConstruct(&c, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVP, w.a);
    if (srtp) {
        SrtpTestAddProtection(&c, 128, 80, 80, std::vector<KelUint8>(16, 1), std::vector<KelUint8>(14, 2), w.a);
    }
    KelTransport *t = tcp ? KelTcpTransportGetTransport(&w.tcp) : KelUdpTransportGetTransport(&w.udp);
    KelRtpSession sa, sb;
    if (!Make(w, t, &c, &sa) || !Make(w, t, &c, &sb)) {
        state.SkipWithError("sessions did not start");
        KelConnectionDestruct(&c);
        SrtpPlugInUninitialize();
        return;
    }
    Point(w, &sa, &sb, &c);
    if (tcp) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            KelMutexLocker lock(&sb.mutex);
            if (sb.rtpConnection) {
                break;
            }
        }
    }
    Point(w, &sb, &sa, &c);
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, w.a);
    h.sourceId = 0xA;
    h.payloadType = 96;
    std::vector<KelUint8> payload(kPayload, 0x5A);
    received = 0;
    long target = 0;
    CpuPerPacket cpu;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            KelRtpHeaderIncrementSequenceNumber(&h);
            KelRtpSessionSendRtp(&sa, &h, payload.data(), payload.size(), KEL_TIME_INFINITE);
        }
        target += kBatch;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        cpu.BeginWait();
        while (received.load() < target) {
            if (std::chrono::steady_clock::now() > end) {
                state.SkipWithError("packets lost");
                break;
            }
            // Let the loop thread run: pinned to one core with it, a waiter
            // that only spins takes the core from the work it waits for.
            std::this_thread::yield();
        }
        cpu.EndWait();
    }
    cpu.Report(state, state.iterations() * kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
    KelRtpHeaderDestruct(&h);
    KelRtpSessionDestruct(&sa);
    KelRtpSessionDestruct(&sb);
    KelConnectionDestruct(&c);
    SrtpPlugInUninitialize();
}

void SocketPair(benchmark::State &state, bool tcp) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int rx = -1, tx = -1, listener = -1;
    if (tcp) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
        tx = socket(AF_INET, SOCK_STREAM, 0);
        connect(tx, reinterpret_cast<sockaddr *>(&a), sizeof a);
        rx = accept(listener, nullptr, nullptr);
        const int one = 1;
        setsockopt(tx, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    } else {
        rx = socket(AF_INET, SOCK_DGRAM, 0);
        bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(rx, reinterpret_cast<sockaddr *>(&a), &n);
        tx = socket(AF_INET, SOCK_DGRAM, 0);
        connect(tx, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    std::vector<KelUint8> packet(2 + 1200, 0x5A);
    packet[0] = 1200 >> 8;
    packet[1] = 1200 & 0xFF;
    std::vector<KelUint8> in(4096);
    CpuPerPacket cpu;  // recv blocks rather than spins: nothing to take off
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (tcp) {
                send(tx, packet.data(), packet.size(), 0);
            } else {
                send(tx, packet.data() + 2, 1200, 0);
            }
        }
        if (tcp) {
            size_t want = packet.size() * kBatch;
            while (want > 0) {
                const ssize_t got = recv(rx, in.data(), in.size() < want ? in.size() : want, 0);
                if (got <= 0) {
                    break;
                }
                want -= static_cast<size_t>(got);
            }
        } else {
            for (int i = 0; i < kBatch; ++i) {
                recv(rx, in.data(), in.size(), 0);
            }
        }
    }
    cpu.Report(state, state.iterations() * kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(tx);
    close(rx);
    if (listener >= 0) {
        close(listener);
    }
}

BENCHMARK_CAPTURE(Sessions, ours, false, false)->Name("BM_RtpSessionUdp/ours")->Arg(1200)->UseRealTime();
BENCHMARK_CAPTURE(Sessions, ours_srtp, false, true)->Name("BM_RtpSessionUdp/ours_srtp")->Arg(1200)->UseRealTime();
BENCHMARK_CAPTURE(SocketPair, anchor, false)->Name("BM_RtpSessionUdp/anchor")->Arg(1200)->UseRealTime();
BENCHMARK_CAPTURE(Sessions, ours_tcp, true, false)->Name("BM_RtpSessionTcp/ours")->Arg(1200)->UseRealTime();
BENCHMARK_CAPTURE(Sessions, ours_tcp_srtp, true, true)->Name("BM_RtpSessionTcp/ours_srtp")->Arg(1200)->UseRealTime();
BENCHMARK_CAPTURE(SocketPair, anchor_tcp, true)->Name("BM_RtpSessionTcp/anchor")->Arg(1200)->UseRealTime();

}  // namespace
