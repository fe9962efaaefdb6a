// Session and portal-information operations. Most envelopes hold a request
// element without children; what differs is the opening, the header line and
// the indent before the end piece.
#include "Products/Common/KcsoapClient/AppKcsoapSession.h"

#include <cstdio>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Common/KcsoapClient/AppKcsoapCall.h"

namespace kcsoap_session {

constexpr KelInt32 kHttpOk = 200;
constexpr KelInt32 kHttpFound = 302;
constexpr const char kGuestService[] = "TalvoPortalGuestService";

template <KelSizeT N>
void Copy(char (&field)[N], const char *text) {
    KelStrLCpy(field, text != nullptr ? text : "", N);
}

// Copies only a present value (absent optional values leave the field).
template <KelSizeT N>
void CopyPresent(char (&field)[N], const char *text) {
    if (text != nullptr) {
        KelStrLCpy(field, text, N);
    }
}

bool GuestPath(const AppKcsoap_ *client) { return std::strstr(client->soapServerPort, kGuestService) != nullptr; }

// The indent, then the end piece, the body end and the envelope end.
void EndAfter(AppKcsoapEnvelopeWriter_ *w, const char *indent, const char *end) {
    w->ok = w->ok && KelStringAppendCStr(w->out, indent) != nullptr;
    AppKcsoapEnvelopeEnd(w, end);
}

// A request element without children.
void Empty(AppKcsoapEnvelopeWriter_ *w, const char *opening, const char *wsdlVersion, bool header, const char *begin,
           const char *indent, const char *end) {
    AppKcsoapEnvelopeBegin(w, opening, wsdlVersion, header, begin);
    EndAfter(w, indent, end);
}

// A child line without the leading blank.
void FlushChild(AppKcsoapEnvelopeWriter_ *w, const char *begin, const char *value, const char *end) {
    w->ok = w->ok && KelStringAppendCStr(w->out, begin) != nullptr &&
            AppKcsoapAppendXmlEscaped(w->out, value != nullptr ? value : "") &&
            KelStringAppendCStr(w->out, end) != nullptr && KelStringAppendChar(w->out, '\n') != nullptr;
}

// The exchange of the two requests that report a redirect.
bool ExchangeRedirected(AppKcsoapCall_ *call, AppKcsoap_ *client, const char *name, const char *action,
                        KelInt32 *resultCode, char (&redirectUrl)[257], KelInt32 *outcome,
                        const KcsoapResponses **responses) {
    if (!call->Writer()->ok) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "Generate%sRequestHC() returned error!", name);
        *outcome = KCSOAP_ERROR_LOCAL;
        return false;
    }
    KelString redirect;
    if (KelStringConstructDefault(&redirect, client->allocator) == nullptr) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "%s", "KelStringConstructDefault() returned error!");
        *outcome = KCSOAP_ERROR_LOCAL;
        return false;
    }
    bool answered = false;
    if (const KelInt32 result = call->Post(action, &redirect); result != 0) {
        *outcome = call->FailedExchangeCode(result);
    } else if (call->HttpStatus() != kHttpOk) {
        *outcome = call->Refused();
        if (*outcome == kHttpFound) {
            Copy(redirectUrl, KelStringGetCStr(&redirect));
        }
        call->FaultString(resultCode);
    } else {
        *responses = call->Parse();
        answered = *responses != nullptr;
        if (!answered) {
            *outcome = AppKcsoapParseFailed(nullptr, name);
        }
    }
    KelStringDestruct(&redirect);
    return answered;
}

}  // namespace kcsoap_session

KelInt32 AppKcsoapFeatureCode(const char *portalName) {
    static constexpr struct {
        const char *name;
        KelInt32 code;
    } kFeatures[] = {
        {"ScheduledRoom2", APP_KCSOAP_FEATURE_SCHEDULED_ROOM},
        {"Guest", APP_KCSOAP_FEATURE_GUEST},
        {"IPCoutbound", APP_KCSOAP_FEATURE_IPC_OUTBOUND},
        {"IPCinbound", APP_KCSOAP_FEATURE_IPC_INBOUND},
        {"ModeratorURL", APP_KCSOAP_FEATURE_MODERATOR_URL},
        {"TlsTunneling", APP_KCSOAP_FEATURE_TLS_TUNNELING},
        {"LoginBanner", APP_KCSOAP_FEATURE_LOGIN_BANNER},
        {"WelcomeBanner", APP_KCSOAP_FEATURE_WELCOME_BANNER},
        {"EndpointPrivateChat", APP_KCSOAP_FEATURE_PRIVATE_CHAT},
        {"EndpointPublicChat", APP_KCSOAP_FEATURE_GROUP_CHAT},
        {"CDR2_1", APP_KCSOAP_FEATURE_CDR_VERSION_2_1},
        {"EndpointDetails", APP_KCSOAP_FEATURE_ENDPOINT_DETAILS},
        {"16TILES", APP_KCSOAP_FEATURE_16_TILES},
        {"HTMLChangePswd", APP_KCSOAP_FEATURE_HTML_CHANGE_PASSWORD},
        {"RouterParticipantInformation", APP_KCSOAP_FEATURE_ROUTER_PARTICIPANT_INFORMATION},
    };
    for (const auto &f : kFeatures) {
        if (portalName != nullptr && std::strcmp(portalName, f.name) == 0) {
            return f.code;
        }
    }
    return APP_KCSOAP_FEATURE_UNKNOWN;
}

KelInt32 AppKcsoapLogoutRequest(AppKcsoap_ *client, RequestLogout_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_session::Empty(call.Writer(), SOAP_BEGIN_USER, nullptr, false, "<user:LogOutRequest>", "  ",
                          "</user:LogOutRequest>");
    return AppKcsoapOkAnswer(&call, "Logout", "LogoutRequest", &request->resultCode, KcsoapResponsesGetLogOutResponse,
                             "KcsoapResponsesGetLogOutResponse", KcsoapLogOutResponseParamGetOK);
}

KelInt32 AppKcsoapGetPortalVersionRequest(AppKcsoap_ *client, RequestPortalVersion_ *request, const char *service) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    const bool guest = service != nullptr && std::strncmp(service, kcsoap_session::kGuestService, 23) == 0;
    kcsoap_session::Empty(call.Writer(), guest ? SOAP_BEGIN_GUEST : SOAP_BEGIN_USER, client->wsdlVersion, false,
                          guest ? "<gues:GetPortalVersionRequest>" : "<user:GetPortalVersionRequest>", "  ",
                          guest ? "</gues:GetPortalVersionRequest>" : "</user:GetPortalVersionRequest>");
    KelInt32 outcome = 0;
    const KcsoapResponses *responses = nullptr;
    if (!kcsoap_session::ExchangeRedirected(&call, client, "GetPortalVersion", "GetPortalVersionRequest",
                                            &request->resultCode, request->redirectUrl, &outcome, &responses)) {
        return outcome;
    }
    const auto *param = AppKcsoapElement(responses, KcsoapResponsesGetGetPortalVersionResponse,
                                         "KcsoapResponsesGetPortalVersionResponse", "GetPortalVersion");
    if (param == nullptr) {
        return KCSOAP_ERROR_PARSE;
    }
    kcsoap_session::Copy(request->portalVersion, KcsoapGetPortalVersionResponseParamGetPortalVersion(param));
    request->resultCode = APP_KCSOAP_RESULT_OK;
    if (request->portalVersion[0] != '\0') {
        kcsoap_session::Copy(client->portalVersion, request->portalVersion);
    }
    return 0;
}

KelInt32 AppKcsoapGenerateAuthTokenRequest(AppKcsoap_ *client, RequestGenerateAuthToken_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    const bool cac = request->loginType == APP_KCSOAP_LOGIN_CAC;
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, cac ? SOAP_BEGIN_CAC : SOAP_BEGIN_DES, nullptr, false,
                           cac ? "<cac:GenerateAuthTokenRequest>" : "<des:GenerateAuthTokenRequest>");
    char validity[16];
    std::snprintf(validity, sizeof validity, "%d", static_cast<int>(request->validityTime));
    AppKcsoapEnvelopeChild(w, cac ? "<cac:validityTime>" : "<des:validityTime>", validity,
                           cac ? "</cac:validityTime>" : "</des:validityTime>");
    AppKcsoapEnvelopeChild(w, cac ? "<cac:endpointId>" : "<des:endpointId>", request->endpointId,
                           cac ? "</cac:endpointId>" : "</des:endpointId>");
    kcsoap_session::EndAfter(w, " ", cac ? "</cac:GenerateAuthTokenRequest>" : "</des:GenerateAuthTokenRequest>");
    KelInt32 outcome = 0;
    const KcsoapResponses *responses = nullptr;
    if (!AppKcsoapExchangeFull(&call, "GenerateAuthTokenDesktop", "GenerateAuthTokenRequest", &request->resultCode,
                               &request->faultKind, true, &outcome, &responses)) {
        return outcome;
    }
    const auto *param = AppKcsoapElement(responses, KcsoapResponsesGetGenerateAuthTokenResponse,
                                         "KcsoapResponsesGetGenerateAuthTokenResponse", "GenerateAuthToken");
    if (param == nullptr) {
        return KCSOAP_ERROR_PARSE;
    }
    kcsoap_session::Copy(request->authToken, KcsoapGenerateAuthTokenResponseParamGetAuthToken(param));
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapGetPortalFeaturesRequest(AppKcsoap_ *client, RequestGetPortalFeatures_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    if (kcsoap_session::GuestPath(client)) {
        kcsoap_session::Empty(call.Writer(), SOAP_BEGIN_GUEST, nullptr, false, "<gues:GetPortalFeaturesRequest>", " ",
                              "</gues:GetPortalFeaturesRequest>");
    } else {
        kcsoap_session::Empty(call.Writer(), SOAP_BEGIN_USER_V1, nullptr, true, "<v1:GetPortalFeaturesRequest>", " ",
                              "</v1:GetPortalFeaturesRequest>");
    }
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "GetPortalFeatures", "GetPortalFeaturesRequest", &request->resultCode,
                                        nullptr, KcsoapResponsesGetGetPortalFeaturesResponse,
                                        "KcsoapResponsesGetGetPortalFeaturesResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    request->featureCount = 0;
    const KelVector<KcsoapPortalFeatureParam> *list = KcsoapGetPortalFeaturesResponseParamGetPortalFeatureConst(param);
    constexpr KelInt32 kCapacity = sizeof request->features / sizeof request->features[0];
    for (const KcsoapPortalFeatureParam *f = list != nullptr ? list->begin : nullptr;
         f != nullptr && f != list->end && request->featureCount < kCapacity; ++f) {
        AppKcsoapPortalFeature_ *out = &request->features[request->featureCount++];
        const KcsoapPortalFeatureNameEnum *name = KcsoapPortalFeatureParamGetFeature(f);
        out->feature = name != nullptr ? AppKcsoapFeatureCode(KcsoapPortalFeatureNameEnumToCStr(*name))
                                       : APP_KCSOAP_FEATURE_UNKNOWN;
        const KelBool *enabled = KcsoapPortalFeatureParamGetEnable(f);
        out->enabled = enabled != nullptr && *enabled ? 1 : 0;
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

// The exchange's own statuses stay in the record (a failed exchange is not
// shown as a good one); whatever came back is read, and no usable answer
// returns 2001.
KelInt32 AppKcsoapLoginWelcomeBannerRequest(AppKcsoap_ *client, RequestLoginWelcomeBanner_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER_V1, nullptr, true, "<v1:getLoginAndWelcomeBannerRequest/>");
    AppKcsoapEnvelopeLine(w, " ");
    AppKcsoapEnvelopeClose(w);
    if (!w->ok) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "%s", "GenerateLoginAndWelcomeBannerRequestHC() returned error!");
        return KCSOAP_ERROR_LOCAL;
    }
    call.Post("GetPortalFeaturesRequest");
    const KcsoapResponses *responses = call.Parse();
    if (responses == nullptr) {
        return AppKcsoapParseFailed(nullptr, "GetLoginAndWelcomeBanner");
    }
    const auto *param = AppKcsoapElement(responses, KcsoapResponsesGetGetLoginAndWelcomeBannerResponse,
                                         "KcsoapResponsesGetGetLoginAndWelcomeBannerResponse",
                                         "GetLoginAndWelcomeBanner");
    if (param == nullptr) {
        return KCSOAP_ERROR_PARSE;
    }
    kcsoap_session::Copy(request->loginBannerText, KcsoapGetLoginAndWelcomeBannerResponseParamGetLoginBannerText(param));
    if (const auto *welcome = KcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(param);
        welcome != nullptr) {
        kcsoap_session::Copy(request->welcomeBannerText, KcsoapWelcomeBannerContentParamGetWelcomeBannerText(welcome));
        kcsoap_session::Copy(request->passwordExpiryDate,
                             KcsoapWelcomeBannerContentParamGetWelcomeBannerPasswordExpiryDate(welcome));
        request->loginAttemptCount = 0;
        const KelVector<KcsoapLoginAttemptParam> *list = KcsoapWelcomeBannerContentParamGetLoginAttemptConst(welcome);
        constexpr KelInt32 kCapacity = sizeof request->loginAttempts / sizeof request->loginAttempts[0];
        for (const KcsoapLoginAttemptParam *a = list != nullptr ? list->begin : nullptr;
             a != nullptr && a != list->end && request->loginAttemptCount < kCapacity; ++a) {
            AppKcsoapLoginAttempt_ *out = &request->loginAttempts[request->loginAttemptCount++];
            kcsoap_session::Copy(out->result, KcsoapLoginAttemptParamGetResult(a));
            kcsoap_session::Copy(out->sourceIpAddress, KcsoapLoginAttemptParamGetSourceIPAddress(a));
            kcsoap_session::Copy(out->attemptTime, KcsoapLoginAttemptParamGetAttemptTime(a));
        }
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapUpdatePasswordRequest(AppKcsoap_ *client, RequestUpdatePassword_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER, nullptr, true, "<user:UpdatePasswordRequest>");
    AppKcsoapEnvelopeChild(w, "<user:password>", request->password, "</user:password>");
    kcsoap_session::EndAfter(w, " ", "</user:UpdatePasswordRequest>");
    return AppKcsoapOkAnswer(&call, "UpdatePassword", "UpdatePasswordRequest", &request->resultCode,
                             KcsoapResponsesGetUpdatePasswordResponse, "KcsoapResponsesGetUpdatePasswordResponse",
                             KcsoapUpdatePasswordResponseParamGetOK);
}

KelInt32 AppKcsoapGetUserNameRequest(AppKcsoap_ *client, RequestGetUserName_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    const bool cac = request->loginType == APP_KCSOAP_LOGIN_CAC;
    kcsoap_session::Empty(call.Writer(), cac ? SOAP_BEGIN_CAC : SOAP_BEGIN_USER, client->wsdlVersion, false,
                          cac ? "<cac:GetUserNameRequest>" : "<user:GetUserNameRequest>", "  ",
                          cac ? "</cac:GetUserNameRequest>" : "</user:GetUserNameRequest>");
    KelInt32 outcome = 0;
    const auto *param =
        AppKcsoapAnswer(&call, "GetUserName", "GetUserNameRequest", &request->resultCode, nullptr,
                        KcsoapResponsesGetGetUserNameResponse, "KcsoapResponsesGetUserNameResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    kcsoap_session::CopyPresent(request->realUserName, KcsoapGetUserNameResponseParamGetRealUserName(param));
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapGetPortalPrefixRequest(AppKcsoap_ *client, RequestGetPortalPrefix_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_session::Empty(call.Writer(), SOAP_BEGIN_USER_V1, nullptr, false, "<v1:PortalPrefixRequest>", "  ",
                          "</v1:PortalPrefixRequest>");
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "GetPortalPrefix", "GetPortalPrefixRequest", &request->resultCode,
                                        &request->faultKind, KcsoapResponsesGetPortalPrefixResponse,
                                        "KcsoapResponsesGetGetPortalPrefixResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    kcsoap_session::CopyPresent(request->portalPrefix, KcsoapPortalPrefixResponseParamGetPortalPrefix(param));
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapSetEndpointDetails(AppKcsoap_ *client, RequestSetEndpointDetails_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    const bool guest = kcsoap_session::GuestPath(client);
    const char *p = guest ? "gues" : "user";
    auto tag = [p](char (&out)[48], const char *name, bool end) {
        std::snprintf(out, sizeof out, "<%s%s:%s>", end ? "/" : "", p, name);
    };
    char begin[48];
    char end[48];
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    if (guest) {
        AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_GUEST, nullptr, false, "<gues:SetEndpointDetailsRequest>");
        char guestId[16];
        std::snprintf(guestId, sizeof guestId, "%d", static_cast<int>(request->guestId));
        AppKcsoapEnvelopeChild(w, "<gues:guestID>", guestId, "</gues:guestID>");
        AppKcsoapEnvelopeChild(w, "<gues:EID>", request->eid, "</gues:EID>");
    } else {
        AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER, client->wsdlVersion, false, "<user:SetEndpointDetailsRequest>");
        AppKcsoapEnvelopeChild(w, "<user:EID>", request->eid, "</user:EID>");
    }
    if (client->endpointDetailsStatus != 0) {
        tag(begin, "EndpointFeature", false);
        AppKcsoapEnvelopeLine(w, begin);
        tag(begin, "feature", false);
        tag(end, "feature", true);
        kcsoap_session::FlushChild(w, begin, "LectureMode", end);
        tag(begin, "enable", false);
        tag(end, "enable", true);
        kcsoap_session::FlushChild(w, begin, AppKcsoapIsEndpointfeatureSupported(nullptr) != 0 ? "true" : "false",
                                   end);
        tag(end, "EndpointFeature", true);
        AppKcsoapEnvelopeLine(w, end);
    }
    if (client->cdrVersion == 2) {
        char model[3 * sizeof request->deviceModel + 1];
        if (guest) {
            KelStrLCpy(model, request->deviceModel, sizeof model);
        } else {
            EncodeSpecialCharacters(request->deviceModel, model);
        }
        const struct {
            const char *name;
            const char *value;
        } children[] = {{"applicationName", request->applicationName},
                        {"applicationVersion", request->applicationVersion},
                        {"applicationOs", request->applicationOs},
                        {"deviceModel", model}};
        for (const auto &child : children) {
            if (child.value[0] != '\0') {
                tag(begin, child.name, false);
                tag(end, child.name, true);
                kcsoap_session::FlushChild(w, begin, child.value, end);
            }
        }
    }
    AppKcsoapEnvelopeEnd(w, guest ? "</gues:SetEndpointDetailsRequest>" : "</user:SetEndpointDetailsRequest>");
    KelInt32 outcome = 0;
    const KcsoapResponses *responses = nullptr;
    if (!AppKcsoapExchangeFull(&call, "SetEndpointDetails", "SetEndpointDetails", &request->resultCode,
                               &request->faultKind, true, &outcome, &responses)) {
        return outcome;
    }
    const auto *param = AppKcsoapElement(responses, KcsoapResponsesGetSetEndpointDetailsResponse,
                                         "KcsoapResponsesGetSetEndpointDetailsResponse", "SetEndpointDetails");
    return param != nullptr ? AppKcsoapOkRequired(param, KcsoapSetEndpointDetailsResponseParamGetOK,
                                                  "SetEndpointDetails", &request->resultCode)
                            : KCSOAP_ERROR_PARSE;
}

KelInt32 AppKcsoapLogoutAllOtherSessionsRequest(AppKcsoap_ *client, RequestLogoutAllOtherSessions_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_session::Empty(call.Writer(), SOAP_BEGIN_USER_V1, nullptr, false, "<v1:LogoutAllOtherSessionsRequest>",
                          "  ", "</v1:LogoutAllOtherSessionsRequest>");
    return AppKcsoapOkAnswer(&call, "LogoutAllOtherSessions", "LogoutAllOtherSessionsRequest", &request->resultCode,
                             KcsoapResponsesGetLogoutAllOtherSessionsResponse,
                             "KcsoapResponsesGetLogoutAllOtherSessionsResponse",
                             KcsoapLogoutAllOtherSessionsResponseParamGetOK);
}

KelInt32 AppKcsoapGetChangePasswordHtmlUrlWithTokenRequest(AppKcsoap_ *client,
                                                           RequestGetChangePasswordHtmlUrlWithToken_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_session::Empty(call.Writer(), SOAP_BEGIN_USER_V1, nullptr, true,
                          "<v1:GetChangePasswordHtmlUrlWithTokenRequest>", "",
                          "</v1:GetChangePasswordHtmlUrlWithTokenRequest>");
    KelInt32 outcome = 0;
    const auto *param =
        AppKcsoapAnswer(&call, "GetChangePasswordHtmlUrlWithToken", "GetChangePasswordHtmlUrlWithTokenRequest",
                        &request->resultCode, nullptr, KcsoapResponsesGetGetChangePasswordHtmlUrlWithTokenResponse,
                        "KcsoapResponsesGetGetChangePasswordHtmlUrlWithTokenResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    const char *url = KcsoapGetChangePasswordHtmlUrlWithTokenResponseParamGetChangePasswordHtmlUrlWithToken(param);
    if (url == nullptr) {
        return AppKcsoapParseFailed(nullptr, "GetChangePasswordHtmlUrlWithToken");
    }
    if (KelStringConstructCStr(&request->changePasswordUrl, url, client->allocator) == nullptr) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "%s", "KelStringConstructCStr() returned error!");
        return KCSOAP_ERROR_LOCAL;
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapLoginTypeRequest(AppKcsoap_ *client, RequestLoginType_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_session::Empty(call.Writer(), SOAP_BEGIN_GENERAL, nullptr, false, "<gen:LogInTypeRequest>", " ",
                          "</gen:LogInTypeRequest>");
    KelInt32 outcome = 0;
    const KcsoapResponses *responses = nullptr;
    if (!kcsoap_session::ExchangeRedirected(&call, client, "GetLoginTypeHCAnonymous", "LogInTypeRequest",
                                            &request->resultCode, request->redirectUrl, &outcome, &responses)) {
        return outcome;
    }
    const auto *param = AppKcsoapElement(responses, KcsoapResponsesGetLogInTypeResponse,
                                         "KcsoapResponsesGetLogInTypeResponse", "GetLoginType");
    if (param == nullptr) {
        return KCSOAP_ERROR_PARSE;
    }
    const KcsoapLogInType *type = KcsoapLogInTypeResponseParamGetLogInType(param);
    const char *name = type != nullptr ? KcsoapLogInTypeToCStr(*type) : "";
    request->loginType = std::strcmp(name, "CAC") == 0                      ? APP_KCSOAP_LOGIN_CAC
                         : std::strcmp(name, "SAML_BROWSER") == 0           ? APP_KCSOAP_LOGIN_SAML_BROWSER
                         : std::strcmp(name, "FACEBOOK_OAUTH2_CLIENT") == 0 ? APP_KCSOAP_LOGIN_FACEBOOK_OAUTH2_CLIENT
                                                                            : APP_KCSOAP_LOGIN_PORTAL;
    kcsoap_session::CopyPresent(request->url, KcsoapLogInTypeResponseParamGetUrl(param));
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}
