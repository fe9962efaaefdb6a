/*
 * Treats the desktop files in the user's autostart folder as the only record of the setting.
 * Checking and disabling both walk that folder through PointsIntoProgramFolder, which reads an
 * entry's program and tests it against the executable's folder. Enabling writes one entry under a
 * fixed name, but entries with other file names count too, and are removed too.
 */
#include "source/linux/TWRunAtStartupManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// Inside the folder, or the folder itself: the text after it starts a new part.
bool LiesIn(const QString &path, const QString &folder) {
    // Cleaning resolves ".." and doubled slashes in the text alone: "/opt/app/../other/x" becomes
    // "/opt/other/x" and is not inside "/opt/app". Symbolic links are not followed.
    const QString clean = QDir::cleanPath(path);
    const QString base = QDir::cleanPath(folder);
    // The root folder "/" already ends in a slash; adding a second one would make it match nothing
    // below it.
    return clean == base || clean.startsWith(base.endsWith('/') ? base : base + '/');
}

// Puts a backslash before the four characters that are special inside a quoted Exec value, so
// "/opt/a$b" is written as "/opt/a\$b". ExecProgram undoes this when the entry is read back.
QString Quoted(const QString &path) {
    QString escaped;
    for (const QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return '"' + escaped + '"';
}

}  // namespace

TWRunAtStartupManager::TWRunAtStartupManager(QObject *parent, const QString &program)
    : QObject(parent), program_(program.isEmpty() ? QCoreApplication::applicationFilePath() : program) {}

QString TWRunAtStartupManager::getExecutablePath() const { return QFileInfo(program_).absolutePath(); }

QString TWRunAtStartupManager::AutostartFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

const char *TWRunAtStartupManager::EntryFileName() { return "talvo-desktop.desktop"; }

QString TWRunAtStartupManager::ExecProgram(const QString &exec) {
    const QString text = exec.trimmed();
    QString program;
    if (text.startsWith('"')) {
        for (int i = 1; i < text.size(); ++i) {
            // An escaped character is taken as it is, so an escaped quote does not end the
            // program. A lone backslash at the very end is kept as text, and the value then counts
            // as unterminated.
            if (text[i] == '\\' && i + 1 < text.size()) {
                program += text[++i];
            } else if (text[i] == '"') {
                return program;
            } else {
                program += text[i];
            }
        }
        return QString();  // unterminated quote: no program
    }
    const int space = text.indexOf(' ');
    // An unquoted value ends at its first blank: "/opt/app/run --tray" gives "/opt/app/run".
    return space < 0 ? text : text.left(space);
}

// The result speaks only of the folder; the hidden mark is reported apart, because the check needs
// it and the removal does not.
bool TWRunAtStartupManager::PointsIntoProgramFolder(const QString &entryPath, bool *hidden) const {
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;  // an entry that cannot be read is skipped
    }
    QTextStream in(&file);
    bool inMainGroup = false;
    QString exec;
    *hidden = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            // Other groups, such as a desktop action's, may have an Exec line of their own, which
            // must not replace the main one. If a key is repeated in the main group, the last one
            // wins.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inMainGroup && line.startsWith(QLatin1String("Exec="))) {
            exec = line.mid(5);
        } else if (inMainGroup && line.startsWith(QLatin1String("Hidden="))) {
            *hidden = line.mid(7).trimmed() == QLatin1String("true");
        }
    }
    const QString program = ExecProgram(exec);
    // A bare name such as "run" would be looked up in the search path, so its folder is unknown
    // here and it never matches.
    return !program.isEmpty() && QFileInfo(program).isAbsolute() && LiesIn(program, getExecutablePath());
}

bool TWRunAtStartupManager::IsRunningAtStartup() {
    const QFileInfoList entries = QDir(AutostartFolder()).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files,
                                                                        QDir::Name);
    for (const QFileInfo &entry : entries) {
        bool hidden = false;
        if (PointsIntoProgramFolder(entry.absoluteFilePath(), &hidden) && !hidden) {
            return true;
        }
    }
    return false;
}

void TWRunAtStartupManager::EnableRunningAtStartup() {
    QDir().mkpath(AutostartFolder());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves an earlier entry as it was.
    QSaveFile file(AutostartFolder() + '/' + QLatin1String(EntryFileName()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "[Desktop Entry]\nType=Application\nName=Quor\nExec=" << Quoted(program_)
        << "\nX-GNOME-Autostart-enabled=true\n";
    // The stream buffers its text; it has to reach the file before the commit.
    out.flush();
    file.commit();
}

void TWRunAtStartupManager::DisableRunningAtStartup() {
    const QFileInfoList entries = QDir(AutostartFolder()).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files,
                                                                        QDir::Name);
    for (const QFileInfo &entry : entries) {
        bool hidden = false;
        // Hidden entries are removed as well. The list was read before the loop, so deleting files
        // does not disturb it.
        if (PointsIntoProgramFolder(entry.absoluteFilePath(), &hidden)) {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}
