#include "Kel/Signaling/KelGenericData.h"

#include "Kel/Signaling/KelSignalingInternal.h"
#include "Kel/Utils/KelMisc.h"

namespace {

KelUint32 HashId(const KelString *id) { return KelStringHash(id); }

// The key as a string without copying: the id's bytes, read only.
KelString Key(const char *id) {
    KelString key;
    key.allocator = nullptr;
    key.text = const_cast<char *>(id);
    key.length = KelStrLen(id);
    key.capacity = 0;
    return key;
}

template <typename V>
KelInt InsertPair(KelUnordered<KelString, V> *map, const char *id, const V *value, KelAllocator *allocator) {
    KelPair<KelString, V> pair;
    if (KelStringConstructCStr(&pair.first, id, allocator) == nullptr) {
        return KEL_GENERICDATA_FAILED;
    }
    pair.second = *value;
    const auto result = KelUnorderedInsert(map, &pair);
    KelStringDestruct(&pair.first);
    if (result.second) {
        return KEL_GENERICDATA_DONE;
    }
    return result.first.node != nullptr ? KEL_GENERICDATA_EXISTS : KEL_GENERICDATA_FAILED;
}

template <typename V>
KelInt EraseId(KelUnordered<KelString, V> *map, const char *id) {
    const KelString key = Key(id);
    auto it = KelUnorderedFind(map, &key);
    if (KelListIteratorEqual(it, KelUnorderedEnd(map))) {
        return KEL_GENERICDATA_FAILED;
    }
    KelUnorderedErase(map, it);
    return KEL_GENERICDATA_DONE;
}

}  // namespace

KelGenericData *KelGenericDataConstruct(KelGenericData *data, const char *id, KelGenericDataCallback callback,
                                        KelVoidPtr userData, KelAllocator *allocator) {
    KEL_ASSERT(data);
    if (KelStringConstructCStr(&data->id, id, allocator) == nullptr) {
        return nullptr;
    }
    data->userData = userData;
    data->callback = callback;
    data->allocator = allocator;
    return data;
}

KelGenericData *KelGenericDataConstructCopy(KelGenericData *to, const KelGenericData *from) {
    KEL_ASSERT(to && from);
    if (KelStringConstructCopy(&to->id, &from->id) == nullptr) {
        return nullptr;
    }
    to->userData = from->userData;
    to->callback = from->callback;
    to->allocator = from->allocator;
    return to;
}

KelGenericData *KelGenericDataAssign(KelGenericData *to, const KelGenericData *from) {
    KEL_ASSERT(to && from);
    if (KelStringAssign(&to->id, &from->id) == nullptr) {
        return nullptr;
    }
    to->userData = from->userData;
    to->callback = from->callback;
    return to;
}

void KelGenericDataDestruct(KelGenericData *data) { KelStringDestruct(&data->id); }

void KelGenericDataSwap(KelGenericData *a, KelGenericData *b) { KelSignalingSwapBytes_(a, b); }

KelBool KelGenericDataEqual(const KelGenericData *first, const KelGenericData *second) {
    KEL_ASSERT(first && second);
    return KelStringEqual(&first->id, &second->id) && first->callback == second->callback &&
           first->userData == second->userData;
}

KelBool KelGenericDataLess(const KelGenericData *, const KelGenericData *) { return false; }

KelGenericDataMap *KelGenericDataMapConstruct(KelGenericDataMap *map, KelAllocator *bucketAllocator,
                                              KelAllocator *nodeAllocator) {
    return KelUnorderedConstruct(map, HashId, 0, bucketAllocator, nodeAllocator);
}

void KelGenericDataMapDestruct(KelGenericDataMap *map) { KelUnorderedDestruct(map); }

KelInt KelGenericDataMapInsert(KelGenericDataMap *map, const char *id, KelGenericDataCallback callback,
                               KelVoidPtr userData) {
    KelAllocator *allocator = KelUnorderedGetNodeAllocator(map);
    KelGenericData data;
    if (KelGenericDataConstruct(&data, id, callback, userData, allocator) == nullptr) {
        return KEL_GENERICDATA_FAILED;
    }
    KelPair<KelString, KelGenericData> pair;
    KelInt result = KEL_GENERICDATA_FAILED;
    if (KelStringConstructCopy(&pair.first, &data.id) != nullptr) {
        pair.second = data;  // borrowed for the copy the map makes
        const auto inserted = KelUnorderedInsert(map, &pair);
        result = inserted.second ? KEL_GENERICDATA_DONE
                                 : (inserted.first.node != nullptr ? KEL_GENERICDATA_EXISTS : KEL_GENERICDATA_FAILED);
        KelStringDestruct(&pair.first);
    }
    KelGenericDataDestruct(&data);
    return result;
}

KelInt KelGenericDataMapReplace(KelGenericDataMap *map, const char *id, KelGenericDataCallback callback,
                                KelVoidPtr userData) {
    EraseId(map, id);
    return KelGenericDataMapInsert(map, id, callback, userData) == KEL_GENERICDATA_DONE ? KEL_GENERICDATA_DONE
                                                                                         : KEL_GENERICDATA_FAILED;
}

KelInt KelGenericDataMapErase(KelGenericDataMap *map, const char *id) { return EraseId(map, id); }

KelBool KelGenericDataMapInvokeCallback(KelGenericDataMap *map, const char *id, const char *content,
                                        KelSizeT length, KelVoidPtr extra) {
    const KelString key = Key(id);
    auto it = KelUnorderedFind(map, &key);
    if (KelListIteratorEqual(it, KelUnorderedEnd(map))) {
        return false;
    }
    const KelGenericData *data = &KelListIteratorContentOf(it)->second;
    if (data->callback == nullptr) {
        return true;
    }
    return data->callback(id, content, length, data->userData, extra);
}

KelBool KelGenericDataMapGetRegisteredIds(const KelGenericDataMap *map, KelVector_KelString *genericDataIds) {
    KEL_ASSERT(map && genericDataIds);
    for (auto it = KelUnorderedBeginConst(map); !KelListConstIteratorEqual(it, KelUnorderedEndConst(map));
         KelListConstIteratorIncrement(&it)) {
        KelVectorPushBack(genericDataIds, &KelListConstIteratorContentOf(it)->first);
    }
    return true;
}

KelRemoteGenericDataMap *KelRemoteGenericDataMapConstruct(KelRemoteGenericDataMap *map,
                                                          KelAllocator *bucketAllocator,
                                                          KelAllocator *nodeAllocator) {
    return KelUnorderedConstruct(map, HashId, 0, bucketAllocator, nodeAllocator);
}

void KelRemoteGenericDataMapDestruct(KelRemoteGenericDataMap *map) { KelUnorderedDestruct(map); }

KelBool KelRemoteGenericDataMapExists(const KelRemoteGenericDataMap *map, const char *id) {
    const KelString key = Key(id);
    return !KelListConstIteratorEqual(KelUnorderedFindConst(map, &key), KelUnorderedEndConst(map));
}

KelInt KelRemoteGenericDataMapInsert(KelRemoteGenericDataMap *map, const char *id) {
    const KelVoidPtr none = nullptr;
    return InsertPair(map, id, &none, KelUnorderedGetNodeAllocator(map));
}

KelInt KelRemoteGenericDataMapReplace(KelRemoteGenericDataMap *map, const char *id) {
    EraseId(map, id);
    return KelRemoteGenericDataMapInsert(map, id) == KEL_GENERICDATA_DONE ? KEL_GENERICDATA_DONE
                                                                           : KEL_GENERICDATA_FAILED;
}

KelInt KelRemoteGenericDataMapErase(KelRemoteGenericDataMap *map, const char *id) { return EraseId(map, id); }
