/*
 * Puts plain functions for the camera record on top of the shared record templates. Creation and
 * destruction reach the camera's own fields through a traits struct, while each setter passes the
 * one field to change as a member pointer. The control-word functions work on a bare string and
 * need no camera. Only the status conversions are worked out here, with one text table serving
 * both directions.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataCamera.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecord_.h"

namespace {

// Indexed by the camera status number, so the order must match the enum in the header. A new
// status goes before "Unknown" in both places, because the code below treats UNKNOWN as the end of
// the known range.
constexpr const char *cameraStatusTexts[] = {"", "Ready", "Privacy", "Locked", "Error", "Unknown"};

// Gives the fields whose names are particular to cameras the neutral names that the shared
// templates ask for.
struct CameraRecordTraits {
    using Record = KelCsConfDataCamera;
    static constexpr KelString Record::*id = &KelCsConfDataCamera::cameraId;
    static constexpr KelString Record::*nameMember = &KelCsConfDataCamera::cameraName;
    static constexpr KelString Record::*typeMember = &KelCsConfDataCamera::cameraType;
    static constexpr KelString Record::*sourceMember = &KelCsConfDataCamera::cameraSource;
};

}  // namespace

namespace SharedRecord = KelCsConfDataRecord_;

KelCsConfDataCamera *KelCsConfDataCameraCreate(const char *altId, const char *participantUri, const char *focusId,
                                               const char *cascadeId, const char *cameraId, const char *cameraName,
                                               const char *cameraType, const char *controlType,
                                               const char *cameraSource, const char *status, KelAllocator *allocator) {
    return SharedRecord::Create<CameraRecordTraits>(altId, participantUri, focusId, cascadeId, cameraId, cameraName,
                                                    cameraType, controlType, cameraSource, status, allocator);
}

void KelCsConfDataCameraDestroy(KelCsConfDataCamera *camera) {
    SharedRecord::Destroy<CameraRecordTraits>(camera);
}

// Setters exist for the five describing texts only; the owner, link and id texts are given at
// creation.
KelBool KelCsConfDataCameraSetCameraName(KelCsConfDataCamera *camera, const char *text) {
    return SharedRecord::SetText(camera, &KelCsConfDataCamera::cameraName, text);
}
KelBool KelCsConfDataCameraSetCameraType(KelCsConfDataCamera *camera, const char *text) {
    return SharedRecord::SetText(camera, &KelCsConfDataCamera::cameraType, text);
}
KelBool KelCsConfDataCameraSetControlType(KelCsConfDataCamera *camera, const char *text) {
    return SharedRecord::SetText(camera, &KelCsConfDataCamera::controlType, text);
}
KelBool KelCsConfDataCameraSetCameraSource(KelCsConfDataCamera *camera, const char *text) {
    return SharedRecord::SetText(camera, &KelCsConfDataCamera::cameraSource, text);
}
KelBool KelCsConfDataCameraSetStatus(KelCsConfDataCamera *camera, const char *text) {
    return SharedRecord::SetText(camera, &KelCsConfDataCamera::status, text);
}

const char *KelCsConfDataCameraStatusStr(KelUint status) {
    // The bound keeps the index inside the table: 3 gives "Locked", while 5 and a stray 9 both
    // take the literal.
    return status < KELCSCONFDATA_CAMERA_STATUS_UNKNOWN ? cameraStatusTexts[status] : "Unknown";
}

// Constructs the string rather than assigning to it, so the caller must pass one that holds no
// text yet and destruct it afterwards.
KelString *KelCsConfDataCameraStatusConstructString(KelString *string, KelUint status, KelAllocator *allocator) {
    if (string == nullptr || allocator == nullptr) {
        return nullptr;
    }
    return KelStringConstructCStr(string, KelCsConfDataCameraStatusStr(status), allocator);
}

KelUint KelCsConfDataCameraStatusGetFromString(const char *text) {
    if (text == nullptr || text[0] == '\0') {
        return KELCSCONFDATA_CAMERA_STATUS_NONE;
    }
    // Starts at READY because the empty text of status 0 was dealt with above. The match is exact:
    // "Privacy" gives 2, but "privacy" runs through the loop and gives 5. "Unknown" also ends at
    // 5, so each status from 0 to 5 survives a trip to text and back.
    for (KelUint i = KELCSCONFDATA_CAMERA_STATUS_READY; i < KELCSCONFDATA_CAMERA_STATUS_UNKNOWN; ++i) {
        if (std::strcmp(text, cameraStatusTexts[i]) == 0) {
            return i;
        }
    }
    return KELCSCONFDATA_CAMERA_STATUS_UNKNOWN;
}

KelUint KelCsConfDataCameraControlCount(const KelString *controlType) {
    return SharedRecord::ControlCount(controlType);
}

// With the list "Camera Visca", the text "Visca2" is allowed because it starts with a listed word,
// while "Vis" is not.
KelBool KelCsConfDataCameraControlAllowed(const KelString *controlType, const char *text) {
    return SharedRecord::ControlAllowed(controlType, text);
}

KelBool KelCsConfDataCameraControlAdd(KelString *controlType, const char *word) {
    return SharedRecord::ControlAdd(controlType, word);
}
