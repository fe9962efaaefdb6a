#include "Kel/ProtocolStack/KelTransactionManager.h"

#include "Kel/Os/KelLog.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"

namespace {

KelUint32 HashTransactionId(const KelTransactionId *id) { return *id; }

KelTransactionTable *TableConstruct(KelTransactionTable *table, KelAllocator *allocator, KelAllocator *nodePool) {
    if (KelMutexConstruct(&table->mutex) == nullptr) {
        return nullptr;
    }
    if (KelSemaphoreConstruct_(&table->emptyGate, 1) == nullptr) {
        KelMutexDestruct(&table->mutex);
        return nullptr;
    }
    if (KelUnorderedConstruct(&table->entries, HashTransactionId, 50, allocator, nodePool) == nullptr) {
        KelSemaphoreDestruct_(&table->emptyGate);
        KelMutexDestruct(&table->mutex);
        return nullptr;
    }
    table->count = 0;
    table->stopping = false;
    return table;
}

void TableDestruct(KelTransactionTable *table) {
    KelUnorderedDestruct(&table->entries);
    KelSemaphoreDestruct_(&table->emptyGate);
    KelMutexDestruct(&table->mutex);
}

// The gate and the owner's reference go together: taken when the table
// gets its first entry, given back when it loses its last.
void TableBecameEmpty(KelTransactionManager *m, KelTransactionTable *table) {
    KelSemaphoreRelease_(&table->emptyGate);
    if (m->removeOwnerReference != nullptr) {
        m->removeOwnerReference(m->userData);
    }
}

const char *TableName(const KelTransactionManager *m, const KelTransactionTable *table) {
    return table == &m->clientTable ? "request" : "response";
}

// Server side: drops the remembered acknowledged responses whose history ended.
void DropExpiredAckedResponses(KelTransactionManager *m) {
    KelTransactionTable *table = &m->serverTable;
    KelMutexLock(&table->mutex);
    KelTime now = KelTimeGetCurrentMonotonicTime();
    while (KelHeapSize(&m->ackedResponses) != 0) {
        KelAckedResponse top = *KelHeapAt(&m->ackedResponses, 0);
        if (top.expiry > now) {
            break;
        }
        KelUnorderedEraseKey(&table->entries, &top.id);
        --table->count;
        KelHeapPop(&m->ackedResponses);
        KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Trans mgr removed dead response %u. (count = %u, acked = %u)",
                      top.id, static_cast<unsigned>(table->count),
                      static_cast<unsigned>(KelHeapSize(&m->ackedResponses)));
        if (table->count == 0) {
            KelMutexUnlock(&table->mutex);
            TableBecameEmpty(m, table);
            KelMutexLock(&table->mutex);
        }
    }
    KelMutexUnlock(&table->mutex);
}

}  // namespace

KelTransactionManager *KelTransactionManagerConstruct(KelTransactionManager *m, const KelTransactionConfig *config,
                                                      KelTimerManager *timerManager, KelAllocator *allocator,
                                                      KelAllocator *transactionPool, KelAllocator *nodePool,
                                                      KelAllocator *timerPool, KelTransactionResendCallback resend,
                                                      void *userData) {
    if (TableConstruct(&m->clientTable, allocator, nodePool) == nullptr) {
        return nullptr;
    }
    if (TableConstruct(&m->serverTable, allocator, nodePool) == nullptr) {
        TableDestruct(&m->clientTable);
        return nullptr;
    }
    KelHeapConstructDefault(&m->ackedResponses, allocator);
    if (KelMutexConstruct(&m->statisticsMutex) == nullptr) {
        KelHeapDestruct(&m->ackedResponses);
        TableDestruct(&m->serverTable);
        TableDestruct(&m->clientTable);
        return nullptr;
    }
    KelTransactionStatisticsConstruct(&m->statistics);
    KelTransactionConfigConstructCopy(&m->config, config);
    m->timerManager = timerManager;
    m->allocator = allocator;
    m->transactionPool = transactionPool;
    m->timerPool = timerPool;
    m->resend = resend;
    m->userData = userData;
    m->addOwnerReference = nullptr;
    m->removeOwnerReference = nullptr;
    return m;
}

void KelTransactionManagerDestruct(KelTransactionManager *m) {
    KelMutexDestruct(&m->statisticsMutex);
    KelHeapDestruct(&m->ackedResponses);
    TableDestruct(&m->serverTable);
    TableDestruct(&m->clientTable);
}

void KelTransactionManagerSetOwnerReferenceCallbacks_(KelTransactionManager *m,
                                                      KelTransactionOwnerReferenceCallback add,
                                                      KelTransactionOwnerReferenceCallback remove) {
    m->addOwnerReference = add;
    m->removeOwnerReference = remove;
}

KelTransaction *KelTransactionManagerGetTransaction(KelTransactionManager *m, KelTransactionId id, KelBool clientSide,
                                                    KelBool create) {
    if (!clientSide) {
        DropExpiredAckedResponses(m);
    }
    KelTransactionTable *table = clientSide ? &m->clientTable : &m->serverTable;
    KelMutexLock(&table->mutex);
    if (table->stopping) {
        KelMutexUnlock(&table->mutex);
        return nullptr;
    }
    KelTransaction *result = nullptr;
    if (create) {
        KelPair_KelTransactionId__KelTransactionPtr pair{id, nullptr};
        auto inserted = KelUnorderedInsert(&table->entries, &pair);
        if (KelListIteratorIsExceptional(inserted.first)) {
            KelMutexUnlock(&table->mutex);
            return nullptr;
        }
        KelTransactionPtr *slot = &KelListIteratorContentOf(inserted.first)->second;
        if (inserted.second) {
            void *block = KelAllocatorAllocate(m->transactionPool, sizeof(KelTransaction));
            KelTransaction *t = block == nullptr ? nullptr
                                                 : KelTransactionConstruct(static_cast<KelTransaction *>(block), id,
                                                                           clientSide, m);
            if (t == nullptr) {
                if (block != nullptr) {
                    KelAllocatorDeallocate(m->transactionPool, block, sizeof(KelTransaction));
                }
                KelUnorderedErase(&table->entries, inserted.first);
                KelMutexUnlock(&table->mutex);
                return nullptr;
            }
            *slot = t;
            if (++table->count == 1) {
                KelSemaphoreAcquire_(&table->emptyGate);
                if (m->addOwnerReference != nullptr) {
                    m->addOwnerReference(m->userData);
                }
            }
            KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Trans mgr added %s %u. (count = %u)", TableName(m, table), id,
                          static_cast<unsigned>(table->count));
        }
        result = *slot;
    } else {
        auto it = KelUnorderedFind(&table->entries, &id);
        if (it.node != KelUnorderedEnd(&table->entries).node) {
            result = KelListIteratorContentOf(it)->second;
        }
    }
    if (result != nullptr) {
        KelTransactionAddReference(result);
    }
    KelMutexUnlock(&table->mutex);
    return result;
}

void KelTransactionManagerRemoveTransaction(KelTransactionManager *m, KelTransaction *t) {
    KelTransactionTable *table = KelTransactionIsRequest(t) ? &m->clientTable : &m->serverTable;
    KelTransactionId id = KelTransactionGetId(t);
    KelMutexLock(&table->mutex);
    auto it = KelUnorderedFind(&table->entries, &id);
    if (it.node == KelUnorderedEnd(&table->entries).node || KelListIteratorContentOf(it)->second != t) {
        // Already gone (a stop collected it, or its id was cleared).
        KelMutexUnlock(&table->mutex);
        return;
    }
    KelUnorderedErase(&table->entries, it);
    KelInt32 count = --table->count;
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Trans mgr removed %s %u. (count = %u)", TableName(m, table), id,
                  static_cast<unsigned>(count));
    KelMutexUnlock(&table->mutex);
    // The table's reference; never released under the table's mutex.
    KelTransactionRemoveReference(t);
    if (count == 0) {
        TableBecameEmpty(m, table);
    }
}

void KelTransactionManagerClearResponse(KelTransactionManager *m, KelTransaction *t, KelTime expiry) {
    KelTransactionTable *table = &m->serverTable;
    KelTransactionId id = KelTransactionGetId(t);
    KelMutexLock(&table->mutex);
    auto it = KelUnorderedFind(&table->entries, &id);
    if (it.node == KelUnorderedEnd(&table->entries).node || KelListIteratorContentOf(it)->second != t) {
        KelMutexUnlock(&table->mutex);
        return;
    }
    KelAckedResponse acked{id, expiry};
    if (!KelHeapPush(&m->ackedResponses, &acked)) {
        // Without room to remember it, the id leaves at once: a late
        // duplicate is then treated as a new request.
        KelUnorderedErase(&table->entries, it);
        KelInt32 count = --table->count;
        KelMutexUnlock(&table->mutex);
        KelTransactionRemoveReference(t);
        if (count == 0) {
            TableBecameEmpty(m, table);
        }
        return;
    }
    KelListIteratorContentOf(it)->second = nullptr;
    KEL_LOG_DEBUG(kelProtocolStackLogCategory, "Trans mgr cleared response %u. (count = %u, acked = %u)", id,
                  static_cast<unsigned>(table->count), static_cast<unsigned>(KelHeapSize(&m->ackedResponses)));
    KelMutexUnlock(&table->mutex);
    KelTransactionRemoveReference(t);
}

void KelTransactionManagerConnectionLost(KelTransactionManager *m) {
    KelVector<KelTransactionPtr> collected;
    KelVectorConstructDefault(&collected, m->allocator);
    KelTransactionTable *table = &m->clientTable;
    KelMutexLock(&table->mutex);
    if (!table->stopping && KelVectorReserve(&collected, KelUnorderedSize(&table->entries))) {
        for (auto it = KelUnorderedBegin(&table->entries); it.node != KelUnorderedEnd(&table->entries).node;
             KelListIteratorIncrement(&it)) {
            KelTransaction *t = KelListIteratorContentOf(it)->second;
            if (t != nullptr) {
                KelTransactionAddReference(t);
                KelVectorPushBack(&collected, &t);  // room was reserved
            }
        }
    }
    KelMutexUnlock(&table->mutex);
    for (KelTransactionPtr *t = collected.begin; t != collected.end; ++t) {
        KelTransactionOnConnectionLost(*t);
        KelTransactionRemoveReference(*t);
    }
    KelVectorDestruct(&collected);
}

void KelTransactionManagerDeleteAllTransactions(KelTransactionManager *m, KelTransactionTable *table) {
    KelVector<KelTransactionPtr> collected;
    KelVectorConstructDefault(&collected, m->allocator);
    KelBool becameEmpty = false;
    KelMutexLock(&table->mutex);
    table->stopping = true;
    KelBool collect = KelVectorReserve(&collected, KelUnorderedSize(&table->entries));
    for (auto it = KelUnorderedBegin(&table->entries); it.node != KelUnorderedEnd(&table->entries).node;) {
        KelTransaction *t = KelListIteratorContentOf(it)->second;
        auto next = it;
        KelListIteratorIncrement(&next);
        if (t == nullptr) {
            KelUnorderedErase(&table->entries, it);
            if (--table->count == 0) {
                becameEmpty = true;
            }
        } else if (collect) {
            KelTransactionAddReference(t);
            KelVectorPushBack(&collected, &t);  // room was reserved
        } else {
            // No memory to collect them: end each here. Its removal erases
            // only its own node and takes this (recursive) mutex again.
            KEL_LOG_ERROR(kelProtocolStackLogCategory, "Trans mgr ending %s %u while holding its table",
                          TableName(m, table), KelTransactionGetId(t));
            KelTransactionAddReference(t);
            KelTransactionOnManagerShutdown(t);
            KelTransactionRemoveReference(t);
        }
        it = next;
    }
    if (table == &m->serverTable) {
        KelVectorClear(&m->ackedResponses);
    }
    KelMutexUnlock(&table->mutex);
    for (KelSizeT i = 0; i < KelVectorSize(&collected); ++i) {
        KelTransaction *t = *KelVectorAt(&collected, i);
        KelTransactionOnManagerShutdown(t);
        KelTransactionRemoveReference(t);
    }
    KelVectorDestruct(&collected);
    if (becameEmpty) {
        TableBecameEmpty(m, table);
    }
}

void KelTransactionManagerStop(KelTransactionManager *m) {
    KelTransactionManagerDeleteAllTransactions(m, &m->clientTable);
    KelTransactionManagerDeleteAllTransactions(m, &m->serverTable);
    // Both gates come back once every transaction has ended.
    KelSemaphoreAcquire_(&m->clientTable.emptyGate);
    KelSemaphoreAcquire_(&m->serverTable.emptyGate);
    KelSemaphoreRelease_(&m->clientTable.emptyGate);
    KelSemaphoreRelease_(&m->serverTable.emptyGate);
}

KelTime KelTransactionManagerGetRetransTimeout(KelTransactionManager *m, const KelTransactionConfig *config,
                                               KelBool firstSend) {
    KelMutexLock(&m->statisticsMutex);
    KelTime t = KelTransactionStatisticsGetRetransTimeout(&m->statistics, config, firstSend);
    KelMutexUnlock(&m->statisticsMutex);
    return t;
}

void KelTransactionManagerGetStatistics(KelTransactionManager *m, KelTransactionStatistics *out) {
    KelMutexLock(&m->statisticsMutex);
    KelTransactionStatisticsAssign(out, &m->statistics);
    KelMutexUnlock(&m->statisticsMutex);
}

#define KEL_TRANSACTION_MANAGER_COUNT_(Name, Op)                     \
    void KelTransactionManagerCount##Name(KelTransactionManager *m) { \
        KelMutexLock(&m->statisticsMutex);                            \
        KelTransactionStatistics##Op(&m->statistics);                 \
        KelMutexUnlock(&m->statisticsMutex);                          \
    }
KEL_TRANSACTION_MANAGER_COUNT_(Connection, Connected)
KEL_TRANSACTION_MANAGER_COUNT_(ConnectFailed, ConnectFailed)
KEL_TRANSACTION_MANAGER_COUNT_(RequestSendFailed, RequestSendFailed)
KEL_TRANSACTION_MANAGER_COUNT_(RequestTimedOut, RequestTimedOut)
KEL_TRANSACTION_MANAGER_COUNT_(RequestReceived, RequestReceived)
KEL_TRANSACTION_MANAGER_COUNT_(ResponseSendFailed, ResponseSendFailed)
KEL_TRANSACTION_MANAGER_COUNT_(ResponseAcked, ResponseAcked)
KEL_TRANSACTION_MANAGER_COUNT_(ResponseTimedOut, ResponseTimedOut)
KEL_TRANSACTION_MANAGER_COUNT_(RequestIgnored, RequestIgnored)
KEL_TRANSACTION_MANAGER_COUNT_(RequestNoAppResponse, RequestNoAppResponse)
#undef KEL_TRANSACTION_MANAGER_COUNT_

void KelTransactionManagerCountRequestSent(KelTransactionManager *m, KelUint32 sendNumber) {
    KelMutexLock(&m->statisticsMutex);
    KelTransactionStatisticsRequestSent(&m->statistics, sendNumber);
    KelMutexUnlock(&m->statisticsMutex);
}

void KelTransactionManagerCountResponseSent(KelTransactionManager *m, KelUint32 sendNumber) {
    KelMutexLock(&m->statisticsMutex);
    KelTransactionStatisticsResponseSent(&m->statistics, sendNumber);
    KelMutexUnlock(&m->statisticsMutex);
}

void KelTransactionManagerCountResponseReceived(KelTransactionManager *m, KelBool firstTry, KelTime roundTrip) {
    KelMutexLock(&m->statisticsMutex);
    KelTransactionStatisticsResponseReceived(&m->statistics, firstTry, roundTrip);
    KelMutexUnlock(&m->statisticsMutex);
}
