// Shared by the portal client's tests: the fixture (modules started, the
// client module with its HTTP stack, a client record on a counting
// allocator) and scenario texts for the fake portal.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_TESTS_APPKCSOAPTESTSUPPORT_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_TESTS_APPKCSOAPTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"
#include "Products/Common/KcsoapClient/Tests/KcsoapRequestOracle.h"

namespace kcsoaptest {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The portal's namespaces as the fake portal reports them.
inline const std::string kUserNs = "http://portal.talvo.example.net/services/user";
inline const std::string kV1Ns = "http://portal.talvo.example.net/services/user/v1_1";
inline const std::string kGuestNs = "http://portal.talvo.example.net/services/guest";

// A field list in the scenario's form; a value starting with "[" is nested as it stands.
inline std::string FieldsJson(const Fields &fields) {
    std::string out = "[";
    for (const auto &f : fields) {
        out += (out.size() > 1 ? "," : "") + std::string("[") + keltest::PortalJson(f.first) + "," +
               (f.second.rfind("[", 0) == 0 ? f.second : keltest::PortalJson(f.second)) + "]";
    }
    return out + "]";
}
inline std::string Answer(const std::string &element, const Fields &fields) {
    return "{\"response\":" + keltest::PortalJson(element) + ",\"fields\":" + FieldsJson(fields) + "}";
}
// An answer element holding only OK.
inline std::string Ok(const std::string &element, const char *text = "OK") { return Answer(element, {{"OK", text}}); }
// detail empty: no detail element kind.
inline std::string FaultAnswer(const std::string &detail, const std::string &faultString, int status = 500) {
    return "{\"status\":" + std::to_string(status) +
           ",\"fault\":{\"detail\":" + (detail.empty() ? "null" : keltest::PortalJson(detail)) +
           ",\"faultstring\":" + keltest::PortalJson(faultString) + "}}";
}
inline std::string Actions(const std::vector<std::pair<std::string, std::string>> &answers,
                           const std::string &extra = "") {
    std::string out = "{\"actions\":{";
    for (size_t i = 0; i < answers.size(); ++i) {
        out += (i ? "," : "") + keltest::PortalJson(answers[i].first) + ":" + answers[i].second;
    }
    return out + "}" + extra + "}";
}

// One operation of a table against the portal: the portal answers op.answer
// to op.action; the operation succeeds, the one request the portal read has
// the service path, SOAPAction, request element, namespace and op.fields
// given and reads through the request binding, and op.check accepts the
// records.
template <typename Records, typename Case>
void RunOperation(keltest::FakePortal *portal, AppKcsoap_ *client, const Case &op, const std::string &path,
                  const std::string &request, const std::string &ns) {
    ASSERT_TRUE(portal->SetScenario(Actions({{op.action, op.answer}})));
    Records records;
    EXPECT_EQ(op.run(client, &records), 0);
    const auto requests = portal->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, path);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"" + std::string(op.action) + "\"");
    EXPECT_EQ(requests[0].request, request);
    EXPECT_EQ(requests[0].ns, ns);
    EXPECT_EQ(requests[0].fields, op.fields) << requests[0].body;
    ExpectReadByTheRequestBinding(requests[0]);
    op.check(records);
}

// No captured line holds any of the secrets, and more than minLines lines
// were captured (the operations' logging was seen).
inline void ExpectNoSecretLogged(const keltest::LogCapture &log, std::initializer_list<const char *> secrets,
                                 std::size_t minLines = 2) {
    std::size_t lines = 0;
    for (const auto &line : log.Lines()) {
        ++lines;
        for (const char *secret : secrets) {
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.levelName << ": " << line.message;
        }
    }
    EXPECT_GT(lines, minLines);
}

class PortalFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelUtilsInitialize());
        ASSERT_TRUE(KelOsInitialize());
        ASSERT_TRUE(KelXmlInitialize());
        ASSERT_EQ(AppKcsoapClientInitialize(), 1);
        KelCurlHttpSetTimeouts_(kelCurlHttpDefaultTimeouts);
        KelCurlHttpSetDefaultProxyAuth_(kelCurlAuthBasic);
        AppKcsoapConstruct(&client, alloc.Get(), "", "TalvoPortalUserService", "ann", "s3cret", "", "", "", "", 1);
        AppKcsoapSetCdrVersion(&client, 2);
        AppKcsoapSetWsdlVersion(&client, "");
    }
    void TearDown() override {
        AppKcsoapClientUninitialize();
        KelCurlHttpSetTimeouts_(kelCurlHttpDefaultTimeouts);
        EXPECT_EQ(alloc.BlocksLive(), 0u);
        KelXmlUninitialize();
        KelOsUninitialize();
        KelUtilsUninitialize();
    }
    // Points the client at the portal's services folder.
    void Aim(const keltest::FakePortal &portal, const char *service = "TalvoPortalUserService") {
        AppKcsoapSet(&client, (portal.Base() + "/services").c_str(), service, client.userName, client.password);
    }

    KelTestAllocator alloc;
    AppKcsoap_ client{};
};

#define START_PORTAL(portal, ...)                       \
    do {                                                \
        std::string why_;                               \
        if (!(portal).Start(&why_, ##__VA_ARGS__)) {    \
            GTEST_SKIP() << why_;                       \
        }                                               \
    } while (0)

}  // namespace kcsoaptest

#endif
