// A contact of the contact manager: a peer known by a text identifier,
// reached at an address (optionally over TLS) through one connection of the
// manager's connection manager. It reconnects by itself under a retry policy
// once a connect was asked for, queues what is sent while a reconnect waits,
// and keeps request transactions that end when the peer's answer completes
// them, when their time-out fires, when their send fails or when the contact
// is deleted.
//
// References: the manager's table, each caller that got the contact, its
// connection, a running reconnect timer, each pending transaction and each
// callback in progress hold one. Deleting (dropping the connection, the timer,
// the queue and the transactions, waiting for callbacks on other threads) is
// separate from the last release, which frees.
//
// Locks: the contact's recursive mutex guards every field below it; it is
// held while a connect attempt or a send goes into the connection manager
// (contact before connection manager before connection). Timers and
// connections are cancelled, and the owner called back, outside it. The two
// callbacks run inside the contact's callback guard, on a socket-engine
// thread (messages) or a timer thread (time-outs).
#ifndef KEL_CONFERENCESERVER_CONTACTMGR_KELCSCONTACTMGRCONTACT_H
#define KEL_CONFERENCESERVER_CONTACTMGR_KELCSCONTACTMGRCONTACT_H

#include <atomic>

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"
#include "Kel/ConferenceServer/Utils/KelCsCallbackGuard.h"
#include "Kel/ConferenceServer/Utils/KelCsTimer.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelCsContactMgr;
struct KelCsContactMgrContact;

struct KelCsContactMgrContactOps {
    void (*messageReceived)(KelCsContactMgrContact *contact, void *userData, KelCsConnMgrConn *connection,
                            const KelUint8 *message, KelSizeT length);
    void (*requestTimedOut)(KelCsContactMgrContact *contact, void *userData, KelUint32 requestNumber,
                            KelInt requestType, void *requestData);
};

// One pending request.
struct KelCsContactMgrTransaction {
    KelUint32 requestNumber;
    KelInt requestType;
    void *requestData;
    KelTimer timer;
    KelCsContactMgrContact *contact;  // holds a reference
    KelBool completed;
    KelCsContactMgrTransaction *next;  // in the contact's table
    KelAllocator *allocator;
};

// One queued message (its bytes follow the record).
struct KelCsContactMgrPending_ {
    KelCsContactMgrPending_ *next;
    KelSizeT length;
};

// A copy of the TLS texts a secure contact connects with; absent = null.
struct KelCsContactMgrTls_ {
    KelString *authorityList;
    KelString *certificate;
    KelString *privateKey;
    KelString *privateKeyPassword;
};

// What waits while a reconnect is pending is bounded: beyond either a send
// fails.
inline constexpr KelSizeT kelCsContactMgrMaxPendingMessages = 1000;
inline constexpr KelSizeT kelCsContactMgrMaxPendingBytes = 1024 * 1024;

// The abort time of every connect attempt.
inline constexpr KelTime kelCsContactMgrConnAbortTime = 20000000000LL;

struct KelCsContactMgrContact {
    KelString id;
    KelCsContactMgr *owner;
    KelTimerManager *timerMgr;
    KelAllocator *allocator;
    KelCsContactMgrContact *tableNext;  // in the manager's table
    KelBool inTable;
    KelCsContactMgrContactOps contactOps;
    void *userData;
    KelMutex mutex;  // guards everything below
    KelCsCallbackGuard guard;
    std::atomic<KelInt> refCount;
    KelBool deleted;
    KelBool connected;
    KelBool connectRequested;
    KelBool limitReconnects;
    KelBool wasConnected;
    KelString *address;  // null until the first successful connect with an address
    KelTime connAbortTime;
    KelTime lastAttemptTime;
    KelTime reconnectInterval;
    KelCsTimer *reconnectTimer;
    KelUint maxReconnects;
    KelUint reconnectCount;
    KelCsContactMgrPending_ *pendingFirst;
    KelCsContactMgrPending_ *pendingLast;
    KelSizeT pendingCount;
    KelSizeT pendingBytes;
    KelCsConnMgrConn *connection;  // holds a reference
    KelCsConnMgr *connMgr;
    KelBool isSecure;
    KelCsContactMgrTls_ tls;
    KelCsContactMgrTransaction *transactions;
};

KelCsContactMgrContact *KelCsContactMgrContactReferenceGet(KelCsContactMgrContact *contact);
// True when this release destroyed the contact.
KelBool KelCsContactMgrContactReferenceRelease(KelCsContactMgrContact *contact);
// The time-out is above 0, the message not empty. A number already pending
// is refused. While a reconnect waits the message is queued (true).
KelBool KelCsContactMgrContactSendRequest(KelCsContactMgrContact *contact, KelUint32 requestNumber,
                                          KelInt requestType, void *requestData, KelTime timeout,
                                          const KelUint8 *message, KelSizeT length);
// True when a pending transaction with that number was completed now.
KelBool KelCsContactMgrContactRequestComplete(KelCsContactMgrContact *contact, KelUint32 requestNumber,
                                              KelInt *requestType, void **requestData);
// Adopts a connection the connection manager accepted.
KelBool KelCsContactMgrContactUseConn(KelCsContactMgrContact *contact, KelCsConnMgr *connMgr,
                                      KelCsConnMgrConn *connection);
// Drops the connection, the reconnect timer and the queue; the contact stays.
void KelCsContactMgrContactDeleteConn(KelCsContactMgrContact *contact);
void KelCsContactMgrContactSetUserData(KelCsContactMgrContact *contact, void *userData);
void *KelCsContactMgrContactGetUserData(KelCsContactMgrContact *contact);

// ---- for the manager ----
KelCsContactMgrContact *KelCsContactMgrContactCreate(KelCsContactMgr *owner, const KelString *id, KelBool isSecure,
                                                     void *userData, const KelCsContactMgrContactOps *ops,
                                                     KelTimerManager *timerMgr, KelAllocator *allocator);
// False when already deleted.
KelBool KelCsContactMgrContactDelete(KelCsContactMgrContact *contact);
KelBool KelCsContactMgrContactConnectTo(KelCsContactMgrContact *contact, KelCsConnMgr *connMgr, const char *address,
                                        KelTime reconnectInterval, KelBool limitReconnects, KelUint maxReconnects,
                                        KelBool useGivenTls, const KelString *authorityList,
                                        const KelString *certificate, const KelString *privateKey,
                                        const KelString *privateKeyPassword);
void KelCsContactMgrContactConnected(KelCsContactMgrContact *contact, KelCsConnMgrConn *connection);
KelBool KelCsContactMgrContactConnClosed(KelCsContactMgrContact *contact, KelCsConnMgrConn *connection);
KelBool KelCsContactMgrContactRecvMsg(KelCsContactMgrContact *contact, KelCsConnMgrConn *connection,
                                      const KelUint8 *message, KelSizeT length);

#endif
