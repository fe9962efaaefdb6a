// The session and portal-information operations against the fake portal:
// what the portal reads, the answers read into the records, the caps, the
// redirects, the fault rules and the secrets kept out of the log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Common/KcsoapClient/AppKcsoapSession.h"
#include "Products/Common/KcsoapClient/Tests/AppKcsoapTestSupport.h"

namespace {

using kcsoaptest::Actions;
using kcsoaptest::Answer;
using kcsoaptest::FaultAnswer;
using kcsoaptest::Fields;
using kcsoaptest::Ok;

const std::string kPortal = "http://portal.talvo.example.net/services/";
const std::string kDesktop = "http://desktop.talvo.example.net/services/";

std::string Feature(const char *name, bool enable) {
    return std::string("[[\"feature\",\"") + name + "\"],[\"enable\",\"" + (enable ? "true" : "false") + "\"]]";
}
std::string Attempt(int i) {
    return "[[\"result\",\"r" + std::to_string(i) + "\"],[\"sourceIPAddress\",\"192.0.2." + std::to_string(i) +
           "\"],[\"attemptTime\",\"t" + std::to_string(i) + "\"]]";
}

struct Records {
    RequestLogout_ logout{};
    RequestPortalVersion_ version{};
    RequestGenerateAuthToken_ token{};
    RequestGetPortalFeatures_ features{};
    RequestLoginWelcomeBanner_ banner{};
    RequestUpdatePassword_ password{};
    RequestGetUserName_ user{};
    RequestGetPortalPrefix_ prefix{};
    RequestSetEndpointDetails_ details{};
    RequestLogoutAllOtherSessions_ others{};
    RequestGetChangePasswordHtmlUrlWithToken_ change{};
    RequestLoginType_ type{};
    Records() {
        token.validityTime = 3600;
        std::strcpy(token.endpointId, "ep&1");
        std::strcpy(password.password, "n3w<pass>");
        std::strcpy(details.eid, "eid1");
        std::strcpy(details.applicationName, "Talvo");
        std::strcpy(details.applicationVersion, "2.0");
        std::strcpy(details.deviceModel, "A&B");
        details.guestId = 42;
        type.loginType = 1;
    }
    ~Records() {
        if (change.resultCode == 1000) {
            KelStringDestruct(&change.changePasswordUrl);
        }
    }
};

struct OperationCase {
    const char *name;
    const char *action;
    const char *service;
    std::string answer;
    std::function<KelInt32(AppKcsoap_ *, Records *)> run;
    std::string request, ns;
    Fields fields;
    std::function<void(const Records &)> check;
};

std::vector<OperationCase> Operations() {
    std::vector<std::pair<std::string, std::string>> features;
    const char *names[] = {"ScheduledRoom2", "ScheduledRoom", "Guest", "16TILES", "CDR2_1"};
    for (int i = 0; i < 20; ++i) {
        features.emplace_back("PortalFeature", Feature(names[i % 5], i % 2 == 0));
    }
    std::vector<std::pair<std::string, std::string>> attempts = {{"welcomeBannerText", "Welcome & hello"}};
    for (int i = 0; i < 7; ++i) {
        attempts.emplace_back("LoginAttempt", Attempt(i));
    }
    attempts.emplace_back("welcomeBannerPasswordExpiryDate", "2027-01-01");
    return {
        {"Logout", "LogoutRequest", "TalvoPortalUserService", Ok("LogOutResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLogoutRequest(c, &r->logout); }, "LogOutRequest",
         kPortal + "user", {}, [](const Records &r) { EXPECT_EQ(r.logout.resultCode, 1000); }},
        {"GetPortalVersion", "GetPortalVersionRequest", "TalvoPortalGuestService",
         Answer("GetPortalVersionResponse", {{"portalVersion", "9.1.0"}}),
         [](AppKcsoap_ *c, Records *r) {
             return AppKcsoapGetPortalVersionRequest(c, &r->version, "TalvoPortalGuestService");
         },
         "GetPortalVersionRequest", kPortal + "guest", {},
         [](const Records &r) { EXPECT_STREQ(r.version.portalVersion, "9.1.0"); }},
        {"GenerateAuthToken", "GenerateAuthTokenRequest", "TalvoDesktopService",
         Answer("GenerateAuthTokenResponse", {{"authToken", "TOKEN1"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGenerateAuthTokenRequest(c, &r->token); },
         "GenerateAuthTokenRequest", kDesktop + "desktop", {{"validityTime", "3600"}, {"endpointId", "ep&1"}},
         [](const Records &r) { EXPECT_STREQ(r.token.authToken, "TOKEN1"); }},
        {"GenerateAuthToken for a certificate user", "GenerateAuthTokenRequest", "TalvoPortalCACService",
         Answer("GenerateAuthTokenResponse", {{"authToken", "TOKEN2"}}),
         [](AppKcsoap_ *c, Records *r) {
             r->token.loginType = 4;
             return AppKcsoapGenerateAuthTokenRequest(c, &r->token);
         },
         "GenerateAuthTokenRequest", kDesktop + "cac", {{"validityTime", "3600"}, {"endpointId", "ep&1"}},
         [](const Records &r) { EXPECT_STREQ(r.token.authToken, "TOKEN2"); }},
        {"GetPortalFeatures", "GetPortalFeaturesRequest", "v1_1/TalvoPortalUserService",
         Answer("GetPortalFeaturesResponse", features),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetPortalFeaturesRequest(c, &r->features); },
         "GetPortalFeaturesRequest", kPortal + "user/v1_1", {},
         [](const Records &r) {
             ASSERT_EQ(r.features.featureCount, 16);
             const KelInt32 codes[] = {1, 16, 2, 13, 11};
             for (int i = 0; i < 16; ++i) {
                 EXPECT_EQ(r.features.features[i].feature, codes[i % 5]) << i;
                 EXPECT_EQ(r.features.features[i].enabled, i % 2 == 0 ? 1 : 0) << i;
             }
         }},
        {"GetPortalFeatures as guest", "GetPortalFeaturesRequest", "TalvoPortalGuestService",
         Answer("GetPortalFeaturesResponse", {{"PortalFeature", Feature("Guest", true)}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetPortalFeaturesRequest(c, &r->features); },
         "GetPortalFeaturesRequest", kPortal + "guest", {},
         [](const Records &r) { EXPECT_EQ(r.features.featureCount, 1); }},
        {"LoginWelcomeBanner", "GetPortalFeaturesRequest", "v1_1/TalvoPortalUserService",
         Answer("getLoginAndWelcomeBannerResponse",
                {{"loginBannerText", "Authorised use only"},
                 {"WelcomeBannerContent", kcsoaptest::FieldsJson(attempts)}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLoginWelcomeBannerRequest(c, &r->banner); },
         "getLoginAndWelcomeBannerRequest", kPortal + "user/v1_1", {},
         [](const Records &r) {
             EXPECT_STREQ(r.banner.loginBannerText, "Authorised use only");
             EXPECT_STREQ(r.banner.welcomeBannerText, "Welcome & hello");
             EXPECT_STREQ(r.banner.passwordExpiryDate, "2027-01-01");
             ASSERT_EQ(r.banner.loginAttemptCount, 5);
             EXPECT_STREQ(r.banner.loginAttempts[4].sourceIpAddress, "192.0.2.4");
             EXPECT_EQ(r.banner.head.httpStatus, 200);
         }},
        {"UpdatePassword", "UpdatePasswordRequest", "TalvoPortalUserService", Ok("UpdatePasswordResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapUpdatePasswordRequest(c, &r->password); },
         "UpdatePasswordRequest", kPortal + "user", {{"password", "n3w<pass>"}},
         [](const Records &r) { EXPECT_EQ(r.password.resultCode, 1000); }},
        {"GetUserName", "GetUserNameRequest", "TalvoPortalUserService",
         Answer("GetUserNameResponse", {{"realUserName", "Ann Example"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetUserNameRequest(c, &r->user); }, "GetUserNameRequest",
         kPortal + "user", {}, [](const Records &r) { EXPECT_STREQ(r.user.realUserName, "Ann Example"); }},
        {"GetPortalPrefix", "GetPortalPrefixRequest", "v1_1/TalvoPortalUserService",
         Answer("PortalPrefixResponse", {{"portalPrefix", "12345678901234567890"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetPortalPrefixRequest(c, &r->prefix); },
         "PortalPrefixRequest", kPortal + "user/v1_1", {},
         [](const Records &r) { EXPECT_STREQ(r.prefix.portalPrefix, "1234567890123456"); }},
        {"SetEndpointDetails", "SetEndpointDetails", "v1_1/TalvoPortalUserService", Ok("SetEndpointDetailsResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapSetEndpointDetails(c, &r->details); },
         "SetEndpointDetailsRequest", kPortal + "user",
         {{"EID", "eid1"},
          {"EndpointFeature/feature", "LectureMode"},
          {"EndpointFeature/enable", "true"},
          {"applicationName", "Talvo"},
          {"applicationVersion", "2.0"},
          {"deviceModel", "A%26B"}},
         [](const Records &r) { EXPECT_EQ(r.details.resultCode, 1000); }},
        {"SetEndpointDetails as guest", "SetEndpointDetails", "TalvoPortalGuestService",
         Ok("SetEndpointDetailsResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapSetEndpointDetails(c, &r->details); },
         "SetEndpointDetailsRequest", kPortal + "guest",
         {{"guestID", "42"},
          {"EID", "eid1"},
          {"EndpointFeature/feature", "LectureMode"},
          {"EndpointFeature/enable", "true"},
          {"applicationName", "Talvo"},
          {"applicationVersion", "2.0"},
          {"deviceModel", "A&B"}},
         [](const Records &r) { EXPECT_EQ(r.details.resultCode, 1000); }},
        {"LogoutAllOtherSessions", "LogoutAllOtherSessionsRequest", "TalvoPortalUserService",
         Ok("LogoutAllOtherSessionsResponse"),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLogoutAllOtherSessionsRequest(c, &r->others); },
         "LogoutAllOtherSessionsRequest", kPortal + "user/v1_1", {},
         [](const Records &r) { EXPECT_EQ(r.others.resultCode, 1000); }},
        {"GetChangePasswordHtmlUrlWithToken", "GetChangePasswordHtmlUrlWithTokenRequest",
         "v1_1/TalvoPortalUserService",
         Answer("GetChangePasswordHtmlUrlWithTokenResponse",
                {{"changePasswordHtmlUrlWithToken", "https://p.test/pw?t=1"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetChangePasswordHtmlUrlWithTokenRequest(c, &r->change); },
         "GetChangePasswordHtmlUrlWithTokenRequest", kPortal + "user/v1_1", {},
         [](const Records &r) {
             EXPECT_STREQ(KelStringGetCStr(&r.change.changePasswordUrl), "https://p.test/pw?t=1");
         }},
        {"LoginType", "LogInTypeRequest", "TalvoPortalGeneralService",
         Answer("LogInTypeResponse", {{"LogInType", "CAC"}, {"url", "https://idp.test/"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLoginTypeRequest(c, &r->type); }, "LogInTypeRequest",
         kPortal + "general", {},
         [](const Records &r) {
             EXPECT_EQ(r.type.loginType, 4);
             EXPECT_STREQ(r.type.url, "https://idp.test/");
         }},
    };
}

class AppKcsoapSessionTest : public kcsoaptest::PortalFixture {
  protected:
    void SetUp() override {
        PortalFixture::SetUp();
        AppKcsoapSetEndpointDetailsStatus(&client, 1);
    }
};

TEST_F(AppKcsoapSessionTest, EveryOperationOverHttp) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    for (const OperationCase &op : Operations()) {
        SCOPED_TRACE(op.name);
        Aim(portal, op.service);
        ASSERT_NO_FATAL_FAILURE(kcsoaptest::RunOperation<Records>(
            &portal, &client, op, "/services/" + std::string(op.service), op.request, op.ns));
    }
}

TEST_F(AppKcsoapSessionTest, RedirectsFaultsAndFailedExchanges) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "TalvoPortalUserService");
    ASSERT_TRUE(portal.SetScenario(Actions(
        {{"GetPortalVersionRequest", R"({"status":302,"location":"https://other.test/"})"},
         {"LogInTypeRequest", R"({"status":302,"location":"https://idp.test/x"})"},
         {"GetPortalPrefixRequest", FaultAnswer("OddFault", "nothing known")},
         {"GenerateAuthTokenRequest", FaultAnswer("OddFault", "nothing known")},
         {"GetChangePasswordHtmlUrlWithTokenRequest", Answer("GetChangePasswordHtmlUrlWithTokenResponse", {})},
         {"GetUserNameRequest", FaultAnswer("", "User not found")}})));
    Records r;
    AppKcsoapSetPortalVersion(&client, "old");
    EXPECT_EQ(AppKcsoapGetPortalVersionRequest(&client, &r.version, "TalvoPortalUserService"), 302);
    EXPECT_STREQ(r.version.redirectUrl, "https://other.test/");
    EXPECT_STREQ(client.portalVersion, "old");
    EXPECT_EQ(AppKcsoapLoginTypeRequest(&client, &r.type), 302);
    EXPECT_STREQ(r.type.redirectUrl, "https://idp.test/x");
    EXPECT_EQ(r.type.resultCode, 1001);
    // A fault of no known kind is a failure for both full-fault operations.
    EXPECT_EQ(AppKcsoapGetPortalPrefixRequest(&client, &r.prefix), 500);
    EXPECT_EQ(r.prefix.resultCode, 1001);
    EXPECT_EQ(AppKcsoapGenerateAuthTokenRequest(&client, &r.token), 500);
    EXPECT_EQ(r.token.resultCode, 1001);
    EXPECT_EQ(AppKcsoapGetChangePasswordHtmlUrlWithTokenRequest(&client, &r.change), KCSOAP_ERROR_PARSE);
    EXPECT_EQ(AppKcsoapGetUserNameRequest(&client, &r.user), 500);
    EXPECT_EQ(r.user.resultCode, 1011);
    // The banner against a portal that is not there: 2001, and the record
    // shows the failed exchange rather than a good one.
    AppKcsoapSet(&client, ("http://127.0.0.1:" + std::to_string(keltest::FreeLoopbackPort()) + "/services").c_str(),
                 "v1_1/TalvoPortalUserService", "ann", "s3cret");
    EXPECT_EQ(AppKcsoapLoginWelcomeBannerRequest(&client, &r.banner), KCSOAP_ERROR_PARSE);
    EXPECT_EQ(r.banner.resultCode, 1001);
    EXPECT_EQ(r.banner.head.pluginStatus, 7);
    EXPECT_EQ(r.banner.head.httpStatus, 0);
}

TEST_F(AppKcsoapSessionTest, EndpointDetailsVariants) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal, "v1_1/TalvoPortalUserService");
    ASSERT_TRUE(portal.SetScenario(Actions({{"SetEndpointDetails", Ok("SetEndpointDetailsResponse")}})));
    AppKcsoapSetEndpointDetailsStatus(&client, 0);
    Records r;
    AppKcsoapSetCdrVersion(&client, 1);
    EXPECT_EQ(AppKcsoapSetEndpointDetails(&client, &r.details), 0);
    AppKcsoapSetCdrVersion(&client, 2);
    r.details.applicationVersion[0] = '\0';
    EXPECT_EQ(AppKcsoapSetEndpointDetails(&client, &r.details), 0);
    const auto requests = portal.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fields, (Fields{{"EID", "eid1"}}));
    EXPECT_EQ(requests[1].fields, (Fields{{"EID", "eid1"}, {"applicationName", "Talvo"}, {"deviceModel", "A%26B"}}));
}

TEST_F(AppKcsoapSessionTest, FeatureCodes) {
    EXPECT_EQ(AppKcsoapFeatureCode("ScheduledRoom2"), 1);
    EXPECT_EQ(AppKcsoapFeatureCode("ScheduledRoom"), 16);
    EXPECT_EQ(AppKcsoapFeatureCode("RouterParticipantInformation"), 15);
    EXPECT_EQ(AppKcsoapFeatureCode("nonsense"), 16);
    EXPECT_EQ(AppKcsoapFeatureCode(nullptr), 16);
}

// The new password and the generated token pass only through the redacted exchange lines.
TEST_F(AppKcsoapSessionTest, NoSecretReachesTheLog) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    keltest::LogCapture log("all@AppKcsoapClient +all@KelCurlHttp");
    Aim(portal, "TalvoPortalUserService");
    ASSERT_TRUE(portal.SetScenario(
        Actions({{"UpdatePasswordRequest", FaultAnswer("", "refused")},
                 {"GenerateAuthTokenRequest", Answer("GenerateAuthTokenResponse", {{"authToken", "TOKENSECRET"}})}})));
    Records r;
    std::strcpy(r.password.password, "PASSSECRET");
    EXPECT_EQ(AppKcsoapUpdatePasswordRequest(&client, &r.password), 500);
    EXPECT_EQ(AppKcsoapGenerateAuthTokenRequest(&client, &r.token), 0);
    EXPECT_STREQ(r.token.authToken, "TOKENSECRET");
    kcsoaptest::ExpectNoSecretLogged(log, {"PASSSECRET", "TOKENSECRET"});
}

}  // namespace
