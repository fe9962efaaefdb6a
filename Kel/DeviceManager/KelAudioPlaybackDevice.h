// KelAudioPlaybackDevice: one speaker entry. It owns the playback streams of
// the received sources; when the platform output asks for sound it pulls one
// block from every active stream, adds a playing tone, mixes them with the
// limiting mixer, offers the mix to the mixed-samples callback and hands it
// back to the platform.
//
// Threads and locks: the pull runs on the back end's audio thread and takes
// the device's mutex only through KelAudioDeviceLockUnlessBusy_ (see
// KelAudioDeviceLock.h): while a platform start, stop or move runs it plays
// silence. Lock order: a stream's mutex before its device's, the device's
// before a playout buffer's.
#ifndef KEL_DEVICEMANAGER_KELAUDIOPLAYBACKDEVICE_H
#define KEL_DEVICEMANAGER_KELAUDIOPLAYBACKDEVICE_H

#include <atomic>

#include "Kel/Audio/KelAudioBuffer.h"
#include "Kel/Audio/KelAudioMixer.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelToneGenerator.h"
#include "Kel/DeviceManager/KelAudioDeviceInfo.h"
#include "Kel/DeviceManager/KelAudioPlaybackStream.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

struct KelAudioPlaybackDevice;
using KelAudioPlaybackDeviceMixedCallback = void (*)(KelAudioPlaybackDevice *device, KelPcmFrame *frame,
                                                     void *userData);
using KelAudioPlaybackStreamPtr = KelAudioPlaybackStream *;
KEL_VECTOR_INSTANCE(KelAudioPlaybackStreamPtr);
// The debug records the audio dialog collects: a plain swap of the record
// moves its name string too.
inline void KelAudioBufferDebugInfoSwap(KelAudioBufferDebugInfo *a, KelAudioBufferDebugInfo *b) {
    const KelAudioBufferDebugInfo t = *a;
    *a = *b;
    *b = t;
}
KEL_ELEMENT_TRAITS(KelAudioBufferDebugInfo);
KEL_VECTOR_INSTANCE(KelAudioBufferDebugInfo);

inline constexpr KelUint kelAudioPlaybackMixBuffers = 50;
inline constexpr KelUint kelAudioPlaybackMaxPull = 8192;  // samples, all channels

enum KelAudioPlaybackMode : KelUint {
    KEL_AUDIO_PLAYBACK_MODE_EXCLUSIVE = 0,
    KEL_AUDIO_PLAYBACK_MODE_MIXED = 1,
    KEL_AUDIO_PLAYBACK_MODE_DUCKED = 2,
};

struct KelAudioPlaybackDevice {
    KelString physicalName;
    KelString name;
    KelString id;
    KelString physicalId;
    KelString manufacturer;
    void *userData;
    KelMutex mutex;
    KelAllocator *allocator;
    KelBool running;
    std::atomic<KelInt32> startingOrStopping;
    KelVector_KelAudioPlaybackStreamPtr streams;
    void *platformData;
    KelBool muted;
    KelUint volume;
    KelUint samplingRate;
    KelUint bitsPerSample;
    KelUint numberOfChannels;
    KelInt16 *mixBuffers;  // kelAudioPlaybackMixBuffers x kelAudioPlaybackMaxPull samples
    KelVector_KelAudioPlaybackStreamPtr activeStreams;  // in order of activation
    KelAudioPlaybackDeviceMixedCallback mixedCallback;
    KelUint state;
    KelToneGenerator toneGenerator;
    KelTime lastPullTime;
    KelTime skewStartTime;
    KelUint samplesSinceSkewStart;
    std::atomic<KelUint> measuredSampleRate;
    KelBool isVirtual;
    KelBool builtIn;
    KelBool tooManyLogged;
    KelAudioEnhMixer *mixer;
};

KelBool KelAudioPlaybackDeviceInitialize(void);
void KelAudioPlaybackDeviceUninitialize(void);

KelAudioPlaybackDevice *KelAudioPlaybackDeviceConstruct(KelAudioPlaybackDevice *d, const KelString *name,
                                                        const KelString *id, const KelString *manufacturer,
                                                        void *userData, KelBool isVirtual, KelAllocator *allocator);
void KelAudioPlaybackDeviceDestruct(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceStart(KelAudioPlaybackDevice *d, KelUint samplingRate, KelUint numberOfChannels,
                                    KelUint bitsPerSample, void *userData);
void KelAudioPlaybackDeviceStop(KelAudioPlaybackDevice *d);
KelUint KelAudioPlaybackDeviceGetState(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceIsStarted(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceIsStartingOrStopping(KelAudioPlaybackDevice *d);
// The pull: count samples (frames x channels) of mix; false, out untouched,
// above kelAudioPlaybackMaxPull.
KelBool KelAudioPlaybackDeviceGetSamples(KelAudioPlaybackDevice *d, KelInt16 *out, KelUint count);
void KelAudioPlaybackDeviceRegisterMixedSamplesCallback(KelAudioPlaybackDevice *d,
                                                        KelAudioPlaybackDeviceMixedCallback callback);
KelAudioPlaybackStream *KelAudioPlaybackDeviceAddStream(KelAudioPlaybackDevice *d, void *userData);
KelBool KelAudioPlaybackDeviceRemoveStream(KelAudioPlaybackDevice *d, KelAudioPlaybackStream *s);
void KelAudioPlaybackDeviceRemoveAllStreams(KelAudioPlaybackDevice *d);
KelUint KelAudioPlaybackDeviceNumOfStreams(KelAudioPlaybackDevice *d);
KelAudioPlaybackStream *KelAudioPlaybackDeviceGetStreamAt(KelAudioPlaybackDevice *d, KelUint position);
void KelAudioPlaybackDeviceAddActiveStream(KelAudioPlaybackDevice *d, KelAudioPlaybackStream *s);
KelBool KelAudioPlaybackDeviceGetActiveStreamDebug(KelAudioPlaybackDevice *d, KelVector_KelAudioBufferDebugInfo *out);
KelUint KelAudioPlaybackDeviceGetVolume(KelAudioPlaybackDevice *d);
// Above 500 stores 500.
void KelAudioPlaybackDeviceSetVolume(KelAudioPlaybackDevice *d, KelUint percent);
void KelAudioPlaybackDeviceMute(KelAudioPlaybackDevice *d);
void KelAudioPlaybackDeviceUnmute(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceIsMuted(KelAudioPlaybackDevice *d);
KelUint KelAudioPlaybackDeviceGetSamplingRate(KelAudioPlaybackDevice *d);
KelUint KelAudioPlaybackDeviceGetNumberOfChannel(KelAudioPlaybackDevice *d);
KelUint KelAudioPlaybackDeviceGetBitsPerSample(KelAudioPlaybackDevice *d);
KelUint KelAudioPlaybackDeviceGetMeasuredSampleRate(KelAudioPlaybackDevice *d);
void KelAudioPlaybackDevicePlayTone(KelAudioPlaybackDevice *d, char key, KelUint durationMs);
void KelAudioPlaybackDeviceStartTone(KelAudioPlaybackDevice *d, char key);
void KelAudioPlaybackDeviceStopTone(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceSwitchVirtualDevice(KelAudioPlaybackDevice *v, KelAudioPlaybackDevice *r);
const KelString *KelAudioPlaybackDeviceGetName(KelAudioPlaybackDevice *d);
const KelString *KelAudioPlaybackDeviceGetId(KelAudioPlaybackDevice *d);
const KelString *KelAudioPlaybackDeviceGetPhysicalName(KelAudioPlaybackDevice *d);
const KelString *KelAudioPlaybackDeviceGetPhysicalId(KelAudioPlaybackDevice *d);
const KelString *KelAudioPlaybackDeviceGetManufacturer(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceEqual(KelAudioPlaybackDevice *a, KelAudioPlaybackDevice *b);
KelBool KelAudioPlaybackDeviceIsVirtual(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceIsBuiltIn(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceHasPropertySheet(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceHasDeviceDialog(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceLaunchPropertySheetDialog(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceLaunchDeviceDialog(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceSetRoute(KelAudioPlaybackDevice *d, KelUint route);
KelBool KelAudioPlaybackDeviceSetDefaultRoute(KelAudioPlaybackDevice *d);
void KelAudioPlaybackDeviceRegisterInterruptCallback(KelAudioPlaybackDevice *d, void (*callback)(void *));
KelBool KelAudioPlaybackDeviceIsModeSettable(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceGetMode(KelAudioPlaybackDevice *d, KelAudioPlaybackMode *mode);
KelBool KelAudioPlaybackDeviceSetMode(KelAudioPlaybackDevice *d, KelAudioPlaybackMode mode);

// ---- platform operations (the back end) ----
KelBool KelAudioPlaybackDeviceInitialize_(void);
void KelAudioPlaybackDeviceUninitialize_(void);
KelBool KelAudioPlaybackDeviceConstruct_(KelAudioPlaybackDevice *d);
void KelAudioPlaybackDeviceDestruct_(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceStart_(KelAudioPlaybackDevice *d);
void KelAudioPlaybackDeviceStop_(KelAudioPlaybackDevice *d);
KelBool KelAudioPlaybackDeviceSwitchVirtualDevice_(KelAudioPlaybackDevice *v, KelAudioPlaybackDevice *r);
KelBool KelAudioPlaybackDeviceGetMode_(KelAudioPlaybackDevice *d, KelAudioPlaybackMode *mode);

#endif
