// The bridge's configuration requests against the fake library: each page
// read from the library's configuration record, a set written back into it
// (fields the windows do not show kept), the single-field set, the portal
// password and the self-view label, and the dispatch by configuration type.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Tests/Support/TWFakeLog.h"

namespace {

using Request = TWRequestResponseGetOrUpdateConfiguration;

// The library's side: one configuration record the fake reads and writes,
// how many writes it took, and which requests fail.
struct Store {
    // The script's handlers hold this while they copy the record, because requests may come from
    // the bridge's thread as well as from the test's. It is not recursive: a test must let go of
    // it before it waits for work that reads or writes the configuration.
    std::mutex mutex;
    TalvoClientRequestConfiguration_ record{};
    // Counts stored writes: a refused one returns before the increment, so a test can tell
    // "nothing written" from "written with the same values".
    int writes = 0;
    bool readFails = false;
    bool writeFails = false;
};

// Runs a real plug-in object against the scripted fake. Most tests call the plug-in's static page
// functions directly on the test's thread and then look at the record; the later ones hand whole
// requests to the bridge's thread and collect what it emits.
class BridgeConfiguration : public ::testing::Test {
  protected:
    // The order matters. The store has to exist before Script(), whose handlers copy the pointer
    // to it, and the script has to be in place before the bridge is built, because the library's
    // start already makes requests such as the label's.
    void SetUp() override {
        TalvoClientFakeReset();
        store_ = std::make_shared<Store>();
        std::memset(&store_->record, 0, sizeof store_->record);
        TalvoClientFakeSetScript(Script());
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        // The start's out-events are handled in order: once the last one is,
        // the label the library's start asked for has been set.
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return TWFakeLogHas("TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL"); }, 20000));
        // The start sends a font event of its own, so tests compare against this count rather than
        // against zero.
        startFonts_ = Events(TALVO_CLIENT_IN_EVENT_SET_FONT_FILE).size();
    }
    // The bridge goes first, while the fake still has its script, so requests made during its
    // shutdown are still answered. The handlers keep their own reference to the store.
    void TearDown() override {
        bridge_.reset();
        TalvoClientFakeReset();
    }

    // Builds a new script on each call, from the fake's default with four requests replaced. A
    // test that needs more answers adds them to its copy and installs that with
    // TalvoClientFakeSetScript. The handlers capture the shared store and not the fixture, so they
    // stay valid however long the fake keeps them.
    TalvoClientFakeScript Script() {
        TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
        std::shared_ptr<Store> store = store_;
        script.requests[TALVO_CLIENT_REQUEST_GET_CONFIGURATION] = [store](void *data, uint32_t length) {
            EXPECT_EQ(length, sizeof(TalvoClientRequestConfiguration_));
            std::lock_guard<std::mutex> lock(store->mutex);
            if (store->readFails) {
                // Leaves the caller's buffer untouched. The cast gives both returns of the lambda
                // the same type, which its return type deduction requires.
                return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE);
            }
            std::memcpy(data, &store->record, sizeof store->record);
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        script.requests[TALVO_CLIENT_REQUEST_SET_CONFIGURATION] = [store](void *data, uint32_t length) {
            EXPECT_EQ(length, sizeof(TalvoClientRequestConfiguration_));
            std::lock_guard<std::mutex> lock(store->mutex);
            // Refuses before the copy, so after a failed set the record still holds the old
            // values.
            if (store->writeFails) {
                return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE);
            }
            std::memcpy(&store->record, data, sizeof store->record);
            ++store->writes;
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        // Only the second device of each kind is recommended.
        script.requests[TALVO_CLIENT_REQUEST_CHECK_RECOMMENDED] = [](void *data, uint32_t length) {
            EXPECT_EQ(length, sizeof(TalvoClientRequestCheckRecommended_));
            auto *check = static_cast<TalvoClientRequestCheckRecommended_ *>(data);
            // The index alone decides, whatever the kind: of the devices in FillRecord, microphone
            // 1 and camera 1 are recommended, while the single speaker has index 0 and is not.
            check->recommended = check->deviceIndex == 1;
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        script.requests[TALVO_CLIENT_REQUEST_SET_LABEL] = [](void *, uint32_t) {
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        return script;
    }

    // Gives access without the mutex, which suits tests whose requests run on their own thread.
    // Code that shares the record with a request on the bridge's thread takes the lock and uses
    // store_->record.
    TalvoClientRequestConfiguration_ &Record() { return store_->record; }

    // A record as an administrator left it: devices, addresses and options.
    void FillRecord() {
        // Fields not named here stay zero from SetUp. That matters for verifyCertPortalAccounts,
        // whose emptiness makes the network page report that certificates are validated, and for
        // the second microphone, which has no physical name.
        TalvoClientRequestConfiguration_ &r = Record();
        r.numMicrophones = 2;
        TW_RECORD_PUT(r.microphoneNames[0], QString("Built-in Mic"));
        TW_RECORD_PUT(r.microphonePhysicalNames[0], QString("alsa_input.pci"));
        TW_RECORD_PUT(r.microphoneNames[1], QString("Headset Mikrofon ü"));
        // The device page shows this as AudioOptionsLocked, for this microphone and not for its
        // neighbour.
        r.microphoneVoiceProcessing[1] = true;
        r.currentMicrophone = 1;
        r.numSpeakers = 1;
        TW_RECORD_PUT(r.speakerNames[0], QString("Speakers"));
        TW_RECORD_PUT(r.speakerPhysicalNames[0], QString("alsa_output.pci"));
        r.currentSpeaker = 0;
        r.numCameras = 2;
        TW_RECORD_PUT(r.cameraNames[0], QString("Integrated Camera"));
        TW_RECORD_PUT(r.cameraNames[1], QString("USB Camera"));
        // No camera is selected. The value has to reach the page as -1 and not as the first
        // camera.
        r.currentCamera = -1;
        TW_RECORD_PUT(r.managerAddress, QString("manager.test"));
        TW_RECORD_PUT(r.managerPort, QString("17992"));
        TW_RECORD_PUT(r.portalAddress, QString("https://portal.test"));
        TW_RECORD_PUT(r.userName, QString("zoe"));
        TW_RECORD_PUT(r.webProxyAddress, QString("proxy.test"));
        TW_RECORD_PUT(r.webProxyPort, QString("3128"));
        TW_RECORD_PUT(r.webProxyUserName, QString("zoe-proxy"));
        TW_RECORD_PUT(r.webProxyPassword, QString("proxy-secret"));
        TW_RECORD_PUT(r.webProxyScriptUrl, QString("http://wpad.test/proxy.pac"));
        TW_RECORD_PUT(r.ringtoneDeviceName, QString("Speakers"));
        r.mediaLowPort = 50000;
        r.mediaHighPort = 50100;
        // Always use the proxy, not the system's settings, a proxy server,
        // and bits the windows never show.
        r.proxySettings = (1u << 0) | (1u << 5) | (1u << 11) | (1u << 3) | (1u << 20);
        r.videoPreferences = 12;
        r.autoAnswer = 1;
        r.entryTone = 0;
        r.fullScreenVideo = 1;
        r.toolbarInFullScreen = 2;  // only 1 counts as on
        r.automaticGainControl = 1;
        r.echoCancellation = 1;
        r.showParticipantNames = 1;
        r.logging = 7;  // no page shows it
        r.autoLogIn = 1;
    }

    // Collects the events sent to the library with this code, oldest first, so back() is the
    // newest. The fake's records pile up from its reset in SetUp, which is why callers compare
    // counts from before and after a step.
    std::vector<TalvoClientFakeRecord> Events(uint32_t code) {
        std::vector<TalvoClientFakeRecord> out;
        for (const auto &record : TalvoClientFakeRecords()) {
            if (record.kind == TalvoClientFakeRecord::Event && record.code == code) {
                out.push_back(record);
            }
        }
        return out;
    }

    std::shared_ptr<Store> store_;
    std::unique_ptr<TWTalvoClientPlugIn> bridge_;
    size_t startFonts_ = 0;
};

TEST_F(BridgeConfiguration, TheNetworkPageReadsTheRecordAndNeverTheStoredPortalPassword) {
    FillRecord();
    Request request;
    TWTalvoClientPlugIn::GetConfigurationDataForNetwork(&request);
    // The page joins the record's separate address and port with a colon.
    EXPECT_EQ(request.NetworkHomeServerAndPort, "manager.test:17992");
    EXPECT_EQ(request.NetworkMediaPortRangeFrom, 50000);
    EXPECT_EQ(request.NetworkMediaPortRangeTo, 50100);
    EXPECT_TRUE(request.NetworkValidateServerCertificate);  // no account accepted
    // The checks from here to the proxy server follow the bits set in FillRecord: bit 0 turns the
    // first option on, bit 5 means the system's settings are not used, and bit 11 turns the proxy
    // server on. Bits 3 and 20 show up in no option.
    EXPECT_TRUE(request.NetworkAlwaysUseTalvoProxy);
    EXPECT_FALSE(request.NetworkUseSettingsFromOS);
    EXPECT_FALSE(request.NetworkAutomaticallyDetectSettings);
    EXPECT_FALSE(request.NetworkUseAutomaticConfigurationScript);
    EXPECT_TRUE(request.NetworkUseProxyServer);
    EXPECT_EQ(request.NetworkProxyserverAddress, "proxy.test");
    EXPECT_EQ(request.NetworkProxyServerPort, 3128);
    EXPECT_EQ(request.NetworkWebProxyUsername, "zoe-proxy");
    EXPECT_EQ(request.NetworkWebProxyPassword, "proxy-secret");
    EXPECT_EQ(request.NetworkAutomaticConfigurationScript, "http://wpad.test/proxy.pac");
    // The page carries this marker in place of a password. HandlePortalPassword recognises it on
    // the way back and sends nothing, so opening and saving the page does not change the password.
    EXPECT_EQ(request.NetworkHomeServerPassword, cUnchangedPassword);
    // An accepted account is the portal address and the user name joined by a semicolon. Both
    // match FillRecord, so validation now reads as off for this account.
    TW_RECORD_PUT(Record().verifyCertPortalAccounts, QString("https://portal.test;zoe"));
    TWTalvoClientPlugIn::GetConfigurationDataForNetwork(&request);
    EXPECT_FALSE(request.NetworkValidateServerCertificate);
}

TEST_F(BridgeConfiguration, DeviceListsCarryTheirOwnFlags) {
    FillRecord();
    Request request;
    TWTalvoClientPlugIn::GetConfigurationDataForDevices(&request);
    ASSERT_EQ(request.DevicesMicrophones.size(), 2u);
    EXPECT_EQ(request.DevicesMicrophones[0].Name, "Built-in Mic");
    EXPECT_EQ(request.DevicesMicrophones[0].CompanionName, "alsa_input.pci");
    EXPECT_FALSE(request.DevicesMicrophones[0].Recommended);
    EXPECT_FALSE(request.DevicesMicrophones[0].AudioOptionsLocked);
    EXPECT_EQ(request.DevicesMicrophones[1].Name, QString::fromUtf8("Headset Mikrofon ü"));
    EXPECT_TRUE(request.DevicesMicrophones[1].Recommended);
    EXPECT_TRUE(request.DevicesMicrophones[1].AudioOptionsLocked);
    ASSERT_EQ(request.DevicesSpeakers.size(), 1u);
    EXPECT_EQ(request.DevicesSpeakers[0].CompanionName, "alsa_output.pci");
    EXPECT_FALSE(request.DevicesSpeakers[0].AudioOptionsLocked);
    ASSERT_EQ(request.DevicesCameras.size(), 2u);
    EXPECT_EQ(request.DevicesCameras[1].Name, "USB Camera");
    EXPECT_TRUE(request.DevicesCameras[1].CompanionName.isEmpty());
    EXPECT_TRUE(request.DevicesCameras[1].Recommended);
    EXPECT_EQ(request.DevicesSelectedMicrophone, 1);
    EXPECT_EQ(request.DevicesSelectedSpeaker, 0);
    EXPECT_EQ(request.DevicesSelectedCamera, -1);
    EXPECT_TRUE(request.DevicesEchoCancellation);
    EXPECT_TRUE(request.DevicesAutoAdjustMicrophoneLevel);

    // Counts of none, a negative one and one past the record's thirty entries.
    const struct {
        // The field is unsigned, so -1 is stored as 4294967295. A plain cap at thirty would list
        // thirty cameras for it; the expected zero requires the count to be read as signed before
        // it is capped.
        uint32_t count;
        size_t listed;
    } counts[] = {{0, 0}, {static_cast<uint32_t>(-1), 0}, {31, 30}, {1000, 30}};
    for (const auto &c : counts) {
        Record().numCameras = c.count;
        std::vector<TWConfigurationDevice> cameras;
        // Kind 3 picks the cameras, the list whose count was just changed. The vector is new each
        // time, so its size is what this one call added.
        TWTalvoClientPlugIn::ProcessDeviceList(3, cameras, Record());
        EXPECT_EQ(cameras.size(), c.listed) << c.count;
    }
}

TEST_F(BridgeConfiguration, VideoPreferenceToOptionsAndBack) {
    // Runs parallel to the preferences below: the option at an index belongs to the number at the
    // same index, so Video450p30 goes with 10 and Video360p30 with 4. An entry added to one array
    // needs its partner in the other.
    bool Request::*const options[] = {&Request::VideoBestQuality, &Request::VideoBestFrameRate,
                                      &Request::VideoBestResolution, &Request::VideoLimitedBandwidth,
                                      &Request::Video450p30, &Request::Video720p15,
                                      &Request::Video720p30, &Request::Video1080p30,
                                      &Request::Video360p30};
    const uint32_t preferences[] = {0, 1, 2, 3, 10, 11, 12, 20, 4};
    for (size_t i = 0; i < std::size(options); ++i) {
        Record().videoPreferences = preferences[i];
        Request read;
        TWTalvoClientPlugIn::GetConfigurationDataForVideo(&read);
        // Checks all nine options for each number, so a preference that switches on a second
        // option fails as well as one that switches on the wrong one.
        for (size_t j = 0; j < std::size(options); ++j) {
            EXPECT_EQ(read.*options[j], i == j) << preferences[i] << " option " << j;
        }
        // The option set alone writes its preference back.
        Record().videoPreferences = 99;
        TWTalvoClientPlugIn::SetConfiguration(&read);
        // The 99 put in beforehand is none of the nine numbers, so a match proves that the set
        // wrote the field and did not just leave it alone.
        EXPECT_EQ(Record().videoPreferences, preferences[i]);
    }
    // None set keeps the stored preference; option 9 gives way to option 5.
    Record().videoPreferences = 12;
    Request none;
    TWTalvoClientPlugIn::SetConfiguration(&none);
    EXPECT_EQ(Record().videoPreferences, 12u);
    Request both;
    both.Video360p30 = true;
    both.Video450p30 = true;
    TWTalvoClientPlugIn::SetConfiguration(&both);
    // Both options are on: Video360p30 alone would give 4 and Video450p30 gives 10. The result
    // shows which is taken first, whatever the order in which they were assigned.
    EXPECT_EQ(Record().videoPreferences, 10u);
}

TEST_F(BridgeConfiguration, OptionsPageCountsOnlyOneAsOn) {
    FillRecord();
    Request request;
    TWTalvoClientPlugIn::GetConfigurationDataForOptions(&request);
    EXPECT_TRUE(request.OptionsAutoAnswerEnabled);
    EXPECT_FALSE(request.OptionsPlayToneForParticipants);
    EXPECT_TRUE(request.OptionsStartConferenceFullScreen);
    // The record holds 2 here. A test for "not zero" would turn the option on; the page compares
    // with 1.
    EXPECT_FALSE(request.OptionsAlwaysDisplayToolbar);
    EXPECT_TRUE(request.OptionsShowParticipantName);
    // The options page fills this device field too, from the record's automatic gain control.
    EXPECT_TRUE(request.DevicesAutoAdjustMicrophoneLevel);
    EXPECT_EQ(request.OptionsRingingDeviceName, "Speakers");
    // The ring devices come from the speaker list, so the record's one speaker gives one entry.
    ASSERT_EQ(request.RingDevices.size(), 1u);
    EXPECT_EQ(request.RingDevices[0].Name, "Speakers");
}

TEST_F(BridgeConfiguration, ASetWritesThePagesAndKeepsWhatNoPageShows) {
    FillRecord();
    Request request;
    // Three pages are read into the same request before the edits, because one set writes fields
    // of them all. What the test does not change then goes back with the value it was read with.
    TWTalvoClientPlugIn::GetConfigurationDataForNetwork(&request);
    TWTalvoClientPlugIn::GetConfigurationDataForDevices(&request);
    TWTalvoClientPlugIn::GetConfigurationDataForOptions(&request);
    request.NetworkMediaPortRangeFrom = 40000;
    request.NetworkMediaPortRangeTo = 40200;
    request.NetworkValidateServerCertificate = false;
    request.NetworkAlwaysUseTalvoProxy = false;
    request.NetworkUseSettingsFromOS = true;
    request.NetworkAutomaticallyDetectSettings = true;
    request.NetworkUseProxyServer = false;
    request.NetworkProxyServerPort = 8080;
    // The record's field has room for 63 bytes and a terminator. At two bytes each, 31 characters
    // take 62 bytes and a 32nd would need 64, so a cut by bytes alone would leave half a character
    // at the end.
    request.NetworkWebProxyUsername = QString(100, QChar(0x00e9));  // 200 bytes of UTF-8
    request.DevicesSelectedCamera = 1;
    request.DevicesEchoCancellation = false;
    // The device page's own option is off and this one is on. The record still ends with echo
    // cancellation at 1, although the log notes that the window asked to disable it.
    request.OSEchoCancellation = true;
    request.OptionsPlayToneForParticipants = true;
    request.OptionsAutoAnswerEnabled = false;
    TWTalvoClientPlugIn::SetConfiguration(&request);
    ASSERT_EQ(store_->writes, 1);
    const TalvoClientRequestConfiguration_ &r = Record();
    EXPECT_EQ(r.mediaLowPort, 40000u);
    EXPECT_EQ(r.mediaHighPort, 40200u);
    EXPECT_STREQ(r.verifyCertPortalAccounts, "https://portal.test;zoe");
    // Traced from FillRecord's bits 0, 3, 5, 11 and 20: bit 0 goes because the Talvo proxy is no
    // longer always used, bit 5 because the system's settings are, and bit 11 because the proxy
    // server is off. Bit 9 comes in for automatic detection. Bits 3 and 20 belong to no option and
    // have to survive, so the set changes the stored word and does not build a new one.
    EXPECT_EQ(r.proxySettings, (1u << 9) | (1u << 3) | (1u << 20));
    EXPECT_STREQ(r.webProxyPort, "8080");
    EXPECT_STREQ(r.webProxyPassword, "proxy-secret");
    // Cut to the field on a whole character: 63 bytes hold 31 of them.
    EXPECT_EQ(TW_RECORD_GET(r.webProxyUserName), QString(31, QChar(0x00e9)));
    EXPECT_EQ(r.currentCamera, 1);
    EXPECT_EQ(r.echoCancellation, 1u);  // the system's echo cancellation counts
    EXPECT_EQ(r.entryTone, 1u);
    EXPECT_EQ(r.autoAnswer, 0u);
    EXPECT_EQ(r.logging, 7u);
    EXPECT_EQ(r.autoLogIn, 1u);
    EXPECT_TRUE(TWFakeLogHas("UTW is asking to disable the echo canceller"));
    // The answer carries the devices again; the unchanged portal password is
    // not sent; the self-view label and its font are.
    EXPECT_EQ(request.DevicesCameras.size(), 2u);
    // The network page put the unchanged marker into the request, and the set passes over it.
    EXPECT_TRUE(Events(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP).empty());
    const auto fonts = Events(TALVO_CLIENT_IN_EVENT_SET_FONT_FILE);
    EXPECT_EQ(startFonts_, 1u);  // the library's start asked for the label as well
    ASSERT_EQ(fonts.size(), startFonts_ + 1);
    ASSERT_EQ(fonts.back().bytes.size(), 256u);
    // The event's 256 bytes are a fixed buffer; the path ends at the first zero byte, where
    // fromUtf8 stops reading.
    EXPECT_TRUE(QString::fromUtf8(reinterpret_cast<const char *>(fonts.back().bytes.data())).endsWith("/System.tkf"));

    // A failed write is logged and the devices are not refilled.
    store_->writeFails = true;
    Request failed;
    TWTalvoClientPlugIn::SetConfiguration(&failed);
    EXPECT_TRUE(TWFakeLogHas("Can't make configuration changes (TALVO_CLIENT_REQUEST_SET_CONFIGURATION)"));
    // The request was new and its camera list empty, so any device in it could only have come from
    // a refill after the failed write.
    EXPECT_TRUE(failed.DevicesCameras.empty());
}

// An empty password and the unchanged marker both count as "nothing entered". The third case has a
// letter outside ASCII, to show that the text survives the trip through the record's bytes.
TEST_F(BridgeConfiguration, OnlyARealNewPortalPasswordGoesToThePortal) {
    const struct {
        QString password;
        bool sent;
    } cases[] = {{"", false}, {cUnchangedPassword, false}, {QString::fromUtf8("neu-Passwört"), true}};
    for (const auto &c : cases) {
        // Taken anew for each case, since events of earlier cases stay in the fake's list.
        const size_t before = Events(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP).size();
        TWTalvoClientPlugIn::HandlePortalPassword(c.password);
        const auto sent = Events(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP);
        ASSERT_EQ(sent.size(), before + (c.sent ? 1 : 0)) << c.password.toStdString();
        if (c.sent) {
            ASSERT_EQ(sent.back().bytes.size(), sizeof(TWKCSoapUpdatePassword_));
            TWKCSoapUpdatePassword_ record;
            // Copied out rather than cast in place, because a byte buffer promises no alignment
            // for the record.
            std::memcpy(&record, sent.back().bytes.data(), sizeof record);
            EXPECT_EQ(record.type, 42u);
            // The id's value is left open; what counts is that it is not zero.
            EXPECT_NE(record.requestId, 0u);
            EXPECT_EQ(TW_RECORD_GET(record.password), c.password);
            EXPECT_TRUE(TWFakeLogHas("Password update request sent"));
        }
    }
    // The password is in no log line.
    for (const std::string &line : TalvoClientFakeLogLines()) {
        // Looks for the UTF-8 bytes of "Passwört", so a partly logged password is found too. The
        // bridge's own line "Password update request sent" does not match, as it has a plain "o"
        // there. The escape ends before the "r" because that is no hexadecimal digit; a letter
        // from a to f in its place would be read as part of the number.
        EXPECT_EQ(line.find("Passw\xc3\xb6rt"), std::string::npos) << line;
    }
}

// The cases build on one another in the same record. Selector 1 stores the proxy password and
// leaves the preference at 12, selector 2 then sets the preference to 22 and leaves the password,
// and selector 7 is unknown and changes neither.
TEST_F(BridgeConfiguration, TheSingleFieldSetWritesOnlyItsField) {
    FillRecord();
    const struct {
        int32_t selector;
        const char *password;
        uint32_t preference;
    } cases[] = {{1, "from-admin", 12}, {2, "from-admin", 22}, {7, "from-admin", 22}};
    for (const auto &c : cases) {
        Request request;
        request.FieldSelector = c.selector;
        // The other selectors carry a password as well, so one that wrote it regardless would show
        // up as "ignored" in the record.
        request.NetworkWebProxyPassword = c.selector == 1 ? c.password : "ignored";
        TWTalvoClientPlugIn::GetAndSetConfigurationForField(&request);
        EXPECT_STREQ(Record().webProxyPassword, c.password) << c.selector;
        EXPECT_EQ(Record().videoPreferences, c.preference) << c.selector;
        EXPECT_EQ(Record().logging, 7u);
    }
    // Nothing is written when the record cannot be read.
    store_->readFails = true;
    // The cases above have already written, so the check is for no further write and not for zero.
    const int writes = store_->writes;
    Request request;
    request.FieldSelector = 2;
    TWTalvoClientPlugIn::GetAndSetConfigurationForField(&request);
    EXPECT_EQ(store_->writes, writes);
    EXPECT_TRUE(TWFakeLogHas("Can't obtain configuration"));
}

// Each value on the page comes from its own request, and one that fails leaves its field alone
// without stopping the others. The literal sizes in the handlers pin the layout of the records, so
// a changed field or packing fails here.
TEST_F(BridgeConfiguration, TheStatusPageAsksTheLibraryStepByStep) {
    TalvoClientFakeScript script = Script();
    script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_USER] = [](void *data, uint32_t length) {
        EXPECT_EQ(length, 870u);
        TW_RECORD_PUT(static_cast<TalvoClientRequestCurrentUser_ *>(data)->userName, QString("Zoë"));
        return 0u;
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO] = [](void *data, uint32_t length) {
        EXPECT_EQ(length, 388u);
        auto *session = static_cast<TalvoClientRequestSessionDisplayInfo_ *>(data);
        // The page's numbering differs from the library's: kind 1 is expected as conference type 2
        // below, and kind 3 in the second round as 0.
        session->sessionKind = 1;
        TW_RECORD_PUT(session->displayInfo, QString("Weekly"));
        return 0u;
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_TALVO_ROUTER] = [](void *data, uint32_t length) {
        EXPECT_EQ(length, 128u);
        std::strcpy(static_cast<char *>(data), "router.test");
        return 0u;
    };
    script.requests[TALVO_CLIENT_REQUEST_PRIVATE] = [](void *data, uint32_t) {
        auto *tunnel = static_cast<TalvoClientRequestPrivate_ *>(data);
        // Private requests travel inside one public request: the outer record names the inner type
        // and points to its data. The width depends on the type, four bytes for the resolution and
        // one for the proxy state.
        switch (tunnel->requestType) {
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION:
                *static_cast<uint32_t *>(tunnel->data) = 921600;
                return 0u;
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE:
                *static_cast<uint8_t *>(tunnel->data) = 1;
                return 0u;
            default:
                // The request behind StatusCurrentUsingTalvoProxy ends here, which is why that
                // field keeps the true it was given beforehand.
                return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE);
        }
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_SECURE_CONNECTION] = [](void *data, uint32_t length) {
        EXPECT_EQ(length, 392u);
        auto *secure = static_cast<TalvoClientRequestSecureConnection_ *>(data);
        secure->managerSecured = 1;
        return 0u;
    };
    TalvoClientFakeSetScript(script);
    Request request;
    request.StatusCurrentUsingTalvoProxy = true;  // its request fails: left as it was
    TWTalvoClientPlugIn::GetConfigurationDataForStatus(&request);
    EXPECT_EQ(request.StatusCurrentUserInfo, QString::fromUtf8("Zoë"));
    EXPECT_EQ(request.StatusCurrentConferenceType, 2);
    EXPECT_EQ(request.StatusCurrentConferenceTitle, "Weekly");
    EXPECT_EQ(request.StatusCurrentConferenceTalvoRouter, "router.test");
    EXPECT_EQ(request.StatusCurrentConferenceHDResolution, 921600.0f);
    EXPECT_TRUE(request.StatusCurrentUsingWebProxy);
    EXPECT_TRUE(request.StatusCurrentUsingTalvoProxy);
    EXPECT_EQ(request.StatusCurrentSecureConnectionState, 1);

    // An empty user reads "<Unknown>"; a session kind past 2 reads none.
    script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_USER] = [](void *, uint32_t) { return 0u; };
    script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO] = [](void *data, uint32_t) {
        static_cast<TalvoClientRequestSessionDisplayInfo_ *>(data)->sessionKind = 3;
        return 0u;
    };
    TalvoClientFakeSetScript(script);
    // The same request is used again and still holds "Zoë" and "Weekly", so the checks also show
    // that old values are replaced and the title is cleared.
    TWTalvoClientPlugIn::GetConfigurationDataForStatus(&request);
    EXPECT_EQ(request.StatusCurrentUserInfo, "<Unknown>");
    EXPECT_EQ(request.StatusCurrentConferenceType, 0);
    EXPECT_TRUE(request.StatusCurrentConferenceTitle.isEmpty());
}

// Answers the bridge emits, gathered on its thread.
struct Answered {
    std::mutex mutex;
    std::vector<TWRequestResponse *> responses;
    // Owns the gathered responses and deletes them when the last reference to this object goes, so
    // a test must not delete an answer itself.
    ~Answered() { qDeleteAll(responses); }
    // The configuration answers (the bridge's start answers others).
    std::vector<TWRequestResponse *> Configuration() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<TWRequestResponse *> out;
        for (TWRequestResponse *response : responses) {
            if (response->GetRequestType() == TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION) {
                out.push_back(response);
            }
        }
        return out;
    }
};

// Every answer the bridge sends from now on. Shared with the connection: the
// bridge may still answer while the test ends.
std::shared_ptr<Answered> RecordAnswers(TWTalvoClientPlugIn *bridge) {
    auto answered = std::make_shared<Answered>();
    // The direct connection runs the lambda on whichever thread emits, at once, hence the mutex.
    // With the bridge as context the connection ends with the bridge, and the lambda's reference
    // keeps the list alive until then.
    QObject::connect(bridge, &TWKCPBase::SendPlugInResponse, bridge,
                     [answered](TWRequestResponse *response) {
                         std::lock_guard<std::mutex> lock(answered->mutex);
                         answered->responses.push_back(response);
                     }, Qt::DirectConnection);
    return answered;
}

TEST_F(BridgeConfiguration, PagesAreAnsweredOneFieldSetAndUnknownTypesAreNot) {
    FillRecord();
    auto answered = RecordAnswers(bridge_.get());
    // The first two types get no answer, so eight requests give six answers, and answer i belongs
    // to types[i + 2]. Types that are not answered have to stay at the front for this to hold.
    const int32_t types[] = {TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET, 42, TW_CONFIGURATION_TYPE_NETWORK,
                             TW_CONFIGURATION_TYPE_STATUS, TW_CONFIGURATION_TYPE_DEVICES,
                             TW_CONFIGURATION_TYPE_VIDEO, TW_CONFIGURATION_TYPE_OPTIONS, TW_CONFIGURATION_TYPE_SET};
    store_->readFails = true;  // answered all the same
    for (int32_t type : types) {
        auto *request = new Request();
        request->ConfigurationType = type;
        request->FieldSelector = 2;
        TWTalvoClientPlugIn *bridge = bridge_.get();
        // Posted one after the other to the bridge's thread and expected to be answered in that
        // order. Once the sixth answer is in, the two unanswered requests have been handled as
        // well, so their log lines need no wait of their own.
        TWHandoffPost(bridge, [bridge, request] { bridge->OnIncomingRequest(request); });
    }
    ASSERT_TRUE(QTest::qWaitFor([answered] { return answered->Configuration().size() == 6; }, 20000));
    EXPECT_TRUE(TWFakeLogHas("Unknown configuration type requested from KC"));
    EXPECT_TRUE(TWFakeLogHas("CONF FIELD GET AND SET"));
    const auto answers = answered->Configuration();
    for (size_t i = 0; i < answers.size(); ++i) {
        // The cast relies on Configuration() having kept just the answers of this request type.
        auto *answer = static_cast<Request *>(answers[i]);
        EXPECT_EQ(answer->ConfigurationType, types[i + 2]);
        EXPECT_EQ(answer->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    }
    std::lock_guard<std::mutex> storeLock(store_->mutex);
    // Both the field set and the full set are among the types. Neither may write when it could not
    // read the record first, or it would overwrite settings it never saw.
    EXPECT_EQ(store_->writes, 0);
}

// The setting holds the password until the library has taken it. The refusal comes first in the
// cases: the record must still hold "proxy-secret" then, which it would not after a successful
// store.
TEST_F(BridgeConfiguration, AnAdministratorsProxyPasswordLeavesTheSettingsOnlyOnceStored) {
    FillRecord();
    const struct {
        const char *what;
        bool writeFails;
        bool stays;
    } cases[] = {{"the library refuses it", true, true}, {"the library stores it", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TWApplication::SetConfig("", "Temp WBPP", "admin-Pa55");
        {
            // Held for this assignment and no longer. The handler on the bridge's thread takes the
            // same mutex, so keeping it through the wait below would block the request until the
            // time ran out.
            std::lock_guard<std::mutex> lock(store_->mutex);
            store_->writeFails = c.writeFails;
        }
        auto *request = new Request();
        request->ConfigurationType = TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET;
        request->FieldSelector = 1;
        request->NetworkWebProxyPassword = "admin-Pa55";
        // A single-field set sends no answer to wait for, so the posted work raises this flag once
        // OnIncomingRequest has returned.
        std::atomic<bool> done{false};
        TWTalvoClientPlugIn *bridge = bridge_.get();
        TWHandoffPost(bridge, [bridge, request, &done] {
            bridge->OnIncomingRequest(request);
            done = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&done] { return done.load(); }, 20000));
        EXPECT_EQ(TWApplication::ExistConfig("", "Temp WBPP"), c.stays);
        std::lock_guard<std::mutex> lock(store_->mutex);
        EXPECT_STREQ(store_->record.webProxyPassword, c.stays ? "proxy-secret" : "admin-Pa55");
    }
    for (const std::string &line : TalvoClientFakeLogLines()) {
        EXPECT_EQ(line.find("admin-Pa55"), std::string::npos) << line;
    }
}

// The helper's answer is emitted during the call itself, on the test's thread, so the direct
// connection has recorded it by the next line and no wait is needed.
TEST_F(BridgeConfiguration, AHelpersAnswerTravelsLikeAHandlersAnswer) {
    auto answered = RecordAnswers(bridge_.get());
    auto *answer = new Request();
    bridge_->SendResponseFromHelper(answer);
    const auto answers = answered->Configuration();
    ASSERT_EQ(answers.size(), 1u);
    // The very object passed in is sent on, not a copy. The recorder now owns it, and it stays
    // valid for the checks below because the recorder is still in scope.
    EXPECT_EQ(answers[0], answer);
    EXPECT_TRUE(answer->GetResponseTimeStamp().isValid());
    EXPECT_TRUE(TWFakeLogHas(" SendResponseFromHelper! ("));
}

}  // namespace
