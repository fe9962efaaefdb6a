/*
 * Files routers in a hash map by routerId and, for those with a focusId, in a second map by
 * focusId; the one router with an empty focusId is the local one. Each rule has its own heap of
 * small blocks that ranks the routers with a non-zero indication for it by setTime. Router and
 * block point at each other, and the router keeps its map entries, so it can be taken out without
 * a search. Adding files a router in all these places or in none, and a changed rule of a filed
 * router must be passed to the update call before its heap shows it.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRouterTable.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecordTable_.h"

namespace {

namespace Maps = KelCsConfDataRecordTable_;

using RouterMap = KelUnordered_KelString__KelVoidPtr;
using RouterEntry = KelUnordered_KelString__KelVoidPtrIterator;
using RouterPair = KelPair_KelString__KelVoidPtr;
using RouterHeap = KelHeap_KelCsConfDataRouterTableTimeHeapBlockPtr;

// The heap removal comes first because it finds the slot through block->position and may still
// compare blocks. The caller has to reset or replace the router's pointer to the block, which
// dangles after this.
void RemoveBlock(RouterHeap *heap, KelCsConfDataRouterTableTimeHeapBlock *block) {
    KelHeapRemoveAt(heap, block->position);
    KelAllocatorDeallocate(block->allocator, block, sizeof(*block));
}

// Works on a partly filed router too, since null slots are skipped; the rollback in
// KelCsConfDataRouterTableAdd relies on that.
void RemoveRouterBlocks(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router) {
    for (KelUint rule = 0; rule < KELCSCONFDATA_RULE_COUNT; ++rule) {
        if (router->blocks[rule] != nullptr) {
            RemoveBlock(&table->heaps[rule], router->blocks[rule]);
            router->blocks[rule] = nullptr;
        }
    }
}

// Takes the router out of the heaps and both maps but does not destroy it, so whoever asked for
// the removal holds it afterwards.
void UnlinkRouter(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router) {
    RemoveRouterBlocks(table, router);
    // focusEntry was set only if focusId was non-empty when the router was added. The focusId of a
    // filed router must therefore not change between empty and non-empty, or this test picks the
    // wrong case.
    if (router->focusId.length != 0) {
        KelUnorderedErase(&table->byFocusId, router->focusEntry);
    }
    KelUnorderedErase(&table->byId, router->idEntry);
    if (table->local == router) {
        table->local = nullptr;
    }
    // A null table marks the router as not filed: KelCsConfDataRouterTableAdd accepts it again and
    // KelCsConfDataRouterTableRemove treats it as already done.
    router->table = nullptr;
    router->idEntry.node = nullptr;
    router->focusEntry.node = nullptr;
}

KelCsConfDataRouter *FindRouterIn(KelCsConfDataRouterTable *table, RouterMap *map, const char *keyText) {
    return table == nullptr ? nullptr : Maps::FindIn<KelCsConfDataRouter>(map, keyText, table->allocator);
}

// keep decides per router whether it goes into the list; the ones it accepts are written as add
// items.
template <typename Keep>
KelSizeT AppendRouterItems(RouterMap *map, KelVector_KelCsConfDataParserRouterType *list, Keep keep) {
    return Maps::AppendItemsOf(map, list, keep, KelCsConfDataRouterTableAppendAddItem_);
}

}  // namespace

// The order is reversed on purpose: the later setTime counts as less, so a block stamped 200 goes
// ahead of one stamped 100. That puts the latest setter in slot 0, where
// KelCsConfDataRouterTableGetRecent looks.
KelBool KelCsConfDataRouterTableTimeHeapBlockPtrLess(const KelCsConfDataRouterTableTimeHeapBlockPtr *a,
                                                     const KelCsConfDataRouterTableTimeHeapBlockPtr *b) {
    return (*a)->setTime > (*b)->setTime;
}

void KelCsConfDataRouterTableTimeHeapBlockPtrSwap(KelCsConfDataRouterTableTimeHeapBlockPtr *a,
                                                  KelCsConfDataRouterTableTimeHeapBlockPtr *b) {
    KelCsConfDataRouterTableTimeHeapBlockPtr t = *a;
    *a = *b;
    *b = t;
    // Every block records its own heap index, so the indexes must move with the pointers. Swapping
    // slots 0 and 2 leaves the block with position 2 in slot 0 and the one with position 0 in slot
    // 2; exchanging the two numbers makes them right again. Without this RemoveBlock would take
    // out some other router's block.
    const KelSizeT position = (*a)->position;
    (*a)->position = (*b)->position;
    (*b)->position = position;
}

// Copies the pointer, not the block. A block has a single position, so it can be filed in one heap
// slot only.
KelCsConfDataRouterTableTimeHeapBlockPtr *KelCsConfDataRouterTableTimeHeapBlockPtrConstructCopy(
    KelCsConfDataRouterTableTimeHeapBlockPtr *dst, const KelCsConfDataRouterTableTimeHeapBlockPtr *src) {
    *dst = *src;
    return dst;
}

KelCsConfDataRouterTableTimeHeapBlockPtr *KelCsConfDataRouterTableTimeHeapBlockPtrAssign(
    KelCsConfDataRouterTableTimeHeapBlockPtr *dst, const KelCsConfDataRouterTableTimeHeapBlockPtr *src) {
    *dst = *src;
    return dst;
}

// Compares identity, so two blocks with the same setTime are still different.
KelBool KelCsConfDataRouterTableTimeHeapBlockPtrEqual(const KelCsConfDataRouterTableTimeHeapBlockPtr *a,
                                                      const KelCsConfDataRouterTableTimeHeapBlockPtr *b) {
    return *a == *b;
}

// Does nothing because the heap does not own its blocks; RemoveBlock and
// KelCsConfDataRouterTableTimeHeapClear free them explicitly.
void KelCsConfDataRouterTableTimeHeapBlockPtrDestruct(KelCsConfDataRouterTableTimeHeapBlockPtr *) {}

KelCsConfDataRouterTable *KelCsConfDataRouterTableConstruct(KelCsConfDataRouterTable *table, KelAllocator *allocator) {
    if (table == nullptr || allocator == nullptr) {
        return nullptr;
    }
    table->allocator = allocator;
    table->local = nullptr;
    if (KelUnorderedConstruct(&table->byId, Maps::HashKey, Maps::mapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->byId);
        return nullptr;
    }
    // If the second map fails, the first is already built and has to be taken down as well. The
    // heaps are built last, so neither failure path has to deal with them.
    if (KelUnorderedConstruct(&table->byFocusId, Maps::HashKey, Maps::mapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->byFocusId);
        KelUnorderedDestruct(&table->byId);
        return nullptr;
    }
    for (RouterHeap &heap : table->heaps) {
        KelHeapConstructDefault(&heap, allocator);
    }
    return table;
}

// Releases the containers only. Routers and blocks that are still filed are not freed here, so
// KelCsConfDataRouterTableClear has to run before this.
void KelCsConfDataRouterTableDestruct(KelCsConfDataRouterTable *table) {
    if (table == nullptr) {
        return;
    }
    for (RouterHeap &heap : table->heaps) {
        KelHeapDestruct(&heap);
    }
    KelUnorderedDestruct(&table->byFocusId);
    KelUnorderedDestruct(&table->byId);
}

// Destroys every filed router, so pointers obtained earlier from the find and get calls are
// invalid afterwards.
void KelCsConfDataRouterTableClear(KelCsConfDataRouterTable *table) {
    if (table == nullptr) {
        return;
    }
    // The heaps go first: clearing one writes to the routers its blocks point at, which must still
    // exist then.
    for (RouterHeap &heap : table->heaps) {
        KelCsConfDataRouterTableTimeHeapClear(&heap);
    }
    for (RouterEntry e = KelUnorderedBegin(&table->byId); !Maps::AtEnd(&table->byId, e);
         KelListIteratorIncrement<RouterPair>(&e)) {
        KelCsConfDataRouterDestroy(Maps::ValueAt<KelCsConfDataRouter>(e));
    }
    KelUnorderedClear(&table->byId);
    KelUnorderedClear(&table->byFocusId);
    table->local = nullptr;
}

KelSizeT KelCsConfDataRouterTableSize(const KelCsConfDataRouterTable *table) {
    return table == nullptr ? 0 : KelUnorderedSize(&table->byId);
}

// On success the table holds the router until it is removed or cleared. False covers bad
// arguments, a router that is already filed, a duplicate and failed allocation alike; existing is
// written only for a duplicate routerId, so set it to null beforehand to tell the cases apart.
KelBool KelCsConfDataRouterTableAdd(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router,
                                    KelCsConfDataRouter **existing) {
    if (table == nullptr || router == nullptr || router->table != nullptr) {
        return false;
    }
    const bool local = router->focusId.length == 0;
    // Only one local router is allowed. With local "A" filed, a second local "A" hands back the
    // filed one through existing, while a local "B" is refused and existing stays untouched.
    if (local && table->local != nullptr) {
        if (existing != nullptr && KelStringEqual(&table->local->routerId, &router->routerId)) {
            *existing = table->local;
        }
        return false;
    }
    const KelPair<RouterEntry, KelBool> id = Maps::InsertKey(&table->byId, &router->routerId, router, true);
    if (!id.second) {
        // A node in a failed insert means the routerId is taken; without a node there is no router
        // to hand back.
        if (id.first.node != nullptr && existing != nullptr) {
            *existing = Maps::ValueAt<KelCsConfDataRouter>(id.first);
        }
        return false;
    }
    RouterEntry focus = {nullptr};
    if (!local) {
        // Several routers may share a focusId, so a match here is no obstacle, and a failure only
        // has to undo the byId entry.
        const KelPair<RouterEntry, KelBool> inserted =
            Maps::InsertKey(&table->byFocusId, &router->focusId, router, false);
        if (!inserted.second) {
            KelUnorderedErase(&table->byId, id.first);
            return false;
        }
        focus = inserted.first;
    }
    // A rule with indication 0 gets no block, so the router never counts as a recent setter of it.
    for (KelUint rule = 0; rule < KELCSCONFDATA_RULE_COUNT; ++rule) {
        router->blocks[rule] = nullptr;
        if (router->rules[rule].indication == 0) {
            continue;
        }
        router->blocks[rule] = KelCsConfDataRouterTableTimeHeapAdd(&table->heaps[rule], router,
                                                                   router->rules[rule].setTime, table->allocator);
        if (router->blocks[rule] == nullptr) {
            // Undoes the blocks filed for earlier rules. It walks all rules, so the slots after
            // the failed one must already be null when the router is passed in, as UnlinkRouter
            // leaves them.
            RemoveRouterBlocks(table, router);
            if (!local) {
                KelUnorderedErase(&table->byFocusId, focus);
            }
            KelUnorderedErase(&table->byId, id.first);
            return false;
        }
    }
    if (local) {
        table->local = router;
    }
    // Set only once nothing can fail any more, so a refused router keeps its null table and stays
    // with the caller.
    router->table = table;
    router->idEntry = id.first;
    router->focusEntry = focus;
    return true;
}

// True means the router is not in any table afterwards, including when it was not filed to begin
// with. A router filed in another table is left alone and gives false.
KelBool KelCsConfDataRouterTableRemove(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router) {
    if (table == nullptr || router == nullptr) {
        return false;
    }
    if (router->table == nullptr) {
        return true;
    }
    if (router->table != table) {
        return false;
    }
    UnlinkRouter(table, router);
    return true;
}

// Returns the unlinked router, which the caller now has to dispose of, or null if the id is not
// found.
KelCsConfDataRouter *KelCsConfDataRouterTableRemoveById(KelCsConfDataRouterTable *table, const char *routerId) {
    KelCsConfDataRouter *router = KelCsConfDataRouterTableFind(table, routerId);
    if (router != nullptr) {
        UnlinkRouter(table, router);
    }
    return router;
}

// Moves all routers with this focusId to the list and returns how many. The local router has no
// entry in byFocusId and so is not reached this way.
KelSizeT KelCsConfDataRouterTableRemoveByFocusId(KelCsConfDataRouterTable *table, const char *focusId,
                                                 KelList<KelVoidPtr> *list) {
    if (table == nullptr || list == nullptr) {
        return 0;
    }
    KelSizeT taken = 0;
    // The lookup starts afresh on each pass because unlinking erases the entry just found; the
    // loop ends when no router with the focusId is left.
    for (KelCsConfDataRouter *r = FindRouterIn(table, &table->byFocusId, focusId); r != nullptr;
         r = FindRouterIn(table, &table->byFocusId, focusId)) {
        KelVoidPtr pointer = r;
        // The push comes before the unlink, so if it fails the router is still filed and not lost
        // to both sides.
        if (!KelListPushBack(list, &pointer)) {
            break;
        }
        UnlinkRouter(table, r);
        ++taken;
    }
    return taken;
}

// Does not store the block in router->blocks; the caller must do that, or the block cannot be
// removed with its router. setTime is copied into the block, so a later change to the router's
// rule does not upset the heap order.
KelCsConfDataRouterTableTimeHeapBlock *KelCsConfDataRouterTableTimeHeapAdd(RouterHeap *heap,
                                                                           KelCsConfDataRouter *router,
                                                                           KelTime setTime, KelAllocator *allocator) {
    if (heap == nullptr || router == nullptr || allocator == nullptr) {
        return nullptr;
    }
    const KelSizeT size = KelHeapSize(heap);
    // Makes room before the block is allocated: capacity goes from 0 to 2, then doubles to 4, 8
    // and so on.
    if (size == KelVectorCapacity(heap) && !KelVectorReserve(heap, size == 0 ? 2 : 2 * size)) {
        return nullptr;
    }
    auto *block = static_cast<KelCsConfDataRouterTableTimeHeapBlock *>(
        KelAllocatorAllocate(allocator, sizeof(KelCsConfDataRouterTableTimeHeapBlock)));
    if (block == nullptr) {
        return nullptr;
    }
    *block = {size, setTime, router, allocator};
    // The block starts with the old size as its position, the index of the slot the push appends
    // to. With 3 blocks filed it begins at 3, and the swaps correct the number as it moves up.
    KelCsConfDataRouterTableTimeHeapBlockPtr pointer = block;
    if (!KelHeapPush(heap, &pointer)) {
        KelAllocatorDeallocate(allocator, block, sizeof(*block));
        return nullptr;
    }
    return block;
}

void KelCsConfDataRouterTableTimeHeapClear(RouterHeap *heap) {
    if (heap == nullptr) {
        return;
    }
    for (KelCsConfDataRouterTableTimeHeapBlockPtr *p = heap->begin; p != heap->end; ++p) {
        // Each router must forget its block before the block is freed, or a later unlink would use
        // a dangling pointer.
        for (auto *&held : (*p)->router->blocks) {
            if (held == *p) {
                held = nullptr;
            }
        }
        KelAllocatorDeallocate((*p)->allocator, *p, sizeof(**p));
    }
    KelVectorClear(heap);
}

// Call this after changing the indication or setTime of a filed router's rule. An indication of 0
// drops the router from that rule's heap; any other value files it anew under the current setTime.
KelBool KelCsConfDataRouterTableUpdateRule(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router,
                                           KelUint rule) {
    if (table == nullptr || router == nullptr || rule >= KELCSCONFDATA_RULE_COUNT || router->table != table) {
        return false;
    }
    KelCsConfDataRouterTableTimeHeapBlock *old = router->blocks[rule];
    KelCsConfDataRouterTableTimeHeapBlock *fresh = nullptr;
    if (router->rules[rule].indication != 0) {
        // The new block first, so a failure keeps the old one filed.
        fresh = KelCsConfDataRouterTableTimeHeapAdd(&table->heaps[rule], router, router->rules[rule].setTime,
                                                    table->allocator);
        if (fresh == nullptr) {
            return false;
        }
    }
    // For a moment both blocks are in the heap. The push may have moved the old one, but its
    // position was kept up to date, so the right slot is removed.
    if (old != nullptr) {
        RemoveBlock(&table->heaps[rule], old);
    }
    router->blocks[rule] = fresh;
    return true;
}

KelBool KelCsConfDataRouterTableUpdateVideoBlockOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router) {
    return KelCsConfDataRouterTableUpdateRule(table, router, KELCSCONFDATA_RULE_VIDEO_BLOCK);
}
KelBool KelCsConfDataRouterTableUpdateAudioBlockOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router) {
    return KelCsConfDataRouterTableUpdateRule(table, router, KELCSCONFDATA_RULE_AUDIO_BLOCK);
}
KelBool KelCsConfDataRouterTableUpdateShareBlockOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router) {
    return KelCsConfDataRouterTableUpdateRule(table, router, KELCSCONFDATA_RULE_SHARE_BLOCK);
}
KelBool KelCsConfDataRouterTableUpdateVideoOffOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router) {
    return KelCsConfDataRouterTableUpdateRule(table, router, KELCSCONFDATA_RULE_VIDEO_OFF);
}
KelBool KelCsConfDataRouterTableUpdateAudioOffOnJoin(KelCsConfDataRouterTable *table, KelCsConfDataRouter *router) {
    return KelCsConfDataRouterTableUpdateRule(table, router, KELCSCONFDATA_RULE_AUDIO_OFF);
}

KelCsConfDataRouter *KelCsConfDataRouterTableFind(KelCsConfDataRouterTable *table, const char *routerId) {
    return table == nullptr ? nullptr : FindRouterIn(table, &table->byId, routerId);
}

// Which router comes first is up to the map's iteration order; it is neither the oldest nor the
// local one in particular.
KelCsConfDataRouter *KelCsConfDataRouterTableGetFirst(KelCsConfDataRouterTable *table) {
    if (table == nullptr || KelUnorderedEmpty(&table->byId)) {
        return nullptr;
    }
    return Maps::ValueAt<KelCsConfDataRouter>(KelUnorderedBegin(&table->byId));
}

KelSizeT KelCsConfDataRouterTableGetAll(KelCsConfDataRouterTable *table, KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : Maps::AppendPointers(&table->byId, list);
}

KelBool KelCsConfDataRouterTableIsLocal(const KelCsConfDataRouterTable *table, const KelCsConfDataRouter *router) {
    return table != nullptr && router != nullptr && table->local == router;
}

KelSizeT KelCsConfDataRouterTableGetListAll(KelCsConfDataRouterTable *table,
                                            KelVector_KelCsConfDataParserRouterType *routerList) {
    return table == nullptr ? 0
                            : AppendRouterItems(&table->byId, routerList, [](const KelCsConfDataRouter *) { return true; });
}

// Returns 1 or 0; 0 means no local router, no list or a failed append.
KelSizeT KelCsConfDataRouterTableGetListLocal(KelCsConfDataRouterTable *table,
                                              KelVector_KelCsConfDataParserRouterType *routerList) {
    if (table == nullptr || table->local == nullptr || routerList == nullptr) {
        return 0;
    }
    return KelCsConfDataRouterTableAppendAddItem_(table->local, routerList) ? 1 : 0;
}

// Walks byFocusId, which leaves out the local router. Routers whose cascadeId equals the given one
// are skipped: with routers from "c1" and "c2", passing "c1" lists only the second, and null lists
// both.
KelSizeT KelCsConfDataRouterTableGetListNonLocal(KelCsConfDataRouterTable *table, const char *cascadeId,
                                                 KelVector_KelCsConfDataParserRouterType *routerList) {
    if (table == nullptr) {
        return 0;
    }
    return AppendRouterItems(&table->byFocusId, routerList, [&](const KelCsConfDataRouter *router) {
        return cascadeId == nullptr || std::strcmp(KelStringGetCStr(&router->cascadeId), cascadeId) != 0;
    });
}

// Returns the router that set the rule last among those with a non-zero indication, or null if
// there is none. The router stays filed.
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecent(KelCsConfDataRouterTable *table, KelUint rule) {
    if (table == nullptr || rule >= KELCSCONFDATA_RULE_COUNT) {
        return nullptr;
    }
    KelCsConfDataRouterTableTimeHeapBlockPtr *top = KelHeapAt(&table->heaps[rule], 0);
    return top == nullptr ? nullptr : (*top)->router;
}

KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentVideoBlockOnJoin(KelCsConfDataRouterTable *table) {
    return KelCsConfDataRouterTableGetRecent(table, KELCSCONFDATA_RULE_VIDEO_BLOCK);
}
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentAudioBlockOnJoin(KelCsConfDataRouterTable *table) {
    return KelCsConfDataRouterTableGetRecent(table, KELCSCONFDATA_RULE_AUDIO_BLOCK);
}
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentShareBlockOnJoin(KelCsConfDataRouterTable *table) {
    return KelCsConfDataRouterTableGetRecent(table, KELCSCONFDATA_RULE_SHARE_BLOCK);
}
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentVideoOffOnJoin(KelCsConfDataRouterTable *table) {
    return KelCsConfDataRouterTableGetRecent(table, KELCSCONFDATA_RULE_VIDEO_OFF);
}
KelCsConfDataRouter *KelCsConfDataRouterTableGetRecentAudioOffOnJoin(KelCsConfDataRouterTable *table) {
    return KelCsConfDataRouterTableGetRecent(table, KELCSCONFDATA_RULE_AUDIO_OFF);
}

// Passes all five rules by index, so the order of the rule constants must match the parameter
// order of the message call, and a new rule needs another pair here. Ages go out as stored,
// without adding the time passed since setTime.
KelBool KelCsConfDataRouterTableAppendAddItem_(const KelCsConfDataRouter *router,
                                               KelVector_KelCsConfDataParserRouterType *routerList) {
    const KelCsConfDataRouterRule *r = router->rules;
    return KelCsConfDataMessageRouterListAdd(
        routerList, KELCSCONFDATA_ITEM_ADD, KelStringGetCStr(&router->routerId), &r[0].indication, &r[0].age,
        &r[1].indication, &r[1].age, &r[2].indication, &r[2].age, &r[3].indication, &r[3].age, &r[4].indication,
        &r[4].age);
}
