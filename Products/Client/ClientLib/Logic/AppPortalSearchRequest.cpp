// The directory searches (12, 13, 15, 16, 17), answered with a page of up
// to 32 account records, the participant lists of a conference (24, 74),
// answered with a page of up to 32 participants, and the requests that
// answer one account (20 my account, 25 create room, 59 the room of a room
// key).
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapDirectory.h"

// Named, so that the module's unity batches keep the two request families apart.
namespace portal_search {
namespace {

constexpr KelUint32 kMaxPage = 32;

// The request record every type of this family fills as far as it needs.
struct AppPortalSearchRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelInt32 pluginError;
    KelInt32 httpStatus;
    KelUint32 requestId;
    KelUint32 start;
    KelUint32 count;
    KelUint32 sortByExtension;
    KelUint8 paged;
    char id[129];     // entity identifier (13, 15), room key (59) or conference (24, 74)
    char text[128];   // search text (12, 13, 16, 17), room name (25) or filter (24, 74)
    char extension[64];  // 25
};

// The page answer (12, 13, 15, 16, 17).
struct AppPortalSearchAnswer_ {
    AppPortalAnswerHead_ head;
    KelUint32 total;
    KelUint32 start;
    KelUint32 count;
    KelUint32 result;
    TalvoClientAccountData_ entries[kMaxPage];
};
static_assert(sizeof(AppPortalSearchAnswer_) == 37280);

// The one-account answer (20, 25, 59).
struct AppPortalAccountAnswer_ {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    TalvoClientAccountData_ account;
};
static_assert(sizeof(AppPortalAccountAnswer_) == 1184);

// The participants answer (24, 74).
struct AppPortalParticipantsAnswer_ {
    AppPortalAnswerHead_ head;
    KelUint32 total;
    KelUint32 start;
    KelUint32 result;
    KelUint32 count;
    TalvoClientPrivateSoapConferenceParticipantData_ entries[kMaxPage];
};
static_assert(sizeof(AppPortalParticipantsAnswer_) == 45600);

struct SearchType {
    KelUint32 type;
    KelUint32 minimumLength;  // of the caller's record
    const char *before;
    const char *failure;
};

const SearchType kSearchTypes[] = {
    {12, 152, "Sending SOAP Search request", "Search Request failed with plugin error = %d and HTTP status code = %d"},
    {13, 284, "Sending SOAP Search by Entity ID request",
     "Search by Entity ID Request failed with plugin error = %d and HTTP status code = %d"},
    // Asked as 13 with the user's own entity.
    {14, 156, "Sending SOAP Search by Entity ID request",
     "Search by Entity ID Request failed with plugin error = %d and HTTP status code = %d"},
    {15, 137, "Sending SOAP Get Entity by Entity ID request",
     "Get Entity by Entity ID Request failed with plugin error = %d and HTTP status code = %d"},
    {16, 152, "Sending SOAP Search My Contacts request",
     "Search My Contacts Request failed with plugin error = %d and HTTP status code = %d"},
    {17, 152, "Sending SOAP Search My Contacts request",
     "Search My Contacts Request failed with plugin error = %d and HTTP status code = %d"},
    {20, 8, "Sending SOAP My Account request",
     "My account Request failed with plugin error = %d and HTTP status code = %d"},
    {25, 200, "Sending SOAP Create Room request",
     "Create Room Request failed with plugin error = %d and HTTP status code = %d"},
    {59, 136, "Sending SOAP Get Entity by room key request",
     "Get Entity by RoomKey Request failed with plugin error = %d and HTTP status code = %d"},
    {24, 284, "Sending SOAP Get Participants request",
     "Get Participants Request failed with plugin error = %d and HTTP status code = %d"},
    {74, 284, "Sending SOAP Get Participants Ex request",
     "Get Participants Ex Request failed with plugin error = %d and HTTP status code = %d"},
};

KelUint32 U32(const KelUint8 *at) {
    KelUint32 value = 0;
    memcpy(&value, at, sizeof value);
    return value;
}

// Copies a text field of the caller's record (size bytes there), cut to its own.
void CopyField(char *to, KelSizeT toSize, const KelUint8 *from, KelSizeT fromSize) {
    char text[130] = {};
    memcpy(text, from, fromSize < sizeof text - 1 ? fromSize : sizeof text - 1);
    KelStrLCpy(to, text, toSize);
}

void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const auto *in = static_cast<const KelUint8 *>(record);
    const KelUint32 type = U32(in);
    const SearchType *kind = AppPortalFindType(kSearchTypes, type);
    if (kind == nullptr || length < kind->minimumLength) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalSearchRequest_>(logic, in);
    if (r == nullptr) {
        return nullptr;
    }
    r->httpStatus = 200;
    switch (type) {
    case 12:
    case 16:
    case 17:
        r->start = U32(in + 8);
        r->count = U32(in + 12);
        r->sortByExtension = U32(in + 16);
        CopyField(r->text, sizeof r->text, in + 24, 128);
        break;
    case 13:
        CopyField(r->id, sizeof r->id, in + 8, 129);
        r->paged = in[137];
        if (r->paged != 0) {
            r->start = U32(in + 140);
            r->count = U32(in + 144);
            r->sortByExtension = U32(in + 148);
            CopyField(r->text, sizeof r->text, in + 156, 128);
        } else {
            r->count = kMaxPage;
        }
        break;
    case 14:
        // The user's own entity, as a search by entity (answered as one).
        AppLogicGetUserEntityId(logic, r->id, sizeof r->id);
        if (r->id[0] == '\0') {
            KEL_LOG_INFO(AppLogicCategory(), "%s", "SearchByMyEntityId is not valid when entityID is null");
        }
        r->requestType = 13;
        r->paged = in[8];
        if (r->paged != 0) {
            r->start = U32(in + 12);
            r->count = U32(in + 16);
            r->sortByExtension = U32(in + 20);
            CopyField(r->text, sizeof r->text, in + 28, 128);
        } else {
            r->sortByExtension = 1;
        }
        break;
    case 15:
        CopyField(r->id, sizeof r->id, in + 8, 129);
        break;
    case 25:
        CopyField(r->text, sizeof r->text, in + 8, 128);
        CopyField(r->extension, sizeof r->extension, in + 136, 64);
        break;
    case 59:
        CopyField(r->id, sizeof r->id, in + 8, 128);
        break;
    case 24:
    case 74:
        // The portal's participant list takes no filter: the text and the
        // flag word stay unread.
        CopyField(r->id, sizeof r->id, in + 8, 129);
        r->start = U32(in + 140);
        r->count = U32(in + 144);
        break;
    default:
        break;
    }
    // The portal is never asked for more than one page holds.
    r->count = r->count > kMaxPage ? kMaxPage : r->count;
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) { static_cast<AppPortalSearchRequest_ *>(record)->requestNumber = number; }

void Fill(AppPortalSearchRequest_ *r, const AppKcsoapRequestHead_ &head) {
    r->pluginError = head.pluginStatus;
    r->httpStatus = head.httpStatus;
}

// The page types: runs the search and fills the answer.
KelInt32 RunPage(AppPortalUserFrame_ *frame, AppPortalSearchRequest_ *r, AppPortalSearchAnswer_ *answer) {
    KelInt32 error = 0;
    KelInt32 result = APP_KCSOAP_RESULT_FAILURE;
    KelInt32 total = 0;
    KelInt32 count = 0;
    const AppKcsoapAccountData_ *entities = nullptr;
    // The operation's record outlives its branch: the answer is mapped from it below.
    RequestSearchByEntityId_ byId;
    RequestGetEntityByEntityId_ byEntity;
    RequestSearch_ search;
    if (r->requestType == 13) {
        RequestSearchByEntityId_ &op = byId;
        memset(static_cast<void *>(&op), 0, sizeof op);
        op.head.httpStatus = 200;
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        KelStrLCpy(op.entityId, r->id, sizeof op.entityId);
        op.fullFilter = r->paged;
        op.start = static_cast<KelInt32>(r->start);
        op.limit = static_cast<KelInt32>(r->count);
        op.sortBy = r->sortByExtension != 0 ? 1 : 0;
        KelStrLCpy(op.query, r->text, sizeof op.query);
        error = AppKcsoapSearchByEntityIdRequest(frame->Client(), &op);
        Fill(r, op.head);
        result = op.resultCode, total = op.total, count = op.count, entities = op.entities;
    } else if (r->requestType == 15) {
        RequestGetEntityByEntityId_ &op = byEntity;
        memset(static_cast<void *>(&op), 0, sizeof op);
        op.head.httpStatus = 200;
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        KelStrLCpy(op.entityId, r->id, sizeof op.entityId);
        error = AppKcsoapGetEntityByEntityIdRequest(frame->Client(), &op);
        Fill(r, op.head);
        r->start = 0;
        result = op.resultCode, total = op.total, count = op.count, entities = op.entities;
    } else {
        RequestSearch_ &op = search;
        const bool contacts = r->requestType != 12;
        auto run = [&] {
            memset(static_cast<void *>(&op), 0, sizeof op);
            op.head.httpStatus = 200;
            op.resultCode = APP_KCSOAP_RESULT_FAILURE;
            op.start = static_cast<KelInt32>(r->start);
            op.limit = static_cast<KelInt32>(r->count);
            op.sortBy = r->sortByExtension != 0 ? 1 : 0;
            KelStrLCpy(op.query, r->text, sizeof op.query);
            const KelInt32 e = contacts ? AppKcsoapSearchMyContactsRequest(frame->Client(), &op)
                                        : AppKcsoapSearchRequest(frame->Client(), &op);
            Fill(r, op.head);
            if (e != 0) {
                KEL_LOG_ERROR(AppLogicCategory(),
                              contacts ? "Search My Contacts Request failed with plugin error = %d and HTTP status code = %d"
                                       : "Search Request failed with plugin error = %d and HTTP status code = %d",
                              static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
            }
            return e;
        };
        error = contacts ? frame->WithProxyRetry(
                               run, "Search my contacts failed using web proxy and successful without web-proxy",
                               "Search My Contacts Request failed with no web proxy plugin error = %d and HTTP status code = %d",
                               &r->pluginError, &r->httpStatus)
                         : frame->WithProxyRetry(
                               run, "Search Request failed using web proxy and successful without web-proxy",
                               "Search Request failed without web proxy with plugin error = %d and HTTP status code = %d",
                               &r->pluginError, &r->httpStatus);
        result = op.resultCode, total = op.total, count = op.count, entities = op.entities;
    }
    const KelUint32 returned = count < 0 ? 0 : count > static_cast<KelInt32>(kMaxPage) ? kMaxPage : static_cast<KelUint32>(count);
    answer->total = static_cast<KelUint32>(total < 0 ? 0 : total);
    answer->start = r->start;
    answer->count = returned;
    answer->result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(result));
    TalvoClientPrivateMapMultipleAccountData(returned, entities, answer->entries);
    return error;
}

// The one-account types.
KelInt32 RunAccount(AppPortalUserFrame_ *frame, AppPortalSearchRequest_ *r, AppPortalAccountAnswer_ *answer) {
    KelInt32 error = 0;
    KelInt32 result = APP_KCSOAP_RESULT_FAILURE;
    const AppKcsoapAccountData_ *account = nullptr;
    const KelInt app = AppLogicCategory();
    if (r->requestType == 20) {
        RequestMyAccount_ op{};
        auto run = [&] {
            memset(static_cast<void *>(&op), 0, sizeof op);
            op.head.httpStatus = 200;
            op.resultCode = APP_KCSOAP_RESULT_FAILURE;
            const KelInt32 e = AppKcsoapMyAccountRequest(frame->Client(), &op);
            Fill(r, op.head);
            if (e != 0) {
                KEL_LOG_ERROR(app, "My account Request failed with plugin error = %d and HTTP status code = %d",
                              static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
            }
            return e;
        };
        error = frame->WithProxyRetry(run, "My account Request failed using web proxy and successful without web-proxy",
                                      "My account Request failed with no web proxy plugin error = %d and HTTP status code = %d",
                                      &r->pluginError, &r->httpStatus);
        if (error == 0) {
            KEL_LOG_INFO(app, "%s", "Received successful respoinse to My Account request");
        }
        result = op.resultCode;
        answer->result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(result));
        TalvoClientPrivateMapSingleAccountData(&op.account, &answer->account);
        return error;
    }
    if (r->requestType == 25) {
        RequestCreateRoom_ op{};
        op.head.httpStatus = 200;
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        KelStrLCpy(op.name, r->text, sizeof op.name);
        KelStrLCpy(op.extension, r->extension, sizeof op.extension);
        error = AppKcsoapCreateRoomRequest(frame->Client(), &op);
        Fill(r, op.head);
        result = op.resultCode;
        account = &op.room;
        answer->result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(result));
        TalvoClientPrivateMapSingleAccountData(account, &answer->account);
    } else {
        if (r->id[0] == '\0') {
            KEL_LOG_INFO(app, "%s", "GetEntityByRoomKey is not valid when roomKey is null");
        }
        RequestGetEntityByRoomKey_ op{};
        op.head.httpStatus = 200;
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        op.requestId = static_cast<KelInt32>(r->requestId);
        KelStrLCpy(op.roomKey, r->id, sizeof op.roomKey);
        error = AppKcsoapGetEntityByRoomKey(frame->Client(), &op);
        Fill(r, op.head);
        result = op.resultCode;
        answer->result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(result));
        TalvoClientPrivateMapSingleAccountData(&op.entity, &answer->account);
    }
    return error;
}

// The participants of a conference, a page of them.
KelInt32 RunParticipants(AppPortalUserFrame_ *frame, AppPortalSearchRequest_ *r,
                         AppPortalParticipantsAnswer_ *answer) {
    RequestGetParticipants_ op;
    memset(static_cast<void *>(&op), 0, sizeof op);
    op.head.httpStatus = 200;
    op.resultCode = APP_KCSOAP_RESULT_FAILURE;
    KelStrLCpy(op.conferenceId, r->id, sizeof op.conferenceId);
    op.start = static_cast<KelInt32>(r->start);
    op.limit = static_cast<KelInt32>(r->count);
    const KelInt32 error = AppKcsoapGetParticipantsRequest(frame->Client(), &op);
    Fill(r, op.head);
    const KelUint32 returned =
        op.count < 0 ? 0 : op.count > static_cast<KelInt32>(kMaxPage) ? kMaxPage : static_cast<KelUint32>(op.count);
    answer->total = static_cast<KelUint32>(op.total < 0 ? 0 : op.total);
    answer->start = r->start;
    answer->result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode));
    answer->count = returned;
    TalvoClientPrivateMapMultipleParticipantData(returned, op.entities, answer->entries);
    return error;
}

bool Participants(KelUint32 type) { return type == 24 || type == 74; }
bool Paged(KelUint32 type) { return type != 20 && type != 25 && type != 59; }
// Types that first move to the portal's "v1_1" service when it needs it.
bool Wsdl(KelUint32 type) { return type != 25 && !Participants(type); }

void Run(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalSearchRequest_ *>(thread->requestRecord);
    const SearchType *kind = AppPortalFindType(kSearchTypes, r->requestType);
    AppPortalUserFrame_ frame(thread, Participants(r->requestType) ? kAppPortalUserServiceV11 : kAppPortalUserService);
    if (!frame.Begin()) {
        return;
    }
    if (Wsdl(r->requestType)) {
        frame.UpdateWsdlVersion();
    }
    const KelInt app = AppLogicCategory();
    if (r->requestType == 15 && r->id[0] == '\0') {
        KEL_LOG_INFO(app, "%s", "SearchByMyEntityId is not valid when entityID is null");
    }
    KEL_LOG_INFO(app, "%s", kind->before);
    if (Participants(r->requestType)) {
        AppPortalParticipantsAnswer_ answer;
        memset(static_cast<void *>(&answer), 0, sizeof answer);
        const KelInt32 error = RunParticipants(&frame, r, &answer);
        if (error != 0) {
            KEL_LOG_ERROR(app, kind->failure, static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
        }
        answer.head = {r->requestType, r->pluginError, r->httpStatus, r->requestId};
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    if (Paged(r->requestType)) {
        AppPortalSearchAnswer_ answer;
        memset(static_cast<void *>(&answer), 0, sizeof answer);
        const KelInt32 error = RunPage(&frame, r, &answer);
        if (error != 0 && r->requestType != 12 && r->requestType != 16 && r->requestType != 17) {
            KEL_LOG_ERROR(app, kind->failure, static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
        }
        answer.head = {r->requestType, r->pluginError, r->httpStatus, r->requestId};
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    AppPortalAccountAnswer_ answer{};
    const KelInt32 error = RunAccount(&frame, r, &answer);
    if (error != 0 && r->requestType != 20) {
        KEL_LOG_ERROR(app, kind->failure, static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
    }
    answer.head = {r->requestType, r->pluginError, r->httpStatus, r->requestId};
    frame.Answer(&answer, sizeof answer, error);
}

const TalvoClientSoapRequestKind_ kSearchKind = {Build, SetNumber, Run};

}  // namespace
}  // namespace portal_search

void AppPortalRegisterSearchRequests(void) {
    using namespace portal_search;
    for (const SearchType &t : kSearchTypes) {
        TalvoClientSoapInterfaceRegister_(t.type, &kSearchKind);
    }
}
