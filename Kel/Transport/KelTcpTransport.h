// KelTcpTransport: the transport tables over TCP sockets watched by one or
// more socket engines. Reliable, not connectionless, not framed: connections
// deliver a byte stream through ProcessData with complete false, in pieces of
// at most 1,024 bytes (one receive takes up to 64 KiB from the socket and
// hands it on piece by piece), and users cut the stream with a stream framer.
//
// Each socket and connection goes to the least-loaded engine (decaying
// receive statistics that halve every 5 seconds). Writes never block: each
// connection queues them in an asynchronous sender. A connection that its
// owner destroys while the peer has not closed yet, or while data still
// drains, is parked so that the close stays graceful; parked connections
// still incomplete 10 seconds after their destruction are freed at the next
// accept or outgoing connect of the transport, or when it is destroyed; at
// most kelTcpMaxParked wait at once, and a connection destroyed beyond them
// is closed at once.
// When accepting fails for want of descriptors, the listening socket stops
// accepting (logged once) until a connection of the transport is freed or a
// second has passed, and parked connections give their descriptors back at
// once; meanwhile destroyed connections are closed without parking.
// Listening ports are drawn at random within the address's port range, with
// a bounded sequential search after a clash. Registry name "TCP".
//
// Locks: a connection's mutex (recursive) guards its status, state, wait
// flags and callback count; the transport's mutex guards the parked list and
// is taken inside a connection's mutex, never the other way round. A
// destroying thread waits for a callback of the connection running on the
// engine thread; destruction from within the connection's own callback never
// waits and completes when that callback returns.
#ifndef KEL_TRANSPORT_KELTCPTRANSPORT_H
#define KEL_TRANSPORT_KELTCPTRANSPORT_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelAsyncSender.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelTypes.h"

// Destroyed connections that wait for their peer's close at most at once.
inline constexpr KelSizeT kelTcpMaxParked = 64;

KEL_LIST_INSTANCE(KelVoidPtr);

// Load statistics of one engine. They only steer the choice of engine, so
// threads update them without a lock (relaxed atomics); a decay racing with
// an update may lose a little precision, nothing else.
struct KelTcpTransportEngine {
    KelSocketEngine *engine;
    std::atomic<KelInt32> listeners;    // transport sockets placed on the engine
    std::atomic<KelInt32> connections;  // live connections placed on it
    std::atomic<KelUint32> packets;     // reads delivered (decaying)
    std::atomic<KelUint32> bytes;       // bytes delivered (decaying)
    std::atomic<KelTime> lastDecay;     // monotonic
};

struct KelTcpTransport {
    KelTransport base;  // the TCP transport table
    KelTcpTransportEngine *engines;
    KelUint32 engineCount;
    KelMutex mutex;              // recursive; guards the parked list
    KelList_KelVoidPtr parked;   // KelTcpConnection *, oldest first
    KelBool reuseAddress;
    KelAllocator *allocator;
    // Out of descriptors: listening sockets that stopped accepting, and the
    // connections closed so far (a freed descriptor lets them try again).
    std::atomic<KelUint32> acceptsPaused;
    std::atomic<KelUint64> descriptorsFreed;
    // A descriptor held in reserve (of /dev/null; -1 when none could be had):
    // out of descriptors, a listening socket lets it go to take the waiting
    // connection out of the backlog, then serves that connection when the
    // reserve can be had again and refuses (closes) it at once otherwise, so
    // a peer never waits in the backlog for a descriptor.
    std::atomic<int> reserve;
    // Set when an accept ran out of descriptors, cleared by the next accept
    // that did not: meanwhile destroyed connections are closed at once
    // instead of waiting for their peer's close.
    std::atomic<bool> descriptorsShort;
};

struct KelTcpTransportSocket {
    KelTransportSocket base;        // the TCP socket table
    KelSocketAddress localAddress;  // port 0: outgoing connections bind to its IP
    KelSocket listening;
    KelSocketListener listener;
    KelTransportReceiver *receiver;  // null before Start and after Stop
    KelTcpTransportEngine *engine;
    KelTcpTransport *transport;
    KelInt precedence;  // for new connections; -1 none
    KelBool activeOnly; // no listening socket
    KelBool hasLocalAddress;
    // Engine thread only. While paused the accept condition is not watched;
    // every engine cycle checks whether a descriptor was freed since the
    // pause (or a second has passed) and watches it again.
    KelBool acceptPaused;
    KelBool acceptFailureLogged;  // since the last accept that succeeded
    KelTime acceptPausedAt;       // monotonic
    KelUint64 acceptPauseFrees;   // descriptorsFreed when the pause began
};

enum KelTcpConnectionState : KelUint32 {
    KEL_TCPCONNECTIONSTATE_ACTIVE = 0,      // live: callbacks may run
    KEL_TCPCONNECTIONSTATE_DESTROYING = 1,  // being destroyed by its owner
    KEL_TCPCONNECTIONSTATE_DESTROYED = 2,   // parked
    KEL_TCPCONNECTIONSTATE_DEFERRED = 3,    // destroyed inside its own callback
    KEL_TCPCONNECTIONSTATE_EXPIRED = 4,     // taken from the parked list, freed at once
};

// The four events after which a destroyed connection is freed.
enum : KelUint32 {
    KEL_TCPWAIT_SENDER_CLOSED = 1,
    KEL_TCPWAIT_EOF = 2,
    KEL_TCPWAIT_DESTROYED = 4,
    KEL_TCPWAIT_CONNECTED = 8,
    KEL_TCPWAIT_ALL = 15,
};

struct KelTcpConnection {
    KelTransportConnection base;  // the TCP connection table
    KelSocketAddress remote;
    KelSocket socket;
    KelMutex mutex;  // recursive; guards status, state, wait flags, callback count
    KelSocketListener listener;
    KelAsyncSender sender;
    KelSemaphore callbackSemaphore;  // held while callbacks run
    KelInt32 callbacksRunning;
    KelThreadId callbackThread;
    KelBool callbackThreadKnown;
    KelConnectionStatus status;
    KelTcpConnectionState state;
    KelUint32 waitFlags;
    KelTime destructionTime;
    KelList_KelVoidPtrIterator parkedNode;
    KelBool expired;       // guarded by the transport's mutex
    KelTcpConnection *nextExpired;
    void *userData;
    KelTransportReceiver *receiver;
    KelTcpTransportEngine *engine;
    KelTcpTransport *transport;
};

// count 0 fails. Null when the engine array or the mutex cannot be made.
KelTcpTransport *KelTcpTransportConstructEx(KelTcpTransport *transport, KelSocketEngine *const *engines,
                                            KelUint32 count, KelAllocator *allocator);
KelTcpTransport *KelTcpTransportConstruct(KelTcpTransport *transport, KelSocketEngine *engine,
                                          KelAllocator *allocator);
// Frees every parked connection at once. Sockets must be destroyed before.
void KelTcpTransportDestruct(KelTcpTransport *transport);
inline KelTransport *KelTcpTransportGetTransport(KelTcpTransport *transport) { return &transport->base; }
// Listening sockets that name their own port ask for address reuse.
void KelTcpTransportSetReuseAddr(KelTcpTransport *transport, KelBool reuse);

// Parked connections (for tests and statistics).
KelSizeT KelTcpTransportGetParkedCount_(KelTcpTransport *transport);
// The index of the engine the next socket or connection would go to.
KelUint32 KelTcpTransportSelectEngine_(KelTcpTransport *transport);
// Decays an engine's statistics to time now: they halve every 5 seconds.
void KelTcpTransportEngineDecay_(KelTcpTransportEngine *engine, KelTime now);

#endif
