// The bridge's out-event dispatch (published and private out-events, on the
// bridge thread, each with the bridge's own copy of the payload) and its
// deferred UI actions.
#include <string.h>

#include <QUrl>

#include <iterator>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Bridge/TWDelayedResponseAddShare.h"
#include "source/Bridge/TWKCSoapJoinRecords.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseBackendConnectivityStatusChange.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseConferenceStartStatus.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLeaveConference.h"
#include "source/Requests/TWRequestResponseStartMyConference.h"
#include "source/Requests/TWRequestResponseDeviceChanged.h"
#include "source/Requests/TWRequestResponseFecc.h"
#include "source/Requests/TWRequestResponseFrameworkResize.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Requests/TWRequestResponseGroupChatMessage.h"
#include "source/Requests/TWRequestResponseIncomingCall.h"
#include "source/Requests/TWRequestResponseLecture.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponsePrivateChatMessage.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Requests/TWRequestResponseSetVolumeOrMute.h"
#include "source/Requests/TWRequestResponseShareFloatingEvent.h"
#include "source/Requests/TWRequestResponseSoftwareUpdate.h"
#include "source/Requests/TWRequestResponseUpdateConferenceInfo.h"
#include "source/Requests/TWRequestResponseUserMessage.h"
#include "source/Requests/TWRequestResponseVideoWidgetMouseEvent.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {

// The names of the out-events the dispatcher has a row for, as its log lines give them.
QString OutEventName(uint32_t code) {
    // Cases are plain numbers here, while OnOutEvent switches on the library's constants, so a new
    // event needs an entry in both places. The result is only used as log text; no decision
    // depends on it.
    switch (code) {
    case 100:
        return "TALVO_CLIENT_OUT_EVENT_USER_MESSAGE";
    case 200:
        return "TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED";
    case 300:
        return "TALVO_CLIENT_OUT_EVENT_SIGN_IN";
    case 400:
        return "TALVO_CLIENT_OUT_EVENT_SUBSCRIBING";
    case 500:
        return "TALVO_CLIENT_OUT_EVENT_APP_EXIT";
    case 600:
        return "TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT";
    case 601:
        return "TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED";
    case 602:
        return "TALVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED";
    case 603:
        return "TALVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED";
    case 800:
        return "TALVO_CLIENT_OUT_EVENT_CALLING";
    case 801:
        return "TALVO_CLIENT_OUT_EVENT_CALL_PROGRESS";
    case 802:
        return "TALVO_CLIENT_OUT_EVENT_END_CALLING";
    case 900:
        return "TALVO_CLIENT_OUT_EVENT_JOINING";
    case 901:
        return "TALVO_CLIENT_OUT_EVENT_JOIN_PROGRESS";
    case 1100:
        return "TALVO_CLIENT_OUT_EVENT_END_PROCESSING";
    case 1200:
        return "TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE";
    case 1201:
        return "TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED";
    case 1202:
        return "TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED";
    case 1203:
        return "TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED";
    case 1300:
        return "TALVO_CLIENT_OUT_EVENT_INCOMING_CALL";
    case 1301:
        return "TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL";
    case 1400:
        return "TALVO_CLIENT_OUT_EVENT_PREVIEW";
    case 1500:
        return "TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN";
    case 1501:
        return "TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT";
    case 1502:
        return "TALVO_CLIENT_OUT_EVENT_MUTED_VIDEO";
    case 1503:
        return "TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN";
    case 1504:
        return "TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO";
    case 1600:
        return "TALVO_CLIENT_OUT_EVENT_ADD_SHARE";
    case 1601:
        return "TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE";
    case 1700:
        return "TALVO_CLIENT_OUT_EVENT_RESIZE";
    case 1800:
        return "TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT";
    case 2000:
        return "TALVO_CLIENT_OUT_EVENT_KEYDOWN";
    case 2002:
        return "TALVO_CLIENT_OUT_EVENT_MOUSE_DOWN";
    case 2003:
        return "TALVO_CLIENT_OUT_EVENT_MOUSE_UP";
    case 2004:
        return "TALVO_CLIENT_OUT_EVENT_MOUSE_MOVE";
    case 2007:
        return "TALVO_CLIENT_OUT_EVENT_FLOATING_WINDOW";
    case 2100:
        return "TALVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED";
    case 2101:
        return "TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA";
    case 2102:
        return "TALVO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE";
    case 2103:
        return "TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE";
    case 2104:
        return "TALVO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE";
    case 2300:
        return "TALVO_CLIENT_OUT_EVENT_LOGIN";
    case 2302:
        return "TALVO_CLIENT_OUT_EVENT_LINKED";
    case 2303:
        return "TALVO_CLIENT_OUT_EVENT_SIGNED_IN";
    case 2304:
        return "TALVO_CLIENT_OUT_EVENT_SIGNED_OUT";
    case 2305:
        return "TALVO_CLIENT_OUT_EVENT_ROOM_LINK";
    case 2306:
        return "TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER";
    case 2500:
        return "TALVO_CLIENT_OUT_EVENT_CALL_STATE";
    case 2600:
        return "TALVO_CLIENT_OUT_EVENT_GROUP_CHAT";
    case 2601:
        return "TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT";
    case 2800:
        return "TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE";
    case 2802:
        return "TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED";
    case 2803:
        return "TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED";
    case 3000:
        return "TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE";
    default:
        // An unlisted code gives a null string, which adds nothing when joined to a log line. The
        // dispatcher's default branch therefore logs the number instead of this name.
        return QString();
    }
}

// A payload shorter than the record its handler reads is not read at all.
bool LongEnough(uint32_t code, const QByteArray &param, size_t needed) {
    // The length is a minimum, not an exact match: a longer payload passes and its extra bytes are
    // ignored by the readers. The cast avoids comparing a signed size with an unsigned one; a byte
    // array's size is never negative.
    if (static_cast<size_t>(param.size()) >= needed) {
        return true;
    }
    // The drop is logged here, so callers simply skip their work on false. A 3-byte payload for
    // code 2800, which needs one 32-bit word, logs "Out-event 2800 dropped: 3 bytes, 4 expected".
    TW_LOG(TW_LOG_WARNING, QString("Out-event %1 dropped: %2 bytes, %3 expected").arg(code).arg(param.size()).arg(needed));
    return false;
}

// The record's leading bytes (the payload may be shorter than the record
// when the handler reads only its first fields: those are checked by size).
template <typename Record>
bool ReadRecord(uint32_t code, const QByteArray &param, Record &record, size_t needed = sizeof(Record)) {
    // On false the record is left untouched, so a caller may read it only after a true result. By
    // default the whole record is required; a handler that needs only the leading fields passes a
    // smaller count.
    if (!LongEnough(code, param, needed)) {
        return false;
    }
    // Zeroing comes before the copy, so fields beyond the end of a short payload read as 0 instead
    // of stack leftovers. The raw fill and copy require a plain record type without constructors
    // or owned members.
    memset(&record, 0, sizeof record);
    // The smaller of the two sizes bounds the copy on both sides: a long payload can't overrun the
    // record, and a short one isn't read past its end. With 5 bytes needed and 5 delivered, 5 are
    // copied and the rest stays 0.
    memcpy(&record, param.constData(), qMin(sizeof record, static_cast<size_t>(param.size())));
    return true;
}

// Does its own bounds check, so it can be called on a payload of any length: missing bytes count
// as 0 and an empty payload gives 0. Callers that must tell a real 0 from a missing word check the
// size first. Copying bytes avoids any demand on the payload's alignment.
uint32_t FirstWord(const QByteArray &param) {
    uint32_t word = 0;
    memcpy(&word, param.constData(), qMin(sizeof word, static_cast<size_t>(param.size())));
    return word;
}

}  // namespace

// Filters first, then one switch. A case either emits a newly allocated message for the windows,
// calls a handler with the raw payload, or queues a UI action through SwitchToUi. Nothing here
// deletes an emitted message. Length checks stand in the cases, because each event has its own
// record.
void TWTalvoClientPlugIn::OnOutEvent(uint32_t event, QByteArray param) {
    // Once shutdown has begun, only END_PROCESSING gets through, since OnEndProcessing still has
    // to run. Everything else the library raises on its way down is dropped without a log line.
    if (shutdownState_ != 0 && event != TALVO_CLIENT_OUT_EVENT_END_PROCESSING) {
        return;
    }
    // Alarm events are consumed before the switch and have no case in it; without this call they
    // would be logged as unknown codes.
    if (HandleAlerts(event)) {
        return;
    }
    const QString name = OutEventName(event);
    switch (event) {
    case TALVO_CLIENT_OUT_EVENT_SIGN_IN:
        // The handler gets the raw bytes, so the length of the full record is settled here before
        // it reads any field.
        if (LongEnough(event, param, sizeof(TalvoClientOutEventSignIn_))) {
            OnSignInOutEvent(param);
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_LOGIN:
        if (LongEnough(event, param, sizeof(TalvoClientOutEventLogIn_))) {
            OnLoginOutEvent(param);
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_SIGNED_IN:
        OnSignedInOutEvent();
        break;
    case TALVO_CLIENT_OUT_EVENT_SIGNED_OUT:
        if (LongEnough(event, param, sizeof(TalvoClientOutEventSignedOut_))) {
            // Portal features are reset before the sign-out handler runs, so that handler already
            // works with the reset state.
            ResetPortalFeatures();
            OnSignedOutOutEvent(param);
            // Tested only after OnSignedOutOutEvent has returned, so the check sees the pointer as
            // that handler left it. A login request that outlives the sign-out loses its
            // acknowledgement, and the banner counts as unread for its next use.
            if (pendingLoginRequest_ != nullptr) {
                pendingLoginRequest_->m_bBannerAcknowledged = false;
            }
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_SUBSCRIBING:
        if (LongEnough(event, param, sizeof(uint32_t))) {
            const uint32_t status = FirstWord(param);
            TW_LOG(TW_LOG_INFO, QString("TW <- TALVO_CLIENT_OUT_EVENT_SUBSCRIBING param = (%1)").arg(status));
            auto *connectivity = new TWRequestResponseBackendConnectivityStatusChange();
            // Only 0, 1 and 2 are passed on. With a status of 3 the field keeps the value its
            // constructor gave it, yet the response is still emitted and the UI action below still
            // gets the raw payload.
            if (status <= 2) {
                connectivity->connectivityStatus = static_cast<int32_t>(status);
            }
            emit SendPlugInResponse(connectivity);
            // Queued after the response has been emitted. SwitchToUi drains the queue itself, so
            // OnSubscribing works on the same payload within this call.
            SwitchToUi(TWPendingRequestsDefs::Subscribing, param.constData(), static_cast<uint32_t>(param.size()));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_APP_EXIT:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        // Set before OnShutdownProceed is called, so that events raised while it runs are already
        // stopped by the check at the top.
        shutdownState_ = 1;
        OnShutdownProceed();
        break;
    case TALVO_CLIENT_OUT_EVENT_USER_MESSAGE:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        if (LongEnough(event, param, sizeof(uint32_t))) {
            OnUserMessage(static_cast<int32_t>(FirstWord(param)));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        HandleSelfViewLabel();
        break;
    case TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT:
    // Both events lead to the same kind of notice and neither payload is read; the configuration
    // type alone tells the windows which one happened.
    case TALVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED: {
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        auto *notice = new TWRequestResponseGetOrUpdateConfiguration();
        if (event == TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT) {
            notice->ConfigurationType = TW_CONFIGURATION_TYPE_DEVICE_SELECT;
        } else {
            notice->ConfigurationType = TW_CONFIGURATION_TYPE_SELECTED_DEVICE_ON_OS_CHANGED;
            // A third value beside the 0 and 1 that DEVICE_SELECTION_CHANGED sends for
            // "replacement found" and "none found". For DEVICE_SELECT the field keeps its default.
            notice->DeviceLostNoAlternative = 2;
        }
        emit SendPlugInResponse(notice);
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        // The payload is passed on unread and without a length check, so OnDeviceChanged receives
        // whatever size the library sent, including none.
        SwitchToUi(TWPendingRequestsDefs::DeviceChanged, param.constData(), static_cast<uint32_t>(param.size()));
        break;
    case TALVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED: {
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        TalvoClientOutEventDeviceSelectionChanged_ record;
        if (ReadRecord(event, param, record)) {
            auto *notice = new TWRequestResponseGetOrUpdateConfiguration();
            notice->ConfigurationType = TW_CONFIGURATION_TYPE_DEVICE_SELECTION_CHANGED;
            // The sense is reversed between the record and the notice, and only an exact 1 counts
            // as found: 1 gives 0, while 0 or any other number gives 1.
            notice->DeviceLostNoAlternative = record.replacementFound != 1 ? 1 : 0;
            notice->DeviceLostName = TW_RECORD_GET(record.previousName);
            notice->DeviceReplacementName = TW_RECORD_GET(record.selectedName);
            emit SendPlugInResponse(notice);
        }
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_JOINING:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        if (LongEnough(event, param, sizeof(uint32_t))) {
            const uint32_t steps = FirstWord(param);
            TW_LOG(TW_LOG_INFO, QString("Conference Forming. Progress Steps: %1").arg(steps));
            // An existing status object is kept: an incoming call has already created one by the
            // time its joining starts, and replacing it would lose what it holds. Only a join
            // without one gets a new object.
            if (GetConferenceStartStatus() == nullptr) {
                SetConferenceStartStatus(std::make_shared<TWRequestResponseConferenceStartStatus>());
            }
            // The number of steps goes out once, here. Each later JOIN_PROGRESS event emits
            // ConferenceProgressing, which carries no count of its own.
            emit ConferenceForming(static_cast<int>(steps));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_JOIN_PROGRESS:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        emit ConferenceProgressing();
        break;
    case TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        // The event carries nothing the action needs, hence the null payload. Answering the
        // pending requests and telling the windows happen in OnNotifyConferenceActive.
        SwitchToUi(TWPendingRequestsDefs::ConferenceBecameActive, nullptr, 0);
        break;
    case TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        // The id is emptied while the name is passed back unchanged. OnNotifyConferenceActive asks
        // for the room lock only when the id is not empty, so an id left behind here would make
        // the next conference ask about the old room.
        SetCurrentConferenceSettings(QString(), GetCurrentConferenceName());
        SetConferenceStartStatus(nullptr);
        if (pendingLeaveConferenceRequest_ != nullptr) {
            // The user's own leave is answered; the windows end the call from it.
            OnLeaveAnswered();
        } else {
            // Sent only when no leave request was waiting, so one conference end gives either an
            // answered leave or this signal, not both. The argument is true after user message 39,
            // where the other party ended the call.
            emit ConferenceEnded(otherPartyHungUp_);
        }
        // Told once: the next conference starts without the other party's hang-up.
        otherPartyHungUp_ = false;
        // The next call's framework size is news again.
        frameworkSize_[0] = frameworkSize_[1] = 0;
        // Queued last, so the id, the hang-up flag and the stored size are already reset when
        // OnConferenceCleared runs the rest of the clean-up.
        SwitchToUi(TWPendingRequestsDefs::ConferenceCleared, nullptr, 0);
        break;
    case TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        if (LongEnough(event, param, sizeof(uint32_t))) {
            TW_LOG(TW_LOG_INFO, QString("---> Participants: %1").arg(FirstWord(param)));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_INCOMING_CALL: {
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        TalvoClientOutEventIncomingCall_ record;
        // A record that is too short stops the whole case: no call is announced and the conference
        // start status stays as it was.
        if (ReadRecord(event, param, record)) {
            auto *call = new TWRequestResponseIncomingCall();
            // 1 announces a call and 2, sent by the END_INCOMING_CALL case, withdraws it. Both
            // travel in the same message type, so the windows have to look at this field first.
            call->callNotification = 1;
            call->callerName = TW_RECORD_GET(record.caller);
            call->directCall = record.directCall;
            TW_LOG(TW_LOG_INFO, "Creating a new SmartConferenceStartStatus on incoming call");
            // Unlike JOINING, this replaces any status that exists, so nothing from an earlier
            // attempt carries over. It is set before the request goes out, so a listener that
            // reacts at once finds the new object.
            SetConferenceStartStatus(std::make_shared<TWRequestResponseConferenceStartStatus>());
            emit SendPlugInRequest(call);
        }
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL: {
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        auto *call = new TWRequestResponseIncomingCall();
        call->callNotification = 2;
        emit SendPlugInRequest(call);
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_PREVIEW: {
        static const char *const kModes[] = {"None", "PIP", "Dock", nullptr, "Other"};
        // A payload without a full word becomes 3, the empty slot in the table, and logs nothing.
        // FirstWord alone would turn it into 0 and log "None". For example, 1 logs "PIP", while 3
        // and 5 log nothing.
        const uint32_t mode = param.size() >= 4 ? FirstWord(param) : 3;
        if (mode < std::size(kModes) && kModes[mode] != nullptr) {
            TW_LOG(TW_LOG_INFO, QString("TALVO_CLIENT_OUT_EVENT_PREVIEW: %1").arg(kModes[mode]));
        }
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN:
    case TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT:
    case TALVO_CLIENT_OUT_EVENT_MUTED_VIDEO:
    case TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN:
    case TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT/IN OR MUTED_TALVO / "
                            "TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN/TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO");
        // One byte is enough: these events carry a single flag, not a 32-bit word.
        if (LongEnough(event, param, 1)) {
            auto *mute = new TWRequestResponseSetVolumeOrMute();
            // Five events share this case, so the action has to be derived from the event code; it
            // tells microphone, speaker, video and server mutes apart.
            mute->action = TWEnumConvertor::GetVolumeOrMuteActionFromRequest(event);
            // Only a byte of exactly 1 counts as muted; every other value is sent as 0.
            mute->value = param.at(0) == 1 ? 1 : 0;
            mute->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
            // Recorded with the normalised value, and before the response is emitted, so the
            // bridge's own record is up to date when a listener reacts.
            RecordEarlyMute(mute->action, mute->value == 1);
            emit SendPlugInResponse(mute);
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_ADD_SHARE:
    case TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE: {
        const bool added = event == TALVO_CLIENT_OUT_EVENT_ADD_SHARE;
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        TW_LOG(TW_LOG_INFO, "delayed handling of " + name);
        // The two actions differ in timing. RunUiAction handles a removal as soon as it is taken
        // from the queue, but holds back the report of an added share for addShareDelayMs.
        SwitchToUi(added ? TWPendingRequestsDefs::AddShare : TWPendingRequestsDefs::RemoveShare, param.constData(),
                   static_cast<uint32_t>(param.size()));
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_RESIZE:
        if (LongEnough(event, param, 2 * sizeof(uint32_t))) {
            uint32_t size[2];
            memcpy(size, param.constData(), sizeof size);
            // A repeated size is dropped without a log line: 1280 by 720 twice in a row reaches
            // the windows once. Since CONFERENCE_CLEARED stores 0 by 0, the first non-zero size of
            // the next call passes even if it equals the last one.
            if (size[0] == frameworkSize_[0] && size[1] == frameworkSize_[1]) {
                break;
            }
            // Stored before the request is emitted, so a repeat of the same size raised while
            // listeners react is recognised as old.
            frameworkSize_[0] = size[0];
            frameworkSize_[1] = size[1];
            TW_LOG(TW_LOG_INFO, "TW <- " + name);
            TW_LOG(TW_LOG_INFO, QString("Resized (%1, %2)").arg(size[0]).arg(size[1]));
            emit SendPlugInRequest(
                new TWRequestResponseFrameworkResize(static_cast<int>(size[0]), static_cast<int>(size[1])));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        if (LongEnough(event, param, 2 * sizeof(uint32_t))) {
            uint32_t limits[2];
            memcpy(limits, param.constData(), sizeof limits);
            // The payload holds the bandwidth limit first and the CPU limit second, and the log
            // line prints them the other way round. The limits are logged only.
            TW_LOG(TW_LOG_INFO, QString("---> Limit Participants %1 (CPU) %2 (Bandwidth)").arg(limits[1]).arg(limits[0]));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_KEYDOWN:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        // The signal says only that some key was pressed; the payload with its details is not
        // read.
        emit KeyPressedOnVideoRenderWindow();
        break;
    // Listed so that key releases are ignored silently; in the default branch each one would log a
    // warning about an unknown code.
    case TALVO_CLIENT_OUT_EVENT_KEYUP:
        break;
    case TALVO_CLIENT_OUT_EVENT_MOUSE_DOWN:
    case TALVO_CLIENT_OUT_EVENT_MOUSE_UP:
    case TALVO_CLIENT_OUT_EVENT_MOUSE_MOVE: {
        // Moves come in streams, so leaving them out keeps them from flooding the log.
        if (event != TALVO_CLIENT_OUT_EVENT_MOUSE_MOVE) {
            TW_LOG(TW_LOG_INFO, "TW <- " + name);
        }
        TalvoClientOutEventPointer_ record;
        // Four words are required because the highest one read below is values[3]; the record may
        // be longer than that.
        if (ReadRecord(event, param, record, 4 * sizeof(uint32_t))) {
            auto *mouse = new TWRequestResponseVideoWidgetMouseEvent();
            // The kind is the distance from MOUSE_DOWN. With the codes 2002, 2003 and 2004 this
            // gives 0 for down, 1 for up and 2 for move, so it depends on the three codes staying
            // consecutive.
            mouse->kind = static_cast<int32_t>(event - TALVO_CLIENT_OUT_EVENT_MOUSE_DOWN);
            mouse->x = static_cast<int32_t>(record.values[2]);
            mouse->y = static_cast<int32_t>(record.values[3]);
            // The button is filled in for a press only; for a release or a move the field keeps
            // its default and tells nothing.
            if (event == TALVO_CLIENT_OUT_EVENT_MOUSE_DOWN) {
                mouse->button = static_cast<int32_t>(record.values[1]);
            }
            emit SendPlugInResponse(mouse);
        }
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_FLOATING_WINDOW:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        if (LongEnough(event, param, sizeof(uint32_t))) {
            auto *floating = new TWRequestResponseShareFloatingEvent();
            floating->floatingValue = static_cast<int32_t>(FirstWord(param));
            // Both forms are sent: the library's number as it came, and a plain 0 or 1 made from
            // it. A value of 5 gives floatingValue 5 and floating 1.
            floating->floating = floating->floatingValue != 0 ? 1 : 0;
            SendResponse(floating);
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        if (LongEnough(event, param, sizeof(uint32_t))) {
            auto *fecc = new TWRequestResponseFecc();
            fecc->listMode = 0;
            fecc->value = static_cast<int32_t>(FirstWord(param));
            emit SendPlugInResponse(fecc);
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA:
    case TALVO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA or FECC_STATUS_UPDATE");
        // One handler serves both events, so it is given the code to tell them apart. The payload
        // goes along at whatever length it has.
        HandleAttendeeFeccResponse(event, param);
        break;
    case TALVO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        HandlePinResponse(param);
        break;
    case TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE:
        if (LongEnough(event, param, sizeof(uint32_t))) {
            OnLectureModeStage(FirstWord(param));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED:
        TW_LOG(TW_LOG_INFO, "..... TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED ");
        LectureModePresenterChanged(param);
        break;
    case TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED:
        TW_LOG(TW_LOG_INFO, "..... TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED ");
        LectureModeResponse(TWRequestResponseLectureDefs::HandCleared);
        break;
    case TALVO_CLIENT_OUT_EVENT_END_PROCESSING:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        OnEndProcessing();
        break;
    case TALVO_CLIENT_OUT_EVENT_CALLING:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        // The pending invite is tested first, so without one the payload isn't looked at and a
        // short one causes no warning. The step count is logged only; the windows get no progress
        // from this event.
        if (HasPendingCallJoinInvite() && LongEnough(event, param, sizeof(uint32_t))) {
            TW_LOG(TW_LOG_INFO, QString("Progress Steps %1").arg(FirstWord(param)));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_END_CALLING:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        OnEndCalling();
        break;
    case TALVO_CLIENT_OUT_EVENT_ROOM_LINK:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        if (LongEnough(event, param, sizeof(uint32_t))) {
            OnRoomLinkResult(static_cast<int32_t>(FirstWord(param)));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE:
        TW_LOG(TW_LOG_INFO, "..... TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE ");
        OnOutEventPortalService(param);
        break;
    case TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE: {
        TalvoClientOutEventConferenceInfoUpdate_ record;
        // Needs the 32-bit kind plus one byte for the on flag, 5 bytes in all. Asking for the full
        // record could refuse such a payload if the compiler pads the structure to a larger size.
        if (ReadRecord(event, param, record, sizeof(uint32_t) + 1)) {
            const bool webcasting = record.kind == 0;
            TW_LOG(TW_LOG_INFO, QString("TW <- TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (%1)")
                                    .arg(webcasting ? "Webcasting" : "Recording"));
            auto *info = new TWRequestResponseUpdateConferenceInfo();
            // The numbering is turned round on the way to the windows: kind 0 in the record is
            // webcasting and becomes 1, any other kind is recording and becomes 0. The same
            // message with kind 2 carries a participant count, sent from OnPrivateOutEvent.
            info->kind = webcasting ? 1 : 0;
            info->enabled = record.on;
            emit SendPlugInResponse(info);
        }
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_LINKED:
        // No length check is needed for this log line, because FirstWord gives 0 for an empty
        // payload.
        TW_LOG(TW_LOG_INFO, QString("TW <- TALVO_CLIENT_OUT_EVENT_LINKE = %1").arg(FirstWord(param)));
        break;
    case TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER: {
        TalvoClientOutEventClientVersionOnServer_ record;
        if (ReadRecord(event, param, record)) {
            TW_LOG(TW_LOG_INFO,
                   QString("..... TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER returns %1").arg(record.result));
            auto *update = new TWRequestResponseSoftwareUpdate();
            update->operation = 1;
            update->result = record.result;
            // Version and address are filled in only for result 0. For any other result the
            // strings stay at their defaults and the windows get just the code.
            if (record.result == 0) {
                // The field may be filled to its last byte without a terminator, so the length is
                // searched for within the field's own size and never beyond it.
                update->version = QString::fromLatin1(record.version, static_cast<int>(qstrnlen(record.version, sizeof record.version)));
                update->downloadUrl = QString::fromLatin1(
                    record.downloadAddress, static_cast<int>(qstrnlen(record.downloadAddress, sizeof record.downloadAddress)));
                // Only the host name of the address is stored here, not a path. An address that
                // can't be parsed as a URL leaves it empty.
                update->downloadPath = QUrl(update->downloadUrl).host();
            }
            SendResponse(update);
        }
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_CALL_STATE: {
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        static const char *const kStates[] = {"Idle", "Ringing", "Calling", "Joining", "In Conference", "Disconnecting"};
        // A missing word must not be read as 0, because 0 means idle and would emit IdleCallState
        // below. The largest 32-bit value falls outside the table and matches no state.
        const uint32_t state = param.size() >= 4 ? FirstWord(param) : UINT32_MAX;
        if (state < std::size(kStates)) {
            TW_LOG(TW_LOG_INFO, QString("TALVO_CLIENT_OUT_EVENT_CALL_STATE: %1").arg(kStates[state]));
        }
        // Idle is the only state that is signalled; the other five are just logged.
        if (state == 0) {
            emit IdleCallState();
        }
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_GROUP_CHAT:
    case TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT: {
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        const bool group = event == TALVO_CLIENT_OUT_EVENT_GROUP_CHAT;
        // The customization switches are checked before the payload is read, so a disabled chat is
        // dropped without any length warning. Private chat is also dropped in lecture mode, while
        // group chat still passes then.
        if (group ? !TWCustomizationManager::IsPublicChatEnabled()
                  : (!TWCustomizationManager::IsPrivateChatEnabled() || lectureMode_)) {
            break;
        }
        TalvoClientOutEventChat_ record;
        if (ReadRecord(event, param, record)) {
            // Only the URI is read as Latin-1, bounded by the size of its field in case there is
            // no terminator; the name and the text go through TW_RECORD_GET.
            const QString uri = QString::fromLatin1(record.senderUri, static_cast<int>(qstrnlen(record.senderUri, sizeof record.senderUri)));
            const QString sender = TW_RECORD_GET(record.senderName);
            const QString text = TW_RECORD_GET(record.text);
            if (group) {
                emit SendPlugInResponse(new TWRequestResponseGroupChatMessage(uri, sender, text, true));
            } else {
                emit SendPlugInResponse(new TWRequestResponsePrivateChatMessage(uri, sender, text, true));
            }
        }
        break;
    }
    case TALVO_CLIENT_OUT_EVENT_CALL_PROGRESS:
    case TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED:
        // Named only to keep these two out of the default branch. The end of a conference is acted
        // on at CONFERENCE_CLEARED, not at CONFERENCE_ENDED, so clean-up code belongs there.
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        break;
    default:
        // The library raises more than the windows need (the portal's prefix
        // and features, CPU cuts, remote sources, ...): named, nothing else.
        TW_LOG(TW_LOG_WARNING, QString("TW <- Unknown TALVO_CLIENT_OUT_EVENT Code: %1").arg(event));
        break;
    }
}

// True tells OnOutEvent that the event is finished with. Raised and cleared both queue the same
// action without a payload, so after this point only the log line tells which of them it was.
bool TWTalvoClientPlugIn::HandleAlerts(uint32_t event) {
    if (event != TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED && event != TALVO_CLIENT_OUT_EVENT_ALARMS_CLEARED) {
        return false;
    }
    TW_LOG(TW_LOG_INFO, event == TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED ? "Alarm(s) raised" : "Alarm(s) cleared");
    SwitchToUi(TWPendingRequestsDefs::AlarmUpdate, nullptr, 0);
    return true;
}

// True makes OnPrivateOutEvent drop the event. HandleAlerts already queues an AlarmUpdate for the
// published one, so handling the private one too would queue each change twice.
bool TWTalvoClientPlugIn::HandlePrivateAlerts(uint32_t event) {
    // The published alarm events carry the same news.
    return event == TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_RAISED || event == TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED;
}

// The number decides between three kinds of reaction: a notice for the windows through toUi, an
// end reason for an incoming call, or a leave event sent back to the library. Some types do
// nothing while the desktop's own call or join invite is waiting for its answer.
void TWTalvoClientPlugIn::OnUserMessage(int32_t type) {
    using TWUserMessageDefs::UserMessageType_;
    const auto toUi = [this](UserMessageType_ kind) { emit SendPlugInResponse(new TWRequestResponseUserMessage(kind)); };
    switch (type) {
    case 34:
        TW_LOG(TW_LOG_INFO, "Video internal error");
        toUi(TWUserMessageDefs::VideoInternalError0);
        break;
    case 35:
        TW_LOG(TW_LOG_WARNING, "Video internal error");
        toUi(TWUserMessageDefs::VideoInternalError1);
        break;
    case 37:
    case 47:
        // Only a call the desktop placed hears that its callee did not
        // answer or declined.
        OnCalleeMessage(type);
        break;
    case 39:
        // While an invite is still pending the hang-up is ignored: no leave is sent and the flag
        // stays as it was.
        if (HasPendingCallJoinInvite()) {
            break;
        }
        TW_LOG(TW_LOG_INFO, "Other party has ended the call");
        // Set before the leave event is sent, because the CONFERENCE_CLEARED case reads the flag,
        // hands it to ConferenceEnded and resets it. Setting it afterwards could miss a clear that
        // follows at once.
        otherPartyHungUp_ = true;
        TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
        break;
    case 46: {
        TW_LOG(TW_LOG_INFO, "TW <- called cancelled");
        auto *call = new TWRequestResponseIncomingCall();
        // The end reason tells the windows why the ringing stopped: 3 for a cancelled call, 4 for
        // one that timed out. callNotification is left at its default, unlike in the
        // END_INCOMING_CALL case.
        call->endReason = 3;
        emit SendPlugInRequest(call);
        break;
    }
    case 77:
    case 78:
    case 80:
        // Same rule as for type 39: with an invite pending nothing is sent. Otherwise the
        // conference is left too, but otherPartyHungUp_ isn't set, so this loss isn't put down to
        // the other party.
        if (HasPendingCallJoinInvite()) {
            break;
        }
        TW_LOG(TW_LOG_INFO, "disconnected from conference, or lost server connection");
        TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
        break;
    case 83:
    case 90: {
        TW_LOG(TW_LOG_INFO, "TW <- incoming call timed out");
        auto *call = new TWRequestResponseIncomingCall();
        call->endReason = 4;
        emit SendPlugInRequest(call);
        break;
    }
    case TALVO_CLIENT_USER_MESSAGE_TYPE_BAD_STUN_SERVER:
        TW_LOG(TW_LOG_WARNING, "TALVO_CLIENT_USER_MESSAGE_TYPE_BAD_STUN_SERVER");
        toUi(TWUserMessageDefs::BadStunServer);
        break;
    case TALVO_CLIENT_USER_MESSAGE_TYPE_NO_NW_INTERFACES:
        TW_LOG(TW_LOG_WARNING, "TALVO_CLIENT_USER_MESSAGE_TYPE_NO_NW_INTERFACES");
        toUi(TWUserMessageDefs::NoNetworkInterfaces);
        break;
    case TALVO_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION:
        TW_LOG(TW_LOG_WARNING, "TALVO_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION");
        toUi(TWUserMessageDefs::FailedOpenMediaConnection);
        break;
    default:
        TW_LOG(TW_LOG_WARNING, QString("TW <- unprocessed USER_MESSAGE type: %1").arg(type));
        break;
    }
}

// Private events have no exception for shutdown: as soon as shutdownState_ is non-zero, all of
// them are dropped. Portal results form the largest group and go through a second switch on the
// type in their header.
void TWTalvoClientPlugIn::OnPrivateOutEvent(uint32_t event, QByteArray param) {
    if (shutdownState_ != 0 || HandlePrivateAlerts(event)) {
        return;
    }
    switch (event) {
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP: {
        // Every portal result starts with this header, and its type picks the handler. The header
        // has to be complete before the type can be read; the handlers then get the whole payload,
        // header included.
        if (!LongEnough(event, param, sizeof(TWKCSoapResultHeader_))) {
            break;
        }
        TWKCSoapResultHeader_ header;
        memcpy(&header, param.constData(), sizeof header);
        TW_LOG(TW_LOG_DEBUG, QString("TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP requestType:(%1)").arg(header.type));
        switch (header.type) {
        case TW_KCSOAP_GET_PORTAL_FEATURES:
            // The same result type answers both ordinary and guest sign-ins, and the payload isn't
            // consulted to tell them apart. The value of guestSignIn_ when the result arrives
            // decides.
            if (guestSignIn_) {
                OnGotPortalFeaturesForGuest(param);
            } else {
                OnGotPortalFeatures(param);
            }
            break;
        case TW_KCSOAP_LOGIN_AND_WELCOME_BANNER:
            // A result too short for the banner still counts as a completed sign-in: the length is
            // logged and the handler is called with null in place of a banner.
            if (LongEnough(event, param, sizeof(TWKCSoapLoginBanner_))) {
                TWKCSoapLoginBanner_ banner;
                memcpy(&banner, param.constData(), sizeof banner);
                // The banner is a local copy, so the pointer is valid only during this call;
                // whatever is needed later has to be copied by the handler.
                OnNotifyOnSignedIn(&banner);
            } else {
                OnNotifyOnSignedIn(nullptr);
            }
            break;
        case TW_KCSOAP_GET_PORTAL_FEATURES_ANONYMOUS:
            OnHandleAnonymousPortalFeatures(param);
            break;
        case TW_KCSOAP_JOIN_WITH_ROOMKEY:
            OnJoinWithRoomKeyResult(param);
            break;
        case TW_KCSOAP_GET_ENTITY_BY_ROOMKEY:
            OnEntityFromRoomKeyResult(param);
            break;
        case kTWKCSoapGetContactOwner:
            OnContactOwnerResult(param);
            break;
        case TW_KCSOAP_LOCK_ROOM:
        // Both directions end in one handler, which gets the type to know whether a lock or an
        // unlock was answered.
        case TW_KCSOAP_UNLOCK_ROOM:
            OnRoomLockResult(header.type, param);
            break;
        case TW_KCSOAP_GET_CONFERENCE_ID:
            OnConferenceIdResult(param);
            break;
        case TW_KCSOAP_CLIENT_VERSION:
            OnClientVersionResult(param);
            break;
        case TW_KCSOAP_FILE_DOWNLOAD:
            OnDownloadResult(param);
            break;
        case kTWKCSoapJoinConference:
        case kTWKCSoapStartMyConference:
        case kTWKCSoapJoinIpcConference:
        case kTWKCSoapGuestLink:
            // Four ways of joining share one handler, and the type tells it which request this
            // result belongs to.
            OnJoinPortalResult(header.type, param);
            break;
        case TW_KCSOAP_GENERATE_AUTHTOKEN:
            TW_LOG(TW_LOG_DEBUG, "The now disfunctional TALVO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN");
            break;
        case TW_KCSOAP_GET_LOGIN_TYPE:
            // The check covers both the log line and the handler. The local record serves only the
            // log; OnHandleLoginType gets the raw payload.
            if (LongEnough(event, param, sizeof(TWKCSoapLoginType_))) {
                TWKCSoapLoginType_ record;
                memcpy(&record, param.constData(), sizeof record);
                TW_LOG(TW_LOG_INFO, QString("LoginType=%1").arg(record.loginType));
                OnHandleLoginType(param);
            }
            break;
        default:
            TW_LOG(TW_LOG_WARNING, QString("Unprocessed TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP:(%1) error: (%2) status(%3)")
                                       .arg(header.type)
                                       .arg(header.error)
                                       .arg(header.status));
            break;
        }
        break;
    }
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE:
        OnPortalDataCacheEvent(param);
        break;
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS");
        OnReceivedAutoLoginStatus(param);
        break;
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED");
        // Checked before queueing, because OnExternalLoginStarted is later given only the stored
        // payload and no event code to report.
        if (LongEnough(event, param, sizeof(TalvoClientPrivateOutEventLoginStarted_))) {
            SwitchToUi(TWPendingRequestsDefs::ExternalLoginStarted, param.constData(),
                       static_cast<uint32_t>(param.size()));
        }
        break;
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED");
        if (LongEnough(event, param, sizeof(uint32_t))) {
            auto *info = new TWRequestResponseUpdateConferenceInfo();
            info->kind = 2;
            // This is where the windows get the participant count. The published
            // PARTICIPANTS_CHANGED event only logs its number, so a change isn't reported twice.
            info->participantCount = static_cast<int32_t>(FirstWord(param));
            emit SendPlugInResponse(info);
        }
        break;
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED:
        TW_LOG(TW_LOG_INFO, "Sound played");
        TW_LOG(TW_LOG_DEBUG, QString("Sound played %1").arg(FirstWord(param)));
        break;
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED: {
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED");
        TalvoClientPrivateOutEventKioskDeviceStateChanged_ record;
        if (ReadRecord(event, param, record)) {
            SendResponse(new TWRequestResponseDeviceChanged(record));
        }
        break;
    }
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT:
        OnGuestConferenceBeginPrompt(param);
        break;
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL");
        // Set before the call below, which takes no argument and so can learn the status only from
        // the bridge's own state.
        autoLoginStatus_ = 2;
        OnReceivedAutoLoginStatusIncomplete();
        break;
    default:
        TW_LOG(TW_LOG_WARNING, QString("Unprocessed private OUT event: %1").arg(event));
        break;
    }
}

void TWTalvoClientPlugIn::OnPortalDataCacheEvent(const QByteArray &param) {
    // An empty payload reads as action 0, which has no word in the table and is logged as
    // unprocessed.
    const uint32_t action = FirstWord(param);
    TW_LOG(TW_LOG_INFO, QString("TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE %1").arg(action));
    static const char *const kWords[] = {nullptr, "START", "COMPLETED", "RETRIEVE", nullptr, nullptr, nullptr, "stop"};
    // Only 1, 2, 3 and 7 have a word. The empty slots and any number past the table end up the
    // same way, as null: 4 is inside the table, 8 is outside, and both are unprocessed.
    const char *word = action < std::size(kWords) ? kWords[action] : nullptr;
    if (word == nullptr) {
        uint32_t third = 0;
        // The third word starts at byte 8, so 12 bytes are needed to read it. With fewer the log
        // shows 0, which can't be told from a real 0.
        if (param.size() >= 12) {
            memcpy(&third, param.constData() + 8, sizeof third);
        }
        TW_LOG(TW_LOG_DEBUG, "DEFAULT");
        TW_LOG(TW_LOG_DEBUG,
               QString("Unprocessed TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE: %1  %2").arg(action).arg(third));
        return;
    }
    TW_LOG(TW_LOG_DEBUG, word);
    // The contact and room lists that read the cache are still to come.
    TW_LOG(TW_LOG_INFO, QString("Portal data cache %1 is not handled yet").arg(word));
}

// Adds one entry and drains the queue in the same call, with no change of thread here. Actions
// that use no timer are therefore finished when this returns. A kind without data passes null and
// length 0.
void TWTalvoClientPlugIn::SwitchToUi(uint32_t kind, const void *data, uint32_t length) {
    pendingResponses_->Add(kind, 0, data, length);
    OnSwitchToUi();
}

int TWTalvoClientPlugIn::OnSwitchToUi() {
    TW_LOG(TW_LOG_DEBUG, QString("Switched to UI (pending tasks=%1)").arg(pendingResponses_->GetSize()));
    // Each entry leaves the queue before it runs, so an action that calls SwitchToUi itself starts
    // a nested drain without running its own entry twice. The shared pointer lets a delayed share
    // report keep its entry after this loop has moved on.
    while (std::shared_ptr<TWPendingResponse> entry = pendingResponses_->Pop()) {
        TW_LOG(TW_LOG_INFO, QString("Switched to UI (nextUiAction=%1)").arg(entry->kind));
        RunUiAction(entry);
    }
    return 0;
}

// Every kind must end in one TWHandoffRelease followed by one UiActionDone. Cases that break get
// both at the bottom; cases that return do it in their timer callback. A new case has to take one
// of these two ways, or the release is missed or done twice.
void TWTalvoClientPlugIn::RunUiAction(const std::shared_ptr<TWPendingResponse> &entry) {
    const TWBridgeTiming &timing = TWBridgeTimingGet();
    const uint32_t kind = entry->kind;
    switch (kind) {
    case TWPendingRequestsDefs::DoFullLogin:
        TW_LOG(TW_LOG_INFO, QString("... Login... : %1)").arg("TWPendingRequestsDefs::DoFullLogin"));
        SendFullLogin();
        break;
    case TWPendingRequestsDefs::GetPortalFeatures:
        // The action may have been queued before the sign-out arrived. It breaks instead of
        // returning, so the hand-off is still released and the action reported as done.
        if (librarySignedOut_) {
            TW_LOG(TW_LOG_INFO, "The library has signed out: no portal features for the ended sign-in");
            break;
        }
        // Reached without a login request when no sign-in from the windows is waiting; the request
        // is then built from the portal details before the features are asked for.
        if (pendingLoginRequest_ == nullptr) {
            pendingLoginRequest_ = ObtainPortalDetails();
        }
        HandlePortalFeatures(true);
        break;
    case TWPendingRequestsDefs::ExternalLoginStarted:
        OnExternalLoginStarted(entry->payload);
        break;
    case TWPendingRequestsDefs::Subscribing:
        OnSubscribing(entry->payload);
        break;
    case TWPendingRequestsDefs::ConferenceBecameActive:
        OnNotifyConferenceActive();
        break;
    case TWPendingRequestsDefs::ConferenceCleared:
        OnConferenceCleared();
        break;
    case TWPendingRequestsDefs::DeviceChanged:
        OnDeviceChanged(entry);
        break;
    case TWPendingRequestsDefs::RemoveShare:
        OnNotifyRemoveShare(entry);
        break;
    case TWPendingRequestsDefs::AddShare:
        // Reported after a delay, so that of several shares arriving
        // together only the newest is brought to the front.
        ++TWDelayedResponseAddShare::m_uInstances;
        // The entry is handed on so that its payload outlives this call. The hand-off is released
        // right away at the bottom; the share report itself is announced later through
        // DelayedUiActionDone. DropDelayedResponses finds such objects as direct children of the
        // bridge.
        new TWDelayedResponseAddShare(this, entry, static_cast<unsigned>(timing.addShareDelayMs), this);
        break;
    case TWPendingRequestsDefs::JoinAsUser: {
        const int delayMs = JoinAsUserDelayMs();
        TW_LOG(TW_LOG_INFO, QString("The room link's join follows in %1 ms").arg(delayMs));
        // With the bridge as context object, Qt drops the callback if the bridge is destroyed
        // first. The kind is captured by value, because the entry may be gone when the timer
        // fires.
        QTimer::singleShot(delayMs, this, [this, kind] {
            OnDelayedReqJoinAsUser();
            TWHandoffRelease();
            emit UiActionDone(kind);
        });
        // Leaves before the common ending, since the callback above does the release and the
        // signal after the join has run.
        return;
    }
    case TWPendingRequestsDefs::StartCallAttemptTimer:
        // From zero again, however long it had run.
        callAttemptTimer_->start(timing.callAttemptMs);
        break;
    case TWPendingRequestsDefs::GetLayout:
    case TWPendingRequestsDefs::GetLayoutLater:
    case TWPendingRequestsDefs::GetSelfView:
    case TWPendingRequestsDefs::SetGridLayout:
    case TWPendingRequestsDefs::SetPreferredLayout: {
        // Five kinds share one timer and differ only in slot and delay, with OnGetLayout after the
        // minimum delay as the starting point. GetLayoutLater changes just the delay, the other
        // three just the slot: SetGridLayout runs OnSetGridLayoutIfRequired after
        // minimumActionDelayMs.
        void (TWTalvoClientPlugIn::*slot)() = &TWTalvoClientPlugIn::OnGetLayout;
        int delayMs = timing.minimumActionDelayMs;
        if (kind == TWPendingRequestsDefs::GetLayoutLater) {
            delayMs = timing.layoutLaterMs;
        } else if (kind == TWPendingRequestsDefs::GetSelfView) {
            slot = &TWTalvoClientPlugIn::OnGetSelfView;
        } else if (kind == TWPendingRequestsDefs::SetGridLayout) {
            slot = &TWTalvoClientPlugIn::OnSetGridLayoutIfRequired;
        } else if (kind == TWPendingRequestsDefs::SetPreferredLayout) {
            slot = &TWTalvoClientPlugIn::OnSetPreferredLayoutIfRequired;
        }
        // Slot and kind are copied into the callback, as both are locals that end with this
        // method.
        QTimer::singleShot(delayMs, this, [this, kind, slot] {
            (this->*slot)();
            TWHandoffRelease();
            emit UiActionDone(kind);
        });
        return;
    }
    case TWPendingRequestsDefs::GetVisibleAttendees:
        QTimer::singleShot(timing.visibleAttendeesMs, this, [this, kind] {
            OnGetVisibleAtendees();
            TWHandoffRelease();
            emit UiActionDone(kind);
        });
        return;
    case TWPendingRequestsDefs::GetConferenceId:
        // Only the queued form waits; OnNotifyConferenceActive calls OnGetConferenceId directly
        // when a conference becomes active.
        QTimer::singleShot(timing.conferenceIdDelayMs, this, [this, kind] {
            OnGetConferenceId();
            TWHandoffRelease();
            emit UiActionDone(kind);
        });
        return;
    case TWPendingRequestsDefs::RetryPortalFeatures:
        QTimer::singleShot(timing.retryPortalFeaturesMs, this, [this, kind] {
            OnRetryPortalFeatures();
            TWHandoffRelease();
            emit UiActionDone(kind);
        });
        return;
    default:
        // Kinds numbered above RetryPortalFeatures pass without a log line. Either way the common
        // ending below runs, so an unlisted kind doesn't hold the hand-off.
        if (kind <= TWPendingRequestsDefs::RetryPortalFeatures) {
            TW_LOG(TW_LOG_INFO, QString("UI action %1 is not handled yet").arg(kind));
        }
        break;
    }
    // Release first, signal second, as in the timer callbacks, so that listeners of UiActionDone
    // run with the hand-off already released.
    TWHandoffRelease();
    emit UiActionDone(kind);
}

// Makes the same call as the GetPortalFeatures action; the wait before the retry lies in
// RunUiAction's timer.
void TWTalvoClientPlugIn::OnRetryPortalFeatures() { HandlePortalFeatures(true); }

// Returns -1 for a missing entry, without emitting anything. An added share returns the result of
// OnNotifyAddShare, and any other kind returns its own number. The signal comes after the work and
// passes on the same instance number.
int TWTalvoClientPlugIn::DelayedOutEvent(const std::shared_ptr<TWPendingResponse> &entry, unsigned instances) {
    if (entry == nullptr) {
        return -1;
    }
    int result = static_cast<int>(entry->kind);
    if (entry->kind == TWPendingRequestsDefs::AddShare) {
        result = OnNotifyAddShare(entry, instances);
    }
    emit DelayedUiActionDone(entry->kind, instances);
    return result;
}

void TWTalvoClientPlugIn::DropDelayedResponses() {
    // The search returns a list of its own, so deleting children inside the loop doesn't disturb
    // it. Only direct children are taken; anything nested deeper is left to its parent.
    for (TWDelayedResponse *delayed : findChildren<TWDelayedResponse *>(QString(), Qt::FindDirectChildrenOnly)) {
        // A response that hasn't been delivered gets DeleteInstances before it goes; one that has
        // been delivered is only deleted.
        if (!delayed->Delivered()) {
            delayed->DeleteInstances();
        }
        // Deleted at once rather than through the event loop, so none of them can still fire after
        // this method returns. For the same reason it must not be called from inside one of these
        // responses.
        delete delayed;
    }
}

// Settles whatever was waiting for the conference, then tells the windows about it. Two locals
// gather the outcome: canControl becomes true if one of the waiting requests grants control, and
// answered records whether a request got its reply, which decides if a sign-in has to be reported
// as well.
void TWTalvoClientPlugIn::OnNotifyConferenceActive() {
    TW_LOG(TW_LOG_DEBUG, "UI thread:  TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE");
    // A new conference: the user has chosen no layout in it yet.
    lastLayoutChoice_ = 0;
    TW_LOG(TW_LOG_DEBUG, QString("pendingCallJoinInviteRequest = %1, pendingStartMyConferenceRequest = %2")
                             .arg(reinterpret_cast<quintptr>(pendingCallJoinInviteRequest_.get()), 0, 16)
                             .arg(reinterpret_cast<quintptr>(pendingStartMyConferenceRequest_.get()), 0, 16));
    bool canControl = false;
    bool answered = false;
    if (pendingCallJoinInviteRequest_ != nullptr) {
        // Moved out of the member first, so the bridge no longer counts the invite as pending
        // while the calls below run. If it isn't handed to SendResponse, it is freed at the end of
        // the block.
        std::unique_ptr<TWRequestResponseCallJoinInvite> request = std::move(pendingCallJoinInviteRequest_);
        canControl = localEntity_;
        request->conferenceActive = true;
        // Clears a hang-up noted before this call became active; otherwise the end of the new
        // conference would be put down to the other party.
        otherPartyHungUp_ = false;
        // The lock state is asked for only with a known conference id and an entity that is local.
        if (!GetCurrentConferenceId().isEmpty() && localEntity_) {
            HandleGetRoomLock();
        }
        // An invite that is marked as ended gets no success reply. It still counts as answered, so
        // no login response is made up for it further down.
        if (request->ended) {
            TW_LOG(TW_LOG_DEBUG, "End call processed");
        } else {
            TW_LOG(TW_LOG_DEBUG, "No error");
            request->result = 0;
            SendResponse(request.release());
        }
        answered = true;
    }
    if (pendingStartMyConferenceRequest_ != nullptr) {
        TalvoClientPrivateRequestEntityInfo_ info;
        // Zeroed first, so both text fields are empty strings wherever the library writes nothing.
        memset(&info, 0, sizeof info);
        // 0 means success. If the request fails, the conference id and name stay as they were, and
        // the lock check below works with those.
        if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, &info, sizeof info) == 0) {
            SetCurrentConferenceSettings(
                QString::fromLatin1(info.entityId, static_cast<int>(qstrnlen(info.entityId, sizeof info.entityId))),
                TW_RECORD_GET(info.displayName));
        }
        pendingStartMyConferenceRequest_->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
        // Ownership passes to SendResponse and the member becomes null, so a second activation
        // can't answer the same request again.
        SendResponse(pendingStartMyConferenceRequest_.release());
        canControl = true;
        answered = true;
        // Has to come after the settings above, because the id tested here may have been stored
        // only a moment ago from the entity info.
        if (!GetCurrentConferenceId().isEmpty()) {
            HandleGetRoomLock();
        }
    }
    // The request is neither answered nor released here and doesn't set answered;
    // ReleaseJoinLinkRequests drops it when the conference is cleared.
    if (pendingJoinLinkAsUserRequest_ != nullptr) {
        OnGetConferenceId();
        canControl = true;
    }
    // A join by extension has no request object to answer, only this flag, so it too leaves
    // answered false and goes on to the check below.
    if (joinByExtension_) {
        OnGetConferenceId();
        // The next in-call attendee list tells whether the user owns or moderates the room.
        ownerCheck_ = true;
        canControl = true;
    }
    // Reached when neither an invite nor a start request was settled. A join the desktop itself
    // began just has its flag cleared; otherwise the sign-in is reported, provided the portal
    // details can be obtained.
    if (!answered) {
        if (inDesktopTriggeredJoinOrCall_) {
            TW_LOG(TW_LOG_INFO, QString("... Login... : %1)")
                                    .arg("new room links should have generated the appropriate login response or is "
                                         "already logged in. No eed to generate one"));
            SetInDesktopTriggeredJoinOrCall(false);
        } else if (TWRequestResponseLogin *login = ObtainPortalDetails()) {
            // A conference that came from outside the desktop (a link the
            // browser handed over): the windows learn of the sign-in behind it.
            login->m_bShowLoginOption = true;
            login->m_uSignInType = 2;
            login->m_bExternal = true;
            // The result is set before the response is sent, because the object is given away by
            // SendResponse below.
            login->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
            TW_LOG(TW_LOG_INFO,
                   QString("... Login... : %1)")
                       .arg(QString("generating in auto login as we  got a call from outside detected (user=%1)  "
                                    "(server=%2) \n\t\t(ShowLoginOption=%3) (PortalService=%4))")
                                .arg(login->m_strUsername.trimmed(), login->m_strPortal.trimmed())
                                .arg(login->m_bShowLoginOption ? 1 : 0)
                                .arg(login->m_strPortalService)));
            SendResponse(login);
        }
    }
    TalvoClientRequestSessionDisplayInfo_ session;
    memset(&session, 0, sizeof session);
    QString title;
    // If the library can't give the display info, the title stays empty and the conference is
    // still announced.
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &session, sizeof session) ==
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        title = TW_RECORD_GET(session.displayInfo);
    }
    // Emitted last, so listeners find the pending requests answered and the current conference
    // settings in place.
    emit ConferenceActive(title, canControl);
}

// Second half of the CONFERENCE_CLEARED event: OnOutEvent has already answered the leave or
// reported the end, and here the per-conference state goes, so that the next call starts without
// it.
void TWTalvoClientPlugIn::OnConferenceCleared() {
    emit FrontendRequestedClearFecc();
    // Private chat messages are dropped while this flag is set, so leaving it on would silence
    // them in the next conference.
    lectureMode_ = false;
    ClearCallFlags();
    // Join-link requests stay pending for the whole conference, since OnNotifyConferenceActive
    // doesn't release them; this is where they end.
    ReleaseJoinLinkRequests();
    SetInDesktopTriggeredJoinOrCall(false);
    // Stopped so that an attempt timer still running can't expire after the conference it was
    // started for has gone. Stopping an idle timer does nothing.
    if (callAttemptTimer_ != nullptr) {
        callAttemptTimer_->stop();
    }
    // The event below is sent whether or not anything is being shared; no state is checked first.
    TW_LOG(TW_LOG_INFO, ">> TW_REQUEST_RESPONSE_SSA_STOP_SHARING in case we are sharing");
    // A share of the user's own screen or window ends with the conference.
    TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
}
