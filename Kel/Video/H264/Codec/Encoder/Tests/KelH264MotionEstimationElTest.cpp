// Pre-analysis (background clean-up and propagation), the hierarchical
// pre-search (pyramid, sparse search, completion) and the enhancement-layer
// decision over known motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264MeTestSupport.h"

using KelH264MeTest::Pyramid;
using KelH264MeTest::Scene;

namespace {

// Narrows integer arithmetic to the 16-bit parts of a vector, so a caller can pass a product such
// as 4 * -16 without casts; the values must fit 16 bits. The unit is the caller's: quarter samples
// for macroblock vectors and scene motion, whole samples of the level for the vectors of a pyramid
// level.
KelMv Mv(KelInt32 x, KelInt32 y) { return {static_cast<KelInt16>(x), static_cast<KelInt16>(y)}; }

// The picture is textured, not of one grey level: it is the synthetic gradient with noise. The
// seed is fixed at 3, so two scenes of one size get the same samples, and with zero motion the
// input equals the reference.
std::vector<KelUint8> Flat(KelUint32 w, KelUint32 h) { return KelH264MeTest::Synthetic(w, h, 3); }

// ---- Background clean-up ----

struct CleanUpCase {
    const char *name;
    // Character k is macroblock k in raster order, so characters 0 to 2 are the top row.
    const char *before;  // rows of '1' (background) and '0', 3 x 3
    const char *after;
};

// Writes a 3 x 3 pattern into the records, runs the pre-analysis on this one layer and reads the
// pattern back as a string. The scenes have zero motion, so the zero-vector SADs filled by the
// same call must come out as 0.
TEST(KelH264MePreAnalysis, BackgroundCleanUp) {
    // The third case needs the clean-up to work in place. Macroblock 0 has only a right and a
    // lower neighbour, both background, so it turns first. Macroblocks 1 and 3 then see it as
    // background and keep their marks; judged by the old pattern, each would have non-background
    // on both sides of one axis and lose its mark.
    const CleanUpCase cases[] = {
        {"a lone background macroblock between non-background ones loses it", "000010000", "000000000"},
        {"a lone non-background macroblock among background becomes background", "111101111", "111111111"},
        {"a corner follows its two neighbours; later ones see the change", "010100000", "110100000"},
        {"every existing neighbour background: both middles of the edges turn", "101111101", "111111111"},
    };
    for (const CleanUpCase &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(Flat(48, 48), 48, 48, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(s.ok);
        // The three low bits together mean background and bit 3 is a separate mark. It is set on
        // background and non-background macroblocks alike, so the check below proves it survives
        // both clearing and setting.
        for (KelUint32 k = 0; k < 9; ++k) s.info[k].bgFlags = c.before[k] == '1' ? 0x0F : 0x08;
        KelH264EncSLyrData *layers[1] = {&s.layer};
        // The ranges are inclusive and indexed by layer, so 0 to 8 covers the nine macroblocks.
        const KelUint32 first[1] = {0}, last[1] = {8};
        KelSetBgdBl_(layers, 0, first, last);
        std::string got;
        for (KelUint32 k = 0; k < 9; ++k) {
            got += KelMbAnalysisIsBackground(&s.info[k]) ? '1' : '0';
            EXPECT_TRUE(s.info[k].bgFlags & kelMbBgFilterMark) << "bit 3 survives";
        }
        EXPECT_EQ(got, c.after);
        // The zero-vector SAD of every macroblock (input equals reference).
        for (KelUint32 k = 0; k < 9; ++k) EXPECT_EQ(s.info[k].zeroSad, 0u);
    }
}

// The clean-up as one macroblock after the other with every neighbour
// looked up (what the row-wise clean-up must match, marks carried forward).
void CleanUpReference(std::vector<KelUint8> &flags, KelUint32 w, KelUint32 h, KelUint32 first, KelUint32 last) {
    // Background needs the whole mask; a partial mark counts as none. The lambda reads the flags
    // as they stand, so a macroblock sees what the loop has already changed above it and to its
    // left.
    const auto bg = [&](KelUint32 j) { return (flags[j] & kelMbBgMask) == kelMbBgMask; };
    // The range limits which macroblocks are written, not which are read: with a width of 6 and a
    // range from 5 to 6, macroblock 6 still looks at macroblock 0 above it. A last index beyond
    // the picture stops at the picture's end.
    for (KelUint32 i = first; i <= last && i < w * h; ++i) {
        const KelUint32 x = i % w, y = i / w;
        const bool hasUp = y > 0, hasDown = y + 1 < h, hasLeft = x > 0, hasRight = x + 1 < w;
        // A missing neighbour counts as background here, which lets edges and corners fill in. In
        // a 1 x 1 picture an unmarked macroblock therefore becomes background, having no neighbour
        // to object.
        const bool up = !hasUp || bg(i - w), down = !hasDown || bg(i + w);
        const bool left = !hasLeft || bg(i - 1), right = !hasRight || bg(i + 1);
        // Losing the mark is stricter about edges: both neighbours of one axis must exist and both
        // be non-background. A macroblock in the left column can lose it only through its upper
        // and lower neighbours. Clearing leaves the filter mark alone.
        if (bg(i)) {
            if ((hasUp && hasDown && !up && !down) || (hasLeft && hasRight && !left && !right))
                flags[i] &= kelMbBgFilterMark;
        } else if (up && down && left && right) {
            // Adds the full mask, so a partial mark is completed and the filter mark stays as it
            // was.
            flags[i] |= kelMbBgMask;
        }
    }
}

// Compares the pre-analysis with the plain walk above on random flags. The flags must match bit
// for bit, the filter mark and partial marks included, and so must macroblocks outside the range,
// which neither side may alter.
TEST(KelH264MePreAnalysis, BackgroundCleanUpMatchesTheReferenceOverShapesAndRanges) {
    struct Case {
        KelUint32 w, h;
        KelUint32 first, last;  // last beyond the picture: to its end
    };
    // The shapes include single rows and columns, where one axis has no neighbours, and widths
    // just above 64 and 128. The ranges include ones that begin or end inside a row and ones that
    // run past the picture: 5 x 1 with last 99 ends at macroblock 4.
    const Case cases[] = {{1, 1, 0, 0},  {1, 5, 0, 99}, {5, 1, 0, 99}, {2, 2, 0, 3},  {2, 3, 1, 4},
                          {6, 4, 0, 23}, {6, 4, 3, 20}, {6, 4, 5, 6},  {6, 4, 11, 99}, {7, 5, 0, 34},
                          {64, 3, 0, 99}, {65, 3, 0, 999}, {130, 3, 70, 330}, {129, 2, 0, 999}};
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " from " + std::to_string(c.first) + " to " +
                     std::to_string(c.last));
        // One scene serves the 40 trials of a shape, since each trial overwrites the flags of the
        // whole picture.
        Scene s(Flat(16 * c.w, 16 * c.h), 16 * c.w, 16 * c.h, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(s.ok);
        for (KelUint32 trial = 0; trial < 40; ++trial) {
            // Mostly whole marks, some partial ones (not background) and
            // the filter mark on and off.
            std::vector<KelUint8> flags(c.w * c.h);
            for (KelUint8 &f : flags) {
                const KelUint32 r = rng() % 8;
                // Half the macroblocks get the whole mask, a quarter none, and a quarter a value
                // from 0 to 6. The remainder by 7 can never set the three bits together, so that
                // last group is never background.
                f = static_cast<KelUint8>((r < 4 ? kelMbBgMask : r < 6 ? 0 : rng() % 7) | (rng() % 2 ? kelMbBgFilterMark : 0));
            }
            // The records must be filled before the reference walk, which changes the flags in
            // place and leaves the expected result in the same vector.
            for (KelUint32 k = 0; k < flags.size(); ++k) s.info[k].bgFlags = flags[k];
            CleanUpReference(flags, c.w, c.h, c.first, c.last);
            KelH264EncSLyrData *layers[1] = {&s.layer};
            const KelUint32 first[1] = {c.first}, last[1] = {c.last};
            KelSetBgdBl_(layers, 0, first, last);
            // Stops at the first difference, because the clean-up carries changes forward and one
            // wrong macroblock can make later ones differ too.
            for (KelUint32 k = 0; k < flags.size(); ++k) ASSERT_EQ(s.info[k].bgFlags, flags[k]) << "macroblock " << k;
        }
    }
}

// Links a one-macroblock layer below a four-macroblock one and runs the pre-analysis over both.
// The decision is taken from the four upper macroblocks, lands in the lower one and comes back up,
// so the four end with the lower one's state.
TEST(KelH264MePreAnalysis, BackgroundPropagatesDownTheChain) {
    struct Case {
        const char *name;
        const char *upper;  // 2 x 2 over one lower macroblock
        bool lowerBg;
        KelInt32 lowerCounter, upperCounter;  // after the step (temporal layer 0)
    };
    // The lowest layer counts twice: once down the chain, once as the layer
    // without a lower one.
    const Case cases[] = {{"all four background", "1111", true, 5, 4}, {"two moving", "1100", false, 0, 0}};
    // With four background macroblocks the lower counter goes from 3 to 5 and the upper ones end
    // at 4, one above the lower one's start; their own -3 leaves no trace. With two moving, both
    // counters fall to 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene lo(Flat(16, 16), 16, 16, [](KelUint32, KelUint32) { return Mv(0, 0); });
        Scene up(Flat(32, 32), 32, 32, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(lo.ok && up.ok);
        for (KelUint32 k = 0; k < 4; ++k) {
            up.info[k].bgFlags = c.upper[k] == '1' ? 0x07 : 0;
            up.info[k].bgRefreshLevel = -3;
        }
        lo.info[0].bgRefreshLevel = 3;
        lo.layer.temporalId = 0;
        // The chain is linked both ways. The array runs from the lowest layer up, and the number
        // passed to the call is the index of the highest layer: 1 here, 0 in the tests with a
        // single layer.
        lo.layer.upper = &up.layer;
        up.layer.lower = &lo.layer;
        KelH264EncSLyrData *layers[2] = {&lo.layer, &up.layer};
        const KelUint32 first[2] = {0, 0}, last[2] = {0, 3};
        KelSetBgdBl_(layers, 1, first, last);
        EXPECT_EQ(KelMbAnalysisIsBackground(&lo.info[0]), c.lowerBg);
        EXPECT_EQ(lo.info[0].bgRefreshLevel, c.lowerCounter);
        for (KelUint32 k = 0; k < 4; ++k) {
            EXPECT_EQ(up.info[k].bgRefreshLevel, c.upperCounter);
            // Compared with the lower layer's outcome and not with the pattern: in the second case
            // upper macroblocks 0 and 1 start as background and must lose it.
            EXPECT_EQ(KelMbAnalysisIsBackground(&up.info[k]), c.lowerBg);
        }
    }
}

// The noise level the decisions read: the mean zero-vector SAD of the
// background macroblocks only, none when fewer than an eighth are background.
TEST(KelH264MePreAnalysis, BackgroundNoiseSadIsTheMeanOverBackground) {
    struct Case {
        const char *name;
        const char *bg;  // 4 x 4 macroblocks, '1' background
        KelUint32 expected;
    };
    // Each sample of a row of macroblocks differs from the reference by the
    // row's step: 1, 3, 20 and 20 (zero-vector SADs 256, 768, 5,120).
    const Case cases[] = {
        {"two background rows of 256 and 768", "1111111100000000", 512},
        {"one background macroblock of 16: too few", "1000000000000000", 0},
        {"two of 16 (an eighth): counted", "1100000000000000", 256},
        {"no background", "0000000000000000", 0},
    };
    // One step per row of macroblocks, so a zero-vector SAD is 256 times the row's step. The first
    // case then averages four SADs of 256 and four of 768 to 512; the two rows of step 20 are not
    // background and would raise the mean if they were counted.
    const KelUint32 step[4] = {1, 3, 20, 20};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(Flat(64, 64), 64, 64, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(s.ok);
        for (KelUint32 y = 0; y < 64; ++y)
            for (KelUint32 x = 0; x < 64; ++x) {
                KelUint8 &v = s.input.luma[0][y * s.input.pitchY + x];
                const KelUint8 r = s.ref.luma[0][y * s.ref.pitchY + x];
                ASSERT_EQ(v, r);
                // Moves towards the middle of the range, so the 8-bit value never wraps and the
                // difference is exactly the step: with step 20, 127 becomes 147 and 128 becomes
                // 108.
                v = static_cast<KelUint8>(r < 128 ? r + step[y / 16] : r - step[y / 16]);
            }
        for (KelUint32 k = 0; k < 16; ++k) s.info[k].bgFlags = c.bg[k] == '1' ? 0x0F : 0x08;
        // A value no case expects, so a result of 0 shows that the call wrote it and did not leave
        // the field alone.
        s.layer.bgNoiseSad = 12345;
        KelH264EncSLyrData *layers[1] = {&s.layer};
        const KelUint32 first[1] = {0}, last[1] = {15};
        KelSetBgdBl_(layers, 0, first, last);
        // The patterns must pass through the clean-up unchanged, or the mean would be over other
        // macroblocks than the case names. The lone one at macroblock 0 survives because a corner
        // has no two neighbours on one axis.
        for (KelUint32 k = 0; k < 16; ++k)
            ASSERT_EQ(KelMbAnalysisIsBackground(&s.info[k]), c.bg[k] == '1') << "the clean-up keeps the pattern " << k;
        EXPECT_EQ(s.info[0].zeroSad, 256 * step[0]);
        EXPECT_EQ(s.layer.bgNoiseSad, c.expected);
    }
}

// The coding takes the zero-vector SADs from the pre-analysis only when they
// cover every macroblock against the reference it names.
TEST(KelH264MePreAnalysis, ZeroSadsNameTheirReferenceWhenComplete) {
    struct Case {
        const char *name;
        KelUint32 first, last;
        bool withRef, recorded;
    };
    const Case cases[] = {
        {"the whole picture", 0, 15, true, true},
        {"a range beyond the picture still covers it", 0, 40, true, true},
        {"a range from the second macroblock", 1, 15, true, false},
        {"a range short of the last macroblock", 0, 14, true, false},
        {"no reference (an IDR picture)", 0, 15, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(Flat(64, 64), 64, 64, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(s.ok);
        // The scene puts its reference picture first in list 0; emptying the entry leaves the
        // pre-analysis nothing to measure against.
        if (!c.withRef) s.layer.frameList->refList[0][0] = nullptr;
        // Cleared first, so a pointer found afterwards was set by this call.
        s.layer.zeroSadRef = nullptr;
        KelH264EncSLyrData *layers[1] = {&s.layer};
        const KelUint32 first[1] = {c.first}, last[1] = {c.last};
        KelSetBgdBl_(layers, 0, first, last);
        EXPECT_EQ(s.layer.zeroSadRef, c.recorded ? &s.ref : nullptr);
    }
}

TEST(KelH264MePreAnalysis, PredictedSadTakesTheCheaperVector) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(64, 48, 3);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    // The motion is two samples right and one up, a whole-sample vector, so the input matches the
    // reference exactly there and the SAD is 0.
    Scene s(pic, 64, 48, [](KelUint32, KelUint32) { return Mv(8, -4); });
    ASSERT_TRUE(s.ok);
    KelH264EncSLyrData *layers[1] = {&s.layer};
    const KelUint32 first[1] = {0}, last[1] = {s.layer.numMbs - 1};
    // Must come before the prediction pass: it fills the zero-vector SADs that the pass compares
    // with.
    KelSetBgdBl_(layers, 0, first, last);
    for (KelUint32 k = 0; k < s.layer.numMbs; ++k) s.mbs[k].mv[0] = k == 0 ? Mv(2, 3) : Mv(8, -4);
    // Set after the pre-analysis, whose clean-up rewrites these flags and could drop a single mark
    // placed earlier.
    s.info[1].bgFlags = kelMbBgMask;  // background: zero vector kept
    KelMEFindPredSadBlPic_(&s.layer, &s.slice->me, 0, s.layer.numMbs - 1);
    EXPECT_EQ(s.info[0].predMv, nullptr) << "a vector inside 0..3 is not tried";
    EXPECT_EQ(s.info[1].predMv, nullptr);
    EXPECT_EQ(s.info[1].predSad, s.info[1].zeroSad);
    for (KelUint32 k = 2; k < s.layer.numMbs; ++k) {
        EXPECT_EQ(s.info[k].predSad, 0u) << k;
        // The record points at the macroblock's own vector and holds no copy, so a later change of
        // that vector shows through the pointer.
        EXPECT_EQ(s.info[k].predMv, &s.mbs[k].mv[0]);
    }
}

// ---- Hierarchical pre-search ----

TEST(KelH264MeHme, PyramidIsTheTwoByTwoAverage) {
    Scene s(KelH264MeTest::Synthetic(64, 48, 9), 64, 48, [](KelUint32, KelUint32) { return Mv(0, 0); });
    ASSERT_TRUE(s.ok);
    Pyramid p(s, 2, 1, 4, 26);
    ASSERT_TRUE(p.ok);
    const KelImage *a = p.inChain, *b = p.inChain->hmeLower;
    ASSERT_TRUE(a->width == 32 && a->height == 24 && b->width == 16 && b->height == 12);
    // The pitch is cast to a signed type so that negative coordinates reach into the border; with
    // an unsigned pitch a negative row would turn into a huge offset.
    auto at = [](const KelImage *i, KelInt32 x, KelInt32 y) { return i->luma[0][y * static_cast<KelInt32>(i->pitchY) + x]; };
    for (KelInt32 y = 0; y < 24; ++y)
        for (KelInt32 x = 0; x < 32; ++x) {
            const KelImage *in = &s.input;
            // The 2 added before the shift rounds to nearest, halves up: samples 10, 11, 11 and 11
            // sum to 43, and 45 >> 2 is 11, where plain truncation would give 10.
            const int want = (at(in, 2 * x, 2 * y) + at(in, 2 * x + 1, 2 * y) + at(in, 2 * x, 2 * y + 1) +
                              at(in, 2 * x + 1, 2 * y + 1) + 2) >> 2;
            ASSERT_EQ(at(a, x, y), want) << x << "," << y;
        }
    EXPECT_EQ(at(b, -5, -7), at(b, 0, 0)) << "the border is padded";
    // The coarsest picture is 16 samples wide and the search blocks are 4 x 4, which makes 4
    // blocks in a row.
    EXPECT_EQ(p.level0.coarser->width, 4u);
    EXPECT_EQ(p.level0.coarser->rangeX, 4);
    // With two levels the configured range belongs to the coarsest one; the finer level gets 0.
    EXPECT_EQ(p.level0.rangeX, 0);
    // Reconfiguring to one level releases the other.
    EXPECT_EQ(KelMEHmeSetParameters_(&p.level0, 2, 2, 6, 6, 1), 0);
    EXPECT_EQ(p.level0.coarser, nullptr);
    EXPECT_EQ(p.level0.sparseX, 2u);
    // With a grid step of 2, block 1 of the first row is off the grid and block 2 is on it.
    EXPECT_EQ(p.level0.onGrid[1], 0);
    EXPECT_EQ(p.level0.onGrid[2], 1);
    // Going back to two levels has to build the coarser level again, since the call before
    // released it.
    EXPECT_EQ(KelMEHmeSetParameters_(&p.level0, 1, 1, 4, 4, 2), 0);
    ASSERT_NE(p.level0.coarser, nullptr);
    // The same settings again leave the levels as they stand; any new one
    // reconfigures them.
    const KelMEHmeLevel *coarser = p.level0.coarser;
    EXPECT_EQ(KelMEHmeSetParameters_(&p.level0, 1, 1, 4, 4, 2), 0);
    EXPECT_EQ(p.level0.coarser, coarser);
    EXPECT_EQ(p.level0.coarser->onGrid[1], 1);
    EXPECT_EQ(KelMEHmeSetParameters_(&p.level0, 2, 2, 4, 4, 2), 0);
    EXPECT_EQ(p.level0.coarser->onGrid[1], 0);
    // Only the vertical range differs from the call before, so a comparison of settings that
    // skipped it would leave the old 4 in place.
    EXPECT_EQ(KelMEHmeSetParameters_(&p.level0, 2, 2, 4, 5, 2), 0);
    EXPECT_EQ(p.level0.coarser->rangeY, 5);
}

TEST(KelH264MeHme, AllBackgroundLeavesZeroVectors) {
    // The input really moves by three samples right and two down, so a search that ignored the
    // background marks would have a non-zero vector to find.
    Scene s(KelH264MeTest::Synthetic(64, 48, 4), 64, 48, [](KelUint32, KelUint32) { return Mv(12, 8); });
    ASSERT_TRUE(s.ok);
    for (KelMbAnalysis &a : s.info) a.bgFlags = kelMbBgMask;
    for (KelUint32 levels : {1u, 2u}) {
        Pyramid p(s, levels, 2, 4, 26);
        ASSERT_TRUE(p.ok);
        // Non-zero vectors to start with, so the zeros checked below must have been written by the
        // run and not left over from the scene or the previous level count.
        for (KelMb &mb : s.mbs) mb.mv[0] = Mv(5, 5);
        p.Run();
        for (const KelMb &mb : s.mbs) {
            EXPECT_EQ(mb.mbType, 0);
            for (const KelMv &v : mb.mv) EXPECT_TRUE(KelMvZero(&v));
        }
    }
}

TEST(KelH264MeHme, FindsKnownMotionAndFeedsTheDecision) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(128, 96, 11);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    struct Case {
        KelUint32 levels, sparse;
    };
    for (const Case c : {Case{1, 1}, Case{1, 2}, Case{2, 1}, Case{2, 2}}) {
        SCOPED_TRACE("levels " + std::to_string(c.levels) + " steps " + std::to_string(c.sparse));
        // In whole samples this is 24 right and 16 up: 12 and 8 at half resolution, 6 and 4 at a
        // quarter. The ranges given to the pyramid, 16 with one level and 8 with two, cover those
        // distances.
        const KelMv motion = Mv(4 * 24, 4 * -16);  // beyond the diamond's reach below
        Scene s(pic, 128, 96, [&](KelUint32, KelUint32) { return motion; });
        ASSERT_TRUE(s.ok);
        Pyramid p(s, c.levels, c.sparse, c.levels == 2 ? 8 : 16, 20);
        ASSERT_TRUE(p.ok);
        p.Run();
        KelUint32 found = 0;
        for (const KelMb &mb : s.mbs) {
            EXPECT_EQ(mb.mbType, 3);
            // Entries 0, 4, 8 and 12 are the first vectors of the four 8x8 blocks. With 48
            // macroblocks there are 192 blocks, and the 70 per cent asked for below comes to at
            // least 135 of them.
            for (KelUint32 b = 0; b < 4; ++b) found += mb.mv[4 * b].x == motion.x && mb.mv[4 * b].y == motion.y;
        }
        EXPECT_GE(found * 100, 4 * s.layer.numMbs * 70) << found;
        // The decision starts from these vectors.
        s.layer.meMethod = KEL_ME_HIERARCHICAL;
        // A range of 4 samples cannot cover a motion of 24 from the zero vector, so a decision
        // that reaches it shows the pre-search vectors were used as starting points.
        s.layer.meSearchRangeX = s.layer.meSearchRangeY = 4;
        // Decide prepares the context again itself, so the slice has been prepared twice before
        // its first macroblock.
        KelInitME(&s.layer, s.slice.get());
        s.Decide(20);
        KelUint32 decided = 0, distinct = 0;
        for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
            // Where a nearby vector matches about as well as the true one, another answer is no
            // error, so such macroblocks are left out of both counts.
            if (!KelH264MeTest::Distinct(s, k, motion)) continue;
            ++distinct;
            decided += s.mbs[k].mv[0].x == motion.x && s.mbs[k].mv[0].y == motion.y;
        }
        EXPECT_GE(decided * 100, distinct * 95) << decided << " of " << distinct;
    }
}

// ---- Enhancement layer ----

TEST(KelH264MeEnhancement, RefinesInheritedMotionToTheTrueVector) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(128, 96, 5);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    // The inherited vectors set below are (12, -8), one quarter sample off in each direction, so
    // only the quarter-sample refinement can reach this vector.
    const KelMv motion = Mv(13, -7);
    Scene s(pic, 128, 96, [&](KelUint32, KelUint32) { return motion; });
    ASSERT_TRUE(s.ok);
    s.layer.twiceLower = true;
    s.layer.lowerMeAccuracy = KEL_ME_QUARTER;
    KelInitME(&s.layer, s.slice.get());
    // The second preparation is needed: it turns the sub-sample refinement on, without which (13,
    // -7) could not be reached.
    KelInitME(&s.layer, s.slice.get());
    for (KelMb &mb : s.mbs) {
        mb.mbType = 0;
        mb.mode = KEL_CODEC_MB_P;
        mb.baseModeFlag = 1;
        for (KelMv &v : mb.mv) v = Mv(12, -8);  // the lower layer's vector, doubled
    }
    KelUint32 found = 0, distinct = 0;
    for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
        KelMb *mb = &s.mbs[k];
        s.Neighbours(k);
        KelUint32 cost = 0;
        // The enhancement-layer decision also compares motion across the right and bottom edges,
        // so those two neighbours are added where they exist. Their vectors are already present,
        // because the loop above filled the whole picture with inherited motion first.
        const KelUint8 nbr = KelH264EncTest::Flags(k, s.wMbs) | (k % s.wMbs + 1 < s.wMbs ? KEL_MB_AVAIL_RIGHT : 0) |
                             (k / s.wMbs + 1 < s.hMbs ? KEL_MB_AVAIL_BOTTOM : 0);
        KelMEEhnLyrInterModeDecision_(&s.slice->me, &s.layer, s.slice.get(), mb, &s.info[k], 1, nbr, &cost);
        EXPECT_EQ(s.info[k].edgeFlags, 0u) << "uniform inherited motion is continuous";
        KelMEUpdateMBStruct_(&s.slice->me, &s.layer, s.slice.get(), mb, true);
        if (KelH264MeTest::Distinct(s, k, motion)) {
            ++distinct;
            found += mb->mv[0].x == motion.x && mb->mv[0].y == motion.y;
        }
        // Base mode stands for the inherited vector, so a macroblock that moved away from it must
        // have dropped the flag.
        if (mb->mv[0].x != 12 || mb->mv[0].y != -8) {
            EXPECT_EQ(mb->baseModeFlag, 0);
        }
    }
    EXPECT_GE(found * 100, distinct * 95) << found << " of " << distinct;
    EXPECT_TRUE(s.slice->motionChanged);
}

// Places a jump in motion between macroblocks 0 and 1 of the upper row and checks which edge bits
// the decision sets, with the difference just below and just at the threshold.
TEST(KelH264MeEnhancement, DiscontinuityAtTenQuarterSamples) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(64, 32, 5);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    for (KelInt16 d : {9, 10}) {
        SCOPED_TRACE("difference " + std::to_string(d));
        Scene s(pic, 64, 32, [](KelUint32, KelUint32) { return Mv(0, 0); });
        ASSERT_TRUE(s.ok);
        KelInitME(&s.layer, s.slice.get());
        for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
            s.mbs[k].mbType = 0;
            // Macroblock 1 gets d - 4 against -4 around it, a horizontal difference of exactly d:
            // 5 against -4 is 9, which still counts as continuous, and 6 against -4 is 10, which
            // does not.
            for (KelMv &v : s.mbs[k].mv) v = k == 1 ? Mv(d - 4, 0) : Mv(-4, 0);
        }
        KelUint32 cost = 0;
        s.Neighbours(0);
        KelMEEhnLyrInterModeDecision_(&s.slice->me, &s.layer, s.slice.get(), &s.mbs[0], &s.info[0], 2,
                                      KEL_MB_AVAIL_RIGHT | KEL_MB_AVAIL_BOTTOM, &cost);
        if (d == 9) {
            EXPECT_EQ(s.info[0].edgeFlags, 0u);
        } else {
            EXPECT_EQ(s.info[0].edgeFlags, KEL_MB_EDGE_RIGHT_UPPER) << "the lower half is tested only when the upper is continuous";
            // Re-searched as 8x8 blocks: with no motion every block finds zero.
            EXPECT_EQ(s.mbs[0].mbType, 0);
            EXPECT_TRUE(KelMvZero(&s.slice->me.mv16x16));
            EXPECT_EQ(s.mbs[0].baseModeFlag, 0);
        }
        // The left neighbour's right-edge bits become the next one's left edge.
        s.Neighbours(1);
        // Macroblock 0 has to be decided before this call, because the left-edge bits of
        // macroblock 1 come from its record.
        KelMEEhnLyrInterModeDecision_(&s.slice->me, &s.layer, s.slice.get(), &s.mbs[1], &s.info[1], 2,
                                      KEL_MB_AVAIL_LEFT | KEL_MB_AVAIL_RIGHT | KEL_MB_AVAIL_BOTTOM, &cost);
        // Only the two low bits are compared. Macroblock 2 differs from macroblock 1 by the same
        // d, so bits of the right edge may be set as well.
        EXPECT_EQ(s.info[1].edgeFlags & 3u, d == 10 ? KEL_MB_EDGE_LEFT_UPPER : 0u);
    }
}

}  // namespace

namespace {

// The sparse search of a block is the first cheapest position of its
// window taken column by column, top to bottom, from the zero vector or the
// neighbours' vector as the rule allows: against a position-by-position
// walk, on pictures of few grey levels (many equal costs), with windows cut
// by the limits and windows too large for the grid kernel's buffers.
TEST(KelH264MeHme, SparseSearchIsTheFirstCheapestOfItsWindow) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelUint8> pic(128 * 96 * 3 / 2);
    // Writes samples in equal pairs from the four levels 0, 60, 120 and 180. With so few values
    // many positions cost the same, which is what puts the order of the search to the test.
    for (size_t i = 0; i < pic.size(); i += 2) pic[i] = pic[i + 1] = static_cast<KelUint8>(60 * (rng() % 4));
    Scene s(pic, 128, 96, [](KelUint32 x, KelUint32 y) { return Mv(4 * (KelInt32(x) % 3) - 6, 2 * KelInt32(y) - 3); });
    ASSERT_TRUE(s.ok);
    for (KelUint32 levels : {1u, 2u})
        for (KelInt32 range : {3, 8, 40}) {
            const KelInt32 qp = static_cast<KelInt32>(rng() % 52);
            SCOPED_TRACE("levels " + std::to_string(levels) + ", range " + std::to_string(range) + ", qp " +
                         std::to_string(qp));
            Pyramid p(s, levels, 1, range, qp);
            ASSERT_TRUE(p.ok);
            KelMEHmeLevel *l = KelMEHmeCoarsest_(&p.level0);
            const KelImage *in = levels == 2 ? p.inChain->hmeLower : p.inChain;
            const KelImage *ref = levels == 2 ? p.refChain->hmeLower : p.refChain;
            const KelInt32 pi = static_cast<KelInt32>(in->pitchY), pr = static_cast<KelInt32>(ref->pitchY);
            const KelUint32 L = static_cast<KelUint32>(l->levelIndex), lambda = l->lambda;
            for (int trial = 0; trial < 40; ++trial) {
                const KelUint32 k = rng() % l->count, c = k % l->width, r = k / l->width;
                // Half the trials make the block the first of its range, so neither the left nor
                // the upper neighbour may be used.
                const KelUint32 firstBlk = rng() % 2 ? 0 : k;
                const KelMv nb = Mv(static_cast<KelInt32>(rng() % 13) - 6, static_cast<KelInt32>(rng() % 13) - 6);
                // The same vector goes everywhere, so the predicted vector is this one whichever
                // of the existing neighbours the search reads.
                for (KelUint32 j = 0; j < l->count; ++j) l->mv[j] = nb;
                KelMEHmeSparseSearchBlk_(l, in, ref, k, firstBlk);
                // Position by position.
                auto clamp = [&](KelMv v) {
                    return Mv(std::clamp<KelInt32>(v.x, l->minMvX[k], l->maxMvX[k]),
                              std::clamp<KelInt32>(v.y, l->minMvY[k], l->maxMvY[k]));
                };
                auto sad = [&](KelMv v) {
                    return KelSad_(in->luma[0] + static_cast<intptr_t>(4 * r) * pi + 4 * c, pi,
                                   ref->luma[0] + static_cast<intptr_t>(4 * static_cast<KelInt32>(r) + v.y) * pr +
                                       4 * static_cast<KelInt32>(c) + v.x,
                                   pr, 4, 4);
                };
                // Only the left and upper neighbours count, and only from the start of the range
                // on, so a range never depends on vectors another range is still writing.
                const bool hasNeighbour = (c >= 1 && k - 1 >= firstBlk) || (r >= 1 && k - l->width >= firstBlk);
                const KelMv pred = clamp(hasNeighbour ? nb : Mv(0, 0));
                auto cost = [&](KelMv v) {
                    // Scales the cost to full resolution. At L = 0 the picture is half size, so
                    // the SAD counts four times and a vector step of 1 is 8 quarter samples; at L
                    // = 1 the factors are 16 and 16. The difference is multiplied by the power of
                    // two, not shifted, because it can be negative.
                    return (sad(v) << (2 * L + 2)) + lambda * (KelMEBits((v.x - pred.x) * (1 << (L + 3))) +
                                                               KelMEBits((v.y - pred.y) * (1 << (L + 3))));
                };
                KelMv start = Mv(0, 0);
                KelUint32 best = cost(start);
                if (!KelMvZero(&pred)) {
                    // A start at the predictor is charged two lambdas for its vector. It replaces
                    // the zero start only when strictly cheaper and also below twice the skip
                    // threshold, so a tie stays with zero.
                    const KelUint32 pc = (sad(pred) << (2 * L + 2)) + 2 * lambda;
                    if (pc < best && pc < 2 * KelTblSkipThresh[qp]) best = pc, start = pred;
                }
                KelMv want = start;
                // The window is centred on the chosen start, not on the predictor. Columns are the
                // outer loop and the comparison is strict, so among equal costs the start wins,
                // then the leftmost column, then the topmost row.
                for (KelInt32 dx = -range; dx <= range; ++dx)
                    for (KelInt32 dy = -range; dy <= range; ++dy) {
                        const KelMv v = Mv(start.x + dx, start.y + dy);
                        // Positions outside the block's limits are skipped, not clamped: clamping
                        // would cost border positions again and change nothing but the count.
                        if (v.x < l->minMvX[k] || v.x > l->maxMvX[k] || v.y < l->minMvY[k] || v.y > l->maxMvY[k])
                            continue;
                        const KelUint32 j = cost(v);
                        if (j < best) best = j, want = v;
                    }
                ASSERT_TRUE(l->mv[k].x == want.x && l->mv[k].y == want.y)
                    << "block " << k << " (first " << firstBlk << "): " << l->mv[k].x << "," << l->mv[k].y
                    << " against " << want.x << "," << want.y;
            }
        }
}

// A block off the sparse grid takes the first cheapest (SAD) of its grid
// block's vector and those of the right, lower and lower-right grid
// neighbours that exist, each clamped to the block's limits, and zero when
// that is strictly cheaper: against a candidate-by-candidate walk, with
// vectors far beyond the limits, on pictures of few grey levels (ties),
// sparse grids of 2 and 3 at both levels.
TEST(KelH264MeHme, OffGridBlocksTakeTheCheapestNeighbour) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelUint8> pic(128 * 96 * 3 / 2);
    for (size_t i = 0; i < pic.size(); i += 2) pic[i] = pic[i + 1] = static_cast<KelUint8>(60 * (rng() % 4));
    Scene s(pic, 128, 96, [](KelUint32 x, KelUint32 y) { return Mv(4 * (KelInt32(x) % 3) - 6, 2 * KelInt32(y) - 3); });
    ASSERT_TRUE(s.ok);
    for (KelUint32 levels : {1u, 2u})
        for (KelUint32 sparse : {2u, 3u}) {
            SCOPED_TRACE("levels " + std::to_string(levels) + ", sparse " + std::to_string(sparse));
            Pyramid p(s, levels, sparse, 8, 26);
            ASSERT_TRUE(p.ok);
            KelMEHmeLevel *l = KelMEHmeCoarsest_(&p.level0);
            const KelImage *in = levels == 2 ? p.inChain->hmeLower : p.inChain;
            const KelImage *ref = levels == 2 ? p.refChain->hmeLower : p.refChain;
            const KelInt32 pi = static_cast<KelInt32>(in->pitchY), pr = static_cast<KelInt32>(ref->pitchY);
            for (int trial = 0; trial < 60; ++trial) {
                for (KelUint32 j = 0; j < l->count; ++j) {
                    // About one vector in four is drawn from -200 to 200, farther than these
                    // down-scaled pictures are wide, so the clamp to the limits has real work to
                    // do.
                    const KelInt32 far = rng() % 4 == 0 ? 200 : 10;
                    l->mv[j] = Mv(static_cast<KelInt32>(rng() % (2 * far + 1)) - far,
                                  static_cast<KelInt32>(rng() % (2 * far + 1)) - far);
                }
                const KelUint32 k = rng() % l->count, c = k % l->width, r = k / l->width;
                // Blocks on the grid get their vectors from the sparse search, so this step
                // concerns only those between them.
                if (l->onGrid[k]) continue;
                // Copied before the call, since block k's vector is overwritten in the same array
                // the candidates come from.
                const std::vector<KelMv> before(l->mv, l->mv + l->count);
                KelMEHmeSparseSearchBlkChooseFromNeighbors_(l, in, ref, k);
                auto clamp = [&](KelMv v) {
                    return Mv(std::clamp<KelInt32>(v.x, l->minMvX[k], l->maxMvX[k]),
                              std::clamp<KelInt32>(v.y, l->minMvY[k], l->maxMvY[k]));
                };
                auto sad = [&](KelMv v) {
                    return KelSad_(in->luma[0] + static_cast<intptr_t>(4 * r) * pi + 4 * c, pi,
                                   ref->luma[0] + static_cast<intptr_t>(4 * static_cast<KelInt32>(r) + v.y) * pr +
                                       4 * static_cast<KelInt32>(c) + v.x,
                                   pr, 4, 4);
                };
                // Rounds down to the grid block at the upper left: with a step of 3, column 5 and
                // row 4 give column 3 and row 3.
                const KelUint32 ac = c - c % sparse, ar = r - r % sparse;
                std::vector<KelMv> cands = {clamp(before[ar * l->width + ac])};
                // A grid neighbour exists only while its column or row lies inside the level. With
                // 8 columns and a step of 3, the last grid column is 6 and has nothing to its
                // right.
                const bool right = ac + sparse < l->width, below = ar + sparse < l->height;
                if (right) cands.push_back(clamp(before[ar * l->width + ac + sparse]));
                if (below) cands.push_back(clamp(before[(ar + sparse) * l->width + ac]));
                if (right && below) cands.push_back(clamp(before[(ar + sparse) * l->width + ac + sparse]));
                // The order of the candidates matters: with strict comparisons the grid block
                // itself wins ties, then right, below and lower right. Zero is tried last and so
                // has to beat them all outright.
                KelMv want = cands[0];
                KelUint best = sad(want);
                for (const KelMv &v : cands)
                    if (sad(v) < best) best = sad(v), want = v;
                if (sad(Mv(0, 0)) < best) want = Mv(0, 0);
                ASSERT_TRUE(l->mv[k].x == want.x && l->mv[k].y == want.y)
                    << "block " << k << ": " << l->mv[k].x << "," << l->mv[k].y << " against " << want.x << ","
                    << want.y;
                // The call may write block k alone; a changed neighbour would alter the choice of
                // blocks completed after it.
                for (KelUint32 j = 0; j < l->count; ++j) {
                    if (j != k) {
                        ASSERT_TRUE(l->mv[j].x == before[j].x && l->mv[j].y == before[j].y) << "block " << j;
                    }
                }
            }
        }
}

// The neighbours' vector starts the block search only when its cost is
// below twice the skip threshold of the level's QP.
TEST(KelH264MeHme, PredictorStartNeedsTwiceTheSkipThreshold) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(128, 96, 2);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    for (KelInt32 qp : {0, 30}) {
        SCOPED_TRACE("qp " + std::to_string(qp));
        Scene s(pic, 128, 96, [](KelUint32, KelUint32) { return Mv(4 * 8, 4 * 4); });
        ASSERT_TRUE(s.ok);
        Pyramid p(s, 1, 1, 0, qp);  // range 0: the start is the result
        ASSERT_TRUE(p.ok);
        KelMEHmeLevel *l = &p.level0;
        const KelMv pred = Mv(4, 2);  // the motion at half resolution
        // Block 6 lies in the first row, so block 5 on its left is the only neighbour whose vector
        // it can take. At the true motion the SAD is 0, which leaves the two lambdas as the
        // predictor's whole cost.
        l->mv[5] = pred;
        KelMEHmeSparseSearchBlk_(l, p.inChain, p.refChain, 6, 0);
        // qp 0: 2 lambda is not below twice the threshold (2); qp 30: it is.
        if (qp == 0)
            EXPECT_TRUE(KelMvZero(&l->mv[6])) << l->mv[6].x << "," << l->mv[6].y;
        else
            EXPECT_TRUE(l->mv[6].x == pred.x && l->mv[6].y == pred.y) << l->mv[6].x << "," << l->mv[6].y;
        l->mv[5] = pred;
        KelMEHmeSparseSearchBlk_(l, p.inChain, p.refChain, 6, 6);
        EXPECT_TRUE(KelMvZero(&l->mv[6])) << "the first block of a range takes no neighbour's vector";
    }
}

}  // namespace

namespace {

// Far motion towards every corner through the pre-search, the method-2
// decision and the enhancement-layer decision with far, discontinuous
// inherited vectors: every read stays in the border (ASan).
TEST(KelH264MeEnhancement, CornerMotionStaysInsideTheBorder) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(64, 48, 1);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    // 100 samples, more than the 64 x 48 picture in both directions, so the best match lies beyond
    // the picture whichever corner the motion points to.
    const KelInt16 far = 4 * 100;
    for (KelMv m : {Mv(-far, -far), Mv(far, -far), Mv(-far, far), Mv(far, far)}) {
        SCOPED_TRACE(std::to_string(m.x) + "," + std::to_string(m.y));
        Scene s(pic, 64, 48, [&](KelUint32, KelUint32) { return m; });
        ASSERT_TRUE(s.ok);
        {
            Pyramid p(s, 2, 2, 16, 30);
            ASSERT_TRUE(p.ok);
            p.Run();
            s.layer.meMethod = KEL_ME_HIERARCHICAL;
            s.layer.meSearchRangeX = s.layer.meSearchRangeY = 32;
            // Allows the smallest partitions too, so their searches and predictions also run with
            // far vectors.
            s.layer.use4x4 = true;
            KelInitME(&s.layer, s.slice.get());
            s.Decide(30);
        }
        s.layer.twiceLower = true;
        s.layer.lowerMeAccuracy = KEL_ME_QUARTER;
        s.layer.meMethod = KEL_ME_FULL;
        KelInitME(&s.layer, s.slice.get());
        for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
            KelMb &mb = s.mbs[k];
            mb.mbType = 0;
            mb.mode = KEL_CODEC_MB_P;
            // Odd and even macroblocks point to opposite sides with vectors ten times the motion,
            // up to 4,000 quarter samples. Side by side they differ by 8,000, far over the
            // threshold of 10, so their shared edges count as discontinuous.
            for (KelMv &v : mb.mv) v = (k & 1) ? Mv(m.x * 10, m.y * 10) : Mv(-m.x * 10, m.y * 9);
        }
        for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
            s.Neighbours(k);
            const KelUint8 nbr = KelH264EncTest::Flags(k, s.wMbs) | (k % s.wMbs + 1 < s.wMbs ? KEL_MB_AVAIL_RIGHT : 0) |
                                 (k / s.wMbs + 1 < s.hMbs ? KEL_MB_AVAIL_BOTTOM : 0);
            KelUint32 cost = 0;
            KelMEEhnLyrInterModeDecision_(&s.slice->me, &s.layer, s.slice.get(), &s.mbs[k], &s.info[k], 4, nbr, &cost);
            KelUint8 y[256], cb[64], cr[64];
            // Predicts from the vectors just decided, luma and chroma. No result is compared: this
            // part of the test is about where the samples are read.
            KelMEMotionCompensate_(&s.layer, s.slice.get(), &s.mbs[k], s.fl.refList[0], y, 16, cb, cr, 8, true);
        }
    }
}

}  // namespace

namespace {

// A slice of a layer twice its lower layer's size counts lower-layer
// macroblocks, each standing for its 2x2 macroblocks here.
TEST(KelH264MeEnhancement, InheritedSadsOfADyadicSlice) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(128, 64, 4);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    Scene s(pic, 128, 64, [](KelUint32, KelUint32) { return Mv(6, -2); });
    ASSERT_TRUE(s.ok);
    // Makes the slice bounds below count macroblocks of the lower layer, which has 4 in a row
    // against 8 here.
    s.layer.twiceLower = true;
    KelInitME(&s.layer, s.slice.get());
    for (KelUint32 k = 0; k < s.layer.numMbs; ++k) {
        s.mbs[k].mbType = 0;
        for (KelMv &v : s.mbs[k].mv) v = Mv(6, -2);
        // The scene's true motion gives a SAD of 0, so a value of 12345 left standing marks a
        // macroblock the call did not touch.
        s.info[k].zeroSad = 12345;
    }
    s.slice->slice.firstMb = 1;
    s.slice->slice.lastMb = 2;  // lower macroblocks 1 and 2 of a row of 4
    KelMECalculateSadOfHmeMvPicEl_(&s.layer, s.slice.get(), s.wMbs / 2);
    std::string got;
    for (KelUint32 k = 0; k < s.layer.numMbs; ++k) got += s.info[k].zeroSad == 0 ? 'x' : '.';
    EXPECT_EQ(got, "..xxxx....xxxx..................") << "columns 2 to 5 of the first two rows";
}

}  // namespace

namespace {

// The top layer's 16x16 search of one macroblock (qp 28, predictor zero,
// started at the zero vector) with the context's base vector on or off.
struct BaseStopRun {
    KelMv mv;
    KelUint32 cost, sadCalls;
    bool kept;
};
BaseStopRun SearchWithBaseVector(Scene &s, KelUint32 k, bool on, KelMv base) {
    // Starts from a freshly prepared context on each call, so runs with different base vectors can
    // be compared.
    KelInitME(&s.layer, s.slice.get());
    KelMEContext *me = &s.slice->me;
    KelMb *mb = &s.mbs[k];
    mb->qp = 28;
    KelMESetMbLimits_(me, &s.layer, k % s.wMbs, k / s.wMbs);
    KelMESetOrgFramePointers_(me, &s.layer, mb, 0, 0);
    KelMESetRefFramePointers_(me, s.fl.refList[0], mb, 0, 0, 0);
    const KelUint32 lambda = static_cast<KelUint32>(KelTblLambda[28]);
    me->mvp16x16 = {0, 0};
    me->elBaseOn = on;
    me->elBaseMv = base;
    me->sadCalls = 0;
    // The cost the search is to beat: the SAD at the zero vector plus two lambdas for a vector
    // equal to its predictor. It can be measured only after the block and reference pointers are
    // set.
    const KelUint32 startCost = KelMESadBaseMV(me, 0, 0, KEL_ME_BLK_16x16) + 2 * lambda;
    // Counts from here, so the SAD of the starting position is not part of the result.
    me->sadCalls = 0;
    const KelUint32 cost =
        KelMEIntSearch16x16_(me, &s.layer, s.slice.get(), mb, s.fl.refList[0], lambda, {0, 0}, startCost);
    // Switched off again so that later use of the context searches normally; whether the vector
    // was kept is read separately just below.
    me->elBaseOn = 0;
    return {me->mv16x16, cost, me->sadCalls, me->elBaseKept != 0};
}

// The top layer keeps the vector base mode would use, rounded to whole
// samples, without a search where it costs under two and a half skip
// thresholds; a poor base vector, or a middle layer (whose motion the layer
// above infers again), searches as without it.
TEST(KelH264MeEnhancement, TopLayerKeepsAGoodBaseVectorWithoutSearching) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(128, 96, 9);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const KelMv motion = Mv(8, 4);
    Scene s(pic, 128, 96, [&](KelUint32, KelUint32) { return motion; });
    ASSERT_TRUE(s.ok);
    // Column 3 of row 2, away from the picture's edges in a picture of 8 x 6 macroblocks.
    const KelUint32 k = 2 * s.wMbs + 3;
    ASSERT_TRUE(KelH264MeTest::Distinct(s, k, motion));
    const BaseStopRun plain = SearchWithBaseVector(s, k, false, motion);
    EXPECT_GT(plain.sadCalls, 8u) << "the diamond's first step alone costs eight positions";
    struct Case {
        const char *name;
        KelMv base;
        bool middleLayer, stops;
    };
    // In the second case (6, 2) rounds to whole samples as (6 + 2) >> 2 = 2 and (2 + 2) >> 2 = 1,
    // which is (8, 4) in quarter samples and so the true vector.
    const Case cases[] = {
        {"the true vector", motion, false, true},
        {"half a sample off the true vector, rounded onto it", Mv(6, 2), false, true},
        {"the true vector in a middle layer", motion, true, false},
        {"a distant vector", Mv(-40, 28), false, false},
    };
    KelH264EncSLyrData above{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s.layer.upper = c.middleLayer ? &above : nullptr;
        const BaseStopRun r = SearchWithBaseVector(s, k, true, c.base);
        EXPECT_EQ(r.kept, c.stops);
        if (c.stops) {
            EXPECT_EQ(r.sadCalls, 1u) << "only the base vector's position is costed";
            EXPECT_EQ(r.mv.x, motion.x);
            EXPECT_EQ(r.mv.y, motion.y);
            // Five halves of the skip threshold, the limit for keeping the base vector, in integer
            // arithmetic.
            EXPECT_LT(r.cost, 5 * KelTblSkipThresh[28] / 2);
            continue;
        }
        // The search itself is the one without the base vector.
        EXPECT_EQ(r.mv.x, plain.mv.x);
        EXPECT_EQ(r.mv.y, plain.mv.y);
        EXPECT_EQ(r.cost, plain.cost);
        // In the top layer the distant base vector is costed once and rejected, one SAD more than
        // without it. In a middle layer it is not costed at all, so the counts are equal.
        EXPECT_EQ(r.sadCalls, plain.sadCalls + (c.middleLayer ? 0u : 1u));
    }
    s.layer.upper = nullptr;
}

// A kept base vector is already a half-sample one: the sub-sample stage
// costs it against its rounding and refines the cheaper by quarter samples
// only (one position, then at most a cross and two corners), where a
// searched vector takes the half-sample step too.
TEST(KelH264MeEnhancement, KeptBaseVectorIsRefinedByQuarterSamplesOnly) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(128, 96, 10);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const KelMv motion = Mv(6, -2);  // half a sample off in each direction
    Scene s(pic, 128, 96, [&](KelUint32, KelUint32) { return motion; });
    ASSERT_TRUE(s.ok);
    const KelUint32 k = 2 * s.wMbs + 4;
    ASSERT_TRUE(KelH264MeTest::Distinct(s, k, motion));
    KelInitME(&s.layer, s.slice.get());
    KelInitME(&s.layer, s.slice.get());  // a second preparation turns the refinement on
    KelMEContext *me = &s.slice->me;
    KelMb *mb = &s.mbs[k];
    const KelUint32 lambda = static_cast<KelUint32>(KelTblLambda[28]);
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "searched");
        // The 16x16 stage's outcome: the vector's rounding, kept or found.
        KelMESetMbLimits_(me, &s.layer, k % s.wMbs, k / s.wMbs);
        KelMESetOrgFramePointers_(me, &s.layer, mb, 0, 0);
        KelMESetRefFramePointers_(me, s.fl.refList[0], mb, 0, 0, 0);
        me->mvp16x16 = {0, 0};
        // Rounds to whole samples with halves going up: 6 becomes 8 and -2 becomes 0. The stage
        // thus starts at (8, 0), half a sample from the true vector in each direction.
        const KelMv rounded = Mv(4 * ((motion.x + 2) >> 2), 4 * ((motion.y + 2) >> 2));
        me->mv16x16 = rounded;
        me->cost16x16 = KelMECalculateHPelCost_(me, rounded.x, rounded.y, me->mvp16x16, KEL_ME_BLK_16x16, lambda);
        me->elBaseMv = motion;
        // The one difference between the two runs. Vector, cost and base vector are the same, so
        // the number of SADs shows which path the sub-sample stage took.
        me->elBaseKept = kept;
        mb->mbType = 0;
        me->sadCalls = 0;
        KelUint32 best = me->cost16x16 + lambda;
        KelMESubPelSearchAllPartition_(me, &s.layer, s.slice.get(), mb, s.fl.refList[0], lambda, &best, 0xFFFFFFFFu);
        EXPECT_EQ(me->mv16x16.x, motion.x);
        EXPECT_EQ(me->mv16x16.y, motion.y);
        // The bound is one position for the base vector, four for the cross and two for the
        // corners.
        if (kept)
            EXPECT_LE(me->sadCalls, 7u);
        else
            EXPECT_GT(me->sadCalls, 7u);
    }
    me->elBaseKept = 0;
}

}  // namespace

namespace {

// The start of the 16x16 search takes the positions the skip cost measured
// instead of measuring them again: the same start and cost as the ordinary
// start, one SAD fewer where the skip vector is one of the positions tried,
// none where the skip cost was for another block; and one fewer again where
// the zero vector's SAD is handed in (the zero-vector pass measured it).
TEST(KelH264MeEnhancement, SearchStartReusesTheSkipCostsSad) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(128, 96, 11);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const KelMv motion = Mv(8, -4);
    Scene s(pic, 128, 96, [&](KelUint32, KelUint32) { return motion; });
    ASSERT_TRUE(s.ok);
    const KelUint32 k = 2 * s.wMbs + 3;
    KelInitME(&s.layer, s.slice.get());
    KelMEContext *me = &s.slice->me;
    KelMb *mb = &s.mbs[k];
    const KelUint32 lambda = static_cast<KelUint32>(KelTblLambda[28]);
    struct Case {
        const char *name;
        KelMv skip, mvp;
        std::vector<KelMv> candidates;  // whole samples
        bool otherBlock;
        bool zeroKnown;  // the zero vector's SAD handed in
        KelUint32 saved;
    };
    // The last case shows both savings together: the zero position is handed in, and the predictor
    // (8, -4), already a whole-sample vector, rounds to itself and equals the skip vector. A
    // half-sample skip vector such as (6, -2) matches no whole-sample position and saves nothing.
    const Case cases[] = {
        {"a zero skip vector is the zero position", Mv(0, 0), Mv(2, 1), {}, false, false, 1},
        {"a whole-sample predictor's rounding", motion, motion, {}, false, false, 1},
        {"a candidate", Mv(-8, 12), Mv(1, 0), {Mv(3, 3), Mv(-2, 3)}, false, false, 1},
        {"a half-sample skip vector is none of them", Mv(6, -2), Mv(6, -2), {Mv(1, 1)}, false, false, 0},
        {"the skip cost of another block", Mv(0, 0), Mv(0, 0), {Mv(2, -1)}, true, false, 0},
        {"the zero vector's SAD handed in", Mv(6, -2), Mv(6, -2), {Mv(1, 1)}, false, true, 1},
        {"handed in and the skip's", Mv(0, 0), Mv(2, 1), {}, false, true, 1},
        {"handed in, the skip cost another block's", Mv(0, 0), Mv(0, 0), {Mv(2, -1)}, true, true, 1},
        {"handed in, the predictor's rounding the skip's", motion, motion, {Mv(0, 1)}, false, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelMESetMbLimits_(me, &s.layer, k % s.wMbs, k / s.wMbs);
        // Costing the skip mode on the next macroblock leaves a recorded SAD that belongs to other
        // samples, which the start must not take for its own.
        KelMb *costed = c.otherBlock ? mb + 1 : mb;
        me->mvSkip = c.skip;
        KelUint32 chroma = 0;
        KelMESkipModeCost_(me, &s.layer, s.slice.get(), costed, s.fl.refList[0], false, &chroma);
        // Set after the skip cost, so both starts below measure this macroblock even when the skip
        // cost was taken on its neighbour.
        KelMESetOrgFramePointers_(me, &s.layer, mb, 0, 0);
        KelMESetRefFramePointers_(me, s.fl.refList[0], mb, 0, 0, 0);
        // Empties the list first; otherwise candidates of the case before would add positions and
        // change the count.
        KelMEPredictorResetCandidateList_(me);
        for (const KelMv v : c.candidates) KelMEPredictorAddCandidate_(me, c.mvp, Mv(4 * v.x, 4 * v.y));
        KelMv plainStart, start;
        me->sadCalls = 0;
        const KelUint32 plain = KelMEPredictorFind_(me, c.mvp, &plainStart, KEL_ME_BLK_16x16, lambda);
        const KelUint32 plainCalls = me->sadCalls;
        // The zero vector's SAD as the pass before the slices measures it.
        const KelUint32 zeroSad = KelSAD16x16Blk_C_(me->orgBlock, me->orgStride, me->refPlane[0], me->refStride);
        me->sadCalls = 0;
        const KelUint32 cost = KelMEPredictorFind16x16_(me, mb, s.fl.refList[0][0], c.mvp, &start, lambda,
                                                        c.zeroKnown ? &zeroSad : nullptr);
        EXPECT_EQ(cost, plain);
        EXPECT_EQ(start.x, plainStart.x);
        EXPECT_EQ(start.y, plainStart.y);
        // Compared as a sum because the counters are unsigned: subtracting could wrap around if
        // the start made more SADs than the ordinary one.
        EXPECT_EQ(me->sadCalls + c.saved, plainCalls);
    }
    me->skipPredMb = nullptr;
}

}  // namespace
