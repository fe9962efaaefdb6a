#include "source/Application/TWIPCClient.h"

#include <QDataStream>
#include <QLocalServer>

#include "source/Application/TWApplication.h"
#include "source/Application/TWIPCServer.h"

TWIPCClient::TWIPCClient(const QString &name, QObject *parent)
    : QObject(parent), socket_(new QLocalSocket(this)), serverName_(name) {
    connect(socket_, &QLocalSocket::connected, this, &TWIPCClient::socket_connected);
    connect(socket_, &QLocalSocket::disconnected, this, &TWIPCClient::socket_disconnected);
    connect(socket_, &QLocalSocket::readyRead, this, &TWIPCClient::socket_readReady);
    connect(socket_, &QLocalSocket::errorOccurred, this, &TWIPCClient::socket_error);
}

QByteArray TWIPCClient::Encode(const QString &message) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(7);
    stream << message;
    return bytes;
}

void TWIPCClient::send_MessageToServer(QString message) {
    socket_->abort();
    message_ = message;
    socket_->connectToServer(TWIPCServer::FullName(serverName_), QIODevice::ReadWrite);
    if (socket_->waitForConnected(kConnectDeadlineMs)) {
        // The message is on its way once the system took it: the process may end.
        while (socket_->bytesToWrite() > 0 && socket_->waitForBytesWritten(kConnectDeadlineMs)) {
        }
    }
}

void TWIPCClient::socket_connected() {
    socket_->write(Encode(message_));
    socket_->flush();
}

void TWIPCClient::socket_disconnected() {}

void TWIPCClient::socket_readReady() {}

void TWIPCClient::socket_error(QLocalSocket::LocalSocketError error) {
    // Only a refused connection means a dead socket left behind by an
    // instance that ended: a server that answers keeps its entry.
    if (error == QLocalSocket::ConnectionRefusedError) {
        TW_LOG(TW_LOG_INFO, "The single-instance channel had no listener: its stale entry is removed");
        QLocalServer::removeServer(TWIPCServer::FullName(serverName_));
    }
    failed_ = true;
}
