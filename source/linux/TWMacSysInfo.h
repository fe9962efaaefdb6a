// The system profile of the extended diagnostics report: kernel, distribution,
// sound server and screens, each from a tool that may be missing (then left
// out) and is cut off after a few seconds, so a hung tool cannot hold the
// report.
#ifndef SOURCE_LINUX_TWMACSYSINFO_H
#define SOURCE_LINUX_TWMACSYSINFO_H

#include <QString>
#include <QStringList>
#include <QVector>

class TWMacSysInfo {
  public:
    struct Source {
        QString title;
        QString program;  // empty: read the file named in arguments[0]
        QStringList arguments;
    };

    TWMacSysInfo();
    // Writes the profile to the path (replacing an earlier one).
    void SysInfo(const QString &outputPath);

    // What is asked and how long each tool may take (tests change them).
    QVector<Source> sources;
    int toolLimitMs = 5000;
};

#endif
