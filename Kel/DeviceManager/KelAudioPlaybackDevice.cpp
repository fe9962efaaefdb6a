/*
 * Mixes a device's active streams and an optional tone into the one buffer that the platform
 * output asks for. Start sets the format and the mixer and then calls the platform's start
 * function; from there on the audio thread pulls through KelAudioPlaybackDeviceGetSamples, and
 * Stop goes through a stopping state before it reaches stopped. The device owns its streams
 * through one list, while a second list holds those that currently feed the mix; a stream that
 * runs dry drops out of the second and stays in the first. The device's mutex guards both lists,
 * the state and the format, and the audio thread only tries it, giving silence while a start or
 * stop is under way.
 */
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"

#include <cstring>

#include "Kel/DeviceManager/KelAudioDeviceLock.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelThread.h"

namespace {

// -1 means not registered, which lets Initialize be called again without registering twice.
KelInt logCategory = -1;
// Indexed by the numeric value of KelAudioPlaybackMode, for the log text in SetMode.
const char *const modeNames[3] = {"exclusive", "mixed", "ducked"};

const char *Text(const KelString *s) { return KelStringGetCStr(s); }

// One slot of the largest allowed pull for each input of the mix. Allocation and release both use
// this size, so they cannot drift apart.
constexpr KelSizeT kMixBytes = KelSizeT{kelAudioPlaybackMixBuffers} * kelAudioPlaybackMaxPull * sizeof(KelInt16);

// Runs before anything that can fail, so the unwinding in Construct finds null pointers where
// nothing was allocated. The format is a placeholder that the mixer's construction matches; Start
// replaces both.
void ConstructDefaults(KelAudioPlaybackDevice *d, void *userData, KelBool isVirtual, KelAllocator *allocator) {
    d->allocator = allocator;
    d->userData = userData;
    d->running = false;
    d->muted = false;
    d->volume = 100;
    d->samplingRate = 32000;
    d->bitsPerSample = 16;
    d->numberOfChannels = 1;
    d->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
    d->mixedCallback = nullptr;
    // 0 stands for no pull yet; GetSamples then skips its timing checks once and opens the first
    // measuring window.
    d->lastPullTime = 0;
    d->skewStartTime = 0;
    d->samplesSinceSkewStart = 0;
    d->measuredSampleRate.store(0);
    d->isVirtual = isVirtual;
    d->builtIn = false;
    d->tooManyLogged = false;
    d->startingOrStopping.store(0);
    d->platformData = nullptr;
    d->mixBuffers = nullptr;
    d->mixer = nullptr;
}

// Marks every attached stream started or stopped without the device mutex,
// since a stream's mutex comes first.
void MarkStreams(KelAudioPlaybackDevice *d, bool started) {
    // Only the pointers are copied. The loop below can then call into the streams with the
    // device's mutex released.
    KelVector_KelAudioPlaybackStreamPtr copy;
    {
        KelMutexLocker lock(&d->mutex);
        if (KelVectorConstructCopy(&copy, &d->streams) == nullptr) {
            return;
        }
    }
    for (KelAudioPlaybackStream **ps = copy.begin; ps != copy.end; ++ps) {
        KelAudioPlaybackStream *s = *ps;
        if (started) {
            KelAudioPlaybackStreamStart(s);
        } else {
            KelAudioPlaybackStreamStop(s);
        }
    }
    KelVectorDestruct(&copy);
}

// The caller holds the device's mutex. It stops at the first match: AddActiveStream lets a stream
// in only once, and the erase ends the use of this iterator. A stream that is not active is left
// untouched.
void DropActive(KelAudioPlaybackDevice *d, KelAudioPlaybackStream *s) {
    for (KelAudioPlaybackStream **p = KelVectorBegin(&d->activeStreams); p != KelVectorEnd(&d->activeStreams); ++p) {
        if (*p == s) {
            KelAudioPlaybackStreamSetActiveStatus(s, false);
            KelVectorErase(&d->activeStreams, p);
            return;
        }
    }
}

}  // namespace

KelBool KelAudioPlaybackDeviceInitialize(void) {
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelAudioPlaybackDevice", "Audio Playback Device logging");
    }
    return logCategory != -1 && KelAudioPlaybackDeviceInitialize_();
}

void KelAudioPlaybackDeviceUninitialize(void) {
    logCategory = -1;
    KelAudioPlaybackDeviceUninitialize_();
}

// Builds the parts in a fixed order and remembers how far it got, so that a failure at any point
// takes down just what exists and returns null. A virtual device shows fixed texts as its id, name
// and manufacturer, while the name and id passed in are kept as the physical ones.
KelAudioPlaybackDevice *KelAudioPlaybackDeviceConstruct(KelAudioPlaybackDevice *d, const KelString *name,
                                                        const KelString *id, const KelString *manufacturer,
                                                        void *userData, KelBool isVirtual, KelAllocator *allocator) {
    ConstructDefaults(d, userData, isVirtual, allocator);
    static const char *const failures[3] = {"ID", "Name", "Manufacturer"};
    static const char *const virtualTexts[3] = {"0", "Same as system", "Default OS device"};
    // Each source feeds the target at the same index. The first three are the visible texts, the
    // last two the physical name and id, which take the passed values for a virtual device too.
    const KelString *sources[5] = {id, name, manufacturer, name, id};
    KelString *targets[5] = {&d->id, &d->name, &d->manufacturer, &d->physicalName, &d->physicalId};
    int built = 0;
    for (; built < 5; ++built) {
        const KelString *s = sources[built];
        const bool shown = built < 3 && isVirtual;
        if ((shown ? KelStringConstructCStr(targets[built], virtualTexts[built], allocator)
                   : KelStringConstructCStrLen(targets[built], Text(s), s->length, allocator)) == nullptr) {
            // Only the first three strings have an entry in the failure texts; a failure in the
            // physical pair returns null without a log line.
            if (built < 3) {
                KEL_LOG_ERROR(logCategory, "Failed to construct audio playback device %s (%s): %s construction failed.",
                              Text(name), Text(id), failures[built]);
            }
            break;
        }
    }
    bool ok = built == 5;
    // These flags and the count of built strings drive the unwinding at the end.
    bool mutexBuilt = false, toneBuilt = false, platformBuilt = false;
    if (ok) {
        mutexBuilt = KelMutexConstruct(&d->mutex) != nullptr;
        if (!mutexBuilt) {
            KEL_LOG_ERROR(logCategory, "Failed to construct audio playback device %s (%s): Mutex construction failed.",
                          Text(name), Text(id));
        }
        ok = mutexBuilt;
    }
    if (ok) {
        // Built straight after the mutex with no failure point between them, so mutexBuilt stands
        // for the two lists as well.
        KelVectorConstructDefault(&d->streams, allocator);
        KelVectorConstructDefault(&d->activeStreams, allocator);
        toneBuilt = KelToneGeneratorConstruct(&d->toneGenerator, allocator) != nullptr;
        platformBuilt = toneBuilt && KelAudioPlaybackDeviceConstruct_(d);
        ok = platformBuilt;
    }
    if (ok) {
        d->mixBuffers = static_cast<KelInt16 *>(KelAllocatorAllocate(allocator, kMixBytes));
        d->mixer = static_cast<KelAudioEnhMixer *>(KelAllocatorAllocate(allocator, sizeof(KelAudioEnhMixer)));
        // The same rate and channel count as the defaults above. Start sets the mixer up again for
        // the real format.
        ok = d->mixBuffers != nullptr && d->mixer != nullptr && KelAudioEnhMixerConstruct(d->mixer, 32000, 1) != nullptr;
        if (!ok) {
            // A mixer that gets here was never constructed, so its memory is returned without a
            // destruct call.
            if (d->mixer != nullptr) {
                KelAllocatorDeallocate(allocator, d->mixer, sizeof(KelAudioEnhMixer));
                d->mixer = nullptr;
            }
            if (d->mixBuffers != nullptr) {
                KelAllocatorDeallocate(allocator, d->mixBuffers, kMixBytes);
                d->mixBuffers = nullptr;
            }
        }
    }
    if (ok) {
        return d;
    }
    // Takes the parts down in the reverse order of their construction.
    if (platformBuilt) {
        KelAudioPlaybackDeviceDestruct_(d);
    }
    if (toneBuilt) {
        KelToneGeneratorDestruct(&d->toneGenerator);
    }
    if (mutexBuilt) {
        KelVectorDestruct(&d->activeStreams);
        KelVectorDestruct(&d->streams);
        KelMutexDestruct(&d->mutex);
    }
    // The count is lowered before it is used as an index: with three strings built, the
    // manufacturer, the name and the id go, in that order.
    while (built > 0) {
        KelStringDestruct(targets[--built]);
    }
    return nullptr;
}

void KelAudioPlaybackDeviceDestruct(KelAudioPlaybackDevice *d) {
    // Comes first because it needs the mutex, the stream list and the platform part; on a device
    // that is not started it returns at once.
    KelAudioPlaybackDeviceStop(d);
    KelToneGeneratorDestruct(&d->toneGenerator);
    KelVectorDestruct(&d->streams);
    KelVectorDestruct(&d->activeStreams);
    d->userData = nullptr;
    KelAudioPlaybackDeviceDestruct_(d);
    KelStringDestruct(&d->physicalId);
    KelStringDestruct(&d->physicalName);
    KelStringDestruct(&d->manufacturer);
    KelStringDestruct(&d->name);
    KelStringDestruct(&d->id);
    KelMutexDestruct(&d->mutex);
    KelAllocatorDeallocate(d->allocator, d->mixBuffers, kMixBytes);
    KelAudioEnhMixerDestruct(d->mixer);
    KelAllocatorDeallocate(d->allocator, d->mixer, sizeof(KelAudioEnhMixer));
}

KelBool KelAudioPlaybackDeviceStart(KelAudioPlaybackDevice *d, KelUint samplingRate, KelUint numberOfChannels,
                                    KelUint bitsPerSample, void *userData) {
    const KelAudioDeviceParameter parameters[] = {
        {"sampling rate", samplingRate}, {"number of channels", numberOfChannels}, {"bits per sample", bitsPerSample}};
    const bool valid =
        KelAudioDeviceCheckParameters_(logCategory, "audio playback device", &d->name, &d->id, parameters, 3);
    if (!valid) {
        return false;
    }
    // A stop in progress sets the stopped state last, so this looks every 500 ms until it is done.
    // The mutex is not held while sleeping, which lets the stop finish.
    while (KelAudioPlaybackDeviceGetState(d) == KEL_AUDIO_DEVICE_STATE_STOPPING) {
        KelThreadSleep(KelTimeMsecs(500));
    }
    {
        KelMutexLocker lock(&d->mutex);
        // An already running device keeps its format and user data; the new values are ignored and
        // the call still succeeds.
        if (d->state == KEL_AUDIO_DEVICE_STATE_STARTED) {
            return true;
        }
        d->samplingRate = samplingRate;
        d->numberOfChannels = numberOfChannels;
        d->bitsPerSample = bitsPerSample;
        d->userData = userData;
        d->state = KEL_AUDIO_DEVICE_STATE_STARTED;
        d->running = true;
        // Must come before the platform start: once that runs, a pull may arrive, and the mix
        // itself uses the mixer without holding the mutex.
        KelAudioEnhMixerInit(d->mixer, samplingRate, numberOfChannels);
        if (!KelAudioPlaybackDeviceStart_(d)) {
            KEL_LOG_ERROR(logCategory, "Failed to start audio playback device %s (%s): OS specific failure.",
                          Text(&d->name), Text(&d->id));
            // Puts the device back to stopped so that a later Start can try again. The streams
            // have not been marked as started yet, so there is nothing to undo there.
            d->running = false;
            d->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
            return false;
        }
    }
    MarkStreams(d, true);
    KEL_LOG_INFO(logCategory, "Audio playback device %s (%s) started with sample rate:  %u, number of channels: %u.",
                 Text(&d->name), Text(&d->id), samplingRate, numberOfChannels);
    return true;
}

// Works in three steps: claim the stop under the mutex, stop the streams and the platform output
// without it, then publish the stopped state.
void KelAudioPlaybackDeviceStop(KelAudioPlaybackDevice *d) {
    KelBool wasRunning;
    {
        KelMutexLocker lock(&d->mutex);
        // Also turns away a second caller during a stop; that caller returns without waiting for
        // the first to finish.
        if (d->state != KEL_AUDIO_DEVICE_STATE_STARTED) {
            return;
        }
        d->state = KEL_AUDIO_DEVICE_STATE_STOPPING;
        wasRunning = d->running;
        d->running = false;
    }
    MarkStreams(d, false);
    if (wasRunning) {
        // Called with this function's lock released, since the platform side and the audio thread
        // have locks of their own to take.
        KelAudioPlaybackDeviceStop_(d);
    }
    KEL_LOG_INFO(logCategory, "Audio playback device %s (%s) stopped.", Text(&d->name), Text(&d->id));
    KelMutexLocker lock(&d->mutex);
    // Set last, because a Start that is waiting goes ahead as soon as it sees this state.
    d->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
}

KelUint KelAudioPlaybackDeviceGetState(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return d->state;
}

// Reads the flag and not the state, so it is false from the moment a stop begins.
KelBool KelAudioPlaybackDeviceIsStarted(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return d->running;
}

// Takes no mutex: the count is atomic and can be read while a start or stop holds the device. A
// null device counts as not busy.
KelBool KelAudioPlaybackDeviceIsStartingOrStopping(KelAudioPlaybackDevice *d) {
    return d != nullptr && d->startingOrStopping.load() > 0;
}

// Called for each pull of the output. The count covers all channels together, so 480 stereo frames
// are a count of 960. It fills out with the mix or with silence and returns true; only a count
// above the slot size returns false, and then out is not written.
KelBool KelAudioPlaybackDeviceGetSamples(KelAudioPlaybackDevice *d, KelInt16 *out, KelUint count) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelUint channels = d->numberOfChannels;
    if (d->lastPullTime != 0) {
        // A clock reading that is not later than the last one counts as no time passed, which
        // keeps the difference from going below zero.
        const KelTime elapsed = now > d->lastPullTime ? now - d->lastPullTime : 0;
        // Holds samples per second over all channels. A count of 960 at 48000 Hz stereo gives
        // 960000 / 96000, so 10 ms are expected.
        const KelUint64 perMs = KelUint64{channels} * d->samplingRate;
        const KelInt64 expected = perMs != 0 ? static_cast<KelInt64>(KelUint64{count} * 1000 / perMs) : 0;
        // Times are in nanoseconds, so this logs a pull that comes after more than three times the
        // expected gap: over 30 ms where 10 ms are due. The logged delay is the part beyond the
        // expected gap.
        if (elapsed > expected * 3000000) {
            KEL_LOG_DEBUG(logCategory, "Audio playback device %s (%s) delayed for %lld ms.", Text(&d->name),
                          Text(&d->id), static_cast<long long>((elapsed - expected * 1000000) / 1000000));
        }
        const KelTime window = now > d->skewStartTime ? now - d->skewStartTime : 0;
        // After more than ten seconds the real rate per channel is worked out and a new window
        // begins. For example, 960960 stereo samples in 10.01 s give 48000.
        if (window > 10000000000LL) {
            const KelUint rate = static_cast<KelUint>(1000000000LL * KelInt64{d->samplesSinceSkewStart} /
                                                      (static_cast<KelInt64>(channels) * window));
            d->measuredSampleRate.store(rate);
            KEL_LOG_INFO(logCategory, "Audio playback device %s (%s) clock skew %u samples/sec", Text(&d->name),
                         Text(&d->id), rate);
            d->skewStartTime = now;
            d->samplesSinceSkewStart = 0;
        }
    } else {
        d->skewStartTime = now;
    }
    // Added after the measurement, because these samples play from now on and belong to the time
    // still to come. The first pull's count therefore falls inside the window that it opens.
    d->samplesSinceSkewStart += count;
    d->lastPullTime = now;
    // A slot in the mix buffers holds no more than this, and a larger pull would run into the next
    // slot.
    if (count > kelAudioPlaybackMaxPull) {
        return false;
    }
    // Waiting for the mutex here could deadlock with a platform start or stop, so the pull is
    // answered with silence instead.
    if (!KelAudioDeviceLockUnlessBusy_(&d->mutex, &d->startingOrStopping)) {
        memset(out, 0, KelSizeT{count} * sizeof(KelInt16));
        return true;
    }
    // One slot stays free for the tone, so at most 49 streams feed a pull;
    // the others keep their place in the list and wait.
    KelUint inputs = 0;
    KelAudioPlaybackStream **p = KelVectorBegin(&d->activeStreams);
    while (p != KelVectorEnd(&d->activeStreams)) {
        if (inputs == kelAudioPlaybackMixBuffers - 1) {
            // Logged once in the device's life; the flag is not cleared by a stop or a new start.
            if (!d->tooManyLogged) {
                KEL_LOG_WARNING(logCategory, "Audio playback device %s (%s) mixes at most %u streams; the others wait.",
                                Text(&d->name), Text(&d->id), kelAudioPlaybackMixBuffers - 1);
                d->tooManyLogged = true;
            }
            break;
        }
        KelInt16 *slot = d->mixBuffers + KelSizeT{inputs} * kelAudioPlaybackMaxPull;
        // A stream that has nothing to give leaves the active list, and the next one takes over
        // its slot because inputs does not advance. If the second of three streams is dry, the
        // first and third fill slots 0 and 1. The erase returns the next position, so p is not
        // advanced either.
        if (KelAudioPlaybackStreamGetSamples(*p, slot, count)) {
            ++inputs;
            ++p;
        } else {
            KelAudioPlaybackStreamSetActiveStatus(*p, false);
            p = KelVectorErase(&d->activeStreams, p);
        }
    }
    // Copied while the mutex is held, so the tone, the mixer and the callback frame below all work
    // with the same rate.
    const KelUint rate = d->samplingRate;
    KelMutexUnlock(&d->mutex);

    // The first slot after the streams. With 49 streams it is the last one, which the limit above
    // kept free.
    KelInt16 *toneSlot = d->mixBuffers + KelSizeT{inputs} * kelAudioPlaybackMaxPull;
    if (KelToneGeneratorIsPlaying(&d->toneGenerator) &&
        KelToneGeneratorGetTone(&d->toneGenerator, toneSlot, count / channels, rate, channels)) {
        ++inputs;
    }
    // With no stream and no tone the mixer is not called, and the output is plain zeros.
    if (inputs == 0) {
        memset(out, 0, KelSizeT{count} * d->bitsPerSample / 8);
    } else {
        const KelInt16 *slots[kelAudioPlaybackMixBuffers];
        for (KelUint i = 0; i < inputs; ++i) {
            slots[i] = d->mixBuffers + KelSizeT{i} * kelAudioPlaybackMaxPull;
        }
        KelAudioEnhMixerProc(d->mixer, slots, out, count, inputs, rate, channels);
    }

    // The mix is already in out, so when a start or stop has begun in the meantime it is delivered
    // without the callback.
    if (!KelAudioDeviceLockUnlessBusy_(&d->mutex, &d->startingOrStopping)) {
        return true;
    }
    if (d->mixedCallback != nullptr) {
        KelPcmFrame frame;
        // The frame is 16-bit because the mixer writes 16-bit samples. If it cannot be built, the
        // mix goes out without passing through the callback.
        if (KelPcmFrameConstruct(&frame, 16, rate, channels, d->allocator) != nullptr) {
            if (KelPcmFrameSetSamples(&frame, count, out)) {
                // Runs on the pulling thread with the device's mutex held, so a slow callback
                // holds up both the output and other callers of this device.
                d->mixedCallback(d, &frame, d->userData);
                // The callback may have changed the frame, so its samples replace the mix in out.
                memcpy(out, KelPcmFrameGetSamples(&frame), KelSizeT{count} * KelPcmFrameGetBitsPerSample(&frame) / 8);
            }
            KelPcmFrameDestruct(&frame);
        }
    }
    KelMutexUnlock(&d->mutex);
    return true;
}

void KelAudioPlaybackDeviceRegisterMixedSamplesCallback(KelAudioPlaybackDevice *d,
                                                        KelAudioPlaybackDeviceMixedCallback callback) {
    // GetSamples holds the same mutex during the callback, so once this returns the former
    // callback is not running on another thread and will not be called again. Null turns the
    // callback off.
    KelMutexLocker lock(&d->mutex);
    d->mixedCallback = callback;
}

// The device allocates the stream and owns it until one of the remove functions frees it. A new
// stream does not take part in the mix until AddActiveStream is called for it. Null means that
// nothing was added.
KelAudioPlaybackStream *KelAudioPlaybackDeviceAddStream(KelAudioPlaybackDevice *d, void *userData) {
    KelMutexLocker lock(&d->mutex);
    auto *s = static_cast<KelAudioPlaybackStream *>(KelAllocatorAllocate(d->allocator, sizeof(KelAudioPlaybackStream)));
    if (s == nullptr) {
        return nullptr;
    }
    if (KelAudioPlaybackStreamConstruct(s, userData, d, d->allocator) == nullptr) {
        KelAllocatorDeallocate(d->allocator, s, sizeof(KelAudioPlaybackStream));
        return nullptr;
    }
    // Room for the stream in both lists now, so activating it never fails.
    if (!KelVectorReserve(&d->activeStreams, KelVectorSize(&d->streams) + 1) || !KelVectorPushBack(&d->streams, &s)) {
        KelAudioPlaybackStreamDestruct(s);
        KelAllocatorDeallocate(d->allocator, s, sizeof(KelAudioPlaybackStream));
        return nullptr;
    }
    return s;
}

// The stream is stopped before the device's mutex is taken, in the same lock order as MarkStreams.
// On true the stream has been freed and the pointer must not be used again; false means it is not
// in this device's list.
KelBool KelAudioPlaybackDeviceRemoveStream(KelAudioPlaybackDevice *d, KelAudioPlaybackStream *s) {
    KelAudioPlaybackStreamStop(s);
    KelMutexLocker lock(&d->mutex);
    for (KelAudioPlaybackStream **p = KelVectorBegin(&d->streams); p != KelVectorEnd(&d->streams); ++p) {
        if (*p == s) {
            // Has to come before the destruct, since it still changes the stream's active status.
            DropActive(d, s);
            KelAudioPlaybackStreamDestruct(s);
            KelAllocatorDeallocate(d->allocator, s, sizeof(KelAudioPlaybackStream));
            KelVectorErase(&d->streams, p);
            return true;
        }
    }
    return false;
}

void KelAudioPlaybackDeviceRemoveAllStreams(KelAudioPlaybackDevice *d) {
    // Under the lock, and out of the active list too: the mix and the debug
    // reads walk that list and must never meet a freed stream.
    KelMutexLocker lock(&d->mutex);
    // The active list only borrows the pointers, so emptying it frees nothing; the loop over the
    // owning list does that.
    KelVectorClear(&d->activeStreams);
    for (KelAudioPlaybackStream **ps = d->streams.begin; ps != d->streams.end; ++ps) {
        KelAudioPlaybackStream *s = *ps;
        KelAudioPlaybackStreamDestruct(s);
        KelAllocatorDeallocate(d->allocator, s, sizeof(KelAudioPlaybackStream));
    }
    KelVectorClear(&d->streams);
}

KelUint KelAudioPlaybackDeviceNumOfStreams(KelAudioPlaybackDevice *d) {
    return static_cast<KelUint>(KelVectorSize(&d->streams));
}

// Positions count from 0 in the order in which the streams were added; one past the end is logged
// and gives null.
KelAudioPlaybackStream *KelAudioPlaybackDeviceGetStreamAt(KelAudioPlaybackDevice *d, KelUint position) {
    if (position >= KelVectorSize(&d->streams)) {
        KEL_LOG_ERROR(logCategory, "Position %u exceeds the number of present audio playback devices", position);
        return nullptr;
    }
    return *KelVectorAt(&d->streams, position);
}

// The stream's status flag keeps it from being listed twice, and it is set only once the push has
// worked. New entries go to the end, so with too many streams the ones activated last are those
// that wait.
void KelAudioPlaybackDeviceAddActiveStream(KelAudioPlaybackDevice *d, KelAudioPlaybackStream *s) {
    KelMutexLocker lock(&d->mutex);
    if (!KelAudioPlaybackStreamGetActiveStatus(s) && KelVectorPushBack(&d->activeStreams, &s)) {
        KelAudioPlaybackStreamSetActiveStatus(s, true);
    }
}

// Appends to out without clearing it. If one entry fails, the function returns false and the
// entries added before it stay in out.
KelBool KelAudioPlaybackDeviceGetActiveStreamDebug(KelAudioPlaybackDevice *d, KelVector_KelAudioBufferDebugInfo *out) {
    KelMutexLocker lock(&d->mutex);
    for (KelAudioPlaybackStream **ps = d->activeStreams.begin; ps != d->activeStreams.end; ++ps) {
        KelAudioPlaybackStream *s = *ps;
        KelAudioBufferDebugInfo info;
        if (KelAudioBufferDebugInfoConstruct(&info, d->allocator) == nullptr) {
            return false;
        }
        const bool ok = KelAudioBufferCopyDebugInfo(&s->playoutBuffer, &info) && KelVectorPushBack(out, &info);
        // The local copy is released on each turn, whether or not the push worked.
        KelAudioBufferDebugInfoDestruct(&info);
        if (!ok) {
            return false;
        }
    }
    return true;
}

KelUint KelAudioPlaybackDeviceGetVolume(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return d->volume;
}
void KelAudioPlaybackDeviceSetVolume(KelAudioPlaybackDevice *d, KelUint percent) {
    KelMutexLocker lock(&d->mutex);
    // Volumes above 100 are allowed up to 500; a request for 800 is stored as 500.
    d->volume = percent > 500 ? 500 : percent;
}
// Besides setting the flag, it resets the playout buffers of the active streams, so that sound
// queued before the mute does not linger. Streams that are not active are left alone.
void KelAudioPlaybackDeviceMute(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    d->muted = true;
    for (KelAudioPlaybackStream **ps = d->activeStreams.begin; ps != d->activeStreams.end; ++ps) {
        KelAudioPlaybackStream *s = *ps;
        KelAudioBufferReset(&s->playoutBuffer);
    }
}
void KelAudioPlaybackDeviceUnmute(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    d->muted = false;
}
KelBool KelAudioPlaybackDeviceIsMuted(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return d->muted;
}
KelUint KelAudioPlaybackDeviceGetSamplingRate(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return d->samplingRate;
}
KelUint KelAudioPlaybackDeviceGetNumberOfChannel(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return d->numberOfChannels;
}
KelUint KelAudioPlaybackDeviceGetBitsPerSample(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return d->bitsPerSample;
}
// Stays 0 until GetSamples has completed its first window of more than ten seconds. The value is
// atomic, so no mutex is needed.
KelUint KelAudioPlaybackDeviceGetMeasuredSampleRate(KelAudioPlaybackDevice *d) { return d->measuredSampleRate.load(); }

// The tone is produced at the device's current rate, and GetSamples mixes it in as one more input.
void KelAudioPlaybackDevicePlayTone(KelAudioPlaybackDevice *d, char key, KelUint durationMs) {
    KelToneGeneratorPlayTone(&d->toneGenerator, key, durationMs, KelAudioPlaybackDeviceGetSamplingRate(d));
}
// Takes no duration, unlike PlayTone; StopTone is the call that ends it.
void KelAudioPlaybackDeviceStartTone(KelAudioPlaybackDevice *d, char key) {
    KelToneGeneratorStartTone(&d->toneGenerator, key);
}
void KelAudioPlaybackDeviceStopTone(KelAudioPlaybackDevice *d) { KelToneGeneratorStopTone(&d->toneGenerator); }

// A running device is switched by the platform function, and its result is returned. One that is
// not running just takes over the other device's user data, physical id and physical name, ready
// for the next start; its visible name and id stay the same.
KelBool KelAudioPlaybackDeviceSwitchVirtualDevice(KelAudioPlaybackDevice *v, KelAudioPlaybackDevice *r) {
    KelMutexLocker lock(&v->mutex);
    if (v->running) {
        const KelBool ok = KelAudioPlaybackDeviceSwitchVirtualDevice_(v, r);
        if (!ok) {
            KEL_LOG_WARNING(logCategory, "Failed to switch audio playback device from %s (%s) to %s (%s)",
                            Text(&v->name), Text(&v->physicalId), Text(&r->name), Text(&r->physicalId));
        }
        return ok;
    }
    v->userData = r->userData;
    return KelStringAssign(&v->physicalId, &r->physicalId) != nullptr &&
           KelStringAssign(&v->physicalName, &r->physicalName) != nullptr;
}

// Gives a pointer to the device's own string and not a copy, so it is valid only as long as the
// device.
const KelString *KelAudioPlaybackDeviceGetName(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return &d->name;
}
const KelString *KelAudioPlaybackDeviceGetId(KelAudioPlaybackDevice *d) { return &d->id; }
const KelString *KelAudioPlaybackDeviceGetPhysicalName(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return &d->physicalName;
}
const KelString *KelAudioPlaybackDeviceGetPhysicalId(KelAudioPlaybackDevice *d) { return &d->physicalId; }
const KelString *KelAudioPlaybackDeviceGetManufacturer(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return &d->manufacturer;
}
// Compares the visible id and name only. Two virtual devices are therefore equal even with
// different physical devices behind them, because Construct gives both the same fixed texts.
KelBool KelAudioPlaybackDeviceEqual(KelAudioPlaybackDevice *a, KelAudioPlaybackDevice *b) {
    return KelStringEqual(&a->id, &b->id) && KelStringEqual(&a->name, &b->name);
}
KelBool KelAudioPlaybackDeviceIsVirtual(KelAudioPlaybackDevice *d) { return d->isVirtual; }
KelBool KelAudioPlaybackDeviceIsBuiltIn(KelAudioPlaybackDevice *d) { return d->builtIn; }
KelBool KelAudioPlaybackDeviceHasPropertySheet(KelAudioPlaybackDevice *d) {
    KelMutexLocker lock(&d->mutex);
    return false;
}
// Follows the property sheet answer, so the two cannot disagree.
KelBool KelAudioPlaybackDeviceHasDeviceDialog(KelAudioPlaybackDevice *d) { return KelAudioPlaybackDeviceHasPropertySheet(d); }
// This and the next three calls have a fixed answer: false tells the caller that nothing was
// opened or routed.
KelBool KelAudioPlaybackDeviceLaunchPropertySheetDialog(KelAudioPlaybackDevice *) { return false; }
KelBool KelAudioPlaybackDeviceLaunchDeviceDialog(KelAudioPlaybackDevice *) { return false; }
KelBool KelAudioPlaybackDeviceSetRoute(KelAudioPlaybackDevice *, KelUint) { return false; }
KelBool KelAudioPlaybackDeviceSetDefaultRoute(KelAudioPlaybackDevice *) { return false; }
void KelAudioPlaybackDeviceRegisterInterruptCallback(KelAudioPlaybackDevice *d, void (*)(void *)) {
    KelMutexLocker lock(&d->mutex);
}
KelBool KelAudioPlaybackDeviceIsModeSettable(KelAudioPlaybackDevice *) { return false; }
// Reading the mode is left to the platform function, although SetMode refuses every change.
KelBool KelAudioPlaybackDeviceGetMode(KelAudioPlaybackDevice *d, KelAudioPlaybackMode *mode) {
    return KelAudioPlaybackDeviceGetMode_(d, mode);
}
// Logs the request and returns false for every mode. The index is checked before the name lookup:
// a value above 2 is logged as "mixed" instead of reading past the three names.
KelBool KelAudioPlaybackDeviceSetMode(KelAudioPlaybackDevice *d, KelAudioPlaybackMode mode) {
    // No Linux output offers a playback mode to set.
    KEL_LOG_ERROR(logCategory, "Audio playback device %s (%s) failed to set audio playback mode to %s", Text(&d->name),
                  Text(&d->id), modeNames[mode <= 2 ? static_cast<KelUint>(mode) : 1u]);
    return false;
}
