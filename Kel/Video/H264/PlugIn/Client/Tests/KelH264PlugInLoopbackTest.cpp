// The H.264 plug-ins between two client media sessions (the session rig):
// A's encoder plug-in sends a 640 x 360 clip over UDP with SRTP, in SVC mode
// with two spatial layers or in AVC mode, through the seeded relay that
// drops, duplicates and reorders A's first transmissions; B's decoder
// plug-in displays. Every picture B shows that is not marked concealed
// equals the encoder's reconstruction of its layer, SVC losses come back by
// NACK and RTX, and AVC losses by an intra picture.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "Kel/Security/KelMd5.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderFrame.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"
#include "Kel/Video/H264/PlugIn/Client/Tests/KelH264EncoderPlugInTestSupport.h"

namespace {

using keltest::kMs;
using keltest::LossyRelay;
using keltest::RelayFate;
using keltest::SessionRig;

constexpr KelUint32 kWidth = 640, kHeight = 360;
constexpr KelTime kFrameNs = 1000000000 / 30;

std::string Md5Of(const KelYuv420Image *image, KelUint32 w, KelUint32 h) {
    KelMd5Ctx ctx;
    KelMd5CtxConstruct(&ctx);
    const KelUint8 *planes[3] = {KelYuv420ImageGetStartPixelY(image), KelYuv420ImageGetStartPixelU(image),
                                 KelYuv420ImageGetStartPixelV(image)};
    const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(image), KelYuv420ImageGetPitchU(image),
                                 KelYuv420ImageGetPitchV(image)};
    for (int c = 0; c < 3; ++c) {
        for (KelUint32 r = 0; r < (c ? h / 2 : h); ++r) {
            KelMd5CtxUpdate(&ctx, planes[c] + static_cast<KelInt64>(r) * pitches[c], c ? w / 2 : w);
        }
    }
    KelUint8 sum[kelMd5DigestLength];
    KelMd5CtxFinal(&ctx, sum);
    KelMd5CtxDestruct(&ctx);
    std::string out;
    for (KelUint8 b : sum) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

// Temporal layering of the sent stream.
KelUint32 temporalMode = 1;

// The encoder's reconstructions (digests by layer width) and what B showed.
struct Record {
    std::mutex mutex;
    KelUint32 layers = 1;
    std::map<KelUint32, std::set<std::string>> recon;
    std::map<KelUint32, KelH264SvcEncoderPlugIn *> encoders;  // by source
    struct Shown {
        KelUint32 width;
        std::string md5;
        bool concealed;
        int tLayer;
    };
    std::vector<Shown> shown;

    size_t ShownCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown.size();
    }
};
Record *record = nullptr;

// The reconstruction of each layer of the picture the encoder coded last.
void RecordReconstruction(KelH264SvcEncoderPlugIn *p) {
    std::lock_guard<std::mutex> lock(record->mutex);
    for (KelUint32 l = 0; l < record->layers; ++l) {
        const KelImage *r = KelH264EncoderGetReconstruction(&p->encoder, l);
        const KelUint32 shift = record->layers - 1 - l;
        if (r != nullptr) {
            record->recon[kWidth >> shift].insert(Md5Of(&r->yuv, kWidth >> shift, kHeight >> shift));
        }
    }
}

// The H.264 encoder plug-in made with a fixed configuration: coding on the
// sending thread (the test clock moves only between frames), 640 x 360 in
// one or two spatial layers.
KelEncoder *CreateFixed(const KelSource *source, const KelMedia *media, KelClientSender *sender, void *userData,
                        KelAllocator *allocator) {
    KelEncoder *e = KelH264SvcEncoderPlugInCreate(source, media, sender, userData, allocator);
    if (e == nullptr) {
        return nullptr;
    }
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(e);
    KelH264SvcEncoderPlugInSetSynchronous(p, true);
    record->encoders[source->id] = p;
    KelH264EncCfg cfg;
    KelH264EncCfgConstructDefault(&cfg);
    KelH264SvcEncoderPlugInGetEncCfg(p, &cfg);
    KelH264EncCfgSetResolution(&cfg, kWidth, kHeight);
    KelH264EncCfgSetMaxThreads(&cfg, 1);
    KelH264EncSLyrCfg s[2];
    const KelH264EncSLyrCfg *list[3] = {};
    for (KelUint32 i = 0; i < 2; ++i) {
        KelH264EncSLyrCfgConstructDefault(&s[i]);
        KelH264EncSLyrCfgSetSMode(&s[i], 1);
        KelH264EncSLyrCfgSetTMode(&s[i], temporalMode);
        if (i < record->layers) {
            list[i] = &s[i];
        }
    }
    const bool ok = KelH264SvcEncoderPlugInSetParams(p, &cfg, list);
    for (KelH264EncSLyrCfg &x : s) {
        KelH264EncSLyrCfgDestruct(&x);
    }
    KelH264EncCfgDestruct(&cfg);
    EXPECT_TRUE(ok);
    return e;
}
const KelEncoderPlugIn *FixedEncoderPlugIn() {
    static const KelEncoderPlugIn table = [] {
        KelEncoderPlugIn t = *KelH264SvcEncoderPlugInGetPlugIn();
        t.create = CreateFixed;
        return t;
    }();
    return &table;
}

struct LoopCase {
    const char *name;
    const char *mime;
    KelUint32 layers;
    int lossPercent;
};
void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.name; }

class H264PlugInLoopback : public kelh264plugin::Started, public ::testing::WithParamInterface<LoopCase> {
  protected:
    void SetUp() override {
        Started::SetUp();
        // Decoding runs on pool threads while the test clock jumps between
        // timers: no packet is too old to decode here.
        for (KelUint32 level = 1; level < 4; ++level) {
            KelH264SvcDecoderPlugInSetDecodeAgeLimit(level, KEL_TIME_INFINITE);
        }
    }
    void TearDown() override {
        KelH264SvcDecoderPlugInResetSettings_();
        record = nullptr;
        Started::TearDown();
    }
};

TEST_P(H264PlugInLoopback, ShownPicturesAreTheEncodersReconstruction) {
    const LoopCase &c = GetParam();
    constexpr int kFrames = 45;
    const std::vector<kelh264plugin::Frame> clip = kelh264plugin::Clip(kWidth, kHeight, kFrames);
    if (clip.size() != static_cast<size_t>(kFrames)) {
        GTEST_SKIP() << "ffmpeg (lavfi) missing";
    }
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    Record rec;
    rec.layers = c.layers;
    record = &rec;

    SessionRig rig(false, true);
    ASSERT_TRUE(rig.ok);
    rig.videoName = c.mime;
    rig.videoResolution = {kWidth, kHeight};
    rig.registerVideo = [&](keltest::RigSide *side) {
        KelClientMediaSessionRegisterEncoderPlugIn(&side->session, c.mime, FixedEncoderPlugIn(), nullptr);
        KelClientMediaSessionRegisterDecoderPlugIn(&side->session, c.mime, KelH264SvcDecoderPlugInGetPlugIn(), nullptr);
    };
    rig.sideB.onVideo = [&](KelUint32, KelVideoFrame *v) {
        const auto *image = static_cast<const KelYuv420Image *>(KelVideoFrameGetFrame(v));
        const auto *info = static_cast<const KelH264SvcDecoderFrame *>(KelVideoFrameGetCodecData(v));
        const KelUint32 w = KelPlaneGetWidth(&image->y), h = KelPlaneGetHeight(&image->y);
        Record::Shown s{w, Md5Of(image, w, h), info != nullptr && KelH264SvcDecoderFrameGetConceal(info),
                        info != nullptr ? KelH264SvcDecoderFrameGetTLayer(info) : -1};
        std::lock_guard<std::mutex> lock(rec.mutex);
        rec.shown.push_back(std::move(s));
    };
    LossyRelay relay;
    ASSERT_NE(relay.port, 0);
    rig.videoToB = &relay;
    std::mt19937 random(seed);
    std::set<KelUint16> seen, dropped, held;
    bool lossy = true;
    relay.fate = [&](const KelUint8 *p, size_t n) {
        if (n < 12 || keltest::RtpSsrc(p) != rig.sideA.videoId) {
            return RelayFate::kForward;  // RTCP and retransmissions pass
        }
        const KelUint16 seq = keltest::RtpSequence(p);
        if (!seen.insert(seq).second || !lossy) {
            return RelayFate::kForward;
        }
        const int roll = std::uniform_int_distribution<int>(0, 99)(random);
        if (roll < c.lossPercent) {
            dropped.insert(seq);
            return RelayFate::kDrop;
        }
        if (roll < c.lossPercent + 2) {
            return RelayFate::kDuplicate;
        }
        if (roll < c.lossPercent + 4) {
            held.insert(seq);
            return RelayFate::kHold;
        }
        return RelayFate::kForward;
    };
    ASSERT_TRUE(rig.Start());

    // The clip runs once through the lossy relay, and on (from its start
    // again, without loss) while B has shown fewer pictures than asked for:
    // plain H.264 waits for an intra picture after each loss, and the encoder
    // sends at most one a second. At 10% loss a whole intra picture of many
    // packets gets through only by chance, so the recovery runs on a clean
    // path: what it checks is that B asks for the picture and shows it.
    KelAllocator *heap = rig.a;
    const size_t enough = c.layers > 1 ? kFrames / 2 : 1;
    constexpr int kMaxFrames = 300;
    int sent = 0;
    for (; sent < kMaxFrames && (sent < kFrames || rec.ShownCount() < enough); ++sent) {
        lossy = sent < kFrames;
        KelYuv420Image image;
        ASSERT_NE(KelYuv420ImageConstruct(&image, kWidth, kHeight, KelPlanarAllocatorGetDefault(), heap), nullptr);
        ASSERT_TRUE(
            KelYuv420ImageCopyFromI420(&image, clip[static_cast<size_t>(sent % kFrames)].data(), kWidth, kHeight));
        KelVideoFrame frame;
        const KelTime at = sent * kFrameNs;
        KelVideoFrameConstruct(&frame, &image, 1, 1, at, 1000 + at, heap);
        EXPECT_EQ(KelClientMediaSessionSendFrameEx(&rig.sideA.session, rig.sideA.videoId, KelVideoFrameGetBase(&frame)),
                  KEL_CLIENT_SEND_OK);
        KelVideoFrameDestruct(&frame);
        KelYuv420ImageDestruct(&image);
        // Coded on this thread, in the call.
        ASSERT_EQ(rec.encoders.count(rig.sideA.videoId), 1u);
        RecordReconstruction(rec.encoders[rig.sideA.videoId]);
        rig.Run(33 * kMs);
    }
    // Repairs take a few round trips; the decoder's threads catch up.
    for (int round = 0; round < 100; ++round) {
        rig.Run(20 * kMs);
    }
    EXPECT_GE(rec.ShownCount(), enough);
    ASSERT_GT(relay.dropped, 0);

    std::lock_guard<std::mutex> lock(rec.mutex);
    int concealed = 0;
    const KelUint32 top = kWidth;
    for (size_t i = 0; i < rec.shown.size(); ++i) {
        const Record::Shown &s = rec.shown[i];
        if (s.concealed) {
            ++concealed;
            continue;
        }
        EXPECT_EQ(s.width, top) << "picture " << i;
        EXPECT_EQ(rec.recon[s.width].count(s.md5), 1u) << "picture " << i << " (" << s.width << " wide, temporal layer " << s.tLayer << ")";
    }
    KelClientSender *sender = KelClientMediaSessionGetSendStream(&rig.sideA.session, rig.sideA.videoId);
    ASSERT_NE(sender, nullptr);
    KelClientSendStats ss;
    KelClientSenderGetStats(sender, &ss);
    KelClientSenderRemoveReference(sender);
    KelClientReceiveStats rs;
    ASSERT_TRUE(KelClientMediaSessionGetClientReceiveStats(&rig.sideB.session, rig.sideA.videoId, &rs));
    std::printf("%s: %d of %d first transmissions dropped, %d duplicated, %d held back; %zu pictures shown (%d "
                "concealed) of %d sent; %u NACKs, %u FIRs\n",
                c.name, relay.dropped, static_cast<int>(seen.size()), relay.duplicated, relay.held, rec.shown.size(),
                concealed, sent, KelClientReceiveStatsGetDistinctNacksSent(&rs), KelClientReceiveStatsGetFirsSent(&rs));
    if (c.layers > 1) {
        // Only what was lost (or overtaken) is asked for again.
        EXPECT_GT(KelClientSendStatsGetDistinctPacketsRetransmitted(&ss), 0u);
        EXPECT_LE(KelClientSendStatsGetDistinctNacksRcvd(&ss), dropped.size() + held.size());
    } else {
        // Plain H.264 asks for no retransmission: a loss stalls the stream
        // until an intra picture.
        EXPECT_EQ(KelClientReceiveStatsGetDistinctNacksSent(&rs), 0u);
        EXPECT_GT(KelClientReceiveStatsGetFirsSent(&rs), 0u);
    }
}

const LoopCase kLoopCases[] = {
    {"Svc2Layers2Percent", "H264-SVC", 2, 2},
    {"Svc2Layers10Percent", "H264-SVC", 2, 10},
    {"Avc2Percent", "H264", 1, 2},
    {"Avc10Percent", "H264", 1, 10},
};

INSTANTIATE_TEST_SUITE_P(Cases, H264PlugInLoopback, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase> &i) { return std::string(i.param.name); });

}  // namespace
