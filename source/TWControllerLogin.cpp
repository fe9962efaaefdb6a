/*
 * Tracks where the user stands in signing in, as one portal state plus the signed-in user's
 * details. A login request moves the state to logging in; its answer moves it on to failed,
 * external, guest or signed in, and then goes to the login window through the controller. Each
 * change passes through SetPortalState, which logs it and signals listeners. The remaining entry
 * points mostly log and free their argument.
 */
#include "source/TWControllerLogin.h"

#include "source/TWApplication.h"
#include "source/TWController.h"
#include "source/TWEnumConvertor.h"
#include "source/TWRequestResponseBuddyList.h"
#include "source/TWRequestResponseJoinLinkAsGuest.h"
#include "source/TWRequestResponseJoinLinkAsUser.h"
#include "source/TWRequestResponseLogin.h"
#include "source/TWRequestResponsePortalHistory.h"

TWControllerLogin::TWControllerLogin(TWController *controller, QObject *parent)
    : QObject(parent), controller_(controller) {
    // Registering the type by name lets SigPortalStateChanged carry it over queued connections,
    // which must copy the argument.
    qRegisterMetaType<TWControllerPortalState>("TWControllerPortalState");
}

TWControllerLogin::~TWControllerLogin() = default;

// Setting the current state again is silent: no log line and no signal. The new state is stored
// before the signal, so a slot calling GetPortalState already sees it.
void TWControllerLogin::SetPortalState(TWControllerPortalState state) {
    if (state == portalState_) {
        return;
    }
    TW_LOG(TW_LOG_INFO, QString("Portal state changed from %1 to %2")
                            .arg(*TWEnumConvertor::GetPortalStateString(portalState_),
                                 *TWEnumConvertor::GetPortalStateString(state)));
    portalState_ = state;
    emit SigPortalStateChanged(state);
}

bool TWControllerLogin::AmISignedIn() const {
    return portalState_ == TW_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
           portalState_ == TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

bool TWControllerLogin::AmIGuest() const {
    return portalState_ == TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN ||
           portalState_ == TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE;
}

// Takes ownership and frees the request at once; the caller must not use the pointer afterwards.
void TWControllerLogin::SetLatestSuccessfulLoginRequest(TWRequestResponseLogin *request) { delete request; }

// Clears only the user's details; the portal state and any pending room link stay as they are.
void TWControllerLogin::ClearedLoggedInData() {
    loggedEntityId_.clear();
    loggedPortal_.clear();
    loggedDisplayName_.clear();
    loggedTenant_.clear();
    loggedUsername_.clear();
}

void TWControllerLogin::Startup() { TW_LOG(TW_LOG_INFO, "The login start-up is not handled yet"); }

// Reads the request without taking it over; an automatic login gives state 2, a manual one state
// 1.
void TWControllerLogin::HandleRequestLogin(TWRequestResponseLogin *request) {
    SetPortalState(request->m_bAutoLogin ? TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO
                                         : TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL);
}

// Failure is tested first, so a failed answer gives state 4 whatever its origin. Neither the
// failed nor the external branch touches the stored user details.
void TWControllerLogin::HandleResponseLogin(TWRequestResponseLogin *response) {
    if (response->GetResponse() == TW_RESPONSE_TYPE_FAILURE) {
        SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED);
    } else if (response->m_uOrigin == 1) {
        SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL);
    } else {
        // The details are stored before the state changes, so listeners to the signal find the new
        // user's data. The entity identifier is not among them; it comes only through
        // SetLoggedEntityID.
        loggedPortal_ = response->m_strPortal;
        loggedDisplayName_ = response->m_strDisplayName;
        loggedTenant_ = response->m_strTenant;
        loggedUsername_ = response->m_strUsername;
        // Guest and secure flags pick one of four states: a secure guest gets 8, a plain user 5.
        if (response->m_bGuest) {
            SetPortalState(response->m_bSecure ? TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE
                                               : TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN);
        } else {
            SetPortalState(response->m_bSecure ? TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE
                                               : TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        }
    }
    // Passed on last, once the state and details are up to date, and for failures too.
    controller_->ResponseToLoginWindow(response);
}

void TWControllerLogin::HandleResponsePortalHistory(TWRequestResponsePortalHistory *response) {
    NotHandledYet("The portal history", response);
}

void TWControllerLogin::HandleResponseGuestLink(TWRequestResponseJoinLinkAsGuest *response) {
    NotHandledYet("A guest link answer", response);
}

void TWControllerLogin::OnReceivedFirstTimeContacts(TWRequestResponseBuddyList *response) {
    NotHandledYet("The first contact list", response);
}

// A new link deletes the one held before, and null just drops it; pointers from GetPendingRoomLink
// then dangle.
void TWControllerLogin::SetPendingRoomLink(TWRequestResponseJoinLinkAsUser *link) { pendingRoomLink_.reset(link); }

void TWControllerLogin::DoInternalLogin(const QString &, const QString &, const QString &, bool, bool) {
    TW_LOG(TW_LOG_WARNING, "An internal sign-in is not handled yet");
}

// Consumes the object, so callers must not touch it after this call.
void TWControllerLogin::NotHandledYet(const char *what, TWRequestResponse *object) {
    TW_LOG(TW_LOG_INFO, QString("%1 is not handled yet").arg(what));
    delete object;
}
