// The screen manager's callbacks and the logic's screen copy: what each
// callback queues while the logic is started or not, the shared screen
// pulled out during a call (the share stops, 2851) and outside one, and the
// copy a request reads (17 screens give 16, sizes as distances).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Media/AppScreenEvents.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;
// Global because the logic's runState hook takes no argument. RunState reads it on each call, so a
// test can change the state between two callbacks.
KelInt32 runState = TALVO_CLIENT_RUN_STATE_STARTED;
KelInt32 RunState(void) { return runState; }

struct Screen {
    std::string id, name;
    KelRectangle bounds, work;
    bool primary;
};
std::vector<Screen> manager;  // what the test's screen manager reports
// When false, GetScreens fails before it touches the output list.
bool managerAnswers = true;

// Answers from the manager list and ignores the manager pointer, which is why the fixture can pass
// null to AppScreenEventsInit.
KelBool GetScreens(KelScreenManager *, KelVector_KelScreen *out) {
    if (!managerAnswers) return false;
    for (const Screen &s : manager) {
        KelAllocator *heap = KelMallocAllocatorGet();
        KelString id, name, description;
        KelStringConstructCStr(&id, s.id.c_str(), heap);
        KelStringConstructCStr(&name, s.name.c_str(), heap);
        KelStringConstructDefault(&description, heap);
        KelScreen screen;
        // The two densities differ, 96 and 97, so that horizontal and vertical swapped in the copy
        // would be noticed.
        KelScreenConstruct(&screen, &id, &name, &description, &s.bounds, &s.work, 96, 97, s.primary, 0, heap);
        EXPECT_TRUE(KelVectorPushBack(out, &screen));
        KelScreenDestruct(&screen);
        KelStringDestruct(&id);
        KelStringDestruct(&name);
        KelStringDestruct(&description);
    }
    return true;
}

class ScreenEvents : public ::testing::Test {
  protected:
    ScreenEvents() : log_("debug@App", &StartApp, &StopApp) {}
    void SetUp() override {
        // These globals outlive a fixture, so each test puts them back before it starts.
        runState = TALVO_CLIENT_RUN_STATE_STARTED;
        manager.clear();
        managerAnswers = true;
        logic_.allocator = KelMallocAllocatorGet();
        logic_.runState = RunState;
        // A lambda without captures, as the callback is a plain function pointer; it finds the
        // fixture through outEventCbData, set just below.
        logic_.outEventCb = [](uint32_t event, const void *, uint32_t, void *self) {
            static_cast<ScreenEvents *>(self)->out_.push_back(event);
        };
        logic_.outEventCbData = this;
        ASSERT_NE(KelQueueConstruct(&logic_.eventQueue, kAppLogicQueueCapacity, logic_.allocator), nullptr);
        logic_.started = true;
        // The test's hooks are assigned after this call, so they replace whatever it set.
        // frameworkData comes back as the argument of stopScreenShare and must be this fixture.
        AppScreenEventsInit(&events_, &logic_, nullptr);
        events_.getScreens = GetScreens;
        events_.frameworkData = this;
        events_.stopScreenShare = [](void *self) { ++static_cast<ScreenEvents *>(self)->stops_; };
    }
    void TearDown() override {
        // Stopping comes first: a stopped queue takes no more events, so nothing can slip in
        // between the drain and the destruct.
        KelQueueStop(&logic_.eventQueue);
        Drain();
        KelQueueDestruct(&logic_.eventQueue);
    }
    // Empties the queue and returns the codes in queue order, so each call reports only what was
    // queued since the one before.
    std::vector<KelUint32> Drain() {
        std::vector<KelUint32> codes;
        apptest::ForEachQueued(&logic_, [&](AppLogicEvent_ *e) {
            EXPECT_EQ(e->source, EVENT_SOURCE_INTERNAL);
            codes.push_back(e->code);
        });
        return codes;
    }
    void AllThree(KelScreen *screen) {
        LogicOnScreenAddedEvent(nullptr, screen, &events_);
        LogicOnScreenChangedEvent(nullptr, screen, 1, &events_);
        LogicOnScreenRemovedEvent(nullptr, screen, &events_);
    }

    keltest::LogCapture log_;
    AppLogic_ logic_;
    AppScreenEvents_ events_;
    std::vector<KelUint32> out_;
    int stops_ = 0;
};

TEST_F(ScreenEvents, CallbacksQueueOnlyWhileTheLogicAndTheLibraryRun) {
    // The first two rows each switch off one of the two conditions, and neither alone is enough to
    // queue anything. With both on, the three events come in the order AllThree raises them, even
    // for a null screen.
    struct Case {
        const char *what;
        bool enabled;
        KelInt32 runState;
        std::vector<KelUint32> queued;
    } cases[] = {
        {"logic not started", false, TALVO_CLIENT_RUN_STATE_STARTED, {}},
        {"library stopping", true, TALVO_CLIENT_RUN_STATE_STARTED + 1, {}},
        {"both running", true, TALVO_CLIENT_RUN_STATE_STARTED,
         {kAppInternalEventScreenAdded, kAppInternalEventScreenChanged, kAppInternalEventScreenRemoved}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        events_.screenEventsEnabled = c.enabled;
        runState = c.runState;
        AllThree(nullptr);
        EXPECT_EQ(Drain(), c.queued);
    }
    // A stopped queue: each failure is a warning.
    KelQueueStop(&logic_.eventQueue);
    // Both conditions still hold from the last row, so the stopped queue is the only reason to
    // fail. A count of one also shows that the rows that queued nothing logged no such warning.
    AllThree(nullptr);
    EXPECT_EQ(log_.Count("Failed to send internal screen added event"), 1u);
    EXPECT_EQ(log_.Count("Failed to send internal screen changed event"), 1u);
    EXPECT_EQ(log_.Count("Failed to send internal screen removed event"), 1u);
}

TEST_F(ScreenEvents, PullingOutTheSharedScreenStopsTheShareOnlyInACall) {
    KelAllocator *heap = KelMallocAllocatorGet();
    KelScreen shared, other;
    KelScreenConstructDefault(&shared, heap);
    KelScreenConstructDefault(&other, heap);
    // Only the id is filled in, so the id is all that can identify the shared screen.
    KelStringAssignCStr(&shared.id, "HDMI-1");
    KelStringAssignCStr(&other.id, "DP-2");
    events_.screenEventsEnabled = true;
    struct Case {
        const char *what;
        KelUint32 state;
        KelScreen *removed;
        // A running total, not a count per row: 0, 0, 1, 1. The joining row leaves the share
        // active, which is why the same screen can still stop it in the row after.
        int stops;
    } cases[] = {
        {"another screen", APP_STATE_JOINED, &other, 0},
        {"while joining", APP_STATE_IDLE + 1, &shared, 0},
        {"in the call", APP_STATE_JOINED, &shared, 1},
        {"again once stopped", APP_STATE_JOINED, &shared, 1},
    };
    // Set once, before the loop. The third row ends the share, so the fourth removal of the same
    // screen finds nothing to stop.
    AppScreenEventsSetSharedScreen(&events_, "HDMI-1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        logic_.state = c.state;
        LogicOnScreenRemovedEvent(nullptr, c.removed, &events_);
        // The removal is queued in every row, whether or not it ends a share.
        EXPECT_EQ(Drain(), std::vector<KelUint32>{kAppInternalEventScreenRemoved});
        EXPECT_EQ(stops_, c.stops);
    }
    EXPECT_EQ(out_, std::vector<KelUint32>{TALVO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED});
    EXPECT_FALSE(events_.screenShareActive);
    EXPECT_EQ(log_.Count("Screen being shared is disconnected - stop sharing"), 1u);
    KelScreenDestruct(&shared);
    KelScreenDestruct(&other);
}

TEST_F(ScreenEvents, TheCopyKeepsSixteenScreensAndGivesSizesAsDistances) {
    for (int i = 0; i < 17; ++i) {
        const std::string n = std::to_string(i);
        // Rectangles are given as left, top, right, bottom. Screen 2 has the work area {200, 10,
        // 300, 50}, expected below as x 200, y 10, width 100, height 40.
        manager.push_back({"id" + n, "Screen " + n, {i * 100, 0, i * 100 + 100, 50}, {i * 100, 10, i * 100 + 100, 50}, i == 0});
    }
    // Width is |100 - 300| = 200 and height |50 - 200| = 150, while x and y stay at the stored 300
    // and 200 instead of moving to the smaller edge.
    manager[1].bounds = {300, 200, 100, 50};  // stored right to left, bottom to top
    auto *record = new TalvoClientRequestGetWindowsAndDesktops_{};
    // Not started: no copy, no screens.
    UpdateLocalScreenList(&events_);
    ASSERT_TRUE(OnGuiGetLocalScreens(&events_, record));
    EXPECT_EQ(record->numDesktops, 0u);

    events_.screenEventsEnabled = true;
    // A request reads the stored copy, not the manager, so the list has to be updated before the
    // new screens can show.
    UpdateLocalScreenList(&events_);
    ASSERT_TRUE(OnGuiGetLocalScreens(&events_, record));
    ASSERT_EQ(record->numDesktops, 16u);
    // The log gives the manager's 17, not the 16 kept. Being there once, it also shows that the
    // update before the start logged no count.
    EXPECT_EQ(log_.Count("KelScreen - Number of screens 17"), 1u);
    // The first sixteen are kept in the manager's order, so the last slot holds id15 and id16 is
    // dropped.
    EXPECT_STREQ(record->desktopIds[15], "id15");
    EXPECT_STREQ(record->desktopNames[0], "Screen 0");
    EXPECT_TRUE(record->desktopDensities[0].primary);
    EXPECT_FALSE(record->desktopDensities[1].primary);
    EXPECT_EQ(record->desktopDensities[2].horizontal, 96u);
    EXPECT_EQ(record->desktopDensities[2].vertical, 97u);
    const TalvoClientBounds_ b = record->desktopBounds[1];
    EXPECT_EQ(std::vector<int>({b.x, b.y, b.width, b.height}), std::vector<int>({300, 200, 200, 150}));
    const TalvoClientBounds_ w = record->desktopWorkAreas[2];
    EXPECT_EQ(std::vector<int>({w.x, w.y, w.width, w.height}), std::vector<int>({200, 10, 100, 40}));

    // A manager that cannot answer leaves the copy as it was.
    managerAnswers = false;
    UpdateLocalScreenList(&events_);
    ASSERT_TRUE(OnGuiGetLocalScreens(&events_, record));
    EXPECT_EQ(record->numDesktops, 16u);
    // Once the manager answers again, the shorter list replaces the old one whole: 16 becomes 2,
    // with nothing left over from before.
    manager.resize(2);
    managerAnswers = true;
    UpdateLocalScreenList(&events_);
    ASSERT_TRUE(OnGuiGetLocalScreens(&events_, record));
    EXPECT_EQ(record->numDesktops, 2u);
    delete record;
}

}  // namespace
