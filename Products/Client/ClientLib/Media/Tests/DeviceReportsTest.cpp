// Lost-device reports on the core's test clock: the report after the report
// time (601), the selection looked at 3 s after the loss (602), nothing for a
// device back in time, the kiosk device's state change, the 17th loss that
// finds no slot. The test plays the event thread: it takes each report
// thread's end event off the logic's queue and frees the thread.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Media/AppDeviceReports.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;
// The library's run state as the report threads ask it.
std::atomic<KelInt32> libraryRunState{TALVO_CLIENT_RUN_STATE_STARTED};
// Handed to the logic as its run-state question and asked from the report threads while the test
// changes the answer, hence the atomic behind it.
KelInt32 RunState(void) { return libraryRunState.load(); }
// Leaves a value that is not the started one; SetUp restores it, as the variable is shared by the
// tests.
void StopLibrary() { libraryRunState = TALVO_CLIENT_RUN_STATE_STARTED + 1; }

using apptest::WaitFor;

// What the test's device selection answers.
struct Selection {
    KelUint32 reportTime = 500;
    KelUint32 method = 0;
    // APP_SELECTED_NAMED goes with selectedName; with the other two answers the 602 report says
    // that no replacement was found.
    KelUint32 selected = APP_SELECTED_NONE;
    std::string selectedName;
    std::string kioskName;
};

// One out-event flattened for comparison; fields that an event does not carry stay 0 or empty.
struct Out {
    KelUint32 event;
    KelUint32 type;
    KelUint32 found;  // 602: replacement found; 202100: the change
    std::string names;
    bool operator==(const Out &) const = default;
};
// GoogleTest uses this when a comparison fails; a replacement prints as 602/1/1/Desk Speaker>USB
// Speaker.
void PrintTo(const Out &o, std::ostream *os) { *os << o.event << "/" << o.type << "/" << o.found << "/" << o.names; }

// Runs the report threads against a clock that moves only when the test moves it. A loss starts a
// thread that waits on that clock, sends through OutEvent and leaves an end event in the logic's
// queue, where TakeEnds() collects it. At() therefore decides which deadlines have come, and
// WaitFor() bridges the real time a woken thread needs.
class DeviceReports : public ::testing::Test {
  protected:
    DeviceReports() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        KelTimeSetTestClock_(true, KelTimeSecs(100));
        logic_.allocator = KelMallocAllocatorGet();
        libraryRunState = TALVO_CLIENT_RUN_STATE_STARTED;
        logic_.runState = RunState;
        logic_.outEventCb = &DeviceReports::OutEvent;
        logic_.outEventCbData = this;
        ASSERT_NE(KelQueueConstruct(&logic_.eventQueue, kAppLogicQueueCapacity, logic_.allocator), nullptr);
        logic_.started = true;
        ASSERT_NE(AppDeviceReportsConstruct(&reports_, &logic_, logic_.allocator), nullptr);
        // The reports ask about the selection through these hooks. selection_ has no lock, so the
        // tests change it while no report thread is running.
        reports_.sourceData = &selection_;
        reports_.reportTimeMs = [](void *s) { return static_cast<Selection *>(s)->reportTime; };
        reports_.selectionMethod = [](void *s) { return static_cast<Selection *>(s)->method; };
        reports_.selectedDevice = [](KelUint32, char *name, KelSizeT size, void *s) {
            auto *sel = static_cast<Selection *>(s);
            snprintf(name, size, "%s", sel->selectedName.c_str());
            return sel->selected;
        };
        // An exact, case-sensitive match; an empty kioskName matches no named device.
        reports_.isKioskDevice = [](KelUint32, const char *name, void *s) {
            return KelBool{static_cast<Selection *>(s)->kioskName == name};
        };
    }
    // A waiting thread sleeps until the test clock moves, so the library is marked stopped first
    // and the clock then pushed 10 s on, past the longest wait used here (4 s). After that the
    // reports are destructed, and the queue that takes the threads' end events is emptied and
    // destructed behind them.
    void TearDown() override {
        logic_.started = false;
        StopLibrary();
        KelTimeAdvanceTestClock_(KelTimeSecs(10));
        AppDeviceReportsDestruct(&reports_);
        KelQueueStop(&logic_.eventQueue);
        void *item = nullptr;
        // A stopped queue still hands out what is left, answering KEL_QUEUE_POP_STOPPED; a null
        // item marks the end.
        while (KelQueueTryPop(&logic_.eventQueue, &item) == KEL_QUEUE_POP_STOPPED && item != nullptr) {
            AppLogicReleaseEvent_(&logic_, static_cast<AppLogicEvent_ *>(item));
        }
        KelQueueDestruct(&logic_.eventQueue);
        KelTimeSetTestClock_(false, 0);
    }
    // Called on the report threads, so the record is built locally and the lock taken for the push
    // alone. A payload whose length does not fit its event leaves type 0, which none of the
    // expected reports has.
    static void OutEvent(uint32_t event, const void *data, uint32_t length, void *self) {
        auto *t = static_cast<DeviceReports *>(self);
        Out o{event, 0, 0, ""};
        if (event == TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED && length == 4) {
            memcpy(&o.type, data, 4);
        } else if (event == TALVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED &&
                   length == sizeof(TalvoClientOutEventDeviceSelectionChanged_)) {
            const auto *r = static_cast<const TalvoClientOutEventDeviceSelectionChanged_ *>(data);
            o = {event, r->deviceType, r->replacementFound, std::string(r->previousName) + ">" + r->selectedName};
        } else if (event == TALVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED &&
                   length == sizeof(TalvoClientPrivateOutEventKioskDeviceStateChanged_)) {
            const auto *r = static_cast<const TalvoClientPrivateOutEventKioskDeviceStateChanged_ *>(data);
            o = {event, r->deviceType, r->change, r->name};
        }
        std::lock_guard<std::mutex> lock(t->mutex_);
        t->out_.push_back(o);
    }
    // Returns a copy, since a report thread may push while the caller compares; nothing is
    // cleared.
    std::vector<Out> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }
    // The event thread's part: n report threads' end events.
    void TakeEnds(int n) {
        for (int i = 0; i < n; ++i) {
            void *item = nullptr;
            ASSERT_TRUE(WaitFor([&] { return KelQueueTryPop(&logic_.eventQueue, &item) == KEL_QUEUE_POP_OK; }));
            auto *event = static_cast<AppLogicEvent_ *>(item);
            ASSERT_EQ(event->code, kAppInternalEventDeviceReportThreadEnd);
            // The event's data holds a pointer to the report's record, so the pointer is copied
            // out before the event is released and then given back to the reports.
            AppDeviceReport_ *record = nullptr;
            memcpy(&record, event->data, sizeof record);
            AppLogicReleaseEvent_(&logic_, event);
            AppDeviceReportThreadEnded(&reports_, record);
        }
    }
    // Moves the test clock to ms after the start of the test.
    void At(KelInt64 ms) {
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        const KelTime target = KelTimeSecs(100) + KelTimeMsecs(ms);
        // Forward only: At(500) brings the clock to 100.5 s, and a time already passed changes
        // nothing.
        if (target > now) {
            KelTimeAdvanceTestClock_(target - now);
        }
    }

    keltest::LogCapture log_;
    AppLogic_ logic_;
    AppDeviceReports_ reports_;
    Selection selection_;
    std::mutex mutex_;
    std::vector<Out> out_;
};

constexpr KelUint32 k601 = TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED;
constexpr KelUint32 k602 = TALVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED;
constexpr KelUint32 kKiosk = TALVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED;

TEST_F(DeviceReports, LostDeviceReportedAfterTheReportTimeAndItsReplacementAfterThreeSeconds) {
    struct Case {
        const char *what;
        KelUint32 reportTime;
        KelUint32 method;
        KelUint32 selected;
        const char *selectedName;
        const char *kiosk;
        KelInt64 backAt;  // ms after the loss it comes back, or -1
        std::vector<Out> first;   // by the report time
        std::vector<Out> second;  // by 3 s (or the report time when later)
    } cases[] = {
        {"replaced", 500, 0, APP_SELECTED_NAMED, "USB Speaker", "", -1, {{k601, 1, 0, ""}},
         {{k601, 1, 0, ""}, {k602, 1, 1, "Desk Speaker>USB Speaker"}}},
        {"back in time", 500, 0, APP_SELECTED_NAMED, "USB Speaker", "", 200, {}, {}},
        {"same name selected after", 500, 0, APP_SELECTED_NAMED, "desk speaker", "", -1, {{k601, 1, 0, ""}},
         {{k601, 1, 0, ""}}},
        {"nothing selected", 500, 0, APP_SELECTED_NONE, "", "", -1, {{k601, 1, 0, ""}},
         {{k601, 1, 0, ""}, {k602, 1, 0, "Desk Speaker>"}}},
        {"selected without a name", 500, 0, APP_SELECTED_NO_NAME, "", "", -1, {{k601, 1, 0, ""}},
         {{k601, 1, 0, ""}, {k602, 1, 0, "Desk Speaker>"}}},
        {"kiosk device", 500, 1, APP_SELECTED_NAMED, "USB Speaker", "Desk Speaker", -1,
         {{k601, 1, 0, ""}, {kKiosk, 1, 1, "Desk Speaker"}}, {{k601, 1, 0, ""}, {kKiosk, 1, 1, "Desk Speaker"}}},
        {"report time past 3 s", 4000, 0, APP_SELECTED_NAMED, "USB Speaker", "", -1, {{k601, 1, 0, ""}},
         {{k601, 1, 0, ""}, {k602, 1, 1, "Desk Speaker>USB Speaker"}}},
    };
    // Where the row starts on the clock. A row with a 500 ms report time takes 3000 + 1000 ms, so
    // the seventh starts at 24000.
    KelInt64 base = 0;
    for (const Case &c : cases) {
        selection_ = {c.reportTime, c.method, c.selected, c.selectedName, c.kiosk};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out_.clear();
        }
        // The last argument asks for the look at the selection too; with false, as in the next
        // test, the thread is done at the report time.
        ASSERT_TRUE(ReportDeviceChangeAndSelectionChange(&reports_, TALVO_CLIENT_DEVICE_TYPE_SPEAKER, "Desk Speaker",
                                                         true))
            << c.what;
        if (c.backAt >= 0) {
            // Back 200 ms after a loss that is due at 500, its name in capitals: the match ignores
            // case, and both reports fall away.
            At(base + c.backAt);
            EXPECT_TRUE(UpdateDeviceRemovedDataWithDeviceAddedBack(&reports_, TALVO_CLIENT_DEVICE_TYPE_SPEAKER,
                                                                   "DESK SPEAKER"))
                << c.what;
        }
        // The selection is looked at after 3 s, or at the report time when that is later: 500
        // gives 3000, while 4000 gives 4000, where 601 and 602 come together.
        const KelInt64 second = std::max<KelInt64>(c.reportTime, 3000);
        At(base + c.reportTime - 1);
        EXPECT_TRUE(Events().empty()) << c.what;  // its deadline has not come
        At(base + c.reportTime);
        if (!c.first.empty()) {
            ASSERT_TRUE(WaitFor([&] { return Events().size() >= c.first.size(); })) << c.what;
        }
        if (second > c.reportTime) {
            // At 2999 ms the first report must still stand alone.
            At(base + second - 1);
            ASSERT_TRUE(WaitFor([&] { return Events().size() >= c.first.size(); }));
            EXPECT_EQ(Events(), c.first) << c.what;
        }
        At(base + second);
        ASSERT_NO_FATAL_FAILURE(TakeEnds(1)) << c.what;  // the thread has ended: all it sends is sent
        EXPECT_EQ(Events(), c.second) << c.what;
        base += second + 1000;
        At(base);
    }
    // A device back after its report.
    EXPECT_FALSE(UpdateDeviceRemovedDataWithDeviceAddedBack(&reports_, TALVO_CLIENT_DEVICE_TYPE_SPEAKER,
                                                            "Desk Speaker"));
    EXPECT_EQ(log_.Count("speaker Desk Speaker is added back after reporting device lost event"), 1u);
}

// There is room for 16 losses at a time. The 17th is still accepted and gets a thread, which ends
// without a report.
TEST_F(DeviceReports, SeventeenthLossFindsNoSlotAndAStopEndsTheWaits) {
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(ReportDeviceChangeAndSelectionChange(&reports_, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                                                         ("Mic " + std::to_string(i)).c_str(), false));
    }
    At(500);
    // Seventeen ends for sixteen reports: the thread without a slot posts its end as well.
    ASSERT_NO_FATAL_FAILURE(TakeEnds(17));
    std::vector<Out> expected;
    for (int i = 0; i < 16; ++i) {
        expected.push_back({k601, 2, 0, ""});
    }
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(log_.Count("Sending devices changed report for Mic 16"), 0u);
    // A library that stops ends the waiting threads without a report.
    ASSERT_TRUE(ReportDeviceChangeAndSelectionChange(&reports_, TALVO_CLIENT_DEVICE_TYPE_CAMERA, "Cam", true));
    // Stopped before the clock moves: the camera was lost at 500, so At(1000) is its deadline, and
    // a library still running would get the report.
    StopLibrary();
    At(1000);
    ASSERT_TRUE(WaitFor(
        [&] { return log_.Count("Device change monitoring thread is existing as TalvoClient is stopped") == 1; }));
    EXPECT_EQ(Events().size(), 16u);
}

// No report thread takes part: the change is queued before the call returns, so a single pop finds
// it without waiting.
TEST_F(DeviceReports, SystemDefaultChangesAreQueuedForTheEventThread) {
    const std::string longName(200, 'n');
    ASSERT_TRUE(TalvoClientReportOSDefaultDeviceChange(&logic_, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, longName.c_str()));
    void *item = nullptr;
    ASSERT_EQ(KelQueueTryPop(&logic_.eventQueue, &item), KEL_QUEUE_POP_OK);
    auto *event = static_cast<AppLogicEvent_ *>(item);
    EXPECT_EQ(event->source, EVENT_SOURCE_CALLBACK);
    EXPECT_EQ(event->code, kAppCallbackEventOsDefaultDeviceSelectionChanged);
    // 4 bytes of type and 128 of name: the 200 characters are cut to 127 and a terminator.
    ASSERT_EQ(event->length, 132u);
    const auto *change = static_cast<const AppOsDefaultDeviceChange_ *>(event->data);
    EXPECT_EQ(change->type, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE);
    EXPECT_EQ(std::string(change->name), longName.substr(0, 127));
    AppLogicReleaseEvent_(&logic_, event);
    // A logic that is not running refuses it.
    logic_.started = false;
    EXPECT_FALSE(TalvoClientReportOSDefaultDeviceChange(&logic_, TALVO_CLIENT_DEVICE_TYPE_SPEAKER, "x"));
    EXPECT_EQ(log_.Count("OnEvent() returned error for APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED!"), 1u);
}

}  // namespace
