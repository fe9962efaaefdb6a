// Sounds and tones on a private PulseAudio server: what spk0 plays comes
// back on mic0, so the test hears each sound. The test plays the event
// thread: it takes the sound thread's internal event 9 off the logic's
// queue and runs its handler, and it moves the call state itself.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/DeviceManager/KelAudioCapturer.h"
#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Media/AppSounds.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

constexpr int kSamplesPerFrame = 640;

using apptest::ToneImage;

struct Heard {
    std::mutex mutex;
    std::vector<KelInt16> samples;
    static void Callback(KelAudioCapturer *, KelAudioFrame *frame, void *self) {
        auto *h = static_cast<Heard *>(self);
        auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
        const KelInt16 *s = KelPcmFrameGetSamples(pcm);
        std::lock_guard<std::mutex> lock(h->mutex);
        h->samples.insert(h->samples.end(), s, s + KelPcmFrameGetNumberOfSamples(pcm));
    }
    // Samples heard loud (the tone, not the silence of the null sink).
    size_t Loud() {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const KelInt16 s : samples) n += s > 3000 || s < -3000;
        return n;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }
};

// Out-event 201100 handing back that sound.
std::pair<KelUint32, const void *> Played(const void *sound) {
    return {TALVO_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED, sound};
}

template <typename F>
bool WaitFor(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using apptest::StartApp;
using apptest::StopApp;
KelInt32 Started(void) { return TALVO_CLIENT_RUN_STATE_STARTED; }

class SoundsBase : public ::testing::Test {
  protected:
    SoundsBase() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        ASSERT_TRUE(KelDeviceManagerInitialize());
        heap_ = KelMallocAllocatorGet();
        logic_.allocator = heap_;
        logic_.runState = Started;
        logic_.outEventCb = &SoundsBase::OutEvent;
        logic_.outEventCbData = this;
        ASSERT_NE(KelQueueConstruct(&logic_.eventQueue, kAppLogicQueueCapacity, heap_), nullptr);
        logic_.started = true;
        ASSERT_NE(AppSoundsConstruct(&sounds_, &logic_, heap_), nullptr);
        sounds_.ringtoneDeviceName = [] { return ringtoneDevice_; };
        sounds_.selectedSpeakerName = [](KelAllocator *, KelString *name) {
            return KelStringAssignCStr(name, selectedSpeaker_) != nullptr;
        };
        KelAudioPlaybackManagerConstruct(&speakers_);
        KelAudioCapturerManagerConstruct(&mics_);
        ASSERT_TRUE(KelAudioPlaybackManagerStart(&speakers_, nullptr, nullptr));
        ASSERT_TRUE(KelAudioCapturerManagerStart(&mics_, nullptr, nullptr));
        spk0_ = KelAudioPlaybackManagerGetPlayerAt(&speakers_, 1);
        mic0_ = KelAudioCapturerManagerGetCapturerAt(&mics_, 1);
        ASSERT_NE(spk0_, nullptr);
        ASSERT_NE(mic0_, nullptr);
        ASSERT_STREQ(KelStringGetCStr(KelAudioPlaybackDeviceGetName(spk0_)), "Speaker0");
        ASSERT_TRUE(KelAudioCapturerStart(mic0_, &Heard::Callback, 16000, 1, 16, 10, &heard_));
    }
    void TearDown() override {
        logic_.state = APP_STATE_IDLE;
        if (sounds_.threadBuilt) {
            TakeEnd();
        }
        if (mic0_ != nullptr) KelAudioCapturerStop(mic0_);
        KelAudioPlaybackDeviceStop(spk0_ != nullptr ? spk0_ : nullptr);
        KelAudioCapturerManagerStop(&mics_);
        KelAudioPlaybackManagerStop(&speakers_);
        AppSoundsDestruct(&sounds_);
        logic_.started = false;
        KelQueueStop(&logic_.eventQueue);
        void *item = nullptr;
        while (KelQueueTryPop(&logic_.eventQueue, &item) == KEL_QUEUE_POP_STOPPED && item != nullptr) {
            AppLogicReleaseEvent_(&logic_, static_cast<AppLogicEvent_ *>(item));
        }
        KelQueueDestruct(&logic_.eventQueue);
        KelDeviceManagerUninitialize();
        ringtoneDevice_ = "";
        selectedSpeaker_ = "";
    }
    static void OutEvent(uint32_t event, const void *data, uint32_t length, void *self) {
        auto *t = static_cast<SoundsBase *>(self);
        std::lock_guard<std::mutex> lock(t->mutex_);
        TalvoClientInEventPlaySound_ record{};
        if (length == sizeof record) memcpy(&record, data, length);
        t->out_.push_back({event, record.sound});
    }
    std::vector<std::pair<KelUint32, const void *>> Out() {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }
    // The event thread's part: internal event 9 from the sound thread.
    void TakeEnd() {
        void *item = nullptr;
        ASSERT_TRUE(WaitFor([&] { return KelQueueTryPop(&logic_.eventQueue, &item) == KEL_QUEUE_POP_OK; }));
        auto *event = static_cast<AppLogicEvent_ *>(item);
        EXPECT_EQ(event->source, EVENT_SOURCE_INTERNAL);
        EXPECT_EQ(event->code, kAppInternalEventSoundThreadEnd);
        AppLogicReleaseEvent_(&logic_, event);
        AppSoundsThreadEnded(&sounds_);
    }
    // Waits until half a second passes without a loud sample (what a sound
    // left in the server's buffers has drained).
    bool Silent() {
        return WaitFor([&] { return LoudOver(8000) == 0; });
    }
    // Loud samples heard from now until count more samples have come in.
    size_t LoudOver(size_t count) {
        const size_t before = heard_.Loud(), start = heard_.Count();
        EXPECT_TRUE(WaitFor([&] { return heard_.Count() >= start + count; }));
        return heard_.Loud() - before;
    }

    keltest::LogCapture log_;
    KelAllocator *heap_ = nullptr;
    AppLogic_ logic_;
    AppSounds_ sounds_;
    KelAudioPlaybackManager speakers_{};
    KelAudioCapturerManager mics_{};
    KelAudioPlaybackDevice *spk0_ = nullptr;
    KelAudioCapturer *mic0_ = nullptr;
    Heard heard_;
    std::mutex mutex_;
    std::vector<std::pair<KelUint32, const void *>> out_;
    static inline const char *ringtoneDevice_ = "";
    static inline const char *selectedSpeaker_ = "";
};

using Sounds = keltest::WithPulseServer<SoundsBase>;

TEST_F(Sounds, NotificationPlaysIntoTheConferenceSpeakerAndABusyRequestIsAnsweredAtOnce) {
    // The call's speaker runs already when a notification comes: a second
    // of its mix has gone out.
    static std::atomic<int> mixed{0};
    KelAudioPlaybackDeviceRegisterMixedSamplesCallback(
        spk0_, [](KelAudioPlaybackDevice *, KelPcmFrame *f, void *) { mixed += KelPcmFrameGetNumberOfSamples(f); });
    ASSERT_TRUE(KelAudioPlaybackDeviceStart(spk0_, 16000, 1, 16, nullptr));
    ASSERT_TRUE(WaitFor([&] { return mixed.load() >= 16000; }));
    sounds_.conferenceSpeaker = spk0_;
    logic_.state = APP_STATE_JOINED;
    const std::vector<KelUint8> image = ToneImage(20 * 1280 + 1279);  // 20 whole frames
    const TalvoClientInEventPlaySound_ sound{image.data()};
    ASSERT_TRUE(OnGuiPlaySound(&sounds_, &sound));
    EXPECT_TRUE(logic_.tonePlaying.load());
    // A second request while it plays: refused, answered with its own record.
    const std::vector<KelUint8> other = ToneImage(1280);
    const TalvoClientInEventPlaySound_ second{other.data()};
    EXPECT_FALSE(OnGuiPlaySound(&sounds_, &second));
    EXPECT_FALSE(OnGuiPlayRingtone(&sounds_, &second));
    ASSERT_EQ(Out().size(), 1u);
    EXPECT_EQ(Out()[0], Played(other.data()));
    EXPECT_EQ(log_.Count("Play Sound Thread created and busy!"), 2u);
    ASSERT_NO_FATAL_FAILURE(TakeEnd());
    EXPECT_FALSE(logic_.tonePlaying.load());
    ASSERT_EQ(Out().size(), 2u);
    EXPECT_EQ(Out()[1].second, image.data());
    // The tone came back through the sink's monitor.
    EXPECT_TRUE(WaitFor([&] { return heard_.Loud() > 4 * kSamplesPerFrame; })) << heard_.Loud();
}

// Images that must not be played still end with out-event 201100, and
// nothing is heard.
TEST_F(Sounds, UnplayableSoundsEndAtOnceAndStaySilent) {
    ASSERT_TRUE(KelAudioPlaybackDeviceStart(spk0_, 16000, 1, 16, nullptr));
    struct Case {
        const char *what;
        std::vector<KelUint8> image;
        KelUint32 state;
        bool speaker;
    } cases[] = {
        {"stereo", ToneImage(40 * 1280, 2), APP_STATE_JOINED, true},
        {"8-bit", ToneImage(40 * 1280, 1, 8), APP_STATE_JOINED, true},
        {"fmt of 12 bytes", ToneImage(40 * 1280, 1, 16, 12), APP_STATE_JOINED, true},
        {"1,279 sample bytes", ToneImage(1279), APP_STATE_JOINED, true},
        {"no call", ToneImage(40 * 1280), APP_STATE_IDLE, true},
        {"no conference speaker", ToneImage(40 * 1280), APP_STATE_JOINED, false},
    };
    for (const Case &c : cases) {
        logic_.state = c.state;
        sounds_.conferenceSpeaker = c.speaker ? spk0_ : nullptr;
        ASSERT_TRUE(Silent());
        const size_t before = Out().size();
        const TalvoClientInEventPlaySound_ sound{c.image.data()};
        ASSERT_TRUE(OnGuiPlaySound(&sounds_, &sound)) << c.what;
        ASSERT_NO_FATAL_FAILURE(TakeEnd()) << c.what;
        ASSERT_EQ(Out().size(), before + 1) << c.what;
        EXPECT_EQ(Out().back().second, c.image.data()) << c.what;
        EXPECT_EQ(LoudOver(8000), 0u) << c.what;  // half a second of silence
    }
    // Null sounds: refused by every entry point, each answered.
    const TalvoClientInEventPlaySound_ null{nullptr};
    const size_t before = Out().size();
    EXPECT_FALSE(OnGuiPlaySound(&sounds_, &null));
    EXPECT_FALSE(OnGuiPlayRingtone(&sounds_, &null));
    EXPECT_FALSE(OnGuiPlayCallingtone(&sounds_, nullptr));
    EXPECT_EQ(Out().size(), before + 3);
    EXPECT_EQ(log_.Count("Play Sound - null  data passed"), 3u);
    EXPECT_FALSE(logic_.tonePlaying.load());
}

// Tones repeat while the state allows and stop when it moves on; the
// device they used is stopped unless it is the call's speaker in use.
TEST_F(Sounds, TonesRepeatUntilTheStateChanges) {
    struct Case {
        const char *what;
        bool ring;
        KelUint32 state;
        const char *device;    // configured ringtone device
        const char *selected;  // speaker chosen for calls
        bool inUse;            // the call's audio uses it
        std::vector<std::string> lines;
        bool keptRunning;
    } cases[] = {
        {"ring tone on the configured device", true, APP_STATE_ANSWERING, "Speaker0", "Speaker1", false,
         {"About to PlayRingtone on Speaker0", "Using Speaker0 to play ringtone", "Stopped Speaker0 after play ringtone"},
         false},
        {"calling tone on the default device", false, APP_STATE_WAIT_CALLING, "No such speaker", "", false,
         {"About to Callingtone on DEFAULT", "Using Speaker0 to play Callingtone",
          "Stopped Speaker0 after play Callingtone"},
         false},
        {"ring tone on the call's speaker in use", true, APP_STATE_ANSWERING, "Speaker0", "Speaker0", true,
         {"About to PlayRingtone on Speaker0", "Using Speaker0 to play ringtone",
          "Speaker Speaker0 is not stopped after play ringtone as it is used for audio"},
         true},
    };
    // Two frames and a half: each pass plays two frames, then starts again.
    const std::vector<KelUint8> image = ToneImage(2 * 1280 + 640);
    for (const Case &c : cases) {
        ringtoneDevice_ = c.device;
        selectedSpeaker_ = c.selected;
        sounds_.speakerInUseForAudio = c.inUse;
        logic_.state = c.state;
        log_.Clear();
        const TalvoClientInEventPlaySound_ sound{image.data()};
        ASSERT_TRUE(c.ring ? OnGuiPlayRingtone(&sounds_, &sound) : OnGuiPlayCallingtone(&sounds_, &sound)) << c.what;
        // Far more tone than one pass holds: it repeats.
        EXPECT_TRUE(WaitFor([&] { return heard_.Loud() > 12 * kSamplesPerFrame; })) << c.what;
        logic_.state = APP_STATE_JOINING;
        ASSERT_NO_FATAL_FAILURE(TakeEnd()) << c.what;
        EXPECT_EQ(Out().back(), Played(image.data()));
        std::vector<std::string> lines;
        for (const std::string &m : log_.Messages("INFO")) {
            lines.push_back(m);
        }
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(KelAudioPlaybackDeviceIsStarted(spk0_), c.keptRunning) << c.what;
        EXPECT_FALSE(sounds_.ringDeviceIsSpeaker.load());
        KelAudioPlaybackDeviceStop(spk0_);
        // Silence once it stopped.
        EXPECT_TRUE(Silent()) << c.what;
        {
            std::lock_guard<std::mutex> lock(heard_.mutex);
            heard_.samples.clear();
        }
    }
}

}  // namespace
