// A batch of files for the download manager: each file's address and
// whether it arrived, and how many of the batch were saved or failed.
// Copies share the file list.
#ifndef SOURCE_TWDOWNLOADMANAGERREQUEST_H
#define SOURCE_TWDOWNLOADMANAGERREQUEST_H

#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

struct TWDownloadManagerFileDownloadRequest {
    QString url;
    bool downloaded = false;
};

class TWDownloadManagerRequest {
  public:
    TWDownloadManagerRequest() : files_(new QList<TWDownloadManagerFileDownloadRequest>()) {}

    // Appends a file; an empty address is ignored.
    void AddDownload(const QString &url) {
        if (!url.isEmpty()) {
            files_->append({url, false});
        }
    }
    const QList<TWDownloadManagerFileDownloadRequest> &Files() const { return *files_; }

    int failedCount = 0;
    int savedCount = 0;

  private:
    QSharedPointer<QList<TWDownloadManagerFileDownloadRequest>> files_;
};

Q_DECLARE_METATYPE(TWDownloadManagerRequest *)

#endif
