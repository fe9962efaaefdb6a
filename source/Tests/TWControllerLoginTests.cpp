// The login logic on the fake bridge: the portal-state machine as a table of
// changes (signals, menu status, logging-in window, contact requests), the
// login-window timer with and without an automatic sign-in, the sign-in
// flows (manual, automatic, certificate prompt, external, guest, room link),
// the first contacts with their retries, sign-out, and the portal history
// with its cache.
#include <gtest/gtest.h>

#include <string.h>

#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Controller/TWControllerLogin.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Login/TWBannerTextBrowser.h"
#include "source/Login/TWDISALastIPWidget.h"
#include "source/Login/TWDisaBannerMessageWidget.h"
#include "source/Login/TWDisaButton.h"
#include "source/Contacts/TWFavoritesWindow.h"
#include "source/Login/TWLoggingInWindow.h"
#include "source/Login/TWLoginInfoCache.h"
#include "source/Login/TWLoginTiming.h"
#include "source/Login/TWLoginWindow.h"
#include "source/Windows/TWMessageBox.h"
#include "source/Requests/TWRequestResponseBuddyList.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseLoginWelcomeBanner.h"
#include "source/Requests/TWRequestResponsePortalHistory.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWFakeLog.h"

namespace {

// Upper bound for the condition waits. QTest::qWaitFor returns as soon as its condition holds, so
// the large value costs time only when a condition is not met.
constexpr int kWaitMs = 20000;

// Answers every modal box as it opens (1 accepts) and keeps its text.
class ModalAnswerer : public QObject {
  public:
    // Works by polling: a 5 ms timer looks for an open box, and it fires inside the box's own
    // event loop too. The answerer therefore has to exist before the call that opens the box,
    // because that call does not return until the box is closed.
    explicit ModalAnswerer(int result) {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this, result] {
            // The cast gives null when no modal widget is open or when it is of another type, so
            // other dialogs stay untouched.
            if (auto *box = qobject_cast<TWMessageBox *>(QApplication::activeModalWidget())) {
                QStringList texts;
                for (const QLabel *label : box->findChildren<QLabel *>()) {
                    texts << label->text();
                }
                // One entry is added per box answered, so the size of the list is the number of
                // prompts. The texts are read before done() closes the box and hands control back
                // to the code that opened it.
                shown << texts.join(" ");
                box->done(result);
            }
        });
        timer_.start();
    }
    QStringList shown;

  private:
    // A member, so polling ends when the answerer goes out of scope and a later box in the same
    // test is not answered by accident.
    QTimer timer_;
};

// Gives each test a fresh controller on a fresh fake bridge. The timings, the fake client and the
// settings outlive a controller, so they are put back separately.
class Login : public ::testing::Test {
  protected:
    // The resets come before Build so that the new controller starts from the default timings and
    // an empty fake client.
    void SetUp() override {
        TWControllerTimingReset();
        TWLoginTimingReset();
        TalvoClientFakeReset();
        Build();
    }
    void TearDown() override {
        // The controller goes first, while the timings the test chose are still in place; only
        // then are they reset and the settings removed.
        controller.reset();
        TWLoginTimingReset();
        // Held to the end of the function, so both removals happen under one lock. The settings
        // are shared by the whole process, and a value left here would reach the next test.
        std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
        TWApplication::GetSettingsPtr()->remove("general/ShowValidateCertificate");
        TWApplication::GetSettingsPtr()->remove("general/DoWeAlwaysShowBanner");
    }
    // Table tests call this again for each row. It replaces the controller, the bridge and the
    // login object, so pointers and signal spies taken earlier belong to the old ones; spies have
    // to be created after it.
    void Build() {
        // The old controller is destroyed before the new one is constructed, so two of them do not
        // exist at the same time.
        controller.reset();
        bridge = new TWFakeKCP();
        controller = std::make_unique<TWController>(bridge);
        login = controller->GetLogin();
    }
    // Counts what the current bridge has received since the last Build, whether it was answered or
    // not. Tests that trigger requests while setting up take a count first and compare the
    // difference.
    int Count(int type) const {
        int n = 0;
        for (const auto &received : bridge->Requests()) {
            n += received.type == type ? 1 : 0;
        }
        return n;
    }
    // A login answer as the bridge gives it back.
    static TWRequestResponseLogin *Answer(bool autoLogin, bool success, int subcode = 0, bool secure = true) {
        auto *answer = new TWRequestResponseLogin("zoe", "xxxxxx", " https://portal.test ", autoLogin);
        answer->SetResponse(success ? TW_RESPONSE_TYPE_SUCCESS : TW_RESPONSE_TYPE_FAILURE);
        answer->SetErrorSubcode(subcode);
        answer->m_bSecure = secure;
        answer->m_strDisplayName = "Zoë Quinn";
        answer->m_strTenant = "tenant-7";
        return answer;
    }
    // A window that has not been created counts as not shown, hence the null check before asking
    // for visibility.
    bool LoginWindowShown() const {
        return controller->GetLoginWindow() != nullptr && controller->GetLoginWindow()->isVisible();
    }
    bool LoggingInShown() const {
        return controller->GetLoggingInWindow() != nullptr && controller->GetLoggingInWindow()->isVisible();
    }

    // Borrowed pointers that are valid until the next Build or until the controller is reset.
    TWFakeKCP *bridge = nullptr;
    std::unique_ptr<TWController> controller;
    TWControllerLogin *login = nullptr;
};

TEST_F(Login, PortalStateChangesTable) {
    // States are plain numbers here, so a row reads as from, to and the state that results. A
    // refused change has a result equal to its start, as in 6 to 11 during a call, which stays at
    // 6.
    struct Case {
        const char *name;
        int from;
        int to;
        bool inCall;
        int after;             // the state afterwards
        int menuStatus;        // -1: no menu update
        int loggingIn;         // -1: no request to show or hide; 0 hide; 1 show
        int contactRequests;   // type 1002 requests sent by the change
        bool loginWindow;      // the login window shows afterwards
    };
    // Reading one row: from 1 to 6 the menus get status 9, the logging-in window is neither shown
    // nor hidden by request, and one contact request goes out. The same step to 8, an external
    // sign-in, gives status 10 and no contact request.
    const Case cases[] = {
        {"same state", 3, 3, false, 3, -1, -1, 0, false},
        {"same state while signed in, no contacts yet", 5, 5, false, 5, -1, -1, 1, false},
        {"signing in by hand from none", 0, 1, false, 1, -1, -1, 0, false},
        {"automatic from signed out", 10, 2, false, 2, -1, 1, 0, false},
        {"automatic while signed in updates the menus", 5, 2, false, 2, 0, 1, 0, false},
        {"signed in, secure", 1, 6, false, 6, 9, -1, 1, false},
        {"external sign-in", 3, 8, false, 8, 10, -1, 0, false},
        {"failed", 1, 4, false, 4, 0, -1, 0, false},
        {"signed out shows the login window", 6, 10, false, 10, 0, 0, 0, true},
        {"lost connectivity outside a call", 6, 11, false, 11, -1, -1, 0, false},
        {"lost connectivity in a call is refused", 6, 11, true, 6, -1, -1, 1, false},
        {"restoring from sleep asks for contacts", 6, 14, false, 14, -1, -1, 1, false},
        {"leaving a connectivity state in a call", 11, 6, true, 6, 9, -1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        // The starting state is reached through the same method that is under test, so it has side
        // effects of its own. That is why the window is hidden, the contact requests are counted
        // and the spies are created only after it.
        login->SetPortalState(static_cast<TWControllerPortalState>(c.from));
        // Starting from 10, signed out, has just shown the login window; left open, it would make
        // the "automatic from signed out" row fail its last check.
        controller->HideLoginWindow();
        // The call begins after the starting state is set, because a change to 11 can be refused
        // during a call and the last row has to start from 11.
        if (c.inCall) {
            controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IN_ROOM);
        }
        const int contactsBefore = Count(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        QSignalSpy states(login, &TWControllerLogin::SigPortalStateChanged);
        QSignalSpy menus(login, &TWControllerLogin::SigMenuStatusChanged);
        QSignalSpy loggingIn(login, &TWControllerLogin::SigShowLoggingIn);
        login->SetPortalState(static_cast<TWControllerPortalState>(c.to));
        EXPECT_EQ(int(login->GetPortalState()), c.after);
        // A change to the same state, or a refused one, emits no state signal, even when it sends
        // a contact request.
        EXPECT_EQ(states.count(), c.after == c.from ? 0 : 1);
        if (c.menuStatus < 0) {
            EXPECT_EQ(menus.count(), 0);
        } else {
            // ASSERT rather than EXPECT, since the next line indexes the first signal.
            ASSERT_EQ(menus.count(), 1);
            EXPECT_EQ(menus[0][0].toInt(), c.menuStatus);
        }
        if (c.loggingIn < 0) {
            EXPECT_EQ(loggingIn.count(), 0);
        } else {
            // The signal may come more than once in a change; the last one decides whether the
            // window is up, so only its value is compared.
            ASSERT_GE(loggingIn.count(), 1);
            EXPECT_EQ(loggingIn.last()[0].toBool(), c.loggingIn == 1);
        }
        EXPECT_EQ(Count(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS) - contactsBefore, c.contactRequests);
        EXPECT_EQ(LoginWindowShown(), c.loginWindow);
    }
    // Asked of the function directly, because the row that changes to this state expects no menu
    // signal and so cannot show the value.
    EXPECT_EQ(TWControllerLoginMenuStatus(TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP), 0);
}

TEST_F(Login, TheLoginWindowTimerShowsTheWindowUnlessSignedInMeanwhile) {
    // Set before Build and Startup, so the timer armed by Startup already uses the short interval.
    TWLoginTimingGet().loginWindowMs = 50;
    for (bool autoSignIn : {false, true}) {
        SCOPED_TRACE(autoSignIn);
        Build();
        login->Startup();
        EXPECT_EQ(Count(TW_REQUEST_TYPE_PLUGIN_MESSAGE), 1);
        EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO);
        EXPECT_TRUE(LoggingInShown());
        EXPECT_TRUE(login->IsLoginWindowTimerActive());
        if (autoSignIn) {
            // Handed over before the event loop runs again, so the timer is still pending when the
            // sign-in succeeds. Its later expiry must leave the signed-in state alone and open no
            // window.
            controller->OnPlugInResponse(Answer(true, true));
            EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !login->IsLoginWindowTimerActive(); }, kWaitMs));
        // One more turn of the event loop lets work that the expiry may have queued finish before
        // the windows are checked.
        QTest::qWait(1);
        EXPECT_EQ(LoginWindowShown(), !autoSignIn);
        EXPECT_EQ(LoggingInShown(), false);
        // Without an answer the expiry gives up the automatic attempt, and the state goes back
        // from logging in to none.
        EXPECT_EQ(login->GetPortalState(), autoSignIn ? TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE
                                                      : TW_CONTROLLER_PORTAL_STATE_NONE);
    }
    // A start-up after the automatic sign-in was reported sends nothing.
    Build();
    login->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    // Taken after the state change, so the comparison covers only what Startup sends.
    const int sent = Count(TW_REQUEST_TYPE_PLUGIN_MESSAGE);
    login->Startup();
    EXPECT_EQ(Count(TW_REQUEST_TYPE_PLUGIN_MESSAGE), sent);
    // The timer is armed even here, where no start-up message goes out.
    EXPECT_TRUE(login->IsLoginWindowTimerActive());
}

TEST_F(Login, ManualAndAutomaticAnswers) {
    // Each row is one answer to a sign-in request that has already been sent. The expected values
    // cover the states afterwards, the windows, and what the controller sends on its own in
    // response.
    struct Case {
        const char *name;
        bool autoLogin;
        bool success;
        int subcode;
        bool secure;
        const char *validateSetting;  // "ShowValidateCertificate", null when absent
        int modalResult;              // the prompt's answer
        int state;                    // after
        int action;                   // action state after
        bool loginWindow;
        int loginResent;              // login requests sent again
        int histories;                // portal-history requests sent
        int prompts;                  // certificate prompts shown
    };
    // Tracing "certificate, accepted": subcode 6 with the setting at "1" opens the prompt, result
    // 1 accepts it, and the login goes to the bridge once more. The state is therefore 1 again,
    // signing in by hand, and no login window appears. Without the setting, or with "0", the same
    // subcode fails with no prompt. Of the failures listed, only the automatic one asks for the
    // portal history.
    const Case cases[] = {
        {"manual, secure", false, true, 0, true, nullptr, 0, 6, 1, false, 0, 0, 0},
        {"manual, plain", false, true, 0, false, nullptr, 0, 5, 1, false, 0, 0, 0},
        {"automatic, secure", true, true, 0, true, nullptr, 0, 6, 1, false, 0, 0, 0},
        {"manual, wrong credentials", false, false, 1, true, nullptr, 0, 4, 0, true, 0, 0, 0},
        {"manual, https wanted", false, false, 3, true, nullptr, 0, 4, 0, true, 0, 0, 0},
        {"manual, proxy needs credentials", false, false, 4, true, nullptr, 0, 1, 0, false, 0, 0, 0},
        {"automatic, wrong credentials", true, false, 1, true, nullptr, 0, 4, 0, true, 0, 1, 0},
        {"certificate, no setting", false, false, 6, true, nullptr, 0, 4, 0, true, 0, 0, 0},
        {"certificate, setting 0", false, false, 6, true, "0", 0, 4, 0, true, 0, 0, 0},
        {"certificate, accepted", false, false, 6, true, "1", 1, 1, 0, false, 1, 0, 1},
        {"certificate, refused", false, false, 6, true, "1", 0, 4, 0, true, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The setting survives Build, so a row without a value has to remove it; otherwise the
        // result would depend on which row ran before.
        if (c.validateSetting != nullptr) {
            TWApplication::SetConfig("general", "ShowValidateCertificate", c.validateSetting);
        } else {
            std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
            TWApplication::GetSettingsPtr()->remove("general/ShowValidateCertificate");
        }
        Build();
        controller->OnRequest(new TWRequestResponseLogin("zoe", "pw", "https://portal.test", c.autoLogin));
        // Counted after the original request, so the difference covers only logins that the
        // controller sends again by itself.
        const int logins = Count(TW_REQUEST_TYPE_LOGIN);
        // Has to be alive before the answer is handed over, since a certificate prompt opens and
        // closes within that call. The checks below can then run without waiting.
        ModalAnswerer answerer(c.modalResult);
        QSignalSpy toWindow(controller.get(), &TWController::SigSendResponseToLoginWindow);
        controller->OnPlugInResponse(Answer(c.autoLogin, c.success, c.subcode, c.secure));
        EXPECT_EQ(int(login->GetPortalState()), c.state);
        EXPECT_EQ(int(controller->GetActionState()), c.action);
        EXPECT_EQ(LoginWindowShown(), c.loginWindow);
        EXPECT_EQ(Count(TW_REQUEST_TYPE_LOGIN) - logins, c.loginResent);
        EXPECT_EQ(Count(TW_REQUEST_TYPE_PORTAL_HISTORY), c.histories);
        EXPECT_EQ(answerer.shown.size(), c.prompts);
        // Manual answers reach the login window (but the proxy's and a resent one).
        const bool windowGetsIt = !c.autoLogin && c.subcode != 4 && c.loginResent == 0;
        // Tracing the rule above this line: a manual failure with subcode 1 gives one signal;
        // subcode 4 gives none, and neither does the accepted certificate, because that sign-in is
        // still going on.
        EXPECT_EQ(toWindow.count(), windowGetsIt ? 1 : 0);
        if (c.success) {
            // These values come from the answer and not from the request, and the portal is
            // compared in its trimmed form.
            EXPECT_EQ(login->GetLoggedTenant(), "tenant-7");
            EXPECT_EQ(login->GetLoggedUsername(), "zoe");
            EXPECT_EQ(login->GetLoggedPortal(), "https://portal.test");
            EXPECT_EQ(login->GetLoggedDisplayName(), QString("Zoë Quinn"));
            EXPECT_EQ(login->GetLastPortalLoggedInto(), "https://portal.test");
            // The login is still kept here because the contact request has not been answered yet;
            // the first answer to the contact list is what releases it.
            ASSERT_NE(login->GetLatestSuccessfulLoginRequest(), nullptr);
            EXPECT_TRUE(TWFakeLogHas("The version check at sign-in is not handled yet"));
        }
        if (c.loginResent == 1) {
            // Guards back() on the next line, which would be undefined on an empty list.
            ASSERT_FALSE(bridge->Kept().empty());
            auto *again = static_cast<TWRequestResponseLogin *>(bridge->Kept().back().get());
            // The repeated login carries the user's consent, which the first request did not.
            EXPECT_TRUE(again->m_bIgnoreServerIdentity);
        }
    }
}

TEST_F(Login, ExternalGuestAndRoomLinkSignIns) {
    // External: started, completed, the same again ignored.
    auto external = [](unsigned stage, bool secure) {
        TWRequestResponseLogin *answer = Answer(true, true, 0, secure);
        // The stage tells the answers apart: 1 is a started external sign-in, 2 a completed one
        // and 0 neither of them.
        answer->m_uOrigin = stage;
        answer->m_bExternal = true;
        answer->m_uSignInType = 2;
        return answer;
    };
    controller->OnPlugInResponse(external(1, true));
    EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL);
    controller->OnPlugInResponse(external(2, true));
    EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE);
    // A completed external sign-in moves the action state along as an ordinary one does.
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    // Same portal and same resulting state as the answer before it, so it is logged and dropped.
    controller->OnPlugInResponse(external(2, true));
    EXPECT_TRUE(TWFakeLogHas("Ignore since portal and state have not changed (https://portal.test)"));
    // An automatic answer with sign-in kind 2 is an external sign-in too.
    Build();
    controller->OnPlugInResponse(external(0, false));
    // The plain connection gives 7 here, where the secure one above gave the separate secure
    // state.
    EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN);

    // Guest link to another portal: state 7; to the same portal: ignored.
    Build();
    auto *guest = new TWRequestResponseJoinLinkAsGuest();
    guest->portalAddress = "https://guest.test";
    guest->guestName = "Visitor";
    controller->OnPlugInResponse(guest);
    EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN);
    // A guest's name takes the place of the user name.
    EXPECT_EQ(login->GetLoggedUsername(), "Visitor");
    // Only the state is put back; the logged portal stays. A second answer that is wrongly
    // accepted would then show as a state other than none.
    login->SetPortalState(TW_CONTROLLER_PORTAL_STATE_NONE);
    auto *again = new TWRequestResponseJoinLinkAsGuest();
    again->portalAddress = "http://guest.test";  // only the scheme differs
    controller->OnPlugInResponse(again);
    EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_NONE);

    // A room link that needs a sign-in: an internal automatic sign-in without
    // the logging-in window, then the link goes to the bridge.
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        Build();
        // Created after Build, since the spies attach to the login object of this round.
        QSignalSpy started(login, &TWControllerLogin::SigStartedInternalLogin);
        QSignalSpy loggingIn(login, &TWControllerLogin::SigShowLoggingIn);
        auto *link = new TWRequestResponseJoinLinkAsUser();
        link->signInFirst = true;
        // The spaces in the user name and the portal must be gone in the signal checked below.
        link->userName = " zoe ";
        link->password = "pw";
        link->portalAddress = " https://portal.test ";
        controller->OnRequest(link);
        // Only the login has gone out at this point; the link is held back until the sign-in is
        // answered.
        ASSERT_EQ(Count(TW_REQUEST_TYPE_LOGIN), 1);
        auto *sent = static_cast<TWRequestResponseLogin *>(bridge->Kept().back().get());
        EXPECT_TRUE(sent->m_bAutoLogin);
        EXPECT_TRUE(sent->m_bInternalLogin);
        // This sign-in asks for no portal history, so the first contacts will not bring one
        // either.
        EXPECT_FALSE(sent->m_bRefreshHistory);
        EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO);
        EXPECT_EQ(loggingIn.count(), 0);
        ASSERT_EQ(started.count(), 1);
        EXPECT_EQ(started[0][0].toString(), "https://portal.test");
        EXPECT_EQ(started[0][1].toString(), "zoe");
        controller->OnPlugInResponse(Answer(true, succeeds, succeeds ? 0 : 1));
        // Success forwards the held link and failure drops it. In both cases nothing stays
        // pending, so a later sign-in cannot send an old link.
        EXPECT_EQ(Count(TW_REQUEST_TYPE_JOIN_LINK_AS_USER), succeeds ? 1 : 0);
        EXPECT_EQ(login->GetPendingRoomLink(), nullptr);
        // A failure with wrong credentials asks again in the room-link window, not the login window.
        EXPECT_EQ(login->GetPortalState(), succeeds ? TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE
                                                    : TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO);
        EXPECT_FALSE(LoginWindowShown());
    }
}

TEST_F(Login, FirstContactsAreRetriedEverySecondAndTheTwelfthAbandonsTheEarlier) {
    TWLoginTimingGet().contactsRetryMs = 1;
    // Lines logged before this point are skipped in the count below by offset, which relies on the
    // log only growing during the test.
    const size_t logBefore = TalvoClientFakeLogLines().size();
    std::vector<bool> abandon;
    // The script's return value decides whether the bridge answers: true delivers the request with
    // the result set here, false leaves it open. The size is read after the push, so requests 1 to
    // 12 fail and 13 stays open, which stops the chain at a known length.
    bridge->SetScript(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS, [&](TWRequestResponse *request) {
        abandon.push_back(static_cast<TWRequestResponseBuddyList *>(request)->abandonEarlier);
        request->SetErrorAndSubcode(2);
        return abandon.size() < 13;  // the thirteenth stays unanswered
    });
    controller->OnPlugInResponse(Answer(false, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return abandon.size() == 13; }, kWaitMs));
    for (size_t i = 0; i < abandon.size(); ++i) {
        // Index 11 is the twelfth request. Index 12 is false again, so the abandon mark belongs to
        // that one request and does not stick.
        EXPECT_EQ(abandon[i], i == 11) << i;
    }
    // Twelve failures have been answered by now, yet the count reads 1: it starts over on the way
    // and is not a running total.
    EXPECT_EQ(login->GetFirstContactsFailureCount(), 1);
    // Failing the same way, the retries log once, not once each.
    const std::vector<std::string> lines = TalvoClientFakeLogLines();
    for (const char *text : {"buddyListResponse error", "OnReattemptFirstContacts", "Manual Login Successful"}) {
        // At most one line per text is allowed, so a portal that stays unreachable does not fill
        // the log.
        EXPECT_LE(std::count_if(lines.begin() + logBefore, lines.end(),
                                [&](const std::string &l) { return l.find(text) != std::string::npos; }),
                  1)
            << text;
    }
    // Retries stop once signed out.
    login->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT);
    // Twenty times the 1 ms retry interval chosen above.
    QTest::qWait(20);
    EXPECT_EQ(abandon.size(), 13u);
}

TEST_F(Login, FirstContactsBringTheHistoryWhenTheSignInAskedForIt) {
    bridge->SetScript(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS, [](TWRequestResponse *request) {
        // The contact list arrives at once, so the whole chain from sign-in to contacts to history
        // has run when OnPlugInResponse returns.
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
        return true;
    });
    TWRequestResponseLogin *answer = Answer(false, true);
    // This flag is what makes the history request follow; Answer leaves it at its default, and the
    // plain sign-ins in the tables send no such request.
    answer->m_bRefreshHistory = true;
    controller->OnPlugInResponse(answer);
    EXPECT_EQ(Count(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS), 1);
    EXPECT_EQ(Count(TW_REQUEST_TYPE_PORTAL_HISTORY), 1);
    // The kept login has served its purpose once the contacts are there, and it is released.
    EXPECT_EQ(login->GetLatestSuccessfulLoginRequest(), nullptr);
    EXPECT_TRUE(TWFakeLogHas("First time contacts have been received"));
}

// The signed-in state does not wait for the contact list: its first answer,
// failed or not, swaps the login and logging-in windows for the contacts
// window; failures are still retried, without showing it again over the
// user's close; the menu's Contacts brings it back; a sign-out deletes it.
TEST_F(Login, TheContactsWindowFollowsTheFirstAnswerToTheContactList) {
    // The window titles and connection texts below are compared in English.
    TWApplication::LoadLanguage("en");
    const struct {
        bool listArrives;
        bool secure;
        int features;  // the branding's mask: without 4 there is no contacts window to show
        const char *connection;
        const char *displayName;  // in the sign-in's answer
    } cases[] = {
        {true, true, 15, "Using secure connection", "Zoë Quinn"},
        {false, true, 15, "Using secure connection", "Zoë Quinn"},
        {false, false, 15, "Not using a secure connection", ""},
        {false, true, 11, "", "Zoë Quinn"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.listArrives ? "list" : "no list") + (c.secure ? " secure " : " plain ") +
                     std::to_string(c.features));
        // Stored before the manager is constructed, and the controller is built after both, so the
        // mask is in effect when the contacts window is created.
        TWApplication::SetConfig("general", "Features", c.features);
        TWCustomizationManager features;
        Build();
        TWLoginTimingGet().contactsRetryMs = 1;
        int asked = 0;
        // The first request is answered below, as the bridge answers: after
        // the sign-in's answer has been handled. Retries fail at once.
        bridge->SetScript(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS, [&](TWRequestResponse *request) {
            ++asked;
            request->SetErrorAndSubcode(2);
            // The first request is left for the test to answer, 2 to 5 fail at once, and 6 stays
            // open so that the count comes to rest.
            return asked > 1 && asked < 6;  // the sixth stays unanswered
        });
        // The login window is opened first; otherwise its disappearance after the contact list
        // could not be seen.
        controller->ShowLoginWindow(nullptr, false);
        ASSERT_TRUE(LoginWindowShown());
        TWRequestResponseLogin *answer = Answer(false, true, 0, c.secure);
        answer->m_strDisplayName = c.displayName;
        controller->OnPlugInResponse(answer);
        ASSERT_EQ(asked, 1);
        // The sign-in alone creates no contacts window; that waits for the first answer to the
        // list.
        EXPECT_EQ(controller->GetFavoritesWindow(), nullptr);
        auto *first = new TWRequestResponseBuddyList(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        if (c.listArrives) {
            first->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
        } else {
            first->SetErrorAndSubcode(2);
        }
        controller->OnPlugInResponse(first);
        TWFavoritesWindow *window = controller->GetFavoritesWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(LoginWindowShown());
        EXPECT_FALSE(LoggingInShown());
        // The mask is tested by bit: 15 & 4 is 4, while 11 is 8 + 2 + 1, so 11 & 4 is 0. In that
        // case the window object exists but stays hidden, even when the menu asks for it.
        if ((c.features & 4) == 0) {
            EXPECT_FALSE(window->isVisible());
            controller->OnShowFavoritesWindowAndForceForeground();
            EXPECT_FALSE(window->isVisible());
            continue;
        }
        EXPECT_TRUE(window->isVisible());
        if (*c.displayName == 0) {
            // A name that comes later retitles the window, once.
            EXPECT_EQ(window->windowTitle(), "Quor - Contacts");
            controller->SetAndUpdateLoggedDisplayName("Zoë Quinn");
        }
        // A name is already set in every row by now, from the answer or from the line above, so
        // this second one must not change the title.
        controller->SetAndUpdateLoggedDisplayName("Someone Else");
        EXPECT_EQ(window->windowTitle(), "Quor - Zoë Quinn");
        EXPECT_EQ(window->GetUserText(), "zoe at https://portal.test");
        EXPECT_EQ(window->GetConnectionText(), c.connection);
        EXPECT_TRUE(window->IsStartMeetingEnabled());
        // A failed first answer releases the kept login just as a successful one does.
        EXPECT_EQ(login->GetLatestSuccessfulLoginRequest(), nullptr);
        // The user closes it; failed lists keep being asked for and leave it closed.
        window->SetUserClosed(true);
        // The flag and the hiding together leave the window as a user's close does, so a later
        // failed list has to respect both.
        window->hide();
        if (!c.listArrives) {
            // Reaching the sixth request means that four more failures, 2 to 5, have been handled
            // while the window stayed closed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 6; }, kWaitMs));
            EXPECT_FALSE(window->isVisible());
            EXPECT_FALSE(LoginWindowShown());
        } else {
            // Once the list has arrived it is not asked for again.
            EXPECT_EQ(asked, 1);
        }
        // In a call the own meeting does not start from here.
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IN_ROOM);
        EXPECT_FALSE(window->IsStartMeetingEnabled());
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        controller->OnShowFavoritesWindowAndForceForeground();
        EXPECT_TRUE(window->isVisible());
        // Bringing the window back through the menu also clears the mark of the user's close.
        EXPECT_FALSE(window->GetUserClosed());
        controller->OnSignOutRequested();
        EXPECT_EQ(controller->GetFavoritesWindow(), nullptr);
        // Nothing to bring forward while signed out.
        controller->OnShowFavoritesWindowAndForceForeground();
        EXPECT_EQ(controller->GetFavoritesWindow(), nullptr);
    }
    // The other cases run without a branding, as the program's first start does.
    TWApplication::SetConfig("general", "Features", 0);
    { TWCustomizationManager none; }
    // The key is removed only after the manager above has taken in the 0, so later tests find
    // neither the mask in effect nor the setting stored.
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    TWApplication::GetSettingsPtr()->remove("general/Features");
}

TEST_F(Login, SignOutAndGoingOffline) {
    login->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    std::vector<std::string> order;
    QObject::connect(login, &TWControllerLogin::SigMenuStatusChanged,
                     [&](int status) { order.push_back("menu " + std::to_string(status)); });
    // Leaving the logout unanswered holds the state at logging out, where the next lines can check
    // it.
    bridge->SetScript(TW_REQUEST_TYPE_LOGOUT, [&](TWRequestResponse *) {
        order.push_back("logout");
        return false;
    });
    controller->OnSignOutRequested();
    EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGING_OUT);
    // The menus must be turned off before the request leaves, and a shared list of both events
    // shows the order, which two separate counters could not.
    EXPECT_EQ(order, (std::vector<std::string>{"menu 0", "logout"}));
    // Offline from a signed-in state arms the 7 s timer; from a failed one it does not.
    for (int from : {6, 4}) {
        Build();
        // No sign-in has run in this round, so the portal is set by hand for the checks at the
        // end.
        login->SetLoggedPortal("https://portal.test");
        login->SetPortalState(static_cast<TWControllerPortalState>(from));
        controller->OnSignedOut();
        EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT);
        EXPECT_EQ(login->IsLoginWindowTimerActive(), from == 6);
        EXPECT_TRUE(LoginWindowShown());
        EXPECT_EQ(login->GetLoggedPortal(), "https://portal.test");  // kept for HasPortalChanged
        // The comparison ignores the scheme, so http and https on the same host count as the same
        // portal.
        EXPECT_FALSE(login->HasPortalChanged("http://portal.test"));
    }
}

// ---- History ----

TalvoClientRequestPortalHistory_ Record(const std::vector<const char *> &entries, uint32_t count) {
    TalvoClientRequestPortalHistory_ record;
    // Zeroing the record first means that unused slots read as empty strings and that each copied
    // entry ends in a terminator.
    memset(&record, 0, sizeof record);
    for (size_t i = 0; i < entries.size() && i < 5; ++i) {
        // Copies at most one byte less than the slot, so the last zero byte survives a long entry.
        strncpy(record.portalAddresses[i], entries[i], sizeof record.portalAddresses[i] - 1);
    }
    // Independent of the number of entries, so that a test can claim more than the record holds.
    record.count = count;
    return record;
}

TEST(TWPortalHistory, RecordsOfNoneOneAndFiveEntries) {
    // Pins the layout shared with the client library: five slots of 392 bytes make 1960, and the
    // 4-byte count brings it to 1964.
    static_assert(sizeof(TalvoClientRequestPortalHistory_) == 1964);
    struct Case {
        const char *name;
        std::vector<const char *> entries;
        uint32_t count;
        std::vector<std::pair<QString, QString>> expected;  // portal, user
    };
    // An entry counts only when both the portal and the user are present and not empty, in either
    // order, and unknown keys are ignored. In the row with broken ones, the second has no user,
    // the third an empty portal and the fourth an empty user, so two of five remain. A count of 9
    // must not read past the fifth slot.
    const std::vector<Case> cases = {
        {"empty history: the default portal", {}, 0, {{TWRequestResponsePortalHistory::DefaultPortal(), ""}}},
        {"one", {"portal=https://a.test&un=ann"}, 1, {{"https://a.test", "ann"}}},
        {"five, user first, broken ones skipped",
         {"un=bob&portal=https://b.test", "portal=https://c.test", "portal=&un=carl", "portal=https://d.test&un=",
          "portal=https://e.test&un=eve&x=1"},
         5,
         {{"https://b.test", "bob"}, {"https://e.test", "eve"}}},
        {"a count past five reads five", {"portal=p1&un=u1", "portal=p2&un=u2", "portal=p3&un=u3", "portal=p4&un=u4",
                                          "portal=p5&un=u5"},
         9,
         {{"p1", "u1"}, {"p2", "u2"}, {"p3", "u3"}, {"p4", "u4"}, {"p5", "u5"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TalvoClientRequestPortalHistory_ record = Record(c.entries, c.count);
        TWRequestResponsePortalHistory history;
        history.FillHistory(&record);
        // ASSERT, because the loop below indexes the list by the expected size.
        ASSERT_EQ(size_t(history.history.size()), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(history.history[int(i)]->portal, c.expected[i].first);
            EXPECT_EQ(history.history[int(i)]->userName, c.expected[i].second);
            // The record has no password or time, so these fields stay empty.
            EXPECT_TRUE(history.history[int(i)]->password.isEmpty());
            EXPECT_TRUE(history.history[int(i)]->timeStamp.isNull());
        }
    }
    // An entry that fills its slot without a terminator is cut at the slot's end.
    TalvoClientRequestPortalHistory_ full = Record({}, 1);
    // Fills the whole slot, the last byte included, so that no terminator is left in it.
    memset(full.portalAddresses[0], 'a', sizeof full.portalAddresses[0]);
    // Copies the 12 characters of the text without its terminator, which would otherwise end the
    // user name at once.
    memcpy(full.portalAddresses[0], "portal=p&un=", 12);
    TWRequestResponsePortalHistory history;
    history.FillHistory(&full);
    ASSERT_EQ(history.history.size(), 1);
    // The slot's 392 bytes less the 12 of the prefix leave 380 characters of user name.
    EXPECT_EQ(history.history[0]->userName.size(), 392 - 12);
}

TEST(TWPortalHistory, TheCacheFindsIgnoringCaseAndNeverMatchesAPassword) {
    const TalvoClientRequestPortalHistory_ record =
        Record({"portal=https://A.test&un=Ann", "portal=https://b.test&un=bob"}, 2);
    TWRequestResponsePortalHistory history;
    history.FillHistory(&record);
    TWLoginInfoCache cache(&history);
    ASSERT_EQ(cache.Count(), 2);
    struct Case {
        const char *portal;
        const char *user;
        const char *password;
        int index;
    };
    // The third case has the portal and user of index 1 but a password, and gives -1: the history
    // holds no passwords, so a given one cannot match. The first shows that case is ignored for
    // both portal and user.
    for (const Case &c : {Case{"https://a.TEST", "aNN", "", 0}, Case{"https://b.test", "bob", "", 1},
                          Case{"https://b.test", "bob", "pw", -1}, Case{"https://c.test", "bob", "", -1}}) {
        EXPECT_EQ(cache.Find(c.portal, c.user, c.password), c.index) << c.portal << " " << c.user;
    }
    // One below the first index and one past the last both give null, with no assertion or
    // clamping.
    EXPECT_EQ(cache.GetLoginInfo(-1), nullptr);
    EXPECT_EQ(cache.GetLoginInfo(2), nullptr);
    // A reader holding the lock may read again on its thread.
    QReadLocker lock(&cache.Lock());
    ASSERT_NE(cache.GetLoginInfo(1), nullptr);
    EXPECT_EQ(cache.GetLoginInfo(1)->userName, "bob");
}

TEST_F(Login, AHistoryAnswerFillsTheLoginWindowsServerList) {
    // The window is open before the history comes, so this covers filling a list that is already
    // on screen.
    controller->ShowLoginWindow(nullptr, false);
    const TalvoClientRequestPortalHistory_ record =
        Record({"portal=https://a.test&un=ann", "portal=https://b.test&un=bob"}, 2);
    auto *history = new TWRequestResponsePortalHistory();
    history->FillHistory(&record);
    controller->OnPlugInResponse(history);
    ASSERT_NE(login->GetLoginInfoCache(), nullptr);
    TWLoginWindow *window = controller->GetLoginWindow();
    ASSERT_NE(window, nullptr);
    // The first entry of the history becomes the selected server, and its user name is filled in
    // with it.
    EXPECT_EQ(window->GetServer(), "https://a.test");
    EXPECT_EQ(window->findChild<QLineEdit *>("UsernameEdit")->text(), "ann");
    auto *combo = window->findChild<QComboBox *>("ServerCombo");
    ASSERT_EQ(combo->count(), 2);
    // Choosing another server brings in the user name stored with it.
    combo->setCurrentIndex(1);
    EXPECT_EQ(window->findChild<QLineEdit *>("UsernameEdit")->text(), "bob");
}

// ---- Banners ----

TEST_F(Login, BannersStopTheSignInUntilAcknowledged) {
    TWApplication::LoadLanguage("en");
    struct Case {
        const char *name;
        bool loginBanner;
        bool welcomeBanner;
        bool autoLogin;
        const char *always;  // "DoWeAlwaysShowBanner", null when absent
        bool shown;
    };
    // The setting matters only to automatic sign-ins: with "0" the automatic row shows nothing
    // while the manual one still does. An absent setting behaves like "1".
    const Case cases[] = {
        {"login banner", true, false, false, nullptr, true},
        {"welcome banner", false, true, false, nullptr, true},
        {"both", true, true, false, nullptr, true},
        {"neither", false, false, false, nullptr, false},
        {"automatic, setting absent", true, false, true, nullptr, true},
        {"automatic, setting 1", true, false, true, "1", true},
        {"automatic, setting 0", true, false, true, "0", false},
        {"manual, setting 0", true, false, false, "0", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set or removed for each row, because the stored value outlives Build.
        if (c.always != nullptr) {
            TWApplication::SetConfig("general", "DoWeAlwaysShowBanner", c.always);
        } else {
            std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
            TWApplication::GetSettingsPtr()->remove("general/DoWeAlwaysShowBanner");
        }
        Build();
        // Starts in the state that belongs to the kind of sign-in, as a real request would have
        // left it.
        login->SetPortalState(c.autoLogin ? TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO
                                          : TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL);
        TWRequestResponseLogin *answer = Answer(c.autoLogin, true);
        answer->m_bLoginBannerEnabled = c.loginBanner;
        answer->m_bWelcomeBannerEnabled = c.welcomeBanner;
        // The banner holds both the text and the history in every row, so what the dialog contains
        // depends on the two flags and not on the data.
        auto banner = std::make_shared<TWRequestResponseLoginWelcomeBanner>();
        banner->loginBanner = "Authorised use only";
        banner->history.append(QSharedPointer<TWLoginHistoryEvent>::create("true", "10.0.0.7", "2026-12-15T22:41:07.123+01:00"));
        banner->history.append(QSharedPointer<TWLoginHistoryEvent>::create("false", "10.0.0.9", "2026-12-14T09:05:59.001-05:00"));
        answer->SetBanner(banner);
        controller->OnPlugInResponse(answer);
        QDialog *dialog = login->GetBannerDialog();
        EXPECT_EQ(dialog != nullptr, c.shown);
        // With no banner to show, the sign-in completes within the same call.
        if (!c.shown) {
            EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
            continue;
        }
        // Waiting for the acknowledgement: not signed in yet.
        EXPECT_NE(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
        EXPECT_EQ(dialog->findChild<TWDisaBannerMessageWidget *>() != nullptr, c.loginBanner);
        auto *table = dialog->findChild<TWDISALastIPWidget *>();
        EXPECT_EQ(table != nullptr, c.welcomeBanner);
        if (table != nullptr) {
            // Guards the indexing of both entries below.
            ASSERT_EQ(table->Entries().size(), 2);
            // The time is shown as it was written, with the offset and the fraction dropped and no
            // conversion: 22:41:07 with +01:00 becomes 10:41:07 PM on any machine.
            EXPECT_EQ(table->Entries()[0].time, "12/15/2026 10:41:07 PM");
            EXPECT_EQ(table->Entries()[1].time, "12/14/2026 09:05:59 AM");
            EXPECT_EQ(table->Entries()[1].ipAddress, "10.0.0.9");
        }
        if (c.loginBanner && c.welcomeBanner) {
            // The bundled fonts are loaded before the dialog is rendered, so the image does not
            // depend on the fonts installed on the machine.
            keltest::QtLoadBundledFonts();
            const QString difference = keltest::QtCompareGolden(dialog->grab().toImage(), "TWBannerDialog");
            // An empty string means that the images match; otherwise the text is printed as the
            // reason.
            EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
        }
        // A second answer while the dialog waits only shows it again.
        TWRequestResponseLogin *second = Answer(c.autoLogin, true);
        second->m_bLoginBannerEnabled = true;
        controller->OnPlugInResponse(second);
        // The same pointer shows that the waiting dialog was kept and not replaced.
        EXPECT_EQ(login->GetBannerDialog(), dialog);
        auto *button = dialog->findChild<TWDisaButton *>();
        ASSERT_NE(button, nullptr);
        // The click resumes the held sign-in before it returns, so the state can be checked
        // without waiting.
        button->click();
        EXPECT_EQ(login->GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
        // The pointer is cleared at once, although the dialog itself is deleted later from the
        // event loop.
        EXPECT_EQ(login->GetBannerDialog(), nullptr);
        ASSERT_NE(login->GetLatestSuccessfulLoginRequest(), nullptr);
        // The login that was resumed is the kept one, now marked as acknowledged.
        EXPECT_TRUE(login->GetLatestSuccessfulLoginRequest()->m_bBannerAcknowledged);
        QTest::qWait(1);  // the dialog's deferred deletion
    }
    // Acknowledging with nothing stored only says so.
    login->SetLatestSuccessfulLoginRequest(nullptr);
    login->OnBannerAcknowledge();
    EXPECT_TRUE(TWFakeLogHas("No saved login to resume after acknowledge"));
}

TEST(TWDisaBannerMessageWidget, ThePortalsTextIsShownAsTextNeverAsMarkup) {
    TWDisaBannerMessageWidget widget;
    struct Case {
        const char *text;
        const char *shown;
    };
    // Tracing the cases: escaped angle brackets come out as visible characters, a line break works
    // both as a tag and in escaped form, and formatting tags vanish while their text stays.
    for (const Case &c : {Case{"&lt;img src=file:///etc/passwd&gt;<br>x", "<img src=file:///etc/passwd>\nx"},
                          Case{"a&lt;br /&gt;b&lt;br&gt;c", "a\nb\nc"},
                          Case{"<b>Authorised</b> use <i>only</i>", "Authorised use only"}}) {
        widget.SetMessage(c.text);
        TWBannerTextBrowser *browser = widget.GetBrowser();
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(browser->toPlainText(), c.shown) << c.text;
        // The widget itself is not on screen, so isVisible() would be false; isVisibleTo() asks
        // whether the browser would appear along with it.
        EXPECT_TRUE(browser->isVisibleTo(&widget));
    }
    // A real image element in the portal's text reads no file.
    widget.SetMessage("<img src=\"file:///etc/passwd\">text");
    // Qt stands an object replacement character in for an image in plain text, which shows that
    // the element was parsed as an image here.
    EXPECT_EQ(widget.GetBrowser()->toPlainText().trimmed(), QString(QChar::ObjectReplacementCharacter) + "text");
    // Rendering makes the document ask for its image, so it has to come before the checks on what
    // was loaded.
    widget.grab();
    EXPECT_TRUE(widget.GetBrowser()
                    ->document()
                    ->resource(QTextDocument::ImageResource, QUrl("file:///etc/passwd"))
                    .toByteArray()
                    .isEmpty());
    // Shows that the image was asked for and turned down. The empty result above could also mean
    // that nothing had asked for it.
    EXPECT_GT(widget.GetBrowser()->refusedResources, 0);
}

}  // namespace
