// The controller: owns the bridge to the client library, the login logic and
// the windows; carries every request object from a window to the bridge
// (OnRequest) and every answer back to one window or handler
// (OnPlugInResponse); keeps the action state and relays the portal state.
// Runs on the UI thread; the bridge runs on its own.
#ifndef SOURCE_TWCONTROLLER_H
#define SOURCE_TWCONTROLLER_H

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <shared_mutex>

#include "source/Application/TWAppMenuState.h"
#include "source/Windows/TWCheckBoxMessageDefs.h"
#include "source/Controller/TWControllerDefs.h"
#include "source/Controller/TWControllerLogin.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Application/TWISystemEventReceiver.h"
#include "source/Bridge/TWKCPBase.h"
#include "source/Application/TWLanguage.h"
#include "source/Requests/TWRequestResponse.h"

class TWControllerPrivate;
class TWControllerSettings;
class TWControllerWindows;
class TWCallWindow;
class TWConfigurationWindow;
class TWKioskDeviceWarningWindow;
class TWRequestResponseDeviceChanged;
class TWFavoritesWindow;
class TWLoggingInWindow;
class TWLoginInfoCache;
class TWLoginWindow;
class TWRequestResponseLogin;
class TWRequestResponsePromptForRoomLink;
class TWMacSysMonitor;
class TWRequestResponseCallJoinInvite;
class TWRequestResponseGetOrUpdateConfiguration;
class TWRequestResponseFrameworkResize;
class TWRequestResponseIncomingCall;
class TWIncomingCallWindow;
class TWContactPinEntryWindow;
class TWMissedCalls;
class TWRequestResponseGetAttendeesList;
class TWWorkingIndicationAndCancelWindow;
class TWPreferencesWindow;
class TWCallStatisticsWindow;
class TWConfigureLogStringWindow;
class TWSelectCertificate;
class TWWebProxyWindow;
class TWDevSettings;
class TWContact;
class TWRoomDetailsWindow;
class TWRoomLinkPin;
class TWRoomLinkAsGuest;
class TWScreenAppShareManager;
class TWStatusWindow;
class TWCheckBoxMessage;

class TWController : public QObject, public TWISystemEventReceiver {
    Q_OBJECT

  public:
    // bridge: the bridge to use (tests give a fake, which the controller then
    // owns); null builds the real one, which starts the client library (and
    // may throw TWGUIException).
    explicit TWController(TWKCPBase *bridge = nullptr, QObject *parent = nullptr);
    // Ends the bridge: its quit handling runs on its own thread, then its
    // thread ends (a bounded wait that serves the bridge's blocking calls
    // meanwhile), then it is deleted; one that does not end is left running.
    ~TWController() override;

    TWKCPBase *GetBridge() const { return bridge_; }
    TWControllerLogin *GetLogin() const { return login_; }
    TWControllerSettings *GetSettings() const { return settings_; }
    QSharedPointer<TWControllerPrivate> GetPrivate() const { return d_; }
    // The first requests after construction: the options and network pages,
    // room links on, the portal history; the login start-up; Qt's trusted
    // certificates from the bundle the client library writes.
    void StartUp();
    void InitBuildTag();
    QString GetBuildTag() const { return buildTag_; }

    TWControllerActionState GetActionState() const { return actionState_; }
    // The one way the action state changes (announced by ActionStateChanged).
    void SetActionState(TWControllerActionState state);
    // 3, 5, 7 or 10.
    bool AmIInCall() const;
    bool AmISignedIn() const { return login_->AmISignedIn(); }
    bool AmIGuest() const { return login_->AmIGuest(); }
    bool AmISignedInOrGuest() const { return login_->AmISignedInOrGuest(); }
    TWControllerPortalState GetPortalState() const { return login_->GetPortalState(); }
    QString GetLoggedEntityID() const { return login_->GetLoggedEntityID(); }
    void SetLoggedEntityID(const QString &id) { login_->SetLoggedEntityID(id); }
    QString GetLoggedPortal() const { return login_->GetLoggedPortal(); }
    QString GetLoggedDisplayName() const { return login_->GetLoggedDisplayName(); }
    QString GetLoggedUsername() const { return login_->GetLoggedUsername(); }
    QString GetPortalExtensionPrefix() const;
    bool IsThisApplicationShareString(const QString &name, bool slideShows) const;
    bool GetAutoAnswer() const { return autoAnswer_; }
    QString GetJoinedRoomEntityID() const { return joinedRoomEntityId_; }
    // What the last call, join or link asked for the conference's start.
    struct JoinPreferences {
        bool instantShare;
        bool muteMicrophone;
        bool muteCamera;
        bool muteSpeaker;
    };
    JoinPreferences GetJoinPreferences() const {
        return {joinInstantShare_, joinMuteMicrophone_, joinMuteCamera_, joinMuteSpeaker_};
    }
    int GetTransitionalInterval() const;
    bool IsTransitionalTimerActive() const;

    // Hands an answer to the login window (the login logic uses it); a login
    // answer stays the login logic's.
    void ResponseToLoginWindow(TWRequestResponse *response);

    // ---- Login side: the login and logging-in windows (each created on
    // first use, kept for the run) and what the login logic asks of the
    // controller ----
    TWLoginWindow *GetLoginWindow() const { return loginWindow_; }
    TWLoggingInWindow *GetLoggingInWindow() const { return loggingInWindow_; }
    TWLoginInfoCache *GetLoginInfoCache() const;
    // request: a failed sign-in to show, or null for a fresh form.
    void ShowLoginWindow(TWRequestResponseLogin *request, bool stayOpen);
    void HideLoginWindow();
    void ShowLoggingInWindow();
    void HideLoggingInWindow();
    void SetAndUpdateLoggedDisplayName(const QString &name);
    void SetLoggedDisplayName(const QString &name);
    void SetLoggedTenant(const QString &tenant);
    void SetLoggedUsername(const QString &name);
    // To the bridge without the routing's pre-checks.
    void PassToBridge(TWRequestResponse *request) { SendToBridge(request); }
    // Window-management entry points the login logic calls; the version
    // check and the room-link guest window are still to come (they log).
    void CheckVersionAtLogin();
    // The web proxy's credentials for a sign-in or guest join (request) the
    // proxy refused: made on first use; a later request is held once the
    // one before is gone, else dropped. The request comes back through
    // OnWebProxyWindowDone when the window hides.
    void ShowWebProxyWindow(TWRequestResponse *request);
    TWWebProxyWindow *GetWebProxyWindow() const { return webProxyWindow_; }
    // A new certificate choice for a smart-card sign-in (the previous window goes).
    void ShowSelectCertificate(TWRequestResponseLogin *login);
    TWSelectCertificate *GetSelectCertificate() const { return selectCertificate_.data(); }
    // The preferences window, made on first use.
    void ShowPreferencesWindow();
    TWPreferencesWindow *GetPreferencesWindow() const { return preferencesWindow_; }
    // The conference's statistics, made on first use.
    void ShowStatisticsWindow();
    TWCallStatisticsWindow *GetStatisticsWindow() const { return statisticsWindow_; }
    // The log filter window, made on first use.
    void ShowLogFilter();
    TWConfigureLogStringWindow *GetLogFilterWindow() const { return logFilterWindow_; }
    // The developer settings window, made on first use.
    void ShowDevSettings();
    TWDevSettings *GetDevSettings() const { return devSettings_; }
    // How to join a room link (the window is made on first use);
    // alreadyLoggedIn: the user is signed in to the link's portal.
    void ShowRoomLinkAsGuestWindow(TWRequestResponsePromptForRoomLink *prompt, bool alreadyLoggedIn);
    void HideRoomLinkAsGuestWindow();
    TWRoomLinkAsGuest *GetRoomLinkAsGuestWindow() const { return roomLinkAsGuestWindow_; }
    // The contacts window after a sign-in: created and wired on first use,
    // then shown unless respectUserClose is set and the user closed it.
    // False while no contacts window exists (the branding leaves it out).
    bool ShowFavoritesWindow(TWRequestResponseLogin *login, bool respectUserClose);
    // Shows the contacts window when it exists; forceForeground also raises
    // and activates it.
    void ShowFavoritesWindow(bool forceForeground);
    // Deletes the contacts and room details windows (a sign-out, an external sign-in).
    void HideContactWindow();
    // The settings of one of the user's rooms (the window is made on first use).
    void ShowRoomDetailsWindow(TWContact *contact);
    TWRoomDetailsWindow *GetRoomDetailsWindow() const { return roomDetailsWindow_; }
    // The room PIN for a room link that asked for one: name is the guest's
    // display name, or the user's (empty: the signed-in user's).
    void ShowRoomLinkPinWindow(TWRequestResponsePromptForRoomLink *prompt, const QString &name);
    TWRoomLinkPin *GetRoomLinkPinWindow() const { return roomLinkPinWindow_; }
    TWFavoritesWindow *GetFavoritesWindow() const { return favoritesWindow_; }
    TWConfigurationWindow *GetConfigurationWindow() const { return configurationWindow_; }
    // Creates the configuration window on first use, wires it once, shows it
    // on the given section (-1: the one it shows).
    void ShowConfigurationWindow(int section);
    void HideSamlWindow();
    void SetUpdateWindow(QWidget *window);

    TWLanguage GetCurrentLanguage() const { return currentLanguage_; }
    void SetCurrentLanguage(TWLanguage language) { currentLanguage_ = language; }

    void TWIEventNotification(TWISystemEventReceiverDefs::Notification_ notification) override;
    // Once at start-up: stop running at login, a web-proxy password and a
    // configuration field to set, each when given.
    void ProcessOneTimeSettings(bool stopRunningAtLogin, const QString &webProxyPassword, int fieldFlag);
    // Where the client library writes the trusted-certificate bundle.
    static QString CertificateBundlePath();
    // Whether a guest link held over a restart, saved at timeStamp (Qt::TextDate), is still to be joined.
    static bool IsRecentLinkOnRestart(const QString &timeStamp, const QDateTime &now);
    static constexpr qint64 kLinkOnRestartMinutes = 5;

  signals:
    void SendRequest(TWRequestResponse *request);
    void SigSendResponseToLoginWindow(TWRequestResponse *response);
    void SendCallWindowResponse(TWRequestResponse *response);
    void SendfavoritesWindowResponse(TWRequestResponse *response);
    void SendConfigurationWindowResponse(TWRequestResponse *response);
    void SendStatisticsWindowResponse(TWRequestResponse *response);
    void SendStatusMessage(TWRequestResponse *response);
    void SendWebProxyMessage(TWRequestResponse *response);
    void SendRoomDetailsWindowResponse(TWRequestResponse *response);
    // The contact selection changed (the room details window closes for another room).
    void RefreshContact(TWContact *contact);
    // An answer of a type nobody handles, just before it is deleted (tests and the log).
    void ResponseUnclaimed(TWRequestResponse *response);
    void Terminate();
    void SigPortalStateChanged(TWControllerPortalState state);
    void ActionStateChanged(TWControllerActionState state);
    void RoomLockStateChanged(TWConrollerRoomLockState state);
    void RefreshDeviceList();
    void SigStartedInternalLogin(QString userName, QString portal);
    void KeyPressedOnVideoRenderWindow();
    void LanguageRequired(TWLanguage language);
    void LanguageChanged(TWLanguage language);

  public slots:
    void OnRequest(TWRequestResponse *request);
    void OnPlugInResponse(TWRequestResponse *response);
    void OnShutdownStart();
    void OnReadyToQuit();
    void OnKeyPressedOnVideoRenderWindow();
    void OnRetainLastLoggedEntityID(QString entityID);
    void OnSignedOut();
    void OnServerSignOut();
    void OnCallStateIdle();
    void OnConferenceForming(int numSteps);
    void OnConferenceProgressing();
    void OnConferenceActive(QString conferenceIndicator, bool canControlMeeting);
    void OnConferenceEnded(bool deliberateHangUpByOtherParty);
    void OnPreDirectCallingJoiningOrInvitingComplete();
    void OnJoinConferenceCancel();
    void OnPortalStateChanged(TWControllerPortalState state);
    void OnAutoLogInStarted(QString userName, QString portal);
    void OnShowLoggingIn(bool show);
    void OnTriggerNetworkLossWindow();
    void OnShowFavoritesWindow();
    void OnWakeUpFromSleepDelay();
    // The user chose a language: stored, loaded, then every window re-texts.
    void OnLanguageChanged(TWLanguage language);
    void OnShowPreferencesWindow();
    void OnShowStatisticsWindow();
    // The configuration window's logging keys: log filter, log settings
    // (to the bridge), developer settings, missed calls.
    void OnLoggingEvent(TWLoggingOperation operation);
    // The web proxy window hands back its request: 5 (no credentials
    // accepted) is answered as failed again, anything else is sent again.
    void OnWebProxyWindowDone(TWRequestResponse *request);
    void OnShowContactDetail(TWContact *contact);
    void OnInformContactSelectionChanged(TWContact *contact);

  protected:
    bool event(QEvent *event) override;

    // ---- Menus, activation and window management (the menus and the
    // windows themselves live in TWApplicationMenus and TWControllerWindows) ----
  public:
    // In a call, brings the call window forward.
    void ShowCallWindowIfInCall();
    // Shows the call window for the conference that became active.
    void ShowCallWindow();
    TWCallWindow *GetCallWindow() const { return callWindow_; }
    // The kiosk device was lost: the warning shows a moment later, its
    // button opens the devices page.
    void ShowKioskModeWindow(TWRequestResponseDeviceChanged *request);
    TWKioskDeviceWarningWindow *GetKioskWarning() const { return kioskWarning_; }
    // When the user last closed the contacts window; null: never recorded.
    QDateTime GetContactsWindowLastUserClose() const { return contactsWindowLastUserClose_; }
    void SetContactsWindowLastUserClose(const QDateTime &when) { contactsWindowLastUserClose_ = when; }
    // The SAML sign-in or sign-out page; HideSamlWindow drops the view.
    void ShowSamlWindow(TWCustomizationManagerDefs::SamlUrl_ kind, bool newBrowser);
    TWControllerWindows *GetWindows() const { return windows_; }
    // Requests of windows the controller handles itself (both deleted here).
    void HandleFrameworkResizeRequest(TWRequestResponseFrameworkResize *request);
    void HandleIncomingCallRequest(TWRequestResponseIncomingCall *request);
    // The room PIN prompt (made on first use) for a join that needs one or
    // was refused a wrong PIN; a null request only logs.
    void ShowPinEntryWindow(TWRequestResponseCallJoinInvite *request);
    TWContactPinEntryWindow *GetPinEntryWindow() const { return pinEntryWindow_; }
    // The incoming-call window (made on first use) for a call or room
    // invitation; with auto-answer on it accepts without showing.
    void ShowIncomingCallWindow(const QString &callerName, bool directCall);
    TWIncomingCallWindow *GetIncomingCallWindow() const { return incomingCallWindow_; }
    // Messages for the user (device losses, the library's notices), appended
    // to the status window (made on first use), which owns them from then on.
    void ShowStatusWindow(TWRequestResponse *message);
    TWStatusWindow *GetStatusWindow() const { return statusWindow_; }
    // A notice the user can silence ("general" / the operation's key): shown
    // modally while the key is absent or 1; for operation 0 the request is
    // passed on whether shown or not.
    void ShowCheckedMessage(TWCheckBoxMessageDefs::Operation_ operation, const QString &text,
                            const QString &checkText, TWRequestResponse *request);
    TWCheckBoxMessage *GetCheckedMessage() const { return checkedMessage_.data(); }
    // A new missed-calls window in place of the one shown before.
    void ShowMissedCalls();
    TWMissedCalls *GetMissedCalls() const { return missedCalls_.data(); }
    // The window shown while a conference forms, while it exists.
    TWWorkingIndicationAndCancelWindow *GetJoiningWindow() const;
    // My participant URI: the first attendee whose URI starts with the
    // answer's URI prefix of the signed-in user (empty when none does).
    void SetMyUri(TWRequestResponseGetAttendeesList *response);
    QString GetMyParticipantUri() const { return myParticipantUri_; }
    void SetAutoAnswer(bool autoAnswer) { autoAnswer_ = autoAnswer; }
    // The pending start of the own meeting is forgotten.
    void ResetLastConference();
    bool IsStartConferencePending() const { return pendingStartConference_ != nullptr; }

  signals:
    void SigMenuStatusChanged(AppMenuState::Options onlineState);
    void StartTrayIconLoginAnimation();
    void StopTrayIconLoginAnimation();
    void CheckForUpdates(bool manual);
    void FrameworkResize(uint width, uint height);
    // The configuration window was asked for in a call: the call window
    // hides its toolbars and asks for it with ConfigurationWindowRequestedInCall.
    void hideToolBars();
    void hideToolBarsOnContacts();

  public slots:
    void OnMenuStatusChanged(AppMenuState::Options onlineState);
    void OnShowConfigurationWindow();
    void OnShowConfigurationWindowWithAbout();
    void OnShowLoginWindow();
    void OnSignOutRequested();
    void OnShowFavoritesWindowAndForceForeground();
    void OnStartConference();
    void OnToggleFullScreen();
    void OnCheckForUpdate(bool manual);
    void OnManageAccount();
    void OnControlMeeting();
    void OnStartTrayIconLoginAnimation();
    void OnStopTrayIconLoginAnimation();
    void OnNetworkConnectivityWarningDismiss();
    // A new call window, wired and registered with the bridge (at
    // construction and after every conference).
    void InitializeCallWindow();
    // Replaces the call window by a new one; the old one goes later.
    void OnDestroyCallWindow();
    void OnShowConfigurationWindowWithDevices();
    void OnKioskWarningButtonClicked();
    void showConfigurationInCall();
    // The call window's message about an ended call, shown a moment later
    // in the call-ended box.
    void OnShowMessageBox(QString text);
    void OnShowMessageBoxSlot();
    void OnConferenceFullScreenMode(bool isFullScreen);
    void OnShowCheckedMessage(TWCheckBoxMessageDefs::Operation_ operation, QString text, QString checkText,
                              TWRequestResponse *request);

  private:
    void HandleStartMyConference(TWRequestResponse *response);

    TWControllerWindows *windows_ = nullptr;
    QDateTime contactsWindowLastUserClose_;
    // Identity only: the request belongs to whoever holds it.
    const TWRequestResponse *pendingStartConference_ = nullptr;
    // ---- end of menus, activation and window management ----

  private:
    // Deletes the joining window later, if one is up.
    void DropJoiningWindow();
    void SendToBridge(TWRequestResponse *request);
    // Action state 1 when signed in, else 0.
    void EnterSignedInIdleState();
    void CopyJoinPreferences(bool instantShare, bool muteMicrophone, bool muteCamera, bool muteSpeaker);
    void RouteCallJoinInvite(TWRequestResponseCallJoinInvite *request);
    void HandleConfigurationResponse(TWRequestResponseGetOrUpdateConfiguration *response);
    // A device-list change in a call that left its kind without a selection
    // (the change kind, DeviceLostNoAlternative, not 2).
    static bool DeviceChangeLeftNoSelection(const TWRequestResponseGetOrUpdateConfiguration &change);
    void HandleJoinResponse(TWRequestResponseCallJoinInvite *response);
    void HandleBackendConnectivity(TWRequestResponse *response);
    void HandleChangePasswordPage(TWRequestResponse *response);
    void HandleRoomLinkPrompt(TWRequestResponse *response);
    // Emits the window's signal when a window listens; otherwise the object
    // is logged and deleted (that window is not built yet).
    void ToWindow(void (TWController::*signal)(TWRequestResponse *), TWRequestResponse *object);
    // A window or handler still to come: logged and deleted.
    void NotHandledYet(const char *what, TWRequestResponse *object);
    void LoadTrustedCertificates();
    void ShutDownBridge();

    TWKCPBase *bridge_ = nullptr;
    TWMacSysMonitor *sleepMonitor_ = nullptr;
    TWControllerActionState actionState_ = TW_CONTROLLER_ACTION_STATE_IDLE;
    TWLanguage currentLanguage_{1};
    QSharedPointer<TWControllerPrivate> d_;
    TWControllerLogin *login_ = nullptr;
    TWControllerSettings *settings_ = nullptr;
    QString buildTag_;
    QString joinedRoomEntityId_;
    QString lastLoggedEntityId_;
    bool autoAnswer_ = false;
    // Cleared when the contacts window is shown for a sign-in without a
    // display name; the first name that comes later retitles it once.
    bool titleUpdated_ = false;
    bool networkLossWarningPending_ = false;
    bool joinInstantShare_ = false;
    bool joinMuteMicrophone_ = false;
    bool joinMuteCamera_ = false;
    bool joinMuteSpeaker_ = false;
    // Set while the destructor ends the bridge: late answers are only deleted.
    bool shuttingDown_ = false;
    TWLoginWindow *loginWindow_ = nullptr;
    TWLoggingInWindow *loggingInWindow_ = nullptr;
    TWFavoritesWindow *favoritesWindow_ = nullptr;
    TWConfigurationWindow *configurationWindow_ = nullptr;
    TWCallWindow *callWindow_ = nullptr;
    TWKioskDeviceWarningWindow *kioskWarning_ = nullptr;
    TWIncomingCallWindow *incomingCallWindow_ = nullptr;
    TWContactPinEntryWindow *pinEntryWindow_ = nullptr;
    TWPreferencesWindow *preferencesWindow_ = nullptr;
    TWCallStatisticsWindow *statisticsWindow_ = nullptr;
    TWConfigureLogStringWindow *logFilterWindow_ = nullptr;
    TWWebProxyWindow *webProxyWindow_ = nullptr;
    TWDevSettings *devSettings_ = nullptr;
    TWRoomDetailsWindow *roomDetailsWindow_ = nullptr;
    TWRoomLinkPin *roomLinkPinWindow_ = nullptr;
    TWRoomLinkAsGuest *roomLinkAsGuestWindow_ = nullptr;
    QSharedPointer<TWSelectCertificate> selectCertificate_;
    QSharedPointer<TWMissedCalls> missedCalls_;
    TWStatusWindow *statusWindow_ = nullptr;
    QSharedPointer<TWCheckBoxMessage> checkedMessage_;
    QPointer<TWWorkingIndicationAndCancelWindow> joiningWindow_;
    QString myParticipantUri_;
    // Call windows replaced and not yet deleted (they go with the controller
    // when no event loop ran meanwhile).
    QList<QPointer<TWCallWindow>> retiredCallWindows_;
    // The text the call-ended box shows next.
    QString pendingMessageText_;

    // ---- Share lists ----
  public:
    // The share list the share drop-down last built, and the one in use for
    // the user's own shares (null: none). Each is read and replaced under its
    // own lock and handed out as a copy of the pointer, so a reader keeps its
    // list alive while another replaces it.
    QSharedPointer<TWScreenAppShareManager> GetLastShareManager() const;
    void SetLastShareManager(const QSharedPointer<TWScreenAppShareManager> &manager);
    QSharedPointer<TWScreenAppShareManager> GetLastActiveShareManager() const;
    void SetLastActiveShareManager(const QSharedPointer<TWScreenAppShareManager> &manager);

  private:
    // Standard locks, which ThreadSanitizer sees (Qt's own are not instrumented here).
    mutable std::shared_mutex lastShareManagerLock_;
    QSharedPointer<TWScreenAppShareManager> lastShareManager_;
    mutable std::shared_mutex shareManagerLock_;
    QSharedPointer<TWScreenAppShareManager> lastActiveShareManager_;
};

#endif
