// The endpoint's end of the manager signalling association with one
// conference manager ("KM"). It moves and checks messages and decides nothing
// about calls: the six notifications go out as request transactions of the
// manager's contact, each ending in exactly one outcome callback (answered,
// refused, of the wrong kind, or timed out) unless the contact is dropped
// first; the manager's commands reach the owner's callbacks together with a
// request through which the owner answers; everything else the manager may
// not send is answered with a message error or dropped.
//
// Certificates: on a TLS connection the manager's certificate (its chain as
// the connection verified it, and the manager's host name) is checked once
// per connection before a command or an acknowledgement on it is believed.
// Only verifyManager off skips the check, with a warning once per connection.
//
// Locks: the owner's lock, then the client's recursive mutex, then the
// contact manager's and its contacts'. No lock of the client is held while an
// owner callback runs; contacts are deleted and released outside the mutex.
// Callbacks come on the contact manager's socket-engine threads (messages)
// and on the timer manager's thread (time-outs).
#ifndef KEL_CONFERENCESERVER_EMCP_KELCSEMCPCLIENT_H
#define KEL_CONFERENCESERVER_EMCP_KELCSEMCPCLIENT_H

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"
#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgr.h"
#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelCsEmcpClient;

// The request types of the notification transactions (their kinds).
enum : KelInt {
    kelCsEmcpRequestJoin = 1,
    kelCsEmcpRequestExit = 2,
    kelCsEmcpRequestHeartbeat = 3,
    kelCsEmcpRequestEndpointChanged = 4,
    kelCsEmcpRequestAppEvent = 5,
    kelCsEmcpRequestConnCheck = 6,
};

// The values an outcome carries when the manager did not acknowledge.
inline constexpr KelCsEmcpParserRejectCodeType kelCsEmcpRejectOk = 3;
inline constexpr KelCsEmcpParserHeartbeatStatusType kelCsEmcpHeartbeatOk = 2;
inline constexpr KelCsEmcpParserResultCodeType kelCsEmcpResultOk = 0;

// The client's times.
struct KelCsEmcpClientTimes {
    KelTime ackTimeout;         // 8 s: a notification not acknowledged by then has failed
    KelTime reconnectInterval;  // 5 s between attempts to reach the manager
    KelUint maxReconnects;      // 10 attempts, then the next notification starts a fresh series
};
inline constexpr KelCsEmcpClientTimes kelCsEmcpClientTimes = {8000000000LL, 5000000000LL, 10};

// The owner's table; every entry takes the client and the user data first.
// Strings and buffers point into the received message (valid during the
// call); the request lives on the client's stack (answer inside the call or
// copy its two values).
struct KelCsEmcpClientCallbacks {
    void (*receivedStartUpdates)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request);
    void (*receivedJoinConf)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request,
                             const KelString *conferenceId, const KelString *displayName, KelBool resume,
                             const KelString *routerId, const KelString *routerAddress, const KelString *routerInfo,
                             const KelDataBuffer *appInfo);
    void (*receivedLeaveConf)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request);
    void (*receivedStartRing)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request,
                              const KelString *source, KelUint duration, const KelDataBuffer *ringInfo);
    void (*receivedStopRing)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request);
    void (*receivedStartAlert)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request,
                               const KelString *target, const KelDataBuffer *alertInfo);
    void (*receivedStopAlert)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request,
                              KelCsEmcpParserStopAlertReasonType reason);
    void (*receivedEndpointStatus)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request);
    void (*receivedAppMsg)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request,
                           const KelDataBuffer *appMsg);
    void (*receivedReset)(KelCsEmcpClient *client, void *userData, KelCsEmcpRequest *request,
                          KelCsEmcpParserResetReasonType resetType);
    void (*receivedJoinAck)(KelCsEmcpClient *client, void *userData, void *requestData, KelBool acknowledged,
                            KelCsEmcpParserRejectCodeType rejectCode, const KelString *sysVersion,
                            const KelString *sessionId, const KelString *participantId);
    void (*receivedExitAck)(KelCsEmcpClient *client, void *userData, void *requestData, KelBool acknowledged);
    void (*receivedHeartbeatAck)(KelCsEmcpClient *client, void *userData, void *requestData, KelBool acknowledged,
                                 KelCsEmcpParserHeartbeatStatusType status);
    void (*receivedEndpointChangedAck)(KelCsEmcpClient *client, void *userData, void *requestData,
                                       KelBool acknowledged, KelCsEmcpParserResultCodeType resultCode);
    void (*receivedAppEventAck)(KelCsEmcpClient *client, void *userData, void *requestData, KelBool acknowledged,
                                KelCsEmcpParserResultCodeType resultCode);
    // May be null when the owner never sends ConnCheck.
    void (*receivedConnCheckAck)(KelCsEmcpClient *client, void *userData, void *requestData, KelBool acknowledged,
                                 const KelString *senderId, const KelString *localAddress);
    void (*receivedConnect)(KelCsEmcpClient *client, void *userData, const KelString *epId,
                            const KelString *senderId, const KelString *localAddress, KelBool accepted);
};

struct KelCsEmcpClient {
    KelString sysVersion;
    KelString epId;
    void *userData;
    KelCsEmcpClientCallbacks callbacks;
    KelMutex mutex;  // guards every field below contactMgr
    KelCsContactMgr contactMgr;
    KelUint requestNum;
    KelString managerId;       // valid while hasAddress
    KelString managerAddress;  // valid while hasAddress
    KelBool hasAddress;
    KelString managerHostName;
    KelBool isSecure;
    // Public setting, written by the owner before it records a TLS address.
    KelBool verifyManager;
    KelBool managerVerified;
    KelUint64 verifiedConn;   // the connection whose certificate passed
    KelUint64 uncheckedConn;  // the last connection warned about while verifyManager is off (none: all ones)
    KelString *caList;        // each null when not set
    KelString *cert;
    KelString *privateKey;
    KelString *keyPassword;
    KelCsContactMgrContact *managerContact;  // holds one reference
    KelCsEmcpClientTimes times;
    KelAllocator *allocator;
};

KelCsEmcpClient *KelCsEmcpClientConstruct(KelCsEmcpClient *client, const KelString *sysVersion,
                                          const KelString *epId, KelTimerManager *timerMgr,
                                          KelUint32 numSocketEngines, KelInt threadPriority,
                                          const KelCsProxyInfo *proxyInfo, KelUint precedence, KelBool enableTls,
                                          const KelCsEmcpClientCallbacks *callbacks, void *userData);
void KelCsEmcpClientDestruct(KelCsEmcpClient *client);
void KelCsEmcpClientStart(KelCsEmcpClient *client);
void KelCsEmcpClientStop(KelCsEmcpClient *client);
KelBool KelCsEmcpClientAddListenAddress(KelCsEmcpClient *client, const KelSocketAddress *address);
KelBool KelCsEmcpClientAddListenAddressSecure(KelCsEmcpClient *client, const KelSocketAddress *address,
                                              const KelString *certificate, const KelString *privateKey,
                                              const KelString *privateKeyPassword, const KelString *authorityList);
KelBool KelCsEmcpClientChangeKmAddress(KelCsEmcpClient *client, const KelString *kmId, const KelString *kmAddress);
KelBool KelCsEmcpClientChangeKmAddressSecure(KelCsEmcpClient *client, const KelString *kmId,
                                             const KelString *kmAddress, const KelString *caList,
                                             const KelString *cert, const KelString *privateKey,
                                             const KelString *keyPassword);
void KelCsEmcpClientDisconnectKm(KelCsEmcpClient *client);
KelBool KelCsEmcpClientIsSecure(KelCsEmcpClient *client);
const KelString *KelCsEmcpClientGetSysVersion(KelCsEmcpClient *client);
const KelString *KelCsEmcpClientGetEpId(KelCsEmcpClient *client);
// Tests: other times (before anything is sent).
void KelCsEmcpClientSetTimes_(KelCsEmcpClient *client, const KelCsEmcpClientTimes *times);

// Notifications: true when sent or queued; then at most one outcome follows.
KelBool KelCsEmcpClientJoin(KelCsEmcpClient *client, void *requestData, const KelString *localAddress,
                            const KelString *sessionId, const KelString *endpointName, const KelString *locationTag,
                            const KelString *externalAddress, KelUint heartbeatTimeout);
KelBool KelCsEmcpClientExit(KelCsEmcpClient *client, void *requestData);
KelBool KelCsEmcpClientHeartbeat(KelCsEmcpClient *client, void *requestData);
KelBool KelCsEmcpClientEndpointChanged(KelCsEmcpClient *client, void *requestData, const KelString *conferenceId,
                                       const KelString *routerId, KelBool ringing,
                                       KelCsEmcpParserLastRingReasonType lastRing, KelBool alerting,
                                       KelCsEmcpParserLastAlertReasonType lastAlert);
KelBool KelCsEmcpClientAppEvent(KelCsEmcpClient *client, void *requestData, const KelDataBuffer *appEvent);
KelBool KelCsEmcpClientConnCheck(KelCsEmcpClient *client, void *requestData);

// Responses, sent on the command's connection.
KelBool KelCsEmcpClientStartUpdatesResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                            KelCsEmcpParserResultCodeType resultCode);
KelBool KelCsEmcpClientJoinConfResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                        KelCsEmcpParserResultCodeType resultCode);
KelBool KelCsEmcpClientLeaveConfResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                         KelCsEmcpParserResultCodeType resultCode);
KelBool KelCsEmcpClientStartRingResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                         KelCsEmcpParserResultCodeType resultCode);
KelBool KelCsEmcpClientStopRingResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                        KelCsEmcpParserResultCodeType resultCode);
KelBool KelCsEmcpClientStartAlertResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                          KelCsEmcpParserResultCodeType resultCode);
KelBool KelCsEmcpClientStopAlertResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                         KelCsEmcpParserResultCodeType resultCode);
KelBool KelCsEmcpClientResetResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                     KelCsEmcpParserResultCodeType resultCode);
KelBool KelCsEmcpClientEndpointStatusResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                              const KelString *conferenceId, const KelString *routerId,
                                              KelBool ringing, KelCsEmcpParserLastRingReasonType lastRing,
                                              KelBool alerting, KelCsEmcpParserLastAlertReasonType lastAlert);
KelBool KelCsEmcpClientAppMsgResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                      KelCsEmcpParserResultCodeType resultCode, const KelDataBuffer *resultData);
KelBool KelCsEmcpClientConnectResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request, KelBool connectOk);

// The log names of request types and command kinds ("UNKNOWN" otherwise).
const char *KelCsEmcpClientRequestName(KelInt requestType);
const char *KelCsEmcpClientCommandName(KelUint kind);

#endif
