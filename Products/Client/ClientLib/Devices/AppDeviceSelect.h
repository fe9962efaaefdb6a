// The device-selection manager's choice mapped onto the core managers'
// devices: the selection manager counts positions in its own list, the core
// managers in theirs, so a choice is found again by the same-device rule
// (name and identifier). Also the user interface's camera list with each
// camera's state.
//
// Threads: on the logic's event thread or a request call; the core lists
// are read under their mutexes, the selection manager locks its own.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_APPDEVICESELECT_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_APPDEVICESELECT_H

#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Devices/AppDeviceLists.h"

// The result of OnGuiGetDevicesWithState for a list other than cameras.
inline constexpr KelUint32 kAppGetDevicesWrongType = 0x400000;

// The core index of the kind's device the selection manager has chosen, 30
// for none. A selection manager's list that no longer matches the core's is
// handed the core's first (keeping the choice where it is still there).
KelUint32 LogicSelectDevice(const AppDeviceManagers_ *managers, KelAllocator *allocator, KelUint32 kind);
// The core index of the first of the kind's first 30 devices that is the
// same device as name and identifier; 30 when none, or when that camera is
// suspended.
KelUint32 GetSDKDeviceIndexByDeviceNameAndId(const AppDeviceManagers_ *managers, KelUint32 kind, const char *name,
                                             const char *identifier);
// Fills the record with the selection manager's cameras (enabled) and then
// the suspended ones (not enabled), 30 at most, and the chosen camera's
// index (-1 for none). 0, or kAppGetDevicesWrongType (the record untouched)
// when the record does not ask for cameras.
KelUint32 OnGuiGetDevicesWithState(const AppDeviceManagers_ *managers, TalvoClientPrivateRequestGetDevices_ *record);

#endif
