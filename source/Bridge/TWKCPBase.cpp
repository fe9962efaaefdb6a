/*
 * Carries request and answer objects between a controller and the client-library bridge, which is
 * a QThread. A request enters at OnIncomingRequest, which reads its type, builds a log line with
 * RequestTypeName and calls the handler that a derived class implements for that type. An answer
 * goes back through SendResponse, which stamps it, and Deliver, which passes it to the
 * application's thread with HandOver and then emits SendPlugInResponse. The class has no data
 * members; what the steps share is the object itself, so their order matters: stamp, hand over,
 * release, emit, and no use of the object after that.
 */
#include "source/Bridge/TWKCPBase.h"

#include <QCoreApplication>
#include <QMetaMethod>

#include "source/Application/TWApplication.h"
#include "source/Application/TWThreadHandoff.h"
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

// The null parent leaves deletion to whoever creates the bridge, as no QObject tree will do it.
// Nothing is started here: the thread begins to run when start() is called on the object.
TWKCPBase::TWKCPBase() : QThread(nullptr) {}

// Does not stop the thread or wait for it. Qt requires a QThread to have finished before its
// object is destroyed, and the derived part with its handlers is already gone when this destructor
// runs. The thread therefore has to be ended before destruction begins, or at the latest in the
// derived destructor.
TWKCPBase::~TWKCPBase() = default;

// The full way back for an answer: check, stamp, Deliver. A caller that goes to Deliver directly
// gets neither the null check nor the time stamp. The object is given away by this call, so the
// caller must not use or delete it afterwards.
void TWKCPBase::SendResponse(TWRequestResponse *response) {
    // The check has to stand first, because the stamp below is a member call on the object and
    // Deliver does not test for null either.
    if (response == nullptr) {
        TW_LOG(TW_LOG_WARNING, "null response encoutered - response not sent");
        return;
    }
    // Stamped while the object still belongs to this side. Once Deliver has run, the receiver may
    // have deleted the object, and a write at that point could land in freed memory.
    response->SetResponseTimeStamp();
    Deliver(response);
}

// Requires a non-null object, since HandOver asks it for its thread. HandOver has to come before
// the emit: the move must be made by the thread that holds the object, and after the emit a
// receiver may already be using it or have deleted it. Each call ends in one of two ways: the
// object is deleted here, or its pointer goes out with the signal.
void TWKCPBase::Deliver(TWRequestResponse *response) {
    HandOver(response);
    // Called after the last change made to the object here and before its pointer goes out. On the
    // request path the TWHandoffAcquire call stands at the opposite end, before the object is
    // first read.
    TWHandoffRelease();
    // The receiver owns the answer; with nobody listening (a bridge without its
    // controller) the answer would have no owner, so it goes here.
    if (!isSignalConnected(QMetaMethod::fromSignal(&TWKCPBase::SendPlugInResponse))) {
        delete response;
        return;
    }
    // Last use of the object on this side. With a direct connection the receiver has already run,
    // and may have deleted it, when the emit returns; with a queued one the receiver may be
    // running on its own thread. Every connected slot gets the same pointer, so just one of them
    // may take ownership.
    emit SendPlugInResponse(response);
}

// Moves the object only when all three conditions below hold. An answer created on the bridge
// thread passes them and is moved. A request object that the controller created on the main thread
// and that comes back as its own answer fails the second, because it lives there already. A call
// made on the main thread fails the third, or the second if the object lives elsewhere. Without a
// QCoreApplication there is no main thread to find, and the object stays where it is.
void TWKCPBase::HandOver(TWRequestResponse *object) {
    // An object the bridge made belongs to the controller's thread from now
    // on, so that whoever deletes it there (deleteLater) does so on that thread.
    QThread *mainThread = QCoreApplication::instance() != nullptr ? QCoreApplication::instance()->thread() : nullptr;
    // The comparison with the current thread is needed because Qt lets a thread push away an
    // object it holds but not pull one from another thread. The null test comes first, so without
    // an application the object is not touched at all.
    if (mainThread != nullptr && object->thread() == QThread::currentThread() && QThread::currentThread() != mainThread) {
        // Qt refuses to move an object that has a parent, so an answer has to be created without
        // one; its own children move along with it. From here on its events, deleteLater included,
        // are processed by the main thread's event loop.
        object->moveToThread(mainThread);
    }
}

// Used for the log line in OnIncomingRequest. The list is wider than the set of types dispatched
// there: each type that has a handler has a name here, but some names, such as
// TW_REQUEST_TYPE_PORTAL_INFO, have no handler. A name in this list is therefore no sign that the
// bridge accepts the type as a request.
QString TWKCPBase::RequestTypeName(int type) {
    // The switch runs over a plain int, so the compiler gives no warning when a new constant has
    // no case. Two constants with the same value would not compile, which keeps each name tied to
    // one number.
    switch (type) {
    case TW_REQUEST_TYPE_LOGIN:
        return "TW_REQUEST_TYPE_LOGIN";
    case TW_REQUEST_TYPE_LOGOUT:
        return "TW_REQUEST_TYPE_LOGOUT";
    case TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS:
        return "TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS";
    case TW_REQUEST_TYPE_SEARCH_CONTACT:
        return "TW_REQUEST_TYPE_SEARCH_CONTACT";
    case TW_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS:
        return "TW_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS";
    case TW_REQUEST_TYPE_START_MY_CONFERENCE:
        return "TW_REQUEST_TYPE_START_MY_CONFERENCE";
    case TW_REQUEST_TYPE_EVALUATE_RESIZE_SNAP:
        return "TW_REQUEST_TYPE_EVALUATE_RESIZE_SNAP";
    // Named for the log but not dispatched: as an incoming request it reaches the default branch
    // of OnIncomingRequest. EVALUATE_RESIZE_SNAP and RESIZE_VIDEO, on either side of it, do have
    // handlers.
    case TW_REQUEST_TYPE_FRAMEWORK_RESIZE:
        return "TW_REQUEST_TYPE_FRAMEWORK_RESIZE";
    case TW_REQUEST_TYPE_RESIZE_VIDEO:
        return "TW_REQUEST_TYPE_RESIZE_VIDEO";
    case TW_REQUEST_TYPE_LEAVE_CONFERENCE:
        return "TW_REQUEST_TYPE_LEAVE_CONFERENCE";
    case TW_REQUEST_TYPE_SET_PREVIEW_MODE:
        return "TW_REQUEST_TYPE_SET_PREVIEW_MODE";
    case TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE:
        return "TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE";
    case TW_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
        return "TW_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN";
    case TW_REQUEST_TYPE_CALL_JOIN_INVITE:
        return "TW_REQUEST_TYPE_CALL_JOIN_INVITE";
    // Has no case in OnIncomingRequest; the type that accepts or declines a call, just below, has
    // one.
    case TW_REQUEST_TYPE_INCOMING_CALL:
        return "TW_REQUEST_TYPE_INCOMING_CALL";
    case TW_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL:
        return "TW_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL";
    case TW_REQUEST_TYPE_ADD_REMOVE_FAVORITES:
        return "TW_REQUEST_TYPE_ADD_REMOVE_FAVORITES";
    case TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
        return "TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION";
    case TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT:
        return "TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT";
    case TW_REQUEST_TYPE_SCREEN_SHARING_ACTION:
        return "TW_REQUEST_TYPE_SCREEN_SHARING_ACTION";
    case TW_REQUEST_TYPE_VIDEO_MOUSE_EVENT:
        return "TW_REQUEST_TYPE_VIDEO_MOUSE_EVENT";
    case TW_REQUEST_TYPE_GET_CALL_STATISTICS:
        return "TW_REQUEST_TYPE_GET_CALL_STATISTICS";
    // The text repeats the constant letter for letter, its spelling included, so a search for the
    // logged name also finds the constant in the source.
    case TW_REQUEST_TYPE_UPDATE_CONFERNCE_INFO:
        return "TW_REQUEST_TYPE_UPDATE_CONFERNCE_INFO";
    case TW_REQUEST_TYPE_ALARM_REPORTING:
        return "TW_REQUEST_TYPE_ALARM_REPORTING";
    case TW_REQUEST_TYPE_LOG_CONTROL:
        return "TW_REQUEST_TYPE_LOG_CONTROL";
    case TW_REQUEST_TYPE_USER_MESSAGE:
        return "TW_REQUEST_TYPE_USER_MESSAGE";
    case TW_REQUEST_TYPE_SOFTWARE_UPDATE:
        return "TW_REQUEST_TYPE_SOFTWARE_UPDATE";
    case TW_REQUEST_TYPE_WEB_PROXY:
        return "TW_REQUEST_TYPE_WEB_PROXY";
    case TW_REQUEST_TYPE_GET_ATTENDEE_LIST:
        return "TW_REQUEST_TYPE_GET_ATTENDEE_LIST";
    case TW_REQUEST_TYPE_ATTENDEE_FECC:
        return "TW_REQUEST_TYPE_ATTENDEE_FECC";
    // Differs from ATTENDEE_FECC and ATTENDEE_FECC_CONTROL, which are dispatched; this one has a
    // name only.
    case TW_REQUEST_TYPE_FECC:
        return "TW_REQUEST_TYPE_FECC";
    case TW_REQUEST_TYPE_PIN:
        return "TW_REQUEST_TYPE_PIN";
    case TW_REQUEST_TYPE_ATTENDEE_CONNECTION:
        return "TW_REQUEST_TYPE_ATTENDEE_CONNECTION";
    case TW_REQUEST_TYPE_ATTENDEE_FECC_CONTROL:
        return "TW_REQUEST_TYPE_ATTENDEE_FECC_CONTROL";
    case TW_REQUEST_TYPE_DTMF:
        return "TW_REQUEST_TYPE_DTMF";
    case TW_REQUEST_TYPE_ECHO_CANCELLATION:
        return "TW_REQUEST_TYPE_ECHO_CANCELLATION";
    case TW_REQUEST_TYPE_PORTAL_URL_NAV:
        return "TW_REQUEST_TYPE_PORTAL_URL_NAV";
    case TW_REQUEST_TYPE_GROUP_CHAT_MESSAGE:
        return "TW_REQUEST_TYPE_GROUP_CHAT_MESSAGE";
    case TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE:
        return "TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE";
    case TW_REQUEST_TYPE_AUDIO_DEBUG:
        return "TW_REQUEST_TYPE_AUDIO_DEBUG";
    case TW_REQUEST_TYPE_ROOM_LOCK:
        return "TW_REQUEST_TYPE_ROOM_LOCK";
    case TW_REQUEST_TYPE_ROOM_URL_SETTING:
        return "TW_REQUEST_TYPE_ROOM_URL_SETTING";
    case TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING:
        return "TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING";
    case TW_REQUEST_TYPE_ROOM_PIN:
        return "TW_REQUEST_TYPE_ROOM_PIN";
    case TW_REQUEST_TYPE_ROOM_WEBCAST_PIN:
        return "TW_REQUEST_TYPE_ROOM_WEBCAST_PIN";
    case TW_REQUEST_TYPE_ROOM_MODERATOR_PIN:
        return "TW_REQUEST_TYPE_ROOM_MODERATOR_PIN";
    case TW_REQUEST_TYPE_ROOM_MODERATOR_MODE:
        return "TW_REQUEST_TYPE_ROOM_MODERATOR_MODE";
    case TW_REQUEST_TYPE_PORTAL_PASSWORD:
        return "TW_REQUEST_TYPE_PORTAL_PASSWORD";
    case TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST:
        return "TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST";
    case TW_REQUEST_TYPE_JOIN_LINK_AS_USER:
        return "TW_REQUEST_TYPE_JOIN_LINK_AS_USER";
    case TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION:
        return "TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION";
    case TW_REQUEST_TYPE_PLUGIN_MESSAGE:
        return "TW_REQUEST_TYPE_PLUGIN_MESSAGE";
    case TW_REQUEST_TYPE_INVITE_CONTENT:
        return "TW_REQUEST_TYPE_INVITE_CONTENT";
    case TW_REQUEST_TYPE_DEVICE_SETUP:
        return "TW_REQUEST_TYPE_DEVICE_SETUP";
    case TW_REQUEST_TYPE_SEARCH_ROOMS:
        return "TW_REQUEST_TYPE_SEARCH_ROOMS";
    case TW_REQUEST_TYPE_PLAY_SOUND:
        return "TW_REQUEST_TYPE_PLAY_SOUND";
    case TW_REQUEST_TYPE_DEVICE_CHANGED:
        return "TW_REQUEST_TYPE_DEVICE_CHANGED";
    case TW_REQUEST_TYPE_PORTAL_HISTORY:
        return "TW_REQUEST_TYPE_PORTAL_HISTORY";
    case TW_REQUEST_TYPE_CONFERENCE_START_STATUS:
        return "TW_REQUEST_TYPE_CONFERENCE_START_STATUS";
    case TW_REQUEST_TYPE_QUIT:
        return "TW_REQUEST_TYPE_QUIT";
    case TW_REQUEST_TYPE_GET_ECHO_GAIN_INFO:
        return "TW_REQUEST_TYPE_GET_ECHO_GAIN_INFO";
    case TW_REQUEST_TYPE_SHARE_FLOATING_EVENT:
        return "TW_REQUEST_TYPE_SHARE_FLOATING_EVENT";
    // Like SHARE_FLOATING_EVENT above and LOGIN_WELCOME_BANNER below, a name without a handler in
    // OnIncomingRequest.
    case TW_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE:
        return "TW_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE";
    case TW_REQUEST_TYPE_LOGIN_WELCOME_BANNER:
        return "TW_REQUEST_TYPE_LOGIN_WELCOME_BANNER";
    case TW_REQUEST_TYPE_CANCEL_CONFERENCE:
        return "TW_REQUEST_TYPE_CANCEL_CONFERENCE";
    case TW_REQUEST_TYPE_LECTURE:
        return "TW_REQUEST_TYPE_LECTURE";
    case TW_REQUEST_TYPE_VISIBLE_STREAMS:
        return "TW_REQUEST_TYPE_VISIBLE_STREAMS";
    case TW_REQUEST_TYPE_GET_CONTACT_OWNER:
        return "TW_REQUEST_TYPE_GET_CONTACT_OWNER";
    case TW_REQUEST_TYPE_CONTROL_MEETING:
        return "TW_REQUEST_TYPE_CONTROL_MEETING";
    case TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL:
        return "TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL";
    case TW_REQUEST_TYPE_PORTAL_INFO:
        return "TW_REQUEST_TYPE_PORTAL_INFO";
    case TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE:
        return "TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE";
    case TW_REQUEST_TYPE_ACTIVE_USER_AUDIO:
        return "TW_REQUEST_TYPE_ACTIVE_USER_AUDIO";
    default:
        // A null QString, for which isEmpty() is true. Callers have to expect it: put into the log
        // line it would leave empty brackets, "controller -> KCP ()".
        return QString();
    }
}

// The handler is called synchronously, so a slow one holds up the thread this slot runs on. A
// QThread object lives in the thread that created it, not in the one it runs; queued calls
// therefore arrive on the creator's thread unless the bridge was moved with moveToThread. Whether
// an answer is sent, and what becomes of the request, is left to the handler.
void TWKCPBase::OnIncomingRequest(TWRequestResponse *request) {
    // Stands before the first read of the request, and runs for a null pointer too.
    TWHandoffAcquire();
    // A null request is dropped without a log entry, whereas SendResponse warns about a null
    // answer.
    if (request == nullptr) {
        return;
    }
    // Read once, before any handler runs. A handler may delete the request or send it back as the
    // answer, so nothing in this method uses the pointer after the handler call.
    const int type = request->GetRequestType();
    // Built for every request, before the type is known to have a handler. For a sign-in it reads
    // "controller -> KCP (TW_REQUEST_TYPE_LOGIN)".
    const QString line = "controller -> KCP (" + RequestTypeName(type) + ")";
    // The type number alone decides which class the request is cast to. static_cast makes no check
    // at run time, so the sender must pair each number with the class named in its case; a wrong
    // pairing is undefined behaviour. The casts are also why this file includes the full request
    // headers. A new type needs its case here, a name in RequestTypeName, and a handler declared
    // in the class.
    switch (type) {
    case TW_REQUEST_TYPE_LOGIN:
        TW_LOG(TW_LOG_INFO, line);
        LoginRequest(static_cast<TWRequestResponseLogin *>(request));
        break;
    // Passed on as the base class, as the handler declares it; a logout needs no cast here.
    case TW_REQUEST_TYPE_LOGOUT:
        TW_LOG(TW_LOG_INFO, line);
        LogoutRequest(request);
        break;
    case TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS:
        TW_LOG(TW_LOG_INFO, line);
        InitialBuddyRequest(static_cast<TWRequestResponseBuddyList *>(request));
        break;
    case TW_REQUEST_TYPE_SEARCH_CONTACT:
        TW_LOG(TW_LOG_INFO, line);
        ContactSearchRequest(static_cast<TWRequestResponseContactSearch *>(request));
        break;
    // Shares its handler with GET_FAVORITE_CONTACTS above. The dispatcher passes nothing that
    // tells the two apart, so a handler that treats them differently has to ask the request for
    // its type.
    case TW_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS:
        TW_LOG(TW_LOG_INFO, line);
        InitialBuddyRequest(static_cast<TWRequestResponseBuddyList *>(request));
        break;
    case TW_REQUEST_TYPE_START_MY_CONFERENCE:
        TW_LOG(TW_LOG_INFO, line);
        StartMyConferenceRequest(static_cast<TWRequestResponseStartMyConference *>(request));
        break;
    case TW_REQUEST_TYPE_EVALUATE_RESIZE_SNAP:
        TW_LOG(TW_LOG_INFO, line);
        EvaluateResizeSnap(static_cast<TWRequestResponseEvaluateResizeSnap *>(request));
        break;
    case TW_REQUEST_TYPE_RESIZE_VIDEO:
        TW_LOG(TW_LOG_INFO, line);
        ResizeVideo(static_cast<TWRequestResponseResizeVideo *>(request));
        break;
    case TW_REQUEST_TYPE_LEAVE_CONFERENCE:
        TW_LOG(TW_LOG_INFO, line);
        LeaveConference(static_cast<TWRequestResponseLeaveConference *>(request));
        break;
    case TW_REQUEST_TYPE_SET_PREVIEW_MODE:
        TW_LOG(TW_LOG_INFO, line);
        SetPreviewMode(static_cast<TWRequestResponsePreviewMode *>(request));
        break;
    case TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE:
        TW_LOG(TW_LOG_INFO, line);
        SetVolumeOrMute(static_cast<TWRequestResponseSetVolumeOrMute *>(request));
        break;
    case TW_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
        TW_LOG(TW_LOG_INFO, line);
        QueryMicVolumeGain(static_cast<TWRequestResponseQueryMicVolumeGain *>(request));
        break;
    case TW_REQUEST_TYPE_CALL_JOIN_INVITE:
        TW_LOG(TW_LOG_INFO, line);
        CallJoinOrInvite(static_cast<TWRequestResponseCallJoinInvite *>(request));
        break;
    case TW_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL:
        TW_LOG(TW_LOG_INFO, line);
        AcceptOrDeclineIncomingCall(static_cast<TWRequestResponseAcceptOrDeclineCall *>(request));
        break;
    case TW_REQUEST_TYPE_ADD_REMOVE_FAVORITES:
        TW_LOG(TW_LOG_INFO, line);
        AddOrRemoveFromFavorites(static_cast<TWRequestResponseAddRemoveFromFavorites *>(request));
        break;
    case TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
        TW_LOG(TW_LOG_INFO, line);
        ProcessConfigurationGetOrUpdate(static_cast<TWRequestResponseGetOrUpdateConfiguration *>(request));
        break;
    case TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT:
        TW_LOG(TW_LOG_INFO, line);
        HandleConferenceLayout(static_cast<TWRequestResponseConferenceLayout *>(request));
        break;
    case TW_REQUEST_TYPE_SCREEN_SHARING_ACTION:
        TW_LOG(TW_LOG_INFO, line);
        HandleScreenSharingAction(static_cast<TWRequestResponseScreenSharingAction *>(request));
        break;
    case TW_REQUEST_TYPE_GET_CALL_STATISTICS:
        TW_LOG(TW_LOG_INFO, line);
        CallStatistics(static_cast<TWRequestResponseGetCallStatistics *>(request));
        break;
    case TW_REQUEST_TYPE_LOG_CONTROL:
        TW_LOG(TW_LOG_INFO, line);
        HandleLogControl(static_cast<TWRequestResponseLogControl *>(request));
        break;
    case TW_REQUEST_TYPE_SOFTWARE_UPDATE:
        TW_LOG(TW_LOG_INFO, line);
        HandleUpdate(static_cast<TWRequestResponseSoftwareUpdate *>(request));
        break;
    // Handed over uncast. The same goes for ATTENDEE_FECC, PIN, ATTENDEE_FECC_CONTROL, DTMF and
    // ECHO_CANCELLATION below: their handlers take the base pointer and have to cast it themselves
    // if they need more than the base offers.
    case TW_REQUEST_TYPE_WEB_PROXY:
        TW_LOG(TW_LOG_INFO, line);
        HandleWebProxy(request);
        break;
    case TW_REQUEST_TYPE_GET_ATTENDEE_LIST:
        TW_LOG(TW_LOG_INFO, line);
        HandleGetAttendeesListRequest(static_cast<TWRequestResponseGetAttendeesList *>(request));
        break;
    case TW_REQUEST_TYPE_ATTENDEE_FECC:
        TW_LOG(TW_LOG_INFO, line);
        HandleAttendeeFecc(request);
        break;
    // Goes to the attendee handler, not to the room PIN handler; ROOM_PIN further down is a
    // separate type with its own class.
    case TW_REQUEST_TYPE_PIN:
        TW_LOG(TW_LOG_INFO, line);
        HandleAttendeePin(request);
        break;
    case TW_REQUEST_TYPE_ATTENDEE_FECC_CONTROL:
        TW_LOG(TW_LOG_INFO, line);
        HandleAttendeeFeccControl(request);
        break;
    case TW_REQUEST_TYPE_DTMF:
        TW_LOG(TW_LOG_INFO, line);
        HandleDtmf(request);
        break;
    case TW_REQUEST_TYPE_ECHO_CANCELLATION:
        TW_LOG(TW_LOG_INFO, line);
        HandleEchoCancellation(request);
        break;
    case TW_REQUEST_TYPE_PORTAL_URL_NAV:
        TW_LOG(TW_LOG_INFO, line);
        HandlePortalURLNavRequest(static_cast<TWRequestResponsePortalURLNav *>(request));
        break;
    case TW_REQUEST_TYPE_GROUP_CHAT_MESSAGE:
        TW_LOG(TW_LOG_INFO, line);
        HandleGroupChatMessage(static_cast<TWRequestResponseGroupChatMessage *>(request));
        break;
    case TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE:
        TW_LOG(TW_LOG_INFO, line);
        HandlePrivateChatMessage(static_cast<TWRequestResponsePrivateChatMessage *>(request));
        break;
    case TW_REQUEST_TYPE_AUDIO_DEBUG:
        TW_LOG(TW_LOG_INFO, line);
        HandleAudioDebug(static_cast<TWRequestResponseAudioDebug *>(request));
        break;
    case TW_REQUEST_TYPE_ROOM_LOCK:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomLock(static_cast<TWRequestResponseRoomLock *>(request));
        break;
    case TW_REQUEST_TYPE_ROOM_URL_SETTING:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomUrlSetting(static_cast<TWRequestResponseRoomUrlSetting *>(request));
        break;
    case TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomWebcastUrl(static_cast<TWRequestResponseRoomWebcastUrlSetting *>(request));
        break;
    // The three room PIN types (room, webcast, moderator) have separate classes and handlers.
    // Exchanging two of these casts would not compile, because each handler takes its own class,
    // but exchanging whole case bodies would compile and break the pairing.
    case TW_REQUEST_TYPE_ROOM_PIN:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomPin(static_cast<TWRequestResponseRoomPinSetting *>(request));
        break;
    case TW_REQUEST_TYPE_ROOM_WEBCAST_PIN:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomWebcastPin(static_cast<TWRequestResponseRoomWebcastPinSetting *>(request));
        break;
    case TW_REQUEST_TYPE_ROOM_MODERATOR_PIN:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomModeratorPin(static_cast<TWRequestResponseRoomModeratorPinSetting *>(request));
        break;
    case TW_REQUEST_TYPE_ROOM_MODERATOR_MODE:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomModeratorMode(static_cast<TWRequestResponseModeratorMode *>(request));
        break;
    case TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST:
        TW_LOG(TW_LOG_INFO, line);
        HandleJoinLinkAsGuest(static_cast<TWRequestResponseJoinLinkAsGuest *>(request));
        break;
    case TW_REQUEST_TYPE_JOIN_LINK_AS_USER:
        TW_LOG(TW_LOG_INFO, line);
        HandleJoinLinkAsUser(static_cast<TWRequestResponseJoinLinkAsUser *>(request));
        break;
    // The class is named after the prompt for a room link and the handler after the notification;
    // this case is what ties the two names together.
    case TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomLinkNotification(static_cast<TWRequestResponsePromptForRoomLink *>(request));
        break;
    case TW_REQUEST_TYPE_PLUGIN_MESSAGE:
        TW_LOG(TW_LOG_INFO, line);
        HandlePluginMessage(static_cast<TWRequestResponsePluginMessage *>(request));
        break;
    case TW_REQUEST_TYPE_INVITE_CONTENT:
        TW_LOG(TW_LOG_INFO, line);
        HandleRoomInviteContents(static_cast<TWRequestResponseInviteContent *>(request));
        break;
    case TW_REQUEST_TYPE_DEVICE_SETUP:
        TW_LOG(TW_LOG_INFO, line);
        HandleDeviceSetup(static_cast<TWRequestResponseDeviceSetup *>(request));
        break;
    // The request class here is the room list, and the handler's name speaks of rooms for a
    // contact; no handler is named after the search type.
    case TW_REQUEST_TYPE_SEARCH_ROOMS:
        TW_LOG(TW_LOG_INFO, line);
        RoomsForContactRequest(static_cast<TWRequestResponseRoomList *>(request));
        break;
    case TW_REQUEST_TYPE_PLAY_SOUND:
        TW_LOG(TW_LOG_INFO, line);
        HandlePlaySound(static_cast<TWRequestResponsePlaySound *>(request));
        break;
    case TW_REQUEST_TYPE_PORTAL_HISTORY:
        TW_LOG(TW_LOG_INFO, line);
        HandlePortalHistory(static_cast<TWRequestResponsePortalHistory *>(request));
        break;
    case TW_REQUEST_TYPE_CONFERENCE_START_STATUS:
        TW_LOG(TW_LOG_INFO, line);
        HandleConferenceStartStatusRequest(static_cast<TWRequestResponseConferenceStartStatus *>(request));
        break;
    // The queued route to quitting. SynchronousQuit takes the same request class but is called
    // directly and does not pass through this switch.
    case TW_REQUEST_TYPE_QUIT:
        TW_LOG(TW_LOG_INFO, line);
        HandleQuitMessage(static_cast<TWRequestResponseQuit *>(request));
        break;
    case TW_REQUEST_TYPE_GET_ECHO_GAIN_INFO:
        TW_LOG(TW_LOG_INFO, line);
        HandleAECAndGainRequest(static_cast<TWRequestResponseGetEchoAndGainInfo *>(request));
        break;
    case TW_REQUEST_TYPE_CANCEL_CONFERENCE:
        TW_LOG(TW_LOG_INFO, line);
        HandleCancelConference(static_cast<TWRequestResponseCancelConference *>(request));
        break;
    case TW_REQUEST_TYPE_LECTURE:
        TW_LOG(TW_LOG_INFO, line);
        HandleLectureMode(static_cast<TWRequestResponseLecture *>(request));
        break;
    case TW_REQUEST_TYPE_GET_CONTACT_OWNER:
        TW_LOG(TW_LOG_INFO, line);
        HandleGetContactOwner(static_cast<TWRequestResponseGetContactOwner *>(request));
        break;
    case TW_REQUEST_TYPE_CONTROL_MEETING:
        TW_LOG(TW_LOG_INFO, line);
        HandleControlMeetingRequest(static_cast<TWRequestResponseControlMeeting *>(request));
        break;
    // The one dispatched type for which no line is logged here; its absence from the log does not
    // mean that the request did not arrive.
    case TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL:
        HandleGetChangePasswdUrl(static_cast<TWRequestResponseGetChangePasswordHtmlUrl *>(request));
        break;
    case TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE:
        TW_LOG(TW_LOG_INFO, line);
        HandleGetPortalType(static_cast<TWRequestResponsePortalType *>(request));
        break;
    case TW_REQUEST_TYPE_ACTIVE_USER_AUDIO:
        // Logged at debug level, while the other logged types use info, so a log limited to info
        // does not show these requests.
        TW_LOG(TW_LOG_DEBUG, line);
        HandleGetActiveUserAudio(static_cast<TWRequestResponseActiveUserAudio *>(request));
        break;
    default:
        // Logs the number and not the prepared line, since a type without a name would give empty
        // brackets. If 9999 matched no case, the entry would read "controller -> KCP (unhandled
        // 9999)". A type that has a name but no handler, such as INCOMING_CALL, is also logged by
        // its number.
        TW_LOG(TW_LOG_INFO, QString("controller -> KCP (unhandled %1)").arg(type));
        break;
    }
}
