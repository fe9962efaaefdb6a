// KelAudioAutoGain: the system-volume automatic gain of the microphone.
// Run measures each captured block and every fifth block suggests a change
// of the operating system's microphone volume (+7, +5, +3 or -4 steps);
// Adjust turns the suggestion into a new volume from 12 to 100, with
// hysteresis from rings of the last 50 volumes and decisions.
#ifndef KEL_AUDIO_KELAUDIOAUTOGAIN_H
#define KEL_AUDIO_KELAUDIOAUTOGAIN_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelAudioAutoGainRingSize = 50;

struct KelAudioAutoGain {
    KelMutex mutex;
    KelBool enabled;
    KelInt runCount;
    KelInt energyRing[kelAudioAutoGainRingSize];
    KelInt clipRing[kelAudioAutoGainRingSize];
    KelInt energyCount;
    KelInt volumeRing[kelAudioAutoGainRingSize];
    KelInt volumeIndex;
    KelInt decisionRing[kelAudioAutoGainRingSize];
    KelInt decisionIndex;
    KelInt unchangedCount;
    KelInt tickCount;
};

KelAudioAutoGain *KelAudioAutoGainConstruct(KelAudioAutoGain *state);
void KelAudioAutoGainDestruct(KelAudioAutoGain *state);
void KelAudioAutoGainReset(KelAudioAutoGain *state, KelBool keep);
void KelAudioAutoGainEnable(KelAudioAutoGain *state);
void KelAudioAutoGainDisable(KelAudioAutoGain *state);
KelBool KelAudioAutoGainIsAutoGainEnabled(KelAudioAutoGain *state);
// Measures count / stride frames (samples 0, stride, 2 stride, ...); returns
// the suggested volume change, 0 except on every fifth call.
KelInt KelAudioAutoGainRun(KelAudioAutoGain *state, const KelInt16 *samples, KelUint count, KelUint stride,
                           KelInt measureEnergy);
// The new volume for the suggestion, from the newest recorded volume.
KelInt KelAudioAutoGainAdjust(KelAudioAutoGain *state, KelInt change);
void KelAudioAutoGainSetMasterVolume(KelAudioAutoGain *state, KelInt volume);
KelInt KelAudioAutoGainGetMasterVolume(KelAudioAutoGain *state);
inline KelBool KelAudioAutoGainIsTimeToGetMasterVolume(void) { return false; }

#endif
