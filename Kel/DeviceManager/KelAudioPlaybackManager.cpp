/*
 * Connects a shared device-list implementation to playback devices and PulseAudio sinks. The
 * traits functions supply the playback-specific steps: building, destroying and switching devices,
 * listing sinks, finding the default and watching for changes. The public functions work on one
 * process-wide list, while a handle carries just a callback, its user data and a pointer to the
 * list. Initialize has to succeed before Start or Rescan can return true, and Uninitialize ends
 * that period.
 */
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"

#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"

namespace {

KelInt logCategory = -1;
KelAudioPlaybackManagerInternal internal;
// True from a successful list construction until Uninitialize; Start and Rescan test it first, so
// they return false without touching an unbuilt list.
bool internalBuilt = false;

}  // namespace

KelInt KelAudioPlaybackManagerTraits_::Category() { return logCategory; }

bool KelAudioPlaybackManagerTraits_::Construct(KelAudioPlaybackDevice *d, const KelString *name, const KelString *id,
                                               const KelString *manufacturer, KelBool isVirtual,
                                               KelAllocator *allocator) {
    return KelAudioPlaybackDeviceConstruct(d, name, id, manufacturer, nullptr, isVirtual, allocator) != nullptr;
}

// The order matters: stopping comes first so that the platform output is told to end before the
// streams it pulls from are removed, and the device itself goes last.
void KelAudioPlaybackManagerTraits_::Destruct(KelAudioPlaybackDevice *d) {
    KelAudioPlaybackDeviceStop(d);
    KelAudioPlaybackDeviceRemoveAllStreams(d);
    KelAudioPlaybackDeviceDestruct(d);
}

bool KelAudioPlaybackManagerTraits_::Switch(KelAudioPlaybackDevice *v, KelAudioPlaybackDevice *r) {
    return KelAudioPlaybackDeviceSwitchVirtualDevice(v, r);
}

void KelAudioPlaybackManagerTraits_::LogSwitchFailure(KelAudioPlaybackDevice *v, KelAudioPlaybackDevice *r) {
    KEL_LOG_WARNING(logCategory, "Failed to switch default playback device from %s (%s) to %s (%s)",
                    KelStringGetCStr(&v->name), KelStringGetCStr(&v->physicalId), KelStringGetCStr(&r->name),
                    KelStringGetCStr(&r->physicalId));
}

bool KelAudioPlaybackManagerTraits_::GetDeviceList(KelAudioPlaybackManagerInternal *list,
                                                   KelVector_KelAudioDeviceInfo *out) {
    return KelAudioPulseListDevices_(KEL_AUDIO_PULSE_SINKS, list->allocator, out);
}

// The default sink's name serves as the search key in the list; a failed query logs a warning and
// gives null.
KelAudioPlaybackDevice *KelAudioPlaybackManagerTraits_::GetDefaultDevice(KelAudioPlaybackManagerInternal *list) {
    char name[256];
    if (!KelAudioPulseGetDefault_(KEL_AUDIO_PULSE_SINKS, name, sizeof name)) {
        KEL_LOG_WARNING(logCategory, "Unable to get default playback device ID.");
        return nullptr;
    }
    return KelAudioDeviceListFind(list, name);
}

bool KelAudioPlaybackManagerTraits_::StartDetector(KelAudioPlaybackManagerInternal *list) {
    // The watch receives the address of the list's own flag, so the list must outlive the watch,
    // and StopDetector has to pass the same address.
    return KelAudioPulseWatch_(KEL_AUDIO_PULSE_SINKS, &list->changePending);
}

void KelAudioPlaybackManagerTraits_::StopDetector(KelAudioPlaybackManagerInternal *list) {
    KelAudioPulseUnwatch_(KEL_AUDIO_PULSE_SINKS, &list->changePending);
}

// Brings up logging, devices, streams and then the list; a failing step undoes the earlier modules
// in reverse. If the list fails, for example, streams and then devices are uninitialized. The log
// category is kept, so a retry skips registration.
KelBool KelAudioPlaybackManagerInitialize(void) {
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelAudioPlaybackManager", "Audio Playback Manager logging");
    }
    if (logCategory == -1 || !KelAudioPlaybackDeviceInitialize()) {
        return false;
    }
    if (!KelAudioPlaybackStreamInitialize()) {
        KelAudioPlaybackDeviceUninitialize();
        return false;
    }
    internalBuilt = KelAudioDeviceListConstruct(&internal);
    if (!internalBuilt) {
        KelAudioPlaybackStreamUninitialize();
        KelAudioPlaybackDeviceUninitialize();
    }
    return internalBuilt;
}

void KelAudioPlaybackManagerUninitialize(void) {
    if (internalBuilt) {
        // The list goes before the stream and device modules, because destroying its devices calls
        // into both.
        KelAudioDeviceListDestruct(&internal);
        internalBuilt = false;
    }
    KelAudioPlaybackStreamUninitialize();
    KelAudioPlaybackDeviceUninitialize();
    // Back to -1 so that the next Initialize registers the category again.
    logCategory = -1;
}

KelAudioPlaybackManager *KelAudioPlaybackManagerConstruct(KelAudioPlaybackManager *handle) {
    handle->callback = nullptr;
    handle->userData = nullptr;
    handle->shared = nullptr;
    return handle;
}

// Only clears the fields and frees nothing. Stop a started handle first: once shared is null, Stop
// does nothing.
KelAudioPlaybackManager *KelAudioPlaybackManagerDestruct(KelAudioPlaybackManager *handle) {
    return KelAudioPlaybackManagerConstruct(handle);
}

KelBool KelAudioPlaybackManagerStart(KelAudioPlaybackManager *handle, KelAudioPlaybackManagerCallback callback,
                                     void *userData) {
    // Stored before the list sees the handle, so both are in place by the time it can use them;
    // they stay set even if the start fails.
    handle->callback = callback;
    handle->userData = userData;
    return internalBuilt && KelAudioDeviceListStart(&internal, handle);
}

void KelAudioPlaybackManagerStop(KelAudioPlaybackManager *handle) {
    if (handle->shared != nullptr) {
        KelAudioDeviceListStop(handle->shared, handle);
    }
}

KelBool KelAudioPlaybackManagerRescan(void) { return internalBuilt && KelAudioDeviceListRescan(&internal); }

KelUint KelAudioPlaybackManagerGetNumOfPlaybackDevices(KelAudioPlaybackManager *handle) {
    return KelAudioDeviceListCount<KelAudioPlaybackManagerTraits_>(handle);
}

KelAudioPlaybackDevice *KelAudioPlaybackManagerGetPlayerAt(KelAudioPlaybackManager *handle, KelUint index) {
    return KelAudioDeviceListAt<KelAudioPlaybackManagerTraits_>(handle, index);
}

KelAudioPlaybackDevice *KelAudioPlaybackManagerGetDefaultDevice(KelAudioPlaybackManager *handle) {
    return KelAudioDeviceListDefault<KelAudioPlaybackManagerTraits_>(handle);
}

KelAudioPlaybackDevice *KelAudioPlaybackManagerGetVirtualDevice(KelAudioPlaybackManager *handle) {
    // The virtual device is the entry at index 0, so GetPlayerAt with index 0 asks for the same
    // one; the list's ordering must preserve this.
    return KelAudioDeviceListAt<KelAudioPlaybackManagerTraits_>(handle, 0);
}

KelUint KelAudioPlaybackManagerGetScanCount_(void) { return internal.scans.load(); }
