/*
 * Keeps contacts by identifier on top of one connection manager and routes each connection event
 * to the contact it concerns. A connection's user data decides the path: a contact gets the event,
 * while null leads to the fallback branches, which find their way back through the owner pointers.
 * The table is a singly linked list through the contacts themselves, guarded by the mutex.
 * Deletion first marks the contact and then unlinks it and drops the table's reference. Calls go
 * Construct, Start, Stop, Destruct, and the stopped flag is cleared only in Construct.
 */
#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgr.h"

#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// One row for each dependency, with its start and its undo function. The log category has no undo
// step, so its second entry is null.
constexpr KelInitTableEntry contactMgrInitTable[] = {
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
    {KelCsConnMgrInitialize, KelCsConnMgrUninitialize},
    {KelCsContactMgrLogInit, nullptr},
};
constexpr KelSizeT contactMgrInitTableSize = sizeof(contactMgrInitTable) / sizeof(contactMgrInitTable[0]);

// The one count that both Initialize and Uninitialize work on, so their calls have to come in
// pairs.
KelInt contactMgrInitCount = 0;

KelInt Log() { return KelCsContactMgrGetLog(); }
// Drops const for the %p arguments of the log calls, which expect a plain void pointer.
void *P(const void *p) { return const_cast<void *>(p); }

KelCsContactMgrContact *ContactOf(void *userData) { return static_cast<KelCsContactMgrContact *>(userData); }

// ---- the connection manager's callbacks ----

void ConnEstablished(KelCsConnMgrConn *connection, void *userData) {
    KEL_LOG_INFO(Log(), "Contact %p ConnEstablished %p.", userData, P(connection));
    if (userData != nullptr) {
        KelCsContactMgrContactConnected(ContactOf(userData), connection);
    }
}

void ConnClosed(KelCsConnMgrConn *connection, void *userData) {
    KEL_LOG_INFO(Log(), "Contact %p ConnClosed %p.", userData, P(connection));
    if (userData != nullptr) {
        KelCsContactMgrContactConnClosed(ContactOf(userData), connection);
    } else {
        // No contact will clean up this connection, so it is deleted here. Its owner is the
        // connection manager, not the contact manager.
        auto *manager = static_cast<KelCsConnMgr *>(connection->owner);
        KelCsConnMgrDeleteConn(manager, connection);
    }
}

void MsgReceived(KelCsConnMgrConn *connection, void *userData, const KelUint8 *message, KelSizeT length) {
    KEL_LOG_DEBUG(Log(), "Contact %p MsgReceived %p (msgBufLen=%lu).", userData, P(connection),
                  static_cast<unsigned long>(length));
    if (userData != nullptr) {
        KelCsContactMgrContactRecvMsg(ContactOf(userData), connection, message, length);
        return;
    }
    // Goes up two owners, from connection to connection manager to contact manager. The second
    // step relies on Construct having passed m as the connection manager's owner.
    auto *connMgr = static_cast<KelCsConnMgr *>(connection->owner);
    auto *m = static_cast<KelCsContactMgr *>(connMgr->owner);
    // Needs no null check because Construct refuses a null callback. The manager's mutex is not
    // taken on this path.
    m->onUnclaimedMessage(m, m->userData, connection, message, length);
}

void NewConn(KelCsConnMgr *, void *owner, KelCsConnMgrConn *connection) {
    KEL_LOG_INFO(Log(), "ContactMgr %p NewConn %p detected.", owner, P(connection));
}

constexpr KelCsConnMgrConnOps kConnOps = {ConnEstablished, ConnClosed, MsgReceived};

// ---- table (locked) ----

KelCsContactMgrContact **TableLink(KelCsContactMgr *m, const KelString *id) {
    // Returns the address of a link, never null: either the link that holds the match or the null
    // link at the end, so callers test what it points to. With contacts "b" then "a", looking for
    // "a" gives the address of b's tableNext. The caller must hold the mutex, as the link is only
    // good while the list stands still.
    KelCsContactMgrContact **link = &m->contacts;
    while (*link != nullptr && !KelStringEqual(&(*link)->id, id)) {
        link = &(*link)->tableNext;
    }
    return link;
}

// Matches by address, not by identifier, so a contact that was refused as a duplicate can't take
// out the listed one with the same identifier. Working on links makes removing the head no special
// case. False means the contact was not in the table.
bool TableRemove(KelCsContactMgr *m, KelCsContactMgrContact *c) {
    for (KelCsContactMgrContact **link = &m->contacts; *link != nullptr; link = &(*link)->tableNext) {
        if (*link == c) {
            *link = c->tableNext;
            // Cleared only after the link before it has taken over the next contact; the other way
            // round the rest of the table would be lost.
            c->tableNext = nullptr;
            c->inTable = false;
            return true;
        }
    }
    return false;
}

}  // namespace

KelBool KelCsContactMgrInitialize(void) {
    return KelInitTableInitializeEx(contactMgrInitTable, contactMgrInitTableSize, &contactMgrInitCount);
}

void KelCsContactMgrUninitialize(void) {
    KelInitTableUninitializeEx(contactMgrInitTable, contactMgrInitTableSize, &contactMgrInitCount);
}

// Builds into memory the caller provides and returns m, or null on a bad argument or a failed
// step. Of the contact callbacks only messageReceived and requestTimedOut are required here, and
// proxyInfo may be null.
KelCsContactMgr *KelCsContactMgrConstruct(KelCsContactMgr *m, KelTimerManager *timerMgr, KelUint32 numSocketEngines,
                                          KelInt threadPriority, const KelCsProxyInfo *proxyInfo, KelUint precedence,
                                          KelBool enableTls, const KelCsContactMgrContactOps *contactOps,
                                          KelCsContactMgrUnclaimedMessageFunc onUnclaimedMessage, void *userData,
                                          KelAllocator *allocator) {
    if (m == nullptr || timerMgr == nullptr || numSocketEngines < 1 || contactOps == nullptr ||
        contactOps->messageReceived == nullptr || contactOps->requestTimedOut == nullptr ||
        onUnclaimedMessage == nullptr || allocator == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&m->mutex) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ContactMgrConstruct failed, could not create mutex.");
        return nullptr;
    }
    m->contacts = nullptr;
    if (KelCsConnMgrConstruct(&m->connMgr, timerMgr, numSocketEngines, threadPriority, proxyInfo, precedence,
                              enableTls, true, kelCsContactMgrAcceptAutoCloseTime, &kConnOps, NewConn, m,
                              allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ContactMgrConstruct failed, ConnMgrConstruct failed.");
        // The mutex is the only part built so far, so it is all there is to undo.
        KelMutexDestruct(&m->mutex);
        return nullptr;
    }
    m->timerMgr = timerMgr;
    m->stopped = false;
    // The callbacks are copied, so the caller's struct need not outlive this call; userData is
    // kept as a bare pointer.
    m->contactOps = *contactOps;
    m->onUnclaimedMessage = onUnclaimedMessage;
    m->userData = userData;
    m->allocator = allocator;
    KEL_LOG_INFO(Log(), "ContactMgrConstruct (numSocketEngines=%lu, enableTls=%d, proxyInfo=%s, precedence=%d).",
                 static_cast<unsigned long>(numSocketEngines), enableTls ? 1 : 0, proxyInfo != nullptr ? "Yes" : "No",
                 static_cast<int>(precedence));
    return m;
}

void KelCsContactMgrDestruct(KelCsContactMgr *m) {
    if (m == nullptr) {
        return;
    }
    KEL_LOG_INFO(Log(), "%s", "ContactMgr Destruct.");
    // Harmless after an earlier Stop, which the stopped flag turns into an immediate return.
    KelCsContactMgrStop(m);
    KelCsConnMgrDestruct(&m->connMgr);
    KelMutexDestruct(&m->mutex);
}

KelBool KelCsContactMgrStart(KelCsContactMgr *m) {
    KEL_LOG_INFO(Log(), "%s", "ContactMgr start.");
    // Contacts can be created before this, since NewContact uses only the table; connections can't
    // be made until the connection manager has started.
    return KelCsConnMgrStart(&m->connMgr);
}

void KelCsContactMgrStop(KelCsContactMgr *m) {
    KEL_LOG_INFO(Log(), "%s", "ContactMgr stop.");
    KelMutexLock(&m->mutex);
    if (m->stopped) {
        KelMutexUnlock(&m->mutex);
        return;
    }
    // Set before the lock is first let go, so a second caller returns at once, even while the
    // first is still deleting contacts.
    m->stopped = true;
    while (m->contacts != nullptr) {
        // The extra reference keeps the contact alive once DeleteContact drops the table's. The
        // lock is released for the deletion, so the head is read afresh each time round. If
        // another thread is already deleting this contact, the loop comes back to it until that
        // thread has unlinked it.
        KelCsContactMgrContact *c = KelCsContactMgrContactReferenceGet(m->contacts);
        KelMutexUnlock(&m->mutex);
        KelCsContactMgrDeleteContact(m, c);
        KelCsContactMgrContactReferenceRelease(c);
        KelMutexLock(&m->mutex);
    }
    KelMutexUnlock(&m->mutex);
    // Comes last, so the listed contacts are gone before their connections' manager stops.
    KelCsConnMgrStop(&m->connMgr);
}

KelBool KelCsContactMgrAddListenAddress(KelCsContactMgr *m, const KelSocketAddress *address) {
    return KelCsConnMgrAddListenAddress(&m->connMgr, address);
}

KelBool KelCsContactMgrAddListenAddressSecure(KelCsContactMgr *m, const KelSocketAddress *address,
                                              const KelString *certificate, const KelString *privateKey,
                                              const KelString *privateKeyPassword, const KelString *authorityList) {
    return KelCsConnMgrAddListenAddressSecure(&m->connMgr, address, certificate, privateKey, privateKeyPassword,
                                              authorityList);
}

KelCsContactMgrContact *KelCsContactMgrNewContact(KelCsContactMgr *m, const KelString *id, KelBool isSecure,
                                                  void *userData) {
    if (id == nullptr) {
        return nullptr;
    }
    KelCsContactMgrContact *c =
        KelCsContactMgrContactCreate(m, id, isSecure, userData, &m->contactOps, m->timerMgr, m->allocator);
    if (c == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ContactMgrNewContact failed, ContactCreate failed.");
        return nullptr;
    }
    KelCsContactMgrContactReferenceGet(c);  // the caller's
    KelMutexLock(&m->mutex);
    // The identifier is checked and the contact added under one lock, so two threads can't both
    // add the same identifier.
    if (*TableLink(m, id) != nullptr) {
        KelMutexUnlock(&m->mutex);
        KEL_LOG_ERROR(Log(), "%s", "ContactMgrNewContact failed, ContactTableAdd failed.");
        KelCsContactMgrContactDelete(c);
        // Two releases, one for the reference from creation, which the table would have kept, and
        // one for the caller's.
        KelCsContactMgrContactReferenceRelease(c);
        KelCsContactMgrContactReferenceRelease(c);
        return nullptr;
    }
    c->tableNext = m->contacts;
    c->inTable = true;
    m->contacts = c;
    KelMutexUnlock(&m->mutex);
    KEL_LOG_INFO(Log(), "ContactMgrNewContact %p (id=%s, isSecure=%d).", P(c), KelStringGetCStr(id), isSecure ? 1 : 0);
    return c;
}

KelCsContactMgrContact *KelCsContactMgrGetContactById(KelCsContactMgr *m, const KelString *id) {
    KEL_LOG_DEBUG(Log(), "ContactMgr %p GetContactById %s.", P(m), KelStringGetCStr(id));
    KelMutexLocker lock(&m->mutex);
    KelCsContactMgrContact *c = *TableLink(m, id);
    // The reference is taken while the lock is held; after it, another thread could delete the
    // contact and release the table's reference.
    return c == nullptr ? nullptr : KelCsContactMgrContactReferenceGet(c);
}

KelBool KelCsContactMgrDeleteContact(KelCsContactMgr *m, KelCsContactMgrContact *c) {
    KEL_LOG_INFO(Log(), "ContactMgr %p DeleteContact %p.", P(m), P(c));
    // Returns true for one caller only, so a single thread goes on to unlink the contact. It is
    // called without the table lock.
    if (!KelCsContactMgrContactDelete(c)) {
        KEL_LOG_INFO(Log(), "ContactMgr %p DeleteContact %p - already deleted.", P(m), P(c));
        return false;
    }
    KelMutexLock(&m->mutex);
    const bool listed = TableRemove(m, c);
    KelMutexUnlock(&m->mutex);
    // The table's reference is dropped only if the contact was really listed, and after unlocking,
    // since this may be the last one. c is not touched after that.
    if (listed) {
        KelCsContactMgrContactReferenceRelease(c);
    }
    return true;
}

KelBool KelCsContactMgrConnectToContact(KelCsContactMgr *m, KelCsContactMgrContact *c, const char *address,
                                        KelTime reconnectInterval, KelBool limitReconnects, KelUint maxReconnects,
                                        KelBool useGivenTls, const KelString *authorityList,
                                        const KelString *certificate, const KelString *privateKey,
                                        const KelString *privateKeyPassword) {
    // The contact does the work; the manager only adds the connection manager to connect through.
    return KelCsContactMgrContactConnectTo(c, &m->connMgr, address, reconnectInterval, limitReconnects, maxReconnects,
                                           useGivenTls, authorityList, certificate, privateKey, privateKeyPassword);
}
