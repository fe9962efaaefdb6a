// The capturer's audio half: selecting the microphone with its processing
// parts, starting, stopping, sharing and muting audio, and the per-packet
// chain (voice activity, echo suppression, noise suppression, gain control,
// noise attenuation, energy) that ends on the "AudioEncoderThread".
#include <algorithm>
#include <cstdio>
#include <thread>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAudioEncodeThread.h"
#include "Kel/AppFramework/KelAppCapturerAudioEnergy.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt MicCategory() { return KelAppFrameworkGetLogCategory(); }

// Room for one decision per 10 ms block. KelAppCapturerSetMic refuses packet intervals above 60
// ms, so a full 60 ms packet fills six entries. The decision arrays in ProcessAudioSample are
// sized by it.
constexpr int kMicMaxSubFrames = 6;
// The own gain control's switch as asked from outside (ownAgcWish).
constexpr KelUint32 kMicOwnAgcNone = 0;
constexpr KelUint32 kMicOwnAgcOn = 1;
constexpr KelUint32 kMicOwnAgcOff = 2;

// Gives raw storage, or null; the matching Construct call must run before use. The storage goes
// back with sizeof the same type, which is why the code below pairs Destruct with Deallocate.
template <typename T>
T *MicAllocate(KelAllocator *allocator) {
    return static_cast<T *>(KelAllocatorAllocate(allocator, sizeof(T)));
}

// Shuts the chain out and waits for a packet in it to leave.
void MicCloseGate(KelAppCapturer *c) {
    // The store must come before the count is read. An entrant raises the count first and reads
    // the gate second, so either it sees null and leaves, or this loop sees its count and waits.
    // Calling this from inside the chain would spin forever on the caller's own count.
    c->audioGate.store(nullptr);
    while (c->audioInFlight.load() != 0) {
        std::this_thread::yield();
    }
}

// Each pointer is tested and then set to null, so this works on a half-built set and can be
// repeated. The chain uses these parts without a lock, so the gate has to be closed before a live
// set is destroyed.
void MicDestroyParts(KelAppCapturer *c) {
    KelAllocator *a = c->allocator;
    if (c->oldAgc != nullptr) {
        KelAudioOldAgcDestruct(c->oldAgc);
        KelAllocatorDeallocate(a, c->oldAgc, sizeof(KelAudioOldAgc));
        c->oldAgc = nullptr;
    }
    if (c->vad != nullptr) {
        KelAudioVadDestruct(c->vad);
        KelAllocatorDeallocate(a, c->vad, sizeof(KelAudioVad));
        c->vad = nullptr;
    }
    if (c->noiseSuppressor != nullptr) {
        KelAudioNSDestruct(c->noiseSuppressor);
        KelAllocatorDeallocate(a, c->noiseSuppressor, sizeof(KelAudioNS));
        c->noiseSuppressor = nullptr;
    }
    if (c->autoGain != nullptr) {
        KelAudioAutoGainDestruct(c->autoGain);
        KelAllocatorDeallocate(a, c->autoGain, sizeof(KelAudioAutoGain));
        c->autoGain = nullptr;
    }
    if (c->noiseAttenuator != nullptr) {
        KelAudioNoiseAttenuatorDestruct(c->noiseAttenuator);
        KelAllocatorDeallocate(a, c->noiseAttenuator, sizeof(KelAudioNoiseAttenuator));
        c->noiseAttenuator = nullptr;
    }
}

KelAudioVad *MicBuildVad(KelAllocator *a, KelUint rate, KelUint channels) {
    auto *vad = MicAllocate<KelAudioVad>(a);
    // The last size is 10 ms of samples over all channels: 16000 Hz mono gives 160, 48000 Hz
    // stereo gives 960. If construction fails, the storage is returned here and the caller sees
    // null, just as when allocation fails.
    if (vad != nullptr && KelAudioVadConstruct(vad, rate, static_cast<KelInt>(channels),
                                               static_cast<KelInt>(rate * channels * 10 / 1000), a) == nullptr) {
        KelAllocatorDeallocate(a, vad, sizeof(KelAudioVad));
        return nullptr;
    }
    return vad;
}

// The noise suppressor takes one packet per call: it is built for the
// packet's length so that it never reads past the packet.
KelAudioNS *MicBuildNs(KelAllocator *a, KelUint rate, KelUint frameLength) {
    auto *ns = MicAllocate<KelAudioNS>(a);
    if (ns != nullptr && KelAudioNSConstruct(ns, frameLength, rate, a) == nullptr) {
        KelAllocatorDeallocate(a, ns, sizeof(KelAudioNS));
        return nullptr;
    }
    // A new suppressor is switched on at once, because the chain skips one that is off. A failed
    // allocation passes through as null.
    if (ns != nullptr) {
        KelAudioNSSetNSOn(ns);
    }
    return ns;
}

// frameLength counts the samples of all channels together, unlike the per-channel length given to
// MicBuildNs. The chain later compares it with the packet's whole sample count.
KelAudioOldAgc *MicBuildAgc(KelAllocator *a, KelUint rate, KelUint channels, KelUint frameLength, KelInt level) {
    auto *agc = MicAllocate<KelAudioOldAgc>(a);
    if (agc != nullptr && KelAudioOldAgcConstruct(agc, rate, static_cast<KelInt>(channels),
                                                  static_cast<KelInt>(frameLength), level) == nullptr) {
        KelAllocatorDeallocate(a, agc, sizeof(KelAudioOldAgc));
        return nullptr;
    }
    return agc;
}

// Builds the parts for a microphone's format; false (nothing built) on failure.
bool MicBuildParts(KelAppCapturer *c, const KelAudioCapturerInfo *info) {
    KelAllocator *a = c->allocator;
    const KelUint rate = info->samplingRate, channels = info->channels;
    // Samples in one packet over all channels: 48000 Hz, 2 channels and 20 ms give 1920. The gain
    // control gets that number, the noise suppressor 1920 / 2 = 960.
    const KelUint packet = rate * channels * info->packetInterval / 1000;
    // Each part is built only if the one before it exists, so a null autoGain at the end stands
    // for a failure anywhere in the row. The pointers are overwritten without being freed, so an
    // older set must be destroyed first.
    c->vad = MicBuildVad(a, rate, channels);
    c->oldAgc = c->vad != nullptr ? MicBuildAgc(a, rate, channels, packet, 77) : nullptr;
    c->noiseSuppressor = c->oldAgc != nullptr ? MicBuildNs(a, rate, packet / channels) : nullptr;
    c->autoGain = c->noiseSuppressor != nullptr ? MicAllocate<KelAudioAutoGain>(a) : nullptr;
    if (c->autoGain != nullptr && KelAudioAutoGainConstruct(c->autoGain) == nullptr) {
        KelAllocatorDeallocate(a, c->autoGain, sizeof(KelAudioAutoGain));
        c->autoGain = nullptr;
    }
    if (c->autoGain == nullptr) {
        MicDestroyParts(c);
        return false;
    }
    KelAudioAutoGainEnable(c->autoGain);
    // Carries over a switch that was set before this microphone was selected. A wish for off is
    // handled by MicApplyWishes when the first packet comes.
    if (c->ownAgcWish.load() == kMicOwnAgcOn) {
        KelAudioOldAgcEnable(c->oldAgc);
    }
    return true;
}

// The switches asked from outside, carried out on the chain's own parts.
void MicApplyWishes(KelAppCapturer *c) {
    // Read once, so that the test and the branch below agree even if another thread changes the
    // wish meanwhile. With no wish recorded the gain control stays as it is.
    const KelUint32 wish = c->ownAgcWish.load();
    if (wish != kMicOwnAgcNone && c->oldAgc != nullptr &&
        static_cast<bool>(KelAudioOldAgcIsAgcEnabled(c->oldAgc)) != (wish == kMicOwnAgcOn)) {
        if (wish == kMicOwnAgcOn) {
            KelAudioOldAgcEnable(c->oldAgc);
        } else {
            KelAudioOldAgcDisable(c->oldAgc);
        }
    }
    // The exchange takes the request exactly once. It is used up even if the suppressor is missing
    // or off, and several requests between two packets become one reset.
    if (c->noiseSuppressorReset.exchange(false) && c->noiseSuppressor != nullptr &&
        KelAudioNSIsNSOn(c->noiseSuppressor)) {
        KelAudioNSReset(c->noiseSuppressor);
    }
}

// The local source is a member of info, so the participant and the encoder thread must have let go
// of it before this runs.
void MicFreeMicInfo(KelAppCapturer *c, KelAudioCapturerInfo *info) {
    KelAudioCapturerInfoDestruct(info);
    KelAllocatorDeallocate(c->allocator, info, sizeof(KelAudioCapturerInfo));
}

// Step 2 of a start (lock held): whether to go on; *result otherwise.
bool MicBeginStart(KelAppCapturer *c, KelBool *result) {
    // Starting and stopping count as "not stopped" too: such a call begins nothing and reports
    // only whether a microphone is selected.
    if (c->audioState.load() != KEL_APPCAPTURER_STOPPED) {
        *result = c->microphone != nullptr;
        return false;
    }
    if (c->microphone == nullptr) {
        *result = false;
        return false;
    }
    // Set under the lock, this claims the start. A second caller finds the state no longer stopped
    // and cannot open the device twice, even while MicStart has released the lock.
    c->audioState = KEL_APPCAPTURER_STARTING;
    return true;
}

// Drops what the echo suppressor and the attenuator remember of earlier audio. No packet may be in
// the chain during this, so both callers empty it first.
void MicResetChainParts(KelAppCapturer *c) {
    if (c->aes != nullptr && KelAudioAesIsAesOn(c->aes)) {
        KelAudioAESReset(c->aes);
    }
    if (c->noiseAttenuator != nullptr) {
        KelAudioNoiseAttenuatorReset(c->noiseAttenuator);
    }
}

KelBool MicStartMicrophone(KelAppCapturer *c, KelAudioCapturer *mic, const KelAudioCapturerInfo *info) {
    // The format is read before the gate opens: an audio encoder's hook may
    // change it from then on.
    const KelUint rate = info->samplingRate, channels = info->channels, bits = info->bitsPerSample;
    const KelUint interval = info->packetInterval;
    // The gate opens before the device starts, so packets are let through as soon as MicStart sets
    // the running state. If the device refuses, the gate is shut again and whoever had already
    // entered is waited for.
    c->audioGate.store(mic);
    if (KelAudioCapturerStart(mic, ProcessAudioSample, rate, channels, bits, interval, c)) {
        return true;
    }
    MicCloseGate(c);
    return false;
}

// Starts in stages: claim the starting state, wait for the chain to empty, reset its parts, add
// the local source, start the encoder thread, then open the device. The lock is released between
// stages and the starting state guards the gap. A test start leaves out the source and the encoder
// thread.
KelBool MicStart(KelAppCapturer *c, bool forTest) {
    // External audio passes through the same gate as the microphone, so it has to end before the
    // microphone can take the gate over.
    if (c->externalAudio != nullptr) {
        KelAppCapturerStopExternalAudio_(c);
    }
    KelBool result = false;
    KelAudioCapturer *mic;
    KelAudioCapturerInfo *info;
    {
        KelMutexLocker lock(&c->lock);
        if (!MicBeginStart(c, &result)) {
            // A start of a running chain resets its parts too. The
            // microphone's thread runs the chain without a lock, so the
            // gate is shut while they are reset (the chain takes no lock
            // of the capturer's, so waiting here under one is safe).
            KelAudioCapturer *open = c->audioGate.load();
            if (open != nullptr) {
                MicCloseGate(c);
            }
            MicResetChainParts(c);
            if (open != nullptr) {
                c->audioGate.store(open);
            }
            return result;
        }
    }
    // The starting state keeps new packets out of the chain; one the
    // microphone's thread took in before (a stop does not wait for it)
    // leaves before the chain's parts are reset under it.
    while (c->audioInFlight.load() != 0) {
        std::this_thread::yield();
    }
    {
        KelMutexLocker lock(&c->lock);
        MicResetChainParts(c);
        mic = c->microphone;
        info = c->micInfo;
        // With no local source there is nothing to send: the claim is given back and the call
        // reports success without opening the device.
        if (!forTest && !info->hasLocalSource) {
            c->audioState = KEL_APPCAPTURER_STOPPED;
            return true;
        }
    }
    bool added = false;
    bool ok = true;
    if (!forTest) {
        // Zero means the source was added. The result is kept apart from ok, because a later
        // failure has to remove the source only if it went in. The encoder thread is not started
        // when adding failed.
        added = KelLocalParticipantAddLocalSource_(c->localParticipant, &info->localSource) == 0;
        ok = added && KelAudioEncodeThreadStart(c, &info->localSource);
    }
    ok = ok && MicStartMicrophone(c, mic, info);
    // This is also reached when the encoder thread was not started, for instance when adding the
    // source failed. The gate is shut by now, so no packet can be pushing to the thread.
    if (!ok) {
        KelAudioEncodeThreadStop(c);
    }
    KelMutexLocker lock(&c->lock);
    if (ok) {
        // The chain needs both states to be running and drops packets until then. They are set
        // last, when the encoder thread and the device are ready.
        c->audioShareState = KEL_APPCAPTURER_RUNNING;
        c->audioState = KEL_APPCAPTURER_RUNNING;
        return true;
    }
    if (added) {
        KelLocalParticipantRemoveLocalSource_(c->localParticipant, &info->localSource);
    }
    c->audioState = KEL_APPCAPTURER_STOPPED;
    return false;
}

// The automatic gain's step: every few packets it may move the microphone's
// hardware volume. True when it did (the echo suppressor then discounts the
// packet's speech decisions).
bool MicAutoGainStep(KelAppCapturer *c, KelAudioCapturer *mic, const KelInt16 *samples, KelUint count,
                     KelUint channels, KelInt voice) {
    KelAudioAutoGain *gain = c->autoGain;
    // External audio arrives here with a null mic, since it has no hardware volume to move.
    if (gain == nullptr || mic == nullptr || samples == nullptr || count == 0 ||
        !KelAudioAutoGainIsAutoGainEnabled(gain)) {
        return false;
    }
    // voice is 1 for speech, 0 for none and -1 while the far end is talking. Once Run has been
    // called, every way out passes through exactly one Adjust, with 0 where nothing is to change.
    const KelInt change = KelAudioAutoGainRun(gain, samples, count, channels, voice);
    if (change == 0 && !KelAudioAutoGainIsTimeToGetMasterVolume()) {
        KelAudioAutoGainAdjust(gain, 0);
        return false;
    }
    // The packet may come on the audio system's own thread, which a
    // microphone start or stop waits for while holding the device's lock:
    // nothing here takes that lock (the name is the capturer's copy), and
    // the back end sends the change without waiting.
    KelUint current = 0;
    // Volumes run from 0 to 100; a larger reading is treated like a failed one and the volume is
    // left alone.
    if (!KelAppGetMicrophoneMasterVolumeNamed_(mic, c->micName, &current) || current > 100) {
        KelAudioAutoGainAdjust(gain, 0);
        return false;
    }
    // The device's real volume goes in first, so that the step starts from it even if someone else
    // moved it. At 60, a result of 60 means no change, while 55 is sent to the device.
    KelAudioAutoGainSetMasterVolume(gain, static_cast<KelInt>(current));
    const KelInt wanted = KelAudioAutoGainAdjust(gain, change);
    if (wanted == static_cast<KelInt>(current)) {
        return false;
    }
    KEL_LOG_DEBUG(kelAudioAutoGainLogCategory, "system audio gain changed from %d to %d",
                  static_cast<KelInt>(current), wanted);
    if (KelAppSetMicrophoneMasterVolumeNamed_(mic, c->micName, static_cast<KelUint>(wanted))) {
        // The device may settle on another value than the one asked for, so it is read back. If 55
        // was asked and 54 is read, the gain continues from 54.
        KelUint read = 0;
        if (KelAppGetMicrophoneMasterVolumeNamed_(mic, c->micName, &read) && read <= 100) {
            KelAudioAutoGainSetMasterVolume(gain, static_cast<KelInt>(read));
        }
    }
    KelAudioAutoGainReset(gain, true);
    return true;
}

// Step 5 of the chain: the frame to the encoder thread.
void MicHand(KelAppCapturer *c, const KelAudioFrame *frame) {
    // Pushing is safe from a concurrent stop because the caller is inside the chain: stopping and
    // unsharing close the gate, and so wait for this packet, before they end the thread.
    KelAudioEncodeThread *thread = c->audioEncoderThread;
    if (thread == nullptr) {
        KEL_LOG_ERROR(MicCategory(), "Invalid paramters - no audio frame is send");
        return;
    }
    KelAudioEncodeThreadPush(thread, frame);
}

}  // namespace


void KelAppCapturerOnAudioEncoderCreated_(KelAppCapturer *capturer, KelLocalSource *source, KelEncoder *encoder) {
    // Runs on the call engine's threads, possibly the encoder thread that a
    // microphone change joins while holding lock: it takes no lock and works
    // inside the chain's gate instead, so a change waits for it.
    capturer->audioInFlight.fetch_add(1);
    // The destructor lowers the count on every return path. A missed decrement would leave
    // MicCloseGate spinning forever.
    struct Leave {
        KelAppCapturer *c;
        ~Leave() { c->audioInFlight.fetch_sub(1); }
    } leave{capturer};
    KelAudioCapturer *mic = capturer->audioGate.load();
    if (mic == nullptr || mic == KelAppCapturerExternalAudioGate_(capturer) || encoder == nullptr) {
        return;
    }
    // The source's user data must be the selected microphone's info; a source that belongs to
    // something else must not restart this device.
    auto *info = static_cast<KelAudioCapturerInfo *>(KelLocalSourceGetUserData(source));
    if (info == nullptr || info != capturer->micInfo) {
        return;
    }
    const KelUint rate = KelMediaGetClockRate(&encoder->media);
    const KelUint channels = std::max<KelUint>(KelMediaGetNumberOfChannels(&encoder->media), 1);
    // An unknown rate of 0 or an unchanged format needs no restart. A microphone at 16000 Hz mono
    // whose encoder wants 8000 Hz mono is reopened at 8000.
    if (rate == 0 || (rate == info->samplingRate && channels == info->channels)) {
        return;
    }
    KEL_LOG_DEBUG(MicCategory(), "Restarting microphone due audio Encoder configuration callback");
    // Only the format is changed here. The processing parts stay as they are, and the chain
    // replaces them on its own thread when a packet's rate no longer matches.
    info->samplingRate = rate;
    info->channels = channels;
    KelAudioCapturerStop(mic);
    const KelBool ok = KelAudioCapturerStart(mic, ProcessAudioSample, rate, channels, info->bitsPerSample,
                                             info->packetInterval, capturer);
    // After a failed restart the stopped state makes the chain turn packets away, although the
    // gate is still open.
    capturer->audioState = ok ? KEL_APPCAPTURER_RUNNING : KEL_APPCAPTURER_STOPPED;
}

// Gives code outside this file access to MicBuildParts under the same rules: the chain is empty
// and no older parts are held.
KelBool KelAppCapturerBuildAudioParts_(KelAppCapturer *capturer, const KelAudioCapturerInfo *info) {
    return MicBuildParts(capturer, info);
}
void KelAppCapturerDestroyAudioParts_(KelAppCapturer *capturer) { MicDestroyParts(capturer); }
void KelAppCapturerCloseAudioGate_(KelAppCapturer *capturer) { MicCloseGate(capturer); }

// Replaces the selected microphone: the old one is stopped and its info and parts freed, then info
// and parts are built for the new one. The old microphone object itself is not destroyed here.
// KelAppCapturerStopAudio and KelAppCapturerStartAudio take lock again on this thread, so the
// mutex must allow re-entry.
KelBool KelAppCapturerSetMic(KelAppCapturer *capturer, KelAudioCapturer *microphone, KelBool leaveRunning) {
    KelMutexLocker lock(&capturer->lock);
    if (microphone == capturer->microphone) {
        return true;
    }
    // Remembered before the stop below sets the state to stopped; it decides whether audio is
    // started again on the new microphone.
    const KelUint32 audioWas = capturer->audioState.load();
    KelMutexLocker micLock(&capturer->micLock);
    if (capturer->microphone != nullptr) {
        KelAppCapturerStopAudio(capturer, leaveRunning);
        // The microphone may go on running: its packets must not reach the
        // parts freed here.
        MicCloseGate(capturer);
        KelAudioCapturerInfo *old = capturer->micInfo;
        // The capturer forgets the info before it is freed, so that
        // KelAppCapturerOnAudioEncoderCreated_ cannot match a source against a freed one.
        capturer->microphone = nullptr;
        capturer->micInfo = nullptr;
        if (old != nullptr) {
            MicFreeMicInfo(capturer, old);
        }
        MicDestroyParts(capturer);
    } else {
        KelAppCapturerStopExternalAudio_(capturer);
    }
    if (microphone == nullptr) {
        return true;
    }
    auto *info = static_cast<KelAudioCapturerInfo *>(
        KelAllocatorAllocate(capturer->allocator, sizeof(KelAudioCapturerInfo)));
    if (info == nullptr) {
        return false;
    }
    if (KelAudioCapturerInfoConstruct(info, capturer, KelStringGetCStr(KelAudioCapturerGetName(microphone)),
                                      capturer->localParticipant, KelAudioCapturerGetSamplingRate(microphone),
                                      KelAudioCapturerGetBitsPerSample(microphone),
                                      KelAudioCapturerGetPacketInterval(microphone), capturer->allocator) == nullptr) {
        KelAllocatorDeallocate(capturer->allocator, info, sizeof(KelAudioCapturerInfo));
        return false;
    }
    // An interval of 0 would give empty packets and one above 60 would exceed the decision arrays.
    // The old microphone is already gone at this point, so a failure leaves the capturer with none
    // selected.
    if (info->packetInterval == 0 || info->packetInterval > 60 || !MicBuildParts(capturer, info)) {
        MicFreeMicInfo(capturer, info);
        return false;
    }
    capturer->microphone = microphone;
    capturer->micInfo = info;
    const char *micName = KelStringGetCStr(KelAudioCapturerGetName(microphone));
    // The copy lets MicAutoGainStep find the device by name without asking the microphone object.
    // A longer name is cut to the buffer and stays terminated; a null name becomes empty.
    snprintf(capturer->micName, sizeof capturer->micName, "%s", micName != nullptr ? micName : "");
    if (audioWas == KEL_APPCAPTURER_RUNNING) {
        KelAppCapturerStartAudio(capturer);
    }
    capturer->noiseAttenuator = MicAllocate<KelAudioNoiseAttenuator>(capturer->allocator);
    KelAudioNoiseAttenuatorConstruct(capturer->noiseAttenuator);
    return true;
}

KelAudioCapturer *KelAppCapturerGetMic_(KelAppCapturer *capturer) {
    // The lock covers just the read. A later KelAppCapturerSetMic can replace the microphone while
    // the caller still holds this pointer.
    KelMutexLocker lock(&capturer->lock);
    return capturer->microphone;
}

KelBool KelAppCapturerStartAudio(KelAppCapturer *capturer) { return MicStart(capturer, false); }

KelBool KelAppCapturerStartAudioForTest(KelAppCapturer *capturer) { return MicStart(capturer, true); }

void KelAppCapturerStopAudio(KelAppCapturer *capturer, KelBool leaveMicRunning) {
    KelAudioCapturer *mic = nullptr;
    KelAudioCapturerInfo *info = nullptr;
    bool shared = false;
    {
        KelMutexLocker lock(&capturer->lock);
        const KelUint32 share = capturer->audioShareState.load();
        // Audio is stopped only from a settled state. While a share or unshare is under way, or
        // when audio is not running, the call does no more than clear the mute.
        if (capturer->microphone == nullptr || capturer->audioState.load() != KEL_APPCAPTURER_RUNNING ||
            (share != KEL_APPCAPTURER_RUNNING && share != KEL_APPCAPTURER_STOPPED)) {
            capturer->muted = false;
            return;
        }
        capturer->audioState = KEL_APPCAPTURER_STOPPING;
        mic = capturer->microphone;
        info = capturer->micInfo;
        shared = share == KEL_APPCAPTURER_RUNNING;
    }
    // No packet may be in the chain while the encoder thread goes.
    MicCloseGate(capturer);
    KelAudioEncodeThreadStop(capturer);
    // A microphone left running keeps calling ProcessAudioSample, where the closed gate rejects
    // its packets.
    if (!leaveMicRunning) {
        KelAudioCapturerStop(mic);
    }
    // An unshared source was already removed by KelAppCapturerUnshareAudio_, so the share state
    // noted under the lock prevents a second removal. The encoder thread has ended by now and no
    // longer uses the source.
    if (shared && info->hasLocalSource && capturer->localParticipant != nullptr) {
        KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &info->localSource);
    }
    KelMutexLocker lock(&capturer->lock);
    capturer->audioShareState = KEL_APPCAPTURER_STOPPED;
    capturer->audioState = KEL_APPCAPTURER_STOPPED;
    capturer->muted = false;
}

// The encoder thread lives while audio is shared: a source being shared
// again gets new identifiers, which its sender must not be reading then.
KelBool KelAppCapturerShareAudio_(KelAppCapturer *capturer) {
    KelAudioCapturerInfo *info;
    {
        KelMutexLocker lock(&capturer->lock);
        if (capturer->audioState.load() != KEL_APPCAPTURER_RUNNING ||
            capturer->audioShareState.load() != KEL_APPCAPTURER_STOPPED || capturer->micInfo == nullptr) {
            return false;
        }
        // Claims the share: a second call fails the test above, and the chain drops packets until
        // the encoder thread is ready.
        capturer->audioShareState = KEL_APPCAPTURER_STARTING;
        info = capturer->micInfo;
    }
    bool ok = true;
    // Without a local source just the share state changes. If the encoder thread fails to start,
    // the source just added is removed, so the failure leaves nothing behind.
    if (info->hasLocalSource) {
        ok = KelLocalParticipantAddLocalSource_(capturer->localParticipant, &info->localSource) == 0;
        if (ok && !KelAudioEncodeThreadStart(capturer, &info->localSource)) {
            KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &info->localSource);
            ok = false;
        }
    }
    KelMutexLocker lock(&capturer->lock);
    capturer->audioShareState = ok ? KEL_APPCAPTURER_RUNNING : KEL_APPCAPTURER_STOPPED;
    return ok;
}

KelBool KelAppCapturerUnshareAudio_(KelAppCapturer *capturer) {
    KelAudioCapturerInfo *info;
    KelAudioCapturer *mic;
    {
        KelMutexLocker lock(&capturer->lock);
        if (capturer->audioState.load() != KEL_APPCAPTURER_RUNNING ||
            capturer->audioShareState.load() != KEL_APPCAPTURER_RUNNING || capturer->micInfo == nullptr) {
            return false;
        }
        capturer->audioShareState = KEL_APPCAPTURER_STOPPING;
        info = capturer->micInfo;
        mic = capturer->microphone;
    }
    // No packet in the chain while the thread goes; later ones stop at the
    // share state.
    MicCloseGate(capturer);
    KelAudioEncodeThreadStop(capturer);
    // The device was not stopped, so its gate opens again: KelAppCapturerShareAudio_ does not
    // touch the gate and relies on finding it open.
    capturer->audioGate.store(mic);
    if (info->hasLocalSource) {
        KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &info->localSource);
    }
    KelMutexLocker lock(&capturer->lock);
    capturer->audioShareState = KEL_APPCAPTURER_STOPPED;
    return true;
}

// Sets just a flag. The chain goes on processing and measuring, and a muted packet is held back at
// the last step. KelAppCapturerStopAudio clears the flag, so audio does not come back muted after
// a stop.
KelBool KelAppCapturerMuteMicrophone(KelAppCapturer *capturer) {
    capturer->muted = true;
    return true;
}

KelBool KelAppCapturerUnmuteMicrophone(KelAppCapturer *capturer) {
    capturer->muted = false;
    return true;
}

KelBool KelAppCapturerSetMaxAudioEnergy_(KelAppCapturer *capturer, KelBool on) {
    // While this is on, the chain writes -1 as the energy of each frame it hands on; the value
    // from KelAppCapturerGetEnergy still follows the real one.
    capturer->maxAudioEnergy = on;
    return true;
}

KelInt KelAppCapturerGetEnergy(KelAppCapturer *capturer) { return capturer->energy.load(); }

// Records a wish and touches no part, because the chain may be using the gain control right now.
// MicApplyWishes carries it out on the next microphone packet.
void KelAppCapturerSetOwnAgc(KelAppCapturer *capturer, KelBool on) {
    capturer->ownAgcWish = on ? kMicOwnAgcOn : kMicOwnAgcOff;
}

// Answers with the recorded wish, not the part's own state, so it works without a microphone and
// is false until on has been asked for.
KelBool KelAppCapturerIsOwnAgcOn(KelAppCapturer *capturer) { return capturer->ownAgcWish.load() == kMicOwnAgcOn; }

void KelAppCapturerResetNoiseSuppressor(KelAppCapturer *capturer) { capturer->noiseSuppressorReset = true; }

// Runs once per packet on the thread that delivers it, and takes no capturer lock. Samples are
// changed in place, and the decisions of the voice detector steer the later steps: echo
// suppression or, failing that, noise suppression, then gain control and attenuation. External
// audio comes in with a marker in place of the microphone.
void ProcessAudioSample(KelAudioCapturer *microphone, KelAudioFrame *frame, void *userData) {
    auto *c = static_cast<KelAppCapturer *>(userData);
    // Entering must raise the count before the gate is read; in the other order MicCloseGate could
    // find a count of 0 while this packet slips in and uses freed parts.
    c->audioInFlight.fetch_add(1);
    struct Leave {
        KelAppCapturer *c;
        ~Leave() { c->audioInFlight.fetch_sub(1); }
    } leave{c};
    if (c->audioGate.load() != microphone || c->audioState.load() != KEL_APPCAPTURER_RUNNING ||
        c->audioShareState.load() != KEL_APPCAPTURER_RUNNING || !KelAudioFrameIsPcm(frame)) {
        return;
    }
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
    // The chain writes into the samples, so the frame must not share them with another holder, and
    // they are handled as 16-bit values. The sample pointer is fetched after this, since the data
    // may have moved.
    if (!KelPcmFrameMakeExclusive(pcm) || KelPcmFrameGetBitsPerSample(pcm) != 16) {
        return;
    }
    if (microphone != KelAppCapturerExternalAudioGate_(c)) {
        MicApplyWishes(c);
    }
    KelInt16 *samples = KelPcmFrameGetSamples(pcm);
    const KelUint count = KelPcmFrameGetNumberOfSamples(pcm);
    // At least 1, as it is a divisor below. count covers all channels: 960 samples in stereo are
    // 480 per channel.
    const KelUint channels = std::max<KelUint>(KelPcmFrameGetNumberOfChannels(pcm), 1);
    const KelUint rate = KelPcmFrameGetSampleFrequency(pcm);
    const KelUint perChannel = count / channels;
    KelAudioAES *aes = c->aes;
    // Kept apart from aesFits: a packet of another shape is not run through the suppressor, but
    // its knowledge of the playback side is still used.
    const bool aesOn = aes != nullptr && KelAudioAesIsAesOn(aes);
    // The echo suppressor is shared with the playback side and built for
    // one rate and frame length: a packet of another shape passes it by.
    const bool aesFits = aesOn && aes->sampleRate == rate && aes->frameLength == perChannel && channels == 1;
    bool agcEnabled = false, agcMuted = false;
    if (c->oldAgc != nullptr) {
        // The gain control's own mutex covers both flags, and the copies serve for the whole
        // packet, so a switch in the middle cannot split its handling.
        KelMutexLocker agcLock(&c->oldAgc->mutex);
        agcEnabled = c->oldAgc->enabled;
        agcMuted = c->oldAgc->muted;
    }
    KelInt32 speech[kMicMaxSubFrames], strict[kMicMaxSubFrames], lenient[kMicMaxSubFrames];
    if (agcMuted) {
        if (aesFits) {
            for (int i = 0; i < kMicMaxSubFrames; ++i) {
                speech[i] = strict[i] = lenient[i] = 0;
            }
            KelAudioAESRunEchoSuppressor(aes, samples, speech, strict, lenient, samples);
            std::fill(samples, samples + count, KelInt16{0});
        }
    } else {
        KelInt n = 0;
        // Blocks the detector does not report count as speech. With n = 2, entries 0 and 1 come
        // from the detector and 2 to 5 stay 1; without a detector all six do.
        for (int i = 0; i < kMicMaxSubFrames; ++i) {
            speech[i] = strict[i] = lenient[i] = 1;
        }
        if (c->vad != nullptr && (c->vad->samplingRate != rate)) {
            // The new detector is built before the old one goes, so a failure leaves a usable
            // pointer. Replacing it here is possible because closing the gate waits for this
            // packet.
            KelAudioVad *fresh = MicBuildVad(c->allocator, rate, channels);
            if (fresh != nullptr) {
                KelAudioVadDestruct(c->vad);
                KelAllocatorDeallocate(c->allocator, c->vad, sizeof(KelAudioVad));
                c->vad = fresh;
            }
        }
        bool voice = false;
        if (c->vad != nullptr) {
            KelInt energyDb = 0;
            KelBool speechFlag = false, voicedFlag = false;
            n = KelAudioVadComputeVadAndEnergy(c->vad, samples, count, &energyDb, &speechFlag, &voicedFlag);
            voice = speechFlag || voicedFlag;
            n = std::min<KelInt>(n, kMicMaxSubFrames);
            for (KelInt i = 0; i < n; ++i) {
                speech[i] = c->vad->speech[i] ? 1 : 0;
                strict[i] = c->vad->voiced[i] ? 1 : 0;
                lenient[i] = c->vad->activity[i] ? 1 : 0;
            }
        }
        KelInt32 attenuatorDecisions[kMicMaxSubFrames];
        // Copied before echo handling can turn speech entries into -1, so the attenuator works on
        // the detector's plain answer.
        std::copy(speech, speech + kMicMaxSubFrames, attenuatorDecisions);
        bool farEnd = false;
        if (aesOn) {
            KelInt32 far[16] = {};
            KelAudioAESGetLatestSpkVadInfo(aes, far, 16);
            // One speech entry among the 16 latest playback decisions is enough to count the far
            // end as talking. The automatic gain then gets -1 rather than 1, even if the detector
            // heard a voice, which may be an echo.
            for (KelInt32 f : far) {
                farEnd = farEnd || f == 1;
            }
        }
        KelAudioCapturer *mic = microphone != KelAppCapturerExternalAudioGate_(c) ? microphone : nullptr;
        const bool volumeChanged =
            agcEnabled && MicAutoGainStep(c, mic, samples, count, channels, farEnd ? -1 : (voice ? 1 : 0));
        if (aesFits) {
            KelAudioAESRunEchoSuppressor(aes, samples, speech, strict, lenient, samples);
            KelInt32 reference[16] = {};
            KelInt referenceCount = 0;
            KelAudioAESGetCurrentReferenceVadDecesions(aes, reference, &referenceCount);
            bool referenceSpeech = false;
            for (KelInt i = 0; i < std::min<KelInt>(referenceCount, 16); ++i) {
                referenceSpeech = referenceSpeech || reference[i] == 1;
            }
            if ((referenceCount > 0 && referenceSpeech) || farEnd || volumeChanged) {
                KelAudioFrameSetSpeechDetected(frame, false);
                // Speech heard now may be echo, or may be distorted by the volume step, so the
                // blocks the detector reported are marked -1. The strict ones reach the gain
                // control below; lenient is left alone.
                for (KelInt i = 0; i < n; ++i) {
                    strict[i] = speech[i] = -1;
                }
            }
        } else if (c->noiseSuppressor != nullptr && KelAudioNSIsNSOn(c->noiseSuppressor) && agcEnabled &&
                   channels == 1) {
            if (c->noiseSuppressor->sampleRate != rate || c->noiseSuppressor->frameLength != perChannel) {
                KelAudioNS *fresh = MicBuildNs(c->allocator, rate, perChannel);
                if (fresh != nullptr) {
                    KelAudioNSDestruct(c->noiseSuppressor);
                    KelAllocatorDeallocate(c->allocator, c->noiseSuppressor, sizeof(KelAudioNS));
                    c->noiseSuppressor = fresh;
                }
            }
            // If the rebuild failed, the old suppressor has the wrong shape, and the packet goes
            // on without noise suppression.
            if (c->noiseSuppressor->sampleRate == rate && c->noiseSuppressor->frameLength == perChannel) {
                KelBool decisions[kMicMaxSubFrames + 2];
                for (int i = 0; i < kMicMaxSubFrames; ++i) {
                    decisions[i] = speech[i] > 0;
                }
                // The suppressor gets eight decisions while six exist, so the last two repeat the
                // sixth.
                decisions[kMicMaxSubFrames] = decisions[kMicMaxSubFrames + 1] = decisions[kMicMaxSubFrames - 1];
                KelAudioNSRunNoiseSuppressor(c->noiseSuppressor, samples, decisions, samples);
            }
        }
        if (agcEnabled) {
            // The length is the whole packet over all channels. A change from 16000 to 8000 Hz at
            // 20 ms mono takes it from 320 to 160 and brings a new gain control, switched on
            // because this branch runs only when the old one was.
            if (c->oldAgc->sampleRate != rate || c->oldAgc->frameLength != static_cast<KelInt>(count)) {
                KelAudioOldAgc *fresh = MicBuildAgc(c->allocator, rate, channels, count, 77);
                if (fresh == nullptr) {
                    return;  // without its gain control the packet is dropped
                }
                KelAudioOldAgcEnable(fresh);
                KelAudioOldAgcDestruct(c->oldAgc);
                KelAllocatorDeallocate(c->allocator, c->oldAgc, sizeof(KelAudioOldAgc));
                c->oldAgc = fresh;
            }
            KelInt flags[kMicMaxSubFrames];
            for (int i = 0; i < kMicMaxSubFrames; ++i) {
                flags[i] = strict[i];
            }
            KelAudioOldAgcUpdateVadInfo(c->oldAgc, flags);
            KelAudioOldAgcAdjustVolume(c->oldAgc, samples);
        }
        // n is a divisor here: a mono packet of 320 samples with n = 2 is passed as two blocks of
        // 160. With no detector result the step is left out.
        if (c->noiseAttenuator != nullptr && n != 0 && channels == 1) {
            KelAudioNoiseAttenuatorAddNewData(c->noiseAttenuator, attenuatorDecisions, n, samples, n,
                                              static_cast<KelInt>(count / static_cast<KelUint>(n)));
            KelAudioNoiseAttenuatorApply(c->noiseAttenuator, samples, count);
        }
        KelAudioFrameSetEnergy(frame, KelVolumeAdjustGetVolume(samples, count, channels, true));
    }
    // Averaged before the -1 below can replace the frame's energy; otherwise the meter would take
    // in the marker instead of a level.
    c->energy = KelAppCapturerAverageEnergy_(c->energy.load(), KelAudioFrameGetEnergy(frame));
    // The tone comes after the energy measurement and the voice decisions, so it affects neither.
    if (microphone != KelAppCapturerExternalAudioGate_(c) && KelToneGeneratorIsPlaying(&c->toneGenerator)) {
        KelToneGeneratorGetTone(&c->toneGenerator, samples, count / channels, rate, channels);
    }
    if (c->maxAudioEnergy.load()) {
        KelAudioFrameSetEnergy(frame, -1);
    }
    if (c->muted.load()) {
        return;
    }
    MicHand(c, frame);
}
