/*
 * Stands between the windows and the bridge, which may run on its own thread. Requests enter at
 * OnRequest, pass through the settings store, the sign-in handler or a window where their type
 * asks for it, and go out through SendToBridge. Two states steer the rest: the action state,
 * changed by SetActionState, and the portal state, kept by login_. Signals from the bridge move
 * the action state from joining into a call and back to idle. Requests and responses are raw
 * pointers with one owner at a time, so a handler either hands one on or deletes it.
 */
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
#include "source/linux/TWMacSysMonitor.h"
#include "source/linux/TWRunAtStartupManager.h"

namespace {

// Joining, calling and ringing do not count as being in a call. AmIInCall and SetActionState share
// this test, so a new in-call state has to be added here for both to see it.
bool IsInCallState(TWControllerActionState state) {
    return state == TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM || state == TW_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL ||
           state == TW_CONTROLLER_ACTION_STATE_IN_ROOM || state == TW_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE;
}

}  // namespace

// A modal box with one OK button.
void TWControllerShowModalMessage(const QString &text) {
    TWMessageBox box;
    box.SetMode(TW_MESSAGEBOX_OK);
    box.SetText(text);
    box.exec();
}

// The order counts: the settings store, the private part and the sign-in handler exist before any
// signal is connected, and the call window comes after the bridge because it registers there. A
// bridge passed in becomes the controller's own, since ShutDownBridge deletes it.
TWController::TWController(TWKCPBase *bridge, QObject *parent) : QObject(parent) {
    // Registered by name so that queued connections, which store copies of their arguments until
    // the receiver's thread runs, can carry these types.
    qRegisterMetaType<TWControllerActionState>("TWControllerActionState");
    qRegisterMetaType<TWConrollerRoomLockState>("TWConrollerRoomLockState");
    qRegisterMetaType<TWLanguage>("TWLanguage");
    settings_ = new TWControllerSettings(this, nullptr);
    d_ = QSharedPointer<TWControllerPrivate>::create();
    login_ = new TWControllerLogin(this, nullptr);
    login_->SetLatestSuccessfulLoginRequest(nullptr);
    login_->ClearedLoggedInData();
    // A box of no operation (2, no setting): never shown, the first notice replaces it.
    checkedMessage_.reset(new TWCheckBoxMessage(static_cast<TWCheckBoxMessageDefs::Operation_>(2), "", ""));

    // The setting counts minutes; one that is not a number gives 0 (a join
    // is cancelled at once).
    int transitionalMs = TWControllerTimingGet().transitionalMs;
    // A setting of 2 gives 2 * 60000 = 120000 ms. Without a setting the default stays, which is in
    // milliseconds already and is not multiplied.
    const QVariant minutes = TWApplication::GetConfig("general", "TransitionalTimeouts");
    if (minutes.isValid()) {
        transitionalMs = minutes.toInt() * 60000;
    }
    d_->transitionalTimer = QSharedPointer<QTimer>::create();
    d_->transitionalTimer->setSingleShot(true);
    // SetActionState starts this timer on entering a joining state and stops it at each real
    // change of state, so it fires only for a join that got nowhere within the interval.
    connect(d_->transitionalTimer.data(), &QTimer::timeout, this, &TWController::OnJoinConferenceCancel);
    d_->transitionalTimer->setInterval(transitionalMs);
    d_->wakeUpDelayTimer.reset();
    windows_ = new TWControllerWindows(d_.data(), nullptr);
    connect(windows_, &TWControllerWindows::NetworkLossWarningDismissed, this,
            &TWController::OnNetworkConnectivityWarningDismiss);

    bridge_ = bridge != nullptr ? bridge : new TWTalvoClientPlugIn();

    // These connections choose their kind by thread: when the bridge lives in another one, its
    // signals are queued and the handlers below run on the controller's thread, so they need no
    // locks against each other.
    connect(this, &TWController::SendRequest, bridge_, &TWKCPBase::OnIncomingRequest);
    connect(bridge_, &TWKCPBase::SendPlugInResponse, this, &TWController::OnPlugInResponse);
    connect(bridge_, &TWKCPBase::RetainLoggedEntityID, this, &TWController::OnRetainLastLoggedEntityID);
    connect(bridge_, &TWKCPBase::SendPlugInRequest, this, &TWController::OnRequest);
    connect(bridge_, &TWKCPBase::SignedOut, this, &TWController::OnSignedOut);
    // The bridge waits until the controller has handled these two: the
    // joining window exists before the bridge goes on.
    const Qt::ConnectionType blocking =
        bridge_->thread() == thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    // A blocking queued call within one thread would wait for itself for ever, so a bridge living
    // in the controller's thread gets a direct connection instead.
    connect(bridge_, &TWKCPBase::OnPreDirectCallingJoiningOrInvitingComplete, this,
            &TWController::OnPreDirectCallingJoiningOrInvitingComplete, blocking);
    connect(bridge_, &TWKCPBase::ConferenceProgressing, this, &TWController::OnConferenceProgressing);
    connect(bridge_, &TWKCPBase::ConferenceForming, this, &TWController::OnConferenceForming, blocking);
    connect(bridge_, &TWKCPBase::ConferenceActive, this, &TWController::OnConferenceActive);
    connect(bridge_, &TWKCPBase::ConferenceEnded, this, &TWController::OnConferenceEnded);
    connect(bridge_, &TWKCPBase::ServerSignOut, this, &TWController::OnServerSignOut);
    // Only this kind of bridge has the three signals; with another kind the cast gives null and
    // the controller runs without them.
    if (auto *plugIn = qobject_cast<TWTalvoClientPlugIn *>(bridge_)) {
        connect(plugIn, &TWTalvoClientPlugIn::KeyPressedOnVideoRenderWindow, this,
                &TWController::OnKeyPressedOnVideoRenderWindow);
        connect(plugIn, &TWTalvoClientPlugIn::IdleCallState, this, &TWController::OnCallStateIdle);
        connect(plugIn, &TWTalvoClientPlugIn::CloseApp, this, &TWController::OnReadyToQuit);
    }
    // Requests the store has dealt with come back through OnRequest, where their
    // SettingsStoreDispatched flag keeps them from entering the store a second time.
    connect(settings_, &TWControllerSettings::SendRequest, this, &TWController::OnRequest);
    connect(login_, &TWControllerLogin::SigPortalStateChanged, this, &TWController::OnPortalStateChanged);
    connect(login_, &TWControllerLogin::SigStartedInternalLogin, this, &TWController::OnAutoLogInStarted);
    connect(login_, &TWControllerLogin::SigShowLoggingIn, this, &TWController::OnShowLoggingIn);
    connect(login_, &TWControllerLogin::SigMenuStatusChanged, this,
            [this](int state) { OnMenuStatusChanged(static_cast<AppMenuState::Options>(state)); });
    // Registering the call window waits on the bridge's thread, which may
    // answer the library's first events meanwhile: its answers find the
    // controller connected.
    InitializeCallWindow();
    InitBuildTag();
    titleUpdated_ = true;
}

// Timers and the sleep monitor go first, so that they start no new work during the teardown. The
// store and the bridge follow, then the remaining windows. login_ goes last, because methods such
// as EnterSignedInIdleState use it without a null test.
TWController::~TWController() {
    if (d_->transitionalTimer) {
        d_->transitionalTimer->stop();
    }
    if (d_->wakeUpDelayTimer) {
        d_->wakeUpDelayTimer->stop();
    }
    delete sleepMonitor_;
    sleepMonitor_ = nullptr;
    // Its windows read the private part: they go first.
    delete windows_;
    windows_ = nullptr;
    // What the store dispatched meanwhile is deleted unread (shuttingDown_).
    shuttingDown_ = true;
    // Hidden first: a request it still holds comes back and is deleted.
    if (webProxyWindow_ != nullptr) {
        webProxyWindow_->hide();
        delete webProxyWindow_;
        webProxyWindow_ = nullptr;
    }
    delete settings_;
    settings_ = nullptr;
    if (bridge_ != nullptr) {
        ShutDownBridge();
    }
    HideContactWindow();
    // Deleted after the bridge was shut down, because InitializeCallWindow registered this
    // window's video widget there.
    delete callWindow_;
    callWindow_ = nullptr;
    // A replaced call window waits for deleteLater, which needs a running event loop, so those
    // still alive are deleted here. A pointer whose window has already gone gives null, and
    // deleting null does nothing.
    for (const QPointer<TWCallWindow> &retired : std::as_const(retiredCallWindows_)) {
        delete retired.data();
    }
    delete kioskWarning_;
    kioskWarning_ = nullptr;
    delete incomingCallWindow_;
    incomingCallWindow_ = nullptr;
    delete pinEntryWindow_;
    pinEntryWindow_ = nullptr;
    delete statusWindow_;
    statusWindow_ = nullptr;
    checkedMessage_.reset();
    missedCalls_.reset();
    selectCertificate_.reset();
    delete preferencesWindow_;
    preferencesWindow_ = nullptr;
    delete statisticsWindow_;
    statisticsWindow_ = nullptr;
    delete logFilterWindow_;
    logFilterWindow_ = nullptr;
    delete devSettings_;
    devSettings_ = nullptr;
    if (roomLinkPinWindow_ != nullptr) {
        roomLinkPinWindow_->hide();
        delete roomLinkPinWindow_;
        roomLinkPinWindow_ = nullptr;
    }
    if (roomLinkAsGuestWindow_ != nullptr) {
        roomLinkAsGuestWindow_->hide();
        delete roomLinkAsGuestWindow_;
        roomLinkAsGuestWindow_ = nullptr;
    }
    delete joiningWindow_.data();
    delete configurationWindow_;
    configurationWindow_ = nullptr;
    delete loggingInWindow_;
    loggingInWindow_ = nullptr;
    delete loginWindow_;
    loginWindow_ = nullptr;
    delete login_;
    login_ = nullptr;
}

// Ends the bridge in four steps: hand it the quit, wait for its thread while serving its calls,
// cut the connections, delete it. The local pointer is used throughout, as the queued call needs
// its own copy and bridge_ is cleared on both ways out.
void TWController::ShutDownBridge() {
    shuttingDown_ = true;
    TWKCPBase *bridge = bridge_;
    auto *quit = new TWRequestResponseQuit(TWRequestResponseQuitDefs::IDontWantAnyEvents);
    quit->inCall = false;
    TW_LOG(TW_LOG_INFO, "Before!!!");
    // The quit handling runs where the bridge's handlers run, never beside
    // them; its thread's loop ends right after it.
    if (bridge->isRunning() && bridge->thread() == bridge) {
        TWHandoffRelease();
        // The bridge object lives in its own thread here, so the queued call waits for the handler
        // running there to finish. exit(0) then ends that thread's event loop, without which the
        // wait below could not succeed.
        QMetaObject::invokeMethod(
            bridge,
            [bridge, quit] {
                // The acquire here answers the release made before the call was queued, and the
                // release at the end is answered by the acquire after a successful wait. A change
                // in one half of a pair needs the same change in the other.
                TWHandoffAcquire();
                bridge->SynchronousQuit(quit);
                bridge->exit(0);
                TWHandoffRelease();
            },
            Qt::QueuedConnection);
    } else {
        // Without a running loop of the bridge's own a queued call would not be served there, so
        // the quit is handled directly on this thread.
        bridge->SynchronousQuit(quit);
    }
    TW_LOG(TW_LOG_INFO, "After!!!");
    // A bridge handler may be waiting for this thread (a blocking queued
    // signal): serve what it posted to the controller while waiting, or the
    // two threads would wait for each other.
    const TWControllerTiming &timing = TWControllerTimingGet();
    QDeadlineTimer deadline(timing.shutdownWaitMs);
    bool ended = false;
    for (;;) {
        // A blocking queued signal arrives as a posted call event while its sender sleeps until it
        // is delivered. Only such events, and only those for the controller, are sent here, so
        // input and painting stay out of the shutdown.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (bridge->wait(QDeadlineTimer(timing.shutdownPollMs))) {
            TWHandoffAcquire();
            ended = true;
            break;
        }
        // Tested after the wait, so at least one wait is made even with a limit of zero, and the
        // total may pass the limit by about one poll interval.
        if (deadline.hasExpired()) {
            break;
        }
    }
    // Answers queued before the end are deleted unread (shuttingDown_).
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // From here on a bridge that is still running can emit its signals without reaching a
    // controller that is about to be destroyed.
    disconnect(bridge, nullptr, this, nullptr);
    if (!ended) {
        TW_LOG(TW_LOG_ERROR, QString("The bridge thread did not end within %1 ms: it is left running")
                                 .arg(timing.shutdownWaitMs));
        // Destroying a QThread object while its thread still runs aborts the program, so the
        // object is given up instead of deleted.
        bridge_ = nullptr;
        return;
    }
    TW_LOG(TW_LOG_INFO, "BEFRRE delete");
    delete bridge;
    bridge_ = nullptr;
    TW_LOG(TW_LOG_INFO, "after delete");
}

// Gives "TAG_TW_3_6_4_005". The last part is passed as a string because a number would lose its
// leading zeros.
void TWController::InitBuildTag() { buildTag_ = QString("TAG_TW_%1_%2_%3_%4").arg(3).arg(6).arg(4).arg("005"); }

// Asks for the options and the network settings first, then turns to the room links, the portal
// history, the sign-in and the certificates. A guest link kept over a restart is looked at only
// after all of these, and sleep monitoring begins at the very end.
void TWController::StartUp() {
    auto *options = new TWRequestResponseGetOrUpdateConfiguration();
    options->ConfigurationType = TW_CONFIGURATION_TYPE_OPTIONS;
    options->Requester = this;
    OnRequest(options);
    auto *network = new TWRequestResponseGetOrUpdateConfiguration();
    network->ConfigurationType = TW_CONFIGURATION_TYPE_NETWORK;
    network->Requester = this;
    OnRequest(network);
    auto *roomLinks = new TWRequestResponsePromptForRoomLink();
    roomLinks->enableRoomLinks = true;
    OnRequest(roomLinks);
    OnRequest(new TWRequestResponsePortalHistory());
    login_->Startup();
    LoadTrustedCertificates();
    const QSharedPointer<QString> link = d_->GetLinkOnRestart();
    if (!link->isEmpty()) {
        TW_LOG(TW_LOG_INFO, QString("Pending guest room link=%1").arg(*link));
        // Emptied before the link is judged or joined, so it is used once at most and does not
        // come back at the next start, whatever happens to it now.
        d_->SetLinkOnRestart("");
        auto *request = new TWRequestResponseJoinLinkAsGuest(*link);
        if (IsRecentLinkOnRestart(request->timeStamp, QDateTime::currentDateTime())) {
            OnRequest(request);
        } else {
            TW_LOG(TW_LOG_INFO, "The pending guest room link is too old: dropped");
            // Only OnRequest takes a request over; this one was never given to it and still
            // belongs here.
            delete request;
        }
    }
    sleepMonitor_ = TWMacCocoaServices::MonitorSleeps(this);
}

bool TWController::IsRecentLinkOnRestart(const QString &timeStamp, const QDateTime &now) {
    // Written just before a restart and read once after it: joined within
    // five whole minutes of writing; a time to come or no time is not.
    const QDateTime written = QDateTime::fromString(timeStamp, Qt::TextDate);
    // A text that is not in Qt's text date format gives an invalid time, which is treated like a
    // missing one: the link counts as too old.
    if (timeStamp.isEmpty() || !written.isValid()) {
        return false;
    }
    const qint64 seconds = written.secsTo(now);
    // The division drops the rest: with a limit of 5, 359 seconds give 5 and pass, while 360 give
    // 6 and fail. The sign is tested on the seconds because -30 / 60 is 0, so a time half a minute
    // ahead would pass otherwise.
    return seconds >= 0 && seconds / 60 <= kLinkOnRestartMinutes;
}

QString TWController::CertificateBundlePath() { return *TWAppGetLogPath() + "/ca-certificates.crt"; }

// Works on the process-wide default, which new TLS connections start from; those already open keep
// the certificates they began with. A missing bundle gives an empty list, so the authorities known
// before remain as they were.
void TWController::LoadTrustedCertificates() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> certificates = configuration.caCertificates();
    // The path is taken literally: with wildcard matching, a character such as "*" or "[" in the
    // log folder's name would be read as a pattern.
    const QList<QSslCertificate> added =
        QSslCertificate::fromPath(CertificateBundlePath(), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    TW_LOG(TW_LOG_INFO, QString("****SSl certificates old=%1, new=%2").arg(certificates.size()).arg(added.size()));
    certificates += added;
    configuration.setCaCertificates(certificates);
    configuration.setProtocol(QSsl::AnyProtocol);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

bool TWController::AmIInCall() const { return IsInCallState(actionState_); }

QString TWController::GetPortalExtensionPrefix() const { return d_->portalExtensionPrefix; }

bool TWController::IsThisApplicationShareString(const QString &name, bool slideShows) const {
    return d_->IsThisApplicationShareString(name, slideShows);
}

int TWController::GetTransitionalInterval() const { return d_->transitionalTimer->interval(); }

bool TWController::IsTransitionalTimerActive() const { return d_->transitionalTimer->isActive(); }

void TWController::ResponseToLoginWindow(TWRequestResponse *response) { emit SigSendResponseToLoginWindow(response); }

// Hands an object to whichever window is connected to the given signal. Without a connection the
// emit would reach nobody and the object would leak, so it is deleted here; in both cases the
// caller must not use it afterwards.
void TWController::ToWindow(void (TWController::*signal)(TWRequestResponse *), TWRequestResponse *object) {
    if (isSignalConnected(QMetaMethod::fromSignal(signal))) {
        emit(this->*signal)(object);
        return;
    }
    TW_LOG(TW_LOG_INFO, QString("No window takes %1 yet").arg(TWKCPBase::RequestTypeName(object->GetRequestType())));
    delete object;
}

// The release has to come before the emit, because a bridge on another thread may read the request
// as soon as it is posted. After the emit the request must not be touched here, since the bridge
// may already have deleted it.
void TWController::SendToBridge(TWRequestResponse *request) {
    // What the request carries is the bridge thread's from here on.
    TWHandoffRelease();
    emit SendRequest(request);
}

// Runs for each event delivered to the controller, so a slot called through the queue finds the
// acquire already made. Slots called directly do not pass through here.
bool TWController::event(QEvent *event) {
    // Posted calls from the bridge's and the settings store's threads.
    TWHandoffAcquire();
    return QObject::event(event);
}

// Takes the object over, so it must be the last thing a caller does with it.
void TWController::NotHandledYet(const char *what, TWRequestResponse *object) {
    TW_LOG(TW_LOG_INFO, QString("%1 is not handled yet").arg(what));
    delete object;
}

// ---- Action states ----

void TWController::SetActionState(TWControllerActionState state) {
    // Setting the same state again changes nothing at all: the timer of a running join is not
    // restarted and no signal goes out.
    if (state == actionState_) {
        TW_LOG(TW_LOG_DEBUG, "Futile call. No real change in action state");
        return;
    }
    TW_LOG(TW_LOG_INFO,
           QString("Controller action state changed from: %1 to: %2").arg(int(actionState_)).arg(int(state)));
    // Each real change ends the current time limit. Only the two joining states, tested at the
    // end, start it again, and then with the full interval.
    d_->transitionalTimer->stop();
    const TWControllerActionState old = actionState_;
    // Only the step from an external conference to one of the idle states counts as its end. The
    // request goes out while actionState_ still holds the old state, and its non-zero action makes
    // OnRequest clear the join preferences.
    if (old == TW_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE &&
        (state == TW_CONTROLLER_ACTION_STATE_IDLE || state == TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN)) {
        TW_LOG(TW_LOG_INFO, "External call ended..reissuing old session");
        auto *cancel = new TWRequestResponseJoinLinkAsGuest();
        cancel->action = 1;
        OnRequest(cancel);
    }
    // Stored before the signal, so that a slot asking AmIInCall gets the answer for the new state.
    actionState_ = state;
    emit ActionStateChanged(state);
    if (IsInCallState(state)) {
        HideLoginWindow();
        HideLoggingInWindow();
    }
    if (state == TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM || state == TW_CONTROLLER_ACTION_STATE_JOINING_ROOM) {
        d_->transitionalTimer->start();
    }
}

// The usual way back to idle, for failed, declined and ended calls alike: it asks the sign-in
// handler which of the two idle states holds now, as the user may have been signed out during the
// call.
void TWController::EnterSignedInIdleState() {
    SetActionState(login_->AmISignedIn() ? TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN
                                         : TW_CONTROLLER_ACTION_STATE_IDLE);
}

// Remembers the choices made when joining, because the request is with the bridge by the time the
// conference is up; OnConferenceActive reads the instant-share choice from here. Requests without
// such choices store false for all four, so that those of an earlier join do not carry over.
void TWController::CopyJoinPreferences(bool instantShare, bool muteMicrophone, bool muteCamera, bool muteSpeaker) {
    joinInstantShare_ = instantShare;
    joinMuteMicrophone_ = muteMicrophone;
    joinMuteCamera_ = muteCamera;
    joinMuteSpeaker_ = muteSpeaker;
}

// ---- Request routing ----

void TWController::OnRequest(TWRequestResponse *request) {
    if (request == nullptr) {
        return;
    }
    // The caller gave the request away by calling, so a refused one has to be deleted here and not
    // just ignored.
    if (shuttingDown_) {
        delete request;
        return;
    }
    TW_LOG(TW_LOG_DEBUG,
           QString("Incoming Request ID: %1 type: %2").arg(request->GetRequestID()).arg(int(request->GetRequestType())));
    // A case that returns has handed the request to another owner or used it up. A case that
    // breaks lets it go on to the bridge after the switch, so it must leave the request alive.
    switch (request->GetRequestType()) {
        case TW_REQUEST_TYPE_LOGIN: {
            auto *login = static_cast<TWRequestResponseLogin *>(request);
            // A smart card sign-in without a chosen certificate stops here and waits with the
            // selection window. It can pass this test only once m_bSmartCardChosen is set.
            if (login->m_bSmartCard && !login->m_bSmartCardChosen) {
                ShowSelectCertificate(login);
                return;
            }
            // The same object is sent to the bridge after the switch, so the sign-in handler may
            // read and change it but must not delete it.
            login_->HandleRequestLogin(login);
            break;
        }
        case TW_REQUEST_TYPE_FRAMEWORK_RESIZE:
            HandleFrameworkResizeRequest(static_cast<TWRequestResponseFrameworkResize *>(request));
            return;
        case TW_REQUEST_TYPE_LEAVE_CONFERENCE:
            // From here on the request is the bridge's, so nothing below may read it.
            SendToBridge(request);
            emit RoomLockStateChanged(TW_CONTROLLER_ROOM_LOCK_STATE_NONE);
            // The stand-in call window's quitting mark means "left from the
            // call window" (it has no quit of the program): the contacts
            // window comes back after every leave.
            QTimer::singleShot(TWControllerTimingGet().favoritesAfterLeaveMs, this, &TWController::OnShowFavoritesWindow);
            return;
        case TW_REQUEST_TYPE_CALL_JOIN_INVITE:
            RouteCallJoinInvite(static_cast<TWRequestResponseCallJoinInvite *>(request));
            return;
        case TW_REQUEST_TYPE_INCOMING_CALL:
            CopyJoinPreferences(false, false, false, false);
            HandleIncomingCallRequest(static_cast<TWRequestResponseIncomingCall *>(request));
            return;
        case TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION: {
            auto *configuration = static_cast<TWRequestResponseGetOrUpdateConfiguration *>(request);
            // On its first pass a configuration request goes to the settings store instead of the
            // bridge. It comes back through the store's SendRequest signal, and without the flag
            // it would circle between the two for ever.
            if (settings_ != nullptr && !configuration->SettingsStoreDispatched) {
                settings_->HandleGetSetRequest(configuration);
                return;
            }
            break;
        }
        case TW_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL:
            // A declined call ends the ringing state at once, without waiting for the bridge. An
            // accepted one keeps its state until OnConferenceActive turns it into a direct call or
            // a room. The answer goes to the bridge in both cases.
            if (static_cast<TWRequestResponseAcceptOrDeclineCall *>(request)->decline != 0) {
                EnterSignedInIdleState();
            }
            break;
        case TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST: {
            auto *link = static_cast<TWRequestResponseJoinLinkAsGuest *>(request);
            // Only a request with action 0 is a join whose choices count; others, like the one
            // SetActionState sends after an external conference, clear them.
            if (link->action != 0) {
                CopyJoinPreferences(false, false, false, false);
            } else {
                CopyJoinPreferences(link->instantShare, link->muteMicrophone, link->muteCamera, link->muteSpeaker);
            }
            break;
        }
        case TW_REQUEST_TYPE_JOIN_LINK_AS_USER: {
            auto *link = static_cast<TWRequestResponseJoinLinkAsUser *>(request);
            CopyJoinPreferences(link->instantShare, link->muteMicrophone, link->muteCamera, link->muteSpeaker);
            // The sign-in has to come before the join, so the link is left with login_ and does
            // not go to the bridge now. A SAML user's link does not take this way and is sent on
            // directly.
            if (link->signInFirst && !link->samlUser) {
                // Copied before the link is handed over, so that the sign-in call does not depend
                // on what login_ does with the link object.
                const QString userName = link->userName;
                const QString password = link->password;
                const QString portal = link->portalAddress;
                login_->SetPendingRoomLink(link);
                login_->DoInternalLogin(userName, password, portal, false, true);
                return;
            }
            break;
        }
        default:
            break;
    }
    SendToBridge(request);
}

// Sets the action state before the bridge gets the request, because OnConferenceActive later tells
// from that state what kind of call has come up. Two cases end without sending: another join still
// under way, and a room that asks for a PIN first.
void TWController::RouteCallJoinInvite(TWRequestResponseCallJoinInvite *request) {
    if (actionState_ == TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM ||
        actionState_ == TW_CONTROLLER_ACTION_STATE_JOINING_ROOM) {
        TW_LOG(TW_LOG_WARNING, QString("Can not call as the TW state is %1").arg(int(actionState_)));
        // The refusal is written into the request itself and takes the same path as an answer of
        // the bridge, so the asking window needs no second way to learn of it.
        request->outcome = 5;
        request->failureReason = 5;
        OnPlugInResponse(request);
        return;
    }
    CopyJoinPreferences(request->instantShare != 0, request->muteMicrophone != 0, request->muteCamera != 0,
                        request->muteSpeaker != 0);
    // The test for an empty owner matters: without it, a room that names no owner would equal an
    // empty logged-in identifier and count as the user's own.
    const bool ownRoom = request->contactIsRoom && !request->contactOwnerEntityId.isEmpty() &&
                         request->contactOwnerEntityId == login_->GetLoggedEntityID();
    switch (request->mode) {
        case 1:
            SetActionState(request->hasContact && request->contactAddressKind != 0
                               ? TW_CONTROLLER_ACTION_STATE_CALLING_ADDRESS
                               : TW_CONTROLLER_ACTION_STATE_CALLING);
            break;
        case 3:
            // A join without a contact still goes to the bridge, but the action state stays as it
            // is and the room of an earlier join is forgotten.
            if (!request->hasContact) {
                joinedRoomEntityId_.clear();
                break;
            }
            joinedRoomEntityId_ = request->contactEntityId;
            TW_LOG(TW_LOG_INFO, QString("Room Join Request. ID=%1").arg(joinedRoomEntityId_));
            // Tested before the PIN, so users are not asked for the PIN of their own room.
            if (ownRoom) {
                SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
            } else if (request->contactIsRoom && request->contactPinProtected) {
                // The request now waits with the entry window. The state has to return to idle
                // meanwhile: if it were a joining state, the test at the top would turn the
                // request away when it comes back with its PIN.
                request->failureReason = 2;
                EnterSignedInIdleState();
                ShowPinEntryWindow(request);
                return;
            } else {
                SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
            }
            break;
        case 4:
            TW_LOG(TW_LOG_DEBUG, "TW_JCI_ACTION_TYPE_JOIN_WITH_PIN resubmitted to controller");
            // From here it is a plain join for the bridge. This branch leaves out the test for PIN
            // protection, because the room is still protected and the entry window would come up
            // again each time.
            request->mode = 3;
            if (!request->hasContact) {
                joinedRoomEntityId_.clear();
                break;
            }
            joinedRoomEntityId_ = request->contactEntityId;
            TW_LOG(TW_LOG_INFO, QString("Room Join with pin Request. ID=%1").arg(joinedRoomEntityId_));
            // Entering the joining state starts the time limit only now, so the time spent typing
            // the PIN does not count against it.
            SetActionState(ownRoom ? TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM : TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
            break;
        case 2:
        case 5:
            EnterSignedInIdleState();
            break;
        default:
            break;
    }
    SendToBridge(request);
}

// ---- Conference lifecycle, sleep and wake, sign-out ----

void TWController::OnShutdownStart() {
    TW_LOG(TW_LOG_DEBUG, "OnShutdownStart");
    // An orderly quit: the library leaves, declines and cancels, and its
    // answer (or the shutdown timer) lets the application end. A quit that
    // only stops the events would never be answered.
    auto *quit = new TWRequestResponseQuit(TWRequestResponseQuitDefs::Orderly);
    // Read before the library begins to leave, as the action state is still that of the running
    // call.
    quit->inCall = AmIInCall();
    // OnRequest has no case of its own for this and passes it to the bridge. shuttingDown_ stays
    // unset here, so that requests and answers still flow until the library is done.
    OnRequest(quit);
}

void TWController::OnReadyToQuit() {
    TW_LOG(TW_LOG_DEBUG, "OnReadyToQuit");
    emit Terminate();
}

void TWController::OnKeyPressedOnVideoRenderWindow() {
    if (callWindow_ != nullptr) {
        emit KeyPressedOnVideoRenderWindow();
    }
}

void TWController::OnRetainLastLoggedEntityID(QString entityID) { lastLoggedEntityId_ = entityID; }

void TWController::OnSignedOut() {
    TW_LOG(TW_LOG_DEBUG, "signed-out received from KCP");
    login_->OnSignedOut();
}

// Tells the user of a sign-out that the server made. In the logged-out, failed and empty states
// there is no session to lose, so nothing is shown. The box is modal: the method returns only when
// the user has closed it.
void TWController::OnServerSignOut() {
    const TWControllerPortalState state = login_->GetPortalState();
    if (shuttingDown_ || state == TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT ||
        state == TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED || state == TW_CONTROLLER_PORTAL_STATE_NONE) {
        return;
    }
    TWMacCocoaServices::AlertTheUser();
    TWControllerShowModalMessage(QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_CONTROLLER_MSG_SIGNED_OUT"));
}

void TWController::OnCallStateIdle() {
    TW_LOG(TW_LOG_INFO, "Handling a call state=idle event");
    // Of all states only this one is reset: an idle event here means that the dialled address
    // never became a conference, so no end of conference will bring the state back. In other
    // states the event changes nothing.
    if (actionState_ == TW_CONTROLLER_ACTION_STATE_CALLING_ADDRESS) {
        TW_LOG(TW_LOG_WARNING, "Recovered from a failed direct dialing for legacy");
        SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    }
}

void TWController::OnConferenceProgressing() {}

void TWController::OnConferenceActive(QString conferenceIndicator, bool canControlMeeting) {
    DropJoiningWindow();
    if (pinEntryWindow_ != nullptr && pinEntryWindow_->isVisible()) {
        pinEntryWindow_->hide();
    }
    if (callWindow_ != nullptr) {
        callWindow_->SetConferenceTitle(conferenceIndicator);
        if (joinInstantShare_) {
            TW_LOG(TW_LOG_INFO, "#GUESTSHARE: Instant Screen sharing ACTIVE");
        } else {
            TW_LOG(TW_LOG_INFO, "#GUESTSHARE: No Instant Screen sharing");
        }
        callWindow_->SetActiveConference(true, joinInstantShare_);
        ShowCallWindow();
        callWindow_->SetCanControlMeeting(canControlMeeting);
    }
    if (favoritesWindow_ != nullptr) {
        favoritesWindow_->hide();
    }
    // The state left by the request tells what kind of conference has come up. Signed in but idle
    // means that no call or join was under way here, so the conference counts as external. A
    // joining state ends here as well, which stops its time limit in SetActionState.
    switch (actionState_) {
        case TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN:
            SetActionState(TW_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE);
            break;
        case TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM:
            SetActionState(TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
            break;
        case TW_CONTROLLER_ACTION_STATE_CALLING:
        case TW_CONTROLLER_ACTION_STATE_INCOMING_CALL:
        case TW_CONTROLLER_ACTION_STATE_CALLING_ADDRESS:
            SetActionState(TW_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL);
            break;
        case TW_CONTROLLER_ACTION_STATE_JOINING_ROOM:
        case TW_CONTROLLER_ACTION_STATE_INCOMING_INVITATION:
            SetActionState(TW_CONTROLLER_ACTION_STATE_IN_ROOM);
            break;
        default:
            break;
    }
}

void TWController::OnConferenceEnded(bool deliberateHangUpByOtherParty) {
    TW_LOG(TW_LOG_DEBUG, "Reached OnConferenceEnded");
    emit RoomLockStateChanged(TW_CONTROLLER_ROOM_LOCK_STATE_NONE);
    // Forgets a start request that is still pending; otherwise OnStartConference would go on
    // refusing the next meeting as a second one.
    ResetLastConference();
    EnterSignedInIdleState();
    // The user who left from the call window gets the contacts window back
    // from the leave request.
    if (callWindow_ == nullptr || !callWindow_->IsQuitting()) {
        ShowFavoritesWindow(false);
    }
    if (callWindow_ != nullptr) {
        // Has to come before OnDestroyCallWindow, which puts a new window into callWindow_; after
        // that the pointer no longer leads to the window of the ended call.
        callWindow_->OnConferenceEndedInvoluntarily(deliberateHangUpByOtherParty
                                                        ? TW_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP
                                                        : TW_CALL_WINDOW_CONCLUSION_ENDED);
    }
    OnDestroyCallWindow();
    DropJoiningWindow();
}

// Makes the window for the next call ahead of time and connects it in both directions. It
// overwrites callWindow_ without looking at the old value, so a caller replacing a window has to
// keep the old pointer, as OnDestroyCallWindow does.
void TWController::InitializeCallWindow() {
    TW_LOG(TW_LOG_INFO, "Initializing a new call window");
    callWindow_ = new TWCallWindow(nullptr, this);
    callWindow_->RestoreWindowBounds();
    connect(this, &TWController::FrameworkResize, callWindow_, &TWCallWindow::OnFrameworkResize);
    connect(callWindow_, &TWCallWindow::SendRequest, this, &TWController::OnRequest);
    connect(this, &TWController::hideToolBars, callWindow_, &TWCallWindow::OnHideToolbarsWhenConfigurationShown);
    connect(this, &TWController::hideToolBarsOnContacts, callWindow_,
            &TWCallWindow::OnHideMuteToolbarsWhenWindowDeactivate);
    connect(callWindow_, &TWCallWindow::ConfigurationWindowRequested, this,
            &TWController::OnShowConfigurationWindowWithDevices);
    connect(callWindow_, &TWCallWindow::ConfigurationWindowRequestedInCall, this,
            &TWController::showConfigurationInCall);
    connect(callWindow_, &TWCallWindow::ShowMessageBox, this, &TWController::OnShowMessageBox);
    connect(this, &TWController::SendCallWindowResponse, callWindow_, &TWCallWindow::OnResponse);
    connect(this, &TWController::LanguageChanged, callWindow_, &TWCallWindow::OnLanguageChanged);
    connect(this, &TWController::KeyPressedOnVideoRenderWindow, callWindow_,
            &TWCallWindow::OnKeyPressedOnVideoRenderWindow);
    connect(callWindow_, &TWCallWindow::ConferenceFullScreenMode, this, &TWController::OnConferenceFullScreenMode);
    connect(callWindow_, &TWCallWindow::DestroyedCallWindow, this, &TWController::OnDestroyCallWindow);
    if (bridge_ != nullptr) {
        // Registered again for every new window, because the bridge would otherwise keep the video
        // widget of the window that is being retired.
        bridge_->RegisterCallWindow(callWindow_->GetVideoWidget(), callWindow_->GetVideoRect());
    }
}

void TWController::OnDestroyCallWindow() {
    TWCallWindow *old = callWindow_;
    if (old != nullptr) {
        // Cut before the new window is connected, or both windows would receive the same response
        // object. The old window's other connections end when it is deleted.
        disconnect(this, &TWController::SendCallWindowResponse, old, &TWCallWindow::OnResponse);
    }
    InitializeCallWindow();
    if (old != nullptr) {
        old->CloseCallWindowComplete();
        // Not deleted directly, because this slot can run from the old window's own
        // DestroyedCallWindow signal, and the window must outlive that call.
        old->deleteLater();
        // Drops the entries of windows that are gone by now, so that the list does not grow by one
        // with every call.
        retiredCallWindows_.removeAll(nullptr);
        retiredCallWindows_.append(old);
    }
}

void TWController::ShowCallWindow() {
    if (callWindow_ == nullptr) {
        TW_LOG(TW_LOG_FATAL, "This should never be reached.");
        return;
    }
    callWindow_->show();
    callWindow_->enhancedRaise();
    callWindow_->Initialize();
}

void TWController::OnShowMessageBox(QString text) {
    // Kept in a member because the delayed slot takes no argument. There is room for one text, so
    // a newer one replaces it.
    pendingMessageText_ = text;
    QTimer::singleShot(TWControllerTimingGet().callEndedMessageMs, this, &TWController::OnShowMessageBoxSlot);
}

void TWController::OnShowMessageBoxSlot() { d_->ShowCallEndedMessage(pendingMessageText_); }

void TWController::OnConferenceFullScreenMode(bool isFullScreen) { d_->fullScreen = isFullScreen; }

// The bridge's thread waits in its signal while this runs. The acquire was made in event() on the
// way in, and this release gives the shared data back before the bridge goes on.
void TWController::OnPreDirectCallingJoiningOrInvitingComplete() { TWHandoffRelease(); }

// The test for being signed in is a range over the enumeration, so it relies on the order of the
// values: a state added between the first and the last counts as signed in.
void TWController::OnPortalStateChanged(TWControllerPortalState state) {
    // Signed in again: a network-loss warning still up is out of date.
    if (state >= TW_CONTROLLER_PORTAL_STATE_LOGGED_IN && state <= TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE) {
        windows_->DismissNetworkLossWarning();
        networkLossWarningPending_ = false;
    }
    emit SigPortalStateChanged(state);
}

void TWController::OnAutoLogInStarted(QString userName, QString portal) {
    emit SigStartedInternalLogin(userName, portal);
}

void TWController::OnShowLoggingIn(bool show) {
    if (show) {
        ShowLoggingInWindow();
    } else {
        HideLoggingInWindow();
    }
}

// The flag stays set when no new warning was made but an older one is still up, so it follows what
// is on the screen and not only the result of this call.
void TWController::OnTriggerNetworkLossWindow() {
    // Pending while the warning is up; a loss that no longer holds lets the next one warn again.
    networkLossWarningPending_ = windows_->TriggerNetworkLossWarning(AmIInCall(), GetPortalState()) ||
                                 windows_->GetNetworkLossWarning() != nullptr;
}

void TWController::OnShowFavoritesWindow() {
    TW_LOG(TW_LOG_INFO, "Show Contacts Window");
    ShowFavoritesWindow(false);
}

void TWController::OnLanguageChanged(TWLanguage language) {
    // Also ends a circle: the configuration window reports a new language here and is told of it
    // by the signal below. When it reports the same language again, this test stops the second
    // round.
    if (language == currentLanguage_) {
        return;
    }
    currentLanguage_ = language;
    TWApplication::SetConfig("general", "language", language.GetLanguageSuffix());
    emit LanguageRequired(language);
    emit LanguageChanged(language);
}

// On waking, the portal state is shown as restoring for a limited time, after which
// OnWakeUpFromSleepDelay puts the old state back if nothing newer has come. Going to sleep is only
// logged.
void TWController::TWIEventNotification(TWISystemEventReceiverDefs::Notification_ notification) {
    switch (notification) {
        case TWISystemEventReceiverDefs::SystemWillSleep:
            TW_LOG(TW_LOG_INFO, "---Sleep monitor---System going to sleep -----------");
            return;
        case TWISystemEventReceiverDefs::SystemDidWake:
            break;
        default:
            return;
    }
    TW_LOG(TW_LOG_INFO, "---Sleep monitor---System resuming from sleep -----------");
    if (!login_->AmISignedIn()) {
        TW_LOG(TW_LOG_INFO, "---Sleep monitor---Since we are not signed in, nothing to do to gray out");
        return;
    }
    // The timer's existence marks a wake-up already being handled. A second one would save the
    // restoring state as the one to return to, and the true state would be lost.
    if (d_->wakeUpDelayTimer) {
        TW_LOG(TW_LOG_INFO, "---Sleep monitor---Duplicate restart from sleep");
        return;
    }
    // Released from its own timeout: deleted later, not inside its signal.
    d_->wakeUpDelayTimer = QSharedPointer<QTimer>(new QTimer(), &QObject::deleteLater);
    d_->wakeUpDelayTimer->setSingleShot(true);
    connect(d_->wakeUpDelayTimer.data(), &QTimer::timeout, this, &TWController::OnWakeUpFromSleepDelay);
    d_->wakeUpDelayTimer->setInterval(TWControllerTimingGet().wakeUpDelayMs);
    d_->wakeUpDelayTimer->start();
    // Has to be read before the next line overwrites it.
    d_->savedPortalState = login_->GetPortalState();
    login_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP);
}

void TWController::OnWakeUpFromSleepDelay() {
    TW_LOG(TW_LOG_INFO, "---Sleep monitor---Wake up from sleep handling should be complete by now");
    // Any other state means that the connection has reported something newer during the delay;
    // putting the saved state back would hide that.
    if (login_->GetPortalState() == TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP) {
        TW_LOG(TW_LOG_WARNING,
               "---Sleep monitor---State continues to be restoring from sleep. So we will set it to older value");
        login_->SetPortalState(static_cast<TWControllerPortalState>(d_->savedPortalState));
    }
    // Until this is cleared, further wake-ups are taken for duplicates, so it has to happen on
    // both ways through.
    d_->wakeUpDelayTimer.reset();
}

// The three settings are independent of each other and each may be left out: false, an empty
// string and 0 mean that there is nothing to do. Each of the two configuration settings goes out
// as a request of its own, told apart by FieldSelector.
void TWController::ProcessOneTimeSettings(bool stopRunningAtLogin, const QString &webProxyPassword, int fieldFlag) {
    if (stopRunningAtLogin) {
        TWRunAtStartupManager().DisableRunningAtStartup();
    }
    if (!webProxyPassword.isEmpty()) {
        auto *request = new TWRequestResponseGetOrUpdateConfiguration();
        request->ConfigurationType = TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET;
        request->FieldSelector = 1;
        request->NetworkWebProxyPassword = webProxyPassword;
        OnRequest(request);
    }
    if (fieldFlag != 0) {
        auto *request = new TWRequestResponseGetOrUpdateConfiguration();
        request->ConfigurationType = TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET;
        request->FieldSelector = 2;
        OnRequest(request);
    }
}

// ---- Menus, activation and window management ----
// Windows still to come (configuration, contacts, call window, software
// update) log that they are not handled yet.

void TWController::OnMenuStatusChanged(AppMenuState::Options onlineState) { emit SigMenuStatusChanged(onlineState); }

void TWController::OnShowConfigurationWindow() { ShowConfigurationWindow(-1); }

void TWController::OnShowConfigurationWindowWithAbout() { ShowConfigurationWindow(TWConfigurationWindow::About); }

// Makes the window on first use and keeps it, so its connections are made once; a second set would
// deliver each request twice. A negative section opens the window at the section it last showed.
void TWController::ShowConfigurationWindow(int section) {
    if (configurationWindow_ == nullptr) {
        configurationWindow_ = new TWConfigurationWindow(nullptr, this);
        connect(configurationWindow_, &TWConfigurationWindow::SendRequest, this, &TWController::OnRequest);
        connect(this, &TWController::SendConfigurationWindowResponse, configurationWindow_,
                &TWConfigurationWindow::OnResponse);
        connect(this, &TWController::RefreshDeviceList, configurationWindow_, &TWConfigurationWindow::OnRefreshDevices);
        connect(configurationWindow_, &TWConfigurationWindow::CheckForUpdates, this,
                qOverload<bool>(&TWController::OnCheckForUpdate));
        connect(configurationWindow_, &TWConfigurationWindow::LanguageChanged, this, &TWController::OnLanguageChanged);
        connect(this, &TWController::LanguageChanged, configurationWindow_, &TWConfigurationWindow::OnLanguageChanged);
        connect(configurationWindow_, &TWConfigurationWindow::SigLogging, this, &TWController::OnLoggingEvent);
        connect(configurationWindow_, &TWConfigurationWindow::ShowStatistics, this,
                &TWController::OnShowStatisticsWindow);
    }
    if (section >= 0) {
        configurationWindow_->SelectSection(section);
    }
    // In a call the call window makes room first and asks for it again.
    if (AmIInCall()) {
        // The request goes round through the call window: it makes room on this signal and then
        // emits ConfigurationWindowRequestedInCall, which is connected to showConfigurationInCall.
        emit hideToolBars();
        return;
    }
    showConfigurationInCall();
}

// The last step for both ways, in a call and outside one. As a slot it can also be reached before
// the window has been made, hence the null test.
void TWController::showConfigurationInCall() {
    if (configurationWindow_ == nullptr) {
        return;
    }
    QApplication::setActiveWindow(configurationWindow_);
    configurationWindow_->activateWindow();
    configurationWindow_->showNormal();
    configurationWindow_->raise();
}

void TWController::ShowKioskModeWindow(TWRequestResponseDeviceChanged *request) {
    if (kioskWarning_ == nullptr) {
        kioskWarning_ = new TWKioskDeviceWarningWindow(nullptr);
        connect(kioskWarning_, &TWKioskDeviceWarningWindow::GoToDevices, this,
                &TWController::OnKioskWarningButtonClicked);
    }
    // Set on each call, so that a second lost device changes the text of a warning that already
    // exists instead of opening another.
    kioskWarning_->SetText(
        QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_KIOSK_DEVICE_LOST").arg(request->deviceName));
    // The device may come back meanwhile (the window is then gone).
    QTimer::singleShot(TWControllerTimingGet().kioskWarningMs, kioskWarning_, &QWidget::show);
}

void TWController::OnKioskWarningButtonClicked() {
    if (kioskWarning_ != nullptr) {
        // The click comes from this very window, so it must not be deleted inside its own signal.
        // The pointer is cleared at once, and a device lost later gets a new window.
        kioskWarning_->deleteLater();
        kioskWarning_ = nullptr;
    }
    OnShowConfigurationWindowWithDevices();
}

void TWController::OnShowConfigurationWindowWithDevices() { ShowConfigurationWindow(TWConfigurationWindow::Devices); }




void TWController::OnShowFavoritesWindowAndForceForeground() {
    TW_LOG(TW_LOG_INFO, "Show Contacts Window");
    ShowFavoritesWindow(true);
}

void TWController::ShowCallWindowIfInCall() {
    if (AmIInCall() && callWindow_ != nullptr) {
        callWindow_->raise();
        // While a single screen is shared, the window is raised without its floating toolbar.
        if (!callWindow_->IsInSingleScreenShareMode()) {
            callWindow_->ShowFloatingToolbar();
        }
    }
}

void TWController::OnToggleFullScreen() {
    // Outside a call there is nothing to show full screen.
    if (callWindow_ != nullptr && AmIInCall()) {
        callWindow_->OnToggleOSXFullScreenMode();
    }
}

void TWController::OnCheckForUpdate(bool manual) {
    TW_LOG(TW_LOG_INFO, QString("A %1 update check is not handled yet").arg(manual ? "manual" : "automatic"));
}

// Where the customization has an HTML page for changing the password, its address is asked for
// from the bridge. Otherwise the portal's own page is opened, for the portal that the user is
// signed in to.
void TWController::OnManageAccount() {
    if (TWCustomizationManager::IsHTMLChangePasswdEnabled()) {
        SendToBridge(new TWRequestResponseGetChangePasswordHtmlUrl());
        return;
    }
    auto *page = new TWRequestResponsePortalURLNav();
    page->page = 1;
    page->portalAddress = login_->GetLoggedPortal();
    SendToBridge(page);
}

void TWController::OnControlMeeting() {
    auto *page = new TWRequestResponsePortalURLNav();
    page->page = 0;
    page->portalAddress = login_->GetLoggedPortal();
    SendToBridge(page);
}

void TWController::OnStartTrayIconLoginAnimation() {
    TW_LOG(TW_LOG_INFO, "tray icon sign in animation started");
    emit StartTrayIconLoginAnimation();
}

void TWController::OnStopTrayIconLoginAnimation() {
    TW_LOG(TW_LOG_INFO, "tray icon sign in animation stopped");
    emit StopTrayIconLoginAnimation();
}

// Starts the user's own meeting, one at a time: pendingStartConference_ stays set from here until
// the answer has been handled or a conference has ended.
void TWController::OnStartConference() {
    TW_LOG(TW_LOG_INFO, "Request to start conference");
    if (pendingStartConference_ != nullptr) {
        TW_LOG(TW_LOG_WARNING, "Reauest to start conference submitted while another in progress");
        return;
    }
    auto *request = new TWRequestResponseStartMyConference();
    // Set before the state changes, so that a slot of ActionStateChanged that asks for another
    // start is already refused.
    pendingStartConference_ = request;
    if (actionState_ != TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM &&
        actionState_ != TW_CONTROLLER_ACTION_STATE_JOINING_ROOM) {
        SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
        OnRequest(request);
        return;
    }
    TW_LOG(TW_LOG_WARNING, QString("Can not call as the TW state is %1").arg(int(actionState_)));
    // A join already under way is answered with a failure over the same path as a real answer, so
    // that the request is handled and the pending mark cleared in one place.
    request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    OnPlugInResponse(request);
}

void TWController::HandleStartMyConference(TWRequestResponse *response) {
    // Only a failure changes the state here. After a success it remains at joining until
    // OnConferenceActive moves it on, and the time limit goes on running.
    if (response->GetResponse() == TW_RESPONSE_TYPE_FAILURE) {
        EnterSignedInIdleState();
    }
    delete response;
    ResetLastConference();
}

void TWController::ResetLastConference() {
    // The pointer serves only as a mark here: the request may have been deleted by now, so it is
    // compared with null and must not be followed.
    if (pendingStartConference_ != nullptr) {
        TW_LOG(TW_LOG_DEBUG, "Resetting latestStartConferenceRequest");
        pendingStartConference_ = nullptr;
    }
}

void TWController::ShowSamlWindow(TWCustomizationManagerDefs::SamlUrl_ kind, bool newBrowser) {
    // The signing-in window goes only when the SAML window has really come up, so the user is not
    // left without either.
    if (windows_->ShowSamlWindow(kind, newBrowser)) {
        HideLoggingInWindow();
    }
}

void TWController::HideSamlWindow() { windows_->HideSamlWindow(); }


void TWController::OnNetworkConnectivityWarningDismiss() {
    windows_->DismissNetworkLossWarning();
    networkLossWarningPending_ = false;
}

void TWController::HandleFrameworkResizeRequest(TWRequestResponseFrameworkResize *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "Received NULL frameworkSizeRequest");
        return;
    }
    TW_LOG(TW_LOG_INFO, QString("Controller received new framework size (w=%1 h=%2)").arg(request->width).arg(request->height));
    // Carries the two numbers and not the request, which therefore can be deleted right after the
    // emit.
    emit FrameworkResize(static_cast<uint>(request->width), static_cast<uint>(request->height));
    delete request;
}

// ---- Status window and checked messages ----

bool TWController::DeviceChangeLeftNoSelection(const TWRequestResponseGetOrUpdateConfiguration &change) {
    // A lost device the user has to replace: its kind has nothing selected.
    if (change.DeviceLostNoAlternative == 2) {
        return false;
    }
    // A negative index means that nothing is selected. Type 1 with speaker 0 and microphone -1
    // gives true, as one missing half is enough; type 3 with camera 0 gives false, whatever the
    // sound devices say.
    switch (change.DevicesChangedType) {
        case 3:
            return change.DevicesSelectedCamera < 0;
        case 1:
        case 2:
            return change.DevicesSelectedSpeaker < 0 || change.DevicesSelectedMicrophone < 0;
        default:
            return false;
    }
}

// The window is made and connected before the message is emitted, so that the message which opens
// it is also the first it shows.
void TWController::ShowStatusWindow(TWRequestResponse *message) {
    if (statusWindow_ == nullptr) {
        statusWindow_ = new TWStatusWindow(nullptr, this);
        connect(this, &TWController::SendStatusMessage, statusWindow_, &TWStatusWindow::OnAppendMessage);
        connect(this, &TWController::LanguageChanged, statusWindow_, &TWStatusWindow::OnLanguageChanged);
    }
    QApplication::setActiveWindow(statusWindow_);
    statusWindow_->setVisible(true);
    statusWindow_->enhancedRaise();
    emit SendStatusMessage(message);
}

void TWController::OnShowCheckedMessage(TWCheckBoxMessageDefs::Operation_ operation, QString text, QString checkText,
                                        TWRequestResponse *request) {
    ShowCheckedMessage(operation, text, checkText, request);
}

void TWController::ShowCheckedMessage(TWCheckBoxMessageDefs::Operation_ operation, const QString &text,
                                      const QString &checkText, TWRequestResponse *request) {
    const QVariant setting = TWApplication::GetConfig("general", TWCheckBoxMessageDefs::SettingKey(operation));
    // Shown while the user has not silenced it: no setting, or 1.
    bool isNumber = false;
    // A stored 1 shows the box and a stored 0 does not. A text that is no number also keeps it
    // silent, since toInt then gives 0.
    if (!setting.isValid() || (setting.toInt(&isNumber) == 1 && isNumber)) {
        if (checkedMessage_ && checkedMessage_->isVisible()) {
            checkedMessage_->hide();
        }
        checkedMessage_.reset(new TWCheckBoxMessage(operation, text, checkText));
        // Waits until the user closes the box, so the request below goes out only after the
        // warning has been read.
        checkedMessage_->exec();
    }
    // Takes the request over in both cases: only the scheduled-room warning stands before an
    // action that still has to happen, and for the other operations the request has served its
    // purpose.
    if (operation == TWCheckBoxMessageDefs::ScheduledRoomWarning) {
        OnRequest(request);
    } else {
        delete request;
    }
}
