/*
 * Starts and ends the desktop program and offers process-wide services for settings, logs,
 * languages and request numbers. Setup greets a running instance and stops if one takes the
 * greeting; otherwise it opens the channel, loads fonts, style and language, then builds
 * controller, menus and tray icon in that order, since each uses the one before. Signals from the
 * controller drive the icon animation, the language and the end of the program. A greeting from a
 * second start takes the same path as a click on the tray icon. One settings store, behind a
 * recursive lock, serves all threads.
 */
#include "source/Application/TWApplication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplicationMenus.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Application/TWGUIException.h"
#include "source/Application/TWIPCClient.h"
#include "source/Application/TWIPCServer.h"
#include "source/linux/TWMacCocoaServices.h"

const char TWApplication::kChannelName[] = "QTTW-IPC-SERVER";
const char TWApplication::kGreeting[] = "HOWDY";

TWApplication *TWApplication::appInstance = nullptr;
bool TWApplication::audioOnly = false;
int TWApplication::argc_ = 0;
char **TWApplication::argv_ = nullptr;

namespace {

std::mutex idMutex;
unsigned nextId = 0;

// QSettings writes pending changes from an event it posts to itself: that
// write takes the lock every other use of the store holds.
class LockedSettings : public QSettings {
  public:
    using QSettings::QSettings;

  protected:
    bool event(QEvent *event) override {
        std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
        return QSettings::event(event);
    }
};

// The settings store: made on first use, from any thread.
std::unique_ptr<LockedSettings> &SettingsStore() {
    static std::unique_ptr<LockedSettings> store;
    return store;
}

const char kVersion[] = "3.6.4.005";
const char kTrayOffline[] = ":/images/TalvoOffline.png";
const char kTrayOnline[] = ":/images/TalvoOnline.png";

// The settings file: administrators leave secrets in it, so it stays the
// user's own. QSettings replaces the file through a temporary one that takes
// the old file's permissions, so an owner-only file before the first write
// keeps every later one owner-only.
QString SettingsFile() {
    // Worked out anew at each call, so a store opened after CloseSettings follows the environment
    // of that moment. With XDG_CONFIG_HOME unset and HOME=/home/u it gives
    // /home/u/.config/Talvo/TalvoDesktop3.conf.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Talvo/TalvoDesktop3.conf";
}

void MakeOwnerOnly(const QString &path) {
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    // The mode 0600 applies only to a file created here; the fchmod below brings an existing one
    // to it. Without O_TRUNC the settings already in the file stay, and O_NOFOLLOW makes the open
    // fail on a symbolic link instead of changing its target.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

}  // namespace

TWApplication *TWApplication::GetInstance(int &argc, char **argv) {
    if (appInstance == nullptr) {
        appInstance = new TWApplication(argc, argv);
    }
    return appInstance;
}

TWApplication::TWApplication(int &argc, char **argv) : QApplication(argc, argv) {
    appInstance = this;
    // Read after the base constructor, which takes Qt's own options out of argc and argv, so
    // GetArgc counts what is left. QApplication refers to the caller's argc and argv for its whole
    // life, so both must outlive this object.
    argc_ = argc;
    argv_ = argv;
    if (AsksForAudioOnly(argc, argv)) {
        audioOnly = true;
    }
    setOrganizationName("Talvo");
    setApplicationName("TalvoDesktop");
}

// Compares whole arguments from index 1 on and skips null ones: "app -novideo" gives true, "app
// -novideo=1" gives false. It needs no application object.
bool TWApplication::AsksForAudioOnly(int argc, const char *const *argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && (std::strcmp(argv[i], "-novideo") == 0 || std::strcmp(argv[i], "-AudioOnly") == 0)) {
            return true;
        }
    }
    return false;
}

// The order follows who points at whom. The menus let go of the controller before it dies, the
// tray icon goes before the menus because its context menu belongs to them, and the settings close
// after all of these, as a later use would open the store anew. iconAnimation_ is a child object
// and goes with the base class.
TWApplication::~TWApplication() {
    TW_LOG(TW_LOG_INFO, "Begin Application Destructor");
    if (menus_ != nullptr) {
        menus_->SetController(nullptr);
    }
    delete controller_;
    controller_ = nullptr;
    delete ipcServer_;
    ipcServer_ = nullptr;
    delete ipcClient_;
    ipcClient_ = nullptr;
    delete trayIcon_;
    trayIcon_ = nullptr;
    delete menus_;
    menus_ = nullptr;
    TW_LOG(TW_LOG_INFO, "End Application Destructor");
    CloseSettings();
    if (appInstance == this) {
        appInstance = nullptr;
    }
}

bool TWApplication::Setup() {
    // Another instance of this user's answers: it comes forward, this one ends.
    ipcClient_ = new TWIPCClient(kChannelName, this);
    // Doubles as the probe: Failed() afterwards means nobody took the greeting. It has to come
    // before the server below is made, or this process would greet itself.
    ipcClient_->send_MessageToServer(kGreeting);
    if (!ipcClient_->Failed()) {
        TW_LOG(TW_LOG_INFO, "Another instance runs and was asked to come forward");
        return false;
    }
    ipcServer_ = new TWIPCServer(kChannelName, this);
    connect(ipcServer_, &TWIPCServer::messageReceived, this, &TWApplication::OnIPCMessageReceived);
    if (ipcServer_->ListenFailed()) {
        throw TWGUIException(1, 3, "Unable to start TalvoDesktop: the single-instance channel cannot listen.",
                             TWIPCServer::FullName(kChannelName) + ": " + ipcServer_->ListenError());
    }
    LoadFonts();
    TWAppGetLogPath();
    ApplyStyleSheet(":/qss/default.qss");
    // Needs the settings store, and comes before the controller, which is handed the language
    // chosen here.
    ChooseLanguage();
    customization_ = new TWCustomizationManager(this);
    QThread::currentThread()->setObjectName("TalvoDesktop-UI");
    // The bridge starts the client library here; it throws when that fails.
    controller_ = new TWController(nullptr, this);
    controller_->SetCurrentLanguage(GetCurrentLanguage());
    connect(controller_, &TWController::LanguageRequired, this, &TWApplication::OnLanguageRequired);
    connect(controller_, &TWController::LanguageChanged, this, &TWApplication::OnLanguageChanged);
    // Queued: the controller asks for the end from inside its own handlers.
    connect(controller_, &TWController::Terminate, this, &TWApplication::OnTerminate, Qt::QueuedConnection);
    TW_LOG_USER(TW_LOG_INFO, "TalvoDesktop Launched.");
    TW_LOG(TW_LOG_INFO, QString("TalvoDesktop - Version: %1").arg(kVersion));
    TW_LOG(TW_LOG_INFO, QString("Qt Version: %1").arg(qVersion()));
    // The menus announce their first icon inside SetController, before the connection to
    // WindowIconChanged below exists. That first signal goes unheard, so the path starts here with
    // the same offline image.
    trayIconPath_ = kTrayOffline;
    menus_ = new TWApplicationMenus(this, this);
    menus_->SetController(controller_);
    connect(menus_, &TWApplicationMenus::WindowIconChanged, this, [this](const QString &path) {
        // The path is kept even while the animation runs, and OnStopIconAnimation shows it
        // afterwards. iconAnimation_ needs no null check of its own because CreateTrayIcon makes
        // it together with the icon.
        trayIconPath_ = path;
        if (trayIcon_ != nullptr && !iconAnimation_->isActive()) {
            trayIcon_->setIcon(QIcon(path));
        }
    });
    connect(controller_, &TWController::StartTrayIconLoginAnimation, this, &TWApplication::OnStartIconAnimation);
    connect(controller_, &TWController::StopTrayIconLoginAnimation, this, &TWApplication::OnStopIconAnimation);
    CreateTrayIcon();
    // The one-time settings an administrator left reach the controller once
    // the set-up has returned and the event loop runs.
    connect(customization_, &TWCustomizationManager::OneTimeSettingsFound, controller_,
            &TWController::ProcessOneTimeSettings);
    // Started only after the connection above, so that something found quickly in the new thread
    // already has its receiver.
    customization_->CustomizeInNewThread();
    controller_->StartUp();
    return true;
}

void TWApplication::CreateTrayIcon() {
    // Qt shows a StatusNotifierItem when a watcher is on the session bus, else
    // an XEmbed icon in a system tray; GNOME offers neither.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // trayIcon_ and iconAnimation_ stay null, which the animation slots allow for, and Qt's
        // default of quitting with the last window stays in force.
        TW_LOG(TW_LOG_WARNING, "No Tray Area Available: the program runs without a tray icon");
        return;
    }
    trayIcon_ = new QSystemTrayIcon(QIcon(trayIconPath_), this);
    trayIcon_->setToolTip("Quor");
    // The tray's context menu is what a dock menu is elsewhere.
    trayIcon_->setContextMenu(menus_->GetDockMenu());
    // Activate acts on DoubleClick alone, so a plain Trigger is passed on as one; Context and
    // MiddleClick do nothing here.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single click on a tray counts as what a dock click was.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            OnTrayIconActivated(QSystemTrayIcon::DoubleClick);
        }
    });
    iconAnimation_ = new QTimer(this);
    iconAnimation_->setInterval(500);
    connect(iconAnimation_, &QTimer::timeout, this, &TWApplication::OnIconAnimationTimer);
    trayIcon_->show();
    TW_LOG(TW_LOG_INFO, "The tray icon is shown");
    // With a tray icon to come back through, closing the last window leaves the program running.
    setQuitOnLastWindowClosed(false);
}

QString TWApplication::GetResourcesPath() { return QCoreApplication::applicationDirPath() + "/../Resources"; }

void TWApplication::ApplyStyleSheet(const QString &path) {
    QFile sheet(path);
    QByteArray bytes;
    if (sheet.open(QIODevice::ReadOnly)) {
        bytes = sheet.readAll();
    } else {
        TW_LOG(TW_LOG_WARNING, QString("The style sheet %1 is missing").arg(path));
    }
    setStyleSheet(QString::fromLatin1(bytes));
}

void TWApplication::AlertTheUser() { TWMacCocoaServices::AlertTheUser(); }

void TWApplication::LoadFonts() {
    // The two bundled faces carry the family the windows and the style sheet
    // name ("Avenir"); every family they name resolves to them.
    QStringList families;
    for (const char *path : {":/fonts/avenir_light.ttf", ":/fonts/avenir_black.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            TW_LOG(TW_LOG_WARNING, QString("Cannot load the font %1").arg(path));
            continue;
        }
        families << QFontDatabase::applicationFontFamilies(id);
    }
    families.removeDuplicates();
    // Setup calls this before it builds the controller and the menus, because a substitution
    // counts for QFont objects made after it. If neither file loaded, the list is empty and the
    // names get no substitute.
    for (const char *name : {"Avenir", "Avenir Light", "Avenir Black", "Helvetica", "Helvetica Neue", "Lucida Grande"}) {
        QFont::insertSubstitutions(name, families);
    }
}

bool TWApplication::event(QEvent *event) { return QApplication::event(event); }

void TWApplication::OnIconAnimationTimer() {
    if (trayIcon_ != nullptr) {
        // Odd steps show the online image and even ones the offline: after OnStartIconAnimation
        // the first tick gives step 1, online, and the second gives step 2, offline.
        ++iconAnimationStep_;
        trayIcon_->setIcon(QIcon(iconAnimationStep_ % 2 != 0 ? kTrayOnline : kTrayOffline));
    }
}

void TWApplication::OnStartIconAnimation() {
    if (iconAnimation_ != nullptr) {
        iconAnimationStep_ = 0;
        iconAnimation_->start();
    }
}

void TWApplication::OnStopIconAnimation() {
    if (iconAnimation_ != nullptr) {
        // The timer may have stopped on either image, so the icon is set once more, to the path
        // the menus announced last, perhaps during the animation.
        iconAnimation_->stop();
        trayIcon_->setIcon(QIcon(trayIconPath_));
    }
}

void TWApplication::OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (menus_ == nullptr) {
        TW_LOG_USER(TW_LOG_INFO, "Double clicked the application icon");
        TW_LOG_USER(TW_LOG_WARNING, "Controller isn't constructed yet. Ignoring application icon click");
        return;
    }
    menus_->Activate(reason, actingOnIPCMessage_);
}

// Ends the process itself. std::exit unwinds no stack and frees no heap object, so the steps that
// matter from the destructor are repeated here in the same order. Deleting the controller is
// possible because its signal arrives queued, after its own handler has returned.
void TWApplication::OnTerminate() {
    if (menus_ != nullptr) {
        menus_->SetController(nullptr);
    }
    delete controller_;
    controller_ = nullptr;
    delete ipcServer_;
    ipcServer_ = nullptr;
    delete ipcClient_;
    ipcClient_ = nullptr;
    CloseSettings();
    std::exit(0);
}

// The text is ignored: any message counts as a request to come forward. Each one gets its own 250
// ms timer, so this handler returns before a window is raised.
void TWApplication::OnIPCMessageReceived(QString) { QTimer::singleShot(250, this, &TWApplication::OnActOnIPCMessage); }

void TWApplication::OnActOnIPCMessage() {
    // The call below is direct, so the flag covers just its run. Activate receives it and may hold
    // back a contacts window the user has just closed.
    actingOnIPCMessage_ = true;
    OnTrayIconActivated(QSystemTrayIcon::DoubleClick);
    actingOnIPCMessage_ = false;
}

namespace {

struct LanguageState {
    std::unique_ptr<QTranslator> english;
    std::unique_ptr<QTranslator> chosen;
    TWLanguage current{1};
};

LanguageState &Languages() {
    static LanguageState state;
    return state;
}

}  // namespace

void TWApplication::LoadLanguage(const QString &language) {
    LanguageState &state = Languages();
    // The old catalogue leaves first; otherwise it would go on answering, ahead of English, for
    // keys the new one lacks.
    if (state.chosen) {
        QCoreApplication::removeTranslator(state.chosen.get());
        state.chosen.reset();
    }
    // The catalogues of other languages may lack keys: English answers for
    // them, beneath the chosen one (the last installed is asked first).
    if (!state.english) {
        auto english = std::make_unique<QTranslator>();
        if (english->load(":/translation/qttw_en.qm")) {
            QCoreApplication::installTranslator(english.get());
            state.english = std::move(english);
        }
    }
    state.chosen = std::make_unique<QTranslator>();
    // QTranslator::load shortens the name at its underscores until a file fits: for "de_DE" it
    // looks for qttw_de_DE.qm, then for qttw_de.qm. English takes the chosen place only when
    // nothing fits.
    if (!state.chosen->load("qttw_" + language, ":/translation") &&
        !state.chosen->load(":/translation/qttw_en.qm")) {
        TW_LOG(TW_LOG_FATAL, "No Language can be loaded");
    }
    QCoreApplication::installTranslator(state.chosen.get());
    // The whole text is tried before its first part, so a suffix that itself holds an underscore
    // is found as such. If "de_DE" gives 0, "de" is asked; a text unknown both ways leaves 0,
    // whatever catalogue was loaded.
    int number = TWLanguage::GetLanguageTypeFromSuffix(language);
    if (number == 0 && language.contains('_')) {
        number = TWLanguage::GetLanguageTypeFromSuffix(language.section('_', 0, 0));
    }
    state.current = TWLanguage(number);
}

TWLanguage TWApplication::GetCurrentLanguage() { return Languages().current; }

QString TWApplication::GetLoadedCatalogue() {
    const LanguageState &state = Languages();
    return state.chosen ? state.chosen->filePath() : QString();
}

void TWApplication::ChooseLanguage() {
    const QString stored = GetConfig("general", "language").toString();
    QString language = stored;
    if (language.isEmpty()) {
        // The default locale: the system's unless the program set another.
        language = QLocale().name();
    }
    if (language.isEmpty()) {
        language = "en";
    }
    LoadLanguage(language);
    // A stored choice is never overwritten here. An empty suffix, written when the language was
    // not recognised, reads back as no choice, so the next start asks the locale again.
    if (stored.isEmpty()) {
        SetConfig("general", "language", GetCurrentLanguage().GetLanguageSuffix());
    }
}

void TWApplication::OnLanguageRequired(TWLanguage language) { LoadLanguage(language.GetLanguageSuffix()); }

// The menus take their texts again once they exist; windows follow the signal themselves.
void TWApplication::OnLanguageChanged(TWLanguage) {}

void TWApplication::OnCheckForUpdate() { emit reemitCheckForUpdate(true); }

std::string TWApplication::QToStdString(const QString &text) { return text.toStdString(); }

namespace {

QString LogText(const QString &message) {
    const QThread *thread = QThread::currentThread();
    const QString name = thread != nullptr ? thread->objectName() : QString();
    // The two-argument arg() fills both places in one pass, so a "%2" inside the message stays as
    // it is; chained arg() calls would replace it with the thread's name.
    return QString("%1\t[%2]").arg(message, name);
}

int LogLevel(TWLogSeverity_ severity) {
    const int level = static_cast<int>(severity);
    // A value outside 0 to 4 is logged as information: 7 becomes 3.
    return level >= TW_LOG_FATAL && level <= TW_LOG_DEBUG ? level : TW_LOG_INFO;
}

}  // namespace

void TWApplication::Log(const char *file, int line, const char *function, TWLogSeverity_ severity,
                        const QString &message) {
    TalvoClientLog(LogLevel(severity), file, line, function, QToStdString(LogText(message)).c_str());
}

void TWApplication::LogUser(const char *file, int line, const char *function, TWLogSeverity_ severity,
                            const QString &message) {
    TalvoClientLogUser(LogLevel(severity), file, line, function, QToStdString(LogText(message)).c_str());
}

void TWApplication::LogDev(const char *, int, const char *, TWLogSeverity_, const QString &, bool) {}

unsigned TWApplication::GetNextID() {
    std::lock_guard<std::mutex> lock(idMutex);
    // Raised before it is returned, under the lock, so two threads cannot get the same number; 0
    // appears only if the counter wraps.
    return ++nextId;
}

int TWApplication::GetArgc() { return argc_; }

char **TWApplication::GetArgv() { return argv_; }

std::recursive_mutex &TWApplication::SettingsLock() {
    // Recursive because the helpers nest: GetConfig holds the lock and calls GetSettingsPtr, which
    // takes it again. A plain mutex would hang there.
    static std::recursive_mutex lock;
    return lock;
}

QSettings *TWApplication::GetSettingsPtr() {
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    std::unique_ptr<LockedSettings> &store = SettingsStore();
    if (!store) {
        const QString path = SettingsFile();
        MakeOwnerOnly(path);
        store = std::make_unique<LockedSettings>(path, QSettings::IniFormat);
        // Its deferred writes run on the main thread, whichever thread made it.
        if (QCoreApplication::instance() != nullptr && store->thread() != QCoreApplication::instance()->thread()) {
            store->moveToThread(QCoreApplication::instance()->thread());
        }
    }
    return store.get();
}

QVariant TWApplication::GetConfig(const QString &group, const QString &key) {
    // Held across both the fetch and the read, so CloseSettings on another thread cannot free the
    // store between them.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return GetSettingsPtr()->value(group + "/" + key);
}

void TWApplication::SetConfig(const QString &group, const QString &key, const QVariant &value) {
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // setValue changes the store in memory; the file follows later, from LockedSettings::event or
    // at CloseSettings.
    GetSettingsPtr()->setValue(group + "/" + key, value);
}

bool TWApplication::ExistConfig(const QString &group, const QString &key) {
    // An empty text counts as existing, although ChooseLanguage treats it as no choice.
    return GetConfig(group, key).isValid();
}

void TWApplication::CloseSettings() {
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    std::unique_ptr<LockedSettings> &store = SettingsStore();
    if (store) {
        // A pointer obtained earlier from GetSettingsPtr dangles once the store is reset, so
        // callers fetch it again for each use.
        store->sync();
        store.reset();
    }
}
