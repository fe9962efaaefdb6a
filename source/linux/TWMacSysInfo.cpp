/*
 * Writes a text report by walking the sources in order, each under its own heading: a file is
 * copied whole, a tool is run and its output captured. The tools run one after another and block
 * the caller.
 */
#include "source/linux/TWMacSysInfo.h"

#include <QFile>
#include <QProcess>

TWMacSysInfo::TWMacSysInfo()
    : sources{{QStringLiteral("uname -a"), QStringLiteral("uname"), {QStringLiteral("-a")}},
              {QStringLiteral("/etc/os-release"), QString(), {QStringLiteral("/etc/os-release")}},
              {QStringLiteral("pactl info"), QStringLiteral("pactl"), {QStringLiteral("info")}},
              {QStringLiteral("xrandr"), QStringLiteral("xrandr"), {}}} {}

void TWMacSysInfo::SysInfo(const QString &outputPath) {
    QFile out(outputPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    for (const Source &source : sources) {
        out.write("==== " + source.title.toUtf8() + " ====\n");
        if (source.program.isEmpty()) {
            QFile file(source.arguments.value(0));
            out.write(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not available)\n"));
            continue;
        }
        QProcess tool;
        // Error text joins the normal output, so a tool's own complaint shows up in its section.
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(source.program, source.arguments);
        if (!tool.waitForStarted(toolLimitMs)) {
            out.write("(not available)\n");
            continue;
        }
        if (!tool.waitForFinished(toolLimitMs)) {
            // What the tool printed before the kill is still written. With the default limit, one
            // tool can take about 5 s to start, 5 s to run and 1 s to end.
            tool.kill();
            tool.waitForFinished(1000);
            out.write(tool.readAll());
            out.write("\n(cut off after " + QByteArray::number(toolLimitMs) + " ms)\n");
            continue;
        }
        out.write(tool.readAll());
    }
}
