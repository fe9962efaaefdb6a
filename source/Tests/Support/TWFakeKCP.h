// A scripted bridge for window tests: it records every request a window
// sends (type and identifier, in order) and answers those whose type has a
// script; unscripted requests are kept, unanswered, and deleted with it.
#ifndef SOURCE_TESTS_SUPPORT_TWFAKEKCP_H
#define SOURCE_TESTS_SUPPORT_TWFAKEKCP_H

#include <QList>
#include <QMap>

#include <functional>
#include <memory>
#include <vector>

#include "source/Bridge/TWKCPBase.h"

// Stands in for the bridge behind a controller, so a test can read which requests came out and
// decide which get an answer. The protected overrides take differing request classes, while the
// private entry, the script table and the kept list all work on the base class TWRequestResponse.
// Tests set scripts by type number first, act on the controller or window, then read the received
// list and, for requests left unanswered, the kept ones.
class TWFakeKCP : public TWKCPBase {
    Q_OBJECT

  public:
    // Two plain values copied out of the request, so the record stays readable after the request
    // itself is answered and gone.
    struct Received {
        int type;
        unsigned int id;
    };
    // Fills the request; returning true answers it (SendResponse), false keeps it.
    using Script = std::function<bool(TWRequestResponse *request)>;

    TWFakeKCP();
    ~TWFakeKCP() override;

    // One script per type: a second call for the same type replaces the first. A script stays
    // stored until then or until the fake is destroyed, so what it captures by reference must live
    // as long as requests can arrive. It gets the base pointer and must cast to the class that
    // belongs to the type it was set for.
    void SetScript(int type, Script script) { scripts_[type] = std::move(script); }
    // This is the live list, not a snapshot: a later request may reallocate it, so don't hold
    // references to elements across an event loop run. The menu tests wait with qWaitFor for the
    // expected size, for example 2, before they index [0] and [1].
    const std::vector<Received> &Requests() const { return received_; }
    // The requests kept unanswered (still owned by the fake).
    const std::vector<std::unique_ptr<TWRequestResponse>> &Kept() const { return kept_; }

    bool RegisterCallWindow(QWidget *videoWidget, QRect videoRect) override;
    void SynchronousQuit(TWRequestResponseQuit *request) override;

    // Tests read these three directly; they start as null, a null rectangle and zero. The pointer
    // doesn't own the widget or keep it alive.
    QWidget *registeredVideoWidget = nullptr;
    QRect registeredVideoRect;
    int synchronousQuits = 0;

  protected:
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
    // Where the parameter is the plain base class, as here, the signature doesn't tell which
    // request it is; the recorded type number does.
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
    // Takes the base pointer so that requests of differing classes can share one path.
    void Handle(TWRequestResponse *request);

    // Reading with operator[] would insert an empty Script for an unknown type, and calling an
    // empty std::function throws.
    QMap<int, Script> scripts_;
    std::vector<Received> received_;
    // Deletion goes through the base pointer, which relies on TWRequestResponse having a virtual
    // destructor. Declared last, so these requests are destroyed before the records and scripts.
    std::vector<std::unique_ptr<TWRequestResponse>> kept_;
};

#endif
