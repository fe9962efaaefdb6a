// The controller's dispatch of the bridge's answers: each response type to
// its window's signal or to the controller's own handling.
#include "source/Controller/TWController.h"

#include <QApplication>
#include <QDateTime>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMetaMethod>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <utility>

#include "source/Application/TWApplication.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/CallWindow/TWCallWindow.h"
#include "source/Windows/TWCheckBoxMessage.h"
#include "source/Controller/TWControllerPrivate.h"
#include "source/Controller/TWControllerSettings.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Controller/TWControllerWindows.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Configuration/TWDevSettings.h"
#include "source/Rooms/TWRoomLinkAsGuest.h"
#include "source/Rooms/TWRoomLinkPin.h"
#include "source/Windows/TWStatusWindow.h"
#include "source/Contacts/TWFavoritesWindow.h"
#include "source/Windows/TWKioskDeviceWarningWindow.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Login/TWLoggingInWindow.h"
#include "source/Login/TWLoginWindow.h"
#include "source/Windows/TWMessageBox.h"
#include "source/Requests/TWRequestResponseAcceptOrDeclineCall.h"
#include "source/Requests/TWRequestResponseBackendConnectivityStatusChange.h"
#include "source/Requests/TWRequestResponseBuddyList.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseCancelConference.h"
#include "source/Requests/TWRequestResponseContactSearch.h"
#include "source/Requests/TWRequestResponseDeviceChanged.h"
#include "source/Requests/TWRequestResponseFrameworkResize.h"
#include "source/Requests/TWRequestResponseGetChangePasswordHtmlUrl.h"
#include "source/Configuration/TWConfigurationWindow.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Rooms/TWContactPinEntryWindow.h"
#include "source/Windows/TWIncomingCallWindow.h"
#include "source/Windows/TWMissedCalls.h"
#include "source/Configuration/TWPreferencesWindow.h"
#include "source/Statistics/TWCallStatisticsWindow.h"
#include "source/Configuration/TWConfigureLogStringWindow.h"
#include "source/Windows/TWSelectCertificate.h"
#include "source/Configuration/TWWebProxyWindow.h"
#include "source/Requests/TWRequestResponseGetAttendeesList.h"
#include "source/Windows/TWWorkingIndicationAndCancelWindow.h"
#include "source/Requests/TWRequestResponseIncomingCall.h"
#include "source/Requests/TWRequestResponseInviteContent.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponsePortalHistory.h"
#include "source/Requests/TWRequestResponsePortalInfo.h"
#include "source/Requests/TWRequestResponsePortalURLNav.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Requests/TWRequestResponseRoomLock.h"
#include "source/Requests/TWRequestResponseStartMyConference.h"
#include "source/Requests/TWRequestResponseUpdateConferenceInfo.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/linux/TWMacCocoaServices.h"
#include "source/linux/TWMacLaunchURL.h"
#include "source/Windows/TWErrorMessage.h"
#include "source/linux/TWMacSysMonitor.h"
#include "source/linux/TWRunAtStartupManager.h"

// Takes over the response, and each case has to settle who frees it: handlers and ToWindow are
// given the object and the case does not touch it again, while cases that finish with it here
// delete it themselves. Doing both would free it twice. OnWebProxyWindowDone also calls this, with
// a request whose subcode is 5, so the argument need not come straight from the bridge.
void TWController::OnPlugInResponse(TWRequestResponse *response) {
    if (response == nullptr) {
        return;
    }
    // During shutdown the answer is freed unread, so neither the windows nor the login logic below
    // are reached while the program is ending.
    if (shuttingDown_) {
        delete response;
        return;
    }
    const int type = response->GetRequestType();
    // A type of 999 or less is taken as a sign of an object that is already gone: 999 stops here,
    // 1000 goes on to the switch. The pointer is not deleted, since deleting freed memory again
    // would corrupt the heap.
    if (type <= 999) {
        TW_LOG(TW_LOG_WARNING, QString("Bad request..we may have freed this (%1)")
                                   .arg(quintptr(response), 0, 16));
        return;
    }
    switch (type) {
        case TW_REQUEST_TYPE_LOGIN:
            // The login logic takes the answer over. It may keep a successful one long after this
            // call, so nothing here may delete it.
            login_->HandleResponseLogin(static_cast<TWRequestResponseLogin *>(response));
            return;
        case TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS:
            // The failing state still comes from earlier answers at this point, so the line is
            // logged for a first answer and not for a retry; OnReceivedFirstTimeContacts updates
            // that state next.
            if (!login_->IsRetryingFirstContacts()) {
                TW_LOG(TW_LOG_INFO, "Manual Login Successful");
            }
            login_->OnReceivedFirstTimeContacts(static_cast<TWRequestResponseBuddyList *>(response));
            return;
        case TW_REQUEST_TYPE_SEARCH_CONTACT:
            // Both windows can search contacts, and the flag carried by the request tells which
            // one asked. It is read before ToWindow receives the response.
            ToWindow(static_cast<TWRequestResponseContactSearch *>(response)->fromCallWindow
                         ? &TWController::SendCallWindowResponse
                         : &TWController::SendfavoritesWindowResponse,
                     response);
            return;
        case TW_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS:
        case TW_REQUEST_TYPE_ADD_REMOVE_FAVORITES:
        case TW_REQUEST_TYPE_SEARCH_ROOMS:
        case TW_REQUEST_TYPE_GET_CONTACT_OWNER:
            ToWindow(&TWController::SendfavoritesWindowResponse, response);
            return;
        case TW_REQUEST_TYPE_START_MY_CONFERENCE:
            HandleStartMyConference(response);
            return;
        case TW_REQUEST_TYPE_EVALUATE_RESIZE_SNAP:
        case TW_REQUEST_TYPE_RESIZE_VIDEO:
        case TW_REQUEST_TYPE_SET_PREVIEW_MODE:
        case TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE:
        case TW_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
        case TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT:
        case TW_REQUEST_TYPE_SCREEN_SHARING_ACTION:
        case TW_REQUEST_TYPE_VIDEO_MOUSE_EVENT:
        case TW_REQUEST_TYPE_ALARM_REPORTING:
        case TW_REQUEST_TYPE_LOG_CONTROL:
        case TW_REQUEST_TYPE_ATTENDEE_FECC:
        case TW_REQUEST_TYPE_FECC:
        case TW_REQUEST_TYPE_PIN:
        case TW_REQUEST_TYPE_ATTENDEE_CONNECTION:
        case TW_REQUEST_TYPE_DTMF:
        case TW_REQUEST_TYPE_GROUP_CHAT_MESSAGE:
        case TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE:
        case TW_REQUEST_TYPE_GET_ECHO_GAIN_INFO:
        case TW_REQUEST_TYPE_SHARE_FLOATING_EVENT:
        case TW_REQUEST_TYPE_LECTURE:
        case TW_REQUEST_TYPE_VISIBLE_STREAMS:
        case TW_REQUEST_TYPE_ACTIVE_USER_AUDIO:
            ToWindow(&TWController::SendCallWindowResponse, response);
            return;
        case TW_REQUEST_TYPE_LEAVE_CONFERENCE:
            // The answer goes out first, while the call window can still receive it; the state
            // changes and the window's removal follow. With OnDestroyCallWindow ahead of it, the
            // answer would find no call window.
            ToWindow(&TWController::SendCallWindowResponse, response);
            EnterSignedInIdleState();
            SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
            // The window of the call just left goes; the next call gets a
            // fresh one, registered with the bridge.
            OnDestroyCallWindow();
            return;
        case TW_REQUEST_TYPE_CALL_JOIN_INVITE:
            HandleJoinResponse(static_cast<TWRequestResponseCallJoinInvite *>(response));
            return;
        case TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
            HandleConfigurationResponse(static_cast<TWRequestResponseGetOrUpdateConfiguration *>(response));
            return;
        case TW_REQUEST_TYPE_GET_CALL_STATISTICS:
            ToWindow(&TWController::SendStatisticsWindowResponse, response);
            return;
        case TW_REQUEST_TYPE_UPDATE_CONFERNCE_INFO: {
            auto *info = static_cast<TWRequestResponseUpdateConferenceInfo *>(response);
            // Kind 4 refines a state already reached and marks the room as the user's own: IN_ROOM
            // becomes IN_MY_ROOM and JOINING_ROOM becomes JOINING_MY_ROOM. In another state
            // nothing changes, so a late message does not move an idle controller into a room.
            if (info->kind == 4) {
                TW_LOG(TW_LOG_INFO,
                       "It is determined that I am joining my room from probably extension or I am moderator");
                if (actionState_ == TW_CONTROLLER_ACTION_STATE_IN_ROOM) {
                    SetActionState(TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
                } else if (actionState_ == TW_CONTROLLER_ACTION_STATE_JOINING_ROOM) {
                    SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
                }
            } else if (info->kind == 3) {
                // Kind 3 stores the room's id, and just a join that came from a room link changes
                // the action state. The fields are read before ToWindow is given the response
                // below.
                joinedRoomEntityId_ = info->roomEntityId;
                TW_LOG(TW_LOG_INFO, QString("Room Join as guest ID=%1").arg(joinedRoomEntityId_));
                if (info->fromRoomLink) {
                    TW_LOG(TW_LOG_INFO, "It is determined that I am joining my room from room link");
                    SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
                }
            }
            ToWindow(&TWController::SendCallWindowResponse, response);
            return;
        }
        case TW_REQUEST_TYPE_USER_MESSAGE:
            ShowStatusWindow(response);
            return;
        case TW_REQUEST_TYPE_SOFTWARE_UPDATE:
            NotHandledYet("A software update answer", response);
            return;
        case TW_REQUEST_TYPE_WEB_PROXY:
            ToWindow(&TWController::SendWebProxyMessage, response);
            return;
        case TW_REQUEST_TYPE_GET_ATTENDEE_LIST: {
            // An attendee list that was not asked for within a call belongs to the favorites
            // window. The call window's list first goes through SetMyUri, which has to happen
            // before ToWindow hands it on.
            auto *list = qobject_cast<TWRequestResponseGetAttendeesList *>(response);
            if (list != nullptr && !list->InCallQuery()) {
                ToWindow(&TWController::SendfavoritesWindowResponse, response);
                return;
            }
            SetMyUri(list);
            ToWindow(&TWController::SendCallWindowResponse, response);
            return;
        }
        case TW_REQUEST_TYPE_ECHO_CANCELLATION:
        case TW_REQUEST_TYPE_PORTAL_PASSWORD:
            ToWindow(&TWController::SendConfigurationWindowResponse, response);
            return;
        case TW_REQUEST_TYPE_ROOM_LOCK: {
            auto *lock = static_cast<TWRequestResponseRoomLock *>(response);
            // An error leaves the announced lock state as it was, though the windows still get the
            // answer. Without an error, locked gives LOCKED, unlocked during a call gives
            // UNLOCKED, and unlocked outside a call gives NONE.
            if (lock->error == 0) {
                const bool inCall = AmIInCall();
                emit RoomLockStateChanged(lock->locked ? TW_CONTROLLER_ROOM_LOCK_STATE_LOCKED
                                                       : (inCall ? TW_CONTROLLER_ROOM_LOCK_STATE_UNLOCKED
                                                                 : TW_CONTROLLER_ROOM_LOCK_STATE_NONE));
            }
            // Windows read it during the signal; it is deleted here.
            emit SendCallWindowResponse(response);
            if (!AmIInCall()) {
                emit SendfavoritesWindowResponse(response);
            }
            delete response;
            return;
        }
        case TW_REQUEST_TYPE_ROOM_URL_SETTING:
        case TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING:
        case TW_REQUEST_TYPE_ROOM_PIN:
        case TW_REQUEST_TYPE_ROOM_WEBCAST_PIN:
        case TW_REQUEST_TYPE_ROOM_MODERATOR_PIN:
        case TW_REQUEST_TYPE_ROOM_MODERATOR_MODE:
            ToWindow(&TWController::SendRoomDetailsWindowResponse, response);
            return;
        case TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST: {
            auto *link = static_cast<TWRequestResponseJoinLinkAsGuest *>(response);
            // The error code is translated into the next step: 0 accepts the guest, 1 shows an
            // error, 3 opens the web proxy window, and the remaining values ask for the room's
            // PIN. In the 0 case the login logic deletes the answer, hence the return ahead of the
            // delete below.
            const int action = TWEnumConvertor::GetFeActionFromError(link->errorCode);
            if (action == 0) {
                login_->HandleResponseGuestLink(link);
                return;
            }
            if (action == 1) {
                TWControllerShowModalMessage(*TWEnumConvertor::GetSoapErrorMessageFromError(link->errorCode));
                auto *cancel = new TWRequestResponseJoinLinkAsGuest();
                cancel->action = 1;
                OnRequest(cancel);
            } else if (action == 3) {
                // A fresh copy (subcode 0): the window hands it back to be sent again.
                auto *copy = new TWRequestResponseJoinLinkAsGuest();
                copy->portalAddress = link->portalAddress;
                copy->action = link->action;
                copy->instantShare = link->instantShare;
                copy->muteCamera = link->muteCamera;
                copy->muteMicrophone = link->muteMicrophone;
                copy->muteSpeaker = link->muteSpeaker;
                copy->guestName = link->guestName;
                copy->roomKey = link->roomKey;
                copy->roomPin = link->roomPin;
                copy->versionChecked = link->versionChecked;
                ShowWebProxyWindow(copy);
            } else {
                // The prompt lives on the stack and is gone at the end of the branch, so the PIN
                // window has to copy what it needs during the call. The guest case is marked by
                // isGuest and passes the guest's name; the signed-in case further down does
                // neither.
                TWRequestResponsePromptForRoomLink prompt;
                prompt.portalAddress = link->portalAddress;
                prompt.roomKey = link->roomKey;
                prompt.isGuest = true;
                ShowRoomLinkPinWindow(&prompt, link->guestName);
            }
            delete response;
            return;
        }
        case TW_REQUEST_TYPE_JOIN_LINK_AS_USER: {
            auto *link = static_cast<TWRequestResponseJoinLinkAsUser *>(response);
            const int action = TWEnumConvertor::GetFeActionFromError(link->errorCode);
            // A signed-in join has two outcomes to show: 1 is an error message and 2 asks for the
            // PIN. With another action, 0 among them, no window opens and the answer is just
            // deleted.
            if (action == 1) {
                TWControllerShowModalMessage(*TWEnumConvertor::GetSoapErrorMessageFromError(link->errorCode));
            } else if (action == 2) {
                TWRequestResponsePromptForRoomLink prompt;
                prompt.portalAddress = link->portalAddress;
                prompt.roomKey = link->roomKey;
                ShowRoomLinkPinWindow(&prompt, QString());
            }
            delete response;
            return;
        }
        case TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION:
            HandleRoomLinkPrompt(response);
            return;
        case TW_REQUEST_TYPE_INVITE_CONTENT:
            switch (static_cast<TWRequestResponseInviteContent *>(response)->caller) {
                // The caller field says which window asked for the content. 0 means that nobody
                // was named, and the answer is dropped; 2 goes to the room details, 3 to the call
                // window, and 1, like the remaining values, to the favorites window.
                case 0:
                    TW_LOG(TW_LOG_ERROR, "No Caller indicated for TWRequestResponseInviteContent");
                    delete response;
                    return;
                case 2:
                    ToWindow(&TWController::SendRoomDetailsWindowResponse, response);
                    return;
                case 3:
                    ToWindow(&TWController::SendCallWindowResponse, response);
                    return;
                default:
                    ToWindow(&TWController::SendfavoritesWindowResponse, response);
                    return;
            }
        case TW_REQUEST_TYPE_DEVICE_CHANGED:
            TW_LOG(TW_LOG_DEBUG, "TW_REQUEST_TYPE_DEVICE_CHANGED");
            // Kind 2 brings up the kiosk warning, and another kind takes an existing warning down.
            // deleteLater leaves the deletion to the event loop, and clearing the pointer at once
            // keeps a second change from reaching the dying window.
            if (static_cast<TWRequestResponseDeviceChanged *>(response)->changeKind == 2) {
                ShowKioskModeWindow(static_cast<TWRequestResponseDeviceChanged *>(response));
            } else if (kioskWarning_ != nullptr) {
                kioskWarning_->deleteLater();
                kioskWarning_ = nullptr;
            }
            delete response;
            return;
        case TW_REQUEST_TYPE_PORTAL_HISTORY:
            login_->HandleResponsePortalHistory(static_cast<TWRequestResponsePortalHistory *>(response));
            return;
        case TW_REQUEST_TYPE_QUIT:
            TW_LOG(TW_LOG_INFO, "type quit");
            delete response;
            OnReadyToQuit();
            return;
        case TW_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE:
            HandleBackendConnectivity(response);
            return;
        case TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL:
            HandleChangePasswordPage(response);
            return;
        case TW_REQUEST_TYPE_PORTAL_INFO:
            d_->portalExtensionPrefix = static_cast<TWRequestResponsePortalInfo *>(response)->prefix;
            delete response;
            return;
        case TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE:
            ToWindow(&TWController::SigSendResponseToLoginWindow, response);
            return;
        default:
            TW_LOG(TW_LOG_WARNING, QString("Incoming unprocessed response: %1 type: %2")
                                       .arg(response->GetRequestID())
                                       .arg(type));
            // A receiver may read the response just while the signal is being emitted, as it is
            // deleted on the next line. A slot that wants the data later has to copy it, and a
            // queued connection would see freed memory.
            emit ResponseUnclaimed(response);
            delete response;
            return;
    }
}

// Settles the answer to a call, join or invite request. A join (mode 3) that needs a PIN or has
// failed ends here; the rest, a successful join included, passes on to the outcome check and the
// favorites window. The response has one taker on each way out: ShowPinEntryWindow gets it, the
// failure branch deletes it, or ToWindow receives it.
void TWController::HandleJoinResponse(TWRequestResponseCallJoinInvite *response) {
    TW_LOG(TW_LOG_DEBUG, "Reached with TW_REQUEST_TYPE_CALL_JOIN_INVITE");
    if (response->mode == 3) {
        // Reason 2 is the one that a PIN can cure. The response goes to the entry window and is
        // not deleted here. The window's errors are not cleared on this path, so that a repeated
        // prompt can differ from a first one.
        if (response->failureReason == 2) {
            EnterSignedInIdleState();
            ShowPinEntryWindow(response);
            return;
        }
        // The join is over one way or another: the next prompt is a first one.
        if (pinEntryWindow_ != nullptr) {
            pinEntryWindow_->ClearErrors();
            pinEntryWindow_->hide();
        }
        // Either sign of failure is enough. Reason 0 with a FAILURE response is shown with the
        // text for TW_JOIN_FAILURE_FAILED; another reason is shown with its own text, even if the
        // response itself is not a FAILURE.
        if (response->failureReason != 0 || response->GetResponse() == TW_RESPONSE_TYPE_FAILURE) {
            EnterSignedInIdleState();
            // A failed answer without a reason still says that the join failed.
            const QString text = *TWErrorMessage::CallJoinInviteErrorString(
                TWJoinFailureReeason_(response->failureReason == 0 ? TW_JOIN_FAILURE_FAILED : response->failureReason));
            // The text is already a copy, so the response can go before the modal message, which
            // may hold this call until the user closes it.
            delete response;
            TWControllerShowModalMessage(text);
            return;
        }
    }
    TW_LOG(TW_LOG_DEBUG, "not TW_JCI_ACTION_TYPE_JOIN or some error to be handled");
    TW_LOG(TW_LOG_DEBUG, "GetOutcomeType");
    // Outcomes 1, 2 and 4 put the controller back to idle; with 0 or 3 the action state stays as
    // it is. The favorites window is told in either case.
    if (response->outcome == 1 || response->outcome == 2 || response->outcome == 4) {
        EnterSignedInIdleState();
    }
    TW_LOG(TW_LOG_DEBUG, "Informing contact window");
    ToWindow(&TWController::SendfavoritesWindowResponse, response);
}

// The configuration type decides both what the controller remembers and who sees the answer.
// Values that the controller needs are copied first, and the response is deleted or passed on
// after that. HandleGetSetResponse sees the answer before either step and must leave it alive, as
// it is read again right below.
void TWController::HandleConfigurationResponse(TWRequestResponseGetOrUpdateConfiguration *response) {
    if (settings_ != nullptr) {
        settings_->HandleGetSetResponse(response);
    }
    // True when the controller asked on its own behalf: no window waits for the answer, so the
    // network and options cases delete it after copying the values.
    const bool mine = response->Requester == this;
    switch (response->ConfigurationType) {
        case TW_CONFIGURATION_TYPE_NETWORK:
            d_->webProxyEnabled = response->NetworkUseProxyServer;
            d_->webProxyHost = response->NetworkProxyserverAddress;
            d_->webProxyPort = static_cast<uint16_t>(response->NetworkProxyServerPort);
            d_->webProxyUser = response->NetworkWebProxyUsername;
            d_->webProxyPassword = response->NetworkWebProxyPassword;
            if (mine) {
                delete response;
            } else {
                ToWindow(&TWController::SendConfigurationWindowResponse, response);
            }
            return;
        case TW_CONFIGURATION_TYPE_OPTIONS:
            autoAnswer_ = response->OptionsAutoAnswerEnabled;
            // An answer for another requester goes to the configuration window if that one asked,
            // otherwise to the call window. The null test on the window matters: with no window
            // and no requester both pointers would be equal, and the answer would be sent to a
            // window that does not exist.
            if (mine) {
                delete response;
            } else if (configurationWindow_ != nullptr && response->Requester == configurationWindow_) {
                ToWindow(&TWController::SendConfigurationWindowResponse, response);
            } else {
                ToWindow(&TWController::SendCallWindowResponse, response);
            }
            return;
        case TW_CONFIGURATION_TYPE_DEVICES_CHANGED:
        case TW_CONFIGURATION_TYPE_DEVICE_SELECT:
            if (!AmIInCall()) {
                TW_LOG(TW_LOG_INFO, response->ConfigurationType == TW_CONFIGURATION_TYPE_DEVICES_CHANGED
                                        ? "Ignored TW_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES"
                                        : "Ignored TW_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES");
                delete response;
                return;
            }
            // A request to select devices opens the configuration window in any case, while a mere
            // change opens it just when DeviceChangeLeftNoSelection says so. The type is read
            // before the response is deleted; RefreshDeviceList carries no argument and can
            // follow.
            if (response->ConfigurationType == TW_CONFIGURATION_TYPE_DEVICE_SELECT) {
                TW_LOG(TW_LOG_DEBUG, "Need to setup devices. Popping up configuration Window");
                ShowConfigurationWindow(TWConfigurationWindow::Devices);
            } else if (DeviceChangeLeftNoSelection(*response)) {
                ShowConfigurationWindow(TWConfigurationWindow::Devices);
            }
            delete response;
            emit RefreshDeviceList();
            return;
        case TW_CONFIGURATION_TYPE_DEVICE_SELECTION_CHANGED:
            ShowStatusWindow(response);
            emit RefreshDeviceList();
            return;
        case TW_CONFIGURATION_TYPE_SELECTED_DEVICE_ON_OS_CHANGED:
            // A hidden or missing window is left alone: a user who has it open is taken to the
            // devices section, and nobody gets a window they did not ask for.
            if (configurationWindow_ != nullptr && configurationWindow_->isVisible()) {
                configurationWindow_->SelectSection(TWConfigurationWindow::Devices);
            }
            delete response;
            emit RefreshDeviceList();
            return;
        case TW_CONFIGURATION_TYPE_SET:
            autoAnswer_ = response->OptionsAutoAnswerEnabled;
            ToWindow(&TWController::SendConfigurationWindowResponse, response);
            return;
        default:
            TW_LOG(TW_LOG_DEBUG, "Sending configuration update response to config window");
            ToWindow(&TWController::SendConfigurationWindowResponse, response);
            return;
    }
}

void TWController::HandleRoomLinkPrompt(TWRequestResponse *response) {
    if (AmIInCall()) {
        TWControllerShowModalMessage(QCoreApplication::translate("QTTW", "APP_STRINGS_LAL_CALL_ONGOING"));
    } else {
        auto *prompt = static_cast<TWRequestResponsePromptForRoomLink *>(response);
        if (prompt->enableRoomLinks) {
            // The answer to the controller's own request that switches room
            // links on (made at the start), not a link to join.
            delete response;
            return;
        }
        // The two addresses may be written differently, one with a scheme or a path and the other
        // without, so containment either way counts as a match. Both are tested for emptiness
        // because contains returns true for an empty string, and a missing portal would then match
        // whatever the other one is.
        const QString linkPortal = prompt->portalAddress;
        const QString signedInPortal = GetLoggedPortal();
        // Signed in to the link's portal: the two addresses hold one another.
        const bool samePortal = AmISignedIn() && !linkPortal.isEmpty() && !signedInPortal.isEmpty() &&
                                (linkPortal.contains(signedInPortal) || signedInPortal.contains(linkPortal));
        ShowRoomLinkAsGuestWindow(prompt, samePortal);
    }
    delete response;
}

void TWController::HandleBackendConnectivity(TWRequestResponse *response) {
    const int status = static_cast<TWRequestResponseBackendConnectivityStatusChange *>(response)->connectivityStatus;
    delete response;
    if (!login_->AmISignedIn()) {
        return;
    }
    switch (status) {
        case 0:
            TW_LOG(TW_LOG_WARNING, "Lost backend connectivity.");
            login_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
            break;
        case 1:
            TW_LOG(TW_LOG_WARNING, "Backend connectivity lost, re-connecting...");
            login_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY);
            break;
        case 2:
            TW_LOG(TW_LOG_INFO, "Re-established backend connectivity");
            login_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY);
            return;
        default:
            return;
    }
    // Reached for the states 0 and 1, as 2 and unknown values have returned. The flag keeps one
    // warning under way: while it is set, another loss starts no second timer. With no active
    // window of the program, no warning is scheduled.
    if (!networkLossWarningPending_ && QApplication::activeWindow() != nullptr) {
        networkLossWarningPending_ = true;
        QTimer::singleShot(TWControllerTimingGet().networkLossWarningMs, this, &TWController::OnTriggerNetworkLossWindow);
    }
}

void TWController::HandleChangePasswordPage(TWRequestResponse *response) {
    auto *page = static_cast<TWRequestResponseGetChangePasswordHtmlUrl *>(response);
    // The login window's forgot-password link is its own to show.
    if (page->GetErrorSubcode() != 0 || page->command == 1) {
        ToWindow(&TWController::SigSendResponseToLoginWindow, response);
        return;
    }
    // The address comes from the portal: only a web page with a host is
    // opened; anything else (the forgot-password link text among them) is
    // left to the login window to show as text.
    if (!TWMacLaunchURL::IsAllowed(QUrl(page->link), TWMacLaunchURL::Web)) {
        TW_LOG(TW_LOG_WARNING, "The change-password page is not a web address: shown as text");
        ToWindow(&TWController::SigSendResponseToLoginWindow, response);
        return;
    }
    // The link is read from the response here, so the delete has to come after; the two earlier
    // branches gave the response to ToWindow and do not delete it.
    TWMacLaunchURL::LaunchURL(page->link, TWMacLaunchURL::Web);
    delete response;
}
