// Login item, sounds, URLs and the screen-saver service on a home folder of
// the test's own, with a recording xdg-open first on PATH.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include "Kel/Testing/KelTestQt.h"
#include "source/linux/TWMacLaunchURL.h"
#include "source/linux/TWMacSound.h"
#include "source/linux/TWRunAtStartupManager.h"
#include "source/linux/TWScreenSaverManagement.h"

namespace {

// Replaces a file that is already there and creates the folders above it. The assertion returns
// from this helper only: a failed open marks the test as failed, but the caller goes on.
void WriteFile(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Hidden is written ahead of the second group so that it belongs to the main one. The action's own
// Exec comes last, so a reader that ignores groups and takes the last Exec would find /elsewhere
// instead of the program.
QByteArray Entry(const QString &exec, bool hidden = false) {
    return "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec.toUtf8() + "\n" +
           (hidden ? "Hidden=true\n" : "") + "[Desktop Action other]\nExec=/elsewhere\n";
}

class TWRunAtStartupTest : public ::testing::Test {
  protected:
    // Must stay ahead of autostart_, which is built from it; members are initialized in the order
    // of their declaration.
    keltest::QtHome home_;
    // The space in the path is what makes quoting matter in these tests.
    const QString program_ = "/opt/Talvo/Talvo Desktop/Quor/Quor";
    const QString autostart_ = home_.Home() + "/.config/autostart";
};

TEST_F(TWRunAtStartupTest, EntriesCountOnlyWhenVisibleAndInsideTheProgramFolder) {
    // An entry counts by the path in its Exec, compared at folder boundaries. The path
    // ".../Quor2/Quor" begins with the same characters as the folder ".../Quor" and still must not
    // count.
    const struct {
        QByteArray entry;
        bool counts;
        const char *why;
    } cases[] = {
        {Entry("\"/opt/Talvo/Talvo Desktop/Quor/Quor\" --minimized"), true, "the program itself, quoted"},
        {Entry("\"/opt/Talvo/Talvo Desktop/Quor/bin/helper\""), true, "a program inside its folder"},
        {Entry("\"/opt/Talvo/Talvo Desktop/Quor/Quor\"", true), false, "switched off by the desktop"},
        {Entry("\"/opt/Talvo/Talvo Desktop2/Quor/Quor\""), false, "a sibling folder with a longer name"},
        {Entry("\"/opt/Talvo/Talvo Desktop/Quor2/Quor\""), false, "the program folder's name is a prefix only"},
        {Entry("Quor"), false, "no absolute path"},
        {Entry("\"/opt/Talvo/Talvo Desktop/Quor/Quor"), false, "an unterminated quote"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case has to see its own entry alone; WriteFile creates the folder again.
        QDir(autostart_).removeRecursively();
        // The file name has nothing to do with the program, so a match can come only from the
        // contents.
        WriteFile(autostart_ + "/someone.desktop", c.entry);
        TWRunAtStartupManager manager(nullptr, program_);
        EXPECT_EQ(manager.IsRunningAtStartup(), c.counts);
    }
}

TEST_F(TWRunAtStartupTest, EnableAddsAnEntryAndDisableRemovesEveryOneOfTheProgram) {
    TWRunAtStartupManager manager(nullptr, program_);
    EXPECT_EQ(manager.getExecutablePath(), "/opt/Talvo/Talvo Desktop/Quor");
    EXPECT_FALSE(manager.IsRunningAtStartup());
    manager.EnableRunningAtStartup();
    // Enabling twice is allowed and leaves the program enabled.
    manager.EnableRunningAtStartup();
    EXPECT_TRUE(manager.IsRunningAtStartup());
    QFile written(autostart_ + "/talvo-desktop.desktop");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The quotes keep the path with its space together as one program, and the newline right after
    // them shows that no arguments are added.
    EXPECT_TRUE(written.readAll().contains("Exec=\"/opt/Talvo/Talvo Desktop/Quor/Quor\"\n"));
    // Another entry of the program (added twice), a hidden one and a sibling's.
    WriteFile(autostart_ + "/quor-copy.desktop", Entry("\"/opt/Talvo/Talvo Desktop/Quor/Quor\""));
    WriteFile(autostart_ + "/quor-off.desktop", Entry("\"/opt/Talvo/Talvo Desktop/Quor/Quor\"", true));
    WriteFile(autostart_ + "/sibling.desktop", Entry("\"/opt/Talvo/Talvo Desktop2/Quor/Quor\""));
    manager.DisableRunningAtStartup();
    EXPECT_FALSE(manager.IsRunningAtStartup());
    // Three entries are gone: the one written by enabling, the copy and the hidden one, although a
    // hidden entry does not count as running at startup. The sibling folder's entry belongs to
    // another program and stays.
    EXPECT_EQ(QDir(autostart_).entryList(QDir::Files), QStringList{"sibling.desktop"});
}

TEST(TWRunAtStartupExec, TheProgramOfAnExecValue) {
    // The outer quotes go, the space inside them stays, the escaped quote becomes a plain one and
    // the %U argument is dropped. Without quotes, as in the next check, the program ends at the
    // first space.
    EXPECT_EQ(TWRunAtStartupManager::ExecProgram("\"/a b/c\\\"d\" %U"), "/a b/c\"d");
    EXPECT_EQ(TWRunAtStartupManager::ExecProgram("/usr/bin/quor %U"), "/usr/bin/quor");
    EXPECT_EQ(TWRunAtStartupManager::ExecProgram(""), "");
}

class TWLaunchUrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The script appends one line for each argument it receives, so a URL that was split into
        // two arguments would show up as two lines.
        WriteFile(dir_.path() + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                                 QFile::encodeName(dir_.path()) + "/opened\"\n");
        // The shell has to read the script as well as start it, so the owner needs both
        // permissions.
        QFile::setPermissions(dir_.path() + "/xdg-open", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The stub's folder goes first so that it is found ahead of an installed xdg-open. The
        // setting is held by the fixture because a local would end with SetUp.
        path_ = std::make_unique<keltest::QtEnvVar>("PATH", QFile::encodeName(dir_.path()) + ":" + qgetenv("PATH"));
    }
    // Waits until at least the expected number of lines is there, then returns the lines it read.
    // After a timeout it returns what has arrived so far, and the caller's comparison shows the
    // difference.
    QStringList Opened(int expected) {
        QStringList lines;
        const bool arrived = QTest::qWaitFor(
            [&] {
                QFile file(dir_.path() + "/opened");
                // The file does not exist until the first URL is opened, which counts as no lines.
                lines = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                       : QStringList();
                return lines.size() >= expected;
            },
            5000);
        static_cast<void>(arrived);
        return lines;
    }
    QTemporaryDir dir_;
    std::unique_ptr<keltest::QtEnvVar> path_;
};

TEST_F(TWLaunchUrlTest, OpensOnlyCheckedUrlsEachAsOneArgument) {
    using U = TWMacLaunchURL;
    // The purpose decides which schemes pass: a mail link is refused as Web but opened as
    // EMailInvitation, and a file URL is opened as CalendarFile alone. The text "--help" would
    // reach the opener as an option if it were let through.
    const struct {
        const char *url;
        U::Purpose_ purpose;
        const char *opened;  // null: refused
    } cases[] = {
        {"https://portal.example.com/join/abc?pin=1", U::Web, "https://portal.example.com/join/abc?pin=1"},
        {"http://portal.example.com", U::Web, "http://portal.example.com"},
        {"https:///no-host", U::Web, nullptr},
        {"mailto:?subject=Meet&body=Join%20here", U::Web, nullptr},
        {"mailto:?subject=Meet&body=Join%20here", U::EMailInvitation, "mailto:?subject=Meet&body=Join%20here"},
        {"file:///tmp/talvomeeting.ics", U::Web, nullptr},
        {"file:///tmp/talvomeeting.ics", U::EMailInvitation, nullptr},
        {"file:///tmp/talvomeeting.ics", U::CalendarFile, "file:///tmp/talvomeeting.ics"},
        {"javascript:alert(1)", U::Web, nullptr},
        {"smb://server/share", U::Web, nullptr},
        {"--help", U::Web, nullptr},
        {"https://evil.example.com/a b", U::Web, nullptr},  // not a valid URL in strict mode
    };
    QStringList expected;
    for (const auto &c : cases) {
        TWMacLaunchURL::LaunchURL(c.url, c.purpose);
        // A refused URL is not waited for; if one were opened all the same, its line would upset a
        // later comparison.
        if (c.opened != nullptr) {
            expected << c.opened;
            // One opener at a time keeps the record in order.
            EXPECT_EQ(Opened(expected.size()), expected) << c.url;
        }
    }
    // A last allowed URL marks the end: nothing refused slipped in before it.
    TWMacLaunchURL::LaunchURL("https://end.example.com");
    expected << "https://end.example.com";
    EXPECT_EQ(Opened(expected.size()), expected);
}

TEST(TWMacSound, AMissingFilePlaysNothingAndAPlayerAlwaysGoesAway) {
    TWMacSound::playSound("/nonexistent/ring.wav");
    // Checked without waiting: for a missing file no player may be left even for a moment.
    EXPECT_EQ(TWMacSound::ActivePlayers(), 0);
    // A real file without a sound server reachable: silent, and the player ends.
    QTemporaryDir dir;
    const QString wav = dir.path() + "/tone.wav";
    QByteArray bytes("RIFF");
    // At 8000 samples a second this is a tenth of a second of sound, or 1600 bytes of 16-bit data.
    const int samples = 800;
    // The bytes are appended as the host stores them, which on a little-endian machine is the
    // order a WAV file uses.
    auto put32 = [&](quint32 v) { bytes.append(reinterpret_cast<const char *>(&v), 4); };
    auto put16 = [&](quint16 v) { bytes.append(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus 1600 bytes of samples, 1636 in all.
    put32(36 + samples * 2);
    bytes.append("WAVEfmt ");
    // The format chunk has 16 bytes: PCM, one channel, 8000 samples a second, 16000 bytes a
    // second, 2 bytes a frame and 16 bits a sample. These must agree with each other: 8000 times 2
    // is 16000.
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    bytes.append("data");
    put32(samples * 2);
    bytes.append(QByteArray(samples * 2, '\0'));
    WriteFile(wav, bytes);
    // Set before the sound is started, so that the player looks for its server at a socket that
    // does not exist.
    keltest::QtEnvVar noServer("PULSE_SERVER", "unix:/nonexistent/pulse");
    TWMacSound::playSound(wav.toUtf8().constData());
    EXPECT_TRUE(QTest::qWaitFor([] { return TWMacSound::ActivePlayers() == 0; }, 10000));
}

TEST(TWScreenSaverManagement, ReportsNoScreenSaverAndRemovesNothing) {
    TWScreenSaverManagement service;
    EXPECT_FALSE(service.IsScreenSaverOn());
    // Removing is allowed when no screen saver is on and changes nothing.
    service.RemoveScreenSaver();
    EXPECT_FALSE(service.IsScreenSaverOn());
}

}  // namespace
