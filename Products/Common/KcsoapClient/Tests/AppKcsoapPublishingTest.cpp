// The room publishing operations against the fake portal: what the portal
// reads, the envelopes' exact layouts, the answers read into the records and
// the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Common/KcsoapClient/AppKcsoapPublishing.h"
#include "Products/Common/KcsoapClient/Tests/AppKcsoapTestSupport.h"

namespace {

using kcsoaptest::Actions;
using kcsoaptest::Answer;
using kcsoaptest::FaultAnswer;
using kcsoaptest::Fields;
using kcsoaptest::Ok;
using kcsoaptest::kUserNs;
using kcsoaptest::kV1Ns;

// Builds the value of one RoomAccessOption field as a JSON list of name and value pairs, since
// that field holds two child elements rather than plain text. PortalJson encodes both strings,
// which is why no quotes are added around them here.
std::string Option(const char *name, const char *value) {
    return "[[\"accessOption\"," + keltest::PortalJson(name) + "],[\"value\"," + keltest::PortalJson(value) + "]]";
}

// The braces zero each record, so whatever the constructor leaves alone starts as 0 or an empty
// string. The room ids differ between the records, so a request filled from the wrong one shows up
// in its roomID field.
struct Records {
    RequestPublishRoom_ room{};
    RequestPublishPin_ pin{};
    RequestGetWebcastUrl_ webcast{};
    RequestGetModeratorUrl_ moderator{};
    RequestCreateScheduledRoom_ scheduled{};
    RequestGetInviteContent_ invite{};
    RequestGetRoomAccessOptions_ access{};
    Records() {
        // The ampersand here and the angle brackets in the pin below have to be escaped in the
        // envelope; plain ids would pass even if escaping were lost.
        std::strcpy(room.roomId, "r&1");
        std::strcpy(pin.roomId, "r2");
        std::strcpy(pin.pin, "<99>");
        std::strcpy(webcast.roomId, "r3");
        std::strcpy(moderator.roomId, "r4");
        // Makes the scheduled room request carry setPIN as "true"; EnvelopeLayouts sets it back to
        // 0 to get "false".
        scheduled.setPin = 1;
        std::strcpy(invite.roomId, "r5");
    }
    ~Records() {
        // webcastUrl is a KelString that the record's holder must destruct, but only after a
        // successful exchange. A record that was never used, or that ended with 1001, is left
        // alone.
        if (webcast.resultCode == 1000) {
            KelStringDestruct(&webcast.webcastUrl);
        }
    }
};

// One row of the table: run makes the call on a Records, and check looks at what the answer left
// in that same Records. The action and the request element are kept apart because they can differ:
// GetRoomAccessOptions has the action GetRoomAccessOptionsRequest but sends
// RoomAccessOptionsRequest.
struct OperationCase {
    const char *name;
    const char *action;
    bool user;  // the room-URL pair: user dialect and service path without the version
    std::string answer;
    std::function<KelInt32(AppKcsoap_ *, Records *)> run;
    std::string request;
    // Expected request fields, with names lacking the v1 prefix and values unescaped, so "r&1"
    // stands here as the caller set it.
    Fields fields;
    std::function<void(const Records &)> check;
};

// Row for an operation that takes only the room record. OP is both the row's name and the middle
// of the called function's name, so CreateRoomUrl calls AppKcsoapCreateRoomUrlRequest. ACTION
// serves as action and as request element, so an operation where the two differ needs a row
// written out in full.
#define ROOM_ONLY(OP, ACTION, ANSWER, USER)                                                                     \
    {#OP, ACTION, USER, Ok(ANSWER), [](AppKcsoap_ *c, Records *r) { return AppKcsoap##OP##Request(c, &r->room); }, \
     ACTION, {{"roomID", "r&1"}}, [](const Records &r) { EXPECT_EQ(r.room.resultCode, 1000); }}

std::vector<OperationCase> Operations() {
    return {
        ROOM_ONLY(CreateWebcastUrl, "CreateWebcastURLRequest", "CreateWebcastURLResponse", false),
        ROOM_ONLY(RemoveWebcastUrl, "RemoveWebcastURLRequest", "RemoveWebcastURLResponse", false),
        ROOM_ONLY(RemoveWebcastPin, "RemoveWebcastPINRequest", "RemoveWebcastPINResponse", false),
        ROOM_ONLY(RemoveModeratorPin, "RemoveModeratorPINRequest", "RemoveModeratorPINResponse", false),
        ROOM_ONLY(CreateRoomUrl, "CreateRoomURLRequest", "CreateRoomURLResponse", true),
        ROOM_ONLY(RemoveRoomUrl, "RemoveRoomURLRequest", "RemoveRoomURLResponse", true),
        {"CreateWebcastPin", "CreateWebcastPINRequest", false, Ok("CreateWebcastPINResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapCreateWebcastPinRequest(c, &r->pin); },
         "CreateWebcastPINRequest", {{"roomID", "r2"}, {"PIN", "<99>"}},
         [](const Records &r) { EXPECT_EQ(r.pin.resultCode, 1000); }},
        {"CreateModeratorPin", "CreateModeratorPINRequest", false, Ok("CreateModeratorPINResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapCreateModeratorPinRequest(c, &r->pin); },
         "CreateModeratorPINRequest", {{"roomID", "r2"}, {"PIN", "<99>"}},
         [](const Records &r) { EXPECT_EQ(r.pin.resultCode, 1000); }},
        {"GetWebcastUrl", "GetWebcastURLRequest", false,
         Answer("GetWebcastURLResponse", {{"webCastURL", "https://w.test/1"}, {"hasWebCastPIN", "true"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetWebcastUrlRequest(c, &r->webcast); },
         "GetWebcastURLRequest", {{"roomID", "r3"}},
         [](const Records &r) {
             EXPECT_STREQ(KelStringGetCStr(&r.webcast.webcastUrl), "https://w.test/1");
             // The text "true" in the answer becomes 1 in the record.
             EXPECT_EQ(r.webcast.hasWebcastPin, 1);
         }},
        {"GetModeratorURL", "GetModeratorURLWithTokenRequest", false,
         Answer("GetModeratorURLWithTokenResponse", {{"hasModeratorPIN", "true"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetModeratorURLRequest(c, &r->moderator); },
         "GetModeratorURLWithTokenRequest", {{"roomID", "r4"}},
         [](const Records &r) {
             // The answer has no URL, yet the exchange still succeeds with 1000 and an empty
             // moderatorUrl. GetWebcastUrl is stricter: without its URL it ends in a parse error,
             // as a later test shows.
             EXPECT_STREQ(r.moderator.moderatorUrl, "");
             EXPECT_EQ(r.moderator.hasModeratorPin, 1);
             EXPECT_EQ(r.moderator.resultCode, 1000);
         }},
        {"CreateScheduledRoom", "CreateScheduledRoomRequest", false,
         Answer("CreateScheduledRoomResponse", {{"extension", "12345678901234567890"},
                                                {"pin", "123456"},
                                                {"inviteContent", std::string(2000, 'c')},
                                                {"roomURL", "https://r.test/x"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapCreateScheduledRoomRequest(c, &r->scheduled); },
         "CreateScheduledRoomRequest", {{"setPIN", "true"}},
         [](const Records &r) {
             // Values too long for the record are cut, not refused: the 20 digits sent keep their
             // first 16.
             EXPECT_STREQ(r.scheduled.extension, "1234567890123456");
             // Six digits sent, four kept.
             EXPECT_STREQ(r.scheduled.pin, "1234");
             // 2000 characters sent, 1499 kept.
             EXPECT_EQ(std::strlen(r.scheduled.inviteContent), 1499u);
             EXPECT_STREQ(r.scheduled.roomUrl, "https://r.test/x");
             // The answer carries no subject, which is no error and leaves the field empty.
             EXPECT_STREQ(r.scheduled.inviteSubject, "");
         }},
        {"GetInviteContent", "GetInviteContentRequest", false,
         Answer("GetInviteContentResponse", {{"content", "Join & talk"}, {"subject", "Meet"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetInviteContentRequest(c, &r->invite); },
         "GetInviteContentRequest", {{"roomID", "r5"}},
         [](const Records &r) {
             EXPECT_STREQ(r.invite.content, "Join & talk");
             EXPECT_STREQ(r.invite.subject, "Meet");
         }},
        {"GetRoomAccessOptions", "GetRoomAccessOptionsRequest", false,
         Answer("RoomAccessOptionsResponse",
                {{"RoomAccessOption", Option("extension", "555")},
                 {"RoomAccessOption", Option("dial-in-Number", "+1 555")},
                 {"RoomAccessOption", Option("PIN", "1")},
                 {"RoomAccessOption", Option("roomURL", "u")},
                 {"RoomAccessOption", Option("PIN", "5th")},
                 {"RoomAccessOption", Option("PIN", "6th")}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetRoomAccessOptionsRequest(c, &r->access); },
         "RoomAccessOptionsRequest", {},
         [](const Records &r) {
             // Six options are sent and the record takes the first four, so the "5th" and "6th"
             // PIN entries are dropped without failing the call. The assertion is fatal because
             // the lines below index up to 3.
             ASSERT_EQ(r.access.optionCount, 4);
             // Options keep the order of the answer, with each name turned into a code: extension
             // 2, dial-in-Number 4, PIN 3, roomURL 1.
             EXPECT_EQ(r.access.options[0].option, 2);
             EXPECT_STREQ(r.access.options[0].value, "555");
             EXPECT_EQ(r.access.options[1].option, 4);
             EXPECT_EQ(r.access.options[2].option, 3);
             EXPECT_EQ(r.access.options[3].option, 1);
         }},
    };
}

class AppKcsoapPublishingTest : public kcsoaptest::PortalFixture {};

TEST_F(AppKcsoapPublishingTest, EveryOperationOverHttp) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    for (const OperationCase &op : Operations()) {
        SCOPED_TRACE(op.name);
        // The client is aimed anew for each row, because the room-URL pair uses the path without
        // v1_1 and the rows around it use the versioned one.
        Aim(portal, op.user ? "TalvoPortalUserService" : "v1_1/TalvoPortalUserService");
        // A fatal failure inside the helper ends the whole test, so later rows are not run; the
        // trace above names the row that failed.
        ASSERT_NO_FATAL_FAILURE(kcsoaptest::RunOperation<Records>(
            &portal, &client, op,
            std::string("/services/") + (op.user ? "TalvoPortalUserService" : "v1_1/TalvoPortalUserService"),
            op.request, op.user ? kUserNs : kV1Ns));
    }
}

// The layouts as they stand, line by line.
TEST_F(AppKcsoapPublishingTest, EnvelopeLayouts) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    // The empty bodies make each call below end in a parse error. That does no harm here, since
    // the request has been sent by then and only its text is compared.
    ASSERT_TRUE(portal.SetScenario(
        Actions({{"CreateScheduledRoomRequest", R"({"body":""})"}, {"CreateWebcastPINRequest", R"({"body":""})"},
                 {"GetInviteContentRequest", R"({"body":""})"}})));
    Records r;
    r.scheduled.setPin = 0;
    EXPECT_EQ(AppKcsoapCreateScheduledRoomRequest(&client, &r.scheduled), KCSOAP_ERROR_PARSE);
    EXPECT_EQ(AppKcsoapCreateWebcastPinRequest(&client, &r.pin), KCSOAP_ERROR_PARSE);
    // An empty room id drops the roomID element altogether instead of sending it empty.
    r.invite.roomId[0] = '\0';
    EXPECT_EQ(AppKcsoapGetInviteContentRequest(&client, &r.invite), KCSOAP_ERROR_PARSE);
    const auto requests = portal.Requests();
    // The entries follow the order of the three calls above; the count is fatal because they are
    // indexed next.
    ASSERT_EQ(requests.size(), 3u);
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:v1=\"http://portal.talvo.example.net/services/user/v1_1\">\n"
        "<soapenv:Header/>\n"
        "<soapenv:Body>\n";
    const std::string tail = "</soapenv:Body>\n</soapenv:Envelope>\n";
    // Whitespace counts: the first field follows the opening tag on the same line after two
    // spaces, and a line with a single space comes before the closing tag.
    EXPECT_EQ(requests[0].body, head +
                                    "<v1:CreateScheduledRoomRequest>  <v1:setPIN>false</v1:setPIN>\n"
                                    " \n"
                                    "</v1:CreateScheduledRoomRequest>\n" +
                                    tail);
    // In this layout the closing tag is indented by one space, and the pin goes out escaped.
    EXPECT_EQ(requests[1].body, head +
                                    "<v1:CreateWebcastPINRequest>\n"
                                    " <v1:roomID>r2</v1:roomID>\n"
                                    " <v1:PIN>&lt;99&gt;</v1:PIN>\n"
                                    " </v1:CreateWebcastPINRequest>\n" +
                                    tail);
    EXPECT_EQ(requests[2].body, head +
                                    "<v1:GetInviteContentRequest>\n"
                                    "</v1:GetInviteContentRequest>\n" +
                                    tail);
}

TEST_F(AppKcsoapPublishingTest, AnswersThatAreNotUsableAndRefusals) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    keltest::LogCapture log("error@AppKcsoapClient");
    // Four different failures: an answer lacking the URL, an answer reporting "Failed", a fault
    // with the helper's default status, and a fault with status 503.
    ASSERT_TRUE(portal.SetScenario(
        Actions({{"GetWebcastURLRequest", Answer("GetWebcastURLResponse", {{"hasWebCastPIN", "true"}})},
                 {"CreateWebcastURLRequest", Ok("CreateWebcastURLResponse", "Failed")},
                 {"RemoveRoomURLRequest", FaultAnswer("", "You are not an owner of room r&1")},
                 {"GetModeratorURLWithTokenRequest", FaultAnswer("", "x", 503)}})));
    Records r;
    EXPECT_EQ(AppKcsoapGetWebcastUrlRequest(&client, &r.webcast), KCSOAP_ERROR_PARSE);
    EXPECT_EQ(r.webcast.resultCode, 1001);
    EXPECT_EQ(AppKcsoapCreateWebcastUrlRequest(&client, &r.room), KCSOAP_ERROR_PARSE);
    EXPECT_EQ(r.room.resultCode, 1001);
    // A fault makes this call return the HTTP status, 500, instead of the parse error. The room
    // record is reused, so 1010 replaces the 1001 left by the call before.
    EXPECT_EQ(AppKcsoapRemoveRoomUrlRequest(&client, &r.room), 500);
    EXPECT_EQ(r.room.resultCode, 1010);
    EXPECT_EQ(r.room.head.pluginStatus, 0xffff);
    // A refused moderator-URL exchange: 2001, and the record keeps the statuses it got.
    EXPECT_EQ(AppKcsoapGetModeratorURLRequest(&client, &r.moderator), KCSOAP_ERROR_PARSE);
    EXPECT_EQ(r.moderator.resultCode, 1001);
    // The return value does not show the 503 for this operation, so a caller has to read it from
    // the record's head.
    EXPECT_EQ(r.moderator.head.httpStatus, 503);
    // The counts are taken before the next call, which fails too and could add lines of its own.
    EXPECT_EQ(log.Count("ParseGetWebcastUrlResponse() returned error!"), 1u);
    EXPECT_EQ(log.Count("ParseCreateWebcastUrlResponse() returned error!"), 1u);
    EXPECT_EQ(log.Count("KcsoapResponsesGetGetModeratorURLWithTokenResponse() returned error!"), 1u);
    // A portal that is not there.
    AppKcsoapSet(&client, ("http://127.0.0.1:" + std::to_string(keltest::FreeLoopbackPort()) + "/services").c_str(),
                 "v1_1/TalvoPortalUserService", "ann", "s3cret");
    EXPECT_EQ(AppKcsoapGetModeratorURLRequest(&client, &r.moderator), KCSOAP_ERROR_PARSE);
    EXPECT_EQ(r.moderator.head.pluginStatus, 7);  // libcurl's connection refused
    // The record still held 503 from the exchange before, so 0 shows that the status is reset when
    // no HTTP answer arrives.
    EXPECT_EQ(r.moderator.head.httpStatus, 0);
}

TEST_F(AppKcsoapPublishingTest, AccessOptionCodes) {
    // Indexes 0 to 3 map to 4, 3, 1 and 2, the codes seen in the access options answer; 4 and 5
    // both give 5.
    const KelInt32 expected[] = {4, 3, 1, 2, 5, 5};
    for (KelUint i = 0; i < 6; ++i) {
        EXPECT_EQ(AppKcsoapAccessOptionCode(i), expected[i]) << i;
    }
}

TEST_F(AppKcsoapPublishingTest, NoPinReachesTheLog) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    // The capture takes in the HTTP layer as well as the client, at the level "all", because the
    // pin travels in the request body that both handle.
    keltest::LogCapture log("all@AppKcsoapClient +all@KelCurlHttp");
    Aim(portal, "v1_1/TalvoPortalUserService");
    ASSERT_TRUE(portal.SetScenario(Actions({{"CreateModeratorPINRequest", FaultAnswer("", "refused")},
                                            {"CreateWebcastPINRequest", Ok("CreateWebcastPINResponse")}})));
    Records r;
    // Replaces the short default pin with a marker that is unlikely to turn up in the log by
    // chance.
    std::strcpy(r.pin.pin, "PINSECRET");
    // One refused and one accepted exchange, so that both the error path and the normal path are
    // searched for the pin.
    EXPECT_EQ(AppKcsoapCreateModeratorPinRequest(&client, &r.pin), 500);
    EXPECT_EQ(AppKcsoapCreateWebcastPinRequest(&client, &r.pin), 0);
    kcsoaptest::ExpectNoSecretLogged(log, {"PINSECRET"});
}

}  // namespace
