// The room publishing requests that answer texts: the webcast address (45),
// the moderator address (62), the invitation of a room (51), a new
// scheduled room (50), the ways into a room (63) and the recorder profiles
// the portal offers (69). Each runs one operation on the v1_1 user service.
#include <stddef.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapConference.h"
#include "Products/Common/KcsoapClient/AppKcsoapPublishing.h"

// Named, so that the module's unity batches keep the request families apart.
namespace portal_publishing {
namespace {

struct AppPortalPublishingRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelUint32 requestId;
    char roomId[129];  // 45, 51, 62, 63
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

// The ways into a room, one field per access option (room address,
// extension, PIN, dial-in number).
struct AccessOptionsAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    KelUint32 reserved;
    char roomUrl[257];
    char extension[17];
    char pin[5];
    char dialIn[15];
    KelUint8 padding[2];
};
static_assert(sizeof(AccessOptionsAnswer) == 320);
static_assert(offsetof(AccessOptionsAnswer, extension) == 281);
static_assert(offsetof(AccessOptionsAnswer, dialIn) == 303);

struct ProfilesAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    KelUint32 count;
    struct {
        char recorderPrefix[64];
        char description[64];
    } profiles[16];
};
static_assert(sizeof(ProfilesAnswer) == 2072);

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
    {63, 137, "Sending SOAP get room access options",
     "Get room access options Request failed with plugin error = %d and HTTP status code = %d"},
    {69, 8, "Sending SOAP Get recording profiles",
     "Get RecordingProfiles Request failed with plugin error = %d and HTTP status code = %d"},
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
    } else if (type != 69) {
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

// Puts one access option into its field; an option of another code is
// dropped. A later option of a code replaces an earlier one.
void PutAccessOption(AccessOptionsAnswer *answer, const AppKcsoapRoomAccessOption_ &option) {
    switch (option.option) {
    case APP_KCSOAP_ACCESS_ROOM_URL:
        KelStrLCpy(answer->roomUrl, option.value, sizeof answer->roomUrl);
        break;
    case APP_KCSOAP_ACCESS_EXTENSION:
        KelStrLCpy(answer->extension, option.value, sizeof answer->extension);
        break;
    case APP_KCSOAP_ACCESS_PIN:
        KelStrLCpy(answer->pin, option.value, sizeof answer->pin);
        break;
    case APP_KCSOAP_ACCESS_DIAL_IN_NUMBER:
        KelStrLCpy(answer->dialIn, option.value, sizeof answer->dialIn);
        break;
    default:
        KEL_LOG_ERROR(AppLogicCategory(), "SOAP response has unexpected room access option name = %d",
                      static_cast<int>(option.option));
        break;
    }
}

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
    case 63: {
        RequestGetRoomAccessOptions_ op{};
        Prepare(&op, r);
        KelStrLCpy(op.roomId, r->roomId, sizeof op.roomId);
        error = AppKcsoapGetRoomAccessOptionsRequest(frame.Client(), &op);
        failed(op.head);
        AccessOptionsAnswer answer{};
        answer.head = answerHead;
        answer.head.pluginError = head.pluginStatus;
        answer.head.httpStatus = head.httpStatus;
        answer.result = Result(op.resultCode);
        if (answer.result == APP_KCSOAP_RESULT_OK) {
            const KelInt32 count = op.optionCount < 0 ? 0 : op.optionCount > 4 ? 4 : op.optionCount;
            for (KelInt32 i = 0; i < count; ++i) {
                PutAccessOption(&answer, op.options[i]);
            }
        }
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    case 69: {
        RequestGetRecordingProfiles_ op{};
        Prepare(&op, r);
        error = AppKcsoapGetRecordingProfilesRequest(frame.Client(), &op);
        failed(op.head);
        ProfilesAnswer answer{};
        answer.head = answerHead;
        answer.head.pluginError = head.pluginStatus;
        answer.head.httpStatus = head.httpStatus;
        answer.result = Result(op.resultCode);
        if (answer.result == APP_KCSOAP_RESULT_OK) {
            const KelInt32 count = op.profileCount < 0 ? 0 : op.profileCount > 16 ? 16 : op.profileCount;
            answer.count = static_cast<KelUint32>(count);
            for (KelInt32 i = 0; i < count; ++i) {
                KelStrLCpy(answer.profiles[i].recorderPrefix, op.profiles[i].recorderPrefix,
                           sizeof answer.profiles[i].recorderPrefix);
                KelStrLCpy(answer.profiles[i].description, op.profiles[i].description,
                           sizeof answer.profiles[i].description);
            }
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
