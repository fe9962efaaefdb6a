#include "Products/Client/ClientLib/Media/AppLocalDevices.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

namespace {

void CopyText(char (&to)[128], const KelString *from) {
    KelStrLCpy(to, from != nullptr ? KelStringGetCStr(from) : "", sizeof to);
}

AppLocalDeviceList_ *ListOf(AppLocalDevices_ *local, KelUint32 kind) {
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA: return &local->cameras;
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE: return &local->microphones;
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER: return &local->speakers;
    default: return nullptr;
    }
}

KelUint32 Capped(KelUint count) { return count < kAppLocalDevicesMax ? static_cast<KelUint32>(count) : kAppLocalDevicesMax; }

}  // namespace

void LogicRefreshLocalDeviceList(AppLocalDevices_ *local, const AppDeviceManagers_ *managers, KelUint32 kind) {
    AppLocalDeviceList_ *list = ListOf(local, kind);
    if (list == nullptr) {
        KEL_LOG_WARNING(AppLogicCategory(), "unknown device type %u!", kind);
        return;
    }
    std::lock_guard<std::mutex> lock(local->localDevicesMutex);
    if (kind == TALVO_CLIENT_DEVICE_TYPE_CAMERA) {
        KelVideoCapturerManager *m = managers->cameras;
        TalvoClientCoreListLock core(m);
        list->count = m != nullptr ? Capped(KelVideoCapturerManagerGetNumOfCapturers(m)) : 0;
        for (KelUint32 i = 0; i < list->count; ++i) {
            KelVideoCapturer *c = KelVideoCapturerManagerGetCapturerAt(m, i);
            if (c != nullptr) {
                CopyText(list->devices[i].name, KelVideoCapturerGetName(c));
                CopyText(list->devices[i].id, KelVideoCapturerGetId(c));
                list->devices[i].physicalName[0] = '\0';
                list->devices[i].flag = KelVideoCapturerIsSuspended(c);
            }
        }
    } else if (kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        KelAudioCapturerManager *m = managers->microphones;
        TalvoClientCoreListLock core(m);
        list->count = m != nullptr ? Capped(KelAudioCapturerManagerGetNumOfCapturers(m)) : 0;
        for (KelUint32 i = 0; i < list->count; ++i) {
            KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(m, i);
            if (c != nullptr) {
                CopyText(list->devices[i].name, KelAudioCapturerGetName(c));
                CopyText(list->devices[i].id, KelAudioCapturerGetId(c));
                CopyText(list->devices[i].physicalName, KelAudioCapturerGetPhysicalName(c));
                KelBool voice = false;
                list->devices[i].flag = KelAudioCapturerHasVoiceProcessing(c, &voice) && voice;
            }
        }
    } else {
        KelAudioPlaybackManager *m = managers->speakers;
        TalvoClientCoreListLock core(m);
        list->count = m != nullptr ? Capped(KelAudioPlaybackManagerGetNumOfPlaybackDevices(m)) : 0;
        for (KelUint32 i = 0; i < list->count; ++i) {
            KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(m, i);
            if (d != nullptr) {
                CopyText(list->devices[i].name, KelAudioPlaybackDeviceGetName(d));
                CopyText(list->devices[i].id, KelAudioPlaybackDeviceGetId(d));
                CopyText(list->devices[i].physicalName, KelAudioPlaybackDeviceGetPhysicalName(d));
                list->devices[i].flag = false;
            }
        }
    }
}

KelBool AppLocalDevicesGet(AppLocalDevices_ *local, KelUint32 kind, AppLocalDeviceList_ *out) {
    const AppLocalDeviceList_ *list = ListOf(local, kind);
    if (list == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(local->localDevicesMutex);
    *out = *list;
    return true;
}

KelBool IsDeviceInDisabledState(AppLocalDevices_ *local, const char *name) {
    if (name == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(local->localDevicesMutex);
    for (KelUint32 i = 0; i < local->cameras.count; ++i) {
        if (KelStrCaseCmp(local->cameras.devices[i].name, name) == 0) {
            return local->cameras.devices[i].flag;
        }
    }
    return false;
}

namespace {

// The first entry of the list that is the same device as name; null when none is.
const AppLocalDevice_ *LocalSameDevice(const AppLocalDeviceList_ &list, KelUint32 kind, const char *name) {
    const KelUint32 n = list.count < kAppLocalDevicesMax ? list.count : kAppLocalDevicesMax;
    for (KelUint32 i = 0; i < n; ++i) {
        if (DeviceSelectionManagerIsSameDeviceName(kind, list.devices[i].name, name)) {
            return &list.devices[i];
        }
    }
    return nullptr;
}

}  // namespace

KelBool TalvoClientIsVoiceProcessingSupported(AppLocalDevices_ *local, const char *name) {
    if (name == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(local->localDevicesMutex);
    const AppLocalDevice_ *d = LocalSameDevice(local->microphones, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, name);
    return d != nullptr && d->flag;
}

KelBool TalvoClientGetPhysicalDeviceName(AppLocalDevices_ *local, KelUint32 kind, const char *name,
                                         char physicalName[128]) {
    if (name == nullptr || physicalName == nullptr ||
        (kind != TALVO_CLIENT_DEVICE_TYPE_SPEAKER && kind != TALVO_CLIENT_DEVICE_TYPE_MICROPHONE)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(local->localDevicesMutex);
    const AppLocalDevice_ *d = LocalSameDevice(
        kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER ? local->speakers : local->microphones, kind, name);
    if (d == nullptr) {
        return false;
    }
    KelStrLCpy(physicalName, d->physicalName, 128);
    return true;
}
