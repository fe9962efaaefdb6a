// The device selection database: learning and proposing camera and audio
// sets, what is stored and what loading makes of stored entries.
#include <string>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Devices/Tests/DeviceTestSupport.h"

namespace {

using namespace devtest;

// Cam('B') gives the name "Camera B" and the identifier "cam-B". The letter stands at position 7
// of the name, and VideoSets reads it back from there, so the prefix can't change length on its
// own.
Dev Cam(char letter) { return Dev{std::string("Camera ") + letter, std::string("cam-") + letter}; }

std::vector<Dev> Cams(const std::string &letters) {
    std::vector<Dev> out;
    for (char c : letters) {
        out.push_back(Cam(c));
    }
    return out;
}

class DeviceSelectionDBTest : public DeviceSelectionTest {
  protected:
    // The choice is given as a letter and turned into its position: Learn("ABC", 'B') passes 1.
    // The letter has to occur in the set, because a failed find would be cast to a huge index. The
    // two 30s mean that no speaker and no microphone is chosen.
    static bool Learn(const std::string &letters, char selected) {
        Devices set(kCam, Cams(letters));
        const KelUint32 c = static_cast<KelUint32>(letters.find(selected));
        return DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBVideo, Heap(), set.get(), c, 30, 30);
    }
    static std::string Propose(const std::string &letters) {
        Devices list(kCam, Cams(letters));
        return list.NameAt(DeviceSelectionDBSelectVideoDevice(list.get(), nullptr));
    }
    // "ABC>B" per learned set, most recent first.
    static std::vector<std::string> VideoSets() {
        std::vector<std::string> out;
        DeviceSelectionList_ *list = DeviceSelectionDBGetList(kDeviceDBVideo);
        // A database without a list counts as an empty one, so a case that learns nothing can
        // expect an empty vector either way.
        if (list == nullptr) {
            return out;
        }
        for (const DeviceSetMapList_ *s = list->sets.begin; s != list->sets.end; ++s) {
            std::string text;
            for (const DeviceDetail_ *d = s->devices.begin; d != s->devices.end; ++d) {
                // Only names built by Cam work here, since the character at position 7 stands for
                // the whole camera.
                text += KelStringGetCStr(&d->name)[7];
            }
            text += '>';
            // An index outside the set shows up as '?' in the failure text instead of reading past
            // the vector. Cameras A, B and C with index 1 give "ABC>B".
            text += s->cameraIndex < KelVectorSize(&s->devices)
                        ? KelStringGetCStr(&KelVectorAtConst(&s->devices, s->cameraIndex)->name)[7]
                        : '?';
            out.push_back(text);
        }
        return out;
    }
    // Reads the texts held in the configuration, not the sets in memory, so that a test can
    // compare the two.
    static std::vector<std::string> StoredVideo() {
        return Stored(AppConfigurationGetNumOfVideoDeviceSelectionDb, AppConfigurationGetVideoDeviceSelectionDbAt);
    }
    static std::vector<std::string> StoredAudio() {
        return Stored(AppConfigurationGetNumOfAudioDeviceSelectionDb, AppConfigurationGetAudioDeviceSelectionDbAt);
    }
    // The database read again from the configuration.
    static void Reload() {
        // The sets in memory have to go first. Otherwise the comparison after a reload could be
        // met by the old sets and would say nothing about the stored text.
        ASSERT_TRUE(DeviceSelectionDBUninitialize(Heap()));
        ASSERT_TRUE(DeviceSelectionDBInitialize(Heap()));
    }
};

// One learning history with the sets and proposals it must lead to. The cases share a single
// fixture, so the loop empties the database after each one.
struct VideoCase {
    const char *name;
    std::vector<std::pair<std::string, char>> learned;  // sets in learning order with their choice
    std::vector<std::string> sets;                      // the database afterwards, most recent first
    std::vector<std::pair<std::string, std::string>> proposals;  // attached cameras -> proposed camera
};

TEST_F(DeviceSelectionDBTest, LearnsAndProposesCameraSets) {
    // The first case shows what a switch does. Choosing B takes B out of the older "ABC>A", which
    // becomes "AC>A" and stands ahead of the new "ABC>B". With A and C attached, A is then
    // proposed, while A and B still lead to B. A proposal needs its chosen camera attached:
    // "ABC>A" gives nothing for B and C. The attached cameras must also be covered by a learned
    // set: "AB>B" gives nothing for A, B and C.
    const std::vector<VideoCase> cases = {
        {"switch from A to B with A, B, C attached",
         {{"ABC", 'A'}, {"ABC", 'B'}},
         {"AC>A", "ABC>B"},
         {{"ABC", "Camera B"}, {"AC", "Camera A"}, {"AB", "Camera B"}, {"CB", "Camera B"}}},
        {"the same set and choice again is one set", {{"AB", 'A'}, {"AB", 'A'}}, {"AB>A"}, {{"AB", "Camera A"}}},
        {"a subset with the same choice changes nothing", {{"ABC", 'A'}, {"AB", 'A'}}, {"ABC>A"}, {{"AB", "Camera A"}}},
        {"a superset with the same choice replaces the set", {{"AB", 'A'}, {"ABC", 'A'}}, {"ABC>A"}, {}},
        {"sets sharing the choice merge", {{"AB", 'A'}, {"AC", 'A'}}, {"ABC>A"}, {{"BC", "<none>"}, {"AC", "Camera A"}}},
        {"other choices stay apart", {{"AB", 'A'}, {"CD", 'D'}}, {"CD>D", "AB>A"}, {{"CD", "Camera D"}}},
        {"a single camera is never learned", {{"A", 'A'}}, {}, {{"A", "<none>"}}},
        {"an unknown set proposes nothing", {{"AB", 'B'}}, {"AB>B"}, {{"CD", "<none>"}, {"ABC", "<none>"}}},
    };
    for (const VideoCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The order of learning matters, because each new set is merged with or cut out of those
        // learned before it.
        for (const auto &[letters, choice] : c.learned) {
            // The update also reports success when it adds nothing, as with the single camera, so
            // only the comparison of the sets tells what was learned.
            ASSERT_TRUE(Learn(letters, choice));
        }
        EXPECT_EQ(VideoSets(), c.sets);
        for (const auto &[attached, expected] : c.proposals) {
            EXPECT_EQ(Propose(attached), expected) << attached;
        }
        // What is stored reads back as the same database.
        EXPECT_EQ(StoredVideo().size(), c.sets.size());
        Reload();
        EXPECT_EQ(VideoSets(), c.sets);
        // Memory and configuration are both emptied, since a set left in either could merge with
        // those of the next case.
        ASSERT_TRUE(DeviceSelectionDBUninitialize(Heap()));
        ASSERT_TRUE(AppConfigurationClearVideoDeviceSelectionDb(&appConfig));
    }
}

TEST_F(DeviceSelectionDBTest, SixtyFourSetsAreCutToTheFiftyMostRecentBeforeTheNewOne) {
    // Disjoint pairs: learning one never touches another.
    auto pair = [](int i) {
        return std::vector<Dev>{{"Cam " + std::to_string(i) + "x", "x" + std::to_string(i)},
                                {"Cam " + std::to_string(i) + "y", "y" + std::to_string(i)}};
    };
    for (int i = 0; i < 64; ++i) {
        Devices set(kCam, pair(i));
        ASSERT_TRUE(DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBVideo, Heap(), set.get(), 1, 30, 30));
    }
    // Reaching 64 sets cuts nothing yet; the cut comes with the next set to be learned.
    EXPECT_EQ(KelVectorSize(&DeviceSelectionDBGetList(kDeviceDBVideo)->sets), 64u);
    Devices set(kCam, pair(64));
    ASSERT_TRUE(DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBVideo, Heap(), set.get(), 0, 30, 30));
    DeviceSelectionList_ *list = DeviceSelectionDBGetList(kDeviceDBVideo);
    // The 65th set first reduces the list to 50 and is then added, which makes 51.
    ASSERT_EQ(KelVectorSize(&list->sets), 51u);
    EXPECT_STREQ(KelStringGetCStr(&KelVectorAt(&list->sets, 0)->devices.begin->name), "Cam 64x");
    // Of the sets 0 to 63, the 50 most recent are 14 to 63. With set 64 in front, set 14 is the
    // last, at index 50.
    EXPECT_STREQ(KelStringGetCStr(&KelVectorAt(&list->sets, 50)->devices.begin->name), "Cam 14x");
    EXPECT_EQ(StoredVideo().size(), 51u);
}

TEST_F(DeviceSelectionDBTest, AudioSetsKeepTheMicrophoneBitsAndUpdateThemInPlace) {
    // The order of adding fixes the indices: speaker 0, Mic One 1, Mic Two 2. The three numbers
    // passed to the update are camera, speaker and microphone, so 30 stands for no camera.
    auto learn = [](KelUint32 micBits, KelUint32 mic) {
        Devices set;
        set.Add(kSpk, "Speaker One", "spk1");
        set.Add(kMic, "Mic One", "mic1", micBits);
        set.Add(kMic, "Mic Two", "mic2", micBits);
        return DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBAudio, Heap(), set.get(), 30, 0, mic);
    };
    ASSERT_TRUE(learn(kDeviceEchoCancellation | kDeviceAutoGain, 1));
    // Same devices and same choice, but without gain control. The stored entry must take over the
    // new bits: 12 is 4 for a microphone plus 8 for echo cancellation. With the gain bit, 16,
    // still set it would read 28.
    ASSERT_TRUE(learn(kDeviceEchoCancellation, 1));
    EXPECT_EQ(StoredAudio(),
              std::vector<std::string>{"Speaker One:DevId=spk1:DevType=S,Mic One:DevId=mic1:DevType=M,"
                                       "Mic Two:DevId=mic2:DevType=M;Selection=30,0,1;Dev Properties=12"});
    // Two devices are never learned.
    Devices two;
    two.Add(kSpk, "Speaker One", "spk1");
    two.Add(kMic, "Mic One", "mic1");
    // The call succeeds although nothing is learned, so the unchanged count of stored entries is
    // the real check.
    ASSERT_TRUE(DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBAudio, Heap(), two.get(), 30, 0, 1));
    EXPECT_EQ(StoredAudio().size(), 1u);
    // Proposal: the learned pair with the learned bits.
    Devices current;
    current.Add(kSpk, "Speaker One", "spk1");
    current.Add(kMic, "Mic One", "mic1");
    current.Add(kMic, "Mic Two", "mic2");
    // Both indices start at 30, no selection, so the 1 and 0 expected below can only have been
    // written by the call.
    KelUint32 m = 30;
    KelUint32 s = 30;
    DeviceDetail_ mic;
    DeviceDetail_ spk;
    // The call fills existing details, so both are constructed before it and destructed at the end
    // of the test.
    DeviceDetailConstructDefault(&mic, Heap());
    DeviceDetailConstructDefault(&spk, Heap());
    ASSERT_TRUE(DeviceSelectionDBSelectAudioDevices(current.get(), &m, &s, &mic, &spk));
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(s, 0u);
    // The attached microphones were added without any bits, so echo cancellation here comes from
    // the learned set.
    EXPECT_EQ(mic.properties, kDeviceMicrophone | kDeviceEchoCancellation);
    DeviceDetailDestruct(&mic);
    DeviceDetailDestruct(&spk);
}

TEST_F(DeviceSelectionDBTest, LoadingReadsRewritesOrDropsStoredEntries) {
    struct Case {
        const char *name;
        KelUint32 kind;
        std::string stored;
        std::string expected;  // the stored list afterwards; "" when dropped
        KelUint32 micProperties;
    };
    // Index 0 is the headset's speaker, 1 its microphone and 2 the desk microphone.
    // "Selection=30,0,1" therefore picks the headset for both directions, and "30,0,2" pairs its
    // speaker with the desk microphone.
    const std::string headset = "Plantronics C435:DevId=hs:DevType=S,Plantronics C435:DevId=hs:DevType=M,"
                                "Desk Mic:DevId=desk:DevType=M";
    // An old entry has no "Dev Properties", and loading adds them. 21 is 16 for gain control, 4
    // for microphone and 1 for a recommended model; 28 is 16, 8 for echo cancellation and 4. An
    // entry that already has the field keeps its value, even a plain 4. The other entries are
    // dropped whole: with two cameras, for instance, only the indices 0 and 1 are valid, so 2
    // loses the entry.
    const std::vector<Case> cases = {
        {"an old audio entry of a recommended headset: gain control on, echo cancellation off", kDeviceDBAudio,
         headset + ";Selection=30,0,1", headset + ";Selection=30,0,1;Dev Properties=21", 0x15},
        {"an old audio entry of another microphone: both on", kDeviceDBAudio, headset + ";Selection=30,0,2",
         headset + ";Selection=30,0,2;Dev Properties=28", 0x1C},
        {"a current audio entry as it stands", kDeviceDBAudio, headset + ";Selection=30,0,2;Dev Properties=4",
         headset + ";Selection=30,0,2;Dev Properties=4", 0x04},
        {"a video entry with one camera", kDeviceDBVideo, "Camera A:DevId=a:DevType=V;Selection=0,30,30", "", 0},
        {"a video index past the devices", kDeviceDBVideo,
         "Camera A:DevId=a:DevType=V,Camera B:DevId=b:DevType=V;Selection=2,30,30", "", 0},
        {"no selection", kDeviceDBVideo, "Camera A:DevId=a:DevType=V,Camera B:DevId=b:DevType=V", "", 0},
        {"a missing microphone index", kDeviceDBAudio, headset + ";Selection=30,0;Dev Properties=4", "", 0},
        {"an index above 29", kDeviceDBAudio, headset + ";Selection=30,0,31;Dev Properties=4", "", 0},
        {"an unreadable device", kDeviceDBVideo, "Camera A:DevId=a,Camera B:DevId=b:DevType=V;Selection=0,30,30", "",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool video = c.kind == kDeviceDBVideo;
        // The entry has to be in the configuration before the database starts, because that is
        // when it is read.
        ASSERT_TRUE(video ? AppConfigurationAddToVideoDeviceSelectionDb(&appConfig, c.stored.c_str())
                          : AppConfigurationAddToAudioDeviceSelectionDb(&appConfig, c.stored.c_str()));
        ASSERT_TRUE(DeviceSelectionDBInitialize(Heap()));
        // Read after the start, since loading may have rewritten the text.
        const std::vector<std::string> stored = video ? StoredVideo() : StoredAudio();
        DeviceSelectionList_ *list = DeviceSelectionDBGetList(c.kind);
        if (c.expected.empty()) {
            EXPECT_TRUE(list == nullptr || KelVectorEmpty(&list->sets));
        } else {
            EXPECT_EQ(stored, std::vector<std::string>{c.expected});
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(KelVectorSize(&list->sets), 1u);
            const DeviceSetMapList_ *set = list->sets.begin;
            // The kept cases are all audio ones. A video entry has microphone index 30, so a video
            // case that survives loading would need a different check here.
            EXPECT_EQ(KelVectorAtConst(&set->devices, set->microphoneIndex)->properties, c.micProperties);
        }
        ASSERT_TRUE(DeviceSelectionDBUninitialize(Heap()));
        AppConfigurationClearVideoDeviceSelectionDb(&appConfig);
        AppConfigurationClearAudioDeviceSelectionDb(&appConfig);
    }
}

TEST_F(DeviceSelectionDBTest, NamesWithSeparatorsSurviveTheStoredEntry) {
    Devices set;
    set.Add(kCam, "Cam, Front; left", "usb:1,2;3");
    // The identifier already looks like an escape. Its '%' must be stored as "%25", or "usb%3A9"
    // would come back as "usb:9".
    set.Add(kCam, "Cam 100%", "usb%3A9");
    set.Add(kCam, "Plain", "p");
    ASSERT_TRUE(DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBVideo, Heap(), set.get(), 1, 30, 30));
    // The comma, semicolon and colon separate the parts of an entry, so inside names and
    // identifiers they are written as %2C, %3B and %3A: "usb:1,2;3" becomes "usb%3A1%2C2%3B3".
    EXPECT_EQ(StoredVideo(), std::vector<std::string>{"Cam%2C Front%3B left:DevId=usb%3A1%2C2%3B3:DevType=V,"
                                                      "Cam 100%25:DevId=usb%253A9:DevType=V,"
                                                      "Plain:DevId=p:DevType=V;Selection=1,30,30"});
    Reload();
    DeviceSelectionList_ *list = DeviceSelectionDBGetList(kDeviceDBVideo);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(KelVectorSize(&list->sets), 1u);
    const DeviceSetMapList_ *s = list->sets.begin;
    ASSERT_EQ(KelVectorSize(&s->devices), 3u);
    EXPECT_STREQ(KelStringGetCStr(&KelVectorAtConst(&s->devices, 0)->name), "Cam, Front; left");
    EXPECT_STREQ(KelStringGetCStr(&KelVectorAtConst(&s->devices, 0)->identifier), "usb:1,2;3");
    EXPECT_STREQ(KelStringGetCStr(&KelVectorAtConst(&s->devices, 1)->identifier), "usb%3A9");
    // The set read from text still matches the attached cameras, which works only if names and
    // identifiers were decoded exactly.
    EXPECT_EQ(DeviceSelectionDBSelectVideoDevice(set.get(), nullptr), 1u);
}

TEST_F(DeviceSelectionDBTest, ASetPastTheEntryLimitIsNotStoredAndTheStoredSetStays) {
    // The temporary device list lives until the end of the whole statement, so the pointer from
    // get() stays valid during the call.
    ASSERT_TRUE(DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBVideo, Heap(), Devices(kCam, Cams("AB")).get(), 0,
                                                          30, 30));
    const std::vector<std::string> before = StoredVideo();
    // Camera A chosen with many long-named cameras: the merge would pass
    // 8,096 characters.
    Devices big(kCam, Cams("A"));
    for (int i = 0; i < 60; ++i) {
        // The names alone take 60 times 120, or 7,200 characters. Numbers, identifiers and the
        // DevId and DevType parts bring the text past the limit. The number at the end keeps names
        // apart once the letters repeat after 26.
        big.Add(kCam, std::string(120, static_cast<char>('a' + i % 26)) + std::to_string(i), "id" + std::to_string(i));
    }
    // The capture has to exist before the update, or the warning would be missed.
    keltest::LogCapture log("warning@App");
    // Camera A at index 0 is also the choice of the stored set, which is what leads to the merge.
    // Refusing the result is still reported as success.
    ASSERT_TRUE(DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBVideo, Heap(), big.get(), 0, 30, 30));
    EXPECT_FALSE(log.Find("Device set map list text is too long for Video Device Selection DB").empty());
    EXPECT_EQ(StoredVideo(), before);
    // The set in memory stays at its old content too, so memory and configuration keep agreeing.
    EXPECT_EQ(VideoSets(), std::vector<std::string>{"AB>A"});
}

}  // namespace
