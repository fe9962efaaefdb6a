#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264GracefulDegradation_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264RcTestLayer.h"

using KelH264EncTest::RcLayer;

namespace {

struct GdRecord {
    KelGd gd{};
    explicit GdRecord(KelUint32 numSqLyrs) { KelGdConstruct_(&gd, numSqLyrs); }
};

using Mask = std::vector<bool>;
Mask MaskOf(const KelGd &gd, KelUint32 i) {
    return {gd.codedMask[i][0], gd.codedMask[i][1], gd.codedMask[i][2], gd.codedMask[i][3]};
}

}  // namespace

TEST(KelH264Gd, ThresholdSettersClampTheirQps) {
    using Setter = KelInt (*)(KelGd *, KelUint32, KelInt32);
    struct Case {
        const char *name;
        Setter set;
        KelInt32 qp;
        KelUint32 stored;
    };
    const Case cases[] = {
        {"drop one 0", KelGdSetDropOneLevelQpThresh_, 0, 1},
        {"drop one 60", KelGdSetDropOneLevelQpThresh_, 60, 50},
        {"drop one 42", KelGdSetDropOneLevelQpThresh_, 42, 42},
        {"drop two 0", KelGdSetDropTwoLevelsQpThresh_, 0, 1},
        {"drop two 60", KelGdSetDropTwoLevelsQpThresh_, 60, 50},
        {"lower 0", KelGdSetQpLowerThresh_, 0, 1},
        {"lower 60", KelGdSetQpLowerThresh_, 60, 49},
        {"lower -3", KelGdSetQpLowerThresh_, -3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (KelUint32 m = 0; m < 4; m++) {
            GdRecord r(2);
            EXPECT_EQ(c.set(&r.gd, m, c.qp), 0);
            const KelUint32 *table = c.set == KelGdSetDropOneLevelQpThresh_   ? r.gd.dropOneLevelQp
                                     : c.set == KelGdSetDropTwoLevelsQpThresh_ ? r.gd.dropTwoLevelsQp
                                                                               : r.gd.qpLowerThresh;
            EXPECT_EQ(table[m], c.stored);
            EXPECT_EQ(c.set(&r.gd, 4, c.qp), 1);
        }
    }
}

TEST(KelH264Gd, LadderThinsTheTopLayerBeforeSkippingPictures) {
    keltest::LogCapture log("debug@KelH264EncoderSts", KelH264EncTest::StartEncoderLog,
                            KelH264EncTest::StopEncoderLog);
    GdRecord r(2);
    KelGd &gd = r.gd;
    RcLayer base(4, 3, 300, 1, 4);
    // (enhancement layer's level, temporal level) after each step.
    using Step = std::pair<KelUint32, KelUint32>;
    auto next = [&](KelInt32 qp, KelInt32 pictures) {
        base.rc.qpUnclamped = qp;
        for (KelInt32 i = 0; i < pictures; i++) KelGdCalculateNextLevel_(&gd, 0, 0, &base.rc);
        return Step{gd.level[1], gd.temporalLevel};
    };
    // Two strongly-over temporal-layer-0 pictures per step.
    EXPECT_EQ(next(45, 1), Step(0, 0));
    EXPECT_EQ(next(45, 1), Step(1, 0));
    EXPECT_EQ(MaskOf(gd, 1), Mask({true, true, true, false}));
    EXPECT_EQ(next(45, 2), Step(0, 1));
    EXPECT_EQ(MaskOf(gd, 1), Mask({true, true, true, true}));
    // Three over pictures per step.
    EXPECT_EQ(next(40, 3), Step(1, 1));
    EXPECT_EQ(next(40, 3), Step(0, 2));
    EXPECT_EQ(next(45, 2), Step(1, 2));
    EXPECT_EQ(next(45, 2), Step(0, 3));
    EXPECT_EQ(next(45, 2), Step(1, 3));
    EXPECT_EQ(next(45, 6), Step(1, 3));  // the bottom of the ladder
    // Pictures of other temporal layers and enhancement layers move only
    // the counter, and a picture in the band between moves nothing.
    EXPECT_EQ(next(34, 10), Step(1, 3));
    base.rc.qpUnclamped = 25;
    KelGdCalculateNextLevel_(&gd, 1, 0, &base.rc);
    KelGdCalculateNextLevel_(&gd, 0, 2, &base.rc);
    EXPECT_EQ(gd.hysteresis, 4);
    // Three under pictures per step back up.
    EXPECT_EQ(next(25, 2), Step(0, 3));
    EXPECT_EQ(next(25, 3), Step(1, 2));
    EXPECT_EQ(next(25, 3), Step(0, 2));
    EXPECT_EQ(next(25, 3), Step(1, 1));
    EXPECT_EQ(next(25, 3), Step(0, 1));
    EXPECT_EQ(next(25, 3), Step(1, 0));
    EXPECT_EQ(next(25, 3), Step(0, 0));
    EXPECT_EQ(next(25, 9), Step(0, 0));  // the top

    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "GD - decreasing level = 1/0(Spatial/Temporal)");
    EXPECT_EQ(lines[1].message, "GD - decreasing level = 0/1(Spatial/Temporal)");
    EXPECT_EQ(log.Count("*********Dropping the max. number of frames**********"), 2u);
    EXPECT_EQ(lines.back().message, "GD - increasing level = 0/0(Spatial/Temporal)");
}

TEST(KelH264Gd, LadderWithOneLayerAndTheBufferOfModeThree) {
    GdRecord r(1);
    KelGd &gd = r.gd;
    RcLayer base(4, 3, 300, 3, 4);
    KelRC &rc = base.rc;
    ASSERT_EQ(rc.bufferThreshold, 37500);  // 0.125 of the rate
    rc.periodBits = 80000;
    rc.buffer = 80000 + 2 * 37500 + 1;  // above F + 2T: one step per call
    KelGdCalculateNextLevel_(&gd, 0, 2, &rc);
    EXPECT_EQ(gd.level[0], 1u);  // the base layer's own level moves first
    EXPECT_EQ(gd.temporalLevel, 0u);
    KelGdCalculateNextLevel_(&gd, 0, 2, &rc);
    EXPECT_EQ(gd.temporalLevel, 1u);
    EXPECT_EQ(gd.prevTemporalLevel, 0u);
    rc.buffer = 0;  // between: nothing
    KelGdCalculateNextLevel_(&gd, 0, 0, &rc);
    EXPECT_EQ(gd.temporalLevel, 1u);
    rc.buffer = 2 * 37500 - 80000 - 1;  // below 2T - F
    KelGdCalculateNextLevel_(&gd, 0, 0, &rc);
    EXPECT_EQ(gd.temporalLevel, 0u);
}

TEST(KelH264Gd, TemporalLevelsCodeOnePictureInOneToFour) {
    for (KelUint32 level = 0; level <= 3; level++) {
        SCOPED_TRACE(level);
        GdRecord r(1);
        r.gd.temporalLevel = r.gd.prevTemporalLevel = level;
        std::string coded;
        for (int i = 0; i < 12; i++) {
            const KelBool skip = KelGdSkipFrame_(&r.gd);
            KelGdInstFpsAddFrame_(&r.gd.frames, !skip);
            coded += skip ? '.' : 'x';
        }
        const char *expected[] = {"xxxxxxxxxxxx", ".x.x.x.x.x.x", "..x..x..x..x", "...x...x...x"};
        EXPECT_EQ(coded, expected[level]);
    }
    // Coming back from level 1, the old spacing holds once.
    GdRecord r(1);
    r.gd.prevTemporalLevel = 1;
    KelGdInstFpsAddFrame_(&r.gd.frames, true);
    EXPECT_TRUE(KelGdSkipFrame_(&r.gd));
    KelGdInstFpsAddFrame_(&r.gd.frames, false);
    EXPECT_FALSE(KelGdSkipFrame_(&r.gd));
}

TEST(KelH264Gd, FrameRateAndBitDividerFollowTheTemporalLevel) {
    struct Case {
        KelUint32 level;
        KelUint32 fps;
        KelUint32 thinned;
    };
    const Case cases[] = {{0, 30, 30}, {1, 30, 15}, {1, 1, 1}, {2, 30, 10}, {2, 15, 5}, {3, 30, 8},
                          {3, 2, 1},   {3, 0, 1},   {0, 0, 0}};
    for (const Case &c : cases) {
        GdRecord r(1);
        r.gd.temporalLevel = c.level;
        EXPECT_EQ(KelGdGetFrameRate_(&r.gd, c.fps), c.thinned) << c.level << " " << c.fps;
    }
    const KelUint32 dividers[4][4] = {{1, 1, 1, 1}, {1, 2, 2, 2}, {1, 2, 3, 3}, {1, 2, 3, 4}};
    for (KelUint32 prev = 0; prev < 4; prev++) {
        for (KelUint32 now = 0; now < 4; now++) {
            GdRecord r(1);
            r.gd.prevTemporalLevel = prev;
            r.gd.temporalLevel = now;
            EXPECT_EQ(KelGdGetBitDivider_(&r.gd), dividers[prev][now]) << prev << " " << now;
        }
    }
}

TEST(KelH264Gd, EncodedFpsCountsTheWindowTwoPicturesBack) {
    GdRecord r(1);
    EXPECT_EQ(KelGdGetEncodedFps_(&r.gd, 30), 30u);  // fewer pictures than asked
    for (int i = 0; i < 50; i++) KelGdInstFpsAddFrame_(&r.gd.frames, true);
    KelGdInstFpsAddFrame_(&r.gd.frames, false);
    EXPECT_EQ(KelGdGetEncodedFps_(&r.gd, 30), 30u);
    KelGdInstFpsAddFrame_(&r.gd.frames, true);
    EXPECT_EQ(KelGdGetEncodedFps_(&r.gd, 30), 30u);
    KelGdInstFpsAddFrame_(&r.gd.frames, true);
    EXPECT_EQ(KelGdGetEncodedFps_(&r.gd, 30), 29u);
    for (int i = 0; i < 200; i++) KelGdInstFpsAddFrame_(&r.gd.frames, i % 2 == 0);
    EXPECT_EQ(KelGdGetEncodedFps_(&r.gd, 30), 15u);
    EXPECT_EQ(KelGdGetEncodedFps_(&r.gd, 94), 47u);
    EXPECT_EQ(KelGdGetEncodedFps_(&r.gd, 95), 95u);  // the ring holds 94 apart
}

TEST(KelH264Gd, FrameTypeMarksTheCycleAndIntraPictures) {
    KelFrameList list{};
    struct Case {
        const char *name;
        KelUint32 type, tMode, position;
        KelInt32 framesEncoded;
        KelUint32 fps, frameIdx;
        KelUint32 result, frameIdxAfter, modeAfter;
    };
    const Case cases[] = {
        {"first picture", 0, 4, 8, 0, 30, 3, 3, 3, 4},
        {"intra request", 3, 2, 0, 7, 30, 3, 3, 3, 2},
        {"mode 2", 1, 2, 8, 7, 30, 3, 0, 3, 2},
        {"long-term position", 0, 4, 8, 7, 30, 8, 1, 8, 4},
        {"other position", 2, 4, 8, 7, 30, 5, 2, 5, 4},
        {"no period", 2, 4, 0, 7, 30, 0, 2, 0, 4},
        {"low rate skips odd positions", 0, 4, 8, 7, 10, 7, 1, 8, 2},
        {"low rate, even position", 0, 4, 8, 7, 10, 6, 0, 6, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GdRecord r(1);
        list.frameIdx = c.frameIdx;
        EXPECT_EQ(KelGdGetFrameType_(&r.gd, c.type, c.tMode, c.position, c.framesEncoded, c.fps, &list), c.result);
        EXPECT_EQ(list.frameIdx, c.frameIdxAfter);
        EXPECT_EQ(r.gd.temporalMode, c.modeAfter);
    }
}

TEST(KelH264Gd, SkippedPicturesAreChargedToTheBuffers) {
    RcLayer layers[2] = {{4, 3, 300, 1, 4, 0, 2}, {8, 6, 600, 1, 4, 1, 2}};
    KelH264EncSLyrData data[2] = {layers[0].data, layers[1].data};
    data[1].dependencyId = 1;
    // 300 kbit/s: floor -15,000, 1% below: -15,150.
    layers[0].rc.buffer = 1000;
    layers[1].rc.buffer = 1000;
    layers[1].rc.targetBits[3] = 9000;
    GdRecord r(2);
    KelGdUpdateRcForSkippedEnhLyr_(&r.gd, data, 2, 1, 3);
    EXPECT_EQ(layers[0].rc.buffer, 1000 - 4500);
    EXPECT_EQ(layers[1].rc.buffer, 1000 - 4500);
    layers[1].rc.specialS3Coding = true;  // its budget is not shared out
    KelGdUpdateRcForSkippedEnhLyr_(&r.gd, data, 2, 1, 3);
    EXPECT_EQ(layers[0].rc.buffer, -3500);

    const KelUint32 rates[6] = {300, 0, 600, 0, 0, 0};  // by dependency_id x 2 + quality_id
    KelRCUpdateVbForSkippedFrame_(data, 2, rates, 30);
    EXPECT_EQ(layers[0].rc.buffer, -3500 - 10000);
    EXPECT_EQ(layers[1].rc.buffer, -3500 - 20000);
    KelRCUpdateVbForSkippedFrame_(data, 2, rates, 30);
    EXPECT_EQ(layers[0].rc.buffer, -15150);
    EXPECT_EQ(layers[1].rc.buffer, -30300);

    // Only on the way down the ladder.
    layers[0].rc.buffer = 0;
    r.gd.temporalLevel = 1;
    r.gd.prevTemporalLevel = 1;
    KelRCUpdateVbForSkippedFrameGd_(&r.gd, data, 1, rates, 30);
    EXPECT_EQ(layers[0].rc.buffer, 0);
    r.gd.prevTemporalLevel = 0;
    KelRCUpdateVbForSkippedFrameGd_(&r.gd, data, 1, rates, 30);
    EXPECT_EQ(layers[0].rc.buffer, -10000);
}

TEST(KelH264Gd, AverageQpAsksOnceToShrinkOrGrowTheInput) {
    keltest::LogCapture log("debug@KelH264EncoderSts", KelH264EncTest::StartEncoderLog,
                            KelH264EncTest::StopEncoderLog);
    GdRecord r(1);
    KelGd &gd = r.gd;
    std::vector<KelGdResizeSignal> signals;
    auto record = [](void *user, const KelGdResizeSignal *s) {
        static_cast<std::vector<KelGdResizeSignal> *>(user)->push_back(*s);
    };
    KelGdSetCallback_(&gd, record, &signals);
    RcLayer base(4, 3, 300, 1, 4);
    base.rc.qpMin = 15;
    base.rc.qpMax = 37;
    base.rc.qp = 37;
    KelUint32 crossedAt = 0;
    for (KelUint32 i = 0; i < 400; i++) {
        KelGdResolutionChangeUpdate_(&gd, &base.data, 30, 640, 480, 0);
        if (!crossedAt && gd.normalizedQpAvg >= 77273) crossedAt = i;
    }
    // Weight 163 at 30 pictures per second: from 50,000 towards 100,000.
    EXPECT_GT(crossedAt, 100u);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].state, 0u);  // the first "maintain"
    EXPECT_EQ(signals[1].state, 1u);
    EXPECT_EQ(signals[1].width, 640u);
    EXPECT_EQ(signals[1].height, 480u);
    EXPECT_EQ(log.Count("GD - Signalling for downsample of the input image"), 1u);

    // Pictures of upper temporal layers do not count; skipped ones count as
    // the top of the range.
    const KelUint32 avg = gd.normalizedQpAvg;
    base.rc.qp = 15;
    KelGdResolutionChangeUpdate_(&gd, &base.data, 30, 640, 480, 2);
    EXPECT_EQ(gd.normalizedQpAvg, avg);
    gd.frameSkipped = true;
    KelGdResolutionChangeUpdate_(&gd, &base.data, 30, 640, 480, 2);
    EXPECT_GE(gd.normalizedQpAvg, avg);
    gd.frameSkipped = false;

    // At the bottom of the range the average falls through the band (keep)
    // and below it (grow).
    for (int i = 0; i < 600; i++) KelGdResolutionChangeUpdate_(&gd, &base.data, 30, 320, 240, 0);
    ASSERT_EQ(signals.size(), 4u);
    EXPECT_EQ(signals[2].state, 0u);
    EXPECT_EQ(signals[3].state, 2u);
    EXPECT_EQ(signals[3].width, 320u);
    EXPECT_EQ(log.Count("GD - Signalling for upsample of the input image"), 1u);
    EXPECT_EQ(log.Count("GD - Signalling for maintaining of the current input image size"), 2u);

    // An intra QP below the range counts as its bottom, not as a wrap.
    base.rc.qp = 10;
    KelGdResetResolutionChangeStat_(&gd);
    KelGdResolutionChangeUpdate_(&gd, &base.data, 30, 320, 240, 0);
    EXPECT_LT(gd.normalizedQpAvg, 50000u);
}

TEST(KelH264Gd, SpatialLevelLimits) {
    GdRecord r(3);
    KelGd &gd = r.gd;
    EXPECT_EQ(KelGdSetHighestSpatialLevel_(&gd, 2, 1), 0);
    EXPECT_EQ(gd.level[2], 1u);
    EXPECT_EQ(MaskOf(gd, 2), Mask({true, true, true, false}));
    EXPECT_EQ(KelGdSetHighestSpatialLevel_(&gd, 2, 2), 0);
    EXPECT_EQ(MaskOf(gd, 2), Mask({true, true, false, false}));
    EXPECT_EQ(KelGdSetHighestSpatialLevel_(&gd, 0, 2), 0);
    EXPECT_EQ(MaskOf(gd, 0), Mask({true, true, true, true}));  // the base layer is never thinned
    EXPECT_EQ(KelGdSetHighestSpatialLevel_(&gd, 2, 3), 1);
    EXPECT_EQ(KelGdSetHighestSpatialLevel_(&gd, 6, 0), 1);
    gd.temporalLevel = 3;
    EXPECT_EQ(KelGdSetLowestTemporalLevel_(&gd, 2), 0);
    EXPECT_EQ(gd.temporalLevel, 2u);
    KelGdReset_(&gd);
    EXPECT_EQ(MaskOf(gd, 2), Mask({true, true, true, true}));
    EXPECT_EQ(gd.hysteresis, 3);
}
