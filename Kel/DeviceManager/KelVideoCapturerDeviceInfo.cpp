#include "Kel/DeviceManager/KelVideoCapturerDeviceInfo.h"

#include "Kel/DeviceManager/KelDeviceInfoStrings.h"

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
    if (!KelDeviceInfoStringsAssign_(info, other)) {
        return nullptr;
    }
    info->position = other->position;
    return info;
}

void KelVideoCapturerDeviceInfoDestruct(KelVideoCapturerDeviceInfo *info) { KelDeviceInfoStringsDestruct_(info); }

KelBool KelVideoCapturerDeviceInfoEqual(const KelVideoCapturerDeviceInfo *a, const KelVideoCapturerDeviceInfo *b) {
    return KelDeviceInfoStringsEqual_(a, b);
}

void KelVideoCapturerDeviceInfoSwap(KelVideoCapturerDeviceInfo *a, KelVideoCapturerDeviceInfo *b) {
    KelDeviceInfoStringsSwap_(a, b);
    const KelInt32 p = a->position;
    a->position = b->position;
    b->position = p;
}

KelInt32 KelVideoCapturerDeviceInfoGetPosition(const KelVideoCapturerDeviceInfo *info) { return info->position; }

KelInt32 KelVideoCapturerDeviceInfoSetPosition(KelVideoCapturerDeviceInfo *info, KelInt32 position) {
    info->position = position;
    return position;
}
