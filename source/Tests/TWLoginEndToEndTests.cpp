// The program from start to signed in, as a user does it, on the test
// program's Xvfb with openbox: Quor starts with a fresh HOME, shows its
// login window; portal, user and password are typed with xdotool and Return
// pressed; the log shows the portal state reach LOGGED_IN_SECURE. A wrong
// password ends in LOGGING_IN_FAILED. The program links the fake client
// library, whose script takes one password (TALVO_CLIENT_FAKE_PASSWORD) and
// records the sign-in; every process started here is stopped by pid.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTcpServer>
#include <QTest>

#include <memory>

#include <chrono>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"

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
    // Starts the program; true once it shows its login window.
    bool Start() {
        keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(
            {"ASAN_OPTIONS=detect_leaks=0", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + keltest::QtXvfb()->Display(),
             "TALVO_CLIENT_FAKE_PASSWORD=s3cret", "TALVO_HELPER_PORT=" + std::to_string(FreePort())});
        options.pipeStdout = true;
        options.stderrToStdout = true;
        return quor_.Start(TALVO_QUOR_PATH, {}, options) && WaitFor("We are showing login window");
    }
    // Reads the program's output until a line holds text.
    bool WaitFor(const std::string &text) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end && quor_.ReadLine(&line, kWait)) {
            seen_ += line + "\n";
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Types into the login window: the portal field comes first in its tab order.
    void SignIn(const std::string &password) {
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
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", "https://portal.test"}));
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "Tab", "ctrl+a"}));
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", "zoe"}));
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "Tab", "ctrl+a"}));
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", password}));
        ASSERT_TRUE(XDoTool({"key", "Return"}));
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
};

TEST_F(LoginEndToEnd, TypedCredentialsSignIn) {
    keltest::QtHome home;
    ASSERT_TRUE(Start()) << seen_;
    SignIn("s3cret");
    EXPECT_TRUE(WaitFor("from: (1, TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL) to (6, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)")) << seen_;
    // The library was handed the typed sign-in.
    EXPECT_NE(seen_.find("LoginRequest:(https://portal.test),(zoe)"), std::string::npos) << seen_;
    Picture("shots/TWLoginEndToEnd-signed-in.png");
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

}  // namespace
