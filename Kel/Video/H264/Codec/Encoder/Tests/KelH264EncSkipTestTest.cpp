// The skip test: its verdict is the coded block pattern the coding's own
// transform and quantiser leave for the P_Skip prediction, under each
// transform-size rule and with and without coefficient elimination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSkipTest.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// One macroblock's input (pitch 16 luma, 8 chroma) and prediction.
struct Block {
    KelUint8 srcY[256], srcCb[64], srcCr[64];
    KelUint8 predY[256], predCb[64], predCr[64];
};

struct Fixture {
    std::unique_ptr<KelH264EncSlice> es = std::make_unique<KelH264EncSlice>();
    KelH264EncSLyrData layer{};
    KelMb mb{};
    Fixture(KelUint32 qp, KelUint32 rule, bool zeroing) {
        KelSliceSetInvTrans4x4Fn(&es->slice, false);
        mb.qp = static_cast<KelUint8>(qp);
        mb.qpC = KelTblQPItoQPC[qp + KelQpOffsetCMax];
        layer.transformSelection = rule;
        layer.coefZeroing = zeroing;
    }
    bool Vanishes(const Block &b) {
        return KelEncSkipTestResidualVanishes_(es.get(), &layer, &mb, b.srcY, b.srcCb, b.srcCr, 16, 8, b.predY, 16,
                                               b.predCb, b.predCr) != 0;
    }
    // What the coding's own forward path leaves with this transform size.
    bool CodingLeavesNone(const Block &b, KelUint8 t8x8) {
        KelEncResidualWs &w = es->ws;
        std::memcpy(w.predY, b.predY, 256);
        std::memcpy(w.predCb, b.predCb, 64);
        std::memcpy(w.predCr, b.predCr, 64);
        KelInt16 res[384];
        KelUint8 rec[384];
        KelTransQuantRecon_(b.srcY, b.srcCb, b.srcCr, 16, 8, w.resY, w.resCb, w.resCr, 16, 8, res, res + 256,
                            res + 320, 16, 8, rec, rec + 256, rec + 320, 16, 8, es.get(), mb.qp, mb.qpC, false, &t8x8,
                            layer.coefZeroing, true);
        return es->slice.cbpY == 0 && es->slice.cbpC == 0;
    }
};

KelUint8 Add(KelUint8 v, int d) { return static_cast<KelUint8>(std::clamp(v + d, 0, 255)); }

// A seeded prediction and an input that differs from it by noise of the
// given amplitude, plus an offset on luma 4x4 block (0, 0) and on Cb.
Block Make(std::mt19937 &rng, int noise, int lumaOffset, int cbOffset) {
    Block b;
    for (int i = 0; i < 256; ++i) b.predY[i] = static_cast<KelUint8>(40 + rng() % 170);
    for (int i = 0; i < 64; ++i) b.predCb[i] = static_cast<KelUint8>(60 + rng() % 130);
    for (int i = 0; i < 64; ++i) b.predCr[i] = static_cast<KelUint8>(60 + rng() % 130);
    auto n = [&] { return noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0; };
    for (int i = 0; i < 256; ++i) b.srcY[i] = Add(b.predY[i], n() + ((i % 16) < 4 && i / 16 < 4 ? lumaOffset : 0));
    for (int i = 0; i < 64; ++i) b.srcCb[i] = Add(b.predCb[i], n() + cbOffset);
    for (int i = 0; i < 64; ++i) b.srcCr[i] = Add(b.predCr[i], n());
    return b;
}

TEST(KelH264EncSkipTest, VerdictIsWhatTheCodingLeaves) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    int seen[2] = {0, 0};
    for (KelUint32 qp : {18u, 28u, 38u})
        for (bool zeroing : {false, true})
            for (int noise : {0, 2, 4, 7, 10})
                for (int rep = 0; rep < 6; ++rep) {
                    const Block b = Make(rng, noise, 0, 0);
                    SCOPED_TRACE("qp " + std::to_string(qp) + " zeroing " + std::to_string(zeroing) + " noise " +
                                 std::to_string(noise));
                    Fixture f0(qp, 0, zeroing), f1(qp, 1, zeroing), f2(qp, 2, zeroing), f3(qp, 3, zeroing);
                    const bool none4 = f0.CodingLeavesNone(b, 0), none8 = f1.CodingLeavesNone(b, 1);
                    EXPECT_EQ(f0.Vanishes(b), none4);
                    EXPECT_EQ(f1.Vanishes(b), none8);
                    // Rule 2 keeps the 8x8 transform unless it leaves late
                    // levels: never skipped when neither size leaves none,
                    // always when the 8x8 one does.
                    const bool v2 = f2.Vanishes(b);
                    if (none8) EXPECT_TRUE(v2);
                    if (!none8 && !none4) EXPECT_FALSE(v2);
                    EXPECT_EQ(f3.Vanishes(b), none4 && none8);
                    ++seen[none4];
                }
    EXPECT_GT(seen[0], 20) << "the cases must include residuals that leave levels";
    EXPECT_GT(seen[1], 20) << "and residuals that leave none";
}

TEST(KelH264EncSkipTest, EliminationAndChroma) {
    struct Case {
        const char *what;
        int lumaOffset, cbOffset;
        bool zeroing, vanishes;
    };
    // At QP 28 a 4x4 block whose 16 residuals add up to 54..116 has a DC
    // level of 1 and no other (the offset is flat): elimination drops it.
    const Case cases[] = {
        {"nothing", 0, 0, false, true},
        {"one unit luma DC level kept without elimination", 5, 0, false, false},
        {"one unit luma DC level dropped by elimination", 5, 0, true, true},
        {"a luma level of 2 is never dropped", 9, 0, true, false},
        {"chroma DC is not eliminated", 0, 6, true, false},
    };
    std::mt19937 rng(7);
    const Block base = Make(rng, 0, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Block b = base;
        for (int i = 0; i < 256; ++i)
            if (i % 16 < 4 && i / 16 < 4) b.srcY[i] = Add(b.predY[i], c.lumaOffset);
        for (int i = 0; i < 64; ++i) b.srcCb[i] = Add(b.predCb[i], c.cbOffset);
        Fixture f(28, 0, c.zeroing);
        EXPECT_EQ(f.Vanishes(b), c.vanishes);
        EXPECT_EQ(f.CodingLeavesNone(b, 0), c.vanishes);
    }
}

// The first step's forms: the same answer as each other for residuals from
// none to the largest, read in place at odd pitches, with and without
// elimination; no level and a kept level only where the coding's own
// path (with the same elimination) leaves none and one.
TEST(KelH264EncSkipTest, FirstStepFormsAgree) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelEncSkipTestVerdict4x4Fn> forms = {KelEncSkipTestVerdict4x4FromFeatures(0)};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)
        forms.push_back(KelEncSkipTestVerdict4x4FromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2));
    EXPECT_EQ(forms[0], &KelEncSkipTestVerdict4x4_C_);
    // Input and prediction in planes of their own pitches.
    constexpr int srcPitchY = 40, srcPitchC = 24, predPitchY = 56;
    std::vector<KelUint8> srcY(16 * srcPitchY), srcCb(8 * srcPitchC), srcCr(8 * srcPitchC), predY(16 * predPitchY);
    int seen[3] = {0, 0, 0}, chromaDropped = 0;
    for (int rep = 0; rep < 3000; ++rep) {
        const KelUint32 qp = rng() % 52;
        const KelUint32 qpC = KelTblQPItoQPC[qp + KelQpOffsetCMax];
        const bool zeroing = rng() % 4 != 0;
        // Mostly small noise, the near misses the bounds must settle, with a
        // flat offset on one luma block or on Cb, a lone spike or extreme
        // samples; or noise on the chroma alone.
        const int noise = static_cast<int>(rng() % 4 == 0 ? rng() % 40 : rng() % 8);
        const int kind = static_cast<int>(rng() % 6);
        Block b = Make(rng, noise, kind == 1 ? static_cast<int>(rng() % 15) - 7 : 0,
                       kind == 2 ? static_cast<int>(rng() % 9) - 4 : 0);
        if (kind == 5) std::memcpy(b.srcY, b.predY, 256);
        KelUint8 predCb[64], predCr[64];
        std::memcpy(predCb, b.predCb, 64);
        std::memcpy(predCr, b.predCr, 64);
        const int at = static_cast<int>(rng() % 256);
        if (kind == 3) b.srcY[at] = Add(b.srcY[at], static_cast<int>(rng() % 61) - 30);
        if (kind == 4) {
            // Largest residuals, of either sign, in a luma and a chroma block.
            for (int i = 0; i < 16; ++i) {
                const bool up = (rng() & 1) != 0;
                b.srcY[16 * (i / 4) + i % 4] = up ? 255 : 0;
                b.predY[16 * (i / 4) + i % 4] = up ? 0 : 255;
                b.srcCr[8 * (i / 4) + i % 4] = up ? 255 : 0;
                b.predCr[8 * (i / 4) + i % 4] = up ? 0 : 255;
            }
        }
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                srcY[y * srcPitchY + x] = b.srcY[16 * y + x];
                predY[y * predPitchY + x] = b.predY[16 * y + x];
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                srcCb[y * srcPitchC + x] = b.srcCb[8 * y + x];
                srcCr[y * srcPitchC + x] = b.srcCr[8 * y + x];
            }
        std::memcpy(predCr, b.predCr, 64);
        const auto run = [&](KelEncSkipTestVerdict4x4Fn f) {
            return f(srcY.data(), srcCb.data(), srcCr.data(), srcPitchY, srcPitchC, predY.data(), predPitchY, predCb,
                     predCr, qp, qpC, zeroing);
        };
        SCOPED_TRACE("rep " + std::to_string(rep) + " qp " + std::to_string(qp) + " zeroing " +
                     std::to_string(zeroing));
        const KelUint8 answer = run(forms[0]);
        ASSERT_LE(answer, kelEncSkipTestLevelKept);
        for (size_t k = 1; k < forms.size(); ++k) EXPECT_EQ(run(forms[k]), answer) << "form " << k;
        Fixture f(qp, 0, zeroing), plain(qp, 0, false);
        const bool none = f.CodingLeavesNone(b, 0);
        if (answer == kelEncSkipTestNone) EXPECT_TRUE(none);
        if (answer == kelEncSkipTestLevelKept) EXPECT_FALSE(none);
        if (answer == kelEncSkipTestMaybe && !zeroing && qp > 17) EXPECT_FALSE(none);
        if (answer == kelEncSkipTestNone && !plain.CodingLeavesNone(b, 0)) ++chromaDropped;
        ++seen[answer];
    }
    EXPECT_GT(seen[kelEncSkipTestNone], 300) << "the cases must include residuals that leave no level";
    EXPECT_GT(chromaDropped, 50) << "among them chroma AC parts elimination drops";
    EXPECT_GT(seen[kelEncSkipTestMaybe], 100) << "chroma DC levels at low QP, which the coding may drop";
    EXPECT_GT(seen[kelEncSkipTestLevelKept], 300) << "and residuals that leave levels it keeps";
}

// The run-length cost of a block of unit levels, as the coding's
// elimination reckons it, and the chroma AC parts around the limit that
// drops them: the first step's answer is the coding's on either side.
TEST(KelH264EncSkipTest, ChromaDropAtTheLimit) {
    EXPECT_EQ(KelEncSkipTestUnitCost_(0), 0u);
    EXPECT_EQ(KelEncSkipTestUnitCost_(1u << 1), static_cast<KelUint32>(tblCoefVal[1]));
    EXPECT_EQ(KelEncSkipTestUnitCost_(0xFFFF), 16u * tblCoefVal[0]);
    EXPECT_EQ(KelEncSkipTestUnitCost_(1u << 3 | 1u << 10), static_cast<KelUint32>(tblCoefVal[3] + tblCoefVal[6]));
    std::vector<KelEncSkipTestVerdict4x4Fn> forms = {KelEncSkipTestVerdict4x4_C_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back(KelEncSkipTestVerdict4x4_AVX2_);
    std::mt19937 rng(11);
    int below = 0, atOrAbove = 0;
    for (int rep = 0; rep < 20000 && (below < 20 || atOrAbove < 20); ++rep) {
        const KelUint32 qp = 20 + rng() % 20, qpC = KelTblQPItoQPC[qp + KelQpOffsetCMax];
        Block b = Make(rng, 6 + static_cast<int>(rng() % 12), 0, 0);
        std::memcpy(b.srcY, b.predY, 256);
        std::memcpy(b.srcCr, b.predCr, 64);
        // The Cb levels the quantiser leaves, before elimination.
        Fixture f(qp, 0, true);
        const KelEncResiduePred pred = {b.predY, b.predCb, b.predCr, 16};
        KelResidueTransQuantAt_C_(b.srcY, b.srcCb, b.srcCr, 16, 8, &pred, f.es.get(), qp, qpC, 0);
        const KelEncResidualWs &w = f.es->ws;
        bool unit = true, ac = false, dc = false;
        KelUint32 cost = 0;
        for (int k = 0; k < 4; ++k) {
            KelUint32 zigzag = 0;
            for (int i = 0; i < 16; ++i) {
                const KelInt16 v = w.coefCb[16 * k + i];
                unit = unit && v >= -1 && v <= 1;
                ac = ac || (i != 0 && v != 0);
                if (v != 0) zigzag |= 1u << kelEncZigzagOfRaster4x4[i];
            }
            cost += KelEncSkipTestUnitCost_(zigzag);
            dc = dc || w.dcCb[k] != 0;
        }
        if (!unit || !ac || dc || f.es->slice.cbpY != 0 || cost < 20 || cost > 28) continue;
        SCOPED_TRACE("rep " + std::to_string(rep) + " cost " + std::to_string(cost));
        ++(cost < kelEncChromaDropCost ? below : atOrAbove);
        const bool none = f.CodingLeavesNone(b, 0);
        EXPECT_EQ(none, cost < 24);  // the coding's own limit
        for (KelEncSkipTestVerdict4x4Fn form : forms)
            EXPECT_EQ(form(b.srcY, b.srcCb, b.srcCr, 16, 8, b.predY, 16, b.predCb, b.predCr, qp, qpC, true),
                      none ? kelEncSkipTestNone : kelEncSkipTestLevelKept);
    }
    EXPECT_GE(below, 20);
    EXPECT_GE(atOrAbove, 20);
}

// The same of the luma's unit levels: a group dropped up to its limit, the
// whole luma up to its own.
TEST(KelH264EncSkipTest, LumaDropAtTheLimits) {
    std::vector<KelEncSkipTestVerdict4x4Fn> forms = {KelEncSkipTestVerdict4x4_C_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back(KelEncSkipTestVerdict4x4_AVX2_);
    std::mt19937 rng(12);
    int dropped = 0, kept = 0, byGroups = 0, atLimit = 0;
    for (int rep = 0; rep < 20000 && (dropped < 30 || kept < 30 || byGroups < 10 || atLimit < 4); ++rep) {
        const KelUint32 qp = 20 + rng() % 20, qpC = KelTblQPItoQPC[qp + KelQpOffsetCMax];
        Block b = Make(rng, 4 + static_cast<int>(rng() % 10), 0, 0);
        std::memcpy(b.srcCb, b.predCb, 64);
        std::memcpy(b.srcCr, b.predCr, 64);
        // Noise on one to three groups, the costs near the limits.
        const KelUint32 quiet = 1 + rng() % 14;
        for (int i = 0; i < 256; ++i)
            if (quiet >> (2 * (i / 128) + (i % 16) / 8) & 1) b.srcY[i] = b.predY[i];
        // The luma levels the quantiser leaves, before elimination.
        Fixture f(qp, 0, true);
        const KelEncResiduePred pred = {b.predY, b.predCb, b.predCr, 16};
        KelResidueTransQuantAt_C_(b.srcY, b.srcCb, b.srcCr, 16, 8, &pred, f.es.get(), qp, qpC, 0);
        const KelEncResidualWs &w = f.es->ws;
        bool unit = true, groupKept = false;
        KelUint32 total = 0;
        for (int g = 0; g < 4; ++g) {
            KelUint32 cost = 0;
            for (int q = 0; q < 4; ++q) {
                KelUint32 zigzag = 0;
                for (int i = 0; i < 16; ++i) {
                    const KelInt16 v = w.coefY[64 * g + 32 * (q / 2) + 4 * (q % 2) + 8 * (i / 4) + i % 4];
                    unit = unit && v >= -1 && v <= 1;
                    if (v != 0) zigzag |= 1u << kelEncZigzagOfRaster4x4[i];
                }
                cost += KelEncSkipTestUnitCost_(zigzag);
            }
            total += cost;
            groupKept = groupKept || cost > 16;  // the coding's own limits
        }
        if (!unit || f.es->slice.cbpY == 0 || f.es->slice.cbpC != 0 || total <= 8 || total > 40) continue;
        const bool expected = !groupKept || total <= 28;
        SCOPED_TRACE("rep " + std::to_string(rep) + " total " + std::to_string(total));
        ++(expected ? dropped : kept);
        if (expected && total > 28) ++byGroups;
        if (groupKept && (total == 28 || total == 29)) ++atLimit;
        EXPECT_EQ(f.CodingLeavesNone(b, 0), expected);
        for (KelEncSkipTestVerdict4x4Fn form : forms)
            EXPECT_EQ(form(b.srcY, b.srcCb, b.srcCr, 16, 8, b.predY, 16, b.predCb, b.predCr, qp, qpC, true),
                      expected ? kelEncSkipTestNone : kelEncSkipTestLevelKept);
    }
    EXPECT_GE(dropped, 30);
    EXPECT_GE(kept, 30);
    EXPECT_GE(byGroups, 10) << "luma dropped group by group past the whole luma's limit";
    EXPECT_GE(atLimit, 4) << "and the whole luma's cost on either side of its limit";
}

TEST(KelH264EncSkipTest, TriedUnderTheBoundAndTheNoise) {
    for (KelUint32 qp = 1; qp < 52; ++qp) EXPECT_GE(KelEncSkipTestSadBound_(qp), KelEncSkipTestSadBound_(qp - 1));
    const KelUint32 qp = 28, bound = KelEncSkipTestSadBound_(qp);
    EXPECT_GT(bound, KelTblSkipThresh[qp]);
    struct Case {
        const char *what;
        KelUint32 noise, sad;
        bool tried;
    };
    const Case cases[] = {
        {"no noise level: the bound alone", 0, bound, true},
        {"no noise level: above the bound", 0, bound + 1, false},
        {"under three quarters of the noise", 300, 224, true},
        {"at three quarters of the noise", 300, 225, false},
        {"noise above the bound: at the bound", 2 * bound, bound, true},
        {"noise above the bound: above the bound", 2 * bound, bound + 1, false},
    };
    KelH264EncSLyrData other{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KelH264EncSLyrData layer{};
        layer.bgNoiseSad = c.noise;
        EXPECT_EQ(KelEncSkipTestWorthTrying_(&layer, qp, c.sad) != 0, c.tried) << "single layer";
        // Below another layer: never; the top one of two as a single
        // layer (the inter decision adds its check of the layer below).
        layer.upper = &other;
        EXPECT_FALSE(KelEncSkipTestWorthTrying_(&layer, qp, c.sad)) << "lowest of two";
        layer.upper = nullptr;
        layer.lower = &other;
        EXPECT_EQ(KelEncSkipTestWorthTrying_(&layer, qp, c.sad) != 0, c.tried) << "upper of two";
    }
}

}  // namespace
