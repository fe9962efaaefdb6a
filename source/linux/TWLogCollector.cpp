/*
 * Gathers log files, crash reports and a settings dump into a zip archive and moves that to the
 * desktop, on a worker thread. run() calls Start(), which writes its extra files into the log
 * folder first, then archives what is there, and returns a result code; run() turns the code into
 * the text it emits. The private object holds the tools, the clock and the archive name, shared
 * between the worker and the public setters, so configure the collector before starting the
 * thread.
 */
#include "source/linux/TWLogCollector.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QVector>

#include <cstdio>

#include "source/Application/TWApplication.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/linux/TWMacSysInfo.h"
#include "source/linux/TWMacZip.h"

namespace {

const char TALVODESKTOP_DXDIAG_ZIP_NAME_PREFIX[] = "Talvo_Desktop_Diag_";
// Crash reports appear only when the client library writes some there.
const char DIAGNOSTIC_FOLDER[] = "/.local/state/Talvo Desktop/CrashReports/";
const char CRASH_DUMP_PATTERN[] = "Talvo*.crash";
const char LOG_FILE_PATTERN[] = "*.log";
const qint64 TALVO_COPY_FILES_N_DAYS_OLD = 4;
// 4 * 86400000 = 345600000 ms. The 64-bit type leaves room for a larger number of days, since 25
// days would no longer fit in 32 signed bits.
const qint64 kAgeLimitMs = TALVO_COPY_FILES_N_DAYS_OLD * 86400000;
const char SETTINGS_OUTPUT[] = "TalvoDesktop_Settings.log";
const char SYS_INFO_OUTPUT[] = "TalvoDesktop_SysInfo.log";

// A macro, because __FILE__, __LINE__ and __func__ have to name the place that logs.
#define COLLECTOR_LOG(severity, text) TWApplication::Log(__FILE__, __LINE__, __func__, (severity), (text))

QString GetLogFolderPath() {
    // Works on a copy, so the replacement does not alter the application's own path.
    QString path = *TWAppGetLogPath();
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString GetDumpFolderPath() {
    // The constant starts and ends with a slash, so it is appended to the home path directly.
    QString path = QDir::homePath() + QLatin1String(DIAGNOSTIC_FOLDER);
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Regular files (hidden ones too, no links) matching the patterns, by name
// without regard to case.
QFileInfoList Files(const QString &folder, const QStringList &patterns) {
    QDir dir(folder);
    dir.setNameFilters(patterns);
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    // Lists this one folder without descending into others. A folder that does not exist gives an
    // empty list, so callers need no check of their own.
    return dir.entryInfoList();
}

// The client library's configuration store of the user (a GLib key file,
// read here as INI; its record in group "2.0").
QString ClientStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/TalvoDesktop/configuration");
}

// The INI reader splits an unquoted value at its commas into a string list, for which toString()
// would give nothing. The values a and b are therefore written as "(a, b)".
QString Describe(const QVariant &value) {
    if (value.type() == QVariant::StringList) {
        return "(" + value.toStringList().join(", ") + ")";
    }
    return value.toString();
}

}  // namespace

class TWLogCollector::TWLogCollectorPrivate {
  public:
    // The position of each text in resultTexts is its code in TWLogCollectorResult::Codes_, so the
    // two must keep the same order. For example, index 7 is ErrorMovingToDesktop.
    TWLogCollectorPrivate()
        : resultTexts{"Success",
                      "Undefined error",
                      "Log folder not found",
                      "Could not execute DxDiag",
                      "Error creating zip file",
                      "Error copying to zip file",
                      "Desktop not found",
                      "Error moving to desktop"},
          hiddenKeys{"Passphrase",         "Password",       "Authentication Token", "External Access Token",
                     "Protected Zone",     "Web Proxy PAC Script", "Web Proxy Username", "Web Proxy Password"},
          now([] { return QDateTime::currentDateTime(); }), store(ClientStorePath()) {}

    int Start(bool systemProfile);
    // A code outside the table falls back to "Undefined error".
    QString ErrorCode(int code) const { return resultTexts.value(code, resultTexts[1]); }
    bool GetZipFile(QString &name);
    void CopyCrashesToLog(const QString &logFolder);
    void DumpSettings(const QString &logFolder);
    void ZipRecursively(const QString &archive, const QString &logFolder);
    void ZipFile(const QString &archive, const QString &folder, const QString &name);
    bool MoveToDesktop(const QString &archive, const QString &name, const QDir &logFolder);
    bool IsHiddenKey(const QString &key) const;
    // The limit itself still counts as recent: exactly 345600000 ms passes, one more is too old. A
    // file dated in the future gives a negative distance and is kept.
    bool IsOld(const QFileInfo &file) const { return file.lastModified().msecsTo(now()) > kAgeLimitMs; }

    TWMacZip zip;
    TWMacSysInfo sysInfo;
    QVector<QString> resultTexts;
    QString zipFile;
    QVector<QString> hiddenKeys;
    // Replaceable, and used by both the age test and the archive name, so one fixed clock makes
    // both repeatable.
    std::function<QDateTime()> now;
    QString store;
    bool forceSystemProfile = false;
};

// Builds the name from prefix, date and time, with zeros filling the two-digit fields; at 14:07:09
// it ends in "_1407_09.zip". The result is always true.
bool TWLogCollector::TWLogCollectorPrivate::GetZipFile(QString &name) {
    const QDateTime t = now();
    char text[128];
    std::snprintf(text, sizeof text, "%s%4d%02d%02d_%02d%02d_%02d.zip", TALVODESKTOP_DXDIAG_ZIP_NAME_PREFIX,
                  t.date().year(), t.date().month(), t.date().day(), t.time().hour(), t.time().minute(),
                  t.time().second());
    name = QString::fromLatin1(text);
    return true;
}

// Compares whole names without regard to case: "password" matches "Password", while "Password
// Hint" does not. A new secret therefore needs its exact key in hiddenKeys.
bool TWLogCollector::TWLogCollectorPrivate::IsHiddenKey(const QString &key) const {
    for (const QString &hidden : hiddenKeys) {
        if (key.compare(hidden, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Brings recent crash reports into the log folder, where ZipRecursively() picks them up by the
// same pattern.
void TWLogCollector::TWLogCollectorPrivate::CopyCrashesToLog(const QString &logFolder) {
    const QString crashes = GetDumpFolderPath();
    COLLECTOR_LOG(TW_LOG_DEBUG, QStringLiteral("Crash folder : - %1").arg(crashes));
    for (const QFileInfo &file : Files(crashes, {QLatin1String(CRASH_DUMP_PATTERN)})) {
        if (IsOld(file)) {
            COLLECTOR_LOG(TW_LOG_DEBUG, QStringLiteral("Crash file : - %1 too old").arg(file.absoluteFilePath()));
            continue;
        }
        COLLECTOR_LOG(TW_LOG_DEBUG, QStringLiteral("Crash file : - %1 to be copied").arg(file.absoluteFilePath()));
        // QFile::copy never replaces: a report of that name already there stays.
        QFile::copy(file.absoluteFilePath(), QStringLiteral("%1/%2").arg(logFolder, file.fileName()));
    }
}

void TWLogCollector::TWLogCollectorPrivate::DumpSettings(const QString &logFolder) {
    const QString output = logFolder + "/" + QLatin1String(SETTINGS_OUTPUT);
    COLLECTOR_LOG(TW_LOG_INFO, QStringLiteral("LogCollector settings in : - %1").arg(output));
    QFile file(output);
    // Truncating replaces the dump of an earlier run. If the file cannot be opened, only this dump
    // is given up and the collection goes on.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        COLLECTOR_LOG(TW_LOG_WARNING, QStringLiteral("Error opening output file : - %1").arg(output));
        return;
    }
    // Declared after the file, so it is destroyed first and flushes its text before the file
    // closes. The dump is complete on disk when ZipRecursively() runs.
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "....." << "Talvodesktop" << " settings " << "....." << "\n";
    // Without a store the output still gets its opening and closing lines, with nothing between
    // them.
    if (QFileInfo::exists(store)) {
        QSettings settings(store, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("2.0"));
        // Lists the keys directly in the group; those of nested groups are left out.
        for (const QString &key : settings.childKeys()) {
            const QVariant value = settings.value(key);
            // Secrets by name, and every data block (the protected zone and
            // whatever else is stored as bytes) whatever its name.
            const bool masked = IsHiddenKey(key) || value.type() == QVariant::ByteArray;
            // Key and value go in with one arg() call, so a "%2" in a key is not taken for a
            // placeholder.
            out << "\t" << QStringLiteral("%1=%2").arg(key, masked ? QStringLiteral("xxxxx") : Describe(value)) << "\n";
        }
    }
    out << "....." << "Talvodesktop" << " settings complete" << "....." << "\n";
}

void TWLogCollector::TWLogCollectorPrivate::ZipFile(const QString &archive, const QString &folder,
                                                    const QString &name) {
    const QString path = folder + "/" + name;
    COLLECTOR_LOG(TW_LOG_INFO, QStringLiteral("LogCollector zipping file : - %1 to %2").arg(path, archive));
    zip.Zip(path, archive);
}

// Takes the log folder's own files, including the settings and system dumps, whose names end in
// ".log". The archive lies in the same folder, but ".zip" matches neither pattern, so it is not
// packed into itself.
void TWLogCollector::TWLogCollectorPrivate::ZipRecursively(const QString &archive, const QString &logFolder) {
    for (const QFileInfo &file : Files(logFolder, {QLatin1String(LOG_FILE_PATTERN), QLatin1String(CRASH_DUMP_PATTERN)})) {
        if (!IsOld(file)) {
            ZipFile(archive, file.absolutePath(), file.fileName());
        }
    }
}

// Both folders are checked before the rename. When a check fails, the archive stays in the log
// folder and Start() reports ErrorMovingToDesktop.
bool TWLogCollector::TWLogCollectorPrivate::MoveToDesktop(const QString &archive, const QString &name,
                                                          const QDir &logFolder) {
    const QString target = QStringLiteral("%1/%2").arg(zip.GetDesktop(), name);
    // Never replaces a file of that name; copies across file systems.
    return QFileInfo(zip.GetDesktop()).isDir() && logFolder.exists() && QFile::rename(archive, target);
}

int TWLogCollector::TWLogCollectorPrivate::Start(bool systemProfile) {
    QString logFolder = GetLogFolderPath();
    if (!QFileInfo(logFolder).isDir()) {
        return TWLogCollectorResult::LogFolderNotFound;
    }
    if (logFolder.endsWith('/')) {
        // Paths are joined with "/" from here on, so "/a/logs/" becomes "/a/logs" to avoid a
        // double slash.
        logFolder.chop(1);
    }
    // Read from the clock once and kept, so the archive, its place on the desktop and the final
    // text agree even if the second changes meanwhile.
    GetZipFile(zipFile);
    const QString archive = logFolder + "/" + zipFile;
    CopyCrashesToLog(logFolder);
    DumpSettings(logFolder);
    if (systemProfile) {
        const QString output = logFolder + "/" + QLatin1String(SYS_INFO_OUTPUT);
        COLLECTOR_LOG(TW_LOG_INFO, QStringLiteral("LogCollector sysinfo in : - %1").arg(output));
        sysInfo.SysInfo(output);
    }
    // Has to follow the steps above, since it archives the files they leave in the folder.
    ZipRecursively(archive, logFolder);
    return MoveToDesktop(archive, zipFile, QDir(logFolder)) ? TWLogCollectorResult::Success
                                                            : TWLogCollectorResult::ErrorMovingToDesktop;
}

TWLogCollector::TWLogCollector(QObject *parent) : QThread(parent), d(new TWLogCollectorPrivate) {
    if (parent != nullptr) {
        // Connected by name at run time, so a parent needs a slot with exactly this signature; the
        // compiler does not check it.
        connect(this, SIGNAL(SigDiagnosticsComplete(QString)), parent, SLOT(OnDiagnosticsComplete(QString)));
    }
}

// run() uses the private object, so the destructor blocks until the thread has ended. Deleting the
// collector during a run holds up the caller for that long.
TWLogCollector::~TWLogCollector() { wait(); }

void TWLogCollector::SetClock(std::function<QDateTime()> now) { d->now = std::move(now); }

void TWLogCollector::SetForceSystemProfile(bool force) { d->forceSystemProfile = force; }

TWMacSysInfo *TWLogCollector::SysInfoTool() { return &d->sysInfo; }

void TWLogCollector::SetSettingsStore(const QString &path) { d->store = path; }

// Empty until a run has got past the log folder check. The name is kept even when the move to the
// desktop fails.
QString TWLogCollector::LastZipFile() const { return d->zipFile; }

void TWLogCollector::run() {
    // Ctrl (Command on a Mac keyboard) held when the button was pressed asks
    // for the extended report.
    const bool systemProfile =
        d->forceSystemProfile || (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
    const int code = d->Start(systemProfile);
    QString text;
    if (code != TWLogCollectorResult::Success) {
        COLLECTOR_LOG(TW_LOG_WARNING, QStringLiteral("LogCollector failed : - %1").arg(d->ErrorCode(code)));
        text = QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_GENERATE_DIAGNOSTICS_REPORT_ERROR")
                   .arg(d->ErrorCode(code));
    } else {
        COLLECTOR_LOG(TW_LOG_INFO, QStringLiteral("LogCollector completed diagnostics"));
        text = QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_GENERATE_DIAGNOSTICS_REPORT_COMPLETE")
                   .arg(d->zipFile);
    }
    emit SigDiagnosticsComplete(text);
}
