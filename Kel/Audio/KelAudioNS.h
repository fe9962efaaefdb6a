// KelAudioNS: the stand-alone noise suppressor of the captured microphone
// signal. Works in 10 ms blocks with a 20 ms sine-windowed analysis: per band
// it tracks the noise, applies a gain that rises with the band's
// signal-to-noise ratio above a floor that follows the noise level, and
// fills what it removes with comfort noise shaped like the estimated noise.
// The capture path runs it on each frame while echo suppression is off,
// passing the microphone speech decision of every block.
//
// A frame whose length is not a whole number of blocks (441 samples at
// 11025 Hz) is carried: samples left over from one frame start the next
// block, and the output is delayed by L - gcd(F, L) samples so that every
// output sample of every frame is written. When the block length divides the
// frame that delay is 0 and blocks map one to one onto the frame.
#ifndef KEL_AUDIO_KELAUDIONS_H
#define KEL_AUDIO_KELAUDIONS_H

#include "Kel/Audio/KelAudioRFFT.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint kelAudioNSMaxBands = 64;
inline constexpr KelUint kelAudioNSHistory = 5;
inline constexpr KelUint kelAudioNSDiagnostics = 8;

struct KelAudioNS {
    KelMutex mutex;  // recursive; every operation takes it
    KelBool nsOn;

    KelUint sampleRate;      // S
    KelUint blockLength;     // L = S / 100
    KelUint frameLength;     // F
    KelUint windowLength;    // W = 2 L
    KelUint fftLength;       // N: smallest power of two >= W
    KelUint halfLength;      // N / 2
    KelUint bandCount;
    KelUint blocksPerFrame;  // K = F / L: the speech decisions a frame carries

    KelBool speechHistory[kelAudioNSHistory];  // newest first

    float *analysis;         // N: the last W samples, zero beyond
    float *spectrum;         // N, packed as KelAudioRFFT packs it
    float *power;            // N / 2 + 1
    float *rawRing;          // 5 x (N / 2 + 1)
    float *smoothRing;       // 5 x (N / 2 + 1)
    float *noiseSpectrum;    // N: the shaped comfort noise
    float *noisePower;       // N / 2 + 1
    KelUint32 *noiseState;   // W words of the comfort-noise shift register
    float *synthesis;        // N
    float *window;           // W: sin(pi / W (i + 0.5))
    float *scratch;          // N
    float *overlap;          // L

    // The carry of whole blocks across frames: pending input samples (at most
    // F + L) and produced output samples waiting for their frame (at most F + L).
    float *pendingInput;
    KelUint pendingCount;
    KelInt16 *pendingOutput;
    KelUint outputCount;
    KelUint outputDelay;     // L - gcd(F, L)

    KelAudioRFFT fft;        // length N, scaled forward
    KelAllocator *allocator;

    // Band layout derived at initialisation: centre bin, 1 / width, width,
    // 1 / (next centre - centre).
    KelUint bandCentre[kelAudioNSMaxBands];
    float bandNorm[kelAudioNSMaxBands];
    KelUint bandWidth[kelAudioNSMaxBands];
    float centreNorm[kelAudioNSMaxBands];

    float *binNoise;         // N / 2 + 1: per-bin noise floor
    float bandPower[kelAudioNSMaxBands];  // smoothed band power p_b
    float bandNoise[kelAudioNSMaxBands];  // n_b
    float bandGain[kelAudioNSMaxBands];

    KelBool firstFrame;
    float *binGain;          // N / 2 + 1
    KelUint activeBlocks;    // processed non-silent blocks
    KelUint ringCounter;

    KelInt nsLevel;          // 0, 1 or 2
    float levelOffset;       // U in dB

    float target;            // T in dB
    float targetConstant;    // 6
    float targetRatio;       // 10^(6 x 3 / 80)
    float gainFloor;         // g_min = 10^(T / 20)
    float gainScale;         // s
    float gainExponent;      // e = -0.04 T

    KelInt diagnosticNoiseLevel[kelAudioNSDiagnostics];  // V of each block of the last frame
    KelInt diagnosticTarget[kelAudioNSDiagnostics];      // T of each block of the last frame
};

// Null for a null record or allocator, a rate other than 8000, 11025, 16000,
// 22050, 24000, 32000, 44100 or 48000 Hz, a frame shorter than one block or
// longer than 1000 blocks, or a failed allocation (with everything built
// undone). Starts off.
KelAudioNS *KelAudioNSConstruct(KelAudioNS *ns, KelUint frameLength, KelUint sampleRate, KelAllocator *allocator);
void KelAudioNSDestruct(KelAudioNS *ns);

void KelAudioNSSetNSOn(KelAudioNS *ns);
void KelAudioNSSetNSOff(KelAudioNS *ns);
KelBool KelAudioNSIsNSOn(KelAudioNS *ns);
// Returns every estimate, the level and the carry to their initial values.
void KelAudioNSReset(KelAudioNS *ns);

// Levels 0 (mildest), 1 (the default) and 2 (strongest). Any other value is
// refused with a warning (false) and the level stays.
KelBool KelAudioNSSetNsLevel(KelAudioNS *ns, KelInt level);
KelInt KelAudioNSGetNsLevel(KelAudioNS *ns);  // 0 for null

// One frame of F mono samples. speech holds K = F / L decisions, one per
// block; a frame that completes one block more than K (a carried remainder)
// uses the last decision for it. output may be input. The on flag is the
// caller's to check. False (output untouched) on null arguments.
KelBool KelAudioNSRunNoiseSuppressor(KelAudioNS *ns, const KelInt16 *input, const KelBool *speech,
                                     KelInt16 *output);

#endif
