#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264GracefulDegradation_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264RcTestLayer.h"

using KelH264EncTest::RcLayer;

namespace {

// A rate-controlled inter picture of temporal layer 0 whose last bits equal
// its target at 15 pictures per second: the model sees r = 1.
struct ModelSetup {
    RcLayer layer{4, 3, 150, 1, 1};
    KelGd gd{};

    explicit ModelSetup(KelInt32 n) {
        KelGdConstruct_(&gd, 1);
        gd.temporalMode = 1;
        KelRC &rc = layer.rc;
        rc.framesCoded = 1;  // below 5: complexity ratio 1
        rc.qpMin = 0;
        rc.qpMax = 51;
        rc.tlQp[0] = n;
        rc.prevBits[0] = 150000 / 15;
        layer.SetSad(500);
    }
    KelH264Status Run(KelInt32 frameIndex = 1) { return KelRCGetFrameQP(&layer.rc, &layer.data, &gd, 0, frameIndex); }
};

}  // namespace

TEST(KelH264RateControl, ModelGivesTheLastQpForEqualBitsAndComplexity) {
    for (KelInt32 n = 0; n <= 51; n++) {
        SCOPED_TRACE(n);
        ModelSetup s(n);
        ASSERT_EQ(s.Run(), 0u);
        // Every QP maps back onto itself except 2, whose quantiser step
        // rounds to just above its exact value.
        EXPECT_EQ(s.layer.rc.qp, n == 2 ? 3 : n);
        EXPECT_EQ(s.layer.rc.qpUnclamped, s.layer.rc.qp);
        EXPECT_EQ(s.layer.rc.currentTargetB, 10000);
        EXPECT_LT(s.layer.rc.qpCarry[0], 1u << 20);
    }
}

TEST(KelH264RateControl, ModelCarriesItsRoundingRemainder) {
    struct Case {
        KelInt32 n;
        KelUint64 carryBefore;
        KelInt32 qp;
        KelUint64 carryAfter;
    };
    const Case cases[] = {
        {27, 0, 27, 72},            // just below 27 after the ceiling
        {27, 72, 27, 144},          // remainders add up
        {27, 1048504, 26, 0},       // and take one QP off once they reach 1.0
        {2, 0, 3, 1048428},         // the step of 2 rounds to just above 110
        {30, 0, 30, 0},             // exact
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.n << " carry " << c.carryBefore);
        ModelSetup s(c.n);
        s.layer.rc.qpCarry[0] = c.carryBefore;
        ASSERT_EQ(s.Run(), 0u);
        EXPECT_EQ(s.layer.rc.qp, c.qp);
        EXPECT_EQ(s.layer.rc.qpCarry[0], c.carryAfter);
    }
}

TEST(KelH264RateControl, Log2FollowsItsTable) {
    struct Case {
        KelInt64 v;
        KelInt64 log2;
    };
    const Case cases[] = {
        // log2(3) = 1.58496..., 1661951.7 in Q20: the truncated table steps stay a few units below.
        {0, 1}, {-5, 1}, {1, 0}, {2, 1 << 20}, {1 << 20, 20LL << 20}, {3, 1661945}, {1LL << 40, 40LL << 20},
    };
    for (const Case &c : cases) EXPECT_EQ(KelLog2(c.v), c.log2) << c.v;
}

TEST(KelH264RateControl, ZeroTargetIsRaisedToOneBitAndLogged) {
    keltest::LogCapture log("warning@KelH264EncoderSts", KelH264EncTest::StartEncoderLog,
                            KelH264EncTest::StopEncoderLog);
    ModelSetup s(30);
    s.layer.data.curRate = 0;  // 100 bit/s
    s.layer.rc.frameRate = 200;
    ASSERT_EQ(s.Run(), 0u);
    EXPECT_EQ(s.layer.rc.targetBits[0], 0);
    EXPECT_EQ(s.layer.rc.currentTargetB, 1);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "rc->currentTargetB == 0");
    EXPECT_EQ(lines[0].function, "KelRCFrameQp_");
}

TEST(KelH264RateControl, AtbaTl0ShareAcceptsUpTo80Percent) {
    RcLayer layer(2, 2, 100, 1, 4);
    KelRC &rc = layer.rc;
    EXPECT_EQ(rc.atbaTl0MaxRatio, 629145);  // 0.6
    EXPECT_EQ(KelRCSetAtbaTl0MaxRatio_(&rc, 81), 1);
    EXPECT_EQ(rc.atbaTl0MaxRatio, 629145);
    EXPECT_EQ(KelRCSetAtbaTl0MaxRatio_(&rc, 50), 0);
    EXPECT_EQ(rc.atbaTl0MaxRatio, 524288);
    EXPECT_EQ(KelRCSetAtbaTl0MaxRatio_(&rc, 80), 0);
    EXPECT_EQ(rc.atbaTl0MaxRatio, 838860);
}

TEST(KelH264RateControl, BufferBeyondItsThresholdMovesTheQpAfterTheTableLimits) {
    // 150 kbit/s: threshold 7,500 bits. "High" asks for much more than the
    // tables allow (bits ratio 3.0, complexity 3.3), "low" for much less.
    struct Case {
        KelInt32 n;
        bool high;
        KelInt32 buffer;
        KelInt32 qp;
    };
    const Case cases[] = {
        {30, true, 7501, 30 + 10 + 3},   // rise limit 10 above 27, then +3
        {30, true, 7500, 30 + 10},       // at the threshold: nothing more
        {25, true, 7501, 25 + 10 + 3},   // same rise limit at low QPs
        {30, false, -7501, 30 - 5 - 1},  // fall limit 5 above 27, then -1
        {25, false, -7501, 25 - 2 - 1},  // fall limit 2 at low QPs
        {25, false, -7500, 25 - 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.n << " buffer " << c.buffer);
        ModelSetup s(c.n);
        KelRC &rc = s.layer.rc;
        rc.framesCoded = 5;
        rc.prevSad[0] = 100;
        s.layer.SetSad(c.high ? 1000 : 10);
        rc.prevBits[0] = c.high ? 100000 : 1000;
        rc.buffer = c.buffer;
        ASSERT_EQ(s.Run(), 0u);
        EXPECT_EQ(rc.bufferThreshold, 7500);
        EXPECT_EQ(rc.qp, c.qp);
    }
}

TEST(KelH264RateControl, UpperTemporalLayersNeverGoBelowLayerZero) {
    const KelUint32 seed = keltest::Seed(40);
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; i++) {
        SCOPED_TRACE(keltest::SeedText(seed) + " case " + std::to_string(i));
        RcLayer layer(4, 3, 300, 1 + rng() % 2, 4);
        KelGd gd{};
        KelGdConstruct_(&gd, 1);
        KelRC &rc = layer.rc;
        rc.framesCoded = 1 + static_cast<KelInt32>(rng() % 8);
        const KelInt32 m = 1 + static_cast<KelInt32>(rng() % 3);
        layer.data.temporalId = static_cast<KelUint8>(m);
        for (KelInt32 &q : rc.tlQp) q = static_cast<KelInt32>(rng() % 52);
        rc.prevBits[m] = static_cast<KelInt32>(10 + rng() % 100000);
        rc.buffer = static_cast<KelInt32>(rng() % 40001) - 20000;
        layer.SetSad(10 + rng() % 5000);
        ASSERT_EQ(KelRCGetFrameQP(&rc, &layer.data, &gd, 0, m), 0u);
        EXPECT_GE(rc.qp, std::min(rc.tlQp[0], 51));
        EXPECT_LE(rc.qp, 51);
    }
}

TEST(KelH264RateControl, AverageQpIsLoggedOncePerSixtyPictures) {
    struct Case {
        KelUint32 tMode;
        const char *line;
    };
    // Fixed QP 30 with offsets 2 and 3 on temporal layers 2 and 3.
    const Case cases[] = {
        {0, "SL[0] Average QP for interval of 60 frames = 30"},
        {1, "SL[0] Average QP for interval of 60 frames = 30"},
        // Mode 2 codes temporal layers 0 and 2: layer 1 has no pictures.
        {2, "SL[0] Average QP for interval of 60 frames TL[0] = 30, TL[1] = 0"},
        {3, "SL[0] Average QP for interval of 60 frames TL[0] = 30, TL[1] = 30, TL[2] = 32"},
        {4, "SL[0] Average QP for interval of 60 frames TL[0] = 30, TL[1] = 30, TL[2] = 32, TL[3] = 33"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tMode);
        keltest::LogCapture log("info@KelH264EncoderSts", KelH264EncTest::StartEncoderLog,
                                KelH264EncTest::StopEncoderLog);
        RcLayer layer(2, 2, 100, 0, c.tMode);
        KelGd gd{};
        KelGdConstruct_(&gd, 1);
        gd.temporalMode = c.tMode;
        layer.rc.qpOffsetTl2 = 2;
        layer.rc.qpOffsetTl3 = 3;
        for (KelInt32 i = 0; i < 180; i++) {
            const KelInt32 m = c.tMode < 2 ? 0 : c.tMode == 2 ? (i % 2) * 2 : i % 4;
            layer.data.temporalId = static_cast<KelUint8>(m);
            ASSERT_EQ(KelRCGetFrameQP(&layer.rc, &layer.data, &gd, 0, i), 0u);
            ASSERT_EQ(log.Lines().size(), static_cast<size_t>((i + 1) / 60)) << "after picture " << i;
        }
        for (const auto &line : log.Lines()) EXPECT_EQ(line.message, c.line);
    }
}

TEST(KelH264RateControl, MacroblockQpTakesTheLowerOfRefreshAndMotionWake) {
    struct Case {
        const char *name;
        KelInt32 rcMode;
        KelInt32 frameQp;
        KelUint32 frameType;
        KelUint8 mark;            // the layer's newly-exposed-background mark
        KelUint32 wakeOffset;     // 100: the table
        KelUint32 refreshStep;    // 0: no background refresh
        KelInt32 strength;        // bgRefreshLevel before
        KelInt32 qp;
        KelInt32 strengthAfter;
    };
    const Case cases[] = {
        {"fixed QP", 0, 40, 0, 1, 100, 1, 40, 40, 40},
        {"nothing applies", 1, 36, 0, 0, 100, 0, 40, 36, 0},
        {"wake from the table", 1, 40, 0, 1, 100, 0, 0, 35, 0},
        {"wake by an offset", 1, 40, 0, 1, 7, 0, 0, 33, 0},
        {"intra picture: refresh only", 1, 36, 3, 1, 100, 1, 40, 23, 0},
        // Strength 40 fades to 39 (the picture is coarse); 14 steps below
        // qpMax 37 gives 23 and the strength follows the distance.
        {"refresh", 1, 36, 0, 0, 100, 1, 40, 23, 39},
        {"refresh below the wake", 1, 36, 0, 1, 100, 1, 40, 23, 39},
        {"refresh of a negative strength", 1, 36, 0, 0, 100, 1, -40, 23, -39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcLayer layer(4, 3, 300, 1, 4);
        KelRC &rc = layer.rc;
        rc.rcMode = c.rcMode;
        rc.qp = c.frameQp;
        rc.frameIndex = 0;
        layer.data.frameType = c.frameType;
        layer.data.frameCount = 5;
        layer.data.temporalId = 0;
        layer.data.motionWakeOn = true;
        layer.data.motionWakeOffset = c.wakeOffset;
        layer.data.bkgRefreshQpStep = c.refreshStep;
        layer.data.bkgRefreshMinQp = 15;
        layer.data.bkgRefreshOn = true;
        layer.marks[5] = c.mark;
        layer.info[5].bgRefreshLevel = c.strength;
        EXPECT_EQ(KelRCMBQP(&rc, &layer.data, 5, &layer.mbs[5], &layer.info[5]), c.qp);
        EXPECT_EQ(layer.info[5].bgRefreshLevel, c.strengthAfter);
    }
}
