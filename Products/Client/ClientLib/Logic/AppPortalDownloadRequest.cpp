// File downloads (portal request 2): the body of an address written into a
// file, with progress told to the user interface while it runs and a
// cancel that stops it at the next progress report.
//
// The caller's record: type, request id, the address (char[936] at 8), the
// action (u32 at 944: 1 write into the caller's open file, 4 cancel, 6 open
// the local path and write into it), the caller's open file as a file
// descriptor (i32 at 948; the descriptor stays the caller's) and the local
// path (512 UTF-32 characters at 952). Every answer (2080 bytes) carries the
// state (2 running, 3 done, 4 cancelled, 5 failed), the percentage done, the
// descriptor and the path.
//
// The address is any the caller names (an installer, a recording), not the
// portal's service: the download carries no credentials of the user.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"

namespace portal_download {
namespace {

constexpr KelUint32 kRecordLength = 952 + 512 * 4;
constexpr KelUint32 kAnswerLength = 2080;
constexpr KelUint32 kActionStart = 1;
constexpr KelUint32 kActionCancel = 4;
constexpr KelUint32 kActionOpenAndStart = 6;
constexpr KelUint32 kStateRunning = 2, kStateDone = 3, kStateCancelled = 4, kStateFailed = 5;
constexpr KelInt32 kAbortedByCallback = 42;  // the transfer stopped by the progress callback

struct AppPortalDownloadRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelUint32 requestId;
    KelUint32 action;
    char address[936];
    KelInt32 descriptor;  // echoed; the caller's
    FILE *file;           // opened on the request thread; null: it could not be
    KelUint32 path[512];
};

struct Progress {
    AppLogic_ *logic;
    const AppPortalDownloadRequest_ *request;
};

// UTF-32 to UTF-8 (invalid code points skipped), always terminated.
void PathToUtf8(const KelUint32 *path, char *out, KelSizeT size) {
    KelSizeT n = 0;
    for (KelSizeT i = 0; i < 512 && path[i] != 0; ++i) {
        const KelUint32 c = path[i];
        char b[4];
        KelSizeT k = 0;
        if (c < 0x80) {
            b[k++] = static_cast<char>(c);
        } else if (c < 0x800) {
            b[k++] = static_cast<char>(0xc0 | (c >> 6));
            b[k++] = static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000 && (c < 0xd800 || c > 0xdfff)) {
            b[k++] = static_cast<char>(0xe0 | (c >> 12));
            b[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            b[k++] = static_cast<char>(0x80 | (c & 0x3f));
        } else if (c >= 0x10000 && c < 0x110000) {
            b[k++] = static_cast<char>(0xf0 | (c >> 18));
            b[k++] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            b[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            b[k++] = static_cast<char>(0x80 | (c & 0x3f));
        }
        if (n + k + 1 > size) {
            break;
        }
        memcpy(out + n, b, k);
        n += k;
    }
    out[n] = '\0';
}

void FillAnswer(KelUint8 (&answer)[kAnswerLength], const AppPortalDownloadRequest_ *r, KelInt32 plugin, KelInt32 http,
                KelUint32 state, double percent) {
    memset(answer, 0, sizeof answer);
    const AppPortalAnswerHead_ head = {r->requestType, plugin, http, r->requestId};
    memcpy(answer, &head, sizeof head);
    memcpy(answer + 16, &state, sizeof state);
    memcpy(answer + 20, &percent, sizeof percent);
    memcpy(answer + 28, &r->descriptor, sizeof r->descriptor);
    memcpy(answer + 32, r->path, sizeof r->path);
}

int FileDownloadCallback(void *data, KelInt64 total, KelInt64 now, KelInt64, KelInt64) {
    auto *p = static_cast<Progress *>(data);
    if (p == nullptr || p->logic == nullptr || p->logic->downloadCancel.load()) {
        return 1;
    }
    // While the size is unknown nothing is done yet.
    const double percent = total > 0 ? static_cast<double>(now) * 100.0 / static_cast<double>(total) : 0.0;
    KelUint8 answer[kAnswerLength];
    FillAnswer(answer, p->request, 0, 200, kStateRunning, percent);
    AppLogicSendOutEvent(p->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, answer, sizeof answer);
    return 0;
}

void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const KelInt app = AppLogicCategory();
    if (length < kRecordLength) {
        KEL_LOG_WARNING(app, "Download record of %u bytes refused", length);
        return nullptr;
    }
    const auto *in = static_cast<const KelUint8 *>(record);
    KelUint32 action = 0;
    memcpy(&action, in + 944, sizeof action);
    if (action != kActionStart && action != kActionCancel && action != kActionOpenAndStart) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalDownloadRequest_>(logic, record);
    if (r == nullptr) {
        return nullptr;
    }
    memcpy(r->address, in + 8, sizeof r->address);
    r->address[sizeof r->address - 1] = '\0';
    memcpy(&r->descriptor, in + 948, sizeof r->descriptor);
    memcpy(r->path, in + 952, sizeof r->path);
    r->path[511] = 0;
    r->action = action;
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) {
    static_cast<AppPortalDownloadRequest_ *>(record)->requestNumber = number;
}

// Action 6 opens the local path; action 1 writes through a descriptor of its
// own over the caller's file, so that closing it leaves the caller's open.
void Open(AppPortalDownloadRequest_ *r) {
    const KelInt app = AppLogicCategory();
    if (r->action == kActionOpenAndStart) {
        char path[512 * 4 + 1];
        PathToUtf8(r->path, path, sizeof path);
        r->file = path[0] != '\0' ? fopen(path, "wb") : nullptr;
        if (r->file != nullptr) {
            KEL_LOG_INFO(app, "%s", "create for download file succeeded");
        } else {
            KEL_LOG_ERROR(app, "%s", "create for download file failed");
        }
        return;
    }
    const int own = r->descriptor >= 0 ? dup(r->descriptor) : -1;
    r->file = own >= 0 ? fdopen(own, "wb") : nullptr;
    if (r->file == nullptr && own >= 0) {
        close(own);
    }
}

void Deliver(TalvoClientSoapThread_ *thread, const KelUint8 (&answer)[kAnswerLength]) {
    if (thread->completionCallback != nullptr) {
        thread->completionCallback(thread->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, answer, sizeof answer);
    } else {
        AppLogicSendOutEvent(thread->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, answer, sizeof answer);
    }
}

void Run(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalDownloadRequest_ *>(thread->requestRecord);
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    if (r->action == kActionCancel) {
        logic->downloadCancel = true;
        return;
    }
    logic->downloadCancel = false;
    Open(r);
    KelUint8 answer[kAnswerLength];
    if (r->file == nullptr) {
        // Nothing to write into: the download fails at once.
        KEL_LOG_ERROR(app, "Download of %s failed", r->address);
        FillAnswer(answer, r, KCSOAP_ERROR_LOCAL, 0, kStateFailed, 0.0);
        Deliver(thread, answer);
        return;
    }
    KelInt32 http = 0, plugin = 0;
    KelInt32 error = 0;
    {
        AppPortalUserFrame_ frame(thread, kAppPortalUserService);
        frame.BeginWith(nullptr, "", "");
        Progress progress{logic, r};
        RequestFileDownload_ op{};
        op.url = r->address;
        op.file = r->file;
        op.progressCallback = FileDownloadCallback;
        op.progressContext = &progress;
        KEL_LOG_INFO(app, "Starting download of %s", r->address);
        error = AppKcsoapGetFileDownload(frame.Client(), &op, &http);
        plugin = op.head.pluginStatus;
    }
    KelUint32 state = kStateDone;
    double percent = 100.0;
    if (error == 0) {
        KEL_LOG_INFO(app, "Sucessfully downloaded %s", r->address);
    } else if (error == kAbortedByCallback && logic->downloadCancel.load()) {
        KEL_LOG_INFO(app, "%s", "Downloading cancelled");
        state = kStateCancelled;
        percent = 0.0;
    } else {
        KEL_LOG_ERROR(app, "Download of %s failed", r->address);
        state = kStateFailed;
        percent = 0.0;
    }
    // The file is complete (or abandoned) before the caller hears of it.
    if (fclose(r->file) != 0 && state == kStateDone) {
        KEL_LOG_ERROR(app, "Download of %s failed", r->address);
        state = kStateFailed;
        percent = 0.0;
    }
    r->file = nullptr;
    FillAnswer(answer, r, plugin, http, state, percent);
    Deliver(thread, answer);
}

const TalvoClientSoapRequestKind_ kDownloadKind = {Build, SetNumber, Run};

}  // namespace
}  // namespace portal_download

void AppPortalRegisterDownloadRequests(void) {
    TalvoClientSoapInterfaceRegister_(2, &portal_download::kDownloadKind);
}
