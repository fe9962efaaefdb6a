// The device selection database: which camera, and which microphone and
// speaker, the user chose with which set of attached devices. Two lists of
// learned sets (video, audio), most recently learned first, loaded from and
// written whole to "Video Device Selection DB V01" and "Audio Device
// Selection DB V01" after every change. At most 64 sets are loaded; learning
// cuts the list to its 50 most recent sets once it holds 64.
//
// A set whose entry text would pass 8,096 characters is not stored (WARNING);
// the stored list then keeps that set's previous entry, so stored indexes
// always point at stored devices.
//
// Threads: each list has its own recursive mutex, held for a whole load,
// update or selection. Callers (the selection manager) hold the current
// device lists' mutexes first, never after a database mutex.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_DEVICESELECTIONDB_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_DEVICESELECTIONDB_H

#include "Kel/Os/KelMutex.h"
#include "Products/Client/ClientLib/Devices/DeviceDetail.h"

inline constexpr KelUint32 kDeviceDBMaxSets = 64;
inline constexpr KelUint32 kDeviceDBKeptSets = 50;
inline constexpr KelSizeT kDeviceDBEntryMax = 8096;

struct DeviceSetMapList_ {
    KelUint32 cameraIndex;
    KelUint32 speakerIndex;
    KelUint32 microphoneIndex;
    KelVector_DeviceDetail_ devices;
};

DeviceSetMapList_ *DeviceSetMapListConstructDefault(DeviceSetMapList_ *set, KelAllocator *allocator);
DeviceSetMapList_ *DeviceSetMapListConstructCopy(DeviceSetMapList_ *set, const DeviceSetMapList_ *other);
DeviceSetMapList_ *DeviceSetMapListAssign(DeviceSetMapList_ *set, const DeviceSetMapList_ *other);
void DeviceSetMapListDestruct(DeviceSetMapList_ *set);
void DeviceSetMapListSwap(DeviceSetMapList_ *a, DeviceSetMapList_ *b);
// The devices are equal sets; the indexes are not compared.
KelBool DeviceSetMapListEqual(const DeviceSetMapList_ *a, const DeviceSetMapList_ *b);
template <>
struct KelElementTraits<DeviceSetMapList_> {
    static DeviceSetMapList_ *ConstructCopy(DeviceSetMapList_ *dst, const DeviceSetMapList_ *src) { return DeviceSetMapListConstructCopy(dst, src); }
    static void Destruct(DeviceSetMapList_ *v) { DeviceSetMapListDestruct(v); }
    static DeviceSetMapList_ *Assign(DeviceSetMapList_ *dst, const DeviceSetMapList_ *src) { return DeviceSetMapListAssign(dst, src); }
    static KelBool Equal(const DeviceSetMapList_ *a, const DeviceSetMapList_ *b) { return DeviceSetMapListEqual(a, b); }
    static void Swap(DeviceSetMapList_ *a, DeviceSetMapList_ *b) { DeviceSetMapListSwap(a, b); }
};
KEL_VECTOR_INSTANCE(DeviceSetMapList_);

struct DeviceSelectionList_ {
    KelMutex mutex;
    KelAllocator *allocator;
    KelUint32 kind;  // DeviceDBType_
    KelVector_DeviceSetMapList_ sets;
};

KelBool DeviceSelectionDBInitialize(KelAllocator *allocator);
KelBool DeviceSelectionDBUninitialize(KelAllocator *allocator);

// Learns set with its selection. True when handled (also when ignored or
// already known). A follow-up, when asked, is to be learned next.
struct DeviceSelectionDBFollowUp_ {
    KelBool changed;
    KelBool asked;
    KelUint32 cameraIndex;
    KelUint32 speakerIndex;
    KelUint32 microphoneIndex;
    KelVector_DeviceDetail_ devices;  // constructed by the caller
};
KelBool DeviceSelectionDBUpdateDeviceSetMap(KelAllocator *allocator, KelUint32 kind,
                                            const KelVector_DeviceDetail_ *devices, KelUint32 cameraIndex,
                                            KelUint32 speakerIndex, KelUint32 microphoneIndex,
                                            DeviceSelectionDBFollowUp_ *followUp);

// Position in cameras of the learned camera, or 30; record (constructed)
// receives the learned copy.
KelUint32 DeviceSelectionDBSelectVideoDevice(const KelVector_DeviceDetail_ *cameras, DeviceDetail_ *record);
// True when a learned pair was found; positions in the given set.
KelBool DeviceSelectionDBSelectAudioDevices(const KelVector_DeviceDetail_ *set, KelUint32 *microphoneIndex,
                                            KelUint32 *speakerIndex, DeviceDetail_ *microphone,
                                            DeviceDetail_ *speaker);

// The entry text of one set into out (kDeviceDBEntryMax + 1 bytes).
KelBool DeviceSelectionGetTextFromDeviceSetMap(KelUint32 kind, const DeviceSetMapList_ *set, char *out);
// Reads one stored entry; false when it is refused. oldFormat/unexpectedEnd
// tell whether the stored text needs rewriting.
KelBool DeviceSelectionDBReadEntry(KelUint32 kind, const char *text, KelUint32 position, DeviceSetMapList_ *set,
                                   KelBool *rewrite);

// The loaded list of a kind, or null (for queries and tests; hold its mutex).
DeviceSelectionList_ *DeviceSelectionDBGetList(KelUint32 kind);

// Logs the lists' sets when DeviceSelectionDebug is on.
extern KelBool DeviceSelectionDebug;

#endif
