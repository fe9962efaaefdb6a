// The application's services without an application object: the settings
// store (shared by threads, owner-only on disk), request identifiers drawn
// from several threads, and log lines carrying their thread's name.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QRect>
#include <QThread>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"

namespace {

// Drives TWApplication's static services as a program would and reads the outcome back through the
// store, the file's mode or the fake client's log lines. The fixture closes the settings store
// before and after each test, so the next SetConfig or GetConfig opens it afresh under that test's
// home_. Within a test CloseSettings is the step that matters: values read after it have to come
// from the file and not from memory. The thread tests collect results in one slot per thread and
// look at them only after Join.
class TWApplicationServicesTest : public ::testing::Test {
  protected:
    void SetUp() override { TWApplication::CloseSettings(); }
    // Runs while home_ still exists, as members are destroyed after TearDown, so the store is
    // closed before its folder goes.
    void TearDown() override { TWApplication::CloseSettings(); }
    static QString File() { return QString(qgetenv("XDG_CONFIG_HOME")) + "/Talvo/TalvoDesktop3.conf"; }
    static mode_t Mode(const QString &path) {
        struct stat info = {};
        // The mask drops the file-type bits and keeps the permissions with the setuid, setgid and
        // sticky bits. A failed stat gives 0, so a missing file can't pass for one of mode 0600.
        return stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }
    keltest::QtHome home_;
};

TEST_F(TWApplicationServicesTest, ValuesOfEveryKindComeBackAfterTheStoreIsReopened) {
    const struct {
        const char *group;
        const char *key;
        QVariant value;
    } cases[] = {
        {"general", "language", QString("de")},
        {"general", "empty", QString("")},
        {"TWLoginWindow", "bounds", QRect(10, 20, 300, 400)},
        {"external", "CacPortals", QStringList{"a.example", "b.example"}},
        {"upgrade", "count", 7},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(TWApplication::ExistConfig(c.group, c.key)) << c.group << "/" << c.key;
        TWApplication::SetConfig(c.group, c.key, c.value);
        EXPECT_TRUE(TWApplication::ExistConfig(c.group, c.key)) << c.group << "/" << c.key;
    }
    TWApplication::CloseSettings();
    for (const auto &c : cases) {
        const QVariant stored = TWApplication::GetConfig(c.group, c.key);
        // An INI file holds numbers as text, so the 7 may come back as the string "7"; the number
        // is compared, not the variant's type.
        if (c.value.type() == QVariant::Int) {
            EXPECT_EQ(stored.toInt(), c.value.toInt());
        } else {
            EXPECT_EQ(stored, c.value) << c.group << "/" << c.key;
        }
    }
    EXPECT_FALSE(TWApplication::GetConfig("general", "missing").isValid());
}

TEST_F(TWApplicationServicesTest, TheFileIsTheOwnersOnlyEvenWhereAnOlderOneWasReadableByAll) {
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older 0644 file" : "no file");
        TWApplication::CloseSettings();
        // The store is closed first, so that no open store still holds values for the file being
        // removed.
        QFile::remove(File());
        if (older) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(File()).path()));
            QFile file(File());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // QSettings percent-encodes key names, so this line is the key "Temp WBPP". Its
            // section [General] is where QSettings keeps keys without a group, which is why the
            // key is read back with an empty group below.
            file.write("[General]\nTemp%20WBPP=secret\n");
            file.close();
            // Set outright, because the mode a new file gets depends on the process's umask.
            ASSERT_EQ(chmod(QFile::encodeName(File()).constData(), 0644), 0);
        }
        TWApplication::SetConfig("general", "language", "fr");
        TWApplication::CloseSettings();
        EXPECT_EQ(Mode(File()), 0600u);
        // A second write to a file that is already 0600: the mode has to hold on rewriting too,
        // not only when the file is first made or tightened.
        TWApplication::SetConfig("general", "language", "it");
        TWApplication::CloseSettings();
        EXPECT_EQ(Mode(File()), 0600u);
        EXPECT_EQ(TWApplication::GetConfig("general", "language").toString(), "it");
        if (older) {
            // What the older file held must survive both the change of mode and the two writes.
            EXPECT_EQ(TWApplication::GetConfig("", "Temp WBPP").toString(), "secret");
        }
    }
}

TEST_F(TWApplicationServicesTest, FourThreadsSettingAndReadingKeysLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kKeys = 150;
    // One counter per thread, so the threads need no lock to count; they are read only after Join.
    std::vector<int> mismatches(kThreads, 0);
    {
        keltest::Threads threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.Start([t, &mismatches] {
                const QString group = QString("thread%1").arg(t);
                for (int k = 0; k < kKeys; ++k) {
                    // The value names both its key and its thread: key12 of thread 3 holds 12 * 10
                    // + 3 = 123, so a value that landed in another thread's group would show.
                    TWApplication::SetConfig(group, QString("key%1").arg(k), k * 10 + t);
                    // Another thread's key, which may or may not be there yet.
                    TWApplication::GetConfig(QString("thread%1").arg((t + 1) % kThreads), QString("key%1").arg(k));
                    if (TWApplication::GetConfig(group, QString("key%1").arg(k)).toInt() != k * 10 + t) {
                        ++mismatches[t];
                    }
                    // Work on the settings object itself has to hold this lock, as other threads
                    // are writing through SetConfig at the same time. It is released at the end of
                    // each round.
                    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
                    TWApplication::GetSettingsPtr()->childGroups();
                }
            });
        }
        threads.Join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
    // Reopening makes the loop below read all 4 * 150 = 600 values from the file, so a write lost
    // on the way to disk is found as well.
    TWApplication::CloseSettings();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            ASSERT_EQ(TWApplication::GetConfig(QString("thread%1").arg(t), QString("key%1").arg(k)).toInt(), k * 10 + t)
                << t << " " << k;
        }
    }
}

TEST(TWApplicationServices, IdentifiersAreUniqueAcrossThreadsAndRise) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Sized before the threads start, so the outer vector never moves while each thread appends to
    // its own inner one.
    std::vector<std::vector<unsigned>> drawn(kThreads);
    {
        keltest::Threads threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.Start([t, &drawn] {
                for (int i = 0; i < kEach; ++i) {
                    drawn[t].push_back(TWApplication::GetNextID());
                }
            });
        }
        threads.Join();
    }
    std::set<unsigned> all;
    for (const std::vector<unsigned> &one : drawn) {
        // is_sorted lets equal neighbours pass; that no number was drawn twice is shown by the
        // size of the set, 4 * 2000 = 8000.
        EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
        all.insert(one.begin(), one.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_GE(*all.begin(), 1u);
    // The counter goes on from the highest number any thread drew, here on the main thread.
    EXPECT_GT(TWApplication::GetNextID(), *all.rbegin());
}

TEST(TWApplicationServices, LogLinesCarryTheThreadNameAndGoToTheirCategory) {
    TalvoClientFakeReset();
    std::unique_ptr<QThread> worker(QThread::create([] { TW_LOG(TW_LOG_WARNING, "from the worker"); }));
    // Named before it starts, so the name is in place when the worker logs. Waiting for its end
    // then fixes the order: its line is lines[0] and the main thread's is lines[1].
    worker->setObjectName("worker-1");
    worker->start();
    ASSERT_TRUE(worker->wait(60000));
    const QString mainName = QThread::currentThread()->objectName();
    QThread::currentThread()->setObjectName("TalvoDesktop-UI");
    TW_LOG_USER(TW_LOG_INFO, "TalvoDesktop Launched.");
    // This call must leave no line, although its level is fatal; the count of two below depends on
    // it.
    TWApplication::LogDev(__FILE__, __LINE__, __func__, TW_LOG_FATAL, "never seen", true);
    // Put back before the checks, so a failed ASSERT can't leave the main thread renamed for later
    // tests.
    QThread::currentThread()->setObjectName(mainName);
    const std::vector<std::string> lines = TalvoClientFakeLogLines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 matches only at the start of the line, so this tests a prefix.
    EXPECT_EQ(lines[0].rfind("WARNING AppGui ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("TWApplicationServicesTests.cpp"), std::string::npos) << lines[0];
    EXPECT_TRUE(QString::fromStdString(lines[0]).endsWith("from the worker\t[worker-1]")) << lines[0];
    EXPECT_EQ(lines[1].rfind("INFO AppGuiUser ", 0), 0u) << lines[1];
    EXPECT_TRUE(QString::fromStdString(lines[1]).endsWith("TalvoDesktop Launched.\t[TalvoDesktop-UI]")) << lines[1];
}

}  // namespace
