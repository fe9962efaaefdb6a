/*
 * Runs the client's sign-in and sign-out around a single portal state, which requests and the
 * bridge's answers move along. HandleResponseLogin sorts the answers into external, automatic and
 * manual logins, after a certificate question or a banner when one is due. A successful login is
 * kept until the first contact list arrives or fails; then the contacts window is shown and the
 * kept login is dropped. A login paused by a banner waits in the same place and goes through
 * HandleResponseLogin again after the acknowledgement. A login response has to be deleted, stored
 * or handed on exactly once on each path.
 */
#include "source/Controller/TWControllerLogin.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerLoginPrivate.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Login/TWDISALastIPWidget.h"
#include "source/Login/TWDisaBannerMessageWidget.h"
#include "source/Login/TWDisaButton.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Login/TWLoginInfoCache.h"
#include "source/Login/TWLoginTiming.h"
#include "source/Login/TWLoginWindow.h"
#include "source/Windows/TWMessageBox.h"
#include "source/Contacts/TWFavoritesWindow.h"
#include "source/Requests/TWRequestResponseBuddyList.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseLoginWelcomeBanner.h"
#include "source/Requests/TWRequestResponsePluginMessage.h"
#include "source/Requests/TWRequestResponsePortalHistory.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"

namespace {

QString LoginFrame(const QString &text) { return QString("... Login... : %1)").arg(text); }

// Relies on the enumeration placing the secure variant of a state directly after the plain one. An
// enumerator inserted between LOGGED_IN and LOGGED_IN_SECURE would make AmISignedIn miss the
// secure login.
bool IsSecureOrPlain(TWControllerPortalState state, TWControllerPortalState plain) {
    return state == plain || state == static_cast<TWControllerPortalState>(plain + 1);
}

}  // namespace

// 9 stands for signed in, 10 for an external login and 0 for the rest, so logging in, a failed
// login and lost connectivity count as logged out here. FeUpdateMenu compares with the same
// numbers; both have to change together.
int TWControllerLoginMenuStatus(TWControllerPortalState state) {
    switch (state) {
        case TW_CONTROLLER_PORTAL_STATE_LOGGED_IN:
        case TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE:
            return 9;
        case TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN:
        case TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE:
            return 10;
        default:
            return 0;
    }
}

TWControllerLogin::TWControllerLogin(TWController *controller, QObject *parent)
    : QObject(parent), d_(QSharedPointer<TWControllerLoginPrivate>::create(controller, this)) {
    qRegisterMetaType<TWControllerPortalState>("TWControllerPortalState");
    d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_NONE, true);
}

TWControllerLogin::~TWControllerLogin() {
    // The dialog is created without a parent, so Qt does not delete it along with this object. It
    // may be gone already, hence the test.
    if (bannerDialog_ != nullptr) {
        delete bannerDialog_.data();
    }
}

// ---- Portal state and logged-in data ----

TWControllerPortalState TWControllerLogin::GetPortalState() const { return d_->portalState; }

void TWControllerLogin::SetPortalState(TWControllerPortalState state) { d_->SetPortalState(state, true); }

bool TWControllerLogin::AmISignedIn() const {
    return IsSecureOrPlain(d_->portalState, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
}

bool TWControllerLogin::AmISignedOut() const {
    return d_->portalState == TW_CONTROLLER_PORTAL_STATE_NONE || d_->portalState == TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT;
}

bool TWControllerLogin::AmISignedInOrGuest() const { return AmISignedIn() || AmIGuest(); }

// Besides the external logins, the states from LOST_CONNECTIVITY to RESTORING_FROM_SLEEP count
// here, compared by their order in the enumeration. While the state is LOST_CONNECTIVITY,
// AmISignedIn is therefore false but AmISignedInOrGuest true, and OnShowLoginWindowIfNotLoggedIn
// does not open the login window. A state added inside that range would count as well.
bool TWControllerLogin::AmIGuest() const {
    return IsSecureOrPlain(d_->portalState, TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN) ||
           (d_->portalState >= TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
            d_->portalState <= TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP);
}

QString TWControllerLogin::GetLastPortalLoggedInto() const {
    return d_->Read(d_->lastPortalLoggedInto, d_->lastPortalLoggedIntoLock);
}
void TWControllerLogin::SetLastPortalLoggedInto(const QString &portal) {
    d_->Write(d_->lastPortalLoggedInto, portal, d_->lastPortalLoggedIntoLock);
}
QString TWControllerLogin::GetLoggedTenant() const { return d_->Read(d_->loggedTenant, d_->loggedTenantLock); }
void TWControllerLogin::SetLoggedTenant(const QString &tenant) {
    d_->Write(d_->loggedTenant, tenant, d_->loggedTenantLock);
}
QString TWControllerLogin::GetLoggedUsername() const { return d_->Read(d_->loggedUsername, d_->loggedUsernameLock); }
void TWControllerLogin::SetLoggedUsername(const QString &name) {
    d_->Write(d_->loggedUsername, name, d_->loggedUsernameLock);
}
QString TWControllerLogin::GetLoggedDisplayName() const {
    return d_->Read(d_->loggedDisplayName, d_->loggedDisplayNameLock);
}
void TWControllerLogin::SetLoggedDisplayName(const QString &name) {
    d_->Write(d_->loggedDisplayName, name, d_->loggedDisplayNameLock);
}
QString TWControllerLogin::GetLoggedEntityID() const { return d_->Read(d_->loggedEntityId, d_->loggedEntityIdLock); }

// A changed id starts a delayed request for the first contacts, an unchanged one does not. The old
// value has to be read before the write. The comparison is case-sensitive, so an id that differs
// just in case counts as new.
void TWControllerLogin::SetLoggedEntityID(const QString &id) {
    const QString old = GetLoggedEntityID();
    d_->Write(d_->loggedEntityId, id, d_->loggedEntityIdLock);
    if (GetLoggedEntityID().compare(old, Qt::CaseSensitive) != 0) {
        QTimer::singleShot(TWLoginTimingGet().entityRetryMs, this, &TWControllerLogin::OnReattemptFirstContacts);
    }
}

QString TWControllerLogin::GetLoggedPortal() const { return d_->loggedPortal; }

void TWControllerLogin::SetLoggedPortal(const QString &portal) {
    // An empty portal is ignored and the known one stays, so HasPortalChanged goes on comparing
    // with the last portal in use.
    if (portal.isEmpty()) {
        return;
    }
    TW_LOG(TW_LOG_DEBUG, LoginFrame(QString("SetLoggedPortal to %1").arg(portal)));
    d_->loggedPortal = portal;
}

// The lock covers the reading of the pointer, not its later use. The object remains owned by the
// store, so a caller must not delete it, nor use it after the next SetLatestSuccessfulLoginRequest
// or OnBannerAcknowledge.
TWRequestResponseLogin *TWControllerLogin::GetLatestSuccessfulLoginRequest() const {
    QReadLocker lock(&d_->latestSuccessfulLoginLock);
    return d_->latestSuccessfulLogin.get();
}

void TWControllerLogin::SetLatestSuccessfulLoginRequest(TWRequestResponseLogin *request) {
    QWriteLocker lock(&d_->latestSuccessfulLoginLock);
    // Storing deletes the login held before. Without the comparison, storing the same pointer
    // again would delete the object and leave the store pointing at it. A null request just
    // empties the store.
    if (d_->latestSuccessfulLogin.get() != request) {
        d_->latestSuccessfulLogin.reset(request);
    }
}

TWRequestResponseJoinLinkAsUser *TWControllerLogin::GetPendingRoomLink() const { return d_->pendingRoomLink.data(); }

void TWControllerLogin::SetPendingRoomLink(TWRequestResponseJoinLinkAsUser *link) { d_->pendingRoomLink = link; }

TWLoginInfoCache *TWControllerLogin::GetLoginInfoCache() const {
    QReadLocker lock(&d_->loginInfoCacheLock);
    return d_->loginInfoCache.data();
}

void TWControllerLogin::SetLoginInfoCache(TWLoginInfoCache *cache) {
    d_->Write(d_->loginInfoCache, QPointer<TWLoginInfoCache>(cache), d_->loginInfoCacheLock);
}

void TWControllerLogin::ClearedLoggedInData() {
    SetLoggedDisplayName("");
    SetLoggedTenant("");
    SetLoggedUsername("");
    SetLoggedPortal("");
}

// Both addresses are reduced by GetPathFromUrl before the comparison, so two spellings that reduce
// to the same text count as one portal. Upper and lower case still differ.
bool TWControllerLogin::HasPortalChanged(const QString &portal) const {
    return TWControllerLoginPrivate::GetPathFromUrl(portal).compare(
               TWControllerLoginPrivate::GetPathFromUrl(d_->loggedPortal), Qt::CaseSensitive) != 0;
}

bool TWControllerLogin::WasLastLoginAutomatic() const {
    const TWRequestResponseLogin *latest = GetLatestSuccessfulLoginRequest();
    return latest != nullptr && latest->m_bAutoLogin;
}

// ---- Flows ----

void TWControllerLogin::HandleRequestLogin(TWRequestResponseLogin *request) {
    // A new attempt starts with the version check still to do; the successful login that performs
    // it sets the flag.
    d_->Write(d_->checkedLoginAfterLogin, false, d_->checkedLoginAfterLoginLock);
    if (request->m_bAutoLogin) {
        d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO, !request->m_bInternalLogin);
    } else {
        d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL, true);
    }
}

// Takes over the response. The order counts: the certificate question comes first, as a login that
// is sent again must not also be processed as an answer; then the notice that an external login
// has started; then the banner, which sets a success aside; and at last one of the three kinds of
// login. After the acknowledgement the same response runs through here again and gets to that last
// step.
void TWControllerLogin::HandleResponseLogin(TWRequestResponseLogin *response) {
    d_->Write(d_->checkedLoginAfterLogin, false, d_->checkedLoginAfterLoginLock);
    TW_LOG(TW_LOG_DEBUG, LoginFrame("Received login response"));
    if (response->GetErrorSubcode() == 6 && HandleSslCertificatePrompt(response)) {
        return;  // sent again: the bridge owns it now
    }
    if (response->m_uOrigin == 1) {
        HandleLoginStarted();
        delete response;
        return;
    }
    if (response->GetResponse() == TW_RESPONSE_TYPE_SUCCESS) {
        SetLastPortalLoggedInto(response->m_strPortal.trimmed());
        SetLoggedTenant(response->m_strTenant);
        if (d_->IsBannersEnabled(response)) {
            // A manual login, or one with a room link waiting, asks for the banner whatever the
            // setting says. For an automatic login without a link the setting decides: missing or
            // 1 shows it, 0 skips it.
            bool show = !response->m_bAutoLogin || GetPendingRoomLink() != nullptr;
            if (!show) {
                const QVariant always = TWApplication::GetConfig("general", "DoWeAlwaysShowBanner");
                show = !always.isValid() || always.toInt() == 1;
            }
            if (show && ShowBanner(response)) {
                return;  // resumed by OnBannerAcknowledge
            }
        }
    }
    if (response->m_uOrigin == 2) {
        // HandleExternalLogin reads the response and leaves it to its caller, so it is deleted
        // here. The other two handlers delete it, store it or hand it on themselves.
        HandleExternalLogin(response);
        delete response;
    } else if (response->m_bAutoLogin) {
        HandleResponseForAutoLogin(response);
    } else {
        HandleResponseForManualLogin(response);
    }
}

bool TWControllerLogin::HandleSslCertificatePrompt(TWRequestResponseLogin *response) {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("HandleSslCertificatePrompt"));
    const QVariant ask = TWApplication::GetConfig("general", "ShowValidateCertificate");
    // The user is asked when the setting exists and is 1; a missing setting means no question, and
    // the login goes on as a failure. On yes, the same response is marked and sent again as a
    // request, so the true result tells the caller that it no longer owns the object.
    if (ask.isValid() && ask.toInt() == 1) {
        TWMessageBox box;
        box.SetMode(TW_MESSAGEBOX_YES_NO);
        box.SetText(QCoreApplication::translate("QTTW", "APP_STRINGS_SC_SERVER_CERTIFICATE_VERIFICATION_FAILED"));
        if (box.exec() == 1) {
            response->m_bIgnoreServerIdentity = true;
            d_->controller->OnRequest(response);
            return true;
        }
        return false;
    }
    TW_LOG(TW_LOG_WARNING, "There is a certificate that we dont recognize. We are configured to fail");
    return false;
}

void TWControllerLogin::HandleLoginStarted() {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("HandleLoginStarted for external login"));
    d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL, true);
}

void TWControllerLogin::HandleExternalLogin(TWRequestResponseLogin *response) {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("HandleExternalLogin"));
    if (response == nullptr) {
        HandleOffline();
        return;
    }
    const QString portal = response->m_strPortal.trimmed();
    const TWControllerPortalState matching = response->m_bSecure ? TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE
                                                                 : TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN;
    // Portal and state both have to match for the answer to be ignored: the same portal going from
    // a plain to a secure login is still taken over. The early return keeps a repeated notice from
    // resetting the action state.
    if (!HasPortalChanged(portal) && d_->portalState == matching) {
        TW_LOG(TW_LOG_DEBUG, LoginFrame(QString("Ignore since portal and state have not changed (%1)").arg(portal)));
        return;
    }
    d_->controller->SetAndUpdateLoggedDisplayName(response->m_strDisplayName);
    SetLoggedPortal(portal);
    TW_LOG(TW_LOG_INFO, LoginFrame(QString("Updated sername for external login (%1)").arg(portal)));
    d_->SetPortalState(matching, true);
    // An external login may arrive in the middle of a call, and going to idle would lose the
    // call's action state.
    if (!d_->controller->AmIInCall()) {
        d_->controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    } else {
        TW_LOG(TW_LOG_DEBUG, "Already in call state");
    }
}

void TWControllerLogin::HandleResponseForAutoLogin(TWRequestResponseLogin *response) {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("HandleResponseForAutoLogin"));
    TWController *controller = d_->controller;
    if (response->GetResponse() == TW_RESPONSE_TYPE_SUCCESS) {
        if (response->m_bExternal || response->m_uSignInType == 2) {
            HandleExternalLogin(response);
            delete response;
            return;
        }
        // The store owns the login from here on, which is why the success path returns without
        // deleting it. ShowSignedInWindows needs it later for the contacts window and the history
        // refresh.
        SetLatestSuccessfulLoginRequest(response);
        d_->SetLoginDescriptors(response);
        d_->SetPortalState(response->m_bSecure ? TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE
                                               : TW_CONTROLLER_PORTAL_STATE_LOGGED_IN,
                           true);
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        // A waiting room link goes ahead of the version check, which is skipped for this login,
        // and the flag stays false. Without a link the check runs once and the flag records it.
        if (TWRequestResponseJoinLinkAsUser *link = GetPendingRoomLink()) {
            // The bridge owns the link from here on.
            d_->pendingRoomLink = nullptr;
            SendRequest(link);
        } else if (!d_->Read(d_->checkedLoginAfterLogin, d_->checkedLoginAfterLoginLock)) {
            controller->CheckVersionAtLogin();
            d_->Write(d_->checkedLoginAfterLogin, true, d_->checkedLoginAfterLoginLock);
        }
        FeHideLoginWindowIfRequired();
        // Signed in: the first contact list may take long (or fail and be
        // retried), and the progress window does not wait for it.
        d_->HideLoggingInWindow();
        return;
    }
    TW_LOG(TW_LOG_WARNING, QString("Error in login=%1").arg(response->GetErrorSubcode()));
    if (response->GetErrorSubcode() == 4) {
        // The proxy window takes the failed login over and later gives it back to the controller,
        // so it is not deleted here, and the portal state is not set to failed yet.
        controller->ShowWebProxyWindow(response);
        return;
    }
    TWRequestResponseJoinLinkAsUser *link = GetPendingRoomLink();
    if (response->GetErrorSubcode() == 1 && link != nullptr) {
        // Subcode 1 with a room link waiting asks again in the room link window instead of the
        // login window. The fields are copied into the prompt before the link is deleted, and the
        // prompt itself is deleted after the call, so the window has to copy what it needs too.
        auto *prompt = new TWRequestResponsePromptForRoomLink();
        prompt->portalAddress = link->portalAddress;
        prompt->roomKey = link->roomKey;
        prompt->credentialsMode = true;
        d_->pendingRoomLink = nullptr;
        delete link;
        controller->ShowRoomLinkAsGuestWindow(prompt, false);
        delete prompt;
        controller->OnStopTrayIconLoginAnimation();
        delete response;
        return;
    }
    if (link != nullptr) {
        d_->pendingRoomLink = nullptr;
        delete link;
    }
    TW_LOG(TW_LOG_WARNING, QString("Logging in failed.Setting Portal state to %1")
                               .arg(*TWEnumConvertor::GetPortalStateString(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED)));
    d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED, true);
    controller->OnStopTrayIconLoginAnimation();
    // The window has to read the failure during the call, as the response is deleted below. The
    // history requested next reaches HandleResponsePortalHistory, which fills the login fields
    // once the answer arrives.
    ShowLoginWindow(response, false);
    SendRequest(new TWRequestResponsePortalHistory(nullptr));
    delete response;
}

// The login window is told of the result, success or failure, except for subcode 4, which goes to
// the proxy window. A success does not hide the window here; ShowSignedInWindows does that once
// the first contact request has been answered. The store keeps a successful login, so just a
// failure is deleted after the window has read it.
void TWControllerLogin::HandleResponseForManualLogin(TWRequestResponseLogin *response) {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("HandleResponseForManualLogin"));
    TWController *controller = d_->controller;
    const bool success = response->GetResponse() == TW_RESPONSE_TYPE_SUCCESS;
    if (success) {
        d_->SetLoginDescriptors(response);
        SetLatestSuccessfulLoginRequest(response);
        d_->SetPortalState(response->m_bSecure ? TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE
                                               : TW_CONTROLLER_PORTAL_STATE_LOGGED_IN,
                           true);
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        if (!d_->Read(d_->checkedLoginAfterLogin, d_->checkedLoginAfterLoginLock)) {
            controller->CheckVersionAtLogin();
            d_->Write(d_->checkedLoginAfterLogin, true, d_->checkedLoginAfterLoginLock);
        }
        FeHideRoomLinkAsGuestWindowIfRequired();
    } else {
        TW_LOG(TW_LOG_WARNING, QString("Error in login=%1").arg(response->GetErrorSubcode()));
        if (response->GetErrorSubcode() == 4) {
            controller->ShowWebProxyWindow(response);
            return;
        }
        TW_LOG(TW_LOG_WARNING,
               QString("Logging in failed.Setting Portal state to %1")
                   .arg(*TWEnumConvertor::GetPortalStateString(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED)));
        d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED, true);
        ShowLoginWindow(response, true);
    }
    // The window reads the answer; the login logic keeps a success and drops a failure.
    controller->ResponseToLoginWindow(response);
    if (!success) {
        delete response;
    }
}

bool TWControllerLogin::DoInternalLogin(const QString &userName, const QString &password, const QString &portal,
                                        bool refreshHistory, bool autoLogin) {
    auto *request = new TWRequestResponseLogin(userName, password, portal, autoLogin);
    request->m_bRefreshHistory = refreshHistory;
    request->m_bInternalLogin = true;
    d_->controller->OnStartTrayIconLoginAnimation();
    d_->controller->OnRequest(request);
    // Uses the arguments, as the request was given away on the line before. The true result says
    // that the login was sent, not that it succeeded.
    emit SigStartedInternalLogin(portal.trimmed(), userName.trimmed());
    return true;
}

void TWControllerLogin::HandleResponseGuestLink(TWRequestResponseJoinLinkAsGuest *response) {
    // The portal decides: with the same one, the name and state stay as they are, even if the
    // guest name differs. The response is deleted either way.
    if (HasPortalChanged(response->portalAddress)) {
        d_->controller->SetAndUpdateLoggedDisplayName(response->guestName);
        SetLoggedUsername(response->guestName);
        SetLoggedPortal(response->portalAddress);
        TW_LOG(TW_LOG_INFO, LoginFrame(QString("Updated credentials for client guest link (%1, %2)")
                                           .arg(response->guestName, response->portalAddress)));
        d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, true);
    } else {
        TW_LOG(TW_LOG_DEBUG, LoginFrame(QString("Ignore since portal has not changed (%1)").arg(response->portalAddress)));
    }
    delete response;
}

void TWControllerLogin::HandleResponsePortalHistory(TWRequestResponsePortalHistory *response) {
    // The previous cache stays (a child of this object): the window may still hold it.
    SetLoginInfoCache(new TWLoginInfoCache(response, this));
    delete response;
    if (TWLoginWindow *window = d_->controller->GetLoginWindow()) {
        window->PopulateFieldsFromLoginCache();
    }
}

void TWControllerLogin::SendRequest(TWRequestResponse *request) { d_->controller->PassToBridge(request); }

void TWControllerLogin::ShowLoginWindow(TWRequestResponseLogin *request, bool stayOpen) {
    d_->loginWindowTimer->stop();
    d_->controller->ShowLoginWindow(request, stayOpen);
}

void TWControllerLogin::FeHideLoginWindow() {
    if (TWLoginWindow *window = d_->controller->GetLoginWindow()) {
        window->hide();
    }
}

void TWControllerLogin::FeHideLoginWindowIfRequired() {
    TWLoginWindow *window = d_->controller->GetLoginWindow();
    if (window != nullptr && !window->GetStayOpen()) {
        window->hide();
    }
    d_->controller->HideSamlWindow();
}

void TWControllerLogin::FeHideRoomLinkAsGuestWindowIfRequired() { d_->controller->HideRoomLinkAsGuestWindow(); }

// ---- Start-up, first contacts, sign-out ----

void TWControllerLogin::Startup() {
    if (AmISignedOut()) {
        TW_LOG(TW_LOG_DEBUG, "Controller is still thinking logged out. May be I missed auto login");
        d_->controller->OnRequest(new TWRequestResponsePluginMessage(TWPluginMessageDefs::StartedSignedOut));
        // Of the two signed-out states, NONE becomes LOGGING_IN_AUTO while LOGGED_OUT stays. The
        // timer below is started whatever the state is.
        if (d_->portalState == TW_CONTROLLER_PORTAL_STATE_NONE) {
            d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO, true);
        }
    }
    d_->loginWindowTimer->start(TWLoginTimingGet().loginWindowMs);
}

void TWControllerLogin::OnShowLoginWindowIfNotLoggedIn() {
    if (AmISignedInOrGuest()) {
        TW_LOG(TW_LOG_DEBUG, LoginFrame("Relax. We are already logged in"));
        return;
    }
    TW_LOG(TW_LOG_DEBUG, LoginFrame("No indication from backend that we are logged in. So let us take care of it"));
    d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_NONE, true);
    d_->loginWindowTimer->stop();
    d_->controller->ShowLoginWindow(nullptr, false);
}

void TWControllerLogin::OnReattemptFirstContacts() {
    // firstContactsFailing is -1 when no failure is outstanding and otherwise holds the code of
    // the last failed answer, so 0 and above mean a retry, which is not logged again. If the user
    // is no longer signed in, the series ends here, as no further request is sent.
    const bool retrying = d_->firstContactsFailing >= 0;
    if (!retrying) {
        TW_LOG(TW_LOG_INFO, LoginFrame("OnReattemptFirstContacts"));
    }
    if (!AmISignedIn()) {
        TW_LOG(TW_LOG_DEBUG, LoginFrame("Since we are NOT signed in, nothing to do"));
        d_->firstContactsFailing = -1;
        return;
    }
    d_->Write(d_->receivedFavorites, false, d_->receivedFavoritesLock);
    d_->RequestContactList();
}

void TWControllerLogin::OnReceivedFirstTimeContacts(TWRequestResponseBuddyList *response) {
    if (response->GetResponse() != TW_RESPONSE_TYPE_SUCCESS) {
        // Each failure is counted, but a warning is logged just when the code differs from the
        // last one: codes 2, 2, 3 give a count of 3 and two warnings. The timer leads back to
        // OnReattemptFirstContacts, which asks again or stops.
        ++d_->firstContactsFailures;
        const int code = int(response->GetResponse());
        if (code != d_->firstContactsFailing) {
            TW_LOG(TW_LOG_WARNING, QString("buddyListResponse error (%1)").arg(code));
            TW_LOG(TW_LOG_INFO, LoginFrame("The first contacts are asked for again every second (not logged "
                                           "again until the answer changes)"));
            d_->firstContactsFailing = code;
        }
        QTimer::singleShot(TWLoginTimingGet().contactsRetryMs, this, &TWControllerLogin::OnReattemptFirstContacts);
        delete response;
        // The signed-in state does not wait for the list: the user gets the
        // contacts window (and its menus) at once, and the list fills it
        // when a retry brings it.
        if (!d_->signedInWindowsShown && AmISignedIn()) {
            TW_LOG(TW_LOG_INFO, LoginFrame("Showing the signed-in windows before the first contacts"));
            ShowSignedInWindows(nullptr);
        }
        return;
    }
    TW_LOG(TW_LOG_INFO, LoginFrame(QString("First time contacts have been received, size =  (%1)")
                                       .arg(response->GetSimplePayload())));
    d_->firstContactsFailing = -1;
    d_->Write(d_->receivedFavorites, true, d_->receivedFavoritesLock);
    ShowSignedInWindows(response);
}

// Takes over the contacts, which are null when the list has failed. It can run twice for one
// sign-in, first without a list and then with it. The first run drops the kept login, so the
// second finds latest null and does not ask for the history again.
void TWControllerLogin::ShowSignedInWindows(TWRequestResponseBuddyList *contacts) {
    TWController *controller = d_->controller;
    d_->signedInWindowsShown = true;
    TWRequestResponseLogin *latest = GetLatestSuccessfulLoginRequest();
    FeHideLoginWindow();
    if (!IsSecureOrPlain(d_->portalState, TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN)) {
        controller->OnStopTrayIconLoginAnimation();
    }
    d_->HideLoggingInWindow();
    if (!controller->ShowFavoritesWindow(latest, true)) {
        TW_LOG(TW_LOG_FATAL, "FAiled  check for existence of favorites window");
    } else if (contacts != nullptr) {
        controller->GetFavoritesWindow()->SetWindowTitle();
        controller->GetFavoritesWindow()->ProcessInitialFavorites(contacts);
    }
    delete contacts;
    if (latest != nullptr && latest->m_bRefreshHistory) {
        SendRequest(new TWRequestResponsePortalHistory(nullptr));
    }
    // Deletes the login that latest points to, so it has to stay behind the reading of
    // m_bRefreshHistory.
    SetLatestSuccessfulLoginRequest(nullptr);
}

void TWControllerLogin::OnSignOutRequested() {
    TW_LOG(TW_LOG_DEBUG, "sign-out requested");
    // Set before the request goes out, so that HandleOffline later finds LOGGING_OUT instead of
    // LOGGED_IN and takes the sign-out for one that the user wanted.
    d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGING_OUT, true);
    SendRequest(new TWRequestResponse(TW_REQUEST_TYPE_LOGOUT));
    d_->Write(d_->checkedLoginAfterLogin, false, d_->checkedLoginAfterLoginLock);
}

void TWControllerLogin::OnSignedOut() {
    TW_LOG(TW_LOG_DEBUG, "signed-out received from KCP");
    d_->Write(d_->checkedLoginAfterLogin, false, d_->checkedLoginAfterLoginLock);
    HandleOffline();
}

void TWControllerLogin::HandleOffline() {
    // Remembered before it is overwritten. From LOGGED_IN or its secure variant the user did not
    // ask to leave, so the timer is started; from LOGGING_OUT, set by OnSignOutRequested, it is
    // not.
    const TWControllerPortalState before = d_->portalState;
    d_->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT, true);
    ClearedLoggedInData();
    if (IsSecureOrPlain(before, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN)) {
        TW_LOG(TW_LOG_INFO, "Signedout message to be shown after delay");
        d_->loginWindowTimer->start(TWLoginTimingGet().signedOutLoginWindowMs);
    }
    d_->controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE);
}

void TWControllerLogin::OnShowSignedOutIfRequired() {
    // Checked when the message is due, not when the sign-out happened: a login that began in
    // between has changed the state, and the message is left out.
    if (!AmISignedOut()) {
        TW_LOG(TW_LOG_DEBUG, QString("We have changed state to %1").arg(int(d_->portalState)));
        return;
    }
    TW_LOG(TW_LOG_INFO, "Involuntarily signed out (perhaps due to a same-user sign in from elsewhere)");
    TWMessageBox box;
    box.SetMode(TW_MESSAGEBOX_OK);
    box.SetText(TWCustomizationManager::GetCustomizedTranslated("APP_STRINGS_UTW_CONTROLLER_MSG_SIGNED_OUT"));
    box.exec();
}

void TWControllerLogin::FeShowLoggedInState() {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("Show loggedIn state"));
    OnReattemptFirstContacts();
}

void TWControllerLogin::FeShowExternalLoggedInState() {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("Show external loggedin state"));
    d_->signedInWindowsShown = false;
    d_->controller->HideContactWindow();
}

void TWControllerLogin::FeShowLoggedOutState() {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("Show loggedOut state"));
    d_->signedInWindowsShown = false;
    d_->controller->SetUpdateWindow(nullptr);
    d_->controller->HideContactWindow();
}

void TWControllerLogin::FeUpdateMenu() {
    // The windows are brought in line before the signal goes out. For status 9 that means a fresh
    // request for the first contacts on each call.
    const int status = TWControllerLoginMenuStatus(d_->portalState);
    if (status == 10) {
        FeShowExternalLoggedInState();
    } else if (status == 9) {
        FeShowLoggedInState();
    } else {
        FeShowLoggedOutState();
    }
    emit SigMenuStatusChanged(status);
}

bool TWControllerLogin::IsLoginWindowTimerActive() const { return d_->loginWindowTimer->isActive(); }

int TWControllerLogin::GetFirstContactsFailureCount() const { return d_->firstContactsFailures; }

bool TWControllerLogin::IsRetryingFirstContacts() const { return d_->firstContactsFailing >= 0; }

// ---- Banners ----

QString TWControllerLoginBannerTime(const QString &attemptTime) {
    // "yyyy-MM-ddTHH:mm:ss.zzz" followed by a six-character zone offset, which is left out.
    QString local = attemptTime;
    // The date (10 characters), the T and the time with milliseconds (12) make 23, so the offset
    // starts at index 23. The time is shown as written, without conversion to the local zone:
    // 14:07:09.123 becomes 02:07:09 PM. Text that does not parse gives an invalid time and so an
    // empty string.
    local.remove(23, 6);
    const QDateTime time = QDateTime::fromString(local, "yyyy-MM-ddTHH:mm:ss.zzz");
    return time.toString("MM/dd/yyyy hh:mm:ss AP");
}

// True means that the response is taken care of and the caller must stop; false means that there
// is nothing to show and the caller still owns it. The dialog does not block: this returns while
// it is open, and the login goes on from OnBannerAcknowledge.
bool TWControllerLogin::ShowBanner(TWRequestResponseLogin *response) {
    if (!response->m_bLoginBannerEnabled && !response->m_bWelcomeBannerEnabled) {
        return false;
    }
    d_->HideLoggingInWindow();
    FeHideLoginWindow();
    if (bannerDialog_ != nullptr) {
        // The dialog waits for the earlier answer; this one is dropped.
        bannerDialog_->show();
        // If the answer is the very one held for the open dialog, deleting it would leave the
        // acknowledgement with a dead pointer.
        if (response != GetLatestSuccessfulLoginRequest()) {
            delete response;
        }
        return true;
    }
    auto *dialog = new QDialog(nullptr);
    dialog->setObjectName("TWBannerDialog");
    dialog->setWindowFlags((dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowStaysOnTopHint);
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout();
    layout->setContentsMargins(15, 15, 15, 15);
    const std::shared_ptr<TWRequestResponseLoginWelcomeBanner> banner = response->GetBanner();
    if (response->m_bLoginBannerEnabled) {
        auto *message = new TWDisaBannerMessageWidget(dialog);
        message->SetMessage(banner != nullptr ? banner->loginBanner : QString());
        layout->addWidget(message);
    }
    if (response->m_bWelcomeBannerEnabled) {
        auto *table = new TWDISALastIPWidget(dialog);
        if (banner != nullptr) {
            for (const QSharedPointer<TWLoginHistoryEvent> &event : banner->history) {
                table->AddLogEntry(event->result, event->sourceIp, TWControllerLoginBannerTime(event->attemptTime));
            }
        }
        layout->addWidget(table);
    }
    auto *button = new TWDisaButton(dialog);
    button->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_CASWNT_BANNER_ACKNOWLEDGE"));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addSpacing(10);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    connect(button, &QPushButton::clicked, this, &TWControllerLogin::OnBannerAcknowledge);
    // The store owns the login while the dialog is open, and OnBannerAcknowledge picks it up from
    // there.
    SetLatestSuccessfulLoginRequest(response);
    dialog->setLayout(layout);
    d_->HideLoggingInWindow();
    FeHideLoginWindow();
    dialog->setWindowTitle(*TWCustomizationManager::GetProductNameWithTm());
    bannerDialog_ = dialog;
    dialog->show();
    return true;
}

void TWControllerLogin::OnBannerAcknowledge() {
    if (bannerDialog_ != nullptr) {
        bannerDialog_->close();
        // This slot runs inside the clicked signal of a button that belongs to the dialog.
        // Deleting at once would destroy the sender during its own signal, so it is left to the
        // event loop.
        bannerDialog_->deleteLater();
        bannerDialog_ = nullptr;
    }
    TWRequestResponseLogin *latest = nullptr;
    {
        QWriteLocker lock(&d_->latestSuccessfulLoginLock);
        // release takes the login out without deleting it. The braces end the write lock before
        // HandleResponseLogin runs, because that path may store the login again and lock for
        // writing itself.
        latest = d_->latestSuccessfulLogin.release();
    }
    if (latest == nullptr) {
        TW_LOG(TW_LOG_WARNING, "No saved login to resume after acknowledge");
        return;
    }
    // With both flags off, ShowBanner returns false on the second pass; left on, the same banner
    // would open again after the acknowledgement.
    latest->m_bLoginBannerEnabled = false;
    latest->m_bWelcomeBannerEnabled = false;
    latest->m_bBannerAcknowledged = true;
    HandleResponseLogin(latest);
}
