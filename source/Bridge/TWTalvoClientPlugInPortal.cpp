// Portal requests of the login window: the portal's sign-in type and the
// forgot-password page, answered from the portal's SOAP results.
#include <string.h>

#include <QCoreApplication>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Login/TWForgotPasswordLink.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseControlMeeting.h"
#include "source/Requests/TWRequestResponseGetAttendeesList.h"
#include "source/Requests/TWRequestResponseGetChangePasswordHtmlUrl.h"
#include "source/Requests/TWRequestResponsePortalType.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {

QString ForgotPasswordText() {
    const QString text = QCoreApplication::translate("QTTW", "APP_STRINGS_CASWNT_FORGOT_PASSWORD");
    return text == "APP_STRINGS_CASWNT_FORGOT_PASSWORD" ? QString("Forgot your password?") : text;
}

// The older portals' page: only an http or https portal address becomes a link.
QString GetLegacyResetPortalUrl(const QString &portalAddress) {
    return TWPortalPageLink(portalAddress, "flex.html", ForgotPasswordText());
}

template <typename Record>
Record PortalRecordFrom(const QByteArray &bytes) {
    Record record;
    memset(&record, 0, sizeof record);
    memcpy(&record, bytes.constData(), qMin(static_cast<size_t>(bytes.size()), sizeof record));
    return record;
}

}  // namespace

bool TWTalvoClientPlugIn::SendSoapPortalRequest(uint32_t type, const QString &portalAddress) {
    TWKCSoapPortalRequest_ record;
    memset(&record, 0, sizeof record);
    record.type = type;
    record.requestId = TWApplication::GetNextID();
    TW_RECORD_PUT(record.portalAddress, portalAddress);
    return TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record);
}

void TWTalvoClientPlugIn::HandleGetPortalType(TWRequestResponsePortalType *request) { GetPortalType(request, true); }

void TWTalvoClientPlugIn::GetPortalType(TWRequestResponsePortalType *request, bool answer) {
    if (request == nullptr) {
        return;
    }
    loginTypeRequestedByUi_ = answer;
    const QString portal = request->portalAddress;
    delete request;
    if (!SendSoapPortalRequest(TW_KCSOAP_GET_LOGIN_TYPE, portal)) {
        TW_LOG(TW_LOG_WARNING, "TalvoClientPrivateSoapInEventGetLoginType  : Failed  - may be old portal");
    }
}

void TWTalvoClientPlugIn::OnHandleLoginType(const QByteArray &bytes) {
    const auto record = PortalRecordFrom<TWKCSoapLoginType_>(bytes);
    auto *response = new TWRequestResponsePortalType();
    const bool answer = loginTypeRequestedByUi_;
    loginTypeRequestedByUi_ = false;
    response->portalType = 1;
    response->loginUrl = TW_RECORD_GET(record.loginUrl);
    if (record.header.error != 0) {
        TW_LOG(TW_LOG_INFO, "PortalLogintype = defaulting to LoginTypePortal");
    } else {
        TW_LOG(TW_LOG_INFO, QString("PortalLogintype = (%1) ").arg(record.loginType));
        response->portalType = TWEnumConvertor::GetFePortalType(record.loginType);
    }
    if (answer) {
        SendResponse(response);
        return;
    }
    uint32_t loginType = record.loginType;
    SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, &loginType, sizeof loginType, 0);
    delete response;
}

void TWTalvoClientPlugIn::HandleGetChangePasswdUrl(TWRequestResponseGetChangePasswordHtmlUrl *request) {
    if (request == nullptr) {
        return;
    }
    if (request->command == 1) {
        HandleGetResetPasswordUrl(request);
    } else if (request->command == 0) {
        HandleGetModeratorUrl(request);
    } else {
        delete request;  // no such page: nothing to answer
    }
}

void TWTalvoClientPlugIn::HandleGetResetPasswordUrl(TWRequestResponseGetChangePasswordHtmlUrl *request) {
    SetPendingChangePasswordHtmlUrl(std::make_shared<TWRequestResponseGetChangePasswordHtmlUrl>(*request));
    if (SendSoapPortalRequest(TW_KCSOAP_GET_PORTAL_FEATURES_ANONYMOUS, request->portalAddress)) {
        TW_LOG(TW_LOG_DEBUG, "waiting for TALVO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS");
        delete request;
        return;
    }
    TW_LOG(TW_LOG_WARNING, "TALVO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS  : Failed  - may be old portal");
    SetPendingChangePasswordHtmlUrl(nullptr);
    request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    request->link = GetLegacyResetPortalUrl(request->portalAddress);
    SendResponse(request);
}

void TWTalvoClientPlugIn::HandleGetModeratorUrl(TWRequestResponseGetChangePasswordHtmlUrl *request) {
    if (SendSoapRequest(TW_KCSOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN, TWApplication::GetNextID())) {
        TW_LOG(TW_LOG_DEBUG, "request made = GetChangePasswordHtmlUrlWithToken ");
    } else {
        TW_LOG(TW_LOG_WARNING, "GetChangePasswordHtmlUrlWithToken  : Failed ");
    }
    delete request;
}

void TWTalvoClientPlugIn::OnHandleAnonymousPortalFeatures(const QByteArray &bytes) {
    const std::shared_ptr<TWRequestResponseGetChangePasswordHtmlUrl> pending = GetPendingChangePasswordHtmlUrl();
    if (pending == nullptr) {
        TW_LOG(TW_LOG_WARNING, "uninitiated AnonymousPortalFeatures");
        return;
    }
    const auto record = PortalRecordFrom<TWKCSoapPortalFeatures_>(bytes);
    auto *response = new TWRequestResponseGetChangePasswordHtmlUrl(*pending);
    response->link = GetLegacyResetPortalUrl(pending->portalAddress);
    if (record.header.error == 0) {
        TW_LOG(TW_LOG_INFO, "Portal supports AnonymousPortalFeatures request");
        TW_LOG(TW_LOG_INFO, "Success calling portalfeatures");
        const size_t offset = offsetof(TWKCSoapPortalFeatures_, entries);
        const size_t held = static_cast<size_t>(bytes.size()) > offset
                                ? (static_cast<size_t>(bytes.size()) - offset) / sizeof(TWKCSoapPortalFeature_)
                                : 0;
        const size_t count = qMin<size_t>(qMin<size_t>(record.count, kTWKCSoapMaxPortalFeatures), held);
        const uint32_t htmlChangePassword = TWEnumConvertor::GetPortalFeatureString(7);
        bool html5 = true;  // absent: the newer page
        for (size_t i = 0; i < count; ++i) {
            if (record.entries[i].feature == htmlChangePassword) {
                html5 = record.entries[i].enabled == 1;
                break;
            }
        }
        if (html5) {
            TW_LOG(TW_LOG_INFO, "Portal supports html5 forgot password link");
            response->link = TWForgotPasswordLink(pending->portalAddress, ForgotPasswordText());
        }
    }
    response->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    SetPendingChangePasswordHtmlUrl(nullptr);
    SendResponse(response);
}

void TWTalvoClientPlugIn::SetPendingChangePasswordHtmlUrl(
    std::shared_ptr<TWRequestResponseGetChangePasswordHtmlUrl> request) {
    QWriteLocker lock(&changePasswordLock_);
    pendingChangePassword_ = std::move(request);
}

std::shared_ptr<TWRequestResponseGetChangePasswordHtmlUrl> TWTalvoClientPlugIn::GetPendingChangePasswordHtmlUrl()
    const {
    QReadLocker lock(&changePasswordLock_);
    return pendingChangePassword_;
}

bool TWTalvoClientPlugIn::SendSoapParticipantRequest(uint32_t type, const QString &participantId) {
    TWKCSoapParticipantRequest_ record;
    memset(&record, 0, sizeof record);
    record.type = type;
    record.requestId = TWApplication::GetNextID();
    TW_RECORD_PUT(record.conferenceId, GetCurrentConferenceId());
    TW_RECORD_PUT(record.participantId, participantId);
    return TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record);
}

void TWTalvoClientPlugIn::HandleControlMeetingRequest(TWRequestResponseControlMeeting *request) {
    if (request == nullptr) {
        return;
    }
    // The attendee list is asked for again whatever the outcome, so that
    // the list shows the participants as the portal now has them.
    auto *refresh = new TWRequestResponseGetAttendeesList();
    if (request->participantId.isEmpty()) {
        TW_LOG(TW_LOG_WARNING, "Failed request - participantId is empty");
        request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    } else if (GetCurrentConferenceId().isEmpty()) {
        TW_LOG(TW_LOG_WARNING, "Failed request - conferenceEntityId empty");
        request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    } else {
        switch (request->action) {
        case 0:
        case 1:
            HandleControlMeetingMuteParticipant(request);
            break;
        case 2:
        case 3:
            HandleControlMeetingMuteVideoParticipant(request);
            break;
        case 4:
            HandleControlMeetingDisconnectParticipant(request);
            break;
        default:
            break;
        }
    }
    SendResponse(request);
    HandleGetAttendeesListRequest(refresh);
}

bool TWTalvoClientPlugIn::ControlMeetingSend(TWRequestResponseControlMeeting *request, uint32_t type,
                                             const QString &word) {
    if (SendSoapParticipantRequest(type, request->participantId)) {
        TW_LOG(TW_LOG_DEBUG, "request made = " + word);
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
        return true;
    }
    TW_LOG(TW_LOG_WARNING, word + " : Failed -  participant = " + request->participantId);
    request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    return false;
}

bool TWTalvoClientPlugIn::HandleControlMeetingMuteParticipant(TWRequestResponseControlMeeting *request) {
    const bool mute = request->action == 0;
    return ControlMeetingSend(request, mute ? TW_KCSOAP_MUTE_PARTICIPANT_AUDIO : TW_KCSOAP_UNMUTE_PARTICIPANT_AUDIO,
                              mute ? "mute" : "unmute");
}

bool TWTalvoClientPlugIn::HandleControlMeetingMuteVideoParticipant(TWRequestResponseControlMeeting *request) {
    const bool mute = request->action == 2;
    return ControlMeetingSend(request, mute ? TW_KCSOAP_STOP_PARTICIPANT_VIDEO : TW_KCSOAP_START_PARTICIPANT_VIDEO,
                              mute ? "mute" : "unmute");
}

bool TWTalvoClientPlugIn::HandleControlMeetingDisconnectParticipant(TWRequestResponseControlMeeting *request) {
    if (SendSoapParticipantRequest(TW_KCSOAP_DROP_PARTICIPANT, request->participantId)) {
        TW_LOG(TW_LOG_DEBUG, "request made = drop participant");
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
        return true;
    }
    TW_LOG(TW_LOG_WARNING, "Drop aprticipant : Failed -  participant = " + request->participantId);
    request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    return false;
}
