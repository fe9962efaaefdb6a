// The diagnostics collector: on a thread of its own it gathers the recent log
// files, crash reports, a dump of the client library's configuration with
// its secrets masked and, with Ctrl held, a system profile, zips them onto the
// user's desktop and reports a localized result text through
// SigDiagnosticsComplete (queued to the parent's OnDiagnosticsComplete).
#ifndef SOURCE_LINUX_TWLOGCOLLECTOR_H
#define SOURCE_LINUX_TWLOGCOLLECTOR_H

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <functional>

class TWMacSysInfo;

namespace TWLogCollectorResult {
enum Codes_ {
    Success = 0,
    UndefinedError = 1,
    LogFolderNotFound = 2,
    CouldNotExecuteDxDiag = 3,
    ErrorCreatingZip = 4,
    ErrorCopyingToZip = 5,
    DesktopNotFound = 6,
    ErrorMovingToDesktop = 7,
};
}

class TWLogCollector : public QThread {
    Q_OBJECT
  public:
    explicit TWLogCollector(QObject *parent = nullptr);
    ~TWLogCollector() override;

    // Test seams: the clock of the age test and the archive name, the
    // system profile regardless of the keyboard, its tools, and the store.
    void SetClock(std::function<QDateTime()> now);
    void SetForceSystemProfile(bool force);
    TWMacSysInfo *SysInfoTool();
    void SetSettingsStore(const QString &path);
    QString LastZipFile() const;

  signals:
    void SigDiagnosticsComplete(QString text);

  protected:
    void run() override;

  private:
    class TWLogCollectorPrivate;
    QSharedPointer<TWLogCollectorPrivate> d;
};

#endif
