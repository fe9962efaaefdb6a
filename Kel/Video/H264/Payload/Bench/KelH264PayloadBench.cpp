// One 1280x720 x264 IDR access unit (made in process by videotestsrc and
// x264enc) packetised and depacketised, ours beside GStreamer's rtph264pay
// and rtph264depay (anchor) pushed through appsrc and pulled from appsink on
// the same bytes, MTU 1,200 both sides; and SVC packet tracker decisions per
// second over a two-layer stream with a loss every 23 packets.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/Payload/KelH264Packetizer.h"
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacketTracker.h"
#include "Kel/Video/H264/Payload/Tests/KelH264PayloadTestSupport.h"

namespace {

using namespace kelh264payloadtest;

// Size of a whole RTP packet, header included. The pipeline descriptions repeat the number as
// text, so a change here must be made there as well.
constexpr size_t kMtu = 1200;

// Builds a pipeline or ends the program, so callers need no null check. gst_parse_launch can
// return a partly built pipeline together with an error, which is why both are tested.
GstElement *Launch(const char *description) {
    GError *error = nullptr;
    GstElement *p = gst_parse_launch(description, &error);
    if (p == nullptr || error != nullptr) {
        std::fprintf(stderr, "bench: %s\n", error != nullptr ? error->message : description);
        std::abort();
    }
    return p;
}

// The lookup by name returns a new reference. The anchor benchmarks therefore fetch each end once
// before the timed loop and unref it afterwards.
GstAppSrc *Src(GstElement *p) { return GST_APP_SRC(gst_bin_get_by_name(GST_BIN(p), "in")); }
GstAppSink *Sink(GstElement *p) { return GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "out")); }

// Takes over the sample and releases it. The buffer is only borrowed from the sample, so its bytes
// are copied out before the unref.
Bytes Take(GstSample *sample) {
    GstBuffer *b = gst_sample_get_buffer(sample);
    Bytes out(gst_buffer_get_size(b));
    gst_buffer_extract(b, 0, out.data(), out.size());
    gst_sample_unref(sample);
    return out;
}

// The bench's input: the units of an IDR access unit, and its packets as rtph264pay makes them.
struct Input {
    // The access unit with start codes. Its size is the byte count all four packet benchmarks
    // report, which keeps their throughput figures comparable.
    Bytes annexB;
    std::vector<Bytes> nals;
    std::vector<Bytes> rtp;  // whole RTP packets
    KelAllocator *a = nullptr;

    // Encodes one frame, then runs the result through rtph264pay, so both sides later work on the
    // same units and packets. Both libraries are initialised first, before any pipeline or buffer
    // is made.
    Input() {
        gst_init(nullptr, nullptr);
        KelH264PayloadInitialize();
        a = KelMallocAllocatorGetDefault();
        GstElement *enc = Launch(
            "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,width=1280,height=720,framerate=30/1 ! "
            "x264enc speed-preset=ultrafast tune=zerolatency threads=1 bitrate=8000 ! "
            "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out sync=false");
        gst_element_set_state(enc, GST_STATE_PLAYING);
        // Blocks until the encoder has delivered the frame; num-buffers=1 means there is just one
        // to wait for.
        annexB = Take(gst_app_sink_pull_sample(Sink(enc)));
        gst_element_set_state(enc, GST_STATE_NULL);
        gst_object_unref(enc);
        nals = SplitAnnexB(annexB);
        GstElement *pay = Launch(
            "appsrc name=in caps=video/x-h264,stream-format=byte-stream,alignment=au format=time ! "
            "rtph264pay mtu=1200 config-interval=0 aggregate-mode=zero-latency ! appsink name=out sync=false");
        gst_element_set_state(pay, GST_STATE_PLAYING);
        // The push takes ownership of the buffer, so it gets a copy and annexB stays intact for
        // the later benchmarks.
        gst_app_src_push_buffer(Src(pay), gst_buffer_new_memdup(annexB.data(), annexB.size()));
        // End of stream lets the loop below finish: once the packets are drained, the pull returns
        // null. Without it the last pull would wait forever.
        gst_app_src_end_of_stream(Src(pay));
        while (GstSample *s = gst_app_sink_pull_sample(Sink(pay))) {
            rtp.push_back(Take(s));
        }
        gst_element_set_state(pay, GST_STATE_NULL);
        gst_object_unref(pay);
    }
};

// Built on the first call and shared from then on. The benchmarks call it before their timed
// loops, so encoding is not measured.
const Input &In() {
    static Input input;
    return input;
}

void BM_H264Packetize_ours(benchmark::State &state) {
    const Input &in = In();
    KelVector_KelDataBuffer units;
    KelVectorConstructDefault(&units, in.a);
    for (const Bytes &n : in.nals) {
        KelDataBuffer b = MakeBuffer(n, in.a);
        KelVectorPushBack(&units, &b);
        // The local buffer is destructed right after the push, so units has to keep its own hold
        // on the data until the loop is done.
        KelDataBufferDestruct(&b);
    }
    size_t packets = 0;
    struct Count {
        // The callback's context pointer is the packet counter. Handing the data pointer to
        // DoNotOptimize keeps the packet work from being optimised away.
        static KelBool Send(void *n, const KelDataBuffer *p, KelBool) {
            benchmark::DoNotOptimize(KelDataBufferGetDataConst(p));
            ++*static_cast<size_t *>(n);
            return true;
        }
    };
    KelH264Packetizer p;
    // The limit here is for the payload alone: 1200 - 12 = 1188 bytes, leaving room for the fixed
    // RTP header that rtph264pay counts within its MTU.
    KelH264PacketizerConstruct(&p, kMtu - 12, true, Count::Send, &packets, in.a);
    for (auto _ : state) {
        KelH264PacketizerSendAccessUnit(&p, &units);
    }
    KelH264PacketizerDestruct(&p);
    KelVectorDestruct(&units);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.annexB.size()));
    // Packets per access unit, to be compared with the number rtph264pay produces.
    state.counters["packets"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
}

void BM_H264Packetize_anchor(benchmark::State &state) {
    const Input &in = In();
    GstElement *pay = Launch(
        "appsrc name=in caps=video/x-h264,stream-format=byte-stream,alignment=au format=time ! "
        "rtph264pay mtu=1200 config-interval=0 aggregate-mode=zero-latency ! appsink name=out sync=false");
    GstAppSrc *src = Src(pay);
    GstAppSink *sink = Sink(pay);
    gst_element_set_state(pay, GST_STATE_PLAYING);
    GstClockTime pts = 0;
    for (auto _ : state) {
        // A new buffer is needed per iteration because the push gives it away, so this copy is
        // part of the measured time.
        GstBuffer *b = gst_buffer_new_memdup(in.annexB.data(), in.annexB.size());
        GST_BUFFER_PTS(b) = pts;
        // Advances by one frame at 30 frames per second, so the timestamps keep rising.
        pts += GST_SECOND / 30;
        gst_app_src_push_buffer(src, b);
        // Waits for as many packets as Input collected. The pipeline settings must match those
        // used there: with fewer packets the pull would block, with more some would be left for
        // the next iteration.
        for (size_t i = 0; i < in.rtp.size(); ++i) {
            gst_sample_unref(gst_app_sink_pull_sample(sink));
        }
    }
    gst_element_set_state(pay, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pay);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.annexB.size()));
}

void BM_H264Depacketize_ours(benchmark::State &state) {
    const Input &in = In();
    std::vector<KelDataBuffer> payloads;
    for (const Bytes &r : in.rtp) {
        // Drops the 12-byte fixed RTP header; sequence number and timestamp are passed as
        // arguments instead.
        payloads.push_back(MakeBuffer(Bytes(r.begin() + 12, r.end()), in.a));
    }
    size_t units = 0;
    struct Count {
        static void Deliver(void *n, const KelVector_KelDataBuffer *nals, KelUint32, KelBool, KelBool) {
            *static_cast<size_t *>(n) += KelVectorSize(nals);
        }
    };
    KelH264Depacketizer d;
    KelH264DepacketizerConstruct(&d, Count::Deliver, &units, in.a);
    // Runs on across iterations and wraps from 65535 to 0, as RTP sequence numbers do.
    KelUint16 seq = 0;
    KelUint32 ts = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < payloads.size(); ++i) {
            // The flag is true for the last packet only, which marks the end of the access unit.
            KelH264DepacketizerPushPacket(&d, seq++, ts, i + 1 == payloads.size(), &payloads[i]);
        }
        // One frame at 30 frames per second on a 90 kHz clock: 90000 / 30 = 3000.
        ts += 3000;
    }
    KelH264DepacketizerDestruct(&d);
    for (KelDataBuffer &b : payloads) {
        KelDataBufferDestruct(&b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.annexB.size()));
    // Units delivered per access unit, which shows whether the depacketizer really produced
    // output.
    state.counters["units"] = static_cast<double>(units) / static_cast<double>(state.iterations());
}

void BM_H264Depacketize_anchor(benchmark::State &state) {
    const Input &in = In();
    GstElement *depay = Launch(
        "appsrc name=in caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96 "
        "format=time ! rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! "
        "appsink name=out sync=false");
    GstAppSrc *src = Src(depay);
    GstAppSink *sink = Sink(depay);
    gst_element_set_state(depay, GST_STATE_PLAYING);
    KelUint16 seq = 0;
    KelUint32 ts = 0;
    for (auto _ : state) {
        for (const Bytes &r : in.rtp) {
            // Works on a copy because the shared input is const and the header changes with each
            // pass.
            Bytes p = r;
            // Bytes 2 and 3 hold the sequence number and bytes 4 to 7 the timestamp, high byte
            // first. Replaying the packets unchanged would look like old duplicates to the
            // depayloader.
            p[2] = static_cast<KelUint8>(seq >> 8);
            p[3] = static_cast<KelUint8>(seq);
            p[4] = static_cast<KelUint8>(ts >> 24);
            p[5] = static_cast<KelUint8>(ts >> 16);
            p[6] = static_cast<KelUint8>(ts >> 8);
            p[7] = static_cast<KelUint8>(ts);
            ++seq;
            gst_app_src_push_buffer(src, gst_buffer_new_memdup(p.data(), p.size()));
        }
        ts += 3000;
        // With alignment=au one sample holds the whole access unit, so a single pull matches all
        // the packets pushed above.
        gst_sample_unref(gst_app_sink_pull_sample(sink));
    }
    gst_element_set_state(depay, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(depay);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.annexB.size()));
}

// Two-layer access units (base start, enhancement end) with every 23rd packet lost.
void BM_H264SvcTrackerDecisions_ours(benchmark::State &state) {
    // Called only for its side effect: the payload module must be initialised before the tracker
    // is used.
    In();
    KelAllocator *a = KelMallocAllocatorGetDefault();
    KelH264SvcScalabilityInfoSei ssei;
    KelH264SvcScalabilityInfoSeiConstruct(&ssei, 2, a);
    // Construction gives layer 1 T = 1 and D = 0. Setting T = 0 and D = 1 turns it into an
    // enhancement layer of the same picture.
    KelH264SvcScalabilityInfoSeiLyrCfgSetTId(KelH264SvcScalabilityInfoSeiGetLyrCfg(&ssei, 1), 0);
    KelH264SvcScalabilityInfoSeiLyrCfgSetDId(KelH264SvcScalabilityInfoSeiGetLyrCfg(&ssei, 1), 1);
    KelH264SvcPacsi base, top;
    KelH264SvcPacsiConstruct(&base, a);
    KelH264SvcPacsiConstruct(&top, a);
    KelH264SvcPacsiSetS(&base, 1);
    KelH264SvcPacsiSetDid(&top, 1);
    KelH264SvcPacsiSetE(&top, 1);
    KelH264SvcPacsiSetI(&base, 1);
    KelH264SvcPacsiSetI(&top, 1);
    struct Noop {
        // Empty callbacks, so the time measured is that of the tracker's decisions alone.
        static void Needed(KelH264SvcPacketTracker *, KelUint16) {}
        static void NotNeeded(KelH264SvcPacketTracker *, KelUint16, KelH264SvcPacketTrackerState) {}
    };
    KelH264SvcPacketTracker t;
    KelH264SvcPacketTrackerConstruct(&t, 1024, Noop::Needed, Noop::NotNeeded, nullptr, a);
    KelUint16 seq = 0;
    KelUint8 tl0 = 0;
    KelBool isOld = false;
    KelH264SvcPacketTrackerPacketReceived(&t, seq++, &base, &ssei, nullptr, &isOld);
    KelH264SvcPacketTrackerPacketReceived(&t, seq++, &top, nullptr, nullptr, &isOld);
    KelH264SvcPacsiSetI(&base, 0);
    KelH264SvcPacsiSetI(&top, 0);
    for (auto _ : state) {
        // Both packets of an access unit carry the same index, which wraps from 255 to 0.
        ++tl0;
        KelH264SvcPacsiSetTl0PicIdx(&base, tl0);
        KelH264SvcPacsiSetTl0PicIdx(&top, tl0);
        // A lost packet is simply not reported, while seq still advances, so the tracker sees a
        // gap. Base packets have even numbers and enhancement packets odd ones, so losses
        // alternate: 23 hits the enhancement layer, 46 the base.
        if (seq % 23 != 0) {
            benchmark::DoNotOptimize(KelH264SvcPacketTrackerPacketReceived(&t, seq, &base, nullptr, nullptr, &isOld));
        }
        ++seq;
        if (seq % 23 != 0) {
            benchmark::DoNotOptimize(KelH264SvcPacketTrackerPacketReceived(&t, seq, &top, nullptr, nullptr, &isOld));
        }
        ++seq;
    }
    KelH264SvcPacketTrackerDestruct(&t);
    KelH264SvcPacsiDestruct(&base);
    KelH264SvcPacsiDestruct(&top);
    KelH264SvcScalabilityInfoSeiDestruct(&ssei);
    // Two sequence numbers are used per iteration, and a lost one is counted as an item too.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2));
}

}  // namespace

// The shared prefix before the slash puts each pair side by side in the results and lets a filter
// select both.
BENCHMARK(BM_H264Packetize_ours)->Name("BM_H264Packetize/ours");
BENCHMARK(BM_H264Packetize_anchor)->Name("BM_H264Packetize/anchor");
BENCHMARK(BM_H264Depacketize_ours)->Name("BM_H264Depacketize/ours");
BENCHMARK(BM_H264Depacketize_anchor)->Name("BM_H264Depacketize/anchor");
BENCHMARK(BM_H264SvcTrackerDecisions_ours)->Name("BM_H264SvcTrackerDecisions/ours");
