#include "Products/Client/ClientLib/Logic/AppHelperServer.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <thread>

#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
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
    KelUint64 order;   // acceptance order: lower is older
    KelTime accepted;  // monotonic
    KelTime deadline;  // closed then, whatever it sent
    char source[64];   // the peer's address without its port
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
// The quit's wait, read when the thread is started: the thread outlives
// the start that made it, and the timing table may be set again meanwhile.
KelTime helperQuitWait = 0;

AppHelperServer_ *HelperServerOf(KelTransportReceiver *receiver) {
    return reinterpret_cast<AppHelperReceiver_ *>(receiver)->server;
}

KelInt32 HelperQuitThreadEntry(KelThread *, void *) {
    KelInterruptableSleeperSleep(&helperQuitSleeper, helperQuitWait);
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
    helperQuitWait = AppLogicGetTimings()->helperQuitWait;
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
    if (!result.answer.empty()) {
        HelperAnswerDatagram(socket, source, result.answer);
    }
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

// The peer's address without its port: "127.0.0.1:5" gives "127.0.0.1",
// "[::1]:5" gives "[::1]".
void HelperSourceOf(KelTransportConnection *connection, char *source, KelSizeT size) {
    char text[96] = {};
    KelTransportConnectionGetRemoteAddressStr(connection, text, sizeof text);
    text[sizeof text - 1] = '\0';
    char *end = text[0] == '[' ? strchr(text, ']') : strchr(text, ':');
    if (end != nullptr) {
        end[text[0] == '[' ? 1 : 0] = '\0';
    }
    if (size == 0) {
        return;
    }
    // Cut to the caller's field (an address never fills it).
    const KelSizeT length = strlen(text) < size - 1 ? strlen(text) : size - 1;
    memcpy(source, text, length);
    source[length] = '\0';
}

// Arms the sweep for at (under connectionsMutex) unless it runs earlier.
void HelperArmSweep(AppHelperServer_ *server, KelTime at) {
    if (!server->sweepBuilt || (server->sweepAt != 0 && server->sweepAt <= at)) {
        return;
    }
    if (KelTimerStartAbsolute(&server->sweepTimer, at)) {
        server->sweepAt = at;
    }
}

// Takes off the list (under connectionsMutex) every connection past its
// deadline into *expired, marking the caller busy with each; returns the
// earliest deadline left (0 when none).
KelTime HelperTakeExpired(AppHelperServer_ *server, KelTime now, AppHelperConnection_ **expired) {
    KelTime next = 0;
    for (AppHelperConnection_ **at = &server->connections; *at != nullptr;) {
        AppHelperConnection_ *c = *at;
        if (c->deadline <= now) {
            *at = c->next;
            c->next = *expired;
            *expired = c;
            --server->connectionCount;
            ++server->connectionsBusy;
            continue;
        }
        if (next == 0 || c->deadline < next) {
            next = c->deadline;
        }
        at = &c->next;
    }
    return next;
}

void HelperLeave(AppHelperServer_ *server);

// Closes connections taken off the list; without the mutex, since a
// destruction waits for a callback of the connection running elsewhere.
void HelperCloseTaken(AppHelperServer_ *server, AppHelperConnection_ *taken) {
    while (taken != nullptr) {
        AppHelperConnection_ *next = taken->next;
        KelTransportSocketDestroyConnection(taken->socket, taken->connection);
        KelAllocatorDeallocate(server->allocator, taken, sizeof *taken);
        HelperLeave(server);
        taken = next;
    }
}

void HelperSweep(KelTimer *, void *userData) {
    auto *server = static_cast<AppHelperServer_ *>(userData);
    AppHelperConnection_ *expired = nullptr;
    {
        std::lock_guard lock(*server->connectionsMutex);
        server->sweepAt = 0;
        const KelTime next = HelperTakeExpired(server, KelTimeGetCurrentMonotonicTime(), &expired);
        if (next != 0) {
            HelperArmSweep(server, next);
        }
    }
    HelperCloseTaken(server, expired);
}

// Room for a connection from source (under connectionsMutex): true when it
// may be held, with *victim (taken off the list, the caller busy with it)
// when another had to make room.
bool HelperMakeRoom(AppHelperServer_ *server, const char *source, KelTime now, AppHelperConnection_ **victim) {
    KelUint32 own = 0;
    AppHelperConnection_ *ownOldest = nullptr;
    for (AppHelperConnection_ *c = server->connections; c != nullptr; c = c->next) {
        if (strcmp(c->source, source) == 0) {
            ++own;
            if (ownOldest == nullptr || c->order < ownOldest->order) {
                ownOldest = c;
            }
        }
    }
    AppHelperConnection_ *chosen = nullptr;
    if (own >= kAppHelperMaxConnectionsPerSource) {
        // Its own address is at its bound: the oldest of them goes once it
        // has plainly been slow, so that a flood of fresh connections cannot
        // turn away a request that comes later.
        if (now - ownOldest->accepted < AppLogicGetTimings()->helperRequestWait / 4) {
            return false;
        }
        chosen = ownOldest;
    } else if (server->connectionCount >= server->connectionCeiling) {
        // All places taken: one of the address that holds the most goes,
        // when that address holds more than this one.
        const char *busiest = nullptr;
        KelUint32 most = 0;
        for (AppHelperConnection_ *c = server->connections; c != nullptr; c = c->next) {
            KelUint32 count = 0;
            for (AppHelperConnection_ *d = server->connections; d != nullptr; d = d->next) {
                count += strcmp(c->source, d->source) == 0 ? 1 : 0;
            }
            if (count > most) {
                most = count;
                busiest = c->source;
            }
        }
        if (busiest == nullptr || most <= own + 1) {
            return false;
        }
        for (AppHelperConnection_ *c = server->connections; c != nullptr; c = c->next) {
            if (strcmp(c->source, busiest) == 0 && (chosen == nullptr || c->order < chosen->order)) {
                chosen = c;
            }
        }
    }
    if (chosen != nullptr) {
        for (AppHelperConnection_ **at = &server->connections; *at != nullptr; at = &(*at)->next) {
            if (*at == chosen) {
                *at = chosen->next;
                break;
            }
        }
        chosen->next = nullptr;
        --server->connectionCount;
        ++server->connectionsBusy;
        *victim = chosen;
    }
    return true;
}

void *HelperNewConnectionTcp(KelTransportReceiver *receiver, KelTransportSocket *socket,
                             KelTransportConnection *connection, KelTransport *) {
    AppHelperServer_ *server = HelperServerOf(receiver);
    if (helperWillExit.load()) {
        return nullptr;
    }
    char source[sizeof AppHelperConnection_::source];
    HelperSourceOf(connection, source, sizeof source);
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    AppHelperConnection_ *taken = nullptr;
    AppHelperConnection_ *c = nullptr;
    bool refused = false;
    {
        std::lock_guard lock(*server->connectionsMutex);
        // Connections past their time go first, whether the sweep ran or not.
        HelperTakeExpired(server, now, &taken);
        AppHelperConnection_ *victim = nullptr;
        refused = !HelperMakeRoom(server, source, now, &victim);
        if (victim != nullptr) {
            victim->next = taken;
            taken = victim;
        }
        if (!refused) {
            c = static_cast<AppHelperConnection_ *>(KelAllocatorAllocate(server->allocator, sizeof *c));
        }
        if (c != nullptr) {
            c->server = server;
            c->socket = socket;
            c->connection = connection;
            c->order = ++server->acceptedCount;
            c->accepted = now;
            c->deadline = now + AppLogicGetTimings()->helperRequestWait;
            memcpy(c->source, source, sizeof c->source);
            c->length = 0;
            c->answered = false;
            c->next = server->connections;
            server->connections = c;
            ++server->connectionCount;
            HelperArmSweep(server, c->deadline);
        }
    }
    HelperCloseTaken(server, taken);
    if (refused) {
        KEL_LOG_DEBUG(AppLogicCategory(), "Refused a helper connection from %s: too many held", source);
    } else if (c == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "could not allocate memory!");
    }
    return c;  // null: the transport closes the connection at once
}

void HelperConnectCompleteTcp(KelTransportReceiver *, KelTransportConnection *, void *, KelBool) {}

// Takes c off the server's list and marks the caller busy with it; false
// when a stop or the sweep took it first.
bool HelperUnlink(AppHelperServer_ *server, AppHelperConnection_ *c) {
    std::lock_guard lock(*server->connectionsMutex);
    for (AppHelperConnection_ **at = &server->connections; *at != nullptr; at = &(*at)->next) {
        if (*at == c) {
            *at = c->next;
            --server->connectionCount;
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
        return;  // a stop or the sweep is closing it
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

// One piece of a TCP request: answered once its header block is whole, and
// the connection closed after the answer.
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
    // The answer said "Connection: close": the server's end closes after it.
    // The connection stays held until the peer closes too (then it is freed
    // at once) or until its time after the answer runs out.
    KelTransportConnectionShutDown(connection);
    {
        std::lock_guard lock(*server->connectionsMutex);
        c->deadline = KelTimeGetCurrentMonotonicTime() + AppLogicGetTimings()->helperRequestWait;
        HelperArmSweep(server, c->deadline);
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
    // The sweep goes before the connections: its destruction waits for a
    // sweep running now, which closes what it took.
    if (server->sweepBuilt) {
        KelTimerDestruct(&server->sweepTimer);
        server->sweepBuilt = false;
        server->sweepAt = 0;
    }
    // No new connection comes now; close the open ones.
    AppHelperConnection_ *open = nullptr;
    {
        std::lock_guard lock(*server->connectionsMutex);
        open = server->connections;
        server->connections = nullptr;
        server->connectionCount = 0;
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
    // The helper's share of the descriptors: a quarter of the limit at most,
    // so that a crowd of local connections never starves the calls.
    server->connectionCeiling = kAppHelperMaxConnections;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur / 4 < server->connectionCeiling) {
        server->connectionCeiling = static_cast<KelUint32>(limit.rlim_cur / 4 > 4 ? limit.rlim_cur / 4 : 4);
    }
    server->connectionCount = 0;
    server->sweepAt = 0;
    server->sweepBuilt = server->parameters.timers != nullptr &&
                         KelTimerConstruct(&server->sweepTimer, HelperSweep, server, server->parameters.timers) !=
                             nullptr;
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

KelUint32 AppHelperServerGetConnectionCount(AppHelperServer_ *server) {
    std::lock_guard lock(*server->connectionsMutex);
    return server->connectionCount;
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
