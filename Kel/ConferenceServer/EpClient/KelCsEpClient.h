// The endpoint's session with its conference manager, on top of one EMCP
// client: it joins (ConnCheck then Join, or Join alone in compatibility mode
// 204), keeps the session alive with a Heartbeat on a 10-second tick of its
// own timer loop ("EpClient Timer Manager"), backs off its retries while the
// manager cannot be reached, restarts the connection when the session goes
// silent, answers the manager's commands (handing those that concern the
// application to the owner) and reports every change of status.
//
// Locks: one recursive mutex over all state, taken before the EMCP client's.
// Command callbacks run with it released (the owner may answer from inside
// them); statusChanged runs with it held. The connection is dropped with the
// mutex released, and the state is looked at again afterwards, so a stop
// during a restart wins.
#ifndef KEL_CONFERENCESERVER_EPCLIENT_KELCSEPCLIENT_H
#define KEL_CONFERENCESERVER_EPCLIENT_KELCSEPCLIENT_H

#include "Kel/ConferenceServer/Emcp/KelCsEmcpClient.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Os/KelTimerLoop.h"
#include "Kel/Utils/KelRandomSource.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

enum KelCsEpClientState : KelUint {
    KELCSEPCLIENT_State_NotStarted = 0,
    KELCSEPCLIENT_State_WaitConnect = 1,
    KELCSEPCLIENT_State_Joining = 2,
    KELCSEPCLIENT_State_WaitStartUpdating = 3,
    KELCSEPCLIENT_State_Running = 4,
    KELCSEPCLIENT_State_WaitExitAck = 5,
    KELCSEPCLIENT_State_Idle = 6,
    KELCSEPCLIENT_State_Disconnected = 7,
    KELCSEPCLIENT_State_Stopped = 8,
};

enum KelCsEpClientStatus : KelUint {
    KELCSEPCLIENT_Status_OK = 0,
    KELCSEPCLIENT_Status_ContactLost = 1,
    KELCSEPCLIENT_Status_KmSysErr = 2,
    KELCSEPCLIENT_Status_NoComms = 3,
    KELCSEPCLIENT_Status_LongAuthWait = 4,
    KELCSEPCLIENT_Status_BadConnect = 5,
    KELCSEPCLIENT_Status_BadVersion = 6,
    KELCSEPCLIENT_Status_BadSessionId = 7,
    KELCSEPCLIENT_Status_ExitAcked = 8,
    KELCSEPCLIENT_Status_ExitFailed = 9,
    KELCSEPCLIENT_Status_BadComms = 10,
    KELCSEPCLIENT_Status_RebootRequested = 11,
    KELCSEPCLIENT_Status_ShutdownRequested = 12,
    KELCSEPCLIENT_Status_RestartRequested = 13,
    KELCSEPCLIENT_Status_ClearRequested = 14,
    KELCSEPCLIENT_Status_InternalError = 15,
};

struct KelCsEpClient;

struct KelCsEpClientCallbacks {
    void (*startUpdates)(KelCsEpClient *client, void *userData);
    void (*joinConf)(KelCsEpClient *client, void *userData, KelCsEmcpRequest *request, const KelString *conferenceId,
                     const KelString *displayName, KelUint8 resume, const KelString *routerId,
                     const KelString *routerAddress, const KelString *routerInfo, const KelDataBuffer *appInfo);
    void (*leaveConf)(KelCsEpClient *client, void *userData);
    void (*startRing)(KelCsEpClient *client, void *userData, KelCsEmcpRequest *request, const KelString *source,
                      KelUint32 duration, const KelDataBuffer *ringInfo);
    void (*stopRing)(KelCsEpClient *client, void *userData);
    void (*startAlert)(KelCsEpClient *client, void *userData, KelCsEmcpRequest *request, const KelString *target,
                       const KelDataBuffer *alertInfo);
    void (*stopAlert)(KelCsEpClient *client, void *userData, KelCsEmcpParserStopAlertReasonType reason);
    void (*endpointStatus)(KelCsEpClient *client, void *userData, KelString *conferenceId, KelString *routerId,
                           KelUint8 *ringing, KelCsEmcpParserLastRingReasonType *lastRing, KelUint8 *alerting,
                           KelCsEmcpParserLastAlertReasonType *lastAlert);
    void (*appMsg)(KelCsEpClient *client, void *userData, KelCsEmcpRequest *request, const KelDataBuffer *data);
    void (*endpointChangedAck)(KelCsEpClient *client, void *userData, void *requestData, KelUint8 received);
    void (*appEventAck)(KelCsEpClient *client, void *userData, void *requestData, KelUint8 received,
                        KelUint8 accepted);
    void (*statusChanged)(KelCsEpClient *client, void *userData, KelCsEpClientStatus status,
                          KelCsEpClientState state);
};

// The client's times; tests shorten nothing (they run on the test clock).
struct KelCsEpClientTimes {
    KelTime tick;             // 10 s: heartbeat and retry tick
    KelTime joinLimit;        // 30 s of joining before the join's failure status is reported
    KelTime joinRestart;      // 120 s of joining without contact before the connection is restarted
    KelTime longAuthWait;     // 30 s without authorization before LongAuthWait
    KelTime heartbeatDefault; // 40 s when the configured time-out is 0
    KelTime heartbeatFloor;   // 20 s at least otherwise
};
inline constexpr KelCsEpClientTimes kelCsEpClientTimes = {10000000000LL,  30000000000LL, 120000000000LL,
                                                          30000000000LL,  40000000000LL, 20000000000LL};

// An optional text: the string is valid when present is true.
struct KelCsEpClientText_ {
    KelString text;
    KelBool present;
};

struct KelCsEpClient {
    void *userData;
    KelTimerLoop timerLoop;
    KelCsEpClientCallbacks callbacks;
    KelCsEpClientText_ endpointName;
    KelCsEpClientText_ locationTag;
    KelCsEpClientText_ externalAddress;
    KelCsEpClientText_ localAddress;
    KelUint32 heartbeatTimeoutSeconds;
    KelTime heartbeatTimeout;
    KelMutex mutex;  // guards every field below
    KelCsEmcpClient emcpClient;
    KelTimer heartbeatTimer;
    KelCsEpClientText_ sessionId;
    KelCsEpClientText_ serverSysVersion;
    KelCsEpClientText_ participantId;
    KelString expectedEndpointId;
    KelCsEpClientState state;
    KelCsEpClientStatus status;
    KelBool connectToManager;
    KelBool authorized;
    KelTime authWaitStart;
    KelBool heartbeatPending;
    KelTime lastHeartbeatAck;
    KelBool joinPending;
    KelTime joinStart;
    KelCsEpClientStatus joinFailStatus;
    KelUint32 backoffCount;
    KelRandomSource *random;  // null: the system's random bytes
    KelCsEpClientTimes times;
};

KelBool KelCsEpClientInitialize(void);
void KelCsEpClientUninitialize(void);
KelInt KelCsEpClientGetLog(void);
const KelString *KelCsEpClientGetEmcpVersionStr(void);

KelCsEpClient *KelCsEpClientConstruct(KelCsEpClient *client, const KelString *sysVersion,
                                      const KelString *endpointId, const KelString *endpointName,
                                      const KelString *locationTag, const KelString *externalAddress,
                                      const KelString *localAddress, KelUint32 heartbeatTimeout,
                                      const KelCsProxyInfo *proxyInfo, KelUint precedence, KelBool enableTls,
                                      const KelCsEpClientCallbacks *callbacks, void *userData);
void KelCsEpClientDestruct(KelCsEpClient *client);
KelBool KelCsEpClientStart(KelCsEpClient *client);
void KelCsEpClientStop(KelCsEpClient *client);
KelBool KelCsEpClientChangeKmAddress(KelCsEpClient *client, const KelString *managerId,
                                     const KelString *managerAddress);
KelBool KelCsEpClientChangeKmAddressSecure(KelCsEpClient *client, const KelString *managerId,
                                           const KelString *managerAddress, const KelString *caList,
                                           const KelString *cert, const KelString *privateKey,
                                           const KelString *keyPassword);
KelBool KelCsEpClientAddListenAddress(KelCsEpClient *client, const KelSocketAddress *address);
KelBool KelCsEpClientAddListenAddressSecure(KelCsEpClient *client, const KelSocketAddress *address,
                                            const KelString *certificate, const KelString *privateKey,
                                            const KelString *privateKeyPassword, const KelString *authorityList);
// Restarts the connection (the mutex may be held once by the caller).
void KelCsEpClientRestart(KelCsEpClient *client, KelBool reportStatus);

KelBool KelCsEpClientExit(KelCsEpClient *client);
KelBool KelCsEpClientSendEndpointChanged(KelCsEpClient *client, void *requestData, const KelString *conferenceId,
                                         const KelString *routerId, KelUint8 ringing,
                                         KelCsEmcpParserLastRingReasonType lastRing, KelUint8 alerting,
                                         KelCsEmcpParserLastAlertReasonType lastAlert);
KelBool KelCsEpClientSendAppEvent(KelCsEpClient *client, void *requestData, const KelDataBuffer *data);

KelBool KelCsEpClientJoinConfResponse(KelCsEpClient *client, const KelCsEmcpRequest *request, KelBool accept);
KelBool KelCsEpClientStartRingResponse(KelCsEpClient *client, const KelCsEmcpRequest *request, KelBool accept);
KelBool KelCsEpClientStartAlertResponse(KelCsEpClient *client, const KelCsEmcpRequest *request, KelBool accept);
KelBool KelCsEpClientAppMsgResponse(KelCsEpClient *client, const KelCsEmcpRequest *request, KelBool accept,
                                    const KelString *message);

KelCsEpClientStatus KelCsEpClientGetStatus(KelCsEpClient *client, KelCsEpClientState *state);
// Each constructs out with a copy, or returns null.
KelString *KelCsEpClientGetExpectedEndpointId(KelCsEpClient *client, KelString *out);
KelString *KelCsEpClientGetParticipantId(KelCsEpClient *client, KelString *out);
KelString *KelCsEpClientGetServerSysVersion(KelCsEpClient *client, KelString *out);

const char *KelCsEpClientStatusStr(KelUint status);
const char *KelCsEpClientStateStr(KelUint state);
const char *KelCsEpClientLastRingStr(KelUint lastRing);
const char *KelCsEpClientLastAlertStr(KelUint lastAlert);

// The back-off of retries while the manager cannot be reached: whether the
// tick with this count may send; advances the count. The first tick of each
// block draws 4 bytes from random (null: the system's random bytes) and
// skips a share of the block's period.
KelBool KelCsEpClientBackoffAllows(KelUint32 *backoffCount, KelRandomSource *random);
// Tests: a seeded random source for the back-off.
void KelCsEpClientSetRandomSource_(KelCsEpClient *client, KelRandomSource *source);

#endif
