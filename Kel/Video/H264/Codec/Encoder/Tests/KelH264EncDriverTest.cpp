// The picture driver around the layers: pictures graceful degradation
// leaves out (no callback, the bit history repeats the last coded picture),
// enhancement layers it thins (one copy slice, the stream still decodes),
// the screen-sharing rules (QP cap, long-term pictures in a row while the
// QP is high) and the settings and rate lines of the log.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264BitrateModel.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264GracefulDegradation_.h"
#include "Kel/Video/H264/Codec/Encoder/KelRC.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"

namespace {

using namespace KelH264EncTest;

// One encoder driven picture by picture, with the bytes and slices each
// picture delivered (the callbacks' user data is the Output part).
struct Session : Output {
    Heap heap;
    KelH264Encoder encoder{};
    KelYuv420Image img{};
    KelUint32 layers, w, h;
    std::atomic<KelUint32> bytes{0};
    std::atomic<KelUint32> layerSlices[3]{};
    std::vector<Frame> coded;                // the input pictures that were coded
    std::vector<std::vector<Frame>> recon;   // per layer and coded picture; empty where the layer was left out
    std::vector<std::vector<bool>> dropped;  // per layer and coded picture

    // n layers of the same configuration, or of sLyr[0..n-1] with `each`.
    Session(const KelH264EncCfg &cfg, const KelH264EncSLyrCfg *sLyr, KelUint32 n, bool each = false)
        : layers(n), w(cfg.width), h(cfg.height), recon(n), dropped(n) {
        const KelH264EncSLyrCfg *list[] = {sLyr, sLyr + each, sLyr + 2 * each, nullptr};
        list[n] = nullptr;
        EXPECT_NE(KelH264EncoderConstruct(&encoder, &cfg, list, &heap.a), nullptr) << encoder.status;
        enc = &encoder;
        KelDataBufferConstruct(&buffer, 1024, &heap.a);
        for (KelDataBuffer &b : perThread) KelDataBufferConstruct(&b, maxBytes, &heap.a);
        ParameterSets(n);
        KelYuv420ImageConstruct(&img, w, h, &heap.a, &heap.a);
    }
    ~Session() {
        KelYuv420ImageDestruct(&img);
        KelDataBufferDestruct(&buffer);
        for (KelDataBuffer &b : perThread) KelDataBufferDestruct(&b);
        KelH264EncoderDestruct(&encoder);
    }
    static void Deliver(KelUint32 t, KelDataBuffer *b, void *user) {
        auto *s = static_cast<Session *>(static_cast<Output *>(user));
        s->bytes += static_cast<KelUint32>(KelDataBufferGetLength(b));
        ++s->layerSlices[KelH264EncoderCurrentSliceGetSQLyr(s->enc, t)];
        Process(t, b, user);
    }
    // Codes one picture; a picture left out adds nothing.
    KelInt32 Code(const Frame &f, KelInt32 request = 0, KelInt64 age = 0) {
        Load(&img, f, w, h);
        bytes = 0;
        for (auto &n : layerSlices) n = 0;
        const KelInt32 types[3] = {request, request, request};
        const KelInt32 st = KelH264EncoderEncodeFromYuv420Image(enc, types, &img, GetBuffer, Deliver,
                                                                static_cast<Output *>(this), 0, nullptr, age);
        if (bytes == 0) return st;
        EndPicture(layers);
        coded.push_back(f);
        for (KelUint32 i = 0; i < layers; ++i) {
            const bool gone = KelH264EncoderLayerDropped_(enc, i);
            dropped[i].push_back(gone);
            recon[i].push_back(gone ? Frame{} : Reconstruction(enc, i, layers, w, h));
        }
        return st;
    }
    // What the last coded picture cost: its slices and each one's packet
    // overhead (416 bits unless set).
    KelUint32 Bits() const {
        KelUint32 n = 0;
        for (const auto &k : layerSlices) n += k;
        return 8 * bytes + 416 * n;
    }
    // ffmpeg's and libopenh264's base layer equals layer 0's reconstruction
    // of every coded picture; our decoder gives every layer of every coded picture: equal to
    // the reconstruction where the layer was coded, inferred from the layer
    // below (near the source) where it was left out.
    void CheckDecoders(double minInferredPsnr = 0) const {
        const std::vector<Frame> ff = FfmpegDecode(stream, recon[0][0].size());
        ASSERT_EQ(ff.size(), coded.size());
        for (size_t p = 0; p < coded.size(); ++p) EXPECT_TRUE(ff[p] == recon[0][p]) << "ffmpeg, picture " << p;
#if KEL_HAVE_OPENH264
        const std::vector<uint8_t> oh = KelTestOpenH264Decode(base, baseEnds);
        ASSERT_EQ(oh.size(), coded.size() * recon[0][0].size());
        for (size_t p = 0; p < coded.size(); ++p)
            EXPECT_TRUE(std::equal(recon[0][p].begin(), recon[0][p].end(),
                                   oh.begin() + static_cast<long>(p * recon[0][0].size())))
                << "libopenh264, picture " << p;
#endif
        for (KelUint32 i = 0; i < layers; ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            std::vector<KelH264Status> errors;
            const std::vector<Frame> ours = OurDecode(stream, i + 1, i, &errors);
            if (i + 1 < layers) std::erase(errors, KEL_H264_STATUS_InvalidSLyr);
            EXPECT_TRUE(errors.empty()) << "first status " << (errors.empty() ? 0 : errors[0]);
            ASSERT_EQ(ours.size(), coded.size());
            const KelUint32 shift = layers - 1 - i, lw = (w >> shift) & ~1u, lh = (h >> shift) & ~1u;
            for (size_t p = 0; p < coded.size(); ++p) {
                if (!dropped[i][p]) {
                    EXPECT_TRUE(ours[p] == recon[i][p]) << "our decoder, picture " << p;
                } else if (i + 1 == layers) {
                    EXPECT_GT(LumaPsnr(ours[p], coded[p], size_t{lw} * lh), minInferredPsnr) << "picture " << p;
                }
            }
        }
    }
};

class KelH264EncDriver : public CodecsStarted {};

// The configuration of the driver tests: fixed QP, no temporal filter,
// annex B; the layers' shared record in *sLyr.
KelH264EncCfg DriverCfg(KelH264EncSLyrCfg *sLyr, KelUint32 w, KelUint32 h, KelUint32 threads, KelUint32 ecMode,
                        KelUint qp, KelUint32 tMode) {
    EncCase c{"driver", w, h, ecMode, qp, 1, 0, -1, 0};
    c.threads = threads;
    c.tMode = tMode;
    return MakeCfg(c, sLyr);
}

// One layer with CAVLC, two with CABAC on two slice threads.
struct LayerRow {
    const char *name;
    KelUint32 layers, threads, ecMode;
};
constexpr LayerRow kLayerRows[] = {{"1 layer CAVLC", 1, 1, 0}, {"2 layers CABAC 2 threads", 2, 2, 1}};

}  // namespace

// Pictures left out by graceful degradation (forced to its first temporal
// level: every second picture) call no callback and return 0; the bit
// history then repeats the last coded picture's bits, and a coded picture's
// bits (slices and packet overhead) are shared with the one left out.
TEST_F(KelH264EncDriver, DegradationSkipsCallNothingAndRepeatTheLastCodedBits) {
    const std::vector<Frame> src = Source(160, 96, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
    for (const LayerRow &r : kLayerRows) {
        SCOPED_TRACE(r.name);
        KelH264EncSLyrCfg sLyr;
        KelH264EncCfg cfg = DriverCfg(&sLyr, 160, 96, r.threads, r.ecMode, 34, 0);
        KelH264EncCfgSetGdOn(&cfg, true);
        cfg.gd.lowestTemporalLevel = 3;
        Session s(cfg, &sLyr, r.layers);
        KelH264Encoder &enc = s.encoder;
        ASSERT_EQ(s.Code(src[0]), 0);
        EXPECT_EQ(enc.totalBits, s.Bits());
        EXPECT_EQ(enc.bitsHistory[0], s.Bits());
        EXPECT_EQ(enc.lastCodedBits, s.Bits());
        enc.gd.temporalLevel = 1;
        KelUint32 lastCoded = enc.lastCodedBits;
        for (size_t p = 1; p < src.size(); ++p) {
            SCOPED_TRACE("picture " + std::to_string(p));
            const size_t streamBefore = s.stream.size();
            KelUint32 before[4];
            std::copy(std::begin(enc.bitsHistory), std::end(enc.bitsHistory), before);
            ASSERT_EQ(s.Code(src[p]), 0);
            // Newest first, the newest picture's bits in entries 0 and 1.
            EXPECT_EQ(enc.bitsHistory[1], enc.bitsHistory[0]);
            EXPECT_EQ(enc.bitsHistory[2], before[1]);
            EXPECT_EQ(enc.bitsHistory[3], before[2]);
            EXPECT_EQ(enc.bitsSumUpdated, enc.bitsHistory[0] + before[1] + before[2] + before[3]);
            const bool skipped = p % 2 == 1;
            EXPECT_EQ(KelH264EncoderIsFrameSkipped(&enc), skipped);
            if (skipped) {
                EXPECT_EQ(s.bytes, 0u);
                EXPECT_EQ(s.stream.size(), streamBefore);
                EXPECT_EQ(enc.bitsHistory[0], lastCoded);
                EXPECT_EQ(enc.bitsHistory[1], lastCoded);
                EXPECT_EQ(enc.lastCodedBits, lastCoded);
                continue;
            }
            // This picture stands for itself and the one left out before it.
            EXPECT_EQ(KelGdGetBitDivider_(&enc.gd), 2u);
            EXPECT_EQ(enc.totalBits, s.Bits());
            EXPECT_EQ(enc.lastCodedBits, s.Bits() / 2);
            EXPECT_EQ(enc.bitsHistory[0], s.Bits() / 2);
            EXPECT_EQ(enc.bitsSum, s.Bits() + before[1] + before[2] + before[3]);
            lastCoded = enc.lastCodedBits;
        }
        EXPECT_EQ(s.coded.size(), 3u);
        s.CheckDecoders();
    }
}

// After each picture degradation's resize request goes to the registered
// callback: "keep" with the input size after the first coded picture; a
// picture left out counts as layer 0 at the top of its QP range and moves
// the average towards a request to shrink.
TEST_F(KelH264EncDriver, ResizeRequestsReachTheCallback) {
    const std::vector<Frame> src = Source(160, 96, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
    KelH264EncSLyrCfg sLyr;
    KelH264EncCfg cfg = DriverCfg(&sLyr, 160, 96, 1, 0, 34, 0);
    KelH264EncCfgSetGdOn(&cfg, true);
    cfg.gd.lowestTemporalLevel = 3;
    Session s(cfg, &sLyr, 1);
    std::vector<KelGdResizeSignal> signals;
    ASSERT_EQ(KelH264EncoderRegisterGdCallback(s.enc, [](void *user, const KelGdResizeSignal *g) {
        static_cast<std::vector<KelGdResizeSignal> *>(user)->push_back(*g);
    }, &signals), 0);
    ASSERT_EQ(s.Code(src[0]), 0);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].state, 0u);
    EXPECT_EQ(signals[0].width, 160u);
    EXPECT_EQ(signals[0].height, 96u);
    const KelUint32 before = s.encoder.gd.normalizedQpAvg;
    s.encoder.gd.temporalLevel = 1;
    ASSERT_EQ(s.Code(src[1]), 0);
    ASSERT_TRUE(KelH264EncoderIsFrameSkipped(s.enc));
    EXPECT_GT(s.encoder.gd.normalizedQpAvg, before);
    EXPECT_EQ(signals.size(), 1u);  // no change of request
}

// Screen sharing: degradation and the temporal layers' QP steps are switched
// off, no picture after the first goes above QP 46, and in temporal mode 4 a
// high QP makes the next 10 pictures new long-term references of temporal
// layer 0 in a row before the ordinary cycle (0, 3, 2, 3) goes on. Each
// picture logs its rate line; the settings are never logged.
TEST_F(KelH264EncDriver, ScreenSharingCapsTheQpAndRefinesInLongTermPictures) {
    const std::vector<Frame> src = Source(160, 96, 15);
    if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
    for (const LayerRow &r : kLayerRows) {
        SCOPED_TRACE(r.name);
        keltest::LogCapture log("info@KelH264EncoderAppSharing info@KelH264EncoderSettings");
        KelH264EncSLyrCfg sLyr;
        KelH264EncCfg cfg = DriverCfg(&sLyr, 160, 96, r.threads, r.ecMode, 30, 4);
        KelH264EncCfgSetSynthetic(&cfg, true);
        KelH264EncCfgSetGdOn(&cfg, true);
        sLyr.qLyrCfg[0].rateController.method = 1;
        sLyr.qLyrCfg[0].rateController.qpMax = 51;
        sLyr.tLyrCfg[2].qpDelta = 3;
        Session s(cfg, &sLyr, r.layers);
        KelH264Encoder &enc = s.encoder;
        ASSERT_EQ(KelH264EncoderSetRate(&enc, 8), 0);
        static constexpr KelUint32 kTid[15] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 3, 0};
        for (size_t p = 0; p < src.size(); ++p) {
            SCOPED_TRACE("picture " + std::to_string(p));
            ASSERT_EQ(s.Code(src[p]), 0);
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), kTid[p]);
            EXPECT_EQ(enc.s3CodingCount, std::min<KelUint32>(static_cast<KelUint32>(p), 10));
            for (KelUint32 i = 0; i < r.layers && p > 0; ++i) EXPECT_LE(KelH264EncoderCurrentSliceGetQp(&enc, i), 46u);
        }
        // The long-term pictures in a row each advance the tl0 index.
        EXPECT_EQ(KelH264EncoderCurrentSliceGetTL0FrameIdx(&enc, 0), 11u);
        EXPECT_FALSE(KelH264EncoderGetGdOn(&enc));
        EXPECT_EQ(enc.sLyrCfg[0].tLyrCfg[2].qpDelta, 0);
        EXPECT_EQ(enc.sLyrCfg[r.layers - 1].qLyrCfg[0].rateController.qpMax, 46u);
        const auto lines = log.Find("Assigned Rate = 8, TId = ");
        ASSERT_EQ(lines.size(), src.size());
        EXPECT_EQ(lines[11].message.substr(0, 32), "Assigned Rate = 8, TId = 3, QP =");
        EXPECT_EQ(log.Find("****** Encoder Settings").size(), 0u);
        s.CheckDecoders();
    }
}

// Camera input logs the settings after the first picture and again after
// the first picture that follows a change; it writes no rate line.
TEST_F(KelH264EncDriver, CameraInputLogsTheSettingsOncePerChange) {
    const std::vector<Frame> src = Source(160, 96, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
    keltest::LogCapture log("info@KelH264EncoderAppSharing info@KelH264EncoderSettings");
    KelH264EncSLyrCfg sLyr;
    const KelH264EncCfg cfg = DriverCfg(&sLyr, 160, 96, 1, 0, 30, 3);
    Session s(cfg, &sLyr, 2);
    for (int p = 0; p < 3; ++p) ASSERT_EQ(s.Code(src[p]), 0);
    EXPECT_EQ(log.Find("****** Encoder Settings ******").size(), 1u);
    EXPECT_EQ(log.Find("temporal layering mode                 :   3").size(), 2u);
    EXPECT_EQ(log.Find("resolution                             :   160x96").size(), 1u);
    EXPECT_EQ(log.Find("temporal layer 2 delta qp              :   4").size(), 0u);
    EXPECT_EQ(KelH264EncoderSetQpDelta(&s.encoder, 1, 2, 4), 0);
    for (int p = 3; p < 6; ++p) ASSERT_EQ(s.Code(src[p]), 0);
    EXPECT_EQ(log.Find("****** Encoder Settings ******").size(), 2u);
    EXPECT_EQ(log.Find("temporal layer 2 delta qp              :   4").size(), 1u);
    EXPECT_EQ(log.Find("Assigned Rate").size(), 0u);
}

// Enhancement layers graceful degradation thins (efficient enhancement-layer
// coding: the top layer's temporal layer 3; with a lower highest level for
// the middle layer too) are sent as one slice that infers the layer from the
// one below. The base layer decodes bit-exact in ffmpeg, every coded layer
// picture in our decoder, and the inferred pictures stay near the source.
TEST_F(KelH264EncDriver, ThinnedEnhancementLayersStayDecodable) {
    struct Row {
        const char *name;
        KelUint32 w, h, layers, threads, ecMode, tMode;
        KelUint32 firstDropped;  // the lowest layer left out of temporal layer 3
    };
    static constexpr Row kRows[] = {
        {"2 layers mode 3 CAVLC", 160, 96, 2, 1, 0, 3, 1},
        {"3 layers mode 4 CABAC 2 threads, both thinned", 320, 192, 3, 2, 1, 4, 1},
        {"3 layers mode 3 CAVLC 4 threads", 320, 192, 3, 4, 0, 3, 2},
    };
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        const std::vector<Frame> src = Source(r.w, r.h, 9);
        if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
        KelH264EncSLyrCfg sLyr;
        const KelH264EncCfg cfg = DriverCfg(&sLyr, r.w, r.h, r.threads, r.ecMode, 30, r.tMode);
        Session s(cfg, &sLyr, r.layers);
        ASSERT_EQ(KelH264EncoderSetEfficientEnhLyrCoding(&s.encoder, 1), 0);
        if (r.firstDropped < r.layers - 1) {
            ASSERT_EQ(KelGdSetHighestSpatialLevel_(&s.encoder.gd, 1, 1), 0);
        }
        for (size_t p = 0; p < src.size(); ++p) {
            SCOPED_TRACE("picture " + std::to_string(p));
            ASSERT_EQ(s.Code(src[p]), 0);
            for (KelUint32 i = 0; i < r.layers; ++i) {
                const bool gone = p % 2 == 1 && i >= r.firstDropped;
                EXPECT_EQ(KelH264EncoderLayerDropped_(&s.encoder, i), gone) << "layer " << i;
                if (gone) {
                    EXPECT_EQ(s.layerSlices[i], 1u) << "layer " << i;
                }
            }
        }
        ASSERT_EQ(s.coded.size(), src.size());
        s.CheckDecoders(25.0);
    }
}

// Age-based encoding: four old pictures (10,000,000 units or more) in a row
// raise the compute level by one, four young ones lower it; an age of 0
// changes nothing. With CPU profiles 2 and 3 the level's intra effort goes
// into layer 0's temporal layers.
TEST_F(KelH264EncDriver, PictureAgeMovesTheComputeLevel) {
    struct Row {
        const char *name;
        KelInt32 cpuProfile;
        bool trims;
    };
    static constexpr Row kRows[] = {{"profile 2", 2, true}, {"profile 1", 1, false}};
    constexpr KelInt64 kOld = 10000000, kYoung = 9999999;
    // Ages picture by picture and the level after each.
    static constexpr KelInt64 kAges[] = {kOld, kOld, kOld, kOld, 0, kOld, kOld, kOld, kOld, kYoung, kYoung, kYoung, kYoung};
    static constexpr KelInt32 kLevel[] = {0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1};
    const std::vector<Frame> src = Source(160, 96, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        keltest::LogCapture log("debug@KelH264EncoderSts");
        KelH264EncSLyrCfg sLyr;
        KelH264EncCfg cfg = DriverCfg(&sLyr, 160, 96, 1, 0, 30, 0);
        cfg.ageBasedEncodingMode = 1;
        cfg.cpuProfile = r.cpuProfile;
        Session s(cfg, &sLyr, 1);
        const KelH264EncTLyrCfg before = s.encoder.sLyrCfg[0].tLyrCfg[3];
        for (size_t p = 0; p < std::size(kAges); ++p) {
            ASSERT_EQ(s.Code(src[p % src.size()], 0, kAges[p]), 0);
            EXPECT_EQ(s.encoder.cfg.ageBasedLevel, kLevel[p]) << "picture " << p;
            if (p == 8 && r.trims) {
                static constexpr KelInt32 kSkip[4] = {2, 2, 2, 3};
                for (KelUint32 t = 0; t < 4; ++t) {
                    EXPECT_EQ(s.encoder.sLyrCfg[0].tLyrCfg[t].iSkipMode, kSkip[t]);
                    EXPECT_EQ(s.encoder.sLyrCfg[0].tLyrCfg[t].iCodingMode, 1);
                    EXPECT_FALSE(s.encoder.sLyrCfg[0].tLyrCfg[t].meCfg.use4x4);
                }
            }
        }
        const KelH264EncTLyrCfg &after = s.encoder.sLyrCfg[0].tLyrCfg[3];
        EXPECT_EQ(after.iSkipMode, r.trims ? 2 : before.iSkipMode);
        EXPECT_EQ(after.iCodingMode, r.trims ? 1 : before.iCodingMode);
        EXPECT_EQ(log.Find("Encoder Compute level: ").size(), 3u);
    }
}

// A layer's own rate cap holds for it and the layers below it since the last
// capped one: their shares are scaled down to it together, the layers above
// take what is left; a cap below the layer's nominal rate is raised to it
// (and logged). The shares before the caps stay in sqLyrRateFull.
TEST_F(KelH264EncDriver, LayerCapsRescaleTheRateShares) {
    struct Row {
        const char *name;
        KelUint32 w, h, layers, kbps;
        KelInt caps[3];
        KelUint32 full[3];
        KelUint32 want[3];  // 0 in want[0]: layer 0 at its nominal rate, layer 1 the rest
        bool logged;
    };
    static constexpr Row kRows[] = {
        {"layers 0-1 capped at 2400", 320, 192, 3, 7000, {0, 2400, 0}, {1000, 2000, 4000}, {800, 1600, 4600}, false},
        {"layer 0 capped below its nominal rate", 160, 96, 2, 3000, {1, 0, 0}, {1000, 2000, 0}, {0, 0, 0}, true},
        {"top cap only", 320, 192, 3, 7000, {0, 0, 3500}, {1000, 2000, 4000}, {500, 1000, 2000}, false},
    };
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        keltest::LogCapture log("info@KelH264EncoderSts");
        KelH264EncSLyrCfg sLyr[3];
        const KelH264EncCfg cfg = DriverCfg(&sLyr[0], r.w, r.h, 1, 0, 30, 0);
        for (KelUint32 i = 0; i < 3; ++i) {
            sLyr[i] = sLyr[0];
            sLyr[i].qLyrCfg[0].rateController.maxTargetLayerRate = r.caps[i];
        }
        Session s(cfg, sLyr, r.layers, true);
        KelH264Encoder &enc = s.encoder;
        ASSERT_EQ(KelH264EncoderSetRate(&enc, r.kbps), 0);
        ASSERT_EQ(s.Code(Frame(r.w * r.h * 3 / 2, 128)), 0);
        // Layer 0's nominal rate as the rate model gives it, 30 % up (frame
        // rate not preferred), far below the caps of the first row.
        const KelH264EncSLyrData *l0 = KelH264EncoderGetSLyrData_(&enc, 0);
        const KelUint32 base = KelGetNominalBitrate(l0->width, l0->height, 30, r.layers);
        const KelUint32 nominal = base + (3 * base + 5) / 10;
        EXPECT_EQ(l0->nominalRate, nominal);
        ASSERT_LT(nominal, 800u);
        for (KelUint32 i = 0; i < r.layers; ++i) {
            EXPECT_EQ(enc.sqLyrRateFull[i][0], r.full[i]) << "layer " << i;
            const KelUint32 want = r.want[0] ? r.want[i] : i == 0 ? nominal : r.kbps - nominal;
            EXPECT_EQ(enc.sqLyrRate[i][0], want) << "layer " << i;
        }
        EXPECT_EQ(log.Find("Target layer (sLyr 0) rate being limited to a bitrate value (1kbps)").size(),
                  r.logged ? 1u : 0u);
    }
}

// Automatic QP range: far below layer 0's nominal rate the maximum QP is 48,
// far above it 37; the minimum is 15 and the layers above copy layer 0's
// range. With automatic parameter control degradation's thresholds follow
// the maximum (each level 0-3 drops one level above max + 0/0/2/3, two above
// max + 7/7/9/10, limited to 50, and improves below max - 7).
TEST_F(KelH264EncDriver, AutomaticQpRangeFollowsTheRate) {
    struct Row {
        const char *name;
        KelUint32 kbps;
        KelInt32 frameRatePreference;
        KelInt32 qpMax;
        KelUint32 dropOne[4], dropTwo[4], lower;
    };
    static constexpr Row kRows[] = {
        {"starved", 4, 0, 48, {48, 48, 50, 50}, {50, 50, 50, 50}, 41},
        {"plenty", 60000, 0, 37, {37, 37, 39, 40}, {44, 44, 46, 47}, 30},
        {"plenty, frame rate preferred", 60000, 1, 37, {37, 37, 39, 40}, {44, 44, 46, 47}, 30},
        // Layer 0 (80x48, nominal 50 kbit/s, 65 with the frame rate not
        // preferred, largest 190) at 78 kbit/s: 20 % of the way, QP 44 capped
        // at 41, or at 45 with the frame rate preferred.
        {"between", 234, 0, 41, {41, 41, 43, 44}, {48, 48, 50, 50}, 34},
        {"between, frame rate preferred", 234, 1, 44, {44, 44, 46, 47}, {50, 50, 50, 50}, 37},
    };
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        KelH264EncSLyrCfg sLyr;
        KelH264EncCfg cfg = DriverCfg(&sLyr, 160, 96, 1, 0, 30, 0);
        sLyr.qLyrCfg[0].rateController.automaticMinMaxQpControl = true;
        cfg.gd.automaticParameterControl = true;
        cfg.gd.frameRatePreference = r.frameRatePreference;
        Session s(cfg, &sLyr, 2);
        KelH264Encoder &enc = s.encoder;
        ASSERT_EQ(KelH264EncoderSetRate(&enc, r.kbps), 0);
        ASSERT_EQ(s.Code(Frame(160 * 96 * 3 / 2, 128)), 0);
        for (KelUint32 i = 0; i < 2; ++i) {
            const KelRC *rc = KelH264EncoderGetSLyrData_(&enc, i)->rc;
            EXPECT_EQ(rc->qpMin, 15) << "layer " << i;
            EXPECT_EQ(rc->qpMax, r.qpMax) << "layer " << i;
        }
        for (KelUint32 m = 0; m < 4; ++m) {
            EXPECT_EQ(enc.gd.dropOneLevelQp[m], r.dropOne[m]) << "level " << m;
            EXPECT_EQ(enc.gd.dropTwoLevelsQp[m], r.dropTwo[m]) << "level " << m;
            EXPECT_EQ(enc.gd.qpLowerThresh[m], r.lower) << "level " << m;
        }
    }
}

// Each picture is coded with the intra and search settings of its temporal
// layer (mode 3: 0, 3, 2, 3), in every spatial layer.
TEST_F(KelH264EncDriver, PicturesTakeTheirTemporalLayersSettings) {
    const std::vector<Frame> src = Source(160, 96, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
    KelH264EncSLyrCfg sLyr;
    const KelH264EncCfg cfg = DriverCfg(&sLyr, 160, 96, 1, 0, 30, 3);
    for (KelInt32 t = 0; t < 4; ++t) {
        sLyr.tLyrCfg[t].iSkipMode = t;
        sLyr.tLyrCfg[t].meCfg.basic.searchRangeX = 8 + 4 * t;
    }
    Session s(cfg, &sLyr, 2);
    for (size_t p = 0; p < src.size(); ++p) {
        ASSERT_EQ(s.Code(src[p]), 0);
        const KelUint32 tid = KelH264EncoderCurrentSliceGetTemporalId(s.enc, 0);
        static constexpr KelUint32 kTid[4] = {0, 3, 2, 3};
        EXPECT_EQ(tid, kTid[p % 4]) << "picture " << p;
        for (KelUint32 i = 0; i < 2; ++i) {
            const KelH264EncSLyrData *y = KelH264EncoderGetSLyrData_(s.enc, i);
            EXPECT_EQ(y->iSkipMode, tid) << "picture " << p << " layer " << i;
            EXPECT_EQ(y->meSearchRangeX, 8 + 4 * tid) << "picture " << p << " layer " << i;
        }
    }
    s.CheckDecoders();
}
