// The sign-in, linking and joining operations against the fake portal (plain,
// TLS, through squid), their envelopes as the portal reads them, the file
// download and the browser link, and what reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Products/Common/KcsoapClient/Tests/AppKcsoapTestSupport.h"

namespace {

using kcsoaptest::Actions;
using kcsoaptest::Answer;
using kcsoaptest::FaultAnswer;
using kcsoaptest::Fields;
using kcsoaptest::kGuestNs;
using kcsoaptest::kUserNs;

// Namespaces of three further services. They are std::string so that the dialect tests can append
// "/v1_1" with a plain plus, which two character arrays would not allow.
const std::string kCacNs = "http://desktop.talvo.example.net/services/cac";
const std::string kDesktopNs = "http://desktop.talvo.example.net/services/desktop";
const std::string kLicenseNs = "http://desktop.talvo.example.net/services/license";

// A complete entity as a portal answer, used for the room key and for linking. The type word
// "Room" is read as the number 2, and the description is present but empty.
const char kEntity[] =
    R"([["entityID","e1"],["EntityType","Room"],["displayName","Room 1"],["extension","7"],["description",""]])";
// Values the envelope must carry through XML escaping.
const char kAwkward[] = "O'Brien & \"Co\" <x>";

// The records of every operation, filled as the portal session would.
struct Records {
    RequestLogIn_ logIn{};
    RequestClientVersion_ version{};
    RequestBrowserAccessKey_ key{};
    RequestJoinConference_ join{};
    RequestJoinIpcConference_ ipc{};
    RequestStartMyConference_ startMy{};
    RequestJoinConferenceGuest_ joinGuest{};
    RequestGetEntityByRoomKey_ byKey{};
    RequestLogInGuest_ guest{};
    RequestLinkEndpoint_ link{};
    RequestLinkEndpointGuest_ linkGuest{};
    // The version and browser key operations report the HTTP status through a separate pointer; it
    // is kept here so that the checks can see it.
    KelInt32 http = 0;

    Records() {
        // Client types are numbers here and letters in the envelope. The tests use 0 for "M", 1
        // for "V", 9 for "A" and 10 for "I"; 11 and 12 have no letter.
        logIn.clientType = 9;
        std::strcpy(join.conferenceId, "c1");
        std::strcpy(join.pin, "4321");
        std::strcpy(join.referenceNumber, "ref-1");
        std::strcpy(ipc.localPart, "room");
        std::strcpy(ipc.domain, "example.test");
        std::strcpy(ipc.pin, "4321");
        std::strcpy(ipc.referenceNumber, "ref-2");
        std::strcpy(startMy.referenceNumber, "ref-3");
        // Larger than 2147483647, the highest signed 32-bit value. Written as a signed number it
        // would come out as -294967296, so the expected text "4000000000" proves unsigned
        // formatting.
        joinGuest.guestId = 4000000000u;
        std::strcpy(joinGuest.pin, "4321");
        std::strcpy(byKey.roomKey, "k&y");
        std::strcpy(guest.roomKey, "rk");
        std::strcpy(guest.guestName, kAwkward);
        link.clientType = 10;
        std::strcpy(link.eid, "eid<1>");
        std::strcpy(link.applicationName, "Talvo");
        std::strcpy(link.applicationVersion, "1.0");
        std::strcpy(link.applicationOs, "Linux");
        // The device model is percent-encoded before it goes into the XML. The comma becomes %2C
        // and the ampersand %26, while the space stays, so "Model 1%2C2%263" is expected.
        std::strcpy(link.deviceModel, "Model 1,2&3");
        // Adds a pak2 element with the text "true" to the link request; with 0 the element is
        // missing, which DialectsAndOptionalElements checks.
        link.pak2 = 1;
        linkGuest.guestId = 42;
        // No address is set for the guest link, yet its row expects an empty vrIP element: that
        // one is sent even without a value.
        linkGuest.clientType = 1;
        std::strcpy(linkGuest.eid, "geid");
        // Parentheses are encoded too, so the row expects "%28x%29".
        std::strcpy(linkGuest.deviceModel, "(x)");
    }
};

// One row of the table. Action, service, request element and namespace are separate because the
// operations of this file go to several services, and an element's name need not resemble its
// action.
struct OperationCase {
    const char *name;
    const char *action;
    const char *service;
    std::string answer;
    std::function<KelInt32(AppKcsoap_ *, Records *)> run;
    std::string request, ns;  // what the portal reads
    Fields fields;
    std::function<void(const Records &)> check;
};

// Builds fresh rows on each call. Each lambda ties an operation to its record, so the runner needs
// to know neither the record types nor the extra arguments.
std::vector<OperationCase> Operations() {
    return {
        {"LogIn", "logIn", "TalvoPortalUserService",
         Answer("LogInResponse", {{"pak", "PAK-1"},
                                  {"vmaddress", "vm.test:17992"},
                                  {"proxyaddress", "px.test"},
                                  {"ReverseProxy", "rp.test"},
                                  {"ClientIPAddress", "192.0.2.7"},
                                  {"pak2", "PAK2-1"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLogIn(c, &r->logIn, 1); }, "LogInRequest", kUserNs,
         {{"ClientType", "A"}},
         [](const Records &r) {
             EXPECT_STREQ(r.logIn.pak, "PAK-1");
             EXPECT_STREQ(r.logIn.vmAddress, "vm.test:17992");
             EXPECT_STREQ(r.logIn.proxyAddress, "px.test");
             EXPECT_STREQ(r.logIn.reverseProxy, "rp.test");
             // The answer names both an ordinary and a reverse proxy, and the type is 2. The guest
             // sign-in below gets just the ordinary one and expects 1.
             EXPECT_EQ(r.logIn.proxyType, 2);
             EXPECT_STREQ(r.logIn.clientIpAddress, "192.0.2.7");
             // The answer has no element for this field, and a missing optional element leaves it
             // empty instead of failing the sign-in.
             EXPECT_STREQ(r.logIn.locTag, "");
             EXPECT_STREQ(r.logIn.pak2, "PAK2-1");
         }},
        {"LogIn as certificate user", "logIn", "TalvoPortalCACService",
         Answer("LogInResponse", {{"pak", ""}, {"pak2", "PAK2-C"}}),
         [](AppKcsoap_ *c, Records *r) {
             // Sign-in type 4 moves the request to the CAC namespace. The row also shows that an
             // empty pak is accepted as long as pak2 has a value.
             r->logIn.logInType = 4;
             return AppKcsoapLogIn(c, &r->logIn, 1);
         },
         "LogInRequest", kCacNs, {{"ClientType", "A"}},
         [](const Records &r) { EXPECT_STREQ(r.logIn.pak2, "PAK2-C"); }},
        {"GetClientVersion", "getClientVersion", "TalvoPortalGeneralService",
         Answer("ClientVersionResponse", {{"CurrentTag", "5.1"}, {"InstallerURI", "https://dl.test/i"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetClientVersion(c, &r->version, &r->http); },
         "ClientVersionRequest", kLicenseNs, {{"ClientType", "M"}},
         [](const Records &r) {
             EXPECT_STREQ(r.version.currentTag, "5.1");
             EXPECT_STREQ(r.version.installerUri, "https://dl.test/i");
             // The status pointer is filled on success as well, not just after a refusal.
             EXPECT_EQ(r.http, 200);
         }},
        {"GetClientVersionAsGuest", "getClientVersion", "TalvoPortalGuestService",
         Answer("ClientVersionResponse", {{"CurrentTag", "5.2"}, {"InstallerURI", "u"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetClientVersionAsGuest(c, &r->version, &r->http); },
         "ClientVersionRequest", kGuestNs, {{"ClientType", "M"}},
         [](const Records &r) { EXPECT_STREQ(r.version.currentTag, "5.2"); }},
        {"GetBrowserAccessKey", "getBrowserAccessKey", "TalvoDesktopService",
         Answer("BrowserAccessKeyResponse", {{"BrowserAccessKey", "bak-1"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetBrowserAccessKey(c, &r->key, &r->http); },
         "BrowserAccessKeyRequest", kDesktopNs, {},
         [](const Records &r) { EXPECT_STREQ(r.key.browserAccessKey, "bak-1"); }},
        {"JoinConference", "joinConferenceInput", "TalvoPortalUserService",
         Answer("JoinConferenceResponse", {{"OK", "OK"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapJoinConference(c, &r->join); }, "JoinConferenceRequest",
         kUserNs, {{"conferenceID", "c1"}, {"pin", "4321"}, {"referenceNumber", "ref-1"}},
         [](const Records &r) { EXPECT_EQ(r.join.resultCode, 1000); }},
        {"JoinIpcConference", "joinIpcConferenceInput", "TalvoPortalUserService",
         Answer("JoinIPCConferenceResponse", {{"OK", "OK"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapJoinIpcConference(c, &r->ipc); },
         "JoinIPCConferenceRequest", kUserNs,
         {{"local-part", "room"}, {"domain", "example.test"}, {"pin", "4321"}, {"referenceNumber", "ref-2"}},
         [](const Records &r) { EXPECT_EQ(r.ipc.resultCode, 1000); }},
        {"StartMyConference", "startMyConferenceInput", "TalvoDesktopService",
         Answer("StartMyConferenceResponse", {{"Status", "Started!!!"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapStartMyConference(c, &r->startMy); },
         "StartMyConferenceRequest", kDesktopNs, {{"referenceNumber", "ref-3"}},
         [](const Records &r) {
             // Ten characters are sent and eight are kept. The cut still ends in a terminator, and
             // it does not turn the answer into an error.
             EXPECT_STREQ(r.startMy.status, "Started!");  // cut to its field
             EXPECT_EQ(r.startMy.resultCode, 1000);
         }},
        {"JoinConferenceGuest", "joinConferenceGuest", "TalvoPortalGuestService",
         Answer("GuestJoinConferenceResponse", {{"OK", "OK"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapJoinConferenceGuest(c, &r->joinGuest); },
         "GuestJoinConferenceRequest", kGuestNs, {{"guestID", "4000000000"}, {"pin", "4321"}},
         [](const Records &r) { EXPECT_EQ(r.joinGuest.ok, 1); }},
        {"GetEntityByRoomKey", "getEntityByRoomKey", "TalvoPortalUserService",
         Answer("GetEntityByRoomKeyResponse", {{"Entity", kEntity}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapGetEntityByRoomKey(c, &r->byKey); },
         "GetEntityByRoomKeyRequest", kUserNs, {{"roomKey", "k&y"}},
         [](const Records &r) {
             EXPECT_STREQ(r.byKey.entity.entityId, "e1");
             // Entity types arrive as words; "Room" must become 2.
             EXPECT_EQ(r.byKey.entity.entityType, 2);
             EXPECT_EQ(r.byKey.resultCode, 1000);
         }},
        {"LogInGuest", "logInGuest", "TalvoPortalGuestService",
         Answer("LogInAsGuestResponse", {{"guestID", "42"},
                                         {"isLocked", "true"},
                                         {"hasPin", "false"},
                                         {"vmaddress", "vm.test"},
                                         {"proxyaddress", "px.test"},
                                         {"un", "guest-un"},
                                         {"pak", "GPAK"},
                                         {"portal", "p"},
                                         {"portalVersion", "v"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLogInGuest(c, &r->guest); }, "LogInAsGuestRequest", kGuestNs,
         {{"roomKey", "rk"}, {"guestName", kAwkward}},
         [](const Records &r) {
             EXPECT_EQ(r.guest.guestId, 42u);
             // The words "true" and "false" are turned into 1 and 0; one of each is used so that a
             // constant result could not pass.
             EXPECT_EQ(r.guest.isLocked, 1);
             EXPECT_EQ(r.guest.hasPin, 0);
             EXPECT_STREQ(r.guest.un, "guest-un");
             EXPECT_STREQ(r.guest.pak, "GPAK");
             // This answer carries no pak2, and with a pak present that is not a failure.
             EXPECT_STREQ(r.guest.pak2, "");
             EXPECT_EQ(r.guest.proxyType, 1);
         }},
        {"LinkEndpoint", "linkEndpoint", "TalvoPortalUserService", Answer("LinkEndpointResponse", {{"Entity", kEntity}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLinkEndpoint(c, &r->link); }, "LinkEndpointRequest", kUserNs,
         {{"EID", "eid<1>"},
          {"clientType", "I"},
          {"applicationName", "Talvo"},
          {"applicationVersion", "1.0"},
          {"applicationOs", "Linux"},
          {"deviceModel", "Model 1%2C2%263"},
          {"pak2", "true"}},
         [](const Records &r) {
             EXPECT_EQ(r.link.resultCode, 1000);
             // The entity of the answer is stored in the link record itself, so a caller needs no
             // second lookup for the room's name.
             EXPECT_STREQ(r.link.entity.displayName, "Room 1");
         }},
        {"LinkEndpointGuest", "linkEndpointGuest", "TalvoPortalGuestService",
         Answer("LinkEndpointToGuestResponse", {{"OK", "OK"}}),
         [](AppKcsoap_ *c, Records *r) { return AppKcsoapLinkEndpointGuest(c, &r->linkGuest); },
         "LinkEndpointToGuestRequest", kGuestNs,
         {{"guestID", "42"}, {"EID", "geid"}, {"vrIP", ""}, {"clientType", "V"}, {"deviceModel", "%28x%29"}},
         [](const Records &r) { EXPECT_EQ(r.linkGuest.ok, 1); }},
    };
}

class AppKcsoapOperationsTest : public kcsoaptest::PortalFixture {
  protected:
    // Runs every operation against the portal and checks what it read and
    // what the records received.
    void RunAll(keltest::FakePortal *portal) {
        for (const OperationCase &op : Operations()) {
            SCOPED_TRACE(op.name);
            // The rows go to different services, so the client is pointed at the right one before
            // each call. The address set by the test stays, which is why Aim and AppKcsoapSet may
            // leave the service empty.
            AppKcsoapSetSoapServerPort(&client, op.service);
            // The path is built from the same service name, so a client still aimed at the
            // previous row's service would be noticed.
            ASSERT_NO_FATAL_FAILURE(kcsoaptest::RunOperation<Records>(
                portal, &client, op, "/services/" + std::string(op.service), op.request, op.ns));
        }
    }
};

// The plain run: no TLS, no proxy and no WSDL version. The other runs of the table differ from it
// in one of these points.
TEST_F(AppKcsoapOperationsTest, EveryOperationOverHttp) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    RunAll(&portal);
}

// First runs the table with a certificate the client can verify, then tries two that it cannot,
// with the peer check on and off.
TEST_F(AppKcsoapOperationsTest, EveryOperationOverHttpsAndTheCertificateChecks) {
    keltest::TestCertificates certificates;
    std::string why;
    if (!certificates.Make(&why)) {
        GTEST_SKIP() << why;
    }
    {
        // The inner block ends this portal before the next ones start.
        keltest::FakePortal portal;
        START_PORTAL(portal, &certificates);
        AppKcsoapSet(&client, (portal.Base() + "/services").c_str(), "", "ann", "s3cret");
        AppKcsoapSetCaCertsFile(&client, certificates.Ca().c_str());
        RunAll(&portal);
    }
    // A certificate for another host fails even unverified; one from an
    // unknown CA passes only unverified.
    for (const char *cert : {"wrong", "selfsigned"}) {
        SCOPED_TRACE(cert);
        keltest::FakePortal other;
        START_PORTAL(other, &certificates, cert);
        ASSERT_TRUE(
            other.SetScenario(Actions({{"joinConferenceInput", Answer("JoinConferenceResponse", {{"OK", "OK"}})}})));
        AppKcsoapSet(&client, (other.Base() + "/services").c_str(), "TalvoPortalUserService", "ann", "s3cret");
        // Set in each pass, because the previous one ends by switching the check off.
        client.verifyPeer = 1;
        Records records;
        EXPECT_EQ(AppKcsoapJoinConference(&client, &records.join), 60);  // libcurl's peer-certificate error
        // The libcurl error is returned and also kept in the record's head, while the result code
        // stays the general 1001.
        EXPECT_EQ(records.join.head.pluginStatus, 60);
        EXPECT_EQ(records.join.resultCode, 1001);
        // The handshake failed, so no request was sent, and the credentials it would have carried
        // did not leave the client.
        EXPECT_TRUE(other.Requests().empty());
        client.verifyPeer = 0;
        // With the peer check off the unknown issuer no longer matters, but the host name in the
        // certificate still has to match.
        const bool passes = std::string(cert) == "selfsigned";
        // Reuses the records of the failed call on purpose: the result code has to change from
        // 1001 to 1000 for the certificate that now passes.
        EXPECT_EQ(AppKcsoapJoinConference(&client, &records.join), passes ? 0 : 60);
        EXPECT_EQ(records.join.resultCode, passes ? 1000 : 1001);
    }
}

// Repeats the table through a real proxy that asks for basic authentication. The portal must read
// the same requests as without it.
TEST_F(AppKcsoapOperationsTest, EveryOperationThroughSquid) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    keltest::TestSquid squid;
    std::string why;
    if (!squid.Start({.basic = true}, &why)) {
        // A missing or unusable squid skips the test, as it says nothing about the client.
        GTEST_SKIP() << why;
    }
    Aim(portal);
    // The port is chosen at run time and handed over as text. The name and password given here are
    // the proxy's, separate from the sign-in at the portal.
    AppKcsoapSetProxy(&client, "127.0.0.1", std::to_string(squid.Port()).c_str(), "ann", "s3cret");
    RunAll(&portal);
}

// With WSDL version "v1_1" and cdrVersion 1: the versioned openings carry
// "/v1_1", the user dialect's PIN is "PIN", and the elements that only a
// cdrVersion 2 portal takes are left out.
TEST_F(AppKcsoapOperationsTest, EveryOperationInTheVersionedDialectWithCdrVersion1) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    AppKcsoapSetWsdlVersion(&client, "v1_1");
    AppKcsoapSetCdrVersion(&client, 1);
    // These four keep their plain namespaces even with a WSDL version set. The names are those of
    // the table's rows, so renaming a row there means changing it here as well.
    const std::vector<std::string> unversioned = {"GetClientVersion", "GetClientVersionAsGuest", "GetBrowserAccessKey",
                                                  "StartMyConference"};
    // Elements expected to disappear with cdrVersion 1, for the guest link too. LinkEndpoint is
    // left with EID, clientType and pak2.
    const std::vector<std::string> cdr2Only = {"referenceNumber", "applicationName", "applicationVersion",
                                               "applicationOs", "deviceModel"};
    // Works on copies, since the namespace and the field names are rewritten to suit the dialect.
    for (OperationCase op : Operations()) {
        SCOPED_TRACE(op.name);
        if (std::find(unversioned.begin(), unversioned.end(), op.name) == unversioned.end()) {
            op.ns += "/v1_1";
        }
        // Rebuilt in the original order, because the portal's fields are compared as a list and a
        // changed order would fail.
        Fields expected;
        for (auto field : op.fields) {
            if (std::find(cdr2Only.begin(), cdr2Only.end(), field.first) != cdr2Only.end()) {
                continue;
            }
            // Tests whether the namespace starts with the user one, so it holds with "/v1_1"
            // already appended. The guest join also has a PIN, but its namespace differs and its
            // element stays "pin".
            if (field.first == "pin" && op.ns.rfind(kUserNs, 0) == 0) {
                field.first = "PIN";
            }
            expected.push_back(field);
        }
        ASSERT_TRUE(portal.SetScenario(Actions({{op.action, op.answer}})));
        AppKcsoapSetSoapServerPort(&client, op.service);
        // New records for each row, because the certificate row changes the sign-in type in its
        // own.
        Records records;
        EXPECT_EQ(op.run(&client, &records), 0);
        const auto requests = portal.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].ns, op.ns);
        // Prints the envelope when the fields differ, since the list alone would not show how they
        // were nested.
        EXPECT_EQ(requests[0].fields, expected) << requests[0].body;
    }
}

TEST_F(AppKcsoapOperationsTest, DialectsAndOptionalElements) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    // One scenario with three actions serves the four calls below; linkEndpoint is used twice.
    ASSERT_TRUE(portal.SetScenario(Actions({{"joinConferenceInput", Answer("JoinConferenceResponse", {{"OK", "OK"}})},
                                            {"linkEndpoint", Answer("LinkEndpointResponse", {{"Entity", kEntity}})},
                                            {"logIn", Answer("LogInResponse", {{"pak", "p"}})}})));
    // v1_1 and cdrVersion 1: the PIN travels as "PIN", no reference number,
    // an extension when no conference id is set.
    AppKcsoapSetWsdlVersion(&client, "v1_1");
    AppKcsoapSetCdrVersion(&client, 1);
    Records r;
    // The extension is the fallback for a missing conference id, so the id has to be emptied for
    // it to be sent.
    r.join.conferenceId[0] = '\0';
    std::strcpy(r.join.extension, "55");
    EXPECT_EQ(AppKcsoapJoinConference(&client, &r.join), 0);
    // cdrVersion 1 without CAC: no application children; no pak2.
    r.link.pak2 = 0;
    EXPECT_EQ(AppKcsoapLinkEndpoint(&client, &r.link), 0);
    // CAC keeps the application children whatever the cdrVersion.
    r.link.logInType = 4;
    EXPECT_EQ(AppKcsoapLinkEndpoint(&client, &r.link), 0);
    EXPECT_EQ(AppKcsoapLogIn(&client, &r.logIn, 0), 0);  // no client type
    const auto requests = portal.Requests();
    // The calls are identified below by their position, so the number must be right before any of
    // them is read.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].ns, kUserNs + "/v1_1");
    // The record still holds a reference number and it is not among the fields: with cdrVersion 1
    // it is dropped even when it is set.
    EXPECT_EQ(requests[0].fields, (Fields{{"extension", "55"}, {"PIN", "4321"}}));
    EXPECT_EQ(requests[1].fields, (Fields{{"EID", "eid<1>"}, {"clientType", "I"}}));
    // Sign-in type 4 alone moved this link to the CAC namespace; the client was not aimed anew
    // between the two link calls.
    EXPECT_EQ(requests[2].ns, kCacNs + "/v1_1");
    // The pak2 flag was cleared before the first link call, so it is missing here as well, while
    // the five application elements are back.
    EXPECT_EQ(requests[2].fields, (Fields{{"EID", "eid<1>"},
                                          {"clientType", "I"},
                                          {"applicationName", "Talvo"},
                                          {"applicationVersion", "1.0"},
                                          {"applicationOs", "Linux"},
                                          {"deviceModel", "Model 1%2C2%263"}}));
    // The zero passed as the last argument to AppKcsoapLogIn leaves out ClientType, the one field
    // a sign-in has in the table.
    EXPECT_TRUE(requests[3].fields.empty());
    // The envelope's text, line by line.
    EXPECT_EQ(requests[0].body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:user=\"http://portal.talvo.example.net/services/user/v1_1\">\n"
              "<soapenv:Body>\n"
              "<user:JoinConferenceRequest>\n"
              " <user:extension>55</user:extension>\n"
              " <user:PIN>4321</user:PIN>\n"
              "</user:JoinConferenceRequest>\n"
              "</soapenv:Body>\n"
              "</soapenv:Envelope>\n");
}

// Covers the ways a sign-in can end without keys, and checks which of them return a status, a
// parse error or a local failure.
TEST_F(AppKcsoapOperationsTest, SignInAnswersThatAreNotUsable) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    keltest::LogCapture log("error@AppKcsoapClient");
    // The order of the rows does not matter, but the counts after the loop depend on how many of
    // them end in a parse error.
    const struct {
        const char *name;
        std::string answer;
        KelInt32 returned;
    } rows[] = {
        {"both paks empty", Answer("LogInResponse", {{"pak", ""}}), KCSOAP_ERROR_PARSE},
        {"another element", Answer("JoinConferenceResponse", {{"OK", "OK"}}), KCSOAP_ERROR_PARSE},
        {"a fault with status 200", FaultAnswer("WrongPINFault", "Wrong PIN", 200), KCSOAP_ERROR_PARSE},
        {"an empty body", R"({"body":""})", KCSOAP_ERROR_PARSE},
        {"redirected", R"({"status":302,"location":"https://portal.test/"})", 302},
        {"refused", FaultAnswer("GeneralFault", "x", 500), 500},
        {"an answer past 8 MiB", R"({"size":9000000})", KCSOAP_ERROR_LOCAL},  // cut at the body limit
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(portal.SetScenario(Actions({{"logIn", row.answer}})));
        Records r;
        EXPECT_EQ(AppKcsoapLogIn(&client, &r.logIn, 1), row.returned);
        // A redirect is not followed by the sign-in. Its target is copied into the record and 302
        // is returned, so the caller decides what to do with the new address.
        if (row.returned == 302) {
            EXPECT_STREQ(r.logIn.redirectUrl, "https://portal.test/");
            EXPECT_EQ(r.logIn.head.pluginStatus, 0xffff);
            EXPECT_EQ(r.logIn.head.httpStatus, 302);
        }
        // The 9000000 bytes exceed the limit of 8388608, so the read is broken off. The status 200
        // had arrived by then and is kept, the head names the local failure, and no key is taken
        // from the partial body.
        if (row.returned == KCSOAP_ERROR_LOCAL) {
            EXPECT_EQ(r.logIn.head.pluginStatus, KCSOAP_ERROR_LOCAL);
            EXPECT_EQ(r.logIn.head.httpStatus, 200);
            EXPECT_STREQ(r.logIn.pak, "");
        }
    }
    // Just the first row has a proper sign-in answer whose keys are empty, so the message appears
    // once.
    EXPECT_EQ(log.Count("Paks are empty - login can not procceed!"), 1u);
    // The four rows that return KCSOAP_ERROR_PARSE log this line, the one with empty keys among
    // them. The redirect, the refusal and the oversized answer do not.
    EXPECT_EQ(log.Count("ParseLogInResponse() returned error!"), 4u);
}

TEST_F(AppKcsoapOperationsTest, FaultsReachTheRequestRecords) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    // The faults are chosen to be recognised in different ways: by the fault name alone, by the
    // string alone, or not at all. The last action gives a status without any fault.
    ASSERT_TRUE(portal.SetScenario(Actions({{"joinConferenceInput", FaultAnswer("ConferenceLockedFault", "locked")},
                                            {"startMyConferenceInput", FaultAnswer("", "Room is full")},
                                            {"logInGuest", FaultAnswer("RoomIsFullFault", "")},
                                            {"linkEndpoint", FaultAnswer("GeneralFault", "Room is full")},
                                            {"getClientVersion", R"({"status":404})"}})));
    Records r;
    EXPECT_EQ(AppKcsoapJoinConference(&client, &r.join), 500);
    // The fault's name gives the result code 1005 and the kind 4, while the return value stays the
    // HTTP status.
    EXPECT_EQ(r.join.resultCode, 1005);
    EXPECT_EQ(r.join.faultKind, 4);
    EXPECT_EQ(r.join.head.pluginStatus, 0xffff);
    EXPECT_EQ(AppKcsoapStartMyConference(&client, &r.startMy), 500);
    // This fault has no name, so the string "Room is full" leads to 1021. The guest sign-in below
    // reaches the same code through the name, with an empty string.
    EXPECT_EQ(r.startMy.resultCode, 1021);
    EXPECT_EQ(AppKcsoapLogInGuest(&client, &r.guest), 500);
    EXPECT_EQ(r.guest.resultCode, 1021);
    EXPECT_EQ(r.guest.faultKind, 10);
    EXPECT_EQ(AppKcsoapLinkEndpoint(&client, &r.link), 500);  // no fault rule
    // The same string that gave 1021 for StartMyConference is ignored for linking, and the general
    // code remains.
    EXPECT_EQ(r.link.resultCode, 1001);
    EXPECT_EQ(AppKcsoapGetClientVersion(&client, &r.version, &r.http), 404);
    EXPECT_EQ(r.http, 404);
    r.version.clientType = 11;  // no letter: nothing is sent
    EXPECT_EQ(AppKcsoapGetClientVersion(&client, &r.version, &r.http), KCSOAP_ERROR_LOCAL);
    // Six calls were made and five reached the portal: the version query with an unknown client
    // type ended inside the client.
    EXPECT_EQ(portal.Requests().size(), 5u);
}

TEST_F(AppKcsoapOperationsTest, LettersBeyondTheTableAndEmptyKeys) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    // The last argument of Actions appends a "paths" entry to the scenario, so the same portal can
    // also answer the plain GET of the browser link.
    ASSERT_TRUE(portal.SetScenario(
        Actions({{"logIn", Answer("LogInResponse", {{"pak", "p"}})},
                 {"getBrowserAccessKey", Answer("BrowserAccessKeyResponse", {{"BrowserAccessKey", ""}})}},
                ",\"paths\":{\"/linkendpoint.ajax\":{\"body\":\"ok\"}}")));
    Records r;
    // The sign-in does not stop at a client type without a letter, unlike GetClientVersion, which
    // refuses it before sending.
    r.logIn.clientType = 11;  // sent as it stands
    EXPECT_EQ(AppKcsoapLogIn(&client, &r.logIn, 1), 0);
    // The element is there but its value is empty. A key that nobody could use counts as an
    // unreadable answer.
    EXPECT_EQ(AppKcsoapGetBrowserAccessKey(&client, &r.key, &r.http), KCSOAP_ERROR_PARSE);
    // Link id, version and cookie are left zeroed, so the expected address shows their parameters
    // with empty values.
    RequestBrowserBasedLinkEndpoint_ link{};
    link.clientType = 12;
    std::strcpy(link.portalUrl, portal.Base().c_str());
    KelInt32 http = 0;
    EXPECT_EQ(AppKcsoapBrowserBasedLinkEndpoint(&client, &link, &http), 0);
    const auto requests = portal.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].fields, (Fields{{"ClientType", "ERROR!"}}));
    // The browser link uses the same replacement text for an unknown client type as the sign-in
    // and still sends its request.
    EXPECT_EQ(requests[2].path, "/linkendpoint.ajax?id=&version=&clientType=ERROR!");
}

TEST_F(AppKcsoapOperationsTest, TimeOutsAndRefusedConnections) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    // The portal holds its answer back for 3000 ms, longer than the limits set next allow, so the
    // call must give up first.
    ASSERT_TRUE(portal.SetScenario(Actions({{"joinConferenceInput", R"({"delay_ms":3000})"}})));
    KelCurlHttpSetTimeouts_({7000000000LL, 300000000LL});
    Records r;
    // 28 is libcurl's code for an operation that timed out. It is returned as it is, and the
    // record gets the general 1001.
    EXPECT_EQ(AppKcsoapJoinConference(&client, &r.join), 28);
    EXPECT_EQ(r.join.resultCode, 1001);
    // Aims the client at a loopback port that was free a moment ago, so the connection is refused
    // at once and no waiting is involved.
    AppKcsoapSet(&client, ("127.0.0.1:" + std::to_string(keltest::FreeLoopbackPort())).c_str(),
                 "TalvoPortalUserService", "", "");
    EXPECT_EQ(AppKcsoapJoinConference(&client, &r.join), 7);  // nothing listens: libcurl's "could not connect"
}

// Refuses the allocations of a single room key lookup one after another and looks at how each
// attempt ends.
TEST_F(AppKcsoapOperationsTest, LocalFailuresLeaveNothingBehind) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    Aim(portal);
    ASSERT_TRUE(portal.SetScenario(
        Actions({{"getEntityByRoomKey", Answer("GetEntityByRoomKeyResponse", {{"Entity", kEntity}})}})));
    size_t local = 0;
    keltest::FailEachAllocation(
        &alloc,
        [&](size_t n) {
            // Made anew for each round, so that an entity read in an earlier round cannot pass for
            // the result of this one.
            Records r;
            alloc.FailNth(n);
            const KelInt32 result = AppKcsoapGetEntityByRoomKey(&client, &r.byKey);
            // Disarmed before the checks, so that their own work runs with a normal allocator.
            alloc.FailNone();
            local += result == KCSOAP_ERROR_LOCAL;
            EXPECT_TRUE(result == 0 || result == KCSOAP_ERROR_LOCAL || result == KCSOAP_ERROR_PARSE)
                << "allocation " << n << ": " << result;
            // The call can return 0 without proving that the entity was read, so its type, 2 for
            // "Room", is checked with it.
            return result == 0 && r.byKey.entity.entityType == 2;
        },
        {.throughSuccesses = true});
    // At least one refusal must have come back as a local failure; otherwise the loop would have
    // tested nothing.
    EXPECT_GT(local, 0u);
}

// ---- file download and the browser link ----

struct Progress {
    int calls = 0;
    // The byte count of the latest call. For a finished download it has to equal the size of the
    // file.
    KelInt64 lastNow = 0;
    KelInt64 abortFrom = -1;  // the callback aborts once this many bytes arrived (0: at once)
};

// Counts the calls and notes the bytes received so far; a result other than zero asks for the
// transfer to be cancelled. With abortFrom at 0 the first call cancels already, since 0 >= 0, and
// with -1 no call does.
int CountProgress(void *context, KelInt64, KelInt64 now, KelInt64, KelInt64) {
    auto *p = static_cast<Progress *>(context);
    ++p->calls;
    p->lastNow = now;
    return p->abortFrom >= 0 && now >= p->abortFrom ? 1 : 0;
}

TEST_F(AppKcsoapOperationsTest, DownloadsIntoTheFile) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    // The portal serves 300000 generated bytes under this path; other paths are not in the
    // scenario and give 404.
    ASSERT_TRUE(portal.SetScenario(R"({"paths":{"/files/installer.bin":{"download":300000}}})"));
    const std::string url = portal.Base() + "/files/installer.bin";
    // The three rows end in different ways: success, an error from libcurl, and an HTTP status.
    // The cancelled one expects the status 0, as it stops before a response has been taken in.
    const struct {
        const char *name;
        std::string url;
        KelInt64 abortFrom;
        KelInt32 returned, http;
    } rows[] = {
        {"complete", url, -1, 0, 200},
        {"cancelled from the progress callback", url, 0, 42, 0},  // libcurl: aborted by callback
        {"missing", portal.Base() + "/files/none.bin", -1, 404, 404},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A temporary file that disappears when it is closed, so no row sees the bytes of another.
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        Progress progress{.abortFrom = row.abortFrom};
        RequestFileDownload_ request{};
        request.url = row.url.c_str();
        // The file is lent to the download. It is still open afterwards, and the test reads and
        // closes it itself.
        request.file = file;
        request.progressCallback = CountProgress;
        request.progressContext = &progress;
        KelInt32 http = 0;
        EXPECT_EQ(AppKcsoapGetFileDownload(&client, &request, &http), row.returned);
        EXPECT_EQ(http, row.http);
        // The status is delivered twice, through the pointer and in the record's head, and the two
        // must agree.
        EXPECT_EQ(request.head.httpStatus, row.http);
        // The callback has to run in all three cases; the cancelled row could not end with 42
        // otherwise.
        EXPECT_GT(progress.calls, 0);
        fflush(file);
        // The comma expression moves to the end first and then takes the position, which is the
        // size of the file.
        const long size = (fseek(file, 0, SEEK_END), ftell(file));
        if (row.returned == 0) {
            EXPECT_EQ(size, 300000);
            EXPECT_EQ(progress.lastNow, 300000);
            rewind(file);
            bool same = true;
            for (long i = 0; i < size && same; ++i) {
                // The byte at offset i is i modulo 251, so offset 251 holds 0 again. As 251 is
                // prime, a block of 4096 bytes that was lost or repeated shifts the pattern by 80
                // and is noticed. A file that ends early gives EOF, which matches no byte.
                same = fgetc(file) == static_cast<int>(i % 251);
            }
            EXPECT_TRUE(same);
        } else if (row.returned == 404) {
            EXPECT_EQ(request.head.pluginStatus, 0xffff);
        } else {
            // How much was written before the cancel is not fixed, so the test asks just that the
            // file is incomplete.
            EXPECT_LT(size, 300000);
        }
        fclose(file);
    }
    const auto requests = portal.Requests();  // the cancelled one may not have reached the portal
    // Two requests are certain, from the complete and the missing row. The first one belongs to
    // the complete row, so it can be checked in either case.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/files/installer.bin");
}

// Adds the browser link call on top of the operations fixture, so it has the same client and
// portal helpers.
class BrowserLinkTest : public AppKcsoapOperationsTest {
  protected:
    // The link from portal to its page; returns the result and the HTTP status.
    std::pair<KelInt32, KelInt32> Link(const std::string &portalUrl, const char *linkId = "L1",
                                       const char *cookie = "SESSION=c00kie") {
        RequestBrowserBasedLinkEndpoint_ request{};
        // Client type 0 is the "M" seen in the expected address.
        request.clientType = 0;
        std::strcpy(request.linkId, linkId);
        std::strcpy(request.version, "5.1");
        std::strcpy(request.portalUrl, portalUrl.c_str());
        // Just the pointer is stored, so the text has to outlive the call below; the string
        // literals used by the tests do.
        request.cookie = cookie;
        KelInt32 http = 0;
        const KelInt32 result = AppKcsoapBrowserBasedLinkEndpoint(&client, &request, &http);
        // Both numbers are needed: an unfollowed redirect gives the result 0, and only the status
        // 302 shows that the page was not reached.
        return {result, http};
    }
};

TEST_F(BrowserLinkTest, TheCookieReachesThePortalWithEachValueEncoded) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    ASSERT_TRUE(portal.SetScenario(R"({"paths":{"/linkendpoint.ajax":{"body":"linked"}}})"));
    // The link id contains characters with a meaning in an address. Sent raw, the ampersand would
    // start a new parameter and the hash would cut off the rest, so they must arrive as %26 and
    // %23, and the space as %20.
    EXPECT_EQ(Link(portal.Base(), "a&b#c d"), std::make_pair(0, 200));
    const auto requests = portal.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/linkendpoint.ajax?id=a%26b%23c%20d&version=5.1&clientType=M");
    EXPECT_EQ(requests[0].Header("Cookie"), "SESSION=c00kie");
    EXPECT_EQ(requests[0].Header("User-Agent"), "TalvoDesktop");
    // An empty cookie must leave the header out entirely, not send one without a value.
    EXPECT_EQ(Link(portal.Base(), "x", ""), std::make_pair(0, 200));
    const auto second = portal.Requests();
    // Requests hands out what arrived since it was last called, so this list holds the second link
    // alone.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0].HasHeader("Cookie"));
}

// The cookie goes along with each followed redirect, so the test checks both where the client goes
// and where it refuses to go.
TEST_F(BrowserLinkTest, RedirectsAreFollowedOnlyOverHttpsToTheSameHost) {
    keltest::TestCertificates certificates;
    std::string why;
    if (!certificates.Make(&why)) {
        GTEST_SKIP() << why;
    }
    // Three servers: the portal itself over TLS, one on plain http, and one that is reached under
    // a different host name.
    keltest::FakePortal portal, plain, other;
    START_PORTAL(portal, &certificates);
    START_PORTAL(plain);
    START_PORTAL(other, &certificates);
    AppKcsoapSetCaCertsFile(&client, certificates.Ca().c_str());
    const std::string here = portal.Base();
    // "other" is another host name for the same address: localhost.
    ASSERT_TRUE(portal.SetScenario(
        R"({"paths":{"/linkendpoint.ajax":{"status":302,"location":")" + here + R"(/hop1"},)"
        R"("/hop1":{"status":302,"location":")" + here + R"(/hop2"},)"
        R"("/hop2":{"status":301,"location":")" + here + R"(/hop3"},)"
        R"("/hop3":{"status":302,"location":")" + here + R"(/hop4"},)"
        R"("/to-plain/linkendpoint.ajax":{"status":302,"location":")" + plain.Base() + R"(/linkendpoint.ajax"},)"
        R"("/to-other/linkendpoint.ajax":{"status":302,"location":")" + other.Base("localhost") + R"(/linkendpoint.ajax"}}})"));
    ASSERT_TRUE(plain.SetScenario(R"({"paths":{"/linkendpoint.ajax":{"body":"x"}}})"));
    ASSERT_TRUE(other.SetScenario(R"({"paths":{"/linkendpoint.ajax":{"body":"x"}}})"));
    // Three redirects are followed, the fourth is not.
    EXPECT_EQ(Link(here), std::make_pair(0, 302));
    // The four requests are the link page and the hops 1 to 3. Hop 3 answers with a redirect to
    // hop 4, and that answer is handed back to the caller.
    const auto hops = portal.Requests();
    ASSERT_EQ(hops.size(), 4u);
    for (const auto &hop : hops) {
        EXPECT_EQ(hop.Header("Cookie"), "SESSION=c00kie") << hop.path;
    }
    // Confirms that the chain ended at the third redirect and that its target, hop 4, was not
    // asked for.
    EXPECT_EQ(hops[3].path, "/hop3");
    // Neither plain http nor another host gets the cookie.
    EXPECT_EQ(Link(here + "/to-plain"), std::make_pair(0, 302));
    EXPECT_EQ(Link(here + "/to-other"), std::make_pair(0, 302));
    // The 302 seen by the caller could also have come from a target page; the empty lists prove
    // that neither server was contacted.
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_TRUE(other.Requests().empty());
    // A same-host redirect from http to https is followed.
    ASSERT_TRUE(plain.SetScenario(R"({"paths":{"/linkendpoint.ajax":{"status":302,"location":")" + here +
                                  R"(/done"}}})"));
    ASSERT_TRUE(portal.SetScenario(R"({"paths":{"/done":{"body":"linked"}}})"));
    // Discards what the portal has recorded up to here, so that the count below covers the
    // upgraded request alone.
    portal.Requests();
    // The link starts at the plain server and ends on the TLS portal. Both use the same host, so
    // the change to https is allowed and the final 200 comes from the target page.
    EXPECT_EQ(Link(plain.Base()), std::make_pair(0, 200));
    ASSERT_EQ(portal.Requests().size(), 1u);
}

// The browser link returns the transport's own error numbers: 28 for a timeout and 7 for a refused
// connection.
TEST_F(BrowserLinkTest, FailuresGiveLibcurlsCodes) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    // The delay makes the page answer too late for the timeouts set in the next line.
    ASSERT_TRUE(portal.SetScenario(R"({"paths":{"/linkendpoint.ajax":{"delay_ms":3000}}})"));
    KelCurlHttpSetTimeouts_({7000000000LL, 300000000LL});
    // Looks at the result alone, because without a complete answer the HTTP status has nothing to
    // tell.
    EXPECT_EQ(Link(portal.Base()).first, 28);
    EXPECT_EQ(Link("http://127.0.0.1:" + std::to_string(keltest::FreeLoopbackPort())).first, 7);
}

// ---- secrets stay out of the log ----

TEST_F(BrowserLinkTest, NoSecretReachesTheLog) {
    keltest::FakePortal portal;
    START_PORTAL(portal);
    // The client's lines and the HTTP plug-in's.
    keltest::LogCapture log("all@AppKcsoapClient +all@KelCurlHttp");
    Aim(portal);
    // Keeps the address that Aim has set and replaces the password with one that can be searched
    // for in the log.
    AppKcsoapSet(&client, client.portalAddress, "TalvoPortalUserService", "ann", "pa55word");
    // Each secret has its own recognisable text, so a hit in the log names the operation that let
    // it through. The join is refused on purpose, to cover the lines written for a fault.
    ASSERT_TRUE(portal.SetScenario(
        Actions({{"logIn", Answer("LogInResponse", {{"pak", "PAKSECRET"}, {"pak2", "PAK2SECRET"}})},
                 {"joinConferenceInput", FaultAnswer("WrongPINFault", "Wrong PIN")},
                 {"logInGuest", Answer("LogInAsGuestResponse", {{"guestID", "1"},
                                                               {"isLocked", "false"},
                                                               {"hasPin", "false"},
                                                               {"un", "u"},
                                                               {"pak", "GPAKSECRET"},
                                                               {"portal", "p"},
                                                               {"portalVersion", "v"},
                                                               {"pak2", "GPAK2SECRET"}})}},
                ",\"paths\":{\"/linkendpoint.ajax\":{\"body\":\"ok\"}}")));
    Records r;
    // Replaces the PIN from the constructor, whose few digits could turn up in a log line by
    // chance.
    std::strcpy(r.join.pin, "PINSECRET");
    EXPECT_EQ(AppKcsoapLogIn(&client, &r.logIn, 1), 0);
    EXPECT_EQ(AppKcsoapJoinConference(&client, &r.join), 500);
    EXPECT_EQ(AppKcsoapLogInGuest(&client, &r.guest), 0);
    EXPECT_EQ(Link(portal.Base()), std::make_pair(0, 200));  // portal base is fine: the link is a GET
    // Searches for what the client sent, such as the password, PIN and cookie, and also for the
    // four keys it merely received in the sign-in answers.
    kcsoaptest::ExpectNoSecretLogged(
        log,
        {"pa55word", "PAKSECRET", "PAK2SECRET", "PINSECRET", "GPAKSECRET", "GPAK2SECRET", "c00kie", "YW2bBqKmXZJ3c8Pg"},
        10);
}

}  // namespace
