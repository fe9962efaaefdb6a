// The logic's devices as the library builds them: the core managers started
// with the device callbacks against a private PulseAudio server and scripted
// cameras, their changes queued and routed on the event thread's way to the
// selection and the logic's copies, the kinds the feature control leaves
// out, the choice found among the core's devices, and the audio settings on
// the server's devices.
#include "Products/Client/ClientLib/Media/Tests/DeviceServicesTestSupport.h"

#include "Products/Client/ClientLib/Media/AppAudioVolume.h"
#include "Products/Client/ClientLib/Media/AppInCallSettings.h"

namespace {

using apptest::DeviceServicesBase;
using apptest::Out;
using apptest::StartApp;
using apptest::StopApp;
using apptest::runState;

using DeviceServices = keltest::WithPulseServer<DeviceServicesBase>;

TEST_F(DeviceServices, HotPlugsReachTheSelectionAndTheCopies) {
    const KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA, kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    Plug("video0", "Cam A", "usb-1");
    Plug("video2", "Cam B", "usb-2");
    ASSERT_NO_FATAL_FAILURE(Build());
    // What the managers found during the build is only logged, and the
    // selection and the copies start from it.
    EXPECT_EQ(log_.Count("Camera found: Cam A"), 1u);
    EXPECT_EQ(Names(kCam), (std::vector<std::string>{"Cam A", "Cam B"}));
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCam), 2u);
    EXPECT_FALSE(Names(kSpk).empty());
    EXPECT_EQ(Names(kSpk).size(), DeviceSelectionManagerGetNumDevices(kSpk));

    // A speaker loaded on the server: event 2, reported, in the copy.
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-sink", "sink_name=tspk", "sink_properties=device.description=TSpk"},
                      &module));
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kSpk), "TSpk"); }));
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kSpk},
                                           {TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT, 0}}));
    EXPECT_LT(DeviceSelectionManagerGetDeviceIndexByName(kSpk, "TSpk"), 30u);
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}));
    ASSERT_TRUE(RouteUntil([&] { return !Holds(Names(kSpk), "TSpk"); }));
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kSpk, "TSpk"), 30u);

    // A camera plugged in: a camera is chosen, so the user is not asked.
    EXPECT_EQ(AppDeviceManagersGetCurrent(), &services_.managers);
    Plug("video4", "Cam C", "usb-3");
    ASSERT_TRUE(RouteUntil([&] { return Names(kCam).size() == 3; }));
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kCam}}));
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCam), 3u);

    // Cam A unplugged: out of the selection and the copy (its loss waits
    // for the report time).
    script_.Remove("video0");
    ASSERT_TRUE(RouteUntil([&] { return Names(kCam) == std::vector<std::string>{"Cam B", "Cam C"}; }));
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCam), 2u);
    EXPECT_TRUE(TakeOut().empty());
}

// The selection manager's choice found again among the core's devices, also
// when the core's list changed behind it; the user interface's camera list.
TEST_F(DeviceServices, TheChoiceIsFoundAmongTheCoreDevices) {
    const KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    Plug("video0", "Cam A", "usb-1");
    Plug("video2", "Cam B", "usb-2");
    Plug("video4", "Cam C", "usb-3");
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kCam, "Cam C"), 2u);
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCam, 2, false));
    EXPECT_EQ(LogicSelectDevice(&services_.managers, heap_, kCam), 2u);
    EXPECT_EQ(log_.Count("Device camera at index 2 (Cam C) is selected"), 1u);

    TalvoClientPrivateRequestGetDevices_ list;
    memset(&list, 0xAB, sizeof list);
    list.deviceType = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    const TalvoClientPrivateRequestGetDevices_ untouched = list;
    EXPECT_EQ(OnGuiGetDevicesWithState(&services_.managers, &list), kAppGetDevicesWrongType);
    EXPECT_EQ(memcmp(&list, &untouched, sizeof list), 0);
    list.deviceType = kCam;
    EXPECT_EQ(OnGuiGetDevicesWithState(&services_.managers, &list), 0u);
    ASSERT_EQ(list.count, 3u);
    EXPECT_STREQ(list.devices[2].name, "Cam C");
    EXPECT_TRUE(list.devices[2].enabled);
    EXPECT_EQ(list.selectedIndex, 2);

    TalvoClientRequestDevices_ chosen{};
    ASSERT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(kCam, &chosen));
    const std::string idA = chosen.devices[0].identifier, idB = chosen.devices[1].identifier;
    // Cam A goes and its event has not been handled yet: the selection
    // manager's list is brought in line first, and Cam C is now the core's 1.
    script_.Remove("video0");
    ASSERT_TRUE(apptest::WaitFor([&] { return KelVideoCapturerManagerGetNumOfCapturers(&services_.cameras) == 2; }));
    EXPECT_EQ(LogicSelectDevice(&services_.managers, heap_, kCam), 1u);
    EXPECT_EQ(log_.Count("SDK device list is different w.r.t device selection manager for camera"), 1u);
    EXPECT_EQ(GetSDKDeviceIndexByDeviceNameAndId(&services_.managers, kCam, "Cam B", idB.c_str()), 0u);
    EXPECT_EQ(GetSDKDeviceIndexByDeviceNameAndId(&services_.managers, kCam, "Cam A", idA.c_str()), 30u);
    EXPECT_EQ(GetSDKDeviceIndexByDeviceNameAndId(&services_.managers, 9, "Cam B", idB.c_str()), 30u);
}

TEST_F(DeviceServices, EventsOfOtherKindsAndShortRecordsAreNotTheirs) {
    ASSERT_NO_FATAL_FAILURE(Build());
    const KelUint32 shortData = 1;
    struct Case {
        KelUint32 source, code;
        const void *data;
        KelUint32 length;
        bool taken;
    } cases[] = {
        {EVENT_SOURCE_CALLBACK, kAppCallbackEventAudioCapturerManager, &shortData, 4, true},
        {EVENT_SOURCE_CALLBACK, kAppCallbackEventVideoDeviceStateChange, nullptr, 0, true},
        {EVENT_SOURCE_CALLBACK, kAppCallbackEventOsDefaultDeviceSelectionChanged, &shortData, 4, true},
        {EVENT_SOURCE_CALLBACK, 7, nullptr, 0, false},
        {EVENT_SOURCE_INTERNAL, kAppInternalEventScreenAdded, nullptr, 0, true},
        {EVENT_SOURCE_INTERNAL, kAppInternalEventScreenChanged, nullptr, 0, true},
        {EVENT_SOURCE_INTERNAL, 16, nullptr, 0, false},
        {EVENT_SOURCE_GUI, kAppCallbackEventAudioCapturerManager, nullptr, 0, false},
    };
    for (const Case &c : cases) {
        AppLogicEvent_ e{c.source, c.code, const_cast<void *>(c.data), c.length};
        EXPECT_EQ(AppDeviceServicesOnEvent(&services_, &e), c.taken) << c.source << "/" << c.code;
    }
    EXPECT_EQ(log_.Count("Device event 1 of 4 bytes is refused"), 1u);
    EXPECT_EQ(log_.Count("Device event 5 of 0 bytes is refused"), 1u);
    EXPECT_TRUE(TakeOut().empty());
}

// The speaker's volume as percent: 200 at most, 125 for "Chat 50" speakers.
TEST(AudioSettings, SpeakerVolumeScale) {
    struct Case {
        KelUint32 volume;
        const char *speaker;
        KelUint32 percent;
    } cases[] = {
        {65535, "Chat 50 Headset", 125}, {65535, "Speakers", 200}, {65535, nullptr, 200},
        {32767, "Chat 50", 75},          {32767, "Speakers", 100}, {0, "Chat 50", 0},
        {43690, "Chat 50", 100},         {43691, "Chat 50", 100}, {52428, "Chat 50", 110},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppSpeakerVolumePercent(c.volume, c.speaker), c.percent) << c.volume << " " << (c.speaker ? c.speaker : "-");
    }
}

// A microphone's master volume on the sound server: raised to 25 % at the
// start of capture and restored, kept at 25; left alone when the setting
// says so, and then a volume of 9 or less is reported. The speaker's mute
// in a call: no loudest speakers received.
TEST_F(DeviceServices, MicrophoneMasterVolumeAndSpeakerMute) {
    ASSERT_NO_FATAL_FAILURE(Build());
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=vmic", "description=VMic"},
                      &module));
    KelAudioCapturer *mic = nullptr;
    const auto volume = [&] {
        KelUint v = 1000;
        return mic != nullptr && KelAudioCapturerGetMasterVolume(mic, &v) ? static_cast<int>(v) : -1;
    };
    const auto setVolume = [&](int percent) {
        // A raw volume that reads back as the percent (pactl's "24%" reads 23).
        EXPECT_TRUE(Pactl({"set-source-volume", "vmic", std::to_string((percent * 65536 + 99) / 100)}));
        return apptest::WaitFor([&] { return volume() == percent; });
    };
    ASSERT_TRUE(RouteUntil([&] {
        TalvoClientCoreListLock lock(&services_.microphones);
        for (KelUint i = 0; i < KelAudioCapturerManagerGetNumOfCapturers(&services_.microphones); ++i) {
            KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(&services_.microphones, i);
            if (strcmp(KelStringGetCStr(KelAudioCapturerGetName(c)), "VMic") == 0) mic = c;
        }
        return mic != nullptr;
    }));
    TakeOut();
    AppAudioSettings_ audio;
    audio.logic = &logic_;
    audio.frameworkData = mic;
    audio.hasParticipant = [](void *) { return KelBool{true}; };
    audio.microphone = [](void *m) { return static_cast<KelAudioCapturer *>(m); };
    std::vector<KelUint32> loudest;
    static std::vector<KelUint32> *loudestSeen;
    loudestSeen = &loudest;
    audio.setLoudestSpeakers = [](KelUint32 n, void *) { loudestSeen->push_back(n); };

    ASSERT_TRUE(setVolume(24));
    ApplyMicrophoneVolumeToDevice(&audio, true);
    EXPECT_TRUE(apptest::WaitFor([&] { return volume() == 25; }));
    std::string shown;
    ASSERT_TRUE(Pactl({"get-source-volume", "vmic"}, &shown));
    EXPECT_NE(shown.find(" 25% "), std::string::npos) << shown;
    ApplyMicrophoneVolumeToDevice(&audio, true);  // 25 is kept
    EXPECT_EQ(log_.Count("Setting microphone master volume of VMic from 24 to minimum required value (25)"), 1u);
    LogicRestoreMicMasterVolume(&audio);
    EXPECT_TRUE(apptest::WaitFor([&] { return volume() == 24; }));
    EXPECT_FALSE(audio.masterVolumeRaised);

    ASSERT_TRUE(AppConfigurationBoolSet_(&appConfig, kAppConfigBoolDoNotChangeMicMasterVolumeV01, 1, false));
    for (int percent : {9, 10}) {
        ASSERT_TRUE(setVolume(percent));
        ApplyMicrophoneVolumeToDevice(&audio, true);
        CheckMicrophoneMasterVolume(&audio);
        EXPECT_EQ(volume(), percent);
        const auto out = TakeOut();
        if (percent == 9) {
            EXPECT_EQ(out, (std::vector<Out>{{TALVO_CLIENT_PRIVATE_OUT_EVENT_LOW_MICROPHONE_VOLUME, 9}}));
            EXPECT_EQ(lowName_, "VMic");
        } else {
            EXPECT_TRUE(out.empty());
        }
    }

    for (KelUint32 state : {APP_STATE_IDLE, APP_STATE_JOINED}) {
        logic_.state = state;
        MuteSpeaker(&audio);
        UnmuteSpeaker(&audio);
    }
    EXPECT_EQ(loudest, (std::vector<KelUint32>{0, 3}));
    EXPECT_TRUE(Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}));
}

// What the framework was given, for the audio choice's tests.
struct FakeFramework {
    KelAudioPlaybackDevice *speaker = nullptr;
    KelAudioCapturer *microphone = nullptr;
    bool participant = true;
    int speakerStartsToFail = 0;
    bool startAudioFails = false;
    std::vector<std::string> calls;
    bool echo = false, gain = false;
    std::vector<KelUint32> captureVolumes;
    KelUint32 playback = 0;  // the renderer's volume, percent

    static FakeFramework *Of(void *d) { return static_cast<FakeFramework *>(d); }
    void Hook(AppAudioSettings_ *a) {
        a->frameworkData = this;
        a->hasParticipant = [](void *d) { return KelBool{Of(d)->participant}; };
        a->microphone = [](void *d) { return Of(d)->microphone; };
        a->speaker = [](void *d) { return Of(d)->speaker; };
        a->setSpeaker = [](KelAudioPlaybackDevice *device, KelBool lost, void *d) {
            FakeFramework *f = Of(d);
            f->calls.push_back(std::string(lost ? "speaker(lost) " : "speaker ") +
                               (device ? KelStringGetCStr(KelAudioPlaybackDeviceGetName(device)) : "-"));
            if (device != nullptr && f->speakerStartsToFail > 0) {
                --f->speakerStartsToFail;
                f->speaker = nullptr;
                return KelBool{false};
            }
            f->speaker = device;
            return KelBool{true};
        };
        a->setMicrophone = [](KelAudioCapturer *m, KelBool gone, void *d) {
            FakeFramework *f = Of(d);
            f->calls.push_back(std::string(gone ? "mic(gone) " : "mic ") +
                               (m ? KelStringGetCStr(KelAudioCapturerGetName(m)) : "-"));
            f->microphone = m;
            return KelBool{true};
        };
        a->startAudio = [](void *d) {
            Of(d)->calls.push_back("start audio");
            return KelBool{!Of(d)->startAudioFails};
        };
        a->stopAudio = [](KelBool, void *d) { Of(d)->calls.push_back("stop audio"); };
        a->unmuteMicrophone = [](void *d) { Of(d)->calls.push_back("unmute"); };
        a->ownEchoOn = [](void *d) { return KelBool{Of(d)->echo}; };
        a->setOwnEcho = [](KelBool on, void *d) { Of(d)->echo = on; };
        a->ownGainOn = [](void *d) { return KelBool{Of(d)->gain}; };
        a->setOwnGain = [](KelBool on, void *d) { Of(d)->gain = on; };
        a->setCaptureVolume = [](KelUint32 v, void *d) { Of(d)->captureVolumes.push_back(v); };
        a->setPlaybackVolume = [](KelUint32 p, void *d) { Of(d)->playback = p; };
        a->playbackVolume = [](void *d) { return Of(d)->playback; };
    }
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }
};

class AudioChoice : public DeviceServices {
  protected:
    void SetUp() override {
        DeviceServices::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char *spk : {"TSpkA", "TSpkB"}) {
            ASSERT_TRUE(Load({"module-null-sink", std::string("sink_name=") + spk,
                              std::string("sink_properties=device.description=") + spk}));
        }
        for (const char *mic : {"TMicA", "TMicB"}) {
            ASSERT_TRUE(Load({"module-null-source", std::string("source_name=") + mic,
                              std::string("description=") + mic}));
        }
        ASSERT_NO_FATAL_FAILURE(Build());
        ASSERT_NE(AppSoundsConstruct(&sounds_, &logic_, heap_), nullptr);
        soundsBuilt_ = true;
        ASSERT_TRUE(RouteUntil([&] {
            return Holds(Names(kSpk), "TSpkB") && Holds(Names(kMic), "TMicB");
        }));
        TakeOut();
        audio_.logic = &logic_;
        audio_.managers = &services_.managers;
        audio_.sounds = &sounds_;
        fw_.Hook(&audio_);
        logic_.appObjectsReady = true;
        logic_.state = APP_STATE_JOINED;
    }
    void TearDown() override {
        if (soundsBuilt_) AppSoundsDestruct(&sounds_);
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) Pactl({"unload-module", *it});
        DeviceServices::TearDown();
    }
    bool Load(std::vector<std::string> args) {
        args.insert(args.begin(), "load-module");
        std::string module;
        if (!Pactl(args, &module)) return false;
        modules_.push_back(module.substr(0, module.find_first_of("\r\n")));
        return true;
    }
    void Choose(KelUint32 kind, const char *name) {
        const KelUint32 index = DeviceSelectionManagerGetDeviceIndexByName(kind, name);
        ASSERT_LT(index, 30u) << name;
        ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kind, index, false)) << name;
    }
    static std::string Name(KelAudioPlaybackDevice *d) {
        return d ? KelStringGetCStr(KelAudioPlaybackDeviceGetName(d)) : "-";
    }
    static std::string Name(KelAudioCapturer *m) { return m ? KelStringGetCStr(KelAudioCapturerGetName(m)) : "-"; }
    // The master volume as the server shows it, in percent.
    int ServerVolume(const char *source) {
        std::string shown;
        if (!Pactl({"get-source-volume", source}, &shown)) return -1;
        const auto pct = shown.find('%');
        const auto start = shown.rfind(' ', pct);
        return pct == std::string::npos ? -1 : std::stoi(shown.substr(start + 1, pct - start - 1));
    }
    bool SetServerVolume(const char *source, int percent) {
        return Pactl({"set-source-volume", source, std::to_string((percent * 65536 + 99) / 100)});
    }

    static constexpr KelUint32 kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER, kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    AppSounds_ sounds_;
    bool soundsBuilt_ = false;
    AppAudioSettings_ audio_;
    FakeFramework fw_;
    std::vector<std::string> modules_;
};

// The chosen speaker reaches the renderer in a call and is kept when chosen
// again; one that will not start is tried once more after every running
// speaker was stopped; outside a call only the choice is found; no choice
// takes the speaker away.
TEST_F(AudioChoice, TheChosenSpeakerReachesTheRenderer) {
    ASSERT_NO_FATAL_FAILURE(Choose(kSpk, "TSpkB"));
    const KelUint32 index = SelectSpeaker(&audio_);
    ASSERT_LT(index, 30u);
    EXPECT_EQ(Name(fw_.speaker), "TSpkB");
    EXPECT_TRUE(logic_.speakerSelected);
    EXPECT_TRUE(sounds_.speakerInUseForAudio.load());
    EXPECT_EQ(SelectSpeaker(&audio_), index);
    EXPECT_EQ(log_.Count("Selected speaker is retained: TSpkB"), 1u);
    EXPECT_EQ(fw_.TakeCalls(), (std::vector<std::string>{"speaker TSpkB"}));

    ASSERT_NO_FATAL_FAILURE(Choose(kSpk, "TSpkA"));
    fw_.speakerStartsToFail = 1;
    SelectSpeaker(&audio_);
    EXPECT_EQ(Name(fw_.speaker), "TSpkA");
    EXPECT_EQ(log_.Count("Failed to start selected speaker: TSpkA"), 1u);
    EXPECT_EQ(log_.Count("Selected speaker and is started on 2nd attempt: TSpkA"), 1u);
    EXPECT_EQ(fw_.TakeCalls(), (std::vector<std::string>{"speaker TSpkA", "speaker TSpkA"}));

    // Not in a call: the renderer keeps what it has.
    logic_.state = APP_STATE_IDLE;
    ASSERT_NO_FATAL_FAILURE(Choose(kSpk, "TSpkB"));
    EXPECT_LT(SelectSpeaker(&audio_), 30u);
    EXPECT_TRUE(fw_.TakeCalls().empty());
    EXPECT_EQ(Name(fw_.speaker), "TSpkA");

    // Without a framework the choice is only found.
    AppAudioSettings_ bare;
    bare.logic = &logic_;
    bare.managers = &services_.managers;
    EXPECT_EQ(SelectSpeaker(&bare), index);

    // Every speaker gone: the renderer has none.
    const AppDeviceManagers_ noAudio{services_.managers.cameras, nullptr, nullptr};
    audio_.managers = &noAudio;
    EXPECT_EQ(SelectSpeaker(&audio_), 30u);
    EXPECT_EQ(fw_.TakeCalls(), (std::vector<std::string>{"speaker -"}));
    EXPECT_FALSE(logic_.speakerSelected);
}

// The chosen microphone reaches the capturer and capture starts in a joined
// call: its master volume raised from 24 to 25, and restored on the server
// when another microphone that is still there replaces it. Muted, the old
// one stops and capture does not start; a failed start tells the user.
TEST_F(AudioChoice, TheChosenMicrophoneStartsCaptureAndRestoresTheVolume) {
    ASSERT_TRUE(SetServerVolume("TMicA", 24));
    ASSERT_TRUE(SetServerVolume("TMicB", 60));
    ASSERT_NO_FATAL_FAILURE(Choose(kMic, "TMicA"));
    EXPECT_LT(SelectMic(&audio_), 30u);
    EXPECT_EQ(Name(fw_.microphone), "TMicA");
    EXPECT_TRUE(logic_.microphoneSelected);
    EXPECT_EQ(fw_.TakeCalls(), (std::vector<std::string>{"mic TMicA", "start audio", "unmute"}));
    EXPECT_EQ(log_.Count("Selected microphone is: TMicA"), 1u);
    EXPECT_TRUE(apptest::WaitFor([&] { return ServerVolume("TMicA") == 25; }));
    EXPECT_TRUE(audio_.masterVolumeRaised);

    SelectMic(&audio_);  // the same one: capture is not restarted
    EXPECT_EQ(log_.Count("Selected microphone remain: TMicA"), 1u);
    EXPECT_TRUE(fw_.TakeCalls().empty());

    ASSERT_NO_FATAL_FAILURE(Choose(kMic, "TMicB"));
    logic_.micMuted = true;
    SelectMic(&audio_);
    EXPECT_EQ(fw_.TakeCalls(), (std::vector<std::string>{"stop audio", "mic TMicB"}));
    EXPECT_EQ(log_.Count("Changed microphone from: TMicA to: TMicB"), 1u);
    EXPECT_TRUE(apptest::WaitFor([&] { return ServerVolume("TMicA") == 24; }));
    EXPECT_FALSE(audio_.masterVolumeRaised);
    EXPECT_EQ(ServerVolume("TMicB"), 60);

    logic_.micMuted = false;
    fw_.startAudioFails = true;
    TakeOut();
    StartAudioCapt(&audio_);
    EXPECT_EQ(log_.Count("KelAppCapturerStartAudio() returned error!"), 1u);
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, 0}}));

    const AppDeviceManagers_ noAudio{services_.managers.cameras, nullptr, nullptr};
    audio_.managers = &noAudio;
    EXPECT_EQ(SelectMic(&audio_), 30u);
    EXPECT_EQ(fw_.TakeCalls(), (std::vector<std::string>{"start audio", "mic -"}));
    EXPECT_FALSE(logic_.microphoneSelected);
}

// The user's audio setting: stored in the configuration and the selection
// manager, the own echo suppressor and gain control switched on the
// microphone, the stream gain applied when both were off before.
TEST_F(AudioChoice, TheUsersAudioSettingIsStoredAndCarriedOut) {
    ASSERT_NO_FATAL_FAILURE(Choose(kMic, "TMicA"));
    ASSERT_LT(SelectMic(&audio_), 30u);
    fw_.TakeCalls();
    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 0));
    struct Case {
        bool echoBefore, gainBefore, echo, gain;
        bool ownEcho, ownGain;  // afterwards (unchanged from before when nothing changed)
        size_t gainApplied;
    } cases[] = {
        {false, false, true, true, true, true, 1},   {true, true, false, true, false, true, 0},
        {true, false, true, true, true, true, 0},    {true, true, true, true, true, true, 0},
        {false, false, false, true, false, true, 1}, {true, true, false, false, false, false, 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(c.echoBefore, c.gainBefore, false));
        fw_.echo = c.echoBefore;
        fw_.gain = c.gainBefore;
        fw_.captureVolumes.clear();
        OnGuiSetAudioSetting(&audio_, c.echo, c.gain);
        const std::string at = std::to_string(c.echoBefore) + std::to_string(c.gainBefore) + "->" +
                               std::to_string(c.echo) + std::to_string(c.gain);
        EXPECT_EQ(fw_.echo, c.ownEcho) << at;
        EXPECT_EQ(fw_.gain, c.ownGain) << at;
        EXPECT_EQ(static_cast<bool>(DeviceSelectionManagerEchoCancellationEnabled()), c.echo) << at;
        EXPECT_EQ(static_cast<bool>(DeviceSelectionManagerAgcEnabled()), c.gain) << at;
        EXPECT_EQ(fw_.captureVolumes.size(), c.gainApplied) << at;
        if (c.echo != c.echoBefore) {
            EXPECT_EQ(static_cast<bool>(AppConfigurationEchoCancellationEnabled(&appConfig)), c.echo) << at;
        }
        if (c.gain != c.gainBefore) {
            EXPECT_EQ(static_cast<bool>(AppConfigurationAudioAGCEnabled(&appConfig)), c.gain) << at;
        }
    }
}

// The sound server's echo canceller is the system's echo cancellation: its
// source has one that cannot be switched, a plain source none, and no source
// has the system's gain control. Echo cancellation switched off for the
// canceller's source is audited back on (configuration and selection) and the
// own echo suppressor stays off while the server cancels; for a plain source
// off stays off.
TEST_F(AudioChoice, TheServersEchoCancellerIsTheSystemsEchoCancellation) {
    ASSERT_TRUE(Load({"module-echo-cancel", "source_master=TMicA", "sink_master=TSpkA", "source_name=TMicEC",
                      "sink_name=TSpkEC", "source_properties=device.description=TMicEC",
                      "sink_properties=device.description=TSpkEC"}));
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kMic), "TMicEC"); }));
    ASSERT_NO_FATAL_FAILURE(Choose(kMic, "TMicEC"));
    ASSERT_LT(SelectMic(&audio_), 30u);
    ASSERT_EQ(Name(fw_.microphone), "TMicEC");
    EXPECT_EQ(LogicHasOsAec(&audio_), 1u);
    EXPECT_EQ(LogicHasOsAgc(&audio_), 0u);

    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 3));
    AppConfigurationDisableEchoCancellation(&appConfig);
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(false, true, false));
    fw_.echo = true;
    const size_t kept = log_.Count("OS Echo cancellation remain activated and is not changable");
    ApplyEchoCancellation(&audio_, false);
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_TRUE(DeviceSelectionManagerAgcEnabled());  // the gain setting kept
    EXPECT_TRUE(AppConfigurationEchoCancellationEnabled(&appConfig));
    EXPECT_EQ(log_.Count("Disabled status of AEC for TMicEC is not valid. Enabling AEC for this device."), 1u);
    EXPECT_EQ(log_.Count("OS Echo cancellation remain activated and is not changable"), kept + 1);
    EXPECT_FALSE(fw_.echo) << "the server cancels: the own suppressor is off";
    EXPECT_FALSE(AuditEchoCancellationState(&audio_)) << "nothing left to audit";

    // The own suppressor alone: on, the server's canceller asked off (it cannot be).
    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 0));
    ApplyEchoCancellation(&audio_, true);
    EXPECT_TRUE(fw_.echo);
    EXPECT_EQ(log_.Count("Forcing OS Echo cancellation off before trun Talvo AEC on failed"), 1u);
    EXPECT_EQ(LogicHasOsAec(&audio_), 1u) << "still cancelled by the server";
    KelBool on = false;
    EXPECT_TRUE(KelAudioCapturerGetVoiceProcessing(fw_.microphone, &on));
    EXPECT_TRUE(on);

    // A plain source: off stays off.
    ASSERT_NO_FATAL_FAILURE(Choose(kMic, "TMicB"));
    ASSERT_LT(SelectMic(&audio_), 30u);
    ASSERT_EQ(Name(fw_.microphone), "TMicB");
    EXPECT_EQ(LogicHasOsAec(&audio_), 0u);
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(false, true, false));
    EXPECT_FALSE(AuditEchoCancellationState(&audio_));
    ApplyEchoCancellation(&audio_, false);
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_FALSE(fw_.echo);
    EXPECT_EQ(log_.Count("Disabled status of AEC for TMicEC is not valid. Enabling AEC for this device."), 1u);
}

// The four volume requests on a call's devices and outside a call: the
// speaker's value rounded to the percent the renderer plays ("Chat 50"
// speakers top out at 125 %) and written back, the microphone's read from
// the capturer while a call or a test uses it, refused under automatic gain
// control except at its two ends; a record that is not 4 bytes untouched.
TEST_F(AudioChoice, TheVolumeRequestsReadAndSetTheCallsDevices) {
    ASSERT_TRUE(Load({"module-null-sink", "sink_name=TChat", "sink_properties=\"device.description='Chat 50 Set'\""}));
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kSpk), "Chat 50 Set"); }));
    const auto request = [&](AppAudioSettings_ *audio, KelUint32 code, KelUint32 *value, bool micTest = false) {
        KelUint32 result = 99;
        EXPECT_TRUE(AppAudioVolumeOnRequest(audio, micTest, code, value, 4, &result));
        return result;
    };
    const KelUint32 kGetIn = TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, kSetIn = TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN;
    const KelUint32 kGetOut = TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, kSetOut = TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT;

    struct SpeakerCase {
        const char *speaker;  // chosen for the renderer (null: none)
        bool participant, speakerTest;
        KelUint32 value;
        KelUint32 result, written, stored, percent;  // percent: the renderer's afterwards
    } speakerCases[] = {
        {"TSpkA", true, false, 65535, 0, 65535, 65535, 200},
        {"TSpkA", true, false, 32767, 0, 32767, 32767, 100},
        {"Chat 50 Set", true, false, 65535, 0, 65535, 65535, 125},
        {"Chat 50 Set", true, false, 32767, 0, 32767, 32767, 75},
        {"Chat 50 Set", true, false, 52428, 0, 52428, 52428, 110},
        {"Chat 50 Set", true, false, 0x10000 + 32767, 0, 32767, 32767, 75},  // 16 bits taken
        {nullptr, true, false, 40000, 0, 39976, 39976, 122},
        {"TSpkA", false, false, 1234, 1, 1234, 1234, 7},  // stored only: the renderer keeps 7
        {"TSpkA", false, true, 2000, 0, 2000, 2000, 6},
    };
    for (const SpeakerCase &c : speakerCases) {
        SCOPED_TRACE(std::string(c.speaker ? c.speaker : "-") + " " + std::to_string(c.value));
        if (c.speaker != nullptr) {
            ASSERT_NO_FATAL_FAILURE(Choose(kSpk, c.speaker));
            logic_.state = APP_STATE_JOINED;
            fw_.participant = true;
            ASSERT_LT(SelectSpeaker(&audio_), 30u);
        } else {
            fw_.speaker = nullptr;
        }
        fw_.participant = c.participant;
        fw_.playback = 7;
        audio_.speakerTestRunning = c.speakerTest;
        KelUint32 value = c.value;
        EXPECT_EQ(request(&audio_, kSetOut, &value), c.result);
        EXPECT_EQ(value, c.written);
        EXPECT_EQ(AppConfigurationGetSpeakerVolume(&appConfig), c.stored);
        EXPECT_EQ(fw_.playback, c.percent);
        if (c.participant) {
            // Read back as it was set.
            KelUint32 read = 0;
            EXPECT_EQ(request(&audio_, kGetOut, &read), 0u);
            EXPECT_EQ(read, c.written);
        }
    }
    audio_.speakerTestRunning = false;
    fw_.participant = true;
    // Played louder than a "Chat 50" speaker's top: the 16 bits of the scale value.
    ASSERT_NO_FATAL_FAILURE(Choose(kSpk, "Chat 50 Set"));
    ASSERT_LT(SelectSpeaker(&audio_), 30u);
    fw_.playback = 200;
    KelUint32 read = 0;
    EXPECT_EQ(request(&audio_, kGetOut, &read), 0u);
    EXPECT_EQ(read, 131070u & 0xFFFF);
    // Without a speaker the stored value; without a framework nothing.
    fw_.speaker = nullptr;
    ASSERT_TRUE(AppConfigurationSetSpeakerVolume(&appConfig, 4321));
    EXPECT_EQ(request(&audio_, kGetOut, &read), 0u);
    EXPECT_EQ(read, 4321u);
    AppAudioSettings_ bare;
    bare.logic = &logic_;
    read = 5;
    EXPECT_EQ(request(&bare, kGetOut, &read), 1u);
    EXPECT_EQ(read, 5u);

    // The microphone: its capture volume in a call or a test.
    ASSERT_NO_FATAL_FAILURE(Choose(kMic, "TMicA"));
    ASSERT_LT(SelectMic(&audio_), 30u);
    ASSERT_NE(fw_.microphone, nullptr);
    KelAudioCapturerSetVolume(fw_.microphone, 40);
    ASSERT_TRUE(AppConfigurationSetMicrophoneStreamVolumeGain(&appConfig, 777));
    struct ReadCase {
        bool participant, micTest, keepMaster;
        KelUint32 read;
    } readCases[] = {
        {true, false, false, 26200}, {false, true, false, 26200}, {false, false, false, 777}, {true, false, true, 777},
    };
    for (const ReadCase &c : readCases) {
        fw_.participant = c.participant;
        ASSERT_TRUE(AppConfigurationBoolSet_(&appConfig, kAppConfigBoolDoNotChangeMicMasterVolumeV01, c.keepMaster, false));
        read = 0;
        EXPECT_EQ(request(&audio_, kGetIn, &read, c.micTest), 0u);
        EXPECT_EQ(read, c.read) << c.participant << c.micTest << c.keepMaster;
    }
    ASSERT_TRUE(AppConfigurationBoolSet_(&appConfig, kAppConfigBoolDoNotChangeMicMasterVolumeV01, 0, false));
    fw_.participant = true;
    struct SetCase {
        bool microphone, gainControl;
        KelUint32 value, result, stored;  // stored: as master volume and stream gain
        size_t applied;                   // capture volumes given
    } setCases[] = {
        {true, true, 30000, 0x800000, 777, 0}, {true, true, 0, 0, 0, 1},
        {true, true, 70000, 0, 65535, 1},      {true, false, 30000, 0, 30000, 1},
        {false, true, 12345, 0, 12345, 0},
    };
    KelAudioCapturer *microphone = fw_.microphone;
    for (const SetCase &c : setCases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(AppConfigurationSetMicrophoneStreamVolumeGain(&appConfig, 777));
        ASSERT_TRUE(AppConfigurationSetMicrophoneMasterVolume(&appConfig, 777));
        ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(false, c.gainControl, false));
        fw_.microphone = c.microphone ? microphone : nullptr;
        fw_.captureVolumes.clear();
        KelUint32 value = c.value;
        EXPECT_EQ(request(&audio_, kSetIn, &value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig), c.stored);
        EXPECT_EQ(AppConfigurationGetMicrophoneMasterVolume(&appConfig), c.stored);
        EXPECT_EQ(fw_.captureVolumes.size(), c.applied);
    }
    fw_.microphone = microphone;

    // Any other length: 2, the record untouched.
    for (KelUint32 code : {kGetIn, kSetIn, kGetOut, kSetOut}) {
        KelUint32 value = 0x5a5a5a5a, result = 99;
        EXPECT_TRUE(AppAudioVolumeOnRequest(&audio_, false, code, &value, 3, &result));
        EXPECT_EQ(result, 2u);
        EXPECT_TRUE(AppAudioVolumeOnRequest(&audio_, false, code, nullptr, 4, &result));
        EXPECT_EQ(result, 2u);
        EXPECT_EQ(value, 0x5a5a5a5au);
    }
    KelUint32 value = 0, result = 99;
    EXPECT_FALSE(AppAudioVolumeOnRequest(&audio_, false, TALVO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, &value, 4, &result));
    EXPECT_EQ(result, 99u);
}

// In-events 1101 and 1200 switch one of the user's two audio settings and
// keep the other; a flag-less event is refused.
TEST_F(AudioChoice, TheEchoAndGainInEventsSwitchOneSettingEach) {
    AppInCallSettings_ inCall;
    AppInCallSettingsInit(&inCall, &logic_, &audio_, nullptr, nullptr);
    struct Case {
        KelUint32 code;
        KelUint8 flag;
        bool echo, gain;  // the selection's afterwards
    } cases[] = {
        {TALVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, 0, false, true}, {TALVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, 0, false, false},
        {TALVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, 1, true, false}, {TALVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, 1, true, true},
    };
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, false));
    for (const Case &c : cases) {
        KelUint8 flag = c.flag;
        AppLogicEvent_ event{EVENT_SOURCE_GUI, c.code, &flag, 1};
        EXPECT_TRUE(AppInCallSettingsOnEvent(&inCall, &event));
        EXPECT_EQ(static_cast<bool>(DeviceSelectionManagerEchoCancellationEnabled()), c.echo) << c.code << "/" << int{c.flag};
        EXPECT_EQ(static_cast<bool>(DeviceSelectionManagerAgcEnabled()), c.gain) << c.code << "/" << int{c.flag};
        EXPECT_EQ(static_cast<bool>(c.code == TALVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL
                                        ? AppConfigurationEchoCancellationEnabled(&appConfig)
                                        : AppConfigurationAudioAGCEnabled(&appConfig)),
                  c.flag != 0);
    }
    AppLogicEvent_ empty{EVENT_SOURCE_GUI, TALVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, nullptr, 0};
    EXPECT_TRUE(AppInCallSettingsOnEvent(&inCall, &empty));
    EXPECT_TRUE(DeviceSelectionManagerAgcEnabled());
    EXPECT_EQ(log_.Count("In-event 1200 with 0 bytes of data is refused: it needs 1"), 1u);
}

// Private requests 302520 and 302521: the camera list with the choice, and
// the camera the user picks in it (none with -1); picking the chosen one,
// an entry past the list or a record of another kind changes nothing; a
// record shorter than its 3884 bytes is refused untouched.
TEST_F(DeviceServices, TheCameraListAndThePickFromIt) {
    const KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    Plug("video0", "Cam A", "usb-1");
    Plug("video2", "Cam B", "usb-2");
    ASSERT_NO_FATAL_FAILURE(Build());
    auto record = std::make_unique<TalvoClientPrivateRequestGetDevices_>();
    const auto ask = [&](KelUint32 code, KelUint32 size = sizeof(TalvoClientPrivateRequestGetDevices_)) {
        TalvoClientRequestPrivate_ tunnel{code, record.get(), size, 0};
        KelUint32 result = 99;
        EXPECT_TRUE(AppDeviceServicesOnPrivateRequest(&services_, &tunnel, &result));
        return result;
    };
    const auto list = [&] {
        memset(record.get(), 0x5a, sizeof *record);
        record->deviceType = kCam;
        EXPECT_EQ(ask(TALVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES), 0u);
        std::string names;
        for (KelUint32 i = 0; i < record->count; ++i) {
            names += std::string(record->devices[i].name) + (record->devices[i].enabled ? "+ " : "- ");
        }
        return names + std::to_string(record->selectedIndex);
    };
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCam, DeviceSelectionManagerGetDeviceIndexByName(kCam, "Cam A"),
                                                        false));
    const KelInt32 a = static_cast<KelInt32>(DeviceSelectionManagerGetDeviceIndexByName(kCam, "Cam A"));
    const KelInt32 b = static_cast<KelInt32>(DeviceSelectionManagerGetDeviceIndexByName(kCam, "Cam B"));
    EXPECT_EQ(list(), "Cam A+ Cam B+ " + std::to_string(a));
    struct Case {
        KelInt32 pick;
        KelUint32 count;  // the caller's
        KelInt32 chosen;  // the selection's afterwards (30: none)
        const char *line;
    } cases[] = {
        {a, 2, a, "Camera selection change request via GUI is invalid"},
        {b, 2, b, "Camera selection changed via GUI to Cam B"},
        {5, 2, b, nullptr},    // past the caller's list
        {31, 40, b, nullptr},  // past the record's 30 entries
        {-1, 2, 30, "Camera selection is removed via GUI"},
        {a, 2, a, "Camera selection changed via GUI to Cam A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pick);
        list();
        record->selectedIndex = c.pick;
        record->count = c.count;
        const size_t before = c.line ? log_.Count(c.line) : 0;
        EXPECT_EQ(ask(TALVO_CLIENT_PRIVATE_REQUEST_SET_DEVICES), 0u);
        EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCam), c.chosen);
        if (c.line != nullptr) {
            EXPECT_EQ(log_.Count(c.line), before + 1);
        }
    }
    // Another kind: the list answers 0x400000 untouched, the pick does nothing.
    memset(record.get(), 0x5a, sizeof *record);
    record->deviceType = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    EXPECT_EQ(ask(TALVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES), 0x400000u);
    EXPECT_EQ(record->count, 0x5a5a5a5au);
    record->selectedIndex = b;
    record->count = 2;
    EXPECT_EQ(ask(TALVO_CLIENT_PRIVATE_REQUEST_SET_DEVICES), 0u);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCam), a);
    // Short: refused, untouched.
    memset(record.get(), 0x5a, sizeof *record);
    record->deviceType = kCam;
    EXPECT_EQ(ask(TALVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES, sizeof *record - 1), 2u);
    EXPECT_EQ(record->count, 0x5a5a5a5au);
    TalvoClientRequestPrivate_ other{TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, record.get(), 8, 0};
    KelUint32 result = 99;
    EXPECT_FALSE(AppDeviceServicesOnPrivateRequest(&services_, &other, &result));
}

// Private in-event 201502 restarts the speaker manager: the list events
// replayed, a speaker added afterwards still reported, and the speakers
// stay the same objects (a call's renderer keeps playing to its own).
TEST_F(DeviceServices, TheSpeakerManagerRestartsWithItsSpeakersKept) {
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-sink", "sink_name=RSpk", "sink_properties=device.description=RSpk"},
                      &module));
    ASSERT_NO_FATAL_FAILURE(Build());
    KelAudioPlaybackDevice *held = nullptr;
    ASSERT_TRUE(RouteUntil([&] {
        TalvoClientCoreListLock lock(&services_.speakers);
        for (KelUint i = 0; i < KelAudioPlaybackManagerGetNumOfPlaybackDevices(&services_.speakers); ++i) {
            KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(&services_.speakers, i);
            if (strcmp(KelStringGetCStr(KelAudioPlaybackDeviceGetName(d)), "RSpk") == 0) held = d;
        }
        return held != nullptr;
    }));
    AppLogicEvent_ restart{EVENT_SOURCE_GUI, TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, nullptr, 0};
    EXPECT_TRUE(AppDeviceServicesOnEvent(&services_, &restart));
    EXPECT_EQ(log_.Count("KelAudioPlaybackManagerStart() successful!"), 1u);
    EXPECT_STREQ(KelStringGetCStr(KelAudioPlaybackDeviceGetName(held)), "RSpk");
    bool same = false;
    {
        TalvoClientCoreListLock lock(&services_.speakers);
        for (KelUint i = 0; i < KelAudioPlaybackManagerGetNumOfPlaybackDevices(&services_.speakers); ++i) {
            same = same || KelAudioPlaybackManagerGetPlayerAt(&services_.speakers, i) == held;
        }
    }
    EXPECT_TRUE(same);
    std::string added;
    ASSERT_TRUE(Pactl({"load-module", "module-null-sink", "sink_name=RSpk2", "sink_properties=device.description=RSpk2"},
                      &added));
    EXPECT_TRUE(RouteUntil([&] { return Holds(Names(TALVO_CLIENT_DEVICE_TYPE_SPEAKER), "RSpk2") &&
                                        Holds(Names(TALVO_CLIENT_DEVICE_TYPE_SPEAKER), "RSpk"); }));
    EXPECT_TRUE(Pactl({"unload-module", added.substr(0, added.find_first_of("\r\n"))}));
    EXPECT_TRUE(Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}));
}

// The camera choice reaches the capturer with its candidate modes and, in a
// joined call, video starts with the preference's encoding; a start that
// waits behind another change tells the user; a room system starts its self
// view on the chosen camera; no choice takes the camera away.
TEST_F(DeviceServices, TheChosenCameraReachesTheCapturer) {
    const KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    Plug("video0", "Cam A", "usb-1");
    Plug("video2", "Cam B", "usb-2");
    ASSERT_NO_FATAL_FAILURE(Build());
    struct Capturer {
        std::vector<std::string> cameras;  // name and candidate count
        int videoStarts = 0, previews = 0;
        std::vector<std::vector<KelUint32>> encodings;
    } cap;
    static Capturer *seen;
    seen = &cap;
    AppCameraControl_ control;
    AppCameraControlInit(&control, &logic_);
    control.hasCamera = [](void *) { return KelBool{true}; };
    control.startVideo = [](void *) { return KelBool{++seen->videoStarts > 0}; };
    control.stopVideo = [](void *) {};
    control.intervalMs = [] { return KelUint32{3600000}; };
    AppCameraSelect_ select;
    select.logic = &logic_;
    select.managers = &services_.managers;
    select.control = &control;
    select.setCamera = [](KelVideoCapturer *c, const KelVector_KelVideoCapturerCapability *candidates, KelUint32,
                          const AppCameraModeSettings_ *, void *) {
        seen->cameras.push_back(c ? std::string(KelStringGetCStr(KelVideoCapturerGetName(c))) + " " +
                                        std::to_string(candidates->end - candidates->begin)
                                  : "-");
        return KelBool{true};
    };
    select.setEncoding = [](KelUint32 rate, KelUint32 pace, KelBool preference, void *) {
        seen->encodings.push_back({rate, pace, static_cast<KelUint32>(preference)});
    };
    select.restartPreview = [](void *) { ++seen->previews; };
    logic_.state = APP_STATE_JOINED;
    logic_.videoPreference = 12;

    const KelUint32 b = DeviceSelectionManagerGetDeviceIndexByName(kCam, "Cam B");
    ASSERT_LT(b, 30u);
    EXPECT_EQ(SetVideoCaptureDevice(&select, static_cast<KelInt32>(b)), 1u);
    EXPECT_EQ(cap.cameras, (std::vector<std::string>{"Cam B 1"}));
    EXPECT_TRUE(logic_.cameraSelected);
    EXPECT_EQ(cap.videoStarts, 1);
    EXPECT_EQ(cap.previews, 1);
    EXPECT_EQ(cap.encodings, (std::vector<std::vector<KelUint32>>{{30, 2, 1}}));

    // Again at once: the start is delayed (the interval is long) and counts
    // as started; once more while it waits, the user is told it waits.
    TakeOut();
    logic_.videoPreference = 3;
    EXPECT_EQ(SelectCamera(&select), 1u);
    EXPECT_EQ(cap.encodings.back(), (std::vector<KelUint32>{15, 0, 0}));
    EXPECT_TRUE(TakeOut().empty());
    EXPECT_EQ(SelectCamera(&select), 1u);
    EXPECT_EQ(cap.videoStarts, 1);
    EXPECT_EQ(cap.encodings.back(), (std::vector<KelUint32>{0, 0, 0}));
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, 0}}));

    // Video muted: the camera is given, not started.
    logic_.videoMuted = true;
    const KelUint32 a = DeviceSelectionManagerGetDeviceIndexByName(kCam, "Cam A");
    EXPECT_EQ(SetVideoCaptureDevice(&select, static_cast<KelInt32>(a)), 0u);
    EXPECT_EQ(cap.cameras.back(), "Cam A 1");

    // A camera chosen again: a room system starts its self view on it, a
    // desktop leaves the self view as it is.
    for (const bool roomSystem : {false, true}) {
        logic_.roomSystem = roomSystem;
        const int before = cap.previews;
        EXPECT_EQ(SelectCamera(&select), 0u);
        EXPECT_EQ(cap.previews - before, roomSystem ? 1 : 0) << roomSystem;
    }
    logic_.roomSystem = false;

    EXPECT_EQ(SetVideoCaptureDevice(&select, -1), 30u);
    EXPECT_EQ(cap.cameras.back(), "-");
    EXPECT_FALSE(logic_.cameraSelected);
    EXPECT_EQ(log_.Count("No camera selected."), 1u);
    runState = TALVO_CLIENT_RUN_STATE_STARTED + 1;  // the delayed start ends
    AppCameraControlDestruct(&control);
}

// The library's own binding: the choices reach a real capturer of the
// logic's framework block through the operations the logic calls, and
// nothing is applied while there is no block.
TEST_F(AudioChoice, TheChoicesReachTheFrameworkBlocksCapturer) {
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    ASSERT_NE(ops, nullptr);
    ASSERT_TRUE(KelAppFrameworkInitialize());
    auto block = std::make_unique<AppFramework_>();
    ASSERT_NE(KelResourceMonitorConstruct(&block->monitor), nullptr);
    ASSERT_NE(KelAppCapturerConstruct(&block->capturer, 16, 9, 1920ull * 1080ull * 40ull, nullptr, false,
                                      &block->monitor, nullptr, nullptr, &logic_, heap_),
              nullptr);
    logic_.state = APP_STATE_IDLE;
    ASSERT_NO_FATAL_FAILURE(Choose(kMic, "TMicB"));
    logic_.appObjectsReady = false;
    EXPECT_LT(ops->selectMic(ops->data), 30u);  // no block: only found
    EXPECT_FALSE(logic_.microphoneSelected);

    logic_.appObjects = block.get();
    logic_.appObjectsReady = true;
    EXPECT_LT(ops->selectMic(ops->data), 30u);
    EXPECT_EQ(Name(KelAppCapturerGetMic_(&block->capturer)), "TMicB");
    EXPECT_TRUE(logic_.microphoneSelected);
    ASSERT_NO_FATAL_FAILURE(Choose(kMic, "TMicA"));
    ops->selectMic(ops->data);
    EXPECT_EQ(Name(KelAppCapturerGetMic_(&block->capturer)), "TMicA");
    EXPECT_EQ(log_.Count("Changed microphone from: TMicB to: TMicA"), 1u);

    logic_.appObjectsReady = false;
    logic_.appObjects = nullptr;
    KelAppCapturerDestruct(&block->capturer);
    KelResourceMonitorDestruct(&block->monitor);
    KelAppFrameworkUninitialize();
}

// The operations the logic's requests use, on a framework block the logic
// builds on a private X server: a camera chosen by position restarts a self
// view that was asked for while there was no camera (and starts none when
// none was asked for); the user's gain control reaches the capturer's own;
// the copies answer for suspended cameras, voice processing and the real
// device behind a microphone or speaker.
TEST_F(DeviceServices, TheRequestsOperationsReachTheLogicsFrameworkBlock) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils";
    }
    x.Use();
    const KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA, kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    Plug("video0", "Cam A", "usb-1");
    Plug("video2", "Cam B", "usb-2");
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=TMicR", "description=TMicR"}, &module));
    module = module.substr(0, module.find_first_of("\r\n"));
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kMic), "TMicR"); }));
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    ASSERT_NE(ops, nullptr);
    logic_.state = APP_STATE_IDLE;
    ASSERT_TRUE(CreateKelAppObj(&logic_));
    AppFramework_ *block = AppFrameworkOf(&logic_);
    const auto camera = [&] {
        KelVideoCapturer *c = KelAppCapturerGetCamera_(&block->capturer);
        return c != nullptr ? std::string(KelStringGetCStr(KelVideoCapturerGetName(c))) : "-";
    };
    const auto previewing = [&] { return block->capturer.previewState.load() == KEL_APPCAPTURER_RUNNING; };

    struct Row {
        KelInt32 position;  // -1: no camera
        KelUint32 selfView;  // the self-view status the user interface set
        const char *camera;
        bool preview;
    } rows[] = {{-1, 2, "-", false}, {1, 2, "Cam B", true}, {-1, 0, "-", false}, {0, 0, "Cam A", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.position) + "/" + std::to_string(row.selfView));
        logic_.previewStatus = row.selfView;
        const KelUint32 chosen = ops->setVideoCaptureDevice(row.position, ops->data);
        EXPECT_EQ(chosen, row.position < 0 ? 30u : static_cast<KelUint32>(row.position));
        EXPECT_EQ(camera(), row.camera);
        EXPECT_EQ(previewing(), row.preview);
        EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCam), row.position < 0 ? 30 : row.position);
        KelAppCapturerStopPreview(&block->capturer);
    }

    const KelUint32 mic = DeviceSelectionManagerGetDeviceIndexByName(kMic, "TMicR");
    ASSERT_LT(mic, 30u);
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, mic, false));
    EXPECT_LT(ops->selectMic(ops->data), 30u);
    // The switches the audio settings use (they act in a call, which the
    // conference tests join) reach the capturer's own gain control and
    // noise suppressor.
    AppAudioSettings_ &audio = services_.audio;
    EXPECT_TRUE(audio.noiseSuppressorOn(audio.frameworkData));
    for (bool gain : {true, false, true}) {
        audio.setOwnGain(gain, audio.frameworkData);
        EXPECT_EQ(static_cast<bool>(KelAppCapturerIsOwnAgcOn(&block->capturer)), gain);
        EXPECT_EQ(static_cast<bool>(audio.ownGainOn(audio.frameworkData)), gain);
    }
    audio.resetNoiseSuppressor(audio.frameworkData);
    EXPECT_TRUE(block->capturer.noiseSuppressorReset.load());

    char physical[128] = "untouched";
    EXPECT_TRUE(ops->physicalDeviceName(kMic, "TMicR", physical, ops->data));
    EXPECT_STREQ(physical, "TMicR");
    strcpy(physical, "untouched");
    EXPECT_FALSE(ops->physicalDeviceName(kMic, "No such", physical, ops->data));
    EXPECT_FALSE(ops->physicalDeviceName(kCam, "Cam A", physical, ops->data));
    EXPECT_STREQ(physical, "untouched");
    EXPECT_FALSE(ops->voiceProcessingSupported("TMicR", ops->data));  // no Linux microphone has it
    EXPECT_FALSE(ops->cameraDisabled("Cam A", ops->data));
    EXPECT_FALSE(ops->cameraDisabled("No such", ops->data));

    // Participant names switched through request 100101 reach the renderer's labels.
    const bool shown = AppConfigurationGetShowConfParticipantName(&appConfig);
    for (bool names : {!shown, shown}) {
        auto record = std::make_unique<TalvoClientRequestConfiguration_>();
        ASSERT_EQ(AppLogicOnGuiRequest(100100, record.get(), sizeof *record, &logic_), 0u);
        record->showParticipantNames = names ? 1 : 0;
        EXPECT_EQ(AppLogicOnGuiRequest(100101, record.get(), sizeof *record, &logic_), 0u);
        EXPECT_EQ(static_cast<bool>(AppConfigurationGetShowConfParticipantName(&appConfig)), names);
        EXPECT_EQ(static_cast<bool>(block->renderer.labelsEnabled), names);
    }

    AppLogicFrameworkStop(&logic_);
    EXPECT_EQ(AppFrameworkOf(&logic_), nullptr);
    EXPECT_TRUE(Pactl({"unload-module", module}));
}

// Devices coming and going while the logic's framework block holds a
// camera, a microphone and a speaker (a private X server, the private
// PulseAudio server, scripted cameras): arrivals are told (601) without
// asking the user to choose (600), since a device of their kind is applied;
// the applied devices that go are taken from the capturer and the renderer
// before the core frees them, reported as the call's losses, the next
// choice applied and the self view restarted on the new camera.
TEST_F(DeviceServices, DevicesComingAndGoingFollowTheFrameworkBlock) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils";
    }
    x.Use();
    const KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA, kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                    kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    Plug("video0", "Cam A", "usb-1");
    Plug("video2", "Cam B", "usb-2");
    std::vector<std::string> modules;
    const auto load = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "load-module");
        std::string module;
        if (!Pactl(args, &module)) return false;
        modules.push_back(module.substr(0, module.find_first_of("\r\n")));
        return true;
    };
    ASSERT_TRUE(load({"module-null-source", "source_name=TMicG", "description=TMicG"}));
    ASSERT_TRUE(load({"module-null-sink", "sink_name=TSpkG", "sink_properties=device.description=TSpkG"}));
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kMic), "TMicG") && Holds(Names(kSpk), "TSpkG"); }));
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    ASSERT_NE(ops, nullptr);
    logic_.state = APP_STATE_IDLE;
    ASSERT_TRUE(CreateKelAppObj(&logic_));
    AppFramework_ *block = AppFrameworkOf(&logic_);
    for (const auto &[kind, name] : {std::pair{kMic, "TMicG"}, {kSpk, "TSpkG"}}) {
        const KelUint32 index = DeviceSelectionManagerGetDeviceIndexByName(kind, name);
        ASSERT_LT(index, 30u) << name;
        ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kind, index, false)) << name;
    }
    EXPECT_LT(ops->selectMic(ops->data), 30u);
    EXPECT_LT(ops->selectSpeaker(ops->data), 30u);
    EXPECT_EQ(ops->setVideoCaptureDevice(1, ops->data), 1u);
    const auto camera = [&] {
        KelVideoCapturer *c = KelAppCapturerGetCamera_(&block->capturer);
        return c != nullptr ? std::string(KelStringGetCStr(KelVideoCapturerGetName(c))) : "-";
    };
    const auto microphone = [&] {
        KelAudioCapturer *m = KelAppCapturerGetMic_(&block->capturer);
        return m != nullptr ? std::string(KelStringGetCStr(KelAudioCapturerGetName(m))) : "-";
    };
    const auto speaker = [&] {
        KelAudioPlaybackDevice *d = KelAppRendererGetSpeakers_(&block->renderer);
        return d != nullptr ? std::string(KelStringGetCStr(KelAudioPlaybackDeviceGetName(d))) : "-";
    };
    // Out of a call the choice gives the renderer no speaker; the call's
    // set-up would: given here as the call gives it.
    for (KelUint i = 0; i < KelAudioPlaybackManagerGetNumOfPlaybackDevices(&services_.speakers); ++i) {
        KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(&services_.speakers, i);
        if (d != nullptr && strcmp(KelStringGetCStr(KelAudioPlaybackDeviceGetName(d)), "TSpkG") == 0) {
            ASSERT_TRUE(KelAppRendererSetSpeakers(&block->renderer, d, false, 0));
        }
    }
    ASSERT_EQ(camera(), "Cam B");
    ASSERT_EQ(microphone(), "TMicG");
    ASSERT_EQ(speaker(), "TSpkG");
    TakeOut();

    ASSERT_TRUE(load({"module-null-source", "source_name=TMicH", "description=TMicH"}));
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kMic), "TMicH"); }));
    ASSERT_TRUE(load({"module-null-sink", "sink_name=TSpkH", "sink_properties=device.description=TSpkH"}));
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kSpk), "TSpkH"); }));
    Plug("video4", "Cam C", "usb-3");
    ASSERT_TRUE(RouteUntil([&] { return Names(kCam).size() == 3; }));
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kMic},
                                           {TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kSpk},
                                           {TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, kCam}}));
    EXPECT_EQ(camera(), "Cam B");
    EXPECT_EQ(microphone(), "TMicG");
    EXPECT_EQ(speaker(), "TSpkG");

    // The applied ones go while a call is being set up: each is taken from
    // the block and told as the call's loss, another is chosen and applied,
    // and the self view the user set runs on the new camera.
    const auto previewing = [&] { return block->capturer.previewState.load() == KEL_APPCAPTURER_RUNNING; };
    ASSERT_FALSE(previewing());
    logic_.state = APP_STATE_JOINING;
    logic_.previewStatus = 2;
    script_.Remove("video2");
    ASSERT_TRUE(RouteUntil([&] { return !Holds(Names(kCam), "Cam B"); }));
    EXPECT_NE(camera(), "Cam B");
    EXPECT_NE(camera(), "-");
    EXPECT_TRUE(previewing());
    ASSERT_TRUE(Pactl({"unload-module", modules[0]}));
    ASSERT_TRUE(RouteUntil([&] { return !Holds(Names(kMic), "TMicG"); }));
    EXPECT_NE(microphone(), "TMicG");
    EXPECT_NE(microphone(), "-");
    ASSERT_TRUE(Pactl({"unload-module", modules[1]}));
    ASSERT_TRUE(RouteUntil([&] { return !Holds(Names(kSpk), "TSpkG"); }));
    EXPECT_NE(speaker(), "TSpkG");  // none until the call plays to one
    for (const char *gone : {"Cam B", "TMicG", "TSpkG"}) {
        EXPECT_EQ(log_.Count(std::string(gone) + " used for call is lost"), 1u) << gone;
    }
    logic_.state = APP_STATE_IDLE;
    logic_.previewStatus = 0;
    KelAppCapturerStopPreview(&block->capturer);

    AppLogicFrameworkStop(&logic_);
    for (std::size_t i = 2; i < modules.size(); ++i) {
        EXPECT_TRUE(Pactl({"unload-module", modules[i]}));
    }
}

// Requests 100100 and 100101 on the library's devices: the record read
// holds the selection's lists and the stored settings; sent back unchanged
// it changes nothing; each change is applied alone and a value that cannot
// be applied answers its bit while the rest still applies.
TEST_F(AudioChoice, TheConfigurationRecordIsReadAndApplied) {
    Plug("video0", "Cam A", "usb-1");
    Plug("video2", "Cam B", "usb-2");
    ASSERT_TRUE(RouteUntil([&] { return Names(TALVO_CLIENT_DEVICE_TYPE_CAMERA).size() == 2; }));
    logic_.appObjectsReady = false;  // no framework block: choices are only found
    logic_.state = APP_STATE_IDLE;
    using Record = TalvoClientRequestConfiguration_;
    const auto get = [&](Record *r) { return AppLogicOnGuiRequest(100100, r, sizeof *r, &logic_); };
    const auto set = [&](Record *r) { return AppLogicOnGuiRequest(100101, r, sizeof *r, &logic_); };
    const auto index = [](const char (*names)[128], uint32_t n, const char *name) {
        for (uint32_t i = 0; i < n; ++i) {
            if (strcmp(names[i], name) == 0) return static_cast<int32_t>(i);
        }
        return -1;
    };
    auto base = std::make_unique<Record>();
    EXPECT_EQ(AppLogicOnGuiRequest(100100, base.get(), sizeof *base - 1, &logic_), 2u);
    ASSERT_EQ(get(base.get()), 0u);
    ASSERT_GE(index(base->microphoneNames, base->numMicrophones, "TMicB"), 0);
    ASSERT_GE(index(base->speakerNames, base->numSpeakers, "TSpkB"), 0);
    EXPECT_EQ(base->numCameras, 2u);
    EXPECT_STREQ(base->cameraNames[1], "Cam B");
    EXPECT_EQ(base->videoPreferences, AppConfigurationGetVideoPreferences(&appConfig));
    EXPECT_FALSE(base->microphoneVoiceProcessing[index(base->microphoneNames, base->numMicrophones, "TMicB")]);

    // Unchanged: nothing is selected or stored but the ringtone's name.
    auto same = std::make_unique<Record>(*base);
    strcpy(same->ringtoneDeviceName, "TSpkB");
    log_.Clear();
    EXPECT_EQ(set(same.get()), 0u);
    for (const std::string &line : log_.Messages("INFO")) {
        EXPECT_EQ(line.find("selection changed via GUI"), std::string::npos) << line;
    }
    EXPECT_STREQ(AppConfigurationGetRingtoneDeviceName(&appConfig), "TSpkB");

    const int32_t micB = index(base->microphoneNames, base->numMicrophones, "TMicB");
    // The echo-coupling watch of running statistics follows the changes.
    AppStatistics_ stats;
    AppDeviceServicesWatchEchoCoupling(&services_, &stats);
    EnableAudioEchoCouplingMonitoring(&services_.echoCoupling);
    ASSERT_TRUE(AppEchoCouplingIsMonitoring(&services_.echoCoupling));
    struct Row {
        const char *what;
        std::function<void(Record *)> change;
        KelUint32 result;
        std::function<bool()> applied;
    } rows[] = {
        {"microphone 31", [](Record *r) { r->currentMicrophone = 31; }, 0x8u, [] { return true; }},
        {"microphone B", [&](Record *r) { r->currentMicrophone = micB; }, 0u,
         [&] {
             return DeviceSelectionManagerGetSelectedDeviceIndex(kMic) == micB &&
                    strcmp(services_.echoCoupling.micName, "TMicB") == 0;
         }},
        {"speaker 31 and video preference 22", [](Record *r) { r->currentSpeaker = 31; r->videoPreferences = 22; },
         0x20u, [] { return AppConfigurationGetVideoPreferences(&appConfig) == 22; }},
        {"camera 31", [](Record *r) { r->currentCamera = 31; }, 0x80u, [] { return true; }},
        {"camera B", [](Record *r) { r->currentCamera = 1; }, 0u,
         [] { return DeviceSelectionManagerGetSelectedDeviceIndex(TALVO_CLIENT_DEVICE_TYPE_CAMERA) == 1; }},
        // A camera the selection no longer knows by its name is refused,
        // not taken for "no camera": Cam B stays chosen.
        {"camera gone by name", [](Record *r) { r->currentCamera = 0; strcpy(r->cameraNames[0], "Gone"); }, 0x100u,
         [] { return DeviceSelectionManagerGetSelectedDeviceIndex(TALVO_CLIENT_DEVICE_TYPE_CAMERA) == 1; }},
        {"no camera", [](Record *r) { r->currentCamera = -1; }, 0u,
         [] { return DeviceSelectionManagerGetSelectedDeviceIndex(TALVO_CLIENT_DEVICE_TYPE_CAMERA) == 30; }},
        {"video preference 21", [](Record *r) { r->videoPreferences = 21; }, 0x100000u,
         [] { return AppConfigurationGetVideoPreferences(&appConfig) == 22; }},
        {"self-view policy 3", [](Record *r) { r->selfViewLoopbackPolicy = 3; }, 0x200000u, [] { return true; }},
        {"self-view policy 2", [](Record *r) { r->selfViewLoopbackPolicy = 2; }, 0u,
         [] { return AppConfigurationGetSelfViewLoopbackPolicy(&appConfig) == 2; }},
        {"echo cancellation off", [](Record *r) { r->echoCancellation = 0; }, 0u,
         [&] {
             return !DeviceSelectionManagerEchoCancellationEnabled() &&
                    !AppEchoCouplingIsMonitoring(&services_.echoCoupling);
         }},
        {"gain control on", [](Record *r) { r->automaticGainControl = 1; }, 0u,
         [] { return static_cast<bool>(DeviceSelectionManagerAgcEnabled()); }},
        {"entry tone and full screen off", [](Record *r) { r->entryTone = 0; r->fullScreenVideo = 0; }, 0u,
         [] { return !AppConfigurationEntryToneEnabled(&appConfig) && !AppConfigurationGetFullScreenVideo(&appConfig); }},
        // Audio devices follow the system's defaults only: asking for
        // another microphone and speaker is refused and reported so.
        {"audio devices refused by the system-default method",
         [](Record *r) {
             ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 2));
             r->currentMicrophone = (r->currentMicrophone + 1) % static_cast<int32_t>(r->numMicrophones);
             r->currentSpeaker = (r->currentSpeaker + 1) % static_cast<int32_t>(r->numSpeakers);
         },
         0x10u | 0x40u,
         [&] {
             const bool quiet = log_.Count("Mic selection changed via GUI") == 0 &&
                                log_.Count("Speaker selection changed via GUI") == 0;
             return AppConfigurationSetDeviceSelectionMethod(&appConfig, 0) && quiet;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto r = std::make_unique<Record>();
        ASSERT_EQ(get(r.get()), 0u);
        log_.Clear();
        row.change(r.get());
        EXPECT_EQ(set(r.get()), row.result);
        EXPECT_TRUE(row.applied());
    }

    // Proxy settings 0x18 -> 0x38 in a call: stored without the system's
    // bits, and the manager connection starts again from its first path.
    ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, 0x18));
    logic_.state = APP_STATE_JOINED;
    logic_.connectionPathChosen = 2;
    logic_.connectionPathStep = 3;
    auto r = std::make_unique<Record>();
    ASSERT_EQ(get(r.get()), 0u);
    r->proxySettings = 0x38 | 0x100;
    EXPECT_EQ(set(r.get()), 0u);
    EXPECT_EQ(r->proxySettings, 0x38u);
    EXPECT_EQ(AppConfigurationGetProxySettings(&appConfig) & 0x38u, 0x38u);
    EXPECT_EQ(logic_.connectionPathChosen, 0u);
    EXPECT_EQ(logic_.connectionPathStep, 0u);
    AppDeviceServicesWatchEchoCoupling(&services_, nullptr);
}

// Private in-events 200700 and 200701 run the same requests on the event
// thread: the answer 200800 carries the whole buffer, its first 4 bytes as
// the sender left them; a short buffer is refused.
TEST_F(AudioChoice, TheConfigurationInEventsAnswerWithTheWholeBuffer) {
    logic_.appObjectsReady = false;
    logic_.state = APP_STATE_IDLE;
    auto buffer = std::make_unique<TalvoClientPrivateInEventConfiguration_>();
    memset(buffer.get(), 0x5A, sizeof *buffer);
    buffer->unused = 0xDEADBEEF;
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, 200700, buffer.get(), sizeof *buffer - 1));
    EXPECT_TRUE(TakeOut().empty());
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, 200700, buffer.get(), sizeof *buffer));
    EXPECT_EQ(TakeOut(), (std::vector<Out>{{TALVO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION, 0}}));
    ASSERT_EQ(lastRecord_.size(), sizeof *buffer);
    TalvoClientPrivateInEventConfiguration_ answer;
    memcpy(&answer, lastRecord_.data(), sizeof answer);
    EXPECT_EQ(answer.unused, 0xDEADBEEFu);
    EXPECT_GE(answer.configuration.numMicrophones, 2u);
    EXPECT_EQ(answer.configuration.numCameras, 0u);

    answer.configuration.videoPreferences = 22;
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, 200701, &answer, sizeof answer));
    EXPECT_EQ(AppConfigurationGetVideoPreferences(&appConfig), 22u);
    EXPECT_TRUE(TakeOut().empty());
}

// The feature control leaves kinds out: no manager, no devices, and the
// build still succeeds; a machine with 35 cameras gives a copy of 30.
TEST_F(DeviceServices, DisabledKindsHaveNoManagerAndTheCopyKeepsThirty) {
    for (int i = 0; i < 35; ++i) {
        Plug("video" + std::to_string(2 * i), "Cam " + std::to_string(i), "usb-" + std::to_string(i));
    }
    ASSERT_NO_FATAL_FAILURE(Build({false, true, true, false, false, false}));
    EXPECT_EQ(services_.managers.microphones, nullptr);
    EXPECT_EQ(services_.managers.speakers, nullptr);
    ASSERT_NE(services_.managers.cameras, nullptr);
    EXPECT_EQ(KelVideoCapturerManagerGetNumOfCapturers(&services_.cameras), 35u);
    EXPECT_EQ(Names(TALVO_CLIENT_DEVICE_TYPE_CAMERA).size(), 30u);
    EXPECT_TRUE(Names(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE).empty());
    EXPECT_TRUE(Names(TALVO_CLIENT_DEVICE_TYPE_SPEAKER).empty());
    AppDeviceServicesDestruct(&services_);
    built_ = false;
    ASSERT_NO_FATAL_FAILURE(Build({false, true, true, true, false, false}));
    EXPECT_EQ(services_.managers.cameras, nullptr);
    EXPECT_TRUE(Names(TALVO_CLIENT_DEVICE_TYPE_CAMERA).empty());
}

// Echo cancellation and gain control by the configured method, with a
// microphone that has no voice processing of the system's (every Linux
// one): the own echo suppressor and gain control end as the method says,
// the noise suppressor reset whenever the echo suppressor goes off.
TEST_F(DeviceServicesBase, EchoAndGainControlByMethod) {
    struct Own {
        bool echo, gain, noise = true;
        int resets = 0;
        bool participant = true;
    };
    struct Case {
        KelUint32 method;
        bool enable;
        bool echoBefore, gainBefore;
        bool echoAfter, gainAfter;
        int resets;
    } cases[] = {
        {3, true, true, true, true, true, 1},     {3, true, false, false, true, true, 0},
        {1, true, true, true, false, false, 1},   {0, true, false, true, true, true, 0},
        {2, true, false, false, true, true, 0},   {7, true, true, false, true, true, 0},
        {0, false, true, true, false, false, 1},  {1, false, false, false, false, false, 0},
    };
    alignas(KelAudioCapturer) static unsigned char microphone[sizeof(KelAudioCapturer)];
    AppAudioSettings_ audio;
    audio.logic = &logic_;
    audio.hasParticipant = [](void *o) { return KelBool{static_cast<Own *>(o)->participant}; };
    audio.microphone = [](void *) { return reinterpret_cast<KelAudioCapturer *>(microphone); };
    audio.ownEchoOn = [](void *o) { return KelBool{static_cast<Own *>(o)->echo}; };
    audio.setOwnEcho = [](KelBool on, void *o) { static_cast<Own *>(o)->echo = on; };
    audio.noiseSuppressorOn = [](void *o) { return KelBool{static_cast<Own *>(o)->noise}; };
    audio.resetNoiseSuppressor = [](void *o) { ++static_cast<Own *>(o)->resets; };
    audio.ownGainOn = [](void *o) { return KelBool{static_cast<Own *>(o)->gain}; };
    audio.setOwnGain = [](KelBool on, void *o) { static_cast<Own *>(o)->gain = on; };
    for (const Case &c : cases) {
        ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, c.method));
        Own own{c.echoBefore, c.gainBefore};
        audio.frameworkData = &own;
        ApplyEchoCancellation(&audio, c.enable);
        ApplyAgcSettingToDevice(&audio, c.enable);
        EXPECT_EQ(own.echo, c.echoAfter) << c.method << " " << c.enable;
        EXPECT_EQ(own.gain, c.gainAfter) << c.method << " " << c.enable;
        EXPECT_EQ(own.resets, c.resets) << c.method << " " << c.enable;
    }
    // Without the call's participant nothing is switched.
    Own own{false, false};
    own.participant = false;
    audio.frameworkData = &own;
    ApplyEchoCancellation(&audio, true);
    ApplyAgcSettingToDevice(&audio, true);
    EXPECT_FALSE(own.echo);
    EXPECT_FALSE(own.gain);
    EXPECT_EQ(log_.Count("No mic selected to apply the AGC setting"), 1u);
    EXPECT_EQ(LogicHasOsAec(&audio), 0u);
}

// The monitor of a private X server reaches the logic's screen copy when the
// logic starts, and a change of its size (internal event 35) refreshes it;
// stopped, the copy is not given out.
// (The X server tells no client of a monitor set with xrandr --setmonitor,
// so screens coming and going are the screen callbacks' own tests, on the
// manager's seam.)
TEST_F(DeviceServicesBase, TheXServersMonitorReachesTheScreenCopy) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils";
    }
    x.Use();
    ASSERT_NO_FATAL_FAILURE(Build({false, true, true, true, false, false}));
    auto screens = std::make_unique<TalvoClientRequestGetWindowsAndDesktops_>();
    const auto width = [&] {
        OnGuiGetLocalScreens(&services_.screenEvents, screens.get());
        return screens->numDesktops == 1 ? screens->desktopBounds[0].width : 0;
    };
    EXPECT_EQ(width(), 0);  // not started: no screens
    AppDeviceServicesStart(&services_);
    ASSERT_EQ(width(), 1920);
    EXPECT_EQ(screens->desktopBounds[0].height, 1080);
    EXPECT_EQ(screens->desktopDensities[0].horizontal, 96u);
    // A smaller frame buffer, when the server takes it.
    if (x.Run("xrandr", {"--fb", "1280x720"}) == 0) {
        ASSERT_TRUE(RouteUntil([&] { return width() == 1280; }));
        EXPECT_EQ(screens->desktopBounds[0].height, 720);
    }
    AppDeviceServicesStop(&services_);
    EXPECT_EQ(width(), 0);
}

// The user's device tests on a framework block the test builds on a private
// X server: refused during a call (no block built), the microphone test
// captures the chosen microphone, the camera test shows the chosen camera
// inside the renderer and chooses it again under the configured video
// preference; each stops once.
TEST_F(DeviceServices, TheMicrophoneAndCameraTestsRunOnTheLogicsFrameworkBlock) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils";
    }
    x.Use();
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    Plug("video0", "Cam A", "usb-1");
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=TMicT", "description=TMicT"}, &module));
    module = module.substr(0, module.find_first_of("\r\n"));
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_TRUE(RouteUntil([&] { return Holds(Names(kMic), "TMicT"); }));
    const KelUint32 mic = DeviceSelectionManagerGetDeviceIndexByName(kMic, "TMicT");
    ASSERT_LT(mic, 30u);
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, mic, false));
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    ASSERT_NE(ops, nullptr);

    logic_.state = APP_STATE_JOINED;
    EXPECT_FALSE(ops->startMicrophoneTest(ops->data));
    EXPECT_FALSE(ops->startCameraTest(ops->data));
    EXPECT_EQ(AppFrameworkOf(&logic_), nullptr);
    EXPECT_EQ(log_.Count("Call processing state " + std::to_string(APP_STATE_JOINED) +
                         " is invalid to start microphone test"),
              1u);
    EXPECT_EQ(log_.Count("Call processing state " + std::to_string(APP_STATE_JOINED) +
                         " is invalid to start camera test"),
              1u);

    logic_.state = APP_STATE_IDLE;
    ASSERT_TRUE(ops->startMicrophoneTest(ops->data));
    AppFramework_ *block = AppFrameworkOf(&logic_);
    ASSERT_NE(block, nullptr);
    KelAudioCapturer *capturing = KelAppCapturerGetMic_(&block->capturer);
    ASSERT_NE(capturing, nullptr);
    EXPECT_STREQ(KelStringGetCStr(KelAudioCapturerGetName(capturing)), "TMicT");
    EXPECT_EQ(block->capturer.audioState.load(), KEL_APPCAPTURER_RUNNING);
    EXPECT_TRUE(services_.tests.microphoneTestRunning.load());
    EXPECT_EQ(log_.Count("Microphone test started"), 1u);

    // A preference other than the configured one: the camera is chosen again.
    const KelUint32 configured = AppConfigurationGetVideoPreferences(&appConfig);
    logic_.videoPreference = configured + 1;
    ASSERT_TRUE(ops->startCameraTest(ops->data));
    EXPECT_EQ(logic_.videoPreference, configured);
    KelVideoCapturer *camera = KelAppCapturerGetCamera_(&block->capturer);
    ASSERT_NE(camera, nullptr);
    EXPECT_STREQ(KelStringGetCStr(KelVideoCapturerGetName(camera)), "Cam A");
    EXPECT_EQ(KelAppRendererGetPreviewMode(&block->renderer), kAppPreviewModeInRenderer);
    EXPECT_EQ(block->capturer.previewState.load(), KEL_APPCAPTURER_RUNNING);
    EXPECT_TRUE(services_.tests.cameraTestRunning.load());

    EXPECT_TRUE(ops->stopCameraTest(ops->data));
    EXPECT_NE(block->capturer.previewState.load(), KEL_APPCAPTURER_RUNNING);
    EXPECT_FALSE(ops->stopCameraTest(ops->data));
    EXPECT_TRUE(ops->stopMicrophoneTest(ops->data));
    EXPECT_NE(block->capturer.audioState.load(), KEL_APPCAPTURER_RUNNING);
    EXPECT_FALSE(ops->stopMicrophoneTest(ops->data));

    AppLogicFrameworkStop(&logic_);
    EXPECT_EQ(AppFrameworkOf(&logic_), nullptr);
    EXPECT_TRUE(Pactl({"unload-module", module}));
}

}  // namespace
