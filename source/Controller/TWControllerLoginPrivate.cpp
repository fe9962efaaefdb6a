#include "source/Controller/TWControllerLoginPrivate.h"

#include <QStringList>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Login/TWLoginInfoCache.h"
#include "source/Login/TWLoginTiming.h"
#include "source/Requests/TWRequestResponseBuddyList.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLogin.h"

namespace {

QString LoginFrame(const QString &text) { return QString("... Login... : %1)").arg(text); }

QString StateName(TWControllerPortalState state) {
    return *TWEnumConvertor::GetPortalStateString(static_cast<unsigned>(state));
}

bool IsConnectivityOrSleep(TWControllerPortalState state) {
    return state >= TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
           state <= TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP;
}

bool IsSignedInState(TWControllerPortalState state) {
    return state == TW_CONTROLLER_PORTAL_STATE_LOGGED_IN || state == TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

}  // namespace

TWControllerLoginPrivate::TWControllerLoginPrivate(TWController *controllerArg, TWControllerLogin *loginArg)
    : login(loginArg), controller(controllerArg), loginWindowTimer(QSharedPointer<QTimer>::create()) {
    loginWindowTimer->setSingleShot(true);
    QObject::connect(loginWindowTimer.data(), &QTimer::timeout, loginArg,
                     &TWControllerLogin::OnShowLoginWindowIfNotLoggedIn);
}

TWControllerLoginPrivate::~TWControllerLoginPrivate() {
    loginWindowTimer->stop();
    // A link still waiting for a sign-in was handed to the login logic.
    delete pendingRoomLink.data();
}

bool TWControllerLoginPrivate::IsLegalTransition(TWControllerPortalState from, TWControllerPortalState to) const {
    if (to == from) {
        return false;
    }
    if (!IsConnectivityOrSleep(to)) {
        return true;
    }
    if (controller != nullptr && controller->AmIInCall()) {
        TW_LOG(TW_LOG_INFO, LoginFrame(QString("I can not be transitioning to : (%1) when I am in call").arg(int(to))));
        return false;
    }
    return true;
}

void TWControllerLoginPrivate::SetPortalState(TWControllerPortalState to, bool show) {
    const TWControllerPortalState from = portalState;
    if (!IsLegalTransition(from, to)) {
        TW_LOG(TW_LOG_DEBUG, LoginFrame(QString("Futile call. No real change in portal state %1 ie %2")
                                            .arg(int(to))
                                            .arg(StateName(portalState))));
        if (IsSignedInState(portalState) && !Read(receivedFavorites, receivedFavoritesLock)) {
            TW_LOG(TW_LOG_INFO, LoginFrame("A special scenario where we have not heard anything about the last request"));
            TW_LOG(TW_LOG_INFO, LoginFrame("Get the contacts - DoWeForceContactRefresh "));
            RequestContactList();
        }
        return;
    }
    TW_LOG(TW_LOG_INFO, LoginFrame(QString("Portal State changed from: (%1, %2) to (%3, %4)")
                                       .arg(int(from))
                                       .arg(StateName(from))
                                       .arg(int(to))
                                       .arg(StateName(to))));
    if (show) {
        ShowLoggingInWindowIfRequired(from, to);
    }
    portalState = to;
    emit login->SigPortalStateChanged(to);
    const bool signingIn = to >= TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL &&
                           to <= TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL && !IsSignedInState(from);
    if (!IsConnectivityOrSleep(to) && !signingIn) {
        login->FeUpdateMenu();
        return;
    }
    TW_LOG(TW_LOG_DEBUG, LoginFrame("This is transitional call. Please dont change menu now"));
    if (to == TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP) {
        TW_LOG(TW_LOG_INFO, LoginFrame("Get the contacts - DoWeForceContactRefresh "));
        RequestContactList();
    }
}

void TWControllerLoginPrivate::ShowLoggingInWindowIfRequired(TWControllerPortalState from,
                                                             TWControllerPortalState to) {
    if (from == to) {
        return;
    }
    if (to == TW_CONTROLLER_PORTAL_STATE_NONE || to == TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT) {
        HideLoggingInWindow();
        loginWindowTimer->stop();
        if (controller != nullptr) {
            controller->ShowLoginWindow(nullptr, TWCustomizationManager::IsSAMLAuthenticationEnabled());
        }
    } else if (to == TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO) {
        TW_LOG(TW_LOG_DEBUG, LoginFrame("We are logging in"));
        emit login->SigShowLoggingIn(true);
    } else {
        TW_LOG(TW_LOG_DEBUG, LoginFrame("We are ignoring this state change for hiding"));
    }
}

void TWControllerLoginPrivate::HideLoggingInWindow() {
    TW_LOG(TW_LOG_DEBUG, LoginFrame("Hiding logging in"));
    emit login->SigShowLoggingIn(false);
}

void TWControllerLoginPrivate::RequestContactList() {
    auto *request = new TWRequestResponseBuddyList(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    if (firstContactsFailures > 10) {
        firstContactsFailures = 0;
        request->abandonEarlier = true;
    }
    if (controller != nullptr) {
        controller->OnRequest(request);
    } else {
        delete request;
    }
}

bool TWControllerLoginPrivate::IsBannersEnabled(TWRequestResponseLogin *response) const {
    if (response->m_bBannerAcknowledged) {
        TW_LOG(TW_LOG_INFO, LoginFrame("User has already acknowledged"));
        return false;
    }
    if (response->GetResponse() == TW_RESPONSE_TYPE_SUCCESS &&
        (response->m_bLoginBannerEnabled || response->m_bWelcomeBannerEnabled)) {
        TW_LOG(TW_LOG_INFO, LoginFrame("Banner enabled from response"));
        return true;
    }
    TW_LOG(TW_LOG_INFO, LoginFrame("Banner is disabled"));
    return false;
}

void TWControllerLoginPrivate::SetLoginDescriptors(TWRequestResponseLogin *response) {
    if (controller != nullptr) {
        controller->SetAndUpdateLoggedDisplayName(response->m_strDisplayName);
    }
    Write(loggedTenant, response->m_strTenant, loggedTenantLock);
    Write(loggedUsername, response->m_strUsername.trimmed(), loggedUsernameLock);
    login->SetLoggedPortal(response->m_strPortal.trimmed());
}

QString TWControllerLoginPrivate::GetPathFromUrl(const QString &url) {
    const QStringList parts = url.split("//", Qt::KeepEmptyParts);
    if (parts.isEmpty()) {
        return QString("");
    }
    return parts.size() == 1 ? parts[0] : parts[1];
}
