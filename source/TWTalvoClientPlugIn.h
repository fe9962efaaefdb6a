// The bridge between the windows and the client library, on its own thread.
// A first form: it starts and stops the client library; its request
// handlers answer "not handled yet" (failure, subcode 2) until each is built.
#ifndef SOURCE_TWTALVOCLIENTPLUGIN_H
#define SOURCE_TWTALVOCLIENTPLUGIN_H

#include <stdint.h>

#include "source/TWKCPBase.h"

class TWTalvoClientPlugIn : public TWKCPBase {
    Q_OBJECT

  public:
    // Starts the bridge's thread and the client library; throws
    // TWGUIException (code 2) when the library does not start.
    TWTalvoClientPlugIn();
    ~TWTalvoClientPlugIn() override;

    static TWTalvoClientPlugIn *getInstance();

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
    // Out-events of the client library, re-emitted on the bridge's thread.
    void OutEvent(uint32_t event, QByteArray param);

  public slots:
    void OnOutEvent(uint32_t event, QByteArray param);
    void OnShutdownProceed();

  protected:
    void run() override;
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
    static void OutEventCallback(uint32_t event, const void *data, uint32_t length, void *userData);
    void NotHandledYet(TWRequestResponse *request);

    static TWTalvoClientPlugIn *instance_;
};

#endif
