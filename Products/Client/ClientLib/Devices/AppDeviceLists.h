// The logic's side of the device lists: filling list records from the core
// device managers, auditing the selection manager's lists against them,
// bringing all three in line at construction, upgrading lists stored in an
// old text format, and re-evaluating echo cancellation for the selected pair.
//
// The application logic owns the core managers and hands them over in an
// AppDeviceManagers_ record (a null manager: that kind has no devices).
//
// Threads: called during the logic's construction and on its event thread;
// the selection manager locks its own lists.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_APPDEVICELISTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_APPDEVICELISTS_H

#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/KelVideoCapturerManager.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Devices/DeviceDetail.h"

struct AppDeviceManagers_ {
    KelVideoCapturerManager *cameras;
    KelAudioCapturerManager *microphones;
    KelAudioPlaybackManager *speakers;
};

// The library's managers, for requests that read devices: set by the
// library's device services at the logic's construction (before any request
// can come) and cleared at its destruction; null without them.
void AppDeviceManagersSetCurrent(const AppDeviceManagers_ *managers);
const AppDeviceManagers_ *AppDeviceManagersGetCurrent(void);

// The kind's manager as the selection manager keeps it, or null.
void *AppDeviceManagersOf(const AppDeviceManagers_ *managers, KelUint32 kind);

// Clears the record but its kind, takes the selection manager's selected
// index and fills the devices of the kind's manager (suspended cameras left
// out; kind and recommended bits set).
void GetDevicesFromManager(const AppDeviceManagers_ *managers, TalvoClientRequestDevices_ *record);
// Index of the first device that is the same device by name, or 30.
KelUint32 GetDeviceIndexDevicesList(KelUint32 kind, const char *name, const TalvoClientRequestDevices_ *record);
// Index in the record of the selection manager's selected device, or 30.
KelUint32 GetCurrentSelectedDeviceInSDKDeviceList(const TalvoClientRequestDevices_ *record);

// True when the selection manager's list of the kind holds the manager's
// devices (re-indexed into the manager's order when needed).
KelBool LogicAuditDeviceList(const AppDeviceManagers_ *managers, KelAllocator *allocator, KelUint32 kind,
                             TalvoClientRequestDevices_ *record);
// True when the stored selection is among the manager's devices; the
// record's selected index is then its position.
KelBool LogicIsCurrentSelectedDeviceInDeviceList(const AppDeviceManagers_ *managers, KelUint32 kind,
                                                 TalvoClientRequestDevices_ *record);
// Brings the camera, microphone and speaker lists in line with the managers
// (the logic's construction); re-evaluates echo cancellation when the audio
// pair changed. inCall: a conference is running (the audio setting is then
// learned).
void UpdateDeviceSelectionManager(const AppDeviceManagers_ *managers, KelAllocator *allocator, KelBool inCall);
// Re-evaluates echo cancellation for the selected microphone and speaker.
void LogicUpdateEchoCancellationSetting(KelBool force, KelBool inCall);

KelBool IsCurrentDeviceListInOldFormat(KelAllocator *allocator, KelUint32 kind, KelBool *old);
KelBool CorrectCurrentDeviceListFormat(const AppDeviceManagers_ *managers, KelAllocator *allocator, KelUint32 kind);
// Upgrades stored device lists kept in an older text format (once at start).
void AppLogicValidateDeviceList(const AppDeviceManagers_ *managers, KelAllocator *allocator);

#endif
