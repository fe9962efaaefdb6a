/*
 * Drives the CPU resource manager one check at a time with chosen usage figures, so its ladder of
 * measures can be followed without real load. Each check hands over a list of window parameters
 * and, in some tests, a callback that stands for the application's encoder. High usage moves up
 * through decode and encoder cuts, low usage undoes them, and ApplyToShowParameters turns the
 * current level and cuts into window sizes and frame rates. Several tests write the level, state
 * or cuts directly to begin in the middle of the ladder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppCpuResourceManager.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

std::vector<KelShowParameters> Windows(KelUint32 n, KelUint32 w, KelUint32 h, KelUint32 fps) {
    std::vector<KelShowParameters> v(n);
    for (KelShowParameters &e : v) {
        KelShowParametersConstruct(&e);
        e.windowWidth = w;
        e.windowHeight = h;
        e.frameRate = fps;
    }
    return v;
}

// An application that carries out the encoder actions it is told to (or none).
struct App {
    // When false, Callback still records the request but answers that nothing was done, which is
    // how a refusing encoder looks to the manager.
    bool accepts = true;
    std::vector<KelUint32> actions;  // every report, in order
    // Static so that it can be passed as a plain function pointer; the App comes back through the
    // user pointer. Returning the requested action is what reports it as carried out.
    static KelUint32 Callback(void *user, const KelAppCpuUsageImpactInfo *info) {
        App *app = static_cast<App *>(user);
        EXPECT_EQ(info->reserved[0] + info->reserved[1], 0u);
        app->actions.push_back(info->action);
        return app->accepts ? info->action : kelAppCpuActionNothing;
    }
};

// Two processors with a score of 5000 fall in the dual core class, so the thresholds in these
// tests are high 85 and low 75 unless a test constructs its own manager.
class KelAppCpuResourceManagerTest : public ::testing::Test {
  protected:
    KelAppCpuResourceManagerTest() : log_("info@KelAppFramework") { KelAppCpuResourceManagerConstruct(&cpu_, 2, 5000); }
    // One check at usage p (the average is set to p directly).
    bool Check(KelUint32 p, std::vector<KelShowParameters> &w, App *app, KelUint32 maxParticipants = 16) {
        // Writing the field skips the averaging in SetCurrentUsage; otherwise a jump from 75 to 85
        // would arrive as 77 and no exact threshold could be tested.
        cpu_.usage = p;
        return KelAppCpuResourceManagerStep(&cpu_, w.data(), static_cast<KelUint32>(w.size()), maxParticipants,
                                            app != nullptr ? App::Callback : nullptr, app);
    }
    keltest::LogCapture log_;
    KelAppCpuResourceManager cpu_;
};

// Three processors still count as dual core, and four need a score of at least 10000 to count as
// quad. Low lies 10 under high for the dual class and 5 under for the quad class, both before and
// after the configuration.
TEST_F(KelAppCpuResourceManagerTest, ThresholdsFollowTheMachineClass) {
    struct Case {
        KelUint32 processors, score;
        KelUint32 high, low;
        const char *initially;
        const char *configured;
    };
    const Case cases[] = {
        {2, 50000, 85, 75, "Machine is declared as dual core for CPU usage initially. High =  85% and Low =  75%",
         "Machine is declared as dual core for CPU usage. High =  80% and Low =  70%"},
        {3, 50000, 85, 75, "Machine is declared as dual core for CPU usage initially. High =  85% and Low =  75%",
         "Machine is declared as dual core for CPU usage. High =  80% and Low =  70%"},
        // Four cores with a low score count as two.
        {4, 9999, 85, 75,
         "Machine is declared as dual core for CPU usage initially due to low CPU score (9999). High =  85% and "
         "Low =  75%",
         "Machine is declared as dual core for CPU usage due to low cpu score (9999). High =  80% and Low =  70%"},
        {4, 10000, 90, 85,
         "Machine is declared as quad core or better for CPU usage initially. High =  90% and Low =  85%",
         "Machine is declared as quad core or better for CPU usage. High =  95% and Low =  90%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.initially);
        log_.Clear();
        KelAppCpuResourceManager cpu;
        KelAppCpuResourceManagerConstruct(&cpu, c.processors, c.score);
        EXPECT_EQ(cpu.high, c.high);
        EXPECT_EQ(cpu.low, c.low);
        EXPECT_EQ(log_.Count(c.initially), 1u);
        const KelAppCpuResourceManagerConfiguration config{80, 95, 10000, 5, 2};
        // The return value is the new high threshold. The initial 85 serves here to tell which
        // class the row belongs to: 80 is then expected for dual core, 95 for quad.
        EXPECT_EQ(KelAppCpuResourceManagerSetConfiguration(&cpu, &config), c.high == 85 ? 80u : 95u);
        EXPECT_EQ(log_.Count(c.configured), 1u);
    }
}

// The first sample is taken as it is, since there is no average to blend it with. Then 100 gives
// (100 + 240) / 4 = 85, and 40 gives (40 + 255) / 4 = 73.
TEST_F(KelAppCpuResourceManagerTest, UsageIsAveragedAfterTheFirstSample) {
    const KelUint32 samples[] = {80, 100, 40, 41};
    const KelUint32 averages[] = {80, 85, 73, 65};  // (s + 3a) / 4, rounded down
    for (size_t i = 0; i < 4; ++i) {
        KelAppCpuResourceManagerSetCurrentUsage(&cpu_, samples[i]);
        EXPECT_EQ(cpu_.usage, averages[i]) << i;
    }
    // After a reset the next sample counts as the first again: 30 stays 30, where blending with 65
    // would give 56.
    KelAppCpuResourceManagerReset(&cpu_);
    KelAppCpuResourceManagerSetCurrentUsage(&cpu_, 30);
    EXPECT_EQ(cpu_.usage, 30u);
}

TEST_F(KelAppCpuResourceManagerTest, ExactThresholdsAndTheProvingWindow) {
    auto w = Windows(2, 640, 360, 30);
    // Exactly low is optimal; exactly high is high, acting on the second check.
    EXPECT_FALSE(Check(75, w, nullptr));
    EXPECT_EQ(cpu_.state, kelAppCpuStateOptimal);
    EXPECT_EQ(log_.Count("CPU utilization at optimal point Low = 75% Current = 75% and High = 85% "), 1u);
    EXPECT_FALSE(Check(85, w, nullptr));
    EXPECT_EQ(cpu_.level, 1u);
    // One high reading only raises the level to 1; the second in a row is what enters the high
    // state and returns true.
    EXPECT_TRUE(Check(85, w, nullptr));
    EXPECT_EQ(cpu_.state, kelAppCpuStateHigh);
    EXPECT_EQ(cpu_.level, 2u);
    EXPECT_TRUE(Check(85, w, nullptr));  // the third acts as well: 30 fps windows go to 15
    EXPECT_EQ(cpu_.level, 3u);
    EXPECT_EQ(cpu_.cuts[kelAppCpuCutDecodeFps15], 1u);
    // Just below low counts toward undoing.
    EXPECT_FALSE(Check(74, w, nullptr));
    EXPECT_EQ(cpu_.lowCount, 1u);
}

// With ten windows the cut grows by 8 at 96 %, by 4 at 92 % and by 1 at 86 %, and stops at the
// number of windows: 8 + 8 becomes 10.
TEST_F(KelAppCpuResourceManagerTest, StepSizeFollowsTheUsage) {
    struct Case {
        KelUint32 usage;
        std::vector<KelUint32> cuts;  // the frame-rate-15 cut after each check at level 3
    };
    const Case cases[] = {
        {96, {8, 10}},
        {92, {4, 8, 10}},
        {86, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.usage);
        KelAppCpuResourceManagerConstruct(&cpu_, 2, 5000);
        // State and level are set by hand to skip the proving check and level 2, so the first
        // check already cuts at level 3.
        cpu_.state = kelAppCpuStateHigh;
        cpu_.level = 3;
        auto w = Windows(10, 640, 360, 30);
        for (KelUint32 cut : c.cuts) {
            EXPECT_TRUE(Check(c.usage, w, nullptr));
            EXPECT_EQ(cpu_.level, 3u);
            EXPECT_EQ(cpu_.cuts[kelAppCpuCutDecodeFps15], cut);
        }
    }
    // A full cut moves on to the next level, which starts from nothing.
    auto w = Windows(10, 640, 360, 30);
    KelAppCpuResourceManagerConstruct(&cpu_, 2, 5000);
    cpu_.state = kelAppCpuStateHigh;
    cpu_.level = 3;
    // Level 3 is full at 10 of 10 windows. The leftover 5 at the next level must be dropped on
    // entry: the check leaves 4, not 5 + 4 = 9.
    cpu_.cuts[kelAppCpuCutDecodeFps15] = 10;
    cpu_.cuts[kelAppCpuCutDecodeFps7] = 5;
    EXPECT_TRUE(Check(96, w, nullptr));
    EXPECT_EQ(cpu_.level, 4u);
    EXPECT_EQ(cpu_.cuts[kelAppCpuCutDecodeFps7], 4u);
}

// Climbs to the top at 96 % with 10 windows whose show parameters follow the
// cuts; returns the level after each check.
std::vector<KelUint32> Climb(KelAppCpuResourceManager *cpu, App *app) {
    std::vector<KelUint32> levels;
    // The bound of 40 ends the loop if the level stops rising, so a stuck ladder shows as a failed
    // comparison and not as a hang.
    for (int i = 0; i < 40 && cpu->level < kelAppCpuTopLevel; ++i) {
        auto w = Windows(10, 640, 360, 30);
        // Has to come before the step, so that the manager judges windows already reduced by its
        // earlier cuts, as it would with a real application.
        KelAppCpuResourceManagerApplyToShowParameters(cpu, w.data(), 10, false);
        cpu->usage = 96;
        KelAppCpuResourceManagerStep(cpu, w.data(), 10, 16, app != nullptr ? App::Callback : nullptr, app);
        levels.push_back(cpu->level);
    }
    return levels;
}

// The levels after each check that acted, at 50 %.
std::vector<KelUint32> Descend(KelAppCpuResourceManager *cpu, App *app) {
    std::vector<KelUint32> levels;
    for (int i = 0; i < 200 && cpu->level > 1; ++i) {
        auto w = Windows(10, 640, 360, 30);
        cpu->usage = 50;
        // Checks that only count toward undoing return false and are left out, so the list holds
        // just the levels where something was undone.
        if (KelAppCpuResourceManagerStep(cpu, w.data(), 10, 16, app != nullptr ? App::Callback : nullptr, app)) {
            levels.push_back(cpu->level);
        }
    }
    return levels;
}

TEST_F(KelAppCpuResourceManagerTest, TheLadderClimbsAndDescendsInOrder) {
    App app;
    const std::vector<KelUint32> up = Climb(&cpu_, &app);
    // Proving check, level 2 entered, then frame rate 15 (8, 10), 7 (4, 8, 10),
    // resolution 3/4 and half (4, 8, 10 each), streams to 4 (2, 4, 6), the
    // encoder's frame rate, streams to 1 (1, 2, 3), the encoder's 3/4 and half,
    // and the end.
    const std::vector<KelUint32> expected = {1, 2, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 9, 9, 9, 10, 11, 12};
    EXPECT_EQ(up, expected);
    // Ten streams down to 4 takes 6 away, and 4 down to 1 takes 3 more.
    EXPECT_EQ(cpu_.cuts[kelAppCpuCutDecodeStreamsTo4], 6u);
    EXPECT_EQ(cpu_.cuts[kelAppCpuCutDecodeStreamsTo1], 3u);
    EXPECT_EQ(log_.Count("High CPU usage all possible defined actions are completed"), 1u);
    const std::vector<KelUint32> down = Descend(&cpu_, &app);
    // The encoder was asked once for each of its three steps.
    const std::vector<KelUint32> encoderUp = {1, 2, 3};
    std::vector<KelUint32> seen;
    // The callback may also be told of steps that are not the encoder's, so only actions 1 to 6
    // are kept for the comparison.
    for (KelUint32 a : app.actions) {
        if (a >= 1 && a <= 6) {
            seen.push_back(a);
        }
    }
    EXPECT_EQ(std::vector<KelUint32>(seen.begin(), seen.begin() + 3), encoderUp);
    // Coming down undoes the encoder first (half → 3/4, full), then the streams,
    // the encoder's frame rate, and every decode cut.
    const std::vector<KelUint32> encoderDown = {6, 5, 4};
    // The reverse of the way up: 6 undoes 3, 5 undoes 2 and 4 undoes 1.
    EXPECT_EQ(std::vector<KelUint32>(seen.begin() + 3, seen.end()), encoderDown);
    EXPECT_EQ(cpu_.level, 1u);
    EXPECT_EQ(cpu_.state, kelAppCpuStateNormal);
    for (KelUint32 cut : cpu_.cuts) {
        EXPECT_EQ(cut, 0u);
    }
    // The climb ended at 12, and the first check that acts lands on 10: it undoes the encoder's
    // half resolution, the measure of level 11.
    EXPECT_EQ(down.front(), 10u);
    EXPECT_EQ(down.back(), 1u);
}

// Levels 8, 10 and 11 belong to the encoder and are missing from the list: 7 goes straight to 9,
// and 9 to 12.
TEST_F(KelAppCpuResourceManagerTest, WithoutACallbackTheEncoderStepsArePassedOver) {
    const std::vector<KelUint32> up = Climb(&cpu_, nullptr);
    const std::vector<KelUint32> expected = {1, 2, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 9, 9, 9, 12};
    EXPECT_EQ(up, expected);
    // A skipped step must leave its cut at 0, or the descent would wait for an encoder that nobody
    // can ask.
    EXPECT_EQ(cpu_.cuts[kelAppCpuCutEncodeFpsHalf] + cpu_.cuts[kelAppCpuCutEncodeResolution34] +
                  cpu_.cuts[kelAppCpuCutEncodeResolutionHalf],
              0u);
    // Nothing of the encoder's to restore: the decode cuts still come back.
    const std::vector<KelUint32> down = Descend(&cpu_, nullptr);
    EXPECT_EQ(cpu_.level, 1u);
    EXPECT_EQ(down.front(), 9u);
}

// A level is left only once its measure is really undone. While the callback answers with nothing,
// level 8 stays however many low checks follow; once it accepts, two checks are enough to reach 7.
TEST_F(KelAppCpuResourceManagerTest, AnEncoderThatRefusesHoldsTheDescent) {
    App app;
    cpu_.state = kelAppCpuStateLow;
    cpu_.level = 8;
    cpu_.cuts[kelAppCpuCutEncodeFpsHalf] = 1;
    app.accepts = false;
    auto w = Windows(4, 640, 360, 30);
    for (int i = 0; i < 4; ++i) {
        Check(50, w, &app);
    }
    EXPECT_EQ(cpu_.level, 8u);
    app.accepts = true;
    Check(50, w, &app);
    Check(50, w, &app);
    EXPECT_EQ(cpu_.level, 7u);
    // The log was not cleared in this test, so the count of 1 covers the refused checks as well.
    EXPECT_EQ(log_.Count("Low CPU - Increasing the encode FPS to full"), 1u);
}

// Each check at 10 % raises one more window, counted in veryLowCount, until the count equals the
// three windows and a fourth check has nothing left to do.
TEST_F(KelAppCpuResourceManagerTest, VeryLowUsageRaisesFrameRatesOneWindowAtATime) {
    auto w = Windows(3, 640, 360, 15);
    EXPECT_TRUE(Check(10, w, nullptr));
    EXPECT_TRUE(Check(10, w, nullptr));
    EXPECT_TRUE(Check(10, w, nullptr));
    EXPECT_FALSE(Check(10, w, nullptr));  // all three raised
    EXPECT_EQ(cpu_.veryLowCount, 3u);
    // Set back to 2 to show that the count picks windows from the front: the first two go from 15
    // to 30 and the third keeps 15. The second call, with the last argument true, works on the
    // windows already raised and takes the first from 30 to 60.
    cpu_.veryLowCount = 2;
    KelAppCpuResourceManagerApplyToShowParameters(&cpu_, w.data(), 3, false);
    EXPECT_EQ(w[0].frameRate, 30u);
    EXPECT_EQ(w[1].frameRate, 30u);
    EXPECT_EQ(w[2].frameRate, 15u);
    KelAppCpuResourceManagerApplyToShowParameters(&cpu_, w.data(), 3, true);
    EXPECT_EQ(w[0].frameRate, 60u);
}

// Levels below the current one apply to every window, and the current one to as many as its cut
// says, counted from the last window. At level 3 with cut 1 all windows drop to 30 and the last
// goes on to 15. A cut of 9 with four windows simply covers all four.
TEST_F(KelAppCpuResourceManagerTest, CutsShapeTheShowParameters) {
    struct Case {
        KelUint32 level;
        KelUint32 cut;  // of the level's measure
        // per window of four (1280 × 720 at 60 fps, the last 320 × 180)
        std::vector<KelUint32> fps;
        std::vector<KelUint32> widths;
        std::vector<KelUint32> heights;
    };
    const Case cases[] = {
        {2, 2, {60, 60, 30, 30}, {1280, 1280, 1280, 320}, {720, 720, 720, 180}},
        {3, 1, {30, 30, 30, 15}, {1280, 1280, 1280, 320}, {720, 720, 720, 180}},
        {4, 9, {7, 7, 7, 7}, {1280, 1280, 1280, 320}, {720, 720, 720, 180}},
        // 320 × 180 at 3/4 is 240 × 135; at half it would be 160 × 90, which
        // is lifted back to 240 × 135.
        {5, 2, {7, 7, 7, 7}, {1280, 1280, 960, 240}, {720, 720, 540, 135}},
        {6, 1, {7, 7, 7, 7}, {960, 960, 960, 240}, {540, 540, 540, 135}},
        {7, 0, {7, 7, 7, 7}, {640, 640, 640, 240}, {360, 360, 360, 135}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        auto w = Windows(4, 1280, 720, 60);
        w[3].windowWidth = 320;
        w[3].windowHeight = 180;
        cpu_.level = c.level;
        // The cuts of the lower levels stay 0 on purpose: their full effect has to follow from the
        // level alone.
        for (KelUint32 &cut : cpu_.cuts) {
            cut = 0;
        }
        // The first cut belongs to level 2, hence the offset. Level 7 gets no cut, so its row
        // shows just what the levels below it do.
        if (c.level <= 6) {
            cpu_.cuts[c.level - 2] = c.cut;
        }
        KelAppCpuResourceManagerApplyToShowParameters(&cpu_, w.data(), 4, false);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(w[i].frameRate, c.fps[i]) << i;
            EXPECT_EQ(w[i].windowWidth, c.widths[i]) << i;
            EXPECT_EQ(w[i].windowHeight, c.heights[i]) << i;
        }
    }
}

}  // namespace
