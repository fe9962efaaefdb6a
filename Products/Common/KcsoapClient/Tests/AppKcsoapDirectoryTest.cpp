// The directory, contact and room operations against the fake portal: the
// envelope each one sends as the portal reads it, the answer read back into
// the record, paging, the OK rules and the fault string of a refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Common/KcsoapClient/AppKcsoapDirectory.h"
#include "Products/Common/KcsoapClient/Tests/AppKcsoapTestSupport.h"

namespace {

using kcsoaptest::Actions;
using kcsoaptest::Answer;
using kcsoaptest::FaultAnswer;
using kcsoaptest::Fields;
using kcsoaptest::Ok;
using kcsoaptest::kUserNs;
using kcsoaptest::kV1Ns;

// Holds the characters that XML treats specially: apostrophe, ampersand, double quote and angle
// brackets. It is used as the search query and the room name, and the portal must read it back
// unchanged.
const char kAwkward[] = "O'Brien & \"Co\" <x>";

// One directory entity as a JSON list of name and value pairs. Entity(2) has the id "e2", the name
// "Name 2" and the extension "102". The type word "Member" is read into the record as the number
// 1, which the MyAccount row checks.
std::string Entity(int i) {
    return "[[\"entityID\",\"e" + std::to_string(i) + "\"],[\"EntityType\",\"Member\"],[\"displayName\",\"Name " +
           std::to_string(i) + "\"],[\"extension\",\"" + std::to_string(100 + i) + "\"]]";
}
// A paged answer: total and n entities.
std::string Paged(const std::string &element, int total, int n, const Fields &extra = {}) {
    // The total is written independently of the number of entities that follow, so a row can claim
    // 40 matches and deliver 3.
    Fields fields{{"total", std::to_string(total)}};
    // The extra fields go between the total and the entities, so the GetParticipants row has its
    // recorderID in front of the list.
    fields.insert(fields.end(), extra.begin(), extra.end());
    for (int i = 0; i < n; ++i) {
        fields.emplace_back("Entity", Entity(i));
    }
    return Answer(element, fields);
}

// The request records of the directory operations. Some rows change them just before the call, so
// a run needs an instance of its own; one left over from an earlier row would carry that row's
// changes along.
struct Records {
    RequestSearch_ search{};
    RequestSearchByEntityId_ byId{};
    RequestGetEntityByEntityId_ entity{};
    RequestMyAccount_ account{};
    RequestContact_ contact{};
    RequestDirectCall_ call{};
    RequestInviteToConference_ invite{};
    RequestDropParticipant_ drop{};
    RequestGetParticipants_ participants{};
    RequestCreateRoom_ create{};
    RequestRoom_ room{};
    RequestRoomPin_ pin{};

    Records() {
        search.start = 20;
        search.limit = 10;
        // The two settings are numbers here and words in the envelope: 1 and 1 are expected as
        // "extension" and "DESC", 0 and 0 as "name" and "ASC".
        search.sortBy = 1;
        search.dir = 1;
        std::strcpy(search.query, kAwkward);
        std::strcpy(byId.entityId, "e&1");
        byId.start = 0;
        byId.limit = 0;
        // Filled although the SearchByEntityID row expects no query in its filter: start and limit
        // are all it lists there.
        std::strcpy(byId.query, "q");
        std::strcpy(entity.entityId, "e7");
        std::strcpy(contact.entityId, "c<1>");
        // The entity type decides how the callee is named. With 1 the call sends the entity id and
        // ignores the invite address filled in below; with 3 it sends the address instead.
        call.entityType = 1;
        std::strcpy(call.entityId, "e9");
        std::strcpy(call.inviteAddress, "sip:legacy@example.test");
        // Type 3 again selects the address, so the invitation row expects "invite" and no entityID
        // although both fields are filled.
        invite.entityType = 3;
        std::strcpy(invite.conferenceId, "conf1");
        std::strcpy(invite.entityId, "e5");
        std::strcpy(invite.inviteAddress, "h323:10.0.0.1");
        std::strcpy(drop.conferenceId, "conf1");
        std::strcpy(drop.participantId, "p2");
        std::strcpy(participants.conferenceId, "conf1");
        participants.start = 0;
        // The row for this record also expects the direction "ASC", which nothing here sets: the
        // zero from value initialisation stands for it.
        participants.limit = 5;
        std::strcpy(create.name, kAwkward);
        std::strcpy(create.extension, "555");
        std::strcpy(room.roomId, "r1");
        std::strcpy(pin.roomId, "r2");
        // The same field travels under two names: as "PIN" when the room PIN is created, and as
        // "moderatorPIN" when the room is locked.
        std::strcpy(pin.pin, "12&4");
    }
};

// One row of the table. The action and the request element are separate here because they can
// differ: the invitation is sent under the action InviteToConferenceInput, but its element is
// InviteToConferenceRequest. The namespace is the one expected without a WSDL version.
struct OperationCase {
    const char *name;
    const char *action;
    std::string answer;
    std::function<KelInt32(AppKcsoap_ *, Records *)> run;
    std::string request, ns;
    Fields fields;
    std::function<void(const Records &)> check;
};

// Builds fresh rows on each call, so RunAll can alter its copies without touching a later run.
std::vector<OperationCase> Operations() {
    return {
        {"Search", "SearchRequest", Paged("SearchResponse", 40, 3),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapSearchRequest(c, &r->search); }, "SearchRequest", kUserNs,
         {{"Filter/start", "20"},
          {"Filter/limit", "10"},
          {"Filter/sortBy", "extension"},
          {"Filter/dir", "DESC"},
          {"Filter/query", kAwkward}},
         [](const Records &r) {
             // The total is copied as the portal states it, while the count follows the entities
             // that really arrived: 40 against 3.
             EXPECT_EQ(r.search.total, 40);
             EXPECT_EQ(r.search.count, 3);
             EXPECT_STREQ(r.search.entities[2].entityId, "e2");
             EXPECT_EQ(r.search.resultCode, 1000);
         }},
        {"SearchMyContacts", "SearchMyContactsRequest", Paged("SearchMyContactsResponse", 2, 2),
         [](AppKcsoap_ *c, Records *r) {
             // Overrides the constructor's values, so that this row covers the other word of each
             // setting while the Search row covers the first.
             r->search.sortBy = 0;
             r->search.dir = 0;
             return AppKcsoapSearchMyContactsRequest(c, &r->search);
         },
         "SearchMyContactsRequest", kUserNs,
         {{"Filter/start", "20"},
          {"Filter/limit", "10"},
          {"Filter/sortBy", "name"},
          {"Filter/dir", "ASC"},
          {"Filter/query", kAwkward}},
         [](const Records &r) {
             EXPECT_EQ(r.search.count, 2);
             EXPECT_STREQ(r.search.entities[1].displayName, "Name 1");
         }},
        {"SearchByEntityID", "SearchByEntityIDRequest", Paged("SearchByEntityIDResponse", 5, 5),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapSearchByEntityIdRequest(c, &r->byId); },
         "SearchByEntityIDRequest", kUserNs, {{"entityID", "e&1"}, {"Filter/start", "0"}, {"Filter/limit", "0"}},
         // limit 0: the count starts from the total
         [](const Records &r) {
             EXPECT_EQ(r.byId.total, 5);
             EXPECT_EQ(r.byId.count, 5);
         }},
        {"GetEntityByEntityID", "GetEntityByEntityIDRequest", Paged("GetEntityByEntityIDResponse", 1, 1),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetEntityByEntityIdRequest(c, &r->entity); },
         "GetEntityByEntityIDRequest", kUserNs, {{"entityID", "e7"}},
         [](const Records &r) {
             EXPECT_EQ(r.entity.count, 1);
             EXPECT_STREQ(r.entity.entities[0].extension, "100");
         }},
        {"MyAccount", "MyAccountRequest", Answer("MyAccountResponse", {{"Entity", Entity(4)}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapMyAccountRequest(c, &r->account); }, "MyAccountRequest",
         kUserNs, {},
         [](const Records &r) {
             // MyAccount answers with a single Entity and no total, so the result goes into one
             // entity rather than a list.
             EXPECT_STREQ(r.account.account.entityId, "e4");
             EXPECT_EQ(r.account.account.entityType, 1);
             EXPECT_EQ(r.account.resultCode, 1000);
         }},
        {"AddToMyContacts", "AddToMyContactsRequest", Ok("AddToMyContactsResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapAddToMyContactsRequest(c, &r->contact); },
         "AddToMyContactsRequest", kUserNs, {{"entityID", "c<1>"}},
         [](const Records &r) { EXPECT_EQ(r.contact.resultCode, 1000); }},
        {"RemoveFromMyContacts", "RemoveFromMyContactsRequest", Ok("RemoveFromMyContactsResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapRemoveFromMyContactsRequest(c, &r->contact); },
         "RemoveFromMyContactsRequest", kUserNs, {{"entityID", "c<1>"}},
         [](const Records &r) { EXPECT_EQ(r.contact.resultCode, 1000); }},
        {"DirectCall", "DirectCallRequest", Ok("DirectCallResponse", "whatever"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapDirectCallRequest(c, &r->call); }, "DirectCallRequest",
         kUserNs, {{"entityID", "e9"}}, [](const Records &r) { EXPECT_EQ(r.call.resultCode, 1000); }},
        {"DirectCall to a legacy endpoint", "DirectCallRequest", Ok("DirectCallResponse"),
         [](AppKcsoap_ *c, Records *r) {
             // Turns the same record into a call by address. The entity id is emptied too, which
             // leaves the address as the one usable name of the callee.
             r->call.entityType = 3;
             r->call.entityId[0] = '\0';
             return AppKcsoapDirectCallRequest(c, &r->call);
         },
         "DirectCallRequest", kUserNs, {{"invite", "sip:legacy@example.test"}},
         [](const Records &r) { EXPECT_EQ(r.call.resultCode, 1000); }},
        {"InviteToConference", "InviteToConferenceInput", Ok("InviteToConferenceResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapInviteToConferenceRequest(c, &r->invite); },
         "InviteToConferenceRequest", kUserNs, {{"conferenceID", "conf1"}, {"invite", "h323:10.0.0.1"}},
         [](const Records &r) { EXPECT_EQ(r.invite.resultCode, 1000); }},
        {"DropParticipant", "LeaveConferenceInput", Ok("LeaveConferenceResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapDropParticipantRequest(c, &r->drop); },
         "LeaveConferenceRequest", kV1Ns, {{"conferenceID", "conf1"}, {"participantID", "p2"}},
         [](const Records &r) { EXPECT_EQ(r.drop.resultCode, 1000); }},
        {"GetParticipants", "GetParticipantsRequest", Paged("GetParticipantsResponse", 3, 3, {{"recorderID", "77"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetParticipantsRequest(c, &r->participants); },
         "GetParticipantsRequest", kV1Ns,
         {{"conferenceID", "conf1"}, {"Filter/start", "0"}, {"Filter/limit", "5"}, {"Filter/dir", "ASC"}},
         [](const Records &r) {
             EXPECT_EQ(r.participants.total, 3);
             EXPECT_EQ(r.participants.count, 3);
             // Read from the extra element of the answer; the Paging test checks that the field is
             // 0 when that element is missing.
             EXPECT_EQ(r.participants.recorderId, 77);
         }},
        {"CreateRoom", "CreateRoomRequest", Answer("CreateRoomResponse", {{"Entity", Entity(8)}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapCreateRoomRequest(c, &r->create); }, "CreateRoomRequest",
         kUserNs, {{"name", kAwkward}, {"extension", "555"}},
         [](const Records &r) { EXPECT_STREQ(r.create.room.entityId, "e8"); }},
        {"DeleteRoom", "DeleteRoomRequest", Ok("DeleteRoomResponse", "Failed"),  // OK not examined
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapDeleteRoomRequest(c, &r->room); }, "DeleteRoomRequest",
         kUserNs, {{"roomID", "r1"}}, [](const Records &r) { EXPECT_EQ(r.room.resultCode, 1000); }},
        {"CreateRoomPIN", "CreateRoomPINRequest", Ok("CreateRoomPINResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapCreateRoomPinRequest(c, &r->pin); }, "CreateRoomPINRequest",
         kUserNs, {{"roomID", "r2"}, {"PIN", "12&4"}}, [](const Records &r) { EXPECT_EQ(r.pin.resultCode, 1000); }},
        {"RemoveRoomPIN", "RemoveRoomPINRequest", Ok("RemoveRoomPINResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapRemoveRoomPinRequest(c, &r->room); }, "RemoveRoomPINRequest",
         kUserNs, {{"roomID", "r1"}}, [](const Records &r) { EXPECT_EQ(r.room.resultCode, 1000); }},
        {"LockRoom", "LockRoomRequest", Ok("LockRoomResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLockRoomRequest(c, &r->pin); }, "LockRoomRequest", kUserNs,
         {{"roomID", "r2"}, {"moderatorPIN", "12&4"}}, [](const Records &r) { EXPECT_EQ(r.pin.resultCode, 1000); }},
        {"UnlockRoom without a moderator PIN", "UnlockRoomRequest", Ok("UnlockRoomResponse"),
         [](AppKcsoap_ *c, Records *r) {
             // Without a PIN the moderatorPIN element is left out rather than sent empty, so the
             // room id is the one field expected.
             r->pin.pin[0] = '\0';
             return AppKcsoapUnlockRoomRequest(c, &r->pin);
         },
         "UnlockRoomRequest", kUserNs, {{"roomID", "r2"}}, [](const Records &r) { EXPECT_EQ(r.pin.resultCode, 1000); }},
    };
}

// Adds the table runner to the portal fixture, which supplies the client, the allocator and Aim.
class AppKcsoapDirectoryTest : public kcsoaptest::PortalFixture {
  protected:
    // Runs the whole table against a portal. The versioned flag changes the expectations alone, so
    // the caller must have set the client's WSDL version to match it.
    void RunAll(keltest::FakePortal *portal, bool versioned) {
        // Iterates by value because the expected namespace may be rewritten below.
        for (OperationCase op : Operations()) {
            SCOPED_TRACE(op.name);
            // With a WSDL version the versioned ones and the invitation move
            // to the v1_1 namespace; the plain ones keep it as it stands.
            const std::vector<std::string> plain = {
                "AddToMyContactsRequest", "RemoveFromMyContactsRequest", "DirectCallRequest", "CreateRoomRequest",
                "DeleteRoomRequest",      "CreateRoomPINRequest",        "RemoveRoomPINRequest"};
            // The comparison is by request element, so one entry covers both DirectCall rows.
            // SearchRequest, for example, moves from the user namespace to v1_1, while the rows
            // that already name v1_1 are assigned the same value again.
            if (versioned && std::find(plain.begin(), plain.end(), op.request) == plain.end()) {
                op.ns = kV1Ns;
            }
            // A fatal failure ends RunAll but not the test that called it, so a test with two runs
            // still goes on to the second.
            ASSERT_NO_FATAL_FAILURE(kcsoaptest::RunOperation<Records>(
                portal, &client, op, "/services/v1_1/TalvoPortalUserService", op.request, op.ns));
        }
    }
};

// Both runs use the same service path, although it contains "v1_1". What moves the namespaces
// between them is the WSDL version set on the client.
TEST_F(AppKcsoapDirectoryTest, EveryOperationOverHttpInBothDialects) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    RunAll(&portal, false);
    AppKcsoapSetWsdlVersion(&client, "v1_1");
    RunAll(&portal, true);
}

// Repeats the unversioned run over TLS to show that the transport changes neither the requests nor
// the answers.
TEST_F(AppKcsoapDirectoryTest, EveryOperationOverHttps) {
    keltest::TestCertificates certificates;
    std::string why;
    if (!certificates.Make(&why)) {
        // Certificates that cannot be made are a matter of the machine, not of the client, so the
        // test is skipped with the reason instead of failing.
        GTEST_SKIP() << why;
    }
    keltest::FakePortal portal;
    START_PORTAL(portal, &certificates);
    AppKcsoapSet(&client, (portal.Base() + "/services").c_str(), "v1_1/TalvoPortalUserService", "ann", "s3cret");
    // Gives the client the CA file of the test certificates; it is no public authority, so the
    // portal's certificate could not be verified without it.
    AppKcsoapSetCaCertsFile(&client, certificates.Ca().c_str());
    RunAll(&portal, false);
}

// Checks how the count in the record follows from the limit asked for, the total claimed and the
// entities delivered.
TEST_F(AppKcsoapDirectoryTest, Paging) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    // The rows trace the rule. A limit of 0 gives a count of 0 although 3 entities arrive. With 40
    // entities the count stops at 32, the size of the record. A total of 3 with no entities gives
    // 0, not 3.
    const struct {
        const char *name;
        int limit, total, entities;
        int count;
    } rows[] = {
        {"limit 0 with a total", 0, 7, 3, 0},
        {"more entities than the record holds", 50, 100, 40, 32},
        {"no entities but a total", 10, 3, 0, 0},
        {"fewer than the limit", 10, 2, 2, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Both operations get the same numbers, because the search and the participant list are
        // expected to count alike.
        ASSERT_TRUE(portal.SetScenario(
            Actions({{"SearchRequest", Paged("SearchResponse", row.total, row.entities)},
                     {"GetParticipantsRequest", Paged("GetParticipantsResponse", row.total, row.entities)}})));
        // A new set of records for each row, so that a count left by the previous row cannot make
        // this one pass.
        Records r;
        r.search.limit = row.limit;
        EXPECT_EQ(AppKcsoapSearchRequest(&client, &r.search), 0);
        EXPECT_EQ(r.search.total, row.total);
        EXPECT_EQ(r.search.count, row.count);
        EXPECT_EQ(r.search.resultCode, 1000);
        r.participants.limit = row.limit;
        EXPECT_EQ(AppKcsoapGetParticipantsRequest(&client, &r.participants), 0);
        EXPECT_EQ(r.participants.count, row.count);
        // Paged gets no extra fields here, so the answer has no recorderID and the field must stay
        // 0.
        EXPECT_EQ(r.participants.recorderId, 0);
    }
}

// What is not a usable answer, and the fault string of a refusal.
TEST_F(AppKcsoapDirectoryTest, AnswersThatAreNotUsableAndRefusals) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    // The operations write their result codes into different records, so run also hands back the
    // address of the right one. The call's return value and that code are checked separately,
    // because a refusal returns the HTTP status while the code tells its kind.
    const struct {
        const char *name;
        const char *action;
        std::string answer;
        std::function<KelInt32(AppKcsoap_ *, Records *, KelInt32 **)> run;
        KelInt32 returned, resultCode;
    } rows[] = {
        {"CreateRoomPIN answered Failed", "CreateRoomPINRequest", Ok("CreateRoomPINResponse", "Failed"),
         [](AppKcsoap_ *c, Records *r, KelInt32 **code) {
             *code = &r->pin.resultCode;
             return AppKcsoapCreateRoomPinRequest(c, &r->pin);
         },
         KCSOAP_ERROR_PARSE, 1001},
        {"CreateRoom answered with a fault and status 200", "CreateRoomRequest",
         FaultAnswer("GeneralFault", "x", 200),
         [](AppKcsoap_ *c, Records *r, KelInt32 **code) {
             *code = &r->create.resultCode;
             // The status is 200, so it cannot reveal the failure; the fault in the body has to,
             // and it gives a parse error instead of an HTTP status.
             return AppKcsoapCreateRoomRequest(c, &r->create);
         },
         KCSOAP_ERROR_PARSE, 1001},
        {"MyAccount without Entity", "MyAccountRequest", Answer("MyAccountResponse", {}),
         [](AppKcsoap_ *c, Records *r, KelInt32 **code) {
             *code = &r->account.resultCode;
             // A missing Entity is no error for this operation: it returns 0 and 1000, and nothing
             // but the content tells the caller that no account came.
             return AppKcsoapMyAccountRequest(c, &r->account);
         },
         0, 1000},
        {"Search answered with another element", "SearchRequest", Ok("LockRoomResponse"),
         [](AppKcsoap_ *c, Records *r, KelInt32 **code) {
             *code = &r->search.resultCode;
             // A well-formed answer that belongs to another operation is refused because its
             // element has the wrong name.
             return AppKcsoapSearchRequest(c, &r->search);
         },
         KCSOAP_ERROR_PARSE, 1001},
        {"Search refused: user not found", "SearchRequest", FaultAnswer("", "User not found: x"),
         [](AppKcsoap_ *c, Records *r, KelInt32 **code) {
             *code = &r->search.resultCode;
             // The fault has no code, so 1011 is found through its string. More text follows the
             // known phrase, so the match must not depend on the string ending there.
             return AppKcsoapSearchRequest(c, &r->search);
         },
         500, 1011},
        {"LockRoom refused without a known fault", "LockRoomRequest", FaultAnswer("", "something else", 403),
         [](AppKcsoap_ *c, Records *r, KelInt32 **code) {
             *code = &r->pin.resultCode;
             // An unknown fault string leaves the general code 1001, while the return value still
             // carries the status 403.
             return AppKcsoapLockRoomRequest(c, &r->pin);
         },
         403, 1001},
        {"DeleteRoom with an empty body", "DeleteRoomRequest", R"({"body":""})",
         [](AppKcsoap_ *c, Records *r, KelInt32 **code) {
             *code = &r->room.resultCode;
             // DeleteRoom does not look at the OK value, but it does need a response element, so
             // an empty body fails.
             return AppKcsoapDeleteRoomRequest(c, &r->room);
         },
         KCSOAP_ERROR_PARSE, 1001},
        {"DirectCall: connection closed", "DirectCallRequest", R"({"close":true})",
         [](AppKcsoap_ *c, Records *r, KelInt32 **code) {
             *code = &r->call.resultCode;
             // No HTTP answer exists in this case, so the return value is the transport's error
             // number instead of a status.
             return AppKcsoapDirectCallRequest(c, &r->call);
         },
         52, 1001},  // libcurl's empty-reply error
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(portal.SetScenario(Actions({{row.action, row.answer}})));
        Records r;
        // Set by the row's lambda before it makes the call. It points into the records declared
        // just above, so it must not be used beyond this pass of the loop.
        KelInt32 *code = nullptr;
        EXPECT_EQ(row.run(&client, &r, &code), row.returned);
        EXPECT_EQ(*code, row.resultCode);
    }
}

// A 50-entity answer read with every allocation refused in turn: each
// refusal fails the search cleanly, and the whole answer reads at the end.
TEST_F(AppKcsoapDirectoryTest, AllocationFailuresWhileReadingASearch) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    // One scenario serves all the rounds, so it is set outside the loop and the portal's side
    // stays the same from round to round.
    ASSERT_TRUE(portal.SetScenario(Actions({{"SearchRequest", Paged("SearchResponse", 50, 50)}})));
    size_t local = 0;
    size_t parse = 0;
    // The callback gets the number of the allocation to refuse and returns whether the whole
    // answer was read. A return value of 0 from the search alone would not prove that, so the
    // contents are compared too.
    keltest::FailEachAllocation(
        &alloc,
        [&](size_t n) {
            Records r;
            // Asks for more than the record holds, so a complete read must also stop at 32
            // entities.
            r.search.limit = 50;
            // Armed directly before the search and disarmed directly after it, so that the refusal
            // falls into the search and not into the code of the test.
            alloc.FailNth(n);
            const KelInt32 result = AppKcsoapSearchRequest(&client, &r.search);
            alloc.FailNone();
            // The comparison adds 1 or 0, which counts how often each kind of failure was seen.
            local += result == KCSOAP_ERROR_LOCAL;
            parse += result == KCSOAP_ERROR_PARSE;
            EXPECT_TRUE(result == 0 || result == KCSOAP_ERROR_LOCAL || result == KCSOAP_ERROR_PARSE)
                << "allocation " << n << ": " << result;
            // Whatever the point of failure, the record must not be left with a success code.
            EXPECT_EQ(r.search.resultCode, result == 0 ? 1000 : 1001);
            return result == 0 && r.search.count == 32 && std::strcmp(r.search.entities[31].entityId, "e31") == 0;
        },
        {.throughSuccesses = true});
    // Shows that the refusals really struck and did so in both ways: some are reported as a local
    // failure, others as an answer that could not be read. Without these two checks a run in which
    // nothing was refused would pass.
    EXPECT_GT(local, 0u);
    EXPECT_GT(parse, 0u);
}

// The room PINs and search texts pass only through the redacted exchange lines.
TEST_F(AppKcsoapDirectoryTest, NoPinReachesTheLog) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    // Set up before Aim so that the client's configuration lines are captured along with the
    // exchanges.
    keltest::LogCapture log("all@AppKcsoapClient +all@KelCurlHttp");
    Aim(portal, "v1_1/TalvoPortalUserService");
    ASSERT_TRUE(portal.SetScenario(Actions({{"CreateRoomPINRequest", Ok("CreateRoomPINResponse")},
                                            {"LockRoomRequest", FaultAnswer("", "refused")}})));
    Records r;
    // One PIN is sent by two operations under two element names, once accepted and once refused,
    // so hiding just one of the names would show up here.
    std::strcpy(r.pin.pin, "PINSECRET1");
    EXPECT_EQ(AppKcsoapCreateRoomPinRequest(&client, &r.pin), 0);
    EXPECT_EQ(AppKcsoapLockRoomRequest(&client, &r.pin), 500);
    kcsoaptest::ExpectNoSecretLogged(log, {"PINSECRET"});
}

}  // namespace
