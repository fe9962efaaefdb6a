/*
 * Runs a conference call from join to teardown on short-lived worker threads, so that the event
 * thread does not wait for the router. StartJoin starts the join worker, whose end event leads to
 * the joined state, back to idle, or through leave and cleanup to a second join by the proxy
 * server. Participant callbacks and timers set flags in the logic and push a wake on a queue; the
 * waiting worker reads the flags to learn what happened. A worker's slot is released on the event
 * thread before the next step starts, and logic->state decides how callbacks and end events are
 * read.
 */
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogicConference.h"
#include "Products/Client/ClientLib/Logic/AppLogicConferenceHooks.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicShareSource.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"
#include "Products/Common/WpadClient/AppWpad.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"

namespace {

constexpr KelUint32 kRemoteDisconnectEvent = 0;  // callback event: the router dropped the endpoint
constexpr KelUint32 kProgressSteps = 6;
constexpr KelUint32 kLimitedBandwidthPreference = 3;  // the join timer runs three times as long

// A conference worker: joined and freed on the event thread by its end
// event, or at the stop.
struct ConferenceWorker_ {
    AppLogic_ *logic;
    KelThread thread;
};

// Runs entry on a new thread with the worker as its data. On success the worker stays in *slot
// until ReleaseConferenceWorker takes it; on failure the memory is given back and *slot does not
// keep the dead worker.
KelBool StartConferenceWorker(AppLogic_ *logic, void **slot, const char *name, KelThreadFunc entry) {
    const KelInt app = AppLogicCategory();
    void *memory = KelAllocatorAllocate(logic->allocator, sizeof(ConferenceWorker_));
    if (memory == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        return false;
    }
    auto *worker = new (memory) ConferenceWorker_{logic, {}};
    // The middle of the platform's priority range: with limits of 1 and 99 this gives 50.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&worker->thread, name, priority, 0, entry, worker) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
        return false;
    }
    *slot = worker;
    // The slot is filled before the thread starts, so a worker that ends at once is already there
    // to be released. A failed start empties it again, or a later release would join a thread that
    // never ran.
    if (!KelThreadStart(&worker->thread)) {
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        *slot = nullptr;
        KelThreadDestruct(&worker->thread);
        KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
        return false;
    }
    return true;
}

// Blocks until the worker's function has returned. An empty slot is a no-op and the slot is
// emptied first, so the end event and AppLogicConferenceStop may both call this for one worker.
void ReleaseConferenceWorker(AppLogic_ *logic, void **slot) {
    auto *worker = static_cast<ConferenceWorker_ *>(*slot);
    if (worker == nullptr) {
        return;
    }
    *slot = nullptr;
    // The end event is queued while the worker still runs, so the join waits out its last lines
    // before the memory holding its thread and logic pointer is freed.
    KelThreadJoin(&worker->thread);
    KelThreadDestruct(&worker->thread);
    KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
}

// Queues a worker's end event; a refusal while the library runs is told to the user.
void SendWorkerEnd(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length) {
    // While the library is stopping a refused event stays silent: AppLogicConferenceStop releases
    // the slots itself and does not need the end event.
    if (!OnEvent(EVENT_SOURCE_INTERNAL, code, data, length, logic) && AppLogicLibraryStarted(logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    }
}

// The manager is told that the endpoint left (unless it never knew of the
// call: a direct join), then the call's bookkeeping ends.
void ReportLeftAndClear(AppLogic_ *logic) {
    // directJoin is read before the bookkeeping is cleared, so the report has to come first. A
    // failed report is only logged; the call ends locally all the same.
    AppEmcpEndpoint_ *endpoint = AppEmcpClientGetEndpoint(static_cast<AppEmcpClient_ *>(logic->emcpClient));
    if (!logic->directJoin && endpoint != nullptr && !AppEmcpEndpointReportLeave(endpoint)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "AppEmcpEndpointReportLeave() returned error");
    }
    ClearConferenceStatus(logic);
}

// The null item carries no meaning: a caller sets its flag first and then wakes, and the woken
// worker looks at the flags. The push's result is ignored.
void Wake(KelQueue *queue) { KelQueueTryPush(queue, nullptr); }

// The join worker's end of processing: 1100 carrying the cancel's code.
void JoinEndProcessing(AppLogic_ *logic) {
    const KelUint32 code = TALVO_CLIENT_IN_EVENT_CANCEL;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_PROCESSING, &code, sizeof code);
}

// Null both when the framework block is missing and when the block has no participant, so callers
// test one pointer before they leave or change state.
AppFramework_ *BlockWithParticipant(AppLogic_ *logic) {
    AppFramework_ *block = AppFrameworkOf(logic);
    return block != nullptr && block->participant != nullptr ? block : nullptr;
}

// ---- the participant's callbacks (on the framework's "Socket/Timer loop") ----

AppLogic_ *LogicOf(void *userData) { return static_cast<AppLogic_ *>(userData); }

// Runs on the loop's thread while the join worker waits in RunJoin. Outside APP_STATE_JOINING the
// callback is only logged, so a late answer does not push a wake that nobody waits for.
void OnJoinAck(KelAppParticipant *, void *userData) {
    AppLogic_ *logic = LogicOf(userData);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "got connect callback");
    if (logic->state.load() == APP_STATE_JOINING) {
        logic->joinAcked = true;
        Wake(&logic->joinQueue);
    }
}

void OnJoinNAck(KelAppParticipant *, void *userData) {
    AppLogic_ *logic = LogicOf(userData);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "got connect failed callback");
    if (logic->state.load() == APP_STATE_JOINING) {
        // The worker decides what a refusal means: a retry through the proxy when this attempt has
        // a retry timer, otherwise the end of the call.
        logic->joinRefused = true;
        Wake(&logic->joinQueue);
    }
}

// The join's retry timer (on the framework's loop): the direct attempt took
// too long, the worker retries through the proxy server.
void OnJoinTimerExpiry(KelTimer *, void *data) {
    AppLogic_ *logic = LogicOf(data);
    KEL_LOG_WARNING(AppLogicCategory(), "%s", "Join timeout happened");
    // Only the flag and the wake are set here. If an ack arrived as well, RunJoin tests joinAcked
    // first and the timeout is ignored.
    logic->joinTimedOut = true;
    Wake(&logic->joinQueue);
}

// One callback with three meanings, chosen by state: the end of a leave, the refusal of a join, or
// the loss of a running call. Only the last goes through the event queue, because in the other two
// a worker is already waiting.
void OnRemoteDisconnect(KelAppParticipant *, KelUint reason, void *userData) {
    AppLogic_ *logic = LogicOf(userData);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Got connection failed callback");
    const KelUint32 state = logic->state.load();
    // A router that drops the endpoint during a leave has done what was asked, so this counts as
    // the ack.
    if (state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY) {
        logic->leaveAcked = true;
        Wake(&logic->leaveQueue);
    } else if (state == APP_STATE_JOINING) {
        logic->joinRefused = true;
        Wake(&logic->joinQueue);
    } else {
        // The reason travels as a KelUint32, the size OnRouterDisconnect checks for and copies
        // out.
        const KelUint32 value = reason;
        if (!OnEvent(EVENT_SOURCE_CALLBACK, kRemoteDisconnectEvent, &value, sizeof value, logic) &&
            AppLogicLibraryStarted(logic)) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
        }
    }
}

void OnLeaveAck(KelAppParticipant *, void *userData) {
    AppLogic_ *logic = LogicOf(userData);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "got leave completed callback");
    const KelUint32 state = logic->state.load();
    if (state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY) {
        logic->leaveAcked = true;
        Wake(&logic->leaveQueue);
    }
}

// Registered with the participant but does nothing: a refer has no effect on the call.
void OnRefer(KelAppParticipant *, const char *, void *) {}

// While joining, failed connectivity counts as a refusal, so the proxy retry can follow. In a
// joined conference it asks for a leave and retry by an internal event; in other states it is only
// logged.
void OnRtpSessionConnectivityCheckFailed(KelAppParticipant *, KelUint, void *userData) {
    AppLogic_ *logic = LogicOf(userData);
    const KelUint32 state = logic->state.load();
    if (state == APP_STATE_JOINING) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "Got RTP session connectivity check failed callback while joining");
        logic->joinRefused = true;
        Wake(&logic->joinQueue);
        return;
    }
    KEL_LOG_INFO(AppLogicCategory(), "Got RTP session connectivity check failed callback is state %d",
                 static_cast<int>(state));
    if (state == APP_STATE_JOINED && !OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LEAVE_AND_RETRY, nullptr, 0,
                                              logic)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to send LEAVE and retry internal request");
    }
}

// ---- the join thread ----

// The join's progress out-event; false when the join is to stop.
bool UpdateProgress(AppLogic_ *logic) {
    // Read before sending, so a stopped join reports no further progress.
    if (logic->terminateJoin.load()) {
        return false;
    }
    // The retry is tested first: a rejoin reports REJOIN_PROGRESS even if the state reads
    // answering.
    const KelUint32 event = logic->joinRetry                             ? TALVO_CLIENT_OUT_EVENT_REJOIN_PROGRESS
                            : logic->state.load() == APP_STATE_ANSWERING ? TALVO_CLIENT_OUT_EVENT_CALL_PROGRESS
                                                                          : TALVO_CLIENT_OUT_EVENT_JOIN_PROGRESS;
    AppLogicSendOutEvent(logic, event, nullptr, 0);
    return true;
}

// Cancelled: the place is logged; the mark tells a user's cancel.
bool Cancelled(AppLogic_ *logic, const char *place, KelUint8 *userCancel) {
    // The hook runs before the flag is read, so a stop it raises is seen at this same checkpoint.
    if (logic->joinCheckHook != nullptr) {
        logic->joinCheckHook(logic, place, logic->joinCheckHookData);
    }
    // A checkpoint that passes also sends one progress event. A join that gets as far as
    // KelAppParticipantJoin() passes four of them: before and after the framework is set up, after
    // the media start and after the join request.
    if (UpdateProgress(logic)) {
        return false;
    }
    if (logic->cancelReason.load() != 0) {
        KEL_LOG_DEBUG(AppLogicCategory(), "got user cancel %s", place);
        *userCancel = 1;
    } else {
        KEL_LOG_DEBUG(AppLogicCategory(), "Call is cancelled %s", place);
    }
    return true;
}

// The silent counterpart of Cancelled: it tests the same flag but sends no progress and leaves the
// userCancel mark as it was.
bool Aborted(AppLogic_ *logic) {
    if (!logic->terminateJoin.load()) {
        return false;
    }
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Call is abnormally terminated");
    return true;
}

// The state reads APP_STATE_LEAVING while the media stops, so a disconnect callback in that time
// counts as a leave ack and is not posted as the loss of a call. The earlier state is put back
// because the event thread's handlers still expect the join's state.
void StopMediaOnFailedJoin(AppLogic_ *logic) {
    const KelUint32 previous = logic->state.load();
    logic->state = APP_STATE_LEAVING;
    StopMedia(logic);
    logic->state = previous;
}

// The chosen devices given to the call (the camera again only when the
// video preference changed since it was chosen), then capture and the
// renderer started, and the devices in use learned by the selection.
void StartMediaForJoin(AppLogic_ *logic, AppFramework_ *block) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_DEBUG(app, "%s", "StartMedia Entry");
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    const KelUint32 mic = ops != nullptr ? ops->selectMic(ops->data) : kAppFrameworkNoDevice;
    // Here 0 only means that a camera is there, since the value is merely compared with
    // kAppFrameworkNoDevice. A real selection runs only when the preference differs from the one
    // the block holds.
    KelUint32 camera = logic->cameraSelected ? 0 : kAppFrameworkNoDevice;
    if (logic->videoPreference != block->cameraPreference) {
        camera = AppFrameworkSelectCamera(logic);
    }
    const KelUint32 speaker = ops != nullptr ? ops->selectSpeaker(ops->data) : kAppFrameworkNoDevice;
    // One missing device is enough to ask the user to select, and the join goes on without it.
    // Without device ops, both mic and speaker count as missing.
    if (mic == kAppFrameworkNoDevice || camera == kAppFrameworkNoDevice || speaker == kAppFrameworkNoDevice) {
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    }
    // Capture needs both mutes off: with videoMuted false but serverVideoMuted true, the video
    // stays stopped. The microphone below follows the same rule.
    if (!logic->videoMuted.load() && !logic->serverVideoMuted.load()) {
        KelAppCapturerStartVideo(&block->capturer);
    }
    if (ops != nullptr && !logic->micMuted.load() && !logic->serverMicMuted.load()) {
        ops->startAudioCapture(ops->data);
    }
    KelAppRendererStart(&block->renderer);
    KEL_LOG_DEBUG(app, "%s", "   The renderer is started");
    // The devices of a conference are the ones the selection learns.
    if (!DeviceSelectionManagerInConference()) {
        KEL_LOG_DEBUG(app, "%s", "Failed to update device selection to device DB");
    }
    KEL_LOG_DEBUG(app, "%s", "StartMedia Exit");
}

// Binds a freshly created participant to the logic, the capturer and the renderer. It has to run
// after the participant is created and before StartMediaForJoin and the join request, so that
// media has a participant and no answer arrives without its callback.
void ConfigureParticipant(AppLogic_ *logic, AppFramework_ *block) {
    KelAppParticipant *p = &block->participant;
    KEL_LOG_DEBUG(AppLogicCategory(), "viaTalvoProxy = %s   viaWebProxy = %s",
                  block->transports.viaProxy ? "KEL_TRUE" : "KEL_FALSE",
                  block->transports.viaWebProxy ? "KEL_TRUE" : "KEL_FALSE");
    KelLocalParticipant *local = KelAppParticipantGetLocalParticipant(p);
    if (local != nullptr) {
        KelString uri;
        KelStringConstructDefault(&uri, logic->allocator);
        const KelUri *own = KelLocalParticipantGetUri(local);
        // A URI longer than the field is cut to fit. If there is none, the field keeps its content
        // and the participant is still announced below.
        if (own != nullptr && KelUriAsString(own, &uri)) {
            KelStrLCpy(logic->localParticipantUri, KelStringGetCStr(&uri), sizeof logic->localParticipantUri);
        }
        KelStringDestruct(&uri);
        AppLogicConferenceParticipantBuilt(logic, local, logic->localParticipantUri);
    }
    // Capturer and renderer belong to the block and outlive the participant, so they are attached
    // anew for each one, a proxy retry included.
    KelAppCapturerAttachParticipant_(&block->capturer, p);
    KelAppRendererAttachParticipant_(&block->renderer, p);
    KelAppParticipantRegisterConnectCallback(p, OnJoinAck);
    KelAppParticipantRegisterConnectFailedCallback(p, OnJoinNAck);
    KelAppParticipantRegisterRemoteDisconnectCallback(p, OnRemoteDisconnect);
    KelAppParticipantRegisterLeaveCompletedCallback(p, OnLeaveAck);
    KelAppParticipantRegisterReferCallback(p, OnRefer);
    KelAppParticipantRegisterRtpSessionConnectivityCheckFailedCallback(p, OnRtpSessionConnectivityCheckFailed);
    // The participant brings H.264 and G.711; a call's wideband audio and its
    // redundancy come from these.
    if (KelAppParticipantRegisterEncoderPlugIn(p, "RED", KelRedEncoderPlugInGetPlugIn(), nullptr) == nullptr ||
        KelAppParticipantRegisterDecoderPlugIn(p, "RED", KelRedDecoderPlugInGetPlugIn(), nullptr) == nullptr ||
        KelAppParticipantRegisterEncoderPlugIn(p, "SPEEX", KelSpeexEncoderPlugInGetPlugIn(), nullptr) == nullptr ||
        KelAppParticipantRegisterDecoderPlugIn(p, "SPEEX", KelSpeexDecoderPlugInGetPlugIn(), nullptr) == nullptr) {
        // The chain stops at the first plug-in that fails, so the ones after it are not registered
        // either. The join still goes on with the codecs the participant has.
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelAppParticipantRegisterEncoderPlugIn() returned error!");
    }
}

// How RunJoin ended. Good, Retry and Timeout leave the participant standing for the event thread
// to use or tear down; Bad and Silent share one end event and need no cleanup worker.
enum class JoinEnd { Good, Bad, Retry, Timeout, Silent };

// The proxy server a join goes through: empty address, directly.
struct JoinRoute {
    // Room for the longest accepted host, 128 characters, and its terminator.
    char proxyAddress[129];
    // A port printed as a number takes at most five digits, as in 65535, so it fits with its
    // terminator.
    char proxyPort[8];
    bool retryTimer;  // this direct attempt retries through the proxy when it fails or lasts
};

// Where each media router is its own proxy server, the router's host at the
// proxy port; else the proxy server of the manager connection. The proxy is
// used on a retry through it or when the user forces it; a direct join never
// uses one.
void ChooseJoinRoute(AppLogic_ *logic, JoinRoute *route) {
    const KelInt app = AppLogicCategory();
    // An empty address is the answer for every early way out: a direct join, an unusable router
    // address or no proxy known. Such a route has no retry timer either, as there is no proxy to
    // retry through.
    route->proxyAddress[0] = route->proxyPort[0] = '\0';
    route->retryTimer = false;
    if (logic->directJoin) {
        return;
    }
    if (LogicDistributedProxies(logic)) {
        KelUri router;
        if (KelUriConstructCStr(&router, logic->routerAddress, logic->allocator) == nullptr) {
            KEL_LOG_ERROR(app, "%s: %s", "GetCurrentTalvoRouterProxyAddress", "KelUriConstruct failed");
        } else {
            const char *host = KelUriGetHost(&router);
            // A host of 129 characters or more is refused rather than cut, since a cut name would
            // point to another host. The address stays empty and the join goes directly.
            if (host != nullptr && strlen(host) > 128) {
                KEL_LOG_ERROR(app, "GetCurrentTalvoRouterProxyAddress: Router hostname %s too long", host);
            } else if (host != nullptr) {
                KelStrLCpy(route->proxyAddress, host, sizeof route->proxyAddress);
                snprintf(route->proxyPort, sizeof route->proxyPort, "%u",
                         static_cast<unsigned>(AppLogicRouterProxyPort_()));
            }
            KelUriDestruct(&router);
        }
    } else {
        char reverseAddress[128], reversePort[8], address[128];
        KelUint32 kind = 0;
        // Only the address and port are used; the reverse address and the kind are filled in by
        // the call and dropped.
        GetCurrentTalvoManagerProxyAddress(logic, address, route->proxyPort, reverseAddress, reversePort, &kind);
        KelStrLCpy(route->proxyAddress, address, sizeof route->proxyAddress);
    }
    // With a proxy at hand, a retry or a forced proxy keeps it. Since retryTimer is still false
    // here, a proxied attempt that fails ends the join and does not start a third one.
    if (route->proxyAddress[0] == '\0' || logic->joinRetry || logic->joinForceProxy) {
        return;
    }
    // A first attempt goes directly; the retry through the proxy follows a
    // refusal or the join timer.
    route->proxyAddress[0] = route->proxyPort[0] = '\0';
    // For example, with proxy P known and joinRetry false, the first attempt has an empty address
    // and a timer. After a refusal the second comes with joinRetry true, returns above and goes
    // through P.
    route->retryTimer = true;
}

// The whole join on the worker's thread: choose the route, build the framework and participant,
// start media, send the request, then wait for an ack, a refusal, the timer or a cancel. A stop is
// checked between the steps, because each may take long. Once media runs, a Bad end has stopped it
// and destroyed the participant.
JoinEnd RunJoin(AppLogic_ *logic, KelUint8 *userCancel) {
    const KelInt app = AppLogicCategory();
    if (Aborted(logic)) {
        return JoinEnd::Silent;
    }
    // The user's device tests give their devices up to the call.
    AppLogicConferenceJoinStarting(logic);
    TalvoClientOutEventCalling_ progress;
    memset(&progress, 0, sizeof progress);
    progress.steps = kProgressSteps;
    KelUint32 progressEvent = TALVO_CLIENT_OUT_EVENT_JOINING;
    // The retry event carries no name; an answered call names the caller and an ordinary join
    // names the conference.
    if (logic->joinRetry) {
        progressEvent = TALVO_CLIENT_OUT_EVENT_PROXY_RETRY;
    } else if (logic->state.load() == APP_STATE_ANSWERING) {
        progressEvent = TALVO_CLIENT_OUT_EVENT_CALLING;
        KelStrLCpy(progress.name, logic->callerName, sizeof progress.name);
    } else {
        KelStrLCpy(progress.name, logic->conferenceId, sizeof progress.name);
    }
    AppLogicSendOutEvent(logic, progressEvent, &progress, sizeof progress);
    if (Aborted(logic)) {
        return JoinEnd::Silent;
    }
    JoinRoute route;
    ChooseJoinRoute(logic, &route);
    if (Cancelled(logic, "before CreateKelAppObj()", userCancel) || Aborted(logic)) {
        return JoinEnd::Bad;
    }
    bool built;
    {
        // The framework-start worker may be building the block right now.
        std::lock_guard<std::mutex> build(logic->frameworkBuildMutex);
        // An existing block is reused. The test is made under the lock, so a block finished by the
        // other worker while this one waited is found and not built twice.
        built = logic->appObjects != nullptr || CreateKelAppObj(logic);
    }
    if (!built) {
        KEL_LOG_ERROR(app, "%s", "CreateKelAppObj() returned error!");
        KEL_LOG_ERROR(app, "%s", "CreateKelAppParticipant() returned error!");
        return JoinEnd::Bad;
    }
    if (Aborted(logic)) {
        return JoinEnd::Bad;
    }
    AppFramework_ *block = AppFrameworkOf(logic);
    // A participant left over from an earlier attempt goes before a new one is created in the same
    // block.
    DestroyKelAppParticipant(logic);
    KEL_LOG_INFO(app, "Joining using ID %s with userID of %s and display name %s", logic->conferenceId,
                 logic->endpointId, logic->currentDisplayName);
    // Addresses are looked up only when none are stored, which spares later joins the lookup.
    if (AppLogicStoredAddressCount(logic) == 0) {
        RefreshStoredValidIpAddress(logic);
    }
    const KelUint32 lowPort = AppConfigurationGetMediaLowPort(&appConfig);
    const KelUint32 highPort = AppConfigurationGetMediaHighPort(&appConfig);
    // A secured account signals over TLS to the router and protects its media.
    const bool secured = block->secured;
    if (route.proxyAddress[0] == '\0') {
        const bool built =
            secured ? CreateSecureLocalParticipant(logic, logic->endpointId, logic->currentDisplayName, lowPort, highPort)
                    : CreateLocalParticipant(logic, logic->endpointId, logic->currentDisplayName, lowPort, highPort);
        if (!built) {
            KEL_LOG_ERROR(app, "%s",
                          secured ? "CreateSecureLocalParticipant() returned error!"
                                  : "CreateLocalParticipant() returned error!");
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_PARTICIPANT_FAILED);
            return JoinEnd::Bad;
        }
    } else {
        // A web proxy is only ever used on the way to the proxy server.
        AppWpadData_ query{};
        AppWpadWebProxyInfo_ webProxy{};
        // All three must hold: a configuration was collected, a web proxy was found, and its
        // access method is a proxy rather than direct access. The && chain skips discovery when
        // there is nothing to query with.
        const bool useWebProxy = AppLogicCollectWebProxyConfiguration(&query, &webProxy, route.proxyAddress) &&
                                 AppWpadGetWebProxy(&query, &webProxy, kAppWpadFindCacheThenDiscover) &&
                                 webProxy.accessMethod == kAppWpadAccessProxy;
        // A failed or partial lookup may leave fields filled in. Clearing them hands the create
        // call an empty web proxy.
        if (!useWebProxy) {
            explicit_bzero(&webProxy, sizeof webProxy);
        }
        const auto create = secured ? CreateSecureProxiedLocalParticipant : CreateLocalParticipantProxied;
        const bool built = create(logic, logic->endpointId, logic->currentDisplayName, lowPort, highPort,
                                  route.proxyAddress, route.proxyPort, webProxy.host, webProxy.port,
                                  webProxy.userName, webProxy.password);
        // Wiped whether or not the participant was created. Unlike a plain memset, explicit_bzero
        // is not dropped by the compiler when the buffer is not read again.
        explicit_bzero(webProxy.password, sizeof webProxy.password);
        if (!built) {
            KEL_LOG_ERROR(app, "%s",
                          secured ? "CreateSecureProxiedLocalParticipant() returned error!"
                                  : "CreateLocalParticipantProxied() returned error!");
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_PROXIED_PARTICIPANT_FAILED);
            return JoinEnd::Bad;
        }
    }

    ConfigureParticipant(logic, block);
    // The media has not started yet, so destroying the participant is enough here; the exits below
    // have to stop the media first.
    if (Aborted(logic) || Cancelled(logic, "after CreateKelAppObj()", userCancel)) {
        DestroyKelAppParticipant(logic);
        return JoinEnd::Bad;
    }
    StartMediaForJoin(logic, block);
    if (Cancelled(logic, "after StartMedia()", userCancel)) {
        StopMediaOnFailedJoin(logic);
        DestroyKelAppParticipant(logic);
        return JoinEnd::Bad;
    }
    // Reset before the timer and the join request can set them. A later reset could erase a fast
    // answer, and an earlier one could let a leftover of the previous attempt count as this one's.
    logic->joinAcked = false;
    logic->joinRefused = false;
    logic->joinTimedOut = false;
    void *stale = nullptr;
    // A wake left from an earlier join would end the wait below before the router has answered.
    KelQueueTryPop(&logic->joinQueue, &stale);
    // Destroyed on every way out of the worker (a stopped timer never fires
    // after its destruction returns).
    struct RetryTimer {
        // Lives on the worker's stack while the loop's thread may fire it, hence the destructor.
        // The built mark keeps it from destroying a timer that was never constructed.
        KelTimer timer{};
        bool built = false;
        ~RetryTimer() {
            if (built) {
                KelTimerDestruct(&timer);
            }
        }
    } retry;
    if (route.retryTimer) {
        KelUint32 seconds = AppConfigurationGetJoinRetryTimer(&appConfig);
        // A configured 10 seconds becomes 30 with this preference, as a slow link needs longer
        // before the direct attempt counts as failed.
        if (logic->videoPreference == kLimitedBandwidthPreference) {
            seconds *= 3;
        }
        // Built on the participant's own socket and timer loop, so its expiry runs on the same
        // loop as the callbacks.
        retry.built = KelTimerConstruct(&retry.timer, OnJoinTimerExpiry, logic,
                                        KelSocketTimerLoopGetTimerManager(KelAppParticipantGetSocketTimerLoop())) !=
                      nullptr;
        // The start is tried only on a constructed timer, and failed holds the text of the first
        // step that went wrong. Without its timer this attempt ends instead of running with no
        // time limit.
        const char *failed = !retry.built ? "KelTimerConstruct() returned error!"
                             : !KelTimerStart(&retry.timer, KelTimeSecs(seconds)) ? "KelTimerStart() returned KEL_FALSE!"
                                                                                  : nullptr;
        if (failed != nullptr) {
            KEL_LOG_ERROR(app, "%s", failed);
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_FAILED);
            StopMediaOnFailedJoin(logic);
            DestroyKelAppParticipant(logic);
            return JoinEnd::Bad;
        }
    }
    if (Aborted(logic)) {
        StopMediaOnFailedJoin(logic);
        DestroyKelAppParticipant(logic);
        return JoinEnd::Bad;
    }
    KelUri router;
    if (KelUriConstructCStr(&router, logic->routerAddress, logic->allocator) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelUriConstructCStr() returned error!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_FAILED);
        StopMediaOnFailedJoin(logic);
        DestroyKelAppParticipant(logic);
        return JoinEnd::Bad;
    }
    // A router address without a conference (a direct join names only the
    // router's host and port) carries the conference as its user: the
    // router admits by it.
    const char *user = KelUriGetName(&router);
    if ((user == nullptr || user[0] == '\0') && logic->conferenceId[0] != '\0') {
        KelUriSetName(&router, logic->conferenceId);
    }
    KEL_LOG_INFO(app, "%s", "joining conference at selected TalvoRouter");
    bool sent = true;
    // A request that fails at once is treated like a refusal: the wait below is skipped, since no
    // callback is due, and the proxy retry is still possible. sent records that there is nothing
    // to leave.
    if (!KelAppParticipantJoin(&block->participant, &router)) {
        KEL_LOG_WARNING(app, "%s", "KelAppParticipantJoin failed");
        logic->joinRefused = true;
        sent = false;
    }
    KelUriDestruct(&router);
    KEL_LOG_DEBUG(app, "%s", "returned from KelAppParticipantJoin()");
    bool cancelTold = false;
    // The shared way out after the request: leave only if it was sent, stop the media, then
    // destroy the participant. The leave comes first because it needs the participant.
    auto leaveAndEnd = [&] {
        if (sent) {
            KelAppParticipantLeave(&block->participant);
        }
        StopMediaOnFailedJoin(logic);
        DestroyKelAppParticipant(logic);
        return JoinEnd::Bad;
    };
    if (Aborted(logic)) {
        return leaveAndEnd();
    }
    // A stop noticed here does not return yet. The user interface is told at once, and cancelTold
    // keeps the later test from telling it again; the leave follows after the wait.
    if (Cancelled(logic, "after KelAppParticipantJoin()", userCancel)) {
        JoinEndProcessing(logic);
        cancelTold = true;
    }
    // A refusal may already have come in from a callback during the checks above, and then there
    // is nothing left to wait for.
    if (!logic->joinRefused.load()) {
        void *item = nullptr;
        // One wake ends the wait, whoever sent it: the ack, the refusal, the timer or a stop. Any
        // other result means that the queue itself was stopped.
        if (KelQueuePop(&logic->joinQueue, &item) != KEL_QUEUE_POP_OK) {
            KEL_LOG_ERROR(app, "%s", "past KelQueuePop(), queue stopped prematurely!");
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_FAILED);
            return leaveAndEnd();
        }
    }
    // Tested before the refusal and the timeout, so an ack that arrives together with the timer
    // still wins. A stop beats the ack: the call is then left again.
    if (logic->joinAcked.load() && !logic->terminateJoin.load()) {
        return JoinEnd::Good;
    }
    // Covers a cancel that arrived during the wait, after the last checkpoint, so the user still
    // gets the end of processing.
    if (!cancelTold && logic->terminateJoin.load() && logic->cancelReason.load() != 0) {
        *userCancel = 1;
        JoinEndProcessing(logic);
    }
    if (*userCancel != 0) {
        KEL_LOG_WARNING(app, "%s", "Call request is cancelled by user.");
    } else if (logic->terminateJoin.load()) {
        // retry.built is true only for a direct attempt with a proxy in reserve. Nothing is torn
        // down here: EndJoin starts a cleanup that stops the media, and the participant is
        // destroyed when it ends.
        KEL_LOG_WARNING(app, "%s", "EMCP leave event or user signed out.");
    } else if (logic->joinRefused.load() && retry.built && !logic->terminateJoin.load()) {
        return JoinEnd::Retry;  // the event thread cleans up and retries through the proxy
    } else if (logic->joinRefused.load()) {
        KEL_LOG_WARNING(app, "%s", "JoinNAck() called!");
        // The final refusal, with no proxy attempt to follow: the end reason is set before the
        // call is torn down.
        SetConferenceEndReason(logic, 38);
    } else if (logic->joinTimedOut.load()) {
        // The router has not answered but may still hold the request, so unlike a refusal this
        // path goes through a leave first.
        return JoinEnd::Timeout;  // the event thread leaves and retries through the proxy
    } else {
        KEL_LOG_ERROR(app, "%s", "past KelQueuePop(), no callbacks!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_FAILED);
    }
    return leaveAndEnd();
}

// Turns RunJoin's result into the one end event that lets the event thread release this worker.
// The event's single byte is the userCancel mark.
KelInt32 JoinThreadEntry(KelThread *, void *data) {
    AppLogic_ *logic = static_cast<ConferenceWorker_ *>(data)->logic;
    KelUint8 userCancel = 0;
    switch (RunJoin(logic, &userCancel)) {
    case JoinEnd::Good:
        SendWorkerEnd(logic, APP_INTERNALEVENT_JOINTHREADEND_GOOD, &userCancel, sizeof userCancel);
        break;
    case JoinEnd::Retry:
        SendWorkerEnd(logic, APP_INTERNALEVENT_JOINTHREADEND_RETRY, &userCancel, sizeof userCancel);
        break;
    case JoinEnd::Timeout:
        SendWorkerEnd(logic, APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT, &userCancel, sizeof userCancel);
        break;
    case JoinEnd::Bad:
        SendWorkerEnd(logic, APP_INTERNALEVENT_JOINTHREADEND_BAD, &userCancel, sizeof userCancel);
        JoinEndProcessing(logic);
        break;
    case JoinEnd::Silent:
        // Nothing was built: the event thread still joins the thread.
        SendWorkerEnd(logic, APP_INTERNALEVENT_JOINTHREADEND_BAD, &userCancel, sizeof userCancel);
        JoinEndProcessing(logic);
        break;
    }
    return 0;
}

// ---- leave and cleanup threads ----

void OnLeaveTimerExpiry(KelTimer *, void *userData) {
    AppLogic_ *logic = LogicOf(userData);
    // The leave worker recognises a timeout by leaveAcked still being false when it wakes.
    logic->leaveTimedOut = true;
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Leave timer expired");
    Wake(&logic->leaveQueue);
}

// Stops the media, sends the leave and, if leaveWaitsForAck is set, waits for the ack or the
// timer. A failure on the way does not end the thread early: the end event is sent anyway, as
// cleanup starts from it.
KelInt32 LeaveThreadEntry(KelThread *, void *data) {
    AppLogic_ *logic = static_cast<ConferenceWorker_ *>(data)->logic;
    const KelInt app = AppLogicCategory();
    StopMedia(logic);
    // Cleared before the leave is sent, so an ack of this leave cannot be wiped out.
    logic->leaveAcked = false;
    logic->leaveTimedOut = false;
    AppFramework_ *block = BlockWithParticipant(logic);
    KelTimer timer;
    bool timerBuilt = false;
    // Read once, so the timer and the wait below follow the same choice. It is false for a retry
    // after a timeout, where the router has already failed to answer.
    const bool waits = logic->leaveWaitsForAck.load();
    if (waits) {
        timerBuilt = KelTimerConstruct(&timer, OnLeaveTimerExpiry, logic,
                                       KelSocketTimerLoopGetTimerManager(KelAppParticipantGetSocketTimerLoop())) !=
                     nullptr;
        if (!timerBuilt) {
            KEL_LOG_ERROR(app, "%s", "KelTimerConstruct() returned error!");
        } else if (!KelTimerStart(&timer, AppLogicGetTimings()->leaveWait)) {
            KEL_LOG_ERROR(app, "%s", "KelTimerStart() returned KEL_FALSE!");
        }
    }
    KEL_LOG_INFO(app, "%s", "Leaving conference");
    const bool left = block != nullptr && KelAppParticipantLeave(&block->participant);
    KEL_LOG_INFO(app, "%s", "returned from KelAppParticipantLeave()");
    // A leave that was not sent gets no ack, so the wait is skipped and cleanup can start at once.
    if (waits && left) {
        void *item = nullptr;
        if (KelQueuePop(&logic->leaveQueue, &item) != KEL_QUEUE_POP_OK) {
            KEL_LOG_ERROR(app, "%s", "past KelQueuePop(), queue stopped prematurely!");
        } else if (!logic->leaveAcked.load()) {
            KEL_LOG_WARNING(app, "%s", "past KelQueuePop(), no callback");
        }
    }
    // The timer is a local of this function, so it has to be gone from the loop before the
    // function returns.
    if (timerBuilt) {
        KelTimerDestruct(&timer);
    }
    SendWorkerEnd(logic, APP_INTERNALEVENT_LEAVETHREADEND, nullptr, 0);
    return 0;
}

// Only the media is stopped on this thread. The participant is destroyed in OnCleanupThreadEnd on
// the event thread, once this worker has been joined.
KelInt32 CleanupThreadEntry(KelThread *, void *data) {
    AppLogic_ *logic = static_cast<ConferenceWorker_ *>(data)->logic;
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Cleaning up conference");
    StopMedia(logic);
    SendWorkerEnd(logic, APP_INTERNALEVENT_CLEANUPTHREADEND, nullptr, 0);
    return 0;
}

// Takes out a leftover wake first, which would otherwise end the new worker's wait before its ack.
// Callers set the state and leaveWaitsForAck beforehand, because the worker and the callbacks read
// them.
KelBool StartLeave(AppLogic_ *logic) {
    void *stale = nullptr;
    KelQueueTryPop(&logic->leaveQueue, &stale);
    return StartConferenceWorker(logic, &logic->leaveThread, "AppLogicLeaveThread", LeaveThreadEntry);
}

// The common end when a step cannot go on. A null text only leaves out the log line; the user
// message and the return to idle happen either way.
void FailToIdle(AppLogic_ *logic, const char *text) {
    if (text != nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", text);
    }
    AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_PARTICIPANT_FAILED);
    ReportLeftAndClear(logic);
}

// ---- the event thread's handlers ----

void OnJoinThreadEnd(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    // The worker is gone before anything else happens, and joinRunning is cleared so that a later
    // StartJoin for the retry is not taken for a duplicate.
    ReleaseConferenceWorker(logic, &logic->joinThread);
    logic->joinRunning = false;
    // Missing or empty data reads as no user cancel.
    const bool userCancel = event->data != nullptr && event->length >= 1 &&
                            static_cast<const KelUint8 *>(event->data)[0] != 0;
    switch (event->code) {
    case APP_INTERNALEVENT_JOINTHREADEND_GOOD:
        if (userCancel) {
            EndJoin(logic, true, false);
        } else if (BlockWithParticipant(logic) != nullptr && logic->state.load() == APP_STATE_JOINING) {
            // The state changes before the hooks and the out-event below, so whoever they reach
            // finds the conference already joined. It also makes a later disconnect callback count
            // as the loss of a call.
            UpdateState(logic, APP_STATE_JOINED);
            KEL_LOG_INFO(app, "%s", "Now in conference");
            AppLogicConferenceJoined(logic);
            // A lecture command that came in before the conference was joined is carried out now;
            // 3 means that none is pending.
            if (logic->lectureMode && logic->lecturePendingCommand != 3) {
                KEL_LOG_INFO(app, "Pending lecture mode command found :  (%d)",
                             static_cast<int>(logic->lecturePendingCommand));
                const KelUint32 command = logic->lecturePendingCommand;
                LogicSetLectureModeViews(logic, &command);
            } else {
                KEL_LOG_INFO(app, "%s", "No pending lecture mode command");
            }
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, nullptr, 0);
        } else {
            // The join succeeded, but the participant is gone or the state has moved on, so the
            // call is reported as failed and cleared.
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_FAILED);
            ReportLeftAndClear(logic);
        }
        break;
    case APP_INTERNALEVENT_JOINTHREADEND_BAD:
        JoinBad(logic);
        break;
    case APP_INTERNALEVENT_JOINTHREADEND_RETRY:
    case APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT:
        // A cancel may arrive after the worker chose to retry but before this event is handled;
        // terminateJoin catches it, and no second attempt starts.
        if (userCancel || logic->terminateJoin.load()) {
            JoinBad(logic);
        } else {
            EndJoin(logic, event->code == APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT, true);
        }
        break;
    default:
        break;
    }
    // Cleared last, because the retry cases above still read it.
    logic->terminateJoin = false;
}

// Passes the call on from leaving to cleanup and keeps the retry variant: LEAVING becomes CLEANUP
// and LEAVING_RETRY becomes CLEANUP_RETRY. Any other state, or a missing participant, ends in
// idle.
void OnLeaveThreadEnd(AppLogic_ *logic) {
    ReleaseConferenceWorker(logic, &logic->leaveThread);
    const KelUint32 state = logic->state.load();
    if (BlockWithParticipant(logic) == nullptr ||
        (state != APP_STATE_LEAVING && state != APP_STATE_LEAVING_RETRY)) {
        FailToIdle(logic, nullptr);
        return;
    }
    UpdateState(logic, state == APP_STATE_LEAVING ? APP_STATE_CLEANUP : APP_STATE_CLEANUP_RETRY);
    if (!StartCleanup(logic)) {
        FailToIdle(logic, "StartCleanup() returned error!");
    }
}

// Destroys the participant, or the whole framework block when its release was put off until the
// call ended, then finishes the call or starts the second join. The worker is joined first, as its
// StopMedia uses the same block.
void OnCleanupThreadEnd(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    ReleaseConferenceWorker(logic, &logic->cleanupThread);
    if (logic->releaseFrameworkAfterCall) {
        KEL_LOG_INFO(app, "%s", "Executing DestroyKelAppObj()");
        DestroyKelAppObj(logic);
        KEL_LOG_INFO(app, "%s", "returned from DestroyKelAppObj()");
    } else {
        KEL_LOG_INFO(app, "%s", "Executing DestroyKelAppParticipant()");
        DestroyKelAppParticipant(logic);
        KEL_LOG_INFO(app, "%s", "returned from DestroyKelAppParticipant()");
    }
    switch (logic->state.load()) {
    case APP_STATE_CLEANUP:
        // The end reason, when one is pending, travels with its own 1201.
        if (logic->conferenceEndReason == TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON) {
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED, nullptr, 0);
        }
        ReportLeftAndClear(logic);
        break;
    case APP_STATE_CLEANUP_RETRY:
        // The state returns to JOINING before the worker starts, since the ack and refusal
        // callbacks act only in that state. joinRetry makes ChooseJoinRoute keep the proxy.
        UpdateState(logic, APP_STATE_JOINING);
        logic->joinRetry = true;
        if (!StartJoin(logic)) {
            FailToIdle(logic, "StartJoin() returned error!");
        }
        break;
    default:
        FailToIdle(logic, nullptr);
        break;
    }
}

// The router has already dropped the endpoint, so the call goes straight to cleanup without a
// leave. Only a joined call is handled: a second disconnect finds the state at CLEANUP and is
// ignored.
void OnRouterDisconnect(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received APP_CALLBACKEVENT_REMOTEDISCONNECT");
    KEL_LOG_INFO(app, "%s", "Disconnected from TalvoRouter");
    if (BlockWithParticipant(logic) == nullptr || logic->state.load() != APP_STATE_JOINED) {
        return;
    }
    KelUint32 reason = 0;
    if (event->data == nullptr || event->length < sizeof reason) {
        KEL_LOG_WARNING(app, "%s", "Router disconnect without its reason");
    } else {
        memcpy(&reason, event->data, sizeof reason);
    }
    // Examples: reason 2 gives 78, reason 0 gives 39 in a point-to-point call and 80 otherwise,
    // and reason 5 keeps 80. An event without a readable reason counts as reason 0.
    KelUint32 endReason = 80;
    if (reason == 1 || reason == 2) {
        KEL_LOG_ERROR(app, "%s", "Connection to server lost");
        endReason = 78;
    } else if (reason == 0) {
        KEL_LOG_INFO(app, "%s", "Disconnected by server");
        endReason = logic->pointToPoint ? 39 : 80;
    } else {
        KEL_LOG_ERROR(app, "%s", "Disconnected");
    }
    SetConferenceEndReason(logic, endReason);
    UpdateState(logic, APP_STATE_CLEANUP);
    logic->calledUser[0] = '\0';
    logic->conferenceId[0] = '\0';
    logic->remoteDisplayName[0] = '\0';
    if (!StartCleanup(logic)) {
        FailToIdle(logic, "StartCleanup() returned error!");
    }
}

}  // namespace

// True also when a join is already running: the running one continues and no second worker takes
// its slot.
KelBool StartJoin(AppLogic_ *logic) {
    if (logic->joinRunning.load()) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "join thread already started!");
        return true;
    }
    logic->terminateJoin = false;
    // Set before the thread starts and taken back if the start fails, or later joins would be
    // refused as duplicates.
    logic->joinRunning = true;
    if (!StartConferenceWorker(logic, &logic->joinThread, "AppLogicJoinThread", JoinThreadEntry)) {
        logic->joinRunning = false;
        return false;
    }
    return true;
}

// Chooses the way out of a join that has a participant. A timeout (leave and retry) goes to
// LEAVING_RETRY, a refusal (retry only) to CLEANUP_RETRY, and a user's cancel (leave only) to
// LEAVING. If the state does not fit or the worker fails to start, the call ends in idle.
void EndJoin(AppLogic_ *logic, KelBool leave, KelBool retry) {
    if (BlockWithParticipant(logic) != nullptr && logic->state.load() == APP_STATE_JOINING) {
        if (leave) {
            void *stale = nullptr;
            KelQueueTryPop(&logic->joinQueue, &stale);
            UpdateState(logic, retry ? APP_STATE_LEAVING_RETRY : APP_STATE_LEAVING);
            // A retry does not wait for the ack, so the proxy attempt is not held up by a router
            // that is not answering; a plain leave waits for it.
            logic->leaveWaitsForAck = !retry;
            if (StartLeave(logic)) {
                return;
            }
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "StartLeave() returned error!");
        } else {
            UpdateState(logic, retry ? APP_STATE_CLEANUP_RETRY : APP_STATE_CLEANUP);
            if (StartCleanup(logic)) {
                return;
            }
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "StartCleanup() returned error!");
        }
    }
    FailToIdle(logic, nullptr);
}

// For joins that end without a leave or cleanup worker. The failure message goes out only when the
// state is no longer JOINING; the bookkeeping is cleared in both cases.
void JoinBad(AppLogic_ *logic) {
    if (logic->state.load() != APP_STATE_JOINING) {
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_FAILED);
    }
    ReportLeftAndClear(logic);
}

KelBool StartCleanup(AppLogic_ *logic) {
    return StartConferenceWorker(logic, &logic->cleanupThread, "AppLogicCleanupThread", CleanupThreadEntry);
}

// Ends a joined conference; in any other state or without a participant it does nothing, so a
// repeated call is harmless. The rest follows from the leave and cleanup workers' end events.
void Leave(AppLogic_ *logic) {
    if (BlockWithParticipant(logic) == nullptr || logic->state.load() != APP_STATE_JOINED) {
        return;
    }
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Leave called. Leaving conference");
    UpdateState(logic, APP_STATE_LEAVING);
    // These names can go because this path does not lead to a retry. EndJoin keeps conferenceId,
    // which RunJoin reads again for the second attempt.
    logic->calledUser[0] = '\0';
    logic->conferenceId[0] = '\0';
    logic->remoteDisplayName[0] = '\0';
    logic->leaveWaitsForAck = true;
    if (!StartLeave(logic)) {
        FailToIdle(logic, "StartLeave() returned error!");
    }
}

// Runs on the join, leave and cleanup workers. A call that is left passes here twice, first in the
// leave worker and then in the cleanup worker, so each step has to bear being repeated on stopped
// media.
void StopMedia(AppLogic_ *logic) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return;
    }
    KelAppCapturerStopVideo(&block->capturer);
    KelAppCapturerStopAudio(&block->capturer, false);
    // The user's shares end with the call: a screen or window left running
    // would go on capturing for a participant that is gone.
    AppLogicReleaseApplicationSource(logic);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Stopping share");
    KelAppCapturerStopScreenShare(&block->capturer);
    KelAppCapturerStopWindowShare(&block->capturer);
    AppLogicScreenShareStopped();
    logic->localShare = false;
    KelAppRendererStop(&block->renderer);
}

// False tells the caller that the code belongs to another stage. The four join ends share one
// handler, which tells them apart by code.
KelBool AppLogicConferenceInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    switch (event->code) {
    case APP_INTERNALEVENT_JOINTHREADEND_GOOD:
    case APP_INTERNALEVENT_JOINTHREADEND_BAD:
    case APP_INTERNALEVENT_JOINTHREADEND_RETRY:
    case APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT:
        OnJoinThreadEnd(logic, event);
        return true;
    case APP_INTERNALEVENT_LEAVETHREADEND:
        OnLeaveThreadEnd(logic);
        return true;
    case APP_INTERNALEVENT_CLEANUPTHREADEND:
        OnCleanupThreadEnd(logic);
        return true;
    default:
        return false;
    }
}

KelBool AppLogicConferenceCallbackEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    if (event->code != kRemoteDisconnectEvent) {
        return false;
    }
    OnRouterDisconnect(logic, event);
    return true;
}

// Ends whatever worker is running and blocks until it has returned. The flag is set before the
// wakes, so a join worker that wakes sees the stop. The cleanup worker gets no wake because it
// does not wait on a queue.
void AppLogicConferenceStop(AppLogic_ *logic) {
    // A join waiting for the router ends at its next check.
    logic->terminateJoin = true;
    Wake(&logic->joinQueue);
    Wake(&logic->leaveQueue);
    ReleaseConferenceWorker(logic, &logic->joinThread);
    logic->joinRunning = false;
    ReleaseConferenceWorker(logic, &logic->leaveThread);
    ReleaseConferenceWorker(logic, &logic->cleanupThread);
    logic->terminateJoin = false;
    // The framework stops last, since the workers use its block until they are joined.
    AppLogicFrameworkStop(logic);
}
