// A folder served over http on a free loopback port by python's http.server,
// for the tests of downloads; the server stops with the object (by its pid).
#ifndef SOURCE_TESTS_SUPPORT_TWHTTPFOLDERSERVER_H
#define SOURCE_TESTS_SUPPORT_TWHTTPFOLDERSERVER_H

#include <string>

#include <QString>
#include <QTest>

#include "Kel/Testing/KelTestPeer.h"

struct TWHttpFolderServer {
    // Empty when started; else why not (no python3 with http.server, or no start).
    std::string Start(const QString &folder, int waitMs) {
        const std::string python = keltest::FindPython3With("http.server");
        if (python.empty()) {
            return "no python3 with http.server";
        }
        port = keltest::FreeLoopbackPort();
        keltest::PeerOptions options;
        options.quietStderr = true;
        if (port == 0 || !peer.Start(python,
                                     {"-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                                      folder.toStdString()},
                                     options)) {
            return "python's http.server did not start";
        }
        if (!QTest::qWaitFor([this] { return keltest::LoopbackTcpListening(port); }, waitMs)) {
            return "python's http.server did not listen";
        }
        return {};
    }
    QString Url(const QString &path) const { return QString("http://127.0.0.1:%1/%2").arg(port).arg(path); }

    keltest::Peer peer;
    int port = 0;
};

#endif
