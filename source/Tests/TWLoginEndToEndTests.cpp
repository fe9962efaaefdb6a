// The program from start to signed in, as a user does it, on the test
// program's Xvfb with openbox: Quor starts with a fresh HOME, shows its
// login window; portal, user and password are typed with xdotool and Return
// pressed; the log shows the portal state reach LOGGED_IN_SECURE and the
// contacts window takes the login window's place; Log out in its menu brings
// the login window back. A wrong password ends in LOGGING_IN_FAILED. The program runs twice over: on the
// fake client library, whose script takes one password
// (TALVO_CLIENT_FAKE_PASSWORD) and records the sign-in, and on the client
// library itself, as `make run` links it, against the fake portal over TLS
// (the run's CA in SSL_CERT_FILE) with this test playing the conference
// manager the sign-in registers with and is bound by. Every process
// started here is stopped by pid.
#include <gtest/gtest.h>

// The manager's headers come before Qt's, whose "slots" keyword they use as a name.
#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Testing/Peers/KelTestFakeManager.h"
#include "Kel/Transport/KelSocketTimerLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTcpServer>
#include <QTest>

#include <memory>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"

namespace {

constexpr auto kWait = std::chrono::seconds(60);

// A TCP port nothing listens on now (for the helper server the program may open).
int FreePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Runs xdotool with the arguments and waits for it.
bool XDoTool(const std::vector<std::string> &args, std::string *out = nullptr) {
    const std::string xdotool = KelTestFindProgram("xdotool");
    keltest::Peer tool;
    keltest::PeerOptions options =
        keltest::PeerOptions::WithEnvironment({"DISPLAY=" + keltest::QtXvfb()->Display()});
    options.pipeStdout = true;
    options.quietStderr = true;
    if (!tool.Start(xdotool, args, options)) {
        return false;
    }
    const std::string text = tool.ReadAll();
    if (out != nullptr) {
        *out = text;
    }
    return tool.ExitStatus(std::chrono::seconds(20)) == 0;
}

class LoginEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (keltest::QtNoDisplay() || KelTestFindProgram("xdotool").empty()) {
            GTEST_SKIP() << "needs Xvfb and xdotool";
        }
        wm_ = std::make_unique<keltest::X11Peer>("openbox", keltest::OpenboxArgs());
        ASSERT_TRUE(keltest::X11Peer::WaitForWindowManager());
    }
    // Starts the program (with more of its environment); true once it shows its login window.
    bool Start(const char *program = TALVO_QUOR_PATH, const std::vector<std::string> &more = {}) {
        std::vector<std::string> environment = {
            "ASAN_OPTIONS=detect_leaks=0", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + keltest::QtXvfb()->Display(),
            "TALVO_CLIENT_FAKE_PASSWORD=s3cret", "TALVO_HELPER_PORT=" + std::to_string(FreePort())};
        environment.insert(environment.end(), more.begin(), more.end());
        keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(environment);
        options.pipeStdout = true;
        options.stderrToStdout = true;
        return quor_.Start(program, {}, options) && WaitFor("We are showing login window");
    }
    // Reads the program's output until a line holds text.
    bool WaitFor(const std::string &text) {
        return Pump([&] { return seen_.find(text) != std::string::npos; });
    }
    // Reads the program's output (its pipe never fills) until done() holds;
    // done() is asked again after each line and after each quiet 100 ms.
    bool Pump(const std::function<bool()> &done) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            if (quor_.Ended()) {
                // What it said last shows why it ended.
                while (quor_.ReadLine(&line, std::chrono::milliseconds(100))) {
                    seen_ += line + "\n";
                }
                ReadLogFiles();
                seen_ += "[the program ended, status " + std::to_string(quor_.ExitStatus()) + "]\n";
                return false;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            if (quor_.ReadLine(&line, std::chrono::milliseconds(100))) {
                seen_ += line + "\n";
            }
            ReadLogFiles();
        }
        return true;
    }
    // The client library writes the program's log to files of its own (the
    // fake one to the output): their text joins what was seen.
    void ReadLogFiles() {
        if (logFolder_.isEmpty()) {
            return;
        }
        std::string text;
        for (const QFileInfo &file : QDir(logFolder_).entryInfoList({"*.log"}, QDir::Files, QDir::Name)) {
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly)) {
                text += f.readAll().toStdString();
            }
        }
        if (text.size() > logSeen_) {
            seen_ += text.substr(logSeen_);
            logSeen_ = text.size();
        }
    }
    // Types into the login window: the portal field comes first in its tab order.
    void SignIn(const std::string &password, const std::string &portal = "https://portal.test") {
        // A search fails while another window of the program goes away under
        // it: look again until the login window is found.
        std::string window;
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (window.empty() && std::chrono::steady_clock::now() < end) {
            if (!XDoTool({"search", "--onlyvisible", "--name", " - Log in$"}, &window)) {
                window.clear();
                QTest::qWait(200);
            }
        }
        ASSERT_FALSE(window.empty()) << seen_;
        window = window.substr(0, window.find('\n'));
        ASSERT_TRUE(XDoTool({"windowactivate", "--sync", window}));
        // The portal field: select what the history put there and replace it.
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "shift+Tab", "shift+Tab", "shift+Tab"}));
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "ctrl+a"}));
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", portal}));
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "Tab", "ctrl+a"}));
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", "zoe"}));
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "Tab", "ctrl+a"}));
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", password}));
        ASSERT_TRUE(XDoTool({"key", "Return"}));
    }

    // The first window of the program's whose title matches (xdotool's
    // regular expression) and is mapped, or "".
    std::string VisibleWindow(const std::string &title) {
        const std::vector<std::string> all = VisibleWindows(title);
        return all.empty() ? "" : all.front();
    }
    std::vector<std::string> VisibleWindows(const std::string &title) {
        std::string found;
        std::vector<std::string> ids;
        if (!XDoTool({"search", "--onlyvisible", "--name", title}, &found)) {
            return ids;
        }
        for (size_t at = 0, end; at < found.size(); at = end + 1) {
            end = found.find('\n', at);
            end = end == std::string::npos ? found.size() : end;
            if (end > at) {
                ids.push_back(found.substr(at, end - at));
            }
        }
        return ids;
    }
    // Reads the program's output until a window matching title is mapped
    // (shown) or none is (!shown).
    bool WaitForWindow(const std::string &title, bool shown) {
        return Pump([&] { return VisibleWindow(title).empty() != shown; });
    }
    // Chooses Log out, the entry above Quit (the last, after a separator) of
    // the menu "Quor" in the window's own bar.
    void LogOutThroughTheMenu(const std::string &window) {
        ASSERT_TRUE(XDoTool({"windowactivate", "--sync", window}));
        ASSERT_TRUE(XDoTool({"mousemove", "--window", window, "16", "8", "click", "1"}));
        // The press opens the menu before the keys that follow it arrive
        // (one X connection keeps their order), and the open menu takes them.
        ASSERT_TRUE(XDoTool({"key", "--delay", "100", "Up", "Up", "Return"}));
    }

    // The screen as the user sees it once the window has repainted (kept to look at; decides nothing).
    static void Picture(const char *path) {
        QTest::qWait(500);
        QDir().mkpath("shots");
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    }

    std::unique_ptr<keltest::X11Peer> wm_;
    keltest::Peer quor_;
    std::string seen_;
    QString logFolder_;  // where the program's log files are, when not on its output
    size_t logSeen_ = 0;
};

TEST_F(LoginEndToEnd, TypedCredentialsSignIn) {
    keltest::QtHome home;
    ASSERT_TRUE(Start()) << seen_;
    SignIn("s3cret");
    EXPECT_TRUE(WaitFor("from: (1, TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL) to (6, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)")) << seen_;
    // The library was handed the typed sign-in.
    EXPECT_NE(seen_.find("LoginRequest:(https://portal.test),(zoe)"), std::string::npos) << seen_;
    // Signed in, the contacts window takes the login window's place; its
    // menu logs out, and the login window comes back.
    EXPECT_TRUE(WaitForWindow("^Quor - ", true)) << seen_;
    EXPECT_TRUE(WaitForWindow(" - Log in$", false)) << seen_;
    Picture("shots/TWLoginEndToEnd-signed-in.png");
    const std::string contacts = VisibleWindow("^Quor - ");
    ASSERT_FALSE(contacts.empty());
    ASSERT_NO_FATAL_FAILURE(LogOutThroughTheMenu(contacts));
    EXPECT_TRUE(WaitFor("sign-out requested")) << seen_;
    EXPECT_TRUE(WaitForWindow(" - Log in$", true)) << seen_;
    EXPECT_EQ(VisibleWindows("^Quor - "), std::vector<std::string>{VisibleWindow(" - Log in$")}) << "the contacts window went";
    Picture("shots/TWLoginEndToEnd-signed-out.png");
    quor_.Terminate();
}

TEST_F(LoginEndToEnd, AWrongPasswordEndsInFailure) {
    keltest::QtHome home;
    ASSERT_TRUE(Start()) << seen_;
    SignIn("wrong");
    EXPECT_TRUE(WaitFor("from: (1, TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL) to (4, TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED)")) << seen_;
    EXPECT_EQ(seen_.find("LOGGED_IN_SECURE"), std::string::npos);
    Picture("shots/TWLoginEndToEnd-failed.png");
    quor_.Terminate();
}

// ---- on the client library itself ----

std::string PortalAnswer(const std::string &element, const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string out = "{\"response\":" + keltest::PortalJson(element) + ",\"fields\":[";
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string &v = fields[i].second;
        out += (i ? "," : "") + std::string("[") + keltest::PortalJson(fields[i].first) + "," +
               (v.rfind("[", 0) == 0 ? v : keltest::PortalJson(v)) + "]";
    }
    return out + "]}";
}

// A portal that takes zoe with password s3cret (Basic on its services, so
// another password is answered 401; it names the user as typed, and later
// requests authenticate with that name) and names the manager at vmaddress.
std::string PortalScenario(const std::string &vmaddress, bool giveToken = true) {
    std::vector<std::pair<std::string, std::string>> actions = {
        {"GetPortalVersionRequest", PortalAnswer("GetPortalVersionResponse", {{"portalVersion", "3.2.1"}})},
        {"logIn", PortalAnswer("LogInResponse", {{"pak", "PAK-e2e-1"}, {"vmaddress", vmaddress}, {"loctag", "tag-1"}})},
        {"GetPortalFeaturesRequest", PortalAnswer("GetPortalFeaturesResponse", {})},
        {"GetUserNameRequest", PortalAnswer("GetUserNameResponse", {{"realUserName", "zoe"}})},
        {"linkEndpoint", PortalAnswer("LinkEndpointResponse",
                                      {{"Entity", R"([["entityID","e1"],["EntityType","Member"],)"
                                                  R"(["displayName","Zoe"],["extension","7"]])"}})},
    };
    // The endpoint's own token, asked for once it is linked; or refused
    // (401), after which the library signs out.
    actions.push_back({"GenerateAuthTokenRequest",
                       giveToken ? PortalAnswer("GenerateAuthTokenResponse", {{"authToken", "TOK-e2e-1"}})
                                 : std::string("{\"status\":401,\"body\":\"unauthorised\"}")});
    // As a real portal does, it takes the session key it gave (with the
    // user's name, on the token request) and the token it gave the endpoint
    // (with the endpoint's identifier, on every request after it).
    std::string out = "{\"auth\":[\"zoe\",\"s3cret\",\"PAK-e2e-1\"],\"tokens\":[\"TOK-e2e-1\"],\"actions\":{";
    for (size_t i = 0; i < actions.size(); ++i) {
        out += (i ? "," : "") + keltest::PortalJson(actions[i].first) + ":" + actions[i].second;
    }
    return out + "}}";
}

class RealLoginEndToEnd : public LoginEndToEnd {
  protected:
    void SetUp() override {
        LoginEndToEnd::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string why;
        ASSERT_TRUE(certificates_.Make(&why)) << why;
        ASSERT_TRUE(portal_.Start(&why, &certificates_)) << why;
        ASSERT_TRUE(KelCsEmcpInitialize());
        emcp_ = true;
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop_, "manager loop", KelThreadGetPriorityMax(),
                                              KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt_ = true;
        ASSERT_NO_FATAL_FAILURE(StartManager(true));
    }
    // A manager listening in the clear or over TLS (a leaf of the run's CA),
    // named by the portal's sign-in answer.
    void StartManager(bool tls, bool giveToken = true) {
        manager_.reset();
        manager_ = std::make_unique<keltest::FakeManager>(KelSocketTimerLoopGetTimerManager(&loop_), "km");
        ASSERT_TRUE(manager_->Ok());
        ASSERT_TRUE(tls ? manager_->Listen(certificates_.Cert("localhost"), certificates_.Key()) : manager_->Listen());
        ASSERT_TRUE(portal_.SetScenario(
            PortalScenario("km@" + manager_->Address() + (tls ? ";transport=tls" : ""), giveToken)));
    }
    void TearDown() override {
        quor_.Terminate();
        manager_.reset();
        if (loopBuilt_) {
            KelSocketTimerLoopDestruct(&loop_);
        }
        if (emcp_) {
            KelCsEmcpUninitialize();
        }
    }
    // The program on the client library, with a fresh HOME (the caller's
    // QtHome), the run's CA as its trusted bundle and no proxy.
    bool StartReal() {
        logFolder_ = qEnvironmentVariable("XDG_STATE_HOME") + "/Talvo Desktop";
        // No session bus (nor one started for it by D-Bus's autolaunch): the
        // password is kept nowhere and the library's secrets stay in its file.
        const std::string noBus =
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/no-bus";
        return Start(TALVO_QUOR_REAL_PATH, {noBus, "SSL_CERT_FILE=" + certificates_.Ca(), "GSETTINGS_BACKEND=memory",
                                            "http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=",
                                            "all_proxy=", "no_proxy=127.0.0.1,localhost"});
    }
    std::string Portal() const { return "https://127.0.0.1:" + std::to_string(portal_.Port()); }

    // The manager's side of a sign-in: the endpoint joins, is told to start
    // its updates (told again while it has not yet taken the Join's answer,
    // which it then refuses) and is bound as user by the portal's key.
    void ManagerRegistersAndBinds(const std::string &user) {
        ASSERT_TRUE(Pump([&] { return !manager_->Of(kelCsEmcpTypeNotification, 1).empty(); })) << "Join\n" << seen_;
        const std::string endpoint = manager_->Of(kelCsEmcpTypeNotification, 1).front().sender;
        bool accepted = false;
        for (int round = 0; round < 20 && !accepted; ++round) {
            const KelUint number = manager_->SendTo(endpoint, [](KelString *o, KelUint n, const KelString *id) {
                return KelCsEmcpStartUpdatesCommandConstruct(o, n, id);
            });
            ASSERT_NE(number, 0u);
            std::string answer;
            ASSERT_TRUE(Pump([&] {
                for (const auto &r : manager_->Of(kelCsEmcpTypeResponse)) {
                    if (r.messageId == number) {
                        answer = r.text;
                        return true;
                    }
                }
                return false;
            })) << "StartUpdates answered\n" << seen_;
            accepted = answer.find("<ResultCode>unknown</ResultCode>") == std::string::npos;
        }
        ASSERT_TRUE(accepted) << seen_;
        const std::string bind = std::string("<KCAP20:Root xmlns:KCAP20=\"http://talvo.example.net/ns/KCAP20.xsd\">") +
                                 "<Request><RequestID>31</RequestID><BindUser><Username>" + user +
                                 "</Username><Challenge>e2e-7f3a</Challenge></BindUser></Request></KCAP20:Root>";
        KelDataBuffer buffer;
        KelDataBufferConstruct(&buffer, bind.size() + 1, KelMallocAllocatorGet());
        memcpy(KelDataBufferGetData(&buffer), bind.data(), bind.size());
        KelDataBufferSetLength(&buffer, bind.size());
        const KelUint sent = manager_->SendTo(endpoint, [&](KelString *o, KelUint n, const KelString *s) {
            return KelCsEmcpAppMsgCommandConstruct(o, n, s, &buffer);
        });
        KelDataBufferDestruct(&buffer);
        ASSERT_NE(sent, 0u);
        ASSERT_TRUE(Pump([&] { return !manager_->Of(kelCsEmcpTypeNotification, 5).empty(); }))
            << "the bind's answer\n" << seen_;
    }

    keltest::TestCertificates certificates_;
    keltest::FakePortal portal_;
    KelSocketTimerLoop loop_;
    bool loopBuilt_ = false;
    bool emcp_ = false;
    std::unique_ptr<keltest::FakeManager> manager_;
};

// Over a manager connection in the clear the portal state is LOGGED_IN, over
// TLS LOGGED_IN_SECURE (the portal itself is reached over TLS in both).
TEST_F(RealLoginEndToEnd, TypedCredentialsSignInAtThePortal) {
    const struct {
        bool tls;
        const char *state;
        const char *picture;
    } cases[] = {
        {true, "to (6, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)", "shots/TWLoginEndToEnd-real-signed-in.png"},
        {false, "to (5, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN)", "shots/TWLoginEndToEnd-real-signed-in-plain.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_NO_FATAL_FAILURE(StartManager(c.tls));
        keltest::QtHome home;
        seen_.clear();
        logSeen_ = 0;
        ASSERT_TRUE(StartReal()) << seen_;
        Picture(c.tls ? "shots/TWLoginEndToEnd-real-login.png" : "shots/TWLoginEndToEnd-real-login-plain.png");
        SignIn("s3cret", Portal());
        ASSERT_NO_FATAL_FAILURE(ManagerRegistersAndBinds("zoe"));
        EXPECT_TRUE(WaitFor(c.state)) << seen_;
        // The contacts window is titled with the name the portal gave the
        // user ("Zoe"), not the generic "Contacts" of a user without one.
        EXPECT_TRUE(WaitForWindow("^Quor - Zoe$", true)) << seen_;
        EXPECT_TRUE(WaitForWindow(" - Log in$", false)) << seen_;
        Picture(c.picture);
        // The portal saw the typed sign-in over TLS ("zoe:s3cret" in Basic).
        bool logIn = false;
        for (const keltest::PortalRequest &r : portal_.Requests()) {
            logIn = logIn || (r.request == "LogInRequest" && r.scheme == "https" &&
                              r.Header("Authorization") == "Basic em9lOnMzY3JldA==");
        }
        EXPECT_TRUE(logIn);
        EXPECT_EQ(seen_.find("s3cret"), std::string::npos) << "the password in the program's output or log";
        if (c.tls) {
            // Logging out through the contacts window's menu brings the login window back.
            const std::string contacts = VisibleWindow("^Quor - ");
            ASSERT_FALSE(contacts.empty());
            ASSERT_NO_FATAL_FAILURE(LogOutThroughTheMenu(contacts));
            EXPECT_TRUE(WaitForWindow(" - Log in$", true)) << seen_;
            EXPECT_EQ(VisibleWindows("^Quor - "), std::vector<std::string>{VisibleWindow(" - Log in$")});
            Picture("shots/TWLoginEndToEnd-real-signed-out.png");
        }
        quor_.Terminate();
    }
}

// After the sign-in the window shows what the library is: signed in and
// registered with the manager (its heartbeats keep coming) while the portal
// gives the endpoint its token; signed out, with the reason, once the portal
// refuses it and the library signs out.
TEST_F(RealLoginEndToEnd, TheWindowsFollowTheLibraryAfterTheSignIn) {
    const struct {
        bool giveToken;
        const char *name;
    } cases[] = {{true, "the portal gives the token"}, {false, "the portal refuses the token"}};
    const std::string signedIn = "to (6, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)";
    const std::string signedOut = "to (10, TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT)";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartManager(true, c.giveToken));
        keltest::QtHome home;
        seen_.clear();
        logSeen_ = 0;
        ASSERT_TRUE(StartReal()) << seen_;
        SignIn("s3cret", Portal());
        ASSERT_NO_FATAL_FAILURE(ManagerRegistersAndBinds("zoe"));
        const std::string endpoint = manager_->Of(kelCsEmcpTypeNotification, 1).front().sender;
        auto heartbeats = [&] {
            size_t n = 0;
            for (const auto &r : manager_->Of(kelCsEmcpTypeNotification, 3)) {
                n += r.sender == endpoint ? 1 : 0;
            }
            return n;
        };
        if (c.giveToken) {
            EXPECT_TRUE(WaitFor(signedIn)) << seen_;
            EXPECT_TRUE(WaitForWindow("^Quor - Zoe$", true)) << seen_;
            // Registered for a while: the next heartbeat (seconds after the
            // bind, where the refused token had ended the session within one)
            // reaches the manager, and nothing has signed the user out meanwhile.
            const size_t before = heartbeats();
            EXPECT_TRUE(Pump([&] { return heartbeats() > before; })) << "heartbeats\n" << seen_;
            EXPECT_EQ(seen_.find(signedOut), std::string::npos) << seen_;
            for (int reason = 1; reason <= 6; ++reason) {  // 0: the sign-in's own fresh start
                EXPECT_EQ(seen_.find("Signing out (reason " + std::to_string(reason) + ")"), std::string::npos) << seen_;
            }
            EXPECT_FALSE(VisibleWindow("^Quor - Zoe$").empty()) << seen_;
        } else {
            EXPECT_TRUE(WaitFor("Signing out (reason 3)")) << seen_;
            EXPECT_TRUE(WaitFor(signedOut)) << seen_;
            // The login window says why, in its status line.
            EXPECT_TRUE(WaitFor(">>>>>>> Signed out: The portal refused this computer's sign-in.")) << seen_;
            // Signed out stays signed out: the sign-in's last answers (the
            // portal's features) come after the sign-out and sign no one in.
            // The login window, shown again, asks the portal for its log-in
            // type once those answers are in; by then it still stands and
            // the contacts window has not come.
            EXPECT_TRUE(WaitFor("PortalLogintype")) << seen_;
            EXPECT_TRUE(WaitForWindow(" - Log in$", true)) << seen_;
            EXPECT_TRUE(VisibleWindow("^Quor - Zoe$").empty()) << seen_;
            const size_t at = seen_.find(signedOut);
            EXPECT_EQ(seen_.find("TW_CONTROLLER_PORTAL_STATE_LOGGED_IN", at), std::string::npos) << seen_;
            Picture("shots/TWLoginEndToEnd-real-token-refused.png");
        }
        quor_.Terminate();
    }
}

TEST_F(RealLoginEndToEnd, AWrongPasswordIsRefusedWithItsMessage) {
    keltest::QtHome home;
    ASSERT_TRUE(StartReal()) << seen_;
    SignIn("wrong", Portal());
    EXPECT_TRUE(WaitFor("to (4, TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED)")) << seen_;
    // The window takes the wrong-credentials road, whose status line reads
    // "Invalid Username/Password or the user account is disabled".
    EXPECT_TRUE(WaitFor(">>>>>>> Wrong Credentials")) << seen_;
    Picture("shots/TWLoginEndToEnd-real-failed.png");
    EXPECT_TRUE(manager_->Of(kelCsEmcpTypeNotification, 1).empty()) << "no Join after a refused sign-in";
}

}  // namespace
