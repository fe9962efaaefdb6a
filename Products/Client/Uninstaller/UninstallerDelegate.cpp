/*
 * Uninstalls the client from the tree that this program itself sits in.
 * applicationDidFinishLaunching leads: it asks through Confirm, lets performRemoval stop the
 * client and delete the files, and reports through Alert. If deletion fails for lack of rights,
 * reloadUninstaller starts the same executable through the elevator with the reload switch, and
 * its exit status becomes the outcome. Both instances run the same removal; settings_.reloaded
 * keeps the second from asking, elevating again or touching the licence flag. The settings are
 * fixed at construction and only read afterwards, so paths worked out from them stay the same
 * while folders vanish.
 */
#include "Products/Client/Uninstaller/UninstallerDelegate.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelIpAddress.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Products/Client/Uninstaller/UninstallerConstants.h"
#include "Products/Client/Uninstaller/UninstallerFiles.h"

// reloadUninstaller passes this on, so the relaunched program inherits the environment.
extern char **environ;

namespace {

std::string Local(const QString &text) { return QFile::encodeName(text).toStdString(); }

// Waits until no client of the user runs, at most limitMs; true when none does.
bool WaitForNoClient(uid_t uid, int limitMs) {
    // The steady clock keeps the limit true when the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The processes are looked up before the clock is checked, so even a limit of 0 gets one real
    // look.
    while (!UninstallerFindProcesses(desktopProcessName, uid).empty()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Deleting fails with EACCES when the folder is not writable and with EPERM, for example, in a
// sticky folder owned by someone else. More rights can help with these two.
bool IsLackOfRights(int error) { return error == EACCES || error == EPERM; }

}  // namespace

// Depends on the user this process runs as, unlike the session key path, which is worked out for a
// given uid.
QString UninstallerClientStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/TalvoDesktop/configuration");
}

QString UninstallerSessionKeyPath(uid_t clientUid) {
    QString folder;
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    // The environment describes only the user running this process, so it counts only when that is
    // the client's user. A relative XDG_STATE_HOME is ignored, as the XDG rules demand absolute
    // paths. "/data/state" gives "/data/state/Talvo Desktop/session.guid".
    if (clientUid == getuid() && state.startsWith('/')) {
        folder = QString::fromLocal8Bit(state);
    } else {
        QByteArray home = clientUid == getuid() ? qgetenv("HOME") : QByteArray();
        if (home.isEmpty()) {
            // For another user, or with HOME empty, the password database supplies the home
            // folder.
            if (const passwd *entry = getpwuid(clientUid)) {
                home = entry->pw_dir;
            }
        }
        folder = QString::fromLocal8Bit(home) + QStringLiteral("/.local/state");
    }
    return folder + QStringLiteral("/Talvo Desktop/session.guid");
}

QByteArray UninstallerQuitMessage(const QString &sessionKeyFile) {
    // The size less one leaves out the terminating zero, which is not part of the datagram.
    QByteArray message(kQuitMessage, sizeof kQuitMessage - 1);
    QFile file(sessionKeyFile);
    // No key is no error: the bare message goes out, and a client that does not react to it is
    // killed after the wait.
    if (sessionKeyFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return message;
    }
    // A key is a UUID's text: anything else in the file is not sent.
    const QByteArray key = file.read(64).trimmed();
    // 36 is 32 hex digits and 4 hyphens. A key with a line end is 37 bytes and trims to 36; since
    // up to 64 bytes are read, a longer text shows its excess and is refused.
    bool plain = key.size() == 36;
    for (char c : key) {
        plain = plain && (isxdigit(static_cast<unsigned char>(c)) || c == '-');
    }
    if (plain) {
        message += "&key=" + key;
    }
    return message;
}

UninstallerSettings UninstallerDefaultSettings(bool reloaded, const QStringList &savedArguments) {
    UninstallerSettings settings;
    settings.reloaded = reloaded;
    settings.savedArguments = savedArguments;
    // The link names the running binary whatever the working directory or the name it was started
    // by. Both the search for the client folder and the relaunch build on this path.
    settings.ownExecutable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    settings.quitPort = kRemotePort;
    settings.clientUid = getuid();
    // pkexec names the user who asked; only that user's client is stopped.
    const QByteArray invoker = qgetenv("PKEXEC_UID");
    bool ok = false;
    const uint value = invoker.toUInt(&ok);
    // A missing or malformed variable leaves ok false and the process's own uid in place. In an
    // instance that was not relaunched the variable is ignored.
    if (reloaded && ok) {
        settings.clientUid = static_cast<uid_t>(value);
    }
    // Has to follow the choice of clientUid, or the relaunched instance would look for the key in
    // the wrong home.
    settings.sessionKeyFile = UninstallerSessionKeyPath(settings.clientUid);
    settings.clientStore = UninstallerClientStorePath();
    return settings;
}

UninstallerDelegate::UninstallerDelegate(UninstallerSettings settings, KelInt logCategory)
    : settings_(std::move(settings)), category_(logCategory) {}

QString UninstallerDelegate::getClientDirectory() const {
    if (!settings_.clientDirectory.isEmpty()) {
        return settings_.clientDirectory;
    }
    // This program lives in "<client>/TalvoDesktop Uninstaller/"; anything
    // else (a build folder, a copy elsewhere) is no installation to remove.
    // Paths only: the answer holds while the folders are being removed.
    if (settings_.ownExecutable.isEmpty()) {
        return QString();
    }
    // For "/opt/Talvo/Talvo Desktop/TalvoDesktop Uninstaller/TalvoDesktop Uninstaller" these
    // become the uninstaller's folder, "/opt/Talvo/Talvo Desktop" and "/opt/Talvo".
    const QString own = QFileInfo(settings_.ownExecutable).absolutePath();
    const QString client = QFileInfo(own).absolutePath();
    const QString maker = QFileInfo(client).absolutePath();
    // All three names must match before anything counts as removable; one wrong level gives an
    // empty path, which performRemoval treats as no installation.
    if (QFileInfo(own).fileName() != QLatin1String(kTalvoDesktopUninstallerFileName) ||
        QFileInfo(client).fileName() != QLatin1String(kTalvoDesktopDirectoryName) ||
        QFileInfo(maker).fileName() != QLatin1String(kTalvoDirectoryName)) {
        return QString();
    }
    return client;
}

// Empty stays empty: the parent of an empty path would otherwise resolve against the working
// directory.
QString UninstallerDelegate::getTalvoDirectory() const {
    const QString client = getClientDirectory();
    return client.isEmpty() ? QString() : QFileInfo(client).absolutePath();
}

void UninstallerDelegate::StopTalvoClient() {
    KelSocket socket;
    // The message is only the polite attempt. If the socket, its mode or the sending fails, the
    // waiting and killing below still take place.
    if (KelSocketConstructUdpAny(&socket, KEL_IPADDRESSFAMILY_IPV4) != nullptr) {
        if (KelSocketSetNonblockingMode(&socket) != 0) {
            KelLogDo_(KEL_LOG_LEVEL_FATAL, category_, __FILE__, __LINE__, "SendToApp",
                      "KelSocketSetNonblockingMode() returned error!");
        } else {
            KelIpAddress loopback;
            KelIpAddressConstructCStr(&loopback, "127.0.0.1");
            KelSocketAddress destination;
            KelSocketAddressConstruct(&destination, &loopback, settings_.quitPort);
            KelSizeT sent = 0;
            const QByteArray message = UninstallerQuitMessage(settings_.sessionKeyFile);
            if (KelSocketSendTo(&socket, message.constData(), static_cast<KelSizeT>(message.size()), 0, &sent,
                                &destination) != 0) {
                KelLogDo_(KEL_LOG_LEVEL_FATAL, category_, __FILE__, __LINE__, "SendToApp",
                          "KelSocketSendTo() returned error!");
            }
        }
        KelSocketDestruct(&socket);
    }
    if (WaitForNoClient(settings_.clientUid, settings_.stopWaitMs)) {
        return;
    }
    // Looked up afresh after the wait, so that clients which have quit meanwhile are not
    // signalled.
    for (pid_t pid : UninstallerFindProcesses(desktopProcessName, settings_.clientUid)) {
        kill(pid, SIGKILL);
    }
    // A client that survives is logged but does not stop the removal.
    if (!WaitForNoClient(settings_.clientUid, settings_.killWaitMs)) {
        KelLogDo_(KEL_LOG_LEVEL_FATAL, category_, __FILE__, __LINE__, "StopTalvoClient", "SendToApp() returned error!");
    }
}

// True means that program folder, version file and licence file are gone. Otherwise *error names
// the stage and *systemError the first errno from a removal, or 0 when none was tried.
bool UninstallerDelegate::performRemoval(int *error, int *systemError) {
    *error = kUninstallerNoError;
    *systemError = 0;
    const QString client = getClientDirectory();
    // Comes before StopTalvoClient, so that a missing installation costs no running client.
    if (client.isEmpty() || !UninstallerExists(Local(client))) {
        *error = kUninstallerNoClientFolder;
        return false;
    }
    StopTalvoClient();
    if (!UninstallerIsFolder(Local(client))) {
        *error = kUninstallerClientNotAFolder;
        return false;
    }
    const std::string base = Local(client) + "/";
    auto remove = [&](const std::string &name) {
        int failure = 0;
        const bool gone = UninstallerRemoveTree(base + name, &failure);
        // Only the first failure is kept. If the program folder gives EACCES, a later different
        // error cannot hide it from the decision to elevate.
        if (!gone && *systemError == 0) {
            *systemError = failure;
        }
        return gone;
    };
    const bool application = remove(kTalvoDesktopFileName);
    // The call stands left of the &&, so version.txt is tried even when the program folder failed.
    const bool version = remove("version.txt") && application;
    const bool licence = remove("license.txt");
    if (application && version && licence) {
        // The uninstaller's own folder goes only after the rest: had something been left, the
        // relaunch would still need this executable. Linux lets a running program's file be
        // unlinked.
        remove(kTalvoDesktopUninstallerFileName);
        int ignored = 0;
        // From here on failures do not change the result.
        UninstallerRemoveTree(Local(client), &ignored);
        // Must follow the removal of the client folder, which would itself count as a folder that
        // keeps the maker folder.
        removeTalvoDirectory();
        removeDesktopEntry(client);
        return true;
    }
    *error = kUninstallerItemsLeft;
    return false;
}

bool UninstallerDelegate::removeTalvoDirectory() {
    const QString maker = getTalvoDirectory();
    if (maker.isEmpty()) {
        return false;
    }
    // Hidden and system entries are listed too, so that a hidden folder also counts.
    const QFileInfoList entries =
        QDir(maker).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (int i = entries.size() - 1; i >= 0; --i) {
        // One folder is enough to keep the maker folder and all its loose files; with files alone
        // it is removed whole.
        if (UninstallerIsFolder(Local(entries[i].absoluteFilePath()))) {
            return false;
        }
    }
    int ignored = 0;
    return UninstallerRemoveTree(Local(maker), &ignored);
}

bool UninstallerDelegate::removeDesktopEntry(const QString &client) {
    // <prefix>/Talvo/Talvo Desktop: the installation put the rest under <prefix>/share.
    const QString share = QFileInfo(QFileInfo(client).absolutePath()).absolutePath() + "/share";
    const std::string entry = Local(share + "/applications/" + kDesktopEntryName);
    std::string text;
    // An entry of another installation (or anything but a plain file) stays.
    if (!UninstallerReadRegularFile(entry, 64 * 1024, &text)) {
        return false;
    }
    // The line breaks at both ends force a match of the whole line, so ".../bin/Quor2" does not
    // pass for ".../bin/Quor".
    const std::string program = "\nTryExec=" + Local(client) + "/" + kTalvoDesktopFileName + "/bin/" +
                                kTalvoDesktopFileName + "\n";
    // The added line breaks let the first and the last line of the file match as well.
    if (("\n" + text + "\n").find(program) == std::string::npos) {
        KelLogDo_(KEL_LOG_LEVEL_INFO, category_, __FILE__, __LINE__, __func__,
                  "The menu entry names another installation: kept");
        return false;
    }
    int ignored = 0;
    bool gone = UninstallerRemoveTree(entry, &ignored);
    for (const char *icon : kDesktopIcons) {
        const std::string path = Local(share + "/icons/hicolor/" + icon);
        // A missing icon is no failure, and a folder in an icon's place is left alone.
        if (UninstallerExists(path) && !UninstallerIsFolder(path)) {
            // The removal comes before the &&, so each remaining icon is tried after a failure.
            gone = UninstallerRemoveTree(path, &ignored) && gone;
        }
    }
    return gone;
}

// Returns the program's exit status, or -1 when it could not be started, and appends all it
// printed to output. It blocks until that program has ended.
int UninstallerDelegate::reloadUninstaller(QString *output) {
    KelLogDo_(KEL_LOG_LEVEL_INFO, category_, __FILE__, __LINE__, __func__,
              "[reloadUninstaller] About to reload uninstaller with elevated privileges");
    // The program's own absolute path, whatever name it was started by.
    std::vector<std::string> args = {Local(settings_.elevator), Local(settings_.ownExecutable)};
    for (const QString &argument : settings_.savedArguments) {
        args.push_back(Local(argument));
    }
    args.push_back(kReloadSwitch);
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so they are taken only once args is complete; a
    // later push_back could move the strings.
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int out[2];
    // Both ends close on exec. The child keeps only the copy that dup2 makes as its standard
    // output, which does not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno. An elevator given without a slash
    // is searched for in PATH.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the writing end open, the read loop would never see the end of the
    // output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        KelLogDoFormatted_(KEL_LOG_LEVEL_ERROR, category_, __FILE__, __LINE__, __func__,
                           "[reloadUninstaller] starting %s returned %d!", argv[0], spawned);
        return -1;
    }
    KelLogDo_(KEL_LOG_LEVEL_INFO, category_, __FILE__, __LINE__, __func__, "Waiting for reloaded uninstaller to exit...");
    // 128 bytes of data and one for the terminating zero the log line needs.
    char chunk[129];
    for (;;) {
        // Reading to the end comes before waitpid: a child blocked on a full pipe would never
        // exit.
        const ssize_t n = read(out[0], chunk, 128);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        chunk[n] = '\0';
        output->append(QString::fromLocal8Bit(chunk, static_cast<int>(n)));
        KelLogDoFormatted_(KEL_LOG_LEVEL_INFO, category_, __FILE__, __LINE__, __func__,
                           "Received from reloaded installer: %s", chunk);
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit gives 0 to 255 and a signal 128 plus its number, so SIGKILL gives 137. Neither is
    // negative, which keeps -1 free for a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void UninstallerDelegate::ForgetLicenceAcceptance() {
    // The library keeps its store as a GLib key file: only the flag's lines go
    // (in its version's group and the unversioned one it would migrate from),
    // every other byte stays as the library wrote it. A link is not followed.
    const QFileInfo info(settings_.clientStore);
    if (settings_.clientStore.isEmpty() || !info.exists() || info.isSymLink() || !info.isFile()) {
        return;
    }
    QFile in(settings_.clientStore);
    if (!in.open(QIODevice::ReadOnly)) {
        return;
    }
    // A text that ends in a line break yields an empty last piece. "a\nb\n" becomes "a", "b" and
    // "", and since the last piece gets no line break, joining restores the same bytes.
    const QList<QByteArray> lines = in.readAll().split('\n');
    in.close();
    QByteArray kept;
    QByteArray group;
    bool dropped = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // Only the comparisons use the trimmed text; the line is kept as it was read.
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            // The group holds until the next header, so the same key in other groups is left
            // alone.
            group = trimmed.mid(1, trimmed.size() - 2);
        } else if ((group == "2.0" || group == "General") && !trimmed.startsWith('#') && trimmed.contains('=') &&
                   trimmed.left(trimmed.indexOf('=')).trimmed() == "Enable Eula Agreed") {
            // For "Enable Eula Agreed = true" the part before the equals sign trims to the key,
            // and the line is skipped along with its line break.
            dropped = true;
            continue;
        }
        kept += line;
        if (i + 1 < lines.size()) {
            kept += '\n';
        }
    }
    // Without the flag the file is not rewritten at all.
    if (!dropped) {
        return;
    }
    // QSaveFile writes beside the store and puts the new file in place only at commit, so a full
    // disk or a failed write leaves the old store whole.
    QSaveFile out(settings_.clientStore);
    if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !out.commit()) {
        KelLogDoFormatted_(KEL_LOG_LEVEL_ERROR, category_, __FILE__, __LINE__, __func__,
                           "Cannot rewrite the client's configuration store %s",
                           settings_.clientStore.toLocal8Bit().constData());
        return;
    }
    // The store ends up readable and writable by its owner alone, whatever mode the rewrite left.
    QFile::setPermissions(settings_.clientStore, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool UninstallerDelegate::Confirm() {
    if (settings_.confirm) {
        return settings_.confirm();
    }
    QMessageBox box(QMessageBox::Critical, QString(), QString::fromLatin1(questionLine1));
    box.setInformativeText(QString::fromLatin1(questionLine2));
    QPushButton *quit = box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    QPushButton *uninstall = box.addButton(QStringLiteral("Uninstall"), QMessageBox::AcceptRole);
    // Return and Escape both mean Quit; only a deliberate choice of Uninstall removes anything.
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
    return box.clickedButton() == uninstall;
}

void UninstallerDelegate::Alert(const QString &title, const QString &text, const QString &button) {
    // A given callback comes first, even in the relaunched instance.
    if (settings_.alert) {
        settings_.alert(title, text, button);
        return;
    }
    if (settings_.reloaded) {
        return;  // headless: the first instance shows the outcome
    }
    QMessageBox box(QMessageBox::Critical, QString(), title);
    box.setInformativeText(text);
    box.addButton(button, QMessageBox::AcceptRole);
    box.exec();
}

int UninstallerDelegate::applicationDidFinishLaunching() {
    // Declining is a normal end and returns 0. The relaunched instance does not ask again.
    if (!settings_.reloaded && !Confirm()) {
        return 0;
    }
    int error = 0;
    int systemError = 0;
    bool removed = performRemoval(&error, &systemError);
    QString failureText = QString::fromLatin1(uninstallfFailed2);
    // The test of reloaded also prevents an endless chain: a privileged instance that is refused
    // reports failure instead of elevating once more.
    if (!removed && !settings_.reloaded && IsLackOfRights(systemError)) {
        // Only a refusal for lack of rights is worth the administrator's
        // password; a missing installation is not.
        QString output;
        const int status = reloadUninstaller(&output);
        if (status < 0) {
            KelLogDo_(KEL_LOG_LEVEL_ERROR, category_, __FILE__, __LINE__, __func__, "Reload of uninstaller failed!");
        } else {
            // The relaunched instance skips the question, so it returns 0 only after a removal;
            // its status can stand for the result.
            removed = status == 0;
            // A silent refusal with 126 adds a blank line and "(exit status 126)" to the fixed
            // sentence. The text is shown only if the removal failed.
            failureText += QStringLiteral("\n\n%1(exit status %2)").arg(output).arg(status);
        }
    }
    if (removed) {
        // The store belongs to the user who started the uninstaller, so the first instance edits
        // it, also when the privileged one removed the files.
        if (!settings_.reloaded) {
            ForgetLicenceAcceptance();
        }
        KelLogDo_(KEL_LOG_LEVEL_INFO, category_, __FILE__, __LINE__, __func__, "Uninstaller succeeded");
        Alert(QString::fromLatin1(uninstallationSucceefull), QString(), QStringLiteral("OK"));
        return 0;
    }
    // After a failed relaunch these are still the numbers of the first instance's own attempt.
    KelLogDoFormatted_(KEL_LOG_LEVEL_FATAL, category_, __FILE__, __LINE__, __func__,
                       "Uninstaller failed (error %d, errno %d)", error, systemError);
    Alert(QString::fromLatin1(uninstallFailed1), failureText, QStringLiteral("Quit"));
    return 1;
}
