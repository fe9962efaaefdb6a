// In-conference control operations. Every envelope speaks the v1 dialect
// (a guest's hand: the guest one); values are XML-escaped.
#include "Products/Common/KcsoapClient/AppKcsoapConference.h"

#include <cstdio>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Common/KcsoapClient/AppKcsoapCall.h"

namespace kcsoap_conference {

struct Tags {
    char begin[64];
    char end[64];
    Tags(const char *prefix, const char *name) {
        std::snprintf(begin, sizeof begin, "<%s:%s>", prefix, name);
        std::snprintf(end, sizeof end, "</%s:%s>", prefix, name);
    }
};

void Child(AppKcsoapEnvelopeWriter_ *w, const char *name, const char *value) {
    const Tags t("v1", name);
    AppKcsoapEnvelopeChild(w, t.begin, value, t.end);
}

void ChildNumber(AppKcsoapEnvelopeWriter_ *w, const char *name, KelInt32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    Child(w, name, text);
}

// The moderator PIN line (no leading blank), only for a PIN.
void ModeratorPin(AppKcsoapEnvelopeWriter_ *w, const char *pin) {
    if (pin[0] != '\0') {
        w->ok = w->ok && KelStringAppendCStr(w->out, "<v1:moderatorPIN>") != nullptr &&
                AppKcsoapAppendXmlEscaped(w->out, pin) &&
                KelStringAppendCStr(w->out, "</v1:moderatorPIN>\n") != nullptr;
    }
}

void Indented(AppKcsoapEnvelopeWriter_ *w, const char *indent, const char *end) {
    w->ok = w->ok && KelStringAppendCStr(w->out, indent) != nullptr;
    AppKcsoapEnvelopeEnd(w, end);
}

// The operations that read whatever came back: the record keeps the
// exchange's own statuses; no usable answer element returns 2001.
template <typename Param>
const Param *Unchecked(AppKcsoapCall_ *call, const char *name, const char *action,
                       const Param *(*get)(const KcsoapResponses *), const char *getterName, KelInt32 *outcome) {
    if (!call->Writer()->ok) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "Generate%sRequestHC() returned error!", name);
        *outcome = KCSOAP_ERROR_LOCAL;
        return nullptr;
    }
    call->Post(action);
    const KcsoapResponses *responses = call->Parse();
    if (responses == nullptr) {
        *outcome = AppKcsoapParseFailed(nullptr, name);
        return nullptr;
    }
    const Param *param = AppKcsoapElement(responses, get, getterName, name);
    *outcome = param != nullptr ? 0 : KCSOAP_ERROR_PARSE;
    return param;
}

template <typename Param>
KelInt32 Media(AppKcsoap_ *client, RequestParticipantMedia_ *request, const char *name, const char *element,
               const Param *(*get)(const KcsoapResponses *), const char *getterName,
               const char *(*ok)(const Param *)) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapRequestHead_ head{request->requestType, request->reserved, 0, 0};
    KelInt32 outcome = KCSOAP_ERROR_LOCAL;
    {
        AppKcsoapCall_ call(client, &head);
        if (call.Ready()) {
            const Tags t("v1", element);
            AppKcsoapEnvelopeWriter_ *w = call.Writer();
            AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER_V1, nullptr, true, t.begin);
            Child(w, "conferenceID", request->conferenceId);
            Child(w, "participantID", request->participantId);
            Indented(w, "  ", t.end);
            outcome = AppKcsoapOkAnswer(&call, name, element, &request->resultCode, get, getterName, ok);
        }
    }
    request->pluginStatus = head.pluginStatus;
    request->httpStatus = head.httpStatus;
    return outcome;
}

template <typename Param>
KelInt32 Recorder(AppKcsoap_ *client, RequestRecorder_ *request, const char *name, const char *element,
                  const Param *(*get)(const KcsoapResponses *), const char *getterName) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    const Tags t("v1", element);
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER_V1, nullptr, true, t.begin);
    Child(w, "conferenceID", request->conferenceId);
    ChildNumber(w, "recorderID", request->recorderId);
    ModeratorPin(w, request->moderatorPin);
    AppKcsoapEnvelopeEnd(w, t.end);
    KelInt32 outcome = 0;
    if (Unchecked(&call, name, element, get, getterName, &outcome) != nullptr) {
        request->resultCode = APP_KCSOAP_RESULT_OK;
    }
    return outcome;
}

template <typename Request, typename Param>
KelInt32 ConferenceAll(AppKcsoap_ *client, Request *request, const KelUint8 *muteState, const char *name,
                       const char *element, const Param *(*get)(const KcsoapResponses *), const char *getterName,
                       const char *(*ok)(const Param *)) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    const Tags t("v1", element);
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER_V1, nullptr, true, t.begin);
    Child(w, "conferenceID", request->conferenceId);
    if (muteState != nullptr) {
        Child(w, "muteState", *muteState == 1 ? "true" : "false");
    }
    ModeratorPin(w, request->moderatorPin);
    AppKcsoapEnvelopeEnd(w, t.end);
    return AppKcsoapOkAnswer(&call, name, element, &request->resultCode, get, getterName, ok);
}

template <typename Param>
KelInt32 Hand(AppKcsoap_ *client, RequestLectureRaiseHand_ *request, const char *name, const char *element,
              const Param *(*get)(const KcsoapResponses *), const char *getterName) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    const bool guest = std::strstr(client->soapServerPort, "TalvoPortalGuestService") != nullptr;
    const Tags t(guest ? "gues" : "v1", element);
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, guest ? SOAP_BEGIN_GUEST : SOAP_BEGIN_USER_V1, nullptr, false, t.begin);
    if (guest) {
        char id[16];
        std::snprintf(id, sizeof id, "%d", static_cast<int>(request->guestId));
        AppKcsoapEnvelopeChild(w, "<gues:guestID>", id, "</gues:guestID>");
        AppKcsoapEnvelopeChild(w, "<gues:username>", request->userName, "</gues:username>");
        Indented(w, " ", t.end);
    } else {
        Indented(w, "  ", t.end);
    }
    KelInt32 outcome = 0;
    if (Unchecked(&call, name, element, get, getterName, &outcome) != nullptr) {
        request->resultCode = APP_KCSOAP_RESULT_OK;
    }
    return outcome;
}

}  // namespace kcsoap_conference

KelInt32 AppKcsoapMuteAudioRequest(AppKcsoap_ *client, RequestMuteAudio_ *request) {
    return kcsoap_conference::Media(client, request, "MuteAudio", "MuteAudioRequest",
                                    KcsoapResponsesGetMuteAudioResponse, "KcsoapResponsesGetMuteAudioResponse",
                                    KcsoapMuteAudioResponseParamGetOK);
}

KelInt32 AppKcsoapUnmuteAudioRequest(AppKcsoap_ *client, RequestUnmuteAudio_ *request) {
    return kcsoap_conference::Media(client, request, "UnmuteAudio", "UnmuteAudioRequest",
                                    KcsoapResponsesGetUnmuteAudioResponse, "KcsoapResponsesGetUnmuteAudioResponse",
                                    KcsoapUnmuteAudioResponseParamGetOK);
}

KelInt32 AppKcsoapStartVideoRequest(AppKcsoap_ *client, RequestStartVideo_ *request) {
    return kcsoap_conference::Media(client, request, "StartVideo", "StartVideoRequest",
                                    KcsoapResponsesGetStartVideoResponse, "KcsoapResponsesGetStartVideoResponse",
                                    KcsoapStartVideoResponseParamGetOK);
}

KelInt32 AppKcsoapStopVideoRequest(AppKcsoap_ *client, RequestStopVideo_ *request) {
    return kcsoap_conference::Media(client, request, "StopVideo", "StopVideoRequest",
                                    KcsoapResponsesGetStopVideoResponse, "KcsoapResponsesGetStopVideoResponse",
                                    KcsoapStopVideoResponseParamGetOK);
}

KelInt32 AppKcsoapGetConferenceIdRequest(AppKcsoap_ *client, RequestGetConferenceId_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeBegin(call.Writer(), SOAP_BEGIN_USER_V1, nullptr, true, "<v1:GetConferenceIDRequest>");
    AppKcsoapEnvelopeEnd(call.Writer(), "</v1:GetConferenceIDRequest>");
    KelInt32 outcome = 0;
    const auto *param = AppKcsoapAnswer(&call, "GetConferenceID", "GetConferenceIDRequest", &request->resultCode,
                                        nullptr, KcsoapResponsesGetGetConferenceIDResponse,
                                        "KcsoapResponsesGetGetConferenceIDResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    if (const char *id = KcsoapGetConferenceIDResponseParamGetConferenceID(param); id != nullptr) {
        KelStrLCpy(request->conferenceId, id, sizeof request->conferenceId);
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapStartRecordingRequest(AppKcsoap_ *client, RequestStartRecording_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeWriter_ *w = call.Writer();
    AppKcsoapEnvelopeBegin(w, SOAP_BEGIN_USER_V1, nullptr, true, "<v1:StartRecordingRequest>");
    kcsoap_conference::Child(w, "conferenceID", request->conferenceId);
    kcsoap_conference::Child(w, "recorderPrefix", request->recorderPrefix);
    kcsoap_conference::Child(w, "webcast", request->webcast == 1 ? "true" : "false");
    kcsoap_conference::Indented(w, " ", "</v1:StartRecordingRequest>");
    KelInt32 outcome = 0;
    if (kcsoap_conference::Unchecked(&call, "StartRecording", "StartRecordingRequest",
                                     KcsoapResponsesGetStartRecordingResponse,
                                     "KcsoapResponsesGetStartRecordingResponse", &outcome) != nullptr) {
        request->resultCode = APP_KCSOAP_RESULT_OK;
    }
    return outcome;
}

KelInt32 AppKcsoapStopRecordingRequest(AppKcsoap_ *client, RequestStopRecording_ *request) {
    return kcsoap_conference::Recorder(client, request, "StopRecording", "StopRecordingRequest",
                                       KcsoapResponsesGetStopRecordingResponse,
                                       "KcsoapResponsesGetStopRecordingResponse");
}

KelInt32 AppKcsoapPauseRecordingRequest(AppKcsoap_ *client, RequestPauseRecording_ *request) {
    return kcsoap_conference::Recorder(client, request, "PauseRecording", "PauseRecordingRequest",
                                       KcsoapResponsesGetPauseRecordingResponse,
                                       "KcsoapResponsesGetPauseRecordingResponse");
}

KelInt32 AppKcsoapResumeRecordingRequest(AppKcsoap_ *client, RequestResumeRecording_ *request) {
    return kcsoap_conference::Recorder(client, request, "ResumeRecording", "ResumeRecordingRequest",
                                       KcsoapResponsesGetResumeRecordingResponse,
                                       "KcsoapResponsesGetResumeRecordingResponse");
}

KelInt32 AppKcsoapGetRecordingProfilesRequest(AppKcsoap_ *client, RequestGetRecordingProfiles_ *request) {
    request->resultCode = APP_KCSOAP_RESULT_FAILURE;
    AppKcsoapCall_ call(client, &request->head);
    if (!call.Ready()) {
        return KCSOAP_ERROR_LOCAL;
    }
    AppKcsoapEnvelopeBegin(call.Writer(), SOAP_BEGIN_USER_V1, nullptr, true, "<v1:GetRecordingProfilesRequest>");
    AppKcsoapEnvelopeEnd(call.Writer(), "</v1:GetRecordingProfilesRequest>");
    KelInt32 outcome = 0;
    const auto *param = kcsoap_conference::Unchecked(&call, "GetRecordingProfiles", "GetRecordingProfilesRequest",
                                                     KcsoapResponsesGetGetRecordingProfilesResponse,
                                                     "KcsoapResponsesGetGetRecordingProfilesResponse", &outcome);
    if (param == nullptr) {
        return outcome;
    }
    const KelInt *total = KcsoapGetRecordingProfilesResponseParamGetTotal(param);
    request->profileCount = total != nullptr ? static_cast<KelInt32>(*total) : 0;
    if (request->profileCount != 0) {
        request->profileCount = 0;
        const KelVector<KcsoaprecorderParam> *list = KcsoapGetRecordingProfilesResponseParamGetRecorderConst(param);
        constexpr KelInt32 kCapacity = sizeof request->profiles / sizeof request->profiles[0];
        for (const KcsoaprecorderParam *r = list != nullptr ? list->begin : nullptr;
             r != nullptr && r != list->end && request->profileCount < kCapacity; ++r) {
            AppKcsoapRecordingProfile_ *out = &request->profiles[request->profileCount++];
            const char *prefix = KcsoaprecorderParamGetRecorderPrefix(r);
            KelStrLCpy(out->recorderPrefix, prefix != nullptr ? prefix : "", sizeof out->recorderPrefix);
            if (const char *description = KcsoaprecorderParamGetDescription(r); description != nullptr) {
                KelStrLCpy(out->description, description, sizeof out->description);
            }
        }
    }
    request->resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

KelInt32 AppKcsoapLectureRaiseHand(AppKcsoap_ *client, RequestLectureRaiseHand_ *request) {
    return kcsoap_conference::Hand(client, request, "RaiseHand", "RaiseHandRequest",
                                   KcsoapResponsesGetRaiseHandResponse, "KcsoapResponsespSoapRaiseHandResponse");
}

KelInt32 AppKcsoapLectureUnraiseHand(AppKcsoap_ *client, RequestLectureRaiseHand_ *request) {
    return kcsoap_conference::Hand(client, request, "UnraiseHand", "UnraiseHandRequest",
                                   KcsoapResponsesGetUnraiseHandResponse, "KcsoapResponsespSoapUnraiseHandResponse");
}

KelInt32 AppKcsoapDropAllRequest(AppKcsoap_ *client, RequestDropAll_ *request) {
    return kcsoap_conference::ConferenceAll(client, request, nullptr, "DropAll", "disconnectConferenceAllRequest",
                                            KcsoapResponsesGetDisconnectConferenceAllResponse,
                                            "KcsoapResponsesGetDisconnectConferenceAllResponse",
                                            KcsoapdisconnectConferenceAllResponseParamGetOK);
}

KelInt32 AppKcsoapControlAudioServerAllRequest(AppKcsoap_ *client, RequestControlAudioServerAll_ *request) {
    return kcsoap_conference::ConferenceAll(client, request, &request->muteState, "ControlAudioServerAll",
                                            "muteAudioServerAllRequest", KcsoapResponsesGetMuteAudioServerAllResponse,
                                            "KcsoapResponsesGetMuteAudioServerAllResponse",
                                            KcsoapmuteAudioServerAllResponseParamGetOK);
}

KelInt32 AppKcsoapMuteAudioClientAllRequest(AppKcsoap_ *client, RequestMuteAudioClientAll_ *request) {
    return kcsoap_conference::ConferenceAll(client, request, nullptr, "MuteAudioClientAll",
                                            "muteAudioClientAllRequest", KcsoapResponsesGetMuteAudioClientAllResponse,
                                            "KcsoapResponsesGetMuteAudioClientAllResponse",
                                            KcsoapmuteAudioClientAllResponseParamGetOK);
}

KelInt32 AppKcsoapControlPrivacyServerAllRequest(AppKcsoap_ *client, RequestControlPrivacyServerAll_ *request) {
    return kcsoap_conference::ConferenceAll(client, request, &request->muteState, "ControlPrivacyServerAll",
                                            "muteVideoServerAllRequest", KcsoapResponsesGetMuteVideoServerAllResponse,
                                            "KcsoapResponsesGetMuteVideoServerAllResponse",
                                            KcsoapmuteVideoServerAllResponseParamGetOK);
}

KelInt32 AppKcsoapPrivacyOnClientAllRequest(AppKcsoap_ *client, RequestPrivacyOnClientAll_ *request) {
    return kcsoap_conference::ConferenceAll(client, request, nullptr, "PrivacyOnClientAll",
                                            "muteVideoClientAllRequest", KcsoapResponsesGetMuteVideoClientAllResponse,
                                            "KcsoapResponsesGetMuteVideoClientAllResponse",
                                            KcsoapmuteVideoClientAllResponseParamGetOK);
}
