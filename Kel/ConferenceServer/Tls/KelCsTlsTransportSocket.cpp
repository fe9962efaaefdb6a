// The socket operations of the TLS transport: a TLS socket wraps a socket of
// the base transport; outgoing connections start here.
#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

#include <arpa/inet.h>
#include <cstring>
#include <new>

namespace kelcstls {

namespace {

// Tries the text as IPv4, then as IPv6, after taking off one pair of square brackets. "[::1]" has
// length 5, so h moves past the bracket, n becomes 3 and "::1" parses as IPv6. CreateConnection
// uses the answer to decide whether the host may be sent as a server name.
bool IsIpLiteral(const KelString *host) {
    char text[INET6_ADDRSTRLEN + 1];
    const char *h = KelStringGetCStr(host);
    KelSizeT n = host->length;
    if (n >= 2 && h[0] == '[' && h[n - 1] == ']') {
        ++h;
        n -= 2;
    }
    // One byte of the buffer is kept for the terminator. A text that does not fit is longer than
    // any address in text form, so it counts as a name.
    if (n >= sizeof(text)) {
        return false;
    }
    // inet_pton needs a terminated string, and in a bracketed host the closing bracket stands
    // where the zero byte must be, hence the copy.
    std::memcpy(text, h, n);
    text[n] = '\0';
    unsigned char address[16];
    return inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1;
}

}  // namespace

// Builds the TLS socket and the base socket beneath it. Every failure returns null after releasing
// what was built up to then, so a new step needs its release added to all the failure branches
// below it. The address must belong to this very transport, because its plug-in data is cast to
// the TLS address data.
KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local) {
    KelCsTlsTransport *t = TransportOf(transport);
    if (local == nullptr || local->transport != transport) {
        return nullptr;
    }
    auto *d = static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(local));
    if (d == nullptr) {
        return nullptr;
    }
    void *block = Allocate(t->allocator, sizeof(Socket));
    if (block == nullptr) {
        return nullptr;
    }
    // The braces value-initialise the block, so members not set below do not start with leftover
    // memory contents.
    auto *s = new (block) Socket{};
    KelTransportSocketConstructBase(&s->base, &t->socketPlugIn);
    KelTransportReceiverConstructBase(&s->receiver, &t->receiverPlugIn);
    s->transport = t;
    s->requireIncoming = d->requireIncoming;
    s->requireOutgoing = d->requireOutgoing;
    s->verifyHostName = d->verifyHostName;
    if (KelStringConstructCopy(&s->cipherList, &d->cipherList) == nullptr) {
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) could not construct cipher list string", block, block);
        KelAllocatorDeallocate(t->allocator, block, sizeof(Socket));
        return nullptr;
    }
    s->context = ContextCreate(s, d);
    if (s->context == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportCreateSocket: OpenSslSocketCreate failed.");
        KelStringDestruct(&s->cipherList);
        KelAllocatorDeallocate(t->allocator, block, sizeof(Socket));
        return nullptr;
    }
    // The outer address's connection mode (listening or active) is the base
    // socket's.
    KelTransportAddress inner;
    bool built = KelTransportAddressConstructCopy(&inner, &d->inner) != nullptr;
    // Only a mode that was set on the outer address is carried over; otherwise the copy keeps the
    // mode it has. The change is made on a copy because local is const.
    if (built && (local->flags & KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) != 0) {
        KelTransportAddressSetConnectionMode(&inner, local->connectionMode);
    }
    // A null base socket stands for both a failed copy and a failed creation, so one branch below
    // handles the two. The copied address is destructed only if it was constructed.
    s->baseSocket = built ? KelTransportCreateSocket(t->baseTransport, &inner) : nullptr;
    if (built) {
        KelTransportAddressDestruct(&inner);
    }
    if (s->baseSocket == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportCreateSocket: TransportCreateSocket failed.");
        SSL_CTX_free(s->context);
        KelStringDestruct(&s->cipherList);
        KelAllocatorDeallocate(t->allocator, block, sizeof(Socket));
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "TLS Socket %p (base %p) created", static_cast<void *>(s), static_cast<void *>(s->baseSocket));
    return &s->base;
}

// Takes the socket apart from the outside in: pending incoming handshakes, the base socket, then
// the string, the context and the block. A socket with another plug-in is left alone. Connections
// that are no longer on the accept list are not looked for here.
void DestroySocket(KelTransport *transport, KelTransportSocket *socket) {
    KelCsTlsTransport *t = TransportOf(transport);
    Socket *s = SocketOf(socket);
    if (socket == nullptr || socket->plugIn != &t->socketPlugIn) {
        return;
    }
    KEL_LOG_INFO(Log(), "Destroying TLS socket %p (base %p)", static_cast<void *>(s),
                 static_cast<void *>(s->baseSocket));
    // Incoming handshakes still running on this socket go with it: nobody
    // else knows of them, and they point to the socket.
    for (;;) {
        // Each round finds one connection of this socket and removes it after the lock is
        // released. The search then starts again from acceptFirst, since the connection just
        // destroyed can no longer be followed through acceptNext. With two pending handshakes, the
        // third round finds none and ends the loop.
        KelMutexLock(&t->mutex);
        Connection *pending = t->acceptFirst;
        while (pending != nullptr && pending->socket != s) {
            pending = pending->acceptNext;
        }
        KelMutexUnlock(&t->mutex);
        if (pending == nullptr) {
            break;
        }
        AcceptListRemove(t, pending);
        ConnectionDestroy(pending);
    }
    // The base socket was started with the receiver that lives inside this block, so it has to go
    // before the block is freed.
    KelTransportDestroySocket(t->baseTransport, s->baseSocket);
    KelStringDestruct(&s->cipherList);
    SSL_CTX_free(s->context);
    KelAllocatorDeallocate(t->allocator, s, sizeof(Socket));
}

// The base socket is given the TLS socket's own receiver, not the caller's, so ciphertext and TCP
// events reach the TLS layer first.
KelBool SocketStart(KelTransportSocket *socket, KelTransportReceiver *receiver) {
    Socket *s = SocketOf(socket);
    KEL_LOG_INFO(Log(), "TLS socket %p (base %p) starting", static_cast<void *>(s),
                 static_cast<void *>(s->baseSocket));
    // Set before the base socket starts, because events can arrive as soon as it runs.
    s->user = receiver;
    return KelTransportSocketStart(s->baseSocket, &s->receiver);
}

void SocketStop(KelTransportSocket *socket) {
    Socket *s = SocketOf(socket);
    KEL_LOG_INFO(Log(), "TLS socket %p (base %p) stopping", static_cast<void *>(s),
                 static_cast<void *>(s->baseSocket));
    // The reverse of SocketStart: the base socket stops first, so an event delivered during the
    // stop still finds the user's receiver.
    KelTransportSocketStop(s->baseSocket);
    s->user = nullptr;
}

// Opens the base connection and, if that is connected at once, begins the TLS handshake right
// here. A null result goes with status CLOSED; a connection comes back as INPROGRESS or CONNECTED.
KelTransportConnection *CreateConnection(KelTransportSocket *socket, const KelTransportAddress *remote,
                                         void *userData, KelConnectionStatus *status) {
    Socket *s = SocketOf(socket);
    *status = KEL_CONNECTIONSTATUS_CLOSED;
    if (remote == nullptr || remote->transport != &s->transport->base) {
        return nullptr;
    }
    auto *d = static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(remote));
    if (d == nullptr) {
        return nullptr;
    }
    Connection *c = ConnectionCreate(s, nullptr);
    if (c == nullptr) {
        return nullptr;
    }
    c->userData = userData;
    // The remote address can turn the host name check on but not off: true on the connection and
    // false in the address stays true.
    c->verifyHostName = c->verifyHostName || d->verifyHostName;
    // Held while the name, the base connection and the state are filled in, so code that takes
    // this mutex on another thread does not see them half set.
    KelMutexLock(&c->mutex);
    if (d->hostName.length != 0 && !IsIpLiteral(&d->hostName)) {
        SSL_set_tlsext_host_name(c->ssl, KelStringGetCStr(&d->hostName));
    }
    // The name is copied because the handshake can outlast this call, while the remote address
    // belongs to the caller. Without the check no copy is kept.
    if (c->verifyHostName && KelStringAssign(&c->hostName, &d->hostName) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConnectionConnect: KelStringAssign of host name failed.");
        KelMutexUnlock(&c->mutex);
        ConnectionDestroy(c);
        return nullptr;
    }
    KelConnectionStatus baseStatus = KEL_CONNECTIONSTATUS_CLOSED;
    // The TLS connection goes along as user data, which is how events of the base connection find
    // their way back to it.
    KelTransportConnection *base = KelTransportSocketCreateConnection(s->baseSocket, &d->inner, c, &baseStatus);
    if (base == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        KelMutexUnlock(&c->mutex);
        ConnectionDestroy(c);
        return nullptr;
    }
    c->baseConnection = base;
    // TLS cannot start before TCP is connected, so the handshake is left for later and the caller
    // is told to wait.
    if (baseStatus != KEL_CONNECTIONSTATUS_CONNECTED) {
        KEL_LOG_INFO(Log(), "TLS connection %p in progress", static_cast<void *>(c));
        KelMutexUnlock(&c->mutex);
        *status = KEL_CONNECTIONSTATUS_INPROGRESS;
        return &c->base;
    }
    *status = KEL_CONNECTIONSTATUS_INPROGRESS;
    c->state = Connecting;
    KEL_LOG_INFO(Log(), "TCP connection for TLS connection %p completed immediately, starting TLS connect",
                 static_cast<void *>(c));
    // The mutex is still held at this call and neither path after it unlocks, so its release is
    // left to ClientHandshake.
    if (!ClientHandshake(c, false)) {
        ConnectionDestroy(c);
        *status = KEL_CONNECTIONSTATUS_CLOSED;
        return nullptr;
    }
    // A true result only means the handshake has not failed; it may still wait for the peer, so
    // the status is asked for separately.
    if (GetStatus(&c->base) == KEL_CONNECTIONSTATUS_CONNECTED) {
        KEL_LOG_INFO(Log(), "TLS connection %p completed immediately", static_cast<void *>(c));
        *status = KEL_CONNECTIONSTATUS_CONNECTED;
    }
    return &c->base;
}

void DestroyConnection(KelTransportSocket *, KelTransportConnection *connection) {
    ConnectionDestroy(ConnectionOf(connection));
}

// Wraps the base socket's address in a new TLS address, whose TLS settings stay at their defaults.
// On success the caller has to destruct the address; on failure nothing is left constructed in it.
KelBool SocketGetLocalAddress(KelTransportSocket *socket, KelTransportAddress *address) {
    Socket *s = SocketOf(socket);
    KelTransportAddress inner;
    if (!KelTransportSocketGetLocalAddress(s->baseSocket, &inner)) {
        return false;
    }
    if (KelTransportAddressConstructDefault(address, &s->transport->base) == nullptr) {
        KelTransportAddressDestruct(&inner);
        return false;
    }
    auto *d = static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(address));
    // The swap hands the base address over without a copy that could fail, and the default inner
    // address it replaces is destructed in the next step.
    KelTransportAddressSwap(&d->inner, &inner);
    KelTransportAddressDestruct(&inner);
    return true;
}

// Precedence is a matter of the underlying socket, so reading and setting both go straight to it
// and the TLS socket keeps no value of its own.
KelBool SocketGetPrecedence(KelTransportSocket *socket, KelInt *precedence) {
    return KelTransportSocketGetPrecedence(SocketOf(socket)->baseSocket, precedence);
}

KelBool SocketSetPrecedence(KelTransportSocket *socket, KelInt precedence) {
    return KelTransportSocketSetPrecedence(SocketOf(socket)->baseSocket, precedence);
}

}  // namespace kelcstls
