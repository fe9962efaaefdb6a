// Per-thread counters: the hash map from a thread identifier to a count that
// the callback and caller guards keep for the threads inside them.
#ifndef KEL_OS_KELTHREADIDMAP_H
#define KEL_OS_KELTHREADIDMAP_H

#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelUnordered.h"

KEL_UNORDERED_INSTANCE(KelThreadId, KelSizeT);

// The identifier's value folded to 32 bits.
inline KelUint32 KelThreadIdHash32_(const KelThreadId *id) {
    const KelUint64 v = static_cast<KelUint64>(KelThreadIdHash(id));
    return static_cast<KelUint32>(v ^ (v >> 32));
}

// The calling thread's count, or null when it has no entry.
inline KelSizeT *KelThreadIdMapFindCurrent_(KelUnordered_KelThreadId__KelSizeT *map) {
    const KelThreadId self = KelThreadIdGetCurrent();
    KelUnordered_KelThreadId__KelSizeTIterator it = KelUnorderedFind(map, &self);
    if (it.node == KelUnorderedEnd(map).node) {
        return nullptr;
    }
    return &KelListIteratorContentOf(it)->second;
}

// The calling thread's count, created as 0 when absent; null when the entry
// cannot be created.
inline KelSizeT *KelThreadIdMapGetCurrent_(KelUnordered_KelThreadId__KelSizeT *map) {
    KelSizeT *count = KelThreadIdMapFindCurrent_(map);
    if (count != nullptr) {
        return count;
    }
    const KelPair_KelThreadId__KelSizeT entry = {KelThreadIdGetCurrent(), 0};
    KelPair<KelUnordered_KelThreadId__KelSizeTIterator, KelBool> inserted = KelUnorderedInsert(map, &entry);
    if (inserted.first.node == nullptr) {
        return nullptr;
    }
    return &KelListIteratorContentOf(inserted.first)->second;
}

// Removes the calling thread's entry.
inline void KelThreadIdMapEraseCurrent_(KelUnordered_KelThreadId__KelSizeT *map) {
    const KelThreadId self = KelThreadIdGetCurrent();
    KelUnorderedEraseKey(map, &self);
}

#endif
