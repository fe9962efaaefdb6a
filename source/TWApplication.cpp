/*
 * Sets up the application object and offers process-wide services through static members: start
 * arguments, settings, logging and identifiers. The constructor reads the command line; Setup must
 * follow before settings can be read or stored. Log lines go to the client library with the
 * thread's name added.
 */
#include "source/TWApplication.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QThread>

#include "Products/Client/ClientLib/Api/TalvoClient.h"

#include <cstring>

bool TWApplication::audioOnly = false;
int TWApplication::argc_ = 0;
char **TWApplication::argv_ = nullptr;
std::unique_ptr<QSettings> TWApplication::settings_;

namespace {

// Guards nextId, so that threads asking at the same time get different numbers.
QMutex idMutex;
unsigned nextId = 1;

}  // namespace

TWApplication::TWApplication(int &argc, char **argv) : QApplication(argc, argv) {
    // Copied after QApplication has run, which removes the arguments it handles itself, so the
    // count is the reduced one.
    argc_ = argc;
    argv_ = argv;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-novideo") == 0 || std::strcmp(argv[i], "-AudioOnly") == 0) {
            audioOnly = true;
        }
    }
    setOrganizationName("Talvo");
    setApplicationName("TalvoDesktop");
}

// Destroying the settings object writes pending changes; this happens while the application object
// still exists.
TWApplication::~TWApplication() { settings_.reset(); }

// A missing style sheet or font is only logged, so the result is true even then.
bool TWApplication::Setup() {
    settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Talvo", "TalvoDesktop");
    LoadFonts();
    QFile sheet(":/qss/default.qss");
    if (sheet.open(QIODevice::ReadOnly)) {
        setStyleSheet(QString::fromUtf8(sheet.readAll()));
    } else {
        TW_LOG(TW_LOG_WARNING, "The style sheet :/qss/default.qss is missing");
    }
    return true;
}

void TWApplication::LoadFonts() {
    // The two bundled faces carry the family the windows and the style sheet
    // name ("Avenir"); every family they name resolves to them.
    QStringList families;
    for (const char *path : {":/fonts/avenir_light.ttf", ":/fonts/avenir_black.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            TW_LOG(TW_LOG_WARNING, QString("Cannot load the font %1").arg(path));
            // One unreadable face doesn't keep the other from being used.
            continue;
        }
        families << QFontDatabase::applicationFontFamilies(id);
    }
    // Both faces may report the same family name.
    families.removeDuplicates();
    for (const char *name : {"Avenir", "Avenir Light", "Avenir Black", "Helvetica", "Helvetica Neue", "Lucida Grande"}) {
        QFont::insertSubstitutions(name, families);
    }
}

void TWApplication::Log(const char *file, int line, const char *function, TWLogSeverity_ severity,
                        const QString &message) {
    const QThread *thread = QThread::currentThread();
    const QString name = thread != nullptr ? thread->objectName() : QString();
    const QString text = message + "\t[" + name + "]";
    // A severity outside 0 to 4 is logged as information, so 7 doesn't reach the library.
    const int level = static_cast<int>(severity) >= 0 && static_cast<int>(severity) <= 4 ? static_cast<int>(severity)
                                                                                          : TW_LOG_INFO;
    TalvoClientLog(level, file, line, function, text.toUtf8().constData());
}

// Messages sent here are dropped.
void TWApplication::LogDev(const char *, int, const char *, TWLogSeverity_, const QString &, bool) {}

// Numbers start at 1 and repeat only after the unsigned counter wraps.
unsigned TWApplication::GetNextID() {
    QMutexLocker lock(&idMutex);
    return nextId++;
}

int TWApplication::GetArgc() { return argc_; }

char **TWApplication::GetArgv() { return argv_; }

// Null before Setup; the application keeps ownership.
QSettings *TWApplication::GetSettingsPtr() { return settings_.get(); }

QVariant TWApplication::GetConfig(const QString &group, const QString &key) {
    // Group "a" and key "b" read "a/b"; before Setup the result is an invalid value.
    return settings_ ? settings_->value(group + "/" + key) : QVariant();
}

void TWApplication::SetConfig(const QString &group, const QString &key, const QVariant &value) {
    // Before Setup the value is dropped silently.
    if (settings_) {
        settings_->setValue(group + "/" + key, value);
    }
}
