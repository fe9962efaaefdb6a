// The login logic's data and its state-machine routines. Each item the
// windows may read from elsewhere sits behind a read-write lock held only for
// the copy or the assignment; the portal state, the logged portal and the
// first-contacts failure count are the UI thread's alone.
#ifndef SOURCE_TWCONTROLLERLOGINPRIVATE_H
#define SOURCE_TWCONTROLLERLOGINPRIVATE_H

#include <QPointer>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <memory>

#include "source/Controller/TWControllerLogin.h"

class TWControllerLoginPrivate {
  public:
    TWControllerLoginPrivate(TWController *controller, TWControllerLogin *login);
    ~TWControllerLoginPrivate();

    // Every change between different states, except entering a connectivity
    // or sleep state (11 to 14) during a call.
    bool IsLegalTransition(TWControllerPortalState from, TWControllerPortalState to) const;
    void SetPortalState(TWControllerPortalState to, bool show);
    void ShowLoggingInWindowIfRequired(TWControllerPortalState from, TWControllerPortalState to);
    void HideLoggingInWindow();
    void RequestContactList();
    bool IsBannersEnabled(TWRequestResponseLogin *response) const;
    void SetLoginDescriptors(TWRequestResponseLogin *response);
    static QString GetPathFromUrl(const QString &url);

    template <typename T>
    T Read(const T &value, QReadWriteLock &lock) const {
        QReadLocker locker(&lock);
        return value;
    }
    template <typename T>
    void Write(T &value, const T &next, QReadWriteLock &lock) {
        QWriteLocker locker(&lock);
        value = next;
    }

    QPointer<TWControllerLogin> login;
    TWControllerPortalState portalState = TW_CONTROLLER_PORTAL_STATE_NONE;
    QPointer<TWController> controller;
    QPointer<TWRequestResponseJoinLinkAsUser> pendingRoomLink;
    QString lastPortalLoggedInto;
    mutable QReadWriteLock lastPortalLoggedIntoLock;
    QString loggedTenant;
    mutable QReadWriteLock loggedTenantLock;
    QString loggedUsername;
    mutable QReadWriteLock loggedUsernameLock;
    QString loggedEntityId;
    mutable QReadWriteLock loggedEntityIdLock;
    bool checkedLoginAfterLogin = false;
    mutable QReadWriteLock checkedLoginAfterLoginLock;
    QString loggedPortal;
    QString loggedDisplayName;
    mutable QReadWriteLock loggedDisplayNameLock;
    // A copy of its own: the login window deletes answers to older requests.
    std::unique_ptr<TWRequestResponseLogin> latestSuccessfulLogin;
    mutable QReadWriteLock latestSuccessfulLoginLock;
    QPointer<TWLoginInfoCache> loginInfoCache;
    mutable QReadWriteLock loginInfoCacheLock;
    int firstContactsFailures = 0;
    // The code of the failure the first contacts are being retried after
    // (-1 when they are not): a retry that fails the same way logs nothing,
    // so a list that keeps failing logs once, not once a second.
    int firstContactsFailing = -1;
    // The signed-in windows are up for this sign-in (set by the first answer
    // to the first contact list, failed or not; cleared when signed out).
    bool signedInWindowsShown = false;
    bool receivedFavorites = false;
    mutable QReadWriteLock receivedFavoritesLock;
    QSharedPointer<QTimer> loginWindowTimer;
};

#endif
