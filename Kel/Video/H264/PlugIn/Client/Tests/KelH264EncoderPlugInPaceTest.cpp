// Pacing of the H.264 encoder plug-in on the test clock: the operating-point
// table built from the capture capability, the hysteresis windows, the
// decision with its threshold level and minimum bit rate, and the
// graceful-degradation floor.
#include <gtest/gtest.h>

#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Video/H264/PlugIn/Client/KelPace.h"
#include "Kel/Video/H264/PlugIn/Client/Tests/KelH264EncoderPlugInTestSupport.h"

namespace {

using namespace kelh264plugin;

// Drives a pacing record directly on a clock that the tests advance by hand; the last test goes
// through the plug-in instead. The fixture's callback appends each proposed encoder configuration
// to a vector. A test sets the capture and encoder parameters, calls Server and then Frame, and
// reads what was decided. Server has to come before Frame, since without limits from the server no
// decision is made. Several tests also set or read fields of the record to reach state that the
// calls do not return.
constexpr KelUint32 kNone = 0;

// A pacing record on the test clock, enabled, with its decisions recorded.
class PaceTest : public Started {
  protected:
    void SetUp() override {
        Started::SetUp();
        // The clock is set before the record is constructed. Starting at 1,000 s also keeps real
        // times apart from the 0 that the tests read in lastDecisionTime as no decision yet.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        KelMallocAllocatorConstruct(&heap_);
        ASSERT_NE(KelPaceConstruct(&pace_, &heap_), nullptr);
        KelPaceSetEnable(&pace_, true);
        // push_back copies the configuration, so a test can read it after the callback has
        // returned. The user data follows right after, before any frame can lead to a decision.
        KelPaceSetCallback(&pace_, [](void *user, const KelPaceEncoderConfig *c) {
            static_cast<std::vector<KelPaceEncoderConfig> *>(user)->push_back(*c);
        });
        KelPaceSetUserData(&pace_, &decisions_);
    }
    // The record goes before the heap it was constructed on, and the test clock is switched off so
    // that later tests do not inherit it.
    void TearDown() override {
        KelPaceDestruct(&pace_);
        KelMallocAllocatorDestruct(&heap_);
        KelTimeSetTestClock_(false, 0);
        Started::TearDown();
    }
    // One coded frame six seconds after the last: a decision is due.
    void Frame() {
        KelTimeAdvanceTestClock_(KelTimeSecs(6));
        const KelUint32 rates[2] = {300000, 600000};
        KelPaceFrameEncoded(&pace_, rates, 2);
    }
    // Passes only the ninth limit, bwMin, and 0 for the others. Even Server() without an argument
    // matters, because it marks the limits as received and so lets decisions start.
    void Server(KelUint32 bwMin = kNone) {
        KelPaceSetServerParams(&pace_, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, bwMin, kNone);
    }

    KelAllocator heap_{};
    KelPace pace_{};
    std::vector<KelPaceEncoderConfig> decisions_;
};

// One capture format and the table expected for it. The entries are the full size, three quarters
// and a half, rounded down to even numbers: 642 x 362 gives 481.5 x 271.5, so 480 x 270, and then
// 321 x 181, so 320 x 180.
struct CapabilityCase {
    KelUint32 w, h, fps;
    KelUint32 sizes[3][2];
    // Follows the entry's size in these cases: 3 from 640 x 360 up, 2 at 480 x 270 and 320 x 180,
    // and 1 at 240 x 134 and below.
    KelUint32 maxSL[3];
    // Half the full rate, rounded up: 30 gives 15, and 29 gives 14.5 and so 15 as well.
    KelUint32 secondRate;
};

TEST_F(PaceTest, CapabilityBuildsTheTable) {
    const CapabilityCase cases[] = {
        {1280, 720, 30, {{1280, 720}, {960, 540}, {640, 360}}, {3, 3, 3}, 15},
        {320, 180, 30, {{320, 180}, {240, 134}, {160, 90}}, {2, 1, 1}, 15},
        {642, 362, 30, {{642, 362}, {480, 270}, {320, 180}}, {3, 2, 2}, 15},
        {1280, 720, 29, {{1280, 720}, {960, 540}, {640, 360}}, {3, 3, 3}, 15},
    };
    // One record takes the formats in turn, so values left over from the previous table would show
    // up as failures.
    for (const CapabilityCase &c : cases) {
        KelPaceSetMaxInputParams(&pace_, c.w, c.h, c.fps);
        for (KelUint32 e = 0; e < 3; ++e) {
            const KelPaceOperatingPoint &op = pace_.operatingPoints[e];
            EXPECT_EQ(op.width, c.sizes[e][0]) << c.w << "x" << c.h << " entry " << e;
            EXPECT_EQ(op.height, c.sizes[e][1]) << c.w << "x" << c.h << " entry " << e;
            EXPECT_EQ(op.maxSL[0], c.maxSL[e]) << c.w << "x" << c.h << " entry " << e;
            EXPECT_EQ(op.frameRate[0], c.fps);
            EXPECT_EQ(op.frameRate[1], c.secondRate);
        }
    }
    KelPaceSetMaxNumberOfFrameRatePoints(&pace_, 1);
    EXPECT_EQ(KelPaceGetMaxNumberOfFrameRatePoints(&pace_), 1u);
    // The number of frame-rate points is capped at 2: a request for 5 reads back as 2, while the 1
    // above is kept.
    KelPaceSetMaxNumberOfFrameRatePoints(&pace_, 5);
    EXPECT_EQ(KelPaceGetMaxNumberOfFrameRatePoints(&pace_), 2u);
    EXPECT_STREQ(KelPaceHistIdxGetString(8), "TargetbitrateMinInBpsToAllow3SL");
    EXPECT_STREQ(KelPaceHistIdxGetString(9), "error");
}

// overBefore is the flag when the window starts and overAfter the flag once it has closed. Above
// for the whole window sets it, 8 of 20 seconds clears it, and 15 of 20 leaves either value as it
// was.
struct HysteresisCase {
    const char *name;
    KelInt64 secondsAbove;  // of a 20-second window
    KelUint8 overBefore;
    KelUint8 overAfter;
};

// PrMinToForce3SL (kind 1) over a window with the input above its threshold
// for part of the time.
TEST_F(PaceTest, HysteresisWindows) {
    const HysteresisCase cases[] = {
        {"whole window sets", 20, 0, 1},
        {"15 of 20 keeps set", 15, 1, 1},
        {"15 of 20 keeps clear", 15, 0, 0},
        {"8 of 20 clears", 8, 1, 0},
    };
    KelPaceSetMaxInputParams(&pace_, 1280, 720, 30);
    // The two inputs sit at the ends of the 32-bit range, so they fall on opposite sides of the
    // thresholds whichever entry is looked at.
    constexpr KelUint32 kHigh = 0xFFFFFFF0u, kLow = 0;
    for (const HysteresisCase &c : cases) {
        KelPaceEncodeParamsResetHisteresis(&pace_);
        for (KelPaceOperatingPoint &op : pace_.operatingPoints) op.over[0][1] = op.over[1][1] = c.overBefore;
        const KelTime t0 = KelTimeGetCurrentMonotonicTime();
        // The calls chain: the second input of one is the first input of the next, so the input
        // goes from low to high, perhaps back to low, and then holds its last value.
        KelPaceEncoderParamsUpdateWithHisteresis(&pace_, kLow, kHigh, 1, 1, nullptr, t0);  // the window starts
        // With 15, the input falls 15 s after t0 and so was above for 15 of the 20 seconds. With
        // 20 it does not fall, and this call is left out.
        if (c.secondsAbove < 20) {
            KelPaceEncoderParamsUpdateWithHisteresis(&pace_, kHigh, kLow, 1, 1, nullptr,
                                                     t0 + KelTimeSecs(c.secondsAbove));
        }
        const KelUint32 last = c.secondsAbove < 20 ? kLow : kHigh;
        // One time unit past 20 s, so the window has fully elapsed when this update closes it.
        KelPaceEncoderParamsUpdateWithHisteresis(&pace_, last, last, 1, 1, nullptr, t0 + KelTimeSecs(20) + 1);
        for (const KelPaceOperatingPoint &op : pace_.operatingPoints) {
            EXPECT_EQ(op.over[0][1], c.overAfter) << c.name;
            EXPECT_EQ(op.over[1][1], c.overAfter) << c.name;
        }
        // The times above were passed as arguments while the clock stood still. Moving it 30 s
        // puts the next t0 beyond the last time used, t0 + 20 s + 1.
        KelTimeAdvanceTestClock_(KelTimeSecs(30));
    }
}

// The expected values fit bwMin * 100 divided by 80, 90 or 100 for levels 0, 1 and 2, with a floor
// of 50,000. At level 1, 400,000 gives 444,444; at level 0, 30,000 would give 37,500 and is raised
// to 50,000.
TEST_F(PaceTest, MinimumBitRateFromBwMin) {
    struct Case {
        KelUint32 bwMin, level, minimum;
    };
    const Case cases[] = {
        {400000, 0, 500000}, {400000, 1, 444444}, {400000, 2, 400000}, {30000, 0, 50000},
        // The 32-bit product wraps above 42,949,672 bit/s.
        {50000000, 0, 62500000}, {100000000, 1, 111111111},
    };
    // The two large inputs expect the full quotient: 50,000,000 * 100 no longer fits in 32 bits,
    // yet the result must be 62,500,000.
    for (const Case &c : cases) EXPECT_EQ(KelPaceMinimumBitRate_(c.bwMin, c.level), c.minimum) << c.bwMin << " " << c.level;
}

TEST_F(PaceTest, NoDecisionBeforeServerLimits) {
    keltest::LogCapture log("DEBUG@KelH264SvcPace");
    KelPaceSetMaxInputParams(&pace_, 1280, 720, 30);
    KelOperatingMode mode;
    KelPaceSetOperatingMode_(2, &mode, false);
    KelPaceSetEncoderParams(&pace_, 640, 360, 30, 2, &mode, false);
    // Each of the three frames is refused with a log line, and none of them moves
    // lastDecisionTime.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_TRUE(decisions_.empty());
    EXPECT_EQ(pace_.lastDecisionTime, 0);
    const std::vector<std::string> lines = log.Messages("DEBUG");
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Not processing PACE; PACE info has not yet been received from the server"),
              3);
}

// An encoder that already runs what the decision picks hears nothing; a
// measured frame rate far from the point's is recommended once.
TEST_F(PaceTest, CallbackOnlyOnChange) {
    KelPaceSetMaxInputParams(&pace_, 1280, 720, 30);
    KelOperatingMode mode;
    KelPaceSetOperatingMode_(2, &mode, false);
    KelPaceSetEncoderParams(&pace_, 1280, 720, 30, 2, &mode, false);
    Server();
    // A decision is taken here, as lastDecisionTime shows, but it picks the 1280 x 720 at 30 that
    // already runs, so the callback stays silent.
    Frame();
    EXPECT_TRUE(decisions_.empty());
    EXPECT_NE(pace_.lastDecisionTime, 0);
    // The proposal asks for the point's own rate of 30 and leaves the size alone. The encoder
    // parameters stay as they are in this test, so each due frame proposes it anew.
    KelPaceSetMeasuredFrameRate(&pace_, 20);
    Frame();
    ASSERT_EQ(decisions_.size(), 1u);
    EXPECT_TRUE(decisions_[0].frameRateChanged);
    EXPECT_FALSE(decisions_[0].resolutionChanged);
    EXPECT_EQ(decisions_[0].frameRate, 30u);
    Frame();
    EXPECT_EQ(decisions_.size(), 2u);  // still 20 measured: recommended again
}

// Entry 0 allows only its second frame-rate point, entry 1 its first: level 2
// takes the best (entry 1 at full rate), level 0 the first (entry 0 at 15).
TEST_F(PaceTest, ThreshLevelChoosesBestOrFirst) {
    struct Case {
        KelUint32 level, width, height, frameRate;
    };
    // The smaller picture carries more pixels a second: 960 * 540 * 30 = 15,552,000 against 1280 *
    // 720 * 15 = 13,824,000.
    for (const Case &c : {Case{2, 960, 540, 30}, Case{0, 1280, 720, 15}}) {
        decisions_.clear();
        KelPaceSetMinimumPixelRateThreshLevel(&pace_, c.level);
        KelPaceSetMaxInputParams(&pace_, 1280, 720, 30);
        KelOperatingMode mode;
        KelPaceSetOperatingMode_(2, &mode, false);
        // The encoder runs at 640 x 360, unlike either expected choice, so both levels must report
        // a change of resolution.
        KelPaceSetEncoderParams(&pace_, 640, 360, 30, 2, &mode, false);
        // Has to follow SetMaxInputParams, which builds the table. Clearing the flag of the first
        // frame-rate point leaves entry 0 with its second point only.
        pace_.operatingPoints[0].over[0][KEL_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE] = 0;
        Server(400000);
        Frame();
        ASSERT_EQ(decisions_.size(), 1u) << c.level;
        EXPECT_EQ(decisions_[0].width, c.width) << c.level;
        EXPECT_EQ(decisions_[0].height, c.height) << c.level;
        EXPECT_EQ(decisions_[0].frameRate, c.frameRate) << c.level;
        EXPECT_TRUE(decisions_[0].resolutionChanged);
        EXPECT_EQ(decisions_[0].minimumBitRate, KelPaceMinimumBitRate_(400000, c.level));
        EXPECT_EQ(decisions_[0].currentWidth, 640u);
    }
}

TEST_F(PaceTest, GdDownsampleRaisesTheFloor) {
    keltest::LogCapture log("DEBUG@KelH264SvcPace");
    KelPaceSetMaxInputParams(&pace_, 1280, 720, 30);
    KelOperatingMode mode;
    KelPaceSetOperatingMode_(2, &mode, false);
    KelPaceSetEncoderParams(&pace_, 960, 540, 30, 2, &mode, false);
    // 960 x 540 is entry 1 of the table, so the downsample signal below moves the floor to entry
    // 2. A higher index means a smaller picture.
    EXPECT_EQ(pace_.currentOperatingPoint, 1u);
    KelPaceOnGdSignal(&pace_, 1);
    EXPECT_EQ(pace_.minOpIdx, 2u);
    Server();
    Frame();
    std::vector<std::string> lines = log.Messages("DEBUG");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("not trying operating point", 0) == 0; }),
              4);  // two entries, two frame-rate points each
    ASSERT_EQ(decisions_.size(), 1u);
    EXPECT_EQ(decisions_[0].width, 640u);
    // At the last entry a downsample keeps the floor there; an upsample lowers it.
    KelPaceSetEncoderParams(&pace_, 640, 360, 30, 2, &mode, false);
    // Entry 2 is the last of three, so the floor cannot go on to 3; the upsample signal then takes
    // it from 2 to 1.
    KelPaceOnGdSignal(&pace_, 1);
    EXPECT_EQ(pace_.minOpIdx, 2u);
    KelPaceOnGdSignal(&pace_, 2);
    EXPECT_EQ(pace_.minOpIdx, 1u);
}

// Through the plug-in: the server's limits arrive through slot 25, and the
// same limits twice are taken once.
TEST_F(PaceTest, PlugInTakesServerLimitsOnce) {
    keltest::LogCapture log("DEBUG@KelH264SvcPace");
    PlugIn plugIn("H264-SVC");
    // Pacing is enabled on the plug-in's own record here; the fixture's pace_ plays no part in
    // this test.
    KelH264SvcEncoderPlugInEnablePace(plugIn.Get());
    const KelEncoderResolution minimum{320, 180}, maximum{1280, 720};
    for (int i = 0; i < 2; ++i)
        KelEncoderSetPaceParams(plugIn.Encoder(), &minimum, &maximum, 15, 30, 0, 0, 400000, 2000000);
    const std::vector<std::string> lines = log.Messages("DEBUG");
    // The parameter line is written when limits are taken, so one line after two calls shows that
    // the repeated limits were passed over.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("\nPACE PARAM:", 0) == 0; }),
              1);
    EXPECT_TRUE(plugIn.Get()->pace.serverParamsSet);
    EXPECT_EQ(plugIn.Get()->pace.bwMin.value, 400000u);
}

}  // namespace
