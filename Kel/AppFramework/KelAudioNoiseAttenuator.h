// The noise attenuator of the microphone chain: it tracks the noise level in
// the silent 10 ms sub-frames, keeps 5 seconds and 0.8 seconds of voice
// decisions, and while neither history holds speech it ramps the signal down
// by 5 to 20 dB (by the noise level) over 3,200 samples, and back up when
// speech returns. Integer arithmetic throughout: Q12 gains, 64-bit energies.
#ifndef KEL_APPFRAMEWORK_KELAUDIONOISEATTENUATOR_H
#define KEL_APPFRAMEWORK_KELAUDIONOISEATTENUATOR_H

#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelNoiseAttenuatorLongHistory = 500;
inline constexpr KelInt kelNoiseAttenuatorShortHistory = 80;
inline constexpr KelInt kelNoiseAttenuatorRampLength = 3200;

struct KelAudioNoiseAttenuator {
    KelInt32 longHistory[kelNoiseAttenuatorLongHistory];
    KelInt longHistoryLength;
    KelInt longHistoryWritePos;
    KelInt longHistoryVadSum;
    KelInt32 shortHistory[kelNoiseAttenuatorShortHistory];
    KelInt shortHistoryLength;
    KelInt shortHistoryWritePos;
    KelInt shortHistoryVadSum;
    KelInt hangoverCnt;  // ramp position, 0 to 3200
    KelInt prevHangoverCnt;
    KelInt state;  // 0 not attenuating, 1 ramping down, 2 attenuating, 3 ramping back up
    KelUint64 frameCnt;
    KelInt64 noiseEnergy;  // mean square of 16-bit samples
    KelInt noiseLevel;     // dB above -96, 0 to 96
    KelInt attenuation;    // dB in force: 0, 5, 10, 15 or 20
};

// Reset; null gives null.
KelAudioNoiseAttenuator *KelAudioNoiseAttenuatorConstruct(KelAudioNoiseAttenuator *attenuator);
void KelAudioNoiseAttenuatorReset(KelAudioNoiseAttenuator *attenuator);
void KelAudioNoiseAttenuatorDestruct(KelAudioNoiseAttenuator *attenuator);
// decisions: count voice decisions (1 speech, 0 silence, -1 overridden) of
// subFrameCount sub-frames of samplesPerSubFrame samples. Nothing happens for
// a null pointer or a count past either history.
void KelAudioNoiseAttenuatorAddNewData(KelAudioNoiseAttenuator *attenuator, const KelInt32 *decisions, KelInt count,
                                       const KelInt16 *samples, KelInt subFrameCount, KelInt samplesPerSubFrame);
// The state after the histories' verdict (0 during the first 100 sub-frames).
KelInt KelAudioNoiseAttenuatorIsAttenuating(KelAudioNoiseAttenuator *attenuator);
// Called once per sample: moves the ramp one step and returns its level, 0 to 3200.
KelInt KelAudioNoiseAttenuatorGetRampUpDownLevel(KelAudioNoiseAttenuator *attenuator);
// The microphone chain's step: with the verdict of IsAttenuating, scales
// count samples by the gain of the noise level (409, 728, 1,295 or 2,303 of
// 4096), ramped in states 1 and 3, saturated. Returns the attenuation in dB.
KelInt KelAudioNoiseAttenuatorApply(KelAudioNoiseAttenuator *attenuator, KelInt16 *samples, KelSizeT count);

#endif
