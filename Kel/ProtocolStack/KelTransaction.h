// One request/response exchange seen from one side: a client transaction for
// a request this endpoint sends (retransmitted over unreliable transports
// until its response arrives or it times out), a server transaction for a
// request it received (waits for the application's response, then stays for
// a history time to answer duplicates and match the peer's ack).
//
// Events come from the remote entity, the manager and the transaction's one
// timer. Each event holds the transaction's mutex only while it reads and
// changes fields; result callbacks, resends, removal from the manager and
// timer stops run with it released, so they may re-enter the transaction.
#ifndef KEL_PROTOCOLSTACK_KELTRANSACTION_H
#define KEL_PROTOCOLSTACK_KELTRANSACTION_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelPacket.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelTransaction;
struct KelTransactionManager;

// Chosen by the sender of the request: each remote entity numbers its
// requests 1, 2, 3, ...
using KelTransactionId = KelUint32;
using KelTransactionPtr = KelTransaction *;

// The numbers appear in log messages.
enum KelTransactionState : KelInt32 {
    KEL_TRANSACTIONSTATE_REQUESTNEW = 0,
    KEL_TRANSACTIONSTATE_REQUESTWAITCONNECT = 1,
    KEL_TRANSACTIONSTATE_REQUESTQUEUED = 2,
    KEL_TRANSACTIONSTATE_REQUESTSENT = 3,
    KEL_TRANSACTIONSTATE_REQUESTRESEND = 4,
    KEL_TRANSACTIONSTATE_REQUESTRECEIVED = 5,
    KEL_TRANSACTIONSTATE_APPRESPONSEWAIT = 6,
    KEL_TRANSACTIONSTATE_RESPONSEWAITCONNECT = 7,
    KEL_TRANSACTIONSTATE_RESPONSEQUEUED = 8,
    KEL_TRANSACTIONSTATE_RESPONSESENT = 9,
    KEL_TRANSACTIONSTATE_RESPONSERESEND = 10,
    KEL_TRANSACTIONSTATE_RESPONSEACKED = 11,
    KEL_TRANSACTIONSTATE_DONE = 12,
};

// The result of a client transaction: the response, or null on failure. The
// return value is ignored.
using KelTransactionCallback = KelBool (*)(KelTransaction *transaction, const KelResponse *response, void *userData);

struct KelTransaction {
    KelMutex mutex;  // guards every field below
    KelString message;  // the encoded request or response element, sent and resent unchanged
    KelTransactionId id;
    KelBool isRequest;
    KelTransactionState state;
    KelInt32 references;
    KelTimer *timer;  // the one pending timer, or null
    KelTransactionManager *manager;
    KelTime createdTime;  // monotonic; every deadline is measured from it
    KelUint32 sendCount;
    KelTransactionCallback callback;
    void *userData;
    KelTime firstSendTime;
};

// Only the manager constructs transactions. One reference; state 0 for a
// request, 5 otherwise. Null when the mutex or the message cannot be made.
KelTransaction *KelTransactionConstruct(KelTransaction *transaction, KelTransactionId id, KelBool isRequest,
                                        KelTransactionManager *manager);
void KelTransactionDestruct(KelTransaction *transaction);

// The release that brings the count to 0 destructs the transaction and
// returns its storage to the manager's transaction pool.
void KelTransactionAddReference(KelTransaction *transaction);
void KelTransactionRemoveReference(KelTransaction *transaction);

void KelTransactionSetCallback(KelTransaction *transaction, KelTransactionCallback callback, void *userData);
inline KelString *KelTransactionGetMessage(KelTransaction *transaction) { return &transaction->message; }
inline KelTransactionId KelTransactionGetId(const KelTransaction *transaction) { return transaction->id; }
inline KelBool KelTransactionIsRequest(const KelTransaction *transaction) { return transaction->isRequest; }
KelTransactionState KelTransactionGetState(KelTransaction *transaction);

// True when the application must now be given the request.
KelBool KelTransactionOnRcvdRequest(KelTransaction *transaction);
// True when the caller must acknowledge the response.
KelBool KelTransactionOnRcvdResponse(KelTransaction *transaction, const KelResponse *response);
void KelTransactionOnRcvdResponseAck(KelTransaction *transaction);
void KelTransactionQueued(KelTransaction *transaction);
void KelTransactionSent(KelTransaction *transaction);
void KelTransactionSendFailed(KelTransaction *transaction);
// The connection a sent request travelled on closed: the request is sent
// again at once, at most kelTransactionConnectionLossResends times.
inline constexpr KelUint32 kelTransactionConnectionLossResends = 3;
void KelTransactionOnConnectionLost(KelTransaction *transaction);
// The connection closed while the message waited in a packet not sent yet:
// it goes out again on the next connection.
void KelTransactionOnUnsentPacketLost(KelTransaction *transaction);
void KelTransactionWaitConnected(KelTransaction *transaction);
// A tunnel reports whether the packet holding the message was delivered.
void KelTransactionSendAcked(KelTransaction *transaction, KelBool success);
void KelTransactionOnConnectComplete(KelTransaction *transaction, KelBool success);
// The application declines to answer a received request.
void KelTransactionIgnore(KelTransaction *transaction);
void KelTransactionOnManagerShutdown(KelTransaction *transaction);
void KelTransactionProcessTimer(KelTimer *timer, void *transaction);

// Value operations of the manager's table keys and values.
inline KelTransactionId *KelTransactionIdConstructCopy(KelTransactionId *id, const KelTransactionId *other) {
    *id = *other;
    return id;
}
inline KelTransactionId *KelTransactionIdAssign(KelTransactionId *id, const KelTransactionId *other) {
    *id = *other;
    return id;
}
inline void KelTransactionIdSwap(KelTransactionId *a, KelTransactionId *b) {
    KelTransactionId t = *a;
    *a = *b;
    *b = t;
}
inline KelBool KelTransactionIdEqual(const KelTransactionId *a, const KelTransactionId *b) { return *a == *b; }
inline KelBool KelTransactionIdLess(const KelTransactionId *a, const KelTransactionId *b) { return *a < *b; }

#endif
