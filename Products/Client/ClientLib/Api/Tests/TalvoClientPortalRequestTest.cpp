// The portal requests of a signed-in user (private in-event 201000) against
// the fake portal: the room, publishing and contact requests each reach
// their service with their fields and answer private out-event 200900 with
// the 20-byte record, and so do the invitation and, in a conference, the
// participant requests; the publishing and account requests answer their texts (no new password in the log); the searches answer a page of account records and the
// account requests one, on the portal's "v1_1" service where its version
// needs it, and a search the web proxy refuses is retried directly; the credentials (a stored token before the sign-in's
// password), the refusals before and on the request thread, and the
// sign-out a refused authorisation causes.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTestSupport.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientPortalRequestTestSupport.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"

namespace {

// One row per request type that carries a room or contact identifier and perhaps a PIN. The action
// serves twice, as the key of the scripted answer and as the request element the portal must have
// read. The pinField is looked up only where pin is set, so rows without a PIN leave it empty.
struct RoomCase {
    uint32_t type;
    const char *action;  // SOAP action and request element
    const char *response;
    const char *path;
    bool pin;
    const char *idField;
    const char *pinField;
};

// The whole table runs under one stored portal version, so the path column shows that the service
// depends on the request type: 43, 44 and 46 to 49 expect the v1_1 path, the others the plain one.
// The PIN's element differs too: 27, 46 and 48 send it as PIN, while lock and unlock send it as
// moderatorPIN.
const RoomCase kRoomCases[] = {
    {21, "AddToMyContactsRequest", "AddToMyContactsResponse", "/services/TalvoPortalUserService", false, "entityID", ""},
    {22, "RemoveFromMyContactsRequest", "RemoveFromMyContactsResponse", "/services/TalvoPortalUserService", false,
     "entityID", ""},
    {26, "DeleteRoomRequest", "DeleteRoomResponse", "/services/TalvoPortalUserService", false, "roomID", ""},
    {27, "CreateRoomPINRequest", "CreateRoomPINResponse", "/services/TalvoPortalUserService", true, "roomID", "PIN"},
    {28, "RemoveRoomPINRequest", "RemoveRoomPINResponse", "/services/TalvoPortalUserService", false, "roomID", ""},
    {30, "LockRoomRequest", "LockRoomResponse", "/services/TalvoPortalUserService", true, "roomID", "moderatorPIN"},
    {32, "UnlockRoomRequest", "UnlockRoomResponse", "/services/TalvoPortalUserService", true, "roomID",
     "moderatorPIN"},
    {40, "CreateRoomURLRequest", "CreateRoomURLResponse", "/services/TalvoPortalUserService", false, "roomID", ""},
    {41, "RemoveRoomURLRequest", "RemoveRoomURLResponse", "/services/TalvoPortalUserService", false, "roomID", ""},
    {43, "CreateWebcastURLRequest", "CreateWebcastURLResponse", "/services/v1_1/TalvoPortalUserService", false,
     "roomID", ""},
    {44, "RemoveWebcastURLRequest", "RemoveWebcastURLResponse", "/services/v1_1/TalvoPortalUserService", false,
     "roomID", ""},
    {46, "CreateWebcastPINRequest", "CreateWebcastPINResponse", "/services/v1_1/TalvoPortalUserService", true,
     "roomID", "PIN"},
    {47, "RemoveWebcastPINRequest", "RemoveWebcastPINResponse", "/services/v1_1/TalvoPortalUserService", false,
     "roomID", ""},
    {48, "CreateModeratorPINRequest", "CreateModeratorPINResponse", "/services/v1_1/TalvoPortalUserService", true,
     "roomID", "PIN"},
    {49, "RemoveModeratorPINRequest", "RemoveModeratorPINResponse", "/services/v1_1/TalvoPortalUserService", false,
     "roomID", ""},
};

// Builds a single scenario that answers each action of the table, then sends the requests one
// after another. Since nothing is reset between rows, the thread and answer counts grow with the
// loop, and each row looks only at the newest answer.
TEST_F(PortalRequestTest, RoomAndContactRequestsReachTheirServiceAndAnswer) {
    std::string actions;
    for (const RoomCase &c : kRoomCases) {
        actions += (actions.empty() ? "" : ",") + keltest::PortalJson(c.action) + ":" + Ok(c.response);
    }
    // The scenario names the credentials the portal takes, so the status 200 expected below also
    // shows that the signed-in user's name and password were sent.
    ASSERT_TRUE(portal_.SetScenario("{\"auth\":[\"ann\",\"pw-1\"],\"actions\":{" + actions + "}}"));
    size_t ends = 0;
    for (const RoomCase &c : kRoomCases) {
        SCOPED_TRACE(c.type);
        // The angle brackets check the escaping: type 21 sends "room<21>", which must come out of
        // the portal's parsed request unchanged. Unescaped, it would be read as markup.
        const std::string id = "room<" + std::to_string(c.type) + ">";
        // The PIN field is read whole: 16 characters and its terminator.
        const char *pin = c.pin ? "1234567890123456" : nullptr;
        // The request identifier is derived from the type, 521 for type 21, so an answer that
        // belongs to another row cannot pass the checks below.
        Send(Record(c.type, 500 + c.type, id.c_str(), pin));
        // The count waited for is the total since the start of the test, hence the increment
        // before the call. Only after the request thread has ended are the portal's list and the
        // recorder complete for this row.
        WaitForThreadEnds(++ends);
        // Taking the requests also empties the portal's list: the scenario is set once before the
        // loop, and yet each round must find exactly one request here.
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].request, c.action);
        EXPECT_EQ(requests[0].Field(c.idField), id);
        if (c.pin) {
            EXPECT_EQ(requests[0].Field(c.pinField), pin);
        }
        const auto answers = recorder_.Answers();
        // The recorder, unlike the portal's list, keeps the answers of all earlier rows. Comparing
        // the size with ends proves one answer per request and makes back() this row's answer.
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), sizeof(Answer20));
        // The bytes are copied into the struct rather than cast, because a byte vector promises
        // neither the alignment nor the type that a direct access through a struct pointer would
        // need.
        Answer20 a;
        memcpy(&a, answers.back().data(), sizeof a);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.pluginError, 0);
        EXPECT_EQ(a.httpStatus, 200);
        EXPECT_EQ(a.requestId, 500 + c.type);
        // Lock and unlock answer the formed error (0: done); the others the result.
        EXPECT_EQ(a.result, c.type == 30 || c.type == 32 ? 0u : 1000u);
    }
    // Checked once after the loop, as no row may have signed the user out.
    EXPECT_EQ(Count(APP_INTERNALEVENT_USER_SIGNED_OUT), 0u);
}

// {type, request identifier, conference[129], participant[129]}.
std::vector<uint8_t> ParticipantRecord(uint32_t type, uint32_t requestId, const char *conference,
                                       const char *participant) {
    // Record lays down the type, the request identifier and the conference at offset 8; the rest
    // of the layout is added here.
    std::vector<uint8_t> out = Record(type, requestId, conference);
    // The length becomes 8 + 129 + 129 = 266 bytes, and the added bytes are zero. The participant
    // is copied without its terminator, so it has to stay within 128 characters for one of these
    // zeros to end it.
    out.resize(8 + 129 + 129, 0);
    memcpy(out.data() + 137, participant, strlen(participant));
    return out;
}

// {type, request identifier, invitee kind, conference[129], entity[129], address[129]}.
std::vector<uint8_t> InviteRecord(uint32_t kind, const char *conference, const char *entity, const char *address) {
    // The record is 12 + 387 = 399 bytes, all zero at first. The three texts are copied without
    // terminators and rely on the zeros behind them, which limits each to 128 characters.
    std::vector<uint8_t> out(12 + 3 * 129, 0);
    // The type 23 and the request identifier 600 are fixed, so a test tells invitations apart by
    // their order and not by their identifier. The kind decides which of the two invitee texts is
    // used.
    const uint32_t head[3] = {23, 600, kind};
    memcpy(out.data(), head, sizeof head);
    // The offsets follow from the field widths: 12 after the three header words, then 12 + 129 =
    // 141 and 141 + 129 = 270.
    memcpy(out.data() + 12, conference, strlen(conference));
    memcpy(out.data() + 141, entity, strlen(entity));
    memcpy(out.data() + 270, address, strlen(address));
    return out;
}

// Each row sets its own scenario and portal version, because the same request can go to a
// different service on another version. The last two rows let the portal answer with a fault, to
// show that its status and error reach the caller for a media request as well as for a drop.
TEST_F(PortalRequestTest, ConferenceRequestsReachTheirServiceAndAnswer) {
    const std::string fault =
        R"({"status":500,"fault":{"detail":null,"faultstring":"You are not an owner of room c1"}})";
    // The record is sent as it stands, and the type and request identifier expected in the answer
    // are read back from it. The action that selects the scripted answer is kept apart from the
    // element, since the two differ for some requests: "InviteToConferenceInput" is the action of
    // an "InviteToConferenceRequest".
    struct Case {
        const char *name;
        std::vector<uint8_t> record;
        const char *version;  // the portal's
        const char *action;
        std::string answer;
        const char *element;  // the request element the portal received
        const char *path;
        std::vector<std::pair<std::string, std::string>> fields;  // sent; an empty value: not sent
        int32_t httpStatus;
        uint32_t result;
    };
    // The invitation rows fill in both the entity and the address, so that the kind alone explains
    // what is sent: 1 sends the entity, 3 the address, and 2 neither. With version 2.1.5 the
    // invitation uses the plain path, while muting uses v1_1 under that same version.
    const Case cases[] = {
        {"invite a member, versioned portal", InviteRecord(1, "c&1", "e7", "sip:x@y"), "3.0.1",
         "InviteToConferenceInput", Ok("InviteToConferenceResponse"), "InviteToConferenceRequest",
         "/services/v1_1/TalvoPortalUserService", {{"conferenceID", "c&1"}, {"entityID", "e7"}, {"invite", ""}}, 200,
         1000},
        {"invite a legacy endpoint, 2.1 portal", InviteRecord(3, "c1", "e7", "h323:10.0.0.1"), "2.1.5",
         "InviteToConferenceInput", Ok("InviteToConferenceResponse"), "InviteToConferenceRequest",
         "/services/TalvoPortalUserService", {{"conferenceID", "c1"}, {"invite", "h323:10.0.0.1"}, {"entityID", ""}},
         200, 1000},
        {"invite of another kind names nobody", InviteRecord(2, "c1", "e7", "h323:10.0.0.1"), "3.0.1",
         "InviteToConferenceInput", Ok("InviteToConferenceResponse"), "InviteToConferenceRequest",
         "/services/v1_1/TalvoPortalUserService", {{"entityID", ""}, {"invite", ""}}, 200, 1000},
        {"drop a participant", ParticipantRecord(33, 601, "c1", "p<2>"), "3.0.1", "LeaveConferenceInput",
         Ok("LeaveConferenceResponse"), "LeaveConferenceRequest", "/services/v1_1/TalvoPortalUserService",
         {{"conferenceID", "c1"}, {"participantID", "p<2>"}}, 200, 1000},
        {"mute audio", ParticipantRecord(35, 602, "c1", "p2"), "2.1.5", "MuteAudioRequest", Ok("MuteAudioResponse"),
         "MuteAudioRequest", "/services/v1_1/TalvoPortalUserService", {{"conferenceID", "c1"}, {"participantID", "p2"}},
         200, 1000},
        {"unmute audio", ParticipantRecord(36, 603, "c1", "p2"), "3.0.1", "UnmuteAudioRequest",
         Ok("UnmuteAudioResponse"), "UnmuteAudioRequest", "/services/v1_1/TalvoPortalUserService",
         {{"participantID", "p2"}}, 200, 1000},
        {"start video", ParticipantRecord(37, 604, "c1", "p2"), "3.0.1", "StartVideoRequest", Ok("StartVideoResponse"),
         "StartVideoRequest", "/services/v1_1/TalvoPortalUserService", {{"participantID", "p2"}}, 200, 1000},
        {"stop video", ParticipantRecord(38, 605, "c1", "p2"), "3.0.1", "StopVideoRequest", Ok("StopVideoResponse"),
         "StopVideoRequest", "/services/v1_1/TalvoPortalUserService", {{"participantID", "p2"}}, 200, 1000},
        // The media operations keep their statuses in a record of their own.
        {"mute refused", ParticipantRecord(35, 606, "c1", "p2"), "3.0.1", "MuteAudioRequest", fault,
         "MuteAudioRequest", "/services/v1_1/TalvoPortalUserService", {}, 500, 1010},
        {"drop refused", ParticipantRecord(33, 607, "c1", "p2"), "3.0.1", "LeaveConferenceInput", fault,
         "LeaveConferenceRequest", "/services/v1_1/TalvoPortalUserService", {}, 500, 1010},
    };
    // The participant requests act on the running conference only.
    const uint32_t previous = logic_->state.load();
    // Without this state the participant requests would be refused before a thread starts, and the
    // wait for a thread's end would have nothing to wait for.
    logic_->state = APP_STATE_JOINED;
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{" + keltest::PortalJson(c.action) + ":" + c.answer + "}}"));
        // The version must be stored before the request is sent, because it takes part in choosing
        // the service path that is checked below.
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, c.version));
        Send(c.record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].request, c.element);
        for (const auto &[name, value] : c.fields) {
            // An empty value in the table expects an empty read, which is how a row states that
            // the invitee text its kind does not use was left out. A row therefore cannot ask for
            // a field that is sent with empty text.
            if (value.empty()) {
                EXPECT_TRUE(requests[0].Field(name).empty()) << name;
            } else {
                EXPECT_EQ(requests[0].Field(name), value) << name;
            }
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), sizeof(Answer20));
        Answer20 a;
        memcpy(&a, answers.back().data(), sizeof a);
        // The first two words of the sent record are the type and the request identifier, and the
        // answer has to repeat both.
        uint32_t type = 0, requestId = 0;
        memcpy(&type, c.record.data(), 4);
        memcpy(&requestId, c.record.data() + 4, 4);
        EXPECT_EQ(a.type, type);
        EXPECT_EQ(a.requestId, requestId);
        EXPECT_EQ(a.httpStatus, c.httpStatus);
        EXPECT_EQ(a.result, c.result);
    }
    // The state is put back because the cases ran in a conference that was only pretended.
    logic_->state = previous;
}

// The answers' request types are their first word: the last answer of
// another type than type, and how many there are of it.
const std::vector<uint8_t> &LastAnswerNotOfType(const std::vector<std::vector<uint8_t>> &answers, uint32_t type) {
    // The result is a reference, so the not-found case needs an object that outlives the call. Its
    // zero length makes a caller's size check fail instead of letting it read a wrong answer.
    static const std::vector<uint8_t> none;
    for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
        uint32_t t = 0;
        // The length test comes first, so an answer too short to hold a type is skipped and never
        // read. The comma then fills t before it is compared. The reference returned points into
        // the caller's vector, which must stay alive and unchanged while it is used.
        if (it->size() >= 4 && (memcpy(&t, it->data(), 4), t != type)) {
            return *it;
        }
    }
    return none;
}
// Used with type 9, the log-out that follows a sign-out, to show how many of the recorded answers
// come from it and not from the request under test.
size_t CountAnswersOfType(const std::vector<std::vector<uint8_t>> &answers, uint32_t type) {
    size_t n = 0;
    for (const auto &a : answers) {
        uint32_t t = 0;
        // The condition adds 1 or 0. Because && stops at the length test, an answer shorter than
        // four bytes counts as 0 without being read.
        n += a.size() >= 4 && (memcpy(&t, a.data(), 4), t == type);
    }
    return n;
}

// The first two rows script a fault, which must be reported without ending the session. The last
// two script a good answer but limit the credentials the portal takes, so the stored token decides
// between success and a refused authorisation.
TEST_F(PortalRequestTest, RefusalsAnswerTheirErrorAndARefusedAuthorisationSignsOut) {
    const std::string fault =
        R"({"status":500,"fault":{"detail":null,"faultstring":"You are not an owner of room r1"}})";
    // A null answer means that the portal would accept the request and limits its credentials
    // instead. Only a row with signedOut set expects a second thread and a second answer, those of
    // the log-out.
    struct Case {
        const char *name;
        uint32_t type;
        const char *action;
        const char *answer;
        bool withToken;  // the portal takes the endpoint with the token only
        uint32_t result;
        int32_t httpStatus;
        bool signedOut;
    };
    // The last two rows send the same request to the same portal and differ only in the stored
    // token. With it the result is 1000; without it the password is sent, the portal answers 401,
    // and the user is signed out with the result 1001.
    const Case cases[] = {
        {"lock refused: the formed error", 30, "LockRoomRequest", fault.c_str(), false, 1010, 500, false},
        {"delete refused: the result", 26, "DeleteRoomRequest", fault.c_str(), false, 1010, 500, false},
        {"a token is used before the password", 26, "DeleteRoomRequest", nullptr, true, 1000, 200, false},
        {"the portal refuses the password", 26, "DeleteRoomRequest", nullptr, false, 1001, 401, true},
    };
    // The endpoint identifier is the name that goes with the token: the scenario takes the pair
    // "ep-1" and "tok-1". A token alone would not match it.
    strcpy(logic_->endpointId, "ep-1");
    size_t ends = 0, logOuts = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.answer != nullptr ? c.answer : Ok("DeleteRoomResponse");
        // A row with a scripted fault leaves out the credentials, so that the fault and not an
        // authorisation failure is what the request meets.
        const std::string auth = c.answer != nullptr ? "" : R"("auth":["ep-1","tok-1"],)";
        ASSERT_TRUE(portal_.SetScenario("{" + auth + "\"actions\":{" + keltest::PortalJson(c.action) + ":" + answer +
                                        "}}"));
        // An empty token is stored for the rows without one, which also removes the token that an
        // earlier row has left behind.
        ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, c.withToken ? "tok-1" : ""));
        const size_t signOuts = Count(APP_INTERNALEVENT_USER_SIGNED_OUT);
        // An empty PIN still gives the lock record its PIN field, whereas a null one leaves the
        // field out. A record without the field its type needs is refused as too short, as type 27
        // shows in the test of rejected requests.
        Send(Record(c.type, 9, "r1", c.type == 30 ? "" : nullptr));
        WaitForThreadEnds(++ends);
        // The sign-out event is handled after the request thread has ended, so pending events must
        // be worked off before the log-out can be expected or the events counted.
        Drain();
        if (c.signedOut) {
            // The sign-out ends the portal session too: a log-out request.
            WaitForThreadEnds(++ends);
            Drain();
        }
        // The answers are held in a local because the reference taken from them below must not
        // outlive them. After the last row there are five: four requests and one log-out.
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        // The newest answer is not enough here: after a sign-out the log-out's answer may come
        // last, so the newest of any other type is taken.
        const std::vector<uint8_t> &mine = LastAnswerNotOfType(answers, 9);
        logOuts += c.signedOut ? 1 : 0;
        // The total so far is compared, so a log-out caused by one of the rows that must keep the
        // session would be noticed as well.
        EXPECT_EQ(CountAnswersOfType(answers, 9), logOuts);
        Answer20 a;
        ASSERT_EQ(mine.size(), sizeof a);
        memcpy(&a, mine.data(), sizeof a);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.httpStatus, c.httpStatus);
        EXPECT_EQ(a.result, c.result);
        // The events are compared as a difference from the count taken before the request, and
        // exactly one is expected for the refused authorisation.
        EXPECT_EQ(Count(APP_INTERNALEVENT_USER_SIGNED_OUT), signOuts + (c.signedOut ? 1 : 0));
        portal_.Requests();
    }
}

// Two requests are refused in the call itself and two on the request thread. None of the four may
// produce an answer or reach the portal, and each has to leave its own log text, which is the only
// trace by which the refusals can be told apart.
TEST_F(PortalRequestTest, RejectedRequestsReachNoPortal) {
    // The portal would answer the delete request well, so an empty request list at the end comes
    // from the client's refusal and not from a portal that could not answer.
    ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"DeleteRoomRequest\":" + Ok("DeleteRoomResponse") + "}}"));
    keltest::LogCapture log("info@App");
    // Before a thread: a record too short for its type, a conference request
    // outside a conference.
    const KelUint32 before = TalvoClientSoapInterfaceRequestCount_();
    // Type 27 carries a PIN, and leaving that argument out makes the record end before the PIN
    // field.
    std::vector<uint8_t> shortRecord = Record(27, 1, "r1");
    Send(shortRecord);
    // This record has its full 266 bytes, so its length cannot be the reason for the refusal; the
    // state outside a conference is.
    std::vector<uint8_t> mute(8 + 129 + 129, 0);
    const uint32_t muteType = 35;
    memcpy(mute.data(), &muteType, 4);
    Send(mute);
    Drain();
    // An unchanged request counter shows that both refusals happened before any request was begun.
    // That is also why no thread end is awaited for them, and why the waits below start from 1.
    EXPECT_EQ(TalvoClientSoapInterfaceRequestCount_(), before);
    // On the thread: no password and no token, then a guest session.
    TalvoClientSoapInterfaceResetUserPassword();
    // This refusal happens on the thread, so its end can be awaited although no answer will come.
    Send(Record(26, 2, "r1"));
    WaitForThreadEnds(1);
    // A guest session has the guest's user (none here): the stored token's endpoint passes the credentials.
    strcpy(logic_->endpointId, "ep-1");
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-1"));
    // With an endpoint and a token stored, the check of the credentials passes, and the guest mode
    // is left as the reason for the refusal. Without them the third log text would appear again
    // instead of the fourth.
    logic_->guestMode = true;
    Send(Record(26, 3, "r1"));
    WaitForThreadEnds(2);
    Drain();
    logic_->guestMode = false;
    EXPECT_TRUE(recorder_.Answers().empty());
    EXPECT_TRUE(portal_.Requests().empty());
    // The texts are compared whole, so each one also proves the request type and, for the
    // conference request, the state that was reported.
    std::vector<std::string> expected = {"Make Soap request for 27 is not handled",
                                         "Soap request 35 is allowed only in connected state. Current state is 0",
                                         "Invalid authentication credentials. SOAP request 26 is rejected",
                                         "Rejecting SOAP request 26 received when Guest is loggedin"};
    for (const std::string &text : expected) {
        bool found = false;
        for (const keltest::LogText &t : log.Texts()) {
            found = found || t.message == text;
        }
        EXPECT_TRUE(found) << text;
    }
}

// A text field of the caller's record.
void Put(std::vector<uint8_t> *record, size_t at, const std::string &text) {
    // Only the characters are copied. The record has to be zeroed beforehand and the text shorter
    // than its field, so that a zero remains behind it; the offset plus the text's length must lie
    // within the record.
    memcpy(record->data() + at, text.data(), text.size());
}
// The value is written in the machine's own byte order, as the client reads it from memory. Going
// through memcpy lets the offset be any number, aligned or not.
void PutU32(std::vector<uint8_t> *record, size_t at, uint32_t value) { memcpy(record->data() + at, &value, 4); }

// The index is found again in each text: 0 gives the entity "e0", the name "Name 0" and the
// extension "100". The fields are a list of pairs, so the result starts with a bracket and can
// stand as a nested value.
std::string EntityJson(int i) {
    return "[[\"entityID\",\"e" + std::to_string(i) + "\"],[\"EntityType\",\"Member\"],[\"displayName\",\"Name " +
           std::to_string(i) + "\"],[\"extension\",\"" + std::to_string(100 + i) + "\"]]";
}

// An answer element with the given fields (a value in brackets nests); n entities after them.
std::string Element(const std::string &element, const std::vector<std::pair<std::string, std::string>> &fields,
                    int entities) {
    // The fields are written as a list of pairs and not as an object, which keeps their order and
    // lets a name such as Entity occur several times. With the field total of 40 and one entity,
    // the text begins
    // {"response":"SearchResponse","fields":[["total","40"],["Entity",[["entityID","e0"]. A plain
    // text that begins with a bracket cannot be passed.
    std::string out = "{\"response\":" + keltest::PortalJson(element) + ",\"fields\":[";
    // One flag serves both loops, so the comma is right even if there are no fields and the first
    // entry is an entity, as in the answer for the user's own account.
    bool first = true;
    for (const auto &[name, value] : fields) {
        // A value in brackets is a nested element, written as it stands.
        const std::string json = value.rfind("[", 0) == 0 ? value : keltest::PortalJson(value);
        out += (first ? "[" : ",[") + keltest::PortalJson(name) + "," + json + "]";
        first = false;
    }
    for (int i = 0; i < entities; ++i) {
        out += (first ? "[" : ",[") + std::string("\"Entity\",") + EntityJson(i) + "]";
        first = false;
    }
    return out + "]}";
}

// The 32-byte head of a page answer, followed by room for 32 accounts of 1164 bytes: 32 + 32 *
// 1164 = 37280. The length is the same however few accounts are filled in, so count and not the
// length tells how many are valid.
struct PageAnswer {
    uint32_t type;
    int32_t pluginError;
    int32_t httpStatus;
    uint32_t requestId;
    uint32_t total;
    uint32_t start;
    uint32_t count;
    uint32_t result;
};

// Both kinds of answer are checked in one loop: a page of accounts with its totals, and a single
// account without them. The fixed length of the answer tells which layout is to be read.
TEST_F(PortalRequestTest, SearchesAndAccountsAnswerTheirRecords) {
    // The fill function writes only what differs from a zeroed record, and the common code adds
    // the type and the request identifier. Total, start and count have no meaning for a single
    // account and stay 0 in those rows.
    struct Case {
        const char *name;
        uint32_t type;
        size_t length;
        std::function<void(std::vector<uint8_t> *)> fill;
        const char *version;  // the stored portal version
        const char *action;
        std::string answer;
        const char *path;
        std::vector<std::pair<std::string, std::string>> fields;  // sent
        size_t answerLength;
        uint32_t total, start, count;  // page answers
        const char *firstEntity;       // the first (only) account's entity
    };
    // The limit sent is never above a page: a count of 50 becomes 32 and one of 5 stays 5, while
    // the rows for one entity's search give no count and still send 32. The start of 20 is sent to
    // the portal and also returned in the answer.
    const Case cases[] = {
        {"search, a count above a page, a 3.x portal", 12, 152,
         [](std::vector<uint8_t> *r) {
             // The words at 8, 12 and 16 are the start, the count and the sort order, where 1
             // sends "extension" and the zero of the next row sends "name". The query text follows
             // at 24.
             PutU32(r, 8, 20);
             PutU32(r, 12, 50);
             PutU32(r, 16, 1);
             Put(r, 24, "ann");
         },
         "3.0.1", "SearchRequest", Element("SearchResponse", {{"total", "40"}}, 3),
         "/services/v1_1/TalvoPortalUserService",
         {{"Filter/start", "20"}, {"Filter/limit", "32"}, {"Filter/sortBy", "extension"}, {"Filter/query", "ann"}},
         37280, 40, 20, 3, "e0"},
        {"my contacts on a 2.1 portal", 17, 152, [](std::vector<uint8_t> *r) { PutU32(r, 12, 5); }, "2.1.5",
         "SearchMyContactsRequest", Element("SearchMyContactsResponse", {{"total", "2"}}, 2),
         "/services/TalvoPortalUserService", {{"Filter/limit", "5"}, {"Filter/sortBy", "name"}}, 37280, 2, 0, 2,
         "e0"},
        {"by entity, not paged", 13, 284, [](std::vector<uint8_t> *r) { Put(r, 8, "e&1"); }, "3.0.1",
         "SearchByEntityIDRequest", Element("SearchByEntityIDResponse", {{"total", "1"}}, 1),
         "/services/v1_1/TalvoPortalUserService", {{"entityID", "e&1"}, {"Filter/start", "0"}, {"Filter/limit", "32"}},
         37280, 1, 0, 1, "e0"},
        {"one entity", 15, 137, [](std::vector<uint8_t> *r) { Put(r, 8, "e7"); }, "3.0.1",
         "GetEntityByEntityIDRequest", Element("GetEntityByEntityIDResponse", {{"total", "1"}}, 1),
         "/services/v1_1/TalvoPortalUserService", {{"entityID", "e7"}}, 37280, 1, 0, 1, "e0"},
        {"my account", 20, 8, [](std::vector<uint8_t> *) {}, "3.0.1", "MyAccountRequest",
         Element("MyAccountResponse", {}, 1), "/services/v1_1/TalvoPortalUserService", {}, 1184, 0, 0, 0, "e0"},
        {"create room: no service change", 25, 200,
         [](std::vector<uint8_t> *r) {
             // The name begins behind the two header words and has 128 bytes, which puts the
             // extension at 8 + 128 = 136.
             Put(r, 8, "Room A");
             Put(r, 136, "555");
         },
         "3.0.1", "CreateRoomRequest", Element("CreateRoomResponse", {}, 1), "/services/TalvoPortalUserService",
         {{"name", "Room A"}, {"extension", "555"}}, 1184, 0, 0, 0, "e0"},
        {"room by key", 59, 136, [](std::vector<uint8_t> *r) { Put(r, 8, "k&y"); }, "3.0.1", "getEntityByRoomKey",
         Element("GetEntityByRoomKeyResponse", {}, 1), "/services/v1_1/TalvoPortalUserService", {{"roomKey", "k&y"}},
         1184, 0, 0, 0, "e0"},
    };
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{" + keltest::PortalJson(c.action) + ":" + c.answer + "}}"));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, c.version));
        // The length is part of what is tested: each type has its own, from 8 bytes for the user's
        // own account to 284 for the search by entity, and a record too short for its type would
        // be refused.
        std::vector<uint8_t> record(c.length, 0);
        PutU32(&record, 0, c.type);
        PutU32(&record, 4, 77);
        c.fill(&record);
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        for (const auto &[name, value] : c.fields) {
            EXPECT_EQ(requests[0].Field(name), value) << name;
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), c.answerLength);
        const uint8_t *a = answers.back().data();
        uint32_t head[4];
        // The four words are the start common to both layouts: type, plugin error, HTTP status and
        // request identifier. They can be checked before the layouts part.
        memcpy(head, a, sizeof head);
        EXPECT_EQ(head[0], c.type);
        EXPECT_EQ(head[2], 200u);
        EXPECT_EQ(head[3], 77u);
        TalvoClientAccountData_ first;
        // Behind a page's 32-byte head the accounts begin at once. In the other layout the result
        // is the fifth word, at 16, and the one account follows at 20, which gives 20 + 1164 =
        // 1184 bytes.
        if (c.answerLength == 37280) {
            PageAnswer page;
            memcpy(&page, a, sizeof page);
            EXPECT_EQ(page.total, c.total);
            EXPECT_EQ(page.start, c.start);
            EXPECT_EQ(page.count, c.count);
            EXPECT_EQ(page.result, 1000u);
            memcpy(&first, a + 32, sizeof first);
        } else {
            uint32_t result = 0;
            memcpy(&result, a + 16, 4);
            EXPECT_EQ(result, 1000u);
            memcpy(&first, a + 20, sizeof first);
        }
        // The first account is enough to prove the position of the entries: with a wrong offset
        // neither its identifier nor its name could be read as a whole text.
        EXPECT_STREQ(first.entityID, c.firstEntity);
        EXPECT_STREQ(first.displayName, "Name 0");
    }
}

// Types 24 and 74 send the same portal request and get the same kind of answer, so one scripted
// list serves both. The rows differ in the paging they ask for.
TEST_F(PortalRequestTest, ParticipantListsAnswerAPageOfParticipants) {
    // A guest is known by "Guest" in its extension, written just so.
    const auto entity = [](const char *id, const char *extension) {
        return std::string("[[\"entityID\",\"") + id + "\"],[\"EntityType\",\"Member\"],[\"displayName\",\"N " + id +
               "\"],[\"extension\",\"" + extension + "\"]]";
    };
    // The entities are passed as nested fields, since each needs an extension of its own. The
    // total of 40 is larger than the three entries on purpose: the answer must pass on the
    // portal's total and count its own entries separately.
    const std::string answer =
        Element("GetParticipantsResponse",
                {{"total", "40"}, {"Entity", entity("p0", "Guest 12")}, {"Entity", entity("p1", "guest 13")},
                 {"Entity", entity("p2", "1234")}},
                0);
    struct Case {
        uint32_t type;
        uint32_t start;
        uint32_t count;
        const char *limitSent;
    };
    // A count of 50 is cut to the page of 32, and 5 is sent as it is. The start of 10 must appear
    // both in the request and in the answer.
    const Case cases[] = {{24, 0, 50, "32"}, {74, 10, 5, "5"}};
    // An entry is an account of 1164 bytes, an address field up to 1421 and three further bytes. A
    // page has room for 32 of them: 32 + 32 * 1424 = 45600, the length expected below.
    constexpr size_t kEntry = 1424;
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"GetParticipantsRequest\":" + answer + "}}"));
        // Versioned or not, the portal's v1_1 service answers.
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "2.1.5"));
        std::vector<uint8_t> record(284, 0);
        PutU32(&record, 0, c.type);
        PutU32(&record, 4, 90 + c.type);
        Put(&record, 8, "c&1");
        // The conference ends at 8 + 129 = 137, and the paging words stand at the next multiple of
        // four, 140, followed by 144.
        PutU32(&record, 140, c.start);
        PutU32(&record, 144, c.count);
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/services/v1_1/TalvoPortalUserService");
        EXPECT_EQ(requests[0].Field("conferenceID"), "c&1");
        EXPECT_EQ(requests[0].Field("Filter/start"), std::to_string(c.start));
        EXPECT_EQ(requests[0].Field("Filter/limit"), c.limitSent);
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), 45600u);
        const uint8_t *a = answers.back().data();
        uint32_t head[8];
        // The head is read as plain words because its order differs from PageAnswer: here the
        // result comes before the number of entries. Reading it through that struct would swap the
        // two.
        memcpy(head, a, sizeof head);
        EXPECT_EQ(head[0], c.type);
        EXPECT_EQ(head[2], 200u);
        EXPECT_EQ(head[3], 90 + c.type);
        EXPECT_EQ(head[4], 40u);       // total
        EXPECT_EQ(head[5], c.start);   // start
        EXPECT_EQ(head[6], 1000u);     // result
        // An assertion and not an expectation, because the loop below reads three entries and
        // their contents would mean nothing if fewer had been filled in.
        ASSERT_EQ(head[7], 3u);        // entries
        // Only "Guest 12" counts. "guest 13" has a small letter and "1234" is a plain extension,
        // so the comparison is sensitive to case.
        const uint8_t guest[] = {1, 0, 0};
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t *e = a + 32 + i * kEntry;
            TalvoClientAccountData_ account;
            memcpy(&account, e, sizeof account);
            EXPECT_EQ(std::string(account.entityID), "p" + std::to_string(i));
            // Byte 1164 is the first one behind the account, so a zero there means an empty text.
            EXPECT_EQ(e[1164], 0) << "the address stays empty";
            EXPECT_EQ(e[1421], guest[i]) << i;
        }
    }
}

// The caller's join records: 5 {conference[129], extension[64], PIN[17],
// reference[64]}, 6 {display name[128], PIN[17], reference[64]}, 56 {local
// part[1024], domain[1024], PIN[17], reference[64]}.
std::vector<uint8_t> JoinRecord(uint32_t type, const std::string &first, const std::string &second,
                                const std::string &pin) {
    // The lengths are the sums of the fields behind the 8-byte head: 129 + 64 + 17 + 64 gives 282,
    // 128 + 17 + 64 gives 217, and 1024 + 1024 + 17 + 64 gives 2137. A type other than 5 and 6 is
    // taken as 56.
    const size_t length = type == 5 ? 282 : type == 6 ? 217 : 2137;
    std::vector<uint8_t> out(length, 0);
    PutU32(&out, 0, type);
    PutU32(&out, 4, 700 + type);
    // The first text follows the head in all three layouts: the conference, the display name or
    // the local part. The second one has a place only in types 5 and 56 and is ignored for type 6.
    Put(&out, 8, first);
    if (type == 5) {
        // The conference takes 129 bytes from 8, which puts the extension at 137, the PIN at 137 +
        // 64 = 201 and the reference at 201 + 17 = 218. The reference is filled in for this type
        // only.
        Put(&out, 137, second);
        Put(&out, 201, pin);
        Put(&out, 218, "ref-1");
    } else if (type == 6) {
        // The display name has 128 bytes and not 129, so the PIN stands at 136, one byte before
        // the place where type 5 has its extension.
        Put(&out, 136, pin);
    } else {
        // The two fields of 1024 bytes put the domain at 8 + 1024 = 1032 and the PIN at 1032 +
        // 1024 = 2056.
        Put(&out, 1032, second);
        Put(&out, 2056, pin);
    }
    return out;
}

// A join by room or address is one portal request, while a join by name searches first and joins
// only on a match. Each row therefore lists the requests that must have arrived in their order,
// and a failed search must leave the join out.
TEST_F(PortalRequestTest, JoinsAnswerTheirResultAndFaultKind) {
    const auto named = [](const char *id, const char *name) {
        return std::string("[[\"entityID\",\"") + id + "\"],[\"EntityType\",\"Member\"],[\"displayName\",\"" + name +
               "\"]]";
    };
    const std::string joined = Element("JoinConferenceResponse", {{"OK", "OK"}}, 0);
    const std::string wrongPin =
        R"({"status":500,"fault":{"detail":"WrongPINFault","faultstring":"Wrong PIN"}})";
    // The text fits the record's 1024 bytes but is longer than what is sent: the portal has to
    // receive its first 259 characters.
    const std::string longLocal(300, 'l');
    // The actions are given as the inside of the scenario's object, since a join by name needs two
    // scripted answers. The fields are compared with the last request, which for such a join is
    // the join itself and not the search.
    struct Case {
        const char *name;
        std::vector<uint8_t> record;
        const char *version;
        std::string actions;                // the scenario's
        std::vector<std::string> elements;  // the requests the portal received
        const char *path;
        // Of the last request; a versioned portal takes "PIN", others "pin".
        std::vector<std::pair<std::string, std::string>> fields;
        int32_t httpStatus;
        uint32_t result;
        uint32_t faultKind;
    };
    // With both an identifier and an extension given, only the identifier is sent. By name the
    // whole text must match: "ann smith" passes over "Ann Smithers" and joins "Ann Smith" as e2.
    // If nobody matches, the result is 1011 when the portal's total was seen in full, and 1001
    // when the total of 40 leaves names that were not looked at.
    const Case cases[] = {
        {"a room by its identifier", JoinRecord(5, "c&1", "555", "4321"), "3.0.1",
         "\"joinConferenceInput\":" + joined, {"JoinConferenceRequest"}, "/services/v1_1/TalvoPortalUserService",
         {{"conferenceID", "c&1"}, {"PIN", "4321"}, {"extension", ""}}, 200, 1000, 0},
        {"a room by its extension", JoinRecord(5, "", "555", ""), "2.1.5", "\"joinConferenceInput\":" + joined,
         {"JoinConferenceRequest"}, "/services/TalvoPortalUserService", {{"extension", "555"}, {"conferenceID", ""}},
         200, 1000, 0},
        {"a wrong PIN", JoinRecord(5, "c1", "", "0000"), "3.0.1", "\"joinConferenceInput\":" + wrongPin,
         {"JoinConferenceRequest"}, "/services/v1_1/TalvoPortalUserService", {}, 500, 1004, 6},
        {"a conference by its address", JoinRecord(56, longLocal, "example.test", "4321"), "2.1.5",
         "\"joinIpcConferenceInput\":" + Element("JoinIPCConferenceResponse", {{"OK", "OK"}}, 0),
         {"JoinIPCConferenceRequest"}, "/services/TalvoPortalUserService",
         {{"local-part", longLocal.substr(0, 259)}, {"domain", "example.test"}, {"pin", "4321"}}, 200, 1000, 0},
        {"a room by its owner's name, letter case aside", JoinRecord(6, "ann smith", "", "12"), "3.0.1",
         "\"SearchRequest\":" +
             Element("SearchResponse",
                     {{"total", "2"}, {"Entity", named("e1", "Ann Smithers")}, {"Entity", named("e2", "Ann Smith")}},
                     0) +
             ",\"joinConferenceInput\":" + joined,
         {"SearchRequest", "JoinConferenceRequest"}, "/services/v1_1/TalvoPortalUserService",
         {{"conferenceID", "e2"}, {"PIN", "12"}}, 200, 1000, 0},
        {"no such name", JoinRecord(6, "Bob", "", ""), "3.0.1",
         "\"SearchRequest\":" + Element("SearchResponse", {{"total", "1"}, {"Entity", named("e1", "Bobby")}}, 0),
         {"SearchRequest"}, "/services/v1_1/TalvoPortalUserService", {{"Filter/query", "Bob"}, {"Filter/limit", "32"}},
         200, 1011, 0},
        {"no such name on the first page of many", JoinRecord(6, "Bob", "", ""), "3.0.1",
         "\"SearchRequest\":" + Element("SearchResponse", {{"total", "40"}, {"Entity", named("e1", "Bobby")}}, 0),
         {"SearchRequest"}, "/services/v1_1/TalvoPortalUserService", {}, 200, 1001, 0},
    };
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{" + c.actions + "}}"));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, c.version));
        Send(c.record);
        WaitForThreadEnds(++ends);
        ExpectRequests(c.elements, c.path, c.fields);
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        // The answer is the common 20 bytes and one more word, the kind of the fault. That word is
        // 0 without a fault and 6 for the wrong PIN.
        ASSERT_EQ(answers.back().size(), 24u);
        uint32_t a[6];
        memcpy(a, answers.back().data(), sizeof a);
        uint32_t requestId = 0;
        memcpy(&requestId, c.record.data() + 4, 4);
        // The first byte is the whole type here, as the record holds it with the low byte first
        // and the types used are below 256.
        const uint32_t type = c.record[0];
        EXPECT_EQ(a[0], type == 6 ? 5u : type) << "a join by name answers as a join";
        EXPECT_EQ(static_cast<int32_t>(a[2]), c.httpStatus);
        EXPECT_EQ(a[3], requestId);
        // The result tells what became of the join, while the fault kind beside it is set only in
        // the row where the portal itself named a fault.
        EXPECT_EQ(a[4], c.result);
        EXPECT_EQ(a[5], c.faultKind);
    }
}

// The prefix is asked again only if three things meet: the fault is the one about an invalid
// extension, the join used an extension, and the login type is 4. Each of the later rows takes one
// of them away and must stay with a single request.
TEST_F(PortalRequestTest, AnUnknownExtensionAsksThePortalPrefixAgain) {
    const std::string invalid =
        R"({"status":500,"fault":{"detail":null,"faultstring":"Extension is invalid"}})";
    const std::string wrongPin = R"({"status":500,"fault":{"detail":"WrongPINFault","faultstring":"Wrong PIN"}})";
    // The result is the same 1024 whether or not the prefix is asked again, so only the requests
    // that reach the portal can show the difference.
    struct Case {
        const char *name;
        std::vector<uint8_t> record;
        std::string join;
        uint32_t loginType;
        uint32_t result;
        bool asked;  // the prefix is asked again
    };
    const Case cases[] = {
        {"an unknown extension of a certificate user", JoinRecord(5, "", "555", ""), invalid, 4, 1024, true},
        {"an unknown room identifier", JoinRecord(5, "c1", "", ""), invalid, 4, 1024, false},
        {"another refusal of an extension", JoinRecord(5, "", "555", "1"), wrongPin, 4, 1004, false},
        {"a password user's logic asks nothing", JoinRecord(5, "", "555", ""), invalid, 1, 1024, false},
    };
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "2.1.5"));
    // Starts the rows without a prefix that an earlier request may have stored.
    AppLogicClearPortalPrefix_();
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix request is answered with a fault: no prefix is kept between cases.
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"joinConferenceInput\":" + c.join + "}}"));
        logic_->loginType = c.loginType;
        Send(c.record);
        // The prefix is requested on a thread of its own, so a row that asks for it ends two
        // threads and the others one.
        ends += c.asked ? 2 : 1;
        WaitForThreadEnds(ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), c.asked ? 2u : 1u);
        EXPECT_EQ(requests[0].request, "JoinConferenceRequest");
        if (c.asked) {
            EXPECT_EQ(requests[1].request, "PortalPrefixRequest");
        }
        const auto answers = recorder_.Answers();
        // The number of answers is not compared with ends here, because a thread that asks for the
        // prefix is not a request of the caller. The newest answer must be the join's.
        ASSERT_FALSE(answers.empty());
        uint32_t result = 0;
        // The result is the word at 16 in the join's answer, read directly because the rest of the
        // answer is not examined here.
        memcpy(&result, answers.back().data() + 16, 4);
        EXPECT_EQ(result, c.result);
    }
    logic_->loginType = 1;
}

// Both rows meet the same 401 from the portal, and both must report it. Only the refused join ends
// the session; a join by name that fails in its search step leaves the user signed in.
TEST_F(PortalRequestTest, ARefusedJoinSignsOutButARefusedNameSearchDoesNot) {
    struct Case {
        const char *name;
        std::vector<uint8_t> record;
        size_t signOuts;
    };
    const Case cases[] = {
        {"join refused", JoinRecord(5, "c1", "", ""), 1},
        {"the name search refused", JoinRecord(6, "Ann", "", ""), 0},
    };
    size_t ends = 0, logOuts = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The credentials belong to nobody in the test, so the portal refuses every request of the
        // row, the log-out included.
        ASSERT_TRUE(portal_.SetScenario(R"({"auth":["someone","else"],"actions":{}})"));
        const size_t before = Count(APP_INTERNALEVENT_USER_SIGNED_OUT);
        Send(c.record);
        WaitForThreadEnds(++ends);
        Drain();
        if (c.signOuts != 0) {
            // The sign-out ends the portal session too: a log-out request.
            WaitForThreadEnds(++ends);
            Drain();
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        logOuts += c.signOuts;
        // After the second row the log-outs must still number one, which would fail if the refused
        // search had started another.
        EXPECT_EQ(CountAnswersOfType(answers, 9), logOuts);
        const std::vector<uint8_t> &mine = LastAnswerNotOfType(answers, 9);
        // Both answers have the join layout of 24 bytes, although the second row was refused
        // before any join was sent.
        ASSERT_EQ(mine.size(), 24u);
        int32_t http = 0;
        memcpy(&http, mine.data() + 8, 4);
        EXPECT_EQ(http, 401);
        EXPECT_EQ(Count(APP_INTERNALEVENT_USER_SIGNED_OUT), before + c.signOuts);
        portal_.Requests();
    }
}

// The caller's records of the requests on the current conference.
std::vector<uint8_t> CurrentRecord(uint32_t type, const char *conference, const char *pin, uint32_t recorder = 0,
                                   uint8_t flag = 0) {
    // One buffer length serves all of these types. The layout that reaches furthest is that of 64,
    // whose PIN starts at 202 and ends at 219 if it has the usual 17 bytes, so 224 bytes are
    // enough.
    std::vector<uint8_t> out(224, 0);
    PutU32(&out, 0, type);
    PutU32(&out, 4, 800 + type);
    switch (type) {
    case 29:
    case 31:
        // These two types lock and unlock the current conference, so the conference argument is
        // not used for them. Only the PIN is filled in.
        Put(&out, 137, pin);
        break;
    case 64:
        // The recorder prefix follows the conference at 8 + 129 = 137 and takes 64 bytes. The
        // webcast flag is the single byte at 201, and the PIN starts directly behind it.
        Put(&out, 8, conference);
        Put(&out, 137, "rec");
        out[201] = flag;
        Put(&out, 202, pin);
        break;
    case 65:
    case 66:
    case 67:
        Put(&out, 8, conference);
        // The recorder is a four-byte number, so it stands at 140 and not directly behind the
        // conference, which ends at 137. A recorder of 0 means that the caller names none.
        PutU32(&out, 140, recorder);
        Put(&out, 144, pin);
        break;
    case 68:
        Put(&out, 8, conference);
        break;
    case 77:
    case 79:
        // The one-byte flag pushes the following fields up by one against the default layout: the
        // PIN stands at 9 and the conference at 9 + 17 = 26.
        out[8] = flag;
        Put(&out, 9, pin);
        Put(&out, 26, conference);
        break;
    // The PIN has 17 bytes, so the conference follows at 8 + 17 = 25. Type 52 comes here too, but
    // with both texts empty, which leaves its record with nothing but the two header words.
    default:  // 76, 78, 80
        Put(&out, 8, pin);
        Put(&out, 25, conference);
        break;
    }
    return out;
}

// Where a request names no conference, the kept identifier is used, and where none is kept it is
// asked from the portal first. The recording requests settle their recorder in the same way. Each
// row gives the requests in order, so a needless or a missing first step fails.
TEST_F(PortalRequestTest, CurrentConferenceRequestsSettleTheConferenceFirst) {
    const std::string idAnswer = Element("GetConferenceIDResponse", {{"conferenceID", "c-42"}}, 0);
    const std::string fault =
        R"({"status":500,"fault":{"detail":null,"faultstring":"You are not an owner of room c1"}})";
    const std::string participants =
        Element("GetParticipantsResponse", {{"total", "1"}, {"recorderID", "77"}}, 0);
    // The words are pairs of an offset and a value, since the answers differ in length and in what
    // follows the common 16 bytes. Before and after each request the kept identifier is part of
    // the row, because some requests store what they fetched.
    struct Case {
        const char *name;
        std::vector<uint8_t> record;
        const char *kept;     // the conference identifier kept before
        const char *version;  // the portal's
        std::vector<std::pair<std::string, std::string>> actions;  // the portal's answers
        std::vector<std::string> elements;  // the requests the portal received, in order
        const char *path;
        std::vector<std::pair<std::string, std::string>> fields;  // of the last request
        size_t answerLength;
        std::vector<std::pair<size_t, uint32_t>> words;  // u32 in the answer
        const char *keptAfter;
    };
    // The caller's conference wins over the kept one: "c9" is sent although "c-1" is kept, and it
    // is not stored. If the first step fails, the second is not sent: the unlock reports the
    // fetch's 500 and 1010, and the stop without a recorder reports 1001. Lock and unlock report 0
    // when done, the others 1000.
    const Case cases[] = {
        {"the identifier, kept", CurrentRecord(52, "", ""), "", "3.0.1", {{"GetConferenceIDRequest", idAnswer}},
         {"GetConferenceIDRequest"}, "/services/v1_1/TalvoPortalUserService", {}, 152, {{16, 1000}}, "c-42"},
        {"an identifier kept is not replaced", CurrentRecord(52, "", ""), "c-1", "3.0.1",
         {{"GetConferenceIDRequest", idAnswer}}, {"GetConferenceIDRequest"}, "/services/v1_1/TalvoPortalUserService",
         {}, 152, {{16, 1000}}, "c-1"},
        {"lock: the identifier asked first, on the plain service of a 2.1 portal", CurrentRecord(29, "", "99"), "",
         "2.1.5", {{"GetConferenceIDRequest", idAnswer}, {"LockRoomRequest", Ok("LockRoomResponse")}},
         {"GetConferenceIDRequest", "LockRoomRequest"}, "/services/TalvoPortalUserService",
         {{"roomID", "c-42"}, {"moderatorPIN", "99"}}, 20, {{16, 0}}, "c-42"},
        {"unlock with the kept identifier", CurrentRecord(31, "", ""), "c-1", "3.0.1",
         {{"UnlockRoomRequest", Ok("UnlockRoomResponse")}}, {"UnlockRoomRequest"},
         "/services/v1_1/TalvoPortalUserService", {{"roomID", "c-1"}}, 20, {{16, 0}}, "c-1"},
        {"no identifier: no unlock, the fetch's error", CurrentRecord(31, "", ""), "", "3.0.1",
         {{"GetConferenceIDRequest", fault}}, {"GetConferenceIDRequest"}, "/services/v1_1/TalvoPortalUserService", {},
         20, {{8, 500}, {16, 1010}}, ""},
        {"start recording in the request's conference", CurrentRecord(64, "c9", "12", 0, 1), "c-1", "3.0.1",
         {{"StartRecordingRequest", Element("StartRecordingResponse", {}, 0)}}, {"StartRecordingRequest"},
         "/services/v1_1/TalvoPortalUserService",
         {{"conferenceID", "c9"}, {"recorderPrefix", "rec"}, {"webcast", "true"}}, 20, {{16, 1000}}, "c-1"},
        {"pause: the recorder asked first", CurrentRecord(65, "c9", "12"), "", "3.0.1",
         {{"GetParticipantsRequest", participants}, {"PauseRecordingRequest", Element("PauseRecordingResponse", {}, 0)}},
         {"GetParticipantsRequest", "PauseRecordingRequest"}, "/services/v1_1/TalvoPortalUserService",
         {{"conferenceID", "c9"}, {"recorderID", "77"}, {"moderatorPIN", "12"}}, 20, {{16, 1000}}, ""},
        {"resume with the caller's recorder", CurrentRecord(66, "c9", "", 5), "", "3.0.1",
         {{"ResumeRecordingRequest", Element("ResumeRecordingResponse", {}, 0)}}, {"ResumeRecordingRequest"},
         "/services/v1_1/TalvoPortalUserService", {{"recorderID", "5"}}, 20, {{16, 1000}}, ""},
        {"stop without a recorder: not sent", CurrentRecord(67, "c9", ""), "", "3.0.1",
         {{"GetParticipantsRequest", Element("GetParticipantsResponse", {{"total", "0"}}, 0)}},
         {"GetParticipantsRequest"}, "/services/v1_1/TalvoPortalUserService", {}, 20, {{16, 1001}}, ""},
        {"the recorder", CurrentRecord(68, "", ""), "c-1", "3.0.1", {{"GetParticipantsRequest", participants}},
         {"GetParticipantsRequest"}, "/services/v1_1/TalvoPortalUserService",
         {{"conferenceID", "c-1"}, {"Filter/limit", "1"}}, 156, {{16, 1000}, {20, 77}}, "c-1"},
        {"drop all", CurrentRecord(76, "c9", "7"), "", "2.1.5",
         {{"disconnectConferenceAllRequest", Ok("disconnectConferenceAllResponse")}},
         {"disconnectConferenceAllRequest"}, "/services/TalvoPortalUserService", {{"conferenceID", "c9"}}, 20,
         {{16, 1000}}, ""},
        {"mute all on the server", CurrentRecord(77, "", "7", 0, 1), "c-1", "3.0.1",
         {{"muteAudioServerAllRequest", Ok("muteAudioServerAllResponse")}}, {"muteAudioServerAllRequest"},
         "/services/v1_1/TalvoPortalUserService", {{"conferenceID", "c-1"}, {"muteState", "true"}}, 24,
         {{16, 1}, {20, 1000}}, "c-1"},
        {"silence all", CurrentRecord(78, "c9", ""), "", "3.0.1",
         {{"muteAudioClientAllRequest", Ok("muteAudioClientAllResponse")}}, {"muteAudioClientAllRequest"},
         "/services/v1_1/TalvoPortalUserService", {{"conferenceID", "c9"}}, 20, {{16, 1000}}, ""},
        {"privacy on the server", CurrentRecord(79, "c9", "", 0, 0), "", "3.0.1",
         {{"muteVideoServerAllRequest", Ok("muteVideoServerAllResponse")}}, {"muteVideoServerAllRequest"},
         "/services/v1_1/TalvoPortalUserService", {{"muteState", "false"}}, 24, {{16, 0}, {20, 1000}}, ""},
        {"privacy on all clients, a versioned portal named once", CurrentRecord(80, "c9", ""), "", "3.0.1",
         {{"muteVideoClientAllRequest", Ok("muteVideoClientAllResponse")}}, {"muteVideoClientAllRequest"},
         "/services/v1_1/TalvoPortalUserService", {{"conferenceID", "c9"}}, 20, {{16, 1000}}, ""},
    };
    const uint32_t previous = logic_->state.load();
    // The requests of this table belong to the current conference, so the logic is set to be in
    // one for the whole loop.
    logic_->state = APP_STATE_JOINED;
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string actions;
        for (const auto &[action, answer] : c.actions) {
            actions += (actions.empty() ? "" : ",") + keltest::PortalJson(action) + ":" + answer;
        }
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{" + actions + "}}"));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, c.version));
        // The old identifier is removed before the row's own is stored, because one that is
        // already kept is not replaced by a later one, as the second row shows. An empty text then
        // means that none is kept.
        AppLogicClearPortalConferenceId(logic_);
        AppLogicKeepPortalConferenceId(logic_, c.kept);
        Send(c.record);
        WaitForThreadEnds(++ends);
        ExpectRequests(c.elements, c.path, c.fields);
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), c.answerLength);
        uint32_t head[4];
        memcpy(head, answers.back().data(), sizeof head);
        // The answer must name the caller's request and not the step before it: a lock that had to
        // fetch the identifier answers as 29 and not as 52.
        EXPECT_EQ(head[0], c.record[0]);
        EXPECT_EQ(head[3], 800u + c.record[0]);
        for (const auto &[at, word] : c.words) {
            uint32_t value = 0;
            memcpy(&value, answers.back().data() + at, 4);
            // In the 24-byte answers the word at 16 holds a flag of one byte, so only its low byte
            // is compared, and the result has moved to 20. All other words are compared whole.
            EXPECT_EQ(value & (c.answerLength == 24 && at == 16 ? 0xffu : 0xffffffffu), word) << at;
        }
        // The identifier follows the result at 20. It is the portal's "c-42" even in the row that
        // keeps "c-1", so the answer reports what was fetched while the kept identifier stays.
        if (c.answerLength == 152 && c.words[0].second == 1000) {
            EXPECT_STREQ(reinterpret_cast<const char *>(answers.back().data() + 20), "c-42");
        }
        char kept[129];
        // Reading the identifier back shows both effects: that a fetched one was stored for the
        // next request, and that a conference named by the caller was not.
        AppLogicGetPortalConferenceId(logic_, kept, sizeof kept);
        EXPECT_STREQ(kept, c.keptAfter);
    }
    logic_->state = previous;
}

// The request is repeated only while the fault says that the endpoint is not bound and the manager
// status is 2. The tries end at success or after the sixth, and the caller gets one answer for all
// of them.
TEST_F(PortalRequestTest, EndpointDetailsAreToldAgainUntilTheEndpointIsBound) {
    // A copy of the present timings is changed, so that only the pause between the tries differs
    // and the other values stay as they were.
    AppLogicTimings_ quick = *AppLogicGetTimings();
    quick.endpointDetailsRound = 1000000;  // 1 ms between the tries
    AppLogicSetTimings_(&quick);
    const std::string unbound =
        R"({"status":500,"fault":{"detail":"EndpointNotBoundFault","faultstring":"Endpoint not bound to the user requesting the operation"}})";
    const std::string told = Ok("SetEndpointDetailsResponse");
    struct Case {
        const char *name;
        uint32_t managerStatus;
        std::vector<std::string> answers;  // in turn, the last repeats
        size_t tries;
        uint32_t result;
    };
    // The second and the last row script the same fault and differ only in the manager status, 1
    // and 2, which makes the difference between one try and six. In the third row two faults and a
    // success give three tries and the result 1000.
    const Case cases[] = {
        {"told at once", 2, {told}, 1, 1000},
        {"not bound while the manager is not connected: once", 1, {unbound}, 1, 1019},
        {"bound at the third try", 2, {unbound, unbound, told}, 3, 1000},
        {"never bound: six tries in all", 2, {unbound}, 6, 1019},
    };
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string list;
        for (const std::string &a : c.answers) {
            list += (list.empty() ? "" : ",") + a;
        }
        // The answers are given as a list, taken one for each try. Its last entry repeats, so a
        // single fault is enough for all six tries.
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"SetEndpointDetails\":[" + list + "]}}"));
        logic_->managerStatus = c.managerStatus;
        // {type, reserved, reserved, request identifier, endpoint[256]}.
        std::vector<uint8_t> record(16 + 256, 0);
        // This record keeps its request identifier at 12 and not at 4. The 1 at offset 4 is there
        // to be noticed: it would come back in the answer if the wrong word were read.
        PutU32(&record, 0, 72);
        PutU32(&record, 4, 1);  // not the request identifier
        PutU32(&record, 12, 44);
        Put(&record, 16, "eid-1");
        Send(record);
        // All tries run on the same thread, so the count grows by one for a row, even for the one
        // with six requests.
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), c.tries);
        // A repeated try has to carry the endpoint identifier again and use the same service as
        // the first.
        for (const keltest::PortalRequest &r : requests) {
            EXPECT_EQ(r.path, "/services/v1_1/TalvoPortalUserService");
            EXPECT_EQ(r.Field("EID"), "eid-1");
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        Answer20 a;
        ASSERT_EQ(answers.back().size(), sizeof a);
        memcpy(&a, answers.back().data(), sizeof a);
        EXPECT_EQ(a.type, 72u);
        EXPECT_EQ(a.requestId, 44u);
        EXPECT_EQ(a.result, c.result);
    }
    logic_->managerStatus = 0;
    AppLogicSetTimings_(nullptr);
}

// A guest session's endpoint details and raised hand speak for the guest:
// on the guest service, under the guest's identifier and name, without the
// user's credentials; the user's own session keeps the user service.
TEST_F(PortalRequestTest, AGuestSessionSpeaksForItsGuestOnTheGuestService) {
    // One scenario answers all three actions, so the rows can change only the session's kind and
    // the record.
    ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"SetEndpointDetails\":" + Ok("SetEndpointDetailsResponse") +
                                    ",\"RaiseHandRequest\":" + Ok("RaiseHandResponse") +
                                    ",\"UnraiseHandRequest\":" + Ok("UnraiseHandResponse") + "}}"));
    // In a guest session the portal's address and the name come from the last sign-in. They are
    // set here by hand, because the test does not sign a guest in.
    snprintf(logic_->lastSignIn.portalAddress, sizeof logic_->lastSignIn.portalAddress, "%s", portal_.Base().c_str());
    snprintf(logic_->lastSignIn.userName, sizeof logic_->lastSignIn.userName, "%s", "Gus Guest");
    logic_->guestId = 42;
    std::vector<uint8_t> details(16 + 256, 0);
    PutU32(&details, 0, 72);
    PutU32(&details, 12, 44);
    Put(&details, 16, "eid-1");
    // The record of the hand is nine bytes: the type, the request identifier at 4 and one byte at
    // 8 that is 1 to raise and 0 to lower. The second record is a copy in which only that byte
    // changes.
    std::vector<uint8_t> raise(9, 0);
    PutU32(&raise, 0, 71);
    PutU32(&raise, 4, 45);
    raise[8] = 1;
    std::vector<uint8_t> lower = raise;
    lower[8] = 0;
    // The record is a reference, so the vectors above have to live as long as the table does. Both
    // kinds of record keep their request identifier in a different place, which is why the
    // expected one is written out.
    struct Case {
        const char *name;
        bool guest;
        const std::vector<uint8_t> &record;
        std::string request, path;
        std::vector<std::pair<std::string, std::string>> fields;
        size_t answerLength;
        uint32_t requestId;
    } const cases[] = {
        {"guest's endpoint details", true, details, "SetEndpointDetailsRequest", "/services/TalvoPortalGuestService",
         {{"guestID", "42"}, {"EID", "eid-1"}}, 20, 44},
        {"guest raises the hand", true, raise, "RaiseHandRequest", "/services/TalvoPortalGuestService",
         {{"guestID", "42"}, {"username", "Gus Guest"}}, 16, 45},
        {"guest lowers the hand", true, lower, "UnraiseHandRequest", "/services/TalvoPortalGuestService",
         {{"guestID", "42"}, {"username", "Gus Guest"}}, 16, 45},
        {"user's endpoint details", false, details, "SetEndpointDetailsRequest",
         "/services/v1_1/TalvoPortalUserService", {{"EID", "eid-1"}}, 20, 44},
    };
    // A hand is raised only in a conference.
    const auto previous = logic_->state.load();
    logic_->state = APP_STATE_JOINED;
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The user's row comes last, while the guest's identifier and name are still set. It shows
        // that the mode alone decides who is spoken for, not the data left from a guest.
        logic_->guestMode = c.guest;
        Send(c.record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].request, c.request);
        EXPECT_EQ(requests[0].path, c.path);
        // The header must be there for the user and missing for the guest, so the check works in
        // both directions.
        EXPECT_EQ(requests[0].HasHeader("Authorization"), !c.guest);
        for (const auto &[name, value] : c.fields) {
            EXPECT_EQ(requests[0].Field(name), value) << name;
        }
        if (!c.guest) {
            EXPECT_FALSE(requests[0].HasField("guestID"));
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        // The endpoint details answer 20 bytes and the hand 16, which leaves no room for a result.
        // Only the four common words are therefore read below.
        ASSERT_EQ(answers.back().size(), c.answerLength);
        uint32_t head[4];
        memcpy(head, answers.back().data(), sizeof head);
        EXPECT_EQ(head[3], c.requestId);
        EXPECT_EQ(head[2], 200u);
    }
    logic_->guestMode = false;
    logic_->state = previous;
}

// The search goes to a real proxy with a wrong password and is refused there. It must then succeed
// without the proxy, and the caller must see only the good answer.
TEST_F(PortalRequestTest, ASearchTheWebProxyRefusesIsRetriedDirectly) {
    keltest::TestSquid squid;
    keltest::TestSquid::Options options;
    options.basic = true;  // our credentials are wrong: the proxy refuses (407)
    std::string why;
    ASSERT_TRUE(squid.Start(options, &why)) << why;
    ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"SearchRequest\":" +
                                    Element("SearchResponse", {{"total", "1"}}, 1) + "}}"));
    AppConfigurationSetProxySettings(&appConfig, 0x20 | 0x800);
    // The proxy runs on this machine under a port known only after its start, so the settings can
    // be stored only now.
    AppConfigurationSetWebProxyAddress(&appConfig, "127.0.0.1");
    AppConfigurationSetWebProxyPort(&appConfig, std::to_string(squid.Port()).c_str());
    AppConfigurationSetWebProxyUsername(&appConfig, "ann");
    AppConfigurationSetWebProxyPassword(&appConfig, "wrong");
    // The remembered state of the proxy's use is cleared, so the value checked after the search
    // can come only from this search.
    KcsoapResetSoapWebProxyUsageStatus();
    keltest::LogCapture log("info@App");
    std::vector<uint8_t> record(152, 0);
    PutU32(&record, 0, 12);
    PutU32(&record, 12, 10);
    Send(record);
    // One thread end is awaited for both attempts, since the second one is made on the thread of
    // the first.
    WaitForThreadEnds(1);
    EXPECT_EQ(KcsoapGetSoapWebProxyUsageStatus_(), 2u);
    const auto answers = recorder_.Answers();
    ASSERT_EQ(answers.size(), 1u);
    PageAnswer page;
    // The answer has the ordinary page layout, with no mark of the first attempt; that it was
    // repeated can be seen only in the log and in the proxy state.
    memcpy(&page, answers[0].data(), sizeof page);
    EXPECT_EQ(page.result, 1000u);
    EXPECT_EQ(page.count, 1u);
    bool retried = false;
    for (const keltest::LogText &t : log.Texts()) {
        retried = retried || t.message == "Search Request failed using web proxy and successful without web-proxy";
    }
    EXPECT_TRUE(retried);
    // Only the direct request reached the portal.
    const auto requests = portal_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy adds a Via header to what it passes on, so its absence shows that the request came
    // directly.
    EXPECT_FALSE(requests[0].HasHeader("Via"));
}

// These answers are fixed records with texts at set offsets, and each text has a limit of its own.
// The rows state offset and text, so both the position and the cut of a value that is too long are
// checked.
TEST_F(PortalRequestTest, PublishingRequestsAnswerTheirTexts) {
    // Texts and flags are kept apart because a flag is a single byte. An empty name in sent means
    // that the row has no request field to compare.
    struct Case {
        uint32_t type;
        const char *action;
        std::string answer;
        size_t answerLength;
        std::vector<std::pair<size_t, std::string>> texts;  // offset, text in the answer
        std::vector<std::pair<size_t, uint8_t>> flags;      // offset, byte in the answer
        std::pair<std::string, std::string> sent;           // a field of the request
    };
    // Values that are too long are cut to their field: the 20 digits of the extension to 16, and
    // the PIN "123456" to "1234". The access options are placed by their name and not by their
    // order, since the address comes last from the portal and stands first, at 24. For the
    // recording profiles, byte 20 holds 2, the entries received, and not the portal's total of 17;
    // each takes 128 bytes, so the second starts at 24 + 128 = 152.
    const Case cases[] = {
        {45, "GetWebcastURLRequest",
         Element("GetWebcastURLResponse", {{"webCastURL", "https://w.test/1"}, {"hasWebCastPIN", "true"}}, 0), 280,
         {{20, "https://w.test/1"}}, {{277, 1}}, {"roomID", "r1"}},
        {62, "GetModeratorURLWithTokenRequest",
         Element("GetModeratorURLWithTokenResponse", {{"moderatorURL", "https://m.test/2"}, {"hasModeratorPIN", "false"}},
                 0),
         280, {{20, "https://m.test/2"}}, {{277, 0}}, {"roomID", "r1"}},
        {51, "GetInviteContentRequest",
         Element("GetInviteContentResponse", {{"content", "Join & talk"}, {"subject", "Meet"}}, 0), 3020,
         {{20, "Join & talk"}, {1520, "Meet"}}, {}, {"roomID", "r1"}},
        {63, "GetRoomAccessOptionsRequest",
         Element("RoomAccessOptionsResponse",
                 {{"RoomAccessOption", "[[\"accessOption\",\"extension\"],[\"value\",\"12345678901234567890\"]]"},
                  {"RoomAccessOption", "[[\"accessOption\",\"dial-in-Number\"],[\"value\",\"+1 555 0100\"]]"},
                  {"RoomAccessOption", "[[\"accessOption\",\"PIN\"],[\"value\",\"123456\"]]"},
                  {"RoomAccessOption", "[[\"accessOption\",\"roomURL\"],[\"value\",\"https://r.test/k\"]]"}},
                 0),
         320, {{24, "https://r.test/k"}, {281, "1234567890123456"}, {298, "1234"}, {303, "+1 555 0100"}}, {{20, 0}},
         {"roomID", "r1"}},
        {69, "GetRecordingProfilesRequest",
         Element("GetRecordingProfilesResponse",
                 {{"total", "17"},
                  {"recorder", "[[\"recorderPrefix\",\"p0\"],[\"description\",\"first\"]]"},
                  {"recorder", "[[\"recorderPrefix\",\"p1\"],[\"description\",\"second\"]]"}},
                 0),
         2072, {{24, "p0"}, {88, "first"}, {152, "p1"}, {216, "second"}}, {{20, 2}, {21, 0}}, {"", ""}},
        {50, "CreateScheduledRoomRequest",
         Element("CreateScheduledRoomResponse",
                 {{"extension", "12345678901234567890"}, {"pin", "123456"}, {"inviteContent", "Come"},
                  {"roomURL", "https://r.test/x"}},
                 0),
         3300, {{20, "1234567890123456"}, {37, "1234"}, {42, "Come"}, {3042, "https://r.test/x"}}, {},
         {"setPIN", "true"}},
    };
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{" + keltest::PortalJson(c.action) + ":" + c.answer + "}}"));
        std::vector<uint8_t> record = Record(c.type, 31, "r1");
        // This request names no room, so its record is built anew: the two header words and one
        // byte at 8. That byte set to 1 must arrive as "true" in setPIN.
        if (c.type == 50) {
            record.assign(9, 0);
            PutU32(&record, 0, 50);
            PutU32(&record, 4, 31);
            record[8] = 1;
        }
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/services/v1_1/TalvoPortalUserService");
        if (!c.sent.first.empty()) {
            EXPECT_EQ(requests[0].Field(c.sent.first), c.sent.second);
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), c.answerLength);
        const uint8_t *a = answers.back().data();
        uint32_t head[5];
        memcpy(head, a, sizeof head);
        EXPECT_EQ(head[0], c.type);
        EXPECT_EQ(head[3], 31u);
        EXPECT_EQ(head[4], 1000u);
        for (const auto &[at, text] : c.texts) {
            // The comparison runs to the terminating zero, so it also proves that a cut text ends
            // where its field does and does not run into the next one.
            EXPECT_STREQ(reinterpret_cast<const char *>(a + at), text.c_str()) << at;
        }
        for (const auto &[at, flag] : c.flags) {
            EXPECT_EQ(a[at], flag) << at;
        }
    }
}

// The requests run with the log captured, and the log is searched only after the last of them. The
// new password must reach the portal whole and yet appear in no message.
TEST_F(PortalRequestTest, AccountRequestsAnswerWithoutLoggingTheNewPassword) {
    // A null address means that the answer is the plain 20 bytes. Otherwise it is 280 bytes long
    // and carries the text directly behind the result.
    struct Case {
        uint32_t type;
        const char *action;
        std::string answer;
        const char *version;
        const char *path;
        size_t answerLength;
        std::pair<std::string, std::string> sent;  // a field of the request (none: empty name)
        const char *address;                       // at 20 of a 280-byte answer
    };
    // The two rows of type 73 differ only in the version: 3.0.1 leads to the v1_1 service and
    // 2.0.3 to the plain one. The password change stays on the plain service even with 3.0.1.
    const Case cases[] = {
        {42, "UpdatePasswordRequest", Element("UpdatePasswordResponse", {{"OK", "OK"}}, 0), "3.0.1",
         "/services/TalvoPortalUserService", 20, {"password", "n3w<pass>"}, nullptr},
        {73, "LogoutAllOtherSessionsRequest", Element("LogoutAllOtherSessionsResponse", {{"OK", "OK"}}, 0), "3.0.1",
         "/services/v1_1/TalvoPortalUserService", 20, {"", ""}, nullptr},
        {73, "LogoutAllOtherSessionsRequest", Element("LogoutAllOtherSessionsResponse", {{"OK", "OK"}}, 0), "2.0.3",
         "/services/TalvoPortalUserService", 20, {"", ""}, nullptr},
        {75, "GetChangePasswordHtmlUrlWithTokenRequest",
         Element("GetChangePasswordHtmlUrlWithTokenResponse", {{"changePasswordHtmlUrlWithToken", "https://p.test/pw?t=1"}},
                 0),
         "3.0.1", "/services/v1_1/TalvoPortalUserService", 280, {"", ""}, "https://p.test/pw?t=1"},
    };
    // The capture starts before the first request and takes in the debug level, where a
    // written-out request would show.
    keltest::LogCapture log("debug@App");
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{" + keltest::PortalJson(c.action) + ":" + c.answer + "}}"));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, c.version));
        // Only the password change has a body, a text field of 257 bytes behind the head. The
        // other two types consist of the head alone.
        std::vector<uint8_t> record(c.type == 42 ? 8 + 257 : 8, 0);
        PutU32(&record, 0, c.type);
        PutU32(&record, 4, 12);
        if (c.type == 42) {
            Put(&record, 8, "n3w<pass>");
        }
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        if (!c.sent.first.empty()) {
            EXPECT_EQ(requests[0].Field(c.sent.first), c.sent.second);
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), c.answerLength);
        uint32_t head[5];
        memcpy(head, answers.back().data(), sizeof head);
        EXPECT_EQ(head[0], c.type);
        EXPECT_EQ(head[3], 12u);
        EXPECT_EQ(head[4], 1000u);
        if (c.address != nullptr) {
            EXPECT_STREQ(reinterpret_cast<const char *>(answers.back().data() + 20), c.address);
        }
    }
    // Only the beginning "n3w" is searched for. The whole password has angle brackets, which are
    // escaped in a request's text, so a search for the plain form would miss it there.
    for (const keltest::LogText &t : log.Texts()) {
        EXPECT_EQ(t.message.find("n3w"), std::string::npos) << t.message;
    }
}

// The answer has a fixed number of places for login attempts, and the portal sends one too many.
// The texts before and after them must still be in their places.
TEST_F(PortalRequestTest, WelcomeBannerCarriesTheLastAttempts) {
    // The text opens a list that is closed only after the loop. As it begins with a bracket,
    // Element takes it over as a nested element and does not quote it.
    std::string content = "[[\"welcomeBannerText\",\"Welcome & hello\"]";
    for (int i = 0; i < 6; ++i) {  // one more than the answer holds
        content += ",[\"LoginAttempt\",[[\"result\",\"r" + std::to_string(i) + "\"],[\"sourceIPAddress\",\"192.0.2." +
                   std::to_string(i) + "\"],[\"attemptTime\",\"t" + std::to_string(i) + "\"]]]";
    }
    content += ",[\"welcomeBannerPasswordExpiryDate\",\"2027-01-01\"]]";
    ASSERT_TRUE(portal_.SetScenario(
        "{\"actions\":{\"GetPortalFeaturesRequest\":" +
        Element("getLoginAndWelcomeBannerResponse",
                {{"loginBannerText", "Authorised use only"}, {"WelcomeBannerContent", content}}, 0) +
        "}}"));
    std::vector<uint8_t> record(8, 0);
    PutU32(&record, 0, 61);
    PutU32(&record, 4, 3);
    Send(record);
    WaitForThreadEnds(1);
    const std::vector<keltest::PortalRequest> requests = portal_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/services/v1_1/TalvoPortalUserService");
    const auto answers = recorder_.Answers();
    ASSERT_EQ(answers.size(), 1u);
    // The length covers the head and five attempts of 192 bytes: 4184 + 5 * 192 = 5144.
    ASSERT_EQ(answers[0].size(), 5144u);
    const uint8_t *a = answers[0].data();
    const auto text = [a](size_t at) { return std::string(reinterpret_cast<const char *>(a + at)); };
    uint32_t type = 0, count = 0, result = 0;
    memcpy(&type, a, 4);
    // This answer has its count and result behind the texts, at 4176 and 4180, and not at 16 like
    // the other answers, where the first banner text begins.
    memcpy(&count, a + 4176, 4);
    memcpy(&result, a + 4180, 4);
    EXPECT_EQ(type, 61u);
    EXPECT_EQ(result, 1000u);
    EXPECT_EQ(text(16), "Authorised use only");
    // Each of the two banner texts has 2048 bytes: 16 + 2048 = 2064, and 2064 + 2048 = 4112 for
    // the expiry date.
    EXPECT_EQ(text(2064), "Welcome & hello");
    EXPECT_EQ(text(4112), "2027-01-01");
    // The sixth attempt is dropped. This has to hold before the fifth entry is read below.
    ASSERT_EQ(count, 5u);
    // The fifth entry starts at 4184 + 4 * 192 = 4952 and holds result, address and time at steps
    // of 64. Finding "r4" there shows that the first five were kept in the portal's order; had the
    // first been dropped instead, it would be "r5".
    EXPECT_EQ(text(4184 + 4 * 192), "r4");
    EXPECT_EQ(text(4184 + 4 * 192 + 64), "192.0.2.4");
    EXPECT_EQ(text(4184 + 4 * 192 + 128), "t4");
}

// The log-out is the request that a sign-out itself sends. A refused one must therefore only be
// reported, since treating it like other refusals would lead from the log-out to a new sign-out.
TEST_F(PortalRequestTest, LogOutUsesTheTokenOfItsMomentAndARefusalSignsNobodyOut) {
    strcpy(logic_->endpointId, "ep-1");
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-1"));
    struct Case {
        const char *name;
        const char *auth;  // what the portal takes
        int32_t httpStatus;
        uint32_t result;
    };
    // In the first row the portal takes only the endpoint with its token, so the success proves
    // that the token and not the password was used. The second takes nobody the client knows.
    const Case cases[] = {
        {"the endpoint with its token", R"(["ep-1","tok-1"])", 200, 1000},
        {"refused", R"(["someone","else"])", 401, 1001},
    };
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario(std::string("{\"auth\":") + c.auth + ",\"actions\":{\"LogoutRequest\":" +
                                        Element("LogOutResponse", {{"OK", "OK"}}, 0) + "}}"));
        // The record is the bare head with a request identifier of 0.
        std::vector<uint8_t> record(8, 0);
        PutU32(&record, 0, 9);
        Send(record);
        WaitForThreadEnds(++ends);
        // Events that the refusal might have raised are worked off first, so that the counts below
        // would include them.
        Drain();
        const auto answers = recorder_.Answers();
        // One answer for each row also shows that the refusal was not followed by a second
        // log-out.
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), 20u);
        Answer20 a;
        memcpy(&a, answers.back().data(), sizeof a);
        EXPECT_EQ(a.type, 9u);
        EXPECT_EQ(a.httpStatus, c.httpStatus);
        EXPECT_EQ(a.result, c.result);
        portal_.Requests();
    }
    EXPECT_EQ(Count(APP_INTERNALEVENT_USER_SIGNED_OUT), 0u);
}

}  // namespace
