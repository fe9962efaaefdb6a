// Receive-to-display latency of the H.264 decoder plug-in on the loopback
// path: two client media sessions (the session rig) over UDP with SRTP, A's
// encoder plug-in sending a 640 x 360 clip in two spatial layers at 30
// pictures a second of wall time, through the seeded relay (no loss, or 2%
// loss repaired by NACK and retransmission), B's decoder plug-in decoding on
// the call engine's codec pool. Per picture shown: the wall time from the
// arrival of its last packet at the Decode slot (the packet that completed
// it, a retransmission included) to its display, and from its first packet;
// p50 and p99 of each. Reported, not paired: no anchor does this path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Testing/KelTestSvcEncoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoder.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"

namespace {

using keltest::kMs;
using Clock = std::chrono::steady_clock;

constexpr KelUint32 kLatW = 640, kLatH = 360;
constexpr int kLatClipFrames = 30;
constexpr int kLatFrames = 150;
constexpr auto kFramePeriod = std::chrono::microseconds(33333);
constexpr KelTime kLatFrameNs = 1000000000 / 30;
constexpr const char *kMime = "H264-SVC";

// The clip's pictures, I420.
const std::vector<std::vector<KelUint8>> &LatencyClip() {
    static std::vector<std::vector<KelUint8>> frames;
    static bool made = false;
    if (made) return frames;
    made = true;
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) return frames;
    const keltest::RunResult r = keltest::RunToEnd(
        {ffmpeg, "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + std::to_string(kLatW) + "x" + std::to_string(kLatH) + ":rate=30", "-frames:v",
         std::to_string(kLatClipFrames), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
        "", keltest::PeerOptions::Quiet());
    const size_t size = static_cast<size_t>(kLatW) * kLatH * 3 / 2;
    if (r.status != 0 || r.output.size() < size * kLatClipFrames) return frames;
    for (int i = 0; i < kLatClipFrames; ++i) {
        const auto *p = reinterpret_cast<const KelUint8 *>(r.output.data()) + size * i;
        frames.emplace_back(p, p + size);
    }
    return frames;
}

// When each RTP timestamp's packets reached B's decoder, and what B showed.
struct Timing {
    std::mutex mutex;
    KelDecoder *decoder = nullptr;  // B's decoder of A's video
    std::map<KelUint32, std::pair<Clock::time_point, Clock::time_point>> arrival;  // first, last
    std::vector<double> fromLast, fromFirst;  // ms
};
Timing *timing = nullptr;

// The decoder plug-in's table with Decode noting each packet's arrival.
KelBool TimedDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload) {
    if (timing != nullptr) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(timing->mutex);
        if (timing->decoder == decoder) {
            auto [it, fresh] = timing->arrival.try_emplace(KelRtpHeaderGetTimestamp(header), now, now);
            if (!fresh) it->second.second = now;
        }
    }
    return KelH264SvcDecoderPlugInDecode(decoder, header, payload);
}
const KelDecoderPlugIn *TimedDecoderPlugIn();
KelDecoder *TimedCreate(const KelSource *source, const KelMedia *media, KelClientReceiver *receiver, void *userData,
                        KelAllocator *allocator) {
    KelDecoder *d = KelH264SvcDecoderPlugInCreate(source, media, receiver, userData, allocator);
    if (d != nullptr && userData != nullptr && timing != nullptr) {
        // The object names the plug-in's own table; the receiver calls Decode
        // through it.
        d->plugIn = TimedDecoderPlugIn();
        std::lock_guard<std::mutex> lock(timing->mutex);
        timing->decoder = d;
    }
    return d;
}
const KelDecoderPlugIn *TimedDecoderPlugIn() {
    static const KelDecoderPlugIn table = [] {
        KelDecoderPlugIn t = *KelH264SvcDecoderPlugInGetPlugIn();
        t.create = TimedCreate;
        t.decode = TimedDecode;
        return t;
    }();
    return &table;
}

// The encoder plug-in coding on the sending thread, 640 x 360 in two spatial
// layers.
KelEncoder *CreateTwoLayers(const KelSource *source, const KelMedia *media, KelClientSender *sender, void *userData,
                            KelAllocator *allocator) {
    KelEncoder *e = KelH264SvcEncoderPlugInCreate(source, media, sender, userData, allocator);
    if (e == nullptr) return nullptr;
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(e);
    KelH264SvcEncoderPlugInSetSynchronous(p, true);
    keltest::ConfigureSvcEncoderPlugIn(p, kLatW, kLatH, 2, 1);
    return e;
}
const KelEncoderPlugIn *TwoLayerEncoderPlugIn() {
    static const KelEncoderPlugIn table = [] {
        KelEncoderPlugIn t = *KelH264SvcEncoderPlugInGetPlugIn();
        t.create = CreateTwoLayers;
        return t;
    }();
    return &table;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void BM_LoopbackLatency(benchmark::State &state) {
    const int lossPercent = static_cast<int>(state.range(0));
    const auto &clip = LatencyClip();
    if (clip.size() != static_cast<size_t>(kLatClipFrames)) return state.SkipWithError("ffmpeg (lavfi) missing");
    if (!KelH264ClientPlugInInitialize()) return state.SkipWithError("H.264 plug-ins not initialised");
    // The rig's test clock jumps between timers: no packet is too old to
    // decode here.
    for (KelUint32 level = 1; level < 4; ++level) KelH264SvcDecoderPlugInSetDecodeAgeLimit(level, KEL_TIME_INFINITE);
    for (auto _ : state) {
        Timing t;
        timing = &t;
        int shown = 0, sent = 0, dropped = 0, received = 0;
        {
            keltest::SessionRig rig(false, true);
            if (!rig.ok) {
                timing = nullptr;
                return state.SkipWithError("session rig not built");
            }
            rig.videoName = kMime;
            rig.videoResolution = {kLatW, kLatH};
            rig.registerVideo = [&](keltest::RigSide *side) {
                KelClientMediaSessionRegisterEncoderPlugIn(&side->session, kMime, TwoLayerEncoderPlugIn(), nullptr);
                // B's decoder is the one timed (user data set).
                KelClientMediaSessionRegisterDecoderPlugIn(&side->session, kMime, TimedDecoderPlugIn(),
                                                           side == &rig.sideB ? &t : nullptr);
            };
            rig.sideB.onVideo = [&](KelUint32, KelVideoFrame *) {
                const Clock::time_point now = Clock::now();
                std::lock_guard<std::mutex> lock(t.mutex);
                if (t.decoder == nullptr) return;
                // Called from inside the display of this decoder, on its thread.
                const KelUint32 ts = KelDecoderCastToSvcDecoder(t.decoder)->frameTimestamp;
                auto it = t.arrival.find(ts);
                if (it == t.arrival.end()) return;
                t.fromFirst.push_back(std::chrono::duration<double, std::milli>(now - it->second.first).count());
                t.fromLast.push_back(std::chrono::duration<double, std::milli>(now - it->second.second).count());
            };
            keltest::LossyRelay relay;
            rig.videoToB = &relay;
            std::mt19937 random(1234);
            std::set<KelUint16> seen;
            relay.fate = [&](const KelUint8 *p, size_t n) {
                if (n < 12 || keltest::RtpSsrc(p) != rig.sideA.videoId) return keltest::RelayFate::kForward;
                if (!seen.insert(keltest::RtpSequence(p)).second) return keltest::RelayFate::kForward;
                return std::uniform_int_distribution<int>(0, 99)(random) < lossPercent ? keltest::RelayFate::kDrop
                                                                                        : keltest::RelayFate::kForward;
            };
            if (relay.port == 0 || !rig.Start()) {
                timing = nullptr;
                return state.SkipWithError("sessions not started");
            }
            KelAllocator *heap = rig.a;
            Clock::time_point due = Clock::now();
            for (; sent < kLatFrames; ++sent) {
                KelYuv420Image image;
                KelYuv420ImageConstruct(&image, kLatW, kLatH, KelPlanarAllocatorGetDefault(), heap);
                KelYuv420ImageCopyFromI420(&image, clip[static_cast<size_t>(sent % kLatClipFrames)].data(), kLatW,
                                           kLatH);
                KelVideoFrame frame;
                const KelTime at = sent * kLatFrameNs;
                KelVideoFrameConstruct(&frame, &image, 1, 1, at, 1000 + at, heap);
                KelClientMediaSessionSendFrameEx(&rig.sideA.session, rig.sideA.videoId, KelVideoFrameGetBase(&frame));
                KelVideoFrameDestruct(&frame);
                KelYuv420ImageDestruct(&image);
                // The engine moves the packets (the test clock over the
                // frame's timers), then the wall clock catches up with the
                // picture rate.
                rig.Run(33 * kMs);
                due += kFramePeriod;
                while (Clock::now() < due) {
                    rig.Pump();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            for (int round = 0; round < 50; ++round) {
                rig.Run(20 * kMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            dropped = relay.dropped;
            KelClientMediaSessionDestruct(&rig.sideB.session);  // no display after the rig goes
            rig.sideB.built = false;
            std::lock_guard<std::mutex> lock(t.mutex);
            t.decoder = nullptr;
            shown = static_cast<int>(t.fromLast.size());
            received = static_cast<int>(t.arrival.size());
        }
        timing = nullptr;
        const double p50 = Percentile(t.fromLast, 0.5), p99 = Percentile(t.fromLast, 0.99);
        const double f50 = Percentile(t.fromFirst, 0.5), f99 = Percentile(t.fromFirst, 0.99);
        state.counters["p50_ms"] = p50;
        state.counters["p99_ms"] = p99;
        state.counters["first_p50_ms"] = f50;
        state.counters["first_p99_ms"] = f99;
        state.counters["shown"] = shown;
        std::printf("H.264 loopback 640x360 2 layers, SRTP, %d%% loss (%d packets dropped): receive-to-display "
                    "p50 %.2f ms, p99 %.2f ms (from the first packet: p50 %.2f ms, p99 %.2f ms); %d pictures "
                    "shown of %d received (%d given to the encoder)\n",
                    lossPercent, dropped, p50, p99, f50, f99, shown, received, sent);
    }
    KelH264SvcDecoderPlugInResetSettings_();
    KelH264ClientPlugInUninitialize();
}
BENCHMARK(BM_LoopbackLatency)
    ->Name("BM_H264PlugInLoopback360p/latency")
    ->ArgName("loss_percent")
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
