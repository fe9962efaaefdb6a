// The uninstaller on a temporary installation tree: the quit datagram on the
// test's own UDP port, sleepers standing in for the client, links that lead
// out of the tree, and the privileged relaunch through a fake elevator that
// either runs the program (granting the rights first) or refuses with 126.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Before Qt's headers: Qt defines "slots" as a word of its own.
#include "Kel/Transport/KelTransport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/Uninstaller/UninstallerConstants.h"
#include "Products/Client/Uninstaller/UninstallerDelegate.h"
#include "Products/Client/Uninstaller/UninstallerFiles.h"

namespace {

// Missing parent folders are made first, so a test can name a deep path straight away, and an
// existing file is emptied before the write. The ASSERT leaves only this helper: the calling test
// is marked failed but runs on.
void Write(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Root ignores file modes; for the "no rights" cases this thread drops the
// capabilities that let it (the elevator's child gets them back at exec).
class WithoutRootOverrides {
  public:
    WithoutRootOverrides() {
        // An ordinary user has nothing to drop, so dropped_ stays false and the destructor leaves
        // the thread alone.
        if (getuid() != 0) {
            return;
        }
        // Pid 0 means the calling thread. Version 3 capability sets are 64 bits wide and travel as
        // two 32-bit halves, hence the arrays of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        syscall(SYS_capget, &header, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // The three capabilities are numbers 1, 2 and 3, so the bits cleared are 0xE in the first
        // half. Only the effective set shrinks: the permitted set keeps them, and that is what
        // lets the destructor raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        dropped_ = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutRootOverrides() {
        // saved_ holds real sets only after a successful drop; without this test a failed
        // constructor would write back sets that were never in force.
        if (dropped_) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            syscall(SYS_capset, &header, saved_);
        }
    }
    // True when file modes bind this thread, either as an ordinary user or as root after the drop.
    // Tests assert it before they count on a refusal.
    bool Ok() const { return getuid() != 0 || dropped_; }

  private:
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// Gives each test a complete installation, a store, a session key and a UDP socket under one
// temporary folder, with the settings pointing the delegate at them. Tests change settings_ before
// they build a delegate, because the delegate receives its settings at construction.
class UninstallerTest : public ::testing::Test {
  protected:
    // Some tests call TearDown and SetUp again in a loop, so both must bear repetition. dir_ and
    // alerts_ live on across such a round.
    void SetUp() override {
        ASSERT_TRUE(KelTransportInitialize());
        category_ = KelLogRegisterCategory(APP_CATEGORY, APP_CATEGORY_DESCRIPTION);
        log_ = std::make_unique<keltest::LogCapture>("fatal error warning info@UninstallerApp");
        ASSERT_TRUE(dir_.isValid());
        maker_ = dir_.path() + "/Talvo";
        client_ = maker_ + "/Talvo Desktop";
        Write(client_ + "/Quor/Quor", "program");
        Write(client_ + "/Quor/lib/libtalvo.so", "library");
        Write(client_ + "/version.txt", "3.6.4.005");
        Write(client_ + "/license.txt", "licence");
        Write(client_ + "/talvo-desktop.desktop", "[Desktop Entry]");
        // The file name repeats the folder name: the delegate finds the client folder by walking
        // up from this path and checking the names on the way.
        Write(client_ + "/" + kTalvoDesktopUninstallerFileName + "/" + kTalvoDesktopUninstallerFileName, "x");
        // Non-blocking, so that Datagrams() can read until the queue is empty instead of hanging.
        quit_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still zero here, so the kernel picks a free port; getsockname then reads it
        // back for quitPort.
        ASSERT_EQ(::bind(quit_, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
        socklen_t length = sizeof local;
        ::getsockname(quit_, reinterpret_cast<sockaddr *>(&local), &length);

        settings_.ownExecutable = client_ + "/" + kTalvoDesktopUninstallerFileName + "/" +
                                  kTalvoDesktopUninstallerFileName;
        // The address holds the port in network order, while quitPort is in host order, as
        // kRemotePort is.
        settings_.quitPort = ntohs(local.sin_port);
        // Nothing in the tree quits on the datagram, so the polite wait is short; the wait after a
        // kill is longer because it ends as soon as the process is gone.
        settings_.stopWaitMs = 200;
        settings_.killWaitMs = 3000;
        settings_.clientUid = getuid();
        // Store and key file lie in the temporary folder, so no test reads or rewrites those of
        // the user who runs it.
        settings_.clientStore = dir_.path() + "/store/configuration";
        settings_.sessionKeyFile = dir_.path() + "/state/Talvo Desktop/session.guid";
        QDir().mkpath(dir_.path() + "/state/Talvo Desktop");
        Write(settings_.sessionKeyFile, kSessionKey);
        QProcessChmod(settings_.sessionKeyFile, 0600);
        settings_.elevator = dir_.path() + "/elevator";
        // With confirm and alert set, the delegate opens no dialog; each alert is kept as
        // "title|text", and the button label is dropped.
        settings_.confirm = [] { return true; };
        settings_.alert = [this](const QString &title, const QString &text, const QString &) {
            alerts_.push_back(title + "|" + text);
        };
        // The library's store as GLib writes it: the flag in both levels, a
        // list, an escape and a comment that must come through untouched.
        QDir().mkpath(dir_.path() + "/store");
        Write(settings_.clientStore, kStoreBefore);
        QProcessChmod(settings_.clientStore, 0600);
    }
    static constexpr const char *kSessionKey = "0F1E2D3C-4B5A-4697-8877-665544332211";
    // The 22 bytes of the bare message, 5 for "&key=" and 36 for the key make 63 bytes in all.
    static constexpr const char *kQuitWithKey = "kel://127.0.0.1:1/quit&key=0F1E2D3C-4B5A-4697-8877-665544332211";
    // The flag stands once without and once with blanks around the equals sign, so both spellings
    // have to be recognised. The Note value holds a backslash and an n, not a line break.
    static constexpr const char *kStoreBefore =
        "# written by the client library\n[General]\nEnable Eula Agreed=true\nLanguage=1\n\n"
        "[2.0]\nPortal=portal.example.com\nEnable Eula Agreed = true\nPortal History=a;b;\nNote=x\\ny\n";
    // The same text less the two flag lines; comment, blank line, group headers and order are
    // unchanged.
    static constexpr const char *kStoreAfter =
        "# written by the client library\n[General]\nLanguage=1\n\n"
        "[2.0]\nPortal=portal.example.com\nPortal History=a;b;\nNote=x\\ny\n";
    QByteArray Store() {
        QFile file(settings_.clientStore);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void TearDown() override {
        ::close(quit_);
        // A folder left at mode 0555 would keep the temporary folder from being deleted for an
        // ordinary user. When the test has removed client_, the chmod simply fails and nobody
        // looks at the result.
        QProcessChmod(client_, 0755);
        // The log capture goes before the transport library is shut down, the reverse of the order
        // in SetUp.
        log_.reset();
        KelTransportUninitialize();
    }
    static void QProcessChmod(const QString &path, mode_t mode) { chmod(QFile::encodeName(path).constData(), mode); }

    // The datagrams that reached the test's "helper server".
    std::vector<std::string> Datagrams() {
        std::vector<std::string> got;
        char buffer[256];
        ssize_t n;
        // The loop ends on the first error, which on this non-blocking socket is normally an empty
        // queue. Reading takes the datagrams out, so a second call returns only what came since.
        while ((n = ::recv(quit_, buffer, sizeof buffer, 0)) >= 0) {
            got.emplace_back(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // An elevator that records its arguments, then refuses (126) or grants
    // the rights and runs what it was given.
    void MakeElevator(bool refuse) {
        // Each run appends one line, so the file shows how often and with what the elevator was
        // called. The quoted "$@" keeps paths with blanks whole, and exec hands the program's own
        // output and exit status to the delegate.
        Write(settings_.elevator, QByteArray("#!/bin/sh\n"
                                             "printf '%s\\n' \"$*\" >> \"") +
                                      QFile::encodeName(dir_.path()) + "/elevated\"\n" +
                                      (refuse ? "exit 126\n"
                                              : QByteArray("chmod u+w \"") + QFile::encodeName(client_) +
                                                    "\"\nexec \"$@\"\n"));
        // A newly written file has no execute bit, and without it the script could not be started.
        QProcessChmod(settings_.elevator, 0755);
    }
    // Empty when the elevator never ran, since only the script creates the file.
    QString Elevated() {
        QFile file(dir_.path() + "/elevated");
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    // Compares contents, not times or inode: it says the flag is still there and no other byte has
    // changed.
    bool EulaKept() { return Store() == kStoreBefore; }

    QTemporaryDir dir_;
    QString maker_, client_;
    int quit_ = -1;
    KelInt category_ = -1;
    // Reset in TearDown and made anew in SetUp, so counts start from zero in each round.
    std::unique_ptr<keltest::LogCapture> log_;
    UninstallerSettings settings_;
    std::vector<QString> alerts_;
};

// The plain case, with enough rights: one datagram, one success alert, one log line, and no trace
// of the maker folder.
TEST_F(UninstallerTest, RemovesTheInstallationSendsTheQuitDatagramAndForgetsTheLicence) {
    UninstallerDelegate delegate(settings_, category_);
    EXPECT_EQ(delegate.getClientDirectory(), client_);
    EXPECT_EQ(delegate.getTalvoDirectory(), maker_);
    EXPECT_EQ(delegate.applicationDidFinishLaunching(), 0);
    EXPECT_FALSE(QFileInfo::exists(maker_));
    EXPECT_EQ(Datagrams(), std::vector<std::string>{kQuitWithKey});
    EXPECT_EQ(Store(), kStoreAfter);
    // The mask leaves out Qt's "User" bits (0x0700), which describe the current user's access, and
    // keeps owner, group and others. What remains must be owner read and write alone, that is mode
    // 0600.
    EXPECT_EQ(QFileInfo(settings_.clientStore).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0], QString(uninstallationSucceefull) + "|");
    EXPECT_EQ(log_->Count("Uninstaller succeeded"), 1u);
    EXPECT_TRUE(Elevated().isEmpty());
}

// A neighbouring product's folder saves the maker folder with everything in it, while loose files
// go with it.
TEST_F(UninstallerTest, TheMakerFolderStaysOnlyWhileItHoldsAnotherFolder) {
    const struct {
        const char *extra;  // relative to the maker folder
        bool folder;
        bool makerStays;
    } cases[] = {
        {"Other Product/readme.txt", true, true},
        {"notes.txt", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra);
        // Each case needs an untouched tree, so the fixture is torn down, the remains of the last
        // case are deleted and SetUp builds it again.
        TearDown();
        QDir(dir_.path() + "/Talvo").removeRecursively();
        SetUp();
        Write(maker_ + "/" + c.extra, "kept?");
        UninstallerDelegate delegate(settings_, category_);
        EXPECT_EQ(delegate.applicationDidFinishLaunching(), 0);
        EXPECT_FALSE(QFileInfo::exists(client_));
        EXPECT_EQ(QFileInfo::exists(maker_), c.makerStays);
        // In the first case readme.txt must survive inside its folder; in the second notes.txt
        // disappears with the maker folder.
        EXPECT_EQ(QFileInfo::exists(maker_ + "/" + c.extra), c.makerStays);
    }
}

TEST_F(UninstallerTest, LinksLeadingOutOfTheTreeAreRemovedWithoutTouchingTheirTargets) {
    const QString outside = dir_.path() + "/outside";
    Write(outside + "/precious.txt", "keep me");
    // Three links at three depths: inside the program folder, beside license.txt under a name that
    // is not removed singly, and in the maker folder. Following any of them would delete
    // precious.txt.
    ASSERT_TRUE(QFile::link(outside, client_ + "/Quor/lib/outside-folder"));
    ASSERT_TRUE(QFile::link(outside + "/precious.txt", client_ + "/license.txt.link"));
    ASSERT_TRUE(QFile::link(outside, maker_ + "/shortcut"));  // a link to a folder is no folder
    UninstallerDelegate delegate(settings_, category_);
    EXPECT_EQ(delegate.applicationDidFinishLaunching(), 0);
    EXPECT_FALSE(QFileInfo::exists(maker_));
    QFile kept(outside + "/precious.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
}

// The entry's TryExec line decides whether entry and icons go. The uninstallation itself succeeds
// in each case, because the result of this clean-up does not count.
TEST_F(UninstallerTest, TheMenuEntryAndIconsGoOnlyWhenTheEntryNamesThisClient) {
    // Two levels above the client folder is the prefix, here the temporary folder, so its share
    // folder is where the delegate looks.
    const QString share = dir_.path() + "/share";
    const QString entry = share + "/applications/talvo-desktop.desktop";
    // The 128x128 icon from kDesktopIcons is not created, so a missing icon must not disturb the
    // removal of the others.
    const QStringList icons = {share + "/icons/hicolor/48x48/apps/talvo-desktop.png",
                               share + "/icons/hicolor/256x256/apps/talvo-desktop.png",
                               share + "/icons/hicolor/scalable/apps/talvo-desktop.svg"};
    const QString outside = dir_.path() + "/outside.desktop";
    // The "longer path" case ends in Quor2: a bare prefix search would accept it, a whole-line
    // match does not.
    const struct {
        const char *name;
        QByteArray program;  // the entry's TryExec; empty: the entry is a link
        bool removed;
    } cases[] = {
        {"this client", QFile::encodeName(client_) + "/Quor/bin/Quor", true},
        {"another installation", "/opt/Talvo/Talvo Desktop/Quor/bin/Quor", false},
        {"a longer path", QFile::encodeName(client_) + "/Quor/bin/Quor2", false},
        {"a link", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        QDir(dir_.path() + "/Talvo").removeRecursively();
        QDir(share).removeRecursively();
        SetUp();
        const QByteArray text = "[Desktop Entry]\nType=Application\nExec=\"" + c.program + "\"\nTryExec=" +
                                c.program + "\nIcon=talvo-desktop\n";
        if (c.program.isEmpty()) {
            // The link's target does name this client, so the entry can be kept only because it is
            // a link.
            Write(outside, "[Desktop Entry]\nTryExec=" + QFile::encodeName(client_) + "/Quor/bin/Quor\n");
            QDir().mkpath(share + "/applications");
            ASSERT_TRUE(QFile::link(outside, entry));
        } else {
            Write(entry, text);
        }
        for (const QString &icon : icons) {
            Write(icon, "icon");
        }
        UninstallerDelegate delegate(settings_, category_);
        EXPECT_EQ(delegate.applicationDidFinishLaunching(), 0);
        EXPECT_FALSE(QFileInfo::exists(maker_));
        // exists() follows links and would report a dangling one as missing, so the link itself is
        // asked for first.
        EXPECT_EQ(QFileInfo(entry).isSymLink() || QFileInfo::exists(entry), !c.removed);
        for (const QString &icon : icons) {
            EXPECT_EQ(QFileInfo::exists(icon), !c.removed) << icon.toStdString();
        }
        if (c.program.isEmpty()) {
            // The target must outlive the run as well, not just the link.
            EXPECT_TRUE(QFileInfo::exists(outside));
        }
    }
}

// Each case fails before the client is stopped, which is why no datagram may arrive.
TEST_F(UninstallerTest, WithoutAnInstallationNothingIsSentRemovedOrElevated) {
    // A willing elevator, so that a wrong relaunch would leave its line in the record.
    MakeElevator(false);
    // An empty clientDirectory makes the delegate derive the folder from ownExecutable. In the
    // first case the program's folder has the right name but its parent is "x", so the answer is
    // empty; in the last the given folder does not exist.
    const struct {
        QString clientDirectory;
        QString ownExecutable;
        const char *why;
    } cases[] = {
        {QString(), QStringLiteral("/usr/lib/x/TalvoDesktop Uninstaller/u"), "the program is in no installation tree"},
        {QString(), QString(), "no path of its own"},
        {QStringLiteral("/nonexistent/Talvo/Talvo Desktop"), QString(), "the client folder is missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        UninstallerSettings settings = settings_;
        settings.clientDirectory = c.clientDirectory;
        settings.ownExecutable = c.ownExecutable;
        UninstallerDelegate delegate(settings, category_);
        // alerts_ gathers over the whole test, so it is emptied to check for exactly one alert in
        // each case.
        alerts_.clear();
        EXPECT_EQ(delegate.applicationDidFinishLaunching(), 1);
        ASSERT_EQ(alerts_.size(), 1u);
        EXPECT_TRUE(alerts_[0].startsWith(uninstallFailed1));
    }
    EXPECT_TRUE(Datagrams().empty());
    EXPECT_TRUE(QFileInfo::exists(client_ + "/Quor/Quor"));
    EXPECT_TRUE(Elevated().isEmpty()) << "no rights problem, so no administrator password";
    EXPECT_TRUE(EulaKept());
}

// Declining gives exit code 0, just as success does, so the test looks at the files, the datagrams
// and the store to tell them apart.
TEST_F(UninstallerTest, ReturnAtTheQuestionQuitsWithoutAnyChange) {
    UninstallerSettings settings = settings_;
    settings.confirm = nullptr;  // the real question box
    bool asked = false;
    QTimer press;
    // The question box blocks in its own event loop, so the key press has to come from a timer
    // that runs inside that loop.
    QObject::connect(&press, &QTimer::timeout, [&] {
        // No modal widget exists until the box is up; the timer fires every 20 ms and tries again.
        if (QWidget *box = QApplication::activeModalWidget()) {
            asked = true;
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    press.start(20);
    UninstallerDelegate delegate(settings, category_);
    EXPECT_EQ(delegate.applicationDidFinishLaunching(), 0);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(QFileInfo::exists(client_ + "/Quor/Quor"));
    EXPECT_TRUE(Datagrams().empty());
    EXPECT_TRUE(alerts_.empty());
    EXPECT_TRUE(EulaKept());
}

// A copy of sleep named like the client (the command name is the file's).
class Sleeper {
  public:
    // QFile::copy does not overwrite. A second sleeper with the same name in the same folder
    // therefore runs the copy that is already there.
    Sleeper(const QString &folder, const char *name, uid_t uid) {
        const QString path = folder + "/" + name;
        QFile::copy("/bin/sleep", path);
        chmod(QFile::encodeName(path).constData(), 0755);
        pid_ = fork();
        if (pid_ == 0) {
            // The group is changed first, because after setuid the process may no longer have the
            // right to change it. On failure the child exits rather than run under the wrong user.
            if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) {
                _exit(127);
            }
            // The 60 seconds bound the life of a sleeper that is never killed.
            execl(QFile::encodeName(path).constData(), name, "60", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Sleeper() {
        // pid_ is -1 after a failed fork or once Alive() has reaped the child; kill(-1) would
        // signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Whether it is still running (a killed sleeper is reaped here).
    bool Alive() {
        int status = 0;
        // A killed child stays a zombie until its parent waits for it. Forgetting the pid
        // afterwards matters, since the kernel may give the number to another process.
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ > 0;
    }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

TEST_F(UninstallerTest, TheQuitDatagramCarriesTheSessionKeyWhenItCanBeRead) {
    const QString file = dir_.path() + "/key";
    // A valid key has 36 characters. The short one has 35; the one ending in "&quit" has 40 and a
    // character outside hex digits and hyphens, so nothing from the file can add a parameter to
    // the message.
    struct {
        const char *content;  // null: no file
        std::string datagram;
    } cases[] = {
        {kSessionKey, kQuitWithKey},
        {"0F1E2D3C-4B5A-4697-8877-665544332211\n", kQuitWithKey},  // a line end is no part of it
        {nullptr, "kel://127.0.0.1:1/quit"},
        {"", "kel://127.0.0.1:1/quit"},
        {"0F1E2D3C-4B5A-4697-8877-66554433221", "kel://127.0.0.1:1/quit"},        // short
        {"0F1E2D3C-4B5A-4697-8877-66554433221&quit", "kel://127.0.0.1:1/quit"},   // not a key
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(no file)");
        // Clears the previous case's file, without which the null case would still find a key.
        QFile::remove(file);
        if (c.content != nullptr) {
            Write(file, c.content);
        }
        EXPECT_EQ(UninstallerQuitMessage(file).toStdString(), c.datagram);
    }
    // An empty path gives the bare message too.
    EXPECT_EQ(UninstallerQuitMessage(QString()).toStdString(), "kel://127.0.0.1:1/quit");
    // The client library's own place for the key, in this user's environment.
    const bool stateSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    // The environment belongs to the whole test process, so the old value is saved and put back
    // for the tests that follow.
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.path() + "/xdg"));
    EXPECT_EQ(UninstallerSessionKeyPath(getuid()), dir_.path() + "/xdg/Talvo Desktop/session.guid");
    // Without the variable the path falls back to .local/state below HOME.
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(UninstallerSessionKeyPath(getuid()),
              QString::fromLocal8Bit(qgetenv("HOME")) + "/.local/state/Talvo Desktop/session.guid");
    if (stateSet) {
        qputenv("XDG_STATE_HOME", state);
    }
}

// Calls StopTalvoClient directly, so only the stopping is tested and the tree stays.
TEST_F(UninstallerTest, KillsOnlyTheUsersOwnClientWhenItIgnoresTheQuitDatagram) {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char folder[] = "/tmp/kel-quor-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    chmod(folder, 0755);  // the other user's sleeper runs from here too
    {
        Sleeper client(folder, "Quor", getuid());
        Sleeper similar(folder, "Quor2", getuid());
        std::unique_ptr<Sleeper> other;
        // Only root can start a process as someone else; for an ordinary user this part is left
        // out.
        if (getuid() == 0) {
            other = std::make_unique<Sleeper>(folder, "Quor", 65534);
        }
        // Between fork and exec the child still bears the test program's name. Without this wait
        // the delegate could find no client and kill nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return getProcessId("Quor", getuid()) == client.Pid(); }, 5000));
        UninstallerDelegate delegate(settings_, category_);
        // sleep ignores the datagram, so the 200 ms pass and SIGKILL follows.
        delegate.StopTalvoClient();
        EXPECT_EQ(Datagrams(), std::vector<std::string>{kQuitWithKey});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !client.Alive(); }, 5000));
        EXPECT_TRUE(similar.Alive()) << "a longer command name is another program";
        if (other) {
            EXPECT_TRUE(other->Alive()) << "another user's client is left alone";
        }
        EXPECT_EQ(log_->Count("SendToApp() returned error!"), 0u);
    }
    // Runs after the inner block has ended and the sleepers are dead; the folder lies outside
    // dir_, so nothing else deletes it.
    std::system((std::string("rm -rf ") + folder).c_str());
}

#ifdef TALVO_UNINSTALLER_PATH
// Replaces the dummy uninstaller with the real program, so that a granted relaunch carries out a
// real second removal.
class UninstallerElevationTest : public UninstallerTest {
  protected:
    void SetUp() override {
        UninstallerTest::SetUp();
        // The real program as the privileged instance, inside the tree.
        QFile::remove(settings_.ownExecutable);
        // The dummy has to be deleted first, as QFile::copy refuses an existing target.
        ASSERT_TRUE(QFile::copy(TALVO_UNINSTALLER_PATH, settings_.ownExecutable));
        QProcessChmod(settings_.ownExecutable, 0755);
        // This protects only the entries directly in client_. The subfolders stay writable, so
        // their contents can still be removed.
        QProcessChmod(client_, 0555);  // the user may not remove what the folder holds
    }
};

TEST_F(UninstallerElevationTest, ARefusedRemovalRunsThePrivilegedInstanceAndShowsItsOutcome) {
    MakeElevator(false);
    settings_.savedArguments = QStringList{"-psn_0"};
    int exitCode = -1;
    {
        // The block limits the loss of rights to the delegate's run; the checks and the clean-up
        // after it have the old rights back.
        WithoutRootOverrides asUser;
        ASSERT_TRUE(asUser.Ok());
        UninstallerDelegate delegate(settings_, category_);
        exitCode = delegate.applicationDidFinishLaunching();
    }
    EXPECT_EQ(exitCode, 0);
    // The record shows the order the delegate uses: the program's absolute path, the saved
    // arguments, then the switch.
    EXPECT_EQ(Elevated().trimmed(), settings_.ownExecutable + " -psn_0 /reload");
    EXPECT_FALSE(QFileInfo::exists(maker_));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0], QString(uninstallationSucceefull) + "|");
    // The privileged instance reported on its output, which was logged here.
    bool relayed = false;
    // The output is logged in pieces of up to 128 bytes, so there may be several such lines and
    // one match is enough.
    for (const auto &line : log_->Find("Received from reloaded installer: ")) {
        relayed = relayed || line.message.find("Uninstaller succeeded") != std::string::npos;
    }
    EXPECT_TRUE(relayed);
    // The privileged instance leaves the store alone, so a changed store proves that the first one
    // did it after the good exit status.
    EXPECT_FALSE(EulaKept()) << "the first instance forgets it in the user's own store";
}

// The elevator's 126 comes back as a failure: exit code 1, the status in the alert, and the
// licence flag untouched.
TEST_F(UninstallerElevationTest, ARefusedElevationLeavesEverythingAndShowsTheStatus) {
    MakeElevator(true);
    int exitCode = -1;
    {
        WithoutRootOverrides asUser;
        ASSERT_TRUE(asUser.Ok());
        UninstallerDelegate delegate(settings_, category_);
        exitCode = delegate.applicationDidFinishLaunching();
    }
    EXPECT_EQ(exitCode, 1);
    // The elevator was really asked, so the failure comes from its refusal and not from a relaunch
    // that never happened.
    EXPECT_FALSE(Elevated().isEmpty());
    // What the user may change went (the program folder's contents); what
    // needs the rights stayed.
    EXPECT_TRUE(QFileInfo::exists(client_ + "/Quor"));
    // Both files are tried even after the program folder has failed, and they stay because client_
    // itself is read-only.
    EXPECT_TRUE(QFileInfo::exists(client_ + "/version.txt"));
    EXPECT_TRUE(QFileInfo::exists(client_ + "/license.txt"));
    ASSERT_EQ(alerts_.size(), 1u);
    // The alert keeps the fixed sentence in front; the relaunched program's output and the status
    // are appended to it.
    EXPECT_TRUE(alerts_[0].startsWith(QString(uninstallFailed1) + "|" + uninstallfFailed2));
    EXPECT_TRUE(alerts_[0].contains("exit status 126")) << alerts_[0].toStdString();
    EXPECT_TRUE(EulaKept());
}
#endif

}  // namespace
