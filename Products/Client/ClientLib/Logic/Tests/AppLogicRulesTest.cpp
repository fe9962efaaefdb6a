// The logic's plain rules: machine information from a fake firmware folder,
// portal results and formed errors, account mapping, the portal address
// rules of a sign-in (scheme, IPv6, redirects, HTTPS switch), the sign-in
// record made from a log-in, state names and call states, record sizes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppMachineInformation.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"

// The record sizes are fixed at compile time: a field added, removed or widened in one of them, or
// padding that changes the total, stops the build here before a test can run.
static_assert(sizeof(TalvoClientOutEventLogIn_) == 392);
static_assert(sizeof(TalvoClientOutEventSignedOut_) == 12);
static_assert(sizeof(TalvoClientInEventSignIn_) == 5944);
static_assert(sizeof(TalvoClientAccountData_) == 1164);

namespace {

// The text loses its newline and is cut to the buffer less one byte for the terminator: with 24
// bytes the long name keeps 23 characters, ending in the space after "past". A file that holds
// just a newline counts as unread, like a missing one, and both leave the fallback text in the
// buffer while the call returns false.
TEST(MachineInformation, ModelFromFirmwareFolder) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char dir[] = "/tmp/kel-machine-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/product_name";
    struct Case {
        const char *content;  // null: no file
        bool read;
        const char *model;
    } cases[] = {
        {"ThinkPad X1 Carbon\n", true, "ThinkPad X1 Carbon"},
        {"A model name well past twenty-three characters\n", true, "A model name well past "},
        {"\n", false, "Linux - Unknown device"},
        {nullptr, false, "Linux - Unknown device"},
    };
    TalvoClientMachineInformationSetModelPath_(path.c_str());
    for (const Case &c : cases) {
        // Removes the file of the case before, so that the null case really finds none.
        unlink(path.c_str());
        if (c.content != nullptr) {
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before the model is read.
            std::ofstream(path) << c.content;
        }
        char model[24];
        // Filled with a letter so that a buffer left untouched or without a terminator can't pass
        // the comparison.
        memset(model, 'x', sizeof model);
        EXPECT_EQ(TalvoClientMachineInformationGetSystsemModel(model, sizeof model), c.read) << c.model;
        EXPECT_STREQ(model, c.model);
    }
    // The path is taken back before the folder goes, so no later test is left pointing at it. The
    // file must go first, as rmdir removes only an empty folder.
    TalvoClientMachineInformationSetModelPath_(nullptr);
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_EQ(TalvoClientMachineInformationGetOsVersion(), 13u);
    char os[24];
    TalvoClientSoapGetOsVersion(os);
    EXPECT_STREQ(os, "Linux");
}

TEST(PortalResults, ResultCodesAndFormedErrors) {
    // Codes with no meaning of their own fall to the general 1001: 1020, 1025 and 1027 do so
    // although their neighbours 1019, 1021, 1024 and 1026 pass unchanged.
    struct {
        KelUint32 in, out;
    } results[] = {{500, 500}, {1000, 1000}, {1019, 1019}, {1020, 1001}, {1021, 1021}, {1024, 1024},
                   {1025, 1001}, {1026, 1026}, {1027, 1001}, {0, 1001},  {999, 1001}};
    for (const auto &r : results) {
        EXPECT_EQ(TalvoClientPrivateMapResultCode(r.in), r.out) << r.in;
    }
    // The order of precedence in these rows: a plugin error such as 28 or 2001 is returned as it
    // is, but 3000 becomes 65535. Without one, a specific result wins over the HTTP status (500
    // with 1004 gives 1004), while 1000 or 1001 lets the status through (500 with 1000 gives 500).
    // Status 301 is reported as 302, 200 with 1000 is 0, and no information at all is 65535. A
    // plugin value of 0xffff does not hide the status 401.
    struct {
        KelInt32 plugin, http;
        KelUint32 result, formed;
    } errors[] = {
        {28, 0, 1001, 28},     {0, 200, 1000, 0},     {2001, 0, 1001, 2001}, {0, 0, 1001, 65535},
        {0, 500, 1004, 1004},  {0, 500, 1000, 500},   {0, 301, 1001, 302},   {0, 404, 1001, 404},
        {3000, 0, 1001, 65535}, {0xffff, 401, 1001, 401},
    };
    for (const auto &e : errors) {
        EXPECT_EQ(FormTalvoClientError(e.plugin, e.http, e.result), e.formed) << e.plugin << " " << e.http;
    }
}

// Numbers out of range are replaced, not passed on: type 7 becomes 3, status 11 becomes 2 and mode
// 0 becomes 3. The second mapping uses values in range, which come through unchanged; status 10 is
// accepted where 11 was not.
TEST(PortalResults, AccountMappingNormalisesAndCuts) {
    AppKcsoapAccountData_ entity;
    memset(&entity, 'a', sizeof entity);  // texts without terminators: cut to the field
    entity.entityType = 7;
    entity.memberStatus = 11;
    entity.memberMode = 0;
    entity.roomStatus = 2;
    entity.isLocked = 1;
    entity.sessionFlag = 1;
    entity.canControl = 0;
    TalvoClientAccountData_ account;
    TalvoClientPrivateMapSingleAccountData(&entity, &account);
    EXPECT_EQ(account.EntityType, 3u);
    EXPECT_EQ(account.MemberStatus, 2u);
    EXPECT_EQ(account.MemberMode, 3u);
    EXPECT_EQ(account.RoomStatus, 2u);
    // The lengths are those of the mapped texts without their terminators, so each shows where an
    // endless source is cut, from 5 characters for the language to 256 for the room address.
    EXPECT_EQ(strlen(account.entityID), 128u);
    EXPECT_EQ(strlen(account.displayName), 127u);
    EXPECT_EQ(strlen(account.Language), 5u);
    EXPECT_EQ(strlen(account.roomURL), 256u);
    EXPECT_EQ(strlen(account.roomPIN), 16u);
    EXPECT_TRUE(account.isLocked);
    EXPECT_TRUE(account.isInMyContacts);
    EXPECT_FALSE(account.canControl);
    entity.entityType = 2;
    entity.memberStatus = 10;
    entity.memberMode = 2;
    TalvoClientPrivateMapSingleAccountData(&entity, &account);
    EXPECT_EQ(account.EntityType, 2u);
    EXPECT_EQ(account.MemberStatus, 10u);
    EXPECT_EQ(account.MemberMode, 2u);
}

// A missing scheme means https, and "/services/" is added once, whether the typed text ends in
// nothing, a slash, "/services" or "/services/". A typed scheme keeps its letter case. A bare IPv6
// address is bracketed whole, so the last group of fe80::1:2 is not taken for a port, while an
// already bracketed one keeps its port 8080.
TEST(SignInAddress, SchemeIpv6AndServices) {
    struct {
        const char *typed;
        const char *normalised;
        bool secure;
    } cases[] = {
        {"portal.example", "https://portal.example/services/", true},
        {"portal.example:8443/", "https://portal.example:8443/services/", true},
        {"http://portal.example", "http://portal.example/services/", false},
        {"HTTPS://portal.example/services/", "HTTPS://portal.example/services/", true},
        {"https://portal.example/services", "https://portal.example/services/", true},
        {"http://fe80::1:2", "http://[fe80::1:2]/services/", false},
        {"https://2001:db8::7", "https://[2001:db8::7]/services/", true},
        {"http://[::1]:8080", "http://[::1]:8080/services/", false},
    };
    for (const auto &c : cases) {
        // The address is rewritten in place and grows, here from 14 to 32 characters for
        // "portal.example", so the buffer must be larger than the typed text.
        char address[257];
        strcpy(address, c.typed);
        // Starts as the opposite of the expected value, so the check fails if the call leaves it
        // alone.
        KelBool secure = !c.secure;
        AppPortalNormalizeAddress(address, &secure);
        EXPECT_STREQ(address, c.normalised) << c.typed;
        EXPECT_EQ(secure, c.secure) << c.typed;
    }
    EXPECT_TRUE(IsAddressIPV6Format("::1"));
    EXPECT_FALSE(IsAddressIPV6Format("host:80"));
    EXPECT_FALSE(IsAddressIPV6Format("http://host:80/x"));
    EXPECT_TRUE(IsAddressIPV6Format("http://[::1]"));
}

// The scheme counts only at the very start and in either letter case; the http inside the ftp
// address is left alone. The result says whether the text was changed.
TEST(SignInAddress, SwitchToHttpsOnlyForTypedHttp) {
    struct {
        const char *address;
        bool switched;
        const char *after;
    } cases[] = {
        {"http://portal.example/services/", true, "https://portal.example/services/"},
        {"HTTP://portal.example/services/", true, "https://portal.example/services/"},
        {"https://portal.example/services/", false, "https://portal.example/services/"},
        {"ftp://x/http://portal.example/", false, "ftp://x/http://portal.example/"},
    };
    for (const auto &c : cases) {
        char address[257];
        strcpy(address, c.address);
        EXPECT_EQ(UpdatePortalAddressToSecure(address), c.switched) << c.address;
        EXPECT_STREQ(address, c.after);
    }
}

// A redirect is accepted only when it leads from http to https on the same host, compared without
// regard to letter case, and under the same path. What follows "/services/" is dropped from the
// accepted address. The other host's row is refused yet still gets its address written, so a
// caller has to go by the result and not by the text.
TEST(SignInAddress, RedirectsOnlyToTheSamePlaceOverHttps) {
    struct {
        const char *redirect, *current;
        bool accepted;
        const char *to;
    } cases[] = {
        {"https://Portal.Example/services/v1_1/TalvoPortalUserService", "http://portal.example/services/", true,
         "https://Portal.Example/services/"},
        {"https://other.example/services/x", "http://portal.example/services/", false, "https://other.example/services/"},
        {"http://portal.example/services/x", "http://portal.example/services/", false, ""},
        {"https://portal.example/services/x", "https://portal.example/services/", false, ""},
        {"https://portal.example/other/x", "http://portal.example/services/", false, ""},
        {"", "http://portal.example/services/", false, ""},
    };
    for (const auto &c : cases) {
        // Left unset on purpose of the check: a refusal must still write a terminated text, empty
        // in four of these rows.
        char accepted[257];
        EXPECT_EQ(IsAcceptableRedirectURL(c.redirect, c.current, accepted), c.accepted) << c.redirect;
        EXPECT_STREQ(accepted, c.to) << c.redirect;
    }
}

TEST(SignInRecord, ManagerAddressAndProxies) {
    // The address reads as manager@host:port;transport=tls, with parts left out as needed. Without
    // "@" the manager is empty, without a port it is 17992, and an IPv6 host keeps its brackets,
    // so the port is sought after them. An empty address falls back to the portal's.
    struct Case {
        const char *vmAddress;
        const char *server, *port, *managerId;
        KelUint32 secured;
    } cases[] = {
        {"km1@km.example:17993;transport=tls", "km.example", "17993", "km1", 1},
        {"km1@km.example", "km.example", "17992", "km1", 0},
        {"km1@[2001:db8::1]:5000", "[2001:db8::1]", "5000", "km1", 0},
        {"km.example:4000", "km.example", "4000", "", 0},
        {"", "portal.example:8443", "17992", "", 0},
    };
    for (const Case &c : cases) {
        AppSignInRequest_ request;
        memset(&request, 0, sizeof request);
        strcpy(request.portalAddress, "https://portal.example:8443/services/");
        strcpy(request.userName, "ann");
        strcpy(request.login.vmAddress, c.vmAddress);
        strcpy(request.login.pak, "pak-one");
        strcpy(request.login.locTag, "tag");
        TalvoClientInEventSignIn_ record;
        AppPortalFillSignInRecord(&request, "3.2.1", &record);
        EXPECT_STREQ(record.serverAddress, c.server) << c.vmAddress;
        EXPECT_STREQ(record.serverPort, c.port) << c.vmAddress;
        EXPECT_STREQ(record.managerId, c.managerId) << c.vmAddress;
        EXPECT_EQ(record.emcpSecured, c.secured) << c.vmAddress;
        EXPECT_STREQ(record.password, "pak-one");
        EXPECT_STREQ(record.portalVersion, "3.2.1");
        EXPECT_EQ(record.numProxies, 0u);
        EXPECT_TRUE(record.showDialpad && record.showStartMeeting);
    }
    struct Proxy {
        KelInt32 kind;
        const char *text;
        KelUint32 type;
        const char *address, *port;
    } proxies[] = {
        {1, "proxy.example:3128", 1, "proxy.example", "3128"},
        {1, "proxy.example", 1, "proxy.example", "443"},
        {2, "https://rp.example:8443", 2, "https://rp.example", "8443"},
        {2, "rp.example", 2, "rp.example", "443"},
    };
    for (const Proxy &p : proxies) {
        AppSignInRequest_ request;
        memset(&request, 0, sizeof request);
        request.login.proxyType = p.kind;
        strcpy(p.kind == 1 ? request.login.proxyAddress : request.login.reverseProxy, p.text);
        // The first password field is empty here, so the second one is used; the cases above fill
        // the first.
        strcpy(request.login.pak2, "pak-two");
        TalvoClientInEventSignIn_ record;
        AppPortalFillSignInRecord(&request, "", &record);
        EXPECT_EQ(record.proxyType, p.type);
        EXPECT_EQ(record.numProxies, 1u);
        EXPECT_STREQ(p.kind == 1 ? record.proxyAddresses[0] : record.reverseProxyAddresses[0], p.address);
        EXPECT_STREQ(p.kind == 1 ? record.proxyPorts[0] : record.reverseProxyPorts[0], p.port);
        EXPECT_STREQ(record.password, "pak-two");
    }
}

TEST(LogicStates, NamesAndCallStates) {
    // Indexed by logic state, 0 to 11. Several states share a call state: 4, 5, 8 and 10 all give
    // 3, and state 11 gives 0 like idle.
    const KelUint32 expected[] = {0, 1, 0, 2, 3, 3, 4, 5, 3, 5, 3, 0};
    for (KelUint32 state = 0; state < 12; ++state) {
        EXPECT_EQ(AppStateToCallState(state), expected[state]) << state;
    }
    EXPECT_STREQ(AppStateName(APP_STATE_JOINED), "APP_STATE_JOINED");
    EXPECT_STREQ(AppStateName(APP_STATE_WAIT_CALLING), "<Unknown>");
    EXPECT_STREQ(AppStateName(11), "<Unknown>");
    EXPECT_STREQ(AppInternalEventName(17), "APP_UPDATE_PORTAL_HISTORY");
    EXPECT_STREQ(AppInternalEventName(38), "APP_INTERNALEVENT_GUI_WINDOW_CHANGED");
    // One past the last named event, so a new event at the end of the list needs this line moved.
    // The source names below use another text for an unknown number.
    EXPECT_STREQ(AppInternalEventName(39), "<Unknown>");
    EXPECT_STREQ(AppLogicEventSourceName(5), "EVENT_SOURCE_GUI");
    EXPECT_STREQ(AppLogicEventSourceName(6), "unknown");
}

}  // namespace
