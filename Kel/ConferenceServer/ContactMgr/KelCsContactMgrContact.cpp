#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgrContact.h"

#include <cstring>
#include <new>

#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgrLog.h"
#include "Kel/Os/KelLog.h"

namespace {

using Contact = KelCsContactMgrContact;
using Transaction = KelCsContactMgrTransaction;
using Pending = KelCsContactMgrPending_;

KelInt Log() { return KelCsContactMgrGetLog(); }
void *P(const void *p) { return const_cast<void *>(p); }

// ---- texts ----

KelString *CopyText(const KelString *from, KelAllocator *allocator) {
    if (from == nullptr) {
        return nullptr;
    }
    void *block = KelAllocatorAllocate(allocator, sizeof(KelString));
    if (block == nullptr) {
        return nullptr;
    }
    auto *s = static_cast<KelString *>(block);
    if (KelStringConstructCStrLen(s, KelStringGetCStr(from), from->length, allocator) == nullptr) {
        KelAllocatorDeallocate(allocator, block, sizeof(KelString));
        return nullptr;
    }
    return s;
}

void FreeText(KelString **text, KelAllocator *allocator) {
    if (*text != nullptr) {
        KelStringDestruct(*text);
        KelAllocatorDeallocate(allocator, *text, sizeof(KelString));
        *text = nullptr;
    }
}

void FreeTls(Contact *c) {
    FreeText(&c->tls.authorityList, c->allocator);
    FreeText(&c->tls.certificate, c->allocator);
    FreeText(&c->tls.privateKey, c->allocator);
    FreeText(&c->tls.privateKeyPassword, c->allocator);
}

// ---- queue (locked) ----

bool QueueMsg(Contact *c, const KelUint8 *message, KelSizeT length) {
    if (c->pendingCount >= kelCsContactMgrMaxPendingMessages ||
        length > kelCsContactMgrMaxPendingBytes - c->pendingBytes) {
        KEL_LOG_ERROR(Log(), "Contact %p queue full (%lu messages, %lu bytes).", P(c),
                      static_cast<unsigned long>(c->pendingCount), static_cast<unsigned long>(c->pendingBytes));
        return false;
    }
    void *block = KelAllocatorAllocate(c->allocator, sizeof(Pending) + length);
    if (block == nullptr) {
        return false;
    }
    auto *p = new (block) Pending{nullptr, length};
    std::memcpy(p + 1, message, length);
    (c->pendingLast == nullptr ? c->pendingFirst : c->pendingLast->next) = p;
    c->pendingLast = p;
    ++c->pendingCount;
    c->pendingBytes += length;
    return true;
}

// Sends every queued message in order when a connection is given, and frees
// them all.
void FlushQueue(Contact *c, KelCsConnMgrConn *connection) {
    while (c->pendingFirst != nullptr) {
        Pending *p = c->pendingFirst;
        c->pendingFirst = p->next;
        if (connection != nullptr && !KelCsConnMgrConnSendMsg(connection, reinterpret_cast<KelUint8 *>(p + 1), p->length)) {
            KEL_LOG_ERROR(Log(), "Contact %p could not send a queued message.", P(c));
        }
        KelAllocatorDeallocate(c->allocator, p, sizeof(Pending) + p->length);
    }
    c->pendingLast = nullptr;
    c->pendingCount = 0;
    c->pendingBytes = 0;
}

// ---- cancelling (unlocked) ----

void CancelTimer(Contact *c, KelCsTimer *timer) {
    if (timer != nullptr) {
        KelTimerStop(&timer->timer);
        KelCsTimerDestroy(timer);
        KelCsContactMgrContactReferenceRelease(c);
    }
}

// Deletes the connection in its manager and drops both references the pair
// held on each other.
void CancelConnection(Contact *c, KelCsConnMgr *connMgr, KelCsConnMgrConn *connection) {
    if (connection != nullptr) {
        KelCsConnMgrDeleteConn(connMgr, connection);
        KelCsConnMgrConnReferenceRelease(connection);
        KelCsContactMgrContactReferenceRelease(c);
    }
}

// Locked: takes the connection off the contact for CancelConnection.
KelCsConnMgrConn *TakeConnection(Contact *c) {
    KelCsConnMgrConn *taken = c->connection;
    c->connection = nullptr;
    c->connected = false;
    return taken;
}

// ---- transactions ----

Transaction **TransactionLink(Contact *c, KelUint32 number) {
    Transaction **link = &c->transactions;
    while (*link != nullptr && (*link)->requestNumber != number) {
        link = &(*link)->next;
    }
    return link;
}

// Locked: marks it completed and takes it out of the table.
void TransactionComplete(Contact *c, Transaction *t) {
    KEL_LOG_DEBUG(Log(), "ContactTransactionComplete %p (requestNum=%u).", P(c), t->requestNumber);
    t->completed = true;
    Transaction **link = TransactionLink(c, t->requestNumber);
    if (*link == t) {
        *link = t->next;
    }
    t->next = nullptr;
}

// Unlocked: stops its timer (waiting for its callback on another thread) and
// drops its reference on the contact.
void TransactionDestroy(Transaction *t) {
    Contact *c = t->contact;
    KEL_LOG_DEBUG(Log(), "ContactTransactionCancel %u on %p.", t->requestNumber, P(c));
    KelTimerStop(&t->timer);
    KelTimerDestruct(&t->timer);
    KelAllocatorDeallocate(t->allocator, t, sizeof(Transaction));
    KelCsContactMgrContactReferenceRelease(c);
}

void TransactionExpired(KelTimer *, void *userData) {
    auto *t = static_cast<Transaction *>(userData);
    Contact *c = t->contact;
    const KelUint32 number = t->requestNumber;
    KEL_LOG_DEBUG(Log(), "Contact %p transaction %u expired.", P(c), number);
    KelMutexLock(&c->mutex);
    if (c->deleted) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_INFO(Log(), "Contact %p being deleted, transaction %u expiration ignored.", P(c), number);
        return;
    }
    if (t->completed) {
        // Whoever completed it destroys it.
        KelMutexUnlock(&c->mutex);
        KEL_LOG_INFO(Log(), "Contact %p transaction %u expiration ignored.", P(c), number);
        return;
    }
    TransactionComplete(c, t);
    if (!KelCsCallbackGuardEnterCallback(&c->guard)) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), "Contact %p transaction %u expired guard failed, skipping callback.", P(c), number);
        TransactionDestroy(t);
        return;
    }
    KelCsContactMgrContactReferenceGet(c);
    void *userDataOfContact = c->userData;
    KelMutexUnlock(&c->mutex);
    c->contactOps.requestTimedOut(c, userDataOfContact, number, t->requestType, t->requestData);
    KelCsCallbackGuardLeaveCallback(&c->guard);
    TransactionDestroy(t);
    KelCsContactMgrContactReferenceRelease(c);
}

// Locked: a transaction with its timer running, in the table.
Transaction *TransactionStart(Contact *c, KelUint32 number, KelInt type, void *data, KelTime timeout) {
    if (*TransactionLink(c, number) != nullptr) {
        KEL_LOG_ERROR(Log(), "ContactTransactionStart %p failed, TransactionTableAdd failed.", P(c));
        return nullptr;
    }
    void *block = KelAllocatorAllocate(c->allocator, sizeof(Transaction));
    auto *t = block == nullptr ? nullptr : new (block) Transaction;
    if (t == nullptr || KelTimerConstruct(&t->timer, TransactionExpired, t, c->timerMgr) == nullptr) {
        if (t != nullptr) {
            KelAllocatorDeallocate(c->allocator, t, sizeof(Transaction));
        }
        KEL_LOG_ERROR(Log(), "ContactTransactionStart %p failed, TransactionCreate failed.", P(c));
        return nullptr;
    }
    t->requestNumber = number;
    t->requestType = type;
    t->requestData = data;
    t->contact = KelCsContactMgrContactReferenceGet(c);
    t->completed = false;
    t->allocator = c->allocator;
    t->next = c->transactions;
    c->transactions = t;
    if (!KelTimerStart(&t->timer, timeout)) {
        KEL_LOG_ERROR(Log(), "ContactTransactionStart %p failed, TransactionCreate failed.", P(c));
        TransactionComplete(c, t);
        KelTimerDestruct(&t->timer);
        KelAllocatorDeallocate(c->allocator, t, sizeof(Transaction));
        c->refCount.fetch_sub(1);  // the caller's reference keeps it alive
        return nullptr;
    }
    return t;
}

// ---- connect attempts (locked) ----

struct TlsView {
    const KelString *authorityList, *certificate, *privateKey, *privateKeyPassword;
};

TlsView StoredTls(const Contact *c) {
    return {c->tls.authorityList, c->tls.certificate, c->tls.privateKey, c->tls.privateKeyPassword};
}

bool ConnEstablish(Contact *c, KelCsConnMgr *connMgr, const char *address, KelTime abortTime, const TlsView &tls) {
    KelCsConnMgrConn *connection = KelCsConnMgrNewConn(connMgr, c->isSecure, c);
    if (connection == nullptr) {
        KEL_LOG_ERROR(Log(), "ContactConnEstablish %p failed, ConnMgrNewConn failed.", P(c));
        return false;
    }
    c->connection = connection;
    KelCsContactMgrContactReferenceGet(c);  // the connection's
    c->connMgr = connMgr;
    c->connAbortTime = abortTime;
    c->lastAttemptTime = KelTimeGetCurrentMonotonicTime();
    KelBool connectedNow = false;
    const KelBool ok = c->isSecure
                           ? KelCsConnMgrEstablishConnSecure(connMgr, connection, address, abortTime, 0,
                                                             tls.authorityList, tls.certificate, tls.privateKey,
                                                             tls.privateKeyPassword, &connectedNow)
                           : KelCsConnMgrEstablishConn(connMgr, connection, address, abortTime, 0, &connectedNow);
    if (!ok) {
        KEL_LOG_ERROR(Log(), "ContactConnEstablish %p failed, %s failed.", P(c),
                      c->isSecure ? "EstablishConnSecure" : "EstablishConn");
        c->connection = nullptr;
        KelCsConnMgrDeleteConn(connMgr, connection);
        KelCsConnMgrConnReferenceRelease(connection);
        c->refCount.fetch_sub(1);  // the caller holds another
        return false;
    }
    // A connection complete at once gets no established callback: it counts
    // as connected here, so that limited reconnects still apply to it.
    if (connectedNow) {
        c->connected = true;
        c->wasConnected = true;
    }
    return true;
}

bool ReconnectWithStored(Contact *c) {
    return c->address != nullptr && c->connMgr != nullptr &&
           ConnEstablish(c, c->connMgr, KelStringGetCStr(c->address), c->connAbortTime, StoredTls(c));
}

void ReconnectExpired(KelTimer *timer, void *userData);

// Locked. A time of 0 or less starts nothing.
bool ReconTimerStart(Contact *c, KelTime time) {
    if (time <= 0) {
        return true;
    }
    if (c->reconnectTimer != nullptr) {
        KEL_LOG_ERROR(Log(), "ReconTimerStart %p failed, timer already running.", P(c));
        return false;
    }
    KelCsTimer *timer = KelCsTimerCreate(ReconnectExpired, c, c->timerMgr, c->allocator);
    if (timer == nullptr) {
        KEL_LOG_ERROR(Log(), "ReconTimerStart %p failed, Timer create failed.", P(c));
        return false;
    }
    if (!KelTimerStart(&timer->timer, time)) {
        KelCsTimerDestroy(timer);
        KEL_LOG_ERROR(Log(), "ReconTimerStart %p failed, Timer create failed.", P(c));
        return false;
    }
    c->reconnectTimer = timer;
    KelCsContactMgrContactReferenceGet(c);  // the running timer's
    return true;
}

void ReconnectExpired(KelTimer *timer, void *userData) {
    auto *c = static_cast<Contact *>(userData);
    KEL_LOG_INFO(Log(), "ContactReconExpired %p.", P(c));
    KelMutexLock(&c->mutex);
    if (c->reconnectTimer == nullptr || &c->reconnectTimer->timer != timer) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_INFO(Log(), "ContactReconExpired %p timeout ignored.", P(c));
        return;
    }
    KelCsTimer *own = c->reconnectTimer;
    c->reconnectTimer = nullptr;
    if (ReconnectWithStored(c)) {
        FlushQueue(c, c->connection);
    } else {
        FlushQueue(c, nullptr);
        if (!c->limitReconnects || c->reconnectCount < c->maxReconnects) {
            ++c->reconnectCount;
            KEL_LOG_INFO(Log(), "ReconTimerExpired %p ContactConnEstablish failed, will try again.", P(c));
            if (!ReconTimerStart(c, c->reconnectInterval)) {
                KEL_LOG_ERROR(Log(), "ReconTimerExpired %p reconnect timer failed, no further reconnects will be attemped.",
                              P(c));
            }
        }
    }
    KelMutexUnlock(&c->mutex);
    KelCsTimerDestroy(own);
    KelCsContactMgrContactReferenceRelease(c);
}

// Locked: replaces the stored TLS texts by copies of the given ones (absent
// stays absent).
bool StoreTls(Contact *c, const TlsView &given) {
    KelCsContactMgrTls_ copy{CopyText(given.authorityList, c->allocator), CopyText(given.certificate, c->allocator),
                             CopyText(given.privateKey, c->allocator), CopyText(given.privateKeyPassword, c->allocator)};
    const bool complete = (given.authorityList == nullptr || copy.authorityList != nullptr) &&
                          (given.certificate == nullptr || copy.certificate != nullptr) &&
                          (given.privateKey == nullptr || copy.privateKey != nullptr) &&
                          (given.privateKeyPassword == nullptr || copy.privateKeyPassword != nullptr);
    FreeTls(c);
    c->tls = copy;
    if (!complete) {
        FreeTls(c);
    }
    return complete;
}

}  // namespace

KelCsContactMgrContact *KelCsContactMgrContactCreate(KelCsContactMgr *owner, const KelString *id, KelBool isSecure,
                                                     void *userData, const KelCsContactMgrContactOps *ops,
                                                     KelTimerManager *timerMgr, KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(Contact));
    if (block == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ContactMgrContactCreate failed: could not allocate contact.");
        return nullptr;
    }
    auto *c = new (block) Contact;
    if (KelStringConstructCStrLen(&c->id, KelStringGetCStr(id), id->length, allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ContactMgrContactCreate failed: could not copy id string.");
        c->~Contact();
        KelAllocatorDeallocate(allocator, block, sizeof(Contact));
        return nullptr;
    }
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ContactMgrContactCreate failed: could not construct mutex.");
        KelStringDestruct(&c->id);
        c->~Contact();
        KelAllocatorDeallocate(allocator, block, sizeof(Contact));
        return nullptr;
    }
    if (KelCsCallbackGuardConstruct(&c->guard, 0, allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ContactMgrContactCreate failed: could not construct callback guard.");
        KelMutexDestruct(&c->mutex);
        KelStringDestruct(&c->id);
        c->~Contact();
        KelAllocatorDeallocate(allocator, block, sizeof(Contact));
        return nullptr;
    }
    c->owner = owner;
    c->timerMgr = timerMgr;
    c->allocator = allocator;
    c->tableNext = nullptr;
    c->inTable = false;
    c->contactOps = *ops;
    c->userData = userData;
    c->refCount.store(1);
    c->deleted = c->connected = c->connectRequested = c->limitReconnects = c->wasConnected = false;
    c->address = nullptr;
    c->connAbortTime = c->lastAttemptTime = c->reconnectInterval = 0;
    c->reconnectTimer = nullptr;
    c->maxReconnects = c->reconnectCount = 0;
    c->pendingFirst = c->pendingLast = nullptr;
    c->pendingCount = c->pendingBytes = 0;
    c->connection = nullptr;
    c->connMgr = nullptr;
    c->isSecure = isSecure;
    c->tls = {};
    c->transactions = nullptr;
    KEL_LOG_INFO(Log(), "Contact %p created (id=%s, isSecure=%d, timerMgr=%p, owner=%p)", P(c), KelStringGetCStr(&c->id),
                 isSecure ? 1 : 0, P(timerMgr), P(owner));
    return c;
}

KelCsContactMgrContact *KelCsContactMgrContactReferenceGet(KelCsContactMgrContact *c) {
    c->refCount.fetch_add(1);
    return c;
}

KelBool KelCsContactMgrContactReferenceRelease(KelCsContactMgrContact *c) {
    if (c->refCount.fetch_sub(1) != 1) {
        return false;
    }
    if (!c->deleted) {
        KEL_LOG_ERROR(Log(), "%s", "ContactMgr Contact that has not been deleted is being destroyed.");
    }
    KEL_LOG_INFO(Log(), "Contact %p destroyed", P(c));
    FlushQueue(c, nullptr);
    FreeText(&c->address, c->allocator);
    FreeTls(c);
    KelCsCallbackGuardDestruct(&c->guard);
    KelMutexDestruct(&c->mutex);
    KelStringDestruct(&c->id);
    KelAllocator *allocator = c->allocator;
    c->~Contact();
    KelAllocatorDeallocate(allocator, c, sizeof(Contact));
    return true;
}

KelBool KelCsContactMgrContactDelete(KelCsContactMgrContact *c) {
    KEL_LOG_INFO(Log(), "ContactDelete %p.", P(c));
    KelMutexLock(&c->mutex);
    if (c->deleted) {
        KelMutexUnlock(&c->mutex);
        return false;
    }
    c->deleted = true;
    KelCsTimer *timer = nullptr;
    if (c->reconnectTimer != nullptr && !KelTimerIsInTimerCallback(&c->reconnectTimer->timer)) {
        timer = c->reconnectTimer;
        c->reconnectTimer = nullptr;
    }
    KelCsConnMgr *connMgr = c->connMgr;
    KelCsConnMgrConn *connection = TakeConnection(c);
    FlushQueue(c, nullptr);
    KelMutexUnlock(&c->mutex);
    CancelTimer(c, timer);
    CancelConnection(c, connMgr, connection);
    // Pending requests end here, each reported once as timed out (outside the
    // guard: the owner is deleting and expects the reports).
    for (;;) {
        KelMutexLock(&c->mutex);
        Transaction *t = c->transactions;
        if (t == nullptr) {
            KelMutexUnlock(&c->mutex);
            break;
        }
        const bool report = !t->completed;
        TransactionComplete(c, t);
        void *userData = c->userData;
        KelMutexUnlock(&c->mutex);
        const KelUint32 number = t->requestNumber;
        const KelInt type = t->requestType;
        void *data = t->requestData;
        KelCsContactMgrContactReferenceGet(c);
        TransactionDestroy(t);
        if (report) {
            c->contactOps.requestTimedOut(c, userData, number, type, data);
        }
        KelCsContactMgrContactReferenceRelease(c);
    }
    KelCsCallbackGuardStop(&c->guard);
    return true;
}

KelBool KelCsContactMgrContactConnectTo(KelCsContactMgrContact *c, KelCsConnMgr *connMgr, const char *address,
                                        KelTime reconnectInterval, KelBool limitReconnects, KelUint maxReconnects,
                                        KelBool useGivenTls, const KelString *authorityList,
                                        const KelString *certificate, const KelString *privateKey,
                                        const KelString *privateKeyPassword) {
    KEL_LOG_INFO(Log(), "ContactConnectTo %p (address=%s).", P(c), address != nullptr ? address : "NULL");
    KelMutexLocker lock(&c->mutex);
    if (c->deleted || c->connection != nullptr || c->reconnectTimer != nullptr) {
        KEL_LOG_INFO(Log(), "ContactConnectTo %p not currently allowed.", P(c));
        return false;
    }
    c->connectRequested = true;
    c->connected = c->wasConnected = false;
    c->limitReconnects = limitReconnects;
    c->reconnectInterval = reconnectInterval;
    c->maxReconnects = maxReconnects;
    c->reconnectCount = 0;
    const char *to = address != nullptr ? address : c->address != nullptr ? KelStringGetCStr(c->address) : nullptr;
    if (to == nullptr) {
        KEL_LOG_ERROR(Log(), "ContactConnectTo %p failed, no address.", P(c));
        return false;
    }
    const TlsView given{authorityList, certificate, privateKey, privateKeyPassword};
    const TlsView tls = !c->isSecure ? TlsView{} : useGivenTls ? given : StoredTls(c);
    // The address is copied first: the stored one may be what "to" points at.
    KelString newAddress;
    if (address != nullptr && KelStringConstructCStr(&newAddress, address, c->allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "ContactConnectTo %p failed, no address.", P(c));
        return false;
    }
    if (!ConnEstablish(c, connMgr, to, kelCsContactMgrConnAbortTime, tls)) {
        if (address != nullptr) {
            KelStringDestruct(&newAddress);
        }
        KEL_LOG_ERROR(Log(), "ContactConnectTo %p failed, ContactConnEstablish failed.", P(c));
        return false;
    }
    if (address != nullptr) {
        FreeText(&c->address, c->allocator);
        c->address = CopyText(&newAddress, c->allocator);
        KelStringDestruct(&newAddress);
    }
    if (c->isSecure && useGivenTls && !StoreTls(c, given)) {
        KEL_LOG_ERROR(Log(), "ContactConnectTo %p could not keep its TLS settings for reconnects.", P(c));
    }
    return true;
}

void KelCsContactMgrContactConnected(KelCsContactMgrContact *c, KelCsConnMgrConn *connection) {
    KEL_LOG_INFO(Log(), "ContactConnConnected %p (connection=%p).", P(c), P(connection));
    KelMutexLocker lock(&c->mutex);
    if (c->deleted || c->connection != connection) {
        KEL_LOG_INFO(Log(), "ContactConnConnected %p (connection=%p) connected event ignored.", P(c), P(connection));
        return;
    }
    c->connected = true;
    c->wasConnected = true;
}

KelBool KelCsContactMgrContactConnClosed(KelCsContactMgrContact *c, KelCsConnMgrConn *connection) {
    KEL_LOG_INFO(Log(), "ContactConnClosed %p (connection=%p).", P(c), P(connection));
    KelMutexLock(&c->mutex);
    if (c->deleted || c->connection != connection) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_INFO(Log(), "ContactConnClosed %p (connection=%p) close event ignored.", P(c), P(connection));
        return false;
    }
    KelCsConnMgr *connMgr = c->connMgr;
    KelCsConnMgrConn *old = TakeConnection(c);
    if (c->connectRequested &&
        (!c->limitReconnects || (c->wasConnected && c->reconnectCount < c->maxReconnects))) {
        ++c->reconnectCount;
        const KelTime elapsed = KelTimeGetCurrentMonotonicTime() - c->lastAttemptTime;
        if (elapsed >= c->reconnectInterval) {
            KEL_LOG_INFO(Log(), "ContactConnClosed %p reconnecting.", P(c));
            if (!ReconnectWithStored(c)) {
                KEL_LOG_ERROR(Log(), "ContactConnClosed %p reconnect failed, will try again.", P(c));
                if (!ReconTimerStart(c, c->reconnectInterval)) {
                    KEL_LOG_ERROR(Log(), "ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.",
                                  P(c));
                }
            }
        } else {
            KEL_LOG_INFO(Log(), "ContactConnClosed %p reconnect delayed.", P(c));
            if (!ReconTimerStart(c, c->reconnectInterval - elapsed)) {
                KEL_LOG_ERROR(Log(), "ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.",
                              P(c));
            }
        }
    }
    KelMutexUnlock(&c->mutex);
    CancelConnection(c, connMgr, old);
    return true;
}

KelBool KelCsContactMgrContactRecvMsg(KelCsContactMgrContact *c, KelCsConnMgrConn *connection,
                                      const KelUint8 *message, KelSizeT length) {
    KEL_LOG_DEBUG(Log(), "ContactRecvMsg %p (connection=%p, msgBufLen=%lu).", P(c), P(connection),
                  static_cast<unsigned long>(length));
    KelMutexLock(&c->mutex);
    if (c->deleted || c->connection != connection) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_INFO(Log(), "ContactRecvMsg %p (connection=%p) RecvMsg event ignored.", P(c), P(connection));
        return false;
    }
    KelCsContactMgrContactReferenceGet(c);
    void *userData = c->userData;
    KelMutexUnlock(&c->mutex);
    if (KelCsCallbackGuardEnterCallback(&c->guard)) {
        c->contactOps.messageReceived(c, userData, connection, message, length);
        KelCsCallbackGuardLeaveCallback(&c->guard);
    }
    KelCsContactMgrContactReferenceRelease(c);
    return true;
}

KelBool KelCsContactMgrContactSendRequest(KelCsContactMgrContact *c, KelUint32 requestNumber, KelInt requestType,
                                          void *requestData, KelTime timeout, const KelUint8 *message,
                                          KelSizeT length) {
    KEL_LOG_DEBUG(Log(), "ContactSendRequest %p (requestNum=%u, requestType=%d, requestData=%p, timeout=%lld, msgBufLen=%lu).",
                  P(c), requestNumber, requestType, requestData, static_cast<long long>(timeout),
                  static_cast<unsigned long>(length));
    if (timeout <= 0 || message == nullptr || length == 0) {
        return false;
    }
    KelMutexLock(&c->mutex);
    const auto fail = [&](const char *why, bool error) {
        KelMutexUnlock(&c->mutex);
        if (error) {
            KEL_LOG_ERROR(Log(), "ContactSendRequest %p failed, %s.", P(c), why);
        } else {
            KEL_LOG_INFO(Log(), "ContactSendRequest %p failed, %s.", P(c), why);
        }
        return false;
    };
    if (c->deleted) {
        return fail("contacted deleted", false);
    }
    if (c->connection == nullptr && c->reconnectTimer == nullptr) {
        if (!c->connectRequested) {
            return fail("no connection", false);
        }
        if (!c->limitReconnects) {
            return fail("retry mechanism failed", true);
        }
        KEL_LOG_INFO(Log(), "ContactSendRequest %p reconnecting.", P(c));
        c->connected = c->wasConnected = false;
        c->reconnectCount = 0;
        if (!ReconnectWithStored(c)) {
            return fail("connection attempt failed", false);
        }
    }
    Transaction *t = TransactionStart(c, requestNumber, requestType, requestData, timeout);
    if (t == nullptr) {
        return fail("ContactTransactionStart failed", false);
    }
    const bool sent = c->reconnectTimer != nullptr ? QueueMsg(c, message, length)
                                                   : KelCsConnMgrConnSendMsg(c->connection, message, length);
    if (sent) {
        KelMutexUnlock(&c->mutex);
        return true;
    }
    KEL_LOG_ERROR(Log(), "ContactSendRequest %p failed, Send or QueueMsg failed.", P(c));
    TransactionComplete(c, t);
    KelMutexUnlock(&c->mutex);
    TransactionDestroy(t);
    return false;
}

KelBool KelCsContactMgrContactRequestComplete(KelCsContactMgrContact *c, KelUint32 requestNumber,
                                              KelInt *requestType, void **requestData) {
    KEL_LOG_DEBUG(Log(), "ContactRequestComplete %p (requestNum=%u).", P(c), requestNumber);
    KelMutexLock(&c->mutex);
    if (c->deleted) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_INFO(Log(), "ContactRequestComplete %p (requestNum=%u) ignored, contact deleted.", P(c), requestNumber);
        return false;
    }
    Transaction *t = *TransactionLink(c, requestNumber);
    if (t == nullptr || t->completed) {
        KelMutexUnlock(&c->mutex);
        return false;
    }
    TransactionComplete(c, t);
    if (requestType != nullptr) {
        *requestType = t->requestType;
    }
    if (requestData != nullptr) {
        *requestData = t->requestData;
    }
    KelMutexUnlock(&c->mutex);
    TransactionDestroy(t);
    return true;
}

KelBool KelCsContactMgrContactUseConn(KelCsContactMgrContact *c, KelCsConnMgr *connMgr, KelCsConnMgrConn *connection) {
    KEL_LOG_INFO(Log(), "ContactUseConn %p (connection=%p).", P(c), P(connection));
    KelMutexLock(&c->mutex);
    if (c->deleted || c->connectRequested || (c->isSecure && !connection->isSecure)) {
        KelMutexUnlock(&c->mutex);
        KEL_LOG_ERROR(Log(), "ContactUseConn %p failed, not allowed.", P(c));
        return false;
    }
    KelCsConnMgr *oldMgr = c->connMgr;
    KelCsConnMgrConn *old = TakeConnection(c);
    c->connection = KelCsConnMgrConnReferenceGet(connection);
    c->connMgr = connMgr;
    KelCsConnMgrConnSetUserData(connection, c);
    KelCsContactMgrContactReferenceGet(c);  // the connection's
    c->connected = c->wasConnected = true;
    KelMutexUnlock(&c->mutex);
    KelCsConnMgrConnStopAutoClose(connection);
    CancelConnection(c, oldMgr, old);
    return true;
}

void KelCsContactMgrContactDeleteConn(KelCsContactMgrContact *c) {
    KEL_LOG_INFO(Log(), "ContactDeleteConn %p.", P(c));
    KelMutexLock(&c->mutex);
    KelCsTimer *timer = c->reconnectTimer;
    c->reconnectTimer = nullptr;
    KelCsConnMgr *connMgr = c->connMgr;
    KelCsConnMgrConn *connection = TakeConnection(c);
    FlushQueue(c, nullptr);
    KelMutexUnlock(&c->mutex);
    CancelTimer(c, timer);
    CancelConnection(c, connMgr, connection);
}

void KelCsContactMgrContactSetUserData(KelCsContactMgrContact *c, void *userData) {
    KelMutexLocker lock(&c->mutex);
    c->userData = userData;
}

void *KelCsContactMgrContactGetUserData(KelCsContactMgrContact *c) {
    KelMutexLocker lock(&c->mutex);
    return c->userData;
}
