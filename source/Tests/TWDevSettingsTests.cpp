// The developer settings window: locked until the exact code is typed, the
// fields loaded once from the settings store (or their defaults), OK writing
// every field back, Cancel writing nothing; opened once by the controller for
// the configuration window's developer key.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Configuration/TWDevSettings.h"
#include "source/Tests/Support/TWFakeKCP.h"

namespace {

// Mixed case, an inner space and digits give the near misses below something to differ in.
const char *const kTestCode = "open-Sesame 42";

// The settings the window can write, as group and key. SetUp clears them and the Cancel test
// checks that none has appeared, so a new field of the window needs its key here for both to cover
// it.
const std::vector<std::pair<const char *, const char *>> kKeys = {
    {"external", "AuthenticationMethod"}, {"external", "SAMLAuthenticationUrl"},
    {"general", "AppAndDesktopFromBackend"}, {"general", "MaxSearchResults"},
    {"general", "VerifyInstallCert"},       {"general", "ShowValidateCertificate"},
    {"general", "IsMultiShareOn"},          {"general", "TransitionalTimeouts"},
    {"general", "DoWeAlwaysShowBanner"},
};

// Each test starts with a cleared store, a known access code and a new, still locked window. The
// store and the code's digest are reached through static calls, so they outlive a window and have
// to be reset between tests.
class DevSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        TWApplication::LoadLanguage("en");
        // A value left by an earlier test would hide the default that a field is expected to show.
        for (const auto &[group, key] : kKeys) {
            TWApplication::GetSettingsPtr()->remove(QString("%1/%2").arg(group, key));
        }
        // A fresh manager forgets the share choices of the test before.
        TWCustomizationManager fresh(nullptr);
        // Only the SHA-256 digest is handed over, not the code itself. It is set for the class,
        // not for one window.
        TWDevSettings::SetAccessCodeDigest(QCryptographicHash::hash(kTestCode, QCryptographicHash::Sha256));
        window = std::make_unique<TWDevSettings>(nullptr, nullptr);
    }
    void TearDown() override {
        // The window goes before the digest it was tested with is taken back.
        window.reset();
        TWDevSettings::SetAccessCodeDigest(QByteArray());
    }
    // Takes the same way as a user, through the code field and the button. The assertion returns
    // from this helper only, so a test that calls it goes on after a failure.
    void Unlock() {
        window->GetCodeEdit()->setText(kTestCode);
        QTest::mouseClick(window->GetEnterButton(), Qt::LeftButton);
        ASSERT_TRUE(window->IsUnlocked());
    }
    static QVariant Stored(const char *group, const char *key) { return TWApplication::GetConfig(group, key); }

    std::unique_ptr<TWDevSettings> window;
};

TEST_F(DevSettings, OnlyTheExactCodeUnlocksTheFields) {
    // A child widget reports itself visible only while its window is shown, so the checks below
    // need this.
    window->show();
    struct Case {
        const char *typed;
        bool unlocks;
    };
    // One window takes all the rows in turn, so the right code has to come last: it leaves the
    // window unlocked. The wrong ones differ by a leading or trailing space, by case or by one
    // missing character, so the input may be neither trimmed nor folded.
    const std::vector<Case> cases = {
        {"", false},
        {" open-Sesame 42", false},
        {"open-Sesame 42 ", false},
        {"OPEN-SESAME 42", false},
        {"open-Sesame 4", false},
        {kTestCode, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        window->GetCodeEdit()->setText(c.typed);
        QTest::mouseClick(window->GetEnterButton(), Qt::LeftButton);
        EXPECT_EQ(window->IsUnlocked(), c.unlocks);
        // The code row and the settings are never on view together: a wrong code keeps the first,
        // the right one swaps it for the second.
        EXPECT_EQ(window->GetCodeEdit()->isVisible(), !c.unlocks);
        EXPECT_EQ(window->GetEnterButton()->isVisible(), !c.unlocks);
        EXPECT_EQ(window->GetSamlPortalEdit()->isVisible(), c.unlocks);
        EXPECT_EQ(window->GetAlwaysShowBanner()->isVisible(), c.unlocks);
        EXPECT_EQ(window->GetApplyButton()->isVisible(), c.unlocks);
        EXPECT_EQ(window->GetCancelButton()->isVisible(), c.unlocks);
    }
    window->grab().save("shots/TWDevSettings.png");
    // The built-in code is none of these either.
    TWDevSettings::SetAccessCodeDigest(QByteArray());
    // This includes kTestCode, which unlocked the window a moment ago: with its digest gone it no
    // longer matches.
    for (const Case &c : cases) {
        EXPECT_FALSE(TWDevSettings::AccessCodeMatches(c.typed));
    }
}

TEST_F(DevSettings, UnlockingShowsTheStoredValuesOrTheirDefaults) {
    struct Case {
        const char *name;
        bool stored;
        QString saml, appList, maxSearch, timeouts, fixedShare;
        bool verify, showValidate, multiShare, banner;
    };
    // The second row differs from the first in every field and turns every check around, so a
    // field that ignored the store could not pass both.
    const std::vector<Case> cases = {
        {"nothing stored", false, "", "2", "32", "1", "", false, false, false, true},
        {"all stored", true, "https://sso.test/idp", "7", "100", "3", "Impress;4711", true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand so that each row gets a cleared store and a window that has not loaded
        // its fields yet.
        SetUp();
        // The window already exists here. The values still have to show, so the fields are filled
        // on unlocking and not on construction.
        if (c.stored) {
            TWApplication::SetConfig("external", "AuthenticationMethod", "saml");
            TWApplication::SetConfig("external", "SAMLAuthenticationUrl", "https://sso.test/idp");
            TWApplication::SetConfig("general", "AppAndDesktopFromBackend", 7);
            TWApplication::SetConfig("general", "MaxSearchResults", 100);
            // As the store reads a boolean back after a restart.
            TWApplication::SetConfig("general", "VerifyInstallCert", QString("true"));
            // The other checks are stored as numbers, 1 for on and 0 for off, next to the one
            // stored as text.
            TWApplication::SetConfig("general", "ShowValidateCertificate", 1);
            TWApplication::SetConfig("general", "TransitionalTimeouts", 3);
            TWApplication::SetConfig("general", "DoWeAlwaysShowBanner", 0);
            // The share choices are set through the customization manager, not by key, and the
            // window has to show them as well.
            TWCustomizationManager::SetIsMultiShareOn(true);
            TWCustomizationManager::SetPreConfiguredTopScreen("Impress;4711");
        }
        Unlock();
        EXPECT_EQ(window->GetSamlPortalEdit()->text(), c.saml);
        EXPECT_EQ(window->GetAppListEdit()->text(), c.appList);
        EXPECT_EQ(window->GetMaxSearchResultsEdit()->text(), c.maxSearch);
        EXPECT_EQ(window->GetTransitionalTimeoutsEdit()->text(), c.timeouts);
        EXPECT_EQ(window->GetFixedShareEdit()->text(), c.fixedShare);
        EXPECT_EQ(window->GetVerifyInstallCert()->isChecked(), c.verify);
        EXPECT_EQ(window->GetShowValidateCertificate()->isChecked(), c.showValidate);
        EXPECT_EQ(window->GetMultiShare()->isChecked(), c.multiShare);
        EXPECT_EQ(window->GetAlwaysShowBanner()->isChecked(), c.banner);
        TearDown();
    }
}

TEST_F(DevSettings, OkWritesEveryFieldAndTheWrittenValuesReadBackTheSame) {
    // Without this the window would be hidden from the start, and the check after OK would prove
    // nothing.
    window->show();
    Unlock();
    window->GetSamlPortalEdit()->setText("https://sso.test/idp");
    // The blanks around a number are ignored: " 5 " is stored as 5.
    window->GetAppListEdit()->setText(" 5 ");
    window->GetMaxSearchResultsEdit()->setText("many");
    window->GetVerifyInstallCert()->setChecked(true);
    window->GetShowValidateCertificate()->setChecked(true);
    window->GetFixedShareEdit()->setText("Writer;99");
    window->GetMultiShare()->setChecked(true);
    // An empty number field is written as 0; the default of 1 does not come back.
    window->GetTransitionalTimeoutsEdit()->setText("");
    window->GetAlwaysShowBanner()->setChecked(false);
    QTest::mouseClick(window->GetApplyButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());

    // There is no field for the method: filling in the portal is what switches it to SAML.
    EXPECT_EQ(Stored("external", "AuthenticationMethod").toString(), "SAML");
    EXPECT_EQ(Stored("external", "SAMLAuthenticationUrl").toString(), "https://sso.test/idp");
    EXPECT_TRUE(TWCustomizationManager::IsSAMLAuthenticationEnabled());
    EXPECT_EQ(Stored("general", "AppAndDesktopFromBackend").toInt(), 5);
    // Not a number: 0.
    EXPECT_EQ(Stored("general", "MaxSearchResults").toInt(), 0);
    EXPECT_TRUE(Stored("general", "VerifyInstallCert").toBool());
    EXPECT_EQ(Stored("general", "ShowValidateCertificate").toInt(), 1);
    EXPECT_EQ(Stored("general", "TransitionalTimeouts").toInt(), 0);
    EXPECT_EQ(Stored("general", "DoWeAlwaysShowBanner").toInt(), 0);
    EXPECT_TRUE(TWCustomizationManager::IsMultiShareOn());
    // The multi-share choice reaches both the customization manager and the store.
    EXPECT_EQ(Stored("general", "IsMultiShareOn").toInt(), 1);
    // The text is split at the semicolon: "Writer;99" becomes the application "Writer" and the
    // window number 99.
    EXPECT_EQ(TWCustomizationManager::GetPreConfiguredTopScreen()->GetApplication(), "Writer");
    EXPECT_EQ(TWCustomizationManager::GetPreConfiguredTopScreen()->GetWindow(), 99u);

    // The store's file keeps text: a fresh window after a restart shows the
    // same checks (the boolean comes back as "true").
    TWApplication::SetConfig("general", "VerifyInstallCert", Stored("general", "VerifyInstallCert").toString());
    // A second window has loaded nothing yet, so what it shows after unlocking comes from the
    // store and not from the fields edited above.
    window = std::make_unique<TWDevSettings>(nullptr, nullptr);
    Unlock();
    EXPECT_TRUE(window->GetVerifyInstallCert()->isChecked());
    EXPECT_TRUE(window->GetShowValidateCertificate()->isChecked());
    EXPECT_FALSE(window->GetAlwaysShowBanner()->isChecked());
    EXPECT_EQ(window->GetSamlPortalEdit()->text(), "https://sso.test/idp");

    // An empty portal turns SAML sign-in off; a single-field share keeps the one set.
    window->GetSamlPortalEdit()->clear();
    window->GetFixedShareEdit()->setText("Calc");
    QTest::mouseClick(window->GetApplyButton(), Qt::LeftButton);
    // Clearing the one portal field empties both the method and the URL.
    EXPECT_EQ(Stored("external", "AuthenticationMethod").toString(), "");
    EXPECT_EQ(Stored("external", "SAMLAuthenticationUrl").toString(), "");
    EXPECT_FALSE(TWCustomizationManager::IsSAMLAuthenticationEnabled());
    // "Calc" has no semicolon and no window number, so it is not taken as a share and "Writer"
    // stays.
    EXPECT_EQ(TWCustomizationManager::GetPreConfiguredTopScreen()->GetApplication(), "Writer");
}

TEST_F(DevSettings, CancelHidesAndWritesNothing) {
    window->show();
    Unlock();
    // Three fields are changed, a number, a check and a text, so that Cancel has something to
    // discard.
    window->GetMaxSearchResultsEdit()->setText("77");
    window->GetAlwaysShowBanner()->setChecked(false);
    window->GetSamlPortalEdit()->setText("https://sso.test/idp");
    QTest::mouseClick(window->GetCancelButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    for (const auto &[group, key] : kKeys) {
        // Asks whether the key exists instead of comparing values, since a default written back
        // would look the same as nothing stored. SetUp removed the keys, so this also shows that
        // unlocking and loading write nothing.
        EXPECT_FALSE(TWApplication::ExistConfig(group, key)) << key;
    }
}

TEST_F(DevSettings, TheControllerOpensOneWindowThatStaysUnlocked) {
    // Both resets come before the controller is built, so that it starts without state from an
    // earlier test.
    TWControllerTimingReset();
    TalvoClientFakeReset();
    auto controller = std::make_unique<TWController>(new TWFakeKCP());
    // The window is not made with the controller but on the first developer event.
    EXPECT_EQ(controller->GetDevSettings(), nullptr);
    controller->OnLoggingEvent(TW_LOGGING_OPERATION_DEVELOPER_SETTINGS);
    TWDevSettings *opened = controller->GetDevSettings();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    // Without a parent it is a window of its own.
    EXPECT_EQ(opened->parentWidget(), nullptr);
    opened->GetCodeEdit()->setText(kTestCode);
    QTest::mouseClick(opened->GetEnterButton(), Qt::LeftButton);
    // Typed and then cancelled: the value stays in the field but does not reach the store.
    opened->GetMaxSearchResultsEdit()->setText("12");
    QTest::mouseClick(opened->GetCancelButton(), Qt::LeftButton);
    ASSERT_FALSE(opened->isVisible());

    controller->OnLoggingEvent(TW_LOGGING_OPERATION_DEVELOPER_SETTINGS);
    // The second event shows the hidden window again instead of building another, which would be
    // locked.
    EXPECT_EQ(controller->GetDevSettings(), opened);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_TRUE(opened->IsUnlocked());
    // Loaded once: what was typed before is still there.
    EXPECT_EQ(opened->GetMaxSearchResultsEdit()->text(), "12");
    controller.reset();
}

}  // namespace
