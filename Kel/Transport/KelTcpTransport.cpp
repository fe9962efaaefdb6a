/*
 * Carries byte streams over TCP behind tables of transport, socket and connection functions.
 * Engines call a connection's listener when a connect completes or data arrives; the data goes to
 * the receiver in chunks, under a guard that orders callbacks against destruction. A destroyed
 * connection is parked until its wait flags show that connecting, sending and receiving are over,
 * or until it expires. Code that needs both mutexes takes the connection's before the transport's.
 * When descriptors run out, a reserve descriptor and a pause in accepting keep the listening side
 * from spinning.
 */
#include "Kel/Transport/KelTcpTransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT readChunk = 1024;
// Times are in nanoseconds: traffic counters halve every 5 s, and a parked connection may wait 10
// s for its peer.
constexpr KelTime decayPeriod = 5000000000LL;
constexpr KelTime parkedLifetime = 10000000000LL;
// A listening socket out of descriptors tries again after this long even
// when none of the transport's own connections was freed.
constexpr KelTime acceptRetryInterval = 1000000000LL;
// After the random first port, at most this many neighbours are tried, which bounds the time a
// crowded port range can cost.
constexpr KelUint32 maxSequentialPorts = 64;

// These casts turn the base pointers given to callers, such as &s->base and &c->base, back into
// the full records. They hold only as long as base stays the first member of each record.
KelTcpTransport *TransportOf(KelTransport *t) { return reinterpret_cast<KelTcpTransport *>(t); }
KelTcpTransportSocket *SocketOf(KelTransportSocket *s) { return reinterpret_cast<KelTcpTransportSocket *>(s); }
KelTcpConnection *ConnectionOf(KelTransportConnection *c) { return reinterpret_cast<KelTcpConnection *>(c); }

// Under the connection's mutex; an atomic store, since the reading of chunks
// asks for the state between them without the mutex (StillActive).
void SetState(KelTcpConnection *c, KelTcpConnectionState state) {
    __atomic_store_n(&c->state, state, __ATOMIC_RELEASE);
}

// ---- engines ----

KelTcpTransportEngine *PickEngine(KelTcpTransport *t) {
    return &t->engines[KelTcpTransportSelectEngine_(t)];
}

// ---- transport table ----

KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local);
void DestroySocket(KelTransport *transport, KelTransportSocket *socket);
// Declared ahead of its definition because CreateSocket needs its address, while the table itself
// can only be filled once the functions it lists are known.
extern const KelTransportSocketPlugIn tcpSocketPlugIn;

KelBool ConstructDefaultAddress(KelTransport *, KelTransportAddress *a) {
    return KelTransportAddressConstructAnyPort_(a);
}

KelBool ConstructAddressFromSocketAddress(KelTransport *, KelTransportAddress *a, const KelSocketAddress *sa) {
    return KelTransportAddressConstructAnyPortAt_(a, sa);
}

KelBool ConstructAddressFromString(KelTransport *transport, KelTransportAddress *a, const char *text, KelSizeT) {
    return KelTransportAddressConstructAnyPortAtHost_(a, text, TransportOf(transport)->allocator);
}

// The entries are positional, here and in the two tables further down: a new or moved field in the
// table type shifts every later entry.
const KelTransportPlugIn tcpTransportPlugIn = {
    CreateSocket,
    nullptr,
    DestroySocket,
    ConstructDefaultAddress,
    ConstructAddressFromSocketAddress,
    ConstructAddressFromString,
    nullptr,
    nullptr,
    nullptr,
    "TCP",
    true,
    false,
    false,
};

// ---- the reserve descriptor ----

// Takes a descriptor for the reserve unless one is held; true when one is.
bool RefillReserve(KelTcpTransport *t) {
    if (t->reserve.load() >= 0) {
        return true;
    }
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int none = -1;
    // Swaps only if the reserve is still -1. Two threads may both have opened a descriptor by now;
    // the loser closes its own, so one is kept and none leaks.
    if (!t->reserve.compare_exchange_strong(none, fd)) {
        close(fd);  // another thread refilled it meanwhile
    }
    return true;
}

// Gives the reserve's descriptor back to the system; false when none was held.
bool ReleaseReserve(KelTcpTransport *t) {
    // The exchange takes the descriptor out and marks the reserve empty in one step, so two
    // threads cannot close the same number.
    const int fd = t->reserve.exchange(-1);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// ---- connections ----

void FreeConnection(KelTcpConnection *c) {
    // Kept in a local because the reserve and the counters below are still needed after the
    // connection's memory has gone back.
    KelTcpTransport *t = c->transport;
    c->engine->connections.fetch_sub(1, std::memory_order_relaxed);
    // The sender must not report back into a connection being freed, and
    // the listener leaves its engine (waiting for a callback running on
    // another thread) before anything it may touch goes away.
    KelMutexLock(&c->sender.mutex);
    c->sender.closeCallback = nullptr;
    KelMutexUnlock(&c->sender.mutex);
    KelAsyncSenderCloseNow(&c->sender);
    KelSocketListenerDestruct(&c->listener);
    KelAsyncSenderDestruct(&c->sender);
    KelSemaphoreDestruct_(&c->callbackSemaphore);
    KelMutexDestruct(&c->mutex);
    KelSocketDestruct(&c->socket);
    KelAllocatorDeallocate(t->allocator, c, sizeof *c);
    // The socket is closed by now, so its number can fill an empty reserve before anything else
    // here asks for one. The count is raised before the engines are woken: a paused socket
    // compares it with its snapshot, and a wake-up ahead of the count could find nothing changed.
    RefillReserve(t);
    t->descriptorsFreed.fetch_add(1);
    if (t->acceptsPaused.load() != 0) {
        for (KelUint32 i = 0; i < t->engineCount; ++i) {
            KelSocketEngineUserWakeup(t->engines[i].engine);  // a cycle lets paused sockets accept again
        }
    }
}

// Appends a destroyed connection to the parked list; called under its
// mutex. False when the list cannot grow: the caller frees it at once.
bool Park(KelTcpConnection *c) {
    KelTcpTransport *t = c->transport;
    if (t->acceptsPaused.load() != 0 || t->descriptorsShort.load()) {
        SetState(c, KEL_TCPCONNECTIONSTATE_EXPIRED);  // its descriptor is needed more than a graceful close
        return false;
    }
    // State and time are set before the connection enters the list, because ExpireParked asserts
    // the state of what it finds there and reads the time.
    SetState(c, KEL_TCPCONNECTIONSTATE_DESTROYED);
    c->destructionTime = KelTimeGetCurrentMonotonicTime();
    void *p = c;
    KelMutexLock(&t->mutex);
    if (KelListSize(&t->parked) >= kelTcpMaxParked) {
        // Peers that never close must not hold the process's descriptors:
        // past the bound a destroyed connection closes at once.
        KelMutexUnlock(&t->mutex);
        SetState(c, KEL_TCPCONNECTIONSTATE_EXPIRED);
        return false;
    }
    // The node is remembered so that RecordEvent can take the connection out of the list without
    // searching for it.
    c->parkedNode = KelListInsert(&t->parked, KelListEnd(&t->parked), &p);
    bool ok = !KelListIteratorIsExceptional(c->parkedNode);
    KelMutexUnlock(&t->mutex);
    if (!ok) {
        KEL_LOG_ERROR(kelTransportLogCategory, "TCP connection %p: cannot park, closing at once", static_cast<void *>(c));
        SetState(c, KEL_TCPCONNECTIONSTATE_EXPIRED);
    }
    return ok;
}

// Frees parked connections destroyed 10 s ago or more; all of them with all.
void ExpireParked(KelTcpTransport *t, bool all) {
    // No timer drives this: accepting and connecting call it in passing, so a parked connection
    // may outlive its 10 s while the transport is idle.
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelTcpConnection *expired = nullptr;
    KelTcpConnection **tail = &expired;
    KelMutexLock(&t->mutex);
    while (!KelListEmpty(&t->parked)) {
        auto it = KelListBegin(&t->parked);
        auto *c = static_cast<KelTcpConnection *>(*KelListIteratorContentOf(it));
        KEL_ASSERT(c->state == KEL_TCPCONNECTIONSTATE_DESTROYED);
        // Connections are appended as they are parked, so the front is the oldest and the first
        // one that is too young ends the scan. With now at 25 s the limit is 15 s: a connection
        // destroyed at 14 s goes, one destroyed at 16 s stays.
        if (!all && c->destructionTime > now - parkedLifetime) {
            break;
        }
        // Set under the transport's mutex together with the removal from the list. A RecordEvent
        // that comes in between sees it and neither erases the node a second time nor frees the
        // connection, which now belongs to this function.
        c->expired = true;
        c->nextExpired = nullptr;
        *tail = c;
        tail = &c->nextExpired;
        KelListErase(&t->parked, it);
    }
    KelMutexUnlock(&t->mutex);
    // The second pass runs without the transport's mutex. It locks each connection's mutex, and
    // RecordEvent and Park take the transport's while holding that one, so doing both here the
    // other way round could deadlock.
    while (expired != nullptr) {
        KelTcpConnection *c = expired;
        // Read before the connection is freed, since the link lives inside it.
        expired = c->nextExpired;
        KelMutexLock(&c->mutex);
        if (!all) {
            char text[128];
            KelSocketAddressAsStr(&c->remote, text, sizeof text);
            KEL_LOG_WARNING(kelTransportLogCategory, "Graceful shutdown with %s failed. %s. Closing connection %p.", text,
                            (c->waitFlags & KEL_TCPWAIT_SENDER_CLOSED) != 0 ? "Remote end left open" : "Send blocked",
                            static_cast<void *>(c));
        }
        SetState(c, KEL_TCPCONNECTIONSTATE_EXPIRED);
        KelMutexUnlock(&c->mutex);
        FreeConnection(c);
    }
}

// Records one of the events 1, 2 and 8; frees a parked connection that now
// has all four.
void RecordEvent(KelTcpConnection *c, KelUint32 event) {
    bool freeNow = false;
    KelMutexLock(&c->mutex);
    // An event counts once. A repeated one returns here, so it cannot set off a second removal
    // from the parked list.
    if ((c->waitFlags & event) != 0) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    c->waitFlags |= event;
    if (event == KEL_TCPWAIT_SENDER_CLOSED) {
        c->status = KEL_CONNECTIONSTATUS_CLOSED;
    }
    KelTcpTransport *t = c->transport;
    // Both conditions are needed: a connection whose flags are complete but which is not parked is
    // left to GuardLeave or DestroyConnection, which look at the flags themselves. When this one
    // is to be freed, the transport's mutex stays locked past the end of this block.
    if (c->waitFlags == KEL_TCPWAIT_ALL && c->state == KEL_TCPCONNECTIONSTATE_DESTROYED) {
        KelMutexLock(&t->mutex);
        if (!c->expired) {
            KelListErase(&t->parked, c->parkedNode);
            freeNow = true;
        } else {
            KelMutexUnlock(&t->mutex);
        }
    }
    // Unlocked before the free, because FreeConnection destroys this mutex.
    KelMutexUnlock(&c->mutex);
    if (freeNow) {
        // Still under the transport's mutex, so that a transport being
        // destroyed meanwhile waits until this connection is gone.
        FreeConnection(c);
        KelMutexUnlock(&t->mutex);
    }
}

// Entering a guarded callback: only while the connection is live.
bool GuardEnter(KelTcpConnection *c) {
    KelMutexLock(&c->mutex);
    if (c->state != KEL_TCPCONNECTIONSTATE_ACTIVE) {
        KelMutexUnlock(&c->mutex);
        return false;
    }
    // Taken with the connection's mutex held, yet it does not wait: a destroying thread takes the
    // semaphore only after it has moved the state away from ACTIVE, and the last callback to leave
    // has given it back under this mutex. Only the outermost of nested callbacks takes it.
    if (c->callbacksRunning++ == 0) {
        KelSemaphoreAcquire_(&c->callbackSemaphore);
    }
    // Recorded at the first callback and kept from then on. DestroyConnection uses it to tell a
    // call from inside a callback, which must not wait for itself, from one on another thread.
    if (!c->callbackThreadKnown) {
        c->callbackThread = KelThreadIdGetCurrent();
        c->callbackThreadKnown = true;
    }
    KelMutexUnlock(&c->mutex);
    return true;
}

// Leaving a guarded callback; finishes a destruction deferred inside it.
// True when the connection was freed.
bool GuardLeave(KelTcpConnection *c) {
    bool freeNow = false;
    KelMutexLock(&c->mutex);
    if (--c->callbacksRunning == 0) {
        // In state DEFERRED the destroy call came from inside the callback and has already
        // returned, so nobody waits for the semaphore and the rest of the destruction happens
        // here. In state DESTROYING another thread may be waiting, and the release lets it go on.
        if (c->state != KEL_TCPCONNECTIONSTATE_DEFERRED) {
            KelSemaphoreRelease_(&c->callbackSemaphore);
        } else if (c->waitFlags == KEL_TCPWAIT_ALL || !Park(c)) {
            freeNow = true;
        }
    }
    KelMutexUnlock(&c->mutex);
    if (freeNow) {
        FreeConnection(c);
    }
    return freeNow;
}

// `chunks` reads that took `bytes` together.
void UpdateStatistics(KelTcpTransportEngine *e, KelSizeT bytes, KelSizeT chunks) {
    // Decayed before adding, so that the new traffic counts in full and only the older traffic is
    // halved.
    KelTcpTransportEngineDecay_(e, KelTimeGetCurrentMonotonicTime());
    e->packets.fetch_add(static_cast<KelUint32>(chunks), std::memory_order_relaxed);
    e->bytes.fetch_add(static_cast<KelUint32>(bytes), std::memory_order_relaxed);
}

// Reads at most this many chunks per notification before the engine serves
// other sockets.
constexpr KelSizeT readsPerNotification = 64;
// Bytes taken from the socket by one receive: a burst costs one kernel entry
// per block, and each chunk of the block, at most readChunk bytes, is still
// handed on by itself.
constexpr KelSizeT readBlock = 64 * 1024;
static_assert(readBlock % readChunk == 0 && (readsPerNotification * readChunk) % readBlock == 0,
              "a block is whole chunks, a notification whole blocks");

// The peer's end of the stream, or a failed receive.
void StreamEnded(KelTcpConnection *c, KelSocketStatus status) {
    KEL_LOG_INFO(kelTransportLogCategory, "TCP connection %p: Connection closed: %s", static_cast<void *>(c),
                 KelSocketStatusToStr(status));
    // The end of a stream stays readable, so with the callback left in place the engine would
    // report it again and again.
    KelSocketListenerSetCallback(&c->listener, KEL_SOCKET_CONDITION_READABLE, nullptr, nullptr);
    if (GuardEnter(c)) {
        if (c->receiver != nullptr) {
            KelTransportReceiverConnectionClosed(c->receiver, &c->base, c->userData);
        }
        // The receiver may have destroyed the connection from inside its callback. If it could not
        // be parked it is freed by now and must not be touched; if it was parked, the event
        // recorded below may be the last one it waits for.
        if (GuardLeave(c)) {
            return;
        }
    }
    RecordEvent(c, KEL_TCPWAIT_EOF);
}

// Whether the connection still takes callbacks; asked between the chunks of
// one guarded run, so that a destruction begun meanwhile (from the callback
// itself or from another thread waiting for it) stops the run.
// The state is read here without the mutex: once per chunk, the lock and
// unlock cost more than handing a chunk of 1,024 bytes on.
bool StillActive(KelTcpConnection *c) {
    return __atomic_load_n(&c->state, __ATOMIC_ACQUIRE) == KEL_TCPCONNECTIONSTATE_ACTIVE;
}

void Readable(KelSocketListener *, void *userData) {
    auto *c = static_cast<KelTcpConnection *>(userData);
    // Copied out first, because the statistics are updated after GuardLeave, which may have freed
    // the connection.
    KelTcpTransportEngine *engine = c->engine;
    // With 64 chunks of 1,024 bytes and a block of 65,536 bytes this comes to one round per
    // notification; raising readsPerNotification to 128 would make it two.
    for (KelSizeT block = 0; block < readsPerNotification * readChunk / readBlock; ++block) {
        KelUint8 buffer[readBlock];
        KelSizeT bytes = 0;
        const KelSocketStatus status = KelSocketRecv(&c->socket, buffer, sizeof buffer, 0, &bytes);
        if (status == KEL_SOCKET_STATUS_WOULD_BLOCK) {
            return;  // a readiness that did not hold, or all read: neither data nor an end
        }
        if (status != KEL_SOCKET_STATUS_OK || bytes == 0) {
            StreamEnded(c, status);
            return;
        }
        // One guarded run hands on every chunk of the block, each by itself.
        const KelSizeT chunks = (bytes + readChunk - 1) / readChunk;
        // A destroyed connection is refused here, but its data has been read all the same.
        // Dropping that data is what lets a parked connection reach the end of the stream and be
        // freed before it expires.
        bool live = GuardEnter(c);
        bool freed = false;
        if (live) {
            // For 2,500 bytes the rounding up above gives 3 chunks, and this loop hands on 1,024,
            // 1,024 and 452 bytes. The first chunk needs no further check, since GuardEnter has
            // just seen the connection active.
            for (KelSizeT offset = 0; offset < bytes; offset += readChunk) {
                if (offset != 0 && !StillActive(c)) {
                    live = false;
                    break;
                }
                if (c->receiver != nullptr) {
                    const KelSizeT size = bytes - offset < readChunk ? bytes - offset : readChunk;
                    KelTransportReceiverProcessData(c->receiver, &c->base, c->userData, buffer + offset, size, false,
                                                    nullptr);
                }
            }
            freed = GuardLeave(c);
        }
        UpdateStatistics(engine, bytes, chunks);
        if (freed) {
            return;  // gone
        }
        if (!live || bytes < sizeof buffer) {
            // Nothing more waiting, or destroyed: then keep reading towards
            // the end of the stream, one block per notification.
            return;
        }
    }
}

void SenderClosed(KelAsyncSender *sender, KelSocketStatus status) {
    auto *c = static_cast<KelTcpConnection *>(KelAsyncSenderGetUserData(sender));
    KEL_LOG_INFO(kelTransportLogCategory, "TCP connection %p: Async sender closed: %s", static_cast<void *>(c),
                 KelSocketStatusToStr(status));
    // Closes only the sending direction: the peer sees the end of our stream while its own data
    // can still arrive, and the connection waits for the peer's end as a separate event.
    KelSocketShutdown(&c->socket, SHUT_WR);
    RecordEvent(c, KEL_TCPWAIT_SENDER_CLOSED);
}

void Connected(KelSocketListener *, void *userData) {
    auto *c = static_cast<KelTcpConnection *>(userData);
    KelSocketStatus error = KelSocketGetLastError(&c->socket);
    KEL_LOG_INFO(kelTransportLogCategory, "TCP connection %p: Connect completed: %s", static_cast<void *>(c),
                 KelSocketStatusToStr(error));
    // The connect result is reported once; from here on the listener is used for reading and
    // sending.
    KelSocketListenerSetCallback(&c->listener, KEL_SOCKET_CONDITION_CONNECTED, nullptr, nullptr);
    KelBool success = false;
    if (error != KEL_SOCKET_STATUS_OK) {
        KelMutexLock(&c->mutex);
        c->status = KEL_CONNECTIONSTATUS_CLOSED;
        KelMutexUnlock(&c->mutex);
        KelAsyncSenderCloseNow(&c->sender);
    } else {
        KelMutexLock(&c->mutex);
        // Only an INPROGRESS status moves on. If ShutDown has set CLOSED while the connect was
        // under way, that must not be undone.
        if (c->status == KEL_CONNECTIONSTATUS_INPROGRESS) {
            c->status = KEL_CONNECTIONSTATUS_CONNECTED;
        }
        // An outgoing connection starts with this flag set, as it has nothing to receive before it
        // is connected. Now there is a stream whose end has to be awaited, so the flag is cleared
        // before the readable callback that can set it again is installed.
        c->waitFlags &= ~static_cast<KelUint32>(KEL_TCPWAIT_EOF);
        KelMutexUnlock(&c->mutex);
        // The sender was built without a listener, since the socket could not be written to yet,
        // and gets it only now. If either step fails, the connection is reported as a failed
        // connect.
        if (!KelSocketListenerSetCallback(&c->listener, KEL_SOCKET_CONDITION_READABLE, Readable, c) ||
            !KelAsyncSenderSetSocketListener(&c->sender, &c->listener)) {
            KelSocketListenerSetCallback(&c->listener, KEL_SOCKET_CONDITION_READABLE, nullptr, nullptr);
            KelMutexLock(&c->mutex);
            c->status = KEL_CONNECTIONSTATUS_CLOSED;
            c->waitFlags |= KEL_TCPWAIT_EOF;  // no receiving side after all
            KelMutexUnlock(&c->mutex);
            KelAsyncSenderCloseNow(&c->sender);
        } else {
            success = true;
        }
    }
    if (GuardEnter(c)) {
        if (c->receiver != nullptr) {
            KelTransportReceiverConnectComplete(c->receiver, &c->base, c->userData, success);
        }
        GuardLeave(c);
    }
    // Recorded after the receiver has been told, so that a destroy call from inside that callback
    // still finds the event open and the connection is not complete while this function uses it.
    RecordEvent(c, KEL_TCPWAIT_CONNECTED);
}

KelConnectionStatus GetStatus(KelTransportConnection *connection) {
    KelTcpConnection *c = ConnectionOf(connection);
    KelMutexLock(&c->mutex);
    KelConnectionStatus s = c->status;
    KelMutexUnlock(&c->mutex);
    return s;
}

void ShutDown(KelTransportConnection *connection) {
    KelTcpConnection *c = ConnectionOf(connection);
    KEL_LOG_INFO(kelTransportLogCategory, "TCP connection %p: Shutting down.", static_cast<void *>(c));
    KelMutexLock(&c->mutex);
    // The status turns CLOSED at once, while data already queued is left to the sender. Its
    // completion arrives later through SenderClosed, which then shuts down the sending direction.
    c->status = KEL_CONNECTIONSTATUS_CLOSED;
    KelMutexUnlock(&c->mutex);
    KelAsyncSenderClose(&c->sender);
}

KelBool Send(KelTransportConnection *connection, const void *data, KelSizeT length) {
    return KelAsyncSenderSend(&ConnectionOf(connection)->sender, data, length);
}

KelBool SendMsg(KelTransportConnection *connection, const KelBufferDescriptor *buffers, KelSizeT count) {
    return KelAsyncSenderSendMsg(&ConnectionOf(connection)->sender, buffers, count);
}

KelBool ConnectionGetLocalAddress(KelTransportConnection *connection, KelTransportAddress *address) {
    KelTcpConnection *c = ConnectionOf(connection);
    KelSocketAddress sa;
    if (KelSocketGetLocalAddr(&c->socket, &sa) != KEL_SOCKET_STATUS_OK) {
        // The address is asked of the socket each time, as the system chooses the port of an
        // outgoing connection; the remote address below was stored when the connection was made.
        return false;
    }
    return KelTransportAddressConstructFromSocketAddress(address, &c->transport->base, &sa) != nullptr;
}

KelBool GetRemoteAddress(KelTransportConnection *connection, KelTransportAddress *address) {
    KelTcpConnection *c = ConnectionOf(connection);
    return KelTransportAddressConstructFromSocketAddress(address, &c->transport->base, &c->remote) != nullptr;
}

KelSizeT GetRemoteAddressStr(KelTransportConnection *connection, char *buffer, KelSizeT size) {
    return KelSocketAddressAsStr(&ConnectionOf(connection)->remote, buffer, size);
}

KelBool GetSendBufferSize(KelTransportConnection *c, KelInt *size) {
    return KelSocketGetSendBufferSize(&ConnectionOf(c)->socket, size) == KEL_SOCKET_STATUS_OK;
}
KelBool SetSendBufferSize(KelTransportConnection *c, KelInt size) {
    return KelSocketSetSendBufferSize(&ConnectionOf(c)->socket, size) == KEL_SOCKET_STATUS_OK;
}
KelBool GetRecvBufferSize(KelTransportConnection *c, KelInt *size) {
    return KelSocketGetReceiveBufferSize(&ConnectionOf(c)->socket, size) == KEL_SOCKET_STATUS_OK;
}
KelBool SetRecvBufferSize(KelTransportConnection *c, KelInt size) {
    return KelSocketSetReceiveBufferSize(&ConnectionOf(c)->socket, size) == KEL_SOCKET_STATUS_OK;
}
KelBool ConnectionGetPrecedence(KelTransportConnection *c, KelInt *precedence) {
    return KelSocketGetPrecedence(&ConnectionOf(c)->socket, precedence) == KEL_SOCKET_STATUS_OK;
}
KelBool ConnectionSetPrecedence(KelTransportConnection *c, KelInt precedence) {
    return KelSocketSetPrecedence(&ConnectionOf(c)->socket, precedence) == KEL_SOCKET_STATUS_OK;
}
KelBool GetBackgroundable(KelTransportConnection *c, KelBool *backgroundable) {
    return KelSocketGetBackgroundable(&ConnectionOf(c)->socket, backgroundable) == KEL_SOCKET_STATUS_OK;
}
KelBool SetBackgroundable(KelTransportConnection *c, KelBool backgroundable) {
    return KelSocketSetBackgroundable(&ConnectionOf(c)->socket, backgroundable) == KEL_SOCKET_STATUS_OK;
}

const KelTransportConnectionPlugIn tcpConnectionPlugIn = {
    GetStatus,          ShutDown,          Send,
    SendMsg,            ConnectionGetLocalAddress, GetRemoteAddress,
    GetRemoteAddressStr, GetSendBufferSize, SetSendBufferSize,
    GetRecvBufferSize,  SetRecvBufferSize, ConnectionGetPrecedence,
    ConnectionSetPrecedence, GetBackgroundable, SetBackgroundable,
};

// Builds a connection around an open socket: passive (accepted) or active
// (outgoing). On failure nothing is left but the socket, which the caller
// closes.
bool ConstructConnection(KelTcpConnection *c, KelTcpTransportSocket *s, bool passive) {
    KelTcpTransport *t = s->transport;
    KelTcpTransportEngine *engine = PickEngine(t);
    // Non-blocking mode comes before any use of the socket: a connect or a receive that blocked
    // would hold up its caller or every other socket on the engine.
    if (KelSocketSetNoDelay(&c->socket, true) != KEL_SOCKET_STATUS_OK ||
        KelSocketSetNonblockingMode(&c->socket) != KEL_SOCKET_STATUS_OK) {
        return false;
    }
    KelTransportConnectionConstructBase(&c->base, &tcpConnectionPlugIn);
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        return false;
    }
    KelSocketListenerConstruct(&c->listener, &c->socket);
    // An accepted socket can send at once, so its sender gets the listener here; an outgoing one
    // gets it in Connected.
    if (KelAsyncSenderConstruct(&c->sender, passive ? &c->listener : nullptr, SenderClosed, c, t->allocator) ==
        nullptr) {
        KelSocketListenerDestruct(&c->listener);
        KelMutexDestruct(&c->mutex);
        return false;
    }
    if (KelSemaphoreConstruct_(&c->callbackSemaphore, 1) == nullptr) {
        KelAsyncSenderDestruct(&c->sender);
        KelSocketListenerDestruct(&c->listener);
        KelMutexDestruct(&c->mutex);
        return false;
    }
    c->callbacksRunning = 0;
    c->callbackThreadKnown = false;
    c->callbackThread = KelThreadId{};
    if (passive) {
        c->status = KEL_CONNECTIONSTATUS_CONNECTED;
        KelSocketListenerSetCallback(&c->listener, KEL_SOCKET_CONDITION_READABLE, Readable, c);
    } else {
        c->status = KEL_CONNECTIONSTATUS_INPROGRESS;
    }
    // The value -1 stands for "not set". A failure to apply the precedence is only logged, since
    // the connection works without it.
    if (s->precedence != -1) {
        KelSocketStatus precedenceStatus = KelSocketSetPrecedence(&c->socket, s->precedence);
        if (precedenceStatus != KEL_SOCKET_STATUS_OK) {
            KEL_LOG_WARNING(kelTransportLogCategory, "Unable to set precedence %d on new %s socket: %s", s->precedence,
                            passive ? "inbound" : "outbound", KelSocketStatusToStr(precedenceStatus));
        }
    }
    // Counted only after the last step that can fail. FreeConnection takes the count back, so a
    // connection that failed earlier must not be passed to it.
    engine->connections.fetch_add(1, std::memory_order_relaxed);
    c->engine = engine;
    c->transport = t;
    SetState(c, KEL_TCPCONNECTIONSTATE_ACTIVE);
    // The flags start with what cannot happen: an accepted connection has no connect to wait for,
    // and an outgoing one has no incoming stream yet.
    c->waitFlags = passive ? KEL_TCPWAIT_CONNECTED : KEL_TCPWAIT_EOF;
    c->destructionTime = 0;
    c->parkedNode = KelListIterator<KelVoidPtr>{nullptr};
    c->expired = false;
    c->nextExpired = nullptr;
    c->userData = nullptr;
    // Copied from the socket, so the connection keeps its receiver when Stop later clears the
    // socket's own.
    c->receiver = s->receiver;
    return true;
}

KelTcpConnection *AllocateConnection(KelTcpTransport *t) {
    return static_cast<KelTcpConnection *>(KelAllocatorAllocate(t->allocator, sizeof(KelTcpConnection)));
}

void Accepting(KelSocketListener *, void *userData);

// Runs on every engine cycle while s is paused: accepting resumes once a
// descriptor of the transport was freed or the retry interval has passed.
void AcceptResumeCheck(KelSocketListener *, void *userData) {
    auto *s = static_cast<KelTcpTransportSocket *>(userData);
    KelTcpTransport *t = s->transport;
    // Suppose the count of freed descriptors was 7 at the pause. While it is still 7 after 400 ms
    // nothing happens; once it reads 8, or a full second has passed, accepting is tried again.
    if (!s->acceptPaused || (t->descriptorsFreed.load() == s->acceptPauseFrees &&
                             KelTimeGetCurrentMonotonicTime() - s->acceptPausedAt < acceptRetryInterval)) {
        return;
    }
    if (!KelSocketListenerSetCallback(&s->listener, KEL_SOCKET_CONDITION_ACCEPTING, Accepting, s)) {
        return;  // the next cycle tries again
    }
    // The watch ends only after the accept callback is back in place. In the other order a failed
    // registration would leave the socket with neither, and nothing would start it again.
    KelSocketListenerSetCallback(&s->listener, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr);
    s->acceptPaused = false;
    t->acceptsPaused.fetch_sub(1);
}

// Out of descriptors: accepting again at once would fail again at once (the
// backlog keeps the socket ready), so the accept condition is set aside and
// the writable one, which a listening socket never reaches, watches every
// cycle through its negative callback.
void PauseAccepting(KelTcpTransportSocket *s, KelSocketStatus status) {
    KelTcpTransport *t = s->transport;
    if (!s->acceptFailureLogged) {
        KEL_LOG_ERROR(kelTransportLogCategory, "Accept failed. %s. Not accepting until a descriptor is free.",
                      KelSocketStatusToStr(status));
        s->acceptFailureLogged = true;
    }
    // The snapshot is taken before the parked connections are freed below, so those frees already
    // count as a change and the next cycle resumes accepting.
    s->acceptPauseFrees = t->descriptorsFreed.load();
    s->acceptPausedAt = KelTimeGetCurrentMonotonicTime();
    // The watch is installed before the accept callback is removed, so that a failure at either
    // step leaves the socket accepting as before.
    if (!KelSocketListenerSetCallback(&s->listener, KEL_SOCKET_CONDITION_WRITABLE, AcceptResumeCheck, s) ||
        !KelSocketListenerSetNegativeCallback(&s->listener, KEL_SOCKET_CONDITION_WRITABLE, AcceptResumeCheck, s)) {
        KelSocketListenerSetCallback(&s->listener, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr);
        return;  // keeps accepting: busier, never stuck
    }
    if (!KelSocketListenerSetCallback(&s->listener, KEL_SOCKET_CONDITION_ACCEPTING, nullptr, nullptr)) {
        KelSocketListenerSetCallback(&s->listener, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr);
        return;
    }
    s->acceptPaused = true;
    // Raised before the parked connections are freed, because FreeConnection wakes the engines
    // only when it sees a paused socket.
    t->acceptsPaused.fetch_add(1);
    ExpireParked(t, true);  // parked connections hold descriptors: give them back
}

void Accepting(KelSocketListener *, void *userData) {
    auto *s = static_cast<KelTcpTransportSocket *>(userData);
    KelTcpTransport *t = s->transport;
    // Memory is taken before the accept: once accepted, a connection has left the backlog and
    // could no longer be kept waiting there.
    KelTcpConnection *c = AllocateConnection(t);
    ExpireParked(t, false);
    if (c == nullptr) {
        // Leave the connection waiting in the backlog until memory returns.
        return;
    }
    KelSocketStatus status = KEL_SOCKET_STATUS_OK;
    bool fromReserve = false;
    if (KelSocketConstructAccept(&c->socket, &s->listening, &c->remote, &status) == nullptr &&
        status == KEL_SOCKET_STATUS_TOO_MANY_OPEN_SOCKETS && ReleaseReserve(t)) {
        // The reserve's number takes the waiting connection out of the backlog.
        if (!t->descriptorsShort.exchange(true)) {
            ExpireParked(t, true);  // parked connections hold descriptors: give them back
        }
        fromReserve = true;
        status = KEL_SOCKET_STATUS_OK;
        if (KelSocketConstructAccept(&c->socket, &s->listening, &c->remote, &status) == nullptr) {
            RefillReserve(t);
        }
    }
    // Reached with an error from the first accept or, when the reserve was given up, from the
    // second. Would-block is no failure: the waiting connection was gone before it could be taken.
    if (status != KEL_SOCKET_STATUS_OK) {
        KelAllocatorDeallocate(t->allocator, c, sizeof *c);
        if (status == KEL_SOCKET_STATUS_TOO_MANY_OPEN_SOCKETS) {
            PauseAccepting(s, status);
        } else if (status != KEL_SOCKET_STATUS_WOULD_BLOCK) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Accept failed. %s", KelSocketStatusToStr(status));
        }
        return;
    }
    // FreeConnection may have filled the reserve during the clearing above; RefillReserve then
    // reports success without opening anything, and the connection is served.
    if (fromReserve && !RefillReserve(t)) {
        // Still out of descriptors: refused at once rather than served with
        // no reserve left; its peer sees the close now instead of waiting.
        char text[kelSocketAddressMaxStrLen];
        KelSocketAddressAsStr(&c->remote, text, sizeof text);
        KEL_LOG_DEBUG(kelTransportLogCategory, "Out of descriptors: refusing the connection from %s", text);
        KelSocketDestruct(&c->socket);
        KelAllocatorDeallocate(t->allocator, c, sizeof *c);
        // Closing the refused socket has just given a number back, and the reserve asks for it at
        // once so that the next waiting connection can be handled the same way.
        RefillReserve(t);
        return;
    }
    // An accept that managed without the reserve shows that descriptors are to be had again, so
    // destroyed connections may be parked for a graceful close once more.
    if (!fromReserve) {
        t->descriptorsShort.store(false);
    }
    // One error is logged per shortage; after a successful accept the next shortage is logged
    // anew.
    s->acceptFailureLogged = false;
    if (!ConstructConnection(c, s, true)) {
        KelSocketDestruct(&c->socket);
        KelAllocatorDeallocate(t->allocator, c, sizeof *c);
        return;
    }
    void *user = nullptr;
    if (s->receiver != nullptr) {
        user = KelTransportReceiverNewConnection(s->receiver, &s->base, &c->base, &t->base);
    }
    // Without a receiver, or when the receiver returns null, nobody owns the connection. It was
    // not yet attached to an engine, so no callback has run and it can be freed directly.
    if (user == nullptr) {
        FreeConnection(c);
        return;
    }
    // Set before the listener is attached, because from then on Readable may run on the engine's
    // thread and pass this value to the receiver.
    c->userData = user;
    // The user may already send from another thread: the sender's mutex
    // orders its callback registrations after the listener's attachment.
    KelMutexLock(&c->sender.mutex);
    const KelBool attached = KelSocketEngineAddListener(c->engine->engine, &c->listener);
    KelMutexUnlock(&c->sender.mutex);
    if (!attached) {
        FreeConnection(c);
    }
}

// ---- sockets ----

bool OpenListeningOn(KelTcpTransportSocket *s, const KelSocketAddress *address, KelUint16 port, bool reuse) {
    KelSocketAddress sa;
    KelSocketAddressConstructCopyWithPort(&sa, address, port);
    return KelSocketConstructTcpServer(&s->listening, &sa, reuse) != nullptr;
}

bool OpenListening(KelTcpTransportSocket *s, const KelTransportAddress *address) {
    const KelSocketAddress *sa = KelTransportAddressGetAddress(address);
    const KelUint16 min = KelTransportAddressGetMinPort(address);
    const KelUint16 max = KelTransportAddressGetMaxPort(address);
    KEL_ASSERT(min <= max);
    const KelUint16 own = KelSocketAddressGetPort(sa);
    // Address reuse applies only to a port the caller named. For a port picked from a range, reuse
    // could hide that the port is taken, which is just what the search has to find out.
    const bool reuse = s->transport->reuseAddress && own != 0;
    if (own != 0) {
        return OpenListeningOn(s, sa, own, reuse);
    }
    if (min == max) {
        return OpenListeningOn(s, sa, min, false);
    }
    // The full range means that any port will do, so the system picks one and no search is needed.
    if (min == 0 && max == 65535) {
        return OpenListeningOn(s, sa, 0, false);
    }
    KelUint16 r = 0;
    if (!KelRandomGetBytes(&r, sizeof r)) {
        KEL_LOG_ERROR(kelTransportLogCategory, "Unable to get random local port");
        return false;
    }
    // Port 0 would let the system pick outside the range: the range starts
    // at 1 for the draw and for the wrap of the search.
    const KelUint32 lo = min == 0 ? 1 : min;
    // For the range 5000 to 5009 and a random value of 23 this gives 5000 + 23 % 10 = 5003. The
    // random start keeps sockets that share a range from all trying the same low ports first.
    KelUint32 port = lo + r % (max - lo + 1);
    if (OpenListeningOn(s, sa, static_cast<KelUint16>(port), false)) {
        return true;
    }
    const KelUint32 tries = std::min<KelUint32>(maxSequentialPorts, static_cast<KelUint32>(max - min + 1));
    for (KelUint32 i = 0; i < tries; ++i) {
        // Steps upwards and wraps at the top: after a failed 5003 come 5004 to 5009, then 5000 to
        // 5003. A range of up to 64 ports is thus covered completely, while in a larger one only
        // the next 64 ports are tried.
        port = port >= max ? lo : port + 1;
        if (OpenListeningOn(s, sa, static_cast<KelUint16>(port), false)) {
            return true;
        }
    }
    return false;
}

KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local) {
    KelTcpTransport *t = TransportOf(transport);
    auto *s = static_cast<KelTcpTransportSocket *>(KelAllocatorAllocate(t->allocator, sizeof(KelTcpTransportSocket)));
    if (s == nullptr) {
        return nullptr;
    }
    KelTransportSocketConstructBase(&s->base, &tcpSocketPlugIn);
    s->transport = t;
    s->receiver = nullptr;
    s->precedence = -1;
    s->listening.handle = -1;
    s->acceptPaused = false;
    s->acceptFailureLogged = false;
    s->acceptPausedAt = 0;
    s->acceptPauseFrees = 0;
    const KelSocketAddress *sa = KelTransportAddressGetAddress(local);
    if (sa != nullptr) {
        // Stored with port 0, because this copy is for outgoing connections: each needs a port of
        // its own, and the listening port is already in use.
        KelSocketAddressConstructCopyWithPort(&s->localAddress, sa, 0);
        s->hasLocalAddress = true;
        const KelTransportAddressConnectionMode *mode = KelTransportAddressGetConnectionMode(local);
        s->activeOnly = mode != nullptr && *mode == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active;
        if (!s->activeOnly) {
            if (!OpenListening(s, local)) {
                KelAllocatorDeallocate(t->allocator, s, sizeof *s);
                return nullptr;
            }
            KelSocketListenerConstruct(&s->listener, &s->listening);
            if (!KelSocketListenerSetCallback(&s->listener, KEL_SOCKET_CONDITION_ACCEPTING, Accepting, s)) {
                KelSocketListenerDestruct(&s->listener);
                KelSocketDestruct(&s->listening);
                KelAllocatorDeallocate(t->allocator, s, sizeof *s);
                return nullptr;
            }
        }
    } else {
        // With no local address there is nothing to listen on, so the socket can only open
        // connections.
        KelSocketAddressConstructDefault(&s->localAddress);
        s->hasLocalAddress = false;
        s->activeOnly = true;
    }
    // Picked last, so that a socket that failed to open is not counted as a listener. The count
    // also covers sockets that only connect.
    s->engine = PickEngine(t);
    s->engine->listeners.fetch_add(1, std::memory_order_relaxed);
    return &s->base;
}

void DestroySocket(KelTransport *transport, KelTransportSocket *socket) {
    KelTcpTransport *t = TransportOf(transport);
    KelTcpTransportSocket *s = SocketOf(socket);
    s->engine->listeners.fetch_sub(1, std::memory_order_relaxed);
    // An active-only socket never constructed its listener or listening descriptor, so there is
    // nothing to destroy but the record.
    if (!s->activeOnly) {
        KelSocketListenerDestruct(&s->listener);
        KelSocketDestruct(&s->listening);
        // A socket destroyed while paused takes its share of the pause count with it. Otherwise
        // the count would never return to zero, and Park would refuse every connection from then
        // on.
        if (s->acceptPaused) {
            t->acceptsPaused.fetch_sub(1);
        }
    }
    KelAllocatorDeallocate(t->allocator, s, sizeof *s);
}

KelBool Start(KelTransportSocket *socket, KelTransportReceiver *receiver) {
    KelTcpTransportSocket *s = SocketOf(socket);
    // Set before the listener is attached, since an accept may follow at once on the engine's
    // thread and needs the receiver to offer the connection to.
    s->receiver = receiver;
    if (s->activeOnly) {
        return true;
    }
    return KelSocketEngineAddListener(s->engine->engine, &s->listener);
}

void Stop(KelTransportSocket *socket) {
    KelTcpTransportSocket *s = SocketOf(socket);
    if (!s->activeOnly) {
        // The listener is detached before the receiver is cleared, in the reverse order of Start.
        KelSocketEngineRemoveListener(s->engine->engine, &s->listener);
    }
    s->receiver = nullptr;
}

KelTransportConnection *CreateConnection(KelTransportSocket *socket, const KelTransportAddress *remote,
                                         void *userData, KelConnectionStatus *status) {
    KelTcpTransportSocket *s = SocketOf(socket);
    KelTcpTransport *t = s->transport;
    *status = KEL_CONNECTIONSTATUS_CLOSED;
    const KelSocketAddress *sa = KelTransportAddressGetAddress(remote);
    if (sa == nullptr) {
        return nullptr;
    }
    KelTcpConnection *c = AllocateConnection(t);
    // Expired connections are freed before the new socket is opened, so that their descriptors are
    // available for it.
    ExpireParked(t, false);
    if (c == nullptr) {
        return nullptr;
    }
    KelSocketAddressConstructCopy(&c->remote, sa);
    KelSocket *made = s->hasLocalAddress ? KelSocketConstructTcpClient(&c->socket, &s->localAddress)
                                         : KelSocketConstructTcpClientAny(&c->socket, static_cast<KelInt>(sa->ip.family));
    if (made == nullptr) {
        KelAllocatorDeallocate(t->allocator, c, sizeof *c);
        return nullptr;
    }
    if (!ConstructConnection(c, s, false)) {
        KelSocketDestruct(&c->socket);
        KelAllocatorDeallocate(t->allocator, c, sizeof *c);
        return nullptr;
    }
    c->userData = userData;
    // Attached before the connect starts but without a connected callback, which follows only when
    // the status is stored.
    if (!KelSocketEngineAddListener(c->engine->engine, &c->listener)) {
        FreeConnection(c);
        return nullptr;
    }
    KelSocketStatus connectStatus = KelSocketConnect(&c->socket, &c->remote);
    KEL_LOG_INFO(kelTransportLogCategory, "TCP connection %p: Connect initiated: %s", static_cast<void *>(c),
                 KelSocketStatusToStr(connectStatus));
    KelConnectionStatus result;
    // Even a connect that completes at once goes on to Connected: that is where reading is set up,
    // the sender gets its listener and the receiver is told.
    if (connectStatus == KEL_SOCKET_STATUS_OK) {
        result = KEL_CONNECTIONSTATUS_CONNECTED;
    } else if (connectStatus == KEL_SOCKET_STATUS_WOULD_BLOCK || connectStatus == KEL_SOCKET_STATUS_IN_PROGRESS) {
        result = KEL_CONNECTIONSTATUS_INPROGRESS;
    } else {
        FreeConnection(c);
        return nullptr;
    }
    // Stored before Connected can run, which would otherwise have its final status overwritten
    // with INPROGRESS.
    KelMutexLock(&c->mutex);
    c->status = result;
    KelMutexUnlock(&c->mutex);
    *status = result;
    if (!KelSocketListenerSetCallback(&c->listener, KEL_SOCKET_CONDITION_CONNECTED, Connected, c)) {
        *status = KEL_CONNECTIONSTATUS_CLOSED;
        FreeConnection(c);
        return nullptr;
    }
    return &c->base;
}

void DestroyConnection(KelTransportSocket *, KelTransportConnection *connection) {
    KelTcpConnection *c = ConnectionOf(connection);
    KEL_LOG_INFO(kelTransportLogCategory, "TCP connection %p: destroying", static_cast<void *>(c));
    // Removed first, so that a connect still under way no longer starts a callback for a
    // connection its user has given up.
    KelSocketListenerSetCallback(&c->listener, KEL_SOCKET_CONDITION_CONNECTED, nullptr, nullptr);
    const KelThreadId self = KelThreadIdGetCurrent();
    KelMutexLock(&c->mutex);
    const KelConnectionStatus was = c->status;
    c->status = KEL_CONNECTIONSTATUS_CLOSED;
    SetState(c, KEL_TCPCONNECTIONSTATE_DESTROYING);
    const bool onCallbackThread = c->callbackThreadKnown && KelThreadIdEqual(&c->callbackThread, &self);
    // True when this call comes from inside one of the connection's own callbacks. The frames
    // above still use the connection, so it can neither be freed here nor waited for; GuardLeave
    // completes the work.
    const bool deferred = onCallbackThread && c->callbacksRunning > 0;
    bool mustWait = false;
    if (!deferred) {
        // With the connected callback removed this event would no longer arrive, so it is counted
        // as done. In the deferred case it is left alone, because the callback now running may be
        // Connected, which records it itself.
        c->waitFlags |= KEL_TCPWAIT_CONNECTED;
        // If no callback has ever run there is nothing to wait for, and on the callback thread
        // itself a wait could not end.
        mustWait = c->callbackThreadKnown && !onCallbackThread;
    }
    KelMutexUnlock(&c->mutex);
    // After ShutDown, a failed connect or a finished sender the status is already CLOSED, and the
    // sender needs no second close.
    if (was != KEL_CONNECTIONSTATUS_CLOSED) {
        KelAsyncSenderClose(&c->sender);
    }
    if (mustWait) {
        // Blocks while a guarded callback runs on the engine's thread; when none does, it returns
        // at once. New ones are kept out because the state is no longer ACTIVE.
        KelSemaphoreAcquire_(&c->callbackSemaphore);  // not released again
    }
    bool freeNow = false;
    KelMutexLock(&c->mutex);
    // Set only after the wait, so that RecordEvent on another thread cannot see a complete set of
    // flags while this function still uses the connection.
    c->waitFlags |= KEL_TCPWAIT_DESTROYED;
    if (deferred) {
        // GuardLeave tells from this state that it has to park or free the connection. It cannot
        // run in between, since this call is itself inside the callback it ends.
        SetState(c, KEL_TCPCONNECTIONSTATE_DEFERRED);
    } else if (c->waitFlags == KEL_TCPWAIT_ALL || !Park(c)) {
        freeNow = true;
    }
    KelMutexUnlock(&c->mutex);
    if (freeNow) {
        FreeConnection(c);
    }
}

KelBool SocketGetLocalAddress(KelTransportSocket *socket, KelTransportAddress *address) {
    KelTcpTransportSocket *s = SocketOf(socket);
    KelTransport *t = &s->transport->base;
    // A listening socket asks the system, which gives the port really bound even when the request
    // was for any port or a range.
    if (!s->activeOnly) {
        KelSocketAddress sa;
        if (KelSocketGetLocalAddr(&s->listening, &sa) != KEL_SOCKET_STATUS_OK) {
            return false;
        }
        return KelTransportAddressConstructFromSocketAddress(address, t, &sa) != nullptr;
    }
    KelTransportAddress *made = s->hasLocalAddress
                                    ? KelTransportAddressConstructFromSocketAddress(address, t, &s->localAddress)
                                    : KelTransportAddressConstructDefault(address, t);
    if (made == nullptr) {
        return false;
    }
    // The address is marked active, so that a socket created from it again would not start to
    // listen.
    KelTransportAddressSetConnectionMode(address, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
    return true;
}

KelBool SocketGetPrecedence(KelTransportSocket *socket, KelInt *precedence) {
    KelTcpTransportSocket *s = SocketOf(socket);
    // A value set by the user wins. Otherwise a listening socket reports what the system holds,
    // and a socket that only connects has nothing to report and returns false.
    if (s->precedence != -1) {
        *precedence = s->precedence;
        return true;
    }
    if (!s->activeOnly) {
        return KelSocketGetPrecedence(&s->listening, precedence) == KEL_SOCKET_STATUS_OK;
    }
    return false;
}

KelBool SocketSetPrecedence(KelTransportSocket *socket, KelInt precedence) {
    KelTcpTransportSocket *s = SocketOf(socket);
    if (!s->activeOnly && KelSocketSetPrecedence(&s->listening, precedence) != KEL_SOCKET_STATUS_OK) {
        return false;
    }
    // Stored only after the listening socket has taken it, so a failure leaves the old value.
    // Connections read it when they are built; those that already exist keep theirs.
    s->precedence = precedence;
    return true;
}

KelBool CheckAddressCompatibility(KelTransportSocket *socket, const KelTransportAddress *address) {
    KelTcpTransportSocket *s = SocketOf(socket);
    // A socket without a local address makes its outgoing sockets in the family of the remote
    // address, so it fits any. With a local address the two families must match.
    if (!s->hasLocalAddress) {
        return true;
    }
    const KelSocketAddress *sa = KelTransportAddressGetAddress(address);
    return sa != nullptr && sa->ip.family == s->localAddress.ip.family;
}

const KelTransportSocketPlugIn tcpSocketPlugIn = {
    Start,   Stop,    CreateConnection,    DestroyConnection,   SocketGetLocalAddress, nullptr,
    nullptr, nullptr, nullptr,             SocketGetPrecedence, SocketSetPrecedence,   CheckAddressCompatibility,
};

}  // namespace

// ---- engines ----

void KelTcpTransportEngineDecay_(KelTcpTransportEngine *e, KelTime now) {
    const KelTime last = e->lastDecay.load(std::memory_order_relaxed);
    // Counts whole periods only. With the last decay at 0 s and now at 12 s, n is 2.
    const KelInt64 n = (now - last) / decayPeriod;
    if (n <= 0) {
        return;
    }
    // Moved on by whole periods rather than set to now: in the same example it becomes 10 s, and
    // the remaining 2 s count towards the next halving.
    e->lastDecay.store(last + n * decayPeriod, std::memory_order_relaxed);
    // Each period halves the counters, so n of them shift right by n: 4,000 bytes after two
    // periods become 1,000. Shifting a 32-bit value by 32 or more is undefined in C++, hence the
    // separate branch that clears them.
    if (n < 32) {
        e->packets.store(e->packets.load(std::memory_order_relaxed) >> n, std::memory_order_relaxed);
        e->bytes.store(e->bytes.load(std::memory_order_relaxed) >> n, std::memory_order_relaxed);
    } else {
        e->packets.store(0, std::memory_order_relaxed);
        e->bytes.store(0, std::memory_order_relaxed);
    }
}

KelUint32 KelTcpTransportSelectEngine_(KelTcpTransport *t) {
    if (t->engineCount == 1) {
        return 0;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    // All engines are brought to the same time before they are compared; otherwise one that has
    // been quiet would still show its old traffic.
    for (KelUint32 i = 0; i < t->engineCount; ++i) {
        KelTcpTransportEngine *e = &t->engines[i];
        KelTcpTransportEngineDecay_(e, now);
        KEL_LOG_DEBUG(kelTransportLogCategory, "TCP Engine %u: Listeners: %2d. Connections: %3d. Packets: %5u. Bytes: %7u.",
                      i, e->listeners.load(std::memory_order_relaxed), e->connections.load(std::memory_order_relaxed),
                      e->packets.load(std::memory_order_relaxed), e->bytes.load(std::memory_order_relaxed));
    }
    KelUint32 best = 0;
    for (KelUint32 i = 1; i < t->engineCount; ++i) {
        const KelTcpTransportEngine *e = &t->engines[i];
        const KelTcpTransportEngine *b = &t->engines[best];
        const KelUint32 eb = e->bytes.load(std::memory_order_relaxed), bb = b->bytes.load(std::memory_order_relaxed);
        const KelInt32 ec = e->connections.load(std::memory_order_relaxed);
        const KelInt32 bc = b->connections.load(std::memory_order_relaxed);
        const KelInt32 el = e->listeners.load(std::memory_order_relaxed);
        const KelInt32 bl = b->listeners.load(std::memory_order_relaxed);
        // Recent bytes decide first, then connections, then listeners, and on a full tie the lower
        // index stays. With bytes 500, 200, 200 and connections 3, 4, 2, engine 1 replaces engine
        // 0 on bytes, and engine 2 then replaces engine 1 on connections.
        if (eb < bb || (eb == bb && ec < bc) || (eb == bb && ec == bc && el < bl)) {
            best = i;
        }
    }
    KEL_LOG_DEBUG(kelTransportLogCategory, "Selected TCP engine %d", static_cast<int>(best));
    return best;
}

// ---- transport ----

KelTcpTransport *KelTcpTransportConstructEx(KelTcpTransport *t, KelSocketEngine *const *engines, KelUint32 count,
                                            KelAllocator *allocator) {
    if (count == 0) {
        return nullptr;
    }
    KelTransportConstructBase(&t->base, &tcpTransportPlugIn);
    t->engines = static_cast<KelTcpTransportEngine *>(
        KelAllocatorAllocateArray_(allocator, count, sizeof(KelTcpTransportEngine)));
    if (t->engines == nullptr) {
        return nullptr;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    for (KelUint32 i = 0; i < count; ++i) {
        // The array is raw memory from the allocator, so each entry with its atomic counters has
        // to be constructed in place. The decay clock starts now, not at zero.
        new (&t->engines[i]) KelTcpTransportEngine{engines[i], 0, 0, 0, 0, now};
    }
    t->engineCount = count;
    t->allocator = allocator;
    t->reuseAddress = false;
    t->acceptsPaused = 0;
    t->descriptorsFreed = 0;
    t->reserve = -1;
    t->descriptorsShort = false;
    if (KelMutexConstruct(&t->mutex) == nullptr) {
        KelAllocatorDeallocate(allocator, t->engines, count * sizeof(KelTcpTransportEngine));
        return nullptr;
    }
    KelListConstructDefault(&t->parked, allocator);
    // Needs the -1 set above, since it takes any other non-negative value for a descriptor already
    // held. A failure is not fatal: the transport then starts without a reserve, and each freed
    // connection tries to fill it again.
    RefillReserve(t);
    return t;
}

KelTcpTransport *KelTcpTransportConstruct(KelTcpTransport *t, KelSocketEngine *engine, KelAllocator *allocator) {
    // The address of the parameter is enough as an array of one, because the constructor copies
    // the engine pointers and keeps no reference to the array.
    return KelTcpTransportConstructEx(t, &engine, 1, allocator);
}

void KelTcpTransportDestruct(KelTcpTransport *t) {
    // First, because freeing the parked connections needs the mutex, the engines and the
    // allocator, and each free may fill the reserve again. Releasing the reserve before this could
    // therefore leave a descriptor open.
    ExpireParked(t, true);
    ReleaseReserve(t);
    KelListDestruct(&t->parked);
    KelMutexDestruct(&t->mutex);
    KelAllocatorDeallocate(t->allocator, t->engines, t->engineCount * sizeof(KelTcpTransportEngine));
}

void KelTcpTransportSetReuseAddr(KelTcpTransport *t, KelBool reuse) { t->reuseAddress = reuse; }

KelSizeT KelTcpTransportGetParkedCount_(KelTcpTransport *t) {
    KelMutexLock(&t->mutex);
    KelSizeT n = KelListSize(&t->parked);
    KelMutexUnlock(&t->mutex);
    return n;
}
