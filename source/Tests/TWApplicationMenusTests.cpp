// The application menus: each builder by feature mask as a table of the
// entries present and enabled in the tray menu and the menu "Quor"; the
// changes of the action and portal states; the activation rule as a table;
// the actions reaching the controller (and through it the bridge).
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Application/TWApplicationMenus.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponsePortalURLNav.h"
#include "source/Requests/TWRequestResponseStartMyConference.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWFakeLog.h"

// Qt and GLib are not built with ThreadSanitizer (see the bridge's own suite):
// the quit test runs the real bridge on its thread.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

// The entries of a menu, in order: "-" for a separator, a trailing "(off)"
// for a disabled and "(hidden)" for an invisible entry (a hidden action is
// also disabled). The texts are the English catalogue's.
std::string Entries(const QMenu *menu) {
    QStringList entries;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            entries << "-";
            continue;
        }
        QString entry = action->text();
        if (!action->isEnabled()) {
            entry += "(off)";
        }
        if (!action->isVisible()) {
            entry += "(hidden)";
        }
        entries << entry;
    }
    return entries.join(", ").toStdString();
}

// Both menus end with a separator and Quit, whatever the state.
std::string WithQuit(const std::string &entries) { return entries + ", -, Quit"; }

// The branded feature mask the menus read.
void SetFeatures(int mask) {
    TWApplication::SetConfig("general", "Features", mask);
    TWCustomizationManager manager;
}

class Menus : public ::testing::Test {
  protected:
    void SetUp() override {
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWApplication::LoadLanguage("en");
        SetFeatures(15);
        bridge = new TWFakeKCP();
        controller = std::make_unique<TWController>(bridge);
        menus = std::make_unique<TWApplicationMenus>(&actionOwner);
        menus->SetController(controller.get());
    }
    void TearDown() override {
        menus.reset();
        controller.reset();
        SetFeatures(15);
    }
    std::string Dock() const { return Entries(menus->GetDockMenu()); }
    std::string Quor() const { return Entries(menus->GetApplicationMenu()); }

    QObject actionOwner;
    TWFakeKCP *bridge = nullptr;
    std::unique_ptr<TWController> controller;
    std::unique_ptr<TWApplicationMenus> menus;
};

TEST_F(Menus, BuildersByFeatureMask) {
    struct Case {
        int features;
        const char *builder;
        const char *dock;
        const char *quor;
        const char *icon;
    };
    const char *head = "About, Configuration, -";
    const std::vector<Case> cases = {
        {15, "offline", "Configuration, Log in", "Log in", "Offline"},
        // Without feature 4 the tray still offers Log in; "Quor" does not.
        {11, "offline", "Configuration, Log in", "", "Offline"},
        {15, "online",
         "Manage account, -, Configuration, Contacts, Start my meeting, Logout", "Logout", "Online"},
        // Without feature 1 only Configuration is left, and Logout nowhere.
        {14, "online", "Configuration", "", "Online"},
        {15, "external", "Manage account, -, Configuration, Check updates(off)(hidden), Logout", "Logout",
         "Online"},
        {14, "external", "Configuration", "", "Online"},
    };
    for (const Case &c : cases) {
        SetFeatures(c.features);
        TWApplicationMenus built(&actionOwner);
        built.CreateMenuActions();
        const std::string builder = c.builder;
        if (builder == "online") {
            built.ShowOnlineMenu();
        } else if (builder == "external") {
            built.ShowExternalLoginMenu();
        } else {
            built.ShowOfflineMenu();
        }
        const QString quor = QString(head) + (*c.quor != '\0' ? QString(", ") + c.quor : QString());
        EXPECT_EQ(Entries(built.GetDockMenu()), WithQuit(c.dock)) << c.features << " " << c.builder;
        EXPECT_EQ(Entries(built.GetApplicationMenu()), WithQuit(quor.toStdString())) << c.features << " " << c.builder;
        EXPECT_EQ(built.GetWindowIconPath(), QString(":/images/Talvo%1.png").arg(c.icon));
        // Only the online builder disables Log in.
        EXPECT_EQ(built.loginAction->isEnabled(), builder != "online");
    }
}

TEST_F(Menus, StatesAsATable) {
    // Each row: one event on top of the rows before it.
    struct Case {
        const char *event;
        std::function<void()> apply;
        const char *dock;
        const char *quor;
    };
    auto action = [this](TWControllerActionState state) {
        return [this, state] { controller->SetActionState(state); };
    };
    auto online = [this](int flags) {
        return [this, flags] { emit controller->SigMenuStatusChanged(AppMenuState::Options(flags)); };
    };
    const char *onlineDock = "Manage account, -, Configuration, Contacts, Start my meeting, Logout";
    const std::vector<Case> cases = {
        {"start", [] {}, "Configuration, Log in", "About, Configuration, -, Log in"},
        {"signed in (9)", online(9), onlineDock, "About, Configuration, -, Logout"},
        {"idle signed in", action(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN), onlineDock,
         "About, Configuration, -, Logout"},
        // Outside a call the online menu is rebuilt, Start my meeting on.
        {"joining my room", action(TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM), onlineDock,
         "About, Configuration, -, Logout"},
        // In a call Logout leaves the tray, Toggle Full Screen joins "Quor".
        {"in my room", action(TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM),
         "Manage account, -, Configuration, Contacts, Start my meeting(off)",
         "About, Configuration, -, Logout, Toggle Full Screen"},
        // Back to signed-in idle: Start my meeting on again; Toggle Full Screen stays.
        {"call ended", action(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN), onlineDock,
         "About, Configuration, -, Logout, Toggle Full Screen"},
        {"lost connectivity", [this] { controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY); },
         "Manage account(off), -, Configuration, Contacts, Start my meeting(off), Logout",
         "About, Configuration, -, Logout, Toggle Full Screen"},
        {"restored, online again", online(9), onlineDock, "About, Configuration, -, Logout, Toggle Full Screen"},
        {"external (10)", online(10), "Manage account, -, Configuration, Check updates(off)(hidden), Logout",
         "About, Configuration, -, Logout, Toggle Full Screen"},
        {"guest in a conference", action(TW_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE),
         "Manage account, -, Configuration, Check updates(off)(hidden)",
         "About, Configuration, -, Logout, Toggle Full Screen"},
        {"guest call over", action(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN),
         "Manage account, -, Configuration, Check updates(off)(hidden), Logout",
         "About, Configuration, -, Logout, Toggle Full Screen"},
        {"signed out (0)", online(0), "Configuration, Log in", "About, Configuration, -, Toggle Full Screen, Log in"},
        {"sign-in animation", [this] { emit controller->StartTrayIconLoginAnimation(); }, "Configuration, Log in(off)",
         "About, Configuration, -, Toggle Full Screen, Log in(off)"},
        {"animation stopped", [this] { emit controller->StopTrayIconLoginAnimation(); }, "Configuration, Log in",
         "About, Configuration, -, Toggle Full Screen, Log in"},
        {"idle", action(TW_CONTROLLER_ACTION_STATE_IDLE), "Configuration, Log in",
         "About, Configuration, -, Toggle Full Screen, Log in"},
    };
    menus->CreateMenuActions();
    for (const Case &c : cases) {
        c.apply();
        EXPECT_EQ(Dock(), WithQuit(c.dock)) << c.event;
        EXPECT_EQ(Quor(), WithQuit(c.quor)) << c.event;
    }
    EXPECT_EQ(menus->GetOnlineState(), AppMenuState::Options());
}

TEST_F(Menus, OnlyTheConnectivityStatesDisableTheServerEntries) {
    for (int portal = 0; portal <= 14; ++portal) {
        menus->ShowOnlineMenu();
        menus->OnPortalStateChanged(static_cast<TWControllerPortalState>(portal));
        const bool error = portal >= 11;
        EXPECT_EQ(menus->manageAccountAction->isEnabled(), !error) << portal;
        EXPECT_EQ(menus->startMeetingAction->isEnabled(), !error) << portal;
        // Logout stays: the user can always leave.
        EXPECT_TRUE(menus->logoutAction->isEnabled()) << portal;
    }
}

TEST_F(Menus, OneApplicationMenuServesEveryBar) {
    QMenuBar first;
    QMenuBar second;
    menus->CreateMenuActions();
    menus->FillMenuBar(&first);
    menus->FillMenuBar(&second);
    menus->FillMenuBar(nullptr);
    for (QMenuBar *bar : {&first, &second}) {
        ASSERT_EQ(bar->actions().size(), 1);
        EXPECT_EQ(bar->actions()[0]->menu(), menus->GetApplicationMenu());
        EXPECT_EQ(bar->actions()[0]->text(), "Quor");
    }
    // A state change shows in both: the menu is one object.
    emit controller->SigMenuStatusChanged(AppMenuState::Options(9));
    EXPECT_EQ(Entries(first.actions()[0]->menu()), WithQuit("About, Configuration, -, Logout"));
}

TEST_F(Menus, ActivationRule) {
    const QDateTime now = QDateTime::fromString("2026-12-15T12:00:00Z", Qt::ISODate);
    struct Case {
        const char *name;
        QSystemTrayIcon::ActivationReason reason;
        TWControllerPortalState portal;
        TWControllerActionState action;
        bool fromChannel;
        qint64 closedMsAgo;  // -1: never recorded
        const char *ruleLine;
        const char *controllerLine;  // null: none expected
    };
    const auto S = TW_CONTROLLER_PORTAL_STATE_LOGGED_IN;
    const auto idle = TW_CONTROLLER_ACTION_STATE_IDLE;
    const auto signedIdle = TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN;
    const auto D = QSystemTrayIcon::DoubleClick;
    const std::vector<Case> cases = {
        {"context click", QSystemTrayIcon::Context, S, signedIdle, false, -1, "NO action is taken on double click. Action=1 Portal=5 ",
         nullptr},
        {"in a call", D, S, TW_CONTROLLER_ACTION_STATE_IN_ROOM, false, -1, "Showing Call window", nullptr},
        {"signed in", D, S, signedIdle, false, -1, "Showing favorites", "Show Contacts Window"},
        {"signed in, closed long ago, icon", D, S, signedIdle, false, 10, "Showing favorites", "Show Contacts Window"},
        {"channel, never closed", D, S, signedIdle, true, -1, "NO action is taken on double click", nullptr},
        {"channel, closed 5000 ms ago", D, S, signedIdle, true, 5000, "NO action is taken on double click", nullptr},
        {"channel, closed 5001 ms ago", D, S, signedIdle, true, 5001, "Showing favorites", "Show Contacts Window"},
        {"channel, closed 6 s ago", D, S, signedIdle, true, 6000, "Showing favorites", "Show Contacts Window"},
        {"channel, closed in the future", D, S, signedIdle, true, -60000, "NO action is taken on double click", nullptr},
        {"restoring from sleep", D, TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP, idle, false, -1,
         "Showing favorites", "Show Contacts Window"},
        {"signed out", D, TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT, idle, false, -1, "Show login window",
         "Show Login Window"},
        {"guest", D, TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, signedIdle, false, -1, "Logging out as guest",
         "sign-out requested"},
    };
    for (const Case &c : cases) {
        TalvoClientFakeReset();
        controller->GetLogin()->SetPortalState(c.portal);
        controller->SetActionState(c.action);
        menus->SetClock([now] { return now; });
        const QDateTime closed = c.closedMsAgo == -1 ? QDateTime() : now.addMSecs(-c.closedMsAgo);
        menus->SetLastContactsCloseSource([closed] { return closed; });
        menus->Activate(c.reason, c.fromChannel);
        EXPECT_TRUE(TWFakeLogHas("Double clicked the application icon")) << c.name;
        EXPECT_TRUE(TWFakeLogHas(c.ruleLine)) << c.name;
        if (c.controllerLine != nullptr) {
            EXPECT_TRUE(TWFakeLogHas(c.controllerLine)) << c.name;
        } else {
            for (const char *line : {"Show Contacts Window", "Show Login Window", "sign-out requested"}) {
                EXPECT_FALSE(TWFakeLogHas(line)) << c.name << ": " << line;
            }
        }
    }
    // The controller's own record of the close is what the rule reads by default.
    TWApplicationMenus fresh(&actionOwner);
    fresh.SetController(controller.get());
    controller->GetLogin()->SetPortalState(S);
    controller->SetActionState(signedIdle);
    controller->SetContactsWindowLastUserClose(QDateTime::currentDateTimeUtc().addSecs(-60));
    TalvoClientFakeReset();
    fresh.Activate(D, true);
    EXPECT_TRUE(TWFakeLogHas("Showing favorites"));
    // Without a controller the click is ignored.
    TWApplicationMenus alone(&actionOwner);
    TalvoClientFakeReset();
    alone.Activate(D, false);
    EXPECT_TRUE(TWFakeLogHas("Controller isn't constructed yet. Ignoring application icon click"));
}

TEST_F(Menus, ActionsReachTheController) {
    menus->CreateMenuActions();
    controller->GetLogin()->SetLoggedPortal("portal.example");
    // Manage Account: the account page of the portal, or the HTML
    // change-password page where the portal offers it.
    menus->manageAccountAction->trigger();
    TWCustomizationManager::SetHTMLChangePasswd(true);
    menus->manageAccountAction->trigger();
    TWCustomizationManager::SetHTMLChangePasswd(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->Requests().size() == 2; }, 20000));
    EXPECT_EQ(bridge->Requests()[0].type, TW_REQUEST_TYPE_PORTAL_URL_NAV);
    EXPECT_EQ(bridge->Requests()[1].type, TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL);
    auto *page = static_cast<TWRequestResponsePortalURLNav *>(bridge->Kept()[0].get());
    EXPECT_EQ(page->page, 1);
    EXPECT_EQ(page->portalAddress, "portal.example");
    // Start my meeting: joining the own room, once while a start is pending.
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    QSignalSpy states(controller.get(), &TWController::ActionStateChanged);
    menus->startMeetingAction->trigger();
    menus->startMeetingAction->trigger();
    // The signed-in state also asks the bridge for the first contacts: those are not counted.
    const auto sent = [&] {
        std::vector<int> types;
        for (const auto &request : bridge->Requests()) {
            if (request.type != TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS) {
                types.push_back(request.type);
            }
        }
        return types;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent().size() == 3; }, 20000));
    EXPECT_EQ(sent()[2], TW_REQUEST_TYPE_START_MY_CONFERENCE);
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
    EXPECT_EQ(states.size(), 1);
    EXPECT_TRUE(TWFakeLogHas("Reauest to start conference submitted while another in progress"));
    EXPECT_TRUE(controller->IsStartConferencePending());
    // Its failed answer returns to signed-in idle... (the fake bridge keeps
    // the request; the answer is a fresh one)
    auto *answer = new TWRequestResponseStartMyConference();
    answer->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    controller->OnPlugInResponse(answer);
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    EXPECT_FALSE(controller->IsStartConferencePending());
    // A start while a room join is under way fails at once, without a request.
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    menus->startMeetingAction->trigger();
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    EXPECT_TRUE(TWFakeLogHas("Can not call as the TW state is 6"));
    EXPECT_FALSE(controller->IsStartConferencePending());
    QTest::qWait(1);
    EXPECT_EQ(sent().size(), 3u);
    // Check for Updates is a manual check.
    TalvoClientFakeReset();
    menus->checkForUpdatesAction->trigger();
    EXPECT_TRUE(TWFakeLogHas("A manual update check is not handled yet"));
}

// Quit from the tray menu on the real bridge over the fake library, whose
// every leave ends its processing at once. Outside a call the application
// ends on that end (the bridge's own wait is made too long to matter); in a
// call the library is told to leave at once and again with the decline and
// cancel, and the end comes from the bridge's in-call wait. The events the
// library got are read when the application is told to end.
TEST(MenusQuit, QuitLeavesACallBeforeTheApplicationEnds) {
    struct Case {
        const char *name;
        TWControllerActionState state;
        int shutdownMs;
        std::vector<uint32_t> events;
    };
    const uint32_t leave = TALVO_CLIENT_IN_EVENT_LEAVE;
    const uint32_t decline = TALVO_CLIENT_IN_EVENT_DECLINE;
    const uint32_t cancel = TALVO_CLIENT_IN_EVENT_CANCEL;
    const std::vector<Case> cases = {
        {"signed in", TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, 600000, {leave, decline, cancel}},
        {"in a room", TW_CONTROLLER_ACTION_STATE_IN_ROOM, 200, {leave, leave, decline, cancel}},
        {"in a direct call", TW_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL, 200, {leave, leave, decline, cancel}},
    };
    TWApplication::LoadLanguage("en");
    SetFeatures(15);
    for (const Case &c : cases) {
        TWControllerTimingReset();
        TWBridgeTimingReset();
        TWBridgeTimingGet().shutdownMs = c.shutdownMs;
        TalvoClientFakeReset();
        TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
        script.events[TALVO_CLIENT_IN_EVENT_LEAVE] = [](const std::vector<uint8_t> &) {
            return std::vector<TalvoClientFakeOutEvent>{{TALVO_CLIENT_OUT_EVENT_END_PROCESSING, {}}};
        };
        TalvoClientFakeSetScript(script);
        QObject owner;
        auto controller = std::make_unique<TWController>();
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        TWApplicationMenus menus(&owner);
        menus.SetController(controller.get());
        controller->SetActionState(c.state);
        // The bridge answers the library's start with the self view's font
        // (in-event 1705) on its own thread: counted only once it was sent.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                for (const TalvoClientFakeRecord &record : TalvoClientFakeRecords()) {
                    if (record.kind == TalvoClientFakeRecord::Event && record.code == TALVO_CLIENT_IN_EVENT_SET_FONT_FILE) {
                        return true;
                    }
                }
                return false;
            },
            20000))
            << c.name;
        const size_t before = TalvoClientFakeRecords().size();
        std::vector<uint32_t> events;
        int ends = 0;
        QObject::connect(controller.get(), &TWController::Terminate, [&] {
            ++ends;
            const auto records = TalvoClientFakeRecords();
            events.clear();
            for (size_t i = before; i < records.size(); ++i) {
                if (records[i].kind == TalvoClientFakeRecord::Event) {
                    events.push_back(records[i].code);
                }
            }
        });
        QAction *quit = menus.GetDockMenu()->actions().last();
        ASSERT_EQ(quit, menus.quitAction) << c.name;
        quit->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, 20000)) << c.name;
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_TRUE(TWFakeLogHas("OnShutdownStart")) << c.name;
        EXPECT_TRUE(TWFakeLogHas("type quit")) << c.name;
        menus.SetController(nullptr);
        controller.reset();
        EXPECT_EQ(ends, 1) << c.name;
    }
    TWBridgeTimingReset();
    TalvoClientFakeReset();
}

}  // namespace
