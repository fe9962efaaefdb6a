// The abstract base of the client-library bridge: a thread that takes request
// objects from the controller (OnIncomingRequest), hands each to the handler
// of its type and returns answers through SendPlugInResponse; its signals
// report conference and sign-in progress to the controller.
#ifndef SOURCE_TWKCPBASE_H
#define SOURCE_TWKCPBASE_H

#include <QRect>
#include <QString>
#include <QThread>
#include <QWidget>

#include "source/Requests/TWRequestResponse.h"

// Forward declarations are enough here, because the handlers below take pointers only. A derived
// class that reads members of a request has to include that request's own header.
class TWRequestResponseAcceptOrDeclineCall;
class TWRequestResponseActiveUserAudio;
class TWRequestResponseAddRemoveFromFavorites;
class TWRequestResponseAudioDebug;
class TWRequestResponseBuddyList;
class TWRequestResponseCallJoinInvite;
class TWRequestResponseCancelConference;
class TWRequestResponseConferenceLayout;
class TWRequestResponseConferenceStartStatus;
class TWRequestResponseContactSearch;
class TWRequestResponseControlMeeting;
class TWRequestResponseDeviceSetup;
class TWRequestResponseEvaluateResizeSnap;
class TWRequestResponseGetAttendeesList;
class TWRequestResponseGetCallStatistics;
class TWRequestResponseGetChangePasswordHtmlUrl;
class TWRequestResponseGetContactOwner;
class TWRequestResponseGetEchoAndGainInfo;
class TWRequestResponseGetOrUpdateConfiguration;
class TWRequestResponseGroupChatMessage;
class TWRequestResponseInviteContent;
class TWRequestResponseJoinLinkAsGuest;
class TWRequestResponseJoinLinkAsUser;
class TWRequestResponseLeaveConference;
class TWRequestResponseLecture;
class TWRequestResponseLogControl;
class TWRequestResponseLogin;
class TWRequestResponseModeratorMode;
class TWRequestResponsePlaySound;
class TWRequestResponsePluginMessage;
class TWRequestResponsePortalHistory;
class TWRequestResponsePortalType;
class TWRequestResponsePortalURLNav;
class TWRequestResponsePreviewMode;
class TWRequestResponsePrivateChatMessage;
class TWRequestResponsePromptForRoomLink;
class TWRequestResponseQueryMicVolumeGain;
class TWRequestResponseQuit;
class TWRequestResponseResizeVideo;
class TWRequestResponseRoomList;
class TWRequestResponseRoomLock;
class TWRequestResponseRoomModeratorPinSetting;
class TWRequestResponseRoomPinSetting;
class TWRequestResponseRoomUrlSetting;
class TWRequestResponseRoomWebcastPinSetting;
class TWRequestResponseRoomWebcastUrlSetting;
class TWRequestResponseScreenSharingAction;
class TWRequestResponseSetVolumeOrMute;
class TWRequestResponseSoftwareUpdate;
class TWRequestResponseStartMyConference;

// Cannot be instantiated: a concrete bridge has to implement every handler below as well as
// RegisterCallWindow and SynchronousQuit. run() is not overridden here, so unless the derived
// class does so, the started thread runs QThread's default event loop.
class TWKCPBase : public QThread {
    Q_OBJECT

  public:
    TWKCPBase();
    ~TWKCPBase() override;

    // Gives the client library the call window's video view; false when none was given.
    virtual bool RegisterCallWindow(QWidget *videoWidget, QRect videoRect) = 0;
    // The quit handling, run on the calling thread (the controller's destructor).
    virtual void SynchronousQuit(TWRequestResponseQuit *request) = 0;

    // Answers a request: stamps the response time and emits SendPlugInResponse
    // (a null object is refused with a warning).
    void SendResponse(TWRequestResponse *response);
    // Hands an answer to the controller's thread and emits it; an answer nobody
    // listens for is deleted.
    void Deliver(TWRequestResponse *response);

    // Gives an object made on the bridge thread to the controller's thread.
    static void HandOver(TWRequestResponse *object);

    // The constant name of a request type ("TW_REQUEST_TYPE_LOGIN"), empty when unknown.
    static QString RequestTypeName(int type);

  signals:
    // The receiver takes over the object. Deliver tests for a connection before it emits, so the
    // connection should be made before the first answer is due; until then answers are deleted.
    void SendPlugInResponse(TWRequestResponse *response);
    // The base class does not emit this one. Deliver covers answers only, so a derived class that
    // sends a request made on the bridge thread has to call HandOver itself, and gets no deletion
    // when nobody is connected.
    void SendPlugInRequest(TWRequestResponse *request);
    void OnPreDirectCallingJoiningOrInvitingComplete();
    // From here on the signals carry plain values or nothing. Qt copies int, bool and QString into
    // a queued call, so these can cross threads without the question of ownership that the two
    // object signals raise.
    void ConferenceForming(int numSteps);
    void ConferenceProgressing();
    void ConferenceActive(QString conferenceIndicator, bool canControlMeeting);
    void ConferenceEnded(bool deliberateHangUpByOtherParty);
    void SignedOut();
    void ServerSignOut();
    void RetainLoggedEntityID(QString entityID);

  public slots:
    // Runs the handler of the request's type; an unknown type is logged and
    // the request is neither answered nor deleted.
    void OnIncomingRequest(TWRequestResponse *request);

  protected:
    // Handlers are called from OnIncomingRequest, on its thread, with a request that is not null.
    // The base class neither answers nor deletes the request afterwards, so each implementation
    // has to settle both; SendResponse does so by giving the object away as the answer.
    virtual void LoginRequest(TWRequestResponseLogin *request) = 0;
    // Takes the base class, as do the web proxy, attendee, DTMF and echo cancellation handlers;
    // the dispatcher makes no cast for these.
    virtual void LogoutRequest(TWRequestResponse *request) = 0;
    // Called for two types, GET_FAVORITE_CONTACTS and UPDATE_FAVORITE_CONTACTS; GetRequestType
    // tells which one arrived.
    virtual void InitialBuddyRequest(TWRequestResponseBuddyList *request) = 0;
    virtual void ContactSearchRequest(TWRequestResponseContactSearch *request) = 0;
    virtual void StartMyConferenceRequest(TWRequestResponseStartMyConference *request) = 0;
    virtual void EvaluateResizeSnap(TWRequestResponseEvaluateResizeSnap *request) = 0;
    virtual void ResizeVideo(TWRequestResponseResizeVideo *request) = 0;
    virtual void LeaveConference(TWRequestResponseLeaveConference *request) = 0;
    virtual void SetPreviewMode(TWRequestResponsePreviewMode *request) = 0;
    virtual void SetVolumeOrMute(TWRequestResponseSetVolumeOrMute *request) = 0;
    virtual void QueryMicVolumeGain(TWRequestResponseQueryMicVolumeGain *request) = 0;
    virtual void CallJoinOrInvite(TWRequestResponseCallJoinInvite *request) = 0;
    virtual void AcceptOrDeclineIncomingCall(TWRequestResponseAcceptOrDeclineCall *request) = 0;
    virtual void AddOrRemoveFromFavorites(TWRequestResponseAddRemoveFromFavorites *request) = 0;
    // One handler for both reading and changing the configuration; the dispatcher does not
    // separate the two.
    virtual void ProcessConfigurationGetOrUpdate(TWRequestResponseGetOrUpdateConfiguration *request) = 0;
    virtual void HandleConferenceLayout(TWRequestResponseConferenceLayout *request) = 0;
    virtual void HandleScreenSharingAction(TWRequestResponseScreenSharingAction *request) = 0;
    virtual void CallStatistics(TWRequestResponseGetCallStatistics *request) = 0;
    virtual void HandleLogControl(TWRequestResponseLogControl *request) = 0;
    virtual void HandleUpdate(TWRequestResponseSoftwareUpdate *request) = 0;
    virtual void HandleWebProxy(TWRequestResponse *request) = 0;
    virtual void HandleGetAttendeesListRequest(TWRequestResponseGetAttendeesList *request) = 0;
    virtual void HandleAttendeeFecc(TWRequestResponse *request) = 0;
    // Serves TW_REQUEST_TYPE_PIN. The PIN of a room comes to HandleRoomPin, through
    // TW_REQUEST_TYPE_ROOM_PIN.
    virtual void HandleAttendeePin(TWRequestResponse *request) = 0;
    virtual void HandleAttendeeFeccControl(TWRequestResponse *request) = 0;
    virtual void HandleDtmf(TWRequestResponse *request) = 0;
    virtual void HandleEchoCancellation(TWRequestResponse *request) = 0;
    virtual void HandlePortalURLNavRequest(TWRequestResponsePortalURLNav *request) = 0;
    virtual void HandleGroupChatMessage(TWRequestResponseGroupChatMessage *request) = 0;
    virtual void HandlePrivateChatMessage(TWRequestResponsePrivateChatMessage *request) = 0;
    virtual void HandleAudioDebug(TWRequestResponseAudioDebug *request) = 0;
    virtual void HandleRoomLock(TWRequestResponseRoomLock *request) = 0;
    // The room settings each have a request class of their own, so the compiler rejects a cast to
    // the wrong one in the dispatcher.
    virtual void HandleRoomUrlSetting(TWRequestResponseRoomUrlSetting *request) = 0;
    virtual void HandleRoomWebcastUrl(TWRequestResponseRoomWebcastUrlSetting *request) = 0;
    virtual void HandleRoomPin(TWRequestResponseRoomPinSetting *request) = 0;
    virtual void HandleRoomWebcastPin(TWRequestResponseRoomWebcastPinSetting *request) = 0;
    virtual void HandleRoomModeratorPin(TWRequestResponseRoomModeratorPinSetting *request) = 0;
    virtual void HandleRoomModeratorMode(TWRequestResponseModeratorMode *request) = 0;
    virtual void HandleJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *request) = 0;
    virtual void HandleJoinLinkAsUser(TWRequestResponseJoinLinkAsUser *request) = 0;
    // Receives the class for the room link prompt, under the type
    // TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION.
    virtual void HandleRoomLinkNotification(TWRequestResponsePromptForRoomLink *request) = 0;
    virtual void HandlePluginMessage(TWRequestResponsePluginMessage *request) = 0;
    virtual void HandleRoomInviteContents(TWRequestResponseInviteContent *request) = 0;
    virtual void HandleDeviceSetup(TWRequestResponseDeviceSetup *request) = 0;
    // Serves TW_REQUEST_TYPE_SEARCH_ROOMS; a search for contacts goes to ContactSearchRequest
    // instead.
    virtual void RoomsForContactRequest(TWRequestResponseRoomList *request) = 0;
    virtual void HandlePlaySound(TWRequestResponsePlaySound *request) = 0;
    virtual void HandlePortalHistory(TWRequestResponsePortalHistory *request) = 0;
    virtual void HandleConferenceStartStatusRequest(TWRequestResponseConferenceStartStatus *request) = 0;
    // Reached through the dispatcher, on the thread that runs the slot. An implementation should
    // expect that SynchronousQuit may be called as well, since the two routes are independent of
    // each other in this class.
    virtual void HandleQuitMessage(TWRequestResponseQuit *request) = 0;
    // Serves TW_REQUEST_TYPE_GET_ECHO_GAIN_INFO; ECHO_CANCELLATION is a separate type with its own
    // handler above.
    virtual void HandleAECAndGainRequest(TWRequestResponseGetEchoAndGainInfo *request) = 0;
    virtual void HandleCancelConference(TWRequestResponseCancelConference *request) = 0;
    virtual void HandleLectureMode(TWRequestResponseLecture *request) = 0;
    virtual void HandleGetContactOwner(TWRequestResponseGetContactOwner *request) = 0;
    virtual void HandleControlMeetingRequest(TWRequestResponseControlMeeting *request) = 0;
    // The dispatcher logs nothing before this call, so an implementation that wants a trace of the
    // request has to write it.
    virtual void HandleGetChangePasswdUrl(TWRequestResponseGetChangePasswordHtmlUrl *request) = 0;
    virtual void HandleGetPortalType(TWRequestResponsePortalType *request) = 0;
    // Announced in the log at debug level only.
    virtual void HandleGetActiveUserAudio(TWRequestResponseActiveUserAudio *request) = 0;
};

#endif
