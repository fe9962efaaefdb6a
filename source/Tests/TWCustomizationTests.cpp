// The customization manager's switches read from the UI settings (absent,
// present, of the wrong kind), the feature mask, the one-time settings and
// the branded strings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Application/TWCustomStrings.h"
#include "source/Application/TWCustomizationManager.h"

namespace {

// Writes settings, makes a customization manager where a value is read only at construction, and
// then asks the manager's static getters what they make of it. The settings, the manager's static
// state and the fake client's log are shared by the whole process, so the fixture closes the
// settings and resets the fake before a test body runs. Within a test the order is store,
// construct, ask; a value stored after construction can go unseen by the getters that read once.
// home_ is built before SetUp and destroyed after TearDown, so the settings are closed while it
// still exists.
class TWCustomizationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TWApplication::CloseSettings();
        TalvoClientFakeReset();
    }
    void TearDown() override { TWApplication::CloseSettings(); }
    keltest::QtHome home_;
};

TEST_F(TWCustomizationTest, SwitchesFollowTheSettingsAbsentPresentOrInvalid) {
    using Manager = TWCustomizationManager;
    // One key has several rows, so each rule shows in its neighbours. "yes" does not hide the
    // login window, although Qt's own string-to-bool conversion would make it true, while the
    // number 2 does turn the username lock on. Only the spellings "SAML" and "saml" count: mixed
    // case and a leading space are refused.
    const struct {
        const char *group;
        const char *key;
        QVariant stored;  // invalid: absent
        // A function and not a value, because it must run after the row's setting is stored. The
        // rows that build a Manager inside it do so to load that setting first.
        std::function<QVariant()> read;
        QVariant expected;
    } cases[] = {
        {"external", "HideLoginWindow", QVariant(), [] { return QVariant(Manager::IsLoginWindowDisabled()); }, false},
        {"external", "HideLoginWindow", 1, [] { return QVariant(Manager::IsLoginWindowDisabled()); }, true},
        {"external", "HideLoginWindow", "yes", [] { return QVariant(Manager::IsLoginWindowDisabled()); }, false},
        {"external", "AuthenticationMethod", QVariant(), [] { return QVariant(Manager::IsSAMLAuthenticationEnabled()); }, false},
        {"external", "AuthenticationMethod", "SAML", [] { return QVariant(Manager::IsSAMLAuthenticationEnabled()); }, true},
        {"external", "AuthenticationMethod", "saml", [] { return QVariant(Manager::IsSAMLAuthenticationEnabled()); }, true},
        {"external", "AuthenticationMethod", "Saml", [] { return QVariant(Manager::IsSAMLAuthenticationEnabled()); }, false},
        {"external", "AuthenticationMethod", " SAML", [] { return QVariant(Manager::IsSAMLAuthenticationEnabled()); }, false},
        {"external", "SAMLAuthenticationUrl", QVariant(),
         [] { return QVariant(*Manager::GetSamlUrl(TWCustomizationManagerDefs::SamlUrlLogout)); }, "/saml/logout"},
        {"external", "SAMLAuthenticationUrl", "https://idp.example",
         [] { return QVariant(*Manager::GetSamlUrl(TWCustomizationManagerDefs::SamlUrlLogout)); },
         "https://idp.example/saml/logout"},
        {"external", "SAMLAuthenticationUrl", "https://idp.example",
         [] { return QVariant(*Manager::GetSamlUrl(TWCustomizationManagerDefs::SamlUrlLogin)); }, "https://idp.example"},
        {"general", "Enable UsernameEdit Lock", QVariant(), [] { return QVariant(Manager::IsUsernameEditLockEnabled()); }, false},
        {"general", "Enable UsernameEdit Lock", 2, [] { return QVariant(Manager::IsUsernameEditLockEnabled()); }, true},
        {"external", "EnableStartShare", QVariant(), [] { return QVariant(Manager::IsStartShareEnabled()); }, true},
        {"external", "EnableStartShare", false, [] { return QVariant(Manager::IsStartShareEnabled()); }, false},
        // Read once, when the manager is made.
        {"general", "MaxSearchResults", QVariant(),
         [] { Manager m; return QVariant(Manager::GetMaxSearchResults()); }, 32u},
        {"general", "MaxSearchResults", 200, [] { Manager m; return QVariant(Manager::GetMaxSearchResults()); }, 200u},
        {"general", "VerifyInstallCert", QVariant(), [] { Manager m; return QVariant(Manager::DoWeVerifyCertificate()); }, true},
        {"general", "VerifyInstallCert", false, [] { Manager m; return QVariant(Manager::DoWeVerifyCertificate()); }, false},
        {"general", "IsMultiShareOn", QVariant(), [] { Manager m; return QVariant(Manager::IsMultiShareOn()); }, false},
        {"general", "Features", QVariant(), [] { Manager m; return QVariant(Manager::GetClientFeatures()); }, 15},
        {"general", "Features", 3, [] { Manager m; return QVariant(Manager::GetClientFeatures()); }, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        QSettings *settings = TWApplication::GetSettingsPtr();
        // Removing the key first makes an absent row truly absent, whatever an earlier row with
        // the same key left behind.
        settings->remove(QString(c.group) + "/" + c.key);
        // Validity decides, not truth: a stored false is a valid QVariant and is written, which is
        // how EnableStartShare gets tested against its default of true.
        if (c.stored.isValid()) {
            TWApplication::SetConfig(c.group, c.key, c.stored);
        }
        // Compared as text so that one column can hold bools, numbers and strings: 32u and a read
        // value of 32 both become "32", true becomes "true". A getter returning 1 for true would
        // fail.
        EXPECT_EQ(c.read().toString(), c.expected.toString());
    }
    // The setter has to change both the value in memory and the stored setting, since no new
    // manager is made here to read the setting back.
    TWCustomizationManager::SetIsMultiShareOn(true);
    EXPECT_TRUE(TWCustomizationManager::IsMultiShareOn());
    EXPECT_TRUE(TWApplication::GetConfig("general", "IsMultiShareOn").toBool());
}

TEST_F(TWCustomizationTest, TheFeatureMaskAndThePortalsChatPermission) {
    // One shared bit is enough: mask 2 enables feature 6 because 2 & 6 is 2, while 3 & 4 and 7 & 8
    // are 0 and disable. Mask 0 still enables feature 50, with which it shares no bit, so the bit
    // test is not the whole rule.
    const struct {
        int mask;
        int feature;
        bool enabled;
    } cases[] = {{0, 50, true}, {3, 4, false}, {2, 6, true}, {15, 8, true}, {7, 8, false}};
    for (const auto &c : cases) {
        TWApplication::SetConfig("general", "Features", c.mask);
        // Made inside the loop because the mask is read at construction; a manager kept from the
        // round before would still answer for the old mask.
        TWCustomizationManager manager;
        EXPECT_EQ(TWCustomizationManager::IsFeatureEnabled(c.feature), c.enabled) << c.mask << " " << c.feature;
    }
    TWApplication::SetConfig("general", "Features", 8);
    TWCustomizationManager manager;
    EXPECT_TRUE(TWCustomizationManager::IsPrivateChatEnabled());
    // The portal's permission comes on top of the mask: bit 8 is still set, yet private chat goes
    // off, and public chat is not affected.
    TWCustomizationManager::SetPrivateChatEnabledForPortal(false);
    EXPECT_FALSE(TWCustomizationManager::IsPrivateChatEnabled());
    EXPECT_TRUE(TWCustomizationManager::IsPublicChatEnabled());
    TWCustomizationManager::SetHTMLChangePasswd(true);
    TWCustomizationManager::Set16TilesEnabledForPortal(true);
    // The reset gives private chat back and clears the 16-tiles flag, but leaves the HTML password
    // change as it was set.
    TWCustomizationManager::ResetPortalFeatures();
    EXPECT_TRUE(TWCustomizationManager::IsPrivateChatEnabled());
    EXPECT_FALSE(TWCustomizationManager::Is16TilesEnabled());
    EXPECT_TRUE(TWCustomizationManager::IsHTMLChangePasswdEnabled());
}

TEST_F(TWCustomizationTest, ThePreconfiguredTopScreenTakesAnApplicationAndAWindowNumber) {
    TWCustomizationManager manager;
    const QSharedPointer<TWTopScreenWindow> empty = TWCustomizationManager::GetPreConfiguredTopScreen();
    ASSERT_FALSE(empty.isNull());
    EXPECT_TRUE(empty->GetApplication().isEmpty());
    EXPECT_EQ(empty->GetWindow(), 0u);
    EXPECT_FALSE(empty->GetOverride());
    // The text is split at semicolons: the first part is the application, kept with its spaces and
    // even when empty, the second the window, and further parts are ignored. "twelve" and "-1" are
    // no unsigned numbers and give 0, whereas 4294967295, the largest 32-bit value, is kept.
    // Without a semicolon the whole text is refused.
    const struct {
        const char *value;
        bool replaced;
        const char *application;
        unsigned window;
    } cases[] = {
        {"Slides;12", true, "Slides", 12},
        {"Slides;twelve", true, "Slides", 0},
        {"Slides;4294967295;more;parts", true, "Slides", 4294967295u},
        {" Editor ;7", true, " Editor ", 7},
        {";3", true, "", 3},
        {"Slides;-1", true, "Slides", 0},
        {"Slides", false, nullptr, 0},
        {"   ", false, nullptr, 0},
        {"", false, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Gives every row a known record to start from, so that a refused value can be told from
        // one that was accepted and happened to be empty.
        TWCustomizationManager::SetPreConfiguredTopScreen("Before;99");
        const QSharedPointer<TWTopScreenWindow> before = TWCustomizationManager::GetPreConfiguredTopScreen();
        TWCustomizationManager::SetPreConfiguredTopScreen(c.value);
        const QSharedPointer<TWTopScreenWindow> now = TWCustomizationManager::GetPreConfiguredTopScreen();
        if (!c.replaced) {
            // Compares the pointers: a refused value must leave the very same record in place, not
            // an equal copy.
            EXPECT_EQ(now, before);
            continue;
        }
        // An accepted value makes a new record instead of changing the old one, which is why
        // holders of the earlier pointer are not disturbed.
        EXPECT_NE(now, before);
        EXPECT_EQ(now->GetApplication(), QString(c.application));
        EXPECT_EQ(now->GetWindow(), c.window);
        EXPECT_FALSE(now->GetOverride());
        // A record handed out earlier keeps its values.
        EXPECT_EQ(before->GetApplication(), "Before");
        EXPECT_EQ(before->GetWindow(), 99u);
    }
    // A new manager starts from an empty record again.
    TWCustomizationManager again;
    EXPECT_TRUE(TWCustomizationManager::GetPreConfiguredTopScreen()->GetApplication().isEmpty());
}

TEST_F(TWCustomizationTest, OneTimeSettingsAreHandedOnAndThePasswordLeavesOnlyOnceStored) {
    // handed tells a null string from an empty one: null when no password was stored, empty when
    // an empty one was. Only a stored auto-start of false asks for the switch-off and is then
    // removed; a stored true stays.
    const struct {
        const char *what;
        QVariant autoStart;
        QVariant password;
        bool switchOff;
        QString handed;
        bool autoStartStays;
    } cases[] = {
        {"nothing left", QVariant(), QVariant(), false, QString(), false},
        {"a password and auto-start off", false, "s3cret-Pa55", true, "s3cret-Pa55", false},
        {"an empty password and auto-start on", true, "", false, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TalvoClientFakeReset();
        QSettings *settings = TWApplication::GetSettingsPtr();
        settings->remove("EnableTalvoAutoStart");
        settings->remove("Temp WBPP");
        if (c.autoStart.isValid()) {
            TWApplication::SetConfig("", "EnableTalvoAutoStart", c.autoStart);
        }
        if (c.password.isValid()) {
            TWApplication::SetConfig("", "Temp WBPP", c.password);
        }
        // Closed so that the manager opens the settings itself and does not go on with the object
        // the test wrote through.
        TWApplication::CloseSettings();
        // The run hands them on from the event loop, after the set-up.
        TWCustomizationManager manager;
        // The spy must be connected before the run starts. The count of 0 straight after the call
        // shows that nothing is emitted from inside it; wait() then runs the event loop until the
        // signal arrives.
        QSignalSpy found(&manager, &TWCustomizationManager::OneTimeSettingsFound);
        EXPECT_TRUE(manager.CustomizeInNewThread());
        EXPECT_EQ(found.count(), 0);
        ASSERT_TRUE(found.wait(5000));
        ASSERT_EQ(found.count(), 1);
        EXPECT_EQ(found[0][0].toBool(), c.switchOff);
        EXPECT_EQ(found[0][1].toString(), c.handed);
        EXPECT_EQ(found[0][1].toString().isNull(), c.handed.isNull());
        EXPECT_EQ(found[0][2].toInt(), 0);
        TWApplication::CloseSettings();
        EXPECT_EQ(TWApplication::ExistConfig("", "EnableTalvoAutoStart"), c.autoStartStays);
        // The password stays until the library has it: another one stored
        // leaves it, its own removes it.
        EXPECT_EQ(TWApplication::ExistConfig("", "Temp WBPP"), c.password.isValid());
        TWCustomizationManager::OneTimeWebProxyPasswordStored("another");
        EXPECT_EQ(TWApplication::ExistConfig("", "Temp WBPP"), c.password.isValid());
        // Removal needs a matching password that is not empty. In the second row "another" leaves
        // the setting and "s3cret-Pa55" removes it; in the third the stored empty password equals
        // the reported one and still stays.
        TWCustomizationManager::OneTimeWebProxyPasswordStored(c.handed);
        TWApplication::CloseSettings();
        EXPECT_EQ(TWApplication::ExistConfig("", "Temp WBPP"), c.password.isValid() && c.handed.isEmpty());
        // A second reading finds nothing to do: the switch-off was used up by the run, and any
        // password left by now is an empty one.
        const TWOneTimeSettings again = TWCustomizationManager::ConsumeOneTimeSettings();
        EXPECT_FALSE(again.switchOffRunAtLogin);
        EXPECT_TRUE(again.webProxyPassword.isEmpty());
        // Searches for a fragment, so a password logged in part is caught too. The log was emptied
        // at the start of the round.
        for (const std::string &line : TalvoClientFakeLogLines()) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        }
    }
}

TEST_F(TWCustomizationTest, ABrandingsLogoIsShownWhileItIsOnDiskElseTheBuiltInOne) {
    using namespace TWCustomizationManagerDefs;
    const ImageId_ ids[] = {LogoImage, Logo80x80, Logo40x40, Logo32x32, AboutLogo80x80};
    // No branding ever applied: every built-in logo, and each one exists.
    const QString folder = *GetResourcePath(false);
    EXPECT_TRUE(folder.endsWith("/Talvo Desktop/"));
    EXPECT_FALSE(QDir(folder).exists());
    for (ImageId_ id : ids) {
        const QString path = *TWCustomizationManager::GetActualLogoPath(id);
        EXPECT_EQ(path, ":images/" + TWCustomizationManager::fileNames()[id]);
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    }
    // Only the 80-pixel logo downloaded: that one from the folder.
    ASSERT_EQ(*GetResourcePath(true), folder);
    ASSERT_TRUE(QDir(folder).exists());
    // The file is left empty on purpose of the check: being on disk is enough for it to be chosen,
    // its content is not looked at.
    QFile downloaded(folder + "logo80x80.png");
    ASSERT_TRUE(downloaded.open(QIODevice::WriteOnly));
    downloaded.close();
    QFile other(folder + "notes.txt");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    for (ImageId_ id : ids) {
        const QString path = *TWCustomizationManager::GetActualLogoPath(id);
        EXPECT_EQ(path, id == Logo80x80 ? folder + "logo80x80.png" : ":images/" + TWCustomizationManager::fileNames()[id]);
    }
    // Cleaning removes the five logos only, warning for each one not there.
    TWCustomizationManager::CleanResourceFolder();
    EXPECT_FALSE(QFile::exists(folder + "logo80x80.png"));
    EXPECT_TRUE(QFile::exists(folder + "notes.txt"));
    EXPECT_TRUE(QDir(folder).exists());
    // Five logos are tried and one was there, which leaves four warnings; SetUp emptied the log,
    // so no earlier ones are counted.
    int warnings = 0;
    for (const std::string &line : TalvoClientFakeLogLines()) {
        warnings += line.find("could not be deleted") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 4);
    EXPECT_EQ(*TWCustomizationManager::GetActualLogoPath(Logo80x80), ":images/logo80x80.png");
}

TEST(TWCustomStrings, BrandedTranslationsReplaceTheProductAndServerNames) {
    // Called twice to show that a repeated Init does not change the results below.
    TWCustomStrings::Init();
    TWCustomStrings::Init();
    // The name is dropped before Portal, Proxy, Router and room, and replaced by the product's
    // elsewhere. The longer name ending in Desktop is replaced as a whole, so no "Desktop" is left
    // behind. Matching is case-sensitive, and several names in one text are all handled.
    const struct {
        const char *key;
        const char *branded;
    } cases[] = {
        {"Sign in to Talvo Portal", "Sign in to Portal"},
        {"TalvoProxy:", "Proxy:"},
        {"TalvoPortal and TalvoRouter", "Portal and Router"},
        {"Join the Talvo room", "Join the room"},
        {"Talvo Meeting", "Quor Meeting"},
        {"About TalvoDesktop", "About Quor"},
        {"talvo portal and talvoproxy", "talvo portal and talvoproxy"},
        {"TalvoDesktop Meeting", "Quor Meeting"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TWCustomizationManager::GetCustomizedTranslated(c.key), c.branded) << c.key;
    }
}

}  // namespace
