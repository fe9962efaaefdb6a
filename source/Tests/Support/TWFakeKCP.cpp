#include "source/Tests/Support/TWFakeKCP.h"

#include "source/TWRequestResponseAcceptOrDeclineCall.h"
#include "source/TWRequestResponseActiveUserAudio.h"
#include "source/TWRequestResponseAddRemoveFromFavorites.h"
#include "source/TWRequestResponseAudioDebug.h"
#include "source/TWRequestResponseBuddyList.h"
#include "source/TWRequestResponseCallJoinInvite.h"
#include "source/TWRequestResponseCancelConference.h"
#include "source/TWRequestResponseConferenceLayout.h"
#include "source/TWRequestResponseConferenceStartStatus.h"
#include "source/TWRequestResponseContactSearch.h"
#include "source/TWRequestResponseControlMeeting.h"
#include "source/TWRequestResponseDeviceSetup.h"
#include "source/TWRequestResponseEvaluateResizeSnap.h"
#include "source/TWRequestResponseGetAttendeesList.h"
#include "source/TWRequestResponseGetCallStatistics.h"
#include "source/TWRequestResponseGetChangePasswordHtmlUrl.h"
#include "source/TWRequestResponseGetContactOwner.h"
#include "source/TWRequestResponseGetEchoAndGainInfo.h"
#include "source/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/TWRequestResponseGroupChatMessage.h"
#include "source/TWRequestResponseInviteContent.h"
#include "source/TWRequestResponseJoinLinkAsGuest.h"
#include "source/TWRequestResponseJoinLinkAsUser.h"
#include "source/TWRequestResponseLeaveConference.h"
#include "source/TWRequestResponseLecture.h"
#include "source/TWRequestResponseLogControl.h"
#include "source/TWRequestResponseLogin.h"
#include "source/TWRequestResponseModeratorMode.h"
#include "source/TWRequestResponsePlaySound.h"
#include "source/TWRequestResponsePluginMessage.h"
#include "source/TWRequestResponsePortalHistory.h"
#include "source/TWRequestResponsePortalType.h"
#include "source/TWRequestResponsePortalURLNav.h"
#include "source/TWRequestResponsePreviewMode.h"
#include "source/TWRequestResponsePrivateChatMessage.h"
#include "source/TWRequestResponsePromptForRoomLink.h"
#include "source/TWRequestResponseQueryMicVolumeGain.h"
#include "source/TWRequestResponseQuit.h"
#include "source/TWRequestResponseResizeVideo.h"
#include "source/TWRequestResponseRoomList.h"
#include "source/TWRequestResponseRoomLock.h"
#include "source/TWRequestResponseRoomModeratorPinSetting.h"
#include "source/TWRequestResponseRoomPinSetting.h"
#include "source/TWRequestResponseRoomUrlSetting.h"
#include "source/TWRequestResponseRoomWebcastPinSetting.h"
#include "source/TWRequestResponseRoomWebcastUrlSetting.h"
#include "source/TWRequestResponseScreenSharingAction.h"
#include "source/TWRequestResponseSetVolumeOrMute.h"
#include "source/TWRequestResponseSoftwareUpdate.h"
#include "source/TWRequestResponseStartMyConference.h"

TWFakeKCP::TWFakeKCP() = default;

TWFakeKCP::~TWFakeKCP() = default;

bool TWFakeKCP::RegisterCallWindow(QWidget *videoWidget, QRect videoRect) {
    registeredVideoWidget = videoWidget;
    registeredVideoRect = videoRect;
    return true;
}

void TWFakeKCP::SynchronousQuit(TWRequestResponseQuit *request) {
    ++synchronousQuits;
    delete request;
}

void TWFakeKCP::Handle(TWRequestResponse *request) {
    received_.push_back({request->GetRequestType(), request->GetRequestID()});
    auto it = scripts_.find(request->GetRequestType());
    if (it != scripts_.end() && it.value()(request)) {
        SendResponse(request);
        return;
    }
    kept_.emplace_back(request);
}

void TWFakeKCP::LoginRequest(TWRequestResponseLogin *request) { Handle(request); }

void TWFakeKCP::LogoutRequest(TWRequestResponse *request) { Handle(request); }

void TWFakeKCP::InitialBuddyRequest(TWRequestResponseBuddyList *request) { Handle(request); }

void TWFakeKCP::ContactSearchRequest(TWRequestResponseContactSearch *request) { Handle(request); }

void TWFakeKCP::StartMyConferenceRequest(TWRequestResponseStartMyConference *request) { Handle(request); }

void TWFakeKCP::EvaluateResizeSnap(TWRequestResponseEvaluateResizeSnap *request) { Handle(request); }

void TWFakeKCP::ResizeVideo(TWRequestResponseResizeVideo *request) { Handle(request); }

void TWFakeKCP::LeaveConference(TWRequestResponseLeaveConference *request) { Handle(request); }

void TWFakeKCP::SetPreviewMode(TWRequestResponsePreviewMode *request) { Handle(request); }

void TWFakeKCP::SetVolumeOrMute(TWRequestResponseSetVolumeOrMute *request) { Handle(request); }

void TWFakeKCP::QueryMicVolumeGain(TWRequestResponseQueryMicVolumeGain *request) { Handle(request); }

void TWFakeKCP::CallJoinOrInvite(TWRequestResponseCallJoinInvite *request) { Handle(request); }

void TWFakeKCP::AcceptOrDeclineIncomingCall(TWRequestResponseAcceptOrDeclineCall *request) { Handle(request); }

void TWFakeKCP::AddOrRemoveFromFavorites(TWRequestResponseAddRemoveFromFavorites *request) { Handle(request); }

void TWFakeKCP::ProcessConfigurationGetOrUpdate(TWRequestResponseGetOrUpdateConfiguration *request) { Handle(request); }

void TWFakeKCP::HandleConferenceLayout(TWRequestResponseConferenceLayout *request) { Handle(request); }

void TWFakeKCP::HandleScreenSharingAction(TWRequestResponseScreenSharingAction *request) { Handle(request); }

void TWFakeKCP::CallStatistics(TWRequestResponseGetCallStatistics *request) { Handle(request); }

void TWFakeKCP::HandleLogControl(TWRequestResponseLogControl *request) { Handle(request); }

void TWFakeKCP::HandleUpdate(TWRequestResponseSoftwareUpdate *request) { Handle(request); }

void TWFakeKCP::HandleWebProxy(TWRequestResponse *request) { Handle(request); }

void TWFakeKCP::HandleGetAttendeesListRequest(TWRequestResponseGetAttendeesList *request) { Handle(request); }

void TWFakeKCP::HandleAttendeeFecc(TWRequestResponse *request) { Handle(request); }

void TWFakeKCP::HandleAttendeePin(TWRequestResponse *request) { Handle(request); }

void TWFakeKCP::HandleAttendeeFeccControl(TWRequestResponse *request) { Handle(request); }

void TWFakeKCP::HandleDtmf(TWRequestResponse *request) { Handle(request); }

void TWFakeKCP::HandleEchoCancellation(TWRequestResponse *request) { Handle(request); }

void TWFakeKCP::HandlePortalURLNavRequest(TWRequestResponsePortalURLNav *request) { Handle(request); }

void TWFakeKCP::HandleGroupChatMessage(TWRequestResponseGroupChatMessage *request) { Handle(request); }

void TWFakeKCP::HandlePrivateChatMessage(TWRequestResponsePrivateChatMessage *request) { Handle(request); }

void TWFakeKCP::HandleAudioDebug(TWRequestResponseAudioDebug *request) { Handle(request); }

void TWFakeKCP::HandleRoomLock(TWRequestResponseRoomLock *request) { Handle(request); }

void TWFakeKCP::HandleRoomUrlSetting(TWRequestResponseRoomUrlSetting *request) { Handle(request); }

void TWFakeKCP::HandleRoomWebcastUrl(TWRequestResponseRoomWebcastUrlSetting *request) { Handle(request); }

void TWFakeKCP::HandleRoomPin(TWRequestResponseRoomPinSetting *request) { Handle(request); }

void TWFakeKCP::HandleRoomWebcastPin(TWRequestResponseRoomWebcastPinSetting *request) { Handle(request); }

void TWFakeKCP::HandleRoomModeratorPin(TWRequestResponseRoomModeratorPinSetting *request) { Handle(request); }

void TWFakeKCP::HandleRoomModeratorMode(TWRequestResponseModeratorMode *request) { Handle(request); }

void TWFakeKCP::HandleJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *request) { Handle(request); }

void TWFakeKCP::HandleJoinLinkAsUser(TWRequestResponseJoinLinkAsUser *request) { Handle(request); }

void TWFakeKCP::HandleRoomLinkNotification(TWRequestResponsePromptForRoomLink *request) { Handle(request); }

void TWFakeKCP::HandlePluginMessage(TWRequestResponsePluginMessage *request) { Handle(request); }

void TWFakeKCP::HandleRoomInviteContents(TWRequestResponseInviteContent *request) { Handle(request); }

void TWFakeKCP::HandleDeviceSetup(TWRequestResponseDeviceSetup *request) { Handle(request); }

void TWFakeKCP::RoomsForContactRequest(TWRequestResponseRoomList *request) { Handle(request); }

void TWFakeKCP::HandlePlaySound(TWRequestResponsePlaySound *request) { Handle(request); }

void TWFakeKCP::HandlePortalHistory(TWRequestResponsePortalHistory *request) { Handle(request); }

void TWFakeKCP::HandleConferenceStartStatusRequest(TWRequestResponseConferenceStartStatus *request) { Handle(request); }

void TWFakeKCP::HandleQuitMessage(TWRequestResponseQuit *request) { Handle(request); }

void TWFakeKCP::HandleAECAndGainRequest(TWRequestResponseGetEchoAndGainInfo *request) { Handle(request); }

void TWFakeKCP::HandleCancelConference(TWRequestResponseCancelConference *request) { Handle(request); }

void TWFakeKCP::HandleLectureMode(TWRequestResponseLecture *request) { Handle(request); }

void TWFakeKCP::HandleGetContactOwner(TWRequestResponseGetContactOwner *request) { Handle(request); }

void TWFakeKCP::HandleControlMeetingRequest(TWRequestResponseControlMeeting *request) { Handle(request); }

void TWFakeKCP::HandleGetChangePasswdUrl(TWRequestResponseGetChangePasswordHtmlUrl *request) { Handle(request); }

void TWFakeKCP::HandleGetPortalType(TWRequestResponsePortalType *request) { Handle(request); }

void TWFakeKCP::HandleGetActiveUserAudio(TWRequestResponseActiveUserAudio *request) { Handle(request); }
