// The client library's link to the conference manager: one worker thread
// ("EMCP") over a 10-entry queue starts and stops connection attempts (an
// endpoint client per attempt, on the path the start record and the step
// choose), reports the endpoint's call state to the manager, and carries
// application messages both ways. The manager's commands and the endpoint
// client's status changes become client events for the owner.
//
// The client state and the endpoint's two update flags are atomics: the
// thread and the endpoint client's callbacks write them without a lock.
#ifndef PRODUCTS_COMMON_EMCPCLIENT_APPEMCPCLIENT_H
#define PRODUCTS_COMMON_EMCPCLIENT_APPEMCPCLIENT_H

#include <atomic>

#include "Kel/ConferenceServer/EpClient/KelCsEpClient.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Products/Common/EmcpClient/AppEmcpClientStart.h"

enum AppEmcpClientState_ : KelUint32 {
    kAppEmcpIdle = 0,
    kAppEmcpRegistering = 1,
    kAppEmcpRegistered = 2,
    kAppEmcpUpdating = 3,
    kAppEmcpExiting = 4,
};

enum AppEmcpClientEvent_ : KelUint32 {
    kAppEmcpEventError = 1,
    kAppEmcpEventRegistered = 2,
    kAppEmcpEventUnregistered = 3,
    kAppEmcpEventConnectionLost = 4,
    kAppEmcpEventConnectionFailed = 5,
    kAppEmcpEventNetworkProblem = 6,
    kAppEmcpEventReset = 9,
    kAppEmcpEventInvite = 10,
    kAppEmcpEventCalling = 11,
    kAppEmcpEventReject = 12,
    kAppEmcpEventCancel = 13,
    kAppEmcpEventJoin = 14,
    kAppEmcpEventLeave = 15,
};

enum AppEmcpRingResponse_ : KelUint8 { kAppEmcpRingNone, kAppEmcpRingBusy, kAppEmcpRingAccepted, kAppEmcpRingDeclined,
                                       kAppEmcpRingNotAnswered };
enum AppEmcpCallingResponse_ : KelUint8 { kAppEmcpCallingNone, kAppEmcpCallingCanceled };

struct AppEmcpEndpointStateInfo_ {
    KelString conferenceId;
    KelString routerId;
    KelUint8 ringing;
    KelUint8 alerting;
    AppEmcpRingResponse_ ringResponse;
    AppEmcpCallingResponse_ callingResponse;
};

struct AppEmcpClient_;

struct AppEmcpEndpoint_ {
    KelMutex mutex;  // guards stateInfo
    AppEmcpClient_ *client;
    AppEmcpEndpointStateInfo_ stateInfo;
    KelTimer retryTimer;
    std::atomic<KelUint8> updateInProgress;
    std::atomic<KelUint8> updatePending;
};

// Request records handed over with events 10 to 15; the owner closes each.
struct AppEmcpEndpointJoinRequest_ {
    KelString conferenceId, routerAddress, routerId, displayName;
};
struct AppEmcpEndpointInviteRequest_ {
    KelString from;
    KelUint32 answerWait;
};
struct AppEmcpEndpointCallingRequest_ {
    KelString toUser;
};
struct AppEmcpEndpointRejectRequest_ {
    KelUint32 reason;  // 1 system, 2 not answered, 3 declined, 4 busy, 0 other
};
struct AppEmcpEndpointCancelRequest_ {
    KelUint8 unused;
};
struct AppEmcpEndpointLeaveRequest_ {
    KelUint8 unused;
};

using AppEmcpClientEventCallback = void (*)(KelUint32 event, const void *data, KelSizeT length, void *userData);
using AppEmcpClientMessageCallback = KelBool (*)(const KelUint8 *data, KelSizeT length, void *userData);

// The client's times.
struct AppEmcpClientTimes {
    KelTime endpointRetry;   // 5 s after an unacknowledged EndpointChanged
    KelTime failedStart;     // 1 s before an attempt that could not start is reported
    KelTime exitPoll;        // 25 ms, at most exitPolls times, waiting for the Exit acknowledgement
    KelUint32 exitPolls;     // 10
    KelTime pushRetry;       // 10 ms between the 3 tries of a full queue
    KelCsEpClientTimes endpoint;  // the endpoint client's table
};
inline constexpr AppEmcpClientTimes kAppEmcpClientTimes = {5000000000LL, 1000000000LL, 25000000LL,
                                                           10,           10000000LL,   kelCsEpClientTimes};

struct AppEmcpClient_ {
    KelAllocator *allocator;
    KelTimerManager *timerManager;
    KelThread thread;
    KelQueue queue;
    std::atomic<KelCsEpClient *> epClient;
    std::atomic<KelUint32> state;
    KelString endpointId;
    std::atomic<KelUint32> connectionPath;
    AppEmcpEndpoint_ *endpoint;
    AppEmcpClientEventCallback eventCallback;
    AppEmcpClientMessageCallback messageCallback;
    void *userData;
    KelTime startTime;  // wall clock of the endpoint client's start
    AppEmcpClientTimes times;
    AppEmcpClientWebProxyFinder finder;
    void *finderUserData;
};

KelBool AppEmcpClientInitialize(void);
void AppEmcpClientUninitialize(void);
// times null: the defaults.
AppEmcpClient_ *AppEmcpClientCreate(const char *endpointId, AppEmcpClientEventCallback eventCallback,
                                    AppEmcpClientMessageCallback messageCallback, void *userData,
                                    KelSocketTimerLoop *loop, KelAllocator *allocator,
                                    const AppEmcpClientTimes *times = nullptr);
void AppEmcpClientDestroy(AppEmcpClient_ *client);
KelBool AppEmcpClientStart(AppEmcpClient_ *client, const AppEmcpClientStartData_ *data);
KelBool AppEmcpClientStop(AppEmcpClient_ *client);
AppEmcpEndpoint_ *AppEmcpClientGetEndpoint(AppEmcpClient_ *client);
KelString *AppEmcpClientGetParticipantId(AppEmcpClient_ *client, KelString *out);
KelBool AppEmcpClientIsRegistered(AppEmcpClient_ *client);
KelBool AppEmcpClientIsRegistering(AppEmcpClient_ *client);
KelBool AppEmcpClientIsIdle(AppEmcpClient_ *client);
KelUint32 AppEmcpClientGetConnectionPath(AppEmcpClient_ *client);
// Tests: the web-proxy finder of later starts (null: discovery).
void AppEmcpClientSetWebProxyFinder_(AppEmcpClient_ *client, AppEmcpClientWebProxyFinder finder, void *userData);

// The endpoint.
KelBool AppEmcpEndpointReportAnswer(AppEmcpEndpoint_ *endpoint, AppEmcpRingResponse_ answer);
KelBool AppEmcpEndpointReportCancelCall(AppEmcpEndpoint_ *endpoint);
KelBool AppEmcpEndpointReportLeave(AppEmcpEndpoint_ *endpoint);
KelBool AppEmcpEndpointReportJoin(AppEmcpEndpoint_ *endpoint, const KelString *conferenceId, const KelString *routerId);
KelBool AppEmcpEndpointSendMessage(AppEmcpEndpoint_ *endpoint, const KelUint8 *bytes, KelSizeT length);
const KelString *AppEmcpEndpointGetJoinConferenceId(const AppEmcpEndpointJoinRequest_ *request);
const KelString *AppEmcpEndpointGetJoinRouterAddress(const AppEmcpEndpointJoinRequest_ *request);
const KelString *AppEmcpEndpointGetJoinRouterId(const AppEmcpEndpointJoinRequest_ *request);
const KelString *AppEmcpEndpointGetInviteFrom(const AppEmcpEndpointInviteRequest_ *request);
KelUint32 AppEmcpEndpointGetInviteAnswerWait(const AppEmcpEndpointInviteRequest_ *request);
const KelString *AppEmcpEndpointGetCallingToUser(const AppEmcpEndpointCallingRequest_ *request);
KelUint32 AppEmcpEndpointGetRejectReason(const AppEmcpEndpointRejectRequest_ *request);
KelBool AppEmcpEndpointJoinClose(AppEmcpEndpoint_ *endpoint, AppEmcpEndpointJoinRequest_ *request);
KelBool AppEmcpEndpointInviteClose(AppEmcpEndpoint_ *endpoint, AppEmcpEndpointInviteRequest_ *request);
KelBool AppEmcpEndpointCallingClose(AppEmcpEndpoint_ *endpoint, AppEmcpEndpointCallingRequest_ *request);
KelBool AppEmcpEndpointRejectClose(AppEmcpEndpoint_ *endpoint, AppEmcpEndpointRejectRequest_ *request);
KelBool AppEmcpEndpointCancelClose(AppEmcpEndpoint_ *endpoint, AppEmcpEndpointCancelRequest_ *request);
KelBool AppEmcpEndpointLeaveClose(AppEmcpEndpoint_ *endpoint, AppEmcpEndpointLeaveRequest_ *request);

#endif
