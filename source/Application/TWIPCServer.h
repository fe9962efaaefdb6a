// The running instance's end of the single-instance channel: a local socket
// of the user's own that takes one QDataStream (version 7) text per
// connection and reports it. Reading follows the socket's readyRead, so a
// peer that stalls never holds the event loop; a connection that has not
// delivered its message within kMessageDeadlineMs is dropped.
#ifndef SOURCE_TWIPCSERVER_H
#define SOURCE_TWIPCSERVER_H

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

class TWIPCServer : public QObject {
    Q_OBJECT

  public:
    static constexpr int kMessageDeadlineMs = 2000;
    // Messages longer than this (in bytes) are not waited for.
    static constexpr qint64 kMessageLimit = 64 * 1024;

    // Listens on FullName(name); the local server shares this object's parent.
    TWIPCServer(const QString &name, QObject *parent);
    ~TWIPCServer() override;

    bool ListenFailed() const { return listenFailed_; }
    // Why listening failed (empty when it did not).
    QString ListenError() const { return listenError_; }
    // The socket path for a channel name: in $XDG_RUNTIME_DIR when the session
    // has one (a folder only its user reaches), else the name with the user
    // id appended in the temporary folder. Either way per user.
    static QString FullName(const QString &name);

  signals:
    void messageReceived(QString message);

  public slots:
    void socket_new_connection();

  private:
    void OnReadable(QLocalSocket *socket);
    void OnGone(QLocalSocket *socket);
    void Deliver(QLocalSocket *socket);

    QLocalServer *server_;
    bool listenFailed_ = false;
    QString listenError_;
};

#endif
