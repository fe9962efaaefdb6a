// The software update's requests to the library: the client version the
// portal offers (signed in, or as a guest of a portal), and the download of a
// new version and its cancel. The answers come back as portal results and
// out-event 2306.
#include <stddef.h>
#include <string.h>

#include <iterator>
#include <memory>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseSoftwareUpdate.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {

constexpr uint32_t kUpdateClientVersion = 1;
constexpr uint32_t kUpdateDownload = 2;
constexpr uint32_t kUpdateDownloadStart = 6;
constexpr uint32_t kUpdateDownloadCancel = 4;

// Portal request 1: the newest client version the portal offers.
struct UpdateClientVersionRecord_ {
    uint32_t type;
    uint32_t reserved0;
    uint32_t reserved1;
    uint8_t clientType;
    uint8_t padding[3];
};
static_assert(sizeof(UpdateClientVersionRecord_) == 16);

// Portal request 2: a download into a file the library opens, or its cancel.
struct UpdateDownloadRecord_ {
    uint32_t type;
    uint32_t reserved;
    char url[936];
    uint32_t operation;
    uint32_t fileHandle;  // the library's
    uint32_t path[128];   // 32-bit characters, zero-terminated
    uint8_t padding[1536];
};
static_assert(offsetof(UpdateDownloadRecord_, url) == 8);
static_assert(offsetof(UpdateDownloadRecord_, operation) == 944);
static_assert(offsetof(UpdateDownloadRecord_, path) == 952);
static_assert(sizeof(UpdateDownloadRecord_) == 3000);

// Portal result 1: the version offered and where it is downloaded.
struct UpdateClientVersionResult_ {
    TWKCSoapResultHeader_ header;
    uint8_t flag;
    char version[32];
    char downloadUrl[936];
    uint8_t padding[3];
};
static_assert(offsetof(UpdateClientVersionResult_, version) == 17);
static_assert(offsetof(UpdateClientVersionResult_, downloadUrl) == 49);
static_assert(sizeof(UpdateClientVersionResult_) == 988);

// Portal result 2: one step of a download.
struct UpdateDownloadResult_ {
    TWKCSoapResultHeader_ header;
    uint32_t state;  // 2 progress, 3 finished, 4 cancelled, 5 failed
    uint8_t percent[8];  // a double, at a 4-byte offset
    uint32_t fileHandle;  // echoed from the request (the bridge sends none)
};
static_assert(offsetof(UpdateDownloadResult_, percent) == 20);
static_assert(offsetof(UpdateDownloadResult_, fileHandle) == 28);

constexpr uint32_t kDownloadRunning = 2;
constexpr uint32_t kDownloadDone = 3;
constexpr uint32_t kDownloadCancelled = 4;
constexpr uint32_t kDownloadFailed = 5;

// What a download's answer tells the windows.
constexpr int32_t kStateProgress = 0;
constexpr int32_t kStateFinished = 1;
constexpr int32_t kStateCancelled = 2;
constexpr int32_t kStateFailed = 3;
constexpr int32_t kStateStalled = 4;

// Progress is reported every tenth step; more than this many steps back
// and the download counts as given up.
constexpr int kProgressEvery = 10;
constexpr int kMaxRegressions = 20;

bool SendUpdateRecord(const void *record, size_t size) {
    return TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, const_cast<void *>(record),
                                static_cast<uint32_t>(size));
}

}  // namespace

void TWTalvoClientPlugIn::HandleUpdate(TWRequestResponseSoftwareUpdate *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Update request received");
    if (request == nullptr) {
        return;
    }
    SetAndGetProgress(0);
    switch (request->operation) {
    case 0:
        HandleUpdateGetVersion(request);
        break;
    case 1:
        HandleGuestGetVersion(request);
        break;
    case 2:
        downloadCancelled_ = false;
        HandleUpdateDownload(request);
        break;
    case 3:
        HandleUpdateCancel(request);
        break;
    default:
        break;
    }
    delete request;
}

void TWTalvoClientPlugIn::HandleUpdateGetVersion(TWRequestResponseSoftwareUpdate *) {
    UpdateClientVersionRecord_ record;
    memset(&record, 0, sizeof record);
    record.type = kUpdateClientVersion;
    record.clientType = 1;
    if (!SendUpdateRecord(&record, sizeof record)) {
        TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_PRIVATE_SOAP_CLIENT_VERSION failed");
    }
}

void TWTalvoClientPlugIn::HandleGuestGetVersion(TWRequestResponseSoftwareUpdate *request) {
    TalvoClientInEventClientVersionOnServer_ record;
    memset(&record, 0, sizeof record);
    TW_RECORD_PUT(record.portalAddress, request->guestPortal);
    if (TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, &record, sizeof record)) {
        TW_LOG(TW_LOG_INFO, "HandleGuestGetVersion");
    } else {
        TW_LOG(TW_LOG_WARNING, "Error in HandleGuestGetVersion");
    }
}

void TWTalvoClientPlugIn::HandleUpdateDownload(TWRequestResponseSoftwareUpdate *request) {
    auto record = std::make_unique<UpdateDownloadRecord_>();
    memset(record.get(), 0, sizeof *record);
    record->type = kUpdateDownload;
    TW_RECORD_PUT(record->url, request->downloadUrl);
    record->operation = kUpdateDownloadStart;
    // At most 127 characters: a longer path is not cut into another file's name.
    const QVector<uint> path = request->downloadPath.toUcs4();
    if (path.size() >= static_cast<int>(std::size(record->path))) {
        TW_LOG(TW_LOG_ERROR, "The download's destination path is too long");
        return;
    }
    for (int i = 0; i < path.size(); ++i) {
        record->path[i] = path[i];
    }
    TW_LOG(TW_LOG_INFO, QString("downloading (%1), to  (%2)").arg(request->downloadUrl, request->downloadPath));
    if (SendUpdateRecord(record.get(), sizeof *record)) {
        // A download that reports no progress for a while is told as stalled.
        fileDownloadTimer_->start();
    } else {
        TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_PRIVATE_SOAP_OPEN_AND_DOWNLOAD_START failed");
    }
}

void TWTalvoClientPlugIn::HandleUpdateCancel(TWRequestResponseSoftwareUpdate *) {
    downloadCancelled_ = true;
    auto record = std::make_unique<UpdateDownloadRecord_>();
    memset(record.get(), 0, sizeof *record);
    record->type = kUpdateDownload;
    record->operation = kUpdateDownloadCancel;
    if (!SendUpdateRecord(record.get(), sizeof *record)) {
        TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_PRIVATE_SOAP_DOWNLOAD_CANCEL");
    }
}

void TWTalvoClientPlugIn::OnClientVersionResult(const QByteArray &bytes) {
    UpdateClientVersionResult_ record;
    memset(&record, 0, sizeof record);
    memcpy(&record, bytes.constData(), qMin(sizeof record, static_cast<size_t>(bytes.size())));
    auto *answer = new TWRequestResponseSoftwareUpdate();
    answer->operation = 0;
    answer->error = static_cast<int32_t>(record.header.error);
    if (record.header.error == 0) {
        answer->version = TW_RECORD_GET(record.version);
        answer->downloadUrl = TW_RECORD_GET(record.downloadUrl);
    }
    SendResponse(answer);
}

bool TWTalvoClientPlugIn::DoWeForwardProgress() {
    if (++progressSteps_ < kProgressEvery) {
        return false;
    }
    progressSteps_ = 0;
    return true;
}

double TWTalvoClientPlugIn::SetAndGetProgress(double percent) {
    const int value = static_cast<int>(percent);
    if (value == 0) {
        // A new download.
        downloadRegressionCount_ = 0;
        lastDownloadProgress_ = 0;
        downloadCancelled_ = false;
    }
    if (value < lastDownloadProgress_ && ++downloadRegressionCount_ > kMaxRegressions) {
        downloadCancelled_ = true;
        return -1;
    }
    if (value >= 0) {
        lastDownloadProgress_ = value;
    }
    if (lastDownloadProgress_ > 100) {
        TW_LOG(TW_LOG_INFO, QString("Download progress %1 reported as 100").arg(lastDownloadProgress_));
        lastDownloadProgress_ = 100;
    }
    return lastDownloadProgress_;
}

void TWTalvoClientPlugIn::OnDownloadResult(const QByteArray &bytes) {
    UpdateDownloadResult_ record;
    memset(&record, 0, sizeof record);
    memcpy(&record, bytes.constData(), qMin(sizeof record, static_cast<size_t>(bytes.size())));
    auto answer = std::make_unique<TWRequestResponseSoftwareUpdate>();
    answer->operation = 2;
    // The library opens and closes the file itself: a handle the answer
    // names is never the bridge's to close.
    const auto stopWatch = [this](const char *line) {
        if (fileDownloadTimer_->isActive()) {
            TW_LOG(TW_LOG_DEBUG, line);
            fileDownloadTimer_->stop();
        }
    };
    switch (record.state) {
    case kDownloadRunning: {
        if (!DoWeForwardProgress()) {
            return;
        }
        double percent = 0;
        memcpy(&percent, record.percent, sizeof percent);
        answer->downloadState = kStateProgress;
        const double progress = SetAndGetProgress(percent);
        if (progress < 0) {
            answer->downloadState = kStateStalled;
            answer->status = static_cast<int32_t>(record.header.status);
            answer->error = static_cast<int32_t>(record.header.error);
        } else {
            answer->progress = progress;
        }
        if (fileDownloadTimer_->isActive()) {
            fileDownloadTimer_->stop();
            TW_LOG(TW_LOG_DEBUG, "Upgrade/downgrade file download progress so stop it.");
            fileDownloadTimer_->start();
            TW_LOG(TW_LOG_DEBUG, "Upgrade/downgrade file download progress so restarted.");
        }
        break;
    }
    case kDownloadDone:
        if (downloadCancelled_) {
            TW_LOG(TW_LOG_INFO, "Download is already cancelled");
            return;
        }
        stopWatch("Upgrade/downgrade file download finished so stop it.");
        answer->downloadState = kStateFinished;
        break;
    case kDownloadCancelled:
        stopWatch("Upgrade/downgrade file download cancel so stop it.");
        answer->downloadState = kStateCancelled;
        break;
    case kDownloadFailed:
        stopWatch("Upgrade/downgrade file download error so stop it.");
        answer->downloadState = kStateFailed;
        answer->status = static_cast<int32_t>(record.header.status);
        answer->error = static_cast<int32_t>(record.header.error);
        break;
    default:
        break;
    }
    SendResponse(answer.release());
}

void TWTalvoClientPlugIn::OnFileDownloadTimerTimeout() {
    auto *answer = new TWRequestResponseSoftwareUpdate();
    answer->operation = 2;
    answer->downloadState = kStateStalled;
    SendResponse(answer);
    if (fileDownloadTimer_->isActive()) {
        TW_LOG(TW_LOG_DEBUG, "Upgrade/downgrade file download timer timeout so stop it.");
        fileDownloadTimer_->stop();
    }
}
