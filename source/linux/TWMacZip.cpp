/*
 * Runs the external zip tool, blocking the caller for up to a minute, and finds the desktop
 * folder.
 */
#include "source/linux/TWMacZip.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include "source/Application/TWApplication.h"

void TWMacZip::Zip(const QString &file, const QString &archive) {
    QProcess zip;
    zip.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go to the tool as a list, with no shell between, so blanks in a path need no
    // quoting.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-j"), archive, file});
    zip.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(zip.readAll());
    TW_LOG(TW_LOG_DEBUG, QStringLiteral("zipreturned:\n%1").arg(output));
}

QString TWMacZip::GetDesktop() const {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return desktop.isEmpty() ? QDir::homePath() + QStringLiteral("/Desktop") : desktop;
}
