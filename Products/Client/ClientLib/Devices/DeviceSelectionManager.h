// The device selection manager: one current list per device kind (camera,
// microphone, speaker) with its selected device, chosen by the configured
// selection method (0 automatic, 1 kiosk, 2 system default, 3 system default
// with the user's choice), written to the configuration, and the questions
// the logic and the user interface ask about devices. Process-wide state, no
// handle; everything runs on the caller's thread.
//
// Kinds are TalvoClientDeviceType_ (1 speaker, 2 microphone, 3 camera). Every
// index is 0 to 29, or 30 for none. A core device manager handle is a
// KelAudioCapturerManager for microphones, a KelAudioPlaybackManager for
// speakers, a KelVideoCapturerManager for cameras.
//
// Threads: each current list has its own recursive mutex; the microphone list
// is locked before the speaker list, and a database mutex only while current
// lists are held. The three list pointers, the readiness flag and the
// preference are set during the logic's construction and destruction and by
// the user interface before start.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_DEVICESELECTIONMANAGER_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_DEVICESELECTIONMANAGER_H

#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Devices/DeviceDetail.h"

// Why a microphone or speaker was selected (the echo-cancellation and
// gain-control bits each cause gives the selected microphone).
enum TalvoClientDeviceSelectionCause : KelUint32 {
    kSelectionCauseKioskMicrophone = 0,
    kSelectionCauseRecordMicrophone = 1,
    kSelectionCauseUserOsDefaultModeMicrophone = 2,
    kSelectionCauseInitUserOsDefaultMicrophone = 3,
    kSelectionCauseInitOsDefaultMicrophone = 4,
    kSelectionCauseInitFirstMicrophone = 5,
    kSelectionCauseOsDefaultMicrophone = 6,
    kSelectionCauseUserOsDefaultMicrophone = 7,
    kSelectionCauseFirstMicrophone = 8,
    kSelectionCauseAutomaticMicrophone = 9,
    kSelectionCauseUserMicrophone = 10,
    kSelectionCauseUserOsDefaultSpeaker = 11,
    kSelectionCauseOsDefaultSpeaker = 12,
    kSelectionCauseFirstSpeaker = 13,
};

// Lifecycle and settings.
KelBool DeviceSelectionManagerInitialize(KelAllocator *allocator, KelBool full);
KelBool DeviceSelectionManagerUninitialize(KelAllocator *allocator);
// The user interface's start-up and later preference (each above 1 kept as
// 1); starts the start-up phase again. The client API's
// TalvoClientPrivateSetDeviceSelectionPreference forwards here.
void DeviceSelectionManagerSetSelectionPreference(const TalvoClientPrivateDeviceSelectionPreference_ *preference);
KelBool DeviceSelectionManagerUpdateSDKDeviceManagerPtr(KelAllocator *allocator, KelUint32 kind, void *manager);
const char *TalvoClientDeviceSelectionManagerGetVirtualOSDefaultDeviceName(void);

// Device lists.
struct DeviceSelectionListFlags_ {
    KelBool useRecordSelection;
    KelBool initialising;
    KelBool keepPrevious;
    KelBool keepPreviousInOsDefaultMethods;
    KelBool rebuild;
};
KelBool DeviceSelectionManagerSetNewDeviceList(KelAllocator *allocator, const TalvoClientRequestDevices_ *record,
                                               DeviceSelectionListFlags_ flags, void *manager);
KelBool DeviceSelectionManagerIsSameDeviceList(const TalvoClientRequestDevices_ *record);
KelBool DeviceSelectionManagerExactSameToSdkDeviceList(const TalvoClientRequestDevices_ *record);
KelBool DeviceSelectionManagerIsSameDeviceListInConfiguration(KelAllocator *allocator,
                                                             const TalvoClientRequestDevices_ *record);

// Selection.
KelBool DeviceSelectionManagerSetSelectedDevice(KelUint32 kind, KelUint32 index, KelBool inConference);
KelBool DeviceSelectionManagerSelectCurrentOSDefaultAudioDevices(KelBool initialising);
KelUint32 DeviceSelectionManagerSelectCurrentOSDefaultAudioDevice(KelUint32 kind);
KelUint32 DeviceSelectionManagerSelectGivenOSDefaultAudioDevice(KelUint32 kind, const char *name);
KelBool DeviceSelectionManagerInConference(void);
KelBool DeviceSelectionManagerSetAudioSetting(KelBool echoCancellation, KelBool gainControl, KelBool write);

// Queries.
KelUint32 DeviceSelectionManagerGetNumDevices(KelUint32 kind);
// -1 for an invalid kind, -2 without a list.
KelInt32 DeviceSelectionManagerGetSelectedDeviceIndex(KelUint32 kind);
// device: a constructed record receiving a copy.
KelBool DeviceSelectionManagerGetSelectedDeviceDetails(KelUint32 kind, DeviceDetail_ *device, KelUint32 *index);
KelBool DeviceSelectionManagerGetSelectedDeviceName(KelUint32 kind, KelString *name);
KelBool DeviceSelectionManagerGetSelectedDeviceId(KelUint32 kind, KelString *identifier);
// Valid until the list is next rebuilt.
const char *DeviceSelectionManagerGetDeviceNameAtIndex(KelUint32 kind, KelUint32 index);
KelUint32 DeviceSelectionManagerGetDeviceIndexByName(KelUint32 kind, const char *name);
KelBool DeviceSelectionManagerGetAllDeviceDetails(KelUint32 kind, TalvoClientRequestDevices_ *record);
KelBool DeviceSelectionManagerEchoCancellationEnabled(void);
KelBool DeviceSelectionManagerAgcEnabled(void);
KelBool DeviceSelectionManagerIsDeviceNameRecommended(KelUint32 kind, const char *name);
KelBool DeviceSelectionManagerIsEchoCancellationNotRecommended(KelUint32 microphoneIndex, KelUint32 speakerIndex);
KelBool DeviceSelectionManagerIsSameDeviceName(KelUint32 kind, const char *a, const char *b);
KelBool DeviceSelectionManagerIsSameDevice(KelUint32 kind, const char *nameA, const char *idA, const char *nameB,
                                           const char *idB);
// Reads the kind's list without its lock: callers hold it.
KelBool DeviceSelectionHasMultipleDevicesOfThisName(KelUint32 kind, const char *base);
KelBool DeviceSelectionManagerGetKioskDeviceDetail(KelUint32 kind, DeviceDetail_ *device);
KelBool DeviceSelectionManagerGetOsDefaultDeviceDetail(KelUint32 kind, DeviceDetail_ *device);
KelBool DeviceSelectionManagerGetDeviceDetailFromText(const char *text, DeviceDetail_ *device);
KelInt32 TalvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(KelAllocator *allocator,
                                                                                 KelUint32 kind);
KelBool TalvoClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(KelAllocator *allocator,
                                                                               KelUint32 kind, KelString *name);
// A copy of the entry; for "Same as system" the device behind it.
KelBool DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(KelUint32 kind, KelUint32 index,
                                                              DeviceDetail_ *device);

// Learning: updates the database with the set and follows its follow-ups.
KelBool DeviceSelectionManagerUpdateDeviceSetMap(KelUint32 dbKind, KelAllocator *allocator,
                                                 const KelVector_DeviceDetail_ *devices, KelUint32 cameraIndex,
                                                 KelUint32 speakerIndex, KelUint32 microphoneIndex);

// The selection text of a device ("<name>:DevId=<identifier>") and its
// reader.
KelBool GetUserSelectedDeviceDetailFromText(KelUint32 kind, const char *text, DeviceDetail_ *device);

extern KelBool DeviceSelectionDebug;

#endif
