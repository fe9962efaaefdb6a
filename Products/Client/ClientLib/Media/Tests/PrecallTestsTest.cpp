// The user interface's pre-call device tests through their in-events: the
// microphone and camera tests on the logic's framework block (private
// PulseAudio server, scripted camera, Xvfb), the speaker test heard back
// through the speaker's monitor, each answered with its status out-event;
// and the speaker test's level meter.
#include <math.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Products/Client/ClientLib/Media/AppPrecallTests.h"
#include "Products/Client/ClientLib/Media/Tests/DeviceServicesTestSupport.h"

namespace {

constexpr KelUint32 kCamera = TALVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA;
constexpr KelUint32 kMicrophone = TALVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE;
constexpr KelUint32 kSpeakerStart = TALVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER;
constexpr KelUint32 kSpeakerStop = TALVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER;

// The three words are filled by copying the bytes of the status out-event, so their order and size
// must stay those of its record. In the tables test 1 is the speaker, 2 the microphone and 3 the
// camera; action 1 starts and 2 stops; result 1 means done and 2 refused.
struct Status {
    KelUint32 test, action, result;
    bool operator==(const Status &) const = default;
};
// Lets gtest print a status as its three numbers; it must stay in the namespace of Status to be
// found.
void PrintTo(const Status &s, std::ostream *os) { *os << "{" << s.test << "," << s.action << "," << s.result << "}"; }

// What a capturer hears: loud samples are the tone, not the null sink's silence.
struct Heard {
    // Only ever grows, so a test that wants to hear something new has to remember the count it
    // started from. It is atomic because the test polls it while the capturer is running.
    std::atomic<size_t> loud{0};
    static void Callback(KelAudioCapturer *, KelAudioFrame *frame, void *self) {
        auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
        const KelInt16 *s = KelPcmFrameGetSamples(pcm);
        size_t n = 0;
        // The comparison yields 0 or 1, so n counts the samples beyond 3000 in either direction.
        for (KelUint i = 0; i < KelPcmFrameGetNumberOfSamples(pcm); ++i) n += s[i] > 3000 || s[i] < -3000;
        static_cast<Heard *>(self)->loud += n;
    }
};

// The fixture adds the sounds and the pre-call tests to the device services and collects the
// status answers. Each test calls BuildPrecall itself instead of leaving it to SetUp, so that it
// can plug in its devices first.
class PrecallTestsBase : public apptest::DeviceServicesBase {
  protected:
    void SetUp() override {
        // A failed ASSERT in the base only returns from the base's function; the macro makes this
        // one return too.
        ASSERT_NO_FATAL_FAILURE(DeviceServicesBase::SetUp());
        logic_.outEventCb = [](uint32_t event, const void *data, uint32_t length, void *self) {
            auto *t = static_cast<PrecallTestsBase *>(self);
            // The events may be raised on a thread other than the test's, so both status_ and
            // soundsPlayed_ are changed under the lock.
            std::lock_guard<std::mutex> lock(t->mutex_);
            if (event == TALVO_CLIENT_OUT_EVENT_PRECALL_TEST_STATUS && length == sizeof(Status)) {
                Status s;
                memcpy(&s, data, sizeof s);
                t->status_.push_back(s);
            } else if (event == TALVO_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED) {
                ++t->soundsPlayed_;
            }
        };
        ASSERT_NE(AppSoundsConstruct(&sounds_, &logic_, heap_), nullptr);
        // Set only after the construction has succeeded, so TearDown does not destruct sounds that
        // were never built.
        soundsBuilt_ = true;
    }
    // Undone from the top down: the speaker test plays through the sounds, so it ends first, then
    // the sounds go, then the base with the devices. The two flags cover a test that returned
    // early.
    void TearDown() override {
        if (precallBuilt_) AppSpeakerTestEnd(&precall_.speaker);
        if (soundsBuilt_) AppSoundsDestruct(&sounds_);
        DeviceServicesBase::TearDown();
    }
    void BuildPrecall() {
        ASSERT_NO_FATAL_FAILURE(Build());
        // The pre-call tests are given addresses inside services_, so this follows the build of
        // the services.
        AppPrecallTestsInit(&precall_, &logic_, &services_.tests, &sounds_, &services_.audio);
        precallBuilt_ = true;
    }
    // The in-event with a 32-bit action; the status it was answered with.
    std::vector<Status> Send(KelUint32 code, KelUint32 action, KelUint32 length = 4) {
        EXPECT_TRUE(AppPrecallTestsOnInEvent(&precall_, code, &action, length));
        return TakeStatus();
    }
    // The record carries only the pointer to the sound, so the callers keep the bytes alive until
    // the test is over.
    std::vector<Status> SendSound(const void *image) {
        const TalvoClientInEventPlaySound_ sound{image};
        EXPECT_TRUE(AppPrecallTestsOnInEvent(&precall_, kSpeakerStart, &sound, sizeof sound));
        return TakeStatus();
    }
    std::vector<Status> TakeStatus() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto s = status_;
        status_.clear();
        return s;
    }
    // The event thread's part of the speaker test's end (internal event 9).
    bool RouteSoundEnd() {
        bool ended = false;
        const bool done = apptest::WaitFor([&] {
            apptest::ForEachQueued(&logic_, [&](AppLogicEvent_ *e) {
                if (e->source == EVENT_SOURCE_INTERNAL && e->code == kAppInternalEventSoundThreadEnd) {
                    AppSoundsThreadEnded(&sounds_);
                    ended = true;
                } else {
                    // Events met on the way still go to the device services; dropping them would
                    // lose device changes that a later step may wait for.
                    AppDeviceServicesOnEvent(&services_, e);
                }
            });
            return ended;
        });
        return done;
    }
    // The selection takes an index, while the tests know their devices by name.
    KelUint32 Index(KelUint32 kind, const char *name) { return DeviceSelectionManagerGetDeviceIndexByName(kind, name); }

    AppSounds_ sounds_;
    bool soundsBuilt_ = false, precallBuilt_ = false;
    AppPrecallTests_ precall_;
    std::vector<Status> status_;
    int soundsPlayed_ = 0;
};

using PrecallTests = keltest::WithPulseServer<PrecallTestsBase>;

TEST_F(PrecallTests, TheMicrophoneAndCameraInEventsAnswerWithTheirStatus) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils";
    }
    x.Use();
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    // Plugged in before the services are built, so the camera is there when they start.
    Plug("video0", "Cam A", "usb-1");
    ASSERT_NO_FATAL_FAILURE(BuildPrecall());
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kMic), "Mic0"); }));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, Index(kMic, "Mic0"), false));
    const std::string joined = std::to_string(APP_STATE_JOINED);

    // The rows run in order on one set of services, and each depends on what the earlier ones left
    // running. The microphone test started in the fifth row keeps running through the camera's
    // rows and is stopped only by the last one.
    struct Row {
        const char *what;
        KelUint32 state;
        bool window;
        KelUint32 code, action;
        Status status;
        const char *logged;  // null: nothing to look for
    };
    const Row rows[] = {
        {"mic in a call", APP_STATE_JOINED, true, kMicrophone, 1, {2, 1, 2},
         "Ignoring the request to test microphone. Call state 6 is not valid for this action"},
        {"camera in a call", APP_STATE_JOINED, true, kCamera, 1, {3, 1, 2},
         "Ignoring the request to test camera. Call state 6 is not valid for this action"},
        {"camera without the window", APP_STATE_IDLE, false, kCamera, 1, {3, 1, 2},
         "Ignoring the request to test camera. No gui window is set"},
        {"mic stop, none runs", APP_STATE_IDLE, false, kMicrophone, 2, {2, 2, 2},
         "Ignoring the request to stop microphone test as the test is not ongoing."},
        {"mic start", APP_STATE_IDLE, false, kMicrophone, 1, {2, 1, 1}, "Microphone test started"},
        {"mic start again", APP_STATE_IDLE, false, kMicrophone, 1, {2, 1, 1},
         "Request to test microphone when microphone test is already ongoing. Restarting the current test"},
        {"camera start", APP_STATE_IDLE, true, kCamera, 1, {3, 1, 1}, "Camera test started"},
        {"camera action 7", APP_STATE_IDLE, true, kCamera, 7, {3, 7, 2},
         "Ignoring the request to test camera. Requested action 7 is unknown"},
        {"camera stop", APP_STATE_IDLE, true, kCamera, 2, {3, 2, 1}, "Camera test stopped"},
        {"camera stop again", APP_STATE_IDLE, true, kCamera, 2, {3, 2, 2},
         "Ignoring the request to stop camera test as the test is not ongoing."},
        {"mic stop", APP_STATE_IDLE, false, kMicrophone, 2, {2, 2, 1}, "Microphone test stopped"},
    };
    ASSERT_EQ(APP_STATE_JOINED, 6u) << "the rows' texts name state 6";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        logic_.state = r.state;
        // An arbitrary non-null value: these rows need a window to be set or not set, and no real
        // one is created in this test.
        logic_.parentWindow = r.window ? reinterpret_cast<void *>(uintptr_t{0x2a}) : nullptr;
        // The log is shared by all rows, so each looks for exactly one line more than before.
        const size_t before = r.logged != nullptr ? log_.Count(r.logged) : 0;
        EXPECT_EQ(Send(r.code, r.action), std::vector<Status>{r.status});
        if (r.logged != nullptr) {
            EXPECT_EQ(log_.Count(r.logged), before + 1) << r.logged;
        }
        // Only a successful start is checked for its flag; the code of the row picks the camera's
        // or the microphone's.
        if (r.status.result == 1 && r.action == 1) {
            EXPECT_TRUE((r.code == kCamera ? services_.tests.cameraTestRunning : services_.tests.microphoneTestRunning)
                            .load());
        }
    }
    EXPECT_FALSE(services_.tests.cameraTestRunning.load());
    EXPECT_FALSE(services_.tests.microphoneTestRunning.load());
    // The block built for the first test served every later one.
    AppFramework_ *block = AppFrameworkOf(&logic_);
    ASSERT_NE(block, nullptr);
    // The block outlives the tests it served: stopping them releases the microphone and the
    // preview, and the block itself stays until the framework is stopped.
    EXPECT_NE(block->capturer.audioState.load(), KEL_APPCAPTURER_RUNNING);
    EXPECT_NE(block->capturer.previewState.load(), KEL_APPCAPTURER_RUNNING);

    // A record shorter than its action is refused without an answer.
    EXPECT_TRUE(Send(kCamera, 1, 3).empty());
    // Send has already checked that the short record was taken, so it is refused by logging and by
    // the lack of an answer, not by the return value.
    EXPECT_EQ(log_.Count("Pre-call test in-event 3245 with 3 bytes of data is refused: it needs 4"), 1u);
    // The code just below the camera's is not a pre-call test and is left for others.
    EXPECT_FALSE(AppPrecallTestsOnInEvent(&precall_, TALVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA - 1, nullptr, 0));
    // Stopped here, while the X server of this test still runs; x goes away when the test returns.
    AppLogicFrameworkStop(&logic_);
}

TEST_F(PrecallTests, TheSpeakerTestIsHeardOnTheChosenSpeakerUntilStopped) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils";
    }
    x.Use();
    const KelUint32 kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER, kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    ASSERT_NO_FATAL_FAILURE(BuildPrecall());
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kSpk), "Speaker0") && Holds(Names(kMic), "Mic0"); }));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpk, Index(kSpk, "Speaker0"), false));
    // Mic0 hears what Speaker0 plays.
    KelAudioCapturer *monitor = nullptr;
    // The capturer is looked up by name among the services' own microphones, so the test listens
    // through the devices the services manage.
    for (KelUint i = 0; i < KelAudioCapturerManagerGetNumOfCapturers(&services_.microphones); ++i) {
        KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(&services_.microphones, i);
        if (c != nullptr && strcmp(KelStringGetCStr(KelAudioCapturerGetName(c)), "Mic0") == 0) monitor = c;
    }
    ASSERT_NE(monitor, nullptr);
    Heard heard;
    ASSERT_TRUE(KelAudioCapturerStart(monitor, &Heard::Callback, 16000, 1, 16, 10, &heard));
    // 6400 bytes are 3200 samples of 16 bits, which last 200 ms at 16000 a second.
    const std::vector<KelUint8> tone = apptest::ToneImage(5 * 1280);  // 200 ms, played over and over

    // Refusals: in a call, without a sound, stopping what does not run.
    logic_.state = APP_STATE_JOINED;
    EXPECT_EQ(SendSound(tone.data()), (std::vector<Status>{{1, 1, 2}}));
    logic_.state = APP_STATE_IDLE;
    EXPECT_EQ(SendSound(nullptr), (std::vector<Status>{{1, 1, 2}}));
    EXPECT_EQ(log_.Count("Starting speaker for test is not allowed when soundData is null"), 1u);
    // A stop carries no data: the length is 0, and the action passed along is not part of the
    // event.
    EXPECT_EQ(Send(kSpeakerStop, 0, 0), (std::vector<Status>{{1, 2, 2}}));

    EXPECT_EQ(SendSound(tone.data()), (std::vector<Status>{{1, 1, 1}}));
    EXPECT_TRUE(services_.audio.speakerTestRunning.load());
    EXPECT_TRUE(logic_.tonePlaying.load());
    // Longer than the sound: it repeats.
    EXPECT_TRUE(apptest::WaitFor([&] { return heard.loud.load() > 8000; })) << heard.loud.load();
    // The meter's scale runs from its floor up to 0; a value above -20 shows that it follows the
    // tone being played.
    EXPECT_GT(precall_.speaker.level.load(), -20);
    EXPECT_EQ(log_.Count("Using Speaker0 to play sound until it is stopped"), 1u);
    // A tone asked for meanwhile finds the sound thread busy.
    const TalvoClientInEventPlaySound_ ring{tone.data()};
    // The state is changed for this one call and put back at once, because the stop that follows
    // is logged with the state it happens in.
    logic_.state = APP_STATE_ANSWERING;
    EXPECT_FALSE(OnGuiPlayRingtone(&sounds_, &ring));
    logic_.state = APP_STATE_IDLE;

    EXPECT_EQ(Send(kSpeakerStop, 0, 0), (std::vector<Status>{{1, 2, 1}}));
    // The stop is answered at once, but the sound thread reports its end through the queue. The
    // flags are therefore checked only after that event has been routed.
    ASSERT_TRUE(RouteSoundEnd());
    EXPECT_FALSE(logic_.tonePlaying.load());
    EXPECT_FALSE(services_.audio.speakerTestRunning.load());
    EXPECT_EQ(log_.Count("Stopped Speaker0 after playing sound in idle state"), 1u);
    // The count never falls, so the second run is measured from here.
    const size_t afterStop = heard.loud.load();

    // Started again, then a second start stops it (and is answered as refused);
    // a call beginning would have ended it as well.
    EXPECT_EQ(SendSound(tone.data()), (std::vector<Status>{{1, 1, 1}}));
    EXPECT_TRUE(apptest::WaitFor([&] { return heard.loud.load() > afterStop + 8000; }));
    // The same request has two outcomes: with no test running it starts one, with one running it
    // stops it and answers with result 2.
    EXPECT_EQ(SendSound(tone.data()), (std::vector<Status>{{1, 1, 2}}));
    EXPECT_EQ(log_.Count("Request to test speaker when speaker test is already ongoing. Stopping the speaker test"),
              1u);
    ASSERT_TRUE(RouteSoundEnd());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Two tests really ran; the refused starts and the busy ringtone add nothing to the count.
        EXPECT_EQ(soundsPlayed_, 2) << "one for each test's end";
    }
    // The capturer holds a pointer to heard, a local, so it has to stop before the test returns.
    KelAudioCapturerStop(monitor);
    AppLogicFrameworkStop(&logic_);
}

// Every test running when the library stops or a join begins: the
// capturer's microphone and self view are released while the block is still
// there, the speaker test ends, each flag is cleared once; only the join
// answers the user interface, for each test it stopped.
TEST_F(PrecallTests, TheLibrarysStopAndAJoinEndEveryRunningTest) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils";
    }
    x.Use();
    const KelUint32 kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER, kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    Plug("video0", "Cam A", "usb-1");
    ASSERT_NO_FATAL_FAILURE(BuildPrecall());
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kSpk), "Speaker0") && Holds(Names(kMic), "Mic0"); }));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpk, Index(kSpk, "Speaker0"), false));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, Index(kMic, "Mic0"), false));
    logic_.state = APP_STATE_IDLE;
    // The user interface's window, which the framework block is built in.
    xcb_connection_t *c = xcb_connect(x.Display().c_str(), nullptr);
    // xcb_connect does not return null on failure; the error has to be asked for.
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t host = xcb_generate_id(c);
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, host, screen->root, 0, 0, 640, 360, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // The server handles the requests of a connection in order, so this reply proves that the
    // window has been created. The framework uses the window's number apart from this connection
    // and could otherwise come too early. The reply is allocated by xcb and freed by the caller.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the window exists at the server
    logic_.parentWindow = reinterpret_cast<void *>(uintptr_t{host});
    const std::vector<KelUint8> tone = apptest::ToneImage(5 * 1280);
    // Both functions stop the same tests; they differ in the answers. The join reports the camera,
    // the speaker and the microphone in that order, each as a successful stop.
    struct Row {
        const char *what;
        void (*stop)(AppPrecallTests_ *);
        std::vector<Status> answers;
    } rows[] = {
        {"the library stops", AppPrecallTestsStop, {}},
        {"a join begins", AppPrecallTestsStopForJoin, {{3, 2, 1}, {1, 2, 1}, {2, 2, 1}}},
    };
    // Both rows use the same services, so the second also shows that all three tests can be
    // started again after the library's stop.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(Send(kMicrophone, 1), (std::vector<Status>{{2, 1, 1}}));
        ASSERT_EQ(Send(kCamera, 1), (std::vector<Status>{{3, 1, 1}}));
        ASSERT_EQ(SendSound(tone.data()), (std::vector<Status>{{1, 1, 1}}));
        AppFramework_ *block = AppFrameworkOf(&logic_);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->capturer.audioState.load(), KEL_APPCAPTURER_RUNNING);
        ASSERT_EQ(block->capturer.previewState.load(), KEL_APPCAPTURER_RUNNING);
        // Marks the end of the log so far, so that only the lines of this stop are collected
        // below.
        const size_t before = log_.Lines().size();

        r.stop(&precall_);
        // Checked before any event is routed: the stop itself has to clear the flags and release
        // the devices, without help from the event thread.
        EXPECT_FALSE(services_.tests.cameraTestRunning.load());
        EXPECT_FALSE(services_.tests.microphoneTestRunning.load());
        EXPECT_FALSE(services_.audio.speakerTestRunning.load());
        EXPECT_NE(block->capturer.audioState.load(), KEL_APPCAPTURER_RUNNING);
        EXPECT_NE(block->capturer.previewState.load(), KEL_APPCAPTURER_RUNNING);
        EXPECT_EQ(TakeStatus(), r.answers);
        ASSERT_TRUE(RouteSoundEnd()) << "the speaker test's thread ends";
        std::vector<std::string> stops;
        const auto lines = log_.Lines();
        // The outer loop walks the log, so the texts are collected in the order they were logged,
        // and a stop logged twice would appear twice.
        for (size_t i = before; i < lines.size(); ++i) {
            for (const char *text : {"Camera test stopped", "Speaker test stopped", "Microphone test stopped"}) {
                if (lines[i].message == text) stops.push_back(text);
            }
        }
        EXPECT_EQ(stops,
                  (std::vector<std::string>{"Camera test stopped", "Speaker test stopped", "Microphone test stopped"}));

        // Nothing runs: a second stop does nothing.
        const size_t stopped = log_.Count("Microphone test stopped");
        r.stop(&precall_);
        EXPECT_EQ(log_.Count("Microphone test stopped"), stopped);
        EXPECT_TRUE(TakeStatus().empty());
        AppSpeakerTestEnd(&precall_.speaker);  // its thread joined before the next start
    }
    // The framework goes first because its block was built in this window; then the window is
    // destroyed, and the connection closes last.
    AppLogicFrameworkStop(&logic_);
    xcb_destroy_window(c, host);
    xcb_disconnect(c);
}

TEST(SpeakerTestLevel, UpAtOnceDownSlowly) {
    // Given the stored level and the level of a new frame, next is the level to store.
    struct Row {
        KelInt32 stored, frame, next;
    };
    // A louder frame counts 127 parts in 128, so -40 then -10 gives -10.2, stored as -10. A
    // quieter one counts one part in 4, but the level falls by at most one step a frame: for -20
    // then -96 the blend would be -39, and the result is -21.
    const Row rows[] = {
        {-96, -20, -21},  // (−96 + 127 × −20) / 128 = −20.6
        {-20, -20, -20},  {-20, -96, -21}, {-96, -96, -96},
        {-95, -96, -95},  // (3 × −95 − 96) / 4 = −95.25: the blend holds it above the step
        {-30, -32, -31},  // (3 × −30 − 32) / 4 = −30.5 rounds away from zero
        {-40, -10, -10},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(AppSpeakerTestNextLevel(r.stored, r.frame), r.next) << r.stored << " then " << r.frame;
    }
    std::vector<KelUint8> silence(1280, 0);
    // Silence has no finite level on a logarithmic scale, so the floor is the expected answer.
    EXPECT_EQ(AppSpeakerTestFrameLevel(silence.data(), 640), kAppSpeakerLevelFloor);
    std::vector<KelUint8> full(1280);
    for (size_t i = 0; i < 640; ++i) {
        // Alternating samples of the same size in both directions, the loudest frame that is
        // symmetric in 16 bits, which must give the top of the scale, 0.
        const KelInt16 v = (i & 1) ? 32767 : -32767;
        memcpy(full.data() + 2 * i, &v, 2);
    }
    EXPECT_EQ(AppSpeakerTestFrameLevel(full.data(), 640), 0);
}

}  // namespace
