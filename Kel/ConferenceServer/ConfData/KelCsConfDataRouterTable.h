// The media routers of the conference data: a map of all routers by
// routerId, a map of the non-local ones by the focusId of the cascade link
// they were learned over, the local router (the one without a focusId; at
// most one), and per on-join rule a time heap that puts the router whose
// rule was set most recently on top. Each heap block knows its position, so
// a rule is refiled without a search. Not thread-safe: the owner serialises
// calls.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAROUTERTABLE_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAROUTERTABLE_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataParser.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRouter.h"
#include "Kel/Utils/KelHeap.h"
#include "Kel/Utils/KelList.h"

struct KelCsConfDataRouterTableTimeHeapBlock {
    KelSizeT position;  // 0-based, kept current by every swap
    KelTime setTime;
    KelCsConfDataRouter *router;
    KelAllocator *allocator;  // frees the block
};

using KelCsConfDataRouterTableTimeHeapBlockPtr = KelCsConfDataRouterTableTimeHeapBlock *;

// A block may stand above another when its rule was set later.
KelBool KelCsConfDataRouterTableTimeHeapBlockPtrLess(const KelCsConfDataRouterTableTimeHeapBlockPtr *a,
                                                     const KelCsConfDataRouterTableTimeHeapBlockPtr *b);
void KelCsConfDataRouterTableTimeHeapBlockPtrSwap(KelCsConfDataRouterTableTimeHeapBlockPtr *a,
                                                  KelCsConfDataRouterTableTimeHeapBlockPtr *b);
KelCsConfDataRouterTableTimeHeapBlockPtr *KelCsConfDataRouterTableTimeHeapBlockPtrConstructCopy(
    KelCsConfDataRouterTableTimeHeapBlockPtr *dst, const KelCsConfDataRouterTableTimeHeapBlockPtr *src);
KelCsConfDataRouterTableTimeHeapBlockPtr *KelCsConfDataRouterTableTimeHeapBlockPtrAssign(
    KelCsConfDataRouterTableTimeHeapBlockPtr *dst, const KelCsConfDataRouterTableTimeHeapBlockPtr *src);
KelBool KelCsConfDataRouterTableTimeHeapBlockPtrEqual(const KelCsConfDataRouterTableTimeHeapBlockPtr *a,
                                                      const KelCsConfDataRouterTableTimeHeapBlockPtr *b);
void KelCsConfDataRouterTableTimeHeapBlockPtrDestruct(KelCsConfDataRouterTableTimeHeapBlockPtr *p);

template <>
struct KelElementTraits<KelCsConfDataRouterTableTimeHeapBlockPtr> {
    KEL_ELEMENT_TRAITS_COMMON_(KelCsConfDataRouterTableTimeHeapBlockPtr)
    static KelBool Less(const KelCsConfDataRouterTableTimeHeapBlockPtr *a,
                        const KelCsConfDataRouterTableTimeHeapBlockPtr *b) {
        return KelCsConfDataRouterTableTimeHeapBlockPtrLess(a, b);
    }
};

KEL_VECTOR_INSTANCE(KelCsConfDataRouterTableTimeHeapBlockPtr);
KEL_HEAP_INSTANCE(KelCsConfDataRouterTableTimeHeapBlockPtr);

struct KelCsConfDataRouterTable {
    KelUnordered_KelString__KelVoidPtr byId;
    KelUnordered_KelString__KelVoidPtr byFocusId;
    KelHeap_KelCsConfDataRouterTableTimeHeapBlockPtr heaps[KELCSCONFDATA_RULE_COUNT];
    KelCsConfDataRouter *local;
    KelAllocator *allocator;
};

KelCsConfDataRouterTable *KelCsConfDataRouterTableConstruct(KelCsConfDataRouterTable *table, KelAllocator *allocator);
// Frees the heaps' storage and the maps, not the routers or blocks.
void KelCsConfDataRouterTableDestruct(KelCsConfDataRouterTable *table);
// Destroys every router and block.
void KelCsConfDataRouterTableClear(KelCsConfDataRouterTable *table);
KelSizeT KelCsConfDataRouterTableSize(const KelCsConfDataRouterTable *table);
// False, table unchanged, when the id is taken, a second local router is
// added (existing names the holder of the id, or the local router with the
// same id), or storage fails.
KelBool KelCsConfDataRouterTableAdd(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router,
                                    KelCsConfDataRouter **existing);
KelBool KelCsConfDataRouterTableRemove(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router);
KelCsConfDataRouter *KelCsConfDataRouterTableRemoveById(KelCsConfDataRouterTable *table, const char *routerId);
KelSizeT KelCsConfDataRouterTableRemoveByFocusId(KelCsConfDataRouterTable *table, const char *focusId,
                                                 KelList<KelVoidPtr> *list);
// A new block filed under setTime, or null.
KelCsConfDataRouterTableTimeHeapBlock *KelCsConfDataRouterTableTimeHeapAdd(
    KelHeap_KelCsConfDataRouterTableTimeHeapBlockPtr *heap, KelCsConfDataRouter *router, KelTime setTime,
    KelAllocator *allocator);
void KelCsConfDataRouterTableTimeHeapClear(KelHeap_KelCsConfDataRouterTableTimeHeapBlockPtr *heap);
// Refiles the router's block of a rule after the rule changed; false (the
// old block kept) when the new one cannot be filed.
KelBool KelCsConfDataRouterTableUpdateRule(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router, KelUint rule);
KelBool KelCsConfDataRouterTableUpdateVideoBlockOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router);
KelBool KelCsConfDataRouterTableUpdateAudioBlockOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router);
KelBool KelCsConfDataRouterTableUpdateShareBlockOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router);
KelBool KelCsConfDataRouterTableUpdateVideoOffOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router);
KelBool KelCsConfDataRouterTableUpdateAudioOffOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router);
KelCsConfDataRouter *KelCsConfDataRouterTableFind(KelCsConfDataRouterTable *table, const char *routerId);
KelCsConfDataRouter *KelCsConfDataRouterTableGetFirst(KelCsConfDataRouterTable *table);
KelSizeT KelCsConfDataRouterTableGetAll(KelCsConfDataRouterTable *table, KelList<KelVoidPtr> *list);
KelBool KelCsConfDataRouterTableIsLocal(const KelCsConfDataRouterTable *table, const KelCsConfDataRouter *router);
KelSizeT KelCsConfDataRouterTableGetListAll(KelCsConfDataRouterTable *table,
                                            KelVector_KelCsConfDataParserRouterType *routerList);
KelSizeT KelCsConfDataRouterTableGetListLocal(KelCsConfDataRouterTable *table,
                                              KelVector_KelCsConfDataParserRouterType *routerList);
KelSizeT KelCsConfDataRouterTableGetListNonLocal(KelCsConfDataRouterTable *table, const char *cascadeId,
                                                 KelVector_KelCsConfDataParserRouterType *routerList);
// The router whose rule was set most recently among those not "DC", or null.
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecent(KelCsConfDataRouterTable *table, KelUint rule);
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentVideoBlockOnJoin(KelCsConfDataRouterTable *table);
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentAudioBlockOnJoin(KelCsConfDataRouterTable *table);
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentShareBlockOnJoin(KelCsConfDataRouterTable *table);
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentVideoOffOnJoin(KelCsConfDataRouterTable *table);
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentAudioOffOnJoin(KelCsConfDataRouterTable *table);
// The "Add" item of one router (all five requests).
KelBool KelCsConfDataRouterTableAppendAddItem_(const KelCsConfDataRouter *router,
                                               KelVector_KelCsConfDataParserRouterType *routerList);

#endif
