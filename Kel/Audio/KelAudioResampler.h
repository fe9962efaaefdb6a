// KelAudioResampler: converts interleaved 16-bit audio (1 to 8 channels)
// between any two sample rates with a windowed-sinc filter in fixed point.
// Sixteen quality levels (1 to 16 zero crossings of a Blackman-Harris
// windowed sinc); the filter for each interpolation phase is computed once
// and cached, so a steady rational ratio costs one FIR per output frame.
// Positions count input frames with 49 fractional bits. The output trails
// the input by about halfTaps input frames.
#ifndef KEL_AUDIO_KELAUDIORESAMPLER_H
#define KEL_AUDIO_KELAUDIORESAMPLER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelAudioResamplerMaxChannels = 8;
inline constexpr KelInt kelAudioResamplerMaxTaps = 1024;
inline constexpr KelInt kelAudioResamplerHistorySamples = 8192;
inline constexpr KelInt kelAudioResamplerCacheTags = 2048;
inline constexpr KelInt kelAudioResamplerDefaultQualityLevel = 15;

struct KelAudioResampler {
    KelInt channels;
    KelInt writeIndex;
    KelInt taps;
    KelInt halfTaps;
    KelUint outputCount;
    KelUint cacheHits;
    KelUint cacheMisses;
    KelUint repeatedCount;
    KelUint discardedCount;
    KelInt cacheEntries;
    KelInt cacheEntriesLog2;
    KelInt entryLength;
    KelInt entryLengthLog2;
    KelInt tagToleranceLow;
    KelInt tagToleranceHigh;
    KelInt cacheIndexShift;
    KelInt cacheBytes;
    KelInt64 cacheTags[kelAudioResamplerCacheTags];
    KelInt16 *coefficientCache;
    KelInt16 history[kelAudioResamplerHistorySamples];
    KelUint inRate;
    KelUint outRate;
    KelInt64 previousPosition;
    KelInt64 position;
    KelInt64 step;
    KelInt filterStride;
    KelInt16 filterGain;
    KelInt16 cutoff;
    const KelInt16 *sincTable;
    KelInt zeroCrossings;
    KelInt tableSize;
    KelInt lastTableIndex;
    KelInt qualityLevel;
    KelAllocator *allocator;
    KelBool initialized;
};

KelAudioResampler *KelAudioResamplerConstruct(KelAudioResampler *r, KelAllocator *allocator);
KelAudioResampler *KelAudioResamplerConstructWithQualityLevel(KelAudioResampler *r, KelInt level,
                                                              KelAllocator *allocator);
// Initialises for the rates and feeds 1024 frames of silence, so real input
// starts with a full history.
KelAudioResampler *KelAudioResamplerConstructWithDelay(KelAudioResampler *r, KelUint inRate, KelUint outRate,
                                                       KelUint bytesPerOutputSample, KelInt channels,
                                                       KelAllocator *allocator);
void KelAudioResamplerDestruct(KelAudioResampler *r);
// The copy has no cache yet and plans it on its next Resample.
KelAudioResampler *KelAudioResamplerConstructCopy(KelAudioResampler *r, const KelAudioResampler *other);
KelAudioResampler *KelAudioResamplerAssign(KelAudioResampler *r, const KelAudioResampler *other);

// Converts inputFrames frames. bytesPerOutputSample 2: 16-bit in and out;
// 4: 32-bit in and out (the upper 16 bits carry the sample). The output
// must hold PredictedNumberOfOutputSamples frames (plus one on the 32-bit
// path). *outBytes = channels * bytesPerOutputSample * frames written (0 on failure).
KelBool KelAudioResamplerResample(KelAudioResampler *r, const void *input, KelUint inRate, void *output,
                                  KelUint outRate, KelUint *outBytes, KelUint inputFrames,
                                  KelUint bytesPerOutputSample, KelInt channels);
KelBool KelAudioResamplerInitialize(KelAudioResampler *r, KelUint inRate, KelUint outRate, KelInt channels);
void KelAudioResamplerReset(KelAudioResampler *r, KelUint inRate, KelUint outRate, KelInt channels);
// 1 when unchanged or planned; -1 filter too long, -2 no memory, -3 or -4
// cache too small, -5 a rate of 0. On failure the previous plan stays.
KelInt KelAudioResamplerSetSampleRates(KelAudioResampler *r, KelUint inRate, KelUint outRate);
KelInt KelAudioResamplerSetDefaultQualityLevel(KelInt level);
KelInt KelAudioResamplerGetDefaultQualityLevel(void);
KelInt KelAudioResamplerGetQualityLevel(const KelAudioResampler *r);
KelUint KelAudioResamplerPredictedNumberOfOutputSamples(const KelAudioResampler *r, KelUint inputFrames);
KelUint KelAudioResamplerInputSamplesNeeded(const KelAudioResampler *r);
KelInt64 KelAudioResamplerRequiredHistoryLength(KelUint inRate, KelUint outRate, KelInt zeroCrossings,
                                                KelInt cutoff);
void KelAudioResamplerCorrectSampleRateRange(KelUint *inRate, KelUint *outRate);
KelUint KelAudioResamplerGCD(KelUint a, KelUint b);
void KelAudioResamplerFlushCoeffCache(KelAudioResampler *r);
void KelAudioResamplerMultiChannelAddInputHistorySample(KelAudioResampler *r, const KelInt16 *frame);
void KelAudioResamplerMultiChannelInterpolateSample(KelAudioResampler *r, KelInt16 *frame);
// The buffer loops of an initialised resampler at its stored rates: every
// input frame is consumed; the output frames are returned (and stored in
// *outFrameCount when given). The 32-bit form reads the upper 16 bits of each
// input sample, writes 16-bit results shifted left by 16, and gives
// ceil(inputFrames x out / in) frames once the filter's history is full.
KelUint KelAudioResamplerMultiChannelInterpolateBuffer(KelAudioResampler *r, const KelInt16 *input, KelUint inputFrames,
                                                       KelInt16 *output, KelUint *outFrameCount);
KelUint KelAudioResamplerMultiChannelInterpolateBuffer32Bit(KelAudioResampler *r, const KelInt32 *input,
                                                            KelUint inputFrames, KelInt32 *output,
                                                            KelUint *outFrameCount);
void KelAudioResamplerCalculateFirCoefficients(const KelAudioResampler *r, KelInt64 position,
                                               KelInt16 *coefficients);
// One output frame from the history and a coefficient set. The SSE2 form
// handles mono and stereo with the same (wrapping 32-bit) sums as the
// portable form and hands other channel counts to it.
void KelAudioResamplerMultiChannelFir_C_(const KelAudioResampler *r, const KelInt16 *coefficients,
                                         KelInt16 *frame);
void KelAudioResamplerMultiChannelFir_SSE2_(const KelAudioResampler *r, const KelInt16 *coefficients,
                                            KelInt16 *frame);

// The one-sided sinc table with zeroCrossings (1 to 16) crossings, 512 entries per crossing.
const KelInt16 *KelAudioResamplerSincTable(KelInt zeroCrossings);

// Mono forms of the same interpolation, for a resampler initialised with one
// channel (other channel counts are refused: nothing is written and 0 frames
// come out). They compute the filter for every output sample instead of
// caching it, and saturate the result to 16 bits instead of clipping the
// half-scale sum. Planning (rates, taps, step) is that of the resampler.
void KelAudioResamplerAddInputHistorySample(KelAudioResampler *r, KelInt16 sample);
KelInt16 KelAudioResamplerInterpolateSample(KelAudioResampler *r);
KelUint KelAudioResamplerInterpolateBuffer(KelAudioResampler *r, const KelInt16 *input, KelUint inputFrames,
                                           KelInt16 *output);

// Fixed-point windows and sines over a 16-bit phase (65536 = one period,
// read as signed: -32768 .. 32767 is -pi .. pi). Results are Q15.
KelInt16 KelAudioResamplerSin6pShort(KelInt16 phase);
// Sine from a 257-entry half-period table, interpolated over 7 bits.
KelInt16 KelAudioResamplerSin8(KelInt16 phase);
// 0.5 - 0.5 cos(c) at the angle c of the phase.
KelInt16 KelAudioResamplerVonHann(KelInt16 phase);
// 0.35875 - 0.48829 cos c + 0.14128 cos 2c - 0.01168 cos 3c at the angle c of the phase.
KelInt16 KelAudioResamplerBlackmanHarris4term(KelInt16 phase);
inline constexpr KelInt kelAudioResamplerWindowSize = 8192;
// The 16-crossing table (kelAudioResamplerWindowSize entries) from the
// fixed-point sine and window: within 16 units of the floating-point table.
void KelAudioResamplerInitSincTable(KelInt16 *table);
// Floating-point windows at the angle c in radians.
float KelAudioResamplerFloatBlackmanHarris4term(float c);
float KelAudioResamplerFloatVonHann(float c);
// The 16-crossing table in single precision (equal to
// KelAudioResamplerSincTable(16)), printed on the standard output as
// "windowSize: % 12d" and then 16 values per line, for checking tables by hand.
void KelAudioResamplerFloatInitSincTable(KelInt16 *table);

#endif
