#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppConfigurationKeys.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"
#include "Products/Common/KcapClient/AppKcapClient.h"
#include "Products/Common/KcapClient/AppKcapTransaction.h"

namespace {

constexpr KelUint32 kPortalLogoutRequest = 9;
constexpr KelUint32 kPortalLinkEndpointRequest = 10;
constexpr KelUint32 kPortalResultOk = 1000;

// The bind-user monitor: one thread at a time, numbered over the process.
struct BindUserMonitor_ {
    AppLogic_ *logic;
    KelThread thread;
    KelUint32 number;
};
std::atomic<KelUint32> bindUserMonitorNumber{1};

AppEmcpClient_ *EmcpClientOf(AppLogic_ *logic) { return static_cast<AppEmcpClient_ *>(logic->emcpClient); }
AppKcapClient_ *KcapClientOf(AppLogic_ *logic) { return static_cast<AppKcapClient_ *>(logic->kcapClient); }

const char *ManagerStatusName(KelUint32 status) {
    switch (status) {
    case APP_MANAGER_STATUS_INACTIVE:
        return "Inactive";
    case APP_MANAGER_STATUS_REGISTERED:
        return "Registered";
    case APP_MANAGER_STATUS_ACTIVE:
        return "Active";
    default:
        return "<Unknown>";
    }
}

// A fixed field of the guest session record as a terminated text.
template <KelSizeT N>
const char *GuestText(const char (&field)[N], char (&buffer)[N + 1]) {
    memcpy(buffer, field, N);
    buffer[N] = '\0';
    return buffer;
}

// Manager client callbacks (the "EMCP" thread): queue, or close what cannot be.
void EmcpClientEvent(KelUint32 event, const void *data, KelSizeT length, void *userData) {
    auto *logic = static_cast<AppLogic_ *>(userData);
    if (AppLogicOnEmcpEvent(event, data, static_cast<KelUint32>(length), logic)) {
        return;
    }
    if (event >= kAppEmcpEventInvite && data != nullptr && length == sizeof(void *)) {
        void *record = nullptr;
        memcpy(&record, data, sizeof record);
        AppLogicCloseEmcpRequest(logic, event, record);
    }
}

KelBool EmcpClientMessage(const KelUint8 *data, KelSizeT length, void *userData) {
    auto *logic = static_cast<AppLogic_ *>(userData);
    return AppKcapClientReceivedMessage(KcapClientOf(logic), reinterpret_cast<const char *>(data), length);
}

// Control client callbacks (the "KCAP" thread).
void KcapClientEvent(AppKcapEventType_ type, AppKcapTransaction_ *transaction, void *userData) {
    auto *logic = static_cast<AppLogic_ *>(userData);
    if (AppLogicLibraryStarted(logic) &&
        OnEvent(EVENT_SOURCE_KCAP, type, &transaction, sizeof transaction, logic)) {
        return;
    }
    if (AppLogicLibraryStarted(logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    }
    AppKcapTransactionClose(transaction);
}

KelBool KcapClientSend(const char *text, KelSizeT length, void *userData, AppKcapTransaction_ *) {
    auto *logic = static_cast<AppLogic_ *>(userData);
    return AppEmcpEndpointSendMessage(AppEmcpClientGetEndpoint(EmcpClientOf(logic)),
                                      reinterpret_cast<const KelUint8 *>(text), length);
}

KelInt32 BindUserMonitorEntry(KelThread *, void *data) {
    auto *monitor = static_cast<BindUserMonitor_ *>(data);
    AppLogic_ *logic = monitor->logic;
    if (!AppLogicLibraryStarted(logic)) {
        return 0;
    }
    logic->bindUserWaitState = 1;
    const KelTime wait =
        static_cast<KelTime>(AppConfigurationGetBindUserWaitTimeout(&appConfig)) * AppLogicGetTimings()->bindUserSecond;
    const KelTime deadline = KelTimeAdd_(KelTimeGetCurrentMonotonicTime(), wait);
    bool woken = false;
    while (logic->bindUserWaitState.load() == 1) {
        if (!KelInterruptableSleeperSleepUntil(&logic->bindUserWait, deadline)) {
            break;
        }
    }
    woken = logic->bindUserWaitState.exchange(0) == 2;
    if (!woken && AppLogicLibraryStarted(logic)) {
        const KelUint32 number = monitor->number;
        if (!OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND, &number, sizeof number,
                     logic) &&
            AppLogicLibraryStarted(logic)) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
        }
    }
    return 0;
}

// Joins and frees the latest monitor (its thread has ended or been woken).
void ReleaseBindUserMonitor(AppLogic_ *logic) {
    auto *monitor = static_cast<BindUserMonitor_ *>(logic->bindUserMonitor);
    if (monitor == nullptr) {
        return;
    }
    logic->bindUserMonitor = nullptr;
    KelThreadJoin(&monitor->thread);
    KelThreadDestruct(&monitor->thread);
    KelAllocatorDeallocate(logic->allocator, monitor, sizeof *monitor);
}

void OnBindUserMonitorEnd(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    KelUint32 number = 0;
    if (event->data != nullptr && event->length == sizeof number) {
        memcpy(&number, event->data, sizeof number);
    }
    auto *monitor = static_cast<BindUserMonitor_ *>(logic->bindUserMonitor);
    if (monitor == nullptr || monitor->number != number) {
        return;  // a monitor already replaced: its time-out says nothing now
    }
    ReleaseBindUserMonitor(logic);
    if (AppLogicLibraryStarted(logic) && AppLogicCurrentManagerAddress(logic)[0] != '\0' &&
        logic->managerStatus.load() == APP_MANAGER_STATUS_REGISTERED && logic->bindUserMonitorRunning.load()) {
        if (logic->guestMode) {
            KEL_LOG_INFO(app, "%s",
                         "Failed to receive bindUser or unbindUser from server. Will try to revert back GuestUser to "
                         "normal user");
            logic->guestMode = false;
            logic->guestId = 0;
            AppLogicClearPortalFeaturesGuest();
            LogicReconnectSignedInUser(logic);
        } else {
            KEL_LOG_INFO(app, "%s", "Failed to receive bindUser or unbindUser from server. User will be logged out");
            LogicSignOff(logic, true, INTERNAL_SIGN_OUT_REASON_BIND_TIMEOUT);
        }
    }
    logic->bindUserMonitorRunning = false;
}

void ReportLoss(AppLogic_ *logic) {
    SubscribeEvent(logic, logic->managerStatus.load() == APP_MANAGER_STATUS_ACTIVE ? APP_MANAGER_STATUS_REGISTERED
                                                                                   : APP_MANAGER_STATUS_INACTIVE);
}

void OnRegistrationConfirmed(AppLogic_ *logic) {
    SubscribeEvent(logic, logic->bindUserResponse[0] != '\0' ? APP_MANAGER_STATUS_ACTIVE
                                                             : APP_MANAGER_STATUS_REGISTERED);
    if (logic->managerStatus.load() == APP_MANAGER_STATUS_REGISTERED && logic->signInState.load() == 1 &&
        !logic->bindUserMonitorRunning.load()) {
        AppLogicStartBindUserMonitor(logic);
    }
    if (logic->signInWaitState.load() == 1) {
        KelInterruptableSleeperWake(&logic->signInWait);
    }
}

void OnRegistered(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    AppEmcpClient_ *client = EmcpClientOf(logic);
    logic->connectionPathType = client != nullptr ? AppEmcpClientGetConnectionPath(client) : 0;
    logic->bindUserResponse[0] = '\0';
    // A registration ends a run of failures: only consecutive failures count.
    logic->emcpFailures = 0;
    KelString id;
    const bool fetched = client != nullptr && AppEmcpClientGetParticipantId(client, &id) != nullptr;
    const char *text = fetched ? KelStringGetCStr(&id) : "";
    if (strcmp(text, logic->participantId) != 0 || !fetched) {
        if (logic->state.load() != APP_STATE_IDLE) {
            KEL_LOG_WARNING(app, "%s", "Received new participant ID while in non Idle state");
        }
        if (strlen(text) <= sizeof logic->participantId - 1) {
            KEL_LOG_INFO(app, "Registered using participant ID %s", text);
        } else {
            KEL_LOG_ERROR(app, "Participant ID %s too long", text);
        }
        AppLogicSetCallText(logic, logic->participantId, text, sizeof logic->participantId);
    }
    if (fetched) {
        KelStringDestruct(&id);
    }
    OnRegistrationConfirmed(logic);
}

void OnConnectionFailed(AppLogic_ *logic) {
    ReportLoss(logic);
    SetNextEmcpConnectionPath(logic);
    if (++logic->emcpFailures < kAppEmcpMaxFailures) {
        LogicRestartEmcp(logic);
        return;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s", "Emcp retries exceeded");
    logic->emcpFailures = 0;
    AppLogicSendEventSignedOutTalvoClientThread(logic, INTERNAL_SIGN_OUT_REASON_MANAGER_UNREACHABLE);
}

}  // namespace

const char *AppLogicCurrentManagerAddress(AppLogic_ *logic) {
    if (logic->guestMode) {
        static thread_local char buffer[sizeof logic->lastSignIn.serverAddress + 1];
        return GuestText(logic->lastSignIn.serverAddress, buffer);
    }
    return AppConfigurationGetServerAddress(&appConfig);
}

const char *AppLogicCurrentManagerId(AppLogic_ *logic) {
    if (logic->guestMode) {
        static thread_local char buffer[sizeof logic->lastSignIn.managerId + 1];
        return GuestText(logic->lastSignIn.managerId, buffer);
    }
    return AppConfigurationGetTalvoManagerId(&appConfig);
}

const char *AppLogicCurrentPassword(AppLogic_ *logic) {
    if (logic->guestMode) {
        static thread_local char buffer[sizeof logic->lastSignIn.password + 1];
        return GuestText(logic->lastSignIn.password, buffer);
    }
    return AppConfigurationGetPassword(&appConfig);
}

void AppLogicSignInManagerCheck(AppLogic_ *logic, const TalvoClientInEventSignIn_ *s, KelUint32 kind) {
    const KelInt app = AppLogicCategory();
    AppEmcpClient_ *client = EmcpClientOf(logic);
    const bool registered = client != nullptr && AppEmcpClientIsRegistered(client);
    const bool registering = client != nullptr && AppEmcpClientIsRegistering(client);
    if (kind == TALVO_CLIENT_SIGN_IN_RETRY && !registered) {
        KEL_LOG_INFO(app, "%s", "Internal Signin received with same information and restarting the connection to KM");
        LogicResetEmcp(logic);
    } else if (registered) {
        if (s != nullptr) {
            char user[sizeof s->userName + 1], password[sizeof s->password + 1];
            GuestText(s->userName, user);
            GuestText(s->password, password);
            const char *currentUser = logic->guestMode ? user : AppConfigurationGetUserID(&appConfig);
            if (strcmp(user, currentUser) != 0 || strcmp(password, AppLogicCurrentPassword(logic)) != 0) {
                logic->bindUserResponse[0] = '\0';
                SubscribeEvent(logic, APP_MANAGER_STATUS_REGISTERED);
            }
        }
        KEL_LOG_DEBUG(app, "%s", "Signin received. No reconnection required");
    } else if (registering) {
        KEL_LOG_INFO(app, "%s", "Signin received with same information and connection to KM is ongoing.");
    } else {
        KEL_LOG_INFO(app, "%s", "Signin received with same information and connection to KM is idle. Start connection.");
        LogicResetEmcp(logic);
    }
}

void SubscribeEvent(AppLogic_ *logic, KelUint32 status) {
    AppLogicSetManagerStatus(logic, status);
    KEL_LOG_INFO(AppLogicCategory(), "TalvoManager connection status is %s", ManagerStatusName(status));
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_SUBSCRIBING, &status, sizeof status);
}

void SetNextEmcpConnectionPath(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_DEBUG(app, "In state: %i", static_cast<int>(logic->connectionPathStep));
    switch (logic->connectionPathStep) {
    case 0:
    case 3:
        logic->connectionPathStep = 1;
        logic->connectionPathChosen = 1;
        break;
    case 1:
    case 2:
        ++logic->connectionPathStep;
        logic->connectionPathChosen = 1;
        break;
    default:
        logic->connectionPathStep = 0;
        break;
    }
    KEL_LOG_DEBUG(app, "Out state: %i", static_cast<int>(logic->connectionPathStep));
}

KelBool LogicResetEmcp(AppLogic_ *logic) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "TalvoManager connection path reset");
    logic->networkChanged = false;
    logic->connectionPathType = 0;
    logic->connectionPathChosen = 0;
    logic->connectionPathStep = 0;
    logic->emcpFailures = 0;
    SetNextEmcpConnectionPath(logic);
    SubscribeEvent(logic, logic->managerStatus.load() == APP_MANAGER_STATUS_ACTIVE ? APP_MANAGER_STATUS_REGISTERED
                                                                                   : APP_MANAGER_STATUS_INACTIVE);
    return LogicRestartEmcp(logic);
}

KelBool LogicRestartEmcp(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    const bool guest = logic->guestMode;
    char guestAddress[sizeof logic->lastSignIn.serverAddress + 1];
    char guestPort[sizeof logic->lastSignIn.serverPort + 1];
    char guestId[sizeof logic->lastSignIn.managerId + 1];
    char guestTag[sizeof logic->lastSignIn.locationTag + 1];
    char guestExternal[sizeof logic->lastSignIn.externalAddress + 1];
    char guestVersion[sizeof logic->lastSignIn.portalVersion + 1];
    char address[257];
    char managerId[257];
    KelStrLCpy(address, guest ? GuestText(logic->lastSignIn.serverAddress, guestAddress)
                              : AppConfigurationGetServerAddress(&appConfig),
               sizeof address);
    const char *port =
        guest ? GuestText(logic->lastSignIn.serverPort, guestPort) : AppConfigurationGetServerPort(&appConfig);
    KelStrLCpy(managerId, guest ? GuestText(logic->lastSignIn.managerId, guestId)
                                : AppConfigurationGetTalvoManagerId(&appConfig),
               sizeof managerId);
    const char *tag =
        guest ? GuestText(logic->lastSignIn.locationTag, guestTag) : AppConfigurationGetEndPointLocationTag(&appConfig);
    const KelUint32 settings = AppConfigurationGetProxySettings(&appConfig);
    const bool forced = (settings & 1u) != 0 || (settings & 4096u) != 0;
    const bool proxyTls = AppConfigurationTalvoProxyTlsEnabled(&appConfig);
    char proxyAddress[128], proxyPort[8], reverseAddress[128], reversePort[8];
    KelUint32 kind = 0;
    GetCurrentTalvoManagerProxyAddress(logic, proxyAddress, proxyPort, reverseAddress, reversePort, &kind);

    // An old stored address carries the identity in front: identifier@address.
    if (char *at = strchr(address, '@'); at != nullptr) {
        *at = '\0';
        KelStrLCpy(managerId, address, sizeof managerId);
        memmove(address, at + 1, strlen(at + 1) + 1);
        KEL_LOG_INFO(app, "Upgrade from 2.0.x to 2.1 or higher release. KM Address = %s and KM ID = %s", address,
                     managerId);
        if (!AppConfigurationSetServerAddress(&appConfig, address)) {
            KEL_LOG_ERROR(app, "%s", "AppConfigurationSetServerAddress() returned error!");
        }
        if (!AppConfigurationSetTalvoManagerId(&appConfig, managerId)) {
            KEL_LOG_ERROR(app, "%s", "AppConfigurationSetTalvoManagerId() returned error!");
        }
    }
    if (managerId[0] == '\0') {
        KEL_LOG_WARNING(app, "%s", "LogicRestartEmcp - kmIdentity is null, emcp would not restart");
        return false;
    }
    const char *usedProxy = "";
    if (kind == 2 && reverseAddress[0] != '\0') {
        KEL_LOG_DEBUG(app, "may use Reverse Proxy to connect to KM: %s", reverseAddress);
        usedProxy = reverseAddress;
    } else if (kind == 1 && proxyAddress[0] != '\0') {
        KEL_LOG_INFO(app, "May use TalvoProxy to connect to KM: %s", proxyAddress);
        usedProxy = proxyAddress;
    } else if (forced) {
        KEL_LOG_DEBUG(app, "%s", "TalvoProxy is forced to connect to KM");
    }
    if (logic->emcpStartHook == nullptr && !AppEmcpClientStop(EmcpClientOf(logic))) {
        KEL_LOG_ERROR(app, "%s", "AppEmcpClientStop() returns error");
        return false;
    }
    if (address[0] == '\0') {
        KEL_LOG_INFO(app, "%s", "No TalvoManager address. EMCP connection will not be started");
        return false;
    }
    char hostAndPort[136];
    const int needed = snprintf(hostAndPort, sizeof hostAndPort, "%s:%s", address, port[0] != '\0' ? port : kAppDefaultManagerPort);
    if (needed < 0 || static_cast<KelSizeT>(needed) >= sizeof hostAndPort) {
        KEL_LOG_ERROR(app, "%s", "Hostname too long");
        return false;
    }

    AppWpadData_ wpadServer{}, wpadProxy{};
    AppWpadWebProxyInfo_ webProxy{};
    AppLogicCollectWebProxyConfiguration(&wpadServer, &webProxy, address);
    if (usedProxy[0] != '\0') {
        AppWpadWebProxyInfo_ proxyInfo{};
        AppLogicCollectWebProxyConfiguration(&wpadProxy, &proxyInfo, usedProxy);
    }
    const bool secured =
        guest ? (logic->lastSignIn.emcpSecured & 0xff) != 0 : AppConfigurationGetEmcpSecured(&appConfig) != 0;
    // Only an account the user accepted without a verifiable certificate turns checking off.
    const bool unverified =
        AppConfigurationStringGet_(&appConfig, kAppConfigStringAccountWithoutCertificate)[0] != '\0';
    if (secured && unverified) {
        KEL_LOG_WARNING(app, "%s", "TalvoManager certificate is not verified for this account");
    }
    AppEmcpClientStartData_ data{};
    data.managerAddress = hostAndPort;
    data.managerId = managerId;
    data.locationTag = tag;
    data.proxyType = static_cast<KelInt32>(kind);
    data.proxyAddress = proxyAddress;
    data.proxyPort = proxyPort;
    data.reverseProxyAddress = reverseAddress;
    data.reverseProxyPort = reversePort;
    data.proxyUseTls = proxyTls;
    data.forceProxy = forced;
    data.serverAddress = address;
    data.wpadForServer = &wpadServer;
    data.wpadForProxy = usedProxy[0] != '\0' ? &wpadProxy : nullptr;
    data.webProxyAddress = webProxy.host;
    data.webProxyPort = webProxy.port;
    data.webProxyUser = webProxy.userName;
    data.webProxyPassword = webProxy.password;
    data.sysVersion = logic->clientVersion;
    data.externalAddress = guest ? GuestText(logic->lastSignIn.externalAddress, guestExternal)
                                 : AppConfigurationGetClientExternalIPAddress(&appConfig);
    data.caCertFile = secured ? pathToCaCertsFile : nullptr;
    data.connectionState = static_cast<KelInt32>(logic->connectionPathStep);
    data.verifyCert = unverified ? 0 : 1;
    logic->keepAlive = kAppEmcpKeepAlive;
    data.heartbeatTimeout = kAppEmcpKeepAlive;
    data.portalVersion =
        guest ? GuestText(logic->lastSignIn.portalVersion, guestVersion) : AppConfigurationGetPortalVersion(&appConfig);
    data.ipPrecedence = static_cast<KelInt32>(AppConfigurationGetSignalingIpPrecedence(&appConfig));
    KEL_LOG_DEBUG(app, "Starting KM connection to %s (id %s, tag %s, step %d, proxy kind %u%s, web proxy %s:%s user %s "
                       "password %s)",
                  hostAndPort, managerId, tag, static_cast<int>(data.connectionState), kind,
                  secured ? ", secured" : "", webProxy.host, webProxy.port, webProxy.userName,
                  webProxy.password[0] != '\0' ? kelRedactMask : "");
    const KelBool started = logic->emcpStartHook != nullptr
                                ? logic->emcpStartHook(logic, &data, logic->emcpStartHookData)
                                : AppEmcpClientStart(EmcpClientOf(logic), &data);
    if (!started) {
        KEL_LOG_ERROR(app, "%s", "AppAppEmcpClientStart() returns error");
        return false;
    }
    return true;
}

void LogicStopEmcp(AppLogic_ *logic) {
    AppEmcpClient_ *client = EmcpClientOf(logic);
    if (client != nullptr && logic->emcpStartHook == nullptr) {
        AppEmcpClientStop(client);
    }
    if (logic->managerStatus.load() != APP_MANAGER_STATUS_INACTIVE) {
        SubscribeEvent(logic, APP_MANAGER_STATUS_INACTIVE);
    }
}

KelBool LogicReconnectSignedInUser(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    LogicStopEmcp(logic);
    const char *portal = AppConfigurationGetPortalAddress(&appConfig);
    const char *user = AppConfigurationGetUserID(&appConfig);
    const char *password = AppLogicCurrentPassword(logic);
    if (portal[0] == '\0' || user[0] == '\0' || password[0] == '\0') {
        KEL_LOG_INFO(app, "%s", "No signed-in user to return to: the portal, user or password is not stored");
        return false;
    }
    KEL_LOG_INFO(app, "%s", "Initiating request for link end point after Guest user is disconnected");
    // {type 10, identifier, endpoint char[256] at 8}.
    KelUint8 request[8 + 256] = {};
    memcpy(request, &kPortalLinkEndpointRequest, sizeof kPortalLinkEndpointRequest);
    KelStrLCpy(reinterpret_cast<char *>(request + 8), logic->endpointId, 129);
    TalvoClientSoapInterfaceMakeSoapRequest(logic, request, sizeof request, portal, user, password,
                                            AppLogicLinkEndPointResponse);
    return true;
}

void AppLogicLinkEndPointResponse(AppLogic_ *logic, KelUint32, const void *answer, KelUint32 length) {
    // The answer: its 16-byte head, then the portal's result.
    KelUint32 result = 0;
    if (answer != nullptr && length >= 16 + sizeof result) {
        memcpy(&result, static_cast<const KelUint8 *>(answer) + 16, sizeof result);
    }
    if (!AppLogicSendEventLinkEndPointStatus(logic, result == kPortalResultOk)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to send link end point response!");
    }
}

void LogicSignOff(AppLogic_ *logic, KelBool, KelUint32 reason) {
    KEL_LOG_INFO(AppLogicCategory(), "Signing out (reason %u)", reason);
    Logout(logic);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Sending request to sign-out");
    AppLogicEndBindUserMonitor(logic);
    LogicStopEmcp(logic);
    // The portal ends the session too, unless the manager already unbound
    // this endpoint from the user. The request takes its credentials now:
    // what follows forgets them.
    const bool guest = logic->guestMode.load();
    char guestPortal[sizeof logic->lastSignIn.portalAddress + 1], guestUser[sizeof logic->lastSignIn.userName + 1];
    const char *portal =
        guest ? GuestText(logic->lastSignIn.portalAddress, guestPortal) : AppConfigurationGetPortalAddress(&appConfig);
    const char *user = guest ? GuestText(logic->lastSignIn.userName, guestUser) : AppConfigurationGetUserID(&appConfig);
    if (reason != INTERNAL_SIGN_OUT_REASON_UNBOUND && portal[0] != '\0') {
        const KelUint32 request[2] = {kPortalLogoutRequest, 0};
        TalvoClientSoapInterfaceMakeSoapRequest(logic, request, sizeof request, portal, user,
                                                AppLogicCurrentPassword(logic), nullptr);
    }
    logic->bindUserResponse[0] = '\0';
    logic->guestMode = false;
    logic->guestId = 0;
    AppLogicClearPortalFeaturesGuest();
    memset(&logic->lastSignIn, 0, sizeof logic->lastSignIn);
    UpdateProxyList(logic, &logic->lastSignIn);
    // A sign-in on its way is told to end (it reports its own end).
    if (logic->signInState.load() != 1) {
        AppLogicStopSignIn(logic);
    }
    // The user interface learns why in its own codes; signing off before a
    // new log-in (0), an internal stop (2) and unknown reasons tell no one.
    static constexpr KelUint32 kSignedOutCodes[] = {0, 1, 0, 4, 2, 3, 5};
    const KelUint32 code = reason < sizeof kSignedOutCodes / sizeof kSignedOutCodes[0] ? kSignedOutCodes[reason] : 0;
    if (code == 0) {
        return;
    }
    TalvoClientOutEventSignedOut_ out;
    memset(&out, 0, sizeof out);
    out.cause = code;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT, &out, sizeof out);
}

void AppLogicStartBindUserMonitor(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    // A monitor that was ended (or timed out) before is joined first.
    ReleaseBindUserMonitor(logic);
    logic->bindUserMonitorRunning = true;
    auto *monitor = static_cast<BindUserMonitor_ *>(KelAllocatorAllocate(logic->allocator, sizeof(BindUserMonitor_)));
    if (monitor == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelStringConstructFormatted() returned error!");
        return;
    }
    monitor->logic = logic;
    monitor->number = bindUserMonitorNumber.fetch_add(1);
    char name[64];
    snprintf(name, sizeof name, "%s_%u", "BindUserMonitoringThread", monitor->number);
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&monitor->thread, name, priority, 0, BindUserMonitorEntry, monitor) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        KelAllocatorDeallocate(logic->allocator, monitor, sizeof *monitor);
        return;
    }
    logic->bindUserWaitState = 0;
    if (!KelThreadStart(&monitor->thread)) {
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        KelThreadDestruct(&monitor->thread);
        KelAllocatorDeallocate(logic->allocator, monitor, sizeof *monitor);
        return;
    }
    logic->bindUserMonitor = monitor;
    KEL_LOG_DEBUG(app, "%s started", name);
}

void AppLogicEndBindUserMonitor(AppLogic_ *logic) {
    logic->bindUserMonitorRunning = false;
    if (logic->bindUserMonitor == nullptr) {
        return;
    }
    // Told to end whether it already waits or is about to.
    KelUint32 expected = 0;
    if (!logic->bindUserWaitState.compare_exchange_strong(expected, 2)) {
        expected = 1;
        logic->bindUserWaitState.compare_exchange_strong(expected, 2);
    }
    KelInterruptableSleeperWake(&logic->bindUserWait);
}

KelBool AppLogicManagerStart(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    if (logic->managerBuilt) {
        return true;
    }
    if (KelInterruptableSleeperConstruct(&logic->bindUserWait) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "Could not construct bind-user sleeper!");
        return false;
    }
    auto *loop = static_cast<KelSocketTimerLoop *>(KelAllocatorAllocate(logic->allocator, sizeof(KelSocketTimerLoop)));
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (loop == nullptr || KelSocketTimerLoopConstruct(loop, "AppLogicKmLoop", priority, logic->allocator) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelSocketTimerLoopConstruct() returned error!");
        if (loop != nullptr) {
            KelAllocatorDeallocate(logic->allocator, loop, sizeof *loop);
        }
        KelInterruptableSleeperDestruct(&logic->bindUserWait);
        return false;
    }
    logic->managerLoop = loop;
    AppKcapClient_ *kcap = AppKcapClientCreate("EMCP", KcapClientEvent, KcapClientSend, logic,
                                               KelSocketTimerLoopGetTimerManager(loop), logic->allocator);
    logic->kcapClient = kcap;
    AppEmcpClient_ *emcp = kcap != nullptr ? AppEmcpClientCreate(logic->endpointId, EmcpClientEvent,
                                                                 EmcpClientMessage, logic, loop, logic->allocator)
                                           : nullptr;
    logic->emcpClient = emcp;
    if (kcap == nullptr || emcp == nullptr || !AppKcapClientStart(kcap)) {
        KEL_LOG_ERROR(app, "%s", "Could not build the KM and KCAP clients!");
        logic->managerBuilt = true;
        AppLogicManagerStop(logic);
        return false;
    }
    logic->managerBuilt = true;
    return true;
}

void AppLogicManagerStop(AppLogic_ *logic) {
    if (!logic->managerBuilt) {
        return;
    }
    AppLogicEndBindUserMonitor(logic);
    ReleaseBindUserMonitor(logic);
    AppLogicCallWorkersStop(logic);
    // The control client sends through the manager client: it stops first.
    if (logic->kcapClient != nullptr) {
        AppKcapClientStop(KcapClientOf(logic));
    }
    if (logic->emcpClient != nullptr) {
        AppEmcpClientStop(EmcpClientOf(logic));
        AppEmcpClientDestroy(EmcpClientOf(logic));
        logic->emcpClient = nullptr;
    }
    if (logic->kcapClient != nullptr) {
        AppKcapClientDestroy(KcapClientOf(logic));
        logic->kcapClient = nullptr;
    }
    auto *loop = static_cast<KelSocketTimerLoop *>(logic->managerLoop);
    KelSocketTimerLoopDestruct(loop);
    KelAllocatorDeallocate(logic->allocator, loop, sizeof *loop);
    logic->managerLoop = nullptr;
    KelInterruptableSleeperDestruct(&logic->bindUserWait);
    logic->managerBuilt = false;
}

void AppLogicManagerDropEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    if (event == nullptr || event->data == nullptr || event->length != sizeof(void *)) {
        return;
    }
    void *record = nullptr;
    memcpy(&record, event->data, sizeof record);
    if (event->source == EVENT_SOURCE_EMCP && event->code >= kAppEmcpEventInvite) {
        AppLogicCloseEmcpRequest(logic, event->code, record);
    } else if (event->source == EVENT_SOURCE_KCAP) {
        AppKcapTransactionClose(static_cast<AppKcapTransaction_ *>(record));
    }
}

void AppLogicOnEmcpEventThread(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    switch (event->code) {
    case kAppEmcpEventError: {
        KEL_LOG_INFO(app, "%s", "EMCP Error reported");
        KelUint32 error = 0;
        if (event->data != nullptr && event->length >= sizeof error) {
            memcpy(&error, event->data, sizeof error);
        }
        SubscribeEvent(logic, APP_MANAGER_STATUS_INACTIVE);
        AppLogicSendUserMessage(logic, error == 2 ? 21u : 33u);
        return;
    }
    case kAppEmcpEventRegistered:
        KEL_LOG_INFO(app, "%s", "Client successfully registered with TalvoManager");
        OnRegistered(logic);
        return;
    case 8:
        OnRegistrationConfirmed(logic);
        return;
    case kAppEmcpEventUnregistered:
        KEL_LOG_INFO(app, "%s", "Client unregistered from TalvoManager");
        logic->connectionPathType = 0;
        logic->bindUserResponse[0] = '\0';
        SubscribeEvent(logic, APP_MANAGER_STATUS_INACTIVE);
        return;
    case kAppEmcpEventConnectionLost:
        KEL_LOG_INFO(app, "%s", "Lost connection with TalvoManager");
        ReportLoss(logic);
        return;
    case kAppEmcpEventNetworkProblem:
        KEL_LOG_INFO(app, "%s", "Network connectivity could not be established");
        ReportLoss(logic);
        return;
    case kAppEmcpEventConnectionFailed:
        KEL_LOG_INFO(app, "%s", "Connection to TalvoManager failed. Retrying.");
        OnConnectionFailed(logic);
        return;
    case 7:
        SubscribeEvent(logic, APP_MANAGER_STATUS_INACTIVE);
        return;
    case kAppEmcpEventReset:
        KEL_LOG_INFO(app, "%s", "Connection TalvoManger has problem - reset request received. Retrying");
        ReportLoss(logic);
        LogicResetEmcp(logic);
        return;
    default:
        break;
    }
    if (event->code >= kAppEmcpEventInvite && event->code <= kAppEmcpEventLeave && event->data != nullptr &&
        event->length == sizeof(void *)) {
        void *record = nullptr;
        memcpy(&record, event->data, sizeof record);
        AppLogicOnEmcpCommand(logic, event->code, record);
        return;
    }
    KEL_LOG_WARNING(app, "Got an unhandled EMCP event %u", event->code);
}

void AppLogicOnKcapEventThread(AppLogic_ *logic, const AppLogicEvent_ *event) {
    void *transaction = nullptr;
    if (event->data != nullptr && event->length == sizeof transaction) {
        memcpy(&transaction, event->data, sizeof transaction);
    }
    if (transaction == nullptr) {
        return;
    }
    AppLogicHandleKcapEvent(logic, event->code, transaction);
}

void AppLogicOnHelperEventThread(AppLogic_ *logic, const AppLogicEvent_ *event) {
    AppLogicHandleHelperEvent(logic, event->code, event->data, event->length);
}

KelBool AppLogicManagerInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    switch (event->code) {
    case APP_INTERNALEVENT_USER_SIGNED_OUT: {
        KelUint32 reason = 0;
        if (event->data != nullptr && event->length == sizeof reason) {
            memcpy(&reason, event->data, sizeof reason);
        }
        LogicSignOff(logic, true, reason);
        return true;
    }
    case APP_INTERNALEVENT_LINK_END_POINT_STATUS:
        if (logic->guestMode) {
            KEL_LOG_INFO(app, "%s",
                         "End point is linked after returning from guest - but state changed to guest login again!");
        } else if (LogicRestartEmcp(logic)) {
            KEL_LOG_INFO(app, "%s", "Restarted KM connection after End point is linked");
        } else {
            AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_MANAGER_RESET_FAILED, nullptr, 0);
            KEL_LOG_INFO(app, "%s", "Restart KM connection after End point linked is failed");
        }
        return true;
    case APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND:
        OnBindUserMonitorEnd(logic, event);
        return true;
    default:
        return AppLogicLectureInternalEvent(logic, event) || AppLogicCallCommandsInternalEvent(logic, event);
    }
}
