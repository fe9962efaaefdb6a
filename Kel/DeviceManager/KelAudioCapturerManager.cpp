#include "Kel/DeviceManager/KelAudioCapturerManager.h"

#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"

namespace {

KelInt logCategory = -1;
KelAudioCapturerManagerInternal internal;
bool internalBuilt = false;

}  // namespace

KelInt KelAudioCapturerManagerTraits_::Category() { return logCategory; }

bool KelAudioCapturerManagerTraits_::Construct(KelAudioCapturer *c, const KelString *name, const KelString *id,
                                               const KelString *manufacturer, KelBool isVirtual,
                                               KelAllocator *allocator) {
    return KelAudioCapturerConstruct(c, name, id, manufacturer, nullptr, isVirtual, false, allocator) != nullptr;
}

void KelAudioCapturerManagerTraits_::Destruct(KelAudioCapturer *c) { KelAudioCapturerDestruct(c); }

bool KelAudioCapturerManagerTraits_::Switch(KelAudioCapturer *v, KelAudioCapturer *r) {
    return KelAudioCapturerSwitchVirtualDevice(v, r);
}

void KelAudioCapturerManagerTraits_::LogSwitchFailure(KelAudioCapturer *, KelAudioCapturer *r) {
    KEL_LOG_WARNING(logCategory, "Failed to switch default capturer to %s (%s)", KelStringGetCStr(&r->name),
                    KelStringGetCStr(&r->id));
}

bool KelAudioCapturerManagerTraits_::GetDeviceList(KelAudioCapturerManagerInternal *list,
                                                   KelVector_KelAudioDeviceInfo *out) {
    return KelAudioPulseListDevices_(KEL_AUDIO_PULSE_SOURCES, list->allocator, out);
}

KelAudioCapturer *KelAudioCapturerManagerTraits_::GetDefaultDevice(KelAudioCapturerManagerInternal *list) {
    char name[256];
    if (!KelAudioPulseGetDefault_(KEL_AUDIO_PULSE_SOURCES, name, sizeof name)) {
        KEL_LOG_WARNING(logCategory, "Unable to get default capturer device ID.");
        return nullptr;
    }
    return KelAudioDeviceListFind(list, name);
}

bool KelAudioCapturerManagerTraits_::StartDetector(KelAudioCapturerManagerInternal *list) {
    return KelAudioPulseWatch_(KEL_AUDIO_PULSE_SOURCES, &list->changePending);
}

void KelAudioCapturerManagerTraits_::StopDetector(KelAudioCapturerManagerInternal *list) {
    KelAudioPulseUnwatch_(KEL_AUDIO_PULSE_SOURCES, &list->changePending);
}

KelBool KelAudioCapturerManagerInitialize(void) {
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelAudioCapturerManager", "Audio Capturer Manager logging");
    }
    if (logCategory == -1 || !KelAudioCapturerInitialize()) {
        return false;
    }
    internalBuilt = KelAudioDeviceListConstruct(&internal);
    if (!internalBuilt) {
        KelAudioCapturerUninitialize();
    }
    return internalBuilt;
}

void KelAudioCapturerManagerUninitialize(void) {
    if (internalBuilt) {
        KelAudioDeviceListDestruct(&internal);
        internalBuilt = false;
    }
    KelAudioCapturerUninitialize();
    logCategory = -1;
}

KelAudioCapturerManager *KelAudioCapturerManagerConstruct(KelAudioCapturerManager *handle) {
    handle->callback = nullptr;
    handle->userData = nullptr;
    handle->shared = nullptr;
    return handle;
}

KelAudioCapturerManager *KelAudioCapturerManagerDestruct(KelAudioCapturerManager *handle) {
    return KelAudioCapturerManagerConstruct(handle);
}

KelBool KelAudioCapturerManagerStart(KelAudioCapturerManager *handle, KelAudioCapturerManagerCallback callback,
                                     void *userData) {
    handle->callback = callback;
    handle->userData = userData;
    return internalBuilt && KelAudioDeviceListStart(&internal, handle);
}

KelBool KelAudioCapturerManagerStartSpecial(KelAudioCapturerManager *handle, KelAudioCapturerManagerCallback callback,
                                            void *userData) {
    return KelAudioCapturerManagerStart(handle, callback, userData);
}

void KelAudioCapturerManagerStop(KelAudioCapturerManager *handle) {
    if (handle->shared != nullptr) {
        KelAudioDeviceListStop(handle->shared, handle);
    }
}

KelBool KelAudioCapturerManagerRescan(void) { return internalBuilt && KelAudioDeviceListRescan(&internal); }

KelUint KelAudioCapturerManagerGetNumOfCapturers(KelAudioCapturerManager *handle) {
    return KelAudioDeviceListCount<KelAudioCapturerManagerTraits_>(handle);
}

KelAudioCapturer *KelAudioCapturerManagerGetCapturerAt(KelAudioCapturerManager *handle, KelUint index) {
    return KelAudioDeviceListAt<KelAudioCapturerManagerTraits_>(handle, index);
}

KelAudioCapturer *KelAudioCapturerManagerGetDefaultDevice(KelAudioCapturerManager *handle) {
    return KelAudioDeviceListDefault<KelAudioCapturerManagerTraits_>(handle);
}

KelAudioCapturer *KelAudioCapturerManagerGetVirtualDevice(KelAudioCapturerManager *handle) {
    return KelAudioDeviceListAt<KelAudioCapturerManagerTraits_>(handle, 0);
}

KelBool KelAudioCapturerManagerIsVoiceProcessingSupported(KelAudioCapturerManager *) { return false; }

KelUint KelAudioCapturerManagerGetScanCount_(void) { return internal.scans.load(); }
