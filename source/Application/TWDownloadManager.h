// Fetches a batch of files over HTTP or HTTPS and stores each, under the last
// segment of its address's path, in one folder; tells once per batch whether
// every file arrived. Addresses of other schemes, names that would leave the
// folder and files larger than a limit fail; a file is written whole or not
// at all (a temporary file renamed into place, so a link standing at its name
// is replaced, never followed). A new batch ends the transfers of the one
// before. Runs on the thread that owns it.
#ifndef SOURCE_TWDOWNLOADMANAGER_H
#define SOURCE_TWDOWNLOADMANAGER_H

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>

#include "source/Application/TWDownloadManagerRequest.h"

class TWDownloadManager : public QObject {
    Q_OBJECT

  public:
    // Larger files fail (a branding's logos are far smaller).
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    explicit TWDownloadManager(QObject *parent = nullptr);
    ~TWDownloadManager() override;

    // Starts the batch; a batch without files reports nothing.
    void Download(TWDownloadManagerRequest batch);

    // The name a file is saved under: the last segment of the address's path;
    // empty when the address is not http or https with a host, or the segment
    // is empty, "." or "..".
    static QString FileNameOf(const QString &url);

    // Where the files are written; set before Download.
    QString downloadFolder;

  signals:
    // The batch (the manager's own copy, valid until the next Download).
    void DownloadComplete(TWDownloadManagerRequest *batch);
    void DownloadIncomplete(TWDownloadManagerRequest *batch);

  public slots:
    void downloadFinished(QNetworkReply *reply);
    void OnDownloadError(QNetworkReply::NetworkError error);
    void OnSslError(const QList<QSslError> &errors);

  private:
    bool SaveFile(TWDownloadManagerFileDownloadRequest &file, QNetworkReply *reply);
    // One file of the batch ended (saved or not).
    void Ended(bool saved);

    QNetworkAccessManager network_;
    TWDownloadManagerRequest batch_;
    QHash<QNetworkReply *, TWDownloadManagerFileDownloadRequest> running_;
    int finishedCount_ = 0;
};

#endif
