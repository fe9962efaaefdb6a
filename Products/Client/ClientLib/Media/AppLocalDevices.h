// The logic's copies of the core device lists that requests read without
// touching the managers: per camera its name, identifier and whether it is
// suspended; per microphone its name, identifier, the real device behind it
// and whether it offers voice processing; per speaker its name, identifier
// and the real device behind it. At most 30 of each; texts cut to 127
// characters, a missing text empty.
//
// Threads: written by the logic's construction and its event thread, read by
// request calls on the user interface's thread, all under the copies' mutex.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPLOCALDEVICES_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPLOCALDEVICES_H

#include <mutex>

#include "Products/Client/ClientLib/Devices/AppDeviceLists.h"

inline constexpr KelUint32 kAppLocalDevicesMax = 30;

struct AppLocalDevice_ {
    char name[128];
    char id[128];
    char physicalName[128];  // microphones and speakers
    KelBool flag;            // cameras: suspended; microphones: voice processing
};

struct AppLocalDeviceList_ {
    KelUint32 count;
    AppLocalDevice_ devices[kAppLocalDevicesMax];
};

struct AppLocalDevices_ {
    std::mutex localDevicesMutex;
    AppLocalDeviceList_ cameras{};
    AppLocalDeviceList_ microphones{};
    AppLocalDeviceList_ speakers{};
};

// Refreshes the copy of one kind (TalvoClientDeviceType_) from its manager
// (none: an empty copy). An entry the manager does not return keeps what it
// held; another kind is refused with a WARNING.
void LogicRefreshLocalDeviceList(AppLocalDevices_ *local, const AppDeviceManagers_ *managers, KelUint32 kind);
// A copy of one kind's list; false for another kind.
KelBool AppLocalDevicesGet(AppLocalDevices_ *local, KelUint32 kind, AppLocalDeviceList_ *out);
// Whether the copy marks the named camera (compared without regard to case)
// as suspended; false when it is not there.
KelBool IsDeviceInDisabledState(AppLocalDevices_ *local, const char *name);
// Whether the first microphone of the copy that is the same device as name
// offers voice processing; false when none is.
KelBool TalvoClientIsVoiceProcessingSupported(AppLocalDevices_ *local, const char *name);
// The real device behind the first speaker (kind 1) or microphone (kind 2)
// of the copy that is the same device as name, into physicalName; false
// (physicalName untouched) when none is, and for other kinds.
KelBool TalvoClientGetPhysicalDeviceName(AppLocalDevices_ *local, KelUint32 kind, const char *name,
                                         char physicalName[128]);

#endif
