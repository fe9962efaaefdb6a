// KelAudioVad: decides for every 10 ms of 16-bit PCM whether it holds
// speech, and measures its energy. Works at 8000 Hz on the first channel:
// re-frames the caller's blocks, high-pass filters, estimates the pitch and
// its periodicity, runs a linear-prediction analysis every second frame,
// tracks noise and signal in two bands and compares each band's energy
// ratio with thresholds per signal-to-noise class, with a hangover. The
// caller's audio comes back delayed by 10 ms in place.
#ifndef KEL_AUDIO_KELAUDIOVAD_H
#define KEL_AUDIO_KELAUDIOVAD_H

#include "Kel/Audio/KelAudioCircularBuffer.h"
#include "Kel/Audio/KelAudioResampler.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelAudioVadMaxFrames = 8;

struct KelAudioVad {
    KelBool enabled;
    KelInt numberOfChannels;
    KelInt frameSize;
    KelUint samplingRate;
    KelAllocator *allocator;
    KelAudioResampler *resampler;  // null at 8000 Hz
    KelAudioCircularBuffer input;
    KelInt framesInLastCall;
    KelInt frameLength8k;
    KelBool speech[kelAudioVadMaxFrames];
    KelBool voiced[kelAudioVadMaxFrames];
    KelBool activity[kelAudioVadMaxFrames];
    KelInt64 energyOnly;

    KelInt64 hp[3][4];  // per section: u[n-1], u[n-2], y[n-1], y[n-2]
    KelInt64 filtered[248];
    KelInt64 decA, decB, decC;
    KelInt64 decimated[62];
    KelInt64 residual[161];
    KelInt64 acHistory[4][17];
    KelInt64 avgHistory[4][9];
    KelInt64 lpc10[11];
    KelInt64 lpc8[9];
    KelInt64 refSpectrum[9];
    KelInt64 coefAc[9];

    KelInt frameCounter;
    KelBool analysisToggle;
    KelInt pitchLag;
    KelInt validPitchLag;
    KelInt lagHistory[4];
    KelInt shortLags[3];
    KelInt shortValidLags[3];
    KelInt agreement[2];
    KelBool periodic;
    KelBool stationary;
    KelInt64 previousDistance;
    KelInt64 z;
    KelInt64 correlationPeak;
    KelInt64 energyFloor;
    KelInt floorCounter;
    KelInt aboveFloorRun;
    KelInt aboveFloorCounter;
    KelInt energyHangover;
    KelInt speechRun;
    KelInt hangoverCounter;
    KelBool inHangover;
    KelInt noiseCounter;
    KelInt voicedCounter;
    KelBool initialised;
    KelInt64 bandEnergy[2];
    KelInt64 smoothedBand[2];
    KelInt64 signal[2];
    KelInt64 noise[2];
    KelInt64 snrRatio[2];
    KelInt snrClass[2];
    KelInt bandDecision[2];
    KelInt rawSpeechRun;
    KelInt threeLevel;
    KelInt decision;
    KelInt lastD;
    KelInt lastA;
};

// frameSize: interleaved samples of 10 ms. Null (everything undone) when an
// allocation fails or the format is unusable (channels 1 to 8, rate 8000 to 48000).
KelAudioVad *KelAudioVadConstruct(KelAudioVad *vad, KelUint samplingRate, KelInt numberOfChannels, KelInt frameSize,
                                  KelAllocator *allocator);
KelAudioVad *KelAudioVadConstructDefault(KelAudioVad *vad, KelAllocator *allocator);
void KelAudioVadDestruct(KelAudioVad *vad);
// Returns the 10 ms frames processed (flags in vad->speech/voiced/activity).
// A call that would need more than 8 frames or overrun the ring is refused:
// 0, nothing processed, the samples untouched.
KelInt KelAudioVadComputeVadAndEnergy(KelAudioVad *vad, KelInt16 *samples, KelUint numberOfSamples,
                                      KelInt *energyDb, KelBool *speech, KelBool *voiced);
KelInt KelAudioVadComputeEnergyOnly(KelAudioVad *vad, KelInt16 *samples, KelUint numberOfSamples, KelInt *energyDb);
// log10(x) in Q32, x limited to 2^31.
KelInt64 KelAudioVadLog10(KelUint64 x);
// Levinson-Durbin: a[0] = 1.0, a[1..order] the prediction-error filter in Q16.
void KelAudioDurbin(const KelInt64 *autocorrelation, KelAudioVad *vad, KelInt64 *coefficients, KelInt order);

#endif
