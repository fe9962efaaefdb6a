// The residual path after the first transform stages: elimination and its
// costs, the rate-distortion cost, the reconstruction routines with
// inter-layer residual prediction and the intra paths, as tables of known
// numbers; and the SSE2 variants equal to the portable ones on seeded random
// input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

using KelH264EncTest::NewSlice;
using KelH264EncTest::SlicePtr;

// Level at zig-zag position k of luma 4x4 quadrant q of group g.
KelInt16 &LumaAt(KelH264EncSlice *s, int g, int q, int k) {
    // Gives a reference into coefY, so a test can both write a level and read it back. Each group
    // is 64 levels in rows of eight, and KelTblScanOrder4x4 holds the column first and the row
    // second. For g 1, q 0 and k 1 (column 1, row 0) the index is 64 + tblOffsetRes[0] + 1.
    return s->ws.coefY[64 * g + tblOffsetRes[q] + 8 * KelTblScanOrder4x4[k][1] + KelTblScanOrder4x4[k][0]];
}
// Chroma levels are laid out differently from luma: each 4x4 block is sixteen levels in one piece,
// rows of four, the blocks one after the other. Block 1 at scan position 1 is therefore comp[17].
// Position 0 can be addressed too, although the chroma DC levels proper are kept apart in dcCb and
// dcCr.
KelInt16 &ChromaAt(KelInt16 *comp, int blk, int k) {
    return comp[16 * blk + 4 * KelTblScanOrder4x4[k][1] + KelTblScanOrder4x4[k][0]];
}

// The cost is a walk in zig-zag order: a zero lengthens the run, a level of +1 or -1 adds a table
// value chosen by the run before it and starts a new run, and a larger level makes the result 255
// at once. The three parts below check single blocks, a group of four quadrants, and random data
// against that walk written out.
TEST(KelH264EncTransQuant, CoefficientCosts) {
    struct Case {
        std::vector<std::pair<int, int>> levels;  // (scan position, level) in one 4x4 block
        // 255 is a marker and not a sum that units can reach. A block full of units costs 16 * 3 =
        // 48 and a whole group of them 4 * 48 = 192, so the callers can tell a large level from
        // many small ones.
        KelUint32 cost;
    } cases[] = {
        {{{0, 1}}, 3},               // run 0
        {{{1, -1}}, 2},              // run 1
        {{{2, 1}}, 2},               // run 2
        {{{3, 1}}, 1},               // run 3
        {{{5, 1}}, 1},               // run 5
        {{{6, 1}}, 0},               // position 6 or later costs nothing
        {{{15, -1}}, 0},
        {{{0, 1}, {1, 1}}, 6},       // each level starts a new run
        {{{0, 1}, {2, -1}}, 5},
        {{{4, 2}}, 255},             // magnitude 2 or more
        {{{0, 1}, {9, -300}}, 255},
        {{}, 0},
    };
    for (const Case &c : cases) {
        KelInt16 b[16] = {};
        // Stores the level by row and column with a pitch of four, which has to match the pitch
        // and the single quadrant passed to the cost function below. An empty list leaves the
        // block all zeros, the case that costs 0.
        for (auto [k, v] : c.levels) b[4 * KelTblScanOrder4x4[k][1] + KelTblScanOrder4x4[k][0]] = static_cast<KelInt16>(v);
        // The message tests for an empty list first, because reading levels[0] of the last case
        // would run past the end of the vector.
        EXPECT_EQ(KelCoefCost8x8or4x4_(b, 4, 1), c.cost) << "first level at " << (c.levels.empty() ? -1 : c.levels[0].first);
    }
    // An 8x8 group: the four quadrants, each with its own run, and a large
    // level in a later quadrant ends the walk at 255.
    KelInt16 g[64] = {};
    // The sum of 5 shows that the run restarts in each quadrant. Were it carried on from this
    // level, the -1 in quadrant 3 would come after 48 zeros, not after one, and would not add its
    // 2.
    g[tblOffsetRes[0]] = 1;       // 3
    g[tblOffsetRes[3] + 1] = -1;  // scan position 1: 2
    EXPECT_EQ(KelCoefCost8x8or4x4_(g, 8, 4), 5u);
    // Row 1, column 0 of quadrant 2. The result becomes exactly 255 although quadrant 0 has
    // already cost 3: the large level replaces the sum and is not added to it.
    g[tblOffsetRes[2] + 8] = 2;
    EXPECT_EQ(KelCoefCost8x8or4x4_(g, 8, 4), 255u);
    // Random sparse groups against the walk written out: levels -2..2 (and
    // the extremes), either pitch.
    std::mt19937 rng(20261218);
    // Up to eleven writes land on random places, so a later one may overwrite an earlier one, even
    // with a zero. The expected cost is computed from the finished array and not from the list of
    // writes, which keeps such collisions harmless.
    for (int trial = 0; trial < 3000; ++trial) {
        KelInt16 r[64] = {};
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            const int v = static_cast<int>(rng() % 5) - 2;
            // On each 97th trial the first write is an extreme. The magnitude of -32768 does not
            // fit in a signed 16-bit value, so a cost function working on 16-bit magnitudes must
            // still take it for a large level.
            r[rng() % 64] = static_cast<KelInt16>(trial % 97 == 0 && i == 0 ? (rng() & 1 ? 32767 : -32768) : v);
        }
        // Odd trials are a full group with pitch 8, even ones a single block with pitch 4. In an
        // even trial just the first sixteen values count; levels that fell on the other 48 must
        // not change the cost.
        const bool group = trial & 1;
        const int pitch = group ? 8 : 4, quadrants = group ? 4 : 1;
        KelUint32 want = 0;
        // Both loops stop as soon as the cost is 255. Without that a later unit level would add to
        // the marker and give values such as 258.
        for (int q = 0; q < quadrants && want != 255; ++q) {
            const KelInt16 *b = r + (group ? tblOffsetRes[q] : 0);
            KelUint32 run = 0;
            for (int k = 0; k < 16 && want != 255; ++k) {
                const int v = b[pitch * KelTblScanOrder4x4[k][1] + KelTblScanOrder4x4[k][0]];
                if (v == 0) {
                    ++run;
                } else if (v == 1 || v == -1) {
                    // The run is at most 15 here: it starts at 0 for each quadrant and grows by
                    // one for each zero before position 15. That bounds the index into the table.
                    want += tblCoefVal[run];
                    run = 0;
                } else {
                    want = 255;
                }
            }
        }
        ASSERT_EQ(KelCoefCost8x8or4x4_(r, pitch, quadrants), want) << "trial " << trial;
    }
}

// The elimination's score variants against the portable one on seeded
// random sparse levels (mostly units, some larger, the extremes), with every
// choice of groups and components; entries of groups not asked for stay.
TEST(KelH264EncTransQuant, EliminationScoreVariants) {
    // The AVX2 form is fetched only where the processor reports AVX2, since calling it elsewhere
    // would execute instructions the processor does not know.
    std::vector<KelEncElimScoresFn> variants = {KelEncElimScoresFromFeatures(KEL_CPU_FEATURE_SSE2)};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)
        variants.push_back(KelEncElimScoresFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2));
    // With no feature bits the selector must hand back the portable function itself. That ties the
    // reference used below to the one a processor without these features would run.
    ASSERT_EQ(KelEncElimScoresFromFeatures(0), KelEncElimScores_C_);
    std::mt19937 rng(20261230);
    SlicePtr s = NewSlice();
    KelEncResidualWs *w = &s->ws;
    for (int trial = 0; trial < 4000; ++trial) {
        std::memset(w->coefY, 0, sizeof w->coefY);
        std::memset(w->coefCb, 0, sizeof w->coefCb);
        std::memset(w->coefCr, 0, sizeof w->coefCr);
        const int n = static_cast<int>(rng() % 40);
        const int larger = trial % 3 == 0 ? 1 : 0;  // a third may hold levels past +-1
        for (int i = 0; i < n; ++i) {
            // One index covers all three components: 0 to 255 is luma, 256 to 319 Cb and 320 to
            // 383 Cr. An index of 300, for example, becomes coefCb[44].
            const KelUint32 at = rng() % 384;
            KelInt16 v = static_cast<KelInt16>(rng() & 1 ? 1 : -1);
            if (larger && rng() % 8 == 0) {
                // Besides small magnitudes the list has values at or past the ends of the signed
                // 8-bit range (127, -128, 200) and the two 16-bit extremes. Lanes packed to a
                // narrower type would saturate or wrap at these, and each must still count as
                // larger than one.
                const KelInt16 big[] = {2, -2, 3, 127, -128, 200, 32767, -32768};
                v = big[rng() % 8];
            }
            (at < 256 ? w->coefY[at] : at < 320 ? w->coefCb[at - 256] : w->coefCr[at - 320]) = v;
        }
        // Counts through both masks: the low four bits of the trial number choose the groups and
        // the next two the components. Trial 37 gives groups 5 (groups 0 and 2) and comps 2, and
        // 64 trials in a row cover each combination once.
        const KelUint32 groups = trial % 16, comps = (trial / 16) % 4;
        // Distinct starting values, repeated for each variant. An entry written for a group that
        // was not asked for, or scores stored in the wrong order, shows up as a difference from
        // these.
        KelUint32 want[4] = {1000, 1001, 1002, 1003};
        const KelUint32 wantDropped = KelEncElimScores_C_(w, groups, comps, want);
        for (KelEncElimScoresFn f : variants) {
            KelUint32 got[4] = {1000, 1001, 1002, 1003};
            ASSERT_EQ(f(w, groups, comps, got), wantDropped) << "trial " << trial;
            for (int g = 0; g < 4; ++g) ASSERT_EQ(got[g], want[g]) << "trial " << trial << " group " << g;
        }
    }
}

// Each case places a few levels, derives the luma pattern from them and states the pattern
// expected after elimination. A luma group goes at a cost of 16 or less, all luma goes at a total
// of 28 or less, and a chroma component goes below 24. The QP 17 and 18 cases sit on either side
// of the limit for dropping a lone chroma DC level.
TEST(KelH264EncTransQuant, EliminationDrops) {
    struct Case {
        const char *what;
        // A plain function pointer, which works because none of the lambdas in the table captures
        // anything. A lambda with a capture would not convert to it.
        void (*setup)(KelH264EncSlice *);
        KelBool isIntra, zeroing;
        KelUint32 qpY;
        // The patterns expected after the call. In cbpY bit g stands for group g; cbpC is 0 for no
        // chroma levels, 1 for DC levels alone and 2 once AC levels are left.
        KelUint8 cbpY, cbpC;
    } cases[] = {
        {"cost 3 dropped", [](KelH264EncSlice *s) { LumaAt(s, 0, 2, 0) = 1; }, false, true, 30, 0, 0},
        {"group of cost 16 dropped",
         [](KelH264EncSlice *s) {
             // Five units in a row at the start of the block cost 5 * 3 = 15. The unit below,
             // after five zeros of another quadrant, adds 1, which makes 16: the highest cost at
             // which a group is still dropped.
             for (int k = 0; k < 5; ++k) LumaAt(s, 0, 0, k) = 1;
             LumaAt(s, 0, 1, 5) = -1;
         },
         false, true, 30, 0, 0},
        {"group of cost 17 survives, a total of 17 drops it",
         [](KelH264EncSlice *s) {
             // Again 15, but the unit below comes after one zero and adds 2. At 17 the group
             // passes its own limit of 16, yet the macroblock total is also 17, not above 28, so
             // the second rule clears it after all.
             for (int k = 0; k < 5; ++k) LumaAt(s, 0, 0, k) = 1;
             LumaAt(s, 0, 1, 1) = -1;
         },
         false, true, 30, 0, 0},
        {"two groups of 3: both dropped, total 6",
         [](KelH264EncSlice *s) { LumaAt(s, 0, 1, 0) = 1, LumaAt(s, 1, 3, 0) = -1; }, false, true, 30, 0, 0},
        {"magnitude 2 costs 255 and stays, so does a group of cost 18",
         [](KelH264EncSlice *s) {
             // The larger level fixes group 0 at 255. The six units in group 3 cost 6 * 3 = 18,
             // above 16, and the total is far above 28, so bits 0 and 3 remain and the expected
             // pattern is 9.
             LumaAt(s, 0, 0, 3) = 2;
             for (int k = 0; k < 6; ++k) LumaAt(s, 3, 0, k) = 1;
         },
         false, true, 30, 1 | 8, 0},
        {"a group of cost 3 beside a 255 group goes, the 255 group stays",
         [](KelH264EncSlice *s) { LumaAt(s, 1, 0, 0) = 1, LumaAt(s, 2, 1, 1) = -7; }, false, true, 30, 4, 0},
        {"levels at scan position 6 or later always dropped",
         [](KelH264EncSlice *s) { for (int q = 0; q < 4; ++q) LumaAt(s, 2, q, 6 + q) = 1; }, false, true, 30, 0, 0},
        {"switch off", [](KelH264EncSlice *s) { LumaAt(s, 0, 2, 0) = 1; }, false, false, 30, 1, 0},
        {"intra rounding", [](KelH264EncSlice *s) { LumaAt(s, 0, 2, 0) = 1; }, true, true, 30, 1, 0},
        {"chroma AC at run 1 costs 2: dropped, DC stays",
         [](KelH264EncSlice *s) { ChromaAt(s->ws.coefCb, 0, 1) = 1, s->ws.dcCr[2] = 3; }, false, true, 30, 0, 1},
        {"chroma cost 24 (eight levels at run 0, position 0 counted) stays",
         [](KelH264EncSlice *s) { for (int k = 0; k < 8; ++k) ChromaAt(s->ws.coefCb, 0, k) = 1; }, false, true, 30, 0,
         2},
        {"chroma cost 23 dropped",
         [](KelH264EncSlice *s) {
             // Seven units from position 0 on cost 7 * 3 = 21, and the one at run 1 in block 1
             // adds 2. The sum of 23 is the highest that is still dropped, one below the case
             // before it.
             for (int k = 0; k < 7; ++k) ChromaAt(s->ws.coefCb, 0, k) = 1;
             ChromaAt(s->ws.coefCb, 1, 1) = 1;
         },
         false, true, 30, 0, 0},
        {"chroma position-0 term 2 costs 255",
         [](KelH264EncSlice *s) { ChromaAt(s->ws.coefCr, 3, 1) = 1, ChromaAt(s->ws.coefCr, 3, 0) = 2; }, false, true,
         30, 0, 2},
        {"chroma AC dropped, then a lone DC level at QP 17",
         [](KelH264EncSlice *s) { ChromaAt(s->ws.coefCb, 2, 4) = -1, s->ws.dcCb[0] = 1; }, false, true, 17, 0, 0},
        {"low-QP DC drop on intra macroblocks too", [](KelH264EncSlice *s) { s->ws.dcCb[0] = 1; }, true, false, 17, 0,
         0},
        {"QP 18 keeps a lone DC level", [](KelH264EncSlice *s) { s->ws.dcCb[0] = 1; }, true, false, 18, 0, 1},
        {"DC magnitude sum 2 stays", [](KelH264EncSlice *s) { s->ws.dcCb[0] = 1, s->ws.dcCr[0] = 1, s->ws.dcCr[1] = -1; },
         false, true, 17, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SlicePtr s = NewSlice();
        c.setup(s.get());
        // The elimination expects the luma pattern to describe the levels already, as the
        // quantiser leaves it, so the test builds it: a group's bit is set when at least one of
        // its 64 levels is not zero.
        s->slice.cbpY = 0;
        for (int g = 0; g < 4; ++g)
            for (int k = 0; k < 64; ++k)
                if (s->ws.coefY[64 * g + k]) s->slice.cbpY = static_cast<KelUint8>(s->slice.cbpY | 1u << g);
        KelTransQuantEliminate_(s.get(), c.qpY, c.isIntra, c.zeroing);
        EXPECT_EQ(s->slice.cbpY, c.cbpY);
        EXPECT_EQ(s->slice.cbpC, c.cbpC);
        // A group whose bit is clear must also hold 64 zeros. A pattern that says nothing is coded
        // while levels remain would let the bitstream and the reconstruction disagree.
        for (int g = 0; g < 4; ++g) {
            if (c.cbpY >> g & 1) continue;
            for (int k = 0; k < 64; ++k) EXPECT_EQ(s->ws.coefY[64 * g + k], 0) << "group " << g;
        }
    }
    // Cb cleared when only Cr has AC: the Cb cost is still taken.
    SlicePtr s = NewSlice();
    ChromaAt(s->ws.coefCb, 1, 0) = 1;   // never coded, cost 3
    ChromaAt(s->ws.coefCr, 1, 0) = 5;   // 255
    // This level, away from position 0, is what makes the component count as having AC levels and
    // so starts the chroma costs for both components. The 5 at position 0 then makes the Cr cost
    // 255, which keeps Cr, while Cb with its cost of 3 is cleared.
    ChromaAt(s->ws.coefCr, 1, 3) = 1;
    KelTransQuantEliminate_(s.get(), 30, false, true);
    EXPECT_EQ(s->slice.cbpC, 2);
    EXPECT_EQ(ChromaAt(s->ws.coefCb, 1, 0), 0);
    EXPECT_EQ(ChromaAt(s->ws.coefCr, 1, 0), 5);
}

// The elimination on seeded random sparse levels (mostly units, some
// larger, chroma position 0 included) against its rules written out with
// a walk per block: which groups and components it clears and the coded
// block pattern it leaves.
TEST(KelH264EncTransQuant, EliminationMatchesTheWalk) {
    // The rule for one block, with the pitch telling a luma quadrant (8) from a chroma block (4).
    // The large level returns 255u and not 255, because a lambda with a deduced return type needs
    // the same type from both return statements.
    const auto walk = [](const KelInt16 *b, int pitch) {
        KelUint32 cost = 0, run = 0;
        for (int k = 0; k < 16; ++k) {
            const int v = b[pitch * KelTblScanOrder4x4[k][1] + KelTblScanOrder4x4[k][0]];
            if (v == 0) {
                ++run;
            } else if (v == 1 || v == -1) {
                cost += tblCoefVal[run];
                run = 0;
            } else {
                return 255u;
            }
        }
        return cost;
    };
    std::mt19937 rng(20261219);
    for (int trial = 0; trial < 2000; ++trial) {
        SlicePtr s = NewSlice();
        KelEncResidualWs &w = s->ws;
        // Of sixteen draws seven give 1, seven give -1, one gives 2 and one gives -300. With about
        // one level in eight past a unit, both the dropping and the keeping of groups come up
        // often.
        const auto level = [&] {
            const KelUint32 r = rng() % 16;
            return static_cast<KelInt16>(r < 7 ? 1 : r < 14 ? -1 : r == 14 ? 2 : -300);
        };
        const int luma = static_cast<int>(rng() % 14), chroma = static_cast<int>(rng() % 12);
        for (int i = 0; i < luma; ++i) w.coefY[rng() % 256] = level();
        // The component is drawn anew for each level. Indices that are multiples of 16 fall on
        // position 0 of a block, which the chroma cost counts but which does not make a component
        // count as having AC levels.
        for (int i = 0; i < chroma; ++i) (rng() & 1 ? w.coefCb : w.coefCr)[rng() % 64] = level();
        // Only a Cb level is ever put into the DC arrays here, which is why the expected cbpC
        // further down looks at dcCb alone.
        if (rng() % 4 == 0) w.dcCb[rng() % 4] = 1;
        s->slice.cbpY = 0;
        for (int g = 0; g < 4; ++g)
            for (int k = 0; k < 64; ++k)
                if (w.coefY[64 * g + k]) s->slice.cbpY = static_cast<KelUint8>(s->slice.cbpY | 1u << g);
        // The rules.
        KelUint8 cbpY = s->slice.cbpY;
        // Sums the cost of all coded groups, also of those already dropped on their own. Costs of
        // 17 and 10 total 27, so the group of 17 goes too; with 17 and 12 the total is 29 and that
        // group stays.
        KelUint32 total = 0;
        for (int g = 0; g < 4; ++g) {
            if (!(cbpY >> g & 1)) continue;
            KelUint32 cost = 0;
            // Stops once a quadrant has a large level, and sets the cost to 255 instead of adding
            // to it, the same as the cost function does for a whole group.
            for (int q = 0; q < 4 && cost < 255; ++q) {
                const KelUint32 c = walk(w.coefY + 64 * g + tblOffsetRes[q], 8);
                cost = c == 255 ? 255 : cost + c;
            }
            if (cost <= 16) cbpY = static_cast<KelUint8>(cbpY & ~(1u << g));
            total += cost;
        }
        if (total <= 28) cbpY = 0;
        bool ac[2] = {false, false}, anyAc = false;
        const KelInt16 *comp[2] = {w.coefCb, w.coefCr};
        // Position 0 of each sixteen-level block is left out, since a level there is not an AC
        // level for this purpose.
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 64; ++i) ac[k] = ac[k] || (i % 16 != 0 && comp[k][i] != 0);
        anyAc = ac[0] || ac[1];
        bool dropped[2] = {false, false};
        // Runs for both components as soon as either has an AC level. A component with none then
        // has a small cost and counts as dropped, which clears what it may hold at position 0;
        // with no AC level in either, both are left as they are.
        for (int k = 0; k < 2 && anyAc; ++k) {
            KelUint32 cost = 0;
            for (int i = 0; i < 4 && cost < 255; ++i) {
                const KelUint32 c = walk(comp[k] + 16 * i, 4);
                cost = c == 255 ? 255 : cost + c;
            }
            dropped[k] = cost < 24;
        }
        // A component adds to the pattern through its AC levels only if it had some and was kept.
        // Otherwise the result falls to 1 or 0, depending on the DC levels alone.
        const bool keptAc = (ac[0] && !dropped[0]) || (ac[1] && !dropped[1]);
        // The call below uses QP 30, where a lone DC level is kept, so one nonzero dcCb entry is
        // enough for a 1.
        const KelUint8 cbpC = keptAc ? 2 : w.dcCb[0] | w.dcCb[1] | w.dcCb[2] | w.dcCb[3] ? 1 : 0;
        // The elimination changes the levels in place and comp points at the live arrays, so the
        // values to compare a kept component with have to be saved before the call.
        KelInt16 before[2][64];
        std::memcpy(before[0], w.coefCb, sizeof before[0]);
        std::memcpy(before[1], w.coefCr, sizeof before[1]);
        KelTransQuantEliminate_(s.get(), 30, false, true);
        ASSERT_EQ(s->slice.cbpY, cbpY) << "trial " << trial;
        ASSERT_EQ(s->slice.cbpC, cbpC) << "trial " << trial;
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(comp[k][i], dropped[k] ? 0 : before[k][i]) << "trial " << trial << " component " << k;
    }
}

// The expected cost is the sum of absolute differences plus lambda times the level's cost in bits.
// A level at scan position 0 counts 5.03 and one at position 63 counts 12.905; at QP 51 lambda is
// 58, so the first gives 10 + 58 * 5.03 = 301.74.
TEST(KelH264EncTransQuant, RdCostNumbers) {
    SlicePtr s = NewSlice();
    // The source has rows of 20 and the reconstruction rows of 16, so a cost function that used
    // one pitch for both would compare the wrong samples and miss the expected 10.
    std::vector<KelUint8> src(16 * 20, 100), rec(16 * 16, 100);
    src[3 * 20 + 5] = 110;  // SAD 10
    struct Case {
        int pos;  // 8x8 zig-zag position of a single level 1 in group 0, -1 none
        KelUint32 qp;
        double cost;
    } cases[] = {{-1, 51, 10}, {0, 17, 10 + 5.03}, {63, 17, 10 + 12.905}, {0, 51, 10 + 58 * 5.03},
                 {0, 18, 10 + 2 * 5.03}, {0, 0, 10 + 5.03}};
    for (const Case &c : cases) {
        std::memset(s->ws.coefY, 0, sizeof s->ws.coefY);
        s->slice.cbpY = 0;
        if (c.pos >= 0) {
            // The scan position is turned into a raster place in group 0, and cbpY gets the
            // matching bit so that pattern and levels agree. With position -1 neither is touched,
            // and the result is the distortion alone even at the largest lambda.
            s->ws.coefY[kelTblScan8x8Raster[c.pos]] = -1;
            s->slice.cbpY = 1;
        }
        // The same number is expected for the 4x4 and the 8x8 transform, so the flag must not
        // change the cost of such a single level.
        for (KelUint8 t8 : {0, 1})
            EXPECT_NEAR(KelTransQuantGetRDCost(s.get(), t8, c.qp, src.data(), 20, rec.data(), 16), c.cost, 1e-9)
                << "position " << c.pos << " QP " << c.qp;
    }
    EXPECT_EQ(KelTblLambda[17], 1);
    EXPECT_EQ(KelTblLambda[51], 58);
}

// Random residual workspaces and planes for the twin tests.
struct Inputs {
    std::vector<KelUint8> src = std::vector<KelUint8>(48 * 48);
    KelEncResidualWs ws{};
};

// Fills the source, all predictions and the base-layer residuals, but no levels. With extreme set
// each sample is 0 or 255, so the differences are 0, 255 or -255, the widest that 8-bit samples
// give.
void RandomFill(std::mt19937 &rng, KelH264EncSlice *s, std::vector<KelUint8> *src, bool extreme) {
    for (KelUint8 &v : *src) v = static_cast<KelUint8>(extreme ? (rng() & 1) * 255 : rng() % 256);
    auto bytes = [&](KelUint8 *p, int n) {
        for (int i = 0; i < n; ++i) p[i] = static_cast<KelUint8>(extreme ? (rng() & 1) * 255 : rng() % 256);
    };
    bytes(s->ws.predY, 256);
    bytes(s->ws.predCb, 64);
    bytes(s->ws.predCr, 64);
    for (auto &b : s->ws.predIntra4x4) bytes(b, 16);
    bytes(s->ws.predIntra16x16, 256);
    bytes(s->ws.predIntraCb, 64);
    bytes(s->ws.predIntraCr, 64);
    // The remainder runs from 0 to 510, so the values cover -255 to 255, the range of a difference
    // between two 8-bit samples.
    for (KelInt16 &v : s->ws.blResidualY) v = static_cast<KelInt16>(static_cast<int>(rng() % 511) - 255);
    for (KelInt16 &v : s->ws.blResidualCb) v = static_cast<KelInt16>(static_cast<int>(rng() % 511) - 255);
    for (KelInt16 &v : s->ws.blResidualCr) v = static_cast<KelInt16>(static_cast<int>(rng() % 511) - 255);
}

// Residue is computed once, the finished workspace is copied, and the portable and the SSE2
// routine then run on the two copies with the same arguments. A difference can therefore only come
// from the transform, quantiser or elimination under test.
TEST(KelH264EncTransQuant, Sse2EqualsPortable) {
    const uint32_t seed = keltest::Seed();
    // Adds the seed to each failure message below, so that a failing random run can be repeated
    // with the same input.
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelTransQuantFn c = KelTransQuantFromFeatures(0), sse2 = KelTransQuantFromFeatures(KEL_CPU_FEATURE_SSE2);
    // Were the two selectors to return the same function, the comparison below would hold whatever
    // that function did.
    ASSERT_NE(c, sse2);
    for (int round = 0; round < 400; ++round) {
        SlicePtr a = NewSlice(), b = NewSlice();
        // Holds 256 luma samples, then 64 of Cb and 64 of Cr: 16 * 24 = 384. The chroma parts
        // start at 16 * 16 and 16 * 20 and are read with a pitch of 8.
        std::vector<KelUint8> src(16 * 24);
        RandomFill(rng, a.get(), &src, round % 4 == 0);
        // Small residuals give unit levels for elimination to work on.
        if (round % 3 == 1)
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<KelUint8>(128 + static_cast<int>(rng() % 9) - 4);
        // Goes with the source set just before: predictions of 128 against samples from 124 to 132
        // leave differences of at most 4.
        if (round % 3 == 1) std::memset(a->ws.predY, 128, 256), std::memset(a->ws.predCb, 128, 64),
                            std::memset(a->ws.predCr, 128, 64);
        KelGetResidue_C_(src.data(), src.data() + 16 * 16, src.data() + 16 * 20, 16, 8, a.get(), round % 5 == 0);
        // Copies the workspace byte for byte. The memcmp after the calls then also covers parts
        // that neither routine writes, padding included, and a stray write by one of them is
        // found.
        std::memcpy(&b->ws, &a->ws, sizeof a->ws);
        // The luma QP steps through 0 to 51 in order, so each value is met several times in 400
        // rounds; the chroma QP is independent of it.
        const KelUint32 qp = round % 52, qpC = static_cast<KelUint32>(rng() % 52);
        const KelUint8 t8 = rng() & 1;
        const KelBool intra = rng() % 4 == 0, zeroing = rng() & 1;
        c(a.get(), qp, qpC, intra, &t8, zeroing);
        sse2(b.get(), qp, qpC, intra, &t8, zeroing);
        ASSERT_EQ(std::memcmp(&a->ws, &b->ws, sizeof a->ws), 0) << "round " << round;
        ASSERT_EQ(a->slice.cbpY, b->slice.cbpY);
        ASSERT_EQ(a->slice.cbpC, b->slice.cbpC);
    }
}

// Straight after the quantiser, the elimination that trusts its cbpC gives
// the full one's levels and coded block pattern: low and usual QPs, sources
// a few steps from the prediction (DC-only chroma, lone unit levels).
TEST(KelH264EncTransQuant, EliminationAfterTheQuantiserEqualsTheFullOne) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    // Count how often the random sources led to the special cases. They are checked at the end,
    // because equal results would say little if those cases had hardly come up.
    int dcOnly = 0, withoutChroma = 0, lumaDropped = 0;
    for (int round = 0; round < 1500; ++round) {
        SlicePtr a = NewSlice();
        std::vector<KelUint8> src(16 * 24);
        RandomFill(rng, a.get(), &src, false);
        // One round in five allows the full difference range; the others stay within 0 to 7 steps
        // of the prediction. At a spread of 0 the remainder below is taken modulo 1, so source and
        // prediction are equal.
        const int spread = round % 5 == 0 ? 255 : static_cast<int>(rng() % 8);
        const KelUint8 *pred[3] = {a->ws.predY, a->ws.predCb, a->ws.predCr};
        const int size[3] = {256, 64, 64}, at[3] = {0, 256, 320};
        // Now and then chroma moved by one step for all of a component: DC
        // levels without AC ones.
        const int shift[3] = {0, static_cast<int>(rng() % 13) - 6, static_cast<int>(rng() % 13) - 6};
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < size[c]; ++i) {
                // On every fourth round a chroma component moves by one constant, which has energy
                // in the DC terms alone. The clamp can still disturb that: a prediction of 252
                // with a shift of 6 gives 255 and not 258.
                const int d = round % 4 == 1 && c > 0 ? shift[c]
                                                      : static_cast<int>(rng() % (2 * spread + 1)) - spread;
                src[at[c] + i] = static_cast<KelUint8>(std::clamp(pred[c][i] + d, 0, 255));
            }
        // A third of the rounds keep the luma QP below 18, where a lone chroma DC level may be
        // dropped.
        const KelUint32 qpY = round % 3 == 0 ? rng() % 18 : rng() % 52, qpC = rng() % 52;
        const KelUint8 t8 = rng() & 1;
        const KelBool intra = rng() % 4 == 0, zeroing = rng() % 4 != 0;
        // Residue, transform and quantiser are called one by one, because both eliminations need
        // the state straight after the quantiser, before levels have been removed.
        KelGetResidue_C_(src.data(), src.data() + 256, src.data() + 320, 16, 8, a.get(), false);
        KelTrans_C_(a.get(), t8);
        KelQuant_C_(a.get(), qpY, qpC, intra, t8);
        dcOnly += a->slice.cbpC == 1;
        withoutChroma += a->slice.cbpC == 0;
        // The whole slice is copied and not just its workspace: the second elimination depends on
        // the cbpC that the quantiser stored in the slice.
        SlicePtr b = NewSlice();
        *b = *a;
        // Saved before the call, so that the rounds in which the elimination really removed a luma
        // group can be counted.
        const KelUint8 cbpY = a->slice.cbpY;
        KelTransQuantEliminate_(a.get(), qpY, intra, zeroing);
        KelTransQuantEliminateQuantised_(b.get(), qpY, intra, zeroing);
        lumaDropped += a->slice.cbpY != cbpY;
        ASSERT_EQ(std::memcmp(&a->ws, &b->ws, sizeof a->ws), 0) << "round " << round;
        ASSERT_EQ(a->slice.cbpY, b->slice.cbpY) << "round " << round;
        ASSERT_EQ(a->slice.cbpC, b->slice.cbpC) << "round " << round;
    }
    EXPECT_GT(dcOnly, 30);
    EXPECT_GT(withoutChroma, 100);
    EXPECT_GT(lumaDropped, 30);
}

// ---- Reconstruction ----

struct Planes {
    // Each kind of plane has its own pitch: coefficients 24 and 12, residual 20 and 10, reference
    // 16 and 8, samples 32 and 16. A routine that mixes up two pitches writes to the wrong places,
    // and the columns between the rows are compared as well.
    std::vector<KelInt16> coefY = std::vector<KelInt16>(24 * 16), coefCb = std::vector<KelInt16>(12 * 8),
                          coefCr = std::vector<KelInt16>(12 * 8);
    std::vector<KelInt16> resY = std::vector<KelInt16>(20 * 16), resCb = std::vector<KelInt16>(10 * 8),
                          resCr = std::vector<KelInt16>(10 * 8);
    std::vector<KelInt16> refY = std::vector<KelInt16>(16 * 16), refCb = std::vector<KelInt16>(64),
                          refCr = std::vector<KelInt16>(64);
    std::vector<KelUint8> recY = std::vector<KelUint8>(32 * 16), recCb = std::vector<KelUint8>(16 * 8),
                          recCr = std::vector<KelUint8>(16 * 8);
    // tight: residual rows without gaps between them.
    KelEncReconArgs Args(bool inPlace, KelUint32 qpY, KelUint32 qpC, bool t8, bool tight = false) {
        // Value initialisation leaves the fields not set here at zero or false, so coefScratch is
        // off unless a test turns it on. The result holds plain pointers into this object's
        // vectors and is valid only as long as they are.
        KelEncReconArgs a{};
        a.ref = {refY.data(), refCb.data(), refCr.data(), 16, 8};
        // The tight form uses the same vectors with pitches of 16 and 8. They are large enough for
        // it: 256 of 320 luma values and 64 of 80 chroma values are used.
        a.res = {resY.data(), resCb.data(), resCr.data(), tight ? 16 : 20, tight ? 8 : 10};
        // In place means that coefficients and residual share their planes. The separate
        // coefficient vectors are then not handed to the routine, and the comparison still checks
        // that they stay unchanged.
        a.coef = inPlace ? a.res : KelEncCoefPlanes{coefY.data(), coefCb.data(), coefCr.data(), 24, 12};
        a.rec = {recY.data(), recCb.data(), recCr.data(), 32, 16};
        a.qpY = qpY;
        a.qpC = qpC;
        a.transform8x8 = t8;
        return a;
    }
    bool operator==(const Planes &o) const {
        return coefY == o.coefY && coefCb == o.coefCb && coefCr == o.coefCr && SameOutput(o);
    }
    // The residual and reconstruction planes.
    bool SameOutput(const Planes &o) const {
        // Leaves the coefficient planes out, for runs in which they are only scratch and may end
        // with other values.
        return resY == o.resY && resCb == o.resCb && resCr == o.resCr && recY == o.recY && recCb == o.recCb &&
               recCr == o.recCr;
    }
};

void RandomLevels(std::mt19937 &rng, KelEncResidualWs *w, int range) {
    // Two draws in three give zero, and the rest spread evenly over -range to range. With a range
    // of 32767 that is every 16-bit value but -32768.
    auto lv = [&] { return static_cast<KelInt16>(rng() % 3 ? 0 : static_cast<int>(rng() % (2 * range + 1)) - range); };
    for (KelInt16 &v : w->coefY) v = lv();
    for (KelInt16 &v : w->coefCb) v = lv();
    for (KelInt16 &v : w->coefCr) v = lv();
    for (KelInt16 &v : w->dcCb) v = lv();
    for (KelInt16 &v : w->dcCr) v = lv();
}

// Sample of the expected reconstruction.
KelUint8 Clip(int v) { return static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The SSE2 kernels, and the AVX2 ones where the processor has AVX2.
// Each case runs once per instruction set; the AVX2 one only where the
// processor has it.
class KelH264EncReconSimd : public testing::TestWithParam<uint32_t> {
  protected:
    // A skip in SetUp keeps the body of the test from running, so the AVX2 kernels are not called
    // on a processor without AVX2. The instance with the SSE2 bit alone passes through.
    void SetUp() override {
        if ((GetParam() & KEL_CPU_FEATURE_AVX2) && !(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2))
            GTEST_SKIP() << "no AVX2";
    }
};

// Runs one of three reconstruction routines per round, once with the portable kernels and once
// with those of the parameter, on equal slices and planes. Compared are all planes, the nonzero
// indicators and the inverse chroma DC values.
TEST_P(KelH264EncReconSimd, EqualsPortable) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    // The name sse2 covers both instances: with the second parameter value it holds the kernels
    // chosen for SSE2 and AVX2 together.
    const KelEncReconKernels c = KelEncReconKernelsFromFeatures(0), sse2 = KelEncReconKernelsFromFeatures(GetParam());
    for (int round = 0; round < 300; ++round) {
        SlicePtr s = NewSlice();
        std::vector<KelUint8> src(48 * 48);
        RandomFill(rng, s.get(), &src, round % 3 == 0);
        // Large levels reach the 16-bit wraps and saturation points.
        RandomLevels(rng, &s->ws, round % 4 == 0 ? 32767 : round % 4 == 1 ? 2000 : 30);
        // The version matters to the routines that give nonzero indicators: from version 3 on, the
        // indicators of an 8x8-transformed group are shared by its four blocks. Values 0 to 3 fall
        // on both sides of that.
        s->slice.codecVersion = rng() % 4;
        Planes p[2];
        for (KelInt16 &v : p[0].refY) v = static_cast<KelInt16>(static_cast<int>(rng() % 2001) - 1000);
        for (KelInt16 &v : p[0].refCb) v = static_cast<KelInt16>(static_cast<int>(rng() % 2001) - 1000);
        for (KelInt16 &v : p[0].refCr) v = static_cast<KelInt16>(static_cast<int>(rng() % 2001) - 1000);
        // Copied only after the reference planes are filled, so both runs read the same reference
        // coefficients.
        p[1] = p[0];
        const bool inPlace = rng() & 1, t8 = rng() & 1;
        const KelUint32 qpY = rng() % 52, qpC = rng() % 52;
        const int which = round % 3;
        const KelBool add = rng() & 1;
        // Zeroed because the plain routine gives no indicators; the comparison then still sees two
        // equal arrays.
        KelUint8 nz[2][16] = {};
        KelInt16 dcInv[2][8];
        for (int v = 0; v < 2; ++v) {
            SlicePtr t = NewSlice();
            std::memcpy(&t->ws, &s->ws, sizeof s->ws);
            t->slice.codecVersion = s->slice.codecVersion;
            const KelEncReconArgs a = p[v].Args(inPlace, qpY, qpC, t8);
            const KelEncReconKernels &k = v ? sse2 : c;
            if (which == 0) KelEncReconWith_(k, t.get(), a, add);
            if (which == 1) KelEncReconTdRpWith_(k, t.get(), a, nz[v]);
            if (which == 2) KelEncReconRpWith_(k, t.get(), a, nz[v]);
            // Eight bytes are the four 16-bit values of one component. The offset of 4 on the next
            // line counts values, so Cr follows Cb directly.
            std::memcpy(dcInv[v], t->ws.dcInvCb, 8);
            std::memcpy(dcInv[v] + 4, t->ws.dcInvCr, 8);
        }
        ASSERT_TRUE(p[0] == p[1]) << "round " << round << " routine " << which;
        ASSERT_EQ(std::memcmp(nz[0], nz[1], 16), 0);
        ASSERT_EQ(std::memcmp(dcInv[0], dcInv[1], sizeof dcInv[0]), 0);
    }
}

// The add-and-clip kernel alone at every size, with residuals reaching both
// saturation points; the bytes right of and below the block stay as they were.
TEST_P(KelH264EncReconSimd, AddClipEqualsPortable) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels c = KelEncReconKernelsFromFeatures(0), v = KelEncReconKernelsFromFeatures(GetParam());
    for (int n : {4, 8, 16}) {
        for (int round = 0; round < 40; ++round) {
            // Prediction, residual and output have three different pitches (24, 32 and 40), so the
            // kernel cannot pass with one of them used for another.
            std::vector<KelUint8> pred(20 * 24);
            std::vector<KelInt16> res(20 * 32);
            for (KelUint8 &x : pred) x = static_cast<KelUint8>(rng());
            for (KelInt16 &x : res) {
                // Even rounds stay within -300 to 300, enough to pass 0 and 255 from most
                // predictions; odd rounds use the whole 16-bit range, where an addition in 16-bit
                // lanes can overflow before the clip.
                const int small = static_cast<int>(rng() % 601) - 300;
                x = static_cast<KelInt16>(round % 2 ? static_cast<int>(static_cast<KelInt16>(rng())) : small);
            }
            // The output is larger than the largest block and filled with one value. Comparing the
            // buffers whole finds a write beyond n columns or n rows: at n 16 there are 24 columns
            // and four rows to spare.
            std::vector<KelUint8> want(20 * 40, 0xA5), got(20 * 40, 0xA5);
            c.addClip(pred.data(), 24, res.data(), 32, want.data(), 40, n);
            v.addClip(pred.data(), 24, res.data(), 32, got.data(), 40, n);
            ASSERT_EQ(got, want) << "n " << n << " round " << round;
        }
    }
}

// The add-residual-and-clip kernel at its sizes, with sums wrapping and
// samples saturating at both ends; the residual plane gets the sums, and
// nothing right of or below the block changes.
TEST_P(KelH264EncReconSimd, AddResClipEqualsPortable) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels c = KelEncReconKernelsFromFeatures(0), v = KelEncReconKernelsFromFeatures(GetParam());
    // The round chooses the class of values: the two 16-bit extremes, any 16-bit value, or -300 to
    // 300 for the remaining two classes.
    const auto value = [&](int round) {
        if (round % 4 == 0) return static_cast<KelInt16>(rng() % 2 ? 32767 : -32768);
        if (round % 4 == 1) return static_cast<KelInt16>(rng());
        return static_cast<KelInt16>(static_cast<int>(rng() % 601) - 300);
    };
    for (int n : {8, 16}) {
        for (int round = 0; round < 40; ++round) {
            std::vector<KelUint8> pred(20 * 24);
            std::vector<KelInt16> res(20 * 32), add(20 * 28);
            // Some rounds hold the prediction at 0 or at 255, where a residual of one sign clips
            // at once.
            for (KelUint8 &x : pred) x = static_cast<KelUint8>(round % 8 == 3 ? 0 : round % 8 == 5 ? 255 : rng());
            for (KelInt16 &x : res) x = value(round);
            // The second operand is drawn per value from this round's class or the next one's. In
            // round 0 two values of 32767 can meet: their sum 65534 wraps to -2, and -2 is what
            // must be stored and added to the prediction.
            for (KelInt16 &x : add) x = value(round + (rng() & 1));
            // The kernel replaces the residual with the sums, so each run needs its own copy, and
            // the original is kept for the check by formula.
            std::vector<KelInt16> resWant = res, resGot = res;
            std::vector<KelUint8> want(20 * 40, 0xA5), got(20 * 40, 0xA5);
            c.addResClip(pred.data(), 24, resWant.data(), 32, add.data(), 28, want.data(), 40, n);
            v.addResClip(pred.data(), 24, resGot.data(), 32, add.data(), 28, got.data(), 40, n);
            ASSERT_EQ(got, want) << "n " << n << " round " << round;
            ASSERT_EQ(resGot, resWant) << "n " << n << " round " << round;
            // Checks the portable result against the arithmetic itself, since two kernels could
            // share one mistake. For n 8 and i 19 the sample is in row 2, column 3: residual 67,
            // addend 59 and output 83.
            for (int i = 0; i < n * n; ++i) {
                const int r = (i / n) * 32 + i % n;
                ASSERT_EQ(resWant[r], static_cast<KelInt16>(res[r] + add[(i / n) * 28 + i % n]));
                ASSERT_EQ(want[(i / n) * 40 + i % n], Clip(pred[(i / n) * 24 + i % n] + resWant[r]));
            }
        }
    }
}

// The group inverse transforms equal the slice's 4x4 forms block by block
// (and the portable group forms), normal and column-first, on coefficients
// from small to the 16-bit extremes; values outside the 8x8 area stay as
// they were; in place (the same plane read and written) too.
// The kernel for a macroblock without levels: the residual cleared in one
// piece (not touched when null) and the predictions copied, nothing else
// touched (the values past the residual, the bytes right of and below each
// block).
TEST_P(KelH264EncReconSimd, NoLevelsEqualsPortable) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels c = KelEncReconKernelsFromFeatures(0), v = KelEncReconKernelsFromFeatures(GetParam());
    for (int round = 0; round < 20; ++round) {
        SlicePtr s = NewSlice();
        for (KelUint8 &x : s->ws.predY) x = static_cast<KelUint8>(rng());
        for (KelUint8 &x : s->ws.predCb) x = static_cast<KelUint8>(rng());
        for (KelUint8 &x : s->ws.predCr) x = static_cast<KelUint8>(rng());
        // The pitch takes three values in turn. At 16 and 8 the blocks fill their rows completely;
        // at the wider ones there are columns to the right that must keep their filler.
        const KelInt32 pitchY = 16 + 8 * (round % 3), pitchC = 8 + 4 * (round % 3);
        std::vector<KelInt16> res[2];
        std::vector<KelUint8> y[2], cb[2], cr[2];
        for (int k = 0; k < 2; ++k) {
            // 400 values are sixteen more than the 384 of a macroblock (256 + 64 + 64), so
            // clearing past the end of the residual is noticed.
            res[k].assign(400, static_cast<KelInt16>(0x5A5A));
            // One row more than the block has, 17 for luma and 9 for chroma, so a copy that runs
            // on below the block changes the filler there.
            y[k].assign(static_cast<size_t>(17 * pitchY), 0xA5);
            cb[k].assign(static_cast<size_t>(9 * pitchC), 0xA5);
            cr[k].assign(static_cast<size_t>(9 * pitchC), 0xA5);
            const KelEncRecPlanes rec{y[k].data(), cb[k].data(), cr[k].data(), pitchY, pitchC};
            (k ? v : c).noLevels(&s->ws, round % 2 ? nullptr : res[k].data(), &rec);
        }
        ASSERT_EQ(res[1], res[0]) << "round " << round;
        ASSERT_EQ(y[1], y[0]) << "round " << round;
        ASSERT_EQ(cb[1], cb[0]) << "round " << round;
        ASSERT_EQ(cr[1], cr[0]) << "round " << round;
        // In even rounds the first 384 values must be zero and the last sixteen untouched. In odd
        // rounds a null pointer was passed, and the whole array keeps its filler.
        for (int i = 0; i < 400; ++i) ASSERT_EQ(res[0][i], i < 384 && round % 2 == 0 ? 0 : 0x5A5A);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(y[0][(i / 16) * pitchY + i % 16], s->ws.predY[i]);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(cb[0][(i / 8) * pitchC + i % 8], s->ws.predCb[i]);
            ASSERT_EQ(cr[0][(i / 8) * pitchC + i % 8], s->ws.predCr[i]);
        }
    }
}

// Four calls of the one-block transform build the expected residual, and the portable and the SIMD
// group form must both match it. Coefficients and residual sit inside larger buffers, which are
// compared whole, so writes outside the 8x8 area are found.
TEST_P(KelH264EncReconSimd, InvTrans4x4GroupEqualsBlockByBlock) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels c = KelEncReconKernelsFromFeatures(0), v = KelEncReconKernelsFromFeatures(GetParam());
    struct Case {
        KelInvTrans4x4Fn block;
        decltype(c.invTrans4x4Group) portable, simd;
    };
    // Pairs each one-block transform with the group forms that stand in for it. Swapping the two
    // rows' partners would compare transforms that work their rows and columns in a different
    // order.
    const Case cases[] = {{KelInvTrans4x4_SSE_, c.invTrans4x4Group, v.invTrans4x4Group},
                          {KelInvTrans4x4_SSE_Err_, c.invTrans4x4GroupErr, v.invTrans4x4GroupErr}};
    // With odd pitches the rows start 22 and 26 bytes apart, so they cannot all lie on 16-byte
    // boundaries, and the kernels have to load and store unaligned.
    constexpr int kSrcPitch = 11, kDstPitch = 13;
    for (const Case &t : cases) {
        for (int round = 0; round < 200; ++round) {
            std::vector<KelInt16> src(10 * kSrcPitch);
            for (KelInt16 &x : src) {
                const int kind = round % 4;
                x = static_cast<KelInt16>(kind == 0   ? static_cast<int>(rng() % 61) - 30
                                          : kind == 1 ? static_cast<int>(rng() % 4001) - 2000
                                          : kind == 2 ? static_cast<int>(static_cast<KelInt16>(rng()))
                                                      : (rng() & 1 ? 32767 : -32768) * static_cast<int>(rng() % 2));
            }
            std::vector<KelInt16> want(10 * kDstPitch, 0x1234), portable = want, simd = want;
            // Starts at row 1, column 1 of the source, and the output at row 1, column 2, which
            // leaves a border on each side of the 8x8 area.
            const KelInt16 *in = src.data() + kSrcPitch + 1;
            for (int b = 0; b < 4; ++b) {
                // Block 3, for example, gets x 4 and y 4, the lower right quarter of the group.
                const int x = 4 * (b % 2), y = 4 * (b / 2);
                t.block(in + y * kSrcPitch + x, kSrcPitch, want.data() + kDstPitch + 2 + y * kDstPitch + x, kDstPitch);
            }
            t.portable(in, kSrcPitch, portable.data() + kDstPitch + 2, kDstPitch);
            t.simd(in, kSrcPitch, simd.data() + kDstPitch + 2, kDstPitch);
            ASSERT_EQ(portable, want) << "round " << round;
            ASSERT_EQ(simd, want) << "round " << round;
            // In place: the plane holds the coefficients and gets the residual.
            std::vector<KelInt16> same = src;
            // Input and output are the same memory here. A kernel that stored a row before it had
            // loaded the coefficients it still needs would read its own output and differ from the
            // expected residual.
            t.simd(same.data() + kSrcPitch + 1, kSrcPitch, same.data() + kSrcPitch + 1, kSrcPitch);
            for (int r = 0; r < 8; ++r)
                for (int col = 0; col < 8; ++col)
                    ASSERT_EQ(same[(r + 1) * kSrcPitch + 1 + col], want[(r + 1) * kDstPitch + 2 + col])
                        << "in place, round " << round;
        }
    }
}

// The group dequantiser equals the 4x4 one block by block, in both level
// layouts the reconstruction reads (a luma group's, the chroma blocks one
// after the other), at every qp, with levels up to the 16-bit extremes.
TEST_P(KelH264EncReconSimd, Dequant4x4GroupEqualsBlockByBlock) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels c = KelEncReconKernelsFromFeatures(0), v = KelEncReconKernelsFromFeatures(GetParam());
    struct Layout {
        // Distances in levels: pitch from row to row within a block, right to the block beside it
        // and down to the block below. In a luma group block 3 starts at 32 + 4 = 36; with chroma
        // blocks of sixteen levels it starts at 32 + 16 = 48.
        KelInt32 pitch, right, down;
    };
    constexpr int kDstPitch = 11;
    for (const Layout &l : {Layout{8, 4, 32}, Layout{4, 16, 32}}) {
        for (int qp = 0; qp < 52; ++qp) {
            std::vector<KelInt16> levels(64);
            for (KelInt16 &x : levels)
                x = static_cast<KelInt16>(qp % 2 ? static_cast<int>(static_cast<KelInt16>(rng()))
                                                 : static_cast<int>(rng() % 41) - 20);
            // Plants an extreme at a place that moves with the QP, so also the even QPs, with
            // their small levels, have one. The index is at most 51 and stays inside the 64
            // levels.
            levels[static_cast<size_t>(qp)] = qp % 3 ? 32767 : -32768;
            // Nine rows of eleven with the output starting in column 1: column 0, the last two
            // columns and the last row are filler that must survive.
            std::vector<KelInt16> want(9 * kDstPitch, 0x4321), portable = want, simd = want;
            for (int b = 0; b < 4; ++b)
                KelDequant4x4_C_(levels.data() + (b / 2) * l.down + (b % 2) * l.right, l.pitch,
                                 want.data() + (4 * (b / 2)) * kDstPitch + 4 * (b % 2) + 1, kDstPitch, qp);
            c.dequant4x4Group(levels.data(), l.pitch, l.right, l.down, portable.data() + 1, kDstPitch, qp);
            v.dequant4x4Group(levels.data(), l.pitch, l.right, l.down, simd.data() + 1, kDstPitch, qp);
            ASSERT_EQ(portable, want) << "pitch " << l.pitch << " qp " << qp;
            ASSERT_EQ(simd, want) << "pitch " << l.pitch << " qp " << qp;
        }
    }
}

// The combined dequantiser and inverse transform equals the two kernels in
// turn (the DC values put in between for chroma and for luma with DC), in
// both transform forms and level layouts, with and without a coefficient plane, at every qp, with
// levels up to the 16-bit extremes.
TEST_P(KelH264EncReconSimd, CombinedInvEqualsDequantThenInv) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels c = KelEncReconKernelsFromFeatures(0), v = KelEncReconKernelsFromFeatures(GetParam());
    constexpr int kCoefPitch = 11, kResPitch = 13;
    // The form is also the index into the kernel tables: 0 for the normal transform and 1 for the
    // one whose kernels are named with Err.
    for (int form = 0; form < 2; ++form)
        for (int kind = 0; kind < 3; ++kind)  // luma, chroma, luma with DC values
            for (int qp = 0; qp < 52; ++qp) {
                const bool chroma = kind == 1, withDc = kind != 0;
                std::vector<KelInt16> levels(64);
                for (KelInt16 &x : levels)
                    x = static_cast<KelInt16>(qp % 3 == 0 ? static_cast<int>(static_cast<KelInt16>(rng()))
                                                          : static_cast<int>(rng() % 21) - 10);
                levels[rng() % 64] = rng() & 1 ? 32767 : -32768;
                // For kinds 1 and 2 these stand for the already inverse-transformed DC values,
                // which take the place of the dequantised position 0 of each block.
                KelInt16 dc[4];
                for (KelInt16 &x : dc) x = static_cast<KelInt16>(static_cast<int>(rng() % 4001) - 2000);
                std::vector<KelInt16> coef(8 * kCoefPitch, 0x1357), res(8 * kResPitch, 0x2468);
                std::vector<KelInt16> wantCoef = coef, wantRes = res;
                // First the two separate steps with the portable kernels, as the reference. The
                // distance down is 32 in both layouts, while pitch and distance to the right
                // depend on the component.
                c.dequant4x4Group(levels.data(), chroma ? 4 : 8, chroma ? 16 : 4, 32, wantCoef.data(), kCoefPitch, qp);
                // The DC values go in after the dequantiser, because they are already scaled and
                // it would scale them again. For i 3 the place is 4 * 11 + 4 = 48, the first
                // coefficient of the last block.
                if (withDc)
                    for (int i = 0; i < 4; ++i) wantCoef[4 * (i / 2) * kCoefPitch + 4 * (i % 2)] = dc[i];
                (form ? c.invTrans4x4GroupErr : c.invTrans4x4Group)(wantCoef.data(), kCoefPitch, wantRes.data(),
                                                                    kResPitch);
                // The portable combined kernels are checked as well as the SIMD ones, both against
                // the two separate steps.
                for (const KelEncReconKernels *k : {&c, &v})
                    for (int withCoef = 0; withCoef < 2; ++withCoef) {
                        std::vector<KelInt16> gotCoef = coef, gotRes = res;
                        // Without a coefficient plane the kernel gets a null pointer and must
                        // still give the full residual. The plane that was not passed is then
                        // expected to keep its filler.
                        KelInt16 *to = withCoef ? gotCoef.data() : nullptr;
                        if (chroma)
                            k->chromaInv[form](levels.data(), dc, qp, to, kCoefPitch, gotRes.data(), kResPitch);
                        else if (withDc)
                            k->lumaGroupDcInv[form](levels.data(), dc, qp, to, kCoefPitch, gotRes.data(), kResPitch);
                        else
                            k->lumaGroupInv[form](levels.data(), qp, to, kCoefPitch, gotRes.data(), kResPitch);
                        ASSERT_EQ(gotRes, wantRes) << "form " << form << " kind " << kind << " qp " << qp;
                        ASSERT_EQ(gotCoef, withCoef ? wantCoef : coef) << "form " << form << " kind " << kind
                                                                       << " qp " << qp;
                    }
            }
}

INSTANTIATE_TEST_SUITE_P(Variants, KelH264EncReconSimd,
                         testing::Values(KEL_CPU_FEATURE_SSE2, KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2),
                         [](const testing::TestParamInfo<uint32_t> &info) {
                             // The suffix becomes part of the test name, where only letters,
                             // digits and underscores are allowed. The AVX2 instance exists on
                             // every machine and skips itself in SetUp where it cannot run.
                             return std::string(info.param & KEL_CPU_FEATURE_AVX2 ? "Avx2" : "Sse2");
                         });

// After the quantiser, the reconstruction that trusts the coded block
// pattern gives the plain one's planes, samples and inverse DC values on
// every kernel set, with and without levels (near-unchanged sources leave
// most macroblocks, groups or components without any), the planes starting
// with other values, their rows with gaps between them or not; with the
// base residual added too (up to the 16-bit extremes, where the sums wrap
// and the samples saturate). With the coefficient planes as scratch (apart
// from the residual's) the residual and reconstruction planes and the
// inverse DC values are the same again.
TEST(KelH264EncRecon, CodedReconEqualsPlain) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<uint32_t> sets = {0, KEL_CPU_FEATURE_SSE2};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) sets.push_back(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2);
    int withoutLevels = 0, partly = 0;
    for (int round = 0; round < 600; ++round) {
        const KelEncReconKernels k = KelEncReconKernelsFromFeatures(sets[round % sets.size()]);
        SlicePtr s = NewSlice();
        std::vector<KelUint8> src(16 * 24);
        RandomFill(rng, s.get(), &src, round % 7 == 0);
        // Sources a few steps from the prediction, in some parts only.
        const int spread = round % 4 == 0 ? 256 : 1 + static_cast<int>(rng() % 12);
        const KelUint8 *pred[3] = {s->ws.predY, s->ws.predCb, s->ws.predCr};
        const int size[3] = {256, 64, 64}, at[3] = {0, 256, 320};
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < size[c]; ++i) {
                // About a third of the samples get no difference at all, since a bound of 0 makes
                // the remainder 0. The rest move by up to the round's spread.
                const int flat = rng() % 3 == 0 ? 0 : spread;
                src[at[c] + i] = static_cast<KelUint8>(
                    std::clamp(pred[c][i] + static_cast<int>(rng() % (2 * flat + 1)) - flat, 0, 255));
            }
        KelGetResidue_(src.data(), src.data() + 256, src.data() + 320, 16, 8, s.get(), false);
        const KelUint32 qpY = rng() % 52, qpC = rng() % 52;
        KelUint8 t8 = rng() & 1;
        KelTransQuant_(s.get(), qpY, qpC, rng() % 4 == 0, &t8, rng() % 4 != 0);
        withoutLevels += s->slice.cbpY == 0 && s->slice.cbpC == 0;
        // Counts macroblocks of which a part can be skipped: some luma groups without levels, or
        // luma levels with none in chroma.
        partly += (s->slice.cbpY != 0 && s->slice.cbpY != 15) || (s->slice.cbpY != 0 && s->slice.cbpC == 0);
        Planes p[2];
        // The planes begin with random values and not with zeros. A shortcut that forgot to clear
        // the residual of a part without levels would leave these behind and differ from the plain
        // routine.
        for (auto *v : {&p[0].coefY, &p[0].coefCb, &p[0].coefCr, &p[0].resY, &p[0].resCb, &p[0].resCr})
            for (KelInt16 &x : *v) x = static_cast<KelInt16>(rng());
        for (auto *v : {&p[0].recY, &p[0].recCb, &p[0].recCr})
            for (KelUint8 &x : *v) x = static_cast<KelUint8>(rng());
        p[1] = p[0];
        Planes scratch = p[0];
        const bool inPlace = rng() & 1, add = rng() & 1, tight = rng() & 1;
        const auto extremes = [&](KelInt16 *v, int n) {
            for (int i = 0; i < n; ++i) v[i] = static_cast<KelInt16>(rng() % 3 ? rng() : rng() & 1 ? 32767 : -32768);
        };
        if (round % 5 == 0) {
            extremes(s->ws.blResidualY, 256);
            extremes(s->ws.blResidualCb, 64);
            extremes(s->ws.blResidualCr, 64);
        }
        KelInt16 dcInv[3][8];
        // Run 0 is the plain routine, run 1 the one that goes by the coded block pattern, and run
        // 2 the same with the coefficient planes declared as scratch.
        for (int v = 0; v < 3; ++v) {
            // In place the coefficient planes are the residual planes, so there is nothing apart
            // from the residual that could serve as scratch.
            if (v == 2 && inPlace) break;
            SlicePtr t = NewSlice();
            std::memcpy(&t->ws, &s->ws, sizeof s->ws);
            // The shortcut routines rely on these two fields. If they were left out of the copy,
            // the routines would go by a pattern that does not describe the levels.
            t->slice.cbpY = s->slice.cbpY;
            t->slice.cbpC = s->slice.cbpC;
            // A recognisable filler, so that inverse DC values which a shortcut neither computed
            // nor cleared do not pass as zeros.
            std::memset(t->ws.dcInvCb, 0x5A, sizeof t->ws.dcInvCb);
            std::memset(t->ws.dcInvCr, 0x5A, sizeof t->ws.dcInvCr);
            KelEncReconArgs a = (v == 2 ? scratch : p[v]).Args(inPlace, qpY, qpC, t8, tight);
            a.coefScratch = v == 2;
            if (v == 0) KelEncReconWith_(k, t.get(), a, add);
            if (v >= 1 && add) KelEncReconCodedBaseWith_(k, t.get(), a);
            if (v >= 1 && !add) KelEncReconCodedWith_(k, t.get(), a);
            std::memcpy(dcInv[v], t->ws.dcInvCb, 8);
            std::memcpy(dcInv[v] + 4, t->ws.dcInvCr, 8);
        }
        ASSERT_TRUE(p[0] == p[1]) << "round " << round << " cbp " << int(s->slice.cbpY) << "/" << int(s->slice.cbpC)
                                  << " add " << add;
        ASSERT_EQ(std::memcmp(dcInv[0], dcInv[1], sizeof dcInv[0]), 0) << "round " << round;
        if (inPlace) continue;
        // Only the outputs are compared here, because scratch coefficient planes may end with
        // whatever the routine left in them.
        ASSERT_TRUE(p[0].SameOutput(scratch)) << "round " << round << " scratch, add " << add;
        ASSERT_EQ(std::memcmp(dcInv[0], dcInv[2], sizeof dcInv[0]), 0) << "round " << round << " scratch";
    }
    // Both shortcuts were taken, and the full path too.
    EXPECT_GT(withoutLevels, 50);
    EXPECT_GT(partly, 50);
}

// The reconstruction of 4x4-transformed macroblocks (plain and trusting the
// coded block pattern) equals one built block by block with the slice's
// inverse transform, for each of its forms (the SIMD ones, which the routines
// replace by group forms, and the portable ones, which they call per block),
// on every kernel set, in place or not.
TEST(KelH264EncRecon, ReconEqualsBlockByBlockForEverySliceTransform) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<uint32_t> sets = {0, KEL_CPU_FEATURE_SSE2};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) sets.push_back(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2);
    const KelInvTrans4x4Fn forms[] = {KelInvTrans4x4_SSE_, KelInvTrans4x4_SSE_Err_, KelInvTrans4x4_C_,
                                      KelInvTrans4x4_C_Err_};
    for (int round = 0; round < 240; ++round) {
        const KelEncReconKernels k = KelEncReconKernelsFromFeatures(sets[round % sets.size()]);
        // Moves on to the next transform after each kernel set has had a round with the current
        // one. With three sets, rounds 0 to 2 use the first form and rounds 3 to 5 the second, so
        // twelve rounds cover all pairs.
        const KelInvTrans4x4Fn fn = forms[(round / sets.size()) % 4];
        SlicePtr s = NewSlice();
        s->slice.invTrans4x4Fn = fn;
        std::vector<KelUint8> src(48 * 48);
        RandomFill(rng, s.get(), &src, false);
        RandomLevels(rng, &s->ws, round % 3 == 0 ? 2000 : 40);
        if (round % 5 == 0) std::memset(s->ws.coefCr, 0, sizeof s->ws.coefCr);
        if (round % 5 == 0) std::memset(s->ws.dcCr, 0, sizeof s->ws.dcCr);
        // Clears luma group 1, so that a group without levels stands between others with levels.
        if (round % 4 == 0) std::memset(s->ws.coefY + 64, 0, 64 * sizeof(KelInt16));
        const KelUint32 qpY = rng() % 52, qpC = rng() % 52;
        const bool inPlace = rng() & 1;
        Planes start;
        for (auto *v : {&start.coefY, &start.coefCb, &start.coefCr, &start.resY, &start.resCb, &start.resCr})
            for (KelInt16 &x : *v) x = static_cast<KelInt16>(rng());
        // Expected planes, built apart and then placed as the routine's.
        std::vector<KelInt16> coefY(256), resY(256), coefC[2], resC[2];
        for (int b = 0; b < 16; ++b) {
            // Block b is counted group by group and not row by row, so the helpers turn it into a
            // sample position; KelEncBlkLevelOffset_ gives the matching place among the levels.
            const int at = 16 * KelEncBlkY_(b) + KelEncBlkX_(b);
            KelDequant4x4_C_(s->ws.coefY + KelEncBlkLevelOffset_(b), 8, coefY.data() + at, 16,
                             static_cast<KelInt32>(qpY));
            fn(coefY.data() + at, 16, resY.data() + at, 16);
        }
        const KelInt16 *levels[2] = {s->ws.coefCb, s->ws.coefCr}, *dc[2] = {s->ws.dcCb, s->ws.dcCr};
        // Two versions of the chroma DC values: inv goes into the inverse transforms, while scaled
        // is what the coefficient plane is left with.
        KelInt16 scaled[2][4], inv[2][4];
        for (int c = 0; c < 2; ++c) {
            coefC[c].resize(64);
            resC[c].resize(64);
            KelEncChromaDcInv_(dc[c], qpC, scaled[c], inv[c]);
            for (int i = 0; i < 4; ++i) {
                const int at = 32 * (i / 2) + 4 * (i % 2);
                KelDequant4x4_C_(levels[c] + 16 * i, 4, coefC[c].data() + at, 8, static_cast<KelInt32>(qpC));
                // The inverse DC value replaces position 0 only for the transform. Once the
                // residual is made, the scaled value is put there, as the routine is expected to
                // leave it.
                coefC[c][at] = inv[c][i];
                fn(coefC[c].data() + at, 8, resC[c].data() + at, 8);
                coefC[c][at] = scaled[c][i];
            }
        }
        Planes want = start;
        // Places the tightly packed results into planes with the routine's pitches. The columns in
        // between keep the random values copied from start, so the comparison below demands that
        // they are unchanged.
        for (int i = 0; i < 256; ++i) {
            want.resY[(i / 16) * 20 + i % 16] = resY[i];
            if (!inPlace) want.coefY[(i / 16) * 24 + i % 16] = coefY[i];
            want.recY[(i / 16) * 32 + i % 16] = Clip(s->ws.predY[i] + resY[i]);
        }
        std::vector<KelInt16> *wantRes[2] = {&want.resCb, &want.resCr}, *wantCoef[2] = {&want.coefCb, &want.coefCr};
        std::vector<KelUint8> *wantRec[2] = {&want.recCb, &want.recCr};
        const KelUint8 *pred[2] = {s->ws.predCb, s->ws.predCr};
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i) {
                (*wantRes[c])[(i / 8) * 10 + i % 8] = resC[c][i];
                (*wantRec[c])[(i / 8) * 16 + i % 8] = Clip(pred[c][i] + resC[c][i]);
                if (!inPlace) (*wantCoef[c])[(i / 8) * 12 + i % 8] = coefC[c][i];
                // In place, the residual plane ends with the scaled DC value at the first position
                // of each 4x4 chroma block, since the DC write-back lands on top of the residual.
                // The samples set just before still come from the true residual.
                if (inPlace && (i / 8) % 4 == 0 && (i % 8) % 4 == 0) (*wantRes[c])[(i / 8) * 10 + i % 8] = coefC[c][i];
            }
        for (int coded = 0; coded < 2; ++coded) {
            SlicePtr t = NewSlice();
            std::memcpy(&t->ws, &s->ws, sizeof s->ws);
            t->slice.invTrans4x4Fn = fn;
            // Marks everything as coded, even where a group or Cr was cleared above. A set bit
            // over zero levels is allowed and must give the same planes as the plain routine.
            t->slice.cbpY = 15;
            t->slice.cbpC = 2;
            Planes got = start;
            const KelEncReconArgs a = got.Args(inPlace, qpY, qpC, false);
            if (coded) KelEncReconCodedWith_(k, t.get(), a);
            else KelEncReconWith_(k, t.get(), a, false);
            ASSERT_TRUE(got == want) << "round " << round << " coded " << coded << " in place " << inPlace;
            ASSERT_EQ(std::memcmp(t->ws.dcInvCb, inv[0], sizeof inv[0]), 0);
            ASSERT_EQ(std::memcmp(t->ws.dcInvCr, inv[1], sizeof inv[1]), 0);
        }
    }
}

// TdRp adds the reference layer's coefficients before the inverse transform, and Rp also adds the
// base residual after it. Each round checks TdRp with zero levels, then both with levels, then the
// entry points, the DC values written back and the add flag of the plain routine. The slice is
// reused, so the order of the steps matters.
TEST(KelH264EncRecon, InterLayerRoutines) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels &k = *KelEncReconKernels_();
    for (int round = 0; round < 24; ++round) {
        SlicePtr s = NewSlice();
        std::vector<KelUint8> src(48 * 48);
        RandomFill(rng, s.get(), &src, false);
        const bool t8 = round & 1;
        const KelUint32 qpY = rng() % 52, qpC = rng() % 52;
        Planes base;
        for (KelInt16 &v : base.refY) v = static_cast<KelInt16>(static_cast<int>(rng() % 401) - 200);
        for (KelInt16 &v : base.refCb) v = static_cast<KelInt16>(static_cast<int>(rng() % 401) - 200);
        for (KelInt16 &v : base.refCr) v = static_cast<KelInt16>(static_cast<int>(rng() % 401) - 200);

        // This layer's levels all zero: the reference layer's coefficients
        // alone, inverse-transformed by the codec's own kernels.
        Planes td = base;
        KelUint8 nz[16];
        KelEncReconTdRpWith_(k, s.get(), td.Args(false, qpY, qpC, t8), nz);
        // With no levels of its own the layer contributes nothing, so the first row of accumulated
        // coefficients has to be the first row of the reference plane.
        EXPECT_EQ(std::vector<KelInt16>(td.coefY.begin(), td.coefY.begin() + 16),
                  std::vector<KelInt16>(base.refY.begin(), base.refY.begin() + 16));
        KelInt16 res[256];
        // The transform flag sits in the loop condition, so exactly one of the two loops runs.
        // Both read the reference plane directly with its pitch of 16, group 3 starting at 8 * 16
        // + 8 = 136.
        for (int g = 0; g < 4 && t8; ++g)
            KelEncInvTrans8x8_C_(base.refY.data() + 8 * (g / 2) * 16 + 8 * (g % 2), 16, res + 8 * (g / 2) * 16 + 8 * (g % 2),
                                 16);
        for (int b = 0; b < 16 && !t8; ++b)
            KelInvTrans4x4_C_(base.refY.data() + 4 * (b / 4) * 16 + 4 * (b % 4), 16, res + 4 * (b / 4) * 16 + 4 * (b % 4),
                              16);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(td.recY[(i / 16) * 32 + i % 16], Clip(s->ws.predY[i] + res[i])) << "sample " << i;
        for (int b = 0; b < 16; ++b) EXPECT_NE(nz[b], 0) << b;  // random reference coefficients

        // With levels: residual prediction on top of the transform-domain
        // accumulation is the TdRp residual plus the base residual.
        RandomLevels(rng, &s->ws, 20);
        Planes a = base, b = base;
        KelUint8 nzA[16], nzB[16];
        KelEncReconTdRpWith_(k, s.get(), a.Args(false, qpY, qpC, t8), nzA);
        KelEncReconRpWith_(k, s.get(), b.Args(false, qpY, qpC, t8), nzB);
        EXPECT_EQ(std::memcmp(nzA, nzB, 16), 0);
        EXPECT_EQ(a.coefY, b.coefY);
        // The entry points run the same routines on this processor's kernels.
        Planes ea = base, eb = base;
        KelUint8 nzE[16];
        // The pitches spelled out here have to be the ones that Args uses, or the planes could not
        // be equal to those of the direct calls.
        KelReconTdRp_(ea.refY.data(), ea.refCb.data(), ea.refCr.data(), 16, 8, ea.coefY.data(), ea.coefCb.data(),
                      ea.coefCr.data(), 24, 12, ea.resY.data(), ea.resCb.data(), ea.resCr.data(), 20, 10,
                      ea.recY.data(), ea.recCb.data(), ea.recCr.data(), 32, 16, s.get(), qpY, qpC, t8, nzE);
        EXPECT_TRUE(ea == a);
        KelReconRp_(eb.refY.data(), eb.refCb.data(), eb.refCr.data(), 16, 8, eb.coefY.data(), eb.coefCb.data(),
                    eb.coefCr.data(), 24, 12, eb.resY.data(), eb.resCb.data(), eb.resCr.data(), 20, 10, eb.recY.data(),
                    eb.recCb.data(), eb.recCr.data(), 32, 16, s.get(), qpY, qpC, t8, nzE);
        EXPECT_TRUE(eb == b);
        EXPECT_EQ(std::memcmp(nzE, nzB, 16), 0);
        // The TdRp residual serves as the intermediate result. Prediction, that residual and the
        // base residual are added in full precision and clipped once at the end, so a routine that
        // clipped after the first addition would be found.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(b.recY[(i / 16) * 32 + i % 16],
                      Clip(s->ws.predY[i] + a.resY[(i / 16) * 20 + i % 16] + s->ws.blResidualY[i]));
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(b.recCb[(i / 8) * 16 + i % 8],
                      Clip(s->ws.predCb[i] + a.resCb[(i / 8) * 10 + i % 8] + s->ws.blResidualCb[i]));
            ASSERT_EQ(b.recCr[(i / 8) * 16 + i % 8],
                      Clip(s->ws.predCr[i] + a.resCr[(i / 8) * 10 + i % 8] + s->ws.blResidualCr[i]));
        }
        // DC write-back: scaled (accumulated) DC after TdRp, the values the
        // inverse transforms used after Rp.
        const KelInt32 sc = kelTblInvV4x4AllQp[qpC][0];
        for (int i = 0; i < 4; ++i) {
            // The same block corner in planes of different pitch: for i 3 it is 4 * 12 + 4 = 52 in
            // the coefficient plane and 4 * 8 + 4 = 36 in the reference plane.
            const int at = 4 * (i / 2) * 12 + 4 * (i % 2), refAt = 4 * (i / 2) * 8 + 4 * (i % 2);
            EXPECT_EQ(a.coefCb[at], static_cast<KelInt16>(s->ws.dcCb[i] * sc + base.refCb[refAt]));
            // dcInvCb holds what the last reconstruction left in the slice, here the Rp entry
            // point. The plain reconstruction further down must stay after this check, as it would
            // replace those values.
            EXPECT_EQ(b.coefCb[at], s->ws.dcInvCb[i]);
        }

        // The add flag of the plain reconstruction.
        Planes plain = base, added = base;
        KelEncReconWith_(k, s.get(), plain.Args(round & 2, qpY, qpC, t8), false);
        KelEncReconWith_(k, s.get(), added.Args(round & 2, qpY, qpC, t8), true);
        for (int i = 0; i < 256; ++i) {
            const int r = (i / 16) * 20 + i % 16;
            // The sum is stored as 16 bits, and the sample check after it uses the stored
            // residual.
            ASSERT_EQ(added.resY[r], static_cast<KelInt16>(plain.resY[r] + s->ws.blResidualY[i]));
            ASSERT_EQ(added.recY[(i / 16) * 32 + i % 16], Clip(s->ws.predY[i] + added.resY[r]));
        }
        // Skipped when the routine ran in place, since the separate coefficient planes were not
        // written then. There is no reference term here, unlike after TdRp.
        for (int i = 0; i < 4 && !(round & 2); ++i) {
            EXPECT_EQ(plain.coefCr[4 * (i / 2) * 12 + 4 * (i % 2)], static_cast<KelInt16>(s->ws.dcCr[i] * sc));
        }
    }
}

// One reference coefficient is set and the layer has no levels, so the indicators show exactly how
// that coefficient is spread over the blocks. The 8x8 transform depends on the codec version, the
// 4x4 transform does not.
TEST(KelH264EncRecon, NonZeroIndicatorsOfAnEightByEightGroup) {
    for (KelUint32 version : {2u, 3u}) {
        SlicePtr s = NewSlice();
        s->slice.codecVersion = version;
        Planes p;
        // The index is 9 * 16 + 6 = 150: row 9, column 6. Rows 8 to 15 with columns 0 to 7 are
        // group 2, and its upper right quadrant is block 4 * 2 + 1 = 9.
        p.refY[(8 + 1) * 16 + 4 + 2] = 3;  // group 2, its top-right quadrant: block 9
        KelUint8 nz[16];
        KelEncReconTdRpWith_(*KelEncReconKernels_(), s.get(), p.Args(false, 20, 20, true), nz);
        // From version 3 on, all four blocks of the group, 8 to 11, are marked, as the one 8x8
        // transform covers them together. Version 2 marks just the block in which the coefficient
        // lies.
        for (int b = 0; b < 16; ++b)
            EXPECT_EQ(nz[b] != 0, version >= 3 ? b / 4 == 2 : b == 9) << "version " << version << " block " << b;
        KelEncReconTdRpWith_(*KelEncReconKernels_(), s.get(), p.Args(false, 20, 20, false), nz);
        for (int b = 0; b < 16; ++b) EXPECT_EQ(nz[b] != 0, b == 9) << "4x4, version " << version << " block " << b;
        // The coefficient 3 is alone in its column, so the column ORs are 3, 0, 0 and 0, their sum
        // is 3 and twice that is 6.
        EXPECT_EQ(nz[9], 6);  // twice the sum of the column ORs
    }
}

TEST(KelH264EncRecon, ZeroLevelsGivePredictionAndSaturationHolds) {
    SlicePtr s = NewSlice();
    std::memset(s->ws.predY, 250, 256);
    std::memset(s->ws.predCb, 3, 64);
    std::memset(s->ws.predCr, 77, 64);
    Planes p;
    // The slice is fresh and has no levels, so the residual is zero and each sample must equal the
    // constant prediction of its component.
    KelEncReconWith_(*KelEncReconKernels_(), s.get(), p.Args(false, 30, 30, false), false);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.recY[(i / 16) * 32 + i % 16], 250);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p.recCr[(i / 8) * 16 + i % 8], 77);
    for (KelInt16 v : p.coefCb) ASSERT_EQ(v, 0);
    // A DC level driving luma above 255 and chroma below 0.
    s->ws.coefY[0] = 40;
    // Together with the luma level above this pushes from 250 upwards and from 3 downwards. Both
    // levels stay in the slice for the two passes of the loop, so either transform size meets both
    // limits.
    s->ws.dcCb[0] = -40;
    for (const bool t8 : {false, true}) {
        KelEncReconWith_(*KelEncReconKernels_(), s.get(), p.Args(true, 30, 30, t8), false);
        EXPECT_EQ(p.recY[0], 255);
        EXPECT_EQ(p.recCb[0], 0);
    }
}

// A macroblock equal to its prediction leaves no level: its samples are the
// prediction, its residual planes and inverse chroma DC values zeros, and its
// coefficient planes zeros too, or left as they were when only scratch (with
// the residual in planes apart, and in one piece as the encoder has it).
TEST(KelH264EncRecon, TransQuantReconOfAnUnchangedMacroblock) {
    for (int variant = 0; variant < 3; ++variant) {
        // Variant 0 asks for the coefficient planes, variant 1 declares them scratch, and variant
        // 2 also lays the residual out without gaps.
        const bool scratch = variant >= 1, onePiece = variant == 2;
        SlicePtr s = NewSlice();
        std::vector<KelUint8> src(48 * 48);
        std::mt19937 rng(7);
        RandomFill(rng, s.get(), &src, false);
        for (int r = 0; r < 16; ++r) std::memcpy(src.data() + r * 48, s->ws.predY + 16 * r, 16);
        for (int r = 0; r < 8; ++r) {
            // Chroma follows the sixteen luma rows with a pitch of 24, Cr eight bytes to the right
            // of Cb in the same rows. The call below passes the same offsets and pitches.
            std::memcpy(src.data() + 16 * 48 + r * 24, s->ws.predCb + 8 * r, 8);
            std::memcpy(src.data() + 16 * 48 + 8 + r * 24, s->ws.predCr + 8 * r, 8);
        }
        // Filler that must be gone afterwards: the zeros checked at the end have to be written
        // even though the macroblock has no levels.
        std::memset(s->ws.dcInvCb, 0x5A, sizeof s->ws.dcInvCb);
        std::memset(s->ws.dcInvCr, 0x5A, sizeof s->ws.dcInvCr);
        Planes p;
        std::vector<KelInt16> piece(384, 77);
        for (auto *v : {&p.coefY, &p.coefCb, &p.coefCr, &p.resY, &p.resCb, &p.resCr})
            std::fill(v->begin(), v->end(), 77);
        // QP 0 has the finest quantiser steps, so a difference that slipped into the source copy
        // would be likely to leave a level and fail the test.
        KelEncReconArgs a = p.Args(false, 0, 0, true);
        a.coefScratch = scratch;
        // Luma, Cb and Cr at offsets 0, 256 and 320 with pitches 16 and 8 form one unbroken run of
        // 384 values. The residual vectors in p are then not used, which is why the checks read
        // through a.res.
        if (onePiece) a.res = {piece.data(), piece.data() + 256, piece.data() + 320, 16, 8};
        KelTransQuantReconArgs_(s.get(), {src.data(), src.data() + 16 * 48, src.data() + 16 * 48 + 8, 48, 24}, a,
                                false, true);
        SCOPED_TRACE(variant);
        EXPECT_EQ(s->slice.cbpY, 0);
        EXPECT_EQ(s->slice.cbpC, 0);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(p.recY[(i / 16) * 32 + i % 16], s->ws.predY[i]);
            ASSERT_EQ(a.res.y[(i / 16) * a.res.pitchY + i % 16], 0);
            // Scratch planes must still hold 77 here: on this path nothing is written to them.
            ASSERT_EQ(p.coefY[(i / 16) * 24 + i % 16], scratch ? 77 : 0);
        }
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(p.recCb[(i / 8) * 16 + i % 8], s->ws.predCb[i]);
            ASSERT_EQ(p.recCr[(i / 8) * 16 + i % 8], s->ws.predCr[i]);
            ASSERT_EQ(a.res.cb[(i / 8) * a.res.pitchC + i % 8], 0);
            ASSERT_EQ(a.res.cr[(i / 8) * a.res.pitchC + i % 8], 0);
            ASSERT_EQ(p.coefCb[(i / 8) * 12 + i % 8], scratch ? 77 : 0);
            ASSERT_EQ(p.coefCr[(i / 8) * 12 + i % 8], scratch ? 77 : 0);
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(s->ws.dcInvCb[i], 0);
            EXPECT_EQ(s->ws.dcInvCr[i], 0);
        }
    }
}

// ---- Intra paths ----

TEST(KelH264EncIntra, CodedBlockPatterns) {
    SlicePtr s = NewSlice();
    // Source and the luma predictions are both 100, so the first call has nothing to code; the
    // later parts change the source step by step.
    std::vector<KelUint8> src(16 * 16, 100);
    std::memset(s->ws.predIntra16x16, 100, 256);
    std::memset(s->ws.predIntraCb, 60, 64);
    std::memset(s->ws.predIntraCr, 60, 64);
    for (auto &b : s->ws.predIntra4x4) std::memset(b, 100, 16);
    std::vector<KelInt16> out(16 * 16), outCr(64);
    std::vector<KelUint8> rec(16 * 16), recCr(64);
    const KelUint32 qp = 28;
    // Source equal to the prediction: nothing coded, prediction rebuilt.
    KelTransQuantReconIntra16x16Y_(src.data(), 16, out.data(), 16, rec.data(), 16, s.get(), qp);
    EXPECT_EQ(s->slice.cbpIntraY, 0);
    EXPECT_EQ(rec, src);
    // A flat offset per 4x4 block: DC levels only, cbpIntraY stays 0 but
    // the reconstruction carries the offsets.
    for (int i = 0; i < 256; ++i) src[i] = static_cast<KelUint8>(100 + 3 * ((i % 16) / 4) + 5 * (i / 64));
    // The 4x4 block in column c and row r has the value 100 + 3c + 5r, from 100 up to 124. Each
    // block is flat, so its AC levels are zero, and the differences between blocks end up in the
    // DC levels, which cbpIntraY does not count.
    KelTransQuantReconIntra16x16Y_(src.data(), 16, out.data(), 16, rec.data(), 16, s.get(), qp);
    EXPECT_EQ(s->slice.cbpIntraY, 0);
    // Entry 1 answers to the change from left to right and entry 4 to the change from top to
    // bottom.
    EXPECT_NE(s->ws.dcIntraY[1], 0);
    EXPECT_NE(s->ws.dcIntraY[4], 0);
    int far = 0;
    for (int i = 0; i < 256; ++i) far += std::abs(rec[i] - src[i]) > 2;
    EXPECT_EQ(far, 0);
    // Intra 4x4: a lone DC level in block 6 sets bit 6 / 4 = 1.
    std::memset(src.data(), 100, 256);
    // The 4x4 routine adds its bit to the pattern block by block, so the field has to be cleared
    // before the first block. Without that, bits of an earlier macroblock would remain.
    s->slice.cbpIntraY = 0;
    for (KelUint32 b = 0; b < 16; ++b) {
        const int x = KelEncBlkX_(static_cast<KelInt32>(b)), y = KelEncBlkY_(static_cast<KelInt32>(b));
        // Only block 6 differs from its prediction, by a constant 20, so it alone gets a level,
        // and that level is a DC one.
        if (b == 6)
            for (int r = 0; r < 4; ++r) std::memset(src.data() + (y + r) * 16 + x, 120, 4);
        KelTransQuantReconIntra4x4Y_(src.data() + y * 16 + x, 16, out.data() + y * 16 + x, 16, rec.data() + y * 16 + x,
                                     16, s.get(), qp, b);
    }
    // Bit 1 is still set after blocks 7 to 15, none of which has a level: a block without levels
    // leaves the pattern as it is.
    EXPECT_EQ(s->slice.cbpIntraY, 2);
    // In Intra 4x4 the DC level stays in the block's own levels at position 0 and counts for the
    // pattern, while Intra 16x16 keeps it apart in dcIntraY.
    EXPECT_NE(s->ws.coefIntraY[KelEncBlkLevelOffset_(6)], 0);
    EXPECT_EQ(s->ws.coefIntraY[KelEncBlkLevelOffset_(6) + 1], 0);
    // Chroma: flat blocks give DC only (1); one textured block gives 2.
    std::vector<KelUint8> cb(64, 80), cr(64, 60);
    // Cb lies 20 above its prediction of 60 and Cr equals its own, so DC levels in one component
    // are enough for a pattern of 1. Output and sample buffers are used again with a pitch of 8.
    KelTransQuantReconIntraC_(cb.data(), cr.data(), 8, out.data(), outCr.data(), 8, rec.data(), recCr.data(), 8,
                              s.get(), qp);
    EXPECT_EQ(s->slice.cbpIntraC, 1);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(rec[i], 80, 1);
    // A single sample in row 1, column 1 moves by 100. That cannot be described by a DC term
    // alone, so AC levels appear and the pattern becomes 2.
    cr[9] = 160;
    KelTransQuantReconIntraC_(cb.data(), cr.data(), 8, out.data(), outCr.data(), 8, rec.data(), recCr.data(), 8,
                              s.get(), qp);
    EXPECT_EQ(s->slice.cbpIntraC, 2);
}

// The three intra paths take turns by round, each run with the portable and the SSE2 kernels on
// slices that start with equal workspaces. As 3 and 52 share no factor, 156 rounds are enough for
// each path to meet each QP.
TEST(KelH264EncIntra, Sse2EqualsPortable) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels kc = KelEncReconKernelsFromFeatures(0),
                             ks = KelEncReconKernelsFromFeatures(KEL_CPU_FEATURE_SSE2);
    for (int round = 0; round < 200; ++round) {
        SlicePtr a = NewSlice(), b = NewSlice();
        std::vector<KelUint8> src(48 * 48);
        RandomFill(rng, a.get(), &src, round % 3 == 0);
        std::memcpy(&b->ws, &a->ws, sizeof a->ws);
        const KelUint32 qp = round % 52;
        std::vector<KelInt16> out[2] = {std::vector<KelInt16>(20 * 16), std::vector<KelInt16>(20 * 16)};
        std::vector<KelUint8> rec[2] = {std::vector<KelUint8>(24 * 16), std::vector<KelUint8>(24 * 16)};
        for (int v = 0; v < 2; ++v) {
            KelH264EncSlice *s = v ? b.get() : a.get();
            const KelEncReconKernels &k = v ? ks : kc;
            if (round % 3 == 0) {
                KelEncIntra16x16YWith_(k, src.data(), 48, out[v].data(), 20, rec[v].data(), 24, s, qp);
            } else if (round % 3 == 1) {
                // Cleared as a caller would before the sixteen blocks, because each call can only
                // add to the pattern.
                s->slice.cbpIntraY = 0;
                for (KelUint32 blk = 0; blk < 16; ++blk) {
                    const int x = KelEncBlkX_(static_cast<KelInt32>(blk)), y = KelEncBlkY_(static_cast<KelInt32>(blk));
                    KelEncIntra4x4YWith_(k, src.data() + y * 48 + x, 48, out[v].data() + y * 20 + x, 20,
                                         rec[v].data() + y * 24 + x, 24, s, qp, blk);
                }
            } else {
                // Both components share one output plane, Cr eight columns to the right of Cb; the
                // sixteen columns used fit into the pitches of 20 and 24.
                KelEncIntraCWith_(k, src.data(), src.data() + 8, 48, out[v].data(), out[v].data() + 8, 20,
                                  rec[v].data(), rec[v].data() + 8, 24, s, qp);
            }
        }
        ASSERT_EQ(out[0], out[1]) << "round " << round;
        ASSERT_EQ(rec[0], rec[1]) << "round " << round;
        ASSERT_EQ(std::memcmp(&a->ws, &b->ws, sizeof a->ws), 0);
        ASSERT_EQ(a->slice.cbpIntraY, b->slice.cbpIntraY);
        ASSERT_EQ(a->slice.cbpIntraC, b->slice.cbpIntraC);
    }
}

// With the slice's inverse 4x4 transform in a group form, Intra 16x16 luma
// and intra chroma leave as each 4x4 block's residual that transform of the
// block's dequantised levels with its DC term at position 0, and as its
// samples the prediction plus the residual, on every kernel set: on noise
// (every block coded), on sources near their prediction (many groups and
// components without levels, or with DC terms only) and on extremes.
TEST(KelH264EncIntra, GroupedResidualEqualsBlockByBlock) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<uint32_t> sets = {0, KEL_CPU_FEATURE_SSE2};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) sets.push_back(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2);
    constexpr int kOutPitch = 20, kRecPitch = 24;
    // Counts blocks whose expected residual is all zeros, to make sure the sources near the
    // prediction really led to blocks without a residual.
    int zeroBlocks = 0;
    for (const KelInvTrans4x4Fn fn : {KelInvTrans4x4_SSE_, KelInvTrans4x4_SSE_Err_})
        for (int round = 0; round < 120; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            SlicePtr s = NewSlice();
            s->slice.invTrans4x4Fn = fn;
            const int kind = round % 3;  // noise, near the prediction, extremes
            std::vector<KelUint8> src(48 * 48);
            RandomFill(rng, s.get(), &src, kind == 2);
            const bool luma = round % 2 == 0;
            // Luma has one prediction, so the second entry is read only in the chroma rounds.
            const KelUint8 *pred[2] = {luma ? s->ws.predIntra16x16 : s->ws.predIntraCb, s->ws.predIntraCr};
            const int n = luma ? 16 : 8, predPitch = luma ? 16 : 8;
            if (kind == 1)
                for (int c = 0; c < (luma ? 1 : 2); ++c)
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x)
                            src[y * 48 + x + 8 * c] = static_cast<KelUint8>(
                                std::clamp(pred[c][y * predPitch + x] + static_cast<int>(rng() % 5) - 2, 0, 255));
            const KelUint32 qp = static_cast<KelUint32>(rng() % 52);
            const KelEncReconKernels k = KelEncReconKernelsFromFeatures(sets[static_cast<size_t>(round) % sets.size()]);
            std::vector<KelInt16> out(kOutPitch * 16, 0x5555);
            std::vector<KelUint8> rec(kRecPitch * 16, 0x33);
            if (luma)
                KelEncIntra16x16YWith_(k, src.data(), 48, out.data(), kOutPitch, rec.data(), kRecPitch, s.get(), qp);
            else
                KelEncIntraCWith_(k, src.data(), src.data() + 8, 48, out.data(), out.data() + 8, kOutPitch, rec.data(),
                                  rec.data() + 8, kRecPitch, s.get(), qp);
            for (int c = 0; c < (luma ? 1 : 2); ++c)
                for (int b = 0; b < (luma ? 16 : 4); ++b) {
                    // Luma blocks are counted group by group and need the helpers; the four chroma
                    // blocks simply run from left to right and top to bottom.
                    const int x = luma ? KelEncBlkX_(b) : 4 * (b % 2), y = luma ? KelEncBlkY_(b) : 4 * (b / 2);
                    const KelInt16 *levels = luma ? s->ws.coefIntraY + KelEncBlkLevelOffset_(b)
                                                  : (c ? s->ws.coefIntraCr : s->ws.coefIntraCb) + 16 * b;
                    KelInt16 coef[16], want[16];
                    KelDequant4x4_C_(levels, luma ? 8 : 4, coef, 4, static_cast<KelInt32>(qp));
                    // The DC term comes from the separate DC path and replaces whatever the
                    // dequantiser gave at position 0. For luma it is stored by block position: the
                    // block at x 8, y 4 finds it at 1 * 4 + 2 = 6. For chroma the index is the
                    // block number.
                    coef[0] = luma ? s->ws.dcInvY[(y / 4) * 4 + x / 4] : (c ? s->ws.dcInvCr : s->ws.dcInvCb)[b];
                    fn(coef, 4, want, 4);
                    bool zero = true;
                    for (int i = 0; i < 16; ++i) {
                        const int at = (y + i / 4) * kOutPitch + x + i % 4 + 8 * c;
                        ASSERT_EQ(out[static_cast<size_t>(at)], want[i]) << "component " << c << " block " << b;
                        const int v = pred[c][(y + i / 4) * predPitch + x + i % 4] + want[i];
                        // The samples are checked against the same expected residual as the output
                        // plane, so a kernel that gave a right residual but added another one is
                        // found too.
                        ASSERT_EQ(rec[static_cast<size_t>((y + i / 4) * kRecPitch + x + i % 4 + 8 * c)],
                                  std::clamp(v, 0, 255));
                        zero = zero && want[i] == 0;
                    }
                    zeroBlocks += zero;
                }
        }
    EXPECT_GT(zeroBlocks, 100);
}

// The whole-block Intra 4x4 kernel of every set gives the portable one's
// levels, residual, samples and answer in both transform forms at every QP:
// on noise, on extremes and on sources near their prediction (many blocks
// without levels).
TEST(KelH264EncIntra, Intra4x4BlockEqualsPortable) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncReconKernels c = KelEncReconKernelsFromFeatures(0);
    std::vector<KelEncReconKernels> sets = {KelEncReconKernelsFromFeatures(KEL_CPU_FEATURE_SSE2)};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)
        sets.push_back(KelEncReconKernelsFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2));
    constexpr int kSrcPitch = 9, kResPitch = 6, kRecPitch = 7;
    int uncoded = 0;
    for (int form = 0; form < 2; ++form)
        for (int round = 0; round < 52 * 3; ++round) {
            // Rounds 0 to 51 are noise, 52 to 103 extremes and 104 to 155 near the prediction,
            // each with the QPs from 0 to 51 once.
            const KelInt32 qp = round % 52;
            const int kind = round / 52;  // noise, extremes, near the prediction
            KelUint8 src[4 * kSrcPitch], pred[16];
            for (KelUint8 &v : pred) v = static_cast<KelUint8>(kind == 1 ? (rng() & 1) * 255 : rng() % 256);
            // The source rows have nine samples and the block four. The five extra ones are made
            // from the prediction's last column, since the prediction has no more than four, and a
            // kernel must not let them influence the result.
            for (int i = 0; i < 4 * kSrcPitch; ++i) {
                const int near = std::clamp(pred[(i / kSrcPitch) * 4 + std::min(i % kSrcPitch, 3)] +
                                                static_cast<int>(rng() % 5) - 2, 0, 255);
                src[i] = static_cast<KelUint8>(kind == 0 ? rng() % 256 : kind == 1 ? (rng() & 1) * 255 : near);
            }
            // Filler on all outputs, and more room than one block needs. Whole buffers are
            // compared, so places the portable kernel leaves alone must be left alone by the
            // others.
            std::vector<KelInt16> wantLevels(32, 0x1111), wantRes(4 * kResPitch, 0x2222);
            std::vector<KelUint8> wantRec(4 * kRecPitch, 0x33);
            const KelBool want = c.intra4x4[form](src, kSrcPitch, pred, wantLevels.data(), wantRes.data(), kResPitch,
                                                  wantRec.data(), kRecPitch, qp);
            // The kernel answers whether the block has levels; the count makes sure that enough
            // blocks had none.
            uncoded += !want;
            for (const KelEncReconKernels &k : sets) {
                std::vector<KelInt16> levels(32, 0x1111), res(4 * kResPitch, 0x2222);
                std::vector<KelUint8> rec(4 * kRecPitch, 0x33);
                const KelBool got = k.intra4x4[form](src, kSrcPitch, pred, levels.data(), res.data(), kResPitch,
                                                     rec.data(), kRecPitch, qp);
                ASSERT_EQ(got, want) << "form " << form << " kind " << kind << " qp " << qp;
                ASSERT_EQ(levels, wantLevels) << "form " << form << " kind " << kind << " qp " << qp;
                ASSERT_EQ(res, wantRes) << "form " << form << " kind " << kind << " qp " << qp;
                ASSERT_EQ(rec, wantRec) << "form " << form << " kind " << kind << " qp " << qp;
            }
        }
    EXPECT_GT(uncoded, 20);
}

#if defined(__SSE2__)
// The SSE2 form of the Intra 16x16 DC path gives the portable form's levels
// and inverse values at every QP: on block sums of the range 8-bit samples
// give, on any 16-bit values and their extremes (where the sums wrap and the
// quantiser saturates), on small values and on zeros.
TEST(KelH264EncIntra, Intra16x16DcSse2EqualsPortable) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 52 * 6; ++round) {
        const KelUint32 qp = static_cast<KelUint32>(round % 52);
        const int kind = round / 52;
        KelInt16 want[16], got[16], wantInv[16], gotInv[16];
        // The first range is what a 4x4 block of 8-bit differences can sum up to: 16 * 255 = 4080,
        // so 8161 values from -4080 to 4080.
        for (KelInt16 &v : want)
            v = static_cast<KelInt16>(kind == 0   ? static_cast<int>(rng() % 8161) - 4080
                                      : kind == 1 ? static_cast<int>(static_cast<KelInt16>(rng()))
                                      : kind == 2 ? (rng() & 1 ? 32767 : -32768)
                                      : kind == 3 ? static_cast<int>(rng() % 7) - 3
                                      : kind == 4 ? 0
                                                  : (rng() % 4 == 0 ? static_cast<int>(rng() % 8161) - 4080 : 0));
        // The function takes the sums and returns the levels in the same array. The copy has to be
        // made before the portable call overwrites the input.
        std::memcpy(got, want, sizeof got);
        KelEncIntra16x16Dc_C_(want, wantInv, qp);
        KelEncIntra16x16Dc_SSE2_(got, gotInv, qp);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "kind " << kind << " qp " << qp;
        ASSERT_EQ(std::memcmp(gotInv, wantInv, sizeof gotInv), 0) << "kind " << kind << " qp " << qp;
    }
}
#endif

// The one-call forward halves of Intra 16x16 luma and of intra chroma: the
// SSE2 forms, and the AVX2 ones where the processor has them, equal the
// portable ones on random and extreme samples (a source
// wider than the macroblock, at its right and lower edges), and the portable
// ones keep the residual sums and the AC bits their levels describe.
TEST(KelH264EncIntra, Intra16x16LevelsSse2EqualsPortable) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    enum Kind { kRandom, kMaxPositive, kMaxNegative, kChecker, kEqual, kSmall };
    const Kind kinds[] = {kRandom, kMaxPositive, kMaxNegative, kChecker, kEqual, kSmall};
    constexpr int kPitch = 40;
    // 312 is 6 * 52: the kind changes with each round and the QP with every sixth, so each kind
    // meets each QP exactly once.
    for (int round = 0; round < 312; ++round) {
        const Kind kind = kinds[round % 6];
        const KelUint32 qp = static_cast<KelUint32>(round / 6 % 52);
        std::vector<KelUint8> src(kPitch * 32), pred(16 * 16);
        for (int i = 0; i < kPitch * 32; ++i) {
            const int x = i % kPitch, y = i / kPitch;
            // These sources go with the predictions below. kMaxPositive sets 255 against 0, so
            // each block sums to 4080, and kChecker alternates between +255 and -255, so its sums
            // are 0 while the AC terms are large.
            src[i] = kind == kMaxPositive ? 255
                     : kind == kMaxNegative ? 0
                     : kind == kChecker     ? ((x + y) % 2 ? 255 : 0)
                     : kind == kEqual       ? 77
                     : kind == kSmall       ? static_cast<KelUint8>(100 + rng() % 5)
                                            : static_cast<KelUint8>(rng());
        }
        for (int i = 0; i < 256; ++i) {
            const int x = i % 16, y = i / 16;
            pred[i] = kind == kMaxPositive ? 0
                      : kind == kMaxNegative ? 255
                      : kind == kChecker     ? ((x + y) % 2 ? 0 : 255)
                      : kind == kEqual       ? 77
                      : kind == kSmall       ? 102
                                             : static_cast<KelUint8>(rng());
        }
        // The macroblock at the right and lower edge of the source area.
        const KelUint8 *at = src.data() + 16 * kPitch + (kPitch - 16);
        std::vector<KelInt16> levels[2] = {std::vector<KelInt16>(256, 9), std::vector<KelInt16>(256, 9)};
        std::vector<KelInt16> dc[2] = {std::vector<KelInt16>(16, 9), std::vector<KelInt16>(16, 9)};
        // Gives the quantised levels, the plain residual sum of each block for the later DC step,
        // and as its result a mask with one bit per block that has AC levels.
        const KelUint32 acC = KelEncIntra16x16Levels_C_(at, kPitch, pred.data(), levels[0].data(), dc[0].data(), qp);
        const KelUint32 acS =
            KelEncIntra16x16Levels_SSE2_(at, kPitch, pred.data(), levels[1].data(), dc[1].data(), qp);
        ASSERT_EQ(acC, acS) << "round " << round;
        ASSERT_EQ(levels[0], levels[1]) << "round " << round;
        ASSERT_EQ(dc[0], dc[1]) << "round " << round;
        if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) {
            std::vector<KelInt16> levelsA(256, 9), dcA(16, 9);
            ASSERT_EQ(KelEncIntra16x16Levels_AVX2_(at, kPitch, pred.data(), levelsA.data(), dcA.data(), qp), acC)
                << "round " << round;
            ASSERT_EQ(levelsA, levels[0]) << "round " << round;
            ASSERT_EQ(dcA, dc[0]) << "round " << round;
        }
        for (int b = 0; b < 16; ++b) {
            const int x = KelEncBlkX_(b), y = KelEncBlkY_(b);
            int sum = 0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) sum += at[(y + r) * kPitch + x + c] - pred[16 * (y + r) + x + c];
            // The sums are stored by block position, row by row, while b counts group by group, so
            // the index is made from x and y.
            ASSERT_EQ(dc[0][(y / 4) * 4 + x / 4], sum) << "round " << round << " block " << b;
            bool ac = false;
            // Starts at 1, since position 0 is the DC term and does not count for the mask. Rows
            // of a luma block are eight levels apart: k 6 is at 8 + 2 = 10 from the start of the
            // block.
            for (int k = 1; k < 16; ++k) ac = ac || levels[0][KelEncBlkLevelOffset_(b) + 8 * (k / 4) + k % 4] != 0;
            ASSERT_EQ((acC >> b & 1) != 0, ac) << "round " << round << " block " << b;
        }
        if (kind == kEqual) {
            ASSERT_EQ(acC, 0u);
        }
        // Differences of 255 with alternating sign are large enough to leave AC levels in all
        // sixteen blocks below QP 30. Above that the mask is only compared between the forms.
        if (kind == kChecker && qp < 30) {
            ASSERT_EQ(acC, 0xFFFFu);
        }
        // Chroma: the two 8x8 components at the right edge, predictions of
        // pitch 8 from the luma prediction's left and right halves.
        std::vector<KelUint8> predC[2] = {std::vector<KelUint8>(64), std::vector<KelUint8>(64)};
        // Splits the first eight rows of the luma prediction into two planes with a pitch of 8, so
        // chroma gets predictions of the same kind as luma, including the opposite checker
        // pattern.
        for (int i = 0; i < 64; ++i) {
            predC[0][i] = pred[16 * (i / 8) + i % 8];
            predC[1][i] = pred[16 * (i / 8) + 8 + i % 8];
        }
        // Cb is the lower right corner of the source area, where a load beyond the block would
        // pass the end of the buffer; Cr is at the right edge further up.
        const KelUint8 *cb = src.data() + 24 * kPitch + (kPitch - 8), *cr = src.data() + 8 * kPitch + (kPitch - 8);
        // Portable, SSE2 and (where the processor has it) AVX2.
        const KelEncIntraChromaLevelsFn forms[3] = {KelEncIntraChromaLevels_C_, KelEncIntraChromaLevels_SSE2_,
                                                    KelEncIntraChromaLevels_AVX2_};
        // The third entry of the table is called only where the processor has AVX2; elsewhere its
        // address is merely stored, and the loops below stop before it.
        const int formCount = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2 ? 3 : 2;
        std::vector<KelInt16> lc[3][2], dcC[3][2];
        KelUint32 acChroma[3];
        for (int v = 0; v < formCount; ++v) {
            for (int c = 0; c < 2; ++c) lc[v][c].assign(64, 9), dcC[v][c].assign(4, 9);
            acChroma[v] = forms[v](cb, cr, kPitch, predC[0].data(), predC[1].data(), lc[v][0].data(), lc[v][1].data(),
                                   dcC[v][0].data(), dcC[v][1].data(), qp);
        }
        for (int v = 1; v < formCount; ++v) ASSERT_EQ(acChroma[0], acChroma[v]) << "round " << round << " form " << v;
        for (int c = 0; c < 2; ++c) {
            for (int v = 1; v < formCount; ++v) {
                ASSERT_EQ(lc[0][c], lc[v][c]) << "round " << round << " form " << v;
                ASSERT_EQ(dcC[0][c], dcC[v][c]) << "round " << round << " form " << v;
            }
            const KelUint8 *comp = c ? cr : cb;
            for (int i = 0; i < 4; ++i) {
                const int x = 4 * (i % 2), y = 4 * (i / 2);
                int sum = 0;
                for (int r = 0; r < 4; ++r)
                    for (int col = 0; col < 4; ++col)
                        sum += comp[(y + r) * kPitch + x + col] - predC[c][8 * (y + r) + x + col];
                ASSERT_EQ(dcC[0][c][i], sum) << "round " << round;
                bool ac = false;
                // A chroma block is sixteen levels in one piece, so k counts on directly from 16 *
                // i, without the pitch of eight that luma needs.
                for (int k = 1; k < 16; ++k) ac = ac || lc[0][c][16 * i + k] != 0;
                // One mask holds both components, Cb in bits 0 to 3 and Cr in bits 4 to 7. Block 2
                // of Cr, for example, is bit 4 + 2 = 6.
                ASSERT_EQ((acChroma[0] >> (4 * c + i) & 1) != 0, ac) << "round " << round;
            }
        }
    }
}

}  // namespace
