// Sign-in, linking and joining: the client-version check, the browser access
// key, log-in as user, certificate user or guest, linking the endpoint,
// finding a room by its key, and the joins.
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"
#include "Products/Common/KcsoapClient/AppKcsoapCall.h"

namespace {

constexpr KelInt32 kHttpOk = 200;
constexpr KelInt32 kHttpFound = 302;
constexpr KelInt32 kLogInTypeCac = 4;
constexpr KelInt32 kCdrVersionWithReferences = 2;

template <KelSizeT N>
void CopyText(char (&field)[N], const char *text) {
    KelStrLCpy(field, text != nullptr ? text : "", N);
}

KelInt SignInLog() { return AppKcsoapGetLogCategory(); }

KelInt32 GenerateFailed(const char *name) {
    KEL_LOG_ERROR(SignInLog(), "Generate%sRequestHC() returned error!", name);
    return KCSOAP_ERROR_LOCAL;
}

// The exchange of the two operations that report the HTTP status and log a
// refusal without "!": true when the portal answered 200, else *outcome holds
// the operation's return.
bool ExchangeReporting(AppKcsoapCall_ *call, const char *name, const char *action, KelInt32 *httpStatus,
                       KelInt32 *outcome) {
    if (!call->Writer()->ok) {
        *outcome = GenerateFailed(name);
        return false;
    }
    const KelInt32 result = call->Post(action);
    *httpStatus = call->HttpStatus();
    if (result != 0) {
        *outcome = call->FailedExchangeCode(result);
        return false;
    }
    if (call->HttpStatus() != kHttpOk) {
        *outcome = call->Refused(false);
        return false;
    }
    return true;
}

bool IsEmpty(const char *text) { return text[0] == '\0'; }

// The optional children of the link requests; the device model travels
// percent-encoded.
void WriteApplicationChildren(AppKcsoapEnvelopeWriter_ *w, const char *name, const char *version, const char *os,
                              const char *model, const char *const (&tags)[8]) {
    if (!IsEmpty(name)) {
        AppKcsoapEnvelopeChild(w, tags[0], name, tags[1]);
    }
    if (!IsEmpty(version)) {
        AppKcsoapEnvelopeChild(w, tags[2], version, tags[3]);
    }
    if (!IsEmpty(os)) {
        AppKcsoapEnvelopeChild(w, tags[4], os, tags[5]);
    }
    if (!IsEmpty(model)) {
        char encoded[3 * sizeof(RequestLinkEndpoint_::deviceModel) + 1];
        EncodeSpecialCharacters(model, encoded);
        AppKcsoapEnvelopeChild(w, tags[6], encoded, tags[7]);
    }
}

constexpr const char *kUserApplicationTags[8] = {
    USER_APPLICATION_NAME_BEGIN, USER_APPLICATION_NAME_END, USER_APPLICATION_VERSION_BEGIN,
    USER_APPLICATION_VERSION_END, USER_APPLICATION_OS_BEGIN, USER_APPLICATION_OS_END,
    USER_DEVICE_MODEL_BEGIN, USER_DEVICE_MODEL_END};
constexpr const char *kCacApplicationTags[8] = {
    CAC_APPLICATION_NAME_BEGIN, CAC_APPLICATION_NAME_END, CAC_APPLICATION_VERSION_BEGIN,
    CAC_APPLICATION_VERSION_END, CAC_APPLICATION_OS_BEGIN, CAC_APPLICATION_OS_END,
    CAC_DEVICE_MODEL_BEGIN, CAC_DEVICE_MODEL_END};
constexpr const char *kGuestApplicationTags[8] = {
    GUES_APPLICATION_NAME_BEGIN, GUES_APPLICATION_NAME_END, GUES_APPLICATION_VERSION_BEGIN,
    GUES_APPLICATION_VERSION_END, GUES_APPLICATION_OS_BEGIN, GUES_APPLICATION_OS_END,
    GUES_DEVICE_MODEL_BEGIN, GUES_DEVICE_MODEL_END};

// The PIN element of the user dialect: "PIN" with a WSDL version, "pin" without.
void WriteUserPin(AppKcsoapEnvelopeWriter_ *w, const AppKcsoap_ *client, const char *pin) {
    if (IsEmpty(pin)) {
        return;
    }
    const bool versioned = !IsEmpty(client->wsdlVersion);
    AppKcsoapEnvelopeChild(w, versioned ? USER_PIN_V1_TAG_BEGIN : USER_PIN_TAG_BEGIN, pin,
                           versioned ? USER_PIN_V1_TAG_END : USER_PIN_TAG_END);
}

bool WantsReference(const AppKcsoap_ *client, const char *reference) {
    return !IsEmpty(reference) && client->cdrVersion == kCdrVersionWithReferences;
}

// The sign-in answers' shared fields, copied in the order the portal lists them.
template <typename Request, typename Response>
void CopyAddresses(Request *request, const Response *response, const char *(*vm)(const Response *),
                   const char *(*proxy)(const Response *), const char *(*reverse)(const Response *),
                   const char *(*client)(const Response *), const char *(*loc)(const Response *),
                   const char *what) {
    const KelInt log = SignInLog();
    if (const char *text = vm(response); text != nullptr) {
        CopyText(request->vmAddress, text);
    } else {
        KEL_LOG_ERROR(log, "%s", "KelStringAssignCStr() returned error for VM address!");
    }
    if (const char *text = proxy(response); text != nullptr) {
        CopyText(request->proxyAddress, text);
        request->proxyType = 1;
    } else {
        KEL_LOG_INFO(log, "No Talvo proxy address in %s response!", what);
    }
    if (const char *text = reverse(response); text != nullptr) {
        CopyText(request->reverseProxy, text);
        request->proxyType = 2;
    } else {
        KEL_LOG_INFO(log, "No reverse proxy address in %s response!", what);
    }
    if (const char *text = client(response); text != nullptr) {
        CopyText(request->clientIpAddress, text);
    } else {
        KEL_LOG_INFO(log, "No client external IP address in %s response!", what);
    }
    if (const char *text = loc(response); text != nullptr) {
        CopyText(request->locTag, text);
    } else {
        KEL_LOG_DEBUG(log, "%s", "KelStringAssignCStr() returned error for end point location tag!");
    }
}

bool PaksPresent(const char *pak, const char *pak2) {
    if (!IsEmpty(pak2) || !IsEmpty(pak)) {
        return true;
    }
    KEL_LOG_ERROR(SignInLog(), "%s", "Paks are empty - login can not procceed!");
    return false;
}

}  // namespace

KelInt32 AppKcsoapLogIn(AppKcsoap_ *client, RequestLogIn_ *request, int withClientType) {
    AppKcsoapCall_ call(client, &request->head);
    KelString redirect;
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    if (KelStringConstructDefault(&redirect, client->allocator) == nullptr) {
        KEL_LOG_ERROR(SignInLog(), "%s", "KelStringConstructDefault() returned error!");
        return KCSOAP_ERROR_LOCAL;
    }
    const bool cac = request->logInType == kLogInTypeCac;
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, cac ? SOAP_BEGIN_CAC : SOAP_BEGIN_USER, client->wsdlVersion, false,
                           cac ? CAC_LOGIN_REQ_BEGIN : LOGIN_REQ_BEGIN);
    if (withClientType != 0) {
        AppKcsoapEnvelopeChild(w, cac ? CAC_CLIENT_TYPE_BEGIN : USER_CLIENT_TYPE_BEGIN,
                               ClientTypeEnumToCStr(static_cast<KelUint32>(request->clientType)),
                               cac ? CAC_CLIENT_TYPE_END : USER_CLIENT_TYPE_END);
    }
    AppKcsoapEnvelopeEnd(w, cac ? CAC_LOGIN_REQ_END : LOGIN_REQ_END);
    KelInt32 outcome = 0;
    if (!w->ok) {
        outcome = GenerateFailed("LogIn");
    } else if (const KelInt32 result = call.Post("logIn", &redirect); result != 0) {
        outcome = call.FailedExchangeCode(result);
    } else if (call.HttpStatus() == kHttpOk) {
        const KcsoapResponses *responses = call.Parse();
        const KcsoapLogInResponseParam *answer =
            responses != nullptr ? KcsoapResponsesGetLogInResponse(responses) : nullptr;
        if (answer == nullptr) {
            outcome = AppKcsoapParseFailed(responses != nullptr ? "KcsoapResponsesGetLogInResponse" : nullptr, "LogIn");
        } else {
            if (const char *pak = KcsoapLogInResponseParamGetPak(answer); pak != nullptr) {
                CopyText(request->pak, pak);
            }
            CopyAddresses(request, answer, KcsoapLogInResponseParamGetVmaddress,
                          KcsoapLogInResponseParamGetProxyaddress, KcsoapLogInResponseParamGetReverseProxy,
                          KcsoapLogInResponseParamGetClientIPAddress, KcsoapLogInResponseParamGetLoctag, "login");
            CopyText(request->pak2, KcsoapLogInResponseParamGetPak2(answer));
            if (!PaksPresent(request->pak, request->pak2)) {
                outcome = AppKcsoapParseFailed(nullptr, "LogIn");
            }
        }
    } else {
        outcome = call.Refused();
        if (outcome == kHttpFound) {
            CopyText(request->redirectUrl, KelStringGetCStr(&redirect));
        }
    }
    KelStringDestruct(&redirect);
    return outcome;
}

namespace {

KelInt32 ClientVersion(AppKcsoap_ *client, RequestClientVersion_ *request, KelInt32 *httpStatus, bool guest) {
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    if (static_cast<KelUint32>(request->clientType) > kAppKcsoapMaxClientType) {
        return GenerateFailed("ClientVersion");
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeLine(w, XML_BEGIN);
    AppKcsoapEnvelopeLine(w, guest ? SOAP_BEGIN_GUEST : SOAP_BEGIN_LIC);
    AppKcsoapEnvelopeLine(w, SOAP_BODY_BEGIN);
    w->ok = w->ok && KelStringAppendFormatted(w->out, "%s%s%s\n", guest ? CLIENT_GUEST_REQ_BEGIN : CLIENT_REQ_BEGIN,
                                              ClientTypeEnumToCStr(static_cast<KelUint32>(request->clientType)),
                                              guest ? CLIENT_GUEST_REQ_END : CLIENT_REQ_END) != nullptr;
    AppKcsoapEnvelopeClose(w);
    if (KelInt32 outcome = 0; !ExchangeReporting(&call, "ClientVersion", "getClientVersion", httpStatus, &outcome)) {
        return outcome;
    }
    const KcsoapResponses *responses = call.Parse();
    const KcsoapClientVersionResponseParam *answer =
        responses != nullptr ? KcsoapResponsesGetClientVersionResponse(responses) : nullptr;
    const char *failed = nullptr;
    if (responses != nullptr && answer == nullptr) {
        failed = "KcsoapResponsesGetClientVersionResponse";
    } else if (answer != nullptr) {
        const char *tag = KcsoapClientVersionResponseParamGetCurrentTag(answer);
        const char *uri = KcsoapClientVersionResponseParamGetInstallerURI(answer);
        if (tag == nullptr) {
            failed = "KcsoapClientVersionResponseParamGetCurrentTag";
        } else {
            CopyText(request->currentTag, tag);
            if (uri == nullptr) {
                failed = "KcsoapClientVersionResponseParamGetInstallerURI";
            } else {
                CopyText(request->installerUri, uri);
                return 0;
            }
        }
    }
    if (failed != nullptr) {
        KEL_LOG_ERROR(SignInLog(), "%s() returned error!", failed);
    }
    AppKcsoapLogRedacted_(KEL_LOG_LEVEL_ERROR, SignInLog(), __func__, "ParseClientVersionResponse() cannot parse response: \n%s",
                          nullptr, call.ResponseText(), client->allocator);
    return KCSOAP_ERROR_PARSE;
}

}  // namespace

KelInt32 AppKcsoapGetClientVersion(AppKcsoap_ *client, RequestClientVersion_ *request, KelInt32 *httpStatus) {
    return ClientVersion(client, request, httpStatus, false);
}

KelInt32 AppKcsoapGetClientVersionAsGuest(AppKcsoap_ *client, RequestClientVersion_ *request,
                                          KelInt32 *httpStatus) {
    return ClientVersion(client, request, httpStatus, true);
}

KelInt32 AppKcsoapGetBrowserAccessKey(AppKcsoap_ *client, RequestBrowserAccessKey_ *request, KelInt32 *httpStatus) {
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_DES, nullptr, false, BAK_REQ_BEGIN);
    AppKcsoapEnvelopeEnd(w, BAK_REQ_END);
    if (KelInt32 outcome = 0;
        !ExchangeReporting(&call, "BrowserAccessKey", "getBrowserAccessKey", httpStatus, &outcome)) {
        return outcome;
    }
    const KcsoapResponses *responses = call.Parse();
    const KcsoapBrowserAccessKeyResponseParam *answer =
        responses != nullptr ? KcsoapResponsesGetBrowserAccessKeyResponse(responses) : nullptr;
    if (answer == nullptr) {
        return AppKcsoapParseFailed(responses != nullptr ? "KcsoapResponsesGetBrowserAccessKeyResponse" : nullptr,
                                    "BrowserAccessKey");
    }
    const char *key = KcsoapBrowserAccessKeyResponseParamGetBrowserAccessKey(answer);
    if (key != nullptr && IsEmpty(key)) {
        KEL_LOG_ERROR(SignInLog(), "%s", "KelStringAssignCStr() returned error!");
        return KCSOAP_ERROR_PARSE;
    }
    if (key != nullptr) {
        CopyText(request->browserAccessKey, key);
    }
    return 0;
}

KelInt32 AppKcsoapJoinConference(AppKcsoap_ *client, RequestJoinConference_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER, client->wsdlVersion, false, CONFERENCE_REQ_BEGIN);
    if (!IsEmpty(request->conferenceId) || IsEmpty(request->extension)) {
        AppKcsoapEnvelopeChild(w, USER_CONFERENCE_ID_TAG_BEGIN, request->conferenceId, USER_CONFERENCE_ID_TAG_END);
    } else {
        AppKcsoapEnvelopeChild(w, USER_EXTENSION_TAG_BEGIN, request->extension, USER_EXTENSION_TAG_END);
    }
    WriteUserPin(w, client, request->pin);
    if (WantsReference(client, request->referenceNumber)) {
        AppKcsoapEnvelopeChild(w, USER_REFERENCE_NUMBER_TAG_BEGIN, request->referenceNumber,
                               USER_REFERENCE_NUMBER_TAG_END);
    }
    AppKcsoapEnvelopeEnd(w, CONFERENCE_REQ_END);
    KelInt32 outcome = 0;
    if (AppKcsoapAnswer(&call, "JoinConference", "joinConferenceInput", &request->resultCode, &request->faultKind,
                        KcsoapResponsesGetJoinConferenceResponse, "KcsoapResponsesGetJoinConferenceResponse",
                        &outcome) == nullptr) {
        return outcome;
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapJoinIpcConference(AppKcsoap_ *client, RequestJoinIpcConference_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER, client->wsdlVersion, false, IPC_CONFERENCE_REQ_BEGIN);
    AppKcsoapEnvelopeChild(w, USER_IPC_CONFERENCE_LOCALPART_BEGIN, request->localPart,
                           USER_IPC_CONFERENCE_LOCALPART_END);
    AppKcsoapEnvelopeChild(w, USER_IPC_CONFERENCE_DOMAIN_BEGIN, request->domain, USER_IPC_CONFERENCE_DOMAIN_END);
    WriteUserPin(w, client, request->pin);
    if (WantsReference(client, request->referenceNumber)) {
        AppKcsoapEnvelopeChild(w, USER_REFERENCE_NUMBER_TAG_BEGIN, request->referenceNumber,
                               USER_REFERENCE_NUMBER_TAG_END);
    }
    AppKcsoapEnvelopeEnd(w, IPC_CONFERENCE_REQ_END);
    KelInt32 outcome = 0;
    if (AppKcsoapAnswer(&call, "JoinIpcConference", "joinIpcConferenceInput", &request->resultCode, &request->faultKind,
                        KcsoapResponsesGetJoinIPCConferenceResponse, "KcsoapResponsesGetJoinIPCConferenceResponse",
                        &outcome) == nullptr) {
        return outcome;
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapStartMyConference(AppKcsoap_ *client, RequestStartMyConference_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_OK;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_DES, nullptr, false, START_MY_REQ_BEGIN);
    if (WantsReference(client, request->referenceNumber)) {
        AppKcsoapEnvelopeChild(w, DES_REFERENCE_NUMBER_TAG_BEGIN, request->referenceNumber,
                               DES_REFERENCE_NUMBER_TAG_END);
    }
    AppKcsoapEnvelopeEnd(w, START_MY_REQ_END);
    if (!w->ok) {
        return GenerateFailed("StartMyConference");
    }
    if (const KelInt32 result = call.Post("startMyConferenceInput"); result != 0) {
        return call.FailedExchangeCode(result);
    }
    if (call.HttpStatus() != kHttpOk) {
        request->resultCode = APP_KCSOAP_RESULT_FAILURE;
        const KelInt32 status = call.Refused();
        call.FaultString(&request->resultCode);
        return status;
    }
    const KcsoapResponses *responses = call.Parse();
    const KcsoapStartMyConferenceResponseParam *answer =
        responses != nullptr ? KcsoapResponsesGetStartMyConferenceResponse(responses) : nullptr;
    if (answer == nullptr) {
        return AppKcsoapParseFailed(responses != nullptr ? "KcsoapResponsesGetStartMyConferenceResponse" : nullptr,
                                    "StartMyConference");
    }
    const char *status = KcsoapStartMyConferenceResponseParamGetStatus(answer);
    if (status != nullptr && IsEmpty(status)) {
        return AppKcsoapParseFailed("KcsoapStartMyConferenceResponseParamGetStatus", "StartMyConference");
    }
    if (status != nullptr) {
        CopyText(request->status, status);
    }
    return 0;
}

KelInt32 AppKcsoapJoinConferenceGuest(AppKcsoap_ *client, RequestJoinConferenceGuest_ *request) {
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_GUEST, client->wsdlVersion, false, GUEST_JOIN_CONFERENCE_REQ_BEGIN);
    AppKcsoapEnvelopeChildUnsigned(w, GUES_GUESTID_REQ_BEGIN, request->guestId, GUES_GUESTID_GUEST_REQ_END);
    if (!IsEmpty(request->pin)) {
        AppKcsoapEnvelopeChild(w, GUES_PIN_REQ_BEGIN, request->pin, GUES_PIN_REQ_END);
    }
    if (WantsReference(client, request->referenceNumber)) {
        AppKcsoapEnvelopeChild(w, GUES_REFERENCE_NUMBER_TAG_BEGIN, request->referenceNumber,
                               GUES_REFERENCE_NUMBER_TAG_END);
    }
    AppKcsoapEnvelopeEnd(w, GUEST_JOIN_CONFERENCE_REQ_END);
    KelInt32 outcome = 0;
    const KcsoapJoinConferenceGuestResponseParam *answer = AppKcsoapAnswer(
        &call, "JoinConferenceGuest", "joinConferenceGuest", &request->resultCode, &request->faultKind,
        KcsoapResponsesGetGuestJoinConferenceResponse, "KcsoapResponsesGetGuestJoinConferenceResponse", &outcome);
    if (answer == nullptr) {
        return outcome;
    }
    const char *ok = KcsoapJoinConferenceGuestResponseParamGetOK(answer);
    request->ok = ok != nullptr && std::strcmp(ok, "OK") == 0 ? 1 : 0;
    return 0;
}

KelInt32 AppKcsoapGetEntityByRoomKey(AppKcsoap_ *client, RequestGetEntityByRoomKey_ *request) {
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER, client->wsdlVersion, false, USER_GET_ENTITY_BY_ROOMKEY_REQ_BEGIN);
    AppKcsoapEnvelopeChild(w, USER_ROOMKEY_BEGIN, request->roomKey, USER_ROOMKEY_END);
    AppKcsoapEnvelopeEnd(w, USER_GET_ENTITY_BY_ROOMKEY_REQ_END);
    KelInt32 outcome = 0;
    const KcsoapGetEntityByRoomKeyResponseParam *answer = AppKcsoapAnswer(
        &call, "GetEntityByRoomKey", "getEntityByRoomKey", &request->resultCode, &request->faultKind,
        KcsoapResponsesGetGetEntityByRoomKeyResponse, "KcsoapResponsesGetGetEntityByRoomKeyResponse", &outcome);
    if (answer == nullptr) {
        return outcome;
    }
    readSingleKcsoapEntityParam(KcsoapGetEntityByRoomKeyResponseParamGetEntity(answer), &request->entity);
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapLogInGuest(AppKcsoap_ *client, RequestLogInGuest_ *request) {
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_GUEST, client->wsdlVersion, false, LOGIN_GUEST_REQ_BEGIN);
    AppKcsoapEnvelopeChild(w, GUES_ROOM_KEY_BEGIN, request->roomKey, GUES_ROOM_KEY_END);
    AppKcsoapEnvelopeChild(w, GUES_GUEST_NAME_BEGIN, request->guestName, GUES_GUEST_NAME_END);
    AppKcsoapEnvelopeEnd(w, LOGIN_GUEST_REQ_END);
    KelInt32 outcome = 0;
    const KcsoapLogInGuestResponseParam *answer =
        AppKcsoapAnswer(&call, "LogInGuest", "logInGuest", &request->resultCode, &request->faultKind,
                        KcsoapResponsesGetLogInAsGuestResponse, "KcsoapResponsesGetLogInAsGuestResponse", &outcome);
    if (answer == nullptr) {
        return outcome;
    }
    const KelInt *guestId = KcsoapLogInGuestResponseParamGetGuestID(answer);
    const KelBool *isLocked = KcsoapLogInGuestResponseParamGetIsLocked(answer);
    const KelBool *hasPin = KcsoapLogInGuestResponseParamGetHasPin(answer);
    request->guestId = guestId != nullptr ? static_cast<KelUint32>(*guestId) : 0;
    request->isLocked = isLocked != nullptr && *isLocked ? 1 : 0;
    request->hasPin = hasPin != nullptr && *hasPin ? 1 : 0;
    if (const char *pak = KcsoapLogInGuestResponseParamGetPak(answer); pak != nullptr) {
        CopyText(request->pak, pak);
    }
    CopyAddresses(request, answer, KcsoapLogInGuestResponseParamGetVmaddress,
                  KcsoapLogInGuestResponseParamGetProxyaddress, KcsoapLogInGuestResponseParamGetReverseProxy,
                  KcsoapLogInGuestResponseParamGetClientIPAddress, KcsoapLogInGuestResponseParamGetLoctag,
                  "logInGuest");
    if (const char *un = KcsoapLogInGuestResponseParamGetUn(answer); un != nullptr) {
        CopyText(request->un, un);
    } else {
        KEL_LOG_DEBUG(SignInLog(), "%s", "KelStringAssignCStr() returned error for un!");
    }
    CopyText(request->pak2, KcsoapLogInGuestResponseParamGetPak2(answer));
    if (!PaksPresent(request->pak, request->pak2)) {
        return AppKcsoapParseFailed(nullptr, "LogInGuest");
    }
    return 0;
}

KelInt32 AppKcsoapLinkEndpoint(AppKcsoap_ *client, RequestLinkEndpoint_ *request) {
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    const bool cac = request->logInType == kLogInTypeCac;
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, cac ? SOAP_BEGIN_CAC : SOAP_BEGIN_USER, client->wsdlVersion, false,
                           cac ? CAC_LINK_ENDPOINT_REQ_BEGIN : LINK_ENDPOINT_REQ_BEGIN);
    AppKcsoapEnvelopeChild(w, cac ? CAC_EID_TAG_BEGIN : USER_EID_TAG_BEGIN, request->eid,
                           cac ? CAC_EID_TAG_END : USER_EID_TAG_END);
    AppKcsoapEnvelopeChild(w, cac ? CAC_LINK_CLIENT_TYPE_BEGIN : USER_LINK_CLIENT_TYPE_BEGIN,
                           ClientTypeEnumToCStr(static_cast<KelUint32>(request->clientType)),
                           cac ? CAC_LINK_CLIENT_TYPE_END : USER_LINK_CLIENT_TYPE_END);
    if (client->cdrVersion == kCdrVersionWithReferences || cac) {
        WriteApplicationChildren(w, request->applicationName, request->applicationVersion, request->applicationOs,
                                 request->deviceModel, cac ? kCacApplicationTags : kUserApplicationTags);
    }
    if (request->pak2 == 1) {
        AppKcsoapEnvelopeChild(w, cac ? CAC_PAK2_BEGIN : USER_PAK2_BEGIN, "true", cac ? CAC_PAK2_END : USER_PAK2_END);
    }
    AppKcsoapEnvelopeEnd(w, cac ? CAC_LINK_ENDPOINT_REQ_END : LINK_ENDPOINT_REQ_END);
    if (!w->ok) {
        return GenerateFailed("LinkEndpoint");
    }
    if (const KelInt32 result = call.Post("linkEndpoint"); result != 0) {
        return call.FailedExchangeCode(result);
    }
    if (call.HttpStatus() != kHttpOk) {
        request->resultCode = APP_KCSOAP_RESULT_FAILURE;
        return call.Refused();
    }
    const KcsoapResponses *responses = call.Parse();
    const KcsoapLinkEndpointResponseParam *answer =
        responses != nullptr ? KcsoapResponsesGetLinkEndpointResponse(responses) : nullptr;
    if (answer == nullptr) {
        request->resultCode = APP_KCSOAP_RESULT_FAILURE;
        return AppKcsoapParseFailed(responses != nullptr ? "KcsoapResponsesGetLinkEndpointResponse" : nullptr,
                                    "LinkEndpoint");
    }
    readSingleKcsoapEntityParam(KcsoapLinkEndpointResponseParamGetEntity(answer), &request->entity);
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapLinkEndpointGuest(AppKcsoap_ *client, RequestLinkEndpointGuest_ *request) {
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_GUEST, client->wsdlVersion, false, LINK_ENDPOINT_GUEST_REQ_BEGIN);
    AppKcsoapEnvelopeChildUnsigned(w, GUES_GUESTID_REQ_BEGIN, request->guestId, GUES_GUESTID_GUEST_REQ_END);
    AppKcsoapEnvelopeChild(w, GUES_EID_REQ_BEGIN, request->eid, GUES_EID_GUEST_REQ_END);
    AppKcsoapEnvelopeChild(w, GUES_VRID_REQ_BEGIN, request->vrIp, GUES_VRID_REQ_END);
    AppKcsoapEnvelopeChild(w, GUES_CLIENTTYPE_REQ_BEGIN,
                           ClientTypeEnumToCStr(static_cast<KelUint32>(request->clientType)), GUES_CLIENTTYPE_REQ_END);
    if (client->cdrVersion == kCdrVersionWithReferences) {
        WriteApplicationChildren(w, request->applicationName, request->applicationVersion, request->applicationOs,
                                 request->deviceModel, kGuestApplicationTags);
    }
    if (request->pak2 == 1) {
        AppKcsoapEnvelopeChild(w, GUES_PAK2_BEGIN, "true", GUES_PAK2_END);
    }
    AppKcsoapEnvelopeEnd(w, LINK_ENDPOINT_GUEST_REQ_END);
    KelInt32 outcome = 0;
    const KcsoapLinkEndpointGuesResponseParam *answer = AppKcsoapAnswer(
        &call, "LinkEndpointGuest", "linkEndpointGuest", &request->resultCode, &request->faultKind,
        KcsoapResponsesGetLinkEndpointToGuestResponse, "KcsoapResponsesGetLinkEndpointToGuestResponse", &outcome);
    if (answer == nullptr) {
        return outcome;
    }
    const char *ok = KcsoapLinkEndpointGuesResponseParamGetOK(answer);
    request->ok = ok != nullptr && std::strcmp(ok, "OK") == 0 ? 1 : 0;
    return 0;
}
