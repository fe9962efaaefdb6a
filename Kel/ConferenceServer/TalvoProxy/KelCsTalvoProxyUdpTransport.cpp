/*
 * Gives users datagram sockets that live on the proxy server, each carried by one framed stream
 * connection to it. CreateSocket blocks: it opens a base connection, CreateUdp goes out once that
 * is connected, and FramerDeliver records the answer in the state and releases the semaphore the
 * creator waits on. SocketStart then asks for data; incoming bytes run from ReceiverProcessData
 * through the framer to FramerDeliver, which passes datagrams to the user's receiver. A ping timer
 * watches the connection, and when it is lost or slow Replace opens a second one,
 * SwitchToReplacement moves over with ReplaceUdp, and the old one stays until the server confirms.
 * The socket's mutex covers this state and is released around the user's packet callback.
 */
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyUdpTransport.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyLog.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyMessages.h"
#include "Kel/ConferenceServer/Utils/KelCsTimer.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelPacketStreamFramer.h"

namespace {

KelInt Log() { return KelCsTalvoProxyGetLog(); }
void *P(const void *p) { return const_cast<void *>(p); }

// Normal path: CONNECTING, then CREATING when CreateUdp goes out, then CREATED on the server's
// success answer. CLOSED can be entered from each of the others and is not left again: sends, new
// connections and the ping timer all check for it.
enum State : KelUint32 {
    STATE_CONNECTING = 0,  // the connection to the proxy server is being made
    STATE_CREATING = 1,    // CreateUdp sent; UdpCreateResult awaited
    STATE_CREATED = 2,     // the socket exists on the proxy server
    STATE_CLOSED = 3,      // failed, timed out, marked bad or stopped; final
};

// PingTick and PingResponse drive this. A ping sets PENDING and a timely answer ANSWERED. A slow
// answer, an unanswered ping at the next tick or a missing connection sets REPLACE, which lasts
// until a switch to a new connection succeeds and sets IDLE, so every tick in between tries again.
enum PingState : KelUint32 {
    PING_IDLE = 0,      // no ping since creation or the last switch
    PING_PENDING = 1,   // a ping was sent; its answer is awaited
    PING_ANSWERED = 2,  // the last ping was answered in time
    PING_REPLACE = 3,   // the current connection is lost or slow
};

// A base connection and the base socket it belongs to.
struct Pair {
    // The connection was made by this socket and has to be destroyed through it, before the socket
    // itself goes. A pair with both pointers null stands for "none".
    KelTransportSocket *socket = nullptr;
    KelTransportConnection *connection = nullptr;
};

// The record behind a user's socket. The user holds a pointer to header and the base sockets hold
// one to receiverWord; both are turned back into the record by address arithmetic, so the record
// must not move and header must stay first.
struct Socket {
    KelTransportSocket header;  // first
    KelCsTalvoProxyUdpTransport *transport;
    KelTransportAddress local;
    KelTransportReceiver receiverWord;  // given to every base socket
    KelMutex mutex;
    // Starts at 0 and says only that something happened. CreateSocket reads the state afterwards
    // to learn what.
    KelSemaphore created;  // creation waits on it
    State state;
    PingState pingState;
    KelTransportReceiver *receiver;
    // current carries all traffic in both directions. replacement is still connecting, or is
    // connected and waiting for the framer to return. retired is the former current, kept until
    // the server confirms ReplaceUdp or the connection closes. A callback is matched to its role
    // by comparing connection pointers.
    Pair current, replacement, retired;
    // When the current replacement attempt began; Replace measures its age from here to decide
    // whether to give it up.
    KelTime replacementStart;
    KelUint sequence;
    KelTime pingSent;
    // The round trip of the last ping answered in time, against which the next answer is judged.
    // After a switch it is reset to the lateAnswer limit, as the old connection's speed says
    // nothing about the new one.
    KelTime lastRoundTrip;
    // Created at the first use and armed again by each tick. SocketStop takes it out under the
    // mutex and destroys it without the mutex.
    KelCsTimer *pingTimer;
    KelString serverAddress;
    KelBool hasServerAddress;
    // One framer serves the current connection for sending and receiving. It is rebuilt at each
    // switch, so it must not be in use at that moment.
    KelPacketStreamFramer framer;
    // False only after a rebuild failed during a switch. SendPacket and ReceiverProcessData check
    // it before they touch the framer, and SocketFree before destroying it.
    KelBool framerExists;
    // True while the framer is on some thread's stack, including the spans where FramerDeliver has
    // released the mutex. Holding the mutex is therefore not enough to rebuild or free the framer;
    // this flag has to be false as well.
    KelBool inFramer;
    // A replacement is connected but could not be switched in because the framer was in use.
    // ReceiverProcessData does the switch when the framer returns.
    KelBool switchPending;
    // Meaningful only while inFramer is true. SocketDestroy uses it to tell a destroy made from
    // inside a callback from one made on another thread.
    KelThreadId framerThread;
    KelBool destroyAfterFramer;
};

// A connection is no more than a remote address bound to a socket; nothing about it is sent to the
// server. It uses the socket by plain pointer, so it must not send, or be asked for its local
// address, once the socket is gone.
struct Connection {
    KelTransportConnection header;  // first
    KelCsTalvoProxyUdpTransport *transport;
    Socket *socket;
    KelTransportAddress remote;
    void *userData;
    // Kept here so that destroying the connection reads neither the socket nor the transport.
    KelAllocator *allocator;
};

KelCsTalvoProxyUdpTransport *TransportOf(KelTransport *t) { return reinterpret_cast<KelCsTalvoProxyUdpTransport *>(t); }
Socket *SocketOf(KelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
// Every base socket of a Socket is started with the same receiverWord, so subtracting that
// member's offset leads from any base callback back to the one record it belongs to.
Socket *SocketOfReceiver(KelTransportReceiver *r) {
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiverWord));
}
Connection *ConnectionOf(KelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }

// ---- addresses ----

KelCsTalvoProxyUdpTransportAddressData *DataOf(const KelTransportAddress *a) {
    return static_cast<KelCsTalvoProxyUdpTransportAddressData *>(KelTransportAddressGetPlugInData(a));
}

// For complete data only: the text must have been constructed and the allocator stored.
void DataFree(KelCsTalvoProxyUdpTransportAddressData *d) {
    KelStringDestruct(&d->text);
    KelAllocatorDeallocate(d->allocator, d, sizeof(*d));
}

// Each way of making an address ends here. The text is the address proper: it is what goes into
// messages and what the ports are read from. On success the address owns the data and
// FreeAddressPlugInData releases it later; on failure nothing is left allocated.
bool AddressCreate(KelCsTalvoProxyUdpTransport *t, KelTransportAddress *address, const char *text, KelSizeT length) {
    void *block = KelAllocatorAllocate(t->allocator, sizeof(KelCsTalvoProxyUdpTransportAddressData));
    auto *d = block == nullptr ? nullptr : new (block) KelCsTalvoProxyUdpTransportAddressData;
    if (d == nullptr || KelStringConstructCStrLen(&d->text, text, length, t->allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportAddressCreate: Could not construct the address string.");
        // The text was not constructed, so the bare block is given back; DataFree would destroy a
        // string that does not exist.
        if (d != nullptr) {
            KelAllocatorDeallocate(t->allocator, d, sizeof(*d));
        }
        return false;
    }
    d->allocator = t->allocator;
    if (!KelTransportAddressSetPlugInData(address, d)) {
        DataFree(d);
        return false;
    }
    KelSocketAddress parsed;
    // The parsed form is an extra. Text that does not parse as a socket address, a host name for
    // instance, still makes a valid address that simply has no parsed form.
    if (length != 0 && KelSocketAddressConstructCStrLen(&parsed, text, length) != nullptr) {
        KelTransportAddressSetAddress(address, &parsed);
    }
    return true;
}

KelBool ConstructDefaultAddress(KelTransport *t, KelTransportAddress *address) {
    // 9 is the length of the literal: seven characters of host, the colon and one digit.
    return AddressCreate(TransportOf(t), address, "0.0.0.0:0", 9);
}

KelBool ConstructAddressFromSocketAddress(KelTransport *t, KelTransportAddress *address,
                                          const KelSocketAddress *socketAddress) {
    char text[48];
    KelSizeT n = KelSocketAddressAsStr(socketAddress, text, sizeof(text));
    // A result of 48 or more would not fit the buffer with its terminator, so it is refused rather
    // than used cut short.
    if (n == 0 || n >= sizeof(text)) {
        return false;
    }
    return AddressCreate(TransportOf(t), address, text, n);
}

KelBool ConstructAddressFromString(KelTransport *t, KelTransportAddress *address, const char *text, KelSizeT length) {
    // Null text becomes the empty string and its length is ignored, so an address without text can
    // exist; its port reads as 0.
    return AddressCreate(TransportOf(t), address, text == nullptr ? "" : text, text == nullptr ? 0 : length);
}

KelBool CopyAddressPlugInData(KelTransport *t, KelTransportAddress *destination, const KelTransportAddress *,
                              void *sourceData) {
    auto *s = static_cast<KelCsTalvoProxyUdpTransportAddressData *>(sourceData);
    // The copy is built anew from the source's text, which also repeats the parsing. The two
    // addresses share no memory and can be destroyed in either order.
    return AddressCreate(TransportOf(t), destination, KelStringGetCStr(&s->text), s->text.length);
}

void FreeAddressPlugInData(KelTransport *, KelTransportAddress *, void *data) {
    DataFree(static_cast<KelCsTalvoProxyUdpTransportAddressData *>(data));
}

// Returns the full length whatever the buffer holds, so a result of size or more tells the caller
// the text was cut. With 12 characters and size 8, 7 are copied, the terminator follows and 12 is
// returned. With size 0 the buffer is not touched and may be null; null text counts as empty.
KelSizeT CopyText(const KelString *text, char *buffer, KelSizeT size) {
    KelSizeT n = text == nullptr ? 0 : text->length;
    if (size > 0) {
        KelSizeT copied = n < size - 1 ? n : size - 1;
        if (copied > 0) {
            std::memcpy(buffer, KelStringGetCStr(text), copied);
        }
        buffer[copied] = '\0';
    }
    return n;
}

KelSizeT GetAddressAsString(KelTransport *, const KelTransportAddress *address, char *buffer, KelSizeT size) {
    KelCsTalvoProxyUdpTransportAddressData *d = DataOf(address);
    return CopyText(d == nullptr ? nullptr : &d->text, buffer, size);
}

// The port of an address text: the digits after its first ":", kept to 16
// bits; 0 without a ":".
KelUint16 PortOf(const char *text, KelSizeT length) {
    const char *colon = static_cast<const char *>(std::memchr(text, ':', length));
    if (colon == nullptr) {
        return 0;
    }
    KelUint16 port = 0;
    for (const char *p = colon + 1; p < text + length && *p >= '0' && *p <= '9'; ++p) {
        // The cast drops what exceeds 16 bits at each digit, so a port out of range wraps instead
        // of being refused: for 70000 the value goes 7, 70, 700, 7000 and ends at 4464.
        port = static_cast<KelUint16>(port * 10 + (*p - '0'));
    }
    return port;
}

KelUint16 PortOf(const KelString *text) { return PortOf(KelStringGetCStr(text), text->length); }

// ---- base pairs ----

// Destroys a pair taken out of a socket (never with the socket's mutex held).
void DestroyPair(KelCsTalvoProxyUdpTransport *t, Pair pair) {
    // Order matters: the connection belongs to the socket and goes first, then the socket is
    // stopped, then destroyed. An empty pair falls through both tests, which lets callers pass
    // whatever they took out without checking. Destroying a base connection may wait for a
    // callback in progress, and those callbacks take the socket's mutex.
    if (pair.connection != nullptr) {
        KelTransportSocketDestroyConnection(pair.socket, pair.connection);
    }
    if (pair.socket != nullptr) {
        KelTransportSocketStop(pair.socket);
        KelTransportDestroySocket(t->outer.outer, pair.socket);
    }
}

// Taking a pair out under the mutex makes the caller its sole owner: later callbacks for that
// connection no longer match any role, and no second path can destroy it.
Pair TakeOut(Pair *pair) {
    Pair out = *pair;
    *pair = Pair{};
    return out;
}

// A base socket at the outer default address with the TLS settings, started
// with the socket's receiver word, and its connection to the proxy server.
// Null socket on failure (logged with the caller's prefix).
Pair OpenPair(Socket *s, const char *prefix, KelConnectionStatus *status) {
    KelCsTalvoProxyUdpTransport *t = s->transport;
    Pair pair;
    KelTransportAddress a;
    if (KelTransportAddressConstructDefault(&a, t->outer.outer) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: Could not construct default transport address.", prefix);
        return pair;
    }
    // With TLS the address wraps an inner one for the underlying transport, and the connection
    // mode is set on that inner address.
    KelTransportAddressSetConnectionMode(t->outer.useTls ? &KelCsTlsTransportAddressGetData(&a)->inner : &a,
                                         KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
    if (!KelCsTalvoProxyOuterApplyTls(&t->outer, &a)) {
        KEL_LOG_ERROR(Log(), "%s: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.", prefix);
        KelTransportAddressDestruct(&a);
        return pair;
    }
    pair.socket = KelTransportCreateSocket(t->outer.outer, &a);
    KelTransportAddressDestruct(&a);
    if (pair.socket == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: Could not create transport socket.", prefix);
        return pair;
    }
    // The socket is started before the connection is made so that the connection's callbacks
    // already have a receiver to reach.
    KelTransportSocketStart(pair.socket, &s->receiverWord);
    pair.connection = KelTransportSocketCreateConnection(pair.socket, &t->outer.proxyAddress, s, status);
    if (pair.connection == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: TransportCreateConnection failed.", prefix);
        // Emptying the pair means a failed attempt returns nulls in both fields, so callers need
        // to test just the connection.
        DestroyPair(t, TakeOut(&pair));
    }
    return pair;
}

// The framer's output hook: the framer hands over the framed buffers, and userData is the
// connection that SendPacket chose for this one message.
KelBool FramerSend(KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count, void *userData) {
    auto *connection = static_cast<KelTransportConnection *>(userData);
    return connection != nullptr && KelTransportConnectionSendMsg(connection, buffers, count);
}

// One built message as one framer packet on the current connection (locked);
// the message is released.
bool SendPacket(Socket *s, KelDataBuffer *message) {
    bool ok = s->current.connection != nullptr && s->framerExists &&
              KelStreamFramerSend(KelPacketStreamFramerGetStreamFramer(&s->framer), KelDataBufferGetDataConst(message),
                                  KelDataBufferGetLength(message), true, FramerSend, s->current.connection);
    KelDataBufferDestruct(message);
    return ok;
}

// Asks for the socket on the proxy server at the local address's port (locked).
bool SendCreateUdp(Socket *s) {
    KelDataBuffer message;
    KelCsTalvoProxyUdpTransportAddressData *d = DataOf(&s->local);
    // The port is taken from the address the user gave when creating the socket; an address
    // without a port asks with 0.
    if (KelCsTalvoProxyCreateUdpConstruct(&message, d == nullptr ? 0 : PortOf(&d->text)) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSendCreateUdpRequest: Can not construct Create Udp command.");
        return false;
    }
    return SendPacket(s, &message);
}

// Set the state before calling this, since the woken creator decides by the state alone. Both the
// answer and the time-out may release the semaphore; CreateSocket acquires it once, so an extra
// release stays unused.
void Signal(Socket *s) { KelSemaphoreRelease_(&s->created); }

// Moves the socket to the replacement connection (locked); what it gives back is destroyed after unlocking.
Pair SwitchToReplacement(Socket *s) {
    // The framer is further up some thread's stack and cannot be rebuilt now. The replacement
    // stays in its slot, and ReceiverProcessData calls here again after the framer returns.
    if (s->inFramer) {
        s->switchPending = true;
        return Pair{};
    }
    KelPacketStreamFramerDestruct(&s->framer);
    // A partial message of the old connection must not survive.
    if (KelPacketStreamFramerConstruct(&s->framer, true, s->transport->allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSocketSwitchToReplacement: PacketStreamFramerConstruct failed.");
        // Without a framer nothing can be sent or read any more, so the socket closes for good.
        // current and retired stay in place for SocketStop to destroy.
        s->framerExists = false;
        s->state = STATE_CLOSED;
        return TakeOut(&s->replacement);
    }
    Pair giveBack = s->retired;
    Pair previousRetired = s->retired;
    s->retired = s->current;
    // The move comes before the send because SendPacket writes to current, and ReplaceUdp has to
    // travel on the new connection. If the replacement was lost while a switch was pending,
    // current becomes empty here, the send fails and the old pair is put back below.
    s->current = TakeOut(&s->replacement);
    KelDataBuffer message;
    bool sent = false;
    if (s->hasServerAddress) {
        // The request names the socket by its port on the server, which is known only from the
        // server's create answer.
        if (KelCsTalvoProxyReplaceUdpConstruct(&message, PortOf(&s->serverAddress)) == nullptr) {
            KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSendReplaceUdpRequest: Can not construct Replace Udp command.");
        } else {
            sent = SendPacket(s, &message);
        }
    }
    if (sent) {
        // Pinging starts afresh: an answer to a ping sent on the old connection no longer counts,
        // and the next tick resets the round-trip yardstick.
        s->pingState = PING_IDLE;
        KEL_LOG_INFO(Log(), "Talvo Proxy UDP Client socket %p (base %p) switching to new TCP connection.", P(s), P(s));
        return giveBack;
    }
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP Client socket %p (base %p) SendReplaceUdpRequest failed, will have to retry the TCP connection.",
                 P(s), P(s));
    Pair failed = s->current;
    s->current = s->retired;
    s->retired = previousRetired;
    return failed;
}

void PingTick(KelTimer *, void *userData);

// Call with the mutex held and the socket not closed; a timer created after SocketStop has taken
// the old one out would have no one to destroy it. If the timer cannot be created or started this
// is only logged: the socket keeps working, but no further tick comes to check its connection.
void StartPingTimer(Socket *s, KelTime delay) {
    if (s->pingTimer == nullptr) {
        s->pingTimer = KelCsTimerCreate(PingTick, s, s->transport->timerManager, s->transport->allocator);
        if (s->pingTimer == nullptr) {
            KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportSocketStartPingTimer: Talvo Proxy UDP socket %p (base %p) pingTimer creation failed.",
                            P(s), P(s));
            return;
        }
    }
    if (!KelTimerStart(&s->pingTimer->timer, delay)) {
        KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportSocketStartPingTimer: Talvo Proxy UDP socket %p (base %p) pingTimer start failed.",
                        P(s), P(s));
    }
}

// A ping answer (locked): in time, or a reason to replace the connection.
void PingResponse(Socket *s, const KelUint8 *m, KelSizeT n) {
    KelUint sequence = 0;
    if (!KelCsTalvoProxyGetPing(m, n, &sequence)) {
        KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportFramerRecv: Bad ping response on UDP socket %p (base %p), ignoring.", P(s), P(s));
        return;
    }
    KEL_LOG_DEBUG(Log(), "TalvoProxyUdpTransportFramerRecv: Ping response %u on UDP socket %p (base %p) received.", sequence, P(s), P(s));
    // An answer counts only for the ping now pending. Once the state is REPLACE even the right
    // sequence number comes too late, so a late answer does not call off a replacement already
    // decided on.
    if (s->pingState != PING_PENDING || sequence != s->sequence) {
        KEL_LOG_INFO(Log(), "Talvo Proxy UDP Client socket %p (base %p) old ping response received.", P(s), P(s));
        return;
    }
    KelTime roundTrip = KelTimeGetCurrentMonotonicTime() - s->pingSent;
    const KelCsTalvoProxyUdpTimes &times = s->transport->times;
    long long ms = static_cast<long long>(roundTrip / 1000000);
    // Two limits apply, one absolute and one relative to the last good answer. If lateAnswer were
    // 500 ms and slowerThanLast 200 ms, then after an answer of 100 ms one of 250 ms passes and
    // becomes the new yardstick, while one of 350 ms fails because it is not below 300.
    if (roundTrip < times.lateAnswer && roundTrip < s->lastRoundTrip + times.slowerThanLast) {
        KEL_LOG_DEBUG(Log(), "Talvo Proxy UDP Client socket %p (base %p) ping response OK (%lld ms).", P(s), P(s), ms);
        s->pingState = PING_ANSWERED;
        s->lastRoundTrip = roundTrip;
    } else {
        KEL_LOG_WARNING(Log(), "Talvo Proxy UDP Client socket %p (base %p) ping response took too long (%lld ms), will initiate a TCP replacement.",
                        P(s), P(s), ms);
        // Nothing is opened here, inside the framer. The next tick sees the state and starts the
        // replacement.
        s->pingState = PING_REPLACE;
    }
}

// One whole message from the proxy server (locked; the user callback, and the
// destruction of a retired connection, happen unlocked).
void FramerDeliver(KelStreamFramer *, const KelUint8 *m, KelSizeT n, KelBool, const KelTransportPacketInfo *,
                   void *userData) {
    auto *s = static_cast<Socket *>(userData);
    if (n == 0) {
        KEL_LOG_WARNING(Log(), "FramerRecv on UDP socket %p (base %p) provided zero length message.", P(s), P(s));
        return;
    }
    KEL_LOG_DEBUG(Log(), "FramerRecv on UDP socket %p (base %p) complete message received (len=%lu).", P(s), P(s),
                  static_cast<unsigned long>(n));
    KelUint32 type = KelCsTalvoProxyGetMessageType(m, n);
    switch (s->state) {
    case STATE_CONNECTING:
        KEL_LOG_WARNING(Log(), "FramerRecv: Unexpected message (type %u) received from TalvoProxy while opening TCP connection for UDP.", type);
        return;
    case STATE_CREATING:
        if (type == KEL_CS_TALVOPROXY_UDP_CREATE_SUCCESS) {
            // The state is corrected below if the address cannot be read. The mutex is held
            // throughout, so the waiting creator sees just the final value.
            s->state = STATE_CREATED;
            if (KelCsTalvoProxyGetUdpCreateSuccess(m, n, &s->serverAddress)) {
                KEL_LOG_INFO(Log(), "TalvoProxyUdpTransportFramerRecv: Talvo Proxy UDP socket %p (base %p) created through proxy server", P(s), P(s));
                s->hasServerAddress = true;
                s->pingState = PING_IDLE;
                // Pinging begins only now, as there is no socket on the server to keep alive
                // before this answer.
                StartPingTimer(s, s->transport->times.pingInterval);
            } else {
                s->state = STATE_CLOSED;
                KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportFramerRecv: TalvoProxyGetUdpCreateSuccess failed.");
            }
        } else if (type == KEL_CS_TALVOPROXY_UDP_CREATE_FAILURE) {
            s->state = STATE_CLOSED;
            KEL_LOG_INFO(Log(), "Talvo Proxy UDP socket %p (base %p) failed through proxy server", P(s), P(s));
        } else {
            s->state = STATE_CLOSED;
            KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportFramerRecv: Unexpected message (type %u) received from Talvo Proxy while waiting for Create UDP result.", type);
        }
        // Each outcome of the creation wakes the creator, failures included; otherwise it would
        // wait out the whole time-out.
        Signal(s);
        return;
    // One call into the framer can deliver several messages. If the user stops or destroys the
    // socket in the callback for one of them, the rest end here and do not reach the receiver.
    case STATE_CLOSED:
        return;
    case STATE_CREATED:
        break;
    }
    switch (type) {
    case KEL_CS_TALVOPROXY_UDP_DATA: {
        KelSizeT length = 0;
        KelString text;
        const KelUint8 *datagram = KelCsTalvoProxyGetUdpData(m, n, &length, &text);
        if (datagram == nullptr) {
            KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportFramerRecv: Empty or bad UdpData Message received from TalvoProxy for socket %p (base %p)", P(s), P(s));
            return;
        }
        KelTransportAddress source;
        // The sender's address becomes an address of this transport, so the user can pass it
        // straight back when creating a connection to reply.
        if (KelTransportAddressConstructFromString(&source, &s->transport->base, KelStringGetCStr(&text), text.length) ==
            nullptr) {
            KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportFramerRecv: TransportAddressConstructFromString failed on message from TalvoProxy socket %p (base %p), ignoring message", P(s), P(s));
            KelStringDestruct(&text);
            return;
        }
        KelStringDestruct(&text);
        KelTransportReceiver *r = s->receiver;
        if (r != nullptr) {
            // The mutex is released so the receiver may send, create connections or destroy the
            // socket from inside the call. The framer is still on the stack, which is why inFramer
            // holds back a switch meanwhile, and why a destroy on this thread leaves the record
            // alive for the relock below.
            KelMutexUnlock(&s->mutex);
            KelTransportReceiverProcessPacket(r, &s->header, datagram, length, &s->transport->base, &source, nullptr);
            KelMutexLock(&s->mutex);
        }
        KelTransportAddressDestruct(&source);
        return;
    }
    case KEL_CS_TALVOPROXY_UDP_DATA_FAILED:
        KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportFramerRecv: UDP data send on socket %p (base %p) failed.", P(s), P(s));
        return;
    case KEL_CS_TALVOPROXY_UDP_START_SUCCESS:
        KEL_LOG_INFO(Log(), "TalvoProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) succeeded.", P(s), P(s));
        return;
    case KEL_CS_TALVOPROXY_UDP_START_FAILURE:
        KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) failed, no data will be received.", P(s), P(s));
        return;
    case KEL_CS_TALVOPROXY_REPLACE_UDP_SUCCESS: {
        KEL_LOG_INFO(Log(), "TalvoProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) succeeded.", P(s), P(s));
        // The server has moved to the new connection, so the old one can go. It is not the
        // connection delivering this message: bytes are read from current only, and no switch
        // happens while the framer runs. The slot may already be empty if the old connection
        // closed by itself.
        Pair old = TakeOut(&s->retired);
        if (old.socket != nullptr) {
            KelMutexUnlock(&s->mutex);
            DestroyPair(s->transport, old);
            KelMutexLock(&s->mutex);
        }
        return;
    }
    case KEL_CS_TALVOPROXY_REPLACE_UDP_FAILURE:
        KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) failed, marking UDP socket as bad.", P(s), P(s));
        // The server did not accept the new connection for this socket, so there is nothing to go
        // on with. Closing also ends the pinging, and with it further replacements.
        s->state = STATE_CLOSED;
        return;
    case KEL_CS_TALVOPROXY_PING_RESPONSE:
        PingResponse(s, m, n);
        return;
    default:
        KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportFramerRecv: Unexpected Message Type (%u) received from TalvoProxy, marking UDP socket %p (base %p) as bad.", type, P(s), P(s));
        s->state = STATE_CLOSED;
        return;
    }
}

void SocketFree(Socket *s);

// Bytes from a base connection: only the current one's are read.
void ReceiverProcessData(KelTransportReceiver *receiver, KelTransportConnection *base, void *, const KelUint8 *data,
                         KelSizeT length, KelBool, const KelTransportPacketInfo *) {
    Socket *s = SocketOfReceiver(receiver);
    KEL_LOG_DEBUG(Log(), "Talvo Proxy UDP socket %p (base %p) received data", P(s), P(s));
    KelMutexLock(&s->mutex);
    // Bytes from a replacement or retired connection would corrupt the message boundaries of the
    // one framer, so they are dropped. So are bytes that arrive before CreateUdp has gone out or
    // after the socket closed.
    if (base != s->current.connection || (s->state != STATE_CREATING && s->state != STATE_CREATED)) {
        KelMutexUnlock(&s->mutex);
        return;
    }
    if (!s->framerExists || s->inFramer) {
        KEL_LOG_ERROR(Log(), s->framerExists ? "TalvoProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer already in use."
                                             : "TalvoProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer destroyed.",
                      P(s), P(s));
        KelMutexUnlock(&s->mutex);
        return;
    }
    s->inFramer = true;
    // Recorded before the framer runs, since a user callback inside it may call SocketDestroy,
    // which compares threads.
    s->framerThread = KelThreadIdGetCurrent();
    if (!KelStreamFramerDataReceived(KelPacketStreamFramerGetStreamFramer(&s->framer), data, length, nullptr,
                                     FramerDeliver, s)) {
        KEL_LOG_WARNING(Log(), "TalvoProxyReceiverProcessData socket %p (base %p) StreamFramer error, data probably invalid or corrupted.",
                        P(s), P(base));
    }
    s->inFramer = false;
    Pair drop;
    // Read under the mutex. When set, SocketStop has already emptied the three pairs, so a pending
    // switch has nothing left to move and is skipped.
    bool destroy = s->destroyAfterFramer;
    if (!destroy && s->switchPending) {
        s->switchPending = false;
        drop = SwitchToReplacement(s);
    }
    KelMutexUnlock(&s->mutex);
    DestroyPair(s->transport, drop);
    if (destroy) {
        // The destroy that was put off from inside the callback is finished here, as the last use
        // of the record.
        SocketFree(s);
    }
}

// A base connect finished: the first connection asks for the socket, a
// replacement is switched in.
void ReceiverConnectComplete(KelTransportReceiver *receiver, KelTransportConnection *base, void *, KelBool success) {
    Socket *s = SocketOfReceiver(receiver);
    KelMutexLock(&s->mutex);
    if (base == s->replacement.connection && base != nullptr) {
        Pair drop;
        // On a closed socket the pair is left alone, because SocketStop takes it out and destroys
        // it.
        if (s->state != STATE_CLOSED) {
            if (success) {
                drop = SwitchToReplacement(s);
            } else {
                KEL_LOG_WARNING(Log(), "Talvo Proxy UDP socket %p (base %p) replacement connection attempt to TalvoProxy server failed", P(s), P(s));
                // The ping state is still REPLACE, so the next tick opens another connection. The
                // current one, if it still exists, goes on carrying traffic in the meantime.
                drop = TakeOut(&s->replacement);
            }
        }
        KelMutexUnlock(&s->mutex);
        DestroyPair(s->transport, drop);
        return;
    }
    if (base == s->current.connection && base != nullptr) {
        if (s->state != STATE_CONNECTING) {
            // The late report of a connect that completed at once is no fault.
            if (!(success && (s->state == STATE_CREATING || s->state == STATE_CREATED))) {
                s->state = STATE_CLOSED;
            }
            KelMutexUnlock(&s->mutex);
            return;
        }
        if (success) {
            KEL_LOG_INFO(Log(), "Talvo Proxy UDP socket %p (base %p) connection complete, sending Create Socket request.", P(s), P(s));
            // From here ReceiverProcessData accepts bytes and FramerDeliver expects the create
            // answer. The creator is not woken yet; it waits for that answer.
            s->state = STATE_CREATING;
            if (SendCreateUdp(s)) {
                KelMutexUnlock(&s->mutex);
                return;
            }
            KEL_LOG_ERROR(Log(), "%s", "TalvoProxyReceiverConnectComplete: TalvoProxyUdpTransportSendCreateUdpRequest failed.");
        } else {
            KEL_LOG_INFO(Log(), "Talvo Proxy UDP socket %p (base %p) connection to TalvoProxy server failed.", P(s), P(s));
        }
        s->state = STATE_CLOSED;
        KelMutexUnlock(&s->mutex);
        // The creator is still waiting, and without this it would learn of the failure only at the
        // time-out.
        Signal(s);
        return;
    }
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP Socket %p (base %p) connection complete on unassociated connection", P(s), P(s));
    KelMutexUnlock(&s->mutex);
}

// A base connection closed.
void ReceiverConnectionClosed(KelTransportReceiver *receiver, KelTransportConnection *base, void *) {
    Socket *s = SocketOfReceiver(receiver);
    KelMutexLock(&s->mutex);
    Pair drop;
    bool signal = false;
    // The tests for null keep a null base from matching an empty slot, whose connection is null as
    // well.
    if (base == s->replacement.connection && base != nullptr) {
        drop = TakeOut(&s->replacement);
        KEL_LOG_INFO(Log(), "Talvo Proxy UDP Socket %p (base %p) lost replacement TCP connection.", P(s), P(s));
    } else if (base == s->retired.connection && base != nullptr) {
        drop = TakeOut(&s->retired);
        KEL_LOG_INFO(Log(), "Talvo Proxy UDP Socket %p (base %p) replaced TCP connection closed.", P(s), P(s));
    } else if (base == s->current.connection && base != nullptr) {
        KEL_LOG_INFO(Log(), "Talvo Proxy UDP Socket %p (base %p) lost TCP connection.", P(s), P(s));
        // In CREATED the state stays as it is: sends fail while current is empty, and the next
        // tick finds it missing and starts a replacement. The user's socket survives the loss of
        // its connection.
        drop = TakeOut(&s->current);
        if (s->state == STATE_CREATING || s->state == STATE_CONNECTING) {
            // There is no socket on the server yet that a new connection could take over, so a
            // loss at this stage fails the creation.
            s->state = STATE_CLOSED;
            KEL_LOG_INFO(Log(), "Talvo Proxy UDP Socket %p (base %p) lost TCP connection while creating the socket.", P(s), P(s));
            signal = true;
        }
    } else {
        KEL_LOG_INFO(Log(), "Talvo Proxy UDP Socket %p (base %p) lost unassociated connection.", P(s), P(s));
    }
    KelMutexUnlock(&s->mutex);
    DestroyPair(s->transport, drop);
    if (signal) {
        Signal(s);
    }
}

// Base sockets are opened here just to connect out, so a connection coming in is given no user
// data.
void *ReceiverNewConnection(KelTransportReceiver *, KelTransportSocket *, KelTransportConnection *, KelTransport *) {
    return nullptr;
}

// Datagrams arrive as UdpData messages inside the stream, not as packets of the base transport.
void ReceiverProcessPacket(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                           const KelTransportAddress *, const KelTransportPacketInfo *) {}

// Starts a replacement connection (locked), unless one is young enough. False
// when the socket closed meanwhile.
bool Replace(Socket *s) {
    // A connected replacement is waiting for the framer to return. Without this test its age could
    // get it aborted below, just before it is used.
    if (s->switchPending) {
        return true;
    }
    KelCsTalvoProxyUdpTransport *t = s->transport;
    if (s->replacement.connection != nullptr) {
        if (KelTimeGetCurrentMonotonicTime() - s->replacementStart < t->times.replacementLimit) {
            return true;
        }
        KEL_LOG_WARNING(Log(), "Talvo Proxy UDP Client socket %p (base %p) replacement TCP connect took too long, aborting.", P(s), P(s));
        Pair old = TakeOut(&s->replacement);
        KelMutexUnlock(&s->mutex);
        DestroyPair(t, old);
        KelMutexLock(&s->mutex);
        // SocketStop may have run while the mutex was free. It has emptied the pairs by then or is
        // about to, and a connection opened now could be left with no one to destroy it.
        if (s->state == STATE_CLOSED) {
            return false;
        }
    }
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP Client socket %p (base %p) initiating replacement TCP connection.", P(s), P(s));
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    s->replacementStart = KelTimeGetCurrentMonotonicTime();
    // The mutex stays held until the pair is stored. A connect callback on another thread waits
    // for it and then finds the connection in the replacement slot instead of taking it for an
    // unknown one.
    s->replacement = OpenPair(s, "TalvoProxyUdpTransportSocketInitiateReplacement", &status);
    if (s->replacement.connection == nullptr) {
        KEL_LOG_WARNING(Log(), "TalvoProxyUdpTransportSocketCheckReplacement: Talvo Proxy UDP socket %p (base %p) couldn't initiate replacement TCP connection.", P(s), P(s));
        // True means the socket is still alive, not that a connection was opened: the tick arms
        // the timer again and the next one makes a new attempt.
        return true;
    }
    // Already connected, so the switch is done now. The connect callback may still come, and finds
    // the connection as current.
    if (status == KEL_CONNECTIONSTATUS_CONNECTED) {
        Pair drop = SwitchToReplacement(s);
        KelMutexUnlock(&s->mutex);
        DestroyPair(t, drop);
        KelMutexLock(&s->mutex);
    }
    return true;
}

// The ping timer: one tick a second while the socket is not closed.
void PingTick(KelTimer *, void *userData) {
    auto *s = static_cast<Socket *>(userData);
    KelMutexLocker lock(&s->mutex);
    if (s->state == STATE_CLOSED) {
        return;
    }
    // An example: the first tick sends ping 1, a timely answer makes the state ANSWERED, and the
    // second tick sends ping 2. If that is still unanswered at the third tick, the state becomes
    // REPLACE and the same tick opens the new connection.
    if (s->current.connection == nullptr || s->pingState == PING_PENDING) {
        KEL_LOG_WARNING(Log(), "Talvo Proxy UDP Client socket %p (base %p) will initiate a TCP replacement (TCP conn = %p).", P(s), P(s),
                        P(s->current.connection));
        s->pingState = PING_REPLACE;
    } else if (s->pingState == PING_IDLE) {
        // With the yardstick set to lateAnswer, the relative limit is lateAnswer plus
        // slowerThanLast, so the absolute limit decides the first ping on a connection.
        s->lastRoundTrip = s->transport->times.lateAnswer;
    }
    if (s->pingState == PING_REPLACE) {
        if (!Replace(s)) {
            return;
        }
    } else {
        ++s->sequence;
        s->pingState = PING_PENDING;
        KEL_LOG_DEBUG(Log(), "Talvo Proxy UDP Client socket %p (base %p) sending ping request %u.", P(s), P(s), s->sequence);
        // Taken before the send, so time spent in sending counts as part of the round trip.
        s->pingSent = KelTimeGetCurrentMonotonicTime();
        KelDataBuffer message;
        if (KelCsTalvoProxyPingConstruct(&message, s->sequence, true) == nullptr) {
            KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSendPingRequest: Can not construct Ping command.");
        } else {
            // The result needs no check. The state is already PENDING, so a ping that did not go
            // out stays unanswered and the next tick starts a replacement.
            SendPacket(s, &message);
        }
    }
    // Replace may have released the mutex, and the socket may have been stopped meanwhile. Arming
    // the timer then would create a new one after SocketStop had taken the old one away.
    if (s->state != STATE_CLOSED) {
        StartPingTimer(s, s->transport->times.pingInterval);
    }
}

// Must not take the mutex: CreateSocket destroys this timer while holding it, and destroying a
// timer waits for a tick in progress. The state is left alone too; the creator finds it short of
// CREATED and treats that as the time-out.
void SignalFromTimer(KelTimer *, void *userData) { Signal(static_cast<Socket *>(userData)); }

// Stop is final: the socket closes and lets go of every base connection.
void SocketStop(KelTransportSocket *socket) {
    Socket *s = SocketOf(socket);
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP socket %p (base %p) stopping", P(s), P(s));
    KelMutexLock(&s->mutex);
    // Closing and taking the timer happen under one hold of the mutex. A tick that gets the mutex
    // afterwards sees CLOSED and returns, so it cannot create another timer.
    s->state = STATE_CLOSED;
    KelCsTimer *timer = s->pingTimer;
    s->pingTimer = nullptr;
    KelMutexUnlock(&s->mutex);
    if (timer != nullptr) {
        // Waits for a tick running on the timer thread; the tick takes the mutex.
        KelCsTimerDestroy(timer);
    }
    KelMutexLock(&s->mutex);
    // Taking all three out under the mutex means that callbacks still to come match no role and do
    // nothing. A second call finds no timer and empty pairs, so SocketDestroy can run this after
    // the user has already stopped the socket.
    Pair pairs[] = {TakeOut(&s->current), TakeOut(&s->replacement), TakeOut(&s->retired)};
    KelMutexUnlock(&s->mutex);
    for (const Pair &pair : pairs) {
        DestroyPair(s->transport, pair);
    }
}

// SocketStop must have run before, as the ping timer and the base pairs are not released here, and
// the framer must not be on any stack.
void SocketFree(Socket *s) {
    KelAllocator *allocator = s->transport->allocator;
    if (s->framerExists) {
        KelPacketStreamFramerDestruct(&s->framer);
    }
    KelStringDestruct(&s->serverAddress);
    KelSemaphoreDestruct_(&s->created);
    KelMutexDestruct(&s->mutex);
    KelTransportAddressDestruct(&s->local);
    KelAllocatorDeallocate(allocator, s, sizeof(*s));
}

// Destroy; deferred when called from inside the socket's own framer callback.
void SocketDestroy(Socket *s) {
    SocketStop(&s->header);
    KelMutexLock(&s->mutex);
    KelThreadId self = KelThreadIdGetCurrent();
    // Freeing here would pull the mutex and the framer from under the callback's callers. The
    // socket is already stopped, so only its memory waits; ReceiverProcessData sees the flag and
    // frees it. On any other thread the record is freed at once.
    if (s->inFramer && KelThreadIdEqual(&s->framerThread, &self)) {
        s->destroyAfterFramer = true;
        KelMutexUnlock(&s->mutex);
        KEL_LOG_INFO(Log(), "Destroy of Talvo Proxy socket %p (base %p) delayed until end of framer callback", P(s), P(s));
        return;
    }
    KelMutexUnlock(&s->mutex);
    SocketFree(s);
}

// Creates the socket on the proxy server and waits for the answer or the time-out.
KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local) {
    KelCsTalvoProxyUdpTransport *t = TransportOf(transport);
    // The address must belong to this very transport, since its data is read as this transport's
    // address type.
    if (local == nullptr || local->transport != transport || DataOf(local) == nullptr) {
        return nullptr;
    }
    void *block = KelAllocatorAllocate(t->allocator, sizeof(Socket));
    if (block == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketCreate failed.");
        return nullptr;
    }
    // The constructor sets just the three pairs, to null. The other fields hold nothing usable
    // until they are assigned below.
    auto *s = new (block) Socket;
    s->transport = t;
    const char *failed = nullptr;
    // Counts the finished parts: each ++ runs only when the step before it succeeded. If the
    // semaphore fails, built is 2, so the mutex and the address are destroyed and the semaphore is
    // not; if the framer fails it is 3 and all three go.
    int built = 0;
    if (KelTransportAddressConstructCopy(&s->local, local) == nullptr) {
        failed = "ProxyUdpTransportSocketCreate: TransportAddressConstructCopy failed.";
    } else if (++built, KelMutexConstruct(&s->mutex) == nullptr) {
        failed = "ProxyUdpTransportSocketCreate: MutexConstruct failed.";
    } else if (++built, KelSemaphoreConstruct_(&s->created, 0) == nullptr) {
        failed = "ProxyUdpTransportSocketCreate: SemaphoreConstruct failed.";
    } else if (++built, KelPacketStreamFramerConstruct(&s->framer, true, t->allocator) == nullptr) {
        failed = "ProxyUdpTransportSocketCreate: PacketStreamFramerConstruct failed.";
    }
    if (failed != nullptr) {
        KEL_LOG_ERROR(Log(), "%s", failed);
        if (built >= 3) {
            KelSemaphoreDestruct_(&s->created);
        }
        if (built >= 2) {
            KelMutexDestruct(&s->mutex);
        }
        if (built >= 1) {
            KelTransportAddressDestruct(&s->local);
        }
        KelAllocatorDeallocate(t->allocator, s, sizeof(*s));
        KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketCreate failed.");
        return nullptr;
    }
    KelTransportSocketConstructBase(&s->header, &t->socketPlugIn);
    KelTransportReceiverConstructBase(&s->receiverWord, &t->receiverPlugIn);
    s->state = STATE_CONNECTING;
    s->pingState = PING_IDLE;
    s->receiver = nullptr;
    s->replacementStart = 0;
    s->sequence = 0;
    s->pingSent = 0;
    s->lastRoundTrip = t->times.lateAnswer;
    s->pingTimer = nullptr;
    KelStringConstructDefault(&s->serverAddress, t->allocator);
    s->hasServerAddress = false;
    s->framerExists = true;
    s->inFramer = false;
    s->switchPending = false;
    s->framerThread = KelThreadId{};
    s->destroyAfterFramer = false;
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP Client socket %p (base %p) created", P(s), P(s));
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP Client socket %p (base %p) initiating connection to TalvoProxy server and creating the socket", P(s), P(s));

    bool ok = false;
    // Held while the connection is opened, so a connect callback on another thread cannot look at
    // current before the pair is stored there.
    KelMutexLock(&s->mutex);
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    s->current = OpenPair(s, "TalvoProxyUdpTransportSocketInitiateAndWait", &status);
    if (s->current.connection != nullptr) {
        ok = true;
        // Connected at once, so CreateUdp goes out here instead of from ReceiverConnectComplete,
        // which ignores the later report of this connect.
        if (status == KEL_CONNECTIONSTATUS_CONNECTED) {
            s->state = STATE_CREATING;
            if (!SendCreateUdp(s)) {
                KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSocketInitiateAndWait: TalvoProxyUdpTransportSendCreateUdpRequest failed.");
                s->state = STATE_CLOSED;
                ok = false;
            }
        }
    }
    if (ok) {
        // The timer is what bounds the wait. If it cannot be created or started, the code does not
        // wait at all: the state is still short of CREATED and creation fails below.
        KelCsTimer *timer = KelCsTimerCreate(SignalFromTimer, s, t->timerManager, t->allocator);
        if (timer == nullptr) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportSocketInitiateAndWait: Could not create timer, not waiting for CreateSocket to complete.");
        } else if (!KelTimerStart(&timer->timer, t->times.createWait)) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportSocketInitiateAndWait: Could not start timer, not waiting for CreateSocket to complete.");
        } else {
            // The callbacks that bring the answer need the mutex, so it has to be free during the
            // wait.
            KelMutexUnlock(&s->mutex);
            KelSemaphoreAcquire_(&s->created);
            KelTimerStop(&timer->timer);
            KelMutexLock(&s->mutex);
        }
        KelCsTimerDestroy(timer);
        // The state decides, whatever released the semaphore. An answer that comes in just after
        // the time-out but before the mutex is taken again still counts as success.
        if (s->state == STATE_CREATED) {
            KelMutexUnlock(&s->mutex);
            KEL_LOG_INFO(Log(), "Talvo Proxy UDP Client socket %p (base %p) created on TalvoProxy server", P(s), P(s));
            return &s->header;
        }
        KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportSocketInitiateAndWait: Attempt to create UDP socket on ProxyServer failed or timed out.");
        // From here a late answer from the server is ignored. SocketDestroy then releases the
        // connection and the record.
        s->state = STATE_CLOSED;
    }
    KelMutexUnlock(&s->mutex);
    KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketInitiateAndWait failed.");
    SocketDestroy(s);
    return nullptr;
}

void DestroySocket(KelTransport *transport, KelTransportSocket *socket) {
    KelCsTalvoProxyUdpTransport *t = TransportOf(transport);
    // Null and sockets of another transport are ignored; the plug-in table's address identifies
    // the owner.
    if (socket == nullptr || socket->plugIn != &t->socketPlugIn) {
        return;
    }
    KEL_LOG_INFO(Log(), "Destroying Talvo Proxy UDP Client socket %p (base %p)", P(socket), P(socket));
    SocketDestroy(SocketOf(socket));
}

// The server address's port; 0 when the socket has none.
KelUint16 ServerPort(KelTransportSocket *socket) {
    KelTransportAddress local;
    if (!KelTransportSocketGetLocalAddress(socket, &local)) {
        return 0;
    }
    KelCsTalvoProxyUdpTransportAddressData *d = DataOf(&local);
    KelUint16 port = d == nullptr ? 0 : PortOf(&d->text);
    KelTransportAddressDestruct(&local);
    return port;
}

// Two sockets; unless told otherwise the second asks for the port after the first's.
KelBool CreateSocketPair(KelTransport *transport, const KelTransportAddress *first, const KelTransportAddress *second,
                         KelTransportSocket **out1, KelTransportSocket **out2) {
    *out1 = nullptr;
    *out2 = nullptr;
    // The first socket has to exist before the second can be asked for, because the second port is
    // derived from the one the server assigned.
    KelTransportSocket *s1 = KelTransportCreateSocket(transport, first);
    if (s1 == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocketPair: creation of first socket failed.");
        return false;
    }
    KelTransportSocket *s2 = nullptr;
    KelCsTalvoProxyUdpTransportAddressData *d2 = second == nullptr ? nullptr : DataOf(second);
    // An address with port 0 counts as "not told": its host is used, but the port still follows
    // the first socket's.
    if (d2 != nullptr && PortOf(&d2->text) != 0) {
        s2 = KelTransportCreateSocket(transport, second);
        if (s2 == nullptr) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocketPair: creation of second socket failed using specified address.");
        }
    } else {
        // The port after the first socket's port on the server, on the host
        // the caller named.
        KelUint16 port = ServerPort(s1);
        // first can be used without a test, as creating the first socket has already refused a
        // null address or one without data.
        const KelString *hostText = d2 != nullptr ? &d2->text : &DataOf(first)->text;
        const char *h = KelStringGetCStr(hostText);
        const char *colon = static_cast<const char *>(std::memchr(h, ':', hostText->length));
        KelSizeT hostLength = colon == nullptr ? hostText->length : static_cast<KelSizeT>(colon - h);
        char text[300];
        if (port == 0) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocketPair: TalvoProxyUdpTransportGetPortNum failed on local address.");
        } else if (port == 65535) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocketPair: socket1 port number at end of range, aborting.");
        } else if (hostLength == 0 || hostLength > 256) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocketPair: TalvoProxyUdpTransportConstructNewAddress failed with local address string.");
        } else {
            int n = std::snprintf(text, sizeof(text), "%.*s:%u", static_cast<int>(hostLength), h, port + 1u);
            KelTransportAddress next;
            if (KelTransportAddressConstructFromString(&next, transport, text, static_cast<KelSizeT>(n)) == nullptr) {
                KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocketPair: TransportAddressConstructFromString failed with new address string.");
            } else {
                s2 = KelTransportCreateSocket(transport, &next);
                KelTransportAddressDestruct(&next);
                if (s2 == nullptr) {
                    KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportCreateSocketPair: creation of second socket failed.");
                }
            }
        }
    }
    // Both sockets or none: the first is destroyed again, and the two results keep the nulls set
    // at the start.
    if (s2 == nullptr) {
        KelTransportDestroySocket(transport, s1);
        return false;
    }
    *out1 = s1;
    *out2 = s2;
    return true;
}

// Start: StartUdp once; its answer is only logged.
KelBool SocketStart(KelTransportSocket *socket, KelTransportReceiver *receiver) {
    Socket *s = SocketOf(socket);
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP socket %p (base %p) starting", P(s), P(s));
    KelMutexLocker lock(&s->mutex);
    if (s->receiver != nullptr) {
        KEL_LOG_WARNING(Log(), "%s", "TalvoProxyUdpTransportSocketStart: SocketStart called on an already started socket, ignoring");
        return true;
    }
    // Stored before StartUdp goes out, so the receiver is in place for the first datagram the
    // server sends in answer.
    s->receiver = receiver;
    KelDataBuffer message;
    bool sent = false;
    if (KelCsTalvoProxyStartUdpConstruct(&message) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSendStartUdpRequest: Can not construct Start Udp command.");
    } else {
        sent = SendPacket(s, &message);
    }
    if (!sent) {
        // The result is still true; the failure shows afterwards, when sends and new connections
        // are refused because the socket is closed.
        s->state = STATE_CLOSED;
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSocketStart: TalvoProxyUdpTransportSendStartUdpRequest failed, socket marked as closed");
    }
    return true;
}

KelTransportConnection *SocketCreateConnection(KelTransportSocket *socket, const KelTransportAddress *remote,
                                               void *userData, KelConnectionStatus *status) {
    Socket *s = SocketOf(socket);
    KelConnectionStatus ignored;
    if (status == nullptr) {
        status = &ignored;
    }
    *status = KEL_CONNECTIONSTATUS_CLOSED;
    {
        // The mutex covers just this check. The socket may close right after it, in which case the
        // connection is still made and its sends return false.
        KelMutexLocker lock(&s->mutex);
        if (remote == nullptr || remote->transport != &s->transport->base || s->state == STATE_CLOSED) {
            return nullptr;
        }
    }
    void *block = KelAllocatorAllocate(s->transport->allocator, sizeof(Connection));
    if (block == nullptr) {
        return nullptr;
    }
    auto *c = new (block) Connection;
    if (KelTransportAddressConstructCopy(&c->remote, remote) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSocketCreateConnection: TransportAddressConstructCopy failed.");
        KelAllocatorDeallocate(s->transport->allocator, c, sizeof(*c));
        return nullptr;
    }
    KelTransportConnectionConstructBase(&c->header, &s->transport->connectionPlugIn);
    c->transport = s->transport;
    // The status is "connected" at once and no connect complete follows, as there is no handshake
    // for a datagram peer.
    c->socket = s;
    c->userData = userData;
    c->allocator = s->transport->allocator;
    *status = KEL_CONNECTIONSTATUS_CONNECTED;
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP socket %p (base %p) created connection %p (base %p)", P(s), P(s), P(c), P(c));
    return &c->header;
}

void SocketDestroyConnection(KelTransportSocket *socket, KelTransportConnection *connection) {
    Connection *c = ConnectionOf(connection);
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP socket %p (base %p) destroying connection %p (base %p)", P(socket), P(socket), P(c), P(c));
    KelTransportAddressDestruct(&c->remote);
    KelAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

KelBool SocketGetLocalAddress(KelTransportSocket *socket, KelTransportAddress *address) {
    Socket *s = SocketOf(socket);
    KelMutexLocker lock(&s->mutex);
    // The address is the one on the proxy server, not a local one, and is available only in
    // CREATED: a closed socket reports failure even if it once had an address.
    if (s->state == STATE_CREATED && s->hasServerAddress &&
        KelTransportAddressConstructFromString(address, &s->transport->base, KelStringGetCStr(&s->serverAddress),
                                               s->serverAddress.length) != nullptr) {
        return true;
    }
    KEL_LOG_ERROR(Log(), "TalvoProxyUdpTransportSocketGetLocalAddress failed for UDP socket %p (base %p)", P(s), P(s));
    return false;
}

KelBool SocketCheckAddressCompatibility(KelTransportSocket *, const KelTransportAddress *) { return true; }

// Sends one datagram; nothing is queued.
KelBool ConnectionSend(KelTransportConnection *connection, const void *bytes, KelSizeT length) {
    Connection *c = ConnectionOf(connection);
    Socket *s = c->socket;
    KelMutexLocker lock(&s->mutex);
    // CREATED does not promise a connection: while a lost one is being replaced, SendPacket finds
    // current empty and the datagram is refused. The caller must expect such losses, as with any
    // datagram.
    if (s->state != STATE_CREATED) {
        return false;
    }
    KEL_LOG_DEBUG(Log(), "Talvo Proxy UDP connection %p (base %p) sending message", P(c), P(c));
    KelDataBuffer message;
    bool ok = false;
    // The remote address travels as text in every message, so one stream connection serves all the
    // remote addresses of a socket.
    if (KelCsTalvoProxyUdpDataConstruct(&message, bytes, length, &DataOf(&c->remote)->text) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSendUdpDataRequest: Can not construct Udp Data command.");
    } else {
        ok = SendPacket(s, &message);
    }
    if (!ok) {
        KEL_LOG_ERROR(Log(), "Talvo Proxy UDP connection %p (base %p) send message on socket %p (base %p) failed - TalvoProxyUdpTransportSendUdpDataRequest failed",
                      P(c), P(c), P(s), P(s));
    }
    return ok;
}

KelBool ConnectionSendMsg(KelTransportConnection *connection, const KelBufferDescriptor *buffers, KelSizeT count) {
    Connection *c = ConnectionOf(connection);
    Socket *s = c->socket;
    KelMutexLocker lock(&s->mutex);
    if (s->state != STATE_CREATED) {
        return false;
    }
    KEL_LOG_DEBUG(Log(), "Talvo Proxy UDP connection %p (base %p) sending message list", P(c), P(c));
    KelDataBuffer message;
    bool ok = false;
    // Like ConnectionSend, but the datagram is gathered from several buffers into one message, so
    // it still leaves as a single framer packet.
    if (KelCsTalvoProxyUdpDataConstructFromBufs(&message, buffers, count, &DataOf(&c->remote)->text) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TalvoProxyUdpTransportSendUdpDataRequestFromBufs: Can not construct Udp Data command.");
    } else {
        ok = SendPacket(s, &message);
    }
    if (!ok) {
        KEL_LOG_ERROR(Log(), "Talvo Proxy UDP connection %p (base %p) send message bufs on socket %p (base %p) failed - TalvoProxyUdpTransportSendUdpDataRequestFromBuf failed",
                      P(c), P(c), P(s), P(s));
    }
    return ok;
}

KelBool ConnectionGetLocalAddress(KelTransportConnection *connection, KelTransportAddress *address) {
    // All connections of a socket share its address on the server, so this fails whenever the
    // socket's own query does.
    return SocketGetLocalAddress(&ConnectionOf(connection)->socket->header, address);
}

KelBool ConnectionGetRemoteAddress(KelTransportConnection *connection, KelTransportAddress *address) {
    return KelTransportAddressConstructCopy(address, &ConnectionOf(connection)->remote) != nullptr;
}

KelSizeT ConnectionGetRemoteAddressStr(KelTransportConnection *connection, char *buffer, KelSizeT size) {
    KelCsTalvoProxyUdpTransportAddressData *d = DataOf(&ConnectionOf(connection)->remote);
    return CopyText(d == nullptr ? nullptr : &d->text, buffer, size);
}

}  // namespace

KelCsTalvoProxyUdpTransport *KelCsTalvoProxyUdpTransportConstruct(KelCsTalvoProxyUdpTransport *t,
                                                                  const char *registerName,
                                                                  KelTransport *baseTransport, KelBool useTls,
                                                                  const KelString *caList, KelBool verify,
                                                                  const KelString *proxyAddress,
                                                                  KelTimerManager *timerManager,
                                                                  KelAllocator *allocator) {
    // No part of the record has been built at this point, so a null result here leaves nothing to
    // release. The failures below undo what was built before them.
    if (t == nullptr || baseTransport == nullptr || proxyAddress == nullptr || timerManager == nullptr ||
        allocator == nullptr) {
        return nullptr;
    }
    t->allocator = allocator;
    t->timerManager = timerManager;
    // Sockets read their limits from this copy each time they need them, not once at creation.
    t->times = kelCsTalvoProxyUdpDefaultTimes;
    if (KelCsTalvoProxyOuterConstruct(&t->outer, "ProxyUdpTransportConstruct", baseTransport, useTls, caList, verify,
                                      proxyAddress, allocator) == nullptr) {
        return nullptr;
    }
    // Built before the plug-in table, which is handed a pointer to its characters.
    if (KelStringConstructCStr(&t->registerName, registerName != nullptr ? registerName : "TalvoProxyUDP",
                               allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyUdpTransportConstruct: StringConstructCStr of registerName failed.");
        KelCsTalvoProxyOuterDestruct(&t->outer);
        return nullptr;
    }
    KelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, CreateSocketPair, DestroySocket,
                                ConstructDefaultAddress, ConstructAddressFromSocketAddress, ConstructAddressFromString,
                                CopyAddressPlugInData, FreeAddressPlugInData, GetAddressAsString,
                                KelStringGetCStr(&t->registerName), false, true, true);
    KelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketStart, SocketStop, SocketCreateConnection,
                                      SocketDestroyConnection, SocketGetLocalAddress, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, SocketCheckAddressCompatibility);
    // Status and shut-down have no entry, because a connection here has no state of its own to
    // report or close.
    KelTransportConnectionPlugInConstruct(&t->connectionPlugIn, nullptr, nullptr, ConnectionSend, ConnectionSendMsg,
                                          ConnectionGetLocalAddress, ConnectionGetRemoteAddress,
                                          ConnectionGetRemoteAddressStr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    KelTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    KelTransportConstructBase(&t->base, &t->transportPlugIn);
    KEL_LOG_INFO(Log(), "Talvo Proxy UDP Client transport %p constructed (proxyAddress:%s, useTls:%d, caList=%s)", P(t),
                 KelStringGetCStr(proxyAddress), static_cast<int>(useTls),
                 t->outer.hasCaList ? KelStringGetCStr(&t->outer.caList) : "NULL");
    return t;
}

// The sockets must be gone by now: they use this record's allocator, plug-in tables and outer
// transport until they are freed, which for a destroy made inside a callback is when the framer
// returns.
void KelCsTalvoProxyUdpTransportDestruct(KelCsTalvoProxyUdpTransport *t) {
    if (t == nullptr) {
        return;
    }
    KEL_LOG_INFO(Log(), "Destructing Talvo Proxy UDP Client transport %p", P(t));
    KelStringDestruct(&t->registerName);
    KelCsTalvoProxyOuterDestruct(&t->outer);
}
