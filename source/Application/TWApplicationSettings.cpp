/*
 * Picks the log folder and builds the paths handed out for logs and resources. Each log getter
 * first runs Decide, which probes the disk and keeps the outcome in m_locationType; the getter
 * then only turns that number into text. The free functions at the end forward to the class. The
 * resource path needs no decision and touches no disk.
 */
#include "source/Application/TWApplicationSettings.h"

#include <QDir>
#include <QFileInfo>

namespace {

// QDir::homePath() normally ends without a slash, so each text begins with one; the closing slash
// lets a file name be appended directly.
const char kLogFolderFromHome[] = "/.local/state/Talvo Desktop/";
const char kFallbackFromHome[] = "/Talvo/Talvo Desktop/Logs/";
const char kResourceFolderFromHome[] = "/.local/share/Talvo Desktop/";

// Decides the location once; later calls only read it.
void Decide() {
    // A folder that becomes unwritable later does not move the logs: the first choice stands.
    if (TWApplicationSettings::m_locationType != TWApplicationSettings::LocationUndecided) {
        return;
    }
    const QString home = QDir::homePath();
    if (IsFolderWritable(home + QLatin1String(kLogFolderFromHome))) {
        TWApplicationSettings::m_locationType = TWApplicationSettings::LocationLogFolder;
    } else {
        TWApplicationSettings::m_locationType = TWApplicationSettings::LocationFallback;
        // Made when missing; whether that worked shows at the first write.
        IsFolderWritable(home + QLatin1String(kFallbackFromHome));
    }
}

}  // namespace

int TWApplicationSettings::m_locationType = TWApplicationSettings::LocationUndecided;

bool IsFolderWritable(const QString &path) {
    const QFileInfo info(path);
    // A path that already exists skips the creation; if it is a plain file, isDir below refuses
    // it.
    if (!info.exists() && !info.isSymLink() && !QDir().mkpath(path)) {
        return false;
    }
    // QFileInfo caches what it has read, so a second object is needed to see a folder mkpath has
    // just made.
    const QFileInfo now(path);
    return now.isDir() && now.isWritable();
}

QSharedPointer<QString> TWApplicationSettings::GetLogPath() {
    Decide();
    return QSharedPointer<QString>::create(QDir::homePath() + QLatin1String(m_locationType == LocationLogFolder
                                                                                ? kLogFolderFromHome
                                                                                : kFallbackFromHome));
}

QSharedPointer<QString> TWApplicationSettings::GetLogPathFromHome() {
    // Decided under the home folder like GetLogPath: the text itself names no
    // folder from the root of the file system.
    Decide();
    return QSharedPointer<QString>::create(
        QLatin1String(m_locationType == LocationLogFolder ? kLogFolderFromHome : kFallbackFromHome));
}

QSharedPointer<QString> TWApplicationSettings::GetResourcePathFromHome() {
    return QSharedPointer<QString>::create(QLatin1String(kResourceFolderFromHome));
}

QSharedPointer<QString> TWAppGetLogPath() { return TWApplicationSettings::GetLogPath(); }
QSharedPointer<QString> TWAppGetLogPathFromHome() { return TWApplicationSettings::GetLogPathFromHome(); }
void GetLogPath(QString &path) { path = *TWAppGetLogPath(); }
QSharedPointer<QString> TWAppGetResourcePathFromHome() { return TWApplicationSettings::GetResourcePathFromHome(); }
