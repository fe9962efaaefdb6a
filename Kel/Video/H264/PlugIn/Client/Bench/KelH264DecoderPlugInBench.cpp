// The H.264 decoder plug-in's own cost per picture: a 720p stream in two
// spatial layers (our encoder plug-in's RTP payloads of 150 pictures of
// lavfi's testsrc2 at 1,500 kbit/s) through the Decode slot, decoded on the
// decoder's own one-thread pool, beside KelH264DecoderDecode alone on the
// same NAL units (taken out of the payloads beforehand, each picture fetched
// as the plug-in fetches it): one pass each a repetition, the harness
// interleaving them (make bench: 5 repetitions; the ratio of the medians,
// aim at most 1.10, in scripts/bench-aims).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSvcEncoderPlugIn.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"

namespace {

constexpr KelUint32 kW = 1280, kH = 720;
// The 150 pictures run through this 30-picture clip five times, so only 30 raw pictures have to be
// held in memory.
constexpr int kClipFrames = 30;
constexpr int kFrames = 150;
// Integer division gives 33,333,333 ns.
constexpr KelTime kFrameNs = 1000000000 / 30;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<KelUint8>;

// Constructs the allocator and initialises the plug-in module together, once, on the first call.
// The comma expression serves as the initialiser of a static, so later calls skip it. The
// allocator is never destructed, and the pointer stays good for the rest of the run.
KelAllocator *Heap() {
    static KelAllocator heap;
    static bool built = (KelMallocAllocatorConstruct(&heap), KelH264ClientPlugInInitialize(), true);
    static_cast<void>(built);
    return &heap;
}

struct RtpPacket {
    KelUint16 seq;
    KelUint32 timestamp;
    bool marker;
    Bytes payload;
};

// Outlives Stream, which returns a reference to it, so both benchmarks read the same packets
// without copying them.
std::vector<RtpPacket> collected;
// The encoder reports timestamp increments, so absolute timestamps are summed here: increments 0,
// 0, 3000 give 0, 0, 3000. The sequence number is the packet's index cut to 16 bits, and the
// payload is copied because it is used long after this call. Returning the full length reports the
// packet as sent.
KelUint32 Collect(KelEncoder *, KelDataBuffer *payload, const KelEncoderPacketMetaData *meta, void *, KelBool) {
    const KelUint8 *p = KelDataBufferGetDataConst(payload);
    const KelUint32 ts = (collected.empty() ? 0 : collected.back().timestamp) + meta->timestampIncrement;
    collected.push_back({static_cast<KelUint16>(collected.size()), ts, meta->marker != 0,
                         Bytes(p, p + KelDataBufferGetLength(payload))});
    return static_cast<KelUint32>(KelDataBufferGetLength(payload));
}

// The stream: testsrc2 through the encoder plug-in, two spatial layers.
const std::vector<RtpPacket> &Stream() {
    static bool made = false;
    if (made) return collected;
    // Set before the work, so a failure is not retried: later calls return the list as it stands,
    // empty if ffmpeg is missing.
    made = true;
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) return collected;
    const keltest::RunResult r = keltest::RunToEnd(
        {ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v",
         std::to_string(kClipFrames), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
        "", keltest::PeerOptions::Quiet());
    // A yuv420p picture has a full-size luma plane and two quarter-size chroma planes: 1280 x 720
    // x 3 / 2 = 1,382,400 bytes.
    const size_t size = static_cast<size_t>(kW) * kH * 3 / 2;
    // The encoding loop reads kClipFrames whole pictures straight from this output, so a shorter
    // one would be read past its end.
    if (r.status != 0 || r.output.size() < size * kClipFrames) return collected;
    KelSource source;
    KelMedia media;
    KelSourceConstruct(&source, KEL_SOURCETYPE_VIDEO, 1, Heap());
    KelMediaConstruct(&media, 96, "H264-SVC", Heap());
    KelMediaSetClockRate(&media, 90000);
    KelEncoder *e = KelEncoderCreate(KelH264SvcEncoderPlugInGetPlugIn(), &source, &media, nullptr, nullptr, Heap());
    if (e != nullptr) {
        KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(e);
        // The delegate has to be in place before the first picture is encoded, or the first
        // packets would not be collected.
        KelEncoderSetPacketReadyDelegate(e, Collect);
        KelH264SvcEncoderPlugInSetSynchronous(p, true);
        keltest::ConfigureSvcEncoderPlugIn(p, kW, kH, 2, -1);
        KelEncoderSetTargetBitRate(e, 1500000);
        // The encoder sees a clock that moves exactly one picture interval per picture, however
        // long encoding really takes, so its rate control does not depend on the machine's speed.
        // Line up any new exit from this block with the call that turns the test clock off again.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        for (int i = 0; i < kFrames; ++i) {
            KelYuv420Image image;
            KelYuv420ImageConstruct(&image, kW, kH, KelPlanarAllocatorGetDefault(), Heap());
            KelYuv420ImageCopyFromI420(
                &image, reinterpret_cast<const KelUint8 *>(r.output.data()) + size * (i % kClipFrames), kW, kH);
            KelVideoFrame frame;
            KelVideoFrameConstruct(&frame, &image, 1, 1, i * kFrameNs, i * kFrameNs, Heap());
            KelEncoderEncode(e, KelVideoFrameGetBase(&frame));
            // The frame was built on the image, so it goes first.
            KelVideoFrameDestruct(&frame);
            KelYuv420ImageDestruct(&image);
            KelTimeAdvanceTestClock_(kFrameNs);
        }
        KelTimeSetTestClock_(false, 0);
        KelEncoderRemoveReference(e);
    }
    KelMediaDestruct(&media);
    KelSourceDestruct(&source);
    return collected;
}

// The call engine as the decoder sees it: pictures counted, requests ignored.
struct Receiver {
    // Must stay the first member: the decoder is handed the Receiver's own address as a
    // KelClientReceiver, and Self casts that pointer back.
    KelClientReceiverCodecHead head{&kOps};
    // Atomic because Process can run on a decoder thread while the benchmark's thread owns the
    // object.
    std::atomic<int> shown{0};
    KelString description{};

    Receiver() { KelStringConstructCStr(&description, "bench", Heap()); }
    ~Receiver() { KelStringDestruct(&description); }
    static Receiver *Self(KelClientReceiver *r) { return reinterpret_cast<Receiver *>(r); }
    // Only counts, so no drawing or copying of pictures enters the plug-in's time.
    static KelBool Process(KelClientReceiver *r, KelMediaFrame *) {
        ++Self(r)->shown;
        return true;
    }
    static void DecodedRate(KelClientReceiver *, KelBool) {}
    static void ByteStats(KelClientReceiver *, KelUint32, KelUint32) {}
    static KelThreadPool *Pool(KelClientReceiver *) { return nullptr; }  // the decoder's own thread
    static void Fir(KelClientReceiver *) {}
    static KelBool Nack(KelClientReceiver *, KelUint16) { return true; }
    static KelBool NotSending(KelClientReceiver *, KelUint16) { return false; }
    // The cast comes before the multiplication, which would overflow 32 bits, and multiplying
    // before dividing keeps the precision: 3000 ticks give 33,333,333 ns.
    static KelTime Ntp(KelClientReceiver *, KelUint32 ts) { return static_cast<KelTime>(ts) * 1000000000 / 90000; }
    // A rate of 0 gives 0 instead of a division by zero.
    static KelTime Elapsed(KelClientReceiver *, KelUint32 ts, KelUint32 rate) {
        return rate ? static_cast<KelTime>(ts) * 1000000000 / rate : 0;
    }
    static void Count(KelClientReceiver *, KelUint32) {}
    static const KelDecoderPlugIn *Find(KelClientReceiver *, KelUint32, KelMedia *, void **) { return nullptr; }
    static const KelString *Description(KelClientReceiver *r) { return &Self(r)->description; }
    // The slots are filled by position. Fir, Nack and Count each serve two slots, and neighbours
    // with the same signature could be swapped without a compile error, so the order has to follow
    // the declaration of KelClientReceiverCodecOps.
    static constexpr KelClientReceiverCodecOps kOps{Process, DecodedRate, ByteStats, Pool,       Fir,
                                                    Fir,     Nack,        Nack,      NotSending, Ntp,
                                                    Elapsed, Count,       Count,     Find,       Description};
};

// Ours: every packet through the Decode slot, then until the last task ran.
double DecodeThroughPlugIn(const std::vector<RtpPacket> &packets, int *shown) {
    Receiver receiver;
    KelSource source;
    KelMedia media;
    KelSourceConstruct(&source, KEL_SOURCETYPE_VIDEO, 7, Heap());
    KelMediaConstruct(&media, 96, "H264-SVC", Heap());
    KelMediaSetClockRate(&media, 90000);
    KelDecoder *decoder = KelDecoderCreate(KelH264SvcDecoderPlugInGetPlugIn(), &source, &media,
                                           reinterpret_cast<KelClientReceiver *>(&receiver), nullptr, Heap());
    double ms = -1;
    if (decoder != nullptr) {
        KelSvcDecoder *d = KelDecoderCastToSvcDecoder(decoder);
        // The clock starts after the decoder is created and stops before it is released, so
        // neither is timed. Building the header and payload of each packet is.
        const auto start = Clock::now();
        for (const RtpPacket &p : packets) {
            KelRtpHeader header;
            KelRtpHeaderConstruct(&header, Heap());
            KelRtpHeaderSetSequenceNumber(&header, p.seq);
            KelRtpHeaderSetTimestamp(&header, p.timestamp);
            KelRtpHeaderSetMarker(&header, p.marker);
            KelMediaPayload payload;
            KelMediaPayloadConstructDefault(&payload, Heap());
            KelMediaDescription description;
            KelMediaDescriptionConstructFromBuffer(&description, kelMediaFormatKeyPacket, p.payload.data(),
                                                   p.payload.size(), Heap());
            KelMediaPayloadInsertMediaDescriptionByFormat(&payload, kelMediaFormatKeyPacket, &description);
            KelMediaDescriptionDestruct(&description);
            KelDecoderDecode(decoder, &header, &payload);
            KelMediaPayloadDestruct(&payload);
            KelRtpHeaderDestruct(&header);
        }
        // Polled every millisecond (at most 0.1% of a pass): a yielding or
        // fast-polling loop here costs CPU the decoder's threads could use.
        for (;;) {
            {
                // Both counters are read under one lock. Read separately, a packet moving from
                // pending to decoding between the two reads could be missed and the pass ended
                // early.
                KelMutexLocker lock(&d->mutex);
                if (d->packetsPending == 0 && d->packetsDecoding == 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        KelDecoderRemoveReference(decoder);
    }
    KelMediaDestruct(&media);
    KelSourceDestruct(&source);
    *shown = receiver.shown;
    return ms;
}

// The anchor's input: each access unit's NAL units (PACSI left out), by
// timestamp, as the depacketiser hands them over.
struct AccessUnit {
    KelUint32 timestamp;
    std::vector<Bytes> nals;
};
// The entry is added before the units are filtered, so a picture left with no units still counts
// as an access unit. The length is tested first because an empty unit has no first byte to read;
// the low five bits of that byte are the type, and 30 is PACSI.
void TakeAccessUnit(void *user, const KelVector_KelDataBuffer *nals, KelUint32 timestamp, KelBool, KelBool) {
    auto *units = static_cast<std::vector<AccessUnit> *>(user);
    units->push_back({timestamp, {}});
    for (const KelDataBuffer *n = nals->begin; n != nals->end; ++n) {
        if (n->length != 0 && (n->start[0] & 0x1F) != 30) units->back().nals.emplace_back(n->start, n->start + n->length);
    }
}

std::vector<AccessUnit> Depacketise(const std::vector<RtpPacket> &packets) {
    std::vector<AccessUnit> units;
    KelH264Depacketizer depacketizer;
    KelH264DepacketizerConstruct(&depacketizer, TakeAccessUnit, &units, Heap());
    for (const RtpPacket &p : packets) {
        KelDataBuffer b;
        KelDataBufferConstruct(&b, p.payload.size(), Heap());
        KelDataBufferWriteBytes(&b, p.payload.data(), p.payload.size());
        KelH264DepacketizerPushPacket(&depacketizer, p.seq, p.timestamp, p.marker, &b);
        KelDataBufferDestruct(&b);
    }
    // Hands over whatever is still held after the last packet; without it the final picture could
    // be missing from the list.
    KelH264DepacketizerFlush(&depacketizer);
    KelH264DepacketizerDestruct(&depacketizer);
    return units;
}

// The anchor: the decoder alone, configured as the plug-in configures it,
// each picture of the top layer fetched.
double DecodeAlone(const std::vector<AccessUnit> &units, int *shown) {
    KelH264DecCfg cfg;
    KelH264DecCfgConstruct(&cfg);
    KelH264DecCfgSetDecLoopMode(&cfg, 1);
    KelH264DecCfgSetMaxSLyrs(&cfg, 6);
    // The units come from the depacketiser without start codes, so the decoder must not expect the
    // Annex B byte stream.
    KelH264DecCfgSetAnnexB(&cfg, false);
    KelH264DecCfgSetMaxThreads(&cfg, kelH264DecMaxThreads);
    KelH264Decoder decoder;
    const bool built = KelH264DecoderConstruct(&decoder, &cfg, Heap()) != nullptr;
    // The configuration is released before the check, which covers the failing path as well.
    KelH264DecCfgDestruct(&cfg);
    if (!built) return -1;
    // Layers count from 0: of the two that Stream encodes, 1 is the upper one, and the same index
    // is fetched below.
    KelH264DecoderSetNumSLyrsToDecode(&decoder, 2, 1);
    std::vector<KelDataBuffer> buffers;
    // The units are copied into decoder buffers before the clock starts, so the copying is not
    // part of the anchor's time.
    for (const AccessUnit &u : units) {
        for (const Bytes &n : u.nals) {
            buffers.emplace_back();
            KelDataBufferConstruct(&buffers.back(), n.size(), Heap());
            KelDataBufferWriteBytes(&buffers.back(), n.data(), n.size());
        }
    }
    *shown = 0;
    // Runs on across pictures, because the buffers lie in one flat list in the order of the loops
    // above. If the first picture has three units, the second starts at index 3. Both pairs of
    // loops must visit the units in the same order.
    size_t next = 0;
    const auto start = Clock::now();
    for (const AccessUnit &u : units) {
        for (size_t i = 0; i < u.nals.size(); ++i) {
            KelUint32 done = 0;
            KelH264DecoderDecode(&decoder, &buffers[next++], false, u.timestamp, &done);
        }
        KelYuv420Image image;
        KelYuv420ImageConstructDefault(&image, Heap());
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        KelBool interpolated = false;
        // A picture that yields no output is just not counted, so comparing shown between the two
        // runs tells whether they did the same work.
        if (KelH264DecoderGetYuv420Image(&decoder, 1, &image, &info, &interpolated) == KEL_H264_STATUS_Success) {
            ++*shown;
        }
        KelH264DecodedImageInfoDestruct(&info);
        KelYuv420ImageDestruct(&image);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (KelDataBuffer &b : buffers) KelDataBufferDestruct(&b);
    KelH264DecoderDestruct(&decoder);
    return ms;
}

// User plus system time of the whole process, all threads included. Seconds and microseconds are
// both brought to milliseconds: 2 s and 500,000 us give 2500.
double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One pass of 150 pictures a repetition, ours and the anchor interleaved by
// the harness; scripts/benchratio takes the medians and their ratio.
void BM_DecoderPlugInOverhead(benchmark::State &state, bool ours) {
    Heap();
    const std::vector<RtpPacket> &packets = Stream();
    if (packets.empty()) return state.SkipWithError("ffmpeg missing or the stream was not made");
    // Built once and shared by both benchmarks and all repetitions. It stands after the check for
    // an empty stream and outside the timed loop.
    static const std::vector<AccessUnit> units = Depacketise(packets);
    // Pictures decode faster than they would arrive: nothing is too old to
    // decode, and none is held back as fast-forward.
    for (KelUint32 level = 1; level < 4; ++level) KelH264SvcDecoderPlugInSetDecodeAgeLimit(level, KEL_TIME_INFINITE);
    KelH264SvcDecoderPlugInEnableFastForwardSuppression(false);
    for (auto _ : state) {
        int shown = 0;
        // The CPU reading brackets the whole call, so it also takes in building and releasing the
        // decoder, which ms leaves out.
        const double cpuBefore = ProcessCpuMs();
        const double ms = ours ? DecodeThroughPlugIn(packets, &shown) : DecodeAlone(units, &shown);
        // The process's CPU time over the pass (every decoding thread):
        // steadier than the wall time on a loaded machine.
        state.counters["cpu_ms_per_picture"] = (ProcessCpuMs() - cpuBefore) / kFrames;
        // A negative time marks a decoder that was not built. SkipWithError does not leave the
        // loop by itself, hence the break, which still reaches the reset of the settings below.
        if (ms < 0) {
            state.SkipWithError("decoder not built");
            break;
        }
        // The harness expects seconds, so 1500 ms is passed as 1.5. With UseManualTime this value
        // is what it reports.
        state.SetIterationTime(ms / 1000);
        state.counters["ms_per_picture"] = ms / kFrames;
        state.counters["shown"] = shown;
        std::printf("H.264 decoder %s per picture: %.3f ms (%d shown); %zu packets, %zu access units\n",
                    ours ? "plug-in" : "alone", ms / kFrames, shown, packets.size(), units.size());
    }
    // The age limits and the fast-forward switch are global to the plug-in, so they are put back
    // for whatever runs next.
    KelH264SvcDecoderPlugInResetSettings_();
}
// Initialising this constant registers both benchmarks before main runs; the returned true only
// gives it a value. The last argument becomes the parameter ours, and one iteration makes each
// repetition a single pass.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_H264DecoderPlugIn720p/ours", BM_DecoderPlugInOverhead, true)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_H264DecoderPlugIn720p/anchor", BM_DecoderPlugInOverhead, false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
