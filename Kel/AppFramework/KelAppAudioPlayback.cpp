/*
 * Applies the playback volume to the speaker's mixed samples in place and follows how loud the
 * playback is. A received frame sets the energy, the mixing step shifts it by the gain it applied,
 * and both feed one slow average that the application reads. The same mixing step splits the
 * samples into 10 ms frames, finds speech in them and passes the result to the echo suppressor.
 * The methods that read or change the record's state take its lock, so they may run on different
 * threads.
 */
#include "Kel/AppFramework/KelAppAudioPlayback.h"

#include <math.h>

#include <algorithm>


namespace {

// n / d rounded to nearest, halves away from zero (d > 0).
KelInt PlaybackRoundedQuotient(KelInt64 n, KelInt64 d) {
    // Integer division truncates towards zero, so a negative n is negated, rounded and negated
    // back: -7 / 4 gives -((7 + 2) / 4) = -2, where (-7 + 2) / 4 would give -1.
    return static_cast<KelInt>(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d));
}

// The caller holds the lock. A fall is limited to 1 dB a call: from -40 towards -80 the weighted
// value is -50, but the result is -41. A rise is almost immediate: from -96 to -30 gives -3906 /
// 128, rounded to -31.
void UpdateAverage(KelAppAudioPlayback *p) {
    const KelInt e = p->energy;
    const KelInt a = p->averageEnergy;
    if (e < a) {
        p->averageEnergy = std::max(std::max(a - 1, kelAppEnergyFloor), PlaybackRoundedQuotient(3ll * a + e, 4));
    } else {
        p->averageEnergy = PlaybackRoundedQuotient(KelInt64{a} + 127ll * e, 128);
    }
}

// Bounds the three flag arrays below; at 10 ms a frame it covers 400 ms. Later frames are still
// analysed, but their flags are not passed on.
constexpr KelInt kReferenceMaxFrames = 40;

}  // namespace

// The analyser is not built here because the rate and channel count are first known in
// ProcessMixed. The suppressor and the allocator are borrowed; Destruct frees neither.
KelAppAudioPlayback *KelAppAudioPlaybackConstruct(KelAppAudioPlayback *p, KelAudioAES *aes, KelAllocator *allocator) {
    if (KelMutexConstruct(&p->lock) == nullptr) {
        return nullptr;
    }
    p->volume = 100;
    p->energy = kelAppEnergyFloor;
    p->averageEnergy = -100;
    p->streamCount = 0;
    KelAudioCompressConstructDefault(&p->compressor);
    p->vadMade = false;
    p->aes = aes;
    p->allocator = allocator;
    return p;
}

void KelAppAudioPlaybackDestruct(KelAppAudioPlayback *p) {
    if (p->vadMade) {
        KelAudioVadDestruct(&p->vad);
    }
    KelAudioCompressDestruct(&p->compressor);
    KelMutexDestruct(&p->lock);
}

KelUint32 KelAppAudioPlaybackSetVolume(KelAppAudioPlayback *p, KelUint32 volume) {
    KelMutexLocker locker(&p->lock);
    p->volume = std::min<KelUint32>(volume, 200);
    return p->volume;
}

KelUint32 KelAppAudioPlaybackGetVolume(KelAppAudioPlayback *p) {
    KelMutexLocker locker(&p->lock);
    return p->volume;
}

KelInt KelAppAudioPlaybackGetEnergy(KelAppAudioPlayback *p) {
    KelMutexLocker locker(&p->lock);
    return p->averageEnergy;
}

void KelAppAudioPlaybackOnFramePlayed(KelAppAudioPlayback *p, KelInt energy) {
    KelMutexLocker locker(&p->lock);
    p->energy = energy;
    UpdateAverage(p);
}

void KelAppAudioPlaybackOnStreamAdded(KelAppAudioPlayback *p) {
    KelMutexLocker locker(&p->lock);
    ++p->streamCount;
}

void KelAppAudioPlaybackOnStreamRemoved(KelAppAudioPlayback *p) {
    KelMutexLocker locker(&p->lock);
    // The test for zero keeps the unsigned count from wrapping on an extra removal. The average is
    // left alone and sinks with later updates.
    if (p->streamCount > 0 && --p->streamCount == 0) {
        p->energy = kelAppEnergyFloor;
    }
}

// From 10 up, the percentage is rounded up to the next ten and capped at 400: 41 counts as 50 and
// gives -6, 400 gives 12. Below 10 it is used as it is, so 5 gives -26. Zero has no logarithm,
// hence its own case.
KelInt KelAppAudioGainDecibels(KelUint32 percent) {
    if (percent == 0) {
        return -60;
    }
    const KelUint32 m = percent >= 10 ? std::min<KelUint32>((percent + 9) / 10 * 10, 400) : percent;
    return static_cast<KelInt>(lround(20.0 * log10(m / 100.0)));
}

void KelAppAudioPlaybackProcessMixed(KelAppAudioPlayback *p, KelUint32 deviceVolume, KelInt16 *samples,
                                     KelUint32 count, KelUint32 rate, KelUint32 channels) {
    if (samples == nullptr || count == 0 || channels == 0) {
        return;
    }
    KelMutexLocker locker(&p->lock);
    const bool aesOn = p->aes != nullptr && KelAudioAesIsAesOn(p->aes);
    const KelUint64 volume = aesOn ? std::min<KelUint32>(p->volume, 100) : p->volume;
    // Device volume 50 and playback volume 150 give 75. The 64-bit product cannot overflow.
    const KelUint64 percent = KelUint64{deviceVolume} * volume / 100;
    if (percent != 100) {
        KelAudioCompressReset(&p->compressor, static_cast<KelInt64>(percent), static_cast<KelInt>(channels));
        KelAudioCompressExecute(samples, samples, count, &p->compressor);
        // Silence at the floor is not lifted by a gain.
        if (p->energy >= kelAppEnergyFloor + 1) {
            p->energy = std::max(p->energy + KelAppAudioGainDecibels(static_cast<KelUint32>(std::min<KelUint64>(percent, 400))),
                                 kelAppEnergyFloor);
        }
    }
    // Samples of all channels in 10 ms: 48000 Hz stereo gives 960. The count parameter is measured
    // the same way.
    const KelInt frameSize = static_cast<KelInt>(rate * channels * 10 / 1000);
    // A new rate or channel count needs a new analyser. The frameSize test also protects the
    // divisions below from zero, since vadMade then stays false.
    if (!p->vadMade || p->vad.samplingRate != rate || p->vad.numberOfChannels != static_cast<KelInt>(channels)) {
        if (p->vadMade) {
            KelAudioVadDestruct(&p->vad);
        }
        p->vadMade = frameSize > 0 && KelAudioVadConstruct(&p->vad, rate, static_cast<KelInt>(channels), frameSize,
                                                          p->allocator) != nullptr;
    }
    if (p->vadMade) {
        KelInt32 speech[kReferenceMaxFrames] = {}, voiced[kReferenceMaxFrames] = {}, activity[kReferenceMaxFrames] = {};
        KelInt frames = 0;
        for (KelUint32 done = 0; done + static_cast<KelUint32>(frameSize) <= count;) {
            // Whole frames only, at most kelAudioVadMaxFrames - 1 of them a call; a remainder
            // shorter than a frame is not analysed.
            const KelUint32 chunk =
                std::min<KelUint32>(count - done, static_cast<KelUint32>(frameSize) * (kelAudioVadMaxFrames - 1)) /
                static_cast<KelUint32>(frameSize) * static_cast<KelUint32>(frameSize);
            KelInt energyDb = 0;
            KelBool anySpeech = false, anyVoiced = false;
            const KelInt n =
                KelAudioVadComputeVadAndEnergy(&p->vad, samples + done, chunk, &energyDb, &anySpeech, &anyVoiced);
            if (n <= 0) {
                break;
            }
            for (KelInt i = 0; i < n && i < kelAudioVadMaxFrames && frames < kReferenceMaxFrames; ++i, ++frames) {
                speech[frames] = p->vad.speech[i];
                voiced[frames] = p->vad.voiced[i];
                activity[frames] = p->vad.activity[i];
            }
            done += chunk;
        }
        // The samples were changed in place, so the suppressor gets the signal after the gain.
        if (aesOn && frames > 0) {
            KelAudioAESUpdateReferenceInformation(p->aes, samples, count, speech, voiced, activity, frames, rate,
                                                  static_cast<KelInt>(channels));
        }
    }
    UpdateAverage(p);
}

KelUint32 KelAppLipSyncVideoDelay(const KelUint32 *jitterMs, KelUint32 count) {
    if (count == 0) {
        return 0;
    }
    KelUint64 sum = 0;
    for (KelUint32 i = 0; i < count; ++i) {
        sum += jitterMs[i];
    }
    // Delays of 200 and 300 average 250 and give 100. At 450 the subtraction gives 300, so the cap
    // joins without a jump.
    const KelUint64 average = sum / count;
    if (average > 450) {
        return 300;
    }
    return average > 150 ? static_cast<KelUint32>(average - 150) : 0;
}
