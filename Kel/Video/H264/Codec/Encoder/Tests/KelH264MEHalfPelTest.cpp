// The motion search's on-demand half-sample tiles: the quarter-sample
// refinement around a full-sample vector makes the horizontal and vertical
// planes alone, and refinements from any start, with and without the
// half-sample step, in any order, find over tiles made on demand the same
// vectors and costs as over planes made whole beforehand; the rectangles
// the views record (joined ones, the search's taken by the compensation)
// hold made tiles only.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPelTiles.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MEHalfPel.h"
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

// Tiles with all three planes made.
constexpr KelInt32 kAllMade = kelImageHalfPelMade | kelImageHalfPelMade << kelImageHalfPelCentreShift;

KelInt32 MadeTiles(const KelImage *pic) {
    const KelImageHalfPelTiles *t = pic->halfPelTiles;
    KelInt32 n = 0;
    for (KelInt32 i = 0; i < t->cols * t->rows; ++i) n += t->state[i].load() == kAllMade;
    return n;
}

// Every tile under the samples [x0, x1) x [y0, y1) (clipped to the grid)
// has its three planes made.
bool MadeUnder(const KelImage *pic, KelInt32 x0, KelInt32 y0, KelInt32 x1, KelInt32 y1) {
    const KelImageHalfPelTiles *t = pic->halfPelTiles;
    const auto col = [&](KelInt32 x) {
        return std::clamp(x + kelImageHalfPelGridLeft, 0, t->gridW - 1) / kelImageHalfPelTileCols;
    };
    const auto row = [&](KelInt32 y) {
        return std::clamp(y + kelImageHalfPelBorder, 0, t->gridH - 1) / kelImageHalfPelTileRows;
    };
    for (KelInt32 r = row(y0); r <= row(y1 - 1); ++r)
        for (KelInt32 c = col(x0); c <= col(x1 - 1); ++c)
            if (t->state[r * t->cols + c].load() != kAllMade) return false;
    return true;
}

TEST(KelH264MEHalfPel, RecordedRectanglesHoldMadeTilesOnly) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::unique_ptr<Scene> s(HalfPelScene(seed));
    ASSERT_TRUE(s->ok);
    KelImage *ref = &s->ref;
    Unmake(ref);
    // One view, rectangles in turn: the same columns further down with tile
    // rows between not made (replaces the recorded one), the same columns
    // meeting it (joins), the same rows further right meeting it (joins),
    // then neither (replaces it).
    struct Need {
        KelInt32 x0, y0, x1, y1;
        bool joins;
    };
    const Need needs[] = {{20, 20, 39, 39, false},
                          {20, 60, 39, 70, false},
                          {20, 42, 39, 61, true},
                          {100, 40, 119, 69, true},
                          {-20, 100, -1, 110, false}};
    KelMEHalfPelView v{};
    KelMEHalfPelPoint_(&v, ref, 0);
    KelMEHalfPelPlace_(&v);
    for (size_t n = 0; n < std::size(needs); ++n) {
        const Need &q = needs[n];
        const KelInt32 was[4] = {v.x0, v.y0, v.x1, v.y1};
        KelMEHalfPelMake_(&v, q.x0, q.y0, q.x1, q.y1);
        SCOPED_TRACE(n);
        EXPECT_TRUE(v.x0 <= q.x0 && v.y0 <= q.y0 && q.x1 <= v.x1 && q.y1 <= v.y1);
        EXPECT_TRUE(MadeUnder(ref, v.x0, v.y0, v.x1, v.y1));
        if (q.joins) EXPECT_TRUE(v.x0 <= was[0] && v.y0 <= was[1] && was[2] <= v.x1 && was[3] <= v.y1);
    }
    // After a reset nothing is made: the view forgets what it recorded.
    Unmake(ref);
    KelMEHalfPelPoint_(&v, ref, 0);
    KelMEHalfPelPlace_(&v);
    EXPECT_GT(v.x0, v.x1);
    KelMEHalfPelMake_(&v, 20, 20, 39, 39);
    EXPECT_TRUE(MadeUnder(ref, v.x0, v.y0, v.x1, v.y1));
}

TEST(KelH264MEHalfPel, CompensationTakesTheSearchRectangle) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::unique_ptr<Scene> s(HalfPelScene(seed));
    ASSERT_TRUE(s->ok);
    KelImage *ref = &s->ref;
    Unmake(ref);
    KelInitME(&s->layer, s->slice.get());
    KelMEContext *me = &s->slice->me;
    const KelMb *mb = &s->mbs[s->wMbs + 2];  // inside the picture, tiles on every side
    KelMESetRefFramePointers_(me, s->fl.refList[0], mb, 0, 0, 0);
    KelMEHalfPelNeed_(me, KelMv{-7, -5}, KelMv{9, 6}, KEL_ME_BLK_16x16);
    const KelInt32 made = MadeTiles(ref);
    ASSERT_GT(made, 0);
    // A vector within the search's: the search's rectangle answers, the
    // compensation's view records nothing.
    KelMEHalfPelNeedAt_(me, ref, mb->reconOffsetY, KelMv{5, -3}, KEL_ME_BLK_16x16);
    EXPECT_EQ(made, MadeTiles(ref));
    EXPECT_GT(me->mcHalf.x0, me->mcHalf.x1);
    // Far from it: its tiles made and recorded.
    KelMEHalfPelNeedAt_(me, ref, mb->reconOffsetY, KelMv{-101, 150}, KEL_ME_BLK_16x16);
    EXPECT_GT(MadeTiles(ref), made);
    const KelMEHalfPelView &v = me->mcHalf;
    EXPECT_TRUE(MadeUnder(ref, v.x0, v.y0, v.x1, v.y1));
    // The search's rectangle of a picture since reset answers no more.
    Unmake(ref);
    KelMEHalfPelNeedAt_(me, ref, mb->reconOffsetY, KelMv{5, -3}, KEL_ME_BLK_16x16);
    EXPECT_TRUE(MadeUnder(ref, v.x0, v.y0, v.x1, v.y1));
    EXPECT_GT(MadeTiles(ref), 0);
}

}  // namespace
