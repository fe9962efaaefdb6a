// The camera's start and stop commands on the core's test clock: a change
// within the interval waits on the delayed thread, whose end event carries
// out what the user asked last; leaving states act at once; refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Media/AppCameraControl.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;
// RunState has no user data argument, so the state it reports lives at namespace scope. It is
// atomic because the delayed thread may read it while the test thread writes it.
std::atomic<KelInt32> runState{TALVO_CLIENT_RUN_STATE_STARTED};
KelInt32 RunState(void) { return runState.load(); }

class CameraControl : public ::testing::Test {
  protected:
    CameraControl() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        // From here the control's time moves only through Advance, so 100 ms or 500 ms between
        // requests are exact however slowly the test runs.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        runState = TALVO_CLIENT_RUN_STATE_STARTED;
        logic_.allocator = KelMallocAllocatorGet();
        logic_.runState = RunState;
        logic_.outEventCb = [](uint32_t event, const void *, uint32_t, void *self) {
            static_cast<CameraControl *>(self)->out_.push_back(event);
        };
        logic_.outEventCbData = this;
        ASSERT_NE(KelQueueConstruct(&logic_.eventQueue, kAppLogicQueueCapacity, logic_.allocator), nullptr);
        logic_.started = true;
        AppCameraControlInit(&control_, &logic_);
        control_.intervalMs = [] { return KelUint32{500}; };
        control_.frameworkData = this;
        control_.hasCamera = [](void *self) { return KelBool{static_cast<CameraControl *>(self)->camera_}; };
        // The attempt is recorded even when startWorks_ makes it fail, so calls_ lists what the
        // control tried and running_ what came of it.
        control_.startVideo = [](void *self) {
            auto *t = static_cast<CameraControl *>(self);
            t->calls_.push_back("start");
            t->running_ = t->startWorks_;
            return KelBool{t->startWorks_};
        };
        control_.stopVideo = [](void *self) {
            auto *t = static_cast<CameraControl *>(self);
            t->calls_.push_back("stop");
            t->running_ = false;
        };
    }
    void TearDown() override {
        // This has to come before the destruct: nothing advances the test clock any more, so a
        // thread still waiting out its interval ends only by seeing a run state other than
        // started.
        runState = TALVO_CLIENT_RUN_STATE_STARTED + 1;  // a waiting thread ends
        AppCameraControlDestruct(&control_);
        logic_.started = false;
        KelQueueStop(&logic_.eventQueue);
        apptest::ForEachQueued(&logic_, [](AppLogicEvent_ *) {});
        KelQueueDestruct(&logic_.eventQueue);
        KelTimeSetTestClock_(false, 0);
    }
    void Advance(int ms) { KelTimeAdvanceTestClock_(KelTimeMsecs(ms)); }
    // Lets the interval pass and hands the delayed thread's event to the
    // control as the event thread would; the code it queued.
    KelUint32 RunOutTheInterval() {
        Advance(500);
        KelUint32 code = 0;
        // WaitFor polls in real time because the event comes from another thread, while the test
        // clock stands still after the one advance. A code of 0 means nothing has arrived yet.
        // After 30 s the expectation fails and 0 is returned.
        EXPECT_TRUE(apptest::WaitFor([&] {
            apptest::ForEachQueued(&logic_, [&](AppLogicEvent_ *e) {
                EXPECT_EQ(e->source, EVENT_SOURCE_INTERNAL);
                code = e->code;
                AppCameraControlOnDelayed(&control_, e->code);
            });
            return code != 0;
        }));
        return code;
    }

    // Declared before the logic and the control, so it is built first and destroyed last.
    keltest::LogCapture log_;
    AppLogic_ logic_;
    AppCameraControl_ control_;
    bool camera_ = true, startWorks_ = true, running_ = false;
    std::vector<std::string> calls_;
    std::vector<uint32_t> out_;
};

// The clock runs 0 ms start, 100 ms start (100 < 500, so delayed), then a third start that is
// refused with 1. The delayed start runs at 600 ms. The stop at 700 ms is delayed too, although
// 700 ms have passed since the first start, because only 100 have passed since the delayed one.
TEST_F(CameraControl, ASecondStartWithinTheIntervalWaitsAndARepeatIsIgnored) {
    EXPECT_EQ(LogicStartStopCamera(&control_, kCameraActivityStart), 4u);
    Advance(100);
    // The result is 4 whether the change is made at once or put off, so calls_ and the log are
    // what tell the two apart.
    EXPECT_EQ(LogicStartStopCamera(&control_, kCameraActivityStart), 4u);
    EXPECT_EQ(log_.Count("Starting camera is delayed as time between previous start/stop was less than minimum"), 1u);
    EXPECT_EQ(LogicStartStopCamera(&control_, kCameraActivityStart), 1u);
    EXPECT_EQ(log_.Count("Ignoring request to start camera as a start activity is pending"), 1u);
    EXPECT_EQ(calls_, (std::vector<std::string>{"start"}));
    EXPECT_EQ(RunOutTheInterval(), kAppInternalEventDelayedStartCamera);
    EXPECT_EQ(calls_, (std::vector<std::string>{"start", "start"}));
    // The interval counts from the delayed change.
    Advance(100);
    EXPECT_EQ(LogicStartStopCamera(&control_, kCameraActivityStop), 4u);
    EXPECT_EQ(RunOutTheInterval(), kAppInternalEventDelayedStopCamera);
    EXPECT_EQ(calls_, (std::vector<std::string>{"start", "start", "stop"}));
    EXPECT_TRUE(out_.empty());
}

// The user's last request counts while a change waits: stop, start
// (delayed), stop leaves the camera stopped; start (delayed) then stop then
// start ends started.
TEST_F(CameraControl, TheLastRequestWhileWaitingCounts) {
    // In the first row the stop at 0 ms acts, the start at 100 ms is delayed and the stop at 200
    // ms replaces it. The camera is already stopped when the interval ends, so no second call
    // follows. With one more start at 300 ms the last wish differs from the camera's state, and a
    // start follows.
    struct Case {
        std::vector<KelUint32> requests;  // 100 ms apart, after a first change
        KelUint32 first;
        std::vector<std::string> calls;
        bool running;
    } cases[] = {
        {{kCameraActivityStart, kCameraActivityStop}, kCameraActivityStop, {"stop"}, false},
        {{kCameraActivityStart, kCameraActivityStop, kCameraActivityStart}, kCameraActivityStop, {"stop", "start"}, true},
        {{kCameraActivityStop, kCameraActivityStart}, kCameraActivityStart, {"start"}, true},
        {{kCameraActivityStop, kCameraActivityStart, kCameraActivityStop}, kCameraActivityStart, {"start", "stop"}, false},
    };
    for (const Case &c : cases) {
        // Each row begins with a fresh control. The interval is set again after the init, while
        // the start and stop hooks from SetUp must outlast it, since the expected calls go through
        // them.
        AppCameraControlInit(&control_, &logic_);
        control_.intervalMs = [] { return KelUint32{500}; };
        // More than the 500 ms interval, so the row's first change acts at once.
        Advance(1000);
        calls_.clear();
        EXPECT_EQ(LogicStartStopCamera(&control_, c.first), 4u);
        for (KelUint32 r : c.requests) {
            Advance(100);
            // Each request reverses the one before it, so none is refused with 1 as a repeat.
            EXPECT_EQ(LogicStartStopCamera(&control_, r), 4u);
        }
        // The delayed event must arrive even in the rows where it leads to no further call;
        // otherwise the wait fails.
        RunOutTheInterval();
        EXPECT_EQ(calls_, c.calls) << c.requests.size() << " requests after " << c.first;
        EXPECT_EQ(running_, c.running);
    }
}

TEST_F(CameraControl, LeavingActsAtOnceAndRefusalsSayWhy) {
    logic_.state = APP_STATE_LEAVING;
    EXPECT_EQ(LogicStartStopCamera(&control_, kCameraActivityStart), 4u);
    Advance(100);
    // Only 100 ms after the start, this stop would be delayed in another state; here it shows in
    // calls_ without the interval running out.
    EXPECT_EQ(LogicStartStopCamera(&control_, kCameraActivityStop), 4u);
    EXPECT_EQ(calls_, (std::vector<std::string>{"start", "stop"}));

    logic_.state = APP_STATE_IDLE;
    // Past the interval again, so the next start is tried at once and its failure comes back as
    // the result 0 instead of being put off.
    Advance(1000);
    startWorks_ = false;
    EXPECT_EQ(LogicStartStopCamera(&control_, kCameraActivityStart), 0u);
    EXPECT_EQ(LogicStartStopCamera(&control_, 7), 3u);
    EXPECT_EQ(log_.Count("Invalid camera activity"), 1u);
    camera_ = false;
    // Without a camera even a valid activity is refused, with the same result as an unknown one;
    // the log lines tell them apart.
    EXPECT_EQ(LogicStartStopCamera(&control_, kCameraActivityStop), 3u);
    EXPECT_EQ(log_.Count("Invalid parameters"), 1u);
}

}  // namespace
