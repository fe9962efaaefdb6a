// The bridge's out-event dispatch (published and private out-events, on the
// bridge thread, each with the bridge's own copy of the payload) and its
// deferred UI actions.
#include <string.h>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/TWApplication.h"
#include "source/TWBridgeTiming.h"
#include "source/TWKCSoapRecords.h"
#include "source/TWRequestResponseLogin.h"
#include "source/TWThreadHandoff.h"
#include "source/TWTalvoClientPlugIn.h"

namespace {

// Gives the name used in the log and doubles as the list of codes OnOutEvent accepts: a code
// without a case yields a null QString, which counts as unknown. An event that is to reach the
// switch in OnOutEvent therefore needs a case here as well. For example, 2004 has a name and goes
// on, while 2005 falls to the default and is dropped with a warning. 99 and 99999 do have names,
// but OnOutEvent turns them away by their endings.
QString OutEventName(uint32_t code) {
    switch (code) {
    case 99:
        return "TALVO_CLIENT_OUT_EVENT_FIRST";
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
    case 1000:
        return "TALVO_CLIENT_OUT_EVENT_PROXY_RETRY";
    case 1001:
        return "TALVO_CLIENT_OUT_EVENT_REJOIN_PROGRESS";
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
    case 1210:
        return "TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED";
    case 1211:
        return "TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED";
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
    case 2001:
        return "TALVO_CLIENT_OUT_EVENT_KEYUP";
    case 2002:
        return "TALVO_CLIENT_OUT_EVENT_MOUSE_DOWN";
    case 2003:
        return "TALVO_CLIENT_OUT_EVENT_MOUSE_UP";
    case 2004:
        return "TALVO_CLIENT_OUT_EVENT_MOUSE_MOVE";
    case 2006:
        return "TALVO_CLIENT_OUT_EVENT_WINDOW_ACTION";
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
    case 2200:
        return "TALVO_CLIENT_OUT_EVENT_MEDIA_CONTROL";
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
    case 2700:
        return "TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED";
    case 2701:
        return "TALVO_CLIENT_OUT_EVENT_ALARMS_CLEARED";
    case 2710:
        return "TALVO_CLIENT_OUT_EVENT_PORTAL_PREFIX";
    case 2715:
        return "TALVO_CLIENT_OUT_EVENT_PORTAL_FEATURES";
    case 2720:
        return "TALVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT";
    case 2800:
        return "TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE";
    case 2802:
        return "TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED";
    case 2803:
        return "TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED";
    case 2810:
        return "TALVO_CLIENT_OUT_EVENT_ACQUIRED_AUDIO_FRAME";
    case 2820:
        return "TALVO_CLIENT_OUT_EVENT_ROOM_LOCK_RESULT";
    case 2830:
        return "TALVO_CLIENT_OUT_EVENT_PRECALL_TEST_STATUS";
    case 2850:
        return "TALVO_CLIENT_OUT_EVENT_CAPTURE_INFO";
    case 2851:
        return "TALVO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED";
    case 2855:
        return "TALVO_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT";
    case 2860:
        return "TALVO_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED";
    case 3000:
        return "TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE";
    case 99999:
        return "TALVO_CLIENT_OUT_EVENT_LAST";
    default:
        return QString();
    }
}

// A payload shorter than the record its handler reads is not read at all.
bool LongEnough(uint32_t code, const QByteArray &param, size_t needed) {
    // QByteArray's size is signed but never negative, so the cast only matches the types compared.
    // A longer payload passes too, since callers read a record from the front of the bytes. With 4
    // needed, sizes 4 and 16 pass, while 3 bytes for event 400 log "Out-event 400 dropped: 3
    // bytes, 4 expected".
    if (static_cast<size_t>(param.size()) >= needed) {
        return true;
    }
    TW_LOG(TW_LOG_WARNING, QString("Out-event %1 dropped: %2 bytes, %3 expected").arg(code).arg(param.size()).arg(needed));
    return false;
}

}  // namespace

// Takes a published event through the shutdown state, then the name table, then a length check in
// the cases that read a fixed record. Handlers that take param get the whole byte array, not just
// the part that was checked.
void TWTalvoClientPlugIn::OnOutEvent(uint32_t event, QByteArray param) {
    // While shutdownState_ is non-zero only END_PROCESSING gets past this point, and it has no
    // case of its own below. Other events are dropped without a log line, a second APP_EXIT
    // included, so that one does not call OnShutdownProceed again.
    if (shutdownState_ != 0 && event != TALVO_CLIENT_OUT_EVENT_END_PROCESSING) {
        return;
    }
    const QString name = OutEventName(event);
    // The two range markers have names but are not events, so their suffix rules them out. An
    // event whose name ended the same way would be refused with them.
    if (name.isEmpty() || name.endsWith("_FIRST") || name.endsWith("_LAST")) {
        TW_LOG(TW_LOG_WARNING, QString("TW <- Unknown TALVO_CLIENT_OUT_EVENT Code: %1").arg(event));
        return;
    }
    switch (event) {
    case TALVO_CLIENT_OUT_EVENT_SIGN_IN:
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
        // The check covers the whole case: a short payload leaves the portal features and the
        // banner flag as they were. pendingLoginRequest_ is tested after the handler has run, so
        // its value at that point is what counts.
        if (LongEnough(event, param, sizeof(TalvoClientOutEventSignedOut_))) {
            ResetPortalFeatures();
            OnSignedOutOutEvent(param);
            if (pendingLoginRequest_ != nullptr) {
                // A login request still held here must not carry the acknowledgement from the
                // ended session into the next login.
                pendingLoginRequest_->m_bBannerAcknowledged = false;
            }
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_SUBSCRIBING:
        if (LongEnough(event, param, sizeof(uint32_t))) {
            uint32_t status = 0;
            // Copied with memcpy because the bytes carry no promise of uint32_t alignment. The
            // value serves the log line alone; the UI action gets the full payload, including
            // anything after the first four bytes.
            memcpy(&status, param.constData(), sizeof status);
            TW_LOG(TW_LOG_INFO, QString("TW <- TALVO_CLIENT_OUT_EVENT_SUBSCRIBING param = (%1)").arg(status));
            SwitchToUi(TWPendingRequestsDefs::Subscribing, param.constData(), static_cast<uint32_t>(param.size()));
        }
        break;
    case TALVO_CLIENT_OUT_EVENT_APP_EXIT:
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        // Set before OnShutdownProceed, so that an out-event handled while that runs already meets
        // the shutdown check at the top.
        shutdownState_ = 1;
        OnShutdownProceed();
        break;
    default:
        // Handled by the parts of the bridge still to come.
        TW_LOG(TW_LOG_INFO, "TW <- " + name);
        break;
    }
}

void TWTalvoClientPlugIn::OnPrivateOutEvent(uint32_t event, QByteArray param) {
    // Unlike OnOutEvent, this lets no event through during shutdown. The two alarm events are
    // dropped in silence; left to the switch, they would be logged as unprocessed.
    if (shutdownState_ != 0 || event == TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_RAISED ||
        event == TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED) {
        return;
    }
    switch (event) {
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP: {
        // The header's type says which record the bytes hold, so the header's length is checked
        // first. Cases that copy a larger record check again for that record's size.
        if (!LongEnough(event, param, sizeof(TWKCSoapResultHeader_))) {
            break;
        }
        TWKCSoapResultHeader_ header;
        memcpy(&header, param.constData(), sizeof header);
        TW_LOG(TW_LOG_DEBUG, QString("TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP requestType:(%1)").arg(header.type));
        switch (header.type) {
        case TW_KCSOAP_GET_PORTAL_FEATURES:
            // guestSignIn_ is read when the result arrives, not when it was asked for, so it must
            // still hold the value that belongs to the request. Of the bytes handed on, only the
            // header's length has been checked here.
            if (guestSignIn_) {
                OnGotPortalFeaturesForGuest(param);
            } else {
                OnGotPortalFeatures(param);
            }
            break;
        case TW_KCSOAP_LOGIN_AND_WELCOME_BANNER:
            // A short record still gets the sign-in reported, just without a banner, so the callee
            // has to accept null. Otherwise banner is a local copy, and its pointer is good only
            // for the duration of the call.
            if (LongEnough(event, param, sizeof(TWKCSoapLoginBanner_))) {
                TWKCSoapLoginBanner_ banner;
                memcpy(&banner, param.constData(), sizeof banner);
                OnNotifyOnSignedIn(&banner);
            } else {
                OnNotifyOnSignedIn(nullptr);
            }
            break;
        case TW_KCSOAP_GET_PORTAL_FEATURES_ANONYMOUS:
            OnHandleAnonymousPortalFeatures(param);
            break;
        case TW_KCSOAP_GET_LOGIN_TYPE:
            // The copied record feeds the log; OnHandleLoginType gets the raw bytes. A short
            // record ends this case with no call at all, unlike the banner above.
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
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS");
        OnReceivedAutoLoginStatus(param);
        break;
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED");
        if (LongEnough(event, param, sizeof(TalvoClientPrivateOutEventLoginStarted_))) {
            SwitchToUi(TWPendingRequestsDefs::ExternalLoginStarted, param.constData(),
                       static_cast<uint32_t>(param.size()));
        }
        break;
    case TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL:
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL");
        // Stored before the call, which takes no argument, so the member already has the new value
        // when the handler runs.
        autoLoginStatus_ = 2;
        OnReceivedAutoLoginStatusIncomplete();
        break;
    default:
        TW_LOG(TW_LOG_WARNING, QString("Unprocessed private OUT event: %1").arg(event));
        break;
    }
}

// No thread is changed here: the entry is queued and the queue is then emptied on the calling
// thread. Entries that were already waiting are run by the same call. RetryPortalFeatures is the
// one kind whose work is put off further, by a timer.
void TWTalvoClientPlugIn::SwitchToUi(uint32_t kind, const void *data, uint32_t length) {
    pendingResponses_->Add(kind, 0, data, length);
    OnSwitchToUi();
}

int TWTalvoClientPlugIn::OnSwitchToUi() {
    TW_LOG(TW_LOG_DEBUG, QString("Switched to UI (pending tasks=%1)").arg(pendingResponses_->GetSize()));
    // A null pointer from Pop ends the loop, so entries added by a running action are still taken
    // in this pass. If an action calls SwitchToUi itself, the nested call empties the queue and
    // this loop then finds nothing left. The shared pointer keeps the entry alive until
    // RunUiAction returns, so a handler can read its payload throughout.
    while (std::shared_ptr<TWPendingResponse> entry = pendingResponses_->Pop()) {
        TW_LOG(TW_LOG_INFO, QString("Switched to UI (nextUiAction=%1)").arg(entry->kind));
        RunUiAction(entry);
    }
    return 0;
}

// Reports an entry with one UiActionDone once its work is finished. Kinds without a handler are
// reported too, so a listener can count actions by kind without knowing which ones do anything.
void TWTalvoClientPlugIn::RunUiAction(const std::shared_ptr<TWPendingResponse> &entry) {
    const TWBridgeTiming &timing = TWBridgeTimingGet();
    const uint32_t kind = entry->kind;
    switch (kind) {
    case TWPendingRequestsDefs::DoFullLogin:
        TW_LOG(TW_LOG_INFO, QString("... Login... : %1)").arg("TWPendingRequestsDefs::DoFullLogin"));
        SendFullLogin();
        break;
    case TWPendingRequestsDefs::GetPortalFeatures:
        // A login request already pending is kept with whatever has been set on it; a new one is
        // obtained only when there is none.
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
    case TWPendingRequestsDefs::RetryPortalFeatures:
        // Passing this as the context runs the lambda on this object's thread and drops it if the
        // object is destroyed first, in which case no UiActionDone follows. kind is captured by
        // value because entry refers to the caller's loop variable, which is gone by the time the
        // timer fires. The caller's loop goes on with other entries meanwhile.
        QTimer::singleShot(timing.retryPortalFeaturesMs, this, [this, kind] {
            OnRetryPortalFeatures();
            TWHandoffRelease();
            emit UiActionDone(kind);
        });
        // Leaves before the common ending, which would otherwise announce the retry as done before
        // it had run, and the lambda would then announce it a second time.
        return;
    default:
        // Kinds above RetryPortalFeatures pass without a log line, but they still reach the signal
        // below.
        if (kind <= TWPendingRequestsDefs::RetryPortalFeatures) {
            TW_LOG(TW_LOG_INFO, QString("UI action %1 is not handled yet").arg(kind));
        }
        break;
    }
    // Has to come before the emit: a receiver on another thread may handle the signal at once, and
    // its TWHandoffAcquire pairs with a release made earlier.
    TWHandoffRelease();
    emit UiActionDone(kind);
}

// Unlike the GetPortalFeatures action, the retry does not obtain a login request first; it leaves
// pendingLoginRequest_ as it finds it.
void TWTalvoClientPlugIn::OnRetryPortalFeatures() { HandlePortalFeatures(true); }
