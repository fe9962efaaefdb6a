// The controller's own windows: the network-loss warning (when it shows, once,
// dismissed and shown again), the SAML sign-in page's certificate rule (a
// self-signed certificate refused and logged, the same one trusted through
// the bundle accepted), the SAML addresses it refuses to open, the base of
// the windows that follow the controller's states and language, and the guest
// link held over a restart (its saved form, joined at start-up while recent);
// the call set-up windows: joining, room PIN, incoming call, missed calls, and my
// participant URI in attendee lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QCheckBox>
#include <QTimer>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/CallWindow/TWCallWindow.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Widgets/TWControlledWindowWidget.h"
#include "source/Controller/TWControllerWindows.h"
#include "source/Rooms/TWContactPinEntryWindow.h"
#include "source/Windows/TWIncomingCallWindow.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Windows/TWMissedCalls.h"
#include "source/Requests/TWRequestResponseAcceptOrDeclineCall.h"
#include "source/Requests/TWRequestResponseGetAttendeesList.h"
#include "source/Requests/TWRequestResponseIncomingCall.h"
#include "source/Windows/TWWorkingIndicationAndCancelWindow.h"
#include "source/Windows/TWCheckBoxMessage.h"
#include "source/Configuration/TWConfigurationWindow.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Contacts/TWFavoritesWindow.h"
#include "source/Login/TWLoggingInWindow.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Requests/TWRequestResponseInviteContent.h"
#include "source/Requests/TWRequestResponseLeaveConference.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseUserMessage.h"
#include "source/Rooms/TWRoomLinkAsGuest.h"
#include "source/Windows/TWStatusWindow.h"
#include "source/Requests/TWRequestResponseBackendConnectivityStatusChange.h"
#include "source/Windows/TWKioskDeviceWarningWindow.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWFakeLog.h"

namespace {

// A window that records what its overrides saw (argument and member).
class RecordingWindow : public TWControlledWindowWidget {
  public:
    using TWControlledWindowWidget::TWControlledWindowWidget;
    // Pairs of the argument and the base's member at the moment of the call. Equal halves, as the
    // test expects, mean the base stores the new state before it calls the override, so an
    // override may read either one.
    std::vector<std::pair<int, int>> portal;
    std::vector<std::pair<int, int>> action;
    int localized = 0;

  protected:
    void PortalStateChanged(TWControllerPortalState state) override { portal.emplace_back(state, portalState); }
    void ActionStateChanged(TWControllerActionState state) override { action.emplace_back(state, actionState); }
    void LocalizeUI() override { ++localized; }
};

// Checks three things in turn: states taken over at construction, states followed afterwards in
// step with the controller, and the defaults of a window that has no controller.
TEST(TWControlledWindowWidget, FollowsTheControllersStatesAndLanguage) {
    TalvoClientFakeReset();
    TWController controller(new TWFakeKCP());
    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    controller.SetActionState(TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
    // Built during a call: the states are there before any signal.
    RecordingWindow window(nullptr, &controller);
    // Read through the getters because the recording lists cannot show it: a virtual call made
    // while the base is being constructed does not reach the derived class's override.
    EXPECT_EQ(window.GetWindowActionState(), TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
    EXPECT_EQ(window.GetWindowPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    EXPECT_EQ(window.GetController(), &controller);
    EXPECT_EQ(window.GetCurrentLanguage(), controller.GetCurrentLanguage().language);
    // Away and back again, since the portal state is already LOGGED_IN here. The two changes must
    // arrive as two entries in this order.
    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    const std::vector<std::pair<int, int>> portal = {
        {TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE},
        {TW_CONTROLLER_PORTAL_STATE_LOGGED_IN, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN}};
    EXPECT_EQ(window.portal, portal);
    controller.SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    const std::vector<std::pair<int, int>> action = {
        {TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN}};
    // One entry, although the controller has had two action states: IN_MY_ROOM was set before the
    // window existed and is not replayed to the override.
    EXPECT_EQ(window.action, action);
    // The controller connects its language signal; every emission localizes, even the same language.
    QObject::connect(&controller, &TWController::LanguageChanged, &window, &RecordingWindow::OnLanguageChanged);
    emit controller.LanguageChanged(TWLanguage(2));
    emit controller.LanguageChanged(TWLanguage(2));
    EXPECT_EQ(window.localized, 2);

    // Without a controller there is nothing to copy from, so the getters must fall back to
    // language 0, no portal state and the idle action state, and construction must cope with null.
    RecordingWindow alone(nullptr, nullptr);
    EXPECT_EQ(alone.GetCurrentLanguage(), 0);
    EXPECT_EQ(alone.GetWindowPortalState(), TW_CONTROLLER_PORTAL_STATE_NONE);
    EXPECT_EQ(alone.GetWindowActionState(), TW_CONTROLLER_ACTION_STATE_IDLE);
}

// Fixes the saved form's field order, which a link written before a restart depends on: address,
// key, PIN, name, versionChecked, time, instantShare, then mute flags for microphone, camera and
// speaker. Moving a field would make links already saved read back wrongly.
TEST(TWRequestResponseJoinLinkAsGuest, SavedFormRoundTrip) {
    TWRequestResponseJoinLinkAsGuest link;
    link.portalAddress = "https://portal.test";
    link.roomKey = "Ab12";
    link.roomPin = "4321";
    // The name holds a "%1" on purpose. If the saved form were put together by chained
    // QString::arg calls with the name filled in early, a later value would land inside the name.
    link.guestName = "Zoe 50%1";
    link.muteMicrophone = true;
    link.muteSpeaker = true;
    const QString saved = *link.GetString();
    const QStringList parts = saved.split(';');
    // An ASSERT, because the lines below index up to part 5 and a shorter list would be read out
    // of range.
    ASSERT_EQ(parts.size(), 10);
    // The PIN "4321" was set above, yet the third part is empty: its place is kept so that the
    // later parts do not shift, but the value is left out.
    EXPECT_EQ(parts.mid(0, 5), (QStringList{"https://portal.test", "Ab12", "", "Zoe 50%1", "0"}));
    EXPECT_TRUE(QDateTime::fromString(parts[5], Qt::TextDate).isValid());
    // Parts 6 to 9. The microphone is the second of them and the speaker the fourth, so "0;1;0;1"
    // is what muting these two and not the camera gives.
    EXPECT_EQ(parts.mid(6), (QStringList{"0", "1", "0", "1"}));
    const TWRequestResponseJoinLinkAsGuest back(saved);
    EXPECT_EQ(back.portalAddress, link.portalAddress);
    EXPECT_EQ(back.roomKey, link.roomKey);
    EXPECT_TRUE(back.roomPin.isEmpty());  // never saved
    EXPECT_EQ(back.guestName, link.guestName);
    // The time comes back as the text that was saved, not parsed and formatted anew, so it can be
    // compared as a string.
    EXPECT_EQ(back.timeStamp, parts[5]);
    EXPECT_TRUE(back.muteMicrophone && back.muteSpeaker);
    EXPECT_FALSE(back.muteCamera || back.instantShare || back.versionChecked);
    // Two parts: the rest keeps its defaults; a flag of 2 is set, text is not.
    const TWRequestResponseJoinLinkAsGuest shortForm("https://p;key");
    EXPECT_EQ(shortForm.roomKey, "key");
    EXPECT_TRUE(shortForm.guestName.isEmpty());
    EXPECT_FALSE(shortForm.muteSpeaker);
    // Eleven parts, one more than the form has: the surplus is ignored. Part 4 is "2" and counts
    // as set, part 6 is "x" and counts as not set, part 7 is "1" and mutes the microphone.
    const TWRequestResponseJoinLinkAsGuest flags("p;k;;n;2;t;x;1;0;0;extra");
    EXPECT_TRUE(flags.versionChecked);
    EXPECT_FALSE(flags.instantShare);
    EXPECT_TRUE(flags.muteMicrophone);
}

// Writes a saved link with a chosen time into the settings, starts a controller and looks at
// whether a join request reached the bridge. 61 minutes is in the table because a check on the
// minute part alone would see an age of 1 and join.
TEST(TWController, AGuestLinkHeldOverARestartIsJoinedOnlyWhileRecent) {
    // Taken once for the whole table, so the real age at start-up is the listed one plus the time
    // the test has run. That is why the joined row uses 5:30, with half a minute to spare, while
    // 6:00 can only get older.
    const QDateTime now = QDateTime::currentDateTime();
    // Qt::TextDate matches the form the link itself is saved in. It has whole seconds only, so a
    // stamp can look up to a second older than asked. A negative argument gives a time in the
    // future.
    const auto stamp = [&now](qint64 secondsAgo) { return now.addSecs(-secondsAgo).toString(Qt::TextDate); };
    const struct {
        const char *name;
        QString timeStamp;
        bool joined;
    } cases[] = {
        {"just written", stamp(0), true},
        {"five minutes", stamp(5 * 60 + 30), true},
        {"six minutes", stamp(6 * 60), false},
        {"an hour and a minute", stamp(61 * 60), false},  // never by the minutes past the hour
        {"to come", stamp(-120), false},
        {"no time", QString(), false},
        {"unreadable time", "yesterday-ish", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TalvoClientFakeReset();
        {
            // The lock has a block of its own so that it is released before the controller starts;
            // it guards the shared settings object, not the start-up.
            std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
            // Ten parts in the saved order, with the time as part 5 and the microphone flag set.
            // For the "no time" row the time is empty but its separators stay, so the flags keep
            // their places.
            TWApplication::GetSettingsPtr()->setValue(
                "LinkOnRestart", QString("https://portal.test;Ab12;;Zoe;0;%1;0;1;0;0").arg(c.timeStamp));
        }
        // The raw pointer is kept to read the bridge's records after start-up. It is handed to the
        // controller and the test does not delete it.
        auto *bridge = new TWFakeKCP();
        TWController controller(bridge);
        controller.StartUp();
        const TWRequestResponseJoinLinkAsGuest *joined = nullptr;
        // The join request is looked for by its type before the cast, as the bridge keeps requests
        // of other classes too. The pointer found is borrowed from the kept entry and is valid
        // only as long as the bridge keeps it.
        for (const auto &kept : bridge->Kept()) {
            if (kept->GetRequestType() == TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST) {
                joined = static_cast<const TWRequestResponseJoinLinkAsGuest *>(kept.get());
            }
        }
        EXPECT_EQ(joined != nullptr, c.joined);
        if (joined != nullptr) {
            EXPECT_EQ(joined->roomKey, "Ab12");
            EXPECT_EQ(joined->guestName, "Zoe");
            EXPECT_TRUE(joined->muteMicrophone);
        }
        // Expected in all rows, joined or not: the pending link is logged before its age decides
        // anything the test can see.
        EXPECT_TRUE(TWFakeLogHas("Pending guest room link=https://portal.test;Ab12"));
        // Read once: cleared either way.
        std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
        // An absent key would read as an empty string too, so this holds whether the entry is
        // blanked or removed. What matters is that a second start finds no link to join.
        EXPECT_EQ(TWApplication::GetSettingsPtr()->value("LinkOnRestart").toString(), "");
    }
}

class ControllerWindows : public ::testing::Test {
  protected:
    // Timings and the fake client are reset before the controller is built, so it starts from
    // defaults and not from what an earlier test left. The language is loaded first because the
    // tests compare English texts.
    void SetUp() override {
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWApplication::LoadLanguage("en");
        controller = std::make_unique<TWController>(new TWFakeKCP());
    }
    void TearDown() override { controller.reset(); }
    // Asks the controller's windows afresh on each call, so it turns null as soon as the warning
    // is dismissed, even while the widget itself still waits to be deleted.
    TWKioskDeviceWarningWindow *Warning() const { return controller->GetWindows()->GetNetworkLossWarning(); }

    std::unique_ptr<TWController> controller;
};

// Runs the trigger for pairs of portal and action state. Both must agree: the portal state has to
// be a loss still going on, and the user must not be in a call. Joining a room does not yet count
// as being in a call.
TEST_F(ControllerWindows, NetworkLossWarningShowsOnlyForALossOutsideACall) {
    struct Case {
        TWControllerPortalState portal;
        TWControllerActionState action;
        bool shown;
    };
    const std::vector<Case> cases = {
        {TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, true},
        {TW_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, true},
        {TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, false},
        {TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, false},
        {TW_CONTROLLER_PORTAL_STATE_LOGGED_IN, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, false},
        {TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, TW_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL, false},
        {TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, TW_CONTROLLER_ACTION_STATE_JOINING_ROOM, true},
    };
    for (const Case &c : cases) {
        // A controller per row rather than the fixture's, so that a warning opened by one row
        // cannot be mistaken for the next row's.
        TWController built(new TWFakeKCP());
        TalvoClientFakeReset();
        // Both states must be set before the trigger, which decides from the states it finds at
        // that moment.
        built.GetLogin()->SetPortalState(c.portal);
        built.SetActionState(c.action);
        built.OnTriggerNetworkLossWindow();
        TWKioskDeviceWarningWindow *warning = built.GetWindows()->GetNetworkLossWarning();
        EXPECT_EQ(warning != nullptr, c.shown) << c.portal << " " << c.action;
        // Checked in both directions: the line must appear for the direct call and be absent
        // otherwise. The last row follows the in-call row, so it also shows that the earlier line
        // is not still in the log.
        EXPECT_EQ(TWFakeLogHas("I am in call and therefore I cant lose connectivity"),
                  c.action == TW_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL);
        if (warning != nullptr) {
            EXPECT_TRUE(warning->isVisible());
            EXPECT_EQ(warning->GetText(), "Network connection lost. Quor will attempt to reconnect…");
            EXPECT_EQ(warning->GetButton()->text(), "OK");
        }
    }
}

TEST_F(ControllerWindows, NetworkLossWarningOnceThenAgainAfterItsDismissal) {
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
    controller->OnTriggerNetworkLossWindow();
    // A QPointer becomes null when the widget is destroyed, which lets the test tell dismissed
    // (the getter is null) from deleted (this pointer is null).
    QPointer<TWKioskDeviceWarningWindow> first = Warning();
    ASSERT_NE(first, nullptr);
    // A second loss while it is up changes nothing.
    controller->OnTriggerNetworkLossWindow();
    EXPECT_EQ(Warning(), first.data());
    // Its button dismisses it: hidden, then deleted.
    first->GetButton()->click();
    // The controller forgets the window during the click, before it is destroyed. That is why the
    // next line may still use the pointer, and why a new loss can open a new window at once.
    EXPECT_EQ(Warning(), nullptr);
    EXPECT_FALSE(first->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 20000));
    // The next loss warns again; the user cannot close it, only dismiss it.
    controller->OnTriggerNetworkLossWindow();
    QPointer<TWKioskDeviceWarningWindow> second = Warning();
    ASSERT_NE(second, nullptr);
    // A close request from the user must leave the window both visible and known to the
    // controller; otherwise the warning could vanish while the network is still gone.
    second->close();
    EXPECT_EQ(Warning(), second.data());
    EXPECT_TRUE(second->isVisible());
    second->GetButton()->click();
    EXPECT_EQ(Warning(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 20000));
}

// Drives the warning through the bridge's connectivity message instead of calling the trigger
// directly, so the delay timer between message and window is part of what is tested.
TEST_F(ControllerWindows, BackendLossWarnsAfterTheShortenedDelay) {
    TWControllerTimingGet().networkLossWarningMs = 10;
    QWidget active;
    active.show();
    QApplication::setActiveWindow(&active);
    // Activation is carried out by the window system and arrives as an event, so the test waits
    // for it and does not rely on setActiveWindow having taken effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &active; }, 20000));
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    auto *lost = new TWRequestResponseBackendConnectivityStatusChange();
    // Status 0 here and status 1 further down are both expected to end in a warning.
    lost->connectivityStatus = 0;
    controller->OnPlugInResponse(lost);
    // The message only starts the delay; the window can appear no earlier than when the event loop
    // runs the timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Warning() != nullptr; }, 20000));
    // Signed in again: the warning can come back on the next loss.
    Warning()->GetButton()->click();
    // The portal state is put back to signed in before the second message, so that it starts from
    // the same state as the first.
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    auto *again = new TWRequestResponseBackendConnectivityStatusChange();
    again->connectivityStatus = 1;
    controller->OnPlugInResponse(again);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Warning() != nullptr; }, 20000));
}

// A certificate for "localhost" made by openssl: self-signed, its own CA.
QList<QSslCertificate> MakeLocalhostCertificate(const QTemporaryDir &dir) {
    // Yields an empty list when openssl is not found or wrote no certificate, and the caller's
    // check for exactly one entry then stops the test. The files live in the caller's temporary
    // folder and go away with it.
    const QString openssl = QString::fromStdString(KelTestFindProgram("openssl"));
    if (openssl.isEmpty()) {
        return {};
    }
    const QString pem = dir.filePath("cert.pem");
    // "-nodes" leaves the key unencrypted so that openssl does not stop to ask for a passphrase.
    // The alternative name is given as well as the subject because host names are matched against
    // it; it names localhost and no IP address.
    QProcess::execute(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                                "-addext", "subjectAltName=DNS:localhost", "-keyout", dir.filePath("key.pem"), "-out",
                                pem});
    return QSslCertificate::fromPath(pem);
}

// Calls the certificate rule directly with an error text, an address and a chain; no server is
// run. A certificate is accepted when three things hold together: the bundle trusts the chain, the
// error can be overridden, and the host matches.
TEST_F(ControllerWindows, SamlCertificateErrorsAreRefusedUnlessTheBundleTrustsTheChain) {
    QTemporaryDir dir;
    const QList<QSslCertificate> chain = MakeLocalhostCertificate(dir);
    ASSERT_EQ(chain.size(), 1);
    const QUrl page("https://localhost:8443/sso");
    // Kept because the default configuration belongs to the whole process: without putting it
    // back, later tests would run with this test's bundle.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    struct Case {
        const char *name;
        bool trusted;
        bool overridable;
        const char *host;
        bool accepted;
    };
    // The first row lacks trust, the third the right host, the fourth permission to override. Only
    // the second row has all three, so each refusal can be put down to one missing condition.
    const std::vector<Case> cases = {
        {"self-signed", false, true, "localhost", false},
        {"in the bundle", true, true, "localhost", true},
        {"in the bundle, another host", true, true, "127.0.0.1", false},
        {"in the bundle, not overridable", true, false, "localhost", false},
    };
    for (const Case &c : cases) {
        // The bundle alone: the system's list would add nothing here but time.
        // Qt's verification reads the whole system certificate folder on every
        // call while it loads root certificates on demand (seconds a call under
        // the sanitizers); a default list set outright ends that for the process.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QSslSocket::setDefaultCaCertificates(c.trusted ? chain : QList<QSslCertificate>());
        QT_WARNING_POP
        QSslConfiguration configuration = original;
        // Starts from a copy of the original on each round, so one row's bundle does not carry
        // over. An empty list stands for a bundle that trusts nothing.
        configuration.setCaCertificates(c.trusted ? chain : QList<QSslCertificate>());
        QSslConfiguration::setDefaultConfiguration(configuration);
        TalvoClientFakeReset();
        QUrl url = page;
        url.setHost(c.host);
        EXPECT_EQ(TWControllerWindows::AcceptCertificateError("The certificate is self-signed", url, c.overridable,
                                                              chain),
                  c.accepted)
            << c.name;
        // The log line is expected for accepted certificates as well as refused ones, with the
        // full address, so an accepted error still leaves a trace.
        EXPECT_TRUE(
            TWFakeLogHas(("****SSl error**** The certificate is self-signed for " + url.toString()).toStdString()))
            << c.name;
    }
    // The loop uses EXPECT and not ASSERT, so a failing row does not leave the test early and skip
    // this line.
    QSslConfiguration::setDefaultConfiguration(original);
    // Without a chain there is nothing to verify, so the answer is no even for an error that may
    // be overridden.
    EXPECT_FALSE(TWControllerWindows::AcceptCertificateError("no chain", page, true, {}));
}

TEST_F(ControllerWindows, SamlPageOpensOnlyWhenEnabledAndOnAWebAddress) {
    struct Case {
        const char *method;  // null: absent
        const char *url;
        bool opened;
    };
    // All of these rows are refusals: no method, another method, or a SAML method with an address
    // that is not a usable web address. The last one has the right scheme but no host, so checking
    // the scheme alone is not enough.
    const std::vector<Case> cases = {
        {nullptr, "https://sso.example.test", false},
        {"password", "https://sso.example.test", false},
        {"SAML", "file:///etc/passwd", false},
        {"SAML", "javascript:alert(1)", false},
        {"saml", "https://", false},
    };
    for (const Case &c : cases) {
        {
            std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
            // Removed before each row. Otherwise the null row would not mean absent whenever an
            // earlier run or test had left a method in the settings.
            TWApplication::GetSettingsPtr()->remove("external/AuthenticationMethod");
        }
        if (c.method != nullptr) {
            TWApplication::SetConfig("external", "AuthenticationMethod", c.method);
        }
        TWApplication::SetConfig("external", "SAMLAuthenticationUrl", c.url);
        EXPECT_EQ(controller->GetWindows()->ShowSamlWindow(TWCustomizationManagerDefs::SamlUrlLogin, true), c.opened)
            << c.url;
        // Besides returning false, a refused call must not leave a window behind, not even a
        // hidden one.
        EXPECT_EQ(controller->GetWindows()->GetSamlWindow(), nullptr) << c.url;
    }
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    // Removing the group name takes all keys below it, both the method and the address, so later
    // tests do not start with SAML switched on.
    TWApplication::GetSettingsPtr()->remove("external");
}

}  // namespace

// The call set-up windows on the fake bridge, which records the requests and
// the accept-or-decline answers.
class CallSetUp : public ::testing::Test {
  protected:
    // The order counts: the timings are reset before the delay is shortened, or the reset would
    // undo it, and the stored list of missed calls is emptied before the controller exists, since
    // settings outlive a single test.
    void SetUp() override {
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWApplication::LoadLanguage("en");
        TWApplication::SetConfig("TWMissedCalls", "missedcalls", QString());
        TWIncomingCallWindow::SetClockForTesting(&FixedClock);
        // A join left alone is cancelled at once; only an event loop lets it.
        TWControllerTimingGet().transitionalMs = 20;
        bridge = new TWFakeKCP();
        // The script catches each accept-or-decline request and notes its decline flag, so the
        // tests can check both what was answered and how often. It uses the fixture through
        // "this", so the fixture must outlive the bridge.
        bridge->SetScript(TW_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL, [this](TWRequestResponse *request) {
            answers.push_back(static_cast<TWRequestResponseAcceptOrDeclineCall *>(request)->decline);
            return false;
        });
        controller = std::make_unique<TWController>(bridge);
        controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    }
    // The controller goes first, while the fixed clock and the short delays are still in place, so
    // nothing it owns can run with a mixture of test and default settings.
    void TearDown() override {
        controller.reset();
        TWIncomingCallWindow::SetClockForTesting(nullptr);
        TWControllerTimingReset();
    }
    // A fixed moment makes the stamps predictable: 15:05 appears as "3:05PM" in the missed-calls
    // list. An afternoon time is needed to tell a 12-hour clock from a 24-hour one.
    static QDateTime FixedClock() { return QDateTime(QDate(2026, 12, 16), QTime(15, 5)); }
    // Carries out pending deleteLater calls at once, without running the event loop and so without
    // letting timers fire. A QPointer to a window released that way stays set until this is
    // called.
    static void DeleteLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Sends the controller a ringing call (notification 1). The request is handed over and not
    // deleted here. With auto-answer on, the call has been answered by the time this returns.
    void Ring(const QString &caller, bool direct) {
        auto *call = new TWRequestResponseIncomingCall();
        call->callNotification = 1;
        call->callerName = caller;
        call->directCall = direct;
        controller->OnRequest(call);
    }
    // Ends the call that is ringing. No caller name is set, so a text or row that names the caller
    // afterwards must have kept the name from the ring.
    void End(int notification, int endReason) {
        auto *call = new TWRequestResponseIncomingCall();
        call->callNotification = notification;
        call->endReason = endReason;
        controller->OnRequest(call);
    }
    // Counts since the bridge was built, not since the last look. A test that loops over cases
    // takes the count beforehand and compares the difference.
    int Sent(int type) const {
        int count = 0;
        for (const auto &request : bridge->Requests()) {
            count += request.type == type ? 1 : 0;
        }
        return count;
    }
    // The rows' texts from top to bottom, so that comparing the list checks the order as well as
    // the content.
    static QStringList Rows(TWMissedCalls *window) {
        QStringList rows;
        for (int i = 0; i < window->GetList()->count(); ++i) {
            rows << window->GetList()->item(i)->text();
        }
        return rows;
    }

    TWFakeKCP *bridge = nullptr;
    // One entry per answer sent, 0 for accept and 1 for decline. An empty list means the user's
    // side has sent no answer.
    std::vector<int> answers;
    std::unique_ptr<TWController> controller;
};

// Goes through the four ways a join can finish with one controller. A cancel request may be sent
// only when this side gives up, by button or by timeout; a conference that became active or ended
// by itself needs none.
TEST_F(CallSetUp, TheJoiningWindowShowsWhileAConferenceFormsAndGoesWithTheJoin) {
    enum class End { Active, CancelButton, Timeout, Ended };
    struct Case {
        const char *name;
        End end;
        int cancels;
        TWControllerActionState after;
    };
    for (const Case &c : {Case{"active", End::Active, 0, TW_CONTROLLER_ACTION_STATE_IN_ROOM},
                          Case{"cancel", End::CancelButton, 1, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
                          Case{"timeout", End::Timeout, 1, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
                          Case{"ended", End::Ended, 0, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN}}) {
        SCOPED_TRACE(c.name);
        // The bridge's records grow over the rows, so without this baseline the timeout row would
        // also count the cancel sent by the button row.
        const int cancelsBefore = Sent(TW_REQUEST_TYPE_CANCEL_CONFERENCE);
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
        controller->OnConferenceForming(3);
        // Watches the widget itself, so that the checks below can tell the controller letting go
        // of the window from the window really being destroyed.
        QPointer<TWWorkingIndicationAndCancelWindow> joining = controller->GetJoiningWindow();
        ASSERT_TRUE(joining);
        EXPECT_TRUE(joining->isVisible());
        EXPECT_EQ(joining->GetMessageText(), QString::fromUtf8("Joining…"));
        EXPECT_EQ(joining->GetButton()->text(), "Cancel");
        EXPECT_TRUE(joining->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(joining->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(joining->IsTurning());
        if (c.end == End::CancelButton) {
            QDir().mkpath("shots");
            joining->grab().save("shots/TWWorkingIndicationAndCancelWindow.png");
        }
        switch (c.end) {
            case End::Active:
                controller->OnConferenceActive("Room 7", false);
                break;
            case End::CancelButton: {
                // Every press is reported; the controller acts on the first.
                QSignalSpy clicks(joining.data(), &TWWorkingIndicationAndCancelWindow::ButtonClicked);
                // The click is handled before this returns, so the controller has already sent its
                // cancel and dropped the window. The spy can still be read since the window is
                // only marked for deletion.
                QTest::mouseClick(joining->GetButton(), Qt::LeftButton);
                EXPECT_EQ(clicks.count(), 1);
                break;
            }
            case End::Timeout:
                // Waiting runs the event loop, which lets the 20 ms delay from SetUp expire. The
                // 60 seconds are only an upper limit for slow machines.
                ASSERT_TRUE(QTest::qWaitFor([&] { return controller->GetJoiningWindow() == nullptr; }, 60000));
                break;
            case End::Ended: {
                controller->OnConferenceEnded(false);
                break;
            }
        }
        // Checked before the deferred deletions run: the controller must let go of the window in
        // the same step that ends the join, not when the widget is destroyed.
        EXPECT_EQ(controller->GetJoiningWindow(), nullptr);
        DeleteLater();
        EXPECT_FALSE(joining);
        EXPECT_EQ(controller->GetActionState(), c.after);
        EXPECT_EQ(Sent(TW_REQUEST_TYPE_CANCEL_CONFERENCE) - cancelsBefore, c.cancels);
        // A row that became active leaves a call window behind. It is hidden so that it does not
        // cover the following rows' windows; in rows before any call there is none, hence the null
        // check.
        if (controller->GetCallWindow() != nullptr) {
            controller->GetCallWindow()->hide();
        }
        // The active row ends in IN_ROOM, so the state is put back by hand for the next row to
        // start from the same place.
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    }
}

// The rule under test is one ring, one answer. Closing a ringing window counts as declining, but
// closing it after an answer must not add a second one.
TEST_F(CallSetUp, AnIncomingCallIsAnsweredOnceWhateverTheUserDoes) {
    enum class Act { Answer, Decline, CloseRinging, AnswerThenClose, AutoAnswer };
    struct Case {
        const char *name;
        Act act;
        std::vector<int> answers;  // 0 accept, 1 decline
        TWIncomingCallWindowMode mode;
        TWControllerActionState after;
    };
    for (const Case &c :
         {Case{"answer", Act::Answer, {0}, TW_INCOMING_CALL_WINDOW_MODE_ACCEPTED, TW_CONTROLLER_ACTION_STATE_INCOMING_CALL},
          Case{"decline", Act::Decline, {1}, TW_INCOMING_CALL_WINDOW_MODE_DECLINED, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
          Case{"close", Act::CloseRinging, {1}, TW_INCOMING_CALL_WINDOW_MODE_DECLINED,
               TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
          Case{"answer, close", Act::AnswerThenClose, {0}, TW_INCOMING_CALL_WINDOW_MODE_ACCEPTED,
               TW_CONTROLLER_ACTION_STATE_INCOMING_CALL},
          Case{"auto-answer", Act::AutoAnswer, {0}, TW_INCOMING_CALL_WINDOW_MODE_ACCEPTED,
               TW_CONTROLLER_ACTION_STATE_INCOMING_CALL}}) {
        SCOPED_TRACE(c.name);
        answers.clear();
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        // Set before the ring because an automatic answer is given while the ring is being
        // handled; setting it afterwards would be too late for this call.
        controller->SetAutoAnswer(c.act == Act::AutoAnswer);
        Ring("Ada <b>Lovelace</b>", true);
        TWIncomingCallWindow *window = controller->GetIncomingCallWindow();
        ASSERT_NE(window, nullptr);
        // The state is INCOMING_CALL from the ring on, and accepting leaves it there. Declining is
        // what takes it back to idle, as the table's last column shows.
        EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_INCOMING_CALL);
        if (c.act == Act::AutoAnswer) {
            // With auto-answer the window object exists and holds the accepted mode, but it is not
            // put on the screen.
            EXPECT_FALSE(window->isVisible());
        } else {
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->IsRinging());
            EXPECT_TRUE(window->GetAcceptButton()->isVisible());
            EXPECT_TRUE(window->GetDeclineButton()->isVisible());
            EXPECT_FALSE(window->GetDetailsButton()->isVisible());
            // The caller's name is shown in bold as it is, markup and all.
            EXPECT_EQ(window->GetText(), "<strong> Ada &lt;b&gt;Lovelace&lt;/b&gt; </strong> Is Calling");
            if (c.act == Act::Answer) {
                QDir().mkpath("shots");
                window->grab().save("shots/TWIncomingCallWindow.png");
            }
        }
        switch (c.act) {
            case Act::Answer:
                QTest::mouseClick(window->GetAcceptButton(), Qt::LeftButton);
                break;
            case Act::Decline:
                QTest::mouseClick(window->GetDeclineButton(), Qt::LeftButton);
                break;
            case Act::CloseRinging:
                window->close();
                break;
            case Act::AnswerThenClose:
                QTest::mouseClick(window->GetAcceptButton(), Qt::LeftButton);
                // Answering has hidden the window. It is shown once more so that the close is one
                // a user could make, and the answers must still be just {0}.
                window->show();
                window->close();
                break;
            case Act::AutoAnswer:
                break;
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(window->GetMode(), c.mode);
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->IsRinging());
        EXPECT_EQ(controller->GetActionState(), c.after);
        // The same window takes every call.
        EXPECT_EQ(controller->GetIncomingCallWindow(), window);
    }
    // Calls that the user accepted or declined are not missed ones, so after all five rows no list
    // has been opened.
    EXPECT_EQ(controller->GetMissedCalls(), nullptr);
}

// Lets calls end without the user's doing. The rows build on each other: the stored list grows
// from 1 to 2 and stays at 2 for the call ended with notification 2, which adds no entry.
TEST_F(CallSetUp, CallsThatGoAwayAreListedNewestFirstAndTheListClears) {
    struct Case {
        const char *name;
        bool direct;
        int notification;
        int endReason;
        QString text;    // the incoming-call window's last text
        int storedRows;  // rows in the missed-calls window that opens
    };
    // Two spaces stand between the date and the time. The stored entry is this stamp, six spaces
    // and the caller's name, so the exact spacing is part of what the test compares.
    const QString stamp = "16 Dec 2026  3:05PM";
    for (const Case &c : {Case{"cancelled call", true, 0, 3, "<strong> Bo </strong> Cancelled the Call", 1},
                          Case{"missed invitation", false, 0, 4,
                               QString("Missed conference invitation from <strong> Bo </strong> (%1)")
                                   .arg(TWIncomingCallWindow::FormatShortTime(
                                       FixedClock(), QLocale::system().timeFormat(QLocale::LongFormat))),
                               2},
                          Case{"ended", true, 2, 0, "<strong> Bo </strong> Is Calling", 2}}) {
        SCOPED_TRACE(c.name);
        Ring("Bo", c.direct);
        End(c.notification, c.endReason);
        TWIncomingCallWindow *window = controller->GetIncomingCallWindow();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->IsRinging());
        // The call was ended for the user, so hiding the window must not count as closing it,
        // which would send a decline.
        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(window->GetText(), c.text);
        EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        ASSERT_NE(controller->GetMissedCalls(), nullptr);
        EXPECT_TRUE(controller->GetMissedCalls()->isVisible());
        EXPECT_EQ(Rows(controller->GetMissedCalls()).size(), c.storedRows);
    }
    // Newest first, as stored; the window shows the entries as they are.
    const QString entry = stamp + "      Bo";
    // Both calls came from the same caller at the same fixed time, so the two entries joined by
    // the separator read the same.
    EXPECT_EQ(TWApplication::GetConfig("TWMissedCalls", "missedcalls").toString(), entry + ";" + entry);
    TWMissedCalls *list = controller->GetMissedCalls();
    EXPECT_EQ(list->windowTitle(), "Missed calls");
    EXPECT_EQ(list->GetClearButton()->text(), "Clear All");
    QDir().mkpath("shots");
    list->grab().save("shots/TWMissedCalls.png");
    QTest::mouseClick(list->GetClearButton(), Qt::LeftButton);
    EXPECT_EQ(list->GetList()->count(), 0);
    // Clearing has to empty the stored value as well as the visible rows, or the calls would be
    // back the next time the window opens.
    EXPECT_EQ(TWApplication::GetConfig("TWMissedCalls", "missedcalls").toString(), "");

    // Empty parts give no rows; a new window replaces the old one.
    TWApplication::SetConfig("TWMissedCalls", "missedcalls", ";b;;a;");
    // Needed because ShowMissedCalls destroys the window that "list" points to. The check after it
    // passes without running deferred deletions, so the old window is gone at once and "list" must
    // not be used from there on.
    QPointer<TWMissedCalls> old = list;
    controller->ShowMissedCalls();
    EXPECT_FALSE(old);
    // ";b;;a;" splits into five parts, three of them empty; the two that remain keep their stored
    // order.
    EXPECT_EQ(Rows(controller->GetMissedCalls()), QStringList({"b", "a"}));

    // The stored list separates calls by ';': a caller whose name holds one
    // is still one row.
    TWApplication::SetConfig("TWMissedCalls", "missedcalls", QString());
    Ring("Bo; Al", true);
    End(0, 3);
    // The semicolon in "Bo; Al" is stored as a comma. Left as it was, the entry would split into
    // two rows, the second holding just the rest of the name.
    EXPECT_EQ(Rows(controller->GetMissedCalls()), QStringList({stamp + "      Bo, Al"}));
}

// The locale's format serves only to choose between a 12-hour and a 24-hour clock; seconds and
// time zone are dropped. "AP" and "ap" both give a lower-case "pm", while the mixed "Ap" is not
// taken for a 12-hour marker and gives 15:05.
TEST(TWIncomingCallWindow, ShortTimeFollowsTheLocalesClock) {
    const QDateTime when(QDate(2026, 12, 16), QTime(15, 5));
    struct Case {
        const char *format;
        const char *shown;
    };
    for (const Case &c : {Case{"HH:mm:ss t", "15:05"}, Case{"h:mm:ss AP t", "3:05 pm"}, Case{"h:mm:ss ap", "3:05 pm"},
                          Case{"h:mm:ss Ap", "15:05"}}) {
        EXPECT_EQ(TWIncomingCallWindow::FormatShortTime(when, c.format), c.shown) << c.format;
    }
    // The stamp for the missed-calls list does not depend on a locale format: it has an upper-case
    // "PM" with no space before it.
    EXPECT_EQ(TWIncomingCallWindow::FormatDateStamp(when), "16 Dec 2026  3:05PM");
}

// My own entry is found by comparing the start of each address with the prefix sent along with the
// list. With two entries for Ada, ending in ";1" and ";2", the earlier in the list wins.
TEST_F(CallSetUp, MyUriIsTheFirstAttendeeWithMyPrefix) {
    struct Case {
        const char *name;
        std::vector<const TWAttendee *> attendees;
        QString prefix;
        QString mine;
    };
    const auto attendee = [](const char *uri, const char *name) {
        TWAttendee a;
        a.uri = uri;
        a.displayName = name;
        return a;
    };
    // The table holds pointers to these, so they are named variables that live until the end of
    // the test; the requests receive copies.
    const TWAttendee ada = attendee("sip:ada@p;1", "Ada"), ada2 = attendee("sip:ada@p;2", "Ada"),
                     bo = attendee("sip:bo@p;1", "Bo");
    // A row without a match follows one with a match and expects an empty address, so the value
    // must be worked out again for each list and not kept from the last. An empty prefix must
    // match nobody, although any text starts with it.
    for (const Case &c : {Case{"first of two", {&bo, &ada, &ada2}, "sip:ada@p", "sip:ada@p;1"},
                          Case{"none", {&bo}, "sip:ada@p", ""}, Case{"case counts", {&ada}, "SIP:ada@p", ""},
                          Case{"no prefix", {&bo, &ada}, "", ""}}) {
        SCOPED_TRACE(c.name);
        auto *list = new TWRequestResponseGetAttendeesList();
        for (const TWAttendee *a : c.attendees) {
            list->attendees.push_back(*a);
        }
        list->localUriPrefix = c.prefix;
        controller->OnPlugInResponse(list);
        EXPECT_EQ(controller->GetMyParticipantUri(), c.mine);
    }
}

// Follows one prompt through an empty entry, a wrong PIN and a right one, then a second prompt
// that is cancelled. The list of sent requests shows at each step that no press sends a request
// twice.
TEST_F(CallSetUp, AProtectedRoomAsksForItsPinAgainAfterAWrongOneAndCancelsOnce) {
    // This local type hides the fixture's Sent() within the test, so requests are counted through
    // the list below instead.
    struct Sent {
        int mode;
        QString pin;
    };
    std::vector<Sent> sent;
    // The script notes each invite as it arrives and then plays the server for mode 3: PIN "1234"
    // comes back with failure reason 2, another PIN with 0. The PIN is copied, so the entry stays
    // readable after the request is gone.
    bridge->SetScript(TW_REQUEST_TYPE_CALL_JOIN_INVITE, [&](TWRequestResponse *request) {
        auto *join = static_cast<TWRequestResponseCallJoinInvite *>(request);
        sent.push_back({join->mode, join->roomPin});
        if (join->mode != 3) {
            return false;
        }
        // The first PIN is wrong, the second lets the user in.
        join->failureReason = join->roomPin == "1234" ? 2 : 0;
        return true;
    });
    // Asks to join a room marked as PIN protected but without a PIN. The controller must open the
    // prompt and hold the request back, which is why nothing has been sent when the window
    // appears.
    auto join = [&] {
        auto *request = new TWRequestResponseCallJoinInvite();
        request->mode = 3;
        request->hasContact = true;
        request->contactEntityId = "room-9";
        request->contactDisplayName = "Room <9>";
        request->contactOwnerEntityId = "owner-1";
        request->contactIsRoom = true;
        request->contactPinProtected = true;
        controller->OnRequest(request);
    };
    join();
    TWContactPinEntryWindow *window = controller->GetPinEntryWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Room PIN Required");
    // The room is called "Room <9>"; its angle brackets must be escaped because the message is
    // rich text, or the label would take "<9>" for a tag and drop it.
    EXPECT_EQ(window->GetMessageText(),
              "Joining <strong> Room &lt;9&gt; </strong> Requires that You Enter a Room PIN");
    // A first prompt shows no error.
    EXPECT_EQ(window->GetPinLabelText(), "<span style=\"color:red\"></span>");
    EXPECT_EQ(window->GetPinField()->maxLength(), 15);
    EXPECT_EQ(window->GetPinField()->echoMode(), QLineEdit::Password);
    // Asking for the PIN does not yet count as joining, so a prompt that is cancelled has no state
    // to undo.
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    QDir().mkpath("shots");
    window->grab().save("shots/TWContactPinEntryWindow.png");

    // Return in an empty field sends nothing; with a PIN it joins.
    QTest::keyClick(window->GetPinField(), Qt::Key_Return);
    EXPECT_TRUE(sent.empty());
    QTest::keyClicks(window->GetPinField(), "1234");
    QTest::keyClick(window->GetPinField(), Qt::Key_Return);
    // A second Return straight after the first, before any answer has come back. It must not send
    // the PIN again, so one request is expected below.
    QTest::keyClick(window->GetPinField(), Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode, 3);
    EXPECT_EQ(sent[0].pin, "1234");
    // Wrong: asked again, in red, the field emptied and OK enabled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->GetPinLabelText() == "<span style=\"color:red\">Wrong PIN. Try Again:</span>"; }, 20000));
    // The wrong PIN is cleared so that the next one is not typed behind it, and OK must be enabled
    // again since sending had disabled it.
    EXPECT_TRUE(window->GetPinField()->text().isEmpty());
    EXPECT_TRUE(window->GetOkButton()->isEnabled());
    EXPECT_TRUE(window->isVisible());
    QTest::keyClicks(window->GetPinField(), "4321");
    QTest::mouseClick(window->GetOkButton(), Qt::LeftButton);
    // Disabled from the click until the answer arrives, which keeps an impatient second click from
    // sending another join.
    EXPECT_FALSE(window->GetOkButton()->isEnabled());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].pin, "4321");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 20000));
    // After a successful join, closing the window must not be taken for giving up: the count stays
    // at two and no cancel follows.
    window->close();
    EXPECT_EQ(sent.size(), 2u);

    // The next prompt for the room is a first one; Cancel sends one cancel.
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    // The same window serves the new prompt. Its label must be back to the empty one, with no
    // trace of the earlier wrong PIN.
    join();
    EXPECT_EQ(window->GetPinLabelText(), "<span style=\"color:red\"></span>");
    QTest::mouseClick(window->GetCancelButton(), Qt::LeftButton);
    window->show();
    // Closing after Cancel would count as a cancel by itself, so this shows the window remembers
    // that the request has already been answered. The third entry, mode 5, is the only one added.
    window->close();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].mode, 5);
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
}

// Uses the window by itself, without a controller, so the texts and the signal are checked apart
// from what the controller does with them. Failure reason 0 gives the plain label, while the
// others are put in red.
TEST(TWContactPinEntryWindow, TheReasonForAskingShowsInRed) {
    struct Case {
        int reason;
        const char *label;
    };
    for (const Case &c : {Case{0, "ROOM PIN:"}, Case{1, "<span style=\"color:red\">General Error. Try Again:</span>"},
                          Case{3, "<span style=\"color:red\">You cannot join this room since it is locked</span>"}}) {
        TWApplication::LoadLanguage("en");
        TWContactPinEntryWindow window(nullptr, nullptr);
        QSignalSpy sent(&window, &TWContactPinEntryWindow::SendRequest);
        // Owned by the test: the window keeps the pointer and changes the mode in place, so the
        // request has to stay alive until the window has been closed.
        auto *request = new TWRequestResponseCallJoinInvite();
        request->failureReason = c.reason;
        window.Init(request);
        EXPECT_EQ(window.GetPinLabelText(), c.label) << c.reason;
        // Closed unanswered: the request goes back once, cancelled.
        window.show();
        // Nobody has answered, so closing has to hand the request back in cancel mode. Otherwise
        // whoever waits for the PIN would hear nothing.
        window.close();
        ASSERT_EQ(sent.count(), 1);
        EXPECT_EQ(request->mode, TWContactPinEntryWindow::kCancelPin);
        delete request;
    }
}

namespace {

// ---- Notices: the status window, device notices in a call, checked messages ----

class ControllerNotices : public ::testing::Test {
  protected:
    // Starts each test signed in and idle, the state in which a notice counts as arriving outside
    // a call. Tests that need a call or a lost connection change it themselves.
    void SetUp() override {
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWApplication::LoadLanguage("en");
        bridge = new TWFakeKCP();
        controller = std::make_unique<TWController>(bridge);
        controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    }
    void TearDown() override {
        controller.reset();
        TWControllerTimingReset();
    }
    int Sent(int type) const {
        int count = 0;
        for (const auto &request : bridge->Requests()) {
            count += request.type == type ? 1 : 0;
        }
        return count;
    }

    // Goes together with the controller built on it: a test that makes a new bridge must make a
    // new controller too, or Sent() would count on a bridge the controller does not use.
    TWFakeKCP *bridge = nullptr;
    std::unique_ptr<TWController> controller;
};

// Sends one notice per row to a new controller and looks at the result from four sides: the page
// the configuration window ends on, the request to hide the toolbars, the refresh of device lists
// and the status window's line.
TEST_F(ControllerNotices, StatusMessagesAndDeviceNoticesOpenTheirWindows) {
    using Make = std::function<TWRequestResponse *()>;
    // Returns a maker, not a request, so that each row creates its notice just before handing it
    // over. The values are captured by copy since the maker runs long after this call has
    // returned.
    auto devices = [](int kind, int changed, int camera, int speaker, int lostKind) -> Make {
        return [=] {
            auto *notice = new TWRequestResponseGetOrUpdateConfiguration();
            notice->ConfigurationType = kind;
            notice->DevicesChangedType = changed;
            notice->DevicesSelectedCamera = camera;
            notice->DevicesSelectedSpeaker = speaker;
            notice->DevicesSelectedMicrophone = 0;
            notice->DeviceLostNoAlternative = lostKind;
            return notice;
        };
    };
    // Builds the notice for a device that disappeared. With a replacement the status line names
    // both devices; with the last argument at 1 it asks the user to choose.
    auto lost = [](const char *name, const char *replacement, int noAlternative) -> Make {
        return [=] {
            auto *notice = new TWRequestResponseGetOrUpdateConfiguration();
            notice->ConfigurationType = TW_CONFIGURATION_TYPE_DEVICE_SELECTION_CHANGED;
            notice->DeviceLostName = name;
            notice->DeviceReplacementName = replacement;
            notice->DeviceLostNoAlternative = noAlternative;
            return notice;
        };
    };
    struct Case {
        const char *name;
        bool inCall;
        bool configurationOpen;  // the configuration window is up on its About page first
        Make make;
        bool devicesPage;        // the configuration window ends on its devices page
        const char *statusLine;  // null: no status window
        int refreshes;
    };
    const int kUpdate = TW_CONFIGURATION_TYPE_DEVICES_CHANGED;
    const int kSelect = TW_CONFIGURATION_TYPE_DEVICE_SELECT;
    // A changed list opens the devices page only in a call, and only if the kind that changed has
    // nothing selected (-1). In "camera list, one selected" the cameras changed (kind 3) and
    // camera 0 is selected, so the missing speaker does not matter. Outside a call such a list
    // does not even cause a refresh.
    const std::vector<Case> cases = {
        {"library notice", false, false,
         [] { return new TWRequestResponseUserMessage(TWUserMessageDefs::NoNetworkInterfaces); }, false,
         "Message: Failed to connect (error 1002)", 0},
        {"device lost, replaced", false, false, lost("USB Cam", "Built-in Cam", 0), false,
         "USB Cam was lost. Using Built-in Cam instead.", 1},
        {"device lost, nothing else", true, false, lost("Headset", "", 1), false,
         "Headset was lost. Please select an alternative.", 1},
        {"camera list outside a call", false, false, devices(kUpdate, 3, -1, 0, 0), false, nullptr, 0},
        {"camera list, none selected", true, false, devices(kUpdate, 3, -1, 0, 0), true, nullptr, 1},
        {"camera list, one selected", true, false, devices(kUpdate, 3, 0, -1, 0), false, nullptr, 1},
        {"speaker list, none selected", true, false, devices(kUpdate, 1, 0, -1, 0), true, nullptr, 1},
        {"camera list, change kind 2", true, false, devices(kUpdate, 3, -1, 0, 2), false, nullptr, 1},
        {"devices to select, outside a call", false, false, devices(kSelect, 0, 0, 0, 0), false, nullptr, 0},
        {"devices to select", true, false, devices(kSelect, 0, 0, 0, 0), true, nullptr, 1},
        {"system device changed, window up", false, true,
         devices(TW_CONFIGURATION_TYPE_SELECTED_DEVICE_ON_OS_CHANGED, 0, 0, 0, 2), true, nullptr, 1},
        {"system device changed, no window", false, false,
         devices(TW_CONFIGURATION_TYPE_SELECTED_DEVICE_ON_OS_CHANGED, 0, 0, 0, 2), false, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bridge = new TWFakeKCP();
        // The new controller is built before the assignment destroys the old one, so the two exist
        // side by side for a moment. Windows are looked up through the new one, which starts with
        // none.
        controller = std::make_unique<TWController>(bridge);
        controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        if (c.configurationOpen) {
            controller->OnShowConfigurationWindowWithAbout();
        }
        controller->SetActionState(c.inCall ? TW_CONTROLLER_ACTION_STATE_IN_ROOM
                                            : TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        // The spies are connected after the state changes above, so only signals caused by the
        // notice are counted.
        QSignalSpy refreshes(controller.get(), &TWController::RefreshDeviceList);
        QSignalSpy hide(controller.get(), &TWController::hideToolBars);
        controller->OnPlugInResponse(c.make());
        TWConfigurationWindow *configuration = controller->GetConfigurationWindow();
        // The window may not exist at all, which counts as not being on the devices page. A window
        // left on its About page gives false as well, so the row that opens it first shows that
        // the notice changed the page.
        EXPECT_EQ(configuration != nullptr && configuration->GetCurrentPage() == TWConfigurationWindow::kDevicesMacPage,
                  c.devicesPage);
        // In a call the call window makes room first and asks for the window itself.
        EXPECT_EQ(hide.count(), c.devicesPage && c.inCall ? 1 : 0);
        EXPECT_EQ(refreshes.count(), c.refreshes);
        TWStatusWindow *status = controller->GetStatusWindow();
        if (c.statusLine == nullptr) {
            EXPECT_EQ(status, nullptr);
            continue;
        }
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->GetLines(), QStringList{c.statusLine});
        // One window for every message, newest first.
        controller->OnPlugInResponse(new TWRequestResponseUserMessage(TWUserMessageDefs::BadStunServer));
        EXPECT_EQ(controller->GetStatusWindow(), status);
        EXPECT_EQ(status->GetLines(), (QStringList{"Message: Failed to connect (error 1001)", c.statusLine}));
        if (std::string(c.name) == "device lost, replaced") {
            QDir().mkpath("shots");
            status->grab().save("shots/TWStatusWindow.png");
        }
    }
}

// Answers each checked message as it opens (ticking its box when asked) and keeps what it showed.
class CheckedMessageAnswerer : public QObject {
  public:
    CheckedMessageAnswerer() {
        // The test cannot click while a message is open, because the call that shows it has not
        // returned yet. This timer fires from the event loop that the modal message runs, every 5
        // ms, and answers in the test's place.
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Gives null both when no modal window is open and when it is of another class, so
            // ticks between messages do nothing.
            auto *box = qobject_cast<TWCheckBoxMessage *>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            shown << box->GetText();
            if (shots) {
                QDir().mkpath("shots");
                box->grab().save("shots/TWCheckBoxMessage.png");
                shots = false;
            }
            // Set explicitly in both directions, so the outcome does not depend on how the box was
            // when the message opened.
            box->GetCheckBox()->setChecked(tick);
            // Last in the handler, because the click ends the message and the box may not be used
            // after that.
            QTest::mouseClick(box->GetOkButton(), Qt::LeftButton);
        });
        timer_.start();
    }
    bool tick = false;
    // Good for one picture: the handler turns it off again after saving.
    bool shots = false;
    QStringList shown;

  private:
    QTimer timer_;
};

// Covers first which stored values let a message show, then what pressing OK stores. Each message
// has a setting of its own, so silencing one must leave the other alone.
TEST_F(ControllerNotices, CheckedMessagesShowUntilTheUserSilencesThem) {
    // Indexed by the operation number: 0 is the scheduled-room warning, 1 the multiple-shares
    // message. The order here must match that of the operations.
    const char *const keys[] = {"DoNotPromptScheduledRoomWarning", "DoNotPromptMultipleShares"};
    auto clear = [&] {
        std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
        for (const char *key : keys) {
            TWApplication::GetSettingsPtr()->remove(QString("general/") + key);
        }
    };
    clear();
    CheckedMessageAnswerer answerer;
    struct Case {
        int operation;
        const char *setting;  // null: absent
        bool shown;
    };
    // A message shows when its setting is absent or 1. Any other value silences it, including "2"
    // and the text "never", so it is not enough to look for 0.
    for (const Case &c : {Case{0, nullptr, true}, Case{0, "1", true}, Case{0, "0", false}, Case{0, "2", false},
                          Case{0, "never", false}, Case{1, nullptr, true}, Case{1, "0", false}}) {
        SCOPED_TRACE(std::to_string(c.operation) + " " + (c.setting ? c.setting : "absent"));
        clear();
        if (c.setting != nullptr) {
            TWApplication::SetConfig("general", keys[c.operation], c.setting);
        }
        answerer.shown.clear();
        const int before = Sent(TW_REQUEST_TYPE_INVITE_CONTENT);
        // The text contains backslash sequences as plain characters, not line breaks. The
        // controller has to turn them into real ones, which is what the next check compares
        // against.
        controller->ShowCheckedMessage(static_cast<TWCheckBoxMessageDefs::Operation_>(c.operation), "Notice\\r\\ntext",
                                       "Do not show next time", new TWRequestResponseInviteContent());
        EXPECT_EQ(answerer.shown, c.shown ? QStringList{"Notice\r\ntext"} : QStringList{});
        // The scheduled-room warning's invitation goes on whether shown or not.
        EXPECT_EQ(Sent(TW_REQUEST_TYPE_INVITE_CONTENT) - before, c.operation == 0 ? 1 : 0);
    }
    // OK without the box: shown again next time; with it ticked: silenced, the other one still shown.
    clear();
    answerer.shots = true;
    controller->OnShowCheckedMessage(TWCheckBoxMessageDefs::MultipleShares, "Shares", "Do not show next time", nullptr);
    // Pressing OK without the tick must write nothing at all, so the setting is still absent and
    // the message counts as never silenced.
    EXPECT_FALSE(TWApplication::GetConfig("general", keys[1]).isValid());
    answerer.tick = true;
    controller->OnShowCheckedMessage(TWCheckBoxMessageDefs::MultipleShares, "Shares", "Do not show next time", nullptr);
    EXPECT_EQ(TWApplication::GetConfig("general", keys[1]).toInt(), 0);
    answerer.shown.clear();
    controller->OnShowCheckedMessage(TWCheckBoxMessageDefs::MultipleShares, "Shares", "Do not show next time", nullptr);
    controller->OnShowCheckedMessage(TWCheckBoxMessageDefs::ScheduledRoomWarning, "Room", "Do not show next time",
                                     nullptr);
    // Both messages were asked for, but the shares one was silenced by the tick before, so the
    // answerer saw only the room warning. A null request is allowed here: there is simply nothing
    // to send on.
    EXPECT_EQ(answerer.shown, QStringList{"Room"});
    // Leaves the stored settings without either key, so a message silenced here does not stay
    // silenced for tests that run later.
    clear();
}

TEST_F(ControllerNotices, SignedInAgainTheNetworkLossWarningGoes) {
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
    controller->OnTriggerNetworkLossWindow();
    QPointer<TWKioskDeviceWarningWindow> warning = controller->GetWindows()->GetNetworkLossWarning();
    ASSERT_TRUE(warning);
    // Connectivity coming back alone leaves it; signed in again removes it.
    for (TWControllerPortalState state :
         {TW_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY, TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY}) {
        controller->GetLogin()->SetPortalState(state);
        EXPECT_EQ(controller->GetWindows()->GetNetworkLossWarning(), warning.data()) << state;
    }
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    EXPECT_EQ(controller->GetWindows()->GetNetworkLossWarning(), nullptr);
    // Still usable at this point because the widget is hidden at once but destroyed only when the
    // event loop runs, which the next line waits for.
    EXPECT_FALSE(warning->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return warning.isNull(); }, 20000));
    // The next loss warns again.
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
    controller->OnTriggerNetworkLossWindow();
    EXPECT_NE(controller->GetWindows()->GetNetworkLossWarning(), nullptr);
}

TEST_F(ControllerNotices, ACallTakesTheSignInWindowsAwayAndLeavingBringsTheContactsBack) {
    TWCustomizationManager features;  // every feature: the contacts window exists
    controller->ShowLoggingInWindow();
    ASSERT_TRUE(controller->GetLoggingInWindow()->isVisible());
    // Joining alone leaves the sign-in window up, since the join may still fail; it goes when the
    // conference is active.
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    EXPECT_TRUE(controller->GetLoggingInWindow()->isVisible());
    controller->OnConferenceActive("Room 7", false);
    EXPECT_FALSE(controller->GetLoggingInWindow()->isVisible());

    // In a call the contacts window brought to the front makes the call window's toolbars give way.
    ASSERT_TRUE(controller->ShowFavoritesWindow(nullptr, false));
    QSignalSpy toolbars(controller.get(), &TWController::hideToolBarsOnContacts);
    controller->OnShowFavoritesWindow();
    // Showing the contacts window without forcing it to the front must leave the toolbars alone,
    // so the signal is counted after each of the two calls.
    EXPECT_EQ(toolbars.count(), 0);
    controller->OnShowFavoritesWindowAndForceForeground();
    EXPECT_EQ(toolbars.count(), 1);

    // Left from the call window: the contacts window comes back a moment
    // later. A timer of the same delay started after the leave fires after
    // the controller's.
    TWControllerTimingGet().favoritesAfterLeaveMs = 1;
    TWFavoritesWindow *contacts = controller->GetFavoritesWindow();
    // Hidden by hand, so that if it is visible at the end, the controller's timer must have shown
    // it.
    contacts->hide();
    // Leaves through the button a user would press, so the call window's own path to the leave
    // request is tested as well.
    QTest::mouseClick(controller->GetCallWindow()->GetLeaveButton(), Qt::LeftButton);
    ASSERT_EQ(Sent(TW_REQUEST_TYPE_LEAVE_CONFERENCE), 1);
    bool sentinel = false;
    QTimer::singleShot(TWControllerTimingGet().favoritesAfterLeaveMs, [&] { sentinel = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel; }, 20000));
    EXPECT_TRUE(contacts->isVisible());
}

// The window is hidden and not destroyed on sign-out: the getter is still used after it. The
// prompt lives on the stack for the whole test, so it outlasts the visible window.
TEST_F(ControllerNotices, SignOutClosesTheRoomLinkWindow) {
    TWRequestResponsePromptForRoomLink prompt;
    prompt.portalAddress = "https://portal.test";
    prompt.roomKey = "AbCd";
    controller->ShowRoomLinkAsGuestWindow(&prompt, false);
    ASSERT_TRUE(controller->GetRoomLinkAsGuestWindow()->isVisible());
    controller->OnSignOutRequested();
    EXPECT_FALSE(controller->GetRoomLinkAsGuestWindow()->isVisible());
    EXPECT_TRUE(TWFakeLogHas("sign-out requested"));
}

}  // namespace
