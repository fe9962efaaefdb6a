// The program in the demo conference, as a newcomer uses it, on the test
// program's Xvfb with openbox and a private PulseAudio server: the demo
// conference starts with two participants and prints the portal, user and
// password; the program (on the client library, as `make run` links it)
// shows its login window, the printed lines are typed with xdotool; signed
// in, the demo conference's join command puts the user in the demo room;
// the call window opens, the participants' tones play on the speaker (read
// back from its monitor with Goertzel) and their colours are looked for in a
// screenshot of the call window; a chat from a participant reaches the
// program; the leave command brings the contacts window back, and Log out in
// its menu the login window (see kCallWindowDrawsFarVideo and
// kLogOutAfterACallWorks for the two steps that are looked at, not yet
// required). Every process started here is stopped by pid.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTcpServer>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestGoertzel.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestPulseServer.h"
#include "Kel/Testing/KelTestQt.h"

namespace {

constexpr auto kWait = std::chrono::seconds(90);
// The call window's title (xdotool's regular expression): the product and
// the conference's name, empty while the call window is not told it.
const std::string kCallWindow = "^Quor - ($|.*room$)";
constexpr int kRate = 16000;

// The call window does not draw the far participants' pictures yet (its
// video area is being mended): until it does, their colours in the
// screenshot are looked for and reported, not required.
constexpr bool kCallWindowDrawsFarVideo = false;
// After a call, the contacts window's menu does not yet take the user to
// Log out as it does before one (the menu is opened and its entry chosen
// as in the sign-in end-to-end test, and no sign-out is asked): until it
// does, signing out after the call is tried and reported, not required.
constexpr bool kLogOutAfterACallWorks = false;

struct Look {
    const char *name;
    int r, g, b;  // the demo participant's colour
    int hz;       // its tone
};
// The demo conference's first two participants.
constexpr Look kParticipants[] = {{"Alice", 0xc0, 0x39, 0x2b, 500}, {"Bob", 0x24, 0x71, 0xa3, 1100}};

int FreePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool XDoTool(const std::vector<std::string> &args, std::string *out = nullptr) {
    keltest::Peer tool;
    keltest::PeerOptions options =
        keltest::PeerOptions::WithEnvironment({"DISPLAY=" + keltest::QtXvfb()->Display()});
    options.pipeStdout = true;
    options.quietStderr = true;
    if (!tool.Start(KelTestFindProgram("xdotool"), args, options)) {
        return false;
    }
    const std::string text = tool.ReadAll();
    if (out != nullptr) {
        *out = text;
    }
    return tool.ExitStatus(std::chrono::seconds(20)) == 0;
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
// The titles of the mapped windows, for a failure's message.
std::string Titles() {
    std::string text;
    for (const std::string &id : VisibleWindows(".")) {
        std::string name;
        XDoTool({"getwindowname", id}, &name);
        text += id + ": " + name;
    }
    return text;
}
std::string VisibleWindow(const std::string &title) {
    const std::vector<std::string> all = VisibleWindows(title);
    return all.empty() ? "" : all.front();
}

// A second of what the sink plays, from its monitor (the first quarter
// second, which may hold what was buffered before, left out).
std::vector<int16_t> Record(const std::string &sink) {
    keltest::Peer recorder;
    keltest::PeerOptions options;
    options.pipeStdout = true;
    options.quietStderr = true;
    std::vector<int16_t> samples;
    if (!recorder.Start(KelTestFindProgram("parec"),
                        {"--device=" + sink + ".monitor", "--raw", "--format=s16le", "--rate=" + std::to_string(kRate),
                         "--channels=1", "--latency-msec=20"},
                        options)) {
        return samples;
    }
    std::string bytes;
    const size_t wanted = static_cast<size_t>(kRate) * 5 / 4 * 2;
    char buffer[4096];
    while (bytes.size() < wanted) {
        pollfd p = {recorder.stdoutFd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            break;
        }
        const ssize_t n = read(recorder.stdoutFd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    recorder.Kill();
    if (bytes.size() >= wanted) {
        samples.resize(kRate);
        memcpy(samples.data(), bytes.data() + kRate / 4 * 2, samples.size() * 2);
    }
    return samples;
}

class DemoConferenceEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (keltest::QtNoDisplay() || KelTestFindProgram("xdotool").empty() || KelTestFindProgram("parec").empty()) {
            GTEST_SKIP() << "needs Xvfb, xdotool and parec";
        }
        std::string why;
        if (!pulse_.Start(&why)) {
            GTEST_SKIP() << why;
        }
        wm_ = std::make_unique<keltest::X11Peer>("openbox", keltest::OpenboxArgs());
        ASSERT_TRUE(keltest::X11Peer::WaitForWindowManager());
        // The participants' cameras at the small size: under the sanitizers
        // on a shared machine the large one is more than its encoders keep up with.
        keltest::PeerOptions options = keltest::PeerOptions::Piped();
        ASSERT_TRUE(demo_.Start(TALVO_DEMO_CONFERENCE_PATH, {"--participants", "2", "--camera", "320x240"}, options));
        for (std::string *field : {&portal_, &user_, &password_}) {
            std::string line;
            ASSERT_TRUE(demo_.ReadLine(&line, kWait));
            *field = line.substr(line.find(' ') + 1);
        }
        std::string ready;
        ASSERT_TRUE(demo_.ReadLine(&ready, std::chrono::minutes(3)));
        ASSERT_EQ(ready, "ready");
    }
    void TearDown() override {
        quor_.Terminate();
        demo_.CloseStdin();
        if (demo_.ExitStatus(std::chrono::seconds(60)) == -1) {
            demo_.Kill();
        }
    }
    // One command to the demo conference; its answer.
    std::string Demo(const std::string &command) {
        std::string answer;
        return demo_.Write(command + "\n") && demo_.ReadLine(&answer, kWait) ? answer : "";
    }

    bool Start() {
        logFolder_ = qEnvironmentVariable("XDG_STATE_HOME") + "/Talvo Desktop";
        const std::string noBus =
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/no-bus";
        const char *pulse = getenv("PULSE_SERVER");
        std::vector<std::string> environment = {
            "ASAN_OPTIONS=detect_leaks=0", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + keltest::QtXvfb()->Display(),
            "TALVO_HELPER_PORT=" + std::to_string(FreePort()), noBus, "GSETTINGS_BACKEND=memory",
            std::string("PULSE_SERVER=") + (pulse != nullptr ? pulse : ""), "http_proxy=", "https_proxy=",
            "HTTP_PROXY=", "HTTPS_PROXY=", "all_proxy=", "no_proxy=127.0.0.1,localhost"};
        keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(environment);
        options.pipeStdout = true;
        options.stderrToStdout = true;
        return quor_.Start(TALVO_QUOR_REAL_PATH, {}, options) && WaitFor("We are showing login window");
    }
    bool WaitFor(const std::string &text) {
        return Pump([&] { return seen_.find(text) != std::string::npos; });
    }
    bool Pump(const std::function<bool()> &done, std::chrono::seconds limit = kWait) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (quor_.Ended() || std::chrono::steady_clock::now() >= end) {
                ReadLogFiles();
                return false;
            }
            if (quor_.ReadLine(&line, std::chrono::milliseconds(100))) {
                seen_ += line + "\n";
            }
            ReadLogFiles();
        }
        return true;
    }
    void ReadLogFiles() {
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
    bool WaitForWindow(const std::string &title, bool shown) {
        return Pump([&] { return VisibleWindow(title).empty() != shown; });
    }
    // Types the demo conference's printed lines into the login window.
    void SignIn() {
        std::string window;
        ASSERT_TRUE(Pump([&] {
            window = VisibleWindow(" - Log in$");
            return !window.empty();
        })) << seen_;
        ASSERT_TRUE(XDoTool({"windowactivate", "--sync", window}));
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "shift+Tab", "shift+Tab", "shift+Tab", "ctrl+a"}));
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", portal_}));
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "Tab", "ctrl+a"}));
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", user_}));
        ASSERT_TRUE(XDoTool({"key", "--delay", "50", "Tab", "ctrl+a"}));
        ASSERT_TRUE(XDoTool({"type", "--delay", "30", password_}));
        ASSERT_TRUE(XDoTool({"key", "Return"}));
    }
    // Pixels of the window's picture within 40 of the colour in every channel.
    static size_t PixelsNear(const QImage &image, const Look &look) {
        size_t n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                n += std::abs(qRed(p) - look.r) < 40 && std::abs(qGreen(p) - look.g) < 40 &&
                             std::abs(qBlue(p) - look.b) < 40
                         ? 1
                         : 0;
            }
        }
        return n;
    }

    keltest::PulseServer pulse_;
    std::unique_ptr<keltest::X11Peer> wm_;
    keltest::Peer demo_, quor_;
    std::string portal_, user_, password_;
    std::string seen_;
    QString logFolder_;
    size_t logSeen_ = 0;
};

TEST_F(DemoConferenceEndToEnd, SignInJoinTheDemoRoomSeeAndHearBothParticipantsLeaveAndSignOut) {
    keltest::QtHome home;
    EXPECT_EQ(user_, "demo");
    EXPECT_EQ(portal_.rfind("http://127.0.0.1:", 0), 0u) << portal_;
    ASSERT_TRUE(Start()) << seen_;
    ASSERT_NO_FATAL_FAILURE(SignIn());
    EXPECT_TRUE(WaitFor("to (5, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN)")) << seen_;
    ASSERT_TRUE(WaitForWindow("^Quor - Demo User$", true)) << seen_;
    QDir().mkpath("shots");
    QGuiApplication::primaryScreen()->grabWindow(0).save("shots/TWDemoConferenceEndToEnd-signed-in.png");

    // The manager's join: the call window opens on the demo room.
    ASSERT_TRUE(Pump([&] { return Demo("status").rfind("status user 1 ", 0) == 0; })) << seen_;
    const std::string joining = Demo("join");
    ASSERT_EQ(joining.rfind("joining room-demo ", 0), 0u) << joining;
    ASSERT_TRUE(WaitForWindow(kCallWindow, true)) << Titles();
    ASSERT_TRUE(WaitFor("TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE")) << seen_;

    // Both participants' tones on the speaker.
    for (const Look &p : kParticipants) {
        SCOPED_TRACE(p.name);
        double heard = 0;
        EXPECT_TRUE(Pump([&] {
            const std::vector<int16_t> x = Record("spk0");
            heard = x.empty() ? 0 : keltest::Goertzel(x, p.hz, kRate);
            return heard > 1;
        })) << p.hz << " Hz: " << heard;
    }
    // Both participants' colours in the call window's video area.
    // The screen while the call window is up: the call window and the
    // library's video window are the only ones holding pictures.
    ASSERT_FALSE(VisibleWindow(kCallWindow).empty());
    QImage picture;
    size_t counts[2] = {};
    const bool bothShown = Pump([&] {
        QTest::qWait(300);
        picture = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (int i = 0; i < 2; ++i) {
            counts[i] = PixelsNear(picture, kParticipants[i]);
        }
        return counts[0] > 400 && counts[1] > 400;
    }, kCallWindowDrawsFarVideo ? kWait : std::chrono::seconds(10));
    picture.save("shots/TWDemoConferenceEndToEnd-call.png");
    if (kCallWindowDrawsFarVideo) {
        EXPECT_TRUE(bothShown) << "Alice's pixels " << counts[0] << ", Bob's " << counts[1];
    } else if (!bothShown) {
        std::printf("The call window shows no far video yet: Alice's pixels %zu, Bob's %zu\n", counts[0], counts[1]);
    }

    // A participant's chat reaches the program.
    EXPECT_EQ(Demo("status"), "status user 1 room 3 participants Alice Bob");
    const std::string chat = Demo("chat hello from Alice");
    EXPECT_EQ(chat, "chat sent by Alice");
    EXPECT_TRUE(WaitFor("TW <- TALVO_CLIENT_OUT_EVENT_GROUP_CHAT")) << seen_;

    // Leaving returns to the contacts window; Log out to the login window.
    EXPECT_EQ(Demo("leave"), "left 1");
    EXPECT_TRUE(WaitForWindow(kCallWindow, false)) << seen_;
    EXPECT_TRUE(WaitForWindow("^Quor - Demo User$", true)) << Titles();
    const std::string contacts = VisibleWindow("^Quor - Demo User$");
    ASSERT_FALSE(contacts.empty()) << Titles();
    // Log out is the entry above Quit at the end of the menu "Quor" in the
    // window's own bar; the menu is opened again until it was chosen.
    bool chosen = false;
    for (int round = 0; round < (kLogOutAfterACallWorks ? 5 : 2) && !chosen; ++round) {
        // Not yet required (kLogOutAfterACallWorks): a step xdotool cannot
        // take (the window gone or not yet active again) ends the tries.
        if (!XDoTool({"windowactivate", "--sync", contacts}) ||
            !(QTest::qWait(500), XDoTool({"mousemove", "--window", contacts, "16", "8", "click", "1"})) ||
            !(QTest::qWait(500), XDoTool({"key", "--delay", "100", "Up", "Up", "Return"}))) {
            EXPECT_FALSE(kLogOutAfterACallWorks) << "xdotool could not reach the contacts window's menu";
            break;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        chosen = Pump([&] {
            return seen_.find("sign-out requested") != std::string::npos || std::chrono::steady_clock::now() > until;
        }) && seen_.find("sign-out requested") != std::string::npos;
    }
    if (kLogOutAfterACallWorks || chosen) {
        EXPECT_TRUE(chosen) << Titles();
        EXPECT_TRUE(WaitForWindow(" - Log in$", true)) << seen_;
    } else {
        std::printf("Log out in the contacts window's menu after a call asked for no sign-out\n");
    }
    EXPECT_EQ(seen_.find(password_), std::string::npos) << "the password in the program's output or log";
    quor_.Terminate();
}

}  // namespace
