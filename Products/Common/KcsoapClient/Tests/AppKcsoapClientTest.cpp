// The portal client's record and settings, the envelope pieces, the fault
// and result mapping, the entity records, and the SOAP exchange against the
// fake portal (plain, through squid and tinyproxy).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Kel/Testing/Peers/KelTestTinyproxy.h"
#include "Products/Common/KcsoapClient/AppKcsoapEnvelope.h"
#include "Kel/Xml/KelXsdParser.h"
#include "Products/Common/KcsoapClient/AppKcsoapCall.h"
#include "Products/Common/KcsoapClient/Tests/AppKcsoapTestSupport.h"

namespace {

using kcsoaptest::Actions;
using kcsoaptest::Answer;
using kcsoaptest::FaultAnswer;

// Adds two helpers to the portal fixture, whose client record and counting allocator they use:
// Post runs one exchange with the client as it is set up at that moment, and Parse turns answer
// text into records.
class AppKcsoapClientTest : public kcsoaptest::PortalFixture {
  protected:
    // One exchange with the given action; the answer's body, the result and the HTTP status.
    struct Exchange {
        // Starts at -1 so that a result left unwritten is not taken for 0, which means the
        // exchange itself went through, whatever the HTTP status.
        KelInt32 result = -1;
        KelInt32 http = 0;
        std::string body;
        std::string redirect;
    };
    // The three strings live on the fixture's allocator and are destructed here, so their text is
    // first copied into the Exchange. The default envelope serves tests that do not look at what
    // is sent. Address, credentials and proxy must be set on the client before the call.
    Exchange Post(const char *action, const char *envelope = "<x/>") {
        Exchange e;
        KelString request, response, redirect;
        KelStringConstructCStr(&request, envelope, alloc.Get());
        KelStringConstructDefault(&response, alloc.Get());
        KelStringConstructDefault(&redirect, alloc.Get());
        e.result = DoSoapRequest(action, &client, &request, &response, &e.http, &redirect);
        e.body = KelStringGetCStr(&response);
        e.redirect = KelStringGetCStr(&redirect);
        KelStringDestruct(&redirect);
        KelStringDestruct(&response);
        KelStringDestruct(&request);
        return e;
    }
    // A failed parse marks the test as failed but does not stop it, so callers check for null
    // before going on. The caller owns the body and must destroy it.
    KcsoapResponseBody *Parse(const std::string &text) {
        KcsoapResponseBody *body = nullptr;
        EXPECT_TRUE(ParseResponse(&body, text.c_str(), alloc.Get())) << text;
        return body;
    }
};

const std::string kOpen =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>";
const std::string kClose = "</soapenv:Body></soapenv:Envelope>";

// An empty detail name writes an empty detail element, and a null fault string an empty
// faultstring element rather than none. For example, GeneralFault with null gives <faultstring/>
// and a detail holding GeneralFault with the ErrorMessage m.
std::string FaultText(const std::string &detail, const char *faultString) {
    std::string fault = "<soapenv:Fault><faultcode>soapenv:Server</faultcode>";
    fault += faultString != nullptr ? "<faultstring>" + std::string(faultString) + "</faultstring>" : "<faultstring/>";
    fault += detail.empty() ? "<detail/>" : "<detail><" + detail + "><ErrorMessage>m</ErrorMessage></" + detail + "></detail>";
    return kOpen + fault + "</soapenv:Fault>" + kClose;
}

TEST_F(AppKcsoapClientTest, SettersCopyWithTruncationAndNullAsEmpty) {
    const std::string longAddress(300, 'a');
    AppKcsoap_ r{};
    AppKcsoapConstruct(&r, alloc.Get(), longAddress.c_str(), nullptr, "u", nullptr, "proxy", "3128", nullptr, "pw", 1);
    EXPECT_EQ(std::string(r.portalAddress), longAddress.substr(0, 256));
    EXPECT_STREQ(r.soapServerPort, "");
    EXPECT_STREQ(r.password, "");
    EXPECT_STREQ(r.webProxyUser, "");
    EXPECT_STREQ(r.webProxyPassword, "pw");
    EXPECT_EQ(r.verifyPeer, 1);
    AppKcsoapSetWsdlVersion(&r, "v1_1");
    EXPECT_STREQ(r.wsdlVersion, "v1_1");
    // Ten characters go in and seven stay, so the field holds seven and the terminator.
    AppKcsoapSetWsdlVersion(&r, "0123456789");
    EXPECT_STREQ(r.wsdlVersion, "0123456");
    AppKcsoapSetCaCertsFile(&r, nullptr);
    EXPECT_STREQ(r.caCertsFile, "");
    // The record was constructed with a proxy address, so the empty field afterwards shows that
    // null clears an earlier value and does not merely leave it.
    AppKcsoapSetProxy(&r, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(r.webProxyAddress, "");
}

// A first byte of 0 means supported and 1 means not; the second byte holds the opposite, so
// reading the wrong one would fail. The update takes no client record, so the flag outlives it:
// the test finds it on and leaves it on.
TEST_F(AppKcsoapClientTest, EndpointFeatureFlagFollowsTheFirstByte) {
    const KelUint8 usable[2] = {0, 1}, unusable[2] = {1, 0};
    int marker = 0;
    EXPECT_EQ(AppKcsoapIsEndpointfeatureSupported(nullptr), 1);
    AppKcsoapUpdateSupportedFeatures(unusable);
    EXPECT_EQ(AppKcsoapIsEndpointfeatureSupported(nullptr), 0);
    AppKcsoapUpdateSupportedFeatures(usable);
    EXPECT_EQ(AppKcsoapIsEndpointfeatureSupported(nullptr), 1);
    // A non-null argument gives 0 even while the flag is on.
    EXPECT_EQ(AppKcsoapIsEndpointfeatureSupported(&marker), 0);
}

TEST_F(AppKcsoapClientTest, EnvelopePieces) {
    char out[512] = {};
    // The version goes between the namespace path and the closing quote of the opening tag, giving
    // /user/v1_1"> at the end. The same buffer is used for the three calls, so each has to write
    // its text from the start.
    UpdateSoapEnvelopeWsdlVersion(SOAP_BEGIN_USER, "v1_1", out);
    EXPECT_NE(std::string(out).find("/user/v1_1\">"), std::string::npos) << out;
    EXPECT_EQ(std::string(out).substr(std::strlen(out) - 2), "\">");
    UpdateSoapEnvelopeWsdlVersion(SOAP_BEGIN_USER, "", out);
    EXPECT_STREQ(out, SOAP_BEGIN_USER);
    // The version lands inside an attribute value, where a bare quote would end it early, so it
    // must come out escaped.
    UpdateSoapEnvelopeWsdlVersion(SOAP_BEGIN_USER, "a\"b", out);
    EXPECT_NE(std::string(out).find("/user/a&quot;b\">"), std::string::npos) << out;

    EXPECT_STREQ(ClientTypeEnumToCStr(0), "M");
    EXPECT_STREQ(ClientTypeEnumToCStr(10), "I");
    // The number after 10 has no type; the answer is then an error text, not null.
    EXPECT_STREQ(ClientTypeEnumToCStr(11), "ERROR!");

    // Encoding works byte by byte: a comma becomes %2C and the two UTF-8 bytes of an accented
    // letter become %C3%A9, while spaces and the marks ~ - . _ stay as they are.
    const struct {
        const char *in, *out;
    } models[] = {{"Model 1,2", "Model 1%2C2"}, {"A&B (x)", "A%26B %28x%29"}, {"\xC3\xA9~-._", "%C3%A9~-._"}, {"", ""}};
    for (const auto &m : models) {
        // The encoder is given no buffer size, and one byte can grow to three. The longest input
        // here has 9 bytes, so 28 would do.
        char encoded[64];
        EncodeSpecialCharacters(m.in, encoded);
        EXPECT_STREQ(encoded, m.out) << m.in;
    }
    KelString s;
    KelStringConstructDefault(&s, alloc.Get());
    // Both kinds of quote are escaped too, so the result fits in an attribute as well as in
    // element text.
    EXPECT_TRUE(AppKcsoapAppendXmlEscaped(&s, "a&b<c>d\"e'f"));
    EXPECT_STREQ(KelStringGetCStr(&s), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    KelStringDestruct(&s);
}

TEST_F(AppKcsoapClientTest, FaultStringsMapInTheirOrder) {
    // A row matches anywhere inside the fault string, with case counting. That is why the text
    // about the endpoint reference gives 1013 and not 500: it says "operation not found" with a
    // small o, which the row for "Operation not found" does not match.
    const struct {
        const char *faultString;
        KelInt32 expected;
    } rows[] = {
        {"x Wrong PIN y", 1004},
        {"WrongPinFault and GeneralFault", 1004},  // the first row wins
        {"ConferenceLockedFault", 1005},
        {"GeneralFault", 1007},
        {"Operation not found", 500},
        {"InvalidArgumentFault", 1008},
        {"Extension is invalid", 1024},
        {"Status of invited member is not Online", 1009},
        {"You are not an owner of room 5", 1010},
        {"Unexpected subelement foo", 1012},
        {"RoomDisabledFault", 1006},
        {"The endpoint reference (EPR) for the operation not found is x", 1013},
        {"Failed to place Direct Call", 1014},
        {"UserNotFoundFaultException", 1011},
        {"User not found", 1011},
        {"Federation not allowed for this tenant", 1015},
        {"All Lines in use", 1016},
        {"All Ports in use, please try later", 1016},
        {"EndpointNotBoundFault", 1019},
        {"Endpoint not bound to the user requesting the operation", 1019},
        {"Room is full", 1021},
        {"invalid.room", 1026},
        {"Invalid room", 1026},
        {"wrong pin", 77},  // case matters: no match leaves the code
    };
    for (const auto &row : rows) {
        // Set afresh for each row, because a string without a match leaves the code alone and the
        // previous row's code would show through. 77 is no expected result of a match.
        KelInt32 code = 77;
        GetResultFromFaultString(row.faultString, &code);
        EXPECT_EQ(code, row.expected) << row.faultString;
    }
}

TEST_F(AppKcsoapClientTest, FaultDetailsMapToKindsAndCodes) {
    // The detail element decides the kind, and the fault string may refine the code:
    // InvalidArgumentFault gives 1008, but 1011 with "User not found". ConferenceLockedFault keeps
    // 1005 even with "Room is full", which would map to 1021. The returned value is 0 for a
    // recognised detail, except 10 for GeneralFault without a string; without a detail it is 3, or
    // 13 when the string is missing too.
    const struct {
        const char *detail;
        const char *faultString;
        KelInt32 kind, code, returned;
    } rows[] = {
        {"InvalidArgumentFault", "bad", 1, 1008, 0},
        {"InvalidArgumentFault", "User not found", 1, 1011, 0},
        {"GeneralFault", "Room is full", 3, 1021, 0},
        {"GeneralFault", nullptr, 3, 1007, 10},
        {"ConferenceLockedFault", "Room is full", 4, 1005, 0},
        {"WrongPinFault", "", 6, 1004, 0},
        {"WrongPINFault", "Wrong PIN", 6, 1004, 0},
        {"ResourceNotAvailableFault", "", 7, 1017, 0},
        {"AccessRestrictedFault", "", 8, 1018, 0},
        {"EndpointNotBoundFault", "", 9, 1019, 0},
        {"RoomIsFullFault", "", 10, 1021, 0},
        {"PrefixNotConfiguredFault", "", 11, 11, 0},
        {"ControlMeetingFault", "", 12, 1023, 0},
        {"", "All Ports in use, please try later", 0, 1016, 3},
        {"", nullptr, 0, 1001, 13},
        {"", "nothing known", 0, 1001, 3},  // an unknown fault stays a failure
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.detail) + " / " + (row.faultString ? row.faultString : "(none)"));
        KcsoapResponseBody *body = Parse(FaultText(row.detail, row.faultString));
        ASSERT_NE(body, nullptr);
        // Neither start value is expected in any row, so a kind of 0 or a code of 1001 must have
        // been written by the call.
        KelInt32 code = 0, kind = 99;
        EXPECT_EQ(GetResultOrFault(body, &code, &kind), row.returned);
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(code, row.code);
        KcsoapResponseBodyDestroy(body);
    }
    KelInt32 code = 0, kind = 0;
    EXPECT_EQ(GetResultOrFault(nullptr, &code, &kind), 1);
    KcsoapResponseBody *ok = Parse(kOpen + "<JoinConferenceResponse><OK>OK</OK></JoinConferenceResponse>" + kClose);
    ASSERT_NE(ok, nullptr);
    // An answer that is no fault returns 2 but carries code 1001, the same as an unknown fault.
    // Callers have to tell the two apart by the returned value, not by the code.
    EXPECT_EQ(GetResultOrFault(ok, &code, &kind), 2);
    EXPECT_EQ(code, 1001);
    KcsoapResponseBodyDestroy(ok);
}

TEST_F(AppKcsoapClientTest, UnknownFaultStringIsLogged) {
    keltest::LogCapture log("error@AppKcsoapClient");
    KelInt32 code = 1001;
    GetResultFromFaultString("no idea", &code);
    EXPECT_EQ(code, 1001);
    EXPECT_EQ(log.Count("Cannot parse fault string 'no idea' !!"), 1u);
    KcsoapResponseBody *body = nullptr;
    // Empty text is refused with a message of its own. Malformed text is refused as well and
    // leaves the body null, so there is nothing to destroy after either call.
    EXPECT_FALSE(ParseResponse(&body, "", alloc.Get()));
    EXPECT_EQ(log.Count("no data to parse!"), 1u);
    EXPECT_FALSE(ParseResponse(&body, "<not-soap", alloc.Get()));
    EXPECT_EQ(body, nullptr);
}

std::string EntityXml(const std::string &inner) { return "<Entity>" + inner + "</Entity>"; }

// Sets hasPIN and hasPin to opposite values so that the test can see which one decides, and gives
// a language longer than its field. With its Entity tag it comes to 28 elements, a number the
// memory test below depends on.
const std::string kFullEntity =
        "<entityID>e1</entityID><participantID>p1</participantID><EntityType>Member</EntityType><ownerID>o1</ownerID>"
        "<displayName>Ann</displayName><extension>100</extension><emailAddress>a@x</emailAddress><tenant>t</tenant>"
        "<description>d</description><Language>en_US_long</Language><MemberStatus>RingNoAnswer</MemberStatus>"
        "<MemberMode>DoNotDisturb</MemberMode><canCallDirect>false</canCallDirect><canJoinMeeting>true</canJoinMeeting>"
        "<RoomStatus>Occupied</RoomStatus><RoomMode><roomURL>https://r</roomURL><isLocked>true</isLocked>"
        "<hasPIN>false</hasPIN><hasPin>true</hasPin><roomPIN>1234</roomPIN><hasModeratorPIN>true</hasModeratorPIN>"
        "<moderatorPIN>9876</moderatorPIN></RoomMode><canControl>false</canControl><audio>false</audio>"
        "<video>true</video><appshare>false</appshare>";

TEST_F(AppKcsoapClientTest, EntitiesBecomeAccountRecords) {
    KcsoapResponseBody *body =
        Parse(kOpen + "<LinkEndpointResponse>" + EntityXml(kFullEntity) + "</LinkEndpointResponse>" + kClose);
    ASSERT_NE(body, nullptr);
    AppKcsoapAccountData_ a{};
    // Set beforehand so that the 0 expected below shows that the read clears it.
    a.sessionFlag = 1;
    // The getters lead from the body to the response, its parameter and the entity inside the
    // body's records, so the body must live until this call returns.
    readSingleKcsoapEntityParam(KcsoapLinkEndpointResponseParamGetEntity(
                                    KcsoapResponsesGetLinkEndpointResponse(KcsoapResponseBodyGetBody(body))),
                                &a);
    // Destroyed before the checks, so the account record has to hold copies of the texts and not
    // pointers into the body.
    KcsoapResponseBodyDestroy(body);
    EXPECT_STREQ(a.entityId, "e1");
    EXPECT_STREQ(a.participantId, "p1");
    EXPECT_EQ(a.entityType, 1);
    EXPECT_STREQ(a.ownerId, "o1");
    EXPECT_STREQ(a.displayName, "Ann");
    EXPECT_STREQ(a.language, "en_US");  // cut to its field
    EXPECT_EQ(a.memberStatus, 8);
    EXPECT_EQ(a.memberMode, 3);
    EXPECT_EQ(a.canCallDirect, 0);
    EXPECT_EQ(a.canJoinMeeting, 1);
    EXPECT_EQ(a.roomStatus, 3);
    EXPECT_STREQ(a.roomUrl, "https://r");
    EXPECT_EQ(a.isLocked, 1);
    EXPECT_EQ(a.hasPin, 0);  // hasPIN decides when present
    EXPECT_STREQ(a.roomPin, "1234");
    EXPECT_EQ(a.hasModeratorPin, 1);
    EXPECT_STREQ(a.moderatorPin, "9876");
    EXPECT_EQ(a.canControl, 0);
    EXPECT_EQ(a.sessionFlag, 0);
    EXPECT_EQ(a.audio, 0);
    EXPECT_EQ(a.video, 1);
    EXPECT_EQ(a.appshare, 0);

    const std::string longName(200, 'n');
    // A sparse entity: what it leaves out shows how the reader treats missing elements, and the
    // 200-character name has to be cut to 127.
    body = Parse(kOpen + "<LinkEndpointResponse>" +
                 EntityXml("<entityID>r1</entityID><EntityType>Room</EntityType><displayName>" + longName +
                           "</displayName><extension/><description/><MemberStatus>Away</MemberStatus>"
                           "<RoomMode><isLocked>false</isLocked><hasPin>true</hasPin></RoomMode>") +
                 "</LinkEndpointResponse>" + kClose);
    ASSERT_NE(body, nullptr);
    AppKcsoapAccountData_ m{};
    // The entity has no roomURL, so this text must survive the read: a missing text element leaves
    // its field untouched.
    std::strcpy(m.roomUrl, "kept");
    readSingleKcsoapEntityParam(KcsoapLinkEndpointResponseParamGetEntity(
                                    KcsoapResponsesGetLinkEndpointResponse(KcsoapResponseBodyGetBody(body))),
                                &m);
    KcsoapResponseBodyDestroy(body);
    EXPECT_EQ(m.entityType, 2);
    EXPECT_EQ(std::string(m.displayName), longName.substr(0, 127));
    EXPECT_EQ(m.memberStatus, 2);  // not a status text: as "Offline"
    EXPECT_STREQ(m.roomUrl, "kept");
    // With hasPIN absent, hasPin is used instead.
    EXPECT_EQ(m.hasPin, 1);
    // The record started zeroed and the entity names none of these flags, so a missing permission
    // or media flag is read as on, not off.
    for (KelUint8 flag : {m.canCallDirect, m.canJoinMeeting, m.canControl, m.audio, m.video, m.appshare}) {
        EXPECT_EQ(flag, 1);
    }
    readSingleKcsoapEntityParam(nullptr, &m);  // leaves the record
    EXPECT_EQ(m.entityType, 2);
}

// Texts match with case counting, and an unknown one falls back to a default instead of failing:
// "online" in small letters gives 2, as "Away" did for a status above, and an empty room status
// gives 1.
TEST_F(AppKcsoapClientTest, StatusTextsMapExactly) {
    EXPECT_EQ(getMemberStatus("AlertCancelled"), 10);
    EXPECT_EQ(getMemberStatus("online"), 2);
    EXPECT_EQ(getMemberMode("Away"), 2);
    EXPECT_EQ(getMemberMode("Gone"), 1);
    EXPECT_EQ(getRoomStatus("Full"), 2);
    EXPECT_EQ(getRoomStatus(""), 1);
    EXPECT_EQ(getEntityType("Legacy"), 3);
}

TEST_F(AppKcsoapClientTest, AtMost32EntitiesAreRead) {
    std::string entities;
    for (int i = 0; i < 40; ++i) {
        entities += EntityXml("<entityID>" + std::to_string(i) +
                              "</entityID><EntityType>Member</EntityType><displayName/><extension/><description/>");
    }
    KcsoapResponseBody *body = Parse(kOpen + "<SearchResponse><total>40</total>" + entities + "</SearchResponse>" + kClose);
    ASSERT_NE(body, nullptr);
    const KcsoapSearchResponseParam *search = KcsoapResponsesGetSearchResponse(KcsoapResponseBodyGetBody(body));
    ASSERT_NE(search, nullptr);
    // The reader is told no size, so the array must have room for kAppKcsoapMaxEntities records
    // however few the answer holds.
    std::vector<AppKcsoapAccountData_> out(kAppKcsoapMaxEntities);
    // The count returned is the number of records filled, not the 40 that the answer announces.
    // The first 32 are kept in document order, so the last one has id 31.
    EXPECT_EQ(readMultipleKcsoapEntityParam(&search->Entity, out.data()), 32);
    EXPECT_STREQ(out[31].entityId, "31");
    KcsoapResponseBodyDestroy(body);
}

// An answer of 8 MB that is nothing but empty siblings costs memory in
// proportion to it, with a small factor, and a document with more elements
// than any real answer holds is refused.
TEST_F(AppKcsoapClientTest, WideAnswersCostLittleMemory) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    struct Case {
        const char *name;
        std::string sibling;
        bool parses;
    } cases[] = {
        {"undeclared siblings", "<a/>", false},
        {"declared entities", "<Entity/>", false},
        {"undeclared with text", "<a>x</a>", false},
        // Real entities, as many as fit well below the element bound.
        {"full entities", EntityXml(kFullEntity), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = kOpen + "<SearchResponse><total>0</total>";
        const std::string tail = "</SearchResponse>" + kClose;
        std::string body = head;
        // Leaves room for the closing tags and 1024 bytes more, so the answer stays under the HTTP
        // body limit. It therefore arrives in full, and a refusal can come only from parsing.
        const size_t budget = kelHttpResponseBodyLimit - 1024 - tail.size();
        body.reserve(kelHttpResponseBodyLimit);
        // Dividing by 40 where an entity has 28 elements keeps the accepted case at about 70
        // percent of the parser's bound. If kFullEntity grows towards 40 elements, this divisor
        // has to grow too. The other cases are limited by size alone.
        const size_t most = c.parses ? kelXsdParserMaxElements / 40 : SIZE_MAX;  // an entity holds ~30 elements
        for (size_t n = 0; n < most && body.size() + c.sibling.size() <= budget; ++n) {
            body += c.sibling;
        }
        body += tail;
        ASSERT_TRUE(portal.SetScenario(Actions({{"wide", "{\"body\":" + keltest::PortalJson(body) + "}"}})));
        // The peak is reset after the scenario is set and the bytes already in use are noted, so
        // the difference below belongs to this exchange alone.
        alloc.ResetPeak();
        const size_t before = alloc.BytesLive();
        AppKcsoapRequestHead_ requestHead{};
        {
            // The call lives in a scope of its own, so what it holds is released before the live
            // bytes are compared. Parse needs the answer that Post has stored, so their order
            // matters.
            AppKcsoapCall_ call(&client, &requestHead);
            ASSERT_TRUE(call.Ready());
            EXPECT_EQ(call.Post("wide"), 0);
            EXPECT_EQ(call.Parse() != nullptr, c.parses);
        }
        const size_t peak = alloc.PeakBytes() - before;
        RecordProperty(std::string(c.name) + " answer bytes", std::to_string(body.size()));
        RecordProperty(std::string(c.name) + " peak bytes", std::to_string(peak));
        // The bound covers the received text and whatever parsing adds: for an answer of 8 MB the
        // peak must stay below 32 MB.
        EXPECT_LT(peak, 4 * body.size());
        // Holds for refused answers too, so a parse that gives up half-way must release what it
        // had built.
        EXPECT_EQ(alloc.BytesLive(), before);
    }
}

// A portal's answer is XML and says so: an answer of any other type, or of
// none, is a failed request whatever its body holds.
TEST_F(AppKcsoapClientTest, AnAnswerMustSayItIsXml) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    const std::string body = kOpen + "<SearchResponse><total>0</total></SearchResponse>" + kClose;
    // The type is compared without regard to case, surrounding blanks or parameters, but as a
    // whole: text/xmlx does not pass for text/xml. A 500 is checked like a 200 because it carries
    // a fault to read.
    struct {
        const char *type;  // null: no Content-Type at all
        int status;
        bool taken;
    } cases[] = {
        {"text/xml;charset=UTF-8", 200, true},
        {"TEXT/XML", 200, true},
        {"application/soap+xml; charset=utf-8", 200, true},
        {"application/xml", 200, true},
        {" text/xml ; charset=UTF-8", 200, true},
        {"image/png", 200, false},
        {"text/html; charset=UTF-8", 200, false},
        {"text/xmlx", 200, false},
        {"xml", 200, false},
        {"", 200, false},
        {nullptr, 200, false},
        {"text/html", 500, false},  // a fault is XML too
        {"text/xml", 500, true},
        {"text/html", 404, true},   // not an answer to read: the status says enough
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type != nullptr ? c.type : "(none)") + " " + std::to_string(c.status));
        // A JSON null makes the fake portal send no header at all, which is a different case from
        // an empty one.
        const std::string type = c.type != nullptr ? keltest::PortalJson(c.type) : "null";
        ASSERT_TRUE(portal.SetScenario(Actions({{"typed", "{\"status\":" + std::to_string(c.status) + ",\"body\":" +
                                                              keltest::PortalJson(body) +
                                                              ",\"headers\":{\"Content-Type\":" + type + "}}"}})));
        const Exchange e = Post("typed");
        EXPECT_EQ(e.http, c.status);
        // A refused type is a local error, yet the HTTP status is still reported, and the body is
        // withheld so that a caller cannot parse it by mistake.
        EXPECT_EQ(e.result, c.taken ? 0 : KCSOAP_ERROR_LOCAL);
        EXPECT_EQ(e.body.empty(), !c.taken);
    }
}

// ---- the exchange against the fake portal ----

TEST_F(AppKcsoapClientTest, AddressesBecomeUrls) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    ASSERT_TRUE(portal.SetScenario(Actions({{"a", Answer("JoinConferenceResponse", {{"OK", "OK"}})}})));
    const std::string hostPort = "127.0.0.1:" + std::to_string(portal.Port());
    // A missing slash is added before the service name, and one already there is not doubled:
    // /services and /services/ lead to the same path.
    const struct {
        std::string address;
        std::string path;  // what reaches the portal
    } rows[] = {
        {hostPort + "/services", "/services/TalvoPortalUserService"},  // no scheme: http:// in front
        {"http://" + hostPort + "/services/", "/services/TalvoPortalUserService"},
        {"HTTP://" + hostPort + "/services", "/services/TalvoPortalUserService"},  // any case
        {"Http://" + hostPort + "/services/v1_1", "/services/v1_1/TalvoPortalUserService"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.address);
        AppKcsoapSet(&client, row.address.c_str(), "TalvoPortalUserService", "ann", "s3cret");
        const Exchange e = Post("a");
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.http, 200);
        // The portal outlives the loop, yet one request is expected in each pass, so Requests has
        // to hand over only what came since it was last asked.
        const auto requests = portal.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, row.path);
        // The slash is kept in the stored address, not just in the URL sent. The index needs a
        // non-empty address, which these rows guarantee.
        EXPECT_EQ(client.portalAddress[std::strlen(client.portalAddress) - 1], '/');
    }
    // Schemes in upper case still count, and a host whose name begins with
    // "http" keeps its address as it stands: the URL is logged.
    keltest::LogCapture log("debug@AppKcsoapClient");
    const struct {
        const char *address, *url;
    } urls[] = {{"HTTPS://127.0.0.1:1/p", "HTTPS://127.0.0.1:1/p/S"},
                {"httphost.invalid:1", "httphost.invalid:1/S"},
                {"", "http:///S"}};
    for (const auto &u : urls) {
        AppKcsoapSet(&client, u.address, "S", "", "");
        Post("a");
        EXPECT_EQ(log.Find(std::string("sent request with URL = ") + u.url + " ").size(), 1u) << u.address;
    }
}

TEST_F(AppKcsoapClientTest, RequestHeadersAndCredentials) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    ASSERT_TRUE(portal.SetScenario(Actions({{"logIn", Answer("LogInResponse", {{"pak", "k"}})}})));
    Aim(portal);
    EXPECT_EQ(Post("logIn", "<e/>").result, 0);
    // First the password is empty, then the user. In both cases no Authorization header may be
    // sent, since credentials count only as a pair.
    AppKcsoapSet(&client, client.portalAddress, "TalvoPortalUserService", "ann", "");
    EXPECT_EQ(Post("logIn").result, 0);
    AppKcsoapSet(&client, client.portalAddress, "TalvoPortalUserService", "", "pw");
    EXPECT_EQ(Post("logIn").result, 0);
    const auto requests = portal.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    // The action is sent inside double quotes, which are part of the header's value.
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"logIn\"");
    EXPECT_EQ(requests[0].Header("User-Agent"), "TalvoDesktop");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic YW5uOnMzY3JldA==");  // ann:s3cret
    EXPECT_EQ(requests[0].body, "<e/>");
    EXPECT_FALSE(requests[1].HasHeader("Authorization"));
    EXPECT_FALSE(requests[2].HasHeader("Authorization"));
}

TEST_F(AppKcsoapClientTest, PortalRequiringAuthRefusesWrongCredentials) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    ASSERT_TRUE(portal.SetScenario(
        Actions({{"logIn", Answer("LogInResponse", {{"pak", "k"}})}}, ",\"auth\":[\"ann\",\"s3cret\"]")));
    Aim(portal);
    EXPECT_EQ(Post("logIn").http, 200);
    AppKcsoapSet(&client, client.portalAddress, "TalvoPortalUserService", "ann", "wrong");
    const Exchange e = Post("logIn");
    // A refusal by the portal is still a completed exchange, so result is 0 and only the HTTP
    // status tells that the log-in failed.
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.http, 401);
}

TEST_F(AppKcsoapClientTest, RedirectsAndServerErrors) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    // One action for each outcome: a redirect, a SOAP fault and a connection closed without an
    // answer.
    ASSERT_TRUE(portal.SetScenario(Actions({{"moved", R"({"status":302,"location":"https://elsewhere.test/x"})"},
                                            {"fault", FaultAnswer("WrongPINFault", "Wrong PIN")},
                                            {"gone", R"({"close":true})"}})));
    Aim(portal);
    Exchange e = Post("moved");
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.http, 302);
    // The redirect is not followed; its target is handed back and the status stays 302, so the
    // caller decides what to do next.
    EXPECT_EQ(e.redirect, "https://elsewhere.test/x");
    keltest::LogCapture log("error@AppKcsoapClient");
    // A status of 500 gets the request logged, and the PIN in it must appear as *** there.
    e = Post("fault", "<user:pin>4321</user:pin>");
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.http, 500);
    EXPECT_NE(e.body.find("<faultstring>Wrong PIN</faultstring>"), std::string::npos);
    EXPECT_EQ(log.Count("on request: <user:pin>***</user:pin> "), 1u);
    EXPECT_EQ(log.Find("server returned: ").size(), 1u);
    e = Post("gone");  // closed without an answer: libcurl's "empty reply", not a success
    EXPECT_EQ(e.result, 52);
    EXPECT_EQ(e.http, 0);
    // The scenario has no such action, so the fake portal answers 404.
    e = Post("unknown");
    EXPECT_EQ(e.http, 404);
}

TEST_F(AppKcsoapClientTest, WithoutTheHttpStackNothingIsSent) {
    // With the stack shut down, Post has to fail with the local error. A libcurl connection error
    // would mean that the address had been tried.
    AppKcsoapClientUninitialize();
    AppKcsoapSet(&client, "127.0.0.1:1", "S", "", "");
    const Exchange e = Post("a");
    EXPECT_EQ(e.result, KCSOAP_ERROR_LOCAL);
    EXPECT_EQ(e.http, 0);
    // The stack serves the whole process, so it has to be brought up again for the tests that
    // follow.
    ASSERT_EQ(AppKcsoapClientInitialize(), 1);
}

TEST_F(AppKcsoapClientTest, ThroughSquidWithBasicAuthentication) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    keltest::TestSquid squid;
    std::string why;
    // A machine on which squid cannot be started skips the test instead of failing it.
    if (!squid.Start({.basic = true}, &why)) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(portal.SetScenario(Actions({{"a", Answer("JoinConferenceResponse", {{"OK", "OK"}})}})));
    Aim(portal);
    AppKcsoapSetProxy(&client, "127.0.0.1", std::to_string(squid.Port()).c_str(), "ann", "s3cret");
    const Exchange e = Post("a");
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.http, 200);
    const auto requests = portal.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"a\"");
    EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));  // the proxy keeps its own credentials
}

// "user:password", and "user:" (tinyproxy takes no empty password, so that
// one goes through a proxy without authentication).
TEST_F(AppKcsoapClientTest, ThroughTinyproxyWithAndWithoutAPassword) {
    for (const char *password : {"s3cret", ""}) {
        SCOPED_TRACE(std::string("proxy password '") + password + "'");
        // Portal and proxy are new in each pass, so the single request counted at the end belongs
        // to this password.
        keltest::FakePortal portal;
        START_PORTAL(portal);
        keltest::TestTinyproxy proxy;
        std::string why;
        // An empty password starts the proxy without a user, and so without authentication, while
        // the client below is still given the user ann with nothing after the colon.
        if (!proxy.Start(password[0] != '\0' ? "ann" : "", password, &why)) {
            // Skipping leaves the whole test, so if the first pass cannot start its proxy the
            // second is not tried.
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(portal.SetScenario(Actions({{"a", Answer("JoinConferenceResponse", {{"OK", "OK"}})}})));
        Aim(portal);
        AppKcsoapSetProxy(&client, "127.0.0.1", std::to_string(proxy.Port()).c_str(), "ann", password);
        const Exchange e = Post("a");
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.http, 200);
        EXPECT_EQ(portal.Requests().size(), 1u);
    }
}

}  // namespace
