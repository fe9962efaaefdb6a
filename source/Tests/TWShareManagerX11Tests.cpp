// Share lists: what a window offered for sharing may be (the client's own
// windows never), a list built from the library's answer (windows only for
// the call window's toolbar) or, once that answer is gone, from the desktop
// itself on the program's Xvfb with openbox (ordinary titled windows on the
// screen, front first, none on another workspace, and the screens as
// "Display n"), the look-ups of a
// list, and the controller's two lists, which readers copy while another
// thread replaces them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "source/Sharing/SharedWindow.h"
#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Sharing/TWSharedApp.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWOpenboxReady.h"
#include "source/linux/TWScreenAppShareManager.h"

// Qt is not built with ThreadSanitizer (see the bridge's own suite).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

constexpr int kShareWaitMs = 20000;

TWSharedScreen Screen(const char *name, unsigned id) {
    TWSharedScreen screen;
    screen.Init(name, 1920, 1080, 0, 0, id, 1920, 1040);
    return screen;
}

// A share-list answer as the bridge gives it.
std::unique_ptr<TWRequestResponseScreenSharingAction> Answer(TWRequestResponseScreenSharingActionOrigin_ origin) {
    auto answer = std::make_unique<TWRequestResponseScreenSharingAction>();
    answer->action = TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
    answer->origin = origin;
    answer->screens = {Screen("", 1), Screen("Beamer", 2)};
    answer->applications = {SharedWindow("Keynote", "Q3 Review", 101), SharedWindow("Terminal", "", 102),
                            SharedWindow("Microsoft PowerPoint", "Deck", 103)};
    return answer;
}

std::vector<QString> AppNames(TWScreenAppShareManager &manager) {
    std::vector<QString> names;
    for (int i = 0; i < manager.GetAppCount(); ++i) {
        names.push_back(manager.GetApp(i)->name);
    }
    return names;
}

TEST(ShareLists, WhatIsNeverOffered) {
    struct Case {
        const char *name;
        bool ignored;
    };
    for (const Case &c : {Case{"Quor-Call", true}, Case{"qUOR-Contacts", true}, Case{"Quor", false},
                          Case{"QuorCall-x", false}, Case{"Firefox-Quor-", false},
                          Case{"Microsoft Word-Microsoft Word", true}, Case{"Microsoft Word-microsoft Word", false},
                          Case{"A Windows to be not seen", true}, Case{"A Windows to be not seen ", false}}) {
        SharedWindow window;
        window.name = c.name;
        EXPECT_EQ(window.IsInIgnoreList(), c.ignored) << c.name;
    }
    EXPECT_EQ(SharedWindow("Terminal", "", 1).name, "Terminal");
    EXPECT_EQ(SharedWindow("Terminal", "bash", 1).name, "Terminal-bash");
}

TEST(ShareLists, AnAnswerGivesWindowsOnlyToTheCallWindowsToolbar) {
    struct Case {
        TWRequestResponseScreenSharingActionOrigin_ origin;
        int windows;
    };
    for (const Case &c : {Case{TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR, 3}, Case{TW_SSA_ORIGIN_SHARE_TOOLBAR, 0},
                          Case{TW_SSA_ORIGIN_FIRST_TIME_LIST, 0}}) {
        auto answer = Answer(c.origin);
        TWScreenAppShareManager manager;
        manager.SetShareListFromBackend(nullptr);
        manager.BuildScreenAppInfoFromBackend(answer.get());
        ASSERT_EQ(manager.GetScreenCount(), 2) << c.origin;
        EXPECT_EQ(manager.GetScreen(0)->name, "Screen1");
        EXPECT_EQ(manager.GetScreen(1)->id, 2u);
        EXPECT_EQ(manager.GetScreen(2), nullptr);
        EXPECT_EQ(manager.GetScreen(-1), nullptr);
        ASSERT_EQ(manager.GetAppCount(), c.windows) << c.origin;
        if (c.windows > 0) {
            EXPECT_EQ(AppNames(manager), (std::vector<QString>{"Keynote-Q3 Review", "Terminal", "Microsoft PowerPoint-Deck"}));
            EXPECT_TRUE(manager.GetApp(0)->icon.isNull());
            EXPECT_FALSE(manager.GetApp(0)->selected);
        }
    }
    // A copy of an answer appends its lists to what the copy held; ownShare stays behind.
    auto answer = Answer(TW_SSA_ORIGIN_SHARE_TOOLBAR);
    answer->ownShare = true;
    TWRequestResponseScreenSharingAction copy(*answer);
    EXPECT_FALSE(copy.ownShare);
    EXPECT_EQ(copy.origin, TW_SSA_ORIGIN_SHARE_TOOLBAR);
    copy.Init(*answer);
    EXPECT_EQ(copy.screens.size(), 4);
    EXPECT_EQ(copy.applications.size(), 6);
    EXPECT_NE(copy.GetRequestID(), answer->GetRequestID());
}

TEST(ShareLists, LookUpsByWindowAndByApplication) {
    TWController controller(new TWFakeKCP());
    TWScreenAppShareManagerBase::SetControllerForTests(&controller);
    auto answer = Answer(TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR);
    TWScreenAppShareManager manager;
    manager.BuildScreenAppInfoFromBackend(answer.get());
    manager.GetApp(0)->selected = true;  // Keynote
    manager.GetApp(2)->selected = true;  // PowerPoint
    struct Index {
        int id;
        bool onlySelected;
        int index;
    };
    for (const Index &c : {Index{101, false, 0}, Index{102, false, 1}, Index{102, true, -1}, Index{103, true, 2},
                           Index{999, false, -1}, Index{-1, true, 0}}) {
        EXPECT_EQ(manager.FindIndex(c.id, c.onlySelected), c.index) << c.id << " " << c.onlySelected;
    }
    TWScreenAppShareManager empty;
    EXPECT_EQ(empty.FindIndex(-1, true), -1);
    manager.GetApp(0)->selected = false;
    EXPECT_EQ(manager.FindIndex(-1, true), 0);  // the first entry, chosen or not

    struct Find {
        bool multiShare;
        const char *text;
        bool app;
        bool any;
    };
    manager.GetApp(0)->selected = true;
    for (const Find &c : {Find{true, "Keynote", true, true}, Find{true, "Keynote-Q3 Review", true, false},
                          Find{true, "Microsoft PowerPoint", true, true},
                          Find{true, "PowerPoint Slide Show -Deck", false, false},
                          Find{true, "Terminal", false, false}, Find{true, "Finder-Keynote", true, false},
                          Find{false, "Keynote", false, false}}) {
        TWCustomizationManager::SetIsMultiShareOn(c.multiShare);
        EXPECT_EQ(manager.FindApp(c.text), c.app) << c.text << " " << c.multiShare;
        EXPECT_EQ(manager.FindAnyApp(c.text), c.any) << c.text << " " << c.multiShare;
    }
    // Not chosen: not found.
    TWCustomizationManager::SetIsMultiShareOn(true);
    manager.GetApp(0)->selected = false;
    EXPECT_FALSE(manager.FindAnyApp("Keynote"));
    // A copy starts with nothing chosen.
    manager.GetApp(2)->selected = true;
    TWScreenAppShareManager copy(manager);
    EXPECT_EQ(copy.GetAppCount(), 3);
    EXPECT_FALSE(copy.GetApp(2)->selected);
    TWCustomizationManager::SetIsMultiShareOn(false);
    TWScreenAppShareManagerBase::SetControllerForTests(nullptr);
    // Without a controller to ask, nothing is a presentation.
    TWCustomizationManager::SetIsMultiShareOn(true);
    EXPECT_FALSE(manager.FindApp("Microsoft PowerPoint"));
    TWCustomizationManager::SetIsMultiShareOn(false);
}

// An X11 window of the test's own (no toolkit, so no title unless given).
class RawWindow {
  public:
    RawWindow() {
        connection_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 50, 50, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char wmClass[] = "raw\0Raw";
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof wmClass, wmClass);
        xcb_map_window(connection_, window_);
        // Known to the server before the code under test looks for it.
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~RawWindow() {
        xcb_destroy_window(connection_, window_);
        xcb_disconnect(connection_);
    }
    uint32_t Id() const { return window_; }

  private:
    xcb_connection_t *connection_;
    xcb_window_t window_;
};

bool Listed(const std::vector<std::pair<QString, uint32_t>> &apps, uint32_t id) {
    for (const auto &app : apps) {
        if (app.second == id) {
            return true;
        }
    }
    return false;
}

std::vector<std::pair<QString, uint32_t>> DesktopApps() {
    TWScreenAppShareManager manager;
    manager.SetShareListFromBackend(nullptr);
    manager.BuildScreenAppInfo();
    std::vector<std::pair<QString, uint32_t>> out;
    for (int i = 0; i < manager.GetAppCount(); ++i) {
        out.push_back({manager.GetApp(i)->name, manager.GetApp(i)->windowId});
    }
    return out;
}

TEST(ShareListsX11, AnAnswerThatIsGoneGivesWayToTheDesktopsOrdinaryTitledWindowsFrontFirst) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWApplication::LoadLanguage("en");

    QWidget report;
    report.setWindowTitle("Quarterly Report");
    report.setGeometry(100, 100, 300, 200);
    QWidget palette(nullptr, Qt::Tool);  // a utility window, not an ordinary one
    palette.setWindowTitle("Palette");
    QWidget minimised;
    minimised.setWindowTitle("Minimised Notes");
    QWidget slides;
    slides.setWindowTitle("Slides");
    slides.setGeometry(200, 150, 300, 200);
    RawWindow untitled;
    for (QWidget *w : {&report, &palette, &minimised, &slides}) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kShareWaitMs));
    }
    minimised.showMinimized();
    const uint32_t reportId = static_cast<uint32_t>(report.winId());
    const uint32_t slidesId = static_cast<uint32_t>(slides.winId());
    const uint32_t paletteId = static_cast<uint32_t>(palette.winId());
    const uint32_t minimisedId = static_cast<uint32_t>(minimised.winId());

    // The answer the manager was given is gone: it looks at the desktop.
    auto answer = Answer(TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR);
    TWScreenAppShareManager manager;
    manager.SetShareListFromBackend(answer.get());
    answer.reset();
    manager.BuildScreenAppInfo();
    ASSERT_EQ(manager.GetScreenCount(), QGuiApplication::screens().size());
    EXPECT_EQ(manager.GetScreen(0)->name, "Display 1");
    EXPECT_EQ(manager.GetScreen(0)->id, 1u);
    EXPECT_EQ(manager.GetScreen(0)->resolutionWidth, QGuiApplication::primaryScreen()->geometry().width());

    std::vector<std::pair<QString, uint32_t>> apps;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            apps = DesktopApps();
            return Listed(apps, reportId) && Listed(apps, slidesId) && !Listed(apps, minimisedId);
        },
        kShareWaitMs));
    EXPECT_FALSE(Listed(apps, paletteId));
    EXPECT_FALSE(Listed(apps, untitled.Id()));
    for (const auto &app : apps) {
        if (app.second == reportId) {
            EXPECT_TRUE(app.first.endsWith(" - Quarterly Report")) << app.first.toStdString();
            EXPECT_FALSE(app.first.startsWith(" - ")) << "the program's name comes first";
        }
    }
    // Front first: the window raised last leads.
    for (QWidget *front : {&report, &slides}) {
        front->raise();
        front->activateWindow();
        const uint32_t id = static_cast<uint32_t>(front->winId());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                apps = DesktopApps();
                return !apps.empty() && apps.front().second == id;
            },
            kShareWaitMs))
            << front->windowTitle().toStdString();
    }
    // Shown again, the minimised window is offered.
    minimised.showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Listed(DesktopApps(), minimisedId); }, kShareWaitMs));
}

// Asks the window manager to put a window on another workspace (0-based),
// as a pager does (EWMH _NET_WM_DESKTOP to the root window).
void MoveToWorkspace(uint32_t window, uint32_t workspace) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const char name[] = "_NET_WM_DESKTOP";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    xcb_client_message_event_t message;
    memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom->atom;
    message.data.data32[0] = workspace;
    message.data.data32[1] = 2;  // from a pager
    free(atom);
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    xcb_disconnect(connection);
}

TEST(ShareListsX11, AWindowOnAnotherWorkspaceIsOfferedOnlyOnceItIsBackOnTheCurrentOne) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    QWidget here;
    here.setWindowTitle("Here");
    here.setGeometry(100, 100, 300, 200);
    QWidget away;
    away.setWindowTitle("Away");
    away.setGeometry(200, 150, 300, 200);
    for (QWidget *w : {&here, &away}) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kShareWaitMs));
    }
    const uint32_t hereId = static_cast<uint32_t>(here.winId());
    const uint32_t awayId = static_cast<uint32_t>(away.winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Listed(DesktopApps(), awayId); }, kShareWaitMs));
    // The move is asked again every half second until it shows: on a loaded
    // machine the manager may not yet take a request for a window it has
    // only just framed (asking again moves nothing twice).
    const auto moveUntil = [&](uint32_t workspace, const std::function<bool()> &done) {
        QElapsedTimer asked;
        return QTest::qWaitFor(
            [&] {
                if (!asked.isValid() || asked.elapsed() >= 500) {
                    MoveToWorkspace(awayId, workspace);
                    asked.start();
                }
                return done();
            },
            kShareWaitMs);
    };
    // On the second workspace (openbox has four): not offered, the other window still is.
    std::vector<std::pair<QString, uint32_t>> apps;
    EXPECT_TRUE(moveUntil(1, [&] {
        apps = DesktopApps();
        return !Listed(apps, awayId);
    }));
    EXPECT_TRUE(Listed(apps, hereId));
    // Back on the current one: offered again.
    EXPECT_TRUE(moveUntil(0, [&] { return Listed(DesktopApps(), awayId); }));
}

TEST(ShareLists, TheControllersListsAreReadAsCopiesWhileAnotherThreadReplacesThem) {
    TWController controller(new TWFakeKCP());
    EXPECT_EQ(controller.GetLastActiveShareManager(), nullptr);
    auto first = QSharedPointer<TWScreenAppShareManager>::create();
    first->AddScreen(Screen("First", 1));
    controller.SetLastActiveShareManager(first);
    QSharedPointer<TWScreenAppShareManager> held = controller.GetLastActiveShareManager();
    first.reset();
    controller.SetLastActiveShareManager(QSharedPointer<TWScreenAppShareManager>());
    // The reader's copy outlives the replacement.
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetScreen(0)->name, "First");
    EXPECT_EQ(controller.GetLastActiveShareManager(), nullptr);
    // Setting the list already held keeps it alive.
    controller.SetLastShareManager(held);
    controller.SetLastShareManager(controller.GetLastShareManager());
    EXPECT_EQ(controller.GetLastShareManager(), held);

    // Readers and a writer at once (ThreadSanitizer sees the locking).
    std::vector<QSharedPointer<TWScreenAppShareManager>> lists;
    for (unsigned i = 1; i <= 4; ++i) {
        lists.push_back(QSharedPointer<TWScreenAppShareManager>::create());
        lists.back()->AddScreen(Screen("", i));
    }
    controller.SetLastActiveShareManager(lists[0]);
    controller.SetLastShareManager(lists[1]);
    constexpr int kReads = 2000;
    std::atomic<int> readersDone{0};
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < kReads; ++i) {
                for (auto list : {controller.GetLastActiveShareManager(), controller.GetLastShareManager()}) {
                    seen += list != nullptr && list->GetScreenCount() == 1 ? 1 : 0;
                }
            }
            ++readersDone;
        });
    }
    for (int round = 0; readersDone.load() < 2; ++round) {
        controller.SetLastActiveShareManager(lists[round % 4]);
        controller.SetLastShareManager(lists[(round + 1) % 4]);
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
    // Every read found a whole list.
    EXPECT_EQ(seen.load(), 2 * 2 * kReads);
}

}  // namespace
