#include "Products/Client/ClientLib/Logic/AppHelperServer.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <thread>

#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// One open TCP connection and what it sent so far.
struct AppHelperConnection_ {
    AppHelperServer_ *server;
    KelTransportSocket *socket;
    KelTransportConnection *connection;
    AppHelperConnection_ *next;
    KelSizeT length;
    bool answered;  // one request per connection: later data is dropped
    char data[kAppHelperMaxRequest + 1];
};

namespace {

enum : int { kHelperUdp4 = 0, kHelperUdp6 = 1, kHelperTcp4 = 2, kHelperTcp6 = 3 };
constexpr const char *kHelperSocketNames[kAppHelperSocketCount] = {"UDP IPv4", "UDP IPv6", "TCP IPv4", "TCP IPv6"};

// Process-wide: set for good by an accepted quit (until the next start).
std::atomic<bool> helperWillExit{false};
std::mutex helperQuitMutex;
KelThread helperQuitThread{};
KelInterruptableSleeper helperQuitSleeper{};
bool helperQuitThreadBuilt = false;
std::atomic<bool> helperQuitCancelled{false};

AppHelperServer_ *HelperServerOf(KelTransportReceiver *receiver) {
    return reinterpret_cast<AppHelperReceiver_ *>(receiver)->server;
}

KelInt32 HelperQuitThreadEntry(KelThread *, void *) {
    KelInterruptableSleeperSleep(&helperQuitSleeper, AppLogicGetTimings()->helperQuitWait);
    if (helperQuitCancelled.load()) {
        return 0;
    }
    KEL_LOG_FATAL(AppLogicCategory(), "%s", "quit event dispatch failed, exiting process!");
    _exit(3);
}

void HelperStartQuitThread() {
    std::lock_guard lock(helperQuitMutex);
    if (helperQuitThreadBuilt) {
        return;
    }
    helperQuitCancelled = false;
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelInterruptableSleeperConstruct(&helperQuitSleeper) == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelThreadConstruct() returned error!");
        return;
    }
    if (KelThreadConstruct(&helperQuitThread, "AppHelperServerQuitThread", priority, 0, HelperQuitThreadEntry,
                           nullptr) == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelThreadConstruct() returned error!");
        KelInterruptableSleeperDestruct(&helperQuitSleeper);
        return;
    }
    if (!KelThreadStart(&helperQuitThread)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelThreadStart() returned error!");
        KelThreadDestruct(&helperQuitThread);
        KelInterruptableSleeperDestruct(&helperQuitSleeper);
        return;
    }
    helperQuitThreadBuilt = true;
}

void HelperFillContext(AppHelperServer_ *server, AppHelperRequestContext_ *context) {
    AppConfiguration_ *config =
        server->parameters.configuration != nullptr ? server->parameters.configuration : &appConfig;
    AppLogic_ *logic = server->parameters.logic;
    context->endpointId = server->parameters.endpointId;
    context->port = server->parameters.port;
    context->buildTag = server->parameters.buildTag;
    context->userId = AppConfigurationGetUserID(config);
    context->portalAddress = AppConfigurationGetPortalAddress(config);
    if (logic != nullptr) {
        context->managerStatus = logic->managerStatus.load();
        context->logicIdle = logic->state.load() == APP_STATE_IDLE;
        context->clientLinkEnabled = logic->clientLinkEnabled.load();
    }
}

void HelperRaise(AppHelperServer_ *server, const AppHelperRequestResult_ *result) {
    if (server->callback == nullptr) {
        return;
    }
    switch (result->event) {
        case APP_HELPEREVENT_SIGNIN:
            server->callback(result->event, &result->signIn, sizeof result->signIn, server->userData);
            break;
        case APP_HELPEREVENT_CLIENT_LINK:
            server->callback(result->event, &result->link, sizeof result->link, server->userData);
            break;
        default:
            break;
    }
}

// ---- UDP ----

void *HelperNewConnectionUdp(KelTransportReceiver *, KelTransportSocket *, KelTransportConnection *, KelTransport *) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "unexpected callback to NewConnectionUdp()");
    return nullptr;
}
void HelperConnectCompleteUdp(KelTransportReceiver *, KelTransportConnection *, void *, KelBool) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "unexpected callback to ConnectCompleteUdp()");
}
void HelperConnectionClosedUdp(KelTransportReceiver *, KelTransportConnection *, void *) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "unexpected callback to ConnectionClosedUdp()");
}
void HelperProcessDataUdp(KelTransportReceiver *, KelTransportConnection *, void *, const KelUint8 *, KelSizeT, KelBool,
                          const KelTransportPacketInfo *) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "unexpected callback to ProcessDataUdp()");
}

void HelperAnswerDatagram(KelTransportSocket *socket, const KelTransportAddress *source, const std::string &answer) {
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    KelTransportConnection *connection = KelTransportSocketCreateConnection(socket, source, nullptr, &status);
    if (connection == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s",
                      "Trying to ACK ping to helper. KelTransportSocketCreateConnection() returned error!");
        return;
    }
    if (status != KEL_CONNECTIONSTATUS_CONNECTED) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Unexpected connection status");
    }
    if (!KelTransportConnectionSend(connection, answer.data(), answer.size())) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s",
                      "Trying to ACK ping to helper. KelTransportConnectionSend() returned error!");
    }
    KelTransportSocketDestroyConnection(socket, connection);
}

void HelperProcessPacketUdp(KelTransportReceiver *receiver, KelTransportSocket *socket, const KelUint8 *data,
                            KelSizeT length, KelTransport *, const KelTransportAddress *source,
                            const KelTransportPacketInfo *) {
    if (helperWillExit.load()) {
        return;
    }
    AppHelperServer_ *server = HelperServerOf(receiver);
    AppHelperRequestResult_ result;
    AppHelperProcessDatagram(reinterpret_cast<const char *>(data), length, &result);
    HelperAnswerDatagram(socket, source, result.answer);
    if (result.event == APP_HELPEREVENT_QUIT && server->callback != nullptr && !helperWillExit.exchange(true)) {
        server->callback(APP_HELPEREVENT_QUIT, nullptr, 0, server->userData);
        HelperStartQuitThread();
    }
}

const KelTransportReceiverPlugIn helperUdpReceiverPlugIn = {
    HelperNewConnectionUdp, HelperConnectCompleteUdp, HelperConnectionClosedUdp, HelperProcessDataUdp,
    HelperProcessPacketUdp,
};

// ---- TCP ----

void *HelperNewConnectionTcp(KelTransportReceiver *receiver, KelTransportSocket *socket,
                             KelTransportConnection *connection, KelTransport *) {
    AppHelperServer_ *server = HelperServerOf(receiver);
    void *block = KelAllocatorAllocate(server->allocator, sizeof(AppHelperConnection_));
    if (block == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "could not allocate memory!");
        return nullptr;
    }
    auto *c = static_cast<AppHelperConnection_ *>(block);
    c->server = server;
    c->socket = socket;
    c->connection = connection;
    c->length = 0;
    c->answered = false;
    std::lock_guard lock(*server->connectionsMutex);
    c->next = server->connections;
    server->connections = c;
    return c;
}

void HelperConnectCompleteTcp(KelTransportReceiver *, KelTransportConnection *, void *, KelBool) {}

// Takes c off the server's list and marks the caller busy with it; false
// when a stop took it first.
bool HelperUnlink(AppHelperServer_ *server, AppHelperConnection_ *c) {
    std::lock_guard lock(*server->connectionsMutex);
    for (AppHelperConnection_ **at = &server->connections; *at != nullptr; at = &(*at)->next) {
        if (*at == c) {
            *at = c->next;
            ++server->connectionsBusy;
            return true;
        }
    }
    return false;
}

// Marks the caller busy with c while it is still on the list; false when a
// stop took it.
bool HelperEnter(AppHelperServer_ *server, AppHelperConnection_ *c) {
    std::lock_guard lock(*server->connectionsMutex);
    for (AppHelperConnection_ *at = server->connections; at != nullptr; at = at->next) {
        if (at == c) {
            ++server->connectionsBusy;
            return true;
        }
    }
    return false;
}

void HelperLeave(AppHelperServer_ *server) {
    std::lock_guard lock(*server->connectionsMutex);
    --server->connectionsBusy;
}

void HelperConnectionClosedTcp(KelTransportReceiver *receiver, KelTransportConnection *connection, void *userData) {
    AppHelperServer_ *server = HelperServerOf(receiver);
    const int index = reinterpret_cast<AppHelperReceiver_ *>(receiver)->index;
    auto *c = static_cast<AppHelperConnection_ *>(userData);
    if ((index != kHelperTcp4 && index != kHelperTcp6) || c == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Connection closed on unknown socket");
        return;
    }
    if (!HelperUnlink(server, c)) {
        return;  // a stop is closing it
    }
    KelTransportSocketDestroyConnection(c->socket, connection);
    KelAllocatorDeallocate(server->allocator, c, sizeof *c);
    HelperLeave(server);
}

void HelperReadRequest(AppHelperServer_ *server, AppHelperConnection_ *c, KelTransportConnection *connection,
                       const KelUint8 *data, KelSizeT length);

void HelperProcessDataTcp(KelTransportReceiver *receiver, KelTransportConnection *connection, void *userData,
                          const KelUint8 *data, KelSizeT length, KelBool, const KelTransportPacketInfo *) {
    auto *c = static_cast<AppHelperConnection_ *>(userData);
    AppHelperServer_ *server = HelperServerOf(receiver);
    if (helperWillExit.load() || c == nullptr || !HelperEnter(server, c)) {
        return;
    }
    HelperReadRequest(server, c, connection, data, length);
    HelperLeave(server);
}

// One piece of a TCP request: answered once its header block is whole.
void HelperReadRequest(AppHelperServer_ *server, AppHelperConnection_ *c, KelTransportConnection *connection,
                       const KelUint8 *data, KelSizeT length) {
    if (c->answered) {
        return;
    }
    const KelSizeT room = kAppHelperMaxRequest - c->length;
    const KelSizeT taken = length < room ? length : room;
    memcpy(c->data + c->length, data, taken);
    c->length += taken;
    c->data[c->length] = '\0';
    const KelSizeT end = AppHelperRequestEnd(c->data, c->length);
    AppHelperRequestResult_ result;
    if (end == 0) {
        if (taken == length) {
            return;  // the header block goes on
        }
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Rejected a helper request past its size limit");
        c->answered = true;
        result.answer =
            "HTTP/1.1 400 Bad Request\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/html; "
            "charset=UTF-8\r\nContent-Length: 0\r\n\r\n\r\n";
    } else {
        c->answered = true;
        AppHelperRequestContext_ context;
        HelperFillContext(server, &context);
        AppHelperProcessRequest(&context, c->data, end, &result);
    }
    if (!result.answer.empty() && !KelTransportConnectionSend(connection, result.answer.data(), result.answer.size())) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelTransportConnectionSend() returned error!");
    }
    HelperRaise(server, &result);
}

void HelperProcessPacketTcp(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                            const KelTransportAddress *, const KelTransportPacketInfo *) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "unexpected callback to ProcessPacketTcp()");
}

const KelTransportReceiverPlugIn helperTcpReceiverPlugIn = {
    HelperNewConnectionTcp, HelperConnectCompleteTcp, HelperConnectionClosedTcp, HelperProcessDataTcp,
    HelperProcessPacketTcp,
};

void HelperDestroySockets(AppHelperServer_ *server) {
    for (int index : {kHelperTcp6, kHelperTcp4, kHelperUdp6, kHelperUdp4}) {
        if (server->bound[index]) {
            KelTransportSocketStop(server->sockets[index]);
        }
    }
    // No new connection comes now; close the open ones.
    AppHelperConnection_ *open = nullptr;
    {
        std::lock_guard lock(*server->connectionsMutex);
        open = server->connections;
        server->connections = nullptr;
    }
    // A callback still busy with a connection it took finishes first.
    for (;;) {
        {
            std::lock_guard lock(*server->connectionsMutex);
            if (server->connectionsBusy == 0) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (open != nullptr) {
        AppHelperConnection_ *next = open->next;
        KelTransportSocketDestroyConnection(open->socket, open->connection);
        KelAllocatorDeallocate(server->allocator, open, sizeof *open);
        open = next;
    }
    for (int index : {kHelperTcp6, kHelperTcp4, kHelperUdp6, kHelperUdp4}) {
        if (server->bound[index]) {
            KelTransportDestroySocket(server->transports[index], server->sockets[index]);
            server->sockets[index] = nullptr;
            server->bound[index] = 0;
        }
    }
}

}  // namespace

AppHelperServer_ *AppHelperServerConstruct(AppHelperServer_ *server, const AppHelperServerParameters_ *parameters,
                                           AppHelperServerEventCallback callback, void *userData,
                                           KelAllocator *allocator) {
    assert(parameters != nullptr);
    memset(static_cast<void *>(server), 0, sizeof *server);
    server->connectionsMutex = new (std::nothrow) std::mutex;
    if (server->connectionsMutex == nullptr) {
        return nullptr;
    }
    server->allocator = allocator;
    server->userData = userData;
    server->callback = callback;
    server->parameters = *parameters;
    server->parameters.endpointId[sizeof server->parameters.endpointId - 1] = '\0';
    server->parameters.buildTag[sizeof server->parameters.buildTag - 1] = '\0';
    for (int i = 0; i < kAppHelperSocketCount; ++i) {
        const bool udp = i == kHelperUdp4 || i == kHelperUdp6;
        KelTransportReceiverConstructBase(&server->receivers[i].base,
                                          udp ? &helperUdpReceiverPlugIn : &helperTcpReceiverPlugIn);
        server->receivers[i].server = server;
        server->receivers[i].index = i;
    }
    return server;
}

KelBool AppHelperServerStart(AppHelperServer_ *server, KelUint32 *result) {
    *result = APP_HELPER_SERVER_FAILED;
    KelTransportManager *manager = KelTransportManagerGetDefault();
    KelTransport *udp = manager != nullptr ? KelTransportManagerGetTransport(manager, "UDP") : nullptr;
    KelTransport *tcp = manager != nullptr ? KelTransportManagerGetTransport(manager, "TCP") : nullptr;
    if (udp == nullptr) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "KelTransportManagerGetTransport() returned error for UDP!");
    }
    if (tcp == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelTransportManagerGetTransport() returned error for TCP!");
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "GetTransports() returned error!");
        return false;
    }
    server->transports[kHelperUdp4] = server->transports[kHelperUdp6] = udp;
    server->transports[kHelperTcp4] = server->transports[kHelperTcp6] = tcp;

    KelSocketAddress loopback[2];
    char text[32];
    snprintf(text, sizeof text, "127.0.0.1:%u", static_cast<unsigned>(server->parameters.port));
    const bool v4 = KelSocketAddressConstructCStr(&loopback[0], text) != nullptr;
    snprintf(text, sizeof text, "[::1]:%u", static_cast<unsigned>(server->parameters.port));
    const bool v6 = KelSocketAddressConstructCStr(&loopback[1], text) != nullptr;
    KelTransportAddress addresses[kAppHelperSocketCount];
    bool built[kAppHelperSocketCount] = {};
    for (int i = 0; i < kAppHelperSocketCount; ++i) {
        const bool ipv4 = i == kHelperUdp4 || i == kHelperTcp4;
        if (server->transports[i] == nullptr || !(ipv4 ? v4 : v6)) {
            continue;
        }
        built[i] = KelTransportAddressConstructFromSocketAddress(&addresses[i], server->transports[i],
                                                                 &loopback[ipv4 ? 0 : 1]) != nullptr;
        if (built[i] && (i == kHelperTcp4 || i == kHelperTcp6)) {
            KelTransportAddressSetConnectionMode(&addresses[i], KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive);
        }
    }
    if (!built[kHelperUdp4] && !built[kHelperUdp6]) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s",
                        "KelTransportAddressConstructFromSocketAddress() returned error for UDP IpV4/IpV6!");
    }
    const auto releaseAddresses = [&] {
        for (int i = 0; i < kAppHelperSocketCount; ++i) {
            if (built[i]) {
                KelTransportAddressDestruct(&addresses[i]);
            }
        }
    };
    if (!built[kHelperTcp4] && !built[kHelperTcp6]) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s",
                      "KelTransportAddressConstructFromSocketAddress() returned error for TCP IpV4/IpV6!");
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "ConstructAddresses() returned error!");
        releaseAddresses();
        return false;
    }

    helperWillExit = false;
    memset(server->bound, 0, sizeof server->bound);
    for (int i = 0; i < kAppHelperSocketCount; ++i) {
        if (!built[i]) {
            continue;
        }
        KelTransportSocket *socket = KelTransportCreateSocket(server->transports[i], &addresses[i]);
        if (socket != nullptr && !KelTransportSocketStart(socket, &server->receivers[i].base)) {
            KelTransportDestroySocket(server->transports[i], socket);
            socket = nullptr;
        }
        if (socket == nullptr) {
            KEL_LOG_WARNING(AppLogicCategory(), "Binding to %s localhost failed", kHelperSocketNames[i]);
            continue;
        }
        server->sockets[i] = socket;
        server->bound[i] = 1;
    }
    releaseAddresses();
    if (!server->bound[kHelperTcp4] && !server->bound[kHelperTcp6]) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "CreateSocketAndReceiver() returned error for TCP IpV4/IpV6!");
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "CreateSocketsAndReceivers() returned error!");
        *result = APP_HELPER_SERVER_NO_TCP;
        HelperDestroySockets(server);
        return false;
    }
    *result = APP_HELPER_SERVER_STARTED;
    return true;
}

void AppHelperServerStop(AppHelperServer_ *server) { HelperDestroySockets(server); }

void AppHelperServerDestruct(AppHelperServer_ *server) {
    delete server->connectionsMutex;
    memset(static_cast<void *>(server), 0, sizeof *server);
}

KelBool AppHelperServerWillExit(void) { return helperWillExit.load(); }

void AppHelperServerCancelQuit_(void) {
    std::lock_guard lock(helperQuitMutex);
    if (helperQuitThreadBuilt) {
        helperQuitCancelled = true;
        KelInterruptableSleeperWake(&helperQuitSleeper);
        KelThreadJoin(&helperQuitThread);
        KelThreadDestruct(&helperQuitThread);
        KelInterruptableSleeperDestruct(&helperQuitSleeper);
        helperQuitThreadBuilt = false;
    }
    helperWillExit = false;
}
