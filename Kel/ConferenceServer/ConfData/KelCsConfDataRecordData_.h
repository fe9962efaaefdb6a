// The steps the camera and recorder data share: applying received notifies
// and publishes, endpoints and cascade links coming and going, each change
// reported as a "Remove", "Change" or "Add" item of a result list, and a
// step that fails halfway undoing itself. Module-internal: every function is
// a template over a traits record that extends the table traits
// (KelCsConfDataRecordTable_.h) with
//   using Data = ...;                   // holds the record table as `table`
//   static constexpr const char *noun, *Noun;   // "camera", "Camera"
//   static constexpr const char *endpointLeftName, *cascadeLeftName,
//       *recvdNotifyName, *recvdPublishName, *addName, *removeName,
//       *changeName;                    // the step names of the log lines
//   static constexpr KelString Record::*nameMember, *typeMember, *sourceMember;
//   Create, ListCount, ListGetInfo, ListAdd, HasTable, GetTable, AddTable:
//       the record's and its message's functions;
//   static void ResetCounts(Data *);    // after the table was emptied
//   static void Recount(Data *);        // when a changing step returns
//   static void TextChanged(Record *, KelString Record::*member, const char *text);
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDDATA__H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDDATA__H

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecordTable_.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace KelCsConfDataRecordData_ {

namespace Table = KelCsConfDataRecordTable_;

// A result list of the malloc allocator, destructed with the scope.
template <typename T>
struct ResultList {
    // The malloc allocator serves these lists, not the table's own one, so short-lived result
    // items take nothing from the allocator the records use.
    ResultList() { KelVectorConstructDefault(&items, KelMallocAllocatorGet()); }
    ~ResultList() { KelVectorDestruct(&items); }
    // A memberwise copy would share the vector's storage, and both destructors would then release
    // it.
    ResultList(const ResultList &) = delete;
    ResultList &operator=(const ResultList &) = delete;
    typename T::ItemList items;
};

// A list of record pointers taken out of the table.
struct Pointers {
    Pointers() { KelListConstructDefault(&items, KelMallocAllocatorGet()); }
    // Frees the list nodes, not the records they point to. Whoever fills the list has to destroy
    // each record or put it back in the table before the scope ends.
    ~Pointers() { KelListDestruct(&items); }
    Pointers(const Pointers &) = delete;
    Pointers &operator=(const Pointers &) = delete;
    KelList<KelVoidPtr> items;
};

// Lets the traits recount when the step it wraps returns.
template <typename T>
struct RecountOnExit {
    // Steps declare this guard as their first local, so it is destroyed last: Recount then sees
    // the table as the step leaves it, on early returns as well. Steps nest (RecvdNotify calls
    // AddWithResultList per item), so Recount can run many times for one message and has to give
    // the same answer each time.
    explicit RecountOnExit(typename T::Data *d) : data(d) {}
    ~RecountOnExit() {
        // The guard is built before the step checks its arguments, so data may still be null here.
        if (data != nullptr) {
            T::Recount(data);
        }
    }
    RecountOnExit(const RecountOnExit &) = delete;
    RecountOnExit &operator=(const RecountOnExit &) = delete;
    typename T::Data *data;
};

// For log lines reached with keys that may be null, since passing null to a %s is undefined.
inline const char *TextOrNull(const char *text) { return text == nullptr ? "NULL" : text; }
// An empty text counts as not given here. KeyDiffers below draws the line differently: there only
// null does.
inline bool TextGiven(const char *text) { return text != nullptr && text[0] != '\0'; }
// A null given key means no restriction, so nothing differs. An empty given key is still compared
// and matches only a record that holds an empty key.
inline bool KeyDiffers(const char *given, const KelString *held) {
    return given != nullptr && std::strcmp(given, KelStringGetCStr(held)) != 0;
}

// The "Remove" item of a record.
template <typename T>
KelBool AppendRemoveItem(const typename T::Record *record, typename T::ItemList *list) {
    // A "Remove" item carries just the two keys that identify the record. The six nulls stand for
    // name, type, control, source, status and participantUri, in the order ListGetInfo reads them
    // back.
    return T::ListAdd(list, KELCSCONFDATA_ITEM_REMOVE, KelStringGetCStr(&record->altId),
                      KelStringGetCStr(&(record->*T::id)), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The four steps are declared ahead because ApplyItems and Left call them with an explicit
// template argument, and the names must already be known as templates there.
template <typename T>
KelBool ClearWithResultList(typename T::Data *data, const char *participantUri, const char *focusId,
                            typename T::ItemList *list);
template <typename T>
KelBool AddWithResultList(typename T::Data *data, const char *altId, const char *id, const char *participantUri,
                          const char *focusId, const char *cascadeId, const char *recordName, const char *recordType,
                          const char *controlType, const char *recordSource, const char *status,
                          typename T::ItemList *list);
template <typename T>
KelBool RemoveWithResultList(typename T::Data *data, const char *altId, const char *id, const char *participantUri,
                             const char *focusId, typename T::ItemList *list);
template <typename T>
KelBool ChangeWithResultList(typename T::Data *data, const char *altId, const char *id, const char *recordName,
                             const char *recordType, const char *controlType, const char *recordSource,
                             const char *status, const char *participantUri, const char *focusId,
                             typename T::ItemList *list);

// Applies the items of a received list; publisher non-null for a publish
// (then only its own records are touched).
template <typename T>
void ApplyItems(typename T::Data *data, const typename T::ItemList *items, const char *name, const char *focusId,
                const char *cascadeId, const char *publisher, typename T::ItemList *result) {
    const KelInt log = KelCsConfDataGetLog();
    const KelUint count = T::ListCount(items);
    for (KelUint i = 0; i < count; ++i) {
        // Widened so that the argument matches the %lu of the log formats.
        const unsigned long index = i;
        KelUint type = 0;
        const char *altId = nullptr, *id = nullptr, *recordName = nullptr, *recordType = nullptr, *control = nullptr,
                   *source = nullptr, *status = nullptr, *uri = nullptr;
        if (!T::ListGetInfo(items, i, &type, &altId, &id, &recordName, &recordType, &control, &source, &status,
                            &uri)) {
            KEL_LOG_ERROR(log, "%s: Error getting %s %lu information from added list, skipping.", name, T::noun,
                          index);
            continue;
        }
        switch (type) {
            case KELCSCONFDATA_ITEM_REMOVE:
                // For a notify publisher is null and focusId restricts which records may be
                // touched; for a publish it is the other way round. The null one is ignored by
                // KeyDiffers.
                if (!RemoveWithResultList<T>(data, altId, id, publisher, focusId, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not remove %s %lu from table, skipping.", name, T::noun, index);
                }
                break;
            case KELCSCONFDATA_ITEM_CHANGE:
                if (!ChangeWithResultList<T>(data, altId, id, recordName, recordType, control, source, status,
                                             publisher, focusId, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not change %s %lu information in table, skipping.", name, T::noun,
                                    index);
                }
                break;
            case KELCSCONFDATA_ITEM_ADD:
                // A publisher may add records only in its own name: with publisher "u1", an item
                // whose uri is "u2" or missing is skipped. For a notify publisher is null, so the
                // test ends at once and any uri passes. The break leaves the switch, not the loop.
                if (publisher != nullptr && (uri == nullptr || std::strcmp(uri, publisher) != 0)) {
                    KEL_LOG_WARNING(log, "%s: PartcipantUri of %s %lu does not match that of publisher, skipping.",
                                    name, T::noun, index);
                    break;
                }
                // A notify stores the uri of the item together with the focusId and cascadeId of
                // the link. A publish passes both of those as null, so its records carry only the
                // publisher's uri.
                if (!AddWithResultList<T>(data, altId, id, publisher != nullptr ? publisher : uri, focusId, cascadeId,
                                          recordName, recordType, control, source, status, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not add %s %lu to table, skipping.", name, T::noun, index);
                }
                break;
            default:
                KEL_LOG_ERROR(log, "%s: Unknown item type in %s %lu information, skipping.", name, T::noun, index);
                break;
        }
    }
}

// Puts a step's result items into the result message: always for a full
// picture, else only when there are any; changed is set when it did.
template <typename T>
KelBool Report(const char *name, typename T::ItemList *items, bool full, KelCsConfDataParserMessage *resultMessage,
               KelBool *changed) {
    // An empty partial list says nothing and is dropped, with success and changed untouched. An
    // empty full list does say something, namely that no records are left, so it still goes out.
    if (!full && KelVectorSize(items) == 0) {
        return true;
    }
    if (!T::AddTable(resultMessage, full, items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "%s: Error adding %s info to resultMessage.", name, T::noun);
        return false;
    }
    // Set to true but never to false, so the caller initialises it and can pass one flag through
    // several steps.
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

template <typename T>
typename T::Data *Construct(typename T::Data *data, KelAllocator *allocator) {
    // A null data ends the test before its table member is used. The counts are reset only once
    // the table stands.
    if (data == nullptr || Table::Construct<T>(&data->table, allocator) == nullptr) {
        return nullptr;
    }
    T::ResetCounts(data);
    return data;
}

template <typename T>
void Destruct(typename T::Data *data) {
    if (data == nullptr) {
        return;
    }
    // Emptied first, while the maps still exist. The counts are left alone because data is going
    // away, unlike in Clear below.
    Table::Clear<T>(&data->table);
    Table::Destruct<T>(&data->table);
}

template <typename T>
void Clear(typename T::Data *data) {
    if (data != nullptr) {
        Table::Clear<T>(&data->table);
        // Clear has no RecountOnExit: for an empty table the counts are simply reset.
        T::ResetCounts(data);
    }
}

// Gives a new endpoint the full picture, all records as "Add" items. It only reads the table, so
// it needs neither a recount nor a changed flag. With no records the message still gets an empty
// full table.
template <typename T>
KelBool EndpointAdded(typename T::Data *data, KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr) {
        return false;
    }
    ResultList<T> list;
    Table::GetListAll<T>(&data->table, &list.items);
    if (!T::AddTable(resultMessage, true, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfData%sDataEndpointAdded: Error adding %s info to resultMessage.",
                      T::Noun, T::noun);
        return false;
    }
    return true;
}

// An endpoint (participantUri) or cascade link (focusId) gone: its records
// are removed and reported.
template <typename T>
KelBool Left(typename T::Data *data, const char *participantUri, const char *focusId, const char *name,
             KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    // Comes before the null check because its destructor copes with null data.
    RecountOnExit<T> recount(data);
    // At least one key is required. Without this check two null keys would reach
    // ClearWithResultList, which would remove nothing and report success.
    if (data == nullptr || (participantUri == nullptr && focusId == nullptr)) {
        return false;
    }
    ResultList<T> list;
    if (!ClearWithResultList<T>(data, participantUri, focusId, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "%s: Error clearing %s data.", name, T::noun);
        return false;
    }
    // Partial on purpose: the other records stay, so receivers need just the "Remove" items. If
    // the one who left had no records, the message and changed stay as they were.
    return Report<T>(name, &list.items, false, resultMessage, changed);
}

template <typename T>
KelBool EndpointLeft(typename T::Data *data, const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                     KelBool *changed) {
    return Left<T>(data, participantUri, nullptr, T::endpointLeftName, resultMessage, changed);
}

// A new cascade link gets a full table built from two sources: all direct records, then those
// indirect records that GetListIndirect selects for cascadeId. Both calls append to the same list,
// so one AddTable sends them together.
template <typename T>
KelBool CascadeAdded(typename T::Data *data, const char *cascadeId, KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr || cascadeId == nullptr) {
        return false;
    }
    ResultList<T> list;
    Table::GetListDirect<T>(&data->table, &list.items);
    Table::GetListIndirect<T>(&data->table, cascadeId, &list.items);
    if (!T::AddTable(resultMessage, true, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfData%sDataCascadeAdded: Error adding %s info to resultMessage.",
                      T::Noun, T::noun);
        return false;
    }
    return true;
}

template <typename T>
KelBool CascadeLeft(typename T::Data *data, const char *focusId, KelCsConfDataParserMessage *resultMessage,
                    KelBool *changed) {
    return Left<T>(data, nullptr, focusId, T::cascadeLeftName, resultMessage, changed);
}

template <typename T>
KelBool RecvdNotify(typename T::Data *data, KelCsConfDataParserMessage *message, const char *focusId,
                    const char *cascadeId, KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    RecountOnExit<T> recount(data);
    const char *name = T::recvdNotifyName;
    const KelInt log = KelCsConfDataGetLog();
    KelBool full = false;
    // HasTable also fills in full. A message without this table is a success with nothing to do;
    // only null data makes the result false.
    if (data == nullptr || !T::HasTable(message, &full)) {
        return data != nullptr;
    }
    typename T::ItemList *items = nullptr;
    if (!T::GetTable(message, &items)) {
        KEL_LOG_ERROR(log, "%s: Error getting %s information from message.", name, T::noun);
        return false;
    }
    ResultList<T> result;
    bool emptied = false;
    if (full) {
        // A full notify replaces everything its sender speaks for. Without a focusId that is the
        // whole table, otherwise just the records under that focusId.
        if (!TextGiven(focusId)) {
            Table::Clear<T>(&data->table);
            // Clear leaves no "Remove" items behind, so the result has to go out as a full table
            // that replaces the receivers' own. Say A and B are held and a full notify brings B
            // and C: without a focusId the result is a full table with "Add" B and "Add" C. If A
            // and B belong to the given focusId, it is a partial one with "Remove" for A and B,
            // then "Add" for B and C.
            emptied = true;
        } else if (!ClearWithResultList<T>(data, nullptr, focusId, &result.items)) {
            KEL_LOG_ERROR(log, "%s: Error removing exsting %ss with specified focusId, aborting update.", name,
                          T::noun);
            return false;
        }
    }
    KEL_LOG_INFO(log, "%s: Updating %lu %ss in table (fullUpdate = %d).", name,
                 static_cast<unsigned long>(T::ListCount(items)), T::noun, full ? 1 : 0);
    // Appends to the same result list, after any "Remove" items from the clearing above. That
    // order matters for a record that is removed and added again in one update.
    ApplyItems<T>(data, items, name, focusId, cascadeId, nullptr, &result.items);
    return Report<T>(name, &result.items, emptied, resultMessage, changed);
}

template <typename T>
KelBool RecvdPublish(typename T::Data *data, KelCsConfDataParserMessage *message, const char *participantUri,
                     KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    RecountOnExit<T> recount(data);
    const char *name = T::recvdPublishName;
    const KelInt log = KelCsConfDataGetLog();
    KelBool full = false;
    if (data == nullptr || !T::HasTable(message, &full)) {
        return data != nullptr;
    }
    // Checked only after HasTable, so a message that has no such table succeeds even without a
    // participantUri.
    if (participantUri == nullptr) {
        KEL_LOG_ERROR(log, "%s: %s information can only be updated by endpoints.", name, T::Noun);
        return false;
    }
    typename T::ItemList *items = nullptr;
    if (!T::GetTable(message, &items)) {
        KEL_LOG_ERROR(log, "%s: Error getting %s information from message.", name, T::noun);
        return false;
    }
    ResultList<T> result;
    // A full publish replaces the publisher's own records, not the table. The result is therefore
    // reported as partial below, with "Remove" items for the records taken out here.
    if (full && !ClearWithResultList<T>(data, participantUri, nullptr, &result.items)) {
        KEL_LOG_ERROR(log, "%s: Error removing exsting %ss with specified participantUri, aborting update.", name,
                      T::noun);
        return false;
    }
    KEL_LOG_INFO(log, "%s: Updating %lu %ss in table (fullUpdate = %d).", name,
                 static_cast<unsigned long>(T::ListCount(items)), T::noun, full ? 1 : 0);
    ApplyItems<T>(data, items, name, nullptr, nullptr, participantUri, &result.items);
    return Report<T>(name, &result.items, false, resultMessage, changed);
}

template <typename T>
KelBool ClearWithResultList(typename T::Data *data, const char *participantUri, const char *focusId,
                            typename T::ItemList *list) {
    RecountOnExit<T> recount(data);
    if (data == nullptr || list == nullptr) {
        return false;
    }
    const KelInt log = KelCsConfDataGetLog();
    Pointers taken;
    // The two keys are independent, and matches of either are taken. The callers here pass one and
    // leave the other null.
    if (participantUri != nullptr) {
        Table::RemoveByParticipantUri<T>(&data->table, participantUri, &taken.items);
    }
    if (focusId != nullptr) {
        Table::RemoveByFocusId<T>(&data->table, focusId, &taken.items);
    }
    // The records are out of the table already and are walked through a separate list, so putting
    // one back below does not disturb the iteration.
    for (KelListIterator<KelVoidPtr> it = KelListBegin(&taken.items); it.node != KelListEnd(&taken.items).node;
         KelListIteratorIncrement<KelVoidPtr>(&it)) {
        auto *record = static_cast<typename T::Record *>(*KelListIteratorContentOf<KelVoidPtr>(it));
        const char *altId = KelStringGetCStr(&record->altId);
        const char *id = KelStringGetCStr(&(record->*T::id));
        if (!AppendRemoveItem<T>(record, list)) {
            // Without its "Remove" item the record stays, so the result
            // never misses a change the table made.
            KEL_LOG_ERROR(log, "ConfData%sDataClearWithResultList: Error adding %s remove to result list: %s, %s",
                          T::Noun, T::noun, altId, id);
            if (!Table::Add<T>(&data->table, record, nullptr)) {
                // A record that cannot go back into the table has no owner left, so it is
                // destroyed here.
                T::Destroy(record);
            }
            continue;
        }
        // Logged before Destroy because altId and id point into the record's own strings.
        KEL_LOG_DEBUG(log, "ConfData%sDataClearWithResultList: %s removed: %s, %s", T::Noun, T::Noun, altId, id);
        T::Destroy(record);
    }
    // True even when single records were put back; false is kept for a null data or list.
    return true;
}

// Adds a record, or replaces the one that holds its key. The old record is kept alive until the
// "Add" item is in the list, so that each failure before that can put it back.
template <typename T>
KelBool AddWithResultList(typename T::Data *data, const char *altId, const char *id, const char *participantUri,
                          const char *focusId, const char *cascadeId, const char *recordName, const char *recordType,
                          const char *controlType, const char *recordSource, const char *status,
                          typename T::ItemList *list) {
    RecountOnExit<T> recount(data);
    const char *name = T::addName;
    const char *Noun = T::Noun;
    const char *noun = T::noun;
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    // The record uses the table's allocator. Until Table::Add succeeds it belongs to this
    // function, so the failure paths destroy it.
    typename T::Record *record = T::Create(altId, participantUri, focusId, cascadeId, id, recordName, recordType,
                                           controlType, recordSource, status, data->table.allocator);
    if (record == nullptr) {
        KEL_LOG_ERROR(log, "%s: Error creating %s object for: %s, %s.", name, noun, TextOrNull(altId),
                      TextOrNull(id));
        return false;
    }
    typename T::Record *replaced = nullptr;
    if (!Table::Add<T>(&data->table, record, &replaced)) {
        // Add failed without naming a holder of the key, so there is no conflict to resolve and
        // the add is given up.
        if (replaced == nullptr) {
            KEL_LOG_ERROR(log, "%s: Error adding %s: %s, %s.", name, noun, altId, id);
            T::Destroy(record);
            return false;
        }
        KEL_LOG_INFO(log, "%s: %s already exists, replacing: %s, %s.", name, Noun, altId, id);
        // Takes the old record out of the table but does not destroy it, since it may be needed
        // again for the undo.
        if (!Table::Remove<T>(&data->table, replaced)) {
            KEL_LOG_ERROR(log, "%s: Error removing conflicting %s from table: %s, %s", name, noun, altId, id);
            T::Destroy(record);
            return false;
        }
        if (!Table::Add<T>(&data->table, record, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error replacing %s: %s, %s, restoring old info", name, noun, altId, id);
            // The new record did not get in, so the key is free and the old one can return. If
            // even that fails, nothing owns the old record any more and it is destroyed.
            if (!Table::Add<T>(&data->table, replaced, nullptr)) {
                KEL_LOG_ERROR(log, "%s: Error undoing replaced %s: %s, %s, old %s lost.", name, noun, altId, id, noun);
                T::Destroy(replaced);
            }
            T::Destroy(record);
            return false;
        }
    }
    if (!T::AppendAddItem(record, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding %s to result list: %s, %s", name, noun, altId, id);
        // The new record has to leave first, as it holds the key the old one needs. Only then can
        // the old record be added back.
        Table::Remove<T>(&data->table, record);
        T::Destroy(record);
        if (replaced != nullptr && !Table::Add<T>(&data->table, replaced, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error undoing replaced %s: %s, %s, old %s lost.", name, noun, altId, id, noun);
            T::Destroy(replaced);
        }
        return false;
    }
    // replaced is null when there was no conflict, so the traits' Destroy has to accept null.
    T::Destroy(replaced);
    KEL_LOG_DEBUG(log, "%s: %s added: %s, %s, %s, %s, %s, %s, %s, %s", name, Noun, altId, id, recordName, recordType,
                  controlType, recordSource, status, participantUri);
    return true;
}

template <typename T>
KelBool RemoveWithResultList(typename T::Data *data, const char *altId, const char *id, const char *participantUri,
                             const char *focusId, typename T::ItemList *list) {
    RecountOnExit<T> recount(data);
    const char *name = T::removeName;
    const char *Noun = T::Noun;
    const char *noun = T::noun;
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    typename T::Record *record = Table::Find<T>(&data->table, altId, id);
    if (record == nullptr) {
        // A missing key is an error, but a record that is already gone counts as success. A
        // repeated remove thus returns true and adds no item, so nothing is reported as changed.
        if (altId == nullptr || id == nullptr) {
            KEL_LOG_ERROR(log, "%s: %s can not be removed due to invalid information.", name, Noun);
            return false;
        }
        KEL_LOG_DEBUG(log, "%s: %s already doesn't exist: %s, %s.", name, Noun, altId, id);
        return true;
    }
    // Both ownership checks come before anything is modified, so a refused request leaves table
    // and list as they were.
    if (KeyDiffers(participantUri, &record->participantUri)) {
        KEL_LOG_WARNING(log, "%s: %s remove request from wrong participantUri: %s, %s.", name, Noun, altId, id);
        return false;
    }
    if (KeyDiffers(focusId, &record->focusId)) {
        KEL_LOG_WARNING(log, "%s: %s remove request from wrong focusId: %s, %s.", name, Noun, altId, id);
        return false;
    }
    // The item is added while the record still exists, because its keys are read from there. If
    // this fails, the table has not been touched yet.
    if (!AppendRemoveItem<T>(record, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding %s remove to result list: %s, %s", name, noun, altId, id);
        return false;
    }
    if (!Table::Remove<T>(&data->table, record)) {
        KEL_LOG_ERROR(log, "%s: Error removing %s: %s, %s", name, noun, altId, id);
        // Takes back the "Remove" item appended just above, which is the last one in the list, so
        // the result does not announce a removal that did not happen.
        KelVectorErase(list, list->end - 1);
        return false;
    }
    // altId and id are read once more in the log line below, so callers must not pass pointers
    // into the record itself.
    T::Destroy(record);
    KEL_LOG_DEBUG(log, "%s: %s removed: %s, %s", name, Noun, altId, id);
    return true;
}

template <typename T>
KelBool ChangeWithResultList(typename T::Data *data, const char *altId, const char *id, const char *recordName,
                             const char *recordType, const char *controlType, const char *recordSource,
                             const char *status, const char *participantUri, const char *focusId,
                             typename T::ItemList *list) {
    RecountOnExit<T> recount(data);
    const char *name = T::changeName;
    const char *Noun = T::Noun;
    const char *noun = T::noun;
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    typename T::Record *record = Table::Find<T>(&data->table, altId, id);
    if (record == nullptr) {
        // Unlike a remove, a change to an absent record returns false. The two cases differ only
        // in how they are logged.
        if (altId == nullptr || id == nullptr) {
            KEL_LOG_ERROR(log, "%s: %s info can not be changed due to invalid information.", name, Noun);
        } else {
            KEL_LOG_DEBUG(log, "%s: %s info can not be changed because it doesn't exist: %s, %s.", name, Noun, altId,
                          id);
        }
        return false;
    }
    if (KeyDiffers(participantUri, &record->participantUri)) {
        KEL_LOG_WARNING(log, "%s: %s change request from wrong participantUri: %s, %s.", name, Noun, altId, id);
        return false;
    }
    if (KeyDiffers(focusId, &record->focusId)) {
        KEL_LOG_WARNING(log, "%s: %s change request from wrong focusId: %s, %s.", name, Noun, altId, id);
        return false;
    }
    // The new texts are copied first and swapped in only once the "Change"
    // item is in the result, so a failure changes neither.
    struct Field {
        // Null leaves the field as it is; an empty text is a new value and clears it.
        const char *text;
        KelString T::Record::*member;
        const char *what;
    };
    const Field fields[] = {{recordName, T::nameMember, "name"},
                            {recordType, T::typeMember, "type"},
                            {controlType, &T::Record::controlType, "control"},
                            {recordSource, T::sourceMember, "source"},
                            {status, &T::Record::status, "status"}};
    constexpr KelSizeT fieldCount = sizeof(fields) / sizeof(fields[0]);
    KelString copies[fieldCount];
    bool copied = true;
    for (KelSizeT i = 0; i < fieldCount; ++i) {
        // Each copy is constructed, even after an earlier one failed, because the loop at the end
        // destructs them all. They use the record's allocator, so a swapped-in buffer comes from
        // the allocator the record works with.
        KelStringConstructDefault(&copies[i], record->allocator);
        // After the first failure the remaining texts are not copied any more, since the change is
        // already lost.
        if (copied && fields[i].text != nullptr && KelStringAssignCStr(&copies[i], fields[i].text) == nullptr) {
            KEL_LOG_WARNING(log, "%s: %s %s failed to update: %s, %s.", name, Noun, fields[i].what, altId, id);
            copied = false;
        }
    }
    // The item carries the texts as given, so a null tells receivers too that the field did not
    // change. If a copy failed, no item is added.
    const bool listed = copied && T::ListAdd(list, KELCSCONFDATA_ITEM_CHANGE, altId, id, recordName, recordType,
                                             controlType, recordSource, status, nullptr);
    // A failed copy has been logged above, so only a failed ListAdd is logged here.
    if (copied && !listed) {
        KEL_LOG_ERROR(log, "%s: Error adding %s to result list: %s, %s", name, noun, altId, id);
    }
    for (KelSizeT i = 0; i < fieldCount; ++i) {
        if (listed && fields[i].text != nullptr) {
            // The old text moves into copies[i] and is released by the destruct below. If only
            // status is given, one swap happens and the other four fields keep their text.
            KelStringSwap(&(record->*fields[i].member), &copies[i]);
            // Called after the swap, so the traits see a record that already holds the new text.
            T::TextChanged(record, fields[i].member, fields[i].text);
            KEL_LOG_DEBUG(log, "%s: %s %s updated: %s, %s - %s", name, Noun, fields[i].what, altId, id,
                          fields[i].text);
        }
        KelStringDestruct(&copies[i]);
    }
    return listed;
}

}  // namespace KelCsConfDataRecordData_

#endif
