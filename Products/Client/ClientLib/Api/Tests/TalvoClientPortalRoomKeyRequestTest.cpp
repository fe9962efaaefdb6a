// A signed-in user's room link by room key, direct call and search by the
// user's own entity (private in-event 201000) against the fake portal: the
// lookup, the PIN rule (the user's own rooms excepted) and the join, each
// told by the 24-byte private out-event and the room-link out-event 2305;
// the direct call names the member or the legacy endpoint; the own entity
// is the one the linking stored (internal event 13).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Products/Client/ClientLib/Api/Tests/TalvoClientPortalRequestTestSupport.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"

namespace {

// Sends hand-laid binary request records to the running library and checks both ends of what
// follows: the requests the fake portal heard and the answers and events the recorder and the
// event hook collected. The tests take their cases from tables and run them in order within one
// library session, so counters such as ends and answered grow from case to case. Each case waits
// for the request thread's end event before it reads any result. Some cases build on what an
// earlier one stored, above all the user's own entity, which StoreSelf puts in through the event
// thread.
class PortalRoomKeyRequestTest : public PortalRequestTest {
  protected:
    // The linking's account record of the user, stored by the event thread.
    // It arrives while the sign-in links (state 8), as a real one does: a
    // signed-in user's first account record would also start the contacts cache.
    void StoreSelf(const char *entity, uint32_t length = sizeof(TalvoClientAccountData_)) {
        // The whole struct is zeroed and stays full size even when a shorter length is announced,
        // so a length of one byte less than its size tests the refusal without reading past the
        // data.
        TalvoClientAccountData_ account{};
        strcpy(account.entityID, entity);
        const KelInt32 state = logic_->signInState.load();
        logic_->signInState = 8;
        ASSERT_TRUE(AppLogicSendEventSelfAccountDataTalvoClientThread(&account, length, logic_));
        // The account event is only queued by the call above. Draining makes sure that it was
        // handled while the state was still 8; putting the old state back earlier would let the
        // event thread see the wrong one.
        Drain();
        logic_->signInState = state;
    }
};

// Copies the four bytes out, so the offset needs no alignment. There is no bounds check: callers
// assert the size of the data first.
uint32_t WordOf(const std::vector<uint8_t> &data, size_t at) {
    uint32_t value = 0;
    memcpy(&value, data.data() + at, 4);
    return value;
}

// The owner is u2 whether or not the room has a PIN. A case makes the room the user's own by
// storing u2 as the user's entity.
std::string RoomEntity(bool hasPin) {
    return std::string(R"({"response":"GetEntityByRoomKeyResponse","fields":[["Entity",[["entityID","r9"],)") +
           R"(["EntityType","Room"],["ownerID","u2"],["displayName","Room 9"],["extension","9"],["description",""],)" +
           R"(["RoomMode",[["roomURL","https://r.test/9"],["isLocked","false"],["hasPIN",")" +
           (hasPin ? "true" : "false") + R"("]]]]]]})";
}

// Serves as a failed lookup in one case and as a refused join in another; both are expected to
// give error 0xffff, HTTP 500 and result 1010.
const char kNotOwner[] = R"({"status":500,"fault":{"detail":null,"faultstring":"You are not an owner of room r9"}})";

// {58, request identifier, client type, portal address[257], room key[128], PIN[17], reference number[64]}.
std::vector<uint8_t> RoomKeyRecord(uint32_t requestId, const char *pin) {
    // The fields lie without gaps: the address starts at 12, the key at 12 + 257 = 269, the PIN at
    // 269 + 128 = 397 and the reference at 397 + 17 = 414. The zero fill ends each text and leaves
    // the portal address empty.
    std::vector<uint8_t> record(414 + 64, 0);
    const uint32_t head[3] = {58, requestId, 0};
    memcpy(record.data(), head, sizeof head);
    memcpy(record.data() + 269, "key&1", 5);
    memcpy(record.data() + 397, pin, strlen(pin));
    memcpy(record.data() + 414, "ref-1", 5);
    return record;
}

TEST_F(PortalRoomKeyRequestTest, RoomLinkByKeyLooksUpJoinsAndTellsItsState) {
    // An empty answer list means that no private answer may come at all. The room-link event is
    // expected in every case.
    struct Case {
        const char *name;
        std::string lookup, join;
        const char *pin;
        bool ownRoom;  // the user's own entity owns the room
        bool stopped;  // the sign-in was told to stop meanwhile
        std::vector<std::string> asked;
        std::vector<uint32_t> answer;  // the 24-byte record after the type: error, HTTP, id, result, fault
        uint32_t linkError, linkState;
    };
    // Request identifiers run from 1 in table order, so the third answer word of a case is its
    // place in the table. Moving or inserting a case means renumbering those words.
    const Case cases[] = {
        {"a room without a PIN is joined", RoomEntity(false), Ok("JoinConferenceResponse"), "", false, false,
         {"GetEntityByRoomKeyRequest", "JoinConferenceRequest"}, {0, 200, 1, 1000, 0}, 0, 6},
        {"a failed lookup is not joined", kNotOwner, Ok("JoinConferenceResponse"), "", false, false,
         {"GetEntityByRoomKeyRequest"}, {0xffff, 500, 2, 1010, 0}, 1010, 4},
        {"another user's room with a PIN is not tried without one", RoomEntity(true), Ok("JoinConferenceResponse"), "",
         false, false, {"GetEntityByRoomKeyRequest"}, {500, 500, 3, 0, 6}, 1004, 4},
        {"the user's own room with a PIN is joined without one", RoomEntity(true), Ok("JoinConferenceResponse"), "",
         true, false, {"GetEntityByRoomKeyRequest", "JoinConferenceRequest"}, {0, 200, 4, 1000, 0}, 0, 6},
        {"a refused join", RoomEntity(true), kNotOwner, "4321", false, false,
         {"GetEntityByRoomKeyRequest", "JoinConferenceRequest"}, {0xffff, 500, 5, 1010, 0}, 1010, 6},
        {"a stopped sign-in only says so", RoomEntity(false), Ok("JoinConferenceResponse"), "", false, true,
         {"GetEntityByRoomKeyRequest"}, {}, 0, 5},
    };
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "2.1.5"));
    // Thread ends and answers are counted apart because the stopped case ends a thread without
    // answering: after six cases ends is 6 and answered is 5.
    size_t ends = 0;
    size_t answered = 0;
    uint32_t requestId = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"auth\":[\"ann\",\"pw-1\"],\"actions\":{\"getEntityByRoomKey\":" + c.lookup +
                                        ",\"joinConferenceInput\":" + c.join + "}}"));
        if (c.ownRoom) {
            StoreSelf("u2");
        } else {
            // Forgets the u2 stored for the own-room case. Otherwise the refused join after it
            // would run as the owner's and no longer as another user's.
            AppLogicClearSelfAccountData(logic_);
        }
        // Set before the record is sent, because the request reads the state while it runs. With 0
        // the lookup still goes out, but the join after it does not.
        logic_->signInState = c.stopped ? 0 : 1;
        Send(RoomKeyRecord(++requestId, c.pin));
        WaitForThreadEnds(++ends);
        // Only put back once the request thread has ended, so that a stopped case cannot see a
        // signed-in state halfway.
        logic_->signInState = 1;
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        // A hard assert, since the checks below index into the list.
        ASSERT_EQ(requests.size(), c.asked.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].request, c.asked[i]);
            EXPECT_EQ(requests[i].path, "/services/TalvoPortalUserService");
        }
        // An ampersand has a meaning of its own in XML, so the key only arrives unchanged if it
        // was escaped on the way out.
        EXPECT_EQ(requests[0].Field("roomKey"), "key&1");
        if (requests.size() == 2) {
            // The join names the entity identifier from the lookup's reply, not the room key that
            // the record carried.
            EXPECT_EQ(requests[1].Field("conferenceID"), "r9");
            EXPECT_EQ(requests[1].Field("pin"), c.pin);
        }
        const auto answers = recorder_.Answers();
        answered += c.answer.empty() ? 0 : 1;
        ASSERT_EQ(answers.size(), answered);
        if (!c.answer.empty()) {
            ASSERT_EQ(answers.back().size(), 24u);
            EXPECT_EQ(WordOf(answers.back(), 0), 58u);
            for (size_t i = 0; i < c.answer.size(); ++i) {
                // The five words follow the type: i = 0 reads offset 4 and i = 3, the result,
                // reads offset 16.
                EXPECT_EQ(WordOf(answers.back(), 4 + 4 * i), c.answer[i]) << i;
            }
        }
        const auto links = recorder_.Events(TALVO_CLIENT_OUT_EVENT_ROOM_LINK);
        // One event for each case so far, the stopped one included. It holds the error, the state
        // and then a text from byte 8.
        ASSERT_EQ(links.size(), ends);
        ASSERT_EQ(links.back().size(), 268u);
        EXPECT_EQ(WordOf(links.back(), 0), c.linkError);
        EXPECT_EQ(WordOf(links.back(), 4), c.linkState);
        EXPECT_EQ(links.back()[8], 0);  // no text
    }
    // The room link is never a reason to sign out.
    EXPECT_EQ(Count(APP_INTERNALEVENT_USER_SIGNED_OUT), 0u);
}

// Every record carries the same address, so an empty invite field shows that the address was left
// out on purpose: an entity goes before it, and kind 2 sends neither.
TEST_F(PortalRoomKeyRequestTest, DirectCallNamesTheMemberOrTheLegacyEndpoint) {
    struct Case {
        const char *name;
        uint32_t kind;
        const char *entity;
        const char *entityField, *inviteField;  // what the portal received
    };
    const Case cases[] = {
        {"a member", 1, "e7", "e7", ""},
        {"a legacy endpoint by its entity", 3, "e8", "e8", ""},
        {"a legacy endpoint by its address", 3, "", "", "h323:10.0.0.1"},
        {"another kind names nobody", 2, "e7", "", ""},
    };
    ASSERT_TRUE(portal_.SetScenario(
        "{\"auth\":[\"ann\",\"pw-1\"],\"actions\":{\"DirectCallRequest\":" + Ok("DirectCallResponse") + "}}"));
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The entity starts at 12 and the address at 12 + 129 = 141, each ended by the zero fill.
        std::vector<uint8_t> record(12 + 2 * 129, 0);
        // The request identifier is derived from the kind, so both cases of kind 3 use 33. The
        // answers are told apart by their count, not by this number.
        const uint32_t head[3] = {18, 30 + c.kind, c.kind};
        memcpy(record.data(), head, sizeof head);
        memcpy(record.data() + 12, c.entity, strlen(c.entity));
        memcpy(record.data() + 141, "h323:10.0.0.1", 13);
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        // The scenario is set once, yet each case expects a single request, so the fake portal's
        // list has to start afresh after each read. The recorder's answers below pile up instead.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/services/TalvoPortalUserService");
        EXPECT_EQ(requests[0].Field("entityID"), c.entityField);
        EXPECT_EQ(requests[0].Field("invite"), c.inviteField);
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), 20u);
        EXPECT_EQ(WordOf(answers.back(), 0), 18u);
        EXPECT_EQ(WordOf(answers.back(), 12), 30 + c.kind);
        EXPECT_EQ(WordOf(answers.back(), 16), 1000u);
    }
    // Kind 2 counts as placed too: it named nobody, but the portal answered OK and the result was
    // 1000.
    EXPECT_EQ(Count(APP_INTERNALEVENT_DIRECT_CALL_FAILED), 0u) << "every call placed";
}

TEST_F(PortalRoomKeyRequestTest, SearchByTheUsersOwnEntityAsksAsASearchByEntity) {
    const std::string page =
        R"({"response":"SearchByEntityIDResponse","fields":[["total","1"],["Entity",[["entityID","e0"],)"
        R"(["EntityType","Member"],["displayName","Name 0"],["extension","100"],["description",""]]]]})";
    ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"SearchByEntityIDRequest\":" + page + "}}"));
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "2.1.5"));
    struct Case {
        const char *name;
        const char *self;        // stored before (null: nothing new)
        uint32_t selfLength;     // of internal event 13
        bool paged;
        std::vector<std::pair<std::string, std::string>> fields;  // sent
    };
    // The order matters. The first two cases need an unknown account, and the last one stores
    // nothing and relies on me-1 from the case before it.
    const Case cases[] = {
        {"no account known: an empty entity", nullptr, 0, false,
         {{"entityID", ""}, {"Filter/start", "0"}, {"Filter/limit", "0"}}},
        {"a short account record is refused", "me-0", sizeof(TalvoClientAccountData_) - 1, false, {{"entityID", ""}}},
        {"the linked user's entity, not paged", "me-1", sizeof(TalvoClientAccountData_), false,
         {{"entityID", "me-1"}, {"Filter/limit", "0"}}},
        {"paged", nullptr, 0, true,
         {{"entityID", "me-1"}, {"Filter/start", "5"}, {"Filter/limit", "7"}, {"Filter/sortBy", "name"},
          {"Filter/query", "bob"}}},
    };
    // The first case expects an empty entity, so an account record known from before must not
    // remain.
    AppLogicClearSelfAccountData(logic_);
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.self != nullptr) {
            StoreSelf(c.self, c.selfLength);
        }
        // {14, request identifier, paged (u8), start at 12, count at 16, sort by extension at 20, text[128] at 28}.
        std::vector<uint8_t> record(156, 0);
        const uint32_t head[2] = {14, 60};
        memcpy(record.data(), head, sizeof head);
        record[8] = c.paged ? 1 : 0;
        // Start 5 and count 7 are written in the unpaged cases as well, so a limit of 0 at the
        // portal shows that they were ignored there.
        const uint32_t paging[3] = {5, 7, 0};
        memcpy(record.data() + 12, paging, sizeof paging);
        memcpy(record.data() + 28, "bob", 3);
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].request, "SearchByEntityIDRequest");
        for (const auto &[name, value] : c.fields) {
            EXPECT_EQ(requests[0].Field(name), value) << name;
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        // This answer is laid out differently from the short ones: the request identifier is still
        // at 12, but the result is at 28.
        ASSERT_EQ(answers.back().size(), 37280u);
        EXPECT_EQ(WordOf(answers.back(), 0), 13u);  // answered as the search it is
        EXPECT_EQ(WordOf(answers.back(), 12), 60u);
        EXPECT_EQ(WordOf(answers.back(), 28), 1000u);
    }
}

TEST_F(PortalRoomKeyRequestTest, DirectCallByDisplayNameCallsTheMemberOfThatName) {
    // The page holds the same two members whatever the total says; only the claimed number of
    // matches changes. The identifiers take the first letter of the name: id-B for Bob, id-A for
    // ANN B.
    const auto page = [](int total) {
        std::string out = R"({"response":"SearchResponse","fields":[["total",")" + std::to_string(total) + "\"]";
        for (const char *name : {"Bob", "ANN B"}) {
            out += std::string(R"(,["Entity",[["entityID","id-)") + name[0] + R"("],["EntityType","Member"],)" +
                   R"(["displayName",")" + name + R"("],["extension","1"],["description",""]]])";
        }
        return out + "]}";
    };
    struct Case {
        const char *name;
        const char *displayName;
        int total;  // matches the portal holds
        size_t asked;
        const char *called;
        uint32_t result;
    };
    // The page limit sent is 32. With a total of 2 a missing name gives 1011; with 40 there are
    // matches the page could not hold, and the result is 1001.
    const Case cases[] = {
        {"found in other letter case", "ann b", 2, 2, "id-A", 1000},
        {"not found, no more matches", "carol", 2, 1, nullptr, 1011},
        {"not found, more matches behind the page", "carol", 40, 1, nullptr, 1001},
    };
    size_t ends = 0;
    size_t failed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"auth\":[\"ann\",\"pw-1\"],\"actions\":{\"SearchRequest\":" + page(c.total) +
                                        ",\"DirectCallRequest\":" + Ok("DirectCallResponse") + "}}"));
        std::vector<uint8_t> record(8 + 128, 0);
        const uint32_t head[2] = {19, 50};
        memcpy(record.data(), head, sizeof head);
        memcpy(record.data() + 8, c.displayName, strlen(c.displayName));
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), c.asked);
        EXPECT_EQ(requests[0].Field("Filter/query"), c.displayName);
        EXPECT_EQ(requests[0].Field("Filter/limit"), "32");
        if (c.called != nullptr) {
            // The second request exists only where a member was found, which the asserted count
            // has already made sure of.
            EXPECT_EQ(requests[1].request, "DirectCallRequest");
            EXPECT_EQ(requests[1].Field("entityID"), c.called);
        }
        const auto answers = recorder_.Answers();
        // One answer for each case, even where the search and the call made two requests.
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), 20u);
        EXPECT_EQ(WordOf(answers.back(), 0), 18u);  // answered as the direct call
        EXPECT_EQ(WordOf(answers.back(), 12), 50u);
        EXPECT_EQ(WordOf(answers.back(), 16), c.result);
        // A call not placed ends the wait for it (internal event 30).
        failed += c.called == nullptr ? 1 : 0;
        // Read without draining first, so the failure event has to be handled before the thread's
        // end event. The count goes 0, 1, 2 over the cases.
        EXPECT_EQ(Count(APP_INTERNALEVENT_DIRECT_CALL_FAILED), failed);
    }
}

}  // namespace
