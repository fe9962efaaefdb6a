// The bridge between the windows and the client library, on its own thread.
// It starts and stops the client library, copies each out-event once on the
// library's thread and handles it on its own, and carries a sign-in from the
// login request to its answer. Handlers not built yet answer failure with
// subcode 2, so that callers see a refusal, not silence.
#ifndef SOURCE_TWTALVOCLIENTPLUGIN_H
#define SOURCE_TWTALVOCLIENTPLUGIN_H

#include <stdint.h>

#include <QByteArray>
#include <QReadWriteLock>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "source/Bridge/TWKCPBase.h"
#include "source/Bridge/TWPendingRequests.h"
#include "source/Bridge/TWPendingResponses.h"

struct TWKCSoapLoginBanner_;
struct TalvoClientAccountData_;
struct TalvoClientOutEventPortalServiceSearch_;
struct TWKCSoapPortalFeatures_;
struct TalvoClientRequestConfiguration_;
struct TalvoClientRequestGetWindowsAndDesktops_;
struct TalvoClientRequestWindowShares_;
struct TWConfigurationDevice;
class TWContact;
class TWRequestResponseWebProxy;
class TWRequestResponseJoinLinkAsUser;

// The portal's optional features as the last answer gave them.
struct TWPortalFeatures {
    bool updated = false;
    bool privateChat = true;
    bool publicChat = true;
    bool sixteenTiles = false;
    bool scheduledRoom = false;
    bool participantDetailMap = false;
    bool htmlChangePassword = false;
    bool welcomeBanner = false;
    bool loginBanner = false;
    bool html5ModeratorPage = false;
};

class TWTalvoClientPlugIn : public TWKCPBase {
    Q_OBJECT

  public:
    // Starts the bridge's thread and the client library; throws
    // TWGUIException (code 2) when the library does not start.
    TWTalvoClientPlugIn();
    ~TWTalvoClientPlugIn() override;

    static TWTalvoClientPlugIn *getInstance();

    // Answers an object that a part of the bridge outside the request
    // handlers produced (the far-end camera control answers through it).
    void SendResponseFromHelper(TWRequestResponse *response);

    // Sends a private request through the tunnel (request 199999); 0 on success.
    static uint32_t SendPrivateRequest(uint32_t code, void *data, uint32_t length, uint32_t value = 0);

    // Configuration requests (TWTalvoClientPlugInConfiguration.cpp): each page
    // reads the library's whole record afresh; a set writes it back whole, so
    // fields the windows do not show keep their stored values.
    static void GetConfigurationDataForStatus(TWRequestResponseGetOrUpdateConfiguration *request);
    static void GetConfigurationDataForNetwork(TWRequestResponseGetOrUpdateConfiguration *request);
    static void GetConfigurationDataForDevices(TWRequestResponseGetOrUpdateConfiguration *request);
    static void GetConfigurationDataForVideo(TWRequestResponseGetOrUpdateConfiguration *request);
    static void GetConfigurationDataForOptions(TWRequestResponseGetOrUpdateConfiguration *request);
    static void SetConfiguration(TWRequestResponseGetOrUpdateConfiguration *request);
    // True when the library took the record with the field changed.
    static bool GetAndSetConfigurationForField(TWRequestResponseGetOrUpdateConfiguration *request);
    // Device types: 1 speakers, 2 microphones, 3 cameras.
    static void ProcessDeviceList(uint32_t deviceType, std::vector<TWConfigurationDevice> &list,
                                  const TalvoClientRequestConfiguration_ &record);
    // Sends a changed portal password to the portal; the placeholder or an
    // empty text sends nothing.
    static void HandlePortalPassword(const QString &password);
    static bool HandleSelfViewLabel();

    // Bridge-thread state, for the controller and tests (read on the bridge thread
    // or after the events that change it have been handled).
    int GetLoginState() const { return loginState_; }
    bool GetFullLoginFlag() const { return fullLogin_; }
    int GetAutoLoginStatus() const { return autoLoginStatus_; }
    TWPortalFeatures GetPortalFeatures() const { return portalFeatures_; }

    // A guest joining portal starts with the chat and moderator-page
    // features that portal had the last time, the others off, until the
    // portal's answer arrives.
    void ResetPortalFeatures(const QString &portal);
    std::shared_ptr<TWPendingRequests> GetPendingRequests() const { return pendingRequests_; }
    std::shared_ptr<TWPendingResponses> GetPendingResponses() const { return pendingResponses_; }

    // The first account of a search result with the entity identifier and,
    // when name is not empty, that display name; null when none (or no result).
    static const TalvoClientAccountData_ *FindActiveConferenceAccount(const TalvoClientOutEventPortalServiceSearch_ *search,
                                                                      const QString &entityId, const QString &name);
    // The conference whose account the room-lock answers look up.
    void SetCurrentConferenceSettings(const QString &conferenceId, const QString &conferenceName);
    QString GetCurrentConferenceId() const;
    QString GetCurrentConferenceName() const;
    // True unless the user has accepted a portal's certificate (the library's
    // configuration names the account); true as well when the library does not answer.
    static bool IsValidationOfServerCertificateNecessary();

    // Queues a deferred UI action with a copy of the data and runs the queue.
    void SwitchToUi(uint32_t kind, const void *data, uint32_t length);

    // A delayed response hands its entry back here; instances: how many of
    // its kind were still waiting, itself included. Returns the action's result.
    int DelayedOutEvent(const std::shared_ptr<TWPendingResponse> &entry, unsigned instances);

    // The signed-in user's entity identifier; empty when the library cannot tell.
    static QString GetCurrentEntityId();
    // Fills a contact from the library's directory entry. The room and
    // moderator PINs stay in the library: only whether they exist is kept.
    static void SetContactData(TWContact &contact, const TalvoClientAccountData_ &entry);
    // Set while a join or call the desktop started (or an answered incoming
    // call) is under way; every change stops the call-attempt timer.
    void SetInDesktopTriggeredJoinOrCall(bool value);
    bool GetInDesktopTriggeredJoinOrCall() const { return inDesktopTriggeredJoinOrCall_; }
    // Whether a request started from the desktop still waits for its answer
    // (bridge thread, or after the events that change it have been handled).
    bool HasPendingCallJoinInvite() const { return pendingCallJoinInviteRequest_ != nullptr; }
    bool HasPendingStartMyConference() const { return pendingStartMyConferenceRequest_ != nullptr; }
    bool HasPendingJoinLinkAsGuest() const { return pendingJoinLinkAsGuestRequest_ != nullptr; }

    // The mute states of the conference that is forming (null: none), kept
    // until the call window asks for them; any thread.
    void SetConferenceStartStatus(std::shared_ptr<TWRequestResponseConferenceStartStatus> status);
    std::shared_ptr<TWRequestResponseConferenceStartStatus> GetConferenceStartStatus() const;

    bool RegisterCallWindow(QWidget *videoWidget, QRect videoRect) override;
    void SynchronousQuit(TWRequestResponseQuit *request) override;

  signals:
    void FrontendRequestedFecc();
    void FeccPinned();
    void FeccGotLayout();
    void FeccSetLayout();
    void FrontendRequestedClearFecc();
    void CloseApp();
    void IdleCallState();
    void KeyPressedOnVideoRenderWindow();
    // Emitted on the library's thread with the bridge's own copy of the payload;
    // queued to OnOutEvent and OnPrivateOutEvent.
    void OutEvent(uint32_t event, QByteArray param);
    void PrivateOutEvent(uint32_t event, QByteArray param);
    // A deferred UI action ran (its code), on the bridge thread.
    void UiActionDone(uint32_t kind);
    // A delayed UI action was delivered (its code, the instances count it saw).
    void DelayedUiActionDone(uint32_t kind, unsigned instances);

  public slots:
    void OnOutEvent(uint32_t event, QByteArray param);
    void OnPrivateOutEvent(uint32_t event, QByteArray param);
    void OnShutdownProceed();
    int OnSwitchToUi();
    void OnNotifyOnSignedIn(const TWKCSoapLoginBanner_ *banner);
    void OnRetryPortalFeatures();
    void OnCallAttemptCompleted();

  protected:
    void run() override;
    bool event(QEvent *event) override;
    void LoginRequest(TWRequestResponseLogin *request) override;
    void LogoutRequest(TWRequestResponse *request) override;
    void InitialBuddyRequest(TWRequestResponseBuddyList *request) override;
    void ContactSearchRequest(TWRequestResponseContactSearch *request) override;
    void StartMyConferenceRequest(TWRequestResponseStartMyConference *request) override;
    void EvaluateResizeSnap(TWRequestResponseEvaluateResizeSnap *request) override;
    void ResizeVideo(TWRequestResponseResizeVideo *request) override;
    void LeaveConference(TWRequestResponseLeaveConference *request) override;
    void SetPreviewMode(TWRequestResponsePreviewMode *request) override;
    void SetVolumeOrMute(TWRequestResponseSetVolumeOrMute *request) override;
    void QueryMicVolumeGain(TWRequestResponseQueryMicVolumeGain *request) override;
    void CallJoinOrInvite(TWRequestResponseCallJoinInvite *request) override;
    void AcceptOrDeclineIncomingCall(TWRequestResponseAcceptOrDeclineCall *request) override;
    void AddOrRemoveFromFavorites(TWRequestResponseAddRemoveFromFavorites *request) override;
    void ProcessConfigurationGetOrUpdate(TWRequestResponseGetOrUpdateConfiguration *request) override;
    void HandleConferenceLayout(TWRequestResponseConferenceLayout *request) override;
    void HandleScreenSharingAction(TWRequestResponseScreenSharingAction *request) override;
    void CallStatistics(TWRequestResponseGetCallStatistics *request) override;
    void HandleLogControl(TWRequestResponseLogControl *request) override;
    void HandleUpdate(TWRequestResponseSoftwareUpdate *request) override;
    void HandleWebProxy(TWRequestResponse *request) override;
    void HandleGetAttendeesListRequest(TWRequestResponseGetAttendeesList *request) override;
    void HandleAttendeeFecc(TWRequestResponse *request) override;
    void HandleAttendeePin(TWRequestResponse *request) override;
    void HandleAttendeeFeccControl(TWRequestResponse *request) override;
    void HandleDtmf(TWRequestResponse *request) override;
    void HandleEchoCancellation(TWRequestResponse *request) override;
    void HandlePortalURLNavRequest(TWRequestResponsePortalURLNav *request) override;
    void HandleGroupChatMessage(TWRequestResponseGroupChatMessage *request) override;
    void HandlePrivateChatMessage(TWRequestResponsePrivateChatMessage *request) override;
    void HandleAudioDebug(TWRequestResponseAudioDebug *request) override;
    void HandleRoomLock(TWRequestResponseRoomLock *request) override;
    void HandleRoomUrlSetting(TWRequestResponseRoomUrlSetting *request) override;
    void HandleRoomWebcastUrl(TWRequestResponseRoomWebcastUrlSetting *request) override;
    void HandleRoomPin(TWRequestResponseRoomPinSetting *request) override;
    void HandleRoomWebcastPin(TWRequestResponseRoomWebcastPinSetting *request) override;
    void HandleRoomModeratorPin(TWRequestResponseRoomModeratorPinSetting *request) override;
    void HandleRoomModeratorMode(TWRequestResponseModeratorMode *request) override;
    void HandleJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *request) override;
    void HandleJoinLinkAsUser(TWRequestResponseJoinLinkAsUser *request) override;
    void HandleRoomLinkNotification(TWRequestResponsePromptForRoomLink *request) override;
    void HandlePluginMessage(TWRequestResponsePluginMessage *request) override;
    void HandleRoomInviteContents(TWRequestResponseInviteContent *request) override;
    void HandleDeviceSetup(TWRequestResponseDeviceSetup *request) override;
    void RoomsForContactRequest(TWRequestResponseRoomList *request) override;
    void HandlePlaySound(TWRequestResponsePlaySound *request) override;
    void HandlePortalHistory(TWRequestResponsePortalHistory *request) override;
    void HandleConferenceStartStatusRequest(TWRequestResponseConferenceStartStatus *request) override;
    void HandleQuitMessage(TWRequestResponseQuit *request) override;
    void HandleAECAndGainRequest(TWRequestResponseGetEchoAndGainInfo *request) override;
    void HandleCancelConference(TWRequestResponseCancelConference *request) override;
    void HandleLectureMode(TWRequestResponseLecture *request) override;
    void HandleGetContactOwner(TWRequestResponseGetContactOwner *request) override;
    void HandleControlMeetingRequest(TWRequestResponseControlMeeting *request) override;
    void HandleGetChangePasswdUrl(TWRequestResponseGetChangePasswordHtmlUrl *request) override;
    void HandleGetPortalType(TWRequestResponsePortalType *request) override;
    void HandleGetActiveUserAudio(TWRequestResponseActiveUserAudio *request) override;

  private:
    mutable std::mutex conferenceLock_;
    QString currentConferenceId_;
    QString currentConferenceName_;

    friend void TalvoClientOutCallback(uint32_t event, const void *data, uint32_t length, void *userData);
    void NotHandledYet(TWRequestResponse *request);
    void RunUiAction(const std::shared_ptr<TWPendingResponse> &entry);
    void OnUserMessage(int32_t type);
    // The alarm events (published 2700 and 2701; private 200300 and 200301):
    // true when the event is one of them. The published ones ask for the
    // alarm list again; the private ones carry nothing more.
    bool HandleAlerts(uint32_t event);
    static bool HandlePrivateAlerts(uint32_t event);
    // The portal data cache's reports (private out-event 201000), by action.
    void OnPortalDataCacheEvent(const QByteArray &param);
    // A device list changed: the devices page, unasked, with the list's kind.
    void OnDeviceChanged(const std::shared_ptr<TWPendingResponse> &entry);
    void OnNotifyConferenceActive();
    // The conference is gone: far-end camera control cleared, the call's
    // flags and timer reset, and a share of the user's own stopped.
    void OnConferenceCleared();
    int OnNotifyAddShare(const std::shared_ptr<TWPendingResponse> &entry, unsigned instances);
    void OnNotifyRemoveShare(const std::shared_ptr<TWPendingResponse> &entry);
    // Delayed responses still waiting when the bridge's thread ends are
    // dropped there (on their own thread), their count lowered.
    void DropDelayedResponses();

    // Sign-in (TWTalvoClientPlugInSignIn.cpp).
    void ResetPortalFeatures();
    void SetLoginRequestForCac(TWRequestResponseLogin *request);
    void HandleLoginDespiteServerIdentityNotVerified(TWRequestResponseLogin *request);
    void OnLoginOutEvent(const QByteArray &record);
    void OnSignInOutEvent(const QByteArray &record);
    void OnSignedInOutEvent();
    void OnSignedOutOutEvent(const QByteArray &record);
    void OnReceivedAutoLoginStatus(const QByteArray &record);
    void OnReceivedAutoLoginStatusIncomplete();
    void OnReceivedAutoLoginStatusCompleteWithToken();
    void OnReceivedAutoLoginStatusCompleteWithoutToken();
    void ObtainUserDetails(TWRequestResponseLogin *login);
    void ObtainUserDetailsWithoutSignIn(TWRequestResponseLogin *login);
    TWRequestResponseLogin *ObtainPortalDetails();
    bool IsConectionSecure();
    void HandlePortalFeatures(bool notifyOnFailure);
    void OnGotPortalFeatures(const QByteArray &record);
    void OnGotPortalFeaturesForGuest(const QByteArray &record);
    void OnAfterPortalFeatures();
    void SendFullLogin();
    TWRequestResponseLogin *GetRelevantLoginRequest(const QString &user, const QString &password,
                                                    const QString &portal);
    void RefuseLogin(const QString &user, const QString &password, const QString &portal);
    void OnExternalLoginStarted(const QByteArray &record);
    void OnSubscribing(const QByteArray &record);
    bool SendSoapRequest(uint32_t type, uint32_t requestId);

    // The portal's answer to a contact-owner request (result 15).
    void OnContactOwnerResult(const QByteArray &record);
    // Contact-owner requests waiting for the portal, by their identifier.
    std::map<uint32_t, std::unique_ptr<TWRequestResponseGetContactOwner>> pendingContactOwners_;

    // Calls, joins, invites and the call's life (TWTalvoClientPlugInCalls.cpp).
    void HandleDoJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *request);
    void HandleCancelJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *request);
    void OnOutEventPortalService(const QByteArray &record);
    // The portal's answers to a join, an inter-portal join, the start of the
    // user's own conference and a guest's room-link join (portal results 5,
    // 56, 7 and 57).
    void OnJoinPortalResult(uint32_t type, const QByteArray &record);
    // One mute state the library reported before the call window could show it.
    void SendEarlyMuteStatus(int32_t kind);
    // Records a mute state in the conference start status, when one is kept.
    void RecordEarlyMute(int32_t kind, bool muted);
    void OnEndCalling();
    void OnEndProcessing();
    void OnRoomLinkResult(int32_t result);
    void OnCalleeMessage(int32_t type);
    void OnLeaveAnswered();
    // The own-room, local-entity, join-by-extension and owner-check flags.
    void ClearCallFlags();
    // Drops the pending room-link joins of both kinds.
    void ReleaseJoinLinkRequests();
    // A join the bridge could not hand to the library: answered as failed.
    void FailJoinAtOnce(TWRequestResponseCallJoinInvite *request);

    // The software update's portal requests (TWTalvoClientPlugInUpdate.cpp).
    void HandleUpdateGetVersion(TWRequestResponseSoftwareUpdate *request);
    void HandleGuestGetVersion(TWRequestResponseSoftwareUpdate *request);
    void HandleUpdateDownload(TWRequestResponseSoftwareUpdate *request);
    void HandleUpdateCancel(TWRequestResponseSoftwareUpdate *request);
    // The portal's answers: the version offered (result 1) and each step of
    // a download (result 2; its progress reported every tenth step).
    void OnClientVersionResult(const QByteArray &bytes);
    void OnDownloadResult(const QByteArray &bytes);
    bool DoWeForwardProgress();
    bool downloadCancelled_ = false;
    int lastDownloadProgress_ = 0;
    int downloadRegressionCount_ = 0;
    int progressSteps_ = 0;

  public:
    // The progress to report for a download's percent (whole percent, at
    // most 100), or -1 once it went back more than 20 times (then it counts
    // as cancelled); 0 starts a new download.
    double SetAndGetProgress(double percent);
    // Whether a download's watchdog runs (bridge thread).
    bool IsDownloadWatched() const { return fileDownloadTimer_ != nullptr && fileDownloadTimer_->isActive(); }

  public slots:
    // The download reported nothing for a while: told as stalled, once.
    void OnFileDownloadTimerTimeout();

  private:

    // Call statistics (TWTalvoClientPlugInStatistics.cpp): each figure is read
    // with its own synchronous request; one that fails keeps its field.
    void GetCallStatistics(TWRequestResponseGetCallStatistics *request);
    void GetServerAddress(TWRequestResponseGetCallStatistics *request);
    void SetVideoLimit(TWRequestResponseGetCallStatistics *request);
    void StartOrStopStatistics(TWRequestResponseGetCallStatistics *request);
    void GetTransmitMaxs(TWRequestResponseGetCallStatistics *request);
    void GetCallVideoStatistics(TWRequestResponseGetCallStatistics *request);
    void GetCallAudioStatistics(TWRequestResponseGetCallStatistics *request);
    void GetParticipantsStatistics(TWRequestResponseGetCallStatistics *request);
    void GetParticipantStatistics(TWRequestResponseGetCallStatistics *request, uint32_t index);
    void GetCallRateShaperStatistics(TWRequestResponseGetCallStatistics *request);
    void GetCpu(TWRequestResponseGetCallStatistics *request);

    // In-call notices (TWTalvoClientPlugInInCall.cpp): far-end camera control
    // of this endpoint's camera, the result of pinning a participant, the
    // lecture-mode stages, and the end of the library's work during a quit.
    void HandleAttendeeFeccResponse(uint32_t event, const QByteArray &record);
    void HandlePinResponse(const QByteArray &record);
    void OnLectureModeStage(uint32_t stage);
    void LectureModeResponse(int32_t notification);
    void LectureModePresenterChanged(const QByteArray &record);
    void OnEndProcessingDuringShutdown();
    // This endpoint's participant identifier; empty when the library has none.
    static QString GetScipId();
    // A room link the browser handed over while no join could start from it.
    void OnGuestConferenceBeginPrompt(const QByteArray &record);

    // The web proxy's credentials and the log filter (TWTalvoClientPlugInWebProxy.cpp).
    void HandleSetWebProxy(TWRequestResponseWebProxy *request);
    void HandleGetWebProxySettings(TWRequestResponseWebProxy *request);
    void SetLogFilter(TWRequestResponseLogControl *request);

    // Portal pages and the login type (TWTalvoClientPlugInPortal.cpp).
    bool SendSoapPortalRequest(uint32_t type, const QString &portalAddress);
    // Meeting control: the portal acts on one participant of the current conference.
    bool SendSoapParticipantRequest(uint32_t type, const QString &participantId);
    bool ControlMeetingSend(TWRequestResponseControlMeeting *request, uint32_t type, const QString &word);
    bool HandleControlMeetingMuteParticipant(TWRequestResponseControlMeeting *request);
    bool HandleControlMeetingMuteVideoParticipant(TWRequestResponseControlMeeting *request);
    bool HandleControlMeetingDisconnectParticipant(TWRequestResponseControlMeeting *request);
    void GetPortalType(TWRequestResponsePortalType *request, bool answer);
    void HandleGetResetPasswordUrl(TWRequestResponseGetChangePasswordHtmlUrl *request);
    void HandleGetModeratorUrl(TWRequestResponseGetChangePasswordHtmlUrl *request);
    void OnHandleLoginType(const QByteArray &record);
    void OnHandleAnonymousPortalFeatures(const QByteArray &record);
    void SetPendingChangePasswordHtmlUrl(std::shared_ptr<TWRequestResponseGetChangePasswordHtmlUrl> request);
    std::shared_ptr<TWRequestResponseGetChangePasswordHtmlUrl> GetPendingChangePasswordHtmlUrl() const;

    // Requests that a later out-event answers; a newer one of the same kind
    // replaces (and frees) the one held before.
    std::unique_ptr<TWRequestResponseCallJoinInvite> pendingCallJoinInviteRequest_;
    std::unique_ptr<TWRequestResponseStartMyConference> pendingStartMyConferenceRequest_;
    std::unique_ptr<TWRequestResponseLeaveConference> pendingLeaveConferenceRequest_;
    std::shared_ptr<TWRequestResponseJoinLinkAsUser> pendingJoinLinkAsUserRequest_;
    std::shared_ptr<TWRequestResponseJoinLinkAsGuest> pendingJoinLinkAsGuestRequest_;
    mutable QReadWriteLock startStatusLock_;
    std::shared_ptr<TWRequestResponseConferenceStartStatus> conferenceStartStatus_;
    bool inDesktopTriggeredJoinOrCall_ = false;
    bool joiningOwnRoom_ = false;    // the room joined is the user's own
    bool localEntity_ = false;       // the user's entity was known when the join began
    bool joinByExtension_ = false;
    bool ownerCheck_ = false;        // the next in-call attendee list checks ownership
    bool otherPartyHungUp_ = false;  // the other party ended the call
    // The library's framework size last passed on: it reports its size on
    // every redraw of a call, and only a change is news. Zero: none yet.
    uint32_t frameworkSize_[2] = {0, 0};
    bool lectureMode_ = false;       // private chat is dropped while set
    int32_t lectureNotification_ = 7;  // the last lecture notice given to the windows (7: none yet)
    bool fullLogin_ = true;
    int loginState_ = 0;
    TWRequestResponseLogin *pendingLoginRequest_ = nullptr;
    // The library signed the user out (a SIGNED_OUT with a cause) and no
    // sign-in has begun since: a late answer of the ended sign-in (the
    // portal's features) signs no one in.
    bool librarySignedOut_ = false;
    int shutdownState_ = 0;
    bool guestSignIn_ = false;
    QString guestPortal_;  // the portal of the guest join whose features are awaited
    // A sign-in waits for the portal's features (round: the latest request).
    bool awaitingPortalFeatures_ = false;
    uint32_t portalFeaturesRound_ = 0;
    int autoLoginStatus_ = 1;
    TWPortalFeatures portalFeatures_;
    std::shared_ptr<TWPendingRequests> pendingRequests_;
    std::shared_ptr<TWPendingResponses> pendingResponses_;
    QTimer *shutdownTimer_ = nullptr;
    QTimer *fileDownloadTimer_ = nullptr;
    QTimer *callAttemptTimer_ = nullptr;
    QByteArray buildTag_;
    QString typedPassword_;
    bool loginTypeRequestedByUi_ = false;
    mutable QReadWriteLock changePasswordLock_;
    std::shared_ptr<TWRequestResponseGetChangePasswordHtmlUrl> pendingChangePassword_;  // the password of the login under way, until it is remembered

    // Room links (TWTalvoClientPlugInRoomLink.cpp): a signed-in user's join by
    // a link waits here (a copy) while the portal finds the room behind the
    // key and the join runs; at most one of the two kinds is held.
  public:
    std::shared_ptr<TWRequestResponseJoinLinkAsUser> GetPendingJoinLinkAsUserRequest() const;
    // The room behind the link's key (portal request 59); its answer leads to the join.
    void HandleRoomEntityFromKey(TWRequestResponseJoinLinkAsUser *request);
    // The join with the key (portal request 58) for the waiting link.
    void OnDelayedReqJoinAsUser();

  private:
    int JoinAsUserDelayMs() const;
    void OnJoinWithRoomKeyResult(const QByteArray &bytes);
    void OnEntityFromRoomKeyResult(const QByteArray &bytes);

    // Layout and self view (TWTalvoClientPlugInControls.cpp).
  public slots:
    // The layout a share asks for, unless the user chose the other one.
    void OnSetPreferredLayoutIfRequired();
    void OnSetGridLayoutIfRequired();
    // The layout now, and the self view's mode, answered to the windows.
    void OnGetLayout();
    void OnGetSelfView();
    // How many participants the call's video shows, told to the windows.
    void OnGetVisibleAtendees();

  public:
    // 0 none, 1 the user chose the grid, 2 the preferred participant large.
    int GetLastLayoutChoice() const { return lastLayoutChoice_; }

  private:
    void GetConferenceLayoutInternal(TWRequestResponseConferenceLayout *request);
    void SetConferenceLayout(TWRequestResponseConferenceLayout *request);
    void GetConferenceLayout(TWRequestResponseConferenceLayout *request);
    int lastLayoutChoice_ = 0;

    // The current conference's room (TWTalvoClientPlugInRooms.cpp).
  public:
    // Asks the portal for the current conference room's lock state (a
    // directory search by its extension; the answer reaches the windows as
    // a room-lock response).
    void HandleGetRoomLock();
    // Asks for the current conference's identifier, when the library is
    // joined; the portal's answer replaces the one kept.
    void OnGetConferenceId();

  private:
    void HandleRoomLockLock(const QString &room);
    void HandleRoomUnlock(const QString &room);
    bool SendRoomLockRecord(uint32_t type, const QString &room);
    // The portal's answers to a lock or unlock (results 30, 32) and to the
    // conference identifier (result 52).
    void OnRoomLockResult(uint32_t type, const QByteArray &bytes);
    void OnConferenceIdResult(const QByteArray &bytes);
    // The room of the last lock or unlock, named in its answer.
    QString pendingRoomLockRoom_;

    // Share lists, the user's own share and the received share shown
    // (TWTalvoClientPlugInShares.cpp).
  public:
    // Fills an answer's windows and screens from the library's record and
    // keeps the screens' identifiers: a later screen share's handle counts
    // them from 1 in this order. Counts beyond the record's arrays are cut.
    void PrepareLocalApplicationList(const TalvoClientRequestGetWindowsAndDesktops_ &record,
                                     TWRequestResponseScreenSharingAction *answer);
    // Shows received share <index> (0: none; beyond the list: none) and lets
    // the layout follow unless lecture mode holds it; always true.
    bool SwitchToShare(int index);
    // Reads the received shares afresh; when the library changed the shown
    // one, the windows are told (action 8). The library's result code.
    uint32_t GetAllShares();
    // What the user shares now (0: nothing); bridge thread.
    uint32_t GetSharedHandle() const { return sharedHandle_; }
    bool GetSingleScreenShare() const { return singleScreenShare_; }

  private:
    uint32_t sharedHandle_ = 0;
    bool singleScreenShare_ = false;
    QStringList screenIds_;
    std::shared_ptr<TalvoClientRequestWindowShares_> windowShares_;
};

// The out-event callback registered with the client library (any library thread).
void TalvoClientOutCallback(uint32_t event, const void *data, uint32_t length, void *userData);

#endif
