// Packets per second through the whole send and receive path of the call
// engine: capture frame → test encoder → sender (RTP stamping, cache) →
// session send → video rate shaper → media connection (SRTP) → loopback UDP →
// media connection → session routing → receiver → test decoder → received-
// media callback. One 1,200-byte packet per iteration, both sessions on the
// benchmark thread (while the shaper holds the packet the test clock jumps to
// the next timer, as a socket/timer loop sleeps until it; the timers and the
// socket engine are run only as far as the packet needs); CPU per iteration
// is the CPU per packet of both ends, the receiver's feedback included.
// - BM_ClientPipelinePps/ours: the call engine as above.
// - BM_ClientPipelinePps/anchor_udp: a raw UDP socket pair (send, receive).
#include <benchmark/benchmark.h>

#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Testing/KelBenchUdpPair.h"

namespace {

// A picture of this size travels as one packet of 1,200 payload bytes.
constexpr KelUint32 kPictureBytes = 1200 - keltest::kTestVideoHeader;

void BM_Ours(benchmark::State &state) {
    keltest::SessionRig rig(false, true);
    if (!rig.ok || !rig.Start()) {
        state.SkipWithError("no sessions");
        return;
    }
    KelUint32 n = 0;
    for (auto _ : state) {
        rig.sideB.Forget();
        if (rig.SendVideo(&rig.sideA, keltest::TestPicture{n++, false, kPictureBytes}) != KEL_CLIENT_SEND_OK) {
            state.SkipWithError("refused");
            break;
        }
        // The engine until the picture is out.
        if (!rig.AwaitAtB()) {
            state.SkipWithError("packet lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A NACK for the newest sent packet (a one-packet picture), handled by the
// sender (cache look-up, RTX encoding on the secondary SSRC), shaped, sent,
// unwrapped at the far receiver and decoded into its picture again. Between
// iterations (not timed) the test clock moves past the round-trip guard, so
// every NACK is answered.
void BM_NackToRtx(benchmark::State &state) {
    keltest::SessionRig rig(false, true);
    if (!rig.ok || !rig.Start() ||
        rig.SendVideo(&rig.sideA, keltest::TestPicture{0, false, kPictureBytes}) != KEL_CLIENT_SEND_OK) {
        state.SkipWithError("no sessions");
        return;
    }
    rig.Run(100 * keltest::kMs);
    KelClientSender *sender = KelClientMediaSessionGetSendStream(&rig.sideA.session, rig.sideA.videoId);
    const KelUint16 seq = KelRtpPacketCacheGetLastSeqNo(&sender->packetCache);
    for (auto _ : state) {
        state.PauseTiming();
        KelTimeAdvanceTestClock_(1100 * keltest::kMs);
        // A fresh first-sending time, so the 5 s limit never turns the NACK into an intra request.
        if (KelRtpPacketCacheEntry *e = KelRtpPacketCacheGetEntry(&sender->packetCache, seq)) {
            e->cacheTime = KelTimeGetCurrentMonotonicTime();
        }
        rig.sideB.Forget();
        state.ResumeTiming();
        KelClientSenderProcessNack(sender, seq);
        if (!rig.AwaitAtB()) {
            state.SkipWithError("no retransmission");
            break;
        }
    }
    KelClientSenderRemoveReference(sender);
    state.SetItemsProcessed(state.iterations());
}

void BM_RawUdp(benchmark::State &state) { KelBenchRawUdpPair(state, 1200 + 12 + 16); }

}  // namespace

BENCHMARK(BM_Ours)->Name("BM_ClientPipelinePps/ours");
BENCHMARK(BM_RawUdp)->Name("BM_ClientPipelinePps/anchor_udp");
BENCHMARK(BM_NackToRtx)->Name("BM_NackToRtx/ours");
