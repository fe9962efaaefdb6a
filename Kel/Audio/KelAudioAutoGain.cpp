/*
 * Holds the microphone level in range in two steps. Run turns captured blocks into clip flags and
 * energies, kept in rings, and suggests a volume change; Adjust applies the change to the newest
 * recorded volume and logs its decision, which Run reads back to hold off a reversal. Adjust does
 * not record the volume it returns, so SetMasterVolume has to follow before the next Adjust can
 * build on it. One mutex guards the rings and counters. The enabled flag is only stored and
 * reported; neither Run nor Adjust consults it.
 */
#include "Kel/Audio/KelAudioAutoGain.h"

#include <cstring>

namespace {

constexpr KelInt kRing = kelAudioAutoGainRingSize;

struct Lock {
    KelMutex *m;
    explicit Lock(KelMutex *mutex) : m(mutex) { KelMutexLock(m); }
    ~Lock() { KelMutexUnlock(m); }
};

bool RingHolds(const KelInt *ring, KelInt value) {
    for (KelInt i = 0; i < kRing; ++i) {
        if (ring[i] == value) {
            return true;
        }
    }
    return false;
}

// The caller holds the mutex. Adding kRing - 1 instead of subtracting 1 keeps the index from going
// negative: with volumeIndex 0 it reads slot 49. Before a volume is recorded the zeroed ring
// yields 0.
KelInt NewestVolume(const KelAudioAutoGain *state) {
    return state->volumeRing[(state->volumeIndex + kRing - 1) % kRing];
}

KelInt Clamp(KelInt v) { return v < 12 ? 12 : (v > 100 ? 100 : v); }

}  // namespace

KelAudioAutoGain *KelAudioAutoGainConstruct(KelAudioAutoGain *state) {
    std::memset(static_cast<void *>(state), 0, sizeof *state);
    if (KelMutexConstruct(&state->mutex) == nullptr) {
        return nullptr;
    }
    return state;
}

void KelAudioAutoGainDestruct(KelAudioAutoGain *state) { KelMutexDestruct(&state->mutex); }

void KelAudioAutoGainReset(KelAudioAutoGain *state, KelBool keep) {
    Lock lock(&state->mutex);
    state->unchangedCount = 0;
    state->tickCount = 0;
    std::memset(state->energyRing, 0, sizeof state->energyRing);
    std::memset(state->clipRing, 0, sizeof state->clipRing);
    state->energyCount = 0;
    // With keep set, the volumes, the decisions, the enabled flag and the phase of the five-block
    // cycle survive; only the measurements start over.
    if (!keep) {
        state->enabled = false;
        state->runCount = 0;
        std::memset(state->volumeRing, 0, sizeof state->volumeRing);
        state->volumeIndex = 0;
        std::memset(state->decisionRing, 0, sizeof state->decisionRing);
        state->decisionIndex = 0;
    }
}

void KelAudioAutoGainEnable(KelAudioAutoGain *state) {
    Lock lock(&state->mutex);
    state->enabled = true;
}

void KelAudioAutoGainDisable(KelAudioAutoGain *state) {
    Lock lock(&state->mutex);
    state->enabled = false;
}

KelBool KelAudioAutoGainIsAutoGainEnabled(KelAudioAutoGain *state) {
    if (state == nullptr) {
        return false;
    }
    Lock lock(&state->mutex);
    return state->enabled;
}

KelInt KelAudioAutoGainRun(KelAudioAutoGain *state, const KelInt16 *samples, KelUint count, KelUint stride,
                           KelInt measureEnergy) {
    if (state == nullptr || samples == nullptr || count == 0 || stride == 0) {
        return 0;
    }
    const KelUint frames = count / stride;
    if (frames == 0) {
        return 0;  // a block shorter than one frame has no mean
    }
    Lock lock(&state->mutex);
    KelInt peak = 0;
    KelInt64 sum = 0;
    KelInt64 squares = 0;
    for (KelUint i = 0; i < frames; ++i) {
        const KelInt x = samples[static_cast<KelSizeT>(i) * stride];
        const KelInt a = x < 0 ? -x : x;
        if (a > peak) {
            peak = a;
        }
        sum += x;
        squares += static_cast<KelInt64>(x) * x;
    }
    state->clipRing[state->runCount % kRing] = peak > 32766 ? 1 : 0;
    const KelInt64 mean = sum / static_cast<KelInt64>(frames);
    // Subtracting the squared mean takes out a constant offset: samples 100 and 300 have mean 200
    // and mean square 50000, which leaves 10000.
    const KelInt64 variance = squares / static_cast<KelInt64>(frames) - mean * mean;
    if (measureEnergy == 1) {
        // The energy ring has its own counter, so blocks that are not measured leave no holes in
        // it.
        state->energyRing[state->energyCount % kRing] = static_cast<KelInt>(variance > 0 ? variance : 0);
        state->energyCount += 1;
    }
    KelInt result = 0;
    if (state->runCount % 5 == 0) {
        KelInt clips = 0;
        KelInt loudest = 0;
        for (KelInt i = 0; i < kRing; ++i) {
            clips += state->clipRing[i];
            if (state->energyRing[i] > loudest) {
                loudest = state->energyRing[i];
            }
        }
        // Clipping outranks a quiet signal. The cut is held back while a recent raise is still in
        // the decision ring and unchangedCount is at most 24.
        if (clips >= 5) {
            result = (state->unchangedCount <= 24 && RingHolds(state->decisionRing, 1)) ? 0 : -4;
        } else if (loudest >= 1001 && state->energyCount >= 10) {
            // The quieter the loudest block, the bigger the step: 130000 gives 5, and 500000 or
            // more gives 0.
            result = loudest < 125000 ? 7 : (loudest < 250000 ? 5 : (loudest < 500000 ? 3 : 0));
            if (result != 0 && state->unchangedCount <= 49 && RingHolds(state->decisionRing, -1)) {
                result = 0;
            }
        }
    }
    state->runCount += 1;
    state->tickCount = state->tickCount + 1 > 250 ? 0 : state->tickCount + 1;
    return result;
}

KelInt KelAudioAutoGainAdjust(KelAudioAutoGain *state, KelInt change) {
    // Held throughout: the rings and counters are shared with the application thread.
    Lock lock(&state->mutex);
    const KelInt current = NewestVolume(state);
    KelInt decision = 0;
    KelInt result = current;
    // Raises apply only up to volume 30 and cuts only from 70, so from 31 to 69 the volume stays
    // put. Volume 28 with change 7 becomes 35.
    if (change > 0 && current <= 30) {
        decision = 1;
        result = Clamp(current + change);
    } else if (change < 0 && current >= 70) {
        decision = -1;
        result = Clamp(current + change);
    } else if (current <= 10) {
        decision = 1;
        result = 12;
    } else {
        state->unchangedCount += 1;
    }
    state->decisionRing[state->decisionIndex] = decision;
    state->decisionIndex = (state->decisionIndex + 1) % kRing;
    return result;
}

void KelAudioAutoGainSetMasterVolume(KelAudioAutoGain *state, KelInt volume) {
    Lock lock(&state->mutex);
    state->volumeRing[state->volumeIndex] = volume;
    state->volumeIndex = (state->volumeIndex + 1) % kRing;
}

KelInt KelAudioAutoGainGetMasterVolume(KelAudioAutoGain *state) {
    Lock lock(&state->mutex);
    return NewestVolume(state);
}
