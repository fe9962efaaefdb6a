// The transactions of one peer: a table of client transactions (requests this
// endpoint sent) and one of server transactions (requests it received), both
// keyed by transaction id; the ids of acknowledged responses remembered until
// their history ends, so a late duplicate of such a request is recognised;
// the outcome statistics and the round-trip estimator.
//
// While either table holds an entry the manager keeps a reference on its
// owner (the remote entity) and holds the table's empty gate, so stopping can
// wait until every transaction has ended.
//
// Lock order: a table's mutex may be held while the owner's reference is
// taken; transaction events and owner releases run with it released.
#ifndef KEL_PROTOCOLSTACK_KELTRANSACTIONMANAGER_H
#define KEL_PROTOCOLSTACK_KELTRANSACTIONMANAGER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelTransaction.h"
#include "Kel/ProtocolStack/KelTransactionConfig.h"
#include "Kel/ProtocolStack/KelTransactionStatistics.h"
#include "Kel/Utils/KelHeap.h"
#include "Kel/Utils/KelUnordered.h"

KEL_UNORDERED_INSTANCE(KelTransactionId, KelTransactionPtr);

struct KelTransactionTable {
    KelMutex mutex;
    KelSemaphore emptyGate;  // count 1; held while the table has any entry
    KelUnordered_KelTransactionId__KelTransactionPtr entries;  // null value: a remembered acked response
    KelInt32 count;
    KelBool stopping;  // once set, lookups find nothing
};

struct KelAckedResponse {
    KelTransactionId id;
    KelTime expiry;
};

inline KelAckedResponse *KelAckedResponseConstructCopy(KelAckedResponse *a, const KelAckedResponse *other) {
    *a = *other;
    return a;
}
inline KelAckedResponse *KelAckedResponseAssign(KelAckedResponse *a, const KelAckedResponse *other) {
    *a = *other;
    return a;
}
inline void KelAckedResponseDestruct(KelAckedResponse *) {}
inline KelBool KelAckedResponseEqual(const KelAckedResponse *a, const KelAckedResponse *b) {
    return a->id == b->id && a->expiry == b->expiry;
}
// Earliest expiry on top.
inline KelBool KelAckedResponseLess(const KelAckedResponse *a, const KelAckedResponse *b) {
    return a->expiry < b->expiry;
}
inline void KelAckedResponseSwap(KelAckedResponse *a, KelAckedResponse *b) {
    KelAckedResponse t = *a;
    *a = *b;
    *b = t;
}
KEL_ELEMENT_TRAITS_ORDERED(KelAckedResponse);
KEL_HEAP_INSTANCE(KelAckedResponse);

// Makes the owner send the transaction again.
using KelTransactionResendCallback = void (*)(KelTransaction *transaction, void *userData);
// The owner's reference, held while either table has an entry.
using KelTransactionOwnerReferenceCallback = void (*)(void *userData);

struct KelTransactionManager {
    KelTransactionTable clientTable;
    KelTransactionTable serverTable;
    KelHeap_KelAckedResponse ackedResponses;
    KelMutex statisticsMutex;
    KelTransactionStatistics statistics;
    KelTransactionConfig config;
    KelTimerManager *timerManager;
    KelAllocator *allocator;        // message strings, buckets, the heap
    KelAllocator *transactionPool;  // KelTransaction records
    KelAllocator *timerPool;        // KelTimer records
    KelTransactionResendCallback resend;
    void *userData;
    KelTransactionOwnerReferenceCallback addOwnerReference;     // may be null
    KelTransactionOwnerReferenceCallback removeOwnerReference;  // may be null
};

// nodePool gives the tables' nodes (blocks of their node size). Null after
// undoing what was built.
KelTransactionManager *KelTransactionManagerConstruct(KelTransactionManager *manager,
                                                      const KelTransactionConfig *config,
                                                      KelTimerManager *timerManager, KelAllocator *allocator,
                                                      KelAllocator *transactionPool, KelAllocator *nodePool,
                                                      KelAllocator *timerPool, KelTransactionResendCallback resend,
                                                      void *userData);
void KelTransactionManagerDestruct(KelTransactionManager *manager);
// The owner's reference callbacks, called with the manager's user data.
void KelTransactionManagerSetOwnerReferenceCallbacks_(KelTransactionManager *manager,
                                                      KelTransactionOwnerReferenceCallback add,
                                                      KelTransactionOwnerReferenceCallback remove);

// The transaction of id with one added reference, or null. With create, an
// unknown id gets a new transaction (two references: the table's and the
// caller's); a remembered acknowledged response gives null either way.
KelTransaction *KelTransactionManagerGetTransaction(KelTransactionManager *manager, KelTransactionId id,
                                                    KelBool clientSide, KelBool create);
void KelTransactionManagerRemoveTransaction(KelTransactionManager *manager, KelTransaction *transaction);
// Replaces an acknowledged server transaction by its id, remembered until expiry.
void KelTransactionManagerClearResponse(KelTransactionManager *manager, KelTransaction *transaction, KelTime expiry);
void KelTransactionManagerDeleteAllTransactions(KelTransactionManager *manager, KelTransactionTable *table);
// Ends every transaction and waits until both tables are empty.
void KelTransactionManagerStop(KelTransactionManager *manager);
// The connection to the peer closed: every request sent and unanswered goes
// again (KelTransactionOnConnectionLost).
void KelTransactionManagerConnectionLost(KelTransactionManager *manager);

KelTime KelTransactionManagerGetRetransTimeout(KelTransactionManager *manager, const KelTransactionConfig *config,
                                               KelBool firstSend);
void KelTransactionManagerGetStatistics(KelTransactionManager *manager, KelTransactionStatistics *out);
inline const KelTransactionConfig *KelTransactionManagerGetConfig(const KelTransactionManager *manager) {
    return &manager->config;
}

void KelTransactionManagerCountConnection(KelTransactionManager *manager);
void KelTransactionManagerCountConnectFailed(KelTransactionManager *manager);
void KelTransactionManagerCountRequestSent(KelTransactionManager *manager, KelUint32 sendNumber);
void KelTransactionManagerCountRequestSendFailed(KelTransactionManager *manager);
void KelTransactionManagerCountRequestTimedOut(KelTransactionManager *manager);
void KelTransactionManagerCountResponseReceived(KelTransactionManager *manager, KelBool firstTry, KelTime roundTrip);
void KelTransactionManagerCountRequestReceived(KelTransactionManager *manager);
void KelTransactionManagerCountResponseSent(KelTransactionManager *manager, KelUint32 sendNumber);
void KelTransactionManagerCountResponseSendFailed(KelTransactionManager *manager);
void KelTransactionManagerCountResponseAcked(KelTransactionManager *manager);
void KelTransactionManagerCountResponseTimedOut(KelTransactionManager *manager);
void KelTransactionManagerCountRequestIgnored(KelTransactionManager *manager);
void KelTransactionManagerCountRequestNoAppResponse(KelTransactionManager *manager);

#endif
