// Mixers of 16-bit PCM streams of one format.
//
// KelAudioEnhMixer adds the streams and, where the sum leaves the 16-bit
// range, lowers the gain just enough to fit, with 5 ms raised-cosine ramps
// down before and up after the loud passage. To lower the gain before a loud
// sample arrives, its output trails the input by 5 ms (delayLength samples).
// KelAudioMixer adds the streams and saturates.
#ifndef KEL_AUDIO_KELAUDIOMIXER_H
#define KEL_AUDIO_KELAUDIOMIXER_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt64 kelAudioMixerScaleFactor = KelInt64{1} << 23;  // gain 1.0
inline constexpr KelInt kelAudioMixerMaxSubFrameSamples = 1920;
inline constexpr KelInt kelAudioMixerGainSlots = 960;

struct KelAudioEnhMixer {
    KelMutex mutex;
    KelInt subFrameLength;
    KelInt numberOfSubFrames;
    KelInt currentSubFrame;
    KelUint numberOfChannels;
    KelUint sampleRate;
    KelInt delayLength;
    KelInt smoothLength;
    KelInt pendingGains;
    const KelInt64 *rampTable;
    KelInt16 *previousSubFrame16;
    KelInt32 *previousSubFrame32;
    union {
        KelInt16 delayLine16[kelAudioMixerMaxSubFrameSamples];
        KelInt32 delayLine32[kelAudioMixerMaxSubFrameSamples / 2];
    };
    KelInt64 carriedGains[kelAudioMixerGainSlots];
    KelBool formatSupported;  // false: the format does not fit the arrays; calls output silence
};

// Null when the mutex cannot be made or the format does not fit (more than
// 2 channels at 48 kHz, more than 8 at any rate).
KelAudioEnhMixer *KelAudioEnhMixerConstruct(KelAudioEnhMixer *mixer, KelUint sampleRate, KelUint numberOfChannels);
// False when the format does not fit; the mixer then outputs silence.
KelBool KelAudioEnhMixerInit(KelAudioEnhMixer *mixer, KelUint sampleRate, KelUint numberOfChannels);
void KelAudioEnhMixerReset(KelAudioEnhMixer *mixer);
void KelAudioEnhMixerDestruct(KelAudioEnhMixer *mixer);
// numberOfSamples counts all channels; the output trails the mix by delayLength samples.
void KelAudioEnhMixerProc(KelAudioEnhMixer *mixer, const KelInt16 *const *inputs, KelInt16 *output,
                          KelUint numberOfSamples, KelUint numberOfInputs, KelUint sampleRate,
                          KelUint numberOfChannels);
// The same limiter on one pre-summed stream of 32-bit samples; outputs lie
// within the 16-bit range.
void KelAudioEnhMixerProcClipping(KelAudioEnhMixer *mixer, const KelInt32 *input, KelInt32 *output,
                                  KelUint numberOfSamples, KelUint sampleRate, KelUint numberOfChannels);
// Saturating sum; output may be one of the inputs.
void KelAudioMixer(const KelInt16 *const *inputs, KelInt16 *output, KelUint numberOfSamples,
                   KelUint numberOfInputs);

// The 5 ms half raised-cosine of a rate row, smoothLength entries in Q23.
const KelInt64 *KelAudioEnhMixerRampTable(KelUint sampleRate, KelInt *smoothLength);

#endif
