// The H.264 encoder plug-in: its payloads (units, order, aggregation and
// metadata), the payloads decoded back to the encoder's own reconstruction,
// the repair and control slots, and the queue and thread.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSvcEncoderPlugIn.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/PlugIn/Client/Tests/KelH264EncoderPlugInTestSupport.h"

namespace {

using namespace kelh264plugin;

// Feeds short clips to the plug-in and examines the packets that a collector receives. In
// synchronous mode a frame's packets are there when Feed returns. The queue tests turn that mode
// off and use the collector's gate (holdFirst, entered, open) to hold the encoding thread inside a
// delivery while samples pile up behind it. Payload units and metadata are compared with expected
// values, and decoded pictures byte for byte with the encoder's reconstruction. Tests on the test
// clock keep the plug-in in an inner block, so that it is gone before the clock is switched back.
constexpr KelTime kFrameNs = 1000000000 / 30;

// ---- Packetisation ----

struct PacketCase {
    const char *name;
    const char *mime;
    KelUint32 w, h;
    KelUint32 layers;  // 0: the plug-in's own configuration
    KelUint32 threads;
    KelInt32 packetizationMode;  // -2: the plug-in's default
    bool aso0;                   // arbitrary slice order in layer 0
    int frames;
    // Checks over all packets of all frames (frame index per packet).
    std::function<void(const std::vector<Packet> &, const std::vector<int> &, KelAllocator *)> check;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in place of
// the raw bytes of the struct.
void PrintTo(const PacketCase &c, std::ostream *os) { *os << c.name; }

class EncoderPlugInPackets : public Started, public ::testing::WithParamInterface<PacketCase> {};

// The frames of a case, coded in synchronous mode; packets with the frame
// they belong to.
void RunCase(const PacketCase &c, std::vector<Packet> *packets, std::vector<int> *frameOf, KelAllocator **heap,
             PlugIn *plugIn) {
    const std::vector<Frame> clip = Clip(c.w, c.h, c.frames);
    ASSERT_EQ(clip.size(), static_cast<size_t>(c.frames)) << "ffmpeg missing";
    KelH264SvcEncoderPlugIn *p = plugIn->Get();
    ASSERT_NE(p, nullptr);
    // With a layer count the helper configures size, layers and threads together. With 0 the
    // plug-in keeps its own configuration, and only a thread count other than 1 is applied.
    if (c.layers != 0) {
        ASSERT_TRUE(keltest::ConfigureSvcEncoderPlugIn(p, c.w, c.h, c.layers, 1, c.threads));
    } else if (c.threads != 1) {
        ASSERT_TRUE(KelH264SvcEncoderPlugInSetMaxThreads(p, c.threads));
    }
    // 0 and 1 are real modes here, so -2 serves as the mark for leaving the mode untouched.
    if (c.packetizationMode != -2) {
        ASSERT_TRUE(KelH264SvcEncoderPlugInSetPacketizationMode(p, c.packetizationMode));
    }
    ASSERT_TRUE(KelH264SvcEncoderPlugInSetArbitrarySliceOrder(p, 0, c.aso0));
    for (int i = 0; i < c.frames; ++i) {
        ASSERT_TRUE(plugIn->Feed(clip[static_cast<size_t>(i)], c.w, c.h, i * kFrameNs));
        // Feed has returned, so all packets now in the collector belong to frame i. The checks
        // index both vectors together and rely on their equal length.
        for (Packet &pk : plugIn->collector.Take()) {
            packets->push_back(std::move(pk));
            frameOf->push_back(i);
        }
    }
    *heap = plugIn->Heap();
}

TEST_P(EncoderPlugInPackets, PayloadsAndMetadata) {
    const PacketCase &c = GetParam();
    // The plug-in lives in this function and not in RunCase, because the check below still parses
    // payloads with the plug-in's heap.
    PlugIn plugIn(c.mime);
    std::vector<Packet> packets;
    std::vector<int> frameOf;
    KelAllocator *heap = nullptr;
    RunCase(c, &packets, &frameOf, &heap, &plugIn);
    // A failed ASSERT inside RunCase returns from RunCase only; without this line the checks would
    // go on with an incomplete set of packets.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(packets.empty());
    // Every frame: the marker on its last packet only, the increment on its
    // first only (1 for the first frame, 3,000 for 1/30 s at 90 kHz).
    for (size_t i = 0; i < packets.size(); ++i) {
        // The bounds test stands first, so the last packet does not read frameOf past its end;
        // firstOfFrame does the same for packet 0.
        const bool lastOfFrame = i + 1 == packets.size() || frameOf[i + 1] != frameOf[i];
        const bool firstOfFrame = i == 0 || frameOf[i - 1] != frameOf[i];
        EXPECT_EQ(packets[i].meta.marker != 0, lastOfFrame) << "packet " << i;
        // 33,333,333 ns at 90 kHz are 2,999.99997 ticks, so the expected 3,000 needs rounding and
        // not truncation.
        EXPECT_EQ(packets[i].meta.timestampIncrement, firstOfFrame ? (frameOf[i] == 0 ? 1u : 3000u) : 0u)
            << "packet " << i;
        // Every packet of a frame carries the time that was fed plus an offset of 1,000.
        EXPECT_EQ(packets[i].meta.captureTime, 1000 + frameOf[i] * kFrameNs);
        // The clip keeps one size, so a packet flagged as a resolution change is accepted in frame
        // 0 and nowhere else.
        EXPECT_FALSE(packets[i].resolutionChanged && frameOf[i] != 0);
    }
    c.check(packets, frameOf, heap);
}

// One SVC base-layer slice: PACSI, prefix, slice.
void CheckSvcOneThread(const std::vector<Packet> &packets, const std::vector<int> &frameOf, KelAllocator *heap) {
    // The first packet of the intra frame: PACSI, the parameter sets of both
    // layers, both SEI messages, then the prefix and the IDR slice.
    EXPECT_EQ(UnitTypes(packets[0].bytes, heap), (std::vector<int>{30, 7, 8, 15, 8, 6, 6, 14, 5}));
    EXPECT_TRUE(packets[0].meta.intraStart);
    EXPECT_EQ(packets[0].meta.priority, 0);
    for (size_t i = 1; i < packets.size(); ++i) {
        const std::vector<int> types = UnitTypes(packets[i].bytes, heap);
        // Guards the indexing below: types[1] and types.back() need at least two units.
        ASSERT_GE(types.size(), 2u) << i;
        EXPECT_EQ(types[0], 30) << i;
        const auto [did, tid] = Layer(packets[i].bytes, heap);
        // A base-layer packet must hold exactly three units. An enhancement packet must begin with
        // 30 and end with 20, and units in between are accepted.
        if (did == 0) {
            EXPECT_EQ(types.size(), 3u) << i;
            EXPECT_EQ(types[1], 14) << i;
        } else {
            EXPECT_EQ(types.back(), 20) << i;
        }
        // FEC on layer 0 at levels 0 and 1; precedence and drop category by layer and level.
        EXPECT_EQ(packets[i].meta.fecProtect != 0, did == 0 && tid < 2) << i;
        EXPECT_EQ(packets[i].meta.precedenceClass,
                  KelH264SvcEncoderPlugInPacketPrecedence(static_cast<KelUint32>(did), static_cast<KelUint32>(tid)));
        // Packets that start an intra frame are left out of this comparison; for packet 0, the
        // check above expects priority 0.
        if (!packets[i].meta.intraStart) {
            EXPECT_EQ(packets[i].meta.priority, KelH264SvcEncoderPlugInPacketDropCategory(
                                                    0, static_cast<KelUint32>(did), static_cast<KelUint32>(tid)));
        }
        // Demands the cache flag for every packet of frame 0 after the first; for later frames the
        // condition holds whatever the flag is.
        EXPECT_TRUE(packets[i].meta.cache || frameOf[i] > 0);
    }
}

// AVC: no PACSI, no prefix, no SEI; mode 0 sends every unit alone.
void CheckAvcMode0(const std::vector<Packet> &packets, const std::vector<int> &, KelAllocator *heap) {
    // Without aggregation the sequence parameter set (7) and the picture parameter set (8) travel
    // in packets of their own, ahead of the first slice.
    EXPECT_EQ(UnitTypes(packets[0].bytes, heap), std::vector<int>{7});
    EXPECT_EQ(UnitTypes(packets[1].bytes, heap), std::vector<int>{8});
    // Only the packet that opens the intra frame is marked, not each packet that belongs to it.
    EXPECT_TRUE(packets[0].meta.intraStart);
    EXPECT_FALSE(packets[1].meta.intraStart);
    for (const Packet &p : packets) {
        const std::vector<int> types = UnitTypes(p.bytes, heap);
        ASSERT_EQ(types.size(), 1u);
        // 30, 14 and 6 are the PACSI, prefix and SEI unit types, none of which may appear in this
        // mode.
        EXPECT_NE(types[0], 30);
        EXPECT_NE(types[0], 14);
        EXPECT_NE(types[0], 6);
        EXPECT_FALSE(p.meta.cache);
    }
}

// The first packet must aggregate both parameter sets and the IDR slice, in that order. After
// that, only non-IDR slices (1), IDR slices (5) and parameter sets (7 and 8) may occur.
void CheckAvcMode1(const std::vector<Packet> &packets, const std::vector<int> &, KelAllocator *heap) {
    EXPECT_EQ(UnitTypes(packets[0].bytes, heap), (std::vector<int>{7, 8, 5}));
    for (const Packet &p : packets) {
        for (int t : UnitTypes(p.bytes, heap)) {
            EXPECT_TRUE(t == 1 || t == 5 || t == 7 || t == 8) << t;
        }
    }
}

// The slices of one frame in thread order: slice starts only grow; the tail
// slices of four threads travel together within 1,200 bytes.
void CheckInOrder(const std::vector<Packet> &packets, const std::vector<int> &frameOf, KelAllocator *heap) {
    // Has to become true at least once; otherwise the case would pass without having seen two
    // slices in one packet.
    bool aggregated = false;
    std::vector<KelUint32> starts;
    for (size_t i = 0; i < packets.size(); ++i) {
        // Slice positions begin again at 0 with each frame, so the list from the previous frame
        // would break the sorted check.
        if (i > 0 && frameOf[i] != frameOf[i - 1]) starts.clear();
        const std::vector<KelUint32> s = SliceStarts(packets[i].bytes, heap);
        starts.insert(starts.end(), s.begin(), s.end());
        EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end())) << "packet " << i;
        EXPECT_LE(packets[i].bytes.size(), 1201u);
        aggregated = aggregated || s.size() >= 2;
    }
    EXPECT_TRUE(aggregated);
}

// Completion order: every slice once per frame, whatever the order.
void CheckAso(const std::vector<Packet> &packets, const std::vector<int> &frameOf, KelAllocator *heap) {
    // Packets were recorded frame by frame, so the last entry of frameOf is the highest index. The
    // caller has already asserted that there are packets, which back() needs.
    std::vector<std::vector<KelUint32>> perFrame(static_cast<size_t>(frameOf.back() + 1));
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::vector<KelUint32> s = SliceStarts(packets[i].bytes, heap);
        perFrame[static_cast<size_t>(frameOf[i])].insert(perFrame[static_cast<size_t>(frameOf[i])].end(), s.begin(),
                                                         s.end());
    }
    // Sorting puts equal starts next to each other: 0, 40, 0 becomes 0, 0, 40, and adjacent_find
    // reports the repeat. A front of 0 shows that the slice at the top of the picture was sent.
    for (auto &f : perFrame) {
        std::sort(f.begin(), f.end());
        EXPECT_EQ(std::adjacent_find(f.begin(), f.end()), f.end());
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.front(), 0u);
    }
}

// AvcMode0 passes -2, so it also shows that mode 0 is what the plug-in uses for "H264" when
// nothing is set. The two cases with four threads differ only in the slice-order flag and in their
// check.
const PacketCase kPacketCases[] = {
    {"SvcOneThread", "H264-SVC", 320, 240, 0, 1, -2, false, 4, CheckSvcOneThread},
    {"AvcMode0", "H264", 320, 240, 0, 1, -2, false, 3, CheckAvcMode0},
    {"AvcMode1", "h264x", 320, 240, 1, 1, 1, false, 3,
     [](const std::vector<Packet> &p, const std::vector<int> &f, KelAllocator *h) {
         // "h264x" is SVC: one layer still carries PACSI and prefix units.
         EXPECT_EQ(UnitTypes(p[0].bytes, h).front(), 30);
         static_cast<void>(f);
     }},
    {"AvcStap", "H264", 320, 240, 0, 1, 1, false, 3, CheckAvcMode1},
    {"FourThreadsInOrder", "H264", 320, 240, 0, 4, 1, false, 4, CheckInOrder},
    {"FourThreadsCompletionOrder", "H264", 320, 240, 0, 4, 1, true, 4, CheckAso},
};

// The returned name becomes part of the test's name, so gtest requires it to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, EncoderPlugInPackets, ::testing::ValuesIn(kPacketCases),
                         [](const ::testing::TestParamInfo<PacketCase> &i) { return std::string(i.param.name); });

class EncoderPlugIn : public Started {};

TEST_F(EncoderPlugIn, EqualTimesGiveIncrementOneWithWarning) {
    keltest::LogCapture log("WARNING@KelH264SvcEncoderPlugIn");
    PlugIn plugIn("H264");
    const std::vector<Frame> clip = Clip(160, 128, 2);
    ASSERT_EQ(clip.size(), 2u);
    ASSERT_TRUE(plugIn.Feed(clip[0], 160, 128, kFrameNs));
    // Empties the collector, so the second Take returns packets of the second frame alone.
    plugIn.collector.Take();
    // The same time as the first frame gives a difference of 0. The increment is then expected to
    // be 1, so that the RTP timestamp still moves.
    ASSERT_TRUE(plugIn.Feed(clip[1], 160, 128, kFrameNs));
    const std::vector<Packet> packets = plugIn.collector.Take();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets[0].meta.timestampIncrement, 1u);
    const std::vector<std::string> warnings = log.Messages("WARNING");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("<= previous sample time"), std::string::npos);
}

TEST_F(EncoderPlugIn, ResolutionChangedOnceAfterNewSize) {
    PlugIn plugIn("H264");
    const std::vector<Frame> small = Clip(160, 128, 2), large = Clip(320, 240, 2);
    ASSERT_EQ(small.size(), 2u);
    ASSERT_EQ(large.size(), 2u);
    ASSERT_TRUE(plugIn.Feed(small[0], 160, 128, 0));
    ASSERT_TRUE(plugIn.Feed(small[1], 160, 128, kFrameNs));
    ASSERT_TRUE(plugIn.Feed(large[0], 320, 240, 2 * kFrameNs));
    ASSERT_TRUE(plugIn.Feed(large[1], 320, 240, 3 * kFrameNs));
    const std::vector<Packet> packets = plugIn.collector.Take();
    const long flagged = std::count_if(packets.begin(), packets.end(), [](const Packet &p) { return p.resolutionChanged; });
    // The first frame (32 x 32 to 160 x 128) and the size change each flag one packet.
    EXPECT_EQ(flagged, 2);
    KelUint32 w = 0, h = 0;
    // The test sets no resolution anywhere, so 320 x 240 can only have come from the frames it
    // fed.
    KelH264SvcEncoderPlugInGetResolution(plugIn.Get(), &w, &h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
}

TEST_F(EncoderPlugIn, PacketizationModeZeroOnSvcSkipsFrames) {
    keltest::LogCapture log("ERROR@KelH264SvcEncoderPlugIn");
    PlugIn plugIn("H264-SVC");
    const std::vector<Frame> clip = Clip(160, 128, 2);
    ASSERT_EQ(clip.size(), 2u);
    // Mode 0 is accepted by the setter even for SVC and takes effect when a frame is coded: Feed
    // still returns true, but no packet comes out and each of the two frames logs an error.
    ASSERT_TRUE(KelH264SvcEncoderPlugInSetPacketizationMode(plugIn.Get(), 0));
    // The refused value 2 leaves mode 0 in force, as the errors expected below confirm.
    EXPECT_FALSE(KelH264SvcEncoderPlugInSetPacketizationMode(plugIn.Get(), 2));
    ASSERT_TRUE(plugIn.Feed(clip[0], 160, 128, 0));
    ASSERT_TRUE(plugIn.Feed(clip[1], 160, 128, kFrameNs));
    EXPECT_TRUE(plugIn.collector.Take().empty());
    EXPECT_EQ(log.Messages("ERROR"), std::vector<std::string>(2, "Packetization mode 0 not supported for non-AVC streams"));
}

// ---- Decoded back ----

struct DecodeCase {
    const char *name;
    KelUint32 layers;
    KelUint32 tMode;
};
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class EncoderPlugInDecodeBack : public Started, public ::testing::WithParamInterface<DecodeCase> {};

// A layer's picture, cropped to w x h, packed I420.
Frame Packed(const KelYuv420Image *img, KelUint32 w, KelUint32 h) {
    // Copies row by row along the pitch, because a plane's rows may be longer than the picture is
    // wide. Chroma planes have half the width and height: 320 x 240 packs into 76,800 + 2 * 19,200
    // = 115,200 bytes. Without padding, two pictures can be compared with ==.
    Frame f;
    const KelUint8 *planes[3] = {KelYuv420ImageGetStartPixelY(img), KelYuv420ImageGetStartPixelU(img),
                                 KelYuv420ImageGetStartPixelV(img)};
    const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(img), KelYuv420ImageGetPitchU(img),
                                 KelYuv420ImageGetPitchV(img)};
    for (int c = 0; c < 3; ++c)
        for (KelUint32 r = 0; r < (c ? h / 2 : h); ++r)
            f.insert(f.end(), planes[c] + static_cast<KelInt64>(r) * pitches[c],
                     planes[c] + static_cast<KelInt64>(r) * pitches[c] + (c ? w / 2 : w));
    return f;
}

// Handed to DecodeAccessUnit as user data for one decoding pass. The decoder and heap are
// borrowed, pictures collects the output in the order it arrives, and errors counts units that
// were refused unexpectedly.
struct DecodeState {
    KelH264Decoder *decoder;
    KelUint32 layer;
    KelAllocator *heap;
    std::vector<Frame> pictures;
    int errors = 0;
};

// The depacketizer calls this for each access unit. It decodes all the units first and then asks
// for one picture of the wanted layer. If none is available nothing is added, and the test notices
// through the number of pictures.
void DecodeAccessUnit(void *user, const KelVector_KelDataBuffer *nals, KelUint32 timestamp, KelBool, KelBool) {
    auto *s = static_cast<DecodeState *>(user);
    for (const KelDataBuffer *n = nals->begin; n != nals->end; ++n) {
        KelUint32 done = 0;
        const KelH264Status st = KelH264DecoderDecode(s->decoder, n, false, timestamp, &done);
        // Units of layers above the one decoded are refused as not decoded (6).
        const bool aboveTarget = st == 6 && (n->start[0] & 0x1F) == kelH264NalTypeSliceExt;
        // The low five bits of the first byte are the NAL unit type. Status 6 is excused for slice
        // extensions only; on any other unit it counts as an error.
        if (st != KEL_H264_STATUS_Success && !aboveTarget) ++s->errors;
    }
    KelYuv420Image img;
    KelYuv420ImageConstructDefault(&img, s->heap);
    KelH264DecodedImageInfo info;
    KelH264DecodedImageInfoConstructDefault(&info);
    KelBool interpolated = false;
    if (KelH264DecoderGetYuv420Image(s->decoder, s->layer, &img, &info, &interpolated) == KEL_H264_STATUS_Success)
        s->pictures.push_back(Packed(&img, KelYuv420ImageGetWidth(&img), KelYuv420ImageGetHeight(&img)));
    // Runs whether or not a picture was fetched, since the image was constructed either way.
    KelYuv420ImageDestruct(&img);
}

TEST_P(EncoderPlugInDecodeBack, PayloadsDecodeToTheReconstruction) {
    const DecodeCase &c = GetParam();
    constexpr KelUint32 kW = 320, kH = 240;
    constexpr int kFrames = 8;
    const std::vector<Frame> clip = Clip(kW, kH, kFrames);
    ASSERT_EQ(clip.size(), static_cast<size_t>(kFrames));
    PlugIn plugIn("H264-SVC");
    ASSERT_TRUE(keltest::ConfigureSvcEncoderPlugIn(plugIn.Get(), kW, kH, c.layers, c.tMode));
    std::vector<Packet> packets;
    std::vector<std::vector<Frame>> recon(c.layers);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(plugIn.Feed(clip[static_cast<size_t>(i)], kW, kH, i * kFrameNs));
        for (Packet &p : plugIn.collector.Take()) packets.push_back(std::move(p));
        // The reconstruction belongs to the encoder, so it is copied straight after each
        // synchronous Feed, while it still shows frame i.
        for (KelUint32 l = 0; l < c.layers; ++l) {
            const KelImage *r = KelH264EncoderGetReconstruction(&plugIn.Get()->encoder, l);
            ASSERT_NE(r, nullptr);
            // Each layer has half the width and height of the one above: with three layers, layer
            // 0 is 320 >> 2 by 240 >> 2, so 80 x 60, and layer 2 is the full size.
            recon[l].push_back(Packed(&r->yuv, kW >> (c.layers - 1 - l), kH >> (c.layers - 1 - l)));
        }
    }
    // The same packets are decoded once for each layer, each time by a new decoder that is told to
    // go up to that layer.
    for (KelUint32 layer = 0; layer < c.layers; ++layer) {
        KelH264DecCfg cfg{1, 3, 2, false, 0, 0};
        KelH264Decoder decoder;
        ASSERT_NE(KelH264DecoderConstruct(&decoder, &cfg, plugIn.Heap()), nullptr);
        KelH264DecoderSetNumSLyrsToDecode(&decoder, layer + 1, 2);
        DecodeState state{&decoder, layer, plugIn.Heap(), {}, 0};
        KelH264Depacketizer depacketizer;
        KelH264DepacketizerConstruct(&depacketizer, DecodeAccessUnit, &state, plugIn.Heap());
        KelUint32 timestamp = 0;
        KelUint16 seq = 0;
        for (const Packet &p : packets) {
            // The increment is 0 on all but a frame's first packet, so the running sum gives every
            // packet of a frame the same RTP timestamp.
            timestamp += p.meta.timestampIncrement;
            KelDataBuffer b;
            KelDataBufferConstruct(&b, p.bytes.size(), plugIn.Heap());
            KelDataBufferWriteBytes(&b, p.bytes.data(), p.bytes.size());
            EXPECT_TRUE(KelH264DepacketizerPushPacket(&depacketizer, seq++, timestamp, p.meta.marker, &b));
            KelDataBufferDestruct(&b);
        }
        // Comes before the destructors, so that the decoder and state are still there if the flush
        // hands out a last access unit.
        KelH264DepacketizerFlush(&depacketizer);
        KelH264DepacketizerDestruct(&depacketizer);
        KelH264DecoderDestruct(&decoder);
        EXPECT_EQ(state.errors, 0) << "layer " << layer;
        // ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(state.pictures.size(), recon[layer].size()) << "layer " << layer;
        for (size_t i = 0; i < state.pictures.size(); ++i)
            EXPECT_TRUE(state.pictures[i] == recon[layer][i]) << "layer " << layer << " picture " << i;
    }
}

// The first three cases vary the layers at tMode 1. The others stay at two layers and go through
// tMode 0, 2, 3 and 4, so TwoLayers belongs to both series.
const DecodeCase kDecodeCases[] = {
    {"OneLayer", 1, 1}, {"TwoLayers", 2, 1},      {"ThreeLayers", 3, 1},    {"TMode0", 2, 0},
    {"TMode2", 2, 2},   {"TMode3", 2, 3},         {"TMode4", 2, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncoderPlugInDecodeBack, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase> &i) { return std::string(i.param.name); });

// AVC mode against real peers: GStreamer's rtph264depay takes our packets
// (RFC 4571 framed in a file), ffmpeg decodes its byte stream, and every
// picture equals the encoder's reconstruction; single NAL units and STAP-A.
TEST_F(EncoderPlugIn, AvcPacketsThroughRtph264depayDecodeWithFfmpeg) {
    const std::string gst = KelTestFindProgram("gst-launch-1.0"), ffmpeg = KelTestFindProgram("ffmpeg");
    // Skips before the temporary directory is made, so a skipped run leaves nothing behind.
    if (gst.empty() || ffmpeg.empty()) GTEST_SKIP() << "gst-launch-1.0 or ffmpeg missing";
    constexpr KelUint32 kW = 320, kH = 240;
    constexpr int kFrames = 6;
    const std::vector<Frame> clip = Clip(kW, kH, kFrames);
    ASSERT_EQ(clip.size(), static_cast<size_t>(kFrames));
    // A writable array and not a string literal, because mkdtemp replaces the six X characters in
    // place.
    char dirName[] = "/tmp/kel-h264-plugin-XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    const std::string dir = dirName;
    for (const KelInt32 mode : {0, 1}) {
        SCOPED_TRACE(mode);
        PlugIn plugIn("H264");
        ASSERT_TRUE(KelH264SvcEncoderPlugInSetPacketizationMode(plugIn.Get(), mode));
        ASSERT_TRUE(KelH264SvcEncoderPlugInSetMaxThreads(plugIn.Get(), 2));
        std::vector<KelUint8> framed;
        std::vector<Frame> recon;
        KelUint32 timestamp = 0;
        KelUint16 seq = 0;
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(plugIn.Feed(clip[static_cast<size_t>(i)], kW, kH, i * kFrameNs));
            const KelImage *r = KelH264EncoderGetReconstruction(&plugIn.Get()->encoder, 0);
            ASSERT_NE(r, nullptr);
            recon.push_back(Packed(&r->yuv, kW, kH));
            for (const Packet &p : plugIn.collector.Take()) {
                timestamp += p.meta.timestampIncrement;
                // A twelve-byte RTP header: version 2 without padding, extension or contributing
                // sources, then the marker bit with payload type 96 (0xE0 when marked, else 0x60),
                // the sequence number, the timestamp in network byte order and a fixed SSRC.
                std::vector<KelUint8> rtp = {0x80, static_cast<KelUint8>((p.meta.marker ? 0x80 : 0) | 96),
                                             static_cast<KelUint8>(seq >> 8), static_cast<KelUint8>(seq),
                                             static_cast<KelUint8>(timestamp >> 24), static_cast<KelUint8>(timestamp >> 16),
                                             static_cast<KelUint8>(timestamp >> 8), static_cast<KelUint8>(timestamp),
                                             0x12, 0x34, 0x56, 0x78};
                ++seq;
                rtp.insert(rtp.end(), p.bytes.begin(), p.bytes.end());
                // The length prefix is two bytes, high byte first, and does not count itself: a
                // packet of 1,212 bytes is preceded by 0x04 0xBC.
                framed.push_back(static_cast<KelUint8>(rtp.size() >> 8));
                framed.push_back(static_cast<KelUint8>(rtp.size()));
                framed.insert(framed.end(), rtp.begin(), rtp.end());
            }
        }
        const std::string in = dir + "/ours.rtps", out = dir + "/ours.264";
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the pipeline opens it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char *>(framed.data()), static_cast<std::streamsize>(framed.size()));
        // The file holds packets only, so the caps state the clock rate and codec; their payload
        // type has to match the 96 written into the headers.
        const keltest::RunResult depay = keltest::RunToEnd(
            {gst, "-q", "filesrc", "location=" + in, "!",
             "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,payload=96", "!",
             "rtpstreamdepay", "!", "rtph264depay", "!", "video/x-h264,stream-format=byte-stream,alignment=au", "!",
             "filesink", "location=" + out},
            "", keltest::PeerOptions::Quiet());
        ASSERT_EQ(depay.status, 0);
        const keltest::RunResult decoded =
            keltest::RunToEnd({ffmpeg, "-v", "error", "-threads", "1", "-f", "h264", "-i", out, "-f", "rawvideo",
                               "-pix_fmt", "yuv420p", "-"},
                              "", keltest::PeerOptions::Quiet());
        ASSERT_EQ(decoded.status, 0);
        const size_t size = kW * kH * 3 / 2;
        // Six pictures of 115,200 bytes make 691,200. ASSERT keeps the comparison below from
        // reading past a shorter output.
        ASSERT_EQ(decoded.output.size(), size * kFrames);
        for (int i = 0; i < kFrames; ++i)
            EXPECT_TRUE(std::equal(recon[static_cast<size_t>(i)].begin(), recon[static_cast<size_t>(i)].end(),
                                   reinterpret_cast<const KelUint8 *>(decoded.output.data()) + i * size))
                << "picture " << i;
    }
    std::filesystem::remove_all(dir);
}

// ---- Repair and control slots ----

TEST_F(EncoderPlugIn, RepairSlotsFollowTheIntraRequest) {
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    {
        // The inner block ends the plug-in and the log capture while the test clock is still on.
        keltest::LogCapture log("WARNING@KelH264SvcEncoderPlugIn");
        PlugIn plugIn("H264-SVC");
        KelEncoder *e = plugIn.Encoder();
        const std::vector<Frame> clip = Clip(160, 128, 3);
        ASSERT_EQ(clip.size(), 3u);
        // From here on, the result of ProcessNack shows whether an intra frame is pending: false
        // while one is due, true once it has gone out.
        EXPECT_EQ(KelEncoderGetCacheSize(e), 1024u);
        EXPECT_FALSE(KelEncoderProcessNack(e, 1));  // the first frame is intra
        ASSERT_TRUE(plugIn.Feed(clip[0], 160, 128, 0));
        EXPECT_TRUE(KelEncoderProcessNack(e, 1));
        KelEncoderSendIntra(e);  // within a second of the intra frame: ignored
        EXPECT_TRUE(KelEncoderProcessNack(e, 1));
        EXPECT_EQ(log.Messages("WARNING"), std::vector<std::string>{"Ignoring FIR: current I frame rate 1 is >= max rate 1"});
        // Two seconds move the earlier intra frame out of the rate measurement, so the next
        // request is accepted and the NACK after it returns false.
        KelTimeAdvanceTestClock_(KelTimeSecs(2));
        KelEncoderSendIntra(e);
        EXPECT_FALSE(KelEncoderProcessNack(e, 1));
        plugIn.collector.Take();
        ASSERT_TRUE(plugIn.Feed(clip[1], 160, 128, kFrameNs));
        std::vector<Packet> packets = plugIn.collector.Take();
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets[0].meta.intraStart);
        // Reset: the next frame is intra.
        ASSERT_TRUE(plugIn.Feed(clip[2], 160, 128, 2 * kFrameNs));
        packets = plugIn.collector.Take();
        ASSERT_FALSE(packets.empty());
        // An ordinary frame in between shows that the intra start further down comes from the
        // Reset and not from the earlier request.
        EXPECT_FALSE(packets[0].meta.intraStart);
        KelEncoderReset(e);
        ASSERT_TRUE(plugIn.Feed(clip[0], 160, 128, 3 * kFrameNs));
        packets = plugIn.collector.Take();
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets[0].meta.intraStart);
        // The three are the first frame, the one after the accepted request and the one after
        // Reset; the ignored request added none.
        EXPECT_EQ(KelH264SvcEncoderPlugInGetIFramesSent(plugIn.Get()), 3u);
    }
    KelTimeSetTestClock_(false, 0);
}

TEST_F(EncoderPlugIn, ControlSlots) {
    PlugIn plugIn("H264-SVC");
    KelEncoder *e = plugIn.Encoder();
    KelH264SvcEncoderPlugIn *p = plugIn.Get();
    KelUint32 minimum = 0, maximum = 0;
    KelEncoderGetBitRateRange(e, &minimum, &maximum);
    EXPECT_EQ(minimum, 50000u);
    EXPECT_EQ(maximum, 100000000u);
    // Bit/s become kbit/s by truncation: 1,500,999 / 1,000 is 1,500.
    KelEncoderSetTargetBitRate(e, 1500999);
    EXPECT_EQ(KelH264EncoderGetRate(&p->encoder), 1500u);
    // 999 bit/s is 0 kbit/s, which the encoder refuses: its rate stays.
    KelEncoderSetTargetBitRate(e, 999);
    EXPECT_EQ(KelH264EncoderGetRate(&p->encoder), 1500u);

    const KelInt32 profile = KelH264SvcEncoderPlugInGetCpuProfile(p);
    // A true result does not mean that the value was taken: 4 leaves the profile as it was, and 7
    // reads back as 1.
    EXPECT_TRUE(KelH264SvcEncoderPlugInSetCpuProfile(p, 4));
    EXPECT_EQ(KelH264SvcEncoderPlugInGetCpuProfile(p), profile);
    EXPECT_TRUE(KelH264SvcEncoderPlugInSetCpuProfile(p, 7));
    EXPECT_EQ(KelH264SvcEncoderPlugInGetCpuProfile(p), 1);

    ASSERT_TRUE(KelH264SvcEncoderPlugInSetMaxThreads(p, 3));
    EXPECT_EQ(KelH264SvcEncoderPlugInGetMaxThreads(p), 3u);
    // 0 and 40 are passed over in the same quiet way: the call returns true and the thread count
    // stays at 3.
    for (KelUint32 threads : {0u, 40u}) {
        EXPECT_TRUE(KelH264SvcEncoderPlugInSetMaxThreads(p, threads));
        EXPECT_EQ(KelH264SvcEncoderPlugInGetMaxThreads(p), 3u) << threads;
    }

    struct RtxCase {
        const char *mime;
        bool rtx;
    };
    // Case matters here: "H264" has no retransmission but "h264" does, although the cache size
    // treats both spellings as AVC.
    for (const RtxCase &r : {RtxCase{"H264", false}, RtxCase{"h264", true}, RtxCase{"H264-SVC", true}}) {
        KelMedia m;
        KelMediaConstruct(&m, 96, r.mime, plugIn.Heap());
        EXPECT_EQ(KelH264SvcEncoderPlugInDoesRtx(&m) != 0, r.rtx) << r.mime;
        KelMediaDestruct(&m);
    }
}

// Forwarded settings reach the encoder and read back; layers outside the
// encoder's range are refused.
TEST_F(EncoderPlugIn, ForwardedSettingsReadBack) {
    PlugIn plugIn("H264-SVC");
    KelH264SvcEncoderPlugIn *p = plugIn.Get();
    struct Case {
        const char *name;
        std::function<KelBool()> set;
        std::function<long long()> get;
        long long expected;
    };
    // Settings with two values are folded into one number, the first times 100 plus the second: a
    // QP range of 20 to 40 reads as 4020, and a refresh of 30 and 2 as 3002. This works while the
    // second value is below 100.
    const Case cases[] = {
        {"search range", [&] { return KelH264SvcEncoderPlugInTemporalSetSearchRange(p, 1, 2, 24); },
         [&] { return KelH264SvcEncoderPlugInTemporalGetSearchRange(p, 1, 2); }, 24},
        {"search accuracy", [&] { return KelH264SvcEncoderPlugInTemporalSetSearchAccuracy(p, 0, 1, 1); },
         [&] { return KelH264SvcEncoderPlugInTemporalGetSearchAccuracy(p, 0, 1); }, 1},
        {"intra 4x4 off", [&] { return KelH264SvcEncoderPlugInTemporalSetIntra4x4(p, 0, 0, false); },
         [&] { return KelH264SvcEncoderPlugInTemporalGetIntra4x4(p, 0, 0); }, 0},
        {"square blocks", [&] { return KelH264SvcEncoderPlugInTemporalSetSquareBlockMode(p, 1, 0, true); },
         [&] { return KelH264SvcEncoderPlugInTemporalGetSquareBlockMode(p, 1, 0); }, 1},
        {"inter 4x4", [&] { return KelH264SvcEncoderPlugInTemporalSetInter4x4(p, 0, 3, true); },
         [&] { return KelH264SvcEncoderPlugInTemporalGetInter4x4(p, 0, 3); }, 1},
        {"qp range", [&] { return KelH264SvcEncoderPlugInSpatialSetQp(p, 1, 20, 40); },
         [&] { return KelH264SvcEncoderPlugInSpatialGetQpMax(p, 1) * 100 + KelH264SvcEncoderPlugInSpatialGetQpMin(p, 1); },
         4020},
        {"background refresh", [&] { return KelH264SvcEncoderPlugInSetBkgRefresh(p, 30, 2); },
         [&] { return KelH264SvcEncoderPlugInGetBkgRefreshMinQp(p) * 100 + KelH264SvcEncoderPlugInGetBkgRefreshQpStep(p); },
         3002},
        {"age threshold", [&] { return KelH264SvcEncoderPlugInSetAgeBasedEncodingThresh(p, 55); },
         [&] { return KelH264SvcEncoderPlugInGetAgeBasedEncodingThresh(p); }, 55},
        {"multiple references", [&] { return KelH264SvcEncoderPlugInSetMultiRefFrames(p, true); },
         [&] { return KelH264SvcEncoderPlugInGetMultiRefFrames(p); }, 1},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.set()) << c.name;
        EXPECT_EQ(c.get(), c.expected) << c.name;
    }
    // Probes just outside the limits: the first index is refused at 3, and the second is refused
    // at 4 in the next line although the table above uses it at 3.
    EXPECT_FALSE(KelH264SvcEncoderPlugInTemporalSetSearchRange(p, 3, 0, 16));
    EXPECT_FALSE(KelH264SvcEncoderPlugInTemporalSetInter4x4(p, 0, 4, true));
    EXPECT_EQ(KelH264SvcEncoderPlugInGetActiveCodecVersion(p), KelH264EncoderGetActiveCodecVersion(&p->encoder));
}

TEST_F(EncoderPlugIn, AvcModeKeepsNoCache) {
    PlugIn lower("h264"), avc("H264");
    EXPECT_EQ(KelEncoderGetCacheSize(lower.Encoder()), 0u);  // "h264" is AVC too (any case)
    EXPECT_EQ(KelEncoderGetCacheSize(avc.Encoder()), 0u);
    EXPECT_EQ(KelH264SvcEncoderPlugInGetNumSLyrs(avc.Get()), 1u);
}

// Memory running out while a frame's packets are built fails that frame
// alone: its held slices go, the next frame is intra and the call goes on.
TEST_F(EncoderPlugIn, AllocationFailureFailsOnlyTheFrame) {
    const std::vector<Frame> clip = Clip(320, 240, 2);
    ASSERT_EQ(clip.size(), 2u);
    // Declared outside the block, so it outlives the plug-in and its live blocks can be counted
    // after the plug-in's destructor has run.
    KelTestAllocator alloc;
    {
        // One slice thread: the encoder's thread pool treats a refused task as a programming error.
        PlugIn plugIn("H264-SVC", KEL_SOURCETYPE_VIDEO, true, alloc.Get());
        KelTime t = 0;
        // Two frames go through first, so that the count below is taken from a frame in steady
        // running and not from one that also pays for start-up.
        ASSERT_TRUE(plugIn.Feed(clip[0], 320, 240, t += kFrameNs));
        ASSERT_TRUE(plugIn.Feed(clip[1], 320, 240, t += kFrameNs));
        plugIn.collector.Take();
        // The difference in calls over one undisturbed frame gives the number of failure points to
        // try.
        const size_t before = alloc.AllocationCalls();
        ASSERT_TRUE(plugIn.Feed(clip[0], 320, 240, t += kFrameNs));
        const size_t perFrame = alloc.AllocationCalls() - before;
        ASSERT_GT(perFrame, 0u);
        plugIn.collector.Take();
        int failedFrames = 0;
        // Lets the nth allocation after this point fail, for each n up to the measured count. A
        // frame that makes fewer than n allocations simply passes undisturbed.
        for (size_t n = 1; n <= perFrame; ++n) {
            alloc.FailNth(n);
            // Feed must report success even when the frame fails; the loss shows only in the
            // packets.
            ASSERT_TRUE(plugIn.Feed(clip[n % 2], 320, 240, t += kFrameNs));
            // Turned off before the packets are read and the next frame is fed, so the frame that
            // follows a failure has all the memory it asks for.
            alloc.FailNone();
            const std::vector<Packet> packets = plugIn.collector.Take();
            // A marker on the last packet means that the frame got out whole, so this failure did
            // no harm and there is no recovery to check.
            if (!packets.empty() && packets.back().meta.marker) continue;
            ++failedFrames;
            EXPECT_EQ(plugIn.Get()->requestedFrameType, 3) << n;
            // The recovery frame must be complete and intra, so that a receiver needs nothing from
            // the frame that was lost.
            ASSERT_TRUE(plugIn.Feed(clip[(n + 1) % 2], 320, 240, t += kFrameNs));
            const std::vector<Packet> next = plugIn.collector.Take();
            ASSERT_FALSE(next.empty()) << n;
            EXPECT_TRUE(next.front().meta.intraStart) << n;
            EXPECT_TRUE(next.back().meta.marker) << n;
        }
        // Shows that at least one injected failure really cost a frame, so the recovery checks did
        // run.
        EXPECT_GT(failedFrames, 0);
    }
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

// ---- Queue and thread ----

struct AgeCase {
    const char *name;
    KelInt32 ageMode;  // -1: the encoder's default
    // How many of the two waiting samples are expected to be dropped.
    size_t dropped;
};

class EncoderPlugInQueue : public Started, public ::testing::WithParamInterface<AgeCase> {};

// Samples that wait a second behind a stalled delivery drop on the
// frame-drop category, unless age mode 2 switches the check off.
TEST_P(EncoderPlugInQueue, StalledDeliveryDropsByAge) {
    const AgeCase &c = GetParam();
    const std::vector<Frame> clip = Clip(160, 128, 3);
    ASSERT_EQ(clip.size(), 3u);
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    {
        keltest::LogCapture log("INFO@KelH264SvcEncoderPlugInFrameDrop INFO@KelH264SvcEncoderPlugIn");
        PlugIn plugIn("H264", KEL_SOURCETYPE_VIDEO, false);
        if (c.ageMode >= 0) {
            ASSERT_TRUE(KelH264SvcEncoderPlugInSetAgeBasedEncoding(plugIn.Get(), c.ageMode));
        }
        // Set before the first Feed, so the encoding thread stops in its very first delivery.
        plugIn.collector.holdFirst = true;
        ASSERT_TRUE(plugIn.Feed(clip[0], 160, 128, 0));
        // Once the delivery has been entered, the first sample has left the queue and the two fed
        // next have to wait behind it.
        ASSERT_TRUE(keltest::WaitFor([&] { return plugIn.collector.entered.load(); }));
        ASSERT_TRUE(plugIn.Feed(clip[1], 160, 128, kFrameNs));
        ASSERT_TRUE(plugIn.Feed(clip[2], 160, 128, 2 * kFrameNs));
        // Ages both waiting samples by a second without real waiting. The gate opens afterwards,
        // so the thread reaches them when they are already old.
        KelTimeAdvanceTestClock_(KelTimeSecs(1));
        plugIn.collector.open = true;
        // Three lines are awaited in both cases, including the one where two samples are dropped,
        // so a dropped sample logs this line too. That makes the count usable as the end of the
        // run.
        auto encoded = [&] {
            const std::vector<std::string> info = log.Messages("INFO");
            return std::count_if(info.begin(), info.end(),
                                 [](const std::string &m) { return m.rfind("Encoded in", 0) == 0; });
        };
        ASSERT_TRUE(keltest::WaitFor([&] { return encoded() == 3; }, [&] { return static_cast<long long>(encoded()); }));
        size_t drops = 0;
        for (const keltest::LogCapture::Line &l : log.Lines())
            if (l.category == "KelH264SvcEncoderPlugInFrameDrop" && l.levelName == "INFO") {
                EXPECT_EQ(l.message, "source 0. Sample not encoded due to Age-based Encoding.");
                ++drops;
            }
        EXPECT_EQ(drops, c.dropped);
        // 190 fits a running average that takes a tenth of each new age: ages of 0, 1,000 and
        // 1,000 ms give 0, then 100, then 90 + 100.
        EXPECT_EQ(plugIn.Get()->averageAge, c.dropped ? 190 : 0);
    }
    KelTimeSetTestClock_(false, 0);
}

// The first case leaves the age mode alone, so it checks the plug-in's default behaviour.
const AgeCase kAgeCases[] = {{"AgeCheckOn", -1, 2}, {"AgeModeTwo", 2, 0}};
INSTANTIATE_TEST_SUITE_P(Cases, EncoderPlugInQueue, ::testing::ValuesIn(kAgeCases),
                         [](const ::testing::TestParamInfo<AgeCase> &i) { return std::string(i.param.name); });

TEST_F(EncoderPlugIn, FullLeakyBucketFlushesApplicationSamples) {
    const std::vector<Frame> clip = Clip(160, 128, 4);
    ASSERT_EQ(clip.size(), 4u);
    int frames = 0;
    PlugIn plugIn("H264", KEL_SOURCETYPE_APPLICATION, false);
    KelH264SvcEncoderPlugInSetUserData(plugIn.Get(), &plugIn.collector);
    plugIn.collector.holdFirst = true;
    ASSERT_TRUE(plugIn.Feed(clip[0], 160, 128, 0));
    ASSERT_TRUE(keltest::WaitFor([&] { return plugIn.collector.entered.load(); }));
    ASSERT_TRUE(plugIn.Feed(clip[1], 160, 128, kFrameNs));
    ASSERT_TRUE(plugIn.Feed(clip[2], 160, 128, 2 * kFrameNs));
    // Two and not three: the first sample is already with the encoding thread, which is held in
    // its delivery.
    EXPECT_EQ(KelQueueSize(&plugIn.Get()->sampleQueue), 2u);
    // After this call a new sample is thrown away and takes the two queued ones with it. Feed
    // still returns true, so the queue size is what shows the flush.
    KelEncoderProcessLeakyBucketThresholdNotification(plugIn.Encoder(), 1);
    EXPECT_TRUE(plugIn.Feed(clip[3], 160, 128, 3 * kFrameNs));
    EXPECT_EQ(KelQueueSize(&plugIn.Get()->sampleQueue), 0u);
    // Opened before Stop, because the encoding thread is still held inside the first delivery.
    plugIn.collector.open = true;
    KelEncoderStop(plugIn.Encoder());
    // Each complete frame has one marker, so this counts frames; only the one already being
    // delivered gets out.
    for (const Packet &p : plugIn.collector.Take()) frames += p.meta.marker ? 1 : 0;
    EXPECT_EQ(frames, 1);
    // A full bucket discards even after Stop (and reports success); without it the stopped queue refuses.
    EXPECT_TRUE(plugIn.Feed(clip[3], 160, 128, 4 * kFrameNs));
    // With the bucket no longer full, samples head for the queue again, and the stopped queue
    // turns them down.
    KelEncoderProcessLeakyBucketThresholdNotification(plugIn.Encoder(), 0);
    EXPECT_FALSE(plugIn.Feed(clip[3], 160, 128, 4 * kFrameNs));
}

TEST_F(EncoderPlugIn, ResetEndsTheLeakyBucketDiscard) {
    const std::vector<Frame> clip = Clip(160, 128, 2);
    ASSERT_EQ(clip.size(), 2u);
    PlugIn plugIn("H264", KEL_SOURCETYPE_APPLICATION, false);
    // The bucket is reported full before anything is fed, so the first sample is accepted and
    // discarded.
    KelEncoderProcessLeakyBucketThresholdNotification(plugIn.Encoder(), 1);
    EXPECT_TRUE(plugIn.Feed(clip[0], 160, 128, 0));
    KelEncoderReset(plugIn.Encoder());
    EXPECT_TRUE(plugIn.Feed(clip[1], 160, 128, kFrameNs));
    // The encoding thread appends packets while this runs, so they are read under the collector's
    // mutex. A marker on the last one means that the frame is complete.
    ASSERT_TRUE(keltest::WaitFor([&] {
        std::lock_guard<std::mutex> lock(plugIn.collector.mutex);
        return !plugIn.collector.packets.empty() && plugIn.collector.packets.back().meta.marker;
    }));
    KelEncoderStop(plugIn.Encoder());
    const std::vector<Packet> packets = plugIn.collector.Take();
    ASSERT_FALSE(packets.empty());
    // The capture time tells the samples apart: 1,000 would be the first one, so this shows that
    // the frame fed after Reset is the one that came out.
    EXPECT_EQ(packets.front().meta.captureTime, 1000 + kFrameNs);
}

TEST_F(EncoderPlugIn, StoppedPlugInRefusesFramesAndOtherMedia) {
    const std::vector<Frame> clip = Clip(160, 128, 1);
    ASSERT_EQ(clip.size(), 1u);
    PlugIn plugIn("H264", KEL_SOURCETYPE_VIDEO, false);
    KelMediaFrame audio;
    const KelMediaFormat pcm = kelMediaFormat_PcmFrame;
    KelUint8 byte = 0;
    ASSERT_NE(KelMediaFrameConstruct(&audio, &byte, 1, KEL_MEDIA_FRAME_STATIC, &pcm, 1, plugIn.Heap()), nullptr);
    // Tried while the plug-in is still running, so the refusal is due to the PCM format and not to
    // Stop.
    EXPECT_FALSE(KelEncoderEncode(plugIn.Encoder(), &audio));
    KelMediaFrameDestruct(&audio);
    KelEncoderStop(plugIn.Encoder());
    EXPECT_FALSE(plugIn.Feed(clip[0], 160, 128, 0));
}

// Destroyed with two samples queued behind a stalled delivery: the thread
// frees them (ASan checks nothing leaks).
TEST_F(EncoderPlugIn, DestroyWithSamplesQueued) {
    const std::vector<Frame> clip = Clip(160, 128, 3);
    ASSERT_EQ(clip.size(), 3u);
    PlugIn plugIn("H264", KEL_SOURCETYPE_VIDEO, false);
    plugIn.collector.holdFirst = true;
    ASSERT_TRUE(plugIn.Feed(clip[0], 160, 128, 0));
    // Waits until the first sample has left the queue, so that the next two are the ones still
    // queued at destruction.
    ASSERT_TRUE(keltest::WaitFor([&] { return plugIn.collector.entered.load(); }));
    ASSERT_TRUE(plugIn.Feed(clip[1], 160, 128, kFrameNs));
    ASSERT_TRUE(plugIn.Feed(clip[2], 160, 128, 2 * kFrameNs));
    // The plug-in's destructor opens the gate, then the table's Destroy runs.
}

// The encoder's rate control asks the plug-in for the overhead it measured:
// once per coded layer picture, with the plug-in as user data, and each
// answer clears the count. Over the run the answers and what is left add up
// to at least the 12 bytes the sender adds to every packet.
struct OverheadSpy {
    // The callback is a plain function with one user pointer, and that pointer must remain the
    // plug-in, so the spy keeps its own state in statics. The test sets or clears them before use,
    // since they would otherwise carry over.
    static inline KelH264EncGetPacketOverheadFn registered = nullptr;
    static inline KelH264SvcEncoderPlugIn *plugIn = nullptr;
    static inline std::vector<KelUint32> answers;
    static inline int notCleared = 0;
    static KelUint32 Ask(void *userData) {
        EXPECT_EQ(userData, plugIn);
        // Asks the real callback first. A second query right after it must return 0, which shows
        // that answering cleared the count.
        const KelUint32 bits = registered(userData);
        answers.push_back(bits);
        if (KelH264SvcEncoderPlugInGetActualPacketOverhead(plugIn) != 0) ++notCleared;
        return bits;
    }
};

TEST_F(EncoderPlugIn, MeasuredPacketOverheadReachesTheEncoder) {
    const std::vector<Frame> clip = Clip(160, 128, 4);
    ASSERT_EQ(clip.size(), 4u);
    PlugIn plugIn("H264");
    KelH264SvcEncoderPlugIn *p = plugIn.Get();
    ASSERT_NE(p->encoder.getPacketOverheadCallback, nullptr);
    // Saved before the spy is installed in its place; read afterwards, it would be the spy itself,
    // and Ask would call itself without end.
    OverheadSpy::registered = p->encoder.getPacketOverheadCallback;
    OverheadSpy::plugIn = p;
    OverheadSpy::answers.clear();
    OverheadSpy::notCleared = 0;
    KelH264EncoderSetGetPacketOverheadCallback(&p->encoder, OverheadSpy::Ask);
    for (size_t i = 0; i < clip.size(); ++i)
        ASSERT_TRUE(plugIn.Feed(clip[i], 160, 128, static_cast<KelTime>(i) * kFrameNs));
    const size_t packets = plugIn.collector.Take().size();
    ASSERT_GT(packets, 0u);
    // One coded layer and four frames, so four answers.
    EXPECT_EQ(OverheadSpy::answers.size(), clip.size());
    EXPECT_EQ(OverheadSpy::notCleared, 0);
    // Adds what was measured after the encoder's last question, so that the sum covers the whole
    // run.
    KelUint64 total = static_cast<KelUint32>(KelH264SvcEncoderPlugInGetActualPacketOverhead(p));
    for (const KelUint32 bits : OverheadSpy::answers) total += bits;
    // 12 bytes are 96 bits a packet, so ten packets would need at least 960 bits. It is a lower
    // bound, as other overhead may come on top.
    EXPECT_GE(total, 8u * 12u * packets);
    // Units still held when the encoder asks are not negative overhead: they
    // count once they are sent.
    p->nalBytes = 100;
    // 40 bytes sent against 100 held is 60 short. The answer is 0, and the 60 bytes are carried
    // into the next count.
    p->sentBytes = 40;
    EXPECT_EQ(KelH264SvcEncoderPlugInGetActualPacketOverhead(p), 0);
    // 70 bytes sent less the 60 carried over leave 10, so 80 bits are reported; the query after
    // that finds nothing left.
    p->sentBytes = 70;
    EXPECT_EQ(KelH264SvcEncoderPlugInGetActualPacketOverhead(p), 8 * 10);
    EXPECT_EQ(KelH264SvcEncoderPlugInGetActualPacketOverhead(p), 0);
}

// Setters, operating modes, FIR and NACK from other threads while four slice
// threads encode.
TEST_F(EncoderPlugIn, ControlsFromOtherThreadsWhileEncoding) {
    const std::vector<Frame> clip = Clip(320, 240, 6);
    ASSERT_EQ(clip.size(), 6u);
    PlugIn plugIn("H264-SVC", KEL_SOURCETYPE_VIDEO, false);
    KelH264SvcEncoderPlugIn *p = plugIn.Get();
    ASSERT_TRUE(KelH264SvcEncoderPlugInSetMaxThreads(p, 4));
    // Atomic, because this thread sets it while the control thread reads it on every round.
    std::atomic<bool> stop{false};
    keltest::Threads threads([&] { stop = true; });
    threads.Start([&] {
        for (KelUint32 i = 0; !stop; ++i) {
            KelEncoderSendIntra(plugIn.Encoder());
            KelEncoderProcessNack(plugIn.Encoder(), static_cast<KelUint16>(i));
            // Cycles through 300,000 to 399,000 bit/s, so the rate changes from one round to the
            // next.
            KelEncoderSetTargetBitRate(plugIn.Encoder(), 300000 + 1000 * (i % 100));
            KelH264SvcEncoderPlugInSetAgeBasedEncodingThresh(p, 40 + static_cast<KelInt32>(i % 5));
            KelH264SvcEncoderPlugInSetEncodingMode(p, 0);
            // The value 0 reports a bucket that is not full, so this call does not make the
            // plug-in discard the frames being fed.
            KelEncoderProcessLeakyBucketThresholdNotification(plugIn.Encoder(), 0);
            KelH264SvcEncoderPlugInSetFec(p, 1, i % 2);
            KelH264SvcEncoderPlugInSetAggregation(p, true);
            // A new operating mode rebuilds the encoder's layers while the
            // encoding thread reads them back after each frame.
            const KelOperatingMode mode{1 + i % 2, 1, 1};
            KelH264SvcEncoderPlugInSetOperatingMode(p, &mode);
            std::this_thread::yield();
        }
    });
    int markers = 0;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(plugIn.Feed(clip[static_cast<size_t>(i)], 320, 240, i * kFrameNs));
    // The plug-in is stopped while the control thread is still running, so the setters also meet a
    // plug-in that is stopping or has stopped.
    KelEncoderStop(plugIn.Encoder());
    stop = true;
    // Joined before the function ends, since the control thread uses the plug-in and the flag,
    // which are locals here.
    threads.Join();
    for (const Packet &pk : plugIn.collector.Take()) markers += pk.meta.marker ? 1 : 0;
    // How the frames fall between the controls depends on thread timing, so the test asks for one
    // complete frame and not for all six.
    EXPECT_GE(markers, 1);
}

}  // namespace
