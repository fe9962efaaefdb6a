// The selection manager's rules without a sound server: cameras, the
// automatic audio pair, kiosk and system-default methods, the user's choice,
// what is stored and loaded, and the same-name rule.
#include <string>
#include <vector>

#include "Products/Client/ClientLib/Devices/Tests/DeviceTestSupport.h"

namespace {

using namespace devtest;

class DeviceSelectionManagerTest : public DeviceSelectionTest {
  protected:
    // Gives the stored camera list as texts such as "Camera A:DevId=a:DevType=V". The stored
    // selection is a separate value and isn't part of it.
    static std::vector<std::string> StoredCameras() {
        return Stored(AppConfigurationGetNumOfCameras, AppConfigurationGetCameraAt);
    }
};

const Dev kCamA{"Camera A", "a"};
const Dev kCamB{"Camera B", "b"};
const Dev kCamC{"Camera C", "c"};
// This and the next camera are recommended models; Camera A, B and C are not and serve as plain
// devices.
const Dev kC920{"HD Pro Webcam C920", "c920"};
const Dev kLogitech{"Logitech Camera", "logi"};

TEST_F(DeviceSelectionManagerTest, CamerasAreChosenInTheRulesOrder) {
    Ready();
    // One reported list and the camera that must be selected after it. The steps of a case build
    // on each other, so a later step has the earlier selection as its previous camera.
    struct Step {
        std::vector<Dev> cameras;
        // Index into this step's own list; 30 means the list names no selection.
        KelInt32 recordSelection;
        DeviceSelectionListFlags_ flags;
        std::string selected;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const DeviceSelectionListFlags_ none{};
    // With the third flag set, the camera selected before is looked for in the new list.
    const DeviceSelectionListFlags_ keep{false, false, true, false, false};
    // With the first flag set, the selection recorded in the list itself is taken.
    const DeviceSelectionListFlags_ record{true, false, false, false, false};
    // In the recommended case the Logitech camera is last in the list and still wins over the C920
    // before it. With the keep flag a previous camera is found again at its new place, B moving
    // from index 1 to 2. If it is gone the result is no camera at all, not a fall back to the
    // first one.
    const std::vector<Case> cases = {
        {"the only camera", {{{kCamA}, 30, none, "Camera A"}}},
        {"the first camera", {{{kCamB, kCamA}, 30, none, "Camera B"}}},
        {"the reported list's own selection", {{{kCamA, kCamB}, 1, record, "Camera B"}}},
        {"recommended models by table order, not list order",
         {{{kCamA, kC920, kLogitech}, 30, none, "Logitech Camera"}}},
        {"the previous camera kept", {{{kCamA, kCamB}, 1, record, "Camera B"}, {{kCamC, kCamA, kCamB}, 30, keep, "Camera B"}}},
        {"the previous camera unplugged: no camera",
         {{{kCamA, kCamB}, 1, record, "Camera B"}, {{kCamA, kCamC}, 30, keep, "<none>"}}},
        {"an empty list selects nothing", {{{kCamA}, 30, none, "Camera A"}, {{}, 30, none, "<none>"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step &s : c.steps) {
            ASSERT_TRUE(SetList(Record(kCam, s.cameras, s.recordSelection), s.flags));
            EXPECT_EQ(Selected(kCam), s.selected);
        }
        // Restarting the manager keeps the last camera of one case from counting as the previous
        // camera of the next.
        DeviceSelectionManagerUninitialize(Heap());
        Ready();
    }
}

TEST_F(DeviceSelectionManagerTest, AListWithTheSameDevicesIsKeptOrRebuiltInTheNewOrder) {
    Ready();
    // Index 2 of the record, Camera C, is selected because the first flag is set.
    ASSERT_TRUE(SetList(Record(kCam, {kCamA, kCamB, kCamC}, 2), {true, false, false, false, false}));
    EXPECT_EQ(Selected(kCam), "Camera C");
    EXPECT_EQ(StoredCameras().size(), 3u);
    // The same devices without flags: nothing changes, nothing is stored.
    ASSERT_TRUE(AppConfigurationClearCameras(&appConfig));
    // The stored list was just cleared, so any write caused by this call would show up below.
    ASSERT_TRUE(SetList(Record(kCam, {kCamC, kCamB, kCamA})));
    EXPECT_EQ(Selected(kCam), "Camera C");
    // Index 0 is still Camera A: the reversed order was not taken over. Callers who hold indices
    // from before can go on using them.
    EXPECT_EQ(DeviceSelectionManagerGetDeviceNameAtIndex(kCam, 0), std::string("Camera A"));
    EXPECT_TRUE(StoredCameras().empty());
    // As the logic's audit reports it: rebuilt in the new order with the
    // recorded selection.
    ASSERT_TRUE(SetList(Record(kCam, {kCamC, kCamB, kCamA}, 1), {true, false, false, false, true}));
    EXPECT_EQ(DeviceSelectionManagerGetDeviceNameAtIndex(kCam, 0), std::string("Camera C"));
    // The recorded index 1 counts in the new order C, B, A. Camera B therefore replaces Camera C,
    // which had been selected until now.
    EXPECT_EQ(Selected(kCam), "Camera B");
    EXPECT_EQ(StoredCameras(), (std::vector<std::string>{"Camera C:DevId=c:DevType=V", "Camera B:DevId=b:DevType=V",
                                                         "Camera A:DevId=a:DevType=V"}));
    // The stored selection carries name and identifier but no DevType, unlike the entries of the
    // list.
    EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), "Camera B:DevId=b");
    // An empty list: no selection, nothing stored.
    ASSERT_TRUE(SetList(Record(kCam, {})));
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCam), 0u);
    // The three entries are those of the last rebuild. An empty report leaves them in the
    // configuration.
    EXPECT_EQ(StoredCameras().size(), 3u);
}

TEST_F(DeviceSelectionManagerTest, ALearnedCameraWinsOverTheFirstAndTheUsersChoiceInACallIsLearned) {
    Ready();
    ASSERT_TRUE(SetList(Record(kCam, {kCamA, kCamB, kCamC})));
    EXPECT_EQ(Selected(kCam), "Camera A");
    // The last argument says that a call is going on, which makes the manager learn "Camera C
    // among A, B and C" besides selecting it.
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCam, 2, true));
    // Reporting Camera A alone takes the selection away from C, so its return in the next list has
    // to come from the learned set.
    ASSERT_TRUE(SetList(Record(kCam, {kCamA})));
    EXPECT_EQ(Selected(kCam), "Camera A");
    ASSERT_TRUE(SetList(Record(kCam, {kCamA, kCamB, kCamC})));
    EXPECT_EQ(Selected(kCam), "Camera C");
    // Outside a call a choice is only stored.
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCam, 1, false));
    EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), "Camera B:DevId=b");
    ASSERT_TRUE(SetList(Record(kCam, {kCamA})));
    // Camera B is first in this list and was the last one stored, yet C is selected. The learned
    // set matches in any order and outranks both.
    ASSERT_TRUE(SetList(Record(kCam, {kCamB, kCamA, kCamC})));
    EXPECT_EQ(Selected(kCam), "Camera C");
}

TEST_F(DeviceSelectionManagerTest, IndexThirtyClearsTheSelectionInEveryMethod) {
    // Method 2 is left out because it refuses the user's choice of audio devices, as a separate
    // test shows.
    for (KelUint32 method : {0u, 1u, 3u}) {
        SCOPED_TRACE(method);
        // The method is set before the manager starts, and the manager is shut down at the end of
        // each round, so no selection is carried from one method to the next.
        ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, method));
        Ready();
        ASSERT_TRUE(SetList(Record(kSpk, {{"Speaker 1", "s1"}, {"Speaker 2", "s2"}})));
        ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpk, 1, false));
        EXPECT_EQ(Selected(kSpk), "Speaker 2");
        EXPECT_STREQ(AppConfigurationGetSelectedSpeaker(&appConfig), "Speaker 2:DevId=s2");
        // Clearing returns false although it takes effect, so the result alone can't tell a
        // cleared selection from a refused index.
        EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kSpk, 30, false));
        EXPECT_EQ(Selected(kSpk), "<none>");
        EXPECT_STREQ(AppConfigurationGetSelectedSpeaker(&appConfig), "");
        // There are two speakers, so 5 is neither a device nor the clearing index.
        EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kSpk, 5, false));
        // The general speaker setting is empty by now, but the kiosk setting still names the
        // speaker chosen before. The system-default setting is empty as well.
        if (method == 1) {
            EXPECT_STREQ(AppConfigurationGetSelectedSpkKioskMode(&appConfig), "Speaker 2:DevId=s2");
        }
        if (method == 3) {
            EXPECT_STREQ(AppConfigurationGetSelectedSpkOsDefaultMode(&appConfig), "");
        }
        DeviceSelectionManagerUninitialize(Heap());
    }
}

TEST_F(DeviceSelectionManagerTest, KioskSelectsOnlyTheKioskCameraAndKeepsItStoredWhileUnplugged) {
    ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 1));
    // The kiosk choice is given in the stored form, name and identifier, and has to be there
    // before the manager starts.
    ASSERT_TRUE(AppConfigurationSetSelectedCameraKioskMode(&appConfig, "Camera B:DevId=b"));
    Ready();
    ASSERT_TRUE(SetList(Record(kCam, {kCamA, kCamB})));
    EXPECT_EQ(Selected(kCam), "Camera B");
    // Two other cameras are attached, and still none is selected: kiosk use knows no fall back to
    // the first device.
    ASSERT_TRUE(SetList(Record(kCam, {kCamA, kCamC})));
    EXPECT_EQ(Selected(kCam), "<none>");
    EXPECT_STREQ(AppConfigurationGetSelectedCameraKioskMode(&appConfig), "Camera B:DevId=b");
    // Camera B is found again at index 1 because its stored entry outlasted the unplugging.
    ASSERT_TRUE(SetList(Record(kCam, {kCamC, kCamB})));
    EXPECT_EQ(Selected(kCam), "Camera B");
}

TEST_F(DeviceSelectionManagerTest, MethodTwoRefusesTheUsersAudioChoice) {
    ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 2));
    Ready();
    // Two devices in each direction, so that a choice of index 1 would be visible if it were
    // accepted.
    ASSERT_TRUE(SetList(Record(kMic, {{"Mic 1", "m1"}, {"Mic 2", "m2"}})));
    ASSERT_TRUE(SetList(Record(kSpk, {{"Speaker 1", "s1"}, {"Speaker 2", "s2"}})));
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kMic, 1, false));
    // No default is known without a server: the first devices.
    EXPECT_EQ(Selected(kMic), "Mic 1");
    EXPECT_EQ(Selected(kSpk), "Speaker 1");
    // Cameras follow the user in this method.
    ASSERT_TRUE(SetList(Record(kCam, {kCamA, kCamB})));
    EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCam, 1, false));
    EXPECT_EQ(Selected(kCam), "Camera B");
}

const Dev kDeskMic{"Desk Mic", "desk-in"};
// The headset's microphone and speaker share name and identifier, which is how the two directions
// can be recognised as one device.
const Dev kHeadsetMic{"Plantronics C435", "hs"};
const Dev kBuiltIn{"Built-in Output", "out"};
const Dev kHeadsetSpk{"Plantronics C435", "hs"};
const Dev kChatSpk{"Chat 50", "chat"};

TEST_F(DeviceSelectionManagerTest, ARecommendedHeadsetForBothDirectionsTurnsEchoCancellationOff) {
    // With both numbers at 1 the recommended headset is taken although other devices come first in
    // the lists. The next test uses 0 for both and gets the first devices instead.
    DeviceSelectionManagerSelectionPreference = DeviceSelectionPreference_{true, 1, 1, false};
    Ready();
    // Switched on beforehand, so that finding it off later proves the pair turned it off.
    ASSERT_TRUE(AppConfigurationEnableEchoCancellation(&appConfig));
    // A microphone list while the speaker list is empty selects nothing yet.
    ASSERT_TRUE(SetList(Record(kSpk, {})));
    ASSERT_TRUE(SetList(Record(kMic, {kDeskMic, kHeadsetMic})));
    EXPECT_EQ(Selected(kMic), "<none>");
    // The arrival of the speakers settles both directions at once: the microphone, left open so
    // far, is now chosen along with the speaker, each at index 1.
    ASSERT_TRUE(SetList(Record(kSpk, {kBuiltIn, kHeadsetSpk})));
    EXPECT_EQ(Selected(kMic), "Plantronics C435");
    EXPECT_EQ(Selected(kSpk), "Plantronics C435");
    // The state is kept in three places, the bit of the selected microphone, the manager's answer
    // and the configuration, and they have to agree.
    EXPECT_EQ(SelectedProperties(kMic) & kDeviceEchoCancellation, 0u);
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_FALSE(AppConfigurationEchoCancellationEnabled(&appConfig));
    // Paired with a speaker of another recommended model: on again.
    ASSERT_TRUE(SetList(Record(kSpk, {kBuiltIn, kChatSpk})));
    EXPECT_EQ(Selected(kSpk), "Chat 50");
    EXPECT_EQ(Selected(kMic), "Plantronics C435");
    // Microphone and speaker are now two separate devices, so echo cancellation returns although
    // both are recommended models.
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_TRUE(AppConfigurationEchoCancellationEnabled(&appConfig));
}

TEST_F(DeviceSelectionManagerTest, OneChoiceMovesTheOtherDirectionOntoTheSameDevice) {
    DeviceSelectionManagerSelectionPreference = DeviceSelectionPreference_{true, 0, 0, false};
    Ready();
    // Nothing preferred and no default: the first devices, then the speaker
    // follows the microphone's device.
    ASSERT_TRUE(SetList(Record(kSpk, {kBuiltIn, {"Webcam Audio", "cam-audio"}})));
    // The webcam is the first microphone but only the second speaker. Its shared identifier
    // "cam-audio" moves the speaker from Built-in Output at index 0 to index 1.
    ASSERT_TRUE(SetList(Record(kMic, {{"Webcam Audio", "cam-audio"}, kDeskMic})));
    EXPECT_EQ(Selected(kMic), "Webcam Audio");
    EXPECT_EQ(Selected(kSpk), "Webcam Audio");
}

TEST_F(DeviceSelectionManagerTest, StoredListsAndSelectionsComeBackAtStart) {
    Ready();
    ASSERT_TRUE(SetList(Record(kCam, {kCamA, kCamB})));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCam, 1, false));
    // A comma in the name and a semicolon in the identifier are separators in stored texts, so
    // this device comes back only if they are escaped and decoded.
    ASSERT_TRUE(SetList(Record(kMic, {kDeskMic, {"Mic, with comma", "m;2"}})));
    ASSERT_TRUE(SetList(Record(kSpk, {kBuiltIn})));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, 1, false));
    DeviceSelectionManagerUninitialize(Heap());
    // The manager isn't running here, and a known kind answers -2. The unknown kind 7 gives -1 as
    // its index and 31 as its count, so callers can tell the cases apart.
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCam), -2);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(7), -1);
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(7), 31u);
    // No list is reported after this start, so the devices and selections checked below can only
    // come from the configuration.
    ASSERT_TRUE(DeviceSelectionManagerInitialize(Heap(), true));
    EXPECT_TRUE(DeviceSelectionManagerInit.load());
    EXPECT_EQ(Selected(kCam), "Camera B");
    EXPECT_EQ(Selected(kMic), "Mic, with comma");
    EXPECT_EQ(Selected(kSpk), "Built-in Output");
    // Collects the loaded microphones with their selection in one record, which is then compared
    // with the configuration they came from.
    TalvoClientRequestDevices_ all{};
    ASSERT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(kMic, &all));
    EXPECT_EQ(all.count, 2u);
    EXPECT_EQ(all.selectedIndex, 1);
    EXPECT_STREQ(all.devices[1].identifier, "m;2");
    EXPECT_TRUE(DeviceSelectionManagerIsSameDeviceListInConfiguration(Heap(), &all));
}

TEST_F(DeviceSelectionManagerTest, NumberedAndGenericNamesFollowTheSameNameRule) {
    Ready();
    struct Case {
        std::vector<Dev> cameras;
        const char *a;
        const char *b;
        bool same;
    };
    // Case is ignored. A number such as "#2" is ignored too while one attached camera has the base
    // name: with only "Headset" attached, "Headset #2" and "Headset #3" are the same. Once
    // "Headset Pro" is attached as well, or two numbered headsets are, the number counts.
    const std::vector<Case> cases = {
        {{{"Headset", "h1"}}, "Headset #2", "Headset", true},
        {{{"Headset", "h1"}}, "headset", "HEADSET", true},
        {{{"Headset", "h1"}, {"Headset Pro", "h2"}}, "Headset #2", "Headset", false},
        {{{"Headset", "h1"}}, "Headset #2", "Headset #3", true},
        {{{"Headset #2", "h1"}, {"Headset #3", "h2"}}, "Headset #2", "Headset #3", false},
        {{{"Headset", "h1"}}, "Headset #2", "headset #2", true},
        {{{"Headset", "h1"}}, "Camera", "Headset", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // The answer depends on the cameras attached at the moment, so each case reports its own
        // list before asking.
        ASSERT_TRUE(SetList(Record(kCam, c.cameras)));
        EXPECT_EQ(DeviceSelectionManagerIsSameDeviceName(kCam, c.a, c.b), c.same);
    }
    // Identifiers are compared without regard to case, x1 against X1. Different identifiers
    // separate two devices of the same name, and two empty identifiers don't make a match.
    EXPECT_TRUE(DeviceSelectionManagerIsSameDevice(kMic, "USB Audio Device", "x1", "USB Audio Device #2", "X1"));
    EXPECT_FALSE(DeviceSelectionManagerIsSameDevice(kMic, "USB Audio Device", "x1", "USB Audio Device", "x2"));
    EXPECT_FALSE(DeviceSelectionManagerIsSameDevice(kMic, "Mic", "", "Mic", ""));
}

TEST_F(DeviceSelectionManagerTest, DeviceTextsParseAsTheyWereWritten) {
    struct Case {
        const char *text;
        bool ok;
        const char *name;
        const char *id;
        KelUint32 properties;
    };
    // A camera has no kind bit of its own, so a plain one ends with 0 and a recommended one with
    // just that bit. A '%' without two hex digits after it stays as it is, as in "%zz". Texts that
    // fail may still leave parts behind: an unknown DevType keeps name and identifier, a missing
    // one keeps only the name.
    const std::vector<Case> cases = {
        {"Desk Mic:DevId=57:DevType=M", true, "Desk Mic", "57", kDeviceMicrophone},
        {"Chat 50 Headset:DevId=c:DevType=S", true, "Chat 50 Headset", "c", kDeviceSpeaker | kDeviceRecommended},
        {"LifeCam Studio:DevId=v:DevType=V", true, "LifeCam Studio", "v", kDeviceRecommended},
        {"A%2CB%3BC%3AD%25:DevId=x%3A1:DevType=V", true, "A,B;C:D%", "x:1", 0},
        {"Old 100% name:DevId=%zz:DevType=V", true, "Old 100% name", "%zz", 0},
        {"Mic:DevId=1:DevType=Q", false, "Mic", "1", 0},
        {"Mic:DevId=1", false, "Mic", "", 0},
        {"Mic only", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DeviceDetail_ d;
        // A fresh detail for each text, so the partial results of a failed one can't leak into the
        // next.
        ASSERT_NE(DeviceDetailConstructDefault(&d, Heap()), nullptr);
        EXPECT_EQ(DeviceSelectionGetDeviceDetailFromText(c.text, &d), c.ok);
        EXPECT_STREQ(KelStringGetCStr(&d.name), c.name);
        EXPECT_STREQ(KelStringGetCStr(&d.identifier), c.id);
        EXPECT_EQ(d.properties, c.properties);
        // Only texts that parse are written out and read again. The details are compared, not the
        // texts, because a bare '%' in the input may be written in its escaped form.
        if (c.ok) {
            char text[kDeviceTextSize];
            ASSERT_TRUE(DeviceSelectionGetTextFromDeviceDetail(&d, text));
            DeviceDetail_ back;
            DeviceDetailConstructDefault(&back, Heap());
            EXPECT_TRUE(DeviceSelectionGetDeviceDetailFromText(text, &back));
            EXPECT_TRUE(KelStringEqual(&back.name, &d.name));
            EXPECT_TRUE(KelStringEqual(&back.identifier, &d.identifier));
            DeviceDetailDestruct(&back);
        }
        DeviceDetailDestruct(&d);
    }
}

}  // namespace
