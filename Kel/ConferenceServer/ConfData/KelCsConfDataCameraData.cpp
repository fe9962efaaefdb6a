/*
 * Offers the camera table's operations by instantiating the shared record-data templates with one
 * traits struct; each function forwards its arguments and returns what the template returns.
 * Changes arrive as endpoints or cascades coming and going, as received notify and publish
 * documents, or as direct add, remove and change calls. The outcome is reported into a result
 * message for the first two kinds and into a camera list for the direct calls. Behaviour shared
 * with other records belongs in the templates, and whatever is particular to cameras belongs in
 * the traits. A table must be constructed before the other calls and destructed after them.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataCameraData.h"

#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecordData_.h"

namespace {

using CameraList = KelVector_KelCsConfDataParserCameraType;

// Resolved at compile time, so no object of this type is needed and a missing member shows up as a
// build error in the template that uses it.
struct CameraDataTraits {
    using Record = KelCsConfDataCamera;
    using Table = KelCsConfDataCameraTable;
    using ItemList = CameraList;
    using Data = KelCsConfDataCameraData;
    // The same four fields are bound in the traits of KelCsConfDataCamera.cpp. The two structs are
    // separate, so a renamed or added field has to be carried into both.
    static constexpr KelString Record::*id = &KelCsConfDataCamera::cameraId;
    static constexpr KelString Record::*nameMember = &KelCsConfDataCamera::cameraName;
    static constexpr KelString Record::*typeMember = &KelCsConfDataCamera::cameraType;
    static constexpr KelString Record::*sourceMember = &KelCsConfDataCamera::cameraSource;
    static constexpr const char *noun = "camera";
    static constexpr const char *Noun = "Camera";
    // These names are plain text, so renaming a function leaves them unchanged and the compiler
    // does not notice.
    static constexpr const char *endpointLeftName = "ConfDataCameraDataEndpointLeft";
    static constexpr const char *cascadeLeftName = "ConfDataCameraDataCascadeLeft";
    static constexpr const char *recvdNotifyName = "ConfDataCameraDataRecvdNotify";
    static constexpr const char *recvdPublishName = "ConfDataCameraDataRecvdPublish";
    static constexpr const char *addName = "KelCsConfDataCameraDataAddWithResultList";
    static constexpr const char *removeName = "ConfDataCameraDataRemoveWithResultList";
    static constexpr const char *changeName = "ConfDataCameraDataChangeWithResultList";
    // The pointer types are deduced, so a changed parameter list reaches the templates without an
    // edit here. Parameters of the same type that merely swap places are not caught.
    static constexpr auto Create = &KelCsConfDataCameraCreate;
    static constexpr auto Destroy = &KelCsConfDataCameraDestroy;
    static constexpr auto AppendAddItem = &KelCsConfDataCameraTableAppendAddItem_;
    // From here to AddTable, the entries tie the templates to the message functions for camera
    // lists and the camera table, the route by which cameras enter from a document and leave in a
    // report.
    static constexpr auto ListCount = &KelCsConfDataMessageCameraListGetNumCameras;
    static constexpr auto ListGetInfo = &KelCsConfDataMessageCameraListGetInfo;
    static constexpr auto ListAdd = &KelCsConfDataMessageCameraListAdd;
    static constexpr auto HasTable = &KelCsConfDataMessageHasCameraTable;
    static constexpr auto GetTable = &KelCsConfDataMessageGetCameraTable;
    static constexpr auto AddTable = &KelCsConfDataMessageAddCameraTable;
    // Hooks for records that need extra bookkeeping. Cameras have nothing to recount and no
    // follow-up to a changed text, but the names must stay for the templates to compile.
    static void ResetCounts(Data *) {}
    static void Recount(Data *) {}
    static void TextChanged(Record *, KelString Record::*, const char *) {}
};

}  // namespace

namespace SharedData = KelCsConfDataRecordData_;

// Builds in storage that the caller owns, which may be on the stack. Null means failure, so the
// result is to be tested before the table is used.
KelCsConfDataCameraData *KelCsConfDataCameraDataConstruct(KelCsConfDataCameraData *data, KelAllocator *allocator) {
    return SharedData::Construct<CameraDataTraits>(data, allocator);
}

void KelCsConfDataCameraDataDestruct(KelCsConfDataCameraData *data) { SharedData::Destruct<CameraDataTraits>(data); }

// Takes no list, so the caller does not learn which cameras went; ClearWithResultList is the
// variant that reports.
void KelCsConfDataCameraDataClear(KelCsConfDataCameraData *data) { SharedData::Clear<CameraDataTraits>(data); }

// Unlike EndpointLeft, this names no endpoint and has no changed flag; resultMessage is its only
// output besides the return value.
KelBool KelCsConfDataCameraDataEndpointAdded(KelCsConfDataCameraData *data,
                                             KelCsConfDataParserMessage *resultMessage) {
    return SharedData::EndpointAdded<CameraDataTraits>(data, resultMessage);
}

KelBool KelCsConfDataCameraDataEndpointLeft(KelCsConfDataCameraData *data, const char *participantUri,
                                            KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    return SharedData::EndpointLeft<CameraDataTraits>(data, participantUri, resultMessage, changed);
}

KelBool KelCsConfDataCameraDataCascadeAdded(KelCsConfDataCameraData *data, const char *cascadeId,
                                            KelCsConfDataParserMessage *resultMessage) {
    return SharedData::CascadeAdded<CameraDataTraits>(data, cascadeId, resultMessage);
}

// Identified by focusId, the link a camera was learned over, whereas CascadeAdded takes a
// cascadeId. Both are plain character pointers, so passing the wrong one still compiles.
KelBool KelCsConfDataCameraDataCascadeLeft(KelCsConfDataCameraData *data, const char *focusId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    return SharedData::CascadeLeft<CameraDataTraits>(data, focusId, resultMessage, changed);
}

// The caller supplies the link here: focusId for where the cameras were learned and cascadeId as
// the link id to attach. Both are null for a notify that came over no cascade.
KelBool KelCsConfDataCameraDataRecvdNotify(KelCsConfDataCameraData *data, KelCsConfDataParserMessage *message,
                                           const char *focusId, const char *cascadeId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    return SharedData::RecvdNotify<CameraDataTraits>(data, message, focusId, cascadeId, resultMessage, changed);
}

// Takes the owner's participantUri where the notify takes a link. There is no focusId to pass; in
// a camera record an empty one marks a direct camera.
KelBool KelCsConfDataCameraDataRecvdPublish(KelCsConfDataCameraData *data, KelCsConfDataParserMessage *message,
                                            const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                            KelBool *changed) {
    return SharedData::RecvdPublish<CameraDataTraits>(data, message, participantUri, resultMessage, changed);
}

KelBool KelCsConfDataCameraDataClearWithResultList(KelCsConfDataCameraData *data, const char *participantUri,
                                                   const char *focusId, CameraList *list) {
    return SharedData::ClearWithResultList<CameraDataTraits>(data, participantUri, focusId, list);
}

// cameraId comes second here but fifth in KelCsConfDataCameraCreate, after the owner and link
// texts. All of these are character pointers, so a call written in the other order would compile
// and store texts in the wrong fields.
KelBool KelCsConfDataCameraDataAddWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                 const char *cameraId, const char *participantUri,
                                                 const char *focusId, const char *cascadeId, const char *cameraName,
                                                 const char *cameraType, const char *controlType,
                                                 const char *cameraSource, const char *status, CameraList *list) {
    return SharedData::AddWithResultList<CameraDataTraits>(data, altId, cameraId, participantUri, focusId, cascadeId,
                                                           cameraName, cameraType, controlType, cameraSource, status,
                                                           list);
}

// cameraId is a key only within its owner, so it is not enough alone: two owners may each have a
// camera "1", and altId tells them apart.
KelBool KelCsConfDataCameraDataRemoveWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                    const char *cameraId, const char *participantUri,
                                                    const char *focusId, CameraList *list) {
    return SharedData::RemoveWithResultList<CameraDataTraits>(data, altId, cameraId, participantUri, focusId, list);
}

// The new texts stand between cameraId and participantUri, unlike in the add call, where owner and
// link come first. There is no cascadeId, so a change cannot hand over a new link id.
KelBool KelCsConfDataCameraDataChangeWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                    const char *cameraId, const char *cameraName,
                                                    const char *cameraType, const char *controlType,
                                                    const char *cameraSource, const char *status,
                                                    const char *participantUri, const char *focusId,
                                                    CameraList *list) {
    return SharedData::ChangeWithResultList<CameraDataTraits>(data, altId, cameraId, cameraName, cameraType,
                                                              controlType, cameraSource, status, participantUri,
                                                              focusId, list);
}
