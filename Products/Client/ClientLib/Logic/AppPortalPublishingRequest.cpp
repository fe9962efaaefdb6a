// The room publishing requests that answer texts: the webcast address (45),
// the moderator address (62), the invitation of a room (51) and a new
// scheduled room (50). Each runs one operation on the v1_1 user service.
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapPublishing.h"

// Named, so that the module's unity batches keep the request families apart.
namespace portal_publishing {
namespace {

struct AppPortalPublishingRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelUint32 requestId;
    char roomId[129];  // 45, 51, 62
    KelUint8 setPin;   // 50
};

// The address answers (45, 62).
struct AddressAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    char address[257];
    KelUint8 hasPin;
    KelUint8 padding[2];
};
static_assert(sizeof(AddressAnswer) == 280);

struct InviteAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    char content[1500];
    char subject[1500];
};
static_assert(sizeof(InviteAnswer) == 3020);

struct ScheduledRoomAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    char extension[17];
    char pin[5];
    char content[1500];
    char subject[1500];
    char roomUrl[257];
    KelUint8 padding;
};
static_assert(sizeof(ScheduledRoomAnswer) == 3300);

struct PublishingType {
    KelUint32 type;
    KelUint32 minimumLength;  // of the caller's record
    const char *before;
    const char *failure;
};

const PublishingType kPublishingTypes[] = {
    {45, 137, "Sending SOAP Get Webcast Url request",
     "Get Webcast Url Request failed with plugin error = %d and HTTP status code = %d"},
    {50, 9, "Sending SOAP Create Scheduled Room request",
     "Create Scheduled Room Request failed with plugin error = %d and HTTP status code = %d"},
    {51, 137, "Sending SOAP Get Invite Content request",
     "Get Invite Content Request failed with plugin error = %d and HTTP status code = %d"},
    {62, 137, "Sending SOAP get moderator url",
     "Get moderator url Request failed with plugin error = %d and HTTP status code = %d"},
};

void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const auto *in = static_cast<const KelUint8 *>(record);
    const KelUint32 type = AppPortalRecordType(in);
    const PublishingType *kind = AppPortalFindType(kPublishingTypes, type);
    if (kind == nullptr || length < kind->minimumLength) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalPublishingRequest_>(logic, in);
    if (r == nullptr) {
        return nullptr;
    }
    if (type == 50) {
        r->setPin = in[8];
    } else {
        memcpy(r->roomId, in + 8, sizeof r->roomId - 1);
    }
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) {
    static_cast<AppPortalPublishingRequest_ *>(record)->requestNumber = number;
}

// Fills the head every operation record starts with.
template <typename Record>
void Prepare(Record *op, const AppPortalPublishingRequest_ *r) {
    op->head.httpStatus = 200;
    op->requestId = static_cast<KelInt32>(r->requestId);
    op->resultCode = APP_KCSOAP_RESULT_FAILURE;
}

KelUint32 Result(KelInt32 code) { return TalvoClientPrivateMapResultCode(static_cast<KelUint32>(code)); }

void Run(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalPublishingRequest_ *>(thread->requestRecord);
    const PublishingType *kind = AppPortalFindType(kPublishingTypes, r->requestType);
    AppPortalUserFrame_ frame(thread, kAppPortalUserServiceV11);
    if (!frame.Begin()) {
        return;
    }
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", kind->before);
    AppKcsoapRequestHead_ head{};
    KelInt32 error = 0;
    auto failed = [&](const AppKcsoapRequestHead_ &h) {
        head = h;
        if (error != 0) {
            KEL_LOG_ERROR(app, kind->failure, static_cast<int>(h.pluginStatus), static_cast<int>(h.httpStatus));
        }
    };
    const AppPortalAnswerHead_ answerHead = {r->requestType, 0, 0, r->requestId};
    switch (r->requestType) {
    case 45: {
        RequestGetWebcastUrl_ op{};
        Prepare(&op, r);
        KelStrLCpy(op.roomId, r->roomId, sizeof op.roomId);
        error = AppKcsoapGetWebcastUrlRequest(frame.Client(), &op);
        failed(op.head);
        AddressAnswer answer{};
        answer.head = answerHead;
        answer.result = Result(op.resultCode);
        if (answer.result == APP_KCSOAP_RESULT_OK) {
            const char *url = KelStringGetCStr(&op.webcastUrl);
            KelStrLCpy(answer.address, url != nullptr ? url : "", sizeof answer.address);
            answer.hasPin = op.hasWebcastPin != 0 ? 1 : 0;
        }
        KelStringDestruct(&op.webcastUrl);
        answer.head.pluginError = head.pluginStatus;
        answer.head.httpStatus = head.httpStatus;
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    case 62: {
        RequestGetModeratorUrl_ op{};
        Prepare(&op, r);
        KelStrLCpy(op.roomId, r->roomId, sizeof op.roomId);
        error = AppKcsoapGetModeratorURLRequest(frame.Client(), &op);
        failed(op.head);
        AddressAnswer answer{};
        answer.head = answerHead;
        answer.head.pluginError = head.pluginStatus;
        answer.head.httpStatus = head.httpStatus;
        answer.result = Result(op.resultCode);
        KelStrLCpy(answer.address, op.moderatorUrl, sizeof answer.address);
        answer.hasPin = op.hasModeratorPin != 0 ? 1 : 0;
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    case 51: {
        RequestGetInviteContent_ op{};
        Prepare(&op, r);
        KelStrLCpy(op.roomId, r->roomId, sizeof op.roomId);
        error = AppKcsoapGetInviteContentRequest(frame.Client(), &op);
        failed(op.head);
        InviteAnswer answer{};
        answer.head = answerHead;
        answer.head.pluginError = head.pluginStatus;
        answer.head.httpStatus = head.httpStatus;
        answer.result = Result(op.resultCode);
        if (answer.result == APP_KCSOAP_RESULT_OK) {
            KelStrLCpy(answer.content, op.content, sizeof answer.content);
            KelStrLCpy(answer.subject, op.subject, sizeof answer.subject);
        }
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    default: {  // 50
        RequestCreateScheduledRoom_ op{};
        Prepare(&op, r);
        op.setPin = r->setPin != 0 ? 1 : 0;
        error = AppKcsoapCreateScheduledRoomRequest(frame.Client(), &op);
        failed(op.head);
        ScheduledRoomAnswer answer{};
        answer.head = answerHead;
        answer.head.pluginError = head.pluginStatus;
        answer.head.httpStatus = head.httpStatus;
        answer.result = Result(op.resultCode);
        if (answer.result == APP_KCSOAP_RESULT_OK) {
            KelStrLCpy(answer.extension, op.extension, sizeof answer.extension);
            KelStrLCpy(answer.pin, op.pin, sizeof answer.pin);
            KelStrLCpy(answer.content, op.inviteContent, sizeof answer.content);
            KelStrLCpy(answer.subject, op.inviteSubject, sizeof answer.subject);
            KelStrLCpy(answer.roomUrl, op.roomUrl, sizeof answer.roomUrl);
        }
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    }
}

const TalvoClientSoapRequestKind_ kPublishingKind = {Build, SetNumber, Run};

}  // namespace
}  // namespace portal_publishing

void AppPortalRegisterPublishingRequests(void) {
    using namespace portal_publishing;
    for (const PublishingType &t : kPublishingTypes) {
        TalvoClientSoapInterfaceRegister_(t.type, &kPublishingKind);
    }
}
