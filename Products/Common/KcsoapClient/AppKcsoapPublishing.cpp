// Room publishing operations. All but the two room-URL ones speak the v1
// dialect; every envelope carries the header line. Values are XML-escaped
// like every other envelope's.
#include "Products/Common/KcsoapClient/AppKcsoapPublishing.h"

#include <cstdio>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Common/KcsoapClient/AppKcsoapCall.h"

namespace kcsoap_publishing {

template <KelSizeT N>
void CopyCut(char (&field)[N], const char *text) {
    KelStrLCpy(field, text != nullptr ? text : "", N);
}

// Begin and end pieces of one request element, e.g. "<v1:X>" and "</v1:X>".
struct Element {
    char begin[64];
    char end[64];
    Element(const char *prefix, const char *name) {
        std::snprintf(begin, sizeof begin, "<%s:%s>", prefix, name);
        std::snprintf(end, sizeof end, "</%s:%s>", prefix, name);
    }
};

void Child(AppKcsoapEnvelopeWriter_ *w, const char *prefix, const char *name, const char *value) {
    const Element e(prefix, name);
    AppKcsoapEnvelopeChild(w, e.begin, value, e.end);
}

// The end piece on its own line after one blank.
void IndentedEnd(AppKcsoapEnvelopeWriter_ *w, const char *end) {
    w->ok = w->ok && KelStringAppendChar(w->out, ' ') != nullptr;
    AppKcsoapEnvelopeLine(w, end);
    AppKcsoapEnvelopeClose(w);
}

// The room-id line (none for a null roomId), then the end piece; pin: a PIN line too.
void RoomEnvelope(AppKcsoapEnvelopeWriter_ *w, bool user, const char *name, const char *roomId, const char *pin) {
    const char *prefix = user ? "user" : "v1";
    const Element e(prefix, name);
    AppKcsoapEnvelopeBegin(w, user ? SOAP_BEGIN_USER : SOAP_BEGIN_USER_V1, nullptr, true, e.begin);
    if (roomId == nullptr) {
        AppKcsoapEnvelopeEnd(w, e.end);
        return;
    }
    Child(w, prefix, "roomID", roomId);
    if (pin != nullptr) {
        Child(w, prefix, "PIN", pin);
    }
    IndentedEnd(w, e.end);
}

// An operation on a room answered with OK "OK".
template <typename Request, typename Param>
KelInt32 OkOperation(AppKcsoap_ *client, Request *request, const char *pin, bool user, const char *element,
                     const char *name, const char *action, const Param *(*get)(const KcsoapResponses *),
                     const char *getterName, const char *(*ok)(const Param *)) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    RoomEnvelope(call.Writer(), user, element, request->roomId, pin);
    return AppKcsoapOkAnswer(&call, name, action, &request->resultCode, get, getterName, ok);
}

}  // namespace kcsoap_publishing

KelInt32 AppKcsoapAccessOptionCode(KelUint index) {
    static constexpr KelInt32 kCodes[] = {APP_KCSOAP_ACCESS_DIAL_IN_NUMBER, APP_KCSOAP_ACCESS_PIN,
                                          APP_KCSOAP_ACCESS_ROOM_URL, APP_KCSOAP_ACCESS_EXTENSION};
    return index < 4 ? kCodes[index] : APP_KCSOAP_ACCESS_OTHER;
}

KelInt32 AppKcsoapCreateWebcastUrlRequest(AppKcsoap_ *client, RequestCreateWebcastUrl_ *request) {
    return kcsoap_publishing::OkOperation(client, request, nullptr, false, "CreateWebcastURLRequest",
                                          "CreateWebcastUrl", "CreateWebcastURLRequest",
                                          KcsoapResponsesGetCreateWebcastURLResponse,
                                          "KcsoapResponsesGetCreateWebcastURLResponse",
                                          KcsoapCreateWebcastURLResponseParamGetOK);
}

KelInt32 AppKcsoapRemoveWebcastUrlRequest(AppKcsoap_ *client, RequestRemoveWebcastUrl_ *request) {
    return kcsoap_publishing::OkOperation(client, request, nullptr, false, "RemoveWebcastURLRequest",
                                          "RemoveWebcastUrl", "RemoveWebcastURLRequest",
                                          KcsoapResponsesGetRemoveWebcastURLResponse,
                                          "KcsoapResponsesGetRemoveWebcastURLResponse",
                                          KcsoapRemoveWebcastURLResponseParamGetOK);
}

KelInt32 AppKcsoapCreateWebcastPinRequest(AppKcsoap_ *client, RequestCreateWebcastPin_ *request) {
    return kcsoap_publishing::OkOperation(client, request, request->pin, false, "CreateWebcastPINRequest",
                                          "CreateWebcastPin", "CreateWebcastPINRequest",
                                          KcsoapResponsesGetCreateWebcastPINResponse,
                                          "KcsoapResponsesGetCreateWebcastPINResponse",
                                          KcsoapCreateWebcastPINResponseParamGetOK);
}

KelInt32 AppKcsoapRemoveWebcastPinRequest(AppKcsoap_ *client, RequestRemoveWebcastPin_ *request) {
    return kcsoap_publishing::OkOperation(client, request, nullptr, false, "RemoveWebcastPINRequest",
                                          "RemoveWebcastPin", "RemoveWebcastPINRequest",
                                          KcsoapResponsesGetRemoveWebcastPINResponse,
                                          "KcsoapResponsesGetRemoveWebcastPINResponse",
                                          KcsoapRemoveWebcastPINResponseParamGetOK);
}

KelInt32 AppKcsoapCreateModeratorPinRequest(AppKcsoap_ *client, RequestCreateModeratorPin_ *request) {
    return kcsoap_publishing::OkOperation(client, request, request->pin, false, "CreateModeratorPINRequest",
                                          "CreateModeratorPin", "CreateModeratorPINRequest",
                                          KcsoapResponsesGetCreateModeratorPINResponse,
                                          "KcsoapResponsesGetCreateModeratorPINResponse",
                                          KcsoapCreateModeratorPINResponseParamGetOK);
}

KelInt32 AppKcsoapRemoveModeratorPinRequest(AppKcsoap_ *client, RequestRemoveModeratorPin_ *request) {
    return kcsoap_publishing::OkOperation(client, request, nullptr, false, "RemoveModeratorPINRequest",
                                          "RemoveModeratorPin", "RemoveModeratorPINRequest",
                                          KcsoapResponsesGetRemoveModeratorPINResponse,
                                          "KcsoapResponsesGetRemoveModeratorPINResponse",
                                          KcsoapRemoveModeratorPINResponseParamGetOK);
}

KelInt32 AppKcsoapCreateRoomUrlRequest(AppKcsoap_ *client, RequestCreateRoomUrl_ *request) {
    return kcsoap_publishing::OkOperation(client, request, nullptr, true, "CreateRoomURLRequest", "CreateRoomUrl",
                                          "CreateRoomURLRequest", KcsoapResponsesGetCreateRoomURLResponse,
                                          "KcsoapResponsesGetCreateRoomURLResponse",
                                          KcsoapCreateRoomURLResponseParamGetOK);
}

KelInt32 AppKcsoapRemoveRoomUrlRequest(AppKcsoap_ *client, RequestRemoveRoomUrl_ *request) {
    return kcsoap_publishing::OkOperation(client, request, nullptr, true, "RemoveRoomURLRequest", "RemoveRoomUrl",
                                          "RemoveRoomURLRequest", KcsoapResponsesGetRemoveRoomURLResponse, nullptr,
                                          KcsoapRemoveRoomURLResponseParamGetOK);
}

KelInt32 AppKcsoapGetWebcastUrlRequest(AppKcsoap_ *client, RequestGetWebcastUrl_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_publishing::RoomEnvelope(call.Writer(), false, "GetWebcastURLRequest", request->roomId, nullptr);
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "GetWebcastUrl", "GetWebcastURLRequest", &request->resultCode, nullptr,
                                        KcsoapResponsesGetGetWebcastURLResponse,
                                        "KcsoapResponsesGetGetWebcastURLResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    const char *url = KcsoapGetWebcastURLResponseParamGetWebCastURL(param);
    if (url == nullptr) {
        return AppKcsoapParseFailed(nullptr, "GetWebcastUrl");
    }
    if (KelStringConstructCStr(&request->webcastUrl, url, client->allocator) == nullptr) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "%s", "KelStringConstructCStr() returned error!");
        return KCSOAP_ERROR_LOCAL;
    }
    const KelBool *hasPin = KcsoapGetWebcastURLResponseParamGetHasWebCastPIN(param);
    request->hasWebcastPin = hasPin != nullptr && *hasPin ? 1 : 0;
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

// The exchange's own statuses stay in the record (a failed exchange is not
// shown as a good one); a failed exchange or refusal still returns 2001.
KelInt32 AppKcsoapGetModeratorURLRequest(AppKcsoap_ *client, RequestGetModeratorUrl_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_publishing::RoomEnvelope(call.Writer(), false, "GetModeratorURLWithTokenRequest", request->roomId,
                                    nullptr);
    if (!call.Writer()->ok) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "%s", "GenerateGetModeratorURLWithTokenRequestHC() returned error!");
        return KCSOAP_ERROR_LOCAL;
    }
    call.Post("GetModeratorURLWithTokenRequest");
    const KcsoapResponses *responses = call.Parse();
    if (responses == nullptr) {
        return AppKcsoapParseFailed(nullptr, "GetModeratorURLWithToken");
    }
    const auto *param = AppKcsoapElement(responses, KcsoapResponsesGetGetModeratorURLWithTokenResponse,
                                         "KcsoapResponsesGetGetModeratorURLWithTokenResponse",
                                         "GetModeratorURLWithToken");
    if (param == nullptr) {
        return KCSOAP_ERROR_PARSE;
    }
    kcsoap_publishing::CopyCut(request->moderatorUrl, KcsoapGetModeratorURLWithTokenResponseParamGetModeratorURL(param));
    const KelBool *hasPin = KcsoapGetModeratorURLWithTokenResponseParamGetHasModeratorPIN(param);
    request->hasModeratorPin = hasPin != nullptr && *hasPin ? 1 : 0;
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapCreateScheduledRoomRequest(AppKcsoap_ *client, RequestCreateScheduledRoom_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    // The request's begin piece and setPIN share a line; a line of one blank follows.
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeLine(w, XML_BEGIN);
    AppKcsoapEnvelopeLine(w, SOAP_BEGIN_USER_V1);
    AppKcsoapEnvelopeLine(w, SOAP_HEADER_TAG);
    AppKcsoapEnvelopeLine(w, SOAP_BODY_BEGIN);
    AppKcsoapEnvelopeLine(w, request->setPin == 1 ? "<v1:CreateScheduledRoomRequest>  <v1:setPIN>true</v1:setPIN>"
                                                  : "<v1:CreateScheduledRoomRequest>  <v1:setPIN>false</v1:setPIN>");
    AppKcsoapEnvelopeLine(w, " ");
    AppKcsoapEnvelopeEnd(w, "</v1:CreateScheduledRoomRequest>");
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "CreateScheduledRoom", "CreateScheduledRoomRequest",
                                        &request->resultCode, nullptr, KcsoapResponsesGetCreateScheduledRoomResponse,
                                        "KcsoapResponsesGetCreateScheduledRoomResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    using kcsoap_publishing::CopyCut;
    CopyCut(request->extension, KcsoapCreateScheduledRoomResponseParamGetExtension(param));
    CopyCut(request->pin, KcsoapCreateScheduledRoomResponseParamGetPin(param));
    CopyCut(request->inviteContent, KcsoapCreateScheduledRoomResponseParamGetInviteContent(param));
    CopyCut(request->roomUrl, KcsoapCreateScheduledRoomResponseParamGetRoomURL(param));
    CopyCut(request->inviteSubject, KcsoapCreateScheduledRoomResponseParamGetInviteSubject(param));
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapGetInviteContentRequest(AppKcsoap_ *client, RequestGetInviteContent_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_publishing::RoomEnvelope(call.Writer(), false, "GetInviteContentRequest",
                                    request->roomId[0] != '\0' ? request->roomId : nullptr, nullptr);
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "GetInviteContent", "GetInviteContentRequest", &request->resultCode,
                                        nullptr, KcsoapResponsesGetGetInviteContentResponse,
                                        "KcsoapResponsesGetInviteContentResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    kcsoap_publishing::CopyCut(request->content, KcsoapGetInviteContentResponseParamGetContent(param));
    kcsoap_publishing::CopyCut(request->subject, KcsoapGetInviteContentResponseParamGetSubject(param));
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapGetRoomAccessOptionsRequest(AppKcsoap_ *client, RequestGetRoomAccessOptions_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    kcsoap_publishing::RoomEnvelope(call.Writer(), false, "RoomAccessOptionsRequest",
                                    request->roomId[0] != '\0' ? request->roomId : nullptr, nullptr);
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "GetRoomAccessOptions", "GetRoomAccessOptionsRequest",
                                        &request->resultCode, nullptr, KcsoapResponsesGetRoomAccessOptionsResponse,
                                        "KcsoapResponsesGetGetRoomAccessOptionsResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    request->optionCount = 0;
    const KelVector<KcsoapRoomAccessOptionsParam> *list = KcsoapRoomAccessOptionsResponseParamGetRoomAccessOptionConst(param);
    constexpr KelInt32 kCapacity = sizeof request->options / sizeof request->options[0];
    for (const KcsoapRoomAccessOptionsParam *o = list != nullptr ? list->begin : nullptr;
         o != nullptr && o != list->end && request->optionCount < kCapacity; ++o) {
        AppKcsoapRoomAccessOption_ *out = &request->options[request->optionCount++];
        const KcsoapAccessOptionName *name = KcsoapRoomAccessOptionsParamGetAccessOption(o);
        out->option = AppKcsoapAccessOptionCode(name != nullptr ? *name : 4);
        kcsoap_publishing::CopyCut(out->value, KcsoapRoomAccessOptionsParamGetValue(o));
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}
