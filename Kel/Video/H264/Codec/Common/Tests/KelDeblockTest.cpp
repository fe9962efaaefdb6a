// Boundary strengths and the three deblocking passes over macroblock records.
// The bit-exact check of whole decoded pictures against ffmpeg is in
// KelH264ReconOracleTest.cpp; these cases pin the rules one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Platform/KelPlatformCpuFeatures.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

KelMb Mb(KelUint16 mode, KelUint8 mbType = 0) {
    KelMb mb{};
    mb.mode = mode;
    mb.mbType = mbType;
    mb.qp = 36;
    mb.qpC = 34;
    return mb;
}

KelMb Intra() { return Mb(KEL_CODEC_MB_INTRA16x16); }
KelMb Inter(KelUint8 mbType = 0) { return Mb(KEL_CODEC_MB_P, mbType); }
KelMb IntraBl() { return Mb(KEL_CODEC_MB_INTRA_BL); }

struct Bs {
    KelUint8 v[16];
};

Bs Boundary(const KelMb &cur, const KelMb &nb, bool vertical, KelUint8 sMode) {
    Bs b{};
    if (vertical) {
        KelGetSliceBoundaryBs_(&cur, &nb, tblVEdgeToBlkIdx, tblVEdgeToBlk8x8Idx, tblVEdgeToBlk4x4Idx, 1, sMode, b.v);
    } else {
        KelGetSliceBoundaryBs_(&cur, &nb, tblHEdgeToBlkIdx, tblHEdgeToBlk8x8Idx, tblHEdgeToBlk4x4Idx, 0, sMode, b.v);
    }
    return b;
}

// Internal strengths from both variants, which must agree.
Bs Internal(const KelMb &mb, bool vertical, KelUint8 sMode) {
    Bs c{}, s{};
    const KelUint8 *t[3] = {vertical ? tblVEdgeToBlkIdx : tblHEdgeToBlkIdx,
                            vertical ? tblVEdgeToBlk8x8Idx : tblHEdgeToBlk8x8Idx,
                            vertical ? tblVEdgeToBlk4x4Idx : tblHEdgeToBlk4x4Idx};
    KelGetInternalEdgeBs_C_(&mb, t[0], t[1], t[2], vertical, sMode, c.v);
    KelGetInternalEdgeBs_SSE2_(&mb, t[0], t[1], t[2], vertical, sMode, s.v);
    EXPECT_EQ(0, std::memcmp(c.v + 4, s.v + 4, 12));
    return c;
}

std::vector<int> Edge0(const Bs &b) { return {b.v[0], b.v[1], b.v[2], b.v[3]}; }
std::vector<int> Inner(const Bs &b) { return std::vector<int>(b.v + 4, b.v + 16); }

TEST(KelDeblockStrength, MacroblockEdgeRules) {
    KelMb coded = Inter();
    coded.nonZero[7] = 1;  // x 12, y 4: p block of segment 1 of its right neighbour's left edge
    KelMb movedY = Inter(9), movedLittle = Inter();
    movedY.mv[0] = {0, 4};
    movedLittle.mv[0] = {3, -3};
    KelMb otherRef = Inter();
    otherRef.refIdx[0] = 1;
    KelMb resPred = Inter();
    resPred.residualPredFlag = 1;
    resPred.resNonZero[4] = 1;  // raster row 1, column 0: q block of segment 1 of a vertical edge
    // Residual prediction whose final residual is zero where the macroblock
    // has coefficients of its own (they cancel what is predicted).
    KelMb cancelled = Inter();
    cancelled.residualPredFlag = 1;
    cancelled.nonZero[2] = 1;   // x 0, y 4: q block of segment 1 of a vertical edge
    cancelled.nonZero[10] = 1;  // x 0, y 12: p block of segment 0 of a horizontal edge below
    KelMb split = Inter(3);     // 8x8 partitions, vector differs only in the lower-left 8x8
    for (int b = 8; b < 12; ++b) split.mv[b] = {8, 0};
    struct Case {
        const char *name;
        KelMb cur, nb;
        bool vertical;
        KelUint8 sMode;
        std::vector<int> expect;
    } cases[] = {
        {"intra | intra", Intra(), Intra(), true, 0, {4, 4, 4, 4}},
        {"inter | intra", Inter(), Intra(), false, 0, {4, 4, 4, 4}},
        {"I_BL | inter, same resolution", IntraBl(), Inter(), true, 0, {4, 4, 4, 4}},
        {"inter | inter, still", Inter(), Inter(9), true, 0, {0, 0, 0, 0}},
        {"single vectors 4 apart in y", Inter(), movedY, true, 0, {1, 1, 1, 1}},
        {"single vectors 3 apart in x and y", Inter(), movedLittle, false, 0, {0, 0, 0, 0}},
        {"single vectors, other reference", otherRef, Inter(), true, 0, {1, 1, 1, 1}},
        {"coefficients in the neighbour's p block", Inter(), coded, true, 0, {0, 2, 0, 0}},
        {"coefficients and moved", movedY, coded, true, 0, {1, 2, 1, 1}},
        {"residual prediction in the q block", resPred, Inter(), true, 0, {0, 2, 0, 0}},
        {"residual prediction: the final residual decides", cancelled, Inter(), true, 0, {0, 0, 0, 0}},
        {"residual prediction in the p block, cancelled", Inter(), cancelled, false, 1, {0, 0, 0, 0}},
        {"partitions: only the moved 8x8 column", split, Inter(), true, 0, {0, 0, 1, 1}},
        {"partitions, horizontal: moved 8x8 row", split, Inter(), false, 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Edge0(Boundary(c.cur, c.nb, c.vertical, c.sMode)), c.expect) << c.name;
    }
}

TEST(KelDeblockStrength, IntraFromReferenceLayerInSpatialLayers) {
    KelMb bl = IntraBl(), blCoded = IntraBl(), inter = Inter(), interRes = Inter();
    blCoded.nonZero[0] = 1;             // q block of segment 0 (vertical and horizontal)
    interRes.resNonZero[3] = 1;         // raster (0, 3): p block of segment 0 of a vertical edge
    interRes.resNonZero[13] = 1;        // raster (3, 1): p block of segment 1 of a horizontal edge
    inter.resNonZero[4] = 1;            // q block of segment 1 of a vertical edge when inter is current
    struct Case {
        const char *name;
        KelMb cur, nb;
        bool vertical;
        KelUint8 sMode;
        std::vector<int> expect;
    } cases[] = {
        {"I_BL | intra", bl, Intra(), true, 1, {4, 4, 4, 4}},
        {"intra | I_BL", Intra(), bl, true, 1, {4, 4, 4, 4}},
        {"I_BL | I_BL", blCoded, bl, true, 1, {1, 0, 0, 0}},
        {"I_BL | inter with residual (vertical)", bl, interRes, true, 1, {2, 1, 1, 1}},
        {"I_BL | inter with residual (horizontal)", bl, interRes, false, 1, {1, 2, 1, 1}},
        {"inter | I_BL", inter, bl, true, 1, {1, 2, 1, 1}},
        {"I_BL | I_BL same resolution", blCoded, bl, true, 0, {4, 4, 4, 4}},
        {"I_BL | inter same resolution", bl, interRes, true, 0, {4, 4, 4, 4}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Edge0(Boundary(c.cur, c.nb, c.vertical, c.sMode)), c.expect) << c.name;
    }
    // Internal edges of I_BL: 3 at the same resolution, else coefficients.
    EXPECT_EQ(Inner(Internal(blCoded, true, 0)), std::vector<int>(12, 3));
    EXPECT_EQ(Inner(Internal(blCoded, true, 1)), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KelDeblockStrength, InternalEdgeRules) {
    EXPECT_EQ(Inner(Internal(Intra(), true, 0)), std::vector<int>(12, 3));
    EXPECT_EQ(Inner(Internal(Intra(), false, 1)), std::vector<int>(12, 3));
    // Coefficients in block 3 (x 4..7, y 4..7), one vector: only the segments
    // touching it are 2, motion is not compared.
    KelMb one = Inter();
    one.nonZero[3] = 1;
    one.mv[15] = {40, 40};
    EXPECT_EQ(Inner(Internal(one, true, 0)), (std::vector<int>{0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Inner(Internal(one, false, 0)), (std::vector<int>{0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
    // Residual prediction: resNonZero counts only with the flag.
    KelMb res = Inter();
    res.resNonZero[0] = 1;
    EXPECT_EQ(Inner(Internal(res, true, 0)), std::vector<int>(12, 0));
    res.residualPredFlag = 1;
    EXPECT_EQ(Inner(Internal(res, true, 0)), (std::vector<int>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // ... and then it alone: coefficients of the macroblock's own that cancel
    // the predicted residual leave no 2.
    res.nonZero[3] = 1;
    EXPECT_EQ(Inner(Internal(res, true, 1)), (std::vector<int>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Partitions: 4x4 vectors and 8x8 references.
    KelMb parts = Inter(3);
    parts.mv[1] = {0, -4};     // block 1 (x 4, y 0)
    parts.refIdx[3] = 1;       // lower-right 8x8
    EXPECT_EQ(Inner(Internal(parts, true, 0)), (std::vector<int>{1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(Inner(Internal(parts, false, 0)), (std::vector<int>{0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
}

TEST(KelDeblockStrength, Sse2InternalStrengthsMatchPortableOnRandomRecords) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    const KelUint16 modes[] = {0, 3, 10, 101, 102, 110, 200};
    for (int trial = 0; trial < 4000; ++trial) {
        KelMb mb{};
        mb.mode = modes[rng() % 7];
        mb.mbType = static_cast<KelUint8>(rng() % 12);
        mb.residualPredFlag = rng() % 2;
        for (int i = 0; i < 16; ++i) {
            mb.nonZero[i] = rng() % 5 == 0;
            mb.resNonZero[i] = rng() % 5 == 0 ? static_cast<KelUint8>(rng()) : 0;
            // Vectors near each other, and across the whole 16-bit range.
            const bool wide = rng() % 4 == 0;
            mb.mv[i].x = static_cast<KelInt16>(wide ? static_cast<int>(rng() % 65536) - 32768 : rng() % 9);
            mb.mv[i].y = static_cast<KelInt16>(wide ? static_cast<int>(rng() % 65536) - 32768 : rng() % 9);
        }
        for (int i = 0; i < 4; ++i) mb.refIdx[i] = static_cast<KelInt8>(static_cast<int>(rng() % 3) - 1);
        if (trial % 3 == 0) {  // empty blocks, or a single non-empty one: the early exit and its edge
            for (int i = 0; i < 16; ++i) mb.nonZero[i] = mb.resNonZero[i] = 0;
            const unsigned pick = rng() % 4, at = rng() % 16;
            if (pick == 1) mb.nonZero[at] = 1;
            if (pick == 2) mb.resNonZero[at] = 1;
        }
        Internal(mb, trial % 2 == 0, static_cast<KelUint8>(rng() % 2));
        if (HasFailure()) {
            FAIL() << "trial " << trial;
        }
    }
}

// A random record for the whole-macroblock strengths: every kind of mode,
// one or more motions, coded blocks in both orders, vectors near each other
// and across the 16-bit range, references -1..1; often an inter record of
// one motion and nothing coded (the vector path's common case).
KelMb RandomStrengthRecord(std::mt19937 &rng) {
    const KelUint16 modes[] = {0, 3, 10, 101, 102, 110, 200};
    KelMb mb{};
    const bool still = rng() % 3 == 0;
    mb.mode = still ? KEL_CODEC_MB_P : modes[rng() % 7];
    mb.mbType = static_cast<KelUint8>(still ? (rng() % 2 ? 9 : 0) : rng() % 12);
    mb.residualPredFlag = !still && rng() % 3 == 0;
    mb.transform8x8 = rng() % 4 == 0;
    const KelInt16 base = static_cast<KelInt16>(rng() % 9);
    for (int i = 0; i < 16; ++i) {
        mb.nonZero[i] = !still && rng() % 5 == 0;
        mb.resNonZero[i] = !still && rng() % 5 == 0 ? static_cast<KelUint8>(rng()) : 0;
        const bool wide = rng() % 8 == 0;
        mb.mv[i].x = static_cast<KelInt16>(still ? base : wide ? static_cast<int>(rng() % 65536) - 32768 : rng() % 9);
        mb.mv[i].y = static_cast<KelInt16>(still ? base : wide ? static_cast<int>(rng() % 65536) - 32768 : rng() % 9);
    }
    const KelInt8 ref = static_cast<KelInt8>(static_cast<int>(rng() % 3) - 1);
    for (int i = 0; i < 4; ++i) mb.refIdx[i] = still ? ref : static_cast<KelInt8>(static_cast<int>(rng() % 3) - 1);
    return mb;
}

// Both directions' strengths of a macroblock from both variants: random
// records beside random neighbours, either neighbour missing (picture edge,
// or a slice border the idc does not cross), both layer modes.
TEST(KelDeblockStrength, Sse2MacroblockStrengthsMatchPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        const KelMb mb = RandomStrengthRecord(rng), left = RandomStrengthRecord(rng), top = RandomStrengthRecord(rng);
        const KelMb *l = rng() % 4 == 0 ? nullptr : &left;
        const KelMb *t = rng() % 4 == 0 ? nullptr : &top;
        const KelUint8 sMode = static_cast<KelUint8>(rng() % 2);
        KelUint8 c[32], s[32];
        std::memset(c, 0xAA, sizeof c);
        std::memset(s, 0x55, sizeof s);
        KelDeblockMbBs_C_(&mb, l, t, sMode, c);
        KelDeblockMbBs_SSE2_(&mb, l, t, sMode, s);
        ASSERT_EQ(0, std::memcmp(c, s, 32)) << "trial " << trial;
    }
}

// The whole-macroblock strengths are the two directions' functions put
// together: a coded block, a second motion and a new reference, against an
// intra and a missing neighbour.
TEST(KelDeblockStrength, MacroblockStrengthsJoinBothDirections) {
    KelMb mb = Inter(1), left = Inter(), top = Intra();
    mb.nonZero[2] = 1;  // raster row 1, column 0
    mb.mv[4].x = 8;     // the upper-right 8x8 moves
    mb.mv[5].x = 8;
    mb.mv[6].x = 8;
    mb.mv[7].x = 8;
    for (const KelMb *t : {static_cast<const KelMb *>(&top), static_cast<const KelMb *>(nullptr)}) {
        KelUint8 got[32];
        KelDeblockMbBs_SSE2_(&mb, &left, t, 0, got);
        const Bs v = Boundary(mb, left, true, 0), vi = Internal(mb, true, 0);
        const Bs h = t ? Boundary(mb, *t, false, 0) : Bs{}, hi = Internal(mb, false, 0);
        EXPECT_EQ(0, std::memcmp(got, v.v, 4));
        EXPECT_EQ(0, std::memcmp(got + 4, vi.v + 4, 12));
        EXPECT_EQ(0, std::memcmp(got + 16, h.v, 4));
        EXPECT_EQ(0, std::memcmp(got + 20, hi.v + 4, 12));
        EXPECT_EQ(Edge0(v), (std::vector<int>{0, 2, 0, 0}));
    }
}

// The clipping values of one direction from both variants: random strengths
// 0..4 (whole edges of 0 among them) and indices over the whole table.
TEST(KelDeblockStrength, Sse2Tc0MatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 4000; ++trial) {
        KelUint8 bS[16], indexA[4];
        for (KelUint8 &b : bS) b = static_cast<KelUint8>(rng() % 5);
        for (int e = 0; e < 4; ++e) {
            if (rng() % 4 == 0) std::memset(bS + 4 * e, 0, 4);
        }
        for (KelUint8 &i : indexA) i = static_cast<KelUint8>(rng() % 52);
        KelUint8 lumaC[16], chromaC[8], lumaS[16], chromaS[8];
        std::memset(lumaS, 0xAA, sizeof lumaS);
        std::memset(chromaS, 0xAA, sizeof chromaS);
        KelDeblockTc0_C_(bS, indexA, lumaC, chromaC);
        KelDeblockTc0_SSE2_(bS, indexA, lumaS, chromaS);
        ASSERT_EQ(0, std::memcmp(lumaC, lumaS, 16)) << "trial " << trial;
        ASSERT_EQ(0, std::memcmp(chromaC, chromaS, 8)) << "trial " << trial;
    }
}

// Both directions' clipping values in one call: the portable pair equal to
// two calls of one direction, the SSE2 pair (and the SSSE3 one where the
// processor has SSSE3) equal to the portable pair, on random strengths 0..4
// (whole edges of 0 and 4 among them) and indices over the whole table, the
// extremes included; the SIMD forms write nothing past their outputs.
TEST(KelDeblockStrength, Tc0PairMatchesTwoDirections) {
    const bool ssse3 = (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_SSSE3) != 0;
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 4000; ++trial) {
        KelUint8 bS[32], indexA[6];
        for (KelUint8 &b : bS) b = static_cast<KelUint8>(rng() % 5);
        for (int e = 0; e < 8; ++e) {
            if (rng() % 4 == 0) std::memset(bS + 4 * e, rng() % 2 ? 0 : 4, 4);
        }
        for (KelUint8 &i : indexA) {
            const KelUint32 any = rng() % 52, extreme = (rng() % 2) * 51;
            i = static_cast<KelUint8>(trial < 52 ? trial : rng() % 4 == 0 ? extreme : any);
        }
        KelUint8 want[32], wantC[16];
        const KelUint8 v[4] = {indexA[0], indexA[2], indexA[3], indexA[5]};
        const KelUint8 h[4] = {indexA[1], indexA[2], indexA[4], indexA[5]};
        KelDeblockTc0_C_(bS, v, want, wantC);
        KelDeblockTc0_C_(bS + 16, h, want + 16, wantC + 8);
        KelUint8 lumaC[32], chromaC[16];
        KelDeblockTc0Pair_C_(bS, indexA, lumaC, chromaC);
        ASSERT_EQ(0, std::memcmp(want, lumaC, 32)) << "trial " << trial;
        ASSERT_EQ(0, std::memcmp(wantC, chromaC, 16)) << "trial " << trial;
        for (const KelDeblockTc0PairFn fn : {KelDeblockTc0Pair_SSE2_, KelDeblockTc0Pair_SSSE3_}) {
            if (fn == KelDeblockTc0Pair_SSSE3_ && !ssse3) continue;
            // Outputs at odd offsets, with guard bytes after them.
            KelUint8 lumaS[1 + 32 + 8], chromaS[1 + 16 + 8];
            std::memset(lumaS, 0xAA, sizeof lumaS);
            std::memset(chromaS, 0xAA, sizeof chromaS);
            fn(bS, indexA, lumaS + 1, chromaS + 1);
            ASSERT_EQ(0, std::memcmp(lumaC, lumaS + 1, 32)) << "trial " << trial;
            ASSERT_EQ(0, std::memcmp(chromaC, chromaS + 1, 16)) << "trial " << trial;
            for (int g = 0; g < 9; ++g) {
                const int l = g == 0 ? 0 : 32 + g, c = g == 0 ? 0 : 16 + g;
                ASSERT_EQ(0xAA, lumaS[l]) << "trial " << trial << " guard " << g;
                ASSERT_EQ(0xAA, chromaS[c]) << "trial " << trial << " guard " << g;
            }
        }
    }
}

// A picture of widthMbs x heightMbs macroblocks with a 32 / 16 sample
// border, whose border keeps a guard value.
struct Picture {
    static constexpr int kBorder = 32;
    int widthMbs, heightMbs, pitchY, pitchC;
    std::vector<KelUint8> y, u, v;
    KelImage pic{};
    std::vector<KelMb> mbs;
    std::vector<KelUint8> flags;

    Picture(int w, int h) : widthMbs(w), heightMbs(h) {
        pitchY = 16 * w + 2 * kBorder;
        pitchC = 8 * w + kBorder;
        y.assign(static_cast<size_t>(pitchY * (16 * h + 2 * kBorder)), 7);
        u.assign(static_cast<size_t>(pitchC * (8 * h + kBorder)), 7);
        v = u;
        pic.luma[0] = y.data() + kBorder * pitchY + kBorder;
        pic.chroma[0] = u.data() + kBorder / 2 * pitchC + kBorder / 2;
        pic.chroma[1] = v.data() + kBorder / 2 * pitchC + kBorder / 2;
        pic.pitchY = static_cast<KelUint32>(pitchY);
        pic.pitchC = static_cast<KelUint32>(pitchC);
        mbs.assign(static_cast<size_t>(w * h), Intra());
        flags.assign(static_cast<size_t>(w * h), 0);
        for (int i = 0; i < w * h; ++i) {
            mbs[i].reconOffsetY = (i / w) * 16 * pitchY + (i % w) * 16;
            mbs[i].reconOffsetC = (i / w) * 8 * pitchC + (i % w) * 8;
            flags[i] = static_cast<KelUint8>((i % w ? 8 : 0) | (i >= w ? 4 : 0));
        }
    }
    KelUint8 &Y(int x, int yy) { return pic.luma[0][yy * pitchY + x]; }
    KelUint8 &U(int x, int yy) { return pic.chroma[0][yy * pitchC + x]; }
    // Fills the visible area from f(x, y) (chroma from f at twice the position).
    template <typename F>
    void Fill(F f) {
        for (int r = 0; r < 16 * heightMbs; ++r)
            for (int c = 0; c < 16 * widthMbs; ++c) Y(c, r) = static_cast<KelUint8>(f(c, r));
        for (int r = 0; r < 8 * heightMbs; ++r)
            for (int c = 0; c < 8 * widthMbs; ++c) {
                U(c, r) = static_cast<KelUint8>(f(2 * c, 2 * r));
                pic.chroma[1][r * pitchC + c] = static_cast<KelUint8>(f(2 * c + 1, 2 * r));
            }
    }
    // Puts macroblocks [from, to] in slice `slice`: neighbour flags only inside it.
    void SetSlices(const std::vector<int> &sliceOfMb) {
        for (int i = 0; i < widthMbs * heightMbs; ++i) {
            flags[i] = static_cast<KelUint8>(
                (i % widthMbs && sliceOfMb[i - 1] == sliceOfMb[i] ? 8 : 0) |
                (i >= widthMbs && sliceOfMb[i - widthMbs] == sliceOfMb[i] ? 4 : 0));
        }
    }
    void Filter(KelUint8 sMode = 0) {
        KelDeblockFilterSlice(&pic, mbs.data(), flags.data(), static_cast<KelUint32>(widthMbs), 0,
                              static_cast<KelUint32>(widthMbs * heightMbs - 1), sMode);
    }
};

// A texture that every edge filter changes: steps of 6 every 2 samples.
int Texture(int x, int yy) { return 100 + 6 * ((x / 2 + yy / 2) % 5); }

// The pass that passes over macroblocks with nothing to filter gives the full
// pass's pictures and marks: random records, most of them still (inter, one
// motion, no coded blocks) beside one another, some one step from still (a
// coded block, a second motion, residual prediction, another reference, a
// vector 4 quarter samples away, an intra neighbour), in slices of every idc,
// some marked filtered already. The quick pass runs over the whole picture or
// over runs of macroblocks starting anywhere in a row (as slices and rows
// are filtered), on pictures up to more than 256 macroblocks wide.
TEST(KelDeblockPass, EarlyExitGivesTheFullPassesPictures) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Case {
        int widthMbs, heightMbs;
        bool inRuns;
    };
    constexpr Case kCases[] = {{6, 4, false}, {6, 5, true}, {261, 3, false}, {261, 3, true}};
    for (int trial = 0; trial < 120; ++trial) {
        const Case &c = kCases[trial % 4];
        const int n = c.widthMbs * c.heightMbs;
        Picture full(c.widthMbs, c.heightMbs), quick(c.widthMbs, c.heightMbs);
        std::vector<int> sliceOfMb(static_cast<size_t>(n));
        for (int i = 0, slice = 0; i < n; ++i) sliceOfMb[i] = slice += rng() % 7 == 0;
        const KelUint8 idc = static_cast<KelUint8>(rng() % 7);
        const KelInt16 mvx = static_cast<KelInt16>(rng() % 9), mvy = static_cast<KelInt16>(rng() % 9);
        for (int i = 0; i < n; ++i) {
            KelMb mb = Inter(rng() % 2 ? 9 : 0);
            mb.qp = static_cast<KelUint8>(20 + rng() % 32);
            mb.qpC = mb.qp;
            for (KelMv &v : mb.mv) v = {mvx, mvy};
            switch (rng() % 10) {
                case 0: mb.nonZero[rng() % 16] = 1; break;
                case 1: mb.mbType = 1; mb.mv[rng() % 16].x = static_cast<KelInt16>(mvx + 4); break;
                case 2: mb.residualPredFlag = 1; mb.resNonZero[rng() % 16] = 1; break;
                case 3: for (KelInt8 &r : mb.refIdx) r = 1; break;
                case 4: for (KelMv &v : mb.mv) v.y = static_cast<KelInt16>(mvy + 4); break;
                case 5: mb = Intra(); break;
                default: break;
            }
            mb.dblkIdc = idc;
            mb.filterOffsetA = static_cast<KelInt8>(2 * (static_cast<int>(rng() % 5) - 2));
            mb.filterOffsetB = static_cast<KelInt8>(2 * (static_cast<int>(rng() % 5) - 2));
            mb.isDecoded = 1;
            mb.isDeblocked = rng() % 6 == 0;
            mb.reconOffsetY = full.mbs[i].reconOffsetY;
            mb.reconOffsetC = full.mbs[i].reconOffsetC;
            full.mbs[i] = quick.mbs[i] = mb;
        }
        full.SetSlices(sliceOfMb);
        quick.SetSlices(sliceOfMb);
        const unsigned texture = rng();
        const auto f = [texture](int x, int yy) { return Texture(x + static_cast<int>(texture % 7), yy); };
        full.Fill(f);
        quick.Fill(f);
        full.Filter();
        const KelUint32 w = static_cast<KelUint32>(c.widthMbs), last = static_cast<KelUint32>(n - 1);
        for (KelUint32 first = 0; first <= last;) {
            const KelUint32 end = c.inRuns ? std::min(last, first + static_cast<KelUint32>(rng() % (3 * w))) : last;
            KelDeblockFilterSliceEarlyExit(&quick.pic, quick.mbs.data(), quick.flags.data(), w, first, end, 0);
            first = end + 1;
        }
        ASSERT_EQ(full.y, quick.y) << "trial " << trial;
        ASSERT_EQ(full.u, quick.u) << "trial " << trial;
        ASSERT_EQ(full.v, quick.v) << "trial " << trial;
        for (int i = 0; i < n; ++i) ASSERT_EQ(full.mbs[i].isDeblocked, quick.mbs[i].isDeblocked) << "trial " << trial;
    }
}

// The pass written out plainly from the per-direction strength functions,
// the portable clipping values and edge filters, and thresholds straight
// from the tables: macroblock after macroblock, vertical edges then
// horizontal ones.
int ClipIndex(int v) { return v < 0 ? 0 : v > 51 ? 51 : v; }
void ReferencePass(Picture &p, KelUint8 sMode) {
    const int w = p.widthMbs;
    for (int i = 0; i < w * p.heightMbs; ++i) {
        const KelMb &mb = p.mbs[i];
        if (mb.dblkIdc == 1) continue;
        const bool crossSlice = mb.dblkIdc == 0 || mb.dblkIdc == 4;
        for (int d = 0; d < 2; ++d) {
            const bool vertical = d == 0;
            const KelUint8 *blk = vertical ? tblVEdgeToBlkIdx : tblHEdgeToBlkIdx;
            const KelUint8 *blk8x8 = vertical ? tblVEdgeToBlk8x8Idx : tblHEdgeToBlk8x8Idx;
            const KelUint8 *blk4x4 = vertical ? tblVEdgeToBlk4x4Idx : tblHEdgeToBlk4x4Idx;
            const bool has = vertical ? i % w != 0 : i >= w;
            const bool edge = has && (crossSlice || (p.flags[i] & (vertical ? 8 : 4)) != 0);
            const KelMb &nb = p.mbs[has ? (vertical ? i - 1 : i - w) : i];
            KelUint8 bS[16] = {};
            if (edge) KelGetSliceBoundaryBs_(&mb, &nb, blk, blk8x8, blk4x4, vertical, sMode, bS);
            KelGetInternalEdgeBs_C_(&mb, blk, blk8x8, blk4x4, vertical, sMode, bS);
            if (mb.transform8x8) {
                std::memset(bS + 4, 0, 4);
                std::memset(bS + 12, 0, 4);
            }
            // Quantisers of the macroblock edge (rounded mean) and the internal
            // ones, luma then chroma.
            const int q[4] = {(mb.qp + nb.qp + 1) >> 1, mb.qp, (mb.qpC + nb.qpC + 1) >> 1, mb.qpC};
            KelUint8 indexA[4], alpha[4], beta[4];
            for (int k = 0; k < 4; ++k) {
                indexA[k] = static_cast<KelUint8>(ClipIndex(q[k] + mb.filterOffsetA));
                alpha[k] = static_cast<KelUint8>(tblAlpha[indexA[k]]);
                beta[k] = static_cast<KelUint8>(tblBeta[ClipIndex(q[k] + mb.filterOffsetB)]);
            }
            KelUint8 tc0[16], tc0C[8];
            KelDeblockTc0_C_(bS, indexA, tc0, tc0C);
            KelUint8 *y = p.pic.luma[0] + mb.reconOffsetY;
            KelUint8 *cb = p.pic.chroma[0] + mb.reconOffsetC, *cr = p.pic.chroma[1] + mb.reconOffsetC;
            if (vertical) {
                KelDeblockFilterLumaVerticalEdge_C_(y, p.pitchY, alpha, beta, tc0, bS);
                if (mb.dblkIdc <= 3) KelDeblockFilterChromaPairVerticalEdge_C_(cb, cr, p.pitchC, alpha + 2, beta + 2, tc0C, bS);
            } else {
                KelDeblockFilterLumaHorizontalEdge_C_(y, p.pitchY, alpha, beta, tc0, bS);
                if (mb.dblkIdc <= 3) {
                    KelDeblockFilterChromaPairHorizontalEdge_C_(cb, cr, p.pitchC, alpha + 2, beta + 2, tc0C, bS);
                }
            }
        }
    }
}

// Both passes against the plain one: random records of every kind (intra,
// I_BL, inter of one or more motions, coded blocks, 8x8 transform), random
// quantisers over the whole range (alpha 0 among them) and offsets, slices of
// every idc, both layer modes, over a busy texture.
TEST(KelDeblockPass, PassesMatchThePlainPass) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 80; ++trial) {
        Picture plain(5, 4), full(5, 4), quick(5, 4);
        std::vector<int> sliceOfMb(20);
        for (int i = 0, slice = 0; i < 20; ++i) sliceOfMb[i] = slice += rng() % 6 == 0;
        std::vector<KelUint8> idcOfSlice(21);
        for (KelUint8 &idc : idcOfSlice) idc = static_cast<KelUint8>(rng() % 7);
        const bool lowQp = trial % 4 == 0;
        for (int i = 0; i < 20; ++i) {
            KelMb mb = RandomStrengthRecord(rng);
            mb.qp = static_cast<KelUint8>(lowQp ? rng() % 24 : rng() % 52);
            mb.qpC = static_cast<KelUint8>(lowQp ? rng() % 24 : rng() % 52);
            mb.dblkIdc = idcOfSlice[static_cast<size_t>(sliceOfMb[i])];
            mb.filterOffsetA = static_cast<KelInt8>(2 * (static_cast<int>(rng() % 13) - 6));
            mb.filterOffsetB = static_cast<KelInt8>(2 * (static_cast<int>(rng() % 13) - 6));
            mb.reconOffsetY = plain.mbs[i].reconOffsetY;
            mb.reconOffsetC = plain.mbs[i].reconOffsetC;
            plain.mbs[i] = full.mbs[i] = quick.mbs[i] = mb;
        }
        for (Picture *p : {&plain, &full, &quick}) p->SetSlices(sliceOfMb);
        const unsigned texture = rng();
        const auto f = [texture](int x, int yy) {
            return 96 + static_cast<int>(((static_cast<unsigned>(x * 7 + yy * 13) + texture) * 2654435761u) >> 28);
        };
        for (Picture *p : {&plain, &full, &quick}) p->Fill(f);
        const KelUint8 sMode = static_cast<KelUint8>(rng() % 2);
        ReferencePass(plain, sMode);
        full.Filter(sMode);
        KelDeblockFilterSliceEarlyExit(&quick.pic, quick.mbs.data(), quick.flags.data(), 5, 0, 19, sMode);
        for (const Picture *p : {&full, &quick}) {
            ASSERT_EQ(plain.y, p->y) << "trial " << trial;
            ASSERT_EQ(plain.u, p->u) << "trial " << trial;
            ASSERT_EQ(plain.v, p->v) << "trial " << trial;
        }
    }
}

TEST(KelDeblockPass, BorderIsNeverFilteredAndIdcOneFiltersNothing) {
    Picture p(2, 2);
    p.Fill(Texture);
    // Guard values just outside the picture, different from the texture.
    for (int r = -4; r < 0; ++r)
        for (int c = -4; c < 32; ++c) p.Y(c, r) = 0;
    for (int r = 0; r < 32; ++r)
        for (int c = -4; c < 0; ++c) p.Y(c, r) = 255;
    std::vector<KelUint8> before = p.y;
    for (KelMb &mb : p.mbs) mb.dblkIdc = 1;
    p.Filter();
    EXPECT_EQ(p.y, before);
    for (KelMb &mb : p.mbs) mb.dblkIdc = 0;
    p.Filter();
    EXPECT_NE(p.y, before);
    for (int r = -4; r < 32; ++r)
        for (int c = -4; c < 0; ++c) ASSERT_EQ(p.Y(c, r), r < 0 ? 0 : 255) << c << "," << r;
    for (int c = -4; c < 32; ++c)
        for (int r = -4; r < 0; ++r) ASSERT_EQ(p.Y(c, r), c < 0 && r >= 0 ? 255 : 0) << c << "," << r;
}

TEST(KelDeblockPass, Transform8x8LeavesTheMiddleOf8x8BlocksAlone) {
    for (int t8 = 0; t8 < 2; ++t8) {
        Picture p(1, 1);
        p.Fill(Texture);
        const std::vector<KelUint8> before = p.y;
        p.mbs[0].transform8x8 = static_cast<KelUint8>(t8);
        p.Filter();
        int changed = 0;
        for (int by = 0; by < 16; by += 8)
            for (int bx = 0; bx < 16; bx += 8)
                for (int d = 0; d < 4; ++d) {
                    const int x = bx + 3 + d % 2, yy = by + 3 + d / 2;
                    changed += p.Y(x, yy) != before[static_cast<size_t>((yy + 32) * p.pitchY + x + 32)];
                }
        if (t8) {
            EXPECT_EQ(changed, 0);
        } else {
            EXPECT_GT(changed, 0);
        }
    }
}

TEST(KelDeblockPass, MacroblockEdgeUsesTheRoundedMeanQuantiser) {
    // A jump of 26 across the vertical edge between two inter macroblocks
    // with different references (bS 1): alpha is 25 at QP 30 and 28 at 31.
    for (const int qpLeft : {30, 31}) {
        Picture p(2, 1);
        p.Fill([](int x, int) { return x < 16 ? 100 : 126; });
        p.mbs[0] = Inter();
        p.mbs[1] = Inter();
        p.mbs[1].refIdx[0] = 1;
        p.mbs[0].qp = static_cast<KelUint8>(qpLeft);
        p.mbs[1].qp = 30;
        for (int i = 0; i < 2; ++i) p.mbs[i].reconOffsetY = 16 * i, p.mbs[i].reconOffsetC = 8 * i;
        p.Filter();
        // (31 + 30 + 1) >> 1 = 31 filters, (30 + 30 + 1) >> 1 = 30 does not.
        EXPECT_EQ(p.Y(15, 5) != 100, qpLeft == 31) << qpLeft;
    }
}

// At quantisers whose alpha is 0 (indexA below 16) nothing is filtered, but
// a macroblock edge shared with a coarser neighbour takes the rounded mean
// and still is: intra macroblocks (every strength 3 or 4) over steps of 8
// every 4 samples, the right one at QP 0 (alone with offsets up to +15);
// its samples past q2 of the shared edge are left alone.
TEST(KelDeblockPass, ZeroAlphaFiltersOnlyEdgesOfACoarserNeighbour) {
    for (const int qpLeft : {0, 51}) {
        for (const int offset : {0, 12}) {
            Picture p(2, 1);
            const auto f = [](int x, int yy) { return 96 + 8 * ((x / 4 + yy / 4) % 2); };
            p.Fill(f);
            for (int i = 0; i < 2; ++i) {
                p.mbs[i].filterOffsetA = p.mbs[i].filterOffsetB = static_cast<KelInt8>(offset);
                p.mbs[i].qp = p.mbs[i].qpC = static_cast<KelUint8>(i == 0 ? qpLeft : 0);
            }
            p.Filter();
            bool leftEdge = false, leftInner = false, rightInner = false, chroma = false;
            for (int yy = 0; yy < 16; ++yy) {
                leftEdge |= p.Y(15, yy) != f(15, yy) || p.Y(16, yy) != f(16, yy);
                for (int x = 1; x < 15; ++x) leftInner |= p.Y(x, yy) != f(x, yy);
                for (int x = 19; x < 32; ++x) rightInner |= p.Y(x, yy) != f(x, yy);
            }
            for (int yy = 0; yy < 8; ++yy) chroma |= p.U(7, yy) != f(14, 2 * yy);
            SCOPED_TRACE(testing::Message() << "qp " << qpLeft << " offset " << offset);
            EXPECT_EQ(leftEdge, qpLeft == 51);
            EXPECT_EQ(chroma, qpLeft == 51);
            EXPECT_EQ(leftInner, qpLeft == 51);
            EXPECT_FALSE(rightInner);
        }
    }
}

TEST(KelDeblockPass, SliceBoundariesFollowTheIdc) {
    // Rows vary, columns do not: vertical edges change nothing, and rows 14 to
    // 17 are only reached by the horizontal edge between the two slices.
    const auto rowsNearBoundaryChanged = [](Picture &p, const std::vector<KelUint8> &before) {
        for (int r = 14; r < 18; ++r)
            if (p.Y(5, r) != before[static_cast<size_t>((r + 32) * p.pitchY + 5 + 32)]) return true;
        return false;
    };
    const auto chromaChanged = [](Picture &p, const std::vector<KelUint8> &before) {
        return p.u != before;
    };
    for (const KelUint8 idc : {0, 2, 3, 4, 5, 6}) {
        Picture p(2, 2);
        p.Fill([](int, int r) { return Texture(0, r); });
        p.SetSlices({0, 0, 1, 1});
        for (KelMb &mb : p.mbs) mb.dblkIdc = idc;
        const std::vector<KelUint8> before = p.y, beforeU = p.u;
        p.Filter();
        const bool cross = idc == 0 || idc == 4;
        EXPECT_EQ(rowsNearBoundaryChanged(p, before), cross) << int{idc};
        EXPECT_EQ(chromaChanged(p, beforeU), idc <= 3) << int{idc};
        const std::vector<KelUint8> afterFirst = p.y;
        KelDeblockFilterSliceBoundaries(&p.pic, p.mbs.data(), p.flags.data(), 2, 4, 0);
        if (idc == 3 || idc == 6) {
            EXPECT_TRUE(rowsNearBoundaryChanged(p, before)) << int{idc};
        }
        if (idc == 6) {
            EXPECT_EQ(p.u, beforeU);
        }
    }
    // A macroblock with idc 1 in a picture of idc 3 slices: the second stage
    // still filters its slice-boundary edges.
    Picture p(2, 2);
    p.Fill([](int, int r) { return Texture(0, r); });
    p.SetSlices({0, 0, 1, 1});
    for (KelMb &mb : p.mbs) mb.dblkIdc = 3;
    p.mbs[2].dblkIdc = 1;
    p.Filter();
    const std::vector<KelUint8> before = p.y;
    KelDeblockFilterSliceBoundaries(&p.pic, p.mbs.data(), p.flags.data(), 2, 4, 0);
    EXPECT_TRUE(rowsNearBoundaryChanged(p, before));
}

TEST(KelDeblockPass, DecodedMacroblocksAreFilteredOnce) {
    for (const KelUint8 decoded : {0, 1}) {
        Picture p(3, 2);
        p.Fill(Texture);
        for (KelMb &mb : p.mbs) mb.isDecoded = decoded;
        p.Filter();
        const std::vector<KelUint8> once = p.y, onceU = p.u, onceV = p.v;
        p.Filter();
        if (decoded) {
            EXPECT_EQ(p.y, once);
            EXPECT_EQ(p.u, onceU);
            EXPECT_EQ(p.v, onceV);
        } else {
            EXPECT_NE(p.y, once);  // encoder records: every run filters again
        }
        EXPECT_EQ(p.mbs[5].isDeblocked, decoded);
    }
}

TEST(KelDeblockPass, IntraCopyPassSkipsInterMacroblocksAndTheirEdges) {
    Picture p(3, 1);
    p.Fill(Texture);
    p.mbs[1] = Inter();
    for (int i = 0; i < 3; ++i) p.mbs[i].reconOffsetY = 16 * i, p.mbs[i].reconOffsetC = 8 * i;
    const std::vector<KelUint8> before = p.y;
    KelDeblockFilterSliceIMbs(&p.pic, p.mbs.data(), 3, p.flags.data(), 0, 2, 1, 0, 0, 0);
    EXPECT_EQ(p.y, before);  // idc 1
    KelDeblockFilterSliceIMbs(&p.pic, p.mbs.data(), 3, p.flags.data(), 0, 2, 0, 0, 0, 0);
    // The inter macroblock keeps its samples (its edges with the intra ones
    // would reach three samples into it); the intra macroblocks' insides change.
    for (int r = 0; r < 16; ++r)
        for (int c = 16; c < 32; ++c) ASSERT_EQ(p.Y(c, r), before[static_cast<size_t>((r + 32) * p.pitchY + c + 32)]);
    bool intraChanged = false;
    for (int r = 0; r < 16; ++r) intraChanged |= p.Y(4, r) != before[static_cast<size_t>((r + 32) * p.pitchY + 36)];
    EXPECT_TRUE(intraChanged);
    EXPECT_EQ(p.mbs[0].isDeblocked, 0);
}

}  // namespace
