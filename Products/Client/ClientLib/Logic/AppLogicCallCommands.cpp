#include "Products/Client/ClientLib/Logic/AppLogicCallCommands.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"

namespace {

// Join commands put off while an earlier call is left or cleaned up, in a row.
std::atomic<KelInt32> joinRetryCount{0};
constexpr KelInt32 kJoinRetryLimit = 61;
constexpr KelUint32 kCallingRounds = 35;
// Seconds an outgoing call's portal request waits for the manager's calling notification.
constexpr KelUint32 kWaitCallingRounds = 30;

// A worker thread of a call: runs while its flag is set; joined and freed on
// the event thread (by its end event, or at stop).
struct CallWorker_ {
    AppLogic_ *logic;
    KelThread thread;
    std::atomic<bool> running;
    KelUint32 number;  // carried by its end event: a worker replaced since then is not acted on
    KelUint32 rounds;  // its own copy of what it counts down
};
std::atomic<KelUint32> callWorkerNumber{1};

// The end event's data: the worker's number, then any data of its own.
struct WorkerEnd_ {
    KelUint32 number;
    KelUint8 flag;
};

bool IsCurrentWorker(void *slot, const AppLogicEvent_ *event) {
    WorkerEnd_ end{};
    if (slot == nullptr || event->data == nullptr || event->length != sizeof end) {
        return false;
    }
    memcpy(&end, event->data, sizeof end);
    return static_cast<CallWorker_ *>(slot)->number == end.number;
}

AppEmcpEndpoint_ *EndpointOf(AppLogic_ *logic) {
    return AppEmcpClientGetEndpoint(static_cast<AppEmcpClient_ *>(logic->emcpClient));
}

const char *CommandText(const KelString *s) { return s != nullptr ? KelStringGetCStr(s) : ""; }

void ReleaseWorker(AppLogic_ *logic, void **slot) {
    auto *worker = static_cast<CallWorker_ *>(*slot);
    if (worker == nullptr) {
        return;
    }
    *slot = nullptr;
    worker->running = false;
    KelThreadJoin(&worker->thread);
    KelThreadDestruct(&worker->thread);
    worker->~CallWorker_();
    KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
}

void ClearWorkerFlag(void *slot) {
    if (slot != nullptr) {
        static_cast<CallWorker_ *>(slot)->running = false;
    }
}

KelBool StartWorker(AppLogic_ *logic, void **slot, const char *name, KelThreadFunc entry, KelUint32 rounds = 0) {
    const KelInt app = AppLogicCategory();
    ReleaseWorker(logic, slot);
    void *memory = KelAllocatorAllocate(logic->allocator, sizeof(CallWorker_));
    if (memory == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        return false;
    }
    auto *worker = new (memory) CallWorker_{logic, {}, {true}, callWorkerNumber.fetch_add(1), rounds};
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&worker->thread, name, priority, 0, entry, worker) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        worker->~CallWorker_();
        KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
        return false;
    }
    if (!KelThreadStart(&worker->thread)) {
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        KelThreadDestruct(&worker->thread);
        worker->~CallWorker_();
        KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
        return false;
    }
    *slot = worker;
    return true;
}

// Queues a worker's end event (a failure is told to the user).
void WorkerSendEvent(CallWorker_ *worker, KelUint32 code, KelUint8 flag = 0) {
    AppLogic_ *logic = worker->logic;
    if (!AppLogicLibraryStarted(logic)) {
        return;
    }
    const WorkerEnd_ end{worker->number, flag};
    if (!OnEvent(EVENT_SOURCE_INTERNAL, code, &end, sizeof end, logic) && AppLogicLibraryStarted(logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    }
}

// Sleeps the worker's rounds of a ring second each; false as soon as the
// worker is stopped, the logic stops or the call leaves state.
bool RingRoundsPass(CallWorker_ *worker, AppLogic_ *logic, KelUint32 state) {
    for (KelUint32 left = worker->rounds; left > 0; --left) {
        KelThreadSleep(AppLogicGetTimings()->ringSecond);
        if (!worker->running.load() || logic->state.load() != state || !logic->started.load()) {
            return false;
        }
    }
    return true;
}

KelInt32 AnsweringThreadEntry(KelThread *, void *data) {
    auto *worker = static_cast<CallWorker_ *>(data);
    AppLogic_ *logic = worker->logic;
    if (logic == nullptr || !RingRoundsPass(worker, logic, APP_STATE_ANSWERING)) {
        return 0;
    }
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL, nullptr, 0);
    WorkerSendEvent(worker, APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT);
    return 0;
}

KelInt32 CallingThreadEntry(KelThread *, void *data) {
    auto *worker = static_cast<CallWorker_ *>(data);
    AppLogic_ *logic = worker->logic;
    if (logic == nullptr) {
        return 0;
    }
    for (KelUint32 round = 0; round < kCallingRounds; ++round) {
        if (!worker->running.load() || logic->state.load() != APP_STATE_CALLING || !logic->started.load()) {
            break;
        }
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CALL_PROGRESS, nullptr, 0);
        KelThreadSleep(AppLogicGetTimings()->ringSecond);
    }
    if (!logic->started.load()) {
        return 0;
    }
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_CALLING, nullptr, 0);
    WorkerSendEvent(worker, APP_INTERNALEVENT_CALLINGTHREADEND);
    return 0;
}

// Waits for the manager's calling notification of an outgoing call the
// portal was asked for; gives the call up when it does not come in time.
KelInt32 WaitCallingThreadEntry(KelThread *, void *data) {
    auto *worker = static_cast<CallWorker_ *>(data);
    AppLogic_ *logic = worker->logic;
    if (logic == nullptr || !RingRoundsPass(worker, logic, APP_STATE_WAIT_CALLING)) {
        return 0;
    }
    WorkerSendEvent(worker, APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT);
    return 0;
}

void ReportLeft(AppLogic_ *logic) {
    if (!AppEmcpEndpointReportLeave(EndpointOf(logic))) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "AppEmcpEndpointReportLeave() returned error");
    }
}

// Puts a command back on the queue after the pause; false when it could not be.
bool Requeue(AppLogic_ *logic, KelUint32 code, void *record) {
    KelThreadSleep(AppLogicGetTimings()->requeueWait);
    if (OnEvent(EVENT_SOURCE_EMCP, code, &record, sizeof record, logic)) {
        return true;
    }
    KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
    if (AppLogicLibraryStarted(logic)) {
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    }
    return false;
}

void OnInvite(AppLogic_ *logic, AppEmcpEndpointInviteRequest_ *request) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received an invite to a point-to-point call");
    const KelUint32 state = logic->state.load();
    if (state == APP_STATE_LEAVING || state == APP_STATE_CLEANUP) {
        if (!Requeue(logic, kAppEmcpEventInvite, request)) {
            AppLogicCloseEmcpRequest(logic, kAppEmcpEventInvite, request);
        }
        return;
    }
    if (state != APP_STATE_IDLE) {
        if (!AppEmcpEndpointReportAnswer(EndpointOf(logic), kAppEmcpRingBusy)) {
            KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointReportAnswer() returned error");
        }
        // Answered: the request is done with.
        AppLogicCloseEmcpRequest(logic, kAppEmcpEventInvite, request);
        return;
    }
    UpdateState(logic, APP_STATE_ANSWERING);
    const KelString *from = AppEmcpEndpointGetInviteFrom(request);
    if (from != nullptr && from->length > 0) {
        const char *text = KelStringGetCStr(from);
        const char *name = text;
        if (strncmp(text, "Conf:", 5) == 0) {
            logic->pointToPoint = false;
            name = text + 5;
        } else if (strncmp(text, "Call:", 5) == 0) {
            logic->pointToPoint = true;
            name = text + 5;
        } else {
            KEL_LOG_WARNING(app, "%s", "Invite source without qualifier. Assuming point-to-point call");
            logic->pointToPoint = true;
        }
        while (*name == ' ' || *name == '\t') {
            ++name;
        }
        AppLogicSetCallText(logic, logic->callerName, name, sizeof logic->callerName);
    }
    logic->answerWait = AppConfigurationAutoAnswerEnabled(&appConfig) ? 0 : AppEmcpEndpointGetInviteAnswerWait(request);
    if (!AppEmcpEndpointInviteClose(EndpointOf(logic), request)) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointInviteClose() returned error");
        return;
    }
    logic->callType = 2;
    KelStrLCpy(logic->remoteDisplayName, logic->callerName, sizeof logic->remoteDisplayName);
    TalvoClientOutEventIncomingCall_ out;
    memset(&out, 0, sizeof out);
    KelStrLCpy(out.caller, logic->callerName, sizeof out.caller);
    out.directCall = logic->pointToPoint;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_INCOMING_CALL, &out, sizeof out);
    if (logic->answerWait != 0 &&
        !StartWorker(logic, &logic->answeringThread, "AppLogicAnsweringThread", AnsweringThreadEntry,
                     logic->answerWait)) {
        logic->answerWait = 0;
        KEL_LOG_ERROR(app, "%s", "StartAnswer() returned error!");
    }
}

void OnCalling(AppLogic_ *logic, AppEmcpEndpointCallingRequest_ *request) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received a calling indication");
    const KelUint32 state = logic->state.load();
    if (state == APP_STATE_JOINED) {
        KEL_LOG_INFO(app, "%s", "Calling while in state APP_STATE_JOINED - no other action allowed");
    } else if (state == APP_STATE_JOINING) {
        KEL_LOG_INFO(app, "%s", "Received EMCP calling request in state APP_STATE_JOINING - no other action allowed");
    } else if (state == APP_STATE_WAIT_CALLING) {
        ReleaseWorker(logic, &logic->waitCallingThread);
        KelStrLCpy(logic->calledUser, CommandText(AppEmcpEndpointGetCallingToUser(request)), sizeof logic->calledUser);
        TalvoClientOutEventCalling_ out;
        memset(&out, 0, sizeof out);
        out.steps = 31;
        KelStrLCpy(out.name, logic->calledUser, sizeof out.name);
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CALLING, &out, sizeof out);
        KEL_LOG_INFO(app, "%s", "EMCP Calling - Beginning to start progress indicator");
        logic->pointToPoint = true;
        UpdateState(logic, APP_STATE_CALLING);
        logic->callType = 1;
        KelStrLCpy(logic->remoteDisplayName, logic->calledUser, sizeof logic->remoteDisplayName);
        if (!StartWorker(logic, &logic->callingThread, "AppLogicCallingThread", CallingThreadEntry)) {
            ClearConferenceStatus(logic);
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_CALLING, nullptr, 0);
        }
    } else {
        KEL_LOG_WARNING(app, "Calling indication in state %s: no action taken", AppStateName(state));
    }
    if (!AppEmcpEndpointCallingClose(EndpointOf(logic), request)) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointCallingResponse() returned error");
    }
}

void OnReject(AppLogic_ *logic, AppEmcpEndpointRejectRequest_ *request) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received a call rejected indication");
    const KelUint32 reason = AppEmcpEndpointGetRejectReason(request);
    if (!AppEmcpEndpointRejectClose(EndpointOf(logic), request)) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointRejectClose() returned error");
        return;
    }
    const KelUint32 state = logic->state.load();
    if (state == APP_STATE_CALLING) {
        ReportLeft(logic);
        ClearWorkerFlag(logic->callingThread);
        if (reason == 3) {
            KEL_LOG_INFO(app, "Initiated call to <%s> was declined", logic->calledUser);
            SetConferenceEndReason(logic, 47);
        } else if (reason == 2) {
            KEL_LOG_INFO(app, "Initiated call to <%s> was not answered", logic->calledUser);
            SetConferenceEndReason(logic, 37);
        } else {
            KEL_LOG_INFO(app, "Initiated call to <%s> failed", logic->calledUser);
            SetConferenceEndReason(logic, 32);
        }
        TalvoClientOutEventUserMessage_ message;
        memset(&message, 0, sizeof message);
        message.messageType = logic->conferenceEndReason;
        if (message.messageType == 47 || message.messageType == 37) {
            KelStrLCpy(message.text, logic->calledUser, sizeof message.text);
        }
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, &message, sizeof message);
        logic->conferenceEndReason = TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON;
        ClearConferenceStatus(logic);
    } else if (state == APP_STATE_WAIT_CALLING) {
        ReleaseWorker(logic, &logic->waitCallingThread);
        UpdateState(logic, APP_STATE_IDLE);
    } else {
        KEL_LOG_WARNING(app, "%s",
                        "AppLogic - EmcpReject() Not currently in APP_STATE_CALLING, expecting to be in this state.  "
                        "No action taken.");
    }
}

void OnCancel(AppLogic_ *logic, AppEmcpEndpointCancelRequest_ *request) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received call cancel request");
    if (!AppEmcpEndpointCancelClose(EndpointOf(logic), request)) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointCancelClose() returned error");
        return;
    }
    const KelUint32 state = logic->state.load();
    if (state == APP_STATE_ANSWERING || state == APP_STATE_ACCEPTED) {
        KEL_LOG_WARNING(app, "Call cancelled by the caller in state %s", AppStateName(state));
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL, nullptr, 0);
        SetConferenceEndReason(logic, 46);
        ClearConferenceStatus(logic);
    } else {
        KEL_LOG_WARNING(app, "Call cancel in state %s: no action taken", AppStateName(state));
    }
}

// A join that cannot begin: told to the user and the manager; the request is released.
void RefuseJoin(AppLogic_ *logic, AppEmcpEndpointJoinRequest_ *request, KelUint32 messageType) {
    if (messageType != 0) {
        AppLogicSendUserMessage(logic, messageType);
    }
    ReportLeft(logic);
    AppLogicCloseEmcpRequest(logic, kAppEmcpEventJoin, request);
}

void EndRefusedJoin(AppLogic_ *logic) {
    ClearConferenceStatus(logic);
    ReportLeft(logic);
    joinRetryCount = 0;
}

void OnJoin(AppLogic_ *logic, AppEmcpEndpointJoinRequest_ *request) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received conference join request");
    const KelUint32 state = logic->state.load();
    switch (state) {
    case APP_STATE_IDLE:
    case APP_STATE_CALLING:
    case APP_STATE_ACCEPTED:
        break;
    case APP_STATE_WAIT_CALLING:
        ReleaseWorker(logic, &logic->waitCallingThread);
        break;
    default:
        KEL_LOG_WARNING(app, "Unexpected state of %s!", AppStateName(state));
        if (state == APP_STATE_LEAVING || state == APP_STATE_CLEANUP) {
            if (joinRetryCount.load() < kJoinRetryLimit) {
                ++joinRetryCount;
                ReportLeft(logic);
                if (!Requeue(logic, kAppEmcpEventJoin, request)) {
                    AppLogicCloseEmcpRequest(logic, kAppEmcpEventJoin, request);
                }
                return;
            }
            joinRetryCount = 0;
            KEL_LOG_WARNING(app, "%s",
                            "We are stopping any further retries to prevent flooding the network!. But client needs "
                            "to restart");
            RefuseJoin(logic, request, TALVO_CLIENT_USER_MESSAGE_TYPE_RESTART_NEEDED);
            return;
        }
        RefuseJoin(logic, request,
                   state > APP_STATE_CLEANUP_RETRY ? 52u : TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_NOT_POSSIBLE_NOW);
        joinRetryCount = 0;
        return;
    }
    UpdateState(logic, APP_STATE_JOINING);
    struct Field {
        const KelString *value;
        char *into;
        KelSizeT size;
        const char *refusal;
    } const fields[] = {
        {AppEmcpEndpointGetJoinRouterAddress(request), logic->routerAddress, sizeof logic->routerAddress,
         "Server URL too long"},
        {AppEmcpEndpointGetJoinRouterId(request), logic->routerId, sizeof logic->routerId, "Router ID too long"},
        {AppEmcpEndpointGetJoinConferenceId(request), logic->conferenceId, sizeof logic->conferenceId,
         "Conference ID too long"},
    };
    for (const Field &f : fields) {
        const char *text = CommandText(f.value);
        if (strlen(text) >= f.size) {
            KEL_LOG_ERROR(app, "%s", f.refusal);
            AppLogicCloseEmcpRequest(logic, kAppEmcpEventJoin, request);
            EndRefusedJoin(logic);
            return;
        }
        AppLogicSetCallText(logic, f.into, text, f.size);
    }
    KelString router, conference;
    KelStringConstructCStr(&router, logic->routerId, logic->allocator);
    KelStringConstructCStr(&conference, logic->conferenceId, logic->allocator);
    const bool released = AppEmcpEndpointJoinClose(EndpointOf(logic), request);
    if (!released) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointJoinClose() returned error");
    }
    const bool reported = released && AppEmcpEndpointReportJoin(EndpointOf(logic), &router, &conference);
    if (released && !reported) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointReportJoin() returned error");
    }
    KelStringDestruct(&router);
    KelStringDestruct(&conference);
    if (!reported) {
        EndRefusedJoin(logic);
        return;
    }
    if (!logic->pointToPoint) {
        logic->callType = 0;
        KelStrLCpy(logic->remoteDisplayName, logic->conferenceId, sizeof logic->remoteDisplayName);
    }
    KEL_LOG_INFO(app, "Request to join conference %s at router %s using address %s", logic->conferenceId,
                 logic->routerId, logic->routerAddress);
    logic->joinForceProxy = (AppConfigurationGetProxySettings(&appConfig) & 1u) != 0;
    logic->joinRetry = false;
    if (!StartJoin(logic)) {
        KEL_LOG_ERROR(app, "%s", "StartJoin() returned error!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_JOIN_FAILED);
        ClearConferenceStatus(logic);
        ReportLeft(logic);
    }
    joinRetryCount = 0;
}

void OnLeave(AppLogic_ *logic, AppEmcpEndpointLeaveRequest_ *request) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Received request to leave conference");
    if (!AppEmcpEndpointLeaveClose(EndpointOf(logic), request)) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointLeaveResponse() returned error!");
        return;
    }
    const KelUint32 state = logic->state.load();
    switch (state) {
    case APP_STATE_ANSWERING:
    case APP_STATE_ACCEPTED:
        KEL_LOG_WARNING(app, "in state %s, will end call", AppStateName(state));
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL, nullptr, 0);
        SetConferenceEndReason(logic, 46);
        ClearConferenceStatus(logic);
        break;
    case APP_STATE_JOINING:
        KEL_LOG_INFO(app, "in state %s, will stop join", AppStateName(state));
        SetConferenceEndReason(logic, logic->pointToPoint ? 39u : 77u);
        if (logic->joinRunning.load()) {
            logic->terminateJoin = true;
            KelQueueTryPush(&logic->joinQueue, nullptr);
        }
        break;
    case APP_STATE_JOINED:
        KEL_LOG_INFO(app, "in state %s, will wait for remote disconnect from router", AppStateName(state));
        SetConferenceEndReason(logic, logic->pointToPoint ? 39u : 77u);
        break;
    default:
        KEL_LOG_ERROR(app, "in unexpected state %s", AppStateName(state));
        break;
    }
}

}  // namespace

void SetConferenceEndReason(AppLogic_ *logic, KelUint32 type) {
    if (logic->conferenceEndReason != TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON) {
        return;
    }
    if (logic->state.load() == APP_STATE_IDLE) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "in idle state!");
        return;
    }
    logic->conferenceEndReason = type;
}

namespace {

// A guest session ends with the call that it was signed in for, unless a
// guest sign-in came during the call (it is kept once). The guest's portal
// features and sign-in go, the user interface hears of it (201300), and the
// manager connection is rebuilt for the signed-in user; a reset that fails
// is reported (201400). True when a reset was tried.
bool EndGuestSessionOfCall(AppLogic_ *logic) {
    if (logic->keepGuestSignIn) {
        logic->keepGuestSignIn = false;
    } else {
        AppLogicClearPortalFeaturesGuest();
        memset(&logic->lastSignIn, 0, sizeof logic->lastSignIn);
        logic->guestMode = false;
        logic->guestId = 0;
        AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_SESSION_CLEARED, nullptr, 0);
    }
    if (logic->offline) {
        return false;
    }
    if (!LogicResetEmcp(logic)) {
        AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_MANAGER_RESET_FAILED, nullptr, 0);
    }
    return true;
}

}  // namespace

void ClearConferenceStatus(AppLogic_ *logic) {
    const KelUint32 reason = logic->conferenceEndReason;
    if (reason != TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON) {
        TalvoClientOutEventUserMessage_ message;
        memset(&message, 0, sizeof message);
        message.messageType = reason;
        if (reason == 46 || reason == 83 || reason == 90) {
            KelStrLCpy(message.text, logic->callerName, sizeof message.text);
        } else if (reason == 47) {
            KelStrLCpy(message.text, logic->calledUser, sizeof message.text);
        }
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, &message, sizeof message);
        logic->conferenceEndReason = TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON;
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED, nullptr, 0);
    }
    logic->calledUser[0] = '\0';
    logic->conferenceId[0] = '\0';
    logic->remoteDisplayName[0] = '\0';
    logic->routerId[0] = '\0';
    AppLogicSetCallText(logic, logic->routerAddress, "", sizeof logic->routerAddress);
    AppLogicClearPortalConferenceId(logic);
    // An alarm of the call does not outlive it.
    AppLogicClearAllAlarms(logic);
    logic->callType = 3;
    logic->pointToPoint = false;
    logic->joinRetry = false;
    logic->joinForceProxy = false;
    logic->directJoin = false;
    logic->cancelReason = 0;
    ClearWorkerFlag(logic->answeringThread);
    ClearWorkerFlag(logic->waitCallingThread);
    logic->terminateJoin = false;
    // A user gone offline keeps the manager connection down.
    bool reset = false;
    if (logic->guestMode) {
        reset = EndGuestSessionOfCall(logic);
    } else if (!logic->connectionPathChosen && !logic->offline) {
        reset = true;
        LogicResetEmcp(logic);
    }
    if (logic->offline) {
        if (logic->emcpClient != nullptr && logic->emcpStartHook == nullptr) {
            AppEmcpClientStop(static_cast<AppEmcpClient_ *>(logic->emcpClient));
        }
    } else if (!reset && logic->networkChanged) {
        LogicResetEmcp(logic);
    }
    logic->lectureModeSeen = false;
    logic->lectureMode = false;
    logic->lectureViewLock = false;
    logic->lectureView = 3;
    logic->localShare = false;
    logic->selectedScreen[0] = '\0';
    logic->lectureRestoreFlag = false;
    logic->lectureRestoreTiles = AppConfigurationGetNumberOfTiles(&appConfig);
    logic->lectureRestorePreferredLayout = 1;
    logic->participantsLimit = AppConfigurationGetNumberOfTiles(&appConfig);
    UpdateState(logic, APP_STATE_IDLE);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, nullptr, 0);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Conference status cleared");
}

void AppLogicCloseEmcpRequest(AppLogic_ *logic, KelUint32 code, void *record) {
    AppEmcpEndpoint_ *endpoint = EndpointOf(logic);
    if (record == nullptr || endpoint == nullptr) {
        return;
    }
    switch (code) {
    case kAppEmcpEventInvite:
        AppEmcpEndpointInviteClose(endpoint, static_cast<AppEmcpEndpointInviteRequest_ *>(record));
        break;
    case kAppEmcpEventCalling:
        AppEmcpEndpointCallingClose(endpoint, static_cast<AppEmcpEndpointCallingRequest_ *>(record));
        break;
    case kAppEmcpEventReject:
        AppEmcpEndpointRejectClose(endpoint, static_cast<AppEmcpEndpointRejectRequest_ *>(record));
        break;
    case kAppEmcpEventCancel:
        AppEmcpEndpointCancelClose(endpoint, static_cast<AppEmcpEndpointCancelRequest_ *>(record));
        break;
    case kAppEmcpEventJoin:
        AppEmcpEndpointJoinClose(endpoint, static_cast<AppEmcpEndpointJoinRequest_ *>(record));
        break;
    case kAppEmcpEventLeave:
        AppEmcpEndpointLeaveClose(endpoint, static_cast<AppEmcpEndpointLeaveRequest_ *>(record));
        break;
    default:
        break;
    }
}

void AppLogicOnEmcpCommand(AppLogic_ *logic, KelUint32 code, void *record) {
    if (record == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "KM command %u received with no parameters", code);
        return;
    }
    switch (code) {
    case kAppEmcpEventInvite:
        OnInvite(logic, static_cast<AppEmcpEndpointInviteRequest_ *>(record));
        break;
    case kAppEmcpEventCalling:
        OnCalling(logic, static_cast<AppEmcpEndpointCallingRequest_ *>(record));
        break;
    case kAppEmcpEventReject:
        OnReject(logic, static_cast<AppEmcpEndpointRejectRequest_ *>(record));
        break;
    case kAppEmcpEventCancel:
        OnCancel(logic, static_cast<AppEmcpEndpointCancelRequest_ *>(record));
        break;
    case kAppEmcpEventJoin:
        OnJoin(logic, static_cast<AppEmcpEndpointJoinRequest_ *>(record));
        break;
    case kAppEmcpEventLeave:
        OnLeave(logic, static_cast<AppEmcpEndpointLeaveRequest_ *>(record));
        break;
    default:
        AppLogicCloseEmcpRequest(logic, code, record);
        break;
    }
}

KelBool AppLogicCallCommandsInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    switch (event->code) {
    case APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT:
        if (!IsCurrentWorker(logic->answeringThread, event)) {
            return true;
        }
        ReleaseWorker(logic, &logic->answeringThread);
        if (logic->state.load() == APP_STATE_ANSWERING) {
            KEL_LOG_INFO(app, "%s", "No response from user. Terminating call");
            if (!AppEmcpEndpointReportAnswer(EndpointOf(logic), kAppEmcpRingNotAnswered)) {
                KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointReportAnswer() returned error");
            }
            SetConferenceEndReason(logic, logic->pointToPoint ? 90u : 83u);
            ClearConferenceStatus(logic);
        }
        return true;
    case APP_INTERNALEVENT_DIRECT_CALL_FAILED:
        // The portal placed no call: nothing is to come from the manager.
        if (logic->waitCallingThread == nullptr) {
            return true;  // the notification came, or the wait ended already
        }
        ReleaseWorker(logic, &logic->waitCallingThread);
        if (logic->state.load() == APP_STATE_WAIT_CALLING) {
            KEL_LOG_INFO(app, "%s", "Direct call failed: no longer waiting for the call");
            UpdateState(logic, APP_STATE_IDLE);
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_CALLING, nullptr, 0);
        }
        return true;
    case APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT:
        if (!IsCurrentWorker(logic->waitCallingThread, event)) {
            return true;  // the notification came, or the wait was cancelled
        }
        ReleaseWorker(logic, &logic->waitCallingThread);
        if (logic->state.load() == APP_STATE_WAIT_CALLING) {
            UpdateState(logic, APP_STATE_IDLE);
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_CALLING, nullptr, 0);
        }
        return true;
    case APP_INTERNALEVENT_CALLINGTHREADEND:
        if (!IsCurrentWorker(logic->callingThread, event)) {
            return true;  // a calling thread replaced by a newer call's
        }
        ReleaseWorker(logic, &logic->callingThread);
        if (logic->state.load() == APP_STATE_CALLING) {
            if (!AppEmcpEndpointReportCancelCall(EndpointOf(logic))) {
                KEL_LOG_ERROR(app, "%s", "AppEmcpEndpointReportCancelCall() returned error");
            }
            ClearConferenceStatus(logic);
        }
        return true;
    default:
        return false;
    }
}

void StopCalling(AppLogic_ *logic) {
    KEL_LOG_DEBUG(AppLogicCategory(), "%s", "Stopping calling thread");
    ClearWorkerFlag(logic->callingThread);
}

void LogicHandleOutGoingCallRequest(AppLogic_ *logic) {
    if (logic->state.load() != APP_STATE_IDLE) {
        return;
    }
    UpdateState(logic, APP_STATE_WAIT_CALLING);
    StartWorker(logic, &logic->waitCallingThread, "AppLogicWaitCallingThread", WaitCallingThreadEntry,
                kWaitCallingRounds);
}

void AppLogicEndWaitCallingThread(AppLogic_ *logic) { ReleaseWorker(logic, &logic->waitCallingThread); }

void AppLogicEndAnsweringThread(AppLogic_ *logic) { ReleaseWorker(logic, &logic->answeringThread); }

void AppLogicCallWorkersStop(AppLogic_ *logic) {
    ReleaseWorker(logic, &logic->answeringThread);
    ReleaseWorker(logic, &logic->callingThread);
    ReleaseWorker(logic, &logic->waitCallingThread);
}
