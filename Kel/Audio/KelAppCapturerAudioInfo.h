// KelAppCapturerAudioInfo: the echo delay and coupling estimator. Once per
// microphone frame it keeps the loudspeaker and microphone block counters
// aligned (dropping or substituting reference blocks when they drift apart
// by more than 4 blocks), searches the echo delay by normalised
// cross-correlation of the first-differenced signals at 2 kHz (coarse over
// 10 to 200 ms, then fine within 30 ms), keeps a histogram of accepted
// delays and their running median, measures the echo coupling (echo power
// over reference power) from matched energy bursts and correlated 10 ms
// windows, and decides per 10 ms block whether the echo suppressor may pass
// it (gain floor 1), partly suppress it (0.01) or fully suppress it (0.0001).
// Correlation sums are exact 64/128-bit integers.
#ifndef KEL_AUDIO_KELAPPCAPTURERAUDIOINFO_H
#define KEL_AUDIO_KELAPPCAPTURERAUDIOINFO_H

#include "Kel/Audio/KelAppRendererAudioInfo.h"
#include "Kel/Audio/KelAudioEchoTrack.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelAudioInfoMaxBlocksPerFrame = 80;  // 38,400 samples of 480

struct KelAudioDelayHistogram {
    KelInt counts[200];
    KelInt ring[40];
    KelInt ringPos;
    KelInt entered;
    KelInt top;
    KelInt topCount;
    KelInt second;
    KelInt secondCount;
    float weighting;
};

struct KelAudioMicBurst {
    KelBool active;
    float latestEnergy;
    float peakCoupling;
    KelInt64 lag;
};

struct KelAppCapturerAudioInfo {
    KelMutex mutex;
    KelInt32 speech[kelSpkHistFrameNum];
    KelInt32 silenceRun[kelSpkHistFrameNum];
    KelInt32 speechRun[kelSpkHistFrameNum];
    KelInt64 energy[kelSpkHistFrameNum];
    KelInt histIdx;
    KelInt64 micFrameIdx;
    KelInt64 blocksRecorded;
    KelAudioDelayHistogram lagHistogram;    // burst lags 1 to 19 blocks: updateWeighting
    KelAudioMicBurst burstB;
    KelAudioMicBurst burstA;
    KelAudioDelayHistogram delayHistogram;  // coarse delays 10 to 199 ms: updateWeighting2
    KelInt medianDelayMs;
    float prevRatio;
    float riseRatio;
    KelInt couplingUpdates;
    float couplingFactor;
    float nearEndScore;
    float lastBlockGain;
    KelInt lastFrameGains;
    float micEnergyFloor;
    KelInt64 spk0;
    KelInt K0;
    KelInt64 drift;
    KelBool firstFrameDone;
    KelAllocator *allocator;
    KelInt blockLength;
    KelUint sampleRate;
    KelInt16 *buf;
    KelAudioEchoTrack track;
    // Search windows, in decimated samples unless said.
    KelInt coarseMin;
    KelInt coarseMax;
    KelInt coarseSize;
    KelInt fineRange;
    KelInt fineSize;
    KelInt fullCorrLength;  // at S
    KelInt blockDs;
    KelInt coarseDelay;
    float coarseProb;
    KelInt64 offsetFull;
    KelInt64 offsetDs;
};

KelAppCapturerAudioInfo *KelAppCapturerAudioInfoConstruct(KelAppCapturerAudioInfo *info, KelUint sampleRate,
                                                          KelInt blockLength, KelAllocator *allocator);
void KelAppCapturerAudioInfoDestruct(KelAppCapturerAudioInfo *info);
void KelAppCapturerAudioInfoReset(KelAppCapturerAudioInfo *info);

// The per-frame procedure: frame of F = K x L samples with K decisions each
// (activity may be raised). Outputs per block: gain floor G (preset 1),
// echo flag E (preset 0), the coarse, fine and full-rate correlations; per
// frame the delay in blocks (preset 1) and in samples (preset L). K is at
// most 80; other calls are refused with the presets.
void KelAppCapturerAudioInfoDelayEstimationUpdate(KelAppCapturerAudioInfo *info, KelAppRendererAudioInfo *spkInfo,
                                                  const KelInt32 *micSpeech, KelInt32 *micActivity, KelInt K,
                                                  const KelInt16 *frame, KelInt F, float *G, KelInt32 *E,
                                                  KelInt *delayBlocks, KelInt *delaySamples, float *coarse,
                                                  float *fine, float *full, KelBool isEcho,
                                                  KelBool timeToUpdateWeakCoupling, KelBool nearEndOnly, float level);
// Enters a burst lag (1 to 19 blocks; others are ignored).
void KelAppCapturerAudioInfoMicDelayEstUpdate(KelAppCapturerAudioInfo *info, KelInt lag);

struct KelAudioXCorrResult {
    float correlation;    // |covariance| / (sd(x) sd(y)), 0 when either variance is 0
    float varianceRatio;  // var(y) / var(x), 0 likewise
    float powerRatio;     // mean(y^2) / mean(x^2), 0 when mean(x^2) is 0
};
// Correlation of reference x and microphone y, n samples each.
KelAudioXCorrResult KelAppCapturerAudioInfoXCorrProb2_(const KelInt16 *x, const KelInt16 *y, KelInt n);
KelAudioXCorrResult KelAppCapturerAudioInfoXCorrProb_(const KelInt32 *x, const KelInt32 *y, KelInt n);

// Sum of x[i] y[i] over n samples, exact, for |x|, |y| < 2^20 and n <= 4096
// (every partial sum stays an integer below 2^53, so the SSE2 form's double
// lanes give the portable form's result). The delay search calls the SSE2 form.
KelInt64 KelAppCapturerAudioInfoDot_C_(const KelInt32 *x, const KelInt32 *y, KelInt n);
KelInt64 KelAppCapturerAudioInfoDot_SSE2_(const KelInt32 *x, const KelInt32 *y, KelInt n);

#endif
