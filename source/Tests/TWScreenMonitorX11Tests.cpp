// The front-window monitor on the test program's Xvfb with openbox: windows
// of other programs (their own connections and classes) are activated
// through the window manager, and the monitor reports the front shareable
// window of the program in front; while a presentation program is among the
// chosen shares, its full-screen slide show is reported instead of its
// editing window. The full-screen rule itself as a table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSharedPointer>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "source/Sharing/SharedWindow.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Sharing/TWScreenMonitor.h"
#include "source/Sharing/TWWindowChangeListener.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWOpenboxReady.h"
#include "source/linux/TWScreenAppShareManager.h"
#include "source/linux/TWX11WindowList.h"

extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

constexpr int kMonitorWaitMs = 20000;

using MonitorReport = std::pair<QString, unsigned>;

class MonitorRecorder : public TWWindowChangeListener {
  public:
    void OnWindowChanged(QSharedPointer<TWTopScreenWindow> &window) override {
        reports.push_back({window->GetApplication(), window->GetWindow()});
    }
    std::vector<MonitorReport> reports;
};

// A program of its own on the X server: one connection, one WM_CLASS.
class MonitorPeerProgram {
  public:
    explicit MonitorPeerProgram(const char *className) : className_(className) {
        connection_ = xcb_connect(nullptr, nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~MonitorPeerProgram() { xcb_disconnect(connection_); }

    enum Kind { kOrdinary, kDialog, kFullScreen };

    // Maps a window (an empty title: none) and returns it.
    uint32_t Window(const char *title, Kind kind) {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 60, 60, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        const std::string wmClass = "peer" + std::string(1, '\0') + className_ + std::string(1, '\0');
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(wmClass.size()), wmClass.data());
        if (title[0] != '\0') {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(strlen(title)), title);
        }
        if (kind == kDialog) {
            const xcb_atom_t type = Atom("_NET_WM_WINDOW_TYPE_DIALOG");
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM, 32, 1, &type);
        }
        if (kind == kFullScreen) {
            const xcb_atom_t state = Atom("_NET_WM_STATE_FULLSCREEN");
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                                32, 1, &state);
        }
        xcb_map_window(connection_, window);
        xcb_flush(connection_);
        return window;
    }

    // Asks the window manager to activate the window, as a pager does.
    void Activate(uint32_t window) {
        xcb_client_message_event_t message;
        memset(&message, 0, sizeof message);
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = Atom("_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        xcb_send_event(connection_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(connection_);
    }

  private:
    xcb_atom_t Atom(const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
        free(reply);
        return atom;
    }

    std::string className_;
    xcb_connection_t *connection_;
    xcb_screen_t *screen_;
};

bool MonitorManaged(uint32_t window) {
    TWX11WindowList x;
    for (uint32_t listed : x.ClientsBottomToTop()) {
        if (listed == window) {
            return true;
        }
    }
    return false;
}

uint32_t MonitorActiveWindow() {
    TWX11WindowList x;
    const std::vector<uint32_t> active = x.Values(x.Root(), x.Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return active.empty() ? 0 : active[0];
}

// Activates the window and waits for a report the activation brings.
bool MonitorActivateAndWait(MonitorPeerProgram &program, uint32_t window, MonitorRecorder &recorder,
                            const MonitorReport &expected) {
    const size_t before = recorder.reports.size();
    program.Activate(window);
    return QTest::qWaitFor(
        [&] { return recorder.reports.size() > before && recorder.reports.back() == expected; }, kMonitorWaitMs);
}

TEST(ScreenMonitor, AWindowIsFullScreenWhenItIsOneScreenOrSpansThemAll) {
    const QVector<QRect> twoSideBySide = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Case {
        QRect rect;
        bool fullScreen;
    };
    for (const Case &c : {Case{QRect(0, 0, 1920, 1080), true},      // the first screen
                          Case{QRect(1920, 0, 1280, 1024), true},   // the second screen
                          Case{QRect(0, 0, 3200, 1024), true},      // across both, the lower screen's height
                          Case{QRect(0, 0, 3200, 1000), false},     // lower than every screen
                          Case{QRect(0, 0, 1920, 2104), true},      // stacked, the narrower screen's width
                          Case{QRect(0, 0, 1200, 2104), false},     // narrower than every screen
                          Case{QRect(10, 0, 3200, 1080), false},    // not from the origin
                          Case{QRect(0, 0, 1900, 1080), false}}) {  // short of the first screen
        EXPECT_EQ(IsWindowFullScreen(c.rect, twoSideBySide), c.fullScreen)
            << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x" << c.rect.height();
    }
    EXPECT_FALSE(IsWindowFullScreen(QRect(0, 0, 800, 600), {}));
}

TEST(ScreenMonitorX11, EachActivationReportsTheFrontShareableWindowOfTheProgramInFront) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());

    MonitorPeerProgram editor("Editor");
    MonitorPeerProgram viewer("Viewer");
    const uint32_t notes = editor.Window("Notes.txt", MonitorPeerProgram::kOrdinary);
    const uint32_t untitled = editor.Window("", MonitorPeerProgram::kOrdinary);
    const uint32_t find = editor.Window("Find", MonitorPeerProgram::kDialog);
    const uint32_t photo = viewer.Window("Photo.png", MonitorPeerProgram::kOrdinary);
    for (uint32_t window : {notes, untitled, find, photo}) {
        ASSERT_TRUE(QTest::qWaitFor([window] { return MonitorManaged(window); }, kMonitorWaitMs)) << window;
    }

    // A known window active before watching: each step below changes it.
    viewer.Activate(photo);
    ASSERT_TRUE(QTest::qWaitFor([photo] { return MonitorActiveWindow() == photo; }, kMonitorWaitMs));
    MonitorRecorder recorder;
    TWScreenMonitor monitor;
    monitor.StartMonitoring(&recorder);
    // Notes is in front of its program's windows once activated; its
    // untitled sibling and its dialog are never reported, whichever is active.
    struct Step {
        MonitorPeerProgram *program;
        uint32_t activated;
        MonitorReport report;
    };
    for (const Step &s : {Step{&editor, notes, {"Editor", notes}}, Step{&viewer, photo, {"Viewer", photo}},
                          Step{&editor, find, {"Editor", notes}}, Step{&editor, untitled, {"Editor", notes}}}) {
        ASSERT_TRUE(MonitorActivateAndWait(*s.program, s.activated, recorder, s.report))
            << "activated " << s.activated << ", reports " << recorder.reports.size();
    }
    // A detection asked for reports at once.
    const size_t before = recorder.reports.size();
    monitor.FindTopWindow();
    ASSERT_EQ(recorder.reports.size(), before + 1);
    EXPECT_EQ(recorder.reports.back(), MonitorReport("Editor", notes));

    // Stopped: neither activations nor detections report.
    monitor.StopMonitoring();
    viewer.Activate(photo);
    ASSERT_TRUE(QTest::qWaitFor([photo] { return MonitorActiveWindow() == photo; }, kMonitorWaitMs));
    QCoreApplication::processEvents();
    monitor.FindTopWindow();
    EXPECT_EQ(recorder.reports.size(), before + 1);
}

TEST(ScreenMonitorX11, WhileAPresentationIsChosenItsSlideShowReplacesItsEditingWindow) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWController controller(new TWFakeKCP());
    TWScreenAppShareManagerBase::SetControllerForTests(&controller);
    TWCustomizationManager::SetIsMultiShareOn(true);

    MonitorPeerProgram keynote("Keynote");
    const uint32_t slideShow = keynote.Window("", MonitorPeerProgram::kFullScreen);
    const uint32_t deck = keynote.Window("Deck.key", MonitorPeerProgram::kOrdinary);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            TWX11WindowList x;
            return MonitorManaged(deck) && x.Geometry(slideShow) == screen;
        },
        kMonitorWaitMs));

    keynote.Activate(deck);
    ASSERT_TRUE(QTest::qWaitFor([deck] { return MonitorActiveWindow() == deck; }, kMonitorWaitMs));
    MonitorRecorder recorder;
    TWScreenMonitor monitor;
    monitor.StartMonitoring(&recorder);

    // The share list the user chose from last, with one window chosen.
    struct Case {
        const char *chosen;  // nullptr: no list yet
        uint32_t reported;
    };
    for (const Case &c : {Case{nullptr, deck}, Case{"Terminal", deck}, Case{"Keynote", slideShow}}) {
        QSharedPointer<TWScreenAppShareManager> manager;
        if (c.chosen != nullptr) {
            TWRequestResponseScreenSharingAction answer;
            answer.action = TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
            answer.origin = TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR;
            answer.applications = {SharedWindow("Terminal", "bash", 7), SharedWindow("Keynote", "Deck.key", deck)};
            manager.reset(new TWScreenAppShareManager());
            manager->BuildScreenAppInfoFromBackend(&answer);
            manager->GetApp(QString(c.chosen) == "Keynote" ? 1 : 0)->selected = true;
        }
        controller.SetLastActiveShareManager(manager);
        recorder.reports.clear();
        monitor.FindTopWindow();
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports.back(), MonitorReport("Keynote", c.reported)) << (c.chosen ? c.chosen : "none");
    }
    monitor.StopMonitoring();
    controller.SetLastActiveShareManager(QSharedPointer<TWScreenAppShareManager>());
    TWCustomizationManager::SetIsMultiShareOn(false);
    TWScreenAppShareManagerBase::SetControllerForTests(nullptr);
}

}  // namespace
