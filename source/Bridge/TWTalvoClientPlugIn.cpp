/*
 * Runs the client library behind a thread with its own event loop and turns the library's
 * callbacks into queued Qt signals. The constructor wires signals, queues and timers, starts the
 * thread, moves the object into it, publishes it in gInstance and then starts the library.
 * TalvoClientOutCallback copies each payload and emits OutEvent or PrivateOutEvent, whose slots
 * run later on the bridge thread. Request handlers answer through SendResponse, many of them by
 * way of NotHandledYet. The destructor unpublishes the bridge, ends the loop and only then stops
 * the library.
 */
#include "source/Bridge/TWTalvoClientPlugIn.h"

#include <string.h>

#include <QByteArray>
#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <vector>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Application/TWGUIException.h"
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

namespace {

// The instance the library's callback reaches. The callback reads it and
// posts under the mutex, and the destructor clears it under the same mutex
// before the library stops, so no callback touches a bridge being destroyed.
std::atomic<TWTalvoClientPlugIn *> gInstance{nullptr};
std::mutex gInstanceMutex;

// Handed to TalvoClientStart beside the callback, which ignores its last parameter and finds the
// bridge through gInstance.
constexpr const char kCallbackData[] = "Dummy data";

// An unset, non-numeric or out-of-range variable falls back to the fixed port: 8080 is taken, 0
// and 70000 are not.
int HelperPort() {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("TALVO_HELPER_PORT", &ok);
    return ok && port > 0 && port < 65536 ? port : 63457;
}

}  // namespace

void TalvoClientOutCallback(uint32_t event, const void *data, uint32_t length, void *) {
    // Both ranges include their ends. 200900 counts as private and 150 as published, while 150000
    // lies between the ranges and is dropped before the mutex is touched.
    const bool published = event >= 99 && event <= 99999;
    const bool privateEvent = event >= 200100 && event <= 299999;
    if (!published && !privateEvent) {
        return;
    }
    // Held until the emit returns. That is short, because the queued connections made in the
    // constructor only post; OnOutEvent and OnPrivateOutEvent do not run under this lock.
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    TWTalvoClientPlugIn *bridge = gInstance.load();
    if (bridge == nullptr) {
        return;  // starting or going away: nobody to hand the event to
    }
    // The library's payload is valid only during the callback: one copy, owned
    // by the queued signal's argument.
    QByteArray param(data != nullptr ? static_cast<const char *>(data) : "", data != nullptr ? static_cast<int>(length) : 0);
    // Must come before the emit: the bridge thread may pick the event up as soon as it is posted,
    // and event() does the matching acquire there.
    TWHandoffRelease();
    if (privateEvent) {
        emit bridge->PrivateOutEvent(event, param);
    } else {
        emit bridge->OutEvent(event, param);
    }
}

// Returns with the library running or throws TWGUIException. The failure path has to clean up by
// itself, since no destructor runs for an object whose constructor threw.
TWTalvoClientPlugIn::TWTalvoClientPlugIn() {
    qRegisterMetaType<uint32_t>("uint32_t");
    const TWBridgeTiming &timing = TWBridgeTimingGet();
    // Queued on purpose: the signals are emitted inside the library's callback, and the slots must
    // run from the bridge thread's event loop instead. Events keep the order in which they were
    // posted.
    connect(this, &TWTalvoClientPlugIn::OutEvent, this, &TWTalvoClientPlugIn::OnOutEvent, Qt::QueuedConnection);
    connect(this, &TWTalvoClientPlugIn::PrivateOutEvent, this, &TWTalvoClientPlugIn::OnPrivateOutEvent,
            Qt::QueuedConnection);
    // Ready before the thread runs: out-events raised while the library
    // starts are handled at once and may queue deferred actions.
    pendingRequests_ = std::make_shared<TWPendingRequests>();
    pendingResponses_ = std::make_shared<TWPendingResponses>();
    ResetPortalFeatures();
    // The timers move with the bridge into its thread (their parent).
    shutdownTimer_ = new QTimer(this);
    // One start gives one OnShutdownProceed. The two timers below repeat until they are stopped.
    // None is started here, and once the bridge has moved they may be started and stopped only on
    // its thread.
    shutdownTimer_->setSingleShot(true);
    shutdownTimer_->setInterval(timing.shutdownMs);
    connect(shutdownTimer_, &QTimer::timeout, this, &TWTalvoClientPlugIn::OnShutdownProceed);
    fileDownloadTimer_ = new QTimer(this);
    fileDownloadTimer_->setInterval(timing.fileDownloadWatchMs);
    connect(fileDownloadTimer_, &QTimer::timeout, this, &TWTalvoClientPlugIn::OnFileDownloadTimerTimeout);
    callAttemptTimer_ = new QTimer(this);
    callAttemptTimer_->setInterval(timing.callAttemptMs);
    connect(callAttemptTimer_, &QTimer::timeout, this, &TWTalvoClientPlugIn::OnCallAttemptCompleted);
    start(QThread::InheritPriority);
    // A QThread object belongs to the thread that created it, not to the one it runs. Without the
    // move, the queued slots would run on the creating thread. Only the current owner may push an
    // object to another thread, so the call is made here and not in run().
    moveToThread(this);
    {
        // Published before TalvoClientStart, so that events raised during the start find a bridge;
        // until this point the callback drops them.
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        gInstance.store(this);
    }
    setObjectName("TW-KC Plug-In");

    TalvoClientLogParameters log = {};
    log.levelsAndCategories =
        "FATAL ERROR WARNING INFO@AppGui INFO@AppEmcpClient INFO@KelApp INFO@App INFO@AppGuiUser INFO@AppWebProxy";
    log.fileSizeLimit = 50000000;
    log.filePrefix = "TalvoDesktop_";
    // The library's logs (and the certificate bundle it writes beside them)
    // go to the program's log folder, never to the folder it was started from.
    QString logPath;
    GetLogPath(logPath);
    // log.folder only borrows these bytes, so the array needs a name and must outlive the calls
    // below that take &log. A temporary from toUtf8() would leave the pointer dangling.
    const QByteArray logFolder = logPath.toUtf8();
    log.folder = logFolder.constData();
    // Kept in a member, so the pointer placed in parameters stays valid after the constructor
    // returns.
    buildTag_ = QByteArray("TAG_TW_") + QByteArray("1_0_0_001");
    std::vector<const char *> arguments;
    for (int i = 0; i < TWApplication::GetArgc(); ++i) {
        arguments.push_back(TWApplication::GetArgv()[i]);
    }
    // No count is passed along, so the null entry marks the end: two program arguments give three
    // entries. It has to be added before data() is taken, as a later push_back could move the
    // array.
    arguments.push_back(nullptr);
    TalvoClientAppParameters parameters = {};
    parameters.programFolder = "\\Talvo\\Talvo Desktop\\";
    parameters.configurationKeyPath = "SOFTWARE\\Talvo\\Talvo Desktop\\";
    parameters.productName = "TalvoDesktop";
    parameters.buildTag = buildTag_.constData();
    parameters.documentsFolder = "\\Talvo Desktop\\";
    parameters.vendorFolder = "\\Talvo";
    parameters.helperPort = HelperPort();
    parameters.arguments = arguments.data();

    TalvoClientPrivateSetMaxLogFiles(10);
    TalvoClientInitialize(nullptr, nullptr, &log);
    const TalvoClientPrivateDeviceSelectionPreference_ preference = {0, 1};
    TalvoClientPrivateSetDeviceSelectionPreference(&preference);
    const TalvoClientVideoRectangle rectangle = {0, 0, 800, 400};
    if (!TalvoClientStart(TalvoClientOutCallback, const_cast<char *>(kCallbackData), &log, nullptr, &rectangle,
                          nullptr, &parameters, false)) {
        TW_LOG(TW_LOG_WARNING, "FAILED to initialize TalvoClient");
        {
            // Cleared first, so a late callback is dropped and not posted to an object that is
            // about to vanish.
            std::lock_guard<std::mutex> lock(gInstanceMutex);
            gInstance.store(nullptr);
        }
        // The thread must have ended before the exception leaves: Qt aborts the program when a
        // QThread is destroyed while it still runs.
        quit();
        wait();
        throw TWGUIException(2, 3, "Unable to start TalvoDesktop, most likely because it's already running.",
                             "If this is not the case, please contact your software vendor.");
    }
    TW_LOG(TW_LOG_INFO, "Successfully initialized TalvoClient");
}

TWTalvoClientPlugIn::~TWTalvoClientPlugIn() {
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        // Taking the mutex also waits out a callback that is posting at this moment.
        gInstance.store(nullptr);
    }
    // No handler runs while the library goes down.
    quit();
    // A thread cannot wait for itself, so the wait is left out when the bridge is deleted on its
    // own thread.
    if (QThread::currentThread() != this) {
        wait();
    }
    // wait() synchronises inside Qt, which the thread sanitizer does not
    // watch: the handoff run() released as its loop ended shows it what the
    // thread wrote.
    TWHandoffAcquire();
    // Uninitialize follows only a successful stop; after a failed one the library is left as it is
    // and a warning is logged.
    if (TalvoClientStop()) {
        TW_LOG(TW_LOG_INFO, "Successfully shutdown TalvoClient");
        TalvoClientUninitialize();
    } else {
        TW_LOG(TW_LOG_WARNING, "FAILED to shutdown TalvoClient");
    }
    // A request still held here belongs to the bridge. It goes last, when the loop has been told
    // to quit and the library has been asked to stop; null is fine.
    delete pendingLoginRequest_;
}

// Null before the constructor publishes the bridge, after a failed start and once destruction has
// begun. It is read without gInstanceMutex, so the pointer by itself does not keep the bridge
// alive.
TWTalvoClientPlugIn *TWTalvoClientPlugIn::getInstance() { return gInstance.load(); }

void TWTalvoClientPlugIn::run() {
    exec();
    // Runs on the bridge thread after its loop has ended, so no queued slot can interleave. The
    // release comes after it, so that the destructor's acquire covers these writes too.
    DropDelayedResponses();
    TWHandoffRelease();
}

bool TWTalvoClientPlugIn::event(QEvent *event) {
    // Events for the bridge object, queued slot calls among them, pass through here first. The
    // acquire therefore precedes any read of data that the posting thread wrote.
    TWHandoffAcquire();
    if (event->type() == TWHandoffCall::Type()) {
        // Handoff calls are run on the spot and reported as handled; anything else goes to the
        // base class, which invokes the queued slots.
        static_cast<TWHandoffCall *>(event)->Run();
        return true;
    }
    return QThread::event(event);
}

// Wraps a private code and its data in the library's general private request and returns the
// library's result, which the callers here read as 0 for success. The data goes by pointer and
// length, so it must stay valid for the whole call.
uint32_t TWTalvoClientPlugIn::SendPrivateRequest(uint32_t code, void *data, uint32_t length, uint32_t value) {
    TalvoClientRequestPrivate_ record = {};
    record.requestType = code;
    record.data = data;
    record.dataSize = length;
    record.value = value;
    return TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &record, sizeof record);
}

// True only when the library accepted both the window and the layout rectangle. False is also the
// normal result in audio-only mode. If the rectangle is refused, the window set just before is not
// withdrawn.
bool TWTalvoClientPlugIn::RegisterCallWindow(QWidget *videoWidget, QRect videoRect) {
    TW_LOG(TW_LOG_INFO, "Registering call Window...");
    static std::atomic<bool> autoCleanSent{false};
    // exchange() lets exactly one caller in the process through, even if two arrive together. The
    // flag is set before the request is sent, so a failure is logged but not tried again.
    if (!autoCleanSent.exchange(true)) {
        TW_LOG(TW_LOG_INFO, "We want auto cleanup of call window");
        uint8_t autoClean = 1;
        if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, &autoClean, 1) != 0) {
            TW_LOG(TW_LOG_ERROR, "Failed to set CallWindowAutoClean");
        }
    }
    // Checked after the auto-clean request, which audio-only runs therefore still send.
    if (TWApplication::audioOnly) {
        return false;
    }
    if (videoWidget == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL window passed");
        TW_LOG(TW_LOG_INFO, "Registering call Window... Done");
        return false;
    }
    // winId() makes the X window at once: nothing to wait for.
    uint32_t view = static_cast<uint32_t>(videoWidget->winId());
    TW_LOG(TW_LOG_INFO, QString(" Registering call Window winId =(%1)").arg(view, 0, 16));
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, &view, sizeof view) != 0) {
        TW_LOG(TW_LOG_ERROR, "Failed to set GUI Window");
        TW_LOG(TW_LOG_INFO, "Registering call Window... Done");
        return false;
    }
    // QRect::right() is left + width - 1, so the 1 is added back: left 10 and width 640 give right
    // 649, and 649 - 10 + 1 = 640. The origin is sent as 0, 0; the widget's offset is left out.
    int32_t rect[4] = {0, 0, videoRect.right() - videoRect.left() + 1, videoRect.bottom() - videoRect.top() + 1};
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, rect, sizeof rect) != 0) {
        TW_LOG(TW_LOG_ERROR, "Failed to set GUI Window");
        TW_LOG(TW_LOG_INFO, "Registering call Window... Done");
        return false;
    }
    TW_LOG(TW_LOG_INFO, "Registering call Window... Done");
    return true;
}

// Calls the handler directly rather than posting it, so the handler has returned on the calling
// thread by the time this does.
void TWTalvoClientPlugIn::SynchronousQuit(TWRequestResponseQuit *request) {
    TW_LOG(TW_LOG_DEBUG, "Starting synchronous quit");
    // The controller's own quit only stops the events (the library stops
    // with the bridge); an orderly one would leave and wait as well.
    HandleQuitMessage(request);
    TW_LOG(TW_LOG_DEBUG, "Completed synchronous quit");
}

void TWTalvoClientPlugIn::OnShutdownProceed() {
    TW_LOG(TW_LOG_INFO, "going to inform fe to continue with shutdown");
    // Set before the answer goes out, so whoever reacts to the answer already finds the new state.
    // No waiting request is reused here; the answer is a fresh object passed on to SendResponse.
    shutdownState_ = 2;
    auto *answer = new TWRequestResponseQuit(TWRequestResponseQuitDefs::ProceedWithShutdown);
    SendResponse(answer);
}

void TWTalvoClientPlugIn::SendResponseFromHelper(TWRequestResponse *response) {
    TW_LOG(TW_LOG_DEBUG, QString(" SendResponseFromHelper! (%1)").arg(reinterpret_cast<quintptr>(response), 0, 16));
    SendResponse(response);
}

// Shared ending of the handlers below: the request object itself goes back as the response with
// its error set, so the sender is answered and not left waiting. A handler that gets real work
// must still send or delete its request exactly once.
void TWTalvoClientPlugIn::NotHandledYet(TWRequestResponse *request) {
    TW_LOG(TW_LOG_WARNING, QString("%1 is not handled yet").arg(RequestTypeName(request->GetRequestType())));
    request->SetErrorAndSubcode(2);
    SendResponse(request);
}

void TWTalvoClientPlugIn::InitialBuddyRequest(TWRequestResponseBuddyList *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::ContactSearchRequest(TWRequestResponseContactSearch *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::EvaluateResizeSnap(TWRequestResponseEvaluateResizeSnap *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::QueryMicVolumeGain(TWRequestResponseQueryMicVolumeGain *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::AddOrRemoveFromFavorites(TWRequestResponseAddRemoveFromFavorites *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleGetAttendeesListRequest(TWRequestResponseGetAttendeesList *request) { NotHandledYet(request); }

// The parameter is the base type, as in several handlers below, so the log line in NotHandledYet
// is what tells the actual request type.
void TWTalvoClientPlugIn::HandleAttendeeFecc(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleAttendeePin(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleAttendeeFeccControl(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleDtmf(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleEchoCancellation(TWRequestResponse *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePortalURLNavRequest(TWRequestResponsePortalURLNav *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleGroupChatMessage(TWRequestResponseGroupChatMessage *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePrivateChatMessage(TWRequestResponsePrivateChatMessage *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleAudioDebug(TWRequestResponseAudioDebug *request) { NotHandledYet(request); }


void TWTalvoClientPlugIn::HandleRoomUrlSetting(TWRequestResponseRoomUrlSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomWebcastUrl(TWRequestResponseRoomWebcastUrlSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomPin(TWRequestResponseRoomPinSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomWebcastPin(TWRequestResponseRoomWebcastPinSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomModeratorPin(TWRequestResponseRoomModeratorPinSetting *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomModeratorMode(TWRequestResponseModeratorMode *request) { NotHandledYet(request); }


void TWTalvoClientPlugIn::HandlePluginMessage(TWRequestResponsePluginMessage *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleRoomInviteContents(TWRequestResponseInviteContent *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandleDeviceSetup(TWRequestResponseDeviceSetup *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::RoomsForContactRequest(TWRequestResponseRoomList *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePlaySound(TWRequestResponsePlaySound *request) { NotHandledYet(request); }

void TWTalvoClientPlugIn::HandlePortalHistory(TWRequestResponsePortalHistory *request) {
    TW_LOG(TW_LOG_DEBUG, "We will attempt to get login history");
    TalvoClientRequestPortalHistory_ record;
    // Cleared first, so fields the library leaves alone read as zero and not as stack contents.
    memset(&record, 0, sizeof record);
    // The answer is filled in during the call, with no out-event to wait for. On failure the
    // request is freed here and no response is sent.
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PORTAL_HISTORY, &record, sizeof record) != 0) {
        TW_LOG(TW_LOG_WARNING, "Error getting portal history");
        delete request;
        return;
    }
    // The record lives on this stack frame, so the request must take copies and keep no pointer
    // into it.
    request->FillHistory(&record);
    SendResponse(request);
}

// Goes back with the error from NotHandledYet; no echo or gain values are filled in here.
void TWTalvoClientPlugIn::HandleAECAndGainRequest(TWRequestResponseGetEchoAndGainInfo *request) { NotHandledYet(request); }


void TWTalvoClientPlugIn::HandleGetActiveUserAudio(TWRequestResponseActiveUserAudio *request) { NotHandledYet(request); }
