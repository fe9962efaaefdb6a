#include "Kel/DeviceManager/KelVideoCapturerDeviceInfo.h"

KelVideoCapturerDeviceInfo *KelVideoCapturerDeviceInfoConstruct(KelVideoCapturerDeviceInfo *info,
                                                                const KelString *name, const KelString *manufacturer,
                                                                const KelString *id, KelAllocator *allocator) {
    if (KelStringConstructCStrLen(&info->name, KelStringGetCStr(name), name->length, allocator) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCStrLen(&info->manufacturer, KelStringGetCStr(manufacturer), manufacturer->length,
                                  allocator) == nullptr) {
        KelStringDestruct(&info->name);
        return nullptr;
    }
    if (KelStringConstructCStrLen(&info->id, KelStringGetCStr(id), id->length, allocator) == nullptr) {
        KelStringDestruct(&info->manufacturer);
        KelStringDestruct(&info->name);
        return nullptr;
    }
    info->position = 0;
    return info;
}

KelVideoCapturerDeviceInfo *KelVideoCapturerDeviceInfoConstructCopy(KelVideoCapturerDeviceInfo *info,
                                                                    const KelVideoCapturerDeviceInfo *other) {
    if (KelVideoCapturerDeviceInfoConstruct(info, &other->name, &other->manufacturer, &other->id,
                                            other->name.allocator) == nullptr) {
        return nullptr;
    }
    info->position = other->position;
    return info;
}

KelVideoCapturerDeviceInfo *KelVideoCapturerDeviceInfoAssign(KelVideoCapturerDeviceInfo *info,
                                                             const KelVideoCapturerDeviceInfo *other) {
    if (KelStringAssign(&info->name, &other->name) == nullptr ||
        KelStringAssign(&info->manufacturer, &other->manufacturer) == nullptr ||
        KelStringAssign(&info->id, &other->id) == nullptr) {
        return nullptr;
    }
    info->position = other->position;
    return info;
}

void KelVideoCapturerDeviceInfoDestruct(KelVideoCapturerDeviceInfo *info) {
    KelStringDestruct(&info->id);
    KelStringDestruct(&info->manufacturer);
    KelStringDestruct(&info->name);
}

KelBool KelVideoCapturerDeviceInfoEqual(const KelVideoCapturerDeviceInfo *a, const KelVideoCapturerDeviceInfo *b) {
    return KelStringEqual(&a->name, &b->name) && KelStringEqual(&a->manufacturer, &b->manufacturer) &&
           KelStringEqual(&a->id, &b->id);
}

void KelVideoCapturerDeviceInfoSwap(KelVideoCapturerDeviceInfo *a, KelVideoCapturerDeviceInfo *b) {
    KelStringSwap(&a->name, &b->name);
    KelStringSwap(&a->manufacturer, &b->manufacturer);
    KelStringSwap(&a->id, &b->id);
    const KelInt32 p = a->position;
    a->position = b->position;
    b->position = p;
}

KelInt32 KelVideoCapturerDeviceInfoGetPosition(const KelVideoCapturerDeviceInfo *info) { return info->position; }

KelInt32 KelVideoCapturerDeviceInfoSetPosition(KelVideoCapturerDeviceInfo *info, KelInt32 position) {
    info->position = position;
    return position;
}
