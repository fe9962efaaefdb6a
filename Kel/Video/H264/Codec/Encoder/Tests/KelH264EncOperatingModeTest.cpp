// Operating modes and CPU profiles: what each knob writes into the records,
// how a running encoder takes them (rebuilt with an IDR picture next, or in
// place), that every mode's configuration codes a stream the decoders
// reproduce, and the SEI messages the encoder writes on request.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Video/Common/KelVideoCommon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264SvcDqTable.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264UserDataUnregisteredSei.h"

namespace {

using namespace KelH264EncTest;

class KelH264EncOperatingMode : public CodecsStarted {};

// The size of the coded pictures in the stream tests.
constexpr KelUint32 kW = 160, kH = 96;

// A configuration and three default layers, shaped by a mode.
struct ModeCfg {
    KelH264EncCfg cfg;
    KelH264EncSLyrCfg layers[kelH264EncMaxSLyrs];
    const KelH264EncSLyrCfg *list[kelH264EncMaxSLyrs + 1] = {};
    KelUint32 n = 0;
    ModeCfg(KelUint32 threads, KelUint32 w, KelUint32 h) {
        KelH264EncCfgConstruct(&cfg, threads, w, h);
        KelH264EncCfgSetAnnexB(&cfg, true);
        for (KelH264EncSLyrCfg &l : layers) KelH264EncSLyrCfgConstructDefault(&l);
        KelH264EncSLyrCfg *ptrs[] = {&layers[0], &layers[1], &layers[2], nullptr};
        EXPECT_EQ(KelH264EncoderGetDefaultEncSLyrCfgs(ptrs), 0);
    }
    bool Apply(const KelOperatingMode &m) {
        if (!KelH264EncCfgSetOperatingMode(&cfg, layers, &m)) return false;
        n = KelH264EncoderGetOperatingModeNumSLyrs(&m);
        for (KelUint32 i = 0; i <= kelH264EncMaxSLyrs; ++i) list[i] = i < n ? &layers[i] : nullptr;
        return true;
    }
};

// An encoder built from a mode's configuration, kW x kH, graceful
// degradation off (every input picture is coded).
struct ModeEncoder {
    Heap heap;
    KelH264Encoder enc;
    bool built = false;
    ModeEncoder(KelUint32 threads, const KelOperatingMode &mode) {
        ModeCfg m(threads, kW, kH);
        if (!m.Apply(mode)) return;
        m.cfg.gd.gdOn = false;
        built = KelH264EncoderConstruct(&enc, &m.cfg, m.list, &heap.a) != nullptr;
    }
    ~ModeEncoder() {
        if (built) KelH264EncoderDestruct(&enc);
    }
};

TEST_F(KelH264EncOperatingMode, ModesShapeTheConfiguration) {
    struct Case {
        KelOperatingMode mode;
        KelUint32 layers, tMode;
        KelInt32 profile;
        KelUint qpMin, qpMax;
        KelUint32 lowestTemporalLevel;
        KelInt32 decLoopMode, spatialFilter;
        KelUint32 ecMode[3];              // quality layer 0 of each layer
        KelInt32 transformSelection[3];
        bool avcFilterIdc3, searchBackground, earlySkip, zeroingLow;
        KelInt32 dropOne0;                 // the degradation row
        KelUint8 slope;                    // dynamic-range slope (0: no mapping)
    };
    static const Case cases[] = {
        {{1, 1, 1}, 2, 4, 1, 15, 37, 3, 1, 1, {0, 0, 0}, {0, 1, 0}, false, false, true, false, 37, 0},
        {{2, 0, 0}, 1, 2, 2, 20, 42, 2, 2, 2, {1, 0, 0}, {1, 0, 0}, true, true, false, true, 42, 115},
        {{0, 0, 2}, 2, 4, 1, 20, 44, 2, 2, 2, {0, 0, 0}, {0, 1, 0}, false, false, true, false, 42, 115},
        {{0, 2, 2}, 3, 4, 0, 15, 37, 2, 1, 1, {0, 0, 0}, {0, 0, 1}, false, false, true, false, 37, 0},
        {{0, 0, 0}, 1, 2, 1, 20, 44, 2, 2, 2, {0, 0, 0}, {1, 0, 0}, false, false, true, true, 42, 115},
        {{1, 0, 1}, 1, 4, 2, 20, 43, 2, 2, 2, {1, 0, 0}, {1, 0, 0}, false, false, true, false, 42, 115},
        {{2, 2, 2}, 3, 4, 2, 15, 37, 2, 1, 1, {0, 1, 1}, {0, 0, 1}, false, false, true, false, 37, 0},
        {{2, 0, 2}, 2, 4, 2, 20, 42, 2, 2, 2, {0, 1, 0}, {0, 1, 0}, true, true, false, false, 42, 115},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode.complexity << c.mode.bitrate << c.mode.scalability);
        EXPECT_EQ(KelH264EncoderGetOperatingModeNumSLyrs(&c.mode), c.layers);
        EXPECT_EQ(KelH264EncoderGetOperatingModeTMode(&c.mode), c.tMode);
        ModeCfg m(1, 320, 192);
        ASSERT_TRUE(m.Apply(c.mode));
        EXPECT_EQ(m.cfg.cpuProfile, c.profile);
        EXPECT_EQ(m.cfg.gd.lowestTemporalLevel, c.lowestTemporalLevel);
        EXPECT_EQ(m.cfg.decLoopMode, c.decLoopMode);
        EXPECT_EQ(m.cfg.spatialFilter, c.spatialFilter);
        EXPECT_EQ(m.cfg.avcFilterIdc3, c.avcFilterIdc3);
        EXPECT_EQ(m.cfg.gd.dropOneLevelQpThresh[0], c.dropOne0);
        EXPECT_EQ(m.cfg.dynamicRangeBase128SlopeY, c.slope);
        EXPECT_EQ(m.cfg.dynamicRangeMaxY, c.slope ? 255 : 0);
        EXPECT_EQ(m.cfg.bkgRefresh.flatBkgCleanup, c.mode.bitrate > 0);
        EXPECT_EQ(m.cfg.tFilter.threshNonBkgLuma, c.mode.bitrate == 0 ? 5 : 2);
        EXPECT_EQ(m.cfg.operatingMode.scalability, c.mode.scalability);
        for (KelUint32 i = 0; i < c.layers; ++i) {
            SCOPED_TRACE(testing::Message() << "layer " << i);
            const KelH264EncSLyrCfg &l = m.layers[i];
            EXPECT_EQ(l.tMode, c.tMode);
            EXPECT_EQ(l.qLyrCfg[0].ecMode, c.ecMode[i]);
            EXPECT_EQ(l.transformSelection, c.transformSelection[i]);
            EXPECT_EQ(l.qLyrCfg[0].rateController.qpMin, c.qpMin);
            EXPECT_EQ(l.qLyrCfg[0].rateController.qpMax, c.qpMax);
            EXPECT_EQ(l.qLyrCfg[0].newBlockQualityEnhancer.enable, c.mode.bitrate > 0);
            const KelBasicMeCfg &t0 = l.tLyrCfg[0].meCfg.basic, &t3 = l.tLyrCfg[3].meCfg.basic;
            EXPECT_EQ(t0.isSearchBackgroundOn, c.searchBackground);
            EXPECT_EQ(t3.earlySkipOn, c.earlySkip);
            EXPECT_EQ(t0.isCoeffZeroingOn, c.zeroingLow);
            EXPECT_TRUE(t3.isCoeffZeroingOn);
        }
    }
    // Any level above 2 is refused with nothing changed.
    for (const KelOperatingMode bad :
         {KelOperatingMode{3, 0, 0}, KelOperatingMode{0, 3, 0}, KelOperatingMode{0, 0, 3}}) {
        ModeCfg m(1, 320, 192);
        std::vector<unsigned char> before(sizeof m.cfg + sizeof m.layers);
        std::memcpy(before.data(), &m.cfg, sizeof m.cfg);
        std::memcpy(before.data() + sizeof m.cfg, m.layers, sizeof m.layers);
        EXPECT_FALSE(m.Apply(bad));
        EXPECT_EQ(std::memcmp(&m.cfg, before.data(), sizeof m.cfg), 0);
        EXPECT_EQ(std::memcmp(m.layers, before.data() + sizeof m.cfg, sizeof m.layers), 0);
    }
}

// The built-in profiles as complete layer configurations.
TEST_F(KelH264EncOperatingMode, CpuProfilesFromTheTable) {
    struct Row {
        KelUint32 profile, tLyr;
        KelInt32 iSkip, iCoding;
        KelInt accuracy, range;
        bool earlySkip, zeroing;
        KelInt hmeRange;
        bool use8x8, use4x4;
    };
    static const Row rows[] = {
        {0, 0, 2, 1, 2, 16, true, false, 4, true, false}, {0, 2, 3, 1, 0, 1, true, true, 4, false, false},
        {1, 1, 0, 1, 2, 16, true, false, 4, true, false}, {1, 2, 2, 1, 2, 8, true, true, 4, true, false},
        {1, 3, 2, 1, 1, 8, true, true, 4, true, false},   {2, 0, 0, 0, 2, 16, false, false, 8, true, true},
        {2, 3, 0, 0, 2, 8, false, true, 8, true, true},   {3, 2, 0, 0, 2, 8, false, true, 8, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "profile " << r.profile << " temporal layer " << r.tLyr);
        KelH264EncCpuProfileCfg out;
        ASSERT_EQ(KelH264EncoderGetCpuProfileCfg(0, r.profile, &out), 0);
        for (KelUint32 s = 0; s < kelH264EncMaxSLyrs; ++s) {
            const KelH264EncTLyrCfg &t = out.sLyrCfg[s].tLyrCfg[r.tLyr];
            EXPECT_EQ(t.iSkipMode, r.iSkip);
            EXPECT_EQ(t.iCodingMode, r.iCoding);
            EXPECT_EQ(t.meCfg.basic.method, 2);
            EXPECT_EQ(t.meCfg.basic.accuracyMode, r.accuracy);
            EXPECT_EQ(t.meCfg.basic.searchRangeX, r.range);
            EXPECT_EQ(t.meCfg.basic.searchRangeY, r.range);
            EXPECT_EQ(t.meCfg.basic.earlySkipOn, r.earlySkip);
            EXPECT_EQ(t.meCfg.basic.isCoeffZeroingOn, r.zeroing);
            EXPECT_EQ(t.meCfg.hme.srX, r.hmeRange);
            EXPECT_EQ(t.meCfg.hme.hmeNumLyrs, 2);
            EXPECT_EQ(t.meCfg.use8x8, r.use8x8);
            EXPECT_EQ(t.meCfg.use4x4, r.use4x4);
        }
    }
    struct Head {
        KelUint32 profile, flag;
        KelInt32 preprocess;
        KelUint32 ecMode[3][2];
    };
    static const Head heads[] = {{0, 0, 0, {{0, 0}, {0, 0}, {0, 0}}},
                                 {1, 0, 1, {{0, 0}, {0, 0}, {0, 0}}},
                                 {2, 0, 1, {{0, 1}, {1, 1}, {1, 1}}},
                                 {3, 1, 1, {{0, 0}, {0, 0}, {0, 0}}}};
    for (const Head &h : heads) {
        for (const KelInt32 encMode : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "profile " << h.profile << " encMode " << encMode);
            KelH264EncCpuProfileCfg out;
            ASSERT_EQ(KelH264EncoderGetCpuProfileCfg(encMode, h.profile, &out), 0);
            EXPECT_EQ(out.profileFlag, h.flag);
            for (KelUint32 s = 0; s < kelH264EncMaxSLyrs; ++s) {
                const KelH264EncSLyrCfg &l = out.sLyrCfg[s];
                EXPECT_EQ(l.tMode, encMode == 2 ? 1u : 4u);
                EXPECT_EQ(l.numQLyrs, 1);
                EXPECT_EQ(l.transformSelection, s == 0 ? 0 : 1);
                EXPECT_EQ(l.preprocess, h.preprocess);
                EXPECT_EQ(l.qLyrCfg[0].ecMode, h.ecMode[s][0]);
                EXPECT_EQ(l.qLyrCfg[1].ecMode, h.ecMode[s][1]);
                EXPECT_EQ(l.qLyrCfg[0].rateController.bitRateRatio, s == 0 ? 100 : 200);
            }
        }
    }
    KelH264EncCpuProfileCfg out;
    EXPECT_EQ(KelH264EncoderGetCpuProfileCfg(0, 4, &out), 2);
}

// On caller records: the profile's fields only, 4 as "no change", larger
// indices refused.
TEST_F(KelH264EncOperatingMode, CpuProfileOnLayerRecords) {
    KelH264EncSLyrCfg l[3];
    for (KelH264EncSLyrCfg &x : l) {
        KelH264EncSLyrCfgConstructDefault(&x);
        x.tLyrCfg[2].qpDelta = 3;
        x.tMode = 2;
    }
    KelH264EncSLyrCfg before[3];
    std::memcpy(before, l, sizeof l);
    EXPECT_EQ(KelH264EncoderSetCpuProfile_(4, l, 3), 0);
    EXPECT_EQ(KelH264EncoderSetCpuProfile_(0, l, 0), 0);
    EXPECT_EQ(KelH264EncoderSetCpuProfile_(5, l, 3), 2);
    EXPECT_EQ(std::memcmp(before, l, sizeof l), 0);
    // Profile 2 codes quality layer 1 of layer 0 with CABAC, but layer 0 has one quality layer.
    EXPECT_EQ(KelH264EncoderSetCpuProfile_(2, l, 2), 0);
    EXPECT_EQ(l[0].qLyrCfg[1].ecMode, 0u);
    EXPECT_EQ(l[1].qLyrCfg[0].ecMode, 1u);
    EXPECT_EQ(l[0].tLyrCfg[1].meCfg.use4x4, true);
    EXPECT_EQ(l[0].tLyrCfg[2].qpDelta, 3);
    EXPECT_EQ(l[0].tMode, 2u);
    EXPECT_EQ(std::memcmp(&before[2], &l[2], sizeof l[2]), 0);  // beyond count

    // The list form sets temporal mode 4 and the 8x8 rule of the top layer.
    KelH264EncSLyrCfg *two[] = {&l[0], &l[1], nullptr};
    EXPECT_EQ(KelH264EncoderEncSLyrCfgsGetCpuProfile(two, 0), 0);
    EXPECT_EQ(l[0].tMode, 4u);
    EXPECT_EQ(l[0].transformSelection, 0);
    EXPECT_EQ(l[1].transformSelection, 1);
    EXPECT_EQ(l[1].qLyrCfg[0].ecMode, 0u);
    EXPECT_EQ(l[0].tLyrCfg[3].iSkipMode, 3);
    EXPECT_EQ(l[0].preprocess, 0);
    EXPECT_EQ(KelH264EncoderGetDefaultEncSLyrCfgs(two), 0);
    EXPECT_EQ(l[0].tLyrCfg[3].meCfg.basic.accuracyMode, 1);
    EXPECT_EQ(l[0].preprocess, 1);
    // A layer of three quality layers: logged, nothing changed.
    keltest::LogCapture log("error@KelH264EncoderSts");
    l[1].numQLyrs = 3;
    std::memcpy(before, l, sizeof l);
    EXPECT_EQ(KelH264EncoderEncSLyrCfgsGetCpuProfile(two, 2), 1);
    EXPECT_EQ(std::memcmp(before, l, sizeof l), 0);
    EXPECT_EQ(log.Count("sLyrCfg[1] numQLyr 3 is not supported, the encoder configuration can be invalid"), 1u);
    EXPECT_EQ(KelH264EncoderEncSLyrCfgsGetCpuProfile(two, 7), 2);
}

// The stream of one encoder: parameter sets, optional SEI units, and its
// pictures; the reconstruction of every layer picture.
struct Coded {
    std::vector<KelUint8> stream;
    std::vector<std::vector<Frame>> recon;  // by layer
    std::vector<bool> idr;                  // per picture
};

// The layer's reconstruction, cropped, packed I420.
Frame CroppedRecon(const KelImage *rec, KelUint32 w, KelUint32 h) {
    Frame f;
    for (int k = 0; k < 3; ++k) {
        const KelUint8 *plane = k ? rec->chroma[k - 1] : rec->luma[0];
        const KelUint32 pitch = k ? rec->pitchC : rec->pitchY, pw = k ? w / 2 : w;
        for (KelUint32 y = 0; y < (k ? h / 2 : h); ++y) f.insert(f.end(), plane + y * pitch, plane + y * pitch + pw);
    }
    return f;
}

// Codes src with enc (w x h input, `layers` spatial layers); the SEI
// messages of `seiTypes` follow the parameter sets.
void CodeWith(KelH264Encoder *enc, KelUint32 w, KelUint32 h, const std::vector<Frame> &src,
              const std::vector<KelUint32> &seiTypes, Coded *coded, bool writeParamSets = true) {
    Heap heap;
    Output out;
    out.enc = enc;
    const KelUint32 layers = enc->numSLyrs;
    KelDataBufferConstruct(&out.buffer, 1024, &heap.a);
    out.maxBytes = 1u << 17;  // far above a slice of these small pictures
    for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, out.maxBytes, &heap.a);
    for (KelUint32 i = 0; writeParamSets && i < layers; ++i) {
        ASSERT_EQ(KelH264EncoderGetSeqParamSet(enc, i, &out.buffer), 0);
        out.Append(out.buffer);
    }
    for (KelUint32 i = 0; writeParamSets && i < layers; ++i) {
        KelUint32 count = 0;
        ASSERT_EQ(KelH264EncoderGetPicParamSets(enc, i, &out.buffer, &count), 0);
        out.Append(out.buffer);
    }
    for (const KelUint32 type : seiTypes) {
        ASSERT_EQ(KelH264EncoderGetSei_(enc, type, &out.buffer), 0) << "SEI type " << type;
        out.Append(out.buffer);
    }
    coded->recon.resize(layers);
    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, w, h, &heap.a, &heap.a);
    for (const Frame &f : src) {
        Load(&img, f, w, h);
        EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(enc, nullptr, &img, GetBuffer, Process, &out, 0, nullptr, 0), 0);
        out.EndPicture(layers);
        coded->idr.push_back(KelH264EncoderCurrentSliceIsI(enc, 0));
        for (KelUint32 i = 0; i < layers; ++i) {
            const KelImage *rec = KelH264EncoderGetReconstruction(enc, i);
            ASSERT_NE(rec, nullptr);
            coded->recon[i].push_back(CroppedRecon(rec, enc->sLyrCfg[i].width, enc->sLyrCfg[i].height));
        }
    }
    coded->stream.insert(coded->stream.end(), out.stream.begin(), out.stream.end());
    KelYuv420ImageDestruct(&img);
    KelDataBufferDestruct(&out.buffer);
    for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
}

// Our decoder decodes every layer of the stream to the encoder's reconstructions.
void ExpectOurDecoderReproduces(const Coded &c, size_t pictures) {
    const KelUint32 layers = static_cast<KelUint32>(c.recon.size());
    for (KelUint32 i = 0; i < layers; ++i) {
        SCOPED_TRACE(testing::Message() << "our decoder, layer " << i);
        std::vector<KelH264Status> errors;
        const std::vector<Frame> ours = OurDecode(c.stream, i + 1, i, &errors);
        if (i + 1 < layers) std::erase(errors, KEL_H264_STATUS_InvalidSLyr);
        EXPECT_TRUE(errors.empty()) << "first status " << (errors.empty() ? 0 : errors[0]);
        ASSERT_EQ(ours.size(), pictures);
        for (size_t p = 0; p < pictures; ++p) EXPECT_TRUE(ours[p] == c.recon[i][p]) << "picture " << p;
    }
}

// ffmpeg decodes the base layer and our decoder every layer of the stream
// to the encoder's reconstructions; the top layer stays close to the source.
void ExpectDecodersReproduce(const Coded &c, const std::vector<Frame> &src, KelUint32 w, KelUint32 h, double minPsnr) {
    const KelUint32 layers = static_cast<KelUint32>(c.recon.size());
    const std::vector<Frame> ff = FfmpegDecode(c.stream, c.recon[0][0].size());
    ASSERT_EQ(ff.size(), src.size()) << "ffmpeg decoded a different number of pictures";
    for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ff[p] == c.recon[0][p]) << "ffmpeg, picture " << p;
    ExpectOurDecoderReproduces(c, src.size());
    for (size_t p = 0; p < src.size(); ++p)
        EXPECT_GT(LumaPsnr(c.recon[layers - 1][p], src[p], static_cast<size_t>(w) * h), minPsnr) << "picture " << p;
    // Every dependency layer in the standard's reference decoder, where it is
    // beside the checkout.
    for (KelUint32 d = 0; d < layers; ++d) {
        bool ran = false;
        int status = -1;
        const std::vector<Frame> ref = ReferenceDecodeLayer(c.stream, d, c.recon[d][0].size(), &ran, &status);
        if (!ran) return;
        EXPECT_EQ(status, 0) << "reference decoder, layer " << d;
        ASSERT_EQ(ref.size(), src.size()) << "reference decoder, layer " << d;
        for (size_t p = 0; p < src.size(); ++p)
            EXPECT_TRUE(ref[p] == c.recon[d][p]) << "reference decoder, layer " << d << ", picture " << p;
    }
}

// The source as the pre-processing maps it: modes of bit-rate level Low map
// luma onto a narrower range (slope in 1/128), and the reconstruction is
// measured against that.
std::vector<Frame> DynamicRangeMapped(std::vector<Frame> src, const KelH264EncCfg &cfg, KelUint32 w, KelUint32 h) {
    if (cfg.dynamicRangeBase128SlopeY == 0) return src;
    for (Frame &f : src)
        for (size_t k = 0; k < static_cast<size_t>(w) * h; ++k)
            f[k] = static_cast<KelUint8>(std::clamp(std::min(cfg.dynamicRangeOffsetY + (cfg.dynamicRangeBase128SlopeY * f[k] >> 7), 255),
                                                    static_cast<int>(cfg.dynamicRangeMinY),
                                                    static_cast<int>(cfg.dynamicRangeMaxY)));
    return src;
}

// Every one of the 27 modes: an encoder built from the mode's configuration
// codes pictures that ffmpeg (base layer), our decoder and the reference
// decoder (every layer) reproduce, with the scalability information and codec version SEI units
// in the stream. Modes that filter slice borders in a second stage
// (complexity High at bit-rate level Low) are checked with it off and on: on,
// the AVC base layer leaves the borders unfiltered (idc 2), which ffmpeg must
// still decode, since AVC has no idc 3.
TEST_F(KelH264EncOperatingMode, EveryModeCodesAStreamTheDecodersReproduce) {
    const std::vector<Frame> src = Source(kW, kH, 2);
    if (src.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    for (KelUint32 c = 0; c < 3; ++c)
        for (KelUint32 b = 0; b < 3; ++b)
            for (KelUint32 s = 0; s < 3; ++s) {
                const KelOperatingMode mode{c, b, s};
                SCOPED_TRACE(testing::Message() << "mode " << c << b << s);
                ModeCfg m(1 + (c + b + s) % 3, kW, kH);
                ASSERT_TRUE(m.Apply(mode));
                m.cfg.gd.gdOn = false;  // every input picture is coded
                for (const bool idc3 : {false, true}) {
                    if (idc3 && !m.cfg.avcFilterIdc3) continue;
                    SCOPED_TRACE(idc3 ? "AVC slices with idc 3" : "");
                    KelH264EncCfg cfg = m.cfg;
                    cfg.avcFilterIdc3 = idc3;
                    Heap heap;
                    KelH264Encoder enc;
                    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, m.list, &heap.a), nullptr) << enc.status;
                    EXPECT_EQ(enc.numSLyrs, m.n);
                    EXPECT_EQ(KelH264EncoderGetCpuProfile(&enc), m.cfg.cpuProfile);
                    Coded coded;
                    CodeWith(&enc, kW, kH, src, {KEL_H264_SEI_SCALABILITY_INFO, KEL_H264_SEI_USER_DATA_UNREGISTERED},
                             &coded);
                    KelH264EncoderDestruct(&enc);
                    ExpectDecodersReproduce(coded, DynamicRangeMapped(src, cfg, kW, kH), kW, kH, 25);
                }
            }
}

// n pictures of lavfi's mandelbrot set, zooming in, seen through a w x h
// window that pans right and down over a picture 9/8 larger, with light
// temporal noise: motion everywhere, as in the encoder bench's second clip.
std::vector<Frame> ZoomingFractal(KelUint32 w, KelUint32 h, int n) {
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) return {};
    const std::string filter = "mandelbrot=size=" + std::to_string(w * 9 / 8) + "x" + std::to_string(h * 9 / 8) +
                               ":rate=30,crop=" + std::to_string(w) + ":" + std::to_string(h) + ":x='trunc(t*" +
                               std::to_string(w / 40) + ")':y='trunc(t*" + std::to_string(h / 40) +
                               ")',noise=alls=4:allf=t";
    const keltest::RunResult r =
        keltest::RunToEnd({ffmpeg, "-v", "error", "-f", "lavfi", "-i", filter, "-frames:v", std::to_string(n), "-f",
                           "rawvideo", "-pix_fmt", "yuv420p", "-"},
                          "", keltest::PeerOptions::Quiet());
    std::vector<Frame> frames;
    const size_t size = static_cast<size_t>(w) * h * 3 / 2;
    for (size_t at = 0; r.status == 0 && at + size <= r.output.size(); at += size)
        frames.emplace_back(r.output.begin() + static_cast<long>(at), r.output.begin() + static_cast<long>(at + size));
    return frames;
}

// Three spatial layers at 640x360 under rate control over the zooming
// fractal, as a camera sends them: the top layer's 8x8-transform macroblocks
// that predict their residual from the layer below are filtered across an
// edge where their total residual lies elsewhere in the same 8x8 block (the
// standard looks at the transform block, not at the 4x4 block), which the
// first of these streams reaches in picture 16 and the second in picture 20.
// The reference decoder and ours must give the reconstruction.
TEST_F(KelH264EncOperatingMode, ThreeLayersOverAZoomingFractalDecodeToTheReconstruction) {
    constexpr KelUint32 w = 640, h = 360;
    struct Case {
        KelOperatingMode mode;
        KelUint32 kbps, threads, weights[3];
        int pictures;
    } cases[] = {
        {{0, 1, 2}, 1000, 4, {1, 2, 4}, 17},
        {{2, 2, 2}, 700, 1, {1, 2, 3}, 21},
    };
    const std::vector<Frame> all = ZoomingFractal(w, h, 21);
    if (all.size() != 21) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode.complexity << c.mode.bitrate << c.mode.scalability
                                        << " at " << c.kbps << " kbit/s");
        const std::vector<Frame> src(all.begin(), all.begin() + c.pictures);
        ModeCfg m(c.threads, w, h);
        ASSERT_TRUE(m.Apply(c.mode));
        ASSERT_EQ(m.n, 3u);
        m.cfg.gd.gdOn = false;
        for (KelUint32 i = 0; i < 3; ++i) {
            KelRateController &rc = m.layers[i].qLyrCfg[0].rateController;
            rc.method = 1;
            rc.qpInit = 28;
            rc.bitRateRatio = static_cast<KelInt>(100 * c.weights[i]);
        }
        Heap heap;
        KelH264Encoder enc;
        ASSERT_NE(KelH264EncoderConstruct(&enc, &m.cfg, m.list, &heap.a), nullptr) << enc.status;
        EXPECT_EQ(KelH264EncoderSetNextIdrPicId_(&enc, 0), 0);
        KelH264EncoderHoldThreadRanges_(&enc, true);
        // The rate of the stream itself (no packets around the slices).
        for (KelUint32 i = 0; i < 3; ++i)
            for (KelUint32 t = 0; t < 4; ++t) KelH264EncoderSetPacketOverhead(&enc, i, t, 0);
        EXPECT_EQ(KelH264EncoderSetRate(&enc, c.kbps), 0);
        Coded coded;
        CodeWith(&enc, w, h, src, {KEL_H264_SEI_SCALABILITY_INFO, KEL_H264_SEI_USER_DATA_UNREGISTERED}, &coded);
        KelH264EncoderDestruct(&enc);
        ASSERT_EQ(coded.recon.size(), 3u);
        std::vector<KelH264Status> errors;
        const std::vector<Frame> ours = OurDecode(coded.stream, 3, 2, &errors);
        EXPECT_TRUE(errors.empty()) << "first status " << (errors.empty() ? 0 : errors[0]);
        ASSERT_EQ(ours.size(), src.size());
        for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ours[p] == coded.recon[2][p]) << "ours, picture " << p;
        bool ran = false;
        int status = -1;
        const std::vector<Frame> ref = ReferenceDecodeLayer(coded.stream, 2, coded.recon[2][0].size(), &ran, &status);
        if (!ran) continue;
        EXPECT_EQ(status, 0) << "reference decoder";
        ASSERT_EQ(ref.size(), src.size()) << "reference decoder";
        for (size_t p = 0; p < src.size(); ++p)
            EXPECT_TRUE(ref[p] == coded.recon[2][p]) << "reference decoder, picture " << p;
    }
}

// Modes of complexity Low search whole samples only in temporal layers 2
// and 3 and quarter samples below: a reference first listed for a picture of
// the upper layers must still get its half-sample planes, or a later
// temporal-layer-0 picture predicts its fractional vectors from empty planes
// (first seen in picture 4, the first such picture after one of layer 2).
// Six pictures reach it; ffmpeg, our decoder and the standard's reference
// decoder (every dependency layer; where it is beside the checkout) must
// give the reconstruction.
TEST_F(KelH264EncOperatingMode, WholeSampleSearchInUpperTemporalLayersKeepsHalfSamplePlanes) {
    const std::vector<Frame> src = Source(kW, kH, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const KelOperatingMode modes[] = {{0, 1, 0}, {0, 2, 0}, {0, 1, 1}, {0, 2, 2}};
    bool referenceRan = false;
    for (const KelOperatingMode &mode : modes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode.complexity << mode.bitrate << mode.scalability);
        ModeEncoder e(1, mode);
        ASSERT_TRUE(e.built);
        Coded coded;
        CodeWith(&e.enc, kW, kH, src, {}, &coded);
        ExpectDecodersReproduce(coded, src, kW, kH, 25);
        for (KelUint32 d = 0; d < coded.recon.size(); ++d) {
            SCOPED_TRACE(testing::Message() << "dependency layer " << d);
            int status = -1;
            const std::vector<Frame> ref =
                KelH264EncTest::ReferenceDecodeLayer(coded.stream, d, coded.recon[d][0].size(), &referenceRan, &status);
            if (!referenceRan) break;
            EXPECT_EQ(status, 0) << "reference decoder";
            ASSERT_EQ(ref.size(), src.size()) << "reference decoder";
            for (size_t p = 0; p < src.size(); ++p)
                EXPECT_TRUE(ref[p] == coded.recon[d][p]) << "reference decoder, picture " << p;
        }
    }
    if (!referenceRan) std::printf("no reference decoder under %s: checked with ffmpeg and ours only\n",
                                   KelTestSvcStreamDir().c_str());
}

// A CPU profile on a running encoder: the same profile again touches
// nothing, 4 and larger are refused, a new one changes the per-picture
// settings in place (no IDR picture) unless an entropy coder changes.
TEST_F(KelH264EncOperatingMode, CpuProfileOnARunningEncoder) {
    const std::vector<Frame> src = Source(kW, kH, 4);
    if (src.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    ModeEncoder e(2, {1, 1, 1});
    ASSERT_TRUE(e.built);
    KelH264Encoder &enc = e.enc;
    KelAllocator *heap = &e.heap.a;
    ASSERT_EQ(KelH264EncoderGetCpuProfile(&enc), 1);
    Coded coded;
    CodeWith(&enc, kW, kH, {src[0], src[1]}, {}, &coded);

    EXPECT_EQ(KelH264EncoderSetISkipMode(&enc, 0, 2, 4), 0);
    EXPECT_EQ(KelH264EncoderSetCpuProfile(&enc, 0, 1, heap), 0);
    EXPECT_EQ(KelH264EncoderGetISkipMode(&enc, 0, 2), 4);  // untouched
    EXPECT_EQ(KelH264EncoderSetCpuProfile(&enc, 0, 4, heap), 2);
    EXPECT_EQ(KelH264EncoderSetCpuProfile(&enc, 0, 9, heap), 2);
    EXPECT_EQ(KelH264EncoderGetCpuProfile(&enc), 1);

    EXPECT_EQ(KelH264EncoderSetCpuProfile(&enc, 2, 0, heap), 0);
    EXPECT_EQ(KelH264EncoderGetCpuProfile(&enc), 0);
    EXPECT_EQ(KelH264EncoderGetISkipMode(&enc, 0, 2), 3);
    EXPECT_EQ(KelH264EncoderMeCfgGetAccuracyMode(&enc, 1, 3), 0);
    EXPECT_EQ(enc.sLyrCfg[1].tMode, 4u);  // the encoder's own, whatever encMode says
    CodeWith(&enc, kW, kH, {src[2]}, {}, &coded, false);
    EXPECT_FALSE(coded.idr.back()) << "changed in place";
    // Profile 2 codes layer 1 with CABAC: rebuilt, the next picture is IDR.
    EXPECT_EQ(KelH264EncoderSetCpuProfile(&enc, 0, 2, heap), 0);
    EXPECT_EQ(enc.sLyrCfg[1].qLyrCfg[0].ecMode, 1u);
    CodeWith(&enc, kW, kH, {src[3]}, {}, &coded);
    EXPECT_TRUE(coded.idr.back());
    // Without memory for the working copies nothing changes.
    KelTestAllocator alloc;
    EXPECT_EQ(keltest::FailEachAllocation(&alloc, [&](size_t) {
                  const KelInt32 st = KelH264EncoderSetCpuProfile(&enc, 0, 3, alloc.Get());
                  EXPECT_EQ(KelH264EncoderGetCpuProfile(&enc), st == 0 ? 3 : 2);
                  return st == 0;
              }),
              1u);
    ExpectDecodersReproduce(coded, src, kW, kH, 25);
}

// An operating mode on a running encoder: a new layer count rebuilds it
// (logged, the next picture IDR); invalid levels change nothing.
TEST_F(KelH264EncOperatingMode, OperatingModeOnARunningEncoder) {
    const std::vector<Frame> src = Source(kW, kH, 4);
    if (src.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    keltest::LogCapture log("info@KelH264EncoderSts,info@KelH264EncoderSettings");
    ModeEncoder e(1, {0, 0, 0});
    ASSERT_TRUE(e.built);
    KelH264Encoder &enc = e.enc;
    Coded first;
    CodeWith(&enc, kW, kH, {src[0], src[1]}, {}, &first);
    EXPECT_EQ(first.idr, (std::vector<bool>{true, false}));

    const KelOperatingMode bad{1, 3, 1};
    EXPECT_FALSE(KelH264EncoderSetOperatingMode(&enc, &bad));
    EXPECT_EQ(enc.numSLyrs, 1u);
    log.Clear();
    const KelOperatingMode mode{1, 1, 1};
    ASSERT_TRUE(KelH264EncoderSetOperatingMode(&enc, &mode));
    EXPECT_EQ(log.Count("Changing the operating mode to : Med complexity Med rate Med scalability"), 1u);
    EXPECT_EQ(log.Count("Intra frame generated due to new operating mode. OP = 1 1 1"), 1u);
    EXPECT_EQ(enc.numSLyrs, 2u);
    EXPECT_EQ(enc.cfg.operatingMode.bitrate, 1u);
    EXPECT_EQ(KelH264EncoderGetCpuProfile(&enc), 1);
    EXPECT_EQ(enc.sLyrCfg[1].qLyrCfg[0].rateController.qpMax, 37u);
    Coded second;
    CodeWith(&enc, kW, kH, {src[2], src[3]}, {KEL_H264_SEI_SCALABILITY_INFO}, &second);
    EXPECT_EQ(second.idr, (std::vector<bool>{true, false}));
    ExpectDecodersReproduce(second, {src[2], src[3]}, kW, kH, 25);
    // The same mode again changes nothing that needs a rebuild: no IDR picture.
    log.Clear();
    ASSERT_TRUE(KelH264EncoderSetOperatingMode(&enc, &mode));
    EXPECT_EQ(log.Count("Intra frame generated due to new operating mode. OP = 1 1 1"), 0u);
}

// Profiles and modes applied from another thread while a picture is coded
// on four slice threads: each change lands between two pictures. Profiles
// that keep the entropy coders change settings in place, so the stream stays
// one decodable sequence; modes that rebuild the encoder keep every picture
// coded.
TEST_F(KelH264EncOperatingMode, ChangesFromAnotherThreadWhileCoding) {
    const std::vector<Frame> src = Source(kW, kH, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    ModeEncoder e(4, {0, 1, 0});
    ASSERT_TRUE(e.built);
    KelH264Encoder &enc = e.enc;
    const auto codeWhile = [&](const std::function<void(KelUint32)> &change, std::vector<KelUint8> *stream) {
        Output out;
        out.enc = &enc;
        for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, out.maxBytes = 1u << 16, &e.heap.a);
        KelYuv420Image img;
        KelYuv420ImageConstruct(&img, kW, kH, &e.heap.a, &e.heap.a);
        std::atomic<bool> done{false};
        std::thread other([&] {
            for (KelUint32 i = 0; !done; ++i) {
                change(i);
                std::this_thread::yield();
            }
        });
        for (const Frame &f : src) {
            Load(&img, f, kW, kH);
            EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &out, 0, nullptr, 0),
                      0);
            out.EndPicture(1);
        }
        done = true;
        other.join();
        stream->insert(stream->end(), out.stream.begin(), out.stream.end());
        KelYuv420ImageDestruct(&img);
        for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
    };
    // Profiles 0, 1 and 3 all code CAVLC: in place.
    std::vector<KelUint8> stream;
    KelDataBuffer ps;
    KelDataBufferConstruct(&ps, 1024, &e.heap.a);
    KelUint32 count = 0;
    ASSERT_EQ(KelH264EncoderGetSeqParamSet(&enc, 0, &ps), 0);
    stream.insert(stream.end(), ps.start, ps.start + ps.length);
    ASSERT_EQ(KelH264EncoderGetPicParamSets(&enc, 0, &ps, &count), 0);
    stream.insert(stream.end(), ps.start, ps.start + ps.length);
    static constexpr KelUint32 kProfiles[3] = {0, 1, 3};
    codeWhile([&](KelUint32 i) { EXPECT_EQ(KelH264EncoderSetCpuProfile(&enc, 0, kProfiles[i % 3], &e.heap.a), 0); },
              &stream);
    std::vector<KelH264Status> errors;
    EXPECT_EQ(OurDecode(stream, 1, 0, &errors).size(), src.size());
    EXPECT_TRUE(errors.empty());
    // Complexity Low and Med at bit-rate level Low: one layer, CAVLC and CABAC in turn.
    std::vector<KelUint8> rebuilt;
    codeWhile(
        [&](KelUint32 i) {
            const KelOperatingMode mode{i % 2, 0, 0};
            EXPECT_TRUE(KelH264EncoderSetOperatingMode(&enc, &mode));
        },
        &rebuilt);
    EXPECT_FALSE(rebuilt.empty());
    KelDataBufferDestruct(&ps);
}

// ---- SEI messages ----

// The RBSP of one SEI NAL unit written by the encoder (start code and
// header checked and removed, emulation prevention undone).
std::vector<KelUint8> SeiRbsp(const KelDataBuffer &unit, bool annexB) {
    Heap heap;
    KelDataBuffer src, dst;
    KelDataBufferConstruct(&src, unit.length, &heap.a);
    KelDataBufferWriteBytes(&src, unit.start, unit.length);
    src.bitPos = 0;
    KelDataBufferConstruct(&dst, unit.length, &heap.a);
    KelUint8 ref = 9, type = 0;
    KelBool more = true;
    std::vector<KelUint8> rbsp;
    EXPECT_EQ(KelGetNalUnitFromDataBuffer(&src, &dst, &ref, &type, &more, annexB), KEL_H264_STATUS_Success);
    EXPECT_EQ(ref, 0);
    EXPECT_EQ(type, KEL_H264_NAL_SEI);
    EXPECT_FALSE(more);
    rbsp.assign(dst.start, dst.start + dst.length);
    KelDataBufferDestruct(&src);
    KelDataBufferDestruct(&dst);
    return rbsp;
}

// One message of the given type, parsed into record by the common SEI reader.
void ParseOnly(const std::vector<KelUint8> &rbsp, KelUint32 type, void *record) {
    Heap heap;
    KelDataBuffer b;
    KelDataBufferConstruct(&b, rbsp.size(), &heap.a);
    KelDataBufferWriteBytes(&b, rbsp.data(), rbsp.size());
    b.bitPos = 0;
    KelUint count = 0;
    KelUint32 types[kelH264MaxSeiMessages] = {};
    EXPECT_EQ(KelH264SeiGetNumType(&b, &count, types), KEL_H264_STATUS_Success);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(types[0], type);
    if (record) {
        EXPECT_EQ(KelH264SeiGetRbsp(&b, 0, type, record), KEL_H264_STATUS_Success);
    }
    KelDataBufferDestruct(&b);
}

TEST_F(KelH264EncOperatingMode, ScalabilityInformationDescribesTheLayers) {
    struct Case {
        KelUint32 layers, tMode, w, h;
        KelUint32 levels;  // temporal levels per layer
        KelUint16 frameRates[4];
    };
    static const Case cases[] = {
        {1, 0, 160, 96, 1, {7680}},
        {2, 2, 160, 96, 3, {2560, 7680, 5120}},
        {3, 3, 320, 192, 4, {1920, 1920, 3840, 7680}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.layers << " layers, temporal mode " << c.tMode);
        Heap heap;
        KelH264EncCfg cfg;
        KelH264EncCfgConstruct(&cfg, 1, c.w, c.h);
        KelH264EncSLyrCfg l;
        KelH264EncSLyrCfgConstructDefault(&l);
        l.tMode = c.tMode;
        const KelH264EncSLyrCfg *list[] = {&l, c.layers > 1 ? &l : nullptr, c.layers > 2 ? &l : nullptr, nullptr};
        KelH264Encoder enc;
        ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
        KelDataBuffer unit;
        KelDataBufferConstruct(&unit, 2048, &heap.a);
        ASSERT_EQ(KelH264EncoderGetSei_(&enc, KEL_H264_SEI_SCALABILITY_INFO, &unit), 0);
        KelH264SvcScalabilityInfoSei sei;
        ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&sei, 1, &heap.a), nullptr);
        ParseOnly(SeiRbsp(unit, false), KEL_H264_SEI_SCALABILITY_INFO, &sei);
        ASSERT_EQ(KelH264SvcScalabilityInfoSeiGetNumLyrs(&sei), c.layers * c.levels);
        for (KelUint32 i = 0; i < c.layers; ++i)
            for (KelUint32 t = 0; t < c.levels; ++t) {
                SCOPED_TRACE(testing::Message() << "layer " << i << " level " << t);
                const KelH264SvcScalabilityInfoSeiLyrCfg *e =
                    KelH264SvcScalabilityInfoSeiGetLyrCfgConst(&sei, i * c.levels + t);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->layer_id, 128 * i + t);
                EXPECT_EQ(e->dependency_id, i);
                EXPECT_EQ(e->temporal_id, t);
                EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetFrmWidthInMbs(e), (c.w >> (c.layers - 1 - i)) / 16);
                EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetFrmHeightInMbs(e), (c.h >> (c.layers - 1 - i)) / 16);
                EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetSpsId(e), i);
                EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetPpsId(e), i);
                EXPECT_EQ(e->avg_frm_rate, c.frameRates[t]);
                // The layer's level below and the layer below at this level.
                std::vector<KelUint16> deps;
                if (t > 0) deps.push_back(static_cast<KelUint16>(128 * i + t - 1));
                if (i > 0) deps.push_back(static_cast<KelUint16>(128 * (i - 1) + t));
                const KelUint16 *got = KelH264SvcScalabilityInfoSeiLyrCfgGetDepLyrId(e);
                EXPECT_EQ(std::vector<KelUint16>(got, got + e->num_directly_dependent_layers), deps);
            }
        // Our decoder takes the message (without start code) and lists each level's layers.
        KelH264DecCfg dcfg{1, 3, 2, false, 0, 0};
        KelH264Decoder d;
        ASSERT_NE(KelH264DecoderConstruct(&d, &dcfg, &heap.a), nullptr);
        KelUint32 done = 0;
        unit.bitPos = 0;
        EXPECT_EQ(KelH264DecoderDecode(&d, &unit, false, 0, &done), KEL_H264_STATUS_Success);
        EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetNumLyrs(&d.scalabilityInfo), c.layers * c.levels);
        for (KelUint32 t = 0; t < c.levels; ++t)
            EXPECT_EQ(KelH264SvcDqTableGetNumSLyrs(&d.dqTable, static_cast<KelInt>(t)), static_cast<KelInt>(c.layers));
        KelH264DecoderDestruct(&d);
        KelH264SvcScalabilityInfoSeiDestruct(&sei);
        KelDataBufferDestruct(&unit);
        KelH264EncoderDestruct(&enc);
    }
}

TEST_F(KelH264EncOperatingMode, VersionAndLayersNotPresentMessages) {
    Heap heap;
    KelH264EncCfg cfg;
    KelH264EncCfgConstruct(&cfg, 1, 64, 48);
    cfg.activeCodecVersion = 2;
    KelH264EncCfgSetAnnexB(&cfg, true);
    KelH264EncSLyrCfg l;
    KelH264EncSLyrCfgConstructDefault(&l);
    const KelH264EncSLyrCfg *list[] = {&l, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
    KelDataBuffer unit;
    KelDataBufferConstruct(&unit, 256, &heap.a);

    // "<active codec version>:<library version>" under the identifier "TalvoCodecVerNum".
    ASSERT_EQ(KelH264EncoderGetSei_(&enc, KEL_H264_SEI_USER_DATA_UNREGISTERED, &unit), 0);
    ASSERT_GE(unit.length, 4u);
    EXPECT_EQ(std::vector<KelUint8>(unit.start, unit.start + 4), (std::vector<KelUint8>{0, 0, 0, 1}));
    std::vector<KelUint8> rbsp = SeiRbsp(unit, true);
    ParseOnly(rbsp, KEL_H264_SEI_USER_DATA_UNREGISTERED, nullptr);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, rbsp.data(), rbsp.size());
    KelUint32 type = 0, size = 0;
    KelH264SeiGetTypeFromBs(&bs, &type);
    KelH264SeiGetSizeFromBs(&bs, &size);
    KelH264UserDataUnregisteredSei u;
    KelH264UserDataUnregisteredSeiConstructDefault(&u, &heap.a);
    EXPECT_EQ(KelH264UserDataUnregisteredSeiGetRbsp(&u, &bs, size), size * 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(u.uuid_iso_iec_11578), 16), "TalvoCodecVerNum");
    KelString version;
    KelStringConstructCStr(&version, "2:", &heap.a);
    KelVideoCommonGetVersionInfo(&version);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(u.data), u.length), KelStringGetCStr(&version));
    KelStringDestruct(&version);
    KelH264UserDataUnregisteredSeiDestruct(&u);

    // Every layer coded is present: an empty list.
    ASSERT_EQ(KelH264EncoderGetSei_(&enc, KEL_H264_SEI_LAYERS_NOT_PRESENT, &unit), 0);
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
    const KelUint16 ids[] = {4, 5};
    KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&lnp, 2, ids);
    ParseOnly(SeiRbsp(unit, true), KEL_H264_SEI_LAYERS_NOT_PRESENT, &lnp);
    EXPECT_EQ(KelH264SvcScalabilityInfoLyrsNotPresentSeiGetNumLyrs(&lnp), 0u);

    // Refusals: types not offered, a buffer too small, no encoder.
    EXPECT_EQ(KelH264EncoderGetSei_(&enc, KEL_H264_SEI_TL0_DEP_REP_INDEX, &unit), 49);
    EXPECT_EQ(KelH264EncoderGetSei_(&enc, 1, &unit), 49);
    KelDataBuffer small;
    KelDataBufferConstruct(&small, 12, &heap.a);
    EXPECT_EQ(KelH264EncoderGetSei_(&enc, KEL_H264_SEI_USER_DATA_UNREGISTERED, &small), 11);
    EXPECT_EQ(KelH264EncoderGetSei_(&enc, KEL_H264_SEI_SCALABILITY_INFO, &small), 11);
    EXPECT_EQ(KelH264EncoderGetSei_(nullptr, KEL_H264_SEI_SCALABILITY_INFO, &unit), 5);
    KelDataBufferDestruct(&small);
    KelDataBufferDestruct(&unit);
    KelH264EncoderDestruct(&enc);
}

}  // namespace
