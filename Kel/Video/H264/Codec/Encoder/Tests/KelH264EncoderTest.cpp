// The encoder end to end: lavfi pictures with temporal noise in, an Annex B
// stream out. ffmpeg and our decoder must decode every picture of it to the
// encoder's own reconstruction, sample for sample (so every reference the
// encoder predicts from is the one a decoder holds), and the reconstruction
// must stay close to the source (drift anywhere shows as a PSNR drop).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestOpenH264.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"

namespace {

using namespace KelH264EncTest;

// Pre-processing switched on: the temporal filter with background detection,
// and with it the spatial filter of mode 2 (pictures above 2,024 macroblocks).
void TemporalFilterOn(KelH264EncCfg *cfg, KelH264EncSLyrCfg *) { KelH264EncCfgTFilterSetOn(cfg, true); }
void SpatialFilterOn(KelH264EncCfg *cfg, KelH264EncSLyrCfg *) {
    KelH264EncCfgTFilterSetOn(cfg, true);
    KelH264EncCfgSetSpatialFilter(cfg, 3);
}

TEST_F(KelH264EncoderEndToEnd, DecodersReproduceTheReconstruction) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    static const EncCase cases[] = {
        {"CAVLC 160x96 QP 26", 160, 96, 0, 26, 1, 4, -1, 35},
        {"CABAC 160x96 QP 30 fast intra", 160, 96, 1, 30, 2, 4, 3, 34},
        {"CAVLC cropped 168x100 QP 12 full intra", 168, 100, 0, 12, 0, 4, -1, 45},
        {"CABAC cropped 120x72 QP 40", 120, 72, 1, 40, 1, 3, 2, 25},
        {"CAVLC 8x8 transform always", 640, 368, 0, 26, 1, 2, -1, 33, 2, 1u << 20, 1, -1, true, 1},
        {"CABAC 8x8 transform unless high levels", 640, 368, 1, 24, 1, 2, -1, 34, 4, 1u << 20, 1, -1, true, 2},
        {"CABAC 8x8 transform by RD cost", 640, 368, 1, 30, 1, 2, -1, 32, 2, 1u << 20, 1, -1, true, 3},
        {"CABAC intra walk refresh every 7th macroblock", 160, 96, 1, 28, 1, 4, -1, 33, 2, 1u << 20, 1, -1, true, 0, 7},
        {"CAVLC temporal mode 1", 160, 96, 0, 26, 1, 5, 3, 34, 1, 1u << 20, 1, -1, true, 0, 0, 1},
        {"CABAC 2 layers temporal mode 1, 2 threads", 160, 96, 1, 28, 1, 4, -1, 33, 2, 600, 2, -1, true, 0, 5, 1},
        {"CAVLC temporal mode 2, 2 threads", 160, 96, 0, 28, 1, 4, -1, 33, 2, 1u << 20, 1, -1, true, 0, 0, 2},
        {"CABAC temporal mode 3, 2 threads", 160, 96, 1, 28, 1, 6, -1, 33, 2, 1u << 20, 1, -1, true, 0, 0, 3},
        {"CAVLC 2 layers temporal mode 3, 4 threads, 500-byte slices", 160, 96, 0, 28, 1, 6, -1, 33, 4, 500, 2, -1, true, 0, 0, 3},
        {"CAVLC QP 40 no filter offsets", 120, 72, 0, 40, 1, 4, -1, 25, 1, 1u << 20, 1, -1, false},
        {"CAVLC QP 51", 64, 48, 0, 51, 1, 3, -1, 18.5},
        {"CABAC QP 0", 64, 48, 1, 0, 1, 3, -1, 56},
        {"CAVLC 300-byte slices", 160, 96, 0, 22, 1, 4, 2, 36.5, 1, 300},
        {"CABAC 700-byte slices", 160, 96, 1, 26, 2, 4, -1, 34, 1, 700},
        {"CABAC 4 threads 700-byte slices", 160, 96, 1, 28, 1, 4, 3, 33, 4, 700},
        {"CAVLC 8 threads", 160, 96, 0, 30, 2, 4, -1, 32, 8},
        {"2 layers CAVLC", 160, 96, 0, 26, 1, 4, 2, 34, 1, 1u << 20, 2},
        {"CAVLC scene cut", 160, 96, 0, 26, 1, 4, -1, 34, 1, 1u << 20, 1, 2},
        {"CABAC scene cut full intra", 160, 96, 1, 30, 0, 4, -1, 32, 1, 1u << 20, 1, 2},
        {"3 layers CABAC 2 threads 700-byte slices", 256, 160, 1, 28, 1, 3, -1, 31, 2, 700, 3},
        {"2 layers CAVLC 8x8 transform in the top layer, QP 36", 640, 368, 0, 36, 1, 1, -1, 26, 2, 1u << 20, 2, -1, true,
         1},
        {.name = "temporal filter, temporal mode 3", .w = 160, .h = 96, .ecMode = 0, .qp = 26, .iCodingMode = 1,
         .pictures = 6, .idrAt = -1, .minPsnr = 32, .tMode = 3, .tune = TemporalFilterOn},
        {.name = "temporal filter, CABAC 2 threads", .w = 160, .h = 96, .ecMode = 1, .qp = 26, .iCodingMode = 1,
         .pictures = 6, .idrAt = 3, .minPsnr = 32, .threads = 2, .tune = TemporalFilterOn},
        {.name = "temporal filter, 2 layers 4 threads", .w = 160, .h = 96, .ecMode = 0, .qp = 28, .iCodingMode = 1,
         .pictures = 5, .idrAt = -1, .minPsnr = 31, .threads = 4, .layers = 2, .tMode = 2, .tune = TemporalFilterOn},
        {.name = "temporal filter, 3 layers 8 threads asked", .w = 256, .h = 160, .ecMode = 1, .qp = 28,
         .iCodingMode = 1, .pictures = 5, .idrAt = -1, .minPsnr = 30, .threads = 8, .sliceBytes = 700, .layers = 3,
         .tune = TemporalFilterOn},
        {.name = "temporal filter, 8 threads", .w = 160, .h = 128, .ecMode = 0, .qp = 30, .iCodingMode = 1,
         .pictures = 4, .idrAt = -1, .minPsnr = 30, .threads = 8, .tMode = 3, .tune = TemporalFilterOn},
        {.name = "spatial filter mode 2, 720x720 4 threads", .w = 720, .h = 720, .ecMode = 0, .qp = 30,
         .iCodingMode = 1, .pictures = 3, .idrAt = -1, .minPsnr = 28, .threads = 4, .tune = SpatialFilterOn},
    };
    for (const EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Frame> src = Source(c.w, c.h, c.pictures);
        ASSERT_EQ(src.size(), static_cast<size_t>(c.pictures));
        for (int p = std::max(c.cutAt, 0); c.cutAt >= 0 && p < c.pictures; ++p)
            for (KelUint8 &v : src[static_cast<size_t>(p)]) v = static_cast<KelUint8>(255 - v);
        std::vector<std::vector<Frame>> recon;
        std::vector<KelUint8> base;
        std::vector<size_t> baseEnds;
        const std::vector<KelUint8> stream = Encode(c, src, &recon, &base, &baseEnds);
        const size_t luma = static_cast<size_t>(c.w) * c.h;
        ASSERT_EQ(recon[c.layers - 1].size(), src.size());
        if (c.tMode >= 2) {
            // Every second picture is a non-reference picture of a temporal layer above 0.
            int nonRef = 0;
            for (size_t i = 0; i + 4 < stream.size(); ++i)
                if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
                    (stream[i + 4] & 31) == 1)
                    nonRef += (stream[i + 4] & 0x60) == 0;
            EXPECT_GT(nonRef, 0);
        }
        CheckDecoders(c, src, stream, recon, base, baseEnds);
        for (size_t p = 0; p < src.size(); ++p)
            EXPECT_GT(LumaPsnr(recon[c.layers - 1][p], src[p], luma), c.minPsnr) << "picture " << p;
    }
}

// The NAL units of an Annex B stream: type, the two bytes after the header
// byte (the scalable extension's flags) and size with the start code.
struct Nal {
    int type;
    KelUint8 ext1, ext2;
    size_t bytes;
};
std::vector<Nal> NalUnits(const std::vector<KelUint8> &s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) starts.push_back(i);
    starts.push_back(s.size());
    std::vector<Nal> units;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const size_t at = starts[k] + 4;
        if (at + 2 >= s.size()) continue;
        units.push_back({s[at] & 31, s[at + 1], s[at + 2], starts[k + 1] - starts[k]});
    }
    return units;
}

// Enhancement layers predict from the layer below (no_inter_layer_pred_flag
// 0). In an IDR picture (I_BL where it does better than ordinary intra) the
// enhancement layer costs clearly less than the same picture coded alone at
// that size, at about the same quality. That our decoder decodes such layers
// exactly, P pictures with base-mode macroblocks included, is checked by the
// table above.
TEST_F(KelH264EncoderEndToEnd, InterLayerIntraPredictionShrinksEnhancementIdr) {
    const std::vector<Frame> src = Source(160, 96, 3);
    ASSERT_EQ(src.size(), 3u);
    for (const KelUint32 ecMode : {0u, 1u}) {
        SCOPED_TRACE(ecMode ? "CABAC" : "CAVLC");
        // Pictures 0 and 1 are IDR pictures, picture 2 a P picture.
        const EncCase layered{"2 layers", 160, 96, ecMode, 36, 1, 3, 1, 20, 1, 1u << 20, 2};
        EncCase alone = layered;
        alone.layers = 1;
        std::vector<std::vector<Frame>> reconLayered, reconAlone;
        size_t enhIdr = 0, idrAlone = 0;
        int pictures = 0;
        for (const Nal &u : NalUnits(Encode(layered, src, &reconLayered))) {
            if (u.type != 20) continue;
            const bool idr = (u.ext1 & 0x40) != 0;
            EXPECT_EQ(idr, pictures < 2) << "picture " << pictures;
            EXPECT_EQ(u.ext2 & 0x80, 0) << "no_inter_layer_pred_flag, picture " << pictures;
            if (idr) enhIdr += u.bytes;
            ++pictures;
        }
        EXPECT_EQ(pictures, 3);
        for (const Nal &u : NalUnits(Encode(alone, src, &reconAlone)))
            if (u.type == 5) idrAlone += u.bytes;
        EXPECT_LT(enhIdr * 100, idrAlone * 93) << "enhancement IDR " << enhIdr << " bytes, alone " << idrAlone;
        for (size_t p = 0; p < 2; ++p) {
            const double layeredPsnr = LumaPsnr(reconLayered[1][p], src[p], 160 * 96);
            const double alonePsnr = LumaPsnr(reconAlone[0][p], src[p], 160 * 96);
            EXPECT_GT(layeredPsnr, alonePsnr - 0.3) << "picture " << p;
        }
    }
}

// Graceful degradation: at a target far below what the pictures need, the
// QP stays high and input pictures are dropped (no slice, no callback); the
// pictures that are coded still decode to the reconstruction, and the rate
// comes closer to the target than without dropping.
TEST_F(KelH264EncoderEndToEnd, GracefulDegradationDropsPictures) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const std::vector<Frame> src = Generate(160, 96, 40);
    ASSERT_EQ(src.size(), 40u);
    double kbps[2] = {};
    for (const bool gdOn : {false, true}) {
        SCOPED_TRACE(gdOn ? "degradation on" : "degradation off");
        EncCase c{"", 160, 96, 0, 26, 1, 40, -1, 0};
        c.rcMethod = 1;
        c.kbps = 30;
        c.gdOn = gdOn;
        std::vector<std::vector<Frame>> recon;
        std::vector<size_t> ends;
        const std::vector<KelUint8> stream = Encode(c, src, &recon, nullptr, nullptr, &ends);
        ASSERT_EQ(ends.size(), src.size());
        std::vector<Frame> coded;  // the reconstructions of the pictures that left the encoder
        int dropped = 0;
        for (size_t p = 0; p < src.size(); ++p) {
            const bool none = p > 0 && ends[p] == ends[p - 1];
            dropped += none;
            if (!none) coded.push_back(recon[0][p]);
        }
        if (gdOn)
            EXPECT_GT(dropped, 5);
        else
            EXPECT_EQ(dropped, 0);
        kbps[gdOn] = 8.0 * static_cast<double>(ends.back() - ends[9]) * c.fps / 30 / 1000;
        std::vector<KelH264Status> errors;
        const std::vector<Frame> ours = OurDecode(stream, 1, 0, &errors);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(ours.size(), coded.size());
        for (size_t p = 0; p < coded.size(); ++p) EXPECT_TRUE(ours[p] == coded[p]) << "coded picture " << p;
    }
    EXPECT_LT(kbps[1], kbps[0]);
}
// The total rate is shared out by the layers' chained weights, within a cap
// on the top layer's rate.
TEST_F(KelH264EncoderEndToEnd, RateSharesOfTheLayers) {
    struct Case {
        KelUint32 layers;
        KelInt ratios[3];
        KelInt cap;
        KelUint32 kbps;
        KelUint32 want[3];
    };
    static const Case cases[] = {
        {1, {0, 0, 0}, 0, 600, {600, 0, 0}},
        {2, {100, 200, 0}, 0, 600, {200, 400, 0}},
        {3, {0, 0, 0}, 0, 700, {100, 200, 400}},   // unset: 100 for layer 0, 200 above
        {3, {0, 0, 0}, 350, 700, {50, 100, 200}},  // the top layer's cap limits the total
        {2, {100, 50, 0}, 0, 300, {200, 100, 0}},
    };
    for (const Case &c : cases) {
        Heap heap;
        KelH264EncSLyrCfg sLyr[3];
        const EncCase e{"", 160, 96, 0, 26, 1, 1, -1, 0};
        const KelH264EncCfg cfg = MakeCfg(e, &sLyr[0]);
        sLyr[1] = sLyr[0];
        sLyr[2] = sLyr[0];
        for (KelUint32 i = 0; i < 3; ++i) sLyr[i].qLyrCfg[0].rateController.bitRateRatio = c.ratios[i];
        sLyr[c.layers - 1].qLyrCfg[0].rateController.maxTargetLayerRate = c.cap;
        const KelH264EncSLyrCfg *list[] = {&sLyr[0], &sLyr[1], &sLyr[2], nullptr};
        list[c.layers] = nullptr;
        KelH264Encoder enc;
        ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
        ASSERT_EQ(KelH264EncoderSetRate(&enc, c.kbps), 0);
        // The shares follow the rate from the next picture on.
        KelYuv420Image img;
        KelYuv420ImageConstruct(&img, 160, 96, &heap.a, &heap.a);
        Output out;
        out.enc = &enc;
        for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, 1u << 16, &heap.a);
        EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &out, 0, nullptr, 0), 0);
        for (KelUint32 i = 0; i < 3; ++i) EXPECT_EQ(enc.sqLyrRate[i][0], c.want[i]) << "layer " << i;
        for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
        KelYuv420ImageDestruct(&img);
        KelH264EncoderDestruct(&enc);
    }
}

// With rate control the stream follows the target rate: 45 moving pictures
// with noise; the rate of the last 30 (once the controller has settled)
// stays within a band around the target, and a decoder still reproduces the
// reconstruction picture for picture although the QP moves.
TEST_F(KelH264EncoderEndToEnd, RateControlFollowsTheTarget) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    static const EncCase cases[] = {
        {"CAVLC normal 150 kbit/s", 160, 96, 0, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 0, 1, 150},
        {"CABAC hierarchical 400 kbit/s", 160, 96, 1, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 0, 2, 400},
        {"CABAC temporal mode 2 250 kbit/s", 160, 96, 1, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 2, 1, 250},
        {"CAVLC temporal mode 3 200 kbit/s", 160, 96, 0, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 3, 1, 200},
        {"CABAC temporal mode 4 200 kbit/s", 160, 96, 1, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 4, 1, 200},
        {"CAVLC normal 80 kbit/s 15 fps", 160, 96, 0, 26, 1, 45, -1, 18, 1, 1u << 20, 1, -1, true, 0, 0, 0, 1, 80, 15},
        {"CABAC 2 layers 2 threads 300 kbit/s", 320, 192, 1, 26, 1, 45, -1, 20, 2, 1u << 20, 2, -1, true, 0, 0, 0, 1, 300},
    };
    static std::vector<Frame> moving[2];
    for (const EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Frame> &src = moving[c.w == 320];
        if (src.empty()) src = Generate(c.w, c.h, c.pictures);
        ASSERT_EQ(src.size(), static_cast<size_t>(c.pictures));
        std::vector<std::vector<Frame>> recon;
        std::vector<size_t> ends;
        const std::vector<KelUint8> stream = Encode(c, src, &recon, nullptr, nullptr, &ends);
        ASSERT_EQ(ends.size(), src.size());
        const size_t settled = 15;
        const double kbps =
            8.0 * static_cast<double>(ends.back() - ends[settled - 1]) * c.fps / (src.size() - settled) / 1000;
        EXPECT_GT(kbps, 0.75 * c.kbps);
        EXPECT_LT(kbps, 1.25 * c.kbps);
        const std::vector<Frame> ff = FfmpegDecode(stream, recon[0][0].size());
        ASSERT_EQ(ff.size(), src.size()) << "ffmpeg decoded a different number of pictures";
        for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ff[p] == recon[0][p]) << "ffmpeg, picture " << p;
        std::vector<KelH264Status> errors;
        const std::vector<Frame> ours = OurDecode(stream, c.layers, c.layers - 1, &errors);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(ours.size(), src.size());
        for (size_t p = 0; p < src.size(); ++p)
            EXPECT_TRUE(ours[p] == recon[c.layers - 1][p]) << "our decoder, picture " << p;
    }
}

// The measured packet overhead replaces the table in the rate control: at
// the same target, an overhead of half the rate leaves the slices about half
// the bits, and the callback is asked once per coded picture.
std::atomic<int> overheadCalls{0};
KelUint32 HalfOf400kbps(void *userData) {
    EXPECT_NE(static_cast<Output *>(userData)->enc, nullptr);  // the encode call's user data
    ++overheadCalls;
    return 200000 / 30;
}

TEST_F(KelH264EncoderEndToEnd, MeasuredPacketOverheadLowersThePayload) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    EncCase c{"CAVLC 400 kbit/s", 160, 96, 0, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 0, 1, 400};
    const std::vector<Frame> src = Generate(c.w, c.h, c.pictures);
    ASSERT_EQ(src.size(), static_cast<size_t>(c.pictures));
    const size_t settled = 15;
    auto payloadKbps = [&](const EncCase &run) {
        std::vector<std::vector<Frame>> recon;
        std::vector<size_t> ends;
        Encode(run, src, &recon, nullptr, nullptr, &ends);
        EXPECT_EQ(ends.size(), src.size());
        if (ends.size() != src.size()) return 0.0;
        return 8.0 * static_cast<double>(ends.back() - ends[settled - 1]) * run.fps / (src.size() - settled) / 1000;
    };
    const double nominal = payloadKbps(c);
    c.overhead = HalfOf400kbps;
    overheadCalls = 0;
    const double measured = payloadKbps(c);
    EXPECT_EQ(overheadCalls.load(), c.pictures);
    EXPECT_GT(nominal, 0.75 * 400);
    EXPECT_LT(measured, 0.7 * nominal);
    EXPECT_GT(measured, 0.25 * 400);
}

}  // namespace

namespace {

// Construction refusals and the sizes and thread counts a configuration
// gives.
TEST_F(KelH264EncoderEndToEnd, ConstructionSizesThreadsAndRefusals) {
    struct Case {
        const char *name;
        KelUint32 w, h, threads, layers;
        KelUint32 sMode, numQLyrs;
        KelInt32 status;  // 0: built
        KelUint16 codedW, codedH;
        KelUint32 maxThreadsUsed;
    };
    static const Case cases[] = {
        {"160x96, 8 threads", 160, 96, 8, 1, 1, 1, 0, 10, 6, 6},
        {"16 rows high", 64, 16, 8, 1, 1, 1, 0, 4, 1, 1},
        {"1280x720, 3 layers", 1280, 720, 4, 3, 1, 1, 0, 80, 48, 4},
        {"33 threads", 160, 96, 33, 1, 1, 1, 1, 0, 0, 0},
        {"3 quality layers", 160, 96, 1, 1, 1, 3, 7, 0, 0, 0},
        {"spatial mode 2", 160, 96, 1, 2, 2, 1, 13, 0, 0, 0},
        {"no layer", 160, 96, 1, 0, 1, 1, 3, 0, 0, 0},
    };
    Heap heap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelH264EncCfg cfg;
        KelH264EncCfgConstruct(&cfg, 1, c.w, c.h);
        cfg.maxThreads = c.threads;
        KelH264EncSLyrCfg sLyr;
        KelH264EncSLyrCfgConstructDefault(&sLyr);
        sLyr.sMode = c.sMode;
        sLyr.numQLyrs = static_cast<KelUint8>(c.numQLyrs);
        const KelH264EncSLyrCfg *list[] = {&sLyr, &sLyr, &sLyr, nullptr};
        list[c.layers] = nullptr;
        KelH264Encoder enc;
        KelH264Encoder *built = KelH264EncoderConstruct(&enc, &cfg, list, &heap.a);
        EXPECT_EQ(enc.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(built, nullptr);
            continue;
        }
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(enc.cfg.codedWidthMbs, c.codedW);
        EXPECT_EQ(enc.cfg.codedHeightMbs, c.codedH);
        EXPECT_LE(enc.numThreadsUsed, c.maxThreadsUsed);
        EXPECT_GE(enc.numThreadsUsed, 1u);
        for (KelUint32 i = 0; i < c.layers; ++i) {
            EXPECT_EQ(enc.sLyrCfg[i].width, c.w >> (c.layers - 1 - i));
            EXPECT_EQ(enc.sLyrCfg[i].height, c.h >> (c.layers - 1 - i));
        }
        KelH264EncoderDestruct(&enc);
    }
    EXPECT_EQ(KelH264EncoderGetCodecVersion(), 3);
}

// A layer takes a slice thread per four macroblock rows at most (a small
// layer cut into one-row slices loses more at the cuts than its threads
// gain), the encoder's count at most; every thread of a layer delivers its
// slices, and a caller asking during a layer's delivery hears that layer's
// count. Sizes: layers 6, 12 and 24 rows high; the pool has 6 threads (one
// a row of layer 0) or 2.
TEST_F(KelH264EncoderEndToEnd, SmallLayersTakeFewerSliceThreads) {
    struct Case {
        const char *name;
        KelUint32 threads;
        KelUint32 expected[3];
    };
    static const Case cases[] = {
        {"8 threads asked", 8, {1, 3, 6}},
        {"2 threads asked", 2, {1, 2, 2}},
    };
    struct Seen {
        Output out;
        std::atomic<KelUint32> used[3][32] = {};  // slices by layer and thread
        std::atomic<KelUint32> count[3] = {};     // the layer's thread count asked during its delivery
    };
    const auto process = [](KelUint32 t, KelDataBuffer *b, void *user) {
        auto *seen = static_cast<Seen *>(user);
        const KelUint32 layer = KelH264EncoderCurrentSliceGetSQLyr(seen->out.enc, t);
        ++seen->used[layer][t];
        seen->count[layer] = KelH264EncoderGetNumThreadsUsedForCurrentSLyr(seen->out.enc);
        Process(t, b, &seen->out);
    };
    const auto getBuffer = [](KelUint32 t, KelUint32 *maxBytes, void *user) {
        return GetBuffer(t, maxBytes, &static_cast<Seen *>(user)->out);
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Heap heap;
        EncCase c{k.name, 640, 384, 0, 30, 1, 2, -1, 0};
        c.threads = k.threads;
        KelH264EncSLyrCfg sLyr;
        KelH264EncCfg cfg = MakeCfg(c, &sLyr);
        const KelH264EncSLyrCfg *list[] = {&sLyr, &sLyr, &sLyr, nullptr};
        KelH264Encoder enc;
        ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
        auto seen = std::make_unique<Seen>();
        seen->out.enc = &enc;
        KelDataBufferConstruct(&seen->out.buffer, 1024, &heap.a);
        for (KelDataBuffer &b : seen->out.perThread) KelDataBufferConstruct(&b, 1u << 18, &heap.a);
        KelYuv420Image img;
        KelYuv420ImageConstruct(&img, 640, 384, &heap.a, &heap.a);
        std::mt19937 rng(11);
        for (int pic = 0; pic < 2; ++pic) {
            for (KelPlane *p : {KelYuv420ImageGetY(&img), KelYuv420ImageGetU(&img), KelYuv420ImageGetV(&img)})
                for (KelUint32 r = 0; r < p->record->height; ++r)
                    for (KelUint32 x = 0; x < p->record->width; ++x)
                        p->startPixel[r * p->record->pitch + x] = static_cast<KelUint8>((x + r + (rng() & 15)) & 255);
            ASSERT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, getBuffer, process, seen.get(), 0,
                                                          nullptr, 0),
                      0);
            seen->out.EndPicture(3);
        }
        for (KelUint32 i = 0; i < 3; ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            EXPECT_EQ(seen->count[i].load(), k.expected[i]);
            for (KelUint32 t = 0; t < 32; ++t)
                EXPECT_EQ(seen->used[i][t].load() >= 2, t < k.expected[i]) << "thread " << t;
        }
        KelYuv420ImageDestruct(&img);
        for (KelDataBuffer &b : seen->out.perThread) KelDataBufferDestruct(&b);
        KelDataBufferDestruct(&seen->out.buffer);
        KelH264EncoderDestruct(&enc);
    }
}

// Two encoders given the same pictures and settings write the same slices
// and reconstruct the same pictures on any number of slice threads: no
// thread reads its neighbour's samples, vectors or QPs before they are final.
// Where the threads' ranges meet follows their measured times (half a row a
// picture towards the slower one), so the clock stands still here; the
// first idr_pic_id is drawn at random unless it takes one bit (then it is 1),
// and its length moves where slices sized by bytes end.
TEST_F(KelH264EncoderEndToEnd, SameInputGivesTheSameStreamOnAnyThreadCount) {
    const std::vector<Frame> src = Source(320, 192, 5);
    if (src.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    struct StillClock {
        StillClock() { KelTimeSetTestClock_(true, KelTimeSecs(1000)); }
        ~StillClock() { KelTimeSetTestClock_(false, 0); }
    } still;
    struct Case {
        const char *name;
        KelUint32 threads, layers, ecMode, sliceBytes;
        KelInt rcMethod;
    };
    static const Case cases[] = {
        {"CABAC 2 layers 4 threads 400-byte slices", 4, 2, 1, 400, 0},
        {"CAVLC 3 layers 8 threads rate control", 8, 3, 0, 1u << 20, 1},
        {"CABAC 1 layer 3 threads rate control 300-byte slices", 3, 1, 1, 300, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EncCase c{k.name, 320, 192, k.ecMode, 28, 1, static_cast<int>(src.size()), -1, 30};
        c.threads = k.threads;
        c.layers = k.layers;
        c.sliceBytes = k.sliceBytes;
        c.rcMethod = k.rcMethod;
        c.tune = [](KelH264EncCfg *cfg, KelH264EncSLyrCfg *) { KelH264EncCfgSetIdrPicId1BitPrec(cfg, true); };
        std::vector<std::vector<Frame>> recon[2];
        std::vector<KelUint8> streams[2];
        for (int run = 0; run < 2; ++run) streams[run] = Encode(c, src, &recon[run]);
        for (KelUint32 i = 0; i < k.layers; ++i)
            for (size_t p = 0; p < src.size(); ++p)
                EXPECT_TRUE(recon[0][i][p] == recon[1][i][p]) << "layer " << i << ", picture " << p;
        EXPECT_TRUE(streams[0] == streams[1]) << "the streams differ";
    }
}

// NAL unit types of the units in an Annex B stream.
std::vector<int> NalTypes(const std::vector<KelUint8> &s) {
    std::vector<int> types;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) types.push_back(s[i + 4] & 31);
    return types;
}

// Reconfiguration in place or by a rebuild, a teardown by an empty layer list,
// and a slice that cannot fit its buffer.
TEST_F(KelH264EncoderEndToEnd, ReconfigurationAndSlicesThatDoNotFit) {
    Heap heap;
    const EncCase c{"", 64, 48, 0, 0, 1, 1, -1, 0};
    KelH264EncSLyrCfg sLyr;
    KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
    Output out;
    out.enc = &enc;
    KelDataBufferConstruct(&out.buffer, 1024, &heap.a);
    for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, 1u << 16, &heap.a);
    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, 96, 64, &heap.a, &heap.a);
    std::mt19937 rng(7);
    const auto fill = [&] {
        for (KelPlane *p : {KelYuv420ImageGetY(&img), KelYuv420ImageGetU(&img), KelYuv420ImageGetV(&img)})
            for (KelUint32 r = 0; r < p->record->height; ++r)
                for (KelUint32 x = 0; x < p->record->width; ++x)
                    p->startPixel[r * p->record->pitch + x] = static_cast<KelUint8>(rng() & 255);
    };
    fill();
    const auto encode = [&](KelUint32 maxBytes) {
        out.maxBytes = maxBytes;
        out.stream.clear();
        const KelInt32 st = KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &out, 0,
                                                                nullptr, 0);
        out.EndPicture(1);
        return st;
    };
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{5});
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{1});

    // A single noise macroblock at QP 0 takes far more than 60 bytes: the
    // picture fails, and the next one starts again from an IDR picture.
    fill();
    EXPECT_EQ(encode(60), 4);
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{5});

    KelBool rebuilt = true;
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 0);
    EXPECT_FALSE(rebuilt);
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{1});

    KelH264EncCfgSetResolution(&cfg, 96, 64);
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 0);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(enc.cfg.codedWidthMbs, 6);
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{5});

    const KelH264EncSLyrCfg *none[] = {nullptr};
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, none, &rebuilt), 3);
    EXPECT_EQ(encode(1u << 16), 2);
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 0);
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{5});
    // Another temporal mode is another reference structure: rebuilt, an IDR
    // picture, then mode 4's cycle.
    sLyr.tMode = 4;
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 0);
    EXPECT_TRUE(rebuilt);
    for (const KelUint32 tid : {0u, 3u, 2u, 3u, 0u}) {
        EXPECT_EQ(encode(1u << 16), 0);
        EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), tid);
        EXPECT_EQ(NalTypes(out.stream), std::vector<int>{tid == 0 && rebuilt ? 5 : 1});
        rebuilt = false;
    }
    cfg.activeCodecVersion = 4;
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 58);

    KelYuv420ImageDestruct(&img);
    KelDataBufferDestruct(&out.buffer);
    for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
    KelH264EncoderDestruct(&enc);
}

}  // namespace

namespace {

// Run-time controls: their refusals, what they store, and the walk
// refresh's period rule.
TEST_F(KelH264EncoderEndToEnd, RunTimeControls) {
    Heap heap;
    const EncCase c{"", 160, 96, 0, 26, 1, 1, -1, 0};
    KelH264EncSLyrCfg sLyr;
    KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
    EXPECT_EQ(KelH264EncoderSetFps(&enc, 123), 0);
    EXPECT_EQ(enc.fps, 30u);
    EXPECT_EQ(KelH264EncoderSetFps(&enc, 0), 1);
    EXPECT_EQ(KelH264EncoderSetFps(&enc, 15), 0);
    EXPECT_EQ(enc.fps, 15u);
    EXPECT_EQ(KelH264EncoderSetRate(&enc, 0), 1);
    EXPECT_EQ(KelH264EncoderSetSQLyrRate(&enc, 3, 0, 100), 6);
    EXPECT_EQ(KelH264EncoderSetSQLyrRate(&enc, 0, 2, 100), 7);
    EXPECT_EQ(KelH264EncoderSetSQLyrRate(&enc, 0, 0, 0), 1);
    EXPECT_EQ(enc.sqLyrRate[0][0], 600u);  // one layer takes the whole rate
    EXPECT_EQ(KelH264EncoderSetPacketOverhead(&enc, 6, 0, 1), 6);
    EXPECT_EQ(KelH264EncoderSetPacketOverhead(&enc, 0, 4, 1), 8);
    EXPECT_EQ(KelH264EncoderSetPacketOverhead(&enc, 5, 3, 99), 0);
    EXPECT_EQ(enc.packetOverhead[5][3], 99u);
    EXPECT_EQ(KelH264EncoderSetQp(&enc, 0, 1, 30, 44), 7);
    EXPECT_EQ(KelH264EncoderSetQp(&enc, 3, 0, 30, 44), 6);
    EXPECT_EQ(KelH264EncoderSetQp(&enc, 0, 0, 30, 45), 0);
    EXPECT_EQ(enc.sLyrCfg[0].qLyrCfg[0].rateController.qpMax, 45u);
    EXPECT_EQ(KelH264EncoderSetISkipMode(&enc, 3, 0, 1), 6);
    EXPECT_EQ(KelH264EncoderSetISkipMode(&enc, 0, 4, 1), 8);
    EXPECT_EQ(KelH264EncoderSetICodingMode(&enc, 0, 2, 2), 0);
    EXPECT_EQ(KelH264EncoderGetICodingMode(&enc, 0, 2), 2);
    EXPECT_EQ(KelH264EncoderMeCfgSetSearchRange(&enc, 1, 3, 24, 12), 0);
    EXPECT_EQ(KelH264EncoderMeCfgGetSearchRangeX(&enc, 1, 3), 24);
    EXPECT_EQ(KelH264EncoderMeCfgGetSearchRangeY(&enc, 1, 3), 12);
    EXPECT_EQ(KelH264EncoderMeCfgSet4x4(&enc, 0, 0, false), 0);
    EXPECT_FALSE(KelH264EncoderMeCfgIs4x4(&enc, 0, 0));
    EXPECT_TRUE(enc.cfgChanged);

    struct Period {
        KelUint32 numMbs, asked, used;
    };
    static const Period periods[] = {{99, 50, 50}, {100, 50, 51}, {100, 0, 0}, {6, 2, 5}, {1, 1, 1}};
    for (const Period &p : periods)
        EXPECT_EQ(KelH264EncSLyrDataSetIMbRefreshPeriod_(p.numMbs, p.asked), p.used) << p.numMbs << " " << p.asked;
    // 0 modulo every period from 600 to 616 (their least common multiple).
    EXPECT_EQ(KelH264EncSLyrDataSetIMbRefreshPeriod_(0, 600), 617u);
    EXPECT_EQ(KelH264EncoderSetIMbWalkRefreshPeriod(&enc, 7), 7u);  // 60 macroblocks: 60 mod 7 = 4
    EXPECT_FALSE(KelH264EncoderGetIMbWalkRefresh(&enc));
    // 60 mod 50, 51 and 52 share a factor with the period; 60 mod 53 does not.
    EXPECT_EQ(KelH264EncoderSetIMbWalkRefresh(&enc, true), 53u);
    EXPECT_TRUE(KelH264EncoderGetIMbWalkRefresh(&enc));
    EXPECT_EQ(KelH264EncoderSetIMbWalkRefresh(&enc, false), 0u);
    EXPECT_FALSE(KelH264EncoderGetIMbWalkRefresh(&enc));

    KelH264EncCfg got;
    EXPECT_EQ(KelH264EncoderGetEncCfg(&enc, &got), 0);
    EXPECT_EQ(got.codedWidthMbs, 10);
    KelH264EncSLyrCfg gotLyr;
    KelH264EncSLyrCfg *gotList[] = {&gotLyr, nullptr};
    EXPECT_EQ(KelH264EncoderGetEncSLyrCfgs(&enc, gotList), 0);
    EXPECT_EQ(gotLyr.width, 160u);
    EXPECT_EQ(gotLyr.tLyrCfg[1].meCfg.basic.searchRangeX, enc.sLyrCfg[0].tLyrCfg[1].meCfg.basic.searchRangeX);
    EXPECT_EQ(KelH264EncoderUseInvTrans4x4WithErr(&enc), &enc);
    EXPECT_FALSE(enc.invTrans4x4NoErr);
    KelH264EncoderUseInvTrans4x4WithNoErr(&enc);
    EXPECT_TRUE(enc.invTrans4x4NoErr);
    KelH264EncoderDestruct(&enc);
}

// The read-back getters give what the configuration and the setters stored.
TEST_F(KelH264EncoderEndToEnd, ReadBackGivesWhatWasSet) {
    Heap heap;
    const EncCase c{"", 160, 96, 0, 26, 1, 1, -1, 0};
    KelH264EncSLyrCfg sLyr;
    KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    cfg.annexB = true;
    cfg.synthetic = false;
    cfg.activeCodecVersion = 2;
    const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
    EXPECT_EQ(KelH264EncoderGetActiveCodecVersion(&enc), 2);
    EXPECT_EQ(KelH264EncCfgGetActiveCodecVersion(&cfg), 2);
    KelUint32 w = 0, h = 0;
    KelH264EncoderGetResolution(&enc, &w, &h);
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 96u);
    EXPECT_EQ(KelH264EncoderGetWidth(&enc), 160u);
    EXPECT_EQ(KelH264EncoderGetHeight(&enc), 96u);
    EXPECT_EQ(KelH264EncoderGetNumSLyrs(&enc), 1u);
    EXPECT_EQ(KelH264EncoderGetNumSQLyrs(&enc), 1u);
    EXPECT_EQ(KelH264EncoderGetMaxThreads(&enc), cfg.maxThreads);
    EXPECT_GE(KelH264EncoderGetNumThreadsUsed(&enc), 1u);
    EXPECT_LE(KelH264EncoderGetNumThreadsUsed(&enc), cfg.maxThreads);
    EXPECT_EQ(KelH264EncoderGetNumThreadsUsedForCurrentSLyr(&enc), KelH264EncoderGetNumThreadsUsed(&enc));
    EXPECT_TRUE(KelH264EncoderIsAnnexB(&enc));
    EXPECT_FALSE(KelH264EncoderIsSynthetic(&enc));
    EXPECT_EQ(KelH264EncoderIsAllRef(&enc), cfg.allRef);
    EXPECT_EQ(KelH264EncoderIsMultiRefFrames(&enc), cfg.multiRefFrames);
    EXPECT_EQ(KelH264EncoderIdrPicId1BitPrec(&enc), cfg.idrPicId1BitPrec);
    EXPECT_EQ(KelH264EncoderGetDecLoopMode(&enc), cfg.decLoopMode);
    EXPECT_EQ(KelH264EncoderGetTMode(&enc), sLyr.tMode);
    EXPECT_EQ(KelH264EncoderGetEncodedFps(&enc), 30u);  // no picture yet: every one counts as coded

    ASSERT_EQ(KelH264EncoderSetFps(&enc, 12), 0);
    EXPECT_EQ(KelH264EncoderGetFps(&enc), 12u);
    ASSERT_EQ(KelH264EncoderSetRate(&enc, 321), 0);
    EXPECT_EQ(KelH264EncoderGetRate(&enc), 321u);
    ASSERT_EQ(KelH264EncoderSetSQLyrRate(&enc, 2, 1, 77), 0);
    EXPECT_EQ(KelH264EncoderGetSQLyrRate(&enc, 2, 1), 77u);
    EXPECT_EQ(KelH264EncoderGetSQLyrRate(&enc, 3, 0), 0u);
    ASSERT_EQ(KelH264EncoderSetQp(&enc, 0, 0, 22, 44), 0);
    EXPECT_EQ(KelH264EncoderGetQpMin(&enc, 0, 0), 22u);
    EXPECT_EQ(KelH264EncoderGetQpMax(&enc, 0, 0), 44u);
    const bool changed = enc.cfgChanged;
    enc.cfgChanged = false;
    ASSERT_EQ(KelH264EncoderSetAgeBasedEncodingMode(&enc, 1), 0);
    EXPECT_EQ(KelH264EncoderGetAgeBasedEncodingMode(&enc), 1);
    EXPECT_FALSE(enc.cfgChanged);  // nothing of the layers to re-apply
    enc.cfgChanged = changed;

    EXPECT_EQ(KelH264EncoderSetRcAtbaTl0MaxRatio_(&enc, 6, 50), 9);
    EXPECT_EQ(KelH264EncoderSetRcAtbaTl0MaxRatio_(&enc, 1, 50), 9);  // a layer not built
    KelH264EncoderDestruct(&enc);

    KelH264EncoderGdInfo info;
    info.targetLayerRate[1][1] = 5;
    info.targetLayerRateLimit[2][0] = 6;
    ASSERT_EQ(KelH264EncoderGdInfoConstruct(&info, 3, 320, 180), &info);
    EXPECT_EQ(KelH264EncoderGdInfoGetResolutionChangeState(&info), 3);
    EXPECT_EQ(KelH264EncoderGdInfoGetWidth(&info), 320);
    EXPECT_EQ(KelH264EncoderGdInfoGetHeight(&info), 180);
    EXPECT_EQ(KelH264EncoderGdInfoGetTargetLayerRate(&info, 1, 1), 5);  // the tables are left alone
    EXPECT_EQ(KelH264EncoderGdInfoGetTargetLayerRateLimit(&info, 2, 0), 6);
    ASSERT_EQ(KelH264EncoderGdInfoConstructDefault(&info), &info);
    EXPECT_EQ(KelH264EncoderGdInfoGetWidth(&info), 0);
    EXPECT_EQ(KelH264EncoderGdInfoConstruct(nullptr, 1, 2, 3), nullptr);
    KelH264EncoderGdInfoDestruct(&info);
}

}  // namespace

namespace {

// Setters called from another thread while pictures are coded on four slice
// threads: they wait for the picture in progress (TSan checks the rest).
TEST_F(KelH264EncoderEndToEnd, SettersFromAnotherThreadWhileCoding) {
    Heap heap;
    const EncCase c{"", 160, 96, 1, 28, 1, 1, -1, 0, 4, 400};
    KelH264EncSLyrCfg sLyr;
    KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
    Output out;
    out.enc = &enc;
    out.maxBytes = c.sliceBytes;
    KelDataBufferConstruct(&out.buffer, 1024, &heap.a);
    for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, c.sliceBytes, &heap.a);
    const std::vector<Frame> src = Source(c.w, c.h, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, c.w, c.h, &heap.a, &heap.a);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (KelUint32 i = 0; !done; ++i) {
            KelH264EncoderSetICodingMode(&enc, 0, 0, static_cast<KelInt32>(i % 3));
            KelH264EncoderMeCfgSetSearchRange(&enc, 0, 0, 8 + static_cast<KelInt32>(i % 3) * 8, 8);
            KelH264EncoderSetIMbWalkRefreshPeriod(&enc, i % 2 ? 5 : 0);
            std::this_thread::yield();
        }
    });
    for (const Frame &f : src) {
        Load(&img, f, c.w, c.h);
        EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &out, 0, nullptr, 0), 0);
        out.EndPicture(1);
    }
    done = true;
    setter.join();
    // Whatever the settings were per picture, every picture decodes.
    std::vector<KelH264Status> errors;
    KelYuv420ImageDestruct(&img);
    for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
    KelDataBuffer ps;
    KelDataBufferConstruct(&ps, 1024, &heap.a);
    std::vector<KelUint8> stream;
    ASSERT_EQ(KelH264EncoderGetSeqParamSet(&enc, 0, &ps), 0);
    stream.insert(stream.end(), ps.start, ps.start + ps.length);
    KelUint32 count = 0;
    ASSERT_EQ(KelH264EncoderGetPicParamSets(&enc, 0, &ps, &count), 0);
    stream.insert(stream.end(), ps.start, ps.start + ps.length);
    stream.insert(stream.end(), out.stream.begin(), out.stream.end());
    EXPECT_EQ(OurDecode(stream, 1, 0, &errors).size(), src.size());
    EXPECT_TRUE(errors.empty());
    KelDataBufferDestruct(&ps);
    KelDataBufferDestruct(&out.buffer);
    KelH264EncoderDestruct(&enc);
}

}  // namespace
