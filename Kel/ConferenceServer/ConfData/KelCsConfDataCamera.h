// One published camera of the conference data: its owner (altId,
// participantUri), the cascade link it was learned over (focusId, empty for
// a direct camera) and the link id attached by the caller of a notify
// (cascadeId), its key within the owner (cameraId), the five describing
// texts, and its place in a camera table. Also the camera status texts and
// the control-word lists ("Camera Visca").
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATACAMERA_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATACAMERA_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

struct KelCsConfDataCameraTable;

struct KelCsConfDataCamera {
    KelString altId;
    KelString participantUri;
    KelString focusId;
    KelString cascadeId;
    KelString cameraId;
    KelAllocator *allocator;  // made and freed with it
    KelString cameraName;
    KelString cameraType;
    KelString controlType;
    KelString cameraSource;
    KelString status;
    // The table that holds it (null in none) and its entries in the table's
    // map of all cameras and in its direct or indirect map.
    KelCsConfDataCameraTable *table;
    KelUnordered_KelString__KelVoidPtrIterator allEntry;
    KelUnordered_KelString__KelVoidPtrIterator groupEntry;
};

enum : KelUint {
    KELCSCONFDATA_CAMERA_STATUS_NONE = 0,
    KELCSCONFDATA_CAMERA_STATUS_READY = 1,
    KELCSCONFDATA_CAMERA_STATUS_PRIVACY = 2,
    KELCSCONFDATA_CAMERA_STATUS_LOCKED = 3,
    KELCSCONFDATA_CAMERA_STATUS_ERROR = 4,
    KELCSCONFDATA_CAMERA_STATUS_UNKNOWN = 5,
};

// A new camera, or null when a required text is missing or storage fails;
// focusId and cascadeId may be null (empty).
KelCsConfDataCamera *KelCsConfDataCameraCreate(const char *altId, const char *participantUri, const char *focusId,
                                               const char *cascadeId, const char *cameraId, const char *cameraName,
                                               const char *cameraType, const char *controlType,
                                               const char *cameraSource, const char *status, KelAllocator *allocator);
void KelCsConfDataCameraDestroy(KelCsConfDataCamera *camera);
KelBool KelCsConfDataCameraSetCameraName(KelCsConfDataCamera *camera, const char *text);
KelBool KelCsConfDataCameraSetCameraType(KelCsConfDataCamera *camera, const char *text);
KelBool KelCsConfDataCameraSetControlType(KelCsConfDataCamera *camera, const char *text);
KelBool KelCsConfDataCameraSetCameraSource(KelCsConfDataCamera *camera, const char *text);
KelBool KelCsConfDataCameraSetStatus(KelCsConfDataCamera *camera, const char *text);

// "" for no status, "Ready", "Privacy", "Locked", "Error", "Unknown" (also
// for numbers past the list).
const char *KelCsConfDataCameraStatusStr(KelUint status);
KelString *KelCsConfDataCameraStatusConstructString(KelString *string, KelUint status, KelAllocator *allocator);
// 0 for a null or empty text, 1 to 4 for the listed texts (exact), else 5.
KelUint KelCsConfDataCameraStatusGetFromString(const char *text);

// Control words are runs of non-blanks. Allowed: some word of the list is
// the start of the text.
KelUint KelCsConfDataCameraControlCount(const KelString *controlType);
KelBool KelCsConfDataCameraControlAllowed(const KelString *controlType, const char *text);
KelBool KelCsConfDataCameraControlAdd(KelString *controlType, const char *word);

#endif
