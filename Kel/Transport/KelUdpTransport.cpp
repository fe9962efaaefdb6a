/*
 * Opens UDP sockets on chosen ports, ties each to an engine and moves datagrams between them and
 * the transport tables. Creation first obtains a bound KelSocket from the port search, then
 * MakeSocket wraps it in an allocated record with a listener; Start hands that listener to the
 * engine, after which Readable delivers datagrams to the receiver. Readable also feeds the
 * per-engine counters that later decide where new sockets go. Sockets and connections keep plain
 * pointers to the transport and socket they came from, so connections go first, then sockets, then
 * the transport.
 */
#include "Kel/Transport/KelUdpTransport.h"

#include <algorithm>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelTime decayPeriod = 5000000000LL;
constexpr KelUint32 maxSequentialPorts = 64;
constexpr KelUint32 fallbackMin = 49152;
constexpr KelUint32 fallbackMax = 65535;
// One less than the receive buffer's size, which leaves room for the zero Readable stores after
// the data.
constexpr KelSizeT maxDatagram = 65535;

// These casts rely on base being the first member of each record; moving it would break every
// table function.
KelUdpTransport *TransportOf(KelTransport *t) { return reinterpret_cast<KelUdpTransport *>(t); }
KelUdpTransportSocket *SocketOf(KelTransportSocket *s) { return reinterpret_cast<KelUdpTransportSocket *>(s); }
KelUdpTransportConnection *ConnectionOf(KelTransportConnection *c) {
    return reinterpret_cast<KelUdpTransportConnection *>(c);
}

// Halves the counters once for each whole period since the last decay, so old traffic fades. With
// last at 0 and now at 12000000000, n is 2: a packet count of 100 becomes 25 and lastDecay moves
// to 10000000000, not to now, so the unused part of a period counts towards the next one. A time
// at or before lastDecay changes nothing.
void Decay(KelUdpTransportEngine *e, KelTime now) {
    const KelTime last = e->lastDecay.load(std::memory_order_relaxed);
    const KelInt64 n = (now - last) / decayPeriod;
    if (n <= 0) {
        return;
    }
    e->lastDecay.store(last + n * decayPeriod, std::memory_order_relaxed);
    // Shifting a 32-bit value by 32 or more is undefined, and after that many halvings nothing
    // would remain anyway, so longer gaps store zero.
    if (n < 32) {
        e->packets.store(e->packets.load(std::memory_order_relaxed) >> n, std::memory_order_relaxed);
        e->bytes.store(e->bytes.load(std::memory_order_relaxed) >> n, std::memory_order_relaxed);
    } else {
        e->packets.store(0, std::memory_order_relaxed);
        e->bytes.store(0, std::memory_order_relaxed);
    }
}

// ---- port choice ----

enum Parity { anyParity = -1, even = 0, odd = 1 };

// Tells the search loops how to go on after a failure. randomised means the port was not dictated
// by the caller, so trying another is allowed; a reported port of 0 means there is no port to
// continue from and the search stops.
struct Attempt {
    bool randomised = false;
    KelUint32 reported = 0;  // the port tried or bound; 0 when none can be named
};

// One attempt to open a socket on address within [min, max].
bool OpenAttempt(KelSocket *s, const KelSocketAddress *address, KelUint32 min, KelUint32 max, Parity parity,
                 Attempt *attempt) {
    // Callers reuse one Attempt over several tries, so results of the previous try must be
    // cleared.
    attempt->randomised = false;
    attempt->reported = 0;
    KelUint32 port = KelSocketAddressGetPort(address);
    bool systemChooses = false;
    // A port already in the address wins, and the range is then ignored.
    if (port == 0) {
        if (min == max) {
            port = min;
        } else if (min == 0 && max == 65535) {
            // With the full range, port 0 is passed on and the system picks a free port.
            systemChooses = true;
            attempt->randomised = true;
        } else {
            KelUint16 r = 0;
            if (!KelRandomGetBytes(&r, sizeof r)) {
                KEL_LOG_ERROR(kelTransportLogCategory, "Unable to get random local port");
                return false;
            }
            // Port 0 would mean "system chooses", so a range starting at 0 is drawn from 1
            // upwards.
            const KelUint32 lo = min == 0 ? 1 : min;
            // For 5000 to 5009 and r = 12347, the remainder is 7 and the port 5007; even parity
            // then turns it into 5006.
            port = lo + r % (max - lo + 1);
            if (parity == even) {
                port &= ~1u;
            } else if (parity == odd) {
                port |= 1u;
            }
            attempt->randomised = true;
        }
    }
    KelSocketAddress sa;
    KelSocketAddressConstructCopyWithPort(&sa, address, static_cast<KelUint16>(port));
    if (KelSocketConstructUdp(s, &sa) == nullptr) {
        // This is still 0 when the system was to choose, which tells the caller that stepping to a
        // neighbouring port makes no sense.
        attempt->reported = port;
        return false;
    }
    KelSocketAddress bound;
    if (KelSocketGetLocalAddr(s, &bound) != KEL_SOCKET_STATUS_OK) {
        // The caller owns the socket only when this returns true, so every later failure closes it
        // here. reported is still 0, which ends the caller's search.
        KelSocketDestruct(s);
        KEL_LOG_ERROR(kelTransportLogCategory, "Unable to obtain socket local address");
        return false;
    }
    attempt->reported = bound.port;
    // The system cannot be asked for a parity, so an unsuitable port is given back. It stays in
    // reported, and the pair search continues from it.
    if (systemChooses && parity != anyParity && static_cast<int>(bound.port & 1u) != parity) {
        KelSocketDestruct(s);
        return false;
    }
    return true;
}

// A single socket: one attempt, then up to 64 following ports after a
// randomised clash.
bool OpenSingle(KelSocket *s, const KelSocketAddress *address, KelUint32 min, KelUint32 max) {
    KEL_ASSERT(min <= max);
    Attempt a;
    if (OpenAttempt(s, address, min, max, anyParity, &a)) {
        return true;
    }
    // A port fixed by the address or by a range of one is not replaced with another when it is
    // taken.
    if (!a.randomised || a.reported == 0) {
        return false;
    }
    const KelUint32 lo = min == 0 ? 1 : min;
    // No more tries than the range has ports. For 5000 to 5009 with a clash on 5007, the ports
    // tried are 5008, 5009, 5000 and so on, ten in all, ending with 5007 again.
    const KelUint32 tries = std::min(maxSequentialPorts, max - min + 1);
    KelUint32 port = a.reported;
    for (KelUint32 i = 0; i < tries; ++i) {
        port = port >= max ? lo : port + 1;
        KelSocketAddress sa;
        KelSocketAddressConstructCopyWithPort(&sa, address, 0);
        // Passing the same value as min and max makes OpenAttempt use exactly that port, with no
        // random draw.
        if (OpenAttempt(s, &sa, port, port, anyParity, &a)) {
            return true;
        }
        if (a.reported == 0) {
            return false;
        }
    }
    return false;
}

// Only found leaves sockets open, and then both of them. exhausted means the ports tried were
// taken, so another range may help; failedHard means the failure was not tied to a port, so the
// caller gives up.
enum SearchResult { found, failedHard, exhausted };

// The even/odd search over [min, max] for two addresses without ports.
SearchResult SearchPair(KelSocket *first, KelSocket *second, const KelSocketAddress *a1, const KelSocketAddress *a2,
                        KelUint32 min, KelUint32 max) {
    // Narrows the range to whole pairs: lo is rounded up to even, hi down to odd. For 5001 to 5010
    // that gives 5002 and 5009, so d is 7 and there are 4 tries, one for each pair. The signed
    // 64-bit type lets hi become -1 when max is 0 and lets d go negative.
    const KelInt64 lo = (min + 1) & ~1u;
    const KelInt64 hi = (max & 1u) != 0 ? max : static_cast<KelInt64>(max) - 1;
    const KelInt64 d = hi - lo;
    KelInt64 tries = d > 128 ? 64 : (d + 1) / 2;
    // A range without an even port followed by its odd neighbour, such as 5001 to 5002, gets no
    // tries and ends as exhausted.
    if (d < 1) {
        tries = 0;
    }
    // A candidate past hi starts again at lo, so a random start in the middle still reaches the
    // lower pairs.
    auto wrap = [&](KelInt64 p) { return p > hi ? lo : p; };
    KelInt64 candidate = lo;
    for (KelInt64 i = 0; i < tries; ++i) {
        Attempt a;
        bool opened;
        if (i == 0) {
            // Only the first round draws a port, at random or from the system. Later rounds walk
            // on from the port it reported, two at a time.
            opened = OpenAttempt(first, a1, static_cast<KelUint32>(lo), static_cast<KelUint32>(hi), even, &a);
            if (!opened) {
                if (!a.randomised || a.reported == 0) {
                    KEL_LOG_ERROR(kelTransportLogCategory, "Unable to open receive socket 1.");
                    return failedHard;
                }
                if ((a.reported & 1u) != 0) {
                    KEL_LOG_DEBUG(kelTransportLogCategory, "Rejecting odd port %d for receive socket 1.",
                                  static_cast<int>(a.reported));
                    // The system offered an odd port, say 50001, so the next even one, 50002,
                    // starts the following round.
                    candidate = wrap(a.reported + 1);
                } else {
                    KEL_LOG_DEBUG(kelTransportLogCategory, "Unable to open receive socket 1 on port %d.",
                                  static_cast<int>(a.reported));
                    candidate = wrap(a.reported + 2);
                }
                continue;
            }
        } else {
            opened = OpenAttempt(first, a1, static_cast<KelUint32>(candidate), static_cast<KelUint32>(candidate),
                                 anyParity, &a);
            if (!opened) {
                if (a.reported == 0) {
                    KEL_LOG_ERROR(kelTransportLogCategory, "Unable to open receive socket 1.");
                    return failedHard;
                }
                KEL_LOG_DEBUG(kelTransportLogCategory, "Unable to open receive socket 1 on port %d.",
                              static_cast<int>(a.reported));
                candidate = wrap(a.reported + 2);
                continue;
            }
        }
        // The port actually bound, which after a random or system choice is known only from the
        // attempt's result.
        const KelUint32 p = a.reported;
        Attempt b;
        if (OpenAttempt(second, a2, p + 1, p + 1, anyParity, &b)) {
            KEL_LOG_DEBUG(kelTransportLogCategory, "Selected port pair: {%u, %u}", p, p + 1);
            return found;
        }
        if (b.reported == 0) {
            // The first socket is open at this point and the caller closes nothing on failure, so
            // it has to be closed here.
            KelSocketDestruct(first);
            KEL_LOG_ERROR(kelTransportLogCategory, "Unable to open receive socket 2.");
            return failedHard;
        }
        KEL_LOG_DEBUG(kelTransportLogCategory, "Unable to open receive socket 2 on port %d.",
                      static_cast<int>(b.reported));
        // Half a pair is of no use. The first socket is closed before moving on, because the next
        // round opens a new one into the same storage.
        KelSocketDestruct(first);
        candidate = wrap(static_cast<KelInt64>(p) + 2);
    }
    return exhausted;
}

// ---- engines ----

KelUdpTransportEngine *PickEngine(KelUdpTransport *t) { return &t->engines[KelUdpTransportSelectEngine_(t)]; }

// ---- receiving ----

void Readable(KelSocketListener *, const KelTransportPacketInfo *info, void *userData) {
    // The engine's buffer is shared by all its sockets, so the data handed to the receiver lasts
    // only until the next datagram read on that engine. A receiver that needs it longer must copy
    // it.
    auto *s = static_cast<KelUdpTransportSocket *>(userData);
    KelUdpTransportEngine *e = s->engine;
    KelSizeT received = 0;
    KelSocketAddress source;
    KelSocketStatus status = KelSocketRecvFrom(&s->socket, e->buffer, maxDatagram, 0, &received, &source);
    if (status == KEL_SOCKET_STATUS_WOULD_BLOCK) {
        return;  // a readiness that did not hold
    }
    if (status != KEL_SOCKET_STATUS_OK) {
        if (status == KEL_SOCKET_STATUS_CONNECTION_RESET) {
            KEL_LOG_DEBUG(kelTransportLogCategory, "Normal error receiving packet: %s", KelSocketStatusToStr(status));
        } else {
            KEL_LOG_ERROR(kelTransportLogCategory, "Error receiving packet: %s", KelSocketStatusToStr(status));
        }
        return;
    }
    // In bounds even for the largest read: received is at most 65535, the last index of the
    // buffer.
    e->buffer[received] = 0;
    KelTransport *transport = &s->transport->base;
    KelTransportAddress from;
    if (KelTransportAddressConstructFromSocketAddress(&from, transport, &source) == nullptr) {
        KEL_LOG_ERROR(kelTransportLogCategory, "Error constructing transport address");
        return;
    }
    // Without a receiver the datagram is dropped, yet it still counts towards the engine's load
    // below.
    if (s->receiver != nullptr) {
        KelTransportReceiverProcessPacket(s->receiver, &s->base, e->buffer, received, transport, &from, info);
    }
    KelTransportAddressDestruct(&from);
    // Decay runs before the additions, so the new datagram is not halved along with the old
    // traffic. The packet's own receive time is used when there is one, which saves a clock call.
    Decay(e, info != nullptr ? info->receiveTime : KelTimeGetCurrentMonotonicTime());
    e->packets.fetch_add(1, std::memory_order_relaxed);
    e->bytes.fetch_add(static_cast<KelUint32>(received), std::memory_order_relaxed);
}

// ---- sockets ----

extern const KelTransportSocketPlugIn udpSocketPlugIn;

// Builds the socket record around an open socket; closes it on failure.
KelUdpTransportSocket *MakeSocket(KelUdpTransport *t, KelSocket *opened, KelUdpTransportEngine *engine) {
    // Takes over the opened socket in every case: on success it lives in the record, on failure it
    // is closed. Callers must not close it after this call.
    auto *s = static_cast<KelUdpTransportSocket *>(KelAllocatorAllocate(t->allocator, sizeof(KelUdpTransportSocket)));
    if (s == nullptr) {
        KelSocketDestruct(opened);
        return nullptr;
    }
    KelTransportSocketConstructBase(&s->base, &udpSocketPlugIn);
    // A plain struct copy. From here the record's copy is the one in use, and the listener is
    // built on its address, so the copy must come first.
    s->socket = *opened;
    KelSocketListenerConstruct(&s->listener, &s->socket);
    // Readable expects a would-block status when there is nothing to read; a blocking socket would
    // hold up the engine's thread instead.
    if (KelSocketSetNonblockingMode(&s->socket) != KEL_SOCKET_STATUS_OK ||
        !KelSocketListenerSetCallbackWithPacketInfo(&s->listener, KEL_SOCKET_CONDITION_READABLE, Readable, s)) {
        KelSocketListenerDestruct(&s->listener);
        KelSocketDestruct(&s->socket);
        KelAllocatorDeallocate(t->allocator, s, sizeof *s);
        return nullptr;
    }
    // Filling these after the callback is set is fine because the listener joins an engine only in
    // Start, so Readable cannot run yet.
    s->receiver = nullptr;
    s->engine = engine;
    s->transport = t;
    // Counted only once nothing can fail any more; DestroySocket takes it off again.
    engine->sockets.fetch_add(1, std::memory_order_relaxed);
    return s;
}

KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local) {
    KelUdpTransport *t = TransportOf(transport);
    const KelSocketAddress *sa = KelTransportAddressGetAddress(local);
    if (sa == nullptr) {
        return nullptr;
    }
    KelSocket socket;
    // Until MakeSocket succeeds there is only this local socket, and OpenSingle leaves nothing
    // open when it fails.
    if (!OpenSingle(&socket, sa, KelTransportAddressGetMinPort(local), KelTransportAddressGetMaxPort(local))) {
        return nullptr;
    }
    KelUdpTransportSocket *s = MakeSocket(t, &socket, PickEngine(t));
    return s != nullptr ? &s->base : nullptr;
}

KelBool CreateSocketPair(KelTransport *transport, const KelTransportAddress *firstLocal,
                         const KelTransportAddress *secondLocal, KelTransportSocket **first,
                         KelTransportSocket **second) {
    KelUdpTransport *t = TransportOf(transport);
    *first = nullptr;
    *second = nullptr;
    // Chosen once for both sockets, so a pair shares one engine and one receive buffer.
    KelUdpTransportEngine *engine = PickEngine(t);
    const KelSocketAddress *a1 = KelTransportAddressGetAddress(firstLocal);
    if (a1 == nullptr) {
        return false;
    }
    const KelUint32 min = KelTransportAddressGetMinPort(firstLocal);
    const KelUint32 max = KelTransportAddressGetMaxPort(firstLocal);
    KEL_ASSERT(min <= max);
    const KelSocketAddress *given = secondLocal != nullptr ? KelTransportAddressGetAddress(secondLocal) : nullptr;
    KelSocketAddress a2;
    if (given == nullptr || (a1->port != 0 && given->port == 0)) {
        // Without a second address, the pair uses the first one's host: port 5004 gives 5005 for
        // the second, and port 0 stays 0, which leads to the pair search below.
        KelSocketAddressConstructCopyWithPort(&a2, a1, a1->port != 0 ? static_cast<KelUint16>(a1->port + 1) : 0);
    } else {
        KelSocketAddressConstructCopy(&a2, given);
    }
    KelSocket s1, s2;
    // With at least one fixed port there is no even/odd search: each socket is opened on its own
    // and the ports need not be neighbours.
    if (a1->port != 0 || a2.port != 0) {
        if (!OpenSingle(&s1, a1, min, max)) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Unable to open receive socket 1.");
            return false;
        }
        if (!OpenSingle(&s2, &a2, min, max)) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Unable to open receive socket 2.");
            KelSocketDestruct(&s1);
            return false;
        }
        KelSocketAddress b1, b2;
        // The ports are read back only for the log line, since a socket without a fixed port may
        // have landed anywhere in the range.
        KelSocketGetLocalAddr(&s1, &b1);
        KelSocketGetLocalAddr(&s2, &b2);
        KEL_LOG_DEBUG(kelTransportLogCategory, "Selected port pair: {%u, %u}", static_cast<unsigned>(b1.port),
                      static_cast<unsigned>(b2.port));
    } else {
        SearchResult r = SearchPair(&s1, &s2, a1, &a2, min, max);
        // Only an exhausted search over the full range gets a second chance. In the narrower range
        // OpenAttempt draws the first port itself instead of leaving it to the system.
        if (r == exhausted && min == 0 && max == 65535) {
            r = SearchPair(&s1, &s2, a1, &a2, fallbackMin, fallbackMax);
        }
        if (r == exhausted) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Unable to assign local port pair.");
        }
        if (r != found) {
            return false;
        }
    }
    KelUdpTransportSocket *r1 = MakeSocket(t, &s1, engine);
    if (r1 == nullptr) {
        // MakeSocket has already closed s1, so only s2 is left to close.
        KelSocketDestruct(&s2);
        return false;
    }
    KelUdpTransportSocket *r2 = MakeSocket(t, &s2, engine);
    if (r2 == nullptr) {
        // The first socket is a full record by now, so it goes through DestroySocket, which also
        // corrects the engine's socket count. MakeSocket has closed s2.
        transport->plugIn->DestroySocket(transport, &r1->base);
        return false;
    }
    *first = &r1->base;
    *second = &r2->base;
    return true;
}

// Does not take the listener off the engine; that is Stop's part, so a started socket is stopped
// first. The listener refers to the socket and is destructed before it, and the record is freed
// last.
void DestroySocket(KelTransport *transport, KelTransportSocket *socket) {
    KelUdpTransport *t = TransportOf(transport);
    KelUdpTransportSocket *s = SocketOf(socket);
    s->engine->sockets.fetch_sub(1, std::memory_order_relaxed);
    KelSocketListenerDestruct(&s->listener);
    KelSocketDestruct(&s->socket);
    KelAllocatorDeallocate(t->allocator, s, sizeof *s);
}

KelBool ConstructDefaultAddress(KelTransport *, KelTransportAddress *a) {
    return KelTransportAddressConstructAnyPort_(a);
}

KelBool ConstructAddressFromSocketAddress(KelTransport *, KelTransportAddress *a, const KelSocketAddress *sa) {
    return KelTransportAddressConstructAnyPortAt_(a, sa);
}

// The length argument is not used; only the text pointer is passed on, with the transport's
// allocator.
KelBool ConstructAddressFromString(KelTransport *transport, KelTransportAddress *a, const char *text, KelSizeT) {
    return KelTransportAddressConstructAnyPortAtHost_(a, text, TransportOf(transport)->allocator);
}

// The entries are matched by position, so their order must follow the members of
// KelTransportPlugIn. The same holds for the socket and connection tables below.
const KelTransportPlugIn udpTransportPlugIn = {
    CreateSocket, CreateSocketPair, DestroySocket, ConstructDefaultAddress, ConstructAddressFromSocketAddress,
    ConstructAddressFromString, nullptr, nullptr, nullptr, "UDP", false, true, true,
};

KelBool Start(KelTransportSocket *socket, KelTransportReceiver *receiver) {
    KelUdpTransportSocket *s = SocketOf(socket);
    // Set before the listener is added, because the engine may call Readable right away and
    // datagrams arriving without a receiver are dropped.
    s->receiver = receiver;
    return KelSocketEngineAddListener(s->engine->engine, &s->listener);
}

void Stop(KelTransportSocket *socket) {
    KelUdpTransportSocket *s = SocketOf(socket);
    // The reverse of Start: the listener leaves the engine first, and only then is the receiver
    // cleared.
    KelSocketEngineRemoveListener(s->engine->engine, &s->listener);
    s->receiver = nullptr;
}

extern const KelTransportConnectionPlugIn udpConnectionPlugIn;

// Nothing is sent and no peer has to answer: the connection is a record holding the remote address
// and the socket to send from, so it counts as connected at once. Status is CLOSED on both failing
// returns. Many connections can share one socket.
KelTransportConnection *CreateConnection(KelTransportSocket *socket, const KelTransportAddress *remote, void *,
                                         KelConnectionStatus *status) {
    KelUdpTransportSocket *s = SocketOf(socket);
    *status = KEL_CONNECTIONSTATUS_CLOSED;
    const KelSocketAddress *sa = KelTransportAddressGetAddress(remote);
    if (sa == nullptr) {
        return nullptr;
    }
    auto *c = static_cast<KelUdpTransportConnection *>(
        KelAllocatorAllocate(s->transport->allocator, sizeof(KelUdpTransportConnection)));
    if (c == nullptr) {
        return nullptr;
    }
    KelTransportConnectionConstructBase(&c->base, &udpConnectionPlugIn);
    KelSocketAddressConstructCopy(&c->remote, sa);
    c->socket = s;
    *status = KEL_CONNECTIONSTATUS_CONNECTED;
    return &c->base;
}

// The allocator is reached through the socket, so the socket must still exist. The size has to
// match the one used in CreateConnection.
void DestroyConnection(KelTransportSocket *socket, KelTransportConnection *connection) {
    KelAllocatorDeallocate(SocketOf(socket)->transport->allocator, connection, sizeof(KelUdpTransportConnection));
}

// Asks the socket rather than remembering the requested address, so a port picked at random or by
// the system is reported as it really is.
KelBool LocalAddressOf(KelUdpTransportSocket *s, KelTransportAddress *address) {
    KelSocketAddress sa;
    if (KelSocketGetLocalAddr(&s->socket, &sa) != KEL_SOCKET_STATUS_OK) {
        return false;
    }
    return KelTransportAddressConstructFromSocketAddress(address, &s->transport->base, &sa) != nullptr;
}

KelBool SocketGetLocalAddress(KelTransportSocket *socket, KelTransportAddress *address) {
    return LocalAddressOf(SocketOf(socket), address);
}
// This and the following accessors reduce the socket's status to true or false; the reason for a
// failure is not passed on or logged.
KelBool GetSendBufferSize(KelTransportSocket *s, KelInt *size) {
    return KelSocketGetSendBufferSize(&SocketOf(s)->socket, size) == KEL_SOCKET_STATUS_OK;
}
KelBool SetSendBufferSize(KelTransportSocket *s, KelInt size) {
    return KelSocketSetSendBufferSize(&SocketOf(s)->socket, size) == KEL_SOCKET_STATUS_OK;
}
KelBool GetRecvBufferSize(KelTransportSocket *s, KelInt *size) {
    return KelSocketGetReceiveBufferSize(&SocketOf(s)->socket, size) == KEL_SOCKET_STATUS_OK;
}
KelBool SetRecvBufferSize(KelTransportSocket *s, KelInt size) {
    return KelSocketSetReceiveBufferSize(&SocketOf(s)->socket, size) == KEL_SOCKET_STATUS_OK;
}
KelBool GetPrecedence(KelTransportSocket *s, KelInt *precedence) {
    return KelSocketGetPrecedence(&SocketOf(s)->socket, precedence) == KEL_SOCKET_STATUS_OK;
}
KelBool SetPrecedence(KelTransportSocket *s, KelInt precedence) {
    return KelSocketSetPrecedence(&SocketOf(s)->socket, precedence) == KEL_SOCKET_STATUS_OK;
}

const KelTransportSocketPlugIn udpSocketPlugIn = {
    Start,         Stop,          CreateConnection, DestroyConnection, SocketGetLocalAddress, GetSendBufferSize,
    SetSendBufferSize, GetRecvBufferSize, SetRecvBufferSize, GetPrecedence, SetPrecedence, nullptr,
};

void LogSendError(KelUdpTransportConnection *c, KelSocketStatus status) {
    KEL_LOG_ERROR(kelTransportLogCategory, "Error writing to UDP socket %d: %s (%d)",
                  KelSocketGetHandle(&c->socket->socket), KelSocketStatusToStr(status), static_cast<int>(status));
}

KelBool Send(KelTransportConnection *connection, const void *data, KelSizeT length) {
    KelUdpTransportConnection *c = ConnectionOf(connection);
    KelSizeT sent = 0;
    // The socket is nonblocking and there is no queue or retry here: a status of would-block
    // counts as a failure like any other, and the datagram is left to the caller.
    KelSocketStatus status = KelSocketSendTo(&c->socket->socket, data, length, 0, &sent, &c->remote);
    if (status != KEL_SOCKET_STATUS_OK) {
        LogSendError(c, status);
        return false;
    }
    return true;
}

KelBool SendMsg(KelTransportConnection *connection, const KelBufferDescriptor *buffers, KelSizeT count) {
    KelUdpTransportConnection *c = ConnectionOf(connection);
    KelSizeT sent = 0;
    // All the buffers go to the socket in one call. Sending them one by one through Send would
    // make a separate datagram of each.
    KelSocketStatus status = KelSocketSendMsg(&c->socket->socket, buffers, count, 0, &sent, &c->remote);
    if (status != KEL_SOCKET_STATUS_OK) {
        LogSendError(c, status);
        return false;
    }
    return true;
}

// A connection has no address of its own; all connections on a socket report that socket's
// address.
KelBool ConnectionGetLocalAddress(KelTransportConnection *c, KelTransportAddress *address) {
    return LocalAddressOf(ConnectionOf(c)->socket, address);
}

KelBool GetRemoteAddress(KelTransportConnection *connection, KelTransportAddress *address) {
    KelUdpTransportConnection *c = ConnectionOf(connection);
    return KelTransportAddressConstructFromSocketAddress(address, &c->socket->transport->base, &c->remote) != nullptr;
}

KelSizeT GetRemoteAddressStr(KelTransportConnection *c, char *buffer, KelSizeT size) {
    return KelSocketAddressAsStr(&ConnectionOf(c)->remote, buffer, size);
}

const KelTransportConnectionPlugIn udpConnectionPlugIn = {
    nullptr, nullptr, Send,    SendMsg, ConnectionGetLocalAddress, GetRemoteAddress, GetRemoteAddressStr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,                   nullptr,          nullptr,
};

}  // namespace

KelUint32 KelUdpTransportSelectEngine_(KelUdpTransport *t) {
    // With one engine there is nothing to compare, so the clock and the decay are skipped.
    if (t->engineCount == 1) {
        return 0;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    for (KelUint32 i = 0; i < t->engineCount; ++i) {
        KelUdpTransportEngine *e = &t->engines[i];
        // Readable decays only engines that receive something. Bringing them all to the same
        // moment here keeps an idle engine from being judged by old traffic.
        Decay(e, now);
        KEL_LOG_DEBUG(kelTransportLogCategory, "UDP Engine %u: Sockets: %3d. Packets: %5u. Bytes: %7u.", i,
                      e->sockets.load(std::memory_order_relaxed), e->packets.load(std::memory_order_relaxed),
                      e->bytes.load(std::memory_order_relaxed));
    }
    KelUint32 best = 0;
    for (KelUint32 i = 1; i < t->engineCount; ++i) {
        const KelUint32 eb = t->engines[i].bytes.load(std::memory_order_relaxed);
        const KelUint32 bb = t->engines[best].bytes.load(std::memory_order_relaxed);
        // Fewest recent bytes wins, then fewest sockets, then the lower index. With bytes 900,
        // 400, 400 and sockets 3, 5, 2, best goes from 0 to 1 and then to 2. While no traffic has
        // arrived all the bytes are equal, so the socket count spreads new sockets over the
        // engines.
        if (eb < bb || (eb == bb && t->engines[i].sockets.load(std::memory_order_relaxed) <
                                        t->engines[best].sockets.load(std::memory_order_relaxed))) {
            best = i;
        }
    }
    KEL_LOG_DEBUG(kelTransportLogCategory, "Selected UDP engine %d", static_cast<int>(best));
    return best;
}

KelUdpTransport *KelUdpTransportConstructEx(KelUdpTransport *t, KelSocketEngine *const *engines, KelUint32 count,
                                            KelAllocator *allocator) {
    if (count == 0) {
        return nullptr;
    }
    KelTransportConstructBase(&t->base, &udpTransportPlugIn);
    t->engines = static_cast<KelUdpTransportEngine *>(
        KelAllocatorAllocateArray_(allocator, count, sizeof(KelUdpTransportEngine)));
    if (t->engines == nullptr) {
        return nullptr;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    for (KelUint32 i = 0; i < count; ++i) {
        // The array is raw memory, so placement new is needed to start the life of each record and
        // its atomics before they are stored to.
        KelUdpTransportEngine *e = new (&t->engines[i]) KelUdpTransportEngine;
        e->engine = engines[i];
        e->sockets.store(0);
        e->packets.store(0);
        e->bytes.store(0);
        // Starting from now means the first decay measures the time since construction.
        e->lastDecay.store(now);
    }
    // Count and allocator are set only on success, so a transport whose construction returned null
    // must not be destructed.
    t->engineCount = count;
    t->allocator = allocator;
    return t;
}

KelUdpTransport *KelUdpTransportConstruct(KelUdpTransport *t, KelSocketEngine *engine, KelAllocator *allocator) {
    // The address of the parameter is enough, since the engine pointer is copied into the array
    // before the call returns.
    return KelUdpTransportConstructEx(t, &engine, 1, allocator);
}

// Frees only the array; the socket engines it points to are not touched. The records need no
// destructor calls, as they hold just pointers, atomics and bytes.
void KelUdpTransportDestruct(KelUdpTransport *t) {
    KelAllocatorDeallocate(t->allocator, t->engines, t->engineCount * sizeof(KelUdpTransportEngine));
}

// Tells the type by the CreateSocket function, which is local to this source file, so a transport
// with its own CreateSocket is not taken for this one even if the rest of its table matches.
KelBool KelTransportIsKelUdp_(const KelTransport *t) { return t->plugIn->CreateSocket == CreateSocket; }
