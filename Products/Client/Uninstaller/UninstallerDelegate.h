// The uninstaller's work: ask, stop the client, remove the installation and,
// when the removal is refused for lack of rights, run a second instance of
// itself through the elevator (pkexec) and report what it did.
//
// The first instance runs as the user with a display; the privileged instance
// ("/reload") runs headless as root: it asks nothing, shows nothing, writes
// no file in the user's folders and reports on its standard output, which
// the first instance logs and shows with its exit status. Only the first
// instance forgets the licence acceptance, in the user's own store.
//
// Everything runs on the main thread.
#ifndef PRODUCTS_CLIENT_UNINSTALLER_UNINSTALLERDELEGATE_H
#define PRODUCTS_CLIENT_UNINSTALLER_UNINSTALLERDELEGATE_H

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "Kel/Utils/KelTypes.h"

// What the program and its tests set up.
struct UninstallerSettings {
    bool reloaded = false;        // this is the privileged instance
    QString ownExecutable;        // absolute path of this program
    QStringList savedArguments;   // the first instance's arguments after the program path
    QString clientDirectory;      // empty: derived from ownExecutable
    QString elevator = QStringLiteral("pkexec");
    uint16_t quitPort = 0;        // the client's helper server (kRemotePort by default)
    int stopWaitMs = 5000;        // how long the client has to quit on the datagram
    int killWaitMs = 1000;        // how long after the kill signal it has to be gone
    uid_t clientUid = 0;          // whose client is stopped
    // The client's session key file: the quit datagram carries the key, as
    // only a program of the client's own user can read it. Empty or
    // unreadable: the datagram goes without a key (and the kill follows).
    QString sessionKeyFile;
    QString clientStore;          // the client library's configuration store
    // The question and the result boxes; null: QMessageBox.
    std::function<bool()> confirm;
    std::function<void(const QString &title, const QString &text, const QString &button)> alert;
};

// Fills the defaults of a settings record for this process: own path from
// /proc/self/exe, the quit port, the client's user (PKEXEC_UID when the
// elevator set it, else the real user), that user's session key file and the
// client library's store.
UninstallerSettings UninstallerDefaultSettings(bool reloaded, const QStringList &savedArguments);

// The client library's configuration store of the user (a GLib key file,
// $XDG_CONFIG_HOME/TalvoDesktop/configuration, its record in group "2.0").
QString UninstallerClientStorePath();

// The client's session key file for this user's environment:
// $XDG_STATE_HOME/Talvo Desktop/session.guid, else ~/.local/state/...; for
// another user (the privileged instance) under that user's home.
QString UninstallerSessionKeyPath(uid_t clientUid);

// The quit datagram: "kel://127.0.0.1:1/quit", with "&key=<key>" when the
// key file holds a key.
QByteArray UninstallerQuitMessage(const QString &sessionKeyFile);

class UninstallerDelegate {
  public:
    UninstallerDelegate(UninstallerSettings settings, KelInt logCategory);

    // The whole run after start-up; the program's exit status (0 success).
    int applicationDidFinishLaunching();

    // Stops the client and removes the installation. False with *error set
    // (UninstallerError) and *systemError the first errno of a refused step.
    bool performRemoval(int *error, int *systemError);
    // "<prefix>/Talvo/Talvo Desktop", the folder holding this program's
    // folder, or empty when this program does not sit in such a tree.
    QString getClientDirectory() const;
    QString getTalvoDirectory() const;
    // Removes the maker folder when it holds no other folder.
    bool removeTalvoDirectory();
    // The menu entry and icons installed beside the product's folder, under
    // the same prefix; removed only when the menu entry names this client.
    bool removeDesktopEntry(const QString &client);
    // Runs the elevator on this program with "/reload", logs its output;
    // its exit status, or -1 when it could not be started. *output gets
    // what it printed.
    int reloadUninstaller(QString *output);

    // Sends the quit datagram, waits for the client to go, kills it if not.
    void StopTalvoClient();
    // Removes "Enable Eula Agreed" from the client library's store.
    void ForgetLicenceAcceptance();

  private:
    bool Confirm();
    void Alert(const QString &title, const QString &text, const QString &button);

    UninstallerSettings settings_;
    KelInt category_;
};

#endif
