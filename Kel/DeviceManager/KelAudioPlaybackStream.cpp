/*
 * Carries PCM frames from a source to a speaker's pull. PlayAudioFrame drops frames while the
 * stream is stopped or muted, scales the rest by the combined device and stream volume, corrects
 * their energy value, names the stream to the device as active and queues the frame. GetSamples is
 * the other end and drains the same playout buffer. The stream's mutex guards the settings and the
 * whole of a delivery, while the active flag is atomic and is read without it.
 */
#include "Kel/DeviceManager/KelAudioPlaybackStream.h"

#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"

namespace {

KelInt logCategory = -1;

// 20 log10(q / 100) rounded, q = 1 .. 9 percent.
constexpr KelInt shortTable[9] = {-40, -34, -30, -28, -26, -24, -23, -22, -21};
// 20 log10((i + 1) / 10) rounded, indexed by (q - 1) / 10 for q >= 10 percent.
constexpr KelInt longTable[40] = {-20, -14, -10, -8, -6, -4, -3, -2, -1, 0, 1, 2, 2, 3,  4,  4,  5,  5,  6,  6,
                                  6,   7,   7,   8,  8,  8,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12};

}  // namespace

// Works in whole percent, q = v / 100. Device 50 and stream 100 give v = 5000, q = 50 and index 4,
// so -6 dB.
KelInt KelAudioPlaybackStreamGainToDb(KelUint64 v) {
    // Below one percent q would be 0 and q - 1 would wrap round to a huge index, so this range
    // gets a fixed floor.
    if (v < 100) {
        return -60;
    }
    const KelUint64 q = v / 100;
    if (v < 1000) {
        return shortTable[q - 1];
    }
    // Rounds up to the next ten percent: q = 11 to 20 share index 1, and q = 100 gives index 9,
    // which is 0 dB.
    const KelUint64 index = (q - 1) / 10;
    return longTable[index < 40 ? index : 39];
}

KelBool KelAudioPlaybackStreamInitialize(void) {
    // A second call keeps the category already registered; after a failure or an uninitialise the
    // next call registers again.
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelAudioPlaybackStream", "Audio Playback Stream logging");
    }
    return logCategory != -1;
}

void KelAudioPlaybackStreamUninitialize(void) { logCategory = -1; }

// Keeps the device pointer for the stream's whole life, so the device must outlive the stream. On
// failure the parts built so far are undone in reverse order and null is returned, leaving nothing
// to destruct.
KelAudioPlaybackStream *KelAudioPlaybackStreamConstruct(KelAudioPlaybackStream *s, void *userData,
                                                        KelAudioPlaybackDevice *device, KelAllocator *allocator) {
    s->device = device;
    s->userData = userData;
    s->allocator = allocator;
    s->started = false;
    s->muted = false;
    // 100 percent is neutral: the device's volume alone then decides the gain.
    s->volume = 100;
    s->active.store(false);
    if (KelStringConstructDefault(&s->name, allocator) == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        KEL_LOG_ERROR(logCategory, "Mutex construction failed for audio playback stream");
        KelStringDestruct(&s->name);
        return nullptr;
    }
    // The buffer takes its rate, sample width and channel count from the device once, at this
    // point.
    if (KelAudioBufferConstruct(&s->playoutBuffer, KelAudioPlaybackDeviceGetSamplingRate(device),
                                KelAudioPlaybackDeviceGetBitsPerSample(device),
                                KelAudioPlaybackDeviceGetNumberOfChannel(device), allocator) == nullptr) {
        KelMutexDestruct(&s->mutex);
        KelStringDestruct(&s->name);
        return nullptr;
    }
    KEL_LOG_DEBUG(logCategory, "Constructing audio stream for device for device %s.",
                  KelStringGetCStr(KelAudioPlaybackDeviceGetName(device)));
    return s;
}

void KelAudioPlaybackStreamDestruct(KelAudioPlaybackStream *s) {
    // Logged first, while the name still exists. No other call may be using the stream by now,
    // since its mutex is about to go.
    KEL_LOG_DEBUG(logCategory, "Destructing audio Stream %s.", KelStringGetCStr(&s->name));
    KelAudioBufferDestruct(&s->playoutBuffer);
    KelMutexDestruct(&s->mutex);
    KelStringDestruct(&s->name);
}

void KelAudioPlaybackStreamSetName(KelAudioPlaybackStream *s, const char *name) {
    KEL_LOG_DEBUG(logCategory, "Setting audio Stream name to %s.", name);
    KelMutexLocker lock(&s->mutex);
    // The buffer is renamed after a successful assignment alone, so a failed one does not pass on
    // a doubtful name.
    if (KelStringAssignCStr(&s->name, name) != nullptr) {
        KelAudioBufferSetName(&s->playoutBuffer, &s->name);
    }
}

KelBool KelAudioPlaybackStreamPlayAudioFrame(KelAudioPlaybackStream *s, KelAudioFrame *frame) {
    if (!KelAudioFrameIsPcm(frame)) {
        return false;
    }
    // Held to the end of the delivery, so a stop or a volume change waits for the current frame
    // and applies from the next one.
    KelMutexLocker lock(&s->mutex);
    if (!s->started) {
        return true;
    }
    // Tested before any scaling, so a muted frame keeps its samples as they were and does not mark
    // the stream active.
    if (s->muted || KelAudioPlaybackDeviceIsMuted(s->device)) {
        return true;
    }
    // Device volume reaches 500 and the stream's has no bound: 64 bits.
    const KelUint64 v = KelUint64{KelAudioPlaybackDeviceGetVolume(s->device)} * s->volume;
    // This range is exactly q = 100, unity gain, where both the samples and the energy can stay
    // untouched. Device 80 with stream 50 gives v = 4000, so a gain of 40 and -8 dB.
    if (v < 10000 || v > 10099) {
        const KelUint64 q = v / 100;
        KelPcmFrame *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
        // The stream volume is unbounded, so q can exceed a signed 32-bit value: 500 times
        // 4294967295 gives q of about 21 thousand million. It is capped before the narrowing cast.
        const KelInt gain = q > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<KelInt>(q);
        // The samples are changed in place, so the buffer must first belong to this frame alone.
        // The sample pointer is fetched after that step, not before.
        if (pcm != nullptr && KelPcmFrameGetNumberOfSamples(pcm) != 0 && KelDataBufferMakeExclusive(&pcm->samples)) {
            KelInt16 *samples = KelPcmFrameGetSamples(pcm);
            KelVolumeAdjustAmplitude_SSE2_(samples, samples, KelPcmFrameGetNumberOfSamples(pcm), gain);
        }
        // The sum is held at -96 or above: energy -50 at a gain below one percent would be -110
        // and becomes -96.
        const KelInt energy = KelAudioFrameGetEnergy(frame) + KelAudioPlaybackStreamGainToDb(v);
        KelAudioFrameSetEnergy(frame, energy < -96 ? -96 : energy);
    }
    // Repeated for every frame that gets this far, and done before queueing, so a frame the buffer
    // then refuses has still announced the stream.
    KelAudioPlaybackDeviceAddActiveStream(s->device, s);
    const KelBool added = KelAudioBufferAddFrame(&s->playoutBuffer, frame);
    if (!added) {
        KEL_LOG_WARNING(logCategory, "Audio Stream %s overflow. Steam status is %s. Device %s is %s.",
                        KelStringGetCStr(&s->name), s->active.load() ? "active" : "inactive",
                        KelStringGetCStr(KelAudioPlaybackDeviceGetName(s->device)),
                        KelAudioPlaybackDeviceIsStarted(s->device) ? "started" : "stopped");
    }
    return added;
}

// Takes no stream mutex, because the lock order forbids acquiring it once the device's mutex is
// held.
KelBool KelAudioPlaybackStreamGetSamples(KelAudioPlaybackStream *s, KelInt16 *out, KelUint count) {
    return KelAudioBufferGetSamples(&s->playoutBuffer, out, count);
}

void KelAudioPlaybackStreamStart(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    s->started = true;
}
// Frames already queued stay in the playout buffer; a stop just keeps new ones out.
void KelAudioPlaybackStreamStop(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    s->started = false;
}
KelBool KelAudioPlaybackStreamIsStarted(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    return s->started;
}
void KelAudioPlaybackStreamMute(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    s->muted = true;
}
void KelAudioPlaybackStreamUnmute(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    s->muted = false;
}
KelBool KelAudioPlaybackStreamIsMuted(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    return s->muted;
}
// Scaling happens before queueing, so audio already waiting keeps the volume it was queued with.
void KelAudioPlaybackStreamSetVolume(KelAudioPlaybackStream *s, KelUint percent) {
    KelMutexLocker lock(&s->mutex);
    s->volume = percent;
}
KelUint KelAudioPlaybackStreamGetVolume(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    return s->volume;
}
void KelAudioPlaybackStreamSetActiveStatus(KelAudioPlaybackStream *s, KelBool active) {
    KEL_LOG_DEBUG(logCategory, "Setting stream %s to %s", KelStringGetCStr(&s->name), active ? "active" : "inactive");
    s->active.store(active);
}
KelBool KelAudioPlaybackStreamGetActiveStatus(KelAudioPlaybackStream *s) { return s->active.load(); }
KelAudioPlaybackDevice *KelAudioPlaybackStreamGetPlaybackDevice(KelAudioPlaybackStream *s) { return s->device; }
void *KelAudioPlaybackStreamGetUserData(KelAudioPlaybackStream *s) { return s->userData; }
KelTime KelAudioPlaybackStreamGetDelay(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    // Milliseconds to nanoseconds, widened before the multiplication: 20 ms becomes 20000000, and
    // 5000 ms would no longer fit in 32 bits.
    return KelTime{KelAudioBufferGetCurrentSizeInMilliseconds(&s->playoutBuffer)} * 1000000;
}
KelTime KelAudioPlaybackStreamGetJitterBufferDelay(KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&s->mutex);
    return KelTime{KelAudioBufferGetTargetSizeInMilliseconds(&s->playoutBuffer)} * 1000000;
}
const KelAudioBufferDebugInfo *KelAudioPlaybackStreamGetDebugInfo(KelAudioPlaybackStream *s) {
    return KelAudioBufferGetDebugInfo(&s->playoutBuffer);
}
