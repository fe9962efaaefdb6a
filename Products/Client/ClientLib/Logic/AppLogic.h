// The application logic: one record per library (AppLogic_), one bounded
// event queue and one event thread ("AppLogicEventThread") that takes the
// events of every source in turn and keeps the call state.
//
// Sources: internal (the logic's worker threads and the portal request
// threads), callback (device and network managers), EMCP, KCAP, helper and
// GUI. Every source queues through OnEvent, which copies the data; the
// event thread frees the copy after handling it. Only UpdateState changes
// the call state.
//
// Objects of later stages (device managers, framework block, manager and
// application-control clients, helper server, portal cache) stay null:
// construction, start and stop skip them.
//
// Threads: OnEvent, the source entry points and the internal-event senders
// may be called from any thread. Construct, start, stop and destruct run on
// the thread that starts and stops the library.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGIC_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGIC_H

#include <atomic>
#include <mutex>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelNetworkInterface.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Logic/AppParticipantRates.h"

// (out-event code, data or null, length, user data): the library's callback.
using AppLogicOutEventCallback = void (*)(uint32_t event, const void *data, uint32_t length, void *userData);

enum AppState_ : KelUint32 {
    APP_STATE_IDLE = 0,
    APP_STATE_ANSWERING = 1,
    APP_STATE_WAIT_CALLING = 2,  // no log name: "<Unknown>"
    APP_STATE_CALLING = 3,
    APP_STATE_ACCEPTED = 4,
    APP_STATE_JOINING = 5,
    APP_STATE_JOINED = 6,
    APP_STATE_LEAVING = 7,
    APP_STATE_LEAVING_RETRY = 8,
    APP_STATE_CLEANUP = 9,
    APP_STATE_CLEANUP_RETRY = 10,
};

enum EventSource_ : KelUint32 {
    EVENT_SOURCE_INTERNAL = 0,
    EVENT_SOURCE_CALLBACK = 1,
    EVENT_SOURCE_EMCP = 2,
    EVENT_SOURCE_KCAP = 3,
    EVENT_SOURCE_HELPER = 4,
    EVENT_SOURCE_GUI = 5,
};

enum AppInternalEvent_ : KelUint32 {
    APP_INTERNALEVENT_JOINTHREADEND_GOOD = 0,
    APP_INTERNALEVENT_JOINTHREADEND_BAD = 1,
    APP_INTERNALEVENT_JOINTHREADEND_RETRY = 2,
    APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT = 3,
    APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT = 6,
    APP_INTERNALEVENT_RETRY_SIGNIN = 7,
    APP_INTERNALEVENT_CALLINGTHREADEND = 8,
    APP_INTERNALEVENT_KCSOAPTHREADEND = 10,
    APP_INTERNALEVENT_PORTALDATACACHE_THREADEND = 12,
    APP_INTERNALEVENT_SELF_ACCOUNT_DATA = 13,
    APP_INTERNALEVENT_USER_SIGNED_IN = 14,
    APP_INTERNALEVENT_USER_SIGNED_OUT = 15,
    APP_UPDATE_PORTAL_HISTORY = 17,
    APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS = 20,
    APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND = 21,
    APP_INTERNALEVENT_LINK_END_POINT_STATUS = 22,
    APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND = 24,
    APP_INTERNALEVENT_CPU_USAGE_IMPACT = 25,
    APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW = 26,
    APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS = 27,
    APP_INTERNALEVENT_VIDEO_ENCODER_CREATED = 28,
    APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT = 29,
    APP_INTERNALEVENT_DIRECT_CALL_FAILED = 30,
    APP_INTERNALEVENT_LEAVE_AND_RETRY = 37,
    // The user interface gave another window (private request 300100): the
    // block on the old one goes on the event thread.
    APP_INTERNALEVENT_GUI_WINDOW_CHANGED = 38,
    APP_INTERNALEVENT_COUNT = 39,
    APP_INTERNALEVENT_LEAVETHREADEND = 4,
    APP_INTERNALEVENT_CLEANUPTHREADEND = 5,
    APP_INTERNALEVENT_STARTFWTHREADEND = 11,
};

// Reasons of an internal sign-out (internal event 15).
enum InternalSignOutReason_ : KelUint32 {
    INTERNAL_SIGN_OUT_REASON_STOPPED = 2,
    INTERNAL_SIGN_OUT_REASON_UNAUTHORISED = 3,
    INTERNAL_SIGN_OUT_REASON_UNBOUND = 4,
    INTERNAL_SIGN_OUT_REASON_BIND_TIMEOUT = 5,
    INTERNAL_SIGN_OUT_REASON_MANAGER_UNREACHABLE = 6,
};

// Every time the logic waits or retries, in one place; tests shorten them.
struct AppLogicTimings_ {
    KelTime signInWait;     // registration wait of a sign-in: 60 s
    KelTime pushRetry;      // pause after a failed push: 10 ms
    KelUint32 pushTries;    // pushes tried in all: 3
    KelTime stopWait;       // longest wait of a stop: 2 s
    KelTime stopStep;       // its polling step: 25 ms
    KelTime leaveWait;      // wait for a leave's acknowledgement: 30 s
    // ---- helper server and synchronous requests ----
    KelTime helperQuitWait;         // from an accepted quit to the forced exit: 30 s
    KelTime helperSignInConfirmWait;  // a browser sign-in waiting for the UI: 120 s
    KelTime helperRequestWait;        // a helper connection's request, and its close after the answer: 5 s
    // ---- manager connection and application control ----
    KelTime bindUserSecond;  // one second of the configured bind-user wait: 1 s
    KelTime ringSecond;      // one second of the answering and calling threads: 1 s
    KelTime requeueWait;     // pause before a put-off command is queued again: 100 ms
    // ---- automatic sign-in ----
    KelTime credentialReportWait;  // the longest the missing-credentials report waits for a running sign-in: 6 s
    // ---- portal requests ----
    KelTime endpointDetailsRound;  // between the tries of an endpoint not yet bound: 1 s
};
const AppLogicTimings_ *AppLogicGetTimings(void);
// Null restores the defaults. Only while no logic runs.
void AppLogicSetTimings_(const AppLogicTimings_ *timings);

// One queued event; the data is the logic's own copy (or null). The length
// is kept only to hand the copy back to the allocator: handlers know the
// layout of their code.
struct AppEmcpClientStartData_;

struct AppLogicEvent_ {
    KelUint32 source;
    KelUint32 code;
    void *data;
    KelUint32 length;
};

inline constexpr KelSizeT kAppLogicQueueCapacity = 20;

struct AppLogSettings;

struct AppLogic_ {
    KelAllocator *allocator = nullptr;
    AppLogicOutEventCallback outEventCb = nullptr;
    void *outEventCbData = nullptr;
    std::atomic<KelUint32> state{APP_STATE_IDLE};
    // The framework block (null: not built yet). Written under frameworkMutex
    // by the thread that builds or destroys it (the join, the framework start
    // worker, the event thread); read by others without it.
    std::atomic<void *> appObjects{nullptr};
    KelBool pointToPoint = false;
    KelQueue eventQueue{};
    std::atomic<bool> started{false};
    KelThread eventThread{};
    KelQueue joinQueue{};
    KelQueue leaveQueue{};
    KelBool queuesBuilt = false;
    KelUint32 conferenceEndReason = TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON;
    void *emcpClient = nullptr;  // manager client: a later stage
    void *kcapClient = nullptr;  // application-control client: a later stage
    void *parentWindow = nullptr;
    TalvoClientVideoRectangle videoRect{};
    // Guards videoRect: requests, in-events and the renderer's snapped size
    // write it from their threads.
    std::mutex videoRectMutex;
    std::atomic<KelUint32> participantsLimit{0};  // read by requests on the caller's thread
    char endpointId[128] = {};
    char currentDisplayName[128] = {};
    std::mutex displayNameMutex;  // the name is written at the bind, read by the user interface
    KelUint32 connectionPathChosen = 0;
    KelUint32 connectionPathStep = 0;
    // 0 inactive, 1 registered, 2 active; written by the manager connection.
    std::atomic<KelUint32> managerStatus{0};
    // The last portal communication status the logic learned (internal event 20).
    std::atomic<bool> portalReachable{false};
    // Sign-in progress (1 none, 0 told to stop, 2 to 11 its steps).
    std::atomic<KelInt32> signInState{1};
    KelInterruptableSleeper signInWait{};
    std::atomic<KelUint32> signInWaitState{0};
    KelBool sleepersBuilt = false;
    std::atomic<KelUint32> processingSource{0};
    std::atomic<KelUint32> processingCode{0};
    std::atomic<bool> tonePlaying{false};
    KelBool roomSystem = false;
    TalvoClientFeatureControl_ features{};
    // Portal session values written by the portal request threads.
    std::atomic<KelUint32> loginType{TALVO_CLIENT_PRIVATE_LOGIN_TYPE_PLAIN};
    std::atomic<KelInt32> clientType{0};
    std::atomic<bool> portalIsCac2{false};
    // The current conference's identifier as the portal gave it: empty until
    // a request fetches it, emptied with the conference status. Only through
    // AppLogic{Get,Keep,Clear}PortalConferenceId (request threads write it).
    char portalConferenceId[129] = {};
    // Sign-in values (the event thread's).
    TalvoClientInEventSignIn_ lastSignIn{};
    // A browser sign-in waiting for the portal's browser link of the
    // endpoint: set on the event thread, taken by the link's completion on
    // the request thread (exchanged, so exactly one side owns it).
    std::atomic<TalvoClientInEventSignIn_ *> browserLinkSignIn{nullptr};
    std::atomic<bool> guestMode{false};  // also read by the portal request threads
    // The guest's identifier at the portal, from the guest log-in; 0 outside a guest session.
    std::atomic<KelInt32> guestId{0};
    // Set by a download cancel (portal request 2), read by the running
    // download at each progress report, cleared when a download starts.
    std::atomic<bool> downloadCancel{false};
    KelBool userBound = true;
    KelBool keepGuestSignIn = false;
    char bindUserResponse[257] = {};
    // The library's run state (TalvoClientRunState_), asked by the entry
    // points of outside sources and by the internal-event senders.
    KelInt32 (*runState)(void) = nullptr;
    // Product name and tag the portal is told at linking (set by the library).
    char productName[24] = {};
    char productTag[32] = {};
    // Tests: called with every new sign-in state, on the writing thread.
    void (*signInStateHook)(AppLogic_ *logic, KelInt32 state, void *data) = nullptr;
    void *signInStateHookData = nullptr;
    // Tests: called on the event thread with each event before it is handled.
    // Set while the thread runs (data first, then the hook): both atomic.
    std::atomic<void (*)(AppLogic_ *logic, const AppLogicEvent_ *event, void *data)> eventHook{nullptr};
    std::atomic<void *> eventHookData{nullptr};
    // Tests: called on the join worker at each of its cancel checks, with the
    // check's place, before the check reads the flags.
    void (*joinCheckHook)(AppLogic_ *logic, const char *place, void *data) = nullptr;
    void *joinCheckHookData = nullptr;
    // The library's services above the logic (sounds, device reports,
    // window lists) take the events meant for them before the logic's own
    // handlers: true when the event was theirs. Set by the library between
    // construction and start, cleared after the stop.
    KelBool (*serviceHandler)(AppLogic_ *logic, const AppLogicEvent_ *event, void *data) = nullptr;
    void *serviceHandlerData = nullptr;
    // The synchronous requests the services answer (on the caller's thread):
    // true with *result set when the request was theirs. A private request
    // (a code of 300000 and above) comes with its tunnel record as data.
    KelBool (*serviceRequestHandler)(AppLogic_ *logic, KelUint32 request, void *data, KelUint32 length,
                                     KelUint32 *result, void *handlerData) = nullptr;
    void *serviceRequestHandlerData = nullptr;
    // ---- helper server and synchronous requests ----
    // Whether the helper hands room links to the UI (private request 302400).
    std::atomic<bool> clientLinkEnabled{false};
    // A browser sign-in waiting for the user's confirmation (event thread).
    TalvoClientInEventSignIn_ helperSignInPending{};
    std::atomic<bool> helperSignInWaiting{false};  // tests read it while the event thread answers
    KelTime helperSignInDeadline = 0;
    // Read and written by the synchronous requests on the caller's thread
    // while the event thread runs.
    std::atomic<bool> micMuted{false};
    std::atomic<bool> speakerMuted{false};
    std::atomic<bool> videoMuted{false};
    std::atomic<bool> serverMicMuted{false};
    std::atomic<bool> serverVideoMuted{false};
    std::atomic<bool> statisticsEnabled{false};
    std::atomic<KelUint32> cpuUtilization{0};
    // The remote participants' received rates, kept by the statistics
    // thread while statistics are enabled.
    AppParticipantRates_ participantRates;
    // The session texts the requests read on the caller's thread while the
    // event thread writes them (AppLogicSessionRequest.cpp): callerName,
    // routerAddress and participantId are written, and read off the event
    // thread, only under this mutex; so are the overlay label and the
    // authentication certificate.
    std::mutex callTextMutex;
    KelBool overlayLabelSet = false;
    char overlayLabel[33] = {};
    char cacCertificate[512] = {};
    std::atomic<KelUint32> renderingMode{0};
    // The current session's kind and display text (request 101501).
    std::atomic<KelUint32> sessionKind{0};
    char sessionDisplayInfo[382] = {};
    // The two limits the renderer last reported (request 101502).
    std::atomic<KelUint32> participantsLimitReported{0};
    std::atomic<KelUint32> participantsLimitMaximum{0};
    // Held while the framework block is taken apart, and by the requests
    // that reach into it from the caller's thread.
    std::recursive_mutex frameworkMutex;
    // The call's alarm slots (AppLogicAlarms.cpp): only under alarmMutex.
    bool alarmActive[TALVO_CLIENT_ALARM_COUNT] = {};
    KelUint32 alarmLevel[TALVO_CLIENT_ALARM_COUNT] = {};
    std::mutex alarmMutex;
    std::atomic<KelUint32> watchVideoFormat{0x42475241};  // "ARGB"
    std::atomic<bool> callWindowAutoClean{false};
    std::atomic<bool> helperPortRoomLinkEnabled{false};
    // Private in-events (event thread).
    KelUint32 bandwidthPreset = 0;
    KelBool directJoin = false;
    // ---- self-view, window place, offline and font in-events
    // (AppLogicViewInEvents.cpp; the event thread's) ----
    // The self-view status last shown: 0 off, 1 or 2 its mode (a camera
    // chosen from a request restarts a running self view).
    std::atomic<KelUint32> previewStatus{0};
    KelBool offline = false;
    void *systemFont = nullptr;  // the user's font (a KelFont of the allocator), null: the built-in one
    // ---- conference views and the user's share (AppLogicViews.cpp; the event thread's) ----
    KelBool lectureViewLock = false;     // lecture mode shows at most the presenter
    KelUint32 lectureCurrentCommand = 3;  // 3: none
    // Cleared also by the capturer's thread when the shared window goes.
    std::atomic<KelBool> localShare{false};
    // The user interface wants no share events for its own shares (in-event 4010).
    std::atomic<bool> shareEventsSuppressed{false};
    // A room system's full-screen monitors (private in-event 200500), kept
    // for the next framework block; any thread under monitorsMutex.
    std::mutex monitorsMutex;
    bool monitorsChosen = false;
    KelUint32 monitorCount = 0;  // 0: every monitor
    KelUint32 monitors[16] = {};
    // The camera's video encoder the capturer last configured (a room
    // system's; set by EncoderCallback on the capturer's thread, cleared
    // with the framework block). Only compared, never used through.
    std::atomic<void *> videoEncoder{nullptr};
    char selectedScreen[128] = {};  // the screen being shared, empty: a window or none
    void *appShareSource = nullptr;  // the external share's KelLocalSource (of the allocator), null: not built

    // ---- manager connection and application control (AppLogicEmcp.cpp,
    // AppLogicAppControl.cpp); the manager and control clients are emcpClient
    // and kcapClient above, on their own socket/timer loop ----
    void *managerLoop = nullptr;
    KelBool managerBuilt = false;
    std::atomic<KelUint32> connectionPathType{0};  // the route the manager client registered on, 1 to 4 (read by requests)
    KelUint32 emcpFailures = 0;        // consecutive failed connections
    KelBool networkChanged = false;
    char participantId[128] = {};
    KelUint32 keepAlive = 0;
    char clientVersion[32] = {};  // set by the library
    std::atomic<bool> bindUserMonitorRunning{false};
    std::atomic<KelUint32> bindUserWaitState{0};  // 0 none, 1 waiting, 2 told to end
    KelInterruptableSleeper bindUserWait{};
    void *bindUserMonitor = nullptr;  // the latest monitor (event thread's)
    char boundUserName[190] = {};
    KelUint32 language = 0;
    KelInt32 profileMaxSendBandwidth = -1;
    KelInt32 profileMaxRecvBandwidth = -1;
    KelBool lectureModeSeen = false;
    // Read also by the renderer's thread and by requests.
    std::atomic<KelBool> lectureMode{false};
    KelBool lectureRestoreFlag = false;
    KelUint32 lectureRestoreTiles = 0;
    KelUint32 lectureRestorePreferredLayout = 0;
    KelUint32 lecturePendingCommand = 3;  // 3: none
    // A call text (AppLogicSetCallText): the renderer's thread clears it
    // when the presenter leaves.
    char lecturePresenter[257] = {};
    // The lecture view last applied: 0 no presenter named, 1 another
    // participant presents, 2 this endpoint presents, 3 the normal view.
    std::atomic<KelUint32> lectureView{3};
    // The renderer's processor and receive-bandwidth monitoring switches
    // (request 302455), handed to every new renderer.
    std::atomic<bool> cpuResourceMonitoring{false};
    std::atomic<bool> rxBandwidthResourceMonitoring{false};
    // The library's log listeners (request 102000); null when it has none.
    AppLogSettings *logSettings = nullptr;
    // The audio debug dialog (a KelAudioDebugDialog of the allocator, private
    // request 301800), null until first shown. The mutex keeps the devices
    // it is given in step with the block's: each update reads the block's
    // current speaker and microphone and hands them on under it.
    std::mutex audioDebugMutex;
    void *audioDebugDialog = nullptr;
    // ---- the manager's call commands (AppLogicCallCommands.cpp) ----
    KelUint32 callType = 3;  // 0 conference, 1 outgoing, 2 incoming, 3 none
    char callerName[128] = {};
    char calledUser[190] = {};
    char conferenceId[190] = {};
    char remoteDisplayName[190] = {};
    char routerId[64] = {};
    char routerAddress[128] = {};
    KelUint32 answerWait = 0;
    KelBool joinForceProxy = false;
    KelBool joinRetry = false;
    std::atomic<bool> terminateJoin{false};
    std::atomic<bool> joinRunning{false};
    // Worker threads (event thread's): answering, calling, wait-calling, join.
    void *answeringThread = nullptr;
    void *callingThread = nullptr;
    void *waitCallingThread = nullptr;
    void *joinThread = nullptr;
    // The credential report thread's block (event thread's; the stop joins a leftover).
    std::atomic<void *> credentialReport{nullptr};
    // Tests: replaces the manager client's start; given the start data.
    KelBool (*emcpStartHook)(AppLogic_ *logic, const AppEmcpClientStartData_ *data, void *hookData) = nullptr;
    void *emcpStartHookData = nullptr;

    // ---- the conference: framework block, join, leave and cleanup
    // (AppLogicFramework.cpp, AppLogicJoin.cpp, AppLogicConference*.cpp) ----
    std::atomic<bool> appObjectsReady{false};
    // Serialises building a block where one may be missing: the
    // framework-start worker (in-event 1500) and the join.
    std::mutex frameworkBuildMutex;
    // The framework-start worker (event thread's; joined at its end event).
    void *startFwThread = nullptr;
    KelBool frameworkInitialized = false;  // the media framework's module is initialised (event thread's)
    KelBool cameraSelected = false;
    KelBool microphoneSelected = false;
    KelBool speakerSelected = false;
    KelUint32 videoPreference = 0;
    // Join results, written by the participant's callbacks and the join
    // timer before they wake the join queue; read by the join thread.
    std::atomic<bool> joinAcked{false};
    std::atomic<bool> joinRefused{false};
    std::atomic<bool> joinTimedOut{false};
    std::atomic<bool> leaveAcked{false};
    std::atomic<bool> leaveTimedOut{false};
    std::atomic<bool> leaveWaitsForAck{false};
    std::atomic<KelUint8> cancelReason{0};  // non-zero: the user cancelled
    KelBool releaseFrameworkAfterCall = false;
    // Leave and cleanup threads (event thread's).
    void *leaveThread = nullptr;
    void *cleanupThread = nullptr;
    // The local participant's URI (join thread, then event thread).
    char localParticipantUri[257] = {};
    // The tag a guest's display name ends with (private request 300718; the
    // user interface's thread sets it, the details' callers read it; both
    // under the mutex).
    bool guestTagEnabled = false;
    char guestTag[21] = {};
    std::mutex guestTagMutex;
    // The valid local addresses media is offered on (RefreshStoredValidIpAddress):
    // refreshed by the event thread on a network change and by a join that
    // finds it empty, read by the join thread; both only under the mutex.
    struct StoredAddress {
        KelUint32 family;  // 2 IPv4, 30 IPv6
        KelUint8 address[16];
        KelUint16 port;
        KelUint32 scopeId;
    } storedAddresses[16] = {};
    KelUint32 storedAddressCount = 0;
    std::mutex storedAddressesMutex;
    // The machine's interfaces (KelNetworkInterfaceGetInterfaces when null; tests set a table).
    KelBool (*getInterfaces)(KelVector_KelNetworkInterface *interfaces, KelAllocator *allocator) = nullptr;

    // ---- the portal data cache (AppPortalDataCache.cpp) ----
    // The cache thread's record (null while there is none) and the cache
    // mutex that guards it and the cache's window handles.
    void *portalCacheThread = nullptr;
    std::mutex portalCacheMutex;
    KelUint32 portalCacheGeneration = 0;  // numbers the cache threads (under the mutex)
};

// The log category "App" (registered by the library; -1 before).
KelInt AppLogicCategory(void);

// ---- construction (AppLogic.cpp) ----
AppLogic_ *AppLogicConstruct(AppLogic_ *logic, AppLogicOutEventCallback callback, void *userData, void *parentWindow,
                             const TalvoClientVideoRectangle *videoRect, KelAllocator *allocator);
void AppLogicDestruct(AppLogic_ *logic);
KelBool AppLogicSetTalvoControlFeatures(AppLogic_ *logic, const TalvoClientFeatureControl_ *features);
KelBool AppLogicIsTalvoPortalInterfaceDisabled(const AppLogic_ *logic);
// True while the library's run state is 3 (started).
KelBool AppLogicLibraryStarted(const AppLogic_ *logic);
// Raises an out-event through the logic's callback.
void AppLogicSendOutEvent(AppLogic_ *logic, KelUint32 event, const void *data, KelUint32 length);
void AppLogicSendUserMessage(AppLogic_ *logic, KelUint32 type);
// Copies text into one of the logic's call texts (callerName,
// routerAddress, participantId, ...) under the call-text mutex, cut to size.
void AppLogicSetCallText(AppLogic_ *logic, char *field, const char *text, KelSizeT size);
// Copies one of them out under the mutex (always terminated).
void AppLogicCopyCallText(AppLogic_ *logic, const char *field, KelSizeT fieldSize, char *out, KelSizeT size);

// ---- queue, sources, start and stop (AppLogicQueue.cpp) ----
KelBool OnEvent(KelUint32 source, KelUint32 code, const void *data, KelUint32 length, AppLogic_ *logic);
KelBool AppLogicOnGuiEvent(KelUint32 code, const void *data, KelUint32 length, AppLogic_ *logic);
KelBool AppLogicOnEmcpEvent(KelUint32 event, const void *data, KelUint32 length, AppLogic_ *logic);
KelBool AppLogicOnHelperEvent(KelUint32 event, const void *data, KelUint32 length, AppLogic_ *logic);
KelBool AppLogicStart(AppLogic_ *logic, const char *endpointId);
KelBool AppLogicStop(AppLogic_ *logic);
void DumpQueueInfo(AppLogic_ *logic);
const char *AppLogicEventSourceName(KelUint32 source);

// Internal-event senders: only while the library is started; a failed
// queueing logs ERROR "OnEvent() returned error!" and raises out-event 100
// with user message 86.
KelBool AppLogicSendEventSoapDestructThread(const void *data, KelUint32 length, AppLogic_ *logic);
KelBool AppLogicSendEventUpdatePortalHistory(const void *data, KelUint32 length, AppLogic_ *logic);
// The renderer's CPU-usage report (its thread) for the event thread.
KelBool AppLogicSendEventCpuUsageImpact(AppLogic_ *logic, const void *data, KelUint32 length);
// Another user interface window was given (internal event 38, no data).
KelBool AppLogicSendEventGuiWindowChanged(AppLogic_ *logic);
// A direct call the portal did not place (internal event 30, no data): the
// wait for the manager's calling indication ends.
KelBool AppLogicSendEventDirectCallFailedReport(AppLogic_ *logic);
// The capturer configured its camera encoder (internal event 28, no data).
KelBool AppLogicSendEventVideoEncoderCreated(AppLogic_ *logic);
KelBool AppLogicSendEventSignedInTalvoClientThread(const void *data, KelUint32 length, AppLogic_ *logic);
KelBool AppLogicSendEventSignedOutTalvoClientThread(AppLogic_ *logic, KelUint32 reason);
KelBool AppLogicSendEventSelfAccountDataTalvoClientThread(const void *data, KelUint32 length, AppLogic_ *logic);
KelBool AppLogicSendEventLinkEndPointStatus(AppLogic_ *logic, KelBool linked);
// The portal data cache thread asks to be released (its number as data).
KelBool AppLogicSendEventPortalDataCacheThreadDestruct(AppLogic_ *logic, KelUint32 generation);

// ---- event thread and states (AppLogicEventThread.cpp) ----
KelInt32 EventThreadEntry(KelThread *thread, void *logic);
void UpdateState(AppLogic_ *logic, KelUint32 state);
const char *AppStateName(KelUint32 state);
KelUint32 AppStateToCallState(KelUint32 state);
const char *AppInternalEventName(KelUint32 code);
// Frees an event record and its data copy.
void AppLogicReleaseEvent_(AppLogic_ *logic, AppLogicEvent_ *event);

// ---- sign-in, sign-out (AppLogicSignIn.cpp) ----
void LogicSignIn(AppLogic_ *logic, const TalvoClientInEventSignIn_ *signIn, KelUint32 kind);
// Completion of the browser link a sign-in with a cookie asks for (request
// thread): whatever the answer, the kept sign-in goes on without its cookie.
void AppLogicBrowserBasedLinkEndpointResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);
void UpdateProxyList(AppLogic_ *logic, const TalvoClientInEventSignIn_ *signIn);
void Logout(AppLogic_ *logic);

// ---- the user interface's log-in, its cancel and sign-off (AppLogicGuiLogIn.cpp) ----
// Handles in-events 1600, 1601 and 1603; false for any other code.
KelBool AppLogicOnGuiLogInEvent(AppLogic_ *logic, const AppLogicEvent_ *event);
// Sets the manager status and wakes a sign-in waiting for it.
void AppLogicSetManagerStatus(AppLogic_ *logic, KelUint32 status);

// ---- manager connection and application control (AppLogicEmcp.h) ----
// Builds the clients at start; stops them after the event thread.
KelBool AppLogicManagerStart(AppLogic_ *logic);
void AppLogicManagerStop(AppLogic_ *logic);
// Closes the manager's request record or the control transaction an
// unhandled event carries (events dropped at stop).
void AppLogicManagerDropEvent(AppLogic_ *logic, const AppLogicEvent_ *event);
// Handlers on the event thread; the internal one answers whether it took the code.
void AppLogicOnEmcpEventThread(AppLogic_ *logic, const AppLogicEvent_ *event);
void AppLogicOnKcapEventThread(AppLogic_ *logic, const AppLogicEvent_ *event);
void AppLogicOnHelperEventThread(AppLogic_ *logic, const AppLogicEvent_ *event);
KelBool AppLogicManagerInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event);

// ---- the end of a call (AppLogicCallCommands.cpp) ----
// Records an end reason unless one is pending (not in the idle state).
void SetConferenceEndReason(AppLogic_ *logic, KelUint32 type);
// Ends a call's bookkeeping: the pending end reason raised (100, 1201), the
// call's texts and flags cleared, the manager connection reset when the call
// put that off, the idle state entered and 1203 raised.
void ClearConferenceStatus(AppLogic_ *logic);

#endif
