/*
 * Batches messages and acks for one peer into XML packets and hands the items of received packets
 * to the transaction manager. AddItem puts text into the open packet under the remote's mutex;
 * SendPacket closes the packet, sends it and moves its queued transactions to the sent or failed
 * list. KelRemoteEntityUpdateTransactions_ reports those lists once the mutex is free, so a path
 * that may have sent a packet has to call it afterwards. A packet leaves when it is full, when the
 * next item does not fit, when the send timer fires, without a delay if none is configured, or
 * when the remote stops.
 */
#include "Kel/ProtocolStack/KelRemoteEntity.h"

#include <cstdio>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"
#include "Kel/Xml/KelXsdBuiltins.h"

namespace {

// Times count nanoseconds, so dividing by this gives whole milliseconds: 12500000 becomes 12.
constexpr KelTime kMs = 1000000;

KelSizeT StrLen(const KelString *s) { return s->length; }

// Codes of the batching step.
enum AddResult { kFailed = 0, kSentNow = 1, kQueued = 2, kQueuedAfterFlush = 3, kWaitConnect = 4 };

// Guards the open packet, the transaction lists, the send timer, the connection pointers, the
// address and the stopped flag. The remote's own reference count is under the stack's mutex, which
// comes earlier in the lock order, so references to the remote are taken and released outside this
// one.
void Lock(KelRemoteEntity *r) { KelMutexLock(&r->mutex); }
void Unlock(KelRemoteEntity *r) { KelMutexUnlock(&r->mutex); }

// Not to be called under the remote's mutex: stopping waits for a running callback, and
// OnSendTimer takes that mutex, so the two threads would block each other. Null is accepted, so
// callers can pass whatever AddItem left in dispose.
void DisposeTimer(KelRemoteEntity *r, KelTimer *timer) {
    if (timer == nullptr) {
        return;
    }
    KelTimerStop(timer);
    KelTimerDestruct(timer);
    KelAllocatorDeallocate(r->stack->timerPool, timer, sizeof(KelTimer));
}

void DestroyConnection(KelRemoteEntity *r, KelStackConnection *sc) {
    if (sc == nullptr) {
        return;
    }
    KelStackConnectionDestruct(sc);
    KelAllocatorDeallocate(r->stack->allocator, sc, sizeof(KelStackConnection));
}

// Encodes the open tag (srcUri = localUri, dstUri = uri, version) and the
// close tag from a packet record, so the URIs are escaped as attribute values.
KelBool EncodeFrame(KelRemoteEntity *r, KelString *header, KelString *end) {
    KelAllocator *a = r->stack->allocator;
    KelPacket p;
    if (KelPacketConstruct(&p, KelStringGetCStr(&r->localUri), KelStringGetCStr(&r->uri), KelPacketGetVersionNumber(),
                           a) == nullptr) {
        return false;
    }
    KelString text;
    KelBool ok = KelStringConstructDefault(&text, a) != nullptr;
    if (ok) {
        ok = KelPacketEncodeRoot(&p, false, r->config.CompactEncoding, &text);
        const char *s = KelStringGetCStr(&text);
        // The root is encoded without content, so the last opening angle bracket starts the close
        // tag; one inside a URI is escaped and cannot be mistaken for it. With an open tag of 80
        // characters and a close tag of 10, header gets the first 80 and end the other 10.
        const char *lt = ok ? std::strrchr(s, '<') : nullptr;
        ok = lt != nullptr && KelStringAssignCStrLen(header, s, static_cast<KelSizeT>(lt - s)) != nullptr &&
             KelStringAssignCStr(end, lt) != nullptr;
        KelStringDestruct(&text);
    }
    KelPacketDestruct(&p);
    return ok;
}

// Under the mutex: the header rebuilt from localUri, keeping the items added.
KelBool RewriteHeader(KelRemoteEntity *r) {
    KelAllocator *a = r->stack->allocator;
    KelString header, end, rebuilt;
    if (KelStringConstructDefault(&header, a) == nullptr) {
        return false;
    }
    KelStringConstructDefault(&end, a);
    KelBool ok = EncodeFrame(r, &header, &end) && KelStringConstructCopy(&rebuilt, &header) != nullptr;
    if (ok) {
        // headerLength still describes the old header here, so this points at the first item. With
        // an old header of 80, items of 300 and a new header of 95, the packet becomes 395 long
        // and headerLength 95.
        const char *items = KelStringGetCStr(&r->packet) + r->headerLength;
        ok = KelStringAppendCStr(&rebuilt, items) != nullptr;
        if (ok) {
            // The remote changes only after the allocations have succeeded; the swaps leave the
            // old texts in the locals, which are destructed below. Packet text, close tag and
            // headerLength have to change together, since CutPacket and the size checks in AddItem
            // combine them.
            KelStringSwap(&rebuilt, &r->packet);
            KelStringSwap(&end, &r->packetEnd);
            r->headerLength = static_cast<KelUint32>(StrLen(&header));
        }
        KelStringDestruct(&rebuilt);
    }
    KelStringDestruct(&end);
    KelStringDestruct(&header);
    return ok;
}

// The encoded header stays as the start of the next packet; items and close tag go.
void CutPacket(KelRemoteEntity *r) { KelStringResize(&r->packet, r->headerLength, nullptr); }

// The references travel with the pointers, so no count changes. Entries already in the target
// stay.
void MoveAll(KelVector_KelTransactionPtr *from, KelVector_KelTransactionPtr *to) {
    for (KelSizeT i = 0; i < KelVectorSize(from); ++i) {
        KelVectorPushBack(to, KelVectorAt(from, i));
    }
    KelVectorClear(from);
}

// With a known address the outbound connection is chosen even while it is null, which makes
// AddItem open one. Without an address the inbound connection is the only way to the peer.
KelStackConnection *CurrentConnection(KelRemoteEntity *r) { return r->hasAddress ? r->outbound : r->inbound; }

}  // namespace

// Under the mutex. True when the packet went out.
static KelBool SendPacket(KelRemoteEntity *r) {
    // The close tag is in the text only from here to the CutPacket at the end, which runs on
    // failure too, so the next item again lands directly behind the header or the other items.
    KelBool ok = KelStringAppend(&r->packet, &r->packetEnd) != nullptr;
    if (ok && r->tunnel != nullptr) {
        // The list is on the heap because it outlives this call: once the tunnel has accepted the
        // packet, the list comes back through KelRemoteEntityTunnelSendAck, which releases the
        // references and frees it.
        void *block = KelAllocatorAllocate(r->stack->allocator, sizeof(KelVector_KelTransactionPtr));
        KelVector_KelTransactionPtr *v = static_cast<KelVector_KelTransactionPtr *>(block);
        if (v == nullptr || KelVectorConstructCopy(v, &r->tunnelPending) == nullptr) {
            if (block != nullptr) {
                KelAllocatorDeallocate(r->stack->allocator, block, sizeof(KelVector_KelTransactionPtr));
            }
            // No delivery report will come for this packet, so the tunnel's references are set
            // aside and released when the mutex is free.
            MoveAll(&r->tunnelPending, &r->tunnelRelease);
            ok = false;
        } else {
            KelVectorClear(&r->tunnelPending);
            // Counted before the tunnel has it: its report may come before
            // the send returns.
            r->tunnelHandOffs.fetch_add(1);
            if (!KelPsTunnelSend(r->tunnel, KelStringGetCStr(&r->packet), StrLen(&r->packet), v)) {
                r->tunnelHandOffs.fetch_sub(1);
                MoveAll(v, &r->tunnelRelease);
                KelVectorDestruct(v);
                KelAllocatorDeallocate(r->stack->allocator, v, sizeof(KelVector_KelTransactionPtr));
                ok = false;
            }
        }
    } else if (ok) {
        KelStackConnection *sc = CurrentConnection(r);
        ok = sc != nullptr && KelStackConnectionSend(sc, KelStringGetCStr(&r->packet), StrLen(&r->packet));
    }
    if (ok) {
        KEL_LOG_SENT(kelProtocolStackLogCategory, "%s->%s:", KelStringGetCStr(&r->localUriText),
                     KelStringGetCStr(&r->uri));
        KEL_LOG_SENT(kelProtocolStackLogCategory, "%s", KelStringGetCStr(&r->packet));
        // Only the lists change here. The reports wait for KelRemoteEntityUpdateTransactions_,
        // because a transaction table's mutex comes before the remote's in the lock order.
        MoveAll(&r->pending, &r->sent);
    } else {
        KEL_LOG_ERROR(kelProtocolStackLogCategory, "Send to %s failed", KelStringGetCStr(&r->uri));
        MoveAll(&r->pending, &r->failed);
    }
    CutPacket(r);
    return ok;
}

static void OnSendTimer(KelTimer *timer, void *userData) {
    KelRemoteEntity *r = static_cast<KelRemoteEntity *>(userData);
    // The remote stays alive while this runs (a stop waits for the timer),
    // but reporting the last transaction may release the manager's hold on
    // it: keep a reference of our own until the reports are done. Taken
    // before the remote's mutex (the stack's mutex comes first).
    KelRemoteEntityAddReference(r);
    Lock(r);
    // Another thread closed the packet, took the timer out of sendTimer and will destroy it. The
    // packet open now may be a later one, so this late callback leaves both alone.
    if (r->sendTimer != timer) {
        Unlock(r);
        KelRemoteEntityRemoveReference(r);
        return;
    }
    SendPacket(r);
    // Cleared under the mutex, so no other thread can pick the timer up for DisposeTimer while the
    // callback frees it.
    r->sendTimer = nullptr;
    KelTimerDestruct(timer);
    KelAllocatorDeallocate(r->stack->timerPool, timer, sizeof(KelTimer));
    Unlock(r);
    extern void KelRemoteEntityClaimTunnelHandOffs_(KelRemoteEntity *);
    KelRemoteEntityClaimTunnelHandOffs_(r);
    extern void KelRemoteEntityUpdateTransactions_(KelRemoteEntity *);
    KelRemoteEntityUpdateTransactions_(r);
    KelRemoteEntityRemoveReference(r);
}

// The batching step, under the mutex. t is null for an ack.
static int AddItem(KelRemoteEntity *r, const KelString *item, KelTransaction *t, KelTimer **dispose) {
    const KelTransactionConfig *c = &r->config;
    if (r->stopped) {
        return kFailed;
    }
    if (r->tunnel == nullptr) {
        KelStackConnection *sc = CurrentConnection(r);
        KelConnectionStatus status;
        if (sc != nullptr) {
            status = KelStackConnectionGetSendStatus(sc);
        } else if (!r->hasAddress) {
            // There is neither an address to connect to nor an inbound connection to answer on.
            return kFailed;
        } else {
            void *block = KelAllocatorAllocate(r->stack->allocator, sizeof(KelStackConnection));
            // Stays in force when there is no memory for the connection, and so ends in kFailed
            // below.
            status = KEL_CONNECTIONSTATUS_CLOSED;
            if (block != nullptr) {
                r->outbound = KelStackConnectionConstructOutbound(static_cast<KelStackConnection *>(block), r->stack,
                                                                  r->transport, r->socket, r, &r->address, &status);
                if (r->outbound == nullptr) {
                    KelAllocatorDeallocate(r->stack->allocator, block, sizeof(KelStackConnection));
                }
            }
        }
        if (status == KEL_CONNECTIONSTATUS_INPROGRESS) {
            if (t != nullptr) {
                // Only the transaction is parked; its text does not enter the packet.
                // KelRemoteEntityOnConnectComplete later tells it how the connect ended.
                KelVectorPushBack(&r->waitConnect, &t);
                return kWaitConnect;
            }
            return kFailed;  // an ack is dropped
        }
        if (status != KEL_CONNECTIONSTATUS_CONNECTED) {
            return kFailed;
        }
    }
    // The sums are made in 64 bits, so they cannot wrap at 32. The first check asks whether the
    // item would fit into an empty packet; if not, flushing would not help, and the open packet is
    // left as it is. With MaxPacketSize 1000, a header of 80 and a close tag of 10, items up to
    // 910 pass.
    KelUint64 itemLength = StrLen(item);
    KelUint64 endLength = StrLen(&r->packetEnd);
    if (r->headerLength + itemLength + endLength > c->MaxPacketSize) {
        KEL_LOG_ERROR(kelProtocolStackLogCategory, "Message exceeds maximum packet size");
        return kFailed;
    }
    // The packet's length includes its header. With 700 in the packet, a close tag of 10 and a
    // limit of 1000, an item of 290 still fits, while one of 291 gives 1001 and sends the open
    // packet first.
    KelUint64 newLength = StrLen(&r->packet) + itemLength + endLength;
    KelBool flush = newLength > c->MaxPacketSize;
    KelBool full = false;
    // An ack does not count towards MaxTransPerPacket and starts no timer; it waits in the packet
    // until something else sends it.
    if (t == nullptr && !flush) {
        KelStringAppend(&r->packet, item);
        return kQueued;
    }
    // The 1 stands for t itself: with MaxTransPerPacket 3 and two pending, 2 + 1 is not below 3,
    // so the third transaction closes the packet at once.
    if (!flush && KelVectorSize(&r->pending) + 1 < c->MaxTransPerPacket) {
        KelStringAppend(&r->packet, item);
    } else {
        // The open packet leaves now in both cases, so its timer is taken away. With full, the
        // item travels in that packet; with flush, the packet goes first and the item begins the
        // next one.
        full = !flush;
        *dispose = r->sendTimer;
        r->sendTimer = nullptr;
        if (flush) {
            // Without a running timer (a packet of acks only) this still sends.
            SendPacket(r);
        }
        KelStringAppend(&r->packet, item);
        if (t == nullptr) {
            return kQueuedAfterFlush;
        }
    }
    // This reference is separate from the one that goes into pending or stays with the caller: it
    // belongs to the tunnel until the tunnel reports the packet's delivery.
    if (r->tunnel != nullptr) {
        KelTransactionAddReference(t);
        KelVectorPushBack(&r->tunnelPending, &t);
    }
    if (full || c->SendDelay == 0) {
        // The transaction travels in this packet; its caller reports it.
        return SendPacket(r) ? kSentNow : kFailed;
    }
    KelVectorPushBack(&r->pending, &t);
    // The first transaction of a packet starts the delay and later ones do not extend it: with a
    // delay of 20 ms, one queued at 0 and one at 15 leave together at 20. The test looks at
    // pending and not at the text, because the packet may already hold acks.
    if (KelVectorSize(&r->pending) == 1 && r->sendTimer == nullptr) {
        void *block = KelAllocatorAllocate(r->stack->timerPool, sizeof(KelTimer));
        if (block != nullptr) {
            KelTimer *timer = KelTimerConstruct(static_cast<KelTimer *>(block), OnSendTimer, r, r->stack->timerManager);
            if (timer != nullptr && KelTimerStart(timer, c->SendDelay)) {
                r->sendTimer = timer;
            } else {
                if (timer != nullptr) {
                    KelTimerDestruct(timer);
                }
                KelAllocatorDeallocate(r->stack->timerPool, block, sizeof(KelTimer));
                KEL_LOG_ERROR(kelProtocolStackLogCategory, "Send timer for %s could not be started",
                              KelStringGetCStr(&r->uri));
            }
        }
    }
    return flush ? kQueuedAfterFlush : kQueued;
}

// Pops one entry at a time under the mutex and reports it without the mutex. The popped reference
// then belongs to this thread alone, so two threads draining at once do not report the same entry
// twice, and entries added meanwhile are picked up by the same loop. The sent list is emptied
// before the failed one, newest entry first.
void KelRemoteEntityUpdateTransactions_(KelRemoteEntity *r) {
    for (;;) {
        Lock(r);
        KelTransaction *t = nullptr;
        KelBool wasSent = false;
        if (KelVectorSize(&r->sent) != 0) {
            t = *KelVectorAt(&r->sent, KelVectorSize(&r->sent) - 1);
            KelVectorPopBack(&r->sent);
            wasSent = true;
        } else if (KelVectorSize(&r->failed) != 0) {
            t = *KelVectorAt(&r->failed, KelVectorSize(&r->failed) - 1);
            KelVectorPopBack(&r->failed);
        }
        Unlock(r);
        if (t == nullptr) {
            break;
        }
        if (wasSent) {
            KelTransactionSent(t);
        } else {
            KelTransactionSendFailed(t);
        }
        KelTransactionRemoveReference(t);
    }
    // These references were meant for a tunnel that did not take the packet. The failure itself is
    // reported through the failed list or by SendTransaction, so here only the counts drop.
    for (;;) {
        Lock(r);
        KelTransaction *t = nullptr;
        if (KelVectorSize(&r->tunnelRelease) != 0) {
            t = *KelVectorAt(&r->tunnelRelease, KelVectorSize(&r->tunnelRelease) - 1);
            KelVectorPopBack(&r->tunnelRelease);
        }
        Unlock(r);
        if (t == nullptr) {
            break;
        }
        KelTransactionRemoveReference(t);
    }
}

// After the remote's mutex is released: one reference per packet the tunnel
// took meanwhile and has not reported yet, given back by
// KelRemoteEntityTunnelSendAck. The caller holds a reference of its own for
// the call; a report that came first cancelled its packet's hold instead of
// releasing a reference, so the caller's is still there.
static void ClaimTunnelHandOffs(KelRemoteEntity *r) {
    if (r->tunnel == nullptr) {
        return;
    }
    // The exchange takes the whole count in one step, so no hold is claimed twice. If two packets
    // were handed over and one was already reported, the count is 1 and one reference is added.
    const KelUint32 n = r->tunnelHandOffs.exchange(0);
    for (KelUint32 i = 0; i < n; ++i) {
        KelRemoteEntityAddReference(r);
    }
}

void KelRemoteEntityClaimTunnelHandOffs_(KelRemoteEntity *r) { ClaimTunnelHandOffs(r); }

// Give the transaction manager a way to hold and release the remote that contains it, through
// untyped pointers.
static void OwnerAdd(void *r) { KelRemoteEntityAddReference(static_cast<KelRemoteEntity *>(r)); }
static void OwnerRemove(void *r) { KelRemoteEntityRemoveReference(static_cast<KelRemoteEntity *>(r)); }

// Returns the remote with one reference for the caller, or null after undoing what was built. The
// address is copied and may be null, as for a tunnel or a peer known only by its inbound
// connection; stack, transport and socket are kept as plain pointers.
KelRemoteEntity *KelRemoteEntityConstruct(KelRemoteEntity *r, const char *uri, const char *localUri,
                                          const KelTransactionConfig *config, KelTransport *transport,
                                          KelTransportSocket *socket, const KelTransportAddress *address,
                                          KelProtocolStack *stack) {
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Constructing remote = %p", static_cast<void *>(r));
    KelAllocator *a = stack->allocator;
    r->stack = stack;
    KelTransactionConfigConstructCopy(&r->config, config);
    if (KelMutexConstruct(&r->mutex) == nullptr) {
        return nullptr;
    }
    // Counts the finished strings in the order of the strings array below: if the third
    // construction fails, built is 2 and just the first two are destructed. Both orders have to
    // change together.
    int built = 0;
    KelBool ok = KelStringConstructCStr(&r->localUriText, localUri, a) != nullptr && ++built &&
                 KelStringConstructCStr(&r->uri, uri, a) != nullptr && ++built &&
                 KelStringConstructCStr(&r->localUri, localUri, a) != nullptr && ++built &&
                 KelStringConstructDefault(&r->packet, a) != nullptr && ++built &&
                 KelStringConstructDefault(&r->packetEnd, a) != nullptr && ++built &&
                 KelStringConstructDefault(&r->ackText, a) != nullptr && ++built;
    if (ok) {
        KelVectorConstructDefault(&r->waitConnect, a);
        KelVectorConstructDefault(&r->pending, a);
        KelVectorConstructDefault(&r->sent, a);
        KelVectorConstructDefault(&r->failed, a);
        KelVectorConstructDefault(&r->tunnelPending, a);
        KelVectorConstructDefault(&r->tunnelRelease, a);
        r->headerLength = 0;
        // Needs the config, the stack and both URIs set above. The encoded header becomes the
        // initial packet text, and its length marks where the items begin.
        ok = EncodeFrame(r, &r->packet, &r->packetEnd);
        r->headerLength = static_cast<KelUint32>(StrLen(&r->packet));
        if (ok && KelTransactionManagerConstruct(&r->manager, config, stack->timerManager, a, stack->transactionPool,
                                                 stack->nodePool, stack->timerPool, KelRemoteEntityResend,
                                                 r) == nullptr) {
            ok = false;
        }
        // On this path there is no manager to destruct, unlike after the address copy below; the
        // strings and the mutex are undone in the common exit.
        if (!ok) {
            KelVectorDestruct(&r->waitConnect);
            KelVectorDestruct(&r->pending);
            KelVectorDestruct(&r->sent);
            KelVectorDestruct(&r->failed);
            KelVectorDestruct(&r->tunnelPending);
            KelVectorDestruct(&r->tunnelRelease);
        }
    }
    if (ok && address != nullptr && KelTransportAddressConstructCopy(&r->address, address) == nullptr) {
        KelTransactionManagerDestruct(&r->manager);
        KelVectorDestruct(&r->waitConnect);
        KelVectorDestruct(&r->pending);
        KelVectorDestruct(&r->sent);
        KelVectorDestruct(&r->failed);
        KelVectorDestruct(&r->tunnelPending);
        KelVectorDestruct(&r->tunnelRelease);
        ok = false;
    }
    if (!ok) {
        KelString *strings[] = {&r->localUriText, &r->uri, &r->localUri, &r->packet, &r->packetEnd, &r->ackText};
        for (int i = 0; i < built; ++i) {
            KelStringDestruct(strings[i]);
        }
        KelMutexDestruct(&r->mutex);
        return nullptr;
    }
    KelTransactionManagerSetOwnerReferenceCallbacks_(&r->manager, OwnerAdd, OwnerRemove);
    r->hasAddress = address != nullptr;
    r->references = 1;
    r->stopped = false;
    r->sendTimer = nullptr;
    r->tunnelHandOffs.store(0);
    r->transport = transport;
    r->socket = socket;
    r->outbound = nullptr;
    r->inbound = nullptr;
    r->tunnel = nullptr;
    r->userData = nullptr;
    return r;
}

// Expects KelRemoteEntityStop_ to have run: the send timer and the connections are detached there
// and are not touched here. The statistics are logged first because they need the manager and the
// URI.
void KelRemoteEntityDestruct(KelRemoteEntity *r) {
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Destructing remote = %p", static_cast<void *>(r));
    KelRemoteEntityLogStatistics(r);
    if (r->tunnel != nullptr) {
        KelPsTunnelDestroy(r->tunnel);
    }
    if (r->hasAddress) {
        KelTransportAddressDestruct(&r->address);
    }
    KelTransactionManagerDestruct(&r->manager);
    for (KelString *s : {&r->localUriText, &r->uri, &r->localUri, &r->packet, &r->packetEnd, &r->ackText}) {
        KelStringDestruct(s);
    }
    for (KelVector_KelTransactionPtr *v :
         {&r->waitConnect, &r->pending, &r->sent, &r->failed, &r->tunnelPending, &r->tunnelRelease}) {
        KelVectorDestruct(v);
    }
    KelMutexDestruct(&r->mutex);
}

void KelRemoteEntityAddReference(KelRemoteEntity *r) { KelProtocolStackAddEntityReference_(r->stack, r); }
void KelRemoteEntityRemoveReference(KelRemoteEntity *r) { KelProtocolStackRemoveEntityReference_(r->stack, r); }

// Needs the stack's mutex, which covers the count. Other code calls KelRemoteEntityAddReference,
// which goes through the stack.
void KelRemoteEntityAddReference_(KelRemoteEntity *r) {
    ++r->references;
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Remote <%s>: refs = %d. (+)", KelStringGetCStr(&r->uri),
                  static_cast<int>(r->references));
}

// Also under the stack's mutex. True marks the step from 1 to 0; the remote cannot be stopped in
// here, because no remote may be stopped while that mutex is held.
KelBool KelRemoteEntityRemoveReference_(KelRemoteEntity *r) {
    --r->references;
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Remote <%s>: refs = %d. (-)", KelStringGetCStr(&r->uri),
                  static_cast<int>(r->references));
    return r->references == 0;
}

// Uses up one reference of the caller. If the transaction is queued or waiting, that reference
// lives on in the remote's lists; if it was sent or failed at once, it is released here after the
// report. False means that the transaction has been told of a failed send.
static KelBool SendTransaction(KelRemoteEntity *r, KelTransaction *t) {
    KelTimer *dispose = nullptr;
    // A tunnel may report the packet's delivery, and the remote's other holders
    // may let go, before this thread has claimed the tunnel's hold below: keep
    // the remote for the call.
    const bool tunnelled = r->tunnel != nullptr;
    if (tunnelled) {
        KelRemoteEntityAddReference(r);
    }
    // Once the item is in the remote's lists, the socket thread may send,
    // answer and release the transaction before this thread reaches the
    // switch below: hold it for the call.
    KelTransactionAddReference(t);
    const KelBool isRequest = KelTransactionIsRequest(t);
    Lock(r);
    int code = AddItem(r, KelTransactionGetMessage(t), t, &dispose);
    // A request is marked queued or waiting before the remote's mutex goes:
    // from then on the socket thread may lose the packet with its connection
    // (KelRemoteEntityConnectionClosed) or complete the connect, and either
    // must find the request in the state its list says. Marked afterwards,
    // a loss reported first met a new request, was ignored, and the request
    // then sat queued in no packet with no timer, never answered.
    // (These marks only change the state; a response's marks move its
    // timers and stay below.)
    if (isRequest && (code == kQueued || code == kQueuedAfterFlush)) {
        KelTransactionQueued(t);
    } else if (isRequest && code == kWaitConnect) {
        KelTransactionWaitConnected(t);
    }
    Unlock(r);
    ClaimTunnelHandOffs(r);
    const char *kind = isRequest ? "request" : "response";
    switch (code) {
    case kFailed:
        // The failed packet may have carried earlier transactions too. They are in the failed
        // list, so the lists are drained here as well as t being reported.
        KelTransactionSendFailed(t);
        KelTransactionRemoveReference(t);
        KelRemoteEntityUpdateTransactions_(r);
        break;
    case kSentNow:
        KelTransactionSent(t);
        KelTransactionRemoveReference(t);
        KelRemoteEntityUpdateTransactions_(r);
        break;
    case kQueuedAfterFlush:
        KelRemoteEntityUpdateTransactions_(r);
        [[fallthrough]];
    case kQueued:
        // A request was already marked under the mutex; a second mark could overwrite a state that
        // another thread has set since.
        if (!isRequest) {
            KelTransactionQueued(t);
        }
        KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Queued %s %u", kind, KelTransactionGetId(t));
        break;
    default:
        if (!isRequest) {
            KelTransactionWaitConnected(t);
        }
        KEL_LOG_INFO(kelProtocolStackLogCategory, "%s %u waiting for connection", isRequest ? "Request" : "Response",
                     KelTransactionGetId(t));
        break;
    }
    DisposeTimer(r, dispose);
    KelTransactionRemoveReference(t);
    if (tunnelled) {
        KelRemoteEntityRemoveReference(r);
    }
    return code != kFailed;
}

// The id goes into the manager's table and into the request before it is encoded, so that the
// answer can be matched. The text is kept in the transaction, and a resend needs no request
// object. SendTransaction uses up the reference obtained here, so the returned pointer brings none
// for the caller. Null means that no transaction could be had or that the send failed at once.
KelTransaction *KelRemoteEntitySendRequest(KelRemoteEntity *r, KelRequest *request, KelTransactionCallback callback,
                                           void *userData) {
    KelTransactionId id = r->stack->nextTransactionId.fetch_add(1);
    // After 4294967295 the counter yields 0, which is passed over; the second fetch gives 1, or a
    // higher id if another thread came in between.
    if (id == 0) {  // wrapped: 0 is no id
        id = r->stack->nextTransactionId.fetch_add(1);
    }
    KelTransaction *t = KelTransactionManagerGetTransaction(&r->manager, id, true, true);
    if (t == nullptr) {
        return nullptr;
    }
    KelTransactionSetCallback(t, callback, userData);
    KelRequestSetTransactionIdAttribute(request, id);
    KelRequestEncode(request, "request", "", "", r->config.CompactEncoding, KelTransactionGetMessage(t));
    return SendTransaction(r, t) ? t : nullptr;
}

// Gives up the reference the request callback received, in both branches. A null response means
// that no answer will be sent: the transaction is told to ignore the request.
KelBool KelRemoteEntitySendResponse(KelRemoteEntity *r, KelResponse *response, KelTransaction *t) {
    if (response == nullptr) {
        KelTransactionIgnore(t);
        KelTransactionRemoveReference(t);
        return true;
    }
    KelResponseSetTransactionIdAttribute(response, KelTransactionGetId(t));
    KelString *message = KelTransactionGetMessage(t);
    KelStringResize(message, 0, nullptr);
    KelResponseEncode(response, "response", "", "", r->config.CompactEncoding, message);
    return SendTransaction(r, t);
}

// The manager calls this to send the stored message again. SendTransaction uses up a reference, so
// one is added for it and the manager's own stays.
void KelRemoteEntityResend(KelTransaction *t, void *remote) {
    KelTransactionAddReference(t);
    SendTransaction(static_cast<KelRemoteEntity *>(remote), t);
}

// Handles the items in packet order; a wrong version drops the whole packet. Both sides number
// their requests on their own, so a lookup needs the direction with the id: true for requests sent
// from here, false for the peer's. The last argument lets the manager create the transaction,
// which is done only for a request. Each reference found is released in its branch, except that of
// a new request, which passes to the callback.
void KelRemoteEntityProcessPacket(KelRemoteEntity *r, const KelPacket *packet) {
    const char *uri = KelStringGetCStr(&r->uri);
    KEL_LOG_RECEIVED(kelProtocolStackLogCategory, "%s<-%s", KelStringGetCStr(&r->localUriText), uri);
    KelInt version = *KelPacketGetVersionAttribute(packet);
    if (version != KelPacketGetVersionNumber()) {
        KEL_LOG_ERROR(kelProtocolStackLogCategory, "Received packet with incompatible version %d from %s", version, uri);
        return;
    }
    const char *dst = KelPacketGetDstUriAttribute(packet);
    Lock(r);
    // The peer's name for this side replaces localUri and so becomes the source URI of later
    // packets, including the one being filled. localUriText keeps the name given at construction
    // for the log.
    if (std::strcmp(dst, KelStringGetCStr(&r->localUri)) != 0) {
        KelString old;
        if (KelStringConstructCopy(&old, &r->localUri) != nullptr) {
            // The header is encoded again from the new URI: the peer's text
            // is escaped like any attribute value.
            if (KelStringAssignCStr(&r->localUri, dst) != nullptr && RewriteHeader(r)) {
                KEL_LOG_INFO(kelProtocolStackLogCategory, "%s thinks my uri is %s", uri, dst);
            } else {
                // A failed RewriteHeader leaves the packet as it was, so the old URI is put back
                // to match the header still in use.
                KelStringAssign(&r->localUri, &old);
            }
            KelStringDestruct(&old);
        }
    }
    Unlock(r);
    const KelVector<KelContent> *content = KelPacketGetContentConst(packet);
    KelSizeT n = content == nullptr ? 0 : KelVectorSize(content);
    KelProtocolStack *stack = r->stack;
    for (KelSizeT i = 0; i < n; ++i) {
        const KelContent *item = KelVectorAtConst(content, i);
        switch (KelContentGetSelector(item)) {
        case KELCONTENT_request: {
            const KelRequest *request = KelContentGetRequest(item);
            KelUint id = *KelRequestGetTransactionIdAttribute(request);
            KEL_LOG_RECEIVED(kelProtocolStackLogCategory, "Request %u. (%s)", id, uri);
            // Checked before the lookup, so that no transaction is created when there is no
            // callback to answer it.
            if (stack->requestCallback == nullptr) {
                break;
            }
            KelTransaction *t = KelTransactionManagerGetTransaction(&r->manager, id, false, true);
            if (t == nullptr) {
                KEL_LOG_INFO(kelProtocolStackLogCategory, "Ignoring duplicate request %u from %s. Response already acked.",
                             id, uri);
            } else if (KelTransactionOnRcvdRequest(t)) {
                stack->requestCallback(stack, r, t, request, stack->requestUserData);
            } else {
                // The application does not see this request, so the reference that the callback
                // would have given up is released here.
                KelTransactionRemoveReference(t);
            }
            break;
        }
        case KELCONTENT_response: {
            const KelResponse *response = KelContentGetResponse(item);
            KelUint id = *KelResponseGetTransactionIdAttribute(response);
            KEL_LOG_RECEIVED(kelProtocolStackLogCategory, "Response %u. (%s)", id, uri);
            KelTransaction *t = KelTransactionManagerGetTransaction(&r->manager, id, true, false);
            if (t == nullptr) {
                KEL_LOG_INFO(kelProtocolStackLogCategory, "Received response to unknown request %u from %s", id, uri);
                break;
            }
            // Only a response that the transaction accepts is acked. The ack has no transaction of
            // its own, so nothing resends it or reports its loss.
            if (KelTransactionOnRcvdResponse(t, response)) {
                KelTimer *dispose = nullptr;
                Lock(r);
                KelUint ackId = id;
                // The acks of this remote share one buffer, so it is filled, copied into the
                // packet and emptied again under a single lock.
                KelUintEncode(&ackId, "ack", "", "", r->config.CompactEncoding, &r->ackText);
                int code = AddItem(r, &r->ackText, nullptr, &dispose);
                KelStringResize(&r->ackText, 0, nullptr);
                Unlock(r);
                ClaimTunnelHandOffs(r);
                // Making room for the ack sent a packet with other transactions, and their reports
                // are due now.
                if (code == kQueuedAfterFlush) {
                    KelRemoteEntityUpdateTransactions_(r);
                }
                DisposeTimer(r, dispose);
            }
            KelTransactionRemoveReference(t);
            break;
        }
        case KELCONTENT_ack: {
            KelUint id = *KelContentGetAck(item);
            KEL_LOG_RECEIVED(kelProtocolStackLogCategory, "Response ack %u. (%s)", id, uri);
            KelTransaction *t = KelTransactionManagerGetTransaction(&r->manager, id, false, false);
            if (t == nullptr) {
                KEL_LOG_INFO(kelProtocolStackLogCategory, "Received response ack for unknown response %u from %s", id,
                             uri);
                break;
            }
            KelTransactionOnRcvdResponseAck(t);
            KelTransactionRemoveReference(t);
            break;
        }
        default:
            break;
        }
    }
}

// The whole list is swapped out first, so a transaction that has to wait again while these are
// being told lands in the emptied list and is not visited twice. Each entry carries the reference
// that SendTransaction left with it.
void KelRemoteEntityOnConnectComplete(KelRemoteEntity *r, KelBool success) {
    KelVector_KelTransactionPtr waiting;
    Lock(r);
    KelVectorConstructDefault(&waiting, r->stack->allocator);
    KelVectorSwap(&waiting, &r->waitConnect);
    Unlock(r);
    for (KelSizeT i = 0; i < KelVectorSize(&waiting); ++i) {
        KelTransaction *t = *KelVectorAt(&waiting, i);
        KelTransactionOnConnectComplete(t, success);
        KelTransactionRemoveReference(t);
    }
    KelVectorDestruct(&waiting);
}

// The first address wins and later calls change nothing. Once it is set, CurrentConnection looks
// only at the outbound connection, so the next item opens one even if an inbound connection
// exists.
void KelRemoteEntitySetAddress(KelRemoteEntity *r, const KelTransportAddress *address) {
    Lock(r);
    if (!r->hasAddress && KelTransportAddressConstructCopy(&r->address, address) != nullptr) {
        r->hasAddress = true;
    }
    Unlock(r);
}

// The connection replaced, or null, is handed back and not destroyed; the caller has to deal with
// it.
KelStackConnection *KelRemoteEntitySetInboundConnection(KelRemoteEntity *r, KelStackConnection *connection) {
    Lock(r);
    KelStackConnection *previous = r->inbound;
    r->inbound = connection;
    Unlock(r);
    return previous;
}

// Under the mutex.
static void ForgetConnection(KelRemoteEntity *r, KelStackConnection *connection) {
    // The comparison keeps the late end of an old connection from clearing a newer one that has
    // taken its place.
    if (r->outbound == connection) {
        r->outbound = nullptr;
    }
    if (r->inbound == connection) {
        r->inbound = nullptr;
    }
}

void KelRemoteEntityClearConnection(KelRemoteEntity *r, KelStackConnection *connection) {
    Lock(r);
    ForgetConnection(r, connection);
    Unlock(r);
}

void KelRemoteEntityConnectionClosed(KelRemoteEntity *r, KelStackConnection *connection) {
    KelVector_KelTransactionPtr unsent;
    KelVectorConstructDefault(&unsent, r->stack->allocator);
    KelTimer *dispose = nullptr;
    Lock(r);
    // Only a peer this side connects to can be reached again.
    const KelBool resend = !r->stopped && r->hasAddress && r->outbound == connection;
    if (resend && r->tunnel == nullptr) {
        // The packet still being filled was meant for this connection: its
        // messages (each held by a reference) go out on the next one instead
        // of failing when the send timer finds no connection.
        KelVectorSwap(&unsent, &r->pending);
        // Drops the text of the items, acks included; the transactions still have their own
        // messages.
        CutPacket(r);
        dispose = r->sendTimer;
        r->sendTimer = nullptr;
    }
    // Detached before the transactions hear of the loss: when they are sent again, AddItem finds
    // no outbound connection and opens a new one.
    ForgetConnection(r, connection);
    Unlock(r);
    DisposeTimer(r, dispose);
    if (resend) {
        KelTransactionManagerConnectionLost(&r->manager);
    }
    for (KelSizeT i = 0; i < KelVectorSize(&unsent); ++i) {
        KelTransaction *t = *KelVectorAt(&unsent, i);
        KelTransactionOnUnsentPacketLost(t);
        KelTransactionRemoveReference(t);
    }
    KelVectorDestruct(&unsent);
}

void KelRemoteEntityCountConnection(KelRemoteEntity *r) { KelTransactionManagerCountConnection(&r->manager); }
void KelRemoteEntityCountFailedConnect(KelRemoteEntity *r) { KelTransactionManagerCountConnectFailed(&r->manager); }

// A remote gets one tunnel, which KelRemoteEntityDestruct destroys. SendTransaction and
// ClaimTunnelHandOffs read the pointer without the mutex, so it has to be in place before the
// first send.
void KelRemoteEntitySetTunnel(KelRemoteEntity *r, KelPsTunnel *tunnel) {
    Lock(r);
    KEL_ASSERT(r->tunnel == NULL);
    r->tunnel = tunnel;
    Unlock(r);
}

// Takes back the list that SendPacket allocated, with its references and its memory, so an
// accepted packet has to be reported exactly once.
void KelRemoteEntityTunnelSendAck(KelRemoteEntity *r, KelBool success, KelVector_KelTransactionPtr *transactions) {
    for (KelSizeT i = 0; i < KelVectorSize(transactions); ++i) {
        KelTransaction *t = *KelVectorAt(transactions, i);
        KelTransactionSendAcked(t, success);
        KelTransactionRemoveReference(t);
    }
    KelVectorDestruct(transactions);
    KelAllocatorDeallocate(r->stack->allocator, transactions, sizeof(KelVector_KelTransactionPtr));
    // The hold taken when the tunnel took the packet; when the sender has not
    // taken it yet, it never will.
    KelUint32 unclaimed = r->tunnelHandOffs.load();
    // A failed exchange reloads unclaimed. The loop ends with one hold cancelled, for example 2
    // lowered to 1, or with unclaimed at 0, when the sender has already turned the count into
    // references and one of them is released below.
    while (unclaimed != 0 && !r->tunnelHandOffs.compare_exchange_weak(unclaimed, unclaimed - 1)) {
    }
    if (unclaimed == 0) {
        KelRemoteEntityRemoveReference(r);
    }
}

// The tag becomes part of the source URI, also in the packet being filled, whose items are kept.
// The name in the log stays as it was.
void KelRemoteEntityAddLocalTag_(KelRemoteEntity *r, const char *tag) {
    Lock(r);
    if (KelStringAppendCStr(&r->localUri, tag) != nullptr) {
        RewriteHeader(r);
    }
    Unlock(r);
}

// The mutex covers only the reading of the pointer. No hold is taken, so the caller has to know
// that the connection outlives its use.
KelStackConnection *KelRemoteEntityGetOutboundConnection(KelRemoteEntity *r) {
    Lock(r);
    KelStackConnection *c = r->outbound;
    Unlock(r);
    return c;
}

KelStackConnection *KelRemoteEntityGetInboundConnection(KelRemoteEntity *r) {
    Lock(r);
    KelStackConnection *c = r->inbound;
    Unlock(r);
    return c;
}

// Prefers the address this side connects to over the peer address of the inbound connection. known
// points into the remote or its connection, so the copy is made before the mutex goes; afterwards
// it is only compared with null. On false the output is untouched.
KelBool KelRemoteEntityGetPeerAddress(KelRemoteEntity *r, KelSocketAddress *address) {
    Lock(r);
    const KelSocketAddress *known = r->hasAddress ? KelTransportAddressGetAddress(&r->address) : nullptr;
    if (known == nullptr && r->inbound != nullptr && r->inbound->hasPeer) {
        known = &r->inbound->peer;
    }
    if (known != nullptr) {
        *address = *known;
    }
    Unlock(r);
    return known != nullptr;
}

void KelRemoteEntityGetStatistics(KelRemoteEntity *r, KelTransactionStatistics *out) {
    KelTransactionManagerGetStatistics(&r->manager, out);
}

void KelRemoteEntityStop_(KelRemoteEntity *r) {
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Stopping remote = %p", static_cast<void *>(r));
    KelVector_KelTransactionPtr pending, waiting;
    Lock(r);
    KelVectorConstructDefault(&pending, r->stack->allocator);
    KelVectorConstructDefault(&waiting, r->stack->allocator);
    KelTimer *timer = r->sendTimer;
    r->sendTimer = nullptr;
    // A running timer means that transactions are waiting in the open packet. It goes out now,
    // while the connections are still attached and stopped is not yet set.
    if (timer != nullptr) {
        SendPacket(r);
    }
    KelStackConnection *outbound = r->outbound;
    KelStackConnection *inbound = r->inbound;
    r->outbound = nullptr;
    r->inbound = nullptr;
    // Set in the same locked section that detaches the connections, so AddItem cannot open a new
    // one afterwards.
    r->stopped = true;
    KelVectorSwap(&pending, &r->pending);
    KelVectorSwap(&waiting, &r->waitConnect);
    Unlock(r);
    ClaimTunnelHandOffs(r);
    if (timer != nullptr) {
        KelRemoteEntityUpdateTransactions_(r);
        DisposeTimer(r, timer);
    }
    DestroyConnection(r, outbound);
    DestroyConnection(r, inbound);
    for (KelVector_KelTransactionPtr *v : {&pending, &waiting}) {
        for (KelSizeT i = 0; i < KelVectorSize(v); ++i) {
            // These transactions get no sent or failed report from here; only the references held
            // by the lists are released.
            KelTransactionRemoveReference(*KelVectorAt(v, i));
        }
        KelVectorDestruct(v);
    }
    // Comes after the timer and the connections are gone, since both report into the manager's
    // transactions.
    KelTransactionManagerStop(&r->manager);
}

void KelRemoteEntityLogStatistics(KelRemoteEntity *r) {
    KelTransactionStatistics s;
    KelTransactionManagerGetStatistics(&r->manager, &s);
    // snprintf cuts text that does not fit, so a very long URI costs the last rows of the table
    // and does not overrun the buffer.
    char text[700];
    std::snprintf(text, sizeof(text),
                  "\nEntity: %s\n"
                  "Connections/Failures        %10u %10u\n"
                  "Requests Sent               %10u\n"
                  "    Resent/Total Resends    %10u %10u\n"
                  "    Send Failures           %10u\n"
                  "    Got Response/Timed Out  %10u %10u\n"
                  "    Response Time Avg/Dev   %10d %10d ms\n"
                  "Requests Received           %10u\n"
                  "    Ignored/No App Response %10u %10u\n"
                  "Responses Sent              %10u\n"
                  "    Resent/Total Resends    %10u %10u\n"
                  "    Send Failures           %10u\n"
                  "    Acked/Timed Out         %10u %10u\n",
                  KelStringGetCStr(&r->uri), s.connections, s.connectFailures, s.requestsSent, s.requestsRetransmitted,
                  s.requestRetransmissions, s.requestSendFailures, s.responsesReceived, s.requestsTimedOut,
                  static_cast<int>(s.avgResponseTime / kMs), static_cast<int>(s.responseTimeDeviation / kMs),
                  s.requestsReceived, s.requestsIgnored, s.requestsNoAppResponse, s.responsesSent,
                  s.responsesRetransmitted, s.responseRetransmissions, s.responseSendFailures, s.responsesAcked,
                  s.responsesTimedOut);
    KEL_LOG_INFO(kelProtocolStackStatsLogCategory, "%s", text);
}
