// The motion search's on-demand half-sample tiles: the quarter-sample
// refinement around a full-sample vector makes the horizontal and vertical
// planes alone, and refinements from any start, with and without the
// half-sample step, in any order, find over tiles made on demand the same
// vectors and costs as over planes made whole beforehand.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264MeTestSupport.h"

using KelH264MeTest::Scene;
using keltest::Seed;
using keltest::SeedText;

namespace {

constexpr KelUint32 kHalfPelW = 96, kHalfPelH = 64;
constexpr KelInt32 kHalfPelBorder = 28;
constexpr KelUint8 kStale = 0x5A;

// A seeded noise picture (4:2:0).
std::vector<KelUint8> HalfPelNoise(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<KelUint8> yuv(kHalfPelW * kHalfPelH * 3 / 2);
    for (KelUint8 &v : yuv) v = static_cast<KelUint8>(rng());
    return yuv;
}

// A scene whose input moves differently in every macroblock.
Scene *HalfPelScene(unsigned seed) {
    return new Scene(HalfPelNoise(seed), kHalfPelW, kHalfPelH, [](KelUint32 x, KelUint32 y) {
        return KelMv{static_cast<KelInt16>(5 * static_cast<KelInt32>(x) - 7),
                     static_cast<KelInt16>(3 - 6 * static_cast<KelInt32>(y))};
    });
}

// Plane k's samples over the picture and its half-sample border.
template <typename Fn>
void EachRow(const KelImage *pic, int k, Fn &&fn) {
    for (KelInt32 y = -kHalfPelBorder; y < static_cast<KelInt32>(pic->height) + kHalfPelBorder; ++y)
        fn(pic->luma[k] + static_cast<intptr_t>(y) * pic->pitchY - kHalfPelBorder,
           pic->width + 2 * kHalfPelBorder);
}

// Stale bytes in the three planes, every tile not made.
void Unmake(KelImage *pic) {
    for (int k = 1; k < 4; ++k) EachRow(pic, k, [](KelUint8 *row, KelUint32 n) { std::memset(row, kStale, n); });
    KelImageHalfPelReset(pic);
}

bool PlaneIsStale(const KelImage *pic, int k) {
    bool stale = true;
    EachRow(pic, k, [&](const KelUint8 *row, KelUint32 n) {
        for (KelUint32 i = 0; i < n; ++i) stale = stale && row[i] == kStale;
    });
    return stale;
}

struct Trial {
    KelUint32 mbIdx;
    KelMv start;
    KelInt32 halfStep;  // the half-sample step on
};

struct Found {
    KelUint32 cost;
    KelMv mv;
    bool operator==(const Found &o) const { return cost == o.cost && mv.x == o.mv.x && mv.y == o.mv.y; }
};

// The 16x16 refinement of a trial, the start's cost measured first.
Found Refine(Scene &s, const Trial &t) {
    KelInitME(&s.layer, s.slice.get());
    KelMEContext *me = &s.slice->me;
    KelMb *mb = &s.mbs[t.mbIdx];
    KelMESetMbLimits_(me, &s.layer, t.mbIdx % s.wMbs, t.mbIdx / s.wMbs);
    KelMESetOrgFramePointers_(me, &s.layer, mb, 0, 0);
    KelMESetRefFramePointers_(me, s.fl.refList[0], mb, 0, 0, 0);
    me->subPelOn = t.halfStep;
    me->quarterPelOn = 1;
    const KelMv mvp = {3, -5};
    const KelUint32 lambda = 4;
    const KelUint32 startCost = KelMECalculateCost_(me, t.start.x, t.start.y, mvp, KEL_ME_BLK_16x16, lambda);
    Found f{};
    f.cost = KelMEDiaSubPelSearch_(me, t.start, &f.mv, startCost, mvp, KEL_ME_BLK_16x16, lambda);
    return f;
}

// Random starts inside the macroblock's limits: full samples, or half
// samples too (with the half-sample step on or off).
std::vector<Trial> Trials(Scene &s, std::mt19937 &rng, bool fullOnly) {
    std::vector<Trial> out;
    for (int n = 0; n < 120; ++n) {
        const KelUint32 mbIdx = static_cast<KelUint32>(rng() % s.layer.numMbs);
        KelInitME(&s.layer, s.slice.get());
        KelMEContext *me = &s.slice->me;
        KelMESetMbLimits_(me, &s.layer, mbIdx % s.wMbs, mbIdx / s.wMbs);
        const KelInt32 spanX = me->intMax.x - me->intMin.x, spanY = me->intMax.y - me->intMin.y;
        KelMv start = {static_cast<KelInt16>(4 * (me->intMin.x + static_cast<KelInt32>(rng() % static_cast<KelUint32>(spanX)))),
                       static_cast<KelInt16>(4 * (me->intMin.y + static_cast<KelInt32>(rng() % static_cast<KelUint32>(spanY))))};
        KelInt32 halfStep = 0;
        if (!fullOnly) {
            if (n % 3 == 1) start.x = static_cast<KelInt16>(start.x + 2);
            if (n % 4 == 1) start.y = static_cast<KelInt16>(start.y + 2);
            halfStep = n % 5 < 2;
        }
        out.push_back({mbIdx, start, halfStep});
    }
    return out;
}

TEST(KelH264MEHalfPel, QuarterStepsAroundFullSamplesLeaveTheCentrePlane) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    std::unique_ptr<Scene> s(HalfPelScene(seed));
    ASSERT_TRUE(s->ok);
    const std::vector<Trial> trials = Trials(*s, rng, true);
    std::vector<Found> want;
    for (const Trial &t : trials) want.push_back(Refine(*s, t));  // over planes made whole
    Unmake(&s->ref);
    for (size_t n = 0; n < trials.size(); ++n) ASSERT_TRUE(Refine(*s, trials[n]) == want[n]) << "trial " << n;
    EXPECT_FALSE(PlaneIsStale(&s->ref, 1));
    EXPECT_FALSE(PlaneIsStale(&s->ref, 2));
    EXPECT_TRUE(PlaneIsStale(&s->ref, 3)) << "no centre-plane tile made";
}

TEST(KelH264MEHalfPel, AnyStartsInAnyOrderReadTheWholePlanes) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    std::unique_ptr<Scene> s(HalfPelScene(seed + 1));
    ASSERT_TRUE(s->ok);
    const std::vector<Trial> trials = Trials(*s, rng, false);
    std::vector<Found> want;
    for (const Trial &t : trials) want.push_back(Refine(*s, t));
    for (int round = 0; round < 2; ++round) {
        // Again after a reset, in the other order: a centre plane made
        // after its tile's other two, and the other way round.
        Unmake(&s->ref);
        for (size_t k = 0; k < trials.size(); ++k) {
            const size_t n = round == 0 ? k : trials.size() - 1 - k;
            ASSERT_TRUE(Refine(*s, trials[n]) == want[n]) << "trial " << n << ", round " << round;
        }
    }
}

}  // namespace
