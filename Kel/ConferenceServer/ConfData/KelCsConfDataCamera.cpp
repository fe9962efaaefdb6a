#include "Kel/ConferenceServer/ConfData/KelCsConfDataCamera.h"

#include <cstring>
#include <new>

namespace {

constexpr const char *cameraStatusTexts[] = {"", "Ready", "Privacy", "Locked", "Error", "Unknown"};

KelBool SetText(KelCsConfDataCamera *camera, KelString KelCsConfDataCamera::*field, const char *text) {
    return camera != nullptr && text != nullptr && KelStringAssignCStr(&(camera->*field), text) != nullptr;
}

// Calls visit(start, length) for each word; stops when it returns true.
template <typename F>
bool ForEachWord(const KelString *list, F visit) {
    const char *p = KelStringGetCStr(list);
    const char *end = p + list->length;
    while (p < end) {
        while (p < end && *p == ' ') {
            ++p;
        }
        const char *word = p;
        while (p < end && *p != ' ') {
            ++p;
        }
        if (p > word && visit(word, static_cast<KelSizeT>(p - word))) {
            return true;
        }
    }
    return false;
}

}  // namespace

KelCsConfDataCamera *KelCsConfDataCameraCreate(const char *altId, const char *participantUri, const char *focusId,
                                               const char *cascadeId, const char *cameraId, const char *cameraName,
                                               const char *cameraType, const char *controlType,
                                               const char *cameraSource, const char *status, KelAllocator *allocator) {
    const char *const required[] = {altId, participantUri, cameraId, cameraName, cameraType, controlType,
                                    cameraSource, status};
    for (const char *text : required) {
        if (text == nullptr) {
            return nullptr;
        }
    }
    if (allocator == nullptr) {
        return nullptr;
    }
    void *storage = KelAllocatorAllocate(allocator, sizeof(KelCsConfDataCamera));
    if (storage == nullptr) {
        return nullptr;
    }
    KelCsConfDataCamera *camera = new (storage) KelCsConfDataCamera{};
    camera->allocator = allocator;
    KelString KelCsConfDataCamera::*const fields[] = {
        &KelCsConfDataCamera::altId,       &KelCsConfDataCamera::participantUri, &KelCsConfDataCamera::focusId,
        &KelCsConfDataCamera::cascadeId,   &KelCsConfDataCamera::cameraId,       &KelCsConfDataCamera::cameraName,
        &KelCsConfDataCamera::cameraType,  &KelCsConfDataCamera::controlType,    &KelCsConfDataCamera::cameraSource,
        &KelCsConfDataCamera::status};
    const char *const texts[] = {altId,      participantUri, focusId == nullptr ? "" : focusId,
                                 cascadeId == nullptr ? "" : cascadeId, cameraId, cameraName, cameraType,
                                 controlType, cameraSource, status};
    for (KelString KelCsConfDataCamera::*field : fields) {
        KelStringConstructDefault(&(camera->*field), allocator);
    }
    for (KelSizeT i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        if (KelStringAssignCStr(&(camera->*fields[i]), texts[i]) == nullptr) {
            KelCsConfDataCameraDestroy(camera);
            return nullptr;
        }
    }
    return camera;
}

void KelCsConfDataCameraDestroy(KelCsConfDataCamera *camera) {
    if (camera == nullptr) {
        return;
    }
    KelString *const fields[] = {&camera->altId,      &camera->participantUri, &camera->focusId,
                                 &camera->cascadeId,  &camera->cameraId,       &camera->cameraName,
                                 &camera->cameraType, &camera->controlType,    &camera->cameraSource,
                                 &camera->status};
    for (KelString *field : fields) {
        KelStringDestruct(field);
    }
    KelAllocator *allocator = camera->allocator;
    camera->~KelCsConfDataCamera();
    KelAllocatorDeallocate(allocator, camera, sizeof(KelCsConfDataCamera));
}

KelBool KelCsConfDataCameraSetCameraName(KelCsConfDataCamera *camera, const char *text) {
    return SetText(camera, &KelCsConfDataCamera::cameraName, text);
}
KelBool KelCsConfDataCameraSetCameraType(KelCsConfDataCamera *camera, const char *text) {
    return SetText(camera, &KelCsConfDataCamera::cameraType, text);
}
KelBool KelCsConfDataCameraSetControlType(KelCsConfDataCamera *camera, const char *text) {
    return SetText(camera, &KelCsConfDataCamera::controlType, text);
}
KelBool KelCsConfDataCameraSetCameraSource(KelCsConfDataCamera *camera, const char *text) {
    return SetText(camera, &KelCsConfDataCamera::cameraSource, text);
}
KelBool KelCsConfDataCameraSetStatus(KelCsConfDataCamera *camera, const char *text) {
    return SetText(camera, &KelCsConfDataCamera::status, text);
}

const char *KelCsConfDataCameraStatusStr(KelUint status) {
    return status < KELCSCONFDATA_CAMERA_STATUS_UNKNOWN ? cameraStatusTexts[status] : "Unknown";
}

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
    for (KelUint i = KELCSCONFDATA_CAMERA_STATUS_READY; i < KELCSCONFDATA_CAMERA_STATUS_UNKNOWN; ++i) {
        if (std::strcmp(text, cameraStatusTexts[i]) == 0) {
            return i;
        }
    }
    return KELCSCONFDATA_CAMERA_STATUS_UNKNOWN;
}

KelUint KelCsConfDataCameraControlCount(const KelString *controlType) {
    if (controlType == nullptr) {
        return 0;
    }
    KelUint count = 0;
    ForEachWord(controlType, [&](const char *, KelSizeT) {
        ++count;
        return false;
    });
    return count;
}

KelBool KelCsConfDataCameraControlAllowed(const KelString *controlType, const char *text) {
    if (controlType == nullptr || text == nullptr) {
        return false;
    }
    return ForEachWord(controlType,
                       [&](const char *word, KelSizeT length) { return std::strncmp(text, word, length) == 0; });
}

KelBool KelCsConfDataCameraControlAdd(KelString *controlType, const char *word) {
    if (controlType == nullptr || word == nullptr) {
        return false;
    }
    // One append, so a failure leaves the list as it was.
    if (controlType->length == 0) {
        return KelStringAppendCStr(controlType, word) != nullptr;
    }
    return KelStringAppendFormatted(controlType, " %s", word) != nullptr;
}
