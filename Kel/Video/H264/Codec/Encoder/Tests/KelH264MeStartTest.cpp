// The AVX2 start of the 16x8, 8x16 and 8x8 searches (the zero vector, the
// rounded predictor and the candidates costed with the search's kernels)
// where the portable start's clamps and bit lengths are at their edges:
// predictors far from zero, quarter-sample limits that clamp them (also
// crossed ones), candidates on the rounded predictor's position. The start
// followed by the search equals the portable start and the baseline
// diamond: cost, vector and number of SADs.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264MeTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

using KelH264MeTest::Scene;

namespace {

constexpr KelUint32 kW = 128, kH = 96;

KelMv Mv(KelInt32 x, KelInt32 y) { return {static_cast<KelInt16>(x), static_cast<KelInt16>(y)}; }

TEST(KelH264MeStart, StartAtTheClampsIsThePortableStart) {
    const std::vector<KelUint8> pic = KelH264MeTest::TestSrc2(kW, kH, 5);
    if (pic.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    if (!(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2";
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    Scene s(pic, kW, kH, [](KelUint32 x, KelUint32 y) { return Mv(5 - 3 * KelInt32(y % 4), 4 * KelInt32(x % 3) - 2); });
    ASSERT_TRUE(s.ok);
    KelInitME(&s.layer, s.slice.get());
    KelMEContext *me = &s.slice->me;
    auto inside = [&](KelInt32 a, KelInt32 b) { return a + static_cast<KelInt32>(rng() % (b - a + 1)); };
    for (int trial = 0; trial < 300; ++trial) {
        const KelUint32 bt = 1 + rng() % 3;
        const KelUint32 mb = static_cast<KelUint32>(rng() % s.layer.numMbs);
        const KelUint32 ox = bt == KEL_ME_BLK_16x8 ? 0 : 8 * (rng() % 2), oy = bt == KEL_ME_BLK_8x16 ? 0 : 8 * (rng() % 2);
        KelMESetMbLimits_(me, &s.layer, mb % s.wMbs, mb / s.wMbs);
        KelMESetOrgFramePointers_(me, &s.layer, &s.mbs[mb], static_cast<KelInt32>(ox), static_cast<KelInt32>(oy));
        KelMESetRefFramePointers_(me, s.fl.refList[0], &s.mbs[mb], 0, static_cast<KelInt32>(ox),
                                  static_cast<KelInt32>(oy));
        // Quarter-sample limits inside the macroblock's, often narrow
        // enough to clamp the predictor, sometimes crossed.
        const KelMv qn = me->qpelMin, qx = me->qpelMax;
        const KelInt32 lx = inside(qn.x, qx.x), ly = inside(qn.y, qx.y);
        me->qpelMin = Mv(lx, ly);
        me->qpelMax = Mv(rng() % 6 ? inside(lx, qx.x) : inside(qn.x, lx), rng() % 6 ? inside(ly, qx.y) : inside(qn.y, ly));
        me->maxDiamondSteps = rng() % 6;
        // A predictor a sample or more from zero (then tried rounded), far
        // from zero in a third of the trials.
        const KelInt32 far = trial % 3 ? 40 : 3000;
        KelMv mvp = Mv(inside(-far, far), inside(-far, far));
        if (mvp.x > -4 && mvp.x < 4) mvp.x = static_cast<KelInt16>(mvp.x < 0 ? -4 - mvp.x : 4 + mvp.x);
        // Candidates within the macroblock's reach, the first sometimes on
        // the rounded predictor's position.
        me->candidateCount = static_cast<KelInt32>(rng() % 4);
        for (KelInt32 i = 0; i < me->candidateCount; ++i)
            me->candidates[i] = Mv(static_cast<KelInt32>(rng() % 13) - 6, static_cast<KelInt32>(rng() % 13) - 6);
        if (me->candidateCount > 0 && rng() % 2) {
            const KelMv c = KelMEClampMv_(me, mvp);
            const KelInt32 rx = (c.x + 2) >> 2, ry = (c.y + 2) >> 2;
            me->candidates[0] = Mv(rx < me->intMin.x ? me->intMin.x : rx > me->intMax.x ? me->intMax.x : rx,
                                   ry < me->intMin.y ? me->intMin.y : ry > me->intMax.y ? me->intMax.y : ry);
        }
        const KelUint32 lambda = rng() % 8 ? rng() % 40 : 0x7FF0 + rng() % 32;
        ASSERT_EQ(KelH264MeTest::StartAndDiamondMismatch(me, bt, mvp, lambda, trial % 4 == 3), "")  // 3: called kernels
            << "trial " << trial;
    }
}

}  // namespace
