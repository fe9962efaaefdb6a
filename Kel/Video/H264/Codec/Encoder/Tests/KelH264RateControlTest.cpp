#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

TEST(KelH264RateControl, ConstructionBudgetsFifteenPicturesPerSecond) {
    struct Case {
        KelUint32 kbps, rcMethod, tMode;
        KelInt32 bitRate, periodBits, t0, t2, t3, threshold, temporalMode;
    };
    const Case cases[] = {
        {150, 1, 4, 150000, 40000, 24000, 8000, 4000, 7500, 4},  // shares 0.6, 0.2, 0.1 of 4 pictures
        {150, 2, 3, 150000, 40000, 24000, 8000, 4000, 7500, 3},
        {150, 1, 2, 150000, 20000, 0, 0, 0, 7500, 2},            // set by the first picture
        {150, 1, 1, 150000, 10000, 10000, 0, 0, 7500, 0},
        {150, 3, 0, 150000, 10000, 10000, 0, 0, 18750, 0},       // 0.125 with the shared buffer
        {0, 1, 0, 100, 6, 6, 0, 0, 5, 0},                        // no rate: 100 bit/s
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kbps << " kbit/s, rc " << c.rcMethod << ", tMode " << c.tMode);
        RcLayer layer(4, 3, c.kbps, c.rcMethod, c.tMode);
        const KelRC &rc = layer.rc;
        EXPECT_EQ(rc.bitRate, c.bitRate);
        EXPECT_EQ(rc.frameRate, 15);
        EXPECT_EQ(rc.periodBits, c.periodBits);
        EXPECT_EQ(rc.targetBits[0], c.t0);
        EXPECT_EQ(rc.targetBits[1], c.tMode >= 3 ? c.t0 : 0);
        EXPECT_EQ(rc.targetBits[2], c.t2);
        EXPECT_EQ(rc.targetBits[3], c.t3);
        EXPECT_EQ(rc.prevBits[0], c.t0);
        EXPECT_EQ(rc.bufferThreshold, c.threshold);
        EXPECT_EQ(rc.bufferFloor, -c.threshold);
        EXPECT_EQ(rc.temporalMode, c.temporalMode);
        EXPECT_EQ(rc.qpMin, 15);
        EXPECT_EQ(rc.qpMax, 37);
        EXPECT_EQ(rc.qp, 30);
        EXPECT_EQ(rc.tlQp[3], 30);
        EXPECT_EQ(rc.longTermQp, 27u * 1024);
        EXPECT_EQ(rc.bgRefreshPeriod, 37);
        EXPECT_EQ(rc.ratio[2], 209715);
    }
}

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
    EXPECT_EQ(s.layer.rc.bitRate, 100);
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

TEST(KelH264RateControl, AtbaMovesSharesOncePerLayerZeroPicture) {
    struct Case {
        const char *name;
        KelInt32 state;
        KelInt32 ratio0;
        KelUint32 gdLevel;
        KelInt32 after0, after2;
    };
    const Case cases[] = {
        {"away from layer 0", 3, 629145, 0, 629145 - 52428, 209715 + 17476},
        {"away, stopping at 0.2", 3, 230000, 0, 209715, 209715 + 6762},
        {"towards layer 0, stopping at its maximum", 2, 600000, 0, 629145, 209715 - 9715},
        {"towards layer 0", 2, 400000, 0, 452428, 209715 - 17476},
        {"back to the configured shares", 0, 400000, 0, 629145, 209715},
        {"kept", 1, 400000, 0, 400000, 209715},
        {"equal shares while pictures are skipped", 1, 400000, 1, 262144, 262144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelSetup s(30);
        KelRC &rc = s.layer.rc;
        s.gd.temporalMode = 4;
        s.gd.temporalLevel = c.gdLevel;
        s.layer.data.tMode = 4;
        rc.atbaEnabled = true;
        rc.atbaState = c.state;
        rc.ratio[0] = rc.ratio[1] = c.ratio0;
        ASSERT_EQ(s.Run(0), 0u);
        EXPECT_EQ(rc.ratio[0], c.after0);
        EXPECT_EQ(rc.ratio[1], c.after0);
        EXPECT_EQ(rc.ratio[2], c.after2);
        EXPECT_EQ(rc.atbaState, 1);
        // The budgets follow the shares: 4 pictures at 10,000 bits.
        EXPECT_EQ(rc.targetBits[0], static_cast<KelInt32>((40000LL * c.after0 + (1 << 19)) >> 20));
    }
}

TEST(KelH264RateControl, UpdateKeepsTheBufferInItsBand) {
    // 150 kbit/s at 15 pictures per second: 10,000 bits a picture, threshold
    // 7,500, floor -7,500 (1% lower: -7,575), ceiling 15,000.
    struct Case {
        KelInt32 buffer;
        KelUint32 bits;
        KelInt32 tlQp;  // the average of the macroblock QPs
        KelInt32 after;
    };
    const Case cases[] = {
        {0, 12000, 30, 2000},     {14000, 12000, 30, 15000}, {-7000, 1000, 30, -7575},
        {-7000, 1000, 15, 0},     // at the lowest QP the buffer is not run down
        {5000, 0, 30, -4990},     // an empty picture counts 10 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffer << " + " << c.bits);
        ModelSetup s(30);
        KelRC &rc = s.layer.rc;
        ASSERT_EQ(s.Run(), 0u);
        rc.buffer = c.buffer;
        rc.qpMin = 15;
        rc.mbQpSum = c.tlQp * 12;
        ASSERT_EQ(KelRCUpdateFrame(&rc, &s.layer.data, &s.gd, 0, 1, c.bits, c.bits, 0), 0u);
        EXPECT_EQ(rc.tlQp[0], c.tlQp);
        EXPECT_EQ(rc.buffer, c.after);
        EXPECT_EQ(rc.prevBits[0], std::max<KelInt32>(static_cast<KelInt32>(c.bits), 10));
        EXPECT_EQ(rc.prevSad[0], 500);
    }
    ModelSetup s(30);
    s.layer.rc.rcMode = 4;
    EXPECT_EQ(KelRCUpdateFrame(&s.layer.rc, &s.layer.data, &s.gd, 0, 1, 100, 100, 0),
              KEL_H264_STATUS_UnsupportedRcMethod);
    s.layer.rc.temporalMode = 5;
    EXPECT_EQ(s.Run(), KEL_H264_STATUS_InvalidTMode);
}

TEST(KelH264RateControl, UpdateCarriesWhatTheBufferCutsOffBackIntoIt) {
    // As above (ceiling 15,000, floor -7,575); what the band cuts off is
    // kept (within +-150,000, a second of bits) and handed back a fifteenth
    // a picture (the frame rate's share) as far as the band has room.
    struct Case {
        KelInt32 buffer;
        KelUint32 bits;
        KelInt64 overflow;
        KelInt32 after;
        KelInt64 overflowAfter;
    };
    const Case cases[] = {
        {14000, 12000, 0, 15000, 1000},          // cut off at the ceiling, kept
        {0, 10000, 1500, 100, 1400},             // a fifteenth back
        {14950, 10000, 1500, 15000, 1450},       // only what the band holds
        {0, 10000, 10, 10, 0},                   // less than the frame rate: whole
        {-7000, 1000, 0, -7575, -8425},          // under the floor, kept too
        {0, 10000, -1500, -100, -1400},          // and handed back the same way
        {14000, 400000, 0, 15000, 150000},       // a second of bits at most
        {0, 10000, 150000, 10000, 140000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffer << " + " << c.bits << ", carried " << c.overflow);
        ModelSetup s(30);
        KelRC &rc = s.layer.rc;
        ASSERT_EQ(s.Run(), 0u);
        rc.buffer = c.buffer;
        rc.overflowBits = c.overflow;
        rc.qpMin = 15;
        rc.mbQpSum = 30 * 12;
        ASSERT_EQ(KelRCUpdateFrame(&rc, &s.layer.data, &s.gd, 0, 1, c.bits, c.bits, 0), 0u);
        EXPECT_EQ(rc.buffer, c.after);
        EXPECT_EQ(rc.overflowBits, c.overflowAfter);
    }
}

// A scene 1.5 times as costly at QP 37 as its budget, after an intra picture
// of about nine pictures' budget: the QP never passes the range's top (a
// rate below what the top gives is met by dropping pictures, which is
// graceful degradation's job), so the stream stays over its budget.
TEST(KelH264RateControl, QpStaysWithinTheRangeTop) {
    ModelSetup s(30);
    KelRC &rc = s.layer.rc;
    rc.framesCoded = 0;
    rc.qpMin = 15;
    rc.qpMax = 37;
    constexpr int pictures = 150;
    KelInt64 total = 0;
    for (int p = 0; p < pictures; p++) {
        SCOPED_TRACE(p);
        s.layer.data.frameType = p == 0 ? 3 : 0;
        ASSERT_EQ(s.Run(p % 4), 0u);
        ASSERT_GE(rc.qp, 15);
        ASSERT_LE(rc.qp, 37);
        const double bits = (p == 0 ? 40000.0 : 15000.0) * std::pow(2.0, (37 - rc.qp) / 6.0);
        total += static_cast<KelInt64>(bits);
        rc.mbQpSum = rc.qp * 12;
        ASSERT_EQ(KelRCUpdateFrame(&rc, &s.layer.data, &s.gd, 0, p % 4, static_cast<KelUint32>(bits),
                                   static_cast<KelUint32>(bits), 0),
                  0u);
    }
    // 10,000 bits a picture.
    EXPECT_GT(static_cast<double>(total) / pictures / 10000.0, 1.45);
    EXPECT_EQ(rc.qp, 37);
}

TEST(KelH264RateControl, LongTermQpSteersTheSpatialFilter) {
    keltest::LogCapture log("info@KelH264EncoderSts", KelH264EncTest::StartEncoderLog,
                            KelH264EncTest::StopEncoderLog);
    ModelSetup s(30);
    KelRC &rc = s.layer.rc;
    rc.spatialFilterAdapt = 1;
    rc.mbQpSum = 40 * 12;
    // A long run at QP 45 lifts the average past 33 twice (restarting at 31
    // each time); a longer one at QP 20 brings it down to 26 twice.
    for (int i = 0; i < 500; i++) {
        rc.qpUnclamped = i < 200 ? 45 : 20;
        ASSERT_EQ(KelRCUpdateFrame(&rc, &s.layer.data, &s.gd, 0, 0, 10000, 10000, 0), 0u);
        if (i == 199) {
            EXPECT_EQ(rc.spatialFilterLevel, 2);
        }
    }
    EXPECT_EQ(rc.spatialFilterLevel, 0);
    const auto messages = log.Messages("INFO");
    const std::vector<std::string> expected = {
        "Long-term average QP = 31, increasing spatial filtering filtering level 1",
        "Long-term average QP = 31, increasing spatial filtering filtering level 2",
        "Long-term average QP = 31, decreasing spatial filtering filtering level 1",
        "Long-term average QP = 31, decreasing spatial filtering filtering level 0",
    };
    EXPECT_EQ(messages, expected);
}

TEST(KelH264RateControl, NewlyExposedBackgroundMarks) {
    // Macroblock 5 of a 4 x 3 layer moves by 10 samples while its left
    // neighbour stands still: its border is newly exposed background.
    auto scene = [](RcLayer &layer) {
        for (KelMb &mb : layer.mbs) mb.mode = 102;
        for (KelMv &mv : layer.mbs[5].mv) mv = KelMv{40, 0};
        layer.marks.assign(layer.marks.size(), 0);
        layer.marks[7] = 1;  // left from before
        layer.data.motionWakeOn = true;
        layer.data.frameCount = 3;
    };
    struct Case {
        const char *name;
        bool enhancement;
        KelInt32 frameIndex;
        bool wakeOn;
        KelUint8 mark5, mark7;
    };
    // The base layer refreshes its whole map after a picture at a multiple
    // of 4; without the switch the map is cleared.
    const Case updates[] = {
        {"base, position 0", false, 0, true, 1, 0},
        {"base, position 4", false, 4, true, 1, 0},
        {"base, position 2: map kept", false, 2, true, 0, 1},
        {"base, switch off: map cleared", false, 0, false, 0, 0},
        {"enhancement layer: map kept", true, 0, true, 0, 1},
    };
    for (const Case &c : updates) {
        SCOPED_TRACE(c.name);
        RcLayer layer(4, 3, 300, 1, 4);
        RcLayer lower(2, 2, 100, 1, 4);
        scene(layer);
        layer.data.motionWakeOn = c.wakeOn;
        if (c.enhancement) layer.data.lower = &lower.data;
        ASSERT_EQ(KelRCUpdateFrame(&layer.rc, &layer.data, nullptr, 0, c.frameIndex, 5000, 5000, 0), 0u);
        EXPECT_EQ(layer.marks[5], c.mark5);
        EXPECT_EQ(layer.marks[7], c.mark7);
    }
    // An enhancement layer decides per macroblock when asked for its QP.
    RcLayer layer(4, 3, 300, 1, 4);
    RcLayer lower(2, 2, 100, 1, 4);
    scene(layer);
    layer.data.lower = &lower.data;
    layer.rc.qp = 40;
    layer.rc.frameIndex = 8;
    EXPECT_EQ(KelRCMBQP(&layer.rc, &layer.data, 5, &layer.mbs[5], &layer.info[5]), 35);
    EXPECT_EQ(layer.marks[5], 1);
    EXPECT_EQ(KelRCMBQP(&layer.rc, &layer.data, 7, &layer.mbs[7], &layer.info[7]), 40);
    EXPECT_EQ(layer.marks[7], 0);
    layer.rc.frameIndex = 9;  // between refreshes the marks are cleared
    EXPECT_EQ(KelRCMBQP(&layer.rc, &layer.data, 5, &layer.mbs[5], &layer.info[5]), 40);
    EXPECT_EQ(layer.marks[5], 0);
}

TEST(KelH264RateControl, ExtremeInputsKeepQpsInRange) {
    // Rates, SADs, bit counts, buffers and counters at and beyond what an
    // encoder produces: every QP stays within 0..51 and nothing overflows
    // (the sanitizer build checks the arithmetic).
    const KelUint32 seed = keltest::Seed(4042);
    std::mt19937 rng(seed);
    auto pick = [&rng](std::initializer_list<KelInt64> values) {
        return *(values.begin() + rng() % values.size());
    };
    for (int i = 0; i < 400; i++) {
        SCOPED_TRACE(keltest::SeedText(seed) + " case " + std::to_string(i));
        const KelUint32 tMode = rng() % 5;
        RcLayer layer(4, 3, static_cast<KelUint32>(pick({0, 1, 100, 400000, 4294967, 4294967295LL})),
                      1 + rng() % 3, tMode);
        RcLayer upper(8, 6, static_cast<KelUint32>(pick({0, 1000, 4294967295LL})), layer.data.rcMethod, tMode);
        KelGd gd{};
        KelGdConstruct_(&gd, 2);
        gd.temporalMode = tMode;
        gd.temporalLevel = rng() % 4;
        KelRC &rc = layer.rc;
        layer.data.upper = rng() % 2 ? &upper.data : nullptr;
        layer.data.temporalId = static_cast<KelUint8>(tMode < 2 ? 0 : rng() % 4);
        layer.data.frameType = rng() % 4 == 0 ? 3 : 0;
        layer.data.intraQp = static_cast<KelUint8>(pick({0, 51, 255}));
        layer.data.nominalRate = static_cast<KelUint32>(pick({0, 1000, 4294967295LL}));
        layer.data.bkgRefreshQpStep = static_cast<KelUint32>(pick({0, 1, 20, 4000000000LL}));
        layer.data.bkgRefreshMinQp = static_cast<KelUint32>(pick({0, 25, 4000000000LL}));
        layer.data.motionWakeOn = rng() % 2;
        layer.data.motionWakeOffset = static_cast<KelUint32>(pick({0, 5, 100, 4000000000LL}));
        layer.data.frameCount = static_cast<KelInt32>(rng() % 3);
        for (KelUint32 j = 0; j < layer.data.numMbs; j++) {
            layer.info[j].zeroSad = layer.info[j].predSad = static_cast<KelUint32>(pick({0, 10, 65280, 4294967295LL}));
            layer.info[j].bgRefreshLevel = static_cast<KelInt32>(pick({0, 1, -1, 220, 100000, INT32_MIN, INT32_MAX}));
            layer.mbs[j].mode = rng() % 2 ? 102 : 2;
            layer.mbs[j].mv[0].x = static_cast<KelInt16>(pick({0, 32767, -32768}));
        }
        rc.framesCoded = static_cast<KelInt32>(rng() % 9);
        rc.frameRate = static_cast<KelInt32>(pick({0, 1, 15, 1000, INT32_MAX}));
        rc.encoderFrameRate = static_cast<KelInt32>(pick({0, 1, 30, INT32_MAX}));
        rc.noQpUpperRatioClamp = rng() % 2;
        rc.atbaEnabled = rng() % 2;
        rc.atbaState = static_cast<KelInt32>(rng() % 5);
        rc.specialS3Coding = rng() % 2;
        rc.halfTl0Budget = static_cast<KelInt32>(rng() % 2);
        rc.spatialFilterAdapt = 1;
        rc.qpMin = static_cast<KelInt32>(pick({0, 15, 51}));
        rc.qpMax = static_cast<KelInt32>(pick({0, 37, 51}));
        rc.buffer = static_cast<KelInt32>(pick({0, INT32_MIN / 2, INT32_MAX / 2}));
        rc.skippedFrames = static_cast<KelInt32>(pick({0, 1, 100000}));
        rc.skippedBits = static_cast<KelInt32>(pick({0, INT32_MAX / 2}));
        upper.rc.skippedFramesForLower = static_cast<KelInt32>(pick({0, 100000}));
        upper.rc.encoderFrameRate = static_cast<KelInt32>(pick({0, 30}));
        for (int m = 0; m < 4; m++) {
            rc.tlQp[m] = static_cast<KelInt32>(pick({0, 27, 51}));
            rc.prevBits[m] = static_cast<KelInt32>(pick({10, 100000, INT32_MAX}));
            rc.prevSad[m] = static_cast<KelInt32>(pick({10, 65280, INT32_MAX}));
            rc.qpCarry[m] = static_cast<KelUint64>(pick({0, 1048575}));
        }
        ASSERT_EQ(KelRCGetFrameQP(&rc, &layer.data, &gd, rng() % 2, static_cast<KelInt32>(rng() % 16)), 0u);
        ASSERT_GE(rc.qp, 0);
        ASSERT_LE(rc.qp, 51);
        ASSERT_GE(rc.qpUnclamped, 0);
        ASSERT_LE(rc.qpUnclamped, 51);
        KelGdCalculateNextLevel_(&gd, 0, layer.data.temporalId, &rc);
        rc.mbQpSum = 0;
        for (KelUint32 j = 0; j < layer.data.numMbs; j++) {
            const KelInt32 qp = KelRCMBQP(&rc, &layer.data, j, &layer.mbs[j], &layer.info[j]);
            ASSERT_GE(qp, 0);
            ASSERT_LE(qp, 51);
            rc.mbQpSum += qp;
        }
        const KelUint32 bits = static_cast<KelUint32>(pick({0, 5, 100000, 4294967295LL}));
        ASSERT_EQ(KelRCUpdateFrame(&rc, &layer.data, &gd, 0, static_cast<KelInt32>(rng() % 16), bits, bits, bits), 0u);
        KelGdUpdateRcForSkippedEnhLyr_(&gd, &layer.data, 1, 0, layer.data.temporalId);
        const KelUint32 rates[6] = {4294967295u, 0, 0, 0, 0, 0};
        KelRCUpdateVbForSkippedFrame_(&layer.data, 1, rates, static_cast<KelUint32>(rng() % 2));
        KelGdResolutionChangeUpdate_(&gd, &layer.data, static_cast<KelUint32>(pick({0, 30, 4294967295LL})), 16, 16, 0);
        ASSERT_LE(gd.normalizedQpAvg, 100000u);
    }
}
