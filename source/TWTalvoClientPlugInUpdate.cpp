// The software update's requests to the library: the client version the
// portal offers (signed in, or as a guest of a portal), and the download of a
// new version and its cancel. The answers come back as portal results and
// out-event 2306.
#include <stddef.h>
#include <string.h>

#include <iterator>
#include <memory>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/TWApplication.h"
#include "source/TWRecordText.h"
#include "source/TWRequestResponseSoftwareUpdate.h"
#include "source/TWTalvoClientPlugIn.h"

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
    // The download's progress is watched once its results are handled;
    // until then no watchdog runs for it.
    if (!SendUpdateRecord(record.get(), sizeof *record)) {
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
