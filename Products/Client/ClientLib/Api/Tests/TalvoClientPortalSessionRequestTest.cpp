// The portal session's requests (private in-event 201000) against the fake
// portal: the feature lists (the user's kept, the anonymous one not), the
// portal prefix (told as out-event 2710, kept when the logic asked), the log-in type (asked without credentials, an address without a
// scheme tried twice, the logic's log-in type set), the authentication
// token (stored, asked again while the endpoint is not bound, success while
// a portal password remains, neither key nor token in the log) and the
// desktop service's browser access key, "start my conference" and client
// version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientPortalRequestTestSupport.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"

namespace {

// Covers the portal requests that set up and keep a session, plus hand raising, the browser link
// and file downloads. Small helpers write words and texts into zeroed records at fixed offsets,
// build the fake portal's JSON replies and read the answers back. A case loads a scenario, sends
// its record, waits for the request thread's end and then compares what the portal heard with what
// the recorder got and what the logic kept. The logic's fields are set directly before sending, as
// the request reads them while it runs. Counts run on across the cases of a test, and several
// tables depend on their order.
class PortalSessionRequestTest : public PortalRequestTest {};

// Writes no terminating zero and checks no bounds: the record must be zeroed and large enough for
// the text and the zero behind it.
void PutText(std::vector<uint8_t> *record, size_t at, const std::string &text) {
    memcpy(record->data() + at, text.data(), text.size());
}
// Works at any offset because the bytes are copied, and uses the machine's own byte order, as
// WordAt does when it reads them back.
void PutWord(std::vector<uint8_t> *record, size_t at, uint32_t value) { memcpy(record->data() + at, &value, 4); }
uint32_t WordAt(const std::vector<uint8_t> &answer, size_t at) {
    uint32_t value = 0;
    memcpy(&value, answer.data() + at, 4);
    return value;
}
// Reads up to the first zero byte, so the answer has to hold one at or after the offset. The tests
// assert the answer's size before they call this.
std::string TextAt(const std::vector<uint8_t> &answer, size_t at) {
    return std::string(reinterpret_cast<const char *>(answer.data() + at));
}

std::string Element(const std::string &element, const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string list;
    for (const auto &[name, value] : fields) {
        // The comma goes before each pair except the first, since JSON allows none at the end of a
        // list.
        list += (list.empty() ? "" : ",") + std::string("[") + keltest::PortalJson(name) + "," +
                keltest::PortalJson(value) + "]";
    }
    return "{\"response\":" + keltest::PortalJson(element) + ",\"fields\":[" + list + "]}";
}

// A null detail becomes the bare JSON word null and not a quoted text, so a fault without a detail
// differs from one whose detail is empty.
std::string Fault(int status, const char *detail, const char *text) {
    return "{\"status\":" + std::to_string(status) + ",\"fault\":{\"detail\":" +
           (detail != nullptr ? keltest::PortalJson(detail) : std::string("null")) +
           ",\"faultstring\":" + keltest::PortalJson(text) + "}}";
}

// The portal works through the list one request at a time and stays on the last answer once the
// others are used up. A list of one fault therefore fails every try, while fault, fault, token
// succeeds on the third.
std::string InTurn(const std::vector<std::string> &answers) {
    std::string list;
    for (const std::string &a : answers) {
        list += (list.empty() ? "" : ",") + a;
    }
    return "[" + list + "]";
}

// The retry depends only on whether the address came with a scheme: the same fault is heard once
// with one and twice without.
TEST_F(PortalSessionRequestTest, LoginTypeIsAskedWithoutCredentialsAndSetsTheLogicsType) {
    const std::string general = "/services/TalvoPortalGeneralService";
    struct Case {
        const char *name;
        bool scheme;  // the address is given with its scheme
        std::vector<std::string> answers;
        size_t tries;
        int32_t httpStatus;
        uint32_t result;
        const char *address;
        uint32_t loginType;
    };
    // The log-in type follows from the reply: CAC gives 4, SAML_BROWSER gives 3, and a failure of
    // any kind listed here falls back to 1.
    const Case cases[] = {
        {"certificate log-in", true,
         {Element("LogInTypeResponse", {{"LogInType", "CAC"}, {"url", "https://idp.test/"}})}, 1, 200, 1000,
         "https://idp.test/", 4},
        {"browser log-in", true, {Element("LogInTypeResponse", {{"LogInType", "SAML_BROWSER"}})}, 1, 200, 1000, "", 3},
        {"a failure with a scheme is not asked again: type 1", true, {Fault(500, nullptr, "broken")}, 1, 500, 1001,
         "", 1},
        {"a failure without a scheme is asked once more", false,
         {Fault(500, nullptr, "broken"), Element("LogInTypeResponse", {{"LogInType", "CAC"}})}, 2, 200, 1000, "", 4},
        {"and only once", false, {Fault(500, nullptr, "broken")}, 2, 500, 1001, "", 1},
        {"a redirect to another host is not followed", true,
         {R"({"status":302,"location":"https://other.test/services/"})"}, 1, 302, 1001, "", 1},
    };
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"LogInTypeRequest\":" + InTurn(c.answers) + "}}"));
        // No case expects 2, so a type left untouched by the request would show up in the last
        // check.
        logic_->loginType = 2;
        std::vector<uint8_t> record(8 + 257, 0);
        PutWord(&record, 0, 81);
        PutWord(&record, 4, 70 + static_cast<uint32_t>(ends));
        const std::string address = c.scheme ? portal_.Base() : "127.0.0.1:" + std::to_string(portal_.Port());
        PutText(&record, 8, address);
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        // A redirect counts as one try as well: it is answered with its 302 and not asked again.
        ASSERT_EQ(requests.size(), c.tries);
        for (const keltest::PortalRequest &r : requests) {
            EXPECT_EQ(r.path, general);
            EXPECT_EQ(r.request, "LogInTypeRequest");
            EXPECT_EQ(r.scheme, "http");
            // Checked on the second try too, so a retry may not add credentials either.
            EXPECT_FALSE(r.HasHeader("Authorization"));
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        const std::vector<uint8_t> &a = answers.back();
        ASSERT_EQ(a.size(), 284u);
        EXPECT_EQ(WordAt(a, 0), 81u);
        EXPECT_EQ(static_cast<int32_t>(WordAt(a, 8)), c.httpStatus);
        // ends was raised after the record was built, so the identifier sent was 70 plus the old
        // value: the first case sent 70 and reads back 70 + 1 - 1.
        EXPECT_EQ(WordAt(a, 12), 70 + ends - 1);
        EXPECT_EQ(WordAt(a, 16), c.result);
        EXPECT_EQ(TextAt(a, 20), c.address);
        // The type sits behind the address text that starts at 20 and ends the 284-byte answer.
        // The logic must hold the same value as the answer tells.
        EXPECT_EQ(WordAt(a, 280), c.loginType);
        EXPECT_EQ(logic_->loginType.load(), c.loginType);
    }
    logic_->loginType = 1;
}

// {53, request identifier, validity time, endpoint[129]}.
std::vector<uint8_t> TokenRecord(uint32_t requestId, const char *endpoint) {
    // The validity time is a number here, 3600, and reaches the portal as decimal text. The
    // endpoint starts at 12 and is ended by the zero fill.
    std::vector<uint8_t> record(12 + 129, 0);
    PutWord(&record, 0, 53);
    PutWord(&record, 4, requestId);
    PutWord(&record, 8, 3600);
    PutText(&record, 12, endpoint);
    return record;
}

// The client stops while the portal still holds a request: the stop waits
// for the request's thread and ends cleanly; a second stop has nothing to do.
TEST_F(PortalSessionRequestTest, AStopWaitsForARequestThePortalStillHolds) {
    ASSERT_TRUE(portal_.SetScenario(
        R"({"actions":{"GenerateAuthTokenRequest":{"delay_ms":1500,"status":500,"fault":{"detail":null,"faultstring":"late"}}}})"));
    Send(TokenRecord(5, "ep-1"));
    // Waits until the portal has heard the request, so the stop below meets one that is still
    // open. Stopping right after sending might come before the request was even made.
    ASSERT_TRUE(keltest::WaitFor([&] { return !portal_.Requests().empty(); }));
    EXPECT_TRUE(TalvoClientStop());
    // The fixture's TearDown stops the library once more, so a stop with nothing to do has to be
    // harmless for the other tests too.
    EXPECT_TRUE(TalvoClientStop()) << "a second stop has nothing left to do";
}

TEST_F(PortalSessionRequestTest, AuthenticationTokenIsStoredAndAskedAgainWhileTheEndpointIsNotBound) {
    // Starts from a copy of the current timings, so only the pause between the rounds changes.
    AppLogicTimings_ quick = *AppLogicGetTimings();
    quick.endpointDetailsRound = 1000000;  // 1 ms between the rounds
    // Without the short pause, the cases that ask three and six times would wait out the normal
    // rounds.
    AppLogicSetTimings_(&quick);
    const std::string unbound = Fault(500, "EndpointNotBoundFault", "Endpoint not bound to the user requesting the operation");
    const std::string token = Element("GenerateAuthTokenResponse", {{"authToken", "TOK-secret-9"}});
    struct Case {
        const char *name;
        uint32_t loginType;
        uint32_t managerStatus;
        bool portalPassword;  // the user still has the sign-in's password
        const char *key;      // the session's key the portal takes
        std::vector<std::string> answers;
        size_t tries;
        const char *path;
        int32_t httpStatus;
        uint32_t result;
        const char *stored;  // the authentication token stored afterwards
        size_t signOuts;
    };
    // The retry needs both the not-bound fault and manager status 2: with status 1 the same fault
    // is asked once. Six tries is the limit, after which the result is 1019.
    const Case cases[] = {
        {"a token, stored", 1, 0, false, "sak-1", {token}, 1, "/services/TalvoDesktopService", 200, 1000,
         "TOK-secret-9", 0},
        {"a certificate user asks the certificate service", 4, 0, false, "sak-1", {token}, 1,
         "/services/TalvoPortalCACService", 200, 1000, "TOK-secret-9", 0},
        {"not bound while the manager is up: asked again until bound", 1, 2, false, "sak-1",
         {unbound, unbound, token}, 3, "/services/TalvoDesktopService", 200, 1000, "TOK-secret-9", 0},
        {"never bound: six tries in all", 1, 2, false, "sak-1", {unbound}, 6, "/services/TalvoDesktopService", 500,
         1019, "", 0},
        {"not bound while the manager is down: once", 1, 1, false, "sak-1", {unbound}, 1,
         "/services/TalvoDesktopService", 500, 1019, "", 0},
        {"a failure while the user has a password answers success", 1, 0, true, "sak-1",
         {Fault(500, nullptr, "broken")}, 1, "/services/TalvoDesktopService", 500, 1000, "", 0},
        {"a refused key signs out", 1, 0, false, "other-key", {token}, 1, "/services/TalvoDesktopService", 401, 1001,
         "", 1},
    };
    // The configuration's password holds the session key. It is kept apart from the portal
    // password, pw-1, which the cases set or clear on their own.
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "sak-1"));
    // Captures from debug level up and starts before the first request, so the search for secrets
    // after the loop covers every case.
    keltest::LogCapture log("debug@App");
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"auth\":[\"ann\"," + keltest::PortalJson(c.key) +
                                        "],\"actions\":{\"GenerateAuthTokenRequest\":" + InTurn(c.answers) + "}}"));
        // Empties the token of the case before, so one found afterwards was stored by this
        // request.
        ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, ""));
        if (c.portalPassword) {
            TalvoClientSoapInterfaceSetUserPassword_("pw-1");
        } else {
            // SetUp stored a portal password, and a failure that meets one is answered as a
            // success. The other cases have to run without it.
            TalvoClientSoapInterfaceResetUserPassword();
        }
        logic_->loginType = c.loginType;
        logic_->managerStatus = c.managerStatus;
        // Sign-outs add up over the test, so the case compares against the number from before its
        // own request.
        const size_t signOuts = Count(APP_INTERNALEVENT_USER_SIGNED_OUT);
        // The angle brackets would break an XML request if they were not escaped; the portal has
        // to read the endpoint back exactly as given.
        Send(TokenRecord(90 + static_cast<uint32_t>(ends), "ep<1>"));
        WaitForThreadEnds(++ends);
        // The sign-out is an event of its own and may still be queued when the thread's end has
        // been handled. Draining lets it be counted.
        Drain();
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), c.tries);
        for (const keltest::PortalRequest &r : requests) {
            EXPECT_EQ(r.path, c.path);
            EXPECT_EQ(r.Field("validityTime"), "3600");
            EXPECT_EQ(r.Field("endpointId"), "ep<1>");
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        const std::vector<uint8_t> &a = answers.back();
        ASSERT_EQ(a.size(), 280u);
        EXPECT_EQ(WordAt(a, 0), 53u);
        // With a remaining password the answer can carry HTTP 500 and result 1000 together, so the
        // HTTP status and the result are checked separately.
        EXPECT_EQ(static_cast<int32_t>(WordAt(a, 8)), c.httpStatus);
        EXPECT_EQ(WordAt(a, 12), 90 + ends - 1);
        EXPECT_EQ(WordAt(a, 16), c.result);
        EXPECT_EQ(TextAt(a, 20), c.stored);
        EXPECT_STREQ(AppConfigurationGetAuthToken(&appConfig), c.stored);
        // A token replaces the portal password.
        char password[257];
        TalvoClientSoapInterfaceGetUserPassword_(password, sizeof password);
        // The case that fails and still answers success must leave pw-1 in place, as no token came
        // to take over from it.
        EXPECT_STREQ(password, c.portalPassword ? "pw-1" : "");
        EXPECT_EQ(Count(APP_INTERNALEVENT_USER_SIGNED_OUT), signOuts + c.signOuts);
    }
    // The failure message prints the offending log line, so a leak can be traced to the place that
    // wrote it.
    for (const keltest::LogText &t : log.Texts()) {
        EXPECT_EQ(t.message.find("TOK-secret"), std::string::npos) << t.message;
        EXPECT_EQ(t.message.find("sak-1"), std::string::npos) << t.message;
    }
    logic_->managerStatus = 0;
    logic_->loginType = 1;
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, ""));
    // Drops the shortened timings again; they were set from a local variable of this test.
    AppLogicSetTimings_(nullptr);
}

// One table covers requests of different layout: each case lists the offsets of the texts and
// words to compare in its answer and, where it matters, one field the portal must have received.
TEST_F(PortalSessionRequestTest, DesktopRequestsAnswerWithTheSessionKey) {
    struct Case {
        const char *name;
        std::vector<uint8_t> record;
        const char *action;
        std::string answer;
        const char *path;
        size_t length;
        std::vector<std::pair<size_t, std::string>> texts;
        std::vector<std::pair<size_t, uint32_t>> words;
        std::pair<std::string, std::string> sent;
        const char *auth;  // the credentials the portal takes (none: null)
    };
    std::vector<uint8_t> key(8, 0);
    PutWord(&key, 0, 4);
    PutWord(&key, 4, 41);
    std::vector<uint8_t> start(8 + 64, 0);
    PutWord(&start, 0, 7);
    PutWord(&start, 4, 42);
    PutText(&start, 8, "ref-3");
    // The record is three words and one flag byte, 13 in all. The flag is sent as 7 to show that
    // the answer brings it back as a plain 1.
    std::vector<uint8_t> version(13, 0);
    PutWord(&version, 0, 1);
    PutWord(&version, 4, 43);
    PutWord(&version, 8, 3);
    version[12] = 7;  // echoed as 1
    std::vector<uint8_t> link(8 + 256, 0);
    PutWord(&link, 0, 10);
    PutWord(&link, 4, 44);
    PutText(&link, 8, "eid-1");
    // Copied after the flag and the client type were filled in, so it differs from the valid
    // record only in the type. It is used after the loop.
    std::vector<uint8_t> oddVersion = version;
    PutWord(&oddVersion, 8, 11);  // not a client type: 0
    // The credentials tell the services apart: the portal takes only the session key for the first
    // two, asks for none for the client version and takes only the portal password for linking.
    const Case cases[] = {
        {"browser access key", key, "getBrowserAccessKey",
         Element("BrowserAccessKeyResponse", {{"BrowserAccessKey", "bak-1"}}), "/services/TalvoDesktopService", 276,
         {{16, "bak-1"}}, {}, {"", ""}, "sak-1"},
        {"start my conference", start, "startMyConferenceInput",
         Element("StartMyConferenceResponse", {{"Status", "Started!!!"}}), "/services/TalvoDesktopService", 20, {},
         {{16, 1000}}, {"", ""}, "sak-1"},
        {"client version", version, "getClientVersion",
         Element("ClientVersionResponse", {{"CurrentTag", "5.1"}, {"InstallerURI", "https://dl.test/i"}}),
         "/services/TalvoPortalGeneralService", 988, {{17, "5.1"}, {49, "https://dl.test/i"}}, {{16, 1}},
         {"ClientType", "R"}, nullptr},  // client type 3
        // Linking speaks with the user's own credentials.
        {"link endpoint", link, "linkEndpoint",
         R"({"response":"LinkEndpointResponse","fields":[["Entity",[["entityID","e1"],["EntityType","Member"],)"
         R"(["displayName","Ann"],["extension","7"],["description",""]]]]})",
         "/services/v1_1/TalvoPortalUserService", 1184, {{20, "e1"}}, {{16, 1000}}, {"EID", "eid-1"}, "pw-1"},
    };
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "sak-1"));
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string auth =
            c.auth == nullptr ? "" : "\"auth\":[\"ann\"," + keltest::PortalJson(c.auth) + "],";
        ASSERT_TRUE(portal_.SetScenario("{" + auth + "\"actions\":{" + keltest::PortalJson(c.action) + ":" + c.answer +
                                        "}}"));
        Send(c.record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        // An empty name means that the case has no field to compare.
        if (!c.sent.first.empty()) {
            EXPECT_EQ(requests[0].Field(c.sent.first), c.sent.second) << requests[0].body;
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        const std::vector<uint8_t> &a = answers.back();
        ASSERT_EQ(a.size(), c.length);
        EXPECT_EQ(WordAt(a, 0), WordAt(c.record, 0));
        EXPECT_EQ(WordAt(a, 4), 0u);
        EXPECT_EQ(WordAt(a, 8), 200u);
        // The record's type and request identifier come back in the answer at 0 and 12, so they
        // are compared with the record itself instead of being listed in each case.
        EXPECT_EQ(WordAt(a, 12), WordAt(c.record, 4));
        for (const auto &[at, text] : c.texts) {
            EXPECT_EQ(TextAt(a, at), text) << at;
        }
        for (const auto &[at, value] : c.words) {
            // In the 988-byte answer the flag at 16 is a single byte and the tag text starts right
            // behind it at 17. Reading a whole word there would mix the two, so only the byte is
            // compared.
            EXPECT_EQ(at == 16 && c.length == 988 ? a[16] : WordAt(a, at), value) << at;
        }
    }
    // The client version makes its kind the client's; no portal address sends nothing.
    EXPECT_EQ(logic_->clientType.load(), 3);
    // Without an address the request still ends its thread and gets an answer, here with error
    // 2006 in the second word, but the portal hears nothing.
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, ""));
    Send(oddVersion);
    WaitForThreadEnds(++ends);
    EXPECT_TRUE(portal_.Requests().empty());
    const auto answers = recorder_.Answers();
    ASSERT_EQ(answers.size(), ends);
    ASSERT_EQ(answers.back().size(), 988u);
    EXPECT_EQ(WordAt(answers.back(), 4), 2006u);
    // Type 11 is not taken over, so the 3 from the valid request stays.
    EXPECT_EQ(logic_->clientType.load(), 3);
}

// Each feature is a nested entry with a name and an enable text, true or false. The order given is
// the order the answer is expected to keep.
std::string FeatureList(const std::vector<std::pair<const char *, bool>> &features) {
    std::string list;
    for (const auto &[name, enable] : features) {
        list += (list.empty() ? "" : ",") + std::string("[\"PortalFeature\",[[\"feature\",\"") + name +
                "\"],[\"enable\",\"" + (enable ? "true" : "false") + "\"]]]";
    }
    return "{\"response\":\"GetPortalFeaturesResponse\",\"fields\":[" + list + "]}";
}

// The user's list is kept, switches the proxy TLS setting and is told to the
// user interface (2715); a guest session's is kept for the guest only; an
// anonymous one answers its caller alone.
TEST_F(PortalSessionRequestTest, FeatureListsAnswerTheirEntriesAndAreKeptPerSession) {
    struct Case {
        const char *name;
        uint32_t type;
        bool guestSession;
        bool tls;         // the portal enables TLS tunnelling
        bool scheduled;   // and scheduled rooms
        const char *path;
        int authorised;   // the request carries the user's credentials (-1: not checked)
        bool userKept, guestKept;
    };
    // The first two cases switch TLS and scheduled rooms both on and both off; the two lists that
    // are not the user's leave the user's side untouched.
    const Case cases[] = {
        {"the user's list with TLS", 54, false, true, true, "/services/v1_1/TalvoPortalUserService", 1, true, false},
        {"the user's list without TLS", 54, false, false, false, "/services/v1_1/TalvoPortalUserService", 1, true,
         false},
        {"the anonymous list", 55, false, true, true, "/services/TalvoPortalGuestService", 0, false, false},
        {"a guest session's list", 54, true, true, true, "/services/TalvoPortalGuestService", -1, false, true},
    };
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops both lists, so a feature found later can only come from this case's request.
        AppLogicSetPortalFeatures(nullptr, 0);
        AppLogicClearPortalFeaturesGuest();
        // The stored setting starts opposite to what a kept user list sets.
        ASSERT_TRUE(c.tls ? AppConfigurationDisableTalvoProxyTls(&appConfig) : AppConfigurationEnableTalvoProxyTls(&appConfig));
        // The events pile up over the cases, so the count from before the request is the base for
        // telling whether this one added any.
        const size_t told = recorder_.Events(TALVO_CLIENT_OUT_EVENT_PORTAL_FEATURES).size();
        const std::string features = FeatureList(
            {{"ScheduledRoom2", c.scheduled}, {"16TILES", true}, {"CDR2_1", false}, {"TlsTunneling", c.tls}});
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"GetPortalFeaturesRequest\":" + features + "}}"));
        // A guest session's requests go to its own portal as its own user.
        memset(&logic_->lastSignIn, 0, sizeof logic_->lastSignIn);
        if (c.guestSession) {
            snprintf(logic_->lastSignIn.portalAddress, sizeof logic_->lastSignIn.portalAddress, "%s",
                     portal_.Base().c_str());
            snprintf(logic_->lastSignIn.userName, sizeof logic_->lastSignIn.userName, "%s", "guest-1");
        }
        // Set before the record is sent. The same type 54 goes to the guest service and not the
        // user service when this is true.
        logic_->guestMode = c.guestSession;
        std::vector<uint8_t> record(8, 0);
        PutWord(&record, 0, c.type);
        PutWord(&record, 4, 5);
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        if (c.authorised >= 0) {
            EXPECT_EQ(requests[0].HasHeader("Authorization"), c.authorised == 1);
        }
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        const std::vector<uint8_t> &a = answers.back();
        ASSERT_EQ(a.size(), 152u);
        EXPECT_EQ(WordAt(a, 0), c.type);
        EXPECT_EQ(WordAt(a, 16), 1000u);
        EXPECT_EQ(WordAt(a, 20), 4u);
        // The portal's names arrive as numbers: ScheduledRoom2 as 1, 16TILES as 13, CDR2_1 as 11
        // and TlsTunneling as 6.
        const std::pair<uint32_t, uint8_t> expected[] = {{1, c.scheduled}, {13, 1}, {11, 0}, {6, c.tls}};
        for (size_t i = 0; i < 4; ++i) {
            // Entries are 8 bytes apart from offset 24, a number and then an enable byte. The
            // third one, i = 2, has its number at 40 and its byte at 44.
            EXPECT_EQ(WordAt(a, 24 + 8 * i), expected[i].first) << i;
            EXPECT_EQ(a[28 + 8 * i], expected[i].second) << i;
        }
        // Each session asks its own list.
        logic_->guestMode = false;
        // Feature 13 is enabled in each reply, so it reads as enabled only if a list was kept for
        // the session that asks.
        EXPECT_EQ(LogicIsPortalFeaturesEnabled(logic_, 13), c.userKept);
        EXPECT_EQ(LogicIsPortalFeaturesEnabled(logic_, 11, true), !c.userKept)
            << "a known list has to name CDR 2.1; without one the default holds";
        // Three outcomes: 0 when the kept list enables scheduled rooms, 1 when it names them as
        // disabled and 2 when there is no list for this session.
        EXPECT_EQ(LogicIsScheduledRoomEnabled(logic_), c.userKept ? (c.scheduled ? 0u : 1u) : 2u);
        // Switched on only for this one question, to look at the guest's list, and off again
        // before the next checks.
        logic_->guestMode = true;
        EXPECT_EQ(LogicIsPortalFeaturesEnabled(logic_, 13), c.guestKept);
        logic_->guestMode = false;
        const auto toldNow = recorder_.Events(TALVO_CLIENT_OUT_EVENT_PORTAL_FEATURES);
        ASSERT_EQ(toldNow.size(), told + (c.userKept ? 1 : 0));
        // The setting was seeded with the opposite of the case's value, so it has to flip for a
        // kept user list and stay as seeded otherwise.
        EXPECT_EQ(AppConfigurationTalvoProxyTlsEnabled(&appConfig), c.userKept ? c.tls : !c.tls)
            << "only the user's list switches the proxy TLS setting";
        if (c.userKept) {
            const std::vector<uint8_t> &e = toldNow.back();
            ASSERT_EQ(e.size(), 132u);
            EXPECT_EQ(WordAt(e, 0), 4u);
            // The event carries the same entries as the answer, but its count is at 0 and the
            // entries start at 4.
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(WordAt(e, 4 + 8 * i), expected[i].first) << i;
                EXPECT_EQ(e[8 + 8 * i], expected[i].second) << i;
            }
        }
    }
    memset(&logic_->lastSignIn, 0, sizeof logic_->lastSignIn);
    AppLogicSetPortalFeatures(nullptr, 0);
    AppLogicClearPortalFeaturesGuest();
}

// The prefix served has 20 digits and is told and kept with its first 16, so each success also
// checks the cut.
TEST_F(PortalSessionRequestTest, PortalPrefixIsToldAndKeptWhenTheLogicAsked) {
    const std::string prefix = Element("PortalPrefixResponse", {{"portalPrefix", "12345678901234567890"}});
    struct Case {
        const char *name;
        bool byLogic;        // asked by the logic (else by the user interface)
        uint32_t loginType;  // the logic asks only for certificate users
        std::string answer;
        size_t asked;
        uint32_t result;
        const char *told;  // the prefix of out-event 2710
        const char *kept;
    };
    // The order matters: the last case expects the prefix that the case before it kept, which
    // shows that a failure does not clear it.
    const Case cases[] = {
        {"asked by the user interface: told, not kept", false, 1, prefix, 1, 1000, "1234567890123456", ""},
        {"a failure the portal answered 500 tells 500", false, 1, Fault(500, nullptr, "no such operation"), 1, 500, "",
         ""},
        {"a password user's logic does not ask", true, 1, prefix, 0, 0, nullptr, ""},
        {"a certificate user's logic asks and keeps it", true, 4, prefix, 1, 1000, "1234567890123456",
         "1234567890123456"},
        {"a failure keeps the prefix there was", true, 4, Fault(500, nullptr, "no such operation"), 1, 500, "",
         "1234567890123456"},
    };
    // The first cases expect an empty prefix, so one kept earlier must go before they run.
    AppLogicClearPortalPrefix_();
    size_t ends = 0;
    size_t told = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"GetPortalPrefixRequest\":" + c.answer + "}}"));
        logic_->loginType = c.loginType;
        if (c.byLogic) {
            // This path bypasses the private record: the logic decides from the log-in type
            // whether it asks at all.
            AppLogicInitiateGetPortalPrefix(logic_);
        } else {
            std::vector<uint8_t> record(8, 0);
            PutWord(&record, 0, 70);
            PutWord(&record, 4, 6);
            Send(record);
        }
        ends += c.asked;
        if (c.asked == 0) {
            // Without a request there is no thread end to wait for. Draining gives a request that
            // should not have been made the chance to show up before the portal is checked.
            Drain();
        }
        // Where nothing was asked, ends has not changed and this returns at once.
        WaitForThreadEnds(ends);
        EXPECT_EQ(portal_.Requests().size(), c.asked);
        // Never a private answer.
        EXPECT_TRUE(recorder_.Answers().empty());
        const auto events = recorder_.Events(TALVO_CLIENT_OUT_EVENT_PORTAL_PREFIX);
        told += c.told != nullptr ? 1 : 0;
        ASSERT_EQ(events.size(), told);
        if (c.told != nullptr) {
            ASSERT_EQ(events.back().size(), 24u);
            // The event starts with the result, which on a failure is the HTTP status 500 and not
            // one of the 1000 codes.
            EXPECT_EQ(WordAt(events.back(), 0), c.result);
            EXPECT_EQ(TextAt(events.back(), 4), c.told);
        }
        // Room for 16 characters and the terminating zero, the longest prefix the cases expect.
        char kept[17];
        AppLogicGetPortalPrefix(kept, sizeof kept);
        EXPECT_STREQ(kept, c.kept);
    }
    AppLogicClearPortalPrefix_();
    logic_->loginType = 1;
}

TEST_F(PortalSessionRequestTest, GuestClientVersionIsToldAsItsOwnOutEvent) {
    ASSERT_TRUE(portal_.SetScenario(
        "{\"actions\":{\"getClientVersion\":" +
        Element("ClientVersionResponse", {{"CurrentTag", "5.2"}, {"InstallerURI", "https://dl.test/g"}}) + "}}"));
    // {60, request identifier, portal address[257], client type at 268, flag at 272}.
    std::vector<uint8_t> record(273, 0);
    // The address takes 257 bytes from 8 and ends at 265; the client type follows at 268, the next
    // multiple of four. The flag at 272 stays 0.
    PutWord(&record, 0, 60);
    PutWord(&record, 4, 8);
    PutText(&record, 8, portal_.Base());
    PutWord(&record, 268, 5);
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, ""));  // the record's address is asked
    Send(record);
    WaitForThreadEnds(1);
    const std::vector<keltest::PortalRequest> requests = portal_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/services/TalvoPortalGuestService");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_TRUE(recorder_.Answers().empty());
    const auto told = recorder_.Events(TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER);
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].size(), 296u);
    EXPECT_EQ(WordAt(told[0], 0), 0u);
    // The tag starts at 4 and the installer address at 36, which leaves 32 bytes for the tag with
    // its zero.
    EXPECT_EQ(TextAt(told[0], 4), "5.2");
    EXPECT_EQ(TextAt(told[0], 36), "https://dl.test/g");
    // The client type of the record becomes the logic's, as with the signed-in client version
    // request.
    EXPECT_EQ(logic_->clientType.load(), 5);
}

// Both operations are in one scenario, so the portal would accept either and only the name it
// heard tells which one was chosen.
TEST_F(PortalSessionRequestTest, HandIsRaisedOrLoweredInAConference) {
    ASSERT_TRUE(portal_.SetScenario("{\"auth\":[\"ann\",\"pw-1\"],\"actions\":{\"RaiseHandRequest\":" +
                                    Element("RaiseHandResponse", {}) + ",\"UnraiseHandRequest\":" +
                                    Element("UnraiseHandResponse", {}) + "}}"));
    struct Case {
        const char *name;
        uint8_t raise;
        const char *asked;
    };
    const Case cases[] = {
        {"raised", 1, "RaiseHandRequest"},
        {"lowered", 0, "UnraiseHandRequest"},
        {"anything but 1 lowers it", 2, "UnraiseHandRequest"},
    };
    const uint32_t previous = logic_->state.load();
    // The test joins no conference; it only sets the state that stands for one and puts the former
    // state back at the end.
    logic_->state = APP_STATE_JOINED;
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Nine bytes: the type, the request identifier and a single flag byte, of which only the
        // value 1 raises the hand.
        std::vector<uint8_t> record(9, 0);
        PutWord(&record, 0, 71);
        PutWord(&record, 4, 3);
        record[8] = c.raise;
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].request, c.asked);
        EXPECT_EQ(requests[0].path, "/services/v1_1/TalvoPortalUserService");
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        // This answer stops after the request identifier at 12. Success is read from the HTTP
        // status at 8, as there is no result word.
        ASSERT_EQ(answers.back().size(), 16u);
        EXPECT_EQ(WordAt(answers.back(), 0), 71u);
        EXPECT_EQ(WordAt(answers.back(), 8), 200u);
        EXPECT_EQ(WordAt(answers.back(), 12), 3u);
    }
    logic_->state = previous;
}

TEST_F(PortalSessionRequestTest, BrowserLinkCarriesTheBrowsersCookie) {
    struct Case {
        const char *name;
        std::string paths;
        int32_t httpStatus;
        uint32_t result;
    };
    const Case cases[] = {
        {"linked", R"({"/linkendpoint.ajax":{"status":200,"body":"ok"}})", 200, 1000},
        {"the page is missing", "{}", 404, 1001},
    };
    // The space and the ampersand test the query's encoding: unescaped, the ampersand would start
    // a new parameter, and the hash sign in the endpoint would cut the rest of the address off.
    strcpy(logic_->productTag, "9.1 b&2");
    // Reaches the portal as the letter R, as it does in the client version request.
    logic_->clientType = 3;
    keltest::LogCapture log("debug@App");
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal_.SetScenario("{\"paths\":" + c.paths + "}"));
        // {11, request identifier, endpoint[256], portal address at 300, cookie[512] at 557}.
        std::vector<uint8_t> record(557 + 512, 0);
        PutWord(&record, 0, 11);
        PutWord(&record, 4, 21);
        PutText(&record, 8, "eid#1");
        // The endpoint's 256 bytes end at 264; the bytes between there and 300 stay zero.
        PutText(&record, 300, portal_.Base());
        PutText(&record, 557, "SESSION=cookie-secret-1");
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        // The hash sign becomes %23, the space %20 and the ampersand %26, so the three parameters
        // arrive whole.
        EXPECT_EQ(requests[0].path, "/linkendpoint.ajax?id=eid%231&version=9.1%20b%262&clientType=R");
        EXPECT_EQ(requests[0].Header("Cookie"), "SESSION=cookie-secret-1");
        const auto answers = recorder_.Answers();
        ASSERT_EQ(answers.size(), ends);
        ASSERT_EQ(answers.back().size(), 20u);
        EXPECT_EQ(WordAt(answers.back(), 0), 11u);
        EXPECT_EQ(static_cast<int32_t>(WordAt(answers.back(), 8)), c.httpStatus);
        EXPECT_EQ(WordAt(answers.back(), 12), 21u);
        EXPECT_EQ(WordAt(answers.back(), 16), c.result);
    }
    for (const keltest::LogText &t : log.Texts()) {
        // The cookie stands for the browser's session, so no part of it may be logged, whether the
        // page was found or not.
        EXPECT_EQ(t.message.find("cookie-secret"), std::string::npos) << t.message;
    }
    EXPECT_EQ(Count(APP_INTERNALEVENT_USER_SIGNED_OUT), 0u);
}

}  // namespace

namespace {

// A download record: address, action, descriptor and a UTF-32 path.
std::vector<uint8_t> DownloadRecord(const std::string &address, uint32_t action, int32_t descriptor,
                                    const std::string &path) {
    // The path has room for 512 units of four bytes, which makes the record 952 + 2048 = 3000
    // bytes long.
    std::vector<uint8_t> record(952 + 512 * 4, 0);
    PutWord(&record, 0, 2);
    PutWord(&record, 4, 17);
    PutText(&record, 8, address);
    PutWord(&record, 944, action);
    memcpy(record.data() + 948, &descriptor, 4);
    // Stops at 511 units, so the last one stays zero and ends the path.
    for (size_t i = 0; i < path.size() && i < 511; ++i) {
        // Each byte becomes one unit, which is right for ASCII paths only. The cast keeps a byte
        // above 127 from turning into a negative number and so a huge unit.
        PutWord(&record, 952 + 4 * i, static_cast<unsigned char>(path[i]));
    }
    return record;
}

double PercentAt(const std::vector<uint8_t> &answer) {
    double p = 0;
    // The percentage lies at offset 20, which is not a multiple of eight, so its bytes are copied
    // instead of being read in place.
    memcpy(&p, answer.data() + 20, sizeof p);
    return p;
}

std::vector<uint8_t> FileBytes(FILE *f) {
    std::vector<uint8_t> bytes;
    // After a download into the caller's file the position stands behind the written data, so
    // reading has to go back to the start first.
    rewind(f);
    // The result is held as an int, so a byte of 255 in the file is not mistaken for EOF.
    for (int c = fgetc(f); c != EOF; c = fgetc(f)) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

}  // namespace

// Each download answers progress (state 2, percentages rising to at most
// 100) and then its end; the path and the descriptor are echoed.
TEST_F(PortalSessionRequestTest, DownloadsWriteTheFileAndReportProgressAndTheirEnd) {
    // The portal makes up a body of 200000 bytes whose byte i is i modulo 251, which the check
    // after each successful download relies on.
    ASSERT_TRUE(portal_.SetScenario(R"({"paths":{"/files/installer.bin":{"download":200000}}})"));
    const std::string address = portal_.Base() + "/files/installer.bin";
    const std::string folder = root_ + "/downloads";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/installer.bin";
    // The caller's open file of the second case. It has no path to clean up and disappears when it
    // is closed at the end.
    FILE *callers = tmpfile();
    ASSERT_NE(callers, nullptr);
    struct Case {
        const char *name;
        uint32_t action;
        int32_t descriptor;
        std::string path;
        std::string address;
        uint32_t state;
    };
    // Action 6 takes a path and no descriptor, action 1 an open descriptor and no path. The
    // expected end is state 3 when the file was written and 5 when it was not.
    const Case cases[] = {
        {"into a path the request opens", 6, -1, path, address, 3},
        {"into the caller's open file", 1, fileno(callers), "", address, 3},
        {"a path that cannot be opened fails at once", 6, -1, folder + "/no/such/folder/x", address, 5},
        {"a missing file on the server fails", 6, -1, path + ".2", portal_.Base() + "/files/none.bin", 5},
    };
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The number of progress reports is not fixed, so the answers of a case are those from
        // this index on, not a count known beforehand.
        const size_t before = recorder_.Answers().size();
        Send(DownloadRecord(c.address, c.action, c.descriptor, c.path));
        WaitForThreadEnds(++ends);
        const auto answers = recorder_.Answers();
        ASSERT_GT(answers.size(), before);
        double last = 0;
        for (size_t i = before; i < answers.size(); ++i) {
            const std::vector<uint8_t> &a = answers[i];
            ASSERT_EQ(a.size(), 2080u);
            EXPECT_EQ(WordAt(a, 0), 2u);
            EXPECT_EQ(WordAt(a, 12), 17u);
            EXPECT_EQ(static_cast<int32_t>(WordAt(a, 28)), c.descriptor);
            // Only the first unit of the echoed path is compared; for an empty path it is the
            // terminating zero.
            EXPECT_EQ(WordAt(a, 32), c.path.empty() ? 0u : static_cast<uint32_t>(c.path[0]));
            // All answers but the last have to be progress. A download that fails at once has only
            // its end, and then none of these checks run.
            if (i + 1 < answers.size()) {
                EXPECT_EQ(WordAt(a, 16), 2u) << "progress";
                // Equal percentages in a row are allowed, falling ones are not.
                EXPECT_GE(PercentAt(a), last);
                EXPECT_LE(PercentAt(a), 100.0);
                last = PercentAt(a);
            }
        }
        EXPECT_EQ(WordAt(answers.back(), 16), c.state);
        if (c.state == 3) {
            std::vector<uint8_t> bytes;
            if (c.action == 6) {
                FILE *f = fopen(c.path.c_str(), "rb");
                ASSERT_NE(f, nullptr);
                bytes = FileBytes(f);
                fclose(f);
            } else {
                // Read through the test's own stream, which shares the descriptor the download
                // wrote to. It must stay open, as the test closes it itself.
                bytes = FileBytes(callers);
                // The call gives -1 for a closed descriptor and 0 for an open one without the
                // close-on-exec flag.
                EXPECT_EQ(fcntl(fileno(callers), F_GETFD), 0) << "the caller's descriptor stays open";
            }
            ASSERT_EQ(bytes.size(), 200000u);
            bool same = true;
            for (size_t i = 0; i < bytes.size() && same; ++i) {
                same = bytes[i] == static_cast<uint8_t>(i % 251);
            }
            EXPECT_TRUE(same);
        }
    }
    // A cancel with no download running waits for the next download, which
    // clears it first and runs to its end.
    const size_t before = recorder_.Answers().size();
    // Action 4 is the cancel. It names no address, path or descriptor, but it ends a request
    // thread like the others and so counts in ends.
    Send(DownloadRecord("", 4, -1, ""));
    WaitForThreadEnds(++ends);
    // The flag is still set after the cancel's thread has ended, which shows that the cancel
    // itself does not clear it.
    EXPECT_TRUE(logic_->downloadCancel.load());
    EXPECT_EQ(recorder_.Answers().size(), before) << "a cancel is not answered";
    Send(DownloadRecord(address, 6, -1, path));
    WaitForThreadEnds(++ends);
    EXPECT_FALSE(logic_->downloadCancel.load());
    EXPECT_EQ(WordAt(recorder_.Answers().back(), 16), 3u);
    // A cancel while a download runs stops it at the next progress report.
    ASSERT_TRUE(portal_.SetScenario(R"({"paths":{"/files/slow.bin":{"download":1000,"delay_ms":60000}}})"));
    // The first report is recognised by the count rising above this, as the answers of the earlier
    // downloads are still in the recorder.
    const size_t running = recorder_.Answers().size();
    Send(DownloadRecord(portal_.Base() + "/files/slow.bin", 6, -1, path));
    // The cancel must come after the download has started. As seen above, a download clears the
    // flag when it begins, so an earlier cancel would be lost and the slow download would run on.
    ASSERT_TRUE(keltest::WaitFor([&] { return recorder_.Answers().size() > running; })) << "a first progress report";
    Send(DownloadRecord("", 4, -1, ""));
    // Two threads end here, the cancel's and that of the download it stopped; waiting for one
    // alone could read the answers too early.
    WaitForThreadEnds(ends += 2);
    // State 4 marks the end by a cancel, apart from 3 for a written file and 5 for a failure.
    EXPECT_EQ(WordAt(recorder_.Answers().back(), 16), 4u);
    fclose(callers);
    unlink(path.c_str());
    // The failed download may or may not have left this file, so the result is ignored. The folder
    // can only be removed once it is empty.
    unlink((path + ".2").c_str());
    rmdir(folder.c_str());
}
