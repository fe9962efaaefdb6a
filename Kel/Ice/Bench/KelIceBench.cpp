// ICE benchmarks, in real time on loopback.
//
// BM_IceConnect/ours/N and BM_IceConnect/anchor/N: from the start of checking
// to a nominated pair on both sides, for a controlling agent with N local
// interfaces (loopback aliases 127.0.0.1 ... N) against a peer with one; ours
// is two of our agents, the anchor two libnice agents (RFC 5245 mode) on one
// GLib context. Both pace their checks by a 20 ms Ta, so the ratio shows how
// many ticks each needs and what each costs beyond them.
//
// BM_IceKeepalivePeriod/ours: the CPU time of one keepalive period of three
// connected streams (two components each) on one session.
#include <benchmark/benchmark.h>
#include <nice/agent.h>

#include <ctime>
#include <string>
#include <vector>

#include "Kel/Ice/KelIce.h"
#include "Kel/Ice/KelIceMediaStream.h"
#include "Kel/Ice/KelIceMultimediaSession.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

constexpr KelTime kMs = 1000000;

// Transports and timers driven by the calling thread.
struct Net {
    KelAllocator *a = KelMallocAllocatorGet();
    KelSocketEngine engine;
    KelTimerManager timers;
    KelUdpTransport udp;
    Net() {
        KelSocketEngineConstruct(&engine, a);
        KelTimerManagerConstruct(&timers, 64, 1, a);
        KelUdpTransportConstruct(&udp, &engine, a);
    }
    ~Net() {
        KelUdpTransportDestruct(&udp);
        KelTimerManagerDestruct(&timers);
        KelSocketEngineDestruct(&engine);
    }
    // One turn: due timers, then the sockets until the next expiry (at most cap away).
    void Turn(KelTime cap = kMs) {
        KelTime next = KelTimerManagerExecute(&timers, 0);
        KelTime now = KelTimeGetCurrentMonotonicTime();
        KelSocketEngineExecute(&engine, next < now + cap ? next : now + cap);
    }
};

KelTransportAddress Local(Net *net, int i) {
    std::string text = "127.0.0." + std::to_string(i) + ":0";
    KelSocketAddress sa;
    KelSocketAddressConstructCStr(&sa, text.c_str());
    KelTransportAddress t;
    KelTransportAddressConstructFromSocketAddress(&t, &net->udp.base, &sa);
    return t;
}

struct Side {
    KelIceMultimediaSession session;
    std::vector<KelIceMediaStream *> streams;
    int done = 0;
};

void OnChecked(KelIceMediaStream *, KelBool, void *userData) { ++static_cast<Side *>(userData)->done; }

void Build(Net *net, Side *side, bool offerer, int interfaces, int firstIp, int streams) {
    KelIceMultimediaSessionConstruct(&side->session, &net->timers, net->a);
    KelIceMultimediaSessionSetOfferer(&side->session, offerer);
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, net->a);
    for (int i = 0; i < interfaces; ++i) {
        KelTransportAddress t = Local(net, firstIp + i);
        KelVectorPushBack(&v, &t);
        KelTransportAddressDestruct(&t);
    }
    for (int s = 0; s < streams; ++s) {
        auto *stream = new KelIceMediaStream;
        KelIceMediaStreamConstruct(stream, 2, &side->session, &v, nullptr, nullptr, nullptr, net->a);
        KelIceMediaStreamStartAddressGathering(stream, nullptr, nullptr);
        side->streams.push_back(stream);
    }
    KelVectorDestruct(&v);
}

void Learn(Net *net, Side *side, Side *peer) {
    for (size_t s = 0; s < side->streams.size(); ++s) {
        const char *u;
        const char *p;
        KelBool lite;
        KelIceMediaStreamGetLocalIceState(peer->streams[s], &u, &p, &lite);
        KelIceMediaStreamSetRemoteIceState(side->streams[s], u, p, lite);
        for (KelUint32 c = 1; c <= 2; ++c) {
            KelVector_KelTransportAddress v;
            KelVectorConstructDefault(&v, net->a);
            KelIceMediaStreamGetLocalAddresses(peer->streams[s], c, &v, true);
            KelIceMediaStreamSetRemoteAddresses(side->streams[s], c, &v);
            KelVectorDestruct(&v);
        }
    }
}

void Destroy(Side *side) {
    for (KelIceMediaStream *s : side->streams) {
        KelIceMediaStreamDestruct(s);
        delete s;
    }
    KelIceMultimediaSessionDestruct(&side->session);
}

void BM_IceConnectOurs(benchmark::State &state) {
    KelIceInitialize();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Net net;
        Side a;
        Side b;
        Build(&net, &a, true, n, 1, 1);
        Build(&net, &b, false, 1, 100, 1);
        Learn(&net, &a, &b);
        Learn(&net, &b, &a);
        state.ResumeTiming();
        KelIceMediaStreamStartConnectivityChecking(a.streams[0], OnChecked, &a);
        KelIceMediaStreamStartConnectivityChecking(b.streams[0], OnChecked, &b);
        while (a.done == 0 || b.done == 0) {
            net.Turn();
        }
        state.PauseTiming();
        Destroy(&a);
        Destroy(&b);
        state.ResumeTiming();
    }
    KelIceUninitialize();
}

struct NiceSide {
    NiceAgent *agent = nullptr;
    guint stream = 0;
    int selected = 0;
};

void NiceSelected(NiceAgent *, guint, guint, gchar *, gchar *, gpointer user) { ++static_cast<NiceSide *>(user)->selected; }
void NiceReceive(NiceAgent *, guint, guint, guint, gchar *, gpointer) {}

void NiceBuild(GMainContext *ctx, NiceSide *side, bool controlling, int interfaces, int firstIp) {
    side->agent = nice_agent_new(ctx, NICE_COMPATIBILITY_RFC5245);
    g_object_set(side->agent, "controlling-mode", controlling, "upnp", FALSE, nullptr);
    for (int i = 0; i < interfaces; ++i) {
        NiceAddress addr;
        nice_address_init(&addr);
        nice_address_set_from_string(&addr, ("127.0.0." + std::to_string(firstIp + i)).c_str());
        nice_agent_add_local_address(side->agent, &addr);
    }
    g_signal_connect(side->agent, "new-selected-pair", G_CALLBACK(NiceSelected), side);
    side->stream = nice_agent_add_stream(side->agent, 2);
    for (guint c = 1; c <= 2; ++c) {
        nice_agent_attach_recv(side->agent, side->stream, c, ctx, NiceReceive, nullptr);
    }
    nice_agent_gather_candidates(side->agent, side->stream);
}

void NiceLearn(NiceSide *side, NiceSide *peer) {
    gchar *u = nullptr;
    gchar *p = nullptr;
    nice_agent_get_local_credentials(peer->agent, peer->stream, &u, &p);
    nice_agent_set_remote_credentials(side->agent, side->stream, u, p);
    g_free(u);
    g_free(p);
    for (guint c = 1; c <= 2; ++c) {
        GSList *list = nice_agent_get_local_candidates(peer->agent, peer->stream, c);
        nice_agent_set_remote_candidates(side->agent, side->stream, c, list);
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
}

void BM_IceConnectAnchor(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        GMainContext *ctx = g_main_context_new();
        NiceSide a;
        NiceSide b;
        NiceBuild(ctx, &a, true, n, 1);
        NiceBuild(ctx, &b, false, 1, 100);
        for (int i = 0; i < 100; ++i) {
            g_main_context_iteration(ctx, FALSE);
        }
        state.ResumeTiming();
        NiceLearn(&a, &b);
        NiceLearn(&b, &a);
        while (a.selected < 2 || b.selected < 2) {
            g_main_context_iteration(ctx, TRUE);
        }
        state.PauseTiming();
        g_object_unref(a.agent);
        g_object_unref(b.agent);
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        g_main_context_unref(ctx);
        state.ResumeTiming();
    }
}

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Three connected streams; the keepalive period shortened to 200 ms so that
// a period fits an iteration. The CPU time of one period is the counter.
void KeepalivePeriods(benchmark::State &state) {
    Net net;
    Side a;
    Side b;
    Build(&net, &a, true, 1, 1, 3);
    Build(&net, &b, false, 1, 100, 3);
    for (Side *s : {&a, &b}) {
        KelIceMultimediaSessionSetKeepaliveTimeInterval(&s->session, 200 * kMs);
    }
    Learn(&net, &a, &b);
    Learn(&net, &b, &a);
    for (int s = 0; s < 3; ++s) {
        KelIceMediaStreamStartConnectivityChecking(a.streams[s], OnChecked, &a);
        KelIceMediaStreamStartConnectivityChecking(b.streams[s], OnChecked, &b);
    }
    while (a.done < 3 || b.done < 3) {
        net.Turn();
    }
    double cpu = 0;
    for (auto _ : state) {
        double start = CpuSeconds();
        KelTime end = KelTimeGetCurrentMonotonicTime() + 200 * kMs;
        while (KelTimeGetCurrentMonotonicTime() < end) {
            net.Turn(end - KelTimeGetCurrentMonotonicTime());
        }
        cpu += CpuSeconds() - start;
    }
    state.counters["cpu_us_per_period"] = benchmark::Counter(cpu * 1e6 / static_cast<double>(state.iterations()));
    Destroy(&a);
    Destroy(&b);
}

void BM_IceKeepalivePeriodOurs(benchmark::State &state) {
    KelIceInitialize();
    KeepalivePeriods(state);
    KelIceUninitialize();
}

BENCHMARK(BM_IceKeepalivePeriodOurs)->Name("BM_IceKeepalivePeriod/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK(BM_IceConnectOurs)->Name("BM_IceConnect/ours")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_IceConnectAnchor)->Name("BM_IceConnect/anchor")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
