#include "Kel/DeviceManager/KelAudioDeviceInfo.h"

#include "Kel/DeviceManager/KelDeviceInfoStrings.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"

KelAudioDeviceInfo *KelAudioDeviceInfoConstruct(KelAudioDeviceInfo *info, const KelString *name,
                                                const KelString *manufacturer, const KelString *id,
                                                KelAllocator *allocator) {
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
    return info;
}

KelAudioDeviceInfo *KelAudioDeviceInfoConstructCopy(KelAudioDeviceInfo *info, const KelAudioDeviceInfo *other) {
    return KelAudioDeviceInfoConstruct(info, &other->name, &other->manufacturer, &other->id, other->name.allocator);
}

KelAudioDeviceInfo *KelAudioDeviceInfoAssign(KelAudioDeviceInfo *info, const KelAudioDeviceInfo *other) {
    return KelDeviceInfoStringsAssign_(info, other) ? info : nullptr;
}

void KelAudioDeviceInfoDestruct(KelAudioDeviceInfo *info) { KelDeviceInfoStringsDestruct_(info); }

KelBool KelAudioDeviceInfoEqual(const KelAudioDeviceInfo *a, const KelAudioDeviceInfo *b) {
    return KelDeviceInfoStringsEqual_(a, b);
}

void KelAudioDeviceInfoSwap(KelAudioDeviceInfo *a, KelAudioDeviceInfo *b) { KelDeviceInfoStringsSwap_(a, b); }

const char *KelAudioDevicePropertyGetName(const KelAudioDeviceProperty *property) {
    return *property == KEL_AUDIO_DEVICE_PROPERTY_VOICE_PROCESSING ? "Voice Processing" : "Auto Gain Control";
}

bool KelAudioDeviceCheckParameters_(KelInt category, const char *kind, const KelString *name, const KelString *id,
                                    const KelAudioDeviceParameter *parameters, KelSizeT count) {
    bool valid = true;
    for (KelSizeT i = 0; i < count; ++i) {
        if (parameters[i].value == 0) {
            KEL_LOG_ERROR(category, "Failed to start %s %s (%s): Input parameter for \"%s\" has invalid value %u.", kind,
                          KelStringGetCStr(name), KelStringGetCStr(id), parameters[i].name, 0u);
            valid = false;
        }
    }
    return valid;
}
