/*
 * Checks how one capture option of a camera is picked and what is derived from the pick: the
 * encode size cropped to 16:9, the planned rates, the frame periods and the bit rate.
 * KelAppCapturerScoreCameraOption_ turns one option and a set of limits into a choice and a
 * six-part score, and KelAppCapturerChooseCameraOption_ returns the best option of a list. The
 * limits carry a budget in pixels a second, which the last test works out from processor facts. No
 * camera is opened, as options are plain values, and the log is captured because the reasons for
 * refusing an option are checked as INFO lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppCapturerCamera.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// Frame intervals are in nanoseconds: 1,000,000,000 / 33,333,333 gives 30 whole frames a second.
constexpr KelInt64 kFps30 = 33333333;
constexpr KelInt64 kFps60 = 16666666;
// A budget in pixels a second, equal to 640 × 360 × 30. A 640x360 picture just fits at 30 frames,
// while 1280x720 gets 6,912,000 / 921,600 = 7.
constexpr KelUint64 kVga30 = 6912000;

struct Option {
    KelMediaFormat format;
    KelUint32 width, height;
    KelInt64 interval;
};

class KelAppCapturerCameraTest : public ::testing::Test {
  protected:
    KelAppCapturerCameraTest() : log_("debug@KelAppFramework") {}
    // The aspect ratio is 16:9 in all tests. With strict set, an option that the budget cannot
    // carry at its full rate is refused instead of being planned at a lower one.
    static KelAppCapturerCameraLimits Limits(KelUint64 budget, KelBool strict = false, KelUint32 minRate = 0,
                                             KelBool mjpeg = false) {
        return KelAppCapturerCameraLimits{budget, 16, 9, minRate, mjpeg, strict};
    }
    // The chosen option's index in options, or -1.
    int Choose(const std::vector<Option> &options, const KelAppCapturerCameraLimits &limits,
               KelAppCapturerCameraChoice *choice) {
        KelVector_KelVideoCapturerCapability list;
        KelVectorConstructDefault(&list, KelMallocAllocatorGet());
        for (const Option &o : options) {
            KelVideoCapturerCapability c;
            KelVideoCapturerCapabilityConstruct(&c, o.format, o.width, o.height, o.interval);
            KelVectorPushBack(&list, &c);
            KelVideoCapturerCapabilityDestruct(&c);
        }
        int index = -1;
        // A successful choice leaves a constructed capability behind. It is destructed here once
        // its index is known, so callers may read the rates and sizes of choice afterwards but not
        // its capability.
        if (KelAppCapturerChooseCameraOption_(&list, &limits, choice)) {
            for (size_t i = 0; i < options.size(); ++i) {
                // The choice is found again by equality, so for two equal options the index of the
                // first is returned.
                if (KelVideoCapturerCapabilityEqual(KelVectorAtConst(&list, i), &choice->capability)) {
                    index = static_cast<int>(i);
                    break;
                }
            }
            KelVideoCapturerCapabilityDestruct(&choice->capability);
        }
        KelVectorDestruct(&list);
        return index;
    }
    keltest::LogCapture log_;
};

TEST_F(KelAppCapturerCameraTest, OneOptionCropsPlansAndScores) {
    struct Case {
        const char *name;
        Option option;
        KelUint64 budget;
        KelUint32 encodeWidth, encodeHeight, captureRate, cpuMax, encodeRate;
        // In these cases the second part is a class: 4 for a good size and rate, 2 for a small
        // picture, 1 for a slow one. Area then rate follow, but in class 1 the rate comes before
        // the area. The fifth part ranks the format (I420 2, MJPG 0, the others 1), and the last
        // is the percentage of the picture left by the crop: 640x480 cut to 640x360 keeps 75.
        std::vector<KelInt> score;
    };
    const Case cases[] = {
        {"720p fits", {kelMediaFormat_YUY2, 1280, 720, kFps30}, 100000000, 1280, 720, 30, 108, 30,
         {1, 4, 921600, 30, 1, 100}},
        {"vga crops to 16:9", {kelMediaFormat_YUY2, 640, 480, kFps30}, 100000000, 640, 360, 30, 434, 30,
         {1, 4, 230400, 30, 1, 75}},
        {"1440x1080", {kelMediaFormat_I420, 1440, 1080, kFps30}, 100000000, 1440, 810, 30, 85, 30,
         {1, 4, 1166400, 30, 2, 75}},
        // VGA at 30 allows 7 frames of 720p: planned 5, class 1 (slow).
        {"720p on a weak cpu", {kelMediaFormat_YUY2, 1280, 720, kFps30}, kVga30, 1280, 720, 5, 7, 5,
         {1, 1, 5, 921600, 1, 100}},
        {"360p on a weak cpu", {kelMediaFormat_YUY2, 640, 360, kFps30}, kVga30, 640, 360, 30, 30, 30,
         {1, 4, 230400, 30, 1, 100}},
        // 400 frames allowed, a 60 frames camera: all 60 encoded.
        {"fast camera", {kelMediaFormat_UYVY, 640, 360, kFps60}, 400ull * 230400, 640, 360, 60, 400, 60,
         {1, 4, 230400, 60, 1, 100}},
        {"small picture", {kelMediaFormat_MJPG, 320, 180, kFps30}, kVga30, 320, 180, 30, 120, 30,
         {1, 2, 57600, 30, 0, 100}},
        // Portrait: cropped in height.
        {"portrait", {kelMediaFormat_NV12, 480, 640, kFps30}, 100000000, 480, 270, 30, 771, 30,
         {0, 2, 129600, 30, 1, 42}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelVideoCapturerCapability option;
        KelVideoCapturerCapabilityConstruct(&option, c.option.format, c.option.width, c.option.height,
                                            c.option.interval);
        // The MJPEG callback is switched on so that the MJPG case qualifies, and strict stays off
        // so that 720p on the small budget is planned at a lower rate and still scored.
        KelAppCapturerCameraLimits limits = Limits(c.budget, false, 0, true);
        KelAppCapturerCameraChoice choice;
        KelAppCapturerCameraScore score;
        ASSERT_TRUE(KelAppCapturerScoreCameraOption_(&option, &limits, &choice, &score));
        EXPECT_EQ(choice.encodeWidth, c.encodeWidth);
        // The crop keeps the width and cuts the height: 480x640 becomes 480x270, since 480 × 9 /
        // 16 = 270.
        EXPECT_EQ(choice.encodeHeight, c.encodeHeight);
        EXPECT_EQ(choice.captureRate, c.captureRate);
        // The CPU's rate is the budget divided by the cropped area, rounded down: 100,000,000 /
        // 921,600 gives 108. It may lie far above what the camera delivers, and the encode rate
        // then stays at the camera's.
        EXPECT_EQ(choice.cpuMaxRate, c.cpuMax);
        EXPECT_EQ(choice.encodeRate, c.encodeRate);
        EXPECT_EQ(std::vector<KelInt>(score.values, score.values + 6), c.score);
        KelVideoCapturerCapabilityDestruct(&choice.capability);
        KelVideoCapturerCapabilityDestruct(&option);
    }
}

TEST_F(KelAppCapturerCameraTest, OptionsThatDoNotQualify) {
    struct Case {
        const char *name;
        Option option;
        KelAppCapturerCameraLimits limits;
        // The numbers behind some refusals: an interval of 2,000,000,000 is half a frame a second
        // and rounds to 0, 1920x1080 has 2,073,600 pixels against a budget of 2,000,000, and a
        // width of 1 leaves no row at 16:9. The strict case needs 27,648,000 pixels a second, four
        // times the budget, and is refused without a line.
        const char *line;  // INFO line, or null for none
    };
    const Case cases[] = {
        {"mjpeg without its callback", {kelMediaFormat_MJPG, 640, 360, kFps30}, Limits(kVga30),
         "Camera option: MJPG. Format not supported."},
        {"argb with the mjpeg callback", {kelMediaFormat_ARGB, 640, 360, kFps30}, Limits(kVga30, false, 0, true),
         "Camera option: ARGB. Format not supported."},
        {"dv", {kelMediaFormat_dvsd, 640, 360, kFps30}, Limits(kVga30), "Camera option: dvsd. Format not supported."},
        {"under one frame a second", {kelMediaFormat_I420, 640, 360, 2000000000}, Limits(kVga30),
         "Camera option: Frame rate = 0. Ignoring."},
        {"budget below one frame", {kelMediaFormat_I420, 1920, 1080, kFps30}, Limits(2000000),
         "Camera option: I420, 1920x1080 at 30 FPS. Not supported."},
        {"no crop left", {kelMediaFormat_I420, 1, 1, kFps30}, Limits(kVga30),
         "Camera option: I420, 1x1 at 30 FPS. Not supported."},
        {"strict", {kelMediaFormat_I420, 1280, 720, kFps30}, Limits(kVga30, true), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        KelVideoCapturerCapability option;
        KelVideoCapturerCapabilityConstruct(&option, c.option.format, c.option.width, c.option.height,
                                            c.option.interval);
        KelAppCapturerCameraChoice choice;
        KelAppCapturerCameraScore score;
        // A refused option leaves no capability to destruct in choice, unlike the accepted ones in
        // the test before.
        EXPECT_FALSE(KelAppCapturerScoreCameraOption_(&option, &c.limits, &choice, &score));
        EXPECT_EQ(log_.Messages("INFO"), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        KelVideoCapturerCapabilityDestruct(&option);
    }
}

TEST_F(KelAppCapturerCameraTest, TheBestOptionWins) {
    const Option hd = {kelMediaFormat_YUY2, 1280, 720, kFps30};
    const Option nhd = {kelMediaFormat_YUY2, 640, 360, kFps30};
    const Option nhdI420 = {kelMediaFormat_I420, 640, 360, kFps30};
    const Option nhdUyvy = {kelMediaFormat_UYVY, 640, 360, kFps30};
    const Option slow = {kelMediaFormat_YUY2, 640, 360, 100000000};  // 10 frames a second
    struct Case {
        const char *name;
        std::vector<Option> options;
        KelAppCapturerCameraLimits limits;
        // The index into options, or -1 when none qualifies. With the strong CPU both sizes reach
        // class 4 and the larger area decides, wherever it stands in the list.
        int chosen;
        KelUint32 encodeRate;
    };
    const Case cases[] = {
        // VGA at 30: 360p at 30 (class 4) beats 720p at 5 (class 1).
        {"weak cpu", {hd, nhd}, Limits(kVga30), 1, 30},
        {"strong cpu", {nhd, hd}, Limits(100000000), 1, 30},
        {"strict leaves 360p", {hd, nhd}, Limits(kVga30, true), 1, 30},
        {"strict leaves nothing", {hd}, Limits(kVga30, true), -1, 0},
        // Equal scores: the first listed; I420 counts more than other formats.
        {"tie", {nhd, nhdUyvy}, Limits(kVga30), 0, 30},
        {"tie other way", {nhdUyvy, nhd}, Limits(kVga30), 0, 30},
        {"i420 preferred", {nhd, nhdI420}, Limits(kVga30), 1, 30},
        // Below the minimum capture rate an option falls behind every other.
        {"minimum rate", {hd, slow}, Limits(kVga30, false, 8), 1, 10},
        // Both below it: the faster.
        {"minimum rate missed by both", {hd, slow}, Limits(kVga30, false, 15), 1, 10},
        {"none", {}, Limits(kVga30), -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelAppCapturerCameraChoice choice{};
        EXPECT_EQ(Choose(c.options, c.limits, &choice), c.chosen);
        if (c.chosen >= 0) {
            EXPECT_EQ(choice.encodeRate, c.encodeRate);
        }
    }
}

TEST_F(KelAppCapturerCameraTest, BudgetPeriodsAndBitRates) {
    // Two AMD cores at 2,000 MHz with a 55 per cent share.
    const KelResourceMonitorFacts facts{0, kelProcessorVendorAmd, 0, "", false, 2, 2000, "", ""};
    KelResourceMonitor monitor;
    KelResourceMonitorConstructWithFacts_(&monitor, &facts);
    KelResourceMonitorSetEncodingCpuPct(&monitor, 55);
    // The share of 55 per cent has to be set before the budget is read, as the expected number
    // depends on it.
    const KelUint64 budget = KelAppCapturerCpuPixelBudget_(&monitor);
    EXPECT_EQ(budget, 5292540u);
    log_.Clear();
    KelAppCapturerLogCpuPixelBudget_(budget);
    // The ratios are cut to two decimals, not rounded: 5,292,540 / 6,912,000 = 0.7657 is printed
    // as 0.76.
    EXPECT_EQ(log_.Count("CPU based maximum video encoding is limited to 0.76 360p@30 = 0.34 540p@30 = 0.19 720p@30 "
                         "= 0.08 1080p@30 (5292540 pix/sec)"),
              1u);
    KelResourceMonitorDestruct(&monitor);
    // Without a monitor the budget is the largest 32-bit value, so the CPU sets no practical
    // limit.
    EXPECT_EQ(KelAppCapturerCpuPixelBudget_(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(KelAppCapturerCameraBudget_(82944000, budget, true), budget);
    EXPECT_EQ(KelAppCapturerCameraBudget_(82944000, budget, false), 82944000u);

    const struct {
        // A period of n means that one captured frame in n is used, and it is at least 1, as 25
        // captured against 30 wanted shows. The preview period is a multiple of the encode period:
        // for 60, 30 and 15, every second frame is encoded and every second one of those is shown,
        // which gives 4.
        KelUint32 capture, encode, maxPreview, encodePeriod, previewPeriod;
    } periods[] = {
        {30, 30, 30, 1, 1}, {30, 15, 30, 2, 2}, {30, 5, 30, 6, 6}, {25, 30, 30, 1, 1},
        {60, 60, 30, 1, 2}, {60, 30, 15, 2, 4}, {30, 10, 1, 3, 30},
    };
    for (const auto &p : periods) {
        const KelUint32 encodePeriod = KelAppCapturerEncodePeriod_(p.capture, p.encode);
        EXPECT_EQ(encodePeriod, p.encodePeriod) << p.capture << "/" << p.encode;
        EXPECT_EQ(KelAppCapturerPreviewPeriod_(p.capture, encodePeriod, p.maxPreview), p.previewPeriod)
            << p.capture << "/" << p.encode << "/" << p.maxPreview;
    }
    // A new maximum encode rate: the smaller of it and the CPU's.
    EXPECT_EQ(KelAppCapturerLimitedEncodeRate_(30, 30, 15), 15u);
    // The result is the capture rate divided by a whole period. With 7 allowed, 30 / 4 = 7.5 is
    // too fast, so the period is 5 and the rate 6.
    EXPECT_EQ(KelAppCapturerLimitedEncodeRate_(30, 7, 300), 6u);
    EXPECT_EQ(KelAppCapturerLimitedEncodeRate_(30, 300, 300), 30u);

    const struct {
        // The rate starts at 200,000 for an empty picture, grows with the area and is cut at max.
        // The growth is not even: from 640x360 to 800x712 it is 2 bits a pixel, but the 1,920
        // pixels more of 760x752 add just 1,306.
        KelUint32 width, height, max, rate;
    } rates[] = {
        {1280, 720, 0xFFFFFFFF, 1507200}, {1280, 720, 500000, 500000}, {640, 360, 0xFFFFFFFF, 710800},
        {1920, 1080, 0xFFFFFFFF, 3036800}, {320, 180, 0xFFFFFFFF, 329600}, {800, 712, 0xFFFFFFFF, 1389200}, {760, 752, 0xFFFFFFFF, 1390506},
        {0, 0, 0xFFFFFFFF, 200000},
    };
    for (const auto &r : rates) {
        EXPECT_EQ(KelAppCapturerVideoBitRate_(r.width, r.height, r.max), r.rate) << r.width << "x" << r.height;
    }

    // The size is multiplied by the first number over the second and made even, so 721 at 1/1
    // gives 720. A zero numerator logs an error and returns the size unchanged.
    EXPECT_EQ(KelAppCapturerCroppedDimension_(1, 2, 1280), 640u);
    EXPECT_EQ(KelAppCapturerCroppedDimension_(3, 4, 1280), 960u);
    EXPECT_EQ(KelAppCapturerCroppedDimension_(1, 1, 721), 720u);
    log_.Clear();
    EXPECT_EQ(KelAppCapturerCroppedDimension_(0, 4, 1280), 1280u);
    EXPECT_EQ(log_.Messages("ERROR"),
              std::vector<std::string>{"Invalid paramaters used to crop video: up = 0 & down = 4"});
}

}  // namespace
