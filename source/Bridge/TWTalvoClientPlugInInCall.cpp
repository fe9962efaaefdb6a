// In-call notices of the client library for the call window: far-end camera
// control of this endpoint's camera, the result of pinning a participant,
// the lecture-mode stages and presenter; the end of the library's work while
// the application quits; and a room link the browser handed over.
#include <stddef.h>
#include <string.h>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseAttendeeConnection.h"
#include "source/Requests/TWRequestResponseAttendeeFecc.h"
#include "source/Requests/TWRequestResponseAttendeeHide.h"
#include "source/Requests/TWRequestResponseGetAttendeesList.h"
#include "source/Requests/TWRequestResponseLecture.h"
#include "source/Requests/TWRequestResponsePin.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

static_assert(sizeof(TalvoClientOutEventControlCamera_) == 520);
static_assert(sizeof(TalvoClientOutEventSetParticipantVideoModeDone_) == 268);
static_assert(sizeof(TalvoClientOutEventFeccStatusUpdate_) == 264);
static_assert(sizeof(TalvoClientOutEventLectureModePresenter_) == 257);
static_assert(sizeof(TalvoClientPrivateOutEventGuestConferenceBeginPrompt_) == 386);

namespace {

// The whole record, or false (logged) when the payload is shorter.
template <typename Record>
bool InCallRecord(uint32_t event, const QByteArray &payload, Record &record) {
    if (static_cast<size_t>(payload.size()) < sizeof record) {
        TW_LOG(TW_LOG_WARNING,
               QString("Out-event %1 dropped: %2 bytes, %3 expected").arg(event).arg(payload.size()).arg(sizeof record));
        return false;
    }
    memcpy(&record, payload.constData(), sizeof record);
    return true;
}

template <size_t N>
QString Ascii(const char (&field)[N]) {
    return QString::fromLatin1(field, static_cast<int>(qstrnlen(field, N)));
}

}  // namespace

void TWTalvoClientPlugIn::HandleAttendeeFeccResponse(uint32_t event, const QByteArray &payload) {
    if (event == TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA) {
        TalvoClientOutEventControlCamera_ record;
        if (!InCallRecord(event, payload, record)) {
            return;
        }
        auto *fecc = new TWRequestResponseAttendeeFecc();
        fecc->participant = Ascii(record.uri);
        fecc->value = TWEnumConvertor::GetCommandEnumFromTalvoCommand(static_cast<int>(record.command));
        SendResponse(fecc);
    } else if (event == TALVO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE) {
        TalvoClientOutEventFeccStatusUpdate_ record;
        if (!InCallRecord(event, payload, record)) {
            return;
        }
        TWRequestResponseAttendeeData *notice = nullptr;
        if (record.reason == 0) {
            notice = new TWRequestResponseAttendeeConnection();
            notice->value = 0;
        } else if (record.reason == 1) {
            notice = new TWRequestResponseAttendeeHide();
            notice->value = 1;
        } else {
            return;
        }
        notice->participant = Ascii(record.uri);
        emit SendPlugInResponse(notice);
    }
}

void TWTalvoClientPlugIn::HandlePinResponse(const QByteArray &payload) {
    TalvoClientOutEventSetParticipantVideoModeDone_ record;
    if (!InCallRecord(TALVO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, payload, record)) {
        return;
    }
    auto *pin = new TWRequestResponsePin();
    pin->participant = Ascii(record.uri);
    pin->value = TWEnumConvertor::GetPinEnumFromTalvoMode(static_cast<int>(record.videoMode));
    // Read as the byte it is: any value but 0 is a success.
    const bool pinned = payload.at(offsetof(TalvoClientOutEventSetParticipantVideoModeDone_, success)) != 0;
    pin->SetResponse(pinned ? TW_RESPONSE_TYPE_SUCCESS : TW_RESPONSE_TYPE_FAILURE);
    SendResponse(pin);
}

void TWTalvoClientPlugIn::OnLectureModeStage(uint32_t stage) {
    TW_LOG(TW_LOG_INFO, "..... TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE ");
    switch (stage) {
    case 0:
    case 3:
        TW_LOG(TW_LOG_INFO, "..... TALVO_CLIENT_LECTURE_MODE_LISTEN ");
        // A listener controls no camera.
        emit FrontendRequestedClearFecc();
        LectureModeResponse(TWRequestResponseLectureDefs::Listen);
        break;
    case 1:
        TW_LOG(TW_LOG_INFO, "..... TALVO_CLIENT_LECTURE_MODE_PRESENT ");
        LectureModeResponse(TWRequestResponseLectureDefs::Present);
        SwitchToUi(TWPendingRequestsDefs::GetLayout, nullptr, 0);
        break;
    case 2:
        TW_LOG(TW_LOG_INFO, "..... TALVO_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK ");
        SendResponse(new TWRequestResponseLecture(TWRequestResponseLectureDefs::AllowedToSpeak));
        break;
    case 10:
        TW_LOG(TW_LOG_INFO, "..... TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STOP ");
        LectureModeResponse(TWRequestResponseLectureDefs::Stop);
        SwitchToUi(TWPendingRequestsDefs::GetLayout, nullptr, 0);
        break;
    default:
        break;
    }
}

void TWTalvoClientPlugIn::LectureModeResponse(int32_t notification) {
    using namespace TWRequestResponseLectureDefs;
    if (notification == HandCleared) {
        TW_LOG(TW_LOG_INFO, "..... HandCleared notification ");
    } else if (notification == HandRaised) {
        TW_LOG(TW_LOG_INFO, "..... HandRaised notification ");
    }
    SendResponse(new TWRequestResponseLecture(static_cast<Notification_>(notification)));
    if (notification >= Listen && notification <= PresenterChanged) {
        // Who may speak changed: the attendee list is read again.
        HandleGetAttendeesListRequest(new TWRequestResponseGetAttendeesList());
        lectureNotification_ = notification;
        lectureMode_ = notification != Stop;
    }
}

QString TWTalvoClientPlugIn::GetScipId() {
    char id[129];
    memset(id, 0, sizeof id);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PID, id, sizeof id) != TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_WARNING, "error getting pid");
        return QString();
    }
    return QString::fromLatin1(id, static_cast<int>(qstrnlen(id, sizeof id)));
}

void TWTalvoClientPlugIn::LectureModePresenterChanged(const QByteArray &payload) {
    TalvoClientOutEventLectureModePresenter_ record;
    memset(&record, 0, sizeof record);
    // The presenter's text may come without the field's unused end.
    memcpy(&record, payload.constData(), qMin(sizeof record, static_cast<size_t>(payload.size())));
    const QString me = GetScipId();
    const QString presenter = Ascii(record.presenter);
    // Without an identifier of its own this endpoint is never the presenter.
    if (presenter.isEmpty() || me.isEmpty() || !presenter.startsWith(me, Qt::CaseSensitive)) {
        SendResponse(new TWRequestResponseLecture(TWRequestResponseLectureDefs::PresenterChanged,
                                                  TW_RECORD_GET(record.presenter)));
    } else {
        TW_LOG(TW_LOG_INFO, "Lecture mode :  I am the  presenter");
    }
}

void TWTalvoClientPlugIn::OnEndProcessingDuringShutdown() {
    TW_LOG(TW_LOG_INFO, "TALVO_CLIENT_OUT_EVENT_END_PROCESSING received during shutdown time");
    const std::shared_ptr<TWPendingRequest> quit = pendingRequests_->Pop(TALVO_CLIENT_OUT_EVENT_END_PROCESSING);
    if (quit != nullptr && quit->kind == TALVO_CLIENT_OUT_EVENT_END_PROCESSING && shutdownTimer_ != nullptr) {
        shutdownTimer_->stop();
        OnShutdownProceed();
    }
}

void TWTalvoClientPlugIn::OnGuestConferenceBeginPrompt(const QByteArray &payload) {
    TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT");
    TalvoClientPrivateOutEventGuestConferenceBeginPrompt_ record;
    if (!InCallRecord(TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT, payload, record)) {
        return;
    }
    auto *prompt = new TWRequestResponsePromptForRoomLink();
    prompt->portalAddress = TW_RECORD_GET(record.portal);
    prompt->roomKey = TW_RECORD_GET(record.roomKey);
    prompt->clientLink = payload.at(0) == 1;
    // The room's key opens the room: it stays out of the log.
    TW_LOG(TW_LOG_DEBUG, QString("Guest confernece  portal: %1").arg(prompt->portalAddress));
    SendResponse(prompt);
}
