/*
 * Checks how encode size, frame rate and encoder thread count are decided, by plain calls on a
 * control struct with no capturer running. Pacing reports and CPU actions go in; the tests read
 * back the returned notify bits, the resulting size, the struct's fields and the log. Bandwidth
 * and CPU limits live in the same struct, so some checks set one and see what the other may still
 * do. Where rows share one control, the fields written per row, or the row order, decide what is
 * tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppCapturerVideoControl.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// googletest builds a new fixture for each test, so nothing carries over between tests. Within a
// test the control and the captured log keep their contents until constructed again or cleared.
class KelAppCapturerVideoControlTest : public ::testing::Test {
  protected:
    KelAppCapturerVideoControlTest() : log_("debug@KelAppFramework") {
        KelAppCapturerVideoControlConstruct(&control_);
        control_.encodeWidth = 1280;
        control_.encodeHeight = 720;
        control_.encodeRate = 30;
        control_.configuredEncodeRate = 30;
    }
    // Asks the control for the size, so the answer reflects the CPU and bandwidth limits together
    // and not just the one a test has touched.
    std::string Size() {
        KelUint32 w, h;
        KelAppCapturerVideoControlEncodedSize(&control_, &w, &h);
        return std::to_string(w) + "x" + std::to_string(h);
    }
    keltest::LogCapture log_;
    KelAppCapturerVideoControl control_;
};

// Two ratios compete. With no half flag the smaller wins: 30 measured over 15 is 2, 15 configured
// over 15 is 1, so the period is 1. With either flag the rate is halved first, 15 / 2 = 7, and 30
// / 7 rounded up gives 5, which wins as the larger.
TEST_F(KelAppCapturerVideoControlTest, EncodePeriodFollowsTheMeasuredRate) {
    struct Case {
        KelUint32 encodeRate, configured, measured;
        bool cpuHalf, bwHalf;
        KelUint32 period;
    };
    const Case cases[] = {
        {15, 15, 30, false, false, 1},  // a = 2, b = 1: the smaller
        {15, 15, 30, true, false, 5},   // h = 7: a = 5, the larger
        {15, 15, 30, false, true, 5},
        {30, 30, 30, false, false, 1},
        {10, 30, 30, false, false, 3},  // a = 3, b = 3
        {30, 30, 60, true, false, 4},   // h = 15: a = 4, b = 1
        {30, 30, 0, false, false, 1},   // an idle camera counts as 1 frame a second
    };
    // One control serves all rows, so each row must write all four inputs; a flag left from the
    // row before would change the period.
    for (const Case &c : cases) {
        control_.encodeRate = c.encodeRate;
        control_.configuredEncodeRate = c.configured;
        control_.cpuHalfRate = c.cpuHalf;
        control_.bwHalfRate = c.bwHalf;
        EXPECT_EQ(KelAppCapturerVideoControlAdaptEncodePeriod(&control_, c.measured), c.period)
            << c.encodeRate << " " << c.measured << " " << c.cpuHalf << c.bwHalf;
    }
}

// The wanted height over the encode height is matched to 3/4, 1/2 or full: 540 / 720 is 3/4, while
// 700 is nearer to 720 than to 540 and changes nothing. The 1/4 in the log line for 360 is the
// share of the area, not of the height. Rows two and four differ in minBandwidth alone, which
// moves the mode bit from 0x02 to 0x10 at the same size.
TEST_F(KelAppCapturerVideoControlTest, PacingReportsPickTheNearestResolution) {
    struct Case {
        const char *name;
        bool bwVideoLimit;
        KelUint32 wanted, minBandwidth;
        KelUint32 up, down, modes;
        std::string size;
        const char *line;  // an INFO line expected, or null
    };
    const Case cases[] = {
        {"540 of 720", true, 540, 0, 3, 4, 0x02, "960x540", "Downsampling due to uplink bandwidth"},
        {"360 of 720", true, 360, 0, 1, 2, 0x02, "640x360", "Desired downsampling for BW = 1/4"},
        {"700 of 720", true, 700, 0, 1, 1, 0, "1280x720", nullptr},
        {"minimum bandwidth", true, 360, 100000, 1, 2, 0x10, "640x360", "Downsampling due to PACE minimum bandwidth"},
        {"limit off", false, 540, 0, 1, 1, 0, "1280x720",
         "Application is configured to ignore downsampling. So ignoring downsampling request."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The accepted scale and the mode bits outlast a report, so each row starts from a newly
        // constructed control. bwVideoLimit has to be set after this call, and the log is cleared
        // so that a count of 1 belongs to this row.
        KelAppCapturerVideoControlConstruct(&control_);
        control_.encodeWidth = 1280;
        control_.encodeHeight = 720;
        control_.bwVideoLimit = c.bwVideoLimit;
        log_.Clear();
        KelAppCapturerPaceReport report{};
        report.resolutionChanged = true;
        report.wantedHeight = c.wanted;
        report.encodedHeight = 720;
        report.uplinkBandwidth = 500000;
        report.minBandwidth = c.minBandwidth;
        const KelUint32 todo = KelAppCapturerVideoControlOnPaceReport(&control_, &report);
        EXPECT_EQ(control_.bwUp, c.up);
        EXPECT_EQ(control_.bwDown, c.down);
        EXPECT_EQ(control_.downsamplingModes, c.modes);
        EXPECT_EQ(Size(), c.size);
        // A new control stands at 1/1, so a pair other than 1/1 means that the size changed and
        // the encoder must be told.
        EXPECT_EQ(todo, c.up != c.down ? kelAppCapturerNotifyEncodeChange : 0u);
        if (c.line != nullptr) {
            EXPECT_EQ(log_.Count(c.line), 1u);
        }
    }
    // Back to full: the bits clear and the size returns.
    KelAppCapturerVideoControlConstruct(&control_);
    // bwVideoLimit is not set here: this part relies on Construct leaving it on, since with the
    // limit off neither report would change the size.
    control_.encodeWidth = 1280;
    control_.encodeHeight = 720;
    KelAppCapturerPaceReport report{};
    report.resolutionChanged = true;
    report.wantedHeight = 360;
    report.encodedHeight = 720;
    KelAppCapturerVideoControlOnPaceReport(&control_, &report);
    report.wantedHeight = 720;
    report.encodedHeight = 360;
    log_.Clear();
    EXPECT_EQ(KelAppCapturerVideoControlOnPaceReport(&control_, &report), kelAppCapturerNotifyEncodeChange);
    EXPECT_EQ(control_.downsamplingModes, 0u);
    EXPECT_EQ(Size(), "1280x720");
    EXPECT_EQ(log_.Count("Encode resolution changed back to 1280x720. AVG Send BW = 250000 BPS"), 1u);
}

// A suggestion of half the configured rate halves, 15 for 30, but 20 for 30 does not. A suggestion
// back at the full 30 ends a halving, and reports a change only if one was in force.
TEST_F(KelAppCapturerVideoControlTest, PacingReportsHalveTheFrameRate) {
    struct Case {
        KelUint32 configured, suggested;
        bool halvedBefore, halvedAfter;
        KelUint32 todo;
    };
    const Case cases[] = {
        {15, 8, false, false, 0},  // 15 frames are too few to halve
        {30, 15, false, true, kelAppCapturerNotifyEncodeChange},
        {30, 20, false, false, 0},
        {30, 30, true, false, kelAppCapturerNotifyEncodeChange},  // recovered
        {30, 30, false, false, 0},
    };
    for (const Case &c : cases) {
        control_.encodeRate = c.configured;
        control_.configuredEncodeRate = c.configured;
        control_.bwHalfRate = c.halvedBefore;
        // bwHalfRate and its bit in downsamplingModes describe the same state and must move
        // together, so the row sets both before the call and checks both after it.
        control_.downsamplingModes = c.halvedBefore ? kelAppCapturerDownsamplingHalfRate : 0;
        KelAppCapturerPaceReport report{};
        report.frameRateChanged = true;
        report.wantedFrameRate = c.suggested;
        EXPECT_EQ(KelAppCapturerVideoControlOnPaceReport(&control_, &report), c.todo) << c.configured << c.suggested;
        EXPECT_EQ(control_.bwHalfRate, c.halvedAfter);
        EXPECT_EQ((control_.downsamplingModes & kelAppCapturerDownsamplingHalfRate) != 0, c.halvedAfter);
    }
    // Without bandwidth limits the frame-rate part is not read.
    control_.bwVideoLimit = false;
    // The last row left the rate at 30, so this report is the one that halved in the second row;
    // only the limit switch differs.
    control_.bwHalfRate = false;
    KelAppCapturerPaceReport report{};
    report.frameRateChanged = true;
    report.wantedFrameRate = 15;
    EXPECT_EQ(KelAppCapturerVideoControlOnPaceReport(&control_, &report), 0u);
    EXPECT_FALSE(control_.bwHalfRate);
}

TEST_F(KelAppCapturerVideoControlTest, CpuRecommendations) {
    struct Step {
        KelInt action;
        KelBool result;
        std::string size;
        bool cpuHalf;
        const char *line;
    };
    // One sequence: state carries from step to step.
    const Step steps[] = {
        {1, true, "1280x720", true, "Reducing encode fps by half due to CPU usage change"},
        {4, true, "1280x720", false, "Increasing encode fps to full due to CPU usage change"},
        {4, false, "1280x720", false, "Increasing encode fps to full due to CPU usage change"},
        {2, true, "960x540", false, "Reducing encode resolution by 3/4th due to CPU usage change"},
        {3, true, "640x360", false, "Reducing encode resolution by half due to CPU usage change"},
        {6, true, "960x540", false, "Increasing encode resolution to 3/4th due to CPU usage change"},
        {5, true, "1280x720", false, "Increasing encode resolution to full due to CPU usage change"},
        {5, false, "1280x720", false, "Increasing encode resolution to full due to CPU usage change"},
        {7, false, "1280x720", false, nullptr},
    };
    for (const Step &s : steps) {
        log_.Clear();
        // Starts as the opposite of what is expected, so a call that never writes the result fails
        // the check.
        KelBool result = !s.result;
        KelAppCapturerVideoControlCpuAction(&control_, s.action, &result);
        EXPECT_EQ(result, s.result) << s.action;
        EXPECT_EQ(Size(), s.size) << s.action;
        EXPECT_EQ(control_.cpuHalfRate, s.cpuHalf) << s.action;
        if (s.line != nullptr) {
            EXPECT_EQ(log_.Count(s.line), 1u) << s.action;
        }
    }
    // The log was cleared before each step, so this sees only the last one, the unknown action 7.
    EXPECT_EQ(log_.Messages("ERROR"),
              std::vector<std::string>{"Requested to do unknown encoder action (7) due to CPU usage change"});

    // Refusals: halving with a period of 2, and resolution while the pacing holds 1/2.
    control_.encodePeriod = 2;
    KelBool result = true;
    EXPECT_EQ(KelAppCapturerVideoControlCpuAction(&control_, 1, &result), 0u);
    EXPECT_FALSE(result);
    EXPECT_EQ(log_.Count("Not reducing encode fps by half due to CPU usage change as it is already in half fps due "
                         "to low BW"),
              1u);
    // The pair is written by hand and not through a report, so Reevaluate has to run before the
    // size follows it.
    control_.bwUp = 1;
    control_.bwDown = 2;
    KelAppCapturerVideoControlReevaluate(&control_);
    EXPECT_EQ(Size(), "640x360");
    EXPECT_EQ(KelAppCapturerVideoControlCpuAction(&control_, 2, &result), 0u);
    EXPECT_FALSE(result);
    KelAppCapturerVideoControlCpuAction(&control_, 5, &result);
    EXPECT_FALSE(result);  // the CPU pair was 1/1 already
    EXPECT_EQ(Size(), "640x360");  // bandwidth still holds 1/2
}

// 101376 pixels is the last size for one thread, and one pixel more takes two. The maximum caps
// the count, 3 down to 2 for 1280x720, but a maximum of 0 still gives one thread.
TEST_F(KelAppCapturerVideoControlTest, EncoderThreadsBySize) {
    const struct {
        KelUint32 pixels, max, threads;
    } rows[] = {
        {320 * 180, 5, 1}, {101376, 5, 1}, {101377, 5, 2}, {640 * 360, 5, 2}, {480000, 5, 2},
        {1280 * 720, 5, 3}, {1280 * 720, 2, 2}, {1280 * 720, 0, 1},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(KelAppCapturerEncoderThreads(r.pixels, r.max), r.threads) << r.pixels << " " << r.max;
    }
}

}  // namespace
