// A signed-in user entering a room through its room key (58): the room is
// looked up by the key and joined with the PIN and reference number given;
// a room with a PIN that is not the user's own is not tried without one. The
// outcome reaches the application as the 24-byte record of private out-event
// 200900 and the room-link out-event 2305 (state 4: not entered, 5: the
// sign-in was stopped, 6: joined). And a direct call to a member or a legacy
// endpoint (18), or to the member of a display name (19: the first page of
// matches is searched, letter case aside; answered as 18).
#include <string.h>
#include <strings.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapDirectory.h"

// Named, so that the module's unity batches keep the request families apart.
namespace portal_room_key {
namespace {

struct AppPortalRoomKeyRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelUint32 requestId;
    char roomKey[128];          // 58
    char pin[17];               // 58
    char referenceNumber[64];   // 58
    KelUint32 targetKind;       // 18: 1 a member, 3 a legacy endpoint
    char entityId[129];         // 18
    char inviteAddress[129];    // 18
    char displayName[128];      // 19
};

// The 200900 record of a room link by key.
struct RoomKeyAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    KelUint32 fault;
};
static_assert(sizeof(RoomKeyAnswer) == 24);

struct ResultAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
};
static_assert(sizeof(ResultAnswer) == 20);

// Out-event 2305.
struct RoomLinkState {
    KelUint32 error;
    KelUint32 state;
    char text[257];
    KelUint8 padding[3];
};
static_assert(sizeof(RoomLinkState) == 268);

struct RoomKeyType {
    KelUint32 type;
    KelUint32 minimumLength;  // of the caller's record
};

const RoomKeyType kRoomKeyTypes[] = {
    // client type, portal address[257], room key[128], PIN[17], reference number[64]
    {58, 414 + 64},
    // target kind, entity[129], invite address[129]
    {18, 141 + 129},
    // display name[128]
    {19, 8 + 128},
};

void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const auto *in = static_cast<const KelUint8 *>(record);
    const KelUint32 type = AppPortalRecordType(in);
    const RoomKeyType *kind = AppPortalFindType(kRoomKeyTypes, type);
    if (kind == nullptr || length < kind->minimumLength) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalRoomKeyRequest_>(logic, in);
    if (r == nullptr) {
        return nullptr;
    }
    if (type == 58) {
        memcpy(r->roomKey, in + 269, sizeof r->roomKey - 1);
        memcpy(r->pin, in + 397, sizeof r->pin - 1);
        memcpy(r->referenceNumber, in + 414, sizeof r->referenceNumber - 1);
    } else if (type == 19) {
        memcpy(r->displayName, in + 8, sizeof r->displayName - 1);
    } else {
        memcpy(&r->targetKind, in + 8, sizeof r->targetKind);
        memcpy(r->entityId, in + 12, sizeof r->entityId - 1);
        memcpy(r->inviteAddress, in + 141, sizeof r->inviteAddress - 1);
    }
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) { static_cast<AppPortalRoomKeyRequest_ *>(record)->requestNumber = number; }

void ReportRoomLink(AppLogic_ *logic, KelUint32 error, KelUint32 state) {
    RoomLinkState event{};
    event.error = error;
    event.state = state;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_ROOM_LINK, &event, sizeof event);
}

void SendRoomKeyAnswer(AppLogic_ *logic, const RoomKeyAnswer &answer) {
    // Always the private out-event: the room link is the user interface's.
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &answer, sizeof answer);
}

void RunRoomKey(TalvoClientSoapThread_ *thread, AppPortalRoomKeyRequest_ *r) {
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    AppPortalUserFrame_ frame(thread, kAppPortalUserService);
    if (!frame.Begin()) {
        return;
    }
    KEL_LOG_DEBUG(app, "%s", "Sending GetEntityByRoomKey request");
    frame.UpdateWsdlVersion();
    RequestGetEntityByRoomKey_ lookup{};
    lookup.head.httpStatus = 200;
    lookup.requestId = static_cast<KelInt32>(r->requestId);
    lookup.resultCode = APP_KCSOAP_RESULT_FAILURE;
    KelStrLCpy(lookup.roomKey, r->roomKey, sizeof lookup.roomKey);
    const KelInt32 error = AppKcsoapGetEntityByRoomKey(frame.Client(), &lookup);
    if (logic->signInState.load() == 0) {
        ReportRoomLink(logic, 0, TALVO_CLIENT_ROOM_LINK_STATE_CANCELLED);
        return;
    }
    if (error != 0) {
        KEL_LOG_ERROR(app, "Get Entity by RoomKey Request failed with plugin error = %d and HTTP status code = %d",
                      static_cast<int>(lookup.head.pluginStatus), static_cast<int>(lookup.head.httpStatus));
        const KelUint32 result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(lookup.resultCode));
        SendRoomKeyAnswer(logic, {{58, lookup.head.pluginStatus, lookup.head.httpStatus, r->requestId}, result,
                                  static_cast<KelUint32>(lookup.faultKind)});
        ReportRoomLink(logic, FormTalvoClientError(lookup.head.pluginStatus, lookup.head.httpStatus, result),
                       TALVO_CLIENT_ROOM_LINK_STATE_ROOM_NOT_ENTERED);
        return;
    }
    // Another user's room with a PIN is not tried without one.
    char self[129];
    AppLogicGetUserEntityId(logic, self, sizeof self);
    if (lookup.entity.hasPin && r->pin[0] == '\0' && (self[0] == '\0' || strcmp(lookup.entity.ownerId, self) != 0)) {
        SendRoomKeyAnswer(logic, {{58, 500, 500, r->requestId}, 0, APP_KCSOAP_ERROR_WRONG_PIN});
        ReportRoomLink(logic, APP_KCSOAP_RESULT_WRONG_PIN, TALVO_CLIENT_ROOM_LINK_STATE_ROOM_NOT_ENTERED);
        return;
    }
    KEL_LOG_INFO(app, "%s", "Sending SOAP Join Conference request");
    RequestJoinConference_ join{};
    join.head.httpStatus = 200;
    join.requestId = static_cast<KelInt32>(r->requestId);
    join.resultCode = APP_KCSOAP_RESULT_FAILURE;
    KelStrLCpy(join.conferenceId, lookup.entity.entityId, sizeof join.conferenceId);
    KelStrLCpy(join.pin, r->pin, sizeof join.pin);
    KelStrLCpy(join.referenceNumber, r->referenceNumber, sizeof join.referenceNumber);
    if (AppKcsoapJoinConference(frame.Client(), &join) != 0) {
        KEL_LOG_ERROR(app, "Join Conference Request failed with plugin error = %d and HTTP response code = %d",
                      static_cast<int>(join.head.pluginStatus), static_cast<int>(join.head.httpStatus));
    }
    const KelUint32 result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(join.resultCode));
    SendRoomKeyAnswer(logic, {{58, join.head.pluginStatus, join.head.httpStatus, r->requestId}, result,
                              static_cast<KelUint32>(join.faultKind)});
    ReportRoomLink(logic, FormTalvoClientError(join.head.pluginStatus, join.head.httpStatus, result),
                   TALVO_CLIENT_ROOM_LINK_STATE_JOINED);
}

// The member whose display name is r's, among the first page of matches
// (letter case aside): true with r a direct call to it (target kind 1).
// Otherwise answers (as 18, the search's outcome; a name not found is 1011,
// or 1001 while the portal holds more matches) and returns false.
bool FindByDisplayName(AppPortalUserFrame_ *frame, AppPortalRoomKeyRequest_ *r) {
    const KelInt app = AppLogicCategory();
    RequestSearch_ search;
    memset(static_cast<void *>(&search), 0, sizeof search);
    search.head.httpStatus = 200;
    search.resultCode = APP_KCSOAP_RESULT_FAILURE;
    search.limit = kAppKcsoapMaxEntities;
    KelStrLCpy(search.query, r->displayName, sizeof search.query);
    KEL_LOG_INFO(app, "%s", "Sending SOAP Search request to get account data from display name");
    const KelInt32 searched = AppKcsoapSearchRequest(frame->Client(), &search);
    r->requestType = 18;
    KelUint32 result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(search.resultCode));
    if (searched != 0) {
        KEL_LOG_ERROR(app, "Search Request to get account data from display name failed with error = %d",
                      static_cast<int>(searched));
        KEL_LOG_ERROR(app,
                      "Search Request sent as part of direct call by name failed with plugin error = %d HTTP status "
                      "code = %d result = %d",
                      static_cast<int>(search.head.pluginStatus), static_cast<int>(search.head.httpStatus),
                      static_cast<int>(result));
    } else {
        const KelInt32 count =
            search.count < 0 ? 0 : search.count > kAppKcsoapMaxEntities ? kAppKcsoapMaxEntities : search.count;
        for (KelInt32 i = 0; i < count && result == APP_KCSOAP_RESULT_OK; ++i) {
            if (strcasecmp(search.entities[i].displayName, r->displayName) == 0) {
                r->targetKind = 1;
                KelStrLCpy(r->entityId, search.entities[i].entityId, sizeof r->entityId);
                return true;
            }
        }
        if (result == APP_KCSOAP_RESULT_OK) {
            const bool more = search.start + count < search.total;
            result = more ? APP_KCSOAP_RESULT_FAILURE : APP_KCSOAP_RESULT_USER_NOT_FOUND;
        }
    }
    ResultAnswer answer{{18, search.head.pluginStatus, search.head.httpStatus, r->requestId}, result};
    frame->Answer(&answer, sizeof answer, 0);
    return false;
}

void RunDirectCall(TalvoClientSoapThread_ *thread, AppPortalRoomKeyRequest_ *r) {
    const KelInt app = AppLogicCategory();
    AppPortalUserFrame_ frame(thread, kAppPortalUserService);
    if (!frame.Begin()) {
        return;
    }
    const bool byName = r->requestType == 19;
    if (byName && !FindByDisplayName(&frame, r)) {
        // Nobody of that name to call: the wait for the call ends.
        AppLogicSendEventDirectCallFailedReport(thread->logic);
        return;
    }
    KEL_LOG_INFO(app, "%s",
                 byName ? "Sending SOAP direct call request with entity ID corresponding to display name"
                        : "Sending SOAP Direct Call request");
    RequestDirectCall_ op{};
    op.head.httpStatus = 200;
    op.resultCode = APP_KCSOAP_RESULT_FAILURE;
    op.entityType = static_cast<KelInt32>(r->targetKind);
    // A member by its entity; a legacy endpoint by its entity, else its address.
    if (r->targetKind == 1 || r->targetKind == 3) {
        KelStrLCpy(op.entityId, r->entityId, sizeof op.entityId);
    }
    if (r->targetKind == 3 && r->entityId[0] == '\0') {
        KelStrLCpy(op.inviteAddress, r->inviteAddress, sizeof op.inviteAddress);
    }
    const KelInt32 error = AppKcsoapDirectCallRequest(frame.Client(), &op);
    if (error != 0) {
        KEL_LOG_ERROR(app,
                      byName ? "Join Conference Request failed with plugin error = %d and HTTP status code = %d"
                             : "Direct Call Request failed with plugin error = %d and HTTP status code = %d",
                      static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
        AppLogicSendEventDirectCallFailedReport(thread->logic);
    }
    ResultAnswer answer{{r->requestType, op.head.pluginStatus, op.head.httpStatus, r->requestId},
                        TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode))};
    frame.Answer(&answer, sizeof answer, error);
}

void Run(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalRoomKeyRequest_ *>(thread->requestRecord);
    if (r->requestType == 58) {
        RunRoomKey(thread, r);
    } else {
        RunDirectCall(thread, r);
    }
    memset(r->pin, 0, sizeof r->pin);
}

const TalvoClientSoapRequestKind_ kRoomKeyKind = {Build, SetNumber, Run};

}  // namespace
}  // namespace portal_room_key

void AppPortalRegisterRoomKeyRequests(void) {
    using namespace portal_room_key;
    for (const RoomKeyType &t : kRoomKeyTypes) {
        TalvoClientSoapInterfaceRegister_(t.type, &kRoomKeyKind);
    }
}
