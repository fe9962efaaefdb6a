// Generic data: opaque messages of the application's own kinds exchanged over
// a signalling session, each kind named by a text id. KelGenericDataMap is
// the registry of the ids this endpoint understands (id -> callback and user
// data); KelRemoteGenericDataMap the set of ids a peer announced. The maps
// take no locks; their owner serialises access.
#ifndef KEL_SIGNALING_KELGENERICDATA_H
#define KEL_SIGNALING_KELGENERICDATA_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnordered.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

// (id, content, content length, registered user data, the invocation's extra
// argument); true when the message was accepted.
using KelGenericDataCallback = KelBool (*)(const char *id, const char *content, KelSizeT length, KelVoidPtr userData,
                                           KelVoidPtr extra);

struct KelGenericData {
    KelString id;
    KelVoidPtr userData;
    KelGenericDataCallback callback;  // may be null
    KelAllocator *allocator;
};

// Asserts a record; null when the id cannot be copied.
KelGenericData *KelGenericDataConstruct(KelGenericData *data, const char *id, KelGenericDataCallback callback,
                                        KelVoidPtr userData, KelAllocator *allocator);
// Both assert "to && from".
KelGenericData *KelGenericDataConstructCopy(KelGenericData *to, const KelGenericData *from);
KelGenericData *KelGenericDataAssign(KelGenericData *to, const KelGenericData *from);
void KelGenericDataDestruct(KelGenericData *data);
void KelGenericDataSwap(KelGenericData *a, KelGenericData *b);
// Same id, callback and user data; asserts "first && second".
KelBool KelGenericDataEqual(const KelGenericData *first, const KelGenericData *second);
KelBool KelGenericDataLess(const KelGenericData *first, const KelGenericData *second);  // always false

KEL_ELEMENT_TRAITS_ORDERED(KelGenericData);
KEL_UNORDERED_INSTANCE(KelString, KelGenericData);

using KelGenericDataMap = KelUnordered_KelString__KelGenericData;
using KelRemoteGenericDataMap = KelUnordered_KelString__KelVoidPtr;

// Results of the registering operations.
enum : KelInt {
    KEL_GENERICDATA_DONE = 0,
    KEL_GENERICDATA_EXISTS = 1,  // the id is already registered; the old entry stays
    KEL_GENERICDATA_FAILED = 2,  // out of memory (or, for Erase, the id is not there)
};

// Null on failure.
KelGenericDataMap *KelGenericDataMapConstruct(KelGenericDataMap *map, KelAllocator *bucketAllocator,
                                              KelAllocator *nodeAllocator);
void KelGenericDataMapDestruct(KelGenericDataMap *map);
KelInt KelGenericDataMapInsert(KelGenericDataMap *map, const char *id, KelGenericDataCallback callback,
                               KelVoidPtr userData);
// Removes the entry of the id and inserts the new one (an absent id is
// simply inserted); 0 or 2. Register as Insert, then Replace on 1: the last
// registration wins.
KelInt KelGenericDataMapReplace(KelGenericDataMap *map, const char *id, KelGenericDataCallback callback,
                                KelVoidPtr userData);
// 0 when removed, 2 when the id was not registered.
KelInt KelGenericDataMapErase(KelGenericDataMap *map, const char *id);
// False for an unregistered id; true without a call for a null callback;
// else the callback's result for (id, content, length, user data, extra).
KelBool KelGenericDataMapInvokeCallback(KelGenericDataMap *map, const char *id, const char *content,
                                        KelSizeT length, KelVoidPtr extra);
// Appends every registered id in the map's order; asserts "map && genericDataIds".
KelBool KelGenericDataMapGetRegisteredIds(const KelGenericDataMap *map, KelVector_KelString *genericDataIds);

KelRemoteGenericDataMap *KelRemoteGenericDataMapConstruct(KelRemoteGenericDataMap *map,
                                                          KelAllocator *bucketAllocator,
                                                          KelAllocator *nodeAllocator);
void KelRemoteGenericDataMapDestruct(KelRemoteGenericDataMap *map);
KelBool KelRemoteGenericDataMapExists(const KelRemoteGenericDataMap *map, const char *id);
KelInt KelRemoteGenericDataMapInsert(KelRemoteGenericDataMap *map, const char *id);
KelInt KelRemoteGenericDataMapReplace(KelRemoteGenericDataMap *map, const char *id);
KelInt KelRemoteGenericDataMapErase(KelRemoteGenericDataMap *map, const char *id);

#endif
