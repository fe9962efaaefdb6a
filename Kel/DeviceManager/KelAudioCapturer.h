// KelAudioCapturer: one microphone entry as the core sees it. The platform
// back end pushes blocks of device samples of any length into it
// (KelAudioCapturerAddSamples) on its audio thread; the capturer re-frames
// them into packets of one packet interval, applies mute, software volume
// and a playing tone, measures each packet's level and hands every packet as
// a KelAudioFrame to the sample callback, on that same thread.
//
// Threads and locks: application threads construct, start, stop and
// configure under the capturer's recursive mutex; the start holds it across
// the platform start. The delivery runs on the audio thread and takes the
// mutex only to read the two callbacks, and only when no platform start,
// stop or move is under way (starting-or-stopping count above 0): the back
// end's audio thread holds its own lock while it delivers, and a start holds
// the capturer's mutex while it takes that lock, so the delivery must never
// block on the mutex then. The packet ring and the timing fields belong to
// the audio thread.
#ifndef KEL_DEVICEMANAGER_KELAUDIOCAPTURER_H
#define KEL_DEVICEMANAGER_KELAUDIOCAPTURER_H

#include <atomic>

#include "Kel/Audio/KelAudioBuffer.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelToneGenerator.h"
#include "Kel/DeviceManager/KelAudioDeviceInfo.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelString.h"

struct KelAudioCapturer;
using KelAudioCapturerCallback = void (*)(KelAudioCapturer *capturer, KelAudioFrame *frame, void *userData);

inline constexpr KelUint kelAudioCapturerRingSize = 4;

struct KelAudioCapturer {
    KelMutex mutex;
    KelAllocator *allocator;
    KelString physicalName;
    KelString name;
    KelString id;
    KelString physicalId;
    KelString manufacturer;
    KelBool running;
    std::atomic<KelInt32> startingOrStopping;
    KelAudioCapturerCallback preprocessCallback;
    KelAudioCapturerCallback sampleCallback;
    void *userData;
    KelUint packetInterval;
    void *platformData;
    KelUint volume;
    KelBool muted;
    KelUint actualSamplingRate;
    KelUint actualNumberOfChannels;
    KelUint samplingRate;
    KelUint bitsPerSample;
    KelUint numberOfChannels;
    KelUint ringSize;
    KelUint ringIndex;
    KelPcmFrame *ring;  // ringSize frames while running
    KelInt16 *toneScratch;  // one packet, while running
    KelUint bytesPerPacket;
    KelUint samplesPerPacket;
    KelUint state;
    KelTime elapsedTime;
    KelToneGenerator toneGenerator;
    KelAudioBuffer audioBuffer;
    KelBool audioBufferBuilt;
    KelTime lastDeliveryTime;
    KelTime skewStartTime;
    KelUint samplesInWindow;
    std::atomic<KelUint> measuredSampleRate;
    KelBool isVirtual;
    KelBool propertyValues[2];  // indexed by KelAudioDeviceProperty: what the next start applies
    KelBool voiceProcessing;
    KelBool builtIn;
};

// Module pair, run by the capturer manager's module initialisation.
KelBool KelAudioCapturerInitialize(void);
void KelAudioCapturerUninitialize(void);
KelInt KelAudioCapturerGetLogCategory(void);

// For a virtual entry name, id and manufacturer become "Same as system", "0"
// and "Default OS device"; the given name and id stay the physical ones.
KelAudioCapturer *KelAudioCapturerConstruct(KelAudioCapturer *c, const KelString *name, const KelString *id,
                                            const KelString *manufacturer, void *userData, KelBool isVirtual,
                                            KelBool voiceProcessing, KelAllocator *allocator);
void KelAudioCapturerDestruct(KelAudioCapturer *c);
// A stopped capturer with the other's identity, settings, format, state and
// callbacks, and its own lock, tone generator and device data; null when the
// other is running. Assign copies the same onto c (keeping c's device data);
// null when either is running.
KelAudioCapturer *KelAudioCapturerConstructCopy(KelAudioCapturer *c, KelAudioCapturer *other);
KelAudioCapturer *KelAudioCapturerAssign(KelAudioCapturer *c, KelAudioCapturer *other);
KelBool KelAudioCapturerEqual(KelAudioCapturer *a, KelAudioCapturer *b);

// A zero rate, channel count, width or interval is refused; a start while a
// stop runs waits for it; a start of a started capturer changes nothing.
KelBool KelAudioCapturerStart(KelAudioCapturer *c, KelAudioCapturerCallback callback, KelUint samplingRate,
                              KelUint numberOfChannels, KelUint bitsPerSample, KelUint packetInterval,
                              void *userData);
void KelAudioCapturerStop(KelAudioCapturer *c);
// The back end's delivery of n samples (all channels) at the actual rate and
// channels. False when the samples or a packet cannot be handled; the rest
// of the delivery is then dropped.
KelBool KelAudioCapturerAddSamples(KelAudioCapturer *c, const KelInt16 *samples, KelUint n, KelTime timeStamp);

void KelAudioCapturerRegisterPreprocessCallback(KelAudioCapturer *c, KelAudioCapturerCallback callback);
KelBool KelAudioCapturerIsStarted(KelAudioCapturer *c);
KelUint KelAudioCapturerGetState(KelAudioCapturer *c);
void KelAudioCapturerSetState(KelAudioCapturer *c, KelUint state);
KelBool KelAudioCapturerIsStartingOrStopping(KelAudioCapturer *c);
const KelString *KelAudioCapturerGetName(KelAudioCapturer *c);
const KelString *KelAudioCapturerGetPhysicalName(KelAudioCapturer *c);
const KelString *KelAudioCapturerGetManufacturer(KelAudioCapturer *c);
const KelString *KelAudioCapturerGetId(KelAudioCapturer *c);
const KelString *KelAudioCapturerGetPhysicalId(KelAudioCapturer *c);
KelBool KelAudioCapturerIsVirtual(KelAudioCapturer *c);
KelBool KelAudioCapturerIsBuiltIn(KelAudioCapturer *c);
void KelAudioCapturerSetUserData(KelAudioCapturer *c, void *userData);
void *KelAudioCapturerGetUserData(KelAudioCapturer *c);
KelUint KelAudioCapturerGetPacketInterval(KelAudioCapturer *c);
KelUint KelAudioCapturerGetSamplingRate(KelAudioCapturer *c);
KelUint KelAudioCapturerGetBitsPerSample(KelAudioCapturer *c);
KelUint KelAudioCapturerGetNumberOfChannels(KelAudioCapturer *c);
KelUint KelAudioCapturerGetMeasuredSampleRate(KelAudioCapturer *c);
KelUint KelAudioCapturerGetVolume(KelAudioCapturer *c);
// Above 100 stores 100.
void KelAudioCapturerSetVolume(KelAudioCapturer *c, KelUint percent);
void KelAudioCapturerMute(KelAudioCapturer *c);
void KelAudioCapturerUnmute(KelAudioCapturer *c);
KelBool KelAudioCapturerIsMuted(KelAudioCapturer *c);
void KelAudioCapturerPlayTone(KelAudioCapturer *c, char key, KelUint durationMs);
void KelAudioCapturerStartTone(KelAudioCapturer *c, char key);
void KelAudioCapturerStopTone(KelAudioCapturer *c);

// The device's input volume on the server.
KelBool KelAudioCapturerHasMasterVolume(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerIsMasterVolumeSettable(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerGetMasterVolume(KelAudioCapturer *c, KelUint *percent);
KelBool KelAudioCapturerSetMasterVolume(KelAudioCapturer *c, KelUint percent);

KelBool KelAudioCapturerHasVoiceProcessing(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerIsVoiceProcessingSettable(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerHasAutoGain(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerIsAutoGainSettable(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerGetVoiceProcessing(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerSetVoiceProcessing(KelAudioCapturer *c, KelBool value);
KelBool KelAudioCapturerGetAutoGain(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerSetAutoGain(KelAudioCapturer *c, KelBool value);

// The manager's virtual entry follows the real capturer r. On failure the
// entry stays a valid stopped capturer.
KelBool KelAudioCapturerSwitchVirtualDevice(KelAudioCapturer *v, KelAudioCapturer *r);

KelBool KelAudioCapturerHasPropertySheet(KelAudioCapturer *c);
KelBool KelAudioCapturerHasDeviceDialog(KelAudioCapturer *c);
KelBool KelAudioCapturerLaunchPropertySheet(KelAudioCapturer *c);
KelBool KelAudioCapturerLaunchPropertySheetDialog(KelAudioCapturer *c);
KelBool KelAudioCapturerLaunchDeviceDialog(KelAudioCapturer *c);
void KelAudioCapturerRegisterInterruptCallback(KelAudioCapturer *c, void (*callback)(void *));
void KelAudioCapturerSetMixerSample(KelAudioCapturer *c);

// The rebuild of a virtual entry in place, for back ends that cannot move a
// running input: destroys v and constructs it again on r, restarting it when
// it ran.
KelBool KelAudioCapturerRebuildVirtual_(KelAudioCapturer *v, KelAudioCapturer *r);

// ---- platform operations (the back end) ----
KelBool KelAudioCapturerInitialize_(void);
void KelAudioCapturerUninitialize_(void);
KelBool KelAudioCapturerConstruct_(KelAudioCapturer *c);
void KelAudioCapturerDestruct_(KelAudioCapturer *c);
// Device data for a copy (fresh, unopened) or an assignment (c keeps its own).
KelBool KelAudioCapturerConstructCopy_(KelAudioCapturer *c, const KelAudioCapturer *other);
KelBool KelAudioCapturerAssign_(KelAudioCapturer *c, const KelAudioCapturer *other);
KelBool KelAudioCapturerStart_(KelAudioCapturer *c);
void KelAudioCapturerStop_(KelAudioCapturer *c);
KelBool KelAudioCapturerSwitchVirtualDevice_(KelAudioCapturer *v, KelAudioCapturer *r);
KelBool KelAudioCapturerHasVoiceProcessing_(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerIsVoiceProcessingSettable_(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerSetVoiceProcessing_(KelAudioCapturer *c, KelBool value);
KelBool KelAudioCapturerGetVoiceProcessing_(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerHasAutoGain_(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerIsAutoGainSettable_(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerSetAutoGain_(KelAudioCapturer *c, KelBool value);
KelBool KelAudioCapturerGetAutoGain_(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerHasMasterVolume_(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerIsMasterVolumeSettable_(KelAudioCapturer *c, KelBool *out);
KelBool KelAudioCapturerGetMasterVolume_(KelAudioCapturer *c, KelUint *percent);
KelBool KelAudioCapturerSetMasterVolume_(KelAudioCapturer *c, KelUint percent);
// The sound server converts and frames what it delivers: a back end has no
// format or packet interval of its own to change (false, nothing done).
KelBool KelAudioCapturerChangeConfiguration_(KelAudioCapturer *c, const KelMediaFormat *format);
KelBool KelAudioCapturerSetPacketInterval_(KelAudioCapturer *c, KelUint milliseconds);

#endif
