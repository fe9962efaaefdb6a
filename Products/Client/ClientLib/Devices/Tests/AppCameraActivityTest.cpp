// Camera start and stop requests with the minimum interval between two
// changes, on a test clock: what each request answers and where the camera
// ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Products/Client/ClientLib/Devices/AppCameraActivity.h"

namespace {

constexpr KelInt64 kMs = 1000000;
constexpr KelInt64 kInterval = 500 * kMs;

// One step: at ms, 's' start, 'p' stop, 'S'/'P' the same while leaving the
// conference, 't' the interval's timer ends, 'x' an invalid activity.
struct Step {
    KelInt64 ms;
    char what;
    KelUint32 result;  // the request's result code; ignored for 't'
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    KelUint32 camera;  // where the camera ends
};

TEST(AppCameraActivityTest, TheLastRequestWinsAndRepeatsWhileWaitingAreIgnored) {
    const std::vector<Case> cases = {
        {"two starts 100 ms apart, a third while waiting", {{0, 's', 4}, {100, 's', 4}, {200, 's', 1}, {600, 't', 0}},
         kCameraActivityStart},
        {"stop, start too soon, stop: stays stopped", {{0, 'p', 4}, {100, 's', 4}, {200, 'p', 4}, {600, 't', 0}},
         kCameraActivityStop},
        {"start, stop too soon, start: stays started", {{0, 's', 4}, {100, 'p', 4}, {200, 's', 4}, {600, 't', 0}},
         kCameraActivityStart},
        {"a cancelled change asked for again waits for the same timer",
         {{0, 'p', 4}, {100, 's', 4}, {200, 'p', 4}, {300, 's', 4}, {600, 't', 0}}, kCameraActivityStart},
        {"a stop repeated while waiting answers 2", {{0, 's', 4}, {100, 'p', 4}, {150, 'p', 2}, {600, 't', 0}},
         kCameraActivityStop},
        {"changes far enough apart happen at once", {{0, 's', 4}, {600, 'p', 4}, {1200, 's', 4}}, kCameraActivityStart},
        {"leaving changes at once and drops a waiting change",
         {{0, 's', 4}, {100, 'p', 4}, {200, 'S', 4}, {250, 'P', 4}, {600, 't', 0}}, kCameraActivityStop},
        {"an unknown activity", {{0, 'x', 3}}, kCameraActivityNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppCameraActivity_ a;
        AppCameraActivityInit(&a);
        KelUint32 camera = kCameraActivityNone;
        const KelInt64 base = 10000 * kMs;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(std::string(1, s.what) + " at " + std::to_string(s.ms));
            const KelInt64 now = base + s.ms * kMs;
            if (s.what == 't') {
                const KelUint32 due = AppCameraActivityDue(&a);
                if (due != kCameraActivityNone) {
                    AppCameraActivityDone(&a, due, now);
                    camera = due;
                }
                continue;
            }
            const KelUint32 activity = s.what == 's' || s.what == 'S'   ? kCameraActivityStart
                                       : s.what == 'p' || s.what == 'P' ? kCameraActivityStop
                                                                        : 7u;
            const bool leaving = s.what == 'S' || s.what == 'P';
            const AppCameraDecision_ d = AppCameraActivityRequest(&a, activity, now, kInterval, leaving);
            EXPECT_EQ(AppCameraActivityResult(d, activity), s.result);
            if (d == kCameraDecisionActNow) {
                AppCameraActivityDone(&a, activity, now);
                camera = activity;
            }
        }
        EXPECT_EQ(camera, c.camera);
        EXPECT_FALSE(a.waiting);
    }
}

// The first change acts at once even when the monotonic clock, which counts
// from the machine's start, is younger than the interval; the second keeps
// its distance from the first.
TEST(AppCameraActivityTest, TheFirstChangeActsAtOnceOnAYoungClock) {
    AppCameraActivity_ a;
    AppCameraActivityInit(&a);
    const KelInt64 now = 100 * kMs;
    AppCameraDecision_ d = AppCameraActivityRequest(&a, kCameraActivityStart, now, kInterval, false);
    ASSERT_EQ(d, kCameraDecisionActNow);
    AppCameraActivityDone(&a, kCameraActivityStart, now);
    d = AppCameraActivityRequest(&a, kCameraActivityStop, now + 100 * kMs, kInterval, false);
    EXPECT_EQ(d, kCameraDecisionDelay);
    EXPECT_EQ(AppCameraActivityDue(&a), kCameraActivityStop);
}

}  // namespace
