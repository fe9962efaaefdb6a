#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorderTable.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"

namespace {

using RecorderMap = KelUnordered_KelString__KelVoidPtr;
using RecorderEntry = KelUnordered_KelString__KelVoidPtrIterator;
using RecorderPair = KelPair_KelString__KelVoidPtr;

constexpr KelSizeT recorderMapBuckets = 10;

KelUint32 HashRecorderKey(const KelString *key) { return KelStringHash(key); }

KelCsConfDataRecorder *RecorderAt(RecorderEntry entry) {
    return static_cast<KelCsConfDataRecorder *>(KelListIteratorContentOf<RecorderPair>(entry)->second);
}

bool RecorderMapEnd(RecorderMap *map, RecorderEntry entry) { return entry.node == KelUnorderedEnd(map).node; }

// "altId-recorderId" with the table's allocator; false when storage fails.
bool MakeRecorderKey(KelString *key, const char *altId, const char *recorderId, KelAllocator *allocator) {
    return KelStringConstructFormatted(key, allocator, "%s-%s", altId, recorderId) != nullptr;
}

RecorderMap *RecorderGroupOf(KelCsConfDataRecorderTable *table, const KelCsConfDataRecorder *recorder) {
    return recorder->focusId.length != 0 ? &table->indirect : &table->direct;
}

void UnlinkRecorder(KelCsConfDataRecorderTable *table, KelCsConfDataRecorder *recorder) {
    KelUnorderedErase(RecorderGroupOf(table, recorder), recorder->groupEntry);
    KelUnorderedErase(&table->all, recorder->allEntry);
    recorder->table = nullptr;
    recorder->allEntry.node = nullptr;
    recorder->groupEntry.node = nullptr;
}

// Takes every recorder filed under key in a group map out of the table.
KelSizeT RemoveRecorderGroup(KelCsConfDataRecorderTable *table, RecorderMap *map, const char *keyText, KelList<KelVoidPtr> *list) {
    if (table == nullptr || keyText == nullptr || list == nullptr) {
        return 0;
    }
    KelString key;
    if (KelStringConstructCStr(&key, keyText, table->allocator) == nullptr) {
        return 0;
    }
    KelSizeT taken = 0;
    for (;;) {
        RecorderEntry entry = KelUnorderedFind(map, &key);
        if (RecorderMapEnd(map, entry)) {
            break;
        }
        KelCsConfDataRecorder *recorder = RecorderAt(entry);
        KelVoidPtr pointer = recorder;
        if (!KelListPushBack(list, &pointer)) {
            break;  // what the list cannot hold stays in the table
        }
        UnlinkRecorder(table, recorder);
        ++taken;
    }
    KelStringDestruct(&key);
    return taken;
}

template <typename Keep>
KelSizeT AppendRecorderItems(RecorderMap *map, KelVector_KelCsConfDataParserRecorderType *recorderList, Keep keep) {
    if (recorderList == nullptr) {
        return 0;
    }
    KelSizeT appended = 0;
    for (RecorderEntry e = KelUnorderedBegin(map); !RecorderMapEnd(map, e); KelListIteratorIncrement<RecorderPair>(&e)) {
        const KelCsConfDataRecorder *recorder = RecorderAt(e);
        if (keep(recorder) && KelCsConfDataRecorderTableAppendAddItem_(recorder, recorderList)) {
            ++appended;
        }
    }
    return appended;
}

}  // namespace

KelCsConfDataRecorderTable *KelCsConfDataRecorderTableConstruct(KelCsConfDataRecorderTable *table, KelAllocator *allocator) {
    if (table == nullptr || allocator == nullptr) {
        return nullptr;
    }
    table->allocator = allocator;
    if (KelUnorderedConstruct(&table->all, HashRecorderKey, recorderMapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    if (KelUnorderedConstruct(&table->direct, HashRecorderKey, recorderMapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->direct);
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    if (KelUnorderedConstruct(&table->indirect, HashRecorderKey, recorderMapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->indirect);
        KelUnorderedDestruct(&table->direct);
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    return table;
}

void KelCsConfDataRecorderTableDestruct(KelCsConfDataRecorderTable *table) {
    if (table == nullptr) {
        return;
    }
    KelUnorderedDestruct(&table->indirect);
    KelUnorderedDestruct(&table->direct);
    KelUnorderedDestruct(&table->all);
}

void KelCsConfDataRecorderTableClear(KelCsConfDataRecorderTable *table) {
    if (table == nullptr) {
        return;
    }
    for (RecorderEntry e = KelUnorderedBegin(&table->all); !RecorderMapEnd(&table->all, e);
         KelListIteratorIncrement<RecorderPair>(&e)) {
        KelCsConfDataRecorderDestroy(RecorderAt(e));
    }
    KelUnorderedClear(&table->all);
    KelUnorderedClear(&table->direct);
    KelUnorderedClear(&table->indirect);
}

KelSizeT KelCsConfDataRecorderTableSize(const KelCsConfDataRecorderTable *table) {
    return table == nullptr ? 0 : KelUnorderedSize(&table->all);
}

KelBool KelCsConfDataRecorderTableAdd(KelCsConfDataRecorderTable *table, KelCsConfDataRecorder *recorder,
                                    KelCsConfDataRecorder **existing) {
    if (table == nullptr || recorder == nullptr || recorder->table != nullptr) {
        return false;
    }
    RecorderPair pair = {{}, recorder};
    if (!MakeRecorderKey(&pair.first, KelStringGetCStr(&recorder->altId), KelStringGetCStr(&recorder->recorderId),
                 table->allocator)) {
        return false;
    }
    const KelPair<RecorderEntry, KelBool> inserted = KelUnorderedInsert(&table->all, &pair);
    KelStringDestruct(&pair.first);
    if (!inserted.second) {
        if (inserted.first.node != nullptr && existing != nullptr) {
            *existing = RecorderAt(inserted.first);
        }
        return false;
    }
    RecorderMap *group = RecorderGroupOf(table, recorder);
    RecorderPair groupPair = {{}, recorder};
    const KelString *groupKey = recorder->focusId.length != 0 ? &recorder->focusId : &recorder->participantUri;
    if (KelStringConstructCopy(&groupPair.first, groupKey) == nullptr) {
        KelUnorderedErase(&table->all, inserted.first);
        return false;
    }
    const RecorderEntry groupEntry = KelUnorderedInsertDuplicate(group, &groupPair);
    KelStringDestruct(&groupPair.first);
    if (groupEntry.node == nullptr) {
        KelUnorderedErase(&table->all, inserted.first);
        return false;
    }
    recorder->table = table;
    recorder->allEntry = inserted.first;
    recorder->groupEntry = groupEntry;
    return true;
}

KelBool KelCsConfDataRecorderTableRemove(KelCsConfDataRecorderTable *table, KelCsConfDataRecorder *recorder) {
    if (table == nullptr || recorder == nullptr) {
        return false;
    }
    if (recorder->table == nullptr) {
        return true;
    }
    if (recorder->table != table) {
        return false;
    }
    UnlinkRecorder(table, recorder);
    return true;
}

KelCsConfDataRecorder *KelCsConfDataRecorderTableRemoveById(KelCsConfDataRecorderTable *table, const char *altId,
                                                        const char *recorderId) {
    KelCsConfDataRecorder *recorder = KelCsConfDataRecorderTableFind(table, altId, recorderId);
    if (recorder != nullptr) {
        UnlinkRecorder(table, recorder);
    }
    return recorder;
}

KelSizeT KelCsConfDataRecorderTableRemoveByParticipantUri(KelCsConfDataRecorderTable *table, const char *participantUri,
                                                        KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : RemoveRecorderGroup(table, &table->direct, participantUri, list);
}

KelSizeT KelCsConfDataRecorderTableRemoveByFocusId(KelCsConfDataRecorderTable *table, const char *focusId,
                                                 KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : RemoveRecorderGroup(table, &table->indirect, focusId, list);
}

KelCsConfDataRecorder *KelCsConfDataRecorderTableFind(KelCsConfDataRecorderTable *table, const char *altId,
                                                  const char *recorderId) {
    if (table == nullptr || altId == nullptr || recorderId == nullptr) {
        return nullptr;
    }
    KelString key;
    if (!MakeRecorderKey(&key, altId, recorderId, table->allocator)) {
        return nullptr;
    }
    const RecorderEntry entry = KelUnorderedFind(&table->all, &key);
    KelStringDestruct(&key);
    return RecorderMapEnd(&table->all, entry) ? nullptr : RecorderAt(entry);
}

KelCsConfDataRecorder *KelCsConfDataRecorderTableGetFirst(KelCsConfDataRecorderTable *table) {
    if (table == nullptr || KelUnorderedEmpty(&table->all)) {
        return nullptr;
    }
    return RecorderAt(KelUnorderedBegin(&table->all));
}

KelSizeT KelCsConfDataRecorderTableGetAll(KelCsConfDataRecorderTable *table, KelList<KelVoidPtr> *list) {
    if (table == nullptr || list == nullptr) {
        return 0;
    }
    KelSizeT appended = 0;
    for (RecorderEntry e = KelUnorderedBegin(&table->all); !RecorderMapEnd(&table->all, e);
         KelListIteratorIncrement<RecorderPair>(&e)) {
        KelVoidPtr pointer = RecorderAt(e);
        if (KelListPushBack(list, &pointer)) {
            ++appended;
        }
    }
    return appended;
}

KelSizeT KelCsConfDataRecorderTableGetListAll(KelCsConfDataRecorderTable *table,
                                            KelVector_KelCsConfDataParserRecorderType *recorderList) {
    return table == nullptr ? 0 : AppendRecorderItems(&table->all, recorderList, [](const KelCsConfDataRecorder *) { return true; });
}

KelSizeT KelCsConfDataRecorderTableGetListDirect(KelCsConfDataRecorderTable *table,
                                               KelVector_KelCsConfDataParserRecorderType *recorderList) {
    return table == nullptr ? 0
                            : AppendRecorderItems(&table->direct, recorderList, [](const KelCsConfDataRecorder *) { return true; });
}

KelSizeT KelCsConfDataRecorderTableGetListIndirect(KelCsConfDataRecorderTable *table, const char *cascadeId,
                                                 KelVector_KelCsConfDataParserRecorderType *recorderList) {
    if (table == nullptr) {
        return 0;
    }
    return AppendRecorderItems(&table->indirect, recorderList, [&](const KelCsConfDataRecorder *recorder) {
        return cascadeId == nullptr || std::strcmp(KelStringGetCStr(&recorder->cascadeId), cascadeId) != 0;
    });
}

KelBool KelCsConfDataRecorderTableAppendAddItem_(const KelCsConfDataRecorder *recorder,
                                               KelVector_KelCsConfDataParserRecorderType *recorderList) {
    return KelCsConfDataMessageRecorderListAdd(
        recorderList, KELCSCONFDATA_ITEM_ADD, KelStringGetCStr(&recorder->altId), KelStringGetCStr(&recorder->recorderId),
        KelStringGetCStr(&recorder->recorderName), KelStringGetCStr(&recorder->recorderType),
        KelStringGetCStr(&recorder->controlType), KelStringGetCStr(&recorder->recorderSource),
        KelStringGetCStr(&recorder->status), KelStringGetCStr(&recorder->participantUri));
}
