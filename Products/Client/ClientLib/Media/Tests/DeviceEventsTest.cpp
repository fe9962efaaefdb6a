// The device managers' callbacks: against a private PulseAudio server,
// microphones and speakers loaded and unloaded with pactl and a new default
// source reach the logic's queue as callback events 1, 2 and 4; before the
// logic is ready they are only logged. A removed device the framework uses
// is detached and marked as lost in a call only while the logic is not idle;
// cameras queue events 3 and 5 through their suspension callbacks.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestV4l2Script.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Media/AppDeviceEvents.h"
#include "Products/Client/ClientLib/Media/AppDeviceReports.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;
KelInt32 Started(void) { return TALVO_CLIENT_RUN_STATE_STARTED; }

// One queued callback event as the event thread would read it.
struct Queued {
    // The callback event's code, which also decided which record type the other fields were read
    // from.
    KelUint32 code;
    KelUint32 event;  // added/removed, camera state, or the default's kind
    std::string name;
    // Stays false for a change of the default device, whatever the logic's state, because Drain
    // fills it in by hand there.
    bool inCall;
    // Compares all four fields, so a wait for an event also checks its name and its in-call mark.
    bool operator==(const Queued &) const = default;
};
// GoogleTest finds this by argument lookup, so PrintToString and failed comparisons show the
// fields instead of raw bytes.
void PrintTo(const Queued &q, std::ostream *os) {
    *os << "{" << q.code << "," << q.event << "," << q.name << "," << q.inCall << "}";
}

// Plays the event thread and the framework for the tests below. Device callbacks go through
// events_ into the logic's queue, Drain turns the queued records into Queued values, and current_
// stands for the device the framework is using.
class DeviceEventsBase : public ::testing::Test {
  protected:
    DeviceEventsBase() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        logic_.allocator = KelMallocAllocatorGet();
        logic_.runState = Started;
        logic_.outEventCb = [](uint32_t event, const void *data, uint32_t length, void *self) {
            // Only user messages are kept, by the type in their first four bytes. The length is
            // checked before the copy, and memcpy makes no demand on the data's alignment.
            if (event == TALVO_CLIENT_OUT_EVENT_USER_MESSAGE && length >= 4) {
                KelUint32 type = 0;
                memcpy(&type, data, 4);
                static_cast<DeviceEventsBase *>(self)->messages_.push_back(type);
            }
        };
        logic_.outEventCbData = this;
        ASSERT_NE(KelQueueConstruct(&logic_.eventQueue, kAppLogicQueueCapacity, logic_.allocator), nullptr);
        logic_.started = true;
        // deviceEventsEnabled is not touched in this method: each test switches it on itself,
        // which lets the first events arrive while the logic is not ready.
        AppDeviceEventsInit(&events_, &logic_);
        events_.frameworkData = this;
        events_.detachIfCurrent = [](KelUint32 kind, void *device, void *self) {
            auto *t = static_cast<DeviceEventsBase *>(self);
            // Devices are compared by address only and never dereferenced, so current_ may keep
            // the address of a device that is gone. A null device is never current, even while
            // current_ is null as well.
            const bool current = device != nullptr && device == t->current_;
            if (current) t->detached_.push_back(kind);
            return KelBool{current};
        };
        // The same comparison without recording anything, so detached_ shows only real requests to
        // detach.
        events_.isCurrent = [](KelUint32, void *device, void *self) {
            return KelBool{device != nullptr && device == static_cast<DeviceEventsBase *>(self)->current_};
        };
    }
    void TearDown() override {
        KelQueueStop(&logic_.eventQueue);
        // Stopping does not discard what is queued: ForEachQueued still takes items from a stopped
        // queue and releases them, which has to happen before the queue is destructed. Leftover
        // events pass through Drain's checks too.
        Drain();
        KelQueueDestruct(&logic_.eventQueue);
    }
    // Takes every event queued so far.
    std::vector<Queued> Drain() {
        std::vector<Queued> out;
        apptest::ForEachQueued(&logic_, [&](AppLogicEvent_ *e) {
            EXPECT_EQ(e->source, EVENT_SOURCE_CALLBACK);
            // The length is checked along with the code before the data is cast, so a record of
            // the wrong size is reported as a failure instead of being read as the wrong type.
            if (e->code == kAppCallbackEventOsDefaultDeviceSelectionChanged && e->length == sizeof(AppOsDefaultDeviceChange_)) {
                const auto *c = static_cast<const AppOsDefaultDeviceChange_ *>(e->data);
                // The name is copied into a std::string here because the event is released as soon
                // as this lambda returns.
                out.push_back({e->code, c->type, c->name, false});
            } else if (e->code == kAppCallbackEventVideoDeviceStateChange && e->length == sizeof(AppCameraStateRecord_)) {
                const auto *c = static_cast<const AppCameraStateRecord_ *>(e->data);
                out.push_back({e->code, c->state, c->name, c->inCall != 0});
            } else if (e->length == sizeof(AppDeviceEventRecord_)) {
                const auto *d = static_cast<const AppDeviceEventRecord_ *>(e->data);
                out.push_back({e->code, d->event, d->name, d->inCall != 0});
            } else {
                ADD_FAILURE() << "event " << e->code << " with " << e->length << " bytes";
            }
        });
        return out;
    }
    // Takes queued events, in order, up to one equal to wanted (30 s at most);
    // later ones stay for the next wait.
    bool WaitForQueued(const Queued &wanted, std::vector<Queued> *seen) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            // If A, B and C are drained while B is wanted, A and B move to seen and C stays in
            // pending_. Events passed over are used up, so a test has to wait for events in the
            // order in which they come.
            for (const Queued &q : Drain()) pending_.push_back(q);
            while (!pending_.empty()) {
                const Queued q = pending_.front();
                pending_.erase(pending_.begin());
                seen->push_back(q);
                if (q == wanted) return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                // pending_ is empty at this point, so seen holds everything taken so far,
                // including the events of earlier waits that shared the vector. Each becomes a
                // failure line showing what came instead.
                for (const Queued &q : *seen) ADD_FAILURE() << ::testing::PrintToString(q);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Events taken off the queue but not yet looked at by a wait. Drain called directly does not
    // return these.
    std::vector<Queued> pending_;
    keltest::LogCapture log_;
    AppLogic_ logic_;
    AppDeviceEvents_ events_;
    void *current_ = nullptr;
    std::vector<KelUint32> detached_;
    std::vector<KelUint32> messages_;
};

using DeviceEvents = DeviceEventsBase;
using DeviceEventsPulse = keltest::WithPulseServer<DeviceEventsBase>;

TEST_F(DeviceEventsPulse, PlugsUnplugsAndDefaultChangesReachTheQueue) {
    // The library is initialised before the managers are built and uninitialised only after both
    // are destructed at the end of the test.
    ASSERT_TRUE(KelDeviceManagerInitialize());
    KelAudioCapturerManager mics{};
    KelAudioPlaybackManager speakers{};
    KelAudioCapturerManagerConstruct(&mics);
    KelAudioPlaybackManagerConstruct(&speakers);
    // The logic is not ready yet: the devices found at start are only logged.
    ASSERT_TRUE(KelAudioCapturerManagerStart(&mics, OnAudioCapturerManagerEvent, &events_));
    ASSERT_TRUE(KelAudioPlaybackManagerStart(&speakers, OnAudioPlaybackManagerEvent, &events_));
    EXPECT_EQ(log_.Count("Microphone found: Mic0"), 1u);
    EXPECT_EQ(log_.Count("Speaker found: Speaker0"), 1u);
    EXPECT_TRUE(Drain().empty());
    // From here on the same callbacks also queue what they log.
    events_.deviceEventsEnabled = true;

    std::vector<Queued> seen;
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=tmic",
                       "description=TMic"}, &module));
    // In the device records 0 is an added device and 1 a removed one.
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventAudioCapturerManager, 0, "TMic", false}, &seen));
    ASSERT_TRUE(Pactl({"set-default-source", "tmic"}));
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventOsDefaultDeviceSelectionChanged, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                               "TMic", false}, &seen));
    // Moving the default back before tmic is unloaded keeps the unload from forcing a default
    // change of its own, so the log holds exactly the two changes made here.
    ASSERT_TRUE(Pactl({"set-default-source", "mic0"}));
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventOsDefaultDeviceSelectionChanged, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                               "Mic0", false}, &seen));
    EXPECT_EQ(log_.Count("OS default microphone changed"), 2u);
    // The framework's microphone unplugged while idle: detached, no call lost.
    for (KelUint i = 0; i < KelAudioCapturerManagerGetNumOfCapturers(&mics); ++i) {
        KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(&mics, i);
        // This is the manager's own object, found by name; its address is what the removal
        // callback will be compared with.
        if (strcmp(KelStringGetCStr(KelAudioCapturerGetName(c)), "TMic") == 0) current_ = c;
    }
    ASSERT_NE(current_, nullptr);
    // The module number pactl printed is cut at its line end: for "23\n" the line end is at index
    // 2, which leaves "23". Without a line end the whole text is used.
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}));
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventAudioCapturerManager, 1, "TMic", false}, &seen));
    EXPECT_EQ(detached_, std::vector<KelUint32>{TALVO_CLIENT_DEVICE_TYPE_MICROPHONE});
    EXPECT_EQ(log_.Count("Microphone added: TMic"), 1u);
    EXPECT_EQ(log_.Count("Microphone removed: TMic"), 1u);

    ASSERT_TRUE(Pactl({"load-module", "module-null-sink", "sink_name=tspk",
                       "sink_properties=device.description=TSpk"}, &module));
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventAudioPlaybackManager, 0, "TSpk", false}, &seen));
    ASSERT_TRUE(Pactl({"set-default-sink", "tspk"}));
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventOsDefaultDeviceSelectionChanged, TALVO_CLIENT_DEVICE_TYPE_SPEAKER,
                               "TSpk", false}, &seen));
    // No wait is made for this change; if its event arrives before the removal, the next wait
    // passes over it.
    ASSERT_TRUE(Pactl({"set-default-sink", "spk0"}));
    // The renderer's speaker unplugged during a call: detached and lost in the call.
    for (KelUint i = 0; i < KelAudioPlaybackManagerGetNumOfPlaybackDevices(&speakers); ++i) {
        KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(&speakers, i);
        if (strcmp(KelStringGetCStr(KelAudioPlaybackDeviceGetName(d)), "TSpk") == 0) current_ = d;
    }
    // Set before the unload, because the removal's in-call mark depends on the state the callback
    // finds. The microphone above went through the same steps with the logic idle and was marked
    // false.
    logic_.state = APP_STATE_JOINED;
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}));
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventAudioPlaybackManager, 1, "TSpk", true}, &seen));
    EXPECT_EQ(detached_, (std::vector<KelUint32>{TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, TALVO_CLIENT_DEVICE_TYPE_SPEAKER}));
    // Each event found room in the queue, so no message about a lost one was raised.
    EXPECT_TRUE(messages_.empty());

    // Both managers stop before either is destructed, so no callback can still use events_ or a
    // device while they are taken apart.
    KelAudioPlaybackManagerStop(&speakers);
    KelAudioCapturerManagerStop(&mics);
    KelAudioCapturerManagerDestruct(&mics);
    KelAudioPlaybackManagerDestruct(&speakers);
    KelDeviceManagerUninitialize();
}

// Scripted cameras (a device directory and an operation table) seen by the
// real camera manager.
class DeviceEventsCameras : public DeviceEventsBase {
  protected:
    void SetUp() override {
        DeviceEventsBase::SetUp();
        // The scripted operations and directory must be in place before the device manager is
        // initialised, or it could look at the machine's real cameras. The manager is only
        // constructed here; the test starts it after plugging in the first camera.
        KelPlatformV4l2Install_(script_.Ops());
        KelVideoV4l2SetDeviceDirectory_(script_.Directory().c_str());
        KelVideoV4l2ResetChoice_();
        ASSERT_TRUE(KelDeviceManagerInitialize());
        KelVideoCapturerManagerConstruct(&cameras_);
    }
    // Runs even when an assertion ended the test early. The manager stops first, while the script
    // and the queue still exist; the null arguments then take the script's table and directory out
    // of use, and the base destructs the queue last.
    void TearDown() override {
        KelVideoCapturerManagerStop(&cameras_);
        KelVideoCapturerManagerDestruct(&cameras_);
        KelDeviceManagerUninitialize();
        KelPlatformV4l2Install_(nullptr);
        KelVideoV4l2SetDeviceDirectory_(nullptr);
        KelVideoV4l2ResetChoice_();
        DeviceEventsBase::TearDown();
    }
    // The card text is the name the camera is later found and reported under. One small YUYV
    // format is enough, as no test here captures a picture.
    void Plug(const char *file, const char *card, const char *bus) {
        keltest::ScriptNode n;
        n.file = file;
        n.card = card;
        n.bus = bus;
        n.formats = {{V4L2_PIX_FMT_YUYV, false, {{64, 48, {keltest::Discrete(1, 30)}}}}};
        script_.Add(n);
    }
    // Returns the manager's own capturer, or null when none has that name. The pointer must not be
    // used once that camera is removed.
    KelVideoCapturer *Find(const char *name) {
        for (KelUint i = 0; i < KelVideoCapturerManagerGetNumOfCapturers(&cameras_); ++i) {
            KelVideoCapturer *c = KelVideoCapturerManagerGetCapturerAt(&cameras_, i);
            if (c != nullptr && strcmp(KelStringGetCStr(KelVideoCapturerGetName(c)), name) == 0) return c;
        }
        return nullptr;
    }

    keltest::V4l2Script script_{true};
    KelVideoCapturerManager cameras_{};
};

TEST_F(DeviceEventsCameras, PlugsUnplugsAndSuspensionsReachTheQueue) {
    Plug("video0", "Cam A", "usb-1");
    // Found before the logic is ready: logged, suspension callbacks set, nothing queued.
    ASSERT_TRUE(KelVideoCapturerManagerStart(&cameras_, OnVideoCapturerManagerEvent, &events_));
    EXPECT_EQ(log_.Count("Camera found: Cam A"), 1u);
    EXPECT_TRUE(Drain().empty());
    KelVideoCapturer *a = Find("Cam A");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->suspendedCallback, nullptr);
    ASSERT_NE(a->unsuspendedCallback, nullptr);
    events_.deviceEventsEnabled = true;

    std::vector<Queued> seen;
    Plug("video2", "Cam B", "usb-2");
    ASSERT_TRUE(WaitForQueued({kAppCallbackEventVideoCapturerManager, 0, "Cam B", false}, &seen));
    KelVideoCapturer *b = Find("Cam B");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->suspendedCallback, nullptr);
    // The callbacks are called by hand with the user data registered for them, which takes the
    // path of a real suspension without needing one. They queue state 0 for suspended and 1 for
    // unsuspended.
    b->suspendedCallback(b, b->suspendedUserData);
    b->unsuspendedCallback(b, b->unsuspendedUserData);
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventVideoDeviceStateChange, 0, "Cam B", false}, &seen));
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventVideoDeviceStateChange, 1, "Cam B", false}, &seen));

    // The capturer's camera pulled out during a call: detached, lost in the call.
    logic_.state = APP_STATE_JOINED;
    current_ = a;
    // A suspension is marked as in the call but must not detach the camera: detached_ holds a
    // single entry after the removal that follows.
    a->suspendedCallback(a, a->suspendedUserData);
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventVideoDeviceStateChange, 0, "Cam A", true}, &seen));
    script_.Remove("video0");
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventVideoCapturerManager, 1, "Cam A", true}, &seen));
    EXPECT_EQ(detached_, std::vector<KelUint32>{TALVO_CLIENT_DEVICE_TYPE_CAMERA});
    // The call is still on, but Cam B is not the current device, so its removal is marked false.
    // The mark needs both a logic that is not idle and the device in use.
    script_.Remove("video2");
    EXPECT_TRUE(WaitForQueued({kAppCallbackEventVideoCapturerManager, 1, "Cam B", false}, &seen));
    EXPECT_EQ(log_.Count("Camera added: Cam B"), 1u);
    EXPECT_EQ(log_.Count("Camera removed: Cam A"), 1u);
}

TEST_F(DeviceEvents, AnEventThatCannotBeQueuedIsToldToTheUserOnlyWhileRunning) {
    events_.deviceEventsEnabled = true;
    // A stopped queue takes no new events, so each callback below fails to queue its event.
    KelQueueStop(&logic_.eventQueue);
    // The callback is called directly with no manager and no device, so the test needs neither a
    // sound server nor a camera script.
    OnAudioCapturerManagerEvent(nullptr, KEL_AUDIO_CAPTURER_MANAGER_ADDED, nullptr, &events_);
    EXPECT_EQ(log_.Count("OnEvent() returned error!"), 1u);
    EXPECT_EQ(messages_, std::vector<KelUint32>{kAppUserMessageDeviceEventLost});
    // Any state other than started will do. The next event is lost as well, but the count of
    // messages stays at one.
    logic_.runState = [] { return KelInt32{TALVO_CLIENT_RUN_STATE_STARTED + 1}; };
    OnAudioPlaybackManagerEvent(nullptr, KEL_AUDIO_PLAYBACK_MANAGER_ADDED, nullptr, &events_);
    EXPECT_EQ(messages_.size(), 1u);
    // An event the managers do not have is refused.
    OnAudioPlaybackManagerEvent(nullptr, static_cast<KelAudioPlaybackManagerEvent>(7), nullptr, &events_);
    // The refusal is logged with the number it was given, which sets it apart from a valid event
    // that could not be queued.
    EXPECT_EQ(log_.Count("SDK speaker callback with invalid event 7"), 1u);
}

}  // namespace
