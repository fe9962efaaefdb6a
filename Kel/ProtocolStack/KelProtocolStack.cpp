/*
 * Ties transports to remote entities: transport callbacks bring in connections, bytes and packets,
 * which are matched by sender URI to a remote in the stack's table, and the remote then handles
 * the transactions. The stack mutex guards that table, the list of connections not yet attached
 * and the attachState that decides who may free a connection. A remote whose last reference goes
 * leaves the table and is destroyed on a separate thread. Transports and listeners are registered
 * while the stack is stopped; then it is started, stopped and destroyed, in that order.
 */
#include "Kel/ProtocolStack/KelProtocolStack.h"

#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelPoolAllocator.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

constexpr KelTime kNewConnectionIdle = 10LL * 1000000000LL;

KelProtocolStack *FromReceiver(KelTransportReceiver *receiver) {
    return reinterpret_cast<KelProtocolStackReceiver *>(receiver)->stack;
}

// A transport's callback into the stack is counted while it runs, so that
// the stack's destruction waits for those running on other threads: a
// failed connection tells its remote, whose transactions fail and wake
// whoever then stops and destroys the stack while the callback is still on
// its way out through it. The innermost stack a thread is in a callback of,
// and how deep, so that a destruction from inside a callback does not wait
// for itself.
thread_local const KelProtocolStack *callbackStack = nullptr;
thread_local KelInt32 callbackDepth = 0;

// Nested scopes work through the saved pair. When ProcessData gives up on a connection it calls
// ConnectionClosed, which opens a second scope on the same stack: with no other thread inside, the
// counter and callbackDepth both go from 1 to 2 and back to 1 as the inner scope ends. A callback
// into a different stack starts at depth 1 and puts the outer values back on leaving.
class CallbackScope {
  public:
    explicit CallbackScope(KelProtocolStack *s) : s_(s), savedStack_(callbackStack), savedDepth_(callbackDepth) {
        s_->callbacksInFlight.fetch_add(1);
        callbackDepth = callbackStack == s ? callbackDepth + 1 : 1;
        callbackStack = s;
    }
    ~CallbackScope() {
        callbackStack = savedStack_;
        callbackDepth = savedDepth_;
        s_->callbacksInFlight.fetch_sub(1);  // the last touch of the stack
    }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

  private:
    KelProtocolStack *s_;
    const KelProtocolStack *savedStack_;
    KelInt32 savedDepth_;
};

// Waits, a bounded time, for the callbacks of other threads to leave the stack.
void WaitForCallbacks(KelProtocolStack *s) {
    // The calling thread's own callbacks cannot end while it waits here, so they are left out:
    // called at depth 1 with three callbacks in flight, the loop ends once the count is down to 1.
    // After 2000 sleeps of a millisecond it gives up with a warning, and the destruction goes
    // ahead.
    const KelInt32 own = callbackStack == s ? callbackDepth : 0;
    for (int i = 0; i < 2000 && s->callbacksInFlight.load() > own; ++i) {
        KelThreadSleep(KelTimeMsecs(1));
    }
    if (s->callbacksInFlight.load() > own) {
        KEL_LOG_WARNING(kelProtocolStackLogCategory, "Stack destroyed while %d transport callbacks still run in it",
                        static_cast<int>(s->callbacksInFlight.load() - own));
    }
}

void Lock(KelProtocolStack *s) { KelMutexLock(&s->mutex); }
void Unlock(KelProtocolStack *s) { KelMutexUnlock(&s->mutex); }

// Expects the mutex held. A null node means the connection is already off the list, so a second
// call does nothing. The list is a ring around the sentinel newConnections, so neither end needs
// special handling.
void ListUnlink(KelProtocolStack *s, KelStackConnection *sc) {
    KelStackConnectionNode *node = sc->newConnectionNode;
    if (node == nullptr) {
        return;
    }
    node->prev->next = node->next;
    node->next->prev = node->prev;
    sc->newConnectionNode = nullptr;
    KelAllocatorDeallocate(s->allocator, node, sizeof(KelStackConnectionNode));
}

// Called without the mutex, after the caller has set attachState to Closing under it: that mark is
// the claim which keeps a concurrent ConnectionClosed from freeing the same connection.
void FreeConnection(KelProtocolStack *s, KelStackConnection *sc) {
    KelStackConnectionDestruct(sc);
    KelAllocatorDeallocate(s->allocator, sc, sizeof(KelStackConnection));
}

void FreeRemote(KelProtocolStack *s, KelRemoteEntity *r) {
    KelRemoteEntityDestruct(r);
    KelAllocatorDeallocate(s->allocator, r, sizeof(KelRemoteEntity));
}

// The block is released here when construction fails, so a null result leaves nothing to undo. A
// new remote is not in the table yet; the caller adds it or gives it up through FreeRemote.
KelRemoteEntity *NewRemote(KelProtocolStack *s, const char *uri, const char *localUri,
                           const KelTransactionConfig *config, KelTransport *transport, KelTransportSocket *socket,
                           const KelTransportAddress *address) {
    void *block = KelAllocatorAllocate(s->allocator, sizeof(KelRemoteEntity));
    if (block == nullptr) {
        return nullptr;
    }
    KelRemoteEntity *r = KelRemoteEntityConstruct(static_cast<KelRemoteEntity *>(block), uri, localUri, config,
                                                  transport, socket, address, s);
    if (r == nullptr) {
        KelAllocatorDeallocate(s->allocator, block, sizeof(KelRemoteEntity));
    }
    return r;
}

// Expects the mutex held, and adds no reference: the caller takes one before unlocking, or the
// remote could be queued for destruction meanwhile. Null also covers a key that could not be
// allocated; a creation that follows is still caught as a duplicate by KelProtocolStackAddRemote.
KelRemoteEntity *MapFind(KelProtocolStack *s, const char *uri) {
    KelString key;
    if (KelStringConstructCStr(&key, uri, s->allocator) == nullptr) {
        return nullptr;
    }
    auto it = KelUnorderedFind(&s->remotes, &key);
    KelStringDestruct(&key);
    if (it.node == KelUnorderedEnd(&s->remotes).node) {
        return nullptr;
    }
    return static_cast<KelRemoteEntity *>(KelListIteratorContentOf(it)->second);
}

// Destroys remotes away from the thread that drops the last reference, which may be inside a
// transport callback at the time. The mutex is released around the stop and the destruction so
// that others can use the stack. The loop ends only on an empty queue, so remotes queued before
// the stopping flag was set are still destroyed.
KelInt32 DeleteRemotesLoop(KelThread *, void *userData) {
    KelProtocolStack *s = static_cast<KelProtocolStack *>(userData);
    Lock(s);
    for (;;) {
        while (s->deleteFirst == nullptr && !s->deleteStopping) {
            KelConditionWait(&s->deleteCondition);
        }
        KelRemoteEntity *r = s->deleteFirst;
        if (r == nullptr) {
            Unlock(s);
            return 0;
        }
        // Taking the final entry must clear deleteLast too, or the next remote would be appended
        // to a freed one.
        s->deleteFirst = r->nextToDelete;
        if (s->deleteFirst == nullptr) {
            s->deleteLast = nullptr;
        }
        Unlock(s);
        KelRemoteEntityStop_(r);
        FreeRemote(s, r);
        Lock(s);
    }
}

// Expects the mutex held; releases it around each destruction.
void ExpireIdleConnections(KelProtocolStack *s) {
    // With a clock of 25000000000 the cutoff is 15000000000: a connection created exactly then is
    // closed, one created a tick later stays. New entries go in at the front, so the sentinel's
    // prev is the oldest, and the scan ends at the first one young enough.
    KelTime cutoff = KelTimeGetCurrentMonotonicTime() - kNewConnectionIdle;
    for (;;) {
        KelStackConnectionNode *oldest = s->newConnections.prev;
        if (oldest == &s->newConnections || oldest->connection->createdTime > cutoff) {
            return;
        }
        KelStackConnection *sc = oldest->connection;
        if (KelLogHasListener(KEL_LOG_LEVEL_WARNING, kelProtocolStackLogCategory)) {
            char address[80];
            address[0] = '\0';
            KelStackConnectionGetAddress(sc, address, sizeof(address));
            KEL_LOG_WARNING(kelProtocolStackLogCategory, "No data received on connection from %s. Closing.", address);
        }
        // Marked before the mutex is released, so that a close callback arriving meanwhile finds
        // it claimed. The loop then starts over from the sentinel, because the list may have
        // changed while unlocked.
        sc->attachState = kelStackConnectionClosing;
        ListUnlink(s, sc);
        Unlock(s);
        FreeConnection(s, sc);
        Lock(s);
    }
}

// Expects the mutex held: schedules the idle timer for the oldest new
// connection, if any.
void ScheduleIdleExpiry(KelProtocolStack *s) {
    KelStackConnectionNode *oldest = s->newConnections.prev;
    // Without a timer manager nothing is scheduled, and overdue connections are closed when the
    // next one arrives in NewConnection.
    if (oldest != &s->newConnections && s->timerManager != nullptr) {
        KelTimerStartAbsolute(&s->idleTimer, oldest->connection->createdTime + kNewConnectionIdle);
    }
}

// Silent connections are closed on time even while no other connection
// arrives (for instance while the process is out of descriptors).
void IdleExpiry(KelTimer *, void *userData) {
    KelProtocolStack *s = static_cast<KelProtocolStack *>(userData);
    Lock(s);
    ExpireIdleConnections(s);
    ScheduleIdleExpiry(s);
    Unlock(s);
}

// Expects the mutex held: the new connections from the address of peer.
KelSizeT NewConnectionsFrom(KelProtocolStack *s, const KelSocketAddress *peer) {
    // Addresses are compared without ports, so clients behind one address share the limit. The
    // connection being judged is not on the list yet and does not count itself.
    KelSizeT count = 0;
    for (KelStackConnectionNode *n = s->newConnections.next; n != &s->newConnections; n = n->next) {
        const KelStackConnection *other = n->connection;
        count += other->hasPeer && KelIpAddressEqual(&other->peer.ip, &peer->ip) ? 1 : 0;
    }
    return count;
}

// Returns the stack connection, which later callbacks get back as their user data, or null to
// refuse. Both allocations come before the lock, so nothing can fail any more once the connection
// goes on the list. On refusal sc->connection is cleared first, so that destroying sc leaves the
// transport's connection to the transport.
void *NewConnection(KelTransportReceiver *receiver, KelTransportSocket *socket, KelTransportConnection *connection,
                    KelTransport *transport) {
    KelProtocolStack *s = FromReceiver(receiver);
    CallbackScope scope(s);
    void *block = KelAllocatorAllocate(s->allocator, sizeof(KelStackConnection));
    void *nodeBlock = KelAllocatorAllocate(s->allocator, sizeof(KelStackConnectionNode));
    KelStackConnection *sc = block == nullptr ? nullptr
                                              : KelStackConnectionConstructInbound(static_cast<KelStackConnection *>(block),
                                                                                   s, transport, socket, connection);
    if (sc == nullptr || nodeBlock == nullptr) {
        if (sc != nullptr) {
            sc->connection = nullptr;  // the transport closes it when refused
            KelStackConnectionDestruct(sc);
        }
        if (block != nullptr) {
            KelAllocatorDeallocate(s->allocator, block, sizeof(KelStackConnection));
        }
        if (nodeBlock != nullptr) {
            KelAllocatorDeallocate(s->allocator, nodeBlock, sizeof(KelStackConnectionNode));
        }
        return nullptr;
    }
    KelTransportAddress remoteAddress;
    if (KelTransportConnectionGetRemoteAddress(connection, &remoteAddress)) {
        const KelSocketAddress *peer = KelTransportAddressGetAddress(&remoteAddress);
        if (peer != nullptr) {
            sc->peer = *peer;
            sc->hasPeer = true;
        }
        KelTransportAddressDestruct(&remoteAddress);
    }
    Lock(s);
    // Expired connections go first, so that they do not count against the address being checked.
    ExpireIdleConnections(s);
    if (sc->hasPeer && NewConnectionsFrom(s, &sc->peer) >= kelProtocolStackMaxNewConnectionsPerAddress) {
        Unlock(s);
        char address[kelSocketAddressMaxStrLen];
        KelSocketAddressAsStr(&sc->peer, address, sizeof address);
        KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Refusing a connection from %s: %lu of its connections sent nothing yet",
                      address, static_cast<unsigned long>(kelProtocolStackMaxNewConnectionsPerAddress));
        sc->connection = nullptr;  // the transport closes it when refused
        KelStackConnectionDestruct(sc);
        KelAllocatorDeallocate(s->allocator, block, sizeof(KelStackConnection));
        KelAllocatorDeallocate(s->allocator, nodeBlock, sizeof(KelStackConnectionNode));
        return nullptr;
    }
    // With a non-empty list the timer is already set, for a deadline no later than the oldest
    // entry's; when it fires, IdleExpiry sets it again for whatever remains.
    const bool firstNew = s->newConnections.next == &s->newConnections;
    KelStackConnectionNode *node = static_cast<KelStackConnectionNode *>(nodeBlock);
    node->connection = sc;
    node->prev = &s->newConnections;
    node->next = s->newConnections.next;
    s->newConnections.next->prev = node;
    s->newConnections.next = node;
    sc->newConnectionNode = node;
    if (firstNew) {
        ScheduleIdleExpiry(s);
    }
    Unlock(s);
    return sc;
}

// attachState decides who frees the connection. New: it has no remote and is freed here. Attached:
// the remote is told first, while the pointer is still valid, and then it is freed. Otherwise
// another path has claimed or detached it, and the free is left to that path.
void ConnectionClosed(KelTransportReceiver *receiver, KelTransportConnection *, void *userData) {
    KelProtocolStack *s = FromReceiver(receiver);
    KelStackConnection *sc = static_cast<KelStackConnection *>(userData);
    if (sc == nullptr) {
        return;
    }
    CallbackScope scope(s);
    Lock(s);
    if (sc->attachState == kelStackConnectionNew) {
        sc->attachState = kelStackConnectionClosing;
        ListUnlink(s, sc);
        Unlock(s);
        FreeConnection(s, sc);
        return;
    }
    if (sc->attachState == kelStackConnectionAttached) {
        KelRemoteEntity *r = sc->remote;
        // Keeps the remote alive once the mutex is released; dropping this reference at the end
        // may be what queues the remote for deletion.
        KelRemoteEntityAddReference_(r);
        sc->attachState = kelStackConnectionClosing;
        Unlock(s);
        KelRemoteEntityConnectionClosed(r, sc);
        FreeConnection(s, sc);
        KelRemoteEntityRemoveReference(r);
        return;
    }
    Unlock(s);
}

void ConnectComplete(KelTransportReceiver *receiver, KelTransportConnection *, void *userData, KelBool success) {
    KelProtocolStack *s = FromReceiver(receiver);
    KelStackConnection *sc = static_cast<KelStackConnection *>(userData);
    CallbackScope scope(s);
    Lock(s);
    // A connection that was claimed or detached while connecting no longer concerns the remote, so
    // its result is dropped.
    if (sc == nullptr || sc->attachState != kelStackConnectionAttached) {
        Unlock(s);
        return;
    }
    KelRemoteEntity *r = sc->remote;
    KelRemoteEntityAddReference_(r);
    if (!success) {
        // The failed connection is this callback's from here: a stop running
        // meanwhile no longer finds it at its remote to destroy it as well.
        sc->attachState = kelStackConnectionClosing;
        KelRemoteEntityClearConnection(r, sc);
    }
    Unlock(s);
    if (success) {
        KelRemoteEntityOnConnectComplete(r, success);
        KelRemoteEntityCountConnection(r);
    } else {
        KelRemoteEntityCountFailedConnect(r);
        FreeConnection(s, sc);
        KelRemoteEntityOnConnectComplete(r, success);
    }
    KelRemoteEntityRemoveReference(r);
}

void ProcessData(KelTransportReceiver *receiver, KelTransportConnection *connection, void *userData,
                 const KelUint8 *data, KelSizeT length, KelBool complete, const KelTransportPacketInfo *packetInfo) {
    KelStackConnection *sc = static_cast<KelStackConnection *>(userData);
    if (sc == nullptr) {
        return;
    }
    CallbackScope scope(FromReceiver(receiver));
    // False means the connection cannot go on. It ends through ConnectionClosed, which looks at
    // attachState under the mutex and so does not free what another path has claimed. sc may be
    // gone after that call.
    if (!KelStackConnectionParse(sc, data, length, complete, packetInfo)) {
        ConnectionClosed(receiver, connection, userData);
    }
}

// A received packet text of the given length (no terminator is assumed).
void DeliverText(KelProtocolStack *s, const char *text, KelSizeT length, KelTransport *transport,
                 const KelTransportAddress *source, void *context) {
    KEL_LOG_RECEIVED(kelProtocolStackLogCategory, "%.*s", static_cast<int>(length), text);
    KelPacket *packet = KelPacketCreateFromXmlWithLength(text, length, s->allocator);
    if (packet == nullptr) {
        KEL_LOG_ERROR(kelProtocolStackLogCategory, "Syntax Error");
        return;
    }
    // Creating is allowed, so the first packet from an unknown sender sets up its remote; for a
    // known sender GetRemoteEx sets the remote's address to source instead. For tunnel packets
    // transport and source are null, and context goes to the tunnel's create function. The
    // reference is held just for the processing.
    KelRemoteEntity *r = KelProtocolStackGetRemoteEx(s, KelPacketGetSrcUriAttribute(packet), true, transport, source,
                                                     context);
    if (r != nullptr) {
        KelRemoteEntityProcessPacket(r, packet);
        KelRemoteEntityRemoveReference(r);
    }
    KelPacketDestroy(packet);
}

void ProcessPacket(KelTransportReceiver *receiver, KelTransportSocket *, const KelUint8 *data, KelSizeT length,
                   KelTransport *transport, const KelTransportAddress *source, const KelTransportPacketInfo *) {
    CallbackScope scope(FromReceiver(receiver));
    DeliverText(FromReceiver(receiver), reinterpret_cast<const char *>(data), length, transport, source, nullptr);
}

// Filled by position, so the order must follow the members of KelTransportReceiverPlugIn.
const KelTransportReceiverPlugIn receiverPlugIn = {NewConnection, ConnectComplete, ConnectionClosed, ProcessData,
                                                   ProcessPacket};

KelInt protocolStackInitCount = 0;
const KelInitTableEntry kProtocolStackInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize},
    {KelXmlInitialize, KelXmlUninitialize},
    {KelProtocolStackLogInit, nullptr},
};

}  // namespace

KelBool KelProtocolStackInitialize(void) {
    return KelInitTableInitializeEx(kProtocolStackInitTable,
                                    sizeof(kProtocolStackInitTable) / sizeof(kProtocolStackInitTable[0]),
                                    &protocolStackInitCount);
}

void KelProtocolStackUninitialize(void) {
    KelInitTableUninitializeEx(kProtocolStackInitTable,
                               sizeof(kProtocolStackInitTable) / sizeof(kProtocolStackInitTable[0]),
                               &protocolStackInitCount);
}

// Builds in counted steps, so that a failure undoes exactly what exists: 1 is the condition, 2 the
// delete thread, 3 to 5 the transaction, node and timer pools. If the node pool fails, step is 3,
// and the transaction pool, the thread and the condition are destroyed. The thread is started
// last, so the failure path never has to join it.
KelProtocolStack *KelProtocolStackConstruct(KelProtocolStack *s, KelTimerManager *timerManager, void *requestUserData,
                                            KelAllocator *allocator) {
    s->allocator = allocator;
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        return nullptr;
    }
    // state is 2 while stopped, when transports and listeners may be added, and 0 while running.
    s->state = 2;
    KelVectorConstructDefault(&s->transports, allocator);
    KelVectorConstructDefault(&s->listeners, allocator);
    KelVectorConstructDefault(&s->tunnels, allocator);
    if (KelUnorderedConstruct(&s->remotes, KelStringHash, 0, allocator, allocator) == nullptr) {
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    s->newConnections.prev = s->newConnections.next = &s->newConnections;
    s->newConnections.connection = nullptr;
    KelTransportReceiverConstructBase(&s->receiver.base, &receiverPlugIn);
    s->receiver.stack = s;
    s->callbacksInFlight = 0;
    int step = 0;
    s->deleteFirst = nullptr;
    s->deleteLast = nullptr;
    s->deleteStopping = false;
    KelBool ok = KelConditionConstruct(&s->deleteCondition, &s->mutex) != nullptr && ++step &&
                 KelThreadConstruct(&s->deleteThread, "DeleteRemotes",
                                    (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2, 0, DeleteRemotesLoop,
                                    s) != nullptr &&
                 ++step;
    // Set up even when ok is already false, which is why the failure path destroys the timer by
    // timerManager and not by step.
    s->timerManager = timerManager;
    if (timerManager != nullptr) {
        KelTimerConstruct(&s->idleTimer, IdleExpiry, s, timerManager);
    }
    // Blocks of one node of the transaction tables' maps.
    KelSizeT nodeSize = sizeof(KelListNode<KelPair<KelTransactionId, KelTransactionPtr>>);
    ok = ok &&
         (s->transactionPool = KelPoolAllocatorConstruct(&s->transactionPoolRecord, allocator, allocator,
                                                         sizeof(KelTransaction), 36)) != nullptr &&
         ++step &&
         (s->nodePool = KelPoolAllocatorConstruct(&s->nodePoolRecord, allocator, allocator, nodeSize, 256)) != nullptr &&
         ++step &&
         (s->timerPool = KelPoolAllocatorConstruct(&s->timerPoolRecord, allocator, allocator, sizeof(KelTimer), 146)) !=
             nullptr &&
         ++step;
    s->requestCallback = nullptr;
    s->requestUserData = requestUserData;
    s->receiveLimit = kelProtocolStackDefaultReceiveLimit;
    s->nextTransactionId.store(1);
    ok = ok && KelThreadStart(&s->deleteThread) && ++step;
    if (!ok) {
        if (timerManager != nullptr) {
            KelTimerDestruct(&s->idleTimer);
        }
        if (step >= 5) {
            KelPoolAllocatorDestruct(s->timerPool);
        }
        if (step >= 4) {
            KelPoolAllocatorDestruct(s->nodePool);
        }
        if (step >= 3) {
            KelPoolAllocatorDestruct(s->transactionPool);
        }
        if (step >= 2) {
            KelThreadDestruct(&s->deleteThread);
        }
        if (step >= 1) {
            KelConditionDestruct(&s->deleteCondition);
        }
        KelUnorderedDestruct(&s->remotes);
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    return s;
}

// The order matters. Stopping and waiting come first, to let callbacks leave the stack. The delete
// thread is then told to finish and joined, which empties its queue while the pools and the mutex
// still exist. The sockets go next, and last the memory that all of these used.
void KelProtocolStackDestruct(KelProtocolStack *s) {
    if (s->state == 0) {
        KelProtocolStackStop(s);
    }
    WaitForCallbacks(s);
    Lock(s);
    s->deleteStopping = true;
    KelConditionNotifyAll(&s->deleteCondition);
    Unlock(s);
    KelThreadJoin(&s->deleteThread);
    // A transport thread may still be closing a connection and dropping its
    // remote: read the table under the lock.
    Lock(s);
    const KelSizeT remotesLeft = KelUnorderedSize(&s->remotes);
    Unlock(s);
    if (remotesLeft != 0) {
        KEL_LOG_WARNING(kelProtocolStackLogCategory, "Remotes not deleted: %u", static_cast<unsigned>(remotesLeft));
    }
    for (KelSizeT i = 0; i < KelVectorSize(&s->tunnels); ++i) {
        KelProtocolStackTunnel *t = *KelVectorAt(&s->tunnels, i);
        KelStringDestruct(&t->uri);
        KelAllocatorDeallocate(s->allocator, t, sizeof(*t));
    }
    for (KelSizeT i = 0; i < KelVectorSize(&s->listeners); ++i) {
        KelProtocolStackListener *l = *KelVectorAt(&s->listeners, i);
        // The socket is destroyed through its transport, looked up by index, so the transport
        // records have to outlive this loop.
        KelTransportDestroySocket((*KelVectorAt(&s->transports, l->transportIndex))->transport, l->socket);
        KelStringDestruct(&l->uri);
        KelAllocatorDeallocate(s->allocator, l, sizeof(*l));
    }
    if (s->timerManager != nullptr) {
        KelTimerDestruct(&s->idleTimer);  // no listener is left to bring new connections
    }
    for (KelSizeT i = 0; i < KelVectorSize(&s->transports); ++i) {
        // Frees the stack's record; the transport itself stays the caller's to destruct.
        KelAllocatorDeallocate(s->allocator, *KelVectorAt(&s->transports, i), sizeof(KelProtocolStackTransport));
    }
    KelPoolAllocatorDestruct(s->timerPool);
    KelPoolAllocatorDestruct(s->nodePool);
    KelPoolAllocatorDestruct(s->transactionPool);
    KelThreadDestruct(&s->deleteThread);
    KelConditionDestruct(&s->deleteCondition);
    KelUnorderedDestruct(&s->remotes);
    KelVectorDestruct(&s->tunnels);
    KelVectorDestruct(&s->listeners);
    KelVectorDestruct(&s->transports);
    KelMutexDestruct(&s->mutex);
}

void KelProtocolStackRegisterTransport(KelProtocolStack *s, KelTransport *transport,
                                       const KelTransactionConfig *config) {
    // A call while running is ignored, as is a failed allocation; the caller notices either one
    // when KelProtocolStackAddListener does not find the transport and returns null.
    if (s->state != 2) {
        return;
    }
    auto *t = static_cast<KelProtocolStackTransport *>(KelAllocatorAllocate(s->allocator, sizeof(KelProtocolStackTransport)));
    if (t == nullptr) {
        return;
    }
    t->transport = transport;
    KelTransactionConfigConstructCopy(&t->config, config);
    if (!KelVectorPushBack(&s->transports, &t)) {
        KelAllocatorDeallocate(s->allocator, t, sizeof(*t));
    }
}

// The returned socket remains the stack's, which starts it in KelProtocolStackStart and destroys
// it in KelProtocolStackDestruct.
KelTransportSocket *KelProtocolStackAddListener(KelProtocolStack *s, const char *localUri, KelTransport *transport,
                                                const KelTransportAddress *local) {
    if (s->state != 2) {
        return nullptr;
    }
    KelSizeT index = 0;
    while (index < KelVectorSize(&s->transports) && (*KelVectorAt(&s->transports, index))->transport != transport) {
        ++index;
    }
    if (index == KelVectorSize(&s->transports)) {
        return nullptr;
    }
    auto *l = static_cast<KelProtocolStackListener *>(KelAllocatorAllocate(s->allocator, sizeof(KelProtocolStackListener)));
    if (l == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCStr(&l->uri, localUri, s->allocator) == nullptr) {
        KelAllocatorDeallocate(s->allocator, l, sizeof(*l));
        return nullptr;
    }
    // An index is enough, as transports are appended and not removed until the stack is destroyed.
    l->transportIndex = index;
    l->socket = KelTransportCreateSocket(transport, local);
    if (l->socket == nullptr || !KelVectorPushBack(&s->listeners, &l)) {
        if (l->socket != nullptr) {
            KelTransportDestroySocket(transport, l->socket);
        }
        KelStringDestruct(&l->uri);
        KelAllocatorDeallocate(s->allocator, l, sizeof(*l));
        return nullptr;
    }
    return l->socket;
}

// There is no state check, so the entry is completed first and then appended under the mutex.
// KelProtocolStackGetRemoteEx uses entry 0, so the first tunnel registered serves all tunnel
// remotes.
void KelProtocolStackSetTunnelInfo(KelProtocolStack *s, const char *localUri, const KelTransactionConfig *config,
                                   KelPsTunnelCreateFunc create) {
    auto *t = static_cast<KelProtocolStackTunnel *>(KelAllocatorAllocate(s->allocator, sizeof(KelProtocolStackTunnel)));
    if (t == nullptr) {
        return;
    }
    if (KelStringConstructCStr(&t->uri, localUri, s->allocator) == nullptr) {
        KelAllocatorDeallocate(s->allocator, t, sizeof(*t));
        return;
    }
    KelTransactionConfigConstructCopy(&t->config, config);
    t->create = create;
    Lock(s);
    KelBool ok = KelVectorPushBack(&s->tunnels, &t);
    Unlock(s);
    if (!ok) {
        KelStringDestruct(&t->uri);
        KelAllocatorDeallocate(s->allocator, t, sizeof(*t));
    }
}

void KelProtocolStackRegisterRequestCallback(KelProtocolStack *s, KelProtocolStackRequestCallback callback) {
    s->requestCallback = callback;
}

KelBool KelProtocolStackStart(KelProtocolStack *s) {
    if (s->state != 2) {
        return false;
    }
    for (KelSizeT i = 0; i < KelVectorSize(&s->listeners); ++i) {
        KelTransportSocketStart((*KelVectorAt(&s->listeners, i))->socket, &s->receiver.base);
    }
    s->state = 0;
    return true;
}

// Shuts off the sources first: once the listener sockets are stopped, connections not yet attached
// are drained, and then the remotes are stopped. The delete thread keeps running, since dropping a
// last reference here hands it work. state ends at 2, so the stack can be configured and started
// again.
void KelProtocolStackStop(KelProtocolStack *s) {
    if (s->state != 0) {
        return;
    }
    for (KelSizeT i = 0; i < KelVectorSize(&s->listeners); ++i) {
        KelTransportSocketStop((*KelVectorAt(&s->listeners, i))->socket);
    }
    Lock(s);
    while (s->newConnections.next != &s->newConnections) {
        KelStackConnection *sc = s->newConnections.next->connection;
        sc->attachState = kelStackConnectionClosing;
        ListUnlink(s, sc);
        Unlock(s);
        FreeConnection(s, sc);
        Lock(s);
    }
    // A snapshot with references, because KelRemoteEntityStop_ runs without the mutex and remotes
    // may leave the table meanwhile, which would upset an iteration over it.
    KelVector<KelRemoteEntity *> held;
    KelVectorConstructDefault(&held, s->allocator);
    KelVectorReserve(&held, KelUnorderedSize(&s->remotes));
    for (auto it = KelUnorderedBegin(&s->remotes); it.node != KelUnorderedEnd(&s->remotes).node;
         KelListIteratorIncrement(&it)) {
        KelRemoteEntity *r = static_cast<KelRemoteEntity *>(KelListIteratorContentOf(it)->second);
        if (!KelVectorPushBack(&held, &r)) {
            continue;
        }
        KelRemoteEntityAddReference_(r);
        // The remote's mutex is taken inside the stack's, here as in
        // KelProtocolStackRemoveEntityReference_; taking them the other way round elsewhere could
        // deadlock.
        KelMutexLock(&r->mutex);
        if (r->outbound != nullptr && r->outbound->attachState == kelStackConnectionAttached) {
            // Detached tells ConnectionClosed to leave the connection alone: from here on it is
            // the remote's stop that deals with it.
            r->outbound->attachState = kelStackConnectionDetached;
        }
        if (r->inbound != nullptr && r->inbound->attachState == kelStackConnectionAttached) {
            r->inbound->attachState = kelStackConnectionDetached;
        }
        KelMutexUnlock(&r->mutex);
    }
    Unlock(s);
    for (KelSizeT i = 0; i < KelVectorSize(&held); ++i) {
        KelRemoteEntity *r = *KelVectorAt(&held, i);
        KelRemoteEntityStop_(r);
        KelProtocolStackRemoveEntityReference_(s, r);
    }
    KelVectorDestruct(&held);
    s->state = 2;
}

KelBool KelProtocolStackGetListenerAddress(KelProtocolStack *, KelTransportSocket *socket,
                                           KelTransportAddress *address) {
    return KelTransportSocketGetLocalAddress(socket, address);
}

void KelProtocolStackLogStatistics(KelProtocolStack *s) {
    // Held over the whole walk, so that no remote leaves the table during it.
    Lock(s);
    for (auto it = KelUnorderedBegin(&s->remotes); it.node != KelUnorderedEnd(&s->remotes).node;
         KelListIteratorIncrement(&it)) {
        KelRemoteEntityLogStatistics(static_cast<KelRemoteEntity *>(KelListIteratorContentOf(it)->second));
    }
    Unlock(s);
}

KelRemoteEntity *KelProtocolStackGetRemote(KelProtocolStack *s, const char *uri, KelTransport *transport,
                                           const KelTransportAddress *address) {
    if (address == nullptr) {
        return nullptr;
    }
    return KelProtocolStackGetRemoteEx(s, uri, true, transport, address, nullptr);
}

KelRemoteEntity *KelProtocolStackGetRemoteTunnel(KelProtocolStack *s, const char *uri, void *context) {
    return KelProtocolStackGetRemoteEx(s, uri, true, nullptr, nullptr, context);
}

KelRemoteEntity *KelProtocolStackFindRemote(KelProtocolStack *s, const char *uri) {
    return KelProtocolStackGetRemoteEx(s, uri, false, nullptr, nullptr, nullptr);
}

// Finds the remote for uri or, when create is set, makes one. The mutex stays held from the search
// to the insertion, so two threads asking for one URI do not both create it. To create over a
// transport, address must not be null, as it picks the listener; without a transport the remote
// goes through a tunnel. A non-null result carries a reference the caller must drop: an added one
// for a found remote, the one from construction for a new one.
KelRemoteEntity *KelProtocolStackGetRemoteEx(KelProtocolStack *s, const char *uri, KelBool create,
                                             KelTransport *transport, const KelTransportAddress *address,
                                             void *context) {
    Lock(s);
    KelRemoteEntity *r = MapFind(s, uri);
    if (r != nullptr) {
        KelRemoteEntityAddReference_(r);
        Unlock(s);
        if (transport != nullptr && address != nullptr) {
            KelRemoteEntitySetAddress(r, address);
        }
        return r;
    }
    if (!create) {
        Unlock(s);
        return nullptr;
    }
    if (transport != nullptr) {
        KelProtocolStackListener *found = nullptr;
        for (KelSizeT i = 0; i < KelVectorSize(&s->listeners) && found == nullptr; ++i) {
            KelProtocolStackListener *l = *KelVectorAt(&s->listeners, i);
            KelTransport *lt = (*KelVectorAt(&s->transports, l->transportIndex))->transport;
            if (lt == KelTransportAddressGetTransport(address) &&
                KelTransportSocketCheckAddressCompatibility(l->socket, address)) {
                found = l;
            }
        }
        if (found == nullptr) {
            Unlock(s);
            KEL_LOG_ERROR(kelProtocolStackLogCategory, "Cannot create remote: No listener found for %s",
                          KelTransportGetName(transport));
            return nullptr;
        }
        r = NewRemote(s, uri, KelStringGetCStr(&found->uri), &(*KelVectorAt(&s->transports, found->transportIndex))->config,
                      transport, found->socket, address);
    } else {
        if (KelVectorSize(&s->tunnels) == 0) {
            Unlock(s);
            KEL_LOG_ERROR(kelProtocolStackLogCategory, "Cannot create remote: Tunnel mode not configured");
            return nullptr;
        }
        KelProtocolStackTunnel *t = *KelVectorAt(&s->tunnels, 0);
        r = NewRemote(s, uri, KelStringGetCStr(&t->uri), &t->config, nullptr, nullptr, nullptr);
        if (r != nullptr) {
            // Runs with the stack mutex held and before the remote is in the table, so the create
            // function must not wait for another thread that needs the stack.
            KelPsTunnel *tunnel = t->create(r, context, s->allocator);
            if (tunnel == nullptr) {
                FreeRemote(s, r);
                r = nullptr;
            } else {
                KelRemoteEntitySetTunnel(r, tunnel);
            }
        }
    }
    if (r != nullptr && !KelProtocolStackAddRemote(s, r)) {
        // The remote never got into the table, so no lookup can have found it, and it is freed
        // directly instead of through the delete queue.
        FreeRemote(s, r);
        r = nullptr;
    }
    Unlock(s);
    return r;
}

void KelProtocolStackProcessPacketFromTunnel(KelProtocolStack *s, const char *bytes, KelSizeT length, void *context) {
    DeliverText(s, bytes, length, nullptr, nullptr, context);
}

// False when the insertion fails or the URI is already taken; the remote is then still the
// caller's to free. KelProtocolStackGetRemoteEx and KelProtocolStackAttachConnection call this
// with the mutex held, so the mutex has to be recursive.
KelBool KelProtocolStackAddRemote(KelProtocolStack *s, KelRemoteEntity *r) {
    Lock(s);
    KelPair_KelString__KelVoidPtr pair;
    pair.first = r->uri;  // copied by the insertion
    pair.second = r;
    auto result = KelUnorderedInsert(&s->remotes, &pair);
    Unlock(s);
    return !KelListIteratorIsExceptional(result.first) && result.second;
}

void KelProtocolStackAddEntityReference_(KelProtocolStack *s, KelRemoteEntity *r) {
    Lock(s);
    KelRemoteEntityAddReference_(r);
    Unlock(s);
}

// Counts down and, with the last reference, takes the remote out of the table in the same locked
// section, so that no lookup can hand out a remote already on its way to destruction. A remote
// that is not the one listed under its URI is left as it is.
void KelProtocolStackRemoveEntityReference_(KelProtocolStack *s, KelRemoteEntity *r) {
    Lock(s);
    auto it = KelUnorderedFind(&s->remotes, &r->uri);
    if (it.node == KelUnorderedEnd(&s->remotes).node || KelListIteratorContentOf(it)->second != r) {
        Unlock(s);
        return;
    }
    if (!KelRemoteEntityRemoveReference_(r)) {
        Unlock(s);
        return;
    }
    KelUnorderedErase(&s->remotes, it);
    KelMutexLock(&r->mutex);
    // Detached under both mutexes, so that a close callback arriving before the delete thread gets
    // to work does not reach for this remote.
    if (r->outbound != nullptr && r->outbound->attachState == kelStackConnectionAttached) {
        r->outbound->attachState = kelStackConnectionDetached;
    }
    if (r->inbound != nullptr && r->inbound->attachState == kelStackConnectionAttached) {
        r->inbound->attachState = kelStackConnectionDetached;
    }
    KelMutexUnlock(&r->mutex);
    // The queue is linked through the remotes themselves, so queuing needs no memory and cannot
    // fail. On an empty queue deleteFirst and deleteLast both become r; a second remote is hung
    // behind it, and the delete thread takes them in that order.
    r->nextToDelete = nullptr;
    if (s->deleteLast != nullptr) {
        s->deleteLast->nextToDelete = r;
    } else {
        s->deleteFirst = r;
    }
    s->deleteLast = r;
    KelConditionNotify(&s->deleteCondition);
    Unlock(s);
}

// Binds a connection to the remote that srcUri names. Returns the remote with a reference for the
// caller, or null when the connection has been claimed or detached or no remote can be made. Once
// a connection is attached srcUri is not looked at, so it stays with its first remote.
KelRemoteEntity *KelProtocolStackAttachConnection(KelProtocolStack *s, const char *srcUri, KelStackConnection *sc) {
    Lock(s);
    if (sc->attachState == kelStackConnectionAttached) {
        KelRemoteEntity *r = sc->remote;
        KelRemoteEntityAddReference_(r);
        Unlock(s);
        return r;
    }
    if (sc->attachState != kelStackConnectionNew) {
        Unlock(s);
        return nullptr;
    }
    KelRemoteEntity *r = MapFind(s, srcUri);
    if (r != nullptr) {
        KelRemoteEntityAddReference_(r);
    } else {
        KelProtocolStackListener *found = nullptr;
        for (KelSizeT i = 0; i < KelVectorSize(&s->listeners) && found == nullptr; ++i) {
            KelProtocolStackListener *l = *KelVectorAt(&s->listeners, i);
            // Matched by the socket the connection came in on, not by address as in
            // KelProtocolStackGetRemoteEx.
            if (l->socket == sc->socket) {
                found = l;
            }
        }
        if (found != nullptr) {
            // Created without an address; KelProtocolStackGetRemoteEx supplies one when it is
            // later asked with a transport and an address.
            r = NewRemote(s, srcUri, KelStringGetCStr(&found->uri),
                          &(*KelVectorAt(&s->transports, found->transportIndex))->config, sc->transport, sc->socket,
                          nullptr);
            if (r != nullptr && !KelProtocolStackAddRemote(s, r)) {
                FreeRemote(s, r);
                r = nullptr;
            }
        }
        if (r == nullptr) {
            Unlock(s);
            return nullptr;
        }
    }
    // Off the list, the connection can no longer expire as idle and no longer counts toward its
    // address's limit.
    ListUnlink(s, sc);
    sc->attachState = kelStackConnectionAttached;
    sc->remote = r;
    // The newest inbound connection replaces the one before. The old one is marked under the mutex
    // and freed after the unlock, so that its own close callback in between finds it claimed.
    KelStackConnection *previous = KelRemoteEntitySetInboundConnection(r, sc);
    if (previous != nullptr) {
        previous->attachState = kelStackConnectionClosing;
    }
    Unlock(s);
    KelRemoteEntityCountConnection(r);
    if (previous != nullptr) {
        FreeConnection(s, previous);
    }
    return r;
}
