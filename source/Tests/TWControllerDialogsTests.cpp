// The controller's small dialogs against the scripted bridge: the web proxy's
// credentials for a refused sign-in and a refused guest join (read, set,
// accepted or not, cancelled, handed back), the client-certificate choice
// (listing, the remembered row, the choice written into the sign-in), the
// preferences window, the statistics window, and the configuration window's
// logging keys.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QTest>

#include <memory>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Statistics/TWCallStatisticsWindow.h"
#include "source/Configuration/TWConfigurationWindow.h"
#include "source/Configuration/TWConfigureLogStringWindow.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Windows/TWMissedCalls.h"
#include "source/Configuration/TWPreferencesWindow.h"
#include "source/Requests/TWRequestResponseGetCallStatistics.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseLogControl.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseWebProxy.h"
#include "source/Windows/TWSelectCertificate.h"
#include "source/Configuration/TWWebProxyWindow.h"
#include "source/Tests/Support/TWFakeKCP.h"

namespace {

// The client library's stored proxy credentials, as the scripted bridge keeps them.
struct StoredProxy {
    // Reads (operation 0) hand out this pair. A set only compares names and stores nothing here,
    // so even after an accepted set a later read would still return "proxy-user".
    QString user = "proxy-user";
    QString password = "proxy-secret";
    // A set is accepted only with this user name.
    QString accepted = "alice";
    // The m_Operation of each web proxy request in the order the script saw them: 0 for a read,
    // another value for a set. Tests wait on its size to learn that a request has reached the
    // bridge.
    std::vector<int> operations;
};

// Runs a real controller over a scripted bridge whose web proxy script answers from `stored`.
// Tests drive the controller's windows, then look at `stored`, at the bridge's request list and at
// whether the sign-in object still exists.
class ControllerDialogs : public ::testing::Test {
  protected:
    // Also called by hand between the rounds of a table test, so it must rebuild the whole state
    // and not count on a newly constructed fixture.
    void SetUp() override {
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWApplication::LoadLanguage("en");
        // An invalid QVariant stands for no remembered certificate. The setting lives outside the
        // fixture, so it is cleared here and again in TearDown, or a choice made in one test would
        // preselect a row in another.
        TWApplication::SetConfig("general", "LastCertificate", QVariant());
        stored = StoredProxy();
        bridge = new TWFakeKCP();
        // The script is installed before the controller is constructed, so a web proxy request
        // finds it in place however early it comes. It captures the fixture and not a copy of
        // `stored`, which lets tests see what it records.
        bridge->SetScript(TW_REQUEST_TYPE_WEB_PROXY, [this](TWRequestResponse *request) {
            auto *proxy = static_cast<TWRequestResponseWebProxy *>(request);
            stored.operations.push_back(proxy->m_Operation);
            if (proxy->m_Operation == 0) {
                proxy->m_UserName = stored.user;
                proxy->m_Password = stored.password;
                proxy->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
            } else if (proxy->m_UserName == stored.accepted) {
                // The comparison is exact, including case and spaces: "alice" succeeds, while "
                // bob " fails with subcode 1. The password plays no part in the decision.
                proxy->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
            } else {
                proxy->SetResponse(TW_RESPONSE_TYPE_FAILURE);
                proxy->SetErrorSubcode(1);
            }
            return true;
        });
        controller = std::make_unique<TWController>(bridge);
    }
    void TearDown() override {
        controller.reset();
        TWApplication::SetConfig("general", "LastCertificate", QVariant());
    }
    // Counts what the bridge has recorded since the last SetUp, not since the last call. A test
    // that needs the requests of one step takes the difference of two calls.
    int Sent(int type) const {
        int count = 0;
        for (const auto &request : bridge->Requests()) {
            count += request.type == type ? 1 : 0;
        }
        return count;
    }
    // The window's first read went out and its answer came back.
    bool WaitForStoredCredentials() {
        // Two conditions because the request and its answer are separate steps: the recorded
        // operation shows that the read reached the script, the filled field that the answer came
        // back to the window. The wait can only end if the stored user name is not empty.
        return QTest::qWaitFor([this] { return !stored.operations.empty() && Window()->GetUsernameEdit()->text() != ""; },
                               10000);
    }
    TWWebProxyWindow *Window() const { return controller->GetWebProxyWindow(); }
    // A refused sign-in as the controller would receive it, with subcode 4. The caller gets a bare
    // pointer and does not delete it; tests hold it in a QPointer, which turns null when the
    // request is destroyed.
    static TWRequestResponseLogin *FailedLogin() {
        auto *login = new TWRequestResponseLogin();
        login->m_strUsername = "zoe";
        login->m_strPortal = "https://portal.test";
        login->SetResponse(TW_RESPONSE_TYPE_FAILURE);
        login->SetErrorSubcode(4);
        return login;
    }

    TWFakeKCP *bridge = nullptr;
    StoredProxy stored;
    // Declared after `bridge` and `stored`, so it is destroyed before them even without TearDown;
    // the script refers to `stored` through the fixture.
    std::unique_ptr<TWController> controller;
};

TEST_F(ControllerDialogs, TheProxyWindowShowsTheStoredCredentialsAndKeepsWhatAFailedSetTyped) {
    // The QPointer lets the end of the test ask whether the sign-in still exists without touching
    // a deleted object.
    QPointer<TWRequestResponseLogin> login = FailedLogin();
    controller->ShowWebProxyWindow(login.data());
    ASSERT_NE(Window(), nullptr);
    EXPECT_TRUE(Window()->isVisible());
    // Not completed while the window is up.
    EXPECT_EQ(login->GetErrorSubcode(), 5);
    ASSERT_TRUE(WaitForStoredCredentials());
    // Exactly one read and no set: opening the window must not write credentials back.
    EXPECT_EQ(stored.operations, std::vector<int>{0});
    EXPECT_EQ(Window()->GetUsernameEdit()->text(), "proxy-user");
    EXPECT_EQ(Window()->GetPasswordEdit()->text(), "proxy-secret");
    EXPECT_EQ(Window()->GetPasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Window()->GetStatusLabel()->text(), TWWebProxyWindow::kStatusText);

    // With or without its spaces this is not the accepted name, so the script refuses it. The
    // spaces are there to show that the field is not tidied up after a refusal.
    Window()->GetUsernameEdit()->setText("  bob ");
    Window()->GetPasswordEdit()->setText("wrong");
    QTest::mouseClick(Window()->GetApplyButton(), Qt::LeftButton);
    // The first operation was the read on opening, the second is this set.
    ASSERT_TRUE(QTest::qWaitFor([this] { return stored.operations.size() == 2; }, 10000));
    // The count rises inside the script, before the response is handed on. Pending events are run
    // here so that the checks below look at the window after the refusal and not before it.
    QCoreApplication::processEvents();
    // Refused: the window stays with the text as typed; the sign-in is not released.
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(Window()->GetUsernameEdit()->text(), "  bob ");
    EXPECT_EQ(Window()->GetPasswordEdit()->text(), "wrong");
    ASSERT_FALSE(login.isNull());
    EXPECT_EQ(login->GetErrorSubcode(), 5);
    EXPECT_EQ(Sent(TW_REQUEST_TYPE_LOGIN), 0);
}

TEST_F(ControllerDialogs, AcceptedCredentialsSendTheSignInAgainAndCancelFailsItOnce) {
    struct Case {
        const char *name;
        const char *user;  // null: Cancel
        int loginsSent;
        bool loginDeleted;
    };
    // With "alice" the script accepts, one sign-in goes out and the request lives on. With a null
    // user the Cancel button is pressed, nothing is sent and the request is deleted.
    const std::vector<Case> cases = {
        {"accepted", "alice", 1, false},
        {"cancelled", nullptr, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TWRequestResponseLogin> login = FailedLogin();
        controller->ShowWebProxyWindow(login.data());
        // The spy can only be attached after ShowWebProxyWindow, since each round has a new
        // controller and its window does not exist before that call.
        QSignalSpy handedBack(Window(), &TWWebProxyWindow::WebProxyWindowDone);
        // Typing starts only once the first read has filled the fields, so that answer cannot land
        // on top of the typed name.
        ASSERT_TRUE(WaitForStoredCredentials());
        if (c.user != nullptr) {
            Window()->GetUsernameEdit()->setText(c.user);
            Window()->GetRememberMe()->setChecked(true);
            QTest::mouseClick(Window()->GetApplyButton(), Qt::LeftButton);
            // Apply closes the window only after the bridge has answered, so this needs a wait.
            // Cancel asks nobody, and its effects are checked straight after the click.
            ASSERT_TRUE(QTest::qWaitFor([this] { return !Window()->isVisible(); }, 10000));
        } else {
            QTest::mouseClick(Window()->GetCancelButton(), Qt::LeftButton);
        }
        EXPECT_FALSE(Window()->isVisible());
        EXPECT_EQ(handedBack.count(), 1);
        EXPECT_EQ(Sent(TW_REQUEST_TYPE_LOGIN), c.loginsSent);
        EXPECT_EQ(login.isNull(), c.loginDeleted);
        // Handed back once: the window no longer holds it, a later result marks nothing.
        EXPECT_EQ(Window()->GetRequest(), nullptr);
        // Each case needs its own controller and a request count starting at zero. The SetUp after
        // the last case is matched by the TearDown that the test framework runs itself.
        TearDown();
        SetUp();
    }
}

// Unlike a sign-in, a guest join is sent again even on Cancel. As the script keeps refusing it,
// each closing leads to a new join, a new refusal and the window once more.
TEST_F(ControllerDialogs, ARefusedGuestJoinIsSentAgainEachTimeTheWindowCloses) {
    int joins = 0;
    bridge->SetScript(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST, [&joins](TWRequestResponse *request) {
        ++joins;
        // The proxy keeps refusing.
        static_cast<TWRequestResponseJoinLinkAsGuest *>(request)->errorCode = 8;
        request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
        return true;
    });
    auto *refused = new TWRequestResponseJoinLinkAsGuest();
    refused->portalAddress = "https://portal.test";
    refused->roomKey = "Ab12";
    refused->guestName = "Zoe";
    refused->errorCode = 8;
    // The first refusal is handed straight to the controller and does not pass through the bridge,
    // so neither `joins` nor the final count of two includes it.
    controller->OnPlugInResponse(refused);
    ASSERT_NE(Window(), nullptr);
    ASSERT_NE(Window()->GetRequest(), nullptr);
    // The join carries its refusal in errorCode, which is 8. Its general subcode stays 0, whereas
    // a sign-in held by the window is marked with 5.
    EXPECT_EQ(Window()->GetRequest()->GetErrorSubcode(), 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Window()->isVisible());
        QTest::mouseClick(Window()->GetCancelButton(), Qt::LeftButton);
        // Sent again, refused again: the window is back with the new copy.
        ASSERT_TRUE(QTest::qWaitFor([&] { return joins == round && Window()->isVisible(); }, 10000));
        const auto *copy = qobject_cast<TWRequestResponseJoinLinkAsGuest *>(Window()->GetRequest());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->roomKey, "Ab12");
        EXPECT_EQ(copy->guestName, "Zoe");
    }
    EXPECT_EQ(Sent(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST), 2);
}

// Stands outside the fixture, so it sets and clears the remembered certificate itself. Each entry
// is a name and a serial separated by a line break, and only the name is matched against the
// remembered one.
TEST(TWSelectCertificate, ListsTheCertificatesAndSelectsTheOneChosenLast) {
    struct Case {
        const char *name;
        QStringList entries;
        QString remembered;
        int row;  // -1: none
        QString serial;
    };
    // For "Card A\n0123" and "Card B\n4567" with "Card B" remembered, row 1 is selected and the
    // label reads 4567. With nothing remembered, or a name that is no longer listed, row 0 is
    // taken. An empty list selects nothing and leaves Continue disabled.
    const std::vector<Case> cases = {
        {"empty", {}, "", -1, ""},
        {"remembered", {"Card A\n0123", "Card B\n4567"}, "Card B", 1, "4567"},
        {"nothing remembered", {"Card A\n0123", "Card B\n4567"}, "", 0, "0123"},
        {"remembered one gone", {"Card A\n0123"}, "Card B", 0, "0123"},
        {"no serial", {"Only a name"}, "", 0, ""},
        {"same name twice: the later", {"Card\n1", "Card\n2"}, "Card", 1, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TWApplication::SetConfig("general", "LastCertificate", c.remembered.isEmpty() ? QVariant() : c.remembered);
        // The sign-in is created for the window and not deleted by the test; the window holds it
        // until a choice is made.
        TWSelectCertificate window(nullptr, nullptr, new TWRequestResponseLogin());
        window.SetCertificates(c.entries);
        ASSERT_EQ(window.GetList()->count(), c.entries.size());
        // Qt keeps the selection and the current row apart, so both are checked: a current row
        // without a selection would not show the user what is chosen.
        EXPECT_EQ(window.GetList()->selectionModel()->hasSelection(), c.row >= 0);
        EXPECT_EQ(window.GetList()->currentRow(), c.row);
        EXPECT_EQ(window.GetContinueButton()->isEnabled(), c.row >= 0);
        EXPECT_EQ(window.GetSerialLabel()->text(), c.serial);
        // Wrapped in std::string to compare the characters; two plain char pointers would compare
        // addresses.
        if (c.name == std::string("no serial")) {
            EXPECT_EQ(window.GetList()->item(0)->text(), "Only a name");
        }
        // Clearing the selection does not by itself reset the current row. Continue and the serial
        // must therefore follow the selection, or an unselected certificate could still be used.
        window.GetList()->clearSelection();
        EXPECT_FALSE(window.GetContinueButton()->isEnabled());
        EXPECT_EQ(window.GetSerialLabel()->text(), "");
    }
    TWApplication::SetConfig("general", "LastCertificate", QVariant());
}

TEST_F(ControllerDialogs, ASmartCardSignInAsksForItsCertificateAndGoesOnWithTheChoice) {
    // Makes a sign-in with the smart card flag set but no certificate chosen yet, which is what
    // makes the controller ask before sending it.
    auto smartCard = [] {
        auto *login = new TWRequestResponseLogin();
        login->m_strUsername = "zoe";
        login->m_strPortal = "https://portal.test";
        login->m_bSmartCard = true;
        return login;
    };
    QPointer<TWRequestResponseLogin> first = smartCard();
    controller->OnRequest(first.data());
    // Held in a QPointer because the second sign-in destroys this window, and the test has to
    // notice that.
    QPointer<TWSelectCertificate> window = controller->GetSelectCertificate();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // This platform lists none: nothing to log in with.
    EXPECT_EQ(window->GetList()->count(), 0);
    EXPECT_FALSE(window->GetContinueButton()->isEnabled());
    // The sign-in is held back until a certificate is chosen.
    EXPECT_EQ(Sent(TW_REQUEST_TYPE_LOGIN), 0);

    // A second sign-in replaces the window; the sign-in it held goes with it.
    QPointer<TWRequestResponseLogin> second = smartCard();
    controller->OnRequest(second.data());
    // Checked without running the event loop: the old window and its sign-in must be gone by the
    // time OnRequest returns.
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(first.isNull());
    window = controller->GetSelectCertificate();
    ASSERT_NE(window, nullptr);

    // The list is filled by hand because the platform supplies no entries. Row 1 is then picked
    // because row 0 is the default, so the result can only come from the choice.
    window->SetCertificates({"Card A\n0123", "Card B\n4567"});
    window->GetList()->setCurrentRow(1);
    QSignalSpy sent(window.data(), &TWSelectCertificate::SendRequest);
    QTest::mouseClick(window->GetContinueButton(), Qt::LeftButton);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_FALSE(window->isVisible());
    // Only the name is remembered, without the serial, which is the form SetCertificates looks for
    // the next time.
    EXPECT_EQ(TWApplication::GetConfig("general", "LastCertificate").toString(), "Card B");
    EXPECT_EQ(Sent(TW_REQUEST_TYPE_LOGIN), 1);
    ASSERT_FALSE(second.isNull());  // the bridge holds it now
    EXPECT_TRUE(second->m_bSmartCardChosen);
    EXPECT_EQ(second->m_strCertificateId, "Card B");
    // The index is the row counted from zero, and the id above is the name part of that row's
    // entry.
    EXPECT_EQ(second->m_iCertificateIndex, 1);
    // Once sent, the sign-in no longer belongs to the window, so destroying the window later must
    // not take the request with it.
    EXPECT_EQ(window->GetLogin(), nullptr);
}

TEST_F(ControllerDialogs, ThePreferencesWindowIsMadeOnceAndComesBackRestored) {
    controller->ShowPreferencesWindow();
    TWPreferencesWindow *window = controller->GetPreferencesWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Form");
    // Without a parent it is a window of its own and not a part of another one.
    EXPECT_EQ(window->parentWidget(), nullptr);
    // Minimized first, so that the next call has to restore the existing window and not merely
    // find it shown.
    window->showMinimized();
    controller->OnShowPreferencesWindow();
    EXPECT_EQ(controller->GetPreferencesWindow(), window);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ControllerDialogs, TheLoggingKeysOpenTheirWindowsOrAskTheBridge) {
    struct Case {
        int operation;
        int logControlsSent;
        bool missedCallsShown;
    };
    // Only the settings key sends a log control request, and only the missed calls key puts up a
    // new missed calls window. The value 7 matches none of the handled keys and must have no
    // effect.
    const std::vector<Case> cases = {
        {TW_LOGGING_OPERATION_LOG_FILTER, 0, false},
        {TW_LOGGING_OPERATION_LOG_SETTINGS, 1, false},
        {TW_LOGGING_OPERATION_DEVELOPER_SETTINGS, 0, false},
        {TW_LOGGING_OPERATION_MISSED_CALLS, 0, true},
        {7, 0, false},
    };
    int operationSeen = -1;
    bridge->SetScript(TW_REQUEST_TYPE_LOG_CONTROL, [&operationSeen](TWRequestResponse *request) {
        operationSeen = static_cast<TWRequestResponseLogControl *>(request)->operation;
        return false;
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        const int before = Sent(TW_REQUEST_TYPE_LOG_CONTROL);
        // The missed calls window is replaced each time it is asked for, so a changed pointer is
        // the sign that the key was handled.
        TWMissedCalls *missedBefore = controller->GetMissedCalls();
        controller->OnLoggingEvent(TWLoggingOperation(c.operation));
        EXPECT_EQ(Sent(TW_REQUEST_TYPE_LOG_CONTROL) - before, c.logControlsSent);
        EXPECT_EQ(controller->GetMissedCalls() != missedBefore, c.missedCallsShown);
    }
    // Across the whole table one log control request went out, the one for the log settings, and
    // it carried operation 1.
    EXPECT_EQ(operationSeen, 1);
    ASSERT_NE(controller->GetLogFilterWindow(), nullptr);
    EXPECT_TRUE(controller->GetLogFilterWindow()->isVisible());
    ASSERT_NE(controller->GetMissedCalls(), nullptr);
    EXPECT_TRUE(controller->GetMissedCalls()->isVisible());

    // The configuration window's key reaches the same place.
    controller->ShowConfigurationWindow(-1);
    ASSERT_NE(controller->GetConfigurationWindow(), nullptr);
    TWMissedCalls *shown = controller->GetMissedCalls();
    // The signal is emitted directly, which tests the connection to the controller without
    // depending on how the window turns a key into it.
    emit controller->GetConfigurationWindow()->SigLogging(TW_LOGGING_OPERATION_MISSED_CALLS);
    EXPECT_NE(controller->GetMissedCalls(), shown);
    EXPECT_TRUE(controller->GetMissedCalls()->isVisible());
}

// Follows the statistics window through a whole cycle: enable, address and first reading on
// opening, a reading that fails, disable on hiding, and a restart when shown again. The script
// records each operation, so the order can be checked as well as the texts.
TEST_F(ControllerDialogs, TheStatisticsWindowReadsWhileShownAndShowsTheAnswers) {
    std::vector<int> operations;
    bool failReads = false;
    bridge->SetScript(TW_REQUEST_TYPE_GET_CALL_STATISTICS, [&](TWRequestResponse *request) {
        auto *s = static_cast<TWRequestResponseGetCallStatistics *>(request);
        operations.push_back(s->operation);
        s->SetResponse(failReads ? TW_RESPONSE_TYPE_FAILURE : TW_RESPONSE_TYPE_SUCCESS);
        if (s->operation == TW_STATISTICS_OPERATION_GET_SERVER_ADDRESS) {
            s->serverAddress = "127.0.0.5";
        } else if (s->operation == TW_STATISTICS_OPERATION_GET_STATISTICS && !failReads) {
            s->bandwidthSendVideoActual = 512;
            s->bandwidthReceiveTotalActual = 1800;
            s->videoSendMax = -1;
            s->videoWidth = 1280;
            s->videoHeight = 720;
            s->videoCaptureFps = 30;
            s->videoEncodeFps = 29;
            s->videoSendFps = 28;
            s->cpuPercent = 37;
            s->audioEchoCoupling = -99;
            auto *zoe = new TWParticipantStatistics();
            zoe->participantName = "Zoe";
            zoe->frameWidth = 640;
            zoe->frameHeight = 360;
            zoe->videoRxKbps = 700;
            s->AddPartcipant(zoe);
            auto *unnamed = new TWParticipantStatistics();
            unnamed->participantUri = "sip:7@portal.test";
            s->AddPartcipant(unnamed);
            // A null entry is added on purpose: it still takes a place in the list and must give a
            // row without bringing the window down.
            s->AddPartcipant(nullptr);
        }
        return true;
    });
    // Opened from the configuration window.
    controller->ShowConfigurationWindow(-1);
    emit controller->GetConfigurationWindow()->ShowStatistics();
    TWCallStatisticsWindow *window = controller->GetStatisticsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Conference Status");
    // The two texts come from two different requests, so each is waited for; the CPU figure alone
    // would not show that the address has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetValueLabel("cpuPercent")->text() == "37"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetValueLabel("serverAddress")->text() == "127.0.0.5"; }, 10000));
    // At least three and not exactly three, because the refresh timer may already have added
    // further readings. Only the opening order is compared.
    ASSERT_GE(operations.size(), 3u);
    EXPECT_EQ(std::vector<int>(operations.begin(), operations.begin() + 3),
              (std::vector<int>{TW_STATISTICS_OPERATION_ENABLE, TW_STATISTICS_OPERATION_GET_SERVER_ADDRESS,
                                TW_STATISTICS_OPERATION_GET_STATISTICS}));
    EXPECT_TRUE(window->GetRefreshTimer()->isActive());
    EXPECT_EQ(window->GetRefreshTimer()->interval(), TWCallStatisticsWindow::kRefreshMs);
    // Some rows join several fields: capture, encode and send rates of 30, 29 and 28 become "30 /
    // 29 / 28". An untouched field shows "0" and a maximum of -1 is shown as it is, while an echo
    // coupling of -99 becomes "--".
    const std::vector<std::pair<const char *, const char *>> shown = {
        {"bandwidthSendVideoActual", "512"}, {"bandwidthReceiveTotalActual", "1800"}, {"bandwidthSendAudioActual", "0"},
        {"videoSendMax", "-1"},              {"videoResolution", "1280 x 720"},       {"videoFps", "30 / 29 / 28"},
        {"audioEchoCoupling", "--"},
    };
    for (const auto &[field, text] : shown) {
        SCOPED_TRACE(field);
        ASSERT_NE(window->GetValueLabel(field), nullptr);
        EXPECT_EQ(window->GetValueLabel(field)->text(), text);
    }
    QTableWidget *table = window->GetParticipantsTable();
    // One row for each entry added: the named one, the unnamed one and the null one.
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "Zoe");
    EXPECT_EQ(table->item(0, 1)->text(), "640 x 360");
    EXPECT_EQ(table->item(0, 2)->text(), "700");
    // Without a name, its address; an empty entry, an empty row.
    EXPECT_EQ(table->item(1, 0)->text(), "sip:7@portal.test");
    EXPECT_EQ(table->item(2, 0)->text(), "");

    // A failed reading changes nothing shown.
    failReads = true;
    const size_t before = operations.size();
    window->Refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return operations.size() > before; }, 10000));
    // The script has seen the request, but the failed response may still be queued. It has to be
    // processed first, or the unchanged texts would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->GetValueLabel("cpuPercent")->text(), "37");
    EXPECT_EQ(table->rowCount(), 3);

    // Hidden: no more readings, collection off.
    window->hide();
    EXPECT_FALSE(window->GetRefreshTimer()->isActive());
    EXPECT_EQ(operations.back(), TW_STATISTICS_OPERATION_DISABLE);
    // Showing it again reuses the same window and starts the timer anew.
    controller->OnShowStatisticsWindow();
    EXPECT_EQ(controller->GetStatisticsWindow(), window);
    EXPECT_TRUE(window->GetRefreshTimer()->isActive());
}

TEST(TWRequestResponseGetCallStatistics, ParticipantsBelongToTheListAndOutOfRangeIsNull) {
    TWRequestResponseGetCallStatistics fresh;
    EXPECT_EQ(fresh.GetRequestType(), TW_REQUEST_TYPE_GET_CALL_STATISTICS);
    EXPECT_EQ(fresh.operation, TW_STATISTICS_OPERATION_GET_STATISTICS);
    EXPECT_EQ(fresh.GetNumberOfParticipants(), 0);
    EXPECT_EQ(fresh.bandwidthSendTotalActual, 0u);
    EXPECT_EQ(fresh.audioEchoCoupling, 0);
    TWRequestResponseGetCallStatistics statistics(TW_STATISTICS_OPERATION_DISABLE);
    EXPECT_EQ(statistics.operation, TW_STATISTICS_OPERATION_DISABLE);
    // The participant is handed over to the list; the test does not delete it.
    statistics.AddPartcipant(new TWParticipantStatistics());
    statistics.AddPartcipant(nullptr);
    EXPECT_EQ(statistics.GetNumberOfParticipants(), 2);
    EXPECT_NE(statistics.GetParticipant(0), nullptr);
    // Null here because a null entry was stored at index 1, and null below because index 2 is past
    // the end. A caller cannot tell the two apart by the pointer, only by the count.
    EXPECT_EQ(statistics.GetParticipant(1), nullptr);
    EXPECT_EQ(statistics.GetParticipant(2), nullptr);
    // The largest 32-bit index would turn into -1 if converted to a signed int, so this also
    // covers a bounds check that looks only at the upper end.
    EXPECT_EQ(statistics.GetParticipant(0xffffffffu), nullptr);
}

TEST_F(ControllerDialogs, TheLogFilterIsSentAsTypedAndCancelSendsNothing) {
    std::vector<std::pair<int, QString>> seen;
    bridge->SetScript(TW_REQUEST_TYPE_LOG_CONTROL, [&seen](TWRequestResponse *request) {
        auto *control = static_cast<TWRequestResponseLogControl *>(request);
        // Operation and filter are recorded together, and returning false leaves the request
        // without a response. The window must therefore close on the click and not wait for an
        // answer.
        seen.emplace_back(control->operation, control->filter);
        return false;
    });
    controller->OnLoggingEvent(TW_LOGGING_OPERATION_LOG_FILTER);
    TWConfigureLogStringWindow *window = controller->GetLogFilterWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Log Filter");
    struct Step {
        const char *typed;
        bool apply;
    };
    // An empty filter is a valid one and is sent, and surrounding spaces are kept. Only the
    // cancelled third step must leave no trace in `seen`.
    const std::vector<Step> steps = {{"", true}, {"  DEBUG@AppGui ", true}, {"ignored", false}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.typed);
        // In the first step the window is already open from the logging event, in the later ones
        // it was hidden by the previous click. Both ways must lead to the same window.
        controller->ShowLogFilter();
        EXPECT_EQ(controller->GetLogFilterWindow(), window);
        ASSERT_TRUE(window->isVisible());
        window->GetEdit()->setText(step.typed);
        QTest::mouseClick(step.apply ? window->GetApplyButton() : window->GetCancelButton(), Qt::LeftButton);
        EXPECT_FALSE(window->isVisible());
    }
    const std::vector<std::pair<int, QString>> expected = {{0, ""}, {0, "  DEBUG@AppGui "}};
    EXPECT_EQ(seen, expected);
    // Kept for the next opening.
    controller->ShowLogFilter();
    // Even the text of the cancelled step is still there, since Cancel hides the window without
    // resetting the field.
    EXPECT_EQ(window->GetEdit()->text(), "ignored");
}

}  // namespace
