#include "source/Application/TWIPCServer.h"

#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include "source/Application/TWApplication.h"

namespace {

// Set on a socket once it has been dealt with (message reported or dropped).
const char kHandled[] = "twIpcHandled";

// The byte count a complete message needs, from its first four bytes: the
// length prefix of a QDataStream QString (0xFFFFFFFF: the null text).
qint64 NeededBytes(const QByteArray &head) {
    const quint32 length = (static_cast<quint32>(static_cast<quint8>(head[0])) << 24) |
                           (static_cast<quint32>(static_cast<quint8>(head[1])) << 16) |
                           (static_cast<quint32>(static_cast<quint8>(head[2])) << 8) |
                           static_cast<quint32>(static_cast<quint8>(head[3]));
    return length == 0xFFFFFFFFu ? 4 : 4 + static_cast<qint64>(length);
}

}  // namespace

TWIPCServer::TWIPCServer(const QString &name, QObject *parent) : QObject(parent), server_(new QLocalServer(parent)) {
    // Only this user may connect (the socket is made owner-only).
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(FullName(name))) {
        listenFailed_ = true;
        listenError_ = server_->errorString();
        TW_LOG(TW_LOG_ERROR, QString("The single-instance channel %1 cannot listen: %2")
                                 .arg(FullName(name), listenError_));
    }
    connect(server_, &QLocalServer::newConnection, this, &TWIPCServer::socket_new_connection);
}

TWIPCServer::~TWIPCServer() { delete server_; }

QString TWIPCServer::FullName(const QString &name) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isAbsolute()) {
        return QDir(runtime).filePath(name);
    }
    return name + "-" + QString::number(getuid());
}

void TWIPCServer::socket_new_connection() {
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { OnGone(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [socket] {
            if (socket->property(kHandled).toBool()) {
                return;
            }
            TW_LOG(TW_LOG_WARNING, QString("A single-instance connection sent no whole message within %1 ms: dropped")
                                       .arg(kMessageDeadlineMs));
            socket->setProperty(kHandled, true);
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(kMessageDeadlineMs);
        // What came before the signals were connected.
        OnReadable(socket);
        if (socket->state() == QLocalSocket::UnconnectedState) {
            OnGone(socket);
            socket->deleteLater();
        }
    }
}

void TWIPCServer::OnReadable(QLocalSocket *socket) {
    if (socket->property(kHandled).toBool()) {
        // One message per connection: later bytes are not looked at.
        socket->skip(socket->bytesAvailable());
        return;
    }
    const qint64 available = socket->bytesAvailable();
    if (available < 4) {
        return;
    }
    const qint64 needed = NeededBytes(socket->peek(4));
    if (needed > kMessageLimit) {
        TW_LOG(TW_LOG_WARNING, "A single-instance connection announced an oversized message: dropped");
        socket->setProperty(kHandled, true);
        socket->abort();
        return;
    }
    if (available >= needed) {
        Deliver(socket);
    }
}

void TWIPCServer::OnGone(QLocalSocket *socket) {
    // A peer that closed after at least two bytes has said something, if
    // only a broken text: it counts as a message (an empty one).
    if (!socket->property(kHandled).toBool() && socket->bytesAvailable() >= 2) {
        Deliver(socket);
    }
    socket->setProperty(kHandled, true);
}

void TWIPCServer::Deliver(QLocalSocket *socket) {
    socket->setProperty(kHandled, true);
    const QByteArray bytes = socket->readAll();
    QDataStream stream(bytes);
    stream.setVersion(7);
    QString message;
    stream >> message;
    if (stream.status() != QDataStream::Ok) {
        message.clear();
    }
    emit messageReceived(message);
}
