// The event thread's handling of microphones and speakers that come and go,
// against a private PulseAudio server and the real device-selection manager
// in a private configuration: an arrival raises 601 (and 600 when nothing of
// the kind is applied), a removal of a device outside the chosen pair keeps
// the pair, a removal of the chosen device leaves the choice to the rules.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestV4l2Script.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Media/AppAudioSelect.h"
#include "Products/Client/ClientLib/Media/AppDeviceListEvents.h"
#include "Products/Client/ClientLib/Media/AppEchoCoupling.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"
#include "Products/Client/ClientLib/Media/Tests/DeviceServicesTestSupport.h"

namespace {

using apptest::Out;

// Calls the device-list, system-default and echo-watch handlers directly and checks what they
// send, choose and call back. SetUp starts the core managers over scripted cameras and the sound
// server's devices, fills the selection manager from them and points the handlers' hooks at
// recorders in the fixture. A list test then changes a device, waits until the core manager's
// count shows it, passes a hand-built record to the handler and compares TakeOut(), Selected() and
// the recorded calls. The wait comes before the handler because the manager learns of the change
// on its own time.
class DeviceListEventsBase : public apptest::DeviceLogicBase {
  protected:
    DeviceListEventsBase() : DeviceLogicBase("kel-devlist") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DeviceLogicBase::SetUp());
        // Plugged before the camera manager starts, so the tests begin with three cameras:
        // removing one is awaited as 2, plugging another as 3. The first entry fixes the list's
        // type and the plain braces convert to it.
        for (auto [file, card, bus] : {std::tuple{"video0", "Cam A", "usb-1"}, {"video2", "Cam B", "usb-2"},
                                       {"video4", "Cam C", "usb-3"}}) {
            Plug(file, card, bus);
        }
        ASSERT_TRUE(KelDeviceManagerInitialize());
        KelVideoCapturerManagerConstruct(&cameras_);
        KelAudioCapturerManagerConstruct(&mics_);
        KelAudioPlaybackManagerConstruct(&speakers_);
        ASSERT_TRUE(KelAudioCapturerManagerStart(&mics_, nullptr, nullptr));
        ASSERT_TRUE(KelAudioPlaybackManagerStart(&speakers_, nullptr, nullptr));
        ASSERT_TRUE(KelVideoCapturerManagerStart(&cameras_, nullptr, nullptr));
        // Set after the last start succeeded; TearDown stops and destructs on this flag, so it
        // never touches a manager that was not constructed.
        started_ = true;
        events_.logic = &logic_;
        events_.managers = {&cameras_, &mics_, &speakers_};
        events_.reports = &reports_;
        events_.hookData = this;
        // The lambdas capture nothing and reach the fixture through hookData, which comes back as
        // self. The kind indexes applied_, which has room for 0 to 3.
        events_.applied = [](KelUint32 kind, void *self) {
            return KelBool{static_cast<DeviceListEventsBase *>(self)->applied_[kind]};
        };
        events_.refreshLocalList = [](KelUint32 kind, void *self) {
            static_cast<DeviceListEventsBase *>(self)->refreshed_.push_back(kind);
        };
        events_.selectCamera = [](void *self) { return static_cast<DeviceListEventsBase *>(self)->cameraChoice_; };
        events_.restartPreview = [](void *self) { ++static_cast<DeviceListEventsBase *>(self)->previewRestarts_; };
        // The selection, suppressor and volume hooks write into one list, so comparing hooks_
        // checks the order of the calls as well as which ones came.
        events_.selectAudio = [](KelUint32 kind, void *self) {
            static_cast<DeviceListEventsBase *>(self)->hooks_.push_back("select " + std::to_string(kind));
        };
        events_.resetEchoSuppressor = [](KelUint32 which, void *self) {
            static_cast<DeviceListEventsBase *>(self)->hooks_.push_back("reset " + std::to_string(which));
        };
        events_.applyMicrophoneVolume = [](void *self) {
            static_cast<DeviceListEventsBase *>(self)->hooks_.push_back("volume");
        };
        ASSERT_TRUE(DeviceSelectionManagerInitialize(heap_, false));
        // Brings the started managers' devices into the selection manager, whose list Select()
        // searches.
        UpdateDeviceSelectionManager(&events_.managers, heap_, false);
    }
    void TearDown() override {
        if (started_) {
            // The selection manager goes first, then the managers stop before the first of them is
            // destructed, and the core's device manager, initialized before them, is shut down
            // after them.
            DeviceSelectionManagerUninitialize(heap_);
            KelAudioPlaybackManagerStop(&speakers_);
            KelAudioCapturerManagerStop(&mics_);
            KelVideoCapturerManagerStop(&cameras_);
            KelAudioCapturerManagerDestruct(&mics_);
            KelAudioPlaybackManagerDestruct(&speakers_);
            KelVideoCapturerManagerDestruct(&cameras_);
            KelDeviceManagerUninitialize();
        }
        DeviceLogicBase::TearDown();
    }

    // Looks the device up by name, as its index depends on what the server and the script offer.
    // Positions 0 to 29 are tried, empty ones skipped, and the first match is chosen. A name that
    // is not there fails the test but returns from this helper alone, so the caller runs on.
    void Select(KelUint32 kind, const char *name) {
        for (KelUint32 i = 0; i < 30; ++i) {
            const char *n = DeviceSelectionManagerGetDeviceNameAtIndex(kind, i);
            if (n != nullptr && strcmp(n, name) == 0) {
                ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kind, i, false));
                return;
            }
        }
        FAIL() << name << " is not in the selection manager's list";
    }
    std::string Selected(KelUint32 kind) {
        KelString s;
        KelStringConstructDefault(&s, heap_);
        DeviceSelectionManagerGetSelectedDeviceName(kind, &s);
        std::string out = KelStringGetCStr(&s);
        KelStringDestruct(&s);
        return out;
    }
    // Polls every 5 ms for the exact count and gives up after 30 s with false, which the callers'
    // ASSERT_TRUE turns into a failure.
    bool WaitForCameras(KelUint n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (KelVideoCapturerManagerGetNumOfCapturers(&cameras_) != n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool WaitForMics(KelUint n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (KelAudioCapturerManagerGetNumOfCapturers(&mics_) != n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Event 0 is an arrival and 1 a removal. The record is zeroed first and the name copied with
    // one byte to spare, so a name that fills the field still ends in a zero.
    AppDeviceEventRecord_ Record(KelUint32 event, const char *name, bool inCall = false) {
        AppDeviceEventRecord_ r{};
        r.event = event;
        strncpy(r.name, name, sizeof r.name - 1);
        r.inCall = inCall;
        return r;
    }

    bool started_ = false;
    AppDeviceListEvents_ events_;
    KelVideoCapturerManager cameras_{};
    KelUint32 cameraChoice_ = 0;
    int previewRestarts_ = 0;
    std::vector<std::string> hooks_;
    KelAudioCapturerManager mics_{};
    KelAudioPlaybackManager speakers_{};
    // Indexed by device kind: true tells the handlers that one of that kind is already applied,
    // which holds back the request to choose (600).
    bool applied_[4] = {};
    // One entry per refresh call, repeats kept, so its length also counts the handler's runs.
    std::vector<KelUint32> refreshed_;
};

using DeviceListEvents = keltest::WithPulseServer<DeviceListEventsBase>;

// One null source, TMic, goes through its whole life here: it arrives while a microphone is
// applied, is announced again with none applied, leaves unchosen, then comes back, is chosen and
// leaves once more. The steps share state, so their order matters.
TEST_F(DeviceListEvents, ArrivalsAreReportedAndRemovalsOutsideThePairKeepIt) {
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    // Neither the system's defaults nor the first of their lists, so the
    // rules alone would not pick them.
    Select(kMic, "Null0");
    Select(kSpk, "Speaker1");
    applied_[kMic] = true;
    // The server has sources of its own, so the waits count from what is there now.
    const KelUint before = KelAudioCapturerManagerGetNumOfCapturers(&mics_);
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=tmic", "description=TMic"}, &module));
    ASSERT_TRUE(WaitForMics(before + 1));
    auto added = Record(0, "TMic");
    ASSERT_TRUE(AppOnAudioDeviceListEvent(&events_, kAppCallbackEventAudioCapturerManager, &added));
    // Reported; a microphone is applied, so no request to choose one.
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kMic}}));
    EXPECT_EQ(Selected(kMic), "Null0");

    // Nothing applied and devices chosen automatically: 601, then 600.
    applied_[kMic] = false;
    // The same record again, with TMic already listed: what the handler sends depends on applied_,
    // not on the device being new.
    ASSERT_TRUE(AppOnAudioDeviceListEvent(&events_, kAppCallbackEventAudioCapturerManager, &added));
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kMic},
                                           {TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT, 0}}));

    // TMic, outside the chosen pair, unplugged: the pair stays.
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}));
    ASSERT_TRUE(WaitForMics(before));
    auto removed = Record(1, "TMic");
    ASSERT_TRUE(AppOnAudioDeviceListEvent(&events_, kAppCallbackEventAudioCapturerManager, &removed));
    EXPECT_EQ(Selected(kMic), "Null0");
    EXPECT_EQ(Selected(kSpk), "Speaker1");
    EXPECT_TRUE(TakeOut().empty());  // a loss waits for the report time
    // Three handler calls so far, two arrivals and one removal, and each refreshed the microphone
    // list.
    EXPECT_EQ(refreshed_, (std::vector<KelUint32>{kMic, kMic, kMic}));


    // The chosen microphone unplugged: the rules choose another.
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=tmic", "description=TMic"}, &module));
    ASSERT_TRUE(WaitForMics(before + 1));
    // The handler runs before Select(), which can choose TMic only when the selection manager
    // lists it.
    ASSERT_TRUE(AppOnAudioDeviceListEvent(&events_, kAppCallbackEventAudioCapturerManager, &added));
    Select(kMic, "TMic");
    // pactl prints the module's index with a line break behind it, which is cut off here: 25 and a
    // newline give 25. Without a line break the whole text is taken.
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}));
    ASSERT_TRUE(WaitForMics(before));
    ASSERT_TRUE(AppOnAudioDeviceListEvent(&events_, kAppCallbackEventAudioCapturerManager, &removed));
    // Which device follows depends on the rules and the server, so the test asks just for a
    // different, non-empty name.
    EXPECT_NE(Selected(kMic), "TMic");
    EXPECT_NE(Selected(kMic), "");
    TakeOut();

    // An event the managers do not have only refreshes.
    auto odd = Record(5, "X");
    ASSERT_TRUE(AppOnAudioDeviceListEvent(&events_, kAppCallbackEventAudioPlaybackManager, &odd));
    EXPECT_FALSE(AppOnAudioDeviceListEvent(&events_, kAppCallbackEventVideoCapturerManager, &odd));
}

TEST_F(DeviceListEvents, CameraChangesKeepTheChosenCameraAndAskForOneWhenNoneIsApplied) {
    const KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    Select(kCam, "Cam B");  // not the first, so the rules alone would not pick it
    // An unused camera unplugged: the choice stays.
    script_.Remove("video4");
    ASSERT_TRUE(WaitForCameras(2));
    auto removed = Record(1, "Cam C");
    ASSERT_TRUE(AppOnCameraListEvent(&events_, kAppCallbackEventVideoCapturerManager, &removed));
    EXPECT_EQ(Selected(kCam), "Cam B");
    EXPECT_TRUE(TakeOut().empty());

    // Plugged in: 601; 600 too when the choice gave no camera.
    struct Case {
        // The selectCamera hook's answer: 0 stands for a camera found, 30 for none, which adds the
        // request to choose.
        KelUint32 choice;
        std::vector<Out> out;
    } cases[] = {
        {0, {{TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kCam}}},
        {30, {{TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kCam}, {TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT, 0}}},
    };
    Plug("video6", "Cam D", "usb-4");
    ASSERT_TRUE(WaitForCameras(3));
    auto added = Record(0, "Cam D");
    for (const Case &c : cases) {
        cameraChoice_ = c.choice;
        ASSERT_TRUE(AppOnCameraListEvent(&events_, kAppCallbackEventVideoCapturerManager, &added));
        EXPECT_EQ(TakeOut(), c.out);
    }
    // The hook returns a number without touching the selection manager, so the chosen camera is
    // still the one set at the start.
    EXPECT_EQ(Selected(kCam), "Cam B");

    // The call's camera suspended: reported, the preview restarted.
    AppCameraStateRecord_ suspended{};
    suspended.state = 0;
    strncpy(suspended.name, "Cam B", sizeof suspended.name - 1);
    suspended.inCall = true;
    // A state change brings another record type than the list events, so the code and the record
    // have to match.
    ASSERT_TRUE(AppOnCameraListEvent(&events_, kAppCallbackEventVideoDeviceStateChange, &suspended));
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kCam}}));
    EXPECT_EQ(log_.Count("Cam B used for call is suspended"), 1u);
    EXPECT_EQ(previewRestarts_, 1);
    // Four handled calls: one removal, two arrivals and one suspension. The refused call below
    // comes after this check.
    EXPECT_EQ(refreshed_, (std::vector<KelUint32>{kCam, kCam, kCam, kCam}));
    EXPECT_FALSE(AppOnCameraListEvent(&events_, kAppCallbackEventAudioCapturerManager, &added));
}

// The change is handed over with its kind alone. The handler is expected to choose again, reset
// the suppressor in a joined call, set the volume for a microphone and send one report.
TEST_F(DeviceListEvents, ANewSystemDefaultIsAppliedAndReported) {
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    Select(kMic, TalvoClientDeviceSelectionManagerGetVirtualOSDefaultDeviceName());
    Select(kSpk, "Speaker1");
    // Neither device is a recommended headset, so echo cancellation stays on
    // and a joined call's suppressor is reset.
    ASSERT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    struct Case {
        const char *what;
        KelUint32 kind;
        KelUint32 state;
        // Listed in the order the calls must come. The two numbers count differently: select takes
        // the device kind (2 microphone, 1 speaker), while reset is given 1 for the microphone and
        // 2 for the speaker.
        std::vector<std::string> hooks;
    } cases[] = {
        {"microphone behind Same as system, idle", kMic, APP_STATE_IDLE, {"select 2", "volume"}},
        {"microphone in a call", kMic, APP_STATE_JOINED, {"select 2", "reset 1", "volume"}},
        {"speaker in a call", kSpk, APP_STATE_JOINED, {"select 1", "reset 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        logic_.state = c.state;
        hooks_.clear();
        AppOsDefaultDeviceChange_ change{};
        change.type = c.kind;
        ASSERT_TRUE(AppOnOsDefaultDeviceChanged(&events_, &change));
        EXPECT_EQ(hooks_, c.hooks);
        EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, c.kind}}));
    }
    EXPECT_EQ(log_.Count("Sending OS devices changed report for microphone"), 2u);
}

// The echo-coupling watch follows the chosen pair: a change of either
// device, or echo cancellation turned on again, begins it anew (a detection
// under way forgotten); the same pair keeps it; echo cancellation off and
// the statistics' end stop it.
TEST_F(DeviceListEvents, TheEchoCouplingWatchFollowsTheChosenPair) {
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    AppStatistics_ stats;
    AppEchoCoupling_ echo;
    ASSERT_NE(AppEchoCouplingConstruct(&echo, &stats, heap_), nullptr);
    Select(kMic, "Mic0");
    Select(kSpk, "Speaker0");
    ASSERT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    EnableAudioEchoCouplingMonitoring(&echo);

    // A snapshot of the watch; the defaulted comparison covers all five members, the names by
    // their text.
    struct Watch {
        bool on;
        bool detected;
        KelUint32 seconds;
        std::string mic, speaker;
        bool operator==(const Watch &) const = default;
    };
    const auto now = [&] {
        return Watch{stats.echoDetectionEnabled.load(), stats.echoDetected.load(), stats.echoSeconds.load(),
                     echo.micName, echo.speakerName};
    };
    EXPECT_EQ(now(), (Watch{true, false, 0, "Mic0", "Speaker0"}));

    // The steps build on one another: the microphone step still expects Speaker1 from the step
    // before, and echo cancellation turned on again finds Null0 and Speaker1 because the selection
    // outlived the pause.
    struct Step {
        const char *what;
        std::function<void()> change;
        Watch after;
    } steps[] = {
        {"the same pair keeps a detection under way", [] {}, {true, true, 2, "Mic0", "Speaker0"}},
        {"another speaker", [&] { Select(kSpk, "Speaker1"); }, {true, false, 0, "Mic0", "Speaker1"}},
        {"another microphone", [&] { Select(kMic, "Null0"); }, {true, false, 0, "Null0", "Speaker1"}},
        {"echo cancellation off", [] { DeviceSelectionManagerSetAudioSetting(false, true, false); },
         {false, false, 0, "", ""}},
        {"echo cancellation on again", [] { DeviceSelectionManagerSetAudioSetting(true, true, false); },
         {true, false, 0, "Null0", "Speaker1"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // What the statistics thread had counted for the watched pair.
        stats.echoSeconds = 2;
        // Set before every step, so that a watch begun anew shows as false and 0, while the first
        // row must still read true and 2.
        stats.echoDetected = true;
        step.change();
        // The step changes the selection or the setting alone; this call brings the watch in line
        // with them.
        AudioEchoCouplingDataUpdate(&echo);
        EXPECT_EQ(now(), step.after);
    }
    AppEchoCouplingClear(&echo);
    EXPECT_EQ(now(), (Watch{false, false, 0, "", ""}));
}

// A speaker or microphone change applies the kind's choice and its
// partner's, and, while the statistics run, moves the watch to the new pair.
TEST_F(DeviceListEvents, AnAudioDeviceChangeMovesTheEchoCouplingWatch) {
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    AppStatistics_ stats;
    AppEchoCoupling_ echo;
    ASSERT_NE(AppEchoCouplingConstruct(&echo, &stats, heap_), nullptr);
    AppAudioSettings_ audio;
    audio.logic = &logic_;
    audio.managers = &events_.managers;
    audio.hasParticipant = [](void *) { return KelBool{false}; };
    Select(kMic, "Mic0");
    Select(kSpk, "Speaker0");
    EnableAudioEchoCouplingMonitoring(&echo);

    struct Case {
        const char *what;
        bool statisticsRun;
        KelUint32 kind;
        const char *speakerWatched;
    } cases[] = {
        {"statistics stopped: the watch is left", false, kSpk, "Speaker0"},
        {"a camera changes nothing", true, TALVO_CLIENT_DEVICE_TYPE_CAMERA, "Speaker0"},
        {"speaker change", true, kSpk, "Speaker1"},
    };
    // Chosen before the loop, so the selection is ahead of the watch: the first two rows must
    // leave Speaker0 in place and the third catches up. Since that one moves the watch, it has to
    // stay last.
    Select(kSpk, "Speaker1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Decides whether the update may move the watch: false in the first row, although its kind
        // is the speaker.
        stats.running = c.statisticsRun;
        UpdateAudioDevicesAndDebugDialogSetting(&audio, c.kind, &echo);
        EXPECT_STREQ(echo.speakerName, c.speakerWatched);
        EXPECT_STREQ(echo.micName, "Mic0");
    }
    stats.running = false;
}

}  // namespace
