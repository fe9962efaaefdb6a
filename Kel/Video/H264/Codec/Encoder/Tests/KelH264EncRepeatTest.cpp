// Repeatable output: two encoders given the same pictures and settings write
// the same bytes with any number of slice threads, and the layers of an
// access unit carry one idr_pic_id.
#include "Kel/Os/KelTime.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"

namespace KelH264EncTest {
namespace {

// The slice threads' macroblock ranges move from picture to picture towards
// the thread that finished first. With the clock held every thread takes no
// time, so the ranges stay where they start and two runs can only differ
// when a thread reads another's data before it is final.
class KelH264EncRepeat : public CodecsStartedOnHeldClock {};

// Where two streams first differ (their common length when one is a prefix).
size_t FirstDifference(const std::vector<KelUint8> &a, const std::vector<KelUint8> &b) {
    const size_t n = std::min(a.size(), b.size());
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<long>(n), b.begin()).first - a.begin());
}

void WithFilter(KelH264EncCfg *cfg, KelH264EncSLyrCfg *) { KelH264EncCfgTFilterSetOn(cfg, true); }

TEST_F(KelH264EncRepeat, SameInputGivesTheSameBytes) {
    // Sizes whose thread borders fall inside the picture in every layer;
    // pictures 0 and 5 are IDR, the rest P pictures searched across the
    // borders of the previous picture's slices.
    EncCase cases[] = {
        {"1 layer CAVLC QP 28, 4 threads", 320, 192, 0, 28, 0, 8, 5, 20, 4},
        {"2 layers CABAC QP 28, 4 threads, temporal filter", 320, 192, 1, 28, 0, 8, 5, 20, 4},
        {"3 layers CAVLC under rate control, 3 threads, small slices", 640, 384, 0, 30, 0, 6, -1, 20, 3},
        {"1 layer CABAC QP 24, 8 threads", 320, 192, 1, 24, 0, 6, -1, 20, 8},
    };
    cases[1].layers = 2;
    cases[1].tune = WithFilter;
    cases[2].layers = 3;
    cases[2].rcMethod = 1;
    cases[2].kbps = 900;
    cases[2].sliceBytes = 700;
    for (EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> src = Source(c.w, c.h, c.pictures);
        if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
        c.idrPicId = 17;
        std::vector<std::vector<Frame>> recon[2];
        const std::vector<KelUint8> first = Encode(c, src, &recon[0]);
        const std::vector<KelUint8> second = Encode(c, src, &recon[1]);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.size(), second.size());
        EXPECT_EQ(FirstDifference(first, second), std::min(first.size(), second.size()));
        for (KelUint32 i = 0; i < c.layers; ++i)
            for (size_t p = 0; p < recon[0][i].size() && p < recon[1][i].size(); ++p)
                EXPECT_TRUE(recon[0][i][p] == recon[1][i][p]) << "layer " << i << " picture " << p;
    }
}

// On the real clock two things differ from run to run: the idr_pic_id the
// encoder draws at construction, and, with more than one thread, the ranges,
// which follow the threads' measured times unless held. With one thread, or
// with the ranges held, a second encoder given the first one's idr_pic_id
// writes the same bytes however the threads are scheduled.
class KelH264EncRepeatRealClock : public CodecsStarted {};

TEST_F(KelH264EncRepeatRealClock, OnlyTheDrawnIdrPicIdAndTheTimedRangesVary) {
    EncCase cases[] = {
        {"1 layer CAVLC QP 28, 1 thread", 320, 192, 0, 28, 0, 8, 5, 20, 1},
        {"3 layers CABAC under rate control, 1 thread, small slices", 320, 192, 1, 30, 0, 6, -1, 20, 1},
        {"2 layers CAVLC QP 28, 4 threads, temporal filter, ranges held", 320, 192, 0, 28, 0, 8, -1, 20, 4},
        {"1 layer CABAC QP 24, 8 threads, ranges held", 320, 192, 1, 24, 0, 6, 4, 20, 8},
    };
    cases[1].layers = 3;
    cases[1].rcMethod = 1;
    cases[1].kbps = 500;
    cases[1].sliceBytes = 500;
    cases[2].layers = 2;
    cases[2].tune = WithFilter;
    cases[2].holdRanges = cases[3].holdRanges = true;
    for (EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> src = Source(c.w, c.h, c.pictures);
        if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
        std::vector<std::vector<Frame>> recon;
        KelUint32 drawn = 0;
        c.idrPicId = -1;
        const std::vector<KelUint8> first = Encode(c, src, &recon, nullptr, nullptr, nullptr, &drawn);
        ASSERT_FALSE(first.empty());
        c.idrPicId = static_cast<KelInt32>(drawn);
        for (int run = 0; run < 2; ++run) {
            const std::vector<KelUint8> again = Encode(c, src, &recon);
            EXPECT_EQ(again.size(), first.size()) << "run " << run;
            EXPECT_EQ(FirstDifference(first, again), std::min(first.size(), again.size())) << "run " << run;
        }
    }
}

// Every layer's IDR pictures take the same idr_pic_id: counting on from the
// value set (wrapping at 8192), or from 0 and alternating with one-bit
// identifiers; the value drawn when none is set is the same in every layer.
TEST_F(KelH264EncRepeat, LayersShareTheIdrPicId) {
    struct Row {
        const char *name;
        bool oneBit;
        KelInt32 set;           // -1: the value drawn at construction
        KelInt32 expect[3];     // the IDR pictures' idr_pic_id (-1: any, the same in every layer)
    };
    static constexpr Row kRows[] = {
        {"counting from the value set", false, 8190, {8190, 8191, 0}},
        {"one bit", true, -1, {0, 1, 0}},
        {"one bit, set", true, 1, {1, 0, 1}},
        {"drawn", false, -1, {-1, -1, -1}},
    };
    constexpr KelUint32 kW = 160, kH = 96, kLayers = 3;
    const std::vector<Frame> src = Source(kW, kH, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        Heap heap;
        EncCase c{"idr", kW, kH, 0, 30, 0, 6, -1, 0};
        c.layers = kLayers;
        KelH264EncSLyrCfg sLyr;
        KelH264EncCfg cfg = MakeCfg(c, &sLyr);
        KelH264EncCfgSetIdrPicId1BitPrec(&cfg, r.oneBit);
        const KelH264EncSLyrCfg *list[] = {&sLyr, &sLyr, &sLyr, nullptr};
        KelH264Encoder enc;
        ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr) << enc.status;
        if (r.set >= 0) {
            ASSERT_EQ(KelH264EncoderSetNextIdrPicId_(&enc, static_cast<KelUint16>(r.set)), 0);
        }
        EXPECT_EQ(KelH264EncoderSetNextIdrPicId_(&enc, r.oneBit ? 2 : 8192), 1);  // out of range: nothing changes
        Output out;
        out.enc = &enc;
        KelDataBufferConstruct(&out.buffer, 1024, &heap.a);
        for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, out.maxBytes, &heap.a);
        KelYuv420Image img;
        KelYuv420ImageConstruct(&img, kW, kH, &heap.a, &heap.a);
        KelUint32 drawn = 0;
        for (size_t p = 0; p < src.size(); ++p) {
            // Pictures 0, 2 and 4 are IDR, the others P.
            const KelInt32 t = p % 2 ? 0 : 3;
            const KelInt32 types[3] = {t, t, t};
            Load(&img, src[p], kW, kH);
            ASSERT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, types, &img, GetBuffer, Process, &out, 0, nullptr, 0),
                      0);
            out.EndPicture(kLayers);
            const KelUint32 id = KelH264EncoderCurrentSliceGetEffectiveIdrPicId(&enc, 0);
            for (KelUint32 i = 1; i < kLayers; ++i)
                EXPECT_EQ(KelH264EncoderCurrentSliceGetEffectiveIdrPicId(&enc, i), id) << "picture " << p << " layer " << i;
            EXPECT_EQ(KelH264EncoderCurrentSliceIsI(&enc, 0), p % 2 == 0) << "picture " << p;
            if (p % 2) continue;
            const KelInt32 want = r.expect[p / 2];
            if (want >= 0) {
                EXPECT_EQ(id, static_cast<KelUint32>(want)) << "picture " << p;
            } else if (p == 0) {
                drawn = id;
            } else {
                EXPECT_EQ(id, (drawn + p / 2) & 8191) << "picture " << p;
            }
            EXPECT_LT(id, 8192u);
        }
        KelYuv420ImageDestruct(&img);
        KelDataBufferDestruct(&out.buffer);
        for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
        KelH264EncoderDestruct(&enc);
    }
}

}  // namespace
}  // namespace KelH264EncTest
