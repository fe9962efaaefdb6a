// The residue, forward transform and quantiser of a macroblock: known
// values, and the SSE2 and AVX2 variants equal to the portable ones on seeded random
// workspaces, including the 16-bit wraps and the saturation points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

using SlicePtr = std::unique_ptr<KelH264EncSlice>;
SlicePtr NewSlice() { return std::make_unique<KelH264EncSlice>(); }

struct Source {
    std::vector<KelUint8> y, cb, cr;
    KelInt32 pitchY, pitchC;
    Source(KelInt32 py, KelInt32 pc) : y(16 * py), cb(8 * pc), cr(8 * pc), pitchY(py), pitchC(pc) {}
};

// The portable stages one after the other (residue, transforms, quantiser):
// what the one-call variants are checked against.
void PortableStages(const KelEncResidualKernels &c, const Source &src, KelH264EncSlice *slice, KelBool rp,
                    KelUint32 qpY, KelUint32 qpC, KelBool intra, KelUint8 t8) {
    c.getResidue(src.y.data(), src.cb.data(), src.cr.data(), src.pitchY, src.pitchC, slice, rp);
    c.trans(slice, t8);
    c.quant(slice, qpY, qpC, intra, t8);
}

bool SameWorkspace(const KelH264EncSlice &a, const KelH264EncSlice &b) {
    return std::memcmp(&a.ws, &b.ws, sizeof a.ws) == 0 && a.slice.cbpY == b.slice.cbpY &&
           a.slice.cbpC == b.slice.cbpC;
}

TEST(KelH264EncResidual, ResidueFillsTheWorkspaceLayouts) {
    for (const KelEncResidualKernels &k : {KelEncResidualKernelsFromFeatures(0),
                                           KelEncResidualKernelsFromFeatures(KEL_CPU_FEATURE_SSE2)}) {
        SlicePtr s = NewSlice();
        // Odd pitches: the workspace keeps its own layout.
        Source src(37, 21);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                src.y[r * 37 + c] = static_cast<KelUint8>(r * 16 + c);
                s->ws.predY[r * 16 + c] = static_cast<KelUint8>(r * 16 + c);
            }
        // Row 2, column 5: group 0, top-right quadrant (block 1).
        src.y[2 * 37 + 5] += 3;
        // Block 5 (group 1, top-right quadrant): row 1, column 12.
        src.y[1 * 37 + 12] -= 7;
        for (int i = 0; i < 64; ++i) {
            src.cb[(i / 8) * 21 + i % 8] = 255;
            src.cr[(i / 8) * 21 + i % 8] = 0;
            s->ws.predCb[i] = 0;
            s->ws.predCr[i] = 255;
        }
        k.getResidue(src.y.data(), src.cb.data(), src.cr.data(), 37, 21, s.get(), false);
        std::vector<KelInt16> want(256, 0);
        want[0 * 64 + 2 * 8 + 5] = 3;
        want[1 * 64 + 1 * 8 + 4] = -7;
        EXPECT_EQ(std::vector<KelInt16>(s->ws.coefY, s->ws.coefY + 256), want);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(s->ws.dcCb[i], 4080);
            EXPECT_EQ(s->ws.dcCr[i], -4080);
        }
        // With residual prediction, source = prediction + base residual gives
        // zeros; a base residual that would push beyond 255 is limited.
        for (int i = 0; i < 256; ++i) s->ws.blResidualY[i] = 0;
        s->ws.blResidualY[1 * 16 + 12] = -7;
        s->ws.blResidualY[2 * 16 + 5] = 3;
        for (int i = 0; i < 64; ++i) {
            s->ws.blResidualCb[i] = -300;
            s->ws.blResidualCr[i] = 30000;
        }
        k.getResidue(src.y.data(), src.cb.data(), src.cr.data(), 37, 21, s.get(), true);
        EXPECT_EQ(std::vector<KelInt16>(s->ws.coefY, s->ws.coefY + 256), std::vector<KelInt16>(256, 0));
        EXPECT_EQ(s->ws.coefCb[5], 255);
        EXPECT_EQ(s->ws.coefCr[5], -255);
        EXPECT_EQ(s->ws.dcCb[0], 4080);
    }
}

TEST(KelH264EncResidual, TransformAndQuantiserNumbers) {
    for (const KelEncResidualKernels &k : {KelEncResidualKernelsFromFeatures(0),
                                           KelEncResidualKernelsFromFeatures(KEL_CPU_FEATURE_SSE2)}) {
        // The largest 8x8 coefficient: a group of 255s.
        SlicePtr s = NewSlice();
        for (int i = 0; i < 64; ++i) s->ws.coefY[64 + i] = 255;
        k.trans(s.get(), 1);
        EXPECT_EQ(s->ws.coefY[64], 16320);
        EXPECT_EQ(s->ws.coefY[65], 0);
        // All zero: no levels, no pattern, at any QP.
        SlicePtr z = NewSlice();
        k.trans(z.get(), 0);
        k.quant(z.get(), 0, 0, false, 0);
        EXPECT_EQ(z->slice.cbpY, 0);
        EXPECT_EQ(z->slice.cbpC, 0);
        // QP 0: a coefficient of 2 at (0, 0) is 0 with inter rounding and 1
        // with intra rounding; a lone DC level sets its group's bit.
        for (KelBool intra : {false, true}) {
            SlicePtr q = NewSlice();
            q->ws.coefY[64 * 2] = 2;
            k.quant(q.get(), 0, 0, intra, 0);
            EXPECT_EQ(q->ws.coefY[64 * 2], intra ? 1 : 0);
            EXPECT_EQ(q->slice.cbpY, intra ? 4 : 0);
        }
        // A chroma DC term in position 0 of a block never makes cbpC 2.
        SlicePtr c = NewSlice();
        c->ws.coefCb[16] = 2000;
        k.quant(c.get(), 20, 20, false, 0);
        EXPECT_NE(c->ws.coefCb[16], 0);
        EXPECT_EQ(c->slice.cbpC, 0);
    }
}

TEST(KelH264EncResidual, LowQpChromaDcDrop) {
    // Cb DC coefficient 40 quantises to level 1 at QP 17 and 18.
    struct Case {
        KelUint32 qpY, qpC;
        KelInt16 cb[4], cr[4];
        KelUint8 cbpC;
        KelInt16 wantCb0, wantCr1;
    } cases[] = {
        {17, 17, {40, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0},
        {18, 18, {40, 0, 0, 0}, {0, 0, 0, 0}, 1, 1, 0},
        {17, 17, {40, 0, 0, 0}, {40, -40, 0, 0}, 1, 0, -1},
        // The rule reads the luma QP: a low chroma QP alone drops nothing.
        {18, 17, {40, 0, 0, 0}, {0, 0, 0, 0}, 1, 1, 0},
    };
    std::vector<KelEncResidualKernels> kernels = {KelEncResidualKernelsFromFeatures(0),
                                                  KelEncResidualKernelsFromFeatures(KEL_CPU_FEATURE_SSE2)};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)
        kernels.push_back(KelEncResidualKernelsFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2));
    for (const KelEncResidualKernels &k : kernels) {
        for (const Case &t : cases) {
            SCOPED_TRACE("luma QP " + std::to_string(t.qpY));
            SlicePtr s = NewSlice();
            std::memcpy(s->ws.dcCb, t.cb, sizeof t.cb);
            std::memcpy(s->ws.dcCr, t.cr, sizeof t.cr);
            k.quant(s.get(), t.qpY, t.qpC, false, 0);
            EXPECT_EQ(s->slice.cbpC, t.cbpC);
            EXPECT_EQ(s->ws.dcCb[0], t.wantCb0);
            EXPECT_EQ(s->ws.dcCr[1], t.wantCr1);
        }
    }
}

// Coefficients just below and at the magnitude where each position's level
// stops being zero, so that whole groups, chroma parts or all of a
// macroblock quantise to zeros or to a single unit level: the SIMD
// quantisers (which may test for zero levels before forming them) give the
// portable one's levels and coded block pattern.
TEST(KelH264EncResidual, QuantisersNearTheZeroLimit) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncResidualKernels c = KelEncResidualKernelsFromFeatures(0);
    std::vector<KelEncResidualKernels> simd = {KelEncResidualKernelsFromFeatures(KEL_CPU_FEATURE_SSE2)};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)
        simd.push_back(KelEncResidualKernelsFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2));
    // The smallest magnitude with a non-zero level.
    auto limit = [](KelInt32 mf, KelInt32 offset, KelInt32 qbits) {
        KelInt32 lo = 1, hi = 32768;
        while (lo < hi) {
            const KelInt32 mid = (lo + hi) / 2;
            if (KelEncQuantLevel_(mid, mf, offset, qbits) != 0) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    };
    int zeroMbs = 0, unitLevels = 0;
    for (int round = 0; round < 900; ++round) {
        const KelUint32 qpY = rng() % 52, qpC = rng() % 52;
        const KelUint8 t8 = rng() & 1;
        const KelBool intra = rng() % 4 == 0;
        const KelQuantTable &ty = t8 ? kelTblQuant8x8 : kelTblQuant4x4, &tc = kelTblQuant4x4;
        const KelInt32 offY = intra ? ty.offsetIntra[qpY] : ty.offsetInter[qpY];
        const KelInt32 offC = intra ? tc.offsetIntra[qpC] : tc.offsetInter[qpC];
        // Below the limit by 1 to `spread` (anywhere below it in every third
        // round); now and then exactly at it.
        const int spread = 1 + static_cast<int>(rng() % 40), atLimit = static_cast<int>(rng() % 1500);
        auto near = [&](KelInt32 lim) {
            const KelUint32 range = static_cast<KelUint32>(round % 3 == 0 ? lim : spread);
            const int below = 1 + static_cast<int>(rng() % range);
            const KelInt32 mag = atLimit != 0 && rng() % static_cast<KelUint32>(atLimit) == 0 ? lim
                                 : lim - below < 0                                             ? 0
                                                                                               : lim - below;
            const KelInt32 v = rng() & 1 ? -mag : mag;
            return static_cast<KelInt16>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        };
        SlicePtr a = NewSlice();
        for (int g = 0; g < 4; ++g)
            for (int r = 0; r < 8; ++r)
                for (int x = 0; x < 8; ++x) {
                    const KelInt32 mf = t8 ? kelTblV8x8[qpY % 6][8 * r + x] : kelTblV[qpY % 6][4 * (r % 4) + x % 4];
                    a->ws.coefY[64 * g + 8 * r + x] = near(limit(mf, offY, ty.qBits[qpY]));
                }
        for (KelInt16 *comp : {a->ws.coefCb, a->ws.coefCr})
            for (int i = 0; i < 64; ++i) comp[i] = near(limit(kelTblV[qpC % 6][i % 16], offC, tc.qBits[qpC]));
        // The chroma DC values near their own limit, or small.
        const KelQuantTable &td = kelTblQuantDc;
        const KelInt32 dcLimit =
            limit(kelTblV[qpC % 6][0], intra ? td.offsetIntra[qpC] : td.offsetInter[qpC], td.qBits[qpC]);
        const bool dcNear = rng() & 1;
        for (KelInt16 *dc : {a->ws.dcCb, a->ws.dcCr})
            for (int i = 0; i < 4; ++i)
                dc[i] = dcNear ? near(dcLimit) : static_cast<KelInt16>(static_cast<int>(rng() % 7) - 3);
        SlicePtr want = NewSlice();
        *want = *a;
        c.quant(want.get(), qpY, qpC, intra, t8);
        zeroMbs += want->slice.cbpY == 0;
        for (KelInt16 v : want->ws.coefY) unitLevels += v == 1 || v == -1;
        for (const KelEncResidualKernels &k : simd) {
            SlicePtr got = NewSlice();
            *got = *a;
            k.quant(got.get(), qpY, qpC, intra, t8);
            ASSERT_TRUE(SameWorkspace(*want, *got)) << "round " << round << " QP " << qpY << "/" << qpC;
        }
    }
    EXPECT_GT(zeroMbs, 100);
    EXPECT_GT(unitLevels, 100);
}

TEST(KelH264EncResidual, LevelsStopAt32767) {
    EXPECT_EQ(KelEncQuantLevel_(32767, 65535, 0, 15), 32767);
    EXPECT_EQ(KelEncQuantLevel_(-32768, 65535, 0, 15), -32767);
    EXPECT_EQ(KelEncQuantLevel_(-3, 13107, 10922, 15), -1);
}

// The SSE2 variants, and the AVX2 ones where the processor has AVX2.
// Each case runs once per instruction set; the AVX2 one only where the
// processor has it.
class KelH264EncResidualSimd : public testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override {
        if ((GetParam() & KEL_CPU_FEATURE_AVX2) && !(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2))
            GTEST_SKIP() << "no AVX2";
    }
};

TEST_P(KelH264EncResidualSimd, VariantsEqualThePortableOnes) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncResidualKernels c = KelEncResidualKernelsFromFeatures(0);
    const KelEncResidualKernels v = KelEncResidualKernelsFromFeatures(GetParam());
    ASSERT_NE(c.trans, v.trans);
    // Values near the wrap and saturation points, and anything.
    const KelInt16 edges[] = {-32768, -32767, -16384, -256, -255, -1, 0, 1, 255, 256, 16383, 32767};
    auto anyValue = [&](int mode) -> KelInt16 {
        if (mode == 0) return static_cast<KelInt16>(static_cast<int>(rng() % 511) - 255);
        if (mode == 1) return edges[rng() % 12];
        return static_cast<KelInt16>(rng());
    };
    for (int trial = 0; trial < 600; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int mode = trial % 3;
        const KelInt32 pitchY = 16 + static_cast<KelInt32>(rng() % 40), pitchC = 8 + static_cast<KelInt32>(rng() % 20);
        Source src(pitchY, pitchC);
        for (auto *plane : {&src.y, &src.cb, &src.cr})
            for (KelUint8 &b : *plane) b = static_cast<KelUint8>(rng());
        SlicePtr a = NewSlice();
        for (KelUint8 &b : a->ws.predY) b = static_cast<KelUint8>(rng());
        for (KelUint8 &b : a->ws.predCb) b = static_cast<KelUint8>(rng());
        for (KelUint8 &b : a->ws.predCr) b = static_cast<KelUint8>(rng());
        for (KelInt16 &x : a->ws.blResidualY) x = anyValue(mode);
        for (KelInt16 &x : a->ws.blResidualCb) x = anyValue(mode);
        for (KelInt16 &x : a->ws.blResidualCr) x = anyValue(mode);
        SlicePtr b = NewSlice();
        *b = *a;
        const KelBool rp = rng() & 1;
        c.getResidue(src.y.data(), src.cb.data(), src.cr.data(), pitchY, pitchC, a.get(), rp);
        v.getResidue(src.y.data(), src.cb.data(), src.cr.data(), pitchY, pitchC, b.get(), rp);
        ASSERT_TRUE(SameWorkspace(*a, *b)) << "residue";
        // The transforms and the quantiser on any workspace contents.
        if (mode != 0) {
            for (KelInt16 &x : a->ws.coefY) x = anyValue(mode);
            for (KelInt16 &x : a->ws.coefCb) x = anyValue(mode);
            for (KelInt16 &x : a->ws.coefCr) x = anyValue(mode);
            for (KelInt16 &x : a->ws.dcCb) x = anyValue(mode);
            for (KelInt16 &x : a->ws.dcCr) x = anyValue(mode);
            *b = *a;
        }
        const KelUint8 t8 = rng() & 1;
        c.trans(a.get(), t8);
        v.trans(b.get(), t8);
        ASSERT_TRUE(SameWorkspace(*a, *b)) << "transform, 8x8 " << int(t8);
        const KelUint32 qpY = rng() % 52, qpC = rng() % 52;
        const KelBool intra = rng() & 1;
        c.quant(a.get(), qpY, qpC, intra, t8);
        v.quant(b.get(), qpY, qpC, intra, t8);
        ASSERT_TRUE(SameWorkspace(*a, *b)) << "quantiser, QP " << qpY << "/" << qpC;
    }
}

// The three stages in one call equal the portable stages one after the
// other, on residuals of any size and on ones a few steps from zero (whole
// groups, components or macroblocks without levels, and single levels).
TEST_P(KelH264EncResidualSimd, OneCallEqualsThePortableStages) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncResidualKernels c = KelEncResidualKernelsFromFeatures(0);
    const KelEncResidualKernels v = KelEncResidualKernelsFromFeatures(GetParam());
    int withoutLevels = 0, withLevels = 0;
    for (int trial = 0; trial < 900; ++trial) {
        const KelInt32 pitchY = 16 + static_cast<KelInt32>(rng() % 40), pitchC = 8 + static_cast<KelInt32>(rng() % 20);
        Source src(pitchY, pitchC);
        SlicePtr a = NewSlice();
        for (KelUint8 &b : a->ws.predY) b = static_cast<KelUint8>(rng());
        for (KelUint8 &b : a->ws.predCb) b = static_cast<KelUint8>(rng());
        for (KelUint8 &b : a->ws.predCr) b = static_cast<KelUint8>(rng());
        for (KelInt16 &x : a->ws.blResidualY) x = static_cast<KelInt16>(static_cast<int>(rng() % 7) - 3);
        for (KelInt16 &x : a->ws.blResidualCb) x = static_cast<KelInt16>(static_cast<int>(rng() % 7) - 3);
        for (KelInt16 &x : a->ws.blResidualCr) x = static_cast<KelInt16>(static_cast<int>(rng() % 7) - 3);
        // Every third trial any source; else the prediction moved by up to
        // `spread` steps.
        const int spread = trial % 3 == 0 ? 255 : static_cast<int>(rng() % 9);
        auto near = [&](KelUint8 p) {
            const int d = static_cast<int>(rng() % static_cast<KelUint32>(2 * spread + 1)) - spread;
            return static_cast<KelUint8>(std::clamp(p + d, 0, 255));
        };
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) src.y[y * pitchY + x] = near(a->ws.predY[16 * y + x]);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                src.cb[y * pitchC + x] = near(a->ws.predCb[8 * y + x]);
                src.cr[y * pitchC + x] = near(a->ws.predCr[8 * y + x]);
            }
        SlicePtr b = NewSlice();
        *b = *a;
        const KelBool rp = rng() % 4 == 0, intra = rng() % 4 == 0;
        const KelUint8 t8 = rng() & 1;
        const KelUint32 qpY = rng() % 52, qpC = rng() % 52;
        PortableStages(c, src, a.get(), rp, qpY, qpC, intra, t8);
        v.residueTransQuant(src.y.data(), src.cb.data(), src.cr.data(), pitchY, pitchC, b.get(), rp, qpY, qpC, intra,
                            t8);
        ASSERT_TRUE(SameWorkspace(*a, *b)) << "trial " << trial << " QP " << qpY << "/" << qpC << " 8x8 " << int(t8);
        (a->slice.cbpY == 0 && a->slice.cbpC == 0 ? withoutLevels : withLevels) += 1;
    }
    EXPECT_GT(withoutLevels, 100);
    EXPECT_GT(withLevels, 100);
}

// A lone residual sample at a block's corner puts four times its magnitude
// into the doubly odd coefficients, the most a block's sum of absolute
// residuals allows, and a sample moved alike in the four blocks of a chroma
// component puts the component's sum into its DC levels: sparse residuals of
// every size around each QP's zero limits, with the 4x4 transform, in the
// one call and in the portable stages.
TEST_P(KelH264EncResidualSimd, OneCallOnLoneSamplesAroundTheZeroLimit) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncResidualKernels c = KelEncResidualKernelsFromFeatures(0);
    const KelEncResidualKernels v = KelEncResidualKernelsFromFeatures(GetParam());
    int lumaLevels = 0, chromaLevels = 0, none = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        Source src(16, 8);
        SlicePtr a = NewSlice();
        for (KelUint8 &b : a->ws.predY) b = static_cast<KelUint8>(100 + rng() % 56);
        for (KelUint8 &b : a->ws.predCb) b = static_cast<KelUint8>(100 + rng() % 56);
        for (KelUint8 &b : a->ws.predCr) b = static_cast<KelUint8>(100 + rng() % 56);
        for (int i = 0; i < 256; ++i) src.y[i] = a->ws.predY[i];
        for (int i = 0; i < 64; ++i) src.cb[i] = a->ws.predCb[i], src.cr[i] = a->ws.predCr[i];
        // One to three samples moved by up to 100, mostly at block corners.
        auto move = [&](KelUint8 *plane, int size) {
            const int bx = static_cast<int>(rng() % static_cast<KelUint32>(size / 4)) * 4;
            const int by = static_cast<int>(rng() % static_cast<KelUint32>(size / 4)) * 4;
            const int x = bx + (rng() % 4 ? (rng() & 1) * 3 : static_cast<int>(rng() % 4));
            const int y = by + (rng() % 4 ? (rng() & 1) * 3 : static_cast<int>(rng() % 4));
            const int d = 1 + static_cast<int>(rng() % 100);
            plane[y * size + x] = static_cast<KelUint8>(plane[y * size + x] + (rng() & 1 ? d : -d));
        };
        // Or the same sample of each block of a chroma component moved alike:
        // the DC levels get the component's whole sum of absolute residuals.
        auto moveAll = [&](KelUint8 *plane) {
            const int x = static_cast<int>(rng() % 4), y = static_cast<int>(rng() % 4);
            const int d = (1 + static_cast<int>(rng() % 60)) * (rng() & 1 ? 1 : -1);
            for (int blk = 0; blk < 4; ++blk) {
                KelUint8 &p = plane[(4 * (blk / 2) + y) * 8 + 4 * (blk % 2) + x];
                p = static_cast<KelUint8>(p + d);
            }
        };
        const int n = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < n; ++i) {
            const KelUint32 where = rng() % 6;
            if (where < 2) move(src.y.data(), 16);
            if (where == 2) move(src.cb.data(), 8);
            if (where == 3) move(src.cr.data(), 8);
            if (where == 4) moveAll(src.cb.data());
            if (where == 5) moveAll(src.cr.data());
        }
        SlicePtr b = NewSlice();
        *b = *a;
        const KelBool intra = rng() % 4 == 0;
        const KelUint32 qpY = 10 + rng() % 42, qpC = 10 + rng() % 42;
        PortableStages(c, src, a.get(), false, qpY, qpC, intra, 0);
        v.residueTransQuant(src.y.data(), src.cb.data(), src.cr.data(), 16, 8, b.get(), false, qpY, qpC, intra, 0);
        ASSERT_TRUE(SameWorkspace(*a, *b)) << "trial " << trial << " QP " << qpY << "/" << qpC;
        lumaLevels += a->slice.cbpY != 0;
        chromaLevels += a->slice.cbpC != 0;
        none += a->slice.cbpY == 0 && a->slice.cbpC == 0;
    }
    EXPECT_GT(lumaLevels, 300);
    EXPECT_GT(chromaLevels, 300);
    EXPECT_GT(none, 300);
}

// Samples at the ends of their range (0 against 255, in patterns that put
// the largest residuals into one coefficient or spread them), with base
// residuals at the ends of 16 bits, at every QP, in the one call and in the
// portable stages.
TEST_P(KelH264EncResidualSimd, OneCallOnExtremeSamples) {
    const KelEncResidualKernels c = KelEncResidualKernelsFromFeatures(0);
    const KelEncResidualKernels v = KelEncResidualKernelsFromFeatures(GetParam());
    struct Pattern {
        const char *name;
        KelUint8 (*src)(int x, int y), (*pred)(int x, int y);
        KelInt16 (*bl)(int x, int y);
    };
    const Pattern patterns[] = {
        {"255 over 0", [](int, int) -> KelUint8 { return 255; }, [](int, int) -> KelUint8 { return 0; },
         [](int, int) -> KelInt16 { return 0; }},
        {"0 under 255", [](int, int) -> KelUint8 { return 0; }, [](int, int) -> KelUint8 { return 255; },
         [](int, int) -> KelInt16 { return -32768; }},
        {"checkerboard", [](int x, int y) -> KelUint8 { return (x + y) & 1 ? 255 : 0; },
         [](int x, int y) -> KelUint8 { return (x + y) & 1 ? 0 : 255; },
         [](int x, int) -> KelInt16 { return x & 1 ? 32767 : -32768; }},
        {"columns", [](int x, int) -> KelUint8 { return x & 2 ? 255 : 0; },
         [](int x, int) -> KelUint8 { return x & 2 ? 0 : 255; }, [](int, int y) -> KelInt16 { return y & 1 ? 255 : -255; }},
        {"rows", [](int, int y) -> KelUint8 { return y % 4 == 0 ? 255 : 0; }, [](int, int) -> KelUint8 { return 0; },
         [](int x, int y) -> KelInt16 { return static_cast<KelInt16>((x * 37 + y * 11) % 511 - 255); }},
    };
    for (const Pattern &pat : patterns) {
        SCOPED_TRACE(pat.name);
        Source src(23, 13);
        SlicePtr a = NewSlice();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                src.y[y * src.pitchY + x] = pat.src(x, y);
                a->ws.predY[16 * y + x] = pat.pred(x, y);
                a->ws.blResidualY[16 * y + x] = pat.bl(x, y);
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                src.cb[y * src.pitchC + x] = pat.src(x, y);
                src.cr[y * src.pitchC + x] = pat.pred(x, y);
                a->ws.predCb[8 * y + x] = pat.pred(x, y);
                a->ws.predCr[8 * y + x] = pat.src(x, y);
                a->ws.blResidualCb[8 * y + x] = pat.bl(x, y);
                a->ws.blResidualCr[8 * y + x] = pat.bl(y, x);
            }
        for (KelUint32 qp = 0; qp < 52; ++qp)
            for (int mode = 0; mode < 8; ++mode) {
                const KelBool rp = mode & 1, intra = (mode >> 1) & 1;
                const KelUint8 t8 = static_cast<KelUint8>(mode >> 2);
                SlicePtr want = NewSlice(), got = NewSlice();
                *want = *a;
                *got = *a;
                const KelUint32 qpC = qp * 39 / 51;
                PortableStages(c, src, want.get(), rp, qp, qpC, intra, t8);
                v.residueTransQuant(src.y.data(), src.cb.data(), src.cr.data(), src.pitchY, src.pitchC, got.get(), rp,
                                    qp, qpC, intra, t8);
                ASSERT_TRUE(SameWorkspace(*want, *got)) << "QP " << qp << " mode " << mode;
            }
    }
}

// The call on a prediction read in place (luma at any pitch, from seeded
// random and extreme samples) leaves the levels and coded block pattern of
// the portable call on the prediction copied into the workspace.
TEST_P(KelH264EncResidualSimd, PredictionInPlaceEqualsTheWorkspaceCopy) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncResidualKernels c = KelEncResidualKernelsFromFeatures(0);
    const KelEncResidualKernels v = KelEncResidualKernelsFromFeatures(GetParam());
    int withoutLevels = 0, withLevels = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const KelInt32 pitchY = 16 + static_cast<KelInt32>(rng() % 40), pitchC = 8 + static_cast<KelInt32>(rng() % 20);
        const intptr_t predPitch = 16 + static_cast<intptr_t>(rng() % 48);
        Source src(pitchY, pitchC);
        std::vector<KelUint8> predY(16 * static_cast<size_t>(predPitch)), predCb(64), predCr(64);
        // Every fifth trial extremes (0 and 255 only), every fifth after it
        // any source; else the prediction moved by up to `spread` steps.
        const int kind = trial % 5, spread = kind == 1 ? 255 : static_cast<int>(rng() % 9);
        auto sample = [&] { return static_cast<KelUint8>(kind == 0 ? (rng() & 1) * 255 : rng()); };
        auto near = [&](KelUint8 p) {
            if (kind == 0) return static_cast<KelUint8>((rng() & 1) * 255);
            const int d = static_cast<int>(rng() % static_cast<KelUint32>(2 * spread + 1)) - spread;
            return static_cast<KelUint8>(std::clamp(p + d, 0, 255));
        };
        for (KelUint8 &b : predY) b = sample();
        for (KelUint8 &b : predCb) b = sample();
        for (KelUint8 &b : predCr) b = sample();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) src.y[y * pitchY + x] = near(predY[y * predPitch + x]);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                src.cb[y * pitchC + x] = near(predCb[8 * y + x]);
                src.cr[y * pitchC + x] = near(predCr[8 * y + x]);
            }
        SlicePtr want = NewSlice(), got = NewSlice();
        for (int y = 0; y < 16; ++y) std::memcpy(want->ws.predY + 16 * y, predY.data() + y * predPitch, 16);
        std::memcpy(want->ws.predCb, predCb.data(), 64);
        std::memcpy(want->ws.predCr, predCr.data(), 64);
        const KelUint8 t8 = rng() & 1;
        const KelUint32 qpY = rng() % 52, qpC = rng() % 52;
        c.residueTransQuant(src.y.data(), src.cb.data(), src.cr.data(), pitchY, pitchC, want.get(), false, qpY, qpC,
                            false, t8);
        const KelEncResiduePred pred = {predY.data(), predCb.data(), predCr.data(), predPitch};
        v.residueTransQuantAt(src.y.data(), src.cb.data(), src.cr.data(), pitchY, pitchC, &pred, got.get(), qpY, qpC,
                              t8);
        std::memcpy(got->ws.predY, want->ws.predY, sizeof got->ws.predY);
        std::memcpy(got->ws.predCb, want->ws.predCb, sizeof got->ws.predCb);
        std::memcpy(got->ws.predCr, want->ws.predCr, sizeof got->ws.predCr);
        ASSERT_TRUE(SameWorkspace(*want, *got))
            << "trial " << trial << " QP " << qpY << "/" << qpC << " 8x8 " << int(t8);
        (want->slice.cbpY == 0 && want->slice.cbpC == 0 ? withoutLevels : withLevels) += 1;
    }
    EXPECT_GT(withoutLevels, 60);
    EXPECT_GT(withLevels, 60);
}

// The one call, and the call on a prediction read in place, on residuals
// that reach the bounds by which blocks are proven without levels before any
// transform: some samples of one luma block and of one block of each chroma
// component (all, a band of edge or middle rows or columns, a quarter where
// such bands cross, or one) moved in the signs of one basis function of the
// core transform, which then takes the weighted sum of the moves, sized so
// that this sum lands next to the zero limit of its coefficient; against the
// portable call.
TEST_P(KelH264EncResidualSimd, OneCallsAtTheBounds) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelEncResidualKernels c = KelEncResidualKernelsFromFeatures(0);
    const KelEncResidualKernels v = KelEncResidualKernelsFromFeatures(GetParam());
    constexpr int kBasis[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    // Block (bx, by) of a plane moved about its prediction (pitch predPitch).
    auto moveBlock = [&](KelUint8 *plane, KelInt32 pitch, const KelUint8 *pred, KelInt32 predPitch, int bx, int by,
                         KelUint32 qp) {
        const int i = static_cast<int>(rng() % 4), j = static_cast<int>(rng() % 4);
        const KelInt32 mf = kelTblV[qp % 6][4 * i + j];
        const long long limit = ((1LL << kelTblQuant4x4.qBits[qp]) - kelTblQuant4x4.offsetInter[qp] - 1) / mf;
        const long long target = limit - 2 + static_cast<long long>(rng() % 4);
        // 0 all, 1-4 bands (edge or middle rows, edge or middle columns),
        // 5-8 quarters, 9-11 one sample.
        const int part = static_cast<int>(rng() % 12);
        const int oneY = static_cast<int>(rng() % 4), oneX = static_cast<int>(rng() % 4);
        auto in = [&](int y, int x) {
            const bool edgeRow = y == 0 || y == 3, edgeCol = x == 0 || x == 3;
            if (part == 0) return true;
            if (part <= 2) return edgeRow == (part == 1);
            if (part <= 4) return edgeCol == (part == 3);
            if (part <= 8) return edgeRow == (((part - 5) & 1) != 0) && edgeCol == (((part - 5) & 2) != 0);
            return y == oneY && x == oneX;  // parts 9-11
        };
        // An even move d of every sample in the part (the target over the
        // weights, rounded either way), the rest of the target on one sample
        // of the least weight. A lone sample puts 1, 2 or 4 times its move
        // into some coefficient of the multiplier of (i, j): the target over
        // that.
        long long weight = 0;
        int restAt = -1, restWeight = 5;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                if (in(y, x)) {
                    const int w = std::abs(kBasis[i][y] * kBasis[j][x]);
                    weight += w;
                    if (w < restWeight) restAt = 4 * y + x, restWeight = w;
                }
        if (part >= 9) weight = 1 << (i % 2 + j % 2), restAt = -1;
        const long long d = std::clamp<long long>((target + (rng() & 1 ? weight - 1 : 0)) / weight, 1, 60);
        const long long rest = restAt >= 0 ? std::clamp<long long>((target - d * weight) / restWeight, 0, 60) : 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                if (!in(y, x)) continue;
                const int px = 4 * bx + x, py = 4 * by + y;
                const long long move = d + (4 * y + x == restAt ? rest : 0);
                const int sign = kBasis[i][y] * kBasis[j][x] < 0 ? -1 : 1;
                plane[py * pitch + px] = static_cast<KelUint8>(pred[py * predPitch + px] + sign * move);
            }
    };
    int withLevels = 0, withoutLevels = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const KelInt32 pitchY = 16 + static_cast<KelInt32>(rng() % 24), pitchC = 8 + static_cast<KelInt32>(rng() % 12);
        Source src(pitchY, pitchC);
        SlicePtr want = NewSlice(), got = NewSlice();
        KelEncResidualWs &w = want->ws;
        for (KelUint8 &b : w.predY) b = static_cast<KelUint8>(70 + rng() % 116);
        for (KelUint8 &b : w.predCb) b = static_cast<KelUint8>(70 + rng() % 116);
        for (KelUint8 &b : w.predCr) b = static_cast<KelUint8>(70 + rng() % 116);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) src.y[y * pitchY + x] = w.predY[16 * y + x];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                src.cb[y * pitchC + x] = w.predCb[8 * y + x];
                src.cr[y * pitchC + x] = w.predCr[8 * y + x];
            }
        const KelUint32 qpY = 10 + rng() % 36, qpC = 10 + rng() % 36;
        // One block of each plane moved, or none.
        const int lumaBlock = static_cast<int>(rng() % 20), cbBlock = static_cast<int>(rng() % 5),
                  crBlock = static_cast<int>(rng() % 5);
        if (lumaBlock < 16) moveBlock(src.y.data(), pitchY, w.predY, 16, lumaBlock % 4, lumaBlock / 4, qpY);
        if (cbBlock < 4) moveBlock(src.cb.data(), pitchC, w.predCb, 8, cbBlock % 2, cbBlock / 2, qpC);
        if (crBlock < 4) moveBlock(src.cr.data(), pitchC, w.predCr, 8, crBlock % 2, crBlock / 2, qpC);
        std::vector<KelUint8> predY(16 * 16);
        std::memcpy(predY.data(), w.predY, sizeof w.predY);
        *got = *want;
        SlicePtr one = NewSlice();
        *one = *want;
        c.residueTransQuant(src.y.data(), src.cb.data(), src.cr.data(), pitchY, pitchC, want.get(), false, qpY, qpC,
                            false, 0);
        v.residueTransQuant(src.y.data(), src.cb.data(), src.cr.data(), pitchY, pitchC, one.get(), false, qpY, qpC,
                            false, 0);
        ASSERT_TRUE(SameWorkspace(*want, *one)) << "one call, trial " << trial << " QP " << qpY << "/" << qpC;
        const KelEncResiduePred pred = {predY.data(), got->ws.predCb, got->ws.predCr, 16};
        v.residueTransQuantAt(src.y.data(), src.cb.data(), src.cr.data(), pitchY, pitchC, &pred, got.get(), qpY, qpC,
                              0);
        ASSERT_TRUE(SameWorkspace(*want, *got)) << "in place, trial " << trial << " QP " << qpY << "/" << qpC;
        (want->slice.cbpY != 0 || want->slice.cbpC != 0 ? withLevels : withoutLevels) += 1;
    }
    EXPECT_GT(withLevels, 500);
    EXPECT_GT(withoutLevels, 500);
}

INSTANTIATE_TEST_SUITE_P(Variants, KelH264EncResidualSimd,
                         testing::Values(KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2,
                                         KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2),
                         [](const testing::TestParamInfo<uint32_t> &info) {
                             return std::string(info.param & KEL_CPU_FEATURE_AVX2 ? "Avx2" : "Sse2");
                         });

}  // namespace
