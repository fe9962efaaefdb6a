// Web-proxy discovery with PAC scripts served by python on loopback, fetched
// through the libcurl HTTP stack and run by libpacparser; python's pacparser
// binding (the same engine) checks our reading of the answers on a URL table.
// The cache ages on the test clock; system settings come from the
// environment and from GSettings' memory backend.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Products/Common/HttpPlugInSamples/CurlHttpPlugIn/KelCurlHttpStack.h"
#include "Products/Common/WpadClient/AppWpad.h"
#include "Products/Common/WpadClient/AppWpadPac.h"
#include "Products/Common/WpadClient/AppWpadSystem.h"

namespace {

// Chooses by host and scheme without name lookups (traffic stays local).
const char kScript[] = R"(function FindProxyForURL(url, host) {
  if (host == "direct.test" || dnsDomainIs(host, ".intranet.test")) return "DIRECT";
  if (shExpMatch(host, "*.socks.test")) return "SOCKS 127.0.0.1:1080";
  if (url.substring(0, 6) == "https:") return "HTTPS 127.0.0.1:8443; DIRECT";
  if (shExpMatch(url, "*/bulk/*")) return "PROXY 127.0.0.2:3129";
  if (host == "noport.test") return "PROXY 127.0.0.3";
  if (host == "v6.test") return "PROXY [::1]:8080";
  if (host == "none.test") return "";
  return "PROXY 127.0.0.1:3128; DIRECT";
}
)";

constexpr KelInt64 kHour = 3600LL * 1000000000LL;

// Python's own http.server on a folder of scripts.
struct ScriptServer {
    bool Start(std::string *why) {
        python = keltest::FindPython3With("http.server");
        if (python.empty()) {
            *why = "python3 is missing (apt-get install python3)";
            return false;
        }
        char pattern[] = "/tmp/kel-wpad-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            *why = "no scratch folder";
            return false;
        }
        folder = pattern;
        Write("proxy.pac", kScript);
        port = keltest::FreeLoopbackPort();
        keltest::PeerOptions quiet = keltest::PeerOptions::Quiet();
        quiet.pipeStdout = true;  // its start-up line, never read
        if (!peer.Start(python, {"-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", folder},
                        quiet)) {
            *why = "http.server did not start";
            return false;
        }
        return keltest::WaitFor([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(fd);
            return up;
        });
    }
    ~ScriptServer() {
        peer.Kill();
        if (!folder.empty()) {
            keltest::RunToEnd({"/bin/rm", "-rf", folder}, "");
        }
    }
    void Write(const std::string &name, const std::string &text) { std::ofstream(folder + "/" + name) << text; }
    std::string Url(const std::string &name) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    std::string python, folder;
    int port = 0;
    keltest::Peer peer;
};

std::string Describe(KelBool ok, const AppWpadWebProxyInfo_ &a) {
    if (!ok) {
        return "false";
    }
    return a.accessMethod == kAppWpadAccessProxy ? "1 " + std::string(a.host) + " " + a.port
                                                 : std::to_string(a.accessMethod);
}

class WpadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One backend per process, chosen at GIO's first use.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        server = new ScriptServer;
        serverUp = server->Start(&serverWhy);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(name);
        }
        ASSERT_TRUE(KelLogInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        AppWpadInit();
        stack = KelCurlHttpStackCreate(KelMallocAllocatorGet());
        ASSERT_NE(stack, nullptr);
        AppWpadSetHttpStack(KelCurlHttpStackGetBase(stack));
        if (!serverUp) {
            GTEST_SKIP() << serverWhy;
        }
        server->Write("proxy.pac", kScript);
        SetGnome("none", "");
    }
    void TearDown() override {
        AppWpadSetHttpStack(nullptr);
        if (stack != nullptr) {
            KelCurlHttpStackDestroy(stack);
        }
        AppWpadUninit();
        KelTimeSetTestClock_(false, 0);
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
    }
    static bool HaveGnomeSchema() {
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        GSettingsSchema *schema =
            source == nullptr ? nullptr : g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
        if (schema != nullptr) {
            g_settings_schema_unref(schema);
        }
        return schema != nullptr;
    }
    static void SetGnome(const char *mode, const std::string &scriptUrl, const char *host = "", int port = 0) {
        if (!HaveGnomeSchema()) {
            return;
        }
        GSettings *settings = g_settings_new("org.gnome.system.proxy");
        g_settings_set_string(settings, "mode", mode);
        g_settings_set_string(settings, "autoconfig-url", scriptUrl.c_str());
        GSettings *http = g_settings_get_child(settings, "http");
        g_settings_set_string(http, "host", host);
        g_settings_set_int(http, "port", port);
        g_object_unref(http);
        g_object_unref(settings);
    }
    std::string Ask(const std::string &destination, KelUint32 bits, AppWpadWebProxyFindMethod_ find,
                    const std::string &script = "", const char *configuredHost = "", const char *configuredPort = "") {
        AppWpadData_ query{};
        AppWpadConstruct(&query, destination.c_str(), script.empty() ? server->Url("proxy.pac").c_str() : script.c_str(),
                         bits);
        AppWpadWebProxyInfo_ answer{};
        std::snprintf(answer.host, sizeof answer.host, "%s", configuredHost);
        std::snprintf(answer.port, sizeof answer.port, "%s", configuredPort);
        return Describe(AppWpadGetWebProxy(&query, &answer, find), answer);
    }

    KelCurlHttpStack *stack = nullptr;
    static inline ScriptServer *server = nullptr;  // one for the suite: python starts slowly
    static inline bool serverUp = false;
    static inline std::string serverWhy;
};

TEST(WpadQuery, DestinationsGetASchemeAndAreCut) {
    struct Case {
        const char *given;
        std::string expected;
    } cases[] = {
        {"conference.example/path", "http://conference.example/path"},
        {"https://secure.example", "https://secure.example"},
        {"http:odd", "http:odd"},
        {"HTTPS://upper.example", "http://HTTPS://upper.example"},  // the scheme test is case-sensitive
        {nullptr, ""},
        {"", "http://"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given == nullptr ? "null" : c.given);
        AppWpadData_ query{};
        AppWpadConstruct(&query, c.given, nullptr, 3);
        EXPECT_EQ(query.destinationUrl, c.expected);
        EXPECT_STREQ(query.scriptUrl, "");
        EXPECT_EQ(query.methodBits, 3u);
    }
    AppWpadData_ query{};
    const std::string longName(400, 'a');
    AppWpadConstruct(&query, longName.c_str(), longName.c_str(), 2);
    EXPECT_EQ(std::string(query.destinationUrl), "http://" + std::string(249, 'a'));
    EXPECT_EQ(std::string(query.scriptUrl).size(), 256u);
    AppWpadConstruct(nullptr, "x", "y", 1);  // nothing happens
}

TEST(WpadPacResult, EntriesAreReadByTheFirstThatDecides) {
    struct Case {
        const char *result;
        KelInt status;
        std::string expected;  // Describe() of a successful read
    } cases[] = {
        {"PROXY proxy.example:3128; DIRECT", kAppWpadPacOk, "1 proxy.example 3128"},
        {"DIRECT; PROXY p:1", kAppWpadPacOk, "2"},
        {"  direct  ", kAppWpadPacOk, "2"},
        {"HTTPS secure.example", kAppWpadPacOk, "1 secure.example 443"},
        {"HTTP plain.example", kAppWpadPacOk, "1 plain.example 80"},
        {";; PROXY [::1]:8080", kAppWpadPacOk, "1 [::1] 8080"},
        {"", kAppWpadPacOk, "0"},
        {" ; ", kAppWpadPacOk, "0"},
        {"SOCKS socks.example:1080; DIRECT", kAppWpadPacTypeNotSupported, ""},
        {"SOCKS5 s:1", kAppWpadPacTypeNotSupported, ""},
        {"DIRECT something", kAppWpadPacTypeNotSupported, ""},
        {"PROXY p:99999", kAppWpadPacInvalid, ""},
        {"PROXY p:0", kAppWpadPacInvalid, ""},
        {"PROXY p:123456", kAppWpadPacInvalid, ""},
        {"PROXY p:8a", kAppWpadPacInvalid, ""},
        {"PROXY :80", kAppWpadPacInvalid, ""},
        {"PROXY [::1:80", kAppWpadPacInvalid, ""},
        {"PROXY", kAppWpadPacInvalid, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        AppWpadWebProxyInfo_ answer{};
        EXPECT_EQ(AppWpadParsePacResult(c.result, &answer), c.status);
        if (c.status == kAppWpadPacOk) {
            EXPECT_EQ(Describe(true, answer), c.expected);
        } else {
            EXPECT_EQ(answer.accessMethod, kAppWpadAccessNone);
        }
    }
    const std::string longHost = "PROXY " + std::string(257, 'h') + ":80";
    AppWpadWebProxyInfo_ answer{};
    EXPECT_EQ(AppWpadParsePacResult(longHost.c_str(), &answer), kAppWpadPacInvalid);
}

// Our answers beside pacparser's own through python, read independently.
TEST_F(WpadTest, ScriptAnswersMatchPythonPacparser) {
    const std::string python = keltest::FindPython3With("pacparser");
    if (python.empty()) {
        GTEST_SKIP() << "python3-pacparser is missing (apt-get install python3-pacparser)";
    }
    const std::vector<std::string> urls = {
        "http://conference.example/join",   "https://portal.example/soap", "http://direct.test/",
        "http://wiki.intranet.test/page",   "http://files.example/bulk/1", "http://noport.test/",
        "http://v6.test/",                  "http://none.test/",           "http://user@other.example:8080/x?y#z",
    };
    std::string program =
        "import pacparser, sys\n"
        "pacparser.init()\n"
        "pacparser.parse_pac_file(sys.argv[1])\n"
        "for url in sys.argv[2:]:\n"
        "    first = pacparser.find_proxy(url).split(';')[0].strip().split()\n"
        "    if not first: print('0'); continue\n"
        "    kind = first[0].upper()\n"
        "    if kind == 'DIRECT': print('2'); continue\n"
        "    if kind not in ('PROXY', 'HTTP', 'HTTPS'): print('false'); continue\n"
        "    where = first[1]\n"
        "    host, _, port = where.rpartition(':') if not where.endswith(']') else (where, '', '')\n"
        "    if not host: host, port = where, ''\n"
        "    print('1', host, port or ('443' if kind == 'HTTPS' else '80'))\n"
        "pacparser.cleanup()\n";
    std::vector<std::string> argv = {python, "-c", program, server->folder + "/proxy.pac"};
    argv.insert(argv.end(), urls.begin(), urls.end());
    keltest::RunResult theirs = keltest::RunToEnd(argv, "", keltest::PeerOptions::Quiet());
    ASSERT_EQ(theirs.status, 0);
    std::istringstream lines(theirs.output);
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(Ask(url, kAppWpadMethodScriptUrl, kAppWpadFindDiscover), expected);
    }
    EXPECT_EQ(Ask("http://x.socks.test/", kAppWpadMethodScriptUrl, kAppWpadFindDiscover), "false");
}

TEST_F(WpadTest, DiscoveredAnswersAreCachedForADay) {
    keltest::LogCapture log("info@AppWebProxy debug@AppWebProxy");
    EXPECT_EQ(Ask("http://a.example/", 2, kAppWpadFindCacheThenDiscover), "1 127.0.0.1 3128");
    EXPECT_EQ(Ask("http://direct.test/", 2, kAppWpadFindCacheThenDiscover), "2");
    server->Write("proxy.pac", "function FindProxyForURL(u, h) { return \"PROXY 127.0.0.9:9999\"; }");
    KelTimeAdvanceTestClock_(24 * kHour);
    EXPECT_EQ(Ask("http://a.example/", 2, kAppWpadFindCacheThenDiscover), "1 127.0.0.1 3128") << "24 h: still fresh";
    EXPECT_EQ(Ask("http://direct.test/", 2, kAppWpadFindCacheOnly), "2");
    EXPECT_EQ(Ask("http://a.example/", 2, kAppWpadFindDiscover), "1 127.0.0.9 9999") << "discover skips the cache";
    KelTimeAdvanceTestClock_(24 * kHour + 1000000);
    EXPECT_EQ(Ask("http://direct.test/", 2, kAppWpadFindCacheOnly), "false") << "stale, and cache only";
    EXPECT_EQ(Ask("http://direct.test/", 2, kAppWpadFindCacheThenDiscover), "1 127.0.0.9 9999");
    size_t direct = 0, cached = 0;
    for (const std::string &m : log.Messages("INFO")) {
        direct += m == "Web-proxy cached for dest http://direct.test/ is direct access";
        cached += m == "Web-proxy 127.0.0.1:3128 for dest http://a.example/ is cached";
    }
    EXPECT_EQ(direct, 1u);
    EXPECT_EQ(cached, 1u);
    // Cleared: discovery again.
    server->Write("proxy.pac", kScript);
    AppWpadCacheClear();
    EXPECT_EQ(Ask("http://direct.test/", 2, kAppWpadFindCacheThenDiscover), "2");
}

TEST_F(WpadTest, AnEleventhDestinationReplacesTheOldest) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Ask("http://d" + std::to_string(i) + ".example/", 2, kAppWpadFindCacheThenDiscover),
                  "1 127.0.0.1 3128");
        KelTimeAdvanceTestClock_(KelTimeSecs(1));
    }
    server->Write("proxy.pac", "function FindProxyForURL(u, h) { return \"PROXY 127.0.0.9:9999\"; }");
    EXPECT_EQ(Ask("http://eleventh.example/", 2, kAppWpadFindCacheThenDiscover), "1 127.0.0.9 9999");
    EXPECT_EQ(Ask("http://d0.example/", 2, kAppWpadFindCacheOnly), "false") << "the oldest went";
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(Ask("http://d" + std::to_string(i) + ".example/", 2, kAppWpadFindCacheOnly), "1 127.0.0.1 3128");
    }
}

TEST_F(WpadTest, TheConfiguredProxyIsTheUncachedFallback) {
    struct Case {
        const char *name;
        KelUint32 bits;
        AppWpadWebProxyFindMethod_ find;
        std::string script;
        std::string expected;
    } cases[] = {
        {"no discovery bits, configured", 4, kAppWpadFindCacheThenDiscover, "", "1 conf.example 8080"},
        {"nothing at all", 0, kAppWpadFindCacheThenDiscover, "", "false"},
        {"cache only, miss, configured", 6, kAppWpadFindCacheOnly, "", "1 conf.example 8080"},
        {"script missing (404), configured", 6, kAppWpadFindCacheThenDiscover, "missing.pac", "1 conf.example 8080"},
        {"script missing, nothing configured", 2, kAppWpadFindCacheThenDiscover, "missing.pac", "false"},
        {"script answers SOCKS, configured", 6, kAppWpadFindCacheThenDiscover, "socks.pac", "1 conf.example 8080"},
    };
    server->Write("socks.pac", "function FindProxyForURL(u, h) { return \"SOCKS 127.0.0.1:1\"; }");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = c.script.empty() ? "" : server->Url(c.script);
        const char *host = (c.bits & 4) != 0 ? "conf.example" : "";
        EXPECT_EQ(Ask("http://fallback.example/", c.bits, c.find, script, host, (c.bits & 4) != 0 ? "8080" : ""),
                  c.expected);
    }
    EXPECT_EQ(Ask("http://fallback.example/", 2, kAppWpadFindCacheOnly), "false") << "never cached";
}

TEST_F(WpadTest, OnlyAScriptOfTheSystemsIsUsed) {
    if (!HaveGnomeSchema()) {
        GTEST_SKIP() << "the GNOME proxy schema is missing (apt-get install gsettings-desktop-schemas)";
    }
    SetGnome("auto", server->Url("proxy.pac"));
    EXPECT_EQ(Ask("http://a.example/", 1, kAppWpadFindDiscover), "1 127.0.0.1 3128");
    SetGnome("manual", "", "gnome.example", 3128);
    EXPECT_EQ(Ask("http://a.example/", 1, kAppWpadFindDiscover), "false") << "a proxy named directly is not used";
    EXPECT_EQ(Ask("http://a.example/", 5, kAppWpadFindDiscover, "", "conf.example", "80"), "1 conf.example 80");
    EXPECT_EQ(Ask("http://a.example/", 3, kAppWpadFindDiscover), "1 127.0.0.1 3128") << "then the query's script";
    SetGnome("none", "");
    EXPECT_EQ(Ask("http://a.example/", 1, kAppWpadFindDiscover), "false");
    // The environment comes first.
    SetGnome("auto", server->Url("proxy.pac"));
    setenv("http_proxy", "http://env.example:3128/", 1);
    EXPECT_EQ(Ask("http://a.example/", 1, kAppWpadFindDiscover), "false");
    unsetenv("http_proxy");
}

TEST_F(WpadTest, SystemSettingsForAUrl) {
    setenv("http_proxy", "http://user@env.example:3128/", 1);
    setenv("HTTPS_PROXY", "secure.example", 1);
    setenv("no_proxy", "localhost, .intranet.test,*.corp.test,exact.test", 1);
    const bool gnome = HaveGnomeSchema();
    SetGnome("manual", "", "gnome.example", 8081);
    struct Case {
        const char *url;
        std::string expected;  // method host port, or script URL
    } cases[] = {
        {"http://a.example/", "1 env.example 3128"},
        {"https://a.example/", "1 secure.example 80"},
        {"http://localhost:8080/", "2"},
        {"http://wiki.intranet.test/", "2"},
        {"http://intranet.test/", "2"},
        {"http://x.corp.test/", "2"},
        {"http://exact.test/", "2"},
        {"http://notexact.test/", "1 env.example 3128"},
        {"http://[::1]:80/", "1 env.example 3128"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        AppWpadSystemAnswer answer{};
        ASSERT_TRUE(AppWpadSystemProxiesForUrl(c.url, &answer));
        EXPECT_EQ(answer.accessMethod == kAppWpadAccessProxy
                      ? "1 " + std::string(answer.host) + " " + answer.port
                      : std::to_string(answer.accessMethod),
                  c.expected);
    }
    unsetenv("http_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("no_proxy");
    AppWpadSystemAnswer answer{};
    if (gnome) {
        ASSERT_TRUE(AppWpadSystemProxiesForUrl("http://a.example/", &answer));
        EXPECT_EQ(std::string(answer.host) + ":" + answer.port, "gnome.example:8081");
        SetGnome("auto", "http://wpad.example/wpad.dat");
        ASSERT_TRUE(AppWpadSystemProxiesForUrl("http://a.example/", &answer));
        EXPECT_EQ(answer.accessMethod, kAppWpadAccessScript);
        EXPECT_STREQ(answer.scriptUrl, "http://wpad.example/wpad.dat");
        SetGnome("auto", "");
        EXPECT_FALSE(AppWpadSystemProxiesForUrl("http://a.example/", &answer));
    }
    EXPECT_FALSE(AppWpadSystemProxiesForUrl("no host here", &answer));
}

// A URL may carry a login ("user:password@host"): the log shows where a
// destination or script is, never who asked for it with which password.
TEST_F(WpadTest, UserInfoOfUrlsNeverReachesTheLog) {
    keltest::LogCapture log("info@AppWebProxy debug@AppWebProxy");
    const std::string scriptWithLogin = "http://bob:hunter2@" + server->Url("missing.pac").substr(7);
    EXPECT_EQ(Ask("http://alice:pa55word@a.example/x", 2, kAppWpadFindCacheThenDiscover), "1 127.0.0.1 3128");
    EXPECT_EQ(Ask("http://alice:pa55word@a.example/x", 2, kAppWpadFindCacheOnly), "1 127.0.0.1 3128");
    EXPECT_EQ(Ask("http://alice@direct.test/", 2, kAppWpadFindCacheThenDiscover), "2");
    EXPECT_EQ(Ask("http://alice:pa55word@b.example/", 6, kAppWpadFindCacheThenDiscover, scriptWithLogin,
                  "conf.example", "8080"),
              "1 conf.example 8080");
    EXPECT_EQ(Ask("http://alice:pa55word@b.example/", 4, kAppWpadFindCacheThenDiscover, "", "conf.example", "8080"),
              "1 conf.example 8080");
    bool shown = false;
    for (const char *level : {"INFO", "DEBUG"}) {
        for (const std::string &m : log.Messages(level)) {
            for (const char *secret : {"alice", "pa55word", "bob", "hunter2"}) {
                EXPECT_EQ(m.find(secret), std::string::npos) << m;
            }
            shown = shown || m.find("http://***@a.example/x") != std::string::npos;
        }
    }
    EXPECT_TRUE(shown) << "the rest of the URL is still logged";
}

TEST_F(WpadTest, CredentialsAreKeptAndThePasswordNeverLogged) {
    keltest::LogCapture log("debug@AppWebProxy");
    AppWpadWebProxyInfo_ answer{};
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&answer));
    const std::string longName(100, 'u');
    AppWpadSetWebProxyUsernamePassword(longName.c_str(), "s3cret-pass");
    ASSERT_TRUE(AppWpadGetWebProxyUsernamePassword(&answer));
    EXPECT_EQ(std::string(answer.userName), std::string(63, 'u'));
    EXPECT_STREQ(answer.password, "s3cret-pass");
    for (const std::string &m : log.Messages("DEBUG")) {
        EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
    }
    AppWpadSetWebProxyUsernamePassword(nullptr, nullptr);
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&answer));
    AppWpadSetWebProxyUsernamePassword("user", "pw");
    AppWpadCacheClear();
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&answer)) << "cleared with the cache";
}

}  // namespace
