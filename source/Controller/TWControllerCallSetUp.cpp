// The controller's call set-up: the joining window while a conference forms,
// the room PIN prompt, the incoming-call window, the missed calls and my
// participant URI.
#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerPrivate.h"
#include "source/Rooms/TWContactPinEntryWindow.h"
#include "source/Windows/TWIncomingCallWindow.h"
#include "source/Windows/TWMessageBox.h"
#include "source/Windows/TWMissedCalls.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseCancelConference.h"
#include "source/Requests/TWRequestResponseGetAttendeesList.h"
#include "source/Requests/TWRequestResponseIncomingCall.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Windows/TWWorkingIndicationAndCancelWindow.h"

#include <QCoreApplication>

// The shutdown test wraps the body instead of returning early because the handoff release at the
// end has to run on both paths: the bridge waits for it, and a path that skipped it would leave
// the bridge blocked. numSteps is only logged.
void TWController::OnConferenceForming(int numSteps) {
    if (!shuttingDown_) {
        TW_LOG(TW_LOG_INFO, QString("Conference forming in %1 steps").arg(numSteps));
        // One joining window at a time: a second forming replaces the first.
        DropJoiningWindow();
        joiningWindow_ = new TWWorkingIndicationAndCancelWindow(nullptr);
        connect(joiningWindow_.data(), &TWWorkingIndicationAndCancelWindow::ButtonClicked, this,
                &TWController::OnJoinConferenceCancel);
        joiningWindow_->SetMessageText(QCoreApplication::translate("QTTW", "APP_STRINGS_LAL_JOINING"));
        joiningWindow_->MoveToDesktopCenter();
        joiningWindow_->show();
    }
    // The bridge goes on once this returns.
    TWHandoffRelease();
}

TWWorkingIndicationAndCancelWindow *TWController::GetJoiningWindow() const { return joiningWindow_.data(); }

// The window is deleted later, not at once, because OnJoinConferenceCancel gets here from the
// window's own ButtonClicked signal, and a direct delete would destroy the sender while it is
// still emitting. Clearing the pointer right away makes GetJoiningWindow return null even though
// the old window lives until the event loop runs. Does nothing harmful when no window is up.
void TWController::DropJoiningWindow() {
    if (joiningWindow_) {
        joiningWindow_->hide();
        joiningWindow_->deleteLater();
    }
    joiningWindow_ = nullptr;
}

// Sends the cancel straight to the bridge, past OnRequest, and goes back to the idle state without
// waiting for an answer.
void TWController::OnJoinConferenceCancel() {
    TW_LOG(TW_LOG_INFO, "The join is cancelled");
    SendToBridge(new TWRequestResponseCancelConference());
    EnterSignedInIdleState();
    DropJoiningWindow();
}

void TWController::ShowIncomingCallWindow(const QString &callerName, bool directCall) {
    if (incomingCallWindow_ == nullptr) {
        // Created and connected once, then reused. Connecting on each call would deliver every
        // request of the window to OnRequest several times.
        incomingCallWindow_ = new TWIncomingCallWindow(nullptr, this);
        connect(incomingCallWindow_, &TWIncomingCallWindow::SendRequest, this, &TWController::OnRequest);
    }
    // On both paths directCall and caller are set before SetMode, so the window already holds the
    // new call's data when its mode changes.
    incomingCallWindow_->directCall = directCall;
    if (autoAnswer_) {
        incomingCallWindow_->caller = callerName;
        incomingCallWindow_->SetMode(TW_INCOMING_CALL_WINDOW_MODE_AUTO_ANSWER);
        return;
    }
    incomingCallWindow_->show();
    incomingCallWindow_->enhancedRaise();
    incomingCallWindow_->caller = callerName;
    incomingCallWindow_->MoveToDesktopCenter();
    incomingCallWindow_->SetMode(TW_INCOMING_CALL_WINDOW_MODE_RINGING);
}

void TWController::ShowPinEntryWindow(TWRequestResponseCallJoinInvite *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request");
        return;
    }
    if (pinEntryWindow_ == nullptr) {
        pinEntryWindow_ = new TWContactPinEntryWindow(nullptr, this);
        pinEntryWindow_->MoveToDesktopCenter();
        connect(pinEntryWindow_, &TWContactPinEntryWindow::SendRequest, this, &TWController::OnRequest);
    }
    // The request must outlive Init, since its failureReason is read again below.
    pinEntryWindow_->Init(request);
    pinEntryWindow_->show();
    pinEntryWindow_->enhancedRaise();
    pinEntryWindow_->activateWindow();
    // A first prompt carries reason 0 and stays still; any other value means a refused attempt,
    // and the window shakes once it is on screen.
    if (request->failureReason != 0) {
        pinEntryWindow_->Shake(0);
    }
}

void TWController::ShowMissedCalls() {
    if (missedCalls_) {
        missedCalls_->hide();
    }
    // The window is built from the stored list: a new one shows it as it is now.
    missedCalls_.reset(new TWMissedCalls(nullptr, this));
    missedCalls_->show();
    missedCalls_->enhancedRaise();
}

// Takes ownership of the request. callNotification and endReason are tested independently, so one
// request can pass through both blocks: with callNotification 2 and endReason 4 the window is set
// to ended, then to missed, and the later mode stands.
void TWController::HandleIncomingCallRequest(TWRequestResponseIncomingCall *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "Received NULL incomingCallRequest");
        return;
    }
    TW_LOG(TW_LOG_INFO, "Received Incoming Call Request");
    if (request->callNotification == 1) {
        // A box still open about the previous call is closed before the new call is presented.
        if (d_->callEndedMessageBox) {
            d_->callEndedMessageBox->done(0);
        }
        // With auto-answer on, nothing is shown, yet the action state below still moves to 8 for a
        // direct call or 9 for an invitation.
        ShowIncomingCallWindow(request->callerName, request->directCall);
        if (request->directCall) {
            TW_LOG(TW_LOG_INFO, ">> Direct P2P Call");
            SetActionState(TW_CONTROLLER_ACTION_STATE_INCOMING_CALL);
        } else {
            TW_LOG(TW_LOG_INFO, ">> Direct invitation to room");
            SetActionState(TW_CONTROLLER_ACTION_STATE_INCOMING_INVITATION);
        }
    } else if (request->callNotification == 2) {
        // The window exists only after a first incoming call, so it may be null; the state returns
        // to idle either way.
        if (incomingCallWindow_ != nullptr) {
            incomingCallWindow_->SetMode(TW_INCOMING_CALL_WINDOW_MODE_ENDED);
        }
        EnterSignedInIdleState();
    }
    // Cancelled by the caller or timed out.
    if (request->endReason == 3 || request->endReason == 4) {
        if (incomingCallWindow_ != nullptr) {
            incomingCallWindow_->SetMode(request->endReason == 4 ? TW_INCOMING_CALL_WINDOW_MODE_MISSED
                                                                 : TW_INCOMING_CALL_WINDOW_MODE_CANCELLED);
        }
        EnterSignedInIdleState();
    }
    delete request;
}

void TWController::SetMyUri(TWRequestResponseGetAttendeesList *response) {
    // Cleared first, so an answer without a match leaves the URI empty instead of keeping one from
    // an earlier conference.
    myParticipantUri_.clear();
    // Without a prefix no attendee can be told to be me (every URI would
    // match, the first attendee's among them).
    if (response == nullptr || response->localUriPrefix.isEmpty()) {
        return;
    }
    for (const TWAttendee &attendee : std::as_const(response->attendees)) {
        // The first match in list order wins, and case counts: with the prefix "anna@", the list
        // "bob@x", "Anna@x", "anna@y" yields "anna@y".
        if (attendee.uri.startsWith(response->localUriPrefix, Qt::CaseSensitive)) {
            myParticipantUri_ = attendee.uri;
            return;
        }
    }
}
