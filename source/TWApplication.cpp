#include "source/TWApplication.h"

#include <QThread>

#include <cstdio>
#include <cstring>

bool TWApplication::audioOnly = false;
int TWApplication::argc_ = 0;
char **TWApplication::argv_ = nullptr;
std::unique_ptr<QSettings> TWApplication::settings_;

namespace {

QMutex idMutex;
unsigned nextId = 1;

const char *SeverityName(TWLogSeverity_ severity) {
    static const char *const names[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
    const int i = static_cast<int>(severity);
    return i >= 0 && i < 5 ? names[i] : "INFO";
}

}  // namespace

TWApplication::TWApplication(int &argc, char **argv) : QApplication(argc, argv) {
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

TWApplication::~TWApplication() { settings_.reset(); }

bool TWApplication::Setup() {
    settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Talvo", "TalvoDesktop");
    return true;
}

void TWApplication::Log(const char *file, int line, const char *function, TWLogSeverity_ severity,
                        const QString &message) {
    const QThread *thread = QThread::currentThread();
    const QString name = thread != nullptr ? thread->objectName() : QString();
    const QString text = message + "\t[" + name + "]";
    std::fprintf(stderr, "%s %s:%d %s: %s\n", SeverityName(severity), file != nullptr ? file : "", line,
                 function != nullptr ? function : "", text.toUtf8().constData());
}

void TWApplication::LogDev(const char *, int, const char *, TWLogSeverity_, const QString &, bool) {}

unsigned TWApplication::GetNextID() {
    QMutexLocker lock(&idMutex);
    return nextId++;
}

int TWApplication::GetArgc() { return argc_; }

char **TWApplication::GetArgv() { return argv_; }

QSettings *TWApplication::GetSettingsPtr() { return settings_.get(); }

QVariant TWApplication::GetConfig(const QString &group, const QString &key) {
    return settings_ ? settings_->value(group + "/" + key) : QVariant();
}

void TWApplication::SetConfig(const QString &group, const QString &key, const QVariant &value) {
    if (settings_) {
        settings_->setValue(group + "/" + key, value);
    }
}
