// The encoder's input pre-processing on its own: 1 to 3 layers over seeded
// pictures with a moving block, on 1 to 8 threads of a real pool. Whatever
// the thread count, every layer's input and the background state must come
// out the same; the background age, the first 24 pictures, the spatial
// filter's strengths, the surrounding count and the input padding follow
// their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Os/KelThreadPool.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncPreProcess.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264MeTestSupport.h"

namespace {

using Bytes = std::vector<KelUint8>;

// One layer of the rig: its records, input picture and a reference.
struct Layer {
    KelH264EncSLyrData data{};
    std::vector<KelMbAnalysis> info;
    std::vector<KelMb> mbs;
    KelImage input{}, ref{};
    KelFrameList frameList{};
    std::vector<KelInt16> lim[4];
};

// Layers (top wMbs x hMbs, each lower one half the size) under the
// pre-processing with `threads` instances; the caller's picture is w x h.
struct Rig {
    KelH264MeTest::Allocators alloc;
    KelUint32 n, threads, w, h;
    std::unique_ptr<Layer[]> layers;
    KelThreadPool pool{};
    bool poolBuilt = false;
    KelH264EncPreProcess pre{};
    bool built = false;
    KelYuv420Image picture{};
    KelTFilter tf{};

    Rig(KelUint32 numLayers, KelUint32 wMbs, KelUint32 hMbs, KelUint32 t, KelUint32 pw = 0, KelUint32 ph = 0)
        : n(numLayers), threads(t), w(pw ? pw : 16 * wMbs), h(ph ? ph : 16 * hMbs), layers(new Layer[numLayers]) {
        KelH264EncSLyrData *data[kelPreMaxLayers];
        KelImage *inputs[kelPreMaxLayers];
        for (KelUint32 i = 0; i < n; ++i) {
            Layer &l = layers[i];
            const KelUint32 s = n - 1 - i, lw = wMbs >> s, lh = hMbs >> s;
            KelImageConstruct(&l.input, 16 * lw, 16 * lh, false, true, alloc.Get());
            KelImageConstruct(&l.ref, 16 * lw, 16 * lh, true, true, alloc.Get());
            l.info.assign(lw * lh, KelMbAnalysis{});
            l.mbs.resize(lw * lh);
            for (KelUint32 k = 0; k < lw * lh; ++k) {
                l.mbs[k].inputOffsetY = static_cast<KelInt32>(16 * (k / lw) * l.input.pitchY + 16 * (k % lw));
                l.mbs[k].reconOffsetY = static_cast<KelInt32>(16 * (k / lw) * l.ref.pitchY + 16 * (k % lw));
            }
            l.frameList.refList[0][0] = &l.ref;
            for (int k = 0; k < 4; ++k) l.lim[k].resize(k < 2 ? lw : lh);
            KelMvLimits xq{l.lim[0].data(), l.lim[1].data()}, yq{l.lim[2].data(), l.lim[3].data()};
            KelMvInitConstraints_(16 * lw, 16 * lh, &xq, &yq);
            KelH264EncSLyrData &d = l.data;
            d.widthMbs = static_cast<KelUint16>(lw);
            d.heightMbs = static_cast<KelUint16>(lh);
            d.numMbs = lw * lh;
            d.width = 16 * lw;
            d.height = 16 * lh;
            d.mbInfo = l.info.data();
            d.mbList = l.mbs.data();
            d.inputImage = &l.input;
            d.frameList = &l.frameList;
            d.sMode = i > 0 ? 1 : 0;
            d.meAccuracy = KEL_ME_QUARTER;
            d.mvMinXQ = l.lim[0].data(), d.mvMaxXQ = l.lim[1].data();
            d.mvMinYQ = l.lim[2].data(), d.mvMaxYQ = l.lim[3].data();
            data[i] = &d;
            inputs[i] = &l.input;
        }
        if (t > 1) poolBuilt = KelThreadPoolConstruct(&pool, "Codec thread", 0, 0, t, 256, &alloc.heap) != nullptr;
        built = KelH264EncPreProcessConstruct(&pre, data, inputs, n, t, poolBuilt ? &pool : nullptr, alloc.Get());
        KelYuv420ImageConstruct(&picture, w, h, &alloc.heap, &alloc.heap);
        KelTFilterConstruct(&tf);
    }
    ~Rig() {
        KelYuv420ImageDestruct(&picture);
        if (poolBuilt) KelThreadPoolDestruct(&pool);
        KelH264EncPreProcessDestruct(&pre);
        for (KelUint32 i = 0; i < n; ++i) {
            KelImageDestruct(&layers[i].input);
            KelImageDestruct(&layers[i].ref);
        }
    }
    Layer &Top() { return layers[n - 1]; }

    // A packed I420 picture of w x h into the caller's picture.
    void Load(const Bytes &f) { KelH264EncTest::Load(&picture, f, w, h); }

    KelH264EncPrePicture Picture(KelUint32 cyclePos, KelInt32 frameCount, KelInt32 spatial = 0) {
        KelH264EncPrePicture p{};
        p.picture = &picture;
        p.width = w;
        p.height = h;
        p.cyclePos = cyclePos;
        p.temporalId = cyclePos == 0 ? 0 : cyclePos % 2 ? 3 : 2;
        p.frameCount = frameCount;
        p.spatialFilterSetting = spatial;
        p.setBgd = frameCount != 0;
        p.tFilter = &tf;
        return p;
    }

    void Run(const Bytes &f, const KelH264EncPrePicture &p) {
        Load(f);
        KelH264EncPreProcessRun(&pre, &p);
    }
};

// Pictures of w x h: seeded texture, a block that moves each picture, noise.
Bytes Scene(KelUint32 w, KelUint32 h, int index, std::mt19937 &noise) {
    Bytes f(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<KelUint8>(64 + ((i * 2654435761u) >> 25));
    // The block fits (a picture a macroblock wide gets a narrower one).
    const KelUint32 bw = std::min(20u, w - 4), bh = std::min(20u, h - 4);
    const KelUint32 bx = (7 * static_cast<KelUint32>(index)) % (w - bw), by = (3 * static_cast<KelUint32>(index)) % (h - bh);
    for (KelUint32 y = by; y < by + bh; ++y)
        for (KelUint32 x = bx; x < bx + bw; ++x) f[y * w + x] = 230;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; i += 16) {
        const KelUint32 n = noise();
        for (size_t k = 0; k < 16 && i + k < static_cast<size_t>(w) * h; ++k)
            f[i + k] = static_cast<KelUint8>(f[i + k] + static_cast<int>((n >> (2 * k)) & 3) - 1);
    }
    return f;
}

Bytes Plane(const KelUint8 *p, KelUint32 pitch, KelInt32 x0, KelInt32 y0, KelUint32 w, KelUint32 h) {
    Bytes out;
    for (KelUint32 y = 0; y < h; ++y) {
        const KelUint8 *row = p + static_cast<intptr_t>(y0 + static_cast<KelInt32>(y)) * pitch + x0;
        out.insert(out.end(), row, row + w);
    }
    return out;
}

// Everything the pre-processing produced for one picture.
// With sads, the hand-down's outcome too (zero-vector SADs, refresh levels,
// noise level): for rigs whose references are loaded alike.
Bytes Snapshot(Rig &r, bool sads = false) {
    Bytes s;
    for (KelUint32 i = 0; i < r.n; ++i) {
        const Layer &l = r.layers[i];
        const KelImage &in = l.input;
        for (const Bytes &b : {Plane(in.luma[0], in.pitchY, -32, -32, in.width + 64, in.height + 64),
                               Plane(in.chroma[0], in.pitchC, 0, 0, in.width / 2, in.height / 2),
                               Plane(in.chroma[1], in.pitchC, 0, 0, in.width / 2, in.height / 2)})
            s.insert(s.end(), b.begin(), b.end());
        const auto word = [&](KelUint32 v) {
            for (KelUint32 b = 0; b < 32; b += 8) s.push_back(static_cast<KelUint8>(v >> b));
        };
        for (const KelMbAnalysis &a : l.info) {
            s.push_back(a.bgFlags);
            s.push_back(static_cast<KelUint8>(a.bgAge & 0xFF));
            s.push_back(static_cast<KelUint8>(a.bgAge >> 8));
            if (!sads) continue;
            word(a.zeroSad);
            word(static_cast<KelUint32>(a.bgRefreshLevel));
        }
        if (sads) word(l.data.bgNoiseSad);
    }
    return s;
}

// The thread pool and the dispatched kernels need the encoder's modules.
class KelH264EncPreProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelH264EncoderInitialize()); }
    void TearDown() override { KelH264EncoderUninitialize(); }
};

TEST_F(KelH264EncPreProcessTest, SameResultWhateverTheThreadCount) {
    const unsigned seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    struct Case {
        KelUint32 layers, wMbs, hMbs;
        KelInt32 spatial;  // the spatial-filter setting
        std::vector<KelUint32> threads;
    } cases[] = {
        {1, 6, 10, 3, {1, 2, 4, 8}},
        {2, 6, 8, 2, {1, 2, 4}},
        {3, 8, 16, 0, {1, 4}},
        {3, 8, 16, 3, {1, 2}},
        // Rows of 17, 23 and 1 macroblocks: one past, and well past, the
        // background state's blocks of 16, and a column alone. Each row's
        // terms must come from that row's measures only, which the next
        // row's instance is writing meanwhile (and the last row has no next).
        {1, 17, 5, 3, {1, 2, 5}},
        {2, 46, 6, 2, {1, 3}},
        {1, 1, 9, 0, {1, 3}},
    };
    // The picture count jumps past the first 24 pictures after the first one.
    constexpr int kPictures = 12;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.layers) + " layers, spatial filter " + std::to_string(c.spatial));
        std::vector<Bytes> expected;
        for (KelUint32 t : c.threads) {
            SCOPED_TRACE(std::to_string(t) + " threads");
            Rig r(c.layers, c.wMbs, c.hMbs, t);
            ASSERT_TRUE(r.built);
            std::mt19937 noise(seed);
            for (int p = 0; p < kPictures; ++p) {
                // Each layer's reference gets new samples.
                for (KelUint32 i = 0; i < r.n; ++i) {
                    Layer &l = r.layers[i];
                    KelH264MeTest::LoadPicture(&l.ref, Scene(l.ref.width, l.ref.height, p + 3, noise));
                }
                r.Run(Scene(r.w, r.h, p, noise), r.Picture(static_cast<KelUint32>(p % 4), p == 0 ? 0 : p + 20, c.spatial));
                // The hand-down's SADs are measured over the thread shares.
                const Bytes snap = Snapshot(r, true);
                if (expected.size() < kPictures) {
                    expected.push_back(snap);
                } else {
                    EXPECT_TRUE(snap == expected[static_cast<size_t>(p)]) << "picture " << p;
                }
            }
        }
    }
}

TEST_F(KelH264EncPreProcessTest, SurroundingCount) {
    // 4 x 3 macroblocks; bit 0 of bkgStatus from the mask.
    struct Case {
        KelUint32 mb;
        KelUint32 mask;  // background macroblocks, bit per index
        KelUint32 count;
    } cases[] = {
        {0, 0, 4},                  // a corner starts at 4
        {0, (1u << 1) | (1u << 4), 6},  // two background neighbours: above 5
        {0, 1u << 1, 5},
        {0, 0xFFF, 7},              // itself does not count
        {1, 0, 2},                  // top edge
        {1, 0xFFF, 7},
        {5, 0, 0},                  // inside
        {5, 0xFFF, 8},
        {11, (1u << 6) | (1u << 7) | (1u << 10), 7},
    };
    for (const Case &c : cases) {
        KelBkgMbInfo info[12]{};
        for (KelUint32 k = 0; k < 12; ++k) info[k].bkgStatus = (c.mask >> k) & 1 ? 0x0F : 0x0E;
        const KelUint32 x = c.mb % 4, y = c.mb / 4;
        EXPECT_EQ(detectSurroundingBkgFlag_(info, c.mb, 4, y > 0, y < 2, x > 0, x < 3), c.count) << "mb " << c.mb;
    }
}

TEST_F(KelH264EncPreProcessTest, SpatialFilterStrength) {
    struct Case {
        KelUint32 mode;
        KelInt32 bgAge;
        KelUint32 s, strength;
    } cases[] = {
        {2, -5, 8, 4}, {2, 0, 3, 4}, {2, 600, 8, 7}, {2, 180, 8, 4}, {2, 300, 8, 5},
        {1, -5, 8, 2}, {1, 0, 3, 2}, {1, 600, 8, 4}, {1, 1, 3, 2},   {1, 450, 8, 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KelH264EncPreSpatialStrength_(c.mode, c.bgAge, c.s), c.strength)
            << "mode " << c.mode << " age " << c.bgAge << " s " << c.s;
}

// A 3 x 3 macroblock picture: flat grey, or inverted.
Bytes Flat(KelUint8 v) { return Bytes(48 * 48 * 3 / 2, v); }

TEST_F(KelH264EncPreProcessTest, BackgroundAgeCountsDownToItsFloorAndResets) {
    Rig r(1, 3, 3, 1);
    ASSERT_TRUE(r.built);
    const KelMbAnalysis &centre = r.Top().info[4];
    for (int p = 0; p < 250; ++p) {
        r.Run(Flat(100), r.Picture(0, p));
        ASSERT_EQ(centre.bgAge, std::max(-(p + 1), -240)) << "picture " << p;
    }
    // A change: 600 again, also at positions of 4 or more, where nothing is counted.
    r.Run(Flat(200), r.Picture(0, 250));
    EXPECT_EQ(centre.bgAge, 600);
    r.Run(Flat(200), r.Picture(5, 251));
    EXPECT_EQ(centre.bgAge, 600);
    r.Run(Flat(200), r.Picture(1, 252));  // not confirmed static yet
    EXPECT_EQ(centre.bgAge, 600);
    r.Run(Flat(200), r.Picture(0, 253));
    EXPECT_EQ(centre.bgAge, 599);
    r.Run(Flat(200), r.Picture(6, 254));  // confirmed: counts down at any position
    EXPECT_EQ(centre.bgAge, 598);
}

TEST_F(KelH264EncPreProcessTest, FirstPicturesReportTheFlagsFromBefore) {
    // The first picture: the flags from before (none) with the position-0 mark;
    // from the 24th picture on, the new state.
    for (KelInt32 frameCount : {0, 23, 24}) {
        Rig r(1, 3, 3, 1);
        r.Run(Flat(100), r.Picture(0, frameCount));
        EXPECT_EQ(r.Top().info[4].bgFlags, frameCount < 24 ? 0x08 : 0x0F) << frameCount;
    }
    // A static centre among changing neighbours keeps its background bit
    // through the surroundings check only during the first 24 pictures.
    for (KelInt32 frameCount : {10, 30}) {
        Rig r(1, 3, 3, 1);
        r.Run(Flat(100), r.Picture(0, 0));
        r.Run(Flat(100), r.Picture(0, 1));
        Bytes f = Flat(200);
        for (KelUint32 y = 16; y < 32; ++y)
            for (KelUint32 x = 16; x < 32; ++x) f[y * 48 + x] = 100;
        for (KelUint32 y = 8; y < 16; ++y)
            for (KelUint32 x = 8; x < 16; ++x) f[48 * 48 + y * 24 + x] = f[48 * 48 + 24 * 24 + y * 24 + x] = 100;
        // (The hand-down's clean-up, which would clear a lone background
        // macroblock anyway, is left out.)
        KelH264EncPrePicture p = r.Picture(0, frameCount);
        p.setBgd = false;
        r.Run(f, p);
        EXPECT_EQ(r.Top().info[4].bgFlags & 1, frameCount < 24 ? 1 : 0) << frameCount;
        EXPECT_EQ(r.Top().info[0].bgFlags & 1, 0) << frameCount;
    }
}

TEST_F(KelH264EncPreProcessTest, PadsTheInputToTheCodedSize) {
    // Up to 7 missing rows or columns repeat the last one; more are mid-grey.
    struct Case {
        KelUint32 w, h;
        bool greyRight, greyBottom;
    } cases[] = {{48, 40, false, true}, {48, 42, false, false}, {40, 48, true, false}, {42, 42, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Rig r(1, 3, 3, 1, c.w, c.h);
        KelTFilterSetOn(&r.tf, false);
        Bytes f(static_cast<size_t>(c.w) * c.h * 3 / 2);
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<KelUint8>(10 + i % 97);
        r.Run(f, r.Picture(0, 0));
        const KelImage &in = r.Top().input;
        for (KelUint32 y = 0; y < 48; ++y)
            for (KelUint32 x = 0; x < 48; ++x) {
                const KelUint8 got = in.luma[0][y * in.pitchY + x];
                KelUint8 want;
                if (y >= c.h && c.greyBottom)
                    want = 128;
                else if (x >= c.w && c.greyRight)
                    want = 128;
                else
                    want = f[std::min(y, c.h - 1) * c.w + std::min(x, c.w - 1)];
                ASSERT_EQ(got, want) << "luma " << x << "," << y;
            }
        // Chroma follows the luma decision.
        const KelUint8 last = in.chroma[0][23 * in.pitchC + 23];
        EXPECT_EQ(last == 128, c.greyBottom || c.greyRight);
    }
}

// A caller's picture of the coded size is filtered where it stands; one two
// columns narrower goes through the padded copy (its last column repeated).
// With the coded-size picture holding those repeats, the two must give the
// same input, chroma and background state picture after picture, with and
// without the spatial filter; without it the input is the filtered picture.
TEST_F(KelH264EncPreProcessTest, InPlaceSourceMatchesThePaddedCopy) {
    const unsigned seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    constexpr KelUint32 kW = 96, kH = 80, kNarrow = kW - 2;
    for (KelInt32 spatial : {0, 3}) {
        SCOPED_TRACE("spatial filter " + std::to_string(spatial));
        Rig whole(1, kW / 16, kH / 16, 1), narrow(1, kW / 16, kH / 16, 1, kNarrow, kH);
        ASSERT_TRUE(whole.built && narrow.built);
        std::mt19937 noise(seed);
        for (int p = 0; p < 12; ++p) {
            const Bytes f = Scene(kNarrow, kH, p, noise);
            // The same picture widened by repeating each row's last sample.
            Bytes g;
            const auto widen = [&](const KelUint8 *row, KelUint32 n, KelUint32 extra) {
                g.insert(g.end(), row, row + n);
                g.insert(g.end(), extra, row[n - 1]);
            };
            for (KelUint32 y = 0; y < kH; ++y) widen(f.data() + y * kNarrow, kNarrow, 2);
            for (KelUint32 c = 0; c < 2; ++c)
                for (KelUint32 y = 0; y < kH / 2; ++y)
                    widen(f.data() + kNarrow * kH + c * (kNarrow / 2) * (kH / 2) + y * (kNarrow / 2), kNarrow / 2, 1);
            const KelUint32 cycle = static_cast<KelUint32>(p % 4);
            const KelInt32 count = p == 0 ? 0 : p + 20;
            whole.Run(g, whole.Picture(cycle, count, spatial));
            narrow.Run(f, narrow.Picture(cycle, count, spatial));
            const KelImage &a = whole.Top().input, &b = narrow.Top().input;
            ASSERT_EQ(Plane(a.luma[0], a.pitchY, -32, -32, kW + 64, kH + 64),
                      Plane(b.luma[0], b.pitchY, -32, -32, kW + 64, kH + 64))
                << "picture " << p;
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(Plane(a.chroma[c], a.pitchC, 0, 0, kW / 2, kH / 2),
                          Plane(b.chroma[c], b.pitchC, 0, 0, kW / 2, kH / 2))
                    << "chroma " << c << ", picture " << p;
            // Without the spatial filter the input is the filtered (and
            // blended) picture the next pictures filter against.
            if (spatial == 0) {
                const KelImage &t = *KelH264EncPreProcessFiltered(&whole.pre, whole.pre.tfIndexA);
                ASSERT_EQ(Plane(a.luma[0], a.pitchY, 0, 0, kW, kH), Plane(t.luma[0], t.pitchY, 0, 0, kW, kH))
                    << "picture " << p;
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(Plane(a.chroma[c], a.pitchC, 0, 0, kW / 2, kH / 2),
                              Plane(t.chroma[c], t.pitchC, 0, 0, kW / 2, kH / 2))
                        << "chroma " << c << ", picture " << p;
            }
            for (size_t k = 0; k < whole.Top().info.size(); ++k) {
                ASSERT_EQ(whole.Top().info[k].bgFlags, narrow.Top().info[k].bgFlags) << "picture " << p;
                ASSERT_EQ(whole.Top().info[k].bgAge, narrow.Top().info[k].bgAge) << "picture " << p;
            }
        }
    }
}

// A picture shorter than the coded height is read in place over the
// macroblock rows it covers whole; only the rows below go through the padded
// copy (mid-grey when 8 or more rows are missing, else the last row
// repeated). The picture completed that way in the caller's planes must give
// the same results, on 1 and 2 threads (the second share straddles the two).
TEST_F(KelH264EncPreProcessTest, ShortPictureMatchesTheCompletedOne) {
    const unsigned seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    constexpr KelUint32 kW = 96, kH = 80;
    for (KelUint32 shortH : {56u, 76u}) {
        for (KelUint32 threads : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(shortH) + " rows, " + std::to_string(threads) + " threads");
            Rig whole(1, kW / 16, kH / 16, 1), cut(1, kW / 16, kH / 16, threads, kW, shortH);
            ASSERT_TRUE(whole.built && cut.built);
            std::mt19937 noise(seed);
            for (int p = 0; p < 8; ++p) {
                const Bytes f = Scene(kW, shortH, p, noise);
                // Each plane's rows completed to the coded height.
                Bytes g;
                const KelUint8 *plane = f.data();
                for (KelUint32 c = 0; c < 3; ++c) {
                    const KelUint32 pw = c ? kW / 2 : kW, ph = c ? shortH / 2 : shortH, ch = c ? kH / 2 : kH;
                    g.insert(g.end(), plane, plane + pw * ph);
                    for (KelUint32 y = ph; y < ch; ++y) {
                        if (kH - shortH < 8)
                            g.insert(g.end(), plane + pw * (ph - 1), plane + pw * ph);
                        else
                            g.insert(g.end(), pw, KelUint8{128});
                    }
                    plane += pw * ph;
                }
                const KelUint32 cycle = static_cast<KelUint32>(p % 4);
                const KelInt32 count = p == 0 ? 0 : p + 20;
                whole.Run(g, whole.Picture(cycle, count));
                cut.Run(f, cut.Picture(cycle, count));
                EXPECT_EQ(cut.pre.sourceRowsInPlace, shortH / 16);
                ASSERT_TRUE(Snapshot(whole) == Snapshot(cut)) << "picture " << p;
            }
        }
    }
}

// Filtered in place, the filter works on the top layer's input itself while
// the input holds the filtered picture; any other picture first brings the
// filtered picture back up to the input. Through cycle positions that switch
// between the two, the spatial filter and the filter going on and off, the
// results must match a run that always filters into the filtered pictures
// and copies (forced by forgetting what the input holds).
TEST_F(KelH264EncPreProcessTest, FilteringInTheInputMatchesTheCopies) {
    const unsigned seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    struct Step {
        KelUint32 cyclePos;
        KelInt32 spatial;
        bool filterOn;
    } steps[] = {
        {0, 0, true}, {0, 0, true}, {0, 0, true}, {1, 0, true}, {2, 0, true}, {3, 0, true}, {3, 0, true},
        {0, 0, true}, {0, 0, true}, {0, 3, true}, {0, 0, true}, {0, 0, true}, {0, 0, false}, {0, 0, true},
        {0, 0, true}, {2, 0, true}, {0, 0, true}, {0, 0, true},
    };
    for (KelUint32 threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Rig fast(2, 6, 10, threads), plain(2, 6, 10, threads);
        ASSERT_TRUE(fast.built && plain.built);
        std::mt19937 noise(seed);
        int p = 0;
        bool written[2] = {false, false};  // filtered pictures made so far
        for (const Step &st : steps) {
            const Bytes f = Scene(fast.w, fast.h, p, noise);
            plain.pre.inputHolds = -1;
            for (Rig *r : {&fast, &plain}) {
                r->tf.on = st.filterOn;
                r->Run(f, r->Picture(st.cyclePos, p == 0 ? 0 : p + 20, st.spatial));
            }
            EXPECT_FALSE(plain.pre.filterInInput);
            ASSERT_TRUE(Snapshot(fast) == Snapshot(plain)) << "picture " << p;
            written[plain.pre.tfIndexA] = true;
            for (KelUint32 k = 0; k < 2; ++k) {
                if (!written[k]) continue;
                const KelImage &a = *KelH264EncPreProcessFiltered(&fast.pre, k), &b = plain.pre.tFilterImage[k];
                ASSERT_EQ(Plane(a.luma[0], a.pitchY, 0, 0, a.width, a.height),
                          Plane(b.luma[0], b.pitchY, 0, 0, b.width, b.height))
                    << "filtered picture " << k << ", picture " << p;
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(Plane(a.chroma[c], a.pitchC, 0, 0, a.width / 2, a.height / 2),
                              Plane(b.chroma[c], b.pitchC, 0, 0, b.width / 2, b.height / 2))
                        << "filtered picture " << k << ", chroma " << c << ", picture " << p;
            }
            ++p;
        }
        // Filtered in the input on the runs of position 0 (after the first
        // picture of each), never on the others.
        EXPECT_TRUE(fast.pre.filterInInput);
    }
}

TEST_F(KelH264EncPreProcessTest, DynamicRangeMapping) {
    // y -> min(max(min(16 + y * 64 / 128, 255), 20), 200); chroma as given. The
    // first picture maps without a reference, the second through the filter.
    Rig r(1, 3, 3, 1);
    Bytes f(48 * 48 * 3 / 2);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<KelUint8>(i * 7);
    for (KelInt32 picture : {0, 1}) {
        KelH264EncPrePicture p = r.Picture(0, picture);
        p.dynamicRangeMinY = 20;
        p.dynamicRangeMaxY = 200;
        p.dynamicRangeOffsetY = 16;
        p.dynamicRangeBase128SlopeY = 64;
        r.Run(f, p);
        const KelImage &in = r.Top().input;
        for (KelUint32 y = 0; y < 48; ++y)
            for (KelUint32 x = 0; x < 48; ++x) {
                const int v = std::clamp(std::min(16 + f[y * 48 + x] * 64 / 128, 255), 20, 200);
                ASSERT_EQ(in.luma[0][y * in.pitchY + x], v) << "picture " << picture << " at " << x << "," << y;
            }
        for (KelUint32 y = 0; y < 24; ++y)
            for (KelUint32 x = 0; x < 24; ++x) ASSERT_EQ(in.chroma[1][y * in.pitchC + x], f[48 * 48 + 576 + y * 24 + x]);
    }
}

// The luma of a pyramid level (its picture area).
Bytes LevelLuma(const KelImage *p) { return Plane(p->luma[0], p->pitchY, 0, 0, p->width, p->height); }

TEST_F(KelH264EncPreProcessTest, PreSearchPyramidsOnIdrAndPPictures) {
    const unsigned seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    for (KelUint32 t : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(t) + " threads");
        Rig r(1, 8, 8, t);
        ASSERT_TRUE(r.built);
        Layer &l = r.Top();
        KelAllocator *a = r.alloc.Get();
        l.data.meMethod = KEL_ME_HIERARCHICAL;
        l.data.rcMethod = KEL_RC_HIERARCHICAL;
        l.data.dsImage = KelMEHmeCreateInputDsImg_(2, 64, 64, a);
        l.ref.hmeLower = KelMEHmeCreateInputDsImg_(2, 64, 64, a);
        ASSERT_EQ(KelMEHmeConstruct_(&l.data.hmeLevel0, 16, 16, 2, 2, 8, 8, 2, a), KEL_ME_HME_OK);
        l.data.hmeBuilt = true;
        std::mt19937 noise(seed);
        KelH264MeTest::LoadPicture(&l.ref, Scene(128, 128, 1, noise));
        for (KelImage *p = l.ref.hmeLower; p; p = p->hmeLower) std::memset(p->luma[0], 7, p->pitchY * p->height);
        r.pre.layers[0].hme[0] = &l.ref;
        r.pre.layers[0].numHme = 1;
        // The whole-picture pyramid of a picture, level by level.
        auto expected = [&](const KelImage *top) {
            std::vector<Bytes> levels;
            KelImage *chain = KelMEHmeCreateInputDsImg_(2, 64, 64, a);
            const KelImage *up = top;
            for (KelImage *p = chain; p; up = p, p = p->hmeLower) {
                KelMEHmeDownscale_(up, p);
                levels.push_back(LevelLuma(p));
            }
            KelMEHmeTerminateInputDsImg_(chain);
            return levels;
        };
        KelH264EncPrePicture p = r.Picture(0, 0);
        p.idr = true;
        r.Run(Scene(128, 128, 0, noise), p);
        // Only the coarsest level is read (the level above it is not made).
        std::vector<Bytes> want = expected(&l.input);
        size_t k = 0;
        for (KelImage *d = l.data.dsImage; d; d = d->hmeLower, ++k)
            if (!d->hmeLower) EXPECT_EQ(LevelLuma(d), want[k]) << "input level " << k;
        // The references are left alone in an IDR picture.
        for (KelImage *d = l.ref.hmeLower; d; d = d->hmeLower) {
            EXPECT_EQ(LevelLuma(d), Bytes(static_cast<size_t>(d->width) * d->height, 7));
            EXPECT_FALSE(d->hmeDone);
        }
        r.Run(Scene(128, 128, 1, noise), r.Picture(0, 1));
        want = expected(&l.ref);
        k = 0;
        for (KelImage *d = l.ref.hmeLower; d; d = d->hmeLower, ++k) {
            if (!d->hmeLower) EXPECT_EQ(LevelLuma(d), want[k]) << "reference level " << k;
            EXPECT_TRUE(d->hmeDone);
        }
        want = expected(&l.input);
        k = 0;
        for (KelImage *d = l.data.dsImage; d; d = d->hmeLower, ++k)
            if (!d->hmeLower) EXPECT_EQ(LevelLuma(d), want[k]) << "input level " << k;
        // The search left a vector candidate (or background) in every record.
        for (const KelMb &mb : l.mbs) EXPECT_TRUE(mb.mbType == 3 || mb.mbType == 0);
        // An IDR picture whose background flags are handed down (its pyramid
        // made with the zero-vector SADs): the input's pyramid the same, the
        // references still left alone.
        for (KelImage *d = l.ref.hmeLower; d; d = d->hmeLower) {
            std::memset(d->luma[0], 7, d->pitchY * d->height);
            d->hmeDone = false;
        }
        p = r.Picture(0, 2);
        p.idr = true;
        r.Run(Scene(128, 128, 2, noise), p);
        want = expected(&l.input);
        k = 0;
        for (KelImage *d = l.data.dsImage; d; d = d->hmeLower, ++k)
            if (!d->hmeLower) EXPECT_EQ(LevelLuma(d), want[k]) << "input level " << k << " (IDR, hand-down)";
        for (KelImage *d = l.ref.hmeLower; d; d = d->hmeLower)
            EXPECT_EQ(LevelLuma(d), Bytes(static_cast<size_t>(d->width) * d->height, 7));
        KelMEHmeDestruct_(&l.data.hmeLevel0);
        KelMEHmeTerminateInputDsImg_(l.data.dsImage);
        KelMEHmeTerminateInputDsImg_(l.ref.hmeLower);
        l.ref.hmeLower = nullptr;
        l.input.hmeLower = nullptr;
    }
}

TEST_F(KelH264EncPreProcessTest, ControlsOfTheFilterBackgroundAndDegradation) {
    KelH264MeTest::Allocators alloc;
    KelH264EncCfg cfg;
    KelH264EncCfgConstruct(&cfg, 1, 64, 48);
    KelH264EncSLyrCfg sLyr;
    KelH264EncSLyrCfgConstructDefault(&sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, &sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &alloc.heap), nullptr);
    // Setters that mark the settings changed, and those that do only on a new value.
    struct Case {
        const char *name;
        std::function<KelInt32()> set;
        KelInt32 status;
        bool marks;
    } cases[] = {
        {"filter off", [&] { return KelH264EncoderTFilterSetOn(&enc, false); }, 0, true},
        {"thresholds", [&] { return KelH264EncoderTFilterSetThresh(&enc, 300, 70, 11, 12, 3, 4); }, 0, true},
        {"requirement", [&] { return KelH264EncoderTFilterSetBkgRequirement(&enc, 2000, true, false, true); }, 0, true},
        {"qp step new", [&] { return KelH264EncoderSetBkgRefreshQpStep(&enc, 3); }, 0, true},
        {"qp step same", [&] { return KelH264EncoderSetBkgRefreshQpStep(&enc, 3); }, 0, false},
        {"min qp same", [&] { return KelH264EncoderSetBkgRefreshMinQp(&enc, 25); }, 0, false},
        {"min qp new", [&] { return KelH264EncoderSetBkgRefreshMinQp(&enc, 60); }, 0, true},
        {"degradation same", [&] { return KelH264EncoderSetGdOn(&enc, KelH264EncCfgGetGdOn(&cfg)); }, 0, false},
        {"degradation new", [&] { return KelH264EncoderSetGdOn(&enc, !KelH264EncCfgGetGdOn(&cfg)); }, 0, true},
        {"lowest temporal level 4", [&] { return KelH264EncoderSetGdLowestTemporalLevel(&enc, 4); }, 1, false},
        {"lowest temporal level 2", [&] { return KelH264EncoderSetGdLowestTemporalLevel(&enc, 2); }, 0, false},
        {"threshold level 4 ignored", [&] { return KelH264EncoderSetGdDropOneLevelQpThresh_(&enc, 4, 1); }, 0, false},
        {"threshold level 3", [&] { return KelH264EncoderSetGdDropTwoLevelsQpThresh_(&enc, 3, 50); }, 0, false},
        {"lower threshold level 0", [&] { return KelH264EncoderSetGdQpLowerThresh_(&enc, 0, 20); }, 0, false},
        {"lowest spatial level of layer 2", [&] { return KelH264EncoderSetGdLowestSpatialLevel_(&enc, 2, 0); }, 1,
         false},
        {"lowest spatial level 3", [&] { return KelH264EncoderSetGdLowestSpatialLevel_(&enc, 0, 3); }, 1, false},
        {"lowest spatial level 1", [&] { return KelH264EncoderSetGdLowestSpatialLevel_(&enc, 1, 1); }, 0, false},
        {"efficient coding", [&] { return KelH264EncoderSetEfficientEnhLyrCoding(&enc, 1); }, 0, false},
    };
    for (const Case &c : cases) {
        enc.cfgChanged = false;
        EXPECT_EQ(c.set(), c.status) << c.name;
        EXPECT_EQ(static_cast<bool>(enc.cfgChanged), c.marks) << c.name;
    }
    EXPECT_FALSE(KelH264EncoderTFilterIsOn(&enc));
    const KelTFilter *tf = KelH264EncoderGetTFilter(&enc);
    EXPECT_EQ(tf->blkThreshLuma, 300);
    EXPECT_EQ(tf->threshNonBkgChroma, 4);
    EXPECT_EQ(tf->bkgMaxSadLuma, 2000u);
    EXPECT_EQ(tf->bkgMaxChangedCb, 0);
    EXPECT_EQ(KelH264EncoderGetBkgRefreshQpStep(&enc), 3u);
    EXPECT_EQ(KelH264EncoderGetBkgRefreshMinQp(&enc), 60u);
    EXPECT_EQ(KelH264EncoderGetGdOn(&enc), !KelH264EncCfgGetGdOn(&cfg));
    EXPECT_EQ(KelH264EncoderGetEfficientEnhLyrCoding(&enc), 1);
    KelH264EncCfg got;
    KelH264EncCfgConstructDefault(&got);
    ASSERT_EQ(KelH264EncoderGetEncCfg(&enc, &got), 0);
    EXPECT_EQ(got.gd.lowestTemporalLevel, 2u);
    EXPECT_EQ(got.gd.dropTwoLevelsQpThresh[3], 50);
    EXPECT_EQ(got.gd.qpLowerThresh[0], 20);
    EXPECT_EQ(got.gd.dropOneLevelQpThresh[3], KelH264EncCfgGetGdDropOneLevelQpThresh(&cfg, 3));
    // A whole filter record and background refresh record.
    KelTFilter whole;
    KelTFilterConstruct(&whole);
    KelBkgRefresh refresh;
    KelBkgRefreshConstruct(&refresh);
    enc.cfgChanged = false;
    EXPECT_EQ(KelH264EncoderSetTFilter(&enc, &whole), 0);
    EXPECT_EQ(KelH264EncoderSetBkgRefresh(&enc, &refresh), 0);
    EXPECT_TRUE(enc.cfgChanged);
    EXPECT_TRUE(KelH264EncoderTFilterIsOn(&enc));
    EXPECT_EQ(KelH264EncoderGetBkgRefreshMinQp(&enc), 25u);
    // A new configuration of the same shape changes the filter in place.
    KelH264EncCfgTFilterSetOn(&cfg, false);
    KelH264EncCfgTFilterSetThresh(&cfg, 100, 50, 9, 9, 1, 1);
    KelBool rebuilt = true;
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 0);
    EXPECT_FALSE(rebuilt);
    EXPECT_FALSE(KelH264EncoderTFilterIsOn(&enc));
    EXPECT_EQ(KelH264EncoderGetTFilter(&enc)->blkThreshLuma, 100);
    KelH264EncCfgDestruct(&got);
    KelH264EncoderDestruct(&enc);
    KelH264EncCfgDestruct(&cfg);
}

}  // namespace
