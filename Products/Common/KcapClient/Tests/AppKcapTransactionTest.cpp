// The readers of received transactions over decoded messages: absent
// elements give the absent values, the first matching bit-rate limit
// decides, the enumerations map as the application numbers them; and the
// outcome read from a response.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Common/KcapClient/AppKcapTransaction.h"

namespace {

// Ends after the start tag of the root, so whoever uses it must append the closing tag.
const std::string kTxnOpen = std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace + "\">";

// A received transaction over the document; the client is not needed to read.
struct Received {
    // A constructor cannot use ASSERT, so a document that fails to parse is reported but the test
    // runs on with a null message. The tests here leave type at NONE, so the readers have to go by
    // the content of the message.
    explicit Received(const std::string &body, AppKcapTransactionType_ type = APPKCAP_TRANSACTION_NONE) {
        const std::string doc = kTxnOpen + body + "</KCAP20:Root>";
        t.message = KCAP20MessageCreateFromXmlWithLength(doc.data(), doc.size(), KelMallocAllocatorGet());
        EXPECT_NE(t.message, nullptr) << body;
        t.type = type;
    }
    // Frees both documents. The response is null except where the outcome test puts one in, which
    // thereby passes its ownership to this struct.
    ~Received() {
        KCAP20MessageDestroy(t.message);
        KCAP20MessageDestroy(t.response);
    }
    // A copy would hold the same pointers, and both destructors would free them.
    Received(const Received &) = delete;
    Received &operator=(const Received &) = delete;
    // Initialized by position, so a change to the order of the fields in AppKcapTransaction_ must
    // be repeated here.
    AppKcapTransaction_ t{nullptr, 0, nullptr, APPKCAP_TRANSACTION_NONE, nullptr, nullptr};
};

// These three turn a value into text, with "<null>" for an absent one, so absent and empty compare
// as different and a mismatch prints readably. This one goes by the stored length, so a wrong
// length shows too.
std::string Str(const KelString *s) { return s != nullptr ? std::string(KelStringGetCStr(s), s->length) : "<null>"; }
std::string Text(const char *s) { return s != nullptr ? s : "<null>"; }
std::string Num(const KelUint *v) { return v != nullptr ? std::to_string(*v) : "<null>"; }

// The same element is used inside a bit-rate limit and in a MediaControl request, so both tests
// build it here.
std::string Channel(const char *type, const char *source) {
    return std::string("<MediaChannel><MediaType>") + type + "</MediaType><MediaSource>" + source +
           "</MediaSource></MediaChannel>";
}

class AppKcapTransactionTest : public ::testing::Test {
  protected:
    keltest::LogCapture log{"debug@AppKcap", AppKcapClientInitialize, AppKcapClientUninitialize};
};

// Goes from a request with the required parts and a challenge, to one with a full user profile, to
// one of another kind. Absent texts and numbers read as null.
TEST_F(AppKcapTransactionTest, BindUserReaders) {
    Received bare("<Request><RequestID>1</RequestID><BindUser><Username>ann</Username><Challenge>c-9</Challenge>"
                  "</BindUser></Request>");
    EXPECT_EQ(Str(AppKcapBindUserTransactionGetUsername(&bare.t)), "ann");
    EXPECT_EQ(Str(AppKcapBindUserTransactionGetChallenge(&bare.t)), "c-9");
    EXPECT_EQ(AppKcapBindUserTransactionGetDisplayName(&bare.t), nullptr);
    EXPECT_EQ(AppKcapBindUserTransactionGetLanguage(&bare.t), nullptr);
    EXPECT_EQ(AppKcapBindUserTransactionGetBitrateLimit(&bare.t, APPKCAP_MEDIA_SOURCE_LOCAL, APPKCAP_MEDIA_TYPE_VIDEO),
              nullptr);
    // Filled with a value the document does not contain, so a write by the failing call would be
    // noticed.
    AppKcapDscpValues dscp{{7, 7, 7, 7, 7}};
    EXPECT_FALSE(AppKcapBindUserTransactionGetDSCPValues(&bare.t, &dscp));
    EXPECT_EQ(dscp.values[0], 7u) << "out untouched";

    // The limits hold Video/Local twice, first without a bit rate and then with 900. A reader that
    // went on looking for a usable entry would return 900; the expected null shows that it stops
    // at the first match.
    Received full("<Request><RequestID>2</RequestID><BindUser><Username>bo</Username><UserProfile><DisplayName>Bo"
                  "</DisplayName><Language>fi</Language><BitrateLimits><BitrateLimit>" +
                  Channel("Video", "Local") + "</BitrateLimit><BitrateLimit>" + Channel("Video", "Local") +
                  "<Bitrate>900</Bitrate></BitrateLimit><BitrateLimit>" + Channel("Audio", "Remote") +
                  "<Bitrate>64</Bitrate></BitrateLimit><BitrateLimit>" + Channel("Recording", "None") +
                  "<Bitrate>5</Bitrate></BitrateLimit></BitrateLimits><DSCPValues><Signaling>1</Signaling>"
                  "<MediaVideo>2</MediaVideo><MediaAudio>3</MediaAudio><MediaData>4</MediaData><OAM>5</OAM>"
                  "</DSCPValues></UserProfile></BindUser></Request>");
    EXPECT_EQ(AppKcapBindUserTransactionGetChallenge(&full.t), nullptr);
    EXPECT_EQ(Str(AppKcapBindUserTransactionGetDisplayName(&full.t)), "Bo");
    EXPECT_EQ(Str(AppKcapBindUserTransactionGetLanguage(&full.t)), "fi");
    // Source and type must both match: the last row asks for Local audio, and although Local video
    // and Remote audio are listed, it finds nothing. The Recording row checks that the type is
    // translated between the two numberings and not compared as a plain number.
    struct Limit {
        AppKcapMediaSourceType_ source;
        AppKcapMediaType_ type;
        const char *bitrate;
    } const limits[] = {
        {APPKCAP_MEDIA_SOURCE_LOCAL, APPKCAP_MEDIA_TYPE_VIDEO, "<null>"},  // the first entry decides
        {APPKCAP_MEDIA_SOURCE_REMOTE, APPKCAP_MEDIA_TYPE_AUDIO, "64"},
        {APPKCAP_MEDIA_SOURCE_NONE, APPKCAP_MEDIA_TYPE_RECORDING, "5"},  // Recording is 4 here, 3 in KCAP
        {APPKCAP_MEDIA_SOURCE_LOCAL, APPKCAP_MEDIA_TYPE_AUDIO, "<null>"},
    };
    for (const Limit &l : limits) {
        EXPECT_EQ(Num(AppKcapBindUserTransactionGetBitrateLimit(&full.t, l.source, l.type)), l.bitrate)
            << l.source << "/" << l.type;
    }
    // Reuses the struct with the sevens, so each of the five values must really be written. Their
    // order is Signaling, MediaVideo, MediaAudio, MediaData, OAM.
    ASSERT_TRUE(AppKcapBindUserTransactionGetDSCPValues(&full.t, &dscp));
    EXPECT_EQ(std::vector<KelUint32>(dscp.values, dscp.values + 5), (std::vector<KelUint32>{1, 2, 3, 4, 5}));
    // Another kind of request reads as absent.
    Received other("<Request><RequestID>3</RequestID><UnbindUser></UnbindUser></Request>");
    EXPECT_EQ(AppKcapBindUserTransactionGetUsername(&other.t), nullptr);
    EXPECT_EQ(AppKcapKeypressTransactionGetKeyCode(&other.t), nullptr);
    // An enumeration has no null, so absence is reported by its own INVALID value, which differs
    // from the NONE a document can state.
    EXPECT_EQ(AppKcapMediaControlTransactionGetCommand(&other.t), APPKCAP_MEDIA_COMMAND_INVALID);
    EXPECT_EQ(AppKcapJoinToLegacyGetToken(&other.t), nullptr);
    EXPECT_EQ(AppKcapLectureModeGetPresenterParticipantId(&other.t), nullptr);
    EXPECT_EQ(AppKcapRemoteControlTransactionGetSourceUri(&other.t), nullptr);
}

// Checks each command in a document of its own, then reads the types and sources from one list of
// channels by index.
TEST_F(AppKcapTransactionTest, MediaControlMapsCommandsTypesAndSources) {
    struct Case {
        const char *command;
        AppKcapMediaCommand_ expected;
    } const commands[] = {
        {"None", APPKCAP_MEDIA_COMMAND_NONE},       {"Mute", APPKCAP_MEDIA_COMMAND_MUTE},
        {"Pause", APPKCAP_MEDIA_COMMAND_PAUSE},     {"Unpause", APPKCAP_MEDIA_COMMAND_UNPAUSE},
        {"Silence", APPKCAP_MEDIA_COMMAND_SILENCE}, {"Unmute", APPKCAP_MEDIA_COMMAND_UNMUTE},
    };
    // Every media type and every source occurs at least once, and no two channels are the same
    // pair, so reading the wrong index would show up.
    const std::string channels = Channel("None", "None") + Channel("Video", "Local") +
                                 Channel("Application", "Remote") + Channel("Recording", "Local") +
                                 Channel("Audio", "Remote");
    for (const Case &c : commands) {
        Received r(std::string("<Request><RequestID>5</RequestID><MediaControl><Command>") + c.command + "</Command>" +
                   channels + "</MediaControl></Request>");
        EXPECT_EQ(AppKcapMediaControlTransactionGetCommand(&r.t), c.expected) << c.command;
    }
    Received r("<Request><RequestID>5</RequestID><MediaControl><Command>Mute</Command>" + channels +
               "</MediaControl></Request>");
    ASSERT_EQ(AppKcapMediaControlTransactionGetChannelListCount(&r.t), 5u);
    // These arrays have six entries for five channels: the last is the answer expected for index
    // 5, one past the end.
    const AppKcapMediaType_ types[] = {APPKCAP_MEDIA_TYPE_NONE, APPKCAP_MEDIA_TYPE_VIDEO,
                                       APPKCAP_MEDIA_TYPE_APPLICATION, APPKCAP_MEDIA_TYPE_RECORDING,
                                       APPKCAP_MEDIA_TYPE_AUDIO, APPKCAP_MEDIA_TYPE_INVALID};
    const AppKcapMediaSourceType_ sources[] = {APPKCAP_MEDIA_SOURCE_NONE,  APPKCAP_MEDIA_SOURCE_LOCAL,
                                               APPKCAP_MEDIA_SOURCE_REMOTE, APPKCAP_MEDIA_SOURCE_LOCAL,
                                               APPKCAP_MEDIA_SOURCE_REMOTE, APPKCAP_MEDIA_SOURCE_INVALID};
    // Runs one step beyond the list on purpose; an index out of range must give INVALID and not
    // read past the channels.
    for (KelSizeT i = 0; i < 6; ++i) {
        EXPECT_EQ(AppKcapMediaControlTransactionGetChannelMediaType(&r.t, i), types[i]) << i;
        EXPECT_EQ(AppKcapMediaControlTransactionGetChannelMediaSourceType(&r.t, i), sources[i]) << i;
    }
}

// Covers the remaining kinds of request and the indication, with absent elements beside present
// ones, as each reader has its own way to say that there is nothing.
TEST_F(AppKcapTransactionTest, KeypressEventNotifyLectureJoinAndRemoteControl) {
    Received key("<Request><RequestID>6</RequestID><Keypress><KeyExtension>Remote</KeyExtension><KeyCode>35</KeyCode>"
                 "</Keypress></Request>");
    // The extension is reduced to a yes or no: Remote reads as true, None as false.
    EXPECT_TRUE(AppKcapKeypressTransactionGetKeyExtension(&key.t));
    EXPECT_EQ(Num(AppKcapKeypressTransactionGetKeyCode(&key.t)), "35");
    Received plainKey("<Request><RequestID>6</RequestID><Keypress><KeyExtension>None</KeyExtension><KeyCode>1"
                      "</KeyCode></Keypress></Request>");
    EXPECT_FALSE(AppKcapKeypressTransactionGetKeyExtension(&plainKey.t));

    // An EventNotify carries one kind of update. The matching Is function tells which, and the
    // readers of the other kind return null.
    Received fecc("<Request><RequestID>7</RequestID><EventNotify><FeccEndpointUpdate><FeccEndpointUri>sip:a"
                  "</FeccEndpointUri><FeccEndpointUri>sip:b</FeccEndpointUri></FeccEndpointUpdate></EventNotify>"
                  "</Request>");
    EXPECT_TRUE(AppKcapEventNotifyTransactionIsFeccEndPointUpdateType(&fecc.t));
    EXPECT_FALSE(AppKcapEventNotifyTransactionIsConferenceInfoUpdateType(&fecc.t));
    // The list is read in place and not freed here, so it must not be used after fecc is gone.
    const KelVector<KelString> *uris = AppKcapEventNotifyTransactionGetFeccEndpointList(&fecc.t);
    ASSERT_NE(uris, nullptr);
    ASSERT_EQ(KelVectorSize(uris), 2u);
    EXPECT_EQ(Str(uris->begin + 1), "sip:b");
    EXPECT_EQ(AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeRecording(&fecc.t), nullptr);
    Received info("<Request><RequestID>8</RequestID><EventNotify><ConferenceInfoUpdate><Webcasting>true</Webcasting>"
                  "</ConferenceInfoUpdate></EventNotify></Request>");
    EXPECT_TRUE(AppKcapEventNotifyTransactionIsConferenceInfoUpdateType(&info.t));
    // Recording is left out of a ConferenceInfoUpdate that is present, so null here means not
    // stated, which is different from false.
    EXPECT_EQ(AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeRecording(&info.t), nullptr);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeWebcasting(&info.t), nullptr);
    EXPECT_TRUE(*AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeWebcasting(&info.t));
    EXPECT_EQ(AppKcapEventNotifyTransactionGetFeccEndpointList(&info.t), nullptr);

    // Stage and mute are numbers with a third value for absent. Lecture true gives stage 0, false
    // 1 and no element 2; muteAudio "true" gives 0, "false" 1 and no attribute 2. The presenter is
    // empty when a LectureStatusUpdate leaves it out, but null when the request holds a
    // UserStatusUpdate instead.
    struct Lecture {
        std::string body;
        KelUint32 stage;
        const char *presenter;
        KelUint32 mute;
        KelUint32 dismissed;
    } const lectures[] = {
        {"<LectureStatusUpdate muteAudio=\"false\"><Lecture>true</Lecture><PresenterParticipantId>p1"
         "</PresenterParticipantId></LectureStatusUpdate>",
         0, "p1", 1, 1},
        {"<LectureStatusUpdate><Lecture>false</Lecture></LectureStatusUpdate>", 1, "", 2, 1},
        {"<LectureStatusUpdate muteAudio=\"true\"></LectureStatusUpdate>", 2, "", 0, 1},
        {"<UserStatusUpdate></UserStatusUpdate>", 2, "<null>", 2, 0},
        {"<UserStatusUpdate><HandDismissedNotification></HandDismissedNotification></UserStatusUpdate>", 2, "<null>",
         2, 0},
    };
    for (const Lecture &l : lectures) {
        Received r("<Request><RequestID>9</RequestID><LectureMode>" + l.body + "</LectureMode></Request>");
        // Prints the body with a failure, as the checks below do not tell the rows apart.
        SCOPED_TRACE(l.body);
        EXPECT_EQ(AppKcapLectureModeGetStage(&r.t), l.stage);
        EXPECT_EQ(Text(AppKcapLectureModeGetPresenterParticipantId(&r.t)), l.presenter);
        EXPECT_EQ(AppKcapLectureModeGetMuteAudio(&r.t), l.mute);
        EXPECT_EQ(AppKcapLectureModeGetDismissed(&r.t), l.dismissed);
    }

    Received join("<Request><RequestID>10</RequestID><JoinToLegacy><Token>t</Token><Prefix>9</Prefix><FromUserName>Ann"
                  "</FromUserName><FromExtNumber>100</FromExtNumber><ToExtension>200</ToExtension><EndpointGuid>g"
                  "</EndpointGuid></JoinToLegacy></Request>");
    // The six texts are joined in document order into one comparison. Neighbouring values differ,
    // so two readers that were swapped would change the result, and a missing one would put
    // "<null>" into it.
    EXPECT_EQ(Text(AppKcapJoinToLegacyGetToken(&join.t)) + Text(AppKcapJoinToLegacyGetPrefix(&join.t)) +
                  Text(AppKcapJoinToLegacyGetFromUserName(&join.t)) + Text(AppKcapJoinToLegacyGetFromExtNumber(&join.t)) +
                  Text(AppKcapJoinToLegacyGetToExtension(&join.t)) + Text(AppKcapJoinToLegacyGetEndpointGuid(&join.t)),
              "t9Ann100200g");

    // The two arrays are paired by index. A new control needs an entry in both and a higher bound
    // in the loop.
    const char *controls[] = {"None", "TiltDown", "ZoomIn", "ViscaCommand", "ZoomOut", "TiltUp", "PanLeft", "PanRight"};
    const AppKcapCameraControl_ mapped[] = {
        APPKCAP_CAMERA_CONTROL_NONE,     APPKCAP_CAMERA_CONTROL_TILT_DOWN, APPKCAP_CAMERA_CONTROL_ZOOM_IN,
        APPKCAP_CAMERA_CONTROL_VISCA,    APPKCAP_CAMERA_CONTROL_ZOOM_OUT,  APPKCAP_CAMERA_CONTROL_TILT_UP,
        APPKCAP_CAMERA_CONTROL_PAN_LEFT, APPKCAP_CAMERA_CONTROL_PAN_RIGHT};
    for (int i = 0; i < 8; ++i) {
        // The element name is CameraContol in these documents, so it must be spelled that way here
        // to be recognized. Only the ViscaCommand round, index 3, adds a command id.
        Received r(std::string("<Indication><SourceUri>sip:s</SourceUri><DestinationUri>sip:d</DestinationUri>"
                               "<IndicationID>3</IndicationID><RemoteControl><CameraCommand><CameraContol>") +
                   controls[i] + "</CameraContol>" + (i == 3 ? "<CameraCommandId>81</CameraCommandId>" : "") +
                   "</CameraCommand></RemoteControl></Indication>");
        EXPECT_EQ(AppKcapRemoteControlTransactionGetCameraControl(&r.t), mapped[i]) << controls[i];
        EXPECT_EQ(Text(AppKcapRemoteControlTransactionGetSourceUri(&r.t)), "sip:s");
        // Shows that the optional id is read where it is given and is null elsewhere; the command
        // data is left out in every round and so is null throughout.
        EXPECT_EQ(Text(AppKcapRemoteControlTransactionGetCameraCommandId(&r.t)), i == 3 ? "81" : "<null>");
        EXPECT_EQ(AppKcapRemoteControlTransactionGetCameraCommandData(&r.t), nullptr);
    }
}

// The content comes back as markup, with attributes and empty elements kept.
TEST_F(AppKcapTransactionTest, ExtensionTextsInDocumentOrder) {
    Received two("<Extension><First a=\"1\">x</First><Second></Second></Extension>");
    KelString out;
    // Starts with a character of its own, so the result shows that the reader appends to the
    // string and does not replace what it holds.
    KelStringConstructCStr(&out, "[", KelMallocAllocatorGet());
    ASSERT_TRUE(AppKcapExtensionMessageTransactionGetMessage(&two.t, &out));
    EXPECT_EQ(Str(&out), "[<First a=\"1\">x</First><Second></Second>");
    Received empty("<Extension></Extension>");
    // Nothing to read gives false, both for an extension without content and, below, for a message
    // that is no extension at all.
    EXPECT_FALSE(AppKcapExtensionMessageTransactionGetMessage(&empty.t, &out));
    Received request("<Request><RequestID>3</RequestID><UnbindUser></UnbindUser></Request>");
    EXPECT_FALSE(AppKcapExtensionMessageTransactionGetMessage(&request.t, &out));
    KelStringDestruct(&out);
}

// The response code is looked at first: with OK the reason code has no say, even if it reads
// Unauthorized. With Error, the reason codes Invalid state and Unauthorized pick their own
// outcome, while None or a missing one leaves the plain ERROR.
TEST_F(AppKcapTransactionTest, OutcomeOfAResponse) {
    struct Case {
        std::string rest;
        AppKcapResponse_ expected;
    } const cases[] = {
        {"<ResponseCode>OK</ResponseCode><ReasonCode>Unauthorized</ReasonCode>", APPKCAP_RESPONSE_OK},
        {"<ResponseCode>Error</ResponseCode><ReasonCode>Invalid state</ReasonCode>", APPKCAP_RESPONSE_INVALID_STATE},
        {"<ResponseCode>Error</ResponseCode><ReasonCode>Unauthorized</ReasonCode>", APPKCAP_RESPONSE_UNAUTHORIZED},
        {"<ResponseCode>Error</ResponseCode><ReasonCode>None</ReasonCode>", APPKCAP_RESPONSE_ERROR},
        {"<ResponseCode>Error</ResponseCode>", APPKCAP_RESPONSE_ERROR},
    };
    for (const Case &c : cases) {
        // The constructor needs a document that parses, so a bare extension serves as the message;
        // the outcome is taken from the response alone.
        Received r("<Extension></Extension>");
        const std::string doc = kTxnOpen + "<Response><RequestID>1</RequestID>" + c.rest + "</Response></KCAP20:Root>";
        r.t.response = KCAP20MessageCreateFromXmlWithLength(doc.data(), doc.size(), KelMallocAllocatorGet());
        // Fatal, so that a response that failed to parse is not mistaken for the case without a
        // response, checked last.
        ASSERT_NE(r.t.response, nullptr);
        EXPECT_EQ(AppKcapTransactionGetResponse(&r.t), c.expected) << c.rest;
    }
    // Before any response has come the outcome is NONE, distinct from ERROR, and there is no
    // reason to read.
    Received none("<Extension></Extension>");
    EXPECT_EQ(AppKcapTransactionGetResponse(&none.t), APPKCAP_RESPONSE_NONE);
    EXPECT_EQ(AppKcapTransactionGetReason(&none.t), nullptr);
}

}  // namespace
