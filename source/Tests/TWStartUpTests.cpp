// The program's start as processes on the fake client library, offscreen,
// each test with a HOME and runtime folder of its own: one instance per
// user, the hand-over to the running one, and the ends of a start that
// cannot go on.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"

namespace {

// Must match the name the program listens under. With a runtime folder the socket is this plain
// name inside it; in the temporary folder a dash and the user id follow.
const char kName[] = "QTTW-IPC-SERVER";

// Qt's offscreen platform keeps a few objects to the end: the program's own
// leaks are the in-process tests' business.
keltest::PeerOptions QuorOptions(std::vector<std::string> extra = {}) {
    keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(std::move(extra));
    options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    options.environment.push_back("QT_QPA_PLATFORM=offscreen");
    // Both streams arrive through one pipe, so the searches below find a message whichever stream
    // it was written to.
    options.pipeStdout = true;
    options.stderrToStdout = true;
    return options;
}

// Reads the program's output until a line holds what; counts the lines that hold also.
bool WaitForLine(keltest::Peer &peer, const std::string &what, std::string *seen,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // One deadline covers the whole call. Each read gets only the time still left, so a program
    // that keeps printing other lines cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!peer.ReadLine(&line, left)) {
            return false;
        }
        // The line is kept before it is tested, so the text shown on a failure includes the match.
        // Lines read here are used up: a later call sees only what follows, so waits must be made
        // in the order in which the program prints.
        seen->append(line).append("\n");
        if (line.find(what) != std::string::npos) {
            return true;
        }
    }
    return false;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class TWStartUpTest : public ::testing::Test {
  protected:
    // Starts an instance and waits until it runs its event loop.
    bool StartFirst(keltest::Peer &first, std::string *seen) {
        // The wait is skipped if the process did not start. On success the text holds everything
        // printed up to the line that reports the running event loop.
        return first.Start(TALVO_QUOR_PATH, {}, QuorOptions()) && WaitForLine(first, "Quor runs on the", seen);
    }
    // Destroyed after the test body's own variables, so the folders outlast the processes that use
    // them.
    keltest::QtHome home_;
};

TEST_F(TWStartUpTest, ASecondStartHandsOverAndTheFirstComesForward) {
    keltest::Peer first;
    std::string seen;
    ASSERT_TRUE(StartFirst(first, &seen)) << seen;
    EXPECT_EQ(Count(seen, "No Tray Area Available"), 1u) << seen;
    EXPECT_NE(seen.find("TalvoDesktop Launched.\t[TalvoDesktop-UI]"), std::string::npos) << seen;
    // Returns once the second process has ended, so its output is complete and the check that it
    // never ran its own event loop covers all of it.
    const keltest::RunResult second = keltest::RunToEnd({TALVO_QUOR_PATH}, "", QuorOptions());
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("asked to come forward"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Quor runs on the"), std::string::npos) << second.output;
    EXPECT_TRUE(WaitForLine(first, "Double clicked the application icon", &seen)) << seen;
    // Nobody signed in: the activation rule brings the login window.
    EXPECT_TRUE(WaitForLine(first, "Show login window", &seen)) << seen;
    // Handing over must end only the second process; the first goes on running.
    EXPECT_FALSE(first.Ended());
    first.Terminate();
}

TEST_F(TWStartUpTest, AStalledClientDoesNotHoldTheRunningInstance) {
    keltest::Peer first;
    std::string seen;
    ASSERT_TRUE(StartFirst(first, &seen)) << seen;
    QLocalSocket staller;
    staller.connectToServer(home_.Runtime() + "/" + kName);
    ASSERT_TRUE(staller.waitForConnected(10000));
    // A single zero byte is sent and the connection then stays open and silent until the test
    // ends. An instance that blocked on this client would never get to the second start's request.
    staller.write(QByteArray(1, '\0'));
    ASSERT_TRUE(staller.waitForBytesWritten(10000));
    const keltest::RunResult second = keltest::RunToEnd({TALVO_QUOR_PATH}, "", QuorOptions());
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(WaitForLine(first, "Double clicked the application icon", &seen)) << seen;
    first.Terminate();
}

TEST_F(TWStartUpTest, AStaleSocketLeftByAKilledInstanceIsTakenOver) {
    const QByteArray path = QFile::encodeName(home_.Runtime() + "/" + kName);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must fit in the fixed array, 108 bytes on Linux. Its terminating zero comes from
    // the zeroed structure, as only the path's own bytes are copied.
    memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Closing does not remove the file that bind created. What stays is a socket entry nobody
    // listens on, as after a killed process.
    close(fd);
    keltest::Peer first;
    std::string seen;
    ASSERT_TRUE(StartFirst(first, &seen)) << seen;
    EXPECT_NE(seen.find("stale entry is removed"), std::string::npos) << seen;
    first.Terminate();
}

// Without a runtime folder both users' channels live in one temporary
// folder, under names carrying their user ids.
TEST_F(TWStartUpTest, AnotherUsersInstanceRunsBesideThisOne) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to start an instance as another user";
    }
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    // A temporary folder is created for its owner alone; the other user must be able to pass
    // through it to reach the two folders inside.
    ASSERT_EQ(chmod(QFile::encodeName(shared.path()).constData(), 0755), 0);
    const QString tmp = shared.path() + "/tmp";
    const QString otherHome = shared.path() + "/nobody";
    ASSERT_TRUE(QDir().mkpath(tmp) && QDir().mkpath(otherHome));
    // Open to all users for writing, with the sticky bit, so each instance can create its socket
    // there but an ordinary user cannot remove another's.
    ASSERT_EQ(chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    // The same ids are given to setpriv below; without this the second instance could not write to
    // its home.
    ASSERT_EQ(chown(QFile::encodeName(otherHome).constData(), 65534, 65534), 0);
    const std::vector<std::string> common = {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp.toStdString()};
    keltest::Peer first;
    std::string seen;
    ASSERT_TRUE(first.Start(TALVO_QUOR_PATH, {}, QuorOptions(common)) && WaitForLine(first, "Quor runs on the", &seen))
        << seen;
    // The second instance shares the temporary folder but gets its own home and settings folders,
    // since the first one's belong to root.
    std::vector<std::string> other = common;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        other.push_back(std::string(name) + "=" + otherHome.toStdString());
    }
    keltest::Peer second;
    std::string secondSeen;
    ASSERT_TRUE(second.Start("/usr/bin/setpriv",
                             {"--reuid=65534", "--regid=65534", "--clear-groups", "--", TALVO_QUOR_PATH},
                             QuorOptions(other)));
    EXPECT_TRUE(WaitForLine(second, "Quor runs on the", &secondSeen)) << secondSeen;
    EXPECT_EQ(secondSeen.find("asked to come forward"), std::string::npos) << secondSeen;
    // The first instance runs as root, which the check at the top guarantees, hence the 0. Both
    // entries exist at once, so neither start took the other's channel.
    EXPECT_TRUE(QFileInfo::exists(tmp + "/" + kName + "-0"));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/" + kName + "-65534"));
    second.Terminate();
    first.Terminate();
}

TEST_F(TWStartUpTest, AStartThatCannotGoOnEndsWithStatus1AndSaysWhy) {
    const struct {
        const char *what;
        std::vector<std::string> environment;
        const char *reason;
    } cases[] = {
        {"the client library refuses to start",
         {"TALVO_CLIENT_FAKE_START_FAILS=1"},
         "Quor: Unable to start TalvoDesktop, most likely because it's already running. If this is not the case"},
        // A socket path longer than the system allows cannot be listened on.
        {"the channel cannot listen",
         {"XDG_RUNTIME_DIR=" + home_.Runtime().toStdString() + "/" + std::string(120, 'r')},
         "Quor: Unable to start TalvoDesktop: the single-instance channel cannot listen."},
    };
    // The folder has to exist, so that the length of the path is what fails and not a missing
    // folder. The 120 letters alone exceed the 108 bytes a Linux socket address holds.
    ASSERT_TRUE(QDir().mkpath(home_.Runtime() + "/" + QString(120, 'r')));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const keltest::RunResult run = keltest::RunToEnd({TALVO_QUOR_PATH}, "", QuorOptions(c.environment));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("FATAL AppGui"), std::string::npos) << run.output;
        // The start must fail before the event loop is reported, not after it.
        EXPECT_EQ(run.output.find("Quor runs on the"), std::string::npos) << run.output;
    }
}

// Audio-only mode is asked by either switch, exactly as written, anywhere
// after the program's name.
TEST(TWStartUpArguments, AudioOnlyIsAskedByEitherExactSwitchAfterTheProgramName) {
    const struct {
        std::vector<const char *> arguments;
        bool audioOnly;
    } cases[] = {
        {{"Quor"}, false},
        {{"Quor", "-AudioOnly"}, true},
        {{"Quor", "--portal", "x", "-novideo"}, true},
        {{"Quor", "-audioonly"}, false},
        {{"Quor", "-NoVideo"}, false},
        {{"Quor", "--AudioOnly"}, false},
        {{"Quor", "-novideo2"}, false},
        {{"-AudioOnly"}, false},  // the program's own name
    };
    for (const auto &c : cases) {
        // The array has no closing null pointer as main's has, so the count is the only bound.
        // With four arguments "-novideo" is found at index 3, while a lone "-AudioOnly" sits at
        // index 0 and is not looked at.
        EXPECT_EQ(TWApplication::AsksForAudioOnly(static_cast<int>(c.arguments.size()), c.arguments.data()), c.audioOnly)
            << c.arguments.back();
    }
}

}  // namespace
