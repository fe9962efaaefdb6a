// The system's default audio devices and the methods that follow them,
// against a private PulseAudio server (null sinks spk0 "Speaker0" and spk1,
// sources mic0 "Mic0", sine0 and nsrc0 "Null0"; defaults spk0 and mic0),
// changed with pactl.
#include <algorithm>
#include <string>
#include <vector>

#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Products/Client/ClientLib/Devices/AppDeviceLists.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"
#include "Products/Client/ClientLib/Devices/Tests/DeviceTestSupport.h"

namespace {

using namespace devtest;

// Runs the device selection fixture on top of a sound server and adds the core's microphone and
// speaker managers, whose addresses the tests pass on as device handles.
class DeviceSelectionPulseTest : public keltest::WithPulseServer<DeviceSelectionTest> {
  protected:
    void SetUp() override {
        WithPulseServer::SetUp();
        // A skip in the base class only returns from its own SetUp, so this one has to stop by
        // itself before it touches any audio manager.
        if (IsSkipped()) {
            return;
        }
        // Comes before the two audio managers are started and is undone after both are destructed.
        ASSERT_TRUE(KelDeviceManagerInitialize());
        KelAudioCapturerManagerConstruct(&mics_);
        KelAudioPlaybackManagerConstruct(&speakers_);
        ASSERT_TRUE(KelAudioCapturerManagerStart(&mics_, nullptr, nullptr));
        ASSERT_TRUE(KelAudioPlaybackManagerStart(&speakers_, nullptr, nullptr));
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is nothing to stop or destruct.
        if (!serverUp_) {
            return;
        }
        // The selection manager goes first, while the audio managers it was given still exist.
        // Both of those are then stopped before either is destructed.
        DeviceSelectionManagerUninitialize(Heap());
        KelAudioPlaybackManagerStop(&speakers_);
        KelAudioCapturerManagerStop(&mics_);
        KelAudioCapturerManagerDestruct(&mics_);
        KelAudioPlaybackManagerDestruct(&speakers_);
        KelDeviceManagerUninitialize();
        // The tests move the server's defaults, so they are set back to mic0 and spk0 for whatever
        // runs next.
        Pactl({"set-default-source", "mic0"});
        Pactl({"set-default-sink", "spk0"});
        DeviceSelectionTest::TearDown();
    }

    // The core's lists as the logic reports them.
    TalvoClientRequestDevices_ MicRecord() {
        std::vector<Dev> devices;
        // The lock is held until the function returns, so the count and the entries fetched by
        // index belong to the same state of the list.
        TalvoClientCoreListLock lock(&mics_);
        for (KelUint i = 0; i < KelAudioCapturerManagerGetNumOfCapturers(&mics_); ++i) {
            KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(&mics_, i);
            devices.push_back({KelStringGetCStr(KelAudioCapturerGetName(c)), KelStringGetCStr(KelAudioCapturerGetId(c))});
        }
        return Record(kMic, devices);
    }
    TalvoClientRequestDevices_ SpeakerRecord() {
        std::vector<Dev> devices;
        TalvoClientCoreListLock lock(&speakers_);
        for (KelUint i = 0; i < KelAudioPlaybackManagerGetNumOfPlaybackDevices(&speakers_); ++i) {
            KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(&speakers_, i);
            devices.push_back(
                {KelStringGetCStr(KelAudioPlaybackDeviceGetName(d)), KelStringGetCStr(KelAudioPlaybackDeviceGetId(d))});
        }
        return Record(kSpk, devices);
    }
    // The speakers go first, because a microphone list can be left without a selection while no
    // speakers are known. Each list comes with its own manager, through which the server's default
    // is found.
    void ReportBoth() {
        ASSERT_TRUE(SetList(SpeakerRecord(), {}, &speakers_));
        ASSERT_TRUE(SetList(MicRecord(), {}, &mics_));
    }
    // Waits until the core's microphone list holds n entries.
    bool WaitForMics(KelUint n) {
        // The core learns of a plugged source some time after pactl returns, so the count is
        // polled. The result says whether it was reached, and the callers assert it.
        return keltest::WaitFor([&] { return KelAudioCapturerManagerGetNumOfCapturers(&mics_) == n; });
    }

    KelAudioCapturerManager mics_{};
    KelAudioPlaybackManager speakers_{};
};

TEST_F(DeviceSelectionPulseTest, DefaultsAndTheDeviceBehindSameAsSystemComeFromTheServer) {
    KelString name;
    // One pair of strings serves every query in this test and is overwritten by each, so the
    // checks have to follow their own call directly.
    KelString id;
    KelStringConstructDefault(&name, Heap());
    KelStringConstructDefault(&id, Heap());
    ASSERT_TRUE(TalvoClientGetOSDefaultDevice(kMic, &mics_, &name, &id, false));
    EXPECT_STREQ(KelStringGetCStr(&name), "Mic0");
    EXPECT_STREQ(KelStringGetCStr(&id), "mic0");
    ASSERT_TRUE(TalvoClientGetOSDefaultDevice(kSpk, &speakers_, &name, &id, false));
    EXPECT_STREQ(KelStringGetCStr(&id), "spk0");
    ASSERT_TRUE(Pactl({"set-default-source", "nsrc0"}));
    // The new default reaches the core with a delay. The query is repeated until it names nsrc0,
    // and the last round leaves name and identifier filled for the check below.
    ASSERT_TRUE(keltest::WaitFor([&] {
        return TalvoClientGetPhysicalDeviceOfVirtualDevice(kMic, &mics_, &name, &id) &&
               std::string(KelStringGetCStr(&id)) == "nsrc0";
    }));
    EXPECT_STREQ(KelStringGetCStr(&name), "Null0");
    // Cameras have no system default, so the query fails even with a valid handle.
    EXPECT_FALSE(TalvoClientGetOSDefaultDevice(kCam, &mics_, &name, &id, false));
    // Here both strings receive names, first the microphone's and then the speaker's: the second
    // is "Speaker0" and not the identifier "spk0".
    EXPECT_TRUE(TalvoClientGetDefaultSystemAudioDevices(&name, &id));
    EXPECT_STREQ(KelStringGetCStr(&name), "Null0");
    EXPECT_STREQ(KelStringGetCStr(&id), "Speaker0");
    {
        // Without a handle: DEBUG while initialising, ERROR otherwise.
        keltest::LogCapture log("error@App");
        EXPECT_FALSE(TalvoClientGetOSDefaultDevice(kMic, nullptr, &name, &id, true));
        EXPECT_TRUE(log.Find("Invalid device manager object").empty());
        EXPECT_FALSE(TalvoClientGetOSDefaultDevice(kMic, nullptr, &name, &id, false));
        EXPECT_FALSE(log.Find("Invalid device manager object for device = 2").empty());
    }
    KelStringDestruct(&name);
    KelStringDestruct(&id);
}

TEST_F(DeviceSelectionPulseTest, MethodThreeFollowsTheDefaultUntilTheUserChoosesAnother) {
    ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 3));
    Ready();
    ReportBoth();
    EXPECT_EQ(Selected(kMic), "Mic0");
    EXPECT_EQ(Selected(kSpk), "Speaker0");
    // One change, either of the server's default or of the user's choice, with the microphone that
    // must be selected after it. The steps run on one manager and depend on their order.
    struct Step {
        const char *what;
        const char *defaultSource;  // pactl set-default-source, or null
        KelInt32 choose;            // user's choice by index, or -1
        // Null stands for the sine source, whose name is read while the test runs.
        const char *selected;
        const char *stored;  // "OS Default Mode Microphone"
    };
    // The steps change only the default and never add or remove a source, so the indices taken
    // from this list stay valid throughout.
    const TalvoClientRequestDevices_ list = MicRecord();
    // Turns an identifier into its index. An unknown one gives -1, the value that means "no
    // choice" in a step.
    auto at = [&](const char *id) {
        for (KelUint32 i = 0; i < list.count; ++i) {
            if (std::string(list.devices[i].identifier) == id) {
                return static_cast<KelInt32>(i);
            }
        }
        return -1;
    };
    // Choosing a microphone other than the default stores it, and from then on a moved default is
    // ignored. Choosing the current default empties the stored value again, which is why the last
    // step follows nsrc0 once more.
    const std::vector<Step> steps = {
        {"the default moves", "nsrc0", -1, "Null0", ""},
        {"the user chooses the sine source", nullptr, at("sine0"), nullptr, "set"},
        {"the default moves again: the choice wins", "mic0", -1, nullptr, "set"},
        {"the user chooses the current default", nullptr, at("mic0"), "Mic0", ""},
        {"the default is followed again", "nsrc0", -1, "Null0", ""},
    };
    std::string sineName;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.defaultSource != nullptr) {
            ASSERT_TRUE(Pactl({"set-default-source", s.defaultSource}));
            // The core must have seen the new default before the manager is asked to follow it, or
            // it could pick the old one again.
            ASSERT_TRUE(keltest::WaitFor([&] {
                TalvoClientCoreListLock lock(&mics_);
                KelAudioCapturer *c = KelAudioCapturerManagerGetDefaultDevice(&mics_);
                // There may be no default for a moment during the change, so null counts as not
                // ready yet.
                return c != nullptr && std::string(KelStringGetCStr(KelAudioCapturerGetId(c))) == s.defaultSource;
            }));
            DeviceSelectionManagerSelectCurrentOSDefaultAudioDevice(kMic);
        }
        if (s.choose >= 0) {
            ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, static_cast<KelUint32>(s.choose), false));
        }
        if (s.choose == at("sine0")) {
            sineName = Selected(kMic);
        }
        EXPECT_EQ(Selected(kMic), s.selected != nullptr ? s.selected : sineName);
        const std::string stored = AppConfigurationGetSelectedMicOsDefaultMode(&appConfig);
        // Only whether something is stored is compared, because the stored text contains the name
        // of the sine source.
        EXPECT_EQ(stored.empty() ? "" : "set", std::string(s.stored));
    }
}

TEST_F(DeviceSelectionPulseTest, StartUpPrefersTheDefaultAndLaterARecommendedHeadset) {
    // With 0 and 1 the start goes by the system's default and later lists by recommended models,
    // which the two halves of this test check in turn.
    DeviceSelectionManagerSelectionPreference = DeviceSelectionPreference_{true, 0, 1, false};
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=chat50", "description='Chat 50'"}, &module));
    // Five entries are "Same as system", the three sources of the server and the one just loaded.
    // The headset must be in the list before the start, so that there is something for the default
    // to win against.
    ASSERT_TRUE(WaitForMics(5));
    Ready();
    ReportBoth();
    EXPECT_EQ(Selected(kMic), "Mic0");
    EXPECT_EQ(Selected(kSpk), "Speaker0");
    // From here on the rule for later lists applies, so the same devices can lead to a different
    // choice.
    EXPECT_TRUE(DeviceSelectionManagerSelectionPreference.startupOver);
    // Plugged again later: the recommended headset wins over the default.
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find('\n'))}));
    ASSERT_TRUE(WaitForMics(4));
    // The list without the headset has to be reported too. Only then does the next one count the
    // headset as newly plugged.
    ASSERT_TRUE(SetList(MicRecord(), {}, &mics_));
    EXPECT_EQ(Selected(kMic), "Mic0");
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=chat50", "description='Chat 50'"}, &module));
    ASSERT_TRUE(WaitForMics(5));
    ASSERT_TRUE(SetList(MicRecord(), {}, &mics_));
    EXPECT_EQ(Selected(kMic), "Chat 50");
    // The text from pactl ends in a line break, so the module number is cut off before it. The
    // module is unloaded here because TearDown restores only the defaults.
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find('\n'))}));
    ASSERT_TRUE(WaitForMics(4));
}

TEST_F(DeviceSelectionPulseTest, TheSelectionListsFollowTheServerFromConstructionThroughHotPlug) {
    // No camera manager takes part, so its place is null.
    const AppDeviceManagers_ managers{nullptr, &mics_, &speakers_};
    Ready();
    // Reads the lists straight from the running audio managers; the test reports no list of its
    // own before the first checks.
    UpdateDeviceSelectionManager(&managers, Heap(), false);
    EXPECT_EQ(Selected(kMic), "Mic0");
    EXPECT_EQ(Selected(kSpk), "Speaker0");
    const std::vector<std::string> stored =
        Stored(AppConfigurationGetNumOfMicrophones, AppConfigurationGetMicrophoneAt);
    // Besides the three sources there is the entry "Same as system", which comes first and has the
    // identifier "0".
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0], "Same as system:DevId=0:DevType=M");
    EXPECT_EQ(stored[1], "Mic0:DevId=mic0:DevType=M");
    // A source plugged in and out again, as the event thread reports it: the
    // chosen microphone stays.
    auto follow = [&] {
        TalvoClientRequestDevices_ record{};
        // The audit returns true when the selection list agrees with the core's. Otherwise it has
        // filled the record, which is then reported as the new list.
        if (!LogicAuditDeviceList(&managers, Heap(), kMic, &record)) {
            ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(Heap(), &record, {false, false, true, true, false}, &mics_));
        }
    };
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=nsrc9"}, &module));
    ASSERT_TRUE(WaitForMics(5));
    // Called only after the core has counted the new source, or the audit would still compare with
    // the old list.
    follow();
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kMic), 5u);
    EXPECT_EQ(Selected(kMic), "Mic0");
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find('\n'))}));
    ASSERT_TRUE(WaitForMics(4));
    follow();
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kMic), 4u);
    EXPECT_EQ(Selected(kMic), "Mic0");
    // The same devices in another order are re-indexed to the server's order.
    TalvoClientRequestDevices_ reversed = MicRecord();
    // Only the entries in use are turned round, up to count.
    std::reverse(reversed.devices, reversed.devices + reversed.count);
    // The last flag is needed, because a list with the same devices would otherwise be left in its
    // old order.
    ASSERT_TRUE(SetList(reversed, {false, false, false, false, true}, &mics_));
    TalvoClientRequestDevices_ record{};
    // A difference in order alone is settled inside the audit: it returns true, and index 0 is
    // "Same as system" again without a new list being reported.
    EXPECT_TRUE(LogicAuditDeviceList(&managers, Heap(), kMic, &record));
    EXPECT_STREQ(DeviceSelectionManagerGetDeviceNameAtIndex(kMic, 0), "Same as system");
    EXPECT_TRUE(DeviceSelectionManagerExactSameToSdkDeviceList(&record));
}

TEST_F(DeviceSelectionPulseTest, ListsStoredInTheOldFormatAreRewritten) {
    const AppDeviceManagers_ managers{nullptr, &mics_, &speakers_};
    // An old entry is only the name, without the DevId and DevType parts.
    ASSERT_TRUE(AppConfigurationAddMicrophone(&appConfig, "Mic0"));
    ASSERT_TRUE(AppConfigurationAddMicrophone(&appConfig, "Null0"));
    KelBool old = false;
    // The result tells whether the check could be made; the answer itself is in the last argument.
    ASSERT_TRUE(IsCurrentDeviceListInOldFormat(Heap(), kMic, &old));
    EXPECT_TRUE(old);
    AppLogicValidateDeviceList(&managers, Heap());
    ASSERT_TRUE(IsCurrentDeviceListInOldFormat(Heap(), kMic, &old));
    EXPECT_FALSE(old);
    // The configuration held two old entries. Four afterwards shows that the server's whole list
    // was stored, not just those two in a new form.
    EXPECT_EQ(AppConfigurationGetNumOfMicrophones(&appConfig), 4u);
    EXPECT_EQ(Selected(kMic), "Mic0");
}

}  // namespace
