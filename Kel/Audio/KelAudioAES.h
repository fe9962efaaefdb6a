// KelAudioAES: the acoustic echo suppressor of the capture chain. A
// frequency-domain suppressor, not an adaptive-filter canceller: it keeps a
// delayed copy of what the loudspeaker played (the reference), estimates per
// frequency bin how strongly the reference couples into the microphone,
// computes a spectral gain per bin from the reference activity, the coupling
// and the noise floors of both signals, applies it with a per-block floor
// from the delay and coupling estimator (KelAppCapturerAudioInfo), reduces
// stationary noise, and fills what was removed with shaped comfort noise.
// Blocks of 10 ms, windows of 20 ms (sine window, 50 % overlap), single-
// precision floats; every buffer is allocated at construction.
//
// The reference arrives on the playback thread (UpdateReferenceInformation),
// the microphone on the capture thread (RunEchoSuppressor); both serialise
// on the record's recursive mutex. Lock order: this record, then micInfo,
// then spkInfo; the echo detector's mutex is innermost. `aesOn` is atomic.
#ifndef KEL_AUDIO_KELAUDIOAES_H
#define KEL_AUDIO_KELAUDIOAES_H

#include <atomic>

#include "Kel/Audio/KelAppCapturerAudioInfo.h"
#include "Kel/Audio/KelAppRendererAudioInfo.h"
#include "Kel/Audio/KelAudioEchoDetector.h"
#include "Kel/Audio/KelAudioRFFT.h"
#include "Kel/Audio/KelAudioResampler.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelAudioAesDecisionRing = 96;
inline constexpr KelInt kelAudioAesHistoryDepth = 10;
inline constexpr KelInt kelAudioAesSmoothDepth = 5;
inline constexpr KelInt kelAudioAesMaxBands = 64;
inline constexpr KelInt kelAudioAesMaxBlocks = 16;       // blocks per microphone frame
inline constexpr KelInt kelAudioAesMaxRefBlocks = 128;   // blocks per reference frame

struct KelAudioAES {
    std::atomic<KelBool> aesOn;
    KelInt streamCount;
    KelMutex mutex;
    KelUint sampleRate;
    KelUint refInputRate;
    KelUint blockLength;      // L
    KelUint frameLength;      // F
    KelUint windowLength;     // W
    KelUint fftLength;        // N
    KelUint halfFft;          // N / 2
    KelUint initialWritePos;  // F + B
    KelUint ringLength;       // R
    KelUint bandCount;
    KelUint blocksPerFrame;   // K
    KelUint micFloorCount;    // c_m
    KelUint refFloorCount;    // c_r
    KelInt delayBlocks;
    KelInt delaySamples;      // the echo delay of the last run, in samples
    KelInt32 refSpeech[kelAudioAesDecisionRing];
    KelInt32 refVoiced[kelAudioAesDecisionRing];
    KelInt32 refActivity[kelAudioAesDecisionRing];
    KelInt32 currentRefSpeech[kelAudioAesMaxBlocks];
    KelInt32 micSpeechHist[5];
    KelInt32 micVoicedHist[5];
    KelInt32 micActivityHist[5];
    KelInt32 refSpeechHist[5];
    KelInt32 refVoicedHist[5];
    KelInt32 refActivityHist[5];
    KelInt64 refReadPos;
    KelInt64 refWritePos;
    KelInt decisionWritePos;
    KelInt decisionReadPos;
    // Per-bin arrays (N floats).
    float *refBlock;
    float *micBlock;
    float *micSpectrum;
    float *refSpectrum;
    float *comfortA;
    float *comfortB;
    float *synthesis;
    float *scratch;
    // Power spectra, newest first (N / 2 + 1 each).
    float *micPower[kelAudioAesHistoryDepth];
    float *refPower[kelAudioAesHistoryDepth];
    // Per-bin arrays (N / 2 + 1 floats).
    float *refFloor;
    float *refFloorSmooth;
    float *micFloor;
    float *micFloorSmooth;
    float *couplingBin;  // H
    float *gain;
    float *comfortGainA;
    float *comfortGainC;
    float *nsPower;
    float *nsFloor;
    float *nsGain;
    float *comfortPower;
    float *smoothRaw[kelAudioAesSmoothDepth];
    float *smoothed;
    KelUint smoothCounter;
    // Per-band arrays.
    float *micBandNoise;
    float *micBandNoiseCopy;
    float *comfortGainABand;
    float *nsBandPower;
    float *nsBandNoise;
    float *nsBandGain;
    float *overlap;     // L
    float *micFrame;    // F
    float *refRing;     // R
    float *window;      // W
    KelUint32 *comfortState;  // W words
    float *pool;
    KelSizeT poolFloats;
    // Band layout for this record's band count.
    KelInt bandFirst[kelAudioAesMaxBands];
    KelInt bandEnd[kelAudioAesMaxBands];
    KelInt bandCentre[kelAudioAesMaxBands];
    float bandNorm[kelAudioAesMaxBands];
    float bandWidth[kelAudioAesMaxBands];
    float centreNorm[kelAudioAesMaxBands];
    float micPowerLevel;
    float micPowerFloor;
    KelAudioRFFT fft;
    KelAllocator *allocator;
    // Noise stage.
    KelInt nsSmoothCount;
    KelInt nsFirstFrame;
    float nsTarget;      // T, dB
    float nsConstant6;
    float nsFloorGain;   // g_min
    float nsConstant;    // 10^(6 x 3 / 80)
    float nsScale;       // s
    float nsExponent;    // e
    KelInt diagNoiseDb[8];
    KelInt diagTarget[8];
    KelAudioResampler *refResampler;
    KelBool nearEndOnly;
    KelAudioEchoDetector *echoDetector;
    KelAppCapturerAudioInfo *micInfo;
    KelAppRendererAudioInfo *spkInfo;
    KelBool gainFloorEnabled;
    float lastOutputRatio;
    // Reference update scratch: the mono frame and the frame at S.
    KelInt16 *refMono;
    KelInt16 *refAtRate;
};

// Rates 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000; the frame
// length must be a whole number of 10 ms blocks (at most 16). Null (after
// undoing everything) otherwise or on allocation failure. Constructed off.
KelAudioAES *KelAudioAESConstruct(KelAudioAES *aes, KelUint frameLength, KelUint sampleRate, KelUint blockLength,
                                  KelAllocator *allocator);
void KelAudioAESDestruct(KelAudioAES *aes);
void KelAudioAesSetAesOn(KelAudioAES *aes);
void KelAudioAesSetAesOff(KelAudioAES *aes);
void KelAudioAESReset(KelAudioAES *aes);
KelBool KelAudioAesIsAesOn(KelAudioAES *aes);
void KelAudioAesAddStream(KelAudioAES *aes);
void KelAudioAesRemoveStream(KelAudioAES *aes);
KelInt KelAudioAesGetStreamNum(KelAudioAES *aes);
void KelAudioAesSetStreamNum(KelAudioAES *aes, KelUint n);
// Integer dB; -99 while off; -80 before 7 burst-based coupling updates.
KelInt KelAudioAesGetEchoCoupling(KelAudioAES *aes);
void KelAudioAESGetCurrentReferenceVadDecesions(KelAudioAES *aes, KelInt32 *decisions, KelInt *count);
void KelAudioAESGetLatestSpkVadInfo(KelAudioAES *aes, KelInt32 *decisions, KelInt n);
// One loudspeaker frame (interleaved, any rate 8000 to 48000 and channel
// count 1 to 8) and its per-10-ms decisions (blockCount of each, at most
// 128). Frames longer than 38,400 samples per channel, or than that after
// conversion to the suppressor's rate, are refused with an error log.
void KelAudioAESUpdateReferenceInformation(KelAudioAES *aes, const KelInt16 *samples, KelUint sampleCount,
                                           const KelInt32 *speech, const KelInt32 *voiced, const KelInt32 *activity,
                                           KelInt blockCount, KelUint rate, KelInt channels);
// One microphone frame of F samples (mono) with K decisions of each kind;
// output may be the input. Returns the median echo delay in ms (10 .. 300),
// 0 on null arguments.
KelInt KelAudioAESRunEchoSuppressor(KelAudioAES *aes, const KelInt16 *samples, const KelInt32 *micSpeech,
                                    const KelInt32 *micVoiced, const KelInt32 *micActivity, KelInt16 *output);

// Lowers isolated peaks of the per-bin gains (bins 0 .. halfFft): a bin
// above 0.1 whose neighbours (the left one as it was before this pass) are
// both at most 0.1 takes the smaller neighbour.
void KelAudioAESRemoveIsolatedGainPeaks(float *gain, KelUint halfFft);

// The comfort-noise shift register's successor.
inline KelUint32 KelAudioComfortNoiseNext(KelUint32 x) {
    const KelUint32 b = (x ^ (x >> 10) ^ (x >> 30) ^ (x >> 31)) & 1u;
    return (x >> 1) | (b << 31);
}

#endif
