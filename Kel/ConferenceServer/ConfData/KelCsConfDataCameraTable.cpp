#include "Kel/ConferenceServer/ConfData/KelCsConfDataCameraTable.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"

namespace {

using CameraMap = KelUnordered_KelString__KelVoidPtr;
using CameraEntry = KelUnordered_KelString__KelVoidPtrIterator;
using CameraPair = KelPair_KelString__KelVoidPtr;

constexpr KelSizeT cameraMapBuckets = 10;

KelUint32 HashCameraKey(const KelString *key) { return KelStringHash(key); }

KelCsConfDataCamera *CameraAt(CameraEntry entry) {
    return static_cast<KelCsConfDataCamera *>(KelListIteratorContentOf<CameraPair>(entry)->second);
}

bool AtEnd(CameraMap *map, CameraEntry entry) { return entry.node == KelUnorderedEnd(map).node; }

// "altId-cameraId" with the table's allocator; false when storage fails.
bool MakeKey(KelString *key, const char *altId, const char *cameraId, KelAllocator *allocator) {
    return KelStringConstructFormatted(key, allocator, "%s-%s", altId, cameraId) != nullptr;
}

CameraMap *GroupMapOf(KelCsConfDataCameraTable *table, const KelCsConfDataCamera *camera) {
    return camera->focusId.length != 0 ? &table->indirect : &table->direct;
}

void Unlink(KelCsConfDataCameraTable *table, KelCsConfDataCamera *camera) {
    KelUnorderedErase(GroupMapOf(table, camera), camera->groupEntry);
    KelUnorderedErase(&table->all, camera->allEntry);
    camera->table = nullptr;
    camera->allEntry.node = nullptr;
    camera->groupEntry.node = nullptr;
}

// Takes every camera filed under key in a group map out of the table.
KelSizeT RemoveGroup(KelCsConfDataCameraTable *table, CameraMap *map, const char *keyText, KelList<KelVoidPtr> *list) {
    if (table == nullptr || keyText == nullptr || list == nullptr) {
        return 0;
    }
    KelString key;
    if (KelStringConstructCStr(&key, keyText, table->allocator) == nullptr) {
        return 0;
    }
    KelSizeT taken = 0;
    for (;;) {
        CameraEntry entry = KelUnorderedFind(map, &key);
        if (AtEnd(map, entry)) {
            break;
        }
        KelCsConfDataCamera *camera = CameraAt(entry);
        KelVoidPtr pointer = camera;
        if (!KelListPushBack(list, &pointer)) {
            break;  // what the list cannot hold stays in the table
        }
        Unlink(table, camera);
        ++taken;
    }
    KelStringDestruct(&key);
    return taken;
}

template <typename Keep>
KelSizeT AppendItems(CameraMap *map, KelVector_KelCsConfDataParserCameraType *cameraList, Keep keep) {
    if (cameraList == nullptr) {
        return 0;
    }
    KelSizeT appended = 0;
    for (CameraEntry e = KelUnorderedBegin(map); !AtEnd(map, e); KelListIteratorIncrement<CameraPair>(&e)) {
        const KelCsConfDataCamera *camera = CameraAt(e);
        if (keep(camera) && KelCsConfDataCameraTableAppendAddItem_(camera, cameraList)) {
            ++appended;
        }
    }
    return appended;
}

}  // namespace

KelCsConfDataCameraTable *KelCsConfDataCameraTableConstruct(KelCsConfDataCameraTable *table, KelAllocator *allocator) {
    if (table == nullptr || allocator == nullptr) {
        return nullptr;
    }
    table->allocator = allocator;
    if (KelUnorderedConstruct(&table->all, HashCameraKey, cameraMapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    if (KelUnorderedConstruct(&table->direct, HashCameraKey, cameraMapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->direct);
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    if (KelUnorderedConstruct(&table->indirect, HashCameraKey, cameraMapBuckets, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&table->indirect);
        KelUnorderedDestruct(&table->direct);
        KelUnorderedDestruct(&table->all);
        return nullptr;
    }
    return table;
}

void KelCsConfDataCameraTableDestruct(KelCsConfDataCameraTable *table) {
    if (table == nullptr) {
        return;
    }
    KelUnorderedDestruct(&table->indirect);
    KelUnorderedDestruct(&table->direct);
    KelUnorderedDestruct(&table->all);
}

void KelCsConfDataCameraTableClear(KelCsConfDataCameraTable *table) {
    if (table == nullptr) {
        return;
    }
    for (CameraEntry e = KelUnorderedBegin(&table->all); !AtEnd(&table->all, e);
         KelListIteratorIncrement<CameraPair>(&e)) {
        KelCsConfDataCameraDestroy(CameraAt(e));
    }
    KelUnorderedClear(&table->all);
    KelUnorderedClear(&table->direct);
    KelUnorderedClear(&table->indirect);
}

KelSizeT KelCsConfDataCameraTableSize(const KelCsConfDataCameraTable *table) {
    return table == nullptr ? 0 : KelUnorderedSize(&table->all);
}

KelBool KelCsConfDataCameraTableAdd(KelCsConfDataCameraTable *table, KelCsConfDataCamera *camera,
                                    KelCsConfDataCamera **existing) {
    if (table == nullptr || camera == nullptr || camera->table != nullptr) {
        return false;
    }
    CameraPair pair = {{}, camera};
    if (!MakeKey(&pair.first, KelStringGetCStr(&camera->altId), KelStringGetCStr(&camera->cameraId),
                 table->allocator)) {
        return false;
    }
    const KelPair<CameraEntry, KelBool> inserted = KelUnorderedInsert(&table->all, &pair);
    KelStringDestruct(&pair.first);
    if (!inserted.second) {
        if (inserted.first.node != nullptr && existing != nullptr) {
            *existing = CameraAt(inserted.first);
        }
        return false;
    }
    CameraMap *group = GroupMapOf(table, camera);
    CameraPair groupPair = {{}, camera};
    const KelString *groupKey = camera->focusId.length != 0 ? &camera->focusId : &camera->participantUri;
    if (KelStringConstructCopy(&groupPair.first, groupKey) == nullptr) {
        KelUnorderedErase(&table->all, inserted.first);
        return false;
    }
    const CameraEntry groupEntry = KelUnorderedInsertDuplicate(group, &groupPair);
    KelStringDestruct(&groupPair.first);
    if (groupEntry.node == nullptr) {
        KelUnorderedErase(&table->all, inserted.first);
        return false;
    }
    camera->table = table;
    camera->allEntry = inserted.first;
    camera->groupEntry = groupEntry;
    return true;
}

KelBool KelCsConfDataCameraTableRemove(KelCsConfDataCameraTable *table, KelCsConfDataCamera *camera) {
    if (table == nullptr || camera == nullptr) {
        return false;
    }
    if (camera->table == nullptr) {
        return true;
    }
    if (camera->table != table) {
        return false;
    }
    Unlink(table, camera);
    return true;
}

KelCsConfDataCamera *KelCsConfDataCameraTableRemoveById(KelCsConfDataCameraTable *table, const char *altId,
                                                        const char *cameraId) {
    KelCsConfDataCamera *camera = KelCsConfDataCameraTableFind(table, altId, cameraId);
    if (camera != nullptr) {
        Unlink(table, camera);
    }
    return camera;
}

KelSizeT KelCsConfDataCameraTableRemoveByParticipantUri(KelCsConfDataCameraTable *table, const char *participantUri,
                                                        KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : RemoveGroup(table, &table->direct, participantUri, list);
}

KelSizeT KelCsConfDataCameraTableRemoveByFocusId(KelCsConfDataCameraTable *table, const char *focusId,
                                                 KelList<KelVoidPtr> *list) {
    return table == nullptr ? 0 : RemoveGroup(table, &table->indirect, focusId, list);
}

KelCsConfDataCamera *KelCsConfDataCameraTableFind(KelCsConfDataCameraTable *table, const char *altId,
                                                  const char *cameraId) {
    if (table == nullptr || altId == nullptr || cameraId == nullptr) {
        return nullptr;
    }
    KelString key;
    if (!MakeKey(&key, altId, cameraId, table->allocator)) {
        return nullptr;
    }
    const CameraEntry entry = KelUnorderedFind(&table->all, &key);
    KelStringDestruct(&key);
    return AtEnd(&table->all, entry) ? nullptr : CameraAt(entry);
}

KelCsConfDataCamera *KelCsConfDataCameraTableGetFirst(KelCsConfDataCameraTable *table) {
    if (table == nullptr || KelUnorderedEmpty(&table->all)) {
        return nullptr;
    }
    return CameraAt(KelUnorderedBegin(&table->all));
}

KelSizeT KelCsConfDataCameraTableGetAll(KelCsConfDataCameraTable *table, KelList<KelVoidPtr> *list) {
    if (table == nullptr || list == nullptr) {
        return 0;
    }
    KelSizeT appended = 0;
    for (CameraEntry e = KelUnorderedBegin(&table->all); !AtEnd(&table->all, e);
         KelListIteratorIncrement<CameraPair>(&e)) {
        KelVoidPtr pointer = CameraAt(e);
        if (KelListPushBack(list, &pointer)) {
            ++appended;
        }
    }
    return appended;
}

KelSizeT KelCsConfDataCameraTableGetListAll(KelCsConfDataCameraTable *table,
                                            KelVector_KelCsConfDataParserCameraType *cameraList) {
    return table == nullptr ? 0 : AppendItems(&table->all, cameraList, [](const KelCsConfDataCamera *) { return true; });
}

KelSizeT KelCsConfDataCameraTableGetListDirect(KelCsConfDataCameraTable *table,
                                               KelVector_KelCsConfDataParserCameraType *cameraList) {
    return table == nullptr ? 0
                            : AppendItems(&table->direct, cameraList, [](const KelCsConfDataCamera *) { return true; });
}

KelSizeT KelCsConfDataCameraTableGetListIndirect(KelCsConfDataCameraTable *table, const char *cascadeId,
                                                 KelVector_KelCsConfDataParserCameraType *cameraList) {
    if (table == nullptr) {
        return 0;
    }
    return AppendItems(&table->indirect, cameraList, [&](const KelCsConfDataCamera *camera) {
        return cascadeId == nullptr || std::strcmp(KelStringGetCStr(&camera->cascadeId), cascadeId) != 0;
    });
}

KelBool KelCsConfDataCameraTableAppendAddItem_(const KelCsConfDataCamera *camera,
                                               KelVector_KelCsConfDataParserCameraType *cameraList) {
    return KelCsConfDataMessageCameraListAdd(
        cameraList, KELCSCONFDATA_ITEM_ADD, KelStringGetCStr(&camera->altId), KelStringGetCStr(&camera->cameraId),
        KelStringGetCStr(&camera->cameraName), KelStringGetCStr(&camera->cameraType),
        KelStringGetCStr(&camera->controlType), KelStringGetCStr(&camera->cameraSource),
        KelStringGetCStr(&camera->status), KelStringGetCStr(&camera->participantUri));
}
