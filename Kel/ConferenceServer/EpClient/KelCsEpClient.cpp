#include "Kel/ConferenceServer/EpClient/KelCsEpClient.h"

#include <cstring>

#include "Kel/ConferenceServer/Utils/KelCsOpenSsl.h"
#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

using Ep = KelCsEpClient;

KelInt epLog = -1;
KelInt epInitCount = 0;

KelBool EpLogInit(void) {
    epLog = KelLogRegisterCategory("KelCsEpClient", "Endpoint Client");
    return epLog >= 0;
}

constexpr KelInitTableEntry kEpInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
    {KelCsEmcpInitialize, KelCsEmcpUninitialize},
    {EpLogInit, nullptr},
};
constexpr KelSizeT kEpInitTableSize = sizeof kEpInitTable / sizeof kEpInitTable[0];

constexpr KelCsEmcpParserResultCodeType kAccept = 0;
constexpr KelCsEmcpParserResultCodeType kReject = 1;

const char *Id(Ep *c) { return KelStringGetCStr(&c->emcpClient.epId); }
const char *Opt(const KelString *s) { return s != nullptr ? KelStringGetCStr(s) : "NULL"; }
const KelString *Ptr(const KelCsEpClientText_ &t) { return t.present ? &t.text : nullptr; }
bool Given(const KelString *s) { return s != nullptr && s->length > 0; }
KelTime Now() { return KelTimeGetCurrentMonotonicTime(); }
Ep *Owner(void *userData) { return static_cast<Ep *>(userData); }

class Locked {
  public:
    explicit Locked(Ep *c) : m_(&c->mutex) { KelMutexLock(m_); }
    ~Locked() {
        if (held_) {
            KelMutexUnlock(m_);
        }
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    void Unlock() {
        if (held_) {
            KelMutexUnlock(m_);
            held_ = false;
        }
    }
    void Lock() {
        if (!held_) {
            KelMutexLock(m_);
            held_ = true;
        }
    }

  private:
    KelMutex *m_;
    bool held_ = true;
};

bool SetText(KelCsEpClientText_ *t, const KelString *value) {
    if (value == nullptr) {
        t->present = false;
        return true;
    }
    if (KelStringAssign(&t->text, value) == nullptr) {
        return false;
    }
    t->present = true;
    return true;
}

bool InState(Ep *c, KelCsEpClientState a) { return c->state == a; }
bool InSession(Ep *c) {
    return c->state == KELCSEPCLIENT_State_WaitStartUpdating || c->state == KELCSEPCLIENT_State_Running;
}

// Mutex held.
void ChangeStatus(Ep *c, KelCsEpClientStatus status) {
    if (status == c->status) {
        return;
    }
    KEL_LOG_INFO(epLog, "EpClient %s status changed to %s.", Id(c), KelCsEpClientStatusStr(status));
    c->status = status;
    c->callbacks.statusChanged(c, c->userData, status, c->state);
}

void GoIdle(Ep *c, KelCsEpClientStatus status) {
    c->state = KELCSEPCLIENT_State_Idle;
    ChangeStatus(c, status);
}

bool SendJoin204(Ep *c) {
    return KelCsEmcpClientJoin(&c->emcpClient, c, nullptr, Ptr(c->sessionId), Ptr(c->endpointName), nullptr, nullptr,
                               0);
}

// Mutex held.
void JoinStart(Ep *c, KelBool reportStatus) {
    c->state = KELCSEPCLIENT_State_Joining;
    c->joinStart = Now();
    c->joinFailStatus = KELCSEPCLIENT_Status_NoComms;
    if (reportStatus) {
        ChangeStatus(c, KELCSEPCLIENT_Status_OK);
    }
    c->joinPending = false;
    if (KelCsEmcpGetCompatibilityMode() == kelCsEmcpMode204) {
        if (SendJoin204(c)) {
            c->joinPending = true;
        } else {
            KEL_LOG_INFO(epLog, "EpClient %s: Join send failed.", Id(c));
        }
    } else if (KelCsEmcpClientConnCheck(&c->emcpClient, c)) {
        c->joinPending = true;
    } else {
        KEL_LOG_INFO(epLog, "EpClient %s: ConnCheck send failed.", Id(c));
    }
}

bool DrawRandom(KelRandomSource *random, KelUint32 *value) {
    return random != nullptr ? KelRandomSourceGenerateBytes(random, value, sizeof *value)
                             : KelRandomGetBytes(value, sizeof *value);
}

// Mutex held: whether this tick may send.
bool AttemptAllowed(Ep *c) {
    if (c->status != KELCSEPCLIENT_Status_ContactLost && c->status != KELCSEPCLIENT_Status_KmSysErr &&
        c->status != KELCSEPCLIENT_Status_NoComms) {
        c->backoffCount = 0;
        KEL_LOG_DEBUG(epLog, "BackoffCount reset to 0 because of status %s.", KelCsEpClientStatusStr(c->status));
        return true;
    }
    return KelCsEpClientBackoffAllows(&c->backoffCount, c->random);
}

void HeartbeatTimer(KelTimer *, void *userData) {
    Ep *c = Owner(userData);
    KEL_LOG_DEBUG(epLog, "EpClient %s heartbeat timer executing.", Id(c));
    Locked lock(c);
    if (InState(c, KELCSEPCLIENT_State_Joining)) {
        const KelTime t = Now() - c->joinStart;
        if (t >= c->times.joinLimit) {
            ChangeStatus(c, c->joinFailStatus);
        }
        if (!c->joinPending && AttemptAllowed(c)) {
            if (c->status == KELCSEPCLIENT_Status_NoComms && t >= c->times.joinRestart) {
                KelCsEpClientRestart(c, false);
            } else if (KelCsEmcpGetCompatibilityMode() == kelCsEmcpMode204) {
                KEL_LOG_INFO(epLog, "EpClient %s resending join to TalvoManager.", Id(c));
                if (SendJoin204(c)) {
                    c->joinPending = true;
                } else {
                    KEL_LOG_INFO(epLog, "EpClient %s join resend failed.", Id(c));
                }
            } else {
                KEL_LOG_INFO(epLog, "EpClient %s resending ConnCheck to TalvoManager.", Id(c));
                if (KelCsEmcpClientConnCheck(&c->emcpClient, c)) {
                    c->joinPending = true;
                } else {
                    KEL_LOG_INFO(epLog, "EpClient %s ConnCheck resend failed.", Id(c));
                }
            }
        }
    }
    if (InState(c, KELCSEPCLIENT_State_Stopped)) {
        lock.Unlock();
        KEL_LOG_INFO(epLog, "EpClient %s heartbeat timer not rescheduled.", Id(c));
        return;
    }
    if (InSession(c)) {
        if (Now() - c->lastHeartbeatAck >= c->heartbeatTimeout) {
            ChangeStatus(c, KELCSEPCLIENT_Status_NoComms);
        }
        if (!c->heartbeatPending && AttemptAllowed(c)) {
            if (c->status == KELCSEPCLIENT_Status_NoComms) {
                KelCsEpClientRestart(c, false);
            } else {
                KEL_LOG_DEBUG(epLog, "EpClient %s sending heartbeat.", Id(c));
                if (KelCsEmcpClientHeartbeat(&c->emcpClient, c)) {
                    c->heartbeatPending = true;
                } else {
                    KEL_LOG_INFO(epLog, "EpClient %s heartbeat send failed.", Id(c));
                }
            }
        }
    }
    if (!InState(c, KELCSEPCLIENT_State_Stopped)) {
        KelTimerStart(&c->heartbeatTimer, c->times.tick);
    }
}

// ---- handlers of the EMCP client ----

KelBool Respond(Ep *c, KelCsEmcpRequest *request, KelUint kind, KelCsEmcpParserResultCodeType code) {
    switch (kind) {
        case KELCSEMCPPARSERCOMMAND_StartUpdates:
            return KelCsEmcpClientStartUpdatesResponse(&c->emcpClient, request, code);
        case KELCSEMCPPARSERCOMMAND_JoinConf:
            return KelCsEmcpClientJoinConfResponse(&c->emcpClient, request, code);
        case KELCSEMCPPARSERCOMMAND_LeaveConf:
            return KelCsEmcpClientLeaveConfResponse(&c->emcpClient, request, code);
        case KELCSEMCPPARSERCOMMAND_StartRing:
            return KelCsEmcpClientStartRingResponse(&c->emcpClient, request, code);
        case KELCSEMCPPARSERCOMMAND_StopRing:
            return KelCsEmcpClientStopRingResponse(&c->emcpClient, request, code);
        case KELCSEMCPPARSERCOMMAND_StartAlert:
            return KelCsEmcpClientStartAlertResponse(&c->emcpClient, request, code);
        case KELCSEMCPPARSERCOMMAND_StopAlert:
            return KelCsEmcpClientStopAlertResponse(&c->emcpClient, request, code);
        case KELCSEMCPPARSERCOMMAND_AppMsg:
            return KelCsEmcpClientAppMsgResponse(&c->emcpClient, request, code, nullptr);
        case KELCSEMCPPARSERCOMMAND_Reset:
            return KelCsEmcpClientResetResponse(&c->emcpClient, request, code);
        default:
            return false;
    }
}

void Unexpected(Ep *c, KelCsEmcpRequest *request, KelUint kind) {
    Respond(c, request, kind, kReject);
    KEL_LOG_WARNING(epLog, "EpClient %s received unexpected %s command, rejected.", Id(c),
                    KelCsEmcpClientCommandName(kind));
}

void OnStartUpdates(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog, "EpClient %s StartUpdates received.", Id(c));
    Locked lock(c);
    if (!InState(c, KELCSEPCLIENT_State_WaitStartUpdating)) {
        const bool running = InState(c, KELCSEPCLIENT_State_Running);
        KelCsEmcpClientStartUpdatesResponse(&c->emcpClient, request, running ? kAccept : kReject);
        KEL_LOG_WARNING(epLog, "EpClient %s received unexpected StartUpdates command, %s.", Id(c),
                        running ? "ignoring" : "rejected");
        return;
    }
    if (!KelCsEmcpClientStartUpdatesResponse(&c->emcpClient, request, kAccept)) {
        KEL_LOG_ERROR(epLog, "EpClient %s StartUpdates response send failed.", Id(c));
        return;
    }
    c->state = KELCSEPCLIENT_State_Running;
    lock.Unlock();
    c->callbacks.startUpdates(c, c->userData);
}

void OnJoinConf(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request, const KelString *conf, const KelString *name,
                KelBool resume, const KelString *routerId, const KelString *routerAddress, const KelString *routerInfo,
                const KelDataBuffer *appInfo) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog,
                 "EpClient %s JoinConf received (conferenceId:%s, displayName=%s, resume=%s, routerId=%s, "
                 "routerAddr=%s, routerInfo=%s, appInfo=%s).",
                 Id(c), Opt(conf), Opt(name), resume ? "Yes" : "No", Opt(routerId), Opt(routerAddress),
                 Opt(routerInfo), appInfo != nullptr ? "yes" : "No");
    Locked lock(c);
    if (!InState(c, KELCSEPCLIENT_State_Running)) {
        Unexpected(c, request, KELCSEMCPPARSERCOMMAND_JoinConf);
        return;
    }
    lock.Unlock();
    c->callbacks.joinConf(c, c->userData, request, conf, name, resume ? 1 : 0, routerId, routerAddress, routerInfo,
                          appInfo);
}

// LeaveConf, StopRing: accepted in Running, then the owner is told.
void SimpleCommand(Ep *c, KelCsEmcpRequest *request, KelUint kind, void (*tell)(Ep *)) {
    KEL_LOG_INFO(epLog, "EpClient %s %s received.", Id(c), KelCsEmcpClientCommandName(kind));
    Locked lock(c);
    if (!InState(c, KELCSEPCLIENT_State_Running)) {
        Unexpected(c, request, kind);
        return;
    }
    const bool sent = Respond(c, request, kind, kAccept);
    lock.Unlock();
    if (sent) {
        tell(c);
    } else {
        KEL_LOG_WARNING(epLog, "EpClient %s %s response send failed.", Id(c), KelCsEmcpClientCommandName(kind));
    }
}

void OnLeaveConf(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request) {
    SimpleCommand(Owner(u), request, KELCSEMCPPARSERCOMMAND_LeaveConf,
                  [](Ep *c) { c->callbacks.leaveConf(c, c->userData); });
}

void OnStopRing(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request) {
    SimpleCommand(Owner(u), request, KELCSEMCPPARSERCOMMAND_StopRing,
                  [](Ep *c) { c->callbacks.stopRing(c, c->userData); });
}

void OnStartRing(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request, const KelString *source, KelUint duration,
                 const KelDataBuffer *info) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog, "EpClient %s StartRing received (source:%s, duration=%u, ringInfo=%s).", Id(c), Opt(source),
                 static_cast<unsigned>(duration), info != nullptr ? "yes" : "No");
    Locked lock(c);
    if (!InState(c, KELCSEPCLIENT_State_Running)) {
        Unexpected(c, request, KELCSEMCPPARSERCOMMAND_StartRing);
        return;
    }
    lock.Unlock();
    c->callbacks.startRing(c, c->userData, request, source, duration, info);
}

void OnStartAlert(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request, const KelString *target,
                  const KelDataBuffer *info) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog, "EpClient %s StartAlert received (target:%s, alertInfo=%s).", Id(c), Opt(target),
                 info != nullptr ? "yes" : "No");
    Locked lock(c);
    if (!InState(c, KELCSEPCLIENT_State_Running)) {
        Unexpected(c, request, KELCSEMCPPARSERCOMMAND_StartAlert);
        return;
    }
    lock.Unlock();
    c->callbacks.startAlert(c, c->userData, request, target, info);
}

void OnStopAlert(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request, KelCsEmcpParserStopAlertReasonType reason) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog, "EpClient %s StopAlert received.", Id(c));
    Locked lock(c);
    if (!InState(c, KELCSEPCLIENT_State_Running)) {
        Unexpected(c, request, KELCSEMCPPARSERCOMMAND_StopAlert);
        return;
    }
    const bool sent = Respond(c, request, KELCSEMCPPARSERCOMMAND_StopAlert, kAccept);
    lock.Unlock();
    if (sent) {
        c->callbacks.stopAlert(c, c->userData, reason);
    } else {
        KEL_LOG_WARNING(epLog, "EpClient %s StopAlert response send failed.", Id(c));
    }
}

void OnEndpointStatus(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog, "EpClient %s EndpointStatus received.", Id(c));
    Locked lock(c);
    if (!InSession(c)) {
        KEL_LOG_WARNING(epLog, "EpClient %s received unexpected EndpointStatus command, ignoring.", Id(c));
        return;
    }
    KelAllocator *a = KelMallocAllocatorGet();
    KelString conf, router;
    if (KelStringConstructDefault(&conf, a) == nullptr) {
        KEL_LOG_WARNING(epLog, "EpClient %s StringConstructDefault error creating EndpointStatus conference response, "
                               "ignoring.", Id(c));
        return;
    }
    if (KelStringConstructDefault(&router, a) == nullptr) {
        KelStringDestruct(&conf);
        KEL_LOG_WARNING(epLog, "EpClient %s StringConstructDefault error creating EndpointStatus routerId response, "
                               "ignoring.", Id(c));
        return;
    }
    KelUint8 ringing = 0, alerting = 0;
    KelCsEmcpParserLastRingReasonType lastRing = 0;
    KelCsEmcpParserLastAlertReasonType lastAlert = 0;
    lock.Unlock();
    c->callbacks.endpointStatus(c, c->userData, &conf, &router, &ringing, &lastRing, &alerting, &lastAlert);
    lock.Lock();
    if (InSession(c)) {
        if (!KelCsEmcpClientEndpointStatusResponse(&c->emcpClient, request, &conf, &router, ringing != 0, lastRing,
                                                   alerting != 0, lastAlert)) {
            KEL_LOG_WARNING(epLog, "EpClient %s EndpointStatus response send failed.", Id(c));
        }
    } else {
        KEL_LOG_WARNING(epLog, "EpClient %s stopped during EndpointStatus command, ignoring.", Id(c));
    }
    KelStringDestruct(&conf);
    KelStringDestruct(&router);
}

void OnAppMsg(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request, const KelDataBuffer *data) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog, "EpClient %s AppMsg received.", Id(c));
    Locked lock(c);
    if (!InSession(c)) {
        Unexpected(c, request, KELCSEMCPPARSERCOMMAND_AppMsg);
        return;
    }
    lock.Unlock();
    c->callbacks.appMsg(c, c->userData, request, data);
}

void OnReset(KelCsEmcpClient *, void *u, KelCsEmcpRequest *request, KelCsEmcpParserResetReasonType option) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog, "EpClient %s Reset received (resetOption:%d).", Id(c), static_cast<int>(option));
    Locked lock(c);
    if (!InSession(c)) {
        Unexpected(c, request, KELCSEMCPPARSERCOMMAND_Reset);
        return;
    }
    if (!KelCsEmcpClientResetResponse(&c->emcpClient, request, kAccept)) {
        KEL_LOG_WARNING(epLog, "EpClient %s Reset response send failed.", Id(c));
    }
    static constexpr KelCsEpClientStatus kByOption[] = {
        KELCSEPCLIENT_Status_ShutdownRequested, KELCSEPCLIENT_Status_RestartRequested,
        KELCSEPCLIENT_Status_RebootRequested, KELCSEPCLIENT_Status_ClearRequested};
    if (option < 4) {
        GoIdle(c, kByOption[option]);
    } else {
        KEL_LOG_WARNING(epLog, "EpClient %s received unknown reset option, dropping communications.", Id(c));
        GoIdle(c, KELCSEPCLIENT_Status_BadComms);
    }
}

void OnJoinAck(KelCsEmcpClient *, void *u, void *, KelBool received, KelCsEmcpParserRejectCodeType code,
               const KelString *sysVersion, const KelString *sessionId, const KelString *participantId) {
    Ep *c = Owner(u);
    Locked lock(c);
    c->joinPending = false;
    if (!InState(c, KELCSEPCLIENT_State_Joining)) {
        KEL_LOG_ERROR(epLog, "EpClient %s unexpected JoinAck.", Id(c));
        return;
    }
    KEL_LOG_INFO(epLog, "EpClient %s JoinAck %s (rejectCode=%d, sysVersion=%s, sessionId=%s, participantId=%s)", Id(c),
                 received ? "received" : "timeout", static_cast<int>(code), received ? Opt(sysVersion) : "NONE",
                 received ? Opt(sessionId) : "NONE", received ? Opt(participantId) : "NONE");
    if (!received) {
        c->joinFailStatus = KELCSEPCLIENT_Status_NoComms;
        return;
    }
    SetText(&c->serverSysVersion, sysVersion);
    switch (code) {
        case 3:  // OK
        case 1:  // WaitAuthorization
            if (code == 3) {
                KEL_LOG_INFO(epLog, "EpClient %s joined to session %s, waiting for StartUpdates command.", Id(c),
                             Opt(sessionId));
            } else {
                KEL_LOG_INFO(epLog,
                             "EpClient %s joined to session %s but not yet authorized, waiting for StartUpdates "
                             "command.",
                             Id(c), Opt(sessionId));
            }
            SetText(&c->sessionId, sessionId);
            SetText(&c->participantId, participantId);
            c->authorized = code == 3;
            c->state = KELCSEPCLIENT_State_WaitStartUpdating;
            c->lastHeartbeatAck = c->authWaitStart = Now();
            ChangeStatus(c, KELCSEPCLIENT_Status_OK);
            break;
        case 2:
            KEL_LOG_WARNING(epLog, "EpClient %s join rejected due to contact lost condition, retrying.", Id(c));
            c->joinFailStatus = KELCSEPCLIENT_Status_ContactLost;
            break;
        case 4:
            KEL_LOG_ERROR(epLog, "EpClient %s join rejected due to TalvoManager error.", Id(c));
            c->joinFailStatus = KELCSEPCLIENT_Status_KmSysErr;
            break;
        case 0:
            KEL_LOG_WARNING(epLog, "EpClient %s join rejected due to bad session ID, app must clear and restart.",
                            Id(c));
            GoIdle(c, KELCSEPCLIENT_Status_BadSessionId);
            break;
        case 5:
            KEL_LOG_ERROR(epLog, "EpClient %s join rejected due to bad version.", Id(c));
            GoIdle(c, KELCSEPCLIENT_Status_BadVersion);
            break;
        default:
            KEL_LOG_ERROR(epLog, "EpClient %s join rejected due to unknown error.", Id(c));
            GoIdle(c, KELCSEPCLIENT_Status_BadComms);
            break;
    }
}

void OnExitAck(KelCsEmcpClient *, void *u, void *, KelBool received) {
    Ep *c = Owner(u);
    Locked lock(c);
    if (!InState(c, KELCSEPCLIENT_State_WaitExitAck)) {
        KEL_LOG_ERROR(epLog, "EpClient %s unexpected ExitAck, ignoring", Id(c));
        return;
    }
    KEL_LOG_INFO(epLog, "EpClient %s ExitAck %s, going to idle.", Id(c), received ? "received" : "timeout");
    GoIdle(c, received ? KELCSEPCLIENT_Status_ExitAcked : KELCSEPCLIENT_Status_ExitFailed);
}

void OnHeartbeatAck(KelCsEmcpClient *, void *u, void *, KelBool received, KelCsEmcpParserHeartbeatStatusType status) {
    Ep *c = Owner(u);
    Locked lock(c);
    c->heartbeatPending = false;
    if (!received || !InSession(c)) {
        KEL_LOG_ERROR(epLog, "EpClient %s %s HeartbeatAck, ignoring", Id(c), received ? "unexpected" : "timeout");
        return;
    }
    c->lastHeartbeatAck = Now();
    switch (status) {
        case 0:
            KEL_LOG_INFO(epLog, "EpClient %s HeartbeatAck received, rejoin requested.", Id(c));
            JoinStart(c, true);
            break;
        case 1:
            KEL_LOG_INFO(epLog, "EpClient %s HeartbeatAck received, still not authorized.", Id(c));
            if (InState(c, KELCSEPCLIENT_State_WaitStartUpdating) && !c->authorized) {
                if (Now() - c->authWaitStart >= c->times.longAuthWait) {
                    ChangeStatus(c, KELCSEPCLIENT_Status_LongAuthWait);
                }
            } else {
                KEL_LOG_ERROR(epLog, "EpClient %s HeartbeatAck idicates not authorized after we were authorized.",
                              Id(c));
                GoIdle(c, KELCSEPCLIENT_Status_BadComms);
            }
            break;
        case 2:
            KEL_LOG_INFO(epLog, "EpClient %s HeartbeatAck received.", Id(c));
            if (InState(c, KELCSEPCLIENT_State_WaitStartUpdating) && !c->authorized) {
                c->authorized = true;
                ChangeStatus(c, KELCSEPCLIENT_Status_OK);
            }
            break;
        default:
            KEL_LOG_ERROR(epLog, "EpClient %s HeartbeatAck received, unknown status.", Id(c));
            GoIdle(c, KELCSEPCLIENT_Status_BadComms);
            break;
    }
}

void OnEndpointChangedAck(KelCsEmcpClient *, void *u, void *requestData, KelBool received,
                          KelCsEmcpParserResultCodeType) {
    Ep *c = Owner(u);
    KEL_LOG_INFO(epLog, "EpClient %s EndpointChangedAck %s.", Id(c), received ? "received" : "timeout");
    c->callbacks.endpointChangedAck(c, c->userData, requestData, received ? 1 : 0);
}

void OnAppEventAck(KelCsEmcpClient *, void *u, void *requestData, KelBool received,
                   KelCsEmcpParserResultCodeType code) {
    Ep *c = Owner(u);
    const bool accepted = received && code == 0;
    KEL_LOG_INFO(epLog, "EpClient %s AppEventAck %s.", Id(c),
                 !received ? "timeout" : accepted ? "received" : "rejected");
    c->callbacks.appEventAck(c, c->userData, requestData, received ? 1 : 0, accepted ? 1 : 0);
}

void OnConnCheckAck(KelCsEmcpClient *, void *u, void *, KelBool received, const KelString *sender,
                    const KelString *local) {
    Ep *c = Owner(u);
    Locked lock(c);
    if (!InState(c, KELCSEPCLIENT_State_Joining)) {
        c->joinPending = false;
        KEL_LOG_ERROR(epLog, "EpClient %s: unexpected ConnCheckAck.", Id(c));
        return;
    }
    if (!received) {
        c->joinFailStatus = KELCSEPCLIENT_Status_NoComms;
        c->joinPending = false;
        KEL_LOG_INFO(epLog, "EpClient %s: ConnCheckAck timeout.", Id(c));
        return;
    }
    KEL_LOG_INFO(epLog, "EpClient %s: ConnCheckAck received from %s (localAddress:%s).", Id(c), Opt(sender),
                 Opt(local));
    const KelString *address = c->localAddress.present ? &c->localAddress.text : local;
    if (!KelCsEmcpClientJoin(&c->emcpClient, c, address, Ptr(c->sessionId), Ptr(c->endpointName),
                             Ptr(c->locationTag), Ptr(c->externalAddress), c->heartbeatTimeoutSeconds)) {
        KEL_LOG_ERROR(epLog, "EpClient %s: Could not send Join in ConnCheckAck.", Id(c));
    }
}

void OnConnect(KelCsEmcpClient *, void *u, const KelString *named, const KelString *managerId,
               const KelString *local, KelBool matched) {
    Ep *c = Owner(u);
    Locked lock(c);
    if (InState(c, KELCSEPCLIENT_State_WaitConnect) && matched) {
        KEL_LOG_INFO(epLog, "EpClient %s: Connect received from %s on %s, sending join.", Id(c), Opt(managerId),
                     Opt(local));
        JoinStart(c, true);
        return;
    }
    if (matched) {
        KEL_LOG_INFO(epLog, "EpClient %s: Connect received during disconnect, dropping.", Id(c));
        lock.Unlock();
        KelCsEmcpClientDisconnectKm(&c->emcpClient);
        return;
    }
    if (InState(c, KELCSEPCLIENT_State_WaitConnect)) {
        KEL_LOG_ERROR(epLog,
                      "EpClient %s: Connect received but KM expected a different endpoint (endpointId:%s, kmId:%s, "
                      "localAddress:%s).",
                      Id(c), Opt(named), Opt(managerId), Opt(local));
    } else {
        KEL_LOG_ERROR(epLog,
                      "EpClient %s: Connect received, connection went bad (endpointId:%s, kmId:%s, localAddress:%s).",
                      Id(c), Opt(named), Opt(managerId), Opt(local));
    }
    if (named == nullptr || KelStringAssign(&c->expectedEndpointId, named) == nullptr) {
        KEL_LOG_ERROR(epLog, "EpClient %s: StringAssign of expectedEndpoint failed in Connect received.", Id(c));
        GoIdle(c, KELCSEPCLIENT_Status_InternalError);
        return;
    }
    GoIdle(c, KELCSEPCLIENT_Status_BadConnect);
}

const KelCsEmcpClientCallbacks kEmcpHandlers = {
    OnStartUpdates,   OnJoinConf, OnLeaveConf, OnStartRing,    OnStopRing,           OnStartAlert,
    OnStopAlert,      OnEndpointStatus, OnAppMsg, OnReset,     OnJoinAck,            OnExitAck,
    OnHeartbeatAck,   OnEndpointChangedAck, OnAppEventAck, OnConnCheckAck, OnConnect,
};

bool CallbacksComplete(const KelCsEpClientCallbacks *cb) {
    return cb->startUpdates && cb->joinConf && cb->leaveConf && cb->startRing && cb->stopRing && cb->startAlert &&
           cb->stopAlert && cb->endpointStatus && cb->appMsg && cb->endpointChangedAck && cb->appEventAck &&
           cb->statusChanged;
}

void DestructText(KelCsEpClientText_ *t) { KelStringDestruct(&t->text); }

// The command responses the owner sends.
KelBool OwnerResponse(Ep *c, const KelCsEmcpRequest *request, KelBool accept, KelUint kind, bool sessionAllowed,
                      const KelString *message) {
    if (c == nullptr || request == nullptr) {
        return false;
    }
    const char *name = KelCsEmcpClientCommandName(kind);
    Locked lock(c);
    if (kind == KELCSEMCPPARSERCOMMAND_AppMsg) {
        KEL_LOG_INFO(epLog, "EpClient %s AppMsgResponse:%d, msg:%s", Id(c), accept ? 1 : 0,
                     message != nullptr ? "Yes" : "No");
    } else {
        KEL_LOG_INFO(epLog, "EpClient %s %sResponse:%d", Id(c), name, accept ? 1 : 0);
    }
    bool reject = false;
    if (!accept) {
        KEL_LOG_WARNING(epLog, "EpClient %s rejecting %s command because of application request.", Id(c), name);
        reject = true;
    } else if (sessionAllowed ? !InSession(c) : !InState(c, KELCSEPCLIENT_State_Running)) {
        KEL_LOG_WARNING(epLog, "EpClient %s rejecting %s command because client no longer running.", Id(c), name);
        reject = true;
    }
    KelBool sent;
    if (kind == KELCSEMCPPARSERCOMMAND_AppMsg) {
        KelDataBuffer data;
        const bool haveData = message != nullptr &&
                              KelDataBufferConstruct(&data, message->length + 1, KelMallocAllocatorGet()) != nullptr;
        if (haveData) {
            std::memcpy(KelDataBufferGetData(&data), KelStringGetCStr(message), message->length);
            KelDataBufferSetLength(&data, message->length);
        }
        sent = KelCsEmcpClientAppMsgResponse(&c->emcpClient, request, reject ? kReject : kAccept,
                                             haveData ? &data : nullptr);
        if (haveData) {
            KelDataBufferDestruct(&data);
        }
    } else {
        sent = Respond(c, const_cast<KelCsEmcpRequest *>(request), kind, reject ? kReject : kAccept);
    }
    if (!sent) {
        KEL_LOG_WARNING(epLog, "EpClient %s %sResponse send failed.", Id(c), name);
    }
    return sent;
}

}  // namespace

KelBool KelCsEpClientInitialize(void) { return KelInitTableInitializeEx(kEpInitTable, kEpInitTableSize, &epInitCount); }

void KelCsEpClientUninitialize(void) { KelInitTableUninitializeEx(kEpInitTable, kEpInitTableSize, &epInitCount); }

KelInt KelCsEpClientGetLog(void) { return epLog; }

const KelString *KelCsEpClientGetEmcpVersionStr(void) { return KelCsEmcpGetVersionStr(); }

KelCsEpClient *KelCsEpClientConstruct(KelCsEpClient *client, const KelString *sysVersion,
                                      const KelString *endpointId, const KelString *endpointName,
                                      const KelString *locationTag, const KelString *externalAddress,
                                      const KelString *localAddress, KelUint32 heartbeatTimeout,
                                      const KelCsProxyInfo *proxyInfo, KelUint precedence, KelBool enableTls,
                                      const KelCsEpClientCallbacks *callbacks, void *userData) {
    if (client == nullptr || endpointId == nullptr || endpointId->length == 0 || callbacks == nullptr ||
        !CallbacksComplete(callbacks)) {
        return nullptr;
    }
    Ep *c = client;
    KelAllocator *a = KelMallocAllocatorGet();
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        KEL_LOG_ERROR(epLog, "EpClientConstruct failed - MutexConstruct failed.");
        return nullptr;
    }
    // Every string starts empty; the optional ones take their copies.
    KelCsEpClientText_ *texts[] = {&c->sessionId,    &c->participantId, &c->serverSysVersion, &c->endpointName,
                                   &c->locationTag,  &c->externalAddress, &c->localAddress};
    static constexpr const char *kNames[] = {"sessionId", "participantId", "serverSysVersion", "endpointName",
                                             "locationTag", "externalAddress", "localAddress"};
    const KelString *given[] = {nullptr, nullptr, nullptr, endpointName, locationTag, externalAddress, localAddress};
    KelSizeT built = 0;
    bool ok = KelStringConstructDefault(&c->expectedEndpointId, a) != nullptr;
    if (!ok) {
        KEL_LOG_ERROR(epLog, "EpClientConstruct failed - StringConstructDefault for expectedEndpointId failed.");
    }
    for (; ok && built < 7; ++built) {
        texts[built]->present = false;
        if (KelStringConstructDefault(&texts[built]->text, a) == nullptr) {
            KEL_LOG_ERROR(epLog, "EpClientConstruct failed - StringConstructDefault for %s failed.", kNames[built]);
            ok = false;
            break;
        }
        if (Given(given[built]) && !SetText(texts[built], given[built])) {
            KEL_LOG_ERROR(epLog, "EpClientConstruct failed - StringConstructCopy for %s failed.", kNames[built]);
            ++built;
            ok = false;
            break;
        }
    }
    const auto undoTexts = [&] {
        for (KelSizeT i = 0; i < built; ++i) {
            DestructText(texts[i]);
        }
        if (built > 0 || ok) {
            KelStringDestruct(&c->expectedEndpointId);
        }
        KelMutexDestruct(&c->mutex);
    };
    if (!ok) {
        if (built == 0 && c->expectedEndpointId.allocator == nullptr) {
            KelMutexDestruct(&c->mutex);
            return nullptr;
        }
        undoTexts();
        return nullptr;
    }
    if (KelTimerLoopConstruct(&c->timerLoop, "EpClient Timer Manager", KelThreadGetPriorityMax(), 1, a) == nullptr) {
        KEL_LOG_ERROR(epLog, "EpClientConstruct failed - TimerLoopConstruct failed.");
        undoTexts();
        return nullptr;
    }
    if (KelTimerConstruct(&c->heartbeatTimer, HeartbeatTimer, c, KelTimerLoopGetTimerManager(&c->timerLoop)) ==
        nullptr) {
        KEL_LOG_ERROR(epLog, "EpClientConstruct failed - TimerConstruct for heartbeat timer failed.");
        KelTimerLoopDestruct(&c->timerLoop);
        undoTexts();
        return nullptr;
    }
    const KelString *version = sysVersion != nullptr ? sysVersion : KelCsUtilsGetVersion();
    const KelInt priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelCsEmcpClientConstruct(&c->emcpClient, version, endpointId, KelTimerLoopGetTimerManager(&c->timerLoop), 1,
                                 priority, proxyInfo, precedence, enableTls, &kEmcpHandlers, c) == nullptr) {
        KEL_LOG_ERROR(epLog, "EpClientConstruct failed - EmcpClientConstruct failed.");
        KelTimerDestruct(&c->heartbeatTimer);
        KelTimerLoopDestruct(&c->timerLoop);
        undoTexts();
        return nullptr;
    }
    c->times = kelCsEpClientTimes;
    c->heartbeatTimeoutSeconds = heartbeatTimeout;
    c->heartbeatTimeout = heartbeatTimeout == 0 ? c->times.heartbeatDefault
                          : KelTimeSecs(heartbeatTimeout) < c->times.heartbeatFloor ? c->times.heartbeatFloor
                                                                                   : KelTimeSecs(heartbeatTimeout);
    c->userData = userData;
    c->callbacks = *callbacks;
    c->state = KELCSEPCLIENT_State_NotStarted;
    c->status = KELCSEPCLIENT_Status_OK;
    c->joinFailStatus = KELCSEPCLIENT_Status_NoComms;
    c->connectToManager = false;
    c->authorized = false;
    c->heartbeatPending = false;
    c->joinPending = false;
    c->authWaitStart = c->lastHeartbeatAck = c->joinStart = 0;
    c->backoffCount = 0;
    c->random = nullptr;
    KEL_LOG_INFO(epLog,
                 "EpClient %s Constructed (Name:%s, LocationTag:%s, ExternalAddress:%s, HeartbeatTimeout:%u, "
                 "SysVersion:%s, EMCP Version:%s, OpenSSL version:%s, TLS %s, Proxy %s)",
                 Id(c), Opt(Ptr(c->endpointName)), Opt(Ptr(c->locationTag)), Opt(Ptr(c->externalAddress)),
                 static_cast<unsigned>(heartbeatTimeout), KelStringGetCStr(&c->emcpClient.sysVersion),
                 Opt(KelCsEmcpGetVersionStr()), KelCsOpenSslGetVersion(), enableTls ? "ENABLED" : "DISABLED",
                 proxyInfo != nullptr ? "YES" : "NO");
    return c;
}

void KelCsEpClientDestruct(KelCsEpClient *client) {
    if (client == nullptr) {
        return;
    }
    KelCsEpClientStop(client);
    KEL_LOG_INFO(epLog, "EpClient %s Destructed", Id(client));
    KelCsEmcpClientDestruct(&client->emcpClient);
    KelTimerDestruct(&client->heartbeatTimer);
    KelTimerLoopStop(&client->timerLoop);
    KelTimerLoopDestruct(&client->timerLoop);
    for (KelCsEpClientText_ *t : {&client->endpointName, &client->locationTag, &client->externalAddress,
                                  &client->localAddress, &client->sessionId, &client->serverSysVersion,
                                  &client->participantId}) {
        DestructText(t);
    }
    KelStringDestruct(&client->expectedEndpointId);
    KelMutexDestruct(&client->mutex);
}

KelBool KelCsEpClientStart(KelCsEpClient *client) {
    if (client == nullptr) {
        return false;
    }
    Locked lock(client);
    if (!InState(client, KELCSEPCLIENT_State_NotStarted)) {
        return true;
    }
    KelCsEmcpClientStart(&client->emcpClient);
    KelTimerStart(&client->heartbeatTimer, client->times.tick);
    if (client->connectToManager) {
        KEL_LOG_INFO(epLog, "EpClient %s started, connecting to TalvoManager and sending Join.", Id(client));
        JoinStart(client, true);
    } else {
        client->state = KELCSEPCLIENT_State_WaitConnect;
        KEL_LOG_INFO(epLog, "EpClient %s started, waiting for TalvoManager to connect.", Id(client));
    }
    return true;
}

void KelCsEpClientStop(KelCsEpClient *client) {
    if (client == nullptr) {
        return;
    }
    KelCsEpClientState old;
    {
        Locked lock(client);
        old = client->state;
        client->state = KELCSEPCLIENT_State_Stopped;
    }
    if (old != KELCSEPCLIENT_State_NotStarted && old != KELCSEPCLIENT_State_Stopped) {
        KelTimerStop(&client->heartbeatTimer);
        KelCsEmcpClientStop(&client->emcpClient);
        KEL_LOG_INFO(epLog, "EpClient %s stopped", Id(client));
    }
}

void KelCsEpClientRestart(KelCsEpClient *client, KelBool reportStatus) {
    if (InState(client, KELCSEPCLIENT_State_NotStarted) || InState(client, KELCSEPCLIENT_State_Stopped)) {
        return;
    }
    client->state = KELCSEPCLIENT_State_Disconnected;
    KelMutexUnlock(&client->mutex);
    KelCsEmcpClientDisconnectKm(&client->emcpClient);
    KelMutexLock(&client->mutex);
    if (!InState(client, KELCSEPCLIENT_State_Disconnected)) {
        return;
    }
    if (reportStatus) {
        client->backoffCount = 0;
    }
    if (client->connectToManager) {
        KEL_LOG_INFO(epLog, "EpClient %s Sending Join (after disconnect) to TalvoManager.", Id(client));
        JoinStart(client, reportStatus);
    } else {
        KEL_LOG_INFO(epLog, "EpClient %s waiting for TalvoManager to connect.", Id(client));
        client->state = KELCSEPCLIENT_State_WaitConnect;
        if (reportStatus) {
            ChangeStatus(client, KELCSEPCLIENT_Status_OK);
        }
    }
}

KelBool KelCsEpClientChangeKmAddress(KelCsEpClient *client, const KelString *managerId,
                                     const KelString *managerAddress) {
    if (client == nullptr) {
        return false;
    }
    Locked lock(client);
    if (!KelCsEmcpClientChangeKmAddress(&client->emcpClient, managerId, managerAddress)) {
        KEL_LOG_ERROR(epLog, "EpClient %s: KM %s address change to %s failed in EMCP Client.", Id(client),
                      Opt(managerId), Opt(managerAddress));
        return false;
    }
    KEL_LOG_INFO(epLog, "EpClient %s: KM %s address change to %s", Id(client), Opt(managerId), Opt(managerAddress));
    client->connectToManager = managerAddress != nullptr;
    KelCsEpClientRestart(client, true);
    return true;
}

KelBool KelCsEpClientChangeKmAddressSecure(KelCsEpClient *client, const KelString *managerId,
                                           const KelString *managerAddress, const KelString *caList,
                                           const KelString *cert, const KelString *privateKey,
                                           const KelString *keyPassword) {
    if (client == nullptr) {
        return false;
    }
    Locked lock(client);
    if (!KelCsEmcpClientChangeKmAddressSecure(&client->emcpClient, managerId, managerAddress, caList, cert,
                                              privateKey, keyPassword)) {
        KEL_LOG_ERROR(epLog, "EpClient %s: KM %s secure address change to %s failed in EMCP Client.", Id(client),
                      Opt(managerId), Opt(managerAddress));
        return false;
    }
    KEL_LOG_INFO(epLog, "EpClient %s: KM %s secure address change to %s", Id(client), Opt(managerId),
                 Opt(managerAddress));
    client->connectToManager = managerAddress != nullptr;
    KelCsEpClientRestart(client, true);
    return true;
}

KelBool KelCsEpClientAddListenAddress(KelCsEpClient *client, const KelSocketAddress *address) {
    return client != nullptr && KelCsEmcpClientAddListenAddress(&client->emcpClient, address);
}

KelBool KelCsEpClientAddListenAddressSecure(KelCsEpClient *client, const KelSocketAddress *address,
                                            const KelString *certificate, const KelString *privateKey,
                                            const KelString *privateKeyPassword, const KelString *authorityList) {
    return client != nullptr && KelCsEmcpClientAddListenAddressSecure(&client->emcpClient, address, certificate,
                                                                      privateKey, privateKeyPassword, authorityList);
}

KelBool KelCsEpClientExit(KelCsEpClient *client) {
    if (client == nullptr) {
        return false;
    }
    Locked lock(client);
    if (!InSession(client)) {
        KEL_LOG_ERROR(epLog, "EpClient %s KM Exit send not allowed.", Id(client));
        return false;
    }
    if (KelCsEmcpClientExit(&client->emcpClient, client)) {
        client->state = KELCSEPCLIENT_State_WaitExitAck;
        KEL_LOG_INFO(epLog, "EpClient %s Exit sent.", Id(client));
    } else {
        KEL_LOG_WARNING(epLog, "EpClient %s Exit could not be sent.", Id(client));
        GoIdle(client, KELCSEPCLIENT_Status_ExitFailed);
    }
    return true;
}

KelBool KelCsEpClientSendEndpointChanged(KelCsEpClient *client, void *requestData, const KelString *conferenceId,
                                         const KelString *routerId, KelUint8 ringing,
                                         KelCsEmcpParserLastRingReasonType lastRing, KelUint8 alerting,
                                         KelCsEmcpParserLastAlertReasonType lastAlert) {
    if (client == nullptr) {
        return false;
    }
    Locked lock(client);
    if (!InState(client, KELCSEPCLIENT_State_Running)) {
        KEL_LOG_ERROR(epLog, "EpClient %s KM EndpointChanged send not allowed.", Id(client));
        return false;
    }
    const KelBool sent = KelCsEmcpClientEndpointChanged(&client->emcpClient, requestData, conferenceId, routerId,
                                                        ringing != 0, lastRing, alerting != 0, lastAlert);
    KEL_LOG_INFO(epLog, "EpClient %s EndpointChanged send %s.", Id(client), sent ? "successful" : "FAILED");
    return sent;
}

KelBool KelCsEpClientSendAppEvent(KelCsEpClient *client, void *requestData, const KelDataBuffer *data) {
    if (client == nullptr || data == nullptr) {
        return false;
    }
    Locked lock(client);
    if (!InSession(client)) {
        KEL_LOG_ERROR(epLog, "EpClient %s KM AppEvent send not allowed.", Id(client));
        return false;
    }
    const KelBool sent = KelCsEmcpClientAppEvent(&client->emcpClient, requestData, data);
    KEL_LOG_INFO(epLog, "EpClient %s AppEvent send %s.", Id(client), sent ? "successful" : "FAILED");
    return sent;
}

KelBool KelCsEpClientJoinConfResponse(KelCsEpClient *client, const KelCsEmcpRequest *request, KelBool accept) {
    return OwnerResponse(client, request, accept, KELCSEMCPPARSERCOMMAND_JoinConf, false, nullptr);
}

KelBool KelCsEpClientStartRingResponse(KelCsEpClient *client, const KelCsEmcpRequest *request, KelBool accept) {
    return OwnerResponse(client, request, accept, KELCSEMCPPARSERCOMMAND_StartRing, false, nullptr);
}

KelBool KelCsEpClientStartAlertResponse(KelCsEpClient *client, const KelCsEmcpRequest *request, KelBool accept) {
    return OwnerResponse(client, request, accept, KELCSEMCPPARSERCOMMAND_StartAlert, false, nullptr);
}

KelBool KelCsEpClientAppMsgResponse(KelCsEpClient *client, const KelCsEmcpRequest *request, KelBool accept,
                                    const KelString *message) {
    return OwnerResponse(client, request, accept, KELCSEMCPPARSERCOMMAND_AppMsg, true, message);
}

KelCsEpClientStatus KelCsEpClientGetStatus(KelCsEpClient *client, KelCsEpClientState *state) {
    Locked lock(client);
    if (state != nullptr) {
        *state = client->state;
    }
    return client->status;
}

KelString *KelCsEpClientGetExpectedEndpointId(KelCsEpClient *client, KelString *out) {
    Locked lock(client);
    if (client->status != KELCSEPCLIENT_Status_BadConnect) {
        return nullptr;
    }
    return KelStringConstructCopy(out, &client->expectedEndpointId);
}

KelString *KelCsEpClientGetParticipantId(KelCsEpClient *client, KelString *out) {
    Locked lock(client);
    return client->participantId.present ? KelStringConstructCopy(out, &client->participantId.text) : nullptr;
}

KelString *KelCsEpClientGetServerSysVersion(KelCsEpClient *client, KelString *out) {
    Locked lock(client);
    return client->serverSysVersion.present ? KelStringConstructCopy(out, &client->serverSysVersion.text) : nullptr;
}

const char *KelCsEpClientStatusStr(KelUint status) {
    static constexpr const char *kNames[] = {
        "KELCSEPCLIENT_Status_OK",           "KELCSEPCLIENT_Status_ContactLost",
        "KELCSEPCLIENT_Status_KmSysErr",     "KELCSEPCLIENT_Status_NoComms",
        "KELCSEPCLIENT_Status_LongAuthWait", "KELCSEPCLIENT_Status_BadConnect",
        "KELCSEPCLIENT_Status_BadVersion",   "KELCSEPCLIENT_Status_BadSessionId",
        "KELCSEPCLIENT_Status_ExitAcked",    "KELCSEPCLIENT_Status_ExitFailed",
        "KELCSEPCLIENT_Status_BadComms",     "KELCSEPCLIENT_Status_RebootRequested",
        "KELCSEPCLIENT_Status_ShutdownRequested", "KELCSEPCLIENT_Status_RestartRequested",
        "KELCSEPCLIENT_Status_ClearRequested",    "KELCSEPCLIENT_Status_InternalError"};
    return status <= 15 ? kNames[status] : "KELCSEPCLIENT_Status_Undefined";
}

const char *KelCsEpClientStateStr(KelUint state) {
    static constexpr const char *kNames[] = {
        "KELCSEPCLIENT_State_NotStarted",        "KELCSEPCLIENT_State_WaitConnect",
        "KELCSEPCLIENT_State_Joining",           "KELCSEPCLIENT_State_WaitStartUpdating",
        "KELCSEPCLIENT_State_Running",           "KELCSEPCLIENT_State_WaitExitAck",
        "KELCSEPCLIENT_State_Idle",              "KELCSEPCLIENT_State_Disconnected",
        "KELCSEPCLIENT_State_Stopped"};
    return state <= 8 ? kNames[state] : "KELCSEPCLIENT_State_Undefined";
}

const char *KelCsEpClientLastRingStr(KelUint lastRing) {
    static constexpr const char *kNames[] = {"KELCSEPCLIENT_LastRing_None", "KELCSEPCLIENT_LastRing_Busy",
                                             "KELCSEPCLIENT_LastRing_NotAnswered", "KELCSEPCLIENT_LastRing_Rejected",
                                             "KELCSEPCLIENT_LastRing_Accepted"};
    return lastRing <= 4 ? kNames[lastRing] : "KELCSEPCLIENT_LastRing_Undefined";
}

const char *KelCsEpClientLastAlertStr(KelUint lastAlert) {
    return lastAlert == 0   ? "KELCSEPCLIENT_LastAlert_None"
           : lastAlert == 1 ? "KELCSEPCLIENT_LastAlert_Canceled"
                            : "KELCSEPCLIENT_LastAlert_Undefined";
}

KelBool KelCsEpClientBackoffAllows(KelUint32 *backoffCount, KelRandomSource *random) {
    KelUint32 n = *backoffCount;
    *backoffCount = n + 1;
    if (n < 6) {
        return true;
    }
    KelUint32 size = 6, first = 0, block = 0;
    do {
        first = n;
        block = size;
        n -= block;
        size = 2 * block;
    } while (!(n < size || size >= 11001));
    const KelUint32 period = size / 3;
    if (first == block) {
        KelUint32 value = 0;
        if (!DrawRandom(random, &value)) {
            KEL_LOG_WARNING(epLog, "KelRandomGetBytes failed, skipping random back-off.");
            value = 0;
        }
        *backoffCount += value % period;
        return true;
    }
    return n % period == 0;
}

void KelCsEpClientSetRandomSource_(KelCsEpClient *client, KelRandomSource *source) {
    Locked lock(client);
    client->random = source;
}
