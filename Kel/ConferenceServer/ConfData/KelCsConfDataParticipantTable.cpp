/*
 * Keeps conference participants findable by altId, by endpointId and by origin: a participant
 * without a focusId sits in the direct map under its participantUri, one with a focusId in the
 * indirect map under that focusId. Add enters a participant in three of the four maps or in none,
 * and stores the three map entries in the participant itself. The removing calls use those entries
 * to unlink it and hand it back undestroyed, while Clear destroys what the table holds. The list
 * functions turn the stored participants into "add" items for a message.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParticipantTable.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecordTable_.h"

namespace {

namespace Maps = KelCsConfDataRecordTable_;

using ParticipantMap = KelUnordered_KelString__KelVoidPtr;
using ParticipantEntry = KelUnordered_KelString__KelVoidPtrIterator;
using ParticipantPair = KelPair_KelString__KelVoidPtr;

// The choice depends on focusId alone, so focusId must stay as it is while the participant is in
// the table. If it went from empty to set in between, the stored group entry would be erased from
// the wrong map.
ParticipantMap *ParticipantGroupOf(KelCsConfDataParticipantTable *table, const KelCsConfDataParticipant *p) {
    return p->focusId.length != 0 ? &table->indirect : &table->direct;
}

// Needs a participant that is in this table, since the stored entries are used without a check.
// The participant itself lives on.
void UnlinkParticipant(KelCsConfDataParticipantTable *table, KelCsConfDataParticipant *p) {
    KelUnorderedErase(ParticipantGroupOf(table, p), p->groupEntry);
    KelUnorderedErase(&table->byEndpointId, p->endpointEntry);
    KelUnorderedErase(&table->byAltId, p->altEntry);
    // A null table marks the participant as free: Add takes only such participants, and Remove
    // treats them as already done.
    p->table = nullptr;
    p->altEntry.node = nullptr;
    p->endpointEntry.node = nullptr;
    p->groupEntry.node = nullptr;
}

// Passes a failed lookup through as null, so the RemoveBy functions can chain find and unlink.
KelCsConfDataParticipant *TakeOut(KelCsConfDataParticipantTable *table, KelCsConfDataParticipant *p) {
    if (p != nullptr) {
        UnlinkParticipant(table, p);
    }
    return p;
}

KelCsConfDataParticipant *FindParticipantIn(KelCsConfDataParticipantTable *table, ParticipantMap *map,
                                            const char *keyText) {
    return table == nullptr ? nullptr : Maps::FindIn<KelCsConfDataParticipant>(map, keyText, table->allocator);
}

// keep is asked per participant whether it belongs in the list; the items themselves are built by
// KelCsConfDataParticipantTableAppendAddItem_.
template <typename Keep>
KelSizeT AppendParticipantItems(ParticipantMap *map, KelVector_KelCsConfDataParserParticipantType *list, Keep keep) {
    return Maps::AppendItemsOf(map, list, keep, KelCsConfDataParticipantTableAppendAddItem_);
}

}  // namespace

KelCsConfDataParticipantTable *KelCsConfDataParticipantTableConstruct(KelCsConfDataParticipantTable *table,
                                                                      KelAllocator *allocator) {
    if (table == nullptr || allocator == nullptr) {
        return nullptr;
    }
    table->allocator = allocator;
    ParticipantMap *const maps[] = {&table->byAltId, &table->byEndpointId, &table->direct, &table->indirect};
    for (KelSizeT i = 0; i < 4; ++i) {
        if (KelUnorderedConstruct(maps[i], Maps::HashKey, Maps::mapBuckets, allocator, allocator) == nullptr) {
            // Undoes up to and including the map that just failed: with i = 2, byAltId,
            // byEndpointId and direct are destructed, and indirect, not yet constructed, is left
            // alone.
            for (KelSizeT j = 0; j <= i; ++j) {
                KelUnorderedDestruct(maps[j]);
            }
            return nullptr;
        }
    }
    return table;
}

// Takes down the maps only and does not destroy participants still in them; Clear does that and
// has to run before this.
void KelCsConfDataParticipantTableDestruct(KelCsConfDataParticipantTable *table) {
    if (table == nullptr) {
        return;
    }
    KelUnorderedDestruct(&table->indirect);
    KelUnorderedDestruct(&table->direct);
    KelUnorderedDestruct(&table->byEndpointId);
    KelUnorderedDestruct(&table->byAltId);
}

void KelCsConfDataParticipantTableClear(KelCsConfDataParticipantTable *table) {
    if (table == nullptr) {
        return;
    }
    // Each participant is in byAltId exactly once, so this walk destroys each one once. The other
    // maps hold the same pointers and are only emptied.
    for (ParticipantEntry e = KelUnorderedBegin(&table->byAltId); !Maps::AtEnd(&table->byAltId, e);
         KelListIteratorIncrement<ParticipantPair>(&e)) {
        KelCsConfDataParticipantDestroy(Maps::ValueAt<KelCsConfDataParticipant>(e));
    }
    KelUnorderedClear(&table->byAltId);
    KelUnorderedClear(&table->byEndpointId);
    KelUnorderedClear(&table->direct);
    KelUnorderedClear(&table->indirect);
}

KelSizeT KelCsConfDataParticipantTableSize(const KelCsConfDataParticipantTable *table) {
    return table == nullptr ? 0 : KelUnorderedSize(&table->byAltId);
}

// On success the table holds the participant, and Clear will destroy it; on false it stays with
// the caller. A participant already in a table is refused.
KelBool KelCsConfDataParticipantTableAdd(KelCsConfDataParticipantTable *table, KelCsConfDataParticipant *participant,
                                         KelCsConfDataParticipant **existing) {
    if (table == nullptr || participant == nullptr || participant->table != nullptr) {
        return false;
    }
    const KelPair<ParticipantEntry, KelBool> alt =
        Maps::InsertKey(&table->byAltId, &participant->altId, participant, true);
    if (!alt.second) {
        // existing is set only for a clash of altId. A clash of endpointId or participantUri, or
        // an insert that failed without an entry, leaves it untouched, so the caller should set it
        // to null beforehand.
        if (alt.first.node != nullptr && existing != nullptr) {
            *existing = Maps::ValueAt<KelCsConfDataParticipant>(alt.first);
        }
        return false;
    }
    const KelPair<ParticipantEntry, KelBool> endpoint =
        Maps::InsertKey(&table->byEndpointId, &participant->endpointId, participant, true);
    if (!endpoint.second) {
        KelUnorderedErase(&table->byAltId, alt.first);
        return false;
    }
    // Many participants can share one focusId, so the indirect map accepts repeated keys, while a
    // participantUri may occur only once among the direct ones.
    const bool indirect = participant->focusId.length != 0;
    const KelPair<ParticipantEntry, KelBool> group =
        indirect ? Maps::InsertKey(&table->indirect, &participant->focusId, participant, false)
                 : Maps::InsertKey(&table->direct, &participant->participantUri, participant, true);
    // For example, a new altId and endpointId with a participantUri already in direct: both
    // earlier entries are taken out again and the table is as before.
    if (!group.second) {
        KelUnorderedErase(&table->byEndpointId, endpoint.first);
        KelUnorderedErase(&table->byAltId, alt.first);
        return false;
    }
    // Written only after all three inserts worked, so a non-null table means that all three
    // entries are valid.
    participant->table = table;
    participant->altEntry = alt.first;
    participant->endpointEntry = endpoint.first;
    participant->groupEntry = group.first;
    return true;
}

KelBool KelCsConfDataParticipantTableRemove(KelCsConfDataParticipantTable *table,
                                            KelCsConfDataParticipant *participant) {
    if (table == nullptr || participant == nullptr) {
        return false;
    }
    // Removing a participant that is in no table counts as success, but one held by another table
    // is refused, as its entries belong to that table's maps.
    if (participant->table == nullptr) {
        return true;
    }
    if (participant->table != table) {
        return false;
    }
    UnlinkParticipant(table, participant);
    return true;
}

// The caller owns the returned participant from here on; null means that nothing matched.
KelCsConfDataParticipant *KelCsConfDataParticipantTableRemoveByAltId(KelCsConfDataParticipantTable *table,
                                                                     const char *altId) {
    return table == nullptr ? nullptr : TakeOut(table, FindParticipantIn(table, &table->byAltId, altId));
}

KelCsConfDataParticipant *KelCsConfDataParticipantTableRemoveByEndpointId(KelCsConfDataParticipantTable *table,
                                                                          const char *endpointId) {
    return table == nullptr ? nullptr : TakeOut(table, FindParticipantIn(table, &table->byEndpointId, endpointId));
}

// Searches the direct participants only; one with a focusId is not found by its participantUri.
KelCsConfDataParticipant *KelCsConfDataParticipantTableRemoveByParticipantUri(KelCsConfDataParticipantTable *table,
                                                                              const char *participantUri) {
    return table == nullptr ? nullptr : TakeOut(table, FindParticipantIn(table, &table->direct, participantUri));
}

KelSizeT KelCsConfDataParticipantTableRemoveByFocusId(KelCsConfDataParticipantTable *table, const char *focusId,
                                                      KelList<KelVoidPtr> *list) {
    if (table == nullptr || list == nullptr) {
        return 0;
    }
    KelSizeT taken = 0;
    // Looks up afresh each round, because unlinking erases the entry just found; the loop ends
    // when no participant with this focusId is left.
    for (KelCsConfDataParticipant *p = FindParticipantIn(table, &table->indirect, focusId); p != nullptr;
         p = FindParticipantIn(table, &table->indirect, focusId)) {
        KelVoidPtr pointer = p;
        // Pushed before unlinking, so a participant is always reachable from the list or the
        // table. With three matches and a failure on the third push, two are returned and the
        // third remains.
        if (!KelListPushBack(list, &pointer)) {
            break;  // what the list cannot hold stays in the table
        }
        UnlinkParticipant(table, p);
        ++taken;
    }
    return taken;
}

KelCsConfDataParticipant *KelCsConfDataParticipantTableFind(KelCsConfDataParticipantTable *table, const char *altId) {
    return table == nullptr ? nullptr : FindParticipantIn(table, &table->byAltId, altId);
}

KelCsConfDataParticipant *KelCsConfDataParticipantTableFindByEndpointId(KelCsConfDataParticipantTable *table,
                                                                        const char *endpointId) {
    return table == nullptr ? nullptr : FindParticipantIn(table, &table->byEndpointId, endpointId);
}

// Gives whichever participant the altId map has at its beginning; callers should not rely on which
// one that is.
KelCsConfDataParticipant *KelCsConfDataParticipantTableGetFirst(KelCsConfDataParticipantTable *table) {
    if (table == nullptr || KelUnorderedEmpty(&table->byAltId)) {
        return nullptr;
    }
    return Maps::ValueAt<KelCsConfDataParticipant>(KelUnorderedBegin(&table->byAltId));
}

// The pointers are borrowed: the participants stay linked, and Clear still destroys them.
KelSizeT KelCsConfDataParticipantTableGetAll(KelCsConfDataParticipantTable *table, KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : Maps::AppendPointers(&table->byAltId, list);
}

KelSizeT KelCsConfDataParticipantTableGetDirect(KelCsConfDataParticipantTable *table, KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : Maps::AppendPointers(&table->direct, list);
}

KelSizeT KelCsConfDataParticipantTableGetListAll(KelCsConfDataParticipantTable *table,
                                                 KelVector_KelCsConfDataParserParticipantType *list) {
    return table == nullptr
               ? 0
               : AppendParticipantItems(&table->byAltId, list, [](const KelCsConfDataParticipant *) { return true; });
}

KelSizeT KelCsConfDataParticipantTableGetListDirect(KelCsConfDataParticipantTable *table,
                                                    KelVector_KelCsConfDataParserParticipantType *list) {
    return table == nullptr
               ? 0
               : AppendParticipantItems(&table->direct, list, [](const KelCsConfDataParticipant *) { return true; });
}

// cascadeId names the cascade to leave out, not the one to list: with "c1", a participant of "c1"
// is skipped and one of "c2" is listed. Null lists all indirect participants.
KelSizeT KelCsConfDataParticipantTableGetListIndirect(KelCsConfDataParticipantTable *table, const char *cascadeId,
                                                      KelVector_KelCsConfDataParserParticipantType *list) {
    if (table == nullptr) {
        return 0;
    }
    return AppendParticipantItems(&table->indirect, list, [&](const KelCsConfDataParticipant *p) {
        return cascadeId == nullptr || std::strcmp(KelStringGetCStr(&p->cascadeId), cascadeId) != 0;
    });
}

// Passes a pointer for each value, so an add item carries the full state, unlike a change item,
// where null stands for not changed. focusId and cascadeId are not part of the item.
KelBool KelCsConfDataParticipantTableAppendAddItem_(const KelCsConfDataParticipant *participant,
                                                    KelVector_KelCsConfDataParserParticipantType *list) {
    return KelCsConfDataMessageParticipantListAdd(
        list, KELCSCONFDATA_ITEM_ADD, KelStringGetCStr(&participant->altId), KelStringGetCStr(&participant->endpointId),
        KelStringGetCStr(&participant->userId), &participant->clientType, &participant->clearance, &participant->job,
        &participant->videoBlocked, &participant->audioBlocked, &participant->shareBlocked,
        KelStringGetCStr(&participant->participantUri));
}
