// Where the application writes its logs and where its per-user resources
// live. The log folder is decided once per process, at the first request
// (the start-up asks before any other thread exists): the home folder's
// "/.local/state/Talvo Desktop/" when it exists or can be made and is
// writable, else "/Talvo/Talvo Desktop/Logs/" under the home folder.
#ifndef SOURCE_TWAPPLICATIONSETTINGS_H
#define SOURCE_TWAPPLICATIONSETTINGS_H

#include <QSharedPointer>
#include <QString>

class TWApplicationSettings {
  public:
    // 0 not decided yet, 1 the log folder, 2 the fallback log folder.
    enum LocationType_ { LocationUndecided = 0, LocationLogFolder = 1, LocationFallback = 2 };

    TWApplicationSettings() = default;

    // The chosen log folder, with the home folder in front; ends with "/".
    static QSharedPointer<QString> GetLogPath();
    // The same choice without the home folder.
    static QSharedPointer<QString> GetLogPathFromHome();
    // Always "/.local/share/Talvo Desktop/"; the caller puts the home folder in front.
    static QSharedPointer<QString> GetResourcePathFromHome();

    // Read and written without a lock: decided on the UI thread first.
    static int m_locationType;
};

// Makes sure the folder exists (with its parents) and tells whether the user may write there.
bool IsFolderWritable(const QString &path);

QSharedPointer<QString> TWAppGetLogPath();
QSharedPointer<QString> TWAppGetLogPathFromHome();
// Sets path to the log folder.
void GetLogPath(QString &path);
QSharedPointer<QString> TWAppGetResourcePathFromHome();

#endif
