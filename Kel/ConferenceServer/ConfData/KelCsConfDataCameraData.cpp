#include "Kel/ConferenceServer/ConfData/KelCsConfDataCameraData.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

using CameraList = KelVector_KelCsConfDataParserCameraType;

// A camera result list of the malloc allocator, destructed with the scope.
struct CameraResultList {
    CameraResultList() { KelVectorConstructDefault(&items, KelMallocAllocatorGet()); }
    ~CameraResultList() { KelVectorDestruct(&items); }
    CameraResultList(const CameraResultList &) = delete;
    CameraResultList &operator=(const CameraResultList &) = delete;
    CameraList items;
};

// A list of camera pointers taken out of the table.
struct CameraPointers {
    CameraPointers() { KelListConstructDefault(&items, KelMallocAllocatorGet()); }
    ~CameraPointers() { KelListDestruct(&items); }
    CameraPointers(const CameraPointers &) = delete;
    CameraPointers &operator=(const CameraPointers &) = delete;
    KelList<KelVoidPtr> items;
};

const char *CameraTextOrNull(const char *text) { return text == nullptr ? "NULL" : text; }
bool CameraTextGiven(const char *text) { return text != nullptr && text[0] != '\0'; }
bool CameraKeyDiffers(const char *given, const KelString *held) {
    return given != nullptr && std::strcmp(given, KelStringGetCStr(held)) != 0;
}

// The "Remove" item of a camera.
KelBool AppendRemoveItem(const KelCsConfDataCamera *camera, CameraList *list) {
    return KelCsConfDataMessageCameraListAdd(list, KELCSCONFDATA_ITEM_REMOVE, KelStringGetCStr(&camera->altId),
                                             KelStringGetCStr(&camera->cameraId), nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
}

// Applies the items of a received camera list; publisher non-null for a
// publish (then only its own cameras are touched).
void ApplyItems(KelCsConfDataCameraData *data, const CameraList *items, const char *name, const char *focusId,
                const char *cascadeId, const char *publisher, CameraList *result) {
    const KelInt log = KelCsConfDataGetLog();
    const KelUint count = KelCsConfDataMessageCameraListGetNumCameras(items);
    for (KelUint i = 0; i < count; ++i) {
        const unsigned long index = i;
        KelUint type = 0;
        const char *altId = nullptr, *cameraId = nullptr, *cameraName = nullptr, *cameraType = nullptr,
                   *control = nullptr, *source = nullptr, *status = nullptr, *uri = nullptr;
        if (!KelCsConfDataMessageCameraListGetInfo(items, i, &type, &altId, &cameraId, &cameraName, &cameraType,
                                                   &control, &source, &status, &uri)) {
            KEL_LOG_ERROR(log, "%s: Error getting camera %lu information from added list, skipping.", name, index);
            continue;
        }
        switch (type) {
            case KELCSCONFDATA_ITEM_REMOVE:
                if (!KelCsConfDataCameraDataRemoveWithResultList(data, altId, cameraId, publisher, focusId, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not remove camera %lu from table, skipping.", name, index);
                }
                break;
            case KELCSCONFDATA_ITEM_CHANGE:
                if (!KelCsConfDataCameraDataChangeWithResultList(data, altId, cameraId, cameraName, cameraType, control,
                                                                 source, status, publisher, focusId, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not change camera %lu information in table, skipping.", name,
                                    index);
                }
                break;
            case KELCSCONFDATA_ITEM_ADD:
                if (publisher != nullptr && (uri == nullptr || std::strcmp(uri, publisher) != 0)) {
                    KEL_LOG_WARNING(log, "%s: PartcipantUri of camera %lu does not match that of publisher, skipping.",
                                    name, index);
                    break;
                }
                if (!KelCsConfDataCameraDataAddWithResultList(data, altId, cameraId, publisher != nullptr ? publisher : uri,
                                                              focusId, cascadeId, cameraName, cameraType, control,
                                                              source, status, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not add camera %lu to table, skipping.", name, index);
                }
                break;
            default:
                KEL_LOG_ERROR(log, "%s: Unknown item type in camera %lu information, skipping.", name, index);
                break;
        }
    }
}

}  // namespace

KelCsConfDataCameraData *KelCsConfDataCameraDataConstruct(KelCsConfDataCameraData *data, KelAllocator *allocator) {
    if (data == nullptr || KelCsConfDataCameraTableConstruct(&data->table, allocator) == nullptr) {
        return nullptr;
    }
    return data;
}

void KelCsConfDataCameraDataDestruct(KelCsConfDataCameraData *data) {
    if (data == nullptr) {
        return;
    }
    KelCsConfDataCameraTableClear(&data->table);
    KelCsConfDataCameraTableDestruct(&data->table);
}

void KelCsConfDataCameraDataClear(KelCsConfDataCameraData *data) {
    if (data != nullptr) {
        KelCsConfDataCameraTableClear(&data->table);
    }
}

KelBool KelCsConfDataCameraDataEndpointAdded(KelCsConfDataCameraData *data,
                                             KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr) {
        return false;
    }
    CameraResultList list;
    KelCsConfDataCameraTableGetListAll(&data->table, &list.items);
    if (!KelCsConfDataMessageAddCameraTable(resultMessage, true, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataCameraDataEndpointAdded: Error adding camera info to resultMessage.");
        return false;
    }
    return true;
}

KelBool KelCsConfDataCameraDataEndpointLeft(KelCsConfDataCameraData *data, const char *participantUri,
                                            KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    if (data == nullptr || participantUri == nullptr) {
        return false;
    }
    CameraResultList list;
    if (!KelCsConfDataCameraDataClearWithResultList(data, participantUri, nullptr, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataCameraDataEndpointLeft: Error clearing camera data.");
        return false;
    }
    if (KelVectorSize(&list.items) == 0) {
        return true;
    }
    if (!KelCsConfDataMessageAddCameraTable(resultMessage, false, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataCameraDataEndpointLeft: Error adding camera info to resultMessage.");
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

KelBool KelCsConfDataCameraDataCascadeAdded(KelCsConfDataCameraData *data, const char *cascadeId,
                                            KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr || cascadeId == nullptr) {
        return false;
    }
    CameraResultList list;
    KelCsConfDataCameraTableGetListDirect(&data->table, &list.items);
    KelCsConfDataCameraTableGetListIndirect(&data->table, cascadeId, &list.items);
    if (!KelCsConfDataMessageAddCameraTable(resultMessage, true, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataCameraDataCascadeAdded: Error adding camera info to resultMessage.");
        return false;
    }
    return true;
}

KelBool KelCsConfDataCameraDataCascadeLeft(KelCsConfDataCameraData *data, const char *focusId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    if (data == nullptr || focusId == nullptr) {
        return false;
    }
    CameraResultList list;
    if (!KelCsConfDataCameraDataClearWithResultList(data, nullptr, focusId, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataCameraDataCascadeLeft: Error clearing camera data.");
        return false;
    }
    if (KelVectorSize(&list.items) == 0) {
        return true;
    }
    if (!KelCsConfDataMessageAddCameraTable(resultMessage, false, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataCameraDataCascadeLeft: Error adding camera info to resultMessage.");
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

KelBool KelCsConfDataCameraDataRecvdNotify(KelCsConfDataCameraData *data, KelCsConfDataParserMessage *message,
                                           const char *focusId, const char *cascadeId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    static constexpr const char name[] = "ConfDataCameraDataRecvdNotify";
    const KelInt log = KelCsConfDataGetLog();
    KelBool full = false;
    if (data == nullptr || !KelCsConfDataMessageHasCameraTable(message, &full)) {
        return data != nullptr;
    }
    CameraList *items = nullptr;
    if (!KelCsConfDataMessageGetCameraTable(message, &items)) {
        KEL_LOG_ERROR(log, "%s: Error getting camera information from message.", name);
        return false;
    }
    CameraResultList result;
    bool emptied = false;
    if (full) {
        if (!CameraTextGiven(focusId)) {
            KelCsConfDataCameraTableClear(&data->table);
            emptied = true;
        } else if (!KelCsConfDataCameraDataClearWithResultList(data, nullptr, focusId, &result.items)) {
            KEL_LOG_ERROR(log, "%s: Error removing exsting cameras with specified focusId, aborting update.", name);
            return false;
        }
    }
    KEL_LOG_INFO(log, "%s: Updating %lu cameras in table (fullUpdate = %d).", name,
                 static_cast<unsigned long>(KelCsConfDataMessageCameraListGetNumCameras(items)), full ? 1 : 0);
    ApplyItems(data, items, name, focusId, cascadeId, nullptr, &result.items);
    if (!emptied && KelVectorSize(&result.items) == 0) {
        return true;
    }
    if (!KelCsConfDataMessageAddCameraTable(resultMessage, emptied, &result.items)) {
        KEL_LOG_ERROR(log, "%s: Error adding camera info to resultMessage.", name);
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

KelBool KelCsConfDataCameraDataRecvdPublish(KelCsConfDataCameraData *data, KelCsConfDataParserMessage *message,
                                            const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                            KelBool *changed) {
    static constexpr const char name[] = "ConfDataCameraDataRecvdPublish";
    const KelInt log = KelCsConfDataGetLog();
    KelBool full = false;
    if (data == nullptr || !KelCsConfDataMessageHasCameraTable(message, &full)) {
        return data != nullptr;
    }
    if (participantUri == nullptr) {
        KEL_LOG_ERROR(log, "%s: Camera information can only be updated by endpoints.", name);
        return false;
    }
    CameraList *items = nullptr;
    if (!KelCsConfDataMessageGetCameraTable(message, &items)) {
        KEL_LOG_ERROR(log, "%s: Error getting camera information from message.", name);
        return false;
    }
    CameraResultList result;
    if (full && !KelCsConfDataCameraDataClearWithResultList(data, participantUri, nullptr, &result.items)) {
        KEL_LOG_ERROR(log, "%s: Error removing exsting cameras with specified participantUri, aborting update.", name);
        return false;
    }
    KEL_LOG_INFO(log, "%s: Updating %lu cameras in table (fullUpdate = %d).", name,
                 static_cast<unsigned long>(KelCsConfDataMessageCameraListGetNumCameras(items)), full ? 1 : 0);
    ApplyItems(data, items, name, nullptr, nullptr, participantUri, &result.items);
    if (KelVectorSize(&result.items) == 0) {
        return true;
    }
    if (!KelCsConfDataMessageAddCameraTable(resultMessage, false, &result.items)) {
        KEL_LOG_ERROR(log, "%s: Error adding camera info to resultMessage.", name);
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

KelBool KelCsConfDataCameraDataClearWithResultList(KelCsConfDataCameraData *data, const char *participantUri,
                                                   const char *focusId, CameraList *list) {
    if (data == nullptr || list == nullptr) {
        return false;
    }
    const KelInt log = KelCsConfDataGetLog();
    CameraPointers taken;
    if (participantUri != nullptr) {
        KelCsConfDataCameraTableRemoveByParticipantUri(&data->table, participantUri, &taken.items);
    }
    if (focusId != nullptr) {
        KelCsConfDataCameraTableRemoveByFocusId(&data->table, focusId, &taken.items);
    }
    for (KelListIterator<KelVoidPtr> it = KelListBegin(&taken.items); it.node != KelListEnd(&taken.items).node;
         KelListIteratorIncrement<KelVoidPtr>(&it)) {
        KelCsConfDataCamera *camera = static_cast<KelCsConfDataCamera *>(*KelListIteratorContentOf<KelVoidPtr>(it));
        const char *altId = KelStringGetCStr(&camera->altId);
        const char *cameraId = KelStringGetCStr(&camera->cameraId);
        if (!AppendRemoveItem(camera, list)) {
            // Without its "Remove" item the camera stays, so the result
            // never misses a change the table made.
            KEL_LOG_ERROR(log, "ConfDataCameraDataClearWithResultList: Error adding camera remove to result list: %s, %s",
                          altId, cameraId);
            if (!KelCsConfDataCameraTableAdd(&data->table, camera, nullptr)) {
                KelCsConfDataCameraDestroy(camera);
            }
            continue;
        }
        KEL_LOG_DEBUG(log, "ConfDataCameraDataClearWithResultList: Camera removed: %s, %s", altId, cameraId);
        KelCsConfDataCameraDestroy(camera);
    }
    return true;
}

KelBool KelCsConfDataCameraDataAddWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                 const char *cameraId, const char *participantUri,
                                                 const char *focusId, const char *cascadeId, const char *cameraName,
                                                 const char *cameraType, const char *controlType,
                                                 const char *cameraSource, const char *status, CameraList *list) {
    static constexpr const char name[] = "KelCsConfDataCameraDataAddWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    KelCsConfDataCamera *camera =
        KelCsConfDataCameraCreate(altId, participantUri, focusId, cascadeId, cameraId, cameraName, cameraType,
                                  controlType, cameraSource, status, data->table.allocator);
    if (camera == nullptr) {
        KEL_LOG_ERROR(log, "%s: Error creating camera object for: %s, %s.", name, CameraTextOrNull(altId),
                      CameraTextOrNull(cameraId));
        return false;
    }
    KelCsConfDataCamera *replaced = nullptr;
    if (!KelCsConfDataCameraTableAdd(&data->table, camera, &replaced)) {
        if (replaced == nullptr) {
            KEL_LOG_ERROR(log, "%s: Error adding camera: %s, %s.", name, altId, cameraId);
            KelCsConfDataCameraDestroy(camera);
            return false;
        }
        KEL_LOG_INFO(log, "%s: Camera already exists, replacing: %s, %s.", name, altId, cameraId);
        if (!KelCsConfDataCameraTableRemove(&data->table, replaced)) {
            KEL_LOG_ERROR(log, "%s: Error removing conflicting camera from table: %s, %s", name, altId, cameraId);
            KelCsConfDataCameraDestroy(camera);
            return false;
        }
        if (!KelCsConfDataCameraTableAdd(&data->table, camera, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error replacing camera: %s, %s, restoring old info", name, altId, cameraId);
            if (!KelCsConfDataCameraTableAdd(&data->table, replaced, nullptr)) {
                KEL_LOG_ERROR(log, "%s: Error undoing replaced camera: %s, %s, old camera lost.", name, altId,
                              cameraId);
                KelCsConfDataCameraDestroy(replaced);
            }
            KelCsConfDataCameraDestroy(camera);
            return false;
        }
    }
    if (!KelCsConfDataCameraTableAppendAddItem_(camera, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding camera to result list: %s, %s", name, altId, cameraId);
        KelCsConfDataCameraTableRemove(&data->table, camera);
        KelCsConfDataCameraDestroy(camera);
        if (replaced != nullptr && !KelCsConfDataCameraTableAdd(&data->table, replaced, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error undoing replaced camera: %s, %s, old camera lost.", name, altId, cameraId);
            KelCsConfDataCameraDestroy(replaced);
        }
        return false;
    }
    KelCsConfDataCameraDestroy(replaced);
    KEL_LOG_DEBUG(log, "%s: Camera added: %s, %s, %s, %s, %s, %s, %s, %s", name, altId, cameraId, cameraName,
                  cameraType, controlType, cameraSource, status, participantUri);
    return true;
}

KelBool KelCsConfDataCameraDataRemoveWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                    const char *cameraId, const char *participantUri,
                                                    const char *focusId, CameraList *list) {
    static constexpr const char name[] = "ConfDataCameraDataRemoveWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    KelCsConfDataCamera *camera = KelCsConfDataCameraTableFind(&data->table, altId, cameraId);
    if (camera == nullptr) {
        if (altId == nullptr || cameraId == nullptr) {
            KEL_LOG_ERROR(log, "%s: Camera can not be removed due to invalid information.", name);
            return false;
        }
        KEL_LOG_DEBUG(log, "%s: Camera already doesn't exist: %s, %s.", name, altId, cameraId);
        return true;
    }
    if (CameraKeyDiffers(participantUri, &camera->participantUri)) {
        KEL_LOG_WARNING(log, "%s: Camera remove request from wrong participantUri: %s, %s.", name, altId, cameraId);
        return false;
    }
    if (CameraKeyDiffers(focusId, &camera->focusId)) {
        KEL_LOG_WARNING(log, "%s: Camera remove request from wrong focusId: %s, %s.", name, altId, cameraId);
        return false;
    }
    if (!AppendRemoveItem(camera, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding camera remove to result list: %s, %s", name, altId, cameraId);
        return false;
    }
    if (!KelCsConfDataCameraTableRemove(&data->table, camera)) {
        KEL_LOG_ERROR(log, "%s: Error removing camera: %s, %s", name, altId, cameraId);
        KelVectorErase(list, list->end - 1);
        return false;
    }
    KelCsConfDataCameraDestroy(camera);
    KEL_LOG_DEBUG(log, "%s: Camera removed: %s, %s", name, altId, cameraId);
    return true;
}

KelBool KelCsConfDataCameraDataChangeWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                    const char *cameraId, const char *cameraName,
                                                    const char *cameraType, const char *controlType,
                                                    const char *cameraSource, const char *status,
                                                    const char *participantUri, const char *focusId,
                                                    CameraList *list) {
    static constexpr const char name[] = "ConfDataCameraDataChangeWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    KelCsConfDataCamera *camera = KelCsConfDataCameraTableFind(&data->table, altId, cameraId);
    if (camera == nullptr) {
        if (altId == nullptr || cameraId == nullptr) {
            KEL_LOG_ERROR(log, "%s: Camera info can not be changed due to invalid information.", name);
        } else {
            KEL_LOG_DEBUG(log, "%s: Camera info can not be changed because it doesn't exist: %s, %s.", name, altId,
                          cameraId);
        }
        return false;
    }
    if (CameraKeyDiffers(participantUri, &camera->participantUri)) {
        KEL_LOG_WARNING(log, "%s: Camera change request from wrong participantUri: %s, %s.", name, altId, cameraId);
        return false;
    }
    if (CameraKeyDiffers(focusId, &camera->focusId)) {
        KEL_LOG_WARNING(log, "%s: Camera change request from wrong focusId: %s, %s.", name, altId, cameraId);
        return false;
    }
    // The new texts are copied first and swapped in only once the "Change"
    // item is in the result, so a failure changes neither.
    struct Field {
        const char *text;
        KelString KelCsConfDataCamera::*member;
        const char *what;
    };
    const Field fields[] = {{cameraName, &KelCsConfDataCamera::cameraName, "name"},
                            {cameraType, &KelCsConfDataCamera::cameraType, "type"},
                            {controlType, &KelCsConfDataCamera::controlType, "control"},
                            {cameraSource, &KelCsConfDataCamera::cameraSource, "source"},
                            {status, &KelCsConfDataCamera::status, "status"}};
    constexpr KelSizeT fieldCount = sizeof(fields) / sizeof(fields[0]);
    KelString copies[fieldCount];
    bool copied = true;
    for (KelSizeT i = 0; i < fieldCount; ++i) {
        KelStringConstructDefault(&copies[i], camera->allocator);
        if (copied && fields[i].text != nullptr && KelStringAssignCStr(&copies[i], fields[i].text) == nullptr) {
            KEL_LOG_WARNING(log, "%s: Camera %s failed to update: %s, %s.", name, fields[i].what, altId, cameraId);
            copied = false;
        }
    }
    const bool listed = copied && KelCsConfDataMessageCameraListAdd(list, KELCSCONFDATA_ITEM_CHANGE, altId, cameraId,
                                                                   cameraName, cameraType, controlType, cameraSource,
                                                                   status, nullptr);
    if (copied && !listed) {
        KEL_LOG_ERROR(log, "%s: Error adding camera to result list: %s, %s", name, altId, cameraId);
    }
    for (KelSizeT i = 0; i < fieldCount; ++i) {
        if (listed && fields[i].text != nullptr) {
            KelStringSwap(&(camera->*fields[i].member), &copies[i]);
            KEL_LOG_DEBUG(log, "%s: Camera %s updated: %s, %s - %s", name, fields[i].what, altId, cameraId,
                          fields[i].text);
        }
        KelStringDestruct(&copies[i]);
    }
    return listed;
}
