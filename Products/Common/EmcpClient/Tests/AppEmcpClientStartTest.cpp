// The start record and the choice of path: tables of start data to the
// proxy information and connection-path number, with web-proxy discovery
// replaced by a scripted finder (which proxy it finds for which destination),
// and one query through the real discovery with a configured proxy.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Common/EmcpClient/AppEmcpClientStart.h"
#include "Products/Common/WpadClient/AppWpad.h"

namespace {

// Which web proxy discovery finds for a destination ("" for none).
struct Script {
    std::map<std::string, std::string> proxyFor;  // destination -> "host:port"
    // Matches the destination by its exact text. A destination that is not in the map gets port 0,
    // which is how this finder answers "no web proxy"; the host is then left as it was.
    static void Find(AppEmcpWebProxyInfo_ *info, void *u) {
        const auto &found = static_cast<Script *>(u)->proxyFor;
        auto it = found.find(info->destUrl);
        if (it == found.end()) {
            info->port = 0;
            return;
        }
        // The entry is split at its first colon: "wp1:3128" gives host "wp1" and port 3128. An
        // entry without a port number would make std::stoi throw, so the script has to hold both
        // parts.
        const auto colon = it->second.find(':');
        std::snprintf(info->host, sizeof info->host, "%s", it->second.substr(0, colon).c_str());
        info->port = static_cast<KelUint16>(std::stoi(it->second.substr(colon + 1)));
    }
};

// Holds a start record for one scope. The destructor runs the Destruct call only after a
// successful Construct, so a failed case can leave the scope at any point.
struct Started {
    explicit Started(const AppEmcpClientStartData_ &d) {
        ok = AppEmcpClientStartParamsConstruct(&p, &d, KelMallocAllocatorGet()) != nullptr;
    }
    ~Started() {
        if (ok) {
            AppEmcpClientStartParamsDestruct(&p);
        }
    }
    AppEmcpClientStartParams p;
    bool ok = false;
};

// A null string reads as "-", which keeps "not set" apart from "set but empty" in the expected
// columns.
std::string T(const KelString *s) { return s != nullptr ? KelStringGetCStr(s) : "-"; }

// Starts from a zeroed record, so the fields other than the method and the destination stay 0. A
// destination longer than the array would be cut by snprintf.
AppWpadData_ Wpad(KelUint32 method, const char *dest) {
    AppWpadData_ d{};
    d.methodBits = method;
    std::snprintf(d.destinationUrl, sizeof d.destinationUrl, "%s", dest);
    return d;
}

// The log part is initialised second, and is not tried when the EMCP module fails to initialise.
KelBool StartModules() { return KelCsEmcpInitialize() && AppEmcpClientLogInit(); }

class EmcpClientStartTest : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, so the lines searched in one test do not come from
    // another.
    keltest::LogCapture log{"debug@AppEmcpClient", StartModules, KelCsEmcpUninitialize};
};

// Steps 1 to 3, with and without forceProxy, web proxies found or not, on
// the proxy information and the connection-path number.
TEST_F(EmcpClientStartTest, PathTable) {
    // The two destinations must equal the keys put into the script below: a full URL for the
    // manager, the bare host for the proxy. With any difference in the text the finder would
    // report no web proxy.
    const AppWpadData_ server = Wpad(kAppWpadMethodSystem, "https://km.example/");
    const AppWpadData_ proxy = Wpad(kAppWpadMethodSystem, "proxy.example");
    struct Case {
        const char *name;
        KelInt32 step;
        KelInt32 proxyType;
        bool force;
        bool wpForManager;
        bool wpForProxy;
        bool valid;
        // As the rows show, 1 is direct, 2 goes through the proxy or reverse proxy, 3 through a
        // web proxy alone, and 4 through a web proxy and then the proxy. An example is "step 1, wp
        // for both": wp1 is found for the manager, yet the result is path 4 with wp2 in front of
        // proxy.example, while proxy type 0 in the same step uses wp1 itself on path 3.
        KelUint32 path;
        const char *webProxy;     // "-" none
        const char *proxyServer;  // "-" none
        const char *reverse;      // "-" none
    } const cases[] = {
        {"step 1, nothing found", 1, 1, false, false, false, true, 1, "-", "-", "-"},
        {"step 1, wp for manager, proxy has none", 1, 1, false, true, false, true, 2, "-", "proxy.example", "-"},
        {"step 1, wp for both", 1, 1, false, true, true, true, 4, "wp2", "proxy.example", "-"},
        {"step 1, wp for manager, no proxy kind", 1, 0, false, true, false, true, 3, "wp1", "-", "-"},
        {"step 2, nothing found", 2, 1, false, false, false, true, 2, "-", "proxy.example", "-"},
        {"step 2, wp for the proxy", 2, 1, false, false, true, true, 4, "wp2", "proxy.example", "-"},
        {"step 2, wp for manager", 2, 1, false, true, true, true, 1, "-", "-", "-"},
        {"step 2, no proxy kind", 2, 0, false, false, false, true, 1, "-", "-", "-"},
        {"step 2, reverse proxy", 2, 2, false, false, false, true, 2, "-", "-", "proxy.example"},
        {"step 3, wp for the proxy", 3, 1, false, false, true, true, 2, "-", "proxy.example", "-"},
        {"step 3, none for the proxy", 3, 1, false, true, false, true, 2, "-", "proxy.example", "-"},
        {"step 3, nothing", 3, 1, false, false, false, true, 1, "-", "-", "-"},
        {"force, step 1, wp for the proxy", 1, 1, true, false, true, true, 4, "wp2", "proxy.example", "-"},
        {"force, step 1, no wp", 1, 1, true, false, false, true, 2, "-", "proxy.example", "-"},
        {"force, step 2, wp for the proxy", 2, 1, true, false, true, true, 2, "-", "proxy.example", "-"},
        {"force, step 2, no wp", 2, 1, true, false, false, true, 2, "-", "proxy.example", "-"},
        {"force, step 3", 3, 2, true, false, true, true, 4, "wp2", "-", "proxy.example"},
        {"step 0", 0, 1, false, false, false, false, 0, "-", "-", "-"},
        {"step 4", 4, 1, false, false, false, false, 0, "-", "-", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppEmcpClientStartData_ d{};
        d.managerAddress = "km.example:443";
        // Type 1 fills the proxy address and type 2 the reverse proxy address; type 0 leaves both
        // null, so those rows have no proxy to fall back on.
        d.proxyAddress = c.proxyType == 1 ? "proxy.example" : nullptr;
        // The scheme is given in capitals while the table expects plain "proxy.example", so the
        // type 2 rows also depend on the scheme being removed.
        d.reverseProxyAddress = c.proxyType == 2 ? "HTTPS://proxy.example" : nullptr;
        d.proxyType = c.proxyType;
        d.connectionState = c.step;
        d.forceProxy = c.force;
        d.wpadForServer = &server;
        d.wpadForProxy = &proxy;
        d.webProxyUser = "alice";
        d.webProxyPassword = "s3cret";
        Started s(d);
        ASSERT_TRUE(s.ok);
        Script script;
        if (c.wpForManager) {
            script.proxyFor["https://km.example/"] = "wp1:3128";
        }
        if (c.wpForProxy) {
            script.proxyFor["proxy.example"] = "wp2:8080";
        }
        AppEmcpConnectionChoice choice;
        AppEmcpClientChooseConnection(&s.p, Script::Find, &script, &choice);
        EXPECT_EQ(choice.valid, c.valid);
        if (!c.valid) {
            EXPECT_FALSE(log.Find("Bad preferredPath").empty());
            // An invalid choice has no path to fill in. The host string is constructed further
            // down, so there is nothing to release here.
            continue;
        }
        KelString host;
        // The host string is passed to the fill call along with the proxy information, so it is
        // kept until the last check on that information is done.
        KelStringConstructDefault(&host, KelMallocAllocatorGet());
        KelCsProxyInfo info;
        EXPECT_EQ(AppEmcpClientFillProxyInfo(&s.p, &choice, &host, &info), c.path);
        EXPECT_EQ(T(info.webProxyAddress), c.webProxy);
        EXPECT_EQ(T(info.proxyServerAddress), c.proxyServer);
        EXPECT_EQ(T(info.reverseProxyAddress), c.reverse);
        // The credentials are joined with a colon, and are looked at just in the rows that end
        // with a web proxy (paths 3 and 4).
        if (info.webProxyAddress != nullptr) {
            EXPECT_EQ(T(info.webProxyAuthInfo), "alice:s3cret");
        }
        KelStringDestruct(&host);
    }
    // Runs after the table, so it covers the lines logged by each of the cases. The line expected
    // below shows the masked form, with the user name kept and the password as three stars.
    for (const auto &line : log.Lines()) {
        EXPECT_EQ(line.message.find("s3cret"), std::string::npos) << line.message;
    }
    EXPECT_FALSE(log.Find("Connecting to KM through Web proxy using webproxy auth alice:***").empty());
}

TEST_F(EmcpClientStartTest, PortalVersionsToCompatibilityModes) {
    // Null, empty, 2.1 and 2.2 versions map to 214, 2.0 maps to 204, and 2.3 or 3.1 to mode 0. A
    // leading "v" is accepted, so "v2.2.1" gives 214.
    const std::pair<const char *, KelUint> cases[] = {
        {nullptr, 214}, {"", 214}, {"2.0.4", 204}, {"2.1.7", 214}, {"v2.2.1", 214}, {"3.1.0", 0}, {"2.3", 0},
    };
    for (const auto &[version, mode] : cases) {
        EXPECT_EQ(AppEmcpClientModeForPortalVersion(version), mode) << (version ? version : "null");
    }
}

// Only a leading scheme goes, in any case; a host that merely contains
// "https" keeps its name.
TEST_F(EmcpClientStartTest, ReverseProxySchemes) {
    const std::pair<const char *, const char *> cases[] = {
        {"https://rp.example", "rp.example"},     {"HTTPS://rp.example", "rp.example"},
        {"http://rp.example", "rp.example"},      {"Http://rp.example", "rp.example"},
        {"gw-https.example", "gw-https.example"}, {"rp.example/https", "rp.example/https"},
        {"rp.example", "rp.example"},
    };
    for (const auto &[given, used] : cases) {
        EXPECT_STREQ(AppEmcpClientStripScheme(given), used);
    }
}

// Port texts, web-proxy TLS, credentials and what the record keeps.
TEST_F(EmcpClientStartTest, StartRecord) {
    // A port that is missing or "0" becomes 443, and 443 turns TLS on even when the caller left it
    // off. Port 8080 keeps the caller's TLS choice. Without a web-proxy address the port and TLS
    // both end as 0, even though "8080" and TLS were given.
    struct Case {
        const char *webProxyAddress;
        const char *port;
        KelUint8 callerTls;
        KelUint16 wantPort;
        KelUint8 wantTls;
    } const cases[] = {
        {"wp.example", "443", 0, 443, 1}, {"wp.example", "0", 0, 443, 1},    {"wp.example", nullptr, 0, 443, 1},
        {"wp.example", "8080", 0, 8080, 0}, {"wp.example", "8080", 1, 8080, 1}, {nullptr, "8080", 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port != nullptr ? c.port : "none");
        AppEmcpClientStartData_ d{};
        d.managerAddress = "km.example:443";
        d.webProxyAddress = c.webProxyAddress;
        d.webProxyPort = c.port;
        d.webProxyUseTls = c.callerTls;
        // No password is set, and the credentials still get their colon: "bob:".
        d.webProxyUser = "bob";
        // The proxy port follows the same rule as the web proxy's: "0" becomes 443, while the
        // "8443" of the reverse proxy is taken as it stands.
        d.proxyPort = "0";
        d.reverseProxyPort = "8443";
        // Asked for without a proxy address, so the record is expected to drop it to 0.
        d.forceProxy = 1;
        Started s(d);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.p.webProxyPort, c.wantPort);
        EXPECT_EQ(s.p.webProxyUseTls, c.wantTls);
        EXPECT_EQ(T(&s.p.webProxyAuth), "bob:");
        EXPECT_EQ(s.p.proxyPort, 443);
        EXPECT_EQ(s.p.reverseProxyPort, 8443);
        EXPECT_EQ(s.p.forceProxy, 0) << "no proxy address";
        EXPECT_EQ(s.p.heartbeatTimeout, 40u);
    }
    AppEmcpClientStartData_ none{};
    // Left without a Destruct call, since Construct is expected to fail and return null.
    AppEmcpClientStartParams p;
    EXPECT_EQ(AppEmcpClientStartParamsConstruct(&p, &none, KelMallocAllocatorGet()), nullptr) << "no manager";
}

// Through the real discovery: a configured proxy in the answer record is
// what the query finds; method 0 asks nothing.
TEST_F(EmcpClientStartTest, DiscoveryWithAConfiguredProxy) {
    AppWpadInit();
    AppEmcpWebProxyInfo_ info{};
    info.destUrl = "https://km.example/";
    info.scriptUrl = "";
    info.method = kAppWpadMethodConfigured;
    // Host and port are both input and output of the query. The configured proxy goes in through
    // them, and the same values are expected back.
    info.port = 3128;
    std::snprintf(info.host, sizeof info.host, "%s", "wp.example");
    EmcpClientFindWebProxy(&info, nullptr);
    EXPECT_EQ(info.port, 3128);
    EXPECT_STREQ(info.host, "wp.example");
    AppEmcpWebProxyInfo_ nothing{};
    nothing.destUrl = "https://km.example/";
    // The method stays 0 from the zeroed record. The port is preset so that a query which cleared
    // it, as the finder above does for "none", would show.
    nothing.port = 3128;
    EmcpClientFindWebProxy(&nothing, nullptr);
    EXPECT_EQ(nothing.port, 3128) << "method 0: untouched";
    AppWpadUninit();
}

}  // namespace
