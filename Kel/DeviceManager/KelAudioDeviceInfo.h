// One device a scan found: its display name, manufacturer and unique id,
// and the switchable device properties a microphone may carry.
#ifndef KEL_DEVICEMANAGER_KELAUDIODEVICEINFO_H
#define KEL_DEVICEMANAGER_KELAUDIODEVICEINFO_H

#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

struct KelAudioDeviceInfo {
    KelString name;
    KelString manufacturer;
    KelString id;
};

// Copies the three strings in that order; null, with nothing left built,
// when one fails.
KelAudioDeviceInfo *KelAudioDeviceInfoConstruct(KelAudioDeviceInfo *info, const KelString *name,
                                                const KelString *manufacturer, const KelString *id,
                                                KelAllocator *allocator);
KelAudioDeviceInfo *KelAudioDeviceInfoConstructCopy(KelAudioDeviceInfo *info, const KelAudioDeviceInfo *other);
// Stops at the first string that cannot be copied (null).
KelAudioDeviceInfo *KelAudioDeviceInfoAssign(KelAudioDeviceInfo *info, const KelAudioDeviceInfo *other);
void KelAudioDeviceInfoDestruct(KelAudioDeviceInfo *info);
KelBool KelAudioDeviceInfoEqual(const KelAudioDeviceInfo *a, const KelAudioDeviceInfo *b);
void KelAudioDeviceInfoSwap(KelAudioDeviceInfo *a, KelAudioDeviceInfo *b);
KEL_ELEMENT_TRAITS(KelAudioDeviceInfo);
KEL_VECTOR_INSTANCE(KelAudioDeviceInfo);

enum KelAudioDeviceProperty : KelUint {
    KEL_AUDIO_DEVICE_PROPERTY_VOICE_PROCESSING = 0,
    KEL_AUDIO_DEVICE_PROPERTY_AUTO_GAIN = 1,
};
// The state every audio device object moves through.
enum : KelUint {
    KEL_AUDIO_DEVICE_STATE_STARTED = 0,
    KEL_AUDIO_DEVICE_STATE_STOPPING = 1,
    KEL_AUDIO_DEVICE_STATE_STOPPED = 2,
};

// A start's format parameter, named as its error line names it.
struct KelAudioDeviceParameter {
    const char *name;
    KelUint value;
};
// Logs "Failed to start <kind> <name> (<id>): Input parameter for "<p>" has
// invalid value 0." for each zero parameter, in order; true when none is 0.
bool KelAudioDeviceCheckParameters_(KelInt category, const char *kind, const KelString *name, const KelString *id,
                                    const KelAudioDeviceParameter *parameters, KelSizeT count);

// "Voice Processing" or "Auto Gain Control".
const char *KelAudioDevicePropertyGetName(const KelAudioDeviceProperty *property);

#endif
