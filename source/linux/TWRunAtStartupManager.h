// Whether the program starts when the user logs in: an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/*.desktop"). An entry counts when it is not
// hidden (Hidden=true is how a desktop switches an entry off) and its Exec
// program lies inside the program's folder; a folder whose path merely starts
// with the same text (".../Talvo Desktop2") is another program's.
//
// Stateless: every call reads the autostart folder afresh. UI thread.
#ifndef SOURCE_LINUX_TWRUNATSTARTUPMANAGER_H
#define SOURCE_LINUX_TWRUNATSTARTUPMANAGER_H

#include <QObject>
#include <QString>

class TWRunAtStartupManager : public QObject {
    Q_OBJECT
  public:
    // program: the executable the entry starts (empty: this program).
    explicit TWRunAtStartupManager(QObject *parent = nullptr, const QString &program = QString());

    bool IsRunningAtStartup();
    void EnableRunningAtStartup();
    // Removes every entry that starts a program inside the program's folder.
    void DisableRunningAtStartup();

    // The program's folder: what an entry must point into.
    QString getExecutablePath() const;
    // The autostart folder and the name of the entry this program writes.
    static QString AutostartFolder();
    static const char *EntryFileName();
    // The program of an Exec value: its first word, double quotes and the
    // entry format's backslash escapes undone.
    static QString ExecProgram(const QString &exec);

  private:
    bool PointsIntoProgramFolder(const QString &entryPath, bool *hidden) const;
    QString program_;
};

#endif
