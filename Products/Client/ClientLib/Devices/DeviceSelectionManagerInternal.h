// The manager's state, shared by its operations (DeviceSelectionManager.cpp)
// and its selection rules (DeviceSelectionRules.cpp). Not for other modules.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_DEVICESELECTIONMANAGERINTERNAL_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_DEVICESELECTIONMANAGERINTERNAL_H

#include <atomic>

#include "Kel/Os/KelMutex.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"

struct CurrentDeviceList_ {
    KelMutex mutex;
    KelAllocator *allocator;
    KelUint32 kind;
    std::atomic<KelUint32> selected;  // read without the lock by GetSelectedDeviceIndex
    KelVector_DeviceDetail_ devices;
    void *manager;  // the core device manager of the kind, or null
};

struct DeviceSelectionPreference_ {
    KelBool set;
    KelInt32 startup;
    KelInt32 later;
    KelBool startupOver;
};

extern std::atomic<CurrentDeviceList_ *> CurrentCameraList;
extern std::atomic<CurrentDeviceList_ *> CurrentMicrophoneList;
extern std::atomic<CurrentDeviceList_ *> CurrentSpeakerList;
extern std::atomic<KelBool> DeviceSelectionManagerInit;
extern DeviceSelectionPreference_ DeviceSelectionManagerSelectionPreference;

enum : KelUint32 {
    kSelectionMethodAutomatic = 0,
    kSelectionMethodKiosk = 1,
    kSelectionMethodOsDefault = 2,
    kSelectionMethodOsDefaultWithChoice = 3,
};

inline constexpr const char *kVirtualOsDefaultName = "Same as system";

KelInt DeviceSelectionManagerLog(void);
const char *KindName(KelUint32 kind);
CurrentDeviceList_ *CurrentListOf(KelUint32 kind);
CurrentDeviceList_ *CurrentListGetOrCreate(KelAllocator *allocator, KelUint32 kind, void *manager);
KelUint32 SelectionMethod(void);
KelUint32 ListSize(const CurrentDeviceList_ *list);
DeviceDetail_ *ListAt(CurrentDeviceList_ *list, KelUint32 index);
// The selected entry, or null when nothing valid is selected.
DeviceDetail_ *SelectedEntry(CurrentDeviceList_ *list);
const char *Str(const KelString *s);

// Configuration keys of a kind.
const char *GetSelectedKey(KelUint32 kind);
KelBool SetSelectedKey(KelUint32 kind, const char *text);
// The selection text of an entry into out (1,025 bytes); "" for null.
void SelectionText(const DeviceDetail_ *d, char *out);
void WriteSelectionKey(CurrentDeviceList_ *list);
void DeviceSelectionStoreDeviceList(CurrentDeviceList_ *list);
void DeviceSelectionCurrentDeviceListDump(CurrentDeviceList_ *list);

// The rules.
void SelectAecAndAgcForAudioDevice(KelUint32 cause, KelUint32 carriedBits);
KelUint32 SelectUserSelectedOsDefaultDevice(KelUint32 kind, KelBool initialising);
KelUint32 SelectOSDefaultDevice(KelUint32 kind, KelBool initialising);
KelUint32 SelectFirstDeviceInList(KelUint32 kind, KelBool initialising);
KelBool SelectOSDefaultAudioDevices(KelBool initialising);
KelBool DeviceSelectionWriteAudioDeviceSelection(void);
// The union of the speaker and microphone lists with the selected
// positions in it; callers hold both lists.
KelBool DeviceSelectionCreateCurrentAudioDeviceList(KelVector_DeviceDetail_ *set, KelUint32 *microphone,
                                                    KelUint32 *speaker);

#endif
