// The branding run against a real HTTP server (python's http.server on a
// free loopback port, stopped by its pid): the token's decoding, a branding
// whose logos all arrive (applied, file deleted), one without an address
// (logos removed), logos that fail or are no images (file kept and counted,
// deleted after the eleventh failure), a file of wrong format, and no file.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <string>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Tests/Support/TWHttpFolderServer.h"

namespace {

// Runs TWCustomizationManager::Customize on a branding file in a temporary folder, with the logos
// served over HTTP from another. Each test writes the file with WriteBranding, calls Customize and
// then looks at what it left behind: the stored features, the failure count, the logos on disk and
// whether the file is still there. The file's path and the timeout are static and the settings
// outlast a test, so SetUp sets them all and clears earlier results before a run. The return value
// alone doesn't tell success, as failed downloads also give true.
constexpr int kWaitMs = 20000;

QString Hex(const QString &text) { return QString::fromLatin1(text.toUtf8().toHex().toUpper()); }

TEST(BrandingToken, DecodesPairsUpToTheFirstZeroByte) {
    // An incomplete pair at the end is dropped ("4F3D3" gives "O="), and decoding stops at a pair
    // that isn't two hex digits. So "+1" stops it as well, though a number parser might accept the
    // sign.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"4F3D357C553D", "O=5|U="}, {"4f3d357c553d", "O=5|U="}, {"4F3D3", "O="}, {"4F3D00553D", "O="},
        {"4Fzz41", "O"},            {"4F+141", "O"},            {"4", ""},       {"", ""},
    };
    for (const auto &c : cases) {
        // Filled beforehand, so that an input that decodes to nothing has to empty the output too.
        QByteArray out("stale");
        ConvertToAlphaUtf8(out, QByteArray(c.in));
        EXPECT_EQ(out, QByteArray(c.out)) << c.in;
    }
}

class BrandingRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(served_.isValid() && install_.isValid());
        const std::string failed = server_.Start(served_.path(), kWaitMs);
        // Only a machine without the server skips the test; any other message from Start is a
        // failure, caught by the ASSERT below.
        if (failed == "no python3 with http.server") {
            GTEST_SKIP() << failed;
        }
        ASSERT_EQ(failed, "");
        // The brand's logos, and a folder whose "logos" are text.
        QDir(served_.path()).mkpath("brand");
        QDir(served_.path()).mkpath("text");
        // The names come from the manager itself, so the served files are the ones it will ask
        // for.
        for (const QString &name : TWCustomizationManager::fileNames()) {
            QImage logo(8, 8, QImage::Format_ARGB32);
            logo.fill(QColor(200, 30, 30));
            ASSERT_TRUE(logo.save(served_.filePath("brand/" + name), "PNG"));
            QFile text(served_.filePath("text/" + name));
            ASSERT_TRUE(text.open(QIODevice::WriteOnly));
            text.write("<html>not an image</html>");
        }
        brandingFile_ = install_.filePath("branding.txt");
        TWCustomizationManager::SetBrandingFilePath(brandingFile_);
        TWCustomizationManager::SetNetworkTimeoutMs(kWaitMs);
        // An empty value reads as 0 through toInt, so Failures() doesn't start from an earlier
        // test's count.
        TWApplication::SetConfig("general", "failedCustomizations", QVariant());
        TWApplication::SetConfig("general", "Features", QVariant());
        QDir(*GetResourcePath(false)).removeRecursively();
    }
    // gtest calls this after a skipped or failed SetUp as well, so the static path and timeout
    // don't carry over to later tests.
    void TearDown() override {
        TWCustomizationManager::SetBrandingFilePath(QString());
        TWCustomizationManager::SetNetworkTimeoutMs(60000);
        QDir(*GetResourcePath(false)).removeRecursively();
    }

    // Opening for writing replaces an earlier branding, and the file is closed on return, so
    // Customize finds it complete.
    void WriteBranding(const QString &content) {
        QFile file(brandingFile_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    // Puts the decoded text in the form the file uses: O=5|U= becomes the line
    // Setup_BRND_4F3D357C553D.txt.
    QString Line(const QString &decoded) const { return "Setup_BRND_" + Hex(decoded) + ".txt\n"; }
    QString Base(const char *folder) const { return server_.Url(folder); }
    static int Failures() { return TWApplication::GetConfig("general", "failedCustomizations").toInt(); }
    static int Features() { return TWApplication::GetConfig("general", "Features").toInt(); }
    static bool LogosDownloaded() {
        for (const QString &name : TWCustomizationManager::fileNames()) {
            if (!QFileInfo::exists(*GetResourcePath(false) + name)) {
                return false;
            }
        }
        return true;
    }

    QTemporaryDir served_;
    QTemporaryDir install_;
    QString brandingFile_;
    // Declared after served_, so it is destroyed before the folder it serves from.
    TWHttpFolderServer server_;
    TWCustomizationManager manager_;
};

TEST_F(BrandingRun, WithoutABrandingFileNothingChanges) {
    TWApplication::SetConfig("general", "Features", 8);
    // Having no file is a normal run, not an error: the result is true and the stored 8 stays.
    EXPECT_TRUE(manager_.Customize());
    EXPECT_EQ(Features(), 8);
    EXPECT_TRUE(TWFakeLogHas("Nothing to customize - not present - " + brandingFile_.toStdString()));
}

TEST_F(BrandingRun, ABrandingWhoseLogosArriveIsAppliedOnce) {
    // The base address with and without its slash: the same five addresses.
    for (const char *slash : {"", "/"}) {
        SCOPED_TRACE(slash);
        // Removes the logos of the first round, so the second has to fetch its own.
        QDir(*GetResourcePath(false)).removeRecursively();
        WriteBranding(Line(QString("O=7|U=%1%2").arg(Base("brand"), slash)));
        EXPECT_TRUE(manager_.Customize());
        EXPECT_EQ(Features(), 7);
        EXPECT_EQ(TWCustomizationManager::GetClientFeatures(), 7);
        EXPECT_TRUE(LogosDownloaded());
        EXPECT_FALSE(QFileInfo::exists(brandingFile_));
        EXPECT_EQ(Failures(), 0);
        EXPECT_EQ(*TWCustomizationManager::GetActualLogoPath(TWCustomizationManagerDefs::Logo80x80),
                  *GetResourcePath(false) + "logo80x80.png");
    }
}

TEST_F(BrandingRun, ABrandingWithoutAnAddressRemovesTheLogos) {
    WriteBranding(Line("O=7|U=" + Base("brand")));
    // Downloads the logos first, so there is something to remove when the next branding comes
    // without an address.
    ASSERT_TRUE(manager_.Customize());
    ASSERT_TRUE(LogosDownloaded());
    // The example line: features 1 and 4, no address.
    WriteBranding("Setup_BRND_4F3D357C553D.txt\n");
    // False although the features are stored and the file is deleted: without an address there is
    // nothing to download. 5 is 1 + 4.
    EXPECT_FALSE(manager_.Customize());
    EXPECT_EQ(Features(), 5);
    EXPECT_FALSE(QFileInfo::exists(brandingFile_));
    EXPECT_EQ(Failures(), 0);
    for (const QString &name : TWCustomizationManager::fileNames()) {
        EXPECT_FALSE(QFileInfo::exists(*GetResourcePath(false) + name)) << name.toStdString();
    }
    // With the downloaded logo gone, the path falls back to the image built into the program.
    EXPECT_EQ(*TWCustomizationManager::GetActualLogoPath(TWCustomizationManagerDefs::Logo80x80),
              ":images/logo80x80.png");
    // One component only: neither key counts (features 15, no address).
    WriteBranding(Line("O=5"));
    EXPECT_FALSE(manager_.Customize());
    // The 5 in the line is not used, as a line needs both parts to count; the result is 15
    // instead.
    EXPECT_EQ(Features(), 15);
}

TEST_F(BrandingRun, LogosThatFailOrAreNoImagesKeepTheFileUntilTheEleventhTry) {
    const struct {
        const char *folder;
        int storedBefore;
        bool fileKept;
        int failuresAfter;
    } cases[] = {
        {"missing", 0, true, 1},  // 404 for every logo
        {"text", 3, true, 4},     // the server's pages are no images
        {"missing", 10, false, 0},  // the eleventh failure in a row deletes the file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        SCOPED_TRACE(c.storedBefore);
        // Sets the count of earlier failures directly, in place of running that many failed
        // downloads. With 0 stored this failure is the first and with 3 the fourth; with 10 it is
        // the eleventh, which deletes the file and sets the count back to 0.
        TWApplication::SetConfig("general", "failedCustomizations", c.storedBefore);
        WriteBranding(Line("O=3|U=" + Base(c.folder)));
        EXPECT_TRUE(manager_.Customize());
        EXPECT_EQ(QFileInfo::exists(brandingFile_), c.fileKept);
        EXPECT_EQ(Failures(), c.failuresAfter);
        EXPECT_EQ(Features(), 3);  // stored before any download
        for (const QString &name : TWCustomizationManager::fileNames()) {
            // Text that arrived with a good HTTP answer must not be left on disk under a logo's
            // name either.
            EXPECT_FALSE(QFileInfo::exists(*GetResourcePath(false) + name)) << name.toStdString();
        }
    }
    EXPECT_TRUE(TWFakeLogHas("Downloaded logo is no image"));
}

TEST_F(BrandingRun, AFileOfWrongFormatIsDeletedAndNothingIsFetched) {
    // Good lines, then an empty one.
    WriteBranding(Line("O=6|U=" + Base("brand")) + "\n");
    // The good line is read before the empty one is met, so its features, 6, are stored. The run
    // still ends before any download, though the server has the logos, and the failure count stays
    // 0.
    EXPECT_FALSE(manager_.Customize());
    EXPECT_FALSE(QFileInfo::exists(brandingFile_));
    EXPECT_EQ(Failures(), 0);
    EXPECT_EQ(Features(), 6);
    EXPECT_FALSE(LogosDownloaded());
    EXPECT_TRUE(TWFakeLogHas("Custom content format incorrect"));
}

}  // namespace
