#include "source/TWTalvoClientPlugIn.h"

#include <QByteArray>
#include <QMetaObject>

#include <vector>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/TWApplication.h"
#include "source/TWGUIException.h"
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

TWTalvoClientPlugIn *TWTalvoClientPlugIn::instance_ = nullptr;

TWTalvoClientPlugIn::TWTalvoClientPlugIn() {
    setObjectName("TWTalvoClientPlugIn");
    start();
    moveToThread(this);
    instance_ = this;
    TalvoClientPrivateSetMaxLogFiles(10);
    TalvoClientLogParameters log = {};
    log.levelsAndCategories =
        "FATAL ERROR WARNING INFO@AppGui INFO@AppEmcpClient INFO@KelApp INFO@App INFO@AppGuiUser INFO@AppWebProxy";
    log.fileSizeLimit = 50000000;
    TalvoClientInitialize(nullptr, nullptr, &log);
    const TalvoClientPrivateDeviceSelectionPreference_ preference = {0, 1};
    TalvoClientPrivateSetDeviceSelectionPreference(&preference);
    const TalvoClientVideoRectangle rectangle = {0, 0, 800, 400};
    std::vector<const char *> arguments;
    for (int i = 0; i < TWApplication::GetArgc(); ++i) {
        arguments.push_back(TWApplication::GetArgv()[i]);
    }
    arguments.push_back(nullptr);
    TalvoClientAppParameters parameters = {};
    parameters.productName = "TalvoDesktop";
    parameters.helperPort = 63457;
    parameters.arguments = arguments.data();
    if (!TalvoClientStart(OutEventCallback, this, &log, nullptr, &rectangle, nullptr, &parameters, false)) {
        TW_LOG(TW_LOG_WARNING, "FAILED to initialize TalvoClient");
        quit();
        wait();
        throw TWGUIException(2, 3, "Unable to start TalvoDesktop, most likely because it's already running.",
                             "If this is not the case, please contact your software vendor.");
    }
}

TWTalvoClientPlugIn::~TWTalvoClientPlugIn() {
    TalvoClientStop();
    TalvoClientUninitialize();
    quit();
    if (QThread::currentThread() != this) {
        wait();
    }
}

TWTalvoClientPlugIn *TWTalvoClientPlugIn::getInstance() { return instance_; }

void TWTalvoClientPlugIn::run() { exec(); }

void TWTalvoClientPlugIn::OutEventCallback(uint32_t event, const void *data, uint32_t length, void *userData) {
    auto *bridge = static_cast<TWTalvoClientPlugIn *>(userData);
    // The data is valid only during the callback: the bridge's thread gets a copy.
    const QByteArray param(static_cast<const char *>(data), data != nullptr ? static_cast<int>(length) : 0);
    QMetaObject::invokeMethod(bridge, [bridge, event, param] { bridge->OnOutEvent(event, param); },
                              Qt::QueuedConnection);
}

void TWTalvoClientPlugIn::OnOutEvent(uint32_t event, QByteArray param) { emit OutEvent(event, param); }

bool TWTalvoClientPlugIn::RegisterCallWindow(QWidget *, QRect) { return !TWApplication::audioOnly; }

void TWTalvoClientPlugIn::SynchronousQuit(TWRequestResponseQuit *request) {
    TW_LOG(TW_LOG_DEBUG, "Starting synchronous quit");
    delete request;
    TW_LOG(TW_LOG_DEBUG, "Completed synchronous quit");
}

void TWTalvoClientPlugIn::OnShutdownProceed() {
    auto *answer = new TWRequestResponseQuit(TWRequestResponseQuitDefs::ProceedWithShutdown);
    SendResponse(answer);
}

void TWTalvoClientPlugIn::NotHandledYet(TWRequestResponse *request) {
    TW_LOG(TW_LOG_WARNING, QString("%1 is not handled yet").arg(RequestTypeName(request->GetRequestType())));
    request->SetErrorAndSubcode(2);
    SendResponse(request);
}

void TWTalvoClientPlugIn::LoginRequest(TWRequestResponseLogin *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::LogoutRequest(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::InitialBuddyRequest(TWRequestResponseBuddyList *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::ContactSearchRequest(TWRequestResponseContactSearch *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::StartMyConferenceRequest(TWRequestResponseStartMyConference *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::EvaluateResizeSnap(TWRequestResponseEvaluateResizeSnap *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::ResizeVideo(TWRequestResponseResizeVideo *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::LeaveConference(TWRequestResponseLeaveConference *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::SetPreviewMode(TWRequestResponsePreviewMode *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::SetVolumeOrMute(TWRequestResponseSetVolumeOrMute *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::QueryMicVolumeGain(TWRequestResponseQueryMicVolumeGain *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::CallJoinOrInvite(TWRequestResponseCallJoinInvite *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::AcceptOrDeclineIncomingCall(TWRequestResponseAcceptOrDeclineCall *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::AddOrRemoveFromFavorites(TWRequestResponseAddRemoveFromFavorites *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::ProcessConfigurationGetOrUpdate(TWRequestResponseGetOrUpdateConfiguration *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleConferenceLayout(TWRequestResponseConferenceLayout *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleScreenSharingAction(TWRequestResponseScreenSharingAction *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::CallStatistics(TWRequestResponseGetCallStatistics *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleLogControl(TWRequestResponseLogControl *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleUpdate(TWRequestResponseSoftwareUpdate *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleWebProxy(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleGetAttendeesListRequest(TWRequestResponseGetAttendeesList *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleAttendeeFecc(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleAttendeePin(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleAttendeeFeccControl(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleDtmf(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleEchoCancellation(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePortalURLNavRequest(TWRequestResponsePortalURLNav *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleGroupChatMessage(TWRequestResponseGroupChatMessage *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePrivateChatMessage(TWRequestResponsePrivateChatMessage *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleAudioDebug(TWRequestResponseAudioDebug *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomLock(TWRequestResponseRoomLock *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomUrlSetting(TWRequestResponseRoomUrlSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomWebcastUrl(TWRequestResponseRoomWebcastUrlSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomPin(TWRequestResponseRoomPinSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomWebcastPin(TWRequestResponseRoomWebcastPinSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomModeratorPin(TWRequestResponseRoomModeratorPinSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomModeratorMode(TWRequestResponseModeratorMode *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleJoinLinkAsUser(TWRequestResponseJoinLinkAsUser *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomLinkNotification(TWRequestResponsePromptForRoomLink *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePluginMessage(TWRequestResponsePluginMessage *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomInviteContents(TWRequestResponseInviteContent *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleDeviceSetup(TWRequestResponseDeviceSetup *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::RoomsForContactRequest(TWRequestResponseRoomList *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePlaySound(TWRequestResponsePlaySound *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePortalHistory(TWRequestResponsePortalHistory *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleConferenceStartStatusRequest(TWRequestResponseConferenceStartStatus *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleQuitMessage(TWRequestResponseQuit *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleAECAndGainRequest(TWRequestResponseGetEchoAndGainInfo *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleCancelConference(TWRequestResponseCancelConference *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleLectureMode(TWRequestResponseLecture *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleGetContactOwner(TWRequestResponseGetContactOwner *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleControlMeetingRequest(TWRequestResponseControlMeeting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleGetChangePasswdUrl(TWRequestResponseGetChangePasswordHtmlUrl *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleGetPortalType(TWRequestResponsePortalType *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleGetActiveUserAudio(TWRequestResponseActiveUserAudio *request) { NotHandledYet(request); }
