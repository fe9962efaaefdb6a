// A desktop opener (xdg-open) that records what it is asked to open, first on
// PATH while the object lives: tests see which addresses reached the desktop.
#ifndef SOURCE_TESTS_SUPPORT_TWRECORDINGOPENER_H
#define SOURCE_TESTS_SUPPORT_TWRECORDINGOPENER_H

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include "Kel/Testing/KelTestQt.h"

class TWRecordingOpener {
  public:
    TWRecordingOpener() : record_(bin_.filePath("opened")), path_("PATH", PathWithBin()) {
        QFile script(bin_.filePath("xdg-open"));
        if (script.open(QIODevice::WriteOnly)) {
            script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(record_).toUtf8());
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    // What was opened, one address a line, once at least one whole line came
    // within waitMs; empty otherwise.
    QByteArray WaitForOpened(int waitMs) const {
        QByteArray opened;
        const bool whole = QTest::qWaitFor(
            [&] {
                QFile file(record_);
                opened = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                return opened.endsWith("\n");
            },
            waitMs);
        return whole ? opened : QByteArray();
    }

  private:
    QByteArray PathWithBin() const { return (bin_.path() + ":" + qgetenv("PATH")).toUtf8(); }

    QTemporaryDir bin_;
    QString record_;
    keltest::QtEnvVar path_;
};

#endif
