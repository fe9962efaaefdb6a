// The table machinery the camera and recorder tables share: three
// string-keyed maps (all records by "altId-id", direct ones by their
// participantUri, indirect ones by their focusId), each record remembering
// its entries. The string-map steps at the top (insert, find, list) serve
// the participant and router tables too. Module-internal: the table
// functions are templates over a traits
// record naming the record, its table, its "Add" item list, the member
// holding its id, how it is destroyed and how its "Add" item is appended.
//   struct Traits {
//       using Record = ...; using Table = ...; using ItemList = ...;
//       static constexpr KelString Record::*id = ...;
//       static void Destroy(Record *record);
//       static KelBool AppendAddItem(const Record *record, ItemList *list);
//   };
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDTABLE__H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDTABLE__H

#include <cstring>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

namespace KelCsConfDataRecordTable_ {

using Map = KelUnordered_KelString__KelVoidPtr;
using Entry = KelUnordered_KelString__KelVoidPtrIterator;
using Pair = KelPair_KelString__KelVoidPtr;

constexpr KelSizeT mapBuckets = 10;

inline KelUint32 HashKey(const KelString *key) { return KelStringHash(key); }

// A lookup that finds nothing answers with the end entry, not with a null node, so callers test
// this before they read a value.
inline bool AtEnd(Map *map, Entry entry) { return entry.node == KelUnorderedEnd(map).node; }

// "altId-id" with the table's allocator; false when storage fails.
inline bool MakeKey(KelString *key, const char *altId, const char *id, KelAllocator *allocator) {
    // Add and Find both build their key here, so the text looked up has the form of the text
    // filed: altId "7" and id "cam" give "7-cam". After true the key belongs to the caller, who
    // must destruct it.
    return KelStringConstructFormatted(key, allocator, "%s-%s", altId, id) != nullptr;
}

// The string-map steps every table of the conference data takes.
template <typename R>
R *ValueAt(Entry entry) {
    // The cast is unchecked: R must be the type whose pointer was filed, and the entry must not be
    // the end entry.
    return static_cast<R *>(KelListIteratorContentOf<Pair>(entry)->second);
}

// Inserts key -> value; a unique insert refuses a present key.
inline KelPair<Entry, KelBool> InsertKey(Map *map, const KelString *key, KelVoidPtr value, bool unique) {
    Pair pair = {{}, value};
    if (KelStringConstructCopy(&pair.first, key) == nullptr) {
        return {{nullptr}, false};
    }
    KelPair<Entry, KelBool> result;
    if (unique) {
        result = KelUnorderedInsert(map, &pair);
    } else {
        result.first = KelUnorderedInsertDuplicate(map, &pair);
        // The duplicate insert returns an entry alone, so success is read from its node; both
        // kinds of insert then report in the same form.
        result.second = result.first.node != nullptr;
    }
    // The local key is released whether or not the insert took.
    KelStringDestruct(&pair.first);
    return result;
}

// The (first) value filed under a key text, or null.
template <typename R>
R *FindIn(Map *map, const char *keyText, KelAllocator *allocator) {
    // A null key text, a failed key construction and a key that is not filed all give null, so the
    // caller cannot tell them apart.
    if (keyText == nullptr) {
        return nullptr;
    }
    KelString key;
    if (KelStringConstructCStr(&key, keyText, allocator) == nullptr) {
        return nullptr;
    }
    const Entry entry = KelUnorderedFind(map, &key);
    KelStringDestruct(&key);
    return AtEnd(map, entry) ? nullptr : ValueAt<R>(entry);
}

// Appends every value of a map to a pointer list; the number appended.
inline KelSizeT AppendPointers(Map *map, KelList<KelVoidPtr> *list) {
    if (list == nullptr) {
        return 0;
    }
    KelSizeT appended = 0;
    for (Entry e = KelUnorderedBegin(map); !AtEnd(map, e); KelListIteratorIncrement<Pair>(&e)) {
        KelVoidPtr pointer = ValueAt<void>(e);
        // A failed push does not end the walk, so a result below the size of the map means that
        // the list lacks some of its values.
        if (KelListPushBack(list, &pointer)) {
            ++appended;
        }
    }
    return appended;
}

// Appends the "Add" item of every value that keep accepts; the number
// appended.
template <typename R, typename List, typename Keep>
KelSizeT AppendItemsOf(Map *map, List *itemList, Keep keep, KelBool (*append)(const R *, List *)) {
    if (itemList == nullptr) {
        return 0;
    }
    KelSizeT appended = 0;
    for (Entry e = KelUnorderedBegin(map); !AtEnd(map, e); KelListIteratorIncrement<Pair>(&e)) {
        const R *value = ValueAt<R>(e);
        // A value that keep refuses never reaches append, and a failed append is not counted, so
        // the result alone does not tell refusal from failure.
        if (keep(value) && append(value, itemList)) {
            ++appended;
        }
    }
    return appended;
}

template <typename T>
typename T::Record *RecordAt(Entry entry) {
    return ValueAt<typename T::Record>(entry);
}

// The choice rests on focusId as it stands at the call. Add and Unlink both rely on it, so focusId
// must not change between empty and non-empty while the record is in a table, or Unlink would
// erase the entry from the wrong map.
template <typename T>
Map *GroupMapOf(typename T::Table *table, const typename T::Record *record) {
    return record->focusId.length != 0 ? &table->indirect : &table->direct;
}

// The record must be in this table. The entries it remembers are erased directly, because several
// records can share one group key and a lookup by key could hit another of them. The record itself
// is not destroyed, and with its links reset it can be added again.
template <typename T>
void Unlink(typename T::Table *table, typename T::Record *record) {
    KelUnorderedErase(GroupMapOf<T>(table, record), record->groupEntry);
    KelUnorderedErase(&table->all, record->allEntry);
    record->table = nullptr;
    record->allEntry.node = nullptr;
    record->groupEntry.node = nullptr;
}

// Takes every record filed under key in a group map out of the table.
template <typename T>
KelSizeT RemoveGroup(typename T::Table *table, Map *map, const char *keyText, KelList<KelVoidPtr> *list) {
    if (table == nullptr || keyText == nullptr || list == nullptr) {
        return 0;
    }
    KelString key;
    if (KelStringConstructCStr(&key, keyText, table->allocator) == nullptr) {
        return 0;
    }
    KelSizeT taken = 0;
    // Each pass looks the key up afresh, since Unlink has just erased the entry found before.
    // Three records under one key take four lookups, the last of which ends the loop with taken at
    // 3.
    for (;;) {
        Entry entry = KelUnorderedFind(map, &key);
        if (AtEnd(map, entry)) {
            break;
        }
        typename T::Record *record = RecordAt<T>(entry);
        KelVoidPtr pointer = record;
        if (!KelListPushBack(list, &pointer)) {
            break;  // what the list cannot hold stays in the table
        }
        // Unlinking waits until the push has succeeded; the other way round, a failed push would
        // leave the record in neither the table nor the list.
        Unlink<T>(table, record);
        ++taken;
    }
    KelStringDestruct(&key);
    return taken;
}

template <typename T, typename Keep>
KelSizeT AppendItems(Map *map, typename T::ItemList *itemList, Keep keep) {
    return AppendItemsOf<typename T::Record>(map, itemList, keep, T::AppendAddItem);
}

// Null means that no usable table was made: the maps constructed so far are destructed in reverse
// order, so the caller must not call Destruct after it.
template <typename T>
typename T::Table *Construct(typename T::Table *table, KelAllocator *allocator) {
    if (table == nullptr || allocator == nullptr) {
        return nullptr;
    }
    table->allocator = allocator;
    if (KelUnorderedConstruct(&table->all, HashKey, mapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    if (KelUnorderedConstruct(&table->direct, HashKey, mapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->direct);
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    if (KelUnorderedConstruct(&table->indirect, HashKey, mapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->indirect);
        KelUnorderedDestruct(&table->direct);
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    return table;
}

// Releases the maps only. Records still filed are not destroyed and keep their pointer to the
// table, so they must be cleared or removed first.
template <typename T>
void Destruct(typename T::Table *table) {
    if (table == nullptr) {
        return;
    }
    KelUnorderedDestruct(&table->indirect);
    KelUnorderedDestruct(&table->direct);
    KelUnorderedDestruct(&table->all);
}

// Unlike Remove, this destroys the records, so pointers to them that were handed out earlier
// become invalid. The table itself stays constructed and can be filled again.
template <typename T>
void Clear(typename T::Table *table) {
    if (table == nullptr) {
        return;
    }
    // Only the map of all records is walked: the group maps hold the same pointers, and destroying
    // from them as well would free each record twice.
    for (Entry e = KelUnorderedBegin(&table->all); !AtEnd(&table->all, e); KelListIteratorIncrement<Pair>(&e)) {
        T::Destroy(RecordAt<T>(e));
    }
    KelUnorderedClear(&table->all);
    KelUnorderedClear(&table->direct);
    KelUnorderedClear(&table->indirect);
}

template <typename T>
KelSizeT Size(const typename T::Table *table) {
    return table == nullptr ? 0 : KelUnorderedSize(&table->all);
}

// Files the record in two maps or in none. After true Clear will destroy it, so the caller must
// not free it while it is filed; after false the caller still has it. A record already in a table,
// even this one, is refused.
template <typename T>
KelBool Add(typename T::Table *table, typename T::Record *record, typename T::Record **existing) {
    if (table == nullptr || record == nullptr || record->table != nullptr) {
        return false;
    }
    Pair pair = {{}, record};
    if (!MakeKey(&pair.first, KelStringGetCStr(&record->altId), KelStringGetCStr(&(record->*T::id)),
                 table->allocator)) {
        return false;
    }
    const KelPair<Entry, KelBool> inserted = KelUnorderedInsert(&table->all, &pair);
    KelStringDestruct(&pair.first);
    if (!inserted.second) {
        // An entry that comes back with a refused insert is the one already under the key, and its
        // record goes to existing. A null node has no record to report, and existing is then left
        // untouched.
        if (inserted.first.node != nullptr && existing != nullptr) {
            *existing = RecordAt<T>(inserted.first);
        }
        return false;
    }
    // The group map takes duplicates, as one owner or link can have several records. With an empty
    // focusId and participantUri "p1", altId "7" with ids "cam" and "mic" gives "7-cam" and
    // "7-mic" in all and two "p1" entries in direct.
    Map *group = GroupMapOf<T>(table, record);
    Pair groupPair = {{}, record};
    const KelString *groupKey = record->focusId.length != 0 ? &record->focusId : &record->participantUri;
    if (KelStringConstructCopy(&groupPair.first, groupKey) == nullptr) {
        // The entry made in the map of all records is taken back, or Find would return a record
        // that the caller still holds as not added.
        KelUnorderedErase(&table->all, inserted.first);
        return false;
    }
    const Entry groupEntry = KelUnorderedInsertDuplicate(group, &groupPair);
    KelStringDestruct(&groupPair.first);
    if (groupEntry.node == nullptr) {
        KelUnorderedErase(&table->all, inserted.first);
        return false;
    }
    // The links are set only now that both inserts have succeeded, so a record from a failed Add
    // still has a null table and can be tried again.
    record->table = table;
    record->allEntry = inserted.first;
    record->groupEntry = groupEntry;
    return true;
}

// A record in no table counts as removed and gives true, so a repeated call does no harm; one in
// another table is left there and gives false. The record is not destroyed.
template <typename T>
KelBool Remove(typename T::Table *table, typename T::Record *record) {
    if (table == nullptr || record == nullptr) {
        return false;
    }
    if (record->table == nullptr) {
        return true;
    }
    if (record->table != table) {
        return false;
    }
    Unlink<T>(table, record);
    return true;
}

// Null stands for an absent record, a null argument or a key that could not be built. The record
// found stays in the table.
template <typename T>
typename T::Record *Find(typename T::Table *table, const char *altId, const char *id) {
    if (table == nullptr || altId == nullptr || id == nullptr) {
        return nullptr;
    }
    KelString key;
    if (!MakeKey(&key, altId, id, table->allocator)) {
        return nullptr;
    }
    const Entry entry = KelUnorderedFind(&table->all, &key);
    KelStringDestruct(&key);
    return AtEnd(&table->all, entry) ? nullptr : RecordAt<T>(entry);
}

// Find has already turned away a null table, so Unlink gets a valid one. The record returned is
// out of the table, and freeing it falls to the caller.
template <typename T>
typename T::Record *RemoveById(typename T::Table *table, const char *altId, const char *id) {
    typename T::Record *record = Find<T>(table, altId, id);
    if (record != nullptr) {
        Unlink<T>(table, record);
    }
    return record;
}

// Searches the direct map alone, so a record that has a focusId stays even when its participantUri
// matches.
template <typename T>
KelSizeT RemoveByParticipantUri(typename T::Table *table, const char *participantUri, KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : RemoveGroup<T>(table, &table->direct, participantUri, list);
}

// Direct records are not in this map, so an empty focusId takes none of them out.
template <typename T>
KelSizeT RemoveByFocusId(typename T::Table *table, const char *focusId, KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : RemoveGroup<T>(table, &table->indirect, focusId, list);
}

// The record stays in the table, so a loop that drains the table must remove it before asking
// again. First means the map's order, not the order of adding.
template <typename T>
typename T::Record *GetFirst(typename T::Table *table) {
    if (table == nullptr || KelUnorderedEmpty(&table->all)) {
        return nullptr;
    }
    return RecordAt<T>(KelUnorderedBegin(&table->all));
}

// The list receives pointers to records that remain filed; they hold good only until the record is
// destroyed.
template <typename T>
KelSizeT GetAll(typename T::Table *table, KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : AppendPointers(&table->all, list);
}

template <typename T>
KelSizeT GetListAll(typename T::Table *table, typename T::ItemList *itemList) {
    return table == nullptr ? 0
                            : AppendItems<T>(&table->all, itemList, [](const typename T::Record *) { return true; });
}

template <typename T>
KelSizeT GetListDirect(typename T::Table *table, typename T::ItemList *itemList) {
    return table == nullptr ? 0
                            : AppendItems<T>(&table->direct, itemList, [](const typename T::Record *) { return true; });
}

// Leaves out the records that carry the given cascadeId; null leaves out none. With records under
// "c1", "c2" and an empty cascadeId, asking with "c1" appends the other two.
template <typename T>
KelSizeT GetListIndirect(typename T::Table *table, const char *cascadeId, typename T::ItemList *itemList) {
    if (table == nullptr) {
        return 0;
    }
    return AppendItems<T>(&table->indirect, itemList, [&](const typename T::Record *record) {
        return cascadeId == nullptr || std::strcmp(KelStringGetCStr(&record->cascadeId), cascadeId) != 0;
    });
}

}  // namespace KelCsConfDataRecordTable_

#endif
