// KelAudioOldAgc: level-based automatic gain control of the microphone.
// Each 10 ms sub-frame's level feeds smoothed trackers (slow, medium, fast,
// noise floor, noise, speech); the gain moves sample by sample toward the
// one that puts the speech level at the target, rising only in sub-frames
// judged speech and falling when amplified noise would pass a fixed limit.
// A look-ahead limiter with 5 ms raised-cosine ramps keeps the output within
// 16 bits, for which the output is delayed by 5 ms.
// Levels are Q16 RMS amplitudes, gains Q23, weights and steps Q30.
#ifndef KEL_AUDIO_KELAUDIOOLDAGC_H
#define KEL_AUDIO_KELAUDIOOLDAGC_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelAudioOldAgcMaxFlags = 16;
inline constexpr KelInt kelAudioOldAgcMaxDelay = 480;  // 5 ms of 48 kHz stereo

struct KelAudioOldAgc {
    KelMutex mutex;
    KelBool enabled;
    KelBool muted;
    KelInt numberOfSubFrames;
    KelInt subFrameLength;  // samples, all channels
    KelInt frameLength;
    KelInt subFrameCounter;
    KelBool started;
    KelBool adapting;
    KelInt numChan;
    KelUint sampleRate;
    KelInt targetLevel;
    KelInt64 target;
    KelInt64 speechMargin;
    KelInt64 floorLevel;  // D
    KelInt64 gain;
    KelInt64 upStep;
    KelInt64 downStep;
    KelInt64 slowLevel;    // A
    KelInt64 mediumLevel;  // B
    KelInt64 fastLevel;    // C
    KelInt64 speechLevel;  // F
    KelInt64 distance;     // R
    KelInt64 clipLevel;
    KelInt64 speechThreshold;
    KelInt64 noiseLevel;  // E
    KelInt64 noiseLimit;
    KelInt voicedFlags[kelAudioOldAgcMaxFlags];
    KelInt rateIndex;
    KelInt64 smallestStep;
    KelInt currentSubFrame;
    KelInt16 *previousSubFrame;
    KelInt16 delayLine[kelAudioOldAgcMaxDelay];
    KelInt delayLength;
    KelInt smoothLength;
    const KelInt64 *rampTable;
};

// Null when the mutex fails, the rate is not supported (48000, 44100, 32000,
// 24000, 22050, 16000, 11025, 8000), channels are not 1 or 2, the frame
// holds more than 15 sub-frames or fewer samples than the 5 ms delay.
KelAudioOldAgc *KelAudioOldAgcConstruct(KelAudioOldAgc *agc, KelUint sampleRate, KelInt channels,
                                        KelInt frameLength, KelInt targetLevel);
KelAudioOldAgc *KelAudioOldAgcInitialize(KelAudioOldAgc *agc, KelUint sampleRate, KelInt channels,
                                         KelInt frameLength);
void KelAudioOldAgcDestruct(KelAudioOldAgc *agc);
void KelAudioOldAgcReset(KelAudioOldAgc *agc);
void KelAudioOldAgcEnable(KelAudioOldAgc *agc);
void KelAudioOldAgcDisable(KelAudioOldAgc *agc);
KelBool KelAudioOldAgcIsAgcEnabled(KelAudioOldAgc *agc);
void KelAudioOldAgcSetAudioMuting(KelAudioOldAgc *agc);
void KelAudioOldAgcSetAudioUnmuting(KelAudioOldAgc *agc);
// flags: 1 speech, 0 none, -1 hold; numberOfSubFrames + 1 entries (at least one) are read.
void KelAudioOldAgcUpdateVadInfo(KelAudioOldAgc *agc, const KelInt *flags);
// Processes frameLength samples in place (delayed by 5 ms); nothing when disabled.
void KelAudioOldAgcAdjustVolume(KelAudioOldAgc *agc, KelInt16 *samples);

// The limiter's steps when a sub-frame clips (frames startPos to stopPos, the
// smallest gain that keeps them in range minGain, Q23). GainAdjust fills one
// correction per frame of the sub-frame: minGain over the clipped frames,
// falling to it over the smoothing length before them and rising back after.
// GainAdjustEnd continues the fall into the length frames that precede the
// sub-frame in output order (samples points at the first of them).
void KelAudioOldAgcGainAdjust(const KelAudioOldAgc *agc, KelInt64 *adjustGain, KelInt frames, KelInt startPos,
                              KelInt stopPos, KelInt64 minGain);
void KelAudioOldAgcGainAdjustEnd(const KelAudioOldAgc *agc, KelInt16 *samples, KelInt length, KelInt startPos,
                                 KelInt64 minGain);

#endif
