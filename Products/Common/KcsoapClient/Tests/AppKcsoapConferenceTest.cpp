// The in-conference control operations against the fake portal: what the
// portal reads, the answers read into the records, and the operations that
// read whatever came back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Common/KcsoapClient/AppKcsoapConference.h"
#include "Products/Common/KcsoapClient/Tests/AppKcsoapTestSupport.h"

namespace {

using kcsoaptest::Actions;
using kcsoaptest::Answer;
using kcsoaptest::FaultAnswer;
using kcsoaptest::Fields;
using kcsoaptest::Ok;
using kcsoaptest::kGuestNs;
using kcsoaptest::kV1Ns;

// Builds one recorder as a JSON list of name and value pairs, the form Answer takes for a nested
// element. Recorder(3) gives the prefix "p3" and the description "d3", so a check can tell from
// the text which element of the answer landed in which slot.
std::string Recorder(int i) {
    return "[[\"recorderPrefix\",\"p" + std::to_string(i) + "\"],[\"description\",\"d" + std::to_string(i) + "\"]]";
}

// The request records of the conference operations, value-initialised first and then filled by the
// constructor, so a field it does not mention starts at zero or empty. The texts are copied with
// strcpy into the records' own arrays, so a longer test value must still fit its field.
struct Records {
    RequestParticipantMedia_ media{};
    RequestGetConferenceId_ id{};
    RequestStartRecording_ start{};
    RequestRecorder_ recorder{};
    RequestGetRecordingProfiles_ profiles{};
    RequestLectureRaiseHand_ hand{};
    RequestConferenceAll_ all{};
    RequestServerAll_ server{};
    Records() {
        // The ampersand has to survive the XML envelope: the MEDIA rows expect the portal to read
        // exactly "c&1" back.
        std::strcpy(media.conferenceId, "c&1");
        std::strcpy(media.participantId, "p1");
        std::strcpy(start.conferenceId, "c1");
        std::strcpy(start.recorderPrefix, "rec");
        start.webcast = 1;
        // Set on purpose although the StartRecording row expects no moderatorPIN among its fields:
        // conferenceID, recorderPrefix and webcast are what it lists.
        std::strcpy(start.moderatorPin, "9999");
        std::strcpy(recorder.conferenceId, "c1");
        // A negative id shows that the number is written signed; the RECORDER rows expect the text
        // "-7".
        recorder.recorderId = -7;
        std::strcpy(recorder.moderatorPin, "12<3");
        hand.guestId = 5;
        std::strcpy(hand.userName, "Guest & co");
        std::strcpy(all.conferenceId, "c1");
        std::strcpy(server.conferenceId, "c1");
        // Flags travel as words: 1 is expected as "true" here, and GuestHandsAndOptionalElements
        // sets 0 and expects "false".
        server.muteState = 1;
        std::strcpy(server.moderatorPin, "77");
    }
};

// One row of the table. In this file the action doubles as the name of the request element, so the
// test passes op.action for both. The fields are what the portal must have read, and check looks
// at the records after the call.
struct OperationCase {
    const char *name;
    const char *action;
    std::string answer;
    std::function<KelInt32(AppKcsoap_ *, Records *)> run;
    Fields fields;
    std::function<void(const Records &)> check;
};

// A row for an operation on the media record. The operation name is pasted into the function name,
// so MuteAudio calls AppKcsoapMuteAudioRequest. The answer carries an OK element, and both the
// result code and the HTTP status kept in the record are checked.
#define MEDIA(OP, ACTION, ANSWER)                                                                        \
    {#OP, ACTION, Ok(ANSWER), [](AppKcsoap_ *c, Records *r) { return AppKcsoap##OP##Request(c, &r->media); }, \
     {{"conferenceID", "c&1"}, {"participantID", "p1"}}, [](const Records &r) {                          \
         EXPECT_EQ(r.media.resultCode, 1000);                                                            \
         EXPECT_EQ(r.media.httpStatus, 200);                                                             \
     }}
// A row for an operation on the recorder record. Unlike MEDIA it answers with an empty response
// element, without OK, and still expects 1000.
#define RECORDER(OP, ACTION, ANSWER)                                                                        \
    {#OP, ACTION, Answer(ANSWER, {}),                                                                       \
     [](AppKcsoap_ *c, Records *r) { return AppKcsoap##OP##Request(c, &r->recorder); },                    \
     {{"conferenceID", "c1"}, {"recorderID", "-7"}, {"moderatorPIN", "12<3"}},                              \
     [](const Records &r) { EXPECT_EQ(r.recorder.resultCode, 1000); }}
// A row for a conference-wide operation, where RECORD picks the member of Records. A braced field
// list must be passed in parentheses, because the preprocessor would otherwise split it at its
// commas.
#define ALL(OP, ACTION, ANSWER, RECORD, FIELDS)                                                          \
    {#OP, ACTION, Ok(ANSWER), [](AppKcsoap_ *c, Records *r) { return AppKcsoap##OP##Request(c, &r->RECORD); }, \
     FIELDS, [](const Records &r) { EXPECT_EQ(r.RECORD.resultCode, 1000); }}

// Builds the table anew on each call. The rows hold their answers and fields by value, so the
// locals used here may go away when it returns.
std::vector<OperationCase> Operations() {
    // Three different numbers are in play: the answer claims a total of 20, carries 18 recorders,
    // and the record is expected to keep 16.
    std::vector<std::pair<std::string, std::string>> recorders = {{"total", "20"}};
    for (int i = 0; i < 18; ++i) {
        recorders.emplace_back("recorder", Recorder(i));
    }
    const Fields serverFields = {{"conferenceID", "c1"}, {"muteState", "true"}, {"moderatorPIN", "77"}};
    return {
        MEDIA(MuteAudio, "MuteAudioRequest", "MuteAudioResponse"),
        MEDIA(UnmuteAudio, "UnmuteAudioRequest", "UnmuteAudioResponse"),
        MEDIA(StartVideo, "StartVideoRequest", "StartVideoResponse"),
        MEDIA(StopVideo, "StopVideoRequest", "StopVideoResponse"),
        {"GetConferenceId", "GetConferenceIDRequest", Answer("GetConferenceIDResponse", {{"conferenceID", "c-42"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetConferenceIdRequest(c, &r->id); }, {},
         [](const Records &r) { EXPECT_STREQ(r.id.conferenceId, "c-42"); }},
        {"StartRecording", "StartRecordingRequest", Answer("StartRecordingResponse", {}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapStartRecordingRequest(c, &r->start); },
         {{"conferenceID", "c1"}, {"recorderPrefix", "rec"}, {"webcast", "true"}},
         [](const Records &r) { EXPECT_EQ(r.start.resultCode, 1000); }},
        RECORDER(StopRecording, "StopRecordingRequest", "StopRecordingResponse"),
        RECORDER(PauseRecording, "PauseRecordingRequest", "PauseRecordingResponse"),
        RECORDER(ResumeRecording, "ResumeRecordingRequest", "ResumeRecordingResponse"),
        {"GetRecordingProfiles", "GetRecordingProfilesRequest", Answer("GetRecordingProfilesResponse", recorders),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetRecordingProfilesRequest(c, &r->profiles); }, {},
         [](const Records &r) {
             // This must be an ASSERT, since the next lines index slot 15. It leaves only this
             // lambda, not the test. Of the elements p0 to p17, the first 16 are kept in order, so
             // the last slot holds p15 and the other two are dropped.
             ASSERT_EQ(r.profiles.profileCount, 16);
             EXPECT_STREQ(r.profiles.profiles[15].recorderPrefix, "p15");
             EXPECT_STREQ(r.profiles.profiles[15].description, "d15");
         }},
        {"LectureRaiseHand", "RaiseHandRequest", Answer("RaiseHandResponse", {}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLectureRaiseHand(c, &r->hand); }, {},
         [](const Records &r) { EXPECT_EQ(r.hand.resultCode, 1000); }},
        {"LectureUnraiseHand", "UnraiseHandRequest", Answer("UnraiseHandResponse", {}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLectureUnraiseHand(c, &r->hand); }, {},
         [](const Records &r) { EXPECT_EQ(r.hand.resultCode, 1000); }},
        ALL(DropAll, "disconnectConferenceAllRequest", "disconnectConferenceAllResponse", all,
            (Fields{{"conferenceID", "c1"}})),
        ALL(ControlAudioServerAll, "muteAudioServerAllRequest", "muteAudioServerAllResponse", server, serverFields),
        ALL(MuteAudioClientAll, "muteAudioClientAllRequest", "muteAudioClientAllResponse", all,
            (Fields{{"conferenceID", "c1"}})),
        ALL(ControlPrivacyServerAll, "muteVideoServerAllRequest", "muteVideoServerAllResponse", server, serverFields),
        ALL(PrivacyOnClientAll, "muteVideoClientAllRequest", "muteVideoClientAllResponse", all,
            (Fields{{"conferenceID", "c1"}})),
    };
}

class AppKcsoapConferenceTest : public kcsoaptest::PortalFixture {};

// Sends each row of the table to the user service under its v1_1 path and has RunOperation compare
// the request and the records.
TEST_F(AppKcsoapConferenceTest, EveryOperationOverHttp) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    for (const OperationCase &op : Operations()) {
        SCOPED_TRACE(op.name);
        // An ASSERT that fails inside RunOperation returns from that function alone; this wrapper
        // carries the failure on, so the loop stops at the first broken row.
        ASSERT_NO_FATAL_FAILURE(kcsoaptest::RunOperation<Records>(
            &portal, &client, op, "/services/v1_1/TalvoPortalUserService", op.action, kV1Ns));
    }
}

// Covers what the table leaves out: the guest service's form of raising a hand, and elements that
// depend on whether a field is filled.
TEST_F(AppKcsoapConferenceTest, GuestHandsAndOptionalElements) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "TalvoPortalGuestService");
    ASSERT_TRUE(portal.SetScenario(Actions({{"RaiseHandRequest", Answer("RaiseHandResponse", {})},
                                            {"muteVideoServerAllRequest", Ok("muteVideoServerAllResponse")},
                                            {"GetConferenceIDRequest", Answer("GetConferenceIDResponse", {})}})));
    Records r;
    EXPECT_EQ(AppKcsoapLectureRaiseHand(&client, &r.hand), 0);
    r.server.muteState = 0;
    // An empty PIN drops the moderatorPIN element altogether, while the zero muteState beside it
    // is still sent, as "false".
    r.server.moderatorPin[0] = '\0';
    EXPECT_EQ(AppKcsoapControlPrivacyServerAllRequest(&client, &r.server), 0);
    // The answer has no conferenceID element. The call still succeeds and must leave the old text
    // alone, which a preset value shows and an empty field would not.
    std::strcpy(r.id.conferenceId, "kept");
    EXPECT_EQ(AppKcsoapGetConferenceIdRequest(&client, &r.id), 0);
    EXPECT_STREQ(r.id.conferenceId, "kept");
    const auto requests = portal.Requests();
    // Guards the indexing below; the requests are read in the order in which the calls were made.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].ns, kGuestNs);
    // The same call expects no fields in the table, where the user service is addressed. Aimed at
    // the guest service it names the guest by id and user name.
    EXPECT_EQ(requests[0].fields, (Fields{{"guestID", "5"}, {"username", "Guest & co"}}));
    EXPECT_EQ(requests[1].fields, (Fields{{"conferenceID", "c1"}, {"muteState", "false"}}));
}

// Contrasts the operations that report a refusal by its HTTP status with the recorder ones, which
// do not.
TEST_F(AppKcsoapConferenceTest, FailuresAndTheStatusesKept) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    ASSERT_TRUE(portal.SetScenario(Actions({{"MuteAudioRequest", FaultAnswer("", "Status of invited member is not Online")},
                                            {"StopRecordingRequest", FaultAnswer("", "x", 503)},
                                            {"disconnectConferenceAllRequest", Answer("disconnectConferenceAllResponse",
                                                                                      {{"OK", "Failed"}})}})));
    Records r;
    // A refusal returns the HTTP status itself. The fault has no code, so 1009 can come only from
    // the fault string.
    EXPECT_EQ(AppKcsoapMuteAudioRequest(&client, &r.media), 500);
    EXPECT_EQ(r.media.resultCode, 1009);
    EXPECT_EQ(r.media.pluginStatus, 0xffff);
    EXPECT_EQ(r.media.httpStatus, 500);
    // A refused recorder exchange is read like any answer: 2001, statuses as received.
    EXPECT_EQ(AppKcsoapStopRecordingRequest(&client, &r.recorder), KCSOAP_ERROR_PARSE);
    // The call did not return 503, so the record's head is where a caller can still find that
    // status.
    EXPECT_EQ(r.recorder.resultCode, 1001);
    EXPECT_EQ(r.recorder.head.httpStatus, 503);
    // The exchange itself succeeds, but an OK element that says "Failed" makes the answer unusable
    // for this operation.
    EXPECT_EQ(AppKcsoapDropAllRequest(&client, &r.all), KCSOAP_ERROR_PARSE);
    EXPECT_EQ(r.all.resultCode, 1001);
}

TEST_F(AppKcsoapConferenceTest, NoPinReachesTheLog) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    // The capture starts before Aim, so lines logged while the client is being set up are searched
    // as well.
    keltest::LogCapture log("all@AppKcsoapClient +all@KelCurlHttp");
    Aim(portal, "v1_1/TalvoPortalUserService");
    ASSERT_TRUE(portal.SetScenario(Actions({{"muteAudioServerAllRequest", FaultAnswer("", "refused")},
                                            {"PauseRecordingRequest", Answer("PauseRecordingResponse", {})}})));
    Records r;
    std::strcpy(r.server.moderatorPin, "PINSECRET");
    std::strcpy(r.recorder.moderatorPin, "PINSECRET");
    // One refused and one accepted exchange, so the lines of both outcomes are covered.
    EXPECT_EQ(AppKcsoapControlAudioServerAllRequest(&client, &r.server), 500);
    EXPECT_EQ(AppKcsoapPauseRecordingRequest(&client, &r.recorder), 0);
    kcsoaptest::ExpectNoSecretLogged(log, {"PINSECRET"});
}

}  // namespace
