#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyTcpTransport.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyLog.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyMessages.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyTunnelOps.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelPacketStreamFramer.h"

namespace {

KelInt Log() { return KelCsTalvoProxyGetLog(); }

enum State : KelUint32 {
    STATE_CONNECTING = 0,  // connecting to the proxy server; OpenTcp not sent yet
    STATE_OPENING = 1,     // OpenTcp sent; TcpOpenResult awaited
    STATE_OPEN = 2,        // tunnel open, or a pass-through connection
    STATE_CLOSED = 3,      // failed, closed by either side, or being destroyed
};

struct Socket;

// One TcpData message waiting for the tunnel.
struct QueuedMessage {
    QueuedMessage *next;
    KelDataBuffer message;
};

struct Connection {
    KelTransportConnection header;  // first
    KelCsTalvoProxyTcpTransport *transport;
    Socket *socket;
    KelTransportAddress remote;  // tunnelled connections only
    KelBool hasRemote;
    void *userData;
    KelAllocator *allocator;
    KelMutex mutex;
    State state;
    KelTransportConnection *baseConnection;
    KelPacketStreamFramer framer;
    KelBool inFramer;
    KelThreadId framerThread;
    KelBool destroyAfterFramer;
    // The base connect completed inside CreateConnection; the base transport
    // may still report that completion once, which is then not a fault.
    KelBool connectedAtOnce;
    QueuedMessage *queueFirst;
    QueuedMessage *queueLast;
    KelSizeT queueBytes;
    KelSizeT queueCount;
};

struct Socket {
    KelTransportSocket header;  // first
    KelTransportSocket *baseSocket;
    KelTransportReceiver receiverWord;  // given to the base socket
    KelCsTalvoProxyTcpTransport *transport;
    KelTransportReceiver *receiver;  // the user's; null before Start and after Stop
    KelInt delayedDestructions;      // changed under the connection's mutex concerned
    KelBool destroyPending;
};

KelCsTalvoProxyTcpTransport *TransportOf(KelTransport *t) { return reinterpret_cast<KelCsTalvoProxyTcpTransport *>(t); }
Socket *SocketOf(KelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
Connection *ConnectionOf(KelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }
Socket *SocketOfReceiver(KelTransportReceiver *r) {
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiverWord));
}
void *P(const void *p) { return const_cast<void *>(p); }

// ---- addresses ----

constexpr const char kAddressLog[] = "TalvoProxyTcpTransportAddressCreate";

KelCsTalvoProxyTcpTransportAddressData *DataOf(const KelTransportAddress *a) {
    return static_cast<KelCsTalvoProxyTcpTransportAddressData *>(KelTransportAddressGetPlugInData(a));
}

KelBool ConstructDefaultAddress(KelTransport *t, KelTransportAddress *address) {
    KelCsTalvoProxyTcpTransport *p = TransportOf(t);
    return KelCsTalvoProxyOuterAddressCreate(&p->outer, p->allocator, kAddressLog, address,
                                             KEL_CS_TALVOPROXY_UNDERLYING_DEFAULT, nullptr, nullptr, 0, nullptr,
                                             &p->outer.proxyAddress, nullptr);
}

KelBool ConstructAddressFromSocketAddress(KelTransport *t, KelTransportAddress *address,
                                          const KelSocketAddress *socketAddress) {
    KelCsTalvoProxyTcpTransport *p = TransportOf(t);
    return KelCsTalvoProxyOuterAddressCreate(&p->outer, p->allocator, kAddressLog, address,
                                             KEL_CS_TALVOPROXY_UNDERLYING_FROM_SOCKET_ADDRESS, socketAddress, nullptr,
                                             0, nullptr, &p->outer.proxyAddress, nullptr);
}

KelBool ConstructAddressFromString(KelTransport *t, KelTransportAddress *address, const char *text, KelSizeT length) {
    KelCsTalvoProxyTcpTransport *p = TransportOf(t);
    return KelCsTalvoProxyOuterAddressCreate(&p->outer, p->allocator, kAddressLog, address,
                                             KEL_CS_TALVOPROXY_UNDERLYING_FROM_STRING, nullptr, text, length, nullptr,
                                             &p->outer.proxyAddress, nullptr);
}

KelBool CopyAddressPlugInData(KelTransport *t, KelTransportAddress *destination, const KelTransportAddress *,
                              void *sourceData) {
    auto *s = static_cast<KelCsTalvoProxyTcpTransportAddressData *>(sourceData);
    KelCsTalvoProxyTcpTransport *p = TransportOf(t);
    return KelCsTalvoProxyOuterAddressCreate(&p->outer, p->allocator, kAddressLog, destination,
                                             KEL_CS_TALVOPROXY_UNDERLYING_COPY, nullptr, nullptr, 0, &s->underlying,
                                             &s->proxyAddress, &s->destination);
}

// A base address as an address of this transport.
bool Wrap(KelCsTalvoProxyTcpTransport *t, const KelTransportAddress *baseAddress, KelTransportAddress *out) {
    return KelCsTalvoProxyOuterWrapAddress(&t->outer, t->allocator, kAddressLog, &t->base, baseAddress, out);
}

// ---- connections ----

void QueueRelease(Connection *c) {
    while (c->queueFirst != nullptr) {
        QueuedMessage *m = c->queueFirst;
        c->queueFirst = m->next;
        KelDataBufferDestruct(&m->message);
        KelAllocatorDeallocate(c->allocator, m, sizeof(*m));
    }
    c->queueLast = nullptr;
    c->queueBytes = 0;
    c->queueCount = 0;
}

Connection *ConnectionCreate(KelCsTalvoProxyTcpTransport *t, Socket *s, const KelTransportAddress *remote,
                             void *userData, KelTransportConnection *accepted) {
    void *block = KelAllocatorAllocate(t->allocator, sizeof(Connection));
    if (block == nullptr) {
        return nullptr;
    }
    auto *c = new (block) Connection;
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyTcpTransportConnectionCreate: MutexConstruct failed.");
        KelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return nullptr;
    }
    if (KelPacketStreamFramerConstruct(&c->framer, true, t->allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyTcpTransportConnectionCreate: PacketStreamFramerConstruct failed.");
        KelMutexDestruct(&c->mutex);
        KelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return nullptr;
    }
    c->queueFirst = c->queueLast = nullptr;
    c->queueBytes = c->queueCount = 0;
    KelTransportConnectionConstructBase(&c->header, &t->connectionPlugIn);
    c->hasRemote = remote != nullptr;
    if (remote != nullptr && KelTransportAddressConstructCopy(&c->remote, remote) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyTcpTransportConnectionCreate: TransportAddressConstructCopy failed.");
        KelPacketStreamFramerDestruct(&c->framer);
        KelMutexDestruct(&c->mutex);
        KelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return nullptr;
    }
    c->transport = t;
    c->socket = s;
    c->userData = userData;
    c->allocator = t->allocator;
    c->state = accepted != nullptr ? STATE_OPEN : STATE_CONNECTING;
    c->baseConnection = accepted;
    c->inFramer = false;
    c->framerThread = KelThreadId{};
    c->destroyAfterFramer = false;
    c->connectedAtOnce = false;
    KEL_LOG_INFO(Log(), "Talvo Proxy connection %p (base %p) created", P(c), P(c));
    return c;
}

void ConnectionFree(Connection *c) {
    QueueRelease(c);
    if (c->hasRemote) {
        KelTransportAddressDestruct(&c->remote);
    }
    KelPacketStreamFramerDestruct(&c->framer);
    KelMutexDestruct(&c->mutex);
    KelAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

KelBool FramerSend(KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count, void *userData) {
    auto *c = static_cast<Connection *>(userData);
    return c->baseConnection != nullptr && KelTransportConnectionSendMsg(c->baseConnection, buffers, count);
}

// One message as one framer packet on the base connection (locked).
bool SendPacket(Connection *c, const KelDataBuffer *message) {
    return KelStreamFramerSend(KelPacketStreamFramerGetStreamFramer(&c->framer),
                               KelDataBufferGetDataConst(message), KelDataBufferGetLength(message), true, FramerSend,
                               c);
}

// Sends OpenTcp for the connection's destination (locked).
bool SendConnectRequest(Connection *c) {
    KelCsTalvoProxyTcpTransportAddressData *d = DataOf(&c->remote);
    KelDataBuffer message;
    if (d == nullptr || KelCsTalvoProxyOpenTcpConstruct(&message, &d->destination) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyTcpTransportSendConnectRequest: Can not construct Open TCP command.");
        return false;
    }
    bool ok = SendPacket(c, &message);
    KelDataBufferDestruct(&message);
    return ok;
}

// Appends a finished TcpData message to the queue (locked); false when it
// cannot be built or the queue is full.
bool Enqueue(Connection *c, const void *bytes, KelSizeT length) {
    if (c->queueCount >= kelCsTalvoProxyQueueMaxEntries || length > kelCsTalvoProxyQueueMaxBytes - c->queueBytes) {
        return false;
    }
    void *block = KelAllocatorAllocate(c->allocator, sizeof(QueuedMessage));
    if (block == nullptr) {
        return false;
    }
    auto *m = new (block) QueuedMessage;
    if (KelCsTalvoProxyTcpDataConstruct(&m->message, bytes, length, true) == nullptr) {
        KelAllocatorDeallocate(c->allocator, m, sizeof(*m));
        return false;
    }
    m->next = nullptr;
    if (c->queueLast == nullptr) {
        c->queueFirst = m;
    } else {
        c->queueLast->next = m;
    }
    c->queueLast = m;
    c->queueBytes += length;
    ++c->queueCount;
    return true;
}

void FlushQueue(Connection *c) {
    while (c->queueFirst != nullptr) {
        QueuedMessage *m = c->queueFirst;
        c->queueFirst = m->next;
        if (!SendPacket(c, &m->message)) {
            KEL_LOG_WARNING(Log(), "%s", "FramerRecv: Could not send buffered data, data will be lost.");
        }
        KelDataBufferDestruct(&m->message);
        KelAllocatorDeallocate(c->allocator, m, sizeof(*m));
    }
    QueueRelease(c);
}

KelTransportReceiver *UserReceiver(Connection *c) { return c->socket->receiver; }

void UserConnectComplete(Connection *c, KelBool success) {
    KelTransportReceiver *r = UserReceiver(c);
    if (r != nullptr) {
        KelTransportReceiverConnectComplete(r, &c->header, c->userData, success);
    }
}

void UserClosed(Connection *c) {
    KelTransportReceiver *r = UserReceiver(c);
    if (r != nullptr) {
        KelTransportReceiverConnectionClosed(r, &c->header, c->userData);
    }
}

// One whole message from the proxy server (locked; user calls unlock around them).
void FramerDeliver(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool, const KelTransportPacketInfo *,
                   void *userData) {
    auto *c = static_cast<Connection *>(userData);
    if (length == 0) {
        KEL_LOG_WARNING(Log(), "FramerRecv %p provided zero length message.", P(c));
        return;
    }
    KEL_LOG_DEBUG(Log(), "FramerRecv %p complete message received (len=%lu).", P(c), static_cast<unsigned long>(length));
    KelUint32 type = KelCsTalvoProxyGetMessageType(data, length);
    switch (c->state) {
    case STATE_CONNECTING:
        KEL_LOG_WARNING(Log(), "%s", "FramerRecv: Unexpected message received from TalvoProxy while opening TCP connection.");
        return;
    case STATE_OPENING:
        if (type == KEL_CS_TALVOPROXY_TCP_OPEN_SUCCESS) {
            c->state = STATE_OPEN;
            KEL_LOG_INFO(Log(), "FramerRecv: Talvo Proxy connection %p (base %p) complete through proxy server", P(c),
                         P(c->baseConnection));
            FlushQueue(c);
            KelMutexUnlock(&c->mutex);
            UserConnectComplete(c, true);
            KelMutexLock(&c->mutex);
            return;
        }
        c->state = STATE_CLOSED;
        if (type == KEL_CS_TALVOPROXY_TCP_OPEN_FAILURE) {
            KEL_LOG_INFO(Log(), "Talvo Proxy connection %p (base %p) failed through proxy server", P(c),
                         P(c->baseConnection));
        } else {
            KEL_LOG_WARNING(Log(), "%s",
                            "TalvoProxyReceiverProcessData: Unexpected message received from Talvo Proxy while waiting "
                            "for connect result.");
        }
        KelMutexUnlock(&c->mutex);
        UserConnectComplete(c, false);
        KelMutexLock(&c->mutex);
        return;
    case STATE_OPEN: {
        if (type == KEL_CS_TALVOPROXY_TCP_DATA_FROM_SERVER) {
            KelSizeT n = 0;
            const KelUint8 *body = KelCsTalvoProxyGetTcpData(data, length, &n);
            if (body == nullptr) {
                KEL_LOG_WARNING(Log(), "FramerRecv: Empty or bad TcpData Message received from TalvoProxy, closing connection %p",
                                P(c));
                break;
            }
            KelTransportReceiver *r = UserReceiver(c);
            if (r != nullptr) {
                KelMutexUnlock(&c->mutex);
                KelTransportReceiverProcessData(r, &c->header, c->userData, body, n, false, nullptr);
                KelMutexLock(&c->mutex);
            }
            return;
        }
        if (type == KEL_CS_TALVOPROXY_TCP_CLOSED) {
            KEL_LOG_INFO(Log(), "FramerRecv:Received from TalvoProxy on connection %p", P(c));
        } else {
            KEL_LOG_WARNING(Log(), "FramerRecv: Unexpected Message Type (%u) received from TalvoProxy, closing connection %p",
                            type, P(c));
        }
        break;
    }
    case STATE_CLOSED:
        return;
    }
    // The tunnel is over: closed once; the base connection stays until the
    // user destroys the connection.
    c->state = STATE_CLOSED;
    KelMutexUnlock(&c->mutex);
    UserClosed(c);
    KelMutexLock(&c->mutex);
}

void DestroySocketNow(KelCsTalvoProxyTcpTransport *t, Socket *s);
void ConnectionDestroy(Connection *c);

// ---- receiver operations (base socket and base connections) ----

void *ReceiverNewConnection(KelTransportReceiver *receiver, KelTransportSocket *, KelTransportConnection *base,
                            KelTransport *) {
    Socket *s = SocketOfReceiver(receiver);
    Connection *c = ConnectionCreate(s->transport, s, nullptr, nullptr, base);
    if (c == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyReceiverNewConnection: TalvoProxyTcpTransportConnectionCreate failed.");
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "Talvo Proxy new incoming connection %p (base %p) created from socket %p", P(c), P(base), P(s));
    void *user = s->receiver == nullptr ? nullptr
                                        : KelTransportReceiverNewConnection(s->receiver, &s->header, &c->header,
                                                                            &s->transport->base);
    if (user == nullptr) {
        // The base transport refuses (and frees) the base connection.
        c->baseConnection = nullptr;
        ConnectionFree(c);
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return nullptr;
    }
    c->userData = user;
    return c;
}

// The base connection to the proxy server completed: ask for the tunnel.
void ReceiverConnectComplete(KelTransportReceiver *, KelTransportConnection *base, void *userData, KelBool success) {
    auto *c = static_cast<Connection *>(userData);
    KelMutexLock(&c->mutex);
    if (c->state != STATE_CONNECTING) {
        if (c->connectedAtOnce && success) {
            // The late report of a connect that completed inside CreateConnection.
            c->connectedAtOnce = false;
        } else {
            c->state = STATE_CLOSED;
        }
        KelMutexUnlock(&c->mutex);
        return;
    }
    KEL_LOG_INFO(Log(), "Talvo Proxy connection %p (base %p) complete (success = %d)", P(c), P(base),
                 static_cast<int>(success));
    if (success) {
        c->state = STATE_OPENING;
        if (SendConnectRequest(c)) {
            KelMutexUnlock(&c->mutex);
            return;
        }
        KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverConnectComplete: SendConnectRequest failed.");
    }
    c->state = STATE_CLOSED;
    KelMutexUnlock(&c->mutex);
    UserConnectComplete(c, false);
}

// The base connection closed: what the user hears depends on how far the tunnel got.
void ReceiverConnectionClosed(KelTransportReceiver *, KelTransportConnection *base, void *userData) {
    auto *c = static_cast<Connection *>(userData);
    KEL_LOG_INFO(Log(), "Talvo Proxy connection %p (base %p) closed", P(c), P(base));
    KelMutexLock(&c->mutex);
    State old = c->state;
    c->state = STATE_CLOSED;
    KelMutexUnlock(&c->mutex);
    switch (old) {
    case STATE_OPEN:
        UserClosed(c);
        break;
    case STATE_CONNECTING:
        KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        UserConnectComplete(c, false);
        break;
    case STATE_OPENING:
        UserConnectComplete(c, false);
        break;
    case STATE_CLOSED:
        break;
    }
}

// Bytes from the base connection: passed through, or read as framed messages.
void ReceiverProcessData(KelTransportReceiver *, KelTransportConnection *base, void *userData, const KelUint8 *data,
                         KelSizeT length, KelBool, const KelTransportPacketInfo *packetInfo) {
    auto *c = static_cast<Connection *>(userData);
    KEL_LOG_DEBUG(Log(), "Talvo Proxy connection %p (base %p) received data", P(c), P(base));
    KelMutexLock(&c->mutex);
    if (c->state == STATE_CONNECTING || c->state == STATE_CLOSED) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    if (!c->hasRemote) {
        KelTransportReceiver *r = UserReceiver(c);
        KelMutexUnlock(&c->mutex);
        if (r != nullptr) {
            KelTransportReceiverProcessData(r, &c->header, c->userData, data, length, false, packetInfo);
        }
        return;
    }
    if (c->inFramer) {
        KEL_LOG_ERROR(Log(), "TalvoProxyReceiverProcessData connection %p (base %p) failed, framer already in use.", P(c),
                      P(base));
        KelMutexUnlock(&c->mutex);
        return;
    }
    c->inFramer = true;
    c->framerThread = KelThreadIdGetCurrent();
    if (!KelStreamFramerDataReceived(KelPacketStreamFramerGetStreamFramer(&c->framer), data, length, nullptr,
                                     FramerDeliver, c)) {
        KEL_LOG_WARNING(Log(),
                        "TalvoProxyReceiverProcessData connection %p (base %p) StreamFramer error, data probably "
                        "invalid or corrupted.",
                        P(c), P(base));
    }
    c->inFramer = false;
    if (!c->destroyAfterFramer) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    Socket *s = c->socket;
    KelInt left = --s->delayedDestructions;
    KelMutexUnlock(&c->mutex);
    ConnectionDestroy(c);
    if (left == 0 && s->destroyPending) {
        DestroySocketNow(s->transport, s);
    }
}

void ReceiverProcessPacket(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                           const KelTransportAddress *, const KelTransportPacketInfo *) {}

// Frees a connection: the base connection first, so that a base
// callback still running on another thread has returned before the record goes.
void ConnectionDestroy(Connection *c) {
    KelMutexLock(&c->mutex);
    KelTransportConnection *base = c->baseConnection;
    c->baseConnection = nullptr;
    c->state = STATE_CLOSED;
    KelMutexUnlock(&c->mutex);
    if (base != nullptr) {
        KelTransportSocketDestroyConnection(c->socket->baseSocket, base);
    }
    ConnectionFree(c);
}

// ---- socket operations ----

// What the shared socket operations need of a socket.
struct SocketTraits {
    static KelInt Log() { return ::Log(); }
    static constexpr const char *kStarting = "Talvo Proxy TCP socket %p (base %p) starting";
    static constexpr const char *kStopping = "Talvo Proxy TCP socket %p (base %p) stopping";
    static void *LogBase(Socket *s) { return P(s); }
    static bool Wrap(Socket *s, const KelTransportAddress *base, KelTransportAddress *out) {
        return ::Wrap(s->transport, base, out);
    }
};
using SocketOps = KelCsTalvoProxySocketOps<Socket, SocketTraits>;

// An outgoing tunnel: a base connection to the proxy server. The outcome always
// comes through connect complete, never from this call.
KelTransportConnection *SocketCreateConnection(KelTransportSocket *socket, const KelTransportAddress *remote,
                                               void *userData, KelConnectionStatus *status) {
    Socket *s = SocketOf(socket);
    KelConnectionStatus ignored;
    if (status == nullptr) {
        status = &ignored;
    }
    *status = KEL_CONNECTIONSTATUS_CLOSED;
    KelCsTalvoProxyTcpTransportAddressData *d = remote == nullptr ? nullptr : DataOf(remote);
    if (d == nullptr || remote->transport != &s->transport->base) {
        return nullptr;
    }
    Connection *c = ConnectionCreate(s->transport, s, remote, userData, nullptr);
    if (c == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate failed.");
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "Talvo Proxy TCP socket %p (base %p) creating outgoing connection %p", P(s), P(s), P(c));
    KelMutexLock(&c->mutex);
    c->state = STATE_CONNECTING;
    KelConnectionStatus baseStatus = KEL_CONNECTIONSTATUS_CLOSED;
    c->baseConnection = KelTransportSocketCreateConnection(s->baseSocket, &d->proxyAddress, c, &baseStatus);
    bool ok = true;
    if (c->baseConnection == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTcpTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        ok = false;
    } else if (baseStatus == KEL_CONNECTIONSTATUS_INPROGRESS) {
        KEL_LOG_INFO(Log(), "Talvo Proxy connection %p to proxy server in progress", P(c));
        *status = KEL_CONNECTIONSTATUS_INPROGRESS;
    } else if (baseStatus == KEL_CONNECTIONSTATUS_CONNECTED) {
        *status = KEL_CONNECTIONSTATUS_INPROGRESS;
        c->state = STATE_OPENING;
        c->connectedAtOnce = true;
        KEL_LOG_INFO(Log(), "Talvo Proxy connection %p to proxy server completed immediately, sending connect request",
                     P(c));
        if (!SendConnectRequest(c)) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyTcpTransportConnectionConnect: SendConnectRequest failed.");
            ok = false;
        }
    } else {
        ok = false;
    }
    if (!ok) {
        c->state = STATE_CLOSED;
        *status = KEL_CONNECTIONSTATUS_CLOSED;
    }
    KelMutexUnlock(&c->mutex);
    if (!ok) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionConnect failed.");
        ConnectionDestroy(c);
        return nullptr;
    }
    return &c->header;
}

// Destroy; deferred when called from inside the connection's own framer callback.
void SocketDestroyConnection(KelTransportSocket *socket, KelTransportConnection *connection) {
    Socket *s = SocketOf(socket);
    Connection *c = ConnectionOf(connection);
    KEL_LOG_INFO(Log(), "Talvo Proxy TCP socket %p (base %p) destroying connection %p", P(s), P(s), P(c));
    KEL_LOG_INFO(Log(), "Destroying Talvo Proxy connection %p (base %p)", P(c), P(c));
    KelMutexLock(&c->mutex);
    c->state = STATE_CLOSED;
    KelThreadId self = KelThreadIdGetCurrent();
    if (c->inFramer && KelThreadIdEqual(&c->framerThread, &self)) {
        if (!c->destroyAfterFramer) {
            c->destroyAfterFramer = true;
            ++c->socket->delayedDestructions;
        }
        KelMutexUnlock(&c->mutex);
        KEL_LOG_INFO(Log(), "Destroy of Talvo Proxy connection %p (base %p) delayed until end of framer callback", P(c),
                     P(c));
        return;
    }
    KelMutexUnlock(&c->mutex);
    ConnectionDestroy(c);
}

// A socket: its base socket on the outer transport, which must reach the proxy server.
KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local) {
    KelCsTalvoProxyTcpTransport *t = TransportOf(transport);
    Socket *s = SocketOps::Create(t, local, "ProxyTcpTransportCreateSocket", "Talvo proxy");
    if (s == nullptr) {
        return nullptr;
    }
    s->delayedDestructions = 0;
    s->destroyPending = false;
    t->sockets.fetch_add(1);
    KEL_LOG_INFO(Log(), "Talvo Proxy TCP Client socket %p (base %p) created", P(s), P(s->baseSocket));
    return &s->header;
}

void DestroySocketNow(KelCsTalvoProxyTcpTransport *t, Socket *s) {
    KelTransportDestroySocket(t->outer.outer, s->baseSocket);
    KelAllocatorDeallocate(t->allocator, s, sizeof(*s));
    t->sockets.fetch_sub(1);
}

// Destroy; deferred while a connection of the socket waits for its framer to return.
void DestroySocket(KelTransport *transport, KelTransportSocket *socket) {
    KelCsTalvoProxyTcpTransport *t = TransportOf(transport);
    if (socket == nullptr || socket->plugIn != &t->socketPlugIn) {
        return;
    }
    Socket *s = SocketOf(socket);
    KEL_LOG_INFO(Log(), "Destroying Talvo Proxy TCP Client socket %p (base %p)", P(s), P(s->baseSocket));
    if (s->delayedDestructions != 0) {
        s->destroyPending = true;
        KEL_LOG_INFO(Log(), "Destroy of Talvo Proxy TCP Client socket %p (base %p) delayed waiting for connection in framer",
                     P(s), P(s->baseSocket));
        return;
    }
    DestroySocketNow(t, s);
}

// ---- connection operations ----

// Sends one entry (locked): refused when closed, passed through, framed as
// TcpData, or queued before the tunnel opens.
bool SendOne(Connection *c, const void *bytes, KelSizeT length, bool list) {
    switch (c->state) {
    case STATE_CLOSED:
        return false;
    case STATE_OPEN: {
        if (!c->hasRemote) {
            return c->baseConnection != nullptr && KelTransportConnectionSend(c->baseConnection, bytes, length);
        }
        KelDataBuffer message;
        if (KelCsTalvoProxyTcpDataConstruct(&message, bytes, length, true) == nullptr) {
            KEL_LOG_ERROR(Log(),
                          list ? "Talvo Proxy connection %p (base %p) send message list failed - TcpDataConstruct failed"
                               : "Talvo Proxy connection %p (base %p) send message failed - TcpDataConstruct failed",
                          P(c), P(c->baseConnection));
            return false;
        }
        bool ok = SendPacket(c, &message);
        KelDataBufferDestruct(&message);
        return ok;
    }
    default:
        return Enqueue(c, bytes, length);
    }
}

void LogSend(Connection *c, bool list) {
    if (c->state == STATE_OPEN && c->hasRemote) {
        KEL_LOG_DEBUG(Log(), list ? "Talvo Proxy connection %p (base %p) sending message list"
                                  : "Talvo Proxy connection %p (base %p) sending message",
                      P(c), P(c->baseConnection));
    } else if (c->state == STATE_CONNECTING || c->state == STATE_OPENING) {
        KEL_LOG_DEBUG(Log(), list ? "Talvo Proxy connection %p (base %p) queuing message list"
                                  : "Talvo Proxy connection %p (base %p) queuing message",
                      P(c), P(c->baseConnection));
    }
}

KelBool ConnectionSend(KelTransportConnection *connection, const void *bytes, KelSizeT length) {
    Connection *c = ConnectionOf(connection);
    KelMutexLocker lock(&c->mutex);
    LogSend(c, false);
    return SendOne(c, bytes, length, false);
}

KelBool ConnectionSendMsg(KelTransportConnection *connection, const KelBufferDescriptor *buffers, KelSizeT count) {
    Connection *c = ConnectionOf(connection);
    KelMutexLocker lock(&c->mutex);
    if (c->state == STATE_OPEN && !c->hasRemote) {
        return c->baseConnection != nullptr && KelTransportConnectionSendMsg(c->baseConnection, buffers, count);
    }
    LogSend(c, true);
    bool ok = false;
    for (KelSizeT i = 0; i < count; ++i) {
        ok = SendOne(c, buffers[i].iov_base, buffers[i].iov_len, true);
        if (!ok) {
            break;
        }
    }
    return ok;
}

// What the shared tunnel operations need of a connection.
struct TunnelTraits {
    static KelMutex *Mutex(Connection *c) { return &c->mutex; }
    static bool IsOpen(Connection *c) { return c->state == STATE_OPEN; }
    static bool IsClosed(Connection *c) { return c->state == STATE_CLOSED; }
    static KelInt Log() { return ::Log(); }
    static constexpr const char *kShuttingDown = "Talvo Proxy connection %p (base %p) shutting down";
    static KelTransportConnection *OpenBase(Connection *c) { return c->state == STATE_OPEN ? c->baseConnection : nullptr; }
    static KelTransportConnection *LiveBase(Connection *c) { return c->state != STATE_CLOSED ? c->baseConnection : nullptr; }
    static bool Wrap(Connection *c, const KelTransportAddress *base, KelTransportAddress *out) {
        return ::Wrap(c->transport, base, out);
    }
};
using TunnelOps = KelCsTalvoProxyTunnelOps<Connection, TunnelTraits>;

}  // namespace

KelCsTalvoProxyTcpTransport *KelCsTalvoProxyTcpTransportConstruct(KelCsTalvoProxyTcpTransport *t,
                                                                  const char *registerName,
                                                                  KelTransport *baseTransport, KelBool useTls,
                                                                  const KelString *caList, KelBool verify,
                                                                  const KelString *proxyAddress,
                                                                  KelAllocator *allocator) {
    if (t == nullptr || baseTransport == nullptr || proxyAddress == nullptr || allocator == nullptr) {
        return nullptr;
    }
    t->allocator = allocator;
    t->sockets.store(0);
    if (KelCsTalvoProxyOuterConstruct(&t->outer, "ProxyTcpTransportConstruct", baseTransport, useTls, caList, verify,
                                      proxyAddress, allocator) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCStr(&t->registerName, registerName != nullptr ? registerName : "TalvoProxyTCP",
                               allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTcpTransportConstruct: StringConstructCStr of registerName failed.");
        KelCsTalvoProxyOuterDestruct(&t->outer);
        return nullptr;
    }
    KelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, nullptr, DestroySocket, ConstructDefaultAddress,
                                ConstructAddressFromSocketAddress, ConstructAddressFromString, CopyAddressPlugInData,
                                KelCsTalvoProxyTunnelFreeAddressPlugInData, KelCsTalvoProxyTunnelGetAddressAsString,
                                KelStringGetCStr(&t->registerName), true,
                                false, false);
    KelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketOps::Start, SocketOps::Stop, SocketCreateConnection,
                                      SocketDestroyConnection, SocketOps::GetLocalAddress, nullptr, nullptr, nullptr,
                                      nullptr, SocketOps::GetPrecedence, SocketOps::SetPrecedence,
                                      SocketOps::CheckAddressCompatibility);
    TunnelOps::Construct(&t->connectionPlugIn, TunnelOps::GetStatus, TunnelOps::ShutDown, ConnectionSend,
                         ConnectionSendMsg);
    KelTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    KelTransportConstructBase(&t->base, &t->transportPlugIn);
    KEL_LOG_INFO(Log(),
                 "Talvo Proxy TCP Client transport %p constructed (registerName:%s, proxyAddress:%s, useTls:%d, caList=%s)",
                 P(t), KelStringGetCStr(&t->registerName), KelStringGetCStr(proxyAddress), static_cast<int>(useTls),
                 t->outer.hasCaList ? KelStringGetCStr(&t->outer.caList) : "NULL");
    return t;
}

void KelCsTalvoProxyTcpTransportDestruct(KelCsTalvoProxyTcpTransport *t) {
    if (t == nullptr) {
        return;
    }
    KEL_LOG_INFO(Log(), "Destructing Talvo Proxy TCP Client transport %p", P(t));
    KelStringDestruct(&t->registerName);
    KelCsTalvoProxyOuterDestruct(&t->outer);
}
