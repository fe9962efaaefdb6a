// The logic's side of the conference manager: when the manager client is
// (re)started, with which address, identity, route settings and connection
// step; the manager client's connection events (codes 1 to 9) on the event
// thread; the manager status reported to the user interface (out-event
// 400); the bind-user monitor, which signs the user out when the manager
// registers the endpoint but never binds a user; and the sign-out.
//
// The manager client ("EMCP") and the application-control client ("KCAP",
// carried inside the manager's messages) run on the logic's own
// socket/timer loop. Their callbacks only queue events (sources 2 and 3);
// a request record or transaction whose event cannot be queued is closed
// at once, so nothing the clients hand over is lost at stop.
//
// Threads: everything here runs on the event thread, except
// LogicResetEmcp/LogicRestartEmcp when a caller's thread (automatic
// sign-in, a synchronous request) calls them while no events flow.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICEMCP_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICEMCP_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Manager status values (managerStatus).
enum AppManagerStatus_ : KelUint32 {
    APP_MANAGER_STATUS_INACTIVE = 0,
    APP_MANAGER_STATUS_REGISTERED = 1,
    APP_MANAGER_STATUS_ACTIVE = 2,
};

inline constexpr KelUint32 kAppEmcpMaxFailures = 5;
inline constexpr KelUint32 kAppEmcpKeepAlive = 40;
inline constexpr const char kAppDefaultManagerPort[] = "17992";

void SubscribeEvent(AppLogic_ *logic, KelUint32 status);
void SetNextEmcpConnectionPath(AppLogic_ *logic);
KelBool LogicResetEmcp(AppLogic_ *logic);
KelBool LogicRestartEmcp(AppLogic_ *logic);
// Stops the manager client; reports status 0 when it was registered or active.
void LogicStopEmcp(AppLogic_ *logic);
// Logout, the manager client stopped, the stored sign-in values and proxy
// lists cleared; out-event 2304 with the reason as its cause.
void LogicSignOff(AppLogic_ *logic, KelBool keepCertificates, KelUint32 reason);
// A sign-in that changed nothing of the manager's: restart the connection
// unless it is registered or registering; a registered one with another user
// or password forgets the bind answer.
void AppLogicSignInManagerCheck(AppLogic_ *logic, const TalvoClientInEventSignIn_ *signIn, KelUint32 kind);
// Back from a guest session to the signed-in user: the manager client
// stopped, the endpoint linked again to the stored user through the portal
// (request type 10), whose answer (AppLogicLinkEndPointResponse, internal
// event 22) restarts the manager client. False, with the client stopped,
// when no portal, user or password is stored.
KelBool LogicReconnectSignedInUser(AppLogic_ *logic);
void AppLogicLinkEndPointResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);
// The guest session's values in guest mode, the configuration's otherwise.
const char *AppLogicCurrentManagerAddress(AppLogic_ *logic);
const char *AppLogicCurrentManagerId(AppLogic_ *logic);
const char *AppLogicCurrentPassword(AppLogic_ *logic);

// The manager's call commands (AppLogicCallCommands.cpp): a request record
// released with the close operation of its code; the command handlers; the
// internal events of the call workers (false for codes not theirs); the
// workers joined at stop, after the event thread.
void AppLogicCloseEmcpRequest(AppLogic_ *logic, KelUint32 code, void *record);
void AppLogicOnEmcpCommand(AppLogic_ *logic, KelUint32 code, void *record);
KelBool AppLogicCallCommandsInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event);
void AppLogicCallWorkersStop(AppLogic_ *logic);
// The calling thread told to end (it reports its end as usual).
void StopCalling(AppLogic_ *logic);
// The wait-calling and answering threads told to end and joined.
// An outgoing call asked of the portal (idle only): state 2 until the
// manager's calling notification; given up (out-event 802, idle) when it
// does not come in 30 seconds of the ring timing.
void LogicHandleOutGoingCallRequest(AppLogic_ *logic);
void AppLogicEndWaitCallingThread(AppLogic_ *logic);
void AppLogicEndAnsweringThread(AppLogic_ *logic);

// The application-control handlers (AppLogicAppControl.cpp).
void AppLogicHandleKcapEvent(AppLogic_ *logic, KelUint32 code, void *transaction);
// Internal events 26 and 27 (lecture view and mute); false for other codes.
KelBool AppLogicLectureInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event);
void AppLogicHandleHelperEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length);
// The bind-user monitor: started at registration without a bound user;
// ended (without reporting) by a bind or an unbind.
void AppLogicStartBindUserMonitor(AppLogic_ *logic);
void AppLogicEndBindUserMonitor(AppLogic_ *logic);

#endif
