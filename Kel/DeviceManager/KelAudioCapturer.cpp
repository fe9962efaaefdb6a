/*
 * Turns the chunks of 16-bit samples that a platform back end delivers into packets of fixed
 * length and hands them to a client callback. Start checks the format, builds a ring of reusable
 * frames and an audio buffer, then starts the back end; AddSamples fills the buffer, cuts packets
 * from it and passes each through ProcessPacket; Stop ends the back end before it frees the ring
 * and buffer. Functions whose names end in an underscore are mostly the platform's half. The mutex
 * guards settings, state and callbacks, while packets are processed outside it. Copying, assigning
 * and rebuilding a virtual entry work on the same object.
 */
#include "Kel/DeviceManager/KelAudioCapturer.h"

#include <functional>

#include <cstring>

#include "Kel/Audio/KelAudioMixer.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/DeviceManager/KelAudioDeviceLock.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelThread.h"

namespace {

KelInt logCategory = -1;

const char *Text(const KelString *s) { return KelStringGetCStr(s); }

// Destroys the ring frames [0, built) and the ring.
void FreeRing(KelAudioCapturer *c, KelUint built) {
    // Freed ahead of the null check on the ring, so a start that got the scratch memory but no
    // ring still returns it. Both deallocations pass a size computed from the fields, so
    // bytesPerPacket and ringSize must keep the values used for the allocation until this has run.
    if (c->toneScratch != nullptr) {
        KelAllocatorDeallocate(c->allocator, c->toneScratch, c->bytesPerPacket);
        c->toneScratch = nullptr;
    }
    if (c->ring == nullptr) {
        return;
    }
    for (KelUint i = 0; i < built; ++i) {
        KelPcmFrameDestruct(&c->ring[i]);
    }
    KelAllocatorDeallocate(c->allocator, c->ring, sizeof(KelPcmFrame) * c->ringSize);
    c->ring = nullptr;
}

// Builds ringSize frames of one packet each; the number built.
KelUint BuildRing(KelAudioCapturer *c) {
    // Counts complete frames only. A frame whose data buffer fails is destructed here and left out
    // of the count, so FreeRing can destruct exactly [0, built) without touching raw memory.
    KelUint built = 0;
    for (; built < c->ringSize; ++built) {
        KelPcmFrame *frame = &c->ring[built];
        if (KelPcmFrameConstruct(frame, c->bitsPerSample, c->samplingRate, c->numberOfChannels, c->allocator) ==
            nullptr) {
            KEL_LOG_ERROR(logCategory, "Failed to start audio capturer %s (%s): Failed to construct PCM frame.",
                          Text(&c->name), Text(&c->id));
            break;
        }
        KelDataBuffer buffer;
        if (KelDataBufferConstruct(&buffer, c->bytesPerPacket, c->allocator) == nullptr) {
            KEL_LOG_ERROR(logCategory,
                          "Failed to start audio capturer %s (%s): Failed to construct PCM frame data buffer.",
                          Text(&c->name), Text(&c->id));
            KelPcmFrameDestruct(frame);
            break;
        }
        // The length is set before the samples are attached, so the frame takes a full packet that
        // AddSamples can later write into through KelPcmFrameGetSamples. The local buffer is
        // destructed at once, so the frame has to hold the data by itself.
        KelDataBufferSetLength(&buffer, c->bytesPerPacket);
        KelPcmFrameSetSamplesFromDataBuffer(frame, c->samplesPerPacket, &buffer);
        KelDataBufferDestruct(&buffer);
    }
    return built;
}

// Sets the plain fields only; the mutex, the strings and the tone generator are constructed by the
// callers. It must come first, because the null ring, the null scratch and audioBufferBuilt =
// false are what later cleanup relies on.
void ConstructDefaults(KelAudioCapturer *c, void *userData, KelBool isVirtual, KelBool voiceProcessing,
                       KelAllocator *allocator) {
    c->allocator = allocator;
    c->running = false;
    c->startingOrStopping.store(0);
    c->preprocessCallback = nullptr;
    c->sampleCallback = nullptr;
    c->userData = userData;
    c->packetInterval = 40;
    c->platformData = nullptr;
    c->volume = 100;
    c->muted = false;
    c->actualSamplingRate = 32000;
    c->actualNumberOfChannels = 1;
    c->samplingRate = 32000;
    c->bitsPerSample = 16;
    c->numberOfChannels = 1;
    c->ringSize = kelAudioCapturerRingSize;
    c->ringIndex = 0;
    c->ring = nullptr;
    c->toneScratch = nullptr;
    c->bytesPerPacket = 0;
    c->samplesPerPacket = 0;
    c->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
    c->elapsedTime = 0;
    c->audioBufferBuilt = false;
    // Zero means that no chunk has arrived yet, and makes AddSamples open the measuring window
    // instead of computing a gap.
    c->lastDeliveryTime = 0;
    c->skewStartTime = 0;
    c->samplesInWindow = 0;
    c->measuredSampleRate.store(0);
    c->isVirtual = isVirtual;
    c->propertyValues[0] = false;
    c->propertyValues[1] = false;
    c->voiceProcessing = voiceProcessing;
    c->builtIn = false;
}

// One row per device property: the words of its log lines and its platform
// operations.
struct PropertyRow {
    const char *changedWord;  // "%s for audio capturer %s has been %s"
    const char *word;         // "Failed to %s %s for audio capturer %s"
    KelBool (*set)(KelAudioCapturer *, KelBool);
    KelBool (*get)(KelAudioCapturer *, KelBool *);
    KelBool (*settable)(KelAudioCapturer *, KelBool *);
};

// KelAudioDeviceProperty is the index both here and in propertyValues, so the order of the rows
// must follow the values of that enumeration: voice processing first, then gain control.
const PropertyRow propertyRows[2] = {
    {"Voice Processing", "Voice Processing", KelAudioCapturerSetVoiceProcessing_, KelAudioCapturerGetVoiceProcessing_,
     KelAudioCapturerIsVoiceProcessingSettable_},
    {"Automatic gain control", "Auto Gain Control", KelAudioCapturerSetAutoGain_, KelAudioCapturerGetAutoGain_,
     KelAudioCapturerIsAutoGainSettable_},
};

// Start calls this with the capturer's mutex already held, so KelMutex has to let its owner lock
// it again. A capturer created without voice processing refuses both properties.
KelBool SetProperty(KelAudioCapturer *c, KelAudioDeviceProperty p, KelBool value) {
    KelMutexLocker lock(&c->mutex);
    if (!c->voiceProcessing) {
        return false;
    }
    // A property the device keeps as it is (a sound server's echo canceller)
    // is refused, and what the next start applies stays what the device does.
    KelBool settable = false;
    if (!propertyRows[p].settable(c, &settable) || !settable) {
        return false;
    }
    // Kept before the device is asked, so the wish survives a stopped capturer and also a failed
    // set: the next start applies it again. While stopped, true means remembered, not applied.
    c->propertyValues[p] = value;
    if (!c->running) {
        return true;
    }
    if (propertyRows[p].set(c, value)) {
        KEL_LOG_INFO(logCategory, "%s for audio capturer %s has been %s", propertyRows[p].changedWord, Text(&c->name),
                     value ? "enabled" : "disabled");
        return true;
    }
    KEL_LOG_WARNING(logCategory, "Failed to %s %s for audio capturer %s", value ? "enable" : "disable",
                    propertyRows[p].word, Text(&c->name));
    return false;
}

KelBool GetProperty(KelAudioCapturer *c, KelAudioDeviceProperty p, KelBool *out) {
    KelMutexLocker lock(&c->mutex);
    *out = false;
    // Without voice processing the answer is a successful false, unlike SetProperty, which
    // refuses. While stopped the remembered value is given, and only a running capturer asks the
    // platform.
    if (!c->voiceProcessing) {
        return true;
    }
    if (!c->running) {
        *out = c->propertyValues[p];
        return true;
    }
    if (!propertyRows[p].get(c, out)) {
        KEL_LOG_WARNING(logCategory, "Failed to get %s for audio capturer %s", propertyRows[p].word, Text(&c->name));
        return false;
    }
    return true;
}

// volume and muted: as the delivery read them under the capturer's mutex
// (another thread may change them meanwhile).
void ProcessPacket(KelAudioCapturer *c, KelPcmFrame *frame, KelInt *level, KelAudioCapturerCallback sample,
                   KelAudioCapturerCallback preprocess, KelTime timeStamp, KelUint volume, bool muted) {
    KelAudioFrame audio;
    // A missing sample callback or a failed construction only skips the callbacks. Volume, tone
    // and level are still worked through below, but the preprocess callback is skipped too, since
    // it needs the same audio frame.
    const bool haveFrame =
        sample != nullptr &&
        KelAudioFrameConstruct(&audio, frame, c->elapsedTime, timeStamp, c->allocator) != nullptr;
    if (haveFrame) {
        // The energy seen by the preprocess callback is that of the packet before, or -96 for the
        // first packet of a delivery, because this packet is measured only after volume and tone.
        // The callback runs before mute, volume and tone are applied.
        KelAudioFrameSetEnergy(&audio, *level);
        KelAudioFrameSetSpeechDetected(&audio, true);
        if (preprocess != nullptr) {
            preprocess(c, &audio, c->userData);
        }
    }
    KelInt16 *samples = KelPcmFrameGetSamples(frame);
    // Muting bypasses the tone as well and leaves the level alone. As muted is fixed for a whole
    // delivery and the level starts at -96 there, muted packets report -96.
    if (muted) {
        memset(samples, 0, c->bytesPerPacket);
    } else {
        if (volume != 100) {
            KelVolumeAdjustAmplitude_SSE2_(samples, samples, c->samplesPerPacket, static_cast<KelInt>(volume));
        }
        // The generator is asked for samples per channel, while the mixer and the scratch memory
        // count all channels together: 2560 samples in stereo mean 1280 for each channel. The mix
        // is written back over its first input, so the frame needs no second buffer.
        if (KelToneGeneratorIsPlaying(&c->toneGenerator) &&
            KelToneGeneratorGetTone(&c->toneGenerator, c->toneScratch, c->samplesPerPacket / c->numberOfChannels,
                                    c->samplingRate, c->numberOfChannels)) {
            const KelInt16 *inputs[2] = {samples, c->toneScratch};
            KelAudioMixer(inputs, samples, c->samplesPerPacket, 2);
        }
        *level = KelVolumeAdjustGetVolume(samples, c->samplesPerPacket, c->numberOfChannels, true);
    }
    // Adding 96 moves the scale so that the floor reads as zero: -96 dBFS is logged as 0 dB and
    // -30 dBFS as 66 dB.
    KEL_LOG_DEBUG(logCategory, "Audio capturer %s (%s): Energy: \t%d(dBFS) \t %d(dB) \tSpeech: \t%s", Text(&c->name),
                  Text(&c->id), *level, *level + 96, "true");
    if (haveFrame) {
        KelAudioFrameSetEnergy(&audio, *level);
        sample(c, &audio, c->userData);
        KelAudioFrameDestruct(&audio);
    }
}

}  // namespace

KelInt KelAudioCapturerGetLogCategory(void) { return logCategory; }

KelBool KelAudioCapturerInitialize(void) {
    // Registers only when no category is held, so repeated calls do not register again.
    // Uninitialize puts back -1, which makes the next Initialize register afresh.
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelAudioCapturer", "Audio Device Capturer Management");
    }
    return logCategory != -1 && KelAudioCapturerInitialize_();
}

void KelAudioCapturerUninitialize(void) {
    logCategory = -1;
    KelAudioCapturerUninitialize_();
}

KelAudioCapturer *KelAudioCapturerConstruct(KelAudioCapturer *c, const KelString *name, const KelString *id,
                                            const KelString *manufacturer, void *userData, KelBool isVirtual,
                                            KelBool voiceProcessing, KelAllocator *allocator) {
    // Construction goes mutex, strings, tone generator, back end, and each failure undoes just
    // what came before it. The back end is last, so it finds a complete object, and its failure
    // needs no platform cleanup from here.
    ConstructDefaults(c, userData, isVirtual, voiceProcessing, allocator);
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        return nullptr;
    }
    int built = 0;  // strings built, in the order below
    // Name and id are used twice. For a virtual entry the first three strings become the fixed
    // display texts, while physicalName and physicalId keep the real device's, so the entry can
    // show "Same as system" and still tell which device stands behind it.
    const KelString *sources[5] = {name, id, manufacturer, name, id};
    KelString *targets[5] = {&c->name, &c->id, &c->manufacturer, &c->physicalName, &c->physicalId};
    static const char *const virtualTexts[3] = {"Same as system", "0", "Default OS device"};
    for (; built < 5; ++built) {
        const bool shown = built < 3 && isVirtual;
        const KelString *s = sources[built];
        KelString *ok = shown ? KelStringConstructCStr(targets[built], virtualTexts[built], allocator)
                              : KelStringConstructCStrLen(targets[built], Text(s), s->length, allocator);
        if (ok == nullptr) {
            break;
        }
    }
    const bool toneBuilt = built == 5 && KelToneGeneratorConstruct(&c->toneGenerator, allocator) != nullptr;
    if (toneBuilt && KelAudioCapturerConstruct_(c)) {
        return c;
    }
    if (toneBuilt) {
        KelToneGeneratorDestruct(&c->toneGenerator);
    }
    // The counter is lowered before it is used, so strings go in reverse order and the one that
    // failed, at index built, is not destructed.
    while (built > 0) {
        KelStringDestruct(targets[--built]);
    }
    KelMutexDestruct(&c->mutex);
    return nullptr;
}

namespace {

// Under the other's lock: its identity, settings, format, state and callbacks
// (the strings already made on c).
void CopyValues(KelAudioCapturer *c, const KelAudioCapturer *o) {
    // Leaves out the allocator, the mutex, the tone generator, the ring and the audio buffer,
    // which belong to each object. The packet sizes are left out as well, since Start computes
    // them again.
    c->preprocessCallback = o->preprocessCallback;
    c->sampleCallback = o->sampleCallback;
    c->userData = o->userData;
    c->packetInterval = o->packetInterval;
    c->volume = o->volume;
    c->muted = o->muted;
    c->actualSamplingRate = o->actualSamplingRate;
    c->actualNumberOfChannels = o->actualNumberOfChannels;
    c->samplingRate = o->samplingRate;
    c->bitsPerSample = o->bitsPerSample;
    c->numberOfChannels = o->numberOfChannels;
    c->state = o->state;
    c->elapsedTime = o->elapsedTime;
    c->measuredSampleRate.store(o->measuredSampleRate.load());
    c->isVirtual = o->isVirtual;
    c->propertyValues[0] = o->propertyValues[0];
    c->propertyValues[1] = o->propertyValues[1];
    c->voiceProcessing = o->voiceProcessing;
    c->builtIn = o->builtIn;
}

// Fills the array in the same order for every capturer, so that index i names the same string on
// both sides of a copy or an assignment.
KelString *const *IdentityOf(KelAudioCapturer *c, KelString *(&out)[5]) {
    out[0] = &c->name;
    out[1] = &c->id;
    out[2] = &c->manufacturer;
    out[3] = &c->physicalName;
    out[4] = &c->physicalId;
    return out;
}

}  // namespace

// A running capturer is not copied (its device stream and packet ring are
// its own), and neither side of an assignment may be running.
KelAudioCapturer *KelAudioCapturerConstructCopy(KelAudioCapturer *c, KelAudioCapturer *other) {
    ConstructDefaults(c, other->userData, other->isVirtual, other->voiceProcessing, other->allocator);
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        return nullptr;
    }
    KelString *mine[5], *theirs[5];
    IdentityOf(c, mine);
    IdentityOf(other, theirs);
    KelMutexLock(&other->mutex);
    int built = 0;
    // The running test sits in the loop condition, under the other's mutex. A running source
    // therefore leaves built at 0, which takes the ordinary failure path: no tone generator, no
    // strings to undo, only the mutex to destruct.
    while (built < 5 && !other->running && KelStringConstructCopy(mine[built], theirs[built]) != nullptr) {
        ++built;
    }
    const bool toneBuilt = built == 5 && KelToneGeneratorConstruct(&c->toneGenerator, c->allocator) != nullptr;
    if (toneBuilt) {
        CopyValues(c, other);
    }
    KelMutexUnlock(&other->mutex);
    if (toneBuilt && KelAudioCapturerConstructCopy_(c, other)) {
        return c;
    }
    if (toneBuilt) {
        KelToneGeneratorDestruct(&c->toneGenerator);
    }
    while (built > 0) {
        KelStringDestruct(mine[--built]);
    }
    KelMutexDestruct(&c->mutex);
    return nullptr;
}

KelAudioCapturer *KelAudioCapturerAssign(KelAudioCapturer *c, KelAudioCapturer *other) {
    // Assigning to itself succeeds at once, even while running, because the checks below are not
    // reached.
    if (c == other) {
        return c;
    }
    KelString *mine[5], *theirs[5];
    IdentityOf(c, mine);
    IdentityOf(other, theirs);
    // Always in address order, so two assignments the other way round cannot
    // deadlock.
    const bool mineFirst = std::less<const KelAudioCapturer *>()(c, other);
    KelMutex *first = mineFirst ? &c->mutex : &other->mutex;
    KelMutex *second = mineFirst ? &other->mutex : &c->mutex;
    KelMutexLock(first);
    KelMutexLock(second);
    // The running checks come first and short-circuit, so the back end is not touched when either
    // side is running. The result is then null.
    bool ok = !c->running && !other->running && KelAudioCapturerAssign_(c, other);
    for (int i = 0; ok && i < 5; ++i) {
        ok = KelStringAssign(mine[i], theirs[i]) != nullptr;
    }
    if (ok) {
        CopyValues(c, other);
    }
    KelMutexUnlock(second);
    KelMutexUnlock(first);
    return ok ? c : nullptr;
}

void KelAudioCapturerDestruct(KelAudioCapturer *c) {
    // Stop has to come first: it locks the mutex, logs the name and id, and frees the ring, so all
    // of these must still exist. The mutex goes last.
    KelAudioCapturerStop(c);
    KelAudioCapturerDestruct_(c);
    KelStringDestruct(&c->physicalId);
    KelStringDestruct(&c->physicalName);
    KelStringDestruct(&c->manufacturer);
    KelStringDestruct(&c->id);
    KelStringDestruct(&c->name);
    KelToneGeneratorDestruct(&c->toneGenerator);
    KelMutexDestruct(&c->mutex);
}

KelBool KelAudioCapturerEqual(KelAudioCapturer *a, KelAudioCapturer *b) {
    // Compares the shown id and name. Since virtual entries share fixed texts for both, two of
    // them compare equal whatever physical device each stands for.
    return KelStringEqual(&a->id, &b->id) && KelStringEqual(&a->name, &b->name);
}

KelBool KelAudioCapturerStart(KelAudioCapturer *c, KelAudioCapturerCallback callback, KelUint samplingRate,
                              KelUint numberOfChannels, KelUint bitsPerSample, KelUint packetInterval,
                              void *userData) {
    const KelAudioDeviceParameter parameters[] = {{"sampling rate", samplingRate},
                                                  {"number of channels", numberOfChannels},
                                                  {"bits per sample", bitsPerSample},
                                                  {"packet interval", packetInterval}};
    bool valid = KelAudioDeviceCheckParameters_(logCategory, "audio capturer", &c->name, &c->id, parameters, 4);
    // Packets hold 16-bit samples; a packet must also fit its 32-bit byte count.
    const KelUint64 samples = KelUint64{samplingRate / 1000} * packetInterval * numberOfChannels;
    if (valid && (bitsPerSample != 16 || samples == 0 || samples * 2 > 0x7FFFFFFFu)) {
        KEL_LOG_ERROR(logCategory, "Failed to start audio capturer %s (%s): Input parameter for \"%s\" has invalid value %u.",
                      Text(&c->name), Text(&c->id), bitsPerSample != 16 ? "bits per sample" : "packet interval",
                      bitsPerSample != 16 ? bitsPerSample : packetInterval);
        valid = false;
    }
    if (!valid) {
        return false;
    }
    // Polled without holding the mutex, because Stop needs it once more to set the state to
    // STOPPED; waiting with it held would never end. A start can thus block for steps of half a
    // second.
    while (KelAudioCapturerGetState(c) == KEL_AUDIO_DEVICE_STATE_STOPPING) {
        KelThreadSleep(KelTimeMsecs(500));
    }
    KelMutexLocker lock(&c->mutex);
    // A second start reports success but changes nothing: the format, callback and user data of
    // the first one stay in force.
    if (c->state == KEL_AUDIO_DEVICE_STATE_STARTED) {
        return true;
    }
    c->samplingRate = samplingRate;
    c->numberOfChannels = numberOfChannels;
    c->bitsPerSample = bitsPerSample;
    c->packetInterval = packetInterval;
    c->sampleCallback = callback;
    c->userData = userData;
    c->samplesPerPacket = static_cast<KelUint>(samples);
    c->bytesPerPacket = c->samplesPerPacket * bitsPerSample / 8;
    c->ringIndex = 0;

    c->ring = static_cast<KelPcmFrame *>(KelAllocatorAllocate(c->allocator, sizeof(KelPcmFrame) * c->ringSize));
    c->toneScratch = static_cast<KelInt16 *>(KelAllocatorAllocate(c->allocator, c->bytesPerPacket));
    // If either allocation failed no frames are built, and the count of 0 goes to FreeRing below,
    // which releases whichever of the two was obtained.
    const KelUint built = c->ring != nullptr && c->toneScratch != nullptr ? BuildRing(c) : 0;
    bool ok = c->ring != nullptr && built == c->ringSize;
    if (ok) {
        // The buffer is built for the requested format, while AddSamples passes the device's
        // actual rate and channels with each chunk. No conversion is done in this file, so packets
        // depend on the buffer for it.
        ok = KelAudioBufferConstruct(&c->audioBuffer, samplingRate, bitsPerSample, numberOfChannels, c->allocator) !=
             nullptr;
        if (ok) {
            KelAudioBufferAllowSkew(&c->audioBuffer, false);
            KelString bufferName;
            // The name is optional; when its string cannot be built the buffer goes unnamed and
            // the start continues.
            if (KelStringConstructCStr(&bufferName, "Audio Capturer", c->allocator) != nullptr) {
                KelAudioBufferSetName(&c->audioBuffer, &bufferName);
                KelStringDestruct(&bufferName);
            }
            c->audioBufferBuilt = true;
        }
    }
    if (ok) {
        // Set before the back end is called, so that whatever it reads from the capturer during
        // its start shows a running one. The failure branch below takes both back.
        c->running = true;
        c->state = KEL_AUDIO_DEVICE_STATE_STARTED;
        ok = KelAudioCapturerStart_(c);
        if (!ok) {
            KEL_LOG_ERROR(logCategory, "Failed to start audio capturer %s (%s): OS specific failure.", Text(&c->name),
                          Text(&c->id));
            KelAudioBufferDestruct(&c->audioBuffer);
            c->audioBufferBuilt = false;
        }
    }
    if (!ok) {
        FreeRing(c, built);
        c->running = false;
        c->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
        return false;
    }
    // Now that running is true, SetProperty hands the remembered values to the device. Its result
    // is ignored, so a device that refuses a property still starts.
    for (KelUint p = 0; p < 2; ++p) {
        SetProperty(c, static_cast<KelAudioDeviceProperty>(p), c->propertyValues[p]);
    }
    KEL_LOG_INFO(logCategory,
                 "Audio capturer %s (%s) started with sample rate:  %u(requested)/%u(actual), number of channels: "
                 "%u(requested)/%u(actual), bitsPerSample: %u, packet interval: %u.",
                 Text(&c->name), Text(&c->id), samplingRate, c->actualSamplingRate, numberOfChannels,
                 c->actualNumberOfChannels, bitsPerSample, packetInterval);
    return true;
}

void KelAudioCapturerStop(KelAudioCapturer *c) {
    {
        KelMutexLocker lock(&c->mutex);
        // The callbacks are dropped even when the capturer turns out not to be started, so a
        // preprocess callback has to be registered again after any Stop.
        c->sampleCallback = nullptr;
        c->preprocessCallback = nullptr;
    }
    KelBool wasRunning;
    {
        KelMutexLocker lock(&c->mutex);
        if (c->state != KEL_AUDIO_DEVICE_STATE_STARTED) {
            return;
        }
        // Marks the stop as in progress before the mutex is released. A second Stop then returns
        // at the state check, and a Start on another thread waits until STOPPED is set at the end.
        c->state = KEL_AUDIO_DEVICE_STATE_STOPPING;
        wasRunning = c->running;
        c->running = false;
    }
    if (wasRunning) {
        // Called without the mutex, which deliveries need for a moment. The ring and the audio
        // buffer are used by AddSamples outside the mutex, so they may be freed only once the back
        // end has stopped delivering; this order must stay.
        KelAudioCapturerStop_(c);
        FreeRing(c, c->ringSize);
        if (c->audioBufferBuilt) {
            KelAudioBufferDestruct(&c->audioBuffer);
            c->audioBufferBuilt = false;
        }
    }
    KEL_LOG_INFO(logCategory, "Audio Capturer %s (%s) stopped.", Text(&c->name), Text(&c->id));
    KelAudioCapturerSetState(c, KEL_AUDIO_DEVICE_STATE_STOPPED);
}

KelBool KelAudioCapturerAddSamples(KelAudioCapturer *c, const KelInt16 *samples, KelUint n, KelTime timeStamp) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    if (c->lastDeliveryTime != 0) {
        const KelTime gap = now > c->lastDeliveryTime ? now - c->lastDeliveryTime : 0;
        // This product is samples per second over all channels, which makes chunk the length in
        // milliseconds: 640 mono samples at 32000 Hz give 640 * 1000 / 32000 = 20. A gap of more
        // than three chunks, here 60 ms, is logged; a gap of 100 ms is reported as a delay of 80.
        const KelUint64 perMs = KelUint64{c->numberOfChannels} * c->samplingRate;
        const KelInt64 chunk = perMs != 0 ? static_cast<KelInt64>(KelUint64{n} * 1000 / perMs) : 0;
        if (gap > chunk * 3000000) {
            KEL_LOG_DEBUG(logCategory, "Audio capturer %s (%s) delayed for %lld ms.", Text(&c->name), Text(&c->id),
                          static_cast<long long>((gap - chunk * 1000000) / 1000000));
        }
        const KelTime window = now > c->skewStartTime ? now - c->skewStartTime : 0;
        if (window > 10000000000LL) {
            // Samples per second and channel over a window of more than ten seconds: 352000 mono
            // samples in 11 s give 32000. The chunk being delivered is added only afterwards, so
            // it counts towards the next window.
            const KelUint rate = static_cast<KelUint>(KelInt64{c->samplesInWindow} * 1000000000LL /
                                                      (window * static_cast<KelInt64>(c->numberOfChannels)));
            c->measuredSampleRate.store(rate);
            KEL_LOG_INFO(logCategory, "Audio capturer %s (%s) clock skew %u samples/sec", Text(&c->name),
                         Text(&c->id), rate);
            c->skewStartTime = now;
            c->samplesInWindow = 0;
        }
    } else {
        c->skewStartTime = now;
    }
    c->samplesInWindow += n;
    c->lastDeliveryTime = now;

    // The timing above is updated before this, so a dropped delivery still counts in the measured
    // rate. Dropping returns true, whereas a capturer that is not running returns false.
    if (!KelAudioDeviceLockUnlessBusy_(&c->mutex, &c->startingOrStopping)) {
        return true;  // a start or stop runs: this delivery is dropped
    }
    // Copied under the mutex and used after it is released, so the callbacks run without this lock
    // held by the delivery. A delivery already past this point can still call them after Stop has
    // cleared the fields.
    const KelAudioCapturerCallback sample = c->sampleCallback;
    const KelAudioCapturerCallback preprocess = c->preprocessCallback;
    const bool running = c->running && c->ring != nullptr;
    const KelUint volume = c->volume;
    const bool muted = c->muted;
    KelMutexUnlock(&c->mutex);
    if (!running) {
        return false;
    }

    if (!KelAudioBufferAddSamples(&c->audioBuffer, samples, n, c->actualSamplingRate, c->actualNumberOfChannels, 0, 0,
                                  false)) {
        return false;
    }
    KelInt level = -96;
    // One chunk may yield several packets or none. A 100 ms chunk with 40 ms packets gives two and
    // leaves 20 ms in the buffer for the next call. All packets of one call carry the same time
    // stamp.
    while (KelAudioBufferGetCurrentSizeInMilliseconds(&c->audioBuffer) >= c->packetInterval) {
        c->ringIndex = (c->ringIndex + 1) % c->ringSize;
        KelPcmFrame *frame = &c->ring[c->ringIndex];
        // A frame that someone still shares must not be overwritten, or the samples they hold
        // would change under them. The ring keeps this rare, as a slot comes round again only
        // after ringSize packets.
        if (!KelPcmFrameIsExclusive(frame)) {
            KEL_LOG_WARNING(logCategory, "Audio capturer %s (%s) buffer not exclusive, making a copy.", Text(&c->name),
                            Text(&c->id));
            if (!KelPcmFrameMakeExclusive(frame)) {
                return false;
            }
        }
        if (!KelAudioBufferGetSamples(&c->audioBuffer, KelPcmFrameGetSamples(frame), c->samplesPerPacket)) {
            return false;
        }
        // Nanoseconds: a 40 ms packet adds 40000000. It is advanced before the packet is handed
        // over, so the first packet carries 40 ms and not zero. A packet that could not be read
        // does not move this clock.
        c->elapsedTime += KelTime{c->packetInterval} * 1000000;
        ProcessPacket(c, frame, &level, sample, preprocess, timeStamp, volume, muted);
    }
    return true;
}

void KelAudioCapturerRegisterPreprocessCallback(KelAudioCapturer *c, KelAudioCapturerCallback callback) {
    KelMutexLocker lock(&c->mutex);
    c->preprocessCallback = callback;
}

KelBool KelAudioCapturerIsStarted(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->running;
}

KelUint KelAudioCapturerGetState(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->state;
}

void KelAudioCapturerSetState(KelAudioCapturer *c, KelUint state) {
    KelMutexLocker lock(&c->mutex);
    c->state = state;
}

KelBool KelAudioCapturerIsStartingOrStopping(KelAudioCapturer *c) {
    // Accepts null and answers false for it. It reads an atomic and takes no lock, so it does not
    // wait behind a start that holds the mutex.
    return c != nullptr && c->startingOrStopping.load() > 0;
}

// The mutex covers only the taking of the address. The caller gets a pointer into the capturer, so
// it must not outlive the object, and Assign or a rebuild can change the text behind it.
const KelString *KelAudioCapturerGetName(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return &c->name;
}
const KelString *KelAudioCapturerGetPhysicalName(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return &c->physicalName;
}
const KelString *KelAudioCapturerGetManufacturer(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return &c->manufacturer;
}
const KelString *KelAudioCapturerGetId(KelAudioCapturer *c) { return &c->id; }
const KelString *KelAudioCapturerGetPhysicalId(KelAudioCapturer *c) { return &c->physicalId; }
KelBool KelAudioCapturerIsVirtual(KelAudioCapturer *c) { return c->isVirtual; }
KelBool KelAudioCapturerIsBuiltIn(KelAudioCapturer *c) { return c->builtIn; }
void KelAudioCapturerSetUserData(KelAudioCapturer *c, void *userData) { c->userData = userData; }
void *KelAudioCapturerGetUserData(KelAudioCapturer *c) { return c->userData; }

KelUint KelAudioCapturerGetPacketInterval(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->packetInterval;
}
KelUint KelAudioCapturerGetSamplingRate(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->samplingRate;
}
KelUint KelAudioCapturerGetBitsPerSample(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->bitsPerSample;
}
KelUint KelAudioCapturerGetNumberOfChannels(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->numberOfChannels;
}
// Stays 0 until the first window of over ten seconds has closed. The value is atomic because
// AddSamples stores it without holding the mutex.
KelUint KelAudioCapturerGetMeasuredSampleRate(KelAudioCapturer *c) { return c->measuredSampleRate.load(); }

KelUint KelAudioCapturerGetVolume(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->volume;
}
void KelAudioCapturerSetVolume(KelAudioCapturer *c, KelUint percent) {
    KelMutexLocker lock(&c->mutex);
    // Values above 100 are cut to 100, so this can only lower the signal. AddSamples reads the
    // volume once per delivery, so a change applies from the next chunk on.
    c->volume = percent > 100 ? 100 : percent;
}
void KelAudioCapturerMute(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    c->muted = true;
}
void KelAudioCapturerUnmute(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    c->muted = false;
}
KelBool KelAudioCapturerIsMuted(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->muted;
}

void KelAudioCapturerPlayTone(KelAudioCapturer *c, char key, KelUint durationMs) {
    // The length is given together with the requested sampling rate, the same rate at which
    // ProcessPacket fetches the tone. It becomes audible only in packets that are processed
    // unmuted.
    KelToneGeneratorPlayTone(&c->toneGenerator, key, durationMs, c->samplingRate);
}
void KelAudioCapturerStartTone(KelAudioCapturer *c, char key) { KelToneGeneratorStartTone(&c->toneGenerator, key); }
void KelAudioCapturerStopTone(KelAudioCapturer *c) { KelToneGeneratorStopTone(&c->toneGenerator); }

KelBool KelAudioCapturerHasMasterVolume(KelAudioCapturer *c, KelBool *out) {
    // The master volume is the platform's own: these calls go straight to the back end, without
    // taking the mutex here and without reading or setting the volume field that ProcessPacket
    // applies.
    return KelAudioCapturerHasMasterVolume_(c, out);
}
KelBool KelAudioCapturerIsMasterVolumeSettable(KelAudioCapturer *c, KelBool *out) {
    return KelAudioCapturerIsMasterVolumeSettable_(c, out);
}
KelBool KelAudioCapturerGetMasterVolume(KelAudioCapturer *c, KelUint *percent) {
    return KelAudioCapturerGetMasterVolume_(c, percent);
}
KelBool KelAudioCapturerSetMasterVolume(KelAudioCapturer *c, KelUint percent) {
    return KelAudioCapturerSetMasterVolume_(c, percent);
}
KelBool KelAudioCapturerHasVoiceProcessing(KelAudioCapturer *c, KelBool *out) {
    return KelAudioCapturerHasVoiceProcessing_(c, out);
}
KelBool KelAudioCapturerIsVoiceProcessingSettable(KelAudioCapturer *c, KelBool *out) {
    return KelAudioCapturerIsVoiceProcessingSettable_(c, out);
}
KelBool KelAudioCapturerHasAutoGain(KelAudioCapturer *c, KelBool *out) { return KelAudioCapturerHasAutoGain_(c, out); }
KelBool KelAudioCapturerIsAutoGainSettable(KelAudioCapturer *c, KelBool *out) {
    return KelAudioCapturerIsAutoGainSettable_(c, out);
}
KelBool KelAudioCapturerGetVoiceProcessing(KelAudioCapturer *c, KelBool *out) {
    return GetProperty(c, KEL_AUDIO_DEVICE_PROPERTY_VOICE_PROCESSING, out);
}
KelBool KelAudioCapturerSetVoiceProcessing(KelAudioCapturer *c, KelBool value) {
    return SetProperty(c, KEL_AUDIO_DEVICE_PROPERTY_VOICE_PROCESSING, value);
}
KelBool KelAudioCapturerGetAutoGain(KelAudioCapturer *c, KelBool *out) {
    return GetProperty(c, KEL_AUDIO_DEVICE_PROPERTY_AUTO_GAIN, out);
}
KelBool KelAudioCapturerSetAutoGain(KelAudioCapturer *c, KelBool value) {
    return SetProperty(c, KEL_AUDIO_DEVICE_PROPERTY_AUTO_GAIN, value);
}

KelBool KelAudioCapturerSwitchVirtualDevice(KelAudioCapturer *v, KelAudioCapturer *r) {
    if (KelAudioCapturerSwitchVirtualDevice_(v, r)) {
        return true;
    }
    KEL_LOG_WARNING(logCategory, "Failed to switch audio capturer from %s ('%s') to %s (%s)", Text(&v->name),
                    Text(&v->physicalId), Text(&r->name), Text(&r->physicalId));
    return false;
}

KelBool KelAudioCapturerRebuildVirtual_(KelAudioCapturer *v, KelAudioCapturer *r) {
    KelBool wasRunning;
    void *userData;
    KelUint interval, bits, channels, rate;
    KelAudioCapturerCallback sample, preprocess;
    {
        // Everything needed for a restart is read before the destruct below, whose Stop clears
        // both callbacks and the running flag, and whose end leaves the fields unusable.
        KelMutexLocker lock(&v->mutex);
        wasRunning = v->running;
        userData = v->userData;
        interval = v->packetInterval;
        bits = v->bitsPerSample;
        channels = v->numberOfChannels;
        rate = v->samplingRate;
        sample = v->sampleCallback;
        preprocess = v->preprocessCallback;
    }
    const KelBool voiceProcessing = r->voiceProcessing;
    // The elapsed time carries over, so the packet clock never goes back.
    const KelTime elapsed = v->elapsedTime;
    KelAllocator *allocator = v->allocator;
    KelAudioCapturerDestruct(v);
    // The real device's physical strings are passed as name and id. Because the entry is virtual
    // they end up in physicalName and physicalId, while the shown strings stay the fixed ones.
    if (KelAudioCapturerConstruct(v, &r->physicalName, &r->physicalId, &r->manufacturer, r->userData, true,
                                  voiceProcessing, allocator) == nullptr) {
        // Leave a stopped entry that the manager can still stop, query and
        // destroy: the display strings of the virtual entry and no back end.
        ConstructDefaults(v, nullptr, true, false, allocator);
        KelMutexConstruct(&v->mutex);
        KelStringConstructCStr(&v->name, "Same as system", allocator);
        KelStringConstructCStr(&v->id, "0", allocator);
        KelStringConstructCStr(&v->manufacturer, "Default OS device", allocator);
        KelStringConstructDefault(&v->physicalName, allocator);
        KelStringConstructDefault(&v->physicalId, allocator);
        KelToneGeneratorConstruct(&v->toneGenerator, allocator);
        return false;
    }
    v->elapsedTime = elapsed;
    // Has to be set here because Start takes only the sample callback and leaves this one as it
    // is.
    KelAudioCapturerRegisterPreprocessCallback(v, preprocess);
    if (wasRunning) {
        // Restarts with the format, interval and user data saved from the old entry, so its client
        // goes on receiving the same kind of packets from the new device.
        return KelAudioCapturerStart(v, sample, rate, channels, bits, interval, userData);
    }
    return true;
}

// Both queries answer false. The Launch functions below return true after merely taking and
// releasing the mutex, so their result does not tell that anything was opened.
KelBool KelAudioCapturerHasPropertySheet(KelAudioCapturer *) { return false; }
KelBool KelAudioCapturerHasDeviceDialog(KelAudioCapturer *) { return false; }
KelBool KelAudioCapturerLaunchPropertySheet(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return true;
}
KelBool KelAudioCapturerLaunchPropertySheetDialog(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return true;
}
KelBool KelAudioCapturerLaunchDeviceDialog(KelAudioCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return true;
}
void KelAudioCapturerRegisterInterruptCallback(KelAudioCapturer *c, void (*)(void *)) {
    KelMutexLocker lock(&c->mutex);
}
void KelAudioCapturerSetMixerSample(KelAudioCapturer *) {}
