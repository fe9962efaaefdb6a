// The application object: a QApplication with the program's log, its
// request identifiers, its arguments and the UI settings store.
#ifndef SOURCE_TWAPPLICATION_H
#define SOURCE_TWAPPLICATION_H

#include <QApplication>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

enum TWLogSeverity_ { TW_LOG_FATAL = 0, TW_LOG_ERROR = 1, TW_LOG_WARNING = 2, TW_LOG_INFO = 3, TW_LOG_DEBUG = 4 };

class TWApplication : public QApplication {
    Q_OBJECT

  public:
    // "-novideo" and "-AudioOnly" among the arguments set audio-only mode.
    TWApplication(int &argc, char **argv);
    ~TWApplication() override;

    // Prepares the application (settings store); false when it cannot run.
    bool Setup();

    // One log record through the client library's log; the message gets a tab
    // and the current thread's object name in brackets appended. Never fails.
    static void Log(const char *file, int line, const char *function, TWLogSeverity_ severity,
                    const QString &message);
    // The developer log: its lines reach no log.
    static void LogDev(const char *file, int line, const char *function, TWLogSeverity_ severity,
                       const QString &message, bool flag);
    // The next request identifier (1 first), guarded by a mutex.
    static unsigned GetNextID();
    static int GetArgc();
    static char **GetArgv();
    // The UI settings (null before Setup).
    static QSettings *GetSettingsPtr();
    // The value stored under "group/key" (invalid when absent).
    static QVariant GetConfig(const QString &group, const QString &key);
    static void SetConfig(const QString &group, const QString &key, const QVariant &value);

    static bool audioOnly;

  private:
    void LoadFonts();

    static int argc_;
    static char **argv_;
    static std::unique_ptr<QSettings> settings_;
};

#define TW_LOG(severity, message) TWApplication::Log(__FILE__, __LINE__, __func__, (severity), (message))

#endif
