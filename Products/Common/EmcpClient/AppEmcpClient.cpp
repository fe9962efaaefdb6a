#include "Products/Common/EmcpClient/AppEmcpClient.h"

#include <cstring>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

using Client = AppEmcpClient_;
using Endpoint = AppEmcpEndpoint_;

enum QueueType : KelUint32 {
    kQueueStart = 0,
    kQueueStop = 1,
    kQueueDestroy = 2,
    kQueueSendUpdate = 4,
    kQueueStatusChange = 5,
    kQueueSendAppMsg = 6,
};

struct QueueEvent {
    KelUint32 type;
    void *data;  // a copy of the pusher's bytes, or null
    KelSizeT length;
};

KelInt Log() { return AppEmcpClientGetLog(); }

template <typename T>
T *Allocate(KelAllocator *a) {
    void *block = KelAllocatorAllocate(a, sizeof(T));
    return block != nullptr ? new (block) T{} : nullptr;
}

template <typename T>
void Free(KelAllocator *a, T *record) {
    record->~T();
    KelAllocatorDeallocate(a, record, sizeof(T));
}

bool PushEventOnEmcpQueue(Client *c, KelUint32 type, const void *data, KelSizeT length) {
    auto *event = Allocate<QueueEvent>(c->allocator);
    if (event == nullptr) {
        KEL_LOG_ERROR(Log(), "KelAllocatorAllocate() could not allocate event");
        return false;
    }
    event->type = type;
    if (data != nullptr && length > 0) {
        event->data = KelAllocatorAllocate(c->allocator, length);
        if (event->data == nullptr) {
            KEL_LOG_ERROR(Log(), "KelAllocatorAllocate() could not allocate data!");
            Free(c->allocator, event);
            return false;
        }
        std::memcpy(event->data, data, length);
        event->length = length;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (KelQueueTryPush(&c->queue, event)) {
            return true;
        }
        if (KelQueueIsStopped(&c->queue)) {
            KEL_LOG_WARNING(Log(), "KelQueueTryPush() failed, queue stopped!");
            break;
        }
        KEL_LOG_ERROR(Log(), "KelQueueTryPush() failed, queue probably full!");
        KelThreadSleep(c->times.pushRetry);
    }
    if (event->data != nullptr) {
        KelAllocatorDeallocate(c->allocator, event->data, event->length);
    }
    Free(c->allocator, event);
    return false;
}

void FreeEvent(Client *c, QueueEvent *event) {
    if (event->data != nullptr) {
        KelAllocatorDeallocate(c->allocator, event->data, event->length);
    }
    Free(c->allocator, event);
}

void RaiseEvent(Client *c, KelUint32 event, const void *data = nullptr, KelSizeT length = 0) {
    c->eventCallback(event, data, length, c->userData);
}

bool IsRegisteredState(KelUint32 s) { return s == kAppEmcpRegistered || s == kAppEmcpUpdating; }

void UpdateState(Client *c, KelUint32 next) {
    const KelUint32 old = c->state.exchange(next);
    KEL_LOG_DEBUG(Log(), "Moving state from %d to %d", static_cast<int>(old), static_cast<int>(next));
    if (IsRegisteredState(next) && !IsRegisteredState(old)) {
        RaiseEvent(c, kAppEmcpEventRegistered);
    } else if (!IsRegisteredState(next) && IsRegisteredState(old)) {
        RaiseEvent(c, kAppEmcpEventUnregistered);
    }
}

// ---- the endpoint's state ----

bool StateInfoInit(AppEmcpEndpointStateInfo_ *s) {
    if (KelStringConstructDefault(&s->conferenceId, KelMallocAllocatorGet()) == nullptr) {
        return false;
    }
    if (KelStringConstructDefault(&s->routerId, KelMallocAllocatorGet()) == nullptr) {
        KelStringDestruct(&s->conferenceId);
        return false;
    }
    s->ringing = s->alerting = 0;
    s->ringResponse = kAppEmcpRingNone;
    s->callingResponse = kAppEmcpCallingNone;
    return true;
}

void StateInfoDestruct(AppEmcpEndpointStateInfo_ *s) {
    KelStringDestruct(&s->conferenceId);
    KelStringDestruct(&s->routerId);
}

bool StateInfoAssign(AppEmcpEndpointStateInfo_ *to, const AppEmcpEndpointStateInfo_ *from) {
    if (KelStringAssign(&to->conferenceId, &from->conferenceId) == nullptr ||
        KelStringAssign(&to->routerId, &from->routerId) == nullptr) {
        return false;
    }
    to->ringing = from->ringing;
    to->alerting = from->alerting;
    to->ringResponse = from->ringResponse;
    to->callingResponse = from->callingResponse;
    return true;
}

KelCsEmcpParserLastRingReasonType LastRing(AppEmcpRingResponse_ r) {
    switch (r) {
        case kAppEmcpRingBusy:
            return 1;  // Busy
        case kAppEmcpRingAccepted:
            return 4;  // Accepted
        case kAppEmcpRingDeclined:
            return 3;  // Rejected
        case kAppEmcpRingNotAnswered:
            return 2;  // NotAnswered
        default:
            return 0;  // None
    }
}

KelCsEmcpParserLastAlertReasonType LastAlert(AppEmcpCallingResponse_ r) { return r == kAppEmcpCallingCanceled ? 1 : 0; }

// On the thread: sends the recorded state unless one is in flight.
void SendUpdate(Client *c, const char *postponed, const char *ignored) {
    Endpoint *e = c->endpoint;
    e->updatePending = 1;
    KelCsEpClient *ep = c->epClient.load();
    if (ep == nullptr || c->state.load() != kAppEmcpUpdating) {
        KEL_LOG_DEBUG(Log(), "%s", ignored);
        return;
    }
    if (e->updateInProgress.load()) {
        KEL_LOG_DEBUG(Log(), "%s", postponed);
        return;
    }
    KelTimerStop(&e->retryTimer);
    AppEmcpEndpointStateInfo_ copy;
    if (!StateInfoInit(&copy)) {
        KEL_LOG_ERROR(Log(), "EcmpEndpointStateInfoConstructCopy returned error");
        return;
    }
    bool copied;
    {
        KelMutexLocker lock(&e->mutex);
        copied = StateInfoAssign(&copy, &e->stateInfo);
    }
    if (!copied) {
        KEL_LOG_ERROR(Log(), "EcmpEndpointStateInfoConstructCopy returned error");
        StateInfoDestruct(&copy);
        return;
    }
    e->updateInProgress = 1;
    e->updatePending = 0;
    if (!KelCsEpClientSendEndpointChanged(ep, e, &copy.conferenceId, &copy.routerId, copy.ringing,
                                          LastRing(copy.ringResponse), copy.alerting,
                                          LastAlert(copy.callingResponse))) {
        e->updateInProgress = 0;
        e->updatePending = 1;
        KEL_LOG_ERROR(Log(), "KelCsEpClientSendEndpointChanged() returned error");
    }
    StateInfoDestruct(&copy);
}

void RetryTimerExpired(KelTimer *, void *userData) {
    auto *e = static_cast<Endpoint *>(userData);
    KEL_LOG_DEBUG(Log(), "Endpoint retry time expired");
    if (!PushEventOnEmcpQueue(e->client, kQueueSendUpdate, nullptr, 0)) {
        KEL_LOG_ERROR(Log(), "PushEventOnEmcpQueue() returned error");
    }
}

bool QueueStatusChange(Endpoint *e, AppEmcpRingResponse_ ring, AppEmcpCallingResponse_ calling) {
    if (e == nullptr) {
        return false;
    }
    auto *info = Allocate<AppEmcpEndpointStateInfo_>(e->client->allocator);
    if (info == nullptr) {
        return false;
    }
    if (!StateInfoInit(info)) {
        Free(e->client->allocator, info);
        return false;
    }
    info->ringResponse = ring;
    info->callingResponse = calling;
    if (!PushEventOnEmcpQueue(e->client, kQueueStatusChange, &info, sizeof info)) {
        KEL_LOG_ERROR(Log(), "PushEventOnEmcpQueue() returned error");
        StateInfoDestruct(info);
        Free(e->client->allocator, info);
        return false;
    }
    return true;
}

// ---- callbacks of the endpoint client ----

Client *Of(void *u) { return static_cast<Client *>(u); }

bool Current(Client *c, KelCsEpClient *ep, const char *name) {
    if (c->epClient.load() == ep) {
        return true;
    }
    KEL_LOG_ERROR(Log(), "Bad handle in %s", name);
    return false;
}

// Hands a request record to the owner: the data is a cell with its address.
template <typename T>
void RaiseRequest(Client *c, KelUint32 event, T *record) {
    void *cell = record;
    RaiseEvent(c, event, &cell, sizeof cell);
}

bool Copy(KelString *to, const KelString *from, Client *c) {
    const bool ok = from != nullptr ? KelStringConstructCopy(to, from) != nullptr
                                    : KelStringConstructDefault(to, c->allocator) != nullptr;
    if (!ok) {
        KEL_LOG_ERROR(Log(), "KelStringConstructCopy() returned error");
    }
    return ok;
}

void CbStartUpdates(KelCsEpClient *, void *u) {
    Client *c = Of(u);
    KEL_LOG_DEBUG(Log(), "Received an EMCP Start Update event");
    UpdateState(c, kAppEmcpUpdating);
    const KelTime up = (KelTimeGetCurrentWallTime() - c->startTime) / 1000000;
    KEL_LOG_DEBUG(Log(), "Up time of AppEmcpClient is %d ms", static_cast<int>(up < 0 ? 0 : up));
    if (c->endpoint->updatePending.load() && !PushEventOnEmcpQueue(c, kQueueSendUpdate, nullptr, 0)) {
        KEL_LOG_ERROR(Log(), "PushEventOnEmcpQueue() returned error");
    }
}

void CbJoinConf(KelCsEpClient *ep, void *u, KelCsEmcpRequest *r, const KelString *conf, const KelString *name,
                KelUint8, const KelString *routerId, const KelString *routerAddress, const KelString *,
                const KelDataBuffer *) {
    Client *c = Of(u);
    KEL_LOG_DEBUG(Log(), "Received an EMCP Join Conf event");
    if (!Current(c, ep, "EmcpJoinConfCB")) {
        KelCsEpClientJoinConfResponse(ep, r, false);
        return;
    }
    auto *j = Allocate<AppEmcpEndpointJoinRequest_>(c->allocator);
    if (j == nullptr) {
        KEL_LOG_ERROR(Log(), "Error allocating AppEmcpEndpointJoinRequest");
        KelCsEpClientJoinConfResponse(ep, r, false);
        return;
    }
    int built = 0;
    const bool ok = Copy(&j->conferenceId, conf, c) && ++built && Copy(&j->routerAddress, routerAddress, c) &&
                    ++built && Copy(&j->routerId, routerId, c) && ++built && Copy(&j->displayName, name, c) && ++built;
    if (!ok) {
        KelString *parts[] = {&j->conferenceId, &j->routerAddress, &j->routerId};
        for (int i = 0; i < built; ++i) {
            KelStringDestruct(parts[i]);
        }
        Free(c->allocator, j);
        KelCsEpClientJoinConfResponse(ep, r, false);
        return;
    }
    RaiseRequest(c, kAppEmcpEventJoin, j);
    KelCsEpClientJoinConfResponse(ep, r, true);
}

template <typename T>
void SimpleRequest(Client *c, KelCsEpClient *ep, const char *handle, const char *what, KelUint32 event) {
    if (!Current(c, ep, handle)) {
        return;
    }
    auto *record = Allocate<T>(c->allocator);
    if (record == nullptr) {
        KEL_LOG_ERROR(Log(), "Error allocating %s", what);
        return;
    }
    RaiseRequest(c, event, record);
}

void CbLeaveConf(KelCsEpClient *ep, void *u) {
    KEL_LOG_DEBUG(Log(), "Received an EMCP Leave Conf event");
    SimpleRequest<AppEmcpEndpointLeaveRequest_>(Of(u), ep, "EmcpLeaveConfCB", "AppEmcpEndpointLeaveRequest",
                                                kAppEmcpEventLeave);
}

void CbStopRing(KelCsEpClient *ep, void *u) {
    KEL_LOG_DEBUG(Log(), "Received an EMCP Stop Ring event");
    SimpleRequest<AppEmcpEndpointCancelRequest_>(Of(u), ep, "EmcpLeaveConfCB", "AppEmcpEndpointCancelRequest",
                                                 kAppEmcpEventCancel);
}

void CbStartRing(KelCsEpClient *ep, void *u, KelCsEmcpRequest *r, const KelString *source, KelUint32 duration,
                 const KelDataBuffer *) {
    Client *c = Of(u);
    KEL_LOG_DEBUG(Log(), "Received an EMCP Start Ring event");
    if (!Current(c, ep, "EmcpStartRingCB")) {
        KelCsEpClientStartRingResponse(ep, r, false);
        return;
    }
    auto *invite = Allocate<AppEmcpEndpointInviteRequest_>(c->allocator);
    if (invite == nullptr) {
        KEL_LOG_ERROR(Log(), "Error allocating AppEmcpEndpointInviteRequest");
        KelCsEpClientStartRingResponse(ep, r, false);
        return;
    }
    invite->answerWait = duration;
    if (!Copy(&invite->from, source, c)) {
        Free(c->allocator, invite);
        KelCsEpClientStartRingResponse(ep, r, false);
        return;
    }
    RaiseRequest(c, kAppEmcpEventInvite, invite);
    KelCsEpClientStartRingResponse(ep, r, true);
}

void CbStartAlert(KelCsEpClient *ep, void *u, KelCsEmcpRequest *r, const KelString *target, const KelDataBuffer *) {
    Client *c = Of(u);
    KEL_LOG_DEBUG(Log(), "Received an EMCP Start Alert event");
    if (!Current(c, ep, "EmcpStartAlertCB")) {
        KelCsEpClientStartAlertResponse(ep, r, false);
        return;
    }
    auto *calling = Allocate<AppEmcpEndpointCallingRequest_>(c->allocator);
    if (calling == nullptr) {
        KEL_LOG_ERROR(Log(), "Error allocating AppEmcpEndpointCallingRequest");
        KelCsEpClientStartAlertResponse(ep, r, false);
        return;
    }
    if (!Copy(&calling->toUser, target, c)) {
        Free(c->allocator, calling);
        KelCsEpClientStartAlertResponse(ep, r, false);
        return;
    }
    RaiseRequest(c, kAppEmcpEventCalling, calling);
    KelCsEpClientStartAlertResponse(ep, r, true);
}

void CbStopAlert(KelCsEpClient *ep, void *u, KelCsEmcpParserStopAlertReasonType reason) {
    Client *c = Of(u);
    KEL_LOG_DEBUG(Log(), "Received an EMCP Stop Alert event");
    if (!Current(c, ep, "EmcpLeaveConfCB")) {
        return;
    }
    auto *reject = Allocate<AppEmcpEndpointRejectRequest_>(c->allocator);
    if (reject == nullptr) {
        KEL_LOG_ERROR(Log(), "Error allocating AppEmcpEndpointRejectRequest");
        return;
    }
    // The wire's StopAlert reasons: 0 NotAnswered, 1 Rejected, 2 System, 3 Busy.
    static constexpr KelUint32 kReason[] = {2, 3, 1, 4};
    reject->reason = reason < 4 ? kReason[reason] : 0;
    RaiseRequest(c, kAppEmcpEventReject, reject);
}

void CbEndpointStatus(KelCsEpClient *ep, void *u, KelString *conf, KelString *router, KelUint8 *ringing,
                      KelCsEmcpParserLastRingReasonType *lastRing, KelUint8 *alerting,
                      KelCsEmcpParserLastAlertReasonType *lastAlert) {
    Client *c = Of(u);
    KEL_LOG_DEBUG(Log(), "Received an EMCP Endpoint Status event");
    if (!Current(c, ep, "EmcpLeaveConfCB")) {
        return;
    }
    Endpoint *e = c->endpoint;
    KelMutexLocker lock(&e->mutex);
    if (KelStringAssign(conf, &e->stateInfo.conferenceId) == nullptr ||
        KelStringAssign(router, &e->stateInfo.routerId) == nullptr) {
        KEL_LOG_ERROR(Log(), "EcmpEndpointStateInfoConstructCopy returned error");
        return;
    }
    *ringing = e->stateInfo.ringing;
    *alerting = e->stateInfo.alerting;
    *lastRing = LastRing(e->stateInfo.ringResponse);
    *lastAlert = LastAlert(e->stateInfo.callingResponse);
}

void CbAppMsg(KelCsEpClient *ep, void *u, KelCsEmcpRequest *r, const KelDataBuffer *data) {
    Client *c = Of(u);
    KEL_LOG_DEBUG(Log(), "Received an EMCP App Msg event");
    if (c->messageCallback == nullptr) {
        KEL_LOG_WARNING(Log(), "Received AppMsg. No callback to process message");
        KelCsEpClientAppMsgResponse(ep, r, false, nullptr);
        return;
    }
    const bool taken = data != nullptr && c->messageCallback(KelDataBufferGetDataConst(data),
                                                             KelDataBufferGetLength(data), c->userData);
    if (taken) {
        KEL_LOG_DEBUG(Log(), "AppMsg received by application");
    } else {
        KEL_LOG_WARNING(Log(), "AppMsg was not successfully received by application");
    }
    KelCsEpClientAppMsgResponse(ep, r, taken, nullptr);
}

void CbEndpointChangedAck(KelCsEpClient *, void *u, void *, KelUint8 received) {
    Client *c = Of(u);
    Endpoint *e = c->endpoint;
    KEL_LOG_DEBUG(Log(), "Received an EMCP Endpoint changed event");
    e->updateInProgress = 0;
    if (received) {
        if (e->updatePending.load() && !PushEventOnEmcpQueue(c, kQueueSendUpdate, nullptr, 0)) {
            KEL_LOG_ERROR(Log(), "PushEventOnEmcpQueue() returned error");
        }
    } else if (!KelTimerStart(&e->retryTimer, c->times.endpointRetry)) {
        KEL_LOG_ERROR(Log(), "KelTimerStart() returned error");
    }
}

void CbAppEventAck(KelCsEpClient *, void *, void *, KelUint8 received, KelUint8 accepted) {
    if (received && accepted) {
        KEL_LOG_DEBUG(Log(), "Received an EMCP App Event event");
    } else {
        KEL_LOG_WARNING(Log(), "Send of application message failed");
    }
}

void CbStatusChanged(KelCsEpClient *ep, void *u, KelCsEpClientStatus status, KelCsEpClientState epState) {
    Client *c = Of(u);
    if (!Current(c, ep, "EmcpStatusChangedCB")) {
        return;
    }
    KEL_LOG_DEBUG(Log(), "Received an EMCP Endpoint changed event - EP client Status = %d and state = %d",
                  static_cast<int>(status), static_cast<int>(epState));
    const bool joining = epState == KELCSEPCLIENT_State_Joining;
    const auto error = [&](KelUint32 reason) { RaiseEvent(c, kAppEmcpEventError, &reason, sizeof reason); };
    switch (status) {
        case KELCSEPCLIENT_Status_OK:
            UpdateState(c, kAppEmcpRegistered);
            break;
        case KELCSEPCLIENT_Status_ContactLost:
        case KELCSEPCLIENT_Status_KmSysErr:
        case KELCSEPCLIENT_Status_NoComms:
            if (joining) {
                RaiseEvent(c, kAppEmcpEventConnectionFailed);
            } else {
                RaiseEvent(c, status == KELCSEPCLIENT_Status_NoComms ? kAppEmcpEventConnectionLost
                                                                      : kAppEmcpEventNetworkProblem);
                UpdateState(c, kAppEmcpRegistering);
            }
            break;
        case KELCSEPCLIENT_Status_LongAuthWait:
            break;
        case KELCSEPCLIENT_Status_BadVersion:
            error(2);
            break;
        case KELCSEPCLIENT_Status_ExitAcked:
        case KELCSEPCLIENT_Status_ExitFailed:
            UpdateState(c, kAppEmcpIdle);
            break;
        case KELCSEPCLIENT_Status_BadComms:
            if (joining) {
                RaiseEvent(c, kAppEmcpEventConnectionFailed);
            } else {
                RaiseEvent(c, kAppEmcpEventReset);
                UpdateState(c, kAppEmcpIdle);
            }
            break;
        case KELCSEPCLIENT_Status_ShutdownRequested:
            error(1);
            break;
        case KELCSEPCLIENT_Status_BadConnect:
        case KELCSEPCLIENT_Status_BadSessionId:
        case KELCSEPCLIENT_Status_RebootRequested:
        case KELCSEPCLIENT_Status_RestartRequested:
        case KELCSEPCLIENT_Status_ClearRequested:
        case KELCSEPCLIENT_Status_InternalError:
            RaiseEvent(c, kAppEmcpEventReset);
            break;
        default:
            error(1);
            break;
    }
}

const KelCsEpClientCallbacks kEndpointCallbacks = {
    CbStartUpdates, CbJoinConf,    CbLeaveConf,          CbStartRing,   CbStopRing,      CbStartAlert,
    CbStopAlert,    CbEndpointStatus, CbAppMsg,          CbEndpointChangedAck, CbAppEventAck, CbStatusChanged,
};

// ---- the thread ----

void StopProcedure(Client *c) {
    KEL_LOG_DEBUG(Log(), "EMCP Client Stop event");
    KelCsEpClient *ep = c->epClient.load();
    if (ep == nullptr) {
        return;
    }
    if (IsRegisteredState(c->state.load())) {
        UpdateState(c, kAppEmcpExiting);
        KEL_LOG_DEBUG(Log(), "Calling KelCsEpClientExit()");
        KelCsEpClientExit(ep);
    }
    for (KelUint32 i = 0; i < c->times.exitPolls && c->state.load() != kAppEmcpIdle; ++i) {
        KelThreadSleep(c->times.exitPoll);
    }
    KEL_LOG_DEBUG(Log(), "Calling KelCsEpClientStop()");
    KelCsEpClientStop(ep);
    KEL_LOG_DEBUG(Log(), "Calling KelCsEpClientDestruct()");
    KelCsEpClientDestruct(ep);
    c->epClient = nullptr;
    KelAllocatorDeallocate(c->allocator, ep, sizeof(KelCsEpClient));
    c->endpoint->updateInProgress = 0;
    if (c->state.load() != kAppEmcpIdle) {
        KEL_LOG_WARNING(Log(), "Terminated EMCP connection without waiting for Exit ack");
        c->state = kAppEmcpIdle;
    } else {
        KEL_LOG_INFO(Log(), "Connection to TalvoManager terminated");
    }
    c->connectionPath = 0;
}

void StartEvent(Client *c, AppEmcpClientStartParams *p) {
    KEL_LOG_DEBUG(Log(), "EMCP Client Start event");
    if (c->epClient.load() != nullptr) {
        return;
    }
    UpdateState(c, kAppEmcpRegistering);
    if (p->managerId.length > 0) {
        KEL_LOG_INFO(Log(), "Connecting to TalvoManager %s with KM ID %s", KelStringGetCStr(&p->managerAddress),
                     KelStringGetCStr(&p->managerId));
    } else {
        KEL_LOG_INFO(Log(), "Connecting to TalvoManager %s with a null KM ID (2.0.4 KM)",
                     KelStringGetCStr(&p->managerAddress));
    }
    KEL_LOG_DEBUG(Log(), "Using endpoint ID: %s", KelStringGetCStr(&c->endpointId));
    c->connectionPath = 1;
    AppEmcpConnectionChoice choice;
    AppEmcpClientChooseConnection(p, c->finder, c->finderUserData, &choice);
    if (!choice.valid) {
        c->connectionPath = 0;
        UpdateState(c, kAppEmcpIdle);
        return;
    }
    KEL_LOG_DEBUG(Log(), "Trying KP: %i, UseWP: %i", static_cast<int>(choice.proxyKind),
                  static_cast<int>(choice.useWebProxy));
    KelString webProxyHost;
    KelStringConstructDefault(&webProxyHost, c->allocator);
    KelCsProxyInfo info;
    c->connectionPath = AppEmcpClientFillProxyInfo(p, &choice, &webProxyHost, &info);
    const bool direct = c->connectionPath == 1;
    bool started = false;
    void *block = KelAllocatorAllocate(c->allocator, sizeof(KelCsEpClient));
    if (block == nullptr) {
        KEL_LOG_ERROR(Log(), "KelAllocatorAllocate() returned error!");
        c->connectionPath = 0;
        UpdateState(c, kAppEmcpIdle);
        KelStringDestruct(&webProxyHost);
        return;
    }
    auto *ep = static_cast<KelCsEpClient *>(block);
    KEL_LOG_DEBUG(Log(), "Calling KelCsEpClientConstruct()");
    KelCsEmcpSetCompatibilityMode(p->compatibilityMode);
    const bool tls = p->caCertFile.length > 0;
    const auto opt = [](const KelString &s) { return s.length > 0 ? &s : nullptr; };
    if (KelCsEpClientConstruct(ep, opt(p->sysVersion), &c->endpointId, nullptr, opt(p->locationTag),
                               opt(p->externalAddress), nullptr, p->heartbeatTimeout, direct ? nullptr : &info,
                               static_cast<KelUint>(p->ipPrecedence), tls, &kEndpointCallbacks, c) == nullptr) {
        KEL_LOG_WARNING(Log(), "EP Client could not be started - KelCsEpClientConstruct failed");
    } else {
        ep->times = c->times.endpoint;
        c->epClient = ep;
        bool addressed;
        if (tls) {
            ep->emcpClient.verifyManager = p->verifyCert != 0;
            // With the check off the connection layer does not refuse the
            // manager's certificate either; the EMCP client warns once per
            // connection.
            ep->emcpClient.contactMgr.connMgr.verifyHostName = p->verifyCert != 0;
            // The chain and host name are checked against the CA file, or the
            // system's store; only verifyCert off skips the check.
            addressed = KelCsEpClientChangeKmAddressSecure(ep, opt(p->managerId), &p->managerAddress, &p->caCertFile,
                                                           nullptr, nullptr, nullptr);
            if (!addressed) {
                KEL_LOG_WARNING(Log(), "Could not set secured TalvoManager address");
            }
        } else {
            addressed = KelCsEpClientChangeKmAddress(ep, opt(p->managerId), &p->managerAddress);
            if (!addressed) {
                KEL_LOG_WARNING(Log(), "Could not set TalvoManager address");
            }
        }
        if (addressed) {
            c->startTime = KelTimeGetCurrentWallTime();
            KelCsEpClientStart(ep);
            started = true;
        } else {
            c->epClient = nullptr;
            KelCsEpClientDestruct(ep);
        }
    }
    KelStringDestruct(&webProxyHost);
    if (!started) {
        KelAllocatorDeallocate(c->allocator, ep, sizeof(KelCsEpClient));
        c->connectionPath = 0;
        UpdateState(c, kAppEmcpIdle);
        KelThreadSleep(c->times.failedStart);
        RaiseEvent(c, kAppEmcpEventConnectionFailed);
    }
}

void StatusChangeEvent(Client *c, AppEmcpEndpointStateInfo_ *info) {
    KEL_LOG_DEBUG(Log(), "EMCP Status change event");
    Endpoint *e = c->endpoint;
    bool copied;
    {
        KelMutexLocker lock(&e->mutex);
        copied = StateInfoAssign(&e->stateInfo, info);
    }
    if (!copied) {
        KEL_LOG_ERROR(Log(), "EcmpEndpointStateInfoConstructCopy returned error");
    } else {
        SendUpdate(c, "Received Status Change event while updating. Postponed",
                   "Currently not updating. Ignoring Status change event");
    }
    StateInfoDestruct(info);
    Free(c->allocator, info);
}

void SendAppMsg(Client *c, const void *bytes, KelSizeT length) {
    KEL_LOG_DEBUG(Log(), "Received a Send App Msg event");
    KelCsEpClient *ep = c->epClient.load();
    if (ep == nullptr || c->state.load() != kAppEmcpUpdating) {
        KEL_LOG_WARNING(Log(), "Trying to send App message while not registered. Message dropped");
        return;
    }
    KelDataBuffer buffer;
    if (KelDataBufferConstruct(&buffer, length, c->allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "KelDataBufferConstruct failed");
        return;
    }
    std::memcpy(KelDataBufferGetData(&buffer), bytes, length);
    KelDataBufferSetLength(&buffer, length);
    if (!KelCsEpClientSendAppEvent(ep, c->endpoint, &buffer)) {
        KEL_LOG_ERROR(Log(), "Failed to send application message");
    }
    KelDataBufferDestruct(&buffer);
}

KelInt32 EmcpThread(KelThread *, void *userData) {
    Client *c = Of(userData);
    for (;;) {
        void *item = nullptr;
        const KelQueuePopStatus status = KelQueuePop(&c->queue, &item);
        if (status == KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
            return 0;
        }
        auto *event = static_cast<QueueEvent *>(item);
        if (status == KEL_QUEUE_POP_STOPPED) {
            FreeEvent(c, event);
            return 0;
        }
        if (status != KEL_QUEUE_POP_OK) {
            KEL_LOG_ERROR(Log(), "KelQueuePop() returned unknown status of %u!", static_cast<unsigned>(status));
            return 0;
        }
        bool end = false;
        switch (event->type) {
            case kQueueStart: {
                auto *params = static_cast<AppEmcpClientStartParams *>(event->data);
                StartEvent(c, params);
                AppEmcpClientStartParamsDestruct(params);
                break;
            }
            case kQueueStop:
                StopProcedure(c);
                break;
            case kQueueDestroy:
                StopProcedure(c);
                end = true;
                break;
            case kQueueSendUpdate:
                KEL_LOG_DEBUG(Log(), "EMCP Send Update event");
                SendUpdate(c, "Received Send Update event while updating. Postponed",
                           "Currently not updating. Ignoring Send Update event");
                break;
            case kQueueStatusChange: {
                AppEmcpEndpointStateInfo_ *info;
                std::memcpy(&info, event->data, sizeof info);
                StatusChangeEvent(c, info);
                break;
            }
            case kQueueSendAppMsg:
                SendAppMsg(c, event->data, event->length);
                break;
            default:
                KEL_LOG_ERROR(Log(), "Unknnown event type in EMCP Queue");
                break;
        }
        FreeEvent(c, event);
        if (end || KelQueueIsStopped(&c->queue)) {
            return 0;
        }
    }
}

template <typename T>
KelBool CloseRecord(Endpoint *e, T *record, std::initializer_list<KelString *> strings) {
    if (e == nullptr || record == nullptr) {
        KEL_LOG_ERROR(Log(), "NULL parameter error!");
        return false;
    }
    for (KelString *s : strings) {
        KelStringDestruct(s);
    }
    Free(e->client->allocator, record);
    return true;
}

}  // namespace

KelBool AppEmcpClientInitialize(void) {
    if (!KelCsEpClientInitialize()) {
        return false;
    }
    if (!AppEmcpClientLogInit()) {
        KelCsEpClientUninitialize();
        return false;
    }
    return true;
}

void AppEmcpClientUninitialize(void) { KelCsEpClientUninitialize(); }

AppEmcpClient_ *AppEmcpClientCreate(const char *endpointId, AppEmcpClientEventCallback eventCallback,
                                    AppEmcpClientMessageCallback messageCallback, void *userData,
                                    KelSocketTimerLoop *loop, KelAllocator *allocator,
                                    const AppEmcpClientTimes *times) {
    KelAllocator *a = allocator != nullptr ? allocator : KelMallocAllocatorGet();
    auto *c = Allocate<Client>(a);
    if (c == nullptr) {
        KEL_LOG_ERROR(Log(), "KelAllocatorAllocate returned NULL");
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "EMCP client construct with EP ID = %s", endpointId != nullptr ? endpointId : "NULL");
    if (eventCallback == nullptr || loop == nullptr || endpointId == nullptr) {
        KEL_LOG_ERROR(Log(), "NULL parameter error!");
        Free(a, c);
        return nullptr;
    }
    c->allocator = a;
    c->timerManager = KelSocketTimerLoopGetTimerManager(loop);
    c->eventCallback = eventCallback;
    c->messageCallback = messageCallback;
    c->userData = userData;
    c->times = times != nullptr ? *times : kAppEmcpClientTimes;
    if (KelStringConstructCStr(&c->endpointId, endpointId, a) == nullptr) {
        KEL_LOG_ERROR(Log(), "KelStringConstructCStr() returned error!");
        Free(a, c);
        return nullptr;
    }
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&c->thread, "EMCP", priority, 0, EmcpThread, c) == nullptr) {
        KEL_LOG_ERROR(Log(), "KelThreadConstruct() returned error!");
        KelStringDestruct(&c->endpointId);
        Free(a, c);
        return nullptr;
    }
    if (KelQueueConstruct(&c->queue, 10, a) == nullptr) {
        KEL_LOG_ERROR(Log(), "KelQueueConstruct() returned error");
        KelThreadDestruct(&c->thread);
        KelStringDestruct(&c->endpointId);
        Free(a, c);
        return nullptr;
    }
    auto *e = Allocate<Endpoint>(a);
    bool endpointOk = e != nullptr;
    if (endpointOk) {
        e->client = c;
        endpointOk = KelMutexConstruct(&e->mutex) != nullptr;
        if (endpointOk && !StateInfoInit(&e->stateInfo)) {
            KelMutexDestruct(&e->mutex);
            endpointOk = false;
        }
        if (endpointOk && KelTimerConstruct(&e->retryTimer, RetryTimerExpired, e, c->timerManager) == nullptr) {
            StateInfoDestruct(&e->stateInfo);
            KelMutexDestruct(&e->mutex);
            endpointOk = false;
        }
        if (!endpointOk) {
            Free(a, e);
        }
    }
    if (!endpointOk) {
        KEL_LOG_ERROR(Log(), "AppEmcpEndpointCreate() returned error!");
        KelQueueDestruct(&c->queue);
        KelThreadDestruct(&c->thread);
        KelStringDestruct(&c->endpointId);
        Free(a, c);
        return nullptr;
    }
    c->endpoint = e;
    if (!KelThreadStart(&c->thread)) {
        KEL_LOG_ERROR(Log(), "KelThreadStart() returned error!");
        KelTimerDestruct(&e->retryTimer);
        StateInfoDestruct(&e->stateInfo);
        KelMutexDestruct(&e->mutex);
        Free(a, e);
        KelQueueDestruct(&c->queue);
        KelThreadDestruct(&c->thread);
        KelStringDestruct(&c->endpointId);
        Free(a, c);
        return nullptr;
    }
    return c;
}

void AppEmcpClientDestroy(AppEmcpClient_ *c) {
    if (c == nullptr) {
        return;
    }
    if (!PushEventOnEmcpQueue(c, kQueueDestroy, nullptr, 0)) {
        KEL_LOG_ERROR(Log(), "PushEventOnEmcpQueue() returned error");
        return;
    }
    KelThreadJoin(&c->thread);
    KelQueueStop(&c->queue);
    for (void *item = nullptr; KelQueueTryPop(&c->queue, &item) == KEL_QUEUE_POP_STOPPED;) {
        auto *event = static_cast<QueueEvent *>(item);
        if (event->type == kQueueStart) {
            AppEmcpClientStartParamsDestruct(static_cast<AppEmcpClientStartParams *>(event->data));
        } else if (event->type == kQueueStatusChange) {
            AppEmcpEndpointStateInfo_ *info;
            std::memcpy(&info, event->data, sizeof info);
            StateInfoDestruct(info);
            Free(c->allocator, info);
        }
        FreeEvent(c, event);
    }
    KelThreadDestruct(&c->thread);
    Endpoint *e = c->endpoint;
    KelTimerDestruct(&e->retryTimer);
    StateInfoDestruct(&e->stateInfo);
    KelMutexDestruct(&e->mutex);
    Free(c->allocator, e);
    KelQueueDestruct(&c->queue);
    KelStringDestruct(&c->endpointId);
    Free(c->allocator, c);
}

KelBool AppEmcpClientStart(AppEmcpClient_ *c, const AppEmcpClientStartData_ *data) {
    if (c == nullptr || data == nullptr) {
        return false;
    }
    AppEmcpClientStartParams params;
    if (AppEmcpClientStartParamsConstruct(&params, data, c->allocator) == nullptr) {
        return false;
    }
    // The queue event owns a bitwise copy of the record (its strings move with it).
    if (!PushEventOnEmcpQueue(c, kQueueStart, &params, sizeof params)) {
        KEL_LOG_ERROR(Log(), "PushEventOnEmcpQueue() returned error");
        AppEmcpClientStartParamsDestruct(&params);
        return false;
    }
    return true;
}

KelBool AppEmcpClientStop(AppEmcpClient_ *c) {
    if (c == nullptr) {
        return false;
    }
    if (!PushEventOnEmcpQueue(c, kQueueStop, nullptr, 0)) {
        KEL_LOG_ERROR(Log(), "PushEventOnEmcpQueue() returned error");
        return false;
    }
    return true;
}

AppEmcpEndpoint_ *AppEmcpClientGetEndpoint(AppEmcpClient_ *c) { return c != nullptr ? c->endpoint : nullptr; }

KelString *AppEmcpClientGetParticipantId(AppEmcpClient_ *c, KelString *out) {
    KelCsEpClient *ep = c != nullptr ? c->epClient.load() : nullptr;
    return ep != nullptr ? KelCsEpClientGetParticipantId(ep, out) : nullptr;
}

KelBool AppEmcpClientIsRegistered(AppEmcpClient_ *c) { return IsRegisteredState(c->state.load()); }
KelBool AppEmcpClientIsRegistering(AppEmcpClient_ *c) { return c->state.load() == kAppEmcpRegistering; }
KelBool AppEmcpClientIsIdle(AppEmcpClient_ *c) { return c->state.load() == kAppEmcpIdle; }
KelUint32 AppEmcpClientGetConnectionPath(AppEmcpClient_ *c) { return c->connectionPath.load(); }

void AppEmcpClientSetWebProxyFinder_(AppEmcpClient_ *c, AppEmcpClientWebProxyFinder finder, void *userData) {
    c->finder = finder;
    c->finderUserData = userData;
}

KelBool AppEmcpEndpointReportAnswer(AppEmcpEndpoint_ *e, AppEmcpRingResponse_ answer) {
    return QueueStatusChange(e, answer, kAppEmcpCallingNone);
}

KelBool AppEmcpEndpointReportCancelCall(AppEmcpEndpoint_ *e) {
    return QueueStatusChange(e, kAppEmcpRingNone, kAppEmcpCallingCanceled);
}

KelBool AppEmcpEndpointReportLeave(AppEmcpEndpoint_ *e) {
    return QueueStatusChange(e, kAppEmcpRingNone, kAppEmcpCallingNone);
}

KelBool AppEmcpEndpointReportJoin(AppEmcpEndpoint_ *e, const KelString *conferenceId, const KelString *routerId) {
    if (e == nullptr) {
        return false;
    }
    KelMutexLocker lock(&e->mutex);
    KelStringAssignCStr(&e->stateInfo.conferenceId, conferenceId != nullptr ? KelStringGetCStr(conferenceId) : "");
    KelStringAssignCStr(&e->stateInfo.routerId, routerId != nullptr ? KelStringGetCStr(routerId) : "");
    e->stateInfo.ringing = e->stateInfo.alerting = 0;
    e->stateInfo.ringResponse = kAppEmcpRingNone;
    e->stateInfo.callingResponse = kAppEmcpCallingNone;
    return true;
}

KelBool AppEmcpEndpointSendMessage(AppEmcpEndpoint_ *e, const KelUint8 *bytes, KelSizeT length) {
    if (e == nullptr || !PushEventOnEmcpQueue(e->client, kQueueSendAppMsg, bytes, length)) {
        KEL_LOG_ERROR(Log(), "PushEventOnEmcpQueue() returned error");
        return false;
    }
    return true;
}

const KelString *AppEmcpEndpointGetJoinConferenceId(const AppEmcpEndpointJoinRequest_ *r) { return &r->conferenceId; }
const KelString *AppEmcpEndpointGetJoinRouterAddress(const AppEmcpEndpointJoinRequest_ *r) {
    return &r->routerAddress;
}
const KelString *AppEmcpEndpointGetJoinRouterId(const AppEmcpEndpointJoinRequest_ *r) { return &r->routerId; }
const KelString *AppEmcpEndpointGetInviteFrom(const AppEmcpEndpointInviteRequest_ *r) { return &r->from; }
KelUint32 AppEmcpEndpointGetInviteAnswerWait(const AppEmcpEndpointInviteRequest_ *r) { return r->answerWait; }
const KelString *AppEmcpEndpointGetCallingToUser(const AppEmcpEndpointCallingRequest_ *r) { return &r->toUser; }
KelUint32 AppEmcpEndpointGetRejectReason(const AppEmcpEndpointRejectRequest_ *r) { return r->reason; }

KelBool AppEmcpEndpointJoinClose(AppEmcpEndpoint_ *e, AppEmcpEndpointJoinRequest_ *r) {
    return CloseRecord(e, r,
                       r != nullptr ? std::initializer_list<KelString *>{&r->conferenceId, &r->routerAddress,
                                                                          &r->routerId, &r->displayName}
                                    : std::initializer_list<KelString *>{});
}
KelBool AppEmcpEndpointInviteClose(AppEmcpEndpoint_ *e, AppEmcpEndpointInviteRequest_ *r) {
    return CloseRecord(e, r, r != nullptr ? std::initializer_list<KelString *>{&r->from}
                                          : std::initializer_list<KelString *>{});
}
KelBool AppEmcpEndpointCallingClose(AppEmcpEndpoint_ *e, AppEmcpEndpointCallingRequest_ *r) {
    return CloseRecord(e, r, r != nullptr ? std::initializer_list<KelString *>{&r->toUser}
                                          : std::initializer_list<KelString *>{});
}
KelBool AppEmcpEndpointRejectClose(AppEmcpEndpoint_ *e, AppEmcpEndpointRejectRequest_ *r) {
    return CloseRecord(e, r, {});
}
KelBool AppEmcpEndpointCancelClose(AppEmcpEndpoint_ *e, AppEmcpEndpointCancelRequest_ *r) {
    return CloseRecord(e, r, {});
}
KelBool AppEmcpEndpointLeaveClose(AppEmcpEndpoint_ *e, AppEmcpEndpointLeaveRequest_ *r) {
    return CloseRecord(e, r, {});
}
