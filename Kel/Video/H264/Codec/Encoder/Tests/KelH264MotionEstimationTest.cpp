// Motion estimation: known motion recovered from lavfi testsrc2 pictures
// moved by integer, half and quarter vectors (made with codec common's
// interpolation), the window search against a brute-force minimum, the
// quarter-sample kernels and predictions against codec common's luma and
// chroma interpolation (what a decoder predicts), and the rules of the
// search start, the diamond, the skip and background shortcuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264MeTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

using KelH264MeTest::Scene;
using keltest::Seed;
using keltest::SeedText;

namespace {

// The picture is 8 by 6 macroblocks, 48 in all. Tests below name macroblocks by raster index and
// rely on the width of 8: index 10 is column 2 of row 1.
constexpr KelUint32 kW = 128, kH = 96;

// Made on the first call and shared by reference from then on, so the generator runs once per
// process. An empty vector means that no picture could be made; a test that needs content checks
// for that before building a Scene.
const std::vector<KelUint8> &Picture() {
    static const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(kW, kH, 7);
    return pic;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: used
// inside a helper it would leave the helper and let the test run on without a picture.
#define NEED_PICTURE()                                                                                   \
    if (Picture().empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)"

// The length of se(v), counted here from its definition.
KelUint32 SeLen(KelInt32 v) {
    // The signed value becomes the code number of se(v): positive v gives 2v - 1, zero or negative
    // v gives -2v, so 2 becomes 3 and -2 becomes 4. The 64-bit arithmetic keeps the doubling from
    // overflowing at the ends of the 32-bit range.
    const KelUint64 code = v <= 0 ? static_cast<KelUint64>(-2LL * v) : static_cast<KelUint64>(2LL * v - 1);
    // The loop finds the floor of log2(code + 1). For v = 2, code + 1 is 4 and n ends at 2; for v
    // = 0, code + 1 is 1 and n stays 0.
    KelUint32 n = 0;
    while ((code + 1) >> (n + 1)) ++n;
    // An Exp-Golomb word is n zeros, a one and n further bits: 1 bit for 0, 3 bits for 1 and -1, 5
    // bits for 2 and -2.
    return 2 * n + 1;
}

// Plain reference SAD, written without the encoder's kernels so that it can judge them. The
// pitches must not be negative, since the row offset is computed with the unsigned y.
KelUint32 Sad(const KelUint8 *a, KelInt32 pa, const KelUint8 *b, KelInt32 pb, KelUint32 w, KelUint32 h) {
    KelUint32 s = 0;
    for (KelUint32 y = 0; y < h; ++y)
        for (KelUint32 x = 0; x < w; ++x) s += static_cast<KelUint32>(std::abs(a[y * pa + x] - b[y * pb + x]));
    return s;
}

// The casts are needed because brace initialisation refuses a narrowing conversion; the caller
// must keep both values within 16 bits. The unit is left to the caller: the integer searches take
// and return whole samples, predictors and refinement use quarter samples.
KelMv Mv(KelInt32 x, KelInt32 y) { return {static_cast<KelInt16>(x), static_cast<KelInt16>(y)}; }

// Block-scan index of the 4x4 block at (bx, by) (4x4 units).
KelUint32 BlkOf(KelUint32 bx, KelUint32 by) { return 4 * ((by >> 1) * 2 + (bx >> 1)) + 2 * (by & 1) + (bx & 1); }

// Every 4x4 block's prediction (luma 4x4, chroma 2x2) at its vector, by codec
// common's checked interpolation, equals pred / predC.
void ExpectDecoderPrediction(Scene &s, const std::vector<KelUint8> &pred, const std::vector<KelUint8> &predC) {
    // pred is a packed picture of pitch w. A failed ASSERT leaves this helper and not the calling
    // test, which then goes on to its own later checks.
    const KelInt32 w = static_cast<KelInt32>(s.w), h = static_cast<KelInt32>(s.h);
    for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
        const KelMb &mb = s.mbs[k];
        for (KelUint32 by = 0; by < 4; ++by)
            for (KelUint32 bx = 0; bx < 4; ++bx) {
                // Going by the vector of each 4x4 block makes the check independent of the
                // partition shape: a predicted sample depends on its position and its vector, not
                // on the size of the block it was predicted in.
                const KelMv v = mb.mv[BlkOf(bx, by)];
                // Position in luma samples. With 8 macroblocks per row, k = 10, bx = 3, by = 1
                // gives x = 32 + 12 = 44 and y = 16 + 4 = 20.
                const KelInt32 x = static_cast<KelInt32>(16 * (k % s.wMbs) + 4 * bx);
                const KelInt32 y = static_cast<KelInt32>(16 * (k / s.wMbs) + 4 * by);
                KelUint8 l[16], c[2][4];
                // Only the whole-sample plane goes in here, so the expected values owe nothing to
                // the reference's other three luma planes. The picture size is passed because a
                // vector may point past the edge.
                KelInterpolateLumaAt(s.ref.luma[0], static_cast<KelInt32>(s.ref.pitchY), w, h, x, y, v.x, v.y, l, 4, 4,
                                     4);
                // The luma vector goes in unscaled: the chroma planes have half the resolution, so
                // a quarter of a luma sample counts as an eighth of a chroma sample. The 4x4 luma
                // block corresponds to 2x2 chroma samples at half the position.
                for (int p = 0; p < 2; ++p)
                    KelInterpolateChromaAt(s.ref.chroma[p], static_cast<KelInt32>(s.ref.pitchC), w / 2, h / 2, x / 2,
                                           y / 2, v.x, v.y, c[p], 2, 2, 2);
                for (int r = 0; r < 4; ++r)
                    for (int q = 0; q < 4; ++q)
                        ASSERT_EQ(pred[(y + r) * w + x + q], l[4 * r + q])
                            << "mb " << k << " block " << bx << "," << by << " mv " << v.x << "," << v.y;
                // predC holds the two chroma planes one after the other, each of pitch w / 2. For
                // a 128x96 picture one plane takes 64 * 48 = 3072 bytes, so the second starts at
                // index 3072.
                for (int p = 0; p < 2; ++p)
                    for (int r = 0; r < 2; ++r)
                        for (int q = 0; q < 2; ++q)
                            ASSERT_EQ(predC[p * (w / 2) * (h / 2) + (y / 2 + r) * (w / 2) + x / 2 + q], c[p][2 * r + q])
                                << "chroma " << p << " mb " << k;
            }
    }
}

// Aims the slice's search context at one block of a macroblock. The scene is borrowed and must
// outlive the Block.
struct Block {
    Scene *s;
    KelUint32 mbIdx;
    // Sets the macroblock's vector limits and then the input and reference pointers at the offset
    // (ox, oy), in luma samples. A test that narrows intMin and intMax has to do so after this
    // call, and the next call sets them afresh. The block's size is not kept here; each search
    // receives the block type as its own argument.
    void Point(KelUint32 bt, KelUint32 ox, KelUint32 oy) {
        KelMEContext *me = &s->slice->me;
        KelMESetMbLimits_(me, &s->layer, mbIdx % s->wMbs, mbIdx / s->wMbs);
        KelMESetOrgFramePointers_(me, &s->layer, &s->mbs[mbIdx], static_cast<KelInt32>(ox), static_cast<KelInt32>(oy));
        KelMESetRefFramePointers_(me, s->fl.refList[0], &s->mbs[mbIdx], 0, static_cast<KelInt32>(ox),
                                  static_cast<KelInt32>(oy));
        (void)bt;
    }
};

// The scene's context prepared, at macroblock mbIdx.
KelMEContext *Ready(Scene &s, KelUint32 mbIdx) {
    // One preparation of a fresh context leaves sub-sample refinement off, as ContextPreparation
    // shows, so a test that wants refinement sets the switches itself or prepares twice. Preparing
    // again also brings back kernel pointers that a test has cleared.
    KelInitME(&s.layer, s.slice.get());
    Block{&s, mbIdx}.Point(0, 0, 0);
    return &s.slice->me;
}

// The decision of the picture's first macroblock at qp; the context counts
// the SAD calls it made.
const KelMEContext *DecideFirst(Scene &s, KelUint32 qp) {
    // The returned context belongs to the scene and stays valid as long as the scene does. The
    // preparation here also picks up layer settings the test changed after building the scene.
    KelInitME(&s.layer, s.slice.get());
    KelMEContext *me = &s.slice->me;
    s.mbs[0].qp = static_cast<KelUint8>(qp);
    // The neighbour state of macroblock 0 has to be set up before the decision. The counter is
    // cleared after both preparations, so that it holds the decision's own SAD calls alone.
    s.Neighbours(0);
    me->sadCalls = 0;
    KelUint32 best = 0;
    KelMEInterModeDecisionWithOneSubPelMe_(me, &s.layer, s.slice.get(), &s.mbs[0], &s.info[0],
                                           static_cast<KelUint32>(KelTblLambda[qp]), 0, &best);
    return me;
}

// ---- Known motion ----

struct KnownMotion {
    const char *name;
    KelInt16 x, y;  // quarter samples
    // The method picks the search (diamond or window) and the accuracy the finest step of the
    // refinement. An entry's vector must be reachable at its accuracy: odd components need
    // KEL_ME_QUARTER, while even ones such as (10, -6) also work with KEL_ME_HALF.
    KelUint32 method;
    KelUint32 accuracy;
};

TEST(KelH264MotionEstimation, BaseLayerRecoversKnownMotion) {
    NEED_PICTURE();
    // Vectors in quarter samples: (12, -8) is 3 samples right and 2 up, (10, -6) is 2.5 and -1.5,
    // and (5, 3) needs the quarter positions.
    const KnownMotion cases[] = {
        {"integer, diamond", 12, -8, KEL_ME_DIAMOND, KEL_ME_QUARTER},
        {"integer, window", -20, 16, KEL_ME_FULL, KEL_ME_QUARTER},
        {"integer, integer accuracy", 8, 4, KEL_ME_DIAMOND, KEL_ME_INTEGER},
        {"half, diamond", 10, -6, KEL_ME_DIAMOND, KEL_ME_HALF},
        {"half, window", -6, 2, KEL_ME_FULL, KEL_ME_QUARTER},
        {"quarter, diamond", 5, 3, KEL_ME_DIAMOND, KEL_ME_QUARTER},
        {"quarter, window", -7, 13, KEL_ME_FULL, KEL_ME_QUARTER},
        {"quarter (3, 3) fraction", 11, -9, KEL_ME_DIAMOND, KEL_ME_QUARTER},
    };
    for (const KnownMotion &c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda gives the motion of each macroblock. Here it is the same for the whole
        // picture, so one vector predicts every macroblock.
        Scene s(Picture(), kW, kH, [&](KelUint32, KelUint32) { return Mv(c.x, c.y); });
        ASSERT_TRUE(s.ok);
        s.layer.meMethod = c.method;
        s.layer.meAccuracy = c.accuracy;
        KelInitME(&s.layer, s.slice.get());  // a first slice: the next one refines
        std::vector<KelUint8> pred, predC;
        s.Decide(12, &pred, &predC);  // lambda 1: the vector is worth more than a few SAD units
        // The two low bits of each component are the fraction, for negative values as well: -20 &
        // 3 is 0, -7 & 3 is 1.
        const bool integer = !(c.x & 3) && !(c.y & 3);
        KelUint32 found = 0;
        for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
            const KelMb &mb = s.mbs[k];
            const KelUint32 x0 = 16 * (k % s.wMbs), y0 = 16 * (k / s.wMbs);
            // Integer motion: zero residual everywhere.
            if (integer) {
                // The prediction is packed at pitch kW while the input picture has its own pitch,
                // so the two row offsets differ.
                EXPECT_EQ(Sad(&pred[y0 * kW + x0], kW, s.input.luma[0] + y0 * s.input.pitchY + x0,
                              static_cast<KelInt32>(s.input.pitchY), 16, 16),
                          0u)
                    << "mb " << k << " type " << int(mb.mbType) << " mv " << mb.mv[0].x << "," << mb.mv[0].y;
            }
            // A macroblock counts as found when its 16 blocks all carry the true vector, whatever
            // shape was chosen. A split whose parts agree on the vector is as good as a 16x16.
            bool all = true;
            for (const KelMv &v : mb.mv) all = all && v.x == c.x && v.y == c.y;
            found += all;
        }
        // The shape is chosen on integer costs and only the chosen shape is
        // refined, so with fractional motion a few textured macroblocks keep
        // a split that integer samples favoured; flat ones match nearby
        // vectors equally well.
        EXPECT_GE(found * 100, s.layer.numMbs * (integer ? 90 : 75)) << found << " of " << s.layer.numMbs;
        // Holds for macroblocks with another vector too: whatever was decided, the compensation
        // must be what a decoder makes from the same vector.
        ExpectDecoderPrediction(s, pred, predC);
    }
}

// Each search finds the vector itself: the 16x16 integer search from its
// start, then the installed refinement, per macroblock.
TEST(KelH264MotionEstimation, SearchesRecoverKnownMotion) {
    NEED_PICTURE();
    for (const KnownMotion &c : {KnownMotion{"half, diamond", 10, -6, KEL_ME_DIAMOND, KEL_ME_QUARTER},
                                 KnownMotion{"half, grid", -6, 2, KEL_ME_FULL, KEL_ME_QUARTER},
                                 KnownMotion{"quarter, diamond", 5, 3, KEL_ME_DIAMOND, KEL_ME_QUARTER},
                                 KnownMotion{"quarter, grid", -7, 13, KEL_ME_FULL, KEL_ME_QUARTER},
                                 KnownMotion{"(3, 3) fraction", 11, -9, KEL_ME_DIAMOND, KEL_ME_QUARTER}}) {
        SCOPED_TRACE(c.name);
        Scene s(Picture(), kW, kH, [&](KelUint32, KelUint32) { return Mv(c.x, c.y); });
        ASSERT_TRUE(s.ok);
        s.layer.meMethod = c.method;
        // Prepared twice on purpose: the first preparation of a fresh context leaves refinement
        // off, the second turns it on. The method is set before, since the preparation chooses the
        // refinement function called through subPelSearch below.
        KelInitME(&s.layer, s.slice.get());
        KelInitME(&s.layer, s.slice.get());
        KelMEContext *me = &s.slice->me;
        KelUint32 textured = 0;
        for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
            // Rejected macroblocks are passed over and do not count as textured. The bound after
            // the loop, at least 24 of the 48, keeps the test from passing with next to nothing
            // checked.
            if (!KelH264MeTest::Distinct(s, k, Mv(c.x, c.y))) continue;
            ++textured;
            Block b{&s, k};
            // Adding 2 and clearing the low bits rounds to the nearest whole sample, halves
            // upwards: (10, -6) becomes (12, -4) and (-7, 13) becomes (-8, 12). The fraction is
            // thus left for the refinement to find.
            b.Point(0, 0, 0);
            // The predictor is the true vector rounded to whole samples.
            const KelMv mvp = Mv((c.x + 2) & ~3, (c.y + 2) & ~3);
            KelMv start, v, q;
            // The predictor is in quarter samples, start comes back in whole samples. The returned
            // cost must go into the search with it, as the cost the window's positions have to
            // beat.
            const KelUint32 sc = KelMEPredictorFind_(me, mvp, &start, 0, 1);
            // The bounds are offsets from start with both ends included, so 25 positions are
            // tried. The window search serves all the cases here; the method in the table decides
            // the refinement that follows.
            const KelUint32 ic = KelMEFullIntSearch_(me, mvp, &v, 0, 1, start, sc, -2, 2, -2, 2);
            // The integer vector is multiplied by 4 to reach quarter samples, and ic is the cost a
            // refined position must beat.
            me->subPelSearch(me, Mv(4 * v.x, 4 * v.y), &q, ic, mvp, 0, 1);
            EXPECT_TRUE(q.x == c.x && q.y == c.y) << "mb " << k << ": " << q.x << "," << q.y;
        }
        EXPECT_GE(textured * 2, s.layer.numMbs) << "most of testsrc2 has structure";
    }
}

// Random motion per macroblock: partitions of every shape; the
// compensation equals the decoder's prediction and the decided vectors stay
// within the limits.
TEST(KelH264MotionEstimation, CompensationEqualsDecoderPrediction) {
    NEED_PICTURE();
    const KelUint32 seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    for (KelUint32 nonSqr : {0u, 1u, 2u}) {
        for (bool use4x4 : {false, true}) {
            // The terms added to the seed run from 0 to 5, so each of the six settings gets its
            // own random sequence, repeatable from the printed seed.
            std::mt19937 rng(seed + nonSqr * 2 + use4x4);
            std::vector<KelMv> motion(kW / 16 * (kH / 16));
            // Components from -24 to 24 quarter samples, that is up to 6 whole samples each way.
            // The cast comes before the subtraction; in unsigned arithmetic the negative half
            // would wrap.
            for (KelMv &m : motion) m = Mv(static_cast<KelInt32>(rng() % 49) - 24, static_cast<KelInt32>(rng() % 49) - 24);
            // The callback receives macroblock coordinates, here used as a raster index into the
            // motion field.
            Scene s(Picture(), kW, kH, [&](KelUint32 x, KelUint32 y) { return motion[y * (kW / 16) + x]; });
            ASSERT_TRUE(s.ok);
            s.layer.meNonSqrBlkMode = nonSqr;
            s.layer.use4x4 = use4x4;
            s.layer.earlySkipOn = true;
            std::vector<KelUint8> pred, predC;
            s.Decide(30, &pred, &predC);
            ExpectDecoderPrediction(s, pred, predC);
            for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
                const KelMb &mb = s.mbs[k];
                const KelUint32 c = k % s.wMbs, r = k / s.wMbs;
                for (KelUint32 b = 0; b < 16; ++b) {
                    // The limits are kept per macroblock column for x and per row for y. The upper
                    // limit is held exactly; the lower one may be passed by up to 48 quarter
                    // samples, which is 12 whole samples.
                    ASSERT_LE(mb.mv[b].x, s.layer.mvMaxXQ[c]);
                    ASSERT_GE(mb.mv[b].x, s.layer.mvMinXQ[c] - 48);
                    ASSERT_LE(mb.mv[b].y, s.layer.mvMaxYQ[r]);
                    ASSERT_GE(mb.mv[b].y, s.layer.mvMinYQ[r] - 48);
                }
                // Type 9 is P_Skip. It carries no vector difference, so a vector other than the
                // derived one would make the decoder predict from another place and drift from the
                // encoder.
                if (mb.mbType == 9) {
                    // The skip vector is the one a decoder derives from the records.
                    KelMv cache[30];
                    KelInt16 refs[12];
                    // The cache and reference indices have to be filled from the neighbouring
                    // records first: together with the flags they are what the derivation works
                    // from.
                    KelInitNeighborMbCavlc(&mb, KelH264EncTest::Flags(k, s.wMbs), s.wMbs, cache, refs);
                    KelUint32 packed = 0;
                    KelDeriveSkipMV(cache, refs, KelH264EncTest::Flags(k, s.wMbs), &packed);
                    const KelMv skip = KelMvUnpack(packed);
                    for (const KelMv &v : mb.mv) ASSERT_TRUE(v.x == skip.x && v.y == skip.y) << "mb " << k;
                } else {
                    // The other results are 16x16, 16x8 and 8x16 (0 to 2) and 8x8 with sub-types
                    // (4). Type 3, which the merge step starts from, must not be left standing
                    // after a decision.
                    ASSERT_TRUE(mb.mbType <= 2 || mb.mbType == 4) << int(mb.mbType);
                }
            }
        }
    }
}

// Motion towards every corner with the largest ranges: every read stays in
// the reference's border (ASan), the vectors within the limits.
TEST(KelH264MotionEstimation, CornerMotionStaysInsideTheBorder) {
    NEED_PICTURE();
    // 480 quarter samples are 120 whole samples, more than the 64x48 picture measures. The motion
    // therefore points outside the picture and pulls the searches against their limits.
    const KelInt16 far = 4 * 120;
    for (KelMv m : {Mv(-far, -far), Mv(far, -far), Mv(-far, far), Mv(far, far)}) {
        for (KelUint32 method : {KEL_ME_FULL, KEL_ME_DIAMOND}) {
            SCOPED_TRACE(std::to_string(m.x) + "," + std::to_string(m.y) + " method " + std::to_string(method));
            // The small picture of 4 by 3 macroblocks leaves two macroblocks in the interior; the
            // other ten touch an edge.
            Scene s(Picture(), 64, 48, [&](KelUint32, KelUint32) { return m; });
            ASSERT_TRUE(s.ok);
            s.layer.meMethod = method;
            s.layer.meSearchRangeX = s.layer.meSearchRangeY = 64;
            s.layer.meNonSqrBlkMode = 2;
            s.layer.use4x4 = true;
            // A preparation ahead of the one in Decide, so that the decision runs with refinement
            // on and reads around fractional positions at the limits as well.
            KelInitME(&s.layer, s.slice.get());
            s.Decide(20);
            for (KelUint32 k = 0; k < s.layer.numMbs; ++k)
                for (const KelMv &v : s.mbs[k].mv) {
                    ASSERT_LE(v.x, s.layer.mvMaxXQ[k % s.wMbs]);
                    ASSERT_LE(v.y, s.layer.mvMaxYQ[k / s.wMbs]);
                    ASSERT_GE(v.x, s.layer.mvMinXQ[k % s.wMbs] - 48);
                    ASSERT_GE(v.y, s.layer.mvMinYQ[k / s.wMbs] - 48);
                }
        }
    }
}

// ---- Searches ----


TEST(KelH264MotionEstimation, WindowSearchIsTheBruteForceMinimum) {
    NEED_PICTURE();
    const KelUint32 seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    // Whole-sample motion that differs per macroblock: x from -3 to 4 samples across the columns,
    // y from 2 down to -3 over the rows.
    Scene s(Picture(), kW, kH, [](KelUint32 x, KelUint32 y) { return Mv(4 * (KelInt32(x) - 3), 4 * (2 - KelInt32(y))); });
    ASSERT_TRUE(s.ok);
    KelInitME(&s.layer, s.slice.get());
    KelMEContext *me = &s.slice->me;
    for (int trial = 0; trial < 40; ++trial) {
        const KelUint32 bt = rng() % kelMeBlockTypes;
        // Columns 1 to 4 and rows 1 to 3: the smallest index is 9 and the largest 9 + 3 + 16 = 28,
        // which is column 4 of row 3.
        const KelUint32 mbIdx = 9 + rng() % 4 + 8 * (rng() % 3);  // inside: windows stay within the limits
        Block b{&s, mbIdx};
        b.Point(bt, 0, 0);
        // The start is in whole samples, -4 to 4; the predictor is in quarter samples, -20 to 20,
        // mostly with a fraction, so that the rate term does not simply favour the start.
        const KelMv start = Mv(static_cast<KelInt32>(rng() % 9) - 4, static_cast<KelInt32>(rng() % 9) - 4);
        const KelMv mvp = Mv(static_cast<KelInt32>(rng() % 41) - 20, static_cast<KelInt32>(rng() % 41) - 20);
        const KelUint32 lambda = 1 + rng() % 40;
        // The lower bounds run from -6 to 0 and the upper ones from -1 to 5. A lower bound of 0
        // with an upper bound of -1 is an empty window, for which the start must come back.
        const KelInt32 xMin = -static_cast<KelInt32>(rng() % 7), xMax = static_cast<KelInt32>(rng() % 7) - 1;
        const KelInt32 yMin = -static_cast<KelInt32>(rng() % 7), yMax = static_cast<KelInt32>(rng() % 7) - 1;
        const KelUint32 bw = KelTblBlkDim[bt][0], bh = KelTblBlkDim[bt][1];
        // The cost being minimised: SAD plus lambda times the bits of the vector difference.
        // Positions are whole samples and the predictor is in quarters, hence the factor 4 before
        // the subtraction.
        auto cost = [&](KelInt32 x, KelInt32 y) {
            return Sad(me->orgBlock, me->orgStride, me->refPlane[0] + y * me->refStride + x, me->refStride, bw, bh) +
                   lambda * (SeLen(4 * x - mvp.x) + SeLen(4 * y - mvp.y));
        };
        // Half the time the start's cost is given one too high. If the window contains the start,
        // that position then beats it and the true cost must come back; with the exact cost,
        // equality must not count as an improvement.
        const KelUint32 startCost = cost(start.x, start.y) + static_cast<KelUint32>(rng() % 2);
        KelUint32 want = startCost;
        KelMv wantMv = start;
        // The loop order is part of the expectation: x outside, y inside, and a strict comparison,
        // so of equal costs the first in this order wins. Only this makes the expected vector
        // unique, and not just the cost.
        for (KelInt32 dx = xMin; dx <= xMax; ++dx)
            for (KelInt32 dy = yMin; dy <= yMax; ++dy)
                if (cost(start.x + dx, start.y + dy) < want) want = cost(start.x + dx, start.y + dy), wantMv = Mv(start.x + dx, start.y + dy);
        KelMv got;
        const KelUint32 c = KelMEFullIntSearch_(me, mvp, &got, bt, lambda, start, startCost, xMin, xMax, yMin, yMax);
        ASSERT_EQ(c, want) << "trial " << trial;
        ASSERT_TRUE(got.x == wantMv.x && got.y == wantMv.y) << "trial " << trial << ": " << got.x << "," << got.y;
    }
    // Equal costs keep the earliest position, x-major: a flat surface.
    me->sad[0] = [](const KelUint8 *, KelInt, const KelUint8 *, KelInt) -> KelUint { return 5; };
    KelMv got;
    // With lambda 0 and the constant SAD, each position costs 5. The first one, (-2, -2), beats
    // the start's 6, and no later one is strictly lower.
    EXPECT_EQ(KelMEFullIntSearch_(me, Mv(0, 0), &got, 0, 0, Mv(0, 0), 6, -2, 2, -2, 2), 5u);
    EXPECT_TRUE(got.x == -2 && got.y == -2);
    // The lower x bound 1 lies above the upper bound 0, so no position is tried and the start
    // comes back with the cost it was given.
    EXPECT_EQ(KelMEFullIntSearch_(me, Mv(0, 0), &got, 0, 0, Mv(1, 1), 6, 1, 0, -2, 2), 6u) << "empty window";
    EXPECT_TRUE(got.x == 1 && got.y == 1);
    KelMESetFuncPointers(me, KEL_ME_DIAMOND);
}

// The diamond tries a step's points together; it must end where trying them
// one by one ends (same cost, vector and number of SADs), with limits that
// clamp points, including limits whose low end lies above the high end, and
// with limits that leave the first step's points unclamped (where the AVX2
// form costs them from shared rows).
TEST(KelH264MotionEstimation, DiamondIsTheOneByOneWalk) {
    NEED_PICTURE();
    const KelUint32 seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    Scene s(Picture(), kW, kH, [](KelUint32 x, KelUint32 y) { return Mv(4 * (KelInt32(x) % 3) - 5, 3 - 2 * KelInt32(y)); });
    ASSERT_TRUE(s.ok);
    KelInitME(&s.layer, s.slice.get());
    KelMEContext *me = &s.slice->me;
    // Each row is dx, dy and a mask of the previous winners after which the point is tried. A
    // point the last step already visited is left out. After winner 3, a move by (-2, 0), bit 0x08
    // is set in rows 0, 1, 3, 5 and 7, so five points are new; after winner 1, a diagonal move,
    // just rows 0, 1 and 3 remain.
    static constexpr KelInt32 kLarge[8][3] = {{0, -2, 0x1F}, {-1, -1, 0x0B}, {1, -1, 0x15}, {-2, 0, 0xAB},
                                              {2, 0, 0xD5},  {-1, 1, 0xA8},  {1, 1, 0xD0},  {0, 2, 0xF8}};
    static constexpr KelInt32 kSmall[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    // Each processor form of the search against the walk.
    struct Form {
        const char *name;
        KelMEDiamondFn fn;
        bool avx2;
    };
    const Form forms[] = {{"SSE2", KelMEDiamond_SSE2_, false}, {"AVX2", KelMEDiamond_AVX2_, true}};
    // Running the AVX2 form on a processor without it would end in an illegal instruction, so it
    // is passed over there and the SSE2 form is still checked.
    const bool haveAvx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    for (int trial = 0; trial < 600; ++trial) {
        // Half of the trials take block type 0 or 3 (16x16 or 8x8), the rest draw from the whole
        // set.
        const KelUint32 bt = rng() % 2 ? (rng() % 2 ? 0u : 3u) : rng() % kelMeBlockTypes;
        // Has to come before the limits are read and replaced below, because it sets them to the
        // macroblock's own.
        Block{&s, static_cast<KelUint32>(rng() % s.layer.numMbs)}.Point(bt, 0, 0);
        // Limits inside the macroblock's own (the reference reads stay in
        // the picture's border); sometimes crossed.
        auto inside = [&](KelInt32 a, KelInt32 b) { return a + static_cast<KelInt32>(rng() % (b - a + 1)); };
        KelInt32 lo[2], hi[2];
        const KelMv mn = me->intMin, mx = me->intMax;
        for (int k = 0; k < 2; ++k) {
            const KelInt32 a = k ? mn.y : mn.x, b = k ? mx.y : mx.x;
            lo[k] = inside(a, b);
            // In one trial of eight the upper limit is drawn at or below the lower one, which
            // gives the crossed limits.
            hi[k] = rng() % 8 ? inside(lo[k], b) : inside(a, lo[k]);
            // Every third trial the macroblock's own limits, wide enough
            // for a first step without clamped points.
            if (trial % 3 == 0) lo[k] = a, hi[k] = b;
        }
        me->intMin = Mv(lo[0], lo[1]);
        me->intMax = Mv(hi[0], hi[1]);
        // The number of large-diamond steps, 0 to 9. Zero switches the search off, the small
        // diamond included.
        me->maxDiamondSteps = rng() % 10;
        // Sometimes a far predictor: vector differences beyond the bit table's range.
        const KelInt32 far = rng() % 4 ? 0 : static_cast<KelInt32>(rng() % 6001) - 3000;
        // The far offset is added to x and subtracted from y. Even at its largest the components
        // stay near 3040, well within 16 bits.
        const KelMv mvp = Mv(static_cast<KelInt32>(rng() % 81) - 40 + far, static_cast<KelInt32>(rng() % 81) - 40 - far);
        // From -10 to 10 whole samples and not fitted to the limits drawn above, so the search has
        // to clamp the start as well.
        const KelMv start = Mv(static_cast<KelInt32>(rng() % 21) - 10, static_cast<KelInt32>(rng() % 21) - 10);
        // Sometimes a lambda about 2^15, where the costs are no longer compared in registers.
        const KelUint32 lambda = rng() % 8 ? rng() % 30 : 0x7FF0 + rng() % 32;
        // With the wide limits a start cost above any point's, so that the
        // search moves and its small diamond runs away from the limits.
        const KelUint32 startCost =
            trial % 3 == 0 ? 1u << 24 : rng() % 8 ? rng() % 4000 : rng() % 4000000;
        const KelUint32 bw = KelTblBlkDim[bt][0], bh = KelTblBlkDim[bt][1];
        // One by one.
        auto clamp = [](KelInt32 v, KelInt32 a, KelInt32 b) { return v < a ? a : v > b ? b : v; };
        // Counts the SADs of the walk, to be compared with the context's own counter. The start is
        // not counted, since its cost is an argument.
        KelUint32 sads = 0;
        auto cost = [&](KelInt32 x, KelInt32 y) {
            ++sads;
            return Sad(me->orgBlock, me->orgStride, me->refPlane[0] + y * me->refStride + x, me->refStride, bw, bh) +
                   lambda * (SeLen(4 * x - mvp.x) + SeLen(4 * y - mvp.y));
        };
        // The clamp tests the low limit first, which fixes the result for crossed limits. With low
        // 5 and high 2, a value of 3 becomes 5, while 5 becomes 2. The search must apply the same
        // order to end at the same place.
        KelInt32 cx = clamp(start.x, lo[0], hi[0]), cy = clamp(start.y, lo[1], hi[1]);
        // All bits of dir are set, so the first step tries all eight points; later steps use the
        // single bit of the last winner.
        KelUint32 want = startCost, dir = 255;
        // The centre moves after a whole step and not at the first improvement: each point of a
        // step is placed around the same centre, and the cheapest one becomes the next centre.
        for (KelUint32 step = 0; step < me->maxDiamondSteps; ++step) {
            KelUint32 win = 0;
            KelInt32 nx = cx, ny = cy;
            for (int k = 0; k < 8; ++k) {
                if (!(kLarge[k][2] & dir)) continue;
                // Clamping can put a point on the centre or on another point of the step. It is
                // still costed and counted, so the search may not drop such duplicates if the
                // counters are to agree.
                const KelInt32 x = clamp(cx + kLarge[k][0], lo[0], hi[0]), y = clamp(cy + kLarge[k][1], lo[1], hi[1]);
                const KelUint32 c = cost(x, y);
                if (c < want) want = c, nx = x, ny = y, win = 1u << k;
            }
            // No point beat the best cost: the large diamond ends early and the small one follows.
            if (!win) break;
            cx = nx, cy = ny, dir = win;
        }
        if (me->maxDiamondSteps != 0) {
            // The small diamond runs once around this fixed centre. An improvement changes the
            // result but does not shift the points still to be tried.
            const KelInt32 ox = cx, oy = cy;
            for (const auto &d : kSmall) {
                const KelInt32 x = clamp(ox + d[0], lo[0], hi[0]), y = clamp(oy + d[1], lo[1], hi[1]);
                const KelUint32 c = cost(x, y);
                if (c < want) want = c, cx = x, cy = y;
            }
        }
        // Sometimes without the four-position kernel: one call per point.
        const KelMESadX4Fn x4 = me->sadX4[bt];
        // Trials 3, 7, 11 and so on clear the pointer, so the search must manage without it. The
        // saved pointer goes back after both forms have run, as a later trial may draw the same
        // block type.
        if (trial % 4 == 3) me->sadX4[bt] = nullptr;
        for (const Form &f : forms) {
            if (f.avx2 && !haveAvx2) continue;
            SCOPED_TRACE(f.name);
            // The form is installed in the context instead of being called directly, so that one
            // call of KelMEIntSearch_ serves both.
            me->diamond = f.fn;
            me->sadCalls = 0;
            KelMv got;
            // The last four arguments are the window bounds that the window search takes through
            // the same signature. They are 0 here: the diamond's reach comes from the context's
            // limits and step count.
            ASSERT_EQ(KelMEIntSearch_(me, mvp, &got, bt, lambda, start, startCost, 0, 0, 0, 0), want)
                << "trial " << trial << " block type " << bt;
            ASSERT_TRUE(got.x == cx && got.y == cy) << "trial " << trial << ": " << got.x << "," << got.y
                                                    << " against " << cx << "," << cy;
            // The count must agree even where four positions are costed in one call: each position
            // counts as one SAD.
            ASSERT_EQ(me->sadCalls, sads) << "trial " << trial;
        }
        me->sadX4[bt] = x4;
    }
}

// The AVX2 start-and-search of the 16x8, 8x16 and 8x8 blocks (the start's
// SADs taken with the search's kernels) is the portable start followed by
// the baseline diamond: same cost, vector and number of SADs, with rounded
// predictors, candidates, clamped limits and both kernel forms.
TEST(KelH264MotionEstimation, StartAndDiamondIsStartThenDiamond) {
    NEED_PICTURE();
    if (!(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2";
    const KelUint32 seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    Scene s(Picture(), kW, kH, [](KelUint32 x, KelUint32 y) { return Mv(4 * (KelInt32(y) % 3) - 3, 5 - 2 * KelInt32(x)); });
    ASSERT_TRUE(s.ok);
    KelInitME(&s.layer, s.slice.get());
    KelMEContext *me = &s.slice->me;
    for (int trial = 0; trial < 400; ++trial) {
        // Types 1 to 3 are 16x8, 8x16 and 8x8.
        const KelUint32 bt = 1 + rng() % 3;
        // The offset follows the shape: a 16x8 block moves only down and an 8x16 block only
        // sideways, by 0 or 8, while an 8x8 block can be any quarter of the macroblock.
        const KelUint32 ox = bt == KEL_ME_BLK_16x8 ? 0 : 8 * (rng() % 2), oy = bt == KEL_ME_BLK_8x16 ? 0 : 8 * (rng() % 2);
        Block{&s, static_cast<KelUint32>(rng() % s.layer.numMbs)}.Point(bt, ox, oy);
        if (rng() % 3 == 0) {
            // Limits inside the macroblock's own (sometimes crossed).
            auto inside = [&](KelInt32 a, KelInt32 b) { return a + static_cast<KelInt32>(rng() % (b - a + 1)); };
            const KelMv mn = me->intMin, mx = me->intMax;
            const KelInt32 lx = inside(mn.x, mx.x), ly = inside(mn.y, mx.y);
            me->intMin = Mv(lx, ly);
            // Each axis on its own has one chance in eight of an upper limit at or below the lower
            // one.
            me->intMax = Mv(rng() % 8 ? inside(lx, mx.x) : inside(mn.x, lx), rng() % 8 ? inside(ly, mx.y) : inside(mn.y, ly));
        }
        me->maxDiamondSteps = rng() % 10;
        // Candidates within the macroblock's reach, the predictor sometimes
        // a sample or more from zero (then tried rounded).
        me->candidateCount = static_cast<KelInt32>(rng() % 5);
        // Up to four candidates in whole samples, -6 to 6. They are written straight into the
        // list, so zero vectors and duplicates, which KelMEPredictorAddCandidate_ would refuse,
        // can occur.
        for (KelInt32 i = 0; i < me->candidateCount; ++i)
            me->candidates[i] = Mv(static_cast<KelInt32>(rng() % 13) - 6, static_cast<KelInt32>(rng() % 13) - 6);
        const KelMv mvp = Mv(static_cast<KelInt32>(rng() % 49) - 24, static_cast<KelInt32>(rng() % 49) - 24);
        const KelUint32 lambda = rng() % 8 ? rng() % 30 : 0x7FF0 + rng() % 32;
        ASSERT_EQ(KelH264MeTest::StartAndDiamondMismatch(me, bt, mvp, lambda, trial % 4 == 3), "")  // 3: called kernels
            << "trial " << trial;
    }
}

TEST(KelH264MotionEstimation, DiamondRules) {
    NEED_PICTURE();
    Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(0, 0); });
    ASSERT_TRUE(s.ok);
    KelMEContext *me = Ready(s, 10);
    const KelUint32 lambda = 4;
    // The picture does not move and the predictor is zero, so the start has SAD 0 and two 1-bit
    // differences: 4 * 2 = 8. Other vectors cost more bits, hence nothing can be strictly cheaper.
    const KelUint32 startCost = lambda * 2;  // SAD 0 at the start, the least possible
    KelMv got;
    me->sadCalls = 0;
    EXPECT_EQ(KelMEIntSearch_(me, Mv(0, 0), &got, 0, lambda, Mv(0, 0), startCost, 0, 0, 0, 0), startCost);
    // Eight points of the large diamond find no improvement, then the four of the small diamond:
    // 12, with no second large step.
    EXPECT_EQ(me->sadCalls, 12u) << "one large and one small diamond";
    EXPECT_TRUE(KelMvZero(&got));
    // With no steps allowed the start and its cost pass through unchanged; 77 is an arbitrary cost
    // that a recomputation would not reproduce.
    me->maxDiamondSteps = 0;
    me->sadCalls = 0;
    EXPECT_EQ(KelMEIntSearch_(me, Mv(0, 0), &got, 0, lambda, Mv(3, -2), 77, 0, 0, 0, 0), 77u);
    EXPECT_TRUE(got.x == 3 && got.y == -2);
    EXPECT_EQ(me->sadCalls, 0u);
    // Moved content: the diamond walks to it from zero.
    Scene m(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(16, -12); });
    Ready(m, 10);
    KelMv start;
    const KelUint32 sc = KelMEPredictorFind_(&m.slice->me, Mv(0, 0), &start, 0, lambda);
    // The motion (16, -12) in quarter samples is (4, -3) in whole samples, several steps from the
    // start, so the walk has to move its centre more than once.
    KelMEIntSearch_(&m.slice->me, Mv(0, 0), &got, 0, lambda, start, sc, 0, 0, 0, 0);
    EXPECT_TRUE(got.x == 4 && got.y == -3) << got.x << "," << got.y;
}

TEST(KelH264MotionEstimation, SearchStartAndCandidates) {
    NEED_PICTURE();
    Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(8, 0); });
    ASSERT_TRUE(s.ok);
    KelMEContext *me = Ready(s, 10);
    // An empty list, so the counts below come from the zero vector and the predictor alone.
    KelMEPredictorResetCandidateList_(me);
    KelMv start;
    me->sadCalls = 0;
    KelMEPredictorFind_(me, Mv(3, -3), &start, 0, 4);
    // Both components are below 4 quarter samples in size, so the predictor is not worth a SAD of
    // its own and only the zero vector is costed.
    EXPECT_EQ(me->sadCalls, 1u) << "(3, -3) is less than a sample from zero";
    me->sadCalls = 0;
    KelMEPredictorFind_(me, Mv(4, 0), &start, 0, 4);
    // At exactly one whole sample the predictor is tried too: two SADs, at (0, 0) and (1, 0).
    EXPECT_EQ(me->sadCalls, 2u);
    me->sadCalls = 0;
    KelMEPredictorFind_(me, Mv(7, 1), &start, 0, 4);
    // Adding 2 and shifting by 2 gives 9 >> 2 = 2 and 3 >> 2 = 0. Cutting off the fraction would
    // give (1, 0) and miss the motion.
    EXPECT_TRUE(start.x == 2 && start.y == 0) << "(7, 1) rounds to (2, 0), the true motion";
    // Candidates: not zero, not the predictor, each integer pair once.
    const KelMv mvp = Mv(9, -5);
    KelMEPredictorAddCandidate_(me, mvp, Mv(0, 0));
    KelMEPredictorAddCandidate_(me, mvp, mvp);
    EXPECT_EQ(me->candidateCount, 0);
    // Candidates are cut down to whole samples, not rounded like the predictor: (9, -4) and (10,
    // -3) both become (2, -1). Rounding would make the second (3, -1) and leave three entries in
    // the list.
    KelMEPredictorAddCandidate_(me, mvp, Mv(9, -4));
    KelMEPredictorAddCandidate_(me, mvp, Mv(10, -3));  // the same integer pair (2, -1)
    KelMEPredictorAddCandidate_(me, mvp, Mv(-4000, 4000));  // clamped first
    ASSERT_EQ(me->candidateCount, 2);
    EXPECT_TRUE(me->candidates[0].x == 2 && me->candidates[0].y == -1);
    // The value -4000 is clamped to the lower quarter-sample limit and 4000 to the upper one
    // before the shift, so the stored candidate lies on the limits.
    EXPECT_EQ(me->candidates[1].x, me->qpelMin.x >> 2);
    EXPECT_EQ(me->candidates[1].y, me->qpelMax.y >> 2);
}

TEST(KelH264MotionEstimation, ContextPreparation) {
    // A flat grey 4:2:0 picture of 128 * 96 * 3 / 2 = 18432 bytes. The test looks at settings and
    // not at content, so it runs without ffmpeg.
    Scene s(std::vector<KelUint8>(kW * kH * 3 / 2, 128), kW, kH, [](KelUint32, KelUint32) { return Mv(0, 0); });
    ASSERT_TRUE(s.ok);
    KelMEContext *me = &s.slice->me;
    s.layer.meSearchRangeX = 7;
    s.layer.meSearchRangeY = 4;
    KelInitME(&s.layer, s.slice.get());
    EXPECT_EQ(me->subPelOn, 0) << "a fresh context does not refine";
    EXPECT_EQ(me->quarterPelOn, 0);
    EXPECT_EQ(me->maxDiamondSteps, 6u);
    EXPECT_EQ(me->intSearch, KelMEIntSearch_);
    // The same settings give another result the second time: the refinement switches depend on
    // what the preceding preparation left in the context. The order of the calls in this test
    // therefore matters.
    KelInitME(&s.layer, s.slice.get());
    EXPECT_EQ(me->subPelOn, 1);
    EXPECT_EQ(me->quarterPelOn, 1);
    s.layer.meAccuracy = KEL_ME_HALF;
    s.layer.meMethod = KEL_ME_FULL;
    KelInitME(&s.layer, s.slice.get());
    EXPECT_EQ(me->subPelOn, 1);
    // Half-sample accuracy keeps the first refinement stage and drops the quarter-sample one.
    EXPECT_EQ(me->quarterPelOn, 0);
    EXPECT_EQ(me->intSearch, KelMEFullIntSearch_);
    EXPECT_EQ(me->subPelSearch, KelMEFullSubPelSearch_);
    s.layer.meSearchRangeX = s.layer.meSearchRangeY = 0;
    KelInitME(&s.layer, s.slice.get());
    EXPECT_EQ(me->maxDiamondSteps, 0u);
    // The first call with range 0 sets the step count to 0; this second call finds that state and
    // turns refinement off, as for a fresh context.
    KelInitME(&s.layer, s.slice.get());
    EXPECT_EQ(me->subPelOn, 0) << "range 0 before: no refinement";
    for (int k = 0; k < 41; ++k) EXPECT_EQ(me->partitionSearchOn[k], 1);
}

// The reference pointers: each plane the picture has at the block's offset
// (the macroblock's plus the partition's), a missing plane null.
TEST(KelH264MotionEstimation, ReferencePlanePointers) {
    // Four stretches of 4096 bytes stand for the planes, so a pointer into the wrong plane shows.
    // Only addresses are compared; the farthest, 700 + 12 * 96 = 1852, stays within its stretch.
    std::vector<KelUint8> buf(4 * 4096);
    KelMEContext me{};
    KelMb mb{};
    mb.reconOffsetY = 700;
    struct Case {
        bool has[4];
        KelInt32 dx, dy;
    };
    constexpr Case kCases[] = {{{true, true, true, true}, 0, 0},    {{true, true, true, true}, 8, 4},
                               {{true, false, false, false}, 4, 8}, {{true, false, true, false}, 12, 0},
                               {{true, true, false, true}, 0, 12},  {{false, false, false, true}, 4, 4}};
    for (const Case &c : kCases) {
        KelImage ref{};
        ref.pitchY = 96;
        for (int k = 0; k < 4; ++k) ref.luma[k] = c.has[k] ? buf.data() + 4096 * k : nullptr;
        KelImage *refs[1] = {&ref};
        KelMESetRefFramePointers_(&me, refs, &mb, 0, c.dx, c.dy);
        EXPECT_EQ(me.refStride, 96);
        for (int k = 0; k < 4; ++k) {
            // Plane start plus macroblock offset plus dy rows plus dx: for (8, 4) that is 700 + 4
            // * 96 + 8 = 1092. A missing plane has to give a null pointer, not null plus an
            // offset.
            const KelUint8 *want = c.has[k] ? ref.luma[k] + 700 + c.dy * 96 + c.dx : nullptr;
            EXPECT_EQ(me.refPlane[k], want) << "plane " << k << " at " << c.dx << "," << c.dy;
        }
    }
}

TEST(KelH264MotionEstimation, TemporalClasses) {
    // p: 0..8 in modes 0..4.
    const KelUint32 want[5][9] = {{0, 2, 2, 2, 2, 2, 2, 2, 2},
                                  {0, 2, 2, 2, 2, 2, 2, 2, 2},
                                  {0, 2, 2, 2, 2, 2, 2, 2, 2},
                                  {0, 3, 2, 3, 1, 3, 2, 3, 1},
                                  {0, 3, 2, 3, 1, 3, 2, 3, 1}};
    for (KelUint32 m = 0; m < 5; ++m)
        for (KelUint32 p = 0; p < 9; ++p) {
            // A fresh record each time, so no result can come from the picture before. In modes 3
            // and 4 the classes repeat every four pictures after the first: 3, 2, 3, 1.
            KelH264EncSLyrData l{};
            l.tMode = m;
            KelInitTLayerIdx(&l, p);
            EXPECT_EQ(l.tLayerIdx, want[m][p]) << "mode " << m << " p " << p;
            EXPECT_EQ(l.temporalId, want[m][p]);
        }
}

TEST(KelH264MotionEstimation, BitLengthsAndMotionBits) {
    // The list crosses from 1535 to 1536 and goes on to the 16-bit extremes, where the lengths are
    // 31 bits for 32767 and 33 bits for -32768.
    for (KelInt32 v : {0, 1, -1, 2, -3, 4, 100, -1535, 1535, 1536, -4000, 32767, -32768}) EXPECT_EQ(KelMEBits(v), SeLen(v)) << v;
    KelMb mb{};
    mb.mbType = 1;
    mb.mvd[0] = Mv(1, 0);   // 3 + 1
    mb.mvd[8] = Mv(-2, 2);  // 5 + 5
    EXPECT_EQ(KelMotionBits_(&mb), 2u + 4 + 10);
    mb.mbType = 9;
    EXPECT_EQ(KelMotionBits_(&mb), 0u);
    mb.mbType = 3;
    // The difference left in slot 8 by the 16x8 case is now the first slot of the third quarter
    // and gives the 10 in the sum. In the first quarter the four slots give 4, 4, 2 and 2.
    mb.subMbType[0] = 3;  // four slots
    mb.mvd[1] = Mv(0, 1);
    EXPECT_EQ(KelMotionBits_(&mb), 4u + (3 + 4 + 4 + 2 + 2) + (1 + 2) + (1 + 10) + (1 + 2));
}

// ---- Quarter samples ----

TEST(KelH264MotionEstimation, QPelVariantsMatchPortable) {
    const KelUint32 seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    // Selection goes by the feature bits passed in, not by the processor running the test, so the
    // AVX2 choice can be checked on a machine that lacks it.
    EXPECT_EQ(KelGetQPelFromFeatures(0), KelGetQPel_C_);
    EXPECT_EQ(KelGetQPelFromFeatures(KEL_CPU_FEATURE_SSE2), KelGetQPel_SSE2_);
    EXPECT_EQ(KelGetQPelFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2), KelGetQPel_AVX2_);
    std::vector<std::pair<const char *, KelGetQPelFn>> forms = {{"SSE2", KelGetQPel_SSE2_}};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.emplace_back("AVX2", KelGetQPel_AVX2_);
    for (KelUint32 w = 1; w <= 17; ++w)
        for (KelUint32 h : {1u, 2u, 4u, 8u, 16u}) {
            // The pitches go from exactly the width, with no gap between rows, up to 8 bytes more
            // for the sources and 4 for the destination.
            const KelInt32 pitch = static_cast<KelInt32>(w + rng() % 9), dpitch = static_cast<KelInt32>(w + rng() % 5);
            // The last row ends the buffers, so a wider read reaches past them.
            std::vector<KelUint8> a(pitch * (h - 1) + w + 6), b(a.size());
            // About a quarter of the samples are 0 or 255, the values at which an average computed
            // in 8 bits without a carry would go wrong.
            for (auto &v : a) v = rng() % 4 == 0 ? static_cast<KelUint8>(rng() % 2 ? 255 : 0) : static_cast<KelUint8>(rng());
            for (auto &v : b) v = rng() % 4 == 0 ? static_cast<KelUint8>(rng() % 2 ? 255 : 0) : static_cast<KelUint8>(rng());
            // Source misalignment from 0 to 6 bytes. Erasing 6 - mis bytes leaves pitch * (h - 1)
            // + w + mis, so with the data starting at mis the last sample of the last row is the
            // last byte of the vector.
            const KelUint32 mis = rng() % 7;
            a.erase(a.begin(), a.begin() + (6 - mis));
            b.erase(b.begin(), b.begin() + (6 - mis));
            // The destination starts one byte in, and the fill value marks what must not be
            // written. Comparing the whole buffers then also catches a form that writes between
            // the rows or past the last one.
            std::vector<KelUint8> d1(dpitch * h + 8, 0xA5);
            KelGetQPel_C_(a.data() + mis, b.data() + mis, pitch, d1.data() + 1, dpitch, w, h);
            for (const auto &[name, fn] : forms) {
                std::vector<KelUint8> d2(d1.size(), 0xA5);
                fn(a.data() + mis, b.data() + mis, pitch, d2.data() + 1, dpitch, w, h);
                ASSERT_EQ(d1, d2) << name << " width " << w << " height " << h;
            }
            // The portable form is itself checked against the definition, the average rounded
            // upwards: 4 and 7 give 12 >> 1 = 6.
            for (KelUint32 y = 0; y < h; ++y)
                for (KelUint32 x = 0; x < w; ++x)
                    ASSERT_EQ(d1[1 + y * dpitch + x], (a[mis + y * pitch + x] + b[mis + y * pitch + x] + 1) >> 1);
            ASSERT_EQ(d1[0], 0xA5) << "guard";
        }
}

TEST(KelH264MotionEstimation, QuarterSamplesEqualCodecInterpolation) {
    NEED_PICTURE();
    Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(0, 0); });
    ASSERT_TRUE(s.ok);
    const KelInt32 p = static_cast<KelInt32>(s.ref.pitchY);
    for (KelUint32 bt = 0; bt < kelMeBlockTypes; ++bt)
        for (KelInt32 base : {-9, 0, 5})
            for (KelInt32 fy = 0; fy < 4; ++fy)
                for (KelInt32 fx = 0; fx < 4; ++fx) {
                    // Multiplying the base by 4 leaves the fraction equal to (fx, fy) for negative
                    // bases too: -9 and fx = 1 give -35, whose low two bits are 1. The y base is
                    // -4, 0 or 2.
                    const KelMv mv = Mv(4 * base + fx, 4 * (base / 2) + fy);
                    // The block at (40, 40) leaves room on each side: with the bases used, even a
                    // 16x16 block and the six-tap filter around it stay inside the 128x96 picture.
                    const intptr_t off = 40 * p + 40;
                    const KelUint8 *planes[4] = {s.ref.luma[0] + off, s.ref.luma[1] + off, s.ref.luma[2] + off,
                                                 s.ref.luma[3] + off};
                    KelUint8 got[256], want[256];
                    // The encoder's prediction is given the four luma planes of the reference,
                    // codec common's just the whole-sample plane. Equality for the 16 fractions
                    // shows that the planes are chosen, and averaged, as the filter requires.
                    KelMcLumaBlk_(planes, p, mv, got, 16, bt);
                    KelInterpolateLuma(s.ref.luma[0] + off, p, want, 16, mv.x, mv.y, KelTblBlkDim[bt][0],
                                       KelTblBlkDim[bt][1]);
                    for (KelUint32 y = 0; y < KelTblBlkDim[bt][1]; ++y)
                        for (KelUint32 x = 0; x < KelTblBlkDim[bt][0]; ++x)
                            ASSERT_EQ(got[16 * y + x], want[16 * y + x])
                                << "block type " << bt << " fraction " << fx << "," << fy << " at " << x << "," << y;
                }
}

// The prediction at an offset into the planes and at any destination pitch
// (the macroblock's in the picture, odd ones) is the pitch-16 prediction of
// the same block, every block type and fraction, and nothing between or
// after its rows is written.
TEST(KelH264MotionEstimation, PredictionAtAnyPitchIsThePitch16One) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    // The planes hold unrelated random samples instead of true half-sample values. That is enough
    // for comparing two encoder functions, and reading the wrong plane cannot go unnoticed by
    // similarity.
    const KelInt32 p = 77;
    std::vector<KelUint8> plane[4];
    for (auto &pl : plane) {
        pl.resize(static_cast<size_t>(p) * 48);
        for (KelUint8 &v : pl) v = static_cast<KelUint8>(rng());
    }
    const KelUint8 *planes[4] = {plane[0].data(), plane[1].data(), plane[2].data(), plane[3].data()};
    // Row 16, column 20. The vectors below reach 8 samples sideways and 4 rows up or down, so a
    // 16x16 block and the neighbouring sample a fraction may need stay within 77 by 48.
    const intptr_t off = 16 * p + 20;
    const KelUint8 *at[4] = {planes[0] + off, planes[1] + off, planes[2] + off, planes[3] + off};
    for (const KelInt32 dp : {16, 17, 35, 64})
        for (KelUint32 bt = 0; bt < kelMeBlockTypes; ++bt)
            for (KelInt32 fy = 0; fy < 4; ++fy)
                for (KelInt32 fx = 0; fx < 4; ++fx) {
                    const KelUint32 w = KelTblBlkDim[bt][0], h = KelTblBlkDim[bt][1];
                    const KelMv mv = Mv(4 * static_cast<KelInt32>(rng() % 17) - 32 + fx,
                                        4 * static_cast<KelInt32>(rng() % 9) - 16 + fy);
                    KelUint8 want[256];
                    KelMcLumaBlk_(at, p, mv, want, 16, bt);
                    // One guard byte in front and 17 rows of dp bytes. Blocks have at most 16
                    // rows, so at least one untouched row must remain after them.
                    std::vector<KelUint8> got(static_cast<size_t>(dp) * 17 + 1, 0xA5);
                    // Plane starts and offset are passed separately here, while the pitch-16 form
                    // gets pointers already advanced by the same offset.
                    KelMEQPelPredictAt_(planes, off, p, mv.x, mv.y, got.data() + 1, dp, w, h);
                    for (size_t i = 0; i < got.size(); ++i) {
                        // At i = 0 the subtraction wraps to the largest size_t. The test i >= 1 in
                        // the next line classes that byte as outside, so the wrapped coordinates
                        // have no effect.
                        const size_t y = (i - 1) / static_cast<size_t>(dp), x = (i - 1) % static_cast<size_t>(dp);
                        const bool inside = i >= 1 && y < h && x < w;
                        ASSERT_EQ(got[i], inside ? want[16 * y + x] : 0xA5)
                            << "pitch " << dp << " block type " << bt << " fraction " << fx << "," << fy << " at " << i;
                    }
                }
}

// ---- Shortcuts ----

TEST(KelH264MotionEstimation, EarlySkipNeedsChromaBelowAQuarterOfTheThreshold) {
    NEED_PICTURE();
    const KelUint32 qp = 30, t = KelTblSkipThresh[qp];
    // Both sides of the boundary: a chroma SAD of exactly t >> 2 still skips, one more leads to a
    // search.
    for (KelUint32 chroma : {(t >> 2), (t >> 2) + 1}) {
        Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(s.ok);
        s.layer.earlySkipOn = true;
        // Cb of macroblock 0 differs by `chroma` in total.
        KelUint8 *cb = s.input.chroma[0];
        KelUint32 left = chroma;
        // The total is spread at up to 3 per sample along the 8-wide rows of the block: a total of
        // 10 becomes 3, 3, 3 and 1. Luma is left alone and still matches the reference.
        for (KelUint32 k = 0; left > 0; ++k) {
            KelUint8 &v = cb[(k / 8) * s.input.pitchC + k % 8];
            const KelUint32 d = left < 3 ? left : 3;
            // Each sample moves towards the middle of the range, so it cannot wrap and its
            // difference is exactly d. Otherwise the sum could miss the boundary being tested.
            v = static_cast<KelUint8>(v > 128 ? v - d : v + d);
            left -= d;
        }
        const KelMEContext *me = DecideFirst(s, qp);
        if (chroma == (t >> 2)) {
            EXPECT_EQ(me->sadCalls, 1u) << "skipped after its own cost";
            EXPECT_EQ(s.mbs[0].mbType, 9);
        } else {
            EXPECT_GT(me->sadCalls, 1u) << "chroma SAD " << chroma << " searches";
        }
    }
}

// Above the skip threshold, a skip prediction whose residual quantises to
// nothing is taken as P_Skip without a search when the skip test is on.
TEST(KelH264MotionEstimation, SkipTestTakesAResidualWithoutLevels) {
    NEED_PICTURE();
    struct Case {
        const char *name;
        bool testOn;
        int offset;  // added to the top-left 4x4 luma block over the noise
        KelUint32 noise;  // the picture's background noise level
        bool skipped;
    };
    const Case cases[] = {
        {"under the quantiser and the picture's noise: P_Skip without search", true, 0, 400, true},
        {"the same with the test off: searched", false, 0, 400, false},
        {"a level of 2 left: searched", true, 10, 400, false},
        {"above three quarters of the picture's noise level: searched", true, 0, 300, false},
        {"no noise level in a single layer: P_Skip without search", true, 0, 0, true},
    };
    const KelUint32 qp = 28, seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(s.ok);
        s.layer.earlySkipOn = true;
        s.layer.skipTestOn = c.testOn;
        // With the noise SAD near 256, a level of 400 allows three quarters of it, 300, and the
        // skip is taken; a level of 300 allows 225 and the macroblock is searched.
        s.layer.bgNoiseSad = c.noise;
        // Unit noise on every luma sample: a SAD of 256 (above the threshold
        // of 134) whose transform stays far under the quantiser's step.
        std::mt19937 rng(seed);
        KelUint32 sum = 0;
        for (KelUint32 y = 0; y < 16; ++y)
            for (KelUint32 x = 0; x < 16; ++x) sum += s.input.luma[0][y * s.input.pitchY + x];
        // The sum is compared with 256 samples at mid-grey. A bright block gets the offset
        // subtracted and a dark one added, so that clipping does not swallow it.
        const int sign = sum > 128 * 256 ? -1 : 1;  // the offset away from the nearer end
        for (KelUint32 y = 0; y < 16; ++y)
            for (KelUint32 x = 0; x < 16; ++x) {
                KelUint8 &v = s.input.luma[0][y * s.input.pitchY + x];
                // The offset of 10 on 16 samples adds 160 to the DC coefficient of that 4x4 block.
                // At QP 28 this is about two and a half quantiser steps, enough for a level of 2,
                // while the noise alone stays below one step.
                const int d = ((rng() & 1) ? 1 : -1) + sign * (x < 4 && y < 4 ? c.offset : 0);
                // A sample already at 0 or 255 may lose its noise to the clamp, so without the
                // offset the SAD is at most 256.
                v = static_cast<KelUint8>(std::clamp(v + d, 0, 255));
            }
        // DecideFirst sets the luma QP only, so the chroma QP must be filled in here. The table's
        // index is shifted by KelQpOffsetCMax.
        s.mbs[0].qpC = KelTblQPItoQPC[qp + KelQpOffsetCMax];
        const KelMEContext *me = DecideFirst(s, qp);
        if (c.skipped) {
            // The one SAD is that of the skip prediction itself; a search would have added more.
            EXPECT_EQ(me->sadCalls, 1u) << "skipped after its own cost";
            EXPECT_EQ(s.mbs[0].mbType, 9);
            EXPECT_EQ(s.mbs[0].mode, KEL_CODEC_MB_PSKIP);
        } else {
            EXPECT_GT(me->sadCalls, 1u);
        }
    }
}

TEST(KelH264MotionEstimation, BackgroundShortcuts) {
    NEED_PICTURE();
    struct Case {
        const char *name;
        // Written into the macroblock's analysis record and not measured, so a case can sit
        // exactly on a threshold whatever the picture holds.
        KelUint32 zeroSad;
        bool searchBackground;
        bool exposed;
        KelUint8 wantType;
        bool searched;
        KelUint32 noise = 0;  // the picture's background noise level
    };
    const KelUint32 qp = 28, t = KelTblSkipThresh[qp];
    // A background noise level of 2t is the skip threshold.
    const KelUint32 n = 2 * t;
    // The limit in force is the larger of t and the noise level, and the SAD must be strictly
    // below it: with noise n, n - 1 skips and n does not. A level of t / 2 leaves the limit at t.
    // From the limit on, searchBackground decides between a search and a zero-vector 16x16.
    const Case cases[] = {
        {"below the threshold: P_Skip without search", t - 1, true, false, 9, false},
        {"newly exposed: zero-vector 16x16", t - 1, false, true, 0, false},
        {"above the threshold, no background search", t, false, false, 0, false},
        {"above the threshold, background search", t, true, false, 0, true},
        {"above the threshold, within the background noise: P_Skip", n - 1, true, false, 9, false, n},
        {"newly exposed within the noise: zero-vector 16x16", n - 1, false, true, 0, false, n},
        {"at the background noise, no background search", n, false, false, 0, false, n},
        {"at the background noise, background search", n, true, false, 0, true, n},
        {"noise under the threshold leaves it", t, true, false, 0, true, t / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(s.ok);
        s.layer.searchBackgroundOn = c.searchBackground;
        s.exposed[0] = c.exposed;
        // Marks the macroblock as background, the condition for these shortcuts.
        s.info[0].bgFlags = kelMbBgMask;
        s.info[0].zeroSad = c.zeroSad;
        s.layer.bgNoiseSad = c.noise;
        const KelMEContext *me = DecideFirst(s, qp);
        // Unlike the early skip, which costs its own prediction once, these shortcuts work from
        // the stored SAD and make no SAD call at all.
        EXPECT_EQ(me->sadCalls > 0, c.searched);
        if (!c.searched) {
            EXPECT_EQ(s.mbs[0].mbType, c.wantType);
            EXPECT_TRUE(KelMvZero(&me->mv16x16));
        }
    }
}

// The 8x8 searches run only when the 16x16 match leaves a residual worth
// splitting for: a macroblock that moves as a whole is decided after the
// 16x16 search; one whose input has been scrambled searches its 8x8 blocks.
TEST(KelH264MotionEstimation, SplitSearchOnlyAfterAPoor16x16Match) {
    NEED_PICTURE();
    const KelUint32 qp = 28, seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    for (const bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "moved as a whole");
        Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(8, 4); });
        ASSERT_TRUE(s.ok);
        // With the early skip on, the decision could end before the 16x16 search, and the test
        // would say nothing about the split.
        s.layer.earlySkipOn = false;
        if (scrambled) {
            std::mt19937 rng(seed);
            for (KelUint32 y = 0; y < 16; ++y)
                for (KelUint32 x = 0; x < 16; ++x) s.input.luma[0][y * s.input.pitchY + x] = static_cast<KelUint8>(rng());
        }
        KelInitME(&s.layer, s.slice.get());
        KelMEContext *me = &s.slice->me;
        // A marker no real cost reaches. It is set before DecideFirst prepares the context again,
        // so the test also relies on that preparation leaving these costs alone.
        for (KelUint32 &c : me->costBlk8x8) c = 0xFFFFFFFFu;
        DecideFirst(s, qp);
        const bool searched8x8 = me->costBlk8x8[0] != 0xFFFFFFFFu;
        EXPECT_EQ(searched8x8, scrambled) << "16x16 cost " << me->cost16x16 << " against "
                                          << kelMeSplitSearchThreshFactor * KelTblSkipThresh[qp];
        if (!scrambled) {
            EXPECT_EQ(s.mbs[0].mbType, 0);
            // Quarter samples, after the refinement that the second preparation enables.
            EXPECT_EQ(me->mv16x16.x, 8);
            EXPECT_EQ(me->mv16x16.y, 4);
        }
    }
}

TEST(KelH264MotionEstimation, MergeOfEqual8x8Results) {
    KelMEContext me{};
    KelMb mb{};
    mb.mbType = 3;
    const KelUint32 lambda = 3, cost8[4] = {100, 100, 100, 100};
    for (int k = 0; k < 4; ++k) {
        // Vectors and predictors of the four quarters are equal, so each difference is zero and
        // costs 2 bits.
        for (KelMv &v : me.mv8x8[k]) v = Mv(8, 4);
        me.mvp8x8[k] = Mv(8, 4);
    }
    // The 16x16 search has already costed this vector, so merging the quarters into the same
    // vector could gain nothing and the type stays 3.
    me.mv16x16 = Mv(8, 4);
    KelUint32 c16 = 500, best = 420;
    KelMEIntMerge8x8Blks_(&me, &mb, 420, cost8, &c16, &best, lambda);
    EXPECT_EQ(mb.mbType, 3) << "the 16x16 result already has the vector";
    EXPECT_EQ(best, 420u);
    // Now the quarters agree on a vector that the 16x16 result does not have, so the merge is
    // worth making.
    me.mv16x16 = Mv(0, 0);
    KelMEIntMerge8x8Blks_(&me, &mb, 420, cost8, &c16, &best, lambda);
    EXPECT_EQ(mb.mbType, 0);
    // Three of the four 2-bit differences fall away, 3 * 2 * 3 = 18, and a further 8 bits are
    // saved, 24: 420 - 42 = 378. The SAD is not taken again, since the samples predicted are the
    // same.
    EXPECT_EQ(best, 420u - 3 * 2 * lambda - 8 * lambda);
    EXPECT_EQ(c16, best);
    // Columns equal: 8x16.
    mb.mbType = 3;
    // Quarters 1 and 3 are the right half. They now share (0, 4) while the left half keeps (8, 4),
    // so the columns can merge and the whole cannot. The type was put back to 3 because the
    // previous merge changed it.
    for (KelMv &v : me.mv8x8[1]) v = Mv(0, 4);
    for (KelMv &v : me.mv8x8[3]) v = Mv(0, 4);
    best = 420;
    KelMEIntMerge8x8Blks_(&me, &mb, 420, cost8, &c16, &best, lambda);
    EXPECT_EQ(mb.mbType, 2);
    EXPECT_TRUE(me.mv8x16[1].x == 0 && me.mv8x16[3].y == 4);
}

}  // namespace

namespace {

TEST(KelH264MotionEstimation, StartFromPreAnalysedCosts) {
    NEED_PICTURE();
    Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(12, -8); });
    ASSERT_TRUE(s.ok);
    KelMEContext *me = Ready(s, 10);
    KelMbAnalysis a{};
    a.zeroSad = 900;
    const KelMv pred = Mv(13, -7);
    // The record keeps a pointer, so the vector must live as long as the record is used.
    a.predMv = &pred;
    a.predSad = 10;
    KelMEPredictorResetCandidateList_(me);
    KelMv start;
    me->sadCalls = 0;
    const KelUint32 c = KelMEHmeRcPredictorFind16x16_(me, &a, Mv(0, 0), &start, 2);
    EXPECT_EQ(me->sadCalls, 0u) << "the stored SADs stand for the zero and pre-analysed vectors";
    EXPECT_TRUE(start.x == 3 && start.y == -2) << start.x << "," << start.y;
    // The stored SAD plus lambda times the bits of the unrounded vector: 10 + 2 * (9 + 7) = 42,
    // against 900 + 2 * 2 = 904 for the zero vector. The bits of the rounded (12, -8) would give
    // 46.
    EXPECT_EQ(c, 10u + 2 * (SeLen(-13) + SeLen(7)));
    // With equal SADs the vector's bits decide: 932 against 904, so the search starts at zero.
    a.predSad = 900;
    KelMEHmeRcPredictorFind16x16_(me, &a, Mv(0, 0), &start, 2);
    EXPECT_TRUE(KelMvZero(&start)) << "not strictly cheaper: the zero vector stays";
}

TEST(KelH264MotionEstimation, RefinementSwitches) {
    NEED_PICTURE();
    Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(6, -2); });
    ASSERT_TRUE(s.ok);
    KelMEContext *me = Ready(s, 10);
    me->subPelOn = me->quarterPelOn = 0;
    KelMv got;
    me->sadCalls = 0;
    // With both switches off the diamond refinement hands back the vector and the given cost
    // without a SAD; the round 1000 would not survive a recomputation.
    EXPECT_EQ(KelMEDiaSubPelSearch_(me, Mv(4, 0), &got, 1000, Mv(0, 0), 0, 1), 1000u);
    EXPECT_TRUE(got.x == 4 && got.y == 0);
    EXPECT_EQ(me->sadCalls, 0u);
    const KelUint32 centre = KelMECalculateCost_(me, 4, 0, Mv(0, 0), 0, 1);
    me->sadCalls = 0;
    // The window refinement differs here: its two stages still run, each shrunk to the centre
    // position, which costs a SAD but cannot be strictly cheaper than its own cost.
    EXPECT_EQ(KelMEFullSubPelSearch_(me, Mv(4, 0), &got, centre, Mv(0, 0), 0, 1), centre);
    EXPECT_TRUE(got.x == 4 && got.y == 0) << "the centre never replaces itself";
    EXPECT_EQ(me->sadCalls, 2u) << "only the centre, at each stage";
    me->subPelOn = me->quarterPelOn = 1;
    // From the whole-sample position (8, 0) the motion (6, -2) is one half-sample step away on
    // each axis.
    const KelUint32 c = KelMEDiaSubPelSearch_(me, Mv(8, 0), &got, KelMECalculateCost_(me, 8, 0, Mv(0, 0), 0, 1), Mv(0, 0), 0, 1);
    EXPECT_TRUE(got.x == 6 && got.y == -2) << got.x << "," << got.y;
    // The SAD at the true half-sample motion is zero and lambda is 1, so the cost is just the
    // bits, 7 + 5 = 12.
    EXPECT_EQ(c, SeLen(6) + SeLen(-2));
}

// The sub-sample diamond costs its crosses four at a time (shared rows and
// planes) exactly as one point at a time: the same vector, cost and number
// of SADs for every block type with a four-position kernel, from full- and
// half-sample starts anywhere inside the limits (picture edges included),
// random predictors and lambdas, with and without the one-position
// averaging kernels.
TEST(KelH264MotionEstimation, FourPositionCrossesMatchOneByOne) {
    NEED_PICTURE();
    Scene s(Picture(), kW, kH, [](KelUint32 x, KelUint32 y) {
        return Mv(5 * static_cast<KelInt32>(x) - 7, 3 - 6 * static_cast<KelInt32>(y));
    });
    ASSERT_TRUE(s.ok);
    const KelUint32 seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Part {
        KelUint32 bt, ox, oy;
    };
    // Block types with offsets in the macroblock. Apart from 16x16 the blocks lie away from the
    // top-left corner, so an offset left out of the pointers would show.
    const Part parts[] = {{0, 0, 0}, {1, 0, 8}, {2, 8, 0}, {3, 8, 8}, {6, 4, 12}};
    for (int trial = 0; trial < 400; ++trial) {
        const KelUint32 mbIdx = static_cast<KelUint32>(rng() % s.layer.numMbs);
        const Part &p = parts[trial % 5];
        // Prepared again in each trial because the trials clear kernel pointers; the check on
        // sadX4 below confirms that they are back.
        KelMEContext *me = Ready(s, mbIdx);
        Block{&s, mbIdx}.Point(p.bt, p.ox, p.oy);
        me->subPelOn = me->quarterPelOn = 1;
        ASSERT_TRUE(me->sadX4[p.bt] != nullptr);
        // The limits are whole samples and include both ends, hence the + 1. The start is drawn
        // over the full span, positions on the limits too.
        const KelInt32 spanX = me->intMax.x - me->intMin.x + 1, spanY = me->intMax.y - me->intMin.y + 1;
        KelMv start = Mv(4 * (me->intMin.x + static_cast<KelInt32>(rng() % static_cast<KelUint32>(spanX))),
                         4 * (me->intMin.y + static_cast<KelInt32>(rng() % static_cast<KelUint32>(spanY))));
        // A half-sample start (its points half a sample further) inside the limits.
        if (trial % 3 == 1 && start.x < 4 * me->intMax.x) start.x = static_cast<KelInt16>(start.x + 2);
        // The start is a multiple of 4, so when it is below the limit, 2 more still lies inside.
        // The conditions on x and y meet in trials 1, 13, 25 and so on, which start half a sample
        // off on both axes.
        if (trial % 4 == 1 && start.y < 4 * me->intMax.y) start.y = static_cast<KelInt16>(start.y + 2);
        const KelMv mvp = Mv(static_cast<KelInt32>(rng() % 97) - 48, static_cast<KelInt32>(rng() % 97) - 48);
        const KelUint32 lambda = 1 + static_cast<KelUint32>(rng() % 60);
        if (trial % 7 == 3) me->sadAvg[p.bt] = nullptr;  // averaged into qpelBlock, then one SAD
        const KelUint32 startCost = KelMECalculateCost_(me, start.x, start.y, mvp, p.bt, lambda);
        KelMv four{}, one{};
        me->sadCalls = 0;
        const KelUint32 c4 = KelMEDiaSubPelSearch_(me, start, &four, startCost, mvp, p.bt, lambda);
        const KelUint32 calls4 = me->sadCalls;
        // Clearing this one pointer makes the second run cost its points singly. Start, cost,
        // predictor and averaging kernel stay the same, so a difference can only come from the
        // grouping.
        me->sadX4[p.bt] = nullptr;
        me->sadCalls = 0;
        const KelUint32 c1 = KelMEDiaSubPelSearch_(me, start, &one, startCost, mvp, p.bt, lambda);
        ASSERT_EQ(c4, c1) << "trial " << trial << " block type " << p.bt;
        ASSERT_TRUE(KelMvIsEqual_(&four, &one))
            << "trial " << trial << " block type " << p.bt << ": " << four.x << "," << four.y << " vs " << one.x << ","
            << one.y;
        ASSERT_EQ(calls4, me->sadCalls) << "trial " << trial;
    }
}

TEST(KelH264MotionEstimation, InheritedMotionSads) {
    NEED_PICTURE();
    Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(8, 4); });
    ASSERT_TRUE(s.ok);
    KelMb &mb = s.mbs[10];
    mb.mbType = 1;
    // Blocks are in block-scan order, so 0 to 7 form the upper half and 8 to 15 the lower: two
    // 16x8 partitions, the upper one with the true motion.
    for (KelUint32 b = 0; b < 16; ++b) mb.mv[b] = b < 8 ? Mv(8, 4) : Mv(0, 0);
    KelInitME(&s.layer, s.slice.get());
    // Set to the reference in use beforehand, so that the reset to null can be seen.
    s.layer.zeroSadRef = s.layer.frameList->refList[0][0];
    KelMECalculateSadOfHmeMvEnhLyr_(&s.layer, &s.slice->me, 10);
    EXPECT_EQ(s.layer.zeroSadRef, nullptr) << "a zero-vector SAD replaced: the layer's mark goes";
    const KelMbAnalysis &a = s.info[10];
    EXPECT_EQ(a.inheritedSad[0], 0u) << "the upper half moves with the picture";
    // The SADs are stored under the first block of each partition, 0 and 8. The lower half stays
    // at the zero vector although its content moved.
    EXPECT_GT(a.inheritedSad[8], 0u);
    EXPECT_EQ(a.zeroSad, a.inheritedSad[0] + a.inheritedSad[8]);
}

}  // namespace

namespace {

// A decoder rebuilds every vector as its predictor plus the coded
// difference: walk each decided macroblock's partitions as a decoder does.
// Motion differs per 8x8 block, so every shape and sub-shape is decided; the
// compensation of each equals the decoder's prediction.
TEST(KelH264MotionEstimation, DifferencesRebuildTheVectors) {
    NEED_PICTURE();
    const KelUint32 seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelMv> motion(kW / 16 * (kH / 16));
    for (KelMv &m : motion) m = Mv(static_cast<KelInt32>(rng() % 61) - 30, static_cast<KelInt32>(rng() % 61) - 30);
    // Per 8x8 block: a macroblock's own vector, split by halves or quarters.
    std::vector<KelUint32> split(motion.size());
    // The pattern per macroblock: 0 moves as one, 1 gives the right half another vector, 2 the
    // lower half, 3 each quarter its own.
    for (KelUint32 &v : split) v = rng() % 4;
    auto at8 = [&](KelUint32 bx, KelUint32 by) {
        const KelUint32 k = (by / 2) * (kW / 16) + bx / 2;
        const KelMv m = motion[k];
        // In quarter samples. Pattern 3 gives x offsets of 0 and 4 in the upper row and 2 and 6 in
        // the lower one, four different vectors.
        const KelInt16 dx = static_cast<KelInt16>(split[k] == 1 ? 4 * (bx & 1) : split[k] == 3 ? 4 * (bx & 1) + 2 * (by & 1) : 0);
        const KelInt16 dy = static_cast<KelInt16>(split[k] == 2 ? -4 * (by & 1) : 0);
        return Mv(m.x + dx, m.y + dy);
    };
    // Indexed by the decided type, the largest being 9. The counts run over both settings of
    // nonSqr, as the checks at the end look at the sum.
    KelUint32 shapes[10] = {}, subShapes[4] = {};
    for (KelUint32 nonSqr : {1u, 2u}) {
        Scene s(Picture(), kW, kH, [&](KelUint32 x, KelUint32 y) { return motion[y * (kW / 16) + x]; });
        ASSERT_TRUE(s.ok);
        for (KelUint32 by = 0; by < kH / 8; ++by)
            for (KelUint32 bx = 0; bx < kW / 8; ++bx) {
                const KelMv v = at8(bx, by);
                // The scene moved whole macroblocks; this overwrites its input with 8x8 blocks,
                // each interpolated from the reference at its own vector, so an exact prediction
                // exists for the intended split.
                KelInterpolateLumaAt(s.ref.luma[0], static_cast<KelInt32>(s.ref.pitchY), kW, kH, 8 * bx, 8 * by, v.x, v.y,
                                     s.input.luma[0] + 8 * by * s.input.pitchY + 8 * bx,
                                     static_cast<KelInt32>(s.input.pitchY), 8, 8);
                for (int c = 0; c < 2; ++c)
                    KelInterpolateChromaAt(s.ref.chroma[c], static_cast<KelInt32>(s.ref.pitchC), kW / 2, kH / 2, 4 * bx,
                                           4 * by, v.x, v.y, s.input.chroma[c] + 4 * by * s.input.pitchC + 4 * bx,
                                           static_cast<KelInt32>(s.input.pitchC), 4, 4);
            }
        // The border still repeats the samples from before the overwrite, so it is extended anew.
        KelImagePad(&s.input);
        s.layer.meNonSqrBlkMode = nonSqr;
        s.layer.use4x4 = true;
        std::vector<KelUint8> pred, predC;
        s.Decide(24, &pred, &predC);
        ExpectDecoderPrediction(s, pred, predC);
        struct Part {
            // part is the 8x8 quarter in which the partition begins and sub the 4x4 block inside
            // that quarter.
            KelUint32 shape, part, sub, cOffset, w, h;  // w, h in 4x4 blocks
        };
        for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
            const KelMb &mb = s.mbs[k];
            ++shapes[mb.mbType];
            if (mb.mbType == 4)
                for (KelUint8 t : mb.subMbType) ++subShapes[t];
            // A skipped macroblock has no coded differences to add up.
            if (mb.mbType == 9) continue;
            KelMv cache[30];
            KelInt16 refs[12];
            // Fills in the neighbouring macroblocks' vectors. Those of the current one are added
            // partition by partition below, as a decoder comes to know them.
            KelInitNeighborMbCavlc(&mb, KelH264EncTest::Flags(k, s.wMbs), s.wMbs, cache, refs);
            std::vector<Part> parts;
            // The partitions must be listed in decoding order, because the prediction of a later
            // one uses the vectors of those before it.
            switch (mb.mbType) {
            case 0: parts.push_back({0, 0, 0, 0, 4, 4}); break;
            // The lower 16x8 half begins in quarter 2, which is block 8; the right 8x16 half in
            // quarter 1, which is block 4.
            case 1: parts = {{KEL_MVP_SHAPE_16x8, 0, 0, 0, 4, 2}, {KEL_MVP_SHAPE_16x8, 2, 0, 0, 4, 2}}; break;
            case 2: parts = {{KEL_MVP_SHAPE_8x16, 0, 0, 1, 2, 4}, {KEL_MVP_SHAPE_8x16, 1, 0, 1, 2, 4}}; break;
            default:
                for (KelUint32 p = 0; p < 4; ++p) switch (mb.subMbType[p]) {
                    case 0: parts.push_back({3, p, 0, 1, 2, 2}); break;
                    // Two 8x4 parts begin at blocks 0 and 2 of the quarter; the 4x8 parts of the
                    // next case at blocks 0 and 1.
                    case 1: parts.push_back({4, p, 0, 1, 2, 1}), parts.push_back({4, p, 2, 1, 2, 1}); break;
                    case 2: parts.push_back({5, p, 0, 0, 1, 2}), parts.push_back({5, p, 1, 0, 1, 2}); break;
                    default:
                        for (KelUint32 q = 0; q < 4; ++q) parts.push_back({6, p, q, 0, 1, 1});
                    }
            }
            for (const Part &pt : parts) {
                const KelUint32 blk0 = 4 * pt.part + pt.sub;
                KelMv pred;
                if (pt.shape == 0)
                    KelDeriveMVP16x16(cache, refs, 0, &pred);
                else
                    KelDeriveMVP(cache, refs, pt.shape, 0, pt.part, pt.sub, pt.cOffset, &pred);
                const KelMv want = mb.mv[blk0];
                // The sum is formed in int, so a difference that relied on 16-bit wrapping would
                // fail here.
                ASSERT_EQ(pred.x + mb.mvd[blk0].x, want.x) << "mb " << k << " type " << int(mb.mbType) << " block " << blk0;
                ASSERT_EQ(pred.y + mb.mvd[blk0].y, want.y) << "mb " << k << " block " << blk0;
                // The inverse of BlkOf: block 14 gives column 2 * 1 + 0 = 2 and row 2 * 1 + 1 = 3.
                // The operators bind as (blk0 >> 2) & 1.
                const KelUint32 bx0 = 2 * (blk0 >> 2 & 1) + (blk0 & 1), by0 = 2 * (blk0 >> 3) + (blk0 >> 1 & 1);
                for (KelUint32 b = 0; b < 16; ++b) {
                    const KelUint32 bx = 2 * (b >> 2 & 1) + (b & 1), by = 2 * (b >> 3) + (b >> 1 & 1);
                    if (bx < bx0 || bx >= bx0 + pt.w || by < by0 || by >= by0 + pt.h) continue;
                    ASSERT_TRUE(mb.mv[b].x == want.x && mb.mv[b].y == want.y) << "mb " << k << " block " << b;
                    // Written after the partition's prediction was derived and before the next
                    // one's, which may have this block as its neighbour. The table gives the slot
                    // before the block's own, hence the + 1.
                    cache[KelTblMVAIdx[b] + 1] = want;
                }
            }
        }
    }
    // The counts go into the failure messages, so a random picture that yields too few shapes can
    // be judged from the log.
    std::string seen;
    for (KelUint32 t : {0u, 1u, 2u, 4u, 9u}) seen += " type " + std::to_string(t) + ": " + std::to_string(shapes[t]);
    for (KelUint32 t = 0; t < 4; ++t) seen += " sub " + std::to_string(t) + ": " + std::to_string(subShapes[t]);
    // Guards against a hollow pass: the walk above proves little unless 8x8 macroblocks, smaller
    // sub-shapes and 16x8 or 8x16 halves were really decided.
    EXPECT_GT(shapes[4], 0u) << seen;
    EXPECT_GT(subShapes[1] + subShapes[2] + subShapes[3], 0u) << seen;
    EXPECT_GT(shapes[1] + shapes[2], 0u) << seen;
}

}  // namespace

namespace {

TEST(KelH264MotionEstimation, OneCandidateAtEitherPitch) {
    NEED_PICTURE();
    Scene s(Picture(), kW, kH, [](KelUint32, KelUint32) { return Mv(8, -4); });
    ASSERT_TRUE(s.ok);
    KelMEContext *me = Ready(s, 10);
    KelUint32 best = UINT32_MAX;
    KelMv at{};
    // The position (2, -1) is in whole samples and equals the predictor (8, -4) in quarters, so
    // both differences are zero. The starting best is the largest value, which a real cost goes
    // below.
    EXPECT_TRUE(KelMEIntSearchOneBlk_(me, Mv(8, -4), 0, 3, 2, -1, &best, &at));
    EXPECT_EQ(best, 3u * 2) << "zero SAD at the motion, 1-bit differences";
    EXPECT_FALSE(KelMEIntSearchOneBlk_(me, Mv(8, -4), 0, 3, 2, -1, &best, &at)) << "equal is not cheaper";
    // The input itself as the reference, at its own pitch: zero SAD at (0, 0).
    me->refPlane[0] = me->orgBlock;
    // The best cost is raised again first; with the 6 from above still in it, the equal cost here
    // would be refused.
    best = UINT32_MAX;
    EXPECT_TRUE(KelMEIntSearchOneBlkInOrgFrame_(me, Mv(0, 0), 0, 3, 0, 0, &best, &at));
    EXPECT_EQ(best, 3u * 2);
    // One sample to the right the x difference is 4 quarters and takes 7 bits, so the rate alone
    // is 3 * (7 + 1) = 24 against the best of 6. The position loses whatever its SAD is.
    EXPECT_FALSE(KelMEIntSearchOneBlkInOrgFrame_(me, Mv(0, 0), 0, 3, 1, 0, &best, &at));
}

}  // namespace
