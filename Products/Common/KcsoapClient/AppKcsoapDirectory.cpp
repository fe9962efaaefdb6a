// Directory, contact and room operations. Every one writes its envelope,
// posts it, maps a refused exchange through the fault string and reads its
// answer element; what differs is kept in small per-operation steps.
#include "Products/Common/KcsoapClient/AppKcsoapDirectory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Products/Common/KcsoapClient/AppKcsoapCall.h"

namespace kcsoap_directory {

constexpr KelInt32 kEntityTypeLegacy = 3;

bool Empty(const char *text) { return text[0] == '\0'; }

// Which opening an envelope starts with.
enum class Opening {
    kVersioned,  // the user namespace with the client's WSDL version
    kPlain,      // the user namespace as it stands
    kV1,         // the v1 namespace and the header line
};

void Begin(AppKcsoapEnvelopeWriter_ *w, const AppKcsoap_ *client, Opening opening, const char *requestBegin) {
    switch (opening) {
    case Opening::kVersioned:
        AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER, client->wsdlVersion, false, requestBegin);
        break;
    case Opening::kPlain:
        AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER, nullptr, false, requestBegin);
        break;
    case Opening::kV1:
        AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER_V1, nullptr, true, requestBegin);
        break;
    }
}

// One child line "<prefix:name>value</prefix:name>", the value escaped.
void Child(AppKcsoapEnvelopeWriter_ *w, const char *prefix, const char *name, const char *value) {
    char begin[64];
    char end[64];
    std::snprintf(begin, sizeof begin, "<%s:%s>", prefix, name);
    std::snprintf(end, sizeof end, "</%s:%s>", prefix, name);
    AppKcsoapEnvelopeChild(w, begin, value, end);
}

void ChildNumber(AppKcsoapEnvelopeWriter_ *w, const char *prefix, const char *name, KelInt32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    Child(w, prefix, name, text);
}

void Line(AppKcsoapEnvelopeWriter_ *w, const char *prefix, const char *text) {
    char line[64];
    std::snprintf(line, sizeof line, "<%s%s:%s>", text[0] == '/' ? "/" : "", prefix, text[0] == '/' ? text + 1 : text);
    AppKcsoapEnvelopeLine(w, line);
}

const char *Direction(KelInt32 dir) { return dir == 0 ? "ASC" : "DESC"; }
const char *SortBy(KelInt32 sortBy) { return sortBy == 0 ? "name" : "extension"; }

void Filter(AppKcsoapEnvelopeWriter_ *w, KelInt32 start, KelInt32 limit, const KelInt32 *sortBy, const KelInt32 *dir,
            const char *query) {
    Line(w, "user", "Filter");
    ChildNumber(w, "user", "start", start);
    ChildNumber(w, "user", "limit", limit);
    if (sortBy != nullptr) {
        Child(w, "user", "sortBy", SortBy(*sortBy));
        Child(w, "user", "dir", Direction(*dir));
        Child(w, "user", "query", query);
    }
    Line(w, "user", "/Filter");
}

// total and count from a paged answer; countFromTotal: count starts from the
// total rather than min(limit, total).
template <typename Param, typename Request>
void Page(const Param *param, const KelInt *(*total)(const Param *),
          const KelVector<KcsoapEntityParam> *(*entities)(const Param *), KelInt32 limit, bool countFromTotal,
          Request *request) {
    const KelInt *t = total(param);
    request->total = t != nullptr ? static_cast<KelInt32>(*t) : 0;
    request->count = countFromTotal ? request->total : std::min(limit, request->total);
    if (request->count != 0) {
        const KelVector<KcsoapEntityParam> *list = entities(param);
        request->count = list != nullptr && list->begin != list->end
                             ? readMultipleKcsoapEntityParam(list, request->entities)
                             : 0;
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
}

template <typename Request, typename Param>
KelInt32 SearchLike(AppKcsoap_ *client, Request *request, const char *element, const char *name, const char *action,
                    const Param *(*get)(const KcsoapResponses *), const char *getterName,
                    const KelInt *(*total)(const Param *),
                    const KelVector<KcsoapEntityParam> *(*entities)(const Param *)) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    char begin[64];
    char end[64];
    std::snprintf(begin, sizeof begin, "<user:%s>", element);
    std::snprintf(end, sizeof end, "</user:%s>", element);
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kVersioned, begin);
    Filter(w, request->start, request->limit, &request->sortBy, &request->dir, request->query);
    AppKcsoapEnvelopeEnd(w, end);
    KelInt32 outcome = 0;
    const Param *param = AppKcsoapAnswer(&call, name, action, &request->resultCode, nullptr, get, getterName, &outcome);
    if (param == nullptr) {
        return outcome;
    }
    Page(param, total, entities, request->limit, false, request);
    return 0;
}

}  // namespace kcsoap_directory


KelInt32 AppKcsoapSearchRequest(AppKcsoap_ *client, RequestSearch_ *request) {
    using namespace kcsoap_directory;
    return SearchLike(client, request, "SearchRequest", "Search", "SearchRequest", KcsoapResponsesGetSearchResponse,
                      "KcsoapResponsesGetSearchResponse", KcsoapSearchResponseParamGetTotal,
                      KcsoapSearchResponseParamGetEntityConst);
}

KelInt32 AppKcsoapSearchMyContactsRequest(AppKcsoap_ *client, RequestSearch_ *request) {
    using namespace kcsoap_directory;
    return SearchLike(client, request, "SearchMyContactsRequest", "SearchMyContacts", "SearchMyContactsRequest",
                      KcsoapResponsesGetSearchMyContactsResponse, "KcsoapResponsesGetSearchMyContactsResponse",
                      KcsoapSearchMyContactsResponseParamGetTotal, KcsoapSearchMyContactsResponseParamGetEntityConst);
}

KelInt32 AppKcsoapSearchByEntityIdRequest(AppKcsoap_ *client, RequestSearchByEntityId_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kVersioned, "<user:SearchByEntityIDRequest>");
    Child(w, "user", "entityID", request->entityId);
    const bool full = request->fullFilter == 1;
    Filter(w, request->start, request->limit, full ? &request->sortBy : nullptr, &request->dir, request->query);
    AppKcsoapEnvelopeEnd(w, "</user:SearchByEntityIDRequest>");
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "SearchByEntityID", "SearchByEntityIDRequest", &request->resultCode,
                                        nullptr, KcsoapResponsesGetSearchByEntityIDResponse,
                                        "KcsoapResponsesGetSearchByEntityIDResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    Page(param, KcsoapSearchByEntityIDResponseParamGetTotal, KcsoapSearchByEntityIDResponseParamGetEntityConst,
         request->limit, true, request);
    return 0;
}

KelInt32 AppKcsoapGetEntityByEntityIdRequest(AppKcsoap_ *client, RequestGetEntityByEntityId_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kVersioned, "<user:GetEntityByEntityIDRequest>");
    Child(w, "user", "entityID", request->entityId);
    AppKcsoapEnvelopeEnd(w, "</user:GetEntityByEntityIDRequest>");
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "GetEntityByEntityID", "GetEntityByEntityIDRequest",
                                        &request->resultCode, nullptr, KcsoapResponsesGetGetEntityByEntityIDResponse,
                                        "KcsoapResponsesGetGetEntityByEntityIDResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    Page(param, KcsoapGetEntityByEntityIDResponseParamGetTotal, KcsoapGetEntityByEntityIDResponseParamGetEntityConst,
         0, true, request);
    return 0;
}

KelInt32 AppKcsoapMyAccountRequest(AppKcsoap_ *client, RequestMyAccount_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kVersioned, "<user:MyAccountRequest>");
    AppKcsoapEnvelopeEnd(w, "</user:MyAccountRequest>");
    KelInt32 outcome = 0;
    const auto *param =
        AppKcsoapAnswer(&call, "MyAccount", "MyAccountRequest", &request->resultCode, nullptr,
                        KcsoapResponsesGetMyAccountResponse, "KcsoapResponsesGetMyAccountResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    if (const KcsoapEntityParam *entity = KcsoapMyAccountResponseParamGetEntity(param); entity != nullptr) {
        readSingleKcsoapEntityParam(entity, &request->account);
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

namespace kcsoap_directory {

KelInt32 Contact(AppKcsoap_ *client, RequestContact_ *request, bool add) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kPlain, add ? "<user:AddToMyContactsRequest>" : "<user:RemoveFromMyContactsRequest>");
    Child(w, "user", "entityID", request->entityId);
    AppKcsoapEnvelopeEnd(w, add ? "</user:AddToMyContactsRequest>" : "</user:RemoveFromMyContactsRequest>");
    if (add) {
        return AppKcsoapOkAnswer(&call, "AddToMyContacts", "AddToMyContactsRequest", &request->resultCode,
                                 KcsoapResponsesGetAddToMyContactsResponse, "KcsoapResponsesGetAddToMyContactsResponse",
                                 KcsoapAddToMyContactsResponseParamGetOK);
    }
    return AppKcsoapOkAnswer(&call, "RemoveFromMyContacts", "RemoveFromMyContactsRequest", &request->resultCode,
                             KcsoapResponsesGetRemoveFromMyContactsResponse,
                             "KcsoapResponsesGetRemoveFromMyContactsResponse",
                             KcsoapRemoveFromMyContactsResponseParamGetOK);
}

}  // namespace kcsoap_directory

KelInt32 AppKcsoapAddToMyContactsRequest(AppKcsoap_ *client, RequestContact_ *request) {
    using namespace kcsoap_directory;
    return Contact(client, request, true);
}

KelInt32 AppKcsoapRemoveFromMyContactsRequest(AppKcsoap_ *client, RequestContact_ *request) {
    using namespace kcsoap_directory;
    return Contact(client, request, false);
}

KelInt32 AppKcsoapDirectCallRequest(AppKcsoap_ *client, RequestDirectCall_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kPlain, "<user:DirectCallRequest>");
    if (request->entityType == kEntityTypeLegacy && Empty(request->entityId)) {
        Child(w, "user", "invite", request->inviteAddress);
    } else {
        Child(w, "user", "entityID", request->entityId);
    }
    AppKcsoapEnvelopeEnd(w, "</user:DirectCallRequest>");
    return AppKcsoapOkAnswer<KcsoapDirectCallResponseParam>(&call, "DirectCall", "DirectCallRequest",
                                                            &request->resultCode, KcsoapResponsesGetDirectCallResponse,
                                                            "KcsoapResponsesGetDirectCallResponse", nullptr);
}

KelInt32 AppKcsoapInviteToConferenceRequest(AppKcsoap_ *client, RequestInviteToConference_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    // A versioned portal takes the v1 dialect (without the header line).
    const bool v1 = !Empty(client->wsdlVersion);
    const char *prefix = v1 ? "v1" : "user";
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    if (v1) {
        AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER_V1, nullptr, false, "<v1:InviteToConferenceRequest>");
    } else {
        Begin(w, client, Opening::kVersioned, "<user:InviteToConferenceRequest>");
    }
    Child(w, prefix, "conferenceID", request->conferenceId);
    if (request->entityType == kEntityTypeLegacy) {
        Child(w, prefix, "invite", request->inviteAddress);
    } else {
        Child(w, prefix, "entityID", request->entityId);
    }
    AppKcsoapEnvelopeEnd(w, v1 ? "</v1:InviteToConferenceRequest>" : "</user:InviteToConferenceRequest>");
    return AppKcsoapOkAnswer(&call, "InviteToConference", "InviteToConferenceInput", &request->resultCode,
                             KcsoapResponsesGetInviteToConferenceResponse,
                             "KcsoapResponsesGetInviteToConferenceResponse",
                             KcsoapInviteToConferenceResponseParamGetOK);
}

KelInt32 AppKcsoapDropParticipantRequest(AppKcsoap_ *client, RequestDropParticipant_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kV1, "<v1:LeaveConferenceRequest>");
    Child(w, "v1", "conferenceID", request->conferenceId);
    Child(w, "v1", "participantID", request->participantId);
    AppKcsoapEnvelopeEnd(w, "</v1:LeaveConferenceRequest>");
    return AppKcsoapOkAnswer(&call, "LeaveConference", "LeaveConferenceInput", &request->resultCode,
                             KcsoapResponsesGetLeaveConferenceResponse, "KcsoapResponsesGetLeaveConferenceResponse",
                             KcsoapLeaveConferenceResponseParamGetOK);
}

KelInt32 AppKcsoapGetParticipantsRequest(AppKcsoap_ *client, RequestGetParticipants_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kV1, "<v1:GetParticipantsRequest>");
    Child(w, "v1", "conferenceID", request->conferenceId);
    Line(w, "v1", "Filter");
    ChildNumber(w, "v1", "start", request->start);
    ChildNumber(w, "v1", "limit", request->limit);
    Child(w, "v1", "dir", Direction(request->dir));
    Line(w, "v1", "/Filter");
    AppKcsoapEnvelopeEnd(w, "</v1:GetParticipantsRequest>");
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "GetParticipants", "GetParticipantsRequest", &request->resultCode,
                                        nullptr, KcsoapResponsesGetGetParticipantsResponse,
                                        "KcsoapResponsesGetGetParticipantsResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    Page(param, KcsoapGetParticipantsResponseParamGetTotal, KcsoapGetParticipantsResponseParamGetEntityConst,
         request->limit, false, request);
    const KelInt *recorder = KcsoapGetParticipantsResponseParamGetRecorderID(param);
    request->recorderId = recorder != nullptr ? static_cast<KelInt32>(*recorder) : 0;
    return 0;
}

KelInt32 AppKcsoapCreateRoomRequest(AppKcsoap_ *client, RequestCreateRoom_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kPlain, "<user:CreateRoomRequest>");
    Child(w, "user", "name", request->name);
    Child(w, "user", "extension", request->extension);
    AppKcsoapEnvelopeEnd(w, "</user:CreateRoomRequest>");
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "CreateRoom", "CreateRoomRequest", &request->resultCode, nullptr,
                                        KcsoapResponsesGetCreateRoomResponse, "KcsoapResponsesGetCreateRoomResponse",
                                        &outcome);
    if (param == nullptr) {
        return outcome;
    }
    const KcsoapEntityParam *entity = KcsoapCreateRoomResponseParamGetEntity(param);
    if (entity == nullptr) {
        return AppKcsoapParseFailed(nullptr, "CreateRoom");
    }
    readSingleKcsoapEntityParam(entity, &request->room);
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapDeleteRoomRequest(AppKcsoap_ *client, RequestRoom_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kPlain, "<user:DeleteRoomRequest>");
    Child(w, "user", "roomID", request->roomId);
    AppKcsoapEnvelopeEnd(w, "</user:DeleteRoomRequest>");
    return AppKcsoapOkAnswer<KcsoapDeleteRoomResponseParam>(&call, "DeleteRoom", "DeleteRoomRequest",
                                                            &request->resultCode, KcsoapResponsesGetDeleteRoomResponse,
                                                            "KcsoapResponsesGetDeleteRoomResponse", nullptr);
}

KelInt32 AppKcsoapCreateRoomPinRequest(AppKcsoap_ *client, RequestRoomPin_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kPlain, "<user:CreateRoomPINRequest>");
    Child(w, "user", "roomID", request->roomId);
    Child(w, "user", "PIN", request->pin);
    AppKcsoapEnvelopeEnd(w, "</user:CreateRoomPINRequest>");
    return AppKcsoapOkAnswer(&call, "CreateRoomPIN", "CreateRoomPINRequest", &request->resultCode,
                             KcsoapResponsesGetCreateRoomPINResponse, "KcsoapResponsesGetCreateRoomPINResponse",
                             KcsoapCreateRoomPINResponseParamGetOK);
}

KelInt32 AppKcsoapRemoveRoomPinRequest(AppKcsoap_ *client, RequestRoom_ *request) {
    using namespace kcsoap_directory;
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kPlain, "<user:RemoveRoomPINRequest>");
    Child(w, "user", "roomID", request->roomId);
    AppKcsoapEnvelopeEnd(w, "</user:RemoveRoomPINRequest>");
    return AppKcsoapOkAnswer(&call, "RemoveRoomPIN", "RemoveRoomPINRequest", &request->resultCode,
                             KcsoapResponsesGetRemoveRoomPINResponse, "KcsoapResponsesGetRemoveRoomPINResponse",
                             KcsoapRemoveRoomPINResponseParamGetOK);
}

namespace kcsoap_directory {

KelInt32 Lock(AppKcsoap_ *client, RequestRoomPin_ *request, bool lock) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    Begin(w, client, Opening::kVersioned, lock ? "<user:LockRoomRequest>" : "<user:UnlockRoomRequest>");
    Child(w, "user", "roomID", request->roomId);
    if (!Empty(request->pin)) {
        Child(w, "user", "moderatorPIN", request->pin);
    }
    AppKcsoapEnvelopeEnd(w, lock ? "</user:LockRoomRequest>" : "</user:UnlockRoomRequest>");
    if (lock) {
        return AppKcsoapOkAnswer(&call, "LockRoom", "LockRoomRequest", &request->resultCode,
                                 KcsoapResponsesGetLockRoomResponse, "KcsoapResponsesGetLockRoomResponse",
                                 KcsoapLockRoomResponseParamGetOK);
    }
    return AppKcsoapOkAnswer(&call, "UnlockRoom", "UnlockRoomRequest", &request->resultCode,
                             KcsoapResponsesGetUnlockRoomResponse, "KcsoapResponsesGetUnlockRoomResponse",
                             KcsoapUnlockRoomResponseParamGetOK);
}

}  // namespace kcsoap_directory

KelInt32 AppKcsoapLockRoomRequest(AppKcsoap_ *client, RequestRoomPin_ *request) {
    using namespace kcsoap_directory;
    return Lock(client, request, true);
}

KelInt32 AppKcsoapUnlockRoomRequest(AppKcsoap_ *client, RequestRoomPin_ *request) {
    using namespace kcsoap_directory;
    return Lock(client, request, false);
}
