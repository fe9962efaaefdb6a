// The controller's own windows: the network-loss warning (when it shows, once,
// dismissed and shown again), the SAML sign-in page's certificate rule (a
// self-signed certificate refused and logged, the same one trusted through
// the bundle accepted), the SAML addresses it refuses to open, the base of
// the windows that follow the controller's states and language, and the guest
// link held over a restart (its saved form, joined at start-up while recent).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/TWApplication.h"
#include "source/TWController.h"
#include "source/TWControllerTiming.h"
#include "source/TWControlledWindowWidget.h"
#include "source/TWControllerWindows.h"
#include "source/TWRequestResponseBackendConnectivityStatusChange.h"
#include "source/TWKioskDeviceWarningWindow.h"
#include "source/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWFakeLog.h"

namespace {

// A window that records what its overrides saw (argument and member).
class RecordingWindow : public TWControlledWindowWidget {
  public:
    using TWControlledWindowWidget::TWControlledWindowWidget;
    std::vector<std::pair<int, int>> portal;
    std::vector<std::pair<int, int>> action;
    int localized = 0;

  protected:
    void PortalStateChanged(TWControllerPortalState state) override { portal.emplace_back(state, portalState); }
    void ActionStateChanged(TWControllerActionState state) override { action.emplace_back(state, actionState); }
    void LocalizeUI() override { ++localized; }
};

TEST(TWControlledWindowWidget, FollowsTheControllersStatesAndLanguage) {
    TalvoClientFakeReset();
    TWController controller(new TWFakeKCP());
    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    controller.SetActionState(TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
    // Built during a call: the states are there before any signal.
    RecordingWindow window(nullptr, &controller);
    EXPECT_EQ(window.GetWindowActionState(), TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
    EXPECT_EQ(window.GetWindowPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    EXPECT_EQ(window.GetController(), &controller);
    EXPECT_EQ(window.GetCurrentLanguage(), controller.GetCurrentLanguage().language);
    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    const std::vector<std::pair<int, int>> portal = {
        {TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE},
        {TW_CONTROLLER_PORTAL_STATE_LOGGED_IN, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN}};
    EXPECT_EQ(window.portal, portal);
    controller.SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    const std::vector<std::pair<int, int>> action = {
        {TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN}};
    EXPECT_EQ(window.action, action);
    // The controller connects its language signal; every emission localizes, even the same language.
    QObject::connect(&controller, &TWController::LanguageChanged, &window, &RecordingWindow::OnLanguageChanged);
    emit controller.LanguageChanged(TWLanguage(2));
    emit controller.LanguageChanged(TWLanguage(2));
    EXPECT_EQ(window.localized, 2);

    RecordingWindow alone(nullptr, nullptr);
    EXPECT_EQ(alone.GetCurrentLanguage(), 0);
    EXPECT_EQ(alone.GetWindowPortalState(), TW_CONTROLLER_PORTAL_STATE_NONE);
    EXPECT_EQ(alone.GetWindowActionState(), TW_CONTROLLER_ACTION_STATE_IDLE);
}

TEST(TWRequestResponseJoinLinkAsGuest, SavedFormRoundTrip) {
    TWRequestResponseJoinLinkAsGuest link;
    link.portalAddress = "https://portal.test";
    link.roomKey = "Ab12";
    link.roomPin = "4321";
    link.guestName = "Zoe 50%1";
    link.muteMicrophone = true;
    link.muteSpeaker = true;
    const QString saved = *link.GetString();
    const QStringList parts = saved.split(';');
    ASSERT_EQ(parts.size(), 10);
    EXPECT_EQ(parts.mid(0, 5), (QStringList{"https://portal.test", "Ab12", "", "Zoe 50%1", "0"}));
    EXPECT_TRUE(QDateTime::fromString(parts[5], Qt::TextDate).isValid());
    EXPECT_EQ(parts.mid(6), (QStringList{"0", "1", "0", "1"}));
    const TWRequestResponseJoinLinkAsGuest back(saved);
    EXPECT_EQ(back.portalAddress, link.portalAddress);
    EXPECT_EQ(back.roomKey, link.roomKey);
    EXPECT_TRUE(back.roomPin.isEmpty());  // never saved
    EXPECT_EQ(back.guestName, link.guestName);
    EXPECT_EQ(back.timeStamp, parts[5]);
    EXPECT_TRUE(back.muteMicrophone && back.muteSpeaker);
    EXPECT_FALSE(back.muteCamera || back.instantShare || back.versionChecked);
    // Two parts: the rest keeps its defaults; a flag of 2 is set, text is not.
    const TWRequestResponseJoinLinkAsGuest shortForm("https://p;key");
    EXPECT_EQ(shortForm.roomKey, "key");
    EXPECT_TRUE(shortForm.guestName.isEmpty());
    EXPECT_FALSE(shortForm.muteSpeaker);
    const TWRequestResponseJoinLinkAsGuest flags("p;k;;n;2;t;x;1;0;0;extra");
    EXPECT_TRUE(flags.versionChecked);
    EXPECT_FALSE(flags.instantShare);
    EXPECT_TRUE(flags.muteMicrophone);
}

TEST(TWController, AGuestLinkHeldOverARestartIsJoinedOnlyWhileRecent) {
    const QDateTime now = QDateTime::currentDateTime();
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
            std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
            TWApplication::GetSettingsPtr()->setValue(
                "LinkOnRestart", QString("https://portal.test;Ab12;;Zoe;0;%1;0;1;0;0").arg(c.timeStamp));
        }
        auto *bridge = new TWFakeKCP();
        TWController controller(bridge);
        controller.StartUp();
        const TWRequestResponseJoinLinkAsGuest *joined = nullptr;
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
        EXPECT_TRUE(TWFakeLogHas("Pending guest room link=https://portal.test;Ab12"));
        // Read once: cleared either way.
        std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
        EXPECT_EQ(TWApplication::GetSettingsPtr()->value("LinkOnRestart").toString(), "");
    }
}

class ControllerWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWApplication::LoadLanguage("en");
        controller = std::make_unique<TWController>(new TWFakeKCP());
    }
    void TearDown() override { controller.reset(); }
    TWKioskDeviceWarningWindow *Warning() const { return controller->GetWindows()->GetNetworkLossWarning(); }

    std::unique_ptr<TWController> controller;
};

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
        TWController built(new TWFakeKCP());
        TalvoClientFakeReset();
        built.GetLogin()->SetPortalState(c.portal);
        built.SetActionState(c.action);
        built.OnTriggerNetworkLossWindow();
        TWKioskDeviceWarningWindow *warning = built.GetWindows()->GetNetworkLossWarning();
        EXPECT_EQ(warning != nullptr, c.shown) << c.portal << " " << c.action;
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
    QPointer<TWKioskDeviceWarningWindow> first = Warning();
    ASSERT_NE(first, nullptr);
    // A second loss while it is up changes nothing.
    controller->OnTriggerNetworkLossWindow();
    EXPECT_EQ(Warning(), first.data());
    // Its button dismisses it: hidden, then deleted.
    first->GetButton()->click();
    EXPECT_EQ(Warning(), nullptr);
    EXPECT_FALSE(first->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 20000));
    // The next loss warns again; closing the window dismisses it as well.
    controller->OnTriggerNetworkLossWindow();
    QPointer<TWKioskDeviceWarningWindow> second = Warning();
    ASSERT_NE(second, nullptr);
    second->close();
    EXPECT_EQ(Warning(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 20000));
}

TEST_F(ControllerWindows, BackendLossWarnsAfterTheShortenedDelay) {
    TWControllerTimingGet().networkLossWarningMs = 10;
    QWidget active;
    active.show();
    QApplication::setActiveWindow(&active);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &active; }, 20000));
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    auto *lost = new TWRequestResponseBackendConnectivityStatusChange();
    lost->connectivityStatus = 0;
    controller->OnPlugInResponse(lost);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Warning() != nullptr; }, 20000));
    // Signed in again: the warning can come back on the next loss.
    Warning()->GetButton()->click();
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    auto *again = new TWRequestResponseBackendConnectivityStatusChange();
    again->connectivityStatus = 1;
    controller->OnPlugInResponse(again);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Warning() != nullptr; }, 20000));
}

// A certificate for "localhost" made by openssl: self-signed, its own CA.
QList<QSslCertificate> MakeLocalhostCertificate(const QTemporaryDir &dir) {
    const QString openssl = QString::fromStdString(KelTestFindProgram("openssl"));
    if (openssl.isEmpty()) {
        return {};
    }
    const QString pem = dir.filePath("cert.pem");
    QProcess::execute(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                                "-addext", "subjectAltName=DNS:localhost", "-keyout", dir.filePath("key.pem"), "-out",
                                pem});
    return QSslCertificate::fromPath(pem);
}

TEST_F(ControllerWindows, SamlCertificateErrorsAreRefusedUnlessTheBundleTrustsTheChain) {
    QTemporaryDir dir;
    const QList<QSslCertificate> chain = MakeLocalhostCertificate(dir);
    ASSERT_EQ(chain.size(), 1);
    const QUrl page("https://localhost:8443/sso");
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    struct Case {
        const char *name;
        bool trusted;
        bool overridable;
        const char *host;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"self-signed", false, true, "localhost", false},
        {"in the bundle", true, true, "localhost", true},
        {"in the bundle, another host", true, true, "127.0.0.1", false},
        {"in the bundle, not overridable", true, false, "localhost", false},
    };
    for (const Case &c : cases) {
        // The bundle alone: the system's list would add nothing here but time.
        QSslConfiguration configuration = original;
        configuration.setCaCertificates(c.trusted ? chain : QList<QSslCertificate>());
        QSslConfiguration::setDefaultConfiguration(configuration);
        TalvoClientFakeReset();
        QUrl url = page;
        url.setHost(c.host);
        EXPECT_EQ(TWControllerWindows::AcceptCertificateError("The certificate is self-signed", url, c.overridable,
                                                              chain),
                  c.accepted)
            << c.name;
        EXPECT_TRUE(
            TWFakeLogHas(("****SSl error**** The certificate is self-signed for " + url.toString()).toStdString()))
            << c.name;
    }
    QSslConfiguration::setDefaultConfiguration(original);
    EXPECT_FALSE(TWControllerWindows::AcceptCertificateError("no chain", page, true, {}));
}

TEST_F(ControllerWindows, SamlPageOpensOnlyWhenEnabledAndOnAWebAddress) {
    struct Case {
        const char *method;  // null: absent
        const char *url;
        bool opened;
    };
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
            TWApplication::GetSettingsPtr()->remove("external/AuthenticationMethod");
        }
        if (c.method != nullptr) {
            TWApplication::SetConfig("external", "AuthenticationMethod", c.method);
        }
        TWApplication::SetConfig("external", "SAMLAuthenticationUrl", c.url);
        EXPECT_EQ(controller->GetWindows()->ShowSamlWindow(TWCustomizationManagerDefs::SamlUrlLogin, true), c.opened)
            << c.url;
        EXPECT_EQ(controller->GetWindows()->GetSamlWindow(), nullptr) << c.url;
    }
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    TWApplication::GetSettingsPtr()->remove("external");
}

}  // namespace
