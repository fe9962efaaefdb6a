/*
 * Stands in for the bridge in tests: nearly every request goes into one common handler, which
 * notes its type and ID and looks for a script registered for that type. If the script returns
 * true, the same request object is sent back as the response; otherwise the request is kept
 * unanswered. Window registration and the synchronous quit bypass that handler and leave their own
 * traces. No client library is called from here, so what a test sees in reply depends on its
 * scripts. The request headers are needed because converting a request pointer to
 * TWRequestResponse requires the complete class.
 */
#include "source/Tests/Support/TWFakeKCP.h"

#include "source/Requests/TWRequestResponseAcceptOrDeclineCall.h"
#include "source/Requests/TWRequestResponseActiveUserAudio.h"
#include "source/Requests/TWRequestResponseAddRemoveFromFavorites.h"
#include "source/Requests/TWRequestResponseAudioDebug.h"
#include "source/Requests/TWRequestResponseBuddyList.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseCancelConference.h"
#include "source/Requests/TWRequestResponseConferenceLayout.h"
#include "source/Requests/TWRequestResponseConferenceStartStatus.h"
#include "source/Requests/TWRequestResponseContactSearch.h"
#include "source/Requests/TWRequestResponseControlMeeting.h"
#include "source/Requests/TWRequestResponseDeviceSetup.h"
#include "source/Requests/TWRequestResponseEvaluateResizeSnap.h"
#include "source/Requests/TWRequestResponseGetAttendeesList.h"
#include "source/Requests/TWRequestResponseGetCallStatistics.h"
#include "source/Requests/TWRequestResponseGetChangePasswordHtmlUrl.h"
#include "source/Requests/TWRequestResponseGetContactOwner.h"
#include "source/Requests/TWRequestResponseGetEchoAndGainInfo.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Requests/TWRequestResponseGroupChatMessage.h"
#include "source/Requests/TWRequestResponseInviteContent.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLeaveConference.h"
#include "source/Requests/TWRequestResponseLecture.h"
#include "source/Requests/TWRequestResponseLogControl.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseModeratorMode.h"
#include "source/Requests/TWRequestResponsePlaySound.h"
#include "source/Requests/TWRequestResponsePluginMessage.h"
#include "source/Requests/TWRequestResponsePortalHistory.h"
#include "source/Requests/TWRequestResponsePortalType.h"
#include "source/Requests/TWRequestResponsePortalURLNav.h"
#include "source/Requests/TWRequestResponsePreviewMode.h"
#include "source/Requests/TWRequestResponsePrivateChatMessage.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseQueryMicVolumeGain.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Requests/TWRequestResponseResizeVideo.h"
#include "source/Requests/TWRequestResponseRoomList.h"
#include "source/Requests/TWRequestResponseRoomLock.h"
#include "source/Requests/TWRequestResponseRoomModeratorPinSetting.h"
#include "source/Requests/TWRequestResponseRoomPinSetting.h"
#include "source/Requests/TWRequestResponseRoomUrlSetting.h"
#include "source/Requests/TWRequestResponseRoomWebcastPinSetting.h"
#include "source/Requests/TWRequestResponseRoomWebcastUrlSetting.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Requests/TWRequestResponseSetVolumeOrMute.h"
#include "source/Requests/TWRequestResponseSoftwareUpdate.h"
#include "source/Requests/TWRequestResponseStartMyConference.h"

TWFakeKCP::TWFakeKCP() = default;

// Defaulted here rather than inline, so the members are destroyed where the request types included
// above are complete.
TWFakeKCP::~TWFakeKCP() = default;

// Remembers the latest registration only: a second call overwrites the widget and the rectangle of
// the first. The result is true whatever is passed, null or an empty rectangle included, so a
// caller's failure path cannot be reached through this method. The call leaves no entry in
// received_.
bool TWFakeKCP::RegisterCallWindow(QWidget *videoWidget, QRect videoRect) {
    registeredVideoWidget = videoWidget;
    registeredVideoRect = videoRect;
    return true;
}

// Does not go through Handle, so no script runs, nothing is added to received_ and no response is
// sent; the counter is the only trace. The request is owned here and deleted at once, so the
// caller must not touch it afterwards. A null request is still counted, as deleting null does
// nothing.
void TWFakeKCP::SynchronousQuit(TWRequestResponseQuit *request) {
    ++synchronousQuits;
    delete request;
}

// Takes over the request, which must not be null since it is dereferenced straight away. Each call
// ends in one of two ways: the object goes out through SendResponse, or its pointer is stored in
// kept_.
void TWFakeKCP::Handle(TWRequestResponse *request) {
    // Noted before the script runs, because the script may change the request and SendResponse
    // hands it on. received_ therefore shows requests in order of arrival with the ID they came
    // with, whether or not they were answered.
    received_.push_back({request->GetRequestType(), request->GetRequestID()});
    auto it = scripts_.find(request->GetRequestType());
    // The order of the two tests matters: without a script for the type there is no iterator to
    // call through. A script fills in the request in place and returns true to have it sent.
    // Returning false leaves the request unanswered, but the script has still run and its changes
    // stay. Either way it must not delete the request, since the pointer is used again below.
    if (it != scripts_.end() && it.value()(request)) {
        // The response is the request object itself, not a new one, so it still has its request ID
        // unless the script changed it. After this call the object belongs to the receiving side,
        // hence the return before kept_.
        SendResponse(request);
        return;
    }
    // Reached with no script for the type or with one that returned false. A sender waiting for an
    // answer gets none from here, which lets a test look at a request that stays pending.
    kept_.emplace_back(request);
}

// The slot's own name is not recorded. Requests are told apart by GetRequestType alone, so two
// slots given objects of the same type would share a script and look alike in received_.
void TWFakeKCP::LoginRequest(TWRequestResponseLogin *request) { Handle(request); }

// Takes the base class, so nothing in the signature ties the object to a logout; the type set by
// the sender decides which script is found. The same holds for the other slots here that take a
// plain TWRequestResponse.
void TWFakeKCP::LogoutRequest(TWRequestResponse *request) { Handle(request); }

void TWFakeKCP::InitialBuddyRequest(TWRequestResponseBuddyList *request) { Handle(request); }

void TWFakeKCP::ContactSearchRequest(TWRequestResponseContactSearch *request) { Handle(request); }

// No conference state is kept: a start request is handled like any other, and a later
// LeaveConference is not checked against it.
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

// The plug-in's own HandleUpdate deletes its request and gets its answers through separate events.
// Here the request survives, either sent back as the response or kept.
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

// Takes the same class as SynchronousQuit but follows the common path, so this quit appears in
// received_, can be scripted and does not raise synchronousQuits.
void TWFakeKCP::HandleQuitMessage(TWRequestResponseQuit *request) { Handle(request); }

void TWFakeKCP::HandleAECAndGainRequest(TWRequestResponseGetEchoAndGainInfo *request) { Handle(request); }

void TWFakeKCP::HandleCancelConference(TWRequestResponseCancelConference *request) { Handle(request); }

void TWFakeKCP::HandleLectureMode(TWRequestResponseLecture *request) { Handle(request); }

void TWFakeKCP::HandleGetContactOwner(TWRequestResponseGetContactOwner *request) { Handle(request); }

void TWFakeKCP::HandleControlMeetingRequest(TWRequestResponseControlMeeting *request) { Handle(request); }

void TWFakeKCP::HandleGetChangePasswdUrl(TWRequestResponseGetChangePasswordHtmlUrl *request) { Handle(request); }

void TWFakeKCP::HandleGetPortalType(TWRequestResponsePortalType *request) { Handle(request); }

// A slot added to this list should pass its pointer to Handle once only: a second call would
// record the request twice and could store or send the same object twice.
void TWFakeKCP::HandleGetActiveUserAudio(TWRequestResponseActiveUserAudio *request) { Handle(request); }
