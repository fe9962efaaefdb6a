// The log folder decision on a home folder of each test's own, and the
// certificate manager's shares.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/Controller/TWControllerOs.h"

namespace {

// Checks where the log folder goes: TWAppGetLogPath and TWAppGetLogPathFromHome decide it on the
// first call, record the choice in the static m_locationType and keep to it. In these tests 1
// stands for the folder under .local/state and 2 for the fallback. As the choice lasts for the
// process, the fixture sets it to undecided before and after each test, and home_ gives each one a
// home folder of its own.
class TWApplicationSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { TWApplicationSettings::m_locationType = TWApplicationSettings::LocationUndecided; }
    void TearDown() override { TWApplicationSettings::m_locationType = TWApplicationSettings::LocationUndecided; }
    keltest::QtHome home_;
};

TEST_F(TWApplicationSettingsTest, AWritableHomeGetsTheLogFolderMadeOnce) {
    const QString expected = home_.Home() + "/.local/state/Talvo Desktop/";
    // With the parent gone too, the call has to make the whole path and not just the last folder.
    QDir(home_.Home() + "/.local/state").removeRecursively();
    EXPECT_EQ(*TWAppGetLogPath(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(TWApplicationSettings::m_locationType, 1);
    EXPECT_EQ(*TWAppGetLogPathFromHome(), "/.local/state/Talvo Desktop/");
    // Decided for the process: removing the folder changes nothing, and it is not made again.
    ASSERT_TRUE(QDir(expected).removeRecursively());
    EXPECT_EQ(*TWAppGetLogPath(), expected);
    EXPECT_FALSE(QFileInfo::exists(expected));
}

TEST_F(TWApplicationSettingsTest, APlainFileWhereTheFolderGoesSendsTheLogsToTheFallbackForGood) {
    const QString blocked = home_.Home() + "/.local/state";
    QDir(blocked).removeRecursively();
    {
        // Opening for writing creates an empty file, and no folder can be made below a plain file,
        // so the first choice fails. The block closes it before the call.
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString fallback = home_.Home() + "/Talvo/Talvo Desktop/Logs/";
    EXPECT_EQ(*TWAppGetLogPath(), fallback);
    EXPECT_EQ(TWApplicationSettings::m_locationType, 2);
    EXPECT_TRUE(QFileInfo(fallback).isDir());
    EXPECT_EQ(*TWAppGetLogPathFromHome(), "/Talvo/Talvo Desktop/Logs/");
    // Even with the way clear again the choice stays.
    ASSERT_TRUE(QFile::remove(blocked));
    EXPECT_EQ(*TWAppGetLogPath(), fallback);
    // The first choice is not even tried again: no folder has appeared there.
    EXPECT_FALSE(QFileInfo::exists(blocked + "/Talvo Desktop"));
}

TEST_F(TWApplicationSettingsTest, TheFromHomeEntryDecidesUnderTheHomeFolderToo) {
    // The first call in this test, so it is this entry, not TWAppGetLogPath, that has to decide
    // and make the folder.
    EXPECT_EQ(*TWAppGetLogPathFromHome(), "/.local/state/Talvo Desktop/");
    EXPECT_TRUE(QFileInfo(home_.Home() + "/.local/state/Talvo Desktop").isDir());
    EXPECT_EQ(TWApplicationSettings::m_locationType, 1);
}

TEST_F(TWApplicationSettingsTest, TheResourceFolderDoesNotDependOnTheLogDecision) {
    EXPECT_EQ(*TWAppGetResourcePathFromHome(), "/.local/share/Talvo Desktop/");
    // Forces the fallback choice by hand; the resource folder must come out the same.
    TWApplicationSettings::m_locationType = 2;
    EXPECT_EQ(*TWAppGetResourcePathFromHome(), "/.local/share/Talvo Desktop/");
    // Each answer is a string of its own.
    EXPECT_NE(TWAppGetResourcePathFromHome().data(), TWAppGetResourcePathFromHome().data());
}

TEST(TWControllerOs, TheCertificateManagerOutlivesItsHolderAndChecksNothing) {
    QSharedPointer<TWInterfaceCertificateManager> manager;
    {
        TWControllerOs os;
        // The second call must return this same object, and the pointer kept here must still be
        // good once os is gone.
        manager = os.GetCertificateManager();
        EXPECT_EQ(os.GetCertificateManager(), manager);
    }
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->FindDigitalSign("/tmp/anything.run"), 3);
    const QSharedPointer<QStringList> certificates = manager->GetAuthenticationCertificates();
    // No certificates means an empty list, not a null pointer, so a caller may use the list
    // without a check.
    ASSERT_TRUE(certificates);
    EXPECT_TRUE(certificates->isEmpty());
}

}  // namespace
