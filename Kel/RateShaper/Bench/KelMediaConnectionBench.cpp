// Packets through a media connection: one 1,200-byte payload per iteration
// sent by one connection (TFRC and session-sequence elements, SRTP when the
// argument is 1) and taken through the receive path of its peer on loopback
// UDP, both on the benchmark thread; CPU time per iteration is the CPU per
// packet of both ends.
// - BM_MediaConnectionPps/ours: through the media connections.
// - BM_MediaConnectionPps/anchor: the same packet between two bare RTP
//   sessions with the same keys, no elements, no receive path.
// - BM_MediaConnectionPps/anchor_udp: a raw UDP socket pair (send, receive),
//   the floor; the SRTP argument changes nothing there.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "Kel/RateShaper/Tests/KelMediaConnectionTestRig.h"
#include "Kel/Testing/KelBenchUdpPair.h"

namespace {

using keltest::MediaRig;
using keltest::MediaTransport;

constexpr size_t kPayload = 1200;

struct Packet {
    KelRtpHeader header;
    KelDataBuffer payload;
    explicit Packet(KelAllocator *a) {
        KelRtpHeaderConstruct(&header, a);
        header.sourceId = 0x1234;
        header.payloadType = 96;
        KelDataBufferConstruct(&payload, kPayload, a);
        for (size_t i = 0; i < kPayload; ++i) {
            KelDataBufferGetData(&payload)[i] = static_cast<KelUint8>(i * 7);
        }
        KelDataBufferSetLength(&payload, kPayload);
    }
    ~Packet() {
        KelDataBufferDestruct(&payload);
        KelRtpHeaderDestruct(&header);
    }
    void Next() {
        ++header.sequenceNumber;
        header.timestamp += 3000;
    }
};

// Runs the engine until the count moves; false after many quiet rounds.
template <typename Count>
bool PumpUntil(KelSocketEngine *engine, Count count, size_t target) {
    for (int i = 0; i < 100000; ++i) {
        if (count() >= target) {
            return true;
        }
        KelSocketEngineExecute(engine, 0);
    }
    return count() >= target;
}

bool BuildPair(MediaRig *rig) {
    KelConnection la, lb;
    rig->Describe(&la, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1);
    rig->Describe(&lb, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1);
    const bool built = rig->Build(&rig->sideA, &la, 1) && rig->Build(&rig->sideB, &lb, 1);
    KelConnectionDestruct(&la);
    KelConnectionDestruct(&lb);
    rig->sideB.lean = true;
    return built && rig->Connect();
}

void BM_Ours(benchmark::State &state) {
    MediaRig rig(MediaTransport::Udp, state.range(0) != 0);
    if (!rig.ok || !BuildPair(&rig)) {
        state.SkipWithError("no media connections");
        return;
    }
    Packet p(rig.a);
    size_t sent = 0;
    for (auto _ : state) {
        p.Next();
        if (!KelMediaConnectionSendRtp(&rig.sideA.mc, &p.header, nullptr, &p.payload, KEL_TIME_INFINITE, -1,
                                       &rig.sideA.aba, nullptr) ||
            !PumpUntil(&rig.engine, [&] { return rig.sideB.received.load(); }, ++sent)) {
            state.SkipWithError("packet lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

size_t bareReceived = 0;
void BareOnRtp(KelRtpSession *, KelRtpHeader *, KelDataBuffer *, KelBool, const KelTransportPacketInfo *) {
    ++bareReceived;
}

bool MakeBare(MediaRig *rig, KelRtpSession *s, const KelConnection *description) {
    KelVector_KelTransportAddress local;
    KelVectorConstructDefault(&local, rig->a);
    KelTransportAddress any;
    const char text[] = "127.0.0.1:0";
    KelTransportAddressConstructFromString(&any, rig->Transport(), text, sizeof text - 1);
    KelVectorPushBack(&local, &any);
    KelTransportAddressDestruct(&any);
    const bool ok = KelRtpSessionConstructFull(s, KEL_RTCP_SESSION_AVPF, 1, BareOnRtp, nullptr, nullptr, nullptr,
                                               nullptr, &rig->timers, 1000 * keltest::kMediaMs, 90000,
                                               &rig->factory.base, 25000, &local, &local, nullptr, description,
                                               nullptr, nullptr, rig->a) != nullptr;
    KelVectorDestruct(&local);
    return ok;
}

bool PointBare(MediaRig *rig, KelRtpSession *from, KelRtpSession *to, const KelConnection *peer) {
    KelVector_KelTransportAddress rtp, rtcp;
    KelVectorConstructDefault(&rtp, rig->a);
    KelVectorConstructDefault(&rtcp, rig->a);
    KelRtpSessionGetRtpReceiveAddresses(to, &rtp, false);
    KelRtpSessionGetRtcpReceiveAddresses(to, &rtcp, false);
    const bool ok = KelRtpSessionSetDestinations(from, &rtp, &rtcp, peer, nullptr);
    KelVectorDestruct(&rtp);
    KelVectorDestruct(&rtcp);
    return ok;
}

void BM_BareSession(benchmark::State &state) {
    MediaRig rig(MediaTransport::Udp, state.range(0) != 0);
    // The media connections only lend their descriptions (with their keys).
    if (!rig.ok || !BuildPair(&rig)) {
        state.SkipWithError("no descriptions");
        return;
    }
    KelRtpSession a, b;
    const KelConnection *da = &rig.sideA.mc.localConnection;
    const KelConnection *db = &rig.sideB.mc.localConnection;
    if (!MakeBare(&rig, &a, da)) {
        state.SkipWithError("no RTP session");
        return;
    }
    if (!MakeBare(&rig, &b, db)) {
        KelRtpSessionDestruct(&a);
        state.SkipWithError("no RTP session");
        return;
    }
    const bool pointed = PointBare(&rig, &a, &b, db) && PointBare(&rig, &b, &a, da);
    rig.Run(50 * keltest::kMediaMs);
    Packet p(rig.a);
    bareReceived = 0;
    size_t sent = 0;
    for (auto _ : state) {
        if (!pointed) {
            state.SkipWithError("no destinations");
            break;
        }
        p.Next();
        if (!KelRtpSessionSendRtp(&a, &p.header, KelDataBufferGetDataConst(&p.payload), kPayload, KEL_TIME_INFINITE) ||
            !PumpUntil(&rig.engine, [] { return bareReceived; }, ++sent)) {
            state.SkipWithError("packet lost");
            break;
        }
    }
    KelRtpSessionDestruct(&b);
    KelRtpSessionDestruct(&a);
    state.SetItemsProcessed(state.iterations());
}

void BM_RawUdp(benchmark::State &state) { KelBenchRawUdpPair(state, kPayload + 12 + 16); }

}  // namespace

BENCHMARK(BM_Ours)->Name("BM_MediaConnectionPps/ours")->Arg(0)->Arg(1);
BENCHMARK(BM_BareSession)->Name("BM_MediaConnectionPps/anchor")->Arg(0)->Arg(1);
BENCHMARK(BM_RawUdp)->Name("BM_MediaConnectionPps/anchor_udp")->Arg(0)->Arg(1);
