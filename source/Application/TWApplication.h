// The application object: a QApplication that settles the single instance,
// loads fonts and the style sheet, shows the tray icon and builds the
// controller. Its statics are the services every window, model and request
// object uses, with or without an application object and from any thread:
// the UI settings store, the log front end and the request identifiers.
#ifndef SOURCE_TWAPPLICATION_H
#define SOURCE_TWAPPLICATION_H

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QSystemTrayIcon>
#include <QVariant>

#include "source/Application/TWLanguage.h"

#include <mutex>
#include <string>

class QTimer;
class QTranslator;
class TWCustomizationManager;
class TWApplicationMenus;
class TWController;
class TWIPCClient;
class TWIPCServer;

enum TWLogSeverity_ { TW_LOG_FATAL = 0, TW_LOG_ERROR = 1, TW_LOG_WARNING = 2, TW_LOG_INFO = 3, TW_LOG_DEBUG = 4 };

class TWApplication : public QApplication {
    Q_OBJECT

  public:
    // The name both ends of the single-instance channel use (made per user by TWIPCServer::FullName).
    static const char kChannelName[];
    static const char kGreeting[];

    // The one instance: the first call builds it (and keeps argv), later calls
    // return it and ignore their arguments. Null is never returned.
    static TWApplication *GetInstance(int &argc, char **argv);
    // Null until GetInstance built the instance.
    static TWApplication *appInstance;

    // "-novideo" and "-AudioOnly" among the arguments set audio-only mode.
    TWApplication(int &argc, char **argv);
    // Whether an argument after the program's name is exactly "-novideo" or
    // "-AudioOnly" (letter case counts).
    static bool AsksForAudioOnly(int argc, const char *const *argv);
    ~TWApplication() override;

    // Settles the single instance and builds what the program runs on. False
    // when another instance runs and has been asked to come forward (the
    // program ends with 0). Throws TWGUIException when the program cannot run:
    // the channel cannot listen (code 1) or the client library does not start
    // (code 2, from the bridge).
    bool Setup();

    TWController *GetController() const { return controller_; }
    // The menu "Quor" and the tray menu (null before Setup).
    TWApplicationMenus *GetMenus() const { return menus_; }
    // Null where the desktop offers no tray area.
    QSystemTrayIcon *GetTrayIcon() const { return trayIcon_; }
    // True only while a message of another instance is acted on.
    bool IsActingOnIPCMessage() const { return actingOnIPCMessage_; }
    // The program's folder followed by "/../Resources".
    static QString GetResourcesPath();
    // Installs the file's bytes (read as Latin-1) as the style sheet; a
    // missing file installs an empty one.
    void ApplyStyleSheet(const QString &path);
    // Draws the user's attention (the desktop services' urgency hint).
    void AlertTheUser();

    // One log record through the client library's log ("AppGui"): the text,
    // a tab and the calling thread's object name in brackets. Never fails.
    static void Log(const char *file, int line, const char *function, TWLogSeverity_ severity,
                    const QString &message);
    // The same under "AppGuiUser": what the user did, and milestones.
    static void LogUser(const char *file, int line, const char *function, TWLogSeverity_ severity,
                        const QString &message);
    // The developer log: its lines reach no log.
    static void LogDev(const char *file, int line, const char *function, TWLogSeverity_ severity,
                       const QString &message, bool flag);
    // The text as the log's narrow form (UTF-8).
    static std::string QToStdString(const QString &text);
    // The next request identifier of this run (1 first); any thread.
    static unsigned GetNextID();
    static int GetArgc();
    static char **GetArgv();

    // The UI settings store (INI at $XDG_CONFIG_HOME/Talvo/TalvoDesktop3.conf,
    // owner-only), made at the first use. One object serves every thread:
    // whoever uses the pointer holds SettingsLock() meanwhile.
    static QSettings *GetSettingsPtr();
    static std::recursive_mutex &SettingsLock();
    // The value stored under "group/key" (invalid when absent).
    static QVariant GetConfig(const QString &group, const QString &key);
    static void SetConfig(const QString &group, const QString &key, const QVariant &value);
    // True when "group/key" holds a valid value.
    static bool ExistConfig(const QString &group, const QString &key);
    // Writes what is pending, then drops the store; the next use opens the
    // file again from the current HOME (the program's end, and tests).
    static void CloseSettings();

    static bool audioOnly;

    // Installs the catalogue of a suffix or locale name ("de", "de_DE"),
    // English beneath it so that keys it lacks still read in English, and
    // sets the current language (0 when the text names none). Any
    // application object; main thread.
    static void LoadLanguage(const QString &language);
    static TWLanguage GetCurrentLanguage();
    // The file of the chosen catalogue (English when the chosen one is missing).
    static QString GetLoadedCatalogue();
    // The start-up choice: the stored "general/language", else the system
    // locale's name, else "en"; a choice that was not stored is stored as the
    // suffix recognised (empty when none was).
    static void ChooseLanguage();

  signals:
    void reemitCheckForUpdate(bool manual);

  public slots:
    void OnIconAnimationTimer();
    void OnStartIconAnimation();
    void OnStopIconAnimation();
    void OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void OnTerminate();
    void OnIPCMessageReceived(QString message);
    void OnActOnIPCMessage();
    void OnCheckForUpdate();
    void OnLanguageRequired(TWLanguage language);
    void OnLanguageChanged(TWLanguage language);

  protected:
    bool event(QEvent *event) override;

  private:
    void LoadFonts();
    void CreateTrayIcon();

    TWController *controller_ = nullptr;
    TWCustomizationManager *customization_ = nullptr;
    TWIPCServer *ipcServer_ = nullptr;
    TWIPCClient *ipcClient_ = nullptr;
    bool actingOnIPCMessage_ = false;
    QSystemTrayIcon *trayIcon_ = nullptr;
    TWApplicationMenus *menus_ = nullptr;
    QString trayIconPath_;
    QTimer *iconAnimation_ = nullptr;
    int iconAnimationStep_ = 0;

    static int argc_;
    static char **argv_;
};

#define TW_LOG(severity, message) TWApplication::Log(__FILE__, __LINE__, __func__, (severity), (message))
#define TW_LOG_USER(severity, message) TWApplication::LogUser(__FILE__, __LINE__, __func__, (severity), (message))

#endif
