// The device record the client's device choice works on (identifier, name,
// property bits), the rules by which two names or records denote one device,
// the recommended models, the text form of a device in the configuration,
// and the set operations the selection database and manager share.
//
// Device texts are "<name>:DevId=<identifier>:DevType=<S|M|V>". Names and
// identifiers are written with "%", ",", ";" and ":" percent-encoded, so a
// device text never splits an entry of the selection database; texts without
// escapes read as before.
//
// Threads: the functions here keep no state. The same-name rule reads the
// manager's current list of the kind (DeviceSelectionHasMultipleDevicesOfThisName)
// without its lock; callers hold it.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_DEVICEDETAIL_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_DEVICEDETAIL_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// Property bits.
enum : KelUint32 {
    kDeviceRecommended = 0x01,
    kDeviceSpeaker = 0x02,
    kDeviceMicrophone = 0x04,
    kDeviceEchoCancellation = 0x08,
    kDeviceAutoGain = 0x10,
};

// Index sentinel of every list: no device.
inline constexpr KelUint32 kDeviceIndexNone = 30;
inline constexpr KelUint32 kDeviceListMax = 30;
inline constexpr KelSizeT kDeviceNameMax = 127;
inline constexpr KelSizeT kDeviceIdMax = 256;
// A device text with every character of a longest name and identifier
// escaped, and its terminator.
inline constexpr KelSizeT kDeviceTextSize = 3 * kDeviceNameMax + 3 * kDeviceIdMax + 32;

// The second numbering of kinds: (properties >> 1) & 3.
enum DeviceType_ : KelUint32 {
    kDeviceTypeCamera = 0,
    kDeviceTypeSpeaker = 1,
    kDeviceTypeMicrophone = 2,
    kDeviceTypeInvalid = 3,
};

enum DeviceDBType_ : KelUint32 {
    kDeviceDBVideo = 1,
    kDeviceDBAudio = 2,
};

struct DeviceDetail_ {
    KelString identifier;
    KelString name;
    KelUint32 properties;
};

DeviceDetail_ *DeviceDetailConstructDefault(DeviceDetail_ *d, KelAllocator *allocator);
DeviceDetail_ *DeviceDetailConstruct(DeviceDetail_ *d, const char *identifier, const char *name, KelUint32 properties,
                                     KelAllocator *allocator);
DeviceDetail_ *DeviceDetailConstructCopy(DeviceDetail_ *d, const DeviceDetail_ *other);
DeviceDetail_ *DeviceDetailAssign(DeviceDetail_ *d, const DeviceDetail_ *other);
void DeviceDetailDestruct(DeviceDetail_ *d);
void DeviceDetailSwap(DeviceDetail_ *a, DeviceDetail_ *b);
// Device equality: same kind; by identifier (case-sensitive) when either name
// is generic, else by the same-name rule.
KelBool DeviceDetailEqual(const DeviceDetail_ *p, const DeviceDetail_ *q);
inline DeviceType_ DeviceDetailKind(const DeviceDetail_ *d) { return static_cast<DeviceType_>((d->properties >> 1) & 3); }

template <>
struct KelElementTraits<DeviceDetail_> {
    static DeviceDetail_ *ConstructCopy(DeviceDetail_ *dst, const DeviceDetail_ *src) { return DeviceDetailConstructCopy(dst, src); }
    static void Destruct(DeviceDetail_ *v) { DeviceDetailDestruct(v); }
    static DeviceDetail_ *Assign(DeviceDetail_ *dst, const DeviceDetail_ *src) { return DeviceDetailAssign(dst, src); }
    static KelBool Equal(const DeviceDetail_ *a, const DeviceDetail_ *b) { return DeviceDetailEqual(a, b); }
    static void Swap(DeviceDetail_ *a, DeviceDetail_ *b) { DeviceDetailSwap(a, b); }
};
KEL_VECTOR_INSTANCE(DeviceDetail_);

// Kind names: "speaker", "microphone", "camera", else "<unknown>".
const char *DeviceSelectionTalvoClientDeviceTypeToCStr(KelUint32 kind);
const char *DeviceSelectionDeviceTypeToCStr(KelUint32 kind);
const char *DeviceSelectionDBTypeToCStr(KelUint32 kind);

// Name rules. kind is a TalvoClientDeviceType_.
KelBool DeviceSelectionIsDeviceNameGeneric(const char *name, KelUint32 *position);
// A name with " #1" to " #9"; base: the name without its last three
// characters (at most 127), room for 128 bytes.
KelBool IsdeviceNameWithExternalPrefix(const char *name, char *base);
KelBool DeviceSelectionDBIsSameDeviceName(KelUint32 kind, const char *a, const char *b);
// The same physical device: identifiers equal without regard to case.
KelBool DeviceSelectionIsSameDevice(const DeviceDetail_ *p, const DeviceDetail_ *q);

// Recommended models: the camera table for kind 3, the audio table otherwise.
KelBool DeviceSelectionIsDeviceNameRecommended(KelUint32 kind, const char *name, KelUint32 *position);
KelBool DeviceSelectionIsAudioDeviceRecommendedWithEchoEnabled(const char *name, KelUint32 *position);

// The device text; out holds kDeviceTextSize bytes. False when the name or
// identifier is empty.
KelBool DeviceSelectionGetTextFromDeviceDetail(const DeviceDetail_ *d, char *out);
// Parses a device text into a constructed record; true when name,
// identifier and kind letter were all read.
KelBool DeviceSelectionGetDeviceDetailFromText(const char *text, DeviceDetail_ *d);
// Percent-encodes "%", ",", ";" and ":" of text into out (size bytes); false
// when it does not fit. Decoding turns only those four escapes back.
KelBool DeviceSelectionEncodeText(const char *text, KelSizeT length, char *out, KelSizeT size);
KelBool DeviceSelectionDecodeText(const char *text, KelSizeT length, KelString *out);

// Set operations over lists of records.
KelUint32 DeviceSelectionIsDeviceInList(const KelVector_DeviceDetail_ *list, const DeviceDetail_ *d);
// 0 missing argument, 1 equal, 2 b a proper subset of a, 3 a a proper subset
// of b, 4 neither.
KelUint32 CompareVectorSet(const KelVector_DeviceDetail_ *a, const KelVector_DeviceDetail_ *b);
// out (constructed, emptied first): the longer list (a when equally long),
// then each device of the other not found in it. True when one was added.
KelBool CreateVectorUnionSet(const KelVector_DeviceDetail_ *a, const KelVector_DeviceDetail_ *b,
                             KelVector_DeviceDetail_ *out);
// Position of the best recommended device (table order wins), or 30.
KelUint32 DeviceSelectionGetHighPreferredDevice(const KelVector_DeviceDetail_ *list, KelUint32 kind);
// Moves the speaker or the microphone choice onto one physical device; true
// when both are (now) on the same device.
KelBool FinalizeAudioDeviceSelection(const KelVector_DeviceDetail_ *microphones,
                                     const KelVector_DeviceDetail_ *speakers, KelUint32 *microphoneIndex,
                                     KelUint32 *speakerIndex, DeviceDetail_ *microphone, DeviceDetail_ *speaker);

// The "App" log category.
KelInt DeviceSelectionLogCategory(void);

#endif
