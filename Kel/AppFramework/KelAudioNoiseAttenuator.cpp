/*
 * Lowers steady background noise in 16-bit audio while nobody speaks. For each block the caller
 * feeds voice decisions and samples to AddNewData, asks IsAttenuating to update the state, then
 * lets Apply scale the samples. AddNewData maintains the noise level and the two speech counts;
 * the counts drive the state, and the noise level picks the gain. Apply advances the ramp through
 * GetRampUpDownLevel, which also completes the state changes at either end of a ramp. All of this
 * lives in one struct without a lock.
 */
#include "Kel/AppFramework/KelAudioNoiseAttenuator.h"

#include <algorithm>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

KelAudioNoiseAttenuator *KelAudioNoiseAttenuatorConstruct(KelAudioNoiseAttenuator *attenuator) {
    if (attenuator == nullptr) {
        return nullptr;
    }
    KelAudioNoiseAttenuatorReset(attenuator);
    return attenuator;
}

void KelAudioNoiseAttenuatorReset(KelAudioNoiseAttenuator *attenuator) {
    *attenuator = KelAudioNoiseAttenuator{};
    attenuator->longHistoryLength = kelNoiseAttenuatorLongHistory;
    attenuator->shortHistoryLength = kelNoiseAttenuatorShortHistory;
    // The mean square of a signal with a constant amplitude of 5,000. The first accepted
    // AddNewData recomputes the level from the tracked energy.
    attenuator->noiseEnergy = 25000000;
    attenuator->noiseLevel = 73;
}

void KelAudioNoiseAttenuatorDestruct(KelAudioNoiseAttenuator *) {}

void KelAudioNoiseAttenuatorAddNewData(KelAudioNoiseAttenuator *p, const KelInt32 *decisions, KelInt count,
                                       const KelInt16 *samples, KelInt subFrameCount, KelInt samplesPerSubFrame) {
    if (p == nullptr || decisions == nullptr || samples == nullptr || count < 0 || count > p->longHistoryLength ||
        count > p->shortHistoryLength) {
        return;
    }
    // Noise tracking in silence: falls quickly, rises slowly.
    if (samplesPerSubFrame > 0) {
        for (KelInt i = 0; i < subFrameCount; ++i) {
            const KelInt16 *s = samples + static_cast<KelSizeT>(i) * samplesPerSubFrame;
            KelInt64 sum = 0;
            for (KelInt j = 0; j < samplesPerSubFrame; ++j) {
                sum += KelInt64{s[j]} * s[j];
            }
            const KelInt64 power = sum / samplesPerSubFrame;
            // Sub-frames without a decision, and those marked -1, do not count as silent; they can
            // lower the noise estimate but not raise it.
            const bool silent = i < count ? decisions[i] == 0 : false;
            if (silent || power < p->noiseEnergy) {
                // The weights of each branch add up to 4096, so the shift by 12 gives a weighted
                // mean. From an energy of 1,000,000, a silent power of 2,000,000 raises it to
                // 1,004,882, while a power of 0 lowers it to 899,902.
                p->noiseEnergy = power >= p->noiseEnergy ? (4076 * p->noiseEnergy + 20 * power) >> 12
                                                         : (3686 * p->noiseEnergy + 410 * power) >> 12;
            }
        }
    }
    const KelInt level =
        KelVolumeAdjustEnergy2dB(static_cast<KelInt>(std::min<KelInt64>(p->noiseEnergy, 0x7FFFFFFF))) + 96;
    p->noiseLevel = std::clamp(level, 0, 96);

    for (KelInt i = 0; i < count; ++i) {
        const KelInt32 d = decisions[i];
        // The sums are kept by difference rather than by rescanning: the entry about to be
        // overwritten leaves the count and the new one joins it. Only the value 1 counts, so a 0
        // written over a 1 lowers the sum by one. The sum must be updated before the slot is.
        p->longHistoryVadSum += (d == 1) - (p->longHistory[p->longHistoryWritePos] == 1);
        p->longHistory[p->longHistoryWritePos] = d;
        p->longHistoryWritePos = (p->longHistoryWritePos + 1) % p->longHistoryLength;
        p->shortHistoryVadSum += (d == 1) - (p->shortHistory[p->shortHistoryWritePos] == 1);
        p->shortHistory[p->shortHistoryWritePos] = d;
        p->shortHistoryWritePos = (p->shortHistoryWritePos + 1) % p->shortHistoryLength;
    }
    p->frameCnt += static_cast<KelUint64>(count);
    KEL_ASSERT(p->longHistoryVadSum >= 0 && p->longHistoryVadSum <= kelNoiseAttenuatorLongHistory);
    KEL_ASSERT(p->shortHistoryVadSum >= 0 && p->shortHistoryVadSum <= kelNoiseAttenuatorShortHistory);
    // Holds because the counter and both positions start at 0 and advance together: after 1,234
    // sub-frames they stand at 234 and 34.
    KEL_ASSERT(p->frameCnt % kelNoiseAttenuatorLongHistory == static_cast<KelUint64>(p->longHistoryWritePos) &&
               p->frameCnt % kelNoiseAttenuatorShortHistory == static_cast<KelUint64>(p->shortHistoryWritePos));
}

KelInt KelAudioNoiseAttenuatorIsAttenuating(KelAudioNoiseAttenuator *p) {
    if (p->frameCnt < 100) {
        return 0;
    }
    // Either history is enough: 126 of 500 or 41 of 80. With 200 speech entries in the long one, a
    // short one holding only 10 still gives speech.
    const bool speech = p->longHistoryVadSum > 125 || p->shortHistoryVadSum > 40;
    if (speech) {
        // A ramp that has begun runs to its end. Speech during state 1 matches no branch here, so
        // the signal first reaches state 2 and a later call turns it to 3; silence during state 3
        // likewise waits for state 0.
        if (p->state == 2) {
            p->state = 3;
            p->prevHangoverCnt = p->hangoverCnt;
            p->hangoverCnt = kelNoiseAttenuatorRampLength;
        } else if (p->state == 3 && p->hangoverCnt == 0) {
            p->state = 0;
        }
    } else {
        if (p->state == 0) {
            p->state = 1;
            p->prevHangoverCnt = p->hangoverCnt;
            p->hangoverCnt = 0;
        } else if (p->state == 1 && p->hangoverCnt == kelNoiseAttenuatorRampLength) {
            p->state = 2;
        }
    }
    return p->state;
}

KelInt KelAudioNoiseAttenuatorGetRampUpDownLevel(KelAudioNoiseAttenuator *p) {
    switch (p->state) {
        case 1:
            if (p->hangoverCnt < kelNoiseAttenuatorRampLength) {
                p->prevHangoverCnt = p->hangoverCnt;
                ++p->hangoverCnt;
            }
            if (p->hangoverCnt == kelNoiseAttenuatorRampLength) {
                // Leaving state 1 here also makes the message appear once per ramp.
                p->state = 2;
                KEL_LOG_INFO(KelAppFrameworkGetLogCategory(),
                             "Noise: %2d(dB), Long-term VAD: %3d, Short-term VAD: %2d - - - Atteunating %2d dB\n",
                             p->noiseLevel, p->longHistoryVadSum * 100 / kelNoiseAttenuatorLongHistory,
                             p->shortHistoryVadSum * 100 / kelNoiseAttenuatorShortHistory, p->attenuation);
            }
            return p->hangoverCnt;
        case 2: return kelNoiseAttenuatorRampLength;
        case 3:
            if (p->hangoverCnt > 0) {
                p->prevHangoverCnt = p->hangoverCnt;
                --p->hangoverCnt;
            }
            if (p->hangoverCnt == 0) {
                p->state = 0;
                p->attenuation = 0;
            }
            return p->hangoverCnt;
        default: p->attenuation = 0; return 0;
    }
}

KelInt KelAudioNoiseAttenuatorApply(KelAudioNoiseAttenuator *p, KelInt16 *samples, KelSizeT count) {
    // The state at entry is kept for the whole block. If the ramp ends midway, the level stays at
    // 3200 or 0 for the remaining samples, which yields the full attenuation or unity gain.
    const KelInt state = p->state;
    if (state == 0) {
        p->attenuation = 0;
        return 0;
    }
    KelInt gain;
    if (p->noiseLevel >= 40) {
        // 409 of 4096 is about a tenth of the amplitude, which is 20 dB; louder noise gets the
        // stronger cut.
        p->attenuation = 20, gain = 409;
    } else if (p->noiseLevel >= 30) {
        p->attenuation = 15, gain = 728;
    } else if (p->noiseLevel >= 20) {
        p->attenuation = 10, gain = 1295;
    } else {
        p->attenuation = 5, gain = 2303;
    }
    for (KelSizeT i = 0; i < count; ++i) {
        KelInt64 g = gain;
        if (state != 2) {
            const KelInt level = KelAudioNoiseAttenuatorGetRampUpDownLevel(p);
            // Level 0 gives 4096, which is unity, and level 3200 gives gain itself; adding 1600
            // rounds to nearest. Halfway, at level 1600 with gain 409, g is 409 + 1844 = 2253, and
            // a sample of 1,000 becomes 550.
            g = gain + std::min<KelInt64>((KelInt64{kelNoiseAttenuatorRampLength - level} * (4096 - gain) + 1600) /
                                              kelNoiseAttenuatorRampLength,
                                          4096 - gain);
        }
        samples[i] = static_cast<KelInt16>(std::clamp<KelInt64>(g * samples[i] / 4096, -32768, 32767));
    }
    return p->attenuation;
}
