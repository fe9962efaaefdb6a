// The download manager against a real HTTP server (python's http.server on a
// free loopback port, stopped by its pid): a batch saved whole, a missing
// file failing the batch, addresses that are refused before any transfer,
// a link at a file's name replaced and not followed, a file over the size
// limit, and a new batch that replaces a running one.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWDownloadManager.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Tests/Support/TWHttpFolderServer.h"

namespace {

// Milliseconds allowed for the server's start and for a signal to arrive. A wait returns as soon
// as its signal comes, so the full time is spent only when something fails.
constexpr int kWaitMs = 20000;

// An ASSERT in here ends this helper, not its caller: the failure is recorded and the calling test
// runs on. The file is flushed and closed when the helper returns, so the server can then send all
// of it.
void Write(const QString &path, const QByteArray &content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

// A file that can't be opened reads as "(missing)", which keeps it apart from an empty file in a
// failed comparison.
QByteArray Read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

class DownloadManager : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(served_.isValid() && folder_.isValid() && outside_.isValid());
        const std::string failed = server_.Start(served_.path(), kWaitMs);
        // This one text means the machine lacks the tool, so the test is skipped and its body not
        // run. Another non-empty text is a real failure, caught by the assertion below.
        if (failed == "no python3 with http.server") {
            GTEST_SKIP() << failed;
        }
        ASSERT_EQ(failed, "");
        Write(served_.filePath("logo80x80.png"), QByteArray("eighty by eighty"));
        Write(served_.filePath("logo32x32.png"), QByteArray(3000, 'x'));
        manager_.downloadFolder = folder_.path();
    }

    QString Url(const QString &name) const { return server_.Url(name); }

    // Members are destroyed in reverse order: the manager goes first, then the server, then the
    // folders. Keep that order, so that no transfer outlives the server or the folder it writes
    // to.
    QTemporaryDir served_;
    QTemporaryDir folder_;
    QTemporaryDir outside_;
    TWHttpFolderServer server_;
    TWDownloadManager manager_;
};

TEST_F(DownloadManager, EveryFileSavedCompletesTheBatchAndAMissingOneFailsIt) {
    // Both spies are connected before Download is called, because a batch can also be reported
    // from inside that call.
    QSignalSpy complete(&manager_, &TWDownloadManager::DownloadComplete);
    QSignalSpy incomplete(&manager_, &TWDownloadManager::DownloadIncomplete);
    TWDownloadManagerRequest batch;
    batch.AddDownload(Url("logo80x80.png"));
    batch.AddDownload(QString());  // ignored
    batch.AddDownload(Url("logo32x32.png"));
    ASSERT_EQ(batch.Files().size(), 2);
    manager_.Download(batch);
    ASSERT_TRUE(complete.wait(kWaitMs));
    EXPECT_EQ(incomplete.count(), 0);
    // The signal carries a pointer to the request with the results; the counts are read from there
    // and not from the local batch.
    auto *done = complete.at(0).at(0).value<TWDownloadManagerRequest *>();
    EXPECT_EQ(done->savedCount, 2);
    EXPECT_EQ(done->failedCount, 0);
    EXPECT_EQ(Read(folder_.filePath("logo80x80.png")), "eighty by eighty");
    EXPECT_EQ(Read(folder_.filePath("logo32x32.png")), QByteArray(3000, 'x'));

    TWDownloadManagerRequest second;
    second.AddDownload(Url("logo80x80.png?v=2"));  // saved under the path's last segment
    second.AddDownload(Url("aboutLogo80x80.png"));  // not on the server: 404
    manager_.Download(second);
    ASSERT_TRUE(incomplete.wait(kWaitMs));
    // Still the one report of the first batch: a batch with a failure is reported as incomplete
    // and not as complete too.
    EXPECT_EQ(complete.count(), 1);
    done = incomplete.at(0).at(0).value<TWDownloadManagerRequest *>();
    // The missing file doesn't stop the other one: of two addresses one is saved and one counted
    // as failed.
    EXPECT_EQ(done->savedCount, 1);
    EXPECT_EQ(done->failedCount, 1);
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath("aboutLogo80x80.png")));
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath("logo80x80.png?v=2")));
}

TEST_F(DownloadManager, AddressesThatWouldLeaveTheFolderOrTheWebAreRefused) {
    const struct {
        QString url;
        QString name;  // what it would be saved as; empty: refused
    } cases[] = {
        {"http://portal.test/brand/logoImage.png", "logoImage.png"},
        {"https://portal.test/a%20b.png", "a b.png"},
        {"http://portal.test/brand/", ""},
        {"http://portal.test/brand/..", ""},
        {"http://portal.test/%2e%2e", ""},
        {"http://portal.test/x%2F..%2Fescape.png", ""},
        {"file:///etc/passwd", ""},
        {"ftp://portal.test/logo.png", ""},
        {"data:text/plain,hello", ""},
        {"logo.png", ""},
    };
    // Names are judged after percent-decoding: "a%20b.png" gives "a b.png", while "%2e%2e" becomes
    // ".." and is refused like the plain form.
    for (const auto &c : cases) {
        EXPECT_EQ(TWDownloadManager::FileNameOf(c.url), c.name) << c.url.toStdString();
    }
    // A batch of refused addresses fails at once, without a transfer.
    QSignalSpy incomplete(&manager_, &TWDownloadManager::DownloadIncomplete);
    TWDownloadManagerRequest batch;
    // This file does exist, so its failure comes from the scheme and not from a missing file.
    batch.AddDownload("file://" + served_.filePath("logo80x80.png"));
    batch.AddDownload(Url(""));
    batch.AddDownload(Url("%2e%2e"));
    manager_.Download(batch);
    // Checked with no wait in between, so the report has to come from within Download itself.
    ASSERT_EQ(incomplete.count(), 1);
    EXPECT_EQ(incomplete.at(0).at(0).value<TWDownloadManagerRequest *>()->failedCount, 3);
    // QDir::System makes broken links and other special entries count as well.
    EXPECT_TRUE(QDir(folder_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).isEmpty());
}

TEST_F(DownloadManager, ALinkAtAFilesNameIsReplacedNotFollowed) {
    const QString target = outside_.filePath("precious.txt");
    Write(target, "keep me");
    // The link sits at the very name the download is saved under and points outside the download
    // folder.
    ASSERT_TRUE(QFile::link(target, folder_.filePath("logo80x80.png")));
    QSignalSpy complete(&manager_, &TWDownloadManager::DownloadComplete);
    TWDownloadManagerRequest batch;
    batch.AddDownload(Url("logo80x80.png"));
    manager_.Download(batch);
    ASSERT_TRUE(complete.wait(kWaitMs));
    EXPECT_EQ(Read(target), "keep me");
    const QFileInfo saved(folder_.filePath("logo80x80.png"));
    // Content alone would not prove the replacement, since reading through a link gives the
    // target's bytes. Hence the target, the kind of entry and the content are all checked.
    EXPECT_FALSE(saved.isSymLink());
    EXPECT_EQ(Read(saved.filePath()), "eighty by eighty");
}

TEST_F(DownloadManager, AFileOverTheLimitFailsAndLeavesNothing) {
    // Twice the limit: the transfer is ended once it passes the limit.
    Write(served_.filePath("huge.png"), QByteArray(2 * TWDownloadManager::kMaxFileBytes, 'h'));
    QSignalSpy incomplete(&manager_, &TWDownloadManager::DownloadIncomplete);
    TWDownloadManagerRequest batch;
    batch.AddDownload(Url("huge.png"));
    manager_.Download(batch);
    ASSERT_TRUE(incomplete.wait(kWaitMs));
    EXPECT_EQ(incomplete.at(0).at(0).value<TWDownloadManagerRequest *>()->failedCount, 1);
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath("huge.png")));
    // The log line ties the failure to the size limit; a 404 would give the same failed count.
    EXPECT_TRUE(TWFakeLogHas("Download too large"));
}

TEST_F(DownloadManager, ANewBatchEndsTheOneBeforeAndIsReportedAlone) {
    QSignalSpy complete(&manager_, &TWDownloadManager::DownloadComplete);
    QSignalSpy incomplete(&manager_, &TWDownloadManager::DownloadIncomplete);
    TWDownloadManagerRequest first;
    first.AddDownload(Url("logo32x32.png"));
    first.AddDownload(Url("missing.png"));
    // The test runs no event loop between the two Download calls, so the first batch is still
    // under way when the second one arrives.
    manager_.Download(first);
    TWDownloadManagerRequest second;
    second.AddDownload(Url("logo80x80.png"));
    manager_.Download(second);
    ASSERT_TRUE(complete.wait(kWaitMs));
    EXPECT_EQ(complete.at(0).at(0).value<TWDownloadManagerRequest *>()->savedCount, 1);
    // The first batch's transfers were ended: nothing of theirs is reported or written.
    QTest::qWait(0);
    // Had the first batch run to its end, its missing file would have made it show up here.
    EXPECT_EQ(incomplete.count(), 0);
    EXPECT_EQ(complete.count(), 1);
    // This file is on the server, so its absence shows that the transfer was stopped.
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath("logo32x32.png")));

    // An empty batch reports nothing.
    manager_.Download(TWDownloadManagerRequest());
    // The sum stays at the second batch's single report.
    EXPECT_EQ(complete.count() + incomplete.count(), 1);
}

}  // namespace
