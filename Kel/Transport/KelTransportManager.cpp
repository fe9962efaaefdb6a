/*
 * Keeps a map from transport name to transport pointer behind one mutex. Register, unregister and
 * lookup follow the same path: build a temporary string key with the map's allocator, take the
 * lock, search, act on the result, unlock, then destroy the key. The key is built before locking,
 * so a failed allocation returns early with nothing to unlock. The default manager is a static
 * object that is unusable until the initialise function has constructed it.
 */
#include "Kel/Transport/KelTransportManager.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelString.h"

namespace {

KelInt managerLogCategory = -1;
KelTransportManager globalTransportManager;

// The entry registered under name, or the end of the map.
KelList_KelPair_KelString__KelVoidPtrIterator Find(KelTransportManager *m, const KelString *name) {
    // Takes no lock itself. The iterator stays meaningful only while the caller holds the mutex,
    // so callers lock before this and unlock after their last use of it.
    return KelUnorderedFind(&m->transports, name);
}

bool IsEnd(KelTransportManager *m, KelList_KelPair_KelString__KelVoidPtrIterator it) {
    return KelListIteratorEqual(it, KelUnorderedEnd(&m->transports));
}

}  // namespace

KelTransportManager *KelTransportManagerConstruct(KelTransportManager *m, KelAllocator *allocator) {
    if (KelMutexConstruct(&m->mutex) == nullptr) {
        return nullptr;
    }
    // The mutex already exists here, so a failed map has to take it down again; a null return then
    // leaves nothing for the caller to destruct.
    if (KelUnorderedConstruct(&m->transports, KelStringHash, 0, allocator, allocator) == nullptr) {
        KelMutexDestruct(&m->mutex);
        return nullptr;
    }
    return m;
}

void KelTransportManagerDestruct(KelTransportManager *m) {
    KelUnorderedDestruct(&m->transports);
    KelMutexDestruct(&m->mutex);
}

KelAllocator *KelTransportManagerGetAllocator(const KelTransportManager *m) {
    return KelUnorderedGetNodeAllocator(&m->transports);
}

KelTransportManager *KelTransportManagerGetDefault(void) { return &globalTransportManager; }

KelBool KelTransportManagerRegisterTransport(KelTransportManager *m, KelTransport *transport) {
    const char *name = KelTransportGetName(transport);
    KelPair_KelString__KelVoidPtr entry;
    if (KelStringConstructCStr(&entry.first, name, KelTransportManagerGetAllocator(m)) == nullptr) {
        return false;
    }
    entry.second = transport;
    KelBool result = false;
    KelMutexLock(&m->mutex);
    // The lookup and the insert share one lock hold, so two threads registering the same name
    // cannot both find it free.
    if (!IsEnd(m, Find(m, &entry.first))) {
        KEL_LOG_WARNING(managerLogCategory, "Transport %s already registered.", name);
    } else if (KelUnorderedInsert(&m->transports, &entry).first.node == nullptr) {
        KEL_LOG_ERROR(managerLogCategory, "Could not register transport %s", name);
    } else {
        result = true;
    }
    KelMutexUnlock(&m->mutex);
    KelStringDestruct(&entry.first);
    return result;
}

void KelTransportManagerUnregisterTransport(KelTransportManager *m, KelTransport *transport) {
    const char *name = KelTransportGetName(transport);
    KelString key;
    if (KelStringConstructCStr(&key, name, KelTransportManagerGetAllocator(m)) == nullptr) {
        return;
    }
    KelMutexLock(&m->mutex);
    KelList_KelPair_KelString__KelVoidPtrIterator it = Find(m, &key);
    if (IsEnd(m, it)) {
        KEL_LOG_WARNING(managerLogCategory, "Unregister failed: type %s not registered", name);
    } else if (KelListIteratorContentOf(it)->second != transport) {
        KEL_LOG_WARNING(managerLogCategory, "Unregister failed: Not the transport registered for type %s", name);
    } else {
        KelUnorderedErase(&m->transports, it);
    }
    KelMutexUnlock(&m->mutex);
    KelStringDestruct(&key);
}

KelTransport *KelTransportManagerGetTransport(KelTransportManager *m, const char *name) {
    KelString key;
    if (KelStringConstructCStr(&key, name, KelTransportManagerGetAllocator(m)) == nullptr) {
        return nullptr;
    }
    KelTransport *transport = nullptr;
    KelMutexLock(&m->mutex);
    KelList_KelPair_KelString__KelVoidPtrIterator it = Find(m, &key);
    if (IsEnd(m, it)) {
        KEL_LOG_ERROR(managerLogCategory, "No transport registered for type %s", name);
    } else {
        transport = static_cast<KelTransport *>(KelListIteratorContentOf(it)->second);
    }
    KelMutexUnlock(&m->mutex);
    KelStringDestruct(&key);
    return transport;
}

KelBool KelTransportManagerInitialize(void) {
    // The category comes first because the manager's messages are logged under it; if it stays -1,
    // the manager is not constructed.
    managerLogCategory = KelLogRegisterCategory("KelTransportManager", "The manager of transport plug-ins.");
    if (managerLogCategory == -1) {
        return false;
    }
    return KelTransportManagerConstruct(&globalTransportManager, KelMallocAllocatorGet()) != nullptr;
}

void KelTransportManagerUninitialize(void) { KelTransportManagerDestruct(&globalTransportManager); }
