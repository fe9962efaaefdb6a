// The login logic's first form: it keeps the portal state and the signed-in
// user's data, moves the portal state when a login request passes and when
// its answer comes, and hands the answers to the login window. Its sign-in
// flows (automatic and internal sign-in, history, first contacts, guest
// links) are still to come: those entry points log "not handled yet" and
// delete what they are given.
#ifndef SOURCE_TWCONTROLLERLOGIN_H
#define SOURCE_TWCONTROLLERLOGIN_H

#include <stdint.h>

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

class TWController;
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

class TWControllerLogin : public QObject {
    Q_OBJECT

  public:
    TWControllerLogin(TWController *controller, QObject *parent);
    ~TWControllerLogin() override;

    TWControllerPortalState GetPortalState() const { return portalState_; }
    // Emits SigPortalStateChanged when the state changes.
    void SetPortalState(TWControllerPortalState state);
    // Signed in: 5 or 6; a guest (external sign-in): 7 or 8.
    bool AmISignedIn() const;
    bool AmIGuest() const;
    bool AmISignedInOrGuest() const { return AmISignedIn() || AmIGuest(); }

    QString GetLoggedEntityID() const { return loggedEntityId_; }
    void SetLoggedEntityID(const QString &id) { loggedEntityId_ = id; }
    QString GetLoggedPortal() const { return loggedPortal_; }
    void SetLoggedPortal(const QString &portal) { loggedPortal_ = portal; }
    QString GetLoggedDisplayName() const { return loggedDisplayName_; }
    void SetLoggedDisplayName(const QString &name) { loggedDisplayName_ = name; }
    void SetLoggedTenant(const QString &tenant) { loggedTenant_ = tenant; }
    void SetLoggedUsername(const QString &name) { loggedUsername_ = name; }
    void SetLatestSuccessfulLoginRequest(TWRequestResponseLogin *request);
    void ClearedLoggedInData();

    void Startup();
    // A login request passes the controller: logging in, by hand or automatically.
    void HandleRequestLogin(TWRequestResponseLogin *request);
    // The answer moves the portal state and goes to the login window.
    void HandleResponseLogin(TWRequestResponseLogin *response);
    void HandleResponsePortalHistory(TWRequestResponsePortalHistory *response);
    void HandleResponseGuestLink(TWRequestResponseJoinLinkAsGuest *response);
    void OnReceivedFirstTimeContacts(TWRequestResponseBuddyList *response);
    // Keeps the link until the sign-in it waits for completes (owned).
    void SetPendingRoomLink(TWRequestResponseJoinLinkAsUser *link);
    TWRequestResponseJoinLinkAsUser *GetPendingRoomLink() const { return pendingRoomLink_.get(); }
    void DoInternalLogin(const QString &userName, const QString &password, const QString &portal, bool autoLogin,
                         bool roomLink);

  signals:
    void SigPortalStateChanged(TWControllerPortalState state);
    void SigStartedInternalLogin(QString userName, QString portal);
    void SigShowLoggingIn(bool show);

  private:
    void NotHandledYet(const char *what, TWRequestResponse *object);

    TWController *controller_;
    TWControllerPortalState portalState_ = TW_CONTROLLER_PORTAL_STATE_NONE;
    QString loggedEntityId_;
    QString loggedPortal_;
    QString loggedDisplayName_;
    QString loggedTenant_;
    QString loggedUsername_;
    std::unique_ptr<TWRequestResponseJoinLinkAsUser> pendingRoomLink_;
};

#endif
