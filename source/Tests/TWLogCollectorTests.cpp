// The diagnostics collector on a home folder of each test's own, on a fixed
// clock: the four-day edge to the millisecond, masked secrets, the name
// clash on the desktop, a hung profile tool, and the archive as Python's
// zipfile reads it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTranslator>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/linux/TWLogCollector.h"
#include "source/linux/TWMacSysInfo.h"

namespace {

// 4 days x 24 x 60 x 60 x 1000 ms.
const qint64 kFourDaysMs = 345600000;

// Creates missing folders on the way and gives the file the modification time from which the
// collector judges its age. The ASSERT macros need a void function, and a failure in them ends
// this helper, not the test that called it.
void WriteFile(const QString &path, const QByteArray &text, const QDateTime &modified) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.flush();  // a write at close would stamp the time again
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// A file that cannot be opened reads as empty, so where absence matters the tests ask
// QFileInfo::exists instead.
QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The member names of an archive as Python's zipfile lists them.
QStringList ZipNames(const QString &archive) {
    // If Python cannot be started the list stays empty, and the caller's comparison fails.
    keltest::Peer python;
    QStringList names;
    if (!python.Start("/usr/bin/python3", {"-c", "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                                           archive.toStdString()},
                      keltest::PeerOptions::Piped(true))) {
        return names;
    }
    python.CloseStdin();
    std::string line;
    // Reads until no further line comes, waiting at most ten seconds for each.
    while (python.ReadLine(&line, std::chrono::seconds(10))) {
        names << QString::fromStdString(line);
    }
    // Sorting frees the expected lists from the order in the archive. It is case-sensitive, so
    // talvoUpper.CRASH comes after the names that begin with a capital T.
    names.sort();
    return names;
}

// Gives each test its own home, a fixed clock and a settings path. The settings file itself is not
// created, so a test that wants stored settings has to write it.
class TWLogCollectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A static member outlives the test, so it is set here and put back in TearDown.
        TWApplicationSettings::m_locationType = 0;
        // The expected messages are in English, so the translation has to be installed before the
        // collector runs.
        translator_.load(":/translation/qttw_en.qm");
        QCoreApplication::installTranslator(&translator_);
        logs_ = home_.Home() + "/.local/state/Talvo Desktop";
        desktop_ = home_.Home() + "/Desktop";
        QDir().mkpath(logs_);
        QDir().mkpath(desktop_);
        store_ = home_.Home() + "/.config/TalvoDesktop/configuration";
        // Reads now_ at each call, so repeated runs see the same moment unless a test changes the
        // field.
        collector_.SetClock([this] { return now_; });
        collector_.SetSettingsStore(store_);
    }
    void TearDown() override {
        QCoreApplication::removeTranslator(&translator_);
        TWApplicationSettings::m_locationType = 0;
    }
    // Runs the collector to its end and returns the text of its completion signal. The spy must
    // exist before start, and its count is read after wait, when the thread has finished. Anything
    // but exactly one signal gives "(no signal)".
    QString Run() {
        QSignalSpy done(&collector_, &TWLogCollector::SigDiagnosticsComplete);
        collector_.start();
        EXPECT_TRUE(collector_.wait(60000));
        return done.count() == 1 ? done.first().first().toString() : QString("(no signal)");
    }

    // Declared first, so the home is there before the collector is built and is destroyed after
    // it.
    keltest::QtHome home_;
    QTranslator translator_;
    QString logs_, desktop_, store_;
    // Appears in the archive name as 20261212_1906_53; the 250 ms are dropped.
    QDateTime now_ = QDateTime(QDate(2026, 12, 12), QTime(19, 6, 53, 250));
    TWLogCollector collector_;
};

// Goes through a complete run, then repeats it at the same clock time to force a name clash.
TEST_F(TWLogCollectorTest, ArchivesWhatIsAtMostFourDaysOldWithTheSettingsMaskedOntoTheDesktop) {
    const QString crashes = home_.Home() + "/.local/state/Talvo Desktop/CrashReports";
    // Exactly four days old is still taken, while one millisecond more, as in the next line, is
    // not.
    WriteFile(logs_ + "/TalvoDesktop.log", "recent", now_.addMSecs(-kFourDaysMs));
    WriteFile(logs_ + "/TalvoDesktop.1.log", "old", now_.addMSecs(-kFourDaysMs - 1));
    // As new as can be, so its name alone keeps it out of the archive.
    WriteFile(logs_ + "/notes.txt", "not a log", now_);
    WriteFile(crashes + "/TalvoCrash.crash", "edge", now_.addMSecs(-kFourDaysMs));
    WriteFile(crashes + "/talvoUpper.CRASH", "any case", now_);
    WriteFile(crashes + "/TalvoOld.crash", "old", now_.addMSecs(-kFourDaysMs - 1));
    // The same name lies in the crash folder and in the log folder, to show which of the two
    // survives.
    WriteFile(crashes + "/TalvoKept.crash", "newer", now_);
    WriteFile(logs_ + "/TalvoKept.crash", "already here", now_);
    {
        // The inner scope destroys the QSettings object, which writes the file out before the
        // collector reads it.
        QSettings store(store_, QSettings::IniFormat);
        store.setValue("2.0/Portal", "portal.example.com");
        store.setValue("2.0/password", "hunter2");
        store.setValue("2.0/Web Proxy Username", "alice");
        // The explicit length counts the two control bytes and the six letters.
        store.setValue("2.0/Protected Zone", QByteArray("\x01\x02secret", 8));
        store.setValue("2.0/Session Blob", QByteArray("token-bytes"));
        store.setValue("2.0/Video Devices", QStringList{"cam0", "cam1"});
    }

    EXPECT_EQ(Run(), "Diagnostics report (Talvo_Desktop_Diag_20261212_1906_53.zip) has been generated and placed on "
                     "your desktop");
    const QString archive = desktop_ + "/Talvo_Desktop_Diag_20261212_1906_53.zip";
    ASSERT_TRUE(QFileInfo::exists(archive));
    // The archive is moved to the desktop, so none stays behind in the log folder.
    EXPECT_FALSE(QFileInfo::exists(logs_ + "/Talvo_Desktop_Diag_20261212_1906_53.zip"));
    EXPECT_EQ(ZipNames(archive), (QStringList{"TalvoCrash.crash", "TalvoDesktop.log", "TalvoDesktop_Settings.log",
                                              "TalvoKept.crash", "talvoUpper.CRASH"}));
    // A crash report must not overwrite a file of the same name already in the log folder.
    EXPECT_EQ(ReadFile(logs_ + "/TalvoKept.crash"), "already here");
    EXPECT_FALSE(QFileInfo::exists(logs_ + "/TalvoOld.crash"));

    const QString dump = QString::fromUtf8(ReadFile(logs_ + "/TalvoDesktop_Settings.log"));
    EXPECT_TRUE(dump.startsWith(".....Talvodesktop settings .....\n")) << dump.toStdString();
    EXPECT_TRUE(dump.endsWith(".....Talvodesktop settings complete.....\n"));
    EXPECT_TRUE(dump.contains("\tPortal=portal.example.com\n"));
    EXPECT_TRUE(dump.contains("\tpassword=xxxxx\n"));
    EXPECT_TRUE(dump.contains("\tWeb Proxy Username=xxxxx\n"));
    EXPECT_TRUE(dump.contains("\tProtected Zone=xxxxx\n"));
    EXPECT_TRUE(dump.contains("\tSession Blob=xxxxx\n")) << "data values are masked whatever their name";
    EXPECT_TRUE(dump.contains("\tVideo Devices=(cam0, cam1)\n"));
    // Looks for the raw values anywhere in the dump, not just beside their keys.
    EXPECT_FALSE(dump.contains("hunter2") || dump.contains("alice") || dump.contains("token-bytes"));
    EXPECT_FALSE(QFileInfo::exists(logs_ + "/TalvoDesktop_SysInfo.log")) << "no Ctrl, no profile";

    // Within the same second, with the first archive still on the desktop.
    EXPECT_EQ(Run(), "Diagnostics report could not be generated (Error Error moving to desktop)");
    // When the move fails, the finished archive is kept in the log folder.
    EXPECT_TRUE(QFileInfo::exists(logs_ + "/Talvo_Desktop_Diag_20261212_1906_53.zip"));
}

// Nothing has been written at the settings path here, so the dump consists of its first and last
// lines.
TEST_F(TWLogCollectorTest, WithoutAStoreTheDumpHasOnlyItsFrameAndAHungToolIsCutOff) {
    collector_.SetForceSystemProfile(true);
    // One tool finishes at once, one sleeps for 30 seconds and one does not exist. A failing tool
    // must not keep the others out of the profile.
    collector_.SysInfoTool()->sources = {{"echo", "echo", {"profiled"}},
                                         {"hung", "sleep", {"30"}},
                                         {"missing", "no-such-tool-here", {}}};
    // Far below the 30 seconds of the sleeping tool, so the limit is what ends it, and well within
    // the 60 seconds Run allows.
    collector_.SysInfoTool()->toolLimitMs = 300;
    EXPECT_TRUE(Run().startsWith("Diagnostics report (Talvo_Desktop_Diag_"));
    EXPECT_EQ(ReadFile(logs_ + "/TalvoDesktop_Settings.log"),
              ".....Talvodesktop settings .....\n.....Talvodesktop settings complete.....\n");
    const QByteArray profile = ReadFile(logs_ + "/TalvoDesktop_SysInfo.log");
    EXPECT_TRUE(profile.contains("profiled"));
    EXPECT_TRUE(profile.contains("(cut off after 300 ms)"));
    EXPECT_TRUE(profile.contains("==== missing ====\n(not available)"));
    // LastZipFile gives a bare file name, so the desktop folder is put in front of it.
    EXPECT_TRUE(ZipNames(desktop_ + "/" + collector_.LastZipFile()).contains("TalvoDesktop_SysInfo.log"));
}

TEST_F(TWLogCollectorTest, AMissingLogFolderIsReportedAndNothingWritten) {
    // The log folder cannot be made (a plain file where it goes), nor the fallback.
    QDir(home_.Home() + "/.local/state").removeRecursively();
    WriteFile(home_.Home() + "/.local/state", "", now_);
    WriteFile(home_.Home() + "/Talvo", "", now_);
    EXPECT_EQ(Run(), "Diagnostics report could not be generated (Error Log folder not found)");
    // The failed run must not leave even a partial archive on the desktop.
    EXPECT_TRUE(QDir(desktop_).isEmpty());
}

}  // namespace
