#include "source/Application/TWDownloadManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include "source/Application/TWApplication.h"

TWDownloadManager::TWDownloadManager(QObject *parent) : QObject(parent) {
    qRegisterMetaType<TWDownloadManagerRequest *>("TWDownloadManagerRequest*");
    connect(&network_, &QNetworkAccessManager::finished, this, &TWDownloadManager::downloadFinished);
}

TWDownloadManager::~TWDownloadManager() {
    // Transfers still running are dropped unreported.
    const QList<QNetworkReply *> replies = running_.keys();
    running_.clear();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
}

QString TWDownloadManager::FileNameOf(const QString &url) {
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty() ||
        (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https"))) {
        return QString();
    }
    // The last segment as it travels, then decoded: an encoded "/" in it
    // makes no name.
    const QString path = address.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLatin1());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')) ||
        name.contains(QChar(0))) {
        return QString();
    }
    return name;
}

void TWDownloadManager::Download(TWDownloadManagerRequest batch) {
    // The ends of an earlier batch's transfers must not count against this one.
    const QList<QNetworkReply *> earlier = running_.keys();
    running_.clear();
    for (QNetworkReply *reply : earlier) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    batch_ = batch;
    batch_.failedCount = 0;
    batch_.savedCount = 0;
    finishedCount_ = 0;
    for (const TWDownloadManagerFileDownloadRequest &file : batch_.Files()) {
        if (FileNameOf(file.url).isEmpty()) {
            TW_LOG(TW_LOG_WARNING, QString("Weird Url (%1)").arg(file.url));
            Ended(false);
            continue;
        }
        QNetworkRequest request(QUrl::fromEncoded(file.url.toLocal8Bit()));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = network_.get(request);
        connect(reply, &QNetworkReply::errorOccurred, this, &TWDownloadManager::OnDownloadError);
        connect(reply, &QNetworkReply::sslErrors, this, &TWDownloadManager::OnSslError);
        connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
            if (received > kMaxFileBytes && reply->isRunning()) {
                TW_LOG(TW_LOG_WARNING, QString("Download too large (%1)").arg(reply->url().toString()));
                reply->abort();
            }
        });
        running_.insert(reply, file);
    }
}

void TWDownloadManager::downloadFinished(QNetworkReply *reply) {
    reply->deleteLater();
    auto it = running_.find(reply);
    if (it == running_.end()) {
        return;  // a transfer of an earlier batch
    }
    TWDownloadManagerFileDownloadRequest file = it.value();
    running_.erase(it);
    file.downloaded = reply->error() == QNetworkReply::NoError;
    if (!file.downloaded) {
        TW_LOG(TW_LOG_WARNING, QString("Download error observed (%1)").arg(file.url));
        Ended(false);
        return;
    }
    Ended(SaveFile(file, reply));
}

void TWDownloadManager::Ended(bool saved) {
    ++finishedCount_;
    if (saved) {
        ++batch_.savedCount;
    } else {
        ++batch_.failedCount;
    }
    if (finishedCount_ == batch_.Files().size()) {
        if (batch_.failedCount == 0) {
            emit DownloadComplete(&batch_);
        } else {
            emit DownloadIncomplete(&batch_);
        }
    }
}

bool TWDownloadManager::SaveFile(TWDownloadManagerFileDownloadRequest &file, QNetworkReply *reply) {
    const QString name = FileNameOf(file.url);
    const QString path = downloadFolder.isEmpty() ? name : QDir(downloadFolder).filePath(name);
    const QByteArray content = reply->readAll();
    // A link standing at the name goes first: the file takes its place
    // instead of being written wherever it points.
    if (QFileInfo(path).isSymLink()) {
        QFile::remove(path);
    }
    // Written beside its name and renamed into place: whole or not at all.
    // A transfer that ended before its progress passed the limit (all of it
    // at once, on a fast link) is refused here.
    if (content.size() > kMaxFileBytes) {
        TW_LOG(TW_LOG_WARNING, QString("Download too large (%1)").arg(file.url));
        file.downloaded = false;
        return false;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit()) {
        TW_LOG(TW_LOG_WARNING, QString("Error opening (%1)").arg(file.url));
        file.downloaded = false;
        return false;
    }
    TW_LOG(TW_LOG_DEBUG, QString("File download complete (%1)").arg(file.url));
    return true;
}

void TWDownloadManager::OnDownloadError(QNetworkReply::NetworkError error) {
    TW_LOG(TW_LOG_WARNING, QString("Download error observed (%1)").arg(static_cast<int>(error)));
}

void TWDownloadManager::OnSslError(const QList<QSslError> &) {
    // Not ignored: the transfer fails.
    TW_LOG(TW_LOG_WARNING, "SSL errors observed");
}
