// A starting instance's end of the single-instance channel: connects to the
// running instance's socket and hands it one text. Failed() tells that no
// instance answered (no socket, or a dead one, which is removed so that this
// process may take the name).
#ifndef SOURCE_TWIPCCLIENT_H
#define SOURCE_TWIPCCLIENT_H

#include <QLocalSocket>
#include <QObject>
#include <QString>

class TWIPCClient : public QObject {
    Q_OBJECT

  public:
    static constexpr int kConnectDeadlineMs = 2000;

    TWIPCClient(const QString &name, QObject *parent);

    // Set by a socket error, never cleared.
    bool Failed() const { return failed_; }
    // The message as it travels: a QDataStream (version 7) QString.
    static QByteArray Encode(const QString &message);

  public slots:
    // Connects (waiting at most kConnectDeadlineMs) and, once connected,
    // writes the message; returns when it is written, on an error, or when
    // the time is up.
    void send_MessageToServer(QString message);
    void socket_connected();
    void socket_disconnected();
    void socket_readReady();
    void socket_error(QLocalSocket::LocalSocketError error);

  private:
    QLocalSocket *socket_;
    QString message_;
    QString serverName_;
    bool failed_ = false;
};

#endif
