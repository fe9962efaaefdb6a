/*
 * Gives cameras their own named table functions on top of the record-table templates that do the
 * real work. The public functions for building, changing and querying the table pass their
 * arguments straight to a template instantiated with CameraTableTraits, which supplies the record,
 * table and list types, the id member, and the ways to destroy a camera and to write it as an
 * item. Control comes back here when a template needs an "Add" item: the traits call the append
 * function at the end, which hands the camera's texts to the message code. No state is kept
 * outside the table passed in.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataCameraTable.h"

#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecordTable_.h"

namespace {

// What the shared templates need to know about cameras. They refer to these names, so renaming or
// dropping one breaks the templates that use it at compile time.
struct CameraTableTraits {
    using Record = KelCsConfDataCamera;
    using Table = KelCsConfDataCameraTable;
    using ItemList = KelVector_KelCsConfDataParserCameraType;
    // A pointer to member, so shared code can read a record's own id without knowing that a camera
    // calls it cameraId.
    static constexpr KelString Record::*id = &KelCsConfDataCamera::cameraId;
    static void Destroy(Record *camera) { KelCsConfDataCameraDestroy(camera); }
    static KelBool AppendAddItem(const Record *camera, ItemList *list) {
        return KelCsConfDataCameraTableAppendAddItem_(camera, list);
    }
};

}  // namespace

namespace Shared = KelCsConfDataRecordTable_;

KelCsConfDataCameraTable *KelCsConfDataCameraTableConstruct(KelCsConfDataCameraTable *table, KelAllocator *allocator) {
    return Shared::Construct<CameraTableTraits>(table, allocator);
}

void KelCsConfDataCameraTableDestruct(KelCsConfDataCameraTable *table) { Shared::Destruct<CameraTableTraits>(table); }

void KelCsConfDataCameraTableClear(KelCsConfDataCameraTable *table) { Shared::Clear<CameraTableTraits>(table); }

KelSizeT KelCsConfDataCameraTableSize(const KelCsConfDataCameraTable *table) {
    return Shared::Size<CameraTableTraits>(table);
}

// On false the camera has not entered the table, so the caller still has to keep or destroy it.
KelBool KelCsConfDataCameraTableAdd(KelCsConfDataCameraTable *table, KelCsConfDataCamera *camera,
                                    KelCsConfDataCamera **existing) {
    return Shared::Add<CameraTableTraits>(table, camera, existing);
}

KelBool KelCsConfDataCameraTableRemove(KelCsConfDataCameraTable *table, KelCsConfDataCamera *camera) {
    return Shared::Remove<CameraTableTraits>(table, camera);
}

KelCsConfDataCamera *KelCsConfDataCameraTableRemoveById(KelCsConfDataCameraTable *table, const char *altId,
                                                        const char *cameraId) {
    return Shared::RemoveById<CameraTableTraits>(table, altId, cameraId);
}

// The count is of cameras taken out, not of pointers appended. A list with too little room gets
// fewer pointers than the number returned, and the table no longer leads to the rest, so give the
// list enough room beforehand.
KelSizeT KelCsConfDataCameraTableRemoveByParticipantUri(KelCsConfDataCameraTable *table, const char *participantUri,
                                                        KelList<KelVoidPtr> *list) {
    return Shared::RemoveByParticipantUri<CameraTableTraits>(table, participantUri, list);
}

KelSizeT KelCsConfDataCameraTableRemoveByFocusId(KelCsConfDataCameraTable *table, const char *focusId,
                                                 KelList<KelVoidPtr> *list) {
    return Shared::RemoveByFocusId<CameraTableTraits>(table, focusId, list);
}

KelCsConfDataCamera *KelCsConfDataCameraTableFind(KelCsConfDataCameraTable *table, const char *altId,
                                                  const char *cameraId) {
    return Shared::Find<CameraTableTraits>(table, altId, cameraId);
}

KelCsConfDataCamera *KelCsConfDataCameraTableGetFirst(KelCsConfDataCameraTable *table) {
    return Shared::GetFirst<CameraTableTraits>(table);
}

KelSizeT KelCsConfDataCameraTableGetAll(KelCsConfDataCameraTable *table, KelList<KelVoidPtr> *list) {
    return Shared::GetAll<CameraTableTraits>(table, list);
}

KelSizeT KelCsConfDataCameraTableGetListAll(KelCsConfDataCameraTable *table,
                                            KelVector_KelCsConfDataParserCameraType *cameraList) {
    return Shared::GetListAll<CameraTableTraits>(table, cameraList);
}

KelSizeT KelCsConfDataCameraTableGetListDirect(KelCsConfDataCameraTable *table,
                                               KelVector_KelCsConfDataParserCameraType *cameraList) {
    return Shared::GetListDirect<CameraTableTraits>(table, cameraList);
}

KelSizeT KelCsConfDataCameraTableGetListIndirect(KelCsConfDataCameraTable *table, const char *cascadeId,
                                                 KelVector_KelCsConfDataParserCameraType *cameraList) {
    return Shared::GetListIndirect<CameraTableTraits>(table, cascadeId, cameraList);
}

// Nothing about the cascade link goes into the item; a receiver sees only the ids, the descriptive
// texts and the participantUri. An empty participantUri leaves that field of the item unset, while
// the other texts are set even when empty.
KelBool KelCsConfDataCameraTableAppendAddItem_(const KelCsConfDataCamera *camera,
                                               KelVector_KelCsConfDataParserCameraType *cameraList) {
    return KelCsConfDataMessageCameraListAdd(
        cameraList, KELCSCONFDATA_ITEM_ADD, KelStringGetCStr(&camera->altId), KelStringGetCStr(&camera->cameraId),
        KelStringGetCStr(&camera->cameraName), KelStringGetCStr(&camera->cameraType),
        KelStringGetCStr(&camera->controlType), KelStringGetCStr(&camera->cameraSource),
        KelStringGetCStr(&camera->status), KelStringGetCStr(&camera->participantUri));
}
