// The controller's login logic: the portal state of the application (signed
// out, signing in, signed in, external or guest sign-in, connectivity
// trouble, resuming from sleep) with its transition rule, the signed-in
// user's data, and the sign-in flows: a login request passing the
// controller, the answers to manual, automatic and external sign-ins, the
// certificate prompt, room-link and guest-link sign-ins, the portal history,
// start-up with the login-window timer, the first contact list with its
// retries, sign-out and going offline. Runs on the UI thread.
#ifndef SOURCE_TWCONTROLLERLOGIN_H
#define SOURCE_TWCONTROLLERLOGIN_H

#include <stdint.h>

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <QDialog>

class TWController;
class TWControllerLoginPrivate;
class TWLoginInfoCache;
class TWRequestResponse;
class TWRequestResponseBuddyList;
class TWRequestResponseJoinLinkAsGuest;
class TWRequestResponseJoinLinkAsUser;
class TWRequestResponseLogin;
class TWRequestResponsePortalHistory;

enum TWConrollerPortalState_ : int32_t {
    TW_CONTROLLER_PORTAL_STATE_NONE = 0,
    TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL = 1,
    TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO = 2,
    TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL = 3,
    TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED = 4,
    TW_CONTROLLER_PORTAL_STATE_LOGGED_IN = 5,
    TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE = 6,
    TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN = 7,
    TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE = 8,
    TW_CONTROLLER_PORTAL_STATE_LOGGING_OUT = 9,
    TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT = 10,
    TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY = 11,
    TW_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY = 12,
    TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY = 13,
    TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP = 14,
};
using TWControllerPortalState = TWConrollerPortalState_;
Q_DECLARE_METATYPE(TWConrollerPortalState_)

// The menus' online status a portal state maps to: 9 signed in (online flag
// 1 with 8), 10 external sign-in (flag 2 with 8), 0 offline.
int TWControllerLoginMenuStatus(TWControllerPortalState state);
// A sign-in attempt's time as the banner shows it: "MM/dd/yyyy hh:mm:ss AP"
// from the portal's "yyyy-MM-ddTHH:mm:ss.zzz" and zone offset (left out).
QString TWControllerLoginBannerTime(const QString &attemptTime);

class TWControllerLogin : public QObject {
    Q_OBJECT

  public:
    TWControllerLogin(TWController *controller, QObject *parent);
    ~TWControllerLogin() override;

    // ---- Portal state and logged-in data ----
    TWControllerPortalState GetPortalState() const;
    // A change runs the state's front-end reactions; the same state again
    // changes nothing (but asks again for a first contact list still missing).
    void SetPortalState(TWControllerPortalState state);
    bool AmISignedIn() const;
    bool AmISignedOut() const;
    bool AmISignedInOrGuest() const;
    bool AmIGuest() const;

    QString GetLastPortalLoggedInto() const;
    void SetLastPortalLoggedInto(const QString &portal);
    QString GetLoggedTenant() const;
    void SetLoggedTenant(const QString &tenant);
    QString GetLoggedUsername() const;
    void SetLoggedUsername(const QString &name);
    QString GetLoggedDisplayName() const;
    void SetLoggedDisplayName(const QString &name);
    QString GetLoggedEntityID() const;
    // A new identifier asks for the first contact list shortly after.
    void SetLoggedEntityID(const QString &id);
    QString GetLoggedPortal() const;
    // An empty portal changes nothing: the portal of the last sign-in stays.
    void SetLoggedPortal(const QString &portal);
    // The login logic keeps its own copy of the request (the login window
    // deletes answers to older requests).
    TWRequestResponseLogin *GetLatestSuccessfulLoginRequest() const;
    void SetLatestSuccessfulLoginRequest(TWRequestResponseLogin *request);
    // The link waits for a sign-in; null once the object is gone. The login
    // logic deletes a link it drops.
    TWRequestResponseJoinLinkAsUser *GetPendingRoomLink() const;
    void SetPendingRoomLink(TWRequestResponseJoinLinkAsUser *link);
    TWLoginInfoCache *GetLoginInfoCache() const;
    void SetLoginInfoCache(TWLoginInfoCache *cache);
    void ClearedLoggedInData();
    bool HasPortalChanged(const QString &portal) const;
    bool WasLastLoginAutomatic() const;

    // ---- Flows ----
    void HandleRequestLogin(TWRequestResponseLogin *request);
    void HandleResponseLogin(TWRequestResponseLogin *response);
    void HandleResponseGuestLink(TWRequestResponseJoinLinkAsGuest *response);
    void HandleResponsePortalHistory(TWRequestResponsePortalHistory *response);
    bool DoInternalLogin(const QString &userName, const QString &password, const QString &portal,
                         bool refreshHistory, bool autoLogin);
    void HandleExternalLogin(TWRequestResponseLogin *response);
    void HandleLoginStarted();
    bool HandleSslCertificatePrompt(TWRequestResponseLogin *response);
    void HandleResponseForAutoLogin(TWRequestResponseLogin *response);
    void HandleResponseForManualLogin(TWRequestResponseLogin *response);
    void SendRequest(TWRequestResponse *request);
    void ShowLoginWindow(TWRequestResponseLogin *request, bool stayOpen);
    void FeHideLoginWindow();
    void FeHideLoginWindowIfRequired();
    void FeHideRoomLinkAsGuestWindowIfRequired();

    // ---- Start-up, first contacts, sign-out ----
    void Startup();
    void OnReceivedFirstTimeContacts(TWRequestResponseBuddyList *response);
    void OnSignOutRequested();
    void OnSignedOut();
    void HandleOffline();
    void FeShowLoggedInState();
    void FeShowExternalLoggedInState();
    void FeShowLoggedOutState();
    void FeUpdateMenu();
    // Whether the login-window timer runs (tests).
    bool IsLoginWindowTimerActive() const;
    int GetFirstContactsFailureCount() const;
    // A failed first contact list is being asked for again.
    bool IsRetryingFirstContacts() const;

    // ---- Banners ----
    // True when a banner is shown and the flow waits for its acknowledgement.
    bool ShowBanner(TWRequestResponseLogin *response);
    QDialog *GetBannerDialog() const { return bannerDialog_; }

  signals:
    void SigPortalStateChanged(TWControllerPortalState portalState);
    void SigStartedInternalLogin(QString server, QString user);
    void SigMenuStatusChanged(int onlineState);
    void SigShowLoggingIn(bool doIShow);

  public slots:
    void OnShowLoginWindowIfNotLoggedIn();
    void OnShowSignedOutIfRequired();
    void OnReattemptFirstContacts();
    void OnBannerAcknowledge();

  private:
    // After the first answer to the first contact list: the login and
    // logging-in windows give way to the contacts window, which takes the
    // list (null: none yet; deleted here).
    void ShowSignedInWindows(TWRequestResponseBuddyList *contacts);

    friend class TWControllerLoginPrivate;
    QSharedPointer<TWControllerLoginPrivate> d_;
    QPointer<QDialog> bannerDialog_;
};

#endif
