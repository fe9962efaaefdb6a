/*
 * Runs the life of one reference-counted connection, from idle through connecting and established
 * to closed and deleted, together with its timers, message framing and owner callbacks. State
 * changes happen under the connection's mutex. A closing path first calls Close under that mutex
 * to move timers, socket and transport connection into a Taken, then unlocks and calls Stop to
 * release them. Owner callbacks go through the callback guard with the mutex free, so they may
 * call back into the connection. Each running timer and the transport connection hold a reference
 * of their own, and the caller of Create holds the first one.
 */
#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgrConn.h"

#include <cstring>
#include <new>

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgrLog.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportAddress.h"

namespace {

using Conn = KelCsConnMgrConn;

KelInt Log() { return KelCsConnMgrGetLog(); }
void *P(const void *p) { return const_cast<void *>(p); }

// What Close takes off the connection, for Stop to cancel and destroy
// outside the mutex.
struct Taken {
    // A null member means there is nothing to release, so Stop can be handed a Taken that Close
    // never filled.
    KelCsTimer *abortTimer = nullptr;
    KelCsTimer *autoCloseTimer = nullptr;
    KelTransportSocket *socket = nullptr;
    // Stays null for an accepted connection, which tells Stop to leave the socket alone.
    KelTransport *transport = nullptr;
    KelTransportConnection *transportConnection = nullptr;
};

void AbortExpired(KelTimer *timer, void *userData);
void AutoCloseExpired(KelTimer *timer, void *userData);

// Locked. A time of 0 or less starts no timer and succeeds.
bool TimerStart(Conn *c, KelCsTimer **field, KelTime time, KelTimerCallback callback, const char *name) {
    if (time <= 0) {
        return true;
    }
    // Each field holds one timer at most; overwriting a running one would lose both the timer and
    // the reference it carries.
    if (*field != nullptr) {
        KEL_LOG_ERROR(Log(), "%sStart %p failed, timer already running.", name, P(c));
        return false;
    }
    KelCsTimer *timer = KelCsTimerCreate(callback, c, c->timerMgr, c->allocator);
    if (timer == nullptr) {
        KEL_LOG_ERROR(Log(), "%sStart %p failed, Timer create failed.", name, P(c));
        return false;
    }
    // Taken before the start because the callback may run at once on another thread, and Expired
    // drops this reference at its end.
    KelCsConnMgrConnReferenceGet(c);  // the running timer's
    // The field is set only after the start succeeds. An early callback cannot miss it, because
    // Expired first waits for the mutex that the caller holds here.
    if (!KelTimerStart(&timer->timer, time)) {
        KelCsTimerDestroy(timer);
        // A plain decrement rather than a release: the caller's own reference keeps the count
        // above zero, and a release that destroyed the connection here would destroy a locked
        // mutex.
        c->refCount.fetch_sub(1);
        KEL_LOG_ERROR(Log(), "%sStart %p failed, Timer create failed.", name, P(c));
        return false;
    }
    *field = timer;
    return true;
}

// Locked: takes the timer off for cancelling, unless the caller is that very
// timer's callback (which finishes it itself).
KelCsTimer *TimerTake(Conn *c, KelCsTimer **field, const char *name) {
    // Clearing the field decides who owns the timer. Whoever clears it under the mutex, this
    // function or Expired, must destroy the timer and drop its reference; the other side finds
    // null and keeps its hands off.
    KelCsTimer *timer = *field;
    if (timer == nullptr || KelTimerIsInTimerCallback(&timer->timer)) {
        return nullptr;
    }
    KEL_LOG_DEBUG(Log(), "%sStop %p.", name, P(c));
    *field = nullptr;
    return timer;
}

// Unlocked: stops and destroys a taken timer and drops its reference.
void TimerCancel(Conn *c, KelCsTimer *timer) {
    if (timer == nullptr) {
        return;
    }
    KEL_LOG_DEBUG(Log(), "CancelTimer %p on %p.", P(timer), P(c));
    // Must run without the mutex: Expired locks it, so a stop that waits for a running callback
    // would never return if the mutex were held here.
    KelTimerStop(&timer->timer);
    KelCsTimerDestroy(timer);
    KelCsConnMgrConnReferenceRelease(c);
}

// Locked: false when already closed or deleted.
bool Close(Conn *c, Taken *taken) {
    KEL_LOG_DEBUG(Log(), "ConnClose %p.", P(c));
    // Lets one caller at most take the resources, so a timeout, a transport close and a delete
    // that race cannot release them twice. An idle connection can be closed too; its Taken then
    // simply holds nulls.
    if (c->state == KEL_CS_CONN_CLOSED || c->state == KEL_CS_CONN_DELETED) {
        return false;
    }
    taken->abortTimer = TimerTake(c, &c->abortTimer, "AbortTimer");
    taken->autoCloseTimer = TimerTake(c, &c->autoCloseTimer, "AutoClose");
    taken->socket = c->socket;
    taken->transport = c->transport;
    taken->transportConnection = c->transportConnection;
    // Once these are null under the mutex, sending and the address and certificate queries can no
    // longer reach objects that Stop is about to destroy.
    c->socket = nullptr;
    c->transport = nullptr;
    c->transportConnection = nullptr;
    c->state = KEL_CS_CONN_CLOSED;
    return true;
}

// Unlocked.
void Stop(Conn *c, const Taken &t) {
    // The caller needs a reference of its own, since up to three are dropped below: one for each
    // timer and one for the transport connection.
    KEL_LOG_DEBUG(Log(), "ConnStop %p (abortTimer=%p, autoCloseTimer=%p, tansConn=%p, socket=%p, transport=%p).",
                  P(c), P(t.abortTimer), P(t.autoCloseTimer), P(t.transportConnection), P(t.socket), P(t.transport));
    TimerCancel(c, t.abortTimer);
    TimerCancel(c, t.autoCloseTimer);
    // The transport connection goes before its socket, because destroying it still needs the
    // socket.
    if (t.transportConnection != nullptr) {
        KelTransportSocketDestroyConnection(t.socket, t.transportConnection);
        KelCsConnMgrConnReferenceRelease(c);
    }
    // Only Establish records a transport, so only a socket created there is stopped and destroyed.
    // The socket of an accepted connection stays up, as it was passed in by the caller.
    if (t.transport != nullptr) {
        KelTransportSocketStop(t.socket);
        KelTransportDestroySocket(t.transport, t.socket);
    }
}

// Runs an owner callback between entering and leaving the guard. Returns false without calling it
// once the guard refuses entry, which is what Delete brings about by stopping the guard. Call it
// without the mutex, or an owner that sends or deletes from the callback would meet a mutex
// already held.
template <typename F>
bool Guarded(Conn *c, F call) {
    if (!KelCsCallbackGuardEnterCallback(&c->guard)) {
        return false;
    }
    call();
    KelCsCallbackGuardLeaveCallback(&c->guard);
    return true;
}

// Shared body of both timer callbacks. The timeout closes the connection only if it is still in
// the state whileIn; in any other state the timer is just cleaned up. The closed callback runs
// only when this call did the closing.
void Expired(KelTimer *timer, Conn *c, KelCsTimer **field, KelCsConnMgrConnState whileIn, const char *name) {
    KEL_LOG_DEBUG(Log(), "%sExpired %p.", name, P(c));
    KelMutexLock(&c->mutex);
    // The timer was taken by TimerTake before this callback got the mutex. The taker now owns the
    // timer and its reference, so nothing may be released here.
    if (*field == nullptr || &(*field)->timer != timer) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_DEBUG(Log(), "%sExpired %p timeout ignored.", name, P(c));
        return;
    }
    // Cleared before Close, so that Close cannot take this timer as well and have Stop cancel it
    // from inside its own callback.
    KelCsTimer *own = *field;
    *field = nullptr;
    Taken taken;
    const bool closed = c->state == whileIn && Close(c, &taken);
    KelMutexUnlock(&c->mutex);
    if (closed) {
        Stop(c, taken);
        Guarded(c, [&] { c->ops.closed(c, c->userData); });
    }
    KelCsTimerDestroy(own);
    // Comes last because it may free the connection; until here the timer's reference has kept it
    // alive through Stop and the callback.
    KelCsConnMgrConnReferenceRelease(c);
}

// Acts only while connecting: if the connection was established just before the timeout, it stays
// open.
void AbortExpired(KelTimer *timer, void *userData) {
    auto *c = static_cast<Conn *>(userData);
    Expired(timer, c, &c->abortTimer, KEL_CS_CONN_CONNECTING, "ConnAbort");
}

// Acts only while established, so it never reports a close for a connection that something else
// has already closed.
void AutoCloseExpired(KelTimer *timer, void *userData) {
    auto *c = static_cast<Conn *>(userData);
    Expired(timer, c, &c->autoCloseTimer, KEL_CS_CONN_ESTABLISHED, "AutoClose");
}

// Receives the framed pieces during KelCsConnMgrConnSendMsg, which holds the mutex and has checked
// that the transport connection is not null.
KelBool FramerOutput(KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count, void *userData) {
    auto *c = static_cast<Conn *>(userData);
    return KelTransportConnectionSendMsg(c->transportConnection, buffers, count);
}

struct RecvContext {
    Conn *c;
};

// Called by the framer from within KelCsConnMgrConnRecvMsg, so it is entered with the mutex held
// and must return with it held.
void FramerDeliver(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool complete,
                   const KelTransportPacketInfo *, void *userData) {
    Conn *c = static_cast<RecvContext *>(userData)->c;
    if (!complete || length == 0) {
        KEL_LOG_WARNING(Log(), "FramerRecv %p provided incomplete or zero length message.", P(c));
        return;
    }
    KEL_LOG_DEBUG(Log(), "FramerRecv %p complete message received (len=%lu).", P(c), static_cast<unsigned long>(length));
    // The owner may have closed or deleted the connection while the mutex was released for an
    // earlier message; later messages from the same bytes are then dropped.
    if (c->state == KEL_CS_CONN_CLOSED || c->state == KEL_CS_CONN_DELETED) {
        return;
    }
    // The mutex is opened only around the owner's callback. Meanwhile framerBusy stays set, which
    // keeps another receive from entering the framer and disturbing the data being delivered.
    KelMutexUnlock(&c->mutex);
    Guarded(c, [&] { c->ops.received(c, c->userData, data, length); });
    KelMutexLock(&c->mutex);
}

// Constructs out and fills it with the address text; the caller must destruct it after success. On
// null, out is either untouched or already destructed. The mutex covers only the fetching of the
// address, and the text is made from the local variable afterwards.
KelString *AddressStr(Conn *c, KelString *out, bool local) {
    const char *what = local ? "ConnGetLocalAddressStr" : "ConnGetRemoteAddressStr";
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CS_CONN_ESTABLISHED || c->transportConnection == nullptr) {
        KelMutexUnlock(&c->mutex);
        return nullptr;
    }
    KelTransportAddress address;
    const bool got = local ? KelTransportConnectionGetLocalAddress(c->transportConnection, &address)
                           : KelTransportConnectionGetRemoteAddress(c->transportConnection, &address);
    KelMutexUnlock(&c->mutex);
    if (!got) {
        return nullptr;
    }
    if (KelStringConstructDefault(out, c->allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s failed - StringConstructDefault failed.", what);
        KelTransportAddressDestruct(&address);
        return nullptr;
    }
    KelSizeT room = 128;
    // Two attempts suffice if the address keeps its length. With 200 characters needed, the first
    // pass has room for 128, sets room to 200 and tries again; the second passes a size of 201,
    // the extra one for the terminator, and 200 <= 200 succeeds.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!KelStringReserve(out, room)) {
            KEL_LOG_ERROR(Log(), "%s failed - StringReserve failed %s.", what,
                          attempt == 0 ? "allocating minimum string buffer" : "reallocating string buffer");
            break;
        }
        const KelSizeT needed = KelTransportAddressGetAddressAsStr(&address, out->text, room + 1);
        if (needed <= room) {
            // The text was written straight into the buffer, so the string's length has to be set
            // by hand.
            out->length = needed;
            KelTransportAddressDestruct(&address);
            return out;
        }
        room = needed;
        if (attempt == 1) {
            KEL_LOG_ERROR(Log(), "%s failed - TransportAddressGetAddressAsStr returned unexpected longer address string.",
                          what);
        }
    }
    KelTransportAddressDestruct(&address);
    KelStringDestruct(out);
    return nullptr;
}

}  // namespace

KelCsConnMgrConn *KelCsConnMgrConnReferenceGet(KelCsConnMgrConn *c) {
    c->refCount.fetch_add(1);
    return c;
}

// Returns true when this was the last reference and the connection is gone; the pointer must not
// be used after that. Never call it with the connection's mutex held unless another reference is
// certain to remain.
KelBool KelCsConnMgrConnReferenceRelease(KelCsConnMgrConn *c) {
    // fetch_sub gives the count before the decrement, so 1 means it has just reached zero.
    if (c->refCount.fetch_sub(1) != 1) {
        return false;
    }
    KEL_LOG_INFO(Log(), "Connection %p (id=%llu) destroyed", P(c), static_cast<unsigned long long>(c->id));
    if (c->state != KEL_CS_CONN_DELETED) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgr Connection that has not been deleted is being destroyed.");
    }
    if (c->useFramer) {
        KelPacketStreamFramerDestruct(&c->framer);
    }
    KelCsCallbackGuardDestruct(&c->guard);
    KelMutexDestruct(&c->mutex);
    // Read out first, because the connection's members are gone once its destructor has run.
    KelAllocator *allocator = c->allocator;
    c->~KelCsConnMgrConn();
    KelAllocatorDeallocate(allocator, c, sizeof(KelCsConnMgrConn));
    return true;
}

KelCsConnMgrConn *KelCsConnMgrConnCreate(KelUint64 id, KelTimerManager *timerMgr, KelBool isSecure,
                                         KelBool useFramer, void *owner, void *userData,
                                         const KelCsConnMgrConnOps *ops, KelAllocator *allocator) {
    // All three callbacks are required, since they are later called without a null check.
    if (ops == nullptr || ops->established == nullptr || ops->closed == nullptr || ops->received == nullptr ||
        allocator == nullptr) {
        return nullptr;
    }
    void *block = KelAllocatorAllocate(allocator, sizeof(KelCsConnMgrConn));
    if (block == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgrConnCreate failed: could not allocate connection.");
        return nullptr;
    }
    auto *c = new (block) KelCsConnMgrConn{};
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgrConnCreate failed: could not construct mutex.");
        KelAllocatorDeallocate(allocator, block, sizeof(KelCsConnMgrConn));
        return nullptr;
    }
    if (KelCsCallbackGuardConstruct(&c->guard, 0, allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgrConnCreate failed: could not construct callback guard.");
        KelMutexDestruct(&c->mutex);
        KelAllocatorDeallocate(allocator, block, sizeof(KelCsConnMgrConn));
        return nullptr;
    }
    // The framer exists only with useFramer, and the final release tests the same flag before
    // destructing it. Each failure here undoes the earlier steps in reverse order.
    if (useFramer && KelPacketStreamFramerConstruct(&c->framer, true, allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgrConnCreate failed: could not construct framer.");
        KelCsCallbackGuardDestruct(&c->guard);
        KelMutexDestruct(&c->mutex);
        KelAllocatorDeallocate(allocator, block, sizeof(KelCsConnMgrConn));
        return nullptr;
    }
    c->id = id;
    c->timerMgr = timerMgr;
    c->owner = owner;
    c->allocator = allocator;
    c->isSecure = isSecure;
    c->useFramer = useFramer;
    // Copied, so the caller's table need not outlive this call.
    c->ops = *ops;
    c->state = KEL_CS_CONN_IDLE;
    c->refCount.store(1);
    c->userData = userData;
    KEL_LOG_INFO(Log(), "Connection %p created (id=%llu, timerMgr=%p, isSecure=%d, owner=%p)", P(c),
                 static_cast<unsigned long long>(id), P(timerMgr), isSecure ? 1 : 0, owner);
    return c;
}

// Starts an outgoing connection and has three outcomes. True with connectedNow set means it is up
// already and the established callback will not run. True without it means the attempt is in
// progress and KelCsConnMgrConnEstablished or a close follows. False means failure, reported by
// the return value alone, without the closed callback.
KelBool KelCsConnMgrConnEstablish(KelCsConnMgrConn *c, KelTransport *transport, KelTransportReceiver *receiver,
                                  const char *destination, KelTime abortTime, KelTime autoCloseTime,
                                  const KelString *authorityList, const KelString *certificate,
                                  const KelString *privateKey, const KelString *privateKeyPassword,
                                  KelBool verifyHostName, KelUint precedence, KelBool *connectedNow) {
    KEL_LOG_INFO(Log(), "Connection %p establishing to %s (connAbortTime=%lld, autoCloseTime=%lld)", P(c),
                 destination, static_cast<long long>(abortTime), static_cast<long long>(autoCloseTime));
    *connectedNow = false;
    // Held until the state is final for this call, so a transport event or timeout arriving early
    // waits and then sees connecting or established, not idle.
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CS_CONN_IDLE) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), "Connection %p already active, can not establish a connection.", P(c));
        return false;
    }
    KelTransportAddress remote;
    if (KelTransportAddressConstructFromString(&remote, transport, destination, std::strlen(destination)) ==
        nullptr) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), "ConnEstablish %p failed, could not create transport address.", P(c));
        return false;
    }
    KelTransportAddress local;
    if (KelTransportAddressConstructDefault(&local, transport) == nullptr) {
        KelTransportAddressDestruct(&remote);
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), "ConnEstablish %p failed, could not construct default transport address.", P(c));
        return false;
    }
    KelTransportAddressSetConnectionMode(&local, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
    // For failures before a transport connection is attempted: the state stays idle, so Establish
    // may be called again on the same connection.
    const auto failIdle = [&](const char *text) {
        KelTransportAddressDestruct(&local);
        KelTransportAddressDestruct(&remote);
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), text, P(c));
        return false;
    };
    if (c->isSecure) {
        // With a CA list the peer's chain and name are checked, unless the
        // owner turned verification off (it then warns on its own).
        if (!KelCsTlsTransportAddressSetTlsInfo(&local, certificate, privateKey, privateKeyPassword, authorityList,
                                                false, authorityList != nullptr && verifyHostName)) {
            return failIdle("ConnEstablish %p failed, could not add security information.");
        }
        if (verifyHostName) {
            KelCsTlsTransportAddressEnableVerifyHostName(&local);
        }
    }
    KelTransportSocket *socket = KelTransportCreateSocket(transport, &local);
    if (socket == nullptr) {
        return failIdle("ConnEstablish %p failed, could not create transport socket.");
    }
    // A failure to set the precedence is only logged, and the connection goes on without it.
    if (precedence < kelCsConnNoPrecedence &&
        !KelTransportSocketSetPrecedence(socket, static_cast<KelInt>(precedence))) {
        KEL_LOG_WARNING(Log(), "ConnEstablish %p: could not set precedence", P(c));
    }
    KelTransportSocketStart(socket, receiver);
    c->socket = socket;
    c->transport = transport;
    if (!TimerStart(c, &c->abortTimer, abortTime, AbortExpired, "AbortTimer")) {
        // The state is still idle and Close is not used here, so the fields must be cleared by
        // hand before the socket is destroyed.
        c->socket = nullptr;
        c->transport = nullptr;
        KelTransportSocketStop(socket);
        KelTransportDestroySocket(transport, socket);
        return failIdle("ConnEstablish %p failed, could not start abort timer.");
    }
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    // Taken before the creation because the connection is handed over as user data, and events may
    // use it before the call returns.
    KelCsConnMgrConnReferenceGet(c);  // the transport connection's
    c->transportConnection = KelTransportSocketCreateConnection(socket, &remote, c, &status);
    KelTransportAddressDestruct(&local);
    KelTransportAddressDestruct(&remote);
    if (c->transportConnection == nullptr) {
        // Gives back the reference taken for the transport connection; Stop will not do so, as it
        // finds that pointer null. From here the state becomes closed, so this connection cannot
        // be established again.
        c->refCount.fetch_sub(1);
        Taken taken;
        Close(c, &taken);
        KelMutexUnlock(&c->mutex);
        Stop(c, taken);
        KEL_LOG_ERROR(Log(), "ConnEstablish %p failed, could not create transport connection.", P(c));
        return false;
    }
    if (status == KEL_CONNECTIONSTATUS_INPROGRESS) {
        // Kept for KelCsConnMgrConnEstablished: the auto-close time counts from the moment the
        // connection is up, not from the start of the attempt.
        c->autoCloseTime = autoCloseTime;
        c->state = KEL_CS_CONN_CONNECTING;
        KelMutexUnlock(&c->mutex);
        KEL_LOG_INFO(Log(), "ConnEstablish %p in progress.", P(c));
        return true;
    }
    KelTransportConnectionSetBackgroundable(c->transportConnection, true);
    // Any status other than in progress counts as connected at once. If this timer fails the whole
    // attempt fails, and Close also collects the abort timer started above.
    if (!TimerStart(c, &c->autoCloseTimer, autoCloseTime, AutoCloseExpired, "AutoClose")) {
        Taken taken;
        Close(c, &taken);
        KelMutexUnlock(&c->mutex);
        Stop(c, taken);
        KEL_LOG_ERROR(Log(), "ConnEstablish %p failed, could not start autoclose timer.", P(c));
        return false;
    }
    // Taken under the mutex but cancelled after unlocking, as TimerCancel requires.
    KelCsTimer *abort = TimerTake(c, &c->abortTimer, "AbortTimer");
    c->state = KEL_CS_CONN_ESTABLISHED;
    *connectedNow = true;
    KelMutexUnlock(&c->mutex);
    TimerCancel(c, abort);
    KEL_LOG_INFO(Log(), "ConnEstablish %p established complete connection.", P(c));
    return true;
}

// Adopts a transport connection that is already up, so there is no connecting state and no abort
// timer. On success the connection holds a reference for it, dropped when Stop destroys it; on
// false nothing was adopted and it remains with the caller.
KelBool KelCsConnMgrConnAccepted(KelCsConnMgrConn *c, KelTransportConnection *transportConnection,
                                 KelTransportSocket *socket, KelTime autoCloseTime) {
    KEL_LOG_INFO(Log(), "ConnAccepted %p (socket=%p, autoCloseTime=%lld).", P(c), P(socket),
                 static_cast<long long>(autoCloseTime));
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CS_CONN_IDLE) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), "ConnAccepted %p already active, can not accept a connection.", P(c));
        return false;
    }
    c->socket = socket;
    c->transportConnection = transportConnection;
    KelCsConnMgrConnReferenceGet(c);
    c->state = KEL_CS_CONN_ESTABLISHED;
    // Unlike in Establish, a failed timer is only logged: the connection stays open without an
    // automatic close.
    if (!TimerStart(c, &c->autoCloseTimer, autoCloseTime, AutoCloseExpired, "AutoClose")) {
        KEL_LOG_ERROR(Log(), "ConnAccepted %p could not start autoclose timer.", P(c));
    }
    KelMutexUnlock(&c->mutex);
    return true;
}

KelBool KelCsConnMgrConnEstablished(KelCsConnMgrConn *c) {
    KEL_LOG_INFO(Log(), "ConnEstablished %p.", P(c));
    KelMutexLock(&c->mutex);
    // A timeout or delete can win the race against this event. The late event is then refused and
    // the owner does not hear of a connection that is already closed.
    if (c->state != KEL_CS_CONN_CONNECTING) {
        const KelCsConnMgrConnState state = c->state;
        KelMutexUnlock(&c->mutex);
        if (state == KEL_CS_CONN_CLOSED || state == KEL_CS_CONN_DELETED) {
            KEL_LOG_INFO(Log(), "ConnEstablished %p not accepted - connection already closed.", P(c));
        } else {
            KEL_LOG_ERROR(Log(), "ConnEstablished %p failed, unexpected state.", P(c));
        }
        return false;
    }
    KelTransportConnectionSetBackgroundable(c->transportConnection, true);
    if (!TimerStart(c, &c->autoCloseTimer, c->autoCloseTime, AutoCloseExpired, "AutoClose")) {
        KEL_LOG_ERROR(Log(), "ConnEstablished %p could not start autoclose timer.", P(c));
    }
    KelCsTimer *abort = TimerTake(c, &c->abortTimer, "AbortTimer");
    c->state = KEL_CS_CONN_ESTABLISHED;
    // Keeps the connection alive through the callback, in which the owner may delete it and drop
    // the references of its timers and transport connection.
    KelCsConnMgrConnReferenceGet(c);
    KelMutexUnlock(&c->mutex);
    TimerCancel(c, abort);
    Guarded(c, [&] { c->ops.established(c, c->userData); });
    KelCsConnMgrConnReferenceRelease(c);
    return true;
}

KelBool KelCsConnMgrConnClosed(KelCsConnMgrConn *c) {
    KEL_LOG_INFO(Log(), "ConnClosed %p.", P(c));
    KelMutexLock(&c->mutex);
    Taken taken;
    // Expired reports a close only after its own Close succeeded, just as here, so the owner gets
    // the closed callback at most once per connection.
    if (!Close(c, &taken)) {
        KelMutexUnlock(&c->mutex);
        return false;
    }
    // Stop drops the references of the timers and the transport connection, which could otherwise
    // be the last ones before the callback runs.
    KelCsConnMgrConnReferenceGet(c);
    KelMutexUnlock(&c->mutex);
    Stop(c, taken);
    Guarded(c, [&] { c->ops.closed(c, c->userData); });
    KelCsConnMgrConnReferenceRelease(c);
    return true;
}

// Sends are accepted while still connecting as well as when established. The mutex is held for the
// whole send, so the framed pieces of two messages from different threads cannot mix in the
// stream. False covers both a wrong state and a failed send.
KelBool KelCsConnMgrConnSendMsg(KelCsConnMgrConn *c, const KelUint8 *message, KelSizeT length) {
    KEL_LOG_DEBUG(Log(), "ConnSendMsg %p (msgBufLen=%lu).", P(c), static_cast<unsigned long>(length));
    KelMutexLock(&c->mutex);
    bool ok = false;
    if ((c->state == KEL_CS_CONN_CONNECTING || c->state == KEL_CS_CONN_ESTABLISHED) &&
        c->transportConnection != nullptr) {
        ok = c->useFramer ? KelStreamFramerSend(KelPacketStreamFramerGetStreamFramer(&c->framer), message, length,
                                                true, FramerOutput, c)
                          : KelTransportConnectionSend(c->transportConnection, message, length);
    }
    KelMutexUnlock(&c->mutex);
    return ok;
}

KelBool KelCsConnMgrConnRecvMsg(KelCsConnMgrConn *c, const KelUint8 *bytes, KelSizeT length) {
    KEL_LOG_DEBUG(Log(), "ConnRecvMsg %p (msgBufLen=%lu).", P(c), static_cast<unsigned long>(length));
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CS_CONN_CONNECTING && c->state != KEL_CS_CONN_ESTABLISHED) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), "ConnRecvMsg %p not open or connecting, can not receive messages.", P(c));
        return false;
    }
    // The mutex alone does not protect the framer, because FramerDeliver releases it during the
    // owner's callback; a receive arriving in that gap is refused.
    if (c->framerBusy) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), "ConnRecvMsg %p failed, framer already in use.", P(c));
        return false;
    }
    // The owner may delete the connection from the received callback, yet the framer and the mutex
    // are still used after it returns.
    KelCsConnMgrConnReferenceGet(c);
    bool ok = true;
    if (c->useFramer) {
        c->framerBusy = true;
        RecvContext context{c};
        if (!KelStreamFramerDataReceived(KelPacketStreamFramerGetStreamFramer(&c->framer), bytes, length, nullptr,
                                         FramerDeliver, &context)) {
            KEL_LOG_ERROR(Log(), "ConnRecvMsg %p StreamFramer error, data probably invalid or corrupted.", P(c));
            ok = false;
        }
        c->framerBusy = false;
        KelMutexUnlock(&c->mutex);
    } else {
        KEL_LOG_DEBUG(Log(), "ConnRecvMsg %p message received (len=%lu).", P(c), static_cast<unsigned long>(length));
        KelMutexUnlock(&c->mutex);
        // Without a framer the bytes go to the owner as they came, with no message boundaries
        // restored. The result is false if the guard refused the callback; the framer path reports
        // only framing errors.
        ok = Guarded(c, [&] { c->ops.received(c, c->userData, bytes, length); });
    }
    KelCsConnMgrConnReferenceRelease(c);
    return ok;
}

// Leaves the connection open with no automatic close. Returns true even if no timer was running,
// so calling it again does no harm.
KelBool KelCsConnMgrConnStopAutoClose(KelCsConnMgrConn *c) {
    KEL_LOG_DEBUG(Log(), "StopAutoClose %p.", P(c));
    KelMutexLock(&c->mutex);
    KelCsTimer *timer = TimerTake(c, &c->autoCloseTimer, "AutoClose");
    KelMutexUnlock(&c->mutex);
    TimerCancel(c, timer);
    return true;
}

// Works from any state and leaves the caller's reference in place, which must still be released.
// The closed callback is not run for a delete, and a second call returns false.
KelBool KelCsConnMgrConnDelete(KelCsConnMgrConn *c) {
    KEL_LOG_INFO(Log(), "ConnDelete %p.", P(c));
    KelMutexLock(&c->mutex);
    if (c->state == KEL_CS_CONN_DELETED) {
        KelMutexUnlock(&c->mutex);
        return false;
    }
    Taken taken;
    // The result is ignored on purpose: if the connection was closed before, the Taken stays empty
    // and Stop has nothing to release, but the state must still move on to deleted.
    Close(c, &taken);
    c->state = KEL_CS_CONN_DELETED;
    KelMutexUnlock(&c->mutex);
    Stop(c, taken);
    // Ends the owner callbacks: from here Guarded is refused entry, even for an event that was
    // already on its way.
    KelCsCallbackGuardStop(&c->guard);
    return true;
}

KelString *KelCsConnMgrConnGetLocalAddressStr(KelCsConnMgrConn *c, KelString *out) { return AddressStr(c, out, true); }

KelString *KelCsConnMgrConnGetRemoteAddressStr(KelCsConnMgrConn *c, KelString *out) {
    return AddressStr(c, out, false);
}

// Returns null unless the connection is secure and established; verifyResult is then left
// unwritten, so check the certificate before reading it.
X509 *KelCsConnMgrConnGetRemoteSecurityCert(KelCsConnMgrConn *c, long *verifyResult) {
    KelMutexLock(&c->mutex);
    X509 *cert = nullptr;
    if (c->isSecure && c->state == KEL_CS_CONN_ESTABLISHED && c->transportConnection != nullptr) {
        cert = KelCsTlsTransportGetRemoteCert(c->transportConnection, verifyResult);
    }
    KelMutexUnlock(&c->mutex);
    return cert;
}

// Only the pointer is stored. The connection never frees it, so its lifetime, and that of any
// value it replaces, is the owner's concern.
void KelCsConnMgrConnSetUserData(KelCsConnMgrConn *c, void *userData) {
    KelMutexLock(&c->mutex);
    c->userData = userData;
    KelMutexUnlock(&c->mutex);
}

void *KelCsConnMgrConnGetUserData(KelCsConnMgrConn *c) {
    KelMutexLock(&c->mutex);
    void *userData = c->userData;
    KelMutexUnlock(&c->mutex);
    return userData;
}
