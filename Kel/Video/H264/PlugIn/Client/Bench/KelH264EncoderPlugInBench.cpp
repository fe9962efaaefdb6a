// The H.264 encoder plug-in's own cost per picture: a 720p clip (two
// spatial layers, 1,500 kbit/s, one slice thread, 150 pictures) through the
// Encode slot in synchronous mode to a counting delegate, beside
// KelH264EncoderEncodeFromYuv420Image alone with callbacks that only count
// bytes, same configuration, alternating in the same run; the medians of 5
// passes and their ratio (aim: at most 1.05). Also the asynchronous path's
// latency from Encode to the picture's last packet (p50, p99).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugInInternal.h"

namespace {

// Times two ways of coding one generated clip, which is built once and kept for the process. The
// overhead benchmark makes a plug-in encoder for a pass, feeds it, copies its live configuration
// into a bare encoder, then feeds that the same pictures in the same order. The latency benchmark
// hands over one picture and spins until the packet callback stamps a time. The callbacks report
// through two file-level atomics, so a measurement must clear the one it reads before it starts.
constexpr KelUint32 kW = 1280, kH = 720;
constexpr int kClipFrames = 30;  // cycled through for the 150 pictures of a pass
constexpr int kPassFrames = 150;
constexpr int kPasses = 5;
// Integer division gives 33,333,333 ns, so 150 pictures span 50 ns less than 5 s.
constexpr KelTime kFrameNs = 1000000000 / 30;

using Clock = std::chrono::steady_clock;

KelAllocator *Heap() {
    static KelAllocator heap;
    // The comma expression in a static initialiser runs both set-up calls once, on first use, and
    // constructs the heap before the plug-ins are initialised.
    static bool built = (KelMallocAllocatorConstruct(&heap), KelH264ClientPlugInInitialize(), true);
    static_cast<void>(built);
    return &heap;
}

// The clip as "*420" images.
std::vector<KelYuv420Image> &Clip() {
    static std::vector<KelYuv420Image> images;
    // Empty doubles as the failure signal: callers skip the benchmark on it, and a later call
    // tries to build the clip again.
    if (!images.empty()) return images;
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) return images;
    const keltest::RunResult r = keltest::RunToEnd(
        {ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v",
         std::to_string(kClipFrames), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
        "", keltest::PeerOptions::Quiet());
    // A 4:2:0 picture is a full luma plane plus two quarter-size chroma planes: 921,600 + 460,800
    // = 1,382,400 bytes. Raw video has no headers, so stepping by this size lands on picture
    // starts.
    const size_t size = static_cast<size_t>(kW) * kH * 3 / 2;
    // A failed run adds no images even if it wrote some output, and a cut-off last picture is
    // dropped.
    for (size_t at = 0; r.status == 0 && at + size <= r.output.size(); at += size) {
        images.emplace_back();
        KelYuv420ImageConstruct(&images.back(), kW, kH, KelPlanarAllocatorGetDefault(), Heap());
        KelYuv420ImageCopyFromI420(&images.back(), reinterpret_cast<const KelUint8 *>(r.output.data()) + at, kW, kH);
    }
    return images;
}

// Shared by the plug-in's delegate and the bare encoder's callback, so it has to be cleared before
// each timed loop. Atomic because in asynchronous mode the delegate runs on another thread than
// the benchmark.
std::atomic<size_t> sentBytes{0};
// Steady-clock time of the latest marker packet; 0 means none has come since the last reset.
std::atomic<long long> lastMarkerNs{0};
KelUint32 Sink(KelEncoder *, KelDataBuffer *payload, const KelEncoderPacketMetaData *meta, void *, KelBool) {
    sentBytes += KelDataBufferGetLength(payload);
    if (meta->marker) {
        // Same clock and unit as the start time in BM_AsyncLatency, so the two can be subtracted.
        lastMarkerNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }
    return static_cast<KelUint32>(KelDataBufferGetLength(payload));
}

// The source and media description an encoder is created with. Both benchmarks declare it outside
// their loops, so it outlives the encoders made from it.
struct Media {
    KelMedia m;
    KelSource s;
    Media() {
        KelMediaConstruct(&m, 96, "H264-SVC", Heap());
        KelMediaSetClockRate(&m, 90000);
        KelSourceConstruct(&s, KEL_SOURCETYPE_VIDEO, 1, Heap());
    }
    ~Media() {
        KelSourceDestruct(&s);
        KelMediaDestruct(&m);
    }
};

// The caller owns the reference returned and drops it with KelEncoderRemoveReference. The mode and
// bit rate are set here, before a first picture can reach the encoder.
KelEncoder *MakePlugIn(const Media &media, bool synchronous) {
    KelEncoder *e = KelEncoderCreate(KelH264SvcEncoderPlugInGetPlugIn(), &media.s, &media.m, nullptr, nullptr, Heap());
    if (e == nullptr) return nullptr;
    KelEncoderSetPacketReadyDelegate(e, Sink);
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(e);
    KelH264SvcEncoderPlugInSetSynchronous(p, synchronous);
    KelEncoderSetTargetBitRate(e, 1500000);
    return e;
}

// The anchor's callbacks: one buffer per slice thread, bytes counted.
struct AnchorOutput {
    KelDataBuffer buffer;
};
// Hands out the same buffer each time, emptied, with a limit of 1,200 bytes, half of the 2,400 it
// is constructed with. The previous packet is lost at that point, so AnchorProcess has to take its
// length straight away.
KelDataBuffer *AnchorBuffer(KelUint32, KelUint32 *maxBytes, void *user) {
    auto *o = static_cast<AnchorOutput *>(user);
    *maxBytes = 1200;
    KelDataBufferSetLength(&o->buffer, 0);
    return &o->buffer;
}
void AnchorProcess(KelUint32, KelDataBuffer *b, void *) { sentBytes += KelDataBufferGetLength(b); }

// Takes a copy, so the caller's order survives the sort. The input must not be empty; five passes
// give index 2, the true middle.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_PlugInOverhead(benchmark::State &state) {
    std::vector<KelYuv420Image> &clip = Clip();
    if (clip.empty()) return state.SkipWithError("ffmpeg missing");
    Media media;
    for (auto _ : state) {
        std::vector<double> ours, anchor;
        size_t oursBytes = 0, anchorBytes = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            // Ours: the whole plug-in, the first picture sizing the encoder. Its
            // input frame rate is measured on the test clock, moved 1/30 s a
            // picture as a camera would (the encoder alone runs at its 30 fps).
            KelTimeSetTestClock_(true, KelTimeSecs(1000));
            // A new encoder for each pass, so no coding state carries over from the one before.
            KelEncoder *e = MakePlugIn(media, true);
            if (e == nullptr) return state.SkipWithError("the plug-in was not made");
            KelVideoFrame frame;
            KelVideoFrameConstruct(&frame, &clip[0], 1, 1, 0, 0, Heap());
            KelEncoderEncode(e, KelVideoFrameGetBase(&frame));  // configures 720p
            KelVideoFrameDestruct(&frame);
            // Cleared after the set-up picture, so its bytes stay out of the rate, as its time
            // stays out of the measurement.
            sentBytes = 0;
            auto start = Clock::now();
            for (int i = 1; i <= kPassFrames; ++i) {
                // Starts at image 1 because image 0 was the set-up picture. The index wraps at 30,
                // so a pass goes through the clip five times.
                KelVideoFrameConstruct(&frame, &clip[static_cast<size_t>(i % kClipFrames)], 1, 1, i * kFrameNs,
                                       i * kFrameNs, Heap());
                KelEncoderEncode(e, KelVideoFrameGetBase(&frame));
                KelVideoFrameDestruct(&frame);
                KelTimeAdvanceTestClock_(kFrameNs);
            }
            // The span includes wrapping and releasing each frame, which the bare encoder's loop
            // doesn't need.
            ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            oursBytes += sentBytes;
            // The anchor: the same configuration, the encoder alone.
            KelH264SvcEncoderPlugInCfgCopy_ copy;
            // Must come before the reference is dropped, since it reads the configuration out of
            // the plug-in's own encoder.
            KelH264SvcEncoderPlugInCfgCopyConstruct_(&copy, &KelEncoderCastToH264SvcEncoderPlugIn(e)->encoder);
            KelEncoderRemoveReference(e);
            // Back to the real clock before the bare encoder is built and timed.
            KelTimeSetTestClock_(false, 0);
            KelH264Encoder enc;
            if (KelH264EncoderConstruct(&enc, &copy.cfg, copy.list, Heap()) == nullptr) {
                KelH264SvcEncoderPlugInCfgCopyDestruct_(&copy);
                return state.SkipWithError("the encoder refused the configuration");
            }
            // The copy is needed only to construct the encoder, so both the failure path and this
            // one release it.
            KelH264SvcEncoderPlugInCfgCopyDestruct_(&copy);
            KelH264EncoderSetRate(&enc, 1500);
            AnchorOutput out;
            KelDataBufferConstruct(&out.buffer, 2400, Heap());
            const KelInt32 intra[3] = {3, 3, 3}, none[3] = {0, 0, 0};
            // Matches the plug-in's untimed set-up picture: same image, outside the clock, its
            // bytes cleared below.
            KelH264EncoderEncodeFromYuv420Image(&enc, intra, &clip[0], AnchorBuffer, AnchorProcess, &out, 0, nullptr,
                                                0);
            sentBytes = 0;
            start = Clock::now();
            for (int i = 1; i <= kPassFrames; ++i) {
                KelH264EncoderEncodeFromYuv420Image(&enc, none, &clip[static_cast<size_t>(i % kClipFrames)],
                                                    AnchorBuffer, AnchorProcess, &out, 0, nullptr, 0);
            }
            anchor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            anchorBytes += sentBytes;
            KelDataBufferDestruct(&out.buffer);
            KelH264EncoderDestruct(&enc);
        }
        const double o = Median(ours), a = Median(anchor);
        // The medians are milliseconds for a whole pass; 300 ms would be 2 ms per picture.
        state.counters["ours_ms_per_picture"] = o / kPassFrames;
        state.counters["anchor_ms_per_picture"] = a / kPassFrames;
        state.counters["ratio"] = o / a;
        // The rates each path reached (payload bytes over the pass's 5 s).
        const double seconds = kPasses * kPassFrames / 30.0;
        std::printf("H.264 encoder plug-in per picture: %.3f ms, encoder alone %.3f ms, ratio %.3f (aim <= 1.05); "
                    "%.0f and %.0f kbit/s\n",
                    o / kPassFrames, a / kPassFrames, o / a, 8.0 * static_cast<double>(oursBytes) / seconds / 1000,
                    8.0 * static_cast<double>(anchorBytes) / seconds / 1000);
    }
}
// One iteration is enough, as the body repeats its own passes and reports through counters.
BENCHMARK(BM_PlugInOverhead)->Name("BM_H264EncoderPlugIn720p/overhead")->Iterations(1)->Unit(benchmark::kMillisecond);

// Encode to the picture's last packet on the "H264 Encoder" thread, one
// picture at a time.
void BM_AsyncLatency(benchmark::State &state) {
    std::vector<KelYuv420Image> &clip = Clip();
    if (clip.empty()) return state.SkipWithError("ffmpeg missing");
    Media media;
    for (auto _ : state) {
        KelEncoder *e = MakePlugIn(media, false);
        if (e == nullptr) return state.SkipWithError("the plug-in was not made");
        std::vector<double> latency;
        for (int i = 0; i <= 60; ++i) {
            // Must be cleared before Encode; otherwise the previous picture's stamp would end the
            // wait at once.
            lastMarkerNs = 0;
            KelVideoFrame frame;
            KelVideoFrameConstruct(&frame, &clip[static_cast<size_t>(i % kClipFrames)], 1, 1, i * kFrameNs,
                                   i * kFrameNs, Heap());
            const long long start =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            KelEncoderEncode(e, KelVideoFrameGetBase(&frame));
            KelVideoFrameDestruct(&frame);
            // A picture graceful degradation leaves out sends nothing.
            const auto deadline = Clock::now() + std::chrono::seconds(2);
            while (lastMarkerNs == 0 && Clock::now() < deadline) std::this_thread::yield();
            // A picture that timed out leaves the stamp at 0 and adds no sample, so there are at
            // most 60.
            if (i > 0 && lastMarkerNs != 0) latency.push_back(static_cast<double>(lastMarkerNs - start) / 1e6);  // the first sizes the encoder
        }
        KelEncoderRemoveReference(e);
        if (latency.empty()) return state.SkipWithError("no picture was sent");
        std::sort(latency.begin(), latency.end());
        state.counters["p50_ms"] = latency[latency.size() / 2];
        // With 60 samples the index is 60 * 99 / 100 = 59, the slowest picture; p50 takes index
        // 30.
        state.counters["p99_ms"] = latency[latency.size() * 99 / 100];
        std::printf("H.264 encoder plug-in asynchronous latency: p50 %.2f ms, p99 %.2f ms\n",
                    latency[latency.size() / 2], latency[latency.size() * 99 / 100]);
    }
}
BENCHMARK(BM_AsyncLatency)->Name("BM_H264EncoderPlugIn720p/asyncLatency")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
